/*
 * Routes the nonlinear systems of a model to the configured solver through a table with one row of
 * hooks per method. Allocation checks a system, makes its six work arrays and lets the row of its
 * method make the solver record; solving and freeing later go back through the table. The record
 * hangs on system->solverData, and allocatedMethod remembers which row made it, so a record is
 * released by its maker even if nlsMethod has changed since. Allocation has to come before a
 * solve. Solves run under a catch point, so that shared settings are put back before a runtime
 * error travels on to the caller.
 */
#include "simulation/solver/nonlinear_system.h"

#include <float.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/method_table.h"
#include "simulation/simulation_info_xml.h"
#include "simulation/solver/nonlinear_solver_hybrid.h"
#include "simulation/solver/nonlinear_solver_kinsol.h"
#include "simulation/solver/nonlinear_solver_newton.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
#include "util/crv_alloc.h"

// Indexed by the method value. These have to be constexpr because NLS_METHODS copies the pointers
// and a static_assert compares them during compilation.
constexpr const char* const NLS_NAME[NLS_MAX + 1] = {"NLS_UNKNOWN", "hybrid", "kinsol", "newton", "mixed",
                                                       "NLS_MAX"};
constexpr const char* const NLS_DESC[NLS_MAX + 1] = {
    "unknown", "default method", "sundials/kinsol", "Newton Raphson",
    "Mixed strategy start with Newton and fallback to hybrid", "NLS_MAX"};

const char* const NEWTONSTRATEGY_NAME[NEWTON_MAX + 1] = {"NEWTON_UNKNOWN", "damped", "damped2", "damped_ls", "pure",
                                                         "NEWTON_MAX"};
const char* const NEWTONSTRATEGY_DESC[NEWTON_MAX + 1] = {"unknown",
                                                         "Newton with a damping strategy",
                                                         "Newton with a damping strategy 2",
                                                         "Newton with a damping line search",
                                                         "Newton without damping strategy",
                                                         "NEWTON_MAX"};

namespace {

const char* const kUnrecognized = "unrecognized nonlinear solver";

/* The method a system is allocated and solved with: torn linear systems always
 * use Newton. */
int methodOf(const DATA* data, const NONLINEAR_SYSTEM_DATA* system) {
  // Worked out afresh at each call, so a change of nlsMethod after allocation shows up as a
  // mismatch with allocatedMethod, which ownRecord turns into an error.
  return system->method == 1 ? NLS_NEWTON : data->simulationInfo.nlsMethod;
}

void checkSystemIndex(DATA* data, long sysNumber) {
  // With 3 systems the accepted numbers are 0, 1 and 2; with none, every number raises.
  if (sysNumber < 0 || sysNumber >= data->modelData.nNonLinearSystems) {
    throwStreamPrint(data->threadData, "nonlinear system %ld does not exist (the model has %ld)", sysNumber,
                     data->modelData.nNonLinearSystems);
  }
}

/* The row of a method that has one (not a sentinel), or null. */
const NLS_METHOD_ROW* methodRow(int method) {
  // The sentinel rows are real table entries with null hooks, so a non-null row is not enough:
  // testing solve keeps NLS_UNKNOWN and NLS_MAX from being called through.
  const NLS_METHOD_ROW* row = crvMethodRow(NLS_METHODS, method);
  return row && row->solve ? row : NULL;
}

/* The system's record, which the row of method must have made. */
void* ownRecord(DATA* data, NONLINEAR_SYSTEM_DATA* system, int method) {
  // The record is an untyped pointer that the solvers cast to their own type, so a record of
  // another method must be stopped here. For example, a system allocated as hybrid and solved
  // after nlsMethod became newton raises instead of being read as Newton data.
  if (!system->solverData || system->allocatedMethod != method) {
    throwStreamPrint(data->threadData, "nonlinear system %ld was not allocated for the solver %s",
                     system->equationIndex, NLS_NAME[method]);
  }
  return system->solverData;
}

/* Releases the system's record by the row that made it. */
void releaseSolverData(DATA* data, NONLINEAR_SYSTEM_DATA* system) {
  if (system->solverData) {
    // Looks up allocatedMethod and not the current method, since the layout of the record depends
    // on who made it.
    const NLS_METHOD_ROW* row = methodRow(system->allocatedMethod);
    if (row) {
      row->free(data, system);
    } else {
      // Without a row nothing is known about the inside of the record, so just the block itself is
      // released.
      free(system->solverData);
    }
    system->solverData = NULL;
  }
  // Together with the null pointer this makes a second release do nothing.
  system->allocatedMethod = NLS_UNKNOWN;
}

/* Frees a record of the hybrid or the Newton solver and the record itself. */
void freeRecord(void** record, int (*freeArrays)(void**)) {
  if (!*record) return;
  // The solver's function frees the arrays inside the record but not the record, hence the
  // separate free after it. The order matters, as the arrays are reached through the record.
  freeArrays(record);
  free(*record);
  *record = NULL;
}

int solveHybridAtStage(DATA* data, int sysNumber) {
  // The stage lives in a thread record: the one in data if set, else the one bound to the thread.
  // With neither there is no stage to set, and the solver runs directly.
  THREAD_DATA* threadData = data->threadData ? data->threadData : crv_bound_thread_data();
  if (!threadData) return solveHybrd(data, sysNumber);
  /* a runtime error passing through restores the stage at the solve's catch
   * point */
  const int savedStage = threadData->currentErrorStage;
  threadData->currentErrorStage = ERROR_STAGE_NONLINEAR_SOLVER;
  const int result = solveHybrd(data, sysNumber);
  threadData->currentErrorStage = savedStage;
  return result;
}

/* ------------------------------------------------------------ hybrid row */

void hybridAllocate(DATA*, NONLINEAR_SYSTEM_DATA* system) { allocateHybrdData(system->size, &system->solverData); }

void hybridFree(DATA*, NONLINEAR_SYSTEM_DATA* system) { freeRecord(&system->solverData, freeHybrdData); }

int hybridSolve(DATA* data, NONLINEAR_SYSTEM_DATA* system, int sysNumber) {
  // Called for its check alone; solveHybrd takes just data and the system number.
  ownRecord(data, system, NLS_HYBRID);
  return solveHybridAtStage(data, sysNumber);
}

void hybridCloseLevels(void* record) { hybridCloseOpenLevels((HYBRID_SOLVER_DATA*)record); }

/* ------------------------------------------------------------ newton row */

void newtonAllocate(DATA*, NONLINEAR_SYSTEM_DATA* system) { allocateNewtonData(system->size, &system->solverData); }

void newtonFree(DATA*, NONLINEAR_SYSTEM_DATA* system) { freeRecord(&system->solverData, freeNewtonData); }

int newtonSolve(DATA* data, NONLINEAR_SYSTEM_DATA* system, int sysNumber) {
  ownRecord(data, system, NLS_NEWTON);
  return solveNewton(data, sysNumber);
}

void newtonCloseLevels(void* record) { newtonCloseOpenLevels((NEWTON_SOLVER_DATA*)record); }

/* ------------------------------------------------------------- mixed row */

void mixedAllocate(DATA* data, NONLINEAR_SYSTEM_DATA* system) {
  // Zeroed memory matters: if making the first half raises, both pointers are still null or valid,
  // and freeRecord skips the null ones.
  NLS_MIXED_PAIR* pair = (NLS_MIXED_PAIR*)calloc(1, sizeof(NLS_MIXED_PAIR));
  if (!pair) throwStreamPrint(data->threadData, "nonlinear system %ld: out of memory", system->equationIndex);
  /* stored first, so that a failure below leaves a pair the free can release */
  system->solverData = pair;
  allocateNewtonData(system->size, &pair->newtonData);
  allocateHybrdData(system->size, &pair->hybridData);
}

void mixedFree(DATA*, NONLINEAR_SYSTEM_DATA* system) {
  NLS_MIXED_PAIR* pair = (NLS_MIXED_PAIR*)system->solverData;
  if (!pair) return;
  freeRecord(&pair->newtonData, freeNewtonData);
  freeRecord(&pair->hybridData, freeHybrdData);
  free(pair);
  system->solverData = NULL;
}

// Arguments and result of one Newton solve, packed because a protected call passes its callback a
// single void pointer.
struct NewtonCall {
  DATA* data;
  int sysNumber;
  int result;
};

void callNewton(void* arg) {
  NewtonCall* call = (NewtonCall*)arg;
  call->result = solveNewton(call->data, call->sysNumber);
}

/* Newton under a catch point of its own; a runtime error or a failure hands
 * the system to the hybrid solver. */
int mixedSolve(DATA* data, NONLINEAR_SYSTEM_DATA* system, int sysNumber) {
  NLS_MIXED_PAIR* pair = (NLS_MIXED_PAIR*)ownRecord(data, system, NLS_MIXED);
  NewtonCall call = {data, sysNumber, 0};
  // The solvers are given no record, so the half to be used is placed in system->solverData while
  // it runs, first Newton's and then the hybrid's. The pair is put back at the end. If the hybrid
  // solve raises, that last step is skipped, and solve_nonlinear_system restores the pair from its
  // saved pointer.
  system->solverData = pair->newtonData;
  if (crv_run_protected(data->threadData, CRV_TARGET_BOTH, ERROR_STAGE_NONLINEAR_SOLVER, callNewton, &call)) {
    // The error ends here and does not reach solve_nonlinear_system, so the log levels Newton left
    // open have to be closed before the hybrid solver starts logging.
    newtonCloseOpenLevels((NEWTON_SOLVER_DATA*)pair->newtonData);
    call.result = 0;
  }
  int result = call.result;
  // Reached with 0 both when Newton raised and when it returned unsolved; the hybrid result then
  // decides the outcome.
  if (!result) {
    system->solverData = pair->hybridData;
    result = solveHybridAtStage(data, sysNumber);
  }
  system->solverData = pair;
  return result;
}

void mixedCloseLevels(void* record) {
  // Expects the pair and not one of its halves, so system->solverData has to be restored before
  // this hook is chosen and called.
  NLS_MIXED_PAIR* pair = (NLS_MIXED_PAIR*)record;
  newtonCloseOpenLevels((NEWTON_SOLVER_DATA*)pair->newtonData);
  hybridCloseOpenLevels((HYBRID_SOLVER_DATA*)pair->hybridData);
}

/* ------------------------------------------------------------ kinsol row */

void kinsolAllocate(DATA* data, NONLINEAR_SYSTEM_DATA* system) { nls_kinsol_allocate(data, system); }

void kinsolFree(DATA*, NONLINEAR_SYSTEM_DATA* system) { nls_kinsol_free(system); }

int kinsolSolve(DATA* data, NONLINEAR_SYSTEM_DATA* system, int sysNumber) {
  ownRecord(data, system, NLS_KINSOL);
  return nonlinearSolve_kinsol(data, sysNumber);
}

/* The solve catches the model's runtime errors itself and leaves no level
 * open. */
void kinsolCloseLevels(void*) {}

}  // namespace

// The position in the table is the method value, so a new method needs its row at the matching
// place. The null hooks of the first and last row are what methodRow tests for.
constexpr NLS_METHOD_ROW NLS_METHODS[NLS_MAX + 1] = {
    {NLS_NAME[NLS_UNKNOWN], NLS_DESC[NLS_UNKNOWN], NULL, NULL, NULL, NULL},
    {NLS_NAME[NLS_HYBRID], NLS_DESC[NLS_HYBRID], hybridAllocate, hybridFree, hybridSolve, hybridCloseLevels},
    {NLS_NAME[NLS_KINSOL], NLS_DESC[NLS_KINSOL], kinsolAllocate, kinsolFree, kinsolSolve, kinsolCloseLevels},
    {NLS_NAME[NLS_NEWTON], NLS_DESC[NLS_NEWTON], newtonAllocate, newtonFree, newtonSolve, newtonCloseLevels},
    {NLS_NAME[NLS_MIXED], NLS_DESC[NLS_MIXED], mixedAllocate, mixedFree, mixedSolve, mixedCloseLevels},
    {NLS_NAME[NLS_MAX], NLS_DESC[NLS_MAX], NULL, NULL, NULL, NULL},
};

namespace {

/* Row m describes the method of value m. */
constexpr bool rowsInValueOrder() {
  // Compares pointers, not text: a row matches if it was filled from the same index of NLS_NAME
  // and NLS_DESC. Swapping the hybrid and kinsol rows, for instance, stops the build.
  for (int m = 0; m <= NLS_MAX; ++m) {
    if (NLS_METHODS[m].name != NLS_NAME[m] || NLS_METHODS[m].description != NLS_DESC[m]) return false;
  }
  return true;
}
static_assert(rowsInValueOrder(), "the rows of NLS_METHODS follow NONLINEAR_SOLVER_METHOD");

}  // namespace

/* ----------------------------------------------------------- info lookups */

namespace {

// Carries the lookup's arguments in and the entry out through the callback's single void pointer.
struct EquationLookUp {
  MODEL_INFO_XML* xml;
  int index;
  EQUATION_INFO entry;
};

void lookUp(void* arg) {
  EquationLookUp* call = (EquationLookUp*)arg;
  call->entry = modelInfoXmlGetEquation(call->xml, call->index);
}

/* modelInfoXmlGetEquation under a catch point on the bound record (the reader
 * raises its errors there); 1 when it raised. */
int lookUpEquation(MODEL_INFO_XML* xml, int index, THREAD_DATA* bound, EQUATION_INFO* entry) {
  EquationLookUp call = {xml, index, EQUATION_INFO()};
  // The stage is kept as it is because the lookup serves messages and is no solver phase. On an
  // error entry stays untouched, so the caller must not read it.
  if (crv_run_protected(bound, CRV_TARGET_BOTH, CRV_KEEP_STAGE, lookUp, &call)) return 1;
  *entry = call.entry;
  return 0;
}

}  // namespace

EQUATION_INFO nlsEquationInfo(DATA* data, long equationIndex) {
  EQUATION_INFO fallback;
  memset(&fallback, 0, sizeof(fallback));
  fallback.id = equationIndex;
  fallback.profileBlockIndex = -1;

  MODEL_INFO_XML* xml = &data->modelData.modelDataXml;
  /* The getter does not check the index against the table. */
  if (equationIndex < 0 || equationIndex >= xml->nEquations || equationIndex > INT_MAX) return fallback;
  EQUATION_INFO entry;
  // With the table already loaded the getter is called directly; otherwise the call may first have
  // to read the document and goes through the protected path. The range check above also guards
  // the narrowing to int.
  if (xml->equationInfo) {
    entry = modelInfoXmlGetEquation(xml, (int)equationIndex);
  } else {
    /* Reading the document may fail; with no record bound such a raise could
     * not be caught, so do not try. */
    THREAD_DATA* bound = crv_bound_thread_data();
    if (!bound || lookUpEquation(xml, (int)equationIndex, bound, &entry)) return fallback;
  }
  // Callers loop up to numVar, so a negative count or a missing name array is turned into an empty
  // list.
  if (entry.numVar < 0 || (entry.numVar > 0 && !entry.vars)) entry.numVar = 0;
  return entry;
}

// Covers a missing equation, an index out of range and a null name alike, so the result can be
// printed with %s unchecked.
const char* nlsVariableName(const EQUATION_INFO* equation, long i) {
  if (!equation || i < 0 || i >= equation->numVar || !equation->vars || !equation->vars[i]) return "?";
  return equation->vars[i];
}

/* ------------------------------------------------------------- allocation */

/* The six arrays this module owns; the record is left with null pointers. */
static void freeSystemArrays(NONLINEAR_SYSTEM_DATA* system) {
  // Holds the addresses of the members, so that the loop can clear them as well as free them.
  double** arrays[6] = {&system->solution, &system->solutionExtrapolated, &system->solutionOld,
                        &system->nominal,  &system->min,                  &system->max};
  for (double** array : arrays) {
    free(*array);
    *array = NULL;
  }
}

int allocateNonlinearSystem(DATA* data) {
  THREAD_DATA* threadData = data->threadData;
  SIMULATION_INFO* si = &data->simulationInfo;
  const long count = data->modelData.nNonLinearSystems;

  for (long i = 0; i < count; ++i) {
    NONLINEAR_SYSTEM_DATA* system = &si->nonlinearSystemData[i];
    const long n = system->size;

    assertStreamPrint(threadData, system->residualFunc != NULL, "residual function pointer is invalid");
    // The upper bound keeps both n and 2*n within int: INT_MAX / 2 is 1073741823, and twice that
    // is 2147483646. The solver interfaces take sizes and indexes as int.
    if (n <= 0 || n > INT_MAX / 2) {
      throwStreamPrint(threadData, "nonlinear system %ld has an invalid size %ld", system->equationIndex, n);
    }

    // An index of -1 stands for no analytic Jacobian and skips these checks. Any other index must
    // lie inside the table before analyticJacobians is read with it.
    if (system->jacobianIndex != -1) {
      assertStreamPrint(threadData, system->jacobianColumnFunc != NULL, "jacobian function pointer is invalid");
      if (system->jacobianIndex < 0 || system->jacobianIndex >= data->modelData.nJacobians) {
        throwStreamPrint(threadData, "nonlinear system %ld: jacobian index %ld is outside 0..%ld",
                         system->equationIndex, system->jacobianIndex, data->modelData.nJacobians - 1);
      }
      // A missing or failing initializer is not an error: the system goes on without an analytic
      // Jacobian. The -1 is stored in the system, so a later allocation does not try again.
      if (!system->jacobianInitFunc || system->jacobianInitFunc(data) != 0) {
        system->jacobianIndex = -1;
      } else {
        const ANALYTIC_JACOBIAN* jacobian = &si->analyticJacobians[system->jacobianIndex];
        // The Jacobian of n residuals by n unknowns has to be square; a 3x2 one for a system of
        // size 3 raises.
        if (jacobian->sizeRows != n || jacobian->sizeCols != n) {
          throwStreamPrint(threadData, "nonlinear system %ld: jacobian is %ldx%ld, expected %ldx%ld",
                           system->equationIndex, jacobian->sizeRows, jacobian->sizeCols, n, n);
        }
      }
    }

    /* A repeated allocation must not leak the first one. */
    freeSystemArrays(system);
    system->solution = crv_calloc_doubles(n);
    system->solutionExtrapolated = crv_calloc_doubles(n);
    system->solutionOld = crv_calloc_doubles(n);
    system->nominal = crv_calloc_doubles(n);
    system->min = crv_calloc_doubles(n);
    system->max = crv_calloc_doubles(n);
    // Arrays obtained before the failure stay in the system, where freeNonlinearSystem or a
    // repeated allocation finds them.
    if (!system->solution || !system->solutionExtrapolated || !system->solutionOld || !system->nominal ||
        !system->min || !system->max) {
      throwStreamPrint(threadData, "nonlinear system %ld: out of memory", system->equationIndex);
    }
    /* The attribute defaults, in case the generated function leaves some out. */
    for (long k = 0; k < n; ++k) {
      // Must precede staticDataInitFunc, which would otherwise have its values overwritten. An
      // entry left alone ends up with nominal 1 and practically no bounds.
      system->nominal[k] = 1.0;
      system->min[k] = -DBL_MAX;
      system->max[k] = DBL_MAX;
    }
    if (system->staticDataInitFunc) system->staticDataInitFunc(data, system);

    const int method = methodOf(data, system);
    const NLS_METHOD_ROW* row = methodRow(method);
    if (!row) throwStreamPrint(threadData, "%s", kUnrecognized);
    // Has to run while allocatedMethod still names the old row; setting the new method first would
    // hand the old record to the wrong free.
    releaseSolverData(data, system);
    /* set first: a record that the allocate leaves half made is still
     * released by its row */
    system->allocatedMethod = method;
    row->allocate(data, system);
  }
  return 0;
}

int freeNonlinearSystem(DATA* data) {
  SIMULATION_INFO* si = &data->simulationInfo;
  const long count = data->modelData.nNonLinearSystems;
  // An unknown method is only noted during the loop and raised after it, so that one bad setting
  // does not leave the remaining systems unreleased.
  int unknownMethod = 0;
  if (!si->nonlinearSystemData) return 0;

  for (long i = 0; i < count; ++i) {
    NONLINEAR_SYSTEM_DATA* system = &si->nonlinearSystemData[i];
    freeSystemArrays(system);
    if (!methodRow(methodOf(data, system))) unknownMethod = 1;
    releaseSolverData(data, system);
  }
  if (unknownMethod) throwStreamPrint(data->threadData, "%s", kUnrecognized);
  return 0;
}

/* ------------------------------------------------------------------ solve */

namespace {

// Arguments and result of one dispatch, in the form the protected call needs.
struct SolveCall {
  DATA* data;
  NONLINEAR_SYSTEM_DATA* system;
  int sysNumber;
  int result;
};

void callSolver(void* arg) {
  SolveCall* call = (SolveCall*)arg;
  // The lookup takes place inside the protected call, so even an unrecognized method leaves
  // through the path that restores noThrowDivZero.
  const NLS_METHOD_ROW* row = methodRow(methodOf(call->data, call->system));
  if (!row) throwStreamPrint(call->data->threadData, "%s", kUnrecognized);
  call->result = row->solve(call->data, call->system, call->sysNumber);
}

}  // namespace

int solve_nonlinear_system(DATA* data, long sysNumber) {
  THREAD_DATA* threadData = data->threadData;
  SIMULATION_INFO* si = &data->simulationInfo;
  // Comes before any state is changed, so a bad number raises with nothing to restore.
  checkSystemIndex(data, sysNumber);
  NONLINEAR_SYSTEM_DATA* system = &si->nonlinearSystemData[sysNumber];

  /* A nested solve, or one that a runtime error leaves, must hand the outer
   * evaluation its own setting back; the protected call restores the error
   * stage and the jump targets. */
  const crv_bool savedNoThrow = si->noThrowDivZero;
  // The mixed strategy swaps solverData during its solve, so the pointer is kept here in case an
  // error prevents it from swapping back.
  void* const savedSolverData = system->solverData;
  si->currentNonlinearSystemIndex = sysNumber;
  si->noThrowDivZero = 1;
  system->solved = 0;

  SolveCall call = {data, system, (int)sysNumber, 0};
  const int thrown = crv_run_protected(threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE, callSolver, &call);

  // Placed ahead of the test on thrown, so that the normal return and the rethrow both leave the
  // caller's setting in force.
  si->noThrowDivZero = savedNoThrow;
  if (thrown) {
    // The order counts: the closeOpenLevels hook expects the whole record its row made, which for
    // the mixed strategy is the pair and not the half in use when the error struck. The error is
    // passed on only after the log levels are closed.
    system->solverData = savedSolverData;
    const NLS_METHOD_ROW* row = methodRow(system->allocatedMethod);
    if (row && savedSolverData) row->closeOpenLevels(savedSolverData);
    system->solved = 0;
    crv_rethrow(threadData);
  }
  // The sense flips here: a solver returns 1 for success, while this function returns 0. A result
  // of 1 sets solved to 1, and check_nonlinear_solution then gives 0.
  system->solved = call.result ? 1 : 0;
  return check_nonlinear_solution(data, 1, (int)sysNumber);
}

/* ----------------------------------------------------------------- reports */

int check_nonlinear_solution(DATA* data, int printFailingSystems, int sysNumber) {
  checkSystemIndex(data, sysNumber);
  NONLINEAR_SYSTEM_DATA* system = &data->simulationInfo.nonlinearSystemData[sysNumber];
  if (system->solved) return 0;
  // The result is the same with or without a report; leaving early spares the document lookup and
  // the name search when nobody would see the output.
  if (!printFailingSystems || !ACTIVE_WARNING_STREAM(LOG_NLS)) return 1;

  const int indexes[2] = {1, (int)system->equationIndex};
  // Opens a message level that messageCloseWarning closes at the end, so the code between must not
  // return early. nlsEquationInfo suits this place because it falls back to an entry without
  // variables instead of raising.
  warningStreamPrintWithEquationIndexes(LOG_NLS, 1, indexes, "nonlinear system %d fails: at t=%g",
                                        (int)system->equationIndex, data->localData[0]->timeValue);
  if (data->simulationInfo.initial) {
    warningStreamPrint(LOG_NLS, 0, "proper start-values for some of the following iteration variables might help");
  }
  const EQUATION_INFO equation = nlsEquationInfo(data, system->equationIndex);
  const MODEL_DATA* md = &data->modelData;
  for (long i = 0; i < equation.numVar; ++i) {
    const char* name = nlsVariableName(&equation, i);
    // The document gives only names, so start and nominal are found by a linear search over the
    // real variables, taking the first match. If -1 remains, the name is still printed, with
    // question marks for the values.
    long found = -1;
    for (long j = 0; j < md->nVariablesReal; ++j) {
      const char* candidate = md->realVarsData[j].info.name;
      if (candidate && strcmp(candidate, name) == 0) {
        found = j;
        break;
      }
    }
    if (found >= 0) {
      warningStreamPrint(LOG_NLS, 0, "[%ld] Real %s(start=%g, nominal=%g)", i + 1, name,
                         md->realVarsData[found].attribute.start, md->realVarsData[found].attribute.nominal);
    } else {
      warningStreamPrint(LOG_NLS, 0, "[%ld] Real %s(start=?, nominal=?)", i + 1, name);
    }
  }
  messageCloseWarning(LOG_NLS);
  return 1;
}

int check_nonlinear_solutions(DATA* data, int printFailingSystems) {
  // A model without systems passes with 0.
  for (long i = 0; i < data->modelData.nNonLinearSystems; ++i) {
    if (check_nonlinear_solution(data, printFailingSystems, (int)i)) return 1;
  }
  return 0;
}

double extraPolate(DATA* data, double old1, double old2) {
  const double t0 = data->localData[0]->timeValue;
  const double t1 = data->localData[1]->timeValue;
  const double t2 = data->localData[2]->timeValue;
  // Follows the line through both old points. With times t2=1, t1=2, t0=3 and values old2=10,
  // old1=14 it gives (3-1)/(2-1)*(14-10)+10 = 18. Equal times t1 and t2 would divide by zero, and
  // equal values need no arithmetic, as the line is flat.
  if (t1 != t2 && old1 != old2) return (t0 - t2) / (t1 - t2) * (old1 - old2) + old2;
  return old1;
}

#include "simulation/solver/nonlinear_system.h"

#include <float.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/simulation_info_xml.h"
#include "simulation/solver/nonlinear_solver_hybrid.h"
#include "simulation/solver/nonlinear_solver_newton.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
#include "util/crv_alloc.h"

const char* NLS_NAME[NLS_MAX + 1] = {"NLS_UNKNOWN", "hybrid", "kinsol", "newton", "mixed", "NLS_MAX"};
const char* NLS_DESC[NLS_MAX + 1] = {"unknown", "default method", "sundials/kinsol", "Newton Raphson",
                                     "Mixed strategy start with Newton and fallback to hybrid", "NLS_MAX"};

const char* NEWTONSTRATEGY_NAME[NEWTON_MAX + 1] = {"NEWTON_UNKNOWN", "damped", "damped2", "damped_ls", "pure",
                                                   "NEWTON_MAX"};
const char* NEWTONSTRATEGY_DESC[NEWTON_MAX + 1] = {"unknown",
                                                   "Newton with a damping strategy",
                                                   "Newton with a damping strategy 2",
                                                   "Newton with a damping line search",
                                                   "Newton without damping strategy",
                                                   "NEWTON_MAX"};

namespace {

const char* const kUnrecognized = "unrecognized nonlinear solver";
/* Row 2 of the method table is built later; until then it must never pass
 * for a solver. */
const char* const kKinsolMissing = "nonlinear solver kinsol is not available in this build";

/* The method a system is allocated and solved with: torn linear systems always
 * use Newton. */
int effectiveMethod(const DATA* data, const NONLINEAR_SYSTEM_DATA* system) {
  return system->method == 1 ? NLS_NEWTON : data->simulationInfo.nlsMethod;
}

void checkSystemIndex(DATA* data, long sysNumber) {
  if (sysNumber < 0 || sysNumber >= data->modelData.nNonLinearSystems) {
    throwStreamPrint(data->threadData, "nonlinear system %ld does not exist (the model has %ld)", sysNumber,
                     data->modelData.nNonLinearSystems);
  }
}


/* Frees a solver record by what it says it is, so that a change of nlsMethod
 * between allocation and release cannot hand it to the wrong free. */
void freeSolverRecord(void** record) {
  if (!*record) return;
  const int kind = *(const int*)*record;
  if (kind == CRV_HYBRID_RECORD_KIND) {
    freeHybrdData(record);
  } else if (kind == CRV_NEWTON_RECORD_KIND) {
    freeNewtonData(record);
  }
  free(*record);
  *record = NULL;
}

/* Any record this framework stores in solverData, the mixed pair included. */
void releaseSolverData(void** record) {
  if (!*record) return;
  if (*(const int*)*record == CRV_MIXED_RECORD_KIND) {
    NLS_MIXED_PAIR* pair = (NLS_MIXED_PAIR*)*record;
    freeSolverRecord(&pair->newtonData);
    freeSolverRecord(&pair->hybridData);
    free(pair);
    *record = NULL;
  } else {
    freeSolverRecord(record);
  }
}

/* After a runtime error passed through a solve: close the log levels the
 * interrupted solver left open. */
void closeOpenLevels(void* record) {
  if (!record) return;
  const int kind = *(const int*)record;
  if (kind == CRV_MIXED_RECORD_KIND) {
    closeOpenLevels(((NLS_MIXED_PAIR*)record)->newtonData);
    closeOpenLevels(((NLS_MIXED_PAIR*)record)->hybridData);
  } else if (kind == CRV_NEWTON_RECORD_KIND) {
    newtonCloseOpenLevels((NEWTON_SOLVER_DATA*)record);
  } else if (kind == CRV_HYBRID_RECORD_KIND) {
    hybridCloseOpenLevels((HYBRID_SOLVER_DATA*)record);
  }
}

/* The record a method needs, or a runtime error. */
void* solverRecordFor(DATA* data, NONLINEAR_SYSTEM_DATA* system, int method, int kind) {
  void* record = system->solverData;
  if (!record || *(const int*)record != kind) {
    throwStreamPrint(data->threadData, "nonlinear system %ld was not allocated for the solver %s",
                     system->equationIndex, NLS_NAME[method]);
  }
  return record;
}

int solveWithNewton(DATA* data, NONLINEAR_SYSTEM_DATA* system, long sysNumber) {
  solverRecordFor(data, system, NLS_NEWTON, CRV_NEWTON_RECORD_KIND);
  return solveNewton(data, (int)sysNumber);
}

int solveWithHybrid(DATA* data, NONLINEAR_SYSTEM_DATA* system, long sysNumber) {
  solverRecordFor(data, system, NLS_HYBRID, CRV_HYBRID_RECORD_KIND);
  THREAD_DATA* threadData = data->threadData ? data->threadData : crv_bound_thread_data();
  if (!threadData) return solveHybrd(data, (int)sysNumber);
  const int savedStage = threadData->currentErrorStage;
  threadData->currentErrorStage = ERROR_STAGE_NONLINEAR_SOLVER;
  const int result = solveHybrd(data, (int)sysNumber);
  threadData->currentErrorStage = savedStage;
  return result;
}

}  // namespace

/* ----------------------------------------------------------- info lookups */

namespace {

/* modelInfoXmlGetEquation under a catch point on the bound record (the reader
 * raises its errors there); 1 when it raised. */
int lookUpEquation(MODEL_INFO_XML* xml, int index, THREAD_DATA* bound, EQUATION_INFO* entry) {
  CRV_CATCH_POINT cp;
  CRV_TRY(&cp, bound, CRV_TARGET_BOTH, CRV_KEEP_STAGE) {
    *entry = modelInfoXmlGetEquation(xml, index);
    crv_catch_end(&cp);
    return 0;
  } else {
    crv_catch_end(&cp);
    return 1;
  }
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
  if (xml->equationInfo) {
    entry = modelInfoXmlGetEquation(xml, (int)equationIndex);
  } else {
    /* Reading the document may fail; with no record bound such a raise could
     * not be caught, so do not try. */
    THREAD_DATA* bound = crv_bound_thread_data();
    if (!bound || lookUpEquation(xml, (int)equationIndex, bound, &entry)) return fallback;
  }
  if (entry.numVar < 0 || (entry.numVar > 0 && !entry.vars)) entry.numVar = 0;
  return entry;
}

const char* nlsVariableName(const EQUATION_INFO* equation, long i) {
  if (!equation || i < 0 || i >= equation->numVar || !equation->vars || !equation->vars[i]) return "?";
  return equation->vars[i];
}

/* ------------------------------------------------------------- allocation */

/* The six arrays this module owns; the record is left with null pointers. */
static void freeSystemArrays(NONLINEAR_SYSTEM_DATA* system) {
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
    if (n <= 0 || n > INT_MAX / 2) {
      throwStreamPrint(threadData, "nonlinear system %ld has an invalid size %ld", system->equationIndex, n);
    }

    if (system->jacobianIndex != -1) {
      assertStreamPrint(threadData, system->jacobianColumnFunc != NULL, "jacobian function pointer is invalid");
      if (system->jacobianIndex < 0 || system->jacobianIndex >= data->modelData.nJacobians) {
        throwStreamPrint(threadData, "nonlinear system %ld: jacobian index %ld is outside 0..%ld",
                         system->equationIndex, system->jacobianIndex, data->modelData.nJacobians - 1);
      }
      if (!system->jacobianInitFunc || system->jacobianInitFunc(data) != 0) {
        system->jacobianIndex = -1;
      } else {
        const ANALYTIC_JACOBIAN* jacobian = &si->analyticJacobians[system->jacobianIndex];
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
    if (!system->solution || !system->solutionExtrapolated || !system->solutionOld || !system->nominal ||
        !system->min || !system->max) {
      throwStreamPrint(threadData, "nonlinear system %ld: out of memory", system->equationIndex);
    }
    /* The attribute defaults, in case the generated function leaves some out. */
    for (long k = 0; k < n; ++k) {
      system->nominal[k] = 1.0;
      system->min[k] = -DBL_MAX;
      system->max[k] = DBL_MAX;
    }
    if (system->staticDataInitFunc) system->staticDataInitFunc(data, system);

    releaseSolverData(&system->solverData);
    switch (effectiveMethod(data, system)) {
      case NLS_HYBRID:
        allocateHybrdData(n, &system->solverData);
        break;
      case NLS_KINSOL:
        throwStreamPrint(threadData, "%s", kKinsolMissing);
      case NLS_NEWTON:
        allocateNewtonData(n, &system->solverData);
        break;
      case NLS_MIXED: {
        NLS_MIXED_PAIR* pair = (NLS_MIXED_PAIR*)calloc(1, sizeof(NLS_MIXED_PAIR));
        if (!pair) throwStreamPrint(threadData, "nonlinear system %ld: out of memory", system->equationIndex);
        pair->recordKind = CRV_MIXED_RECORD_KIND;
        system->solverData = pair;
        allocateNewtonData(n, &pair->newtonData);
        allocateHybrdData(n, &pair->hybridData);
        break;
      }
      default:
        throwStreamPrint(threadData, "%s", kUnrecognized);
    }
  }
  return 0;
}

int freeNonlinearSystem(DATA* data) {
  SIMULATION_INFO* si = &data->simulationInfo;
  const long count = data->modelData.nNonLinearSystems;
  int unknownMethod = 0;
  if (!si->nonlinearSystemData) return 0;

  for (long i = 0; i < count; ++i) {
    NONLINEAR_SYSTEM_DATA* system = &si->nonlinearSystemData[i];
    freeSystemArrays(system);

    const int method = effectiveMethod(data, system);
    if (method <= NLS_UNKNOWN || method >= NLS_MAX) unknownMethod = 1;
    releaseSolverData(&system->solverData);
  }
  if (unknownMethod) throwStreamPrint(data->threadData, "%s", kUnrecognized);
  return 0;
}

/* ------------------------------------------------------------------ solve */

namespace {

/* Newton under a catch point of its own; a runtime error or a failure hands
 * the system to the hybrid solver. */
int solveMixedStrategy(DATA* data, NONLINEAR_SYSTEM_DATA* system, long sysNumber) {
  THREAD_DATA* threadData = data->threadData;
  NLS_MIXED_PAIR* pair = (NLS_MIXED_PAIR*)system->solverData;
  if (!pair || pair->recordKind != CRV_MIXED_RECORD_KIND) {
    throwStreamPrint(threadData, "nonlinear system %ld was not allocated for the solver %s", system->equationIndex,
                     NLS_NAME[NLS_MIXED]);
  }
  volatile int result = 0;

  system->solverData = pair->newtonData;
  CRV_CATCH_POINT cp;
  CRV_TRY(&cp, threadData, CRV_TARGET_BOTH, ERROR_STAGE_NONLINEAR_SOLVER) {
    result = solveWithNewton(data, system, sysNumber);
    crv_catch_end(&cp);
  } else {
    crv_catch_end(&cp);
    newtonCloseOpenLevels((NEWTON_SOLVER_DATA*)pair->newtonData);
    result = 0;
  }

  if (!result) {
    system->solverData = pair->hybridData;
    result = solveWithHybrid(data, system, sysNumber);
  }
  system->solverData = pair;
  return result;
}

int dispatchSolve(DATA* data, NONLINEAR_SYSTEM_DATA* system, long sysNumber) {
  if (system->method == 1) return solveWithNewton(data, system, sysNumber);
  switch (data->simulationInfo.nlsMethod) {
    case NLS_HYBRID:
      return solveWithHybrid(data, system, sysNumber);
    case NLS_KINSOL:
      throwStreamPrint(data->threadData, "%s", kKinsolMissing);
    case NLS_NEWTON:
      return solveWithNewton(data, system, sysNumber);
    case NLS_MIXED:
      return solveMixedStrategy(data, system, sysNumber);
    default:
      throwStreamPrint(data->threadData, "%s", kUnrecognized);
  }
}

}  // namespace

int solve_nonlinear_system(DATA* data, long sysNumber) {
  THREAD_DATA* threadData = data->threadData;
  SIMULATION_INFO* si = &data->simulationInfo;
  checkSystemIndex(data, sysNumber);
  NONLINEAR_SYSTEM_DATA* system = &si->nonlinearSystemData[sysNumber];

  /* A nested solve, or one that a runtime error leaves, must hand the outer
   * evaluation its own setting back. */
  const crv_bool savedNoThrow = si->noThrowDivZero;
  void* const savedSolverData = system->solverData;
  si->currentNonlinearSystemIndex = sysNumber;
  si->noThrowDivZero = 1;
  system->solved = 0;

  volatile int result = 0;
  volatile int thrown = 0;
  CRV_CATCH_POINT cp;
  CRV_TRY(&cp, threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE) {
    result = dispatchSolve(data, system, sysNumber);
    crv_catch_end(&cp);
  } else {
    crv_catch_end(&cp);
    thrown = 1;
  }

  si->noThrowDivZero = savedNoThrow;
  if (thrown) {
    system->solverData = savedSolverData;
    closeOpenLevels(savedSolverData);
    system->solved = 0;
    crv_rethrow(threadData);
  }
  system->solved = result ? 1 : 0;
  return check_nonlinear_solution(data, 1, (int)sysNumber);
}

/* ----------------------------------------------------------------- reports */

int check_nonlinear_solution(DATA* data, int printFailingSystems, int sysNumber) {
  checkSystemIndex(data, sysNumber);
  NONLINEAR_SYSTEM_DATA* system = &data->simulationInfo.nonlinearSystemData[sysNumber];
  if (system->solved) return 0;
  if (!printFailingSystems || !ACTIVE_WARNING_STREAM(LOG_NLS)) return 1;

  const int indexes[2] = {1, (int)system->equationIndex};
  warningStreamPrintWithEquationIndexes(LOG_NLS, 1, indexes, "nonlinear system %d fails: at t=%g",
                                        (int)system->equationIndex, data->localData[0]->timeValue);
  if (data->simulationInfo.initial) {
    warningStreamPrint(LOG_NLS, 0, "proper start-values for some of the following iteration variables might help");
  }
  const EQUATION_INFO equation = nlsEquationInfo(data, system->equationIndex);
  const MODEL_DATA* md = &data->modelData;
  for (long i = 0; i < equation.numVar; ++i) {
    const char* name = nlsVariableName(&equation, i);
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
  for (long i = 0; i < data->modelData.nNonLinearSystems; ++i) {
    if (check_nonlinear_solution(data, printFailingSystems, (int)i)) return 1;
  }
  return 0;
}

double extraPolate(DATA* data, double old1, double old2) {
  const double t0 = data->localData[0]->timeValue;
  const double t1 = data->localData[1]->timeValue;
  const double t2 = data->localData[2]->timeValue;
  if (t1 != t2 && old1 != old2) return (t0 - t2) / (t1 - t2) * (old1 - old2) + old2;
  return old1;
}

/* The batch integration run: the method table, the set-up, the model
 * initialization, the steps of explicit Euler and classical Runge-Kutta, the
 * end of the run with its values and statistics, and the release. */
#include "simulation/solver/solver_main.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "simulation/external_input.h"
#include "simulation/method_table.h"
#include "simulation/model_data_helpers.h"
#include "optimization/optimizer.h"
#include "simulation/results/simulation_result.h"
#include "simulation/simulation_info_xml.h"
#include "simulation/solver/dassl.h"
#include "simulation/solver/initialization/initialization.h"
#include "simulation/solver/radau.h"
#include "simulation/solver/state_selection.h"
#include "simulation/status_port.h"
#include "util/catch_point.h"
#include "util/crv_alloc_interface.h"
#include "util/crv_text.h"
#include "util/error_stream.h"
#include "util/flags.h"
#include "util/list.h"
#include "util/rtclock.h"

namespace {

/* -------------------------------------------------------------- the steps */

int eulerStep(DATA* data, SOLVER_INFO* solverInfo) {
  // In the ring, localData[1] is the start of the step and is only read here; localData[0]
  // receives the end.
  SIMULATION_DATA* now = data->localData[0];
  const SIMULATION_DATA* previous = data->localData[1];
  const long n = data->modelData.nStates;
  const double h = solverInfo->currentStepSize;
  const double* xOld = previous->realVars;
  // realVars holds the n states first and their n derivatives right behind them, so realVars + n
  // is the start of the derivatives.
  const double* dxOld = previous->realVars + n;
  double* x = now->realVars;
  // The new time is built from the stored start point, not added to currentTime, so repeating a
  // step from the same point gives the same time.
  solverInfo->currentTime = previous->timeValue + h;
  // Only the states are written; the derivatives of the new point are not evaluated here. With x =
  // 1, derivative -2 and h = 0.1 the new state is 0.8.
  for (long i = 0; i < n; ++i) x[i] = xOld[i] + h * dxOld[i];
  now->timeValue = solverInfo->currentTime;
  return 0;
}

// Works after a set-up that stopped half-way: the record is zeroed when made, so work arrays that
// were never allocated are NULL and free ignores them. Clearing solverData makes a second call
// return at once.
void rk4Release(DATA*, SOLVER_INFO* solverInfo) {
  RK4_DATA* rk = (RK4_DATA*)solverInfo->solverData;
  if (!rk) return;
  for (int i = 0; i < rungekutta_s; ++i) free(rk->work_states[i]);
  free(rk);
  solverInfo->solverData = NULL;
}

int rk4Setup(DATA* data, SOLVER_INFO* solverInfo) {
  // calloc rather than malloc, because rk4Release frees all work_states entries and relies on the
  // unset ones being NULL.
  RK4_DATA* rk = (RK4_DATA*)calloc(1, sizeof(RK4_DATA));
  if (!rk) throwStreamPrint(data->threadData, "out of memory: cannot allocate %zu bytes", sizeof(RK4_DATA));
  solverInfo->solverData = rk; /* the release frees what was had before a failure */
  rk->work_states_ndims = rungekutta_s;
  // A model without states still gets one element per array: calloc of zero elements may return
  // NULL, which the check below would report as out of memory.
  const size_t n = data->modelData.nStates > 0 ? (size_t)data->modelData.nStates : 1;
  for (int i = 0; i < rungekutta_s; ++i) {
    rk->work_states[i] = (double*)calloc(n, sizeof(double));
    if (!rk->work_states[i])
      throwStreamPrint(data->threadData, "out of memory: cannot allocate %zu bytes", n * sizeof(double));
  }
  return 0;
}

// Classical four-stage Runge-Kutta. The current time point serves as scratch space for the stage
// states, the slopes are saved in k, and the final combination overwrites the last stage. For x' =
// -x, x = 1, h = 0.1 the slopes are -1, -0.95, -0.9525 and -0.90475, which gives x = 0.9048375.
int rk4Step(DATA* data, SOLVER_INFO* solverInfo) {
  RK4_DATA* rk = (RK4_DATA*)solverInfo->solverData;
  SIMULATION_DATA* now = data->localData[0];
  const SIMULATION_DATA* previous = data->localData[1];
  const long n = data->modelData.nStates;
  const double h = solverInfo->currentStepSize;
  const double* xOld = previous->realVars;
  double* x = now->realVars;
  // dx points into the current time point, behind its states: functionODE leaves its result there,
  // and the next stage overwrites it, hence the copy into k[s].
  const double* dx = now->realVars + n;
  double** k = rk->work_states;

  solverInfo->currentTime = previous->timeValue + h;
  // The first slope is the derivative already stored with the previous point, so a step costs
  // three model evaluations instead of four. That derivative must therefore belong to the previous
  // point's states before the step begins.
  memcpy(k[0], previous->realVars + n, (size_t)n * sizeof(double));
  for (int s = 1; s < rungekutta_s; ++s) {
    // In this method each stage depends only on the slope just before it, and that one coefficient
    // equals the node, so rungekutta_c serves for both the state and the time of the stage.
    for (long i = 0; i < n; ++i) x[i] = xOld[i] + h * rungekutta_c[s] * k[s - 1][i];
    // States and time of the stage must be in place before the inputs are refreshed, and the
    // inputs before functionODE; otherwise the slope would mix values of two different stages.
    now->timeValue = previous->timeValue + rungekutta_c[s] * h;
    externalInputUpdate(data);
    data->callback->input_function(data);
    data->callback->functionODE(data);
    memcpy(k[s], dx, (size_t)n * sizeof(double));
  }
  // The sum starts again from xOld, since x now holds the states of the last stage. The
  // derivatives in the current point remain those of that stage, k[3]; this function does not
  // evaluate them for the combined states.
  for (long i = 0; i < n; ++i)
    x[i] = xOld[i] + h * (rungekutta_b[0] * k[0][i] + rungekutta_b[1] * k[1][i] + rungekutta_b[2] * k[2][i] +
                          rungekutta_b[3] * k[3][i]);
  now->timeValue = solverInfo->currentTime;
  return 0;
}

/* The optimizer builds its program in its one step; the set-up only says
 * which method runs, as the other methods' set-ups do. */
int optimizationSetup(DATA*, SOLVER_INFO*) {
  infoStreamPrint(LOG_SOLVER, 0, "Initializing optimizer");
  return 0;
}

}  // namespace

// The weights of the four slopes; they add up to 1, so a constant slope is integrated exactly.
const double rungekutta_b[rungekutta_s] = {1.0 / 6.0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 6.0};
// Stage times as fractions of the step. The first entry is 0 because that slope is taken at the
// start of the step.
const double rungekutta_c[rungekutta_s] = {0.0, 0.5, 0.5, 1.0};

/* ------------------------------------------------------ the method table */

/* One row per method, in the order of SOLVER_METHOD: enumerator, name,
 * description, then the hooks setup, step, release, wholeHorizon,
 * addRunStatistics, statistics, statisticsHeading. */
#define CRV_DASSL dassl_method_setup, dassl_step, dassl_method_release, 0, dassl_method_add_statistics, \
                  dassl_method_statistics, "solver: DASSL"
// clang-format off
#define CRV_INTEGRATION_METHOD_LIST(X) \
  X(SOLVER_METHOD_UNKNOWN, "unknown", "unknown", NULL, NULL, NULL, 0, NULL, NULL, NULL) \
  X(SOLVER_METHOD_EULER, "euler", "euler", NULL, eulerStep, NULL, 0, NULL, NULL, NULL) \
  X(SOLVER_METHOD_RUNGEKUTTA, "rungekutta", "rungekutta", rk4Setup, rk4Step, rk4Release, 0, NULL, NULL, NULL) \
  X(SOLVER_METHOD_DASSL, "dassl", "dassl with colored numerical jacobian, with interval root finding - default", CRV_DASSL) \
  X(SOLVER_METHOD_OPTIMIZATION, "optimization", "optimization", optimizationSetup, crv_optimization_step, NULL, 1, NULL, NULL, NULL) \
  X(SOLVER_METHOD_RADAU5, "radau5", "radau5 [sundial/kinsol needed]", radau5Setup, radau5Step, radau5Release, 0, NULL, NULL, NULL) \
  X(SOLVER_METHOD_RADAU3, "radau3", "radau3 [sundial/kinsol needed]", radau3Setup, radau3Step, radau3Release, 0, NULL, NULL, NULL) \
  X(SOLVER_METHOD_RADAU1, "radau1", "radau1 [sundial/kinsol needed]", radau1Setup, radau1Step, radau1Release, 0, NULL, NULL, NULL) \
  X(SOLVER_METHOD_LOBATTO2, "lobatto2", "lobatto2 [sundial/kinsol needed]", lobatto2Setup, lobatto2Step, lobatto2Release, 0, NULL, NULL, NULL) \
  X(SOLVER_METHOD_LOBATTO4, "lobatto4", "lobatto4 [sundial/kinsol needed]", lobatto4Setup, lobatto4Step, lobatto4Release, 0, NULL, NULL, NULL) \
  X(SOLVER_METHOD_LOBATTO6, "lobatto6", "lobatto6 [sundial/kinsol needed]", lobatto6Setup, lobatto6Step, lobatto6Release, 0, NULL, NULL, NULL) \
  X(SOLVER_METHOD_DASSLWORT, "dasslwort", "dassl without internal root finding", CRV_DASSL) \
  X(SOLVER_METHOD_DASSLSTEPS, "dasslsteps", "dassl as default, but without consideration of numberOfintervals or stepSize. Output point are internal dassl steps.", CRV_DASSL) \
  X(SOLVER_METHOD_DASSLSYMJAC, "dasslSymJac", "dassl with symbolic jacobian", CRV_DASSL) \
  X(SOLVER_METHOD_DASSLNUMJAC, "dasslNumJac", "dassl with numerical jacobian", CRV_DASSL) \
  X(SOLVER_METHOD_DASSLCOLORSYMJAC, "dasslColorSymJac", "dassl with colored symbolic jacobian", CRV_DASSL) \
  X(SOLVER_METHOD_DASSLINTERNALNUMJAC, "dasslInternalNumJac", "dassl with internal numerical jacobian", CRV_DASSL) \
  X(SOLVER_METHOD_QSS, "qss", "qss", NULL, NULL, NULL, 0, NULL, NULL, NULL)
// clang-format on

#define CRV_METHOD_ROW(id, name, description, ...) {name, description, __VA_ARGS__},
// This macro and the two below each pick one column of the method list. Because all tables expand
// from the same list, a new method needs one new row there, and names, descriptions and hooks stay
// aligned.
#define CRV_METHOD_NAME(id, name, description, ...) name,
#define CRV_METHOD_DESC(id, name, description, ...) description,
#define CRV_METHOD_ID(id, name, description, ...) id,

// The enumerator is dropped from the stored row; a method is found by its position alone, which is
// why the order is checked at compile time below.
const INTEGRATION_METHOD_ROW INTEGRATION_METHODS[SOLVER_METHOD_MAX] = {
    CRV_INTEGRATION_METHOD_LIST(CRV_METHOD_ROW)};
const char* const SOLVER_METHOD_NAME[SOLVER_METHOD_MAX] = {CRV_INTEGRATION_METHOD_LIST(CRV_METHOD_NAME)};
const char* const SOLVER_METHOD_DESC[SOLVER_METHOD_MAX] = {CRV_INTEGRATION_METHOD_LIST(CRV_METHOD_DESC)};

namespace {
// The enumerators in list order, kept only so that the two assertions below can compare them with
// their positions.
constexpr int kMethodIds[] = {CRV_INTEGRATION_METHOD_LIST(CRV_METHOD_ID)};
// Evaluated at compile time: true when the row at position i carries the enumerator of value i,
// for example "dassl" at position 3.
constexpr bool rowsInEnumOrder() {
  for (int i = 0; i < (int)(sizeof(kMethodIds) / sizeof(kMethodIds[0])); ++i)
    if (kMethodIds[i] != i) return false;
  return true;
}
// Too few rows would otherwise compile, since C++ fills the rest of a sized array with zeros, and
// the last methods would have null names and no hooks.
static_assert(sizeof(kMethodIds) / sizeof(kMethodIds[0]) == SOLVER_METHOD_MAX, "one row per method");
static_assert(rowsInEnumOrder(), "the rows are in the order of SOLVER_METHOD");
}  // namespace

// Callers here test the result for NULL before they use a hook, and then test the hook too, since
// rows such as "euler" leave several of them empty.
const INTEGRATION_METHOD_ROW* crv_integration_method(int method) { return crvMethodRow(INTEGRATION_METHODS, method); }

/* ------------------------------------------------------------- set-up */

namespace {

/* x rounded half away from zero, kept within the range of long. */
long roundToLong(double x) {
  // Only NaN differs from itself; it becomes 0, because lround has no defined result for it.
  if (!(x == x)) return 0;
  // The limits lie just inside the range of a 64-bit long, about 9.22e18. Beyond that range the
  // result of lround is unspecified, so large values, infinities included, are cut off before the
  // call.
  if (x >= 9.2e18) return 9200000000000000000L;
  if (x <= -9.2e18) return -9200000000000000000L;
  return lround(x);
}

}  // namespace

// Brings the run record to its starting state and then lets the method's set-up hook add to it.
// The hook's result is returned, but external input and timers are prepared even when it reports a
// failure.
int initializeSolverData(DATA* data, SOLVER_INFO* solverInfo) {
  SIMULATION_INFO* si = &data->simulationInfo;
  // Zero and negative step sizes are caught here as well, as long as the stop time is positive.
  if (si->stepSize < 1e-12 && si->stopTime > 0.0) {
    warningStreamPrint(LOG_STDOUT, 0, "The step-size %g is too small. Adjust the step-size to %g.", si->stepSize,
                       1e-12);
    si->stepSize = 1e-12;
    // The number of steps has to follow the raised step size, or the two would describe different
    // grids. From 0 to 1 this gives 1e12 steps; roundToLong keeps very long spans within range.
    si->numSteps = roundToLong((si->stopTime - si->startTime) / 1e-12);
  }

  // All fields are reset before the set-up hook runs. Moving these lines behind it would wipe out
  // what the hook stored, such as solverData.
  solverInfo->currentTime = si->startTime;
  solverInfo->currentStepSize = si->stepSize;
  solverInfo->laststep = 0.0;
  solverInfo->solverRootFinding = 0;
  // The list stores its elements as long, the type of the zero-crossing indexes.
  solverInfo->eventLst = allocList((int)sizeof(long));
  solverInfo->didEventStep = 0;
  solverInfo->stateEvents = 0;
  solverInfo->sampleEvents = 0;
  solverInfo->solverData = NULL;

  // The smaller of the two decides, taken after the step size was raised above: step 0.002 with
  // tolerance 1e-6 gives 1e-6.
  setZCtol(si->stepSize < si->tolerance ? si->stepSize : si->tolerance);

  int result = 0;
  const INTEGRATION_METHOD_ROW* row = crv_integration_method(solverInfo->solverMethod);
  // A method without a set-up hook, such as "euler", counts as set up and leaves result at 0.
  if (row && row->setup) result = row->setup(data, solverInfo);

  /* The batch run has read it before it opened its result file. */
  if (!data->simulationInfo.externalInput.loaded) externalInputallocate(data);

  // One phase ends and the next begins here: pre-initialization is closed, initialization and the
  // total are started. initializeModel closes the initialization timer, finishSimulation the
  // total.
  if (measure_time_flag) {
    rt_accumulate(CRV_TIMER_PREINIT);
    rt_tick(CRV_TIMER_INIT);
    rt_tick(CRV_TIMER_TOTAL);
  }
  return result;
}

/* ------------------------------------------------- model initialization */

namespace {

// Packs the arguments of initialization and its return value, because crv_run_protected passes its
// body a single untyped pointer.
struct InitializationCall {
  DATA* data;
  const char* initMethod;
  const char* optiMethod;
  const char* initFile;
  double initTime;
  int lambdaSteps;
  int result;
};

// The return value is stored in the record. It is separate from the outcome of crv_run_protected,
// which tells whether a runtime error cut the call short.
void initializationBody(void* arg) {
  InitializationCall* c = (InitializationCall*)arg;
  c->result = initialization(c->data, c->initMethod, c->optiMethod, c->initFile, c->initTime, c->lambdaSteps);
}

}  // namespace

// Prepares start values, inputs, external objects and state-set Jacobians, then solves the
// initialization under protection. Returns 0 or -1. Parameters are written to the result file and
// the timer is closed in either case.
int initializeModel(DATA* data, const char* initMethod, const char* optiMethod, const char* initFile, double initTime,
                    int lambdaSteps) {
  SIMULATION_INFO* si = &data->simulationInfo;
  copyStartValuestoInitValues(data);
  externalInputUpdate(data);
  data->callback->input_function(data);
  if (si->externalInput.active) data->callback->input_function_init(data);

  data->localData[0]->timeValue = si->startTime;
  data->callback->callExternalObjectConstructors(data);
  initializeStateSetJacobians(data);

  InitializationCall call = {data, initMethod, optiMethod, initFile, initTime, lambdaSteps, 0};
  int result = 0;
  // There are two ways to fail. A runtime error makes the protected call itself nonzero, and
  // call.result is then not looked at; a solver that merely gives up returns normally with a
  // nonzero call.result.
  if (crv_run_protected(data->threadData, CRV_TARGET_SIMULATION, ERROR_STAGE_SIMULATION, initializationBody, &call)) {
    infoStreamPrint(LOG_ASSERT, 0, "simulation terminated by an assertion at initialization");
    result = -1;
  } else if (call.result) {
    warningStreamPrint(LOG_STDOUT, 0,
                       "Error in initialization. Storing results and exiting.\n"
                       "Use -lv=LOG_INIT -w for more information.");
    // Shrinks the run to its start point, so whatever reads stopTime afterwards sees an empty time
    // span. The branch for a runtime error leaves stopTime as it was.
    si->stopTime = si->startTime;
    result = -1;
  }

  sim_result.writeParameterData(&sim_result, data);
  infoStreamPrint(LOG_SOLVER, 0,
                  "Wrote parameters to the file after initialization (for output formats that support this)");
  if (measure_time_flag) rt_accumulate(CRV_TIMER_INIT);
  return result;
}

/* ---------------------------------------------------------------- step */

int solver_main_step(DATA* data, SOLVER_INFO* solverInfo) {
  const INTEGRATION_METHOD_ROW* row = crv_integration_method(solverInfo->solverMethod);
  // 1 stands for a method that cannot step: an unknown number, or a row without a step hook such
  // as "qss". Other values come from the hook itself, for example -1 from the implicit methods
  // when a step failed.
  if (!row || !row->step) return 1;
  return row->step(data, solverInfo);
}

/* ------------------------------------------------------- end of the run */

namespace {

/* name equals the n bytes at piece. */
bool namedBy(const char* name, const char* piece, size_t n) {
  // piece is not terminated at n, so the length of name is tested separately: for the piece "x",
  // the name "x1" agrees in one character but has '1' where the end should be. name[n] is read
  // only after n equal characters, so it lies within the string.
  return name && strncmp(name, piece, n) == 0 && name[n] == '\0';
}

// The four printers begin with a comma because the line already starts with "time=...". Twenty
// significant digits are more than the 17 that identify a double uniquely.
void printReal(const char* name, double v) { printf(",%s=%.20g", name, v); }
void printInteger(const char* name, long v) { printf(",%s=%li", name, v); }
void printBoolean(const char* name, int v) { printf(",%s=%i", name, v); }
void printString(const char* name, const char* v) { printf(",%s=\"%s\"", name, crv_or_empty(v)); }

// Guards the array accesses through an alias's nameID; an index outside its table makes printPiece
// skip the alias.
bool inRange(long i, long n) { return i >= 0 && i < n; }

/* Every variable, alias and parameter of the model that the piece names, in
 * the order: variables, aliases, parameters; each of them real, integer,
 * boolean, string. */
void printPiece(DATA* data, const char* piece, size_t n) {
  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_INFO* si = &data->simulationInfo;
  const SIMULATION_DATA* now = data->localData[0];

  // The loops go on after a match, so a name that occurs in more than one table is printed once
  // for each occurrence.
  for (long i = 0; i < md->nVariablesReal; ++i)
    if (namedBy(md->realVarsData[i].info.name, piece, n)) printReal(md->realVarsData[i].info.name, now->realVars[i]);
  for (long i = 0; i < md->nVariablesInteger; ++i)
    if (namedBy(md->integerVarsData[i].info.name, piece, n))
      printInteger(md->integerVarsData[i].info.name, now->integerVars[i]);
  for (long i = 0; i < md->nVariablesBoolean; ++i)
    if (namedBy(md->booleanVarsData[i].info.name, piece, n))
      printBoolean(md->booleanVarsData[i].info.name, now->booleanVars[i]);
  for (long i = 0; i < md->nVariablesString; ++i)
    if (namedBy(md->stringVarsData[i].info.name, piece, n))
      printString(md->stringVarsData[i].info.name, now->stringVars[i]);

  // An alias has no storage of its own: its value is fetched from the time, a parameter or a
  // variable, according to aliasType. An alias of another type, or with nameID out of range,
  // prints nothing.
  for (long i = 0; i < md->nAliasReal; ++i) {
    const ALIAS_INFO* a = &md->realAlias[i];
    if (!namedBy(a->info.name, piece, n)) continue;
    double v;
    if (a->aliasType == ALIAS_TYPE_TIME)
      v = now->timeValue;
    else if (a->aliasType == ALIAS_TYPE_PARAMETER && inRange(a->nameID, md->nParametersReal))
      v = si->realParameter[a->nameID];
    else if (a->aliasType == ALIAS_TYPE_VARIABLE && inRange(a->nameID, md->nVariablesReal))
      v = now->realVars[a->nameID];
    else
      continue;
    // The sign is applied on output only: a negated alias of a variable holding 2.5 prints -2.5,
    // and the variable stays unchanged.
    printReal(a->info.name, a->negate ? -v : v);
  }
  for (long i = 0; i < md->nAliasInteger; ++i) {
    const ALIAS_INFO* a = &md->integerAlias[i];
    if (!namedBy(a->info.name, piece, n)) continue;
    long v;
    // The cast cuts the fraction off toward zero, so time 2.7 prints as 2, or as -2 for a negated
    // alias.
    if (a->aliasType == ALIAS_TYPE_TIME)
      v = (long)now->timeValue;
    else if (a->aliasType == ALIAS_TYPE_PARAMETER && inRange(a->nameID, md->nParametersInteger))
      v = si->integerParameter[a->nameID];
    else if (a->aliasType == ALIAS_TYPE_VARIABLE && inRange(a->nameID, md->nVariablesInteger))
      v = now->integerVars[a->nameID];
    else
      continue;
    printInteger(a->info.name, a->negate ? -v : v);
  }
  for (long i = 0; i < md->nAliasBoolean; ++i) {
    const ALIAS_INFO* a = &md->booleanAlias[i];
    if (!namedBy(a->info.name, piece, n)) continue;
    int v;
    // As a boolean, time is false only at exactly 0.
    if (a->aliasType == ALIAS_TYPE_TIME)
      v = now->timeValue != 0.0;
    else if (a->aliasType == ALIAS_TYPE_PARAMETER && inRange(a->nameID, md->nParametersBoolean))
      v = si->booleanParameter[a->nameID];
    else if (a->aliasType == ALIAS_TYPE_VARIABLE && inRange(a->nameID, md->nVariablesBoolean))
      v = now->booleanVars[a->nameID];
    else
      continue;
    // Negation of a boolean is logical, not arithmetic: 1 becomes 0 and 0 becomes 1.
    printBoolean(a->info.name, a->negate ? !v : v);
  }
  // Strings have neither a time alias nor a negated form; the negate flag is not consulted here.
  for (long i = 0; i < md->nAliasString; ++i) {
    const ALIAS_INFO* a = &md->stringAlias[i];
    if (!namedBy(a->info.name, piece, n)) continue;
    if (a->aliasType == ALIAS_TYPE_PARAMETER && inRange(a->nameID, md->nParametersString))
      printString(a->info.name, si->stringParameter[a->nameID]);
    else if (a->aliasType == ALIAS_TYPE_VARIABLE && inRange(a->nameID, md->nVariablesString))
      printString(a->info.name, now->stringVars[a->nameID]);
  }

  // Parameter values come from simulationInfo, their names from modelData; both use the same
  // index.
  for (long i = 0; i < md->nParametersReal; ++i)
    if (namedBy(md->realParameterData[i].info.name, piece, n))
      printReal(md->realParameterData[i].info.name, si->realParameter[i]);
  for (long i = 0; i < md->nParametersInteger; ++i)
    if (namedBy(md->integerParameterData[i].info.name, piece, n))
      printInteger(md->integerParameterData[i].info.name, si->integerParameter[i]);
  for (long i = 0; i < md->nParametersBoolean; ++i)
    if (namedBy(md->booleanParameterData[i].info.name, piece, n))
      printBoolean(md->booleanParameterData[i].info.name, si->booleanParameter[i]);
  for (long i = 0; i < md->nParametersString; ++i)
    if (namedBy(md->stringParameterData[i].info.name, piece, n))
      printString(md->stringParameterData[i].info.name, si->stringParameter[i]);
}

/* "time=..." and the values the comma-separated list names, on one line. */
void printEndValues(DATA* data, const char* list) {
  printf("time=%.20g", data->localData[0]->timeValue);
  // Walks through the list without changing or copying it. For "x,,y" the pieces have lengths 1, 0
  // and 1; the empty one is skipped, so only x and y are looked up. A name that matches nothing
  // leaves no trace in the output.
  for (const char* piece = list;;) {
    const char* comma = strchr(piece, ',');
    const size_t n = comma ? (size_t)(comma - piece) : strlen(piece);
    if (n > 0) printPiece(data, piece, n);
    // The last piece has no comma behind it; the test has to come before comma + 1 is formed.
    if (!comma) break;
    piece = comma + 1;
  }
  printf("\n");
  fflush(stdout);
}

void printStatistics(DATA* data, SOLVER_INFO* solverInfo, const INTEGRATION_METHOD_ROW* row) {
  // row may be NULL for an unknown method, which then counts as an ordinary stepping method
  // without statistics.
  const int wholeHorizon = row && row->wholeHorizon;
  const double total = rt_accumulated(CRV_TIMER_TOTAL);
  const double init = rt_accumulated(CRV_TIMER_INIT);
  const double steps = rt_accumulated(CRV_TIMER_STEP);
  const double output = rt_accumulated(CRV_TIMER_OUTPUT);
  const double events = rt_accumulated(CRV_TIMER_EVENT);
  const double overhead = rt_accumulated(CRV_TIMER_OVERHEAD);
  const double preinit = rt_accumulated(CRV_TIMER_PREINIT);
  /* The timers overlap (events are handled inside a step, pre-initialization
   * ends where the total begins), so the remainder is kept from going below
   * zero; a total of zero gives no shares. */
  const double rest = total - overhead - events - output - steps - init - preinit;
  // With total 10, steps 6, initialization 1, output 1, events 0.5, overhead 0.5 and
  // pre-initialization 0.2 the remainder is 0.8. If the overlapping timers add up to more than the
  // total, 0 is shown.
  const double simulation = rest > 0.0 ? rest : 0.0;
#define CRV_PERCENT(x) (total > 0.0 ? 100.0 * (x) / total : 0.0)

  infoStreamPrint(LOG_STATS, 0, "### STATISTICS ###");
  // The second argument 1 opens a nested block on the stream, and each such call needs its own
  // messageClose on the same stream, or later messages stay nested.
  infoStreamPrint(LOG_STATS, 1, "timer");
  infoStreamPrint(LOG_STATS, 0, "%12gs          reading init.xml", rt_accumulated(CRV_TIMER_SETUP_DOCUMENT));
  infoStreamPrint(LOG_STATS, 0, "%12gs          reading info.xml", rt_accumulated(CRV_TIMER_INFO_DOCUMENT));
  infoStreamPrint(LOG_STATS, 0, "%12gs          pre-initialization", preinit);
  infoStreamPrint(LOG_STATS, 0, "%12gs [%5.1f%%] initialization", init, CRV_PERCENT(init));
  infoStreamPrint(LOG_STATS, 0, "%12gs [%5.1f%%] steps", steps, CRV_PERCENT(steps));
  infoStreamPrint(LOG_STATS, 0, "%12gs [%5.1f%%] creating output-file", output, CRV_PERCENT(output));
  infoStreamPrint(LOG_STATS, 0, "%12gs [%5.1f%%] event-handling", events, CRV_PERCENT(events));
  infoStreamPrint(LOG_STATS, 0, "%12gs [%5.1f%%] overhead", overhead, CRV_PERCENT(overhead));
  // The remainder is labelled by what the method does with it: a method that treats the whole
  // horizon in one step reports it as optimization.
  infoStreamPrint(LOG_STATS, 0, wholeHorizon ? "%12gs [%5.1f%%] optimization" : "%12gs [%5.1f%%] simulation",
                  simulation, CRV_PERCENT(simulation));
  infoStreamPrint(LOG_STATS, 0, "%12gs [%5.1f%%] total", total, CRV_PERCENT(total));
  messageClose(LOG_STATS);
#undef CRV_PERCENT

  infoStreamPrint(LOG_STATS, 1, "events");
  infoStreamPrint(LOG_STATS, 0, "%5ld state events", solverInfo->stateEvents);
  infoStreamPrint(LOG_STATS, 0, "%5ld time events", solverInfo->sampleEvents);
  messageClose(LOG_STATS);

  if (!wholeHorizon) {
    if (row && row->statistics) {
      // The optional hook runs before the totals are fetched, so that whatever it adds is part of
      // the figures printed below.
      if (row->addRunStatistics) row->addRunStatistics(data, solverInfo);
      // The hook must return at least five integers in the order printed here: steps, function
      // calls, Jacobians, error test failures, convergence failures.
      const int* totals = row->statistics(data, solverInfo);
      infoStreamPrint(LOG_STATS, 1, "%s", row->statisticsHeading ? row->statisticsHeading : "solver");
      infoStreamPrint(LOG_STATS, 0, "%5d steps taken", totals[0]);
      infoStreamPrint(LOG_STATS, 0, "%5d calls of functionODE", totals[1]);
      infoStreamPrint(LOG_STATS, 0, "%5d evaluations of jacobian", totals[2]);
      infoStreamPrint(LOG_STATS, 0, "%5d error test failures", totals[3]);
      infoStreamPrint(LOG_STATS, 0, "%5d convergence test failures", totals[4]);
    } else {
      infoStreamPrint(LOG_STATS, 1, "solver");
      infoStreamPrint(LOG_STATS, 0, "sorry - no solver statistics available. [not yet implemented]");
    }
    // Closes the block opened in either branch above.
    messageClose(LOG_STATS);
  }

  // The call counters go to the more detailed stream LOG_STATS_V, with a block that is opened and
  // closed there.
  const CALL_STATISTICS* calls = &data->simulationInfo.callStatistics;
  infoStreamPrint(LOG_STATS_V, 1, "function calls");
  infoStreamPrint(LOG_STATS_V, 0, "%5ld calls of functionODE", calls->functionODE);
  infoStreamPrint(LOG_STATS_V, 0, "%5ld calls of updateDiscreteSystem", calls->updateDiscreteSystem);
  infoStreamPrint(LOG_STATS_V, 0, "%5ld calls of functionZeroCrossingsEquations",
                  calls->functionZeroCrossingsEquations);
  infoStreamPrint(LOG_STATS_V, 0, "%5ld calls of functionZeroCrossings", calls->functionZeroCrossings);
  messageClose(LOG_STATS_V);

  infoStreamPrint(LOG_STATS, 0, "### END STATISTICS ###");
}

}  // namespace

// Ends a run in a fixed order: terminal event, status message, end values, statistics. It is also
// called when the time loop reported a failure, and returns 0 in all cases.
int finishSimulation(DATA* data, SOLVER_INFO* solverInfo, const char* outputVariablesAtEnd) {
  SIMULATION_INFO* si = &data->simulationInfo;
  const INTEGRATION_METHOD_ROW* row = crv_integration_method(solverInfo->solverMethod);
  const int wholeHorizon = row && row->wholeHorizon;

  // A run that ended before the stop time gets no terminal event, and neither does a method that
  // covers the whole horizon.
  if (solverInfo->currentTime >= si->stopTime && !wholeHorizon) {
    infoStreamPrint(LOG_EVENTS_V, 0, "terminal event at stop time %g", solverInfo->currentTime);
    // The flag is up only while the discrete system is updated and the last point is written; it
    // is lowered again so that later evaluations do not see a terminal event.
    si->terminal = 1;
    updateDiscreteSystem(data);
    if (!crv_flag[FLAG_NO_EVENT_EMIT]) sim_result.emit(&sim_result, data);
    si->terminal = 0;
  }

  if (!crv_interactive_output(si)) communicateStatus("Finished", 1.0);

  // Printed after the terminal event, so the values include the changes it made.
  if (outputVariablesAtEnd) printEndValues(data, outputVariablesAtEnd);

  if (ACTIVE_STREAM(LOG_STATS)) {
    // Closes the running interval first, so that the total contains the time up to now; the tick
    // after printing starts the timer again for what follows.
    rt_accumulate(CRV_TIMER_TOTAL);
    printStatistics(data, solverInfo, row);
    rt_tick(CRV_TIMER_TOTAL);
  }
  return 0;
}

/* ------------------------------------------------------------- release */

int freeSolverData(DATA* data, SOLVER_INFO* solverInfo) {
  // Also called after a failed set-up or a runtime error, so a release hook must accept solverData
  // that is NULL or only partly filled, as rk4Release does.
  const INTEGRATION_METHOD_ROW* row = crv_integration_method(solverInfo->solverMethod);
  if (row && row->release) row->release(data, solverInfo);
  freeList(solverInfo->eventLst);
  solverInfo->eventLst = NULL;
  externalInputFree(data);
  freeStateSetData(data);
  return 0;
}

/* ------------------------------------------------------------ the run */

namespace {

// Arguments and outcome of solverRunBody, handed through the single pointer of crv_run_protected.
// setupFailed separates a failed set-up from a failure later in the run, since both leave result
// nonzero.
struct SolverRun {
  DATA* data;
  SOLVER_INFO* solverInfo;
  const char* initMethod;
  const char* optiMethod;
  const char* initFile;
  double initTime;
  int lambdaSteps;
  const char* outputVariablesAtEnd;
  int result;
  int setupFailed;
};

// The whole run in sequence: set-up, initialization, time loop, finish. A nonzero result of the
// first two ends it early, and finishSimulation is then not reached. Nothing is released here;
// that is left to solver_main, which does it on each path.
void solverRunBody(void* arg) {
  SolverRun* run = (SolverRun*)arg;
  DATA* data = run->data;
  SOLVER_INFO* solverInfo = run->solverInfo;
  SIMULATION_INFO* si = &data->simulationInfo;

  run->result = initializeSolverData(data, solverInfo);
  crv_alloc_interface.collect_a_little();
  if (run->result) {
    run->setupFailed = 1;
    return;
  }

  run->result = initializeModel(data, run->initMethod, run->optiMethod, run->initFile, run->initTime,
                                run->lambdaSteps);
  crv_alloc_interface.collect_a_little();
  if (run->result) return;

  const INTEGRATION_METHOD_ROW* row = crv_integration_method(solverInfo->solverMethod);
  // The initialized point is the first record of the results. A method that covers the whole
  // horizon in one step is left out here.
  if (!(row && row->wholeHorizon)) sim_result.emit(&sim_result, data);
  // The steps read their start values from localData[1], so the older time points must be filled
  // from the initialized one before the time loop starts.
  overwriteOldSimulationData(data);
  storeOldValues(data);
  infoStreamPrint(LOG_SOLVER, 0, "Start numerical solver from %g to %g", si->startTime, si->stopTime);

  // This result is what the run returns. finishSimulation follows whatever its value is, and its
  // own return value is not used.
  run->result = data->callback->performSimulation(data, solverInfo);
  crv_alloc_interface.collect_a_little();
  finishSimulation(data, solverInfo, run->outputVariablesAtEnd);
  crv_alloc_interface.collect_a_little();
}

}  // namespace

int solver_main(DATA* data, const char* initMethod, const char* optiMethod, const char* initFile, double initTime,
                int lambdaSteps, int solverID, const char* outputVariablesAtEnd) {
  SOLVER_INFO solverInfo;
  // Zeroed before the protected run, because a runtime error can come before initializeSolverData
  // has set the pointers, and freeSolverData reads them regardless.
  memset(&solverInfo, 0, sizeof(solverInfo));
  // The DASSL variants that lie together in the method table, from "dasslwort" to
  // "dasslInternalNumJac", all run through the row of "dassl": 13 becomes 3. Other numbers pass
  // unchanged. The hooks therefore cannot learn the variant from solverMethod.
  solverInfo.solverMethod =
      solverID >= SOLVER_METHOD_DASSLWORT && solverID <= SOLVER_METHOD_DASSLINTERNALNUMJAC ? SOLVER_METHOD_DASSL
                                                                                            : solverID;

  SolverRun run = {data, &solverInfo, initMethod, optiMethod, initFile, initTime, lambdaSteps, outputVariablesAtEnd,
                   0,    0};
  /* A runtime error anywhere in the run still releases the solver data; it
   * then goes on to the caller's catch point. */
  if (crv_run_protected(data->threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE, solverRunBody, &run)) {
    crv_alloc_interface.collect_a_little();
    freeSolverData(data, &solverInfo);
    // Control leaves the function here, so the release at its end is not run a second time. The
    // release has to come first, as solverInfo lives in this stack frame.
    crv_rethrow(data->threadData);
  }
  if (run.setupFailed) crv_alloc_interface.collect_a_little();
  freeSolverData(data, &solverInfo);
  return run.result;
}

/* ------------------------------------------------- parts of the time loop */

double crv_grid_intervals(const SIMULATION_INFO* simulationInfo) {
  // Never below 1: numSteps of 0 or less gives 1.0, and 500 gives 500.0.
  return simulationInfo->numSteps >= 1 ? (double)simulationInfo->numSteps : 1.0;
}

// Returns the index of the first state or derivative in the current time point that is NaN or
// infinite, or -1 when there is none.
long crv_first_non_finite(const DATA* data) {
  const double* values = data->localData[0]->realVars;
  // States and derivatives together take the first 2 * nStates entries, limited to the entries
  // that exist. With 3 states and 20 real variables six values are tested, and index 4 means the
  // derivative of the second state.
  const long states = 2 * data->modelData.nStates;
  const long n = states < data->modelData.nVariablesReal ? states : data->modelData.nVariablesReal;
  for (long i = 0; i < n; ++i)
    if (!isfinite(values[i])) return i;
  return -1;
}

int crv_interactive_output(const SIMULATION_INFO* simulationInfo) {
  // A missing output format counts as not interactive.
  return simulationInfo->outputFormat && strcmp(simulationInfo->outputFormat, "ia") == 0;
}

void crv_timing_files_open(CRV_TIMING_FILES* files, const MODEL_DATA* modelData) {
  // Both pointers are cleared first, so that a failed open leaves a record which the write and
  // close functions accept.
  files->realData = NULL;
  files->intData = NULL;
  files->step = 0;
  // The prefix "M" gives the files M_prof.realdata and M_prof.intdata in the same place.
  const std::string prefix = crv_or_empty(modelData->modelFilePrefix);
  const std::string realName = prefix + "_prof.realdata";
  const std::string intName = prefix + "_prof.intdata";
  files->realData = fopen(realName.c_str(), "wb");
  if (!files->realData) {
    warningStreamPrint(LOG_STDOUT, 0, "Time measurements output file %s could not be opened: %s", realName.c_str(),
                       strerror(errno));
    return;
  }
  files->intData = fopen(intName.c_str(), "wb");
  if (!files->intData) {
    warningStreamPrint(LOG_STDOUT, 0, "Time measurements output file %s could not be opened: %s", intName.c_str(),
                       strerror(errno));
    // The two files are useful only as a pair: either both are open or both pointers are NULL. The
    // warning comes first because fclose may change errno.
    fclose(files->realData);
    files->realData = NULL;
  }
}

// Accepts a record with one, both or no files open; clearing the pointers makes a repeated call do
// nothing.
void crv_timing_files_close(CRV_TIMING_FILES* files) {
  if (files->realData) fclose(files->realData);
  if (files->intData) fclose(files->intData);
  files->realData = NULL;
  files->intData = NULL;
}

// Appends one record to each file, in raw machine byte order. The integer file gets the step
// number and n call counts, the real file the time, the step timer and n accumulated times. With n
// = 3 that is 16 bytes and 40 bytes.
void crv_timing_files_write(CRV_TIMING_FILES* files, const MODEL_DATA* modelData, double time) {
  // Leaves before any timer is touched, so the overhead timer is not started without being closed.
  if (!files->realData || !files->intData) return;
  const long n = modelData->modelDataXml.nFunctions + modelData->modelDataXml.nProfileBlocks;
  rt_tick(CRV_TIMER_OVERHEAD);
  // The running step interval has to be added before the timer is read for the record head below,
  // or the current step would be missing from it.
  rt_accumulate(CRV_TIMER_STEP);

  const uint32_t step = files->step;
  const double head[2] = {time, rt_accumulated(CRV_TIMER_STEP)};
  bool written = fwrite(&step, sizeof(step), 1, files->intData) == 1 &&
                 fwrite(head, sizeof(double), 2, files->realData) == 2;
  // The first failed write stops both loops through the written flag, so nothing is appended
  // behind a gap.
  for (long i = 0; written && i < n; ++i) {
    const uint32_t calls = rt_ncall((int)(CRV_TIMER_FIRST_MODEL + i));
    written = fwrite(&calls, sizeof(calls), 1, files->intData) == 1;
  }
  for (long i = 0; written && i < n; ++i) {
    const double seconds = rt_accumulated((int)(CRV_TIMER_FIRST_MODEL + i));
    written = fwrite(&seconds, sizeof(seconds), 1, files->realData) == 1;
  }
  // The number counts calls that reached this point, starting from 0 when the files were opened.
  files->step++;
  if (!written) {
    warningStreamPrint(LOG_SOLVER, 0, "Disabled time measurements because the output file could not be generated: %s",
                       strerror(errno));
    // Closing clears the pointers, so all later calls return at the top: one failed write ends the
    // measurements and gives a single warning, while the simulation goes on.
    crv_timing_files_close(files);
  }
  rt_accumulate(CRV_TIMER_OVERHEAD);
}

void crv_clear_model_timers(const MODEL_DATA* modelData) {
  // The same range of timers that crv_timing_files_write reads, one for each function and then one
  // for each profile block.
  const long n = modelData->modelDataXml.nFunctions + modelData->modelDataXml.nProfileBlocks;
  for (long i = 0; i < n; ++i) rt_clear((int)(CRV_TIMER_FIRST_MODEL + i));
}

/*
 * Wraps the run's one DATA and its SOLVER_INFO so that several threads can step the model, copy
 * values in and out by index and go back to an earlier record. initServiceInterfaceData has to
 * store the DATA pointer first, since the accessors dereference it directly.
 * intializeSolverStartData then opens the result output, picks the method and prepares solver and
 * model; performSolverStepFromCV advances the run and deintializeSolverStartData finishes it. The
 * offsets used throughout come from one layout of the real variables: states, then their
 * derivatives, then the algebraics.
 */
#include "interactive/service_interface.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "interactive/control_server.h"
#include "simulation/model_data_helpers.h"
#include "simulation/results/simulation_result.h"
#include "simulation/solver/solver_main.h"
#include "interactive/transfer_client.h"
#include "util/catch_point.h"
#include "util/simulation_mode_handlers.h"
#include "util/thread_data.h"

namespace {

DATA* globalData = nullptr;
SOLVER_INFO solverInfoRecord;
// Null while no run is prepared, otherwise the address of solverInfoRecord; rewind,
// deintializeSolverStartData and the getters test it for that reason.
SOLVER_INFO* solverInfo = nullptr;

/* Holds gdMutex for the whole of one operation. */
class GdLock {
 public:
  GdLock() { gdMutex().Lock(); }
  ~GdLock() { gdMutex().Unlock(); }
  // A copy would unlock the mutex a second time in its destructor.
  GdLock(const GdLock&) = delete;
  GdLock& operator=(const GdLock&) = delete;
};

const MODEL_DATA& md() { return globalData->modelData; }
double* realVars() { return globalData->localData[0]->realVars; }
long nS() { return md().nStates; }

// Carries the arguments of one step through the void pointer that crv_run_protected hands to
// stepBody.
struct StepCall {
  double start, stop, stepSize;
  int result;
};

void stepBody(void* arg) {
  StepCall* call = (StepCall*)arg;
  SIMULATION_INFO* si = &globalData->simulationInfo;
  si->stepSize = call->stepSize;
  si->startTime = call->start;
  si->stopTime = call->stop;
  /* Without samples the next sample time is a mark past the stop time of the
   * set-up; the interactive run goes on past it, so the mark moves along. */
  if (globalData->modelData.nSamples == 0 && si->nextSampleEvent <= call->stop) si->nextSampleEvent = call->stop + 1.0;
  call->result = globalData->callback->performSimulation(globalData, solverInfo);
}

struct PrepareCall {
  int result;
};

// The model is initialised only after the solver data was set up with result 0; otherwise the
// solver's own code is what the caller gets.
void prepareBody(void* arg) {
  PrepareCall* call = (PrepareCall*)arg;
  call->result = initializeSolverData(globalData, solverInfo);
  if (call->result == 0) call->result = initializeModel(globalData, "", "", "", 0.0, 0);
}

void finishBody(void*) { finishSimulation(globalData, solverInfo, NULL); }

// Runs model code, so it is entered through crv_run_protected; the state, parameter and time
// values must already be in place.
void evaluateBody(void*) {
  updateContinuousSystem(globalData);
  overwriteOldSimulationData(globalData);
}

}  // namespace

Mutex& gdMutex() {
  // Constructed on the first call, which C++ makes thread-safe, so its use does not depend on the
  // order in which static objects are built.
  static Mutex m;
  return m;
}

int initServiceInterfaceData(int, char**, DATA* data) {
  globalData = data;
  return 1;
}

DATA* getGlobalData() { return globalData; }

// Leaves gdMutex held on return, to span several calls of this interface. The same thread must
// call allow_work_on_GD once for each call; the accessors used in between lock again, which works
// because the mutex is recursive.
bool denied_work_on_GD() {
  gdMutex().Lock();
  return true;
}

bool allow_work_on_GD() {
  gdMutex().Unlock();
  return true;
}

void bindServiceThread() {
  // The key exists once the runtime has started, hence the order of the two tests.
  if (globalData && crv_runtime_start()) pthread_setspecific(tvc_thread_data_key, globalData->threadData);
}

int performSolverStepFromCV(double start, double stop, double stepSize) {
  GdLock lock;
  // The result stays -1 until performSimulation has returned a value.
  StepCall call = {start, stop, stepSize, -1};
  /* The loop leaves a terminate() of the model set; a new step starts clear. */
  terminationTerminate = 0;
  // A runtime error of the model ends inside crv_run_protected, so this function returns normally
  // and the destructor of lock releases gdMutex.
  if (crv_run_protected(globalData->threadData, CRV_TARGET_ALL, ERROR_STAGE_NONE, stepBody, &call)) return -1;
  return call.result;
}

// The caller supplies a record whose arrays are large enough for the model's counts. The lock
// spans the copying, so time, variables and parameters belong to the same moment.
void fillSimulationStepDataWithValuesFromGlobalData(const char*, ssd* record) {
  GdLock lock;
  const double* v = realVars();
  const long n = nS();
  // Each state has a derivative, so two blocks of n come off the total. With 7 real variables and
  // 2 states there are 3 algebraics, in slots 4 to 6.
  const long nAlg = md().nVariablesReal - 2 * n;
  record->forTimeStep = globalData->localData[0]->timeValue;
  for (long i = 0; i < n; ++i) {
    record->states[i] = v[i];
    record->stateDerivatives[i] = v[n + i];
  }
  for (long i = 0; i < nAlg; ++i) record->algebraics[i] = v[2 * n + i];
  for (long i = 0; i < md().nParametersReal; ++i) record->parameters[i] = globalData->simulationInfo.realParameter[i];
}

// Writes states and parameters but neither time, derivatives nor algebraics. Those still belong to
// the old point until the model is evaluated, as rewindGlobalDataToSimulationStepData does next.
void setGlobalSimulationValuesFromSimulationStepData(const ssd* record) {
  GdLock lock;
  for (long i = 0; i < nS(); ++i) realVars()[i] = record->states[i];
  for (long i = 0; i < md().nParametersReal; ++i) globalData->simulationInfo.realParameter[i] = record->parameters[i];
}

int rewindGlobalDataToSimulationStepData(const ssd* record) {
  GdLock lock;
  // Takes gdMutex again inside this hold. Values and time have to be set before evaluateBody,
  // which computes the rest from them.
  setGlobalSimulationValuesFromSimulationStepData(record);
  globalData->localData[0]->timeValue = record->forTimeStep;
  if (solverInfo) {
    solverInfo->currentTime = record->forTimeStep;
    solverInfo->didEventStep = 1; /* the integrator starts afresh from here */
  }
  // On failure the states, parameters and time already written stay as they are; the -1 tells the
  // caller that the dependent values may not match them.
  if (crv_run_protected(globalData->threadData, CRV_TARGET_ALL, ERROR_STAGE_NONE, evaluateBody, nullptr)) return -1;
  return 0;
}

// Sizes the lists from the model's counts, then fills the names by the same offsets as the record
// arrays, so that index i means the same variable in both.
void fillSimDataNames_AND_SimDataNamesFilter_WithValuesFromGlobalData(SimDataNames* names,
                                                                       SimDataNamesFilter* filter) {
  GdLock lock;
  const long n = nS();
  const long nAlg = md().nVariablesReal - 2 * n;
  const REAL_VAR_DATA* vars = md().realVarsData;
  names->stateNames.assign((size_t)n, "");
  names->stateDerivativeNames.assign((size_t)n, "");
  names->algebraicNames.assign((size_t)(nAlg > 0 ? nAlg : 0), "");
  names->parameterNames.assign((size_t)md().nParametersReal, "");
  for (long i = 0; i < n; ++i) {
    names->stateNames[(size_t)i] = vars[i].info.name ? vars[i].info.name : "";
    names->stateDerivativeNames[(size_t)i] = vars[n + i].info.name ? vars[n + i].info.name : "";
  }
  for (long i = 0; i < nAlg; ++i)
    names->algebraicNames[(size_t)i] = vars[2 * n + i].info.name ? vars[2 * n + i].info.name : "";
  for (long i = 0; i < md().nParametersReal; ++i) {
    const char* name = md().realParameterData[i].info.name;
    names->parameterNames[(size_t)i] = name ? name : "";
  }
  // One slot per state followed by one per algebraic, without derivatives: with 2 states,
  // algebraic 0 has slot 2. formatResultMessage relies on this order.
  filter->variableNames.assign((size_t)(n + (nAlg > 0 ? nAlg : 0)), "");
  filter->parameterNames.assign((size_t)md().nParametersReal, "");
}

// Returns 0 on success, -1 when a runtime error was caught, and otherwise the code of the
// preparation that failed. The result output comes first, so a failure there leaves solverInfo
// untouched.
int intializeSolverStartData(double* stepSize, std::string* method) {
  GdLock lock;
  SIMULATION_INFO* si = &globalData->simulationInfo;
  const std::string prefix = md().modelFilePrefix ? md().modelFilePrefix : "";
  const std::string name = prefix + "_res." + (si->outputFormat ? si->outputFormat : "");
  PrepareCall call = {-1};
  int failed = 0;
  struct ResultCall {
    DATA* data;
    const char* name;
    int result;
  } result = {globalData, name.c_str(), -1};
  // The lambda captures nothing, which lets it convert to the plain function pointer needed here;
  // its data travels through result. The string behind result.name lives until this function
  // returns.
  failed = crv_run_protected(
      globalData->threadData, CRV_TARGET_ALL, ERROR_STAGE_NONE,
      [](void* arg) {
        ResultCall* r = (ResultCall*)arg;
        r->result = initializeResultData(r->data, r->name, 0);
      },
      &result);
  if (failed || result.result != 0) return failed ? -1 : result.result;

  // Clears whatever an earlier run left in the static record before the pointer makes it current.
  memset(&solverInfoRecord, 0, sizeof(solverInfoRecord));
  solverInfo = &solverInfoRecord;
  const char* requested = si->solverMethod ? si->solverMethod : "";
  // The comparison is exact, and a missing or different method name selects Euler.
  if (strcmp(requested, "rungekutta") == 0)
    solverInfo->solverMethod = SOLVER_METHOD_RUNGEKUTTA;
  else if (strcmp(requested, "dassl") == 0)
    solverInfo->solverMethod = SOLVER_METHOD_DASSL;
  else
    solverInfo->solverMethod = SOLVER_METHOD_EULER;
  if (stepSize) *stepSize = si->stepSize;
  if (method) *method = SOLVER_METHOD_NAME[solverInfo->solverMethod];

  terminationTerminate = 0;
  if (crv_run_protected(globalData->threadData, CRV_TARGET_ALL, ERROR_STAGE_NONE, prepareBody, &call)) return -1;
  return call.result;
}

// A second call, or one before a run was prepared, does nothing. The solver data is freed even
// when finishing raised a runtime error, and the pointer is cleared last because both steps use
// it.
void deintializeSolverStartData() {
  GdLock lock;
  if (!solverInfo) return;
  crv_run_protected(globalData->threadData, CRV_TARGET_ALL, ERROR_STAGE_NONE, finishBody, nullptr);
  freeSolverData(globalData, solverInfo);
  solverInfo = nullptr;
}

// Gives 0 when no run is prepared.
int getSolverMethodOfRun() {
  GdLock lock;
  return solverInfo ? solverInfo->solverMethod : 0;
}

double get_timeValue() {
  GdLock lock;
  return globalData->localData[0]->timeValue;
}
void set_timeValue(double time) {
  GdLock lock;
  globalData->localData[0]->timeValue = time;
}
double get_stepSize() {
  GdLock lock;
  return globalData->simulationInfo.stepSize;
}
void set_stepSize(double stepSize) {
  GdLock lock;
  globalData->simulationInfo.stepSize = stepSize;
}
// Derived from the current time, not stored: at time 0.5 with a current step size of 0.1 it gives
// 0.4. Without a prepared run it is the current time.
double get_lastEmittedTime() {
  GdLock lock;
  return globalData->localData[0]->timeValue - (solverInfo ? solverInfo->currentStepSize : 0.0);
}
void set_lastEmittedTime(double) {
  GdLock lock;
  fputs("set_lastEmittedTime not implemented!\n", stdout);
}
int get_forceEmit() { return 0; }
void set_forceEmit(int) {}

double get_StateValue(int i) {
  GdLock lock;
  return realVars()[i];
}
// Changes this one slot; derivatives and algebraics that depend on the state keep their values
// until the model is evaluated again.
void set_StateValue(int i, double value) {
  GdLock lock;
  realVars()[i] = value;
}
// With 2 states, index 1 reads slot 3 of the real variables.
double get_StateDerivativesValue(int i) {
  GdLock lock;
  return realVars()[nS() + i];
}
void set_StateDerivativesValue(int i, double value) {
  GdLock lock;
  realVars()[nS() + i] = value;
}
double get_AlgebraicValue(int i) {
  GdLock lock;
  return realVars()[2 * nS() + i];
}
void set_AlgebraicValue(int i, double value) {
  GdLock lock;
  realVars()[2 * nS() + i] = value;
}
// Parameters have an array of their own, so no offset applies.
double get_ParameterValue(int i) {
  GdLock lock;
  return globalData->simulationInfo.realParameter[i];
}
void set_ParameterValue(int i, double value) {
  GdLock lock;
  globalData->simulationInfo.realParameter[i] = value;
}
double get_InputVarValue(int i) {
  GdLock lock;
  return globalData->simulationInfo.inputVars[i];
}
void set_InputVarValue(int i, double value) {
  GdLock lock;
  globalData->simulationInfo.inputVars[i] = value;
}
double get_OutputVarValue(int i) {
  GdLock lock;
  return globalData->simulationInfo.outputVars[i];
}
void set_OutputVarValue(int i, double value) {
  GdLock lock;
  globalData->simulationInfo.outputVars[i] = value;
}

int get_NStates() {
  GdLock lock;
  return (int)nS();
}
int get_NAlgebraic() {
  GdLock lock;
  return (int)(md().nVariablesReal - 2 * nS());
}
int get_NParameters() {
  GdLock lock;
  return (int)md().nParametersReal;
}
int get_NInputVars() {
  GdLock lock;
  return (int)md().nInputVars;
}
int get_NOutputVars() {
  GdLock lock;
  return (int)md().nOutputVars;
}

namespace {
// The caller holds gdMutex and passes an index into the whole real-variable array, offset
// included.
std::string realName(long i) {
  const char* name = md().realVarsData[i].info.name;
  return name ? name : "";
}
}  // namespace

std::string get_StateName(int i) {
  GdLock lock;
  return realName(i);
}
std::string get_StateDerivativesName(int i) {
  GdLock lock;
  return realName(nS() + i);
}
std::string get_AlgebraicName(int i) {
  GdLock lock;
  return realName(2 * nS() + i);
}
std::string get_ParameterName(int i) {
  GdLock lock;
  const char* name = md().realParameterData[i].info.name;
  return name ? name : "";
}
std::string get_InputVarName(int) { return ""; }
std::string get_OutputVarName(int) { return ""; }

// One hold of gdMutex for the whole printout keeps the values consistent, and makes a step wait
// until it is finished.
void printGlobalData() {
  GdLock lock;
  printf("OutPutGlobalData***********\n");
  printf("lastEmittedTime: %g --------------------\n", globalData->localData[1]->timeValue);
  printf("timeValue: %g --------------------\n", globalData->localData[0]->timeValue);
  printf("---States---\n");
  for (long i = 0; i < nS(); ++i) printf("%ld: %s: %g\n", i, realName(i).c_str(), realVars()[i]);
  printf("---Algebraics---\n");
  // Runs over absolute slots, which realName and realVars need, and subtracts the two leading
  // blocks for the printed index.
  for (long i = 2 * nS(); i < md().nVariablesReal; ++i)
    printf("%ld: %s: %g\n", i - 2 * nS(), realName(i).c_str(), realVars()[i]);
  printf("---Parmeters--- \n");
  for (long i = 0; i < md().nParametersReal; ++i)
    printf("%ld: %s: %g\n", i, md().realParameterData[i].info.name ? md().realParameterData[i].info.name : "",
           globalData->simulationInfo.realParameter[i]);
}

void setPortOfControlServer(int port) { setControlServerPort(port); }
void setIPAndPortOfControlClient(const std::string& ip, int port) { setControlClientIPandPort(ip, port); }
void setIPandPortOfTransferClient(const std::string& ip, int port) { setTransferIPandPort(ip, port); }

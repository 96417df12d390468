/* The FMI 1.0 Model Exchange interface of the model: creation and release of
 * an instance, debug logging, time, states, derivatives, event indicators,
 * nominal values, state value references and the set and get functions. */
#include <limits.h>
#include <pthread.h>
#include <string.h>

#include <new>

#include "fmi1/fmu1_model.h"
#include "simulation/model_data_helpers.h"
#include "simulation/setup_document_reader.h"
#include "simulation/simulation_info_xml.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "simulation/solver/state_selection.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
#include "util/simulation_mode_handlers.h"
#include "util/thread_data.h"

/* ------------------------------------------------------- argument checks */

int invalidState(FMU_INSTANCE* comp, const char* function, int expected) {
  if (!comp) return 1;
  if (comp->state & expected) return 0;
  comp->state = MODEL_STATE_ERROR;
  comp->logger(comp, comp->instanceName, fmiError, "error", "%s: Illegal call sequence. Expected State: %d.",
               function, expected);
  return 1;
}

int invalidNumber(FMU_INSTANCE* comp, const char* function, const char* argument, size_t n, size_t expected) {
  if (n == expected) return 0;
  comp->state = MODEL_STATE_ERROR;
  /* Counts are size_t: compared in full, and printed in full when they do
   * not fit the message's int. */
  if (n <= (size_t)INT_MAX) {
    comp->logger(comp, comp->instanceName, fmiError, "error", "%s: Invalid argument %s = %d. Expected %d.",
                 function, argument, (int)n, (int)expected);
  } else {
    comp->logger(comp, comp->instanceName, fmiError, "error", "%s: Invalid argument %s = %lu. Expected %d.",
                 function, argument, (unsigned long)n, (int)expected);
  }
  return 1;
}

int nullPointer(FMU_INSTANCE* comp, const char* function, const char* argument, const void* pointer) {
  if (pointer) return 0;
  comp->state = MODEL_STATE_ERROR;
  comp->logger(comp, comp->instanceName, fmiError, "error", "%s: Invalid argument %s = NULL.", function, argument);
  return 1;
}

int vrOutOfRange(FMU_INSTANCE* comp, const char* function, fmiValueReference vr, fmiValueReference end) {
  if (vr < end) return 0;
  comp->state = MODEL_STATE_ERROR;
  comp->logger(comp, comp->instanceName, fmiError, "error", "%s: Illegal value reference %u.", function, vr);
  return 1;
}

int invalidArray(FMU_INSTANCE* comp, const char* function, const char* countName, size_t n, size_t expected,
                 const char* arrayName, const void* array, int nullOk) {
  if (invalidNumber(comp, function, countName, n, expected)) return 1;
  if (nullOk && n == 0) return 0;
  return nullPointer(comp, function, arrayName, array);
}

int invalidValueArrays(FMU_INSTANCE* comp, const char* function, const void* vr, size_t nvr, const void* value) {
  if (nvr == 0) return 0;
  return nullPointer(comp, function, "vr[]", vr) || nullPointer(comp, function, "value[]", value);
}

/* ------------------------------------------------------------ catch point */

namespace {

enum { CALL_RETURNED = 0, CALL_THREW = 1, CALL_OUT_OF_MEMORY = 2, CALL_EXCEPTION = 3 };

/* The one report of a failed call to the host; a logger that throws is
 * ignored here, the call fails anyway. */
void reportFailure(FMU_INSTANCE* comp, const char* function, const char* message) {
  if (!comp->logger) return;
  try {
    comp->logger(comp, comp->instanceName, fmiError, "error", "%s: %s", function, message);
  } catch (...) {
  }
}

}  // namespace

int fmu1_call_runtime(FMU_INSTANCE* comp, const char* function, FMU1_RUNTIME_BODY body, void* arg) {
  DATA* data = comp->fmuData;
  THREAD_DATA* threadData = data->threadData;
  /* The binding stays after the call, so that a host calling one instance
   * from one thread binds once; fmiFreeModelInstance undoes it. The key is
   * this library's own and only read inside its calls, each of which binds
   * its record first. */
  if (pthread_getspecific(tvc_thread_data_key) != (void*)threadData)
    pthread_setspecific(tvc_thread_data_key, threadData);
  /* The relations read this instance's hysteresis tolerance. Selected at
   * every call, not only when the binding changes: a freed instance's record
   * may come back at the same address while its data do not. */
  crv_select_zc_tolerance(&data->simulationInfo.tolZC);

  /* Every FMI call that evaluates the model passes here, so the catch point
   * is set in this frame (inline bookkeeping, no further call) instead of
   * through crv_run_protected. A C++ exception must not unwind past it (that
   * would skip the restore of the targets): it ends inside. */
  volatile int failure = CALL_RETURNED;
  CRV_CATCH_POINT cp;
  CRV_TRY(&cp, threadData, CRV_TARGET_ALL, ERROR_STAGE_SIMULATION) {
    try {
      body(data, arg);
    } catch (const std::bad_alloc&) {
      failure = CALL_OUT_OF_MEMORY;
    } catch (...) {
      failure = CALL_EXCEPTION;
    }
    crv_catch_end(&cp);
  } else {
    crv_catch_end(&cp);
    failure = CALL_THREW;
  }
  const int outcome = failure;
  /* A terminate in the model returns to it and leaves a request behind: the
   * call ends as a failure with the request's message, never as a success. */
  const int terminated = terminationTerminate;
  if (terminated) terminationTerminate = 0;
  if (outcome == CALL_RETURNED && !terminated) return 0;

  comp->state = MODEL_STATE_ERROR;
  if (outcome == CALL_RETURNED) {
    reportFailure(comp, function, TermMsg && TermMsg[0] ? TermMsg : "Runtime error.");
    return 1;
  }
  switch (outcome) {
    case CALL_THREW: {
      const char* message = crv_last_thrown_message();
      reportFailure(comp, function, message && message[0] ? message : "Runtime error.");
      break;
    }
    case CALL_OUT_OF_MEMORY:
      reportFailure(comp, function, "Out of memory.");
      break;
    default:
      reportFailure(comp, function, "Unexpected internal error.");
      break;
  }
  return 1;
}

void fmu1_destroy_external_objects(DATA* data, void* arg) {
  FMU_INSTANCE* comp = (FMU_INSTANCE*)arg;
  comp->externalObjectsConstructed = 0;
  data->callback->callExternalObjectDestructors(data);
}

fmiStatus fmu1_exception_caught(FMU_INSTANCE* comp, const char* function) {
  if (comp) {
    comp->state = MODEL_STATE_ERROR;
    reportFailure(comp, function, "Unexpected internal error.");
  }
  return fmiError;
}

/* ------------------------------------------------ the model's value table */

void setDefaultStartValues(DATA* data) {
  MODEL_DATA* md = &data->modelData;
#define SET_VARIABLE_START(i, value) md->realVarsData[i].attribute.start = value;
  CRV_MODEL_REAL_VARIABLE_STARTS(SET_VARIABLE_START)
#undef SET_VARIABLE_START
#define SET_PARAMETER_START(i, value) md->realParameterData[i].attribute.start = value;
  CRV_MODEL_REAL_PARAMETER_STARTS(SET_PARAMETER_START)
#undef SET_PARAMETER_START
}

void setStartValues(DATA* data) {
  MODEL_DATA* md = &data->modelData;
  for (long i = 0; i < md->nVariablesReal; ++i) md->realVarsData[i].attribute.start = data->localData[0]->realVars[i];
  for (long i = 0; i < md->nParametersReal; ++i)
    md->realParameterData[i].attribute.start = data->simulationInfo.realParameter[i];
}

namespace {

/* The generator writes real variables only: every integer, boolean, string
 * and external-function reference is refused by its range check. */
fmiInteger getInteger(const FMU_INSTANCE*, fmiValueReference) { return 0; }
fmiBoolean getBoolean(const FMU_INSTANCE*, fmiValueReference) { return fmiFalse; }
fmiString getString(const FMU_INSTANCE*, fmiValueReference) { return NULL; }
fmiStatus setInteger(FMU_INSTANCE*, fmiValueReference, fmiInteger) { return fmiError; }
fmiStatus setBoolean(FMU_INSTANCE*, fmiValueReference, fmiBoolean) { return fmiError; }
fmiStatus setExternalFunction(FMU_INSTANCE*, fmiValueReference, const void*) { return fmiError; }

/* Host memory, zero-filled even when the host's allocator does not. */
void* hostAllocate(fmiCallbackAllocateMemory allocateMemory, size_t size) {
  void* p = allocateMemory(1, size);
  if (p) memset(p, 0, size);
  return p;
}

/* Keeps a text of our own for string reference vr: overwritten in place when
 * it is long enough, else replaced. Only copies made here are freed. */
fmiStatus storeString(FMU_INSTANCE* comp, fmiValueReference vr, fmiString text) {
  DATA* data = comp->fmuData;
  const size_t length = strlen(text);
  if (!comp->stringCopies) {
    comp->stringCopies =
        (char**)hostAllocate(comp->allocateMemory, (size_t)data->modelData.nVariablesString * sizeof(char*));
  }
  char* copy = comp->stringCopies ? comp->stringCopies[vr] : NULL;
  if (!copy || strlen(copy) < length) {
    if (copy) comp->freeMemory(copy);
    if (comp->stringCopies) comp->stringCopies[vr] = NULL;
    copy = comp->stringCopies ? (char*)hostAllocate(comp->allocateMemory, length + 1) : NULL;
    if (!copy) {
      comp->state = MODEL_STATE_ERROR;
      comp->logger(NULL, comp->instanceName, fmiError, "error", "fmiSetString: Out of memory.");
      return fmiError;
    }
    comp->stringCopies[vr] = copy;
  }
  memcpy(copy, text, length + 1);
  data->localData[0]->stringVars[vr] = copy;
  return fmiOK;
}

/* ----------------------------------------------- creation and release */

/* What fmiInstantiateModel has obtained so far; all plain pointers, so that
 * a failure at any point can give every block back. */
struct InstantiateBlocks {
  fmiCallbackFreeMemory freeMemory;
  FMU_INSTANCE* comp;
  char* name;
  char* guid;
  DATA* data;
  THREAD_DATA* threadData;
  int dataBuilt; /* the runtime started filling data */
};

/* A record about to be freed is bound to this thread no longer. */
void unbindThreadData(THREAD_DATA* threadData) {
  /* Also called when instantiation failed for want of the key itself. */
  if (crv_bound_thread_data() == threadData) pthread_setspecific(tvc_thread_data_key, NULL);
}

void releaseModelData(DATA* data, void*) {
  crv_free_input_xml_texts(&data->modelData, &data->simulationInfo);
  deInitializeDataStruc(data);
}

void releaseBlocks(InstantiateBlocks* b) {
  if (b->dataBuilt && b->comp && b->data) {
    /* The record is only half built; the catch point keeps a throw in its
     * release from reaching the host. */
    b->comp->fmuData = b->data;
    fmu1_call_runtime(b->comp, "fmiInstantiateModel", releaseModelData, NULL);
  }
  if (b->threadData) {
    unbindThreadData(b->threadData);
    b->freeMemory(b->threadData);
  }
  if (b->data) b->freeMemory(b->data);
  if (b->name) b->freeMemory(b->name);
  if (b->guid) b->freeMemory(b->guid);
  if (b->comp) b->freeMemory(b->comp);
  memset(b, 0, sizeof(*b));
}

void buildModelData(DATA* data, void*) {
  CRV_MODEL_SETUP_DATA_STRUC(data);
  initializeDataStruc(data);
  setDefaultStartValues(data);
  setAllVarsToStart(data);
  setAllParamsToStart(data);
  read_input_xml(&data->modelData, &data->simulationInfo);
  modelInfoXmlInit(&data->modelData.modelDataXml);
}

fmiComponent instantiate(fmiString instanceName, fmiString GUID, const fmiCallbackFunctions* functions,
                         fmiBoolean loggingOn, InstantiateBlocks* b) {
  if (!functions->logger) return NULL;
  /* A missing name is kept as "", so that every later message has a text. */
  const char* name = instanceName ? instanceName : "";
  if (!functions->allocateMemory || !functions->freeMemory) {
    functions->logger(NULL, name, fmiError, "error", "fmiInstantiateModel: Missing callback function.");
    return NULL;
  }
  if (!name[0]) {
    functions->logger(NULL, name, fmiWarning, "Warning", "fmiInstantiateModel: Missing instance name.");
  }
  if (!GUID || strcmp(GUID, CRV_MODEL_GUID) != 0) {
    functions->logger(NULL, name, fmiError, "error", "fmiInstantiateModel: Wrong GUID %s. Expected %s.",
                      GUID ? GUID : "(null)", CRV_MODEL_GUID);
    return NULL;
  }

  /* Every call binds the instance's record under the runtime's key: without
   * the key there can be no instance. */
  if (!crv_runtime_start()) {
    functions->logger(NULL, name, fmiError, "error",
                      "fmiInstantiateModel: Could not create the thread-specific key of the runtime.");
    return NULL;
  }

  b->freeMemory = functions->freeMemory;
  const size_t nameSize = strlen(name) + 1;
  const size_t guidSize = strlen(GUID) + 1;
  b->comp = (FMU_INSTANCE*)hostAllocate(functions->allocateMemory, sizeof(FMU_INSTANCE));
  if (b->comp) b->name = (char*)hostAllocate(functions->allocateMemory, nameSize);
  if (b->name) b->guid = (char*)hostAllocate(functions->allocateMemory, guidSize);
  if (!b->comp || !b->name || !b->guid) {
    functions->logger(NULL, name, fmiError, "error", "fmiInstantiateModel: Out of memory.");
    releaseBlocks(b);
    return NULL;
  }
  b->data = (DATA*)hostAllocate(functions->allocateMemory, sizeof(DATA));
  if (!b->data) {
    functions->logger(NULL, name, fmiError, "error",
                      "fmiInstantiateModel: Error: Could not initialize the global data structure file.");
    releaseBlocks(b);
    return NULL;
  }
  b->threadData = (THREAD_DATA*)hostAllocate(functions->allocateMemory, sizeof(THREAD_DATA));
  if (!b->threadData) {
    functions->logger(NULL, name, fmiError, "error", "fmiInstantiateModel: Out of memory.");
    releaseBlocks(b);
    return NULL;
  }
  b->data->threadData = b->threadData;

  if (loggingOn) functions->logger(NULL, name, fmiOK, "log", "fmiInstantiateModel: GUID=%s", GUID);

  FMU_INSTANCE* comp = b->comp;
  comp->fmuData = b->data;
  b->dataBuilt = 1;
  if (fmu1_call_runtime(comp, "fmiInstantiateModel", buildModelData, NULL)) {
    functions->logger(NULL, name, fmiError, "error",
                      "fmiInstantiateModel: Error: Could not initialize the global data structure file.");
    releaseBlocks(b);
    return NULL;
  }

  memcpy(b->name, name, nameSize);
  memcpy(b->guid, GUID, guidSize);
  comp->instanceName = b->name;
  comp->GUID = b->guid;
  comp->logger = functions->logger;
  comp->allocateMemory = functions->allocateMemory;
  comp->freeMemory = functions->freeMemory;
  comp->loggingOn = loggingOn;
  comp->state = MODEL_STATE_INSTANTIATED;
  comp->valuesStale = 1; /* nothing is evaluated yet */
  memset(b, 0, sizeof(*b)); /* the instance owns the blocks now */
  return comp;
}

void releaseNonlinearSystems(DATA* data, void*) { freeNonlinearSystem(data); }
void releaseMixedSystems(DATA* data, void*) { freemixedSystem(data); }
void releaseLinearSystems(DATA* data, void*) { freelinearSystem(data); }
void releaseStateSets(DATA* data, void*) { freeStateSetData(data); }

void releaseInstance(FMU_INSTANCE* comp) {
  /* Each step under its own catch point, so that a failing one does not keep
   * the later ones from giving their memory back. */
  if (comp->externalObjectsConstructed) {
    fmu1_call_runtime(comp, "fmiFreeModelInstance", fmu1_destroy_external_objects, comp);
  }
  if (comp->systemsAllocated) {
    comp->systemsAllocated = 0;
    static const FMU1_RUNTIME_BODY releases[4] = {releaseNonlinearSystems, releaseMixedSystems,
                                                  releaseLinearSystems, releaseStateSets};
    for (FMU1_RUNTIME_BODY release : releases) fmu1_call_runtime(comp, "fmiFreeModelInstance", release, NULL);
  }
  fmu1_call_runtime(comp, "fmiFreeModelInstance", releaseModelData, NULL);
  fmiCallbackFreeMemory freeMemory = comp->freeMemory;
  if (comp->stringCopies) {
    for (long i = 0; i < comp->fmuData->modelData.nVariablesString; ++i) {
      if (comp->stringCopies[i]) freeMemory(comp->stringCopies[i]);
    }
    freeMemory(comp->stringCopies);
  }
  unbindThreadData(comp->fmuData->threadData);
  freeMemory(comp->fmuData->threadData);
  freeMemory(comp->fmuData);
  if (comp->instanceName) freeMemory((void*)comp->instanceName);
  if (comp->GUID) freeMemory((void*)comp->GUID);
  freeMemory(comp);
}

void evaluateODE(DATA* data, void*) { data->callback->functionODE(data); }

struct EventIndicatorCall {
  fmiReal* indicators;
  int stale;
};

/* The zero-crossing functions of the current time and states. */
void evaluateEventIndicators(DATA* data, void* arg) {
  EventIndicatorCall* call = (EventIndicatorCall*)arg;
  if (call->stale) data->callback->functionODE(data);
  data->callback->function_ZeroCrossingsEquations(data);
  data->callback->function_ZeroCrossings(data, call->indicators);
}

void evaluateOutputs(DATA* data, void*) {
  data->callback->functionODE(data);
  data->callback->functionAlgebraics(data);
}

}  // namespace

/* ------------------------------------------------------ exported functions */

const char* fmiGetModelTypesPlatform(void) { return fmiModelTypesPlatform; }

const char* fmiGetVersion(void) { return fmiVersion; }

fmiComponent fmiInstantiateModel(fmiString instanceName, fmiString GUID, fmiCallbackFunctions functions,
                                 fmiBoolean loggingOn) {
  InstantiateBlocks blocks;
  memset(&blocks, 0, sizeof(blocks));
  try {
    return instantiate(instanceName, GUID, &functions, loggingOn, &blocks);
  } catch (...) {
    try {
      releaseBlocks(&blocks);
    } catch (...) {
    }
    return NULL;
  }
}

void fmiFreeModelInstance(fmiComponent c) {
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (!comp) return;
  try {
    FMU1_TRACE(comp, "fmiFreeModelInstance");
  } catch (...) {
  }
  try {
    releaseInstance(comp);
  } catch (...) {
  }
}

fmiStatus fmiSetDebugLogging(fmiComponent c, fmiBoolean loggingOn) {
  FMU1_BEGIN(c, fmiSetDebugLogging)
  comp->loggingOn = loggingOn;
  FMU1_TRACE(comp, "fmiSetDebugLogging: loggingOn=%d", (int)loggingOn);
  return fmiOK;
  FMU1_END
}

fmiStatus fmiSetTime(fmiComponent c, fmiReal time) {
  FMU1_BEGIN(c, fmiSetTime)
  FMU1_TRACE(comp, "fmiSetTime: time=%.16g", time);
  comp->fmuData->localData[0]->timeValue = time;
  comp->valuesStale = 1;
  return fmiOK;
  FMU1_END
}

fmiStatus fmiSetContinuousStates(fmiComponent c, const fmiReal x[], size_t nx) {
  FMU1_BEGIN(c, fmiSetContinuousStates)
  if (refusedArray(comp, fmu1Function, "nx", nx, NUMBER_OF_STATES, "x[]", x, 0)) return fmiError;
  if (comp->loggingOn) {
    for (size_t i = 0; i < nx; ++i) FMU1_TRACE(comp, "fmiSetContinuousStates: #r%d#=%.16g", (int)vrStates[i], x[i]);
  }
  /* The states lead the real variables (checked when this is compiled). */
  memcpy(comp->fmuData->localData[0]->realVars, x, NUMBER_OF_STATES * sizeof(double));
  comp->valuesStale = 1;
  return fmiOK;
  FMU1_END
}

fmiStatus fmiGetContinuousStates(fmiComponent c, fmiReal states[], size_t nx) {
  FMU1_BEGIN(c, fmiGetContinuousStates)
  if (invalidArray(comp, fmu1Function, "nx", nx, NUMBER_OF_STATES, "states[]", states, 0)) return fmiError;
  for (size_t i = 0; i < nx; ++i) {
    states[i] = fmu1GetReal(comp->fmuData, vrStates[i]);
    FMU1_TRACE(comp, "fmiGetContinuousStates: #r%u# = %.16g", vrStates[i], states[i]);
  }
  return fmiOK;
  FMU1_END
}

fmiStatus fmiGetDerivatives(fmiComponent c, fmiReal derivatives[], size_t nx) {
  FMU1_BEGIN(c, fmiGetDerivatives)
  if (refusedArray(comp, fmu1Function, "nx", nx, NUMBER_OF_STATES, "derivatives[]", derivatives, 0))
    return fmiError;
  /* Nothing the equations read has changed since they last ran: their
   * results stand. */
  if (comp->valuesStale) {
    if (fmu1_call_runtime(comp, fmu1Function, evaluateODE, NULL)) return fmiError;
    comp->valuesStale = 0;
  }
  /* The derivatives follow the states (checked when this is compiled). */
  memcpy(derivatives, comp->fmuData->localData[0]->realVars + NUMBER_OF_STATES, NUMBER_OF_STATES * sizeof(double));
  if (comp->loggingOn) {
    for (size_t i = 0; i < nx; ++i)
      FMU1_TRACE(comp, "fmiGetDerivatives: #r%d# = %.16g", (int)vrStatesDerivatives[i], derivatives[i]);
  }
  return fmiOK;
  FMU1_END
}

fmiStatus fmiGetEventIndicators(fmiComponent c, fmiReal eventIndicators[], size_t ni) {
  FMU1_BEGIN(c, fmiGetEventIndicators)
  if (invalidArray(comp, fmu1Function, "ni", ni, NUMBER_OF_EVENT_INDICATORS, "eventIndicators[]", eventIndicators,
                   1))
    return fmiError;
  if (ni > 0) {
    EventIndicatorCall call = {eventIndicators, comp->valuesStale};
    if (fmu1_call_runtime(comp, fmu1Function, evaluateEventIndicators, &call)) return fmiError;
    comp->valuesStale = 0;
  }
  return fmiOK;
  FMU1_END
}

fmiStatus fmiGetNominalContinuousStates(fmiComponent c, fmiReal x_nominal[], size_t nx) {
  FMU1_BEGIN(c, fmiGetNominalContinuousStates)
  if (invalidArray(comp, fmu1Function, "nx", nx, NUMBER_OF_STATES, "x_nominal[]", x_nominal, 0)) return fmiError;
  FMU1_TRACE(comp, "fmiGetNominalContinuousStates: x_nominal[0..%d] = 1.0", (int)nx - 1);
  for (size_t i = 0; i < nx; ++i) x_nominal[i] = 1.0;
  return fmiOK;
  FMU1_END
}

fmiStatus fmiGetStateValueReferences(fmiComponent c, fmiValueReference vrx[], size_t nx) {
  FMU1_BEGIN(c, fmiGetStateValueReferences)
  if (invalidArray(comp, fmu1Function, "nx", nx, NUMBER_OF_STATES, "vrx[]", vrx, 0)) return fmiError;
  for (size_t i = 0; i < nx; ++i) {
    vrx[i] = vrStates[i];
    FMU1_TRACE(comp, "fmiGetStateValueReferences: vrx[%d] = %d", (int)i, (int)vrx[i]);
  }
  return fmiOK;
  FMU1_END
}

/* ----------------------------------------------------------------- setters */

fmiStatus fmiSetReal(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiReal value[]) {
  FMU1_BEGIN(c, fmiSetReal)
  if (invalidValueArrays(comp, fmu1Function, vr, nvr, value)) return fmiError;
  FMU1_TRACE(comp, "fmiSetReal: nvr = %d", (int)nvr);
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, fmu1Function, vr[i], NUMBER_OF_REALS)) return fmiError;
    FMU1_TRACE(comp, "fmiSetReal: #r%d# = %.16g", (int)vr[i], value[i]);
    if (fmu1SetReal(comp->fmuData, vr[i], value[i])) comp->valuesStale = 1;
  }
  return fmiOK;
  FMU1_END
}

fmiStatus fmiSetInteger(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiInteger value[]) {
  FMU1_BEGIN(c, fmiSetInteger)
  if (invalidValueArrays(comp, fmu1Function, vr, nvr, value)) return fmiError;
  FMU1_TRACE(comp, "fmiSetInteger: nvr = %d", (int)nvr);
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, fmu1Function, vr[i], NUMBER_OF_INTEGERS)) return fmiError;
    FMU1_TRACE(comp, "fmiSetInteger: #i%d# = %d", (int)vr[i], value[i]);
    if (setInteger(comp, vr[i], value[i]) != fmiOK) return fmiError;
  }
  return fmiOK;
  FMU1_END
}

fmiStatus fmiSetBoolean(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiBoolean value[]) {
  FMU1_BEGIN(c, fmiSetBoolean)
  if (invalidValueArrays(comp, fmu1Function, vr, nvr, value)) return fmiError;
  FMU1_TRACE(comp, "fmiSetBoolean: nvr = %d", (int)nvr);
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, fmu1Function, vr[i], NUMBER_OF_BOOLEANS)) return fmiError;
    FMU1_TRACE(comp, "fmiSetBoolean: #b%d# = %s", (int)vr[i], value[i] ? "true" : "false");
    if (setBoolean(comp, vr[i], value[i]) != fmiOK) return fmiError;
  }
  return fmiOK;
  FMU1_END
}

fmiStatus fmiSetString(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiString value[]) {
  FMU1_BEGIN(c, fmiSetString)
  if (invalidValueArrays(comp, fmu1Function, vr, nvr, value)) return fmiError;
  FMU1_TRACE(comp, "fmiSetString: nvr = %d", (int)nvr);
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, fmu1Function, vr[i], NUMBER_OF_STRINGS)) return fmiError;
    /* Checked before the trace: a null text must not reach the formatter. */
    if (nullPointer(comp, fmu1Function, "value[i]", value[i])) return fmiError;
    FMU1_TRACE(comp, "fmiSetString: #s%d# = '%s'", (int)vr[i], value[i]);
    if (storeString(comp, vr[i], value[i]) != fmiOK) return fmiError;
  }
  return fmiOK;
  FMU1_END
}

fmiStatus fmiSetExternalFunction(fmiComponent c, const fmiValueReference vr[], size_t nvr, const void* value[]) {
  FMU1_BEGIN(c, fmiSetExternalFunction)
  if (invalidValueArrays(comp, fmu1Function, vr, nvr, value)) return fmiError;
  FMU1_TRACE(comp, "fmiSetExternalFunction");
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, fmu1Function, vr[i], NUMBER_OF_EXTERNALFUNCTIONS)) return fmiError;
    if (setExternalFunction(comp, vr[i], value[i]) != fmiOK) return fmiError;
  }
  return fmiOK;
  FMU1_END
}

/* ----------------------------------------------------------------- getters */

fmiStatus fmiGetReal(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiReal value[]) {
  FMU1_BEGIN(c, fmiGetReal)
  if (invalidValueArrays(comp, fmu1Function, vr, nvr, value)) return fmiError;
  /* Every reference is checked before anything is evaluated. */
  int computedAsked = 0;
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, fmu1Function, vr[i], NUMBER_OF_REALS)) return fmiError;
    computedAsked |= fmu1IsComputed(vr[i]);
  }
  /* Computed values must match the time, states and parameters set last,
   * also for a host that reads them without asking for the derivatives. */
  if (computedAsked && comp->valuesStale &&
      (comp->state & (MODEL_STATE_INITIALIZED | MODEL_STATE_TERMINATED))) {
    if (fmu1_call_runtime(comp, fmu1Function, evaluateOutputs, NULL)) return fmiError;
    comp->valuesStale = 0;
  }
  for (size_t i = 0; i < nvr; ++i) {
    value[i] = fmu1GetReal(comp->fmuData, vr[i]);
    FMU1_TRACE(comp, "fmiGetReal: #r%u# = %.16g", vr[i], value[i]);
  }
  return fmiOK;
  FMU1_END
}

/* The generator writes no integer, boolean or string variables, so every
 * value reference is refused, as the setters do, instead of leaving the
 * host's array unwritten behind fmiOK. */
fmiStatus fmiGetInteger(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiInteger value[]) {
  FMU1_BEGIN(c, fmiGetInteger)
  if (invalidValueArrays(comp, fmu1Function, vr, nvr, value)) return fmiError;
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, fmu1Function, vr[i], NUMBER_OF_INTEGERS)) return fmiError;
    value[i] = getInteger(comp, vr[i]);
  }
  return fmiOK;
  FMU1_END
}

fmiStatus fmiGetBoolean(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiBoolean value[]) {
  FMU1_BEGIN(c, fmiGetBoolean)
  if (invalidValueArrays(comp, fmu1Function, vr, nvr, value)) return fmiError;
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, fmu1Function, vr[i], NUMBER_OF_BOOLEANS)) return fmiError;
    value[i] = getBoolean(comp, vr[i]);
  }
  return fmiOK;
  FMU1_END
}

fmiStatus fmiGetString(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiString value[]) {
  FMU1_BEGIN(c, fmiGetString)
  if (invalidValueArrays(comp, fmu1Function, vr, nvr, value)) return fmiError;
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, fmu1Function, vr[i], NUMBER_OF_STRINGS)) return fmiError;
    value[i] = getString(comp, vr[i]);
  }
  return fmiOK;
  FMU1_END
}

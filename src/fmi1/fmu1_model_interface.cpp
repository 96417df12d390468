/* The FMI 1.0 Model Exchange interface of the model: creation and release of
 * an instance, debug logging, time, states, derivatives, event indicators,
 * nominal values, state value references and the set and get functions. */
#include <limits.h>
#include <pthread.h>
#include <string.h>

#include <new>

#include "Pomvik2_PomvikFlat_documents.h"
#include "Pomvik2_PomvikFlat_model.h"
#include "fmi1/fmu1_instance.h"
#include "simulation/model_data_helpers.h"
#include "simulation/setup_document_reader.h"
#include "simulation/simulation_info_xml.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "simulation/solver/state_selection.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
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

/* ------------------------------------------------------------ catch point */

int fmu1_call_runtime(FMU_INSTANCE* comp, const char* function, FMU1_RUNTIME_BODY body, void* arg) {
  DATA* data = comp->fmuData;
  THREAD_DATA* threadData = data->threadData;
  /* A nested call (an FMI function that calls another) finds its record
   * bound already and leaves the binding alone. */
  void* previous = pthread_getspecific(tvc_thread_data_key);
  const int rebind = previous != (void*)threadData;
  if (rebind) pthread_setspecific(tvc_thread_data_key, threadData);

  volatile int failure = 0; /* 1 runtime error, 2 out of memory, 3 other exception */
  CRV_CATCH_POINT cp;
  CRV_TRY(&cp, threadData, CRV_TARGET_BOTH, ERROR_STAGE_SIMULATION) {
    try {
      body(data, arg);
    } catch (const std::bad_alloc&) {
      failure = 2;
    } catch (...) {
      failure = 3;
    }
    crv_catch_end(&cp);
  } else {
    crv_catch_end(&cp);
    failure = 1;
  }
  if (rebind) pthread_setspecific(tvc_thread_data_key, previous);

  if (!failure) return 0;
  comp->state = MODEL_STATE_ERROR;
  if (failure > 1 && comp->logger) {
    try {
      comp->logger(comp, comp->instanceName, fmiError, "error", "%s: %s", function,
                   failure == 2 ? "Out of memory." : "Unexpected internal error.");
    } catch (...) {
    }
  }
  return 1;
}

fmiStatus fmu1_exception_caught(fmiComponent c, const char* function) {
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (comp) {
    comp->state = MODEL_STATE_ERROR;
    try {
      comp->logger(comp, comp->instanceName, fmiError, "error", "%s: Unexpected internal error.", function);
    } catch (...) {
    }
  }
  return fmiError;
}

/* ------------------------------------------------ the model's value table */

void setDefaultStartValues(DATA* data) {
  static const double realStart[7] = {200.0, 50.0, 0.0, 0.0, 0.0, 0.0, 0.0}; /* V1 V2 der(V1) der(V2) p1 p2 q1 */
  static const double parameterStart[3] = {0.5, 1.0, 1.0};                    /* E1 E2 R */
  for (int i = 0; i < 7; ++i) data->modelData.realVarsData[i].attribute.start = realStart[i];
  for (int i = 0; i < 3; ++i) data->modelData.realParameterData[i].attribute.start = parameterStart[i];
}

void setStartValues(DATA* data) {
  for (int i = 0; i < 7; ++i) data->modelData.realVarsData[i].attribute.start = data->localData[0]->realVars[i];
  for (int i = 0; i < 3; ++i)
    data->modelData.realParameterData[i].attribute.start = data->simulationInfo.realParameter[i];
}

namespace {

/* 0 to 6: realVars 0 to 6 (V1, V2, der(V1), der(V2), p1, p2, q1); 7 to 9:
 * realParameter 0 to 2 (E1, E2, R); 10: q2 = -q1. */
fmiStatus getReal(const FMU_INSTANCE* comp, fmiValueReference vr, fmiReal* value) {
  const DATA* data = comp->fmuData;
  if (vr <= 6) {
    *value = data->localData[0]->realVars[vr];
  } else if (vr <= 9) {
    *value = data->simulationInfo.realParameter[vr - 7];
  } else if (vr == 10) {
    *value = -data->localData[0]->realVars[6];
  } else {
    return fmiError;
  }
  return fmiOK;
}

fmiStatus setReal(FMU_INSTANCE* comp, fmiValueReference vr, fmiReal value) {
  DATA* data = comp->fmuData;
  if (vr <= 6) {
    data->localData[0]->realVars[vr] = value;
  } else if (vr <= 9) {
    data->simulationInfo.realParameter[vr - 7] = value;
  } else if (vr == 10) {
    data->localData[0]->realVars[6] = -value;
  } else {
    return fmiError;
  }
  comp->valuesStale = 1;
  return fmiOK;
}

/* Value references whose values the equations compute. */
int isComputed(fmiValueReference vr) { return (vr >= 2 && vr <= 6) || vr == 10; }

/* The model has no integer, boolean or string variables. */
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
  if (b->threadData) b->freeMemory(b->threadData);
  if (b->data) b->freeMemory(b->data);
  if (b->name) b->freeMemory(b->name);
  if (b->guid) b->freeMemory(b->guid);
  if (b->comp) b->freeMemory(b->comp);
  memset(b, 0, sizeof(*b));
}

void buildModelData(DATA* data, void*) {
  Pomvik2_PomvikFlat_setupDataStruc(data);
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
  if (!GUID || strcmp(GUID, Pomvik2_PomvikFlat_GUID) != 0) {
    functions->logger(NULL, name, fmiError, "error", "fmiInstantiateModel: Wrong GUID %s. Expected %s.",
                      GUID ? GUID : "(null)", Pomvik2_PomvikFlat_GUID);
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
  crv_runtime_start();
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
  memset(b, 0, sizeof(*b)); /* the instance owns the blocks now */
  return comp;
}

void destroyExternalObjects(DATA* data, void*) { data->callback->callExternalObjectDestructors(data); }

void releaseNonlinearSystems(DATA* data, void*) { freeNonlinearSystem(data); }
void releaseMixedSystems(DATA* data, void*) { freemixedSystem(data); }
void releaseLinearSystems(DATA* data, void*) { freelinearSystem(data); }
void releaseStateSets(DATA* data, void*) { freeStateSetData(data); }

void releaseInstance(FMU_INSTANCE* comp) {
  /* Each step under its own catch point, so that a failing one does not keep
   * the later ones from giving their memory back. */
  if (comp->externalObjectsConstructed) {
    comp->externalObjectsConstructed = 0;
    fmu1_call_runtime(comp, "fmiFreeModelInstance", destroyExternalObjects, NULL);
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
  freeMemory(comp->fmuData->threadData);
  freeMemory(comp->fmuData);
  if (comp->instanceName) freeMemory((void*)comp->instanceName);
  if (comp->GUID) freeMemory((void*)comp->GUID);
  freeMemory(comp);
}

void evaluateODE(DATA* data, void*) { data->callback->functionODE(data); }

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
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiSetDebugLogging", MASK_fmiSetDebugLogging)) return fmiError;
  comp->loggingOn = loggingOn;
  FMU1_TRACE(comp, "fmiSetDebugLogging: loggingOn=%d", (int)loggingOn);
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiSetDebugLogging")
}

fmiStatus fmiSetTime(fmiComponent c, fmiReal time) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiSetTime", MASK_fmiSetTime)) return fmiError;
  FMU1_TRACE(comp, "fmiSetTime: time=%.16g", time);
  comp->fmuData->localData[0]->timeValue = time;
  comp->valuesStale = 1;
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiSetTime")
}

fmiStatus fmiSetContinuousStates(fmiComponent c, const fmiReal x[], size_t nx) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiSetContinuousStates", MASK_fmiSetContinuousStates)) return fmiError;
  if (invalidNumber(comp, "fmiSetContinuousStates", "nx", nx, NUMBER_OF_STATES)) return fmiError;
  if (nullPointer(comp, "fmiSetContinuousStates", "x[]", x)) return fmiError;
  for (size_t i = 0; i < nx; ++i) {
    FMU1_TRACE(comp, "fmiSetContinuousStates: #r%d#=%.16g", (int)vrStates[i], x[i]);
    setReal(comp, vrStates[i], x[i]);
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiSetContinuousStates")
}

fmiStatus fmiGetContinuousStates(fmiComponent c, fmiReal states[], size_t nx) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiGetContinuousStates", MASK_fmiGetContinuousStates)) return fmiError;
  if (invalidNumber(comp, "fmiGetContinuousStates", "nx", nx, NUMBER_OF_STATES)) return fmiError;
  if (nullPointer(comp, "fmiGetContinuousStates", "states[]", states)) return fmiError;
  for (size_t i = 0; i < nx; ++i) {
    getReal(comp, vrStates[i], &states[i]);
    FMU1_TRACE(comp, "fmiGetContinuousStates: #r%u# = %.16g", vrStates[i], states[i]);
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiGetContinuousStates")
}

fmiStatus fmiGetDerivatives(fmiComponent c, fmiReal derivatives[], size_t nx) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiGetDerivatives", MASK_fmiGetDerivatives)) return fmiError;
  if (invalidNumber(comp, "fmiGetDerivatives", "nx", nx, NUMBER_OF_STATES)) return fmiError;
  if (nullPointer(comp, "fmiGetDerivatives", "derivatives[]", derivatives)) return fmiError;
  if (fmu1_call_runtime(comp, "fmiGetDerivatives", evaluateODE, NULL)) return fmiError;
  comp->valuesStale = 0;
  for (size_t i = 0; i < nx; ++i) {
    getReal(comp, vrStatesDerivatives[i], &derivatives[i]);
    FMU1_TRACE(comp, "fmiGetDerivatives: #r%d# = %.16g", (int)vrStatesDerivatives[i], derivatives[i]);
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiGetDerivatives")
}

fmiStatus fmiGetEventIndicators(fmiComponent c, fmiReal eventIndicators[], size_t ni) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiGetEventIndicators", MASK_fmiGetEventIndicators)) return fmiError;
  if (invalidNumber(comp, "fmiGetEventIndicators", "ni", ni, NUMBER_OF_EVENT_INDICATORS)) return fmiError;
  /* No zero crossings: nothing to compute. */
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiGetEventIndicators")
}

fmiStatus fmiGetNominalContinuousStates(fmiComponent c, fmiReal x_nominal[], size_t nx) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiGetNominalContinuousStates", MASK_fmiGetNominalContinuousStates)) return fmiError;
  if (invalidNumber(comp, "fmiGetNominalContinuousStates", "nx", nx, NUMBER_OF_STATES)) return fmiError;
  if (nullPointer(comp, "fmiGetNominalContinuousStates", "x_nominal[]", x_nominal)) return fmiError;
  FMU1_TRACE(comp, "fmiGetNominalContinuousStates: x_nominal[0..%d] = 1.0", (int)nx - 1);
  for (size_t i = 0; i < nx; ++i) x_nominal[i] = 1.0;
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiGetNominalContinuousStates")
}

fmiStatus fmiGetStateValueReferences(fmiComponent c, fmiValueReference vrx[], size_t nx) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiGetStateValueReferences", MASK_fmiGetStateValueReferences)) return fmiError;
  if (invalidNumber(comp, "fmiGetStateValueReferences", "nx", nx, NUMBER_OF_STATES)) return fmiError;
  if (nullPointer(comp, "fmiGetStateValueReferences", "vrx[]", vrx)) return fmiError;
  for (size_t i = 0; i < nx; ++i) {
    vrx[i] = vrStates[i];
    FMU1_TRACE(comp, "fmiGetStateValueReferences: vrx[%d] = %d", (int)i, (int)vrx[i]);
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiGetStateValueReferences")
}

/* ----------------------------------------------------------------- setters */

/* The checks every setter makes before it stores anything. */
static int invalidSetArguments(FMU_INSTANCE* comp, const char* function, int mask, const fmiValueReference vr[],
                               size_t nvr, const void* value) {
  if (invalidState(comp, function, mask)) return 1;
  if (nvr > 0 && nullPointer(comp, function, "vr[]", vr)) return 1;
  if (nvr > 0 && nullPointer(comp, function, "value[]", value)) return 1;
  return 0;
}

fmiStatus fmiSetReal(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiReal value[]) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidSetArguments(comp, "fmiSetReal", MASK_fmiSetReal, vr, nvr, value)) return fmiError;
  FMU1_TRACE(comp, "fmiSetReal: nvr = %d", (int)nvr);
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, "fmiSetReal", vr[i], NUMBER_OF_REALS)) return fmiError;
    FMU1_TRACE(comp, "fmiSetReal: #r%d# = %.16g", (int)vr[i], value[i]);
    if (setReal(comp, vr[i], value[i]) != fmiOK) return fmiError;
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiSetReal")
}

fmiStatus fmiSetInteger(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiInteger value[]) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidSetArguments(comp, "fmiSetInteger", MASK_fmiSetInteger, vr, nvr, value)) return fmiError;
  FMU1_TRACE(comp, "fmiSetInteger: nvr = %d", (int)nvr);
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, "fmiSetInteger", vr[i], NUMBER_OF_INTEGERS)) return fmiError;
    FMU1_TRACE(comp, "fmiSetInteger: #i%d# = %d", (int)vr[i], value[i]);
    if (setInteger(comp, vr[i], value[i]) != fmiOK) return fmiError;
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiSetInteger")
}

fmiStatus fmiSetBoolean(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiBoolean value[]) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidSetArguments(comp, "fmiSetBoolean", MASK_fmiSetBoolean, vr, nvr, value)) return fmiError;
  FMU1_TRACE(comp, "fmiSetBoolean: nvr = %d", (int)nvr);
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, "fmiSetBoolean", vr[i], NUMBER_OF_BOOLEANS)) return fmiError;
    FMU1_TRACE(comp, "fmiSetBoolean: #b%d# = %s", (int)vr[i], value[i] ? "true" : "false");
    if (setBoolean(comp, vr[i], value[i]) != fmiOK) return fmiError;
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiSetBoolean")
}

fmiStatus fmiSetString(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiString value[]) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidSetArguments(comp, "fmiSetString", MASK_fmiSetString, vr, nvr, value)) return fmiError;
  FMU1_TRACE(comp, "fmiSetString: nvr = %d", (int)nvr);
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, "fmiSetString", vr[i], NUMBER_OF_STRINGS)) return fmiError;
    /* Checked before the trace: a null text must not reach the formatter. */
    if (nullPointer(comp, "fmiSetString", "value[i]", value[i])) return fmiError;
    FMU1_TRACE(comp, "fmiSetString: #s%d# = '%s'", (int)vr[i], value[i]);
    if (storeString(comp, vr[i], value[i]) != fmiOK) return fmiError;
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiSetString")
}

fmiStatus fmiSetExternalFunction(fmiComponent c, const fmiValueReference vr[], size_t nvr, const void* value[]) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidSetArguments(comp, "fmiSetExternalFunction", MASK_fmiSetExternalFunction, vr, nvr, value))
    return fmiError;
  FMU1_TRACE(comp, "fmiSetExternalFunction");
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, "fmiSetExternalFunction", vr[i], NUMBER_OF_EXTERNALFUNCTIONS)) return fmiError;
    if (setExternalFunction(comp, vr[i], value[i]) != fmiOK) return fmiError;
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiSetExternalFunction")
}

/* ----------------------------------------------------------------- getters */

/* The checks every getter makes; nvr = 0 passes with any pointers. */
static int invalidGetArguments(FMU_INSTANCE* comp, const char* function, int mask, const fmiValueReference vr[],
                               size_t nvr, const void* value) {
  if (invalidState(comp, function, mask)) return 1;
  if (nvr > 0 && nullPointer(comp, function, "vr[]", vr)) return 1;
  if (nvr > 0 && nullPointer(comp, function, "value[]", value)) return 1;
  return 0;
}

fmiStatus fmiGetReal(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiReal value[]) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiGetReal", MASK_fmiGetReal)) return fmiError;
  if (nvr == 0) return fmiOK;
  if (nullPointer(comp, "fmiGetReal", "vr[]", vr)) return fmiError;
  if (nullPointer(comp, "fmiGetReal", "value[]", value)) return fmiError;
  /* Computed values must match the time, states and parameters set last,
   * also for a host that reads them without asking for the derivatives. */
  if (comp->valuesStale && comp->state == MODEL_STATE_INITIALIZED) {
    int needed = 0;
    for (size_t i = 0; i < nvr && !needed; ++i) needed = isComputed(vr[i]);
    if (needed) {
      if (fmu1_call_runtime(comp, "fmiGetReal", evaluateOutputs, NULL)) return fmiError;
      comp->valuesStale = 0;
    }
  }
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, "fmiGetReal", vr[i], NUMBER_OF_REALS)) return fmiError;
    getReal(comp, vr[i], &value[i]);
    FMU1_TRACE(comp, "fmiGetReal: #r%u# = %.16g", vr[i], value[i]);
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiGetReal")
}

/* The model has no integer, boolean or string variables, so every value
 * reference is refused, as the setters do, instead of leaving the host's
 * array unwritten behind fmiOK. */
fmiStatus fmiGetInteger(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiInteger value[]) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidGetArguments(comp, "fmiGetInteger", MASK_fmiGetInteger, vr, nvr, value)) return fmiError;
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, "fmiGetInteger", vr[i], NUMBER_OF_INTEGERS)) return fmiError;
    value[i] = getInteger(comp, vr[i]);
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiGetInteger")
}

fmiStatus fmiGetBoolean(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiBoolean value[]) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidGetArguments(comp, "fmiGetBoolean", MASK_fmiGetBoolean, vr, nvr, value)) return fmiError;
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, "fmiGetBoolean", vr[i], NUMBER_OF_BOOLEANS)) return fmiError;
    value[i] = getBoolean(comp, vr[i]);
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiGetBoolean")
}

fmiStatus fmiGetString(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiString value[]) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidGetArguments(comp, "fmiGetString", MASK_fmiGetString, vr, nvr, value)) return fmiError;
  for (size_t i = 0; i < nvr; ++i) {
    if (vrOutOfRange(comp, "fmiGetString", vr[i], NUMBER_OF_STRINGS)) return fmiError;
    value[i] = getString(comp, vr[i]);
  }
  return fmiOK;
  FMU1_ENTRY_CATCH(c, "fmiGetString")
}

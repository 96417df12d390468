#ifndef CRV_FMU1_INSTANCE_H
#define CRV_FMU1_INSTANCE_H
/* What the exported functions share: the record behind an fmiComponent, the
 * instance states with the states each function accepts, the argument checks,
 * the trace, and the catch point round every call into the runtime.
 * fmu1_model_interface.cpp holds the life cycle and the value access,
 * fmu1_initialization.cpp initialization, event update, the end of an
 * integrator step and termination. */

#include <stddef.h>

#include "fmi1/fmi1_function_types.h"
#include "simulation/simulation_data.h"

typedef enum MODEL_STATE {
  MODEL_STATE_INSTANTIATED = 1,
  MODEL_STATE_INITIALIZED = 2,
  MODEL_STATE_TERMINATED = 4,
  MODEL_STATE_ERROR = 8
} MODEL_STATE;

/* The states in which each function may be called. No mask holds
 * MODEL_STATE_ERROR: an instance in the error state only accepts
 * fmiFreeModelInstance. */
enum {
  MASK_fmiSetDebugLogging = MODEL_STATE_INSTANTIATED | MODEL_STATE_INITIALIZED | MODEL_STATE_TERMINATED,
  MASK_fmiSetTime = MODEL_STATE_INSTANTIATED | MODEL_STATE_INITIALIZED,
  MASK_fmiSetContinuousStates = MODEL_STATE_INITIALIZED,
  MASK_fmiGetContinuousStates = MASK_fmiSetDebugLogging,
  MASK_fmiGetDerivatives = MASK_fmiSetDebugLogging,
  MASK_fmiGetEventIndicators = MASK_fmiSetDebugLogging,
  MASK_fmiGetNominalContinuousStates = MASK_fmiSetDebugLogging,
  MASK_fmiGetStateValueReferences = MASK_fmiSetDebugLogging,
  MASK_fmiSetReal = MASK_fmiSetTime,
  MASK_fmiSetInteger = MASK_fmiSetTime,
  MASK_fmiSetBoolean = MASK_fmiSetTime,
  MASK_fmiSetString = MASK_fmiSetTime,
  MASK_fmiGetReal = MASK_fmiSetDebugLogging,
  MASK_fmiGetInteger = MASK_fmiSetDebugLogging,
  MASK_fmiGetBoolean = MASK_fmiSetDebugLogging,
  MASK_fmiGetString = MASK_fmiSetDebugLogging,
  MASK_fmiSetExternalFunction = MODEL_STATE_INSTANTIATED,
  MASK_fmiInitialize = MODEL_STATE_INSTANTIATED,
  MASK_fmiEventUpdate = MODEL_STATE_INITIALIZED,
  MASK_fmiCompletedIntegratorStep = MODEL_STATE_INITIALIZED,
  MASK_fmiTerminate = MODEL_STATE_INITIALIZED
};

typedef struct FMU_INSTANCE {
  fmiString instanceName; /* our copy, in host memory */
  fmiString GUID;         /* our copy, in host memory */
  fmiCallbackLogger logger;
  fmiCallbackAllocateMemory allocateMemory;
  fmiCallbackFreeMemory freeMemory;
  fmiBoolean loggingOn;
  fmiEventInfo eventInfo;
  int state; /* one MODEL_STATE */
  DATA* fmuData; /* host memory; its threadData is the instance's own record, also host memory */

  /* fmiInitialize sets this before it allocates the nonlinear, linear and
   * mixed systems and the state-set Jacobians; fmiFreeModelInstance then
   * releases them, also after a failed initialization. */
  crv_bool systemsAllocated;
  /* fmiInitialize constructed the external objects and fmiTerminate has not
   * destroyed them yet; fmiFreeModelInstance then destroys them. */
  crv_bool externalObjectsConstructed;
  /* Time, a state or a parameter changed since the model was last
   * evaluated. fmiGetReal then evaluates it before it reads a computed value;
   * every function that evaluates the model clears it. A computed value the
   * host writes leaves it alone: that value stays until the next evaluation. */
  crv_bool valuesStale;
  /* Texts stored by fmiSetString, one per string variable (host memory,
   * allocated on first use). Only these are ever freed or overwritten. */
  char** stringCopies;
} FMU_INSTANCE;

/* The argument checks. Each returns 1 when the check fails, after logging
 * through the host's logger (fmiError, category "error") and putting the
 * instance into the error state; a null instance fails invalidState without
 * a message. */
int invalidState(FMU_INSTANCE* comp, const char* function, int expected);
int invalidNumber(FMU_INSTANCE* comp, const char* function, const char* argument, size_t n, size_t expected);
int nullPointer(FMU_INSTANCE* comp, const char* function, const char* argument, const void* pointer);
int vrOutOfRange(FMU_INSTANCE* comp, const char* function, fmiValueReference vr, fmiValueReference end);

/* A trace line through the host's logger, only while loggingOn is set. */
#define FMU1_TRACE(comp, ...)                                                  \
  do {                                                                         \
    if ((comp)->loggingOn) (comp)->logger((comp), (comp)->instanceName, fmiOK, "log", __VA_ARGS__); \
  } while (0)

/* Runs body(data, arg) under the instance's catch point, which names every
 * target: the instance's THREAD_DATA is bound to the calling thread under
 * tvc_thread_data_key (unless the key holds it already; it stays bound until
 * another instance binds its own or the instance is freed), and the targets
 * and the stage (ERROR_STAGE_SIMULATION) are restored on every way out. Returns 0 when body returned. A runtime error (already printed by
 * the runtime) or a C++ exception puts the instance into the error state,
 * is reported once through the host's logger as "<function>: <message>"
 * (fmiError, category "error") and returns 1. The body must not hold objects
 * with non-trivial destructors across calls that may throw. */
typedef void (*FMU1_RUNTIME_BODY)(DATA* data, void* arg);
int fmu1_call_runtime(FMU_INSTANCE* comp, const char* function, FMU1_RUNTIME_BODY body, void* arg);

/* A runtime body (arg: the instance): the external objects' destructors;
 * the instance no longer holds constructed objects afterwards. */
void fmu1_destroy_external_objects(DATA* data, void* arg);

/* An exported function caught a C++ exception outside the runtime: error
 * state (for a non-null instance), a message, fmiError. Never throws. */
fmiStatus fmu1_exception_caught(FMU_INSTANCE* comp, const char* function);

/* The checks of the functions that pass an array with one value per state
 * or event indicator: count, then pointer (a null pointer passes when the
 * count is 0 and nullOk is set). Returns 1 when one failed. */
int invalidArray(FMU_INSTANCE* comp, const char* function, const char* countName, size_t n, size_t expected,
                 const char* arrayName, const void* array, int nullOk);
/* The checks of the set and get functions: with nvr > 0 neither array may be
 * null. */
int invalidValueArrays(FMU_INSTANCE* comp, const char* function, const void* vr, size_t nvr, const void* value);

/* The same checks with the passing case inline, for the functions a host
 * calls at every step; only a failure pays a call. */
static inline int refusedState(FMU_INSTANCE* comp, const char* function, int expected) {
  if (__builtin_expect(comp != NULL && (comp->state & expected) != 0, 1)) return 0;
  return invalidState(comp, function, expected);
}
static inline int refusedArray(FMU_INSTANCE* comp, const char* function, const char* countName, size_t n,
                               size_t expected, const char* arrayName, const void* array, int nullOk) {
  if (__builtin_expect(n == expected && (array != NULL || (nullOk && n == 0)), 1)) return 0;
  return invalidArray(comp, function, countName, n, expected, arrayName, array, nullOk);
}

/* Every exported function that takes an instance is
 *
 *   FMU1_BEGIN(c, fmiName)
 *     ... body: comp is the instance, its state matched MASK_fmiName ...
 *   FMU1_END
 *
 * FMU1_BEGIN checks the state against the function's mask and returns
 * fmiError when it fails; FMU1_END keeps every C++ exception from reaching
 * the host (error state and fmiError). */
#define FMU1_BEGIN(c, name)                                      \
  FMU_INSTANCE* const comp = (FMU_INSTANCE*)(c);                \
  static const char fmu1Function[] = #name;                      \
  try {                                                          \
    if (refusedState(comp, fmu1Function, MASK_##name)) return fmiError;
#define FMU1_END                                  \
  }                                               \
  catch (...) {                                   \
    return fmu1_exception_caught(comp, fmu1Function); \
  }

/* Event indicators of relations: they cross zero where the relation
 * switches. Generated code of relations would call them; none does yet. */
static inline double FmiLess(double a, double b) { return a - b; }
static inline double FmiLessEq(double a, double b) { return a - b; }
static inline double FmiGreater(double a, double b) { return b - a; }
static inline double FmiGreaterEq(double a, double b) { return b - a; }

#endif

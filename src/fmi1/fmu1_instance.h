#ifndef CRV_FMU1_INSTANCE_H
#define CRV_FMU1_INSTANCE_H
/* What the exported functions share: the record behind an fmiComponent, the
 * instance states with the states each function accepts, the argument checks,
 * the trace, and the catch point round every call into the runtime.
 * fmu1_model_interface.cpp holds the life cycle and the value access,
 * fmu1_initialization.cpp initialization, event update, the end of an
 * integrator step and termination. */

#include <stddef.h>

#include "fmi1/fmi1_functions.h"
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

/* The model's interface sizes. */
enum {
  NUMBER_OF_STATES = 2,
  NUMBER_OF_EVENT_INDICATORS = 0,
  NUMBER_OF_REALS = 11, /* value references 0 to 10; 10 is q2, the negated q1 */
  NUMBER_OF_INTEGERS = 0,
  NUMBER_OF_BOOLEANS = 0,
  NUMBER_OF_STRINGS = 0,
  NUMBER_OF_EXTERNALFUNCTIONS = 0
};

static const fmiValueReference vrStates[NUMBER_OF_STATES] = {0, 1};
static const fmiValueReference vrStatesDerivatives[NUMBER_OF_STATES] = {2, 3};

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
  /* Time, a state or a real value changed since the model was last
   * evaluated. fmiGetReal then evaluates it before it reads a computed value;
   * every function that evaluates the model clears it. */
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

/* Runs body(data, arg) under the instance's catch point: the instance's
 * THREAD_DATA is bound to the calling thread under tvc_thread_data_key for
 * the call (unless the key holds it already), both jump targets point here
 * and the stage is ERROR_STAGE_SIMULATION; everything is restored on every
 * way out. Returns 0 when body returned. A runtime error (already printed by
 * the runtime) or a C++ exception puts the instance into the error state and
 * returns 1; an exception is also reported through the logger with
 * `function` as the name. The body must not hold objects with non-trivial
 * destructors across calls that may throw. */
typedef void (*FMU1_RUNTIME_BODY)(DATA* data, void* arg);
int fmu1_call_runtime(FMU_INSTANCE* comp, const char* function, FMU1_RUNTIME_BODY body, void* arg);

/* An exported function caught a C++ exception outside the runtime: error
 * state (for a non-null instance), a message, fmiError. Never throws. */
fmiStatus fmu1_exception_caught(fmiComponent c, const char* function);

/* Event indicators of relations: they cross zero where the relation
 * switches. This model has no relations, so nothing calls them yet. */
static inline double FmiLess(double a, double b) { return a - b; }
static inline double FmiLessEq(double a, double b) { return a - b; }
static inline double FmiGreater(double a, double b) { return b - a; }
static inline double FmiGreaterEq(double a, double b) { return b - a; }

/* The compiled-in start attributes of the variables and parameters. */
void setDefaultStartValues(DATA* data);
/* The start attributes := the current values, so that values a host set
 * before initialization become the start values. */
void setStartValues(DATA* data);

/* Every exported function is a body between these two: no C++ exception may
 * reach the host. */
#define FMU1_ENTRY_TRY try {
#define FMU1_ENTRY_CATCH(c, function)          \
  }                                            \
  catch (...) {                                \
    return fmu1_exception_caught((c), (function)); \
  }

#endif

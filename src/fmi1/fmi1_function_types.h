/*
 * Gives each exported function a function type rather than a pointer type, so one typedef serves
 * both to declare the function and, with a * added, to hold its looked-up address. An instance
 * comes from fmiInstantiateModel, is set up and initialized, then steps through time, states,
 * derivatives and events until it is terminated and freed. A function added here also needs its
 * name in CRV_FMI1_FUNCTION_LIST, or tables built from that list miss it.
 */
#ifndef CRV_FMI1_FUNCTION_TYPES_H
#define CRV_FMI1_FUNCTION_TYPES_H
/* The function types of the FMI 1.0 Model Exchange interface. The unit
 * declares its exported functions with them (fmi1_functions.h), and a host
 * that looks the functions up by name holds pointers to them, so both sides
 * share one signature. fmiSetExternalFunction is this unit's extension; hosts
 * ignore it. */

#include "fmi1/fmi1_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const char* fmiGetModelTypesPlatformType(void);
typedef const char* fmiGetVersionType(void);
typedef fmiComponent fmiInstantiateModelType(fmiString instanceName, fmiString GUID,
                                             fmiCallbackFunctions functions, fmiBoolean loggingOn);
/* Returns no status. It is the one call an instance in the error state still accepts, and it
   releases what a failed fmiInitialize left allocated. */
typedef void fmiFreeModelInstanceType(fmiComponent c);
typedef fmiStatus fmiSetDebugLoggingType(fmiComponent c, fmiBoolean loggingOn);

typedef fmiStatus fmiSetTimeType(fmiComponent c, fmiReal time);
typedef fmiStatus fmiSetContinuousStatesType(fmiComponent c, const fmiReal x[], size_t nx);
/* callEventUpdate is output and must not be null; fmiTrue means the state selection changed and
   the host should call fmiEventUpdate. */
typedef fmiStatus fmiCompletedIntegratorStepType(fmiComponent c, fmiBoolean* callEventUpdate);
/* value[i] belongs to vr[i]; with nvr of 0 both arrays may be null. */
typedef fmiStatus fmiSetRealType(fmiComponent c, const fmiValueReference vr[], size_t nvr,
                                 const fmiReal value[]);
typedef fmiStatus fmiSetIntegerType(fmiComponent c, const fmiValueReference vr[], size_t nvr,
                                    const fmiInteger value[]);
typedef fmiStatus fmiSetBooleanType(fmiComponent c, const fmiValueReference vr[], size_t nvr,
                                    const fmiBoolean value[]);
typedef fmiStatus fmiSetStringType(fmiComponent c, const fmiValueReference vr[], size_t nvr,
                                   const fmiString value[]);

/* Accepted once, from the instantiated state. eventInfo is filled only on success; a failure
   leaves the instance in the error state. */
typedef fmiStatus fmiInitializeType(fmiComponent c, fmiBoolean toleranceControlled,
                                    fmiReal relativeTolerance, fmiEventInfo* eventInfo);

typedef fmiStatus fmiGetDerivativesType(fmiComponent c, fmiReal derivatives[], size_t nx);
typedef fmiStatus fmiGetEventIndicatorsType(fmiComponent c, fmiReal eventIndicators[], size_t ni);

/* Evaluates the model before reading a computed value if time, a state or a parameter changed
   since the last evaluation. */
typedef fmiStatus fmiGetRealType(fmiComponent c, const fmiValueReference vr[], size_t nvr,
                                 fmiReal value[]);
typedef fmiStatus fmiGetIntegerType(fmiComponent c, const fmiValueReference vr[], size_t nvr,
                                    fmiInteger value[]);
typedef fmiStatus fmiGetBooleanType(fmiComponent c, const fmiValueReference vr[], size_t nvr,
                                    fmiBoolean value[]);
typedef fmiStatus fmiGetStringType(fmiComponent c, const fmiValueReference vr[], size_t nvr,
                                   fmiString value[]);

/* eventInfo is pure output. While iterationConverged is fmiFalse, the host calls again. A sample
   due at 1.0 with interval 0.5 fires at time 1.0 and is next due at 1.5. */
typedef fmiStatus fmiEventUpdateType(fmiComponent c, fmiBoolean intermediateResults,
                                     fmiEventInfo* eventInfo);
typedef fmiStatus fmiGetContinuousStatesType(fmiComponent c, fmiReal states[], size_t nx);
typedef fmiStatus fmiGetNominalContinuousStatesType(fmiComponent c, fmiReal x_nominal[], size_t nx);
typedef fmiStatus fmiGetStateValueReferencesType(fmiComponent c, fmiValueReference vrx[], size_t nx);
/* Destroys the external objects but keeps the instance, whose values stay readable until it is
   freed. */
typedef fmiStatus fmiTerminateType(fmiComponent c);

/* Accepted only before fmiInitialize. */
typedef fmiStatus fmiSetExternalFunctionType(fmiComponent c, const fmiValueReference vr[], size_t nvr,
                                             const void* value[]);

/* The exported functions, X(name) with the name after "fmi", in one order
 * for every host-side table of them. */
#define CRV_FMI1_FUNCTION_LIST(X)                                                                  \
  X(GetModelTypesPlatform) X(GetVersion) X(InstantiateModel) X(FreeModelInstance) X(SetDebugLogging) \
  X(SetTime) X(SetContinuousStates) X(CompletedIntegratorStep) X(SetReal) X(SetInteger) X(SetBoolean) \
  X(SetString) X(Initialize) X(GetDerivatives) X(GetEventIndicators) X(GetReal) X(GetInteger)         \
  X(GetBoolean) X(GetString) X(EventUpdate) X(GetContinuousStates) X(GetNominalContinuousStates)      \
  X(GetStateValueReferences) X(Terminate) X(SetExternalFunction)

#ifdef __cplusplus
}
#endif

#endif

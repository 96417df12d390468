#ifndef CRV_FMI1_FUNCTIONS_H
#define CRV_FMI1_FUNCTIONS_H
/* The exported functions of the unit. Every name carries the model
 * identifier as prefix (<identifier>_fmiGetReal, ...), so that several units
 * can live in one host process. Code of the unit writes the plain names; the
 * macros below turn them into the prefixed ones. The includer defines
 * CRV_FMI1_MODEL_IDENTIFIER first (the wrapper takes it from the model's
 * configuration). */

#include "fmi1/fmi1_function_types.h"

#ifndef CRV_FMI1_MODEL_IDENTIFIER
#error "CRV_FMI1_MODEL_IDENTIFIER must name the model before fmi1_functions.h is included"
#endif

#define CRV_FMI1_PASTE_(a, b) a##b
#define CRV_FMI1_PASTE(a, b) CRV_FMI1_PASTE_(a, b)
#define CRV_FMI1_FULL_NAME(name) CRV_FMI1_PASTE(CRV_FMI1_MODEL_IDENTIFIER, name)

#define fmiGetModelTypesPlatform CRV_FMI1_FULL_NAME(_fmiGetModelTypesPlatform)
#define fmiGetVersion CRV_FMI1_FULL_NAME(_fmiGetVersion)
#define fmiInstantiateModel CRV_FMI1_FULL_NAME(_fmiInstantiateModel)
#define fmiFreeModelInstance CRV_FMI1_FULL_NAME(_fmiFreeModelInstance)
#define fmiSetDebugLogging CRV_FMI1_FULL_NAME(_fmiSetDebugLogging)
#define fmiSetTime CRV_FMI1_FULL_NAME(_fmiSetTime)
#define fmiSetContinuousStates CRV_FMI1_FULL_NAME(_fmiSetContinuousStates)
#define fmiCompletedIntegratorStep CRV_FMI1_FULL_NAME(_fmiCompletedIntegratorStep)
#define fmiSetReal CRV_FMI1_FULL_NAME(_fmiSetReal)
#define fmiSetInteger CRV_FMI1_FULL_NAME(_fmiSetInteger)
#define fmiSetBoolean CRV_FMI1_FULL_NAME(_fmiSetBoolean)
#define fmiSetString CRV_FMI1_FULL_NAME(_fmiSetString)
#define fmiInitialize CRV_FMI1_FULL_NAME(_fmiInitialize)
#define fmiGetDerivatives CRV_FMI1_FULL_NAME(_fmiGetDerivatives)
#define fmiGetEventIndicators CRV_FMI1_FULL_NAME(_fmiGetEventIndicators)
#define fmiGetReal CRV_FMI1_FULL_NAME(_fmiGetReal)
#define fmiGetInteger CRV_FMI1_FULL_NAME(_fmiGetInteger)
#define fmiGetBoolean CRV_FMI1_FULL_NAME(_fmiGetBoolean)
#define fmiGetString CRV_FMI1_FULL_NAME(_fmiGetString)
#define fmiEventUpdate CRV_FMI1_FULL_NAME(_fmiEventUpdate)
#define fmiGetContinuousStates CRV_FMI1_FULL_NAME(_fmiGetContinuousStates)
#define fmiGetNominalContinuousStates CRV_FMI1_FULL_NAME(_fmiGetNominalContinuousStates)
#define fmiGetStateValueReferences CRV_FMI1_FULL_NAME(_fmiGetStateValueReferences)
#define fmiTerminate CRV_FMI1_FULL_NAME(_fmiTerminate)
#define fmiSetExternalFunction CRV_FMI1_FULL_NAME(_fmiSetExternalFunction)

/* The whole library is built with hidden visibility; only these are exported
 * (the linker's version script says the same). */
#if defined(__GNUC__)
#define CRV_FMI1_EXPORT __attribute__((visibility("default")))
#else
#define CRV_FMI1_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

CRV_FMI1_EXPORT fmiGetModelTypesPlatformType fmiGetModelTypesPlatform;
CRV_FMI1_EXPORT fmiGetVersionType fmiGetVersion;
CRV_FMI1_EXPORT fmiInstantiateModelType fmiInstantiateModel;
CRV_FMI1_EXPORT fmiFreeModelInstanceType fmiFreeModelInstance;
CRV_FMI1_EXPORT fmiSetDebugLoggingType fmiSetDebugLogging;
CRV_FMI1_EXPORT fmiSetTimeType fmiSetTime;
CRV_FMI1_EXPORT fmiSetContinuousStatesType fmiSetContinuousStates;
CRV_FMI1_EXPORT fmiCompletedIntegratorStepType fmiCompletedIntegratorStep;
CRV_FMI1_EXPORT fmiSetRealType fmiSetReal;
CRV_FMI1_EXPORT fmiSetIntegerType fmiSetInteger;
CRV_FMI1_EXPORT fmiSetBooleanType fmiSetBoolean;
CRV_FMI1_EXPORT fmiSetStringType fmiSetString;
CRV_FMI1_EXPORT fmiInitializeType fmiInitialize;
CRV_FMI1_EXPORT fmiGetDerivativesType fmiGetDerivatives;
CRV_FMI1_EXPORT fmiGetEventIndicatorsType fmiGetEventIndicators;
CRV_FMI1_EXPORT fmiGetRealType fmiGetReal;
CRV_FMI1_EXPORT fmiGetIntegerType fmiGetInteger;
CRV_FMI1_EXPORT fmiGetBooleanType fmiGetBoolean;
CRV_FMI1_EXPORT fmiGetStringType fmiGetString;
CRV_FMI1_EXPORT fmiEventUpdateType fmiEventUpdate;
CRV_FMI1_EXPORT fmiGetContinuousStatesType fmiGetContinuousStates;
CRV_FMI1_EXPORT fmiGetNominalContinuousStatesType fmiGetNominalContinuousStates;
CRV_FMI1_EXPORT fmiGetStateValueReferencesType fmiGetStateValueReferences;
CRV_FMI1_EXPORT fmiTerminateType fmiTerminate;
CRV_FMI1_EXPORT fmiSetExternalFunctionType fmiSetExternalFunction;

#ifdef __cplusplus
}
#endif

#endif

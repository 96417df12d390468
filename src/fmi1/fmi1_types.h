#ifndef CRV_FMI1_TYPES_H
#define CRV_FMI1_TYPES_H
/* FMI 1.0 Model Exchange: the "standard32" type set, the host callbacks and
 * the event information. Plain C, so that hosts written in C can include it.
 * The layouts are part of the binary interface every host relies on; the
 * assertions at the end pin them for x86-64. */

#include <stddef.h>

#include "util/crv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define fmiModelTypesPlatform "standard32"
#define fmiVersion "1.0"

typedef void* fmiComponent;
typedef unsigned int fmiValueReference;
typedef double fmiReal;
typedef int fmiInteger;
typedef char fmiBoolean; /* one byte, fmiTrue or fmiFalse */
typedef const char* fmiString;

#define fmiTrue 1
#define fmiFalse 0
#define fmiUndefinedValueReference ((fmiValueReference)(-1))

typedef enum fmiStatus {
  fmiOK = 0,
  fmiWarning = 1,
  fmiDiscard = 2,
  fmiError = 3,
  fmiFatal = 4
} fmiStatus;

/* The host formats the message; the unit always passes its own format text. */
typedef void (*fmiCallbackLogger)(fmiComponent c, fmiString instanceName, fmiStatus status,
                                  fmiString category, fmiString message, ...) CRV_PRINTF(5, 6);
/* Returns nobj * size zero-filled bytes, or null. */
typedef void* (*fmiCallbackAllocateMemory)(size_t nobj, size_t size);
typedef void (*fmiCallbackFreeMemory)(void* obj);

typedef struct fmiCallbackFunctions {
  fmiCallbackLogger logger;
  fmiCallbackAllocateMemory allocateMemory;
  fmiCallbackFreeMemory freeMemory;
} fmiCallbackFunctions;

typedef struct fmiEventInfo {
  fmiBoolean iterationConverged;
  fmiBoolean stateValueReferencesChanged;
  fmiBoolean stateValuesChanged;
  fmiBoolean terminateSimulation;
  fmiBoolean upcomingTimeEvent;
  fmiReal nextEventTime;
} fmiEventInfo;

#ifdef __cplusplus
}
#define CRV_FMI1_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define CRV_FMI1_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

CRV_FMI1_STATIC_ASSERT(sizeof(fmiBoolean) == 1, "fmiBoolean is one byte");
CRV_FMI1_STATIC_ASSERT(sizeof(fmiValueReference) == 4, "fmiValueReference is 32 bits");
CRV_FMI1_STATIC_ASSERT(sizeof(fmiInteger) == 4, "fmiInteger is 32 bits");
CRV_FMI1_STATIC_ASSERT(sizeof(fmiReal) == 8, "fmiReal is a double");
CRV_FMI1_STATIC_ASSERT(sizeof(fmiStatus) == sizeof(int), "fmiStatus is passed as an int");
CRV_FMI1_STATIC_ASSERT(sizeof(fmiCallbackFunctions) == 3 * sizeof(void*), "three callbacks");
CRV_FMI1_STATIC_ASSERT(offsetof(fmiCallbackFunctions, freeMemory) == 2 * sizeof(void*), "callback order");
CRV_FMI1_STATIC_ASSERT(offsetof(fmiEventInfo, upcomingTimeEvent) == 4, "five packed booleans");
CRV_FMI1_STATIC_ASSERT(offsetof(fmiEventInfo, nextEventTime) == 8, "event time after the booleans");
CRV_FMI1_STATIC_ASSERT(sizeof(fmiEventInfo) == 16, "fmiEventInfo is 16 bytes");

#endif

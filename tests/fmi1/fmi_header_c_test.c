/* A host written in C against the unit's own declarations: the headers must
 * compile as C, C must see the layouts C++ sees, and a C host must be able to
 * drive the library with them. Called from fmu1_library_test.cpp. */
#include <dlfcn.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>

#define CRV_FMI1_MODEL_IDENTIFIER Pomvik2_PomvikFlat
#include "fmi1/fmi1_functions.h"

void crv_fmi1_c_layout(size_t out[8]);
int crv_fmi1_c_host_run(const char* path, const char* guid, double der[2], long* liveBlocks, int* messages);

void crv_fmi1_c_layout(size_t out[8]) {
  out[0] = sizeof(fmiBoolean);
  out[1] = sizeof(fmiValueReference);
  out[2] = sizeof(fmiStatus);
  out[3] = sizeof(fmiCallbackFunctions);
  out[4] = sizeof(fmiEventInfo);
  out[5] = offsetof(fmiEventInfo, upcomingTimeEvent);
  out[6] = offsetof(fmiEventInfo, nextEventTime);
  out[7] = (size_t)fmiError;
}

static long live;
static int logged;

static void* countingAllocate(size_t nobj, size_t size) {
  void* p = calloc(nobj, size);
  if (p) live++;
  return p;
}

static void countingFree(void* p) {
  if (p) live--;
  free(p);
}

static void countingLogger(fmiComponent c, fmiString instanceName, fmiStatus status, fmiString category,
                           fmiString message, ...) {
  (void)c;
  (void)instanceName;
  (void)status;
  (void)category;
  (void)message;
  logged++;
}

/* 0 when the whole sequence worked; der receives the derivatives. */
int crv_fmi1_c_host_run(const char* path, const char* guid, double der[2], long* liveBlocks, int* messages) {
  /* Not closed: the C++ host of the tests keeps the library loaded too. */
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 1;
  fmiInstantiateModelType* instantiate = (fmiInstantiateModelType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiInstantiateModel");
  fmiGetDerivativesType* derivatives = (fmiGetDerivativesType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiGetDerivatives");
  fmiFreeModelInstanceType* release = (fmiFreeModelInstanceType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiFreeModelInstance");
  if (!instantiate || !derivatives || !release) return 2;

  fmiCallbackFunctions functions;
  functions.logger = countingLogger;
  functions.allocateMemory = countingAllocate;
  functions.freeMemory = countingFree;
  live = 0;
  logged = 0;
  fmiComponent c = instantiate("C host", guid, functions, fmiFalse);
  if (!c) return 3;
  fmiStatus status = derivatives(c, der, 2);
  release(c);
  *liveBlocks = live;
  *messages = logged;
  return status == fmiOK ? 0 : 4;
}

#ifndef CRV_TEST_FMI_TEST_HOST_H
#define CRV_TEST_FMI_TEST_HOST_H
/* A host of our own for the FMU library, the way an FMI 1.0 importer drives
 * it: the library is loaded with dlopen from CRV_FMU_LIBRARY and its exported
 * functions are looked up by name. The host's callbacks are a counting
 * allocator (calloc/free, with an "n-th allocation fails" switch) and a
 * logger that formats every message on the host side and keeps it. */

#include <stddef.h>

#include <string>
#include <vector>

#include "fmi1/fmi1_function_types.h"

struct DATA;

struct FmiFunctions {
#define CRV_FMI1_SLOT(name) fmi##name##Type* name;
  CRV_FMI1_FUNCTION_LIST(CRV_FMI1_SLOT)
#undef CRV_FMI1_SLOT
};

/* The 25 exported names, in the order of FmiFunctions. */
extern const char* const fmiExportedNames[25];

struct FmiLogEntry {
  fmiComponent component;
  std::string instanceName;
  fmiStatus status;
  std::string category;
  std::string message; /* formatted by the host */
};

namespace fmi_test_host {

/* The library at path, loaded once per process and kept loaded, its
 * functions named <identifier>_fmi... Null with a message in *error when it
 * cannot be loaded or a function is missing. */
const FmiFunctions* loadUnitFrom(const char* path, const char* identifier, std::string* error = nullptr);
/* The same for the model's own identifier. */
const FmiFunctions* loadFrom(const char* path, std::string* error = nullptr);

/* The library the build made (CRV_FMU_LIBRARY of the test executable). */
inline const FmiFunctions* load(std::string* error = nullptr) {
#ifdef CRV_FMU_LIBRARY
  return loadFrom(CRV_FMU_LIBRARY, error);
#else
  return loadFrom("", error);
#endif
}

/* The second FMU library of the tests, over the kit's events model (its
 * GUID is eventsGuid()). */
inline const FmiFunctions* loadEvents(std::string* error = nullptr) {
#ifdef CRV_EVENTS_FMU_LIBRARY
  return loadUnitFrom(CRV_EVENTS_FMU_LIBRARY, "TestEventsFmu", error);
#else
  return loadUnitFrom("", "TestEventsFmu", error);
#endif
}
const char* eventsGuid();

/* The GUID of the model, as its modelDescription.xml gives it. */
const char* modelGuid();

/* The host's callbacks: counting allocator and capturing logger. */
fmiCallbackFunctions callbacks();
void* allocateMemory(size_t nobj, size_t size);
void freeMemory(void* obj);
void logger(fmiComponent c, fmiString instanceName, fmiStatus status, fmiString category, fmiString message, ...)
    CRV_PRINTF(5, 6);

/* Blocks handed out and not yet given back. */
long liveBlocks();
/* Allocations made since the start of the process. */
long allocationCount();
/* freeMemory calls with a pointer the allocator never handed out (or
 * handed out and took back already). */
long badFrees();
/* The n-th allocation from now fails (returns null); 0 switches it off. */
void failAllocation(long n);

/* The messages logged since the last take (thread-safe). */
std::vector<FmiLogEntry> takeLog();
void clearLog();
/* The messages of the last take joined with line breaks, for readable
 * failure output. */
std::string joined(const std::vector<FmiLogEntry>& log);

/* The instance's state (one MODEL_STATE value). */
int state(fmiComponent c);

/* The instance's model data, for tests that look at it or give the model
 * parts this one lacks (samples, equation systems, other callbacks). */
DATA* instanceData(fmiComponent c);

/* The instance's own THREAD_DATA record. */
const void* threadRecord(fmiComponent c);

}  // namespace fmi_test_host

/* One instance with the host's callbacks, freed at the end of the scope. */
class FmiTestInstance {
 public:
  explicit FmiTestInstance(const char* name = "Test FMI 1.0 ME", fmiBoolean loggingOn = fmiFalse)
      : FmiTestInstance(fmi_test_host::load(), name, loggingOn) {}
  FmiTestInstance(const FmiFunctions* functions, const char* name, fmiBoolean loggingOn);
  ~FmiTestInstance();
  FmiTestInstance(const FmiTestInstance&) = delete;
  FmiTestInstance& operator=(const FmiTestInstance&) = delete;

  fmiComponent get() const { return c_; }
  const FmiFunctions& fmi() const { return *f_; }
  /* Sets one real, reads one real; fmiError becomes a NaN reading. */
  fmiStatus setReal(fmiValueReference vr, double value);
  double getReal(fmiValueReference vr);

 private:
  const FmiFunctions* f_;
  fmiComponent c_;
};

#endif

/*
 * Loads FMU libraries, resolves their exported functions into a table of pointers and plays the
 * host with its own allocator and logger. Loads go through a cache keyed by path, so a result,
 * good or failed, is made once and its pointers stay usable. The allocator and the logger each
 * keep process-wide state under their own mutex, shared by all instances, so a test compares with
 * a starting reading or clears the state first. FmiTestInstance ties one instance to these
 * callbacks.
 */
#include "kit/fmi_test_host.h"

#include <dlfcn.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_set>

#include "Pomvik2_PomvikFlat_documents.h"
#include "TestEventsFmu_documents.h"
#include "fmi1/fmu1_instance.h"

// The list that generates these names also generates the slots of FmiFunctions, so an index means
// the same function in both.
const char* const fmiExportedNames[25] = {
#define CRV_FMI1_NAME(name) "Pomvik2_PomvikFlat_fmi" #name,
    CRV_FMI1_FUNCTION_LIST(CRV_FMI1_NAME)
#undef CRV_FMI1_NAME
};

namespace fmi_test_host {
namespace {

// loadUnit fills the struct as if it were an array of void*, which works only while it holds these
// pointers and nothing else.
static_assert(sizeof(FmiFunctions) == 25 * sizeof(void*), "one pointer per exported name");

struct Loaded {
  FmiFunctions functions{};
  std::string error;
  bool ok = false;
};

/* Each library once per process and kept loaded: it starts the collector
 * and keeps process-wide state that must outlive every instance. */
Loaded* loadUnit(const char* path, const char* identifier) {
  Loaded* r = new Loaded;
  void* handle = path && path[0] ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!handle) {
    const char* why = path && path[0] ? dlerror() : "no FMU library in this build";
    r->error = std::string("dlopen(\"") + (path ? path : "") + "\"): " + (why ? why : "?");
    return r;
  }
  void** slots = reinterpret_cast<void**>(&r->functions);
  const std::string prefix = std::string(identifier) + "_";
  const size_t ownPrefix = strlen("Pomvik2_PomvikFlat_");
  for (int i = 0; i < 25; ++i) {
    // Adding ownPrefix steps over the model's prefix: for TestEventsFmu,
    // Pomvik2_PomvikFlat_fmiGetReal becomes TestEventsFmu_fmiGetReal.
    const std::string name = prefix + (fmiExportedNames[i] + ownPrefix);
    slots[i] = dlsym(handle, name.c_str());
    // The loop goes on after a miss, so one error text lists all the missing names.
    if (!slots[i]) r->error += "missing " + name + "\n";
  }
  r->ok = r->error.empty();
  return r;
}

std::mutex loadMutex;

Loaded& loaded(const char* path, const char* identifier) {
  static std::map<std::string, Loaded*>* units = new std::map<std::string, Loaded*>;
  std::lock_guard<std::mutex> lock(loadMutex);
  // The path alone is the key, so a path must be used with the same identifier throughout. Null
  // and empty paths share one entry.
  Loaded*& l = (*units)[path ? path : ""];
  if (!l) l = loadUnit(path, identifier);
  return *l;
}

std::mutex allocMutex;
std::unordered_set<void*>* liveSet() {
  // Never deleted, so it can still be used while static objects are destroyed at exit.
  static std::unordered_set<void*>* s = new std::unordered_set<void*>;
  return s;
}
long allocations = 0;
long bad = 0;
long failAt = 0; /* countdown; the allocation that brings it to 0 fails */

std::mutex logMutex;
std::vector<FmiLogEntry>* logEntries() {
  static std::vector<FmiLogEntry>* v = new std::vector<FmiLogEntry>;
  return v;
}

}  // namespace

const FmiFunctions* loadFrom(const char* path, std::string* error) {
  return loadUnitFrom(path, "Pomvik2_PomvikFlat", error);
}

const FmiFunctions* loadUnitFrom(const char* path, const char* identifier, std::string* error) {
  Loaded& l = loaded(path, identifier);
  if (error) *error = l.error;
  return l.ok ? &l.functions : nullptr;
}

const char* modelGuid() { return Pomvik2_PomvikFlat_GUID; }

const char* eventsGuid() { return TestEventsFmu_GUID; }

fmiCallbackFunctions callbacks() {
  fmiCallbackFunctions f;
  f.logger = logger;
  f.allocateMemory = allocateMemory;
  f.freeMemory = freeMemory;
  return f;
}

void* allocateMemory(size_t nobj, size_t size) {
  std::lock_guard<std::mutex> lock(allocMutex);
  // Counted before the failure switch, so allocationCount includes attempts that return null.
  ++allocations;
  // With failAt at 3, two calls succeed while it drops to 2 and 1; the third brings it to 0 and
  // fails, and 0 leaves the switch off again.
  if (failAt > 0 && --failAt == 0) return nullptr;
  // Zero sizes become 1 because calloc may answer an empty request with null, which would look
  // like a failed allocation.
  void* p = calloc(nobj ? nobj : 1, size ? size : 1);
  if (p) liveSet()->insert(p);
  return p;
}

void freeMemory(void* obj) {
  if (!obj) return;
  {
    std::lock_guard<std::mutex> lock(allocMutex);
    // The pointer leaves the set before the block is freed. In the other order another thread
    // could be given the same address, and this erase would drop its entry.
    if (liveSet()->erase(obj) == 0) {
      ++bad;
      return; /* not ours: leave it alone rather than corrupt the heap */
    }
  }
  free(obj);
}

void logger(fmiComponent c, fmiString instanceName, fmiStatus status, fmiString category, fmiString message, ...) {
  FmiLogEntry e;
  e.component = c;
  e.instanceName = instanceName ? instanceName : "<null>";
  e.status = status;
  e.category = category ? category : "<null>";
  if (message) {
    va_list args;
    va_start(args, message);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs a copy of its own.
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, message, args);
    va_end(args);
    if (n > 0) {
      std::vector<char> text((size_t)n + 1);
      vsnprintf(text.data(), text.size(), message, again);
      e.message.assign(text.data(), (size_t)n);
    }
    va_end(again);
  } else {
    e.message = "<null format>";
  }
  std::lock_guard<std::mutex> lock(logMutex);
  logEntries()->push_back(std::move(e));
}

long liveBlocks() {
  std::lock_guard<std::mutex> lock(allocMutex);
  return (long)liveSet()->size();
}

long allocationCount() {
  std::lock_guard<std::mutex> lock(allocMutex);
  return allocations;
}

long badFrees() {
  std::lock_guard<std::mutex> lock(allocMutex);
  return bad;
}

void failAllocation(long n) {
  std::lock_guard<std::mutex> lock(allocMutex);
  failAt = n > 0 ? n : 0;
}

std::vector<FmiLogEntry> takeLog() {
  std::lock_guard<std::mutex> lock(logMutex);
  std::vector<FmiLogEntry> out;
  // Swapping hands over and empties the log in one step under the lock, so an entry is neither
  // lost nor taken twice.
  out.swap(*logEntries());
  return out;
}

void clearLog() { takeLog(); }

std::string joined(const std::vector<FmiLogEntry>& log) {
  std::string s;
  for (const FmiLogEntry& e : log) {
    s += "[" + e.category + "/" + std::to_string((int)e.status) + "] " + e.message + "\n";
  }
  return s;
}

// The cast relies on this executable and the library sharing one layout of FMU_INSTANCE.
int state(fmiComponent c) { return static_cast<FMU_INSTANCE*>(c)->state; }

const void* threadRecord(fmiComponent c) { return static_cast<FMU_INSTANCE*>(c)->fmuData->threadData; }

DATA* instanceData(fmiComponent c) { return static_cast<FMU_INSTANCE*>(c)->fmuData; }

}  // namespace fmi_test_host

FmiTestInstance::FmiTestInstance(const FmiFunctions* functions, const char* name, fmiBoolean loggingOn)
    : f_(functions), c_(nullptr) {
  // Without a function table c_ stays null, and the destructor then has nothing to free.
  if (f_) c_ = f_->InstantiateModel(name, fmi_test_host::modelGuid(), fmi_test_host::callbacks(), loggingOn);
}

FmiTestInstance::~FmiTestInstance() {
  if (f_ && c_) f_->FreeModelInstance(c_);
}

fmiStatus FmiTestInstance::setReal(fmiValueReference vr, double value) { return f_->SetReal(c_, &vr, 1, &value); }

double FmiTestInstance::getReal(fmiValueReference vr) {
  double value = NAN;
  // A warning also reads as NaN, since any status but fmiOK is refused.
  if (f_->GetReal(c_, &vr, 1, &value) != fmiOK) return NAN;
  return value;
}

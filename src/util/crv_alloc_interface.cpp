#include "util/crv_alloc_interface.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

/* The thread registration calls of the collector. */
#define GC_THREADS
#include <gc/gc.h>

#include "util/error_stream.h"
#include "util/memory_pool.h"
#include "util/thread_data.h"

namespace {

/* ------------------------------------------------------------ failures */

void* failedBytes(size_t size) {
  THREAD_DATA* threadData = crv_bound_thread_data();
  if (threadData) throwStreamPrint(threadData, "out of memory: cannot allocate %zu bytes", size);
  return NULL;
}

void* failedElements(long n, size_t size) {
  THREAD_DATA* threadData = crv_bound_thread_data();
  if (threadData) throwStreamPrint(threadData, "out of memory: cannot allocate %ld elements of %zu bytes", n, size);
  return NULL;
}

/* ------------------------------------------------ collector and threads */

pthread_once_t allowRegistrationOnce = PTHREAD_ONCE_INIT;

void allowRegistration(void) { GC_allow_register_threads(); }

/* The collector scans the stacks of registered threads only, and stops only
 * them while it collects: an unregistered thread that allocates could lose
 * the objects only its stack refers to. A thread the collector does not know
 * yet is registered on its first allocation through the table and
 * unregistered when it ends. */
struct GcThreadRegistration {
  int checked = 0; /* this thread is known to the collector */
  int ours = 0;    /* and we registered it */
  ~GcThreadRegistration() {
    if (ours) GC_unregister_my_thread();
  }
};
thread_local GcThreadRegistration registration;

void startCollector(void) {
  crv_runtime_start();
  pthread_once(&allowRegistrationOnce, allowRegistration);
}

inline void knowThisThread(void) {
  if (registration.checked) return;
  startCollector();
  if (!GC_thread_is_registered()) {
    struct GC_stack_base base;
    if (GC_get_stack_base(&base) == GC_SUCCESS && GC_register_my_thread(&base) == GC_SUCCESS) registration.ours = 1;
  }
  registration.checked = 1;
}

void gcInit(void) {
  startCollector();
  knowThisThread();
}

/* The collector's own size arithmetic wraps for sizes near SIZE_MAX; no
 * object can be that large anyway. */
inline int impossibleSize(size_t size) { return size > (size_t)PTRDIFF_MAX; }

std::atomic<long> collectorFailCountdown{0}; /* the allocation that brings it from 1 to 0 fails */

inline int injectedFailure(void) {
  return collectorFailCountdown.load(std::memory_order_relaxed) > 0 && collectorFailCountdown.fetch_sub(1) == 1;
}

void* gcMalloc(size_t size) {
  void* p = crv_collected_malloc_or_null(size);
  return p ? p : failedBytes(size);
}

void* gcMallocAtomic(size_t size) {
  void* p = crv_collected_malloc_atomic_or_null(size);
  return p ? p : failedBytes(size);
}

char* gcMallocString(size_t size) { return (char*)gcMallocAtomic(size); }

char* gcStrdup(const char* text) {
  if (!text) return NULL;
  knowThisThread();
  char* p = injectedFailure() ? NULL : GC_strdup(text);
  return p ? p : (char*)failedBytes(strlen(text) + 1);
}

/* ------------------------------------------------------- general heap */

char* heapMallocString(size_t size) {
  void* p = malloc(size ? size : 1);
  return (char*)(p ? p : failedBytes(size));
}

char* heapStrdup(const char* text) {
  if (!text) return NULL;
  char* p = strdup(text);
  return p ? p : (char*)failedBytes(strlen(text) + 1);
}

/* ------------------------------------------------------ typed helpers */

void* arrayOf(void* (*allocate)(size_t), long n, size_t size) {
  size_t bytes;
  if (n < 0 || __builtin_mul_overflow((size_t)n, size, &bytes)) return failedElements(n, size);
  return allocate(bytes);
}

}  // namespace

void* crv_collected_malloc_or_null(size_t size) {
  if (impossibleSize(size) || injectedFailure()) return NULL;
  knowThisThread();
  return GC_malloc(size);
}

void* crv_collected_malloc_atomic_or_null(size_t size) {
  if (impossibleSize(size) || injectedFailure()) return NULL;
  knowThisThread();
  void* p = GC_malloc_atomic(size);
  /* Unlike GC_malloc, the atomic form leaves its bytes as they were. */
  return p ? memset(p, 0, size) : NULL;
}

void crv_collector_fail_at(long n) { collectorFailCountdown.store(n > 0 ? n : 0); }

int GC_collect_a_little_or_not(void) { return 0; }

const ALLOC_INTERFACE crv_alloc_interface = {
    gcInit, gcMalloc, gcMallocAtomic, gcMallocString, gcStrdup, GC_collect_a_little_or_not,
};

const ALLOC_INTERFACE crv_alloc_interface_pooled = {
    pool_init, pool_malloc, pool_malloc, heapMallocString, heapStrdup, pool_free,
};

modelica_real* real_alloc(long n) {
  return (modelica_real*)arrayOf(crv_alloc_interface.malloc_atomic, n, sizeof(modelica_real));
}

modelica_integer* integer_alloc(long n) {
  return (modelica_integer*)arrayOf(crv_alloc_interface.malloc_atomic, n, sizeof(modelica_integer));
}

/* The texts live in the collector's heap, so the array that refers to them
 * must be scanned. */
modelica_string* string_alloc(long n) {
  return (modelica_string*)arrayOf(crv_alloc_interface.malloc, n, sizeof(modelica_string));
}

modelica_boolean* boolean_alloc(long n) {
  return (modelica_boolean*)arrayOf(crv_alloc_interface.malloc_atomic, n, sizeof(modelica_boolean));
}

int* size_alloc(long n) { return (int*)arrayOf(crv_alloc_interface.malloc_atomic, n, sizeof(int)); }

int** index_alloc(long n) { return (int**)arrayOf(crv_alloc_interface.malloc, n, sizeof(int*)); }

void* generic_alloc(long n, size_t size) { return arrayOf(crv_alloc_interface.malloc, n, size); }

/*
 * Zero-filled allocation on top of calloc, with an atomic call counter and a one-shot countdown
 * that can force a null result.
 */
#include "util/crv_alloc.h"

#include <stdlib.h>

#include <atomic>

#include "util/error_stream.h"

namespace {
std::atomic<long> allocationCount{0};
std::atomic<long> failCountdown{0}; /* the call that brings it from 1 to 0 fails */
}  // namespace

void* crv_calloc_array(long count, size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  // After crv_alloc_fail_at(2), the first call takes the countdown from 2 to 1 and allocates; the
  // second takes it to 0 and returns null.
  if (failCountdown.load(std::memory_order_relaxed) > 0 && failCountdown.fetch_sub(1) == 1) return NULL;
  return calloc(count > 0 ? (size_t)count : 1, size);
}

void* crv_calloc_array_or_throw(THREAD_DATA* threadData, long count, size_t size) {
  void* p = crv_calloc_array(count, size);
  if (!p) throwStreamPrint(threadData, "out of memory");
  return p;
}

void crv_alloc_fail_at(long n) { failCountdown.store(n > 0 ? n : 0); }

long crv_alloc_calls(void) { return allocationCount.load(std::memory_order_relaxed); }

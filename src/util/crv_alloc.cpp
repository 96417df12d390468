#include "util/crv_alloc.h"

#include <stdlib.h>

#include "util/error_stream.h"

void* crv_calloc_array(long count, size_t size) { return calloc(count > 0 ? (size_t)count : 1, size); }

void* crv_calloc_array_or_throw(THREAD_DATA* threadData, long count, size_t size) {
  void* p = crv_calloc_array(count, size);
  if (!p) throwStreamPrint(threadData, "out of memory");
  return p;
}

#ifndef CRV_ALLOC_H
#define CRV_ALLOC_H
/* Zero-filled arrays of count elements. An empty array still gets a valid
 * pointer, so that a null result always means out of memory and a model with
 * nothing of a kind needs no special case. */

#include <stddef.h>

#include "util/thread_data.h"

/* Null when the memory cannot be had. */
void* crv_calloc_array(long count, size_t size);

/* Throws "out of memory" through threadData when the memory cannot be had. */
void* crv_calloc_array_or_throw(THREAD_DATA* threadData, long count, size_t size);

/* Allocation-failure injection for tests: the n-th call of crv_calloc_array
 * from now on returns null (once); 0 switches it off. crv_alloc_calls counts
 * the calls made so far, so that a test can find how many a function makes. */
void crv_alloc_fail_at(long n);
long crv_alloc_calls(void);

/* The common case: count doubles. */
static inline double* crv_calloc_doubles(long count) { return (double*)crv_calloc_array(count, sizeof(double)); }

#endif

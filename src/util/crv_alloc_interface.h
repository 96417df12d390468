#ifndef CRV_ALLOC_INTERFACE_H
#define CRV_ALLOC_INTERFACE_H
/* Allocation of temporary values for generated code and the array and string
 * functions: a table of six operations, in this order (the order is part of
 * what generated code relies on).
 *
 *   crv_alloc_interface         the garbage collector. Memory is never freed
 *                               explicitly; collect_a_little does nothing and
 *                               returns 0; its memory comes zero-filled.
 *                               init starts the collector once per process. A
 *                               thread that allocates through the table is
 *                               registered with the collector on its first
 *                               allocation and unregistered when it ends.
 *   crv_alloc_interface_pooled  the memory pool (util/memory_pool.h) for init,
 *                               malloc and malloc_atomic; the general heap for
 *                               malloc_string and strdup (the caller frees);
 *                               collect_a_little is pool_free.
 *
 * Memory that cannot be had throws "out of memory: cannot allocate %zu bytes"
 * (the pool: its own text) through the record bound to the calling thread;
 * with no record bound the operation returns null. strdup of null is null. */

#include <stddef.h>

#include "util/crv_types.h"

typedef struct ALLOC_INTERFACE {
  void (*init)(void);
  void* (*malloc)(size_t size);        /* may hold pointers */
  void* (*malloc_atomic)(size_t size); /* holds no pointers */
  char* (*malloc_string)(size_t size);
  char* (*strdup)(const char* text);
  int (*collect_a_little)(void);
} ALLOC_INTERFACE;

extern const ALLOC_INTERFACE crv_alloc_interface;
extern const ALLOC_INTERFACE crv_alloc_interface_pooled;

/* The collector table's malloc and malloc_atomic without the throw: null
 * when the memory cannot be had, whatever record is bound. For the Tavrel
 * runtime, whose failures go to its own catch point. */
void* crv_collected_malloc_or_null(size_t size);
void* crv_collected_malloc_atomic_or_null(size_t size);

/* Allocation-failure injection for tests: the n-th allocation from the
 * collector (through the table or the two calls above) from now on fails as
 * if the collector had no memory (once); 0 switches it off. */
void crv_collector_fail_at(long n);

/* The collector table's collect_a_little: does nothing, returns 0. */
int GC_collect_a_little_or_not(void);

/* Arrays of n elements through crv_alloc_interface, sized by the element type.
 * Arrays that hold pointers (texts, index arrays) are scanned by the
 * collector. A negative n, or a size that does not fit, is memory that cannot
 * be had: "out of memory: cannot allocate %ld elements of %zu bytes". */
modelica_real* real_alloc(long n);
modelica_integer* integer_alloc(long n);
modelica_string* string_alloc(long n);
modelica_boolean* boolean_alloc(long n);
int* size_alloc(long n);   /* dimension sizes */
int** index_alloc(long n); /* pointers to index arrays */
void* generic_alloc(long n, size_t size);

#endif

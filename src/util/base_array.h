#ifndef CRV_BASE_ARRAY_H
#define CRV_BASE_ARRAY_H
/* The shape of an n-dimensional array of generated code: the number of
 * dimensions, their sizes and the elements in row-major order. Element
 * (i1, ..., in), 0-based, lies at ((i1*s2 + i2)*s3 + i3)... + in.
 *
 * Size vectors come from size_alloc (the collector's heap) and are never freed
 * explicitly.
 *
 * The checks that return a flag print what they found wrong on standard error
 * and flush it. The operations that require a consistent shape throw the text
 * of the failed requirement (for example "base_array_ok(source)") through the
 * record bound to the calling thread; correct generated code never meets
 * that. A subscript out of its bounds is a model error: it goes to the
 * assertion handler crv_assert. */

#include <stdarg.h>

#include "util/crv_types.h"

typedef struct BASE_ARRAY {
  int ndims;
  int* dim_size; /* ndims sizes */
  void* data;
} BASE_ARRAY;

struct INDEX_SPEC;

/* a's shape becomes ndims dimensions of the given sizes (copied); the
 * elements are not allocated here. */
void alloc_base_array(BASE_ARRAY* a, int ndims, const int* sizes);
void simple_alloc_1d_base_array(BASE_ARRAY* a, int n, void* data);
void simple_alloc_2d_base_array(BASE_ARRAY* a, int rows, int cols, void* data);
void base_array_create(BASE_ARRAY* a, void* data, int ndims, const int* sizes);

/* dest gets source's number of dimensions and a new copy of its sizes (in
 * reverse order for the second). dest's elements are left alone. */
void clone_base_array_spec(const BASE_ARRAY* source, BASE_ARRAY* dest);
void clone_reverse_base_array_spec(const BASE_ARRAY* source, BASE_ARRAY* dest);

int ndims_base_array(const BASE_ARRAY* a);

/* 1 for an array with a size vector and no negative size. */
modelica_boolean base_array_ok(const BASE_ARRAY* a);
/* 1 when both have the same number of dimensions and the same sizes. */
modelica_boolean base_array_shape_eq(const BASE_ARRAY* a, const BASE_ARRAY* b);
/* 1 when every dimension has size 1 (also for no dimensions). */
modelica_boolean base_array_one_element_ok(const BASE_ARRAY* a);

/* All n arrays have the same number of dimensions and the same sizes; the
 * second lets dimension k (1-based) differ and requires the first array's
 * other sizes to be nonzero. */
void check_base_array_dim_sizes(const BASE_ARRAY* const* elts, int n);
void check_base_array_dim_sizes_except(int k, const BASE_ARRAY* const* elts, int n);

/* Row-major linear index of the 0-based indexes, without bound checks. */
int calc_base_index(int ndims, const int* indexes, const BASE_ARRAY* a);
/* Row-major linear index of ndims 1-based int subscripts, each checked
 * against its dimension. */
int calc_base_index_va(const BASE_ARRAY* a, int ndims, va_list subscripts);
/* Linear index in a of the element at the 0-based indexes of the slice that
 * spec describes: a dimension with an index vector maps its index through the
 * vector (a scalar index always to its one entry), a whole dimension keeps it. */
int calc_base_index_spec(int ndims, const int* indexes, const BASE_ARRAY* a, const struct INDEX_SPEC* spec);

#endif

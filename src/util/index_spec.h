#ifndef CRV_INDEX_SPEC_H
#define CRV_INDEX_SPEC_H
/* The description of a subscripted slice of an array: per dimension a scalar
 * index ('S', size 0, a one-entry index vector), the whole dimension ('W',
 * size 1, no index vector) or an index vector ('A', size = its length).
 * Indexes in the vectors are 1-based.
 *
 * Vectors and the type text come from the collector's heap (size_alloc,
 * index_alloc, generic_alloc) and are never freed explicitly. The checks
 * print what they found wrong on standard error and flush it; the printers
 * write to standard output. */

#include "util/base_array.h"
#include "util/crv_types.h"

typedef struct INDEX_SPEC {
  int ndims;
  int* dim_size;    /* per dimension the number of indexes given; 0 for a scalar index */
  char* index_type; /* ndims characters 'S', 'W' or 'A' */
  int** index;      /* per dimension the index vector, or null */
} INDEX_SPEC;

/* Fills spec with ndims and new size, index and type vectors, from three
 * variable arguments per dimension: the size (int), the index vector (int*,
 * kept, not copied) and the type character (passed as int). A null spec or a
 * negative ndims throws. */
void create_index_spec(INDEX_SPEC* spec, int ndims, ...);
/* A new index array; each dimension with a size above 0 gets a new vector of
 * that size, the others null. */
void alloc_index_spec(INDEX_SPEC* spec);
/* A new vector holding the n int arguments. */
int* make_index_array(int n, ...);

/* Odometer step over sizes: the last index moves fastest. Returns 1 when
 * every index wrapped around to 0 (also for no dimensions), else 0. */
modelica_boolean next_index(int ndims, int* indexes, const int* sizes);

modelica_boolean index_spec_ok(const INDEX_SPEC* spec);
/* 1 when spec has a's number of dimensions and all its indexes lie within
 * a's sizes. */
modelica_boolean index_spec_fit_base_array(const INDEX_SPEC* spec, const BASE_ARRAY* a);

/* "[2, :, {1,3}]" (no line break). */
void print_index_spec(const INDEX_SPEC* spec);
/* "{2,3}" and a line break. */
void print_size_array(int n, const int* sizes);

#endif

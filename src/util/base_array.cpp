/*
 * Keeps the shape part of arrays (number of dimensions and their sizes), checks it, and turns
 * subscripts into positions in the flat, row-major data. The functions that build a shape copy the
 * sizes into memory of their own but only store the data pointer. Checks come in two kinds: the
 * base_array_... tests report on stderr and return 0, while the others go through require and
 * throw, often with such a test as their condition.
 */
#include "util/base_array.h"

#include <stdio.h>

#include "util/crv_alloc_interface.h"
#include "util/error_stream.h"
#include "util/index_spec.h"
#include "util/var_info.h"

namespace {

/* A shape requirement that correct generated code always meets: a violation
 * throws the requirement's text. */
inline void require(int condition, const char* text) {
  if (!condition) throwStreamPrint(NULL, "%s", text);
}

// The copy lets callers pass a local array, as the 1d and 2d helpers below do.
int* copySizes(int ndims, const int* sizes) {
  int* copy = size_alloc(ndims);
  for (int i = 0; i < ndims; ++i) copy[i] = sizes[i];
  return copy;
}

void complain(const char* format, ...) CRV_PRINTF(1, 2);
void complain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fflush(stderr);
}

}  // namespace

// Sets the shape only and leaves a->data as it was. With ndims of 0 the sizes may be null, since
// none are read.
void alloc_base_array(BASE_ARRAY* a, int ndims, const int* sizes) {
  require(a != NULL && ndims >= 0 && (ndims == 0 || sizes != NULL), "ndims >= 0");
  a->ndims = ndims;
  a->dim_size = copySizes(ndims, sizes);
}

void simple_alloc_1d_base_array(BASE_ARRAY* a, int n, void* data) {
  const int sizes[1] = {n};
  base_array_create(a, data, 1, sizes);
}

void simple_alloc_2d_base_array(BASE_ARRAY* a, int rows, int cols, void* data) {
  const int sizes[2] = {rows, cols};
  base_array_create(a, data, 2, sizes);
}

void base_array_create(BASE_ARRAY* a, void* data, int ndims, const int* sizes) {
  alloc_base_array(a, ndims, sizes);
  a->data = data;
}

// Gives dest its own copy of the sizes; its data pointer is not touched, so the caller still has
// to provide the elements.
void clone_base_array_spec(const BASE_ARRAY* source, BASE_ARRAY* dest) {
  require(base_array_ok(source), "base_array_ok(source)");
  require(dest != NULL, "dest");
  dest->ndims = source->ndims;
  dest->dim_size = copySizes(source->ndims, source->dim_size);
  require(dest->dim_size != NULL, "dest->dim_size");
}

void clone_reverse_base_array_spec(const BASE_ARRAY* source, BASE_ARRAY* dest) {
  require(base_array_ok(source), "base_array_ok(source)");
  require(dest != NULL, "dest");
  const int n = source->ndims;
  dest->ndims = n;
  dest->dim_size = size_alloc(n);
  require(dest->dim_size != NULL, "dest->dim_size");
  // Sizes {2,3,4} become {4,3,2}, the shape of a transposed array.
  for (int i = 0; i < n; ++i) dest->dim_size[i] = source->dim_size[n - 1 - i];
}

int ndims_base_array(const BASE_ARRAY* a) {
  require(base_array_ok(a), "base_array_ok(a)");
  return a->ndims;
}

// The tests run in this order because each relies on the one before: the pointer, then the count,
// then the size list, then its entries. A size of 0 is accepted as an empty array, but dim_size
// must be set even when there are no dimensions.
modelica_boolean base_array_ok(const BASE_ARRAY* a) {
  if (a == NULL) {
    complain("base_array.c: array is NULL!\n");
    return 0;
  }
  if (a->ndims < 0) {
    complain("base_array.c: the number of array dimensions are < 0!\n");
    return 0;
  }
  if (a->dim_size == NULL) {
    complain("base_array.c: array dimensions sizes are NULL!\n");
    return 0;
  }
  for (int i = 0; i < a->ndims; ++i) {
    if (a->dim_size[i] < 0) {
      complain("base_array.c: array dimension size for dimension %d is %d < 0!\n", i, a->dim_size[i]);
      return 0;
    }
  }
  return 1;
}

modelica_boolean base_array_shape_eq(const BASE_ARRAY* a, const BASE_ARRAY* b) {
  if (!base_array_ok(a) || !base_array_ok(b)) return 0;
  if (a->ndims != b->ndims) {
    complain("a->ndims != b->ndims, %d != %d\n", a->ndims, b->ndims);
    return 0;
  }
  for (int i = 0; i < a->ndims; ++i) {
    if (a->dim_size[i] != b->dim_size[i]) {
      complain("a->dim_size[%d] != b->dim_size[%d], %d != %d\n", i, i, a->dim_size[i], b->dim_size[i]);
      return 0;
    }
  }
  return 1;
}

// An array without dimensions passes, as it holds exactly one element. A size other than 1 is an
// ordinary answer and prints nothing.
modelica_boolean base_array_one_element_ok(const BASE_ARRAY* a) {
  if (!base_array_ok(a)) return 0;
  for (int i = 0; i < a->ndims; ++i) {
    if (a->dim_size[i] != 1) return 0;
  }
  return 1;
}

/* With no arrays there is nothing that could differ. */
void check_base_array_dim_sizes(const BASE_ARRAY* const* elts, int n) {
  if (n <= 0) return;
  require(elts != NULL, "elts");
  // All arrays are checked before any shape is compared, since the loops below read elts[0] and
  // the others directly.
  for (int i = 0; i < n; ++i) require(base_array_ok(elts[i]), "base_array_ok(elts[i])");
  const int ndims = elts[0]->ndims;
  for (int i = 1; i < n; ++i) require(elts[i]->ndims == ndims, "Not same number of dimensions");
  for (int dim = 0; dim < ndims; ++dim) {
    for (int i = 1; i < n; ++i) {
      require(elts[0]->dim_size[dim] == elts[i]->dim_size[dim], "Dimensions size not same");
    }
  }
}

// For joining arrays along dimension k, counted from 1: that size may differ, the others must
// agree. With k = 2 the shapes {2,3} and {2,5} pass, while {2,3} and {4,3} throw.
void check_base_array_dim_sizes_except(int k, const BASE_ARRAY* const* elts, int n) {
  if (n <= 0) return;
  require(elts != NULL, "elts");
  for (int i = 0; i < n; ++i) require(base_array_ok(elts[i]), "base_array_ok(elts[i])");
  const int except = k - 1;
  const int ndims = elts[0]->ndims;
  for (int i = 1; i < n; ++i) require(elts[i]->ndims == ndims, "Not same number of dimensions");
  for (int curdim = 0; curdim < ndims; ++curdim) {
    if (curdim == except) continue;
    // Unlike the plain check, this one refuses empty arrays, unless the zero is in the excepted
    // dimension.
    require(elts[0]->dim_size[curdim] != 0, "elts[0]->dim_size[curdim]");
    for (int i = 1; i < n; ++i) {
      require(elts[0]->dim_size[curdim] == elts[i]->dim_size[curdim], "Dimensions size not same");
    }
  }
}

// Takes subscripts counted from 0 and does not test them against the sizes, so the caller must
// keep them in range. For sizes {2,3} and indexes {1,2} the result is 1 * 3 + 2 = 5.
int calc_base_index(int ndims, const int* indexes, const BASE_ARRAY* a) {
  require(a != NULL && ndims == a->ndims, "ndims == arr->ndims");
  long index = 0;
  for (int i = 0; i < ndims; ++i) index = index * a->dim_size[i] + indexes[i];
  return (int)index;
}

int calc_base_index_va(const BASE_ARRAY* a, int ndims, va_list subscripts) {
  /* The subscripts are read against a's sizes, so there must be no more of
   * them than a has dimensions. */
  require(base_array_ok(a), "base_array_ok(arr)");
  require(ndims == a->ndims, "ndims == arr->ndims");
  long index = 0;
  for (int i = 0; i < ndims; ++i) {
    const int subscript = va_arg(subscripts, int);
    // Subscripts count from 1 here: for sizes {2,3} the pair (2,3) becomes 1 and 2 and gives
    // position 5, the last one.
    const int s = subscript - 1;
    if (s < 0 || s >= a->dim_size[i]) {
      crv_assert(NULL, crv_dummyFileInfo, "Dimension %d has bounds 1..%d, got array subscript %d", i + 1,
                 a->dim_size[i], subscript);
      /* A handler that returns must not let the bad subscript through. */
      throwStreamPrint(NULL, "Dimension %d has bounds 1..%d, got array subscript %d", i + 1, a->dim_size[i],
                       subscript);
    }
    index = index * a->dim_size[i] + s;
  }
  return (int)index;
}

// Maps a position within a slice to one in the whole array. For sizes {4,5}, a scalar index 3 in
// the first dimension and a null entry (the whole dimension) in the second, indexes {0,2} give 2 *
// 5 + 2 = 12.
int calc_base_index_spec(int ndims, const int* indexes, const BASE_ARRAY* a, const INDEX_SPEC* spec) {
  require(base_array_ok(a), "base_array_ok(arr)");
  require(index_spec_ok(spec), "index_spec_ok(spec)");
  require(index_spec_fit_base_array(spec, a), "index_spec_fit_base_array(spec, arr)");
  require(ndims == a->ndims && ndims == spec->ndims, "(ndims == arr->ndims) && (ndims == spec->ndims)");
  long index = 0;
  for (int i = 0; i < ndims; ++i) {
    int k = indexes[i];
    if (spec->index[i] != NULL) {
      /* A scalar index has one entry, whatever the caller counts there. */
      const int position = spec->dim_size[i] == 0 ? 0 : k;
      require(position >= 0 && position < (spec->dim_size[i] == 0 ? 1 : spec->dim_size[i]),
              "indexes[i] within the slice");
      // Entries of the index list count from 1, whereas positions in the slice count from 0.
      k = spec->index[i][position] - 1;
    } else {
      require(k >= 0 && k < a->dim_size[i], "indexes[i] within the slice");
    }
    index = index * a->dim_size[i] + k;
  }
  return (int)index;
}

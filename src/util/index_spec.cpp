/*
 * Builds, checks, steps through and prints slice descriptions. A description is filled from
 * variable arguments, or has its index vectors allocated from sizes already set. The two checks
 * are meant to run in order: the first establishes that the pointers and sizes are usable, the
 * second relies on that and compares the index values with an array's sizes. The checks report a
 * failure by returning 0, whereas the two functions that fill a description throw.
 */
#include "util/index_spec.h"

#include <stdarg.h>
#include <stdio.h>

#include "util/crv_alloc_interface.h"
#include "util/error_stream.h"

namespace {

inline void require(int condition, const char* text) {
  if (!condition) throwStreamPrint(NULL, "%s", text);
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

void create_index_spec(INDEX_SPEC* spec, int ndims, ...) {
  require(spec != NULL && ndims >= 0, "ndims >= 0");
  spec->ndims = ndims;
  spec->dim_size = size_alloc(ndims);
  spec->index = index_alloc(ndims);
  // One element more than there are dimensions, so the request is not empty even for ndims 0.
  spec->index_type = (char*)generic_alloc(ndims + 1, sizeof(char));
  va_list args;
  va_start(args, ndims);
  for (int i = 0; i < ndims; ++i) {
    spec->dim_size[i] = va_arg(args, int);
    // Read as int*, so a caller giving no index vector must pass a typed null pointer; a plain 0
    // would be fetched as an int.
    spec->index[i] = va_arg(args, int*);
    spec->index_type[i] = (char)va_arg(args, int); /* a char argument arrives as int */
  }
  va_end(args);
}

// The caller sets ndims and dim_size first; index_type is left as it is and any earlier index
// array is replaced.
void alloc_index_spec(INDEX_SPEC* spec) {
  require(spec != NULL && spec->ndims >= 0 && (spec->ndims == 0 || spec->dim_size != NULL), "ndims >= 0");
  spec->index = index_alloc(spec->ndims);
  for (int i = 0; i < spec->ndims; ++i) spec->index[i] = spec->dim_size[i] > 0 ? size_alloc(spec->dim_size[i]) : NULL;
}

int* make_index_array(int n, ...) {
  int* indexes = size_alloc(n);
  va_list args;
  va_start(args, n);
  for (int i = 0; i < n; ++i) indexes[i] = va_arg(args, int);
  va_end(args);
  return indexes;
}

// Indexes here are 0-based, unlike those in the index vectors. With sizes {2,3}, {0,2} steps to
// {1,0} and returns 0, and {1,2} wraps to {0,0} and returns 1. A size of 0 behaves like a size of
// 1, so callers have to rule out empty arrays before visiting the first position.
modelica_boolean next_index(int ndims, int* indexes, const int* sizes) {
  for (int i = ndims - 1; i >= 0; --i) {
    if (indexes[i] + 1 < sizes[i]) {
      ++indexes[i];
      return 0;
    }
    indexes[i] = 0;
  }
  return 1;
}

modelica_boolean index_spec_ok(const INDEX_SPEC* spec) {
  if (spec == NULL) {
    complain("index_spec_ok: the index spec is NULL!\n");
    return 0;
  }
  if (spec->ndims < 0) {
    complain("index_spec_ok: the index spec dimensions are negative: %d!\n", spec->ndims);
    return 0;
  }
  if (spec->dim_size == NULL) {
    complain("index_spec_ok: the index spec dimensions sizes is NULL!\n");
    return 0;
  }
  if (spec->index == NULL) {
    complain("index_spec_ok: the index spec index array is NULL!\n");
    return 0;
  }
  for (int i = 0; i < spec->ndims; ++i) {
    if (spec->dim_size[i] < 0) {
      complain("index_spec_ok: the index spec dimension size for dimension %d is negative: %d!\n", i,
               spec->dim_size[i]);
      return 0;
    }
    // A missing vector means the whole dimension, which is recorded with size 1. A scalar has size
    // 0 but still needs its one-entry vector, so null is refused there.
    if (spec->index[i] == NULL && spec->dim_size[i] != 1) {
      complain("index[%d] == 0, size == %d\n", i, spec->dim_size[i]);
      return 0;
    }
  }
  return 1;
}

// Reads dim_size and index without testing them, so the description should have passed
// index_spec_ok first.
modelica_boolean index_spec_fit_base_array(const INDEX_SPEC* spec, const BASE_ARRAY* a) {
  if (spec == NULL || a == NULL) return 0;
  if (spec->ndims != a->ndims) {
    complain("index spec dimensions and array dimensions do not agree %d != %d\n", spec->ndims, a->ndims);
    return 0;
  }
  for (int i = 0; i < spec->ndims; ++i) {
    const int* index = spec->index[i];
    if (index == NULL) continue; /* the whole dimension */
    // A scalar's size of 0 would make the loop below run zero times and leave its index untested.
    // For a dimension of size 3, the values 1 to 3 pass.
    if (spec->dim_size[i] == 0) {
      if (index[0] <= 0 || index[0] > a->dim_size[i]) {
        complain("scalar s->index[%d][0] == %d incorrect, a->dim_size[%d] == %d\n", i, index[0], i, a->dim_size[i]);
        return 0;
      }
    } else {
      for (int j = 0; j < spec->dim_size[i]; ++j) {
        if (index[j] <= 0 || index[j] > a->dim_size[i]) {
          complain("array s->index[%d][%d] == %d incorrect, a->dim_size[%d] == %d\n", i, j, index[j], i,
                   a->dim_size[i]);
          return 0;
        }
      }
    }
  }
  return 1;
}

void print_index_spec(const INDEX_SPEC* spec) {
  printf("[");
  for (int i = 0; i < spec->ndims; ++i) {
    // The type character alone selects the form, so it has to agree with the size and vector: 'S'
    // and 'A' both read through index[i].
    switch (spec->index_type[i]) {
      case 'S':
        printf("%d", spec->index[i][0]);
        break;
      case 'W':
        printf(":");
        break;
      case 'A':
        printf("{");
        for (int j = 0; j < spec->dim_size[i]; ++j) printf(j ? ",%d" : "%d", spec->index[i][j]);
        printf("}");
        break;
      default:
        printf("INVALID TYPE %c.", spec->index_type[i]);
        break;
    }
    if (i + 1 < spec->ndims) printf(", ");
  }
  printf("]");
  fflush(stdout);
}

void print_size_array(int n, const int* sizes) {
  printf("{");
  for (int i = 0; i < n; ++i) printf(i + 1 < n ? "%d," : "%d", sizes[i]);
  printf("}\n");
  fflush(stdout);
}

/*
 * Checks array shapes, the linear index of an element and the consistency checks on both. Shapes
 * are built from plain size lists, and indexes are computed from 0-based index lists as well as
 * from 1-based variadic subscripts. Failures come in two forms: some checks return 0 and print a
 * reason, which FdCapture collects, while others throw, which the fixture's throws() turns into a
 * message to compare. One test replaces the global assertion handler for its duration and must put
 * it back.
 */
#include "util/base_array.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "kit/log_capture.h"
#include "util/bound_record_fixture.h"
#include "util/index_spec.h"

namespace {

using BaseArray = BoundRecordTest;

// The size list is destroyed on return, so the result is usable only because alloc_base_array
// copies the sizes. An empty list gives an array with no dimensions.
BASE_ARRAY shaped(std::vector<int> sizes) {
  BASE_ARRAY a = {};
  alloc_base_array(&a, (int)sizes.size(), sizes.data());
  return a;
}

std::vector<int> sizesOf(const BASE_ARRAY& a) { return std::vector<int>(a.dim_size, a.dim_size + a.ndims); }

// Wraps the va_list function in an ordinary variadic call. The number of int subscripts passed
// must match ndims, since the callee has no other way to know how many there are.
int indexOfSubscripts(const BASE_ARRAY* a, int ndims, ...) {
  va_list args;
  va_start(args, ndims);
  const int index = calc_base_index_va(a, ndims, args);
  va_end(args);
  return index;
}

/* The subscripts of a test array of at most three dimensions, 1-based. */
int indexOfSubscriptVector(const BASE_ARRAY* a, const std::vector<int>& s) {
  // The number of variadic arguments is fixed at compile time, so each length needs its own call.
  // The vector must hold one to three subscripts.
  switch (s.size()) {
    case 1:
      return indexOfSubscripts(a, 1, s[0]);
    case 2:
      return indexOfSubscripts(a, 2, s[0], s[1]);
    default:
      return indexOfSubscripts(a, 3, s[0], s[1], s[2]);
  }
}

TEST_F(BaseArray, ShapesAreCopiedAndDataKept) {
  int sizes[3] = {2, 3, 4};
  double data[24] = {};
  BASE_ARRAY a = {};
  base_array_create(&a, data, 3, sizes);
  sizes[0] = 9; /* the array holds its own copy */
  EXPECT_EQ(sizesOf(a), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(a.data, data);
  EXPECT_EQ(ndims_base_array(&a), 3);

  BASE_ARRAY one = {}, two = {};
  simple_alloc_1d_base_array(&one, 5, data);
  simple_alloc_2d_base_array(&two, 4, 6, data);
  EXPECT_EQ(sizesOf(one), (std::vector<int>{5}));
  EXPECT_EQ(sizesOf(two), (std::vector<int>{4, 6}));
  EXPECT_EQ(two.data, data);

  BASE_ARRAY clone = {}, reversed = {};
  // Set before the clone so that the check below can tell that copying the shape leaves the data
  // pointer alone.
  clone.data = data + 1;
  clone_base_array_spec(&a, &clone);
  clone_reverse_base_array_spec(&a, &reversed);
  EXPECT_EQ(sizesOf(clone), (std::vector<int>{2, 3, 4}));
  // Equal sizes at different addresses: the clone owns a separate size list.
  EXPECT_NE(clone.dim_size, a.dim_size);
  EXPECT_EQ(clone.data, data + 1); /* the elements are the caller's business */
  EXPECT_EQ(sizesOf(reversed), (std::vector<int>{4, 3, 2}));

  BASE_ARRAY scalar = shaped({});
  EXPECT_EQ(ndims_base_array(&scalar), 0);
  // The target already has three dimensions here, so this also shows that an earlier shape is
  // replaced.
  clone_base_array_spec(&scalar, &clone);
  EXPECT_EQ(clone.ndims, 0);
}

/* Walking every element in row-major order counts 0, 1, 2, ...: the linear
 * index of the 0-based indexes and of the 1-based subscripts must follow. */
TEST_F(BaseArray, LinearIndexesFollowRowMajorOrder) {
  // {2, 3} and {3, 2} would expose swapped strides, and the sizes of 1 cover dimensions whose
  // index never moves.
  const std::vector<std::vector<int>> shapes = {{7}, {2, 3}, {3, 2}, {2, 3, 4}, {1, 5, 1}, {4, 1, 3}};
  for (const auto& shape : shapes) {
    BASE_ARRAY a = shaped(shape);
    std::vector<int> indexes(shape.size(), 0);
    int count = 0;
    // The body runs before the first step because the all-zero index is an element too. next_index
    // moves the last index fastest and returns nonzero once the walk is over: for {2, 3} it goes
    // 0,0 then 0,1 then 0,2 then 1,0.
    do {
      ASSERT_EQ(calc_base_index((int)shape.size(), indexes.data(), &a), count);
      std::vector<int> subscripts(indexes);
      for (int& s : subscripts) ++s;
      ASSERT_EQ(indexOfSubscriptVector(&a, subscripts), count);
      ++count;
    } while (!next_index((int)shape.size(), indexes.data(), shape.data()));
    int elements = 1;
    for (int s : shape) elements *= s;
    // Guards the walk itself: if it stopped early, the index checks above would pass on fewer
    // elements. For {2, 3, 4} the count must be 24.
    EXPECT_EQ(count, elements);
  }

  BASE_ARRAY a = shaped({2, 3});
  const int indexes[2] = {1, 2};
  // Row 1 of three columns, column 2: 1 * 3 + 2 = 5. The subscripts 2, 3 on the next line name the
  // same element.
  EXPECT_EQ(calc_base_index(2, indexes, &a), 5);
  EXPECT_EQ(indexOfSubscripts(&a, 2, 2, 3), 5);
}

/* What reached the assertion handler; the handler in place then does its
 * own work (it jumps to the catch point). */
struct AssertCall {
  int calls;
  THREAD_DATA* threadData;
  FILE_INFO info;
  char message[256];
};
AssertCall lastAssert;
crv_assert_t installedAssert;

// The numbers count parameters from one: the format is the third and its arguments start at the
// fourth.
void recordingAssert(THREAD_DATA* threadData, FILE_INFO info, const char* format, ...) CRV_PRINTF(3, 4);
void recordingAssert(THREAD_DATA* threadData, FILE_INFO info, const char* format, ...) {
  lastAssert.calls++;
  lastAssert.threadData = threadData;
  lastAssert.info = info;
  va_list args;
  va_start(args, format);
  vsnprintf(lastAssert.message, sizeof(lastAssert.message), format, args);
  va_end(args);
  // The text is already formatted and the argument list used up, so it goes on through "%s";
  // passed as a format, a percent sign in it would ask for arguments that are not there.
  installedAssert(threadData, info, "%s", lastAssert.message);
}

TEST_F(BaseArray, SubscriptOutOfBoundsGoesToTheAssertionHandler) {
  BASE_ARRAY a = shaped({2, 3});
  // Subscripts and dimension numbers both count from 1 in these messages. Values just below, just
  // above and far outside the bounds are tried, with the other subscript valid, so only one
  // dimension can be blamed.
  struct Case {
    int first, second;
    const char* message;
  } const cases[] = {
      {2, 4, "Dimension 2 has bounds 1..3, got array subscript 4"},
      {1, 0, "Dimension 2 has bounds 1..3, got array subscript 0"},
      {3, 1, "Dimension 1 has bounds 1..2, got array subscript 3"},
      {0, 1, "Dimension 1 has bounds 1..2, got array subscript 0"},
      {-5, 1, "Dimension 1 has bounds 1..2, got array subscript -5"},
  };
  // Saved before the replacement, since recordingAssert forwards to this pointer and would
  // otherwise have no real handler to throw through.
  installedAssert = crv_assert;
  crv_assert = recordingAssert;
  for (const Case& c : cases) {
    FdCapture err;
    // Cleared for each case, so that a call count of 1 speaks for this case alone.
    lastAssert = {};
    std::string message;
    EXPECT_TRUE(throws([&] { indexOfSubscripts(&a, 2, c.first, c.second); }, &message)) << c.message;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(lastAssert.calls, 1);
    EXPECT_STREQ(lastAssert.message, c.message);
    EXPECT_EQ(lastAssert.threadData, nullptr); /* the bound record is the handler's to find */
    EXPECT_STREQ(lastAssert.info.filename, "");
    EXPECT_EQ(lastAssert.info.lineStart, -1);
  }
  // The handler is global; left in place, the recorder would also serve the tests that follow.
  crv_assert = installedAssert;
}

TEST_F(BaseArray, ChecksPrintWhatIsWrong) {
  // The printed dimension counts from 0, unlike the one in the subscript messages: "dimension 1 is
  // -4" refers to negative[1], the second entry.
  int sizes[2] = {2, 3}, negative[3] = {2, -4, 1};
  BASE_ARRAY good = {2, sizes, NULL};
  BASE_ARRAY noDims = {-1, sizes, NULL};
  BASE_ARRAY noSizes = {2, NULL, NULL};
  BASE_ARRAY badSize = {3, negative, NULL};
  struct Case {
    const BASE_ARRAY* a;
    int ok;
    const char* text;
  } const cases[] = {
      {&good, 1, ""},
      {NULL, 0, "base_array.c: array is NULL!\n"},
      {&noDims, 0, "base_array.c: the number of array dimensions are < 0!\n"},
      {&noSizes, 0, "base_array.c: array dimensions sizes are NULL!\n"},
      {&badSize, 0, "base_array.c: array dimension size for dimension 1 is -4 < 0!\n"},
  };
  for (const Case& c : cases) {
    FdCapture err;
    EXPECT_EQ(base_array_ok(c.a), c.ok) << c.text;
    EXPECT_EQ(err.finish(), c.text);
  }
}

TEST_F(BaseArray, ShapeEqualityComparesEveryDimension) {
  // The number of dimensions is compared before any size, and only the first difference is
  // printed: {2, 3} against {3, 2} differs in both sizes but reports index 0 alone.
  struct Case {
    std::vector<int> a, b;
    int equal;
    const char* text;
  } const cases[] = {
      {{2, 3}, {2, 3}, 1, ""},
      {{}, {}, 1, ""},
      {{2, 3}, {3, 2}, 0, "a->dim_size[0] != b->dim_size[0], 2 != 3\n"},
      {{2, 3}, {2, 4}, 0, "a->dim_size[1] != b->dim_size[1], 3 != 4\n"},
      {{2, 3, 4}, {2, 3, 5}, 0, "a->dim_size[2] != b->dim_size[2], 4 != 5\n"},
      {{2, 3}, {2, 3, 1}, 0, "a->ndims != b->ndims, 2 != 3\n"},
  };
  for (const Case& c : cases) {
    BASE_ARRAY a = shaped(c.a), b = shaped(c.b);
    FdCapture err;
    EXPECT_EQ(base_array_shape_eq(&a, &b), c.equal) << c.text;
    EXPECT_EQ(err.finish(), c.text);
  }
}

TEST_F(BaseArray, OneElementMeansEverySizeIsOne) {
  // An array with no dimensions counts as one element, as no size differs from 1. A size of 0 does
  // not pass.
  const struct {
    std::vector<int> shape;
    int one;
  } cases[] = {{{}, 1}, {{1}, 1}, {{1, 1, 1}, 1}, {{1, 2}, 0}, {{0}, 0}, {{3, 1}, 0}};
  for (const auto& c : cases) {
    BASE_ARRAY a = shaped(c.shape);
    EXPECT_EQ(base_array_one_element_ok(&a), c.one) << c.shape.size();
  }
}

TEST_F(BaseArray, SizeCheckersCompareAllArraysInAllDimensions) {
  BASE_ARRAY a = shaped({2, 3, 4}), same = shaped({2, 3, 4}), lastDiffers = shaped({2, 3, 5});
  BASE_ARRAY firstDiffers = shaped({7, 3, 4}), flat = shaped({2, 12}), zero = shaped({2, 0, 4});
  struct Case {
    // Any other value is the 1-based dimension left out of the comparison. With 1, the sizes 2 and
    // 7 of the first dimension are ignored; with 3, the sizes 4 and 5 of the last.
    int except; /* 0: check_base_array_dim_sizes */
    std::vector<const BASE_ARRAY*> elts;
    const char* message; /* null: passes */
  } const cases[] = {
      {0, {&a, &same, &same}, NULL},
      {0, {&a}, NULL},
      {0, {}, NULL},
      {0, {&a, &same, &lastDiffers}, "Dimensions size not same"},
      {0, {&a, &same, &flat}, "Not same number of dimensions"},
      {1, {&a, &firstDiffers, &same}, NULL},
      {3, {&a, &lastDiffers}, NULL},
      {1, {&a, &same, &lastDiffers}, "Dimensions size not same"},
      {1, {&a, &flat}, "Not same number of dimensions"},
      {1, {&zero, &zero}, "elts[0]->dim_size[curdim]"},
      {2, {&zero, &zero}, NULL},
  };
  // The two zero cases differ only in the skipped dimension. Skipping 1 compares the second, whose
  // size 0 is refused even though both arrays agree; skipping 2 passes over it.
  for (const Case& c : cases) {
    std::string message;
    const bool threw = throws(
        [&] {
          if (c.except == 0) {
            check_base_array_dim_sizes(c.elts.data(), (int)c.elts.size());
          } else {
            check_base_array_dim_sizes_except(c.except, c.elts.data(), (int)c.elts.size());
          }
        },
        &message);
    EXPECT_EQ(threw, c.message != NULL) << (c.message ? c.message : "passes");
    if (c.message) {
      EXPECT_EQ(message, c.message);
    }
  }
}

// The expected messages are the source text of the failed requirements, so rewording a condition
// in the library, even just its spacing, changes what these cases must expect.
TEST_F(BaseArray, BrokenShapesThrowTheFailedRequirement) {
  BASE_ARRAY good = shaped({2, 3}), noSizes = {2, NULL, NULL}, dest = {};
  INDEX_SPEC spec = {};
  // The null index array is cast because the call is variadic: a bare NULL may be passed as an
  // integer of another width than a pointer.
  create_index_spec(&spec, 2, 0, make_index_array(1, 2), 'S', 1, (int*)NULL, 'W');
  INDEX_SPEC tooFar = {};
  // The single index is 3, while the first dimension of the array has size 2. The specification is
  // well formed by itself and fails only against this array.
  create_index_spec(&tooFar, 2, 0, make_index_array(1, 3), 'S', 1, (int*)NULL, 'W');
  // Borrows the size list of the good array and leaves the remaining pointers null, so the failure
  // comes from the missing index data and not from the sizes.
  INDEX_SPEC noIndex = {2, good.dim_size, NULL, NULL};
  const int indexes[3] = {0, 0, 0};
  struct Case {
    std::function<void()> call;
    const char* message;
  } const cases[] = {
      {[&] { clone_base_array_spec(&noSizes, &dest); }, "base_array_ok(source)"},
      {[&] { clone_reverse_base_array_spec(NULL, &dest); }, "base_array_ok(source)"},
      {[&] { ndims_base_array(&noSizes); }, "base_array_ok(a)"},
      {[&] { calc_base_index(3, indexes, &good); }, "ndims == arr->ndims"},
      {[&] { indexOfSubscripts(&good, 1, 1); }, "ndims == arr->ndims"},
      {[&] { calc_base_index_spec(2, indexes, &noSizes, &spec); }, "base_array_ok(arr)"},
      {[&] { calc_base_index_spec(2, indexes, &good, &noIndex); }, "index_spec_ok(spec)"},
      {[&] { calc_base_index_spec(2, indexes, &good, NULL); }, "index_spec_ok(spec)"},
      {[&] { calc_base_index_spec(2, indexes, &good, &tooFar); }, "index_spec_fit_base_array(spec, arr)"},
      {[&] { calc_base_index_spec(3, indexes, &good, &spec); }, "(ndims == arr->ndims) && (ndims == spec->ndims)"},
  };
  for (const Case& c : cases) {
    FdCapture err; /* the checks' own reports */
    std::string message;
    EXPECT_TRUE(throws(c.call, &message)) << c.message;
    EXPECT_EQ(message, c.message);
  }
  // The requirement text is expected in the fixture's log as well as in the thrown message.
  EXPECT_TRUE(contains(log_.text(), "base_array_ok(source)"));
}

}  // namespace

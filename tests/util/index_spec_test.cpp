/*
 * Exercises index specs, which pick a slice of a base array with one entry per dimension: size 0
 * and a single index for a scalar 'S', size 1 and a null index for a whole dimension 'W', or a
 * count and that many indices for a vector 'A'. Indices stored in a spec count from 1, while the
 * positions given to next_index and calc_base_index_spec count from 0. The tests build specs by
 * hand or through create_index_spec, then compare fields, offsets, thrown messages and printed
 * text.
 */
#include "util/index_spec.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kit/log_capture.h"
#include "util/base_array.h"
#include "util/bound_record_fixture.h"

namespace {

using IndexSpec = BoundRecordTest;

BASE_ARRAY shaped(std::vector<int> sizes) {
  BASE_ARRAY a = {};
  alloc_base_array(&a, (int)sizes.size(), sizes.data());
  return a;
}

std::string printed(const INDEX_SPEC* spec) {
  // The capture has to exist before the printer runs, since it collects what goes to descriptor 1
  // from then until finish().
  FdCapture out(1);
  print_index_spec(spec);
  return out.finish();
}

TEST_F(IndexSpec, CreatedFromTriplesOfSizeVectorAndType) {
  int* scalar = make_index_array(1, 2);
  int* vector = make_index_array(2, 1, 3);
  INDEX_SPEC spec = {};
  // Each dimension is three variadic arguments: size, index pointer, type. The null of a whole
  // dimension is cast to int* because a bare NULL may travel as an integer, which need not match
  // the pointer the callee reads.
  create_index_spec(&spec, 3, 0, scalar, 'S', 1, (int*)NULL, 'W', 2, vector, 'A');
  ASSERT_EQ(spec.ndims, 3);
  EXPECT_EQ(std::vector<int>(spec.dim_size, spec.dim_size + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_STREQ(spec.index_type, "SWA"); /* ndims characters and a NUL */
  EXPECT_EQ(spec.index[0], scalar);
  EXPECT_EQ(spec.index[1], nullptr);
  EXPECT_EQ(spec.index[2], vector);
  EXPECT_EQ(std::vector<int>(vector, vector + 2), (std::vector<int>{1, 3}));
  EXPECT_EQ(index_spec_ok(&spec), 1);

  INDEX_SPEC none = {};
  // With no dimensions there are no triples to read, yet index_type still becomes an empty string
  // instead of staying null.
  create_index_spec(&none, 0);
  EXPECT_EQ(none.ndims, 0);
  EXPECT_STREQ(none.index_type, "");
  EXPECT_EQ(printed(&none), "[]");

  std::string message;
  EXPECT_TRUE(throws([] { create_index_spec(NULL, 1, 0, (int*)NULL, 'S'); }, &message));
  EXPECT_EQ(message, "ndims >= 0");
}

TEST_F(IndexSpec, AllocationGivesVectorsToDimensionsWithSizes) {
  // A size above 0 gets a vector, and that includes size 1, which create_index_spec also records
  // for a whole dimension with a null index.
  int sizes[4] = {0, 3, 1, 0};
  INDEX_SPEC spec = {4, sizes, NULL, NULL};
  alloc_index_spec(&spec);
  ASSERT_NE(spec.index, nullptr);
  EXPECT_EQ(spec.index[0], nullptr);
  ASSERT_NE(spec.index[1], nullptr);
  ASSERT_NE(spec.index[2], nullptr);
  EXPECT_EQ(spec.index[3], nullptr);
  spec.index[1][2] = 7; /* room for three */
  EXPECT_EQ(spec.index[1][2], 7);
}

TEST_F(IndexSpec, NextIndexIsAnOdometer) {
  struct Case {
    std::vector<int> sizes, from, to;
    int wrapped;
  } const cases[] = {
      {{2, 3}, {0, 2}, {1, 0}, 0}, {{2, 3}, {1, 2}, {0, 0}, 1}, {{2, 3}, {0, 0}, {0, 1}, 0},
      {{2, 3, 2}, {0, 2, 1}, {1, 0, 0}, 0}, {{4}, {3}, {0}, 1}, {{1, 1}, {0, 0}, {0, 0}, 1},
      {{}, {}, {}, 1},
  };
  // The last dimension runs fastest; a position that reaches its size returns to 0 and carries to
  // the left. With sizes {2,3,2}, {0,2,1} goes: 1+1 reaches 2 and carries, 2+1 reaches 3 and
  // carries, 0 becomes 1, so {1,0,0} and result 0. The result is 1 once the carry leaves the first
  // dimension, and also for no dimensions, so a do-while loop on it visits a zero-dimensional
  // slice exactly once.
  for (const Case& c : cases) {
    std::vector<int> indexes = c.from;
    EXPECT_EQ(next_index((int)c.sizes.size(), indexes.data(), c.sizes.data()), c.wrapped);
    EXPECT_EQ(indexes, c.to);
  }
}

TEST_F(IndexSpec, ChecksPrintWhatIsWrong) {
  int* two = make_index_array(1, 2);
  int* vector = make_index_array(2, 1, 3);
  int sizes[2] = {0, 2}, whole[2] = {1, 1}, negative[2] = {0, -2}, wideWhole[2] = {0, 4};
  int* indexes[2] = {two, vector};
  int* noVectors[2] = {two, NULL};
  int* bothWhole[2] = {NULL, NULL};
  // The cast only satisfies the char* field: the string is a literal, so nothing may write through
  // index_type of these specs.
  const INDEX_SPEC good = {2, sizes, (char*)"SA", indexes};
  const INDEX_SPEC allWhole = {2, whole, (char*)"WW", bothWhole};
  // From here on the specs carry no type string, so their verdict has to come from counts, sizes
  // and pointers alone.
  const INDEX_SPEC negDims = {-1, sizes, NULL, indexes};
  const INDEX_SPEC noSizes = {2, NULL, NULL, indexes};
  const INDEX_SPEC noIndex = {2, sizes, NULL, NULL};
  const INDEX_SPEC negSize = {2, negative, NULL, indexes};
  // A null index passes with size 1, as in allWhole, but not with size 4, which promises four
  // entries to read.
  const INDEX_SPEC missing = {2, wideWhole, NULL, noVectors};
  struct Case {
    const INDEX_SPEC* spec;
    int ok;
    const char* text;
  } const cases[] = {
      {&good, 1, ""},
      {&allWhole, 1, ""},
      {NULL, 0, "index_spec_ok: the index spec is NULL!\n"},
      {&negDims, 0, "index_spec_ok: the index spec dimensions are negative: -1!\n"},
      {&noSizes, 0, "index_spec_ok: the index spec dimensions sizes is NULL!\n"},
      {&noIndex, 0, "index_spec_ok: the index spec index array is NULL!\n"},
      {&negSize, 0, "index_spec_ok: the index spec dimension size for dimension 1 is negative: -2!\n"},
      {&missing, 0, "index[1] == 0, size == 4\n"},
  };
  for (const Case& c : cases) {
    FdCapture err;
    EXPECT_EQ(index_spec_ok(c.spec), c.ok) << c.text;
    EXPECT_EQ(err.finish(), c.text);
  }
}

TEST_F(IndexSpec, FitToAnArrayChecksEveryIndex) {
  BASE_ARRAY a = shaped({2, 3});
  BASE_ARRAY cube = shaped({2, 3, 4});
  struct Case {
    INDEX_SPEC spec;
    const BASE_ARRAY* array;
    int fits;
    const char* text;
  };
  // Derives the types from the arguments: in the first dimension size 0 means scalar and otherwise
  // vector, in the second a null index means whole and otherwise vector. A whole first dimension
  // or a scalar second one cannot be built this way.
  auto spec2 = [](int size0, int* index0, int size1, int* index1) {
    INDEX_SPEC s = {};
    create_index_spec(&s, 2, size0, index0, size0 ? 'A' : 'S', size1, index1, index1 ? 'A' : 'W');
    return s;
  };
  const Case cases[] = {
      {spec2(0, make_index_array(1, 2), 3, make_index_array(3, 3, 1, 2)), &a, 1, ""},
      {spec2(2, make_index_array(2, 2, 1), 1, NULL), &a, 1, ""},
      {spec2(0, make_index_array(1, 3), 1, NULL), &a, 0, "scalar s->index[0][0] == 3 incorrect, a->dim_size[0] == 2\n"},
      {spec2(0, make_index_array(1, 0), 1, NULL), &a, 0, "scalar s->index[0][0] == 0 incorrect, a->dim_size[0] == 2\n"},
      {spec2(0, make_index_array(1, 1), 3, make_index_array(3, 1, 2, 4)), &a, 0,
       "array s->index[1][2] == 4 incorrect, a->dim_size[1] == 3\n"},
      {spec2(2, make_index_array(2, 1, -1), 1, NULL), &a, 0,
       "array s->index[0][1] == -1 incorrect, a->dim_size[0] == 2\n"},
      {spec2(0, make_index_array(1, 1), 1, NULL), &cube, 0,
       "index spec dimensions and array dimensions do not agree 2 != 3\n"},
  };
  // Valid indices run from 1 to the size of the array's dimension, both ends included: for size 2,
  // both 0 and 3 are refused. The message gives the dimension and the place in its index array,
  // both counted from 0.
  for (const Case& c : cases) {
    FdCapture err;
    EXPECT_EQ(index_spec_fit_base_array(&c.spec, c.array), c.fits) << c.text;
    EXPECT_EQ(err.finish(), c.text);
  }
}

TEST_F(IndexSpec, PrintersWriteTheirForms) {
  INDEX_SPEC spec = {};
  create_index_spec(&spec, 3, 0, make_index_array(1, 2), 'S', 1, (int*)NULL, 'W', 2, make_index_array(2, 1, 3),
                    'A');
  EXPECT_EQ(printed(&spec), "[2, :, {1,3}]");
  // Writing here is allowed because create_index_spec supplied the type string, unlike the
  // literals in the hand-built specs.
  spec.index_type[1] = 'X';
  EXPECT_EQ(printed(&spec), "[2, INVALID TYPE X., {1,3}]");

  const struct {
    std::vector<int> sizes;
    const char* text;
  } cases[] = {{{2, 3}, "{2,3}\n"}, {{7}, "{7}\n"}, {{1, 0, 12}, "{1,0,12}\n"}};
  for (const auto& c : cases) {
    FdCapture out(1);
    print_size_array((int)c.sizes.size(), c.sizes.data());
    EXPECT_EQ(out.finish(), c.text);
  }
}

/* The element of a slice, against the element found by hand: the row of the
 * array picked by the scalar index or the index vector, the column through
 * the whole dimension or the vector. */
TEST_F(IndexSpec, SliceElementsMapThroughTheIndexVectors) {
  BASE_ARRAY a = shaped({3, 4});
  const std::vector<int> rows = {1, 3}, columns = {4, 1, 2};
  INDEX_SPEC rowsWhole = {}, scalarColumns = {}, wholeScalar = {};
  create_index_spec(&rowsWhole, 2, 2, make_index_array(2, rows[0], rows[1]), 'A', 1, (int*)NULL, 'W');
  create_index_spec(&scalarColumns, 2, 0, make_index_array(1, 2), 'S', 3,
                    make_index_array(3, columns[0], columns[1], columns[2]), 'A');
  create_index_spec(&wholeScalar, 2, 1, (int*)NULL, 'W', 0, make_index_array(1, 3), 'S');
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 4; ++j) {
      const int indexes[2] = {i, j};
      // Rows are four elements long. For i = 1, j = 2 the vector gives row 3, so the offset is (3
      // - 1) * 4 + 2 = 10; j needs no minus one because a whole dimension passes the position
      // straight through.
      EXPECT_EQ(calc_base_index_spec(2, indexes, &a, &rowsWhole), (rows[i] - 1) * 4 + j) << i << "," << j;
    }
  }
  for (int j = 0; j < 3; ++j) {
    const int indexes[2] = {0, j};
    // Column indices lose one as well: j = 0 picks column 4 of row 2, so 4 + 4 - 1 = 7.
    EXPECT_EQ(calc_base_index_spec(2, indexes, &a, &scalarColumns), (2 - 1) * 4 + columns[j] - 1) << j;
  }
  for (int i = 0; i < 3; ++i) {
    const int indexes[2] = {i, 0};
    EXPECT_EQ(calc_base_index_spec(2, indexes, &a, &wholeScalar), i * 4 + 2) << i;
  }

  /* A scalar dimension is its one index, whatever the caller counts there. */
  for (int count : {1, 2, 7}) {
    const int scalarFirst[2] = {count, 1}, scalarSecond[2] = {2, count};
    // Starting at -1, which is no valid offset, keeps a call that throws from passing the
    // comparison below.
    int first = -1, second = -1;
    EXPECT_FALSE(throws([&] { first = calc_base_index_spec(2, scalarFirst, &a, &scalarColumns); })) << count;
    EXPECT_EQ(first, (2 - 1) * 4 + columns[1] - 1) << count;
    EXPECT_FALSE(throws([&] { second = calc_base_index_spec(2, scalarSecond, &a, &wholeScalar); })) << count;
    EXPECT_EQ(second, 2 * 4 + 2) << count;
  }

  /* Outside the slice is outside the vectors: thrown, never read. */
  const int pastVector[2] = {2, 0}, pastWhole[2] = {0, 4};
  std::string message;
  EXPECT_TRUE(throws([&] { calc_base_index_spec(2, pastVector, &a, &rowsWhole); }, &message));
  EXPECT_EQ(message, "indexes[i] within the slice");
  EXPECT_TRUE(throws([&] { calc_base_index_spec(2, pastWhole, &a, &rowsWhole); }, &message));
  EXPECT_EQ(message, "indexes[i] within the slice");
}

}  // namespace

/*
 * Runs pivot(), an in-place elimination with row and column swaps, on small column-major matrices
 * whose results can be worked out by hand. Each test sets up rp and cp as permutations, calls
 * pivot and then reads the outcome through them. The swaps are recorded in rp and cp alone while
 * the entries keep their places in A, so a permuted entry has to be fetched with at().
 */
#include "math-support/pivot.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

namespace {

/* Column-major storage of a matrix given by rows. */
std::vector<double> columnMajor(const std::vector<std::vector<double>>& rows) {
  // Needs at least one row, and the first row sets the width for all the others.
  const size_t m = rows.size(), n = rows[0].size();
  std::vector<double> A(m * n);
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < n; ++j) A[i + j * m] = rows[i][j];
  return A;
}

std::vector<long> identity(long n) {
  std::vector<long> p(n);
  for (long i = 0; i < n; ++i) p[i] = i;
  return p;
}

double at(const std::vector<double>& A, long nRows, const std::vector<long>& rp, const std::vector<long>& cp, long i,
          long j) {
  // Position (i, j) in pivot order, not in storage: with rp = {1, 0} and cp = {1, 0}, at(0, 0)
  // reads the stored entry (1, 1).
  return A[rp[i] + nRows * cp[j]];
}

/* Determinant by cofactor expansion, independent of any elimination. */
double determinant(const std::vector<std::vector<double>>& m) {
  const size_t n = m.size();
  if (n == 1) return m[0][0];
  double det = 0.0;
  for (size_t c = 0; c < n; ++c) {
    std::vector<std::vector<double>> minor;
    for (size_t r = 1; r < n; ++r) {
      std::vector<double> row;
      for (size_t k = 0; k < n; ++k)
        if (k != c) row.push_back(m[r][k]);
      minor.push_back(row);
    }
    // The expansion runs along row 0, so the sign depends on the column alone; for two rows this
    // gives m00 * m11 - m01 * m10.
    det += (c % 2 ? -1.0 : 1.0) * m[0][c] * determinant(minor);
  }
  return det;
}

TEST(Pivot, HysteresisKeepsThePivotUnlessTheMaximumIsMoreThanAnEighthLarger) {
  struct Row {
    double rival;
    bool swaps;
  };
  // 1.125 is exact in binary, so that row is a true tie and shows that the comparison is strict.
  // -1.13 shows that magnitudes are compared.
  const Row rows[] = {{1.0, false}, {1.12, false}, {1.125, false}, {1.13, true}, {2.0, true}, {-1.13, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rival);
    /* element (0,0) = 1, the rival at (1,1) */
    std::vector<double> A = columnMajor({{1.0, 0.0}, {0.0, row.rival}});
    std::vector<long> rp = identity(2), cp = identity(2);
    EXPECT_EQ(pivot(A.data(), 2, 2, rp.data(), cp.data()), 0);
    if (row.swaps) {
      EXPECT_EQ(rp, (std::vector<long>{1, 0}));
      EXPECT_EQ(cp, (std::vector<long>{1, 0}));
    } else {
      EXPECT_EQ(rp, identity(2));
      EXPECT_EQ(cp, identity(2));
    }
  }
}

TEST(Pivot, TiesTakeTheFirstMaximumRowsOuterColumnsInner) {
  /* |5| appears at (0,2) and (1,0); rows are searched first, so (0,2) wins */
  std::vector<double> A = columnMajor({{0.0, 1.0, 5.0}, {-5.0, 0.0, 0.0}});
  std::vector<long> rp = identity(2), cp = identity(3);
  ASSERT_EQ(pivot(A.data(), 2, 3, rp.data(), cp.data()), 0);
  EXPECT_EQ(rp[0], 0);
  // A search with columns outside would meet -5 first and give rp[0] = 1, cp[0] = 0.
  EXPECT_EQ(cp[0], 2);
}

TEST(Pivot, RectangularEliminationByHand) {
  /* [[1, 2, 4], [3, 1, 1]]: step 0 takes 4 at (0,2) (1.125*1 < 4), swapping
   * columns 0 and 2. Then row 1 -= (1/4) row 0 in permuted order:
   * permuted row 1 = (1, 1, 3) - 0.25*(4, 2, 1) = (0, 0.5, 2.75).
   * Step 1: the block is (0.5, 2.75) at columns 1, 2; 1.125*0.5 < 2.75 swaps
   * columns 1 and 2 (and row 1 with itself). */
  std::vector<double> A = columnMajor({{1, 2, 4}, {3, 1, 1}});
  std::vector<long> rp = identity(2), cp = identity(3);
  ASSERT_EQ(pivot(A.data(), 2, 3, rp.data(), cp.data()), 0);
  EXPECT_EQ(rp, (std::vector<long>{0, 1}));
  // Step 0 turns {0, 1, 2} into {2, 1, 0}, and step 1 swaps the last two entries.
  EXPECT_EQ(cp, (std::vector<long>{2, 0, 1}));
  EXPECT_DOUBLE_EQ(at(A, 2, rp, cp, 0, 0), 4.0);
  EXPECT_DOUBLE_EQ(at(A, 2, rp, cp, 1, 0), 0.0);
  EXPECT_DOUBLE_EQ(at(A, 2, rp, cp, 1, 1), 2.75);
  EXPECT_DOUBLE_EQ(at(A, 2, rp, cp, 1, 2), 0.5);
}

TEST(Pivot, ProductOfPivotsIsTheDeterminant) {
  const std::vector<std::vector<double>> m = {
      {2, -1, 0, 3}, {1, 4, -2, 0.5}, {0, 3, 5, -1}, {-2, 0.25, 1, 6}};
  std::vector<double> A = columnMajor(m);
  std::vector<long> rp = identity(4), cp = identity(4);
  ASSERT_EQ(pivot(A.data(), 4, 4, rp.data(), cp.data()), 0);
  double product = 1.0;
  for (long i = 0; i < 4; ++i) {
    product *= at(A, 4, rp, cp, i, i);
    // Exact zeros are expected below the pivot, not rounding residue.
    for (long k = i + 1; k < 4; ++k) EXPECT_EQ(at(A, 4, rp, cp, k, i), 0.0);
  }
  // Every row or column swap flips the sign of the determinant, so only magnitudes can agree.
  EXPECT_NEAR(fabs(product), fabs(determinant(m)), 1e-9 * fabs(determinant(m)));
}

TEST(Pivot, ZeroBlocksReturnMinusOne) {
  {
    std::vector<double> A(6, 0.0);
    // cp starts out of order to show that a failure at the first step leaves it as it was and does
    // not reset it.
    std::vector<long> rp = identity(2), cp = {2, 1, 0};
    EXPECT_EQ(pivot(A.data(), 2, 3, rp.data(), cp.data()), -1);
    EXPECT_EQ(rp, identity(2));
    EXPECT_EQ(cp, (std::vector<long>{2, 1, 0}));
  }
  {
    /* rank 1: the block left after the first step is zero */
    std::vector<double> A = columnMajor({{1, 2, 3}, {2, 4, 6}});
    // With 6 as pivot, row 0 becomes (1, 2, 3) - 0.5 * (2, 4, 6), exactly zero.
    std::vector<long> rp = identity(2), cp = identity(3);
    EXPECT_EQ(pivot(A.data(), 2, 3, rp.data(), cp.data()), -1);
    EXPECT_EQ(cp[0], 2); /* the first step was taken: 6 at (1,2) */
    EXPECT_EQ(rp[0], 1);
  }
}

TEST(Pivot, NotANumberIsNeverThePivotButIsEliminated) {
  /* NaN at (1,0) is nonzero for the elimination; the maximum is 2 at (0,0) */
  std::vector<double> A = columnMajor({{2.0, 1.0}, {NAN, 1.0}});
  std::vector<long> rp = identity(2), cp = identity(2);
  pivot(A.data(), 2, 2, rp.data(), cp.data());
  EXPECT_EQ(rp, identity(2));
  EXPECT_EQ(cp, identity(2));
  EXPECT_EQ(at(A, 2, rp, cp, 1, 0), 0.0);
  // The factor NaN / 2 spreads to (1,1), while (1,0) itself ends as 0.
  EXPECT_TRUE(isnan(at(A, 2, rp, cp, 1, 1)));
}

}  // namespace

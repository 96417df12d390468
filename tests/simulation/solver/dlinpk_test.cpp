/*
 * Checks the dense and banded LINPACK-style solvers and the vector routines beneath them against
 * LAPACK, against each other and against plain loops. Matrices are stored by columns and arguments
 * go by pointer, as in Fortran. A factor routine overwrites its matrix and fills the pivots, and
 * the matching solve needs both, so the tests factor copies. Job 0 solves with the matrix itself
 * and job 1 with its transpose.
 */
#include "simulation/solver/dlinpk.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <vector>

// Overwrites both the matrix and the right-hand side, so callers pass copies.
extern "C" void dgesv_(int* n, int* nrhs, double* a, int* lda, int* ipiv, double* b, int* ldb, int* info);

namespace {

/* A reproducible matrix with a dominant diagonal only now and then. */
std::vector<double> randomMatrix(int n, unsigned seed) {
  std::vector<double> a(n * n);
  srand(seed);
  // Gives multiples of 0.004 from -4 to 4.
  for (double& value : a) value = (rand() % 2001 - 1000) / 250.0;
  return a;
}

TEST(Dlinpk, DenseSolvesAgreeWithLapackForBothJobs) {
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    std::vector<double> a = randomMatrix(n, 17u + n), b(n), lu = a;
    for (int i = 0; i < n; ++i) b[i] = i + 1.0;
    std::vector<int> ipvt(n);
    int info = -1, job = 0;
    // info starts at -1, so the 0 expected below has to come from the routine.
    _daskr_dgefa_(lu.data(), &n, &n, ipvt.data(), &info);
    ASSERT_EQ(info, 0);
    std::vector<double> x = b;
    _daskr_dgesl_(lu.data(), &n, &n, ipvt.data(), x.data(), &job);
    std::vector<double> ref = b, copy = a;
    std::vector<int> piv(n);
    int one = 1, linfo = 0;
    dgesv_(&n, &one, copy.data(), &n, piv.data(), ref.data(), &n, &linfo);
    ASSERT_EQ(linfo, 0);
    // The bound is relative for large entries and absolute near zero: a reference of 99 allows
    // 1e-7.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], ref[i], 1e-9 * (1.0 + fabs(ref[i])));
    /* transposed */
    std::vector<double> at(n * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) at[j + i * n] = a[i + j * n];
    x = b;
    job = 1;
    // The factors of the untransposed matrix are used again; only LAPACK needs the transpose built
    // explicitly.
    _daskr_dgesl_(lu.data(), &n, &n, ipvt.data(), x.data(), &job);
    ref = b;
    dgesv_(&n, &one, at.data(), &n, piv.data(), ref.data(), &n, &linfo);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], ref[i], 1e-9 * (1.0 + fabs(ref[i])));
  }
}

TEST(Dlinpk, AZeroPivotColumnIsReportedAndTheRestFactored) {
  /* column 2 is zero: info 2; a tiny nonzero pivot is accepted */
  int n = 3, info = 0;
  // Stored by columns: (2, 1, 0), (0, 0, 0) and (1, 3, 4). The reported column number counts from
  // 1.
  double a[9] = {2, 1, 0, 0, 0, 0, 1, 3, 4};
  int ipvt[3];
  _daskr_dgefa_(a, &n, &n, ipvt, &info);
  EXPECT_EQ(info, 2);
  // The last pivot is 4, so elimination went on past the zero column.
  EXPECT_NE(a[8], 0.0);
  double tiny[4] = {1e-300, 0, 0, 1e-300};
  int two = 2;
  _daskr_dgefa_(tiny, &two, &two, ipvt, &info);
  EXPECT_EQ(info, 0);
}

TEST(Dlinpk, BandedSolvesEqualDenseSolves) {
  struct Band {
    int n, ml, mu;
  };
  // Covers a diagonal, a tridiagonal, an upper-only, a lower-only and a full matrix besides a
  // lopsided band.
  for (Band band : {Band{1, 0, 0}, Band{5, 1, 1}, Band{8, 2, 1}, Band{8, 0, 3}, Band{6, 5, 5}, Band{9, 3, 0}}) {
    SCOPED_TRACE(band.n * 100 + band.ml * 10 + band.mu);
    // The extra ml rows on top hold the fill-in that row exchanges cause during factorization.
    int n = band.n, ml = band.ml, mu = band.mu, lda = 2 * ml + mu + 1;
    std::vector<double> dense(n * n, 0.0), abd(lda * n, 0.0);
    srand(5u + n);
    for (int j = 0; j < n; ++j)
      for (int i = j - mu; i <= j + ml; ++i) {
        if (i < 0 || i >= n) continue;
        double value = (rand() % 2001 - 1000) / 300.0 + (i == j ? 0.5 : 0.0);
        dense[i + j * n] = value;
        // The diagonal lands in row ml + mu: for ml = 2 and mu = 1 that is row 3 of 6, counted
        // from 0.
        abd[(i - j + ml + mu) + j * lda] = value;
      }
    for (int job : {0, 1}) {
      std::vector<double> lu = dense, bd = abd, b(n), x(n);
      for (int i = 0; i < n; ++i) b[i] = 1.0 + i * 0.5;
      std::vector<int> p1(n), p2(n);
      int info1 = 0, info2 = 0;
      _daskr_dgefa_(lu.data(), &n, &n, p1.data(), &info1);
      _daskr_dgbfa_(bd.data(), &lda, &n, &ml, &mu, p2.data(), &info2);
      ASSERT_EQ(info1, 0);
      ASSERT_EQ(info2, 0);
      x = b;
      // The dense solution replaces b, so x must have been copied from it before.
      _daskr_dgesl_(lu.data(), &n, &n, p1.data(), b.data(), &job);
      _daskr_dgbsl_(bd.data(), &lda, &n, &ml, &mu, p2.data(), x.data(), &job);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], b[i], 1e-10 * (1.0 + fabs(b[i])));
    }
  }
}

TEST(Dlinpk, VectorRoutinesOverEveryCleanUpLength) {
  // Lengths 0 to 8 go past the unrolling widths 4, 5 and 7 known from the reference routines, so
  // both the remainder loops and the unrolled bodies run.
  for (int n = 0; n <= 8; ++n) {
    SCOPED_TRACE(n);
    std::vector<double> x(16), y(16), y0(16);
    for (int i = 0; i < 16; ++i) {
      x[i] = i + 1.0;
      y0[i] = y[i] = 100.0 - i;
    }
    int one = 1, two = 2, minus = -1;
    double a = 2.0, zero = 0.0;
    std::vector<double> z = y;
    _daskr_daxpy_(&n, &a, x.data(), &one, z.data(), &one);
    // The elements from n on must stay untouched. Exact comparison works because all values are
    // small integers.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], i < n ? y0[i] + 2.0 * x[i] : y0[i]);
    z = y;
    _daskr_daxpy_(&n, &zero, x.data(), &one, z.data(), &one);
    EXPECT_EQ(z, y);
    /* a negative stride walks x from its far end */
    z = y;
    _daskr_daxpy_(&n, &a, x.data(), &minus, z.data(), &one);
    for (int i = 0; i < n; ++i) EXPECT_EQ(z[i], y0[i] + 2.0 * x[n - 1 - i]);
    z = y;
    _daskr_dcopy_(&n, x.data(), &one, z.data(), &one);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], i < n ? x[i] : y0[i]);
    z = y;
    _daskr_dcopy_(&n, x.data(), &one, z.data(), &two);
    for (int i = 0; i < n; ++i) EXPECT_EQ(z[2 * i], x[i]);
    z = x;
    _daskr_dscal_(&n, &a, z.data(), &one);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], i < n ? 2.0 * x[i] : x[i]);
    z = x;
    _daskr_dscal_(&n, &a, z.data(), &two);
    // With n = 3 and stride 2 the elements 0, 2 and 4 are doubled and the ones between them keep
    // their values.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], (i % 2 == 0 && i < 2 * n) ? 2.0 * x[i] : x[i]);
    double dot = 0.0;
    for (int i = 0; i < n; ++i) dot += x[i] * y[i];
    EXPECT_EQ(_daskr_ddot_(&n, x.data(), &one, y.data(), &one), dot);
    double norm = 0.0;
    for (int i = 0; i < n; ++i) norm += x[i] * x[i];
    EXPECT_NEAR(_daskr_dnrm2_(&n, x.data(), &one), sqrt(norm), 1e-12 * (1.0 + sqrt(norm)));
  }
}

TEST(Dlinpk, PivotIndexAndScaledNorm) {
  double v[3] = {1.0, -3.0, 3.0};
  int three = 3, one = 1, zero = 0, single = 1;
  // The index counts from 1, and of the equal magnitudes -3 and 3 the first wins.
  EXPECT_EQ(_daskr_idamax_(&three, v, &one), 2);
  EXPECT_EQ(_daskr_idamax_(&zero, v, &one), 0);
  EXPECT_EQ(_daskr_idamax_(&single, v, &one), 1);
  // Squaring these directly would overflow to infinity or underflow to zero, so the norm has to
  // scale its input.
  double big[2] = {1e200, 1e200}, small[2] = {1e-200, 1e-200};
  int two = 2;
  EXPECT_NEAR(_daskr_dnrm2_(&two, big, &one) / (sqrt(2.0) * 1e200), 1.0, 1e-14);
  EXPECT_NEAR(_daskr_dnrm2_(&two, small, &one) / (sqrt(2.0) * 1e-200), 1.0, 1e-14);
}

}  // namespace

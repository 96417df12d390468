/*
 * Solves small systems with known answers through the Lis interface and checks the return codes
 * for singular systems, an exhausted iteration limit and bad arguments. A LisProblem owns the
 * handles; a test enters matrix elements and right-hand side, assembles, solves and reads the
 * solution back. Assembly has to come after the last matrix element and before the solve, as both
 * other orders are refused. The solution vector is also the start guess, so its content before a
 * solve matters.
 */
#include "simulation/solver/lis_adapter.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

namespace {

/* One matrix, two vectors and a solver, released at the end of the test. */
struct LisProblem {
  LIS_MATRIX A = nullptr;
  LIS_VECTOR b = nullptr;
  LIS_VECTOR x = nullptr;
  LIS_SOLVER solver = nullptr;
  int n;

  // Uses EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
  // used in a constructor. A failed step therefore does not prevent the following ones from
  // running.
  explicit LisProblem(int size) : n(size) {
    EXPECT_EQ(lis_matrix_create(LIS_COMM_WORLD, &A), LIS_SUCCESS);
    EXPECT_EQ(lis_matrix_set_size(A, n, 0), LIS_SUCCESS);
    EXPECT_EQ(lis_vector_create(LIS_COMM_WORLD, &b), LIS_SUCCESS);
    EXPECT_EQ(lis_vector_set_size(b, n, 0), LIS_SUCCESS);
    EXPECT_EQ(lis_vector_create(LIS_COMM_WORLD, &x), LIS_SUCCESS);
    EXPECT_EQ(lis_vector_set_size(x, n, 0), LIS_SUCCESS);
    EXPECT_EQ(lis_solver_create(&solver), LIS_SUCCESS);
    EXPECT_EQ(lis_solver_set_option(CRV_LIS_OPTIONS, solver), LIS_SUCCESS);
  }
  // Releases the handles also when an ASSERT leaves the test early.
  ~LisProblem() {
    lis_matrix_destroy(A);
    lis_vector_destroy(b);
    lis_vector_destroy(x);
    lis_solver_destroy(solver);
  }
  void rows(const std::vector<std::vector<double>>& m) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        // Zeros are not entered, so they take no place in the sparse matrix. A zero matrix is thus
        // assembled without a single element.
        if (m[i][j] != 0.0) {
          EXPECT_EQ(lis_matrix_set_value(LIS_INS_VALUE, i, j, m[i][j], A), LIS_SUCCESS);
        }
      }
    }
  }
  void rhs(const std::vector<double>& v) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(lis_vector_set_value(LIS_INS_VALUE, i, v[i], b), LIS_SUCCESS);
  }
  // Fixes the storage as compressed rows and ends the entering of elements; afterwards
  // lis_matrix_set_value is refused.
  void assemble() {
    EXPECT_EQ(lis_matrix_set_type(A, LIS_MATRIX_CSR), LIS_SUCCESS);
    EXPECT_EQ(lis_matrix_assemble(A), LIS_SUCCESS);
  }
  std::vector<double> solution() {
    std::vector<double> v(n);
    EXPECT_EQ(lis_vector_get_values(x, 0, n, v.data()), LIS_SUCCESS);
    return v;
  }
  int iterations() {
    // Starts at -1, so a count that was not written fails both a check for zero and one for more
    // than zero.
    LIS_INT iter = -1;
    lis_solver_get_iter(solver, &iter);
    return iter;
  }
};

TEST(LisAdapter, SolvesARegularSystemAndWarmStartsFromTheLastSolution) {
  LisProblem p(3);
  p.rows({{4, 1, 0}, {1, 3, 1}, {0, 1, 2}});
  p.rhs({1, 2, 3});
  p.assemble();
  EXPECT_EQ(lis_solve(p.A, p.b, p.x, p.solver), LIS_SUCCESS);
  std::vector<double> x = p.solution();
  // Put into the rows, the solution gives (8 + 1) / 9 = 1, (2 + 3 + 13) / 9 = 2 and (1 + 26) / 9 =
  // 3.
  EXPECT_NEAR(x[0], 2.0 / 9.0, 1e-12);
  EXPECT_NEAR(x[1], 1.0 / 9.0, 1e-12);
  EXPECT_NEAR(x[2], 13.0 / 9.0, 1e-12);
  EXPECT_GT(p.iterations(), 0);

  /* the same system again: the start guess already solves it */
  EXPECT_EQ(lis_solve(p.A, p.b, p.x, p.solver), LIS_SUCCESS);
  // Would fail if a solve cleared x first instead of starting from the values left in it.
  EXPECT_EQ(p.iterations(), 0);
}

TEST(LisAdapter, DiscretePoissonMatchesItsClosedForm) {
  /* tridiag(-1, 2, -1) x = 1 has x_i = (i + 1)(n - i) / 2 */
  const int n = 30;
  LisProblem p(n);
  for (int i = 0; i < n; ++i) {
    lis_matrix_set_value(LIS_INS_VALUE, i, i, 2.0, p.A);
    if (i > 0) lis_matrix_set_value(LIS_INS_VALUE, i, i - 1, -1.0, p.A);
    if (i + 1 < n) lis_matrix_set_value(LIS_INS_VALUE, i, i + 1, -1.0, p.A);
    lis_vector_set_value(LIS_INS_VALUE, i, 1.0, p.b);
  }
  p.assemble();
  ASSERT_EQ(lis_solve(p.A, p.b, p.x, p.solver), LIS_SUCCESS);
  std::vector<double> x = p.solution();
  // The first row shows the formula at work: x_0 = 1 * 30 / 2 = 15 and x_1 = 2 * 29 / 2 = 29, so 2
  // * 15 - 29 = 1. The values rise to 120 in the middle, and the tolerance is wider than for the 3
  // x 3 system.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], (i + 1) * (n - i) / 2.0, 1e-8) << i;
}

TEST(LisAdapter, RepeatedElementsInsertOrAdd) {
  LisProblem p(2);
  /* (0,0): inserted 7, then 2 (insert keeps the last); (1,1): 1 + 3 added */
  lis_matrix_set_value(LIS_INS_VALUE, 0, 0, 7.0, p.A);
  lis_matrix_set_value(LIS_INS_VALUE, 0, 0, 2.0, p.A);
  lis_matrix_set_value(LIS_INS_VALUE, 1, 1, 1.0, p.A);
  lis_matrix_set_value(LIS_ADD_VALUE, 1, 1, 3.0, p.A);
  p.rhs({4, 8});
  p.assemble();
  ASSERT_EQ(lis_solve(p.A, p.b, p.x, p.solver), LIS_SUCCESS);
  std::vector<double> x = p.solution();
  // The matrix is diag(2, 4), so both unknowns are 2. Adding the second insert would make the
  // first 4 / 9, and replacing instead of adding would make the second 8 / 3.
  EXPECT_NEAR(x[0], 2.0, 1e-12);
  EXPECT_NEAR(x[1], 2.0, 1e-12);
}

TEST(LisAdapter, SingularSystemsAreNeverReportedSolved) {
  struct Row {
    const char* name;
    std::vector<std::vector<double>> m;
    std::vector<double> b;
  };
  // No vector solves any of these. In the first, row 1 is twice row 0, which would need 2 on the
  // right where 3 stands; in the others a zero row meets a 1.
  const Row rows[] = {
      {"two proportional rows, inconsistent", {{1, 2, 0}, {2, 4, 0}, {0, 0, 1}}, {1, 3, 1}},
      {"a zero row with a nonzero right-hand side", {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {1, 1, 1}},
      {"zero matrix", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {1, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LisProblem p(3);
    p.rows(row.m);
    p.rhs(row.b);
    p.assemble();
    EXPECT_NE(lis_solve(p.A, p.b, p.x, p.solver), LIS_SUCCESS);
    // Starts as success, so the check holds only if the solver stored a failure of its own.
    LIS_INT status = LIS_SUCCESS;
    lis_solver_get_status(p.solver, &status);
    EXPECT_NE(status, LIS_SUCCESS);
  }
}

TEST(LisAdapter, ZeroRightHandSideGivesZero) {
  LisProblem p(2);
  p.rows({{1, 2}, {3, 4}});
  lis_vector_set_value(LIS_INS_VALUE, 0, 5.0, p.x); /* a start guess to be replaced */
  p.assemble();
  EXPECT_EQ(lis_solve(p.A, p.b, p.x, p.solver), LIS_SUCCESS);
  // The matrix is regular, so zero is the only solution. The comparison is exact: x has to be set
  // to zero, not merely brought close to it from the guess of 5.
  EXPECT_EQ(p.solution(), (std::vector<double>{0.0, 0.0}));
}

TEST(LisAdapter, IterationLimitIsHonoured) {
  const int n = 30;
  LisProblem p(n);
  for (int i = 0; i < n; ++i) {
    lis_matrix_set_value(LIS_INS_VALUE, i, i, 2.0, p.A);
    if (i > 0) lis_matrix_set_value(LIS_INS_VALUE, i, i - 1, -1.0, p.A);
    if (i + 1 < n) lis_matrix_set_value(LIS_INS_VALUE, i, i + 1, -1.0, p.A);
    lis_vector_set_value(LIS_INS_VALUE, i, 1.0, p.b);
  }
  p.assemble();
  // Given after the constructor's options, these replace the limit set there. Three iterations are
  // too few for 30 unknowns, so the solve must stop with LIS_MAXITER.
  ASSERT_EQ(lis_solver_set_option("-maxiter 3 -restart 3", p.solver), LIS_SUCCESS);
  EXPECT_EQ(lis_solve(p.A, p.b, p.x, p.solver), LIS_MAXITER);
  EXPECT_LE(p.iterations(), 3);
}

TEST(LisAdapter, BadArgumentsAreRefused) {
  LisProblem p(2);
  // Indices start at 0, so in a system of size 2 the index 2 is the first one past the end.
  EXPECT_EQ(lis_matrix_set_value(LIS_INS_VALUE, 2, 0, 1.0, p.A), LIS_ERR_ILL_ARG);
  EXPECT_EQ(lis_matrix_set_value(LIS_INS_VALUE, 0, -1, 1.0, p.A), LIS_ERR_ILL_ARG);
  EXPECT_EQ(lis_matrix_set_value(7, 0, 0, 1.0, p.A), LIS_ERR_ILL_ARG);
  EXPECT_EQ(lis_vector_set_value(LIS_INS_VALUE, 2, 1.0, p.b), LIS_ERR_ILL_ARG);
  double values[3];
  // Two values from index 1 would reach index 2, one past the end, although the buffer itself has
  // room for them.
  EXPECT_EQ(lis_vector_get_values(p.x, 1, 2, values), LIS_ERR_ILL_ARG);
  // A storage type or method that is not supported gets its own code, apart from the one for an
  // option without its value.
  EXPECT_EQ(lis_matrix_set_type(p.A, 2), LIS_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(lis_solver_set_option("-i bicg", p.solver), LIS_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(lis_solver_set_option("-maxiter", p.solver), LIS_ERR_ILL_ARG);
  EXPECT_EQ(lis_solver_set_option("-precision quad", p.solver), LIS_ERR_ILL_ARG);
  /* solving before assembly, and entering elements after it */
  EXPECT_EQ(lis_solve(p.A, p.b, p.x, p.solver), LIS_ERR_ILL_ARG);
  p.rows({{1, 0}, {0, 1}});
  p.assemble();
  EXPECT_EQ(lis_matrix_set_value(LIS_INS_VALUE, 0, 0, 1.0, p.A), LIS_ERR_ILL_ARG);
  // The matrix is assembled by now, so only the length of the right-hand side, 1 against 2, can
  // cause the refusal. This vector is not owned by p and is destroyed by hand.
  LIS_VECTOR shortVector = nullptr;
  lis_vector_create(LIS_COMM_WORLD, &shortVector);
  lis_vector_set_size(shortVector, 1, 0);
  EXPECT_EQ(lis_solve(p.A, shortVector, p.x, p.solver), LIS_ERR_ILL_ARG);
  lis_vector_destroy(shortVector);
}

}  // namespace

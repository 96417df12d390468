/*
 * Checks that evalColoredJacobian rebuilds a full column-major matrix from a compressed
 * evaluation, in which columns that share no row are computed together. Fixture describes a
 * four-unknown tridiagonal system, and each test builds and allocates a model from it before
 * setting the unknowns. The result is compared with the closed-form matrix and with difference
 * quotients of the residual, and a damaged sparsity pattern must raise an error.
 */
#include "simulation/solver/colored_jacobian.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_nonlinear_systems.h"

namespace {

/* J of the tridiagonal test system at x: diagonal 2 + 0.3 x_i^2, neighbours -1. */
std::vector<double> tridiagonalAt(const double* x) {
  std::vector<double> J(16, 0.0);
  for (int i = 0; i < 4; ++i) {
    // Storage is by column, so row r of column c sits at r + 4 * c. For x[1] = -2 the diagonal
    // entry is 2 + 0.3 * 4 = 3.2.
    J[i + 4 * i] = 2.0 + 0.3 * x[i] * x[i];
    if (i > 0) J[i + 4 * (i - 1)] = -1.0;
    if (i < 3) J[i + 4 * (i + 1)] = -1.0;
  }
  return J;
}

struct Fixture {
  explicit Fixture(bool oneColorPerColumn) {
    TestNonlinearSystemDef def;
    def.kind = TEST_NLS_TRIDIAGONAL;
    def.analytic = true;
    def.oneColorPerColumn = oneColorPerColumn;
    setup.systems.push_back(def);
  }
  TestNonlinearSetup setup;
};

}  // namespace

TEST(NonlinearSystemColoredJacobian, CompressedColoringGivesTheDenseMatrix) {
  const double x[4] = {1.0, -2.0, 0.5, 3.0};
  const std::vector<double> expected = tridiagonalAt(x);
  for (bool oneColorPerColumn : {false, true}) {
    Fixture f(oneColorPerColumn);
    TestNonlinearModel model(f.setup);
    ASSERT_TRUE(model.build());
    ASSERT_TRUE(model.allocate());
    for (int i = 0; i < 4; ++i) model.unknowns(0)[i] = x[i];
    ANALYTIC_JACOBIAN* jac = &model.data()->simulationInfo.analyticJacobians[5];
    // Column 0 touches rows 0 and 1, column 3 touches rows 2 and 3, so these two can share a
    // colour and three colours cover four columns.
    EXPECT_EQ(jac->sparsePattern.colorCount, oneColorPerColumn ? 4 : 3);

    std::vector<double> A(16, 99.0); /* entries outside the pattern must end 0 */
    // The counter keeps running across the loop, so the test looks at the difference: one call per
    // colour.
    const int before = testNonlinearTrace[0].jacobianColumnCalls;
    evalColoredJacobian(model.data(), jac, model.system(0)->jacobianColumnFunc, A.data());
    EXPECT_EQ(testNonlinearTrace[0].jacobianColumnCalls - before, oneColorPerColumn ? 4 : 3);
    for (int k = 0; k < 16; ++k) EXPECT_DOUBLE_EQ(A[k], expected[k]) << k;
    // The seeds must be back at zero, or the next evaluation would mix in columns of this one.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(jac->seedVars[j], 0.0);
  }
}

TEST(NonlinearSystemColoredJacobian, AgreesWithDifferenceQuotients) {
  Fixture f(false);
  TestNonlinearModel model(f.setup);
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  const double x[4] = {0.3, 1.7, -0.4, 2.2};
  for (int i = 0; i < 4; ++i) model.unknowns(0)[i] = x[i];
  std::vector<double> A(16);
  evalColoredJacobian(model.data(), &model.data()->simulationInfo.analyticJacobians[5],
                      model.system(0)->jacobianColumnFunc, A.data());
  // Central differences have an error of order h squared, and rounding adds roughly 1e-9 at this
  // step, both well inside the 1e-6 allowed.
  const double h = 1e-7;
  for (int c = 0; c < 4; ++c) {
    double xp[4], xm[4], fp[4], fm[4];
    for (int i = 0; i < 4; ++i) xp[i] = xm[i] = x[i];
    xp[c] += h;
    xm[c] -= h;
    testNonlinearResidual(TEST_NLS_TRIDIAGONAL, xp, fp);
    testNonlinearResidual(TEST_NLS_TRIDIAGONAL, xm, fm);
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(A[r + 4 * c], (fp[r] - fm[r]) / (2 * h), 1e-6) << r << "," << c;
  }
}

TEST(NonlinearSystemColoredJacobian, PatternOutsideTheMatrixRaises) {
  Fixture f(false);
  TestNonlinearModel model(f.setup);
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  ANALYTIC_JACOBIAN* jac = &model.data()->simulationInfo.analyticJacobians[5];
  // Rows run from 0 to 3, so 4 is the first index past the matrix.
  jac->sparsePattern.rowIndexes[2] = 4;
  std::vector<double> A(16);
  std::string message;
  LogCapture log;
  EXPECT_TRUE(crvThrows(model.threadData(), [&] {
    evalColoredJacobian(model.data(), jac, model.system(0)->jacobianColumnFunc, A.data());
  }, &message));
  EXPECT_EQ(message, "sparsity pattern of the analytic jacobian has row 4 outside 0..3");
}

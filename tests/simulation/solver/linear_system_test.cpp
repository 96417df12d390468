/*
 * Drives the linear system module with the lapack and lis solvers through allocation, solving,
 * checking and freeing. The method is read from simulationInfo.lsMethod, which has to be set
 * before allocation, since the record remembers the method that made it. Small systems with known
 * solutions come in two forms: one supplies a matrix and a right-hand side function, the torn one
 * a residual and a coloured Jacobian. The tests check x, the solved flag and exact log text, then
 * the errors for unknown or mixed methods, incomplete system data, throwing model functions and
 * indexes outside the matrix.
 */
#include "simulation/solver/linear_system.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_linear_systems.h"
#include "kit/test_nonlinear_systems.h"
#include "simulation/solver/linear_solver_lapack.h"
#include "simulation/solver/linear_solver_lis.h"
#include "util/error_stream.h"

namespace {

const int kMethods[] = {LS_LAPACK, LS_LIS};

// Also supplies the solver name in an expected error message, so the texts have to match the names
// in LS_METHODS.
const char* methodName(int method) { return method == LS_LAPACK ? "lapack" : "lis"; }

/* Builds the model with the given linear systems under the given method and
 * allocates them. */
struct LinearModel {
  TestSystemsModel model;
  // lsMethod is set between build and allocate because allocation picks the solver from it. The
  // checks are EXPECT because gtest's ASSERT macros return from the function and cannot be used in
  // a constructor.
  LinearModel(std::vector<TestLinearKind> kinds, int method) : model(TestSystemsSetup{kinds, {}, false, 0}) {
    EXPECT_TRUE(model.build());
    model.data()->simulationInfo.lsMethod = method;
    std::string message;
    EXPECT_TRUE(model.allocate(&message)) << message;
  }
  /* solve_linear_system under a catch point; false when it threw */
  bool solve(int i, std::string* message = nullptr) {
    DATA* data = model.data();
    // solve_linear_system returns 0 for a singular system too. Whether a solution was found is
    // told by the solved field, so callers check that separately.
    return !crvThrows(data->threadData, [&] { EXPECT_EQ(solve_linear_system(data, i), 0); }, message);
  }
};

TEST(LinearSystem, AModelWithoutSystemsAllocatesChecksAndFrees) {
  TestInstance t;
  ASSERT_TRUE(t.buildPomvik());
  // With an empty list, allocation, check and release have nothing to work on, yet all three have
  // to return 0.
  ASSERT_EQ(t.data.modelData.nLinearSystems, 0);
  EXPECT_FALSE(crvThrows(&t.threadData, [&] {
    EXPECT_EQ(allocatelinearSystem(&t.data), 0);
    EXPECT_EQ(check_linear_solutions(&t.data, 1), 0);
    EXPECT_EQ(freelinearSystem(&t.data), 0);
  }));
}

TEST(LinearSystem, LapackAndLisAgreeOnTheRegularSystem) {
  std::vector<double> solutions[2];
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(methodName(kMethods[k]));
    LinearModel m({TEST_LINEAR_REGULAR}, kMethods[k]);
    ASSERT_TRUE(m.solve(0));
    LINEAR_SYSTEM_DATA* s = m.model.linear(0);
    EXPECT_EQ(s->solved, 1);
    // The system is 4 x1 + x2 = 1, x1 + 3 x2 + x3 = 2, x2 + 2 x3 = 3. In ninths: 8 + 1 = 9, 2 + 3
    // + 13 = 18 and 1 + 26 = 27.
    EXPECT_NEAR(s->x[0], 2.0 / 9.0, 1e-12);
    EXPECT_NEAR(s->x[1], 1.0 / 9.0, 1e-12);
    EXPECT_NEAR(s->x[2], 13.0 / 9.0, 1e-12);
    EXPECT_EQ(check_linear_solutions(m.model.data(), 1), 0);
    EXPECT_EQ(testSystemsTrace.matrixCalls, 1);
    EXPECT_EQ(testSystemsTrace.rhsCalls, 1);
    // Copied because m, and x with it, is gone at the end of the round.
    solutions[k].assign(s->x, s->x + 3);
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(solutions[0][i], solutions[1][i], 1e-10);
}

TEST(LinearSystem, SingularSystemIsUnsolvedUnderBothMethodsAndKeepsTheLastSolution) {
  for (int method : kMethods) {
    SCOPED_TRACE(methodName(method));
    LinearModel m({TEST_LINEAR_SINGULAR}, method);
    LINEAR_SYSTEM_DATA* s = m.model.linear(0);
    // Recognizable values in x, which under lapack must still be there after the failed solve.
    for (int i = 0; i < 3; ++i) s->x[i] = 10.0 + i;
    LogCapture log;
    ASSERT_TRUE(m.solve(0));
    EXPECT_EQ(s->solved, 0);
    if (method == LS_LAPACK) {
      /* dgesv meets the zero pivot at its 1-based position 2; the report adds one */
      EXPECT_EQ(log.text(),
                "stdout            | warning | Failed to solve linear system of equations (no. 1) at time "
                "0.000000, system is singular for U[3, 3].\n");
      for (int i = 0; i < 3; ++i) EXPECT_EQ(s->x[i], 10.0 + i);
    } else {
      EXPECT_EQ(log.text(), ""); /* no message of its own */
    }
    // The 0 keeps the check from reporting; the failure shows in the return value 1.
    EXPECT_EQ(check_linear_solutions(m.model.data(), 0), 1);
  }
}

// With the swap undone the rows are (1, 2, 0), (2, 4, 0) and (0, 0, 1). Eliminating with the
// factor 0.5 leaves 2 - 0.5 * 4 = 0 as the second pivot. The right-hand side 1, 3, 1 does not fit
// the proportional rows, so there is no solution either.
TEST(Lapack, SingularReportWithLogLsShowsTheFactorAndTheRightHandSide) {
  LinearModel m({TEST_LINEAR_SINGULAR}, LS_LAPACK);
  LogCapture log;
  useStream[LOG_LS] = 1;
  ASSERT_TRUE(m.solve(0));
  /* the factors as dgesv left them (U above the diagonal, L below, rows 0 and 1
   * swapped by the pivoting), then the right-hand side it did not touch */
  EXPECT_EQ(log.text(),
            "stdout            | warning | Failed to solve linear system of equations (no. 1) at time 0.000000, "
            "system is singular for U[3, 3].\n"
            "LOG_LS            | info    | Matrix U:\n"
            "LOG_LS            | info    |          2          4          0 \n"
            "LOG_LS            | info    |        0.5          0          0 \n"
            "LOG_LS            | info    |          0          0          1 \n"
            "LOG_LS            | info    | Solution x:\n"
            "LOG_LS            | info    |          1          3          1 \n");
}

// Without a matrix function the matrix comes from Jacobian columns and the right-hand side from
// the residual. Columns 1 and 3 have no row in common and can share a colour, column 2 overlaps
// both and needs its own, so two calls fill three columns.
TEST(Lapack, TornSystemUsesTheColouredJacobianAndEvaluatesTheResidualTwice) {
  LinearModel m({TEST_LINEAR_TORN}, LS_LAPACK);
  LINEAR_SYSTEM_DATA* s = m.model.linear(0);
  EXPECT_EQ(s->matrixFunc, nullptr);
  ASSERT_TRUE(m.solve(0));
  EXPECT_EQ(s->solved, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(s->x[i], i + 1.0, 1e-12);
    EXPECT_NEAR(m.model.reals()[TEST_REAL_TORN_X1 + i], i + 1.0, 1e-12); /* left at the solution */
  }
  // One evaluation supplies the right-hand side, the other is made at the solution.
  EXPECT_EQ(testSystemsTrace.tornResidualCalls, 2);
  EXPECT_EQ(testSystemsTrace.tornJacobianColumnCalls, 2); /* one call per colour */
}

TEST(Lapack, TornSystemPrintsTheAnalyticalJacobianWithLogLs) {
  LinearModel m({TEST_LINEAR_TORN}, LS_LAPACK);
  LogCapture log;
  useStream[LOG_LS] = 1;
  // The Jacobian goes straight to file descriptor 1 and not through the log stream, so two
  // captures run side by side.
  FdCapture out(1);
  ASSERT_TRUE(m.solve(0));
  EXPECT_EQ(out.finish(),
            "Print analytical jac:\n"
            " 2.00000e+00  1.00000e+00  0.00000e+00 \n"
            " 1.00000e+00  3.00000e+00  0.00000e+00 \n"
            " 0.00000e+00  1.00000e+00  4.00000e+00 \n");
  EXPECT_EQ(log.text(),
            "LOG_LS            | info    | Solution x:\n"
            "|                 | |       | | System 1 numVars 3.\n"
            "|                 | |       | | [1] x1 = 1\n"
            "|                 | |       | | [2] x2 = 2\n"
            "|                 | |       | | [3] x3 = 3\n");
}

TEST(Lapack, VerboseDumpOfMatrixAndRightHandSide) {
  LinearModel m({TEST_LINEAR_REGULAR}, LS_LAPACK);
  LogCapture log;
  // The output is split here as well: the matrix values are printed raw to stdout with semicolons
  // between rows, while the headings and the vector go to the log.
  useStream[LOG_LS_V] = 1;
  FdCapture out(1);
  ASSERT_TRUE(m.solve(0));
  EXPECT_EQ(out.finish(), "[ 4, 1, 0 ;1, 3, 1 ;0, 1, 2  ];\n");
  EXPECT_EQ(log.text(),
            "LOG_LS_V          | info    | A matrix [3x3]\n"
            "LOG_LS_V          | info    | b vector [3]\n"
            "|                 | |       | |                    1 \n"
            "|                 | |       | |                    2 \n"
            "|                 | |       | |                    3 \n");
}

/* A dense n x n system entered by the test itself, to drive the line buffers. */
const long kLarge = 1200;
void largeMatrix(DATA*, LINEAR_SYSTEM_DATA* s) {
  // The other entries of a row add up to about 1199 * 1.23e-5 = 0.015 against 1 on the diagonal,
  // so the matrix is regular. At six significant digits such an entry takes 12 characters, with
  // its separator 14, so a row would need some 16800, more than the 16383 a line can hold.
  for (int i = 0; i < kLarge; ++i)
    for (int j = 0; j < kLarge; ++j) s->setAElement(i, j, i == j ? 1.0 : -1.23456789e-05, 0, s);
}
void largeRhs(DATA*, LINEAR_SYSTEM_DATA* s) {
  for (int i = 0; i < kLarge; ++i) s->b[i] = 1.0;
}
void largeSystem(long, LINEAR_SYSTEM_DATA* s) {
  s->size = kLarge;
  s->equationIndex = 0;
  // No Jacobian: the system is described by the matrix and right-hand side functions alone.
  s->jacobianIndex = -1;
  s->matrixFunc = largeMatrix;
  s->rhsFunc = largeRhs;
}

TEST(Lapack, RowsLongerThanTheLineBufferAreCut) {
  // The whole callback table is copied so that it can be put back after the block, when the
  // instance that used the large system is gone.
  MODEL_CALLBACKS saved = TestModel_callback;
  TestModel_callback.initialLinearSystem = largeSystem;
  {
    TEST_MODEL_COUNTS counts{};
    counts.nLinearSystems = 1;
    TestInstance t;
    ASSERT_TRUE(t.build(counts));
    ASSERT_FALSE(crvThrows(&t.threadData, [&] { allocatelinearSystem(&t.data); }));
    LogCapture log;
    useStream[LOG_LS_V] = 1;
    FdCapture out(1);
    ASSERT_FALSE(crvThrows(&t.threadData, [&] { solve_linear_system(&t.data, 0); }));
    const std::string printed = out.finish();
    EXPECT_EQ(t.data.simulationInfo.linearSystemData[0].solved, 1);
    /* "[ " + kLarge rows of at most 16383 characters + " ];\n" */
    ASSERT_GT(printed.size(), 6u);
    EXPECT_EQ(printed.substr(0, 2), "[ ");
    EXPECT_EQ(printed.substr(printed.size() - 4), " ];\n");
    // The opening text has 2 characters and the closing one 4. The upper limit shows that the rows
    // stay within the buffer, the lower one that they are cut near its end and not dropped.
    EXPECT_LE(printed.size(), 2 + 16383 * (size_t)kLarge + 4);
    EXPECT_GT(printed.size(), 16000u * (size_t)kLarge);
    ASSERT_FALSE(crvThrows(&t.threadData, [&] { freelinearSystem(&t.data); }));
  }
  TestModel_callback = saved;
}

TEST(Lis, TornSystemIsBuiltFromTheColouredJacobianAndTheResidual) {
  LinearModel m({TEST_LINEAR_TORN}, LS_LIS);
  LINEAR_SYSTEM_DATA* s = m.model.linear(0);
  // Neither function exists, so lis has to take the path through columns and residual too.
  ASSERT_EQ(s->matrixFunc, nullptr);
  ASSERT_EQ(s->rhsFunc, nullptr);
  ASSERT_TRUE(m.solve(0));
  EXPECT_EQ(s->solved, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(s->x[i], i + 1.0, 1e-10);
    EXPECT_NEAR(m.model.reals()[TEST_REAL_TORN_X1 + i], i + 1.0, 1e-10);
  }
  EXPECT_EQ(testSystemsTrace.tornResidualCalls, 2);
}

// lis takes the present x as its initial guess. After the first solve that is already the
// solution, so the second one needs no iteration.
TEST(Lis, SecondSolveStartsFromTheFirstSolution) {
  LinearModel m({TEST_LINEAR_REGULAR}, LS_LIS);
  LIS_SOLVER_DATA* record = static_cast<LIS_SOLVER_DATA*>(m.model.linear(0)->solverData);
  ASSERT_TRUE(m.solve(0));
  LIS_INT first = -1, second = -1;
  lis_solver_get_iter(record->solver, &first);
  EXPECT_EQ(record->A, nullptr); /* no matrix between solves */
  ASSERT_TRUE(m.solve(0));
  lis_solver_get_iter(record->solver, &second);
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(m.model.linear(0)->solved, 1);
}

TEST(LinearSystem, TornSystemWithoutJacobianRaisesUnderBothMethods) {
  for (int method : kMethods) {
    SCOPED_TRACE(methodName(method));
    TestSystemsModel model(TestSystemsSetup{{TEST_LINEAR_TORN}, {}, false, 0});
    ASSERT_TRUE(model.build());
    model.data()->simulationInfo.lsMethod = method;
    // Set before allocation, the step that asks for the Jacobian. Allocation still succeeds and
    // marks the failure with jacobianIndex -1; the error is raised only when the system is solved.
    testSystemsTrace.tornJacobianInitResult = 1; /* not available */
    ASSERT_TRUE(model.allocate());
    EXPECT_EQ(model.linear(0)->jacobianIndex, -1);
    std::string message;
    DATA* data = model.data();
    EXPECT_TRUE(crvThrows(data->threadData, [&] { solve_linear_system(data, 0); }, &message));
    EXPECT_EQ(message, "jacobian function pointer is invalid");
  }
}

// Systems 1 and 3 are singular and system 2 is not, so the check has to go on after the first
// failure and skip the solved one.
TEST(LinearSystem, CheckReportsEveryFailingSystemWithItsOwnEquation) {
  LinearModel m({TEST_LINEAR_SINGULAR, TEST_LINEAR_REGULAR, TEST_LINEAR_SINGULAR}, LS_LAPACK);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.solve(i));
  DATA* data = m.model.data();
  {
    LogCapture log; /* LOG_LS off, warnings not forced: nothing */
    // The return value does not depend on logging: it is 1 although nothing is printed.
    EXPECT_EQ(check_linear_solutions(data, 1), 1);
    EXPECT_EQ(log.text(), "");
  }
  {
    LogCapture log;
    useStream[LOG_LS] = 1;
    // With the stream on, the second argument alone decides whether the failures are reported.
    EXPECT_EQ(check_linear_solutions(data, 0), 1);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(check_linear_solutions(data, 1), 1);
    EXPECT_EQ(log.text(),
              "LOG_LS            | warning | linear system 1 fails at t=0\n"
              "LOG_LS            | warning | linear system 3 fails at t=0\n");
  }
  {
    LogCapture log;
    setStreamPrintXML(1);
    // LOG_LS is not turned on in this block; forcing warnings lets the messages out, and the XML
    // form adds the equation index of the system.
    showAllWarnings = 1;
    EXPECT_EQ(check_linear_solutions(data, 1), 1);
    EXPECT_EQ(log.text(),
              "<message stream=\"LOG_LS\" type=\"warning\" text=\"linear system 1 fails at t=0\">\n"
              "<used index=\"1\" />\n"
              "</message>\n"
              "<message stream=\"LOG_LS\" type=\"warning\" text=\"linear system 3 fails at t=0\">\n"
              "<used index=\"3\" />\n"
              "</message>\n");
  }
}

TEST(LinearSystem, UnknownMethodRaisesInAllocateSolveAndFree) {
  TestSystemsModel model(TestSystemsSetup{{TEST_LINEAR_REGULAR}, {}, false, 0});
  ASSERT_TRUE(model.build());
  DATA* data = model.data();
  for (int method : {0, 3}) {
    SCOPED_TRACE(method);
    std::string message;
    data->simulationInfo.lsMethod = method;
    EXPECT_TRUE(crvThrows(data->threadData, [&] { allocatelinearSystem(data); }, &message));
    EXPECT_EQ(message, "unrecognized linear solver");
    // The method is rejected before any memory is taken, so there is nothing to release and the
    // second round can start from the same model.
    EXPECT_EQ(model.linear(0)->x, nullptr); /* nothing allocated before the error */
  }
  data->simulationInfo.lsMethod = LS_LAPACK;
  ASSERT_TRUE(model.allocate());
  // Changed after a valid allocation, so solve and free meet an unknown method while records
  // exist.
  data->simulationInfo.lsMethod = LS_MAX;
  std::string message;
  EXPECT_TRUE(crvThrows(data->threadData, [&] { solve_linear_system(data, 0); }, &message));
  EXPECT_EQ(message, "unrecognized linear solver");
  message.clear();
  EXPECT_TRUE(crvThrows(data->threadData, [&] { freelinearSystem(data); }, &message));
  EXPECT_EQ(message, "unrecognized linear solver");
  /* the records were released all the same, by the method that made them */
  EXPECT_EQ(model.linear(0)->solverData, nullptr);
  EXPECT_EQ(model.linear(0)->A, nullptr);
  EXPECT_EQ(model.linear(0)->x, nullptr);
  // A known method is put back before the model goes out of scope.
  data->simulationInfo.lsMethod = LS_LAPACK;
}

TEST(LinearSystem, RecordsAreReleasedAndSolvedOnlyByTheMethodThatMadeThem) {
  for (int made : kMethods) {
    SCOPED_TRACE(methodName(made));
    // The method that did not make the record.
    const int later = made == LS_LAPACK ? LS_LIS : LS_LAPACK;
    LinearModel m({TEST_LINEAR_REGULAR}, made);
    EXPECT_EQ(m.model.linear(0)->allocatedMethod, made);
    EXPECT_EQ(m.model.linear(0)->A != nullptr, made == LS_LAPACK); /* the dense matrix is lapack's */
    // The setting belongs to the model, while the record keeps allocatedMethod. solve refuses when
    // the two differ, whereas freeing goes by the record and still succeeds.
    m.model.data()->simulationInfo.lsMethod = later;
    std::string message;
    EXPECT_FALSE(m.solve(0, &message));
    EXPECT_EQ(message, std::string("linear system 1 was not allocated for the solver ") + methodName(later));
    EXPECT_EQ(m.model.linear(0)->solved, 0);
    /* LeakSanitizer sees a record released by the wrong method */
    EXPECT_TRUE(m.model.freeSystems(&message)) << message;
    EXPECT_EQ(m.model.linear(0)->solverData, nullptr);
    EXPECT_EQ(m.model.linear(0)->A, nullptr);
  }
}

TEST(LinearSystem, TableRowsNameTheMethods) {
  EXPECT_STREQ(LS_METHODS[LS_LAPACK].name, "lapack");
  EXPECT_STREQ(LS_METHODS[LS_LAPACK].description, "default method");
  EXPECT_STREQ(LS_METHODS[LS_LIS].name, "lis");
  EXPECT_STREQ(LS_METHODS[LS_LIS].description, "Lis");
  EXPECT_EQ(LS_METHODS[LS_LAPACK].setAElement, setAElementLAPACK);
  EXPECT_EQ(LS_METHODS[LS_LIS].setAElement, setAElementLis);
  // The two limit values have rows without a solve function, so they stand for no usable method.
  EXPECT_EQ(LS_METHODS[LS_NONE].solve, nullptr);
  EXPECT_EQ(LS_METHODS[LS_MAX].solve, nullptr);
}

TEST(LinearSystem, BrokenGeneratedDataGivesAnErrorAtAllocation) {
  struct Row {
    const char* name;
    // The lambdas in the table capture nothing, which lets them convert to this plain function
    // pointer.
    void (*breakIt)(LINEAR_SYSTEM_DATA*);
    const char* message;
  };
  const Row rows[] = {
      {"method 0 without matrix function", [](LINEAR_SYSTEM_DATA* s) { s->matrixFunc = nullptr; },
       "linear system 0: matrix or right-hand side function is missing"},
      {"method 1 without residual", [](LINEAR_SYSTEM_DATA* s) {
         s->method = 1;
         s->residualFunc = nullptr;
       },
       "residual function pointer is invalid"},
      {"method 1 without column function", [](LINEAR_SYSTEM_DATA* s) {
         s->method = 1;
         // A residual is supplied so that the missing column function is the one thing left to
         // complain about.
         s->residualFunc = [](DATA*, const double*, double*, const int*) {};
         s->jacobianIndex = 5;
         s->jacobianColumnFunc = nullptr;
       },
       "jacobian function pointer is invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestSystemsModel model(TestSystemsSetup{{TEST_LINEAR_REGULAR}, {}, false, 0});
    ASSERT_TRUE(model.build());
    // The change has to come after build, which fills in the system, and before allocation, which
    // checks it.
    row.breakIt(model.linear(0));
    std::string message;
    EXPECT_FALSE(model.allocate(&message));
    EXPECT_EQ(message, row.message);
  }
}

TEST(LinearSystem, RuntimeErrorInTheModelLeavesTheCallersLevelsAndTheRecord) {
  struct Row {
    const char* name;
    int method;
    TestLinearKind kind;
    void (*arm)();
    const char* message;
  };
  const Row rows[] = {
      {"lapack, matrix", LS_LAPACK, TEST_LINEAR_REGULAR, [] { testSystemsTrace.matrixThrows = true; },
       "test linear system: assertion in the matrix"},
      {"lapack, right-hand side", LS_LAPACK, TEST_LINEAR_REGULAR, [] { testSystemsTrace.rhsThrows = true; },
       "test linear system: assertion in the right-hand side"},
      {"lapack, residual at the solution", LS_LAPACK, TEST_LINEAR_TORN,
       [] { testSystemsTrace.tornResidualThrowsAtCall = 1; }, "test linear system: assertion in the residual"},
      {"lis, matrix", LS_LIS, TEST_LINEAR_REGULAR, [] { testSystemsTrace.matrixThrows = true; },
       "test linear system: assertion in the matrix"},
      {"lis, right-hand side", LS_LIS, TEST_LINEAR_REGULAR, [] { testSystemsTrace.rhsThrows = true; },
       "test linear system: assertion in the right-hand side"},
      {"lis, residual at the solution", LS_LIS, TEST_LINEAR_TORN,
       [] { testSystemsTrace.tornResidualThrowsAtCall = 1; }, "test linear system: assertion in the residual"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LinearModel m({row.kind}, row.method);
    // Armed only after allocation, so the error arises inside the solve.
    row.arm();
    {
      LogCapture log;
      setStreamPrintXML(1);
      useStream[LOG_LS] = 1;
      useStream[LOG_LS_V] = 1;
      FdCapture out(1); /* the raw matrix dumps */
      // Opens one message on each stream and leaves both open, as a caller in the middle of its
      // own report would. The solve may open more before it throws, but afterwards exactly these
      // two must remain.
      infoStreamPrint(LOG_LS, 1, "caller");
      infoStreamPrint(LOG_LS_V, 1, "caller");
      std::string message;
      EXPECT_FALSE(m.solve(0, &message));
      EXPECT_EQ(message, row.message);
      EXPECT_EQ(xmlOpenLevels(log.text()), 2);
      // Closed in the reverse order of opening, as nested XML elements require.
      messageClose(LOG_LS_V);
      messageClose(LOG_LS);
      std::string why;
      EXPECT_TRUE(xmlMessagesBalanced(log.text(), &why)) << why;
      out.finish();
    }
    EXPECT_EQ(m.model.linear(0)->solved, 0);
    /* the record survives: the next solve succeeds */
    testSystemsTrace.matrixThrows = false;
    // The switches are turned off so that the same record can be solved again; -1 lets the
    // residual pass at each call.
    testSystemsTrace.rhsThrows = false;
    testSystemsTrace.tornResidualThrowsAtCall = -1;
    ASSERT_TRUE(m.solve(0));
    EXPECT_EQ(m.model.linear(0)->solved, 1);
    // Row 0 belongs to the regular system and row 1 to the torn one; the comparison in the loop
    // gives the 0 or 1 that selects it.
    const double expected[2][3] = {{2.0 / 9.0, 1.0 / 9.0, 13.0 / 9.0}, {1.0, 2.0, 3.0}};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.model.linear(0)->x[i], expected[row.kind == TEST_LINEAR_TORN][i], 1e-10);
  }
}

/* The element the matrix function below enters. */
int badRow = 0;
int badColumn = 0;

TEST(LinearSystem, ElementSettersRefuseIndexesOutsideTheMatrix) {
  // Covers one step below and above the range in each direction, both at once, and the smallest
  // int. That one is written as a difference because 2147483648 does not fit in an int.
  const int cells[][2] = {{-1, 0}, {0, -1}, {3, 0}, {0, 3}, {3, 3}, {-2147483647 - 1, 0}};
  for (int method : kMethods) {
    SCOPED_TRACE(methodName(method));
    LinearModel m({TEST_LINEAR_REGULAR}, method);
    // Replaced after allocation, so allocation still sees the regular system and only the solve
    // calls the setter with the chosen indexes.
    m.model.linear(0)->matrixFunc = [](DATA*, LINEAR_SYSTEM_DATA* s) { s->setAElement(badRow, badColumn, 7.0, 0, s); };
    for (const auto& cell : cells) {
      badRow = cell[0];
      badColumn = cell[1];
      char expected[120];
      snprintf(expected, sizeof(expected), "linear system matrix element (%d, %d) is outside the 3x3 matrix", cell[0],
               cell[1]);
      LogCapture log;
      std::string message;
      // The same record serves all cells, so a refused element has to leave it fit for the next
      // solve.
      EXPECT_FALSE(m.solve(0, &message));
      EXPECT_EQ(message, expected);
    }
    /* the corners are inside */
    for (int corner : {0, 2}) {
      // 0 gives element (0, 2) and 2 gives (2, 0). A single entry leaves the matrix singular, so
      // the test asks only that nothing is thrown, not for a solution.
      badRow = corner;
      badColumn = 2 - corner;
      LogCapture log;
      EXPECT_TRUE(m.solve(0));
    }
  }
}

}  // namespace

/*
 * Runs the optimization method end to end through runSolver and checks the result rows, printed
 * tables, log, "optimizeInput.csv" and the counters in crv_optimizer_last_run. One group uses the
 * Pomvik model, which has no inputs, so the optimizer merely integrates it and can be held to an
 * exact solution; the other uses OptimProblem, whose optimum is known in closed form. A test
 * enters a fresh directory, sets flags, builds the problem, calls optimize and then reads the
 * recorded rows. Rows pile up over runs, so loops clear them before each one.
 */
#include "optimization/optimizer.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/solver_run_kit.h"
#include "kit/test_model_optim.h"
#include "simulation/solver/solver_main.h"
#include "util/error_stream.h"
#include "util/flags.h"

namespace {

/* Runs a test in a fresh directory: the solver reads "ipopt.opt" from the
 * working directory and the run writes "optimizeInput.csv" there. */
class InFreshDirectory {
 public:
  // getcwd with a null buffer allocates the string, hence the free once it is copied. A failed
  // chdir is only recorded here; tests ask entered() and stop before they read or write files in
  // the wrong place.
  InFreshDirectory() {
    char* here = getcwd(nullptr, 0);
    previous_ = here ? here : "/";
    free(here);
    entered_ = chdir(dir_.path().c_str()) == 0;
  }
  // The body runs before the members are destroyed, so the process has left the directory by the
  // time dir_ goes. Failing to return is reported, as later tests would start in the wrong place.
  ~InFreshDirectory() {
    if (chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previous_;
  }
  bool entered() const { return entered_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string previous_;
  bool entered_ = false;
};

// Splits at newlines without inventing a last empty line: "a\n\nb\n" gives "a", "" and "b", so the
// size can be compared with the number of lines written.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Solution of v' = 250 - 1.5 v with v(0) = 200: it decays from 200 towards 500/3. The implicit
// Euler test steps the same equation.
double exactV1(double t) { return 500.0 / 3.0 + (200.0 - 500.0 / 3.0) * exp(-1.5 * t); }

/* One optimization run with captured standard output and log. */
struct OptimRun {
  bool thrown = false;
  // -99 is a value no test expects, so a run that never sets the result is noticed.
  int result = -99;
  std::string message, out, log;
};

// Runs the optimizer on data with the given log streams switched on. Output is captured at
// descriptor 1, which also catches text written by the solver library, and the log is collected
// separately. An error raised by the run ends up in thrown and message, so the caller should check
// thrown before using the rest.
OptimRun optimize(DATA* data, const std::vector<int>& streams = {}) {
  OptimRun run;
  LogCapture log;
  for (int stream : streams) useStream[stream] = 1;
  FdCapture out(1);
  run.thrown = runSolver(data, SOLVER_METHOD_OPTIMIZATION, &run.result, nullptr, &run.message);
  // Text still buffered by stdio must reach descriptor 1 while the capture is active, or it would
  // be missing from out.
  fflush(stdout);
  run.out = out.finish();
  run.log = log.text();
  return run;
}

/* ------------------------------------------------------------ Pomvik */

class OptimizerPomvik : public PomvikRunFixture {
 protected:
  // Declared first and therefore destroyed last of these members, so the writer and the flags are
  // finished with before the working directory changes back.
  InFreshDirectory dir;
  RecordingWriter writer;
  FlagGuard flags;
};

TEST_F(OptimizerPomvik, CollocatesTheModelOverTheHorizonToTheExactSolution) {
  ASSERT_TRUE(dir.entered());
  const OptimRun run = optimize(data());
  ASSERT_FALSE(run.thrown) << run.message;
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(crv_optimizer_last_run.status, 0);
  // 500 intervals of 0.002 with three points each, plus the row at time 0.
  ASSERT_EQ(rows.size(), 1501u);
  EXPECT_EQ(rows[0].time, 0.0);
  EXPECT_EQ(rows[0].reals[0], 200.0);
  // The interior collocation nodes of the three-point Radau rule, about 0.155 and 0.645; the third
  // node is the end of the interval.
  const double c1 = (4.0 - sqrt(6.0)) / 10.0, c2 = (4.0 + sqrt(6.0)) / 10.0;
  EXPECT_NEAR(rows[1].time, c1 * 0.002, 1e-15);
  EXPECT_NEAR(rows[2].time, c2 * 0.002, 1e-15);
  EXPECT_NEAR(rows[3].time, 0.002, 1e-15);
  EXPECT_EQ(rows.back().time, 1.0);
  double worst = 0.0, worstSum = 0.0;
  for (const Row& r : rows) {
    worst = fmax(worst, fabs(r.reals[0] - exactV1(r.time)));
    // The two volumes start at 200 and 50, and their sum must stay 250 at every point.
    worstSum = fmax(worstSum, fabs(r.reals[0] + r.reals[1] - 250.0));
  }
  EXPECT_LT(worst, 1e-8);
  EXPECT_LT(worstSum, 1e-9);

  const std::string table =
      "\nOptimizer Variables\n" + std::string(56, '=') +
      "\nState[0]:V1(start = 200, nominal = 201, min = -Inf, max = +Inf, init = 200)"
      "\nState[1]:V2(start = 50, nominal = 51, min = -Inf, max = +Inf, init = 50)\n" +
      std::string(56, '-') + "\nnumber of nonlinear constraints: 0\n" + std::string(56, '=') + "\n";
  EXPECT_EQ(run.out.substr(0, table.size()), table);

  const std::vector<std::string> csv = lines(crvReadFile("optimizeInput.csv"));
  ASSERT_EQ(csv.size(), 1502u);
  // With no inputs the header and the lines hold only the time. The second data line is 0.155 *
  // 0.002 = 0.00031 printed to six decimals.
  EXPECT_EQ(csv[0], "time ");
  EXPECT_EQ(csv[1], "0.000000 ");
  EXPECT_EQ(csv[2], "0.000310 ");
  EXPECT_EQ(csv[1501], "1.000000 ");
}

// One point per interval turns collocation into implicit Euler, v_new = v + h (250 - 1.5 v_new),
// solved here for v_new. The first step gives 200.5 / 1.003 = 199.9003. The rows are compared with
// this recurrence because the method's first-order error against exactV1 would be far above 1e-8.
TEST_F(OptimizerPomvik, OnePointPerIntervalFollowsTheImplicitEulerRecurrence) {
  ASSERT_TRUE(dir.entered());
  flags.set(FLAG_OPTIZER_NP, "1");
  const OptimRun run = optimize(data());
  ASSERT_FALSE(run.thrown) << run.message;
  ASSERT_EQ(rows.size(), 501u);
  const double h = 0.002;
  double v1 = 200.0, worst = 0.0;
  for (size_t n = 1; n < rows.size(); ++n) {
    v1 = (v1 + 250.0 * h) / (1.0 + 1.5 * h);
    EXPECT_NEAR(rows[n].time, n * h, 1e-12);
    worst = fmax(worst, fabs(rows[n].reals[0] - v1));
  }
  EXPECT_LT(worst, 1e-8);
}

TEST_F(OptimizerPomvik, TheDerivativeCheckerFindsNoErrorInTheConstraintJacobian) {
  ASSERT_TRUE(dir.entered());
  // Must come before the run; the expected number of Jacobian entries below holds for 20 intervals
  // only.
  setGrid(si(), 0.0, 1.0, 20); /* the checker differences every variable */
  const OptimRun run = optimize(data(), {LOG_IPOPT_JAC});
  ASSERT_FALSE(run.thrown) << run.message;
  EXPECT_TRUE(contains(run.out, "\nJacabian Structure 2 x 2\n" + std::string(56, '=') + "\n* * \n* * ")) << run.out;
  EXPECT_TRUE(contains(run.out, "No errors detected by derivative checker.")) << run.out;
  // That is 3 * (118 + 80) = 594 entries.
  EXPECT_EQ(crv_optimizer_last_run.nele_jac, 3 * (59 * 2 + 20 * 4));
}

/* ------------------------------------------------------- test model */

class OptimizerTestModel : public ::testing::Test {
 protected:
  InFreshDirectory dir;
  RecordingWriter writer;
  FlagGuard flags;
  OptimProblem problem;

  // Takes the worst deviation over all recorded rows, interior collocation points included, so an
  // error between the interval ends is not hidden.
  double maxErrorX() const {
    double worst = 0.0;
    for (const Row& r : rows) worst = fmax(worst, fabs(r.reals[0] - OptimProblem::optimalX(r.time)));
    return worst;
  }
};

// Solves the same problem with symbolic derivatives, with differenced ones and with a BFGS
// Hessian; all three must reach one optimum.
TEST_F(OptimizerTestModel, TheOptimumMatchesTheClosedForm) {
  struct Case {
    bool symbolic;
    const char* hesse;
  } cases[] = {{true, nullptr}, {false, nullptr}, {true, "BFGS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.symbolic ? "symbolic" : "differences") + " " + (c.hesse ? c.hesse : "-"));
    ASSERT_TRUE(dir.entered());
    rows.clear();
    // Lives for one pass, so a flag set for this case does not carry over into the next.
    FlagGuard local;
    if (c.hesse) local.set(FLAG_IPOPT_HESSE, c.hesse);
    ASSERT_TRUE(problem.build(OPTIM_LINEAR, 50, c.symbolic));
    
    const OptimRun run = optimize(problem.data());
    ASSERT_FALSE(run.thrown) << run.message;
    EXPECT_EQ(crv_optimizer_last_run.status, 0) << run.out;
    EXPECT_NEAR(crv_optimizer_last_run.objective, OptimProblem::optimalObjective(), 1e-5);
    // 50 intervals of three points plus the start; the file has one line more for its header.
    ASSERT_EQ(rows.size(), 151u);
    EXPECT_LT(maxErrorX(), 1e-5);
    const std::vector<std::string> csv = lines(crvReadFile("optimizeInput.csv"));
    ASSERT_EQ(csv.size(), 152u);
    EXPECT_EQ(csv[0], "time input0 ");
    /* the last input is u*(1) = 0 */
    EXPECT_EQ(csv[151].substr(0, 9), "1.000000 ");
    // The time and its blank take nine characters, so the input's value starts at offset 9.
    EXPECT_NEAR(atof(csv[151].c_str() + 9), OptimProblem::optimalU(1.0), 1e-3);
  }
}

// No closed form is used here: the two Hessian choices are checked against each other, and their
// common objective against the linear problem's.
TEST_F(OptimizerTestModel, TheNonlinearVariantConvergesWithDifferencedAndApproximatedHessians) {
  double objectives[2] = {0.0, 0.0};
  const char* hesse[2] = {nullptr, "BFGS"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    rows.clear();
    FlagGuard local;
    if (hesse[k]) local.set(FLAG_IPOPT_HESSE, hesse[k]);
    ASSERT_TRUE(problem.build(OPTIM_NONLINEAR, 50));
    const OptimRun run = optimize(problem.data());
    ASSERT_FALSE(run.thrown) << run.message;
    EXPECT_EQ(crv_optimizer_last_run.status, 0) << run.out;
    // Only the run without BFGS must call the Hessian callback; this shows that the differenced
    // Hessian was really used.
    if (k == 0) {
      EXPECT_GT(crv_optimizer_last_run.evalH, 0);
    }
    objectives[k] = crv_optimizer_last_run.objective;
  }
  EXPECT_NEAR(objectives[0], objectives[1], 1e-6);
  /* below the linear optimum: the decay helps */
  EXPECT_LT(objectives[0], OptimProblem::optimalObjective());
}

TEST_F(OptimizerTestModel, AMayerTermAndAPathConstraintShapeTheOptimum) {
  struct Case {
    OptimProblemVariant variant;
    bool symbolicB; /* B alone cannot carry the Mayer term: differences */
    double u, objective;
  } cases[] = {{OPTIM_MAYER, false, -0.5, 0.5}, {OPTIM_MAYER, true, -0.5, 0.5}, {OPTIM_CONSTRAINED, false, -0.4, 0.52}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.variant << " " << c.symbolicB);
    rows.clear();
    ASSERT_TRUE(problem.build(c.variant, 20, c.symbolicB));
    /* first order only: the solver's own differences of differenced
     * gradients are too coarse for its second-order check */
    const OptimRun run = optimize(problem.data(), {LOG_IPOPT_JAC});
    ASSERT_FALSE(run.thrown) << run.message;
    EXPECT_EQ(crv_optimizer_last_run.status, 0) << run.out;
    EXPECT_NEAR(crv_optimizer_last_run.objective, c.objective, 1e-6);
    EXPECT_TRUE(contains(run.out, "No errors detected by derivative checker.")) << run.out;
    EXPECT_TRUE(contains(run.out, "\nmayer\n" + std::string(56, '-') + "\n* * ")) << run.out;
    ASSERT_EQ(rows.size(), 61u);
    // Every row is checked, not only the end point, since the end value alone could be reached
    // along another path.
    for (const Row& r : rows) EXPECT_NEAR(r.reals[0], 1.0 + c.u * r.time, 1e-6);
  }
}

// Requesting both streams extends the solver's check to second derivatives. One state and one
// input make the 2 x 2 Hessian, expected to be full with four entries.
TEST_F(OptimizerTestModel, TheDerivativeCheckerAgreesWithTheFirstAndSecondDerivatives) {
  for (int variant : {OPTIM_LINEAR, OPTIM_NONLINEAR}) {
    SCOPED_TRACE(variant);
    rows.clear();
    ASSERT_TRUE(problem.build((OptimProblemVariant)variant, 10));
    const OptimRun run = optimize(problem.data(), {LOG_IPOPT_JAC, LOG_IPOPT_HESSE});
    ASSERT_FALSE(run.thrown) << run.message;
    EXPECT_TRUE(contains(run.out, "No errors detected by derivative checker.")) << run.out;
    EXPECT_TRUE(contains(run.out, "\nHessian Structure 2 x 2\tnz = 4")) << run.out;
    EXPECT_EQ(crv_optimizer_last_run.status, 0);
  }
}

// Each row gives option texts and what must follow. "2e3" is read as a number and gives 2000, "e5"
// gives 0, and "1e10" is held at the largest int, 2147483647. A limit of -1 skips the solver
// altogether, and the lower-case "bfgs" is refused with a warning but the run still solves.
TEST_F(OptimizerTestModel, IterationLimitsAndSolverChoices) {
  struct Case {
    const char* maxIter;
    const char* init;
    const char* hesse;
    const char* ls;
    const char* printed; /* on standard output; null: nothing expected */
    const char* warning; /* in the log; null: none */
    bool solved;
    bool optimal;
  } cases[] = {
      {"2e3", nullptr, nullptr, nullptr, "\nmax_iter = (int) 2000 | (double) 2000", nullptr, true, true},
      {"e5", nullptr, nullptr, nullptr, "\nmax_iter = (int) 0 | (double) 0", "No optimal solution found!", true, false},
      {"-1", nullptr, nullptr, nullptr, "\nmax_iter = -1", nullptr, false, false},
      {"0", "const", nullptr, nullptr, "\nmax_iter = 0", "No optimal solution found!", true, false},
      {"1e10", nullptr, nullptr, nullptr, "\nmax_iter = (int) 2147483647 | (double) 1e+10", nullptr, true, true},
      {nullptr, nullptr, "CONST", nullptr, nullptr, nullptr, true, true},
      {nullptr, nullptr, "bfgs", nullptr, nullptr, "not support ipopt_hesse=bfgs", true, true},
      {nullptr, "const", nullptr, "ma27", nullptr, "No optimal solution found!", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.maxIter ? c.maxIter : "-") + " " + (c.hesse ? c.hesse : "-") + " " +
                 (c.ls ? c.ls : "-"));
    rows.clear();
    FlagGuard local;
    if (c.maxIter) local.set(FLAG_IPOPT_MAX_ITER, c.maxIter);
    if (c.init) local.set(FLAG_IPOPT_INIT, c.init);
    if (c.hesse) local.set(FLAG_IPOPT_HESSE, c.hesse);
    if (c.ls) local.set(FLAG_LS_IPOPT, c.ls);
    ASSERT_TRUE(problem.build(OPTIM_LINEAR, 10));
    const OptimRun run = optimize(problem.data());
    ASSERT_FALSE(run.thrown) << run.message;
    EXPECT_EQ(run.result, 0);
    if (c.printed) {
      EXPECT_TRUE(contains(run.out, c.printed)) << run.out;
    }
    if (c.warning) {
      EXPECT_TRUE(contains(run.log, c.warning)) << run.log;
    } else {
      // Without an expected message the log must hold no warning at all, so an unexpected
      // complaint fails the case.
      EXPECT_FALSE(contains(run.log, "warning")) << run.log;
    }
    EXPECT_EQ(crv_optimizer_last_run.solved != 0, c.solved);
    // A solver that ran without reaching the optimum must report a negative status. If it was not
    // started, the status is not checked.
    if (c.optimal) {
      EXPECT_EQ(crv_optimizer_last_run.status, 0);
    } else if (c.solved) {
      EXPECT_LT(crv_optimizer_last_run.status, 0);
    }
    // The full set of 10 * 3 + 1 rows is written in every case, even when the solver failed or was
    // skipped.
    ASSERT_EQ(rows.size(), 31u);
    // With no completed iteration the constant guess comes back untouched, hence the exact
    // comparison with 1.
    if (c.init && !c.optimal) { /* the constant start is the result */
      for (const Row& r : rows) EXPECT_EQ(r.reals[0], 1.0);
    }
  }
}

// Counts model evaluations with the Hessian recomputed each time ("0"), kept for up to 1000
// requests, and with a negative setting that is refused.
TEST_F(OptimizerTestModel, AKeptHessianIsReusedForTheRequestsThatFollow) {
  struct Case {
    const char* keep;
    const char* warning;
  } cases[] = {{"0", nullptr}, {"1000", nullptr}, {"-1", "not support -1 for keep hessian-matrix constant."}};
  long evaluations[3] = {0, 0, 0};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    rows.clear();
    FlagGuard local;
    local.set(FLAG_KEEP_HESSIAN, c.keep);
    ASSERT_TRUE(problem.build(OPTIM_LINEAR, 20));
    const OptimRun run = optimize(problem.data());
    ASSERT_FALSE(run.thrown) << run.message;
    EXPECT_EQ(crv_optimizer_last_run.status, 0);
    /* the problem's Hessian is constant: keeping it loses nothing */
    EXPECT_NEAR(crv_optimizer_last_run.objective, OptimProblem::optimalObjective(), 1e-5);
    if (c.warning) {
      EXPECT_TRUE(contains(run.log, c.warning)) << run.log;
    }
    // Stored in the order of the cases, which the comparisons after the loop rely on.
    evaluations[k++] = problem.evaluations;
  }
  EXPECT_LT(evaluations[1], evaluations[0]);
  // The refused value must behave exactly like "0", down to the same number of evaluations.
  EXPECT_EQ(evaluations[2], evaluations[0]);
}

// The first file sets x, names an unknown variable and ends with a name lacking a value; only the
// first line may have an effect. In the second case the file does not exist, and the run must go
// on from the model's own start.
TEST_F(OptimizerTestModel, AStateFileSetsStartValuesByName) {
  struct Case {
    const char* contents; /* null: no such file */
    double x0;
    const char* printed;
    const char* warning;
  } cases[] = {
      {"x 2\nnothing 1\nx\n", 2.0, "\n[0]set x.start 2", "it was impossible to set nothing.start 1"},
      {nullptr, 1.0, nullptr, "CRV can't find the file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents ? c.contents : "missing");
    ASSERT_TRUE(dir.entered());
    rows.clear();
    FlagGuard local;
    const std::string path = c.contents ? dir.dir().write("states.txt", c.contents) : dir.dir().path() + "/none.txt";
    local.set(FLAG_STATE_FILE, path.c_str());
    // With the constant guess the first row shows the start value itself, which makes the exact
    // comparison below possible.
    local.set(FLAG_IPOPT_INIT, "const");
    ASSERT_TRUE(problem.build(OPTIM_LINEAR, 10));
    const OptimRun run = optimize(problem.data());
    ASSERT_FALSE(run.thrown) << run.message;
    if (c.printed) {
      EXPECT_TRUE(contains(run.out, c.printed)) << run.out;
    }
    EXPECT_TRUE(contains(run.log, c.warning)) << run.log;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].reals[0], c.x0);
    /* the optimum scales with the start */
    EXPECT_NEAR(crv_optimizer_last_run.objective, c.x0 * c.x0 * OptimProblem::optimalObjective(), 1e-4);
  }
}

/* Each line is read on its own: a line in error is skipped with a warning
 * naming it, and the lines after it still count. */
TEST_F(OptimizerTestModel, AStateFileLineInErrorCostsOnlyItself) {
  const char* const skipped = "is not a name and a finite value; the line is skipped";
  struct Case {
    const char* contents;
    double x0;
    const char* printed;
    const char* badLine; /* the warning's "line N: ..." part; null: no line in error */
  } cases[] = {
      {"x\nx 2\n", 2.0, "\n[1]set x.start 2", "line 1: \"x\" "},
      {"x 3abc\nx 2\n", 2.0, "\n[1]set x.start 2", "line 1: \"x 3abc\" "},
      {"x 2\nx 1e999\n", 2.0, "\n[0]set x.start 2", "line 2: \"x 1e999\" "},
      {"x 2\nx nan\n", 2.0, "\n[0]set x.start 2", "line 2: \"x nan\" "},
      {"x 3 4\nx 2\n", 2.0, "\n[1]set x.start 2", "line 1: \"x 3 4\" "},
      {"nothing 1\nx 2", 2.0, "\n[1]set x.start 2", nullptr},
      {"x 2", 2.0, "\n[0]set x.start 2", nullptr},
      {"\n  \nx 2\r\n", 2.0, "\n[2]set x.start 2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    ASSERT_TRUE(dir.entered());
    rows.clear();
    FlagGuard local;
    const std::string path = dir.dir().write("states.txt", c.contents);
    local.set(FLAG_STATE_FILE, path.c_str());
    local.set(FLAG_IPOPT_INIT, "const");
    ASSERT_TRUE(problem.build(OPTIM_LINEAR, 10));
    const OptimRun run = optimize(problem.data());
    ASSERT_FALSE(run.thrown) << run.message;
    EXPECT_TRUE(contains(run.out, c.printed)) << run.out;
    if (c.badLine) {
      // badLine ends with a blank, so the three parts join into one exact message with path, line
      // number and text.
      EXPECT_TRUE(contains(run.log, "the state file " + path + ", " + c.badLine + skipped)) << run.log;
    } else {
      EXPECT_FALSE(contains(run.log, skipped)) << run.log;
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].reals[0], c.x0);
    EXPECT_NEAR(crv_optimizer_last_run.objective, c.x0 * c.x0 * OptimProblem::optimalObjective(), 1e-4);
  }
}

/* The first line of "optimizeInput.csv" (and the first result row) carries
 * the inputs at t0, extrapolated from the points of the first interval with
 * the Lagrange basis of the collocation nodes. */
TEST_F(OptimizerTestModel, TheFirstInputLineIsExtrapolatedFromTheFirstInterval) {
  const double c1 = (4.0 - sqrt(6.0)) / 10.0, c2 = (4.0 + sqrt(6.0)) / 10.0;
  const double nodes[3] = {c1, c2, 1.0};
  // One point per interval is the limiting case: the inner loop finds no other node, the weight
  // stays 1 and the expected input is simply that of the first point.
  for (int np : {3, 1}) {
    SCOPED_TRACE(np);
    ASSERT_TRUE(dir.entered());
    rows.clear();
    FlagGuard local;
    local.set(FLAG_OPTIZER_NP, np == 3 ? "3" : "1");
    ASSERT_TRUE(problem.build(OPTIM_LINEAR, 10));
    const OptimRun run = optimize(problem.data());
    ASSERT_FALSE(run.thrown) << run.message;
    ASSERT_EQ(rows.size(), 1u + 10u * np);
    // Position of the input among the recorded real variables; the state is at 0.
    const int U = 2;
    double expected = 0.0;
    for (int k = 0; k < np; ++k) {
      double weight = 1.0;
      // Lagrange basis evaluated at 0, the interval's left end, which is not a node. For three
      // points the weights are about 1.558, -0.891 and 0.333; they sum to 1, so a constant input
      // would be reproduced exactly.
      for (int m = 0; m < np; ++m)
        if (m != k) weight *= (0.0 - nodes[m]) / (nodes[k] - nodes[m]);
      expected += weight * rows[1 + k].reals[U];
    }
    EXPECT_EQ(rows[0].time, 0.0);
    EXPECT_NEAR(rows[0].reals[U], expected, 1e-12);
    /* near u*(0) = -tanh(1), and not just the first point's value */
    EXPECT_NEAR(rows[0].reals[U], OptimProblem::optimalU(0.0), np == 3 ? 1e-4 : 0.05);
    const std::vector<std::string> csv = lines(crvReadFile("optimizeInput.csv"));
    ASSERT_EQ(csv.size(), 2u + 10u * np);
    char line[64];
    // The value passes through float before printing, because rounding there can change the last
    // of the six decimals compared.
    snprintf(line, sizeof line, "0.000000 %f ", (double)(float)expected);
    EXPECT_EQ(csv[1], line);
  }
}

/* A start value outside its input's bounds is clamped into them before it
 * makes the input's nominal value (when the bounds are too wide to). */
TEST_F(OptimizerTestModel, AnInputStartOutsideItsBoundsIsClampedBeforeItSetsTheNominal) {
  // The first two starts are clamped, 20 to 3 and -7 to -2, and the nominal is the magnitude of
  // the result. The third already lies inside its bounds and keeps 5. A bound of -DBL_MAX is
  // printed as -Inf, whereas 1e15 is printed as a number.
  const struct {
    double min, max, start;
    const char* table;
  } cases[] = {
      {-DBL_MAX, 3.0, 20.0, "\nInput[1]:input0(start = 3, nominal = 3, min = -Inf, max = 3)"},
      {-2.0, 1e15, -7.0, "\nInput[1]:input0(start = -2, nominal = 2, min = -2, max = 1e+15)"},
      {-DBL_MAX, 3.0, -5.0, "\nInput[1]:input0(start = -5, nominal = 5, min = -Inf, max = 3)"},
      {-10.0, 10.0, 20.0, "\nInput[1]:input0(start = 10, nominal = 10, min = -10, max = 10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    ASSERT_TRUE(dir.entered());
    rows.clear();
    FlagGuard local;
    local.set(FLAG_IPOPT_INIT, "const");
    problem.inputMin = c.min;
    problem.inputMax = c.max;
    ASSERT_TRUE(problem.build(OPTIM_LINEAR, 10));
    // Written after build, directly into the data the optimizer reads, so that the start is
    // outside the bounds when the run begins.
    problem.data()->simulationInfo.inputVars[0] = c.start;
    const OptimRun run = optimize(problem.data());
    ASSERT_FALSE(run.thrown) << run.message;
    EXPECT_TRUE(contains(run.out, c.table)) << run.out;
    EXPECT_EQ(crv_optimizer_last_run.status, 0);
    // The optimal input runs from about -0.76 to 0, inside all four ranges, so bounds and scaling
    // must leave the objective unchanged.
    EXPECT_NEAR(crv_optimizer_last_run.objective, OptimProblem::optimalObjective(), 1e-4);
  }
}

TEST_F(OptimizerTestModel, PointsPerIntervalOtherThanOneOrThreeAreThree) {
  ASSERT_TRUE(dir.entered());
  flags.set(FLAG_OPTIZER_NP, "2");
  ASSERT_TRUE(problem.build(OPTIM_LINEAR, 10));
  const OptimRun run = optimize(problem.data());
  ASSERT_FALSE(run.thrown) << run.message;
  EXPECT_TRUE(contains(run.log, "FLAG_OPTIZER_NP is 2. Currently optimizer support only 1 and 3.")) << run.log;
  // 31 rows mean three points per interval; two would have given 21.
  EXPECT_EQ(rows.size(), 31u);
}

// Without variables the solver refuses the problem. That is logged but is no failure of the run:
// the result is 0, solved stays 0 and the guess is still written at all 31 times.
TEST_F(OptimizerTestModel, AProblemTheSolverCannotTakeLeavesTheInitialGuessAsTheResult) {
  ASSERT_TRUE(dir.entered());
  CallbackGuard guard;
  TestInstance empty; /* no state and no input: no variable for the solver */
  ASSERT_TRUE(empty.build(TEST_MODEL_COUNTS{}));
  setGrid(&empty.data.simulationInfo, 0.0, 1.0, 10);
  empty.data.simulationInfo.tolerance = 1e-6;
  flags.set(FLAG_IPOPT_INIT, "const");
  const OptimRun run = optimize(&empty.data);
  ASSERT_FALSE(run.thrown) << run.message;
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(contains(run.log, "could not be created")) << run.log;
  EXPECT_EQ(crv_optimizer_last_run.solved, 0);
  EXPECT_EQ(rows.size(), 31u);
}

TEST_F(OptimizerTestModel, TheLargestCollocationErrorIsPrintedOnRequest) {
  ASSERT_TRUE(dir.entered());
  flags.set(FLAG_IPOPT_INIT, "const");
  ASSERT_TRUE(problem.build(OPTIM_LINEAR, 10));
  const OptimRun run = optimize(problem.data(), {LOG_IPOPT_ERROR});
  ASSERT_FALSE(run.thrown) << run.message;
  EXPECT_TRUE(contains(run.out, "\nmax error for |x(")) << run.out;
}

TEST_F(OptimizerTestModel, AnOptionFileInTheWorkingDirectoryIsHonoured) {
  ASSERT_TRUE(dir.entered());
  // The solver reads this name from the working directory, so it has to exist before the run; the
  // fresh directory keeps it away from the other tests.
  dir.dir().write("ipopt.opt", "max_iter 0\n");
  ASSERT_TRUE(problem.build(OPTIM_LINEAR, 10));
  const OptimRun run = optimize(problem.data());
  ASSERT_FALSE(run.thrown) << run.message;
  EXPECT_EQ(crv_optimizer_last_run.status, -1); /* the iteration limit was reached */
  EXPECT_TRUE(contains(run.log, "No optimal solution found!")) << run.log;
}

// An error in the model equations must not unwind through the solver's own frames; it is held back
// and raised once the solver has returned. Hence solved is 1 although the run counts as thrown,
// and no result row is written.
TEST_F(OptimizerTestModel, AModelErrorInACallbackIsRaisedAfterTheSolverReturned) {
  ASSERT_TRUE(dir.entered());
  flags.set(FLAG_IPOPT_INIT, "const"); /* every evaluation is the solver's */
  ASSERT_TRUE(problem.build(OPTIM_THROWS, 10));
  // Each pass evaluates 10 * 3 = 30 points, so evaluation 45 falls in the middle of the second
  // pass, after one has succeeded.
  problem.throwAfter = 45; /* in the second evaluation of the 30 points */
  const OptimRun run = optimize(problem.data());
  EXPECT_TRUE(run.thrown);
  EXPECT_EQ(run.message, "equations failed at evaluation 45");
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(crv_optimizer_last_run.solved, 1);
  /* the model's time points hold their own arrays again, and another run works */
  rows.clear();
  // A second run in the same process shows that the interrupted one left nothing behind that
  // disturbs the next.
  ASSERT_TRUE(problem.build(OPTIM_LINEAR, 10));
  const OptimRun again = optimize(problem.data());
  EXPECT_FALSE(again.thrown) << again.message;
  EXPECT_EQ(crv_optimizer_last_run.status, 0);
  EXPECT_EQ(rows.size(), 31u);
}

}  // namespace

/*
 * Exercises the hybrj-based solver for nonlinear systems at three depths: whole solves of small
 * test systems, the residual and Jacobian callback called directly, and the choice of the next
 * restart step from a given state. A solving test describes a system, builds and allocates the
 * model, then starts a LogCapture and switches on the streams it needs. After the solve it
 * compares the captured messages, the solver record and testNonlinearTrace, which holds the points
 * and throws the model saw. The solver record can be read or changed only once allocation has
 * succeeded. Restart messages are compared in sequence, so a changed wording or step order shows
 * up here.
 */
#include "simulation/solver/nonlinear_solver_hybrid.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_nonlinear_systems.h"
#include "simulation/solver/nonlinear_system.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

namespace {


// solverData is untyped, so the cast is right only for a system allocated with the hybrid method,
// which means after allocate() has succeeded.
HYBRID_SOLVER_DATA* hybridOf(TestNonlinearModel& model, int k = 0) {
  return (HYBRID_SOLVER_DATA*)model.system(k)->solverData;
}

// Keeps order and duplicates. The size of the result therefore counts messages, and comparing the
// result with a whole vector also checks their sequence.
std::vector<std::string> textsContaining(const std::vector<std::string>& texts, const std::string& what) {
  std::vector<std::string> out;
  for (const std::string& t : texts)
    if (t.find(what) != std::string::npos) out.push_back(t);
  return out;
}

// The format must take exactly one double. Output beyond 199 characters would be cut by snprintf
// rather than overrun the buffer.
std::string formatted(const char* format, double value) {
  char buffer[200];
  snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

/* The restart messages of a solve that never converges, level by level:
 * seven level-3 settings, six level-2 settings within each, and within
 * each the level-1 steps. */
std::vector<std::string> expectedCascade(bool discrete) {
  // The tab after the colon is part of the message. The three steps on the solution point and the
  // scaling factors are logged without the leading " - ", so they are spelled out below instead of
  // using this prefix.
  const std::string p = " - iteration making no progress:\t ";
  std::vector<std::string> out;
  const char* cSteps[] = {"use old values instead extrapolated.", "vary initial point by adding 1%.",
                          "vary initial point by -1%.", "try scaling factor as initial point.",
                          "try with own scaling factors."};
  // Starts at the xtol that allocation sets. Five multiplications by 10 follow, so the logged
  // tolerances run from 1e-11 for level3 = 1 to 1e-7 for level3 = 5.
  double tol = 1e-12;
  for (int level3 = 0; level3 < 7; ++level3) {
    for (int level2 = 0; level2 < 6; ++level2) {
      // The step bound starts at 100 and is divided by ten before each of these restarts, which
      // gives 10, 1 and 0.1.
      for (double factor : {10.0, 1.0, 0.1}) out.push_back(p + formatted("decreasing initial step bound to %f.", factor));
      out.push_back("iteration making no progress:\t vary solution point by 1%.");
      out.push_back("iteration making no progress:\t try old values as scaling factors.");
      out.push_back("iteration making no progress:\t try without scaling at all.");
      // This extra level-1 step exists only for discrete calls and makes each level-2 round one
      // restart longer.
      if (discrete) out.push_back(p + "try to solve a discontinuous system.");
      // There are five steps for six rounds. After the sixth round the cascade moves on to level
      // 3, so that round adds no level-2 message.
      if (level2 < 5) out.push_back(p + cSteps[level2]);
    }
    // The first level-3 step switches off internal scaling and leaves the tolerance alone. For
    // level3 = 6 neither branch applies, because the solver then gives up instead of restarting.
    if (level3 == 0) {
      out.push_back(p + "disable solver internal scaling.");
    } else if (level3 <= 5) {
      tol *= 10.0;
      out.push_back(p + formatted("reduce the tolerance slightly to %e.", tol));
    }
  }
  return out;
}

}  // namespace

// Checks the defaults for n = 3, where the derived sizes can be told apart: n - 1 = 2 for ml and
// mu, n = 3 for ldfjac, and n * (n + 1) / 2 = 6 for lr.
TEST(HybridSolverData, InitialValues) {
  void* record = nullptr;
  ASSERT_EQ(allocateHybrdData(3, &record), 0);
  HYBRID_SOLVER_DATA* d = (HYBRID_SOLVER_DATA*)record;
  EXPECT_EQ(d->n, 3);
  EXPECT_EQ(d->useXScaling, 1);
  EXPECT_EQ(d->xtol, 1e-12);
  EXPECT_EQ(d->maxfev, 30000);
  EXPECT_EQ(d->ml, 2);
  EXPECT_EQ(d->mu, 2);
  EXPECT_EQ(d->epsfcn, 1e-12);
  EXPECT_EQ(d->mode, 1);
  EXPECT_EQ(d->factor, 100.0);
  EXPECT_EQ(d->nprint, -1);
  EXPECT_EQ(d->info, 0);
  EXPECT_EQ(d->nfev, 0);
  EXPECT_EQ(d->njev, 0);
  EXPECT_EQ(d->ldfjac, 3);
  EXPECT_EQ(d->lr, 6);
  // The matrices hold n * n = 9 entries, stored flat.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(d->fjac[i], 0.0);
    EXPECT_EQ(d->jacobianCopy[i], 0.0);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d->residualScaling[i], 0.0);
    EXPECT_EQ(d->fvec[i], 0.0);
    EXPECT_EQ(d->fvecPerturbed[i], 0.0);
  }
  // freeHybrdData releases the arrays but not the record itself. That is why d can still be read
  // on the next line and why the record needs its own free() afterwards.
  EXPECT_EQ(freeHybrdData(&record), 0);
  EXPECT_EQ(d->fjac, nullptr);
  free(record);
}

TEST(HybridSolver, SolvesInTheFirstRun) {
  // Runs once with a difference Jacobian and once with the analytic one; both must converge
  // without any restart.
  for (bool analytic : {false, true}) {
    TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE, analytic)));
    ASSERT_TRUE(model.build());
    ASSERT_TRUE(model.allocate());
    LogCapture log;
    setStreamPrintXML(1);
    useStream[LOG_NLS] = 1;
    // solveHybrd itself returns 1 for success, whereas model.solve() in the other tests returns 0
    // for a solved system. The two results must not be mixed up.
    EXPECT_EQ(solveHybrd(model.data(), 0), 1);
    const std::vector<std::string> texts = xmlMessageTexts(log.text());
    EXPECT_TRUE(textsContaining(texts, "no progress").empty()) << analytic;
    ASSERT_GE(texts.size(), 3u);
    // Messages number systems and unknowns from 1, so system index 0 appears as NLS 1.
    EXPECT_EQ(texts[0], "solution for NLS 1 at t=0");
    EXPECT_EQ(texts[1], "[1] sys0.x0 = 1.41421");
    EXPECT_EQ(texts[2], "[2] sys0.x1 = 1.41421");
    NONLINEAR_SYSTEM_DATA* s = model.system(0);
    EXPECT_NEAR(s->solution[0], sqrt(2.0), 1e-12);
    EXPECT_NEAR(s->solution[1], sqrt(2.0), 1e-12);
    /* the last evaluation of the model was at the unscaled solution */
    ASSERT_EQ(testNonlinearTrace[0].lastX.size(), 2u);
    EXPECT_EQ(testNonlinearTrace[0].lastX[0], s->solution[0]);
    EXPECT_EQ(testNonlinearTrace[0].lastX[1], s->solution[1]);
  }
}

TEST(HybridSolver, UnsolvableSystemRunsTheWholeCascade) {
  // The second pass sets discreteCall, which adds the discontinuous-system step to each level-2
  // round and so changes every count below.
  for (bool discrete : {false, true}) {
    TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_NO_SOLUTION)));
    ASSERT_TRUE(model.build());
    ASSERT_TRUE(model.allocate());
    model.data()->simulationInfo.discreteCall = discrete;
    LogCapture log;
    setStreamPrintXML(1);
    useStream[LOG_NLS] = 1;
    useStream[LOG_NLS_V] = 1;
    EXPECT_EQ(model.solve(0), 1);
    const std::string xml = log.text();
    // A level-2 round is one run plus its level-1 restarts: 1 + 6 = 7 runs, or 8 for a discrete
    // call. With 7 level-3 settings of 6 rounds each there are 42 rounds, which gives 42 * 7 = 294
    // and 42 * 8 = 336 runs.
    const std::vector<std::string> texts = xmlMessageTexts(xml);

    /* one "scaling factors x vector" dump per hybrj run */
    EXPECT_EQ(textsContaining(texts, "scaling factors x vector").size(), discrete ? 336u : 294u);
    // Compares the full sequence, not only the number of messages. It has one entry fewer than
    // there are runs, since the first run needs no restart message.
    EXPECT_EQ(textsContaining(texts, "iteration making no progress"), expectedCascade(discrete));
    // These numbers equal the product of the three level counters when the solver gives up, 6 * 5
    // * 6 = 180 and 7 * 5 * 6 = 210. They are a different measure from the 294 and 336 runs
    // counted above.
    EXPECT_EQ(textsContaining(texts, "### No Solution! ###"),
              std::vector<std::string>{discrete ? "### No Solution! ###\n after 210 restarts"
                                                : "### No Solution! ###\n after 180 restarts"});
    EXPECT_EQ(textsContaining(texts, "Error solving nonlinear system"),
              std::vector<std::string>{"Error solving nonlinear system 1 at time 0"});
    // Each element opened in the log must be closed again on the failure path too; why receives
    // the reason for a mismatch.
    std::string why;
    EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << why;

    /* the last iterate (near the minimiser of |x^2 + 1|) is the solution */
    NONLINEAR_SYSTEM_DATA* s = model.system(0);
    HYBRID_SOLVER_DATA* d = hybridOf(model);
    EXPECT_EQ(s->solved, 0);
    EXPECT_EQ(s->solution[0], d->x[0]);
    EXPECT_LT(fabs(s->solution[0]), 1e-3);
    if (discrete) {
      EXPECT_EQ(testNonlinearTrace[0].lastX[0], s->solution[0]);
    }
    /* factor and mode are restored; the scaling choices stay */
    EXPECT_EQ(d->factor, 100.0);
    EXPECT_EQ(d->mode, 1);
    EXPECT_EQ(d->useXScaling, 0);
    EXPECT_GT(d->diag[0], 0.0);
  }
}

// With the initial flag set, a failed solve still returns 0 and still logs its diagnosis on
// LOG_NLS, but the general error message with the system number and time is left out.
TEST(HybridSolver, NoErrorReportDuringInitialization) {
  TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_NO_SOLUTION)));
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  model.data()->simulationInfo.initial = 1;
  LogCapture log;
  useStream[LOG_NLS] = 1;
  EXPECT_EQ(solveHybrd(model.data(), 0), 0);
  const std::string text = log.text();
  EXPECT_EQ(text.find("Error solving nonlinear system"), std::string::npos);
  EXPECT_NE(text.find("### No Solution! ###"), std::string::npos);
}

TEST(HybridSolver, AssertionsBecomeRetriesThenTheCascade) {
  TestNonlinearSystemDef def = systemDef(TEST_NLS_CIRCLE);
  // The throwing calls form a half-open range counted from 0. With 1 and 5, call 0 (the initial
  // evaluation) passes, calls 1 to 4 throw, and call 5 is the first to succeed within a run.
  def.throwFromCall = 1; /* the first call of each of the first four runs */
  def.throwToCall = 5;
  TestNonlinearModel model(oneSystem(def));
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  model.system(0)->solutionOld[0] = 1.0;
  model.system(0)->solutionOld[1] = 1.0;

  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS] = 1;
  THREAD_DATA* td = model.threadData();
  CRV_CATCH_POINT cp;
  volatile int thrown = 0;
  int result = -1;
  crv_jmp_buf* simulationAfter = nullptr;
  int stageAfter = -1;
  // Goes through solve_nonlinear_system under a catch point of the test's own, so that the jump
  // target and error stage the solver leaves behind can be compared with those it was given.
  CRV_TRY(&cp, td, CRV_TARGET_BOTH, ERROR_STAGE_SIMULATION) {
    result = solve_nonlinear_system(model.data(), 0);
    // Both values are read before crv_catch_end, while cp is still the active catch point. The
    // solver redirects assertions to itself during the solve and must have put &cp.buf back by
    // now.
    simulationAfter = td->simulationJumpBuffer;
    stageAfter = td->currentErrorStage;
    crv_catch_end(&cp);
  } else {
    crv_catch_end(&cp);
    thrown = 1;
  }
  // Has to come before the checks on result, simulationAfter and stageAfter. These locals are not
  // volatile, so their values would be unreliable after a jump back into this function.
  ASSERT_EQ(thrown, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(simulationAfter, &cp.buf);
  EXPECT_EQ(stageAfter, ERROR_STAGE_SIMULATION);
  EXPECT_EQ(testNonlinearTrace[0].residualThrows, 4);
  // The stage the model saw while it was being evaluated, in contrast to stageAfter, which is the
  // restored stage of the caller.
  EXPECT_EQ(testNonlinearTrace[0].lastErrorStage, ERROR_STAGE_NONLINEAR_SOLVER);

  const std::string xml = log.text();
  const std::vector<std::string> texts = xmlMessageTexts(xml);
  const std::vector<std::string> steps = {
      " - try to handle a problem with a called assert vary initial value a bit. (Retry: 1)",
      " - try to handle a problem with a called assert vary initial value a bit. (Retry: 2)",
      " - try to handle a problem with a called assert vary initial value a bit. (Retry: 3)",
      " - iteration making no progress:\t decreasing initial step bound to 10.000000."};
  // Keeps only the lines that start with " - ", which are the assertion retries and the restart
  // steps, so that their relative order can be compared.
  std::vector<std::string> seen;
  for (const std::string& t : texts)
    if (t.find(" - ") == 0) seen.push_back(t);
  EXPECT_EQ(seen, steps);
  // The first count is of the phrase in any form and the second of the form with the time.
  // Together they show that four assertions lead to one warning only.
  EXPECT_EQ(textsContaining(texts, "While solving non-linear system an assertion failed").size(), 1u);
  EXPECT_EQ(textsContaining(texts, "While solving non-linear system an assertion failed at time 0.").size(), 1u);
  EXPECT_EQ(textsContaining(texts, "For more information simulate with -lv LOG_NLS").size(), 0u);
  EXPECT_EQ(textsContaining(texts, "After assertions failed, found a solution for which assertions did not fail.")
                .size(),
            1u);
  std::string why;
  EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << why;

  /* the retries start from the old values, then shift unknown k-1 by 1 % of
   * its nominal value */
  const std::vector<std::vector<double>>& h = testNonlinearTrace[0].history;
  // Throwing calls are recorded as well. h[0] is the initial evaluation, h[1] the failed first
  // run, h[2] to h[4] the three retries, and h[5] the first point after the cascade took over.
  ASSERT_GE(h.size(), 6u);
  EXPECT_EQ(h[2], (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(h[3], (std::vector<double>{1.01, 1.0}));
  EXPECT_EQ(h[4], (std::vector<double>{1.0, 1.01}));
  EXPECT_EQ(h[5], (std::vector<double>{1.0, 1.0})); /* the smaller step bound starts from the start values */
  NONLINEAR_SYSTEM_DATA* s = model.system(0);
  EXPECT_NEAR(s->solution[0], sqrt(2.0), 1e-12);
  /* the solution that passed the assertions became the old values */
  EXPECT_NEAR(s->solutionOld[0], sqrt(2.0), 1e-12);
  EXPECT_NEAR(s->solutionOld[1], sqrt(2.0), 1e-12);
}

// The three candidate points all differ, so h[2] tells which one the retry used: start 0, old
// values 0.5, nominals 2 and 3. Only call 1 throws, hence a single retry is enough.
TEST(HybridSolver, FirstRetryReplacesZeroStartValuesByNominals) {
  TestNonlinearSystemDef def = systemDef(TEST_NLS_CIRCLE);
  def.start = {0.0, 0.0};
  def.old = {0.5, 0.5};
  def.nominal = {2.0, 3.0};
  def.throwFromCall = 1;
  def.throwToCall = 2;
  TestNonlinearModel model(oneSystem(def));
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  LogCapture log;
  EXPECT_EQ(model.solve(0), 0);
  const std::vector<std::vector<double>>& h = testNonlinearTrace[0].history;
  ASSERT_GE(h.size(), 3u);
  EXPECT_EQ(h[2], (std::vector<double>{2.0, 3.0}));
  EXPECT_NEAR(model.system(0)->solution[0], sqrt(2.0), 1e-12);
  /* without LOG_NLS the warning block names the stream */
  const std::string text = log.text();
  EXPECT_NE(text.find("While solving non-linear system an assertion failed at time 0."), std::string::npos);
  EXPECT_NE(text.find("For more information simulate with -lv LOG_NLS"), std::string::npos);
  // The retry did take place, but its message belongs to LOG_NLS, which is off here.
  EXPECT_EQ(text.find("Retry"), std::string::npos);
}

// Only call 0 throws, before the first hybrj run. The solver must go on to that run as usual,
// without counting a retry or entering the cascade.
TEST(HybridSolver, AssertionInTheInitialEvaluationIsOnlyAWarning) {
  TestNonlinearSystemDef def = systemDef(TEST_NLS_CIRCLE);
  def.throwFromCall = 0;
  def.throwToCall = 1;
  TestNonlinearModel model(oneSystem(def));
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  LogCapture log;
  useStream[LOG_NLS] = 1;
  EXPECT_EQ(model.solve(0), 0);
  const std::string text = log.text();
  EXPECT_EQ(countOccurrences(text, "Non-Linear Solver try to handle a problem with a called assert."), 1);
  EXPECT_EQ(text.find("Retry"), std::string::npos);
  EXPECT_EQ(text.find("no progress"), std::string::npos);
}

TEST(HybridSolver, WithoutXScalingStaysSoForTheNextSolve) {
  TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE)));
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  // Must follow allocate(), which sets the flag to 1.
  hybridOf(model)->useXScaling = 0;
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS_RES] = 1;
  EXPECT_EQ(model.solve(0), 0);
  EXPECT_EQ(hybridOf(model)->useXScaling, 0);
  const std::string xml = log.text();
  // Each residual call logs the scaling in use, so the absence of "scaling = 1" shows that no
  // evaluation of this solve was scaled.
  EXPECT_NE(xml.find("-- scaling = 0"), std::string::npos);
  EXPECT_EQ(xml.find("-- scaling = 1"), std::string::npos);
  EXPECT_NEAR(model.system(0)->solution[0], sqrt(2.0), 1e-12);
  std::string why;
  EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << why;
}

// Calls the callback with a flag that is neither 1 (residuals) nor 2 (Jacobian). It raises a model
// error instead of returning, so the call needs crvThrows; the flag value is appended directly to
// the message, hence the closing "case.3".
TEST(HybridSolverCallback, ImpossibleFlagRaises) {
  TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE)));
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  HYBRID_USER_DATA ud{model.data(), 0, 0};
  HYBRID_SOLVER_DATA* d = hybridOf(model);
  std::string message;
  LogCapture log;
  EXPECT_TRUE(crvThrows(model.threadData(), [&] {
    int n = 2, ld = 2, flag = 3;
    wrapper_fvec_hybrj(&n, d->x, d->fvec, d->fjac, &ld, &flag, &ud);
  }, &message));
  EXPECT_EQ(message, "Well, this is embarrasing. The non-linear solver should never call this case.3");
}

TEST(HybridSolverCallback, DifferenceStepsFollowSignAndMagnitude) {
  TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE)));
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  HYBRID_SOLVER_DATA* d = hybridOf(model);
  // Without scaling x is passed to the model as it is, so the logged steps can be compared with
  // the raw numbers.
  d->useXScaling = 0;
  HYBRID_USER_DATA ud{model.data(), 0, 0};
  double x[2] = {0.0, 1e6};
  // Deliberately not the residuals at x, which would be 1e12 - 4 and -1e6. The quotients below can
  // match only if the callback takes its base values from this argument instead of evaluating the
  // model again.
  double fvec[2] = {-2.0, 5.0}; /* the residuals hybrj hands in */
  double fjac[4] = {0, 0, 0, 0};
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS_JAC] = 1;
  int n = 2, ld = 2, flag = 2;
  EXPECT_EQ(wrapper_fvec_hybrj(&n, x, fvec, fjac, &ld, &flag, &ud), 0);
  const std::vector<std::string> texts = xmlMessageTexts(log.text());
  ASSERT_GE(texts.size(), 2u);
  /* x = 0 with a negative residual: -sqrt(epsfcn); x = 1e6: 1e6 * sqrt(epsfcn) */
  EXPECT_EQ(texts[0], "1. sys0.x0 = -0.000001 (delta_hh = -0.000001)");
  EXPECT_EQ(texts[1], "2. sys0.x1 = 1000001.000000 (delta_hh = 1.000000)");
  /* column 1: (F(0, 1e6 + 1) - fvec) / 1, against the residuals handed in */
  EXPECT_EQ(fjac[2], (1e6 + 1) * (1e6 + 1) - 4.0 + 2.0);
  EXPECT_EQ(fjac[3], -(1e6 + 1) - 5.0);
  EXPECT_EQ(d->jacobianCopy[2], fjac[2]);
  EXPECT_EQ(fvec[0], -2.0);
}

TEST(HybridSolverCallback, AnalyticJacobianIsScaledLikeTheUnknowns) {
  // Indexed by the loop's bool: 0 holds the difference quotients, 1 the analytic matrix.
  std::vector<double> jacobians[2];
  for (bool analytic : {false, true}) {
    TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE, analytic)));
    ASSERT_TRUE(model.build());
    ASSERT_TRUE(model.allocate());
    HYBRID_SOLVER_DATA* d = hybridOf(model);
    d->useXScaling = 1;
    d->xScaling[0] = 2.0;
    d->xScaling[1] = 5.0;
    HYBRID_USER_DATA ud{model.data(), 0, 0};
    double x[2] = {0.6, 0.3}; /* unscaled (1.2, 1.5) */
    double fvec[2];
    // The residual call with flag 1 must come first, because the Jacobian call with flag 2 uses
    // fvec as the base of its differences.
    int n = 2, ld = 2, flag = 1;
    wrapper_fvec_hybrj(&n, x, fvec, d->fjac, &ld, &flag, &ud);
    const double saved[2] = {fvec[0], fvec[1]};
    double fjac[4];
    flag = 2;
    wrapper_fvec_hybrj(&n, x, fvec, fjac, &ld, &flag, &ud);
    EXPECT_EQ(fvec[0], saved[0]); /* hybrj's residuals are left alone */
    EXPECT_EQ(fvec[1], saved[1]);
    jacobians[analytic] = std::vector<double>(fjac, fjac + 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d->jacobianCopy[i], fjac[i]);
  }
  /* dF/d(x / s) = J(x) diag(s): [[2*1.2*2, 2*1.5*5], [1*2, -1*5]] */
  const double expected[4] = {4.8, 2.0, 15.0, -5.0};
  // The analytic entries are exact up to rounding. Difference quotients also carry a truncation
  // error, so they get the wider tolerance.
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(jacobians[1][i], expected[i], 1e-12) << i;
    EXPECT_NEAR(jacobians[0][i], expected[i], 1e-4) << i;
  }
}

TEST(HybridSolverCascade, NextStepTable) {
  // Each row gives one state and the step that must follow. Assertion retries win over all levels
  // while k is below 3; after that the levels decide, the innermost first. Level 1 is used up at
  // 6, or at 7 for a discrete call: with level1 = 6 a discrete call still tries the discontinuous
  // step, while any other call moves on to level 2.
  struct Row {
    HYBRID_RESTART_STATE state; /* flag, k, level1, level2, level3, discrete, n */
    HYBRID_RESTART_STEP step;
  } rows[] = {
      {{1, 0, 0, 0, 0, 0, 2}, HYBRID_RESTART_ASSERT},
      {{1, 2, 5, 3, 2, 0, 2}, HYBRID_RESTART_ASSERT},
      {{1, 3, 0, 0, 0, 0, 2}, HYBRID_RESTART_DECREASE_FACTOR},
      {{0, 0, 2, 0, 0, 0, 2}, HYBRID_RESTART_DECREASE_FACTOR},
      {{0, 0, 3, 0, 0, 0, 2}, HYBRID_RESTART_VARY_POINT},
      {{0, 0, 4, 0, 0, 0, 2}, HYBRID_RESTART_OLD_SCALING},
      {{0, 0, 5, 0, 0, 0, 2}, HYBRID_RESTART_NO_SCALING},
      {{0, 0, 6, 0, 0, 1, 2}, HYBRID_RESTART_DISCONTINUOUS},
      {{0, 0, 6, 0, 0, 0, 2}, HYBRID_RESTART_OLD_VALUES},
      {{0, 0, 7, 1, 0, 1, 2}, HYBRID_RESTART_PLUS_ONE_PERCENT},
      {{0, 0, 6, 2, 0, 0, 2}, HYBRID_RESTART_MINUS_ONE_PERCENT},
      {{0, 0, 6, 3, 0, 0, 2}, HYBRID_RESTART_NOMINAL_START},
      {{0, 0, 6, 4, 0, 0, 2}, HYBRID_RESTART_OWN_SCALING},
      {{1, 3, 6, 4, 0, 0, 2}, HYBRID_RESTART_NO_INTERNAL}, /* no own scaling after assertions */
      {{0, 0, 6, 5, 0, 0, 2}, HYBRID_RESTART_NO_INTERNAL},
      {{0, 0, 6, 5, 1, 0, 2}, HYBRID_RESTART_LOOSER_TOLERANCE},
      {{0, 0, 6, 5, 5, 0, 2}, HYBRID_RESTART_LOOSER_TOLERANCE},
      {{0, 0, 6, 5, 6, 0, 2}, HYBRID_RESTART_GIVE_UP},
      {{0, 0, 7, 5, 6, 1, 2}, HYBRID_RESTART_GIVE_UP},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hybridNextRestart(&row.state), row.step)
        << row.state.assertionFlag << row.state.assertionRetries << " " << row.state.level1 << row.state.level2
        << row.state.level3 << " " << row.state.discreteCall;
  }
}

// Turns on four streams at once, since nested blocks from different streams are where an unclosed
// element would appear.
TEST(HybridSolverLog, DiagnosticsBalanceOnEveryStream) {
  struct Row {
    TestNonlinearKind kind;
    bool analytic;
    int throwTo;
  } rows[] = {{TEST_NLS_CIRCLE, false, 0}, {TEST_NLS_CIRCLE, true, 0}, {TEST_NLS_CIRCLE, false, 3},
              {TEST_NLS_ARCTAN, true, 0}};
  for (const Row& row : rows) {
    TestNonlinearSystemDef def = systemDef(row.kind, row.analytic);
    // With throwTo = 0 the range from call 1 is empty and nothing throws. With 3, calls 1 and 2
    // throw, so the retry messages are covered too.
    def.throwFromCall = 1;
    def.throwToCall = row.throwTo;
    TestNonlinearModel model(oneSystem(def));
    ASSERT_TRUE(model.build());
    ASSERT_TRUE(model.allocate());
    LogCapture log;
    setStreamPrintXML(1);
    for (int stream : {LOG_NLS, LOG_NLS_V, LOG_NLS_JAC, LOG_NLS_RES}) useStream[stream] = 1;
    EXPECT_EQ(model.solve(0), 0);
    const std::string xml = log.text();
    std::string why;
    EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << row.kind << " " << row.analytic << ": " << why;
    EXPECT_NE(xml.find("text=\"-- begin calculating jacobian --\""), std::string::npos);
    // Only the beginning of the title is matched, with the system size taken from the model,
    // because the rows differ in size.
    EXPECT_NE(xml.find("text=\"jacobian matrix [" + std::to_string(model.system(0)->size)), std::string::npos);
    // The text is XML-escaped, and the tag ends in ">" rather than "/>", so this message opens a
    // level that the solver has to close.
    EXPECT_NE(xml.find("text=\"start solving non-linear system &gt;&gt;1&lt;&lt; at time 0\">\n<used index=\"1\" />"),
              std::string::npos);
  }
}

TEST(HybridSolverLog, ResidualCallLinesOpenNoLevel) {
  TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE)));
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  LogCapture log;
  setStreamPrintXML(1);
  useStream[LOG_NLS_RES] = 1;
  // Although allocation turns scaling on, the first evaluation is expected with scaling = 0,
  // before any scaling factors are in use.
  EXPECT_EQ(solveHybrd(model.data(), 0), 1);
  const std::string xml = log.text();
  /* the first evaluation, before any hybrj run: a plain line, then the vectors */
  EXPECT_NE(xml.find("<message stream=\"LOG_NLS_RES\" type=\"info\" text=\"-- residual function call 0 -- "
                     "scaling = 0\" />\n<message stream=\"LOG_NLS_RES\" type=\"info\" text=\"x vector (scaled)\">"),
            std::string::npos)
      << xml.substr(0, 400);
  EXPECT_NE(xml.find("text=\"-- end of residual function call 0 --\" />"), std::string::npos);
  std::string why;
  EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << why;
}

TEST(HybridSolverLog, PrintVectorLines) {
  LogCapture log;
  setStreamPrintXML(1);
  const double values[2] = {1.5, -2.0};
  // The stream is still off, so nothing may be written, not even the title.
  printVector(values, 2, LOG_NLS_V, "title");
  EXPECT_EQ(log.take(), "");
  useStream[LOG_NLS_V] = 1;
  printVector(values, 2, LOG_NLS_V, "title");
  // Values are right-aligned, so both lines have the same length, and the index is counted from 0.
  EXPECT_EQ(xmlMessageTexts(log.text()),
            (std::vector<std::string>{"title", "[ 0]                  1.5", "[ 1]                   -2"}));
}

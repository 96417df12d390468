// Integration method "dassl" and its variants on the real model through
// solver_main, against the exact solution; the set-up checks of the options;
// the Jacobians against the model's A matrix; root finding on the kit's
// events model; and a model throw inside the solver's callbacks.

#include "simulation/solver/dassl.h"

#include <gtest/gtest.h>
#include <math.h>

#include <sstream>
#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/process_kit.h"
#include "kit/solver_run_kit.h"
#include "kit/test_model_events.h"
#include "simulation/method_table.h"
#include "simulation/model_data_helpers.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "simulation/solver/solver_main.h"
#include "util/error_stream.h"
#include "util/flags.h"

namespace {

// V1 + V2 stays at 250, so V1' = -0.5 V1 + V2 becomes 250 - 1.5 V1. That settles at 500/3 with
// rate 1.5, and at t = 0 the formula gives 500/3 + 100/3 = 200.
double exactV1(double t) { return 500.0 / 3 + (100.0 / 3) * exp(-1.5 * t); }

enum { V1 = 0, V2 = 1, Q1 = 6 };

class DasslPomvik : public PomvikRunFixture {
 protected:
  void SetUp() override {
    PomvikRunFixture::SetUp();
    si()->tolerance = 1e-6;
    // The tests point solverMethod at text they own, so the pointer set by the reader is kept here
    // and put back in TearDown.
    readMethod = si()->solverMethod;
  }
  void TearDown() override {
    si()->solverMethod = readMethod; /* the reader frees its own text */
    PomvikRunFixture::TearDown();
  }
  /* Runs the variant called name; the thrown text, empty when none. */
  std::string runVariant(const char* name, int* result) {
    si()->solverMethod = name;
    const int method = crvMethodByName(INTEGRATION_METHODS, name);
    std::string message;
    *result = -99;
    // A name missing from the method table still runs as DASSL, so that the solver's own set-up
    // sees it and can refuse it. The text in solverMethod picks the variant.
    runSolver(data(), method < 0 ? SOLVER_METHOD_DASSL : method, result, nullptr, &message);
    return message;
  }

  const char* readMethod = nullptr;
  RecordingWriter writer;
  FlagGuard flags;
  LogCapture log;
};

TEST_F(DasslPomvik, EveryVariantFollowsTheExactSolution) {
  // The loop starts at 1, leaving out entry 0 of the method names.
  for (int variant = 1; variant < DASSL_MAX; ++variant) {
    SCOPED_TRACE(dasslMethodStr[variant]);
    // Rows pile up in the fixture from run to run, so each variant starts from an empty list.
    rows.clear();
    int result;
    ASSERT_EQ(runVariant(dasslMethodStr[variant], &result), "");
    ASSERT_EQ(result, 0);
    if (variant == DASSL_STEPS) {
      /* output points are the solver's own steps, ending at the stop time */
      ASSERT_GT(rows.size(), 5u);
      // The solver's own steps are far fewer than the rows of the fixed grid, which shows that the
      // grid was not used.
      EXPECT_LT(rows.size(), 200u);
    } else {
      // The grid gives 501 points from 0 to 500 * 0.002 = 1, and one more row closes the run at
      // the stop time. The loop checks the first 501 and the line after this block checks the
      // last.
      ASSERT_EQ(rows.size(), 502u);
      for (size_t k = 0; k + 1 < rows.size(); ++k) EXPECT_NEAR(rows[k].time, k * 0.002, 1e-12) << k;
    }
    EXPECT_DOUBLE_EQ(rows.back().time, 1.0);
    double worst = 0.0;
    for (const Row& row : rows) {
      worst = fmax(worst, fabs(row.reals[V1] - exactV1(row.time)));
      // Each column of A sums to zero, so what leaves one tank enters the other and the total
      // stays at its starting 200 + 50.
      EXPECT_NEAR(row.reals[V1] + row.reals[V2], 250.0, 1e-9);
    }
    EXPECT_LE(worst, 1e-4);
    // A numerical run leaves some error, so exactly zero would mean the comparison had not
    // measured anything.
    EXPECT_GT(worst, 0.0);
  }
}

TEST_F(DasslPomvik, TheErrorFallsWithTheTolerance) {
  // Starting from infinity lets the first tolerance pass the comparison with its predecessor.
  double previous = INFINITY;
  for (double tolerance : {1e-3, 1e-5, 1e-7, 1e-9}) {
    SCOPED_TRACE(tolerance);
    si()->tolerance = tolerance;
    rows.clear();
    int result;
    ASSERT_EQ(runVariant("dassl", &result), "");
    ASSERT_EQ(result, 0);
    double worst = 0.0;
    for (const Row& row : rows) worst = fmax(worst, fabs(row.reals[V1] - exactV1(row.time)));
    EXPECT_LT(worst, previous);
    // The bound scales with the tolerance and the starting volume of 200: it is 200 for 1e-3 and
    // 2e-4 for 1e-9. The stricter demand is the one above, that each error is smaller than the
    // last.
    EXPECT_LT(worst, 1000 * tolerance * 200);
    previous = worst;
  }
}

TEST_F(DasslPomvik, StatisticsCountTheWholeRun) {
  // The statistics are looked for in the log, so their stream has to be on before the run.
  useStream[LOG_STATS] = 1;
  int result;
  ASSERT_EQ(runVariant("dassl", &result), "");
  ASSERT_EQ(result, 0);
  const std::string text = log.take();
  EXPECT_NE(text.find("| solver: DASSL\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" steps taken\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("sorry - no solver statistics"), std::string::npos) << text;
}

/* The five counters of a run's log: as the solver reported them after each
 * step (LOG_DASSL, since its last restart) summed over the restarts (an event
 * or a retried step starts the solver afresh), and as the end-of-run
 * statistics (LOG_STATS) show them. In the order of dasslStatistics. */
struct LoggedCounts {
  long perRestart[DASSL_STATISTICS] = {0, 0, 0, 0, 0};
  long total[DASSL_STATISTICS] = {-1, -1, -1, -1, -1};
  int restarts = 0;         /* the restarts after the first start */
  int emptyRestarts = 0;    /* runs between restarts that reported no step */
};

LoggedCounts countsOf(const std::string& log) {
  static const char* const kAfterStep[DASSL_STATISTICS] = {
      "number of steps taken so far: ", "number of calls of functionODE() : ", "number of calculation of jacobian : ",
      "total number of error test failures: ", "total number of convergence test failures: "};
  static const char* const kAtEnd[DASSL_STATISTICS] = {" steps taken", " calls of functionODE",
                                                       " evaluations of jacobian", " error test failures",
                                                       " convergence test failures"};
  static const char* const kRestartMarks[] = {"| time event at time ", "| state event at time ",
                                              "Integrator attempt to handle a problem with a called assert."};
  LoggedCounts counts;
  long last[DASSL_STATISTICS] = {0, 0, 0, 0, 0};
  const auto fold = [&] {
    if (last[0] == 0) ++counts.emptyRestarts;
    for (int k = 0; k < DASSL_STATISTICS; ++k) {
      counts.perRestart[k] += last[k];
      last[k] = 0;
    }
  };
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    for (const char* mark : kRestartMarks) {
      if (line.find(mark) == std::string::npos) continue;
      fold();
      ++counts.restarts;
    }
    for (int k = 0; k < DASSL_STATISTICS; ++k) {
      const size_t at = line.find(kAfterStep[k]);
      if (at != std::string::npos) last[k] = atol(line.c_str() + at + strlen(kAfterStep[k]));
      const std::string end = kAtEnd[k];
      if (line.size() > end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
        counts.total[k] = atol(line.c_str() + line.rfind("| ") + 2);
    }
  }
  fold();
  return counts;
}

/* The kit's events model as its program runs it: a zero crossing at 0.5 and
 * samples at 0.3, 0.8, 1.3 and 1.8 restart the solver five times. The end of
 * the run shows the sums over the six runs of the solver, not one of them
 * and not the counters added up at every step. */
TEST(DasslStatistics, TheEndOfARunWithEventsShowsTheSumsOverTheRestarts) {
  TempDir dir;
  std::string out;
  ASSERT_EQ(runCapturing({CRV_EVENTS_PROGRAM, "-s=dassl", "-lv=LOG_STATS,LOG_DASSL,LOG_EVENTS"}, &out, dir.path()), 0)
      << out;
  const LoggedCounts counts = countsOf(out);
  EXPECT_EQ(counts.restarts, 5) << out;
  EXPECT_EQ(counts.emptyRestarts, 0) << out;
  for (int k = 0; k < DASSL_STATISTICS; ++k) EXPECT_EQ(counts.total[k], counts.perRestart[k]) << "counter " << k;
  /* each of the six runs took steps of its own */
  EXPECT_GT(counts.total[0], 6 * 3);
}

TEST_F(DasslPomvik, SetUpRefusesBadOptions) {
  struct Case {
    const char* method;
    int flag;
    const char* value;
    const char* message; /* empty: accepted */
  } cases[] = {
      {"nonsense", -1, nullptr, "unrecognized dassl solver method nonsense"},
      {"dassl", FLAG_MAX_STEP_SIZE, "1e-14", "Selected maximum step size 1.000000e-14 is too small."},
      {"dassl", FLAG_MAX_STEP_SIZE, "1e-13", ""},
      {"dassl", FLAG_MAX_INTEGRATION_ORDER, "0", "Selected maximum order 0 is out of range (1-5)."},
      {"dassl", FLAG_MAX_INTEGRATION_ORDER, "6", "Selected maximum order 6 is out of range (1-5)."},
      {"dassl", FLAG_MAX_INTEGRATION_ORDER, "1", ""},
      {"dassl", FLAG_MAX_INTEGRATION_ORDER, "5", ""},
  };
  /* a short horizon: the smallest maximum step still makes a run of 100 steps */
  setGrid(si(), 0.0, 1e-11, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + (c.value ? c.value : ""));
    // A guard for each case undoes its flag at the end of the pass, so one case's option does not
    // reach the next.
    FlagGuard caseFlags;
    if (c.flag >= 0) caseFlags.set(c.flag, c.value);
    si()->solverMethod = c.method;
    int result = -99;
    std::string message;
    runSolver(data(), SOLVER_METHOD_DASSL, &result, nullptr, &message);
    EXPECT_EQ(message, c.message);
    // An empty message marks an option that is accepted, and then the run has to finish as well.
    // The pairs sit on both sides of each limit: 1e-14 and 1e-13 for the step, 0 and 1 or 5 and 6
    // for the order.
    if (!c.message[0]) {
      EXPECT_EQ(result, 0);
    }
  }
}

TEST_F(DasslPomvik, TheJacobiansAreTheModelsAMatrix) {
  DATA* d = data();
  BoundRecord bound(d->threadData);
  setAllParamsToStart(d);
  // The set-up of the analytic Jacobian has to succeed before the matrix functions below use it.
  ASSERT_EQ(d->callback->initialAnalyticJacobianA(d), 0);
  const double expected[4] = {-0.5, 0.5, 1.0, -1.0}; /* column-major [[-0.5, 1], [0.5, -1]] */
  double plain[4] = {0, 0, 0, 0};
  double colored[4] = {0, 0, 0, 0};
  ASSERT_FALSE(crvThrows(d->threadData, [&] {
    functionJacASym(d, plain);
    functionJacAColored(d, colored);
  }));
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(plain[i], expected[i]) << i;
    EXPECT_DOUBLE_EQ(colored[i], expected[i]) << i;
  }

  /* the finite differences of the residual give the same matrix */
  DASSL_WORK* work = (DASSL_WORK*)calloc(1, sizeof(DASSL_WORK));
  SOLVER_INFO solverInfo = {};
  si()->solverMethod = "dasslNumJac";
  ASSERT_FALSE(crvThrows(d->threadData, [&] { dassl_initial(d, &solverInfo, work); }));
  // The numerical kernels get the model data and the work record through the rpar argument, so
  // both slots are filled before the calls.
  work->rpar[0] = d;
  work->rpar[1] = work;
  double* y = d->localData[0]->realVars;
  y[V1] = 200.0;
  y[V2] = 50.0;
  double yprime[2] = {0.0, 0.0};
  double delta[2];
  int ires = 0;
  // The residual is f - y', whose iteration matrix is A - cj * I. With cj at zero the result can
  // be compared with A directly.
  double t = 0.0, cj = 0.0, h = 1e-3;
  double wt[2] = {1.0, 1.0};
  (void)ires;
  ASSERT_FALSE(crvThrows(d->threadData, [&] {
    d->callback->functionODE(d);
    // The base residual has to belong to the same states the kernels perturb. Slots 2 and 3 hold
    // the derivatives after functionODE, so with V1 = 200, V2 = 50 and yprime zero, delta is (-50,
    // 50).
    delta[0] = y[2] - yprime[0];
    delta[1] = y[3] - yprime[1];
  }));
  for (auto kernel : {jacA_num, jacA_numColored}) {
    double pd[4] = {0, 0, 0, 0};
    ASSERT_FALSE(crvThrows(d->threadData,
                           [&] { kernel(d, &t, y, yprime, delta, pd, &cj, &h, wt, (double*)work->rpar, work->ipar); }));
    // Difference quotients carry rounding error, so these get a tolerance where the analytic
    // matrices were compared as equal doubles.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(pd[i], expected[i], 1e-6) << i;
  }
  EXPECT_EQ(y[V1], 200.0); /* the states are put back exactly */
  EXPECT_EQ(y[V2], 50.0);
  dassl_deinitial(work);
}

/* x with slope 1 from 0 on the grid 0, 0.2, ..., 1; a zero crossing at
 * x = 0.5 and, for some cases, a model that throws inside the step. */
class DasslEvents : public ::testing::Test {
 protected:
  // With slope 1 from 0 the state equals the time, so x passes 0.5 at time 0.5. That lies between
  // the grid points 0.4 and 0.6, and the event has to be located inside an interval.
  void build() {
    testModelEvents.stateSlopes = {1.0};
    testModelEvents.zeroCrossings = {{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}};
    testModelEvents.samples = {};
    ASSERT_TRUE(t.build(testModelEventsCounts(1, 1, 0, 0)));
    SIMULATION_INFO* si = &t.data.simulationInfo;
    setGrid(si, 0.0, 1.0, 5);
    si->tolerance = 1e-6;
    t.data.modelData.realVarsData[0].attribute.start = 0.0;
  }

  TestModelEventsScope scope;
  TestInstance t;
  RecordingWriter writer;
  FlagGuard flags;
  LogCapture log;
};

TEST_F(DasslEvents, TheSolverLocatesTheZeroCrossingItself) {
  build();
  for (const char* variant : {"dassl", "dasslwort"}) {
    SCOPED_TRACE(variant);
    rows.clear();
    t.data.simulationInfo.solverMethod = variant;
    // The event time is checked through the log text, which needs this stream switched on.
    useStream[LOG_EVENTS] = 1;
    int result = -99;
    std::string message;
    ASSERT_FALSE(runSolver(&t.data, SOLVER_METHOD_DASSL, &result, nullptr, &message)) << message;
    ASSERT_EQ(result, 0);
    const std::string text = log.take();
    EXPECT_NE(text.find("| state event at time 0.5"), std::string::npos) << text;
    /* the event point is emitted before and after the event */
    int atEvent = 0;
    for (const Row& row : rows) {
      // Rows within 1e-6 of the crossing count as the event point. A row on the plain grid cannot
      // be taken for one, as the nearest is 0.1 away.
      if (fabs(row.time - 0.5) < 1e-6) ++atEvent;
      EXPECT_NEAR(row.reals[0], row.time, 1e-6);
    }
    EXPECT_EQ(atEvent, 2);
  }
}

const FILE_INFO kSource = {"TestModel.mo", 9, 3, 9, 40, 0};
// The callbacks are plain function pointers without room for a context, so the number of throws
// left and the model's own functions are kept in globals.
int zeroCrossingThrowsLeft = 0;
int (*modelZeroCrossings)(DATA*, double*) = nullptr;
int (*modelODE)(DATA*) = nullptr;

/* The zero crossings fail once at a time after 0.3: the solver's root
 * function throws from inside the solver. */
int throwingZeroCrossings(DATA* data, double* gout) {
  if (data->localData[0]->timeValue > 0.3 && zeroCrossingThrowsLeft > 0) {
    // The count goes down before the assert, which does not return. Otherwise a retry would throw
    // again and the run could not recover.
    --zeroCrossingThrowsLeft;
    crv_assert(data->threadData, kSource, "zero crossing fails at %g", data->localData[0]->timeValue);
  }
  return modelZeroCrossings(data, gout);
}

/* The derivatives cannot be evaluated after 0.5: every residual fails. */
int failingODE(DATA* data) {
  if (data->localData[0]->timeValue > 0.5)
    crv_assert(data->threadData, kSource, "x = %g is out of range", data->localData[0]->realVars[0]);
  return modelODE(data);
}

/* A run of dassl whose root function throws once after 0.3, so that the
 * loop retries that step. Whether a runtime error got out (its text in
 * *message). */
bool runThrowingOnce(DATA* data, int* result, std::string* message) {
  modelZeroCrossings = TestModel_callback.function_ZeroCrossings;
  TestModel_callback.function_ZeroCrossings = throwingZeroCrossings;
  zeroCrossingThrowsLeft = 1;
  data->simulationInfo.solverMethod = "dassl";
  *result = -99;
  FdCapture err(2);
  const bool thrown = runSolver(data, SOLVER_METHOD_DASSL, result, nullptr, message);
  err.finish();
  TestModel_callback.function_ZeroCrossings = modelZeroCrossings;
  return thrown;
}

TEST_F(DasslEvents, AThrowFromTheRootFunctionGivesDataItsOwnRingBack) {
  build();
  RINGBUFFER* const ring = t.data.simulationData;
  SIMULATION_DATA** const localData = t.data.localData;
  int result;
  std::string message;
  ASSERT_FALSE(runThrowingOnce(&t.data, &result, &message)) << message;
  EXPECT_EQ(result, 0); /* the loop retried the step */
  EXPECT_EQ(zeroCrossingThrowsLeft, 0);
  EXPECT_EQ(t.data.simulationData, ring);
  EXPECT_EQ(t.data.localData, localData);
  EXPECT_NE(log.take().find("Integrator attempt to handle a problem with a called assert."), std::string::npos);
  ASSERT_FALSE(rows.empty());
  EXPECT_DOUBLE_EQ(rows.back().time, 1.0);
}

/* A retried step restarts the solver too: the counters of the run before it
 * stay in the sums. */
TEST_F(DasslEvents, TheStatisticsOfARunWithARetriedStepAreTheSumsOverTheRestarts) {
  build();
  useStream[LOG_STATS] = useStream[LOG_DASSL] = useStream[LOG_EVENTS] = 1;
  int result;
  std::string message;
  ASSERT_FALSE(runThrowingOnce(&t.data, &result, &message)) << message;
  ASSERT_EQ(result, 0);
  const std::string text = log.take();
  const LoggedCounts counts = countsOf(text);
  EXPECT_EQ(counts.restarts, 2) << text; /* the retry and the event at 0.5 */
  EXPECT_EQ(counts.emptyRestarts, 0) << text;
  for (int k = 0; k < DASSL_STATISTICS; ++k) EXPECT_EQ(counts.total[k], counts.perRestart[k]) << "counter " << k;
}

TEST_F(DasslEvents, AResidualThatAlwaysFailsEndsTheRunWithTheSolversMessage) {
  build();
  RINGBUFFER* const ring = t.data.simulationData;
  modelODE = TestModel_callback.functionODE;
  // Unlike the single throw of the previous test, this failure comes back on each attempt past
  // 0.5, so repeating the step cannot get through.
  TestModel_callback.functionODE = failingODE;
  t.data.simulationInfo.solverMethod = "dassl";
  int result = -99;
  std::string message;
  FdCapture err(2);
  const bool thrown = runSolver(&t.data, SOLVER_METHOD_DASSL, &result, nullptr, &message);
  err.finish();
  TestModel_callback.functionODE = modelODE;
  ASSERT_FALSE(thrown) << message;
  EXPECT_EQ(result, -11); /* the step's -10, minus one */
  // The ring must also be the original one when the run is given up.
  EXPECT_EQ(t.data.simulationData, ring);
  const std::string text = log.take();
  EXPECT_NE(text.find("A Modelica assert prevents the integrator to continue."), std::string::npos) << text;
  EXPECT_NE(text.find("can't continue. time = "), std::string::npos) << text;
  EXPECT_NE(text.find("model terminate | Integrator failed. | Simulation terminated at time "), std::string::npos)
      << text;
  /* the rows end where the run stopped, short of the stop time */
  ASSERT_FALSE(rows.empty());
  // The model can be evaluated up to 0.5, so the last row may lie at or a little past that time.
  // The bound of 0.7 leaves room for the grid point 0.6 but not for 0.8.
  EXPECT_LT(rows.back().time, 0.7);
}

}  // namespace

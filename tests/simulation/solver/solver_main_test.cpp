// The batch integration run, in process: explicit Euler and classical
// Runge-Kutta on the real model against their closed forms, the output grid
// and what is emitted on it, the step-size floor, the methods this build
// lacks, the end-of-run values, the statistics and the timing files; events,
// asserts and termination requests on the kit's events model; and where a
// runtime error after the loop lands.

#include "simulation/solver/solver_main.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/solver_run_kit.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/test_model_events.h"
#include "kit/test_model_init.h"
#include "simulation/model_data_helpers.h"
#include "simulation/results/simulation_result.h"
#include "simulation/simulation_info_xml.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
#include "util/flags.h"
#include "util/rtclock.h"
#include "util/simulation_mode_handlers.h"

namespace {

/* Sets the measuring setting for one test, starts the timers as the driver
 * does, and puts the setting and the timers back. */
class Measuring {
 public:
  // The flag is raised before the timers are touched, the total and pre-initialization timers are
  // left running, and the output, event and init timers start from zero, so that nothing measured
  // by an earlier test is counted again.
  explicit Measuring(int flag) : saved_(measure_time_flag) {
    measure_time_flag = flag;
    crv_rt_reset();
    rt_clear(CRV_TIMER_TOTAL);
    rt_tick(CRV_TIMER_TOTAL);
    rt_tick(CRV_TIMER_PREINIT);
    rt_clear(CRV_TIMER_OUTPUT);
    rt_clear(CRV_TIMER_EVENT);
    rt_clear(CRV_TIMER_INIT);
  }
  // Being a destructor, this also runs when an ASSERT leaves the test early.
  ~Measuring() {
    measure_time_flag = saved_;
    crv_rt_reset();
  }

 private:
  int saved_;
};

/* ------------------------------------------------------- the real model */

/* V1 = 500/3 + (200 - 500/3) e^(-1.5 t) with the default parameters; a step
 * of length h multiplies the deviation from 500/3 by the method's factor. */
double exactV1(double t) { return 500.0 / 3 + (100.0 / 3) * exp(-1.5 * t); }
// For h = 0.002 the factor is 0.997. For h = 1 it is -0.5, which turns the starting deviation
// 33.33 into -16.67 and so takes V1 from 200 to 150.
double eulerFactor(double h) { return 1 - 1.5 * h; }
// The factor is the Taylor polynomial of e^z up to degree four, with z = -1.5 h. That is what four
// classical stages give on a linear equation with constant coefficients.
double rk4Factor(double h) {
  const double z = -1.5 * h;
  return 1 + z + z * z / 2 + z * z * z / 6 + z * z * z * z / 24;
}

// These are positions in realVars and in the reals of an emitted row. The values are fixed by the
// generated model's variable order, so they must follow it if the model changes.
enum { V1 = 0, V2 = 1, DER_V1 = 2, Q1 = 6 }; /* real variables of the model */

class SolverMainPomvik : public PomvikRunFixture {
 protected:
  // The result starts at -99, a value no test expects, so a run that throws before storing its
  // result cannot pass for a success. EXPECT is used because ASSERT cannot appear in a function
  // that returns a value.
  int run(int method, const char* output = nullptr) {
    int result = -99;
    std::string message;
    EXPECT_FALSE(runSolver(data(), method, &result, output, &message)) << message;
    return result;
  }

  RecordingWriter writer;
  FlagGuard flags;
  LogCapture log;
  TempDir dir;
};

TEST_F(SolverMainPomvik, TheMethodTableHoldsTheNamesAndDescriptions) {
  // The bound is SOLVER_METHOD_MAX, so a name too many fails to compile, and a method added
  // without a name here leaves a null entry that fails the string comparison.
  const char* const names[SOLVER_METHOD_MAX] = {
      "unknown",    "euler",       "rungekutta",  "dassl",       "optimization", "radau5",
      "radau3",     "radau1",      "lobatto2",    "lobatto4",    "lobatto6",     "dasslwort",
      "dasslsteps", "dasslSymJac", "dasslNumJac", "dasslColorSymJac", "dasslInternalNumJac", "qss"};
  for (int i = 0; i < SOLVER_METHOD_MAX; ++i) {
    EXPECT_STREQ(SOLVER_METHOD_NAME[i], names[i]) << i;
    EXPECT_STREQ(INTEGRATION_METHODS[i].name, names[i]) << i;
    EXPECT_STREQ(INTEGRATION_METHODS[i].description, SOLVER_METHOD_DESC[i]) << i;
  }
  EXPECT_STREQ(SOLVER_METHOD_DESC[SOLVER_METHOD_DASSL],
               "dassl with colored numerical jacobian, with interval root finding - default");
  EXPECT_STREQ(SOLVER_METHOD_DESC[SOLVER_METHOD_RADAU1], "radau1 [sundial/kinsol needed]");
  EXPECT_STREQ(SOLVER_METHOD_DESC[SOLVER_METHOD_DASSLSTEPS],
               "dassl as default, but without consideration of numberOfintervals or stepSize. Output point are "
               "internal dassl steps.");
  EXPECT_STREQ(SOLVER_METHOD_DESC[SOLVER_METHOD_QSS], "qss");
  // The lookup takes a plain number, so both neighbours of the valid range 0 to SOLVER_METHOD_MAX
  // - 1 are tried and must give null.
  EXPECT_EQ(crv_integration_method(SOLVER_METHOD_MAX), nullptr);
  EXPECT_EQ(crv_integration_method(-1), nullptr);
}

TEST_F(SolverMainPomvik, EulerAndRungeKuttaFollowTheirClosedFormsAtEveryGridPoint) {
  struct Case {
    int method;
    double (*factor)(double h);
  } cases[] = {{SOLVER_METHOD_EULER, eulerFactor}, {SOLVER_METHOD_RUNGEKUTTA, rk4Factor}};
  for (const Case& c : cases) {
    SCOPED_TRACE(SOLVER_METHOD_NAME[c.method]);
    // The rows are shared by the whole test and pile up over runs. Without clearing, the second
    // method's points would follow the first's and both the count and the indices would be off.
    rows.clear();
    ASSERT_EQ(run(c.method), 0);
    ASSERT_EQ(rows.size(), 502u);
    // The default grid has 500 intervals on 0 to 1, hence h = 0.002. After k steps the deviation
    // 100/3 has been multiplied by the factor k times, so the check is against the method's own
    // exact result, not the true solution.
    const double R = c.factor(0.002);
    for (int k = 0; k <= 500; ++k) {
      const double expected = 500.0 / 3 + (100.0 / 3) * pow(R, k);
      EXPECT_NEAR(rows[k].reals[V1], expected, 1e-12 * expected) << k;
      // The two volumes add up to 250 at every point, whatever the method, so this catches
      // algebraic variables that were not updated together with the state.
      EXPECT_NEAR(rows[k].reals[V1] + rows[k].reals[V2], 250.0, 1e-11) << k;
    }
  }
}

TEST_F(SolverMainPomvik, HalvingTheStepShowsTheOrderOfEachMethod) {
  struct Case {
    int method;
    // A method of order p has an error proportional to h^p, so halving h divides it by 2^p: 2 for
    // Euler and 16 for fourth order. Higher-order terms shift the quotient a little, which the
    // tolerance allows for.
    double ratio; /* of the errors at t = 1, 20 against 40 intervals */
    double tolerance;
  } cases[] = {{SOLVER_METHOD_EULER, 2.0, 0.1}, {SOLVER_METHOD_RUNGEKUTTA, 16.0, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(SOLVER_METHOD_NAME[c.method]);
    double error[2];
    const long intervals[2] = {20, 40};
    for (int i = 0; i < 2; ++i) {
      rows.clear();
      setGrid(si(), 0.0, 1.0, intervals[i]);
      ASSERT_EQ(run(c.method), 0);
      // The equality is exact because the error below is taken at t = 1. A last row slightly off
      // that time would mix a time error into the method's error.
      ASSERT_EQ(rows.back().time, 1.0);
      error[i] = fabs(rows.back().reals[V1] - exactV1(1.0));
    }
    EXPECT_NEAR(error[0] / error[1], c.ratio, c.tolerance) << error[0] << " " << error[1];
  }
}

TEST_F(SolverMainPomvik, FiveHundredIntervalsEmitFiveHundredAndTwoPointsOnTheGrid) {
  ASSERT_EQ(run(SOLVER_METHOD_EULER), 0);
  EXPECT_EQ(parameterWrites, 1);
  ASSERT_EQ(rows.size(), 502u);
  // The comparison is exact, so the times must equal the rounded quotient k/500. Times obtained by
  // adding 0.002 again and again would drift in the last digits and fail.
  for (int k = 0; k <= 500; ++k) EXPECT_EQ(rows[k].time, (1.0 * k) / 500) << k;
  EXPECT_EQ(rows[500].time, 1.0);
  EXPECT_EQ(rows[501].time, 1.0); /* the terminal event's point */
  EXPECT_EQ(rows[501].reals, rows[500].reals);
}

TEST_F(SolverMainPomvik, AGridOfNoIntervalsIsTakenAsOne) {
  setGrid(si(), 0.0, 1.0, 0);
  // The step size is set by hand, so the test does not depend on what setGrid derives from a count
  // of zero.
  si()->stepSize = 1.0;
  ASSERT_EQ(run(SOLVER_METHOD_EULER), 0);
  EXPECT_EQ(times(), (std::vector<double>{0.0, 1.0, 1.0}));
  EXPECT_EQ(rows[1].reals[V1], 150.0); /* one Euler step of 1: 200 + (50 - 100) */
}

TEST_F(SolverMainPomvik, AStepSizeBelowTheFloorIsRaised) {
  struct Case {
    // In the first case the step goes up to 1e-12 and the count follows from the horizon, 1e-9 /
    // 1e-12 = 1000. The last case sits exactly on the floor and shows that the floor itself is
    // accepted without a warning.
    double stop, step;
    long intervals;
    bool warns;
    double stepAfter;
    long intervalsAfter;
  } cases[] = {
      {1e-9, 1e-13, 10000, true, 1e-12, 1000},
      {0.0, 1e-13, 7, false, 1e-13, 7}, /* no stop time after zero: unchanged */
      {1e-9, 1e-12, 1000, false, 1e-12, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    // All four grid fields are written anew in each pass, because the call under test changes the
    // step size and the count in place.
    si()->startTime = 0.0;
    si()->stopTime = c.stop;
    si()->stepSize = c.step;
    si()->numSteps = c.intervals;
    SOLVER_INFO solver{};
    solver.solverMethod = SOLVER_METHOD_EULER;
    DATA* d = data();
    BoundRecord bound(d->threadData);
    // Set-up and release share one protected body. The solver record itself lives outside it, so
    // its step size and event list can still be read after the release.
    ASSERT_FALSE(crvThrows(d->threadData, [d, &solver] {
      initializeSolverData(d, &solver);
      freeSolverData(d, &solver);
    }));
    EXPECT_EQ(si()->stepSize, c.stepAfter);
    EXPECT_EQ(si()->numSteps, c.intervalsAfter);
    EXPECT_EQ(solver.currentStepSize, c.stepAfter);
    EXPECT_EQ(solver.eventLst, nullptr);
    const std::string warning =
        logLine("stdout", "warning", "The step-size 1e-13 is too small. Adjust the step-size to 1e-12.");
    // take() empties the log, so each case is compared with its own output alone. The cases that
    // leave the step unchanged must print nothing.
    EXPECT_EQ(log.take(), c.warns ? warning : "");
  }

  // The same correction is now checked through a whole run: 1000 intervals give 1001 grid points,
  // and the terminal event adds one more row, 1002 in all.
  si()->stopTime = 1e-9;
  si()->stepSize = 1e-13;
  rows.clear();
  ASSERT_EQ(run(SOLVER_METHOD_EULER), 0);
  EXPECT_EQ(rows.size(), 1002u);
  EXPECT_DOUBLE_EQ(rows.back().time, 1e-9);
}

TEST_F(SolverMainPomvik, QssFailsItsFirstStepAndTheRunReturnsZero) {
  // A step that fails in the integrator ends the run with a message but still returns 0, unlike a
  // run ended by repeated asserts, which returns -1.
  ASSERT_EQ(run(SOLVER_METHOD_QSS), 0);
  EXPECT_TRUE(contains(log.text(), logLine("stdout", "info",
                                           "model terminate | Integrator failed. | Simulation terminated at time 0")))
      << log.text();
  EXPECT_EQ(times(), (std::vector<double>{0.0, 0.0})); /* no terminal event short of the stop time */
}

TEST_F(SolverMainPomvik, TheOptimizationRowCoversTheWholeHorizonInOneStep) {
  /* its runs are tested with the optimizer, in a directory of their own */
  const INTEGRATION_METHOD_ROW* row = crv_integration_method(SOLVER_METHOD_OPTIMIZATION);
  // This stops the test before the null row would be dereferenced below.
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->wholeHorizon, 1);
  EXPECT_NE(row->step, nullptr);
  // Release and statistics are optional entries of a row. Code that goes through the table has to
  // test them for null before calling.
  EXPECT_EQ(row->release, nullptr);
  EXPECT_EQ(row->statistics, nullptr);
  /* its set-up allocates nothing and only names the method */
  ASSERT_NE(row->setup, nullptr);
  // This local capture hides the fixture's member of the same name, so the comparison at the end
  // reads what is printed from here on.
  LogCapture log;
  useStream[LOG_SOLVER] = 1;
  SOLVER_INFO solverInfo;
  // The record is zeroed first, so a null solverData after the set-up shows that the set-up stored
  // nothing there.
  memset(&solverInfo, 0, sizeof(solverInfo));
  EXPECT_EQ(row->setup(data(), &solverInfo), 0);
  EXPECT_EQ(solverInfo.solverData, nullptr);
  EXPECT_EQ(log.text(), logLine("LOG_SOLVER", "info", "Initializing optimizer"));
}

// A double printed with %.20g needs fewer than 30 characters including sign and exponent, so the
// buffer of 64 does not cut it short.
std::string number(const char* format, double v) {
  char text[64];
  snprintf(text, sizeof(text), format, v);
  return text;
}

TEST_F(SolverMainPomvik, TheEndOfRunListPrintsVariablesAliasesAndParameters) {
  // Empty entries and the unknown name in the second list leave no trace in the output. The third
  // list mixes parameters and variables to show that values come out in the order requested, not
  // grouped by kind.
  struct Case {
    const char* list;
    std::vector<std::string> names;
  } cases[] = {
      {"V1,q2,E1", {"V1", "q2", "E1"}},
      {",,E1,,nothing,", {"E1"}},
      {"R,V2,der(V1),E2", {"R", "V2", "der(V1)", "E2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // The list goes to standard output itself, not through the log, so descriptor 1 is captured.
    // The capture has to be in place before the run.
    FdCapture out(1);
    ASSERT_EQ(run(SOLVER_METHOD_RUNGEKUTTA, c.list), 0);
    const std::string text = out.finish();
    // After the run localData[0] still holds the values at the stop time, so they can be printed
    // again here with the same format and compared as text.
    const SIMULATION_DATA* now = data()->localData[0];
    const double* p = si()->realParameter;
    std::string expected = "time=1";
    for (const std::string& name : c.names) {
      // q2 is an alias of q1 with the opposite sign, hence the minus. The final branch, p[2], is
      // R.
      const double v = name == "V1"        ? now->realVars[V1]
                       : name == "V2"      ? now->realVars[V2]
                       : name == "der(V1)" ? now->realVars[DER_V1]
                       : name == "q2"      ? -now->realVars[Q1]
                       : name == "E1"      ? p[0]
                       : name == "E2"      ? p[1]
                                           : p[2];
      expected += "," + name + "=" + number("%.20g", v);
    }
    EXPECT_EQ(text, expected + "\n");
  }
  /* the layout with this model's values */
  FdCapture out(1);
  ASSERT_EQ(run(SOLVER_METHOD_RUNGEKUTTA, "V1,q2,E1"), 0);
  const std::string text = out.finish();
  std::smatch m;
  // E1 = 0.5 is exact in binary, so %.20g prints just 0.5 and the pattern can spell it out. The
  // other two values are captured as text and checked as numbers.
  ASSERT_TRUE(std::regex_match(text, m, std::regex("time=1,V1=([-0-9.e]+),q2=([-0-9.e]+),E1=0\\.5\n"))) << text;
  const double v1 = strtod(m[1].str().c_str(), nullptr);
  // The exact value is about 174.1043. Runge-Kutta's own error at h = 0.002 lies well below the
  // tolerance, and q2 then comes to about 11.1565.
  EXPECT_NEAR(v1, exactV1(1.0), 1e-9);
  EXPECT_NEAR(strtod(m[2].str().c_str(), nullptr), -(250 - v1 - 0.5 * v1), 1e-9); /* q2 = -(p2 - p1) */
}

/* The lines of the statistics block, as regular expressions on the text after
 * the renderer's columns. */
const char* const kStatistics[] = {
    "### STATISTICS ###",
    "timer",
    " *-?[0-9.e+-]+s {10}reading init\\.xml",
    " *-?[0-9.e+-]+s {10}reading info\\.xml",
    " *-?[0-9.e+-]+s {10}pre-initialization",
    " *-?[0-9.e+-]+s \\[[- ][- 0-9.]{4}%\\] initialization",
    " *-?[0-9.e+-]+s \\[[- ][- 0-9.]{4}%\\] steps",
    " *-?[0-9.e+-]+s \\[[- ][- 0-9.]{4}%\\] creating output-file",
    " *-?[0-9.e+-]+s \\[[- ][- 0-9.]{4}%\\] event-handling",
    " *-?[0-9.e+-]+s \\[[- ][- 0-9.]{4}%\\] overhead",
    " *-?[0-9.e+-]+s \\[[- ][- 0-9.]{4}%\\] simulation",
    " *-?[0-9.e+-]+s \\[100\\.0%\\] total",
    "events",
    "    0 state events",
    "    0 time events",
    "solver",
    "sorry - no solver statistics available\\. \\[not yet implemented\\]",
};
// The test writes the heading, entry 0, itself with the LOG_STATS_V prefix, and takes the entries
// from index 1 on as nested lines.
const char* const kFunctionCalls[] = {
    "function calls",
    " *[0-9]+ calls of functionODE",
    " *[0-9]+ calls of updateDiscreteSystem",
    " *[0-9]+ calls of functionZeroCrossingsEquations",
    " *[0-9]+ calls of functionZeroCrossings",
};

TEST_F(SolverMainPomvik, TheStatisticsBlockHasItsLayout) {
  for (int verbose = 0; verbose <= 1; ++verbose) {
    SCOPED_TRACE(verbose);
    Measuring measuring(1); /* as the driver raises it for LOG_STATS */
    // A measured run writes its timing files under the model's file prefix, so the prefix is
    // pointed into the temporary directory. The model keeps only a pointer into this string, which
    // is why the old prefix is put back before the string ends.
    const std::string prefix = dir.path() + "/Pomvik";
    data()->modelData.modelFilePrefix = prefix.c_str();
    useStream[LOG_STATS] = 1;
    useStream[LOG_STATS_V] = verbose;
    ASSERT_EQ(run(SOLVER_METHOD_EULER), 0);
    data()->modelData.modelFilePrefix = "Pomvik2_PomvikFlat";

    std::vector<std::string> expected;
    // A heading carries the stream and severity columns, while lines nested below it carry blank
    // columns with bars. Each bar is escaped for the regular expression, and the backslash once
    // more for C++.
    const std::string top = "LOG_STATS         \\| info    \\| ";
    const std::string nested = "\\|                 \\| \\|       \\| \\| ";
    for (const char* line : kStatistics) {
      const bool heading = !strcmp(line, "timer") || !strcmp(line, "events") || !strcmp(line, "solver") ||
                           !strcmp(line, "### STATISTICS ###");
      expected.push_back((heading ? top : nested) + line);
    }
    if (verbose) {
      expected.push_back("LOG_STATS_V       \\| info    \\| function calls");
      for (size_t i = 1; i < sizeof(kFunctionCalls) / sizeof(kFunctionCalls[0]); ++i)
        expected.push_back(nested + kFunctionCalls[i]);
    }
    expected.push_back(top + "### END STATISTICS ###");

    std::vector<std::string> lines;
    std::istringstream text(log.take());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Equal counts must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(lines.size(), expected.size()) << log.text();
    // regex_match demands that the whole line fits the pattern, so extra text at either end of a
    // line fails too.
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
  }
}


TEST_F(SolverMainPomvik, AMeasuredRunWritesOneTimingRecordPerStep) {
  // The two cases vary the record length: with n = 0 the records take 4 and 16 bytes, with n = 2 +
  // 1 = 3 they take 16 and 40.
  struct Case {
    long functions, profileBlocks;
  } cases[] = {{0, 0}, {2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.functions);
    Measuring measuring(1);
    const std::string prefix = dir.path() + "/Pomvik" + std::to_string(c.functions);
    MODEL_DATA* md = &data()->modelData;
    md->modelFilePrefix = prefix.c_str();
    md->modelDataXml.nFunctions = c.functions;
    md->modelDataXml.nProfileBlocks = c.profileBlocks;
    // The result is kept and checked only after the counts and the prefix are back in place, since
    // a failing ASSERT returns at once and would skip restoring them.
    const int result = run(SOLVER_METHOD_EULER);
    md->modelDataXml.nFunctions = 0;
    md->modelDataXml.nProfileBlocks = 0;
    md->modelFilePrefix = "Pomvik2_PomvikFlat";
    ASSERT_EQ(result, 0);

    const size_t n = (size_t)(c.functions + c.profileBlocks);
    // An integer record is the step number and n further 4-byte values. A real record is two
    // doubles, the time and a non-negative measurement, and n further doubles. With n = 3, 500
    // steps give files of 8000 and 20000 bytes.
    const size_t intRecord = 4 * (1 + n), realRecord = 8 * (2 + n);
    const std::string ints = crvReadFile(prefix + "_prof.intdata");
    const std::string reals = crvReadFile(prefix + "_prof.realdata");
    ASSERT_EQ(ints.size(), 500 * intRecord);
    ASSERT_EQ(reals.size(), 500 * realRecord);
    for (uint32_t k = 0; k < 500; ++k) {
      uint32_t step;
      // memcpy is used because a record inside a string's bytes need not be aligned for its type.
      memcpy(&step, ints.data() + k * intRecord, sizeof(step));
      // Step numbers count from 0 while the time is that of the end of the step, so record 0 goes
      // with time 0.002 and record 499 with time 1.
      EXPECT_EQ(step, k);
      double record[2];
      memcpy(record, reals.data() + k * realRecord, sizeof(record));
      EXPECT_EQ(record[0], (1.0 * (k + 1)) / 500) << k; /* the point the step reached */
      EXPECT_GE(record[1], 0.0) << k;
    }
  }
}

TEST_F(SolverMainPomvik, ATimingFileThatCannotBeOpenedOnlyWarns) {
  Measuring measuring(1);
  // The directory is not created, so opening the file fails. The whole log is compared below,
  // which shows that the run gives one warning, for the real data file, and still emits all its
  // rows.
  const std::string prefix = dir.path() + "/missing/Pomvik";
  data()->modelData.modelFilePrefix = prefix.c_str();
  const int result = run(SOLVER_METHOD_EULER);
  data()->modelData.modelFilePrefix = "Pomvik2_PomvikFlat";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rows.size(), 502u);
  EXPECT_EQ(log.text(), logLine("stdout", "warning",
                                "Time measurements output file " + prefix +
                                    "_prof.realdata could not be opened: No such file or directory"));
}

/* --------------------------------------------------- the events model */

const FILE_INFO kSource = {"TestModel.mo", 7, 3, 7, 40, 0};
// The callbacks are plain function pointers that receive just the model data, so what steers them
// has to live at namespace scope.
int assertsLeft = 0;
double assertFrom = 0.5;

/* The model's assert: fails from assertFrom on, assertsLeft times. */
int assertOnTime(DATA* data) {
  const double t = data->localData[0]->timeValue;
  if (t >= assertFrom && assertsLeft > 0) {
    // The count goes down before the assert is raised, because raising it may leave this function
    // at once. Otherwise the retry would meet the same count and fail again.
    --assertsLeft;
    crv_assert(data->threadData, kSource, "x = %g is too large", data->localData[0]->realVars[0]);
  }
  return 0;
}

int terminateOnTime(DATA* data) {
  const double t = data->localData[0]->timeValue;
  // On the grid of 0.2 the condition first holds at 0.6. The flag test keeps a later evaluation,
  // such as the one at the terminal event, from raising the request a second time.
  if (t >= 0.5 && !terminationTerminate) crv_terminate(kSource, "stop requested at %g", t);
  return 0;
}

// Holds the kit's own function for the wrapper below. It must be saved before the wrapper is
// installed: saved afterwards it would be the wrapper, which would then call itself without end.
int (*kitDAE)(DATA*) = nullptr;
int throwAtTerminalEvent(DATA* data) {
  // The kit's equations run first, and the throw depends on the terminal flag, so the ordinary
  // steps go through and the error comes after the loop.
  kitDAE(data);
  if (data->simulationInfo.terminal) throwStreamPrint(data->threadData, "the terminal event failed");
  return 0;
}

int assertAlways(DATA* data) {
  crv_assert(data->threadData, kSource, "the start is not consistent");
  return 0;
}
// A nonzero return value reports failure without an assert, which takes a different path through
// the initialization.
int failing(DATA*) { return 1; }

/* x with slope 1 from 0, on the grid 0, 0.2, ..., 1. */
class SolverMainEvents : public ::testing::Test {
 protected:
  // Sets the kit's shared description and builds an instance whose counts match it. With one state
  // of slope 1 from 0, x equals the time, so a wrong step length shows directly in x. A failed
  // ASSERT leaves just this function, not the calling test.
  void build(const std::vector<TestZeroCrossing>& zeroCrossings, const std::vector<TestSample>& samples) {
    testModelEvents.stateSlopes = {1.0};
    testModelEvents.zeroCrossings = zeroCrossings;
    testModelEvents.samples = samples;
    ASSERT_TRUE(t.build(testModelEventsCounts(1, (long)zeroCrossings.size(), (long)samples.size(), 0)));
    SIMULATION_INFO* si = &t.data.simulationInfo;
    setGrid(si, 0.0, 1.0, 5);
    si->tolerance = 1e-6;
    t.data.modelData.realVarsData[0].attribute.start = 0.0;
  }
  int run(int method = SOLVER_METHOD_EULER) {
    int result = -99;
    std::string thrown;
    EXPECT_FALSE(runSolver(&t.data, method, &result, nullptr, &thrown)) << thrown;
    return result;
  }
  // These globals outlive the fixture. A termination request or an unused assert left over would
  // affect the next test's run.
  void TearDown() override {
    terminationTerminate = 0;
    assertsLeft = 0;
  }

  // Members are destroyed in reverse order, so the instance goes before the scope that was set up
  // ahead of it.
  TestModelEventsScope scope;
  TestInstance t;
  RecordingWriter writer;
  FlagGuard flags;
  LogCapture log;
  FdCapture err{2};
};

// A wrong count ends this helper but not the test that called it; the failure is still recorded.
void expectTimes(const std::vector<double>& expected, double tolerance) {
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(rows[i].time, expected[i], tolerance) << i;
}

TEST_F(SolverMainEvents, ASampleAndAZeroCrossingBetweenGridPointsAreEmittedBeforeAndAfter) {
  struct Case {
    bool noEventEmit;
    std::vector<double> times;
  } cases[] = {
      {false, {0, 0.2, 0.3, 0.3, 0.4, 0.5, 0.5, 0.6, 0.8, 1.0, 1.0}},
      {true, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
  };
  // As x equals the time, the condition x > 0.5 changes at 0.5, and the sample fires once in this
  // run, at 0.3. Each event gives one row before and one after it: 6 grid points, 4 event rows and
  // the terminal row make 11. Without event output the 6 grid points remain.
  build({{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}}, {{0.3, 10.0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noEventEmit);
    rows.clear();
    crv_flag[FLAG_NO_EVENT_EMIT] = c.noEventEmit;
    useStream[LOG_EVENTS] = 1;
    ASSERT_EQ(run(), 0);
    expectTimes(c.times, 1e-8); /* the zero crossing is located to 1e-9 */
    for (const Row& r : rows) EXPECT_NEAR(r.reals[0], r.time, 1e-12);
    // The events are logged in both cases, which shows that the flag suppresses their rows and not
    // their handling.
    const std::string text = log.take();
    EXPECT_TRUE(contains(text, "| time event at time 0.3\n")) << text;
    EXPECT_TRUE(contains(text, "| state event at time 0.5")) << text;
  }
  /* the sample's row is exactly its time; the step after it goes on to 0.4 */
  crv_flag[FLAG_NO_EVENT_EMIT] = 0;
  rows.clear();
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(rows[2].time, 0.3);
  EXPECT_EQ(rows[4].time, 0.4);
}

TEST_F(SolverMainEvents, OneAssertIsRetriedWithHalfTheStepAndTheRunGoesOn) {
  build({}, {});
  TestModel_callback.checkForAsserts = assertOnTime;
  assertsLeft = 1;
  ASSERT_EQ(run(), 0);
  const std::string warning =
      logLine("stdout", "warning", "Integrator attempt to handle a problem with a called assert.");
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, warning)) << text;
  // The first and the last occurrence coincide, so the warning appears exactly once.
  EXPECT_EQ(text.find(warning), text.rfind(warning));
  /* the step from 0.4 to 0.6 failed; its retry ends halfway, at 0.5, and the
   * next step goes on to 0.6: no grid point is skipped */
  const std::vector<double> t = times();
  ASSERT_EQ(t.size(), 8u);
  const double expected[] = {0, 0.2, 0.4, 0.5, 0.6, 0.8, 1.0, 1.0};
  for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], expected[i], 1e-15) << i;
  for (const Row& r : rows) EXPECT_NEAR(r.reals[0], r.time, 1e-12);
  EXPECT_TRUE(contains(err.finish(), "Error: x = 0.6 is too large\n"));
}

TEST_F(SolverMainEvents, TwoAssertsInARowEndTheRun) {
  build({}, {});
  TestModel_callback.checkForAsserts = assertOnTime;
  // The step to 0.6 uses up the first assert and its halved retry to 0.5 the second, since the
  // model's condition includes 0.5 itself. The message therefore names 0.5, while the last emitted
  // row is the last good one, at 0.4.
  assertsLeft = 2;
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(log.text(),
            logLine("stdout", "warning", "Integrator attempt to handle a problem with a called assert.") +
                logLine("stdout", "info", "model terminate | Simulation terminated by an assert at time: 0.5"));
  EXPECT_EQ(times(), (std::vector<double>{0, 0.2, 0.4})); /* no terminal event short of the stop time */
}

TEST_F(SolverMainEvents, ATerminateEndsTheRunAfterItsStep) {
  build({}, {});
  TestModel_callback.checkForAsserts = terminateOnTime;
  FdCapture out(1);
  ASSERT_EQ(run(), 0);
  // The text is built from kSource: file, start 7:3, end 7:40, and writable for the zero read-only
  // field. It appears once because the request is raised once.
  EXPECT_EQ(out.finish(), "[TestModel.mo:7:3-7:40:writable]\n");
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, "Simulation call terminate() at time 0.600000")) << text;
  EXPECT_TRUE(contains(text, "Message : stop requested at 0.6")) << text;
  /* the terminal event runs at the time of the request */
  EXPECT_EQ(times(), (std::vector<double>{0, 0.2, 0.4, 0.6, 0.6}));
}

TEST_F(SolverMainEvents, AThrowAtTheTerminalEventReachesTheCallersGlobalCatchPoint) {
  build({}, {});
  kitDAE = TestModel_callback.functionDAE;
  TestModel_callback.functionDAE = throwAtTerminalEvent;
  int result = 0;
  std::string message;
  // Here runSolver has to report a throw, and the message must arrive intact. The second row at
  // 1.0 is missing because the error strikes before the terminal event's point is emitted.
  EXPECT_TRUE(runSolver(&t.data, SOLVER_METHOD_RUNGEKUTTA, &result, nullptr, &message));
  EXPECT_EQ(message, "the terminal event failed");
  EXPECT_EQ(times(), (std::vector<double>{0, 0.2, 0.4, 0.6, 0.8, 1.0}));
}

/* der(x) = 3 t^2 from x(0) = 0, so x = t^3: a time-dependent model, on
 * which the stages' times count. The classical Runge-Kutta method is exact
 * on it when each stage sees its own time (it is Simpson's rule there);
 * Euler gives the left sums 3 h^3 (0^2 + ... + (k-1)^2). */
double leftSums(int k) {
  // The closed form of the sum of squares replaces a loop. For k = 2 it gives 3 * 0.008 * 1 =
  // 0.024, and for k = 5 it gives 0.72, where the true value is 1.
  const double h = 0.2;
  return 3 * h * h * h * (k - 1) * k * (2 * k - 1) / 6.0;
}
double cube(int k) { return pow(0.2 * k, 3); }

TEST_F(SolverMainEvents, TheStagesOfATimeDependentModelSeeTheirOwnTimes) {
  build({}, {});
  // build() has set a constant slope of 1, which is replaced here so that only 3 t^2 remains. If
  // all Runge-Kutta stages saw the time at the start of the step, they would give Euler's left
  // sums and the cubic check would fail.
  testModelEvents.stateSlopes = {0.0};
  testModelEvents.timeSquaredSlopes = {3.0};
  const struct {
    int method;
    double (*x)(int k);
  } cases[] = {{SOLVER_METHOD_EULER, leftSums}, {SOLVER_METHOD_RUNGEKUTTA, cube}};
  for (const auto& c : cases) {
    SCOPED_TRACE(SOLVER_METHOD_NAME[c.method]);
    rows.clear();
    EXPECT_EQ(run(c.method), 0);
    ASSERT_EQ(rows.size(), 7u) << "the start, five steps and the terminal event";
    for (int k = 0; k <= 5; ++k) {
      EXPECT_NEAR(rows[k].time, 0.2 * k, 1e-15) << k;
      EXPECT_NEAR(rows[k].reals[0], c.x(k), 1e-15) << k;
      EXPECT_NEAR(rows[k].reals[1], 3 * pow(rows[k].time, 2), 1e-15) << "the derivative at the new point, " << k;
    }
  }
}

/* The loop alone, called at error stage 1 with no simulation target, as
 * after an initialization whose catch point is gone. */
struct LoopAlone {
  DATA* data;
  SOLVER_INFO solver;
  int stageAfterLoop;
  int result;
};

// The body has the plain signature that the protected call expects and gets everything through its
// argument. Results go into that record, not into locals, so they survive the throw that ends the
// body.
void loopAloneBody(void* arg) {
  LoopAlone* l = (LoopAlone*)arg;
  initializeSolverData(l->data, &l->solver);
  initializeModel(l->data, "", "", "", 0.0, 1);
  // The past values are filled after the initialization, so the loop starts from the initialized
  // state and not from what was there before.
  overwriteOldSimulationData(l->data);
  storeOldValues(l->data);
  l->result = l->data->callback->performSimulation(l->data, &l->solver);
  // The stage is noted before finishSimulation, because in this test that call throws and nothing
  // after it would run.
  l->stageAfterLoop = l->data->threadData->currentErrorStage;
  finishSimulation(l->data, &l->solver, nullptr);
}

TEST_F(SolverMainEvents, AfterTheLoopRuntimeErrorsGoToTheGlobalTarget) {
  build({}, {});
  kitDAE = TestModel_callback.functionDAE;
  TestModel_callback.functionDAE = throwAtTerminalEvent;
  LoopAlone l{};
  l.data = &t.data;
  l.solver.solverMethod = SOLVER_METHOD_EULER;
  // -1 marks a body that never got past the loop, so such a run cannot be mistaken for one that
  // ended with ERROR_STAGE_NONE.
  l.stageAfterLoop = -1;
  THREAD_DATA* td = &t.threadData;
  BoundRecord bound(td);
  // With no simulation target, an error raised after the loop can land only at the global one,
  // which the call below provides.
  td->simulationJumpBuffer = NULL;
  EXPECT_TRUE(crv_run_protected(td, CRV_TARGET_GLOBAL, ERROR_STAGE_SIMULATION, loopAloneBody, &l));
  EXPECT_EQ(l.result, 0);
  EXPECT_EQ(l.stageAfterLoop, ERROR_STAGE_NONE);
  EXPECT_STREQ(crv_last_thrown_message(), "the terminal event failed");
  // The throw skipped the rest of the body, so what initializeSolverData set up is released here.
  freeSolverData(&t.data, &l.solver);
}

TEST_F(SolverMainEvents, AFailedInitializationStopsTheRunButStillWritesTheParameters) {
  struct Case {
    bool asserts;
    std::string message;
  } cases[] = {
      {true, logLine("assert", "info", "simulation terminated by an assertion at initialization")},
      {false, logLine("stdout", "warning", "Error in initialization. Storing results and exiting.") +
                  "|                 | |       | Use -lv=LOG_INIT -w for more information.\n"},
  };
  build({}, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asserts);
    // The guard lives for one pass, so the callback replaced in the first case is back in place
    // when the second case installs its own.
    CallbackGuard guard;
    if (c.asserts)
      TestModel_callback.functionInitialEquations = assertAlways;
    else
      TestModel_callback.functionRemovedInitialEquations = failing;
    parameterWrites = 0;
    // The second kind of failure sets the stop time to 0, so it is put back before each run.
    t.data.simulationInfo.stopTime = 1.0;
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(log.take(), c.message);
    EXPECT_EQ(parameterWrites, 1);
    EXPECT_TRUE(rows.empty());
    // An assert leaves the stop time as it was, while a reported failure pulls it down to the
    // start time, 0.
    EXPECT_EQ(t.data.simulationInfo.stopTime, c.asserts ? 1.0 : 0.0);
  }
}

}  // namespace

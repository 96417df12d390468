// How the model's program ends a run that cannot go on, run as a user runs
// it (its own process in a fresh directory, its exit status, its output, its
// result file read back by scipy, Python's csv module, python3-msgpack or our
// plot parser): a result file that cannot be written, a state or derivative
// that is no longer finite, SIGINT and SIGTERM, the watchdog with standard
// output read or blocked, and a start-value file that a cut run left behind.

#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/process_kit.h"
#include "kit/result_writer_fixture.h"

namespace {

const char* const kProgram = CRV_STANDALONE_PROGRAM;
const std::string kResultPrefix = "Pomvik2_PomvikFlat_res.";

class StandaloneRunEnd : public ::testing::Test {
 protected:
  ProgramRun run(const std::vector<std::string>& args, RunOptions options = RunOptions()) {
    options.directory = dir.path();
    return runProgram(kProgram, "Pomvik2_PomvikFlat", args, options);
  }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  long long fileSize(const std::string& name) const {
    struct stat s;
    return stat(path(name).c_str(), &s) == 0 ? (long long)s.st_size : -1;
  }

  TempDir dir;
};

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

double exactV1(double t) { return 500.0 / 3.0 + (100.0 / 3.0) * exp(-1.5 * t); }

/* The time in "... | Simulation terminated at time <t>"; NAN when absent. */
double terminatedAt(const std::string& out) {
  const std::string key = "Simulation terminated at time ";
  const size_t at = out.rfind(key);
  return at == std::string::npos ? NAN : strtod(out.c_str() + at + key.size(), nullptr);
}

/* Time and V1 of a result file, read by the format's own reader. */
bool readTimeAndV1(const std::string& format, const std::string& file, std::vector<double>* time,
                   std::vector<double>* v1, std::string* error) {
  Series series;
  if (format == "mat") {
    if (!readMatWithScipy(file, &series, error)) return false;
  } else if (format == "csv") {
    if (!readCsvWithPython(file, {}, &series, error)) return false;
  } else if (format == "wall") {
    WallFile wall;
    if (!readWallWithMsgpack(file, &wall, error)) return false;
    series = wall.values;
  } else {
    PltFile plt;
    if (!readPlt(file, &plt, error)) return false;
    if (plt.numberOfVariables != (int)plt.order.size() ||
        plt.intervalSize != (long)plt.values.numbers["time"].size()) {
      *error = "the plot header promises " + std::to_string(plt.numberOfVariables) + " data sets of " +
               std::to_string(plt.intervalSize) + " points";
      return false;
    }
    series = plt.values;
  }
  *time = series.numbers["time"];
  *v1 = series.numbers["V1"];
  return true;
}

/* ------------------------------------------------- a result that fails */

struct WriteFailure {
  const char* label;
  const char* format;
  bool deviceFull;     /* -r=/dev/full; else a file-size limit of kLimit bytes */
  const char* message; /* the whole message, which names the file */
};

const long long kLimit = 8192;

const WriteFailure kWriteFailures[] = {
    {"MatOnAFullDevice", "mat", true, "Cannot write to file /dev/full"},
    {"MatOverTheSizeLimit", "mat", false, "Error while writing file Pomvik2_PomvikFlat_res.mat"},
    {"CsvOnAFullDevice", "csv", true, "Error while writing file /dev/full"},
    {"CsvOverTheSizeLimit", "csv", false, "Error while writing file Pomvik2_PomvikFlat_res.csv"},
    {"PltOnAFullDevice", "plt", true, "Error, couldn't write to output file /dev/full"},
    {"PltOverTheSizeLimit", "plt", false, "Error, couldn't write to output file Pomvik2_PomvikFlat_res.plt"},
    {"WallOnAFullDevice", "wall", true, "Error while writing mat file /dev/full"},
    {"WallOverTheSizeLimit", "wall", false, "Error while writing file Pomvik2_PomvikFlat_res.wall"},
};

class WriteFailures : public StandaloneRunEnd, public ::testing::WithParamInterface<WriteFailure> {};

/* The run ends at the failed write, with status 255 and the message once; the
 * step is never retried as if a model assert had failed. */
TEST_P(WriteFailures, EndTheRunAtOnceNamingTheFile) {
  const WriteFailure& c = GetParam();
  std::vector<std::string> args = {std::string("-override=outputFormat=") + c.format};
  RunOptions options;
  if (c.deviceFull) {
    args.push_back("-r=/dev/full");
  } else {
    options.fileSizeLimit = kLimit;
  }
  const ProgramRun r = run(args, options);
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_EQ(count(r.out, c.message), 1u) << r.out;
  EXPECT_FALSE(contains(r.out, "Integrator attempt to handle a problem with a called assert.")) << r.out;
  EXPECT_EQ(r.err, "");
  if (!c.deviceFull) {
    EXPECT_LE(fileSize(kResultPrefix + c.format), kLimit);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WriteFailures, ::testing::ValuesIn(kWriteFailures),
                         [](const ::testing::TestParamInfo<WriteFailure>& info) { return info.param.label; });

/* ------------------------------------------------- values not finite */

struct NonFiniteRun {
  const char* label;
  const char* method;
  const char* override;
  int status;
  const char* variable; /* the first value that is not finite */
  const char* time;     /* as the messages print it */
};

/* With R = 1e-320 the flow (p2 - p1)/R overflows from the start; with
 * E1 = 1e308 the pressure p1 does. Each method meets it in its first step; a
 * collocation step fails on it itself (and keeps its code, -2), qss never
 * moves from the start, the optimizer's horizon ends at its first point. */
const NonFiniteRun kNonFiniteRuns[] = {
    {"Euler", "euler", "R=1e-320", 255, "V1", "0.002"},
    {"EulerHugeElastance", "euler", "E1=1e308", 255, "V1", "0.002"},
    {"RungeKutta", "rungekutta", "R=1e-320", 255, "V1", "0.002"},
    {"Dassl", "dassl", "R=1e-320", 255, "V1", "0.002"},
    {"DasslHugeElastance", "dassl", "E1=1e308", 255, "V1", "0.002"},
    {"DasslWithoutRoots", "dasslwort", "R=1e-320", 255, "V1", "0.002"},
    {"DasslSteps", "dasslsteps", "R=1e-320", 255, "V1", "0.001"},
    {"DasslSymJac", "dasslSymJac", "R=1e-320", 255, "V1", "0.002"},
    {"DasslNumJac", "dasslNumJac", "R=1e-320", 255, "V1", "0.002"},
    {"DasslColorSymJac", "dasslColorSymJac", "R=1e-320", 255, "V1", "0.002"},
    {"DasslInternalNumJac", "dasslInternalNumJac", "R=1e-320", 255, "V1", "0.002"},
    {"Radau5", "radau5", "R=1e-320", 255, "V1", "0"},
    {"Radau3", "radau3", "R=1e-320", 255, "V1", "0"},
    {"Radau1", "radau1", "R=1e-320", 255, "V1", "0"},
    {"Lobatto2", "lobatto2", "R=1e-320", 255, "V1", "0"},
    {"Lobatto4", "lobatto4", "R=1e-320", 255, "V1", "0"},
    {"Lobatto6", "lobatto6", "R=1e-320", 255, "V1", "0"},
    {"Optimization", "optimization", "R=1e-320", 255, "V1", "0.000310102"}, /* its first collocation point */
    {"Qss", "qss", "R=1e-320", 255, "der(V1)", "0"},
};

class NonFiniteValues : public StandaloneRunEnd, public ::testing::WithParamInterface<NonFiniteRun> {};

/* An integrator failure that names the variable and the time; every point
 * written holds finite states. */
TEST_P(NonFiniteValues, EndTheRunAsAnIntegratorFailure) {
  CRV_REQUIRE_PYTHON("scipy");
  const NonFiniteRun& c = GetParam();
  const ProgramRun r = run({std::string("-s=") + c.method, std::string("-override=") + c.override});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  const std::string named = logLine("stdout", "warning", std::string(c.variable) + " is not finite (");
  EXPECT_TRUE(contains(r.out, named.substr(0, named.size() - 1))) << r.out;
  EXPECT_TRUE(contains(r.out, std::string(") at time ") + c.time + "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, logLine("stdout", "info",
                                      std::string("model terminate | Integrator failed. | Simulation terminated at time ") +
                                          c.time)))
      << r.out;

  Series series;
  std::string error;
  ASSERT_TRUE(readMatWithScipy(path(kResultPrefix + "mat"), &series, &error)) << error;
  ASSERT_FALSE(series.numbers["time"].empty());
  for (const char* state : {"V1", "V2"})
    for (double v : series.numbers[state]) ASSERT_TRUE(isfinite(v)) << state;
}

INSTANTIATE_TEST_SUITE_P(Table, NonFiniteValues, ::testing::ValuesIn(kNonFiniteRuns),
                         [](const ::testing::TestParamInfo<NonFiniteRun>& info) { return info.param.label; });

/* ------------------------------------------------- SIGINT and SIGTERM */

struct Interruption {
  const char* label;
  const char* format;
  int signal;
  const char* name;
};

const Interruption kInterruptions[] = {
    {"MatBySigterm", "mat", SIGTERM, "SIGTERM"}, {"MatBySigint", "mat", SIGINT, "SIGINT"},
    {"CsvBySigterm", "csv", SIGTERM, "SIGTERM"}, {"CsvBySigint", "csv", SIGINT, "SIGINT"},
    {"PltBySigterm", "plt", SIGTERM, "SIGTERM"}, {"PltBySigint", "plt", SIGINT, "SIGINT"},
    {"WallBySigterm", "wall", SIGTERM, "SIGTERM"}, {"WallBySigint", "wall", SIGINT, "SIGINT"},
};

class Interruptions : public StandaloneRunEnd, public ::testing::WithParamInterface<Interruption> {};

/* The signal comes in the middle of a long run: the run ends at the current
 * step with status 128 + the signal's number, and the file holds every point
 * up to that step, complete, with the exact solution. */
TEST_P(Interruptions, EndTheRunAtTheCurrentStepWithACompleteFile) {
  const Interruption& c = GetParam();
  CRV_REQUIRE_PYTHON(std::string(c.format) == "wall" ? "msgpack" : "scipy");
  RunOptions options;
  options.signal = c.signal;
  options.sendSignalWhen = [](const std::string& out) { return count(out, "call solver from") >= 300; };
  const ProgramRun r = run({"-s=rungekutta", "-lv=LOG_SOLVER",
                            std::string("-override=outputFormat=") + c.format +
                                ",stopTime=1000,stepSize=1e-3,variableFilter=time|V1"},
                           options);
  EXPECT_EQ(r.status, 128 + c.signal) << r.err;
  EXPECT_TRUE(contains(r.out, std::string("model terminate | Stopped by signal ") + c.name +
                                  ". | Simulation terminated at time "));
  const double end = terminatedAt(r.out);
  ASSERT_TRUE(end > 0.2 && end < 1000) << end;

  std::vector<double> time, v1;
  std::string error;
  ASSERT_TRUE(readTimeAndV1(c.format, path(kResultPrefix + c.format), &time, &v1, &error)) << error;
  ASSERT_GE(time.size(), 300u);
  ASSERT_EQ(v1.size(), time.size());
  EXPECT_EQ(time.front(), 0.0);
  EXPECT_NEAR(time.back(), end, 1e-5 * end);
  for (size_t k = 0; k < time.size(); ++k) {
    if (k > 0) {
      ASSERT_GT(time[k], time[k - 1]) << k;
    }
    ASSERT_NEAR(v1[k], exactV1(time[k]), 1e-6) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Interruptions, ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption>& info) { return info.param.label; });

/* ------------------------------------------------------- the watchdog */

/* Standard output is a pipe that nobody reads: the main thread blocks in a
 * write while it holds the lock of stdout, and the watchdog still ends the
 * process with status 1 within a second of its time. */
TEST_F(StandaloneRunEnd, TheWatchdogEndsARunWhoseOutputIsBlocked) {
  RunOptions options;
  options.stdoutUnread = true;
  options.timeoutSeconds = 20;
  const ProgramRun r =
      run({"-alarm=1", "-lv=LOG_SOLVER", "-s=euler", "-override=stopTime=1e6,stepSize=1e-3", "-noemit"}, options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_GT(r.seconds, 0.9);
  EXPECT_LT(r.seconds, 2.5);
}

/* A run that goes on reading its output ends at the step where the watchdog
 * asked it to stop: "Killed", status 1 and a complete result file. */
TEST_F(StandaloneRunEnd, TheWatchdogStopsAResponsiveRunWithACompleteFile) {
  CRV_REQUIRE_PYTHON("scipy");
  const ProgramRun r =
      run({"-alarm=1", "-lv=LOG_SOLVER", "-s=rungekutta", "-override=stopTime=1e4,stepSize=1e-3,variableFilter=time|V1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.out, "model terminate | Stopped by the watchdog (-alarm). | Simulation terminated at time "));
  ASSERT_GE(r.out.size(), 6u);
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "Killed");
  const double end = terminatedAt(r.out);
  std::vector<double> time, v1;
  std::string error;
  ASSERT_TRUE(readTimeAndV1("mat", path(kResultPrefix + "mat"), &time, &v1, &error)) << error;
  ASSERT_FALSE(time.empty());
  EXPECT_NEAR(time.back(), end, 1e-5 * end);
  EXPECT_NEAR(v1.back(), exactV1(time.back()), 1e-6);
}

/* -------------------------------------------- a start-value file cut short */

/* A result file whose data_2 still says 0 columns over its data (a run killed
 * before the writer completed it) is refused as start values. */
TEST_F(StandaloneRunEnd, AStartValueFileCutBeforeItWasCompletedIsRefused) {
  ASSERT_EQ(run({"-s=rungekutta"}).status, 0);
  std::string bytes = crvReadFile(path(kResultPrefix + "mat"));
  const size_t name = bytes.find(std::string("data_2\0", 7));
  ASSERT_NE(name, std::string::npos);
  ASSERT_GE(name, 20u);
  memset(&bytes[name - 20 + 8], 0, 4); /* ncols of the data_2 header */
  dir.write("cut.mat", bytes);

  const ProgramRun r = run({"-s=rungekutta", "-iif=cut.mat", "-iit=0.5"});
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "unable to read input-file <cut.mat> [data_2 matrix declares 0 time points but data "
                              "follows: the file was not completed (its run was cut short)]"))
      << r.out;
}

}  // namespace

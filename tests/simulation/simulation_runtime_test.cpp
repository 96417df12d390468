// The model's command-line program, run as a user runs it: its own process
// (no shell) in a fresh directory, with its standard output, standard error
// and exit status captured. One table of command lines with their statuses
// and first lines; then the result file (read by our reader and by scipy),
// the end-of-run values, the statistics, the status port, an unwritable
// directory, and the events program's termination request.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Pomvik2_PomvikFlat_model.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/loopback_peer.h"
#include "kit/process_kit.h"
#include "simulation/simulation_runtime.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
#include "util/read_matlab4.h"

namespace {

const char* const kProgram = CRV_STANDALONE_PROGRAM;
const char* const kEventsProgram = CRV_EVENTS_PROGRAM;
const char* const kResultFile = "Pomvik2_PomvikFlat_res.mat";
const uid_t kNobody = 65534; /* the user nobody, and its group */

/* A fresh directory per run; the program is called by its plain name. */
class StandaloneProgram : public ::testing::Test {
 protected:
  // The name given here becomes argv[0] and reappears in the usage lines that the table expects,
  // so the two have to change together.
  ProgramRun run(const std::vector<std::string>& args, bool asUnprivileged = false) {
    RunOptions options;
    options.directory = dir.path();
    options.asUnprivileged = asUnprivileged;
    return runProgram(kProgram, "Pomvik2_PomvikFlat", args, options);
  }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  bool exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }

  // googletest builds a new fixture object for each test, so a result file found by exists()
  // cannot come from an earlier test.
  TempDir dir;
};

// Without a line end, find gives npos and substr returns the whole text; an empty text gives an
// empty line.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A final line end adds no entry, but blank lines in between count: "a\n\nb\n" gives three
// entries.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

/* The text renderer's line at nesting level 0, without its line end. */
std::string line(const char* stream, const char* type, const std::string& text) {
  // The renderer's line end is cut off so that the result can be compared with firstLine(), which
  // has none, or serve as the beginning of a longer line.
  std::string l = logLine(stream, type, text);
  if (!l.empty() && l.back() == '\n') l.pop_back();
  return l;
}

/* One choice line of a list: "%-18s [%s]". */
std::string choice(const std::string& name) {
  // The name is padded to 18 characters, so LOG_ZEROCROSSINGS with its 17 is followed by two
  // blanks and the bracket. The bracket stays open: a caller appends the description, or leaves it
  // off to match the name alone. The buffer holds names of up to 61 characters.
  char buffer[64];
  snprintf(buffer, sizeof(buffer), "%-18s [", name.c_str());
  return buffer;
}

// The solution of V1' = 250 - 1.5 * V1 with V1(0) = 500/3 + 100/3 = 200. It falls towards 500/3
// and is about 174.104 at t = 1.
double exactV1(double t) { return 500.0 / 3.0 + (100.0 / 3.0) * exp(-1.5 * t); }

// Comparing bits is stricter than comparing doubles: 0.0 and -0.0 differ, and a NaN equals itself
// when its bits are the same.
uint64_t bitsOf(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof(u));
  return u;
}

/* ------------------------------------------------- the table of command lines */

struct CommandLineCase {
  // The label becomes part of the test's name, so it has to be unique in the table and made of
  // letters and digits.
  const char* label;
  std::vector<std::string> args;
  // The low eight bits of what the program ends with: a driver result of -1 arrives here as 255.
  int status;
  // An empty text switches this comparison off.
  std::string first;    /* the first line of standard output */
  std::string contains; /* and a text that standard output holds ("" for none) */
};

// The blank at the end matters: for -lv= the rejected text is empty and the message ends right
// after it. This string has to be defined before the table, because objects of one source file are
// initialized in the order of their definitions.
const std::string kUnknownPiece = "unrecognized option -lv ";

const CommandLineCase kCommandLines[] = {
    {"Help", {"-help"}, 0, line("stdout", "info", "usage: Pomvik2_PomvikFlat"), "<-alarm=value> or <-alarm value>"},
    {"HelpForLv", {"-help=lv"}, 0, line("stdout", "info", "detailed flag-description for: <-lv=value> or <-lv value>"),
     choice("LOG_ZEROCROSSINGS") + "additional information about the zerocrossings]"},
    {"HelpForS", {"-help=s"}, 0, line("stdout", "info", "detailed flag-description for: <-s=value> or <-s value>"),
     choice("rungekutta")},
    {"HelpForIim", {"-help=iim"}, 0,
     line("stdout", "info", "detailed flag-description for: <-iim=value> or <-iim value>"),
     choice("symbolic") + "solves the initialization problem symbolically - default]"},
    {"HelpForAFlagWithoutValue", {"-help=noemit"}, 0, line("stdout", "info", "detailed flag-description for: <-noemit>"),
     "do not emit any results to the result file"},
    {"QuestionMark", {"-?"}, 0, line("stdout", "info", "usage: Pomvik2_PomvikFlat"), "<-w>"},
    /* A command line that does not parse is no success: status 1. */
    {"HelpForNonsense", {"-help=nonsense"}, 1, line("stdout", "warning", "invalid command line option: -help=nonsense"),
     "use Pomvik2_PomvikFlat -help for a list of all command-line flags"},
    {"UnknownFlag", {"-nonsense"}, 1, line("stdout", "warning", "invalid command line option: -nonsense"),
     "usage: Pomvik2_PomvikFlat"},
    {"SettingWrittenAsAFlag", {"-stopTime=2"}, 1, line("stdout", "warning", "invalid command line option: -stopTime=2"),
     "usage: Pomvik2_PomvikFlat"},
    {"FlagGivenTwice", {"-s=euler", "-s", "rungekutta"}, 1,
     line("stdout", "warning", "each command line option can only be used once: -s"), "usage: Pomvik2_PomvikFlat"},
    {"BadLogFormat", {"-logFormat=bad"}, 1,
     line("stdout", "warning", "invalid command line option: -logFormat=bad, expected text or xml"), ""},
    {"XmlLog", {"-logFormat=xml", "-lv=nonsense"}, 255,
     "<message stream=\"stdout\" type=\"warning\" text=\"current options are:\">",
     "<message stream=\"assert\" type=\"debug\" text=\"unrecognized option -lv nonsense\" />"},
    {"UnknownLogStream", {"-lv=nonsense"}, 255, line("stdout", "warning", "current options are:"),
     line("assert", "debug", kUnknownPiece + "nonsense")},
    {"EmptyLogStreamList", {"-lv="}, 255, line("stdout", "warning", "current options are:"),
     line("assert", "debug", kUnknownPiece)},
    {"TrailingCommaInLogStreams", {"-lv=LOG_INIT,"}, 255, line("stdout", "warning", "current options are:"),
     line("assert", "debug", kUnknownPiece + "LOG_INIT,")},
    {"UnknownNonlinearSolver", {"-nls=foo"}, 255,
     line("stdout", "warning", "unrecognized option -nls=foo, current options are:"),
     line("assert", "debug", "see last warning")},
    {"UnknownLinearSolver", {"-ls=foo"}, 255, line("stdout", "warning", "unrecognized option -ls foo, current options are:"),
     line("assert", "debug", "see last warning")},
    {"UnknownNewtonStrategy", {"-newton=foo"}, 255,
     line("stdout", "warning", "unrecognized option -newton=foo, current options are:"),
     line("assert", "debug", "see last warning")},
    {"UnknownSolver", {"-s=foo"}, 255, line("stdout", "warning", "unrecognized option -s foo"),
     line("assert", "debug", "see last warning")},
    /* A numeric flag value that is not one number of its type, or lies out
     * of its range: status 1, before anything is read or written. */
    {"AlarmWithTrailingText", {"-alarm=5x"}, 1, line("stdout", "error", "-alarm takes an integer argument (got '5x')"),
     ""},
    {"AlarmWithoutValue", {"-alarm="}, 1, line("stdout", "error", "-alarm takes an integer argument (got '')"), ""},
    {"NegativeAlarm", {"-alarm=-1"}, 1,
     line("stdout", "error", "-alarm takes a number of seconds from 0 to 4294967295 (got '-1')"), ""},
    {"LinearizationTimeThatIsNoNumber", {"-l=abc"}, 1,
     line("stdout", "error", "invalid value for -l: 'abc' (expected a finite number)"), ""},
    {"LinearizationTimeNan", {"-l=nan"}, 1,
     line("stdout", "error", "invalid value for -l: 'nan' (expected a finite number)"), ""},
    {"LinearizationTimeBeforeTheStart", {"-l=-1"}, 1,
     line("stdout", "error", "invalid value for -l: '-1' (the linearization time lies before startTime = 0)"), ""},
    {"IntegrationOrderWithTrailingText", {"-maxIntegrationOrder=5x"}, 1,
     line("stdout", "error", "invalid value for -maxIntegrationOrder: '5x' (expected a whole number from 1 to 5)"), ""},
    {"IntegrationOrderOverflowing", {"-maxIntegrationOrder=1e999"}, 1,
     line("stdout", "error", "invalid value for -maxIntegrationOrder: '1e999' (expected a whole number from 1 to 5)"),
     ""},
    {"IntegrationOrderZero", {"-maxIntegrationOrder=0"}, 1,
     line("stdout", "error", "invalid value for -maxIntegrationOrder: '0' (expected a whole number from 1 to 5)"), ""},
    {"MaxStepWithTrailingText", {"-maxStepSize=5x"}, 1,
     line("stdout", "error", "invalid value for -maxStepSize: '5x' (expected a finite number of at least 1e-13)"), ""},
    {"InitTimeThatIsNoNumber", {"-iit=abc"}, 1,
     line("stdout", "error", "invalid value for -iit: 'abc' (expected a finite number)"), ""},
    {"HomotopyStepsWithTrailingText", {"-ils=2x"}, 1,
     line("stdout", "error", "invalid value for -ils: '2x' (expected a whole number from 1 to 2147483647)"), ""},
    {"PointsPerIntervalThatAreNoNumber", {"-optimizerNP=three"}, 1,
     line("stdout", "error",
          "invalid value for -optimizerNP: 'three' (expected a whole number from -2147483648 to 2147483647)"),
     ""},
    {"KeptHessianThatIsNoWholeNumber", {"-keepHessian=1.5"}, 1,
     line("stdout", "error",
          "invalid value for -keepHessian: '1.5' (expected a whole number from -2147483648 to 2147483647)"),
     ""},
    {"IterationLimitWithAFraction", {"-ipopt_max_iter=2.5e3"}, 1,
     line("stdout", "error",
          "invalid value for -ipopt_max_iter: '2.5e3' (expected a whole number from 0 to 2147483647, such as 500 or "
          "5e2)"),
     ""},
    {"IterationLimitWithoutMantissa", {"-ipopt_max_iter=e5"}, 1,
     line("stdout", "error",
          "invalid value for -ipopt_max_iter: 'e5' (expected a whole number from 0 to 2147483647, such as 500 or 5e2)"),
     ""},
    {"PortThatIsNoNumber", {"-port=abc", "-s=rungekutta"}, 1,
     line("stdout", "error", "invalid value for -port: 'abc' (expected a whole number from 1 to 65535)"), ""},
    {"PortOutOfRange", {"-port=70000", "-s=rungekutta"}, 1,
     line("stdout", "error", "invalid value for -port: '70000' (expected a whole number from 1 to 65535)"), ""},
    {"OverrideWithoutValue", {"-override=stopTime"}, 255,
     line("assert", "debug",
          "simulation_input_xml: Error: override stopTime (from -override) has no value: write stopTime=value"),
     ""},
    {"OverrideThatIsNoNumber", {"-override=stepSize=abc"}, 255, "", "override stepSize=abc (from -override)"},
    /* Runs that go through, with a message first. */
    {"UnknownOverrideRuns", {"-override=nonsense=1", "-s=rungekutta", "-noemit"}, 0, "",
     "override nonsense (from -override) names no variable, parameter or setting of the model; it changes nothing"},
    {"AllStreamsWithAnUnknownPiece", {"-lv=LOG_ALL,x", "-s=rungekutta", "-noemit"}, 0, "", "LOG_SOLVER"},
    {"LinearizationAtTheStart", {"-l=0", "-s=rungekutta", "-noemit"}, 0,
     line("stdout", "info", "Linearization will performed at point of time: 0.000000"), "Linear model is created!"},
    {"IterationLimitWithAnExponent", {"-ipopt_max_iter=2e3", "-s=rungekutta", "-noemit"}, 0, "", ""},
    {"UnknownClock", {"-clock=cyc", "-s=rungekutta", "-noemit"}, 0,
     line("stdout", "warning", "[unknown clock-type] got cyc, expected CPU|RT|CYC. Defaulting to RT."), ""},
    {"GridOfLessThanHalfAnInterval", {"-override=stepSize=5", "-s=rungekutta", "-noemit"}, 0,
     line("stdout", "warning", "stepSize = 5 is more than twice the simulated time 1: simulating one interval"), ""},
    {"Qss", {"-s=qss", "-noemit"}, 0, "", "Integrator failed. | Simulation terminated at time 0"},
};

// Two bases: the fixture gives each row its own directory and run(), the interface gives the test
// its row through GetParam().
class StandaloneCommandLines : public StandaloneProgram, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(StandaloneCommandLines, EndWithTheirStatusAndFirstLine) {
  const CommandLineCase& c = GetParam();
  const ProgramRun r = run(c.args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  if (!c.first.empty()) {
    EXPECT_EQ(firstLine(r.out), c.first) << r.out;
  }
  if (!c.contains.empty()) {
    EXPECT_TRUE(contains(r.out, c.contains)) << r.out;
  }
  /* A refused command line, or a run without a writer, leaves no result
   * file. */
  bool noemit = false;
  // The flag has to match as a whole argument, as it is written in the table.
  for (const std::string& a : c.args) noemit |= a == "-noemit";
  // A row with status 0 and no -noemit is not checked for a result file either way, since help and
  // usage rows fall in that group too.
  if (noemit || c.status != 0) {
    EXPECT_FALSE(exists(kResultFile));
  }
}

// Without the lambda the rows would be named by their index; with it a failure names its row, and
// one row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, StandaloneCommandLines, ::testing::ValuesIn(kCommandLines),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.label; });

/* Experiment settings the run refuses: one line, status 255, nothing written. */
struct RefusedSetting {
  const char* label;
  // The text after "-override=", so the first row runs with -override=stopTime=-1.
  const char* override;
  const char* message;
};

// Two kinds of refusal: nan and inf are rejected as the value of an override, and their message
// names that override. The finite values are readable numbers that break a condition of the
// experiment, and their message states the condition.
const RefusedSetting kRefusedSettings[] = {
    {"StopBeforeStart", "stopTime=-1", "the experiment needs startTime < stopTime"},
    {"ZeroStep", "stepSize=0", "the experiment needs stepSize > 0"},
    {"NegativeStep", "stepSize=-0.1", "the experiment needs stepSize > 0"},
    {"NanStep", "stepSize=nan", "override stepSize=nan (from -override): the value"},
    {"InfiniteStep", "stepSize=inf", "override stepSize=inf (from -override): the value"},
    {"ZeroTolerance", "tolerance=0", "the experiment needs tolerance > 0"},
    {"NegativeTolerance", "tolerance=-1e-6", "the experiment needs tolerance > 0"},
};

class StandaloneRefusedSettings : public StandaloneProgram, public ::testing::WithParamInterface<RefusedSetting> {};

TEST_P(StandaloneRefusedSettings, EndBeforeAnythingIsWritten) {
  const RefusedSetting& c = GetParam();
  const ProgramRun r = run({std::string("-override=") + c.override, "-s=rungekutta"});
  EXPECT_EQ(r.status, 255);
  // Exactly one line is required, so a second message, or a run that goes on after the refusal,
  // fails here.
  ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with". The
  // rest of the line differs by row and is checked next.
  EXPECT_EQ(firstLine(r.out).rfind(line("assert", "debug", "simulation_input_xml: Error: "), 0), 0u) << r.out;
  EXPECT_TRUE(contains(r.out, c.message)) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(kResultFile));
}

INSTANTIATE_TEST_SUITE_P(Table, StandaloneRefusedSettings, ::testing::ValuesIn(kRefusedSettings),
                         [](const ::testing::TestParamInfo<RefusedSetting>& info) { return info.param.label; });

/* A run refused before it starts leaves the result of an earlier run as it
 * was, byte for byte: the settings are checked before the writer opens the
 * file. */
TEST_F(StandaloneProgram, RefusedRunsLeaveAnEarlierResultUntouched) {
  const ProgramRun first = run({"-s=rungekutta"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string before = crvReadFile(path(kResultFile));
  ASSERT_GT(before.size(), 30000u);
  const struct {
    std::vector<std::string> args;
    int status;
  } refused[] = {
      {{"-s=bogus"}, 255},
      {{"-iim=bogus"}, 255},
      {{"-iim=numeric", "-iom=bogus"}, 255},
      {{"-iim=none", "-iom=bogus"}, 255},
      {{"-maxIntegrationOrder=0"}, 1},
      {{"-maxStepSize=0"}, 1},
      {{"-l=-1"}, 1},
      {{"-port=abc"}, 1},
      {{"-stopTime=2"}, 1},
      {{"-exInputFile=/dev/zero"}, 255},
      {{"-exInputFile=empty.csv"}, 255},
  };
  dir.write("empty.csv", "");
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args.back() : ""));
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(crvReadFile(path(kResultFile)) == before) << r.out;
  }
}

/* The run reads its external input once, before it opens its result file:
 * what the reading has to say is said once. */
TEST_F(StandaloneProgram, TheExternalInputIsReadOnce) {
  dir.write("header.csv", "time u\n");
  const struct {
    const char* flag;
    std::string warning;
  } cases[] = {
      {"-exInputFile=missing.csv", "CRV can't find the file missing.csv."},
      {"-exInputFile=header.csv", "External input file header.csv has no rows; the inputs keep their start values."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    const ProgramRun r = run({c.flag});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    size_t count = 0;
    for (size_t at = r.out.find(c.warning); at != std::string::npos; at = r.out.find(c.warning, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << r.out;
  }
}

/* Input files are read with bounded memory and time: a device, a pipe, or a
 * file longer than 64 MB ends the run at once with a message that names it. */
TEST_F(StandaloneProgram, InputFilesThatAreNoBoundedRegularFilesAreRefused) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.write("big.csv", "");
  ASSERT_EQ(truncate(big.c_str(), 64L * 1024 * 1024 + 1), 0);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-overrideFile=/dev/zero"},
       "simulation_input_xml: could not read the file given to -overrideFile=/dev/zero: not a regular file"},
      {{"-exInputFile=/dev/zero"}, "External input file /dev/zero could not be read: not a regular file"},
      {{"-overrideFile=" + fifo}, "-overrideFile=" + fifo + ": not a regular file"},
      {{"-exInputFile=" + fifo}, "External input file " + fifo + " could not be read: not a regular file"},
      {{"-exInputFile=" + big}, "External input file " + big + " could not be read: it holds 67108865 bytes"},
      {{"-iif=" + fifo}, "unable to read input-file <" + fifo + "> [not a regular file]"},
      {{"-s=optimization", "-stateFile=/dev/zero"}, "State file /dev/zero could not be read: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunOptions options;
    options.directory = dir.path();
    options.timeoutSeconds = 30;
    std::vector<std::string> args = c.args;
    args.push_back("-noemit");
    const ProgramRun r = runProgram(kProgram, "Pomvik2_PomvikFlat", args, options);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
  }
}

/* The empty method is the default one, "dassl", and its run follows the
 * exact solution. */
TEST_F(StandaloneProgram, EmptyMethodRunsDassl) {
  const ProgramRun r = run({"-s=", "-lv=LOG_SOLVER"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "recognized solver: dassl")) << r.out;
  MAT4_READER reader;
  const char* problem = crv_new_matlab4_reader(path(kResultFile).c_str(), &reader);
  ASSERT_EQ(problem, nullptr) << problem;
  ASSERT_GE(reader.timeCount, 501u);
  const double* time = crv_matlab4_read_vals(&reader, 1);
  MAT4_VARIABLE* v1Var = crv_matlab4_find_var(&reader, "V1");
  ASSERT_TRUE(time && v1Var);
  const double* v1 = crv_matlab4_read_vals(&reader, v1Var->index);
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(time[reader.timeCount - 1], 1.0);
  for (uint32_t k = 0; k < reader.timeCount; ++k) EXPECT_NEAR(v1[k], exactV1(time[k]), 1e-4) << "t = " << time[k];
  crv_free_matlab4_reader(&reader);
}

/* ------------------------------------------------------------- the result */

const char* const kLoadmatScript =
    "import sys, scipy.io\n"
    "m = scipy.io.loadmat(sys.argv[1], chars_as_strings=False)\n"
    "names = [''.join(m['name'][:, j]).rstrip('\\x00').strip() for j in range(m['name'].shape[1])]\n"
    "info = m['dataInfo']\n"
    "for j, n in enumerate(names):\n"
    "    block, row = int(info[0, j]), int(info[1, j])\n"
    "    if block == 0:\n"
    "        block = 2\n"
    "    data = m['data_%d' % block]\n"
    "    sign = -1.0 if row < 0 else 1.0\n"
    "    values = [sign * float(x) for x in data[abs(row) - 1, :]]\n"
    "    print(n, *[v.hex() for v in values])\n";

// The result file is checked in two ways. Our reader's values are held against the closed solution
// and the known parameters; then the same file goes through scipy, and both readers have to give
// the same bits for each variable.
TEST_F(StandaloneProgram, RungeKuttaWritesTheExactSolutionThatBothReadersAgreeOn) {
  const ProgramRun r = run({"-s=rungekutta"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(exists(kResultFile));

  MAT4_READER reader;
  // A null pointer means that the file was opened; otherwise the reader returns a text that says
  // what is wrong.
  const char* problem = crv_new_matlab4_reader(path(kResultFile).c_str(), &reader);
  ASSERT_EQ(problem, nullptr) << problem;
  // 500 intervals give 501 points with the initial one. It is a lower bound because an event can
  // add a row, as the 502 rows of the default experiment show.
  ASSERT_GE(reader.timeCount, 501u);
  // Indices count from 1, and index 1 is the time series.
  const double* time = crv_matlab4_read_vals(&reader, 1);
  MAT4_VARIABLE* v1Var = crv_matlab4_find_var(&reader, "V1");
  MAT4_VARIABLE* v2Var = crv_matlab4_find_var(&reader, "V2");
  MAT4_VARIABLE* q1Var = crv_matlab4_find_var(&reader, "q1");
  MAT4_VARIABLE* q2Var = crv_matlab4_find_var(&reader, "q2");
  ASSERT_TRUE(time && v1Var && v2Var && q1Var && q2Var);
  const double* v1 = crv_matlab4_read_vals(&reader, v1Var->index);
  const double* v2 = crv_matlab4_read_vals(&reader, v2Var->index);
  const double* q1 = crv_matlab4_read_vals(&reader, q1Var->index);
  const double* q2 = crv_matlab4_read_vals(&reader, q2Var->index);
  ASSERT_TRUE(v1 && v2 && q1 && q2);
  EXPECT_EQ(time[0], 0.0);
  EXPECT_EQ(time[reader.timeCount - 1], 1.0);
  for (uint32_t k = 0; k < reader.timeCount; ++k) {
    EXPECT_NEAR(v1[k], exactV1(time[k]), 1e-9) << "t = " << time[k];
    // V1 starts at 200, so V2 starts at 50, and their sum has to stay at 250 for the whole run.
    EXPECT_NEAR(v1[k] + v2[k], 250.0, 1e-9) << "t = " << time[k];
    // Not merely close: q2 has to be q1 with its sign flipped, so the comparison is made on the
    // bits.
    EXPECT_EQ(bitsOf(q2[k]), bitsOf(-q1[k])) << "t = " << time[k];
  }
  const struct {
    const char* name;
    double value;
  } parameters[] = {{"E1", 0.5}, {"E2", 1.0}, {"R", 1.0}};
  for (const auto& p : parameters) {
    MAT4_VARIABLE* var = crv_matlab4_find_var(&reader, p.name);
    ASSERT_NE(var, nullptr) << p.name;
    EXPECT_TRUE(var->isParameter) << p.name;
    double value = 0;
    // The return value 0 means success and the result comes through the pointer. A parameter does
    // not change, so any time inside the run would do. The three values are exact in binary, which
    // allows the plain equality.
    ASSERT_EQ(crv_matlab4_val(&value, &reader, var, 0.5), 0) << p.name;
    EXPECT_EQ(value, p.value) << p.name;
  }

  /* The independent reader: every name, every value, bit for bit. */
  const char* python = "/usr/bin/python3";
  RunOptions options;
  // The probe separates a machine without python or scipy from a scipy that cannot read our file:
  // the first ends in a skip, the second in a failure.
  const ProgramRun probe = runProgram(python, python, {"-c", "import scipy.io"}, options);
  if (probe.status != 0) {
    // Both FAIL and GTEST_SKIP return from the test, so the reader is released before them.
    crv_free_matlab4_reader(&reader);
    // On a build server a skip would hide that the comparison did not take place, so a missing
    // scipy is a failure there.
    const char* ci = getenv("CI");
    if (ci && strcmp(ci, "true") == 0) FAIL() << "no independent level-4 reader: run scripts/setup.sh";
    GTEST_SKIP() << "no independent level-4 reader (Debian python3 with scipy) installed";
  }
  // After -c and the script, the path is sys.argv[1]. The script prints one line per variable, the
  // name and then the values as hexadecimal floats, which strtod reads back without rounding.
  // Decimal text could spoil the comparison of bits.
  const ProgramRun scipy = runProgram(python, python, {"-c", kLoadmatScript, path(kResultFile)}, options);
  ASSERT_EQ(scipy.status, 0) << scipy.err;
  size_t compared = 0;
  for (const std::string& l : lines(scipy.out)) {
    std::istringstream words(l);
    std::string name, word;
    // The line is split at white space, so this relies on variable names that contain none.
    words >> name;
    MAT4_VARIABLE* var = crv_matlab4_find_var(&reader, name.c_str());
    ASSERT_NE(var, nullptr) << name;
    std::vector<double> theirs;
    while (words >> word) theirs.push_back(strtod(word.c_str(), nullptr));
    if (var->isParameter) {
      // scipy shows two columns for a parameter, and the first one is compared with the value our
      // reader holds.
      ASSERT_EQ(theirs.size(), 2u) << name;
      // The index carries the sign of an alias: -3 means the negated value of params[2]. The
      // script treats negative rows in the same way.
      const double start = reader.params[abs(var->index) - 1] * (var->index < 0 ? -1 : 1);
      EXPECT_EQ(bitsOf(theirs[0]), bitsOf(start)) << name;
    } else {
      const double* ours = crv_matlab4_read_vals(&reader, var->index);
      ASSERT_NE(ours, nullptr) << name;
      ASSERT_EQ(theirs.size(), (size_t)reader.timeCount) << name;
      for (uint32_t k = 0; k < reader.timeCount; ++k) EXPECT_EQ(bitsOf(theirs[k]), bitsOf(ours[k])) << name << " " << k;
    }
    ++compared;
  }
  // The loop proves that each name scipy found is known to our reader. The count proves the other
  // direction: no entry of ours is absent from scipy's output.
  EXPECT_EQ(compared, (size_t)reader.entryCount);
  // Released last, because the value pointers used above come from this reader.
  crv_free_matlab4_reader(&reader);
}

/* The default experiment as the setup document has it (method "dassl",
 * format "mat"), read back by the independent reader only. */
TEST_F(StandaloneProgram, TheDefaultExperimentFollowsTheExactSolution) {
  const ProgramRun r = run({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(exists(kResultFile));
  const char* python = "/usr/bin/python3";
  RunOptions options;
  const ProgramRun probe = runProgram(python, python, {"-c", "import scipy.io"}, options);
  if (probe.status != 0) {
    const char* ci = getenv("CI");
    if (ci && strcmp(ci, "true") == 0) FAIL() << "no independent level-4 reader: run scripts/setup.sh";
    GTEST_SKIP() << "no independent level-4 reader (Debian python3 with scipy) installed";
  }
  const ProgramRun scipy = runProgram(python, python, {"-c", kLoadmatScript, path(kResultFile)}, options);
  ASSERT_EQ(scipy.status, 0) << scipy.err;
  // Keyed by variable name, with the values in the order of the file's time points.
  std::map<std::string, std::vector<double>> series;
  for (const std::string& l : lines(scipy.out)) {
    std::istringstream words(l);
    std::string name, word;
    words >> name;
    while (words >> word) series[name].push_back(strtod(word.c_str(), nullptr));
  }
  // A name absent from the output gives an empty series, which the size checks below catch before
  // any element is read. Adding a key to a std::map leaves earlier references valid, so the three
  // lookups can follow one another.
  const std::vector<double>& time = series["time"];
  const std::vector<double>& v1 = series["V1"];
  const std::vector<double>& v2 = series["V2"];
  ASSERT_EQ(time.size(), 502u); /* 500 intervals, the initial point and the terminal event */
  ASSERT_EQ(v1.size(), time.size());
  ASSERT_EQ(v2.size(), time.size());
  EXPECT_EQ(time.front(), 0.0);
  EXPECT_EQ(time.back(), 1.0);
  double worst = 0.0;
  for (size_t k = 0; k < time.size(); ++k) {
    worst = std::max(worst, fabs(v1[k] - exactV1(time[k])));
    // The sum is held to 1e-9 although V1 itself may be off by 1e-4: errors of the integration
    // have to cancel between V1 and V2.
    EXPECT_NEAR(v1[k] + v2[k], 250.0, 1e-9) << "t = " << time[k];
  }
  // The bound is much wider than the 1e-9 of the rungekutta run, because this run uses the method
  // and tolerance of the setup document.
  EXPECT_LE(worst, 1e-4);
}

/* ------------------------------------------------- end-of-run values, stats */

TEST_F(StandaloneProgram, OutputListPrintsTheEndValuesOnOneLine) {
  const ProgramRun r = run({"-output=V1,q2,E1", "-s=rungekutta", "-noemit"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The line is found by its beginning, so other messages may stand before or after it; if there
  // were several, the last would count.
  std::string values;
  for (const std::string& l : lines(r.out))
    if (l.rfind("time=", 0) == 0) values = l;
  ASSERT_EQ(values.rfind("time=1,V1=", 0), 0u) << r.out;
  double t = 0, v1 = 0, q2 = 0, e1 = 0;
  // The names in the format follow the order of the -output list, with time put in front. All four
  // numbers have to be converted.
  ASSERT_EQ(sscanf(values.c_str(), "time=%lf,V1=%lf,q2=%lf,E1=%lf", &t, &v1, &q2, &e1), 4) << values;
  EXPECT_EQ(t, 1.0);
  // A bound of 1e-9 on a value near 174.104 also requires that the program prints about twelve
  // significant digits.
  EXPECT_NEAR(v1, exactV1(1.0), 1e-9);
  /* q1 = (p2 - p1) / R = (250 - V1) - V1 / 2, and q2 = -q1. */
  EXPECT_NEAR(q2, 1.5 * exactV1(1.0) - 250.0, 1e-9);
  EXPECT_EQ(e1, 0.5);
  EXPECT_TRUE(contains(values, ",E1=0.5")) << values;
  EXPECT_FALSE(exists(kResultFile));
}

/* Every figure of the statistics is at least zero, also when the timers
 * overlap: a long external input table makes the pre-initialization, which
 * ends where the total begins, longer than the whole simulation. */
TEST_F(StandaloneProgram, StatisticsFiguresAreNeverNegative) {
  std::string table = "time\n";
  for (int i = 0; i < 1000000; ++i) table += "0\n";
  dir.write("ex.csv", table);
  const ProgramRun r = run({"-lv=LOG_STATS", "-s=rungekutta", "-noemit", "-exInputFile=ex.csv"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  size_t figures = 0;
  for (const std::string& l : lines(r.out)) {
    const size_t bar = l.rfind("| ");
    if (bar == std::string::npos || l.find("s ") == std::string::npos) continue;
    double seconds = 0, percent = 0;
    char label[64] = "";
    const char* text = l.c_str() + bar + 2;
    if (sscanf(text, "%lfs [%lf%%] %63s", &seconds, &percent, label) == 3) {
      EXPECT_GE(percent, 0.0) << l;
    } else if (sscanf(text, "%lfs %63s", &seconds, label) != 2) {
      continue;
    }
    EXPECT_GE(seconds, 0.0) << l;
    ++figures;
  }
  EXPECT_EQ(figures, 10u) << r.out;
}

/* Each method's set-up says which method runs, the optimizer's included. */
TEST_F(StandaloneProgram, TheSetUpNamesTheMethod) {
  const struct {
    const char* method;
    const char* line;
  } cases[] = {{"optimization", "Initializing optimizer"},
               {"dassl", "Initializing DASSL"},
               {"radau1", "Initializing Radau IIA of order 1 (implicit euler) "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const ProgramRun r = run({std::string("-s=") + c.method, "-lv=LOG_SOLVER", "-noemit"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, line("LOG_SOLVER", "info", c.line) + "\n")) << r.out;
  }
}

TEST_F(StandaloneProgram, LogStatsPrintsTheStatistics) {
  const ProgramRun r = run({"-lv=LOG_STATS", "-s=rungekutta", "-noemit"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The heading is compared as a fully rendered line with its stream and type, the closing line
  // only by its text.
  EXPECT_TRUE(contains(r.out, line("LOG_STATS", "info", "### STATISTICS ###"))) << r.out;
  EXPECT_TRUE(contains(r.out, "### END STATISTICS ###")) << r.out;
}

/* -lv=LOG_SOLVER brings the statistics with it. The number of intervals is
 * the quotient rounded: 1 / 0.0015 = 666.67 gives 667, so the points lie
 * 1/667 apart: the start, 667 steps and the terminal event. */
TEST_F(StandaloneProgram, LogSolverBringsTheStatisticsAndTheIntervalsAreRounded) {
  const ProgramRun r = run({"-lv=LOG_SOLVER", "-override=stepSize=0.0015,outputFormat=csv", "-s=rungekutta"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, line("LOG_SOLVER", "info", "numberOfIntervals = 667") + "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, line("LOG_STATS", "info", "### STATISTICS ###"))) << r.out;
  EXPECT_TRUE(contains(r.out, "### END STATISTICS ###")) << r.out;

  std::ifstream csv(path("Pomvik2_PomvikFlat_res.csv"));
  std::vector<double> times;
  std::string row;
  std::getline(csv, row); /* the names */
  while (std::getline(csv, row)) times.push_back(strtod(row.c_str(), nullptr));
  ASSERT_EQ(times.size(), 669u);
  for (size_t k = 0; k <= 667; ++k) EXPECT_NEAR(times[k], k / 667.0, 1e-15) << k;
  EXPECT_EQ(times.back(), 1.0);
}

/* ------------------------------------------------------------ status port */

TEST_F(StandaloneProgram, StatusPortGetsStartingRunningAndFinished) {
  // The peer exists before the run because its port goes on the command line. What it received is
  // collected after the process has ended.
  LoopbackPeer peer;
  const ProgramRun r = run({"-port=" + std::to_string(peer.port()), "-s=rungekutta", "-noemit"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string received = peer.received();
  ASSERT_TRUE(peer.accepted());
  const std::vector<std::string> frames = lines(received);
  // The least that can pass is the starting frame, one running frame and the finished frame.
  ASSERT_GE(frames.size(), 3u) << received;
  EXPECT_EQ(frames.front(), "0 Starting");
  EXPECT_EQ(frames.back(), "10000 Finished");
  // Starting at -1 lets a first fraction of 0 pass. Equal neighbours are allowed, a step back is
  // not.
  long last = -1;
  size_t running = 0;
  // The first and last frames were checked above, so the loop takes those in between. Each needs a
  // number and a phase; a phase other than Running is accepted but not counted.
  for (size_t i = 1; i + 1 < frames.size(); ++i) {
    long fraction = -1;
    char phase[32] = "";
    ASSERT_EQ(sscanf(frames[i].c_str(), "%ld %31s", &fraction, phase), 2) << frames[i];
    if (strcmp(phase, "Running") != 0) continue;
    EXPECT_GE(fraction, last) << frames[i];
    last = fraction;
    ++running;
  }
  EXPECT_GT(running, 0u) << received;
}

/* The fraction counts from the start time: 0.5 to 1 in 250 intervals of
 * 0.002 reports step i at 40 i (in 1/10000; the fraction is truncated, so a
 * rounding error may take one off). */
TEST_F(StandaloneProgram, StatusPortFractionCountsFromTheStartTime) {
  LoopbackPeer peer;
  const ProgramRun r =
      run({"-port=" + std::to_string(peer.port()), "-override=startTime=0.5", "-s=rungekutta", "-noemit"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string received = peer.received();
  std::vector<long> running;
  for (const std::string& frame : lines(received)) {
    long fraction = -1;
    char phase[32] = "";
    ASSERT_EQ(sscanf(frame.c_str(), "%ld %31s", &fraction, phase), 2) << frame;
    if (strcmp(phase, "Running") == 0) running.push_back(fraction);
  }
  ASSERT_EQ(running.size(), 250u) << received;
  for (size_t i = 0; i < running.size(); ++i) {
    EXPECT_LE(running[i], 40 * (long)i) << i;
    EXPECT_GE(running[i], 40 * (long)i - 1) << i;
  }
}

// A port that nobody serves does not disturb the run and gives no message, unlike -port=abc in the
// table, which warns. The empty output also shows that a plain run prints nothing.
TEST_F(StandaloneProgram, RefusedStatusPortIsSilent) {
  RefusingPort refusing;
  const ProgramRun r = run({"-port=" + std::to_string(refusing.port()), "-s=rungekutta", "-noemit"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

/* ----------------------------------------------------- a result that fails */

/* The user nobody and root's program: root may write into any directory, so
 * the run is nobody's; a build tree below a directory only root may enter
 * (a home directory) is out of nobody's reach, so nobody runs a copy of the
 * program (it needs nothing of the build tree) in a directory of its own. */
/* 0 when the user nobody can enter the directories and run the program;
 * else the errno of the first check that failed. */
int nobodyCanReach(const std::string& program, const std::vector<std::string>& directories) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(EPERM);
    if (access(program.c_str(), X_OK) != 0) _exit(errno);
    for (const std::string& d : directories)
      if (access(d.c_str(), X_OK) != 0) _exit(errno);
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return ECHILD;
  return WEXITSTATUS(status);
}

TEST_F(StandaloneProgram, UnwritableDirectoryEndsWithTheFileNamedAndNoFile) {
  TempDir home;
  std::string program = kProgram;
  if (geteuid() == 0) {
    program = home.path() + "/Pomvik2_PomvikFlat";
    std::error_code error;
    std::filesystem::copy_file(kProgram, program, error);
    ASSERT_FALSE(error) << "copying " << kProgram << " to " << program << ": " << error.message();
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  if (geteuid() == 0) {
    const int unreachable = nobodyCanReach(program, {home.path(), dir.path()});
    if (unreachable != 0) {
      chmod(dir.path().c_str(), 0755);
      GTEST_SKIP() << "the user nobody (uid " << kNobody << ") cannot run " << program << " in " << dir.path() << ": "
                   << strerror(unreachable) << "; give the temporary directory (TMPDIR) to every user";
    }
  }
  RunOptions options;
  options.directory = dir.path();
  options.asUnprivileged = true;
  const ProgramRun r = runProgram(program.c_str(), "Pomvik2_PomvikFlat", {"-s=rungekutta"}, options);
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_TRUE(contains(r.out + r.err, kResultFile)) << r.out << r.err;
  EXPECT_FALSE(exists(kResultFile));
}

TEST_F(StandaloneProgram, ResultPathBelowAFileEndsWithTheFileNamed) {
  // A regular file stands where the path needs a directory, so the result file cannot be created
  // even by root, and no change of user is needed.
  dir.write("plain", "not a directory");
  const ProgramRun r = run({"-s=rungekutta", "-r=plain/result.mat"});
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_TRUE(contains(r.out + r.err, "plain/result.mat")) << r.out << r.err;
  EXPECT_FALSE(exists("plain/result.mat"));
}

/* ---------------------------------------------------- the events program */

TEST_F(StandaloneProgram, EventsProgramReportsTheTerminateRequest) {
  // The fixture's run() starts the flat model, so the events program is started directly but still
  // in the fixture's directory.
  RunOptions options;
  options.directory = dir.path();
  // failWith selects what the model does: 2 leads to the terminate request here, 1 to the assert
  // in the next test. A requested stop is a regular end with status 0, while the repeated assert
  // gives 255.
  const ProgramRun r = runProgram(kEventsProgram, "TestEventsFmu", {"-s=rungekutta", "-override=failWith=2"}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Simulation call terminate() at time ")) << r.out;
  EXPECT_TRUE(contains(r.out, "Message : the model asks to stop at time ")) << r.out;
  // The message has to name its place in the model source: file, then line and column of the start
  // and of the end.
  EXPECT_TRUE(contains(r.out, "[TestEventsFmu.mo:4:3-4:30:writable]")) << r.out;
}

TEST_F(StandaloneProgram, EventsProgramEndsAfterAnAssertTwiceInARow) {
  RunOptions options;
  options.directory = dir.path();
  const ProgramRun r = runProgram(kEventsProgram, "TestEventsFmu", {"-s=rungekutta", "-override=failWith=1", "-noemit"},
                           options);
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  // The text of the assert is looked for on standard error, unlike the terminate message, which is
  // on standard output.
  EXPECT_TRUE(contains(r.err, "Error: x = ")) << r.err;
}

/* A runtime error in the run (the events program's derivatives throw)
 * reaches the solver call's catch point, which still frees the writer: the
 * plt writer, which writes its whole file then, leaves what it has. */
TEST_F(StandaloneProgram, EventsProgramThatThrowsStillLeavesItsPltFile) {
  RunOptions options;
  options.directory = dir.path();
  const ProgramRun r = runProgram(kEventsProgram, "TestEventsFmu",
                                  {"-s=rungekutta", "-override=failWith=3,outputFormat=plt"}, options);
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  std::ifstream plt(path("TestEventsFmu_res.plt"));
  ASSERT_TRUE(plt.good()) << r.out << r.err;
  std::stringstream text;
  text << plt.rdbuf();
  EXPECT_EQ(firstLine(text.str()), "#Ptolemy Plot file, generated by Corvant");
  EXPECT_TRUE(contains(text.str(), "\nDataSet: x\n")) << text.str();
}

/* ------------------------------------ the driver's catch points, in-process */

/* The driver on a record whose targets belong to an outer catch point, then
 * a throw after it returned, at the given stage: it must reach the outer
 * catch point (the driver gave every target back), never a frame of the
 * driver that has returned. */
struct LateThrow {
  // Owns the strings that argv points into, so they have to stay alive for the whole driver call.
  std::vector<std::string> args;
  // The error stage set just before the late throw; it decides which of the jump targets the throw
  // uses.
  int lateStage;
  THREAD_DATA* td;
  DATA* data;
  int result;
  int targetsRestored;
};

void driverThenThrow(void* arg) {
  LateThrow* t = (LateThrow*)arg;
  THREAD_DATA* td = t->td;
  // Taken inside the protected call, so these are the targets of the outer catch point that the
  // driver has to give back.
  crv_jmp_buf* const before[3] = {td->globalJumpBuffer, td->simulationJumpBuffer, td->tvcJumper};
  const int stageBefore = td->currentErrorStage;
  /* No object with a destructor in this frame: the throw below leaves it. */
  static char* argv[16];
  int argc = 0;
  argv[argc++] = const_cast<char*>("Pomvik2_PomvikFlat");
  // The name takes argv[0] and the bound of 15 leaves the last of the 16 places for the closing
  // null pointer, so at most 14 arguments are passed on.
  for (size_t i = 0; i < t->args.size() && argc < 15; ++i) argv[argc++] = &t->args[i][0];
  argv[argc] = nullptr;
  t->result = _main_SimulationRuntime(argc, argv, t->data);
  // Recorded before the throw, because control does not come back to this frame afterwards; the
  // caller reads the verdict from the record.
  t->targetsRestored = td->globalJumpBuffer == before[0] && td->simulationJumpBuffer == before[1] &&
                       td->tvcJumper == before[2] && td->currentErrorStage == stageBefore;
  td->currentErrorStage = t->lateStage;
  throwStreamPrint(td, "a late runtime error");
}

/* Exits with 42 when the late throw came back with the expected result and
 * every target restored. edit, when given, changes the model's setup
 * document first. */
void runDriverThenThrow(const std::vector<std::string>& args, int expectedResult, int lateStage,
                        std::string (*edit)(const std::string&) = nullptr) {
  THREAD_DATA td;
  memset(&td, 0, sizeof(td));
  // The exit codes tell the failures apart: 1 for a wrong result, target or message, 2 when no
  // throw arrived, 3 when the runtime did not start, and 4 when the edit found nothing to change.
  if (!crv_runtime_start()) exit(3);
  // Makes the record reachable for runtime code that looks it up by thread and is not handed a
  // pointer to it.
  pthread_setspecific(tvc_thread_data_key, &td);
  static DATA data;
  memset(&data, 0, sizeof(data));
  Pomvik2_PomvikFlat_setupDataStruc(&data);
  data.threadData = &td;
  // The model data keeps just a pointer into this string, so it has to outlive the driver call.
  static std::string document;
  if (edit) {
    document = edit(data.modelData.initXMLData);
    data.modelData.initXMLData = document.c_str();
  }
  static LateThrow t;
  // 99 is no expected result, so a driver that did not return cannot pass for one that did.
  t = LateThrow{args, lateStage, &td, &data, 99, 0};
  if (crv_run_protected(&td, CRV_TARGET_ALL, ERROR_STAGE_NONE, driverThenThrow, &t))
    exit(t.result == expectedResult && t.targetsRestored && strcmp(crv_last_thrown_message(), "a late runtime error") == 0
             ? 42
             : 1);
  // Reached when the protected call reports no throw.
  exit(2);
}

TEST(StandaloneDriverDeathTest, AThrowAfterTheDriverEndedReachesTheOuterCatchPoint) {
  // In this style each EXPECT_EXIT starts the test program anew for its statement, so the static
  // objects and the runtime's state are fresh in each case.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  /* after a runtime error that the driver caught */
  EXPECT_EXIT(runDriverThenThrow({"-nls=foo"}, -1, ERROR_STAGE_NONE), ::testing::ExitedWithCode(42), "");
  /* after a run, at a stage whose target the loop had set */
  EXPECT_EXIT(runDriverThenThrow({"-s=rungekutta", "-noemit"}, 0, ERROR_STAGE_SIMULATION),
              ::testing::ExitedWithCode(42), "");
  /* a setup document whose counts do not match the model: -1, not an exit */
  EXPECT_EXIT(runDriverThenThrow({"-s=rungekutta", "-noemit"}, -1, ERROR_STAGE_NONE,
                                 [](const std::string& text) {
                                   std::string edited = text;
                                   const std::string count = "numberOfContinuousStates=\"2\"";
                                   const size_t at = edited.find(count);
                                   // Without this check a changed setup document would be run
                                   // unedited, and the case would no longer test a mismatch of
                                   // counts. Code 4 makes the reason visible.
                                   if (at == std::string::npos) exit(4);
                                   edited.replace(at, count.size(), "numberOfContinuousStates=\"3\"");
                                   return edited;
                                 }),
              ::testing::ExitedWithCode(42), "");
  /* after a runtime error inside the solver call */
  EXPECT_EXIT(runDriverThenThrow({"-s=foo", "-noemit"}, -1, ERROR_STAGE_INTEGRATOR), ::testing::ExitedWithCode(42),
              "");
}

}  // namespace

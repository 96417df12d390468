#include "util/flags.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "util/error_stream.h"

namespace {

/* A mutable argument vector whose texts outlive the parse (values point into it). */
struct Args {
  std::vector<std::string> texts;
  std::vector<char*> argv;
  // Pointers are taken after the program name is inserted, because the insertion moves the strings
  // and would leave earlier pointers stale. The closing null is not counted by argc(). An Args
  // should not be copied: the copy's argv would still point into the source's texts.
  explicit Args(std::vector<std::string> a) : texts(std::move(a)) {
    texts.insert(texts.begin(), "Pomvik2_PomvikFlat");
    for (auto& s : texts) argv.push_back(&s[0]);
    argv.push_back(nullptr);
  }
  int argc() const { return (int)texts.size(); }
  char** data() { return argv.data(); }
};

std::string warningLine(const std::string& text) {
  char head[64];
  snprintf(head, sizeof(head), "%-17s | %-7s | ", "stdout", "warning");
  return head + text + "\n";
}

/* Other suites read the arrays: leave them as the FMU road has them. */
struct ClearFlagsAfter {
  // Runs on every normal way out of a test, also after a failed ASSERT. The recorded values point
  // into an Args that ends with the test, so leaving them in place would hand dangling pointers to
  // the next reader.
  ~ClearFlagsAfter() {
    for (int i = 0; i < FLAG_MAX; ++i) {
      crv_flag[i] = 0;
      crv_flagValue[i] = nullptr;
    }
  }
};

// Marks every flag as given, with a junk value, so a parse that forgets to clear a row is caught.
// On clean arrays an untouched row would look the same as one properly reset.
void dirtyTheArrays() {
  static const char junk[] = "junk";
  for (int i = 0; i < FLAG_MAX; ++i) {
    crv_flag[i] = 1;
    crv_flagValue[i] = junk;
  }
}

struct ParseCase {
  const char* label;
  std::vector<std::string> args;
  int result;
  std::map<int, const char*> given; /* row -> value (nullptr: a flag without value) */
  const char* warning;              /* the warning line's text, or nullptr */
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }


class FlagsParseTable : public ::testing::TestWithParam<ParseCase> {
 protected:
  ClearFlagsAfter clear_;
};

TEST_P(FlagsParseTable, RecordsWhatWasGivenAndWarnsOnce) {
  const ParseCase& c = GetParam();
  LogCapture log;
  Args args(c.args);
  dirtyTheArrays();
  EXPECT_EQ(checkCommandLineArguments(args.argc(), args.data()), c.result);
  for (int row = 0; row < FLAG_MAX; ++row) {
    auto it = c.given.find(row);
    if (it == c.given.end()) {
      EXPECT_EQ(crv_flag[row], 0) << FLAG_NAME[row];
      EXPECT_EQ(crv_flagValue[row], nullptr) << FLAG_NAME[row];
    } else {
      EXPECT_EQ(crv_flag[row], 1) << FLAG_NAME[row];
      if (it->second == nullptr) {
        EXPECT_EQ(crv_flagValue[row], nullptr) << FLAG_NAME[row];
      } else {
        ASSERT_NE(crv_flagValue[row], nullptr) << FLAG_NAME[row];
        EXPECT_STREQ(crv_flagValue[row], it->second) << FLAG_NAME[row];
      }
    }
  }
  // Compares the whole log, so a success must be silent and a failure must write exactly one line.
  EXPECT_EQ(log.text(), c.warning ? warningLine(c.warning) : std::string());
}

// Arguments are read left to right, and the first bad one ends the parse while flags recorded
// before it stay: -w bogus -cpu leaves -w set and -cpu unset. A joined value starts after the
// first '=', so -override=a=1,b=2 gives a=1,b=2. A separate value is taken as it stands, so -r -s
// records the text -s for r and does not set s. On a repeat the first value is kept and the
// warning quotes the second argument: -s a -s=b keeps a and reports -s=b.
INSTANTIATE_TEST_SUITE_P(
    Table, FlagsParseTable,
    ::testing::Values(
        ParseCase{"nothing", {}, 0, {}, nullptr},
        ParseCase{"separate", {"-s", "dassl"}, 0, {{FLAG_S, "dassl"}}, nullptr},
        ParseCase{"joined", {"-s=dassl"}, 0, {{FLAG_S, "dassl"}}, nullptr},
        ParseCase{"joinedEmpty", {"-s="}, 0, {{FLAG_S, ""}}, nullptr},
        ParseCase{"joinedKeepsLaterEquals", {"-override=a=1,b=2"}, 0, {{FLAG_OVERRIDE, "a=1,b=2"}}, nullptr},
        ParseCase{"valueMayLookLikeAFlag", {"-r", "-s"}, 0, {{FLAG_R, "-s"}}, nullptr},
        ParseCase{"bare", {"-w", "-cpu", "-noemit"}, 0, {{FLAG_W, nullptr}, {FLAG_CPU, nullptr}, {FLAG_NOEMIT, nullptr}},
                  nullptr},
        ParseCase{"mixed",
                  {"-lv=LOG_INIT,LOG_STATS", "-l", "0.5", "-interactive", "-port", "10500"},
                  0,
                  {{FLAG_LV, "LOG_INIT,LOG_STATS"}, {FLAG_L, "0.5"}, {FLAG_INTERACTIVE, nullptr}, {FLAG_PORT, "10500"}},
                  nullptr},
        ParseCase{"lvIsNeverL", {"-lv=LOG_INIT"}, 0, {{FLAG_LV, "LOG_INIT"}}, nullptr},
        ParseCase{"lIsNotAPrefixOfLs", {"-ls", "lis", "-l=1"}, 0, {{FLAG_LS, "lis"}, {FLAG_L, "1"}}, nullptr},
        ParseCase{"readByNoOne", {"-ipopt_jac", "NUM"}, 0, {{FLAG_IPOPT_JAC, "NUM"}}, nullptr},
        ParseCase{"helpWithValue", {"-help=f"}, 0, {{FLAG_HELP, "f"}}, nullptr},
        ParseCase{"valueMissingAtTheEnd", {"-s"}, 1, {}, "invalid command line option: -s"},
        ParseCase{"valueMissingKeepsEarlier", {"-w", "-r"}, 1, {{FLAG_W, nullptr}}, "invalid command line option: -r"},
        ParseCase{"bareFlagWithValue", {"-cpu=1"}, 1, {}, "invalid command line option: -cpu=1"},
        ParseCase{"bareFlagWithEmptyValue", {"-w="}, 1, {}, "invalid command line option: -w="},
        ParseCase{"noDash", {"dassl"}, 1, {}, "invalid command line option: dassl"},
        ParseCase{"unknown", {"-solver=dassl"}, 1, {}, "invalid command line option: -solver=dassl"},
        ParseCase{"prefixOfAName", {"-ex=a.csv"}, 1, {}, "invalid command line option: -ex=a.csv"},
        ParseCase{"doubleDash", {"--s=dassl"}, 1, {}, "invalid command line option: --s=dassl"},
        ParseCase{"caseMatters", {"-S=dassl"}, 1, {}, "invalid command line option: -S=dassl"},
        ParseCase{"question", {"-?"}, 1, {}, "invalid command line option: -?"},
        ParseCase{"emptyArgument", {""}, 1, {}, "invalid command line option: "},
        ParseCase{"twiceBare", {"-w", "-w"}, 1, {{FLAG_W, nullptr}}, "each command line option can only be used once: -w"},
        ParseCase{"twiceJoinedThenSeparate",
                  {"-s=a", "-s", "b"},
                  1,
                  {{FLAG_S, "a"}},
                  "each command line option can only be used once: -s"},
        ParseCase{"twiceSeparateThenJoined",
                  {"-s", "a", "-s=b"},
                  1,
                  {{FLAG_S, "a"}},
                  "each command line option can only be used once: -s=b"},
        ParseCase{"twiceJoined", {"-s=a", "-s=a"}, 1, {{FLAG_S, "a"}}, "each command line option can only be used once: -s=a"},
        ParseCase{"twiceSeparate",
                  {"-s", "a", "-s", "b"},
                  1,
                  {{FLAG_S, "a"}},
                  "each command line option can only be used once: -s"},
        ParseCase{"stopsAtTheFirstFailure",
                  {"-w", "bogus", "-cpu"},
                  1,
                  {{FLAG_W, nullptr}},
                  "invalid command line option: bogus"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

// The name -w would be a valid flag at a later position, so a cleared FLAG_W shows that parsing
// starts at index 1. An argc of 0 with a null vector must also succeed.
TEST(FlagsParse, ProgramNameIsNeverExamined) {
  ClearFlagsAfter clear;
  LogCapture log;
  char prog[] = "-w";
  char* argv[] = {prog, nullptr};
  dirtyTheArrays();
  EXPECT_EQ(checkCommandLineArguments(1, argv), 0);
  EXPECT_EQ(crv_flag[FLAG_W], 0);
  EXPECT_EQ(checkCommandLineArguments(0, nullptr), 0);
  EXPECT_EQ(log.text(), "");
}

TEST(FlagsParse, ValuesPointIntoTheArgumentVector) {
  ClearFlagsAfter clear;
  LogCapture log;
  Args args({"-f", "setup.xml", "-r=out.mat"});
  ASSERT_EQ(checkCommandLineArguments(args.argc(), args.data()), 0);
  // Compares addresses, not texts, to show that nothing is copied. The vector is program name, -f,
  // setup.xml, -r=out.mat, so the separate value is argv[2] and the joined one starts 3 characters
  // into argv[3], after -r=.
  EXPECT_EQ(crv_flagValue[FLAG_F], args.argv[2]);
  EXPECT_EQ(crv_flagValue[FLAG_R], args.argv[3] + 3);
}

TEST(FlagsParse, EveryFlagIsRecognisedInItsOwnForm) {
  ClearFlagsAfter clear;
  LogCapture log;
  // Starts at 1 because row 0 is a sentinel. Rows of type FLAG_TYPE_FLAG are tried bare, the
  // others as -name=v. The inner loop looks at all rows, which also shows that each parse drops
  // the flag set in the round before.
  for (int row = 1; row < FLAG_MAX; ++row) {
    std::string dash = std::string("-") + FLAG_NAME[row];
    std::vector<std::string> a;
    if (FLAG_TYPE[row] == FLAG_TYPE_FLAG)
      a = {dash};
    else
      a = {dash + "=v"};
    Args args(a);
    EXPECT_EQ(checkCommandLineArguments(args.argc(), args.data()), 0) << dash;
    for (int other = 0; other < FLAG_MAX; ++other) EXPECT_EQ(crv_flag[other], other == row ? 1 : 0) << dash;
    if (FLAG_TYPE[row] == FLAG_TYPE_OPTION) {
      ASSERT_NE(crv_flagValue[row], nullptr);
      EXPECT_STREQ(crv_flagValue[row], "v");
    }
  }
  EXPECT_EQ(log.text(), "");
}

TEST(FlagsParse, DamagedTablesAreRuntimeErrors) {
  ClearFlagsAfter clear;
  LogCapture log;
  crv_runtime_start();
  THREAD_DATA td = {};
  void* previous = pthread_getspecific(tvc_thread_data_key);
  // checkCommandLineArguments takes no record, so its error has to travel by way of the one bound
  // to the key. The old binding returns at the end because td is local.
  pthread_setspecific(tvc_thread_data_key, &td);
  Args args({"-w"});
  const char** tables[3] = {FLAG_NAME, FLAG_DESC, FLAG_DETAILED_DESC};
  const char* names[3] = {"FLAG_NAME", "FLAG_DESC", "FLAG_DETAILED_DESC"};
  for (int k = 0; k < 3; ++k) {
    const char* kept = tables[k][FLAG_MAX];
    // The slot at FLAG_MAX holds a sentinel, and another text there makes the parse of a valid -w
    // throw. One table is damaged at a time and mended before the next, so the message must name
    // the right one. The checks are EXPECT because leaving early would keep the table damaged for
    // later tests.
    tables[k][FLAG_MAX] = "w";
    std::string message;
    EXPECT_TRUE(crvThrows(nullptr, [&] { checkCommandLineArguments(args.argc(), args.data()); }, &message));
    EXPECT_EQ(message, std::string("unbalanced command line flag structure: ") + names[k]);
    tables[k][FLAG_MAX] = kept;
  }
  pthread_setspecific(tvc_thread_data_key, previous);
}

TEST(FlagsHelp, DashQuestionOrDashHelpAnywhere) {
  ClearFlagsAfter clear;
  struct {
    std::vector<std::string> args;
    int expected;
  } cases[] = {
      {{"-help"}, 1},           {{"-s", "dassl", "-?"}, 1}, {{"-help=f"}, 0}, {{"-helpme"}, 0},
      {{"help"}, 0},            {{"-w"}, 0},                {{}, 0},          {{"--help"}, 0},
      {{"-r", "-help"}, 1}, /* even where it would be a value */
  };
  // The whole argument must be -? or -help, at any position: -help=f and -helpme do not count,
  // while -help after -r does, although the parser accepts such a word as a value.
  for (auto& c : cases) {
    Args args(c.args);
    EXPECT_EQ(helpFlagSet(args.argc(), args.data()), c.expected) << (c.args.empty() ? "" : c.args.back());
  }
  char prog[] = "-?";
  char* argv[] = {prog, nullptr};
  EXPECT_EQ(helpFlagSet(1, argv), 1); /* the program name counts here */
}

TEST(FlagsTable, NamesTypesAndSentinels) {
  ClearFlagsAfter clear;
  const char* names[FLAG_MAX + 1] = {
      "FLAG_UNKNOWN", "abortSlowSimulation", "alarm",       "clock",          "cpu",         "emit_protected",
      "f",            "help",                "iif",         "iim",            "iit",         "ils",
      "exInputFile",  "stateFile",           "interactive", "iom",            "ipopt_hesse", "ipopt_jac",
      "ipopt_init",   "ipopt_max_iter",      "l",           "logFormat",      "ls",          "ls_ipopt",
      "lv",           "maxStepSize",         "maxIntegrationOrder", "measureTimePlotFormat", "newton", "nls",
      "noemit",       "noEventEmit",         "output",      "override",       "overrideFile", "optimizerNP",
      "keepHessian",  "port",                "r",           "s",              "w",           "FLAG_MAX"};
  const int valueLess[] = {FLAG_ABORT_SLOW_SIMULATION, FLAG_CPU, FLAG_EMIT_PROTECTED, FLAG_INTERACTIVE,
                           FLAG_NOEMIT, FLAG_NO_EVENT_EMIT, FLAG_W};
  for (int row = 0; row <= FLAG_MAX; ++row) {
    EXPECT_STREQ(FLAG_NAME[row], names[row]) << row;
    // 2 marks a flag that takes a value, 1 one that stands alone, and 0 the sentinel rows at both
    // ends. A new flag without a value must be added to valueLess, or this check expects 2.
    int expected = 2;
    if (row == 0 || row == FLAG_MAX) expected = 0;
    for (int v : valueLess)
      if (v == row) expected = 1;
    EXPECT_EQ(FLAG_TYPE[row], expected) << names[row];
  }
  EXPECT_STREQ(FLAG_DESC[0], "unknown");
  EXPECT_STREQ(FLAG_DETAILED_DESC[0], "unknown");
  EXPECT_STREQ(FLAG_DESC[FLAG_MAX], "FLAG_MAX");
  EXPECT_STREQ(FLAG_DETAILED_DESC[FLAG_MAX], "FLAG_MAX");
  // Pins three enumerators to fixed numbers, so a row inserted before them fails here even if the
  // names array is extended to match.
  EXPECT_EQ(FLAG_OPTIZER_NP, 35);
  EXPECT_EQ(FLAG_EX_INPUT_FILE, 12);
  EXPECT_EQ(FLAG_MAX, 41);
}

TEST(FlagsTable, ShortDescriptionsByteForByte) {
  ClearFlagsAfter clear;
  const std::map<int, const char*> sample = {
      {FLAG_ALARM, "aborts after the given number of seconds (0 disables)"},
      {FLAG_CLOCK, "selects the type of clock to use -clock=RT, -clock=CYC or -clock=CPU"},
      {FLAG_CPU, "dumps the cpu-time into the results-file"},
      {FLAG_IIT, "[double] value specifies a time for the initialization of the model"},
      {FLAG_ILS, "[int] default: 1"},
      {FLAG_STATE_FILE, "value specifies an file with states start values for the optimization of the model"},
      {FLAG_LOG_FORMAT,
       "value specifies the log format of the executable. -logFormat=text (default) or -logFormat=xml"},
      {FLAG_LV, "[string list] value specifies the logging level"},
      {FLAG_OVERRIDE_FILE, "will override the variables or the simulation settings in the XML setup file with the "
                           "values from the file"},
      {FLAG_R, "value specifies a new result file than the default Model_res.mat"},
      {FLAG_W, "shows all warnings even if a related log-stream is inactive"},
  };
  for (auto& [row, text] : sample) EXPECT_STREQ(FLAG_DESC[row], text) << FLAG_NAME[row];
}

TEST(FlagsTable, DetailedDescriptionsByteForByte) {
  ClearFlagsAfter clear;
  const std::map<int, const char*> sample = {
      {FLAG_CPU, "  - dumps the cpu-time into the result-file\n  - $cpuTime is the variable name inside the result-file"},
      {FLAG_IIT, "value specifies a time for the initialization of the model"},
      {FLAG_ILS, "value specifies the number of steps for homotopy method (required: -iim=symbolic) or\n"
                 "'start value homotopy' method (required: -iim=numeric -iom=nelder_mead_ex)"},
      {FLAG_LS_IPOPT, "value specifies the linear solver method for Ipopt, default mumps.\n"
                      " Note: Use if you build ipopt with other linear solver like ma27"},
      {FLAG_LV, "value specifies the logging level"},
      {FLAG_MEASURE_TIME_PLOT_FORMAT,
       "value specifies the output format of the measure time functionality\n  svg\n  jpg\n  ps\n  gif\n  ..."},
      {FLAG_OVERRIDE,
       "override the variables or the simulation settings in the XML setup file\n"
       "  e.g. var1=start1,var2=start2,par3=start3,startTime=val1,stopTime=val2,stepSize=val3,\n"
       "       tolerance=val4,solver=\"see -s\",outputFormat=\"mat|plt|csv|empty\",variableFilter=\"filter\""},
      {FLAG_OVERRIDE_FILE,
       "will override the variables or the simulation settings in the XML setup file with the values from the file\n"
       "  note that: -overrideFile CANNOT be used with -override\n"
       "  use when variables for -override are too many and do not fit in command line size\n"
       "  overrideFileName contains lines of the form: var1=start1"},
      {FLAG_OPTIZER_NP, "value specifies the number of points in a subinterval. Currently support number 1 and 3."},
  };
  for (auto& [row, text] : sample) EXPECT_STREQ(FLAG_DETAILED_DESC[row], text) << FLAG_NAME[row];

  /* unlisted rows repeat their short text; none ends with a line feed */
  const int plain[] = {FLAG_ABORT_SLOW_SIMULATION, FLAG_EX_INPUT_FILE, FLAG_STATE_FILE, FLAG_INTERACTIVE,
                       FLAG_S, FLAG_W, FLAG_PORT};
  for (int row : plain) EXPECT_STREQ(FLAG_DETAILED_DESC[row], FLAG_DESC[row]) << FLAG_NAME[row];
  // Includes the sentinel rows. The length is asserted first because n - 1 on an empty text would
  // wrap to a huge index.
  for (int row = 0; row <= FLAG_MAX; ++row) {
    size_t n = strlen(FLAG_DETAILED_DESC[row]);
    ASSERT_GT(n, 0u);
    EXPECT_NE(FLAG_DETAILED_DESC[row][n - 1], '\n') << FLAG_NAME[row];
  }
}

TEST(FlagsValue, TypedReadersAcceptOnlyWholeNumbers) {
  ClearFlagsAfter clear;
  LogCapture log;
  Args args({"-alarm=30", "-l=0.5", "-port=12x", "-maxStepSize=", "-iit=nan", "-ils", "1e400"});
  // The parser accepts any text as a value, so 12x, nan and an empty value all pass here; it is
  // the typed readers that refuse them.
  ASSERT_EQ(checkCommandLineArguments(args.argc(), args.data()), 0);
  long n = -7;
  double d = -7.0;
  EXPECT_EQ(crv_flagValueLong(FLAG_ALARM, &n), 1);
  EXPECT_EQ(n, 30);
  EXPECT_EQ(crv_flagValueDouble(FLAG_L, &d), 1);
  EXPECT_EQ(d, 0.5);
  EXPECT_EQ(crv_flagValueLong(FLAG_L, &n), 0); /* 0.5 is no integer */
  // Still the 30 read from -alarm: a failed read returns 0 and leaves its output untouched. The
  // last check does the same for d, which keeps 0.5 through six refused reads.
  EXPECT_EQ(n, 30);
  EXPECT_EQ(crv_flagValueLong(FLAG_PORT, &n), 0);
  EXPECT_EQ(crv_flagValueDouble(FLAG_MAX_STEP_SIZE, &d), 0);
  EXPECT_EQ(crv_flagValueDouble(FLAG_IIT, &d), 0);
  EXPECT_EQ(crv_flagValueDouble(FLAG_ILS, &d), 0); /* out of range */
  EXPECT_EQ(crv_flagValueDouble(FLAG_S, &d), 0);   /* not given */
  // FLAG_MAX and -1 lie outside the rows 0 to 40, and the reader refuses both instead of indexing
  // the arrays with them.
  EXPECT_EQ(crv_flagValueDouble(FLAG_MAX, &d), 0);
  EXPECT_EQ(crv_flagValueDouble(-1, &d), 0);
  EXPECT_EQ(d, 0.5);
}

/* An iteration limit may carry an exponent; the mantissa and the exponent
 * are integers and the value a whole number. Int values stay within int. */
TEST(FlagsValue, ScaledAndIntReadersTakeOnlyWholeValues) {
  const struct {
    const char* text;
    int read;
    long value;
  } cases[] = {{"500", 1, 500},   {"2e3", 1, 2000}, {"-3e2", 1, -300}, {"25e-1", 0, 0}, {"2.5e3", 0, 0},
               {"e5", 0, 0},      {"2e", 0, 0},     {"2e 3", 0, 0},    {"2e3x", 0, 0},  {"1e30", 0, 0},
               {"", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ClearFlagsAfter clear;
    LogCapture log;
    const std::string arg = std::string("-ipopt_max_iter=") + c.text;
    Args args({arg.c_str()});
    ASSERT_EQ(checkCommandLineArguments(args.argc(), args.data()), 0);
    long v = -7;
    EXPECT_EQ(crv_flagValueScaledLong(FLAG_IPOPT_MAX_ITER, &v), c.read);
    EXPECT_EQ(v, c.read ? c.value : -7);
  }
  ClearFlagsAfter clear;
  LogCapture log;
  Args args({"-keepHessian=2147483648", "-optimizerNP=-2147483648"});
  ASSERT_EQ(checkCommandLineArguments(args.argc(), args.data()), 0);
  int i = 5;
  EXPECT_EQ(crv_flagValueInt(FLAG_KEEP_HESSIAN, &i), 0);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(crv_flagValueInt(FLAG_OPTIZER_NP, &i), 1);
  EXPECT_EQ(i, INT_MIN);
}

}  // namespace

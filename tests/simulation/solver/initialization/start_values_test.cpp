/*
 * Imports start values for a small model from a MAT file through initialization() and checks where
 * they end up. SetUp gives the model start values that differ from those in the file, so an
 * attribute shows afterwards whether it was imported or kept. It then writes the file, and run
 * passes a path and a time to the driver. The tests compare start attributes, live values and log
 * text, and cover missing names, a time outside the file, the model's own result file and
 * unreadable files.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/test_model.h"
#include "kit/test_model_init.h"
#include "simulation/solver/initialization/initialization.h"
#include "util/error_stream.h"

namespace {


// Shows whether the driver went on past the import to the initial equations.
int initialEquationCalls = 0;
int countInitialEquations(DATA*) {
  ++initialEquationCalls;
  return 0;
}

/* Reals: 0 a.b (state), 1 der(a.b), 2 $ZERO.z, 3 q, 4 d (the discrete real).
 * Parameters: Real k, missingP; Integer n, m; Boolean on, off. */
class InitializationStartFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter outlives a single test, so it starts from 0 again here.
    initialEquationCalls = 0;
    TestModel_callback.functionInitialEquations = countInitialEquations;
    prefix = dir.path() + "/M";

    TEST_MODEL_COUNTS counts{};
    // One state, its derivative and three algebraics make up the five reals named below.
    counts.nStates = 1;
    counts.nAlgebraics = 3;
    counts.nParametersReal = 2;
    counts.nParametersInteger = 2;
    counts.nParametersBoolean = 2;
    ASSERT_TRUE(t.build(counts));
    MODEL_DATA& md = t.data.modelData;
    // The model holds this pointer, so prefix is a member that is not changed afterwards. It is
    // declared before t and therefore destroyed after it.
    md.modelFilePrefix = prefix.c_str();
    // The last real, d, is the discrete one. It is imported with the other reals and once more in
    // the discrete pass, hence its two lines in the expected log.
    md.nDiscreteReal = 1;
    const char* reals[] = {"a.b", "der(a.b)", "$ZERO.z", "q", "d"};
    for (int i = 0; i < 5; ++i) {
      initTestSetName(&md.realVarsData[i].info, reals[i]);
      // Real i starts at -1 - i, so each kept value identifies its variable: -3 belongs to index
      // 2.
      md.realVarsData[i].attribute.start = -1.0 - i;
    }
    initTestSetName(&md.realParameterData[0].info, "k");
    initTestSetName(&md.realParameterData[1].info, "missingP");
    md.realParameterData[0].attribute.start = -10.0;
    md.realParameterData[1].attribute.start = -11.0;
    initTestSetName(&md.integerParameterData[0].info, "n");
    initTestSetName(&md.integerParameterData[1].info, "m");
    md.integerParameterData[0].attribute.start = 100;
    md.integerParameterData[1].attribute.start = 101;
    initTestSetName(&md.booleanParameterData[0].info, "on");
    initTestSetName(&md.booleanParameterData[1].info, "off");
    md.booleanParameterData[0].attribute.start = 1;
    md.booleanParameterData[1].attribute.start = 0;

    // Between these two points 0.5 lies halfway and calls for interpolation, while 0.9 lies
    // outside.
    fixture.times = {0.4, 0.6};
    // $ZERO.z and q are left out so that their import fails. The derivative is stored under
    // a.der(b), which differs from the model's der(a.b), so a lookup by the plain model name would
    // miss it.
    fixture.variables = {{"a.b", {1.0, 3.0}}, {"a.der(b)", {10.0, 20.0}}, {"d", {5.0, 7.0}}};
    fixture.parameters = {{"k", 4.5}, {"n", 2.7}, {"m", -2.7}, {"on", 0.4}, {"off", 1.0}};
    file = dir.path() + "/start.mat";
    ASSERT_TRUE(writeMat4Fixture(file, fixture));
  }

  // Returns true when the driver threw; *result is then left as the caller set it.
  bool run(int* result, const std::string& startFile, double time, std::string* message = nullptr) {
    return crvThrows(
        &t.threadData, [&] { *result = initialization(&t.data, "", "", startFile.c_str(), time, 1); }, message);
  }

  const MODEL_DATA& md() { return t.data.modelData; }

  CallbackGuard guard;
  TempDir dir;
  std::string prefix;
  std::string file;
  Mat4Fixture fixture;
  TestInstance t;
};

TEST_F(InitializationStartFile, ValuesAtTheGivenTimeBecomeTheStartValues) {
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  ASSERT_FALSE(run(&result, file, 0.5));
  EXPECT_EQ(result, 0);

  EXPECT_DOUBLE_EQ(md().realVarsData[0].attribute.start, 2.0);  /* halfway between 1 and 3 */
  EXPECT_DOUBLE_EQ(md().realVarsData[1].attribute.start, 15.0); /* found as a.der(b) */
  EXPECT_EQ(md().realVarsData[2].attribute.start, -3.0);         /* missing: kept */
  EXPECT_EQ(md().realVarsData[3].attribute.start, -4.0);
  EXPECT_DOUBLE_EQ(md().realVarsData[4].attribute.start, 6.0);
  EXPECT_EQ(md().realParameterData[0].attribute.start, 4.5);
  EXPECT_EQ(md().realParameterData[1].attribute.start, -11.0);
  EXPECT_EQ(md().integerParameterData[0].attribute.start, 2);  /* truncated toward zero */
  EXPECT_EQ(md().integerParameterData[1].attribute.start, -2);
  EXPECT_EQ(md().booleanParameterData[0].attribute.start, 0); /* trunc(0.4) = 0 */
  EXPECT_EQ(md().booleanParameterData[1].attribute.start, 1);
  /* the imported values are where the run starts */
  EXPECT_DOUBLE_EQ(t.data.localData[0]->realVars[0], 2.0);
  EXPECT_EQ(t.data.simulationInfo.realParameter[0], 4.5);
  EXPECT_EQ(t.data.simulationInfo.integerParameter[0], 2);

  // The expected order of the import: reals, real parameters, the discrete real, then integer and
  // boolean parameters. A missing name gives a warning in place of its value and does not stop the
  // rest.
  const std::string expected =
      logLine("LOG_INIT", "info", "### START INITIALIZATION ###") +
      logLine("LOG_INIT", "info", "import start values") + logLine("|", "|", "file: " + file) +
      logLine("|", "|", "time: 0.5") + logLine("LOG_INIT", "info", "import real variables") +
      logLine("LOG_INIT", "info", "| a.b(start=2)") + logLine("LOG_INIT", "info", "| der(a.b)(start=15)") +
      logLine("LOG_INIT", "warning", "unable to import real variable $ZERO.z from given file") +
      logLine("LOG_INIT", "warning", "unable to import real variable q from given file") +
      logLine("LOG_INIT", "info", "| d(start=6)") + logLine("LOG_INIT", "info", "import real parameters") +
      logLine("LOG_INIT", "info", "| k(start=4.5)") +
      logLine("LOG_INIT", "warning", "unable to import real parameter missingP from given file") +
      logLine("LOG_INIT", "info", "import real discrete") + logLine("LOG_INIT", "info", "| d(start=6)") +
      logLine("LOG_INIT", "info", "import integer parameters") + logLine("LOG_INIT", "info", "| n(start=2)") +
      logLine("LOG_INIT", "info", "| m(start=-2)") + logLine("LOG_INIT", "info", "import boolean parameters") +
      logLine("LOG_INIT", "info", "| on(start=false)") + logLine("LOG_INIT", "info", "| off(start=true)");
  const std::string text = log.text();
  // Only the beginning is compared, because the driver goes on logging after the import.
  EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
}

// The warning about q appears as soon as warnings are forced, but the one about the $ZERO name
// also needs the stream itself.
TEST_F(InitializationStartFile, InternalNamesAreReportedMissingOnlyWhileLogInitIsOn) {
  LogCapture log;
  showAllWarnings = 1; /* LOG_INIT itself stays off */
  int result = 99;
  ASSERT_FALSE(run(&result, file, 0.5));
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, "unable to import real variable q from given file")) << text;
  EXPECT_FALSE(contains(text, "$ZERO.z")) << text;
  EXPECT_FALSE(contains(text, "| a.b(start=2)")); /* infos need the stream */
}

TEST_F(InitializationStartFile, ATimeOutsideTheFileKeepsTheStartValues) {
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  // 0.9 is past the last point 0.6. Nothing is extrapolated, which would turn a.b into 6; the
  // variables keep their start values and the run still succeeds.
  ASSERT_FALSE(run(&result, file, 0.9));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(md().realVarsData[0].attribute.start, -1.0);
  EXPECT_EQ(md().realVarsData[1].attribute.start, -2.0);
  EXPECT_EQ(md().realVarsData[4].attribute.start, -5.0);
  EXPECT_EQ(t.data.localData[0]->realVars[0], -1.0);
  /* parameters have one value for the whole run */
  EXPECT_EQ(md().realParameterData[0].attribute.start, 4.5);
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, logLine("LOG_INIT", "warning", "unable to import real variable a.b from given file")));
  EXPECT_TRUE(contains(text, logLine("LOG_INIT", "warning",
                                     "unable to import real discrete variable d from given file")));
}

TEST_F(InitializationStartFile, TheModelsOwnResultFileIsRefused) {
  // The file is complete and readable, so the refusal can only come from its name, the model's
  // prefix plus _res.mat.
  ASSERT_TRUE(writeMat4Fixture(prefix + "_res.mat", fixture));
  // A marker: a run that went on would replace 42 with the start value.
  t.data.localData[0]->realVars[0] = 42.0;
  {
    LogCapture log;
    int result = 99;
    // The refusal is an ordinary return of 1 and not a throw, and the error is logged although the
    // test turns no stream on.
    ASSERT_FALSE(run(&result, prefix + "_res.mat", 0.5));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(log.text(), logLine("LOG_INIT", "error",
                                  "It is not possible to import the current result file <" + prefix +
                                      "_res.mat> for the initialization."));
    EXPECT_EQ(md().realVarsData[0].attribute.start, -1.0);
    EXPECT_EQ(t.data.localData[0]->realVars[0], 42.0); /* nothing else ran */
    EXPECT_EQ(initialEquationCalls, 0);
  }
  {
    /* the same file under another spelling is an ordinary start file */
    LogCapture log;
    int result = 99;
    // The name is compared as text. The extra /./ leads to the same file but does not match, so
    // the values are imported: a.b becomes 2 again at time 0.5.
    ASSERT_FALSE(run(&result, dir.path() + "/./M_res.mat", 0.5));
    EXPECT_EQ(result, 0);
    EXPECT_DOUBLE_EQ(md().realVarsData[0].attribute.start, 2.0);
    EXPECT_EQ(initialEquationCalls, 1);
  }
}

TEST_F(InitializationStartFile, AnUnreadableFileIsARuntimeError) {
  struct Case {
    std::string name;
    std::string contents; /* empty: the file does not exist */
    const char* reason;
  } cases[] = {
      {"missing.mat", "", "No such file or directory"},
      {"short.mat", "abc", "Corrupt header (1)"},
  };
  for (const Case& c : cases) {
    // Without contents only a path is made up and nothing is written; otherwise dir.write creates
    // the file and returns its path.
    std::string path = c.contents.empty() ? dir.path() + "/" + c.name : dir.write(c.name, c.contents);
    LogCapture log;
    int result = 99;
    std::string message;
    EXPECT_TRUE(run(&result, path, 0.5, &message)) << c.name;
    EXPECT_EQ(message, "unable to read input-file <" + path + "> [" + c.reason + "]");
    // Still the preset value: unlike the refused result file, an unreadable one throws before a
    // result is assigned.
    EXPECT_EQ(result, 99);
    EXPECT_EQ(md().realVarsData[0].attribute.start, -1.0);
  }
}

}  // namespace

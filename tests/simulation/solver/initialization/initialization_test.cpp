/*
 * Runs the initialization driver end to end and checks its return value, the variables it leaves
 * behind, the log text and the homotopy file. One group uses a model filled by the document
 * reader, the others small hand-built models whose equations are callbacks placed in the global
 * TestModel_callback. Those callbacks are plain functions, so they take their instructions from,
 * and record into, globals that each test or loop pass has to reset first. Results start at 99,
 * which makes a driver that threw distinguishable from one that returned. The last tests call the
 * solution dump directly and compare its whole output.
 */
#include "simulation/solver/initialization/initialization.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/test_linear_systems.h"
#include "kit/test_model.h"
#include "kit/test_model_init.h"
#include "util/error_stream.h"

namespace {


// Asks only whether stat succeeds, so a directory counts as existing too.
bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Returns an empty string when the file can't be opened, so a missing file and an empty one look
// the same; use fileExists to tell them apart. Binary mode keeps the line ends as written, since
// callers compare the bytes exactly.
std::string readFile(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) out.append(chunk, n);
  fclose(f);
  return out;
}

/* Runs initialization under a catch point; true when it threw. */
bool runInit(DATA* data, int* result, const char* initMethod = "", const char* optiMethod = "",
             const char* startFile = "", double startTime = 0.0, int lambdaSteps = 5,
             std::string* message = nullptr) {
  // The assignment happens after initialization returns. When it throws, *result keeps the value
  // the caller put there, which tests use to show that no result was delivered.
  return crvThrows(
      data->threadData,
      [&] { *result = initialization(data, initMethod, optiMethod, startFile, startTime, lambdaSteps); },
      message);
}

/* ------------------------------------------------------- the real model */

struct PomvikValues {
  double V1, V2, derV1, derV2, p1, p2, q1;
};

// Depends on the layout of realVars: the two states first, then their derivatives in the same
// order, then the algebraic variables p1, p2 and q1.
PomvikValues pomvikValues(const DATA& data) {
  const double* x = data.localData[0]->realVars;
  return {x[0], x[1], x[2], x[3], x[4], x[5], x[6]};
}

TEST(InitializationPomvik, FmuArgumentsInitializeSymbolicallyToTheStartValues) {
  TempDir dir;
  // Declared before the reader instance because the model data keeps the raw pointer from c_str();
  // the string has to outlive the model.
  const std::string prefix = dir.path() + "/Pomvik2_PomvikFlat";
  ReaderInstance r;
  ASSERT_TRUE(r.buildPomvik());
  ASSERT_FALSE(r.read());
  r.md().modelFilePrefix = prefix.c_str(); /* where a homotopy file would land */

  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  ASSERT_FALSE(runInit(&r.t.data, &result, "", "", "", 0.0, 5));
  EXPECT_EQ(result, 0);

  PomvikValues v = pomvikValues(r.t.data);
  EXPECT_EQ(v.V1, 200.0);
  EXPECT_EQ(v.V2, 50.0);
  EXPECT_EQ(v.p1, 100.0); /* V1 * E1 with E1 = 0.5 */
  EXPECT_EQ(v.p2, 50.0);
  EXPECT_EQ(v.q1, -50.0); /* (p2 - p1) / R */
  // With R = 1 the step before gives (50 - 100) / 1 = -50. What V1 loses V2 gains, so the two
  // derivatives are equal with opposite signs.
  EXPECT_EQ(v.derV1, -50.0);
  EXPECT_EQ(v.derV2, 50.0);
  EXPECT_EQ(r.si().initial, 0);
  EXPECT_EQ(r.si().lambda, 1.0);
  /* pre values and the older time points follow the solution */
  EXPECT_EQ(r.si().realVarsPre[0], 200.0);
  // Index 2 is der(V1): the pre values hold the computed derivative, not just the start values of
  // the states.
  EXPECT_EQ(r.si().realVarsPre[2], -50.0);
  /* the model has no homotopy: no file even with LOG_INIT on */
  EXPECT_FALSE(fileExists(prefix + "_homotopy.csv"));

  const std::string text = log.text();
  EXPECT_TRUE(contains(text, logLine("LOG_INIT", "info", "### START INITIALIZATION ###")));
  EXPECT_TRUE(contains(text, logLine("LOG_INIT", "info",
                                     "initialization method: symbolic        [solves the initialization problem "
                                     "symbolically - default]")));
  // The default symbolic method makes no use of an optimization method, so none is announced
  // although one was resolved from the empty text.
  EXPECT_FALSE(contains(text, "optimization method:"));
  EXPECT_TRUE(contains(text, logLine("LOG_INIT", "info", "### END INITIALIZATION ###")));
  EXPECT_TRUE(contains(text, "parameter values")) << text; /* the parameters are dumped with LOG_INIT */
  // The nesting depth of the stream is back at zero, so each log group that was opened has been
  // closed. A leftover level would indent later messages.
  EXPECT_EQ(level[LOG_INIT], 0);
}

TEST(InitializationPomvik, AbsentTextsMeanTheDefaultsAndTheSolutionIsDumped) {
  ReaderInstance r;
  ASSERT_TRUE(r.buildPomvik());
  ASSERT_FALSE(r.read());
  LogCapture log;
  // Switches on the stream that carries the solution dump; LOG_INIT is not turned on in this test.
  useStream[LOG_SOTI] = 1;
  int result = 99;
  ASSERT_FALSE(crvThrows(&r.t.threadData, [&] { result = initialization(&r.t.data, NULL, NULL, NULL, 0.0, 5); }));
  EXPECT_EQ(result, 0);
  /* the dump comes before the pre values are taken at the end */
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, logLine("LOG_SOTI", "info", "### SOLUTION OF THE INITIALIZATION ###"))) << text;
  // V1 already has its start value 200 as pre value at this point, while der(V1) and q1 below
  // still show 0 because their solved values have not been copied yet.
  EXPECT_TRUE(contains(text, "| | [1] Real V1(start=200, nominal=1) = 200 (pre: 200)\n")) << text;
  EXPECT_TRUE(contains(text, "| | [3] Real der(V1) = -50 (pre: 0)\n")) << text;
  EXPECT_TRUE(contains(text, "| | [7] Real q1(start=0, nominal=1) = -50 (pre: 0)\n")) << text;
  // The model has no integer variables, and a group without members gets no heading.
  EXPECT_FALSE(contains(text, "integer variables"));
  EXPECT_EQ(level[LOG_SOTI], 0);
}

// Both methods must land on the values of the symbolic run. The model has no initial residuals, so
// the numeric method has nothing to minimize, and "none" just takes the start values.
TEST(InitializationPomvik, NumericAndNoneReachTheSameValues) {
  struct Case {
    const char* method;
    const char* expectedLine;
  } cases[] = {
      {"numeric", "no initial residuals (neither initial equations nor initial algorithms)"},
      {"none", "initialization method: none            [sets all variables to their start values and skips the "
               "initialization process]"},
  };
  for (const Case& c : cases) {
    ReaderInstance r;
    ASSERT_TRUE(r.buildPomvik());
    ASSERT_FALSE(r.read());
    LogCapture log;
    useStream[LOG_INIT] = 1;
    int result = 99;
    ASSERT_FALSE(runInit(&r.t.data, &result, c.method, "", "", 0.0, 1)) << c.method;
    EXPECT_EQ(result, 0) << c.method;
    PomvikValues v = pomvikValues(r.t.data);
    EXPECT_EQ(v.V1, 200.0) << c.method;
    EXPECT_EQ(v.V2, 50.0) << c.method;
    EXPECT_EQ(v.derV1, -50.0) << c.method; /* the discrete update at the end evaluates the model */
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, c.expectedLine)) << c.method << "\n" << text;
    // Only the numeric method announces an optimizer. The empty option text must have been turned
    // into the default, nelder_mead_ex.
    if (std::string(c.method) == "numeric") {
      EXPECT_TRUE(contains(text, "optimization method:   nelder_mead_ex  [Extended Nelder-Mead method (see -ils "
                                 "for global homotopy) - default]"))
          << text;
    }
    EXPECT_EQ(level[LOG_INIT], 0);
  }
}

TEST(InitializationPomvik, ZeroResistanceIsARuntimeError) {
  ReaderInstance r;
  ASSERT_TRUE(r.buildPomvik());
  ASSERT_FALSE(r.read());
  // Changed after read() and before the run. R is the divisor in q1 = (p2 - p1) / R, so the zero
  // is met while the equations are evaluated.
  r.md().realParameterData[2].attribute.start = 0.0; /* R */
  LogCapture log;
  int result = 99;
  std::string message;
  EXPECT_TRUE(runInit(&r.t.data, &result, "", "", "", 0.0, 5, &message));
  EXPECT_TRUE(contains(message, "division by zero")) << message;
  // Still the initial 99: the error left the driver by a throw, not by a return code.
  EXPECT_EQ(result, 99);
}

/* ------------------------------------------------------------ options */

TEST(InitializationOptions, AnUnknownInitMethodListsTheChoicesAndThrows) {
  ReaderInstance r;
  ASSERT_TRUE(r.buildPomvik());
  ASSERT_FALSE(r.read());
  LogCapture log;
  int result = 99;
  std::string message;
  EXPECT_TRUE(runInit(&r.t.data, &result, "foo", "", "", 0.0, 5, &message));
  EXPECT_EQ(message, "see last warning");
  // The list leaves out the "unknown" row of the table, which is no choice for a user. The
  // warnings appear although no stream was switched on here.
  const std::string expected =
      logLine("stdout", "warning", "unrecognized option -iim foo") +
      logLine("stdout", "warning", "current options are:") +
      logLine("stdout", "warning",
              "| none            [sets all variables to their start values and skips the initialization process]") +
      logLine("stdout", "warning", "| numeric         [solves the initialization problem numerically]") +
      logLine("stdout", "warning", "| symbolic        [solves the initialization problem symbolically - default]") +
      logLine("assert", "debug", "see last warning");
  EXPECT_EQ(log.text(), expected);
}

TEST(InitializationOptions, TheOptimizationMethodIsCheckedWhateverTheInitMethod) {
  {
    ReaderInstance r;
    ASSERT_TRUE(r.buildPomvik());
    ASSERT_FALSE(r.read());
    LogCapture log;
    int result = 99;
    std::string message;
    // The init method is valid and would not use an optimizer, yet the bad optimizer name is still
    // rejected before anything is solved.
    EXPECT_TRUE(runInit(&r.t.data, &result, "symbolic", "bogus", "", 0.0, 5, &message));
    EXPECT_EQ(message, "see last warning");
    std::string expected = logLine("stdout", "warning", "unrecognized option -iom bogus") +
                           logLine("stdout", "warning", "current options are:");
    // The bracket stands 16 characters after the start of the name, whatever its length: "ipopt"
    // is followed by 11 blanks, "nelder_mead_ex" by two.
    const char* rows[] = {
        "| simplex         [Nelder-Mead method]",
        "| newuoa          [Brent's method]",
        "| nelder_mead_ex  [Extended Nelder-Mead method (see -ils for global homotopy) - default]",
        "| kinsol          [sundials/kinsol]",
        "| kinsol_scaled   [sundials/kinsol with scaling]",
        "| ipopt           [Interior Point OPTimizer]",
    };
    for (const char* row : rows) expected += logLine("stdout", "warning", row);
    expected += logLine("assert", "debug", "see last warning");
    EXPECT_EQ(log.text(), expected);
  }
  {
    /* a known method that the symbolic path does not use is accepted */
    ReaderInstance r;
    ASSERT_TRUE(r.buildPomvik());
    ASSERT_FALSE(r.read());
    LogCapture log;
    int result = 99;
    EXPECT_FALSE(runInit(&r.t.data, &result, "symbolic", "ipopt", "", 0.0, 5));
    EXPECT_EQ(result, 0);
    // der(V1) has its usual value, so naming ipopt did not divert the run from the symbolic path.
    EXPECT_EQ(r.t.data.localData[0]->realVars[2], -50.0);
  }
}

/* ------------------------------------------- symbolic path on a test model */

/* x, der(x), y; the initial equations chain x along the start values and make
 * y follow lambda, so that every homotopy step is visible. */
struct HomotopyModel {
  // One entry for each evaluation of the initial equations, including one that then throws, so the
  // list shows where a run stopped.
  std::vector<double> lambdas;
  std::vector<int> initialSeen;
  int unsolvedKind = 0; /* 1 nonlinear, 2 linear, 3 mixed */
  // Lambda runs from 0 to 1, so -1 matches no step and leaves the failure switched off; the same
  // holds for throwAt.
  double unsolvedAt = -1.0;
  double throwAt = -1.0;
  int removedResult = 0;
  // -1 means that the callback has not run, as the driver passes 0 or 1; initialAtUpdateRelations
  // uses the same mark.
  int updateRelationsArg = -1;
  int initialAtUpdateRelations = -1;
};
// Global because the callbacks are plain functions that receive only DATA. It must be replaced by
// a fresh object before each run, otherwise the records of the previous run remain in the lists.
HomotopyModel model;

int homotopyInitialEquations(DATA* data) {
  const double lambda = data->simulationInfo.lambda;
  model.lambdas.push_back(lambda);
  model.initialSeen.push_back(data->simulationInfo.initial);
  double* x = data->localData[0]->realVars;
  // Reads the start attribute, not the current value. During a homotopy the starts are replaced by
  // the last solution, so from start 1 five steps give x = 2, 3, 4, 5, 6; without that replacement
  // x would stay 2.
  x[0] = data->modelData.realVarsData[0].attribute.start + 1.0;
  x[1] = -x[0];
  x[2] = 10.0 * lambda;
  // Comparing doubles with == works here because the tests pick 0.5, which a run of five steps
  // reaches exactly as 2/4. The lambda has already been recorded above, so it appears in the list
  // even though the step fails.
  if (lambda == model.throwAt) throwStreamPrint(data->threadData, "model failed at lambda %g", lambda);
  if (lambda == model.unsolvedAt) {
    // Clearing the flag imitates a solver that gave up. Element 0 must exist, so a test that sets
    // unsolvedAt has to build its model with at least one system of that kind.
    if (model.unsolvedKind == 1) data->simulationInfo.nonlinearSystemData[0].solved = 0;
    if (model.unsolvedKind == 2) data->simulationInfo.linearSystemData[0].solved = 0;
    if (model.unsolvedKind == 3) data->simulationInfo.mixedSystemData[0].solved = 0;
  }
  return 0;
}

int homotopyRemoved(DATA*) { return model.removedResult; }

// Keeps the values of the latest call, so after a run they tell how the driver's last update was
// made and whether the initial phase was already over.
int homotopyUpdateRelations(DATA* data, int evalZeroCross) {
  model.updateRelationsArg = evalZeroCross;
  model.initialAtUpdateRelations = data->simulationInfo.initial;
  return 0;
}

// Gives each test a clean model record, the homotopy callbacks and a temporary directory for the
// csv file. The guard is the first member, so it exists before SetUp changes the shared callbacks
// and is destroyed last, after the instance that uses them.
class InitializationSymbolic : public ::testing::Test {
 protected:
  void SetUp() override {
    model = HomotopyModel();
    TestModel_callback.functionInitialEquations = homotopyInitialEquations;
    TestModel_callback.functionRemovedInitialEquations = homotopyRemoved;
    TestModel_callback.function_updateRelations = homotopyUpdateRelations;
    // The default for the fixture; tests that want a single solve at lambda = 1 set it back to 0.
    TestModel_callback.useHomotopy = 1;
    prefix = dir.path() + "/TestModel";
  }

  // Creates one state, hence x and der(x), plus the algebraic y, and the given number of systems
  // of each kind. False means that the instance could not be built, so callers must assert on it.
  bool build(long systems = 0) {
    TEST_MODEL_COUNTS counts{};
    counts.nStates = 1;
    counts.nAlgebraics = 1;
    counts.nNonLinearSystems = systems;
    counts.nLinearSystems = systems;
    counts.nMixedSystems = systems;
    if (!t.build(counts)) return false;
    MODEL_DATA& md = t.data.modelData;
    // Stores a pointer into the fixture's string, so prefix must not be modified after this call.
    md.modelFilePrefix = prefix.c_str();
    initTestSetName(&md.realVarsData[0].info, "x");
    initTestSetName(&md.realVarsData[1].info, "der(x)");
    initTestSetName(&md.realVarsData[2].info, "y");
    // None of these three numbers occurs in the solutions of its own variable (x is 2 to 6, der(x)
    // -2 to -6, y 0 to 10 in steps of 2.5), so a start value that was not restored can't pass
    // unnoticed.
    md.realVarsData[0].attribute.start = 1.0;
    md.realVarsData[1].attribute.start = -0.5;
    md.realVarsData[2].attribute.start = 7.0;
    return true;
  }

  CallbackGuard guard;
  TempDir dir;
  std::string prefix;
  TestInstance t;
};

TEST_F(InitializationSymbolic, FiveHomotopyStepsWriteThePathAndRestoreTheStartValues) {
  ASSERT_TRUE(build());
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  ASSERT_FALSE(runInit(&t.data, &result, "", "", "", 0.0, 5));
  EXPECT_EQ(result, 0);
  // Five steps span four equal intervals: lambda = i / 4 for i = 0 to 4, both ends included.
  EXPECT_EQ(model.lambdas, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  // The initial flag is set during each step and is cleared before the final relation update,
  // which the check on initialAtUpdateRelations shows.
  EXPECT_EQ(model.initialSeen, (std::vector<int>{1, 1, 1, 1, 1}));
  // Each row is one solved step. For 0.5, x starts from the 3 of the row above and becomes 4,
  // der(x) is -4 and y is 10 * 0.5 = 5. The header ends with a comma just like the rows.
  EXPECT_EQ(readFile(prefix + "_homotopy.csv"),
            "lambda,x,der(x),y,\n"
            "0,2,-2,0,\n"
            "0.25,3,-3,2.5,\n"
            "0.5,4,-4,5,\n"
            "0.75,5,-5,7.5,\n"
            "1,6,-6,10,\n");
  const MODEL_DATA& md = t.data.modelData;
  EXPECT_EQ(md.realVarsData[0].attribute.start, 1.0);
  EXPECT_EQ(md.realVarsData[1].attribute.start, -0.5);
  EXPECT_EQ(md.realVarsData[2].attribute.start, 7.0);
  EXPECT_EQ(t.data.localData[0]->realVars[0], 6.0); /* the last step's solution stays */
  EXPECT_EQ(t.data.simulationInfo.lambda, 1.0);
  // 1 asks for the zero crossings to be evaluated along with the relations.
  EXPECT_EQ(model.updateRelationsArg, 1);
  EXPECT_EQ(model.initialAtUpdateRelations, 0);

  const std::string text = log.text();
  EXPECT_TRUE(contains(text, logLine("LOG_INIT", "info", "homotopy process")));
  EXPECT_TRUE(contains(text, "lambda = 0.25 done\n"));
  EXPECT_TRUE(contains(text, "lambda = 1 done\n"));
  EXPECT_EQ(level[LOG_INIT], 0);
}

// The path needs at least two steps to have both ends. With 1, 0 or a negative count, or with a
// model that has no homotopy, the equations are solved once at lambda = 1.
TEST_F(InitializationSymbolic, StepCountsAndTheHomotopySwitch) {
  struct Case {
    int useHomotopy;
    int lambdaSteps;
    std::vector<double> lambdas;
  } cases[] = {
      {1, 2, {0.0, 1.0}},
      {1, 3, {0.0, 0.5, 1.0}},
      {1, 1, {1.0}},
      {1, 0, {1.0}},
      {1, -3, {1.0}},
      {0, 5, {1.0}},
  };
  for (const Case& c : cases) {
    // Each pass needs its own record and its own instance; lambdas of an earlier case would
    // otherwise be added to the list compared below.
    model = HomotopyModel();
    TestModel_callback.useHomotopy = c.useHomotopy;
    TestInstance one;
    TEST_MODEL_COUNTS counts{};
    counts.nStates = 1;
    counts.nAlgebraics = 1;
    ASSERT_TRUE(one.build(counts));
    one.data.modelData.modelFilePrefix = prefix.c_str();
    // All cases share one prefix, so a file left by an earlier pass would make the existence check
    // below true for a run that wrote nothing.
    remove((prefix + "_homotopy.csv").c_str());
    LogCapture log;
    useStream[LOG_INIT] = 1;
    int result = 99;
    ASSERT_FALSE(runInit(&one.data, &result, "symbolic", "", "", 0.0, c.lambdaSteps));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(model.lambdas, c.lambdas) << c.useHomotopy << " " << c.lambdaSteps;
    /* a homotopy file exists only when the homotopy ran */
    EXPECT_EQ(fileExists(prefix + "_homotopy.csv"), c.lambdas.size() > 1) << c.lambdaSteps;
  }
}

TEST_F(InitializationSymbolic, NoHomotopyFileWhileLogInitIsOff) {
  ASSERT_TRUE(build());
  LogCapture log;
  int result = 99;
  ASSERT_FALSE(runInit(&t.data, &result, "", "", "", 0.0, 5));
  // The homotopy itself still ran all five steps; the stream decides about the recording, not
  // about the method.
  EXPECT_EQ(model.lambdas.size(), 5u);
  EXPECT_FALSE(fileExists(prefix + "_homotopy.csv"));
  EXPECT_EQ(log.text(), "");
}

TEST_F(InitializationSymbolic, AnUnsolvedSystemEndsTheHomotopyAndTheResultNamesIt) {
  // Each kind of system has its own code: -2 for nonlinear, -3 for linear, -4 for mixed. The
  // driver returns the code and does not throw.
  struct Case {
    int kind;
    int expected;
  } cases[] = {{1, -2}, {2, -3}, {3, -4}};
  for (const Case& c : cases) {
    model = HomotopyModel();
    model.unsolvedKind = c.kind;
    model.unsolvedAt = 0.5;
    TestInstance one;
    TEST_MODEL_COUNTS counts{};
    counts.nStates = 1;
    counts.nAlgebraics = 1;
    // All three kinds are present in each case, so the result can differ only through the flag
    // that the callback clears.
    counts.nNonLinearSystems = 1;
    counts.nLinearSystems = 1;
    counts.nMixedSystems = 1;
    ASSERT_TRUE(one.build(counts));
    one.data.modelData.modelFilePrefix = prefix.c_str();
    one.data.modelData.realVarsData[0].attribute.start = 1.0;
    LogCapture log;
    int result = 99;
    ASSERT_FALSE(runInit(&one.data, &result, "", "", "", 0.0, 5)) << c.kind;
    EXPECT_EQ(result, c.expected) << c.kind;
    // The steps 0.75 and 1 are not tried once a system is unsolved at 0.5.
    EXPECT_EQ(model.lambdas, (std::vector<double>{0.0, 0.25, 0.5})) << c.kind;
    // Ending early must still undo the overwritten start values, since two steps had already
    // replaced them.
    EXPECT_EQ(one.data.modelData.realVarsData[0].attribute.start, 1.0) << c.kind;
    EXPECT_EQ(one.data.simulationInfo.lambda, 0.5) << c.kind; /* the last step taken */
    EXPECT_EQ(one.data.simulationInfo.initial, 0);
  }
}

TEST_F(InitializationSymbolic, AThrowInTheHomotopyRestoresTheStartValuesAndClosesTheLevel) {
  ASSERT_TRUE(build());
  // The third of five steps throws, after two solutions have been moved into the start attributes
  // and written to the file.
  model.throwAt = 0.5;
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  std::string message;
  EXPECT_TRUE(runInit(&t.data, &result, "", "", "", 0.0, 5, &message));
  EXPECT_EQ(message, "model failed at lambda 0.5");
  EXPECT_EQ(model.lambdas, (std::vector<double>{0.0, 0.25, 0.5}));
  // The exception leaves the loop in the middle, so the restoring has to happen on the way out as
  // well. Otherwise a later run would begin from x = 3 instead of 1.
  EXPECT_EQ(t.data.modelData.realVarsData[0].attribute.start, 1.0);
  EXPECT_EQ(t.data.modelData.realVarsData[2].attribute.start, 7.0);
  EXPECT_EQ(level[LOG_INIT], 0);
  /* the file was closed: its two complete lines are on disk */
  EXPECT_EQ(readFile(prefix + "_homotopy.csv"), "lambda,x,der(x),y,\n0,2,-2,0,\n0.25,3,-3,2.5,\n");
}

TEST_F(InitializationSymbolic, AHomotopyFileThatCannotBeCreatedOnlyWarns) {
  // The intermediate directories are not created, so opening the file fails even though the
  // temporary directory itself exists.
  const std::string missing = dir.path() + "/no/such/dir/TestModel";
  ASSERT_TRUE(build());
  t.data.modelData.modelFilePrefix = missing.c_str();
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  ASSERT_FALSE(runInit(&t.data, &result, "", "", "", 0.0, 3));
  EXPECT_EQ(result, 0);
  // All three steps are taken and the result stays 0: the file is a record of the path, not a
  // condition for solving.
  EXPECT_EQ(model.lambdas, (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_TRUE(contains(log.text(), logLine("LOG_INIT", "warning",
                                           "cannot open file " + missing +
                                               "_homotopy.csv for writing; the homotopy path is not recorded")))
      << log.text();
}

// The value of the removed-equations callback is passed on unchanged, both through the driver and
// when the symbolic method is called without it. 7 is none of the codes for unsolved systems, so
// it can't come from there.
TEST_F(InitializationSymbolic, TheResultOfTheRemovedEquationsIsTheResult) {
  ASSERT_TRUE(build());
  TestModel_callback.useHomotopy = 0;
  model.removedResult = 7;
  LogCapture log;
  int result = 99;
  ASSERT_FALSE(runInit(&t.data, &result));
  EXPECT_EQ(result, 7);
  int direct = 99;
  // Called directly, with a single step, to show that the driver adds nothing to the value.
  ASSERT_FALSE(crvThrows(&t.threadData, [&] { direct = symbolic_initialization(&t.data, 1); }));
  EXPECT_EQ(direct, 7);
}

/* ------------------------------------------------------ state selection */

/* The kit's state set: s among c0, c1, c2, with the Jacobian
 * [[c0, 0, k], [0, k, 0]] and k = 1. c0 = 2 makes c2 the state, c0 = 0.5 c0. */
std::vector<double> c0Values;
// Counts the evaluations and selects the next entry of c0Values; both must be set before each run.
int c0Calls = 0;
int c0InitialEquations(DATA* data) {
  // Takes the entries in turn and repeats the last one when they run out: {2.0} gives 2, 2, and
  // {2.0, 0.5} gives 2, then 0.5. The vector must not be empty, as the fallback index would then
  // be -1.
  double value = c0Values[c0Calls < (int)c0Values.size() ? c0Calls : (int)c0Values.size() - 1];
  ++c0Calls;
  data->localData[0]->realVars[TEST_REAL_CANDIDATE0] = value;
  return 0;
}

TEST(InitializationStateSelection, AStateSetThatKeepsSwitchingOnlyWarns) {
  // The choice turns on c0 against k = 1. With 0.5 the first selection holds after one call. With
  // 2 it switches, and a second evaluation confirms it. With 2 and then 0.5 the second evaluation
  // asks for the old state again, so the driver gives up looking and warns instead of going round
  // forever.
  struct Case {
    std::vector<double> c0;
    int calls;
    bool warning;
  } cases[] = {
      {{0.5}, 1, false},      /* the initial choice holds */
      {{2.0}, 2, false},      /* one switch, then it holds */
      {{2.0, 0.5}, 2, true},  /* it switches back: not unique */
  };
  for (const Case& c : cases) {
    CallbackGuard guard;
    TestSystemsModel model(TestSystemsSetup{{}, {}, true, 0});
    ASSERT_TRUE(model.build());
    std::string message;
    ASSERT_TRUE(model.allocate(&message)) << message;
    TestModel_callback.functionInitialEquations = c0InitialEquations;
    model.data()->modelData.realVarsData[TEST_REAL_K].attribute.start = 1.0; /* the run starts from the starts */
    c0Values = c.c0;
    c0Calls = 0;
    LogCapture log;
    int result = 99;
    ASSERT_FALSE(runInit(model.data(), &result, "", "", "", 0.0, 1, &message)) << message;
    // The ambiguous case also returns 0: it is reported in the log but doesn't make the
    // initialization fail.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(c0Calls, c.calls);
    // The comparison yields a bool that is matched with the expected flag, so one check serves the
    // cases with and without the warning.
    EXPECT_EQ(log.text() == logLine("stdout", "warning",
                                    "Cannot initialize the dynamic state selection in an unique way. Use -lv "
                                    "LOG_DSS to see the switching state set."),
              c.warning)
        << log.text();
  }
}

/* ---------------------------------------------------------- solution dump */

TEST(InitializationDump, TheSolutionOfTheInitializationGroupsEveryType) {
  // One variable of each type plus a state, so that each group of the dump has exactly one line.
  TEST_MODEL_COUNTS counts{};
  counts.nStates = 1;
  counts.nAlgebraics = 1;
  counts.nVariablesInteger = 1;
  counts.nVariablesBoolean = 1;
  counts.nVariablesString = 1;
  TestInstance t;
  ASSERT_TRUE(t.build(counts));
  MODEL_DATA& md = t.data.modelData;
  SIMULATION_INFO& si = t.data.simulationInfo;
  SIMULATION_DATA* now = t.data.localData[0];
  initTestSetName(&md.realVarsData[0].info, "x");
  initTestSetName(&md.realVarsData[1].info, "der(x)");
  initTestSetName(&md.realVarsData[2].info, "y");
  initTestSetName(&md.integerVarsData[0].info, "n");
  initTestSetName(&md.booleanVarsData[0].info, "b");
  initTestSetName(&md.stringVarsData[0].info, "s");
  md.realVarsData[0].attribute.start = 1.5;
  md.realVarsData[0].attribute.nominal = 2.0;
  md.realVarsData[2].attribute.start = -1.0;
  md.realVarsData[2].attribute.nominal = 1.0;
  md.integerVarsData[0].attribute.start = 3;
  md.booleanVarsData[0].attribute.start = 1;
  md.stringVarsData[0].attribute.start = "a";
  // The current value differs from both the start and the pre value in each variable below, so a
  // line that prints the wrong field shows up.
  now->realVars[0] = 2.5;
  now->realVars[1] = -0.25;
  now->realVars[2] = 4.0;
  now->integerVars[0] = 5;
  now->booleanVars[0] = 0;
  now->stringVars[0] = "bc";
  si.realVarsPre[0] = 2.0;
  si.realVarsPre[1] = 0.0;
  si.realVarsPre[2] = 3.0;
  si.integerVarsPre[0] = 4;
  si.booleanVarsPre[0] = 1;
  // A null string is a legal pre value and is printed as an empty quoted text.
  si.stringVarsPre[0] = NULL;

  LogCapture log;
  useStream[LOG_SOTI] = 1;
  dumpInitialSolution(&t.data);
  // Real variables are numbered through the three real groups, so der(x) is [2] and y is [3],
  // while integers, booleans and strings each begin at [1] again. The derivative line shows
  // neither start nor nominal.
  const std::string expected =
      logLine("LOG_SOTI", "info", "### SOLUTION OF THE INITIALIZATION ###") +
      logLine("|", "|", "| states variables") +
      logLine("|", "|", "| | [1] Real x(start=1.5, nominal=2) = 2.5 (pre: 2)") +
      logLine("|", "|", "| derivatives variables") +
      logLine("|", "|", "| | [2] Real der(x) = -0.25 (pre: 0)") +
      logLine("|", "|", "| other real variables") +
      logLine("|", "|", "| | [3] Real y(start=-1, nominal=1) = 4 (pre: 3)") +
      logLine("|", "|", "| integer variables") +
      logLine("|", "|", "| | [1] Integer n(start=3) = 5 (pre: 4)") +
      logLine("|", "|", "| boolean variables") +
      logLine("|", "|", "| | [1] Boolean b(start=true) = false (pre: true)") +
      logLine("|", "|", "| string variables") +
      logLine("|", "|", "| | [1] String s(start=\"a\") = \"bc\" (pre: \"\")");
  EXPECT_EQ(log.text(), expected);
  EXPECT_EQ(level[LOG_SOTI], 0);
  // Takes the literal out of the model data again before the instance is torn down at the end of
  // the test.
  md.stringVarsData[0].attribute.start = NULL;
}

TEST(InitializationDump, EmptyGroupsAreLeftOut) {
  TEST_MODEL_COUNTS counts{};
  // Without states there are no derivatives either, so y is the first real variable and gets
  // number 1 in the group of other reals.
  counts.nAlgebraics = 1;
  TestInstance t;
  ASSERT_TRUE(t.build(counts));
  initTestSetName(&t.data.modelData.realVarsData[0].info, "y");
  LogCapture log;
  useStream[LOG_SOTI] = 1;
  dumpInitialSolution(&t.data);
  const std::string expected = logLine("LOG_SOTI", "info", "### SOLUTION OF THE INITIALIZATION ###") +
                               logLine("|", "|", "| other real variables") +
                               logLine("|", "|", "| | [1] Real y(start=0, nominal=0) = 0 (pre: 0)");
  EXPECT_EQ(log.text(), expected);
  EXPECT_EQ(level[LOG_SOTI], 0);
}

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/test_model.h"
#include "kit/test_model_init.h"
#include "simulation/solver/initialization/init_data.h"
#include "simulation/solver/initialization/initialization.h"
#include "util/error_stream.h"

namespace {


/* Two states x1, x2 and a parameter p; the residuals are
 *   r0 = x1 + 10 x2 + 0.1 p - c0,   r1 = x1 - c1 (only with two residuals). */
struct LinearModel {
  // The right-hand sides. A test chooses them to place the solution: with x2 = 2 and no parameter,
  // c0 = 25 puts it at x1 = 5.
  double c0 = 0.0;
  double c1 = 0.0;
  // Counts calls with and without an array, so nullResidualCalls is a part of it.
  int residualCalls = 0;
  int nullResidualCalls = 0;
};
// Global because the callback receives only DATA and the residual array, with no room for a
// pointer of the test's own.
LinearModel lm;

int linearResiduals(DATA* data, double* res) {
  ++lm.residualCalls;
  // A null array is accepted and counted: the driver makes such a call when there is nothing to
  // initialize.
  if (!res) {
    ++lm.nullResidualCalls;
    return 0;
  }
  const double* x = data->localData[0]->realVars;
  // A model built without parameters has no element 0 to read, so p then counts as 0.
  const double p = data->modelData.nParametersReal > 0 ? data->simulationInfo.realParameter[0] : 0.0;
  // Writes no more entries than the model declares. With x = (1, 2), no parameter and c0 = 30 the
  // first is 1 + 20 - 30 = -9.
  if (data->modelData.nInitResiduals > 0) res[0] = x[0] + 10.0 * x[1] + 0.1 * p - lm.c0;
  if (data->modelData.nInitResiduals > 1) res[1] = x[0] - lm.c1;
  return 0;
}

const char* residualText(int index) { return index == 0 ? "x1 + 10 x2 + 0.1 p = c0" : "x1 = c1"; }

// Gives each test a private working directory, a cleared lm and the linear model's callbacks. A
// test calls build() first, then sets lm.c0 and lm.c1 where it needs them, then calls run().
class InitializationNumeric : public ::testing::Test {
 protected:
  void SetUp() override {
    /* the default method writes its path file into the working directory */
    ASSERT_NE(getcwd(savedDirectory, sizeof(savedDirectory)), nullptr);
    ASSERT_EQ(chdir(directory.path().c_str()), 0);
    // Drops the constants and call counts an earlier test left in the global.
    lm = LinearModel();
    TestModel_callback.initial_residual = linearResiduals;
    TestModel_callback.initialResidualDescription = residualText;
    TestModel_callback.useSymbolicInitialization = 0; /* the default becomes numeric */
  }

  /* x1 = 1, x2 = 2 (start values), p = 3; fixed as asked. */
  bool build(long nParameters, long nResiduals, bool x1Fixed, bool x2Fixed, bool pFixed = false) {
    TEST_MODEL_COUNTS counts{};
    // Two states bring two derivatives with them, so the model has the four real variables named
    // below.
    counts.nStates = 2;
    counts.nParametersReal = nParameters;
    // Replaces the instance of an earlier build(), so pointers into the old t->data are no longer
    // valid afterwards.
    t = std::make_unique<TestInstance>();
    if (!t->build(counts)) return false;
    MODEL_DATA& md = t->data.modelData;
    md.nInitResiduals = nResiduals;
    md.nInitEquations = nResiduals;
    const char* names[] = {"x1", "x2", "der(x1)", "der(x2)"};
    const double starts[] = {1.0, 2.0, 0.0, 0.0};
    for (int i = 0; i < 4; ++i) {
      initTestSetName(&md.realVarsData[i].info, names[i]);
      // Only the attribute is set here, not the current value in localData. Tests that bypass
      // initialization() put the fixed x2 into realVars themselves.
      md.realVarsData[i].attribute.start = starts[i];
      // A nominal of 1 keeps the numbers the same under scaling, so scaled and unscaled runs can
      // share their expected values.
      md.realVarsData[i].attribute.nominal = 1.0;
      md.realVarsData[i].attribute.min = -1e300;
      md.realVarsData[i].attribute.max = 1e300;
    }
    md.realVarsData[0].attribute.fixed = x1Fixed;
    md.realVarsData[1].attribute.fixed = x2Fixed;
    // Without parameters there is no element 0 to describe. With more than one, only the first
    // gets a name and values.
    if (nParameters > 0) {
      initTestSetName(&md.realParameterData[0].info, "p");
      md.realParameterData[0].attribute.start = 3.0;
      md.realParameterData[0].attribute.nominal = 1.0;
      md.realParameterData[0].attribute.fixed = pFixed;
      md.realParameterData[0].attribute.min = -1e300;
      md.realParameterData[0].attribute.max = 1e300;
    }
    return true;
  }

  // Returns true when initialization() threw; *result then keeps the value the caller gave it.
  bool run(int* result, const char* optiMethod, std::string* message = nullptr) {
    return crvThrows(
        &t->threadData, [&] { *result = initialization(&t->data, "", optiMethod, "", 0.0, 1); }, message);
  }

  // Constructed with the fixture, before SetUp changes TestModel_callback, and destroyed after
  // TearDown.
  CallbackGuard guard;
  void TearDown() override { EXPECT_EQ(chdir(savedDirectory), 0); }

  TempDir directory;
  char savedDirectory[4096] = {0};
  std::unique_ptr<TestInstance> t = std::make_unique<TestInstance>();
};

TEST_F(InitializationNumeric, NothingToInitializeWhenEveryStateIsFixed) {
  ASSERT_TRUE(build(0, 0, true, true));
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  ASSERT_FALSE(run(&result, ""));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lm.nullResidualCalls, 1); /* called all the same, with no array */
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, "initialization method: numeric         [solves the initialization problem numerically]"))
      << text;
  EXPECT_TRUE(contains(text, "no variables to initialize\n")) << text;
  // The early exit comes before the final report, so a result of 0 does not imply that the report
  // was printed.
  EXPECT_FALSE(contains(text, "FINAL INITIALIZATION RESULTS"));
  EXPECT_EQ(level[LOG_INIT], 0);
}

TEST_F(InitializationNumeric, NoInitialResidualsLeavesTheStartValues) {
  // Three unknowns (x1, x2, p) but no equation, the reverse of the test above, which has no
  // unknowns.
  ASSERT_TRUE(build(1, 0, false, false));
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  ASSERT_FALSE(run(&result, ""));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lm.residualCalls, 1);
  // The single call came with an array although no residual exists, which is why linearResiduals
  // checks nInitResiduals before it writes.
  EXPECT_EQ(lm.nullResidualCalls, 0);
  // Compared exactly, since no method may have touched the variables.
  EXPECT_EQ(t->data.localData[0]->realVars[0], 1.0);
  EXPECT_EQ(t->data.localData[0]->realVars[1], 2.0);
  EXPECT_TRUE(contains(log.text(), "no initial residuals (neither initial equations nor initial algorithms)\n"));
}

TEST_F(InitializationNumeric, UnderDeterminedFixesTheLeastSensitiveUnknowns) {
  /* r0 = 1 + 20 + 0.3 = 21.3 at the start: the sensitivities of x1, x2, p are
   * 2 r0 times 1, 10 and 0.1, so x2 stays free and x1 and p are fixed. */
  ASSERT_TRUE(build(1, 1, false, false));
  // Three unknowns against one residual leave two to fix. The sensitivities are 42.6 for x1, 426
  // for x2 and 4.26 for p, so the two smallest go.
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  std::string message;
  EXPECT_FALSE(run(&result, "", &message)) << message;
  /* the one free unknown x2 is then solved: 1 + 10 x2 + 0.3 = 0 */
  EXPECT_EQ(result, 0);
  // (0 - 1 - 0.3) / 10 = -0.13, with x1 and p held at their start values.
  EXPECT_NEAR(t->data.localData[0]->realVars[1], -0.13, 1e-6);
  const MODEL_DATA& md = t->data.modelData;
  // The choice is written back into the model's own attributes and is still there after the run.
  EXPECT_EQ(md.realVarsData[0].attribute.fixed, 1);
  EXPECT_EQ(md.realVarsData[1].attribute.fixed, 0);
  EXPECT_EQ(md.realParameterData[0].attribute.fixed, 1);

  const std::string text = log.text();
  // The bars show the nesting depth of the messages. The positions found here are compared below,
  // so the order of the messages is checked as well as their presence.
  const size_t under = text.find("| under-determined\n");
  const size_t setting = text.find("| | setting fixed=true for:\n");
  const size_t x1 = text.find("| | | x1(fixed=true) = 1\n");
  const size_t p = text.find("| | | p(fixed=true) = 3\n");
  ASSERT_NE(under, std::string::npos) << text;
  ASSERT_NE(setting, std::string::npos) << text;
  ASSERT_NE(x1, std::string::npos) << text;
  ASSERT_NE(p, std::string::npos) << text;
  EXPECT_LT(under, setting);
  EXPECT_LT(setting, x1);
  EXPECT_LT(x1, p);
  EXPECT_FALSE(contains(text, "x2(fixed=true)"));
  /* the rebuilt record has the one unknown left */
  EXPECT_TRUE(contains(text.substr(p), "number of unfixed variables:  1 (1 states + 0 parameters + 0 discrete reals)"))
      << text;
  // Searching from the p line on leaves out whatever was logged before the unknowns were fixed.
  EXPECT_TRUE(contains(text.substr(p), "start with scaling\n"));
  EXPECT_TRUE(contains(text.substr(p), "initialization-nr. 1\n"));
  EXPECT_EQ(level[LOG_INIT], 0);
  // The flag that marks the initial phase must be cleared again when the driver returns.
  EXPECT_EQ(t->data.simulationInfo.initial, 0);
}

TEST_F(InitializationNumeric, AConsistentStartNeedsNoMethod) {
  struct Case {
    const char* method;
    double offset; /* r0 at the start */
    // Whether the method's name asks for a scaled pass before the unscaled one.
    bool scaledPass;
  } cases[] = {
      {"simplex", 0.0, false},
      {"simplex", 1e-5, false}, /* objective 1e-10 <= 1e-9 */
      {"ipopt", 0.0, false},
      {"kinsol", 0.0, false},
      {"", 0.0, true},
      {"kinsol_scaled", 0.0, true},
  };
  for (const Case& c : cases) {
    // Each case starts from a cleared lm and a newly built model, so c0 has to be set after both.
    lm = LinearModel();
    ASSERT_TRUE(build(0, 1, false, true));
    // Makes r0 at the start equal to the offset: for 1e-5, c0 is 20.99999 and r0 = 21 - 20.99999.
    lm.c0 = (1.0 + 10.0 * 2.0) - c.offset;
    LogCapture log;
    useStream[LOG_INIT] = 1;
    int result = 99;
    std::string message;
    ASSERT_FALSE(run(&result, c.method, &message)) << c.method << ": " << message;
    EXPECT_EQ(result, 0) << c.method;
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "skip w/o scaling\n")) << c.method;
    EXPECT_EQ(contains(text, "start with scaling\n"), c.scaledPass) << c.method;
    // The count belongs to a pass that was entered. The unscaled pass is skipped beforehand, so
    // the line appears only where a scaled pass ran.
    EXPECT_EQ(contains(text, "optimization-calls: 0\n"), c.scaledPass) << c.method;
    EXPECT_FALSE(contains(text, "initialization-nr.")) << c.method;
    EXPECT_TRUE(contains(text, "### FINAL INITIALIZATION RESULTS ###\n")) << c.method;
    EXPECT_FALSE(contains(text, "error in initialization")) << c.method;
    // Exact equality shows that a start accepted as consistent is left as it is, even with the
    // small offset.
    EXPECT_EQ(t->data.localData[0]->realVars[0], 1.0) << c.method;
    EXPECT_EQ(level[LOG_INIT], 0);
  }
}

TEST_F(InitializationNumeric, OverDeterminedIsOnlyReported) {
  ASSERT_TRUE(build(0, 2, false, true));
  // Both residuals vanish at the start: 1 + 20 - 21 = 0 and 1 - 1 = 0. Two equations for the one
  // unknown x1 therefore contradict nothing, and the surplus is merely logged.
  lm.c0 = 21.0;
  lm.c1 = 1.0;
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  ASSERT_FALSE(run(&result, "simplex"));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(contains(log.text(), "over-determined\n"));
  EXPECT_FALSE(contains(log.text(), "under-determined"));
}

TEST_F(InitializationNumeric, AnInconsistentStartReachesTheMethodDispatch) {
  /* the other methods: least_square_methods_test, ipopt_initialization_test */
  const char* methods[] = {"kinsol", "kinsol_scaled"};
  for (const char* method : methods) {
    lm = LinearModel();
    ASSERT_TRUE(build(0, 1, false, true));
    // The start gives 21 - 25 = -4, an objective of 16, so the driver cannot skip the method.
    lm.c0 = 25.0;
    LogCapture log;
    useStream[LOG_INIT] = 1;
    int result = 99;
    std::string message;
    EXPECT_FALSE(run(&result, method, &message)) << method << ": " << message;
    EXPECT_EQ(result, 0) << method;
    EXPECT_NEAR(t->data.localData[0]->realVars[0], 5.0, 1e-9) << method; /* x1 + 20 = 25 */
    EXPECT_TRUE(contains(log.text(), "initialization-nr. 1\n")) << method;
    EXPECT_EQ(level[LOG_INIT], 0) << method;
  }
}

/* ------------------------------------------------------------ initialize2 */

class InitializationInitialize2 : public InitializationNumeric {
 protected:
  // Makes the record that initialize2 works on. Needs build() first and the fixed variables
  // already in realVars. Returns null, with a recorded failure, when the call threw; otherwise the
  // caller releases it with freeInitData.
  INIT_DATA* record() {
    INIT_DATA* r = nullptr;
    EXPECT_FALSE(crvThrows(&t->threadData, [&] { r = initializeInitData(&t->data); }));
    return r;
  }
};

TEST_F(InitializationInitialize2, AConsistentStartMakesNoCall) {
  ASSERT_TRUE(build(0, 1, false, true));
  lm.c0 = 21.0;
  t->data.localData[0]->realVars[1] = 2.0; /* x2 is fixed and not an unknown */
  LogCapture log;
  useStream[LOG_INIT] = 1;
  INIT_DATA* r = record();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->nVars, 1);
  // A deliberately wrong point: evaluated at 5 the residual would be 5 + 20 - 21 = 4 and a method
  // would be called.
  r->vars[0] = 5.0; /* initialize2 starts from start, not from vars */
  int value = 99;
  ASSERT_FALSE(crvThrows(&t->threadData, [&] { value = initialize2(r, OPTI_METHOD_SIMPLEX, 0, 1); }));
  EXPECT_EQ(value, 0);
  // The 5 was overwritten with the start value.
  EXPECT_EQ(r->vars[0], 1.0);
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, "optimization-calls: 0\n")) << text;
  EXPECT_FALSE(contains(text, "initialization-nr."));
  freeInitData(r);
}

TEST_F(InitializationInitialize2, MethodValuesOutsideTheTableAndMissingMethodsThrow) {
  ASSERT_TRUE(build(0, 1, false, true));
  // The start leaves 21 - 30 = -9. An inconsistent start is needed, because with a consistent one
  // initialize2 makes no method call and the method value would go unnoticed.
  lm.c0 = 30.0;
  t->data.localData[0]->realVars[1] = 2.0;
  struct Case {
    int method;
    const char* message;
  } cases[] = {
      {0, "unsupported option -iom"},
      {7, "unsupported option -iom"},
      {-1, "unsupported option -iom"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    useStream[LOG_INIT] = 1;
    INIT_DATA* r = record();
    ASSERT_NE(r, nullptr);
    std::string message;
    EXPECT_TRUE(crvThrows(&t->threadData, [&] { initialize2(r, c.method, 0, 1); }, &message)) << c.method;
    EXPECT_EQ(message, c.message) << c.method;
    // The call's number is logged before the method value is rejected, so the line is there
    // despite the throw.
    EXPECT_TRUE(contains(log.text(), "initialization-nr. 1\n")) << c.method;
    // The exception does not release the record; each case frees the one it made.
    freeInitData(r);
  }
}

/* ---------------------------------------------- with a method in its row */

/* What the installed methods saw and how they move the one unknown x1; the
 * residual x1 + 20 - c0 (x2 = 2 fixed) is 0 at x1 = c0 - 20. */
struct MethodLog {
  std::vector<double> lambdas;     /* *lambda as each call found it */
  std::vector<double> startPoints; /* vars[0] as each call found it */
  std::vector<bool> scaled;        /* nominal present during the call */
};
MethodLog ml;

double solutionX1() { return lm.c0 - 20.0; }

// Reaches the solution in one call from any start and reports success, after noting what it was
// given.
int solveExactly(INIT_DATA* initData, int, double* lambda, int) {
  ml.lambdas.push_back(*lambda);
  ml.startPoints.push_back(initData->vars[0]);
  ml.scaled.push_back(initData->nominal != nullptr);
  initData->vars[0] = solutionX1();
  return 0;
}

/* Halves the distance to the solution on every call and moves the homotopy
 * parameter on by one. */
int halveTheDistance(INIT_DATA* initData, int, double* lambda, int) {
  ml.lambdas.push_back(*lambda);
  ml.startPoints.push_back(initData->vars[0]);
  *lambda += 1.0;
  initData->vars[0] = 0.5 * (initData->vars[0] + solutionX1());
  // Any value that is not negative lets the new point be taken. This one also comes back as the
  // result of initialize2, where the test looks for it.
  return 1;
}

/* Finds the solution but reports failure. */
int failAtTheSolution(INIT_DATA* initData, int, double*, int) {
  ml.startPoints.push_back(initData->vars[0]);
  initData->vars[0] = solutionX1();
  // The negative value is what matters: the point is good, yet it must not be adopted.
  return -1;
}

/* Moves x1 to 3 (halfway, not a solution) on its first call, then stays. */
int moveOnceThenStay(INIT_DATA* initData, int, double*, int) {
  ml.startPoints.push_back(initData->vars[0]);
  ml.scaled.push_back(initData->nominal != nullptr);
  // The push above comes first, so a size of 1 means the first call. At x1 = 3 the residual is 3 +
  // 20 - 25 = -2 and the objective falls from 16 to 4, an improvement but no solution.
  if (ml.startPoints.size() == 1) initData->vars[0] = 3.0;
  return 0;
}

/* Stays where it is. */
int standStill(INIT_DATA* initData, int, double*, int) {
  ml.startPoints.push_back(initData->vars[0]);
  // Reports success without progress, so the caller has to notice the lack of improvement from the
  // objective.
  return 0;
}

class InitializationWithAMethod : public InitializationInitialize2 {
 protected:
  void SetUp() override {
    // Has to come first: it clears lm, which would wipe out the c0 set below.
    InitializationInitialize2::SetUp();
    ml = MethodLog();
    ASSERT_TRUE(build(0, 1, false, true));
    lm.c0 = 25.0; /* x1 = 5 solves it; the start x1 = 1 leaves the residual -4 */
    t->data.localData[0]->realVars[1] = 2.0;
  }
};

TEST_F(InitializationWithAMethod, ASolvingMethodEndsTheDriverAtItsPoint) {
  InstalledOptiMethod installed(OPTI_METHOD_SIMPLEX, solveExactly);
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int result = 99;
  std::string message;
  ASSERT_FALSE(run(&result, "simplex", &message)) << message;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(t->data.localData[0]->realVars[0], 5.0);
  ASSERT_EQ(ml.startPoints.size(), 1u); /* the objective is 0 after the first call */
  EXPECT_EQ(ml.startPoints[0], 1.0);
  EXPECT_EQ(ml.scaled, std::vector<bool>{false}); /* simplex has no scaled pass */
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, "updating bestZ\n")) << text;
  EXPECT_TRUE(contains(text, "optimization-calls: 1\n")) << text;
  EXPECT_FALSE(contains(text, "start with scaling"));
  EXPECT_EQ(level[LOG_INIT], 0);
}

TEST_F(InitializationWithAMethod, AScaledPassComesFirstWhereTheRowAsksForIt) {
  struct Case {
    const char* name;
    OPTI_METHOD_SOLVE solve;
    // The expected entries of ml.scaled and ml.startPoints, one for each call. Their lengths
    // therefore fix the number of calls too.
    std::vector<bool> scaled;
    std::vector<double> startPoints;
    double end;
    bool skipped;
  } cases[] = {
      /* solved in the scaled pass, so the unscaled one is skipped */
      {"solves", solveExactly, {true}, {1.0}, 5.0, true},
      /* scaled: from the start 1 to 3, then no improvement; the unscaled
       * pass starts where the scaled one ended */
      {"moves once", moveOnceThenStay, {true, true, false}, {1.0, 3.0, 3.0}, 3.0, false},
  };
  for (const Case& c : cases) {
    for (int method : {OPTI_METHOD_NELDER_MEAD_EX, OPTI_METHOD_KINSOL_SCALED}) {
      // Without this reset moveOnceThenStay would take its first call for a later one and never
      // move.
      ml = MethodLog();
      // Brings the start value x1 = 1 back for each run. It leaves lm alone, so c0 stays 25 from
      // SetUp.
      ASSERT_TRUE(build(0, 1, false, true));
      t->data.localData[0]->realVars[1] = 2.0;
      InstalledOptiMethod installed(method, c.solve);
      LogCapture log;
      useStream[LOG_INIT] = 1;
      int result = 99;
      ASSERT_FALSE(run(&result, OPTI_METHOD_NAME[method])) << method;
      // In the second case the method returns 0 each time, but the objective is still 4 at the
      // end. The driver judges by the objective and answers 1.
      EXPECT_EQ(result, c.skipped ? 0 : 1) << c.name << method;
      // An improved point is kept even when it does not solve the system: 3 and not the start
      // value 1.
      EXPECT_EQ(t->data.localData[0]->realVars[0], c.end) << c.name << method;
      EXPECT_EQ(ml.scaled, c.scaled) << c.name << method;
      EXPECT_EQ(ml.startPoints, c.startPoints) << c.name << method;
      EXPECT_TRUE(contains(log.text(), "start with scaling\n")) << c.name << method;
      EXPECT_EQ(contains(log.text(), "skip w/o scaling\n"), c.skipped) << c.name << method;
    }
  }
}

TEST_F(InitializationWithAMethod, EachCallStartsWhereTheLastEndedAndKeepsLambda) {
  InstalledOptiMethod installed(OPTI_METHOD_SIMPLEX, halveTheDistance);
  INIT_DATA* r = record();
  ASSERT_NE(r, nullptr);
  LogCapture log;
  int value = 99;
  // The distance to 5 is 4 at first and halves with each call. After 21 calls the objective is
  // about 3.6e-12, still above 1e-12; after 22 it is about 9.1e-13, and the loop ends.
  ASSERT_FALSE(crvThrows(&t->threadData, [&] { value = initialize2(r, OPTI_METHOD_SIMPLEX, 0, 1); }));
  EXPECT_EQ(value, 1);
  /* objective 16 / 4^k after k calls: at most 1e-12 after 22 calls */
  ASSERT_EQ(ml.startPoints.size(), 22u);
  double x = 1.0;
  for (size_t k = 0; k < ml.startPoints.size(); ++k) {
    // Exact comparison works because x is computed below with the same expression as in
    // halveTheDistance, so both round alike.
    EXPECT_EQ(ml.startPoints[k], x) << k;
    // Lambda starts at 0 and grows by one in each call, so call k finds k. A loop that reset it
    // between calls would show 0 every time.
    EXPECT_EQ(ml.lambdas[k], (double)k) << k;
    x = 0.5 * (x + 5.0);
  }
  EXPECT_EQ(r->vars[0], x); /* the best point is the last one */
  freeInitData(r);
}

TEST_F(InitializationWithAMethod, AFailedMethodsPointIsNeverTaken) {
  InstalledOptiMethod installed(OPTI_METHOD_SIMPLEX, failAtTheSolution);
  INIT_DATA* r = record();
  ASSERT_NE(r, nullptr);
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int value = 99;
  ASSERT_FALSE(crvThrows(&t->threadData, [&] { value = initialize2(r, OPTI_METHOD_SIMPLEX, 0, 1); }));
  EXPECT_EQ(value, -1);
  /* the loop tests the latest point, which is consistent: one call */
  EXPECT_EQ(ml.startPoints.size(), 1u);
  EXPECT_EQ(r->vars[0], 1.0); /* back at the start */
  // The objective did fall to 0 here, so it is the negative return value that prevents the update.
  EXPECT_TRUE(contains(log.text(), "not updating bestZ\n"));
  EXPECT_TRUE(contains(log.text(), "optimization-calls: 1\n"));
  freeInitData(r);
}

TEST_F(InitializationWithAMethod, NoImprovementLeavesTheLoop) {
  InstalledOptiMethod installed(OPTI_METHOD_SIMPLEX, standStill);
  INIT_DATA* r = record();
  ASSERT_NE(r, nullptr);
  LogCapture log;
  useStream[LOG_INIT] = 1;
  int value = 99;
  ASSERT_FALSE(crvThrows(&t->threadData, [&] { value = initialize2(r, OPTI_METHOD_SIMPLEX, 0, 1); }));
  // This is the method's own return value and says nothing about consistency: the residual is
  // still -4.
  EXPECT_EQ(value, 0);
  // The objective is 16 before and after the call. Without the test for improvement the loop would
  // repeat the same call from the same point.
  EXPECT_EQ(ml.startPoints.size(), 1u);
  EXPECT_TRUE(contains(log.text(), "not updating bestZ\n"));
  EXPECT_TRUE(contains(log.text(), "optimization-calls: 1\n"));
  freeInitData(r);
}

}  // namespace

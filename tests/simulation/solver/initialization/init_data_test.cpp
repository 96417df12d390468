/*
 * Checks how an initialization problem is collected, scaled, evaluated and reported, against
 * numbers worked out by hand for a tiny model. The fixture swaps its own functions into the global
 * TestModel_callback, build() describes the model and create() turns that description into the
 * INIT_DATA under test, so they must run in that order. Tests then place a point z with setZ and
 * evaluate the least-square function, which calls back into the functions here. Those functions
 * log their names in slotOrder and share residualCount and oneResidual as file-wide state.
 */
#include "simulation/solver/initialization/init_data.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_model.h"
#include "util/error_stream.h"

namespace {

/* A small initialization problem, written the way generated code is:
 *   states x0 (unfixed), x1 (fixed), x2 (unfixed), derivatives der(x0) = 2 x0,
 *   der(x1), der(x2); algebraic a = x0 + p0; discrete real d (unfixed);
 *   parameters p0 (unfixed), p1 (fixed), p2 (unfixed);
 *   initial residuals r0 = x0 - 2 p0, r1 = x2 + a - 5, r2 = pre(d) - 1.5 and
 *   r3 = p1 (which no unknown changes). */
enum { X0 = 0, X1, X2, DX0, DX1, DX2, A, D, N_REAL };

// Names of the callbacks in the order they ran; SetUp empties it, and a test clears it again just
// before the call it wants to observe.
std::vector<std::string> slotOrder;

// Computes just der(x0); der(x1) and der(x2) are left as they are. At x0 = 3 it gives 6, which the
// start-value residual of der(x0) then sees.
int functionDAE(DATA* data) {
  slotOrder.push_back("functionDAE");
  double* v = data->localData[0]->realVars;
  v[DX0] = 2.0 * v[X0];
  return 0;
}

// Uses the live p0, so a trial value for that parameter must be written to the model first. With
// x0 = 3 and p0 = 0.25, a becomes 3.25.
int functionAlgebraics(DATA* data) {
  slotOrder.push_back("functionAlgebraics");
  double* v = data->localData[0]->realVars;
  v[A] = v[X0] + data->simulationInfo.realParameter[0];
  return 0;
}

int updateBoundParameters(DATA*) {
  slotOrder.push_back("updateBoundParameters");
  return 0;
}

// Read in two places: build() copies it into nInitResiduals, and initialResidual picks its branch
// by it. A test that wants another value must therefore set it before build().
int residualCount = 4;
double oneResidual = 0.0; /* with residualCount 1: r0 := oneResidual */

// Reads a as left by functionAlgebraics, so it gives correct values only after that function has
// run for the current point. The discrete real is taken from its pre value, not from realVars.
int initialResidual(DATA* data, double* r) {
  slotOrder.push_back("initial_residual");
  const double* v = data->localData[0]->realVars;
  const double* p = data->simulationInfo.realParameter;
  // The model then declares a single residual, so r[0] is the one entry to fill.
  if (residualCount == 1) {
    r[0] = oneResidual;
    return 0;
  }
  r[0] = v[X0] - 2.0 * p[0];
  r[1] = v[X2] + v[A] - 5.0;
  r[2] = data->simulationInfo.realVarsPre[D] - 1.5;
  r[3] = p[1];
  return 0;
}

// Takes a zero-based index, while the log numbers the residuals from 1. The texts are static, so
// the returned pointer stays valid after the call.
const char* residualDescription(int j) {
  static const char* texts[] = {"x0 = 2 * p0", "x2 + a = 5", "pre(d) = 1.5", "p1 = 0"};
  return j >= 0 && j < 4 ? texts[j] : "?";
}

// One row of the tables in build(): the attributes of a real variable or parameter, with plain
// ints for the flags so that the rows stay short.
struct Var {
  const char* name;
  double start;
  int useStart;
  int fixed;
  double nominal;
  int useNominal;
};

// Derives the bounds from the start value so that different starts give different limits and a
// mixed-up index shows: start 2 gives -102 to 102, start -1 gives -99 to 99.
void describe(REAL_VAR_DATA* d, const Var& v) {
  d->info.name = strdup(v.name);
  d->attribute.start = v.start;
  d->attribute.useStart = (crv_bool)v.useStart;
  d->attribute.fixed = (crv_bool)v.fixed;
  d->attribute.nominal = v.nominal;
  d->attribute.useNominal = (crv_bool)v.useNominal;
  d->attribute.min = -100.0 - v.start;
  d->attribute.max = 100.0 + v.start;
}

class InitDataTest : public ::testing::Test {
 protected:
  // Copied when the fixture is constructed, before SetUp overwrites the callbacks, so TearDown can
  // put the originals back for other tests.
  MODEL_CALLBACKS saved = TestModel_callback;
  TestInstance instance;
  DATA* data = &instance.data;
  INIT_DATA* initData = nullptr;

  void SetUp() override {
    slotOrder.clear();
    // One test lowers this global to 1; resetting it here keeps the tests independent of their
    // order.
    residualCount = 4;
    TestModel_callback.functionDAE = functionDAE;
    TestModel_callback.functionAlgebraics = functionAlgebraics;
    TestModel_callback.updateBoundParameters = updateBoundParameters;
    TestModel_callback.initial_residual = initialResidual;
    TestModel_callback.initialResidualDescription = residualDescription;
  }
  void TearDown() override {
    // initData points back to the instance's data through simData, so it is freed before the
    // instance is released.
    freeInitData(initData);
    instance.release();
    TestModel_callback = saved;
  }

  /* The problem above; allFixed fixes every state, parameter and discrete real. */
  void build(bool allFixed = false, bool noStartValues = false) {
    TEST_MODEL_COUNTS c;
    memset(&c, 0, sizeof(c));
    c.nStates = 3;
    c.nAlgebraics = 2;
    c.nParametersReal = 3;
    ASSERT_TRUE(instance.build(c));
    MODEL_DATA* md = &data->modelData;
    // The two algebraics are a and d; this marks one of them as discrete. Three states, three
    // derivatives and two algebraics make the 8 slots that the enum names.
    md->nDiscreteReal = 1;
    md->nInitResiduals = residualCount;
    md->nInitEquations = 3;
    md->nInitAlgorithms = 1;
    ASSERT_EQ(md->nVariablesReal, N_REAL);
    // Columns are name, start, useStart, fixed, nominal, useNominal. The rows must follow the
    // enum, because the index is also the slot in realVars.
    const Var vars[N_REAL] = {
        {"x0", 1.0, 1, 0, 10.0, 1}, {"x1", 0.5, 1, 1, 1.0, 0},      {"x2", 2.0, 0, 0, 3.0, 0},
        {"der(x0)", 0.0, 1, 0, 1.0, 0}, {"der(x1)", 0.0, 0, 0, 1.0, 0}, {"der(x2)", 0.0, 0, 0, 1.0, 0},
        {"a", 0.0, 0, 0, 1.0, 0},    {"d", 1.5, 1, 0, 2.0, 1},
    };
    const Var params[3] = {{"p0", 0.5, 1, 0, 0.0, 0}, {"p1", 3.0, 1, 1, 1.0, 0}, {"p2", -1.0, 0, 0, -4.0, 0}};
    for (int i = 0; i < N_REAL; ++i) {
      // The switches are applied to a copy of the row, so the tables keep describing the default
      // problem.
      Var v = vars[i];
      if (allFixed) v.fixed = 1;
      if (noStartValues) v.useStart = 0;
      describe(&md->realVarsData[i], v);
    }
    for (int i = 0; i < 3; ++i) {
      Var v = params[i];
      if (allFixed) v.fixed = 1;
      if (noStartValues) v.useStart = 0;
      describe(&md->realParameterData[i], v);
    }
    // The fixed state's live value differs from its start of 0.5 on purpose of the numbers below:
    // its start-value residual is 0.5 - 0.4 = 0.1 and adds 0.01 to the sum.
    data->localData[0]->realVars[X1] = 0.4;
    data->simulationInfo.realParameter[1] = 3.0;
  }
  void create() {
    ASSERT_TRUE(crvThrows(&instance.threadData, [&] { initData = initializeInitData(data); }) == false);
  }
};

TEST_F(InitDataTest, CollectsTheUnfixedUnknownsInTheirOrder) {
  build();
  LogCapture log;
  useStream[LOG_INIT] = 1;
  create();
  EXPECT_EQ(initData->nVars, 5);
  EXPECT_EQ(initData->nStates, 2);
  EXPECT_EQ(initData->nParameters, 2);
  EXPECT_EQ(initData->nDiscreteReal, 1);
  EXPECT_EQ(initData->nInitResiduals, 4);
  EXPECT_EQ(initData->nStartValueResiduals, 6); /* x0, x1, der(x0), d; p0; d (pre) */
  EXPECT_EQ(initData->simData, data);
  // States come first, then parameters, then discrete reals. The algebraic a is unfixed too, but
  // it is computed from the others and is not an unknown.
  const char* names[] = {"x0", "x2", "p0", "p2", "d"};
  // x2 and p2 have useStart 0, yet their start values still serve as initial guesses; they merely
  // add no start-value residual.
  const double starts[] = {1.0, 2.0, 0.5, -1.0, 1.5};
  /* x2 does not use its nominal; a parameter always does, 0 becoming 1 */
  const double nominals[] = {10.0, 1.0, 1.0, 4.0, 2.0};
  for (int k = 0; k < 5; ++k) {
    EXPECT_STREQ(initData->name[k], names[k]);
    EXPECT_EQ(initData->start[k], starts[k]);
    EXPECT_EQ(initData->vars[k], starts[k]);
    EXPECT_EQ(initData->nominal[k], nominals[k]) << names[k];
    EXPECT_EQ(initData->min[k], -100.0 - starts[k]);
    EXPECT_EQ(initData->max[k], 100.0 + starts[k]);
  }
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(initData->initialResiduals[j], 0.0);
    EXPECT_EQ(initData->residualScalingCoefficients[j], 1.0);
  }
  for (int k = 0; k < 6; ++k) EXPECT_EQ(initData->startValueResidualScalingCoefficients[k], 1.0);
  EXPECT_EQ(log.take(),
            "LOG_INIT          | info    | initial problem:\n"
            "LOG_INIT          | info    | number of unfixed variables:  5 (2 states + 2 parameters + 1 discrete "
            "reals)\n"
            "LOG_INIT          | info    | [1] Real x0(start=1, nominal=10) = 1\n"
            "LOG_INIT          | info    | [2] Real x2(start=2, nominal=1) = 2\n"
            "LOG_INIT          | info    | [3] parameter Real p0(start=0.5, nominal=1) = 0.5\n"
            "LOG_INIT          | info    | [4] parameter Real p2(start=-1, nominal=4) = -1\n"
            "LOG_INIT          | info    | [5] discrete Real d(start=1.5, nominal=2) = 1.5\n"
            "LOG_INIT          | info    | number of initial residuals:  4 (3 equations + 1 algorithms)\n"
            "LOG_INIT          | info    | number of start value residuals: 6\n");
}

TEST_F(InitDataTest, WritesTheUnknownsBackWhereTheyLive) {
  build();
  create();
  const double z[] = {3.0, 1.0, 0.25, 7.0, 2.5};
  // setZ changes only the vector of unknowns; the model sees the values once updateSimData copies
  // them over, and the 5 it returns here equals the number of unknowns.
  setZ(initData, z);
  EXPECT_EQ(updateSimData(initData), 5);
  const double* v = data->localData[0]->realVars;
  EXPECT_EQ(v[X0], 3.0);
  EXPECT_EQ(v[X1], 0.4); /* fixed: untouched */
  EXPECT_EQ(v[X2], 1.0);
  EXPECT_EQ(v[D], 0.0); /* a discrete real's unknown is its pre value */
  EXPECT_EQ(data->simulationInfo.realVarsPre[D], 2.5);
  EXPECT_EQ(data->simulationInfo.realParameter[0], 0.25);
  EXPECT_EQ(data->simulationInfo.realParameter[1], 3.0);
  EXPECT_EQ(data->simulationInfo.realParameter[2], 7.0);

  // Each entry is z divided by its nominal: 3 / 10, 1 / 1, 0.25 / 1, 7 / 4 and 2.5 / 2. Scaling
  // back multiplies, so the comparison allows for rounding.
  const double scaled[] = {0.3, 1.0, 0.25, 1.75, 1.25};
  setZScaled(initData, scaled);
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(initData->vars[k], z[k]) << k;
  free(initData->nominal); /* the unscaled pass */
  // Null is what marks the unscaled pass; it also keeps the later freeInitData from meeting a
  // dangling pointer.
  initData->nominal = nullptr;
  setZScaled(initData, z);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(initData->vars[k], z[k]);
}

/* By hand at z = (x0, x2, p0, p2, d) = (3, 1, 0.25, 7, 2.5) with x1 = 0.4:
 *   r = (2.5, -0.75, 1, 3), F = 6.25 + 0.5625 + 1 + 9 = 16.8125;
 *   start-value residuals: every real variable with a start value, the
 *   discrete real d included (1 - 3, 0.5 - 0.4, 0 - 6, 1.5 - 0), then the
 *   unfixed parameter (0.5 - 0.25) and the unfixed discrete real against its
 *   pre value (1.5 - 2.5): S = 4 + 0.01 + 36 + 2.25 + 0.0625 + 1 = 43.3225. */
TEST_F(InitDataTest, TheObjectiveAgreesWithAHandComputation) {
  build();
  create();
  const double z[] = {3.0, 1.0, 0.25, 7.0, 2.5};
  setZ(initData, z);
  struct Case {
    double lambda, expected;
  } cases[] = {
      {1.0, 16.8125}, {2.0, 16.8125}, {0.0, 43.3225}, {0.25, 0.25 * 16.8125 + 0.75 * 43.3225},
  };
  for (const Case& c : cases) EXPECT_NEAR(leastSquareWithLambda(initData, c.lambda), c.expected, 1e-12) << c.lambda;
  const double r[] = {2.5, -0.75, 1.0, 3.0};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(initData->initialResiduals[j], r[j]);
  EXPECT_EQ(data->localData[0]->realVars[A], 3.25); /* the model is left at the point */

  slotOrder.clear();
  leastSquareWithLambda(initData, 1.0);
  // The order matters: bound parameters feed the equations, and the residual r1 needs a from
  // functionAlgebraics.
  EXPECT_EQ(slotOrder,
            (std::vector<std::string>{"updateBoundParameters", "functionDAE", "functionAlgebraics", "initial_residual"}));

  /* divided by the scaling coefficients */
  initData->residualScalingCoefficients[0] = 10.0;
  // Index 2 is der(x0), the third variable with a start value. Its residual becomes -6 / 6 = -1,
  // so its share of S drops from 36 to 1.
  initData->startValueResidualScalingCoefficients[2] = 6.0;
  EXPECT_NEAR(leastSquareWithLambda(initData, 1.0), 16.8125 - 6.25 + 0.0625, 1e-12);
  EXPECT_NEAR(leastSquareWithLambda(initData, 0.0), 43.3225 - 36.0 + 1.0, 1e-12);
}

/* d r / d z times the nominals: r0 (1 by x0, -2 by p0) -> max(10, 2); r1 (1 by
 * x0, x2, p0) -> 10; r2 (1 by d) -> 2; r3 constant -> 1 and the message. Start
 * values: x0 -> 10, x1 constant -> 1, der(x0) = 2 x0 -> 20, d's current value
 * constant -> 1, p0 -> 1, pre(d) -> 2. */
TEST_F(InitDataTest, ScalingCoefficientsComeFromTheSensitivities) {
  build();
  create();
  const double z[] = {3.0, 1.0, 0.25, 7.0, 2.5};
  setZ(initData, z);
  LogCapture log;
  useStream[LOG_INIT] = 1;
  computeInitialResidualScalingCoefficients(initData);
  const double c[] = {10.0, 10.0, 2.0, 1.0};
  const double d[] = {10.0, 1.0, 20.0, 1.0, 1.0, 2.0};
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(initData->residualScalingCoefficients[j], c[j], 1e-6) << j;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(initData->startValueResidualScalingCoefficients[k], d[k], 1e-6) << k;
  // The constant start-value residuals of x1 and d also fall back to 1, but they leave no message;
  // the log speaks of the initial residual alone.
  EXPECT_EQ(log.take(),
            "LOG_INIT          | info    | [4] residual is ineffective (scaling coefficient is set to 1.0)\n");
  for (int k = 0; k < 5; ++k) EXPECT_EQ(initData->vars[k], z[k]); /* put back exactly */
  // The scaled residuals are 2.5 / 10, -0.75 / 10, 1 / 2 and 3 / 1; their squares add up to
  // 9.318125.
  EXPECT_NEAR(leastSquareWithLambda(initData, 1.0), 0.0625 + 0.005625 + 0.25 + 9.0, 1e-9);

  /* without nominals (the unscaled pass) nothing changes */
  free(initData->nominal);
  initData->nominal = nullptr;
  // A value the calculation would not produce, so finding it unchanged shows that the call left
  // the coefficients alone.
  initData->residualScalingCoefficients[0] = 123.0;
  computeInitialResidualScalingCoefficients(initData);
  EXPECT_EQ(initData->residualScalingCoefficients[0], 123.0);
}

TEST_F(InitDataTest, AFullyFixedModelHasNoUnknownsAndNoArrays) {
  build(true);
  LogCapture log;
  useStream[LOG_INIT] = 1;
  create();
  EXPECT_EQ(initData->nVars, 0);
  // The model still declares four residuals, but with no unknowns to solve for the count is set to
  // 0, and the objective below is 0 even though p1 = 3 would give r3 = 3.
  EXPECT_EQ(initData->nInitResiduals, 0);
  EXPECT_EQ(initData->vars, nullptr);
  EXPECT_EQ(initData->start, nullptr);
  EXPECT_EQ(initData->min, nullptr);
  EXPECT_EQ(initData->max, nullptr);
  EXPECT_EQ(initData->nominal, nullptr);
  EXPECT_EQ(initData->name, nullptr);
  EXPECT_EQ(initData->initialResiduals, nullptr);
  EXPECT_EQ(initData->residualScalingCoefficients, nullptr);
  EXPECT_EQ(initData->startValueResidualScalingCoefficients, nullptr);
  EXPECT_EQ(log.take(), "");
  EXPECT_EQ(leastSquareWithLambda(initData, 0.5), 0.0);
}

TEST_F(InitDataTest, NoStartValueResidualsStillLeaveRoomForOneCoefficient) {
  // Clearing useStart everywhere removes the start-value residuals but keeps the five unknowns and
  // the four initial residuals.
  build(false, true);
  create();
  EXPECT_EQ(initData->nStartValueResiduals, 0);
  ASSERT_NE(initData->startValueResidualScalingCoefficients, nullptr);
  initData->startValueResidualScalingCoefficients[0] = 2.0; /* in bounds */
  computeInitialResidualScalingCoefficients(initData);
  const double z[] = {3.0, 1.0, 0.25, 7.0, 2.5};
  setZ(initData, z);
  /* the start-value part is empty: lambda only weighs the residuals */
  double f = leastSquareWithLambda(initData, 1.0);
  EXPECT_NEAR(leastSquareWithLambda(initData, 0.5), 0.5 * f, 1e-15);
}

TEST_F(InitDataTest, ReportsConsistencyAtTheThreshold) {
  // Must come before build(), which copies the count into the model.
  residualCount = 1;
  build();
  create();
  double r = sqrt(1e-5);
  // The boundary check below only means something if squaring the rounded root gives exactly 1e-5,
  // so this is confirmed first.
  ASSERT_EQ(r * r, 1e-5);
  LogCapture log;
  useStream[LOG_INIT] = 1;
  oneResidual = r;
  // A value equal to the threshold still counts as consistent; the next larger double for r is
  // enough to tip the result to 1.
  EXPECT_EQ(reportResidualValue(initData), 0);
  EXPECT_EQ(log.take(), "");
  oneResidual = nextafter(r, 1.0);
  EXPECT_EQ(reportResidualValue(initData), 1);
  std::string text = log.take();
  EXPECT_NE(text.find("| error in initialization. System of initial equations are not consistent\n"),
            std::string::npos)
      << text;
  // The value lies just above the threshold, but the printed digits round it to 1e-05.
  EXPECT_NE(text.find("(least square function value is 1e-05)"), std::string::npos) << text;
  EXPECT_NE(text.find("residual[1] = 0.00316228"), std::string::npos) << text;
  useStream[LOG_INIT] = 0;
  // The return value does not depend on the log stream; switching it off silences the text alone.
  EXPECT_EQ(reportResidualValue(initData), 1);
  EXPECT_EQ(log.take(), "");
}

TEST_F(InitDataTest, DumpsTheStatus) {
  build();
  create();
  const double z[] = {3.0, 1.0, 0.25, 7.0, 2.5};
  setZ(initData, z);
  // Gives the scaled and unscaled sums different values: 16.8125 - 6.25 + 0.0625 = 10.625 appears
  // in the brackets of the first dump.
  initData->residualScalingCoefficients[0] = 10.0;
  {
    LogCapture quiet;
    dumpInitialization(data, initData);
    EXPECT_EQ(quiet.take(), "");
    EXPECT_EQ(data->localData[0]->realVars[A], 3.25); /* evaluated all the same */
  }
  LogCapture log;
  useStream[LOG_INIT] = 1;
  dumpInitialization(data, initData);
  // With both arrays gone, the second dump must leave out the scaled sum and the coefficient
  // columns. For the unknowns that column shows the nominals, for the residuals their scaling
  // coefficients.
  free(initData->nominal);
  initData->nominal = nullptr;
  free(initData->residualScalingCoefficients);
  initData->residualScalingCoefficients = nullptr;
  dumpInitialization(data, initData);
  EXPECT_EQ(log.take(),
            "LOG_INIT          | info    | initialization status\n"
            "|                 | |       | | least square value: 16.8125 [scaled: 10.625]\n"
            "|                 | |       | | unfixed variables\n"
            "|                 | |       | | | [1] [              3] := x0 [scaling coefficient: 10]\n"
            "|                 | |       | | | [2] [              1] := x2 [scaling coefficient: 1]\n"
            "|                 | |       | | | [3] [           0.25] := p0 (parameter) [scaling coefficient: 1]\n"
            "|                 | |       | | | [4] [              7] := p2 (parameter) [scaling coefficient: 4]\n"
            "|                 | |       | | | [5] [            2.5] := d (discrete) [scaling coefficient: 2]\n"
            "|                 | |       | | initial residuals\n"
            "|                 | |       | | | [1] [            2.5] := x0 = 2 * p0 [scaling coefficient: 10]\n"
            "|                 | |       | | | [2] [          -0.75] := x2 + a = 5 [scaling coefficient: 1]\n"
            "|                 | |       | | | [3] [              1] := pre(d) = 1.5 [scaling coefficient: 1]\n"
            "|                 | |       | | | [4] [              3] := p1 = 0 [scaling coefficient: 1]\n"
            "LOG_INIT          | info    | initialization status\n"
            "|                 | |       | | least square value: 16.8125\n"
            "|                 | |       | | unfixed variables\n"
            "|                 | |       | | | [1] [              3] := x0\n"
            "|                 | |       | | | [2] [              1] := x2\n"
            "|                 | |       | | | [3] [           0.25] := p0 (parameter)\n"
            "|                 | |       | | | [4] [              7] := p2 (parameter)\n"
            "|                 | |       | | | [5] [            2.5] := d (discrete)\n"
            "|                 | |       | | initial residuals\n"
            "|                 | |       | | | [1] [            2.5] := x0 = 2 * p0\n"
            "|                 | |       | | | [2] [          -0.75] := x2 + a = 5\n"
            "|                 | |       | | | [3] [              1] := pre(d) = 1.5\n"
            "|                 | |       | | | [4] [              3] := p1 = 0\n");
  // The dumps indent their nested lines; the level must be back at 0, or later messages on this
  // stream would stay indented.
  EXPECT_EQ(level[LOG_INIT], 0);
}

}  // namespace

/*
 * Checks the helpers that keep a model's values consistent across events, mostly on a small
 * discrete model whose relation is x >= threshold. The tolerance decides when a relation may
 * switch, the discrete update repeats the equations until relations and discrete values settle,
 * and the event functions reuse operands or results stored at the last event. Several of these
 * read process-wide or per-thread state, so tests set the tolerance first and restore it
 * afterwards. The fixtures build the model before use, and call counters in it show which model
 * functions ran and in which order.
 */
#include "simulation/model_data_helpers.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_model_discrete.h"
#include "simulation/external_input.h"
#include "util/error_stream.h"
#include "util/flags.h"

namespace {

/* tolZC is process-wide: every test that sets it puts the old value back. */
struct KeepTolZC {
  // Read when the object is created, so it has to be declared before the first setZCtol or
  // assignment to tolZC in a test.
  double kept = tolZC;
  // Runs when a failed assertion leaves the test early, too, so one failure doesn't change the
  // tolerance for the tests after it.
  ~KeepTolZC() { tolZC = kept; }
};

/* ------------------------------------------------------ zero-crossing tolerance */

TEST(ModelDataHelpersTolerance, SetZCtolScalesAndHasAFloor) {
  KeepTolZC keep;
  struct {
    // The tolerance is 1e-4 times the argument, but at least 1e-16. So 1e-3 gives 1e-7, 1e-12 just
    // meets the floor, and 1e-13 would give 1e-17 and is raised. Zero, negative and NaN arguments
    // end at the floor as well.
    double relative, expected;
  } cases[] = {{1e-6, 1e-10}, {1e-3, 1e-7}, {1e-12, 1e-16}, {1e-13, 1e-16}, {0.0, 1e-16}, {-1.0, 1e-16}, {NAN, 1e-16}};
  for (auto& c : cases) {
    setZCtol(c.relative);
    EXPECT_DOUBLE_EQ(tolZC, c.expected) << c.relative;
  }
  setZCtol(1e-6);
  EXPECT_EQ(tolZC, 1e-10); /* exactly: 1e-4 * 1e-6 rounds to the double 1e-10 */
}

/* Two instances with their own tolerances: each relation uses the one of the
 * instance selected on the thread, and setting one leaves the other and the
 * process-wide value alone; threads select independently. */
TEST(ModelDataHelpersTolerance, EachInstanceKeepsItsOwn) {
  KeepTolZC keep;
  SIMULATION_INFO coarse = {}, fine = {};
  // A value that neither setZCtol call below produces, so a write that went to the process-wide
  // variable would show.
  tolZC = 0.5;
  // From here setZCtol on this thread writes to the selected field, and the relations read from
  // it.
  crv_select_zc_tolerance(&coarse.tolZC);
  setZCtol(1e-2); /* eps 1e-6 */
  crv_select_zc_tolerance(&fine.tolZC);
  setZCtol(1e-12); /* eps 1e-16 */
  EXPECT_DOUBLE_EQ(coarse.tolZC, 1e-6);
  EXPECT_DOUBLE_EQ(fine.tolZC, 1e-16);
  EXPECT_EQ(tolZC, 0.5);

  /* 1 + 1e-9 is past the switching point for the fine instance only. */
  const double a = 1.0 + 1e-9;
  EXPECT_TRUE(GreaterZC(a, 1.0, 0));
  crv_select_zc_tolerance(&coarse.tolZC);
  // Inside the coarse margin the relation returns its pre value, which is 0 here, although a is
  // greater than 1.
  EXPECT_FALSE(GreaterZC(a, 1.0, 0));
  EXPECT_DOUBLE_EQ(crv_current_zc_tolerance(), 1e-6);

  double seenByOther = 0.0;
  // A new thread has selected nothing and therefore sees the process-wide 0.5, whatever this
  // thread has chosen.
  std::thread other([&] { seenByOther = crv_current_zc_tolerance(); });
  other.join();
  EXPECT_EQ(seenByOther, 0.5);
  // Null goes back to the process-wide value. It is needed before the test returns, as the
  // selected field belongs to a local variable and the thread would keep a pointer to it.
  crv_select_zc_tolerance(nullptr);
  EXPECT_EQ(crv_current_zc_tolerance(), 0.5);
}

TEST(ModelDataHelpersTolerance, SetZCtolLogsOnEventsVerbose) {
  KeepTolZC keep;
  LogCapture log;
  setZCtol(1e-6);
  // With the stream off the tolerance is set without a message; the same call is logged once the
  // stream is on.
  EXPECT_EQ(log.take(), "");
  useStream[LOG_EVENTS_V] = 1;
  setZCtol(1e-6);
  EXPECT_EQ(log.take(), "LOG_EVENTS_V      | info    | Set tolerance for zero-crossing hysteresis to: 1.000000e-10\n");
}

/* ------------------------------------------------------------- relations */

enum Rel { LESS, LESS_EQ, GREATER, GREATER_EQ };

// Lets the table tests choose a relation by number. The values of Rel follow the order of the
// columns in HysteresisCase, so both have to change together.
modelica_boolean zc(Rel r, double a, double b, bool pre) {
  switch (r) {
    case LESS: return LessZC(a, b, pre);
    case LESS_EQ: return LessEqZC(a, b, pre);
    case GREATER: return GreaterZC(a, b, pre);
    default: return GreaterEqZC(a, b, pre);
  }
}

// One pair of operands with the answers of the four relations for either pre value. Equal rows in
// preTrue and preFalse mean that the operands alone decide; a row of ones against a row of zeros
// means that the pre value is kept.
struct HysteresisCase {
  const char* label;
  double a, b;
  /* expected for LESS, LESS_EQ, GREATER, GREATER_EQ; first with pre true, then with pre false */
  int preTrue[4];
  int preFalse[4];
};

// Found by the test library through the type's namespace; it shows the label in failure messages
// in place of the raw bytes of the struct.
void PrintTo(const HysteresisCase& c, std::ostream* os) { *os << c.label; }


class ModelDataHelpersHysteresis : public ::testing::TestWithParam<HysteresisCase> {};

// Eight checks for each row: four relations, each with both pre values. The tolerance is assigned
// directly, so the margins don't depend on the scaling in setZCtol.
TEST_P(ModelDataHelpersHysteresis, RelationsWithMargin) {
  KeepTolZC keep;
  tolZC = 1e-10; /* margins about 2e-10 around b = 1 */
  const HysteresisCase& c = GetParam();
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(zc((Rel)r, c.a, c.b, true), c.preTrue[r]) << "relation " << r << " pre true";
    EXPECT_EQ(zc((Rel)r, c.a, c.b, false), c.preFalse[r]) << "relation " << r << " pre false";
  }
}

// The labels become part of the test names, so they have to be unique and consist of letters,
// digits or underscores. The rows at 1000 show that the margin grows with the operands: a distance
// of 5e-8 still keeps the pre value there, though it would be well past the margin of about 2e-10
// at 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelDataHelpersHysteresis,
    ::testing::Values(
        /* at the switching point every relation keeps its pre value */
        HysteresisCase{"atTheSwitch", 1.0, 1.0, {1, 1, 1, 1}, {0, 0, 0, 0}},
        /* within the margin, too */
        HysteresisCase{"justAbove", 1.0 + 1e-10, 1.0, {1, 1, 1, 1}, {0, 0, 0, 0}},
        HysteresisCase{"justBelow", 1.0 - 1e-10, 1.0, {1, 1, 1, 1}, {0, 0, 0, 0}},
        /* past the margin the pre value no longer matters */
        HysteresisCase{"wellAbove", 1.0 + 1e-9, 1.0, {0, 0, 1, 1}, {0, 0, 1, 1}},
        HysteresisCase{"wellBelow", 1.0 - 1e-9, 1.0, {1, 1, 0, 0}, {1, 1, 0, 0}},
        /* the margin is relative: 1e-7 inside it at 1000, 3e-7 past it */
        HysteresisCase{"relativeInside", 1000.0 + 5e-8, 1000.0, {1, 1, 1, 1}, {0, 0, 0, 0}},
        HysteresisCase{"relativePast", 1000.0 + 3e-7, 1000.0, {0, 0, 1, 1}, {0, 0, 1, 1}},
        /* a NaN operand: the strict forms are false, the negated ones true */
        HysteresisCase{"nanA", NAN, 1.0, {0, 1, 0, 1}, {0, 1, 0, 1}},
        HysteresisCase{"nanB", 1.0, NAN, {0, 1, 0, 1}, {0, 1, 0, 1}}),
    [](const ::testing::TestParamInfo<HysteresisCase>& info) { return std::string(info.param.label); });

// Equal operands are inside the margin, so even the relation that includes equality answers with
// its pre value: 1 >= 1 is false when pre is 0.
TEST(ModelDataHelpersRelations, ExamplesAtTenToTheMinusTen) {
  KeepTolZC keep;
  setZCtol(1e-6);
  EXPECT_FALSE(LessZC(1.0, 1.0, 0));
  EXPECT_TRUE(LessZC(1.0, 1.0, 1));
  EXPECT_FALSE(GreaterEqZC(1.0, 1.0, 0));
  /* any nonzero byte is a true pre value */
  EXPECT_TRUE(LessZC(1.0, 1.0, 7));
}

TEST(ModelDataHelpersRelations, PlainRelations) {
  struct {
    double a, b;
    int less, lessEq, greater, greaterEq;
  } cases[] = {{1, 2, 1, 1, 0, 0}, {2, 2, 0, 1, 0, 1}, {3, 2, 0, 0, 1, 1}, {NAN, 2, 0, 0, 0, 0}, {-0.0, 0.0, 0, 1, 0, 1}};
  for (auto& c : cases) {
    EXPECT_EQ(Less(c.a, c.b), c.less) << c.a << " " << c.b;
    EXPECT_EQ(LessEq(c.a, c.b), c.lessEq) << c.a << " " << c.b;
    EXPECT_EQ(Greater(c.a, c.b), c.greater) << c.a << " " << c.b;
    EXPECT_EQ(GreaterEq(c.a, c.b), c.greaterEq) << c.a << " " << c.b;
  }
}

TEST(ModelDataHelpersRelations, StoreUpdateCheckAndSaveZeroCrossings) {
  DiscreteTestModel m;
  ASSERT_TRUE(m.build());
  SIMULATION_INFO* si = &m.data()->simulationInfo;
  // Gives the threshold its start value 1, which the zero-crossing function subtracts from x
  // further down.
  setAllParamsToStart(m.data());
  si->relations[0] = 1;
  // Nonzero because the relation was set to 1 while its pre value is still 0.
  EXPECT_EQ(checkRelations(m.data()), 1);
  // Fills only the stored copy. The pre value stays 0 until updateRelationsPre, which is what
  // makes the difference disappear.
  storeRelations(m.data());
  EXPECT_EQ(si->storedRelations[0], 1);
  EXPECT_EQ(si->relationsPre[0], 0);
  updateRelationsPre(m.data());
  EXPECT_EQ(si->relationsPre[0], 1);
  EXPECT_EQ(checkRelations(m.data()), 0);

  // A mark that the model can't compute from x = 0.25. Finding it in zeroCrossingsPre shows that
  // the old value is saved before the model evaluates the new one; in the other order both would
  // be -0.75.
  si->zeroCrossings[0] = 42.0;
  m.x() = 0.25;
  saveZeroCrossings(m.data());
  EXPECT_EQ(si->zeroCrossingsPre[0], 42.0);
  EXPECT_EQ(si->zeroCrossings[0], 0.25 - 1.0);
  EXPECT_EQ(m.count(DISCRETE_CALL_ZERO_CROSSINGS), 1);
}

/* --------------------------------------------------- the discrete iteration */

class ModelDataHelpersDiscrete : public ::testing::Test {
 protected:
  // Afterwards x is 0.5, below the threshold 1, the pre values agree with the current ones and the
  // call record is empty, so each test counts only its own update.
  void SetUp() override {
    ASSERT_TRUE(m.build());
    // Makes the tolerance 1e-10, so the relation keeps its value within about 2e-10 of the
    // threshold.
    setZCtol(1e-6);
    copyStartValuestoInitValues(m.data());
    m.clearCalls();
  }
  // Declared first and so destroyed last: the old tolerance returns after the model and the log
  // capture are gone.
  KeepTolZC keep;
  LogCapture log;
  DiscreteTestModel m;
};

TEST_F(ModelDataHelpersDiscrete, NoChangeMeansOneEvaluation) {
  updateDiscreteSystem(m.data());
  EXPECT_EQ(m.daeCalls, 1);
  // The relations are refreshed before the equations that use them, and the check for discrete
  // changes comes last, because its result decides about another pass.
  EXPECT_EQ(std::vector<int>(m.calls, m.calls + m.nCalls),
            (std::vector<int>{DISCRETE_CALL_UPDATE_RELATIONS, DISCRETE_CALL_DAE, DISCRETE_CALL_CHECK_DISCRETE}));
  EXPECT_EQ(m.data()->simulationInfo.callStatistics.updateDiscreteSystem, 1);
  EXPECT_EQ(m.data()->simulationInfo.needToIterate, 0);
}

TEST_F(ModelDataHelpersDiscrete, ACrossingIteratesOnceAndSettles) {
  SIMULATION_INFO* si = &m.data()->simulationInfo;
  // Moves x from 0.5 past the threshold, so the relation differs from its pre value and a further
  // pass is needed.
  m.x() = 1.5;
  updateDiscreteSystem(m.data());
  EXPECT_EQ(m.daeCalls, 2); /* the event, then one pass that changes nothing */
  SIMULATION_DATA* p = m.data()->localData[0];
  EXPECT_EQ(p->booleanVars[0], 1);
  EXPECT_EQ(p->integerVars[0], 1);
  EXPECT_STREQ(p->stringVars[0], "high");
  EXPECT_EQ(si->booleanVarsPre[0], 1);
  EXPECT_EQ(si->integerVarsPre[0], 1);
  EXPECT_EQ(si->relations[0], 1);
  EXPECT_EQ(si->relationsPre[0], 1);
  // The stored copy has to follow the settled relation as well, not just the pair compared by the
  // iteration.
  EXPECT_EQ(si->storedRelations[0], 1);

  /* a second event at the same point changes nothing */
  m.clearCalls();
  updateDiscreteSystem(m.data());
  // The pre values already match, so one evaluation is enough and the integer stays at 1.
  EXPECT_EQ(m.daeCalls, 1);
  EXPECT_EQ(p->integerVars[0], 1);
}

// The relation has to be true first: inside the margin it repeats its pre value, so from a false
// one the same x would give 0.
TEST_F(ModelDataHelpersDiscrete, HysteresisHoldsARelationInsideTheMargin) {
  SIMULATION_INFO* si = &m.data()->simulationInfo;
  m.x() = 1.5;
  updateDiscreteSystem(m.data());
  ASSERT_EQ(si->relations[0], 1);

  m.clearCalls();
  m.x() = 1.0 - 1e-11; /* below the threshold, but inside the margin */
  updateDiscreteSystem(m.data());
  EXPECT_EQ(si->relations[0], 1);
  EXPECT_EQ(m.daeCalls, 1);

  m.clearCalls();
  // A distance of 1e-6 is far outside the margin of about 2e-10, so the relation switches and the
  // event costs a second evaluation.
  m.x() = 1.0 - 1e-6; /* past it */
  updateDiscreteSystem(m.data());
  EXPECT_EQ(si->relations[0], 0);
  EXPECT_EQ(m.data()->localData[0]->booleanVars[0], 0);
  EXPECT_EQ(m.daeCalls, 2);
}

TEST_F(ModelDataHelpersDiscrete, DiscreteChangesIterateUntilTheyStop) {
  m.extraDiscreteChanges = 3;
  updateDiscreteSystem(m.data());
  // x is still below the threshold, so only the three announced changes ask for repetition; the
  // fourth evaluation finds nothing new and ends the loop.
  EXPECT_EQ(m.daeCalls, 4);
}

TEST_F(ModelDataHelpersDiscrete, AModelThatAlwaysIteratesFailsAfter200Passes) {
  m.alwaysIterate = 1;
  std::string message;
  EXPECT_TRUE(crvThrows(m.data()->threadData, [&] { updateDiscreteSystem(m.data()); }, &message));
  EXPECT_EQ(message, "ERROR: Too many event iterations. System is inconsistent. Simulation terminate.");
  // Fixes exactly where the limit is checked: moving the check by one pass changes this count,
  // although the message stays the same.
  EXPECT_EQ(m.daeCalls, 202);
}

TEST_F(ModelDataHelpersDiscrete, NoIterationDuringInitialization) {
  m.alwaysIterate = 1;
  // During initialization one evaluation has to be enough, even though the model asks for more and
  // x has crossed the threshold. The relation is stored all the same.
  m.data()->simulationInfo.initial = 1;
  m.x() = 1.5;
  updateDiscreteSystem(m.data());
  EXPECT_EQ(m.daeCalls, 1);
  EXPECT_EQ(m.data()->simulationInfo.storedRelations[0], 1);
}

TEST_F(ModelDataHelpersDiscrete, TheLoopEndsWhenInitializationBegins) {
  m.alwaysIterate = 1;
  // The flag appears during the third evaluation, while the loop is already running, so the loop
  // has to look at it again after each pass and not only on entry.
  m.setInitialAtDaeCall = 3;
  updateDiscreteSystem(m.data());
  EXPECT_EQ(m.daeCalls, 3);
}

TEST_F(ModelDataHelpersDiscrete, RelationsArePrintedOnEventsVerbose) {
  useStream[LOG_EVENTS_V] = 1;
  m.data()->localData[0]->timeValue = 0.125;
  m.x() = 1.5;
  updateDiscreteSystem(m.data());
  std::string text = log.take();
  // Two blocks are expected because the crossing needs two evaluations. The pre value is T in the
  // first one already.
  const char* first =
      "LOG_EVENTS_V      | info    | status of relations at time=0.125\n"
      "|                 | |       | | [0] x >= threshold = T | pre(x >= threshold) = T\n";
  const char* pass =
      "LOG_EVENTS_V      | info    | status of relations at time=0.125\n"
      "|                 | |       | | [0] x >= threshold = T | pre(x >= threshold) = T\n";
  EXPECT_EQ(text, std::string(first) + pass);
  // Each opened indentation has to be closed again; a level left above 0 would shift all later
  // messages of this stream.
  EXPECT_EQ(level[LOG_EVENTS_V], 0);
}

/* ------------------------------------------------- the continuous update */

TEST(ModelDataHelpersContinuous, UpdateRunsTheSlotsInOrderAndStoresPreValues) {
  LogCapture log;
  char path[] = "/tmp/crv_mdh_inputXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The input rises from 0 at time 0 to 10 at time 1, so interpolation at 0.25 gives 0.25 * 10 =
  // 2.5.
  const char table[] = "time u\n0 0\n1 10\n";
  // One byte less than the array, which leaves the terminating zero out of the file.
  ASSERT_EQ(write(fd, table, sizeof(table) - 1), (ssize_t)(sizeof(table) - 1));
  close(fd);

  DiscreteTestModel m;
  ASSERT_TRUE(m.build());
  // The flags are process-wide and are needed only while the input is allocated. Resetting them
  // right away, before any assertion can leave the test, hides the path from other tests.
  crv_flag[FLAG_EX_INPUT_FILE] = 1;
  crv_flagValue[FLAG_EX_INPUT_FILE] = path;
  externalInputallocate(m.data());
  crv_flag[FLAG_EX_INPUT_FILE] = 0;
  crv_flagValue[FLAG_EX_INPUT_FILE] = nullptr;
  // The update below still gets its value from the table, so the file's name is no longer needed
  // once the input has been allocated.
  unlink(path);
  ASSERT_EQ(m.data()->simulationInfo.externalInput.active, 1);

  copyStartValuestoInitValues(m.data());
  m.clearCalls();
  m.data()->localData[0]->timeValue = 0.25;
  m.x() = 2.5;
  updateContinuousSystem(m.data());

  // The order carries the data: the input has to be in place before the equations that turn u into
  // y and der(x), and outputs and delayed values are taken from the finished point.
  EXPECT_EQ(std::vector<int>(m.calls, m.calls + m.nCalls),
            (std::vector<int>{DISCRETE_CALL_INPUT, DISCRETE_CALL_ODE, DISCRETE_CALL_ALGEBRAICS, DISCRETE_CALL_OUTPUT,
                              DISCRETE_CALL_STORE_DELAYED}));
  const SIMULATION_DATA* p = m.data()->localData[0];
  const SIMULATION_INFO* si = &m.data()->simulationInfo;
  EXPECT_DOUBLE_EQ(si->inputVars[0], 2.5); /* the table at t = 0.25 */
  EXPECT_DOUBLE_EQ(p->realVars[2], 2.5);   /* y = u */
  EXPECT_DOUBLE_EQ(p->realVars[1], 2.5);   /* der(x) = y */
  EXPECT_EQ(si->outputVars[0], 2.5);       /* the output is x */
  // The pre values are copied after the equations have run, so they include the new y and der(x).
  for (int i = 0; i < 4; ++i) EXPECT_EQ(si->realVarsPre[i], p->realVars[i]) << i;
  externalInputFree(m.data());
}

/* ------------------------------------------------------------ value copies */

class ModelDataHelpersCopies : public ::testing::Test {
 protected:
  // Sets no start values: the tests fill the points with mark, or call the function under test to
  // do so.
  void SetUp() override { ASSERT_TRUE(m.build()); }
  /* Gives point i values that tell it apart: reals 10i + k, integer 100 + i,
   * boolean i odd, string one of three texts. */
  void mark(int i) {
    SIMULATION_DATA* p = m.data()->localData[i];
    p->timeValue = i;
    for (int k = 0; k < 4; ++k) p->realVars[k] = 10.0 * i + k;
    p->integerVars[0] = 100 + i;
    p->booleanVars[0] = i % 2;
    p->stringVars[0] = texts[i];
  }
  // Checks that point i holds what mark(as) wrote, so expectPoint(0, 1) means that point 0 has
  // received the values of point 1. Strings are compared by pointer, because the copies pass on
  // the pointer and not the characters.
  void expectPoint(int i, int as) {
    SIMULATION_DATA* p = m.data()->localData[i];
    EXPECT_EQ(p->timeValue, as) << "point " << i;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p->realVars[k], 10.0 * as + k) << "point " << i;
    EXPECT_EQ(p->integerVars[0], 100 + as) << "point " << i;
    EXPECT_EQ(p->booleanVars[0], as % 2) << "point " << i;
    EXPECT_EQ(p->stringVars[0], texts[as]) << "point " << i;
  }
  const char* texts[3] = {"zero", "one", "two"};
  LogCapture log;
  DiscreteTestModel m;
};

TEST_F(ModelDataHelpersCopies, OverwriteMakesEveryPointTheCurrentOne) {
  for (int i = 0; i < 3; ++i) mark(i);
  overwriteOldSimulationData(m.data());
  for (int i = 0; i < 3; ++i) expectPoint(i, 0);
  /* contents were copied: the arrays are still separate */
  m.data()->localData[1]->realVars[0] = -1.0;
  EXPECT_EQ(m.data()->localData[0]->realVars[0], 0.0);
  EXPECT_EQ(m.data()->localData[2]->realVars[0], 0.0);
}

TEST_F(ModelDataHelpersCopies, RestoreExtrapolationMovesPointsTowardsTheCurrent) {
  for (int i = 0; i < 3; ++i) mark(i);
  restoreExtrapolationDataOld(m.data());
  // Each point takes the values of the next older one, and the oldest keeps its own. The copying
  // has to begin at point 0: starting with point 1 would carry the values of point 2 into both.
  expectPoint(0, 1);
  expectPoint(1, 2);
  expectPoint(2, 2);
}

TEST_F(ModelDataHelpersCopies, OldValuesRoundTrip) {
  mark(0);
  SIMULATION_DATA* p = m.data()->localData[0];
  // Differs from the 0 that mark gives, so a time that was not saved would be noticed.
  p->timeValue = 0.75;
  storeOldValues(m.data());
  EXPECT_EQ(m.data()->simulationInfo.timeValueOld, 0.75);
  EXPECT_EQ(m.data()->simulationInfo.realVarsOld[3], 3.0);

  // Overwrites every kind of value, so each one that restoreOldValues misses fails in expectPoint.
  p->timeValue = 2.0;
  for (int k = 0; k < 4; ++k) p->realVars[k] = -1.0;
  p->integerVars[0] = -1;
  p->booleanVars[0] = 1;
  p->stringVars[0] = "other";
  restoreOldValues(m.data());
  EXPECT_EQ(p->timeValue, 0.75);
  p->timeValue = 0.0; /* what mark(0) gave it */
  expectPoint(0, 0);
  // Restoring leaves the saved values as they are, so the same point could be restored again.
  EXPECT_EQ(m.data()->simulationInfo.timeValueOld, 0.75);
}

TEST_F(ModelDataHelpersCopies, PreValuesAreACopyOfTheCurrentPoint) {
  mark(0);
  // mark(0) leaves the boolean at 0, which memory that was never written could hold too; 1 makes
  // the copy visible.
  m.data()->localData[0]->booleanVars[0] = 1;
  storePreValues(m.data());
  const SIMULATION_INFO* si = &m.data()->simulationInfo;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(si->realVarsPre[k], k);
  EXPECT_EQ(si->integerVarsPre[0], 100);
  EXPECT_EQ(si->booleanVarsPre[0], 1);
  EXPECT_STREQ(si->stringVarsPre[0], "zero");
}

TEST_F(ModelDataHelpersCopies, StartValuesBothWays) {
  DATA* d = m.data();
  setAllVarsToStart(d);
  SIMULATION_DATA* p = d->localData[0];
  EXPECT_EQ(p->realVars[0], 0.5);
  EXPECT_EQ(p->integerVars[0], 0);
  EXPECT_EQ(p->booleanVars[0], 0);
  EXPECT_EQ(p->stringVars[0], d->modelData.stringVarsData[0].attribute.start); /* the pointer, not a copy */

  p->realVars[0] = 4.25;
  p->integerVars[0] = -7;
  p->booleanVars[0] = 1;
  p->stringVars[0] = "changed";
  // The opposite direction: the values of the current point become the start attributes, so a
  // later setAllVarsToStart would bring these back.
  setAllStartToVars(d);
  EXPECT_EQ(d->modelData.realVarsData[0].attribute.start, 4.25);
  EXPECT_EQ(d->modelData.integerVarsData[0].attribute.start, -7);
  EXPECT_EQ(d->modelData.booleanVarsData[0].attribute.start, 1);
  EXPECT_STREQ(d->modelData.stringVarsData[0].attribute.start, "changed");
  d->modelData.stringVarsData[0].attribute.start = "low";
}

TEST_F(ModelDataHelpersCopies, CopyStartValuesToInitValuesFillsEverything) {
  // Fills all points with other values first, so a point that the function skips can't pass by
  // chance.
  for (int i = 0; i < 3; ++i) mark(i);
  DATA* d = m.data();
  copyStartValuestoInitValues(d);
  const SIMULATION_INFO* si = &d->simulationInfo;
  // The parameters go to their start values together with the variables, the pre values and all
  // three points, not just the current one.
  EXPECT_EQ(si->realParameter[0], 1.0);
  EXPECT_EQ(si->integerParameter[0], 3);
  EXPECT_EQ(si->booleanParameter[0], 1);
  EXPECT_STREQ(si->stringParameter[0], "lbl");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d->localData[i]->realVars[0], 0.5) << i;
    EXPECT_EQ(d->localData[i]->integerVars[0], 0) << i;
    EXPECT_STREQ(d->localData[i]->stringVars[0], "low") << i;
  }
  EXPECT_EQ(si->realVarsPre[0], 0.5);
  EXPECT_STREQ(si->stringVarsPre[0], "low");
}

TEST_F(ModelDataHelpersCopies, CopyRingBufferNeedsTheSameLength) {
  for (int i = 0; i < 3; ++i) mark(i);
  DATA* d = m.data();
  const MODEL_DATA* md = &d->modelData;

  /* a destination ring like the one the DAE integration keeps */
  RINGBUFFER* ring = allocRingBuffer(3, sizeof(SIMULATION_DATA));
  // One block serves three points of four reals; point i uses the part that begins at 4 * i. The
  // vectors own the arrays, so they have to live as long as the ring is in use.
  std::vector<double> reals(3 * 4);
  std::vector<modelica_integer> ints(3);
  std::vector<modelica_boolean> bools(3);
  std::vector<modelica_string> strings(3);
  for (int i = 0; i < 3; ++i) {
    SIMULATION_DATA point{};
    point.realVars = &reals[4 * i];
    point.integerVars = &ints[i];
    point.booleanVars = &bools[i];
    point.stringVars = &strings[i];
    // The ring keeps its own copy of the struct, so the local point may go after each pass; the
    // array pointers inside it stay valid.
    appendRingData(ring, &point);
  }
  SIMULATION_DATA* dest[3];
  // With a rotation of 0 this only fills dest with pointers to the ring's entries, which is the
  // form the copy function takes.
  rotateRingBuffer(ring, 0, (void**)dest);
  copyRingBufferSimulationData(d, dest, ring);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dest[i]->timeValue, i);
    EXPECT_EQ(dest[i]->realVars[3], 10.0 * i + 3);
    EXPECT_EQ(dest[i]->integerVars[0], 100 + i);
    EXPECT_EQ(dest[i]->stringVars[0], texts[i]);
    // The contents were copied into the arrays of the destination; sharing the pointers would pass
    // the checks above but not this one.
    EXPECT_NE(dest[i]->realVars, d->localData[i]->realVars);
  }
  (void)md;

  // Two entries against the three points of the model. The lengths have to be compared before
  // anything is copied, as the third point would have no place.
  RINGBUFFER* shorter = allocRingBuffer(2, sizeof(SIMULATION_DATA));
  SIMULATION_DATA point{};
  appendRingData(shorter, &point);
  appendRingData(shorter, &point);
  std::string message;
  EXPECT_TRUE(crvThrows(d->threadData, [&] { copyRingBufferSimulationData(d, dest, shorter); }, &message));
  EXPECT_EQ(message, "copy ring buffer failed, because of different sizes.");
  // A missing ring is refused in the same way as one with a different length.
  EXPECT_TRUE(crvThrows(d->threadData, [&] { copyRingBufferSimulationData(d, dest, nullptr); }, &message));
  freeRingBuffer(shorter);
  freeRingBuffer(ring);
}

/* -------------------------------------------------- event-safe arithmetic */

class ModelDataHelpersEventMath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m.build());
    // This time appears as 0.250000 in the error messages that the tests compare.
    m.data()->localData[0]->timeValue = 0.25;
  }
  // At a discrete call the event functions store their operands or result; otherwise they answer
  // from what was stored. A test therefore has to make a discrete call on a slot before it can
  // expect a held value.
  void discrete(bool on) {
    m.data()->simulationInfo.discreteCall = on;
    m.data()->simulationInfo.solveContinuous = 0;
  }
  bool throws(const std::function<void()>& f, std::string* message) {
    return crvThrows(m.data()->threadData, f, message);
  }
  DiscreteTestModel m;
  LogCapture log;
};

TEST_F(ModelDataHelpersEventMath, FloorAndCeilKeepTheirValueBetweenEvents) {
  DATA* d = m.data();
  discrete(true);
  EXPECT_EQ(_event_floor(2.7, 0, d), 2.0);
  discrete(false);
  EXPECT_EQ(_event_floor(5.3, 0, d), 2.0); /* the value stored at the event, not floor(5.3) */
  /* inside the continuous solve the operands are ignored even at a discrete call */
  d->simulationInfo.discreteCall = 1;
  d->simulationInfo.solveContinuous = 1;
  EXPECT_EQ(_event_floor(9.9, 0, d), 2.0);
  discrete(true);
  EXPECT_EQ(_event_floor(-2.5, 0, d), -3.0);

  EXPECT_EQ(_event_ceil(2.2, 1, d), 3.0);
  discrete(false);
  EXPECT_EQ(_event_ceil(7.1, 1, d), 3.0);
  // The slot keeps the operand 2.2 and not the result 3; the rounding is repeated on each call.
  EXPECT_EQ(d->simulationInfo.mathEventsValuePre[1], 2.2);
}

TEST_F(ModelDataHelpersEventMath, DivisionsTruncateTowardZero) {
  DATA* d = m.data();
  discrete(true);
  EXPECT_EQ(_event_div_real(7.0, 2.0, 1, d), 3.0);
  // The quotient -3.5 becomes -3, where floor would give -4.
  EXPECT_EQ(_event_div_real(-7.0, 2.0, 1, d), -3.0);
  discrete(false);
  // The operands 100 and 1 are ignored: the stored -7 and 2 still give -3.
  EXPECT_EQ(_event_div_real(100.0, 1.0, 1, d), -3.0);
  discrete(true);
  EXPECT_EQ(_event_div_integer(7, -2, 1, d), -3);
  EXPECT_EQ(_event_div_integer(-7, 2, 1, d), -3);
  EXPECT_EQ(_event_div_integer(9, 3, 1, d), 3);
  discrete(false);
  EXPECT_EQ(_event_div_integer(1, 0, 1, d), 3); /* the stored operands, so no zero divisor */
}

TEST_F(ModelDataHelpersEventMath, IntegerDivisionByZeroAndOverflowThrow) {
  DATA* d = m.data();
  discrete(true);
  std::string message;
  EXPECT_TRUE(throws([&] { _event_div_integer(5, 0, 1, d); }, &message));
  EXPECT_EQ(message, "event_div_integer failt at time 0.250000 because x2 is zero!");
  // The quotient would be one more than the largest long. C++ leaves that division undefined and
  // it can stop the process, so it has to be caught before dividing.
  EXPECT_TRUE(throws([&] { _event_div_integer(LONG_MIN, -1, 1, d); }, &message));
  EXPECT_EQ(message, "event_div_integer failed at time 0.250000 because -9223372036854775808 / -1 overflows");
}

TEST_F(ModelDataHelpersEventMath, IntegerStoresItsResult) {
  DATA* d = m.data();
  discrete(true);
  EXPECT_EQ(_event_integer(2.7, 2, d), 2);
  // Unlike floor and ceil, this one stores the rounded result and not the operand.
  EXPECT_EQ(d->simulationInfo.mathEventsValuePre[2], 2.0);
  // Rounds downward: -2.5 gives -3, where a plain conversion to an integer would give -2.
  EXPECT_EQ(_event_integer(-2.5, 2, d), -3);
  discrete(false);
  EXPECT_EQ(_event_integer(40.0, 2, d), -3);

  discrete(true);
  std::string message;
  EXPECT_TRUE(throws([&] { _event_integer(NAN, 2, d); }, &message));
  EXPECT_EQ(message, "event_integer failed at time 0.250000 because nan is outside the range of Integer");
  // 1e30 is finite but far beyond a 64-bit integer, so it is refused just as NaN is.
  EXPECT_TRUE(throws([&] { _event_integer(1e30, 2, d); }, &message));
  EXPECT_EQ(d->simulationInfo.mathEventsValuePre[2], -3.0); /* a failed store keeps the slot */
}

TEST_F(ModelDataHelpersEventMath, SlotsOutsideTheModelThrow) {
  DATA* d = m.data(); /* three slots: 0, 1, 2 */
  discrete(true);
  std::string message;
  EXPECT_TRUE(throws([&] { _event_floor(1.0, 3, d); }, &message));
  EXPECT_EQ(message, "event_floor: event slot 3 is outside the 3 slots of the model");
  EXPECT_TRUE(throws([&] { _event_ceil(1.0, -1, d); }, &message));
  // Slot 2 exists, but a division stores two operands in neighbouring slots and would need slot 3
  // as well.
  EXPECT_TRUE(throws([&] { _event_div_real(1.0, 2.0, 2, d); }, &message)); /* needs slots 2 and 3 */
  EXPECT_EQ(message, "event_div_real: event slot 2 is outside the 3 slots of the model");
  EXPECT_TRUE(throws([&] { _event_div_integer(1, 2, 2, d); }, &message));
  EXPECT_TRUE(throws([&] { _event_integer(1.0, 100, d); }, &message));
}

/* ------------------------------------------------------------- samples */

TEST(ModelDataHelpersSamples, NextSampleTime) {
  LogCapture log;
  TestInstance none;
  TEST_MODEL_COUNTS c{};
  ASSERT_TRUE(none.build(c));
  // Switched on before the first call, so the empty log shows that a model without samples reports
  // nothing, not just that logging is off.
  useStream[LOG_EVENTS] = 1;
  EXPECT_EQ(getNextSampleTimeFMU(&none.data), -1.0);
  EXPECT_EQ(log.take(), "");

  TestInstance one;
  c.nSamples = 1;
  ASSERT_TRUE(one.build(c));
  // Set by hand: the function returns the stored time of the next sample and doesn't compute it
  // from the samples.
  one.data.simulationInfo.nextSampleEvent = 0.3;
  EXPECT_EQ(getNextSampleTimeFMU(&one.data), 0.3);
  EXPECT_EQ(log.take(), "LOG_EVENTS        | info    | Next event time = 0.300000\n");
}

/* -------------------------------------------------------------- printers */

class ModelDataHelpersPrinters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m.build());
    copyStartValuestoInitValues(m.data());
  }
  LogCapture log;
  DiscreteTestModel m;
};

TEST_F(ModelDataHelpersPrinters, NothingWhileTheStreamIsOff) {
  printRelations(m.data(), LOG_EVENTS_V);
  printParameters(m.data(), LOG_INIT);
  printAllVars(m.data(), 0, LOG_DEBUG);
  // Numbers below and beyond the known streams have to count as switched off, without being used
  // as an index into useStream.
  printAllVars(m.data(), 0, -4);
  printParameters(m.data(), LOG_STREAM_COUNT);
  EXPECT_EQ(log.text(), "");
}

TEST_F(ModelDataHelpersPrinters, Parameters) {
  useStream[LOG_INIT] = 1;
  // Differs from the start value 1, so the expected line shows that the start attribute and the
  // current value are printed separately. The numbers in brackets count from 1.
  m.data()->simulationInfo.realParameter[0] = 1.5;
  printParameters(m.data(), LOG_INIT);
  EXPECT_EQ(log.take(),
            "LOG_INIT          | info    | parameter values\n"
            "|                 | |       | | real parameters\n"
            "|                 | |       | | | [1] parameter Real threshold(start=1, fixed=true) = 1.5\n"
            "|                 | |       | | integer parameters\n"
            "|                 | |       | | | [1] parameter Integer k(start=3, fixed=true) = 3\n"
            "|                 | |       | | boolean parameters\n"
            "|                 | |       | | | [1] parameter Boolean on(start=true, fixed=false) = true\n"
            "|                 | |       | | string parameters\n"
            "|                 | |       | | | [1] parameter String label(start=\"lbl\") = \"lbl\"\n");
  EXPECT_EQ(level[LOG_INIT], 0);
}

TEST_F(ModelDataHelpersPrinters, AllVars) {
  useStream[LOG_DEBUG] = 1;
  DATA* d = m.data();
  // Only segment 1 is changed. The pre values exist once for all segments and still hold the start
  // values, hence x = 2 with pre 0.5.
  d->localData[1]->timeValue = 0.5;
  d->localData[1]->realVars[0] = 2.0;
  d->localData[1]->booleanVars[0] = 1;
  d->localData[1]->stringVars[0] = "high";
  printAllVars(d, 1, LOG_DEBUG);
  EXPECT_EQ(log.take(),
            "LOG_DEBUG         | info    | Print values for buffer segment 1 regarding point in time : 0.5\n"
            "|                 | |       | | states variables\n"
            "|                 | |       | | | 1: x = 2 (pre: 0.5)\n"
            "|                 | |       | | derivatives variables\n"
            "|                 | |       | | | 2: der(x) = 0 (pre: 0)\n"
            "|                 | |       | | other real values\n"
            "|                 | |       | | | 3: y = 0 (pre: 0)\n"
            "|                 | |       | | | 4: w = 0 (pre: 0)\n"
            "|                 | |       | | integer variables\n"
            "|                 | |       | | | 1: n = 0 (pre: 0)\n"
            "|                 | |       | | boolean variables\n"
            "|                 | |       | | | 1: b = true (pre: false)\n"
            "|                 | |       | | string variables\n"
            "|                 | |       | | | 1: s = high (pre: low)\n");
  EXPECT_EQ(level[LOG_DEBUG], 0);

  // The first number past the three segments gives a warning and no values, as there is no such
  // point to read.
  printAllVars(d, 3, LOG_DEBUG);
  EXPECT_EQ(log.take(),
            "LOG_DEBUG         | warning | Print values for buffer segment 3: there are only the segments 0 to 2\n");
}

}  // namespace

#include "simulation/solver/state_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_linear_systems.h"
#include "util/error_stream.h"

namespace {

/* The test set: s chosen among c0, c1, c2 with the Jacobian
 * [[c0, 0, k], [0, k, 0]]. Initially c2 and c1 are the dummy states, c0 the
 * state. Pivoting then keeps c0 as the state while |c0| <= 1.125 |k|. */
struct StateSetModel {
  TestSystemsModel model;
  StateSetModel() : model(TestSystemsSetup{{}, {}, true, 0}) {
    EXPECT_TRUE(model.build());
    std::string message;
    EXPECT_TRUE(model.allocate(&message)) << message;
    for (int j = 0; j < 3; ++j) model.reals()[TEST_REAL_CANDIDATE0 + j] = 0.0;
  }
  DATA* data() { return model.data(); }
  STATE_SET_DATA* set() { return model.stateSet(); }
  void setC0(double value) { model.reals()[TEST_REAL_CANDIDATE0] = value; }
  /* stateSelection under a catch point; -2 when it threw */
  int select(crv_bool reportError, int switchStates, std::string* message = nullptr) {
    volatile int result = -2;
    DATA* d = data();
    crvThrows(d->threadData, [&] { result = stateSelection(d, reportError, switchStates); }, message);
    return result;
  }
  std::vector<long> columnPivot() { return std::vector<long>(set()->columnPivot, set()->columnPivot + 3); }
  std::vector<long> rowPivot() { return std::vector<long>(set()->rowPivot, set()->rowPivot + 2); }
  std::vector<long> selection() { return std::vector<long>(model.integers(), model.integers() + 3); }
};

TEST(StateSelection, AModelWithoutStateSetsDoesNothing) {
  TestInstance t;
  ASSERT_TRUE(t.buildPomvik());
  ASSERT_EQ(t.data.modelData.nStateSets, 0);
  EXPECT_FALSE(crvThrows(&t.threadData, [&] {
    initializeStateSetJacobians(&t.data);
    initializeStateSetPivoting(&t.data);
    EXPECT_EQ(stateSelection(&t.data, 1, 1), 0);
    freeStateSetData(&t.data);
  }));
}

TEST(StateSelection, InitialPivotingMakesTheFirstCandidatesTheStates) {
  StateSetModel m;
  EXPECT_EQ(m.columnPivot(), (std::vector<long>{2, 1, 0}));
  EXPECT_EQ(m.rowPivot(), (std::vector<long>{0, 1}));
  EXPECT_EQ(m.selection(), (std::vector<long>{1, 0, 0}));
  /* the selection matrix is found through the ids: integer 0 has id 2000 */
  EXPECT_EQ(m.set()->selectionMatrix->id, TEST_INTEGER_ID_BASE);
}

TEST(StateSelection, SwitchesExactlyWhenTheMaximumPassesTheHysteresis) {
  StateSetModel m;
  m.model.reals()[TEST_REAL_CANDIDATE0 + 2] = 7.5; /* c2, copied into s when it becomes the state */
  struct Step {
    double c0;
    int changed;
    std::vector<long> selection;
  };
  /* c0 is the state while the maximum |c0| of row 0 is at most 1.125 times
   * the current pivot k = 1; then c2; back to c0 once k is more than 1.125
   * times |c0| */
  const Step steps[] = {{1.0, 0, {1, 0, 0}},  {1.12, 0, {1, 0, 0}}, {1.125, 0, {1, 0, 0}}, {1.13, 1, {0, 0, 1}},
                        {1.0, 0, {0, 0, 1}},  {0.9, 0, {0, 0, 1}},  {0.88, 1, {1, 0, 0}},  {-1.2, 1, {0, 0, 1}}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.c0);
    m.setC0(step.c0);
    EXPECT_EQ(m.select(1, 1), step.changed);
    EXPECT_EQ(m.selection(), step.selection);
    const double expectedState = step.selection[0] ? step.c0 : 7.5;
    if (step.changed) {
      EXPECT_DOUBLE_EQ(m.model.reals()[TEST_REAL_STATE], expectedState);
    }
  }
}

TEST(StateSelection, SwitchReportsOnLogDssWithBalancedNesting) {
  StateSetModel m;
  m.setC0(2.0);
  LogCapture log;
  useStream[LOG_DSS] = 1;
  EXPECT_EQ(m.select(1, 1), 1);
  infoStreamPrint(LOG_DSS, 0, "after");
  EXPECT_EQ(log.text(),
            "LOG_DSS           | info    | select new states at time 0.000000\n"
            "|                 | |       | | select c2\n"
            "LOG_DSS           | info    | after\n");
}

TEST(StateSelection, WithoutSwitchingAChangeIsReportedButNotApplied) {
  StateSetModel m;
  m.model.reals()[TEST_REAL_STATE] = 3.0;
  m.setC0(2.0);
  EXPECT_EQ(m.select(1, 0), 1);
  EXPECT_EQ(m.columnPivot(), (std::vector<long>{2, 1, 0}));
  EXPECT_EQ(m.rowPivot(), (std::vector<long>{0, 1}));
  EXPECT_EQ(m.selection(), (std::vector<long>{1, 0, 0}));
  EXPECT_EQ(m.model.reals()[TEST_REAL_STATE], 3.0);
  /* and an unchanged selection without switching restores the permutations too */
  m.setC0(1.0);
  EXPECT_EQ(m.select(1, 0), 0);
  EXPECT_EQ(m.columnPivot(), (std::vector<long>{2, 1, 0}));
}

TEST(StateSelection, SingularJacobianRaisesWithReportErrorAndDumpsOnLogDss) {
  StateSetModel m;
  m.setC0(3.0);
  m.model.reals()[TEST_REAL_K] = 0.0; /* [[3, 0, 0], [0, 0, 0]]: rank 1 */
  {
    LogCapture log;
    EXPECT_EQ(m.select(0, 1), 1); /* goes on with the partly pivoted permutations */
    EXPECT_EQ(log.text(), "");
  }
  initializeStateSetPivoting(m.data());
  {
    LogCapture log;
    /* no stream on: no dump, only the error */
    std::string message;
    EXPECT_EQ(m.select(1, 1, &message), -2);
    EXPECT_EQ(message,
              "Error, singular Jacobian for dynamic state selection at time 0.000000\n"
              "Use -lv LOG_DSS_JAC to get the Jacobian");
    EXPECT_EQ(log.text().find("jacobian 2x3"), std::string::npos);
  }
  initializeStateSetPivoting(m.data());
  {
    LogCapture log;
    useStream[LOG_DSS] = 1;
    EXPECT_EQ(m.select(1, 1), -2);
    /* storage order after the elimination: jacobian[i * 3 + j] of the
     * column-major 2x3 array (3, 0, 0, 0, 0, 0) */
    EXPECT_EQ(log.text().substr(0, log.text().find("assert")),
              "LOG_DSS           | warning | jacobian 2x3 [id: 5]\n"
              "|                 | |       | | 3.00000e+00 0.00000e+00 0.00000e+00 \n"
              "|                 | |       | | 0.00000e+00 0.00000e+00 0.00000e+00 \n"
              "|                 | |       | | c0\n"
              "|                 | |       | | c1\n"
              "|                 | |       | | c2\n");
  }
}

TEST(StateSelection, AllZeroJacobianWithoutReportErrorReturns) {
  StateSetModel m;
  m.setC0(0.0);
  m.model.reals()[TEST_REAL_K] = 0.0;
  EXPECT_EQ(m.select(0, 1), 0);
  EXPECT_EQ(m.columnPivot(), (std::vector<long>{2, 1, 0}));
}

TEST(StateSelection, FailedJacobianSetUpRaises) {
  TestSystemsModel model(TestSystemsSetup{{}, {}, true, 0});
  ASSERT_TRUE(model.build());
  testSystemsTrace.stateSetJacobianInitResult = 1;
  std::string message;
  EXPECT_FALSE(model.allocate(&message));
  EXPECT_EQ(message, "can not initialze Jacobians for dynamic state selection");
}

TEST(StateSelection, InconsistentSetDataIsRefused) {
  TestSystemsModel model(TestSystemsSetup{{}, {}, true, 0});
  ASSERT_TRUE(model.build());
  model.stateSet()->nStates = 2; /* 2 + 2 != 3 */
  std::string message;
  EXPECT_FALSE(model.allocate(&message));
  EXPECT_EQ(message, "state set 0: 2 states and 2 dummy states do not make 3 candidates");
}

TEST(StateSelection, FreeReleasesTheGeneratedArrays) {
  StateSetModel m;
  freeStateSetData(m.data());
  EXPECT_EQ(m.set()->jacobian, nullptr);
  EXPECT_EQ(m.set()->candidates, nullptr);
  freeStateSetData(m.data()); /* twice is harmless */
}

}  // namespace

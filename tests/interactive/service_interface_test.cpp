/*
 * Runs a real model through the service interface: names and counts are read, a solver is prepared
 * and stepped, and values travel between the global data and step records. The interface works on
 * global state, so the fixture points it at the model's data first and detaches it before the base
 * class tears that data down. A step needs a successful prepare before it, and each prepare is
 * paired with one deintializeSolverStartData.
 */
#include "interactive/service_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kit/solver_run_kit.h"
#include "simulation/results/simulation_result.h"
#include "simulation/solver/solver_main.h"

namespace {

// Solves der(V1) = 250 - 1.5 V1 from V1 = 200, which is the model's rate equation with E1 = 0.5,
// E2 = 1, R = 1 and V2 = 250 - V1. At t = 0.002 it gives about 199.90015.
double exactV1(double t) { return 500.0 / 3 + (200.0 - 500.0 / 3) * std::exp(-1.5 * t); }

/* The real model's DATA handed to the service interface as the interactive
 * driver hands it (no result writer). */
class ServiceInterface : public PomvikRunFixture {
 protected:
  void SetUp() override {
    PomvikRunFixture::SetUp();
    savedInteractive_ = interactiveSimulation;
    interactiveSimulation = 1;
    initServiceInterfaceData(0, nullptr, data());
    savedSolver_ = si()->solverMethod;
  }
  void TearDown() override {
    // Skipped when no solver is prepared, either because prepare failed or because the test has
    // already released it.
    if (prepared_) deintializeSolverStartData();
    crv_reset_sim_result();
    /* The reader's own text is freed with the data. */
    si()->solverMethod = savedSolver_;
    interactiveSimulation = savedInteractive_;
    // Detaches the interface while the data still exists; the base TearDown comes last.
    initServiceInterfaceData(0, nullptr, nullptr);
    PomvikRunFixture::TearDown();
  }
  int prepare(const char* solver, double* h, std::string* method) {
    // Only the pointer is stored, so the text must outlive the run; the tests pass literals.
    si()->solverMethod = solver;
    const int result = intializeSolverStartData(h, method);
    prepared_ = result == 0;
    return result;
  }
  int savedInteractive_ = 0;
  const char* savedSolver_ = nullptr;
  bool prepared_ = false;
};

TEST_F(ServiceInterface, CountsAndNamesByKind) {
  EXPECT_EQ(get_NStates(), 2);
  EXPECT_EQ(get_NAlgebraic(), 3);
  EXPECT_EQ(get_NParameters(), 3);
  EXPECT_EQ(get_StateName(0), "V1");
  EXPECT_EQ(get_StateDerivativesName(1), "der(V2)");
  EXPECT_EQ(get_AlgebraicName(0), "p1");
  EXPECT_EQ(get_ParameterName(2), "R");
  EXPECT_EQ(get_InputVarName(0), "");
  SimDataNames names;
  SimDataNamesFilter filter;
  fillSimDataNames_AND_SimDataNamesFilter_WithValuesFromGlobalData(&names, &filter);
  EXPECT_EQ(names.algebraicNames, (std::vector<std::string>{"p1", "p2", "q1"}));
  EXPECT_EQ(names.parameterNames, (std::vector<std::string>{"E1", "E2", "R"}));
  // Five entries: two states followed by three algebraics.
  EXPECT_EQ(filter.variableNames, std::vector<std::string>(5, ""));
  /* The lock is recursive: a holder may call the accessors. */
  ASSERT_TRUE(denied_work_on_GD());
  EXPECT_EQ(get_NStates(), 2);
  ASSERT_TRUE(allow_work_on_GD());
}

TEST_F(ServiceInterface, MethodsOfTheRunAndOneStepAgainstTheExactSolution) {
  const struct {
    const char* solver;
    int method;
    double tolerance;
  } cases[] = {{"radau5", SOLVER_METHOD_EULER, 1e-4}, {"rungekutta", SOLVER_METHOD_RUNGEKUTTA, 1e-8},
               {"dassl", SOLVER_METHOD_DASSL, 1e-4}};
  for (const auto& c : cases) {
    double h = 0;
    std::string method;
    ASSERT_EQ(prepare(c.solver, &h, &method), 0) << c.solver;
    EXPECT_EQ(getSolverMethodOfRun(), c.method);
    EXPECT_EQ(method, SOLVER_METHOD_NAME[c.method]);
    EXPECT_DOUBLE_EQ(h, 0.002);
    // Only the time is set back here. The comparison with exactV1(0.002) in each pass relies on
    // prepare to start the states from 200 again.
    set_timeValue(0.0);
    ASSERT_EQ(performSolverStepFromCV(0.0, h, h), 0);
    EXPECT_NEAR(get_timeValue(), 0.002, 1e-12);
    EXPECT_NEAR(get_StateValue(0), exactV1(0.002), c.tolerance) << c.solver;
    deintializeSolverStartData();
    // Keeps TearDown from releasing the same solver twice. If an assertion ends the test earlier,
    // the flag is still set and TearDown does the release.
    prepared_ = false;
  }
}

TEST_F(ServiceInterface, StepRecordsBothWaysAndARewind) {
  double h = 0;
  std::string method;
  ASSERT_EQ(prepare("rungekutta", &h, &method), 0);
  set_timeValue(0.0);
  ASSERT_EQ(performSolverStepFromCV(0.0, h, h), 0);
  ssd record;
  allocateSSD(&record, 2, 3, 3);
  fillSimulationStepDataWithValuesFromGlobalData("", &record);
  EXPECT_NEAR(record.forTimeStep, 0.002, 1e-12);
  EXPECT_DOUBLE_EQ(record.states[0], get_StateValue(0));
  EXPECT_DOUBLE_EQ(record.stateDerivatives[0], get_StateDerivativesValue(0));
  EXPECT_DOUBLE_EQ(record.parameters[0], 0.5);

  /* Setting states leaves the derivatives of the last step. */
  const double derivative = get_StateDerivativesValue(0);
  // Copies the struct but shares its arrays, so the 180.0 written through record below is also in
  // changed. For the same reason only record is freed.
  ssd changed = record;
  record.states[0] = 180.0;
  setGlobalSimulationValuesFromSimulationStepData(&record);
  EXPECT_DOUBLE_EQ(get_StateValue(0), 180.0);
  // An evaluation at V1 = 180 would give about -39.9, so an unchanged value shows that the model
  // was not evaluated.
  EXPECT_DOUBLE_EQ(get_StateDerivativesValue(0), derivative);

  /* A rewind evaluates the model at the record: der(V1) = (-E1 V1 + E2 V2) / R. */
  changed.parameters[2] = 2.0;
  ASSERT_EQ(rewindGlobalDataToSimulationStepData(&changed), 0);
  EXPECT_NEAR(get_timeValue(), 0.002, 1e-12);
  // With R raised to 2 and V2 near 50.1 this is about -19.95, so both the changed state and the
  // changed parameter must have reached the model.
  EXPECT_NEAR(get_StateDerivativesValue(0), (-0.5 * 180.0 + 1.0 * get_StateValue(1)) / 2.0, 1e-9);
  freeSSD(&record);
}

}  // namespace

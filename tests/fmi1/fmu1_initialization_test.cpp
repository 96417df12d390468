/* Initialization, event update, the end of an integrator step and
 * termination, driven through the FMU library by the test host. The model's
 * solution is known in closed form: with S = V1 + V2 constant,
 *   V1(t) = V1e + (V1(0) - V1e) exp(-(E1 + E2) t / R),  V1e = S E2 / (E1 + E2).
 * Parts this model lacks (a sample, a linear system) are given to an
 * instance through its data record, so that the library's own code runs on
 * them. */
#include <gtest/gtest.h>
#include <malloc.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "kit/fmi_host_fixture.h"
#include "kit/fmi_test_host.h"
#include "kit/log_capture.h"
#include "simulation/simulation_data.h"

namespace {

namespace host = fmi_test_host;

// The states are single bits, so a set of permitted states is a sum. "Expected State: 7" in the
// messages below is 1 + 2 + 4, every state but the error state, while "Expected State: 2" admits
// an initialized instance alone.
enum { INSTANTIATED = 1, INITIALIZED = 2, TERMINATED = 4, ERROR_STATE = 8 };
// These references also index the vector returned by all() and the instance's realVarsData,
// realVars and realVarsPre arrays, so their values must stay in step with the model's variable
// order.
enum { VR_V1 = 0, VR_V2 = 1, VR_DER_V1 = 2, VR_DER_V2 = 3, VR_P1 = 4, VR_P2 = 5, VR_Q1 = 6, VR_E1 = 7, VR_E2 = 8,
       VR_R = 9, VR_Q2 = 10 };

const char* kName = "Test FMI 1.0 ME";

class FmuInit : public FmuHostFixture {
 protected:
  // With logging off the tests still expect error messages but no traces, which is why many of
  // them can demand an empty log at the end. Pass fmiTrue where the trace lines are part of the
  // expectation.
  fmiComponent instantiate(fmiBoolean loggingOn = fmiFalse) {
    return f->InstantiateModel(kName, host::modelGuid(), host::callbacks(), loggingOn);
  }
  double get(fmiComponent c, fmiValueReference vr) {
    // NaN equals nothing, itself included, so a call that reports success without writing the
    // value still fails the caller's comparison.
    double v = NAN;
    EXPECT_EQ(f->GetReal(c, &vr, 1, &v), fmiOK) << "vr " << vr;
    return v;
  }
  // The status is handed back unchecked so that the calling test can stop on it with ASSERT_EQ.
  fmiStatus set(fmiComponent c, fmiValueReference vr, double v) { return f->SetReal(c, &vr, 1, &v); }
  // Reads the whole model in one call, with references 0 to 10 in order, so that an element is
  // found as values[VR_Q1]. A new model variable needs the three 11s here changed as well.
  std::vector<double> all(fmiComponent c) {
    std::vector<fmiValueReference> vr(11);
    for (fmiValueReference i = 0; i < 11; ++i) vr[i] = i;
    std::vector<double> v(11, NAN);
    EXPECT_EQ(f->GetReal(c, vr.data(), vr.size(), v.data()), fmiOK);
    return v;
  }
};

// Adds nothing to FmuInit; it exists because tests grouped under another suite name need a fixture
// class of that name.
class FmuEvent : public FmuInit {};

// With the default parameters and starts of 200 and 50, the equilibrium is 250 / 1.5 = 166.67 and
// the rate is 1.5, so V1(1) = 166.67 + 33.33 * exp(-1.5), about 174.10.
double analyticV1(double t, double v10, double v20, double e1 = 0.5, double e2 = 1.0, double r = 1.0) {
  const double equilibrium = (v10 + v20) * e2 / (e1 + e2);
  return equilibrium + (v10 - equilibrium) * exp(-(e1 + e2) * t / r);
}

// Gives every field a known wrong or odd value before a call, so that a test can tell written
// fields from untouched ones. A fill of 0xFF makes nextEventTime a NaN.
fmiEventInfo filledEventInfo(unsigned char byte) {
  fmiEventInfo info;
  memset(&info, byte, sizeof(info));
  return info;
}

/* Field by field: padding bytes do not survive a copy. */
bool sameFields(const fmiEventInfo& a, const fmiEventInfo& b) {
  // The event time is compared by its bytes because a fill pattern may be a NaN, which == would
  // report as different from itself.
  return a.iterationConverged == b.iterationConverged && a.stateValueReferencesChanged == b.stateValueReferencesChanged &&
         a.stateValuesChanged == b.stateValuesChanged && a.terminateSimulation == b.terminateSimulation &&
         a.upcomingTimeEvent == b.upcomingTimeEvent && memcmp(&a.nextEventTime, &b.nextEventTime, sizeof(double)) == 0;
}

/* Classical Runge-Kutta through the FMI calls, n steps of h from t0; each
 * accepted step ends with fmiCompletedIntegratorStep. */
::testing::AssertionResult rk4(const FmiFunctions* f, fmiComponent c, double t0, int n, double h, double x[2],
                               int* eventRequests) {
  // Time and states must be set before the derivatives are asked for, as these depend on them. The
  // && chain stops at the first call that fails, and rk4 then reports the stage and step.
  auto stage = [&](double t, const double y[2], double d[2]) {
    return f->SetTime(c, t) == fmiOK && f->SetContinuousStates(c, y, 2) == fmiOK &&
           f->GetDerivatives(c, d, 2) == fmiOK;
  };
  // The time is computed from k rather than summed up, so rounding errors do not pile up over
  // hundreds of steps.
  for (int k = 0; k < n; ++k) {
    const double t = t0 + k * h;
    double k1[2], k2[2], k3[2], k4[2], y[2];
    if (!stage(t, x, k1)) return ::testing::AssertionFailure() << "stage 1 of step " << k;
    // The trial point goes to y, as x must remain the accepted point until all four slopes are
    // known. In the first step from (200, 50) with h = 0.001, k1 is (-50, 50) and y becomes
    // (199.975, 50.025).
    for (int i = 0; i < 2; ++i) y[i] = x[i] + 0.5 * h * k1[i];
    if (!stage(t + 0.5 * h, y, k2)) return ::testing::AssertionFailure() << "stage 2 of step " << k;
    for (int i = 0; i < 2; ++i) y[i] = x[i] + 0.5 * h * k2[i];
    if (!stage(t + 0.5 * h, y, k3)) return ::testing::AssertionFailure() << "stage 3 of step " << k;
    for (int i = 0; i < 2; ++i) y[i] = x[i] + h * k3[i];
    if (!stage(t + h, y, k4)) return ::testing::AssertionFailure() << "stage 4 of step " << k;
    // The slope at the start and the one at the end count once, the two at the midpoint twice, and
    // the weights add up to 6.
    for (int i = 0; i < 2; ++i) x[i] += h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
    // Neither fmiTrue nor fmiFalse, so a call that leaves the flag unwritten is counted as an
    // event request below and shows up in tests that check the count.
    fmiBoolean callEventUpdate = 0x55;
    // Stage 4 left the instance at a trial point, so the accepted time and states must be set
    // again before the step is declared complete. Otherwise the values kept for the step would
    // belong to the trial point.
    if (f->SetTime(c, t0 + (k + 1) * h) != fmiOK || f->SetContinuousStates(c, x, 2) != fmiOK ||
        f->CompletedIntegratorStep(c, &callEventUpdate) != fmiOK) {
      return ::testing::AssertionFailure() << "end of step " << k;
    }
    // Adds to the caller's counter without resetting it, so one counter can cover several calls;
    // the caller must start it at zero.
    if (callEventUpdate != fmiFalse) ++*eventRequests;
  }
  return ::testing::AssertionSuccess();
}

/* ------------------------------------------------------------ initialization */

TEST_F(FmuInit, HostLoopWithRk4FollowsTheAnalyticSolution) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(f->SetTime(c, 0.0), fmiOK);
  // The fill makes sure that the flags checked after Initialize were really written by it.
  fmiEventInfo info = filledEventInfo(0xA5);
  ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
  EXPECT_EQ(host::state(c), INITIALIZED);
  EXPECT_EQ(info.iterationConverged, fmiTrue);
  EXPECT_EQ(info.stateValueReferencesChanged, fmiFalse);
  EXPECT_EQ(info.stateValuesChanged, fmiTrue);
  EXPECT_EQ(info.terminateSimulation, fmiFalse);
  EXPECT_EQ(info.upcomingTimeEvent, fmiFalse);

  double x[2];
  // stateValuesChanged tells the host that its copy of the states is out of date, so the
  // integration starts from the values fetched here.
  ASSERT_EQ(f->GetContinuousStates(c, x, 2), fmiOK);
  EXPECT_EQ(x[0], 200.0);
  EXPECT_EQ(x[1], 50.0);
  /* The initialization computed every variable. */
  const std::vector<double> start = all(c);
  // In the order of the value references: p1 = 200 * 0.5 = 100, p2 = 50 * 1 = 50 and q1 = (50 -
  // 100) / 1 = -50, which is also the derivative of V1; V2 gets the opposite sign.
  const std::vector<double> expectedStart = {200.0, 50.0, -50.0, 50.0, 100.0, 50.0, -50.0, 0.5, 1.0, 1.0, 50.0};
  EXPECT_EQ(start, expectedStart);

  const double h = 1e-3;
  int eventRequests = 0;
  // 500 steps of 0.001 bring the run to 0.5, where the event update is placed; the second half
  // continues from the same x.
  ASSERT_TRUE(rk4(f, c, 0.0, 500, h, x, &eventRequests));
  /* One pass converges and changes nothing. */
  info = filledEventInfo(0x00);
  ASSERT_EQ(f->EventUpdate(c, fmiFalse, &info), fmiOK);
  EXPECT_EQ(info.iterationConverged, fmiTrue);
  EXPECT_EQ(info.stateValuesChanged, fmiFalse);
  EXPECT_EQ(info.stateValueReferencesChanged, fmiFalse);
  EXPECT_EQ(info.terminateSimulation, fmiFalse);
  EXPECT_EQ(info.upcomingTimeEvent, fmiFalse);
  double after[2];
  ASSERT_EQ(f->GetContinuousStates(c, after, 2), fmiOK);
  // Exact equality is meant: an event update without an event may not disturb the states even by
  // rounding.
  EXPECT_EQ(after[0], x[0]);
  EXPECT_EQ(after[1], x[1]);

  ASSERT_TRUE(rk4(f, c, 0.5, 500, h, x, &eventRequests));
  EXPECT_EQ(eventRequests, 0) << "fmiCompletedIntegratorStep asked for an event update";

  // Written out with numbers instead of calling analyticV1, so this test does not lean on that
  // helper: 500 / 3 is 250 * 1 / 1.5 and the exponent is -(0.5 + 1) * 1 / 1.
  const double v1 = 500.0 / 3.0 + (200.0 - 500.0 / 3.0) * exp(-1.5);
  EXPECT_NEAR(x[0], v1, 1e-8);
  EXPECT_NEAR(x[1], 250.0 - v1, 1e-8);
  EXPECT_NEAR(get(c, VR_V1), v1, 1e-8);
  EXPECT_NEAR(get(c, VR_V2), 250.0 - v1, 1e-8);
  // Checks that a computed variable read at the end belongs to the last accepted states, as q1 =
  // (V2 * E2 - V1 * E1) / R with R = 1.
  EXPECT_NEAR(get(c, VR_Q1), 1.0 * (250.0 - v1) - 0.5 * v1, 1e-8);

  ASSERT_EQ(f->Terminate(c), fmiOK);
  EXPECT_EQ(host::state(c), TERMINATED);
  f->FreeModelInstance(c);
  EXPECT_TRUE(host::takeLog().empty());
}

TEST_F(FmuInit, ValueSetBeforeInitializeBecomesTheStartValue) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(set(c, VR_V1, 150.0), fmiOK);
  fmiEventInfo info;
  ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
  double x[2];
  ASSERT_EQ(f->GetContinuousStates(c, x, 2), fmiOK);
  EXPECT_EQ(x[0], 150.0);
  EXPECT_EQ(x[1], 50.0);
  // The value set through the FMI call must also have reached the start attribute of the variable,
  // not just the current value.
  EXPECT_EQ(host::instanceData(c)->modelData.realVarsData[VR_V1].attribute.start, 150.0);
  EXPECT_DOUBLE_EQ(get(c, VR_P1), 75.0);
  EXPECT_DOUBLE_EQ(get(c, VR_DER_V1), -25.0); /* (50 - 75) / 1 */
  double der[2];
  ASSERT_EQ(f->GetDerivatives(c, der, 2), fmiOK);
  EXPECT_DOUBLE_EQ(der[0], -25.0);
  EXPECT_DOUBLE_EQ(der[1], 25.0);

  int eventRequests = 0;
  ASSERT_TRUE(rk4(f, c, 0.0, 1000, 1e-3, x, &eventRequests));
  // The sum of the states is now 200, so the equilibrium moves to 200 / 1.5 = 133.33 and V1(1) is
  // about 137.05.
  EXPECT_NEAR(x[0], analyticV1(1.0, 150.0, 50.0), 1e-8);
  EXPECT_NEAR(x[1], 200.0 - analyticV1(1.0, 150.0, 50.0), 1e-8);
  f->FreeModelInstance(c);
}

/* A parameter set before initialization is used by it, and the run follows
 * the solution for that parameter. */
TEST_F(FmuInit, ParameterSetBeforeInitializeIsUsed) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(set(c, VR_R, 4.0), fmiOK);
  fmiEventInfo info;
  ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
  EXPECT_DOUBLE_EQ(get(c, VR_Q1), -12.5); /* (50 - 100) / 4 */
  // R does not affect the start states, so the known values are used without fetching them.
  double x[2] = {200.0, 50.0};
  int eventRequests = 0;
  ASSERT_TRUE(rk4(f, c, 0.0, 1000, 1e-3, x, &eventRequests));
  // Four times the resistance makes the decay four times slower: the rate is 1.5 / 4 = 0.375 and
  // V1(1) is about 189.58.
  EXPECT_NEAR(x[0], analyticV1(1.0, 200.0, 50.0, 0.5, 1.0, 4.0), 1e-8);
  f->FreeModelInstance(c);
}

TEST_F(FmuInit, ZeroResistanceFailsInTheErrorState) {
  fmiComponent c = instantiate(fmiTrue);
  ASSERT_NE(c, nullptr);
  // Setting the parameter succeeds; the failure comes when q1 = (50 - 100) / R is evaluated, hence
  // a=-50 and b=0 in the message.
  ASSERT_EQ(set(c, VR_R, 0.0), fmiOK);
  // Logging is on for this instance, so whatever was logged up to here is dropped and the exact
  // list below starts with Initialize.
  host::clearLog();
  fmiEventInfo info = filledEventInfo(0x3C);
  // Captures descriptor 1, standard output, where the runtime prints its error. The text is
  // available once finish() has been called.
  FdCapture out(1);
  EXPECT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiError);
  const std::string printed = out.finish();
  EXPECT_NE(printed.find("division by zero"), std::string::npos) << printed;
  EXPECT_EQ(host::state(c), ERROR_STATE);
  /* The caller's record is left alone on failure. */
  const fmiEventInfo untouched = filledEventInfo(0x3C);
  EXPECT_TRUE(sameFields(info, untouched));
  /* The runtime's message also reaches the host's logger, once. */
  EXPECT_EQ(messages(host::takeLog()),
            (std::vector<std::string>{"fmiInitialize: toleranceControlled=0 relativeTolerance=1e-06",
                                      "fmiInitialize: division by zero at time 0, (a=-50) / (b=0), where divisor b "
                                      "expression is: R"}));

  double x[2];
  // The error state, 8, is in neither the mask 7 nor the mask 2, so both calls are refused, and
  // each refusal logs one message.
  EXPECT_EQ(f->GetContinuousStates(c, x, 2), fmiError);
  EXPECT_EQ(f->Terminate(c), fmiError);
  EXPECT_EQ(messages(host::takeLog()),
            (std::vector<std::string>{"fmiGetContinuousStates: Illegal call sequence. Expected State: 7.",
                                      "fmiTerminate: Illegal call sequence. Expected State: 2."}));
  f->FreeModelInstance(c); /* the fixture checks that every host block came back */
}

TEST_F(FmuInit, TerminateTwiceFailsAndValuesStayReadable) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  fmiEventInfo info;
  ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
  double x[2] = {200.0, 50.0};
  int eventRequests = 0;
  ASSERT_TRUE(rk4(f, c, 0.0, 250, 1e-3, x, &eventRequests));
  // Taken before Terminate and compared exactly afterwards: ending the run must not alter any
  // value the host can read.
  const std::vector<double> before = all(c);
  EXPECT_NEAR(before[VR_V1], analyticV1(0.25, 200.0, 50.0), 1e-9);

  ASSERT_EQ(f->Terminate(c), fmiOK);
  EXPECT_EQ(host::state(c), TERMINATED);
  EXPECT_EQ(all(c), before);
  double states[2];
  ASSERT_EQ(f->GetContinuousStates(c, states, 2), fmiOK);
  EXPECT_EQ(states[0], x[0]);
  double der[2];
  ASSERT_EQ(f->GetDerivatives(c, der, 2), fmiOK);
  EXPECT_EQ(der[0], before[VR_DER_V1]);
  EXPECT_TRUE(host::takeLog().empty());

  // The instance is in state 4 while Terminate expects 2. The refusal is itself an error, so it
  // moves the instance on to the error state.
  EXPECT_EQ(f->Terminate(c), fmiError);
  const std::vector<FmiLogEntry> log = host::takeLog();
  ASSERT_EQ(log.size(), 1u) << host::joined(log);
  EXPECT_EQ(log[0].message, "fmiTerminate: Illegal call sequence. Expected State: 2.");
  EXPECT_EQ(log[0].status, fmiError);
  EXPECT_EQ(log[0].category, "error");
  EXPECT_EQ(host::state(c), ERROR_STATE);
  f->FreeModelInstance(c);
}

/* States set just before the end and read back only after it: the computed
 * values still follow them (p1 = V1·E1, q1 = (V2·E2 - V1·E1)/R). */
TEST_F(FmuInit, ValuesReadAfterTerminateFollowTheLastStates) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  fmiEventInfo info;
  ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
  // Nothing is read between here and Terminate, so the computed values still belong to the old
  // states when the run ends. For (120, 30) they must become p1 = 60, p2 = 30 and q1 = (30 - 60) /
  // 1 = -30.
  const double x[2] = {120.0, 30.0};
  ASSERT_EQ(f->SetContinuousStates(c, x, 2), fmiOK);
  ASSERT_EQ(f->Terminate(c), fmiOK);
  const std::vector<double> v = all(c);
  EXPECT_EQ(v[VR_V1], 120.0);
  EXPECT_EQ(v[VR_P1], 60.0);
  EXPECT_EQ(v[VR_Q1], -30.0);
  EXPECT_EQ(v[VR_DER_V1], -30.0);
  EXPECT_TRUE(host::takeLog().empty());
  f->FreeModelInstance(c);
}

TEST_F(FmuInit, TracesOfARun) {
  fmiComponent c = instantiate(fmiTrue);
  ASSERT_NE(c, nullptr);
  // Removes the messages of the instantiation, as the list below is compared as a whole, in order.
  host::clearLog();
  fmiEventInfo info;
  ASSERT_EQ(f->Initialize(c, fmiTrue, 1e-4, &info), fmiOK);
  ASSERT_EQ(f->EventUpdate(c, fmiTrue, &info), fmiOK);
  fmiBoolean callEventUpdate;
  ASSERT_EQ(f->CompletedIntegratorStep(c, &callEventUpdate), fmiOK);
  ASSERT_EQ(f->Terminate(c), fmiOK);
  const std::vector<FmiLogEntry> log = host::takeLog();
  const std::vector<std::string> expected = {
      "fmiInitialize: toleranceControlled=1 relativeTolerance=0.0001",
      "fmiInitialization: succeed",
      "fmiEventUpdate: Start Event Update! Next Sample Event 0",
      "fmiEventUpdate: intermediateResults = 0",
      "fmiEventUpdate: Checked for Sample Events! Next Sample Event 0",
      "fmiCompletedIntegratorStep",
      "fmiTerminate",
  };
  EXPECT_EQ(messages(log), expected);
  for (const FmiLogEntry& e : log) {
    // Traces carry fmiOK and the category "log", where failures carry fmiError and "error". The
    // component and the instance name must be those of this instance, so that a host can tell its
    // instances apart.
    EXPECT_EQ(e.status, fmiOK) << e.message;
    EXPECT_EQ(e.category, "log") << e.message;
    EXPECT_EQ(e.component, c) << e.message;
    EXPECT_EQ(e.instanceName, kName) << e.message;
  }
  f->FreeModelInstance(c);
}

/* Checks of the four functions that the life-cycle table does not make. */
struct CallCase {
  // Doubles as the test's name in INSTANTIATE_TEST_SUITE_P, so it must be unique in the table and
  // hold only letters, digits and underscores.
  const char* label;
  // The state the instance is brought to before the call; the test handles INSTANTIATED,
  // INITIALIZED and TERMINATED.
  int state;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  fmiStatus (*call)(const FmiFunctions*, fmiComponent);
  const char* message;
};

// GoogleTest finds this overload by the argument's type and prints the label instead of the raw
// bytes of the struct.
void PrintTo(const CallCase& k, std::ostream* os) { *os << k.label; }

class FmuInitChecks : public FmuInit, public ::testing::WithParamInterface<CallCase> {};

const CallCase kCallCases[] = {
    {"EventUpdateNull", INITIALIZED,
     [](const FmiFunctions* f, fmiComponent c) { return f->EventUpdate(c, fmiFalse, nullptr); },
     "fmiEventUpdate: Invalid argument eventInfo = NULL."},
    {"EventUpdateAfterTerminate", TERMINATED,
     [](const FmiFunctions* f, fmiComponent c) {
       // May stay uninitialized, as the call is refused because of the state.
       fmiEventInfo info;
       return f->EventUpdate(c, fmiFalse, &info);
     },
     "fmiEventUpdate: Illegal call sequence. Expected State: 2."},
    {"CompletedStepBeforeInitialize", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) {
       fmiBoolean b;
       return f->CompletedIntegratorStep(c, &b);
     },
     "fmiCompletedIntegratorStep: Illegal call sequence. Expected State: 2."},
    {"TerminateBeforeInitialize", INSTANTIATED, [](const FmiFunctions* f, fmiComponent c) { return f->Terminate(c); },
     "fmiTerminate: Illegal call sequence. Expected State: 2."},
    {"InitializeAfterTerminate", TERMINATED,
     [](const FmiFunctions* f, fmiComponent c) {
       fmiEventInfo info;
       return f->Initialize(c, fmiFalse, 1e-6, &info);
     },
     "fmiInitialize: Illegal call sequence. Expected State: 1."},
};

TEST_P(FmuInitChecks, RefuseWithTheMessageAndTheErrorState) {
  const CallCase& k = GetParam();
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  fmiEventInfo info;
  // The states are reached in life-cycle order: a case for TERMINATED passes through both blocks,
  // one for INSTANTIATED through neither.
  if (k.state != INSTANTIATED) {
    ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
  }
  if (k.state == TERMINATED) {
    ASSERT_EQ(f->Terminate(c), fmiOK);
  }
  host::clearLog();
  EXPECT_EQ(k.call(f, c), fmiError);
  const std::vector<FmiLogEntry> log = host::takeLog();
  ASSERT_EQ(log.size(), 1u) << host::joined(log);
  EXPECT_EQ(log[0].message, k.message);
  EXPECT_EQ(log[0].status, fmiError);
  EXPECT_EQ(host::state(c), ERROR_STATE);
  f->FreeModelInstance(c);
}

INSTANTIATE_TEST_SUITE_P(Table, FmuInitChecks, ::testing::ValuesIn(kCallCases),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return info.param.label; });

/* ------------------------------- equation systems of a failed initialization */

/* Heap in use by malloc, small and mapped blocks. */
size_t heapInUse() {
  // A large matrix may be mapped separately or taken from the ordinary heap, depending on malloc's
  // current threshold, so both figures are needed to notice one that was not freed.
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Fills neither the matrix nor the right-hand side; these tests care about the system's memory,
// not its solution.
void noEquations(DATA*, LINEAR_SYSTEM_DATA*) {}

/* A linear system of n unknowns: allocating it takes n^2 doubles. */
void giveLinearSystem(fmiComponent c, long n) {
  // Call this after instantiation and before Initialize, which allocates the system's arrays from
  // the size given here. calloc leaves x and A null until then, so the test can see whether that
  // allocation took place.
  DATA* data = host::instanceData(c);
  LINEAR_SYSTEM_DATA* systems = (LINEAR_SYSTEM_DATA*)calloc(1, sizeof(LINEAR_SYSTEM_DATA));
  ASSERT_NE(systems, nullptr);
  systems[0].matrixFunc = noEquations;
  systems[0].rhsFunc = noEquations;
  systems[0].size = n;
  // The replacement comes from calloc and belongs to the instance from here on, which is why the
  // old array is freed and the count below is set to match.
  free(data->simulationInfo.linearSystemData);
  data->simulationInfo.linearSystemData = systems;
  data->modelData.nLinearSystems = 1;
}

// Has static storage because the instance keeps a pointer to the table for as long as it is in
// use.
MODEL_CALLBACKS replacedCallbacks;
// A nonzero result reports failure by return value, which takes Initialize down another path than
// an error thrown during the evaluation.
int unsolvedRemovedEquations(DATA*) { return 1; }

enum InitEnd { THROWS, RETURNS_FAILURE, SUCCEEDS };

struct SystemCase {
  const char* label;
  InitEnd end;
};

void PrintTo(const SystemCase& k, std::ostream* os) { *os << k.label; }

class FmuInitSystems : public FmuInit, public ::testing::WithParamInterface<SystemCase> {};

const SystemCase kSystemCases[] = {
    {"InitializationThrows", THROWS},
    {"InitializationReportsFailure", RETURNS_FAILURE},
    {"InitializationSucceeds", SUCCEEDS},
};

TEST_P(FmuInitSystems, AreGivenBackByFreeModelInstance) {
  const SystemCase& k = GetParam();
  const long n = 1200; /* 11.5 MB of matrix */
  // Measured before the instance exists, so whatever instantiation, initialization and release
  // leave behind counts as growth.
  const size_t heapBefore = heapInUse();

  fmiComponent c = instantiate(fmiTrue);
  ASSERT_NE(c, nullptr);
  giveLinearSystem(c, n);
  DATA* data = host::instanceData(c);
  // Kept so that the instance can be given its own table back before it is freed.
  const MODEL_CALLBACKS* ownCallbacks = data->callback;
  if (k.end == THROWS) {
    ASSERT_EQ(set(c, VR_R, 0.0), fmiOK);
  }
  if (k.end == RETURNS_FAILURE) {
    // The whole table is copied and one entry replaced, so the initialization runs the model's own
    // functions up to the one that reports failure.
    memcpy(&replacedCallbacks, ownCallbacks, sizeof(replacedCallbacks));
    replacedCallbacks.functionRemovedInitialEquations = unsolvedRemovedEquations;
    data->callback = &replacedCallbacks;
  }
  host::clearLog();
  fmiEventInfo info;
  FdCapture out(1);
  const fmiStatus status = f->Initialize(c, fmiFalse, 1e-6, &info);
  out.finish();
  EXPECT_EQ(status, k.end == SUCCEEDS ? fmiOK : fmiError);
  EXPECT_EQ(host::state(c), k.end == SUCCEEDS ? INITIALIZED : ERROR_STATE);
  /* The failure came after the system was set up. */
  const LINEAR_SYSTEM_DATA* system = &data->simulationInfo.linearSystemData[0];
  // Without these two checks the heap comparison would prove nothing: a failure before the
  // allocation would leave no matrix to give back.
  EXPECT_NE(system->x, nullptr);
  EXPECT_NE(system->A, nullptr);
  std::vector<std::string> expected = {"fmiInitialize: toleranceControlled=0 relativeTolerance=1e-06"};
  if (k.end == RETURNS_FAILURE) expected.push_back("fmiInitialization: failed");
  if (k.end == SUCCEEDS) expected.push_back("fmiInitialization: succeed");
  if (k.end == THROWS)
    expected.push_back("fmiInitialize: division by zero at time 0, (a=-50) / (b=0), where divisor b expression is: R");
  EXPECT_EQ(messages(host::takeLog()), expected);

  // Terminate is accepted in the initialized state alone; after a failure the instance is freed
  // straight from the error state.
  if (k.end == SUCCEEDS) {
    ASSERT_EQ(f->Terminate(c), fmiOK);
  }
  data->callback = ownCallbacks;
  f->FreeModelInstance(c);
  // The captured messages take heap memory too, so they are dropped before the second measurement.
  host::clearLog();
#if !defined(__SANITIZE_ADDRESS__)
  /* The sanitizer build has its own allocator (and finds leaks itself). */
  const size_t heapAfter = heapInUse();
  // The 2 MiB allowance absorbs small allocations that remain, yet is far below the 11.5 MB of one
  // matrix. Adding it to heapBefore, rather than subtracting the two unsigned sizes, keeps the
  // check right when the heap shrank.
  EXPECT_LT(heapAfter, heapBefore + (size_t)(2 << 20)) << "heap grew by " << (long)(heapAfter - heapBefore);
#else
  (void)heapBefore;
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, FmuInitSystems, ::testing::ValuesIn(kSystemCases),
                         [](const ::testing::TestParamInfo<SystemCase>& info) { return info.param.label; });

/* ----------------------------------------------------------- event update */

/* The caller's record is output space: whatever it holds, the pass and its
 * result are the same. */
TEST_F(FmuEvent, UpdateIgnoresWhatTheCallersRecordHeld) {
  std::vector<fmiEventInfo> records;
  for (unsigned char byte : {0x00, 0xFF, 0xA5, 0x01}) records.push_back(filledEventInfo(byte));
  // A fixed seed repeats the same bytes in every run, so a failing record can be reproduced by its
  // index.
  std::mt19937 random(20240506u);
  for (int i = 0; i < 3; ++i) {
    fmiEventInfo r;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&r);
    for (size_t b = 0; b < sizeof(r); ++b) bytes[b] = (unsigned char)(random() & 0xFF);
    records.push_back(r);
  }
  fmiEventInfo due = filledEventInfo(0x00); /* claims a time event that is due */
  due.upcomingTimeEvent = fmiTrue;
  due.nextEventTime = 0.1;
  records.push_back(due);

  const double x[2] = {180.0, 70.0};
  bool first = true;
  // Holds the outcome for the first record, the one filled with zeros; the later outcomes must
  // match it exactly.
  fmiEventInfo reference{};
  std::vector<double> referenceValues;
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    // A fresh instance for each record, so a difference can come from the record alone and not
    // from an earlier pass.
    fmiComponent c = instantiate();
    ASSERT_NE(c, nullptr);
    fmiEventInfo info;
    ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
    ASSERT_EQ(f->SetTime(c, 0.3), fmiOK);
    ASSERT_EQ(f->SetContinuousStates(c, x, 2), fmiOK);
    // Must come after Initialize, which writes its own results into info.
    info = records[i];
    ASSERT_EQ(f->EventUpdate(c, fmiFalse, &info), fmiOK);
    EXPECT_EQ(info.iterationConverged, fmiTrue);
    EXPECT_EQ(info.stateValueReferencesChanged, fmiFalse);
    EXPECT_EQ(info.stateValuesChanged, fmiFalse);
    EXPECT_EQ(info.terminateSimulation, fmiFalse);
    EXPECT_EQ(info.upcomingTimeEvent, fmiFalse);
    const std::vector<double> values = all(c);
    // q1 = (70 * 1 - 180 * 0.5) / 1 = -20, which shows that the pass used the states set above and
    // not the start values.
    EXPECT_DOUBLE_EQ(values[VR_Q1], 70.0 - 90.0);
    if (first) {
      reference = info;
      referenceValues = values;
      first = false;
    } else {
      EXPECT_EQ(info.nextEventTime, reference.nextEventTime);
      EXPECT_EQ(values, referenceValues);
    }
    f->FreeModelInstance(c);
  }
  EXPECT_TRUE(host::takeLog().empty());
}

/* A sample(0.5, 0.25) given to an instance: which branch a pass takes shows
 * in whether the relations were updated and whether functionDAE saw the
 * sample active. */
struct SampleProbe {
  int daeCalls;
  // The calls among daeCalls during which samples[0] was set.
  int daeCallsWithSample;
  int relationUpdates;
};
// Global because the callbacks are plain functions that receive nothing but the instance's data;
// the test resets it before each pass.
SampleProbe probe;
MODEL_CALLBACKS sampleCallbacks;
// The instance's own table, to which the probes forward. It must be set before the instance can
// call a probe, and it is what the test restores at the end.
const MODEL_CALLBACKS* modelCallbacks;

void initOneSample(DATA* data) {
  // Writes to element 0 without a check, so giveOneSample must have allocated samplesInfo first.
  // The sample falls due at 0.5, 0.75, 1.0 and so on.
  data->modelData.samplesInfo[0].index = 0;
  data->modelData.samplesInfo[0].start = 0.5;
  data->modelData.samplesInfo[0].interval = 0.25;
}

int probedDAE(DATA* data) {
  ++probe.daeCalls;
  // The flag is looked at before forwarding and inside the call, as it is cleared again by the
  // time EventUpdate returns.
  if (data->simulationInfo.samples[0]) ++probe.daeCallsWithSample;
  return modelCallbacks->functionDAE(data);
}

int probedRelations(DATA* data, int evalZeroCross) {
  ++probe.relationUpdates;
  return modelCallbacks->function_updateRelations(data, evalZeroCross);
}

void giveOneSample(fmiComponent c) {
  // Belongs between instantiation and Initialize, so that the initialization sets up the schedule
  // through initOneSample.
  DATA* data = host::instanceData(c);
  modelCallbacks = data->callback;
  memcpy(&sampleCallbacks, modelCallbacks, sizeof(sampleCallbacks));
  sampleCallbacks.function_initSample = initOneSample;
  sampleCallbacks.functionDAE = probedDAE;
  sampleCallbacks.function_updateRelations = probedRelations;
  data->callback = &sampleCallbacks;
  MODEL_DATA* md = &data->modelData;
  SIMULATION_INFO* si = &data->simulationInfo;
  // The three arrays must have room for nSamples entries each, so they are replaced together with
  // the count. The new blocks come from calloc and pass to the instance.
  free(md->samplesInfo);
  free(si->nextSampleTimes);
  free(si->samples);
  md->samplesInfo = (SAMPLE_INFO*)calloc(1, sizeof(SAMPLE_INFO));
  si->nextSampleTimes = (double*)calloc(1, sizeof(double));
  si->samples = (crv_bool*)calloc(1, sizeof(crv_bool));
  md->nSamples = 1;
}

TEST_F(FmuEvent, TimeEventsComeFromTheInstancesOwnSchedule) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  giveOneSample(c);
  fmiEventInfo info = filledEventInfo(0xFF);
  ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
  EXPECT_EQ(info.upcomingTimeEvent, fmiTrue);
  // The first event is the start of the sample, not start plus interval.
  EXPECT_EQ(info.nextEventTime, 0.5);
  EXPECT_EQ(info.iterationConverged, fmiTrue);

  struct Pass {
    // The passes share one instance whose schedule moves on, so they must stay in order of time,
    // and each row's nextEventTime depends on the rows before it.
    double time;
    unsigned char fill;
    bool sampleDue;
    double nextEventTime;
  };
  const Pass passes[] = {
      {0.2, 0x00, false, 0.5}, /* a record of zeros: "event at 0.0" */
      {0.2, 0xA5, false, 0.5},
      {0.5, 0xFF, true, 0.75}, /* NaN as event time, and the sample is due */
      {0.6, 0x00, false, 0.75},
      {0.75, 0x00, true, 1.0},
  };
  for (const Pass& p : passes) {
    SCOPED_TRACE("time " + std::to_string(p.time) + " fill " + std::to_string(p.fill));
    ASSERT_EQ(f->SetTime(c, p.time), fmiOK);
    // Reset right before the update, so that the counts cover this one pass and not the
    // initialization or an earlier pass.
    probe = SampleProbe{0, 0, 0};
    info = filledEventInfo(p.fill);
    ASSERT_EQ(f->EventUpdate(c, fmiFalse, &info), fmiOK);
    EXPECT_EQ(probe.daeCalls, 1);
    EXPECT_EQ(probe.daeCallsWithSample, p.sampleDue ? 1 : 0);
    // A pass handles either the due sample or the relations. At 0.5 functionDAE runs with the
    // sample active and the relations are not updated; at 0.6 it is the other way round.
    EXPECT_EQ(probe.relationUpdates, p.sampleDue ? 0 : 1);
    EXPECT_EQ(info.iterationConverged, fmiTrue);
    EXPECT_EQ(info.upcomingTimeEvent, fmiTrue);
    // The schedule advances by 0.25 only when the sample is handled: 0.5 becomes 0.75 in the pass
    // at 0.5, stays there at 0.6 and becomes 1.0 at 0.75.
    EXPECT_EQ(info.nextEventTime, p.nextEventTime);
    EXPECT_EQ(host::instanceData(c)->simulationInfo.samples[0], 0) << "the sample is active only during the pass";
  }
  // The probes are taken out before the release, so the instance is freed with the table it was
  // created with.
  host::instanceData(c)->callback = modelCallbacks;
  f->FreeModelInstance(c);
  EXPECT_TRUE(host::takeLog().empty());
}

/* Hosts set the new time and states and finish the step without asking for
 * the derivatives there: the values kept for the step (pre and old values)
 * must still be those of the accepted point. */
TEST_F(FmuEvent, CompletedStepKeepsTheValuesOfTheAcceptedPoint) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  fmiEventInfo info;
  ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
  ASSERT_EQ(f->SetTime(c, 0.1), fmiOK);
  const double x[2] = {150.0, 100.0};
  ASSERT_EQ(f->SetContinuousStates(c, x, 2), fmiOK);
  // Starts as fmiTrue so that the expected fmiFalse must have been written by the call.
  fmiBoolean callEventUpdate = fmiTrue;
  ASSERT_EQ(f->CompletedIntegratorStep(c, &callEventUpdate), fmiOK);
  EXPECT_EQ(callEventUpdate, fmiFalse);
  const DATA* data = host::instanceData(c);
  // For (150, 100) the accepted point has p1 = 75, p2 = 100 and q1 = (100 - 75) / 1 = 25. Values
  // left over from the initialization would show p1 = 100 and q1 = -50 instead.
  const double* pre = data->simulationInfo.realVarsPre;
  EXPECT_EQ(pre[VR_V1], 150.0);
  EXPECT_EQ(pre[VR_P1], 75.0);
  EXPECT_EQ(pre[VR_P2], 100.0);
  EXPECT_EQ(pre[VR_DER_V1], 25.0);
  // Index 1 holds the old values, which must match the accepted point in both the variables and
  // the time.
  EXPECT_EQ(data->localData[1]->realVars[VR_Q1], 25.0);
  EXPECT_EQ(data->localData[1]->timeValue, 0.1);
  f->FreeModelInstance(c);
}

/* A runtime error inside the event functions ends them in the error state. */
TEST_F(FmuEvent, RuntimeErrorsInsideEndInTheErrorState) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "fmiEventUpdate" : "fmiCompletedIntegratorStep");
    fmiComponent c = instantiate();
    ASSERT_NE(c, nullptr);
    fmiEventInfo info;
    ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
    // Set after a successful initialization, so the division first fails when the function under
    // test evaluates the equations.
    ASSERT_EQ(set(c, VR_R, 0.0), fmiOK);
    FdCapture out(1);
    fmiBoolean callEventUpdate;
    const fmiStatus status =
        which == 0 ? f->EventUpdate(c, fmiFalse, &info) : f->CompletedIntegratorStep(c, &callEventUpdate);
    const std::string printed = out.finish();
    EXPECT_EQ(status, fmiError);
    EXPECT_NE(printed.find("division by zero"), std::string::npos) << printed;
    EXPECT_EQ(host::state(c), ERROR_STATE);
    const std::vector<FmiLogEntry> log = host::takeLog();
    ASSERT_EQ(log.size(), 1u) << host::joined(log);
    EXPECT_EQ(log[0].status, fmiError);
    EXPECT_EQ(log[0].category, "error");
    // rfind with position 0 matches at the beginning only, so this tests a prefix that names the
    // failing function. The time is 0 because the test never calls SetTime.
    EXPECT_EQ(log[0].message.rfind(std::string(which == 0 ? "fmiEventUpdate" : "fmiCompletedIntegratorStep") +
                                       ": division by zero at time 0",
                                   0),
              0u)
        << log[0].message;
    f->FreeModelInstance(c);
  }
}

}  // namespace

/* The event path of the generic wrapper and the runtime failures an FMI call
 * must survive, driven through the exported functions of the second FMU
 * library of the tests (the kit's events model: x' = 1 from x = 0, the zero
 * crossing x > 0.5, sample(0.3, 0.5), xDelayed = delay(x, 1.0), and a
 * parameter that makes the derivatives fail). */
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "kit/fmi_host_fixture.h"
#include "kit/fmi_test_host.h"
#include "kit/log_capture.h"
#include "simulation/simulation_data.h"

namespace {

namespace host = fmi_test_host;

enum { INITIALIZED = 2, ERROR_STATE = 8 };
enum { VR_X = 0, VR_DER_X = 1, VR_X_DELAYED = 2, VR_FAIL_WITH = 3 };

class FmuEventsModel : public FmuHostFixture {
 protected:
  const FmiFunctions* ev = nullptr;

  void SetUp() override {
    FmuHostFixture::SetUp();
    std::string error;
    ev = host::loadEvents(&error);
    ASSERT_NE(ev, nullptr) << error;
  }
  fmiComponent instantiate() {
    return ev->InstantiateModel("events", host::eventsGuid(), host::callbacks(), fmiFalse);
  }
  double get(fmiComponent c, fmiValueReference vr) {
    double v = NAN;
    EXPECT_EQ(ev->GetReal(c, &vr, 1, &v), fmiOK) << "vr " << vr;
    return v;
  }
  double indicator(fmiComponent c) {
    double z = NAN;
    EXPECT_EQ(ev->GetEventIndicators(c, &z, 1), fmiOK);
    return z;
  }
  /* The host's side of an accepted step to time t on the ramp x = t. */
  fmiBoolean step(fmiComponent c, double t) {
    fmiBoolean callEventUpdate = fmiTrue;
    EXPECT_EQ(ev->SetTime(c, t), fmiOK);
    EXPECT_EQ(ev->SetContinuousStates(c, &t, 1), fmiOK);
    EXPECT_EQ(ev->CompletedIntegratorStep(c, &callEventUpdate), fmiOK);
    return callEventUpdate;
  }
};

TEST_F(FmuEventsModel, TimeAndStateEventsThroughTheExportedFunctions) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr) << host::joined(host::takeLog());
  fmiEventInfo info;
  ASSERT_EQ(ev->Initialize(c, fmiFalse, 1e-6, &info), fmiOK) << host::joined(host::takeLog());
  EXPECT_EQ(info.iterationConverged, fmiTrue);
  EXPECT_EQ(info.upcomingTimeEvent, fmiTrue);
  EXPECT_EQ(info.nextEventTime, 0.3);
  const DATA* data = host::instanceData(c);

  double der = NAN;
  ASSERT_EQ(ev->GetDerivatives(c, &der, 1), fmiOK);
  EXPECT_EQ(der, 1.0);
  EXPECT_EQ(indicator(c), -1.0);

  /* The time event at the sample: the sample moves on by its interval. */
  EXPECT_EQ(step(c, 0.3), fmiFalse);
  EXPECT_EQ(indicator(c), -1.0);
  ASSERT_EQ(ev->EventUpdate(c, fmiFalse, &info), fmiOK);
  EXPECT_EQ(info.iterationConverged, fmiTrue);
  EXPECT_EQ(info.upcomingTimeEvent, fmiTrue);
  EXPECT_DOUBLE_EQ(info.nextEventTime, 0.8);
  EXPECT_DOUBLE_EQ(data->simulationInfo.nextSampleTimes[0], 0.8);
  EXPECT_EQ(data->simulationInfo.relationsPre[0], 0);

  /* The state event: the indicator changed sign, the relation x > 0.5 is
   * now true and becomes the value before the next event. */
  EXPECT_EQ(step(c, 0.6), fmiFalse);
  EXPECT_EQ(indicator(c), 1.0);
  ASSERT_EQ(ev->EventUpdate(c, fmiFalse, &info), fmiOK);
  EXPECT_EQ(info.iterationConverged, fmiTrue);
  EXPECT_EQ(info.terminateSimulation, fmiFalse);
  EXPECT_DOUBLE_EQ(info.nextEventTime, 0.8);
  EXPECT_EQ(data->simulationInfo.relations[0], 1);
  EXPECT_EQ(data->simulationInfo.relationsPre[0], 1);

  /* The completed steps stored x for the delay: on the ramp its value is the
   * time one second earlier, between stored points too. */
  EXPECT_EQ(step(c, 1.0), fmiFalse);
  ASSERT_EQ(ev->SetTime(c, 1.3), fmiOK);
  double x = 1.3;
  ASSERT_EQ(ev->SetContinuousStates(c, &x, 1), fmiOK);
  EXPECT_NEAR(get(c, VR_X_DELAYED), 0.3, 1e-12);
  ASSERT_EQ(ev->SetTime(c, 1.45), fmiOK);
  x = 1.45;
  ASSERT_EQ(ev->SetContinuousStates(c, &x, 1), fmiOK);
  EXPECT_NEAR(get(c, VR_X_DELAYED), 0.45, 1e-12);

  EXPECT_EQ(ev->Terminate(c), fmiOK);
  EXPECT_TRUE(host::takeLog().empty());
  ev->FreeModelInstance(c);
}

TEST_F(FmuEventsModel, EventIndicatorCountAndArrayAreChecked) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  double z[2];
  EXPECT_EQ(ev->GetEventIndicators(c, z, 2), fmiError);
  EXPECT_EQ(messages(host::takeLog()),
            std::vector<std::string>{"fmiGetEventIndicators: Invalid argument ni = 2. Expected 1."});
  ev->FreeModelInstance(c);
  c = instantiate();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ev->GetEventIndicators(c, nullptr, 1), fmiError);
  EXPECT_EQ(messages(host::takeLog()),
            std::vector<std::string>{"fmiGetEventIndicators: Invalid argument eventIndicators[] = NULL."});
  ev->FreeModelInstance(c);
}

/* An assert, a terminate, a throw of the runtime and a C++ exception in the
 * model each end the call with fmiError and the error state, with one
 * message to the host; the process and the library go on. */
struct FailureCase {
  const char* label;
  double failWith;
  const char* message; /* the logged message starts with it */
};

void PrintTo(const FailureCase& k, std::ostream* os) { *os << k.label; }

class FmuRuntimeFailures : public FmuEventsModel, public ::testing::WithParamInterface<FailureCase> {};

const FailureCase kFailures[] = {
    {"Assert", 1.0, "fmiGetDerivatives: x = "},
    {"Terminate", 2.0, "fmiGetDerivatives: the model asks to stop at time "},
    {"Throw", 3.0, "fmiGetDerivatives: Assertion triggered by external C function"},
    {"CxxException", 4.0, "fmiGetDerivatives: Unexpected internal error."},
};

TEST_P(FmuRuntimeFailures, EndTheCallInTheErrorState) {
  const FailureCase& k = GetParam();
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  const fmiValueReference vr = VR_FAIL_WITH;
  ASSERT_EQ(ev->SetReal(c, &vr, 1, &k.failWith), fmiOK);
  double der = -7.0;
  {
    FdCapture err(2);
    EXPECT_EQ(ev->GetDerivatives(c, &der, 1), fmiError);
    err.finish();
  }
  EXPECT_EQ(der, -7.0);
  EXPECT_EQ(host::state(c), ERROR_STATE);
  const std::vector<FmiLogEntry> log = host::takeLog();
  ASSERT_EQ(log.size(), 1u) << host::joined(log);
  EXPECT_EQ(log[0].status, fmiError);
  EXPECT_EQ(log[0].category, "error");
  EXPECT_EQ(log[0].message.rfind(k.message, 0), 0u) << log[0].message;
  EXPECT_EQ(ev->GetDerivatives(c, &der, 1), fmiError);
  EXPECT_EQ(messages(host::takeLog()),
            std::vector<std::string>{"fmiGetDerivatives: Illegal call sequence. Expected State: 7."});
  ev->FreeModelInstance(c);

  fmiComponent d = instantiate();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ev->GetDerivatives(d, &der, 1), fmiOK);
  EXPECT_EQ(der, 1.0);
  ev->FreeModelInstance(d);
}

INSTANTIATE_TEST_SUITE_P(Table, FmuRuntimeFailures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

}  // namespace

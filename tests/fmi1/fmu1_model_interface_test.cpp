/* The exported functions of the FMU library, driven through dlopen by the
 * test host the way an FMI 1.0 importer drives them. */
#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/fmi_host_fixture.h"
#include "kit/fmi_test_host.h"
#include "kit/log_capture.h"
#include "simulation/simulation_data.h"

namespace {

namespace host = fmi_test_host;

// One bit per state, so a function's permitted states add up to the number in its message: 3 is
// instantiated or initialized, 7 adds terminated. The error state, 8, is in none of the masks the
// tests expect.
enum { INSTANTIATED = 1, INITIALIZED = 2, TERMINATED = 4, ERROR_STATE = 8 };

const char* kName = "Test FMI 1.0 ME";

class FmuTest : public FmuHostFixture {
 protected:
  // Uses the GUID the library accepts and the counting callbacks of the test host. Logging is off
  // by default, so a test that expects one log entry is not disturbed by traces. The caller frees
  // the instance.
  fmiComponent instantiate(const char* name = kName, fmiBoolean loggingOn = fmiFalse) {
    return f->InstantiateModel(name, host::modelGuid(), host::callbacks(), loggingOn);
  }
};

// Starts from NAN, which equals nothing, so a read that fails without writing cannot pass a later
// comparison by accident.
double getReal(const FmiFunctions* f, fmiComponent c, fmiValueReference vr) {
  double v = NAN;
  EXPECT_EQ(f->GetReal(c, &vr, 1, &v), fmiOK) << "vr " << vr;
  return v;
}

// Hands the status back unchecked, unlike getReal, so the caller decides whether success is
// required.
fmiStatus setReal(const FmiFunctions* f, fmiComponent c, fmiValueReference vr, double v) {
  return f->SetReal(c, &vr, 1, &v);
}

/* Takes a new instance into the given state with the calls a host makes. */
void reach(const FmiFunctions* f, fmiComponent c, int state) {
  fmiEventInfo info;
  // A terminated instance has to pass through initialization, because fmiTerminate is accepted
  // only in state 2. For INSTANTIATED no call is made at all.
  if (state == INITIALIZED || state == TERMINATED) {
    ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
  }
  if (state == TERMINATED) {
    ASSERT_EQ(f->Terminate(c), fmiOK);
  }
  if (state == ERROR_STATE) {
    // Asking for 3 states of a model with 2 is an argument error, and that alone moves the
    // instance to the error state. It also leaves a log entry, which callers clear before they
    // look at their own.
    double v[3];
    EXPECT_EQ(f->GetContinuousStates(c, v, 3), fmiError);
  }
  // A failed assertion here ends only this helper, not the test that called it.
  ASSERT_EQ(host::state(c), state);
}

/* ------------------------------------------------------- argument checks */

struct CheckCase {
  // Becomes the name of the test, so it must be unique in the table and consist of letters, digits
  // and underscores.
  const char* label;
  int state; /* the instance is in this state when the call is made */
  std::function<fmiStatus(const FmiFunctions*, fmiComponent)> call;
  // The complete text expected in the log, compared character by character.
  const char* message;
};

/* gtest would otherwise print the raw bytes, padding included. */
void PrintTo(const CheckCase& k, std::ostream* os) { *os << k.label; }

// Joins the fixture, which supplies the loaded functions, with a table row from GetParam, so each
// row runs as a test of its own on a fresh instance.
class FmuArgumentChecks : public FmuTest, public ::testing::WithParamInterface<CheckCase> {};

// These are existing references of Real variables. Passing kVr + 1 or kVr + 2 makes a refusal
// start at 1 or 2, which shows that the message names the reference given and not a constant.
const fmiValueReference kVr[3] = {0, 1, 2};
// The buffers live at namespace scope so that the capture-free lambdas of the table can reach
// them. They are at least as long as the largest count used with them, apart from the row that
// passes a count beyond 32 bits.
double realBuffer[4];
fmiInteger integerBuffer[3] = {7, 7, 7};
fmiBoolean booleanBuffer[3];
fmiString stringBuffer[3];
fmiString oneString[1] = {"text"};
fmiEventInfo eventInfoBuffer;

// Each row makes one call that breaks a single rule, in a state where the other checks for that
// call are met, so the expected message can have only one cause.
const CheckCase kCheckCases[] = {
    {"StatesCountTooLarge", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetContinuousStates(c, realBuffer, 3); },
     "fmiGetContinuousStates: Invalid argument nx = 3. Expected 2."},
    {"SetStatesBeforeInitialize", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->SetContinuousStates(c, realBuffer, 2); },
     "fmiSetContinuousStates: Illegal call sequence. Expected State: 2."},
    {"SetStatesNull", INITIALIZED,
     [](const FmiFunctions* f, fmiComponent c) { return f->SetContinuousStates(c, nullptr, 2); },
     "fmiSetContinuousStates: Invalid argument x[] = NULL."},
    {"StatesNull", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetContinuousStates(c, nullptr, 2); },
     "fmiGetContinuousStates: Invalid argument states[] = NULL."},
    {"DerivativesNull", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetDerivatives(c, nullptr, 2); },
     "fmiGetDerivatives: Invalid argument derivatives[] = NULL."},
    /* size_t is compared in full: 2^32 + 2 must not pass as 2. */
    {"DerivativesCountBeyond32Bits", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) {
       // The cast comes before the addition on purpose: in 32 bits the sum would wrap to 2, the
       // correct count, and the call would be accepted.
       return f->GetDerivatives(c, realBuffer, (size_t)UINT32_MAX + 3);
     },
     "fmiGetDerivatives: Invalid argument nx = 4294967298. Expected 2."},
    {"EventIndicatorsCount", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetEventIndicators(c, realBuffer, 1); },
     "fmiGetEventIndicators: Invalid argument ni = 1. Expected 0."},
    {"NominalsNull", TERMINATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetNominalContinuousStates(c, nullptr, 2); },
     "fmiGetNominalContinuousStates: Invalid argument x_nominal[] = NULL."},
    {"StateReferencesCount", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) {
       fmiValueReference vrx[2];
       return f->GetStateValueReferences(c, vrx, 1);
     },
     "fmiGetStateValueReferences: Invalid argument nx = 1. Expected 2."},
    {"StateReferencesNull", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetStateValueReferences(c, nullptr, 2); },
     "fmiGetStateValueReferences: Invalid argument vrx[] = NULL."},
    {"GetRealReference11", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) {
       // References run from 0 to 10, so 11 is the first one past the end.
       const fmiValueReference vr = 11;
       return f->GetReal(c, &vr, 1, realBuffer);
     },
     "fmiGetReal: Illegal value reference 11."},
    {"GetRealValuesNull", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetReal(c, kVr, 1, nullptr); },
     "fmiGetReal: Invalid argument value[] = NULL."},
    {"GetRealReferencesNull", INITIALIZED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetReal(c, nullptr, 1, realBuffer); },
     "fmiGetReal: Invalid argument vr[] = NULL."},
    {"SetRealReferencesNull", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->SetReal(c, nullptr, 1, realBuffer); },
     "fmiSetReal: Invalid argument vr[] = NULL."},
    {"SetRealValuesNull", INITIALIZED,
     [](const FmiFunctions* f, fmiComponent c) { return f->SetReal(c, kVr, 1, nullptr); },
     "fmiSetReal: Invalid argument value[] = NULL."},
    {"SetRealReference4294967295", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) {
       // The largest 32-bit value, at the far end of the range; a comparison made with signed
       // numbers would take it for -1 and let it through.
       const fmiValueReference vr = fmiUndefinedValueReference;
       const double v = 1.0;
       return f->SetReal(c, &vr, 1, &v);
     },
     "fmiSetReal: Illegal value reference 4294967295."},
    {"SetRealWhenTerminated", TERMINATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->SetReal(c, kVr, 1, realBuffer); },
     "fmiSetReal: Illegal call sequence. Expected State: 3."},
    {"SetTimeWhenTerminated", TERMINATED, [](const FmiFunctions* f, fmiComponent c) { return f->SetTime(c, 1.0); },
     "fmiSetTime: Illegal call sequence. Expected State: 3."},
    {"SetIntegerOneElement", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->SetInteger(c, kVr, 1, integerBuffer); },
     "fmiSetInteger: Illegal value reference 0."},
    {"SetBooleanOneElement", INITIALIZED,
     [](const FmiFunctions* f, fmiComponent c) { return f->SetBoolean(c, kVr + 2, 1, booleanBuffer); },
     "fmiSetBoolean: Illegal value reference 2."},
    {"SetStringOneElement", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->SetString(c, kVr + 1, 1, oneString); },
     "fmiSetString: Illegal value reference 1."},
    {"SetStringValuesNull", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->SetString(c, kVr, 1, nullptr); },
     "fmiSetString: Invalid argument value[] = NULL."},
    /* The getters of the types the model does not have refuse every
     * reference instead of leaving the array unwritten behind fmiOK. */
    {"GetIntegerThreeElements", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetInteger(c, kVr, 3, integerBuffer); },
     "fmiGetInteger: Illegal value reference 0."},
    {"GetBooleanOneElement", TERMINATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetBoolean(c, kVr + 1, 1, booleanBuffer); },
     "fmiGetBoolean: Illegal value reference 1."},
    {"GetStringOneElement", INITIALIZED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetString(c, kVr, 1, stringBuffer); },
     "fmiGetString: Illegal value reference 0."},
    {"GetStringReferencesNull", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->GetString(c, nullptr, 1, stringBuffer); },
     "fmiGetString: Invalid argument vr[] = NULL."},
    {"ExternalFunctionAfterInitialize", INITIALIZED,
     [](const FmiFunctions* f, fmiComponent c) { return f->SetExternalFunction(c, nullptr, 0, nullptr); },
     "fmiSetExternalFunction: Illegal call sequence. Expected State: 1."},
    {"ExternalFunctionReference", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) {
       // The model has no external functions, so even reference 0 is refused; the array itself is
       // present, so its absence is not what gets reported.
       const void* fn[1] = {nullptr};
       return f->SetExternalFunction(c, kVr, 1, fn);
     },
     "fmiSetExternalFunction: Illegal value reference 0."},
    {"InitializeEventInfoNull", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->Initialize(c, fmiFalse, 1e-6, nullptr); },
     "fmiInitialize: Invalid argument eventInfo = NULL."},
    {"InitializeTwice", INITIALIZED,
     [](const FmiFunctions* f, fmiComponent c) { return f->Initialize(c, fmiFalse, 1e-6, &eventInfoBuffer); },
     "fmiInitialize: Illegal call sequence. Expected State: 1."},
    {"EventUpdateBeforeInitialize", INSTANTIATED,
     [](const FmiFunctions* f, fmiComponent c) { return f->EventUpdate(c, fmiFalse, &eventInfoBuffer); },
     "fmiEventUpdate: Illegal call sequence. Expected State: 2."},
    {"CompletedStepNull", INITIALIZED,
     [](const FmiFunctions* f, fmiComponent c) { return f->CompletedIntegratorStep(c, nullptr); },
     "fmiCompletedIntegratorStep: Invalid argument callEventUpdate = NULL."},
    {"TerminateTwice", TERMINATED, [](const FmiFunctions* f, fmiComponent c) { return f->Terminate(c); },
     "fmiTerminate: Illegal call sequence. Expected State: 2."},
};

TEST_P(FmuArgumentChecks, LogsTheMessageAndEntersTheErrorState) {
  const CheckCase& k = GetParam();
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  reach(f, c, k.state);
  // Reaching the error or terminated state may have logged something; from here on only the call
  // under test counts.
  host::clearLog();

  EXPECT_EQ(k.call(f, c), fmiError);
  std::vector<FmiLogEntry> log = host::takeLog();
  // Exactly one entry: the check must stop at the first problem and must not report it twice.
  ASSERT_EQ(log.size(), 1u) << host::joined(log);
  EXPECT_EQ(log[0].message, k.message);
  EXPECT_EQ(log[0].status, fmiError);
  EXPECT_EQ(log[0].category, "error");
  EXPECT_EQ(log[0].component, c);
  EXPECT_EQ(log[0].instanceName, kName);
  EXPECT_EQ(host::state(c), ERROR_STATE);

  /* The error state is final: any later call but the release fails. */
  double v[2];
  // Both calls would be correct in any other state, so the refusals below come from the state
  // alone. takeLog has emptied the log, which leaves just these two entries to count.
  EXPECT_EQ(f->GetContinuousStates(c, v, 2), fmiError);
  EXPECT_EQ(f->SetDebugLogging(c, fmiTrue), fmiError);
  log = host::takeLog();
  ASSERT_EQ(log.size(), 2u) << host::joined(log);
  EXPECT_EQ(log[0].message, "fmiGetContinuousStates: Illegal call sequence. Expected State: 7.");
  EXPECT_EQ(log[1].message, "fmiSetDebugLogging: Illegal call sequence. Expected State: 7.");
  // Releasing works from the error state too, and the instance has to be given back like any
  // other.
  f->FreeModelInstance(c);
}

INSTANTIATE_TEST_SUITE_P(Table, FmuArgumentChecks, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.label; });

/* Every function but the release, in the error state, with its own mask. */
TEST_F(FmuTest, ErrorStateRefusesEveryFunctionWithItsMask) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  reach(f, c, ERROR_STATE);
  host::clearLog();
  double v[2];
  fmiValueReference vrx[2];
  fmiBoolean b = 0;
  fmiEventInfo info;
  EXPECT_EQ(f->SetDebugLogging(c, 0), fmiError);
  EXPECT_EQ(f->SetTime(c, 0.0), fmiError);
  EXPECT_EQ(f->SetContinuousStates(c, v, 2), fmiError);
  EXPECT_EQ(f->CompletedIntegratorStep(c, &b), fmiError);
  // Null arrays with a count of 0 are accepted in the permitted states, as EmptyCallsPass shows,
  // so it is the state that is refused here and not the arguments.
  EXPECT_EQ(f->SetReal(c, nullptr, 0, nullptr), fmiError);
  EXPECT_EQ(f->SetInteger(c, nullptr, 0, nullptr), fmiError);
  EXPECT_EQ(f->SetBoolean(c, nullptr, 0, nullptr), fmiError);
  EXPECT_EQ(f->SetString(c, nullptr, 0, nullptr), fmiError);
  EXPECT_EQ(f->Initialize(c, 0, 1e-6, &info), fmiError);
  EXPECT_EQ(f->GetDerivatives(c, v, 2), fmiError);
  EXPECT_EQ(f->GetEventIndicators(c, nullptr, 0), fmiError);
  EXPECT_EQ(f->GetReal(c, nullptr, 0, nullptr), fmiError);
  EXPECT_EQ(f->GetInteger(c, nullptr, 0, nullptr), fmiError);
  EXPECT_EQ(f->GetBoolean(c, nullptr, 0, nullptr), fmiError);
  EXPECT_EQ(f->GetString(c, nullptr, 0, nullptr), fmiError);
  EXPECT_EQ(f->EventUpdate(c, 0, &info), fmiError);
  EXPECT_EQ(f->GetContinuousStates(c, v, 2), fmiError);
  EXPECT_EQ(f->GetNominalContinuousStates(c, v, 2), fmiError);
  EXPECT_EQ(f->GetStateValueReferences(c, vrx, 2), fmiError);
  EXPECT_EQ(f->Terminate(c), fmiError);
  EXPECT_EQ(f->SetExternalFunction(c, nullptr, 0, nullptr), fmiError);
  const std::vector<std::string> expected = {
      "fmiSetDebugLogging: Illegal call sequence. Expected State: 7.",
      "fmiSetTime: Illegal call sequence. Expected State: 3.",
      "fmiSetContinuousStates: Illegal call sequence. Expected State: 2.",
      "fmiCompletedIntegratorStep: Illegal call sequence. Expected State: 2.",
      "fmiSetReal: Illegal call sequence. Expected State: 3.",
      "fmiSetInteger: Illegal call sequence. Expected State: 3.",
      "fmiSetBoolean: Illegal call sequence. Expected State: 3.",
      "fmiSetString: Illegal call sequence. Expected State: 3.",
      "fmiInitialize: Illegal call sequence. Expected State: 1.",
      "fmiGetDerivatives: Illegal call sequence. Expected State: 7.",
      "fmiGetEventIndicators: Illegal call sequence. Expected State: 7.",
      "fmiGetReal: Illegal call sequence. Expected State: 7.",
      "fmiGetInteger: Illegal call sequence. Expected State: 7.",
      "fmiGetBoolean: Illegal call sequence. Expected State: 7.",
      "fmiGetString: Illegal call sequence. Expected State: 7.",
      "fmiEventUpdate: Illegal call sequence. Expected State: 2.",
      "fmiGetContinuousStates: Illegal call sequence. Expected State: 7.",
      "fmiGetNominalContinuousStates: Illegal call sequence. Expected State: 7.",
      "fmiGetStateValueReferences: Illegal call sequence. Expected State: 7.",
      "fmiTerminate: Illegal call sequence. Expected State: 2.",
      "fmiSetExternalFunction: Illegal call sequence. Expected State: 1.",
  };
  // The whole list is compared, so each call must log exactly one message, in the order of the
  // calls. A new call above needs its line at the same position in the expected list.
  EXPECT_EQ(messages(host::takeLog()), expected);
  f->FreeModelInstance(c);
}

// Without an instance there is no logger to report to, so the status is the only sign of failure.
// The test also checks that releasing null is accepted and logs nothing.
TEST_F(FmuTest, NullInstanceFailsSilently) {
  double v[2];
  fmiValueReference vrx[2];
  fmiBoolean b = 0;
  fmiEventInfo info;
  EXPECT_EQ(f->SetDebugLogging(nullptr, 1), fmiError);
  EXPECT_EQ(f->SetTime(nullptr, 0.0), fmiError);
  EXPECT_EQ(f->SetContinuousStates(nullptr, v, 2), fmiError);
  EXPECT_EQ(f->CompletedIntegratorStep(nullptr, &b), fmiError);
  EXPECT_EQ(f->SetReal(nullptr, nullptr, 0, nullptr), fmiError);
  EXPECT_EQ(f->Initialize(nullptr, 0, 1e-6, &info), fmiError);
  EXPECT_EQ(f->GetDerivatives(nullptr, v, 2), fmiError);
  EXPECT_EQ(f->GetReal(nullptr, nullptr, 0, nullptr), fmiError);
  EXPECT_EQ(f->GetString(nullptr, nullptr, 0, nullptr), fmiError);
  EXPECT_EQ(f->EventUpdate(nullptr, 0, &info), fmiError);
  EXPECT_EQ(f->GetStateValueReferences(nullptr, vrx, 2), fmiError);
  EXPECT_EQ(f->Terminate(nullptr), fmiError);
  f->FreeModelInstance(nullptr);
  EXPECT_TRUE(host::takeLog().empty());
}

/* Calls a host makes with no elements, before and after initialization. */
TEST_F(FmuTest, EmptyCallsPass) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  // The order matters, because an instance cannot return to the instantiated state. The first
  // round uses it as created, and the second initializes that same instance.
  for (int state : {INSTANTIATED, INITIALIZED}) {
    if (state == INITIALIZED) reach(f, c, state);
    EXPECT_EQ(f->GetReal(c, nullptr, 0, nullptr), fmiOK);
    EXPECT_EQ(f->SetReal(c, nullptr, 0, nullptr), fmiOK);
    EXPECT_EQ(f->SetInteger(c, nullptr, 0, nullptr), fmiOK);
    EXPECT_EQ(f->SetBoolean(c, nullptr, 0, nullptr), fmiOK);
    EXPECT_EQ(f->SetString(c, nullptr, 0, nullptr), fmiOK);
    EXPECT_EQ(f->GetInteger(c, nullptr, 0, nullptr), fmiOK);
    EXPECT_EQ(f->GetBoolean(c, nullptr, 0, nullptr), fmiOK);
    EXPECT_EQ(f->GetString(c, nullptr, 0, nullptr), fmiOK);
    EXPECT_EQ(f->GetEventIndicators(c, nullptr, 0), fmiOK);
    // An empty call must not change the state either, neither into the error state nor onwards.
    EXPECT_EQ(host::state(c), state);
  }
  EXPECT_TRUE(host::takeLog().empty());
  f->FreeModelInstance(c);
}

TEST_F(FmuTest, GetIntegerLeavesTheArrayAloneWhenRefusing) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  // Three different values, so that a write to any element, or a shifted copy, would show.
  fmiInteger values[3] = {7, 8, 9};
  const fmiValueReference vr[3] = {0, 1, 2};
  EXPECT_EQ(f->GetInteger(c, vr, 3, values), fmiError);
  EXPECT_EQ(values[0], 7);
  EXPECT_EQ(values[1], 8);
  EXPECT_EQ(values[2], 9);
  f->FreeModelInstance(c);
}

/* ------------------------------------------------------------------ values */

TEST_F(FmuTest, IdentifiesItself) {
  EXPECT_STREQ(f->GetModelTypesPlatform(), "standard32");
  EXPECT_STREQ(f->GetVersion(), "1.0");
}

/* p1 = V1*E1, p2 = V2*E2, q1 = (p2 - p1)/R, der(V1) = q1, der(V2) = -q1. */
TEST_F(FmuTest, DerivativesAtTheStartValuesAndAfterSettingE1) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  double der[2] = {0, 0};
  ASSERT_EQ(f->GetDerivatives(c, der, 2), fmiOK);
  EXPECT_DOUBLE_EQ(der[0], -50.0);
  EXPECT_DOUBLE_EQ(der[1], 50.0);
  // Indexed by value reference: V1, V2, der(V1), der(V2), p1, p2, q1, E1, E2, R, q2. With the
  // start values p1 = 200 * 0.5 = 100, p2 = 50 * 1 = 50, q1 = (50 - 100) / 1 = -50, and q2 is its
  // negative, 50.
  const double expected[11] = {200.0, 50.0, -50.0, 50.0, 100.0, 50.0, -50.0, 0.5, 1.0, 1.0, 50.0};
  for (fmiValueReference vr = 0; vr < 11; ++vr) EXPECT_DOUBLE_EQ(getReal(f, c, vr), expected[vr]) << "vr " << vr;

  ASSERT_EQ(setReal(f, c, 7, 2.0), fmiOK); /* E1 */
  // Evaluates again after the parameter change, so the two reads below see results for E1 = 2: p1
  // = 200 * 2 = 400 and q2 = 350.
  ASSERT_EQ(f->GetDerivatives(c, der, 2), fmiOK);
  EXPECT_DOUBLE_EQ(der[0], -350.0); /* (50 - 400) / 1 */
  EXPECT_DOUBLE_EQ(der[1], 350.0);
  EXPECT_DOUBLE_EQ(getReal(f, c, 4), 400.0);
  EXPECT_DOUBLE_EQ(getReal(f, c, 10), 350.0);
  EXPECT_TRUE(host::takeLog().empty());
  f->FreeModelInstance(c);
}

TEST_F(FmuTest, StatesNominalsAndStateReferences) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  double x[2] = {0, 0};
  ASSERT_EQ(f->GetContinuousStates(c, x, 2), fmiOK);
  // Exact comparison is right here, since states are stored values and no arithmetic has touched
  // them.
  EXPECT_EQ(x[0], 200.0);
  EXPECT_EQ(x[1], 50.0);
  double nominal[2] = {0, 0};
  ASSERT_EQ(f->GetNominalContinuousStates(c, nominal, 2), fmiOK);
  EXPECT_EQ(nominal[0], 1.0);
  EXPECT_EQ(nominal[1], 1.0);
  // 99 is outside the range of references, so an element the call does not write is noticed.
  fmiValueReference vrx[2] = {99, 99};
  ASSERT_EQ(f->GetStateValueReferences(c, vrx, 2), fmiOK);
  EXPECT_EQ(vrx[0], 0u);
  EXPECT_EQ(vrx[1], 1u);

  // States can be set only in state 2, although reading them, as above, is allowed before
  // initialization.
  reach(f, c, INITIALIZED);
  const double newStates[2] = {150.0, 100.0};
  ASSERT_EQ(f->SetContinuousStates(c, newStates, 2), fmiOK);
  ASSERT_EQ(f->GetContinuousStates(c, x, 2), fmiOK);
  EXPECT_EQ(x[0], 150.0);
  EXPECT_EQ(x[1], 100.0);
  f->FreeModelInstance(c);
}

TEST_F(FmuTest, Q2IsTheNegatedQ1BothWays) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  // References 10 and 6 show one quantity with opposite signs. Writing 5 through 10 must read as
  // -5 through 6, and the write through 6 below must come back negated through 10. The numbers are
  // exact in binary, so exact comparison holds.
  ASSERT_EQ(setReal(f, c, 10, 5.0), fmiOK);
  EXPECT_EQ(getReal(f, c, 6), -5.0);
  EXPECT_EQ(getReal(f, c, 10), 5.0);
  ASSERT_EQ(setReal(f, c, 6, 12.25), fmiOK);
  EXPECT_EQ(getReal(f, c, 10), -12.25);
  f->FreeModelInstance(c);
}

TEST_F(FmuTest, SetRealStopsAtTheFirstBadReferenceKeepingEarlierOnes) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  // A legal reference, an illegal one and another legal one, so that the array shows what happens
  // on both sides of the error.
  const fmiValueReference vr[3] = {7, 12, 8};
  const double v[3] = {3.0, 4.0, 5.0};
  EXPECT_EQ(f->SetReal(c, vr, 3, v), fmiError);
  EXPECT_EQ(messages(host::takeLog()), std::vector<std::string>{"fmiSetReal: Illegal value reference 12."});
  EXPECT_EQ(host::state(c), ERROR_STATE);
  /* The getters refuse in the error state: look at the stored values. */
  const double* parameters = host::instanceData(c)->simulationInfo.realParameter;
  // Index 0 holds E1, written before the bad reference was met. Index 1 holds E2, which still has
  // its start value 1 because the loop never reached the 5.
  EXPECT_EQ(parameters[0], 3.0);
  EXPECT_EQ(parameters[1], 1.0);
  f->FreeModelInstance(c);
}

/* A host that sets time and states and then reads outputs without asking
 * for the derivatives gets values of that point, not of an earlier one. */
TEST_F(FmuTest, GetRealEvaluatesAfterSettersWhenInitialized) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  reach(f, c, INITIALIZED);
  // The setters only store values. No derivatives are requested after them, so the first read of a
  // computed value has to trigger the evaluation itself.
  ASSERT_EQ(f->SetTime(c, 0.25), fmiOK);
  const double x[2] = {150.0, 100.0};
  ASSERT_EQ(f->SetContinuousStates(c, x, 2), fmiOK);
  // For V1 = 150 and V2 = 100: p1 = 150 * 0.5 = 75, p2 = 100 * 1 = 100, q1 = (100 - 75) / 1 = 25.
  EXPECT_DOUBLE_EQ(getReal(f, c, 4), 75.0);   /* p1 */
  EXPECT_DOUBLE_EQ(getReal(f, c, 5), 100.0);  /* p2 */
  EXPECT_DOUBLE_EQ(getReal(f, c, 6), 25.0);   /* q1 */
  EXPECT_DOUBLE_EQ(getReal(f, c, 10), -25.0); /* q2 */
  EXPECT_DOUBLE_EQ(getReal(f, c, 2), 25.0);   /* der(V1) */

  ASSERT_EQ(setReal(f, c, 9, 2.0), fmiOK); /* R */
  // The new R makes the values stale a second time: 25 / 2 = 12.5.
  EXPECT_DOUBLE_EQ(getReal(f, c, 6), 12.5);
  EXPECT_DOUBLE_EQ(getReal(f, c, 3), -12.5);
  f->FreeModelInstance(c);
}

/* A computed value the host writes stays until something the equations
 * read changes: only states, parameters and time make the values stale. */
TEST_F(FmuTest, ComputedValueWrittenByTheHostSurvivesUntilAnInputChanges) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  reach(f, c, INITIALIZED);
  ASSERT_EQ(setReal(f, c, 10, 5.0), fmiOK); /* q2 */
  EXPECT_EQ(getReal(f, c, 6), -5.0);        /* q1 */
  EXPECT_EQ(getReal(f, c, 10), 5.0);
  ASSERT_EQ(setReal(f, c, 4, 1.0), fmiOK); /* p1 */
  // p1 keeps the written 1 and q1 keeps -5. Had this write caused an evaluation, they would read
  // 100 and -50.
  EXPECT_EQ(getReal(f, c, 4), 1.0);
  EXPECT_EQ(getReal(f, c, 6), -5.0);
  /* A parameter changes: everything computed is evaluated again. */
  ASSERT_EQ(setReal(f, c, 8, 2.0), fmiOK); /* E2 */
  // The evaluation replaces what the host wrote: p1 is 200 * 0.5 = 100 again, not 1.
  EXPECT_DOUBLE_EQ(getReal(f, c, 4), 100.0);
  EXPECT_DOUBLE_EQ(getReal(f, c, 6), 0.0); /* (2 * 50 - 100) / 1 */
  f->FreeModelInstance(c);
}

/* Every reference is checked before anything is evaluated: the illegal one
 * is reported, not the division by zero the evaluation would raise. */
TEST_F(FmuTest, GetRealChecksEveryReferenceBeforeEvaluating) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  reach(f, c, INITIALIZED);
  // With R = 0 the values are stale and cannot be evaluated, so any evaluation would betray itself
  // by its message.
  ASSERT_EQ(setReal(f, c, 9, 0.0), fmiOK);
  // Reference 6 is legal and needs an evaluation; the illegal 11 comes after it. Handling the
  // references one at a time would divide by zero before reaching the second.
  const fmiValueReference vr[2] = {6, 11};
  double v[2] = {-1.0, -1.0};
  FdCapture out(1);
  EXPECT_EQ(f->GetReal(c, vr, 2, v), fmiError);
  const std::string printed = out.finish();
  EXPECT_EQ(printed.find("division by zero"), std::string::npos) << printed;
  EXPECT_EQ(messages(host::takeLog()), std::vector<std::string>{"fmiGetReal: Illegal value reference 11."});
  // The legal element stays unwritten as well: a refused call delivers nothing.
  EXPECT_EQ(v[0], -1.0);
  EXPECT_EQ(host::state(c), ERROR_STATE);
  f->FreeModelInstance(c);
}

/* The values the unit starts from are the start attributes of its
 * description, which comes from the same table. */
TEST_F(FmuTest, StartValuesAreThoseOfTheModelDescription) {
  std::ifstream in(std::string(CRV_BINARY_DIR) + "/generated/modelDescription.xml", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  int checked = 0;
  // The trailing space restricts the search to opening tags of exactly this element, and at + 1
  // moves it past the one just handled.
  for (size_t at = text.find("<ScalarVariable "); at != std::string::npos;
       at = text.find("<ScalarVariable ", at + 1)) {
    const size_t end = text.find("</ScalarVariable>", at);
    // Cut down to one variable, so that the search for a start attribute cannot run on into the
    // next variable.
    const std::string variable = text.substr(at, end - at);
    const size_t vrAt = variable.find("valueReference=\"");
    const size_t startAt = variable.find("start=\"");
    ASSERT_NE(vrAt, std::string::npos);
    // Computed variables carry no start attribute and have nothing to compare.
    if (startAt == std::string::npos) continue;
    // 16 is the length of valueReference=" and 7 that of start=", so each conversion begins at the
    // first digit and stops at the closing quote.
    const fmiValueReference vr = (fmiValueReference)strtoul(variable.c_str() + vrAt + 16, nullptr, 10);
    const double start = strtod(variable.c_str() + startAt + 7, nullptr);
    EXPECT_EQ(getReal(f, c, vr), start) << variable;
    ++checked;
  }
  // Without a count, a text search that matched nothing would pass.
  EXPECT_EQ(checked, 5); /* V1, V2, E1, E2, R */
  f->FreeModelInstance(c);
}

/* A host's logger that throws a C++ exception: the call ends in the error
 * state, whether the exception comes from the wrapper's own trace or from
 * inside the runtime. */
bool loggerThrows = false;
// Silent while the flag is off, so a test can pass through the setup calls, which also log, and
// fail only the call it is about.
void throwingLogger(fmiComponent c, fmiString name, fmiStatus status, fmiString category, fmiString message, ...) {
  if (loggerThrows) throw std::runtime_error("the host's logger fails");
}

TEST_F(FmuTest, ExceptionFromTheHostsLoggerEndsTheCallInTheErrorState) {
  const struct {
    const char* what;
    std::function<fmiStatus(const FmiFunctions*, fmiComponent)> call;
  } cases[] = {
      {"trace of the wrapper", [](const FmiFunctions* f, fmiComponent c) { return f->SetTime(c, 0.5); }},
      {"trace inside the runtime",
       [](const FmiFunctions* f, fmiComponent c) {
         // The event update logs from inside the runtime, so the exception starts deeper than in
         // the case above and has to cross more code before it is turned into fmiError.
         fmiEventInfo info;
         return f->EventUpdate(c, fmiFalse, &info);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fmiCallbackFunctions callbacks = host::callbacks();
    callbacks.logger = throwingLogger;
    loggerThrows = false;
    // Logging has to be on, because the traces are what bring these successful calls to the
    // logger.
    fmiComponent c = f->InstantiateModel(kName, host::modelGuid(), callbacks, fmiTrue);
    ASSERT_NE(c, nullptr);
    fmiEventInfo info;
    ASSERT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
    loggerThrows = true;
    EXPECT_EQ(k.call(f, c), fmiError);
    EXPECT_EQ(host::state(c), ERROR_STATE);
    // Switched off before the release, which also writes a trace while logging is on and would
    // throw again.
    loggerThrows = false;
    f->FreeModelInstance(c);
  }
}

/* The model's only runtime error: a division by zero in equation 10. */
TEST_F(FmuTest, DerivativesWithZeroResistanceFailAndTheHostGoesOn) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(setReal(f, c, 9, 0.0), fmiOK);
  // Values that no evaluation here produces; the checks below use them to show that a failed call
  // leaves the caller's array alone.
  double der[2] = {1.0, 2.0};
  FdCapture out(1);
  EXPECT_EQ(f->GetDerivatives(c, der, 2), fmiError);
  const std::string printed = out.finish();
  // The dividend is p2 - p1 = 50 - 100 = -50 and the divisor is R.
  EXPECT_NE(printed.find("division by zero at time 0, (a=-50) / (b=0), where divisor b expression is: R"),
            std::string::npos)
      << printed;
  EXPECT_EQ(host::state(c), ERROR_STATE);
  EXPECT_EQ(der[0], 1.0);
  EXPECT_EQ(der[1], 2.0);
  /* The printed message also reaches the host's logger, once. */
  const std::vector<FmiLogEntry> log = host::takeLog();
  ASSERT_EQ(log.size(), 1u) << host::joined(log);
  EXPECT_EQ(log[0].component, c);
  EXPECT_EQ(log[0].instanceName, kName);
  EXPECT_EQ(log[0].status, fmiError);
  EXPECT_EQ(log[0].category, "error");
  EXPECT_EQ(log[0].message,
            "fmiGetDerivatives: division by zero at time 0, (a=-50) / (b=0), where divisor b expression is: R");

  // Reference 0 is a state and needs no evaluation, yet even this read is refused, because the
  // state is checked first.
  const fmiValueReference vr = 0;
  double v = 0;
  EXPECT_EQ(f->GetReal(c, &vr, 1, &v), fmiError);
  EXPECT_EQ(messages(host::takeLog()),
            std::vector<std::string>{"fmiGetReal: Illegal call sequence. Expected State: 7."});
  f->FreeModelInstance(c);

  /* The library is unharmed: a new instance evaluates normally. */
  fmiComponent d = instantiate();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(f->GetDerivatives(d, der, 2), fmiOK);
  EXPECT_DOUBLE_EQ(der[0], -50.0);
  f->FreeModelInstance(d);
}

TEST_F(FmuTest, StaleEvaluationWithZeroResistanceFailsTheRead) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  reach(f, c, INITIALIZED);
  ASSERT_EQ(setReal(f, c, 9, 0.0), fmiOK);
  /* States and parameters need no evaluation. */
  EXPECT_EQ(getReal(f, c, 0), 200.0);
  EXPECT_EQ(getReal(f, c, 9), 0.0);
  FdCapture out(1);
  // Reference 4 is p1 = V1 * E1, which does not depend on R. Its read fails all the same, since a
  // stale value causes all equations to be evaluated, including the division.
  const fmiValueReference vr = 4;
  double v = -1.0;
  EXPECT_EQ(f->GetReal(c, &vr, 1, &v), fmiError);
  EXPECT_NE(out.finish().find("division by zero"), std::string::npos);
  // The output is written only after a successful evaluation, so the old value is still there.
  EXPECT_EQ(v, -1.0);
  EXPECT_EQ(host::state(c), ERROR_STATE);
  f->FreeModelInstance(c);
}

/* ------------------------------------------------------------------ traces */

TEST_F(FmuTest, TracesEveryCallWhileLoggingIsOn) {
  fmiComponent c = instantiate(kName, fmiTrue);
  ASSERT_NE(c, nullptr);
  std::vector<FmiLogEntry> log = host::takeLog();
  ASSERT_EQ(log.size(), 1u) << host::joined(log);
  EXPECT_EQ(log[0].message, std::string("fmiInstantiateModel: GUID=") + host::modelGuid());
  // Instantiation is traced before the host has a handle, so the entry carries a null component;
  // later entries carry the instance.
  EXPECT_EQ(log[0].component, nullptr);
  EXPECT_EQ(log[0].status, fmiOK);
  EXPECT_EQ(log[0].category, "log");

  double v[2];
  fmiValueReference vrx[2];
  // The expected list further down follows the order of these calls, so a call moved or added here
  // changes the list.
  EXPECT_EQ(f->SetTime(c, 0.125), fmiOK);
  EXPECT_EQ(f->GetDerivatives(c, v, 2), fmiOK);
  EXPECT_EQ(f->GetContinuousStates(c, v, 2), fmiOK);
  EXPECT_EQ(f->GetNominalContinuousStates(c, v, 2), fmiOK);
  EXPECT_EQ(f->GetStateValueReferences(c, vrx, 2), fmiOK);
  const fmiValueReference vr[2] = {7, 10};
  // Both numbers equal the present values of E1 and q2, so the trace of the read that follows is
  // the same whether or not it evaluates again.
  const double values[2] = {0.5, 50.0};
  EXPECT_EQ(f->SetReal(c, vr, 2, values), fmiOK);
  EXPECT_EQ(f->GetReal(c, vr, 2, v), fmiOK);
  EXPECT_EQ(f->SetDebugLogging(c, fmiTrue), fmiOK);
  fmiEventInfo info;
  // Gives two lines: one with the arguments on entry, one when the initialization has succeeded.
  EXPECT_EQ(f->Initialize(c, fmiFalse, 1e-6, &info), fmiOK);
  const double x[2] = {200.0, 50.5};
  EXPECT_EQ(f->SetContinuousStates(c, x, 2), fmiOK);
  const fmiValueReference iv = 3;
  const fmiInteger ivalue = 4;
  // A failing call is traced first and then reports its error, which is why the list ends with two
  // lines for it.
  EXPECT_EQ(f->SetInteger(c, &iv, 1, &ivalue), fmiError);

  log = host::takeLog();
  const std::vector<std::string> expected = {
      "fmiSetTime: time=0.125",
      "fmiGetDerivatives: #r2# = -50",
      "fmiGetDerivatives: #r3# = 50",
      "fmiGetContinuousStates: #r0# = 200",
      "fmiGetContinuousStates: #r1# = 50",
      "fmiGetNominalContinuousStates: x_nominal[0..1] = 1.0",
      "fmiGetStateValueReferences: vrx[0] = 0",
      "fmiGetStateValueReferences: vrx[1] = 1",
      "fmiSetReal: nvr = 2",
      "fmiSetReal: #r7# = 0.5",
      "fmiSetReal: #r10# = 50",
      "fmiGetReal: #r7# = 0.5",
      "fmiGetReal: #r10# = 50",
      "fmiSetDebugLogging: loggingOn=1",
      "fmiInitialize: toleranceControlled=0 relativeTolerance=1e-06",
      "fmiInitialization: succeed",
      "fmiSetContinuousStates: #r0#=200",
      "fmiSetContinuousStates: #r1#=50.5",
      "fmiSetInteger: nvr = 1",
      "fmiSetInteger: Illegal value reference 3.",
  };
  EXPECT_EQ(messages(log), expected);
  // Stops before the last entry, the error of fmiSetInteger, which has another status and
  // category. Writing i + 1 < size also avoids an unsigned underflow if the log is empty.
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    EXPECT_EQ(log[i].status, fmiOK) << log[i].message;
    EXPECT_EQ(log[i].category, "log") << log[i].message;
    EXPECT_EQ(log[i].component, c);
    EXPECT_EQ(log[i].instanceName, kName);
  }
  // The instance is in the error state by now, and its release is still traced.
  f->FreeModelInstance(c);
  log = host::takeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].message, "fmiFreeModelInstance");
}

TEST_F(FmuTest, TracesStopWhenLoggingIsSwitchedOff) {
  fmiComponent c = instantiate(kName, fmiTrue);
  ASSERT_NE(c, nullptr);
  host::clearLog();
  // The call that turns logging off leaves no trace itself; the log checked at the end must be
  // empty from this point on, the release included.
  EXPECT_EQ(f->SetDebugLogging(c, fmiFalse), fmiOK);
  EXPECT_EQ(f->SetTime(c, 1.0), fmiOK);
  double v[2];
  EXPECT_EQ(f->GetDerivatives(c, v, 2), fmiOK);
  f->FreeModelInstance(c);
  EXPECT_TRUE(host::takeLog().empty());
}

/* ------------------------------------------------------------ instantiation */

TEST_F(FmuTest, InstantiateAsksTheHostForFiveBlocks) {
  // The counters cover the whole test process, so only differences say something about this
  // instance.
  const long before = host::allocationCount();
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  // The blocks are the instance, the copies of the name and the GUID, DATA and THREAD_DATA. The
  // out-of-memory test walks through the same five in this order, so a further block means
  // changing both tests and the cycle test.
  EXPECT_EQ(host::allocationCount() - before, 5);
  // All five are still held; none of them is a temporary.
  EXPECT_EQ(host::liveBlocks() - liveAtStart, 5);
  EXPECT_EQ(host::state(c), INSTANTIATED);
  EXPECT_TRUE(host::takeLog().empty());
  f->FreeModelInstance(c);
}

TEST_F(FmuTest, InstantiateWithoutLoggerReturnsNullSilently) {
  fmiCallbackFunctions cb = host::callbacks();
  cb.logger = nullptr;
  // Compared afterwards to show that the refusal comes before the first allocation, so nothing has
  // to be given back.
  const long before = host::allocationCount();
  EXPECT_EQ(f->InstantiateModel(kName, host::modelGuid(), cb, fmiTrue), nullptr);
  EXPECT_EQ(host::allocationCount(), before);
  EXPECT_TRUE(host::takeLog().empty());
}

TEST_F(FmuTest, InstantiateWithoutAllocatorFails) {
  // The first round leaves out the allocator and the second the release function; either one alone
  // is enough to be refused. The logger is present in both, so the reason can be reported.
  for (int which = 0; which < 2; ++which) {
    fmiCallbackFunctions cb = host::callbacks();
    if (which == 0) cb.allocateMemory = nullptr;
    else cb.freeMemory = nullptr;
    EXPECT_EQ(f->InstantiateModel(kName, host::modelGuid(), cb, fmiFalse), nullptr);
    std::vector<FmiLogEntry> log = host::takeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "fmiInstantiateModel: Missing callback function.");
    EXPECT_EQ(log[0].component, nullptr);
    EXPECT_EQ(log[0].instanceName, kName);
    EXPECT_EQ(log[0].status, fmiError);
    EXPECT_EQ(log[0].category, "error");
  }
}

TEST_F(FmuTest, InstantiateRefusesAnotherGuid) {
  std::string other = host::modelGuid();
  ASSERT_EQ(other.size(), 38u);
  // Changes one character to one that is certain to differ, keeping the length, so a check of the
  // length or the first few characters alone would not be enough.
  other[5] = other[5] == '0' ? '1' : '0';
  const long before = host::allocationCount();
  EXPECT_EQ(f->InstantiateModel(kName, other.c_str(), host::callbacks(), fmiFalse), nullptr);
  // Shifted by one character and filled up with an x, which again has the right length but differs
  // from the start.
  EXPECT_EQ(f->InstantiateModel(kName, (other + "x").substr(1).c_str(), host::callbacks(), fmiFalse), nullptr);
  // A null GUID is refused like a wrong one and appears as (null) in the message.
  EXPECT_EQ(f->InstantiateModel(kName, nullptr, host::callbacks(), fmiFalse), nullptr);
  EXPECT_EQ(host::allocationCount(), before);
  const std::vector<std::string> expected = {
      "fmiInstantiateModel: Wrong GUID " + other + ". Expected " + host::modelGuid() + ".",
      "fmiInstantiateModel: Wrong GUID " + (other + "x").substr(1) + ". Expected " + host::modelGuid() + ".",
      std::string("fmiInstantiateModel: Wrong GUID (null). Expected ") + host::modelGuid() + ".",
  };
  std::vector<FmiLogEntry> log = host::takeLog();
  EXPECT_EQ(messages(log), expected);
  for (const FmiLogEntry& e : log) {
    EXPECT_EQ(e.status, fmiError);
    EXPECT_EQ(e.category, "error");
  }
}

/* A missing name warns and is kept as "" for every later message. */
TEST_F(FmuTest, MissingInstanceNameWarnsAndIsKeptEmpty) {
  // The cast gives both list elements the same type, which the range needs to be deduced. The
  // empty and the null name must behave alike.
  for (const char* name : {"", (const char*)nullptr}) {
    fmiComponent c = f->InstantiateModel(name, host::modelGuid(), host::callbacks(), fmiFalse);
    ASSERT_NE(c, nullptr);
    std::vector<FmiLogEntry> log = host::takeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, "fmiInstantiateModel: Missing instance name.");
    // Only a warning: the instance is created nevertheless. Its category is spelled with a capital
    // W, unlike log and error.
    EXPECT_EQ(log[0].status, fmiWarning);
    EXPECT_EQ(log[0].category, "Warning");
    EXPECT_EQ(log[0].component, nullptr);
    EXPECT_EQ(log[0].instanceName, "");
    double v[3];
    // The wrong count has one purpose, to provoke a message whose instance name can be inspected.
    EXPECT_EQ(f->GetDerivatives(c, v, 3), fmiError);
    log = host::takeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].instanceName, "");
    f->FreeModelInstance(c);
  }
}

/* Names and GUIDs from the host are data, never formats. */
TEST_F(FmuTest, HostTextIsNeverUsedAsAFormat) {
  // Used as a format, this text would read arguments nobody passed, and %n would write through one
  // of them. It must come back from the logger unchanged.
  const char* name = "%s%s%n%d";
  fmiComponent c = f->InstantiateModel(name, host::modelGuid(), host::callbacks(), fmiTrue);
  ASSERT_NE(c, nullptr);
  double v[2];
  EXPECT_EQ(f->GetDerivatives(c, v, 1), fmiError);
  f->FreeModelInstance(c);
  std::vector<FmiLogEntry> log = host::takeLog();
  // The trace of the instantiation, the error, and the trace of the release. The failing call adds
  // no trace, as its count is refused first.
  ASSERT_EQ(log.size(), 3u) << host::joined(log);
  for (const FmiLogEntry& e : log) EXPECT_EQ(e.instanceName, name);
  EXPECT_EQ(log[1].message, "fmiGetDerivatives: Invalid argument nx = 1. Expected 2.");

  EXPECT_EQ(f->InstantiateModel(kName, "{%s%n}", host::callbacks(), fmiFalse), nullptr);
  log = host::takeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].message, std::string("fmiInstantiateModel: Wrong GUID {%s%n}. Expected ") + host::modelGuid() + ".");
}

/* Whichever host block is refused, every one obtained before is given back. */
TEST_F(FmuTest, OutOfMemoryAtEachBlockGivesEverythingBack) {
  const char* expected[5] = {
      "fmiInstantiateModel: Out of memory.", /* instance */
      "fmiInstantiateModel: Out of memory.", /* name copy */
      "fmiInstantiateModel: Out of memory.", /* GUID copy */
      "fmiInstantiateModel: Error: Could not initialize the global data structure file.", /* DATA */
      "fmiInstantiateModel: Out of memory.", /* THREAD_DATA */
  };
  for (int n = 1; n <= 5; ++n) {
    // Makes the n-th request for memory fail, so successive rounds stop the instantiation one
    // block later each time.
    host::failAllocation(n);
    EXPECT_EQ(instantiate(), nullptr) << "allocation " << n;
    std::vector<FmiLogEntry> log = host::takeLog();
    ASSERT_EQ(log.size(), 1u) << host::joined(log);
    // The fourth block has its own message, because a different step reports the failure of DATA.
    EXPECT_EQ(log[0].message, expected[n - 1]) << "allocation " << n;
    EXPECT_EQ(log[0].status, fmiError);
    EXPECT_EQ(log[0].component, nullptr);
    // After a failure at block n, the n - 1 blocks obtained before it must be back with the host:
    // for n = 4 these are the instance and both copies.
    EXPECT_EQ(host::liveBlocks(), liveAtStart) << "allocation " << n;
  }
  host::failAllocation(6); /* beyond the five: instantiation succeeds */
  fmiComponent c = instantiate();
  EXPECT_NE(c, nullptr);
  f->FreeModelInstance(c);
}

/* A cycle reads both embedded documents. The sanitizer build checks every
 * access and runs ten times fewer cycles so as to stay within the test's
 * time limit; the plain build runs them all. */
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCycles = 10000;
#else
constexpr int kCycles = 100000;
#endif

/* Hosts are meant to hand out zero-filled memory; one that does not must not
 * break the instance. */
void* garbageAllocate(size_t nobj, size_t size) {
  // Every byte gets a value other than zero, so a field the library forgets to set holds neither
  // zero, false nor null.
  void* p = malloc(nobj * size);
  if (p) memset(p, 0xA5, nobj * size);
  return p;
}

TEST_F(FmuTest, HostMemoryThatIsNotZeroFilledIsCleared) {
  fmiCallbackFunctions cb = host::callbacks();
  cb.allocateMemory = garbageAllocate;
  // Pairs with the malloc above. These blocks bypass the host's counters, so this test says
  // nothing about balance.
  cb.freeMemory = free;
  fmiComponent c = f->InstantiateModel(kName, host::modelGuid(), cb, fmiFalse);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(host::state(c), INSTANTIATED);
  double der[2];
  ASSERT_EQ(f->GetDerivatives(c, der, 2), fmiOK);
  // A correct derivative shows that the start values were written over the garbage and that no
  // stale flag or pointer was taken from it.
  EXPECT_DOUBLE_EQ(der[0], -50.0);
  EXPECT_TRUE(host::takeLog().empty()); /* loggingOn stayed off, nothing else logged */
  f->FreeModelInstance(c);
}

TEST_F(FmuTest, HundredThousandCyclesStayBalanced) {
  // Taken once before the loop; the totals afterwards show a block lost in any cycle, even a rare
  // one.
  const long before = host::allocationCount();
  for (int i = 0; i < kCycles; ++i) {
    fmiComponent c = instantiate();
    // The assertion leaves the test at the first failing cycle instead of repeating the same
    // failure thousands of times.
    ASSERT_NE(c, nullptr) << "cycle " << i;
    f->FreeModelInstance(c);
  }
  // Five blocks per cycle, so 500000 for 100000 cycles; with every block returned, the live count
  // is back where the test began.
  EXPECT_EQ(host::allocationCount() - before, 5L * kCycles);
  EXPECT_EQ(host::liveBlocks(), liveAtStart);
  EXPECT_TRUE(host::takeLog().empty());
}

/* A terminated instance keeps answering with its last values. */
TEST_F(FmuTest, TerminatedInstanceStillAnswersGetters) {
  fmiComponent c = instantiate();
  ASSERT_NE(c, nullptr);
  reach(f, c, TERMINATED);
  // Nothing was evaluated explicitly before termination, yet p1 = 200 * 0.5 = 100 and q2 = 50 are
  // available, and reading them is not refused in state 4.
  EXPECT_DOUBLE_EQ(getReal(f, c, 4), 100.0);
  EXPECT_DOUBLE_EQ(getReal(f, c, 10), 50.0);
  f->FreeModelInstance(c);
}

/* ------------------------------------------------------ several instances */

void expectDerivatives(const FmiFunctions* f, fmiComponent c, double d0, double d1) {
  double der[2] = {0, 0};
  ASSERT_EQ(f->GetDerivatives(c, der, 2), fmiOK);
  EXPECT_DOUBLE_EQ(der[0], d0);
  EXPECT_DOUBLE_EQ(der[1], d1);
}

TEST_F(FmuTest, TwoInstancesStayIndependent) {
  fmiComponent a = instantiate("a");
  fmiComponent b = instantiate("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const fmiValueReference vr[2] = {7, 9}; /* E1, R */
  const double bValues[2] = {2.0, 2.0};
  ASSERT_EQ(f->SetReal(b, vr, 2, bValues), fmiOK);
  // Alternating three times makes each evaluation follow one of the other instance, so values kept
  // in common storage would appear in the wrong one.
  for (int round = 0; round < 3; ++round) {
    expectDerivatives(f, a, -50.0, 50.0);
    expectDerivatives(f, b, -175.0, 175.0); /* (50 - 400) / 2 */
  }
  // E1 was changed in b only; a still has its start value, and the two results for p1 below differ
  // accordingly.
  EXPECT_EQ(getReal(f, a, 7), 0.5);
  EXPECT_EQ(getReal(f, b, 4), 400.0);
  EXPECT_EQ(getReal(f, a, 4), 100.0);

  /* An error in one leaves the other alone. */
  ASSERT_EQ(setReal(f, b, 9, 0.0), fmiOK);
  double der[2];
  FdCapture out(1);
  EXPECT_EQ(f->GetDerivatives(b, der, 2), fmiError);
  out.finish();
  // Runs on the same thread right after b's runtime error, so it also shows that catching the
  // error left the thread fit for other instances.
  expectDerivatives(f, a, -50.0, 50.0);
  EXPECT_EQ(host::state(a), INSTANTIATED);
  f->FreeModelInstance(b);
  f->FreeModelInstance(a);
}

TEST_F(FmuTest, InstancesMoveBetweenThreadsOneAfterTheOther) {
  fmiComponent a = instantiate("a");
  fmiComponent b = instantiate("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(setReal(f, b, 8, 3.0), fmiOK); /* E2: p2 = 150, q1 = 50 */
  // The instances move between threads but are never used by two at once: each thread is joined
  // before the next one starts.
  std::thread first([&] {
    expectDerivatives(f, a, -50.0, 50.0);
    expectDerivatives(f, b, 50.0, -50.0);
    // Left stale on purpose: the evaluation with the new V1 happens only on the second thread.
    EXPECT_EQ(setReal(f, a, 0, 100.0), fmiOK); /* V1: p1 = 50, q1 = 0 */
  });
  first.join();
  // Started here and not in the thread, since descriptor 1 belongs to the whole process; what the
  // second thread prints is captured as well.
  FdCapture out(1);
  std::thread second([&] {
    // The order is the reverse of the first thread's, so the first binding here is that of the
    // instance bound last over there.
    expectDerivatives(f, b, 50.0, -50.0);
    // With V1 = 100, p1 = 100 * 0.5 = 50 equals p2 = 50, so nothing flows.
    expectDerivatives(f, a, 0.0, 0.0);
    /* A runtime error caught on this thread. */
    EXPECT_EQ(setReal(f, b, 9, 0.0), fmiOK);
    double der[2];
    EXPECT_EQ(f->GetDerivatives(b, der, 2), fmiError);
  });
  second.join();
  out.finish();
  // Back on the creating thread, after the other two have ended, a must still evaluate correctly.
  expectDerivatives(f, a, 0.0, 0.0);
  EXPECT_EQ(host::state(b), ERROR_STATE);
  // Both are released on a thread other than the one where b last ran and failed, so the release
  // must not depend on that thread still existing.
  f->FreeModelInstance(a);
  f->FreeModelInstance(b);
}

}  // namespace

/* The test kit's events model as the model of a second FMU library: the same
 * generic wrapper over the configuration generated from
 * test_events_fmu_table.json. x is a ramp (der(x) = 1), its zero crossing is
 * x > 0.5, one sample starts at 0.3 with interval 0.5, and xDelayed =
 * delay(x, 1.0). The parameter failWith makes the derivatives fail: 1 with an
 * assert, 2 with a terminate, 3 with a throw, 4 with a C++ exception. */
#include <stdexcept>

#include "TestEventsFmu_config.h"
#include "kit/test_model.h"
#include "kit/test_model_events.h"
#include "util/error_stream.h"

void TestEventsFmu_setupDataStruc(DATA* data);

namespace {

int (*eventsODE)(DATA* data) = nullptr;

const FILE_INFO kInfo = {"TestEventsFmu.mo", 4, 3, 4, 30, 0};

int failingODE(DATA* data) {
  eventsODE(data);
  switch ((int)data->simulationInfo.realParameter[0]) {
    case 1:
      crv_assert(data->threadData, kInfo, "x = %g may not be negative", data->localData[0]->realVars[0]);
      break;
    case 2:
      crv_terminate(kInfo, "the model asks to stop at time %g", data->localData[0]->timeValue);
      break;
    case 3:
      crv_throw(data->threadData);
      break;
    case 4:
      throw std::runtime_error("failWith = 4");
    default:
      break;
  }
  return 0;
}

/* The model's callbacks: the events model of the kit, configured once per
 * library and kept for its lifetime. */
void installModel() {
  static TestModelEventsScope* scope = nullptr;
  if (scope) return;
  scope = new TestModelEventsScope;
  testModelEvents.stateSlopes = {1.0};
  testModelEvents.zeroCrossings = {{0, 0.5, TEST_ZC_ABOVE, "x > 0.5"}};
  testModelEvents.samples = {{0.3, 0.5}};
  testModelEvents.delayTime = 1.0;
  testModelEvents.delayMax = 2.0;
  eventsODE = TestModel_callback.functionODE;
  TestModel_callback.functionODE = failingODE;
}

}  // namespace

void TestEventsFmu_setupDataStruc(DATA* data) {
  installModel();
  TEST_MODEL_COUNTS none = {};
  TestModel_setupDataStruc(data, &none);
  CRV_MODEL_DESCRIBE(&data->modelData);
}

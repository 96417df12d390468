#ifndef CRV_TEST_BOUND_RECORD_FIXTURE_H
#define CRV_TEST_BOUND_RECORD_FIXTURE_H
/* For the runtime functions that receive no record: a record bound to the
 * test's thread while it runs (the previous binding comes back afterwards),
 * the log captured, and a catch point for every target, the one the
 * assertion handler jumps to included. */

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "kit/log_capture.h"
#include "util/catch_point.h"
#include "util/crv_alloc_interface.h"
#include "util/error_stream.h"
#include "util/thread_data.h"

class BoundRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crv_alloc_interface.init();
    previous_ = pthread_getspecific(tvc_thread_data_key);
    pthread_setspecific(tvc_thread_data_key, &td_);
  }
  void TearDown() override { pthread_setspecific(tvc_thread_data_key, previous_); }

  /* True when body threw; *message gets the thrown text. The body must not
   * own objects with non-trivial destructors across the call that throws.
   * Afterwards the record's targets and stage are as before. */
  bool throws(const std::function<void()>& body, std::string* message = nullptr) {
    const THREAD_DATA before = td_;
    const int thrown = crv_run_protected(&td_, CRV_TARGET_ALL, ERROR_STAGE_SIMULATION, call,
                                         const_cast<std::function<void()>*>(&body));
    EXPECT_EQ(td_.tvcJumper, before.tvcJumper);
    EXPECT_EQ(td_.globalJumpBuffer, before.globalJumpBuffer);
    EXPECT_EQ(td_.simulationJumpBuffer, before.simulationJumpBuffer);
    EXPECT_EQ(td_.currentErrorStage, before.currentErrorStage);
    if (thrown && message) *message = crv_last_thrown_message();
    return thrown != 0;
  }

  THREAD_DATA td_ = {};
  LogCapture log_;

 private:
  static void call(void* arg) { (*static_cast<const std::function<void()>*>(arg))(); }
  void* previous_ = nullptr;
};

#endif

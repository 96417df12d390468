#include <gtest/gtest.h>

#include <string>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

namespace {

/* A cleanup catch point that passes the error on, the way the solvers and the
 * initialization do after releasing what they hold. */
void cleanupAndPassOn(void* arg) {
  THREAD_DATA* threadData = static_cast<THREAD_DATA*>(arg);
  CRV_CATCH_POINT cp;
  CRV_TRY(&cp, threadData, CRV_TARGET_BOTH, ERROR_STAGE_NONLINEAR_SOLVER) {
    throwStreamPrint(threadData, "inner failure %d", 7);
  } else {
    crv_catch_end(&cp);
    crv_rethrow(threadData);
  }
}

TEST(ErrorStreamRethrow, ReachesTheOuterCatchPointAndPrintsOnce) {
  THREAD_DATA threadData{};
  LogCapture log;
  int thrown = crvRunCatching(&threadData, ERROR_STAGE_SIMULATION, cleanupAndPassOn, &threadData);
  EXPECT_EQ(thrown, 1);
  EXPECT_STREQ(crv_last_thrown_message(), "inner failure 7");
  EXPECT_EQ(log.text(), "assert            | debug   | inner failure 7\n");
  EXPECT_EQ(threadData.currentErrorStage, ERROR_STAGE_NONE);
  EXPECT_EQ(threadData.simulationJumpBuffer, nullptr);
}

}  // namespace

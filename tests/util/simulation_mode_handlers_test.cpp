// The simulation-mode handlers and the termination record: the message
// buffer and its growth, the assert's table of error stages (what it prints
// and where it jumps), the throw, the terminate and the warning.

#include "util/simulation_mode_handlers.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

#include "kit/log_capture.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

namespace {

// The four positions are all different, so a field stored in the wrong place would show. The
// readonly value of 0 also differs from the 1 that a throw records.
const FILE_INFO kInfo = {"m.mo", 3, 4, 5, 6, 0};

/* Runs fn on a thread of its own, whose termination record is untouched. */
template <typename Fn>
void onFreshThread(Fn fn) {
  // Joining before returning lets fn capture the caller's locals by reference, and makes its
  // results ready to read on the next line.
  std::thread t(fn);
  t.join();
}

// The first message fits the starting buffer; the second forces it to grow. Its length is 3000 + 1
// + 2 + 1 + 3000 = 6004 without the terminator, and the new size is twice that plus one, 12009.
TEST(SetTermMsg, StartsWith2048BytesAndGrowsForALongerMessage) {
  int firstSize = 0, grownSize = 0, length = 0;
  std::string text;
  onFreshThread([&] {
    EXPECT_EQ(TermMsg, nullptr);
    EXPECT_EQ(setTermMsg_empty_va_list("short %d", 1), 7);
    firstSize = termMsgSize;
    EXPECT_STREQ(TermMsg, "short 1");
    const std::string longPart(3000, 'x');
    length = setTermMsg_empty_va_list("%s|%d|%s", longPart.c_str(), 42, longPart.c_str());
    grownSize = termMsgSize;
    // Copied while the thread still runs, since the message buffer belongs to that thread's own
    // record.
    text = TermMsg;
  });
  EXPECT_EQ(firstSize, 2048);
  EXPECT_EQ(length, 6004);
  EXPECT_EQ(grownSize, 2 * 6004 + 1);
  /* Both passes read the arguments from their start. */
  EXPECT_EQ(text, std::string(3000, 'x') + "|42|" + std::string(3000, 'x'));
}

// The first buffer depends on the length of the format, not of the finished text. "%s" has 2
// characters, so a text of 1500 still gets 2048 bytes, while a format of 1502 characters gets 2 *
// 1502 + 1 = 3005.
TEST(SetTermMsg, ALongFormatSizesTheFirstBuffer) {
  int size = 0;
  onFreshThread([&] {
    const std::string format(1500, 'f');
    EXPECT_EQ(setTermMsg_empty_va_list("%s", format.c_str()), 1500);
    /* the buffer fits: no second allocation, whatever the format length */
    size = termMsgSize;
  });
  EXPECT_EQ(size, 2048);
  // Needs another fresh thread, because the first one already has its buffer and would not show
  // how a first allocation is sized.
  onFreshThread([&] {
    std::string format(1500, 'f');
    format += "%d";
    EXPECT_EQ(setTermMsg_empty_va_list(format.c_str(), 7), 1501);
    size = termMsgSize;
  });
  EXPECT_EQ(size, 2 * 1502 + 1);
}

TEST(SimulationModeHandlers, AreTheHandlerPointersFromLoadTimeOn) {
  EXPECT_EQ(crv_assert, &crv_assert_simulation);
  EXPECT_EQ(crv_assert_warning, &crv_assert_warning_simulation);
  EXPECT_EQ(crv_terminate, &crv_terminate_simulation);
  EXPECT_EQ(crv_throw, &crv_throw_simulation);
}

/* ------------------------------------------------------ the assert table */

enum Caught { CAUGHT_NONE = 0, CAUGHT_SIMULATION, CAUGHT_GLOBAL };

// Travels as the void pointer through the nested protected calls. Whichever catch point receives
// the jump writes caught, so CAUGHT_NONE at the end means that no jump arrived.
struct AssertCall {
  THREAD_DATA* td;
  int stage;
  int caught;
  bool passNull; /* the record is found through the thread's binding */
};

void callAssert(void* arg) {
  AssertCall* call = (AssertCall*)arg;
  crv_assert_simulation(call->passNull ? nullptr : call->td, kInfo, "x = %d is %s", 7, "bad");
}

// The inner catch point. When the assert jumps to the global target instead, control leaves this
// frame without returning here, so caught is left for the outer point to set.
void insideSimulationTarget(void* arg) {
  AssertCall* call = (AssertCall*)arg;
  if (crv_run_protected(call->td, CRV_TARGET_SIMULATION, call->stage, callAssert, call)) call->caught = CAUGHT_SIMULATION;
}

struct StageCase {
  const char* label;
  int stage;
  int stream; /* a stream switched on first, or -1 */
  bool prints;
  int caught;
};

// Simulation and event search print without any stream, the integrator only with LOG_SOLVER and
// the nonlinear solver only with LOG_NLS. The quiet nonlinear row turns on LOG_SOLVER to show that
// another solver's stream is not enough. The remaining stages print nothing and go to the global
// target, including 9, which stands for a value with no case of its own.
const StageCase kStages[] = {
    {"Simulation", ERROR_STAGE_SIMULATION, -1, true, CAUGHT_SIMULATION},
    {"EventSearch", ERROR_STAGE_EVENT_SEARCH, -1, true, CAUGHT_SIMULATION},
    {"IntegratorQuiet", ERROR_STAGE_INTEGRATOR, -1, false, CAUGHT_SIMULATION},
    {"IntegratorWithLogSolver", ERROR_STAGE_INTEGRATOR, LOG_SOLVER, true, CAUGHT_SIMULATION},
    {"NonlinearSolverQuiet", ERROR_STAGE_NONLINEAR_SOLVER, LOG_SOLVER, false, CAUGHT_SIMULATION},
    {"NonlinearSolverWithLogNls", ERROR_STAGE_NONLINEAR_SOLVER, LOG_NLS, true, CAUGHT_SIMULATION},
    {"None", ERROR_STAGE_NONE, LOG_NLS, false, CAUGHT_GLOBAL},
    {"Optimization", ERROR_STAGE_OPTIMIZATION, -1, false, CAUGHT_GLOBAL},
    {"Unknown", 9, -1, false, CAUGHT_GLOBAL},
};

class AssertStages : public ::testing::TestWithParam<StageCase> {};

// Runs one table row twice, with the record passed and with null, and expects the same output and
// the same target both times.
TEST_P(AssertStages, PrintAndJumpByTheStage) {
  const StageCase& c = GetParam();
  for (bool passNull : {false, true}) {
    THREAD_DATA td;
    // Clears both jump buffers, so the checks at the end can tell that the catch points restored
    // them to null.
    memset(&td, 0, sizeof(td));
    ASSERT_TRUE(crv_runtime_start());
    void* saved = pthread_getspecific(tvc_thread_data_key);
    // The null pass depends on this binding, as the assert then has no other way to reach td.
    pthread_setspecific(tvc_thread_data_key, &td);
    AssertCall call = {&td, c.stage, CAUGHT_NONE, passNull};
    std::string err, log;
    {
      LogCapture capture;
      if (c.stream >= 0) useStream[c.stream] = 1;
      FdCapture errCapture(2);
      /* The outer catch point takes both targets, so that it gives both back
       * when a jump passes the inner one. */
      if (crv_run_protected(&td, CRV_TARGET_BOTH, ERROR_STAGE_NONE, insideSimulationTarget, &call))
        call.caught = CAUGHT_GLOBAL;
      err = errCapture.finish();
      log = capture.take();
    }
    pthread_setspecific(tvc_thread_data_key, saved);
    EXPECT_EQ(call.caught, c.caught) << passNull;
    EXPECT_EQ(err, c.prints ? "Error: x = 7 is bad\n" : "") << passNull;
    // On the global path the assert's own text is lost: a fixed message replaces it and is logged.
    // On the simulation path the formatted text stays as the last thrown message and the log gets
    // nothing.
    if (c.caught == CAUGHT_GLOBAL) {
      EXPECT_STREQ(crv_last_thrown_message(), "Unhandled Assertion-Error");
      EXPECT_EQ(log, logLine("assert", "debug", "Unhandled Assertion-Error"));
    } else {
      EXPECT_STREQ(crv_last_thrown_message(), "x = 7 is bad");
      EXPECT_EQ(log, "");
    }
    /* Both catch points gave their targets back. */
    EXPECT_EQ(td.globalJumpBuffer, nullptr);
    EXPECT_EQ(td.simulationJumpBuffer, nullptr);
    EXPECT_EQ(td.currentErrorStage, ERROR_STAGE_NONE);
  }
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, AssertStages, ::testing::ValuesIn(kStages),
                         [](const ::testing::TestParamInfo<StageCase>& info) { return info.param.label; });

/* ------------------------------------------ throw, terminate and warning */

void callThrow(void* arg) { crv_throw_simulation((THREAD_DATA*)arg); }

// Sets up a simulation target at the simulation stage, where an assert would land, so that the
// test can show a throw passing it by.
void throwAtSimulationStage(void* arg) {
  AssertCall* call = (AssertCall*)arg;
  if (crv_run_protected(call->td, CRV_TARGET_SIMULATION, ERROR_STAGE_SIMULATION, callThrow, call->td))
    call->caught = CAUGHT_SIMULATION;
}

TEST(SimulationModeHandlers, ThrowGoesToTheGlobalTargetWithItsMessage) {
  THREAD_DATA td;
  memset(&td, 0, sizeof(td));
  // Cleared first so that the last check proves the throw itself makes no request to terminate.
  terminationTerminate = 0;
  AssertCall call = {&td, ERROR_STAGE_SIMULATION, CAUGHT_NONE, false};
  FdCapture err(2);
  if (crv_run_protected(&td, CRV_TARGET_GLOBAL, ERROR_STAGE_NONE, throwAtSimulationStage, &call))
    call.caught = CAUGHT_GLOBAL;
  EXPECT_EQ(err.finish(), "");
  EXPECT_EQ(call.caught, CAUGHT_GLOBAL);
  EXPECT_STREQ(TermMsg, "Assertion triggered by external C function");
  EXPECT_STREQ(crv_last_thrown_message(), "Assertion triggered by external C function");
  // A throw has no source position to give, so the record gets an empty file name and -1 in all
  // four positions.
  EXPECT_STREQ(TermInfo.filename, "");
  EXPECT_EQ(TermInfo.lineStart, -1);
  EXPECT_EQ(TermInfo.colStart, -1);
  EXPECT_EQ(TermInfo.lineEnd, -1);
  EXPECT_EQ(TermInfo.colEnd, -1);
  EXPECT_EQ(TermInfo.readonly, 1);
  EXPECT_EQ(terminationTerminate, 0);
}

TEST(SimulationModeHandlers, TerminateRecordsTheRequestAndReturns) {
  terminationTerminate = 0;
  crv_terminate_simulation(kInfo, "stop at %g", 0.25);
  EXPECT_EQ(terminationTerminate, 1);
  EXPECT_STREQ(TermMsg, "stop at 0.25");
  EXPECT_STREQ(TermInfo.filename, "m.mo");
  EXPECT_EQ(TermInfo.lineStart, 3);
  EXPECT_EQ(TermInfo.colEnd, 6);
  // Leaves no pending request behind for later tests on this thread.
  terminationTerminate = 0;
  /* Each thread keeps its own request. */
  int other = -1;
  onFreshThread([&] { other = terminationTerminate; });
  EXPECT_EQ(other, 0);
}

// The file name and positions in kInfo must not appear in the output, which holds just the prefix
// and the formatted text.
TEST(SimulationModeHandlers, WarningGoesToStandardErrorWithoutPosition) {
  FdCapture err(2);
  crv_assert_warning_simulation(kInfo, "level %d low", 3);
  EXPECT_EQ(err.finish(), "Warning: level 3 low\n");
}

// A zeroed record has no jump buffer, so both handlers end the process and have to run in a child.
// The threadsafe style starts that child by running the test program afresh.
TEST(SimulationModeHandlersDeathTest, WithNoCatchPointTheyAbortWithTheirMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        THREAD_DATA td;
        memset(&td, 0, sizeof(td));
        crv_throw_simulation(&td);
      },
      "no catch point to reach: Assertion triggered by external C function");
  // The stage is set by hand, since no protected call does it here. At the simulation stage the
  // assert prints its error line before it looks for a target, so both texts appear, in that
  // order.
  EXPECT_DEATH(
      {
        THREAD_DATA td;
        memset(&td, 0, sizeof(td));
        td.currentErrorStage = ERROR_STAGE_SIMULATION;
        crv_assert_simulation(&td, kInfo, "v = %d", 1);
      },
      "Error: v = 1\n.*no catch point to reach: v = 1");
}

}  // namespace

/*
 * Checks that a catch point sends the jump targets of a THREAD_DATA record to its own buffer and
 * later puts back what was there. Each test starts from a record whose three targets hold distinct
 * outer addresses, opens a region, and compares targets and stage inside or after it. The outer
 * buffers are only compared by address and never filled, so a throw must land in a region that the
 * test itself opened. In the CRV_TRY form both branches call crv_catch_end before they go on,
 * because the caught branch is entered with the region's targets still set.
 */
#include "util/catch_point.h"

#include <gtest/gtest.h>

#include "kit/log_capture.h"
#include "util/error_stream.h"

namespace {

/* Distinct addresses that stand for targets set by an outer caller. */
crv_jmp_buf outerGlobal, outerSimulation, outerTvc;

// The rest of the record is zero. The three addresses differ from one another, so a value restored
// into the wrong field fails the comparison.
THREAD_DATA recordWithOuterTargets(int stage) {
  THREAD_DATA td = {};
  td.globalJumpBuffer = &outerGlobal;
  td.simulationJumpBuffer = &outerSimulation;
  td.tvcJumper = &outerTvc;
  td.currentErrorStage = stage;
  return td;
}

TEST(CatchPoint, SetsOnlyTheNamedTargetsAndRestoresThem) {
  struct Row {
    int targets;
    bool global, simulation, tvc;
  };
  const Row rows[] = {
      {CRV_TARGET_GLOBAL, true, false, false},     {CRV_TARGET_SIMULATION, false, true, false},
      {CRV_TARGET_BOTH, true, true, false},        {CRV_TARGET_TVC, false, false, true},
      {CRV_TARGET_ALL, true, true, true},
  };
  // Every row gets a fresh record, so no row depends on the restore of the one before. With
  // CRV_TARGET_SIMULATION, for example, only simulationJumpBuffer becomes &cp.buf and the other
  // two keep their outer addresses.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.targets);
    THREAD_DATA td = recordWithOuterTargets(ERROR_STAGE_SIMULATION);
    CRV_CATCH_POINT cp;
    crv_catch_begin(&cp, &td, row.targets, ERROR_STAGE_EVENT_SEARCH);
    EXPECT_EQ(td.globalJumpBuffer, row.global ? &cp.buf : &outerGlobal);
    EXPECT_EQ(td.simulationJumpBuffer, row.simulation ? &cp.buf : &outerSimulation);
    EXPECT_EQ(td.tvcJumper, row.tvc ? &cp.buf : &outerTvc);
    // The stage changes whichever targets are named.
    EXPECT_EQ(td.currentErrorStage, ERROR_STAGE_EVENT_SEARCH);
    crv_catch_end(&cp);
    EXPECT_EQ(td.globalJumpBuffer, &outerGlobal);
    EXPECT_EQ(td.simulationJumpBuffer, &outerSimulation);
    EXPECT_EQ(td.tvcJumper, &outerTvc);
    EXPECT_EQ(td.currentErrorStage, ERROR_STAGE_SIMULATION);
  }
}

TEST(CatchPoint, KeepStageAndStageChangedInside) {
  THREAD_DATA td = recordWithOuterTargets(ERROR_STAGE_INTEGRATOR);
  CRV_CATCH_POINT cp;
  crv_catch_begin(&cp, &td, CRV_TARGET_BOTH, CRV_KEEP_STAGE);
  EXPECT_EQ(td.currentErrorStage, ERROR_STAGE_INTEGRATOR);
  td.currentErrorStage = ERROR_STAGE_OPTIMIZATION; /* the region may move on */
  // The stage is saved even with CRV_KEEP_STAGE: the region moved to ERROR_STAGE_OPTIMIZATION, and
  // the end brings back ERROR_STAGE_INTEGRATOR.
  crv_catch_end(&cp);
  EXPECT_EQ(td.currentErrorStage, ERROR_STAGE_INTEGRATOR);
}

// Code shared by several exits may end a region twice. The second end must not write the saved
// values again, or it would undo targets that belong to a later region.
TEST(CatchPoint, EndRestoresOnlyOnce) {
  THREAD_DATA td = recordWithOuterTargets(ERROR_STAGE_NONE);
  CRV_CATCH_POINT cp;
  crv_catch_begin(&cp, &td, CRV_TARGET_ALL, ERROR_STAGE_SIMULATION);
  crv_catch_end(&cp);
  /* Whatever the caller sets afterwards survives a second end. */
  crv_jmp_buf later;
  td.globalJumpBuffer = &later;
  td.currentErrorStage = ERROR_STAGE_EVENT_SEARCH;
  crv_catch_end(&cp);
  EXPECT_EQ(td.globalJumpBuffer, &later);
  EXPECT_EQ(td.currentErrorStage, ERROR_STAGE_EVENT_SEARCH);
}

TEST(CatchPoint, NestedRegionsRestoreTargetsAndStage) {
  LogCapture log;
  THREAD_DATA td = recordWithOuterTargets(ERROR_STAGE_NONE);
  CRV_CATCH_POINT outer, inner;
  // Locals that change inside a region and are read after the jump must be volatile; otherwise
  // setjmp leaves their values indeterminate.
  volatile int innerCaught = 0, outerCaught = 0;
  volatile int stageInsideAfterInner = -1;
  volatile int simulationIsOuterAfterInner = 0;
  CRV_TRY(&outer, &td, CRV_TARGET_BOTH, ERROR_STAGE_SIMULATION) {
    CRV_TRY(&inner, &td, CRV_TARGET_BOTH, ERROR_STAGE_NONLINEAR_SOLVER) {
      // Control jumps from here to the inner else branch, so the crv_catch_end on the next line
      // runs only if the throw fails to jump.
      throwStreamPrint(&td, "inner failure");
      crv_catch_end(&inner);
    } else {
      // The inner region must end before the next throw. Until then both targets still point at
      // inner.buf, and "outer failure" would jump back into the inner branch.
      crv_catch_end(&inner);
      innerCaught = 1;
    }
    // Ending the inner region brings back the state at its begin, which is the outer region's
    // stage and buffer, not the record's first values.
    stageInsideAfterInner = td.currentErrorStage;
    simulationIsOuterAfterInner = td.simulationJumpBuffer == &outer.buf && td.globalJumpBuffer == &outer.buf;
    throwStreamPrint(&td, "outer failure");
    crv_catch_end(&outer);
  } else {
    crv_catch_end(&outer);
    outerCaught = 1;
  }
  EXPECT_EQ(innerCaught, 1);
  EXPECT_EQ(outerCaught, 1);
  EXPECT_EQ(stageInsideAfterInner, ERROR_STAGE_SIMULATION);
  EXPECT_EQ(simulationIsOuterAfterInner, 1);
  EXPECT_EQ(td.globalJumpBuffer, &outerGlobal);
  EXPECT_EQ(td.simulationJumpBuffer, &outerSimulation);
  EXPECT_EQ(td.tvcJumper, &outerTvc);
  EXPECT_EQ(td.currentErrorStage, ERROR_STAGE_NONE);
  // Each throw is logged once and in order, also when it is caught.
  EXPECT_EQ(log.text(),
            "assert            | debug   | inner failure\n"
            "assert            | debug   | outer failure\n");
}

/* A region that does not throw leaves through the normal end. */
TEST(CatchPoint, RegionWithoutThrow) {
  THREAD_DATA td = recordWithOuterTargets(ERROR_STAGE_NONE);
  CRV_CATCH_POINT cp;
  volatile int ran = 0, caught = 0;
  CRV_TRY(&cp, &td, CRV_TARGET_BOTH, ERROR_STAGE_SIMULATION) {
    ran = 1;
    crv_catch_end(&cp);
  } else {
    crv_catch_end(&cp);
    caught = 1;
  }
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(caught, 0);
  EXPECT_EQ(td.simulationJumpBuffer, &outerSimulation);
}

// A region opened without a record looks it up through the thread's binding and keeps it in
// cp.threadData, which the end then uses.
TEST(CatchPoint, NullRecordMeansTheBoundOne) {
  crv_runtime_start();
  THREAD_DATA td = recordWithOuterTargets(ERROR_STAGE_NONE);
  void* previous = pthread_getspecific(tvc_thread_data_key);
  pthread_setspecific(tvc_thread_data_key, &td);
  CRV_CATCH_POINT cp;
  crv_catch_begin(&cp, nullptr, CRV_TARGET_SIMULATION, ERROR_STAGE_INTEGRATOR);
  EXPECT_EQ(cp.threadData, &td);
  EXPECT_EQ(td.simulationJumpBuffer, &cp.buf);
  EXPECT_EQ(td.currentErrorStage, ERROR_STAGE_INTEGRATOR);
  crv_catch_end(&cp);
  EXPECT_EQ(td.simulationJumpBuffer, &outerSimulation);
  EXPECT_EQ(td.currentErrorStage, ERROR_STAGE_NONE);

  /* With nothing bound the region has no record: begin and end do nothing. */
  pthread_setspecific(tvc_thread_data_key, nullptr);
  // The same cp is used again: its threadData still holds &td from the first region, so begin has
  // to overwrite it with null.
  crv_catch_begin(&cp, nullptr, CRV_TARGET_ALL, ERROR_STAGE_SIMULATION);
  EXPECT_EQ(cp.threadData, nullptr);
  crv_catch_end(&cp);
  pthread_setspecific(tvc_thread_data_key, previous);
}

/* The try macro is one statement: under an unbraced if its else stays its
 * own, and the outer else belongs to the outer if. */
int unbracedTry(THREAD_DATA* td, bool enter, bool fail) {
  // The outcome is 1 for a normal end, 2 for a caught throw and 3 when the region is not entered,
  // whatever fail says.
  CRV_CATCH_POINT cp;
  volatile int outcome = 0;
  if (enter)
    CRV_TRY(&cp, td, CRV_TARGET_BOTH, ERROR_STAGE_SIMULATION) {
      if (fail) throwStreamPrint(td, "failure");
      crv_catch_end(&cp);
      outcome = 1;
    } else {
      crv_catch_end(&cp);
      outcome = 2;
    }
  else
    outcome = 3;
  return outcome;
}

TEST(CatchPoint, TryUnderAnUnbracedIf) {
  LogCapture log;
  THREAD_DATA td = recordWithOuterTargets(ERROR_STAGE_NONE);
  EXPECT_EQ(unbracedTry(&td, true, false), 1);
  EXPECT_EQ(unbracedTry(&td, true, true), 2);
  EXPECT_EQ(unbracedTry(&td, false, true), 3);
  EXPECT_EQ(td.simulationJumpBuffer, &outerSimulation);
  EXPECT_EQ(td.globalJumpBuffer, &outerGlobal);
}

// Carries the input of protectedBody and what it saw. The results go through this struct because
// the body returns nothing and may leave by a throw.
struct ProtectedCall {
  THREAD_DATA* td;
  int throwIt;
  int stageInside;
  int tvcIsOwn;
};

void protectedBody(void* arg) {
  ProtectedCall* call = static_cast<ProtectedCall*>(arg);
  // Both observations are stored before the possible throw, so they are there in either case.
  call->stageInside = call->td->currentErrorStage;
  call->tvcIsOwn = call->td->tvcJumper != &outerTvc;
  if (call->throwIt) throwStreamPrint(call->td, "protected failure");
}

TEST(CatchPoint, ProtectedCallReportsAThrowAndRestoresEverything) {
  LogCapture log;
  for (int throwIt = 0; throwIt < 2; ++throwIt) {
    SCOPED_TRACE(throwIt);
    THREAD_DATA td = recordWithOuterTargets(ERROR_STAGE_INTEGRATOR);
    // The start values -1 and 0 differ from the expected ones, so a body that never ran fails the
    // test.
    ProtectedCall call = {&td, throwIt, -1, 0};
    // The return value is 0 for a normal return and 1 for a throw, which is why it can be compared
    // with throwIt itself.
    EXPECT_EQ(crv_run_protected(&td, CRV_TARGET_ALL, ERROR_STAGE_NONLINEAR_SOLVER, protectedBody, &call), throwIt);
    EXPECT_EQ(call.stageInside, ERROR_STAGE_NONLINEAR_SOLVER);
    EXPECT_EQ(call.tvcIsOwn, 1);
    EXPECT_EQ(td.globalJumpBuffer, &outerGlobal);
    EXPECT_EQ(td.simulationJumpBuffer, &outerSimulation);
    EXPECT_EQ(td.tvcJumper, &outerTvc);
    EXPECT_EQ(td.currentErrorStage, ERROR_STAGE_INTEGRATOR);
  }
  // Two passes give one line, since only the pass with throwIt 1 throws.
  EXPECT_EQ(log.text(), "assert            | debug   | protected failure\n");
}

}  // namespace

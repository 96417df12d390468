#ifndef CRV_CATCH_POINT_H
#define CRV_CATCH_POINT_H
/* The one way the runtime sets a catch point for thrown runtime errors.
 *
 *   CRV_CATCH_POINT cp;
 *   CRV_TRY(&cp, threadData, CRV_TARGET_SIMULATION, ERROR_STAGE_NONLINEAR_SOLVER) {
 *     ... code that may throw ...
 *     crv_catch_end(&cp);
 *   } else {
 *     crv_catch_end(&cp);
 *     ... handle the error ...
 *   }
 *
 * crv_catch_begin saves the targets and the stage it replaces; crv_catch_end
 * restores them (once; later calls do nothing) and calls tvc_catch_dummy_fn.
 * Every way out of the region must pass crv_catch_end, the throw path included.
 *
 * Rules for the frames between a throw and its catch point: no object with a
 * non-trivial destructor, and locals changed after CRV_TRY and read after a
 * jump are volatile.
 *
 * Name both jump targets (CRV_TARGET_BOTH) unless there is a reason not to: a
 * throw aimed at a target this catch point did not set passes over it, and its
 * crv_catch_end never runs. */

#include "util/thread_data.h"

enum {
  CRV_TARGET_GLOBAL = 1,
  CRV_TARGET_SIMULATION = 2,
  CRV_TARGET_BOTH = 3,
  CRV_TARGET_TVC = 4,
  CRV_TARGET_ALL = 7
};

/* Pass as the stage to keep the current error stage. */
#define CRV_KEEP_STAGE (-1)

typedef struct CRV_CATCH_POINT {
  crv_jmp_buf buf;
  THREAD_DATA* threadData;
  crv_jmp_buf* savedGlobal;
  crv_jmp_buf* savedSimulation;
  crv_jmp_buf* savedTvc;
  int savedStage;
  int targets;
  int active;
} CRV_CATCH_POINT;

void crv_catch_begin(CRV_CATCH_POINT* cp, THREAD_DATA* threadData, int targets, int stage);
void crv_catch_end(CRV_CATCH_POINT* cp);

/* sigsetjmp must run in the catching frame, so this is a macro. */
#define CRV_TRY(cp, threadData, targets, stage)          \
  crv_catch_begin((cp), (threadData), (targets), (stage)); \
  if (sigsetjmp((cp)->buf, 0) == 0)

#endif

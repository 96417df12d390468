#ifndef CRV_CATCH_POINT_H
#define CRV_CATCH_POINT_H
/* Catch points for thrown runtime errors.
 *
 * The protected call is the way to catch: it runs fn(arg) with the named jump
 * targets of threadData pointing at its own catch point and the error stage
 * set, restores both on every way out, and tells whether a runtime error was
 * thrown:
 *
 *   if (crv_run_protected(threadData, CRV_TARGET_ALL, ERROR_STAGE_SIMULATION, body, &args)) {
 *     ... body threw; the runtime has printed its message ...
 *   }
 *
 * CRV_TRY is only for code that cannot be a function of its own. It is one
 * statement, so it is safe under an unbraced if:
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
 * Every way out of a CRV_TRY region must pass crv_catch_end, the throw path
 * included.
 *
 * Rules for the frames between a throw and its catch point: no object with a
 * non-trivial destructor, and locals changed after the catch point is set and
 * read after a jump are volatile.
 *
 * A catch point at an entry from outside (an FMI function, main, a library
 * callback, a thread) names every target (CRV_TARGET_ALL): a throw aimed at a
 * target this catch point did not set passes over it. */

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

void tvc_catch_dummy_fn(void);

/* Points the named targets of threadData (or, when null, of the record bound
 * to the calling thread) at cp and sets the stage. With no record at all
 * nothing is set, and a throw in the region aborts with its message.
 * Returns 1, so that CRV_TRY can test it. */
static inline int crv_catch_begin(CRV_CATCH_POINT* cp, THREAD_DATA* threadData, int targets, int stage) {
  THREAD_DATA* td = threadData ? threadData : crv_bound_thread_data();
  cp->threadData = td;
  cp->targets = targets;
  cp->savedGlobal = NULL;
  cp->savedSimulation = NULL;
  cp->savedTvc = NULL;
  cp->savedStage = 0;
  cp->active = td != NULL;
  if (!td) return 1;

  cp->savedStage = td->currentErrorStage;
  if (targets & CRV_TARGET_GLOBAL) {
    cp->savedGlobal = td->globalJumpBuffer;
    td->globalJumpBuffer = &cp->buf;
  }
  if (targets & CRV_TARGET_SIMULATION) {
    cp->savedSimulation = td->simulationJumpBuffer;
    td->simulationJumpBuffer = &cp->buf;
  }
  if (targets & CRV_TARGET_TVC) {
    cp->savedTvc = td->tvcJumper;
    td->tvcJumper = &cp->buf;
  }
  if (stage != CRV_KEEP_STAGE) td->currentErrorStage = stage;
  return 1;
}

/* Restores what crv_catch_begin replaced; a second call does nothing. */
static inline void crv_catch_end(CRV_CATCH_POINT* cp) {
  if (cp->active) {
    THREAD_DATA* td = cp->threadData;
    if (cp->targets & CRV_TARGET_GLOBAL) td->globalJumpBuffer = cp->savedGlobal;
    if (cp->targets & CRV_TARGET_SIMULATION) td->simulationJumpBuffer = cp->savedSimulation;
    if (cp->targets & CRV_TARGET_TVC) td->tvcJumper = cp->savedTvc;
    td->currentErrorStage = cp->savedStage;
    cp->active = 0;
  }
  tvc_catch_dummy_fn();
}

/* sigsetjmp must run in the catching frame, so this is a macro. The first
 * branch (never taken: crv_catch_begin returns 1) makes it one if-else
 * statement with sigsetjmp as the whole controlling expression of the inner
 * if. */
#define CRV_TRY(cp, threadData, targets, stage)                  \
  if (!crv_catch_begin((cp), (threadData), (targets), (stage))) \
    __builtin_unreachable();                                     \
  else if (sigsetjmp((cp)->buf, 0) == 0)

typedef void (*CRV_PROTECTED_FN)(void* arg);

/* Runs fn(arg) under a catch point on threadData (null: the record bound to
 * the calling thread) for the named targets and stage. Returns 0 when fn
 * returned and 1 when a runtime error was thrown to one of the targets; the
 * targets and the stage are restored either way. */
int crv_run_protected(THREAD_DATA* threadData, int targets, int stage, CRV_PROTECTED_FN fn, void* arg);

#endif

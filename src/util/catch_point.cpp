/*
 * Turns a jump out of a callback into a return value, restoring the targets on both paths.
 */
#include "util/catch_point.h"

int crv_run_protected(THREAD_DATA* threadData, int targets, int stage, CRV_PROTECTED_FN fn, void* arg) {
  CRV_CATCH_POINT cp;
  crv_catch_begin(&cp, threadData, targets, stage);
  if (sigsetjmp(cp.buf, 0) == 0) {
    fn(arg);
    crv_catch_end(&cp);
    return 0;
  }
  crv_catch_end(&cp);
  return 1;
}

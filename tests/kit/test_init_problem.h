#ifndef CRV_TEST_INIT_PROBLEM_H
#define CRV_TEST_INIT_PROBLEM_H
/* A test model for the numeric initialization: two states x1 and x2 with
 * unfixed start values 1 and 2 and the initial residuals
 *   r0 = x1^2 + x2 - 4,   r1 = x1 - x2 + 1,
 * consistent at x1 = (sqrt(13) - 1)/2, x2 = x1 + 1. The inconsistent variant
 * has r1 = x1^2 + x2 - 6 instead, so that the least-squares value is at least
 * 2 everywhere (its minimum, 2, holds on x1^2 + x2 = 5). A throwing variant
 * raises a runtime error from the residuals after a number of calls. A third
 * unfixed state x3 (start 3), which no residual involves, can be added. */

#include <memory>

#include "kit/test_model.h"
#include "kit/test_model_init.h"

enum InitProblemVariant { INIT_PROBLEM_CONSISTENT, INIT_PROBLEM_INCONSISTENT, INIT_PROBLEM_THROWS };

struct InitProblem {
  InitProblemVariant variant = INIT_PROBLEM_CONSISTENT;
  long residualCalls = 0;
  long throwAfter = 5; /* the throwing variant throws on this call */
  CallbackGuard guard;
  std::unique_ptr<TestInstance> instance;

  /* Builds the model with the given start values; false when it failed. */
  bool build(InitProblemVariant v, double x1Start = 1.0, double x2Start = 2.0, bool thirdState = false);
  DATA* data() { return &instance->data; }
  THREAD_DATA* threadData() { return &instance->threadData; }
  static double solutionX1();
  static double solutionX2();
};

/* The problem being evaluated (one at a time). */
extern InitProblem* currentInitProblem;

#endif

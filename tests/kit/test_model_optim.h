#ifndef CRV_TEST_MODEL_OPTIM_H
#define CRV_TEST_MODEL_OPTIM_H
/* A test model for the dynamic optimization: one state x, one input u,
 *   x' = u   (the nonlinear variant: x' = -x^2 + u),   x(0) = 1,
 * and the Lagrange term L = x^2 + u^2 over [0, 1]. The linear problem's
 * optimum is known in closed form: x*(t) = cosh(1 - t)/cosh(1),
 * u*(t) = -tanh(1 - t) x*(t), objective tanh(1). The input is bounded by
 * [-10, 10] (start 0) unless a test sets other bounds before build(). The
 * model supplies its symbolic Jacobian B (rows der(x) and L, columns x and
 * u, two colours); the variant without it leaves the model part to
 * differences. A throwing variant raises a runtime error from
 * its equations after a number of evaluations.
 *
 * Two variants with a Mayer term: L = u^2 and M = x(1)^2, whose optimum is
 * the constant input u = -1/2 (objective 1/2); with the path constraint
 * c = u >= -0.4 as well, u = -0.4 (objective 0.52). They have no symbolic
 * Jacobian: the model part comes from differences. */

#include <memory>

#include "kit/test_model.h"
#include "kit/test_model_init.h"

enum OptimProblemVariant { OPTIM_LINEAR, OPTIM_NONLINEAR, OPTIM_THROWS, OPTIM_MAYER, OPTIM_CONSTRAINED };

struct OptimProblem {
  OptimProblemVariant variant = OPTIM_LINEAR;
  bool symbolicJacobian = true;
  long evaluations = 0;
  long throwAfter = -1; /* OPTIM_THROWS: the equations throw from this evaluation on (-1: never) */
  double inputMin = -10.0, inputMax = 10.0;
  CallbackGuard guard;
  std::unique_ptr<TestInstance> instance;

  /* Builds the model on the grid 0 to 1 with the given intervals; false when it failed. */
  bool build(OptimProblemVariant v, long intervals, bool symbolic = true);
  DATA* data() { return &instance->data; }
  static double optimalObjective();
  static double optimalX(double t);
  static double optimalU(double t);
};

/* The problem being evaluated (one at a time). */
extern OptimProblem* currentOptimProblem;

#endif

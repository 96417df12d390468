/*
 * Solves one nonlinear system with Newton's method, with a choice of step control and a cascade of
 * new start points. solveNewton picks a start point and calls newtonIteration, which builds a
 * Jacobian, solves the linear system with LAPACK, shortens the step by the chosen strategy and
 * measures the errors until one of them falls to the tolerance. solveNewton then judges the
 * residuals itself and either accepts the point or restarts from another one, later with a looser
 * tolerance. The steps share the arrays of the NEWTON_SOLVER_DATA record, so their order matters:
 * fvec must belong to x when an iteration starts and to xNew when the errors are measured.
 */
#include "simulation/solver/nonlinear_solver_newton.h"

#include <cminpack.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/model_data_helpers.h"
#include "simulation/solver/colored_jacobian.h"
#include "simulation/solver/nonlinear_system.h"
#include "util/error_stream.h"
#include "util/crv_text.h"
#include "util/crv_alloc.h"

/* No catch points here: runtime errors of the model pass through to the
 * caller, and these frames hold only plain data. dgesv calls nothing back. */

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
                       const int* ldb, int* info);

namespace {

/* F(x) into fvec, counted in nfev. */
void evaluate(NEWTON_SOLVER_DATA* d, DATA* data, int sysNumber, const double* x, double* fvec) {
  const int flag = 1;
  wrapper_fvec_newton(&d->n, x, fvec, &flag, data, sysNumber);
  d->nfev += 1;
}

/* A LOG_NLS_V level that stays open across model calls; 1 when opened. */
int openVerbose(NEWTON_SOLVER_DATA* d, const char* format, ...) CRV_PRINTF(2, 3);
int openVerbose(NEWTON_SOLVER_DATA* d, const char* format, ...) {
  if (!ACTIVE_STREAM(LOG_NLS_V)) return 0;
  char text[CRV_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in it is not read as a format. Text
  // longer than the buffer is cut by vsnprintf.
  infoStreamPrint(LOG_NLS_V, 1, "%s", text);
  // The count lets newtonCloseOpenLevels close this level if a runtime error of the model skips
  // closeVerbose.
  d->openVerboseLevels++;
  return 1;
}

void closeVerbose(NEWTON_SOLVER_DATA* d) {
  if (d->openVerboseLevels <= 0) return;
  messageClose(LOG_NLS_V);
  d->openVerboseLevels--;
}

/* xNew := x - lambda * xIncrement */
void stepTo(NEWTON_SOLVER_DATA* d, double lambda) {
  // The increment solves J * xIncrement = F(x), so Newton's step is a subtraction. lambda = 1 is
  // the full step, 0.5 goes half the way.
  for (int i = 0; i < d->n; ++i) d->xNew[i] = d->x[i] - lambda * d->xIncrement[i];
}

// Expects the full step in xNew and halves lambda until the residual norm falls below currentNorm.
// On return xNew and fvec belong together, whichever way the search ended. k counts the searches
// that found no improvement during one run of newtonIteration.
void damping_heuristic(NEWTON_SOLVER_DATA* d, DATA* data, int sysNumber, double currentNorm, double* lambda,
                       int* k) {
  evaluate(d, data, sysNumber, d->xNew, d->fvec);
  double enormNew = enorm(d->n, d->fvec);
  if (enormNew < currentNorm) return;

  const int logged = openVerbose(d, "Start Damping: enorm_new : %e; current_fvec_enorm: %e ", enormNew, currentNorm);
  // Written as a negation so that a NaN norm counts as no improvement and the step is shortened
  // further.
  while (!(enormNew < currentNorm)) {
    *lambda = *lambda / 2.0;
    stepTo(d, *lambda);
    evaluate(d, data, sysNumber, d->xNew, d->fvec);
    if (*lambda <= 0.01) {
      warningStreamPrint(LOG_NLS_V, 0, "Warning: lambda reached a threshold.");
      // Seven halvings give 1/128, about 0.0078, which ends the search. The first five times (k =
      // 0 to 4) the full step is taken despite the larger residual, which lets the iteration leave
      // a region where short steps do not help; after that the short step is kept.
      stepTo(d, *k <= 4 ? 1.0 : *lambda);
      evaluate(d, data, sysNumber, d->xNew, d->fvec);
      *k += 1;
      break;
    }
    enormNew = enorm(d->n, d->fvec);
  }
  *lambda = 1.0;
  if (logged) closeVerbose(d);
}

// The same search with a selectable reduction and a lower threshold. factor must lie between 0 and
// 1, or lambda would not shrink to the threshold that ends the loop. With 0.75 the 33rd reduction,
// about 7.5e-5, is the first at or below 1e-4.
void damping_heuristic2(NEWTON_SOLVER_DATA* d, DATA* data, int sysNumber, double currentNorm, double factor,
                        int* k) {
  double lambda = 1.0;
  evaluate(d, data, sysNumber, d->xNew, d->fvec);
  double enormNew = enorm(d->n, d->fvec);
  if (enormNew < currentNorm) return;

  const int logged = openVerbose(d, "StartDamping: ");
  while (!(enormNew < currentNorm)) {
    lambda = lambda * factor;
    infoStreamPrint(LOG_NLS_V, 0, "lambda = %e, k = %d", lambda, *k);
    stepTo(d, lambda);
    evaluate(d, data, sysNumber, d->xNew, d->fvec);
    if (lambda <= 1e-4) {
      warningStreamPrint(LOG_NLS_V, 0, "Warning: lambda reached a threshold.");
      stepTo(d, *k <= 4 ? 1.0 : lambda);
      evaluate(d, data, sysNumber, d->xNew, d->fvec);
      *k += 1;
      break;
    }
    enormNew = enorm(d->n, d->fvec);
  }
  if (logged) closeVerbose(d);
}

// Tries five fixed step lengths, one model evaluation each, and takes the one with the smallest
// residual norm, provided it beats currentNorm. It sets xNew itself and does not depend on the
// full step prepared by the caller.
void LineSearch(NEWTON_SOLVER_DATA* d, DATA* data, int sysNumber, double currentNorm, int* k) {
  static const double lambdas[5] = {1.25, 1.0, 0.75, 0.5, 0.25};
  const NONLINEAR_SYSTEM_DATA* system = &data->simulationInfo.nonlinearSystemData[sysNumber];
  double best = currentNorm;
  double lambdaMinimum = 0.0;
  for (double lambda : lambdas) {
    stepTo(d, lambda);
    evaluate(d, data, sysNumber, d->xNew, d->fvec);
    const double norm = enorm(d->n, d->fvec);
    // best starts at currentNorm, so lambdaMinimum stays 0 when no trial improves on the current
    // point. A NaN norm fails this comparison and is passed over.
    if (norm < best) {
      lambdaMinimum = lambda;
      memcpy(d->fvecMinimum, d->fvec, (size_t)d->n * sizeof(double));
      best = norm;
    }
  }
  infoStreamPrint(LOG_NLS_V, 0, "lambda_minimum = %e", lambdaMinimum);
  if (lambdaMinimum != 0.0) {
    stepTo(d, lambdaMinimum);
    // The last trial used lambdas[4], so if that one won, the model's variables already match xNew
    // and the saved residuals suffice.
    if (system->jacobianIndex != -1 && lambdaMinimum != lambdas[4]) {
      /* The analytic Jacobian of the next iteration reads the model's
       * variables, which still hold the last trial point. */
      evaluate(d, data, sysNumber, d->xNew, d->fvec);
    } else {
      memcpy(d->fvec, d->fvecMinimum, (size_t)d->n * sizeof(double));
    }
  } else {
    warningStreamPrint(LOG_NLS_V, 0, "Warning: lambda_minimum = 0 ");
    // No trial improved the residual: the first five times the full step is taken anyway, later an
    // eighth of it, which is shorter than any trial.
    stepTo(d, *k <= 4 ? 1.0 : 0.125);
    evaluate(d, data, sysNumber, d->xNew, d->fvec);
    *k += 1;
  }
}

// The quantities that can end newtonIteration: its loop goes on while all five exceed the
// tolerance.
struct Measures {
  double deltaX;
  double deltaXScaled;
  double deltaF;
  double errorF;
  double scaledErrorF;
};

// Must run after the step control and before xNew is copied to x: it compares the old point (x,
// fOld) with the new one (xNew, fvec).
void calculatingErrors(NEWTON_SOLVER_DATA* d, Measures* m) {
  const int n = d->n;
  for (int i = 0; i < n; ++i) d->deltaX[i] = d->x[i] - d->xNew[i];
  m->deltaX = enorm(n, d->deltaX);
  const double xNorm = enorm(n, d->x);
  // The step is taken relative to x only for norms above 1. A step of 1e-10 at a norm of 1000
  // becomes 1e-13, while near zero the division would inflate it.
  m->deltaXScaled = xNorm > 1.0 ? m->deltaX / xNorm : m->deltaX;
  for (int i = 0; i < n; ++i) d->deltaF[i] = d->fOld[i] - d->fvec[i];
  m->deltaF = enorm(n, d->deltaF);
  m->errorF = enorm(n, d->fvec);
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int c = 0; c < n; ++c) s = fmax(s, fabs(d->fjac[i * n + c]));
    if (!(s > 0.0)) {
      warningStreamPrint(LOG_NLS_V, 0, "Jacobian matrix is singular.");
      s = 1e-16;
    }
    d->residualScaling[i] = s;
    d->scaledResiduals[i] = d->fvec[i] / s;
  }
  m->scaledErrorF = enorm(n, d->scaledResiduals);
}

void printJacobian(const double* fjac, int n) {
  if (!ACTIVE_STREAM(LOG_NLS_JAC)) return;
  char line[CRV_MESSAGE_BUFFER_SIZE];
  infoStreamPrint(LOG_NLS_JAC, 1, "jacobian matrix [%dx%d]", n, n);
  for (int r = 0; r < n; ++r) {
    size_t length = 0;
    line[0] = '\0';
    for (int c = 0; c < n; ++c) crv_append_text(line, sizeof(line), &length, "%10g ", fjac[r * n + c]);
    infoStreamPrint(LOG_NLS_JAC, 0, "%s", line);
  }
  messageClose(LOG_NLS_JAC);
}

/* The vector dumps of one run on LOG_NLS_V. */
enum VectorDump { DUMP_FUNCTION_VALUES, DUMP_X_INCREMENT, DUMP_X_VECTOR };

// Each case opens one level, which the single close after the switch ends; a new case has to do
// the same.
void printVectorLines(VectorDump what, const double* v, int n) {
  if (!ACTIVE_STREAM(LOG_NLS_V)) return;
  switch (what) {
    case DUMP_FUNCTION_VALUES:
      infoStreamPrint(LOG_NLS_V, 1, "function values");
      for (int i = 0; i < n; ++i) infoStreamPrint(LOG_NLS_V, 0, "fvec[%d]: %e ", i, v[i]);
      break;
    case DUMP_X_INCREMENT:
      infoStreamPrint(LOG_NLS_V, 1, "x_increment");
      for (int i = 0; i < n; ++i) infoStreamPrint(LOG_NLS_V, 0, "x_increment[%d] = %e ", i, v[i]);
      break;
    case DUMP_X_VECTOR:
      infoStreamPrint(LOG_NLS_V, 1, "x vector");
      for (int i = 0; i < n; ++i) infoStreamPrint(LOG_NLS_V, 0, "x[%d] = %e ", i, v[i]);
      break;
  }
  messageClose(LOG_NLS_V);
}

}  // namespace

/* -------------------------------------------------------------- allocation */

int allocateNewtonData(long n, void** solverData) {
  // Zeroed memory leaves the pointers null until they are assigned, so the cleanup below can free
  // a partly filled record.
  NEWTON_SOLVER_DATA* d = (NEWTON_SOLVER_DATA*)calloc(1, sizeof(NEWTON_SOLVER_DATA));
  if (!d) throwStreamPrint(NULL, "allocationNewtonData() failed!");
  // At least one element is requested, so that a null pointer means failure even for n = 0.
  const size_t un = (size_t)(n > 0 ? n : 1);

  d->residualScaling = crv_calloc_doubles(un);
  d->scaledResiduals = crv_calloc_doubles(un);
  d->n = (int)n;
  d->x = crv_calloc_doubles(un);
  d->fvec = crv_calloc_doubles(un);
  d->xtol = 1e-12;
  d->ftol = 1e-12;
  d->nfev = 0;
  d->maxfev = (int)(100 * n);
  d->info = 0;
  // The double precision machine epsilon. Its square root, about 1.5e-8, is the relative step of
  // the difference quotients in newtonIteration.
  d->epsfcn = 2.220446049250313e-16;
  d->fjac = crv_calloc_doubles(un * un);
  d->rwork = crv_calloc_doubles(un);
  d->iwork = (int*)calloc(un, sizeof(int));
  d->numberOfIterations = 0;
  d->numberOfFunctionEvaluations = 0;
  d->xNew = crv_calloc_doubles(un);
  d->xIncrement = crv_calloc_doubles(un);
  d->fOld = crv_calloc_doubles(un);
  d->fvecMinimum = crv_calloc_doubles(un);
  d->deltaF = crv_calloc_doubles(un);
  d->deltaX = crv_calloc_doubles(un);

  if (!d->residualScaling || !d->scaledResiduals || !d->x || !d->fvec || !d->fjac || !d->rwork || !d->iwork ||
      !d->xNew || !d->xIncrement || !d->fOld || !d->fvecMinimum || !d->deltaF || !d->deltaX) {
    void* record = d;
    free(d->iwork);
    d->iwork = NULL;
    // freeNewtonData releases the arrays but leaves the record to its caller, so the record is
    // freed separately here.
    freeNewtonData(&record);
    free(d);
    throwStreamPrint(NULL, "allocationNewtonData() failed!");
  }

  *solverData = d;
  if (!*solverData) throwStreamPrint(NULL, "allocationNewtonData() voiddata failed!");
  return 0;
}

int freeNewtonData(void** solverData) {
  if (!solverData || !*solverData) return 0;
  NEWTON_SOLVER_DATA* d = (NEWTON_SOLVER_DATA*)*solverData;
  infoStreamPrint(LOG_STATS_V, 0, ":number of function evaluations: %d", d->numberOfFunctionEvaluations);
  infoStreamPrint(LOG_STATS_V, 0, ":number of iterations: %d", d->numberOfIterations);
  double** arrays[] = {&d->residualScaling, &d->scaledResiduals, &d->x,    &d->fvec,        &d->fjac,
                       &d->rwork,           &d->xNew,            &d->xIncrement, &d->fOld, &d->fvecMinimum,
                       &d->deltaF,          &d->deltaX};
  // Each pointer is cleared after its array is freed, so a second call on the same record does not
  // free it twice.
  for (double** a : arrays) {
    free(*a);
    *a = NULL;
  }
  free(d->iwork);
  d->iwork = NULL;
  return 0;
}

/* ------------------------------------------------------------- operations */

int wrapper_fvec_newton(const int* n, const double* x, double* fvec, const int* flag, DATA* data, int sysNumber) {
  // Evaluations made through this function are not counted in nfev; evaluate and the difference
  // loop of newtonIteration add their own.
  NONLINEAR_SYSTEM_DATA* system = &data->simulationInfo.nonlinearSystemData[sysNumber];
  system->residualFunc(data, x, fvec, flag);
  return 0;
}

int solveLinearSystem(int n, int* iwork, double* fvec, double* fjac, NEWTON_SOLVER_DATA* d) {
  const int nrhs = 1;
  int info = 0;
  // dgesv works in place: fjac is replaced by its LU factors and fvec by the solution. After a
  // success fvec is therefore the increment and no longer a residual until the step control
  // evaluates the model again.
  dgesv_(&n, &nrhs, fjac, &n, iwork, fvec, &n, &info);
  // A positive info means that a pivot is exactly zero and no solution was computed; fvec then
  // still holds the residuals. A nearly singular matrix does not end up here.
  if (info > 0) {
    warningStreamPrint(LOG_NLS, 0, "Jacobian Matrix singular!");
    return -1;
  }
  if (info < 0) {
    warningStreamPrint(LOG_NLS, 0, "illegal  input in argument %d", -info);
    return -1;
  }
  memcpy(d->xIncrement, fvec, (size_t)n * sizeof(double));
  return 0;
}

int getAnalyticalJacobianNewton(DATA* data, double* fjac, int sysNumber) {
  NONLINEAR_SYSTEM_DATA* system = &data->simulationInfo.nonlinearSystemData[sysNumber];
  const long n = system->size;
  // The caller has to rule out a jacobianIndex of -1 before this lookup.
  ANALYTIC_JACOBIAN* jacobian = &data->simulationInfo.analyticJacobians[system->jacobianIndex];
  // fjac has room for n * n entries, so a Jacobian of other dimensions is refused before anything
  // is written.
  if (jacobian->sizeRows != n || jacobian->sizeCols != n) {
    throwStreamPrint(data->threadData, "nonlinear system %ld: jacobian is %ldx%ld, expected %ldx%ld",
                     system->equationIndex, jacobian->sizeRows, jacobian->sizeCols, n, n);
  }
  // The array still holds the LU factors of the previous iteration, which must not remain in
  // entries that the evaluation leaves alone.
  memset(fjac, 0, (size_t)n * (size_t)n * sizeof(double));
  evalColoredJacobian(data, jacobian, system->jacobianColumnFunc, fjac);
  return 0;
}

void printErrors(double deltaX, double deltaXScaled, double deltaF, double errorF, double scaledErrorF, double tol) {
  if (!ACTIVE_STREAM(LOG_NLS_V)) return;
  infoStreamPrint(LOG_NLS_V, 1, "errors ");
  infoStreamPrint(LOG_NLS_V, 0,
                  "delta_x = %e \ndelta_x_scaled = %e \ndelta_f = %e \nerror_f = %e \nscaledError_f = %e", deltaX,
                  deltaXScaled, deltaF, errorF, scaledErrorF);
  // The lines below name the measures that fell under the tolerance, and so show why the loop of
  // newtonIteration ended.
  if (deltaX < tol) infoStreamPrint(LOG_NLS_V, 0, "delta_x reached eps");
  if (deltaXScaled < tol) infoStreamPrint(LOG_NLS_V, 0, "delta_x_scaled reached eps");
  if (deltaF < tol) infoStreamPrint(LOG_NLS_V, 0, "delta_f reached eps");
  if (errorF < tol) infoStreamPrint(LOG_NLS_V, 0, "error_f reached eps");
  if (scaledErrorF < tol) infoStreamPrint(LOG_NLS_V, 0, "scaledError_f reached eps");
  messageClose(LOG_NLS_V);
}

// Starts at d->x and leaves the last accepted point there. info is 1 when the loop ended by a
// measure and -1 after a singular Jacobian or too many iterations. An info of 1 does not prove a
// solution: a tiny step ends the loop even with large residuals, and so does a NaN measure, which
// is why solveNewton checks the norms afterwards.
void newtonIteration(NEWTON_SOLVER_DATA* d, DATA* data, int sysNumber, double tol) {
  const NONLINEAR_SYSTEM_DATA* system = &data->simulationInfo.nonlinearSystemData[sysNumber];
  const int n = d->n;
  const int strategy = data->simulationInfo.newtonStrategy;
  int k = 0;
  double lambda = 1.0;
  int iteration = 0;

  d->info = 1;
  const int logged = openVerbose(d, "######### Start Newton maxfev: %d #########", d->maxfev);
  if (logged) {
    infoStreamPrint(LOG_NLS_V, 1, "x vector");
    for (int i = 0; i < n; ++i) infoStreamPrint(LOG_NLS_V, 0, "x[%d]: %e ", i, d->x[i]);
    messageClose(LOG_NLS_V);
  }

  evaluate(d, data, sysNumber, d->x, d->fvec);
  memcpy(d->fOld, d->fvec, (size_t)n * sizeof(double));
  /* Until an iteration measures them, the scaled residuals are the residuals:
   * a run that stops before its first step is judged on its own values, not
   * on those a previous run left. */
  memcpy(d->scaledResiduals, d->fvec, (size_t)n * sizeof(double));
  Measures m;
  m.errorF = enorm(n, d->fvec);
  // No step has been measured yet, so these values just exceed the tolerance and leave the entry
  // to errorF: a start point whose residual norm is already within tol takes no step at all.
  m.deltaX = 1.0 + tol;
  m.deltaXScaled = 1.0 + tol;
  m.deltaF = 1.0 + tol;
  m.scaledErrorF = 1.0 + tol;

  while (m.deltaX > tol && m.deltaXScaled > tol && m.deltaF > tol && m.errorF > tol && m.scaledErrorF > tol) {
    if (ACTIVE_STREAM(LOG_NLS_V)) {
      infoStreamPrint(LOG_NLS_V, 0, "\n**** start Iteration: %d  *****", iteration);
      printVectorLines(DUMP_FUNCTION_VALUES, d->fvec, n);
    }

    if (system->jacobianIndex == -1) {
      const double h = sqrt(d->epsfcn);
      for (int i = 0; i < n; ++i) {
        double delta;
        if (system->method != 0) {
          // For residuals linear in x the difference quotient does not depend on the step length,
          // and a unit step keeps rounding errors small.
          delta = 1.0;
        } else {
          // The step grows with the larger of x and the residual and is at least h: x = 100 with a
          // small residual gives about 1.5e-6, x = 0 with a zero residual gives h itself.
          delta = fmax(fmax(fabs(d->x[i]), fabs(d->fvec[i])) * h, h);
          if (d->fvec[i] < 0.0) delta = -delta;
          // Adding and subtracting x leaves the difference that floating point really applies, so
          // the quotient divides by the step actually taken.
          delta = (d->x[i] + delta) - d->x[i];
        }
        const double saved = d->x[i];
        d->x[i] = saved + delta;
        const int flag = 1;
        // The shifted residuals go to rwork because fvec is the base value for all columns and
        // later the right-hand side.
        wrapper_fvec_newton(&d->n, d->x, d->rwork, &flag, data, sysNumber);
        // Column i holds the derivatives by x[i]; LAPACK expects the columns one after another.
        for (int j = 0; j < n; ++j) d->fjac[j + i * n] = (d->rwork[j] - d->fvec[j]) / delta;
        // Restoring the saved value, instead of subtracting delta, keeps rounding errors out of x.
        d->x[i] = saved;
      }
      d->nfev += n;
    } else {
      // This relies on the model's variables belonging to d->x, so the last residual evaluation
      // before it has to be at that point.
      getAnalyticalJacobianNewton(data, d->fjac, sysNumber);
    }
    printJacobian(d->fjac, n);

    // A failed linear solve leaves x at the last accepted point; info -1 makes solveNewton go on
    // to its next restart.
    if (solveLinearSystem(n, d->iwork, d->fvec, d->fjac, d) != 0) {
      d->info = -1;
      break;
    }

    stepTo(d, 1.0);
    printVectorLines(DUMP_X_INCREMENT, d->xIncrement, n);

    // Every branch has to leave the accepted point in xNew and its residuals in fvec, since the
    // linear solve has overwritten fvec.
    switch (strategy) {
      case 1:
        damping_heuristic(d, data, sysNumber, m.errorF, &lambda, &k);
        break;
      case 2:
        damping_heuristic2(d, data, sysNumber, m.errorF, 0.75, &k);
        break;
      case 3:
        LineSearch(d, data, sysNumber, m.errorF, &k);
        break;
      default:
        evaluate(d, data, sysNumber, d->xNew, d->fvec);
        break;
    }

    calculatingErrors(d, &m);

    memcpy(d->x, d->xNew, (size_t)n * sizeof(double));
    memcpy(d->fOld, d->fvec, (size_t)n * sizeof(double));
    iteration += 1;
    // The bound is compared with iterations, not evaluations. For n = 3 it is 300, so the run is
    // given up at the end of iteration 301.
    if (iteration > d->maxfev) {
      d->info = -1;
      warningStreamPrint(LOG_NLS_V, 0, "Warning: maximal number of iteration reached but no root found");
      break;
    }

    if (ACTIVE_STREAM(LOG_NLS_V)) {
      printVectorLines(DUMP_X_VECTOR, d->x, n);
      printErrors(m.deltaX, m.deltaXScaled, m.deltaF, m.errorF, m.scaledErrorF, tol);
    }
  }

  d->numberOfIterations += iteration;
  d->numberOfFunctionEvaluations += d->nfev;
  if (logged) closeVerbose(d);
}

// To be called after a runtime error has left a solve early. Both counters are back at zero after
// a solve that returned normally, and the call then does nothing.
void newtonCloseOpenLevels(NEWTON_SOLVER_DATA* d) {
  if (!d) return;
  while (d->openVerboseLevels > 0) closeVerbose(d);
  while (d->openLevels > 0) {
    messageClose(LOG_NLS);
    d->openLevels--;
  }
}

int solveNewton(DATA* data, int sysNumber) {
  SIMULATION_INFO* si = &data->simulationInfo;
  NONLINEAR_SYSTEM_DATA* system = &si->nonlinearSystemData[sysNumber];
  NEWTON_SOLVER_DATA* d = (NEWTON_SOLVER_DATA*)system->solverData;
  const int n = d->n;
  const double time = data->localData[0]->timeValue;
  const int eqIndex = (int)system->equationIndex;
  const int indexes[2] = {1, eqIndex};

  // A local copy, so that the loosening below ends with this solve and the next one starts from
  // ftol again.
  double tol = d->ftol;
  int r = 0;
  int t = 0;
  int totalEvaluations = 0;
  d->nfev = 0;

  if (ACTIVE_STREAM(LOG_NLS_V)) {
    infoStreamPrintWithEquationIndexes(LOG_NLS, 1, indexes,
                                       "Start solving Non-Linear System %d at time %g with Newton Solver", eqIndex,
                                       time);
    for (int i = 0; i < n; ++i) {
      infoStreamPrint(LOG_NLS_V, 1, "x[%d] = %.15e", i, system->solution[i]);
      infoStreamPrint(LOG_NLS_V, 0, "scaling = %f +++ old = %e +++ extrapolated = %e", system->nominal[i],
                      system->solutionOld[i], system->solutionExtrapolated[i]);
      messageClose(LOG_NLS_V);
    }
    messageClose(LOG_NLS);
  }

  memcpy(d->x, si->discreteCall ? system->solution : system->solutionExtrapolated, (size_t)n * sizeof(double));
  const int flag = 1;
  if (si->discreteCall) {
    // One evaluation with solveContinuous at 0 precedes the run. The flag goes back to 1 before
    // newtonIteration, whose evaluations all need the same setting.
    si->solveContinuous = 0;
    wrapper_fvec_newton(&d->n, d->x, d->fvec, &flag, data, sysNumber);
    si->solveContinuous = 1;
  }

  double norm = 0.0;
  double scaledNorm = 0.0;
  for (;;) {
    newtonIteration(d, data, sysNumber, tol);

    // In a discrete call the residuals are computed again with solveContinuous at 0, so norm below
    // judges these values, while the scaled residuals remain those of the run.
    if (d->info > 0 && si->discreteCall) {
      si->solveContinuous = 0;
      wrapper_fvec_newton(&d->n, d->x, d->fvec, &flag, data, sysNumber);
      si->solveContinuous = 1;
      updateRelationsPre(data);
    }

    norm = enorm(n, d->fvec);
    scaledNorm = enorm(n, d->scaledResiduals);

    // Either norm is enough: with tol = 1e-12 a residual norm of 5e-9 is accepted if the scaled
    // norm is 5e-13. The test on info keeps out runs that were broken off.
    if (d->info > 0 && (norm <= tol || scaledNorm <= tol)) {
      const int logged = ACTIVE_STREAM(LOG_NLS);
      if (logged) {
        infoStreamPrint(LOG_NLS, 1, "*** System solved ***\n%d restarts", r);
        // This level stays open across the model call below, so it is counted for
        // newtonCloseOpenLevels.
        d->openLevels++;
        infoStreamPrint(LOG_NLS, 0, "nfunc = %d +++ error = %.15e +++ error_scaled = %.15e",
                        totalEvaluations + d->nfev, norm, scaledNorm);
        for (int i = 0; i < n; ++i) {
          infoStreamPrint(LOG_NLS, 0, "x[%d] = %.15e\n\tresidual = %e", i, d->x[i], d->fvec[i]);
        }
      }
      // The system's solution is written on success alone; after a failure it keeps the value it
      // had before the call.
      memcpy(system->solution, d->x, (size_t)n * sizeof(double));
      /* The model's variables end at the solution; the residuals printed above
       * stay those of the run. */
      wrapper_fvec_newton(&d->n, d->x, d->rwork, &flag, data, sysNumber);
      if (logged) {
        messageClose(LOG_NLS);
        d->openLevels--;
      }
      return 1;
    }

    totalEvaluations += d->nfev;
    // Each tolerance gets up to four runs, with r as the position in the cascade. Starting from
    // 1e-12 and loosened three times, the tolerance ends at 1e-9, so at most 16 runs are made.
    if (r == 0) {
      memcpy(d->x, system->solutionOld, (size_t)n * sizeof(double));
      r = 1;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t try old values.");
    } else if (r == 1) {
      // The shift applies to the point where the failed run stopped, not to the old values: a
      // nominal value of 50 moves its unknown by 0.5.
      for (int i = 0; i < n; ++i) d->x[i] += 0.01 * system->nominal[i];
      r = 2;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t vary solution point by 1%%.");
    } else if (r == 2) {
      memcpy(d->x, system->nominal, (size_t)n * sizeof(double));
      r = 3;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t try nominal values as initial solution.");
    } else if (t <= 2) {
      // The looser tolerance starts again from the old values, and r = 0 reopens the whole
      // cascade.
      memcpy(d->x, system->solutionOld, (size_t)n * sizeof(double));
      tol = 10.0 * tol;
      t += 1;
      r = 0;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t reduce the tolerance slightly to %e.", tol);
    } else {
      break;
    }
  }

  const EQUATION_INFO equation = nlsEquationInfo(data, system->equationIndex);
  printErrorEqSyst(ERROR_AT_TIME, equation, time);
  if (ACTIVE_STREAM(LOG_NLS)) {
    infoStreamPrint(LOG_NLS, 1, "### No Solution! ###\n after %d restarts", r);
    infoStreamPrint(LOG_NLS, 0, "nfunc = %d +++ error = %.15e +++ error_scaled = %.15e", totalEvaluations, norm,
                    scaledNorm);
    for (int i = 0; i < n; ++i) {
      infoStreamPrint(LOG_NLS, 0, "x[%d] = %.15e\n\tresidual = %e", i, d->x[i], d->fvec[i]);
    }
    messageClose(LOG_NLS);
  }
  return 0;
}

/*
 * Solves a nonlinear system with cminpack's hybrj and, while the residual stays too large,
 * restarts it under changed conditions until a tolerance is met or the steps run out. solveHybrd
 * scales the unknowns, runs hybrj, unscales them, judges the residual norms and asks
 * hybridNextRestart for a step, which applyRestart carries out on the shared record. hybrj reaches
 * the model through hybrjCallback, which runs wrapper_fvec_hybrj under a catch point. The
 * useXScaling flag decides whether the callback takes its x as scaled, so flag and x must agree.
 */
#include "simulation/solver/nonlinear_solver_hybrid.h"

#include <cminpack.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/model_data_helpers.h"
#include "simulation/solver/colored_jacobian.h"
#include "simulation/solver/nonlinear_system.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
#include "util/crv_text.h"
#include "util/crv_alloc.h"

/* Runtime errors of the model never cross cminpack's frames: the callback that
 * hybrj calls catches them, marks the user data and stops hybrj with a
 * negative flag. The solve then treats the run as one that raised. */

namespace {

/* Prints an n x n matrix line by line; line r holds values[r*n + c]. */
void printMatrixLines(int stream, const double* values, int n, int wide) {
  // A row is collected in one buffer and logged as a single message, so its numbers stay on one
  // line.
  char line[CRV_MESSAGE_BUFFER_SIZE];
  for (int r = 0; r < n; ++r) {
    size_t length = 0;
    line[0] = '\0';
    for (int c = 0; c < n; ++c) {
      if (wide) {
        crv_append_text(line, sizeof(line), &length, "%20.12g ", values[r * n + c]);
      } else {
        crv_append_text(line, sizeof(line), &length, "%10g ", values[r * n + c]);
      }
    }
    infoStreamPrint(stream, 0, "%s", line);
  }
}

/* max(|x|, nominal), never 0 or undefined so that the iterate can be divided
 * by it. */
double scalingOf(double x, double nominal) {
  // For example x = -3 with nominal 10 gives 10, and x = -30 gives 30. If both are 0, or the
  // maximum is infinite, the factor falls back to 1.
  double s = fmax(fabs(x), nominal);
  if (!(s > 0.0) || !isfinite(s)) s = 1.0;
  return s;
}

}  // namespace

/* -------------------------------------------------------------- allocation */

int allocateHybrdData(long n, void** solverData) {
  HYBRID_SOLVER_DATA* d = (HYBRID_SOLVER_DATA*)calloc(1, sizeof(HYBRID_SOLVER_DATA));
  if (!d) throwStreamPrint(NULL, "allocationHybrdData() failed!");
  // At least one element is requested, so that an empty system does not depend on what a
  // zero-sized allocation returns.
  const size_t un = (size_t)(n > 0 ? n : 1);

  d->residualScaling = crv_calloc_doubles(un);
  d->useXScaling = 1;
  d->xScaling = crv_calloc_doubles(un);
  d->scaledResiduals = crv_calloc_doubles(un);
  d->n = (int)n;
  d->x = crv_calloc_doubles(un);
  d->xPerturbed = crv_calloc_doubles(un);
  d->xUnscaled = crv_calloc_doubles(un);
  d->fvec = crv_calloc_doubles(un);
  d->fvecPerturbed = crv_calloc_doubles(un);
  d->xtol = 1e-12;
  // The evaluation limit of one hybrj run grows with the system: 3 unknowns allow 30000 calls. A
  // restart begins a new count.
  d->maxfev = (int)(10000 * n);
  d->ml = (int)n - 1;
  d->mu = (int)n - 1;
  // hybrj takes no difference step of its own; hybridJacobian uses the square root of this value,
  // 1e-6, as its relative step.
  d->epsfcn = 1e-12;
  d->diag = crv_calloc_doubles(un);
  // In mode 1 hybrj computes diag itself; in mode 2 it takes diag as input. Restart steps switch
  // between the two, and solveHybrd sets 1 again at its end.
  d->mode = 1;
  d->factor = 100.0;
  // A value that is not positive keeps hybrj from making its printing calls with iflag 0, which
  // wrapper_fvec_hybrj would answer with an error.
  d->nprint = -1;
  d->info = 0;
  d->nfev = 0;
  d->njev = 0;
  d->fjac = crv_calloc_doubles(un * un);
  d->jacobianCopy = crv_calloc_doubles(un * un);
  d->ldfjac = (int)n;
  // hybrj stores the upper triangle of its R factor packed by rows: n = 3 needs 3 * 4 / 2 = 6
  // elements.
  d->lr = (int)((n * (n + 1)) / 2);
  d->r = crv_calloc_doubles((size_t)d->lr);
  d->qtf = crv_calloc_doubles(un);
  d->wa1 = crv_calloc_doubles(un);
  d->wa2 = crv_calloc_doubles(un);
  d->wa3 = crv_calloc_doubles(un);
  d->wa4 = crv_calloc_doubles(un);

  if (!d->residualScaling || !d->xScaling || !d->scaledResiduals || !d->x || !d->xPerturbed || !d->xUnscaled ||
      !d->fvec || !d->fvecPerturbed || !d->diag || !d->fjac || !d->jacobianCopy || !d->r || !d->qtf || !d->wa1 ||
      !d->wa2 || !d->wa3 || !d->wa4) {
    // The record came from calloc, so array pointers that could not be filled are null and can be
    // freed. freeHybrdData leaves the record itself, hence the separate free.
    void* record = d;
    freeHybrdData(&record);
    free(d);
    throwStreamPrint(NULL, "allocationHybrdData() failed!");
  }

  *solverData = d;
  if (!*solverData) throwStreamPrint(NULL, "allocationHybrdData() voiddata failed!");
  return 0;
}

int freeHybrdData(void** solverData) {
  // Releases the arrays and keeps the record, which the caller must free. The pointers are
  // cleared, so calling this twice on one record does no harm.
  if (!solverData || !*solverData) return 0;
  HYBRID_SOLVER_DATA* d = (HYBRID_SOLVER_DATA*)*solverData;
  // The addresses of the pointers are listed, so that the loop can clear them as well as free what
  // they point to. An array added to the record needs an entry here and in the allocation test.
  double** arrays[] = {&d->residualScaling, &d->xScaling, &d->scaledResiduals, &d->x,   &d->xPerturbed,
                       &d->xUnscaled,       &d->fvec,     &d->fvecPerturbed,   &d->diag, &d->fjac,
                       &d->jacobianCopy,    &d->r,        &d->qtf,             &d->wa1, &d->wa2,
                       &d->wa3,             &d->wa4};
  for (double** a : arrays) {
    free(*a);
    *a = NULL;
  }
  return 0;
}

/* ------------------------------------------------------------ diagnostics */

void printVector(const double* values, int n, int stream, const char* title) {
  // Leaving early also skips the closing call below, so opening and closing a level stay paired.
  if (!ACTIVE_STREAM(stream)) return;
  infoStreamPrint(stream, 1, "%s", title);
  for (int i = 0; i < n; ++i) infoStreamPrint(stream, 0, "[%2d] %20.12g", i, values[i]);
  messageClose(stream);
}

// Expects x to be unscaled already, since it is shown beside both scaling vectors. The inner
// sections open and close within the outer level, so a return between them would leave the log
// nested.
void printStatus(DATA* data, HYBRID_SOLVER_DATA* d, int sysNumber, int nfunc, double error, double errorScaled,
                 int stream) {
  if (!ACTIVE_STREAM(stream)) return;
  const NONLINEAR_SYSTEM_DATA* system = &data->simulationInfo.nonlinearSystemData[sysNumber];
  const EQUATION_INFO equation = nlsEquationInfo(data, system->equationIndex);

  infoStreamPrint(stream, 1, "nls status");
  infoStreamPrint(stream, 1, "variables");
  for (long i = 0; i < d->n; ++i) {
    infoStreamPrint(stream, 0,
                    "[%ld] %s  = %.20e\n - scaling factor internal = %.16e\n - scaling factor external = %.16e",
                    i + 1, nlsVariableName(&equation, i), d->x[i], d->diag[i], d->xScaling[i]);
  }
  messageClose(stream);
  infoStreamPrint(stream, 1, "functions");
  for (long i = 0; i < d->n; ++i) {
    infoStreamPrint(stream, 0, "res[%ld] = %.20e [scaling factor = %.16e]", i + 1, d->fvec[i],
                    d->residualScaling[i]);
  }
  messageClose(stream);
  infoStreamPrint(stream, 1, "statistics");
  infoStreamPrint(stream, 0, "nfunc = %d\nerror = %.20e\nerror_scaled = %.20e", nfunc, error, errorScaled);
  messageClose(stream);
  messageClose(stream);
}

/* --------------------------------------------------------------- callback */

namespace {

void closeResidualLevel(HYBRID_SOLVER_DATA* d) {
  // The counter covers the levels that hybridJacobian opens on LOG_NLS_RES. Stopping at zero keeps
  // this from closing a level that somebody else opened.
  if (d->openResidualLevels <= 0) return;
  messageClose(LOG_NLS_RES);
  d->openResidualLevels--;
}

/* After a caught runtime error: close what the interrupted calls opened. */
void closeResidualLevelsDownTo(HYBRID_SOLVER_DATA* d, int levels) {
  while (d->openResidualLevels > levels) closeResidualLevel(d);
}

void hybridResiduals(DATA* data, NONLINEAR_SYSTEM_DATA* system, HYBRID_SOLVER_DATA* d, const double* x,
                     double* fvec) {
  const int n = d->n;
  const int flag = 1;
  if (d->useXScaling) {
    // The model works with physical values: a scaled 0.5 with factor 200 is passed on as 100. The
    // result goes to xUnscaled because x belongs to the caller and is const.
    for (int i = 0; i < n; ++i) d->xUnscaled[i] = x[i] * d->xScaling[i];
  } else {
    memcpy(d->xUnscaled, x, (size_t)n * sizeof(double));
  }
  const int logged = ACTIVE_STREAM(LOG_NLS_RES);
  if (logged) {
    /* begin and end are plain lines: no level stays open across the model call */
    infoStreamPrint(LOG_NLS_RES, 0, "-- residual function call %d -- scaling = %d", d->nfev, d->useXScaling);
    printVector(x, n, LOG_NLS_RES, "x vector (scaled)");
    printVector(d->xUnscaled, n, LOG_NLS_RES, "x vector");
  }
  // The residuals are written straight into the caller's fvec. The call also leaves the model's
  // variables at this x, which the analytic Jacobian and the final evaluation in solveHybrd build
  // on.
  system->residualFunc(data, d->useXScaling ? d->xUnscaled : x, fvec, &flag);
  if (logged) {
    printVector(fvec, n, LOG_NLS_RES, "residuals");
    infoStreamPrint(LOG_NLS_RES, 0, "-- end of residual function call %d --", d->nfev);
  }
}

void hybridJacobian(DATA* data, NONLINEAR_SYSTEM_DATA* system, HYBRID_SOLVER_DATA* d, const double* x,
                    const double* fvec, double* fjac, int ldfjac) {
  SIMULATION_INFO* si = &data->simulationInfo;
  const int n = d->n;
  // Restored on the last line of this function. If the model raises before that, hybrjCallback
  // puts back the value it saved itself.
  const crv_bool savedSolveContinuous = si->solveContinuous;
  si->solveContinuous = 0;
  const int logged = ACTIVE_STREAM(LOG_NLS_RES);
  if (logged) {
    infoStreamPrint(LOG_NLS_RES, 1, "-- begin calculating jacobian --");
    // Counted so that callCaught can close this level when a model error skips the closing call at
    // the end.
    d->openResidualLevels++;
  }

  if (system->jacobianIndex == -1) {
    // Without an analytic Jacobian, forward differences are used, at the cost of one residual
    // evaluation per unknown.
    const double h = sqrt(d->epsfcn);
    const EQUATION_INFO equation = nlsEquationInfo(data, system->equationIndex);
    memcpy(d->xPerturbed, x, (size_t)n * sizeof(double));
    for (int i = 0; i < n; ++i) {
      // The step is relative to x but at least h: with h = 1e-6 and a small residual, x = 2 gives
      // 2e-6 and x = 0 gives 1e-6. The lower bound keeps the divisor below from being zero.
      double delta = fmax(fmax(fabs(x[i]), fabs(d->epsfcn * fvec[i])) * h, h);
      if (fvec[i] < 0.0) delta = -delta;
      // Adding and subtracting x rounds delta to the step that x + delta really makes in floating
      // point, so the quotient divides by the distance actually moved.
      delta = (x[i] + delta) - x[i];
      d->xPerturbed[i] = x[i] + delta;
      if (ACTIVE_STREAM(LOG_NLS_JAC)) {
        infoStreamPrint(LOG_NLS_JAC, 0, "%d. %s = %f (delta_hh = %f)", i + 1, nlsVariableName(&equation, i),
                        x[i] + delta, delta);
      }
      hybridResiduals(data, system, d, d->xPerturbed, d->fvecPerturbed);
      for (int j = 0; j < n; ++j) {
        const double value = (d->fvecPerturbed[j] - fvec[j]) / delta;
        // cminpack stores matrices by columns: i selects the unknown and j the residual. The copy
        // uses n as its stride, whatever ldfjac is, and outlives the factorisation that hybrj does
        // in fjac.
        fjac[j + i * ldfjac] = value;
        d->jacobianCopy[j + i * n] = value;
      }
      // One unknown is perturbed at a time, so this one goes back before the next column is
      // computed.
      d->xPerturbed[i] = x[i];
    }
  } else {
    /* The column function reads the model's variables: put them at x first.
     * hybrj's fvec must not change here, so the residuals go to scratch. */
    hybridResiduals(data, system, d, x, d->fvecPerturbed);
    ANALYTIC_JACOBIAN* jacobian = &si->analyticJacobians[system->jacobianIndex];
    // Checked before the evaluation because jacobianCopy has room for n * n values only.
    if (jacobian->sizeRows != n || jacobian->sizeCols != n) {
      throwStreamPrint(data->threadData, "nonlinear system %ld: jacobian is %ldx%ld, expected %dx%d",
                       system->equationIndex, jacobian->sizeRows, jacobian->sizeCols, n, n);
    }
    // Cleared first, so an entry that evalColoredJacobian does not write reads as zero and not as
    // a value from the run before.
    memset(d->jacobianCopy, 0, (size_t)n * (size_t)n * sizeof(double));
    evalColoredJacobian(data, jacobian, system->jacobianColumnFunc, d->jacobianCopy);
    /* hybrj iterates on x / xScaling: the derivative it needs is dF/dx times
     * the scaling of each unknown, the same thing the difference quotients
     * above measure. */
    if (d->useXScaling) {
      for (int i = 0; i < n; ++i) {
        // With x = 100 * y and dF/dx = 2, the derivative by y is 200.
        for (int j = 0; j < n; ++j) d->jacobianCopy[j + i * n] *= d->xScaling[i];
      }
    }
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) fjac[j + i * ldfjac] = d->jacobianCopy[j + i * n];
    }
  }

  if (logged) {
    closeResidualLevel(d);
    infoStreamPrint(LOG_NLS_RES, 0, "-- end calculating jacobian --");
    if (ACTIVE_STREAM(LOG_NLS_JAC)) {
      infoStreamPrint(LOG_NLS_JAC, 1, "jacobian matrix [%dx%d]", n, n);
      printMatrixLines(LOG_NLS_JAC, d->jacobianCopy, n, 1);
      messageClose(LOG_NLS_JAC);
    }
  }
  si->solveContinuous = savedSolveContinuous;
}

}  // namespace

// Closes the log levels still counted as open on this record; a null record is accepted.
void hybridCloseOpenLevels(HYBRID_SOLVER_DATA* d) {
  if (d) closeResidualLevelsDownTo(d, 0);
}

// Dispatches on iflag: 1 fills fvec, 2 fills fjac and reads fvec as the residuals at x. Errors
// leave by a throw, so code that is called from hybrj must go through hybrjCallback and not use
// this directly.
int wrapper_fvec_hybrj(const int* n, const double* x, double* fvec, double* fjac, const int* ldfjac, int* iflag,
                       void* userData) {
  HYBRID_USER_DATA* ud = (HYBRID_USER_DATA*)userData;
  DATA* data = ud->data;
  NONLINEAR_SYSTEM_DATA* system = &data->simulationInfo.nonlinearSystemData[ud->sysNumber];
  HYBRID_SOLVER_DATA* d = (HYBRID_SOLVER_DATA*)system->solverData;
  // The work arrays are sized for d->n, so a different count would run past them or leave part of
  // them stale.
  if (*n != d->n) {
    throwStreamPrint(data->threadData, "nonlinear system %ld: callback for %d unknowns, the system has %d",
                     system->equationIndex, *n, d->n);
  }
  switch (*iflag) {
    case 1:
      hybridResiduals(data, system, d, x, fvec);
      return 0;
    case 2:
      hybridJacobian(data, system, d, x, fvec, fjac, *ldfjac);
      return 0;
    default:
      throwStreamPrint(data->threadData,
                       "Well, this is embarrasing. The non-linear solver should never call this case.%d", *iflag);
  }
}

namespace {

/* One call of the residual/Jacobian callback, for a protected call. */
struct CallbackCall {
  // The protected call hands over a single pointer, so the arguments travel in this record; n,
  // ldfjac and iflag are held by value because the wrapper wants their addresses.
  HYBRID_USER_DATA* ud;
  int n;
  const double* x;
  double* fvec;
  double* fjac;
  int ldfjac;
  int iflag;
};

void callCallback(void* arg) {
  CallbackCall* call = (CallbackCall*)arg;
  wrapper_fvec_hybrj(&call->n, call->x, call->fvec, call->fjac, &call->ldfjac, &call->iflag, call->ud);
}

/* The callback under a catch point; 1 when the model raised, after closing
 * the levels the interrupted call left open. */
int callCaught(CallbackCall* call, HYBRID_SOLVER_DATA* d) {
  // The count before the call is the target for the cleanup, so levels that were open earlier stay
  // open.
  const int levels = d->openResidualLevels;
  if (!crv_run_protected(call->ud->data->threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE, callCallback, call)) return 0;
  closeResidualLevelsDownTo(d, levels);
  return 1;
}

/* The function hybrj calls. A runtime error stops hybrj (negative flag)
 * instead of jumping through it. */
int hybrjCallback(void* p, int n, const double* x, double* fvec, double* fjac, int ldfjac, int iflag) {
  HYBRID_USER_DATA* ud = (HYBRID_USER_DATA*)p;
  SIMULATION_INFO* si = &ud->data->simulationInfo;
  HYBRID_SOLVER_DATA* d = (HYBRID_SOLVER_DATA*)si->nonlinearSystemData[ud->sysNumber].solverData;
  // A model error inside hybridJacobian skips the restore there and would leave solveContinuous at
  // 0 for the rest of the solve.
  const crv_bool savedSolveContinuous = si->solveContinuous;
  CallbackCall call = {ud, n, x, fvec, fjac, ldfjac, iflag};
  if (!callCaught(&call, d)) return 0;
  si->solveContinuous = savedSolveContinuous;
  // solveHybrd reads this flag after hybrj returns, to tell a model error from an ordinary end of
  // the iteration.
  ud->caught = 1;
  return -1;
}

/* One residual evaluation with iflag 1 under a catch point; 1 when the model
 * raised. */
int evaluateCaught(HYBRID_USER_DATA* ud, HYBRID_SOLVER_DATA* d, double* x, double* fvec) {
  // iflag 1 asks for residuals only, so fjac is passed along but not written.
  CallbackCall call = {ud, d->n, x, fvec, d->fjac, d->ldfjac, 1};
  return callCaught(&call, d);
}

/* The same with x taken as unscaled. */
int evaluateUnscaledCaught(HYBRID_USER_DATA* ud, HYBRID_SOLVER_DATA* d, double* x, double* fvec) {
  // The flag can be restored on the plain path because evaluateCaught returns normally even when
  // the model raised.
  const int saved = d->useXScaling;
  d->useXScaling = 0;
  const int caught = evaluateCaught(ud, d, x, fvec);
  d->useXScaling = saved;
  return caught;
}

void printCalledAssert(void) {
  warningStreamPrint(LOG_STDOUT, 0, "Non-Linear Solver try to handle a problem with a called assert.");
}

/* The state of one solve that the restart steps change. */
struct SolveState {
  // The step bound found in the record on entry; restart steps go back to it and the end of the
  // solve puts it in place again.
  double initialFactor;
  // The limit for the residual norms, separate from the xtol that hybrj gets. The looser tolerance
  // step raises this one alone.
  double tol;
  HYBRID_RESTART_STATE restart;
  // The value given to solveContinuous while hybrj runs; the discontinuous step sets it to 0.
  int continuous;
  // Set while relationBackup holds the relationsPre that a failed discontinuous attempt must put
  // back.
  int discontinuousAttempt;
  // Holds for one pass: the loop in solveHybrd skips recomputing xScaling from x and then clears
  // it.
  int keepScaling;
  int assertWarningShown;
  int totalNfev;
  // Meeting the tolerance with either this or scaledNorm is enough; after a model error both are
  // set to 1 so that neither does.
  double norm;
  double scaledNorm;
  crv_bool* relationBackup;
};

const double* startValues(DATA* data, const NONLINEAR_SYSTEM_DATA* system) {
  return data->simulationInfo.discreteCall ? system->solution : system->solutionExtrapolated;
}

/* Applies one restart step to x and the record; the message goes to LOG_NLS. */
void applyRestart(DATA* data, NONLINEAR_SYSTEM_DATA* system, HYBRID_SOLVER_DATA* d, SolveState* s,
                  HYBRID_RESTART_STEP step) {
  const int n = d->n;
  const double* start = startValues(data, system);
  HYBRID_RESTART_STATE* r = &s->restart;
  SIMULATION_INFO* si = &data->simulationInfo;

  switch (step) {
    case HYBRID_RESTART_ASSERT:
      // Every retry starts again from the old solution, so the shifts of earlier retries do not
      // add up.
      memcpy(d->x, system->solutionOld, (size_t)n * sizeof(double));
      // The first retry replaces unknowns whose current solution is 0 by their nominal value, in
      // solution as well as in x.
      if (r->assertionRetries == 0) {
        for (int i = 0; i < n; ++i) {
          if (system->solution[i] == 0.0) {
            system->solution[i] = system->nominal[i];
            d->x[i] = system->nominal[i];
          }
        }
      } else {
        // Retry k moves unknown k - 1 by 1% of its nominal value. hybridNextRestart offers this
        // step while assertionRetries is at most n, which keeps the index between 0 and n - 1.
        d->x[r->assertionRetries - 1] += 0.01 * system->nominal[r->assertionRetries - 1];
      }
      r->assertionRetries += 1;
      infoStreamPrint(LOG_NLS, 0, " - try to handle a problem with a called assert vary initial value a bit. (Retry: %d)",
                      r->assertionRetries);
      break;
    case HYBRID_RESTART_DECREASE_FACTOR:
      memcpy(d->x, start, (size_t)n * sizeof(double));
      // Taken at level1 0, 1 and 2, so an initial bound of 100 goes to 10, 1 and 0.1 over three
      // restarts.
      d->factor = d->factor / 10.0;
      r->level1 += 1;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t decreasing initial step bound to %f.", d->factor);
      break;
    case HYBRID_RESTART_VARY_POINT:
      // Starts from the point where the last run stopped, not from the start values as the
      // neighbouring steps do.
      for (int i = 0; i < n; ++i) d->x[i] += 0.01 * system->nominal[i];
      d->factor = s->initialFactor;
      r->level1 = 4;
      infoStreamPrint(LOG_NLS, 0, "iteration making no progress:\t vary solution point by 1%%.");
      break;
    case HYBRID_RESTART_OLD_SCALING:
      memcpy(d->x, start, (size_t)n * sizeof(double));
      for (int i = 0; i < n; ++i) d->xScaling[i] = scalingOf(system->solutionOld[i], system->nominal[i]);
      // Without this the loop head would replace the factors just set by ones computed from x.
      s->keepScaling = 1;
      r->level1 = 5;
      infoStreamPrint(LOG_NLS, 0, "iteration making no progress:\t try old values as scaling factors.");
      break;
    case HYBRID_RESTART_NO_SCALING:
      memcpy(d->x, start, (size_t)n * sizeof(double));
      d->useXScaling = 0;
      r->level1 = 6;
      infoStreamPrint(LOG_NLS, 0, "iteration making no progress:\t try without scaling at all.");
      break;
    case HYBRID_RESTART_DISCONTINUOUS:
      memcpy(d->x, system->solutionOld, (size_t)n * sizeof(double));
      if (data->modelData.nRelations > 0) {
        // The attempt may change relationsPre, so the present values are saved first; solveHybrd
        // copies them back if the attempt fails.
        memcpy(s->relationBackup, si->relationsPre, (size_t)data->modelData.nRelations * sizeof(crv_bool));
      }
      r->level1 = 7;
      s->discontinuousAttempt = 1;
      s->continuous = 0;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t try to solve a discontinuous system.");
      break;
    case HYBRID_RESTART_OLD_VALUES:
      memcpy(d->x, system->solutionOld, (size_t)n * sizeof(double));
      d->useXScaling = 1;
      d->factor = s->initialFactor;
      s->continuous = 1;
      r->level2 = 1;
      // Resetting level1 lets the whole inner series run again from the new starting point; the
      // other level2 steps do the same.
      r->level1 = 0;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t use old values instead extrapolated.");
      break;
    case HYBRID_RESTART_PLUS_ONE_PERCENT:
      for (int i = 0; i < n; ++i) d->x[i] = start[i] * 1.01;
      r->level2 = 2;
      r->level1 = 0;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t vary initial point by adding 1%%.");
      break;
    case HYBRID_RESTART_MINUS_ONE_PERCENT:
      for (int i = 0; i < n; ++i) d->x[i] = start[i] * 0.99;
      r->level2 = 3;
      r->level1 = 0;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t vary initial point by -1%%.");
      break;
    case HYBRID_RESTART_NOMINAL_START:
      memcpy(d->x, system->nominal, (size_t)n * sizeof(double));
      r->level2 = 4;
      r->level1 = 0;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t try scaling factor as initial point.");
      break;
    case HYBRID_RESTART_OWN_SCALING:
      memcpy(d->x, start, (size_t)n * sizeof(double));
      for (int i = 0; i < n; ++i) {
        const double v = fabs(d->residualScaling[i]);
        // In mode 2 hybrj rejects a diag entry that is not positive, hence the lower bound.
        d->diag[i] = v > 1e-16 ? v : 1e-16;
      }
      d->mode = 2;
      r->level2 = 5;
      r->level1 = 0;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t try with own scaling factors.");
      break;
    case HYBRID_RESTART_NO_INTERNAL:
      memcpy(d->x, start, (size_t)n * sizeof(double));
      // With mode 2 and a diag of ones hybrj applies no scaling of its own, and the external
      // xScaling is switched on again to act alone.
      for (int i = 0; i < n; ++i) d->diag[i] = 1.0;
      d->useXScaling = 1;
      d->mode = 2;
      r->level3 = 1;
      r->level2 = 0;
      r->level1 = 0;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t disable solver internal scaling.");
      break;
    case HYBRID_RESTART_LOOSER_TOLERANCE:
      memcpy(d->x, start, (size_t)n * sizeof(double));
      // Taken while level3 runs from 1 to 5, so 1e-12 can rise in five steps to 1e-7. Both inner
      // levels start over after each.
      s->tol = 10.0 * s->tol;
      d->factor = s->initialFactor;
      d->mode = 1;
      r->level3 += 1;
      r->level2 = 0;
      r->level1 = 0;
      infoStreamPrint(LOG_NLS, 0, " - iteration making no progress:\t reduce the tolerance slightly to %e.", s->tol);
      break;
    // solveHybrd leaves its loop before it would apply this step, so there is nothing to change.
    case HYBRID_RESTART_GIVE_UP:
      break;
  }
}

void printAssertionWarnings(DATA* data) {
  if (!ACTIVE_WARNING_STREAM(LOG_STDOUT)) return;
  if (data->simulationInfo.initial) {
    warningStreamPrint(LOG_STDOUT, 1, "While solving non-linear system an assertion failed during initialization.");
  } else {
    warningStreamPrint(LOG_STDOUT, 1, "While solving non-linear system an assertion failed at time %g.",
                       data->localData[0]->timeValue);
  }
  warningStreamPrint(LOG_STDOUT, 0, "The non-linear solver tries to solve the problem that could take some time.");
  warningStreamPrint(LOG_STDOUT, 0, "It could help to provide better start-values for the iteration variables.");
  if (!ACTIVE_STREAM(LOG_NLS)) warningStreamPrint(LOG_STDOUT, 0, "For more information simulate with -lv LOG_NLS");
  messageCloseWarning(LOG_STDOUT);
}

/* Residual scaling from the Jacobian copy of the run, the scaled residuals
 * and both norms. */
void scaleResiduals(HYBRID_SOLVER_DATA* d, SolveState* s) {
  const int n = d->n;
  for (int i = 0; i < n; ++i) {
    // The lower bound keeps the division by residualScaling defined when all the entries looked at
    // are zero.
    double m = 1e-16;
    for (int c = 0; c < n; ++c) m = fmax(m, fabs(d->jacobianCopy[i * n + c]));
    d->residualScaling[i] = m;
    d->scaledResiduals[i] = d->fvec[i] / d->residualScaling[i];
  }
  if (ACTIVE_STREAM(LOG_NLS_V)) {
    infoStreamPrint(LOG_NLS_V, 1, "scaling factors for residual vector");
    for (int i = 0; i < n; ++i) {
      infoStreamPrint(LOG_NLS_V, 1, "scaled residual [%d] : %.20e", i, d->scaledResiduals[i]);
      infoStreamPrint(LOG_NLS_V, 0, "scaling factor [%d] : %.20e", i, d->residualScaling[i]);
      messageClose(LOG_NLS_V);
    }
    messageClose(LOG_NLS_V);
  }
  if (ACTIVE_STREAM(LOG_NLS_JAC)) {
    infoStreamPrint(LOG_NLS_JAC, 1, "jacobian matrix [%dx%d]", n, n);
    printMatrixLines(LOG_NLS_JAC, d->jacobianCopy, n, 0);
    messageClose(LOG_NLS_JAC);
  }
  // enorm is cminpack's Euclidean norm, which scales very large and very small components so that
  // squaring them does not overflow or underflow.
  s->scaledNorm = enorm(n, d->scaledResiduals);
  s->norm = enorm(n, d->fvec);
}

}  // namespace

/* ------------------------------------------------------------------ cascade */

HYBRID_RESTART_STEP hybridNextRestart(const HYBRID_RESTART_STATE* r) {
  // Picks a step from the counters without changing them; applyRestart must advance them, or the
  // same step would come back forever. The levels nest: level1 runs through its series for a value
  // of level2, and level2 through its series for a value of level3. Retries after a model error
  // come before all that, at most n + 1 in a row: with n = 2 these are retries 0, 1 and 2.
  if (r->assertionFlag && r->assertionRetries <= r->n) return HYBRID_RESTART_ASSERT;
  if (r->level1 <= 2) return HYBRID_RESTART_DECREASE_FACTOR;
  if (r->level1 == 3) return HYBRID_RESTART_VARY_POINT;
  if (r->level1 == 4) return HYBRID_RESTART_OLD_SCALING;
  if (r->level1 == 5) return HYBRID_RESTART_NO_SCALING;
  // A continuous call stays at level1 6 and goes straight on to level2; a discrete call gets here
  // once per inner series, since the step sets level1 to 7.
  if (r->level1 == 6 && r->discreteCall) return HYBRID_RESTART_DISCONTINUOUS;
  if (r->level2 == 0) return HYBRID_RESTART_OLD_VALUES;
  if (r->level2 == 1) return HYBRID_RESTART_PLUS_ONE_PERCENT;
  if (r->level2 == 2) return HYBRID_RESTART_MINUS_ONE_PERCENT;
  if (r->level2 == 3) return HYBRID_RESTART_NOMINAL_START;
  // Skipped while a model error stands, because a run that raised has not refreshed
  // residualScaling; the cascade then moves on to level3.
  if (r->level2 == 4 && !r->assertionFlag) return HYBRID_RESTART_OWN_SCALING;
  if (r->level3 == 0) return HYBRID_RESTART_NO_INTERNAL;
  if (r->level3 <= 5) return HYBRID_RESTART_LOOSER_TOLERANCE;
  return HYBRID_RESTART_GIVE_UP;
}

/* -------------------------------------------------------------------- solve */

int solveHybrd(DATA* data, int sysNumber) {
  SIMULATION_INFO* si = &data->simulationInfo;
  NONLINEAR_SYSTEM_DATA* system = &si->nonlinearSystemData[sysNumber];
  HYBRID_SOLVER_DATA* d = (HYBRID_SOLVER_DATA*)system->solverData;
  const int n = d->n;
  const double time = data->localData[0]->timeValue;
  const int eqIndex = (int)system->equationIndex;
  const int indexes[2] = {1, eqIndex};

  HYBRID_USER_DATA ud;
  ud.data = data;
  ud.sysNumber = sysNumber;
  ud.caught = 0;

  SolveState s;
  // Zeroing puts the restart levels at the start of the cascade and clears the flags.
  memset(&s, 0, sizeof(s));
  s.initialFactor = d->factor;
  s.tol = 1e-12;
  s.continuous = 1;
  s.restart.n = n;
  s.restart.discreteCall = si->discreteCall ? 1 : 0;
  const long nRelations = data->modelData.nRelations;
  s.relationBackup = (crv_bool*)crv_calloc_array(nRelations, sizeof(crv_bool));
  if (!s.relationBackup) throwStreamPrint(data->threadData, "nonlinear system %d: out of memory", eqIndex);

  const EQUATION_INFO equation = nlsEquationInfo(data, system->equationIndex);

  if (ACTIVE_STREAM(LOG_NLS_V)) {
    infoStreamPrintWithEquationIndexes(LOG_NLS_V, 1, indexes, "start solving non-linear system >>%d<< at time %g",
                                       eqIndex, time);
    for (int i = 0; i < n; ++i) {
      infoStreamPrint(LOG_NLS_V, 1, "%d. %s = %f", i + 1, nlsVariableName(&equation, i), system->solution[i]);
      infoStreamPrint(LOG_NLS_V, 0, "    nominal = %f\nold = %f\nextrapolated = %f", system->nominal[i],
                      system->solutionOld[i], system->solutionExtrapolated[i]);
      messageClose(LOG_NLS_V);
    }
    messageClose(LOG_NLS_V);
  }

  memcpy(d->x, startValues(data, system), (size_t)n * sizeof(double));
  for (int i = 0; i < n; ++i) d->xScaling[i] = scalingOf(d->x[i], system->nominal[i]);

  // A model error at the starting point is reported but does not end the solve; hybrj runs anyway
  // and the restarts deal with it.
  if (evaluateUnscaledCaught(&ud, d, d->x, d->fvec)) printCalledAssert();

  int solved = 0;
  for (;;) {
    if (!s.keepScaling) {
      for (int i = 0; i < n; ++i) d->xScaling[i] = scalingOf(d->x[i], system->nominal[i]);
    }
    s.keepScaling = 0;
    if (ACTIVE_STREAM(LOG_NLS_V)) {
      printVector(d->xScaling, n, LOG_NLS_V, "scaling factors x vector");
      printVector(d->x, n, LOG_NLS_V, "Iteration variable values");
    }
    if (d->useXScaling) {
      // From here until the matching multiplication after hybrj, x holds scaled values: 50 with
      // factor 100 becomes 0.5. The factors must not change in between.
      for (int i = 0; i < n; ++i) d->x[i] = d->x[i] / d->xScaling[i];
      printVector(d->x, n, LOG_NLS_V, "Iteration variable values (scaled)");
    }

    si->solveContinuous = (crv_bool)s.continuous;
    // Cleared for each run, as a flag left from the run before would make a good run count as
    // failed.
    ud.caught = 0;
    d->nfev = 0;
    d->njev = 0;
    d->info = hybrj(hybrjCallback, &ud, n, d->x, d->fvec, d->fjac, d->ldfjac, d->xtol, d->maxfev, d->diag, d->mode,
                    d->factor, d->nprint, &d->nfev, &d->njev, d->r, d->lr, d->qtf, d->wa1, d->wa2, d->wa3, d->wa4);
    if (!ud.caught) {
      if (s.restart.assertionFlag) {
        infoStreamPrint(LOG_NLS, 0, "After assertions failed, found a solution for which assertions did not fail.");
        // The point reached without a model error becomes the old solution, so later steps that
        // start from solutionOld begin there. x is still scaled here and is converted on the way.
        for (int i = 0; i < n; ++i) system->solutionOld[i] = d->useXScaling ? d->x[i] * d->xScaling[i] : d->x[i];
      }
      s.restart.assertionFlag = 0;
      s.restart.assertionRetries = 0;
    } else {
      if (!s.assertWarningShown) {
        s.assertWarningShown = 1;
        printAssertionWarnings(data);
      }
      // A norm of 1 lies above any tolerance the cascade reaches, so the test further down turns
      // -1 into 4 and a restart follows.
      d->info = -1;
      s.norm = 1.0;
      s.scaledNorm = 1.0;
      s.restart.assertionFlag = 1;
    }

    si->solveContinuous = (crv_bool)!s.continuous;
    if (d->useXScaling) {
      for (int i = 0; i < n; ++i) d->x[i] = d->x[i] * d->xScaling[i];
    }

    if (d->info == 0) printErrorEqSyst(IMPROPER_INPUT, equation, time);

    if (d->info != -1) {
      if (si->discreteCall) {
        si->solveContinuous = 0;
        // In a discrete call the residuals are evaluated again with solveContinuous at 0, and the
        // norms below are taken from this evaluation instead of from hybrj's last one.
        if (evaluateUnscaledCaught(&ud, d, d->x, d->fvec)) {
          printCalledAssert();
          d->info = -1;
          s.norm = 1.0;
          s.scaledNorm = 1.0;
          s.restart.assertionFlag = 1;
        }
        updateRelationsPre(data);
      }
      if (d->info != -1) scaleResiduals(d, &s);
    }

    if (s.discontinuousAttempt && s.norm > s.tol && s.scaledNorm > s.tol) {
      // The discontinuous attempt missed the tolerance, so the relations go back to their values
      // before it; after a success the new ones stay.
      if (nRelations > 0) memcpy(si->relationsPre, s.relationBackup, (size_t)nRelations * sizeof(crv_bool));
      s.discontinuousAttempt = 0;
    }

    // The residual decides, not hybrj's verdict: an info of 1 says that x has converged, yet with
    // both norms above the tolerance it is handled like lack of progress.
    if (d->info <= 3 && s.norm > s.tol && s.scaledNorm > s.tol) d->info = 4;

    if (s.norm <= s.tol || s.scaledNorm <= s.tol) {
      solved = 1;
      break;
    }
    // A norm that is NaN fails the comparisons above, so with an info of 3 or less the loop ends
    // here unsolved.
    if (d->info != 4 && d->info != 5) break;

    // hybrj counts afresh in each run, so the total is collected here, and after the loop for the
    // run that solved the system.
    s.totalNfev += d->nfev;
    const HYBRID_RESTART_STEP step = hybridNextRestart(&s.restart);
    if (step == HYBRID_RESTART_GIVE_UP) break;
    applyRestart(data, system, d, &s, step);
    // x already holds the start of the next run, while the residuals and norms belong to the one
    // just finished.
    if (ACTIVE_STREAM(LOG_NLS)) printStatus(data, d, sysNumber, s.totalNfev, s.norm, s.scaledNorm, LOG_NLS_V);
  }

  if (solved) {
    s.totalNfev += d->nfev;
    if (ACTIVE_STREAM(LOG_NLS)) {
      infoStreamPrintWithEquationIndexes(LOG_NLS, 1, indexes, "solution for NLS %d at t=%g", eqIndex, time);
      for (int i = 0; i < n; ++i) {
        infoStreamPrint(LOG_NLS, 0, "[%d] %s = %g", i + 1, nlsVariableName(&equation, i), d->x[i]);
      }
      messageClose(LOG_NLS);
    }
    if (ACTIVE_STREAM(LOG_NLS_V)) {
      infoStreamPrint(LOG_NLS_V, 1, "system solved");
      infoStreamPrint(LOG_NLS_V, 0, "%d retries\n%d restarts", s.restart.level1,
                      s.restart.level2 + s.restart.level3);
      messageClose(LOG_NLS_V);
      printStatus(data, d, sysNumber, s.totalNfev, s.norm, s.scaledNorm, LOG_NLS_V);
    }
    memcpy(system->solution, d->x, (size_t)n * sizeof(double));
    // Repeats the evaluation at the accepted point, so that the model's variables match the stored
    // solution and not some other x tried along the way.
    if (evaluateUnscaledCaught(&ud, d, d->x, d->fvec)) printCalledAssert();
  } else {
    // During initialization a failure is left to the return value and is not reported here.
    if (!si->initial) printErrorEqSyst(ERROR_AT_TIME, equation, time);
    if (ACTIVE_STREAM(LOG_NLS)) {
      infoStreamPrint(LOG_NLS, 0, "### No Solution! ###\n after %d restarts",
                      s.restart.level2 * s.restart.level1 * s.restart.level3);
      printStatus(data, d, sysNumber, s.totalNfev, s.norm, s.scaledNorm, LOG_NLS);
    }
    // The last iterate is stored even without a solution, so callers must go by the return value.
    memcpy(system->solution, d->x, (size_t)n * sizeof(double));
  }

  // The restart steps change factor and mode in the record, which the next solve reuses, so both
  // are put back.
  d->factor = s.initialFactor;
  d->mode = 1;
  free(s.relationBackup);
  return solved;
}

/*
 * Solves one nonlinear system with KINSOL, with the bounds of the unknowns turned into extra
 * equations. The solve fills a vector of 3n entries from the extrapolated start values, sets up
 * KINSOL around it and lets it call the residual callback, which runs the model and adds the 2n
 * slack equations. The record in system->solverData links the two sides: it carries the residual
 * buffer, the pointers to the model and the flag that makes the solve raise a caught error again.
 * It must be allocated before the first solve and outlives the KINSOL objects.
 */
#include "simulation/solver/nonlinear_solver_kinsol.h"

#include <math.h>
#include <stdlib.h>

#include <kinsol/kinsol.h>
#include <kinsol/kinsol_ls.h>
#include <nvector/nvector_serial.h>

#include "simulation/solver/kinsol_helper.h"
#include "simulation/solver/nonlinear_system.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

/* The frames between KINSol and the model hold plain data only; the model is
 * called under a catch point of its own, so no runtime error jumps across
 * KINSOL. */

namespace {

const double kTolerance = 1e-12;
/* A stalled iteration (KINSOL's "step below the step tolerance") counts as a
 * solution only when the residuals at its iterate are this small: the same
 * bound as the hybrid solver's loosest acceptance. */
const double kStalledResidualNorm = 1e-7;

enum { kZ = 0, kUScale, kFScale, kConstraints };

// crv_run_protected hands its callee a single pointer, so the record and the iterate travel
// together in this struct.
struct ResidualCall {
  KINSOL_SOLVER_DATA* d;
  const double* x;
};

void callResidual(void* arg) {
  ResidualCall* call = (ResidualCall*)arg;
  // The model delivers n residuals while KINSOL's F has 3n entries, so they go to the record's
  // buffer and the callback copies them once the model has returned normally.
  call->d->system->residualFunc(call->d->data, call->x, call->d->res, NULL);
}

int equationIndexOf(const NONLINEAR_SYSTEM_DATA* system) { return (int)system->equationIndex; }

/* The result and its messages; 1 when solved. residualNorm is the 2-norm of
 * F at the returned iterate. KINSOL's maximum-norm tests pass over NaN
 * residuals (it would report a NaN start as a solution), so a solution needs
 * a finite norm besides a non-negative flag. */
int reportResult(int flag, double residualNorm) {
  int solved = flag >= 0 && isfinite(residualNorm);
  // A stalled run has a positive flag and passes the line above. A norm of 1e-9 keeps it solved;
  // 1e-5 turns it into a failure that falls through to the messages below.
  if (flag == KIN_STEP_LT_STPTOL && !(residualNorm <= kStalledResidualNorm)) solved = 0;
  if (solved) return 1;
  if (!ACTIVE_STREAM(LOG_NLS)) {
    warningStreamPrint(LOG_STDOUT, 0, "kinsol failed. Use [-lv LOG_NLS] for more output.");
  } else if (flag == KIN_LINESEARCH_NONCONV) {
    warningStreamPrint(LOG_NLS, 0,
                       "kinsol failed. The linesearch algorithm was unable to find an iterate sufficiently distinct "
                       "from the current iterate.");
  } else if (flag == KIN_MAXITER_REACHED) {
    warningStreamPrint(LOG_NLS, 0, "kinsol failed. The maximum number of nonlinear iterations has been reached.");
  } else {
    warningStreamPrint(LOG_NLS, 0, "kinsol failed [error_code=%d]", flag);
  }
  return 0;
}

}  // namespace

int nls_kinsol_allocate(DATA* data, NONLINEAR_SYSTEM_DATA* system) {
  if (ACTIVE_STREAM(LOG_NLS)) {
    infoStreamPrint(LOG_NLS, 1, "allocate memory for %d", equationIndexOf(system));
    messageClose(LOG_NLS);
  }
  KINSOL_SOLVER_DATA* d = (KINSOL_SOLVER_DATA*)calloc(1, sizeof(KINSOL_SOLVER_DATA));
  // A system of size 0 still gets one element, so a null result can be read as a failed
  // allocation.
  double* res = (double*)calloc(system->size > 0 ? (size_t)system->size : 1, sizeof(double));
  if (!d || !res) {
    // free accepts null, so whichever of the two allocations succeeded is released before the
    // throw leaves the function.
    free(d);
    free(res);
    throwStreamPrint(data->threadData, "out of memory");
  }
  d->fnormtol = kTolerance;
  d->scsteptol = kTolerance;
  d->res = res;
  d->data = data;
  d->system = system;
  system->solverData = d;
  return 0;
}

int nls_kinsol_free(NONLINEAR_SYSTEM_DATA* system) {
  KINSOL_SOLVER_DATA* d = (KINSOL_SOLVER_DATA*)system->solverData;
  if (d) {
    free(d->res);
    free(d);
  }
  system->solverData = NULL;
  return 0;
}

int nls_kinsol_residuals(N_Vector z, N_Vector F, void* userData) {
  KINSOL_SOLVER_DATA* d = (KINSOL_SOLVER_DATA*)userData;
  const NONLINEAR_SYSTEM_DATA* system = d->system;
  const long n = system->size;
  const double* zz = N_VGetArrayPointer(z);
  double* f = N_VGetArrayPointer(F);

  ResidualCall call = {d, zz};
  // A negative return is unrecoverable for KINSOL and ends the solve; a positive one would make it
  // try a shorter step instead. The flag tells the solve that this was a model error and not a
  // numerical failure.
  if (crv_run_protected(d->data->threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE, callResidual, &call)) {
    d->thrown = 1;
    return -1;
  }
  for (long i = 0; i < n; ++i) {
    f[i] = d->res[i];
    // Both slack equations are zero when the slacks match their definition. With min 0, max 10 and
    // x = 3 the slacks are 3 and -7, giving 3 - 3 + 0 = 0 and -7 - 3 + 10 = 0.
    f[n + 2 * i] = zz[n + 2 * i] - zz[i] + system->min[i];
    f[n + 2 * i + 1] = zz[n + 2 * i + 1] - zz[i] + system->max[i];
  }
  return 0;
}

void nls_kinsol_errorHandler(int errorCode, const char* module, const char* function, char* message, void* userData) {
  if (!ACTIVE_STREAM(LOG_NLS)) return;
  const KINSOL_SOLVER_DATA* d = (const KINSOL_SOLVER_DATA*)userData;
  warningStreamPrint(LOG_NLS, 1, "kinsol failed for %d", d ? equationIndexOf(d->system) : -1);
  warningStreamPrint(LOG_NLS, 0, "[module] %s | [function] %s | [error_code] %d", module ? module : "",
                     function ? function : "", errorCode);
  warningStreamPrint(LOG_NLS, 0, "%s", message ? message : "");
  messageCloseWarning(LOG_NLS);
}

int nonlinearSolve_kinsol(DATA* data, int sysNumber) {
  THREAD_DATA* threadData = data->threadData;
  NONLINEAR_SYSTEM_DATA* system = &data->simulationInfo.nonlinearSystemData[sysNumber];
  KINSOL_SOLVER_DATA* d = (KINSOL_SOLVER_DATA*)system->solverData;
  const long n = system->size;
  const sunindextype size = (sunindextype)(3 * n);

  CRV_KINSOL k;
  int ok = crvKinsolCreate(&k) == 0;
  for (int v = 0; ok && v < CRV_KINSOL_VECTORS; ++v) ok = crvKinsolNewVector(&k, v, size) != NULL;
  if (!ok) {
    // The throw does not come back here, so what was created so far has to be freed first.
    crvKinsolFree(&k);
    throwStreamPrint(threadData, "out of memory");
  }

  double* z = N_VGetArrayPointer(k.vectors[kZ]);
  double* uScale = N_VGetArrayPointer(k.vectors[kUScale]);
  double* fScale = N_VGetArrayPointer(k.vectors[kFScale]);
  double* constraints = N_VGetArrayPointer(k.vectors[kConstraints]);
  for (long i = 0; i < n; ++i) {
    const double x = system->solutionExtrapolated[i];
    z[i] = x;
    // The slacks start consistent with x, so their equations begin with zero residuals. A start
    // value within [min, max] also gives them the signs that the constraints 1.0 (>= 0) and -1.0
    // (<= 0) demand.
    z[n + 2 * i] = x - system->min[i];
    z[n + 2 * i + 1] = x - system->max[i];
    constraints[i] = 0.0;
    constraints[n + 2 * i] = 1.0;
    constraints[n + 2 * i + 1] = -1.0;
    uScale[i] = uScale[n + 2 * i] = uScale[n + 2 * i + 1] = system->nominal[i];
  }
  // With unit factors the norm that KINSOL reports is the plain 2-norm over all 3n equations,
  // which reportResult compares with its absolute bound.
  for (sunindextype i = 0; i < size; ++i) fScale[i] = 1.0;

  void* memory = k.memory;
  // The handler is registered before the other settings, so that their failures are reported
  // through it too.
  KINSetErrHandlerFn(memory, nls_kinsol_errorHandler, d);
  KINSetUserData(memory, d);
  KINSetConstraints(memory, k.vectors[kConstraints]);
  KINSetFuncNormTol(memory, kTolerance);
  KINSetScaledStepTol(memory, kTolerance);
  ok = KINInit(memory, nls_kinsol_residuals, k.vectors[kZ]) == KIN_SUCCESS &&
       crvKinsolAddDense(&k, 0, k.vectors[kZ], size) == 0 && crvKinsolAttach(&k, 0) == KINLS_SUCCESS;
  if (!ok) {
    crvKinsolFree(&k);
    throwStreamPrint(threadData, "out of memory");
  }
  /* a fresh Jacobian at every iteration */
  KINSetMaxSetupCalls(memory, 1);

  // The record survives from solve to solve, so a flag left by an earlier model error must be
  // cleared here.
  d->thrown = 0;
  const int flag = KINSol(memory, k.vectors[kZ], KIN_NONE, k.vectors[kUScale], k.vectors[kFScale]);
  if (d->thrown) {
    // The error is raised again only after KINSOL has returned and its objects are freed, since
    // crv_rethrow leaves this function.
    crvKinsolFree(&k);
    crv_rethrow(threadData);
  }

  long iterations = 0, evaluations = 0, jacobians = 0, jacobianEvaluations = 0;
  // NAN makes reportResult answer "not solved" if KINSOL cannot supply a norm.
  double residualNorm = NAN;
  KINGetNumNonlinSolvIters(memory, &iterations);
  KINGetNumFuncEvals(memory, &evaluations);
  KINGetNumJacEvals(memory, &jacobians);
  KINGetNumLinFuncEvals(memory, &jacobianEvaluations);
  KINGetFuncNorm(memory, &residualNorm);

  // The first n entries are the unknowns; the slacks are dropped. The copy does not depend on the
  // flag.
  for (long i = 0; i < n; ++i) system->solution[i] = z[i];
  if (ACTIVE_STREAM(LOG_NLS)) {
    const int indexes[2] = {1, equationIndexOf(system)};
    const EQUATION_INFO equation = nlsEquationInfo(data, system->equationIndex);
    infoStreamPrintWithEquationIndexes(LOG_NLS, 1, indexes, "solution for NLS %d at t=%g", equationIndexOf(system),
                                       data->localData[0]->timeValue);
    for (long i = 0; i < n; ++i) {
      infoStreamPrintWithEquationIndexes(LOG_NLS, 0, indexes, "[%ld] %s = %g", i + 1, nlsVariableName(&equation, i),
                                         z[i]);
    }
    infoStreamPrint(LOG_NLS, 0, "KINGetNumNonlinSolvIters = %5ld", iterations);
    infoStreamPrint(LOG_NLS, 0, "KINGetNumFuncEvals       = %5ld", evaluations);
    infoStreamPrint(LOG_NLS, 0, "KINDlsGetNumJacEvals     = %5ld", jacobians);
    infoStreamPrint(LOG_NLS, 0, "KINDlsGetNumFuncEvals    = %5ld", jacobianEvaluations);
    messageClose(LOG_NLS);
  }
  // z points into the vectors of k, so they are freed after the last log line that reads it.
  crvKinsolFree(&k);
  return reportResult(flag, residualNorm);
}

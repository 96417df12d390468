/*
 * Solves the system in 3n variables: the n unknowns first, then a lower and an upper slack for
 * each. kinsol_initialization checks that the problem is square and runs attempt with up to two
 * strategies. Each attempt builds its own KINSOL object, which evaluates the model through
 * guardedResiduals and kinsol_residuals, and writes the end point back to the model. Every way out
 * of attempt frees that object before returning or throwing.
 */
#include "simulation/solver/initialization/kinsol_initialization.h"

#include <kinsol/kinsol.h>
#include <kinsol/kinsol_ls.h>

#include "simulation/solver/kinsol_helper.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

namespace {

/* What KINSOL hands the system function. A runtime error in the model must
 * not jump across KINSOL (its difference quotients lend vectors the
 * Jacobian's columns and would free them wrongly): the function catches it,
 * asks KINSOL to stop, and the error is raised again after KINSOL returned. */
struct KinsolUser {
  INIT_DATA* initData;
  // The vectors of the current call, stored here because crv_run_protected hands its body a single
  // argument.
  N_Vector u, f;
  int failed;
};

void residualsBody(void* arg) {
  KinsolUser* user = static_cast<KinsolUser*>(arg);
  kinsol_residuals(user->u, user->f, user->initData);
}

int guardedResiduals(N_Vector u, N_Vector f, void* userData) {
  KinsolUser* user = static_cast<KinsolUser*>(userData);
  // Once the model has thrown it is not run again; a negative return is unrecoverable for KINSOL,
  // whereas a positive one would let it try a shorter step.
  if (user->failed) return -1;
  user->u = u;
  user->f = f;
  if (crv_run_protected(user->initData->simData->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, residualsBody, user)) {
    user->failed = 1;
    return -1;
  }
  return 0;
}

/* One attempt; the KINSOL result. */
int attempt(INIT_DATA* initData, int strategy) {
  DATA* data = initData->simData;
  const long n = initData->nVars;
  infoStreamPrint(LOG_INIT, 0, strategy == KIN_NONE ? "using exact Newton" : "using exact Newton with line search");
  infoStreamPrint(LOG_INIT, 0, "mset               = %10ld", 1L);
  infoStreamPrint(LOG_INIT, 0, "function tolerance = %10.6g", 1e-12);
  infoStreamPrint(LOG_INIT, 0, "step tolerance     = %10.6g", 1e-12);

  CRV_KINSOL k;
  bool ok = crvKinsolCreate(&k) == 0;
  for (int v = 0; ok && v < 4; ++v) ok = crvKinsolNewVector(&k, v, (sunindextype)(3 * n)) != nullptr;
  if (!ok) {
    crvKinsolFree(&k);
    throwStreamPrint(data->threadData, "out of memory");
  }
  double* u = N_VGetArrayPointer(k.vectors[0]);
  double* uScale = N_VGetArrayPointer(k.vectors[1]);
  double* fScale = N_VGetArrayPointer(k.vectors[2]);
  double* constraints = N_VGetArrayPointer(k.vectors[3]);
  for (long i = 0; i < n; ++i) {
    double us = initData->nominal ? 1.0 / initData->nominal[i] : 1.0;
    double fs = initData->residualScalingCoefficients ? 1.0 / initData->residualScalingCoefficients[i] : 1.0;
    u[i] = initData->start[i];
    // The slacks start at values that satisfy their equations exactly: start 3 with bounds 0 and
    // 10 gives 3 and -7.
    u[n + 2 * i] = initData->start[i] - initData->min[i];
    u[n + 2 * i + 1] = initData->start[i] - initData->max[i];
    constraints[i] = 0.0;
    constraints[n + 2 * i] = 1.0;
    constraints[n + 2 * i + 1] = -1.0;
    // The three rows that belong to unknown i share its scales; with n = 2 and i = 1 they are rows
    // 1, 4 and 5.
    for (long r : {i, n + 2 * i, n + 2 * i + 1}) {
      uScale[r] = us;
      fScale[r] = fs;
    }
  }
  KINSetErrHandlerFn(k.memory, kinsol_errorHandler, nullptr);
  KinsolUser user = {initData, nullptr, nullptr, 0};
  KINSetUserData(k.memory, &user);
  // In KINSOL's coding 1 means >= 0, -1 means <= 0 and 0 means free, so the signs of the slacks
  // are what hold the unknown between min and max.
  KINSetConstraints(k.memory, k.vectors[3]);
  KINSetFuncNormTol(k.memory, 1e-12);
  KINSetScaledStepTol(k.memory, 1e-12);
  ok = KINInit(k.memory, guardedResiduals, k.vectors[0]) == KIN_SUCCESS &&
       crvKinsolAddDense(&k, 0, k.vectors[0], (sunindextype)(3 * n)) == 0 && crvKinsolAttach(&k, 0) == 0;
  if (!ok) {
    crvKinsolFree(&k);
    throwStreamPrint(data->threadData, "out of memory");
  }
  // Forces a new Jacobian in each iteration; with KINSOL's default an old one would be reused for
  // several steps and the method would no longer be exact Newton.
  KINSetMaxSetupCalls(k.memory, 1);

  int flag = KINSol(k.memory, k.vectors[0], strategy, k.vectors[1], k.vectors[2]);
  // Tested before the flag is looked at, since a stop caused by the model must end in the model's
  // own error and not in a second attempt.
  if (user.failed) {
    crvKinsolFree(&k);
    crv_rethrow(data->threadData);
  }
  // The last evaluation may have been at a trial or difference-quotient point, so the model is set
  // to the point KINSOL returned.
  setZ(initData, u);

  long iters = 0, fevals = 0, jevals = 0, lfevals = 0;
  KINGetNumNonlinSolvIters(k.memory, &iters);
  KINGetNumFuncEvals(k.memory, &fevals);
  KINGetNumJacEvals(k.memory, &jevals);
  KINGetNumLinFuncEvals(k.memory, &lfevals);
  infoStreamPrint(LOG_INIT, 0, "final kinsol statistics");
  infoStreamPrint(LOG_INIT, 0, "KINGetNumNonlinSolvIters = %5ld", iters);
  infoStreamPrint(LOG_INIT, 0, "KINGetNumFuncEvals       = %5ld", fevals);
  infoStreamPrint(LOG_INIT, 0, "KINDlsGetNumJacEvals     = %5ld", jevals);
  infoStreamPrint(LOG_INIT, 0, "KINDlsGetNumFuncEvals    = %5ld", lfevals);
  crvKinsolFree(&k);
  return flag;
}

}  // namespace

int kinsol_residuals(N_Vector uVector, N_Vector fVector, void* userData) {
  INIT_DATA* initData = static_cast<INIT_DATA*>(userData);
  const long n = initData->nVars;
  const double* u = N_VGetArrayPointer(uVector);
  double* f = N_VGetArrayPointer(fVector);
  setZ(initData, u);
  // Called for its side effect: it fills initialResiduals, which are copied below, and its return
  // value is not needed.
  leastSquareWithLambda(initData, 1.0);
  for (long i = 0; i < n; ++i) {
    f[i] = initData->initialResiduals[i];
    // Zero when the slack equals u[i] - min; the next row does the same for u[i] - max.
    f[n + 2 * i] = u[n + 2 * i] - u[i] + initData->min[i];
    f[n + 2 * i + 1] = u[n + 2 * i + 1] - u[i] + initData->max[i];
  }
  return 0;
}

void kinsol_errorHandler(int code, const char* module, const char* function, char* message, void*) {
  if (!ACTIVE_STREAM(LOG_INIT)) return;
  warningStreamPrint(LOG_INIT, 0, "[module] %s | [function] %s | [error_code] %d", module ? module : "",
                     function ? function : "", code);
  warningStreamPrint(LOG_INIT, 0, "%s", message ? message : "");
}

int kinsol_initialization(INIT_DATA* initData) {
  DATA* data = initData->simData;
  if (data->modelData.nInitResiduals != initData->nVars)
    throwStreamPrint(data->threadData,
                     "The number of initial equations are not consistent with the number of unfixed variables. "
                     "Select a different initialization.");
  int flag = 0;
  for (int strategy : {KIN_NONE, KIN_LINESEARCH}) {
    flag = attempt(initData, strategy);
    // KINSOL's errors are negative. Zero and positive results, such as a stop on a tiny step,
    // count as finished, and reportResidualValue then judges the point reached.
    if (flag >= 0) return reportResidualValue(initData);
  }
  warningStreamPrint(LOG_STDOUT, 0, "kinsol failed. see last warning. use [-lv LOG_INIT] for more output.");
  return flag;
}

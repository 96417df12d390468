/* The run of the integration method "optimization": the problem handed to the
 * interior-point solver, the solve and the release of the run's record (the
 * starting point and the results are in DataManagement/). */
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/external_input.h"
#include "simulation/model_data_helpers.h"
#include "optimization/optimizer.h"
#include "simulation/results/simulation_result.h"
#include "simulation/solver/dassl.h"
#include "simulation/solver/initialization/ipopt_options.h"
#include "simulation/solver/solver_main.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
#include "util/flags.h"
#include "util/ring_buffer.h"

// Carries out one optimization over the whole horizon and keeps its statistics in this record,
// which outlives the run. runOptimizier owns the working record and calls runBody under a catch
// point; runBody sets up the model data, the starting point and the derivative structure, hands
// the problem to Ipopt and writes the result. Errors do not skip the cleanup: runOptimizier first
// restores the model and solver settings, frees the record and only then raises the error again.
OPTIMIZER_RUN_COUNTS crv_optimizer_last_run;

// Works on a record filled only in part, provided it was cleared at the start: pointers never set
// are null, and free ignores them. A new array in the record has to be added to the list here or
// it leaks.
void freeOptimizerData(OPTIMIZER_DATA* rec) {
  if (rec->inputFile) fclose(rec->inputFile);
  rec->inputFile = NULL;
  if (rec->dim.inputNames) {
    // All names share the block that names[0] points to, so it is freed before the array that
    // holds its address.
    free((void*)rec->dim.inputNames[0]);
    free((void*)rec->dim.inputNames);
  }
  void* blocks[] = {rec->vmin, rec->vmax, rec->xL, rec->xU, rec->vnom, rec->vscale, rec->scaldt, rec->dtw,
                    rec->uStart, rec->time.points, rec->x, rec->gL, rec->gU, rec->multG, rec->multXL, rec->multXU,
                    rec->v, rec->realStart, rec->x0Scaled, rec->integerStart, rec->booleanStart, rec->integerVarsPre,
                    rec->booleanVarsPre, rec->realVarsPre, rec->relationsPre, rec->relations, rec->storedRelations,
                    rec->J, rec->Jwork, rec->JF, rec->JFwork, rec->scratch, rec->scratchUp, rec->Hrow, rec->HL,
                    rec->HM, rec->HF, rec->keptHessian, rec->der.patternB, rec->der.patternC, rec->der.patternD,
                    rec->der.pointPattern, rec->der.hessPattern, rec->der.hessPatternLast, rec->der.rowHessPatterns,
                    rec->der.finalHessPatterns, rec->der.lagrangeHessPattern, rec->der.mayerHessPattern,
                    rec->der.lagrangeGradPattern, rec->der.mayerGradPattern, rec->der.rowMapB, rec->der.rowMapC};
  for (void* b : blocks) free(b);
  for (int w = 0; w < OPT_JAC_COUNT; ++w) {
    free(rec->der.jac[w].columnStarts);
    free(rec->der.jac[w].colourSeeds);
    free(rec->der.jac[w].tmpCopies);
  }
  // Clears the freed pointers, so a second call does nothing.
  memset(rec, 0, sizeof(*rec));
}

/* ----------------------------------------------------------- the driver */

namespace {

/* The iteration limit of the flag ipopt_max_iter: an integer prefix with an
 * optional lower-case exponent; values beyond int are clamped. */
int iterationLimit(const char* value) {
  const char* e = strchr(value, 'e');
  // "5e2" gives mantissa 5 and exponent 2, hence 500; "25e-1" gives 2.5, cut to 2. With an
  // upper-case E, strtol stops early and "1E3" is 1.
  const long mantissa = strtol(value, NULL, 10);
  if (!e) {
    const int limit = mantissa > INT_MAX ? INT_MAX : mantissa < INT_MIN ? INT_MIN : (int)mantissa;
    printf("\nmax_iter = %i", limit);
    return limit;
  }
  const long exponent = strtol(e + 1, NULL, 10);
  const double d = trunc((double)mantissa * pow(10.0, (double)exponent));
  // "0e999" multiplies 0 by infinity, and the resulting NaN becomes 0. The range is checked before
  // the cast, since converting a double beyond int is undefined.
  const int limit = !(d == d) ? 0 : d >= (double)INT_MAX ? INT_MAX : d <= (double)INT_MIN ? INT_MIN : (int)d;
  printf("\nmax_iter = (int) %i | (double) %g", limit, d);
  return limit;
}

// Carries the count out of Ipopt's callback: runBody sets it to 0 before the solve and reads it
// afterwards.
int iterations;
Bool countIterations(Index, Index iter_count, Number, Number, Number, Number, Number, Number, Number, Number, Index,
                     UserDataPtr) {
  iterations = iter_count;
  // TRUE lets Ipopt go on; FALSE would stop the solve.
  return TRUE;
}

// Bundles the arguments, because the protected call passes a single untyped pointer.
struct RunArgs {
  DATA* data;
  SOLVER_INFO* solverInfo;
  OPTIMIZER_DATA* rec;
};

// May be left by a raised error at many points, so it leaves the release of the record to
// runOptimizier.
void runBody(void* arg) {
  RunArgs* a = (RunArgs*)arg;
  DATA* data = a->data;
  SOLVER_INFO* solverInfo = a->solverInfo;
  OPTIMIZER_DATA* rec = a->rec;
  OPTIMIZER_RUN_COUNTS* counts = &crv_optimizer_last_run;

  pickUpModelData(data, solverInfo);
  initial_guess_optimizer(rec, solverInfo);
  allocate_der_struct(&rec->der, rec, data);
  const OPTIMIZER_DIM* d = &rec->dim;
  // The numbers of nonzeros are taken after allocate_der_struct, and Ipopt needs them to create
  // the problem.
  counts->nele_jac = crv_optimizer_nele_jac(rec);
  counts->nele_hess = rec->neleHess;

  // The 0 after the Hessian count selects indices that start at 0, as in C.
  IpoptProblem problem = CreateIpoptProblem(d->NV, rec->xL, rec->xU, d->NRes, rec->gL, rec->gU, counts->nele_jac,
                                            counts->nele_hess, 0, evalfF, evalfG, evalfDiffF, evalfDiffG, ipopt_h);
  if (!problem) {
    warningStreamPrint(LOG_STDOUT, 0, "The optimization problem could not be created; the initial guess is the result.");
    res2file(rec, solverInfo, rec->x);
    return;
  }
  crvIpoptNumOption(problem, "tol", data->simulationInfo.tolerance);
  // Only a first choice: the derivative test and LOG_IPOPT_FULL below set print_level again, and
  // the last setting wins.
  crvIpoptIntOption(problem, "print_level", ACTIVE_STREAM(LOG_IPOPT) ? 5 : ACTIVE_STREAM(LOG_STATS) ? 3 : 2);
  crvIpoptIntOption(problem, "file_print_level", 0);
  crvIpoptStrOption(problem, "mu_strategy", "adaptive");
  crvIpoptStrOption(problem, "fixed_variable_treatment", "make_parameter");
  if (crv_flag[FLAG_IPOPT_HESSE]) {
    const char* hesse = crv_flagValue[FLAG_IPOPT_HESSE];
    // An unknown value only warns and leaves Ipopt's default Hessian handling in place.
    if (strcmp(hesse, "BFGS") == 0)
      crvIpoptStrOption(problem, "hessian_approximation", "limited-memory");
    else if (strcmp(hesse, "const") == 0 || strcmp(hesse, "CONST") == 0)
      crvIpoptStrOption(problem, "hessian_constant", "yes");
    else
      warningStreamPrint(LOG_STDOUT, 0, "not support ipopt_hesse=%s", hesse);
  }
  if (crv_flag[FLAG_LS_IPOPT]) crvIpoptStrOption(problem, "linear_solver", crv_flagValue[FLAG_LS_IPOPT]);
  crvIpoptStrOption(problem, "dependency_detection_with_rhs", "yes");
  crvIpoptNumOption(problem, "bound_mult_init_val", 1e-3);
  crvIpoptNumOption(problem, "mu_init", 1e-3);
  crvIpoptNumOption(problem, "nu_init", 1e-9);
  crvIpoptStrOption(problem, "bound_mult_init_method", "constant");
  crvIpoptNumOption(problem, "eta_phi", 1e-10);
  /* The collocation residuals of a good initial guess are already below the
   * run's tolerance; a tighter bound on them makes the solver take the
   * Newton step that brings the solution to the scheme's own accuracy. */
  crvIpoptNumOption(problem, "constr_viol_tol", 1e-4 * data->simulationInfo.tolerance);
  const int jac = ACTIVE_STREAM(LOG_IPOPT_JAC), hess = ACTIVE_STREAM(LOG_IPOPT_HESSE);
  if (jac || hess) {
    crvIpoptIntOption(problem, "print_level", 4);
    crvIpoptStrOption(problem, "derivative_test", jac && hess ? "second-order" : jac ? "first-order" : "only-second-order");
  } else {
    crvIpoptStrOption(problem, "derivative_test", "none");
  }
  if (ACTIVE_STREAM(LOG_IPOPT_FULL)) crvIpoptIntOption(problem, "print_level", 7);
  int limit = 5000;
  if (crv_flag[FLAG_IPOPT_MAX_ITER]) limit = iterationLimit(crv_flagValue[FLAG_IPOPT_MAX_ITER]);
  // A negative limit skips the solve altogether, so the initial guess in rec->x becomes the
  // result. A limit of 0 still calls Ipopt.
  if (limit >= 0) crvIpoptIntOption(problem, "max_iter", limit);
  fflush(stdout);

  iterations = 0;
  SetIntermediateCallback(problem, countIterations);
  counts->solved = 0;
  counts->status = 0;
  if (limit >= 0) {
    double objective = 0.0;
    counts->solved = 1;
    // rec->x is the starting point on entry and the solution on return. The last argument reaches
    // the evaluation functions as their user data.
    const int status = (int)IpoptSolve(problem, rec->x, NULL, &objective, rec->multG, rec->multXL, rec->multXU, rec);
    counts->status = status;
    counts->objective = objective;
    // Negative codes include a run stopped by the iteration limit; the last iterate is still
    // written as the result.
    if (status < 0 && !rec->callbackFailed && !ACTIVE_STREAM(LOG_IPOPT))
      warningStreamPrint(LOG_STDOUT, 0, "No optimal solution found!\nUse -lv=LOG_IPOPT for more information.");
  }
  FreeIpoptProblem(problem);
  fflush(stdout);
  // The counters are copied before the early return, so they are also available for a failed run.
  counts->iterations = iterations;
  counts->evalF = rec->evalF;
  counts->evalG = rec->evalG;
  counts->evalGradF = rec->evalGradF;
  counts->evalJacG = rec->evalJacG;
  counts->evalH = rec->evalH;
  if (rec->callbackFailed) return; /* raised by the caller */
  res2file(rec, solverInfo, rec->x);
}

}  // namespace

// The record lives on this function's stack, so solverData must be reset before returning. It is
// cleared first because the cleanup below tests its fields even when runBody fails early.
int runOptimizier(DATA* data, SOLVER_INFO* solverInfo) {
  THREAD_DATA* td = data->threadData;
  OPTIMIZER_DATA rec;
  memset(&rec, 0, sizeof(rec));
  memset(&crv_optimizer_last_run, 0, sizeof(crv_optimizer_last_run));
  solverInfo->solverData = &rec;
  RunArgs args = {data, solverInfo, &rec};
  const int thrown = crv_run_protected(td, CRV_TARGET_ALL, ERROR_STAGE_OPTIMIZATION, runBody, &args);
  // Needs the saved values in the record, so it has to run before freeOptimizerData.
  if (thrown) crv_optimizer_restore_model(&rec);
  if (rec.dasslWork) dassl_deinitial((DASSL_WORK*)rec.dasslWork);
  if (rec.toleranceChanged) data->simulationInfo.tolerance = rec.savedTolerance;
  if (rec.savedMethodName) data->simulationInfo.solverMethod = rec.savedMethodName;
  solverInfo->solverMethod = 4;
  // Read now, because freeOptimizerData sets callbackFailed back to 0.
  const int failed = thrown || rec.callbackFailed;
  freeOptimizerData(&rec);
  solverInfo->solverData = NULL;
  /* a model error of the run goes on to the global catch point, not to the
   * loop's retry of a step */
  if (failed) {
    td->currentErrorStage = ERROR_STAGE_OPTIMIZATION;
    crv_rethrow(td);
  }
  return 0;
}

// One call covers the whole horizon up to the stop time, not a single interval.
int crv_optimization_step(DATA* data, SOLVER_INFO* solverInfo) { return runOptimizier(data, solverInfo); }

/* The run of the integration method "optimization": the starting point (a
 * DAE-solver run through the collocation points, or constant), the problem
 * handed to the interior-point solver, the solve and the results. */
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

OPTIMIZER_RUN_COUNTS crv_optimizer_last_run;

namespace {

void* zeroed(THREAD_DATA* td, size_t count, size_t size) {
  void* p = calloc(count > 0 ? count : 1, size);
  assertStreamPrint(td, p != NULL, "out of memory");
  return p;
}

void printRule(char c, int n) {
  printf("\n");
  for (int i = 0; i < n; ++i) putchar(c);
}

/* The values written to "optimizeInput.csv" carry single precision. */
void writeInputLine(FILE* f, double time, const double* inputs, int nu, const double* scale) {
  if (!f) return;
  fprintf(f, "%lf ", time);
  for (int u = 0; u < nu; ++u) fprintf(f, "%lf ", (double)(float)(inputs[u] * (scale ? scale[u] : 1.0)));
  fprintf(f, "\n");
}

/* Advances the DAE solver to T, halving a failed step up to ten times. */
void advanceTo(OPTIMIZER_DATA* rec, SOLVER_INFO* solverInfo, double T) {
  DATA* data = rec->data;
  solverInfo->currentTime = data->localData[0]->timeValue;
  while (T > solverInfo->currentTime) {
    rotateRingBuffer(data->simulationData, 1, (void**)data->localData);
    const double start = solverInfo->currentTime;
    solverInfo->currentStepSize = T - start;
    int ok = dassl_step(data, solverInfo) >= 0;
    for (int r = 1; !ok && r <= 10; ++r) {
      solverInfo->currentTime = start;
      solverInfo->currentStepSize = ldexp(T - start, -r);
      ok = dassl_step(data, solverInfo) >= 0;
    }
    if (!ok) {
      printf("\n");
      warningStreamPrint(LOG_STDOUT, 0, "Initial guess failure at time %.12g", solverInfo->currentTime);
      throwStreamPrint(data->threadData, "Initial guess failure at time %.12g", solverInfo->currentTime);
    }
    updateContinuousSystem(data);
  }
}

void checkGuessBounds(OPTIMIZER_DATA* rec, int p) {
  DATA* data = rec->data;
  const double* v = rec->v + (size_t)p * rec->dim.nReal;
  for (int k = 0; k < rec->dim.nx; ++k) {
    const double lo = rec->vmin[k] * rec->vnom[k], hi = rec->vmax[k] * rec->vnom[k];
    if (v[k] < lo || v[k] > hi) {
      printRule('*', 44);
      warningStreamPrint(LOG_STDOUT, 0, "Initial guess failure at time %g", (double)rec->time.points[p]);
      warningStreamPrint(LOG_STDOUT, 0, "%g<= (%s=%g) <=%g", lo, data->modelData.realVarsData[k].info.name, v[k], hi);
      printRule('*', 44);
    }
  }
}

void simulatedGuess(OPTIMIZER_DATA* rec, SOLVER_INFO* solverInfo) {
  DATA* data = rec->data;
  SIMULATION_INFO* si = &data->simulationInfo;
  const OPTIMIZER_DIM* d = &rec->dim;
  const int nReal = d->nReal;
  if (!si->externalInput.active) externalInputallocate(data);

  DASSL_WORK* work = (DASSL_WORK*)zeroed(data->threadData, 1, sizeof(DASSL_WORK));
  rec->dasslWork = work;
  rec->savedTolerance = si->tolerance;
  rec->toleranceChanged = 1;
  si->tolerance = fmin(fmax(si->tolerance, 1e-8), 1e-3);
  infoStreamPrint(LOG_SOLVER, 0, "Initial Guess: Initializing DASSL");
  rec->savedMethodName = si->solverMethod;
  si->solverMethod = "dassl";
  solverInfo->solverMethod = 3;
  solverInfo->solverData = work;
  dassl_initial(data, solverInfo, work);
  solverInfo->solverMethod = 4;

  if (!si->externalInput.active)
    for (int u = 0; u < d->nu; ++u) si->inputVars[u] = rec->uStart[u];

  const int printing = ACTIVE_STREAM(LOG_INIT) && !ACTIVE_STREAM(LOG_SOLVER);
  const double t0 = (double)rec->time.t0;
  if (t0 > si->startTime) {
    writeInputLine(rec->inputFile, si->startTime, si->inputVars, d->nu, NULL);
    if (printing) {
      printf("\nPreSim");
      printRule('=', 56);
      printf("\ndone: time[%i] = %g", 0, si->startTime);
    }
    for (double cur = si->startTime; cur < t0;) {
      externalInputUpdate(data);
      const double next = cur + (double)rec->time.dt;
      advanceTo(rec, solverInfo, fmin(next, t0));
      if (printing) printf("\ndone: time[%i] = %g", 0, data->localData[0]->timeValue);
      sim_result.emit(&sim_result, data);
      writeInputLine(rec->inputFile, data->localData[0]->timeValue, si->inputVars, d->nu, NULL);
      cur = next;
    }
    const MODEL_DATA* md = &data->modelData;
    memcpy(rec->realStart, data->localData[0]->realVars, (size_t)nReal * sizeof(double));
    if (md->nVariablesInteger > 0) {
      memcpy(rec->integerStart, data->localData[0]->integerVars, (size_t)md->nVariablesInteger * sizeof(modelica_integer));
      memcpy(rec->integerVarsPre, si->integerVarsPre, (size_t)md->nVariablesInteger * sizeof(modelica_integer));
    }
    if (md->nVariablesBoolean > 0) {
      memcpy(rec->booleanStart, data->localData[0]->booleanVars, (size_t)md->nVariablesBoolean * sizeof(modelica_boolean));
      memcpy(rec->booleanVarsPre, si->booleanVarsPre, (size_t)md->nVariablesBoolean * sizeof(modelica_boolean));
    }
    if (si->realVarsPre) memcpy(rec->realVarsPre, si->realVarsPre, (size_t)nReal * sizeof(modelica_real));
    if (md->nRelations > 0) {
      memcpy(rec->relationsPre, si->relationsPre, (size_t)md->nRelations * sizeof(crv_bool));
      memcpy(rec->relations, si->relations, (size_t)md->nRelations * sizeof(crv_bool));
      memcpy(rec->storedRelations, si->storedRelations, (size_t)md->nRelations * sizeof(crv_bool));
    }
    for (int k = 0; k < d->nx; ++k) rec->x0Scaled[k] = (double)(rec->vscale[k] * rec->realStart[k]);
    if (printing) {
      printRule('-', 56);
      printf("\nfinished: PreSim");
      printRule('=', 56);
    }
  }
  if (printing) {
    printf("\nInitial Guess");
    printRule('=', 56);
    printf("\ndone: time[%i] = %g", 0, t0);
  }
  for (int p = 0; p < d->nt; ++p) {
    externalInputUpdate(data);
    advanceTo(rec, solverInfo, (double)rec->time.points[p]);
    if (printing) printf("\ndone: time[%i] = %g", p + 1, (double)rec->time.points[p]);
    memcpy(rec->v + (size_t)p * nReal, data->localData[0]->realVars, (size_t)nReal * sizeof(double));
    checkGuessBounds(rec, p);
  }
  if (printing) {
    printRule('-', 56);
    printf("\nfinished: Initial Guess");
    printRule('=', 56);
  }
  fflush(stdout);
  rec->dasslWork = NULL;
  dassl_deinitial(work);
  solverInfo->solverData = rec;
  si->solverMethod = rec->savedMethodName;
  si->tolerance = rec->savedTolerance;
  rec->toleranceChanged = 0;
}

}  // namespace

void initial_guess_optimizer(OPTIMIZER_DATA* rec, SOLVER_INFO* solverInfo) {
  DATA* data = rec->data;
  SIMULATION_INFO* si = &data->simulationInfo;
  const OPTIMIZER_DIM* d = &rec->dim;
  THREAD_DATA* td = data->threadData;
  const int nv = d->nv, nx = d->nx, nReal = d->nReal;

  rec->inputFile = fopen("optimizeInput.csv", "wt");
  if (rec->inputFile) {
    fprintf(rec->inputFile, "%s ", "time");
    for (int u = 0; u < d->nu; ++u) fprintf(rec->inputFile, "%s ", d->inputNames[u]);
    fprintf(rec->inputFile, "\n");
  }

  const char* init = crv_flag[FLAG_IPOPT_INIT] ? crv_flagValue[FLAG_IPOPT_INIT] : NULL;
  if (init && (strcmp(init, "const") == 0 || strcmp(init, "CONST") == 0)) {
    for (int u = 0; u < d->nu; ++u) si->inputVars[u] = rec->uStart[u];
    for (int p = 0; p < d->nt; ++p) memcpy(rec->v + (size_t)p * nReal, rec->realStart, (size_t)nReal * sizeof(double));
    infoStreamPrint(LOG_IPOPT, 0, "Using const trajectory as initial guess.");
  } else {
    if (init && (strcmp(init, "sim") == 0 || strcmp(init, "SIM") == 0))
      infoStreamPrint(LOG_IPOPT, 0, "Using simulation as initial guess.");
    else if (init)
      warningStreamPrint(LOG_STDOUT, 0, "not support ipopt_init=%s", init);
    simulatedGuess(rec, solverInfo);
  }

  const int NV = d->NV, NRes = d->NRes;
  rec->x = (double*)zeroed(td, NV, sizeof(double));
  rec->multXL = (double*)zeroed(td, NV, sizeof(double));
  rec->multXU = (double*)zeroed(td, NV, sizeof(double));
  rec->gL = (double*)zeroed(td, NRes, sizeof(double));
  rec->gU = (double*)zeroed(td, NRes, sizeof(double));
  rec->multG = (double*)zeroed(td, NRes, sizeof(double));
  for (int p = 0; p < d->nt; ++p) {
    memcpy(data->localData[0]->realVars, rec->v + (size_t)p * nReal, (size_t)nReal * sizeof(double));
    data->localData[0]->timeValue = (double)rec->time.points[p];
    externalInputUpdate(data);
    for (int k = 0; k < nx; ++k) rec->x[p * nv + k] = (double)(rec->v[(size_t)p * nReal + k] * rec->vscale[k]);
    for (int u = 0; u < d->nu; ++u) rec->x[p * nv + nx + u] = (double)(si->inputVars[u] * rec->vscale[nx + u]);
  }
  externalInputFree(data);
  const REAL_VAR_DATA* vars = data->modelData.realVarsData;
  for (int p = 0; p < d->nt; ++p)
    for (int c = 0; c < d->nc; ++c) {
      rec->gL[p * d->nJ + nx + c] = vars[d->firstPathConstraint + c].attribute.min;
      rec->gU[p * d->nJ + nx + c] = vars[d->firstPathConstraint + c].attribute.max;
    }
  for (int f = 0; f < d->ncf; ++f) {
    rec->gL[NRes - d->ncf + f] = vars[d->firstFinalConstraint + f].attribute.min;
    rec->gU[NRes - d->ncf + f] = vars[d->firstFinalConstraint + f].attribute.max;
  }
}

void res2file(OPTIMIZER_DATA* rec, SOLVER_INFO* solverInfo, const double* x) {
  DATA* data = rec->data;
  SIMULATION_INFO* si = &data->simulationInfo;
  const OPTIMIZER_DIM* d = &rec->dim;
  const int nv = d->nv, nx = d->nx, nu = d->nu, nReal = d->nReal;
  static const double w3[3] = {1.5580782047249224, -0.8914115380582557, 0.3333333333333333};
  static const double w1[1] = {1.0};
  if (d->np != 1 && d->np != 3) {
    errorStreamPrint(LOG_STDOUT, 0, "Not support np = %i", d->np);
    throwStreamPrint(data->threadData, "Not support np = %i", d->np);
  }
  const double* w = d->np == 3 ? w3 : w1;
  optData2ModelData(rec, x, 0);

  const double t0 = (double)rec->time.t0;
  if (rec->inputFile) fprintf(rec->inputFile, "%lf ", t0);
  for (int u = 0; u < nu; ++u) {
    double s = 0.0;
    for (int k = 0; k < d->np; ++k) s += w[k] * x[k * nv + nx + u];
    s = fmin(fmax(s, rec->vmin[nx + u]), rec->vmax[nx + u]);
    const double value = s * rec->vnom[nx + u];
    si->inputVars[u] = value;
    if (rec->inputFile) fprintf(rec->inputFile, "%lf ", (double)(float)value);
  }
  if (rec->inputFile) fprintf(rec->inputFile, "\n");

  const MODEL_DATA* md = &data->modelData;
  memcpy(data->localData[0]->realVars, rec->realStart, (size_t)nReal * sizeof(double));
  if (md->nVariablesInteger > 0)
    memcpy(data->localData[0]->integerVars, rec->integerStart, (size_t)md->nVariablesInteger * sizeof(modelica_integer));
  if (md->nVariablesBoolean > 0)
    memcpy(data->localData[0]->booleanVars, rec->booleanStart, (size_t)md->nVariablesBoolean * sizeof(modelica_boolean));
  if (md->nVariablesInteger > 0)
    memcpy(si->integerVarsPre, rec->integerVarsPre, (size_t)md->nVariablesInteger * sizeof(modelica_integer));
  if (md->nVariablesBoolean > 0)
    memcpy(si->booleanVarsPre, rec->booleanVarsPre, (size_t)md->nVariablesBoolean * sizeof(modelica_boolean));
  if (si->realVarsPre) memcpy(si->realVarsPre, rec->realVarsPre, (size_t)nReal * sizeof(modelica_real));
  if (md->nRelations > 0) {
    memcpy(si->relationsPre, rec->relationsPre, (size_t)md->nRelations * sizeof(crv_bool));
    memcpy(si->relations, rec->relations, (size_t)md->nRelations * sizeof(crv_bool));
    memcpy(si->storedRelations, rec->storedRelations, (size_t)md->nRelations * sizeof(crv_bool));
  }
  solverInfo->currentTime = t0;
  data->localData[0]->timeValue = t0;
  data->callback->input_function(data);
  updateDiscreteSystem(data);
  sim_result.emit(&sim_result, data);

  for (int p = 0; p < d->nt; ++p) {
    memcpy(data->localData[0]->realVars, rec->v + (size_t)p * nReal, (size_t)nReal * sizeof(double));
    const double t = (double)rec->time.points[p];
    solverInfo->currentTime = t;
    data->localData[0]->timeValue = t;
    /* a point that is not finite is not written: the time loop reports it */
    if (crv_first_non_finite(data) >= 0) break;
    writeInputLine(rec->inputFile, t, x + (size_t)p * nv + nx, nu, rec->vnom + nx);
    sim_result.emit(&sim_result, data);
  }
  if (rec->inputFile) fclose(rec->inputFile);
  rec->inputFile = NULL;
}

void freeOptimizerData(OPTIMIZER_DATA* rec) {
  if (rec->inputFile) fclose(rec->inputFile);
  rec->inputFile = NULL;
  if (rec->dim.inputNames) {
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
  memset(rec, 0, sizeof(*rec));
}

/* ----------------------------------------------------------- the driver */

namespace {

/* The iteration limit of the flag ipopt_max_iter: an integer prefix with an
 * optional lower-case exponent; values beyond int are clamped. */
int iterationLimit(const char* value) {
  const char* e = strchr(value, 'e');
  const long mantissa = strtol(value, NULL, 10);
  if (!e) {
    const int limit = mantissa > INT_MAX ? INT_MAX : mantissa < INT_MIN ? INT_MIN : (int)mantissa;
    printf("\nmax_iter = %i", limit);
    return limit;
  }
  const long exponent = strtol(e + 1, NULL, 10);
  const double d = trunc((double)mantissa * pow(10.0, (double)exponent));
  const int limit = !(d == d) ? 0 : d >= (double)INT_MAX ? INT_MAX : d <= (double)INT_MIN ? INT_MIN : (int)d;
  printf("\nmax_iter = (int) %i | (double) %g", limit, d);
  return limit;
}

int iterations;
Bool countIterations(Index, Index iter_count, Number, Number, Number, Number, Number, Number, Number, Number, Index,
                     UserDataPtr) {
  iterations = iter_count;
  return TRUE;
}

struct RunArgs {
  DATA* data;
  SOLVER_INFO* solverInfo;
  OPTIMIZER_DATA* rec;
};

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
  counts->nele_jac = crv_optimizer_nele_jac(rec);
  counts->nele_hess = rec->neleHess;

  IpoptProblem problem = CreateIpoptProblem(d->NV, rec->xL, rec->xU, d->NRes, rec->gL, rec->gU, counts->nele_jac,
                                            counts->nele_hess, 0, evalfF, evalfG, evalfDiffF, evalfDiffG, ipopt_h);
  if (!problem) {
    warningStreamPrint(LOG_STDOUT, 0, "The optimization problem could not be created; the initial guess is the result.");
    res2file(rec, solverInfo, rec->x);
    return;
  }
  crvIpoptNumOption(problem, "tol", data->simulationInfo.tolerance);
  crvIpoptIntOption(problem, "print_level", ACTIVE_STREAM(LOG_IPOPT) ? 5 : ACTIVE_STREAM(LOG_STATS) ? 3 : 2);
  crvIpoptIntOption(problem, "file_print_level", 0);
  crvIpoptStrOption(problem, "mu_strategy", "adaptive");
  crvIpoptStrOption(problem, "fixed_variable_treatment", "make_parameter");
  if (crv_flag[FLAG_IPOPT_HESSE]) {
    const char* hesse = crv_flagValue[FLAG_IPOPT_HESSE];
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
  if (limit >= 0) crvIpoptIntOption(problem, "max_iter", limit);
  fflush(stdout);

  iterations = 0;
  SetIntermediateCallback(problem, countIterations);
  counts->solved = 0;
  counts->status = 0;
  if (limit >= 0) {
    double objective = 0.0;
    counts->solved = 1;
    const int status = (int)IpoptSolve(problem, rec->x, NULL, &objective, rec->multG, rec->multXL, rec->multXU, rec);
    counts->status = status;
    counts->objective = objective;
    if (status < 0 && !rec->callbackFailed && !ACTIVE_STREAM(LOG_IPOPT))
      warningStreamPrint(LOG_STDOUT, 0, "No optimal solution found!\nUse -lv=LOG_IPOPT for more information.");
  }
  FreeIpoptProblem(problem);
  fflush(stdout);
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

int runOptimizier(DATA* data, SOLVER_INFO* solverInfo) {
  THREAD_DATA* td = data->threadData;
  OPTIMIZER_DATA rec;
  memset(&rec, 0, sizeof(rec));
  memset(&crv_optimizer_last_run, 0, sizeof(crv_optimizer_last_run));
  solverInfo->solverData = &rec;
  RunArgs args = {data, solverInfo, &rec};
  const int thrown = crv_run_protected(td, CRV_TARGET_ALL, ERROR_STAGE_OPTIMIZATION, runBody, &args);
  if (thrown) crv_optimizer_restore_model(&rec);
  if (rec.dasslWork) dassl_deinitial((DASSL_WORK*)rec.dasslWork);
  if (rec.toleranceChanged) data->simulationInfo.tolerance = rec.savedTolerance;
  if (rec.savedMethodName) data->simulationInfo.solverMethod = rec.savedMethodName;
  solverInfo->solverMethod = 4;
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

int crv_optimization_step(DATA* data, SOLVER_INFO* solverInfo) { return runOptimizier(data, solverInfo); }

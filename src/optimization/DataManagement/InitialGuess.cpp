/* The starting point of the optimization: a run of the DAE solver through the
 * collocation points (or constant values), and the bounds of the constraints. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/external_input.h"
#include "simulation/model_data_helpers.h"
#include "optimization/optimizer.h"
#include "simulation/results/simulation_result.h"
#include "simulation/solver/dassl.h"
#include "simulation/solver/solver_main.h"
#include "util/error_stream.h"
#include "util/flags.h"
#include "util/ring_buffer.h"

namespace {

// A count of zero is raised to one element, so calloc has no reason to return NULL for an empty
// array and a NULL here means that memory ran out. A problem without constraints (NRes = 0) still
// gets a valid pointer.
void* zeroed(THREAD_DATA* td, size_t count, size_t size) {
  void* p = calloc(count > 0 ? count : 1, size);
  assertStreamPrint(td, p != NULL, "out of memory");
  return p;
}

// Begins with a line break and ends without one, so the text printed next has to bring its own
// "\n".
void printRule(char c, int n) {
  printf("\n");
  for (int i = 0; i < n; ++i) putchar(c);
}

/* Advances the DAE solver to T, halving a failed step up to ten times. */
void advanceTo(OPTIMIZER_DATA* rec, SOLVER_INFO* solverInfo, double T) {
  DATA* data = rec->data;
  // The solver resumes from the time stored with the current values, not from whatever currentTime
  // held before. A T at or before that time leaves the model untouched.
  solverInfo->currentTime = data->localData[0]->timeValue;
  while (T > solverInfo->currentTime) {
    // The history is rotated once per step, outside the retry loop, so repeated attempts work on
    // the same slot.
    rotateRingBuffer(data->simulationData, 1, (void**)data->localData);
    const double start = solverInfo->currentTime;
    solverInfo->currentStepSize = T - start;
    int ok = dassl_step(data, solverInfo) >= 0;
    // Retry r goes back to the start time and tries (T - start) / 2^r. With T - start = 0.8 the
    // attempts are 0.4, 0.2 and so on down to 0.00078125. A shortened step that succeeds covers
    // part of the way, and the outer loop asks for the rest.
    for (int r = 1; !ok && r <= 10; ++r) {
      solverInfo->currentTime = start;
      solverInfo->currentStepSize = ldexp(T - start, -r);
      ok = dassl_step(data, solverInfo) >= 0;
    }
    // The throw leaves simulatedGuess before its closing lines, so dasslWork, savedTolerance and
    // toleranceChanged in the record still tell what has to be undone.
    if (!ok) {
      printf("\n");
      warningStreamPrint(LOG_STDOUT, 0, "Initial guess failure at time %.12g", solverInfo->currentTime);
      throwStreamPrint(data->threadData, "Initial guess failure at time %.12g", solverInfo->currentTime);
    }
    updateContinuousSystem(data);
  }
}

// Compares the unscaled states of point p with bounds that are stored divided by the nominal
// value, hence the products. With vmax = 2 and vnom = 100 the limit is 200, and a state of 250 is
// reported. This just warns: the guess keeps its value, and inputs are not looked at.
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

// Borrows the solver settings for a DASSL run in two stages: from the start time to t0 when the
// optimization begins later, then through the collocation points, storing one row of v per point.
// The settings are put back at the end.
void simulatedGuess(OPTIMIZER_DATA* rec, SOLVER_INFO* solverInfo) {
  DATA* data = rec->data;
  SIMULATION_INFO* si = &data->simulationInfo;
  const OPTIMIZER_DIM* d = &rec->dim;
  const int nReal = d->nReal;
  if (!si->externalInput.active) externalInputallocate(data);

  DASSL_WORK* work = (DASSL_WORK*)zeroed(data->threadData, 1, sizeof(DASSL_WORK));
  // The record learns of the block before the solver is started, so the pointer is not lost if a
  // later call throws.
  rec->dasslWork = work;
  rec->savedTolerance = si->tolerance;
  rec->toleranceChanged = 1;
  // The guess works with a tolerance between 1e-8 and 1e-3: 1e-10 becomes 1e-8, 1e-2 becomes 1e-3,
  // and 1e-6 stays. The old value has to be saved first.
  si->tolerance = fmin(fmax(si->tolerance, 1e-8), 1e-3);
  infoStreamPrint(LOG_SOLVER, 0, "Initial Guess: Initializing DASSL");
  rec->savedMethodName = si->solverMethod;
  si->solverMethod = "dassl";
  solverInfo->solverMethod = 3;
  solverInfo->solverData = work;
  dassl_initial(data, solverInfo, work);
  solverInfo->solverMethod = 4;

  // Tested again after externalInputallocate, which may have made external inputs active. The
  // start values of the inputs apply just when there are none.
  if (!si->externalInput.active)
    for (int u = 0; u < d->nu; ++u) si->inputVars[u] = rec->uStart[u];

  const int printing = ACTIVE_STREAM(LOG_INIT) && !ACTIVE_STREAM(LOG_SOLVER);
  const double t0 = (double)rec->time.t0;
  if (t0 > si->startTime) {
    crv_optimizer_write_input_line(rec->inputFile, si->startTime, si->inputVars, d->nu, NULL);
    if (printing) {
      printf("\nPreSim");
      printRule('=', 56);
      printf("\ndone: time[%i] = %g", 0, si->startTime);
    }
    // cur counts in steps of dt while the target is cut off at t0, so the last step lands on t0.
    // From 0 to t0 = 0.25 with dt = 0.1 the targets are 0.1, 0.2 and 0.25. The loop needs dt > 0
    // to end.
    for (double cur = si->startTime; cur < t0;) {
      externalInputUpdate(data);
      const double next = cur + (double)rec->time.dt;
      advanceTo(rec, solverInfo, fmin(next, t0));
      if (printing) printf("\ndone: time[%i] = %g", 0, data->localData[0]->timeValue);
      sim_result.emit(&sim_result, data);
      crv_optimizer_write_input_line(rec->inputFile, data->localData[0]->timeValue, si->inputVars, d->nu, NULL);
      cur = next;
    }
    const MODEL_DATA* md = &data->modelData;
    // Snapshot of the model at t0: values, pre-values and relations. restoreDiscrete and res2file
    // copy it back later. Without a first stage these arrays stay as they were before the call.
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
    // The states have moved since the start time, so their scaled values are taken anew.
    // constraintsBody uses them as the left end of the first interval.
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
    // The whole row of real variables is kept, unscaled. It must be stored before the check, which
    // reads it from v.
    memcpy(rec->v + (size_t)p * nReal, data->localData[0]->realVars, (size_t)nReal * sizeof(double));
    checkGuessBounds(rec, p);
  }
  if (printing) {
    printRule('-', 56);
    printf("\nfinished: Initial Guess");
    printRule('=', 56);
  }
  fflush(stdout);
  // Cleared before the solver is shut down, so the record does not point at a solver that is
  // already gone.
  rec->dasslWork = NULL;
  dassl_deinitial(work);
  solverInfo->solverData = rec;
  si->solverMethod = rec->savedMethodName;
  si->tolerance = rec->savedTolerance;
  // The flag is cleared last, once the saved tolerance is back in place.
  rec->toleranceChanged = 0;
}

}  // namespace

// Fills v by one of two routes, then derives the scaled start vector x, the multipliers and the
// constraint bounds from it. The input file opened here stays open until res2file closes it.
void initial_guess_optimizer(OPTIMIZER_DATA* rec, SOLVER_INFO* solverInfo) {
  DATA* data = rec->data;
  SIMULATION_INFO* si = &data->simulationInfo;
  const OPTIMIZER_DIM* d = &rec->dim;
  THREAD_DATA* td = data->threadData;
  const int nv = d->nv, nx = d->nx, nReal = d->nReal;

  rec->inputFile = fopen("optimizeInput.csv", "wt");
  // A file that can't be opened is no error: the pointer stays NULL and the writers skip their
  // output.
  if (rec->inputFile) {
    fprintf(rec->inputFile, "%s ", "time");
    for (int u = 0; u < d->nu; ++u) fprintf(rec->inputFile, "%s ", d->inputNames[u]);
    fprintf(rec->inputFile, "\n");
  }

  const char* init = crv_flag[FLAG_IPOPT_INIT] ? crv_flagValue[FLAG_IPOPT_INIT] : NULL;
  if (init && (strcmp(init, "const") == 0 || strcmp(init, "CONST") == 0)) {
    for (int u = 0; u < d->nu; ++u) si->inputVars[u] = rec->uStart[u];
    // The constant route repeats the start values at all points and runs no solver.
    for (int p = 0; p < d->nt; ++p) memcpy(rec->v + (size_t)p * nReal, rec->realStart, (size_t)nReal * sizeof(double));
    infoStreamPrint(LOG_IPOPT, 0, "Using const trajectory as initial guess.");
  } else {
    if (init && (strcmp(init, "sim") == 0 || strcmp(init, "SIM") == 0))
      infoStreamPrint(LOG_IPOPT, 0, "Using simulation as initial guess.");
    else if (init)
      warningStreamPrint(LOG_STDOUT, 0, "not support ipopt_init=%s", init);
    // Reached without the flag, with "sim", and after the warning about an unknown value.
    simulatedGuess(rec, solverInfo);
  }

  const int NV = d->NV, NRes = d->NRes;
  // All six arrays start at zero. The multipliers keep that as their start value, and so do the
  // bounds of the collocation rows.
  rec->x = (double*)zeroed(td, NV, sizeof(double));
  rec->multXL = (double*)zeroed(td, NV, sizeof(double));
  rec->multXU = (double*)zeroed(td, NV, sizeof(double));
  rec->gL = (double*)zeroed(td, NRes, sizeof(double));
  rec->gU = (double*)zeroed(td, NRes, sizeof(double));
  rec->multG = (double*)zeroed(td, NRes, sizeof(double));
  // The inputs are not taken from v, so each point's time and values are loaded again and the
  // external inputs evaluated there. With nv = 3 and nx = 2, point 4 puts its states at x[12] and
  // x[13] and its input at x[14].
  for (int p = 0; p < d->nt; ++p) {
    memcpy(data->localData[0]->realVars, rec->v + (size_t)p * nReal, (size_t)nReal * sizeof(double));
    data->localData[0]->timeValue = (double)rec->time.points[p];
    externalInputUpdate(data);
    for (int k = 0; k < nx; ++k) rec->x[p * nv + k] = (double)(rec->v[(size_t)p * nReal + k] * rec->vscale[k]);
    for (int u = 0; u < d->nu; ++u) rec->x[p * nv + nx + u] = (double)(si->inputVars[u] * rec->vscale[nx + u]);
  }
  // Must follow the loop above, the last place here that evaluates the external inputs.
  externalInputFree(data);
  const REAL_VAR_DATA* vars = data->modelData.realVarsData;
  for (int p = 0; p < d->nt; ++p)
    for (int c = 0; c < d->nc; ++c) {
      // The nx collocation rows before these keep the bounds 0 and 0 and so are equalities. With
      // nJ = 3 and nx = 2, the first path constraint of point 4 is row 14.
      rec->gL[p * d->nJ + nx + c] = vars[d->firstPathConstraint + c].attribute.min;
      rec->gU[p * d->nJ + nx + c] = vars[d->firstPathConstraint + c].attribute.max;
    }
  for (int f = 0; f < d->ncf; ++f) {
    // The final constraints take the last ncf rows, behind the rows of all points.
    rec->gL[NRes - d->ncf + f] = vars[d->firstFinalConstraint + f].attribute.min;
    rec->gU[NRes - d->ncf + f] = vars[d->firstFinalConstraint + f].attribute.max;
  }
}

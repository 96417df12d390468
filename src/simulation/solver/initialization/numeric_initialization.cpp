/* Numeric initialization: the least-squares problem, the fixing of unknowns
 * of an under-determined one, and the calls of the optimization method
 * (initialize2). */

#include "simulation/solver/initialization/numeric_initialization.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/model_data_helpers.h"
#include "simulation/solver/delay.h"
#include "simulation/solver/events.h"
#include "simulation/solver/initialization/init_data.h"
#include "simulation/solver/initialization/init_methods.h"
#include "simulation/solver/initialization/initialization.h"
#include "simulation/solver/state_selection.h"
#include "util/catch_point.h"
#include "util/crv_alloc.h"
#include "util/crv_text.h"
#include "util/error_stream.h"

namespace {

void closeLevels(int stream, int count) {
  for (int i = 0; i < count; ++i) messageClose(stream);
}

/* After a method call the model may have moved: bring the discrete part and
 * the older time points in line with the current point. */
void settleModel(DATA* data) {
  overwriteOldSimulationData(data);
  updateDiscreteSystem(data);
  saveZeroCrossings(data);
  overwriteOldSimulationData(data);
}

/* initialize2 with a caller-owned buffer of nVars doubles for the best point,
 * so that a throw from a method leaves nothing behind that the caller cannot
 * free. */
int runInitialize2(INIT_DATA* initData, int optiMethod, int useScaling, int lambdaSteps, double* best) {
  DATA* data = initData->simData;
  const long n = initData->nVars;
  const OPTI_METHOD_ROW* method = crv_opti_method_row(optiMethod);

  setZ(initData, initData->start);
  if (n > 0) memcpy(best, initData->start, (size_t)n * sizeof(double));
  double bestValue = leastSquareWithLambda(initData, 1.0);
  double f = bestValue;
  double lambda = 0.0; /* the start-value homotopy of nelder_mead_ex, kept across its calls */
  long calls = 0;
  int result = 0;

  /* The condition tests the latest point, not the best one. */
  for (long nr = 1; f > 1e-12 && nr <= 200; ++nr) {
    infoStreamPrint(LOG_INIT, 0, "initialization-nr. %ld", nr);
    if (useScaling == 1) computeInitialResidualScalingCoefficients(initData);
    if (!method) throwStreamPrint(data->threadData, "unsupported option -iom");
    result = method->solve(initData, optiMethod, &lambda, lambdaSteps);
    ++calls;
    settleModel(data);
    double g = leastSquareWithLambda(initData, 1.0);
    if (result >= 0 && g < bestValue) {
      if (n > 0) memcpy(best, initData->vars, (size_t)n * sizeof(double));
      bestValue = g;
      infoStreamPrint(LOG_INIT, 0, "updating bestZ");
      dumpInitialization(data, initData);
    } else if (result >= 0 && g == bestValue) {
      infoStreamPrint(LOG_INIT, 0, "not updating bestZ");
      break;
    } else {
      /* a failed method's point is never taken */
      infoStreamPrint(LOG_INIT, 0, "not updating bestZ");
    }
    f = g;
  }

  setZ(initData, best);
  infoStreamPrint(LOG_INIT, 0, "optimization-calls: %ld", calls);
  return result;
}

/* What the numeric initialization holds while model code and methods run; it
 * lives in the caller's frame, so it keeps its contents across a throw. */
struct NumericState {
  INIT_DATA* initData;
  double* sensitivity;
  double* best;
  int openLevels; /* LOG_INIT levels opened and not yet closed */
};

void releaseNumericState(NumericState* st) {
  closeLevels(LOG_INIT, st->openLevels);
  st->openLevels = 0;
  free(st->sensitivity);
  st->sensitivity = NULL;
  free(st->best);
  st->best = NULL;
  if (st->initData) freeInitData(st->initData);
  st->initData = NULL;
}

void releaseRecord(NumericState* st) {
  freeInitData(st->initData);
  st->initData = NULL;
}

/* Walks one unknown of the record (unfixed items only): fixes it unless it
 * was chosen to stay free (s < 0). */
void fixUnlessSensitive(REAL_VAR_DATA* v, const double* s, const INIT_DATA* initData, long* k) {
  if (v->attribute.fixed) return;
  if (s[*k] >= 0.0) {
    v->attribute.fixed = 1;
    infoStreamPrint(LOG_INIT, 0, "%s(fixed=true) = %g", crv_or_empty(v->info.name), initData->vars[*k]);
  }
  ++*k;
}

/* Fixes the unknowns whose change moves the objective least, until as many
 * stay free as there are residuals, and builds the record anew. */
void fixUnderdetermined(DATA* data, NumericState* st) {
  INIT_DATA* initData = st->initData;
  MODEL_DATA* md = &data->modelData;
  const long n = initData->nVars;

  infoStreamPrint(LOG_INIT, 1, "under-determined");
  st->openLevels++;

  st->sensitivity = (double*)crv_calloc_array(n, sizeof(double));
  if (!st->sensitivity) throwStreamPrint(data->threadData, "out of memory");
  double* s = st->sensitivity;

  const double f0 = leastSquareWithLambda(initData, 1.0);
  for (long i = 0; i < n; ++i) {
    initData->vars[i] += 1e-6;
    s[i] = fabs(leastSquareWithLambda(initData, 1.0) - f0) / 1e-6;
    initData->vars[i] -= 1e-6;
    /* an objective that is not a number says nothing about this unknown */
    if (isnan(s[i])) s[i] = 0.0;
  }

  /* the most sensitive ones stay free (the lowest index among equals) */
  for (long j = 0; j < initData->nInitResiduals; ++j) {
    long chosen = -1;
    for (long i = 0; i < n; ++i)
      if (s[i] >= 0.0 && (chosen < 0 || s[i] > s[chosen])) chosen = i;
    if (chosen < 0) break;
    s[chosen] = -1.0;
  }

  infoStreamPrint(LOG_INIT, 1, "setting fixed=true for:");
  st->openLevels++;
  /* the order of the record: unfixed states, parameters, discrete reals */
  long k = 0;
  for (long i = 0; i < md->nStates && k < n; ++i) {
    fixUnlessSensitive(&md->realVarsData[i], s, initData, &k);
  }
  for (long i = 0; i < md->nParametersReal && k < n; ++i) {
    fixUnlessSensitive(&md->realParameterData[i], s, initData, &k);
  }
  for (long i = md->nVariablesReal - md->nDiscreteReal; i < md->nVariablesReal && k < n; ++i) {
    if (i < 0) continue;
    fixUnlessSensitive(&md->realVarsData[i], s, initData, &k);
  }

  closeLevels(LOG_INIT, 2);
  st->openLevels -= 2;
  free(st->sensitivity);
  st->sensitivity = NULL;
  releaseRecord(st);
  st->initData = initializeInitData(data);
}

int numericBody(DATA* data, int optiMethod, int lambdaSteps, NumericState* st) {
  st->initData = initializeInitData(data);

  if (st->initData->nVars == 0) {
    infoStreamPrint(LOG_INIT, 0, "no variables to initialize");
    if (data->modelData.nInitResiduals == 0) data->callback->initial_residual(data, NULL);
    releaseRecord(st);
    return 0;
  }

  if (data->modelData.nInitResiduals == 0) {
    infoStreamPrint(LOG_INIT, 0, "no initial residuals (neither initial equations nor initial algorithms)");
    data->callback->initial_residual(data, st->initData->initialResiduals);
    releaseRecord(st);
    return 0;
  }

  if (st->initData->nVars > st->initData->nInitResiduals) {
    fixUnderdetermined(data, st);
    if (st->initData->nVars == 0) {
      infoStreamPrint(LOG_INIT, 0, "no initial values to calculate");
      releaseRecord(st);
      return 0;
    }
  } else if (st->initData->nVars < st->initData->nInitResiduals) {
    infoStreamPrint(LOG_INIT, 0, "over-determined");
  }

  INIT_DATA* initData = st->initData;
  const long n = initData->nVars;
  st->best = (double*)crv_calloc_array(n, sizeof(double));
  if (!st->best) throwStreamPrint(data->threadData, "out of memory");

  const OPTI_METHOD_ROW* method = crv_opti_method_row(optiMethod);
  if (method && method->scaledPass) {
    infoStreamPrint(LOG_INIT, 0, "start with scaling");
    runInitialize2(initData, optiMethod, 1, lambdaSteps, st->best);
    dumpInitialization(data, initData);
    memcpy(initData->start, initData->vars, (size_t)n * sizeof(double));
  }

  if (leastSquareWithLambda(initData, 1.0) > 1e-9) {
    /* from here on everything runs unscaled */
    free(initData->nominal);
    initData->nominal = NULL;
    free(initData->residualScalingCoefficients);
    initData->residualScalingCoefficients = NULL;
    free(initData->startValueResidualScalingCoefficients);
    initData->startValueResidualScalingCoefficients = NULL;

    runInitialize2(initData, optiMethod, 0, lambdaSteps, st->best);
    dumpInitialization(data, initData);
    leastSquareWithLambda(initData, 1.0); /* leaves the model at the final point */
  } else {
    infoStreamPrint(LOG_INIT, 0, "skip w/o scaling");
  }

  infoStreamPrint(LOG_INIT, 1, "### FINAL INITIALIZATION RESULTS ###");
  st->openLevels++;
  dumpInitialization(data, initData);
  int value = reportResidualValue(initData);
  messageClose(LOG_INIT);
  st->openLevels--;

  free(st->best);
  st->best = NULL;
  releaseRecord(st);
  return value;
}

struct NumericCall {
  DATA* data;
  int optiMethod;
  int lambdaSteps;
  NumericState st;
  int value;
};

void runNumericBody(void* arg) {
  NumericCall* call = static_cast<NumericCall*>(arg);
  call->value = numericBody(call->data, call->optiMethod, call->lambdaSteps, &call->st);
}

struct Initialize2Call {
  INIT_DATA* initData;
  int optiMethod;
  int useScaling;
  int lambdaSteps;
  double* best;
  int result;
};

void runInitialize2Call(void* arg) {
  Initialize2Call* call = static_cast<Initialize2Call*>(arg);
  call->result = runInitialize2(call->initData, call->optiMethod, call->useScaling, call->lambdaSteps, call->best);
}

}  // namespace

int numeric_initialization(DATA* data, int optiMethod, int lambdaSteps) {
  initDelay(data, data->simulationInfo.startTime);
  storePreValues(data);
  overwriteOldSimulationData(data);
  updateDiscreteSystem(data);
  restoreExtrapolationDataOld(data);
  initializeStateSetPivoting(data);
  updateRelationsPre(data);
  storePreValues(data);

  /* a throw from the model or a method still frees the problem records and
   * closes the log levels opened here */
  NumericCall call = {data, optiMethod, lambdaSteps, {NULL, NULL, NULL, 0}, 0};
  if (crv_run_protected(data->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, runNumericBody, &call)) {
    releaseNumericState(&call.st);
    crv_rethrow(data->threadData);
  }

  settleModel(data);
  return call.value;
}

int initialize2(INIT_DATA* initData, int optiMethod, int useScaling, int lambdaSteps) {
  DATA* data = initData->simData;
  double* best = (double*)crv_calloc_array(initData->nVars, sizeof(double));
  if (!best) throwStreamPrint(data->threadData, "out of memory");

  Initialize2Call call = {initData, optiMethod, useScaling, lambdaSteps, best, 0};
  if (crv_run_protected(data->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, runInitialize2Call, &call)) {
    free(best);
    crv_rethrow(data->threadData);
  }
  free(best);
  return call.result;
}

/*
 * Sets up the unknowns of an initialization problem and evaluates its least-squares objective on
 * the model. initializeInitData gathers the unfixed quantities into parallel arrays, setZ or
 * setZScaled stores a trial vector there, and leastSquareWithLambda writes it into the model,
 * evaluates it and sums the scaled squared residuals. computeInitialResidualScalingCoefficients
 * finds the divisors for that sum by finite differences. The order states, parameters, discrete
 * reals is shared by initializeInitData, updateSimData and dumpInitialization and must stay the
 * same in all three. An evaluation leaves the model at the trial point; nothing puts the former
 * values back.
 */
#include "simulation/solver/initialization/init_data.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "util/error_stream.h"

/* Zero-filled, never null (at least one element, so that an empty problem
 * still hands the model a valid residual array). On failure the record under
 * construction, which the caller never receives, is released first. */
static void* allocZeroed(INIT_DATA* initData, long n, size_t size) {
  void* p = calloc(n > 0 ? (size_t)n : 1, size);
  if (!p) {
    // Fetched first, because initData is gone once freeInitData returns.
    THREAD_DATA* threadData = initData->simData->threadData;
    freeInitData(initData);
    throwStreamPrint(threadData, "out of memory");
  }
  return p;
}

/* Index of the first discrete real among the real variables. */
static long firstDiscreteReal(const DATA* data) {
  // The discrete reals are the last entries of the real variables: with 10 variables, 3 of them
  // discrete, the first has index 7.
  return data->modelData.nVariablesReal - data->modelData.nDiscreteReal;
}

/* Calls visit(k, value) for each start-value residual in its fixed order and
 * returns their number: every real variable (the discrete reals included)
 * against its current value, then the unfixed parameters, then the unfixed
 * discrete reals once more, against their pre value, where updateSimData
 * puts their unknowns. */
template <class Visit>
static long forEachStartValueResidual(const DATA* data, Visit visit) {
  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_INFO* si = &data->simulationInfo;
  const double* realVars = data->localData[0]->realVars;
  long n = 0;
  long discrete = firstDiscreteReal(data);
  // The fixed attribute is not looked at here, unlike in the two loops below. With three reals,
  // the last one discrete and unfixed, and one unfixed parameter, all with useStart, the total is
  // 3 + 1 + 1 = 5.
  for (long i = 0; i < md->nVariablesReal; ++i) {
    const REAL_ATTRIBUTE* a = &md->realVarsData[i].attribute;
    if (a->useStart) visit(n++, a->start - realVars[i]);
  }
  for (long i = 0; i < md->nParametersReal; ++i) {
    const REAL_ATTRIBUTE* a = &md->realParameterData[i].attribute;
    if (a->useStart && !a->fixed) visit(n++, a->start - si->realParameter[i]);
  }
  for (long i = discrete; i < md->nVariablesReal; ++i) {
    const REAL_ATTRIBUTE* a = &md->realVarsData[i].attribute;
    if (a->useStart && !a->fixed) visit(n++, a->start - si->realVarsPre[i]);
  }
  return n;
}

// A parameter's nominal counts even without useNominal. The result is positive for finite input:
// -50 gives 50, and 0 gives 1, since a factor of 0 would hold the unknown at 0 in setZScaled and
// wipe out its sensitivities.
static double nominalOf(const REAL_ATTRIBUTE* a, int isParameter) {
  double nominal = (isParameter || a->useNominal) ? fabs(a->nominal) : 1.0;
  return nominal == 0.0 ? 1.0 : nominal;
}

// Counts the unknowns first, then allocates and fills the arrays. The caller owns the returned
// record and releases it with freeInitData; the model data stays the caller's own and must outlive
// the record, which keeps pointers into it.
INIT_DATA* initializeInitData(DATA* data) {
  THREAD_DATA* threadData = data->threadData;
  MODEL_DATA* md = &data->modelData;
  INIT_DATA* initData = (INIT_DATA*)calloc(1, sizeof(INIT_DATA));
  if (!initData) throwStreamPrint(threadData, "out of memory");
  initData->simData = data;

  long discrete = firstDiscreteReal(data);
  for (long i = 0; i < md->nStates; ++i)
    if (!md->realVarsData[i].attribute.fixed) initData->nStates++;
  for (long i = 0; i < md->nParametersReal; ++i)
    if (!md->realParameterData[i].attribute.fixed) initData->nParameters++;
  for (long i = discrete; i < md->nVariablesReal; ++i)
    if (!md->realVarsData[i].attribute.fixed) initData->nDiscreteReal++;
  initData->nVars = initData->nStates + initData->nParameters + initData->nDiscreteReal;
  // Without unknowns the arrays stay null and the residual counts stay 0, even if the model has
  // initial residuals. The functions below that can meet such a record test for the null arrays or
  // loop zero times.
  if (initData->nVars == 0) return initData;

  long nVars = initData->nVars;
  initData->vars = (double*)allocZeroed(initData, nVars, sizeof(double));
  initData->start = (double*)allocZeroed(initData, nVars, sizeof(double));
  initData->min = (double*)allocZeroed(initData, nVars, sizeof(double));
  initData->max = (double*)allocZeroed(initData, nVars, sizeof(double));
  initData->nominal = (double*)allocZeroed(initData, nVars, sizeof(double));
  initData->name = (const char**)allocZeroed(initData, nVars, sizeof(const char*));

  infoStreamPrint(LOG_INIT, 0, "initial problem:");
  infoStreamPrint(LOG_INIT, 0, "number of unfixed variables:  %ld (%ld states + %ld parameters + %ld discrete reals)",
                  initData->nVars, initData->nStates, initData->nParameters, initData->nDiscreteReal);

  /* unfixed states, then unfixed parameters, then unfixed discrete reals */
  long k = 0;
  // Each group applies the same fixed test as the counts above, so k ends at nVars and no write
  // passes the end of the arrays.
  for (int group = 0; group < 3; ++group) {
    REAL_VAR_DATA* vars = group == 1 ? md->realParameterData : md->realVarsData;
    long from = group == 2 ? discrete : 0;
    long to = group == 0 ? md->nStates : group == 1 ? md->nParametersReal : md->nVariablesReal;
    for (long i = from; i < to; ++i) {
      const REAL_VAR_DATA* v = &vars[i];
      if (v->attribute.fixed) continue;
      initData->name[k] = v->info.name;
      initData->nominal[k] = nominalOf(&v->attribute, group == 1);
      initData->vars[k] = initData->start[k] = v->attribute.start;
      initData->min[k] = v->attribute.min;
      initData->max[k] = v->attribute.max;
      const char* name = initData->name[k] ? initData->name[k] : "";
      double start = initData->start[k], nominal = initData->nominal[k], value = initData->vars[k];
      if (group == 0)
        infoStreamPrint(LOG_INIT, 0, "[%ld] Real %s(start=%g, nominal=%g) = %g", k + 1, name, start, nominal, value);
      else if (group == 1)
        infoStreamPrint(LOG_INIT, 0, "[%ld] parameter Real %s(start=%g, nominal=%g) = %g", k + 1, name, start,
                        nominal, value);
      else
        infoStreamPrint(LOG_INIT, 0, "[%ld] discrete Real %s(start=%g, nominal=%g) = %g", k + 1, name, start,
                        nominal, value);
      ++k;
    }
  }

  initData->nInitResiduals = md->nInitResiduals;
  // The visitor does nothing; only the number of residuals is wanted, as it sizes the arrays
  // below.
  initData->nStartValueResiduals = forEachStartValueResidual(data, [](long, double) {});
  infoStreamPrint(LOG_INIT, 0, "number of initial residuals:  %ld (%ld equations + %ld algorithms)",
                  initData->nInitResiduals, md->nInitEquations, md->nInitAlgorithms);
  infoStreamPrint(LOG_INIT, 0, "number of start value residuals: %ld", initData->nStartValueResiduals);

  long nRes = initData->nInitResiduals;
  long nSv = initData->nStartValueResiduals;
  initData->initialResiduals = (double*)allocZeroed(initData, nRes, sizeof(double));
  initData->residualScalingCoefficients = (double*)allocZeroed(initData, nRes, sizeof(double));
  // The coefficients are divisors, so 1.0 means unscaled until
  // computeInitialResidualScalingCoefficients replaces it.
  for (long j = 0; j < nRes; ++j) initData->residualScalingCoefficients[j] = 1.0;
  initData->startValueResidualScalingCoefficients = (double*)allocZeroed(initData, nSv > 1 ? nSv : 1, sizeof(double));
  for (long j = 0; j < nSv; ++j) initData->startValueResidualScalingCoefficients[j] = 1.0;
  // Holds four consecutive blocks of nRes, nSv, nRes and nSv values. For nRes = 3 and nSv = 4 that
  // is 14 values with blocks at 0, 3, 7 and 10.
  initData->scratch = (double*)allocZeroed(initData, 2 * (nRes + nSv), sizeof(double));
  return initData;
}

// Also takes a half-built record from allocZeroed, whose remaining pointers are still null. The
// name array is released but not the strings, which belong to the model data.
void freeInitData(INIT_DATA* initData) {
  if (!initData) return;
  free(initData->vars);
  free(initData->start);
  free(initData->min);
  free(initData->max);
  free(initData->nominal);
  free((void*)initData->name);
  free(initData->initialResiduals);
  free(initData->residualScalingCoefficients);
  free(initData->startValueResidualScalingCoefficients);
  free(initData->scratch);
  free(initData);
}

// Changes only the record; the model sees the new values at the next updateSimData. z must hold
// nVars values.
void setZ(INIT_DATA* initData, const double* z) {
  for (long k = 0; k < initData->nVars; ++k) initData->vars[k] = z[k];
}

// Takes unknowns relative to their nominal values: z = 2 with nominal 50 stores 100.
void setZScaled(INIT_DATA* initData, const double* z) {
  for (long k = 0; k < initData->nVars; ++k)
    initData->vars[k] = initData->nominal ? z[k] * initData->nominal[k] : z[k];
}

// Hands out vars in the order in which initializeInitData filled them and returns how many were
// written. The test against nVars stops the reading at the end of vars if more attributes are
// unfixed now than at the count. Unfixed discrete reals go to realVarsPre, not to realVars.
long updateSimData(INIT_DATA* initData) {
  DATA* data = initData->simData;
  MODEL_DATA* md = &data->modelData;
  SIMULATION_INFO* si = &data->simulationInfo;
  double* realVars = data->localData[0]->realVars;
  long k = 0;
  for (long i = 0; i < md->nStates && k < initData->nVars; ++i)
    if (!md->realVarsData[i].attribute.fixed) realVars[i] = initData->vars[k++];
  for (long i = 0; i < md->nParametersReal && k < initData->nVars; ++i)
    if (!md->realParameterData[i].attribute.fixed) si->realParameter[i] = initData->vars[k++];
  for (long i = firstDiscreteReal(data); i < md->nVariablesReal && k < initData->nVars; ++i)
    if (!md->realVarsData[i].attribute.fixed) si->realVarsPre[i] = initData->vars[k++];
  return k;
}

/* Writes the unknowns into the model and evaluates the initial residuals. */
static void evaluateResiduals(INIT_DATA* initData) {
  // The unknowns must be in the model before the callbacks, which receive only data. The residuals
  // come last so that they are taken from the evaluated model; the start-value residuals, read
  // later from realVars, belong to the same point.
  DATA* data = initData->simData;
  updateSimData(initData);
  data->callback->updateBoundParameters(data);
  data->callback->functionDAE(data);
  data->callback->functionAlgebraics(data);
  /* a record without unknowns has no residual array for the model to fill */
  if (initData->initialResiduals || data->modelData.nInitResiduals == 0)
    data->callback->initial_residual(data, initData->initialResiduals);
}

// Without coefficients the plain squares are summed. A residual of 6 with coefficient 3 adds 4.
static double scaledSquares(const double* r, const double* c, long n) {
  double sum = 0.0;
  for (long j = 0; j < n; ++j) {
    double v = c ? r[j] / c[j] : r[j];
    sum += v * v;
  }
  return sum;
}

/* The objective of the point the model holds now. */
static double objectiveOfModel(INIT_DATA* initData, double lambda) {
  double f = scaledSquares(initData->initialResiduals, initData->residualScalingCoefficients,
                           initData->nInitResiduals);
  // At lambda 1 the start values have no weight and are skipped. Below that the two sums are
  // blended: lambda 0.25 with sums 8 and 4 gives 0.25 * 8 + 0.75 * 4 = 5.
  if (lambda < 1.0) {
    double squares = 0.0;
    const double* d = initData->startValueResidualScalingCoefficients;
    long nSv = initData->nStartValueResiduals;
    forEachStartValueResidual(initData->simData, [&](long k, double value) {
      if (k >= nSv) return; /* the model changed its attributes after the count */
      double v = d ? value / d[k] : value;
      squares += v * v;
    });
    f = lambda * f + (1.0 - lambda) * squares;
  }
  return f;
}

// Works on the unknowns stored in the record, so a new point has to be set with setZ or setZScaled
// first.
double leastSquareWithLambda(INIT_DATA* initData, double lambda) {
  evaluateResiduals(initData);
  return objectiveOfModel(initData, lambda);
}

// Each coefficient becomes the largest effect that any single unknown has on the residual,
// measured by a forward difference and multiplied by the unknown's nominal value. For a residual 2
// x with nominal 50, a step of 1e-6 changes it by 2e-6, giving 2e-6 * 50 / 1e-6 = 100; a residual
// of 100 then counts as 1.
void computeInitialResidualScalingCoefficients(INIT_DATA* initData) {
  if (!initData->nominal || !initData->residualScalingCoefficients ||
      !initData->startValueResidualScalingCoefficients)
    return;
  DATA* data = initData->simData;
  long nRes = initData->nInitResiduals;
  long nSv = initData->nStartValueResiduals;
  double* r0 = initData->scratch; /* residuals at the base point */
  double* s0 = r0 + nRes;         /* start-value residuals there */
  double* c = s0 + nSv;           /* maxima of the residual sensitivities */
  double* d = c + nRes;           /* and of the start-value residuals */

  for (long j = 0; j < nRes; ++j) initData->residualScalingCoefficients[j] = 1.0;
  for (long k = 0; k < nSv; ++k) initData->startValueResidualScalingCoefficients[k] = 1.0;

  evaluateResiduals(initData);
  memcpy(r0, initData->initialResiduals, (size_t)nRes * sizeof(double));
  // The bound on k keeps the writes inside the s0 block if the model now yields more start-value
  // residuals than were counted.
  forEachStartValueResidual(data, [&](long k, double value) {
    if (k < nSv) s0[k] = value;
  });
  for (long j = 0; j < nRes; ++j) c[j] = 0.0;
  for (long k = 0; k < nSv; ++k) d[k] = 0.0;

  const double h = 1e-6;
  for (long i = 0; i < initData->nVars; ++i) {
    /* the exact value is put back, so that no rounding drift remains */
    double saved = initData->vars[i];
    initData->vars[i] = saved + h;
    evaluateResiduals(initData);
    double n = initData->nominal[i];
    // fmax returns the other operand when one is NaN, so a perturbed point with an undefined
    // residual does not spoil the maximum found so far.
    for (long j = 0; j < nRes; ++j) c[j] = fmax(c[j], fabs((initData->initialResiduals[j] - r0[j]) * n / h));
    forEachStartValueResidual(data, [&](long k, double value) {
      if (k < nSv) d[k] = fmax(d[k], fabs((value - s0[k]) * n / h));
    });
    // Only the record is restored. After the last pass the model and initialResiduals still belong
    // to a perturbed point, so they need a new evaluation before they are read.
    initData->vars[i] = saved;
  }

  for (long j = 0; j < nRes; ++j) {
    // A residual that no unknown influences has a maximum of 0, and dividing by it in
    // scaledSquares would give infinity or NaN.
    if (c[j] < 1e-42) {
      initData->residualScalingCoefficients[j] = 1.0;
      infoStreamPrint(LOG_INIT, 0, "[%ld] residual is ineffective (scaling coefficient is set to 1.0)", j + 1);
    } else {
      initData->residualScalingCoefficients[j] = c[j];
    }
  }
  for (long k = 0; k < nSv; ++k) initData->startValueResidualScalingCoefficients[k] = d[k] < 1e-42 ? 1.0 : d[k];
}

// The evaluation comes before the test of the log stream, so the model and initialResiduals are
// brought to the current unknowns even when nothing is printed.
void dumpInitialization(DATA* data, INIT_DATA* initData) {
  double f = leastSquareWithLambda(initData, 1.0);
  if (!ACTIVE_STREAM(LOG_INIT)) return;

  // The argument 1 opens a nested block. This one encloses the two lists below and is closed by
  // the second messageClose at the end.
  infoStreamPrint(LOG_INIT, 1, "initialization status");
  if (initData->residualScalingCoefficients)
    infoStreamPrint(LOG_INIT, 0, "least square value: %g [scaled: %g]",
                    scaledSquares(initData->initialResiduals, NULL, initData->nInitResiduals), f);
  else
    infoStreamPrint(LOG_INIT, 0, "least square value: %g", f);

  infoStreamPrint(LOG_INIT, 1, "unfixed variables");
  for (long k = 0; k < initData->nVars; ++k) {
    const char* name = initData->name[k] ? initData->name[k] : "";
    double value = initData->vars[k];
    // The group follows from the position alone: with 2 states and 1 parameter, k = 0 and 1 are
    // states, 2 is the parameter and the rest are discrete reals.
    if (k < initData->nStates) {
      if (initData->nominal)
        infoStreamPrint(LOG_INIT, 0, "[%ld] [%15g] := %s [scaling coefficient: %g]", k + 1, value, name,
                        initData->nominal[k]);
      else
        infoStreamPrint(LOG_INIT, 0, "[%ld] [%15g] := %s", k + 1, value, name);
    } else if (k < initData->nStates + initData->nParameters) {
      if (initData->nominal)
        infoStreamPrint(LOG_INIT, 0, "[%ld] [%15g] := %s (parameter) [scaling coefficient: %g]", k + 1, value,
                        name, initData->nominal[k]);
      else
        infoStreamPrint(LOG_INIT, 0, "[%ld] [%15g] := %s (parameter)", k + 1, value, name);
    } else {
      if (initData->nominal)
        infoStreamPrint(LOG_INIT, 0, "[%ld] [%15g] := %s (discrete) [scaling coefficient: %g]", k + 1, value,
                        name, initData->nominal[k]);
      else
        infoStreamPrint(LOG_INIT, 0, "[%ld] [%15g] := %s (discrete)", k + 1, value, name);
    }
  }
  messageClose(LOG_INIT);

  infoStreamPrint(LOG_INIT, 1, "initial residuals");
  for (long j = 0; j < initData->nInitResiduals; ++j) {
    const char* text = data->callback->initialResidualDescription((int)j);
    if (!text) text = "";
    if (initData->residualScalingCoefficients)
      infoStreamPrint(LOG_INIT, 0, "[%ld] [%15g] := %s [scaling coefficient: %g]", j + 1,
                      initData->initialResiduals[j], text, initData->residualScalingCoefficients[j]);
    else
      infoStreamPrint(LOG_INIT, 0, "[%ld] [%15g] := %s", j + 1, initData->initialResiduals[j], text);
  }
  messageClose(LOG_INIT);
  messageClose(LOG_INIT);
}

// Returns 1 when the initial equations are not met, 0 otherwise. The limit applies to the sum of
// scaled squares, not to single residuals: 0.002 and 0.001 with coefficients 1 give 5e-6 and pass.
int reportResidualValue(INIT_DATA* initData) {
  double f = leastSquareWithLambda(initData, 1.0);
  // A NaN fails this comparison and so counts as an error.
  if (f <= 1e-5) return 0;
  if (ACTIVE_STREAM(LOG_INIT)) {
    infoStreamPrint(LOG_INIT, 1,
                    "error in initialization. System of initial equations are not consistent\n(least square "
                    "function value is %g)",
                    f);
    // The list shows unscaled residuals, so it need not match the scaled sum that decided the
    // result; a NaN residual is not listed.
    for (long j = 0; j < initData->nInitResiduals; ++j)
      if (fabs(initData->initialResiduals[j]) > 1e-5)
        infoStreamPrint(LOG_INIT, 0, "residual[%ld] = %g", j + 1, initData->initialResiduals[j]);
    messageClose(LOG_INIT);
  }
  return 1;
}

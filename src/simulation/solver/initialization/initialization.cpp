#include "simulation/solver/initialization/initialization.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/model_data_helpers.h"
#include "simulation/solver/delay.h"
#include "simulation/solver/events.h"
#include "simulation/solver/initialization/init_data.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "simulation/solver/state_selection.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
#include "util/read_matlab4.h"
#include "util/crv_alloc.h"
#include "util/crv_text.h"

const char* const INIT_METHOD_NAME[INIT_METHOD_MAX] = {"unknown", "none", "numeric", "symbolic"};

const char* const INIT_METHOD_DESC[INIT_METHOD_MAX] = {
    "unknown",
    "sets all variables to their start values and skips the initialization process",
    "solves the initialization problem numerically",
    "solves the initialization problem symbolically - default"};

const char* const OPTI_METHOD_NAME[OPTI_METHOD_MAX] = {"unknown", "simplex",       "newuoa", "nelder_mead_ex",
                                                       "kinsol",  "kinsol_scaled", "ipopt"};

const char* const OPTI_METHOD_DESC[OPTI_METHOD_MAX] = {
    "unknown",
    "Nelder-Mead method",
    "Brent's method",
    "Extended Nelder-Mead method (see -ils for global homotopy) - default",
    "sundials/kinsol",
    "sundials/kinsol with scaling",
    "Interior Point OPTimizer"};

namespace {

/* ------------------------------------------------------------- small helpers */

void closeLevels(int stream, int count) {
  for (int i = 0; i < count; ++i) messageClose(stream);
}

/* ------------------------------------------------------ optimization methods */

/* Every method is called with the same arguments; its row adapts them to the
 * method's own signature. A null row is a method this build does not hold:
 *   simplex         simplex_initialization(initData)
 *   newuoa          newuoa_initialization(initData)
 *   nelder_mead_ex  nelderMeadEx_initialization(initData, lambda, lambdaSteps)
 *   kinsol          kinsol_initialization(initData)
 *   kinsol_scaled   kinsol_initialization(initData)
 *   ipopt           ipopt_initialization(data, initData, 0)
 * Results: 0 consistent, 1 inconsistent, negative failed. */
typedef int (*OptiMethodFunction)(DATA* data, INIT_DATA* initData, double* lambda, int lambdaSteps);

const OptiMethodFunction OPTI_METHOD_FUNCTION[OPTI_METHOD_MAX] = {
    NULL, /* unknown */
    NULL, /* simplex */
    NULL, /* newuoa */
    NULL, /* nelder_mead_ex */
    NULL, /* kinsol */
    NULL, /* kinsol_scaled */
    NULL, /* ipopt */
};

int callOptiMethod(INIT_DATA* initData, int optiMethod, double* lambda, int lambdaSteps) {
  DATA* data = initData->simData;
  if (optiMethod <= OPTI_METHOD_UNKNOWN || optiMethod >= OPTI_METHOD_MAX)
    throwStreamPrint(data->threadData, "unsupported option -iom");
  OptiMethodFunction method = OPTI_METHOD_FUNCTION[optiMethod];
  if (!method)
    throwStreamPrint(data->threadData, "initialization method %s is not available in this build",
                     OPTI_METHOD_NAME[optiMethod]);
  return method(data, initData, lambda, lambdaSteps);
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
    result = callOptiMethod(initData, optiMethod, &lambda, lambdaSteps);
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

/* ------------------------------------------------------ numeric initialization */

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

  if (optiMethod == OPTI_METHOD_NELDER_MEAD_EX || optiMethod == OPTI_METHOD_KINSOL_SCALED) {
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

/* Runs the numeric initialization so that a throw from the model or a method
 * still frees the problem records and closes the log levels it opened. */
int numericGuarded(DATA* data, int optiMethod, int lambdaSteps, NumericState* st) {
  int value = 0;
  CRV_CATCH_POINT cp;
  CRV_TRY(&cp, data->threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE) {
    value = numericBody(data, optiMethod, lambdaSteps, st);
    crv_catch_end(&cp);
  } else {
    crv_catch_end(&cp);
    releaseNumericState(st);
    crv_rethrow(data->threadData);
  }
  return value;
}

int numericInitialization(DATA* data, int optiMethod, int lambdaSteps) {
  initDelay(data, data->simulationInfo.startTime);
  storePreValues(data);
  overwriteOldSimulationData(data);
  updateDiscreteSystem(data);
  restoreExtrapolationDataOld(data);
  initializeStateSetPivoting(data);
  updateRelationsPre(data);
  storePreValues(data);

  NumericState st = {NULL, NULL, NULL, 0};
  int value = numericGuarded(data, optiMethod, lambdaSteps, &st);

  settleModel(data);
  return value;
}

/* ------------------------------------------------------------------ homotopy */

struct HomotopyState {
  double* realStart;
  int* integerStart;
  crv_bool* booleanStart;
  modelica_string* stringStart;
  FILE* file;
  int levelOpen;
};

void freeSavedStarts(HomotopyState* st) {
  free(st->realStart);
  free(st->integerStart);
  free(st->booleanStart);
  free(st->stringStart);
  st->realStart = NULL;
  st->integerStart = NULL;
  st->booleanStart = NULL;
  st->stringStart = NULL;
}

void saveStarts(DATA* data, HomotopyState* st) {
  MODEL_DATA* md = &data->modelData;
  st->realStart = (double*)crv_calloc_array(md->nVariablesReal, sizeof(double));
  st->integerStart = (int*)crv_calloc_array(md->nVariablesInteger, sizeof(int));
  st->booleanStart = (crv_bool*)crv_calloc_array(md->nVariablesBoolean, sizeof(crv_bool));
  st->stringStart = (modelica_string*)crv_calloc_array(md->nVariablesString, sizeof(modelica_string));
  if (!st->realStart || !st->integerStart || !st->booleanStart || !st->stringStart) {
    freeSavedStarts(st);
    throwStreamPrint(data->threadData, "out of memory");
  }
  for (long i = 0; i < md->nVariablesReal; ++i) st->realStart[i] = md->realVarsData[i].attribute.start;
  for (long i = 0; i < md->nVariablesInteger; ++i) st->integerStart[i] = md->integerVarsData[i].attribute.start;
  for (long i = 0; i < md->nVariablesBoolean; ++i) st->booleanStart[i] = md->booleanVarsData[i].attribute.start;
  for (long i = 0; i < md->nVariablesString; ++i) st->stringStart[i] = md->stringVarsData[i].attribute.start;
}

void restoreStarts(DATA* data, const HomotopyState* st) {
  MODEL_DATA* md = &data->modelData;
  for (long i = 0; i < md->nVariablesReal; ++i) md->realVarsData[i].attribute.start = st->realStart[i];
  for (long i = 0; i < md->nVariablesInteger; ++i) md->integerVarsData[i].attribute.start = st->integerStart[i];
  for (long i = 0; i < md->nVariablesBoolean; ++i) md->booleanVarsData[i].attribute.start = st->booleanStart[i];
  for (long i = 0; i < md->nVariablesString; ++i) md->stringVarsData[i].attribute.start = st->stringStart[i];
}

void finishHomotopy(DATA* data, HomotopyState* st) {
  if (st->levelOpen) messageClose(LOG_INIT);
  st->levelOpen = 0;
  if (st->file) fclose(st->file);
  st->file = NULL;
  restoreStarts(data, st);
  freeSavedStarts(st);
}

void writeHomotopyLine(DATA* data, FILE* file) {
  fprintf(file, "%.16g,", data->simulationInfo.lambda);
  const double* x = data->localData[0]->realVars;
  for (long i = 0; i < data->modelData.nVariablesReal; ++i) fprintf(file, "%.16g,", x[i]);
  fputc('\n', file);
}

void homotopySteps(DATA* data, int lambdaSteps, HomotopyState* st) {
  for (int i = 0;;) {
    data->simulationInfo.lambda = fmin(1.0, (double)i / (double)(lambdaSteps - 1));
    data->callback->functionInitialEquations(data);
    infoStreamPrint(LOG_INIT, 0, "lambda = %g done", data->simulationInfo.lambda);
    if (st->file) writeHomotopyLine(data, st->file);
    if (check_nonlinear_solutions(data, 0) || check_linear_solutions(data, 0) || check_mixed_solutions(data, 0))
      break;
    setAllStartToVars(data); /* the solution is the start of the next step */
    if (++i >= lambdaSteps) break;
  }
}

/* The initial equations along lambda = 0 .. 1. The model's start attributes
 * are the same afterwards, also when the model throws. */
void homotopy(DATA* data, int lambdaSteps, HomotopyState* st) {
  MODEL_DATA* md = &data->modelData;
  saveStarts(data, st);

  if (ACTIVE_STREAM(LOG_INIT)) {
    size_t size = strlen(crv_or_empty(md->modelFilePrefix)) + sizeof("_homotopy.csv");
    char* fileName = (char*)malloc(size);
    if (fileName) {
      snprintf(fileName, size, "%s_homotopy.csv", crv_or_empty(md->modelFilePrefix));
      st->file = fopen(fileName, "w");
      if (!st->file)
        warningStreamPrint(LOG_INIT, 0, "cannot open file %s for writing; the homotopy path is not recorded",
                           fileName);
      free(fileName);
    } else {
      warningStreamPrint(LOG_INIT, 0, "out of memory; the homotopy path is not recorded");
    }
    if (st->file) {
      fputs("lambda,", st->file);
      for (long i = 0; i < md->nVariablesReal; ++i) fprintf(st->file, "%s,", crv_or_empty(md->realVarsData[i].info.name));
      fputc('\n', st->file);
    }
  }

  infoStreamPrint(LOG_INIT, 1, "homotopy process");
  st->levelOpen = 1;

  CRV_CATCH_POINT cp;
  CRV_TRY(&cp, data->threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE) {
    homotopySteps(data, lambdaSteps, st);
    crv_catch_end(&cp);
  } else {
    crv_catch_end(&cp);
    finishHomotopy(data, st);
    crv_rethrow(data->threadData);
  }
  finishHomotopy(data, st);
}

/* ------------------------------------------------------- start-value import */

/* The value of name (or of its other spelling) at time; 0 when found. */
int lookUpStartValue(MAT4_READER* reader, const char* name, double time, double* value) {
  MAT4_VARIABLE* var = crv_matlab4_find_var(reader, name);
  if (!var) {
    char* mapped = mapToDymolaVars(name);
    if (mapped) {
      var = crv_matlab4_find_var(reader, mapped);
      free(mapped);
    }
  }
  if (!var) return 1;
  double v = 0.0;
  /* a time outside the file's range or a failed read keeps the start value */
  if (crv_matlab4_val(&v, reader, var, time) != 0) return 1;
  *value = v;
  return 0;
}

/* Imports the start value of one real item; a missing one keeps its start
 * value with a warning (while LOG_INIT is on only, for quiet items). */
void importRealStart(MAT4_READER* reader, REAL_VAR_DATA* v, double time, const char* kind, int quiet) {
  const char* name = crv_or_empty(v->info.name);
  double value = 0.0;
  if (lookUpStartValue(reader, name, time, &value) == 0) {
    v->attribute.start = value;
    infoStreamPrint(LOG_INIT, 0, "| %s(start=%g)", name, value);
  } else if (!quiet || ACTIVE_STREAM(LOG_INIT)) {
    warningStreamPrint(LOG_INIT, 0, "unable to import %s %s from given file", kind, name);
  }
}

/* Truncation toward zero into the int range; 1 for a value that is no number. */
int truncateToInt(double value, int* out) {
  if (isnan(value)) return 1;
  if (value >= (double)INT_MAX)
    *out = INT_MAX;
  else if (value <= (double)INT_MIN)
    *out = INT_MIN;
  else
    *out = (int)value;
  return 0;
}

int isOwnResultFile(const char* prefix, const char* fileName) {
  size_t n = strlen(prefix);
  return strncmp(fileName, prefix, n) == 0 && strcmp(fileName + n, "_res.mat") == 0;
}

void importGroups(DATA* data, MAT4_READER* reader, double time) {
  MODEL_DATA* md = &data->modelData;
  double value;

  infoStreamPrint(LOG_INIT, 0, "import real variables");
  for (long i = 0; i < md->nVariablesReal; ++i) {
    const char* name = crv_or_empty(md->realVarsData[i].info.name);
    /* generated helper variables are reported only while LOG_INIT is on */
    int quiet = strncmp(name, "$ZERO.", 6) == 0 || strncmp(name, "$pDER.", 6) == 0;
    importRealStart(reader, &md->realVarsData[i], time, "real variable", quiet);
  }

  infoStreamPrint(LOG_INIT, 0, "import real parameters");
  for (long i = 0; i < md->nParametersReal; ++i)
    importRealStart(reader, &md->realParameterData[i], time, "real parameter", 0);

  infoStreamPrint(LOG_INIT, 0, "import real discrete");
  for (long i = md->nVariablesReal - md->nDiscreteReal; i < md->nVariablesReal; ++i) {
    if (i < 0) continue;
    importRealStart(reader, &md->realVarsData[i], time, "real discrete variable", 0);
  }

  infoStreamPrint(LOG_INIT, 0, "import integer parameters");
  for (long i = 0; i < md->nParametersInteger; ++i) {
    INTEGER_VAR_DATA* v = &md->integerParameterData[i];
    const char* name = crv_or_empty(v->info.name);
    int start = 0;
    if (lookUpStartValue(reader, name, time, &value) == 0 && truncateToInt(value, &start) == 0) {
      v->attribute.start = start;
      infoStreamPrint(LOG_INIT, 0, "| %s(start=%ld)", name, (long)start);
    } else {
      warningStreamPrint(LOG_INIT, 0, "unable to import integer parameter %s from given file", name);
    }
  }

  infoStreamPrint(LOG_INIT, 0, "import boolean parameters");
  for (long i = 0; i < md->nParametersBoolean; ++i) {
    BOOLEAN_VAR_DATA* v = &md->booleanParameterData[i];
    const char* name = crv_or_empty(v->info.name);
    if (lookUpStartValue(reader, name, time, &value) == 0 && !isnan(value)) {
      v->attribute.start = trunc(value) != 0.0 ? 1 : 0;
      infoStreamPrint(LOG_INIT, 0, "| %s(start=%s)", name, crv_bool_text(v->attribute.start));
    } else {
      warningStreamPrint(LOG_INIT, 0, "unable to import boolean parameter %s from given file", name);
    }
  }
}

/* Start values from a result file; 1 when the file is the model's own result
 * file (nothing is changed then). */
int importStartValues(DATA* data, const char* fileName, double time) {
  infoStreamPrint(LOG_INIT, 0, "import start values\nfile: %s\ntime: %g", fileName, time);

  if (isOwnResultFile(crv_or_empty(data->modelData.modelFilePrefix), fileName)) {
    errorStreamPrint(LOG_INIT, 0, "It is not possible to import the current result file <%s> for the initialization.",
                     fileName);
    return 1;
  }

  MAT4_READER reader;
  memset(&reader, 0, sizeof(reader));
  const char* error = crv_new_matlab4_reader(fileName, &reader);
  if (error) {
    char text[CRV_MESSAGE_BUFFER_SIZE];
    snprintf(text, sizeof(text), "%s", error);
    crv_free_matlab4_reader(&reader);
    throwStreamPrint(data->threadData, "unable to read input-file <%s> [%s]", fileName, text);
  }
  importGroups(data, &reader, time);
  crv_free_matlab4_reader(&reader);
  return 0;
}

/* ------------------------------------------------------------ option texts */

CRV_NORETURN void unrecognizedInitMethod(DATA* data, const char* text) {
  warningStreamPrint(LOG_STDOUT, 0, "unrecognized option -iim %s", text);
  warningStreamPrint(LOG_STDOUT, 0, "current options are:");
  for (int i = 1; i < INIT_METHOD_MAX; ++i)
    warningStreamPrint(LOG_STDOUT, 0, "| %-15s [%s]", INIT_METHOD_NAME[i], INIT_METHOD_DESC[i]);
  throwStreamPrint(data->threadData, "see last warning");
}

CRV_NORETURN void unrecognizedOptiMethod(DATA* data, const char* text) {
  warningStreamPrint(LOG_STDOUT, 0, "unrecognized option -iom %s", text);
  warningStreamPrint(LOG_STDOUT, 0, "current options are:");
  for (int i = 1; i < OPTI_METHOD_MAX; ++i)
    warningStreamPrint(LOG_STDOUT, 0, "| %-15s [%s]", OPTI_METHOD_NAME[i], OPTI_METHOD_DESC[i]);
  throwStreamPrint(data->threadData, "see last warning");
}

int findName(const char* const* names, int count, const char* text) {
  for (int i = 1; i < count; ++i)
    if (strcmp(names[i], text) == 0) return i;
  return 0;
}

}  // namespace

/* ------------------------------------------------------------------ public */

char* mapToDymolaVars(const char* name) {
  name = crv_or_empty(name);
  size_t length = strlen(name);
  size_t commas = 0;
  for (size_t i = 0; i < length; ++i)
    if (name[i] == ',') ++commas;

  char* out = (char*)malloc(length + commas + 1);
  if (!out) return NULL;

  /* a blank after every comma inside brackets: a[1,2] -> a[1, 2] */
  long depth = 0;
  size_t j = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c == '[')
      ++depth;
    else if (c == ']')
      --depth;
    out[j++] = c;
    if (c == ',' && depth > 0 && name[i + 1] != ' ') out[j++] = ' ';
  }
  out[j] = '\0';

  /* der() onto the last component: der(a.b.c) -> a.b.der(c); the length stays */
  while (strncmp(out, "der(", 4) == 0) {
    char* dot = strrchr(out + 4, '.');
    if (!dot) break;
    size_t p = (size_t)(dot - out);
    memmove(out, out + 4, p - 3);
    memcpy(out + p - 3, "der(", 4);
  }
  return out;
}

void dumpInitialSolution(DATA* data) {
  if (ACTIVE_STREAM(LOG_INIT)) printParameters(data, LOG_INIT);
  if (!ACTIVE_STREAM(LOG_SOTI)) return;

  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_INFO* si = &data->simulationInfo;
  const SIMULATION_DATA* now = data->localData[0];

  infoStreamPrint(LOG_SOTI, 1, "### SOLUTION OF THE INITIALIZATION ###");

  if (md->nStates > 0) {
    infoStreamPrint(LOG_SOTI, 1, "states variables");
    for (long i = 0; i < md->nStates; ++i) {
      const REAL_VAR_DATA* v = &md->realVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Real %s(start=%g, nominal=%g) = %g (pre: %g)", i + 1, crv_or_empty(v->info.name),
                      v->attribute.start, v->attribute.nominal, now->realVars[i], si->realVarsPre[i]);
    }
    messageClose(LOG_SOTI);

    infoStreamPrint(LOG_SOTI, 1, "derivatives variables");
    for (long i = md->nStates; i < 2 * md->nStates; ++i) {
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Real %s = %g (pre: %g)", i + 1, crv_or_empty(md->realVarsData[i].info.name),
                      now->realVars[i], si->realVarsPre[i]);
    }
    messageClose(LOG_SOTI);
  }

  if (2 * md->nStates < md->nVariablesReal) {
    infoStreamPrint(LOG_SOTI, 1, "other real variables");
    for (long i = 2 * md->nStates; i < md->nVariablesReal; ++i) {
      const REAL_VAR_DATA* v = &md->realVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Real %s(start=%g, nominal=%g) = %g (pre: %g)", i + 1, crv_or_empty(v->info.name),
                      v->attribute.start, v->attribute.nominal, now->realVars[i], si->realVarsPre[i]);
    }
    messageClose(LOG_SOTI);
  }

  if (md->nVariablesInteger > 0) {
    infoStreamPrint(LOG_SOTI, 1, "integer variables");
    for (long i = 0; i < md->nVariablesInteger; ++i) {
      const INTEGER_VAR_DATA* v = &md->integerVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Integer %s(start=%ld) = %ld (pre: %ld)", i + 1, crv_or_empty(v->info.name),
                      (long)v->attribute.start, (long)now->integerVars[i], (long)si->integerVarsPre[i]);
    }
    messageClose(LOG_SOTI);
  }

  if (md->nVariablesBoolean > 0) {
    infoStreamPrint(LOG_SOTI, 1, "boolean variables");
    for (long i = 0; i < md->nVariablesBoolean; ++i) {
      const BOOLEAN_VAR_DATA* v = &md->booleanVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Boolean %s(start=%s) = %s (pre: %s)", i + 1, crv_or_empty(v->info.name),
                      crv_bool_text(v->attribute.start), crv_bool_text(now->booleanVars[i]), crv_bool_text(si->booleanVarsPre[i]));
    }
    messageClose(LOG_SOTI);
  }

  if (md->nVariablesString > 0) {
    infoStreamPrint(LOG_SOTI, 1, "string variables");
    for (long i = 0; i < md->nVariablesString; ++i) {
      const STRING_VAR_DATA* v = &md->stringVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] String %s(start=\"%s\") = \"%s\" (pre: \"%s\")", i + 1,
                      crv_or_empty(v->info.name), crv_or_empty(v->attribute.start), crv_or_empty(now->stringVars[i]),
                      crv_or_empty(si->stringVarsPre[i]));
    }
    messageClose(LOG_SOTI);
  }

  messageClose(LOG_SOTI);
}

int initialize2(INIT_DATA* initData, int optiMethod, int useScaling, int lambdaSteps) {
  DATA* data = initData->simData;
  double* best = (double*)crv_calloc_array(initData->nVars, sizeof(double));
  if (!best) throwStreamPrint(data->threadData, "out of memory");

  int result = 0;
  CRV_CATCH_POINT cp;
  CRV_TRY(&cp, data->threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE) {
    result = runInitialize2(initData, optiMethod, useScaling, lambdaSteps, best);
    crv_catch_end(&cp);
  } else {
    crv_catch_end(&cp);
    free(best);
    crv_rethrow(data->threadData);
  }
  free(best);
  return result;
}

int symbolic_initialization(DATA* data, int lambdaSteps) {
  initDelay(data, data->simulationInfo.startTime);
  storePreValues(data);
  overwriteOldSimulationData(data);
  stateSelection(data, 0, 1);

  if (data->callback->useHomotopy && lambdaSteps > 1) {
    HomotopyState st = {NULL, NULL, NULL, NULL, NULL, 0};
    homotopy(data, lambdaSteps, &st);
  } else {
    data->simulationInfo.lambda = 1.0;
    data->callback->functionInitialEquations(data);
  }

  storeRelations(data);
  if (stateSelection(data, 1, 1)) {
    data->callback->functionInitialEquations(data);
    storeRelations(data);
    if (stateSelection(data, 1, 1))
      warningStreamPrint(LOG_STDOUT, 0,
                         "Cannot initialize the dynamic state selection in an unique way. Use -lv LOG_DSS to see "
                         "the switching state set.");
  }

  return data->callback->functionRemovedInitialEquations(data);
}

int initialization(DATA* data, const char* initMethod, const char* optiMethod, const char* startFile,
                   double startTime, int lambdaSteps) {
  MODEL_DATA* md = &data->modelData;
  SIMULATION_INFO* si = &data->simulationInfo;

  int initMethodValue = data->callback->useSymbolicInitialization ? INIT_METHOD_SYMBOLIC : INIT_METHOD_NUMERIC;
  int optiMethodValue = OPTI_METHOD_NELDER_MEAD_EX;

  infoStreamPrint(LOG_INIT, 0, "### START INITIALIZATION ###");

  if (startFile && *startFile && importStartValues(data, startFile, startTime)) return 1;

  setAllParamsToStart(data);
  setAllVarsToStart(data);
  data->callback->updateBoundParameters(data);
  data->callback->updateBoundVariableAttributes(data);

  if (initMethod && *initMethod) {
    initMethodValue = findName(INIT_METHOD_NAME, INIT_METHOD_MAX, initMethod);
    if (!initMethodValue) unrecognizedInitMethod(data, initMethod);
  }
  /* checked whatever the initialization method */
  if (optiMethod && *optiMethod) {
    optiMethodValue = findName(OPTI_METHOD_NAME, OPTI_METHOD_MAX, optiMethod);
    if (!optiMethodValue) unrecognizedOptiMethod(data, optiMethod);
  }

  infoStreamPrint(LOG_INIT, 0, "initialization method: %-15s [%s]", INIT_METHOD_NAME[initMethodValue],
                  INIT_METHOD_DESC[initMethodValue]);
  if (initMethodValue == INIT_METHOD_NUMERIC)
    infoStreamPrint(LOG_INIT, 0, "optimization method:   %-15s [%s]", OPTI_METHOD_NAME[optiMethodValue],
                    OPTI_METHOD_DESC[optiMethodValue]);

  si->initial = 1;
  for (long i = 0; i < md->nNonLinearSystems; ++i) si->nonlinearSystemData[i].solved = 1;
  for (long i = 0; i < md->nLinearSystems; ++i) si->linearSystemData[i].solved = 1;
  for (long i = 0; i < md->nMixedSystems; ++i) si->mixedSystemData[i].solved = 1;

  int value;
  switch (initMethodValue) {
    case INIT_METHOD_NONE:
      value = 0;
      break;
    case INIT_METHOD_NUMERIC:
      value = numericInitialization(data, optiMethodValue, lambdaSteps);
      break;
    case INIT_METHOD_SYMBOLIC:
      value = symbolic_initialization(data, lambdaSteps);
      break;
    default:
      throwStreamPrint(data->threadData, "unsupported option -iim");
  }

  int result = value;
  if (check_nonlinear_solutions(data, 1))
    result = -2;
  else if (check_linear_solutions(data, 1))
    result = -3;
  else if (check_mixed_solutions(data, 1))
    result = -4;

  dumpInitialSolution(data);
  infoStreamPrint(LOG_INIT, 0, "### END INITIALIZATION ###");
  si->initial = 0;
  storePreValues(data);
  updateDiscreteSystem(data);
  saveZeroCrossings(data);
  initSample(data, si->startTime, si->stopTime);
  data->callback->function_storeDelayed(data);
  data->callback->function_updateRelations(data, 1);
  return result;
}

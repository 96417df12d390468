/* Symbolic initialization: the generated initial equations, once or walked
 * along a homotopy in lambda, and the retry for dynamic state selection. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/model_data_helpers.h"
#include "simulation/solver/delay.h"
#include "simulation/solver/initialization/initialization.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "simulation/solver/state_selection.h"
#include "util/catch_point.h"
#include "util/crv_alloc.h"
#include "util/crv_text.h"
#include "util/error_stream.h"

namespace {

// Holds what the lambda walk must undo: copies of the start attributes, the CSV file and whether a
// LOG_INIT level is open. It lives in the caller, outside the protected call, so the clean-up can
// still reach it after a throw.
struct HomotopyState {
  double* realStart;
  int* integerStart;
  crv_bool* booleanStart;
  modelica_string* stringStart;
  FILE* file;
  int levelOpen;
};

// Works on a partly filled record, since free ignores null, and clears the pointers so that a
// second call does no harm.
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

// Copies the start attributes of the four variable kinds. It runs before the protected call, so on
// failure it must free its own arrays before throwing.
void saveStarts(DATA* data, HomotopyState* st) {
  MODEL_DATA* md = &data->modelData;
  st->realStart = (double*)crv_calloc_array(md->nVariablesReal, sizeof(double));
  st->integerStart = (int*)crv_calloc_array(md->nVariablesInteger, sizeof(int));
  st->booleanStart = (crv_bool*)crv_calloc_array(md->nVariablesBoolean, sizeof(crv_bool));
  st->stringStart = (modelica_string*)crv_calloc_array(md->nVariablesString, sizeof(modelica_string));
  // Null counts as failure even for a kind with no variables, so the allocator has to return a
  // non-null pointer for an empty array.
  if (!st->realStart || !st->integerStart || !st->booleanStart || !st->stringStart) {
    freeSavedStarts(st);
    throwStreamPrint(data->threadData, "out of memory");
  }
  for (long i = 0; i < md->nVariablesReal; ++i) st->realStart[i] = md->realVarsData[i].attribute.start;
  for (long i = 0; i < md->nVariablesInteger; ++i) st->integerStart[i] = md->integerVarsData[i].attribute.start;
  for (long i = 0; i < md->nVariablesBoolean; ++i) st->booleanStart[i] = md->booleanVarsData[i].attribute.start;
  for (long i = 0; i < md->nVariablesString; ++i) st->stringStart[i] = md->stringVarsData[i].attribute.start;
}

// Undoes the overwriting of the start attributes by setAllStartToVars between steps. The variable
// counts must be the same as when saveStarts ran.
void restoreStarts(DATA* data, const HomotopyState* st) {
  MODEL_DATA* md = &data->modelData;
  for (long i = 0; i < md->nVariablesReal; ++i) md->realVarsData[i].attribute.start = st->realStart[i];
  for (long i = 0; i < md->nVariablesInteger; ++i) md->integerVarsData[i].attribute.start = st->integerStart[i];
  for (long i = 0; i < md->nVariablesBoolean; ++i) md->booleanVarsData[i].attribute.start = st->booleanStart[i];
  for (long i = 0; i < md->nVariablesString; ++i) md->stringVarsData[i].attribute.start = st->stringStart[i];
}

// Shared by the normal and the throwing exit of homotopy. The attributes are written back before
// the copies are freed; the log level and the file are closed only if they were opened.
void finishHomotopy(DATA* data, HomotopyState* st) {
  if (st->levelOpen) messageClose(LOG_INIT);
  st->levelOpen = 0;
  if (st->file) fclose(st->file);
  st->file = NULL;
  restoreStarts(data, st);
  freeSavedStarts(st);
}

// Writes lambda and then the real variables in the order of the header line, each followed by a
// comma, so header and data rows have the same number of columns.
void writeHomotopyLine(DATA* data, FILE* file) {
  fprintf(file, "%.16g,", data->simulationInfo.lambda);
  const double* x = data->localData[0]->realVars;
  for (long i = 0; i < data->modelData.nVariablesReal; ++i) fprintf(file, "%.16g,", x[i]);
  fputc('\n', file);
}

// Solves the initial equations at evenly spaced lambda values, feeding each solution into the next
// step. Needs lambdaSteps above 1, because the divisor is lambdaSteps - 1.
void homotopySteps(DATA* data, int lambdaSteps, HomotopyState* st) {
  for (int i = 0;;) {
    // With lambdaSteps = 5 the values are 0, 0.25, 0.5, 0.75 and 1; fmin keeps rounding from going
    // above 1.
    data->simulationInfo.lambda = fmin(1.0, (double)i / (double)(lambdaSteps - 1));
    data->callback->functionInitialEquations(data);
    infoStreamPrint(LOG_INIT, 0, "lambda = %g done", data->simulationInfo.lambda);
    if (st->file) writeHomotopyLine(data, st->file);
    // A failed linear, nonlinear or mixed system ends the walk without a throw, leaving lambda at
    // the value that failed. The test comes before the start values are updated, so a failed point
    // is never carried on.
    if (check_nonlinear_solutions(data, 0) || check_linear_solutions(data, 0) || check_mixed_solutions(data, 0))
      break;
    setAllStartToVars(data); /* the solution is the start of the next step */
    if (++i >= lambdaSteps) break;
  }
}

// Bundles the arguments of homotopySteps, because crv_run_protected passes a single void pointer.
struct HomotopyCall {
  DATA* data;
  int lambdaSteps;
  HomotopyState* st;
};

void runHomotopySteps(void* arg) {
  HomotopyCall* call = static_cast<HomotopyCall*>(arg);
  homotopySteps(call->data, call->lambdaSteps, call->st);
}

/* The initial equations along lambda = 0 .. 1. The model's start attributes
 * are the same afterwards, also when the model throws. */
void homotopy(DATA* data, int lambdaSteps, HomotopyState* st) {
  MODEL_DATA* md = &data->modelData;
  // Must come first: the copies have to be taken before the first step changes the attributes, and
  // a throw here leaves no file or log level open.
  saveStarts(data, st);

  // The path is recorded only while LOG_INIT is active. Failing to make the name or the file gives
  // a warning and leaves st->file null, which the later writes test for.
  if (ACTIVE_STREAM(LOG_INIT)) {
    // sizeof counts the terminating zero of the suffix: the prefix "M" gives 1 + 14 = 15 bytes for
    // "M_homotopy.csv".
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
  // Set right after the level is opened, so that finishHomotopy closes it exactly once.
  st->levelOpen = 1;

  HomotopyCall call = {data, lambdaSteps, st};
  // A nonzero result means the model threw. The start attributes, file and log level are put right
  // first, then the error is passed on to the outer handler.
  if (crv_run_protected(data->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, runHomotopySteps, &call)) {
    finishHomotopy(data, st);
    crv_rethrow(data->threadData);
  }
  finishHomotopy(data, st);
}

}  // namespace

int symbolic_initialization(DATA* data, int lambdaSteps) {
  initDelay(data, data->simulationInfo.startTime);
  storePreValues(data);
  overwriteOldSimulationData(data);
  stateSelection(data, 0, 1);

  // A walk needs at least two points. Otherwise the equations are evaluated once at lambda = 1,
  // the end point of the walk.
  if (data->callback->useHomotopy && lambdaSteps > 1) {
    HomotopyState st = {NULL, NULL, NULL, NULL, NULL, 0};
    homotopy(data, lambdaSteps, &st);
  } else {
    data->simulationInfo.lambda = 1.0;
    data->callback->functionInitialEquations(data);
  }

  storeRelations(data);
  // A nonzero result means the state selection changed, so the initial equations are evaluated
  // once more with the new selection. A second change only gives a warning; there is no further
  // retry, which rules out an endless loop.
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

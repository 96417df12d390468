/* Events: the model has no zero crossings, relations or samples. */
#include <stddef.h>

#include "Pomvik2_PomvikFlat_model.h"
#include "util/error_stream.h"

// Has no equations to evaluate, but still counts the call and marks the evaluation as continuous.
int Pomvik2_PomvikFlat_function_ZeroCrossingsEquations(DATA* data) {
  data->simulationInfo.callStatistics.functionZeroCrossingsEquations++;
  data->simulationInfo.discreteCall = 0;
  return 0;
}

// Writes nothing to gout, as there is no crossing to report.
int Pomvik2_PomvikFlat_function_ZeroCrossings(DATA* data, double* gout) {
  data->simulationInfo.callStatistics.functionZeroCrossings++;
  return 0;
}

int Pomvik2_PomvikFlat_function_updateRelations(DATA* data, int evalforZeroCross) { return 0; }

int Pomvik2_PomvikFlat_checkForDiscreteChanges(DATA* data) {
  // The argument 1 opens a message block that messageClose ends, and the close is made only if the
  // stream is active.
  infoStreamPrint(LOG_EVENTS_V, 1, "check for discrete changes at time=%.12g", data->localData[0]->timeValue);
  if (ACTIVE_STREAM(LOG_EVENTS_V)) messageClose(LOG_EVENTS_V);
  return 0;
}

// Writes through out_EquationIndexes unconditionally, so the pointer must be valid.
const char* Pomvik2_PomvikFlat_zeroCrossingDescription(int i, int** out_EquationIndexes) {
  *out_EquationIndexes = NULL;
  return "empty";
}

const char* Pomvik2_PomvikFlat_relationDescription(int i) { return "empty"; }

void Pomvik2_PomvikFlat_function_initSample(DATA* data) {}

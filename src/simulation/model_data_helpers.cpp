/*
 * Moves whole sets of values between a model's current time point, its older time points and its
 * pre, old and start copies, and builds the event handling on top of those moves. The discrete
 * update evaluates the model, compares the new relations and discrete values with their pre
 * copies, and repeats until nothing changes; the continuous update runs the callbacks once and
 * then takes the pre values. Relations with hysteresis read a tolerance through a per-thread
 * pointer, so an instance has to be selected on the calling thread before its tolerance is set or
 * used. The event-dependent arithmetic keeps operands or results in slots that are rewritten only
 * at discrete calls. The printers change no model data.
 */
#include "simulation/model_data_helpers.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include "simulation/external_input.h"
#include "util/error_stream.h"
#include "util/crv_text.h"

// While this is 0.0 the margins vanish, and LessZC and GreaterZC are true at a == b whatever pre
// is.
double tolZC = 0.0;

/* The selected instance's tolerance, per thread. */
static thread_local double* selectedTolZC = nullptr;

// Returns the address and not the value, so that setZCtol writes to the very place the relations
// read from.
static inline double* currentTolZC(void) { return selectedTolZC ? selectedTolZC : &tolZC; }

// Only the pointer is kept: the double must stay alive for as long as it is selected on this
// thread. Other threads keep their own selection.
void crv_select_zc_tolerance(double* tolerance) { selectedTolZC = tolerance; }

double crv_current_zc_tolerance(void) { return *currentTolZC(); }

namespace {


// Copies n elements, not bytes, as raw memory, so T must be a plain value or pointer type. A count
// of zero touches neither array, so a model without values of some kind may have null there.
template <typename T>
void copyValues(T* to, const T* from, long n) {
  if (n > 0 && to != from) memmove(to, from, (size_t)n * sizeof(T));
}

/* Time and every value array of one time point into another of the same model. */
void copyPoint(const MODEL_DATA* md, SIMULATION_DATA* to, const SIMULATION_DATA* from) {
  // A point copied onto itself is already complete. The sizes come from md, so both points must
  // have been set up for that model.
  if (to == from) return;
  to->timeValue = from->timeValue;
  copyValues(to->realVars, from->realVars, md->nVariablesReal);
  copyValues(to->integerVars, from->integerVars, md->nVariablesInteger);
  copyValues(to->booleanVars, from->booleanVars, md->nVariablesBoolean);
  copyValues(to->stringVars, from->stringVars, md->nVariablesString);
}

// The printers test this before ACTIVE_STREAM, so that a stream number outside the list prints
// nothing.
int validStream(int stream) { return stream >= 0 && stream < LOG_STREAM_COUNT; }

/* The operands of an event-safe operation are taken as given only at a
 * discrete call outside the continuous solve. */
int storesOperands(const DATA* data) {
  return data->simulationInfo.discreteCall && !data->simulationInfo.solveContinuous;
}

/* The slots index .. index + count - 1 must belong to the model. */
double* mathEventSlots(DATA* data, long index, long count, const char* operation) {
  // Written as n - count, so that a huge index cannot overflow a sum. With 4 slots and count 2,
  // index 2 passes (slots 2 and 3) and index 3 throws.
  long n = data->modelData.nMathEvents;
  if (index < 0 || index > n - count || !data->simulationInfo.mathEventsValuePre)
    throwStreamPrint(data->threadData, "%s: event slot %ld is outside the %ld slots of the model", operation, index,
                     n);
  return data->simulationInfo.mathEventsValuePre + index;
}

/* A double holding an Integer value back to the integer, truncated toward zero;
 * NaN and values beyond the range of Integer are errors, not undefined casts. */
modelica_integer toInteger(DATA* data, double v, const char* operation) {
  // The upper bound is the negated LONG_MIN, a power of two that a double holds exactly; with a
  // 64-bit long, LONG_MAX would be rounded up to that same value. The lower bound is included and
  // the upper one is not. The test is negated as a whole because a NaN fails both comparisons and
  // must end in the throw.
  if (!(v >= (double)LONG_MIN && v < -(double)LONG_MIN))
    throwStreamPrint(data->threadData, "%s failed at time %f because %g is outside the range of Integer", operation,
                     data->localData[0]->timeValue, v);
  return (modelica_integer)v;
}

}  // namespace

/* ------------------------------------------------------------ value copies */

void setAllVarsToStart(DATA* data) {
  // Changes the current point alone. The pre values and the older points keep their contents until
  // storePreValues and overwriteOldSimulationData run, as in copyStartValuestoInitValues.
  SIMULATION_DATA* sData = data->localData[0];
  const MODEL_DATA* md = &data->modelData;
  for (long i = 0; i < md->nVariablesReal; ++i) sData->realVars[i] = md->realVarsData[i].attribute.start;
  for (long i = 0; i < md->nVariablesInteger; ++i) sData->integerVars[i] = md->integerVarsData[i].attribute.start;
  for (long i = 0; i < md->nVariablesBoolean; ++i) sData->booleanVars[i] = md->booleanVarsData[i].attribute.start;
  for (long i = 0; i < md->nVariablesString; ++i) sData->stringVars[i] = md->stringVarsData[i].attribute.start;
}

// The inverse of setAllVarsToStart: the current values become the start attributes, from which a
// later initialization begins. Parameters are left alone.
void setAllStartToVars(DATA* data) {
  const SIMULATION_DATA* sData = data->localData[0];
  MODEL_DATA* md = &data->modelData;
  for (long i = 0; i < md->nVariablesReal; ++i) md->realVarsData[i].attribute.start = sData->realVars[i];
  /* the attribute keeps Integer starts as int */
  for (long i = 0; i < md->nVariablesInteger; ++i) md->integerVarsData[i].attribute.start = (int)sData->integerVars[i];
  for (long i = 0; i < md->nVariablesBoolean; ++i) md->booleanVarsData[i].attribute.start = sData->booleanVars[i];
  for (long i = 0; i < md->nVariablesString; ++i) md->stringVarsData[i].attribute.start = sData->stringVars[i];
}

// Parameters live in simulationInfo and not in the time points, so this single copy serves the
// whole ring and nothing has to be spread to older points.
void setAllParamsToStart(DATA* data) {
  SIMULATION_INFO* si = &data->simulationInfo;
  const MODEL_DATA* md = &data->modelData;
  for (long i = 0; i < md->nParametersReal; ++i) si->realParameter[i] = md->realParameterData[i].attribute.start;
  for (long i = 0; i < md->nParametersInteger; ++i)
    si->integerParameter[i] = md->integerParameterData[i].attribute.start;
  for (long i = 0; i < md->nParametersBoolean; ++i)
    si->booleanParameter[i] = md->booleanParameterData[i].attribute.start;
  for (long i = 0; i < md->nParametersString; ++i)
    si->stringParameter[i] = md->stringParameterData[i].attribute.start;
}

// Takes no time value, unlike storeOldValues. The event iteration calls it before it evaluates the
// equations again, so that they see the results of the last pass as their pre values.
void storePreValues(DATA* data) {
  const SIMULATION_DATA* sData = data->localData[0];
  SIMULATION_INFO* si = &data->simulationInfo;
  const MODEL_DATA* md = &data->modelData;
  copyValues(si->realVarsPre, sData->realVars, md->nVariablesReal);
  copyValues(si->integerVarsPre, sData->integerVars, md->nVariablesInteger);
  copyValues(si->booleanVarsPre, sData->booleanVars, md->nVariablesBoolean);
  copyValues(si->stringVarsPre, sData->stringVars, md->nVariablesString);
}

// Saves one complete point, time included, for restoreOldValues. There is a single such copy: a
// second call replaces the first.
void storeOldValues(DATA* data) {
  const SIMULATION_DATA* sData = data->localData[0];
  SIMULATION_INFO* si = &data->simulationInfo;
  const MODEL_DATA* md = &data->modelData;
  si->timeValueOld = sData->timeValue;
  copyValues(si->realVarsOld, sData->realVars, md->nVariablesReal);
  copyValues(si->integerVarsOld, sData->integerVars, md->nVariablesInteger);
  copyValues(si->booleanVarsOld, sData->booleanVars, md->nVariablesBoolean);
  copyValues(si->stringVarsOld, sData->stringVars, md->nVariablesString);
}

// Needs an earlier storeOldValues. Only the current point goes back; pre values, relations and
// older points stay as they are.
void restoreOldValues(DATA* data) {
  SIMULATION_DATA* sData = data->localData[0];
  const SIMULATION_INFO* si = &data->simulationInfo;
  const MODEL_DATA* md = &data->modelData;
  sData->timeValue = si->timeValueOld;
  copyValues(sData->realVars, si->realVarsOld, md->nVariablesReal);
  copyValues(sData->integerVars, si->integerVarsOld, md->nVariablesInteger);
  copyValues(sData->booleanVars, si->booleanVarsOld, md->nVariablesBoolean);
  copyValues(sData->stringVars, si->stringVarsOld, md->nVariablesString);
}

// The ascending order carries the current point along: point 1 is filled from point 0, then point
// 2 from point 1. Times 5, 4, 3 become 5, 5, 5.
void overwriteOldSimulationData(DATA* data) {
  int n = ringBufferLength(data->simulationData);
  for (int i = 1; i < n; ++i) copyPoint(&data->modelData, data->localData[i], data->localData[i - 1]);
}

// Here the ascending order reads each point before it is overwritten; descending would spread the
// oldest point over the ring. Times 5, 4, 3 become 4, 3, 3: the oldest point keeps its values and
// so appears twice.
void restoreExtrapolationDataOld(DATA* data) {
  int n = ringBufferLength(data->simulationData);
  for (int i = 1; i < n; ++i) copyPoint(&data->modelData, data->localData[i - 1], data->localData[i]);
}

void copyRingBufferSimulationData(DATA* data, SIMULATION_DATA** destData, RINGBUFFER* destRing) {
  int n = ringBufferLength(data->simulationData);
  // Tested before the first copy, because the loop runs over this instance's own length and would
  // otherwise index past a shorter destination.
  if (!destRing || !destData || ringBufferLength(destRing) != n)
    throwStreamPrint(data->threadData, "copy ring buffer failed, because of different sizes.");
  for (int i = 0; i < n; ++i) copyPoint(&data->modelData, destData[i], data->localData[i]);
}

// The variables must be set before the last two calls, since both copy from the current point.
// Afterwards current, pre and older values all agree.
void copyStartValuestoInitValues(DATA* data) {
  setAllParamsToStart(data);
  setAllVarsToStart(data);
  storePreValues(data);
  overwriteOldSimulationData(data);
}

/* -------------------------------------------- relations and zero crossings */

void storeRelations(DATA* data) {
  SIMULATION_INFO* si = &data->simulationInfo;
  // storedRelations is a second copy beside relationsPre; checkRelations does not look at it.
  copyValues(si->storedRelations, si->relations, data->modelData.nRelations);
}

// Right after this call checkRelations returns 0, until an evaluation changes a relation.
void updateRelationsPre(DATA* data) {
  SIMULATION_INFO* si = &data->simulationInfo;
  copyValues(si->relationsPre, si->relations, data->modelData.nRelations);
}

// Stops at the first difference. A model without relations gives 0, so it never asks for another
// event pass on this account.
modelica_boolean checkRelations(DATA* data) {
  const SIMULATION_INFO* si = &data->simulationInfo;
  for (long i = 0; i < data->modelData.nRelations; ++i)
    if (si->relationsPre[i] != si->relations[i]) return 1;
  return 0;
}

void saveZeroCrossings(DATA* data) {
  SIMULATION_INFO* si = &data->simulationInfo;
  // The copy has to come first, because the callback below writes its results into zeroCrossings
  // itself.
  copyValues(si->zeroCrossingsPre, si->zeroCrossings, data->modelData.nZeroCrossings);
  data->callback->function_ZeroCrossings(data, si->zeroCrossings);
}

// The four plain comparisons use no tolerance and no pre value. A NaN operand makes each of them
// false.
modelica_boolean Less(double a, double b) { return a < b; }
modelica_boolean LessEq(double a, double b) { return a <= b; }
modelica_boolean Greater(double a, double b) { return a > b; }
modelica_boolean GreaterEq(double a, double b) { return a >= b; }

/* The margins past the switching point: above it scaled by |b|, below it
 * scaled by |a|. The ...Eq forms negate a strict comparison, so a NaN operand
 * makes them true. */
modelica_boolean LessZC(double a, double b, modelica_boolean pre) {
  double eps = *currentTolZC();
  // With b = 1, eps = 0.01 and pre true, the relation holds up to a - b = 0.02, so a = 1.015
  // leaves it true. With pre false it needs a - b <= -(0.01 * |a| + 0.01): a = 0.985 leaves it
  // false, as -0.015 is above -0.01985, and a = 0.98 makes it true. Between the two limits the old
  // value stays, which stops a relation from flickering at the switching point.
  return pre ? (a - b <= fabs(b) * eps + eps) : (a - b <= -(fabs(a) * eps + eps));
}

// Uses the same two margins as LessZC but differs on the margin itself: a difference exactly equal
// to it gives false here and true there.
modelica_boolean LessEqZC(double a, double b, modelica_boolean pre) {
  double eps = *currentTolZC();
  return pre ? !(a - b >= fabs(b) * eps + eps) : !(a - b >= -(fabs(a) * eps + eps));
}

// The mirror image of LessZC. With b = 1 and eps = 0.01, a true relation survives a = 0.985 and
// turns false at a = 0.98; a false one turns true only once a - b reaches 0.02.
modelica_boolean GreaterZC(double a, double b, modelica_boolean pre) {
  double eps = *currentTolZC();
  return pre ? (a - b >= -(fabs(a) * eps + eps)) : (a - b >= fabs(b) * eps + eps);
}

// True while a - b is strictly above the lower margin when pre is set, and strictly above the
// upper margin when it is not.
modelica_boolean GreaterEqZC(double a, double b, modelica_boolean pre) {
  double eps = *currentTolZC();
  return pre ? !(-(fabs(a) * eps + eps) >= a - b) : !(fabs(b) * eps + eps >= a - b);
}

// Writes to the instance selected on this thread, so select first. A relative tolerance of 1e-6
// gives 1e-10; 1e-13 would give 1e-17 and is raised to 1e-16.
void setZCtol(double relativeTolerance) {
  double tol = 1e-4 * relativeTolerance;
  double* current = currentTolZC();
  *current = tol >= 1e-16 ? tol : 1e-16; /* a NaN fails the test too */
  infoStreamPrint(LOG_EVENTS_V, 0, "Set tolerance for zero-crossing hysteresis to: %e", *current);
}

/* ------------------------------------------------- event-safe arithmetic */

double _event_div_real(double x1, double x2, long index, DATA* data) {
  // The slot range is checked on each call, also when the stored operands are merely read.
  double* slot = mathEventSlots(data, index, 2, "event_div_real");
  if (storesOperands(data)) {
    slot[0] = x1;
    slot[1] = x2;
  }
  // Divides what the slots hold and not the arguments. With 7 and 2 stored the result is 3, and it
  // stays 3 during the continuous solve even when x1 has moved on to 8.
  return trunc(slot[0] / slot[1]);
}

modelica_integer _event_div_integer(modelica_integer x1, modelica_integer x2, long index, DATA* data) {
  double* slot = mathEventSlots(data, index, 2, "event_div_integer");
  if (storesOperands(data)) {
    slot[0] = (double)x1;
    slot[1] = (double)x2;
  }
  // The slots are doubles, so both operands are range-checked on their way back to integers.
  modelica_integer a = toInteger(data, slot[0], "event_div_integer");
  modelica_integer b = toInteger(data, slot[1], "event_div_integer");
  // Tests the stored divisor. Outside a discrete call an x2 of zero has no effect while the slot
  // holds another value.
  if (b == 0)
    throwStreamPrint(data->threadData, "event_div_integer failt at time %f because x2 is zero!",
                     data->localData[0]->timeValue);
  /* the one quotient of two Integers that does not fit an Integer */
  if (a == LONG_MIN && b == -1)
    throwStreamPrint(data->threadData, "event_div_integer failed at time %f because %ld / %ld overflows",
                     data->localData[0]->timeValue, a, b);
  return a / b;
}

double _event_ceil(double x, long index, DATA* data) {
  double* slot = mathEventSlots(data, index, 1, "event_ceil");
  // Keeps the operand: with 2.3 stored the result remains 3 between events, although x may have
  // grown to 3.4.
  if (storesOperands(data)) slot[0] = x;
  return ceil(slot[0]);
}

double _event_floor(double x, long index, DATA* data) {
  double* slot = mathEventSlots(data, index, 1, "event_floor");
  // The slot receives x itself and the rounding is repeated at each call, unlike in
  // _event_integer.
  if (storesOperands(data)) slot[0] = x;
  return floor(slot[0]);
}

modelica_integer _event_integer(double x, long index, DATA* data) {
  double* slot = mathEventSlots(data, index, 1, "event_integer");
  // floor comes before toInteger, which by itself would cut toward zero: -2.5 has to give -3, not
  // -2. A value out of range throws before the slot is changed.
  if (storesOperands(data)) slot[0] = (double)toInteger(data, floor(x), "event_integer");
  return toInteger(data, slot[0], "event_integer");
}

/* ------------------------------------------------ event and sample helpers */

double getNextSampleTimeFMU(DATA* data) {
  // -1.0 tells the caller that there is no sample event to wait for; nextSampleEvent is not read
  // in that case.
  if (data->modelData.nSamples <= 0) return -1.0;
  infoStreamPrint(LOG_EVENTS, 0, "Next event time = %f", data->simulationInfo.nextSampleEvent);
  return data->simulationInfo.nextSampleEvent;
}

// One evaluation always takes place. Further passes follow while a discrete value or a relation
// differs from its pre value or needToIterate is set.
void updateDiscreteSystem(DATA* data) {
  SIMULATION_INFO* si = &data->simulationInfo;
  const MODEL_CALLBACKS* cb = data->callback;

  // Cleared before the evaluation, so that a request left from an earlier event does not cause a
  // pass.
  si->needToIterate = 0;
  si->callStatistics.updateDiscreteSystem++;

  // The relations are brought up to date and copied to their pre values before functionDAE, so
  // that the check below reports only changes that this evaluation made.
  cb->function_updateRelations(data, 1);
  updateRelationsPre(data);
  storeRelations(data);
  cb->functionDAE(data);
  printRelations(data, LOG_EVENTS_V);

  int relationChanged = checkRelations(data);
  int discreteChanged = cb->checkForDiscreteChanges(data);
  /* during initialization the equations are evaluated once, never iterated */
  if (!si->initial) {
    int passes = 0;
    while (discreteChanged || si->needToIterate || relationChanged) {
      // The pre copies must be taken before functionDAE overwrites the current values; otherwise
      // the checks would compare the new results with themselves.
      storePreValues(data);
      updateRelationsPre(data);
      printRelations(data, LOG_EVENTS_V);
      cb->functionDAE(data);

      // Counts passes of this loop, not the evaluation before it. The 200th pass may still settle
      // the system; a 201st is evaluated and then throws.
      if (++passes > 200)
        throwStreamPrint(data->threadData,
                         "ERROR: Too many event iterations. System is inconsistent. Simulation terminate.");

      relationChanged = checkRelations(data);
      discreteChanged = cb->checkForDiscreteChanges(data);
      if (si->initial) break;
    }
  }
  // Keeps the settled relations, after the iteration or after the single evaluation of an
  // initialization.
  storeRelations(data);
}

void updateContinuousSystem(DATA* data) {
  const MODEL_CALLBACKS* cb = data->callback;
  // Comes first, so that the table's inputs for the current time are in place before the callbacks
  // run. The result is ignored, since having no table loaded is a normal state.
  externalInputUpdate(data);
  cb->input_function(data);
  cb->functionODE(data);
  cb->functionAlgebraics(data);
  cb->output_function(data);
  cb->function_storeDelayed(data);
  // Taken last, so that the pre values equal the finished point.
  storePreValues(data);
}

/* ------------------------------------------------------ diagnostic printers */

void printRelations(DATA* data, int stream) {
  if (!validStream(stream) || !ACTIVE_STREAM(stream)) return;
  const SIMULATION_INFO* si = &data->simulationInfo;
  // The 1 opens a nested message block, which the messageClose at the end has to match.
  infoStreamPrint(stream, 1, "status of relations at time=%.12g", data->localData[0]->timeValue);
  for (long i = 0; i < data->modelData.nRelations; ++i) {
    const char* text = crv_or_empty(data->callback->relationDescription((int)i));
    infoStreamPrint(stream, 0, "[%ld] %s = %c | pre(%s) = %c", i, text, si->relations[i] ? 'T' : 'F', text,
                    si->relationsPre[i] ? 'T' : 'F');
  }
  messageClose(stream);
}

// Shows the start attribute from modelData beside the value in use from simulationInfo, so a
// parameter that was overridden stands out. Groups without parameters are left out, and the
// numbers count from 1.
void printParameters(DATA* data, int stream) {
  if (!validStream(stream) || !ACTIVE_STREAM(stream)) return;
  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_INFO* si = &data->simulationInfo;

  infoStreamPrint(stream, 1, "parameter values");
  if (md->nParametersReal > 0) {
    infoStreamPrint(stream, 1, "real parameters");
    for (long i = 0; i < md->nParametersReal; ++i) {
      const REAL_VAR_DATA* p = &md->realParameterData[i];
      infoStreamPrint(stream, 0, "[%ld] parameter Real %s(start=%g, fixed=%s) = %g", i + 1, crv_or_empty(p->info.name),
                      p->attribute.start, crv_bool_text(p->attribute.fixed), si->realParameter[i]);
    }
    messageClose(stream);
  }
  if (md->nParametersInteger > 0) {
    infoStreamPrint(stream, 1, "integer parameters");
    for (long i = 0; i < md->nParametersInteger; ++i) {
      const INTEGER_VAR_DATA* p = &md->integerParameterData[i];
      infoStreamPrint(stream, 0, "[%ld] parameter Integer %s(start=%ld, fixed=%s) = %ld", i + 1,
                      crv_or_empty(p->info.name), (long)p->attribute.start, crv_bool_text(p->attribute.fixed),
                      (long)si->integerParameter[i]);
    }
    messageClose(stream);
  }
  if (md->nParametersBoolean > 0) {
    infoStreamPrint(stream, 1, "boolean parameters");
    for (long i = 0; i < md->nParametersBoolean; ++i) {
      const BOOLEAN_VAR_DATA* p = &md->booleanParameterData[i];
      infoStreamPrint(stream, 0, "[%ld] parameter Boolean %s(start=%s, fixed=%s) = %s", i + 1,
                      crv_or_empty(p->info.name), crv_bool_text(p->attribute.start), crv_bool_text(p->attribute.fixed),
                      crv_bool_text(si->booleanParameter[i]));
    }
    messageClose(stream);
  }
  if (md->nParametersString > 0) {
    infoStreamPrint(stream, 1, "string parameters");
    for (long i = 0; i < md->nParametersString; ++i) {
      const STRING_VAR_DATA* p = &md->stringParameterData[i];
      infoStreamPrint(stream, 0, "[%ld] parameter String %s(start=\"%s\") = \"%s\"", i + 1, crv_or_empty(p->info.name),
                      crv_or_empty(p->attribute.start), crv_or_empty(si->stringParameter[i]));
    }
    messageClose(stream);
  }
  messageClose(stream);
}

void printAllVars(DATA* data, int ringSegment, int stream) {
  if (!validStream(stream) || !ACTIVE_STREAM(stream)) return;
  int segments = ringBufferLength(data->simulationData);
  // A bad segment number is a warning and not an error, and it is caught before localData is
  // indexed.
  if (ringSegment < 0 || ringSegment >= segments) {
    warningStreamPrint(stream, 0, "Print values for buffer segment %d: there are only the segments 0 to %d",
                       ringSegment, segments - 1);
    return;
  }
  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_INFO* si = &data->simulationInfo;
  const SIMULATION_DATA* sData = data->localData[ringSegment];
  long nStates = md->nStates;
  long nReal = md->nVariablesReal;
  // The reals are laid out as states, then their derivatives, then the rest. Both limits are cut
  // to nReal so that the loops stay inside the array.
  long derEnd = 2 * nStates < nReal ? 2 * nStates : nReal;

  infoStreamPrint(stream, 1, "Print values for buffer segment %d regarding point in time : %g", ringSegment,
                  sData->timeValue);

  const char* realGroups[3] = {"states variables", "derivatives variables", "other real values"};
  // With 2 states and 7 reals the bounds are 0, 2, 4, 7; with only 3 reals they are 0, 2, 3, 3 and
  // the last group is empty.
  long bounds[4] = {0, nStates < nReal ? nStates : nReal, derEnd, nReal};
  // The pre column comes from simulationInfo, which has one set of pre values, so it is the same
  // for whichever segment is printed.
  for (int g = 0; g < 3; ++g) {
    infoStreamPrint(stream, 1, "%s", realGroups[g]);
    for (long i = bounds[g]; i < bounds[g + 1]; ++i)
      infoStreamPrint(stream, 0, "%ld: %s = %g (pre: %g)", i + 1, crv_or_empty(md->realVarsData[i].info.name),
                      sData->realVars[i], si->realVarsPre[i]);
    messageClose(stream);
  }

  infoStreamPrint(stream, 1, "integer variables");
  for (long i = 0; i < md->nVariablesInteger; ++i)
    infoStreamPrint(stream, 0, "%ld: %s = %ld (pre: %ld)", i + 1, crv_or_empty(md->integerVarsData[i].info.name),
                    (long)sData->integerVars[i], (long)si->integerVarsPre[i]);
  messageClose(stream);

  infoStreamPrint(stream, 1, "boolean variables");
  for (long i = 0; i < md->nVariablesBoolean; ++i)
    infoStreamPrint(stream, 0, "%ld: %s = %s (pre: %s)", i + 1, crv_or_empty(md->booleanVarsData[i].info.name),
                    crv_bool_text(sData->booleanVars[i]), crv_bool_text(si->booleanVarsPre[i]));
  messageClose(stream);

  infoStreamPrint(stream, 1, "string variables");
  for (long i = 0; i < md->nVariablesString; ++i)
    infoStreamPrint(stream, 0, "%ld: %s = %s (pre: %s)", i + 1, crv_or_empty(md->stringVarsData[i].info.name),
                    crv_or_empty(sData->stringVars[i]), crv_or_empty(si->stringVarsPre[i]));
  messageClose(stream);

  messageClose(stream);
}

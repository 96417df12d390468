/*
 * Schedules sample times, and detects, locates and handles sign changes of the model's
 * zero-crossing functions. The steps work through data->simulationInfo: checkForSampleEvent
 * shortens a step and raises sampleActivated, checkEvents compares zeroCrossings with
 * zeroCrossingsPre and lets findRoot bisect back to the event, and handleEvents runs the discrete
 * update, reschedules the samples and lowers the flag. handleEvents also renews zeroCrossingsPre,
 * the base of the next comparison, so it has to follow a reported event before another step is
 * checked. initSample must come first, since it sets the schedule that checkForSampleEvent and
 * handleEvents read.
 */
#include "simulation/solver/events.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/external_input.h"
#include "simulation/model_data_helpers.h"
#include "util/error_stream.h"
#include "util/flags.h"

namespace {

/* Work space of the event search. It lives per thread rather than per call:
 * the model code the search evaluates may throw, and memory held only by a
 * frame that a throw skips would be lost. One search runs at a time on a
 * thread, and the space is released when the thread ends. */
struct EventScratch {
  double* states = nullptr; /* left and right states of findRoot */
  // Counted in doubles, not bytes; reserve raises it and never lowers it.
  size_t statesCapacity = 0;
  double* zeroCrossings = nullptr; /* the right-end values kept by bisection */
  size_t zeroCrossingsCapacity = 0;
  LIST* work = nullptr; /* the events findRoot has chosen */

  ~EventScratch() {
    free(states);
    free(zeroCrossings);
    freeList(work);
  }
};

thread_local EventScratch scratch;

// Grows the block only when the capacity is too small. Growth may move it, so a pointer from an
// earlier call on the same buffer must not be used afterwards. findRoot and bisection reserve
// different buffers, which keeps statesLeft and statesRight valid while bisection runs.
double* reserve(THREAD_DATA* threadData, double** buffer, size_t* capacity, size_t n) {
  // realloc with size 0 may return null, which would look like a failure here.
  if (n == 0) n = 1;
  if (n > *capacity) {
    // On failure realloc keeps the old block and *buffer still points to it, so the destructor can
    // free it after the throw.
    double* grown = (double*)realloc(*buffer, n * sizeof(double));
    if (!grown) throwStreamPrint(threadData, "out of memory");
    *buffer = grown;
    *capacity = n;
  }
  return *buffer;
}

// Only the sign matters for a state event: 0.5 to 3.0 is no change, 1.0 to 0.0 is one.
int signOf(double v) {
  if (v > 0.0) return 1;
  if (v < 0.0) return -1;
  return 0; /* zero and NaN */
}

long indexOf(LIST_NODE* node) { return *(long*)listNodeData(node); }

// The index pointer is nulled before the callback, so callers see null if the model leaves it
// unset. A null text becomes an empty one because callers print it with %s.
const char* zeroCrossingText(DATA* data, long index, int** equationIndexes) {
  *equationIndexes = NULL;
  const char* text = data->callback->zeroCrossingDescription((int)index, equationIndexes);
  return text ? text : "";
}

// Needs a non-empty eventList, as it names the first event in it; handleEvents therefore calls it
// before clearing the list. With FLAG_ABORT_SLOW_SIMULATION set it throws after the message.
void reportChattering(DATA* data, LIST* eventList, double tFirst, double t) {
  int* indexes = NULL;
  const char* text = zeroCrossingText(data, indexOf(listFirstNode(eventList)), &indexes);
  infoStreamPrintWithEquationIndexes(
      LOG_STDOUT, 0, indexes,
      "Chattering detected around time %.12g..%.12g (%d state events in a row with a total time delta less than "
      "the step size %.12g). This can be a performance bottleneck. Use -lv LOG_EVENTS for more information. The "
      "zero-crossing was: %s",
      tFirst, t, data->simulationInfo.chatteringInfo.numEventLimit, data->simulationInfo.stepSize, text);
  if (crv_flag[FLAG_ABORT_SLOW_SIMULATION])
    throwStreamPrintWithEquationIndexes(data->threadData, indexes,
                                        "Aborting simulation due to chattering being detected and the simulation "
                                        "flags requesting we do not continue further.");
}

}  // namespace

void initSample(DATA* data, double startTime, double stopTime) {
  SIMULATION_INFO* si = &data->simulationInfo;
  MODEL_DATA* md = &data->modelData;
  data->callback->function_initSample(data);
  si->nextSampleEvent = stopTime + 1.0;
  for (long i = 0; i < md->nSamples; ++i) {
    const SAMPLE_INFO* s = &md->samplesInfo[i];
    /* a zero, negative or non-finite interval would schedule the same time
     * forever or no time at all */
    if (!(s->interval > 0.0) || !isfinite(s->interval) || !isfinite(s->start))
      throwStreamPrint(data->threadData, "Invalid sample(%g, %g): the interval must be a positive number", s->start,
                       s->interval);
    // A start at or before startTime is moved on by whole intervals: start 0, interval 0.5 and
    // startTime 1.2 give ceil(2.4) = 3 intervals, so 1.5.
    double first = s->start > startTime ? s->start : ceil((startTime - s->start) / s->interval) * s->interval + s->start;
    si->nextSampleTimes[i] = first;
    // The first sample replaces the preset value even when it lies later than stopTime + 1.0;
    // after that the minimum is kept.
    if (i == 0 || first < si->nextSampleEvent) si->nextSampleEvent = first;
  }
}

void checkForSampleEvent(DATA* data, SOLVER_INFO* solverInfo) {
  SIMULATION_INFO* si = &data->simulationInfo;
  double t = solverInfo->currentTime;
  double h = solverInfo->currentStepSize;
  // The lower bound keeps out a sample time already passed, which would make the step negative.
  // With t = 1, h = 0.5 and a sample at 1.2 the step becomes 0.2.
  if (si->nextSampleEvent <= t + h + 1e-14 && si->nextSampleEvent >= t) {
    solverInfo->currentStepSize = si->nextSampleEvent - t;
    si->sampleActivated = 1;
    infoStreamPrint(LOG_EVENTS_V, 0, "Adjust step-size to %.15g at time %.15g to get next sample event at %.15g",
                    solverInfo->currentStepSize, t, si->nextSampleEvent);
  }
}

// The list is not cleared first, so entries left in it also make the result 1. Pushing to the
// front puts new indexes in descending order: changes in 2 and 5 give 5, 2.
modelica_boolean checkForStateEvent(DATA* data, LIST* eventList) {
  SIMULATION_INFO* si = &data->simulationInfo;
  for (long i = 0; i < data->modelData.nZeroCrossings; ++i)
    if (signOf(si->zeroCrossings[i]) != signOf(si->zeroCrossingsPre[i])) listPushFront(eventList, &i);
  return listLen(eventList) > 0;
}

modelica_boolean checkZeroCrossings(DATA* data, LIST* resultList, LIST* eventList) {
  SIMULATION_INFO* si = &data->simulationInfo;
  listClear(resultList);
  infoStreamPrint(LOG_ZEROCROSSINGS, 0, "bisection checks for condition changes");
  if (listLen(eventList) == 0) return 0;
  for (LIST_NODE* node = listFirstNode(eventList); node; node = listNextNode(node)) {
    long i = indexOf(node);
    double pre = si->zeroCrossingsPre[i];
    double now = si->zeroCrossings[i];
    // Only the exact values +1 and -1 count. A move to or from 0, which checkForStateEvent reports
    // as a change, is no flip here; findRoot has a fallback for that case.
    if ((pre == -1.0 && now == 1.0) || (pre == 1.0 && now == -1.0)) {
      infoStreamPrint(LOG_ZEROCROSSINGS, 0, "%ld changed from %s to current %s", i, pre > 0 ? "TRUE" : "FALSE",
                      now > 0 ? "TRUE" : "FALSE");
      listPushFront(resultList, &i);
    }
  }
  return listLen(resultList) > 0;
}

double bisection(DATA* data, double* timeLeft, double* timeRight, double* statesLeft, double* statesRight,
                 LIST* resultList, LIST* eventList) {
  SIMULATION_INFO* si = &data->simulationInfo;
  const long nStates = data->modelData.nStates;
  const long nZc = data->modelData.nZeroCrossings;
  const double TTOL = 1e-9;
  double* realVars = data->localData[0]->realVars;
  double* rightValues = reserve(data->threadData, &scratch.zeroCrossings, &scratch.zeroCrossingsCapacity, (size_t)nZc);
  // On entry zeroCrossings must belong to *timeRight and zeroCrossingsPre to *timeLeft. The loop
  // keeps this pairing, with rightValues as the copy that survives the evaluations at the
  // midpoints.
  memcpy(rightValues, si->zeroCrossings, (size_t)nZc * sizeof(double));

  infoStreamPrint(LOG_ZEROCROSSINGS, 0, "bisection method starts in interval [%e, %e]", *timeLeft, *timeRight);
  infoStreamPrint(LOG_ZEROCROSSINGS, 0, "TTOL is set to: %e", TTOL);

  // Each pass halves the interval, so a length of 1 takes 30 passes (2^-30 is about 9.3e-10). For
  // a flip at 0.3 in [0, 1], the midpoint 0.5 shows it and becomes the right end; then 0.25 does
  // not and becomes the left end.
  while (fabs(*timeRight - *timeLeft) > TTOL) {
    double tMid = (*timeLeft + *timeRight) * 0.5;
    /* Where neighbouring times lie further apart than the tolerance (large
     * times), the midpoint lands on an end: the interval cannot shrink. */
    if (!(tMid > *timeLeft && tMid < *timeRight)) break;
    data->localData[0]->timeValue = tMid;
    // The trial states go straight into the model, because the calls below receive nothing but
    // data. Averaging states along with times keeps them on the straight line between the two
    // original end points.
    for (long i = 0; i < nStates; ++i) realVars[i] = (statesLeft[i] + statesRight[i]) * 0.5;

    externalInputUpdate(data);
    data->callback->input_function(data);
    data->callback->function_ZeroCrossingsEquations(data);
    data->callback->function_ZeroCrossings(data, si->zeroCrossings);

    if (checkZeroCrossings(data, resultList, eventList)) {
      /* the flip lies left of the midpoint */
      memcpy(statesRight, realVars, (size_t)nStates * sizeof(double));
      *timeRight = tMid;
      memcpy(rightValues, si->zeroCrossings, (size_t)nZc * sizeof(double));
    } else {
      memcpy(statesLeft, realVars, (size_t)nStates * sizeof(double));
      *timeLeft = tMid;
      // The midpoint is the new left end, so its values become the base of the next comparison.
      // zeroCrossings gets the right-end values back, since findRoot reads them after the loop.
      memcpy(si->zeroCrossingsPre, si->zeroCrossings, (size_t)nZc * sizeof(double));
      memcpy(si->zeroCrossings, rightValues, (size_t)nZc * sizeof(double));
    }
  }
  return (*timeLeft + *timeRight) * 0.5;
}

void findRoot(DATA* data, LIST* eventList, SOLVER_INFO* solverInfo) {
  SIMULATION_INFO* si = &data->simulationInfo;
  const long nStates = data->modelData.nStates;
  double* realVars = data->localData[0]->realVars;

  double* states = reserve(data->threadData, &scratch.states, &scratch.statesCapacity, 2 * (size_t)nStates);
  double* statesLeft = states;
  double* statesRight = states + nStates;
  double timeLeft = si->timeValueOld;
  double timeRight = data->localData[0]->timeValue;
  memcpy(statesLeft, si->realVarsOld, (size_t)nStates * sizeof(double));
  memcpy(statesRight, realVars, (size_t)nStates * sizeof(double));

  // bisection walks eventList while it fills its result, so the result needs a list of its own.
  if (!scratch.work) scratch.work = allocList(sizeof(long));
  LIST* work = scratch.work;
  listClear(work);

  if (listLen(eventList) > 0)
    for (LIST_NODE* node = listFirstNode(eventList); node; node = listNextNode(node))
      infoStreamPrint(LOG_ZEROCROSSINGS, 0, "search for current event. Events in list: %ld", indexOf(node));

  bisection(data, &timeLeft, &timeRight, statesLeft, statesRight, work, eventList);

  // work is empty when the last pass moved the left end, or when the interval was within the
  // tolerance from the start. The right-end values then decide: of 1, 0 and -1 only the 0 fires,
  // equal smallest magnitudes all fire, and a NaN is never chosen.
  if (listLen(work) == 0 && listLen(eventList) > 0) {
    /* no exact flip in the final interval: the events closest to zero fire */
    double minimum = INFINITY;
    for (LIST_NODE* node = listFirstNode(eventList); node; node = listNextNode(node)) {
      double magnitude = fabs(si->zeroCrossings[indexOf(node)]);
      if (magnitude < minimum) minimum = magnitude;
    }
    infoStreamPrint(LOG_ZEROCROSSINGS, 0, "Minimum value: %e", minimum);
    for (LIST_NODE* node = listFirstNode(eventList); node; node = listNextNode(node)) {
      long i = indexOf(node);
      if (fabs(si->zeroCrossings[i]) == minimum) {
        listPushBack(work, &i);
        infoStreamPrint(LOG_ZEROCROSSINGS, 0, "added tmp event : %ld", i);
      }
    }
  }

  listClear(eventList);
  // Moving front to front reverses the order. Flips, which checkZeroCrossings had already
  // reversed, come back in the order of the old eventList; events from the fallback end up
  // reversed. reportChattering names whichever comes first.
  while (listLen(work) > 0) {
    long i = *(long*)listFirstData(work);
    listPushFront(eventList, &i);
    infoStreamPrint(LOG_EVENTS, 0, "%ld ", i);
    listPopFront(work);
  }

  solverInfo->currentTime = timeRight;

  /* the relations' pre values are those just before the event */
  data->localData[0]->timeValue = timeLeft;
  memcpy(realVars, statesLeft, (size_t)nStates * sizeof(double));
  updateContinuousSystem(data);
  updateRelationsPre(data);

  // Only the time and the states move to the right end. The other variables keep the values
  // computed at the left end until the model is evaluated again.
  data->localData[0]->timeValue = timeRight;
  memcpy(realVars, statesRight, (size_t)nStates * sizeof(double));
}

int checkEvents(DATA* data, LIST* eventList, double* eventTime, SOLVER_INFO* solverInfo) {
  /* the caller passes solverInfo->eventLst as eventList */
  if (checkForStateEvent(data, eventList) && !solverInfo->solverRootFinding) findRoot(data, eventList, solverInfo);
  // The list length is tested only now because findRoot may have changed the list. A sample
  // decides the result even when state events are present; they stay in the list, and handleEvents
  // treats both in one call.
  if (data->simulationInfo.sampleActivated == 1) return 1;
  if (listLen(eventList) > 0) return 2;
  return 0;
}

void handleEvents(DATA* data, LIST* eventList, double* eventTime, SOLVER_INFO* solverInfo) {
  SIMULATION_INFO* si = &data->simulationInfo;
  MODEL_DATA* md = &data->modelData;
  CHATTERING_INFO* ci = &si->chatteringInfo;
  const double t = data->localData[0]->timeValue;
  const int limit = ci->numEventLimit;

  if (si->sampleActivated) {
    storePreValues(data);
    for (long i = 0; i < md->nSamples; ++i) {
      // If findRoot cut the step short before the sample time, the flag is set but no sample is
      // due. Its schedule then stays as it is, and checkForSampleEvent can raise the flag again in
      // a later step.
      if (si->nextSampleTimes[i] <= t + 1e-14) {
        si->samples[i] = 1;
        infoStreamPrint(LOG_EVENTS, 0, "[%ld] sample(%g, %g)", md->samplesInfo[i].index, md->samplesInfo[i].start,
                        md->samplesInfo[i].interval);
      }
    }
  }

  /* the chattering window: the last numEventLimit steps and whether each had a state event */
  if (limit > 0) ci->lastStepsNumStateEvents -= ci->lastSteps[ci->currentIndex];

  if (listLen(eventList) > 0) {
    data->localData[0]->timeValue = *eventTime;
    if (ACTIVE_STREAM(LOG_EVENTS)) {
      for (LIST_NODE* node = listFirstNode(eventList); node; node = listNextNode(node)) {
        long i = indexOf(node);
        int* indexes = NULL;
        const char* text = zeroCrossingText(data, i, &indexes);
        infoStreamPrintWithEquationIndexes(LOG_EVENTS, 0, indexes, "[%ld] %s", i, text);
      }
    }
    solverInfo->stateEvents++;
    if (limit > 0) {
      ci->lastStepsNumStateEvents++;
      ci->lastSteps[ci->currentIndex] = 1;
      ci->lastTimes[ci->currentIndex] = t;
      if (!ci->messageEmitted && ci->lastStepsNumStateEvents == limit) {
        // The slot after the current one is the oldest in the ring. With limit 3 and events at
        // 1.0, 1.001 and 1.002 in slots 0 to 2, tFirst is 1.0 and the span 0.002, so a step size
        // of 0.01 triggers the report. The count equals the limit here, so each slot holds the
        // time of a state event.
        double tFirst = ci->lastTimes[(ci->currentIndex + 1) % limit];
        if (si->stepSize > t - tFirst) {
          // Set before the report, which may throw.
          ci->messageEmitted = 1;
          reportChattering(data, eventList, tFirst, t);
        }
      }
    }
    listClear(eventList);
  } else if (limit > 0) {
    ci->lastSteps[ci->currentIndex] = 0;
  }
  if (limit > 0) ci->currentIndex = (ci->currentIndex + 1) % limit;

  updateDiscreteSystem(data);
  // Has to follow the discrete update: the stored values are then those after the event, and the
  // next check does not find the same change again.
  saveZeroCrossingsAfterEvent(data);

  if (si->sampleActivated) {
    for (long i = 0; i < md->nSamples; ++i) {
      if (si->samples[i]) {
        // The flag stays up through updateDiscreteSystem, so that the model sees the sample as
        // active, and drops only here.
        si->samples[i] = 0;
        si->nextSampleTimes[i] += md->samplesInfo[i].interval;
      }
    }
    // The minimum is rebuilt from index 0, because the old nextSampleEvent may be the time that
    // has just fired and would win every comparison.
    for (long i = 0; i < md->nSamples; ++i)
      if (i == 0 || si->nextSampleTimes[i] < si->nextSampleEvent) si->nextSampleEvent = si->nextSampleTimes[i];
    si->sampleActivated = 0;
    solverInfo->sampleEvents++;
  }
}

void saveZeroCrossingsAfterEvent(DATA* data) {
  SIMULATION_INFO* si = &data->simulationInfo;
  infoStreamPrint(LOG_ZEROCROSSINGS, 0, "save all zerocrossings after an event");
  data->callback->function_ZeroCrossings(data, si->zeroCrossings);
  memcpy(si->zeroCrossingsPre, si->zeroCrossings, (size_t)data->modelData.nZeroCrossings * sizeof(double));
}

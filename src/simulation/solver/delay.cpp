/*
 * Answers look-ups into the past of an expression from its stored samples. storeDelayedExpression
 * appends the newest sample and trims the front of the ring that delayImpl later reads, and both
 * locate their place in it with findTime. initDelay has to set tStart first, because both compare
 * the time they are given against it. The bisection needs entries in ascending time order, so
 * samples must be stored at non-decreasing times.
 */
#include "simulation/solver/delay.h"

#include "util/error_stream.h"

/* One history entry, as the ring stores it (16 bytes). */
typedef struct TIME_AND_VALUE {
  double time;
  double value;
} TIME_AND_VALUE;

static TIME_AND_VALUE* entry(RINGBUFFER* ring, int i) { return (TIME_AND_VALUE*)getRingData(ring, i); }

void initDelay(DATA* data, double startTime) { data->simulationInfo.tStart = startTime; }

// Bisects with lo as the candidate and hi as an exclusive bound, and stops early on an exact hit.
// For times 0, 1, 2, 3 and t = 1.5, mid = 2 lowers hi to 2, mid = 1 raises lo to 1, and 1 is
// returned.
int findTime(RINGBUFFER* ring, double t) {
  int length = ringBufferLength(ring);
  infoStreamPrint(LOG_EVENTS, 0, "findTime %e", t);
  if (length <= 0) return 0;
  int lo = 0;
  int hi = length;
  double x;
  do {
    int mid = (lo + hi) / 2;
    x = entry(ring, mid)->time;
    infoStreamPrint(LOG_EVENTS, 0, "time(%d, %d)[%d] = %e", lo, hi, mid, x);
    if (x <= t) lo = mid;
    else hi = mid;
  } while (x != t && lo + 1 < hi);
  infoStreamPrint(LOG_EVENTS, 0, "return time[%d, %d] = %e", lo, hi, x);
  return lo;
}

// The new sample goes in before the trimming, so the search also covers it. delayMax alone decides
// what is dropped; delayTime only appears in the log message.
void storeDelayedExpression(DATA* data, int exprNumber, double exprValue, double time, double delayTime,
                            double delayMax) {
  if (exprNumber < 0 || exprNumber >= data->modelData.nDelayExpressions)
    throwStreamPrint(data->threadData, "storeDelayedExpression: invalid expression number %d", exprNumber);
  if (time < data->simulationInfo.tStart)
    throwStreamPrint(data->threadData, "storeDelayedExpression: time is smaller than starting time. Value ignored");

  RINGBUFFER* ring = data->simulationInfo.delayStructure[exprNumber];
  TIME_AND_VALUE item = {time, exprValue};
  appendRingData(ring, &item);
  infoStreamPrint(LOG_EVENTS, 0, "storeDelayed[%d] %g:%g position=%d", exprNumber, time, exprValue,
                  ringBufferLength(ring));

  /* Keep the last entry at or before the oldest time still reachable and the
   * one before it, so that interpolation there has both neighbours. */
  double tOld = time - delayMax + 2.220446049250313e-16;
  int i = findTime(ring, tOld);
  if (i > 0) {
    // Entries i - 1 and i both survive. With times 0 to 4 stored, time = 4 and delayMax = 1.5,
    // tOld is about 2.5, i is 2 and one entry goes, leaving 1, 2, 3, 4.
    dequeueNFirstRingDatas(ring, i - 1);
    infoStreamPrint(LOG_EVENTS, 0, "delayImpl: dequeueNFirstRingDatas[%d] %g = %g", i, tOld, delayTime);
  }
}

// Settles the cases without usable history first, then picks the two samples around time -
// delayTime and interpolates between them.
double delayImpl(DATA* data, int exprNumber, double exprValue, double time, double delayTime) {
  infoStreamPrint(LOG_EVENTS, 0, "delayImpl: exprNumber = %d, exprValue = %g, time = %g, delayTime = %g",
                  exprNumber, exprValue, time, delayTime);
  if (exprNumber < 0 || exprNumber >= data->modelData.nDelayExpressions)
    throwStreamPrint(data->threadData, "invalid exprNumber = %d", exprNumber);

  double tStart = data->simulationInfo.tStart;
  // At or before the start there is no past, so the current value is returned, even for a negative
  // delay, which is tested only afterwards.
  if (time <= tStart) {
    infoStreamPrint(LOG_EVENTS, 0, "delayImpl: Entered at time < starting time: %g.", exprValue);
    return exprValue;
  }
  if (delayTime < 0.0) throwStreamPrint(data->threadData, "Negative delay requested %g", delayTime);

  RINGBUFFER* ring = data->simulationInfo.delayStructure[exprNumber];
  int length = ringBufferLength(ring);
  if (length == 0) {
    infoStreamPrint(LOG_EVENTS, 0, "delayImpl: Missing initial value, using argument value %g instead.", exprValue);
    return exprValue;
  }
  // Until one full delay has passed, the look-up would fall at or before tStart, so the oldest
  // entry held answers.
  if (time <= tStart + delayTime) {
    double y = entry(ring, 0)->value;
    infoStreamPrint(LOG_EVENTS, 0, "findTime: time <= tStart + delayTime: [%d] = %g", exprNumber, y);
    return y;
  }
  /* a NaN delay passes every test above */
  if (!(delayTime >= 0.0))
    throwStreamPrint(data->threadData, "Negative delay requested: delayTime = %g", delayTime);

  double ts = time - delayTime;
  double t0, y0, t1, y1;
  TIME_AND_VALUE* last = entry(ring, length - 1);
  // The look-up lies after the newest sample, so the current, not yet stored pair (time,
  // exprValue) serves as the right-hand neighbour.
  if (ts > last->time) {
    t0 = last->time;
    y0 = last->value;
    t1 = time;
    y1 = exprValue;
    infoStreamPrint(LOG_EVENTS, 0, "delayImpl: find the row  %g = %g", ts, t0);
    infoStreamPrint(LOG_EVENTS, 0, "delayImpl: times %g and %g", t0, time);
    infoStreamPrint(LOG_EVENTS, 0, "delayImpl: values %g and  %g", y0, exprValue);
  } else {
    int i = findTime(ring, ts);
    if (i >= length) throwStreamPrint(data->threadData, "%d = i < length = %d", i, length);
    TIME_AND_VALUE* e0 = entry(ring, i);
    t0 = e0->time;
    y0 = e0->value;
    // No right-hand neighbour exists here. Either ts equals the newest time, or the ring holds a
    // single entry, whose value then stands for earlier times too.
    if (i == length - 1) return y0;
    TIME_AND_VALUE* e1 = entry(ring, i + 1);
    t1 = e1->time;
    y1 = e1->value;
  }

  if (ts == t0) {
    infoStreamPrint(LOG_EVENTS, 0, "delayImpl: Exact match at %g = %g", ts, y0);
    return y0;
  }
  if (ts == t1) {
    infoStreamPrint(LOG_EVENTS, 0, "delayImpl: Exact match at %g = %g", ts, y1);
    return y1;
  }
  /* Two entries at one time (stored before and after an event) and a look-up
   * before both: no slope to follow, take the later value. */
  if (t1 == t0) return y1;
  infoStreamPrint(LOG_EVENTS, 0, "delayImpl: Linear interpolation of %g between %g and %g", ts, t0, t1);
  // Each value is weighted by the distance to the other end: for (1, 10), (3, 20) and ts = 1.5
  // this gives (1.5 * 10 + 0.5 * 20) / 2 = 12.5.
  double r = ((t1 - ts) * y0 + (ts - t0) * y1) / (t1 - t0);
  infoStreamPrint(LOG_EVENTS, 0, "delayImpl: Linear interpolation of %g value: %g and %g = %g", ts, y0, y1, r);
  return r;
}

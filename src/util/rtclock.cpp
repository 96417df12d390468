/*
 * Keeps numbered timers that measure elapsed time, add it up over rounds, and report it with the
 * cost of the measuring itself subtracted. rt_tick stores a start reading, rt_accumulate adds the
 * time since then to the current round, and rt_clear folds that round into the totals and extremes
 * before starting the next. Raw counts are stored as integers and become seconds or cycles only
 * when a value is asked for. All timers share the selected clock, the clock source and one
 * overhead estimate, min_time, which the reading functions may lower. Call rt_init before using
 * indices beyond the default count.
 */
#include "util/rtclock.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <x86intrin.h>

#include <gc/gc.h>

#include "util/error_stream.h"
#include "util/thread_data.h"

const char* const CRV_CLOCK_NAME[3] = {"RT", "CPU", "CYC"};

namespace {

int64_t monotonicNanoseconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying so the product is formed in 64 bits: 2 s and 5 ns give 2000000005.
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int64_t cycleCounter(void) { return (int64_t)__rdtsc(); }

const CRV_RT_CLOCK_SOURCE realSource = {monotonicNanoseconds, 1000000000, cycleCounter};
CRV_RT_CLOCK_SOURCE source = realSource;

// Static zeroed storage, so the default timers work without rt_init.
int64_t default_tick_tp[CRV_TIMER_DEFAULT_COUNT];
int64_t default_acc_tp[CRV_TIMER_DEFAULT_COUNT];
int64_t default_max_tp[CRV_TIMER_DEFAULT_COUNT];
int64_t default_total_tp[CRV_TIMER_DEFAULT_COUNT];
uint32_t default_rt_clock_ncall[CRV_TIMER_DEFAULT_COUNT];
uint32_t default_rt_clock_ncall_total[CRV_TIMER_DEFAULT_COUNT];
uint32_t default_rt_clock_ncall_min[CRV_TIMER_DEFAULT_COUNT];
uint32_t default_rt_clock_ncall_max[CRV_TIMER_DEFAULT_COUNT];

/* Enlarged arrays come from the collector; these pointers, in the data
 * segment, are what keeps them alive. */
int64_t* tick_tp = default_tick_tp;
int64_t* acc_tp = default_acc_tp;
int64_t* max_tp = default_max_tp;
int64_t* total_tp = default_total_tp;
uint32_t* rt_clock_ncall = default_rt_clock_ncall;
uint32_t* rt_clock_ncall_total = default_rt_clock_ncall_total;
uint32_t* rt_clock_ncall_min = default_rt_clock_ncall_min;
uint32_t* rt_clock_ncall_max = default_rt_clock_ncall_max;
// Length of all eight arrays above; it must change together with the pointers.
int timerCount = CRV_TIMER_DEFAULT_COUNT;

int selectedClock = CRV_CLOCK_RT;
int64_t performance_frequency = 0;
int init = 0; /* performance_frequency was queried */
// Estimated cost of one tick/tock pair, in the unit inUnits returns, subtracted once per call from
// accumulated values.
double min_time = 0;

CRV_NORETURN __attribute__((noinline, cold)) void outOfRange(const char* operation, int i) {
  throwStreamPrint(NULL, "%s: timer index [%d] out of range [0:%d]", operation, i, timerCount - 1);
}

inline void checkIndex(const char* operation, int i) {
  // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295, which is above
  // any timerCount.
  if (__builtin_expect((unsigned)i >= (unsigned)timerCount, 0)) outOfRange(operation, i);
}

inline void queryFrequency(void) {
  if (init) return;
  // A frequency of zero or less becomes 1, so inUnits never divides by zero.
  performance_frequency = source.frequency > 0 ? source.frequency : 1;
  init = 1;
}

inline int64_t now(void) { return selectedClock == CRV_CLOCK_CYC ? source.cycles() : source.counter(); }

/* Raw counts in the unit of the readings. */
inline double inUnits(int64_t counts) {
  // Cycles are returned unscaled; other counts become seconds, so 1500000000 counts at 1000000000
  // per second give 1.5.
  if (selectedClock == CRV_CLOCK_CYC) return (double)counts;
  queryFrequency();
  return (double)counts / (double)performance_frequency;
}

CRV_NORETURN void outOfMemory(void) {
  fprintf(stderr, "util/rtclock: Assertion `newmemory != 0' failed.\n");
  fflush(NULL);
  abort();
}

// Copies timerCount old items into a zeroed block of n, so n must not be smaller and timerCount
// must still hold the old length.
template <typename T>
T* enlarged(T* current, int n) {
  T* newmemory = (T*)GC_malloc((size_t)n * sizeof(T));
  if (newmemory == 0) outOfMemory();
  memset(newmemory, 0, (size_t)n * sizeof(T));
  memcpy(newmemory, current, (size_t)timerCount * sizeof(T));
  return newmemory;
}

}  // namespace

int crv_rt_measured_timer_count(long nFunctions, long nProfileBlocks, long nEquations) {
  long n = CRV_TIMER_FIRST_MODEL;
  const long parts[] = {nFunctions, nProfileBlocks, nEquations, 4};
  for (long part : parts) {
    if (part < 0) continue;
    // Tested before adding, so the sum saturates at INT32_MAX instead of passing it.
    if (part > (long)INT32_MAX - n) return INT32_MAX;
    n += part;
  }
  return (int)n;
}

int crv_rt_timer_count(void) { return timerCount; }

int rt_set_clock(int clock) {
  // The CPU clock is refused with 1 and the selection stays. Stored readings and min_time are not
  // converted on a switch.
  if (clock != CRV_CLOCK_RT && clock != CRV_CLOCK_CYC) return 1;
  selectedClock = clock;
  return 0;
}

void rt_tick(int i) {
  checkIndex("rt_tick", i);
  if (selectedClock == CRV_CLOCK_CYC) {
    tick_tp[i] = source.cycles();
  } else {
    // Done before the counter is read, so that a first query is not part of the measured interval.
    queryFrequency();
    tick_tp[i] = source.counter();
  }
  rt_clock_ncall[i] += 1;
}

void rt_accumulate(int i) {
  checkIndex("rt_accumulate", i);
  // The start reading stays in place, so a second call without a new rt_tick adds the same stretch
  // again.
  acc_tp[i] += now() - tick_tp[i];
}

double rt_tock(int i) {
  checkIndex("rt_tock", i);
  double e = inUnits(now() - tick_tp[i]);
  // A new smallest interval becomes the overhead and reads as 0: with min_time 5 and e 3, min_time
  // drops to 3.
  if (e < min_time) min_time = e;
  return e - min_time;
}

double rt_accumulated(int i) {
  checkIndex("rt_accumulated", i);
  double v = inUnits(acc_tp[i]);
  if (v == 0) return 0;
  double n = rt_clock_ncall[i];
  /* An overhead larger than the value itself would make it negative. */
  if (v > 0 && n * min_time > v) min_time = v / n;
  /* v - n * (v / n) may round below zero */
  const double r = v - n * min_time;
  return r > 0 ? r : 0;
}

double rt_max_accumulated(int i) {
  checkIndex("rt_max_accumulated", i);
  // Only rt_clear updates max_tp, so the round in progress does not count yet.
  double v = inUnits(max_tp[i]);
  if (v == 0) return 0;
  if (v > 0 && v < min_time) min_time = v;
  return v - min_time;
}

double rt_total(int i) {
  checkIndex("rt_total", i);
  double v = inUnits(total_tp[i]);
  if (v == 0) return 0;
  // Covers cleared rounds only. Unlike rt_accumulated, this clamps the result without lowering
  // min_time.
  double r = v - (double)rt_clock_ncall_total[i] * min_time;
  return r > 0 ? r : 0;
}

void rt_clear(int i) {
  checkIndex("rt_clear", i);
  total_tp[i] += acc_tp[i];
  rt_clock_ncall_total[i] += rt_clock_ncall[i];
  if (acc_tp[i] > max_tp[i]) max_tp[i] = acc_tp[i];
  // Must run before the call count is zeroed below, since it reads that count.
  rt_update_min_max_ncall(i);
  acc_tp[i] = 0;
  rt_clock_ncall[i] = 0;
}

void rt_update_min_max_ncall(int i) {
  checkIndex("rt_update_min_max_ncall", i);
  uint32_t n = rt_clock_ncall[i];
  // A round without calls is ignored, which leaves 0 free to mean that no minimum exists yet.
  if (n == 0) return;
  if (rt_clock_ncall_min[i] == 0 || n < rt_clock_ncall_min[i]) rt_clock_ncall_min[i] = n;
  if (n > rt_clock_ncall_max[i]) rt_clock_ncall_max[i] = n;
}

void rt_clear_total_ncall(int i) {
  checkIndex("rt_clear_total_ncall", i);
  rt_clock_ncall[i] = 0;
  rt_clock_ncall_total[i] = 0;
  // Any later nonzero count is at most this, so the next round sets the minimum.
  rt_clock_ncall_min[i] = UINT32_MAX;
  rt_clock_ncall_max[i] = 0;
}

void rt_clear_total(int i) {
  checkIndex("rt_clear_total", i);
  total_tp[i] = 0;
  acc_tp[i] = 0;
  rt_clear_total_ncall(i);
}

uint32_t rt_ncall(int i) {
  checkIndex("rt_ncall", i);
  return rt_clock_ncall[i];
}

uint32_t rt_ncall_total(int i) {
  checkIndex("rt_ncall_total", i);
  return rt_clock_ncall_total[i];
}

uint32_t rt_ncall_min(int i) {
  checkIndex("rt_ncall_min", i);
  return rt_clock_ncall_min[i];
}

uint32_t rt_ncall_max(int i) {
  checkIndex("rt_ncall_max", i);
  return rt_clock_ncall_max[i];
}

uint32_t* rt_ncall_arr(int i) {
  checkIndex("rt_ncall_arr", i);
  // The pointer refers to the current array; after rt_init enlarges the arrays or crv_rt_reset
  // runs, the timer counts elsewhere.
  return rt_clock_ncall + i;
}

uint32_t* rt_add_ncall(int i, int n) {
  checkIndex("rt_add_ncall", i);
  rt_clock_ncall[i] += (uint32_t)n;
  return rt_clock_ncall + i;
}

void rt_measure_overhead(int i) {
  checkIndex("rt_measure_overhead", i);
  min_time = 0;
  rt_tick(i);
  // With min_time at 0, rt_tock returns the full first interval as the starting estimate; the
  // loop's rt_tock calls then lower it to the smallest one seen.
  min_time = rt_tock(i);
  for (int k = 0; k < 300; ++k) {
    rt_tick(i);
    rt_tock(i);
  }
}

double crv_rt_overhead(void) { return min_time; }

void rt_init(int n) {
  // The arrays never shrink here.
  if (n <= 32 || n <= timerCount) return;
  crv_runtime_start();
  int64_t* newTick = enlarged(tick_tp, n);
  int64_t* newAcc = enlarged(acc_tp, n);
  int64_t* newMax = enlarged(max_tp, n);
  int64_t* newTotal = enlarged(total_tp, n);
  uint32_t* newNcall = enlarged(rt_clock_ncall, n);
  uint32_t* newNcallTotal = enlarged(rt_clock_ncall_total, n);
  uint32_t* newNcallMin = enlarged(rt_clock_ncall_min, n);
  uint32_t* newNcallMax = enlarged(rt_clock_ncall_max, n);
  tick_tp = newTick;
  acc_tp = newAcc;
  max_tp = newMax;
  total_tp = newTotal;
  rt_clock_ncall = newNcall;
  rt_clock_ncall_total = newNcallTotal;
  rt_clock_ncall_min = newNcallMin;
  rt_clock_ncall_max = newNcallMax;
  // Set last, because each enlarged call above uses the old value as its copy length.
  timerCount = n;
}

uint64_t RDTSC(void) { return __rdtsc(); }

void crv_rt_set_clock_source(const CRV_RT_CLOCK_SOURCE* replacement) {
  // The record is copied, so the caller's need not outlive the call. Clearing init makes the next
  // conversion pick up the new frequency.
  source = replacement ? *replacement : realSource;
  init = 0;
}

void crv_rt_reset(void) {
  // Dropping these pointers releases any enlarged arrays to the collector.
  tick_tp = default_tick_tp;
  acc_tp = default_acc_tp;
  max_tp = default_max_tp;
  total_tp = default_total_tp;
  rt_clock_ncall = default_rt_clock_ncall;
  rt_clock_ncall_total = default_rt_clock_ncall_total;
  rt_clock_ncall_min = default_rt_clock_ncall_min;
  rt_clock_ncall_max = default_rt_clock_ncall_max;
  timerCount = CRV_TIMER_DEFAULT_COUNT;
  // The default arrays are named directly because sizeof on tick_tp would give only the size of a
  // pointer.
  memset(default_tick_tp, 0, sizeof(default_tick_tp));
  memset(default_acc_tp, 0, sizeof(default_acc_tp));
  memset(default_max_tp, 0, sizeof(default_max_tp));
  memset(default_total_tp, 0, sizeof(default_total_tp));
  memset(default_rt_clock_ncall, 0, sizeof(default_rt_clock_ncall));
  memset(default_rt_clock_ncall_total, 0, sizeof(default_rt_clock_ncall_total));
  memset(default_rt_clock_ncall_min, 0, sizeof(default_rt_clock_ncall_min));
  memset(default_rt_clock_ncall_max, 0, sizeof(default_rt_clock_ncall_max));
  selectedClock = CRV_CLOCK_RT;
  performance_frequency = 0;
  init = 0;
  min_time = 0;
  source = realSource;
}

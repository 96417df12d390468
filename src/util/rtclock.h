#ifndef CRV_RTCLOCK_H
#define CRV_RTCLOCK_H
/* Process-wide stopwatches addressed by index, for the standalone run's own
 * measurements. A timer accumulates the time between a tick and an
 * accumulate and counts its ticks; a clear folds the accumulated time into
 * the timer's total, maximum and call-count extremes.
 *
 * Every reading subtracts (ticks) x min_time, the smallest tick-to-reading
 * interval seen (rt_measure_overhead sets it; readings only lower it). With
 * the RT clock readings are seconds, with CYC raw processor cycles.
 *
 * 33 timers exist until rt_init enlarges the table. An index outside the
 * table is a runtime error ("<operation>: timer index [i] out of range
 * [0:n-1]") through the record bound to the calling thread; nothing is read
 * or written.
 *
 * No locks: only the thread of the batch run uses the timers. */

#include <stdint.h>

typedef enum CLOCK_TYPE {
  CRV_CLOCK_RT = 0,  /* the monotonic performance counter: seconds */
  CRV_CLOCK_CPU = 1, /* process CPU time: not available, rt_set_clock refuses it */
  CRV_CLOCK_CYC = 2  /* the processor's cycle counter: cycles */
} CLOCK_TYPE;

/* The names of the clocks by CLOCK_TYPE: "RT", "CPU", "CYC". */
extern const char* const CRV_CLOCK_NAME[3];

/* The fixed timers. Timers from CRV_TIMER_FIRST_MODEL on belong to the
 * model: its functions, then its profile blocks, then its equations. */
enum {
  CRV_TIMER_TOTAL = 0,          /* the whole run */
  CRV_TIMER_INIT = 1,           /* initialization */
  CRV_TIMER_STEP = 2,           /* one integration step */
  CRV_TIMER_OUTPUT = 3,         /* writing the result file */
  CRV_TIMER_EVENT = 4,          /* event detection and handling */
  CRV_TIMER_LINEARIZE = 5,      /* linearization */
  CRV_TIMER_PREINIT = 6,        /* from the measuring set-up to the end of the solver set-up */
  CRV_TIMER_OVERHEAD = 7,       /* writing the per-step timing record */
  CRV_TIMER_ODE = 8,            /* the ODE function */
  CRV_TIMER_SETUP_DOCUMENT = 9, /* reading the setup document */
  CRV_TIMER_INFO_DOCUMENT = 10, /* reading the info document */
  CRV_TIMER_FIRST_MODEL = 11,
  CRV_TIMER_DEFAULT_COUNT = 33 /* timers before any rt_init */
};

/* The table a measured run asks rt_init for: the eleven fixed timers, one
 * per function, one per profile block, one per equation id of the info
 * document (ids 0 to nEquations - 1), and four more. Saturates at INT32_MAX. */
int crv_rt_measured_timer_count(long nFunctions, long nProfileBlocks, long nEquations);

/* The timer of function f, of profile block b and of equation id. */
static inline long crv_rt_function_timer(long f) { return CRV_TIMER_FIRST_MODEL + f; }
static inline long crv_rt_profile_block_timer(long nFunctions, long b) { return CRV_TIMER_FIRST_MODEL + nFunctions + b; }
static inline long crv_rt_equation_timer(long nFunctions, long nProfileBlocks, long id) {
  return CRV_TIMER_FIRST_MODEL + nFunctions + nProfileBlocks + id;
}

/* The number of timers now (33 until rt_init enlarges the table). */
int crv_rt_timer_count(void);

/* 0 and the clock selected for RT and CYC; 1 for anything else, which
 * leaves the clock as it was. */
int rt_set_clock(int clock);

void rt_tick(int i);
void rt_accumulate(int i);
double rt_tock(int i);
double rt_accumulated(int i);
double rt_max_accumulated(int i);
double rt_total(int i);
void rt_clear(int i);
void rt_update_min_max_ncall(int i);
void rt_clear_total(int i);
void rt_clear_total_ncall(int i);

uint32_t rt_ncall(int i);
uint32_t rt_ncall_total(int i);
uint32_t rt_ncall_min(int i);
uint32_t rt_ncall_max(int i);
/* The call counter of timer i; those of the timers after it follow in one
 * block up to the end of the table. */
uint32_t* rt_ncall_arr(int i);
uint32_t* rt_add_ncall(int i, int n);

/* Sets min_time to the smallest of 301 tick-to-reading intervals on timer
 * i, whose tick count grows by 301. */
void rt_measure_overhead(int i);

/* min_time: the overhead subtracted per tick, in the unit of the readings. */
double crv_rt_overhead(void);

/* Enlarges the table to n timers, keeping the values of the timers there
 * are and clearing the new ones. Nothing for n <= 32 or a table that is not
 * smaller. Without memory the process ends. */
void rt_init(int n);

uint64_t RDTSC(void);

/* The clock sources behind RT and CYC, replaceable for tests. */
typedef struct CRV_RT_CLOCK_SOURCE {
  int64_t (*counter)(void); /* the performance counter */
  int64_t frequency;        /* its counts per second */
  int64_t (*cycles)(void);  /* the cycle counter */
} CRV_RT_CLOCK_SOURCE;

/* Null puts the real clocks back. The frequency is queried again at the
 * next tick. */
void crv_rt_set_clock_source(const CRV_RT_CLOCK_SOURCE* source);

/* Back to the state at load: 33 zeroed timers, the RT clock, no overhead,
 * the real clock sources. */
void crv_rt_reset(void);

#endif

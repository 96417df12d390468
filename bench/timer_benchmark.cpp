/* Cost of the timers themselves: one rt_tick + rt_accumulate pair on one
 * timer, per clock (RT, the monotonic counter; CYC, the cycle counter), and
 * the same with an rt_clear as the integration loop does per step. The CPU
 * clock is refused by rt_set_clock, so its row measures what a run that asked
 * for it gets: the RT clock.
 *
 *   taskset -c 3 crv_timer_benchmark [--benchmark_filter=...]
 */
#include <benchmark/benchmark.h>

#include <string>

#include "util/rtclock.h"

namespace {

void selectClock(benchmark::State& state) {
  crv_rt_reset();
  const int clock = (int)state.range(0);
  if (rt_set_clock(clock) != 0) state.SetLabel(std::string(CRV_CLOCK_NAME[clock]) + " refused: RT");
  else state.SetLabel(CRV_CLOCK_NAME[clock]);
}

void TickAccumulatePair(benchmark::State& state) {
  selectClock(state);
  for (auto _ : state) {
    rt_tick(CRV_TIMER_STEP);
    rt_accumulate(CRV_TIMER_STEP);
  }
  benchmark::DoNotOptimize(rt_accumulated(CRV_TIMER_STEP));
  crv_rt_reset();
}
BENCHMARK(TickAccumulatePair)->Arg(CRV_CLOCK_RT)->Arg(CRV_CLOCK_CPU)->Arg(CRV_CLOCK_CYC);

void ClearTickAccumulate(benchmark::State& state) {
  selectClock(state);
  for (auto _ : state) {
    rt_clear(CRV_TIMER_STEP);
    rt_tick(CRV_TIMER_STEP);
    rt_accumulate(CRV_TIMER_STEP);
  }
  benchmark::DoNotOptimize(rt_total(CRV_TIMER_STEP));
  crv_rt_reset();
}
BENCHMARK(ClearTickAccumulate)->Arg(CRV_CLOCK_RT)->Arg(CRV_CLOCK_CYC);

/* The overhead the compensation subtracts per tick, in the clock's unit
 * (nanoseconds for RT, cycles for CYC), as a counter. */
void MeasuredOverhead(benchmark::State& state) {
  selectClock(state);
  double overhead = 0;
  for (auto _ : state) {
    rt_measure_overhead(CRV_TIMER_TOTAL);
    rt_clear(CRV_TIMER_TOTAL);
    overhead = crv_rt_overhead();
  }
  state.counters["overhead"] = state.range(0) == CRV_CLOCK_CYC ? overhead : overhead * 1e9;
  crv_rt_reset();
}
BENCHMARK(MeasuredOverhead)->Arg(CRV_CLOCK_RT)->Arg(CRV_CLOCK_CYC)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();

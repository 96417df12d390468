// The timers: overhead compensation and nested measurements over a fake
// clock, the folding of a clear, the growth of the table for a measured run
// from info documents, indexes outside the table and the real clocks' units.

#include "util/rtclock.h"

#include <gtest/gtest.h>

#include <gc/gc.h>

#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "simulation/simulation_info_xml.h"
#include "util/thread_data.h"

namespace {

/* A hand-driven clock: each reading returns now and then moves it on by step. */
struct FakeClock {
  int64_t now = 0;
  int64_t step = 0;
  int64_t read() {
    int64_t t = now;
    now += step;
    return t;
  }
};

FakeClock fakeCounter;
FakeClock fakeCycles;
int64_t readFakeCounter(void) { return fakeCounter.read(); }
int64_t readFakeCycles(void) { return fakeCycles.read(); }

/* 1000 counts per second: a count is a millisecond. */
constexpr int64_t kFrequency = 1000;
constexpr double kEps = 1e-12;

class TimerTest : public ::testing::Test {
 protected:
  THREAD_DATA threadData{};

  void SetUp() override {
    crv_rt_reset();
    fakeCounter = FakeClock{};
    fakeCycles = FakeClock{};
    const CRV_RT_CLOCK_SOURCE fake = {readFakeCounter, kFrequency, readFakeCycles};
    crv_rt_set_clock_source(&fake);
  }
  void TearDown() override { crv_rt_reset(); }

  /* Measures the overhead with a clock that moves `counts` per reading,
   * then stops the clock at `then`. */
  static void measureOverhead(int64_t counts, int64_t then) {
    fakeCounter.step = counts;
    rt_measure_overhead(CRV_TIMER_TOTAL);
    rt_clear(CRV_TIMER_TOTAL);
    fakeCounter.step = 0;
    fakeCounter.now = then;
  }
  static void at(int64_t t) { fakeCounter.now = t; }

  /* True when fn threw; its text in *message. */
  bool throws(const std::function<void()>& fn, std::string* message = nullptr) {
    LogCapture log;
    BoundRecord bound(&threadData);
    return crvThrows(&threadData, fn, message);
  }
};

TEST_F(TimerTest, OneTickAndAccumulateReadsItsIntervalLessOneOverhead) {
  measureOverhead(2, 1000); /* overhead 2 ms */
  rt_tick(3);
  at(1750);
  rt_accumulate(3);
  EXPECT_NEAR(rt_accumulated(3), 0.750 - 0.002, kEps);
  EXPECT_EQ(rt_ncall(3), 1u);
  EXPECT_EQ(rt_accumulated(4), 0.0) << "never ticked";
  EXPECT_EQ(rt_max_accumulated(4), 0.0);
  EXPECT_EQ(rt_total(4), 0.0);

  /* A second pair adds its interval and one more overhead. */
  at(2000);
  rt_tick(3);
  at(2100);
  rt_accumulate(3);
  EXPECT_EQ(rt_ncall(3), 2u);
  EXPECT_NEAR(rt_accumulated(3), 0.850 - 2 * 0.002, kEps);
}

TEST_F(TimerTest, MeasuringTheOverheadTicksThreeHundredAndOneTimes) {
  fakeCounter.step = 5;
  rt_measure_overhead(0);
  EXPECT_EQ(rt_ncall(0), 301u);
  EXPECT_EQ(fakeCounter.now, 602 * 5) << "one reading per tick and one per tock";
  EXPECT_NEAR(crv_rt_overhead(), 0.005, kEps);
  /* The overhead is the 5 ms interval: a 5 ms measurement reads 0. */
  fakeCounter.step = 0;
  rt_tick(9);
  at(fakeCounter.now + 5);
  EXPECT_NEAR(rt_tock(9), 0.0, kEps);
  at(fakeCounter.now + 45);
  EXPECT_NEAR(rt_tock(9), 0.045, kEps);
  EXPECT_EQ(rt_ncall(0), 301u);
  rt_clear(0);
  EXPECT_EQ(rt_ncall(0), 0u);
  EXPECT_EQ(rt_ncall_total(0), 301u);
}

/* The measured batch run's sequence: set-up, pre-initialization,
 * initialization, three steps with event handling and output, the end. */
TEST_F(TimerTest, NestedTicksOfAMeasuredRunGiveTheirFigures) {
  measureOverhead(1, 1000); /* overhead 1 ms */
  rt_tick(CRV_TIMER_TOTAL);
  rt_tick(CRV_TIMER_PREINIT);
  rt_clear(CRV_TIMER_OUTPUT);
  rt_clear(CRV_TIMER_EVENT);
  rt_clear(CRV_TIMER_INIT);

  at(1200); /* end of the solver set-up */
  rt_accumulate(CRV_TIMER_PREINIT);
  rt_tick(CRV_TIMER_INIT);
  rt_tick(CRV_TIMER_TOTAL); /* the whole run is measured again from here */
  at(1500);
  rt_accumulate(CRV_TIMER_INIT);

  const int64_t starts[] = {1500, 1700, 2000};
  const int64_t lengths[] = {100, 250, 50};
  for (int k = 0; k < 3; ++k) {
    rt_clear(CRV_TIMER_STEP);
    at(starts[k]);
    rt_tick(CRV_TIMER_STEP);
    at(starts[k] + 10);
    rt_tick(CRV_TIMER_EVENT);
    at(starts[k] + 30);
    rt_accumulate(CRV_TIMER_EVENT);
    rt_tick(CRV_TIMER_OUTPUT);
    at(starts[k] + 35);
    rt_accumulate(CRV_TIMER_OUTPUT);
    at(starts[k] + lengths[k]);
    rt_accumulate(CRV_TIMER_STEP);
    EXPECT_NEAR(rt_accumulated(CRV_TIMER_STEP), lengths[k] / 1000.0 - 0.001, kEps) << k;
  }
  rt_clear(CRV_TIMER_STEP);
  at(2500);
  rt_accumulate(CRV_TIMER_TOTAL);

  EXPECT_NEAR(rt_accumulated(CRV_TIMER_PREINIT), 0.200 - 0.001, kEps);
  EXPECT_NEAR(rt_accumulated(CRV_TIMER_INIT), 0.300 - 0.001, kEps);
  EXPECT_EQ(rt_ncall(CRV_TIMER_TOTAL), 2u);
  EXPECT_NEAR(rt_accumulated(CRV_TIMER_TOTAL), 1.300 - 2 * 0.001, kEps);
  EXPECT_NEAR(rt_accumulated(CRV_TIMER_EVENT), 3 * 0.020 - 3 * 0.001, kEps);
  EXPECT_NEAR(rt_accumulated(CRV_TIMER_OUTPUT), 3 * 0.005 - 3 * 0.001, kEps);
  EXPECT_NEAR(rt_total(CRV_TIMER_STEP), 0.400 - 3 * 0.001, kEps);
  EXPECT_EQ(rt_ncall_total(CRV_TIMER_STEP), 3u);
  EXPECT_NEAR(rt_max_accumulated(CRV_TIMER_STEP), 0.250 - 0.001, kEps);
  EXPECT_EQ(rt_ncall_min(CRV_TIMER_STEP), 1u);
  EXPECT_EQ(rt_ncall_max(CRV_TIMER_STEP), 1u);
  EXPECT_EQ(rt_accumulated(CRV_TIMER_STEP), 0.0) << "cleared";
}

TEST_F(TimerTest, ReadingsLowerTheOverheadRatherThanGoNegative) {
  measureOverhead(10, 0); /* overhead 10 ms */
  /* rt_accumulated: two ticks, 4 ms in all: the overhead becomes 2 ms. */
  for (int k = 0; k < 2; ++k) {
    at(100 * k);
    rt_tick(3);
    at(100 * k + 2);
    rt_accumulate(3);
  }
  EXPECT_NEAR(rt_accumulated(3), 0.0, kEps);
  EXPECT_NEAR(crv_rt_overhead(), 0.002, kEps);
  at(1000);
  rt_tick(4);
  at(1005);
  rt_accumulate(4);
  EXPECT_NEAR(rt_accumulated(4), 0.005 - 0.002, kEps);

  /* rt_tock: a 1 ms interval makes the overhead 1 ms. */
  at(2000);
  rt_tick(5);
  at(2001);
  EXPECT_NEAR(rt_tock(5), 0.0, kEps);
  EXPECT_NEAR(rt_accumulated(4), 0.005 - 0.001, kEps);

  /* rt_max_accumulated: a maximum below the overhead lowers it to that. */
  measureOverhead(10, 3000);
  rt_tick(6);
  at(3004);
  rt_accumulate(6);
  rt_clear(6);
  EXPECT_NEAR(rt_max_accumulated(6), 0.0, kEps);
  EXPECT_NEAR(rt_accumulated(4), 0.005 - 0.004, kEps);
}

TEST_F(TimerTest, TotalIsNeverNegative) {
  measureOverhead(2, 0);
  rt_tick(3);
  at(1);
  rt_accumulate(3);
  rt_add_ncall(3, 100);
  rt_clear(3);
  EXPECT_EQ(rt_ncall_total(3), 101u);
  EXPECT_EQ(rt_total(3), 0.0);
  /* A total the overhead does not exceed keeps its value less the overhead. */
  at(10);
  rt_tick(4);
  at(510);
  rt_accumulate(4);
  rt_clear(4);
  EXPECT_NEAR(rt_total(4), 0.500 - 0.002, kEps);
}

TEST_F(TimerTest, ClearKeepsAMaximumBeyondThirtyTwoBits) {
  ASSERT_EQ(rt_set_clock(CRV_CLOCK_CYC), 0);
  const int64_t big = (int64_t{1} << 32) + 5;
  rt_tick(5);
  fakeCycles.now = 10;
  rt_accumulate(5);
  rt_clear(5);
  EXPECT_EQ(rt_max_accumulated(5), 10.0) << "cycles, no overhead measured";
  fakeCycles.now = 0;
  rt_tick(5);
  fakeCycles.now = big;
  rt_accumulate(5);
  rt_clear(5);
  EXPECT_EQ(rt_max_accumulated(5), (double)big);
  EXPECT_EQ(rt_total(5), (double)(big + 10));
  /* A smaller value afterwards leaves the maximum. */
  fakeCycles.now = 0;
  rt_tick(5);
  fakeCycles.now = 7;
  rt_accumulate(5);
  rt_clear(5);
  EXPECT_EQ(rt_max_accumulated(5), (double)big);
}

TEST_F(TimerTest, CycleReadingsAreRawCountsWithTheirOwnOverhead) {
  ASSERT_EQ(rt_set_clock(CRV_CLOCK_CYC), 0);
  fakeCycles.step = 40;
  rt_measure_overhead(0);
  rt_clear(0);
  fakeCycles.step = 0;
  fakeCycles.now = 1000;
  rt_tick(2);
  fakeCycles.now = 1500;
  rt_accumulate(2);
  EXPECT_EQ(crv_rt_overhead(), 40.0);
  EXPECT_EQ(rt_accumulated(2), 500.0 - 40.0);
  EXPECT_EQ(fakeCounter.now, 0) << "the performance counter was not read";
}

TEST_F(TimerTest, OnlyRealTimeAndCyclesAreAccepted) {
  const struct {
    int clock;
    int result;
  } cases[] = {{CRV_CLOCK_RT, 0}, {CRV_CLOCK_CPU, 1}, {CRV_CLOCK_CYC, 0}, {3, 1}, {-1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    EXPECT_EQ(rt_set_clock(c.clock), c.result);
  }
  /* The CPU clock refused, ticks still read the performance counter. */
  ASSERT_EQ(rt_set_clock(CRV_CLOCK_RT), 0);
  ASSERT_EQ(rt_set_clock(CRV_CLOCK_CPU), 1);
  fakeCounter.now = 100;
  fakeCycles.now = 1000000;
  rt_tick(1);
  fakeCounter.now = 350;
  fakeCycles.now = 9000000;
  rt_accumulate(1);
  EXPECT_NEAR(rt_accumulated(1), 0.250, kEps);
  EXPECT_STREQ(CRV_CLOCK_NAME[CRV_CLOCK_RT], "RT");
  EXPECT_STREQ(CRV_CLOCK_NAME[CRV_CLOCK_CPU], "CPU");
  EXPECT_STREQ(CRV_CLOCK_NAME[CRV_CLOCK_CYC], "CYC");
}

TEST_F(TimerTest, CallCountExtremesFollowTheClears) {
  rt_clear_total(7);
  EXPECT_EQ(rt_ncall_min(7), UINT32_MAX);
  EXPECT_EQ(rt_ncall_max(7), 0u);
  rt_update_min_max_ncall(7); /* no ticks: neither extreme changes */
  EXPECT_EQ(rt_ncall_min(7), UINT32_MAX);
  EXPECT_EQ(rt_ncall_max(7), 0u);

  const struct {
    int ticks;
    uint32_t min, max, total;
  } rounds[] = {{3, 3, 3, 3}, {5, 3, 5, 8}, {0, 3, 5, 8}, {1, 1, 5, 9}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.ticks);
    for (int k = 0; k < r.ticks; ++k) rt_tick(7);
    rt_clear(7);
    EXPECT_EQ(rt_ncall(7), 0u);
    EXPECT_EQ(rt_ncall_min(7), r.min);
    EXPECT_EQ(rt_ncall_max(7), r.max);
    EXPECT_EQ(rt_ncall_total(7), r.total);
  }
  /* A timer never cleared-total starts its minimum at "none" (0). */
  rt_tick(8);
  rt_tick(8);
  rt_clear(8);
  EXPECT_EQ(rt_ncall_min(8), 2u);

  /* Clearing the counters alone keeps the time. */
  at(0);
  rt_tick(7);
  at(300);
  rt_accumulate(7);
  rt_clear(7);
  rt_clear_total_ncall(7);
  EXPECT_EQ(rt_ncall_total(7), 0u);
  EXPECT_EQ(rt_ncall_min(7), UINT32_MAX);
  EXPECT_NEAR(rt_total(7), 0.300, kEps);
  rt_clear_total(7);
  EXPECT_EQ(rt_total(7), 0.0);
}

TEST_F(TimerTest, CallCountersFormOneBlock) {
  for (int i = 11; i < 14; ++i)
    for (int k = 0; k <= i - 11; ++k) rt_tick(i);
  const uint32_t* block = rt_ncall_arr(11);
  EXPECT_EQ(block[0], 1u);
  EXPECT_EQ(block[1], 2u);
  EXPECT_EQ(block[2], 3u);
  uint32_t* added = rt_add_ncall(12, 40);
  EXPECT_EQ(added, rt_ncall_arr(12));
  EXPECT_EQ(*added, 42u);
  EXPECT_EQ(rt_ncall(12), 42u);
}

/* Distinct values on every timer, to see what rt_init keeps. */
void fillTimers(int n) {
  for (int i = 0; i < n; ++i) {
    fakeCounter.now = 0;
    rt_tick(i);
    fakeCounter.now = 10 * (i + 1);
    rt_accumulate(i);
    rt_clear(i);
    fakeCounter.now = 0;
    rt_tick(i);
    fakeCounter.now = 20 * (i + 1);
    rt_accumulate(i);
  }
}

void expectFilled(int i) {
  SCOPED_TRACE(i);
  EXPECT_EQ(rt_ncall(i), 1u);
  EXPECT_EQ(rt_ncall_total(i), 1u);
  EXPECT_EQ(rt_ncall_min(i), 1u);
  EXPECT_EQ(rt_ncall_max(i), 1u);
  EXPECT_NEAR(rt_accumulated(i), 0.020 * (i + 1), kEps);
  EXPECT_NEAR(rt_max_accumulated(i), 0.010 * (i + 1), kEps);
  EXPECT_NEAR(rt_total(i), 0.010 * (i + 1), kEps);
}

void expectZero(int i) {
  SCOPED_TRACE(i);
  EXPECT_EQ(rt_ncall(i), 0u);
  EXPECT_EQ(rt_ncall_total(i), 0u);
  EXPECT_EQ(rt_ncall_min(i), 0u);
  EXPECT_EQ(rt_ncall_max(i), 0u);
  EXPECT_EQ(rt_accumulated(i), 0.0);
  EXPECT_EQ(rt_max_accumulated(i), 0.0);
  EXPECT_EQ(rt_total(i), 0.0);
}

TEST_F(TimerTest, InitEnlargesTheTableKeepingTheTimersThereAre) {
  fillTimers(33);
  rt_init(20);
  EXPECT_EQ(crv_rt_timer_count(), 33);
  rt_init(32);
  EXPECT_EQ(crv_rt_timer_count(), 33);
  rt_init(40);
  ASSERT_EQ(crv_rt_timer_count(), 40);
  GC_gcollect(); /* the table is the collector's: it must stay reachable */
  for (int i = 0; i < 33; ++i) expectFilled(i);
  for (int i = 33; i < 40; ++i) expectZero(i);
  /* Timers of the enlarged table work, and a second growth keeps them too. */
  fakeCounter.now = 0;
  rt_tick(39);
  fakeCounter.now = 70;
  rt_accumulate(39);
  rt_init(36);
  EXPECT_EQ(crv_rt_timer_count(), 40) << "never shrinks";
  rt_init(64);
  ASSERT_EQ(crv_rt_timer_count(), 64);
  GC_gcollect();
  EXPECT_NEAR(rt_accumulated(39), 0.070, kEps);
  expectFilled(32);
  expectZero(63);
}

TEST_F(TimerTest, AnIndexOutsideTheTableIsARuntimeError) {
  using Op = std::function<void(int)>;
  const std::vector<std::pair<std::string, Op>> ops = {
      {"rt_tick", [](int i) { rt_tick(i); }},
      {"rt_accumulate", [](int i) { rt_accumulate(i); }},
      {"rt_tock", [](int i) { (void)rt_tock(i); }},
      {"rt_accumulated", [](int i) { (void)rt_accumulated(i); }},
      {"rt_max_accumulated", [](int i) { (void)rt_max_accumulated(i); }},
      {"rt_total", [](int i) { (void)rt_total(i); }},
      {"rt_clear", [](int i) { rt_clear(i); }},
      {"rt_update_min_max_ncall", [](int i) { rt_update_min_max_ncall(i); }},
      {"rt_clear_total", [](int i) { rt_clear_total(i); }},
      {"rt_clear_total_ncall", [](int i) { rt_clear_total_ncall(i); }},
      {"rt_ncall", [](int i) { (void)rt_ncall(i); }},
      {"rt_ncall_total", [](int i) { (void)rt_ncall_total(i); }},
      {"rt_ncall_min", [](int i) { (void)rt_ncall_min(i); }},
      {"rt_ncall_max", [](int i) { (void)rt_ncall_max(i); }},
      {"rt_ncall_arr", [](int i) { (void)rt_ncall_arr(i); }},
      {"rt_add_ncall", [](int i) { (void)rt_add_ncall(i, 1); }},
      {"rt_measure_overhead", [](int i) { rt_measure_overhead(i); }},
  };
  for (int index : {-1, 33, 34, INT_MAX, INT_MIN}) {
    for (const auto& op : ops) {
      SCOPED_TRACE(op.first + " " + std::to_string(index));
      std::string message;
      ASSERT_TRUE(throws([&] { op.second(index); }, &message));
      EXPECT_EQ(message, op.first + ": timer index [" + std::to_string(index) + "] out of range [0:32]");
    }
  }
  /* The last timer is in range; after growth the new bound holds. */
  EXPECT_FALSE(throws([] { rt_tick(32); }));
  rt_init(40);
  EXPECT_FALSE(throws([] { rt_tick(39); }));
  std::string message;
  EXPECT_TRUE(throws([] { rt_accumulate(40); }, &message));
  EXPECT_EQ(message, "rt_accumulate: timer index [40] out of range [0:39]");
  EXPECT_EQ(rt_ncall(32), 1u);
  EXPECT_EQ(rt_ncall(39), 1u);
}

/* -------------------------------------------- the table of a measured run */

class MeasureTimeFlagValue {
 public:
  explicit MeasureTimeFlagValue(int value) : saved_(measure_time_flag) { measure_time_flag = value; }
  ~MeasureTimeFlagValue() { measure_time_flag = saved_; }
  MeasureTimeFlagValue(const MeasureTimeFlagValue&) = delete;
  MeasureTimeFlagValue& operator=(const MeasureTimeFlagValue&) = delete;

 private:
  int saved_;
};

/* Ticks and accumulates every model timer the info document xml gives, and
 * checks that the table holds them and four more, and nothing past that. */
void expectTableFitsTheDocument(THREAD_DATA* threadData, const MODEL_INFO_XML& xml, int expectedCount) {
  const long F = xml.nFunctions, B = xml.nProfileBlocks;
  const int n = crv_rt_measured_timer_count(F, B, xml.nEquations);
  EXPECT_EQ(n, expectedCount);
  rt_init(n);
  EXPECT_EQ(crv_rt_timer_count(), n > 32 ? n : 33);

  std::vector<long> timers;
  for (long f = 0; f < F; ++f) timers.push_back(crv_rt_function_timer(f));
  for (long b = 0; b < B; ++b) timers.push_back(crv_rt_profile_block_timer(F, b));
  for (long k = 0; k < xml.nEquations; ++k) timers.push_back(crv_rt_equation_timer(F, B, xml.equationInfo[k].id));
  /* The model's timers follow the fixed ones without gaps or overlaps. */
  for (size_t k = 0; k < timers.size(); ++k) EXPECT_EQ(timers[k], CRV_TIMER_FIRST_MODEL + (long)k) << k;
  EXPECT_EQ(timers.back() + 4, n - 1);

  BoundRecord bound(threadData);
  LogCapture log;
  std::string message;
  EXPECT_FALSE(crvThrows(
      threadData,
      [&timers, n] {
        for (long t : timers) {
          rt_tick((int)t);
          rt_accumulate((int)t);
        }
        for (int t = (int)timers.back() + 1; t < n; ++t) rt_tick(t);
      },
      &message))
      << message;
  if (n > 32) {
    EXPECT_TRUE(crvThrows(threadData, [n] { rt_tick(n); }, &message));
    EXPECT_EQ(message, "rt_tick: timer index [" + std::to_string(n) + "] out of range [0:" + std::to_string(n - 1) + "]");
  }
  for (long t : timers) EXPECT_EQ(rt_ncall((int)t), 1u) << t;
}

TEST_F(TimerTest, TheModelsInfoDocumentFitsTheDefaultTable) {
  TestInstance t;
  ASSERT_TRUE(t.buildPomvik());
  MODEL_INFO_XML* xml = &t.data.modelData.modelDataXml;
  {
    BoundRecord bound(&t.threadData);
    std::string message;
    ASSERT_FALSE(crvThrows(&t.threadData, [xml] { modelInfoXmlInit(xml); }, &message)) << message;
  }
  ASSERT_EQ(xml->nEquations, 13);
  /* 11 fixed + 0 functions + 0 blocks + 13 equations + 4 = 28: no growth. */
  expectTableFitsTheDocument(&t.threadData, *xml, 28);
}

/* An info document with nFunctions functions and equations 1 to
 * nEquations - 1, every third of them a linear system. */
std::string infoDocument(int nFunctions, int nEquations) {
  std::string s = "<simcodedump><functions>";
  for (int f = 0; f < nFunctions; ++f) s += "<function name=\"f" + std::to_string(f) + "\"/>";
  s += "</functions><equations>";
  for (int e = 1; e < nEquations; ++e) {
    s += "<equation index=\"" + std::to_string(e) + "\">";
    s += e % 3 == 0 ? "<linear><defines name=\"x" + std::to_string(e) + "\"/></linear>"
                    : "<defines name=\"x" + std::to_string(e) + "\"/>";
    s += "</equation>";
  }
  return s + "</equations></simcodedump>";
}

TEST_F(TimerTest, AMeasuredRunGrowsTheTableByTheInfoDocumentsCounts) {
  const struct {
    int flag, nFunctions, nEquations;
    long expectedBlocks;
    int expectedCount;
  } cases[] = {
      {1, 3, 7, 2, 3 + 2 + 7 + 15},      /* blocks are the systems: fits the default table */
      {1, 20, 31, 10, 20 + 10 + 31 + 15}, /* grows */
      {2, 5, 30, 30, 5 + 30 + 30 + 15},   /* blocks are the equations */
      {0, 0, 40, 0, 40 + 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + "/" + std::to_string(c.nFunctions) + "/" + std::to_string(c.nEquations));
    crv_rt_reset();
    MeasureTimeFlagValue flag(c.flag);
    THREAD_DATA td{};
    const std::string doc = infoDocument(c.nFunctions, c.nEquations);
    MODEL_INFO_XML xml{};
    xml.fileName = "timers_info.xml";
    xml.infoXMLData = doc.c_str();
    xml.nFunctions = c.nFunctions;
    xml.nEquations = c.nEquations;
    {
      BoundRecord bound(&td);
      LogCapture log;
      std::string message;
      MODEL_INFO_XML* x = &xml;
      ASSERT_FALSE(crvThrows(&td, [x] { modelInfoXmlInit(x); }, &message)) << message;
    }
    EXPECT_EQ(xml.nProfileBlocks, c.expectedBlocks);
    expectTableFitsTheDocument(&td, xml, c.expectedCount);
    freeModelInfoXml(&xml);
  }
}

TEST(TimerCount, SaturatesRatherThanOverflows) {
  EXPECT_EQ(crv_rt_measured_timer_count(0, 0, 0), 15);
  EXPECT_EQ(crv_rt_measured_timer_count(LONG_MAX, 1, 1), INT32_MAX);
  EXPECT_EQ(crv_rt_measured_timer_count(INT32_MAX - 20, 3, 2), INT32_MAX);
}

/* ------------------------------------------------------- the real clocks */

TEST(RealClock, TockOverASleepIsInSecondsOrCycles) {
  crv_rt_reset();
  rt_tick(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  double seconds = rt_tock(2);
  EXPECT_GE(seconds, 0.045);
  EXPECT_LT(seconds, 5.0);

  ASSERT_EQ(rt_set_clock(CRV_CLOCK_CYC), 0);
  uint64_t before = RDTSC();
  rt_tick(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rt_accumulate(3);
  EXPECT_GT(rt_accumulated(3), 1e5) << "a 20 ms sleep is many cycles";
  EXPECT_GT(RDTSC(), before);

  /* The real overhead is small and positive or zero, never above a reading. */
  crv_rt_reset();
  rt_measure_overhead(0);
  rt_clear(0);
  rt_tick(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rt_accumulate(4);
  EXPECT_GT(rt_accumulated(4), 0.0);
  crv_rt_reset();
}

/* The process ends when the enlarged table cannot be had. */
TEST(TimerDeathTest, InitWithoutMemoryEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        crv_runtime_start();
        GC_set_max_heap_size(GC_get_heap_size() + (1u << 20));
        rt_init(INT32_MAX / 2);
      },
      "util/rtclock: Assertion `newmemory != 0' failed");
}

}  // namespace

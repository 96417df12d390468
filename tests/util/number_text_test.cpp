// Numbers as text: the same bytes as "%.16g" and "%i" over the values where a
// conversion of its own goes wrong first (rounding ties, the switch between
// fixed and exponent form, subnormals, the ends of the range) and over random
// bit patterns.

#include "util/number_text.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "util/number_text_cases.h"

namespace {

std::string printed(double v) {
  char text[CRV_NUMBER_TEXT_MAX];
  return std::string(text, crv_print_g16(text, v));
}

std::string byPrintf(double v) {
  char text[64];
  snprintf(text, sizeof text, "%.16g", v);
  return text;
}

TEST(NumberText, AwkwardValuesPrintAsPercentSixteenG) {
  for (double v : crvAwkwardNumbers()) {
    EXPECT_EQ(printed(v), byPrintf(v)) << byPrintf(v);
    EXPECT_EQ(printed(-v), byPrintf(-v)) << byPrintf(-v);
  }
  /* the forms themselves */
  EXPECT_EQ(printed(1e22), "1e+22");
  EXPECT_EQ(printed(1e-5), "1e-05");
  EXPECT_EQ(printed(5e-324), "4.940656458412465e-324");
  EXPECT_EQ(printed(1234567890123456.5), "1234567890123456"); /* a tie goes to the even digit */
  EXPECT_EQ(printed(-0.0), "-0");
}

TEST(NumberText, EveryBinadeAndRandomBitsPrintAsPercentSixteenG) {
  std::mt19937_64 random(7);
  for (uint64_t exponent = 0; exponent < 2047; ++exponent) {
    for (int i = 0; i < 200; ++i) {
      const uint64_t mantissa = i == 0 ? 0 : i == 1 ? (uint64_t(1) << 52) - 1 : random() >> 12;
      const uint64_t bits = exponent << 52 | mantissa;
      double v;
      memcpy(&v, &bits, sizeof v);
      ASSERT_EQ(printed(v), byPrintf(v));
    }
  }
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = random();
    double v;
    memcpy(&v, &bits, sizeof v);
    ASSERT_EQ(printed(v), byPrintf(v));
    v = std::uniform_real_distribution<double>(-1000, 1000)(random);
    ASSERT_EQ(printed(v), byPrintf(v));
  }
  /* the neighbours of each power of ten and of 10^k - 0.5 ulp of 16 digits */
  for (int k = -323; k <= 308; ++k) {
    for (const char* form : {"1e%d", "9.999999999999999e%d", "9.9999999999999995e%d", "5.0000000000000005e%d"}) {
      char text[64];
      snprintf(text, sizeof text, form, k);
      const double v = strtod(text, nullptr);
      for (double w : {v, nextafter(v, 0), nextafter(v, INFINITY)}) ASSERT_EQ(printed(w), byPrintf(w)) << text;
    }
  }
}

TEST(NumberText, IntegersPrintAsPercentI) {
  for (int v : {0, 1, -1, 42, -4, 1000000, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    char expected[64], text[CRV_NUMBER_TEXT_MAX];
    snprintf(expected, sizeof expected, "%i", v);
    EXPECT_EQ(std::string(text, crv_print_int(text, v)), expected);
  }
}

}  // namespace

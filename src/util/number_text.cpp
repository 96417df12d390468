#include "util/number_text.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <array>

/* "%.16g" rounds |v| to 16 significant digits N * 10^(X-15), then prints N
 * without its trailing zeros, in fixed form when -4 <= X < 16 and in
 * exponent form otherwise. N comes from one multiplication of v's 53-bit
 * mantissa by a 128-bit power of ten; that product is 2^-60 short of the
 * exact one at most, so only a value within that of a rounding tie is left
 * to snprintf, which decides it exactly (about one value in 10^15). */

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digits are stored as the bytes of a word");

namespace {

__extension__ typedef unsigned __int128 u128;

/* 10^q is about (hi * 2^64 + lo) * 2^exponent, hi with its top bit set, the
 * product truncated. */
struct Power {
  uint64_t hi, lo;
  int exponent;
};

/* From the largest double (10^308) to the smallest subnormal (10^-324): the
 * powers that bring the 16 digits of any double before the decimal point. */
constexpr int kMinPower = -293;
constexpr int kMaxPower = 339;

/* A 256-bit mantissa (top bit set) and its binary exponent, for building the
 * table: ten times or a tenth of it loses less than 2^-250 a step. */
struct Wide {
  uint64_t w[4];
  int exponent;
};

constexpr int bitLength(uint64_t v) {
  int n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

constexpr Wide timesTen(Wide a) {
  uint64_t carry = 0;
  for (int i = 3; i >= 0; --i) {
    const u128 product = (u128)a.w[i] * 10 + carry;
    a.w[i] = (uint64_t)product;
    carry = (uint64_t)(product >> 64);
  }
  const int s = bitLength(carry); /* 3 or 4 */
  for (int i = 3; i > 0; --i) a.w[i] = (a.w[i] >> s) | (a.w[i - 1] << (64 - s));
  a.w[0] = (a.w[0] >> s) | (carry << (64 - s));
  a.exponent += s;
  return a;
}

constexpr Wide aTenth(Wide a) {
  uint64_t quotient[5] = {};
  uint64_t remainder = 0;
  for (int i = 0; i < 5; ++i) {
    const u128 part = ((u128)remainder << 64) | (i < 4 ? a.w[i] : 0);
    quotient[i] = (uint64_t)(part / 10);
    remainder = (uint64_t)(part % 10);
  }
  const int s = 64 - bitLength(quotient[0]); /* 3 or 4 */
  for (int i = 0; i < 4; ++i) a.w[i] = (quotient[i] << s) | (quotient[i + 1] >> (64 - s));
  a.exponent -= s;
  return a;
}

constexpr std::array<Power, kMaxPower - kMinPower + 1> powersOfTen() {
  std::array<Power, kMaxPower - kMinPower + 1> table{};
  const Wide one = {{uint64_t(1) << 63, 0, 0, 0}, -255};
  Wide up = one, down = one;
  table[-kMinPower] = {up.w[0], up.w[1], up.exponent + 128};
  for (int q = 1; q <= kMaxPower; ++q) {
    up = timesTen(up);
    table[q - kMinPower] = {up.w[0], up.w[1], up.exponent + 128};
  }
  for (int q = -1; q >= kMinPower; --q) {
    down = aTenth(down);
    table[q - kMinPower] = {down.w[0], down.w[1], down.exponent + 128};
  }
  return table;
}

constexpr std::array<Power, kMaxPower - kMinPower + 1> kPowers = powersOfTen();

constexpr uint64_t kTen15 = 1000000000000000ull;
constexpr uint64_t kTen16 = 10000000000000000ull;

const char kPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* The eight decimal digits of v < 10^8 as the bytes of a word, the first
 * digit in the lowest byte, each digit's value (not yet its character):
 * quotients by 10^4, 100 and 10 taken in every lane at once. */
inline __attribute__((always_inline)) uint64_t digitBytes(uint32_t v) {
  uint64_t x = (uint64_t)(v / 10000) | ((uint64_t)(v % 10000) << 32);
  uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007Full; /* /100, exact below 43699 */
  x = q | ((x - q * 100) << 16);
  q = ((x * 103) >> 10) & 0x000F000F000F000Full; /* /10, exact below 179 */
  return q | ((x - q * 10) << 8);
}

size_t bySnprintf(char* text, double v) {
  char printed[CRV_NUMBER_TEXT_MAX + 8];
  const int n = snprintf(printed, sizeof printed, "%.16g", v);
  memcpy(text, printed, (size_t)n);
  return (size_t)n;
}

}  // namespace

size_t crv_print_g16(char* text, double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  const int biased = (int)((bits >> 52) & 0x7ff);
  if (biased == 0x7ff) /* inf and nan */
    return (size_t)(std::to_chars(text, text + CRV_NUMBER_TEXT_MAX, v, std::chars_format::general, 16).ptr - text);
  char* at = text;
  if (bits >> 63) *at++ = '-';
  if (biased == 0 && m == 0) {
    *at++ = '0';
    return (size_t)(at - text);
  }
  /* |v| = m * 2^e with 2^52 <= m < 2^53 */
  int e;
  if (biased == 0) {
    const int s = __builtin_clzll(m) - 11;
    m <<= s;
    e = -1074 - s;
  } else {
    m |= uint64_t(1) << 52;
    e = biased - 1075;
  }
  /* X is this floor(log10(2^(e+52))) or one more */
  int X = ((e + 52) * 78913) >> 18;
  uint64_t whole, fraction;
  for (;;) {
    const Power& p = kPowers[15 - X - kMinPower];
    const u128 h = (u128)m * p.hi + (uint64_t)(((u128)m * p.lo) >> 64);
    const int t = -(e + p.exponent + 64); /* |v| * 10^(15-X) = h / 2^t */
    whole = (uint64_t)(h >> t);
    fraction = (uint64_t)((h << (128 - t)) >> 64);
    if (whole < kTen16) break;
    ++X;
  }
  const uint64_t half = uint64_t(1) << 63;
  if (fraction - (half - 64) <= 128) return bySnprintf(text, v);
  uint64_t N = whole + (fraction >> 63);
  if (N == kTen16) {
    N = kTen15;
    ++X;
  }
  if (N < kTen15) return bySnprintf(text, v);

  /* The 16 digits as the bytes of a 128-bit word, stored straight to their
   * place (text has room for CRV_NUMBER_TEXT_MAX bytes, all may be written). */
  const uint64_t high = digitBytes((uint32_t)(N / 100000000)), low = digitBytes((uint32_t)(N % 100000000));
  const int count = low ? 16 - __builtin_clzll(low) / 8 : 8 - __builtin_clzll(high) / 8; /* without trailing zeros */
  const uint64_t zeros = 0x3030303030303030ull;
  const u128 digits = ((u128)(low + zeros) << 64) | (high + zeros);
  if (X < -4 || X >= 16) {
    at[0] = (char)('0' + (high & 0xf));
    at[1] = '.';
    const u128 rest = digits >> 8;
    memcpy(at + 2, &rest, 16);
    at += count > 1 ? count + 1 : 1;
    char exponent[8] = {'e', X < 0 ? '-' : '+'};
    int magnitude = X < 0 ? -X : X;
    size_t length = 4;
    if (magnitude >= 100) {
      exponent[2] = (char)('0' + magnitude / 100);
      magnitude %= 100;
      length = 5;
    }
    memcpy(exponent + length - 2, kPairs + 2 * magnitude, 2);
    memcpy(at, exponent, sizeof exponent);
    return (size_t)(at + length - text);
  }
  if (X >= 0) {
    const int before = X + 1;
    memcpy(at, &digits, 16);
    if (count <= before) return (size_t)(at + before - text);
    const u128 fraction = digits >> (8 * before);
    at[before] = '.';
    memcpy(at + before + 1, &fraction, 16);
    return (size_t)(at + count + 1 - text);
  }
  memcpy(at, "0.000000", 8);
  at += 1 - X;
  memcpy(at, &digits, 16);
  return (size_t)(at + count - text);
}

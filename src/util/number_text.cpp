#include "util/number_text.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <array>

#include <emmintrin.h>

/* "%.16g" rounds |v| to 16 significant digits N * 10^(X-15), then prints N
 * without its trailing zeros, in fixed form when -4 <= X < 16 and in
 * exponent form otherwise. N comes from one multiplication of v's 53-bit
 * mantissa by a truncated 128-bit power of ten; that product falls short of
 * the exact one by less than 2^-59, so only a value within 2^-58 of a
 * rounding tie (exact ties among them) is left to snprintf, which decides it
 * exactly. */

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digits are stored as the bytes of a word");

namespace {

__extension__ typedef unsigned __int128 u128;

/* 10^q is about (hi * 2^64 + lo) * 2^exponent, hi with its top bit set,
 * never more than 10^q. */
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

/* The eight decimal digits of v < 10^8 in the 16-bit lanes, the first digit
 * in the lowest: v / 10^4 and v % 10^4, then each of those divided by 1000,
 * 100, 10 and 1 at once (multiplications by reciprocals, exact in this
 * range), less ten times the quotient of the lane before. */
inline __m128i digitLanes(uint32_t v) {
  const __m128i value = _mm_cvtsi32_si128((int)v);
  const __m128i high = _mm_srli_epi64(_mm_mul_epu32(value, _mm_set1_epi32((int)0xd1b71759u)), 45);
  const __m128i low = _mm_sub_epi32(value, _mm_mul_epu32(high, _mm_set1_epi32(10000)));
  const __m128i both = _mm_slli_epi64(_mm_unpacklo_epi16(high, low), 2);
  const __m128i spread = _mm_unpacklo_epi32(_mm_unpacklo_epi16(both, both), _mm_unpacklo_epi16(both, both));
  const __m128i prefixes =
      _mm_mulhi_epu16(_mm_mulhi_epu16(spread, _mm_setr_epi16(8389, 5243, 13108, (short)32768, 8389, 5243, 13108,
                                                              (short)32768)),
                      _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, (short)(1 << 15), 1 << 7, 1 << 11, 1 << 13,
                                     (short)(1 << 15)));
  return _mm_sub_epi16(prefixes, _mm_slli_epi64(_mm_mullo_epi16(prefixes, _mm_set1_epi16(10)), 16));
}

/* A value within the product's error of a rounding tie: printf decides. */
__attribute__((noinline, cold)) size_t bySnprintf(char* text, double v) {
  char printed[CRV_NUMBER_TEXT_MAX + 8];
  const int n = snprintf(printed, sizeof printed, "%.16g", v);
  memcpy(text, printed, (size_t)n);
  return (size_t)n;
}

/* inf and nan as the standard library's conversion writes them. */
__attribute__((noinline, cold)) size_t notFinite(char* text, double v) {
  return (size_t)(std::to_chars(text, text + CRV_NUMBER_TEXT_MAX, v, std::chars_format::general, 16).ptr - text);
}

}  // namespace

size_t crv_print_g16(char* text, double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  const int biased = (int)((bits >> 52) & 0x7ff);
  if (__builtin_expect(biased == 0x7ff, 0)) return notFinite(text, v);
  text[0] = '-';
  char* at = text + (bits >> 63);
  if (__builtin_expect(biased == 0, 0) && m == 0) {
    *at++ = '0';
    return (size_t)(at - text);
  }
  /* |v| = m * 2^e with 2^52 <= m < 2^53 */
  int e;
  if (__builtin_expect(biased == 0, 0)) {
    const int s = __builtin_clzll(m) - 11;
    m <<= s;
    e = -1074 - s;
  } else {
    m |= uint64_t(1) << 52;
    e = biased - 1075;
  }
  /* floor((e + 52) log10(2)), exact over the doubles' range; since
   * 2^(e+52) <= |v| < 2^(e+53), |v|'s decimal exponent is this or one more */
  int X = ((e + 52) * 78913) >> 18;
  uint64_t whole, fraction;
  for (;;) {
    const Power& p = kPowers[15 - X - kMinPower];
    const u128 h = (u128)m * p.hi + (uint64_t)(((u128)m * p.lo) >> 64);
    const int t = -(e + p.exponent + 64); /* |v| * 10^(15-X) = h / 2^t */
    whole = (uint64_t)(h >> t);
    fraction = (uint64_t)((h << (128 - t)) >> 64);
    if (__builtin_expect(whole < kTen16, 1)) break;
    ++X;
  }
  const uint64_t half = uint64_t(1) << 63;
  if (__builtin_expect(fraction - (half - 64) <= 128, 0)) return bySnprintf(text, v);
  uint64_t N = whole + (fraction >> 63);
  if (__builtin_expect(N == kTen16, 0)) {
    N = kTen15;
    ++X;
  }
  if (__builtin_expect(N < kTen15, 0)) return bySnprintf(text, v);

  /* The 16 digits as the bytes of a 128-bit word, stored straight to their
   * place (text has room for CRV_NUMBER_TEXT_MAX bytes, all may be written). */
  const __m128i values = _mm_packus_epi16(digitLanes((uint32_t)(N / 100000000)), digitLanes((uint32_t)(N % 100000000)));
  /* the digits without the trailing zeros (found sooner from N when there are none) */
  const unsigned nonzero = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(values, _mm_setzero_si128())) & 0xffff;
  const int count = N % 10 ? 16 : 32 - __builtin_clz(nonzero);
  const __m128i characters = _mm_add_epi8(values, _mm_set1_epi8('0'));
  const u128 digits = (u128)(uint64_t)_mm_cvtsi128_si64(characters) |
                      (u128)(uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(characters, characters)) << 64;
  if (__builtin_expect(X < -4 || X >= 16, 0)) {
    at[0] = (char)digits;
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
    const u128 after = digits >> (8 * before);
    at[before] = '.';
    memcpy(at + before + 1, &after, 16);
    return (size_t)(at + count + 1 - text);
  }
  memcpy(at, "0.000000", 8);
  at += 1 - X;
  memcpy(at, &digits, 16);
  return (size_t)(at + count - text);
}

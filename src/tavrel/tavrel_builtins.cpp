/*
 * Implements the runtime's built-in operations on tagged values: booleans, 31-bit integers, reals,
 * options, lists, arrays, strings, global roots and timing. The boxed entry points take a thread
 * record and tagged arguments, unbox them, compute, and box the result; several only wrap a plain
 * function that other code can call directly. An operation with no result, such as an index out of
 * range, a zero integer divisor or unparsable text, calls tvc_throw instead of returning a marker.
 * Lists, arrays and strings are normally treated as immutable, so results often share cells or
 * return an argument itself.
 */
#include "tavrel/tavrel_builtins.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "util/crv_alloc_interface.h"

// One word per process-wide root. rootWord uses the root's own index here without an offset, so
// the words below TVC_LOCAL_ROOTS are not reached through it: those indices go to the thread's
// record.
tvc_value x_tvc_GC_state[TVC_GLOBAL_ROOTS];
tvc_value* const tvc_GC_state = x_tvc_GC_state;

namespace {

/* ------------------------------------------------------------- helpers */

const intptr_t INT31_MAX = ((intptr_t)1 << 30) - 1;
// The range is -1073741824 to 1073741823. It has one more negative value than positive ones, which
// is why negating or taking the absolute value of the minimum wraps back to the minimum.
const intptr_t INT31_MIN = -((intptr_t)1 << 30);

/* The low 31 bits, sign-extended: integer results wrap in 31 bits. */
inline intptr_t wrap31(uint64_t x) { return (intptr_t)((int64_t)(x << 33) >> 33); }
// Callers compute in uint64_t because unsigned overflow is defined, and only the low 31 bits
// matter here. Example: 1073741823 + 1 gives 2^30, whose bit 30 becomes the sign, so the result is
// -1073741824.
inline tvc_value box31(uint64_t x) { return tvc_mk_icon(wrap31(x)); }

inline intptr_t integerOf(tvc_value v) { return tvc_unbox_integer(v); }
// Tests the tagged word itself without unboxing it: words 0 and 1 are false, anything larger is
// true.
inline int truthOf(tvc_value v) { return (tvc_uint)v > 1; }

inline int isNil(tvc_value list) { return tvc_getheader(list) == TVC_NILHDR; }
// A cell is three words: the header in slot 0, the element in slot 1 and the following list in
// slot 2. Neither accessor checks for nil, so callers must test isNil first.
inline tvc_value head(tvc_value cell) { return tvc_slot(cell, 1); }
inline tvc_value rest(tvc_value cell) { return tvc_slot(cell, 2); }

inline tvc_uint slotCount(tvc_value v) { return TVC_HDRSLOTS(tvc_getheader(v)); }

/* k list cells in one block of the scanned heap, each with its header; a
 * block that cannot be had fails the builtin through threadData. */
tvc_uint* cellBlock(THREAD_DATA* threadData, size_t k) {
  // A product that overflows is replaced by SIZE_MAX, a request that cannot be met, so a huge k
  // takes the same out-of-memory path as an ordinary failed allocation instead of yielding a block
  // that is too small.
  size_t bytes;
  if (__builtin_mul_overflow(k, 3 * sizeof(tvc_uint), &bytes)) bytes = SIZE_MAX;
  tvc_uint* block = (tvc_uint*)crv_collected_malloc_or_null(bytes);
  if (!block) tvc_throw_out_of_memory(threadData);
  for (size_t i = 0; i < k; i++) block[3 * i] = TVC_CONSHDR;
  return block;
}
// Cell i starts at word 3 * i, so cell 2 starts at word 6. cellBlock writes only the headers; the
// caller must fill slots 1 and 2 of every cell before handing the list out.
inline tvc_value cellAt(tvc_uint* block, size_t i) { return tvc_tag_ptr(block + 3 * i); }

/* A string that is never allocated. */
struct ShortString {
  // The header comes first so that a tagged pointer to the struct reads like one to a heap string.
  // Its first factor is the text length, 3 for "inf" and 4 for "-inf", and must change with the
  // text. The unused bytes are zero, which keeps the text terminated.
  tvc_uint header;
  char bytes[8];
};
constexpr ShortString infText = {8 * 3 + 37, "inf"};
constexpr ShortString minusInfText = {8 * 4 + 37, "-inf"};
constexpr ShortString nanText = {8 * 3 + 37, "NaN"};

inline tvc_value boxReal(double d) { return tvc_mk_rcon(d); }
inline double realOf(tvc_value v) { return tvc_unbox_real(v); }

// The copy through memcpy reinterprets the bits without breaking the aliasing rules, which a
// pointer cast would do.
inline uint64_t bitsOf(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits;
}
inline double doubleOf(uint64_t bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

/* ---------------------------------------------------------------- booleans */

tvc_value boxptr_boolNot(THREAD_DATA* threadData, tvc_value b) { return tvc_mk_bcon(!truthOf(b)); }
tvc_value boxptr_boolAnd(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return tvc_mk_bcon(truthOf(a) && truthOf(b));
}
tvc_value boxptr_boolOr(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return tvc_mk_bcon(truthOf(a) || truthOf(b));
}
tvc_value boxptr_boolEq(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return tvc_mk_bcon(integerOf(a) == integerOf(b));
}

/* ---------------------------------------------------------------- integers */

tvc_value boxptr_intAdd(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return box31((uint64_t)integerOf(a) + (uint64_t)integerOf(b));
}
tvc_value boxptr_intSub(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return box31((uint64_t)integerOf(a) - (uint64_t)integerOf(b));
}
// The product is formed modulo 2^64 and then cut to 31 bits, which gives the same low bits as the
// exact product. Example: 1073741823 * 2 = 2^31 - 2 wraps to -2.
tvc_value boxptr_intMul(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return box31((uint64_t)integerOf(a) * (uint64_t)integerOf(b));
}
/* Boxed values are at most 62 bits wide, so neither quotient nor remainder
 * can overflow before the wrap. */
tvc_value boxptr_intDiv(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  intptr_t divisor = integerOf(b);
  if (divisor == 0) tvc_throw(threadData);
  return box31((uint64_t)(integerOf(a) / divisor));
}
// C's remainder takes the sign of the dividend: -7 and 3 give -1. boxptr_realMod rounds the
// quotient down instead and gives 2 for the same numbers.
tvc_value boxptr_intMod(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  intptr_t divisor = integerOf(b);
  if (divisor == 0) tvc_throw(threadData);
  return box31((uint64_t)(integerOf(a) % divisor));
}
// The negation is done on the unsigned value, so it cannot overflow. For the smallest integer the
// result 2^30 wraps back to -1073741824, so the result can be negative in that one case.
tvc_value boxptr_intAbs(THREAD_DATA* threadData, tvc_value a) {
  intptr_t i = integerOf(a);
  return box31(i < 0 ? 0 - (uint64_t)i : (uint64_t)i);
}
tvc_value boxptr_intNeg(THREAD_DATA* threadData, tvc_value a) { return box31(0 - (uint64_t)integerOf(a)); }
// Returns one of the two boxed arguments unchanged, so nothing is boxed anew.
tvc_value boxptr_intMin(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return integerOf(a) < integerOf(b) ? a : b;
}
tvc_value boxptr_intMax(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return integerOf(a) > integerOf(b) ? a : b;
}
tvc_value boxptr_intLt(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return tvc_mk_bcon(integerOf(a) < integerOf(b));
}
tvc_value boxptr_intLe(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return tvc_mk_bcon(integerOf(a) <= integerOf(b));
}
tvc_value boxptr_intEq(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return tvc_mk_bcon(integerOf(a) == integerOf(b));
}
tvc_value boxptr_intNe(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return tvc_mk_bcon(integerOf(a) != integerOf(b));
}
tvc_value boxptr_intGe(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return tvc_mk_bcon(integerOf(a) >= integerOf(b));
}
tvc_value boxptr_intGt(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return tvc_mk_bcon(integerOf(a) > integerOf(b));
}
tvc_value boxptr_intReal(THREAD_DATA* threadData, tvc_value a) { return boxReal((double)integerOf(a)); }

// The first snprintf only measures: for -42 it returns 3. The second writes those characters and a
// terminating zero, so the buffer must have room for one byte more than the string's length.
tvc_value intString(modelica_integer i) {
  /* Formatted straight into a string of the result's length. */
  int n = snprintf(NULL, 0, "%ld", (long)i);
  char* data = tvc_mk_scon_len_ret_ptr((size_t)n);
  snprintf(data, (size_t)n + 1, "%ld", (long)i);
  return tvc_finish_string(data);
}
tvc_value boxptr_intString(THREAD_DATA* threadData, tvc_value a) { return intString(integerOf(a)); }

// Hands out a shared string from a table indexed by the character code, so nothing is allocated.
// Code 0 is refused along with everything above 255.
tvc_value nobox_intStringChar(THREAD_DATA* threadData, modelica_integer code) {
  if (code < 1 || code > 255) tvc_throw(threadData);
  return tvc_strings_len1[code];
}
tvc_value boxptr_intStringChar(THREAD_DATA* threadData, tvc_value code) {
  return nobox_intStringChar(threadData, integerOf(code));
}

modelica_integer intMaxLit(void) { return INT31_MAX; }

/* ------------------------------------------------------------------- reals */

tvc_value boxptr_realAdd(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return boxReal(realOf(a) + realOf(b)); }
tvc_value boxptr_realSub(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return boxReal(realOf(a) - realOf(b)); }
tvc_value boxptr_realMul(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return boxReal(realOf(a) * realOf(b)); }
// Unlike the integer division this does not fail on a zero divisor: the result is an infinity or
// NaN by the floating-point rules.
tvc_value boxptr_realDiv(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return boxReal(realOf(a) / realOf(b)); }
// Flips the sign bit instead of subtracting from zero, so 0.0 becomes -0.0 and a NaN keeps its
// payload. boxptr_realAbs clears the same bit.
tvc_value boxptr_realNeg(THREAD_DATA* threadData, tvc_value a) {
  return boxReal(doubleOf(bitsOf(realOf(a)) ^ (UINT64_C(1) << 63)));
}
tvc_value boxptr_realAbs(THREAD_DATA* threadData, tvc_value a) {
  return boxReal(doubleOf(bitsOf(realOf(a)) & ~(UINT64_C(1) << 63)));
}
// A comparison with NaN is false, so the second argument is returned whenever either one is NaN:
// NaN and 1.0 give 1.0, but 1.0 and NaN give NaN. boxptr_realMin behaves the same way.
tvc_value boxptr_realMax(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return realOf(a) > realOf(b) ? a : b;
}
tvc_value boxptr_realMin(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return realOf(a) < realOf(b) ? a : b;
}
tvc_value boxptr_realPow(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return boxReal(pow(realOf(a), realOf(b))); }
// The quotient is rounded down, so for finite operands the result takes the sign of the divisor,
// apart from rounding: -7.0 and 3.0 give -7 + 3 * 3 = 2.0. A zero divisor gives NaN and does not
// fail.
tvc_value boxptr_realMod(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  double x = realOf(a), y = realOf(b);
  return boxReal(x - floor(x / y) * y);
}
tvc_value boxptr_realLt(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return tvc_mk_bcon(realOf(a) < realOf(b)); }
tvc_value boxptr_realLe(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return tvc_mk_bcon(realOf(a) <= realOf(b)); }
tvc_value boxptr_realEq(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return tvc_mk_bcon(realOf(a) == realOf(b)); }
tvc_value boxptr_realNe(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return tvc_mk_bcon(realOf(a) != realOf(b)); }
tvc_value boxptr_realGe(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return tvc_mk_bcon(realOf(a) >= realOf(b)); }
tvc_value boxptr_realGt(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return tvc_mk_bcon(realOf(a) > realOf(b)); }

tvc_value boxptr_realInt(THREAD_DATA* threadData, tvc_value a) {
  /* NaN, the infinities and anything beyond the integer range have no
   * integer part that a word can hold. */
  double t = trunc(realOf(a));
  // The test is written as a negated "inside the range" so that NaN, for which both comparisons
  // are false, also fails. Truncation comes first, so 1073741823.9 is still accepted and gives
  // 1073741823. The cast below is undefined for values that do not fit, so it must stay after the
  // test.
  if (!(t >= (double)INT31_MIN && t <= (double)INT31_MAX)) tvc_throw(threadData);
  return tvc_mk_icon((intptr_t)t);
}

tvc_value boxptr_realString(THREAD_DATA* threadData, tvc_value a) { return realString(realOf(a)); }

double realMaxLit(void) { return 8.777798510069901e304; }

// Formats with 16 significant digits and makes sure that the text still reads as a real. The
// infinities and NaN return static strings before any formatting, so their spelling does not
// depend on the C library.
tvc_value realString(double x) {
  if (isinf(x)) return tvc_tag_ptr(x < 0 ? &minusInfText : &infText);
  if (isnan(x)) return tvc_tag_ptr(&nanText);
  int n = snprintf(NULL, 0, "%.16g", x);
  char digits[40]; /* %.16g of a finite double: at most 24 characters */
  if (n < 0 || (size_t)n >= sizeof digits) tvc_fatal(__FILE_NAME__, __LINE__, "%.16g fits 40 characters");
  snprintf(digits, sizeof digits, "%.16g", x);

  // Skips an optional sign and the leading digits. If that reaches the end, the text looks like an
  // integer and gets ".0": 3.0 prints as "3" and becomes "3.0". For "0.5" or "1e+20" the scan
  // stops earlier and nothing is appended.
  size_t i = digits[0] == '-' ? 1 : 0;
  while (digits[i] >= '0' && digits[i] <= '9') i++;
  int integral = digits[i] == 0;
  if (digits[i] == 'E') digits[i] = 'e';

  size_t length = (size_t)n + (integral ? 2 : 0);
  char* data = tvc_mk_scon_len_ret_ptr(length);
  memcpy(data, digits, (size_t)n);
  if (integral) memcpy(data + n, ".0", 2);
  return tvc_finish_string(data);
}

/* ----------------------------------------------------------------- options */

tvc_value boxptr_isNone(THREAD_DATA* threadData, tvc_value option) { return tvc_mk_bcon(slotCount(option) == 0); }
tvc_value boxptr_isSome(THREAD_DATA* threadData, tvc_value option) { return tvc_mk_bcon(slotCount(option) == 1); }

/* ------------------------------------------------------------------- lists */

modelica_integer listLength(tvc_value list) {
  modelica_integer n = 0;
  for (; !isNil(list); list = rest(list)) n++;
  return n;
}
tvc_value boxptr_listLength(THREAD_DATA* threadData, tvc_value list) { return tvc_mk_icon(listLength(list)); }
tvc_value boxptr_listEmpty(THREAD_DATA* threadData, tvc_value list) { return tvc_mk_bcon(isNil(list)); }

tvc_value boxptr_listHead(THREAD_DATA* threadData, tvc_value list) {
  if (isNil(list)) tvc_throw(threadData);
  return head(list);
}
tvc_value boxptr_listRest(THREAD_DATA* threadData, tvc_value list) {
  if (isNil(list)) tvc_throw(threadData);
  return rest(list);
}

// Positions start at 1, and position 3 follows two links. Both a position below 1 and one past the
// end fail; the nil test after the loop catches the latter, including any position in an empty
// list.
tvc_value boxptr_listGet(THREAD_DATA* threadData, tvc_value list, tvc_value position) {
  intptr_t i = integerOf(position);
  if (i < 1) tvc_throw(threadData);
  for (; i > 1 && !isNil(list); i--) list = rest(list);
  if (isNil(list)) tvc_throw(threadData);
  return head(list);
}
// The same lookup with positions starting at 0. The sign is tested here so that a negative
// position fails before it is shifted by one.
tvc_value boxptr_listNth(THREAD_DATA* threadData, tvc_value list, tvc_value position) {
  intptr_t i = integerOf(position);
  if (i < 0) tvc_throw(threadData);
  return boxptr_listGet(threadData, list, tvc_mk_icon(i + 1));
}

int listMember(tvc_value value, tvc_value list) {
  for (; !isNil(list); list = rest(list)) {
    if (valueEq(value, head(list))) return 1;
  }
  return 0;
}
tvc_value boxptr_listMember(THREAD_DATA* threadData, tvc_value value, tvc_value list) {
  return tvc_mk_bcon(listMember(value, list));
}

tvc_value boxptr_cons(THREAD_DATA* threadData, tvc_value head, tvc_value rest) { return tvc_mk_cons(head, rest); }

// Copies the cells of first into one block and links the last copy to second, which is shared and
// not copied. The cost therefore depends on first alone. If either list is empty the other is
// returned as it is, which also keeps k at least 1 for the cellAt(block, 0) at the end.
tvc_value listAppend(tvc_value first, tvc_value second) {
  if (isNil(first)) return second;
  if (isNil(second)) return first;
  size_t k = (size_t)listLength(first);
  tvc_uint* block = cellBlock(NULL, k);
  size_t i = 0;
  for (tvc_value cell = first; !isNil(cell); cell = rest(cell), i++) {
    tvc_slots(cellAt(block, i))[1] = head(cell);
    tvc_slots(cellAt(block, i))[2] = i + 1 < k ? cellAt(block, i + 1) : second;
  }
  return cellAt(block, 0);
}
tvc_value boxptr_listAppend(THREAD_DATA* threadData, tvc_value first, tvc_value second) {
  return listAppend(first, second);
}

// Builds new cells and leaves the argument intact, in contrast to listReverseInPlace.
tvc_value listReverse(tvc_value list) {
  tvc_value reversed = tvc_mk_nil();
  for (; !isNil(list); list = rest(list)) reversed = tvc_mk_cons(head(list), reversed);
  return reversed;
}
tvc_value boxptr_listReverse(THREAD_DATA* threadData, tvc_value list) { return listReverse(list); }

// Turns the links of the existing cells around and allocates no cells. The old list is destroyed:
// the caller's former first cell becomes the last one, and every other list sharing these cells
// changes too. Use it only on cells that nobody else holds.
tvc_value listReverseInPlace(tvc_value list) {
  tvc_value reversed = tvc_mk_nil();
  while (!isNil(list)) {
    // The link must be read before the next line overwrites it, or the remaining cells would be
    // lost.
    tvc_value next = rest(list);
    tvc_slots(list)[2] = reversed;
    reversed = list;
    list = next;
  }
  return reversed;
}
tvc_value boxptr_listReverseInPlace(THREAD_DATA* threadData, tvc_value list) { return listReverseInPlace(list); }

// Positions start at 0. The cells after the deleted one are shared with the argument and those
// before it are copied: deleting position 1 of 10, 20, 30 copies the cell of 10 and links it to
// the existing cell of 30. A position at or past the end fails before anything is allocated.
tvc_value boxptr_listDelete(THREAD_DATA* threadData, tvc_value list, tvc_value position) {
  intptr_t n = integerOf(position);
  if (n < 0) tvc_throw(threadData);
  tvc_value deleted = list;
  for (intptr_t i = 0; i < n && !isNil(deleted); i++) deleted = rest(deleted);
  if (isNil(deleted)) tvc_throw(threadData);
  if (n == 0) return rest(deleted);
  /* The n cells before the deleted one, copied into one block. */
  tvc_uint* block = cellBlock(threadData, (size_t)n);
  tvc_value cell = list;
  for (intptr_t i = 0; i < n; i++, cell = rest(cell)) {
    tvc_slots(cellAt(block, i))[1] = head(cell);
    tvc_slots(cellAt(block, i))[2] = i + 1 < n ? cellAt(block, i + 1) : rest(deleted);
  }
  return cellAt(block, 0);
}

tvc_value listArray(tvc_value list) {
  size_t n = (size_t)listLength(list);
  tvc_value array = tvc_mk_box_no_assign(n, TVC_ARRAY_CTOR);
  for (size_t i = 1; i <= n; i++, list = rest(list)) tvc_slots(array)[i] = head(list);
  return array;
}
tvc_value boxptr_listArray(THREAD_DATA* threadData, tvc_value list) { return listArray(list); }

/* ------------------------------------------------------------------ arrays */

tvc_value boxptr_arrayGet(THREAD_DATA* threadData, tvc_value array, tvc_value position) {
  // Positions start at 1, matching the slots, since slot 0 is the header. The sign is tested first
  // because the comparison with the slot count is unsigned. boxptr_arrayNth starts at 0 and adds
  // one.
  intptr_t i = integerOf(position);
  if (i < 1 || (tvc_uint)i > slotCount(array)) tvc_throw(threadData);
  return tvc_slot(array, (tvc_uint)i);
}
tvc_value boxptr_arrayNth(THREAD_DATA* threadData, tvc_value array, tvc_value position) {
  intptr_t i = integerOf(position);
  if (i < 0 || (tvc_uint)i >= slotCount(array)) tvc_throw(threadData);
  return tvc_slot(array, (tvc_uint)i + 1);
}

// Returns a new array one slot longer and leaves the old one unchanged. Every call copies all n
// slots, so growing an array element by element takes quadratic time.
tvc_value arrayAdd(tvc_value array, tvc_value value) {
  size_t n = slotCount(array);
  tvc_value bigger = tvc_mk_box_no_assign(n + 1, TVC_ARRAY_CTOR);
  memcpy(tvc_slots(bigger) + 1, tvc_slots(array) + 1, n * sizeof(tvc_value));
  tvc_slots(bigger)[n + 1] = value;
  return bigger;
}
tvc_value boxptr_arrayAdd(THREAD_DATA* threadData, tvc_value array, tvc_value value) { return arrayAdd(array, value); }

// A shallow copy: the slots are copied, but the values they point to are shared.
tvc_value arrayCopy(tvc_value array) {
  return tvc_mk_box_arr(slotCount(array), TVC_ARRAY_CTOR, tvc_slots(array) + 1);
}
tvc_value boxptr_arrayCopy(THREAD_DATA* threadData, tvc_value array) { return arrayCopy(array); }

// Has no thread record among its parameters, so a negative size fails through the one bound to the
// calling thread. All slots receive the same word, so a pointer value is shared by all of them.
tvc_value arrayCreate(modelica_integer n, tvc_value value) {
  if (n < 0) tvc_throw(crv_bound_thread_data());
  tvc_value array = tvc_mk_box_no_assign((size_t)n, TVC_ARRAY_CTOR);
  for (modelica_integer i = 1; i <= n; i++) tvc_slots(array)[i] = value;
  return array;
}

// Runs from the last slot to the first because cells are added at the front, which gives the list
// in array order without a reversal. An empty array skips the loop and gives nil.
tvc_value arrayList(tvc_value array) {
  tvc_value list = tvc_mk_nil();
  for (tvc_uint i = slotCount(array); i >= 1; i--) list = tvc_mk_cons(tvc_slot(array, i), list);
  return list;
}
tvc_value boxptr_arrayList(THREAD_DATA* threadData, tvc_value array) { return arrayList(array); }

/* ----------------------------------------------------------------- strings */

namespace {

inline const unsigned char* bytesOf(tvc_value s) { return (const unsigned char*)tvc_string_data(s); }

// Starts at 5381 and for each byte multiplies by 33 and adds it, wrapping at 32 bits. "a" gives
// 5381 * 33 + 97 = 177670. Bytes are read as unsigned, so the result does not depend on the
// platform's char.
uint32_t djb2(tvc_value s) {
  uint32_t hash = 5381;
  const unsigned char* b = bytesOf(s);
  for (size_t i = 0, n = tvc_string_length(s); i < n; i++) hash = hash * 33 + b[i];
  return hash;
}

size_t checkedSum(size_t a, size_t b) {
  size_t sum;
  if (__builtin_add_overflow(a, b, &sum)) tvc_fatal(__FILE_NAME__, __LINE__, "string length fits size_t");
  return sum;
}

/* The 1-based position within 1 ... length, else the failure. */
size_t checkedPosition(THREAD_DATA* threadData, tvc_value s, intptr_t position) {
  if (position < 1 || (size_t)position > tvc_string_length(s)) tvc_throw(threadData);
  return (size_t)position;
}

}  // namespace

tvc_value boxptr_stringLength(THREAD_DATA* threadData, tvc_value s) {
  return tvc_mk_icon((intptr_t)tvc_string_length(s));
}

// The sum of the bytes read as signed, so a byte of 128 or more lowers it: 0xE9 adds -23. The
// order of the characters has no influence, so "ab" and "ba" collide.
modelica_integer stringHash(tvc_value s) {
  modelica_integer sum = 0;
  const signed char* b = (const signed char*)tvc_string_data(s);
  for (size_t i = 0, n = tvc_string_length(s); i < n; i++) sum += b[i];
  return sum;
}
tvc_value boxptr_stringHash(THREAD_DATA* threadData, tvc_value s) { return tvc_mk_icon(stringHash(s)); }

// Reads the 32-bit hash as a signed number and returns its magnitude: 0xFFFFFFFF becomes -1 and
// gives 1.
modelica_integer stringHashDjb2(tvc_value s) {
  modelica_integer h = (int32_t)djb2(s);
  return h < 0 ? -h : h;
}
tvc_value boxptr_stringHashDjb2(THREAD_DATA* threadData, tvc_value s) { return tvc_mk_icon(stringHashDjb2(s)); }

modelica_integer stringHashDjb2Mod(tvc_value s, modelica_integer m) {
  if (m == 0) tvc_throw(crv_bound_thread_data());
  return (modelica_integer)(djb2(s) % (unsigned long)m);
}
tvc_value boxptr_stringHashDjb2Mod(THREAD_DATA* threadData, tvc_value s, tvc_value m) {
  intptr_t modulus = integerOf(m);
  if (modulus == 0) tvc_throw(threadData);
  return tvc_mk_icon((intptr_t)(djb2(s) % (unsigned long)modulus));
}

// The shifts multiply the previous hash by 64 + 65536 - 1 = 65599, modulo 2^32. "ab" gives 97 *
// 65599 + 98 = 6363201.
modelica_integer stringHashSdbm(tvc_value s) {
  uint32_t hash = 0;
  const unsigned char* b = bytesOf(s);
  for (size_t i = 0, n = tvc_string_length(s); i < n; i++) hash = b[i] + (hash << 6) + (hash << 16) - hash;
  return (modelica_integer)hash;
}
tvc_value boxptr_stringHashSdbm(THREAD_DATA* threadData, tvc_value s) { return tvc_mk_icon(stringHashSdbm(s)); }

// Returns the byte as a signed value, so 0xE9 gives -23, whereas nobox_stringCharInt returns 233
// for the same character.
modelica_integer nobox_stringGet(THREAD_DATA* threadData, tvc_value s, modelica_integer position) {
  size_t i = checkedPosition(threadData, s, position);
  return (signed char)tvc_string_data(s)[i - 1];
}
tvc_value boxptr_stringGet(THREAD_DATA* threadData, tvc_value s, tvc_value position) {
  return tvc_mk_icon(nobox_stringGet(threadData, s, integerOf(position)));
}

tvc_value boxptr_stringGetStringChar(THREAD_DATA* threadData, tvc_value s, tvc_value position) {
  size_t i = checkedPosition(threadData, s, integerOf(position));
  return tvc_mk_scon_n(tvc_string_data(s) + i - 1, 1);
}

modelica_integer nobox_stringCharInt(THREAD_DATA* threadData, tvc_value s) {
  if (tvc_string_length(s) != 1) tvc_throw(threadData);
  return bytesOf(s)[0];
}
tvc_value boxptr_stringCharInt(THREAD_DATA* threadData, tvc_value s) {
  return tvc_mk_icon(nobox_stringCharInt(threadData, s));
}

// Builds a new string with one byte replaced and leaves s unchanged. Both checks come before the
// allocation, so a failing call creates nothing.
tvc_value boxptr_stringUpdateStringChar(THREAD_DATA* threadData, tvc_value s, tvc_value c, tvc_value position) {
  if (tvc_string_length(c) != 1) tvc_throw(threadData);
  size_t i = checkedPosition(threadData, s, integerOf(position));
  size_t n = tvc_string_length(s);
  char* data = tvc_mk_scon_len_ret_ptr(n);
  memcpy(data, tvc_string_data(s), n);
  data[i - 1] = tvc_string_data(c)[0];
  return tvc_finish_string(data);
}

// Both ends are included and count from 1: 2 and 4 on "hello" give "ell", 4 - 2 + 1 = 3 bytes.
// Since start may not exceed stop, an empty substring cannot be requested and fails.
tvc_value boxptr_substring(THREAD_DATA* threadData, tvc_value s, tvc_value start, tvc_value stop) {
  intptr_t from = integerOf(start), to = integerOf(stop);
  if (from < 1 || from > to || (size_t)to > tvc_string_length(s)) tvc_throw(threadData);
  return tvc_mk_scon_n(tvc_string_data(s) + from - 1, (size_t)(to - from + 1));
}

tvc_value stringAppend(tvc_value a, tvc_value b) {
  size_t na = tvc_string_length(a), nb = tvc_string_length(b);
  if (na == 0) return b;
  if (nb == 0) return a;
  char* data = tvc_mk_scon_len_ret_ptr(checkedSum(na, nb));
  memcpy(data, tvc_string_data(a), na);
  memcpy(data + na, tvc_string_data(b), nb);
  return tvc_finish_string(data);
}
tvc_value boxptr_stringAppend(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return stringAppend(a, b); }

tvc_value stringAppendList(tvc_value list) { return stringDelimitList(list, tvc_emptystring); }

// Measures first and then fills one buffer of the exact length: "a", "b", "c" joined by ", " need
// 3 + 2 * 2 = 7 bytes. A list whose strings are all empty returns the empty string without any
// delimiters, and a single element is returned itself, not copied.
tvc_value stringDelimitList(tvc_value list, tvc_value delimiter) {
  if (isNil(list)) return tvc_emptystring;
  size_t total = 0, count = 0;
  for (tvc_value cell = list; !isNil(cell); cell = rest(cell), count++) total = checkedSum(total, tvc_string_length(head(cell)));
  if (total == 0) return tvc_emptystring;
  if (count == 1) return head(list);

  size_t nd = tvc_string_length(delimiter);
  size_t delimiters;
  if (__builtin_mul_overflow(nd, count - 1, &delimiters)) tvc_fatal(__FILE_NAME__, __LINE__, "string length fits size_t");
  char* data = tvc_mk_scon_len_ret_ptr(checkedSum(total, delimiters));
  char* at = data;
  for (tvc_value cell = list; !isNil(cell); cell = rest(cell)) {
    // The first cell is recognized by its identity, so a delimiter goes before every element but
    // the first, count - 1 in all as measured above.
    if (cell != list) {
      memcpy(at, tvc_string_data(delimiter), nd);
      at += nd;
    }
    size_t n = tvc_string_length(head(cell));
    memcpy(at, tvc_string_data(head(cell)), n);
    at += n;
  }
  return tvc_finish_string(data);
}
tvc_value boxptr_stringDelimitList(THREAD_DATA* threadData, tvc_value list, tvc_value delimiter) {
  return stringDelimitList(list, delimiter);
}

tvc_value stringListStringChar(tvc_value s) {
  tvc_value list = tvc_mk_nil();
  for (size_t i = tvc_string_length(s); i >= 1; i--) list = tvc_mk_cons(tvc_mk_scon_n(tvc_string_data(s) + i - 1, 1), list);
  return list;
}

// Compares bytes as unsigned values over the common length; on a tie the shorter string comes
// first, so "ab" sorts before "abc". memcmp promises only a sign, so the result is reduced to -1,
// 0 or 1.
int tvc_stringCompare(tvc_value a, tvc_value b) {
  size_t na = tvc_string_length(a), nb = tvc_string_length(b);
  int c = memcmp(tvc_string_data(a), tvc_string_data(b), na < nb ? na : nb);
  if (c == 0) c = na < nb ? -1 : na > nb ? 1 : 0;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
tvc_value boxptr_stringCompare(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return tvc_mk_icon(tvc_stringCompare(a, b));
}

tvc_value boxptr_stringEqual(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  size_t n = tvc_string_length(a);
  // The lengths are compared first, which keeps memcmp within both strings.
  return tvc_mk_bcon(n == tvc_string_length(b) && memcmp(tvc_string_data(a), tvc_string_data(b), n) == 0);
}
tvc_value boxptr_stringEq(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  return boxptr_stringEqual(threadData, a, b);
}

double nobox_stringReal(THREAD_DATA* threadData, tvc_value s) {
  const char* text = tvc_string_data(s);
  char* end = NULL;
  errno = 0;
  double d = strtod(text, &end);
  // strtod can set ERANGE for underflow as well. Only the overflow to infinity is refused; a
  // number too small to represent is accepted with the tiny or zero value returned. errno must be
  // cleared beforehand because strtod does not reset it on success.
  int overflow = errno == ERANGE && isinf(d);
  // end equal to text means that no number was found. The comparison with the string's length
  // refuses trailing characters, as in "1.5x", and also a zero byte inside the string, where
  // strtod would stop.
  if (overflow || end == text || end != text + tvc_string_length(s)) tvc_throw(threadData);
  return d;
}
tvc_value boxptr_stringReal(THREAD_DATA* threadData, tvc_value s) { return boxReal(nobox_stringReal(threadData, s)); }

modelica_integer nobox_stringInt(THREAD_DATA* threadData, tvc_value s) {
  const char* text = tvc_string_data(s);
  char* end = NULL;
  errno = 0;
  long i = strtol(text, &end, 10);
  // strtol checks the range of long, while values here must fit 31 bits, so "1073741824" is
  // refused although strtol can read it. The text must be consumed completely, as in
  // nobox_stringReal.
  int outOfRange = errno == ERANGE || i < INT31_MIN || i > INT31_MAX;
  if (outOfRange || end == text || end != text + tvc_string_length(s)) tvc_throw(threadData);
  return i;
}
tvc_value boxptr_stringInt(THREAD_DATA* threadData, tvc_value s) { return tvc_mk_icon(nobox_stringInt(threadData, s)); }

/* ------------------------------------------------------------------ others */

void boxptr_print(THREAD_DATA* threadData, tvc_value s) {
  // Writes by length, so a zero byte inside the string does not end the output.
  fwrite(tvc_string_data(s), 1, tvc_string_length(s), stdout);
}

tvc_value boxptr_valueConstructor(THREAD_DATA* threadData, tvc_value value) {
  // An immediate value is not a pointer and has no header to read, so it must be refused before
  // tvc_getheader.
  if (tvc_is_immediate(value)) tvc_throw(threadData);
  return tvc_mk_icon((intptr_t)TVC_HDRCTOR(tvc_getheader(value)));
}

tvc_value boxptr_valueEq(THREAD_DATA* threadData, tvc_value a, tvc_value b) { return tvc_mk_bcon(valueEq(a, b)); }

tvc_value boxptr_equality(THREAD_DATA* threadData, tvc_value a, tvc_value b) {
  if (!valueEq(a, b)) tvc_throw(threadData);
  return tvc_mk_bcon(1);
}

namespace {

/* The root word of index i, or the failure for an index outside 0 ... 1023. */
tvc_value* rootWord(THREAD_DATA* threadData, intptr_t i) {
  if (i < 0 || i >= TVC_GLOBAL_ROOTS) tvc_throw(threadData);
  // Low indices are private to a thread and live in its record, the given one or else the one
  // bound to the thread. The remaining indices are shared by the whole process.
  if (i < TVC_LOCAL_ROOTS) {
    THREAD_DATA* td = threadData ? threadData : crv_bound_thread_data();
    if (!td) tvc_throw(threadData);
    return (tvc_value*)&THREAD_DATA_LOCAL_ROOT(td, i);
  }
  return &x_tvc_GC_state[i];
}

}  // namespace

/* The process-wide words are shared between threads: whole-word atomic
 * stores and loads. */
void boxptr_setGlobalRoot(THREAD_DATA* threadData, tvc_value index, tvc_value value) {
  // The release store pairs with the acquire load in nobox_getGlobalRoot: a thread that reads the
  // new pointer also sees everything written to the object before it was stored.
  __atomic_store_n(rootWord(threadData, integerOf(index)), value, __ATOMIC_RELEASE);
}

tvc_value nobox_getGlobalRoot(THREAD_DATA* threadData, modelica_integer index) {
  tvc_value value = __atomic_load_n(rootWord(threadData, index), __ATOMIC_ACQUIRE);
  // A zero word means that no value has been set, which is a failure and not a result.
  if (!value) tvc_throw(threadData);
  return value;
}
tvc_value boxptr_getGlobalRoot(THREAD_DATA* threadData, tvc_value index) {
  return nobox_getGlobalRoot(threadData, integerOf(index));
}

namespace {
std::atomic<long> tickCounter{0};

/* INT64_MIN: not called yet. */
const int64_t NOT_STARTED = INT64_MIN;
std::atomic<int64_t> clockStart{NOT_STARTED};

int64_t monotonicNanoseconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}
}  // namespace

// Returns the value before the increment, so the first call gives 0, and concurrent callers
// receive different numbers.
modelica_integer tick(void) { return tickCounter.fetch_add(1); }

/* Elapsed time, not processor time: a caller that waits between two calls
 * sees the wait. */
double tvc_clock(void) {
  int64_t now = monotonicNanoseconds();
  int64_t start = NOT_STARTED;
  // The first call swaps its own time in and returns 0. On later calls the exchange fails and
  // loads the stored start time into start, which the next line subtracts: 1500000000 ns later
  // gives 1.5 seconds.
  if (clockStart.compare_exchange_strong(start, now)) return 0.0;
  return (double)(now - start) / 1e9;
}

// Puts the marker back, so the next tvc_clock call becomes the new zero point and returns 0.0.
void crv_tvc_clock_restart(void) { clockStart.store(NOT_STARTED); }

tvc_value setStackOverflowSignal(tvc_value value) { return value; }

tvc_value referenceDebugString(void* reference) { return tvc_mk_scon("Unknown symbol"); }

/*
 * Pins down the results, the sharing and the failures of the Tavrel builtins, from logic, numbers,
 * strings, lists and arrays to global roots, the tick counter and the clock. Tests call the
 * boxptr_ forms, which take a thread record and tagged values, next to nobox_ and plain forms that
 * pass numbers such as indices and lengths raw. Where a result must be the very same object and
 * not just an equal one, the value words themselves are compared. A failing builtin makes a long
 * jump to the catch point held in the thread record, and failsTvc tells whether that happened.
 * Plain forms have no record argument, so a BoundRecord has to be alive around a call of theirs
 * that is expected to fail. The process-wide roots and the collector's failure hook outlive a
 * call, so the tests that set them also reset them.
 */
#include "tavrel/tavrel_builtins.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/log_capture.h"
#include "tavrel/tavrel_test_support.h"

namespace {

using namespace tavrel_test;

// The bounds of a signed 31-bit integer, 2^30 - 1 and -2^30. The wrapping, conversion and parsing
// cases below are built around them.
const intptr_t MAX31 = 1073741823;
const intptr_t MIN31 = -1073741824;

// A minimal one-field record description, needed because a record value refers to its description.
const char* const FIELDS[] = {"a"};
const record_description RECORD = {"R", "R", FIELDS};

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class TavrelBuiltins : public TavrelTest {};

/* ---------------------------------------------------------------- booleans */

TEST_F(TavrelBuiltins, BooleanLogic) {
  // odd is a raw word, not one made from an integer. Truth is judged with the lowest bit dropped:
  // 7 gives 3 and is true, while the raw word 1 further down gives 0 and is false.
  tvc_value f = I(0), t = I(1), odd = (tvc_value)(tvc_uint)7;
  EXPECT_EQ(boxptr_boolNot(&td_, f), t);
  EXPECT_EQ(boxptr_boolNot(&td_, t), f);
  EXPECT_EQ(boxptr_boolNot(&td_, odd), f) << "any word above 1 is true";
  EXPECT_EQ(boxptr_boolNot(&td_, (tvc_value)(tvc_uint)1), t) << "the word 1 is not";
  EXPECT_EQ(boxptr_boolAnd(&td_, t, odd), t);
  EXPECT_EQ(boxptr_boolAnd(&td_, t, f), f);
  EXPECT_EQ(boxptr_boolOr(&td_, f, odd), t);
  EXPECT_EQ(boxptr_boolOr(&td_, f, f), f);
  EXPECT_EQ(boxptr_boolEq(&td_, t, t), t);
  EXPECT_EQ(boxptr_boolEq(&td_, t, f), f);
  // The raw word 3 halves to 1, which is the value of t, so the two are equal.
  EXPECT_EQ(boxptr_boolEq(&td_, (tvc_value)(tvc_uint)3, t), t) << "only the value halves count";
}

/* ---------------------------------------------------------------- integers */

TEST_F(TavrelBuiltins, IntegerArithmeticWrapsIn31Bits) {
  using Op = tvc_value (*)(THREAD_DATA*, tvc_value, tvc_value);
  // Results wrap modulo 2^31 into the signed 31-bit range. MAX31 + 1 is 2^30, which becomes 2^30 -
  // 2^31 = MIN31; 65536 * 32768 is 2^31 and becomes 0; 32768 * 32768 is 2^30 and becomes MIN31, as
  // does MIN31 / -1. Division drops the fraction towards zero, so -7 / 2 is -3 and the remainder
  // is -7 - (-3 * 2) = -1.
  struct {
    const char* what;
    Op op;
    intptr_t a, b, result;
  } cases[] = {
      {"add", boxptr_intAdd, 2, 3, 5},
      {"add wraps", boxptr_intAdd, MAX31, 1, MIN31},
      {"sub", boxptr_intSub, 2, 3, -1},
      {"sub wraps", boxptr_intSub, MIN31, 1, MAX31},
      {"mul", boxptr_intMul, -6, 7, -42},
      {"mul wraps", boxptr_intMul, 65536, 32768, 0},
      {"mul wraps to negative", boxptr_intMul, 32768, 32768, MIN31},
      {"div truncates", boxptr_intDiv, -7, 2, -3},
      {"div", boxptr_intDiv, 7, -2, -3},
      {"div wraps", boxptr_intDiv, MIN31, -1, MIN31},
      {"mod takes the dividend's sign", boxptr_intMod, -7, 2, -1},
      {"mod", boxptr_intMod, 7, -2, 1},
      {"min", boxptr_intMin, -3, 2, -3},
      {"max", boxptr_intMax, -3, 2, 2},
      {"lt", boxptr_intLt, 1, 2, 1},
      {"lt equal", boxptr_intLt, 2, 2, 0},
      {"le", boxptr_intLe, 2, 2, 1},
      {"eq", boxptr_intEq, 2, 2, 1},
      {"ne", boxptr_intNe, 2, 2, 0},
      {"ge", boxptr_intGe, 1, 2, 0},
      {"gt", boxptr_intGt, 3, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The comparisons return the integers 0 and 1, so they can share this check with the
    // arithmetic.
    EXPECT_EQ(integer(c.op(&td_, I(c.a), I(c.b))), c.result);
  }
  EXPECT_EQ(integer(boxptr_intAbs(&td_, I(-5))), 5);
  // The magnitude 2^30 is one more than MAX31, so the absolute value and the negation of MIN31
  // both come back as MIN31.
  EXPECT_EQ(integer(boxptr_intAbs(&td_, I(MIN31))), MIN31) << "wraps";
  EXPECT_EQ(integer(boxptr_intNeg(&td_, I(5))), -5);
  EXPECT_EQ(integer(boxptr_intNeg(&td_, I(MIN31))), MIN31);
  EXPECT_EQ(real(boxptr_intReal(&td_, I(-3))), -3.0);
  EXPECT_EQ(intMaxLit(), 1073741823);
}

TEST_F(TavrelBuiltins, IntegerTexts) {
  EXPECT_EQ(text(intString(-42)), "-42");
  // The plain form is not bound to 31 bits: it takes a wider integer and prints it whole.
  EXPECT_EQ(text(intString(1234567890123L)), "1234567890123");
  EXPECT_EQ(text(boxptr_intString(&td_, I(MIN31))), "-1073741824");
  // One-digit numbers come from the shared table of one-character strings, indexed by character
  // code. The pointers are compared, so a freshly allocated "7" would fail here.
  for (int i = 0; i <= 9; i++) EXPECT_EQ(intString(i), tvc_strings_len1['0' + i]);
  // 255 and 1 are the outermost codes accepted; 0 and 256 are among the failures tested further
  // down.
  EXPECT_EQ(boxptr_intStringChar(&td_, I(255)), tvc_strings_len1[255]);
  EXPECT_EQ(nobox_intStringChar(&td_, 1), tvc_strings_len1[1]);
}

/* ------------------------------------------------------------------- reals */

TEST_F(TavrelBuiltins, RealArithmetic) {
  using Op = tvc_value (*)(THREAD_DATA*, tvc_value, tvc_value);
  // The operands and results are exact in binary, which is why they can be compared without a
  // tolerance. Unlike the integer remainder, the real one follows the divisor's sign: -7 -
  // floor(-3.5) * 2 = 1, where intMod gives -1.
  struct {
    const char* what;
    Op op;
    double a, b, result;
  } cases[] = {
      {"add", boxptr_realAdd, 1.5, 2.25, 3.75},
      {"sub", boxptr_realSub, 1.5, 2.25, -0.75},
      {"mul", boxptr_realMul, 1.5, -2.0, -3.0},
      {"div", boxptr_realDiv, 1.0, 8.0, 0.125},
      {"pow", boxptr_realPow, 2.0, 10.0, 1024.0},
      {"mod of a negative", boxptr_realMod, -7.0, 2.0, 1.0},
      {"mod", boxptr_realMod, 7.5, 2.0, 1.5},
      {"max", boxptr_realMax, 1.0, 2.0, 2.0},
      {"min", boxptr_realMin, 1.0, 2.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(real(c.op(&td_, D(c.a), D(c.b))), c.result);
  }
  // A comparison with NaN is false, so max and min fall through to their second operand. The value
  // words are compared because NaN is not equal to itself as a number.
  tvc_value nan = D(NAN), one = D(1.0);
  EXPECT_EQ(boxptr_realMax(&td_, nan, one), one) << "the first only when strictly greater";
  EXPECT_EQ(boxptr_realMax(&td_, one, nan), nan);
  EXPECT_EQ(boxptr_realMin(&td_, nan, one), one);

  /* A tie is no "strictly greater (smaller)": the second operand, itself. */
  tvc_value zero = D(0.0), minusZero = D(-0.0), otherOne = D(1.0);
  // 0.0 and -0.0 are equal as numbers, so the sign tells which operand came back. For the two ones
  // the number cannot tell, and the value word has to.
  struct {
    const char* what;
    Op op;
    tvc_value a, b;
  } ties[] = {
      {"max of 0.0 and -0.0", boxptr_realMax, zero, minusZero},
      {"max of -0.0 and 0.0", boxptr_realMax, minusZero, zero},
      {"min of 0.0 and -0.0", boxptr_realMin, zero, minusZero},
      {"min of -0.0 and 0.0", boxptr_realMin, minusZero, zero},
      {"max of equal values", boxptr_realMax, one, otherOne},
      {"min of equal values", boxptr_realMin, one, otherOne},
  };
  for (const auto& c : ties) {
    SCOPED_TRACE(c.what);
    const tvc_value result = c.op(&td_, c.a, c.b);
    EXPECT_EQ(result, c.b);
    EXPECT_EQ(signbit(real(result)), signbit(real(c.b)));
  }

  // Negating 0.0 must give -0.0. An implementation as 0 - x would give 0.0 and fail here.
  EXPECT_TRUE(signbit(real(boxptr_realNeg(&td_, D(0.0)))));
  EXPECT_EQ(real(boxptr_realNeg(&td_, D(2.5))), -2.5);
  // A NaN cannot be compared by value, so the sign bit is all that can be checked.
  EXPECT_TRUE(signbit(real(boxptr_realNeg(&td_, D(NAN)))) != signbit((double)NAN)) << "the sign bit flips";
  EXPECT_FALSE(signbit(real(boxptr_realAbs(&td_, D(-0.0)))));
  EXPECT_EQ(real(boxptr_realAbs(&td_, D(-3.0))), 3.0);

  using Cmp = tvc_value (*)(THREAD_DATA*, tvc_value, tvc_value);
  // The columns hold the expected answers for 1.0 against 2.0, 2.0 against 2.0 and NaN against
  // 2.0. With NaN, "not equal" is the one comparison that is true, so ge must not be written as
  // the negation of lt.
  struct {
    const char* what;
    Cmp op;
    int lessThan, equal, nan;
  } comparisons[] = {
      {"lt", boxptr_realLt, 1, 0, 0}, {"le", boxptr_realLe, 1, 1, 0}, {"eq", boxptr_realEq, 0, 1, 0},
      {"ne", boxptr_realNe, 1, 0, 1}, {"ge", boxptr_realGe, 0, 1, 0}, {"gt", boxptr_realGt, 0, 0, 0},
  };
  for (const auto& c : comparisons) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.op(&td_, D(1.0), D(2.0)), I(c.lessThan));
    EXPECT_EQ(c.op(&td_, D(2.0), D(2.0)), I(c.equal));
    EXPECT_EQ(c.op(&td_, D(NAN), D(2.0)), I(c.nan));
  }

  // The fraction is cut off towards zero, not rounded and not floored: -2.7 becomes -2.
  EXPECT_EQ(boxptr_realInt(&td_, D(-2.7)), I(-2));
  EXPECT_EQ(boxptr_realInt(&td_, D(2.7)), I(2));
  // The range applies to the number after truncation: 1073741823.9 lies above MAX31 but truncates
  // to it and is accepted.
  EXPECT_EQ(boxptr_realInt(&td_, D(1073741823.9)), I(MAX31));
  // Dividing by a power of two is exact at this size, so equality can be asked for.
  EXPECT_EQ(realMaxLit(), DBL_MAX / 2048);
}

TEST_F(TavrelBuiltins, RealStrings) {
  // A finite number is written with at most 16 significant digits, and ".0" is added when the text
  // would otherwise look like an integer. 1e15 still fits as 16 plain digits, while 1e16 needs 17
  // and switches to an exponent, which gets no ".0". The text need not read back as the same
  // number: 0.1 + 0.2 prints as 0.3, and the text for -DBL_MAX is rounded to a magnitude beyond
  // DBL_MAX.
  struct {
    double x;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {1e16, "1e+16"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {-0.0, "-0.0"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {NAN, "NaN"},
      {-5.0, "-5.0"},
      {123.456, "123.456"},
      {1e-5, "1e-05"},
      {0.1 + 0.2, "0.3"}, /* 16 significant digits, not 17 */
      {1.0 / 3, "0.3333333333333333"},
      {-DBL_MAX, "-1.797693134862316e+308"},
      {DBL_TRUE_MIN, "4.940656458412465e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tvc_value s = realString(c.x);
    EXPECT_EQ(text(s), c.text);
    // The header encodes the length, so this shows that the string is sized to its text and not to
    // some larger formatting buffer.
    EXPECT_EQ(tvc_getheader(s), TVC_STRINGHDR(strlen(c.text)));
    EXPECT_EQ(text(boxptr_realString(&td_, D(c.x))), c.text);
  }
}

/* ------------------------------------------------------------ options, lists */

TEST_F(TavrelBuiltins, Options) {
  EXPECT_EQ(boxptr_isNone(&td_, tvc_mk_none()), I(1));
  EXPECT_EQ(boxptr_isNone(&td_, tvc_mk_some(I(1))), I(0));
  EXPECT_EQ(boxptr_isSome(&td_, tvc_mk_some(I(1))), I(1));
  EXPECT_EQ(boxptr_isSome(&td_, tvc_mk_none()), I(0));
}

// Walks the cells of a list: slot 1 holds the element, slot 2 the rest, and the nil header ends
// the walk. The elements must be integers; nil gives an empty vector.
std::vector<intptr_t> integers(tvc_value list) {
  std::vector<intptr_t> out;
  for (; tvc_getheader(list) != TVC_NILHDR; list = tvc_slot(list, 2)) out.push_back(integer(tvc_slot(list, 1)));
  return out;
}

TEST_F(TavrelBuiltins, ListQueries) {
  tvc_value l = listOf({I(10), I(20), I(30)});
  EXPECT_EQ(listLength(l), 3);
  EXPECT_EQ(listLength(tvc_mk_nil()), 0);
  EXPECT_EQ(boxptr_listLength(&td_, l), I(3));
  EXPECT_EQ(boxptr_listEmpty(&td_, l), I(0));
  EXPECT_EQ(boxptr_listEmpty(&td_, tvc_mk_nil()), I(1));
  EXPECT_EQ(boxptr_listHead(&td_, l), I(10));
  // The rest is the existing second cell, not a copy of it.
  EXPECT_EQ(boxptr_listRest(&td_, l), tvc_slot(l, 2));
  // listGet counts from 1 and listNth from 0, so the first element is Get 1 and Nth 0, and the
  // third is Get 3 and Nth 2.
  EXPECT_EQ(boxptr_listGet(&td_, l, I(1)), I(10));
  EXPECT_EQ(boxptr_listGet(&td_, l, I(3)), I(30));
  EXPECT_EQ(boxptr_listNth(&td_, l, I(0)), I(10));
  EXPECT_EQ(boxptr_listNth(&td_, l, I(2)), I(30));
  // The tuple searched for below is built separately from the one in the list, so it can be found
  // by structure alone. The search compares whole elements and does not look inside them.
  tvc_value strings = listOf({S("a"), tupleOf({I(1), S("bc")})});
  EXPECT_TRUE(listMember(tupleOf({I(1), S("bc")}), strings)) << "by valueEq";
  EXPECT_FALSE(listMember(S("b"), strings));
  EXPECT_EQ(boxptr_listMember(&td_, S("a"), strings), I(1));
}

TEST_F(TavrelBuiltins, ListsMadeAnew) {
  tvc_value a = listOf({I(1), I(2)});
  tvc_value b = listOf({I(3)});
  tvc_value nil = tvc_mk_nil();

  // The new cell points at the old list itself, so putting an element in front copies nothing.
  tvc_value cell = boxptr_cons(&td_, I(0), a);
  EXPECT_EQ(tvc_getheader(cell), 2052u);
  EXPECT_EQ(tvc_slot(cell, 2), a);

  // Appending copies the cells of the first list and links the last copy to the second list. Here
  // 1 and 2 are copied, and the third cell is b itself.
  tvc_value ab = listAppend(a, b);
  EXPECT_EQ(integers(ab), (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_EQ(tvc_slot(tvc_slot(ab, 2), 2), b) << "the second list is shared";
  EXPECT_NE(ab, a);
  EXPECT_EQ(integers(a), (std::vector<intptr_t>{1, 2})) << "the first list is left alone";
  // With nil on either side there is nothing to join, and the other list comes back uncopied.
  EXPECT_EQ(listAppend(nil, b), b);
  EXPECT_EQ(boxptr_listAppend(&td_, a, nil), a);

  tvc_value r = listReverse(a);
  EXPECT_EQ(integers(r), (std::vector<intptr_t>{2, 1}));
  EXPECT_EQ(integers(a), (std::vector<intptr_t>{1, 2}));
  EXPECT_EQ(boxptr_listReverse(&td_, nil), nil);

  // The first and last cells are noted before the call because it rewrites the links. Afterwards c
  // still refers to the cell of 1, which is now the end of the list, so the result must be used in
  // place of c.
  tvc_value c = listOf({I(1), I(2), I(3)});
  tvc_value first = c, last = tvc_slot(tvc_slot(c, 2), 2);
  tvc_value inPlace = boxptr_listReverseInPlace(&td_, c);
  EXPECT_EQ(inPlace, last) << "the same cells, relinked";
  EXPECT_EQ(integers(inPlace), (std::vector<intptr_t>{3, 2, 1}));
  EXPECT_EQ(tvc_slot(first, 2), nil);
  EXPECT_EQ(listReverseInPlace(nil), nil);

  // listDelete counts from 0 and copies just the cells in front of the deleted one. Index 0
  // therefore returns the existing rest, while index 2 of {1, 2, 3, 4} copies 1 and 2 and links
  // them to the existing cell of 4.
  tvc_value d = listOf({I(1), I(2), I(3), I(4)});
  tvc_value tail = tvc_slot(tvc_slot(tvc_slot(d, 2), 2), 2);
  EXPECT_EQ(boxptr_listDelete(&td_, d, I(0)), tvc_slot(d, 2));
  tvc_value without2 = boxptr_listDelete(&td_, d, I(2));
  EXPECT_EQ(integers(without2), (std::vector<intptr_t>{1, 2, 4}));
  EXPECT_EQ(tvc_slot(tvc_slot(without2, 2), 2), tail) << "the rest is shared";
  EXPECT_EQ(integers(boxptr_listDelete(&td_, d, I(3))), (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_EQ(integers(d), (std::vector<intptr_t>{1, 2, 3, 4}));

  tvc_value array = listArray(a);
  // An array header carries the number of slots and the constructor 255. Slots are numbered from
  // 1, and nil gives an array with no slots.
  EXPECT_EQ(tvc_getheader(array), TVC_STRUCTHDR(2, 255));
  EXPECT_EQ(tvc_slot(array, 1), I(1));
  EXPECT_EQ(tvc_slot(array, 2), I(2));
  EXPECT_EQ(tvc_getheader(boxptr_listArray(&td_, nil)), TVC_STRUCTHDR(0, 255));
}

/* ------------------------------------------------------------------ arrays */

TEST_F(TavrelBuiltins, Arrays) {
  tvc_value a = arrayOf({I(1), S("b"), I(3)});
  // As with lists, arrayGet counts from 1 and arrayNth from 0.
  EXPECT_EQ(boxptr_arrayGet(&td_, a, I(1)), I(1));
  EXPECT_EQ(boxptr_arrayGet(&td_, a, I(3)), I(3));
  EXPECT_EQ(boxptr_arrayNth(&td_, a, I(0)), I(1));
  EXPECT_EQ(boxptr_arrayNth(&td_, a, I(2)), I(3));

  // Adding makes a new array one slot longer and carries the old elements over by reference, so
  // each call costs a copy of the slots.
  tvc_value added = arrayAdd(a, I(4));
  EXPECT_EQ(tvc_getheader(added), TVC_STRUCTHDR(4, 255));
  EXPECT_EQ(tvc_slot(added, 4), I(4));
  EXPECT_EQ(tvc_slot(added, 2), tvc_slot(a, 2));
  EXPECT_EQ(tvc_getheader(a), TVC_STRUCTHDR(3, 255)) << "the array is left alone";
  EXPECT_EQ(tvc_getheader(boxptr_arrayAdd(&td_, arrayOf({}), I(1))), TVC_STRUCTHDR(1, 255));

  tvc_value copy = boxptr_arrayCopy(&td_, a);
  EXPECT_NE(copy, a);
  // valueEq compares contents, so a copy is equal to its source although it is another object.
  EXPECT_TRUE(valueEq(copy, a));
  EXPECT_EQ(tvc_getheader(arrayCopy(arrayOf({}))), TVC_STRUCTHDR(0, 255));

  // The slots all hold the one value passed in, which is not copied per slot. A length of 0 is
  // accepted; a negative one fails, as a later test shows.
  tvc_value made = arrayCreate(3, S("x"));
  EXPECT_EQ(tvc_getheader(made), TVC_STRUCTHDR(3, 255));
  for (int i = 1; i <= 3; i++) EXPECT_EQ(tvc_slot(made, i), tvc_strings_len1['x']);
  EXPECT_EQ(tvc_getheader(arrayCreate(0, I(1))), TVC_STRUCTHDR(0, 255));

  // The order is kept and the elements are shared with the array, hence the pointer comparison for
  // the string in slot 2.
  tvc_value list = boxptr_arrayList(&td_, a);
  EXPECT_EQ(listLength(list), 3);
  EXPECT_EQ(boxptr_listGet(&td_, list, I(2)), tvc_slot(a, 2));
  EXPECT_EQ(arrayList(arrayOf({})), tvc_mk_nil());
}

/* ----------------------------------------------------------------- strings */

/* Independent of the runtime's code: the hash definitions, spelled out. */
int64_t djb2Of(const std::string& s) {
  uint64_t h = 5381;
  // The mask keeps h at 32 bits, so the 64-bit product cannot overflow. "abc" goes 5381, 177670,
  // 5863208, 193485963, the last being the number the test below also states outright.
  for (unsigned char c : s) h = (h * 33 + c) & 0xffffffffu;
  return (int64_t)h;
}
int64_t sdbmOf(const std::string& s) {
  uint64_t h = 0;
  // The shifts amount to h * 65599 + c, since 64 + 65536 - 1 = 65599. "ab" gives 97 and then 97 *
  // 65599 + 98 = 6363201.
  for (unsigned char c : s) h = (c + (h << 6) + (h << 16) - h) & 0xffffffffu;
  return (int64_t)h;
}

TEST_F(TavrelBuiltins, StringHashes) {
  const std::string byte200(1, (char)200);
  EXPECT_EQ(boxptr_stringLength(&td_, S("hello")), I(5));
  EXPECT_EQ(stringHash(S("abc")), 97 + 98 + 99);
  // stringHash is the plain sum of the bytes. Byte 200 counts as 200 - 256 = -56, so the sum here
  // is 41.
  EXPECT_EQ(stringHash(S("a" + byte200)), 97 - 56) << "bytes are signed";
  EXPECT_EQ(boxptr_stringHash(&td_, S("")), I(0));

  for (const std::string s : {"", "abc", "hello world", "a much longer text to wrap the hash", "zzzzzzzz"}) {
    SCOPED_TRACE(s);
    int64_t h = djb2Of(s);
    // stringHashDjb2 reads the 32-bit hash as signed and returns its magnitude, while the Mod form
    // takes the remainder of the unsigned hash. For h = 4294967295 the first would give 1, yet the
    // second modulo 1000 would give 295, so one cannot be computed from the other.
    int64_t signedHash = h >= 0x80000000 ? h - 0x100000000 : h;
    EXPECT_EQ(stringHashDjb2(S(s)), signedHash < 0 ? -signedHash : signedHash);
    EXPECT_EQ(boxptr_stringHashDjb2(&td_, S(s)), I(signedHash < 0 ? -signedHash : signedHash));
    EXPECT_EQ(stringHashDjb2Mod(S(s), 1000), h % 1000);
    EXPECT_EQ(boxptr_stringHashDjb2Mod(&td_, S(s), I(97)), I(h % 97));
    // This hash stays unsigned: no sign is read into the top bit and no magnitude is taken.
    EXPECT_EQ(stringHashSdbm(S(s)), sdbmOf(s));
    EXPECT_EQ(boxptr_stringHashSdbm(&td_, S(s)), I(sdbmOf(s)));
  }
  EXPECT_EQ(stringHashDjb2(S("abc")), 193485963);
}

TEST_F(TavrelBuiltins, StringCharacters) {
  // Byte 200 lies above 127, where signed and unsigned readings part: stringGet gives -56, while
  // stringGetStringChar and stringCharInt work with 200.
  const std::string s = std::string("a") + (char)200 + "c";
  EXPECT_EQ(nobox_stringGet(&td_, S(s), 1), 'a');
  EXPECT_EQ(nobox_stringGet(&td_, S(s), 2), -56) << "a signed byte";
  EXPECT_EQ(boxptr_stringGet(&td_, S(s), I(3)), I('c'));
  EXPECT_EQ(boxptr_stringGetStringChar(&td_, S(s), I(2)), tvc_strings_len1[200]) << "an unsigned byte";
  EXPECT_EQ(nobox_stringCharInt(&td_, tvc_strings_len1[200]), 200);
  EXPECT_EQ(boxptr_stringCharInt(&td_, S("A")), I(65));

  tvc_value original = S("abc");
  // The new character comes before the index in the argument list, and the index counts from 1.
  // The change is made in a copy.
  tvc_value updated = boxptr_stringUpdateStringChar(&td_, original, S("X"), I(2));
  EXPECT_EQ(text(updated), "aXc");
  EXPECT_EQ(text(original), "abc");

  const char zero[] = {'a', 0, 'b'};
  // The length is passed explicitly because a zero byte would end a C string after "a". Picking
  // out that byte must give a string of length 1, not the empty string.
  tvc_value withZero = tvc_mk_scon_n(zero, 3);
  tvc_value z = boxptr_stringGetStringChar(&td_, withZero, I(2));
  EXPECT_EQ(tvc_string_length(z), 1u);
  EXPECT_EQ(tvc_string_data(z)[0], 0);

  // The pieces are the entries of the shared one-character table, so splitting a text makes no new
  // strings, just cells.
  tvc_value chars = stringListStringChar(S("abc"));
  ASSERT_EQ(listLength(chars), 3);
  EXPECT_EQ(boxptr_listGet(&td_, chars, I(1)), tvc_strings_len1['a']);
  EXPECT_EQ(boxptr_listGet(&td_, chars, I(3)), tvc_strings_len1['c']);
  EXPECT_EQ(stringListStringChar(S("")), tvc_mk_nil());
}

TEST_F(TavrelBuiltins, Substrings) {
  // Both ends are inclusive and count from 1, so the length is stop - start + 1: 2 to 4 of "hello"
  // gives 3 bytes, "ell". Equal ends give one character; an empty result cannot be asked for.
  struct {
    intptr_t start, stop;
    const char* text;
  } cases[] = {{2, 4, "ell"}, {1, 5, "hello"}, {5, 5, "o"}, {1, 1, "h"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tvc_value s = boxptr_substring(&td_, S("hello"), I(c.start), I(c.stop));
    EXPECT_EQ(text(s), c.text);
    EXPECT_EQ(tvc_getheader(s), TVC_STRINGHDR(strlen(c.text)));
    // A zero byte must follow the text, outside the counted length, so that the data can also be
    // read as a C string.
    EXPECT_EQ(tvc_string_data(s)[tvc_string_length(s)], 0);
  }
}

TEST_F(TavrelBuiltins, JoiningStrings) {
  tvc_value ab = S("ab");
  EXPECT_EQ(text(stringAppend(S("foo"), S("bar"))), "foobar");
  EXPECT_EQ(text(boxptr_stringAppend(&td_, S("x"), S("yz"))), "xyz");

  // An empty result is the shared empty string, and a single element comes back as it is. Callers
  // may therefore receive one of their own strings instead of a new one.
  EXPECT_EQ(stringAppendList(tvc_mk_nil()), tvc_emptystring);
  EXPECT_EQ(stringAppendList(listOf({ab})), ab) << "the element itself";
  EXPECT_EQ(stringAppendList(listOf({S(""), S("")})), tvc_emptystring);
  EXPECT_EQ(text(stringAppendList(listOf({S("a"), S(""), S("bc")}))), "abc");

  // When the elements have no bytes at all the result is the empty string, without the delimiter:
  // two empty strings joined by "," do not give ",". As soon as one element has text, delimiters
  // next to empty elements are kept, as in "a-" below.
  EXPECT_EQ(stringDelimitList(listOf({S(""), S("")}), S(",")), tvc_emptystring);
  EXPECT_EQ(stringDelimitList(tvc_mk_nil(), S(", ")), tvc_emptystring);
  EXPECT_EQ(stringDelimitList(listOf({ab}), S(", ")), ab);
  EXPECT_EQ(text(stringDelimitList(listOf({S("a"), S("b"), S("c")}), S(", "))), "a, b, c");
  EXPECT_EQ(text(boxptr_stringDelimitList(&td_, listOf({S("a"), S("")}), S("-"))), "a-");
}

TEST_F(TavrelBuiltins, ComparingStrings) {
  const std::string high(1, (char)200);
  // The order is reduced to -1, 0 or 1, so callers can compare with these exactly. A prefix sorts
  // before the longer string. Bytes compare as unsigned: 200 is above 'a' (97), although stringGet
  // would report it as -56.
  struct {
    std::string a, b;
    int order;
  } cases[] = {{"a", "b", -1}, {"b", "a", 1}, {"a", "a", 0}, {"ab", "a", 1}, {"a", "ab", -1},
               {"", "", 0},    {"", "a", -1}, {high, "a", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(tvc_stringCompare(S(c.a), S(c.b)), c.order);
    EXPECT_EQ(boxptr_stringCompare(&td_, S(c.a), S(c.b)), I(c.order));
    EXPECT_EQ(boxptr_stringEqual(&td_, S(c.a), S(c.b)), I(c.order == 0));
    EXPECT_EQ(boxptr_stringEq(&td_, S(c.a), S(c.b)), I(c.order == 0));
  }
}

TEST_F(TavrelBuiltins, NumbersFromStrings) {
  EXPECT_EQ(nobox_stringReal(&td_, S("1.5")), 1.5);
  EXPECT_EQ(nobox_stringReal(&td_, S("-2e3")), -2000.0);
  EXPECT_EQ(real(boxptr_stringReal(&td_, S("0.25"))), 0.25);
  EXPECT_EQ(nobox_stringInt(&td_, S("12")), 12);
  // Both ends of the 31-bit range are accepted. One past the upper end is refused, as the failure
  // table shows.
  EXPECT_EQ(nobox_stringInt(&td_, S("-1073741824")), MIN31);
  EXPECT_EQ(boxptr_stringInt(&td_, S("1073741823")), I(MAX31));
}

/* ------------------------------------------------------------------ others */

TEST_F(TavrelBuiltins, PrintWritesTheBytes) {
  ::testing::internal::CaptureStdout();
  boxptr_print(&td_, S("hello\n"));
  boxptr_print(&td_, S(""));
  // The bytes may still be in the stdio buffer; they have to be flushed before the captured text
  // is compared.
  fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hello\n");
}

TEST_F(TavrelBuiltins, ValuesAsAWhole) {
  // A record reports the number it was made with, a list cell reports 1 and an array 255.
  EXPECT_EQ(boxptr_valueConstructor(&td_, recordOf(7, &RECORD, {I(1)})), I(7));
  EXPECT_EQ(boxptr_valueConstructor(&td_, listOf({I(1)})), I(1));
  EXPECT_EQ(boxptr_valueConstructor(&td_, arrayOf({})), I(255));
  EXPECT_EQ(boxptr_valueEq(&td_, listOf({S("a")}), listOf({S("a")})), I(1));
  EXPECT_EQ(boxptr_valueEq(&td_, listOf({S("a")}), listOf({S("b")})), I(0));
  // Equal values give 1, as with valueEq. For unequal values equality fails with a jump, where
  // valueEq returns 0.
  EXPECT_EQ(boxptr_equality(&td_, tupleOf({I(1)}), tupleOf({I(1)})), I(1));
  EXPECT_EQ(setStackOverflowSignal(I(42)), I(42));
  EXPECT_EQ(text(referenceDebugString(nullptr)), "Unknown symbol");
}

TEST_F(TavrelBuiltins, TickCounts) {
  // The counter belongs to the process and other tests may have advanced it, so just the steps
  // from the first reading are checked.
  modelica_integer t = tick();
  EXPECT_GE(t, 0);
  EXPECT_EQ(tick(), t + 1);
  EXPECT_EQ(tick(), t + 2);
}

/* The counter starts at 0: the child of a threadsafe death test is a fresh
 * process that runs this test alone, so its first tick is the process's
 * first. */
TEST(TavrelBuiltinsDeathTest, TheFirstTickOfAProcessIsZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The tick has to cross a process boundary, so the child hands it over as its exit code.
  EXPECT_EXIT(exit((int)tick()), ::testing::ExitedWithCode(0), "");
}

TEST_F(TavrelBuiltins, ClockMeasuresElapsedTime) {
  crv_tvc_clock_restart();
  EXPECT_EQ(tvc_clock(), 0.0);
  usleep(300 * 1000); /* idle: no processor time passes */
  double elapsed = tvc_clock();
  // The lower bound sits slightly under the 0.3 s slept to allow for clock granularity, and the
  // upper one is wide so that a busy machine does not fail the test.
  EXPECT_GE(elapsed, 0.29);
  EXPECT_LT(elapsed, 3.0);
  EXPECT_GE(tvc_clock(), elapsed);
}

/* -------------------------------------------------------------- global roots */

TEST_F(TavrelBuiltins, GlobalRootsLocalAndProcessWide) {
  // A zeroed record of its own starts with no roots set, whatever td_ holds.
  THREAD_DATA mine = {};
  tvc_value local = S("local"), global = S("global");
  // Index 3 is stored in the thread's own record and index 9 in the process-wide table. 0 and 1023
  // are the ends of the accepted range, since -1 and 1024 fail.
  boxptr_setGlobalRoot(&mine, I(3), local);
  boxptr_setGlobalRoot(&mine, I(9), global);
  boxptr_setGlobalRoot(&mine, I(0), I(1));
  boxptr_setGlobalRoot(&mine, I(8), I(2));
  boxptr_setGlobalRoot(&mine, I(1023), I(3));
  EXPECT_EQ(THREAD_DATA_LOCAL_ROOT(&mine, 3), local);
  EXPECT_EQ(x_tvc_GC_state[9], global);
  EXPECT_EQ(tvc_GC_state, x_tvc_GC_state);
  EXPECT_EQ(boxptr_getGlobalRoot(&mine, I(3)), local);
  EXPECT_EQ(nobox_getGlobalRoot(&mine, 9), global);
  EXPECT_EQ(nobox_getGlobalRoot(&mine, 0), I(1));
  EXPECT_EQ(nobox_getGlobalRoot(&mine, 8), I(2));
  EXPECT_EQ(nobox_getGlobalRoot(&mine, 1023), I(3));

  // The other thread just records what it saw; the checks run on the main thread after the join.
  // Its record is zeroed, so root 3 counts as never set there and reading it fails.
  bool otherSeesGlobal = false, otherFailsLocal = false;
  std::thread other([&] {
    THREAD_DATA theirs = {};
    otherSeesGlobal = nobox_getGlobalRoot(&theirs, 9) == global;
    otherFailsLocal = failsTvc(&theirs, [&] { nobox_getGlobalRoot(&theirs, 3); });
  });
  other.join();
  EXPECT_TRUE(otherSeesGlobal) << "index 9 is process-wide";
  EXPECT_TRUE(otherFailsLocal) << "index 3 belongs to the thread that set it";

  // Process-wide roots outlive this test, so they are cleared to keep the values from leaking into
  // later ones. The local roots go away with mine.
  boxptr_setGlobalRoot(&mine, I(9), nullptr);
  boxptr_setGlobalRoot(&mine, I(1023), nullptr);
  EXPECT_TRUE(failsTvc(&mine, [&] { nobox_getGlobalRoot(&mine, 9); })) << "a root 0 is not set";
}

/* ---------------------------------------------------------------- failures */

TEST_F(TavrelBuiltins, EveryFailureReachesTheTavrelCatchPoint) {
  THREAD_DATA* td = &td_;
  // A long jump runs no destructors, so the values are built ahead of the calls that jump.
  tvc_value hello = S("hello"), nil = tvc_mk_nil(), l = listOf({I(1), I(2)}), a = arrayOf({I(1), I(2)});
  /* Made here: a std::string temporary must not be alive across a jump. */
  tvc_value empty = S(""), ab = S("ab"), abc = S("abc"), x = S("x"), xy = S("xy");
  // These texts fail in different ways. "1.5x" and "12a" start with a number but do not end with
  // it, 1e999 is beyond a double, the row of nines is beyond 64 bits, and 1073741824 converts well
  // but is MAX31 + 1.
  tvc_value realText = S("1.0"), realWithTail = S("1.5x"), hugeReal = S("1e999");
  tvc_value intWithTail = S("12a"), hugeInt = S("99999999999999999999"), beyond31 = S("1073741824");
  struct Failure {
    const char* what;
    std::function<void()> call;
  };
  // Index cases come in pairs just outside each end. The two-element list and array fail at 0 and
  // 3 when counted from 1, and at -1 and 2 when counted from 0. "substring 1 to 0" is a failure
  // too, not an empty string.
  const Failure failures[] = {
      {"intDiv by zero", [&] { boxptr_intDiv(td, I(1), I(0)); }},
      {"intMod by zero", [&] { boxptr_intMod(td, I(1), I(0)); }},
      {"intStringChar 0", [&] { nobox_intStringChar(td, 0); }},
      {"intStringChar 256", [&] { boxptr_intStringChar(td, I(256)); }},
      {"realInt of NaN", [&] { boxptr_realInt(td, D(NAN)); }},
      {"realInt of infinity", [&] { boxptr_realInt(td, D(INFINITY)); }},
      {"realInt beyond the integers", [&] { boxptr_realInt(td, D(1e10)); }},
      {"listHead of nil", [&] { boxptr_listHead(td, nil); }},
      {"listRest of nil", [&] { boxptr_listRest(td, nil); }},
      {"listGet 0", [&] { boxptr_listGet(td, l, I(0)); }},
      {"listGet past the end", [&] { boxptr_listGet(td, l, I(3)); }},
      {"listNth -1", [&] { boxptr_listNth(td, l, I(-1)); }},
      {"listNth past the end", [&] { boxptr_listNth(td, l, I(2)); }},
      {"listDelete -1", [&] { boxptr_listDelete(td, l, I(-1)); }},
      {"listDelete past the end", [&] { boxptr_listDelete(td, l, I(2)); }},
      {"listDelete of nil", [&] { boxptr_listDelete(td, nil, I(0)); }},
      {"arrayGet 0", [&] { boxptr_arrayGet(td, a, I(0)); }},
      {"arrayGet past the end", [&] { boxptr_arrayGet(td, a, I(3)); }},
      {"arrayNth -1", [&] { boxptr_arrayNth(td, a, I(-1)); }},
      {"arrayNth past the end", [&] { boxptr_arrayNth(td, a, I(2)); }},
      {"stringGet 0", [&] { nobox_stringGet(td, hello, 0); }},
      {"stringGet past the end", [&] { boxptr_stringGet(td, hello, I(6)); }},
      {"stringGetStringChar 0", [&] { boxptr_stringGetStringChar(td, hello, I(0)); }},
      {"stringGetStringChar of the empty string", [&] { boxptr_stringGetStringChar(td, empty, I(1)); }},
      {"stringCharInt of two bytes", [&] { nobox_stringCharInt(td, ab); }},
      {"stringCharInt of none", [&] { boxptr_stringCharInt(td, empty); }},
      {"stringUpdateStringChar at 0", [&] { boxptr_stringUpdateStringChar(td, hello, x, I(0)); }},
      {"stringUpdateStringChar past the end", [&] { boxptr_stringUpdateStringChar(td, hello, x, I(6)); }},
      {"stringUpdateStringChar with two bytes", [&] { boxptr_stringUpdateStringChar(td, hello, xy, I(1)); }},
      {"substring 4 to 2", [&] { boxptr_substring(td, hello, I(4), I(2)); }},
      {"substring 1 to 0", [&] { boxptr_substring(td, hello, I(1), I(0)); }},
      {"substring 0 to 2", [&] { boxptr_substring(td, hello, I(0), I(2)); }},
      {"substring past the end", [&] { boxptr_substring(td, hello, I(4), I(6)); }},
      {"stringHashDjb2Mod 0", [&] { boxptr_stringHashDjb2Mod(td, hello, I(0)); }},
      {"stringReal with trailing text", [&] { nobox_stringReal(td, realWithTail); }},
      {"stringReal of nothing", [&] { nobox_stringReal(td, empty); }},
      {"stringReal without digits", [&] { boxptr_stringReal(td, abc); }},
      {"stringReal overflow", [&] { boxptr_stringReal(td, hugeReal); }},
      {"stringInt with trailing text", [&] { nobox_stringInt(td, intWithTail); }},
      {"stringInt of nothing", [&] { nobox_stringInt(td, empty); }},
      {"stringInt of a real", [&] { boxptr_stringInt(td, realText); }},
      {"stringInt overflow", [&] { boxptr_stringInt(td, hugeInt); }},
      {"stringInt beyond the integers", [&] { boxptr_stringInt(td, beyond31); }},
      {"valueConstructor of an integer", [&] { boxptr_valueConstructor(td, I(3)); }},
      {"equality of unequal values", [&] { boxptr_equality(td, l, listOf({I(1)})); }},
      {"setGlobalRoot -1", [&] { boxptr_setGlobalRoot(td, I(-1), I(1)); }},
      {"setGlobalRoot 1024", [&] { boxptr_setGlobalRoot(td, I(1024), I(1)); }},
      {"getGlobalRoot -1", [&] { nobox_getGlobalRoot(td, -1); }},
      {"getGlobalRoot 1024", [&] { boxptr_getGlobalRoot(td, I(1024)); }},
      {"getGlobalRoot of a local root never set", [&] { nobox_getGlobalRoot(td, 5); }},
      {"getGlobalRoot of a global root never set", [&] { boxptr_getGlobalRoot(td, I(1000)); }},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    // Volatile, so that the read after a long jump sees what was really stored and not a value
    // kept in a register.
    volatile bool returned = false;
    // Set anew for each case, so the check after the call shows that the jump and the catch point
    // leave the stage as it was.
    td_.currentErrorStage = ERROR_STAGE_SIMULATION;
    EXPECT_TRUE(failsTvc(td, [&] {
      f.call();
      returned = true;
    }));
    EXPECT_FALSE(returned);
    EXPECT_EQ(td_.tvcJumper, nullptr) << "the catch point put the target back";
    EXPECT_EQ(td_.currentErrorStage, ERROR_STAGE_SIMULATION);
  }
}

/* Memory that cannot be had fails a builtin like its other failures: the
 * long jump to the Tavrel catch point, with nothing printed. The array is
 * more than any machine has; the other allocations fail through the
 * collector's failure hook, which fails the one allocation each call makes
 * (made after its arguments). */
TEST_F(TavrelBuiltins, AnAllocationFailureReachesTheTavrelCatchPoint) {
  // arrayCreate has no record argument; binding td_ lets it find the catch point that failsTvc
  // sets up there.
  BoundRecord bound(&td_);
  THREAD_DATA* td = &td_;
  tvc_value l = listOf({I(1), I(2), I(3)}), m = listOf({I(4)}), hello = S("hello"), ab = S("ab"), x = D(1.5);
  struct Failure {
    const char* what;
    long failingAllocation; /* 0: none injected */
    std::function<void()> call;
  };
  // 2^45 slots of 8 bytes are 2^48 bytes, so this request is refused without the hook. The others
  // are small and fail at the first allocation after the hook is set.
  const Failure failures[] = {
      {"arrayCreate of 2^45 slots", 0, [] { arrayCreate((modelica_integer)1 << 45, I(0)); }},
      {"listDelete", 1, [&] { boxptr_listDelete(td, l, I(2)); }},
      {"listAppend", 1, [&] { boxptr_listAppend(td, l, m); }},
      {"listReverse", 1, [&] { boxptr_listReverse(td, l); }},
      {"arrayCreate", 1, [] { arrayCreate(3, I(0)); }},
      {"cons", 1, [&] { boxptr_cons(td, I(0), l); }},
      {"realAdd", 1, [&] { boxptr_realAdd(td, x, x); }},
      {"substring", 1, [&] { boxptr_substring(td, hello, I(2), I(4)); }},
      {"stringAppend", 1, [&] { boxptr_stringAppend(td, hello, ab); }},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    LogCapture log;
    FdCapture err;
    volatile bool returned = false;
    td_.currentErrorStage = ERROR_STAGE_SIMULATION;
    // Set right before the call, because the count starts here: an allocation in between would
    // take the failure meant for the builtin.
    crv_collector_fail_at(f.failingAllocation);
    const bool failed = failsTvc(td, [&] {
      f.call();
      returned = true;
    });
    // Switched off before anything else runs, so that the checks and the repeated call below do
    // not meet the injected failure.
    crv_collector_fail_at(0);
    // The capture ends before the first check, and the text is kept for the checks that follow.
    const std::string errors = err.finish();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(returned);
    EXPECT_EQ(td_.tvcJumper, nullptr) << "the catch point put the target back";
    EXPECT_EQ(td_.currentErrorStage, ERROR_STAGE_SIMULATION);
    EXPECT_EQ(log.text(), "");
    /* The collector may warn that it has no memory; the runtime says nothing. */
    if (f.failingAllocation) {
      EXPECT_EQ(errors, "");
    }
    EXPECT_FALSE(contains(errors, "Runtime error")) << errors;
    /* The hook failed that one allocation: the same call goes through now. */
    if (f.failingAllocation) {
      EXPECT_FALSE(failsTvc(td, f.call));
    }
  }
}

TEST_F(TavrelBuiltins, PlainFormsFailThroughTheBoundRecord) {
  BoundRecord bound(&td_);
  EXPECT_TRUE(failsTvc(&td_, [] { arrayCreate(-1, I(0)); }));
  EXPECT_TRUE(failsTvc(&td_, [] { stringHashDjb2Mod(tvc_strings_len1['a'], 0); }));
  // The counterpart: a call that succeeds is not reported as failed, even after two jumps through
  // the same record.
  EXPECT_FALSE(failsTvc(&td_, [] { arrayCreate(2, I(0)); }));
}

TEST_F(TavrelBuiltins, AFailureReachesTheNearestOfNestedCatchPoints) {
  volatile int outerCaught = 0;
  bool innerCaught = false;
  tvc_value abc = S("abc");
  // The inner failure must return control into this lambda, and the substring call then has to
  // reach the outer catch point. If the inner one left its own target behind, the second jump
  // would go to a frame that has already ended.
  outerCaught = failsTvc(&td_, [&] {
    innerCaught = failsTvc(&td_, [&] { boxptr_listHead(&td_, tvc_mk_nil()); });
    boxptr_substring(&td_, abc, I(3), I(1));
  });
  EXPECT_TRUE(innerCaught);
  EXPECT_TRUE(outerCaught) << "the outer catch point is in place again after the inner one";
}

TEST_F(TavrelBuiltins, ACatchPointForEveryTargetCatchesToo) {
  // The catch point here takes every kind of jump target, not just the Tavrel one, and must still
  // receive a builtin's failure. The function passed has no captures, so the record travels
  // through the void pointer; a result of 1 means that it was left by a jump.
  int thrown = crv_run_protected(
      &td_, CRV_TARGET_ALL, ERROR_STAGE_SIMULATION,
      [](void* arg) { boxptr_intDiv((THREAD_DATA*)arg, I(1), I(0)); }, &td_);
  EXPECT_EQ(thrown, 1);
}

}  // namespace

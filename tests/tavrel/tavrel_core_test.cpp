#include "tavrel/tavrel_core.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "util/base_array.h"
#include "util/crv_alloc_interface.h"
#include "tavrel/tavrel_builtins.h"
#include "tavrel/tavrel_test_support.h"

namespace {

using namespace tavrel_test;

const char* const RECORD_FIELDS[] = {"a", "b"};
const record_description RECORD_R = {"R", "Pkg.R", RECORD_FIELDS};
const record_description RECORD_OTHER = {"Other", "Pkg.Other", RECORD_FIELDS};

class TavrelCore : public TavrelTest {};

/* ------------------------------------------------------------ encodings */

TEST_F(TavrelCore, IntegersAreTwiceTheirValue) {
  struct {
    intptr_t value;
    intptr_t word;
  } cases[] = {{5, 10}, {-1, -2}, {0, 0}, {1073741823, 2147483646}, {-1073741824, -2147483648}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ((intptr_t)tvc_mk_icon(c.value), c.word);
    EXPECT_TRUE(tvc_is_immediate(tvc_mk_icon(c.value)));
    EXPECT_EQ(tvc_unbox_integer((tvc_value)c.word), c.value);
  }
}

TEST_F(TavrelCore, HeadersOfEveryKind) {
  struct {
    const char* what;
    tvc_value value;
    tvc_uint header;
  } cases[] = {
      {"nil", tvc_mk_nil(), 0},
      {"\"abc\"", S("abc"), 61},
      {"\"\"", S(""), 37},
      {"real", D(2.5), 2057},
      {"NONE", tvc_mk_none(), 4},
      {"SOME", tvc_mk_some(I(1)), 1028},
      {"cons", tvc_mk_cons(I(1), tvc_mk_nil()), 2052},
      {"tuple of 3", tupleOf({I(1), I(2), I(3)}), 3 * 1024},
      {"record", recordOf(3, &RECORD_R, {I(1), I(2)}), 3 * 1024 + 3 * 4},
      {"array of 2", arrayOf({I(1), I(2)}), 2 * 1024 + 255 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(tvc_is_immediate(c.value));
    EXPECT_EQ((uintptr_t)c.value % sizeof(tvc_uint), 3u) << "a reference is an object's address + 3";
    EXPECT_EQ(tvc_getheader(c.value), c.header);
  }
}

TEST_F(TavrelCore, SlotsFollowTheHeaderOneWordEach) {
  tvc_value t = tupleOf({I(7), S("x"), D(1.5)});
  const char* object = (const char*)t - 3;
  tvc_value slot2;
  memcpy(&slot2, object + 2 * sizeof(tvc_uint), sizeof slot2);
  EXPECT_EQ(slot2, tvc_slot(t, 2));
  EXPECT_EQ(tvc_slot(t, 1), I(7));
  EXPECT_EQ(real(tvc_slot(t, 3)), 1.5);

  tvc_value s = S("hello");
  EXPECT_EQ(tvc_string_data(s), (const char*)s - 3 + sizeof(tvc_uint));
  EXPECT_EQ(tvc_string_length(s), 5u);
  EXPECT_EQ(tvc_string_data(s)[5], 0) << "a zero byte ends the bytes";
}

TEST_F(TavrelCore, EmptyAndOneCharacterStringsAreTheSharedConstants) {
  EXPECT_EQ(tvc_strings_len1[0], nullptr);
  for (int c = 1; c < 256; c++) {
    ASSERT_NE(tvc_strings_len1[c], nullptr);
    ASSERT_EQ(tvc_getheader(tvc_strings_len1[c]), 45u);
    ASSERT_EQ((unsigned char)tvc_string_data(tvc_strings_len1[c])[0], c);
  }
  EXPECT_EQ(tvc_getheader(tvc_emptystring), 37u);

  struct {
    const char* what;
    tvc_value made;
    tvc_value shared;
  } cases[] = {
      {"tvc_mk_scon(\"\")", S(""), tvc_emptystring},
      {"tvc_mk_scon(\"q\")", S("q"), tvc_strings_len1['q']},
      {"substring", boxptr_substring(&td_, S("hello"), I(2), I(2)), tvc_strings_len1['e']},
      {"stringAppend of two empties", stringAppend(S(""), S("")), tvc_emptystring},
      {"stringAppend to one", stringAppend(S("z"), S("")), tvc_strings_len1['z']},
      {"intString(7)", intString(7), tvc_strings_len1['7']},
      {"intStringChar(65)", nobox_intStringChar(&td_, 65), tvc_strings_len1['A']},
      {"stringGetStringChar", boxptr_stringGetStringChar(&td_, S("abc"), I(3)), tvc_strings_len1['c']},
      {"stringUpdateStringChar", boxptr_stringUpdateStringChar(&td_, S("a"), S("b"), I(1)), tvc_strings_len1['b']},
      {"stringDelimitList", stringDelimitList(listOf({S(""), S("")}), S(",")), tvc_emptystring},
      {"stringAppendList", stringAppendList(listOf({S(""), S("y")})), tvc_strings_len1['y']},
      {"tvc_anyString(5)", tvc_anyString(I(5)), tvc_strings_len1['5']},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.made, c.shared);
  }
}

TEST_F(TavrelCore, TheZeroByteIsAStringOfItsOwn) {
  const char zero = 0;
  tvc_value s = tvc_mk_scon_n(&zero, 1);
  EXPECT_EQ(tvc_getheader(s), 45u);
  EXPECT_EQ(tvc_string_data(s)[0], 0);
}

TEST_F(TavrelCore, ConstructorsFillTheSlots) {
  tvc_value values[] = {I(1), S("two"), D(3.0)};
  tvc_value box = tvc_mk_box_arr(3, 17, values);
  EXPECT_EQ(tvc_getheader(box), TVC_STRUCTHDR(3, 17));
  for (int i = 0; i < 3; i++) EXPECT_EQ(tvc_slot(box, i + 1), values[i]);

  tvc_value empty = tvc_mk_box_no_assign(2, 0);
  EXPECT_EQ(tvc_slot(empty, 1), nullptr);
  EXPECT_EQ(tvc_slot(empty, 2), nullptr);

  char* data = tvc_mk_scon_len_ret_ptr(3);
  memcpy(data, "xyz", 3);
  tvc_value s = tvc_finish_string(data);
  EXPECT_EQ(text(s), "xyz");
  EXPECT_EQ(tvc_getheader(s), 61u);

  EXPECT_EQ(real(D(-0.25)), -0.25);
}

TEST_F(TavrelCore, ArrayDescriptorCopyHasItsOwnSizes) {
  int sizes[] = {2, 3};
  double elements[6] = {1, 2, 3, 4, 5, 6};
  BASE_ARRAY a;
  base_array_create(&a, elements, 2, sizes);
  BASE_ARRAY* copy = (BASE_ARRAY*)tvc_mk_modelica_array(&a);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &a);
  EXPECT_EQ(copy->ndims, 2);
  EXPECT_NE(copy->dim_size, a.dim_size);
  EXPECT_EQ(copy->dim_size[0], 2);
  EXPECT_EQ(copy->dim_size[1], 3);
  EXPECT_EQ(copy->data, (void*)elements);
  EXPECT_NE(GC_base(copy), nullptr) << "the copy lives on the collected heap";
}

/* ------------------------------------------------------------- equality */

TEST_F(TavrelCore, StructuralEquality) {
  tvc_value l12 = listOf({I(1), I(2)});
  struct {
    const char* what;
    tvc_value a, b;
    bool equal;
  } cases[] = {
      {"same integer", I(3), I(3), true},
      {"different integers", I(3), I(4), false},
      {"integer and reference", I(3), S("3"), false},
      {"reference and integer", S("3"), I(3), false},
      {"equal reals", D(1.5), D(1.5), true},
      {"zero and minus zero", D(0.0), D(-0.0), true},
      {"NaN and NaN", D(NAN), D(NAN), false},
      {"equal strings", S("hello"), S("hello"), true},
      {"strings of one length", S("hello"), S("hallo"), false},
      {"strings of two lengths", S("hell"), S("hello"), false},
      {"nil", tvc_mk_nil(), tvc_mk_box_no_assign(0, 0), true},
      {"same list", l12, l12, true},
      {"equal lists", listOf({I(1), I(2)}), listOf({I(1), I(2)}), true},
      {"lists with different heads", listOf({I(1), I(2)}), listOf({I(9), I(2)}), false},
      {"lists with different second elements", listOf({I(1), I(2)}), listOf({I(1), I(3)}), false},
      {"a list and its prefix", listOf({I(1), I(2)}), listOf({I(1)}), false},
      {"nested lists", listOf({listOf({S("a")})}), listOf({listOf({S("a")})}), true},
      {"NONE and NONE", tvc_mk_none(), tvc_mk_box_no_assign(0, 1), true},
      {"SOME and SOME", tvc_mk_some(S("x")), tvc_mk_some(S("x")), true},
      {"SOME and other SOME", tvc_mk_some(S("x")), tvc_mk_some(S("y")), false},
      {"NONE and SOME", tvc_mk_none(), tvc_mk_some(I(0)), false},
      {"equal tuples", tupleOf({I(1), S("a")}), tupleOf({I(1), S("a")}), true},
      {"tuples differing in the first slot", tupleOf({I(1), S("a")}), tupleOf({I(2), S("a")}), false},
      {"records with equal fields", recordOf(3, &RECORD_R, {I(1), S("x")}), recordOf(3, &RECORD_R, {I(1), S("x")}),
       true},
      {"the description is not compared", recordOf(3, &RECORD_R, {I(1)}), recordOf(3, &RECORD_OTHER, {I(1)}), true},
      {"records with different fields", recordOf(3, &RECORD_R, {I(1), S("x")}),
       recordOf(3, &RECORD_R, {I(1), S("y")}), false},
      {"records with different constructors", recordOf(3, &RECORD_R, {I(1)}), recordOf(4, &RECORD_R, {I(1)}), false},
      {"field-less records", recordOf(3, &RECORD_R, {}), recordOf(3, &RECORD_OTHER, {}), true},
      {"empty arrays", arrayOf({}), arrayOf({}), true},
      {"equal arrays", arrayOf({I(1), I(2)}), arrayOf({I(1), I(2)}), true},
      {"arrays differing in the first element", arrayOf({I(1), I(2)}), arrayOf({I(9), I(2)}), false},
      {"arrays differing in the last element", arrayOf({I(1), I(2)}), arrayOf({I(1), I(3)}), false},
      {"array and tuple", arrayOf({I(1)}), tupleOf({I(1)}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(valueEq(c.a, c.b) != 0, c.equal);
    EXPECT_EQ(valueEq(c.b, c.a) != 0, c.equal);
  }
}

TEST_F(TavrelCore, LongListsCompareWithoutDeepRecursion) {
  tvc_value a = tvc_mk_nil(), b = tvc_mk_nil();
  for (int i = 0; i < 200000; i++) {
    a = tvc_mk_cons(I(i), a);
    b = tvc_mk_cons(I(i), b);
  }
  EXPECT_TRUE(valueEq(a, b));
}

TEST(TavrelCoreDeathTest, AnUnknownShapeEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        crv_alloc_interface.init();
        tvc_value a = tvc_mk_box_no_assign(3, 1); /* no value has three slots and constructor 1 */
        tvc_value b = tvc_mk_box_no_assign(3, 1);
        valueEq(a, b);
      },
      ::testing::ExitedWithCode(1), "tavrel_core.cpp:[0-9]+: 3 slots; ctor 1 - FAILED to detect the type");
}

/* -------------------------------------------------------------- hashing */

uint32_t djb2(uint32_t hash, const void* bytes, size_t n) {
  for (size_t i = 0; i < n; i++) hash = hash * 33 + ((const unsigned char*)bytes)[i];
  return hash;
}

TEST_F(TavrelCore, HashesAgainstByteWiseDjb2) {
  const unsigned char five[4] = {5, 0, 0, 0};
  const unsigned char minusTwo[4] = {0xfe, 0xff, 0xff, 0xff};
  const unsigned char tupleCtor[4] = {0, 0, 0, 0};
  const unsigned char listCtor[4] = {1, 0, 0, 0};
  double d = 2.5;

  EXPECT_EQ(tvc_prim_hash(S("abc"), 5381), 193485963u);
  EXPECT_EQ(tvc_prim_hash(I(5), 5381), djb2(5381, five, 4));
  EXPECT_EQ(tvc_prim_hash(I(-2), 5381), djb2(5381, minusTwo, 4));
  EXPECT_EQ(tvc_prim_hash(D(2.5), 5381), djb2(5381, &d, sizeof d));
  EXPECT_EQ(tvc_prim_hash(tvc_mk_nil(), 5381), djb2(5381, tupleCtor, 4));
  /* A list cell: its constructor, then the rest; the head is left out. */
  uint32_t oneCell = djb2(djb2(5381, listCtor, 4), tupleCtor, 4);
  EXPECT_EQ(tvc_prim_hash(listOf({S("anything")}), 5381), oneCell);
  /* A tuple: the constructor, slots 2 ... n - 1, then slot n; slot 1 is left out. */
  uint32_t tuple = djb2(djb2(djb2(5381, tupleCtor, 4), "x", 1), five, 4);
  EXPECT_EQ(tvc_prim_hash(tupleOf({I(99), S("x"), I(5)}), 5381), tuple);
  /* SOME: the constructor, then the contents. */
  EXPECT_EQ(tvc_prim_hash(tvc_mk_some(I(5)), 5381), djb2(djb2(5381, listCtor, 4), five, 4));
}

TEST_F(TavrelCore, ListsOfOneLengthWithDifferentHeadsHashEqualAndCompareUnequal) {
  tvc_value a = listOf({I(1), S("a"), D(1.0)});
  tvc_value b = listOf({S("other"), I(7), tupleOf({I(1)})});
  EXPECT_EQ(tvc_prim_hash(a, 5381), tvc_prim_hash(b, 5381));
  EXPECT_FALSE(valueEq(a, b));
  EXPECT_NE(tvc_prim_hash(a, 5381), tvc_prim_hash(listOf({I(1), S("a")}), 5381));
}

TEST_F(TavrelCore, HashModulo) {
  tvc_value v = tupleOf({I(1), S("abc"), D(2.0)});
  uint32_t h = tvc_prim_hash(v, 5381);
  EXPECT_EQ(valueHashMod(v, 7), (modelica_integer)(h % 7));
  EXPECT_EQ(boxptr_valueHashMod(&td_, v, I(1000)), I(h % 1000));

  EXPECT_TRUE(failsTvc(&td_, [&] { boxptr_valueHashMod(&td_, v, I(0)); }));
  BoundRecord bound(&td_);
  EXPECT_TRUE(failsTvc(&td_, [&] { valueHashMod(v, 0); }));
}

/* ------------------------------------------------------------- printers */

TEST_F(TavrelCore, TextsOfValues) {
  const record_description* r = &RECORD_R;
  tvc_value forward = tvc_mk_box_no_assign(0, 0);
  tvc_slots(forward)[0] = (tvc_value)(tvc_uint)3;
  struct {
    tvc_value value;
    const char* text;
  } cases[] = {
      {I(5), "5"},
      {I(-7), "-7"},
      {I(1073741823), "1073741823"},
      {listOf({I(1), I(2)}), "{1, 2}"},
      {tvc_mk_nil(), "{NIL}"},
      {tvc_mk_some(tvc_mk_none()), "SOME(NONE())"},
      {tupleOf({I(1), S("a")}), "(1, a)"},
      {recordOf(3, r, {I(1), S("x")}), "R(a = 1, b = x)"},
      {recordOf(3, r, {}), "R()"},
      {arrayOf({I(1), I(2)}), "TavrelArray(1, 2)"},
      {arrayOf({}), "TavrelArray()"},
      {D(3.14159265358979), "3.141593"},
      {D(1e20), "1e+20"},
      {D(0.5), "0.5"},
      {S("plain text"), "plain text"},
      {listOf({listOf({}), listOf({D(2.0)}), tvc_mk_some(S("s"))}), "{{NIL}, {2}, SOME(s)}"},
      {tvc_mk_box_no_assign(2, TVC_FREE_CTOR), "FREE(2)"},
      {forward, "Forward"},
      {tvc_mk_box_no_assign(1025, 0), "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(anyString(c.value), c.text);
    EXPECT_EQ(text(tvc_anyString(c.value)), c.text);
  }
}

TEST_F(TavrelCore, TextOfAnUnknownShapeIsMarkedAndReported) {
  tvc_value odd = tvc_mk_box_no_assign(3, 1);
  tvc_slots(odd)[1] = I(1);
  tvc_slots(odd)[2] = S("b");
  tvc_slots(odd)[3] = I(3);
  ::testing::internal::CaptureStderr();
  std::string printed = anyString(odd);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "UNK(1b3)");
  EXPECT_TRUE(::testing::internal::RE::FullMatch(err, "tavrel_print.cpp:[0-9]+: 3 slots; ctor 1 - FAILED to detect the type\n\n"))
      << err;
}

TEST_F(TavrelCore, PrintersWriteOnStandardError) {
  ::testing::internal::CaptureStderr();
  printAny(listOf({I(1), I(2)}));
  debug__print(S("x = "), tupleOf({I(1), D(2.5)}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "{1, 2}x = (1, 2.5)");
}

TEST_F(TavrelCore, TypesOfValues) {
  struct {
    tvc_value value;
    const char* type;
  } cases[] = {
      {nullptr, "replaceable type Any"},
      {I(0), "replaceable type Any"},
      {I(1), "Integer"},
      {tvc_mk_nil(), "list<Any>"},
      {D(1.0), "Real"},
      {S("s"), "String"},
      {tvc_mk_none(), "Option<Any>"},
      {tvc_mk_some(D(1.0)), "Option<Real>"},
      {listOf({S("a"), I(1)}), "list<String>"},
      {arrayOf({listOf({})}), "Array<list<Any>>"},
      {arrayOf({}), "Array<>"},
      {recordOf(3, &RECORD_R, {I(1), I(2)}), "record<R>"},
      {tupleOf({I(1), S("a"), tvc_mk_none()}), "tuple<Integer, String, Option<Any>>"},
      {tvc_mk_box_no_assign(1025, 0), "Integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(getTypeOfAny(c.value), c.type);
  }
  EXPECT_TRUE(::testing::internal::RE::FullMatch(getTypeOfAny(tvc_mk_box_no_assign(0, 7)),
                                                 "tavrel_print.cpp:[0-9]+: 0 slots; ctor 7 - FAILED to detect the type\n"));
}

TEST_F(TavrelCore, TypeDescriptionsOnStandardError) {
  struct {
    tvc_value value;
    const char* type;
  } cases[] = {
      {arrayOf({I(1)}), "tavrel_array<Integer>"},
      {arrayOf({}), "tavrel_array<>"},
      {recordOf(3, &RECORD_R, {I(1), S("x")}), "R(a = Integer, b = String)"},
      {tupleOf({I(1), S("a")}), "tuple<Integer>"},
      {listOf({tvc_mk_some(S("a"))}), "list<Option<String>>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ::testing::internal::CaptureStderr();
    printTypeOfAny(c.value);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.type);
  }
}

TEST(TavrelCoreDeathTest, TypeDescriptionOfAnUnknownShapeEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        crv_alloc_interface.init();
        printTypeOfAny(tvc_mk_box_no_assign(0, 9));
      },
      ::testing::ExitedWithCode(1), "0 slots; ctor 9 - FAILED to detect the type");
}

TEST_F(TavrelCore, ConstantDefinitions) {
  struct {
    const char* what;
    tvc_value value;
    const char* code;
  } cases[] = {
      {"integer", I(21), "#define crv_tmp0 ((void*)42)\n"},
      {"nil", tvc_mk_nil(), "#define crv_tmp0 (TVC_REFSTRUCTLIT(tvc_nil))\n"},
      {"tuple", tupleOf({I(1), S("a\"b"), D(2.5)}),
       "#define crv_tmp1 ((void*)2)\n"
       "#define crv_tmp2_data \"a\\\"b\"\n"
       "static const size_t crv_tmp2_strlen = 3;\n"
       "static const TVC_DEFSTRINGLIT(crv_tmp2_data2,3,crv_tmp2_data);\n"
       "#define crv_tmp2 TVC_REFSTRINGLIT(crv_tmp2_data2)\n"
       "static const TVC_DEFREALLIT(crv_tmp3_data,2.5);\n"
       "#define crv_tmp3 TVC_REFREALLIT(crv_tmp3_data)\n"
       "static const TVC_DEFSTRUCTLIT(crv_tmp0_data,3,0) {crv_tmp1,crv_tmp2,crv_tmp3}};\n"
       "#define crv_tmp0 TVC_REFSTRUCTLIT(crv_tmp0_data)\n"},
      {"list", listOf({I(1), I(2)}),
       "#define crv_tmp1 ((void*)2)\n"
       "#define crv_tmp3 ((void*)4)\n"
       "#define crv_tmp4 (TVC_REFSTRUCTLIT(tvc_nil))\n"
       "static const TVC_DEFSTRUCTLIT(crv_tmp2_data,2,1) {crv_tmp3,crv_tmp4}};\n"
       "#define crv_tmp2 TVC_REFSTRUCTLIT(crv_tmp2_data)\n"
       "static const TVC_DEFSTRUCTLIT(crv_tmp0_data,2,1) {crv_tmp1,crv_tmp2}};\n"
       "#define crv_tmp0 TVC_REFSTRUCTLIT(crv_tmp0_data)\n"},
      {"record", recordOf(3, &RECORD_R, {I(1), tvc_mk_none()}),
       "#define crv_tmp1 ((void*)2)\n"
       "static const TVC_DEFSTRUCTLIT(crv_tmp2_data,0,1) {}};\n"
       "#define crv_tmp2 TVC_REFSTRUCTLIT(crv_tmp2_data)\n"
       "static const TVC_DEFSTRUCTLIT(crv_tmp0_data,3,3) {&R__desc,crv_tmp1,crv_tmp2}};\n"
       "#define crv_tmp0 TVC_REFSTRUCTLIT(crv_tmp0_data)\n"},
      {"plain string", S("ok"),
       "#define crv_tmp0_data \"ok\"\n"
       "static const size_t crv_tmp0_strlen = 2;\n"
       "static const TVC_DEFSTRINGLIT(crv_tmp0_data2,2,crv_tmp0_data);\n"
       "#define crv_tmp0 TVC_REFSTRINGLIT(crv_tmp0_data2)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    std::string code = anyStringCode(c.value);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.code);
    EXPECT_EQ(code, c.code);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(text(tvc_anyStringCode(I(0))), "#define crv_tmp0 ((void*)0)\n");
  ::testing::internal::GetCapturedStderr();
}

TEST(TavrelCoreDeathTest, ArraysHaveNoConstantDefinition) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        crv_alloc_interface.init();
        anyStringCode(arrayOf({I(1)}));
      },
      "ctor != TVC_ARRAY_CTOR");
}

TEST_F(TavrelCore, TheBufferGrowsToTheNeedPlusTwiceItsSize) {
  initializeStringBuffer();
  EXPECT_GE(anyStringBufSize, 8192u);
  size_t size = anyStringBufSize;
  checkAnyStringBufSize(0, size);
  EXPECT_EQ(anyStringBufSize, size) << "room enough";
  checkAnyStringBufSize(size - 10, 11);
  EXPECT_EQ(anyStringBufSize, 11 + 2 * size);

  std::string big(3 * anyStringBufSize, 'q');
  EXPECT_EQ(anyString(S(big)), big);
}

/* ------------------------------------------------------ debugger helpers */

TEST_F(TavrelCore, DebuggerHelpers) {
  EXPECT_TRUE(isOptionNone(tvc_mk_none()));
  EXPECT_FALSE(isOptionNone(tvc_mk_some(I(1))));
  EXPECT_FALSE(isOptionNone(S(""))) << "never for a string";
  EXPECT_EQ(tvc_gdb_arrayLength(arrayOf({I(1), I(2), I(3)})), 3);
  EXPECT_EQ(tvc_gdb_arrayLength(S("abc")), 61 >> 5);

  BoundRecord bound(&td_);
  tvc_value a = arrayOf({I(10), I(20)});
  tvc_value l = listOf({S("x"), S("y")});
  EXPECT_EQ(tvc_gdb_arrayGet(a, 2), I(20));
  EXPECT_EQ(text(tvc_gdb_listGet(l, 2)), "y");
  EXPECT_TRUE(failsTvc(&td_, [&] { tvc_gdb_arrayGet(a, 3); }));
  EXPECT_TRUE(failsTvc(&td_, [&] { tvc_gdb_listGet(l, 0); }));

  tvc_value r = recordOf(3, &RECORD_R, {I(1), S("x")});
  EXPECT_STREQ(getRecordElementName(r, 1), "b");
  EXPECT_STREQ(getTavrelTypeElement(r, 2, 0), "^done,crv_element={name=\"2\",displayName=\"a\",type=\"Integer\"}");
  EXPECT_STREQ(getTavrelTypeElement(listOf({I(1), I(2)}), 2, 1),
               "^done,crv_element={name=\"4\",displayName=\"[2]\",type=\"Integer\"}");
  tvc_value t = tupleOf({I(3), tvc_mk_none()});
  EXPECT_STREQ(getTavrelTypeElement(t, 1, 3), "^done,crv_element={name=\"6\",displayName=\"[1]\",type=\"Integer\"}");
  std::string none = "^done,crv_element={name=\"" + std::to_string((long)(intptr_t)tvc_slot(t, 2)) +
                     "\",displayName=\"[2]\",type=\"Option<Any>\"}";
  EXPECT_EQ(getTavrelTypeElement(t, 2, 4), none);
  EXPECT_STREQ(getTavrelTypeElement(t, 1, 5), "Unknown tavrel type");
}

/* The definitions that anyStringCode writes for the tuple and the list of
 * ConstantDefinitions, as generated code would hold them (one unit each). */
namespace written_tuple {
#define crv_tmp1 ((void*)2)
#define crv_tmp2_data "a\"b"
static const size_t crv_tmp2_strlen = 3;
static const TVC_DEFSTRINGLIT(crv_tmp2_data2,3,crv_tmp2_data);
#define crv_tmp2 TVC_REFSTRINGLIT(crv_tmp2_data2)
static const TVC_DEFREALLIT(crv_tmp3_data,2.5);
#define crv_tmp3 TVC_REFREALLIT(crv_tmp3_data)
static const TVC_DEFSTRUCTLIT(crv_tmp0_data,3,0) {crv_tmp1,crv_tmp2,crv_tmp3}};
#define crv_tmp0 TVC_REFSTRUCTLIT(crv_tmp0_data)
tvc_value value() { return crv_tmp0; }
size_t length() { return crv_tmp2_strlen; }
#undef crv_tmp0
#undef crv_tmp1
#undef crv_tmp2
#undef crv_tmp2_data
#undef crv_tmp3
}  // namespace written_tuple

namespace written_list {
#define crv_tmp1 ((void*)2)
#define crv_tmp3 ((void*)4)
#define crv_tmp4 (TVC_REFSTRUCTLIT(tvc_nil))
static const TVC_DEFSTRUCTLIT(crv_tmp2_data,2,1) {crv_tmp3,crv_tmp4}};
#define crv_tmp2 TVC_REFSTRUCTLIT(crv_tmp2_data)
static const TVC_DEFSTRUCTLIT(crv_tmp0_data,2,1) {crv_tmp1,crv_tmp2}};
#define crv_tmp0 TVC_REFSTRUCTLIT(crv_tmp0_data)
tvc_value value() { return crv_tmp0; }
#undef crv_tmp0
#undef crv_tmp1
#undef crv_tmp2
#undef crv_tmp3
#undef crv_tmp4
}  // namespace written_list

TEST_F(TavrelCore, ConstantDefinitionsBuildTheirValues) {
  EXPECT_EQ(written_tuple::length(), 3u);
  EXPECT_TRUE(valueEq(written_tuple::value(), tupleOf({I(1), S("a\"b"), D(2.5)})));
  EXPECT_STREQ(anyString(written_tuple::value()), "(1, a\"b, 2.5)");
  EXPECT_TRUE(valueEq(written_list::value(), listOf({I(1), I(2)})));
  EXPECT_STREQ(anyString(written_list::value()), "{1, 2}");
}

}  // namespace

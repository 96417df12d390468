/*
 * Checks how the runtime makes text: allocating, copying and joining strings, converting Boolean,
 * enumeration, Integer, Real and String values, and escaping text for literals. New strings come
 * from the garbage collector, so the tests do not have to release them; the escaper instead
 * returns memory that the test frees, or NULL when nothing changes. Format texts are checked
 * before use, and a refused one throws, as do a NULL string and a size that cannot be allocated.
 * Most tests walk a table that pairs an input or a call with the expected text or message.
 */
#include "util/modelica_string.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>

#define GC_THREADS
#include <gc/gc.h>

#include "util/bound_record_fixture.h"

namespace {

using ModelicaString = BoundRecordTest;

TEST_F(ModelicaString, NewValuesComeFromTheCollector) {
  char* text = alloc_modelica_string(5);
  ASSERT_NE(text, nullptr);
  // GC_base gives the start of the collector's object that holds an address, and NULL for an
  // address outside its heap, so a non-NULL result shows where the memory came from.
  EXPECT_NE(GC_base(text), nullptr);
  // The length excludes the terminator: 5 characters put the NUL at index 5.
  EXPECT_EQ(text[5], '\0');
  EXPECT_STREQ(alloc_modelica_string(0), "");

  const char* original = "a value";
  modelica_string copy = copy_modelica_string(original);
  modelica_string init = init_modelica_string(original);
  EXPECT_STREQ(copy, original);
  EXPECT_STREQ(init, original);
  // These lines compare addresses, the STREQ lines above compare characters; both are needed to
  // show a copy.
  EXPECT_NE(copy, original);
  EXPECT_NE(init, copy);
  EXPECT_NE(GC_base((void*)copy), nullptr);

  struct Case {
    const char *a, *b, *joined;
  } const cases[] = {{"", "", ""}, {"ab", "", "ab"}, {"", "cd", "cd"}, {"ab", "cde", "abcde"}};
  for (const Case& c : cases) {
    modelica_string joined = cat_modelica_string(c.a, c.b);
    EXPECT_STREQ(joined, c.joined);
    EXPECT_EQ(modelica_string_length(joined), strlen(c.joined));
  }
  EXPECT_EQ(modelica_string_ok("x"), 1);
  EXPECT_EQ(modelica_string_ok(NULL), 0);
  free_modelica_string(copy); /* frees nothing */
  EXPECT_STREQ(copy, original);
}

TEST_F(ModelicaString, BooleansAreConstantsAndEnumerationsCopies) {
  modelica_string t = modelica_boolean_to_modelica_string(1);
  EXPECT_STREQ(t, "true");
  EXPECT_EQ(modelica_boolean_to_modelica_string(2), t); /* the one constant, not a copy */
  EXPECT_STREQ(modelica_boolean_to_modelica_string(0), "false");
  EXPECT_EQ(modelica_boolean_to_modelica_string(0), modelica_boolean_to_modelica_string(0));

  const modelica_string names[3] = {"red", "green", "blue"};
  // Enumeration values count from 1, so 2 picks names[1] and 3 picks names[2].
  modelica_string second = modelica_enumeration_to_modelica_string(2, names);
  EXPECT_STREQ(second, "green");
  EXPECT_NE(second, names[1]);
  EXPECT_STREQ(modelica_enumeration_to_modelica_string(3, names), "blue");
}

TEST_F(ModelicaString, NumbersWithMinimumLengthAndDigits) {
  // After the value come the minimum length, a flag for left alignment and, for Real, the
  // significant digits. 3.14159 with length 8 and 3 digits is 3.14 after four spaces. The length
  // pads but does not cut: 1099511627776 stays whole with a minimum of 1. The widest cases give
  // results of 5000 and 6000 characters.
  struct Case {
    std::function<modelica_string()> convert;
    std::string text;
  } const cases[] = {
      {[] { return modelica_real_to_modelica_string(3.14159, 8, 0, 3); }, "    3.14"},
      {[] { return modelica_real_to_modelica_string(3.14159, 8, 1, 3); }, "3.14    "},
      {[] { return modelica_real_to_modelica_string(3.14159, 0, 0, 6); }, "3.14159"},
      {[] { return modelica_real_to_modelica_string(1e20, 1, 0, 3); }, "1e+20"},
      {[] { return modelica_real_to_modelica_string(-0.5, 6, 1, -1); }, "-0.5  "}, /* default precision */
      {[] { return modelica_real_to_modelica_string(2.5, -6, 0, 2); }, "2.5   "},  /* negative: to the left */
      {[] { return modelica_integer_to_modelica_string(42, 5, 1); }, "42   "},
      {[] { return modelica_integer_to_modelica_string(42, 5, 0); }, "   42"},
      {[] { return modelica_integer_to_modelica_string(-7, 0, 0); }, "-7"},
      {[] { return modelica_integer_to_modelica_string(42, -4, 0); }, "42  "},
      {[] { return modelica_integer_to_modelica_string(1L << 40, 1, 0); }, "1099511627776"},
      {[] { return modelica_integer_to_modelica_string(42, 5000, 0); }, std::string(4998, ' ') + "42"},
      {[] { return modelica_real_to_modelica_string(1.0, 6000, 1, 3); }, "1" + std::string(5999, ' ')},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.convert()), c.text);
}

TEST_F(ModelicaString, FormatTextsAcceptedForTheirValueType) {
  const std::string longText(10000, 'q');
  // The format text is a printf conversion without its percent sign, so "5d" acts as %5d. Integers
  // keep all 64 bits: 1L << 40 prints whole, and -1 in x gives sixteen f's. Repeated flags are
  // accepted and the minus wins over the zero, so "--005d" pads 1 on the right. The widths of 4500
  // and 5000 and the text of 10000 characters must arrive uncut.
  struct Case {
    std::function<modelica_string()> convert;
    std::string text;
  } const cases[] = {
      {[] { return modelica_integer_to_modelica_string_format(42, "5d"); }, "   42"},
      {[] { return modelica_integer_to_modelica_string_format(42, "-5d"); }, "42   "},
      {[] { return modelica_integer_to_modelica_string_format(42, "05d"); }, "00042"},
      {[] { return modelica_integer_to_modelica_string_format(42, "+i"); }, "+42"},
      {[] { return modelica_integer_to_modelica_string_format(7, ".3d"); }, "007"},
      {[] { return modelica_integer_to_modelica_string_format(255, "x"); }, "ff"},
      {[] { return modelica_integer_to_modelica_string_format(255, "#X"); }, "0XFF"},
      {[] { return modelica_integer_to_modelica_string_format(8, "o"); }, "10"},
      {[] { return modelica_integer_to_modelica_string_format(3, "u"); }, "3"},
      {[] { return modelica_integer_to_modelica_string_format(65, "-3c"); }, "A  "},
      {[] { return modelica_integer_to_modelica_string_format(1L << 40, "d"); }, "1099511627776"},
      {[] { return modelica_integer_to_modelica_string_format(-1, "x"); }, "ffffffffffffffff"},
      {[] { return modelica_integer_to_modelica_string_format(1, "--005d"); }, "1    "},
      {[] { return modelica_integer_to_modelica_string_format(1, "4500d"); }, std::string(4499, ' ') + "1"},
      {[] { return modelica_real_to_modelica_string_format(3.14159, ".3f"); }, "3.142"},
      {[] { return modelica_real_to_modelica_string_format(1.5, "e"); }, "1.500000e+00"},
      {[] { return modelica_real_to_modelica_string_format(1.5, "+10.2E"); }, " +1.50E+00"},
      {[] { return modelica_real_to_modelica_string_format(3.0, "#.0f"); }, "3."},
      {[] { return modelica_real_to_modelica_string_format(0.1, "g"); }, "0.1"},
      {[] { return modelica_real_to_modelica_string_format(1.0, "a"); }, "0x1p+0"},
      {[] { return modelica_real_to_modelica_string_format(1e22, "f"); }, "10000000000000000000000.000000"},
      {[] { return modelica_string_to_modelica_string_format("abc", "s"); }, "abc"},
      {[] { return modelica_string_to_modelica_string_format("ab", "-5s"); }, "ab   "},
      {[] { return modelica_string_to_modelica_string_format("abcdef", ".2s"); }, "ab"},
      {[] { return modelica_string_to_modelica_string_format("x", "5000s"); }, std::string(4999, ' ') + "x"},
      {[&] { return modelica_string_to_modelica_string_format(longText.c_str(), "s"); }, longText},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.convert()), c.text);
}

/* Formats that printf would misread, or that write memory ("%n"), are runtime
 * errors; nothing reaches printf. */
TEST_F(ModelicaString, FormatTextsThatAreNotOneConversionForTheValueAreRefused) {
  // The enumerators index typeNames, so the two lists must keep the same order.
  enum Type { INTEGER, REAL, STRING };
  const char* const typeNames[] = {"Integer", "Real", "String"};
  // The texts fail for different reasons: a conversion for another type, a second conversion, a
  // percent sign, a length modifier such as ld, a width taken from an argument with *, a flag the
  // conversion does not take as in "#d", no conversion at all as in "5", or a width like
  // 99999999999, more than a 32-bit int holds.
  struct Case {
    Type type;
    const char* format;
  } const cases[] = {
      {INTEGER, "n"},    {INTEGER, "%n"},  {INTEGER, "s"},   {INTEGER, "d%d"},  {INTEGER, "dd"},
      {INTEGER, "*d"},   {INTEGER, "5.*d"}, {INTEGER, "ld"}, {INTEGER, "hd"},   {INTEGER, ""},
      {INTEGER, "%d"},   {INTEGER, "f"},   {INTEGER, "#d"},  {INTEGER, "0c"},   {INTEGER, ".2c"},
      {INTEGER, "5"},    {INTEGER, "5 d"}, {INTEGER, "99999999999d"}, {INTEGER, ".99999999999d"},
      {INTEGER, "d "},   {INTEGER, "1$d"},
      {REAL, "n"},       {REAL, "s"},      {REAL, "d"},      {REAL, "f%n"},     {REAL, "*f"},
      {REAL, "Lf"},      {REAL, "%f"},     {REAL, "ff"},     {REAL, "5.2"},     {REAL, "f%s"},
      {STRING, "n"},     {STRING, "d"},    {STRING, "s%s"},  {STRING, "*s"},    {STRING, "0s"},
      {STRING, "+s"},    {STRING, "ls"},   {STRING, "f"},    {STRING, "%s"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_TRUE(throws(
        [&] {
          // The value always matches its type, which leaves the format text as the one thing to
          // refuse.
          switch (c.type) {
            case INTEGER:
              modelica_integer_to_modelica_string_format(42, c.format);
              break;
            case REAL:
              modelica_real_to_modelica_string_format(4.2, c.format);
              break;
            case STRING:
              modelica_string_to_modelica_string_format("forty-two", c.format);
              break;
          }
        },
        &message))
        << c.format;
    EXPECT_EQ(message, std::string("invalid format text \"") + c.format + "\" for a value of type " +
                           typeNames[c.type]);
  }
  std::string message;
  // A NULL format is refused too, and the message shows it as an empty text.
  EXPECT_TRUE(throws([] { modelica_real_to_modelica_string_format(1.0, NULL); }, &message));
  EXPECT_EQ(message, "invalid format text \"\" for a value of type Real");
}

TEST_F(ModelicaString, FailuresReachTheCatchPoint) {
  // SIZE_MAX - 1 characters need one more byte for the NUL, which makes SIZE_MAX, the number in
  // this message. For SIZE_MAX characters that addition would wrap to 0, so that case has a
  // message of its own, with the length asked for.
  const std::string noMemory = "out of memory: cannot allocate " + std::to_string(SIZE_MAX) + " bytes";
  struct Case {
    std::function<void()> call;
    std::string message;
  } const cases[] = {
      {[] { copy_modelica_string(NULL); }, "modelica_string_ok(a)"},
      {[] { init_modelica_string(NULL); }, "modelica_string_ok(a)"},
      {[] { cat_modelica_string("a", NULL); }, "modelica_string_ok(a)"},
      {[] { cat_modelica_string(NULL, "b"); }, "modelica_string_ok(a)"},
      {[] { modelica_string_length(NULL); }, "modelica_string_ok(a)"},
      {[] { free_modelica_string(NULL); }, "modelica_string_ok(a)"},
      {[] { modelica_string_to_modelica_string_format(NULL, "s"); }, "modelica_string_ok(a)"},
      {[] { modelica_enumeration_to_modelica_string(0, NULL); }, "enumeration value 0 has no name"},
      {[] {
         // Values below 1 have no name. The case of 0 above passes a NULL table, so the value has
         // to be checked before the table is read.
         const modelica_string names[1] = {"only"};
         modelica_enumeration_to_modelica_string(-3, names);
       },
       "enumeration value -3 has no name"},
      {[] { alloc_modelica_string(SIZE_MAX); },
       "out of memory: cannot allocate a text of " + std::to_string(SIZE_MAX) + " bytes"},
      {[] { alloc_modelica_string(SIZE_MAX - 1); }, noMemory},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_TRUE(throws(c.call, &message)) << c.message;
    EXPECT_EQ(message, c.message);
  }
}

TEST_F(ModelicaString, EscapesForLiterals) {
  // nl tells whether line breaks are escaped too. If so, a carriage return directly followed by a
  // line feed counts as one break: return, return, feed, feed gives three escapes, while feed,
  // return gives two. With nl 0 the breaks pass through unchanged, even when a quote beside them
  // is escaped. Tabs and the bytes 0xc8 and 0x01 are left alone.
  struct Case {
    const char* text;
    int nl;
    const char* escaped; /* null: needs no escape */
  } const cases[] = {
      {"plain text", 1, NULL},
      {"tab\there", 1, NULL},
      {"", 1, NULL},
      {"\a", 0, "\\a"},
      {"\b", 0, "\\b"},
      {"\v", 0, "\\v"},
      {"\f", 0, "\\f"},
      {"say \"hi\"", 0, "say \\\"hi\\\""},
      {"back\\slash", 0, "back\\\\slash"},
      {"a\nb", 0, NULL},
      {"a\nb", 1, "a\\nb"},
      {"a\rb", 0, NULL},
      {"a\rb", 1, "a\\nb"},
      {"\r\n", 1, "\\n"},
      {"\r\n", 0, NULL},
      {"\r\r\n\n", 1, "\\n\\n\\n"},
      {"\n\r", 1, "\\n\\n"},
      {"\r\n\"", 0, "\r\n\\\""},
      {"\xc8\x01", 1, NULL},
  };
  for (const Case& c : cases) {
    int hasEscape = 0;
    const size_t length = crv__escapedStringLength(c.text, c.nl, &hasEscape);
    char* escaped = crv__escapedString(c.text, c.nl);
    if (c.escaped == NULL) {
      EXPECT_EQ(escaped, nullptr) << c.text;
      EXPECT_EQ(hasEscape, 0) << c.text;
      // Without escapes the length is still reported, and equals that of the text itself.
      EXPECT_EQ(length, strlen(c.text));
    } else {
      ASSERT_NE(escaped, nullptr) << c.text;
      EXPECT_STREQ(escaped, c.escaped);
      EXPECT_EQ(hasEscape, 1) << c.text;
      EXPECT_EQ(length, strlen(c.escaped)) << c.text;
    }
    // The caller owns the escaped text; free accepts the NULL of the unchanged cases.
    free(escaped);
  }
  int hasEscape = 1;
  EXPECT_EQ(crv__escapedStringLength("plain", 1, &hasEscape), 5u);
  EXPECT_EQ(hasEscape, 1); /* set, never reset */
  // The flag pointer may be NULL when just the length is wanted.
  EXPECT_EQ(crv__escapedStringLength("\"", 1, NULL), 2u);
}

/* A second escaper written from the table alone, against the runtime's, on
 * random texts of the characters that matter. */
std::string escapedByTable(const std::string& s, int nl) {
  // With nl 0 both line-break characters fall through to the last branch, which copies them.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\a') out += "\\a";
    else if (c == '\b') out += "\\b";
    else if (c == '\v') out += "\\v";
    else if (c == '\f') out += "\\f";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (nl && c == '\n') out += "\\n";
    else if (nl && c == '\r') {
      out += "\\n";
      // Steps over the line feed of a pair, so that the two characters give one escape.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else out += c;
  }
  return out;
}

TEST_F(ModelicaString, EscapingAgreesWithItsLengthOnRandomTexts) {
  // NUL is not listed because the text is passed on as a C string and would end there. sizeof
  // counts the 12 entries, as a char is one byte.
  const char alphabet[] = {'a', '\a', '\b', '\v', '\f', '"', '\\', '\n', '\r', '\t', (char)200, ' '};
  // A fixed seed, with a generator whose output the C++ standard defines, gives the same texts on
  // every run.
  std::mt19937 random(20261226);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = (int)(random() % 12);
    for (int i = 0; i < n; ++i) text += alphabet[random() % sizeof(alphabet)];
    for (int nl = 0; nl <= 1; ++nl) {
      const std::string expected = escapedByTable(text, nl);
      int hasEscape = 0;
      const size_t length = crv__escapedStringLength(text.c_str(), nl, &hasEscape);
      char* escaped = crv__escapedString(text.c_str(), nl);
      // The texts are compared, not their lengths: a return and line feed become a backslash and
      // an n, which is still two characters.
      const bool changed = expected != text;
      EXPECT_EQ(hasEscape != 0, changed) << round;
      EXPECT_EQ(escaped != nullptr, changed) << round;
      EXPECT_EQ(length, expected.size()) << round;
      if (escaped) {
        EXPECT_EQ(std::string(escaped), expected) << round;
      }
      free(escaped);
    }
  }
}

}  // namespace

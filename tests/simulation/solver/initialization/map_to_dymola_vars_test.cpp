/*
 * Checks how mapToDymolaVars() respells variable names: a blank follows each comma inside
 * brackets, and der() moves onto the last component of a dotted name.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "simulation/solver/initialization/initialization.h"

namespace {

std::string mapped(const char* name) {
  // The text returned belongs to the caller and is released with free() once copied. The null test
  // keeps a failure from building a std::string out of a null pointer.
  char* text = mapToDymolaVars(name);
  EXPECT_NE(text, nullptr);
  std::string result = text ? text : "";
  free(text);
  return result;
}

TEST(InitializationMapToDymolaVars, RewritesNamesTheWayTheOtherToolSpellsThem) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"x", "x"},
      {"a[1,2]", "a[1, 2]"},
      {"a[1, 2]", "a[1, 2]"},
      {"b,c", "b,c"},                    /* outside brackets */
      {"der(a.b.c)", "a.b.der(c)"},
      {"der(x)", "der(x)"},              /* no component to move onto */
      {"der(der(a.b))", "a.der(der(b))"},
      {"a[b[1,2],3]", "a[b[1, 2], 3]"},  /* nested brackets */
      {"a[1,2].b[3,4]", "a[1, 2].b[3, 4]"},
      {"der(a[1,2].b)", "a[1, 2].der(b)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mapped(c.name), c.expected) << c.name;
}

TEST(InitializationMapToDymolaVars, GrowsForManyCommas) {
  std::string name = "m[";
  std::string expected = "m[";
  // 500 commas turn 1004 characters into 1504, so a result buffer sized after the input alone
  // would not do.
  for (int i = 0; i < 500; ++i) {
    name += "1,";
    expected += "1, ";
  }
  name += "1]";
  expected += "1]";
  EXPECT_EQ(mapped(name.c_str()), expected);
}

}  // namespace

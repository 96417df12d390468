#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "simulation/solver/initialization/initialization.h"

namespace {

std::string mapped(const char* name) {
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
  for (int i = 0; i < 500; ++i) {
    name += "1,";
    expected += "1, ";
  }
  name += "1]";
  expected += "1]";
  EXPECT_EQ(mapped(name.c_str()), expected);
}

TEST(InitializationTables, MethodNamesAndDescriptions) {
  const char* initRows[][2] = {
      {"unknown", "unknown"},
      {"none", "sets all variables to their start values and skips the initialization process"},
      {"numeric", "solves the initialization problem numerically"},
      {"symbolic", "solves the initialization problem symbolically - default"},
  };
  ASSERT_EQ(INIT_METHOD_MAX, 4);
  for (int i = 0; i < INIT_METHOD_MAX; ++i) {
    EXPECT_STREQ(INIT_METHOD_NAME[i], initRows[i][0]);
    EXPECT_STREQ(INIT_METHOD_DESC[i], initRows[i][1]);
  }
  EXPECT_EQ(INIT_METHOD_SYMBOLIC, 3);

  const char* optiRows[][2] = {
      {"unknown", "unknown"},
      {"simplex", "Nelder-Mead method"},
      {"newuoa", "Brent's method"},
      {"nelder_mead_ex", "Extended Nelder-Mead method (see -ils for global homotopy) - default"},
      {"kinsol", "sundials/kinsol"},
      {"kinsol_scaled", "sundials/kinsol with scaling"},
      {"ipopt", "Interior Point OPTimizer"},
  };
  ASSERT_EQ(OPTI_METHOD_MAX, 7);
  for (int i = 0; i < OPTI_METHOD_MAX; ++i) {
    EXPECT_STREQ(OPTI_METHOD_NAME[i], optiRows[i][0]);
    EXPECT_STREQ(OPTI_METHOD_DESC[i], optiRows[i][1]);
  }
  EXPECT_EQ(OPTI_METHOD_IPOPT, 6);
}

}  // namespace

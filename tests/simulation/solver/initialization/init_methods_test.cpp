/*
 * Pins down the lookup tables of the initialization methods and the optimization methods: their
 * texts, the row records behind them and the hooks that can be installed into a row. The first two
 * tests compare the parallel name arrays with literal rows and then the records with those arrays,
 * so the three stay in the same order. The later tests call the function pointers of the rows, and
 * share a call counter that shows whether an installed function really ran.
 */
#include "simulation/solver/initialization/init_methods.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/catch_helper.h"
#include "kit/test_model.h"
#include "kit/test_model_init.h"
#include "simulation/solver/initialization/init_data.h"

namespace {

TEST(InitializationTables, MethodNamesAndDescriptions) {
  const char* initRows[][2] = {
      {"unknown", "unknown"},
      {"none", "sets all variables to their start values and skips the initialization process"},
      {"numeric", "solves the initialization problem numerically"},
      {"symbolic", "solves the initialization problem symbolically - default"},
  };
  // An assertion that aborts, because the loop below takes its bound from INIT_METHOD_MAX and
  // would read past the four literal rows if the enum grew.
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
  // Same guard as for the first table: seven literal rows, so the bound must be seven before the
  // loop indexes them.
  ASSERT_EQ(OPTI_METHOD_MAX, 7);
  for (int i = 0; i < OPTI_METHOD_MAX; ++i) {
    EXPECT_STREQ(OPTI_METHOD_NAME[i], optiRows[i][0]);
    EXPECT_STREQ(OPTI_METHOD_DESC[i], optiRows[i][1]);
  }
  EXPECT_EQ(OPTI_METHOD_IPOPT, 6);
}

/* The records carry the same names and descriptions as the tables, and the
 * two row properties the driver reads instead of asking which method it has. */
TEST(InitializationTables, RecordsAgreeWithTheNameTables) {
  for (int i = 0; i < INIT_METHOD_MAX; ++i) {
    const INIT_METHOD_ROW* row = crv_init_method_row(i);
    ASSERT_NE(row, nullptr) << i;
    EXPECT_STREQ(row->name, INIT_METHOD_NAME[i]);
    EXPECT_STREQ(row->description, INIT_METHOD_DESC[i]);
    EXPECT_NE(row->run, nullptr) << i;
    EXPECT_EQ(row->usesOptiMethod, i == INIT_METHOD_NUMERIC ? 1 : 0) << i;
  }
  for (int i = 0; i < OPTI_METHOD_MAX; ++i) {
    const OPTI_METHOD_ROW* row = crv_opti_method_row(i);
    ASSERT_NE(row, nullptr) << i;
    EXPECT_STREQ(row->name, OPTI_METHOD_NAME[i]);
    EXPECT_STREQ(row->description, OPTI_METHOD_DESC[i]);
    EXPECT_NE(row->solve, nullptr) << i;
    EXPECT_EQ(row->scaledPass, i == OPTI_METHOD_NELDER_MEAD_EX || i == OPTI_METHOD_KINSOL_SCALED ? 1 : 0) << i;
  }
  // -1 and the MAX value are the nearest indices outside each table; the lookup answers them with
  // null instead of a row.
  for (int outside : {-1, (int)INIT_METHOD_MAX}) EXPECT_EQ(crv_init_method_row(outside), nullptr);
  for (int outside : {-1, (int)OPTI_METHOD_MAX}) EXPECT_EQ(crv_opti_method_row(outside), nullptr);
}

int installedCalls = 0;
int countingSolve(INIT_DATA*, int, double*, int) { return ++installedCalls; }
int countingRun(DATA*, int, int) { return 40 + ++installedCalls; }

/* The unknown rows raise the option errors; "none" does nothing. */
TEST(InitializationTables, UnknownRowsRaiseTheOptionErrors) {
  TestInstance t;
  TEST_MODEL_COUNTS counts{};
  ASSERT_TRUE(t.build(counts));
  // Only the link to the simulation data is filled in. It leads to the same threadData that
  // crvThrows is given, where the error is expected to arrive.
  INIT_DATA record{};
  record.simData = &t.data;
  {
    double lambda = 0.0;
    std::string message;
    EXPECT_TRUE(crvThrows(&t.threadData,
                          [&] { crv_opti_method_row(OPTI_METHOD_UNKNOWN)->solve(&record, OPTI_METHOD_UNKNOWN, &lambda, 1); },
                          &message));
    EXPECT_EQ(message, "unsupported option -iom");
  }
  std::string message;
  EXPECT_TRUE(crvThrows(&t.threadData, [&] { crv_init_method_row(INIT_METHOD_UNKNOWN)->run(&t.data, 0, 1); }, &message));
  EXPECT_EQ(message, "unsupported option -iim");
  EXPECT_EQ(crv_init_method_row(INIT_METHOD_NONE)->run(&t.data, 0, 1), 0);
}

TEST(InitializationTables, AnInstalledHookFillsItsRowOnly) {
  // The counter lives at namespace scope, and the exact results 1 and 42 below depend on starting
  // from zero.
  installedCalls = 0;
  {
    // The hook is bound to this block: inside it the kinsol row holds countingSolve, and after the
    // closing brace the row must have let go of it.
    InstalledOptiMethod installed(OPTI_METHOD_KINSOL, countingSolve);
    EXPECT_EQ(crv_opti_method_row(OPTI_METHOD_KINSOL)->solve, countingSolve);
    EXPECT_NE(crv_opti_method_row(OPTI_METHOD_KINSOL_SCALED)->solve, countingSolve);
    // Null arguments are fine here because countingSolve reads none of its parameters; it returns
    // the new count, 1.
    EXPECT_EQ(crv_opti_method_row(OPTI_METHOD_KINSOL)->solve(nullptr, OPTI_METHOD_KINSOL, nullptr, 1), 1);
  }
  EXPECT_NE(crv_opti_method_row(OPTI_METHOD_KINSOL)->solve, countingSolve);

  INIT_METHOD_RUN previous = crv_install_init_method(INIT_METHOD_NONE, countingRun);
  // The solve call above left the counter at 1, so this second call returns 40 + 2 = 42.
  EXPECT_EQ(crv_init_method_row(INIT_METHOD_NONE)->run(nullptr, 0, 1), 42);
  // Installing hands back the function that was in the row, so this line both checks that
  // countingRun was there and puts the earlier one back for later tests.
  EXPECT_EQ(crv_install_init_method(INIT_METHOD_NONE, previous), countingRun);

  /* values outside the tables change nothing */
  EXPECT_EQ(crv_install_opti_method(OPTI_METHOD_MAX, countingSolve), nullptr);
  EXPECT_EQ(crv_install_opti_method(-1, countingSolve), nullptr);
  EXPECT_EQ(crv_install_init_method(INIT_METHOD_MAX, countingRun), nullptr);
}

}  // namespace

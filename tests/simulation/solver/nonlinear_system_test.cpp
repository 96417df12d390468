/*
 * Checks the layer that picks a solver for each nonlinear system, runs it, releases its record and
 * reports failures. Most tests build a model, set nlsMethod, allocate, solve, and then read the
 * system's state, the global testNonlinearTrace and the captured log. Allocation notes in
 * allocatedMethod which method made the record, and this, rather than the current nlsMethod,
 * decides who may use and who frees it. The test model's solve gives 0 for solved, 1 for not
 * solved and -1 for a raised runtime error, whose text it can hand back. The later tests follow
 * such errors through nested catch points and open log levels.
 */
#include "simulation/solver/nonlinear_system.h"

#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_nonlinear_systems.h"
#include "simulation/method_table.h"
#include "simulation/solver/nonlinear_solver_hybrid.h"
#include "simulation/solver/nonlinear_solver_newton.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

namespace {


}  // namespace

// The tables are indexed by the enum value, sentinels included, hence the loops up to and
// including the MAX entry. Names are also the keys by which a method is looked up, so their
// spelling counts as much as their order.
TEST(NonlinearSystemTables, MethodAndStrategyVocabularies) {
  const char* names[] = {"NLS_UNKNOWN", "hybrid", "kinsol", "newton", "mixed", "NLS_MAX"};
  const char* descs[] = {"unknown", "default method", "sundials/kinsol", "Newton Raphson",
                         "Mixed strategy start with Newton and fallback to hybrid", "NLS_MAX"};
  for (int i = 0; i <= NLS_MAX; ++i) {
    EXPECT_STREQ(NLS_NAME[i], names[i]) << i;
    EXPECT_STREQ(NLS_DESC[i], descs[i]) << i;
  }
  const char* strategies[] = {"NEWTON_UNKNOWN", "damped", "damped2", "damped_ls", "pure", "NEWTON_MAX"};
  const char* strategyDescs[] = {"unknown",
                                 "Newton with a damping strategy",
                                 "Newton with a damping strategy 2",
                                 "Newton with a damping line search",
                                 "Newton without damping strategy",
                                 "NEWTON_MAX"};
  for (int i = 0; i <= NEWTON_MAX; ++i) {
    EXPECT_STREQ(NEWTONSTRATEGY_NAME[i], strategies[i]) << i;
    EXPECT_STREQ(NEWTONSTRATEGY_DESC[i], strategyDescs[i]) << i;
  }
  // Pins the numbers themselves, as the loops above would still pass if enum and table were
  // reordered in some consistent way together with the lists here.
  EXPECT_EQ(NLS_HYBRID, 1);
  EXPECT_EQ(NLS_MIXED, 4);
  EXPECT_EQ(NEWTON_PURE, 4);
}

// With no systems there is nothing to allocate, check or free, and each call must report success
// with 0, even when a failure report is asked for.
TEST(NonlinearSystemFramework, ModelWithoutSystemsDoesNothing) {
  TestInstance instance;
  ASSERT_TRUE(instance.build(TEST_MODEL_COUNTS{}));
  DATA* data = &instance.data;
  EXPECT_EQ(allocateNonlinearSystem(data), 0);
  EXPECT_EQ(check_nonlinear_solutions(data, 1), 0);
  EXPECT_EQ(freeNonlinearSystem(data), 0);
}

// One parameter set: the method, the kind of test system, and whether its Jacobian is analytic or
// built from differences.
struct MethodCase {
  int nlsMethod;
  TestNonlinearKind kind;
  bool analytic;
};

// Picked up by GoogleTest to describe a failing case in readable form.
void PrintTo(const MethodCase& c, std::ostream* os) {
  *os << NLS_NAME[c.nlsMethod] << " kind " << c.kind << (c.analytic ? " analytic" : " differences");
}

class NonlinearSystemMethods : public testing::TestWithParam<MethodCase> {};

TEST_P(NonlinearSystemMethods, SolvesRegularSystems) {
  const MethodCase c = GetParam();
  TestNonlinearModel model(oneSystem(systemDef(c.kind, c.analytic)));
  ASSERT_TRUE(model.build());
  model.data()->simulationInfo.nlsMethod = c.nlsMethod;
  std::string message;
  ASSERT_TRUE(model.allocate(&message)) << message;
  // A value of -1 after allocation means that the solvers use difference quotients.
  EXPECT_EQ(model.system(0)->jacobianIndex, c.analytic ? 5 : -1);

  LogCapture log;
  EXPECT_EQ(model.solve(0), 0);
  NONLINEAR_SYSTEM_DATA* s = model.system(0);
  EXPECT_EQ(s->solved, 1);
  EXPECT_EQ(model.data()->simulationInfo.currentNonlinearSystemIndex, 0);
  // Must be back at the 0 it had before the solve; a value left at 1 would change how later
  // divisions by zero are treated outside the solver.
  EXPECT_EQ(model.data()->simulationInfo.noThrowDivZero, 0);

  // The circle system meets at x = y = sqrt(2), the tridiagonal one at all ones. A kind without an
  // entry here would leave the vector empty and its solution unchecked.
  std::vector<double> expected;
  if (c.kind == TEST_NLS_CIRCLE) expected = {sqrt(2.0), sqrt(2.0)};
  if (c.kind == TEST_NLS_TRIDIAGONAL) expected = {1.0, 1.0, 1.0, 1.0};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(s->solution[i], expected[i], 1e-10) << i;
    /* the model's variables were left at the solution */
    EXPECT_NEAR(model.unknowns(0)[i], expected[i], 1e-10) << i;
  }
  // The call counter shows which Jacobian was really used; the solution alone would not tell,
  // since both ways lead to the same root.
  if (c.analytic) EXPECT_GT(testNonlinearTrace[0].jacobianColumnCalls, 0);
  else EXPECT_EQ(testNonlinearTrace[0].jacobianColumnCalls, 0);
  /* solvers hand the residual a flag pointing to 1 */
  EXPECT_EQ(testNonlinearTrace[0].lastFlag, 1);
  EXPECT_EQ(log.text().find("fails"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    NonlinearSystemAllMethods, NonlinearSystemMethods,
    testing::Values(MethodCase{NLS_HYBRID, TEST_NLS_CIRCLE, false}, MethodCase{NLS_HYBRID, TEST_NLS_CIRCLE, true},
                    MethodCase{NLS_NEWTON, TEST_NLS_CIRCLE, false}, MethodCase{NLS_NEWTON, TEST_NLS_CIRCLE, true},
                    MethodCase{NLS_MIXED, TEST_NLS_CIRCLE, false}, MethodCase{NLS_MIXED, TEST_NLS_CIRCLE, true},
                    MethodCase{NLS_HYBRID, TEST_NLS_TRIDIAGONAL, true},
                    MethodCase{NLS_NEWTON, TEST_NLS_TRIDIAGONAL, true},
                    MethodCase{NLS_MIXED, TEST_NLS_TRIDIAGONAL, false}),
    [](const testing::TestParamInfo<MethodCase>& info) {
      // Any kind other than the circle is named Tridiagonal, so a third kind needs its own branch
      // here, or two cases may end up with the same name, which GoogleTest rejects.
      return std::string(NLS_NAME[info.param.nlsMethod]) +
             (info.param.kind == TEST_NLS_CIRCLE ? "Circle" : "Tridiagonal") +
             (info.param.analytic ? "Analytic" : "Differences");
    });

// Follows the record from allocation to release for each method. The type behind solverData
// depends on allocatedMethod, so the casts below must branch on that and not on nlsMethod, which
// differs from it for torn systems.
TEST(NonlinearSystemFramework, SolverRecordsFollowTheMethod) {
  struct Row {
    int nlsMethod;
    TestNonlinearKind kind;
    int allocatedMethod;
  } rows[] = {{NLS_HYBRID, TEST_NLS_CIRCLE, NLS_HYBRID},
              {NLS_NEWTON, TEST_NLS_CIRCLE, NLS_NEWTON},
              {NLS_MIXED, TEST_NLS_CIRCLE, NLS_MIXED},
              /* torn systems are Newton's whatever nlsMethod says */
              {NLS_HYBRID, TEST_NLS_TORN_LINEAR, NLS_NEWTON},
              {NLS_KINSOL, TEST_NLS_TORN_LINEAR, NLS_NEWTON},
              {NLS_MIXED, TEST_NLS_TORN_LINEAR, NLS_NEWTON}};
  for (const Row& row : rows) {
    TestNonlinearModel model(oneSystem(systemDef(row.kind)));
    ASSERT_TRUE(model.build());
    model.data()->simulationInfo.nlsMethod = row.nlsMethod;
    ASSERT_TRUE(model.allocate());
    ASSERT_NE(model.system(0)->solverData, nullptr);
    EXPECT_EQ(model.system(0)->allocatedMethod, row.allocatedMethod) << row.nlsMethod << " " << row.kind;
    const int n = (int)model.system(0)->size;
    if (row.allocatedMethod == NLS_MIXED) {
      // A mixed record holds one record for each of the two solvers, each with its own limit: for
      // the circle with n = 2 that is 200 for Newton and 20000 for the hybrid solver.
      NLS_MIXED_PAIR* pair = (NLS_MIXED_PAIR*)model.system(0)->solverData;
      ASSERT_NE(pair->newtonData, nullptr);
      ASSERT_NE(pair->hybridData, nullptr);
      EXPECT_EQ(((NEWTON_SOLVER_DATA*)pair->newtonData)->maxfev, 100 * n);
      EXPECT_EQ(((HYBRID_SOLVER_DATA*)pair->hybridData)->maxfev, 10000 * n);
    } else if (row.allocatedMethod == NLS_NEWTON) {
      EXPECT_EQ(((NEWTON_SOLVER_DATA*)model.system(0)->solverData)->maxfev, 100 * n);
    } else {
      EXPECT_EQ(((HYBRID_SOLVER_DATA*)model.system(0)->solverData)->maxfev, 10000 * n);
    }
    // Static data is filled in once per allocation. The count is 1 for every row because each new
    // model begins with a fresh trace.
    EXPECT_EQ(testNonlinearTrace[0].staticDataCalls, 1);
    EXPECT_EQ(model.system(0)->nominal[0], 1.0);
    if (row.kind == TEST_NLS_TORN_LINEAR) {
      EXPECT_EQ(model.solve(0), 0);
      EXPECT_NEAR(model.system(0)->solution[0], 0.8, 1e-14);
      EXPECT_NEAR(model.system(0)->solution[1], 1.4, 1e-14);
    }
    // Release clears the pointers and sets allocatedMethod back to NLS_UNKNOWN, and this is what
    // lets the second call below pass without freeing anything twice.
    EXPECT_TRUE(model.freeSystems());
    EXPECT_EQ(model.system(0)->solverData, nullptr);
    EXPECT_EQ(model.system(0)->allocatedMethod, NLS_UNKNOWN);
    EXPECT_EQ(model.system(0)->solution, nullptr);
    EXPECT_TRUE(model.freeSystems()); /* a second release finds nothing to free */
  }
}

TEST(NonlinearSystemFramework, RecordsAreReleasedByTheMethodThatMadeThem) {
  /* the method changes between allocation and release: each record still
   * goes through its own row (LeakSanitizer sees what would be lost) */
  const int methods[] = {NLS_HYBRID, NLS_NEWTON, NLS_MIXED};
  for (int made : methods) {
    for (int later : methods) {
      // Leaves the six pairs in which the method really changes.
      if (later == made) continue;
      TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE)));
      ASSERT_TRUE(model.build());
      model.data()->simulationInfo.nlsMethod = made;
      ASSERT_TRUE(model.allocate());
      model.data()->simulationInfo.nlsMethod = later;
      LogCapture log;
      // The mismatch is raised as a runtime error, hence -1 and a message instead of the 1 of a
      // failed solve. The message counts systems from 1, so index 0 appears as system 1.
      std::string message;
      /* a record of another method is never handed to this one's solver */
      EXPECT_EQ(model.solve(0, &message), -1) << made << " " << later;
      EXPECT_EQ(message, std::string("nonlinear system 1 was not allocated for the solver ") + NLS_NAME[later]);
      // Succeeds although nlsMethod names another method, because the record is freed by the row
      // noted in allocatedMethod.
      EXPECT_TRUE(model.freeSystems(&message)) << message;
      EXPECT_EQ(model.system(0)->solverData, nullptr);
    }
  }
}

TEST(NonlinearSystemTables, RowsFollowTheMethodValues) {
  for (int m = 0; m <= NLS_MAX; ++m) {
    // These are pointer comparisons: the row must share the very string of the name table, and a
    // second literal with the same text would not be enough.
    EXPECT_EQ(NLS_METHODS[m].name, NLS_NAME[m]) << m;
    EXPECT_EQ(NLS_METHODS[m].description, NLS_DESC[m]) << m;
    // The first and last rows only mark the ends of the enum and have no functions. Comparing two
    // truth values below demands null there and a function in each of the other rows.
    const bool sentinel = m == NLS_UNKNOWN || m == NLS_MAX;
    EXPECT_EQ(NLS_METHODS[m].solve == nullptr, sentinel) << m;
    EXPECT_EQ(NLS_METHODS[m].allocate == nullptr, sentinel) << m;
    EXPECT_EQ(NLS_METHODS[m].free == nullptr, sentinel) << m;
  }
  EXPECT_EQ(crvMethodByName(NLS_METHODS, "newton"), NLS_NEWTON);
  EXPECT_EQ(crvMethodByName(NLS_METHODS, "kinsol"), NLS_KINSOL);
  // The lookup is case-sensitive and answers -1 for an unknown name.
  EXPECT_EQ(crvMethodByName(NLS_METHODS, "Newton"), -1);
  // One past the last sentinel and one before the first: both give null instead of reading outside
  // the table.
  EXPECT_EQ(crvMethodRow(NLS_METHODS, NLS_MAX + 1), nullptr);
  EXPECT_EQ(crvMethodRow(NLS_METHODS, -1), nullptr);
}

// Calls the functions in the rows directly, without going through solve_nonlinear_system, so the
// check of the record's origin has to be present at this level too. Without it a hybrid record
// would be read as one of another type.
TEST(NonlinearSystemTables, SolveRefusesARecordAnotherRowMade) {
  TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE)));
  ASSERT_TRUE(model.build());
  model.data()->simulationInfo.nlsMethod = NLS_HYBRID;
  ASSERT_TRUE(model.allocate());
  DATA* data = model.data();
  NONLINEAR_SYSTEM_DATA* system = model.system(0);
  void* const record = system->solverData;
  LogCapture log;
  for (int method : {NLS_KINSOL, NLS_NEWTON}) {
    const NLS_METHOD_ROW* row = &NLS_METHODS[method];
    std::string message;
    EXPECT_TRUE(crvThrows(model.threadData(), [&] { row->solve(data, system, 0); }, &message));
    EXPECT_EQ(message, std::string("nonlinear system 1 was not allocated for the solver ") + NLS_NAME[method]);
    EXPECT_EQ(system->solverData, record); /* the system's own record is untouched */
    EXPECT_EQ(system->allocatedMethod, NLS_HYBRID);
  }
}

// Each row spoils one thing in a model that otherwise builds, and allocation has to refuse it with
// the exact message.
TEST(NonlinearSystemFramework, ConfigurationErrors) {
  struct Row {
    const char* what;
    int nlsMethod;
    int change; /* 0 none, 1 no residual, 2 analytic without column function */
    const char* message;
  } rows[] = {{"method 0", NLS_UNKNOWN, 0, "unrecognized nonlinear solver"},
              {"method 5", NLS_MAX, 0, "unrecognized nonlinear solver"},
              {"no residual", NLS_HYBRID, 1, "residual function pointer is invalid"},
              {"no column", NLS_HYBRID, 2, "jacobian function pointer is invalid"}};
  for (const Row& row : rows) {
    TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE, row.change == 2)));
    ASSERT_TRUE(model.build());
    model.data()->simulationInfo.nlsMethod = row.nlsMethod;
    // The pointers are cleared after build, which set them, and before allocate, which checks
    // them.
    if (row.change == 1) model.system(0)->residualFunc = nullptr;
    if (row.change == 2) model.system(0)->jacobianColumnFunc = nullptr;
    std::string message;
    LogCapture log;
    EXPECT_FALSE(model.allocate(&message)) << row.what;
    EXPECT_EQ(message, row.message) << row.what;
    // Frees whatever the failed allocation left. The result is not checked, because an unknown
    // method makes the release raise as well.
    model.freeSystems();
  }
}

TEST(NonlinearSystemFramework, UnknownMethodInSolveAndFreeRaises) {
  for (int method : {NLS_UNKNOWN, NLS_KINSOL, NLS_MAX}) {
    TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE)));
    ASSERT_TRUE(model.build());
    // Allocation still runs with the model's initial method, so a valid record exists when
    // nlsMethod is changed to a value that does not fit it.
    ASSERT_TRUE(model.allocate());
    model.data()->simulationInfo.nlsMethod = method;
    LogCapture log;
    std::string message;
    EXPECT_EQ(model.solve(0, &message), -1) << method;
    /* kinsol's row exists but did not make the system's record */
    EXPECT_EQ(message, method == NLS_KINSOL ? "nonlinear system 1 was not allocated for the solver kinsol"
                                            : "unrecognized nonlinear solver");
    /* never passes for solved, and the division setting is the caller's again */
    EXPECT_EQ(model.system(0)->solved, 0);
    EXPECT_EQ(model.data()->simulationInfo.noThrowDivZero, 0);
    // NLS_KINSOL is a known method, so only the two sentinels make the release complain.
    if (method != NLS_KINSOL) {
      EXPECT_FALSE(model.freeSystems(&message));
      EXPECT_EQ(message, "unrecognized nonlinear solver");
      /* the record was released all the same */
      EXPECT_EQ(model.system(0)->solverData, nullptr);
    }
  }
}

// A model may offer an analytic Jacobian whose initialization then fails. That is no error:
// allocation tries it once, sets jacobianIndex to -1, and the solve runs on difference quotients
// without ever calling the column function.
TEST(NonlinearSystemFramework, JacobianThatIsNotAvailableFallsBackToDifferences) {
  TestNonlinearSystemDef def = systemDef(TEST_NLS_CIRCLE, true);
  def.analyticInitFails = true;
  for (int method : {NLS_HYBRID, NLS_NEWTON}) {
    TestNonlinearModel model(oneSystem(def));
    ASSERT_TRUE(model.build());
    model.data()->simulationInfo.nlsMethod = method;
    ASSERT_TRUE(model.allocate());
    EXPECT_EQ(testNonlinearTrace[0].jacobianInitCalls, 1);
    EXPECT_EQ(model.system(0)->jacobianIndex, -1);
    EXPECT_EQ(model.solve(0), 0);
    EXPECT_EQ(testNonlinearTrace[0].jacobianColumnCalls, 0);
    EXPECT_NEAR(model.system(0)->solution[0], sqrt(2.0), 1e-10);
  }
}

/* The caller's catch point, stage and division setting around a solve. */
struct CallerState {
  crv_jmp_buf* simulation;
  crv_jmp_buf* global;
  int stage;
};

// Copies the three values at once, so they can be checked after the catch point that was active at
// that moment has been ended.
static CallerState callerState(THREAD_DATA* td) { return {td->simulationJumpBuffer, td->globalJumpBuffer, td->currentErrorStage}; }

// A runtime error inside Newton must not leave the mixed method: it catches the error itself, goes
// on with the hybrid solver, and gives the caller back its jump targets, error stage and division
// setting.
TEST(NonlinearSystemMixed, RuntimeErrorInNewtonFallsBackToHybrid) {
  TestNonlinearSystemDef def = systemDef(TEST_NLS_CIRCLE);
  // The range is half open: calls from throwFromCall up to but not including throwToCall raise,
  // and counting starts at 0, so 0 and 1 hit the first call alone.
  def.throwFromCall = 0;
  def.throwToCall = 1; /* Newton's first evaluation raises */
  TestNonlinearModel model(oneSystem(def));
  ASSERT_TRUE(model.build());
  model.data()->simulationInfo.nlsMethod = NLS_MIXED;
  ASSERT_TRUE(model.allocate());
  void* pair = model.system(0)->solverData;

  THREAD_DATA* td = model.threadData();
  CRV_CATCH_POINT cp;
  // A plain local that changes after the jump target is set has no defined value once a jump has
  // returned there, so the flag that is read on both paths is volatile. result and after are read
  // only when no jump took place.
  volatile int thrown = 0;
  int result = -1;
  CallerState after{};
  LogCapture log;
  CRV_TRY(&cp, td, CRV_TARGET_BOTH, ERROR_STAGE_SIMULATION) {
    result = solve_nonlinear_system(model.data(), 0);
    // Taken before crv_catch_end, while the test's own catch point should still be the active one.
    after = callerState(td);
    crv_catch_end(&cp);
  } else {
    crv_catch_end(&cp);
    thrown = 1;
  }
  ASSERT_EQ(thrown, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(model.system(0)->solved, 1);
  EXPECT_NEAR(model.system(0)->solution[0], sqrt(2.0), 1e-10);
  // Solvers put catch points of their own in place during the solve. Were one of them left behind,
  // the next error would jump into a frame that has already returned.
  EXPECT_EQ(after.simulation, &cp.buf);
  EXPECT_EQ(after.global, &cp.buf);
  EXPECT_EQ(after.stage, ERROR_STAGE_SIMULATION);
  // Must still be the pair, not one of the two records inside it; otherwise the release for the
  // mixed method would treat a single solver's record as a pair.
  EXPECT_EQ(model.system(0)->solverData, pair);
  EXPECT_EQ(model.data()->simulationInfo.noThrowDivZero, 0);
  EXPECT_EQ(testNonlinearTrace[0].residualThrows, 1);
  /* the hybrid solver ran at the nonlinear-solver stage */
  EXPECT_EQ(testNonlinearTrace[0].lastErrorStage, ERROR_STAGE_NONLINEAR_SOLVER);
}

// Here Newton raises nothing but reports failure after its restarts. The mixed method must turn
// that into a hybrid solve too, and return 0 because the system is solved in the end.
TEST(NonlinearSystemMixed, NewtonFailureFallsBackToHybrid) {
  /* atan from 3 with the pure strategy: Newton's runs diverge from every
   * start it tries except its nominal value; make that diverge too. */
  TestNonlinearSystemDef def = systemDef(TEST_NLS_ARCTAN);
  def.nominal = {3.0};
  TestNonlinearModel model(oneSystem(def));
  ASSERT_TRUE(model.build());
  model.data()->simulationInfo.nlsMethod = NLS_MIXED;
  model.data()->simulationInfo.newtonStrategy = NEWTON_PURE;
  ASSERT_TRUE(model.allocate());
  LogCapture log;
  useStream[LOG_NLS] = 1;
  EXPECT_EQ(model.solve(0), 0);
  const std::string text = log.text();
  EXPECT_NE(text.find("### No Solution! ###"), std::string::npos);      /* Newton gave up */
  EXPECT_NE(text.find("solution for NLS 1 at t=0"), std::string::npos); /* hybrid solved */
  EXPECT_NEAR(model.system(0)->solution[0], 0.0, 1e-10);
}

// Newton used alone has no fallback, so the error has to reach the caller's catch point, with the
// caller's state restored on the way although the solve never returns normally.
TEST(NonlinearSystemFramework, RuntimeErrorInNewtonReachesTheCaller) {
  TestNonlinearSystemDef def = systemDef(TEST_NLS_CIRCLE);
  // Raises in call 3 alone, which is the fourth evaluation, as calls are counted from 0. By then
  // the solve is under way, unlike in the mixed test, where the very first call raises.
  def.throwFromCall = 3;
  def.throwToCall = 4;
  TestNonlinearModel model(oneSystem(def));
  ASSERT_TRUE(model.build());
  model.data()->simulationInfo.nlsMethod = NLS_NEWTON;
  ASSERT_TRUE(model.allocate());
  THREAD_DATA* td = model.threadData();
  SIMULATION_INFO* si = &model.data()->simulationInfo;
  si->noThrowDivZero = 1; /* as inside an outer solve */

  CRV_CATCH_POINT cp;
  volatile int thrown = 0;
  LogCapture log;
  CRV_TRY(&cp, td, CRV_TARGET_BOTH, ERROR_STAGE_SIMULATION) {
    solve_nonlinear_system(model.data(), 0);
    // Each branch ends the catch point exactly once; the error branch does so only after it has
    // looked at the restored targets.
    crv_catch_end(&cp);
  } else {
    /* still inside the caller's region: its targets and stage are back */
    CallerState now = callerState(td);
    EXPECT_EQ(now.simulation, &cp.buf);
    EXPECT_EQ(now.global, &cp.buf);
    EXPECT_EQ(now.stage, ERROR_STAGE_SIMULATION);
    crv_catch_end(&cp);
    thrown = 1;
  }
  EXPECT_EQ(thrown, 1);
  EXPECT_STREQ(crv_last_thrown_message(), "test system 0: assertion at call 3");
  EXPECT_EQ(si->noThrowDivZero, 1);
  // A solve that was left by an error must not leave the system marked as solved.
  EXPECT_EQ(model.system(0)->solved, 0);
  /* Newton keeps the caller's stage */
  EXPECT_EQ(testNonlinearTrace[0].lastErrorStage, ERROR_STAGE_SIMULATION);
}

// An error jumps past the code that would close the log levels opened in between, so they have to
// be closed on the way back to the catch point. Otherwise later messages would be nested under a
// solver message that no longer applies.
TEST(NonlinearSystemLog, LevelsBalanceAcrossRuntimeErrors) {
  struct Row {
    int nlsMethod;
    int strategy;
    int throwFrom;
  } rows[] = {
      {NLS_MIXED, NEWTON_PURE, 0},    /* the first Newton evaluation */
      {NLS_MIXED, NEWTON_DAMPED, 3},  /* inside the damping */
      {NLS_NEWTON, NEWTON_DAMPED, 3}, /* passes to the caller */
      {NLS_HYBRID, NEWTON_PURE, 2},   /* inside the difference quotients */
  };
  for (const Row& row : rows) {
    TestNonlinearSystemDef def = systemDef(TEST_NLS_ARCTAN);
    def.throwFromCall = row.throwFrom;
    def.throwToCall = row.throwFrom + 1;
    TestNonlinearModel model(oneSystem(def));
    ASSERT_TRUE(model.build());
    model.data()->simulationInfo.nlsMethod = row.nlsMethod;
    model.data()->simulationInfo.newtonStrategy = row.strategy;
    ASSERT_TRUE(model.allocate());
    LogCapture log;
    setStreamPrintXML(1);
    for (int stream : {LOG_NLS, LOG_NLS_V, LOG_NLS_JAC, LOG_NLS_RES}) useStream[stream] = 1;
    /* the caller's own levels, which the solvers must leave open */
    infoStreamPrint(LOG_NLS, 1, "caller");
    infoStreamPrint(LOG_NLS_V, 1, "caller");
    const int result = model.solve(0);
    // Only Newton on its own passes the error on, which gives -1. The mixed method falls back to
    // the hybrid solver, and the hybrid solver recovers by itself, so both still return 0.
    EXPECT_EQ(result, row.nlsMethod == NLS_NEWTON ? -1 : 0) << row.nlsMethod;
    EXPECT_EQ(testNonlinearTrace[0].residualThrows, 1);
    // Exactly the caller's two levels: a larger number means that a solver left one open, a
    // smaller one that it closed a level it did not open.
    EXPECT_EQ(xmlOpenLevels(log.text()), 2) << row.nlsMethod << "/" << row.strategy;
    // Closed in the reverse order of opening, so that the XML elements nest properly.
    messageClose(LOG_NLS_V);
    messageClose(LOG_NLS);
    std::string why;
    EXPECT_TRUE(xmlMessagesBalanced(log.text(), &why)) << row.nlsMethod << "/" << row.strategy << ": " << why;
  }
}

TEST(NonlinearSystemFramework, UndefinedResidualsAreNeverSolved) {
  /* a start point, old values and nominal values that are not numbers: the
   * residuals are undefined everywhere the solvers look */
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int method : {NLS_HYBRID, NLS_NEWTON, NLS_MIXED}) {
    TestNonlinearSystemDef def = systemDef(TEST_NLS_CIRCLE);
    def.start = {nan, nan};
    def.nominal = {nan, nan};
    TestNonlinearModel model(oneSystem(def));
    ASSERT_TRUE(model.build());
    model.data()->simulationInfo.nlsMethod = method;
    ASSERT_TRUE(model.allocate());
    LogCapture log;
    // An ordinary failure, 1, and not the -1 of a raised error.
    EXPECT_EQ(model.solve(0), 1) << method;
    EXPECT_EQ(model.system(0)->solved, 0) << method;
  }
}

TEST(NonlinearSystemFramework, NestedSettingOfDivisionByZeroSurvives) {
  TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE)));
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  // Set to 1 beforehand as an enclosing solve would have it. Solving must put back the value it
  // found; a plain reset to 0 would pass in the other tests but fail here.
  model.data()->simulationInfo.noThrowDivZero = 1;
  EXPECT_EQ(model.solve(0), 0);
  EXPECT_EQ(model.data()->simulationInfo.noThrowDivZero, 1);
}

// Compares the complete report: a headline with the time, a hint about start values only during
// initialization, and one line per iteration variable with its start and nominal value.
TEST(NonlinearSystemReport, FailureReportListsIterationVariables) {
  struct Row {
    bool initial;
    bool ghost;
  } rows[] = {{false, false}, {true, false}, {false, true}};
  for (const Row& row : rows) {
    TestNonlinearSystemDef def = systemDef(TEST_NLS_CIRCLE);
    def.ghostName = row.ghost;
    def.nominal = {2.5, 4.0};
    TestNonlinearModel model(oneSystem(def));
    ASSERT_TRUE(model.build());
    ASSERT_TRUE(model.allocate());
    model.data()->simulationInfo.initial = row.initial;
    model.data()->localData[0]->timeValue = 0.25;
    LogCapture log;
    EXPECT_EQ(check_nonlinear_solution(model.data(), 1, 0), 1); /* never solved yet */
    // The stream decides only about the text; the result is 1 whether or not the report is shown.
    // take also empties the capture, so each comparison sees just the output that came after the
    // previous one.
    EXPECT_EQ(log.take(), "");                                  /* LOG_NLS is off */
    useStream[LOG_NLS] = 1;
    EXPECT_EQ(check_nonlinear_solution(model.data(), 1, 0), 1);
    std::string expected = "LOG_NLS           | warning | nonlinear system 1 fails: at t=0.25\n";
    if (row.initial) {
      expected += "|                 | |       | | proper start-values for some of the following iteration variables "
                  "might help\n";
    }
    expected += "|                 | |       | | [1] Real sys0.x0(start=1, nominal=2.5)\n";
    // A variable whose name is not found in the model is still listed, with question marks for
    // both values, and does not stop the report.
    expected += row.ghost ? "|                 | |       | | [2] Real ghost(start=?, nominal=?)\n"
                          : "|                 | |       | | [2] Real sys0.x1(start=1, nominal=4)\n";
    EXPECT_EQ(log.take(), expected);
    // With 0 as its second argument the check stays silent even though the stream is on, and still
    // returns 1.
    EXPECT_EQ(check_nonlinear_solution(model.data(), 0, 0), 1);
    EXPECT_EQ(log.take(), "");
  }
}

TEST(NonlinearSystemReport, WarningsForcedShowTheReport) {
  TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE)));
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  LogCapture log;
  // LOG_NLS stays off here; this switch alone must be enough to bring the warning out.
  showAllWarnings = 1;
  EXPECT_EQ(check_nonlinear_solutions(model.data(), 1), 1);
  EXPECT_NE(log.text().find("nonlinear system 1 fails: at t=0"), std::string::npos);
}

// The result says whether some system failed, not how many: two unsolved systems still give 1, and
// the check stops reporting after the first.
TEST(NonlinearSystemReport, OnlyTheFirstUnsolvedSystemIsReported) {
  TestNonlinearSetup setup;
  setup.systems = {systemDef(TEST_NLS_CIRCLE), systemDef(TEST_NLS_NO_SOLUTION), systemDef(TEST_NLS_NO_SOLUTION)};
  TestNonlinearModel model(setup);
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  EXPECT_EQ(model.solve(0), 0);
  // The flags are set by hand, so the outcome does not depend on these systems being attempted at
  // all.
  model.system(1)->solved = 0;
  model.system(2)->solved = 0;
  LogCapture log;
  useStream[LOG_NLS] = 1;
  EXPECT_EQ(check_nonlinear_solutions(model.data(), 1), 1);
  const std::string text = log.text();
  EXPECT_EQ(countOccurrences(text, "fails: at"), 1);
  // Index 1 is printed as system 2, as the report counts from 1.
  EXPECT_NE(text.find("nonlinear system 2 fails"), std::string::npos);
  model.system(1)->solved = 1;
  model.system(2)->solved = 1;
  EXPECT_EQ(check_nonlinear_solutions(model.data(), 1), 0);
}

TEST(NonlinearSystemReport, FailedSolveCarriesEquationIndexesIntoXml) {
  for (int method : {NLS_HYBRID, NLS_NEWTON, NLS_MIXED}) {
    // The failing system is the second one, so its number and equation index differ from those of
    // the first system and a fixed 1 would be noticed.
    TestNonlinearSetup setup;
    setup.systems = {systemDef(TEST_NLS_CIRCLE), systemDef(TEST_NLS_NO_SOLUTION)};
    TestNonlinearModel model(setup);
    ASSERT_TRUE(model.build());
    model.data()->simulationInfo.nlsMethod = method;
    ASSERT_TRUE(model.allocate());
    LogCapture log;
    setStreamPrintXML(1);
    useStream[LOG_NLS] = 1;
    EXPECT_EQ(model.solve(1), 1) << method;
    const std::string xml = log.text();
    std::string why;
    EXPECT_TRUE(xmlMessagesBalanced(xml, &why)) << method << ": " << why;
    // The variables follow as nested messages, so this text stops before the closing tag. The
    // error message below has nothing nested in it and is matched up to its end.
    const std::string report =
        "<message stream=\"LOG_NLS\" type=\"warning\" text=\"nonlinear system 2 fails: at t=0\">\n"
        "<used index=\"2\" />\n";
    EXPECT_NE(xml.find(report), std::string::npos) << method;
    const std::string error =
        "<message stream=\"LOG_NLS\" type=\"warning\" text=\"Error solving nonlinear system 2 at time 0\">\n"
        "<used index=\"2\" />\n</message>\n";
    EXPECT_NE(xml.find(error), std::string::npos) << method;
    EXPECT_NE(xml.find("[1] Real sys1.x0(start=1, nominal=1)"), std::string::npos);
  }
}

TEST(NonlinearSystemReport, MessagesWorkWithoutAnInfoDocument) {
  TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_NO_SOLUTION)));
  // Builds the model without the document that describes its equations and variables. The report
  // must still appear, with a question mark in place of the name and no list of variables.
  ASSERT_TRUE(model.build(false));
  ASSERT_TRUE(model.allocate());
  LogCapture log;
  useStream[LOG_NLS] = 1;
  EXPECT_EQ(model.solve(0), 1);
  const std::string text = log.text();
  EXPECT_NE(text.find("nonlinear system 1 fails: at t=0"), std::string::npos);
  EXPECT_NE(text.find("[1] ?  = "), std::string::npos); /* the hybrid's status lines */
  EXPECT_EQ(text.find("Real "), std::string::npos);
}

// Expects old1 + (t0 - t1) * (old1 - old2) / (t1 - t2). The first row gives 3 + 1 * 2 / 1 = 5, the
// second 4 + 0.5 * 2 / 0.5 = 6. Equal previous times would divide by zero, so old1 is returned in
// that case.
TEST(NonlinearSystemExtrapolation, LinearInTime) {
  struct Row {
    double t0, t1, t2, old1, old2, expected;
  } rows[] = {
      {2.0, 1.0, 0.0, 3.0, 1.0, 5.0},   /* slope 2 per unit time */
      {1.5, 1.0, 0.5, 4.0, 2.0, 6.0},   /* slope 4, half a unit on */
      {3.0, 1.0, 1.0, 3.0, 1.0, 3.0},   /* equal previous times: old1 */
      {3.0, 2.0, 1.0, 7.0, 7.0, 7.0},   /* equal values: old1 */
      {1.0, 1.0, 0.0, -2.0, 4.0, -2.0}, /* current time is that of old1 */
  };
  TestInstance instance;
  ASSERT_TRUE(instance.build(TEST_MODEL_COUNTS{}));
  DATA* data = &instance.data;
  for (const Row& r : rows) {
    // Entry 0 holds the current time, entries 1 and 2 the times that belong to old1 and old2.
    data->localData[0]->timeValue = r.t0;
    data->localData[1]->timeValue = r.t1;
    data->localData[2]->timeValue = r.t2;
    EXPECT_DOUBLE_EQ(extraPolate(data, r.old1, r.old2), r.expected);
  }
}

TEST(NonlinearSystemFramework, SolveOfAMissingSystemRaises) {
  TestNonlinearModel model(oneSystem(systemDef(TEST_NLS_CIRCLE)));
  ASSERT_TRUE(model.build());
  ASSERT_TRUE(model.allocate());
  LogCapture log;
  std::string message;
  // The model has one system, so index 1 is just past the end. This must raise before any system
  // data is read. The message shows the index as it was passed, whereas the failure reports print
  // index plus one.
  EXPECT_EQ(model.solve(1, &message), -1);
  EXPECT_EQ(message, "nonlinear system 1 does not exist (the model has 1)");
}

#ifndef CRV_TEST_NONLINEAR_SYSTEMS_H
#define CRV_TEST_NONLINEAR_SYSTEMS_H
/* Test systems of the test-model kit: nonlinear systems (slot 3), filled the
 * way generated code fills them, with an info document naming their
 * iteration variables.
 *
 * System k has the equation index k + 1; its unknowns are the real variables
 * from unknownBase(k) on, named "sys<k>.x<i>", and its analytic Jacobian (when
 * asked for) is analyticJacobians[5 + k]. The residual writes its x into those
 * variables, so that tests see where the model was evaluated last. */

#include <limits>
#include <string>
#include <vector>

#include "kit/test_model.h"

enum TestNonlinearKind {
  /* x0^2 + x1^2 - 4 = 0, x0 - x1 = 0; start (1, 1); solution (sqrt 2, sqrt 2) */
  TEST_NLS_CIRCLE,
  /* x0^2 + 1 = 0; start 1; no real solution */
  TEST_NLS_NO_SOLUTION,
  /* atan(x0) = 0; start 3: undamped Newton steps overshoot and diverge */
  TEST_NLS_ARCTAN,
  /* x0^3 = 0; start 1 */
  TEST_NLS_CUBIC,
  /* torn linear (method 1): [[2,1],[1,3]] x - (3, 5); start (0, 0); x = (0.8, 1.4) */
  TEST_NLS_TORN_LINEAR,
  /* torn (method 1): x0^2 - 4; start 1; x = 2 */
  TEST_NLS_TORN_SQUARE,
  /* n = 4, 2 x_i + 0.1 x_i^3 - x_{i-1} - x_{i+1} - c_i with c = (1.1, 0.1, 0.1, 1.1);
   * start 0; x = (1, 1, 1, 1). Its Jacobian is tridiagonal, coloured 1, 2, 3, 1. */
  TEST_NLS_TRIDIAGONAL
};

struct TestNonlinearSystemDef {
  TestNonlinearKind kind = TEST_NLS_CIRCLE;
  bool analytic = false;          /* jacobianIndex 5 + k instead of -1 */
  bool analyticInitFails = false; /* the Jacobian set-up reports "not available" */
  bool oneColorPerColumn = false; /* colour the Jacobian with one colour per column */
  std::vector<double> start;      /* solution and solutionExtrapolated; empty: the kind's */
  std::vector<double> old;        /* solutionOld; empty: start */
  std::vector<double> nominal;    /* empty: 1.0 each */
  bool ghostName = false;         /* the info document names the last unknown "ghost" */
  /* Runtime errors of the residual: calls with 0-based number in
   * [throwFromCall, throwToCall) raise, and so does every call with
   * x0 < throwWhileX0Below. */
  int throwFromCall = 0;
  int throwToCall = 0;
  double throwWhileX0Below = -std::numeric_limits<double>::infinity();
};

struct TestNonlinearSetup {
  std::vector<TestNonlinearSystemDef> systems;
  long nRelations = 0;
};

/* What system k recorded while it ran. */
struct TestNonlinearTrace {
  int residualCalls = 0;
  int residualThrows = 0;
  int jacobianColumnCalls = 0;
  int jacobianInitCalls = 0;
  int staticDataCalls = 0;
  int lastFlag = 0;   /* value of the flag argument of the last call, -1 for none */
  std::vector<double> lastX; /* x of the last residual call */
  std::vector<std::vector<double>> history; /* x of every call (the first 100000) */
  /* solveContinuous and the error stage seen by the last residual call */
  int lastSolveContinuous = -1;
  int lastErrorStage = -1;
  std::vector<int> solveContinuousHistory; /* of every call recorded in history */
};

extern std::vector<TestNonlinearTrace> testNonlinearTrace;

/* Log helpers for the solver tests. */
int countOccurrences(const std::string& text, const std::string& what);
/* Every <message> element of an XML log that stays open is closed exactly
 * once, and nothing closes what was not opened. *why tells where it failed. */
bool xmlMessagesBalanced(const std::string& xml, std::string* why = nullptr);
/* The number of <message> elements the XML log leaves open, or -1 when it
 * closes one that was not opened or is malformed. */
long xmlOpenLevels(const std::string& xml);
/* The "text" attributes of all messages of the XML log, in order, unescaped. */
std::vector<std::string> xmlMessageTexts(const std::string& xml);

/* Residual of a kind at x, n entries (independent of the kit's bookkeeping). */
void testNonlinearResidual(TestNonlinearKind kind, const double* x, double* res);
long testNonlinearSize(TestNonlinearKind kind);

/* A test model with the chosen systems. While it lives, slot 3 of
 * TestModel_callback points at the kit and its THREAD_DATA is bound to the
 * thread. */
class TestNonlinearModel {
 public:
  explicit TestNonlinearModel(const TestNonlinearSetup& setup);
  ~TestNonlinearModel();
  TestNonlinearModel(const TestNonlinearModel&) = delete;
  TestNonlinearModel& operator=(const TestNonlinearModel&) = delete;

  /* initializeDataStruc (which calls slot 3), the variable identities and
   * the info document (unless withInfoDocument is false). */
  bool build(bool withInfoDocument = true);
  /* allocateNonlinearSystem under a catch point, then the start, old and
   * extrapolated values of every system. */
  bool allocate(std::string* message = nullptr);
  bool freeSystems(std::string* message = nullptr);
  /* solve_nonlinear_system under a catch point at stage 1; returns its
   * result, or -1 when it threw (message in *message). */
  int solve(int k, std::string* message = nullptr);
  /* Resets start, old and extrapolated values of system k to its definition. */
  void resetStart(int k);

  DATA* data() { return &instance_.data; }
  THREAD_DATA* threadData() { return &instance_.threadData; }
  NONLINEAR_SYSTEM_DATA* system(int k) { return &instance_.data.simulationInfo.nonlinearSystemData[k]; }
  long unknownBase(int k) const { return bases_[k]; }
  double* unknowns(int k) { return instance_.data.localData[0]->realVars + bases_[k]; }
  long equationIndex(int k) const { return k + 1; }
  const std::string& infoDocument() const { return infoDocument_; }

 private:
  TestNonlinearSetup setup_;
  TestInstance instance_;
  std::vector<long> bases_;
  std::string infoDocument_;
  MODEL_CALLBACKS savedCallbacks_;
  void* previousBinding_ = nullptr;
  bool allocated_ = false;
};

/* A set-up holding one system, and the description of one system of a kind. */
inline TestNonlinearSetup oneSystem(TestNonlinearSystemDef def) {
  TestNonlinearSetup setup;
  setup.systems.push_back(def);
  return setup;
}

inline TestNonlinearSystemDef systemDef(TestNonlinearKind kind, bool analytic = false) {
  TestNonlinearSystemDef def;
  def.kind = kind;
  def.analytic = analytic;
  return def;
}

#endif

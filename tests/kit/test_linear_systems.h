#ifndef CRV_TEST_LINEAR_SYSTEMS_H
#define CRV_TEST_LINEAR_SYSTEMS_H
/* Test systems of the test-model kit: linear systems (slot 4), mixed systems
 * (slot 5) and a state set (slot 6), filled the way generated code fills them,
 * with an embedded info document naming their variables.
 *
 * Real variables (index = id - 1000):
 *   0 s (state of the state set), 1 der(s), 2..4 c0, c1, c2 (its candidates),
 *   5..7 x1, x2, x3 (unknowns of the torn linear system),
 *   8 + 3k .. 10 + 3k the continuous variables of mixed system k,
 *   14 k (a parameter of the state set's constraints, 1 after build).
 * Integer variables 0..2 (ids 2000..2002): the selection matrix of the set.
 * Boolean variables: those of the mixed systems, in system order. */

#include <string>
#include <vector>

#include "kit/test_model.h"

enum TestLinearKind {
  /* method 0: A = [[4,1,0],[1,3,1],[0,1,2]], b = (1,2,3); x = (2/9, 1/9, 13/9) */
  TEST_LINEAR_REGULAR,
  /* method 0: A = [[1,2,0],[2,4,0],[0,0,1]], b = (1,3,1): singular and inconsistent */
  TEST_LINEAR_SINGULAR,
  /* method 1: residual M x - c with M = [[2,1,0],[1,3,0],[0,1,4]], c = (4,7,14);
   * x = (1,2,3). Its Jacobian has two colours (columns 0 and 2 share one).
   * At most one per model. */
  TEST_LINEAR_TORN
};

enum TestMixedKind {
  /* m = 2, y = 2 b0 - b1 + 1, b0 := y > 0.5, b1 := y > 1.5: consistent only at
   * (1, 1) */
  TEST_MIXED_ONE_CONSISTENT,
  /* m = 3, three relays y_k = b_k ? -1 : 1, b_k := y_k > 0: consistent nowhere */
  TEST_MIXED_NONE_CONSISTENT
};

/* At most two mixed systems. */
struct TestSystemsSetup {
  std::vector<TestLinearKind> linear;
  std::vector<TestMixedKind> mixed;
  /* one state set: s chosen among c0, c1, c2 with constraints
   * g0 = c0^2/2 + k c2, g1 = k c1, so that the Jacobian is [[c0, 0, k], [0, k, 0]] */
  bool stateSet = false;
  long nRelations = 0;
};

/* What the test systems record while they run. */
struct TestSystemsTrace {
  int matrixCalls = 0;
  int rhsCalls = 0;
  int tornResidualCalls = 0;
  int tornJacobianColumnCalls = 0;
  int stateSetColumnCalls = 0;
  /* per mixed system: the Booleans each continuous solve saw, as "01"... */
  std::vector<std::string> mixedAssumed[2];
  int updateIterationCalls[2] = {0, 0};
  /* continuousSolution reported by mixed system k: 0, or -1 to fail */
  int mixedContinuousSolution[2] = {0, 0};
  /* Jacobian set-up results (nonzero = not available) */
  int tornJacobianInitResult = 0;
  int stateSetJacobianInitResult = 0;
  /* Runtime errors of the model: the matrix function (after entering its
   * elements), the right-hand side function, the torn residual's call of
   * this 0-based number, the continuous solve of mixed system k at this
   * 0-based pass (-1: never). */
  bool matrixThrows = false;
  bool rhsThrows = false;
  int tornResidualThrowsAtCall = -1;
  int mixedThrowsAtPass[2] = {-1, -1};
};

extern TestSystemsTrace testSystemsTrace;

/* Real and integer variable indexes of the layout above. */
enum {
  TEST_REAL_STATE = 0,
  TEST_REAL_CANDIDATE0 = 2,
  TEST_REAL_TORN_X1 = 5,
  TEST_REAL_MIXED0 = 8,
  TEST_REAL_K = 14,
  TEST_REAL_COUNT = 17,
  TEST_REAL_ID_BASE = 1000,
  TEST_INTEGER_ID_BASE = 2000
};

/* A test model with the chosen systems. While it lives, slots 4, 5 and 6 of
 * TestModel_callback point at the test systems and its THREAD_DATA is bound
 * to the thread. */
class TestSystemsModel {
 public:
  explicit TestSystemsModel(const TestSystemsSetup& setup);
  ~TestSystemsModel();
  TestSystemsModel(const TestSystemsModel&) = delete;
  TestSystemsModel& operator=(const TestSystemsModel&) = delete;

  /* initializeDataStruc (which calls slots 5, 4, 3, 6), then the variable
   * identities and the info document. false when it threw. */
  bool build();
  /* allocatelinearSystem, allocatemixedSystem, initializeStateSetJacobians
   * under a catch point; the message of a throw goes to *message. */
  bool allocate(std::string* message = nullptr);
  /* freelinearSystem, freemixedSystem (done by the destructor if needed). */
  bool freeSystems(std::string* message = nullptr);

  DATA* data() { return &instance_.data; }
  LINEAR_SYSTEM_DATA* linear(int i) { return &instance_.data.simulationInfo.linearSystemData[i]; }
  MIXED_SYSTEM_DATA* mixed(int i) { return &instance_.data.simulationInfo.mixedSystemData[i]; }
  STATE_SET_DATA* stateSet() { return &instance_.data.simulationInfo.stateSetData[0]; }
  double* reals() { return instance_.data.localData[0]->realVars; }
  modelica_integer* integers() { return instance_.data.localData[0]->integerVars; }
  /* the Booleans of mixed system k and their pre values */
  modelica_boolean* booleans(int k);
  modelica_boolean* booleansPre(int k);
  /* equation index of linear system i / mixed system k in the info document */
  long linearEquation(int i) const { return 1 + i; }
  long mixedEquation(int k) const { return 1 + (long)setup_.linear.size() + k; }

  /* The generated code's call of a mixed system: binds the iteration
   * variables, then solve_mixed_system. */
  void solveMixed(int k);

 private:
  TestSystemsSetup setup_;
  TestInstance instance_;
  std::string infoDocument_;
  MODEL_CALLBACKS savedCallbacks_;
  void* previousBinding_ = nullptr;
  bool allocated_ = false;
};

#endif

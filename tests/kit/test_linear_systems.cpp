/*
 * Provides small algebraic systems with fixed numbers as model callbacks: linear systems given by
 * matrix and right-hand side, torn ones given by residual and Jacobian, mixed systems that iterate
 * over booleans, and a state set. TestSystemsModel installs the callbacks in its constructor,
 * build sizes and names the model, and allocate has to follow before solveMixed is used. The
 * callbacks read the chosen kinds from currentSetup, and use testSystemsTrace both to count calls
 * and to learn when to fail. These are globals, so only one TestSystemsModel can be in use at a
 * time.
 */
#include "kit/test_linear_systems.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "kit/catch_helper.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/state_selection.h"
#include "util/error_stream.h"

// The constructor of TestSystemsModel replaces this by a fresh trace, so switches such as
// matrixThrows must be set after the model is made.
TestSystemsTrace testSystemsTrace;

namespace {

// Points into the living TestSystemsModel and is null after its destructor; the helpers below
// dereference it without a check.
const TestSystemsSetup* currentSetup = nullptr;

long tornJacobianIndex() { return 5; }
// Index 5 belongs to the torn system when there is one, which moves the state set to 6. The
// Jacobian count in build must agree with this choice.
long stateSetJacobianIndex() {
  for (TestLinearKind kind : currentSetup->linear) {
    if (kind == TEST_LINEAR_TORN) return 6;
  }
  return 5;
}

long mixedSize(TestMixedKind kind) { return kind == TEST_MIXED_ONE_CONSISTENT ? 2 : 3; }

// The booleans of the mixed systems lie back to back. If system 0 is TEST_MIXED_ONE_CONSISTENT
// with 2 booleans, system 1 starts at offset 2; otherwise it starts at 3.
long booleanOffset(int k) {
  long offset = 0;
  for (int i = 0; i < k; ++i) offset += mixedSize(currentSetup->mixed[i]);
  return offset;
}

/* ------------------------------------------------------ linear, method 0 */

const double kRegularA[3][3] = {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}};
// With the matrix above the solution is (2/9, 1/9, 13/9).
const double kRegularB[3] = {1, 2, 3};
const double kSingularA[3][3] = {{1, 2, 0}, {2, 4, 0}, {0, 0, 1}};
// The second matrix row is twice the first, but 3 is not twice 1, so the system has no solution.
const double kSingularB[3] = {1, 3, 1};

/* Enters the nonzero elements row by row, as generated code does. */
void enterMatrix(LINEAR_SYSTEM_DATA* system, const double (*A)[3]) {
  // Numbers the nonzero elements from 0 across all rows. The total must equal the nonZeroCount
  // given in initialLinearSystem: 7 for the regular matrix, 5 for the singular one.
  int ordinal = 0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (A[r][c] != 0.0) system->setAElement(r, c, A[r][c], ordinal++, system);
    }
  }
}

void regularMatrix(DATA* data, LINEAR_SYSTEM_DATA* system) {
  testSystemsTrace.matrixCalls++;
  enterMatrix(system, kRegularA);
  // Throws only after the elements are entered, so the failing call is counted and leaves a full
  // matrix behind.
  if (testSystemsTrace.matrixThrows) throwStreamPrint(data->threadData, "test linear system: assertion in the matrix");
}
void regularRhs(DATA* data, LINEAR_SYSTEM_DATA* system) {
  testSystemsTrace.rhsCalls++;
  // Unlike the matrix function, this one throws before it writes anything to b.
  if (testSystemsTrace.rhsThrows) {
    throwStreamPrint(data->threadData, "test linear system: assertion in the right-hand side");
  }
  for (int i = 0; i < 3; ++i) system->b[i] = kRegularB[i];
}
void singularMatrix(DATA*, LINEAR_SYSTEM_DATA* system) {
  testSystemsTrace.matrixCalls++;
  enterMatrix(system, kSingularA);
}
void singularRhs(DATA*, LINEAR_SYSTEM_DATA* system) {
  testSystemsTrace.rhsCalls++;
  for (int i = 0; i < 3; ++i) system->b[i] = kSingularB[i];
}

/* ------------------------------------------------------ linear, method 1 */

const double kTornM[3][3] = {{2, 1, 0}, {1, 3, 0}, {0, 1, 4}};
// kTornM times (1, 2, 3) gives these values, so (1, 2, 3) is the solution of the torn system.
const double kTornC[3] = {4, 7, 14};

void tornResidual(DATA* data, const double* x, double* res, const int*) {
  // The comparison uses the count before this call, so it is a zero-based call number, and only
  // the one matching call throws.
  if (testSystemsTrace.tornResidualCalls++ == testSystemsTrace.tornResidualThrowsAtCall) {
    throwStreamPrint(data->threadData, "test linear system: assertion in the residual");
  }
  double* reals = data->localData[0]->realVars;
  // The iterate goes into the model's variables first and the residual is computed from there, so
  // x1 to x3 hold the last point evaluated, as they would in a model. At x = 0 the residual is
  // -kTornC.
  for (int i = 0; i < 3; ++i) reals[TEST_REAL_TORN_X1 + i] = x[i];
  for (int r = 0; r < 3; ++r) {
    res[r] = -kTornC[r];
    for (int c = 0; c < 3; ++c) res[r] += kTornM[r][c] * reals[TEST_REAL_TORN_X1 + c];
  }
}

/* Fills an ANALYTIC_JACOBIAN from a dense structure, with the given colours;
 * frees what an earlier set-up left. */
void setUpJacobian(ANALYTIC_JACOBIAN* jac, long rows, long cols, const double* structure, const long* colours,
                   long colourCount) {
  freeAnalyticJacobian(jac);
  jac->sizeRows = rows;
  jac->sizeCols = cols;
  jac->sizeTmpVars = 0;
  jac->seedVars = (double*)calloc((size_t)cols, sizeof(double));
  jac->resultVars = (double*)calloc((size_t)rows, sizeof(double));
  jac->tmpVars = NULL;
  SPARSE_PATTERN* p = &jac->sparsePattern;
  p->columnEnds = (long*)calloc((size_t)cols, sizeof(long));
  p->columnColors = (long*)calloc((size_t)cols, sizeof(long));
  // Sized for a dense pattern, the most that the loop below can enter.
  p->rowIndexes = (long*)calloc((size_t)(rows * cols), sizeof(long));
  p->colorCount = colourCount;
  long nz = 0;
  for (long c = 0; c < cols; ++c) {
    for (long r = 0; r < rows; ++r) {
      if (structure[r * cols + c] != 0.0) p->rowIndexes[nz++] = r;
    }
    // Each entry is the position just past the column's last row index, counted over all columns
    // so far. For kTornM the row indexes are 0 1, 0 1 2, 2 and the ends are 2, 5, 6.
    p->columnEnds[c] = nz;
    p->columnColors[c] = colours[c];
  }
}

int tornJacobianInit(DATA* data) {
  // A nonzero planned result is returned before the set-up, so the Jacobian gets no arrays from
  // this call.
  if (testSystemsTrace.tornJacobianInitResult) return testSystemsTrace.tornJacobianInitResult;
  // Columns 0 and 2 have no row in common and can share a colour; column 1 has entries in all
  // three rows and needs its own.
  const long colours[3] = {1, 2, 1};
  setUpJacobian(&data->simulationInfo.analyticJacobians[tornJacobianIndex()], 3, 3, &kTornM[0][0], colours, 2);
  return 0;
}

int tornJacobianColumn(DATA* data) {
  testSystemsTrace.tornJacobianColumnCalls++;
  ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[tornJacobianIndex()];
  // Computes kTornM times the seed. Seeding colour 1, (1, 0, 1), gives (2, 1, 4): column 0 fills
  // rows 0 and 1, column 2 fills row 2.
  for (int r = 0; r < 3; ++r) {
    jac->resultVars[r] = 0.0;
    for (int c = 0; c < 3; ++c) jac->resultVars[r] += kTornM[r][c] * jac->seedVars[c];
  }
  return 0;
}

void initialLinearSystem(long count, LINEAR_SYSTEM_DATA* systems) {
  testModelSetupOrder.push_back(4);
  for (long i = 0; i < count; ++i) {
    LINEAR_SYSTEM_DATA* s = &systems[i];
    s->size = 3;
    // Equation numbers start at 1 with the linear systems, and the mixed systems follow. The info
    // document written in build uses the same order, so a change here needs the same change there.
    s->equationIndex = 1 + i;
    s->jacobianIndex = -1;
    switch (currentSetup->linear[i]) {
      case TEST_LINEAR_REGULAR:
        s->method = 0;
        s->matrixFunc = regularMatrix;
        s->rhsFunc = regularRhs;
        s->nonZeroCount = 7;
        break;
      case TEST_LINEAR_SINGULAR:
        s->method = 0;
        s->matrixFunc = singularMatrix;
        s->rhsFunc = singularRhs;
        s->nonZeroCount = 5;
        break;
      case TEST_LINEAR_TORN:
        /* a torn system comes without matrix and right-hand side functions */
        s->method = 1;
        s->residualFunc = tornResidual;
        s->jacobianInitFunc = tornJacobianInit;
        s->jacobianColumnFunc = tornJacobianColumn;
        s->jacobianIndex = tornJacobianIndex();
        s->nonZeroCount = 6;
        break;
    }
  }
}

/* ------------------------------------------------------------------ mixed */

template <int K>
void mixedSolveContinuous(DATA* data) {
  // The callback receives only DATA, so the number of its system is fixed at compile time by K.
  MIXED_SYSTEM_DATA* system = &data->simulationInfo.mixedSystemData[K];
  modelica_boolean* b = data->localData[0]->booleanVars + booleanOffset(K);
  // Each mixed system has three reals reserved, even the kind that uses only y[0], so the stride
  // is 3 whatever the number of booleans.
  double* y = data->localData[0]->realVars + TEST_REAL_MIXED0 + 3 * K;
  const long m = mixedSize(currentSetup->mixed[K]);
  std::string seen;
  for (long i = 0; i < m; ++i) seen += b[i] ? '1' : '0';
  // Recorded before the throw below, so the failing pass appears in the trace too and its
  // zero-based number is the size minus one.
  testSystemsTrace.mixedAssumed[K].push_back(seen);
  if ((int)testSystemsTrace.mixedAssumed[K].size() - 1 == testSystemsTrace.mixedThrowsAtPass[K]) {
    throwStreamPrint(data->threadData, "test mixed system %d: assertion in the continuous part", K);
  }
  if (currentSetup->mixed[K] == TEST_MIXED_ONE_CONSISTENT) {
    // Together with mixedUpdateIteration only (1, 1) reproduces itself: it gives y = 2 and again
    // (1, 1). From (0, 0) y is 1, which leads to (1, 0); that gives y = 3 and then (1, 1). From
    // (0, 1) y is 0, which leads to (0, 0).
    y[0] = 2.0 * b[0] - b[1] + 1.0;
    if (data->modelData.nRelations > 0) data->simulationInfo.relations[0] = y[0] > 0.5;
  } else {
    // The sign is opposite to the boolean, and the update sets b to y > 0, so each pass flips all
    // three booleans and no assignment is consistent.
    for (long i = 0; i < 3; ++i) y[i] = b[i] ? -1.0 : 1.0;
  }
  system->continuousSolution = (signed char)testSystemsTrace.mixedContinuousSolution[K];
}

template <int K>
void mixedUpdateIteration(DATA* data) {
  testSystemsTrace.updateIterationCalls[K]++;
  modelica_boolean* b = data->localData[0]->booleanVars + booleanOffset(K);
  const double* y = data->localData[0]->realVars + TEST_REAL_MIXED0 + 3 * K;
  if (currentSetup->mixed[K] == TEST_MIXED_ONE_CONSISTENT) {
    b[0] = y[0] > 0.5;
    b[1] = y[0] > 1.5;
  } else {
    for (long i = 0; i < 3; ++i) b[i] = y[i] > 0.0;
  }
}

void initialMixedSystem(long count, MIXED_SYSTEM_DATA* systems) {
  testModelSetupOrder.push_back(5);
  for (long k = 0; k < count; ++k) {
    MIXED_SYSTEM_DATA* s = &systems[k];
    s->size = mixedSize(currentSetup->mixed[k]);
    s->equationIndex = 1 + (long)currentSetup->linear.size() + k;
    // Only two instantiations exist, and kRealNames has variables for m0 and m1 only, so a setup
    // can hold at most two mixed systems.
    s->solveContinuousPart = k == 0 ? mixedSolveContinuous<0> : mixedSolveContinuous<1>;
    s->updateIterationExpressions = k == 0 ? mixedUpdateIteration<0> : mixedUpdateIteration<1>;
  }
}

/* -------------------------------------------------------------- state set */

int stateSetJacobianInit(DATA* data) {
  if (testSystemsTrace.stateSetJacobianInitResult) return testSystemsTrace.stateSetJacobianInitResult;
  const double structure[6] = {1, 0, 1, 0, 1, 0}; /* rows [c0, 0, k], [0, k, 0] */
  // Columns 0 and 2 both have an entry in row 0 and need different colours; column 1 touches only
  // row 1 and can share with column 0.
  const long colours[3] = {1, 1, 2};
  setUpJacobian(&data->simulationInfo.analyticJacobians[stateSetJacobianIndex()], 2, 3, structure, colours, 2);
  return 0;
}

int stateSetJacobianColumn(DATA* data) {
  testSystemsTrace.stateSetColumnCalls++;
  ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[stateSetJacobianIndex()];
  const double c0 = data->localData[0]->realVars[TEST_REAL_CANDIDATE0];
  const double k = data->localData[0]->realVars[TEST_REAL_K];
  // The product of [c0, 0, k], [0, k, 0] and the seed; the seed (1, 1, 0) of the first colour
  // gives (c0, k). The matrix has rank 2 for any nonzero k, even when c0 is 0, while k = 0 empties
  // the second row.
  jac->resultVars[0] = c0 * jac->seedVars[0] + k * jac->seedVars[2];
  jac->resultVars[1] = k * jac->seedVars[1];
  return 0;
}

void initializeStateSets(long count, STATE_SET_DATA* sets, DATA* data) {
  testModelSetupOrder.push_back(6);
  MODEL_DATA* md = &data->modelData;
  for (long i = 0; i < count; ++i) {
    STATE_SET_DATA* set = &sets[i];
    set->nCandidates = 3;
    set->nStates = 1;
    set->nDummyStates = 2;
    // The matrix starts at the first integer variable; build makes three of them, one for each
    // candidate of the single state.
    set->selectionMatrix = &md->integerVarsData[0].info;
    set->rowPivot = (long*)calloc(2, sizeof(long));
    set->columnPivot = (long*)calloc(3, sizeof(long));
    // Two dummy states by three candidates.
    set->jacobian = (double*)calloc(6, sizeof(double));
    set->states = (VAR_INFO**)calloc(1, sizeof(VAR_INFO*));
    set->candidates = (VAR_INFO**)calloc(3, sizeof(VAR_INFO*));
    // The pointers refer to entries of the model data, which the set does not own, so these must
    // outlive it.
    set->states[0] = &md->realVarsData[TEST_REAL_STATE].info;
    for (int j = 0; j < 3; ++j) set->candidates[j] = &md->realVarsData[TEST_REAL_CANDIDATE0 + j].info;
    set->jacobianColumnFunc = stateSetJacobianColumn;
    set->jacobianInitFunc = stateSetJacobianInit;
    set->jacobianIndex = stateSetJacobianIndex();
  }
}

// The position is the variable's index, so the order has to follow the TEST_REAL_ constants used
// throughout.
const char* const kRealNames[TEST_REAL_COUNT] = {"s",  "der(s)", "c0", "c1", "c2", "x1", "x2", "x3", "m0.y1",
                                                  "m0.y2", "m0.y3", "m1.y1", "m1.y2", "m1.y3", "k", "a2", "a3"};

}  // namespace

TestSystemsModel::TestSystemsModel(const TestSystemsSetup& setup) : setup_(setup) {
  // Saved before any slot is overwritten, so that the destructor can put the callbacks back for
  // later tests.
  savedCallbacks_ = TestModel_callback;
  /* bound as in an FMI call: generated code raises without a thread record */
  crv_runtime_start();
  previousBinding_ = pthread_getspecific(tvc_thread_data_key);
  pthread_setspecific(tvc_thread_data_key, &instance_.threadData);
  currentSetup = &setup_;
  testSystemsTrace = TestSystemsTrace();
  TestModel_callback.initialLinearSystem = initialLinearSystem;
  TestModel_callback.initialMixedSystem = initialMixedSystem;
  TestModel_callback.initializeStateSets = initializeStateSets;
}

TestSystemsModel::~TestSystemsModel() {
  // The systems and the state sets are freed while the instance still holds its data; release has
  // to come after them. Nothing is freed here when build did not succeed.
  if (instance_.built) {
    if (allocated_) freeSystems();
    freeStateSetData(&instance_.data);
  }
  instance_.release();
  TestModel_callback = savedCallbacks_;
  currentSetup = nullptr;
  pthread_setspecific(tvc_thread_data_key, previousBinding_);
}

bool TestSystemsModel::build() {
  TEST_MODEL_COUNTS counts{};
  counts.nStates = 1;
  // The state and its derivative take the first two real variables; the rest count as algebraics.
  counts.nAlgebraics = TEST_REAL_COUNT - 2;
  counts.nVariablesInteger = 3;
  long booleans = 0;
  for (TestMixedKind kind : setup_.mixed) booleans += mixedSize(kind);
  counts.nVariablesBoolean = booleans;
  counts.nRelations = setup_.nRelations;
  counts.nLinearSystems = (long)setup_.linear.size();
  counts.nMixedSystems = (long)setup_.mixed.size();
  counts.nStateSets = setup_.stateSet ? 1 : 0;
  // The model's own indices begin at 5. A torn system and a state set together make 7, which
  // covers the indices 5 and 6.
  long jacobians = 5;
  for (TestLinearKind kind : setup_.linear) jacobians += kind == TEST_LINEAR_TORN;
  jacobians += setup_.stateSet ? 1 : 0;
  counts.nJacobians = jacobians;
  if (!instance_.build(counts)) return false;

  /* what the setup document reader would fill in */
  MODEL_DATA* md = &instance_.data.modelData;
  for (long i = 0; i < md->nVariablesReal; ++i) {
    md->realVarsData[i].info.id = TEST_REAL_ID_BASE + (int)i;
    md->realVarsData[i].info.name = strdup(kRealNames[i]);
    md->realVarsData[i].attribute.nominal = 1.0;
  }
  for (long i = 0; i < md->nVariablesInteger; ++i) {
    md->integerVarsData[i].info.id = TEST_INTEGER_ID_BASE + (int)i;
    std::string name = "set.A[1," + std::to_string(i + 1) + "]";
    md->integerVarsData[i].info.name = strdup(name.c_str());
  }

  // A nonzero k gives the state set's Jacobian full rank from the start.
  instance_.data.localData[0]->realVars[TEST_REAL_K] = 1.0;

  /* the info document: one equation per system, defining its unknowns */
  infoDocument_ = "<simcodedump><equations>";
  long index = 1;
  for (TestLinearKind kind : setup_.linear) {
    infoDocument_ += "<equation index=\"" + std::to_string(index++) + "\">";
    const char* names[3] = {"a1", "a2", "a3"};
    if (kind == TEST_LINEAR_TORN) {
      names[0] = "x1";
      names[1] = "x2";
      names[2] = "x3";
    }
    for (const char* name : names) infoDocument_ += std::string("<defines name=\"") + name + "\"/>";
    infoDocument_ += "</equation>";
  }
  for (size_t k = 0; k < setup_.mixed.size(); ++k) {
    infoDocument_ += "<equation index=\"" + std::to_string(index++) + "\">";
    infoDocument_ += "<defines name=\"m" + std::to_string(k) + ".y1\"/>";
    infoDocument_ += "</equation>";
  }
  infoDocument_ += "</equations></simcodedump>";
  // The model data keeps a pointer into infoDocument_, so that string must not change or go away
  // while the document is in use.
  md->modelDataXml.infoXMLData = infoDocument_.c_str();
  // One more than the number of equations, as numbering starts at 1: one linear and one mixed
  // system give 3.
  md->modelDataXml.nEquations = index;
  return true;
}

bool TestSystemsModel::allocate(std::string* message) {
  bool thrown = crvThrows(&instance_.threadData, [&] {
    allocatelinearSystem(&instance_.data);
    allocatemixedSystem(&instance_.data);
    initializeStateSetJacobians(&instance_.data);
  }, message);
  allocated_ = true; /* the free functions cope with a partial allocation */
  return !thrown;
}

bool TestSystemsModel::freeSystems(std::string* message) {
  // Cleared first, so the destructor does not free the systems a second time, even when the calls
  // below throw.
  allocated_ = false;
  bool thrown = crvThrows(&instance_.threadData, [&] {
    freelinearSystem(&instance_.data);
    freemixedSystem(&instance_.data);
  }, message);
  return !thrown;
}

modelica_boolean* TestSystemsModel::booleans(int k) {
  return instance_.data.localData[0]->booleanVars + booleanOffset(k);
}

modelica_boolean* TestSystemsModel::booleansPre(int k) {
  return instance_.data.simulationInfo.booleanVarsPre + booleanOffset(k);
}

void TestSystemsModel::solveMixed(int k) {
  MIXED_SYSTEM_DATA* system = mixed(k);
  // Points the iteration at the model's own booleans and their pre values, the same ones that the
  // mixed callbacks reach through booleanOffset, so the solver and the callbacks see each other's
  // changes.
  for (long i = 0; i < system->size; ++i) {
    system->iterationVars[i] = booleans(k) + i;
    system->iterationPreVars[i] = booleansPre(k) + i;
  }
  solve_mixed_system(&instance_.data, k);
}

/*
 * Supplies a configurable stub model and the holder that builds and releases one runtime record
 * for it. The caller's counts go through TestModel_setupDataStruc into the model description, then
 * initializeDataStruc sets the record up from that description and calls back into the table for
 * the system set-up slots. The table is a writable global shared by every instance, so code that
 * swaps a slot has to put the old table back. Setup, build and release go in that order, and
 * release acts only after a build was tried.
 */
#include "kit/test_model.h"

#include <string.h>

#include "Pomvik2_PomvikFlat_model.h"
#include "kit/catch_helper.h"
#include "simulation/solver/perform_simulation.h"
#include "util/error_stream.h"

// The four set-up stubs below append to this and nothing in this file clears it, so entries pile
// up over successive builds; empty it before a build whose order is to be compared.
std::vector<int> testModelSetupOrder;

static int nothing(DATA*) { return 0; }
static void nothingVoid(DATA*) {}
// A nonzero result tells the caller that the analytic Jacobian is not available, which is why the
// Jacobian set-up slots use this and not the stub returning 0.
static int notAvailable(DATA*) { return 1; }
static const char* emptyText(int) { return "empty"; }

// The four set-up stubs log their slot number and leave the array they are given untouched. A test
// that needs working systems has to put its own function in the slot.
static void initialNonLinearSystem(long, NONLINEAR_SYSTEM_DATA*) { testModelSetupOrder.push_back(3); }
static void initialLinearSystem(long, LINEAR_SYSTEM_DATA*) { testModelSetupOrder.push_back(4); }
static void initialMixedSystem(long, MIXED_SYSTEM_DATA*) { testModelSetupOrder.push_back(5); }
static void initializeStateSets(long, STATE_SET_DATA*, DATA*) { testModelSetupOrder.push_back(6); }
static int performSimulation(DATA* data, SOLVER_INFO* solverInfo) {
  return crv_perform_simulation(data, solverInfo);
}
static int initialResidual(DATA*, double*) { return 0; }
static int zeroCrossings(DATA*, double*) { return 0; }
static int updateRelations(DATA*, int) { return 0; }
// The index list is set to NULL because this model has no equations to name; the caller must not
// read a length from it.
static const char* zeroCrossingDescription(int, int** indexes) {
  *indexes = NULL;
  return "empty";
}
static const char* linearModelFrame(void) { return ""; }
// The three optimization stubs return -1 and write nothing through their pointers, so outputs keep
// whatever the caller had in them.
static int mayer(DATA*, modelica_real**, short*) { return -1; }
static int lagrange(DATA*, modelica_real**, short*, short*) { return -1; }
static int bounds(DATA*, modelica_real*, modelica_real*, modelica_real*) { return -1; }

// C++ requires designated initializers in the order the members are declared, so a new slot goes
// in at its declared place, not at the end.
MODEL_CALLBACKS TestModel_callback = {
    .performSimulation = performSimulation,
    .callExternalObjectConstructors = nothingVoid,
    .callExternalObjectDestructors = nothingVoid,
    .initialNonLinearSystem = initialNonLinearSystem,
    .initialLinearSystem = initialLinearSystem,
    .initialMixedSystem = initialMixedSystem,
    .initializeStateSets = initializeStateSets,
    .functionODE = nothing,
    .functionAlgebraics = nothing,
    .functionDAE = nothing,
    .input_function = nothing,
    .input_function_init = nothing,
    .output_function = nothing,
    .function_storeDelayed = nothing,
    .updateBoundVariableAttributes = nothing,
    .initialResidualDescription = emptyText,
    .initial_residual = initialResidual,
    .useSymbolicInitialization = 1,
    .useHomotopy = 0,
    .functionInitialEquations = nothing,
    .functionRemovedInitialEquations = nothing,
    .updateBoundParameters = nothing,
    .checkForAsserts = nothing,
    .function_ZeroCrossingsEquations = nothing,
    .function_ZeroCrossings = zeroCrossings,
    .function_updateRelations = updateRelations,
    .checkForDiscreteChanges = nothing,
    .zeroCrossingDescription = zeroCrossingDescription,
    .relationDescription = emptyText,
    .function_initSample = nothingVoid,
    .jacobianIndexG = 0,
    .jacobianIndexA = 1,
    .jacobianIndexB = 2,
    .jacobianIndexC = 3,
    .jacobianIndexD = 4,
    .initialAnalyticJacobianG = notAvailable,
    .initialAnalyticJacobianA = notAvailable,
    .initialAnalyticJacobianB = notAvailable,
    .initialAnalyticJacobianC = notAvailable,
    .initialAnalyticJacobianD = notAvailable,
    .functionJacG_column = nothing,
    .functionJacA_column = nothing,
    .functionJacB_column = nothing,
    .functionJacC_column = nothing,
    .functionJacD_column = nothing,
    .linear_model_frame = linearModelFrame,
    .mayer = mayer,
    .lagrange = lagrange,
    .pickUpBoundsForInputsInOptimization = bounds,
};

void TestModel_setupDataStruc(DATA* data, const TEST_MODEL_COUNTS* c) {
  data->callback = &TestModel_callback;
  MODEL_DATA* md = &data->modelData;
  md->modelName = "TestModel";
  md->modelFilePrefix = "TestModel";
  md->modelDir = ".";
  md->modelGUID = "{00000000-0000-4000-8000-000000000001}";
  md->initXMLData = NULL;
  md->modelDataXml.fileName = "TestModel_info.xml";
  md->modelDataXml.infoXMLData = NULL;
  md->nStates = c->nStates;
  // Each state brings its derivative along, and the algebraics follow: 1 state and 2 algebraics
  // give 2 * 1 + 2 = 4 Reals.
  md->nVariablesReal = 2 * c->nStates + c->nAlgebraics;
  md->nVariablesInteger = c->nVariablesInteger;
  md->nVariablesBoolean = c->nVariablesBoolean;
  md->nVariablesString = c->nVariablesString;
  md->nParametersReal = c->nParametersReal;
  md->nParametersInteger = c->nParametersInteger;
  md->nParametersBoolean = c->nParametersBoolean;
  md->nParametersString = c->nParametersString;
  md->nAliasReal = c->nAliasReal;
  md->nInputVars = c->nInputVars;
  md->nOutputVars = c->nOutputVars;
  md->nZeroCrossings = c->nZeroCrossings;
  md->nRelations = c->nRelations;
  md->nSamples = c->nSamples;
  md->nMathEvents = c->nMathEvents;
  md->nDelayExpressions = c->nDelayExpressions;
  md->nExtObjs = c->nExtObjs;
  md->nNonLinearSystems = c->nNonLinearSystems;
  md->nLinearSystems = c->nLinearSystems;
  md->nMixedSystems = c->nMixedSystems;
  md->nStateSets = c->nStateSets;
  md->nJacobians = c->nJacobians;
}

TestInstance::TestInstance() {
  memset(&data, 0, sizeof(data));
  memset(&threadData, 0, sizeof(threadData));
  // The record points into this same object, so an instance has to stay at its address for as long
  // as the record is used.
  data.threadData = &threadData;
}

TestInstance::~TestInstance() { release(); }

// Both steps run inside the catch point, since initializeDataStruc can throw through threadData.
// The built flag is set on failure too, so that release still frees what had been allocated by
// then.
bool TestInstance::build(const TEST_MODEL_COUNTS& counts) {
  bool thrown = crvThrows(&threadData, [&] {
    TestModel_setupDataStruc(&data, &counts);
    initializeDataStruc(&data);
  });
  built = true; /* the destructor is safe on a partly built record */
  return !thrown;
}

bool TestInstance::buildPomvik() {
  bool thrown = crvThrows(&threadData, [&] {
    Pomvik2_PomvikFlat_setupDataStruc(&data);
    initializeDataStruc(&data);
  });
  built = true;
  return !thrown;
}

// Clearing the flag makes a second call do nothing, so an owner may release early and leave the
// destructor to call this again.
void TestInstance::release() {
  if (!built) return;
  deInitializeDataStruc(&data);
  built = false;
}

/*
 * Installs a one-state model with a relation, discrete variables, an input and an output into the
 * shared callback table, and logs which slots the runtime calls. The constructor saves the table
 * and swaps in the functions here, build creates the record and fills in its attributes, and the
 * destructor undoes both. The functions work on the DATA they are given, but reach the log and the
 * behaviour knobs through one global pointer to the living model. Discrete values are computed
 * from the pre values, so the caller decides when an event step is finished by updating those.
 */
#include "kit/test_model_discrete.h"

#include <math.h>
#include <string.h>

#include "simulation/model_data_helpers.h"

namespace {

// The callbacks are plain functions that receive only DATA, so this is their way to the model
// object. It is null outside a model's lifetime, and a callback called then would dereference
// null.
DiscreteTestModel* current = nullptr;

// States come first, then their derivatives, then the algebraics. With the counts below that is 2
// * 1 + 2 = 4 Reals, which these indexes fill exactly.
enum { X = 0, DER_X = 1, Y = 2, W = 3 };

double threshold(DATA* data) { return data->simulationInfo.realParameter[0]; }

// Reads y as it stands and not the input, so inputFunction has to run first for a new input value
// to reach der(x).
int functionODE(DATA* data) {
  current->record(DISCRETE_CALL_ODE);
  double* r = data->localData[0]->realVars;
  r[DER_X] = r[Y];
  return 0;
}

int functionAlgebraics(DATA* data) {
  current->record(DISCRETE_CALL_ALGEBRAICS);
  double* r = data->localData[0]->realVars;
  // Uses the same math-event slot 0 as functionDAE, so both work from one held floor value.
  r[W] = _event_floor(r[X], 0, data);
  return 0;
}

int inputFunction(DATA* data) {
  current->record(DISCRETE_CALL_INPUT);
  data->localData[0]->realVars[Y] = data->simulationInfo.inputVars[0];
  return 0;
}

int outputFunction(DATA* data) {
  current->record(DISCRETE_CALL_OUTPUT);
  data->simulationInfo.outputVars[0] = data->localData[0]->realVars[X];
  return 0;
}

int storeDelayed(DATA*) {
  current->record(DISCRETE_CALL_STORE_DELAYED);
  return 0;
}

// Negative below the threshold and zero on it: x = 0.5 with threshold 1.0 gives -0.5.
int zeroCrossings(DATA* data, double* gout) {
  current->record(DISCRETE_CALL_ZERO_CROSSINGS);
  gout[0] = data->localData[0]->realVars[X] - threshold(data);
  return 0;
}

int updateRelations(DATA* data, int evalZeroCross) {
  current->record(DISCRETE_CALL_UPDATE_RELATIONS);
  SIMULATION_INFO* si = &data->simulationInfo;
  double x = data->localData[0]->realVars[X];
  // A nonzero evalZeroCross takes the comparison with hysteresis, which needs the previous
  // relation value; zero takes the plain one.
  si->relations[0] = evalZeroCross ? GreaterEqZC(x, threshold(data), si->relationsPre[0])
                                   : GreaterEq(x, threshold(data));
  return 0;
}

// The order matters: the relation gives b, then b and its pre value give n, and b gives s.
int functionDAE(DATA* data) {
  current->record(DISCRETE_CALL_DAE);
  int call = ++current->daeCalls;
  SIMULATION_INFO* si = &data->simulationInfo;
  SIMULATION_DATA* p = data->localData[0];
  double x = p->realVars[X];

  si->relations[0] = GreaterEqZC(x, threshold(data), si->relationsPre[0]);
  p->booleanVars[0] = si->relations[0];
  // Counts the rising edge of b from the pre values, so repeated calls within one event do not
  // count twice. With pre(n) = 2, pre(b) false and b true, n is 3 on every call until the pre
  // values are updated.
  p->integerVars[0] = si->integerVarsPre[0] + (p->booleanVars[0] && !si->booleanVarsPre[0] ? 1 : 0);
  p->stringVars[0] = p->booleanVars[0] ? "high" : "low";
  p->realVars[Y] = si->inputVars[0];
  p->realVars[DER_X] = p->realVars[Y];
  p->realVars[W] = _event_floor(x, 0, data);

  if (current->alwaysIterate) si->needToIterate = 1;
  // The call number starts at 1, so a knob of 0 never matches. clearCalls restarts the numbering.
  if (current->setInitialAtDaeCall == call) si->initial = 1;
  return 0;
}

int checkForDiscreteChanges(DATA* data) {
  current->record(DISCRETE_CALL_CHECK_DISCRETE);
  const SIMULATION_INFO* si = &data->simulationInfo;
  const SIMULATION_DATA* p = data->localData[0];
  // The string is left out because it depends on b alone and cannot change without it.
  int changed = p->integerVars[0] != si->integerVarsPre[0] || p->booleanVars[0] != si->booleanVarsPre[0];
  if (current->extraDiscreteChanges > 0) {
    // Each call uses up one forced change, even when a real change was found as well. A value of 2
    // makes the next two calls report 1.
    --current->extraDiscreteChanges;
    changed = 1;
  }
  return changed;
}

const char* relationDescription(int index) { return index == 0 ? "x >= threshold" : "unknown"; }

// The arrays must already be allocated, so this runs after the record is built. The name is a heap
// copy and not a pointer to the literal.
void setReal(REAL_VAR_DATA* v, int id, const char* name, double start, crv_bool fixed) {
  v->info.id = id;
  v->info.name = strdup(name);
  v->attribute.start = start;
  v->attribute.fixed = fixed;
  v->attribute.nominal = 1.0;
}

}  // namespace

DiscreteTestModel::DiscreteTestModel() {
  // The copy has to be taken before the first slot is overwritten, or the destructor would restore
  // this model's own functions.
  saved_ = TestModel_callback;
  current = this;
  TestModel_callback.functionODE = functionODE;
  TestModel_callback.functionAlgebraics = functionAlgebraics;
  TestModel_callback.functionDAE = functionDAE;
  TestModel_callback.input_function = inputFunction;
  TestModel_callback.output_function = outputFunction;
  TestModel_callback.function_storeDelayed = storeDelayed;
  TestModel_callback.function_ZeroCrossings = zeroCrossings;
  TestModel_callback.function_updateRelations = updateRelations;
  TestModel_callback.checkForDiscreteChanges = checkForDiscreteChanges;
  TestModel_callback.relationDescription = relationDescription;
}

DiscreteTestModel::~DiscreteTestModel() {
  // Released first, while the table and the global pointer still belong to this model, so a
  // callback made during the release finds both. The later destructor of inst then has nothing
  // left to do.
  inst.release();
  TestModel_callback = saved_;
  current = nullptr;
}

TEST_MODEL_COUNTS DiscreteTestModel::counts() {
  TEST_MODEL_COUNTS c{};
  c.nStates = 1;
  c.nAlgebraics = 2;
  c.nVariablesInteger = 1;
  c.nVariablesBoolean = 1;
  c.nVariablesString = 1;
  c.nParametersReal = 1;
  c.nParametersInteger = 1;
  c.nParametersBoolean = 1;
  c.nParametersString = 1;
  c.nInputVars = 1;
  c.nOutputVars = 1;
  c.nZeroCrossings = 1;
  c.nRelations = 1;
  c.nMathEvents = 3;
  return c;
}

// Only attributes are written here; the start values are not copied into localData or the
// parameter arrays, so x() need not be 0.5 right after this returns.
bool DiscreteTestModel::build() {
  if (!inst.build(counts())) return false;
  MODEL_DATA* md = &inst.data.modelData;
  setReal(&md->realVarsData[X], 1000, "x", 0.5, 1);
  setReal(&md->realVarsData[DER_X], 1001, "der(x)", 0.0, 0);
  setReal(&md->realVarsData[Y], 1002, "y", 0.0, 0);
  setReal(&md->realVarsData[W], 1003, "w", 0.0, 0);
  setReal(&md->realParameterData[0], 1004, "threshold", 1.0, 1);

  md->integerVarsData[0].info.id = 1005;
  md->integerVarsData[0].info.name = strdup("n");
  md->integerVarsData[0].attribute.start = 0;
  md->integerParameterData[0].info.id = 1006;
  md->integerParameterData[0].info.name = strdup("k");
  md->integerParameterData[0].attribute.start = 3;
  md->integerParameterData[0].attribute.fixed = 1;

  md->booleanVarsData[0].info.id = 1007;
  md->booleanVarsData[0].info.name = strdup("b");
  md->booleanVarsData[0].attribute.start = 0;
  md->booleanParameterData[0].info.id = 1008;
  md->booleanParameterData[0].info.name = strdup("on");
  md->booleanParameterData[0].attribute.start = 1;
  md->booleanParameterData[0].attribute.fixed = 0;

  md->stringVarsData[0].info.id = 1009;
  md->stringVarsData[0].info.name = strdup("s");
  md->stringVarsData[0].attribute.start = "low";
  md->stringParameterData[0].info.id = 1010;
  md->stringParameterData[0].info.name = strdup("label");
  md->stringParameterData[0].attribute.start = "lbl";
  return true;
}

void DiscreteTestModel::record(int slot) {
  // Calls past the 512th are dropped without notice, so count can fall short in a long run, while
  // daeCalls goes on counting.
  if (nCalls < (int)(sizeof(calls) / sizeof(calls[0]))) calls[nCalls++] = slot;
}

void DiscreteTestModel::clearCalls() {
  nCalls = 0;
  daeCalls = 0;
}

int DiscreteTestModel::count(int slot) const {
  int n = 0;
  for (int i = 0; i < nCalls; ++i) n += calls[i] == slot;
  return n;
}

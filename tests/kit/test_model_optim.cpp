/*
 * Sets up a one-state, one-input optimal control problem and the model functions that evaluate it.
 * build() makes its problem the current one, points the slots of TestModel_callback at the
 * functions here, and only then creates the instance, its start values and its grid. The functions
 * receive nothing but DATA, so variant, bounds and evaluation counter reach them through
 * currentOptimProblem, which the latest build() sets. An evaluation copies the input from
 * inputVars into the real variables, then computes the derivative and the cost terms from there.
 */
#include "kit/test_model_optim.h"

#include <math.h>
#include <stdlib.h>

#include "kit/solver_run_kit.h"
#include "util/error_stream.h"

OptimProblem* currentOptimProblem = nullptr;

namespace {

/* Real variables: x, der(x), u, L, then M and the path constraint c. */
enum { X = 0, DX = 1, U = 2, L = 3, M = 4, C = 5, N_REAL = 6 };

// A null problem counts as having no Mayer term, so the functions fall back to the linear problem.
bool withMayer(const OptimProblem* p) { return p && (p->variant == OPTIM_MAYER || p->variant == OPTIM_CONSTRAINED); }

double rhs(const OptimProblem* p, double x, double u) { return p->variant == OPTIM_NONLINEAR ? -x * x + u : u; }

int inputFunction(DATA* data) {
  data->localData[0]->realVars[U] = data->simulationInfo.inputVars[0];
  return 0;
}

// Reads u from the real variables, so a new input value takes effect only after inputFunction has
// copied it; ode() does both in that order.
int equations(DATA* data) {
  OptimProblem* p = currentOptimProblem;
  double* v = data->localData[0]->realVars;
  if (p) {
    ++p->evaluations;
    // The counter goes up before this test, so throwAfter = 3 lets two evaluations pass and makes
    // the third and all later ones throw.
    if (p->variant == OPTIM_THROWS && p->throwAfter >= 0 && p->evaluations >= p->throwAfter)
      throwStreamPrint(data->threadData, "equations failed at evaluation %ld", p->evaluations);
  }
  v[DX] = p ? rhs(p, v[X], v[U]) : v[U];
  if (withMayer(p)) {
    v[L] = v[U] * v[U];
    v[M] = v[X] * v[X];
    // c has a place among the real variables in this variant only; writing it in another would go
    // past the nReal entries that build() asks for.
    if (p->variant == OPTIM_CONSTRAINED) v[C] = v[U];
  } else {
    v[L] = v[X] * v[X] + v[U] * v[U];
  }
  return 0;
}

// Returns -1 and leaves the outputs alone when the variant has no such term; otherwise *res points
// into the current real variables, so it shows whatever equations() wrote last.
int mayer(DATA* data, modelica_real** res, short* rowC) {
  if (!withMayer(currentOptimProblem)) return -1;
  *res = &data->localData[0]->realVars[M];
  *rowC = 2;
  return 0;
}

int ode(DATA* data) {
  inputFunction(data);
  return equations(data);
}

int lagrange(DATA* data, modelica_real** res, short* rowB, short* rowC) {
  *res = &data->localData[0]->realVars[L];
  *rowB = 1;
  *rowC = 1;
  return 0;
}

int bounds(DATA*, modelica_real* min, modelica_real* max, modelica_real* nominal) {
  const OptimProblem* p = currentOptimProblem;
  min[0] = p ? p->inputMin : -10.0;
  max[0] = p ? p->inputMax : 10.0;
  nominal[0] = 0.0; /* not used: from the bounds */
  return 0;
}

ANALYTIC_JACOBIAN* jacobianB(DATA* data) {
  return &data->simulationInfo.analyticJacobians[data->callback->jacobianIndexB];
}

int initialJacobianB(DATA* data) {
  ANALYTIC_JACOBIAN* j = jacobianB(data);
  // Drops the arrays of an earlier set-up first, so that calling this again does not leak them.
  freeAnalyticJacobian(j);
  j->sizeCols = 2;
  j->sizeRows = 2;
  j->sizeTmpVars = 1;
  j->sparsePattern.columnEnds = (long*)calloc(2, sizeof(long));
  j->sparsePattern.rowIndexes = (long*)calloc(4, sizeof(long));
  j->sparsePattern.columnColors = (long*)calloc(2, sizeof(long));
  j->sparsePattern.colorCount = 2;
  // Running ends: column 0 owns entries 0 and 1 of rowIndexes, column 1 entries 2 and 3. Both
  // columns fill both rows, so they cannot share a colour.
  j->sparsePattern.columnEnds[0] = 2;
  j->sparsePattern.columnEnds[1] = 4;
  const long rows[4] = {0, 1, 0, 1};
  for (int k = 0; k < 4; ++k) j->sparsePattern.rowIndexes[k] = rows[k];
  j->sparsePattern.columnColors[0] = 1;
  j->sparsePattern.columnColors[1] = 2;
  j->seedVars = (double*)calloc(2, sizeof(double));
  j->tmpVars = (double*)calloc(1, sizeof(double));
  j->resultVars = (double*)calloc(2, sizeof(double));
  return 0;
}

int notAvailable(DATA*) { return 1; }

/* Rows der(x) and L times the seed over (x, u). */
int jacobianBColumn(DATA* data) {
  const OptimProblem* p = currentOptimProblem;
  ANALYTIC_JACOBIAN* j = jacobianB(data);
  const double* v = data->localData[0]->realVars;
  const double dfdx = p && p->variant == OPTIM_NONLINEAR ? -2.0 * v[X] : 0.0;
  // Seed (1, 0) gives the x column and (0, 1) the u column. At x = 1, u = 0 the nonlinear variant
  // yields (-2, 2) and then (1, 0).
  j->resultVars[0] = dfdx * j->seedVars[0] + 1.0 * j->seedVars[1];
  j->resultVars[1] = 2.0 * v[X] * j->seedVars[0] + 2.0 * v[U] * j->seedVars[1];
  j->tmpVars[0] = v[X]; /* the point's own work storage */
  return 0;
}

}  // namespace

double OptimProblem::optimalObjective() { return tanh(1.0); }
double OptimProblem::optimalX(double t) { return cosh(1.0 - t) / cosh(1.0); }
double OptimProblem::optimalU(double t) { return -tanh(1.0 - t) * optimalX(t); }

bool OptimProblem::build(OptimProblemVariant v, long intervals, bool symbolic) {
  variant = v;
  symbolicJacobian = symbolic;
  evaluations = 0;
  currentOptimProblem = this;
  TestModel_callback.functionODE = ode;
  TestModel_callback.functionDAE = ode;
  TestModel_callback.functionAlgebraics = equations;
  TestModel_callback.input_function = inputFunction;
  TestModel_callback.lagrange = lagrange;
  TestModel_callback.mayer = mayer;
  TestModel_callback.pickUpBoundsForInputsInOptimization = bounds;
  TestModel_callback.initialAnalyticJacobianB = symbolic ? initialJacobianB : notAvailable;
  TestModel_callback.functionJacB_column = jacobianBColumn;
  TEST_MODEL_COUNTS counts{};
  counts.nStates = 1;
  const long nReal = v == OPTIM_CONSTRAINED ? 6 : withMayer(this) ? 5 : 4;
  // All variables but x and der(x) are algebraic: 2 for the linear problem (u, L), 4 for the
  // constrained one (u, L, M, c).
  counts.nAlgebraics = nReal - 2;
  counts.nInputVars = 1;
  counts.nJacobians = 5;
  instance = std::make_unique<TestInstance>();
  if (!instance->build(counts)) return false;
  DATA* d = &instance->data;
  MODEL_DATA& md = d->modelData;
  const char* names[N_REAL] = {"x", "der(x)", "u", "L", "M", "c"};
  const double starts[N_REAL] = {1.0, 0.0, 0.0, 1.0, 1.0, 0.0};
  for (int i = 0; i < nReal; ++i) {
    initTestSetName(&md.realVarsData[i].info, names[i]);
    md.realVarsData[i].attribute.start = starts[i];
    md.realVarsData[i].attribute.nominal = 1.0;
    md.realVarsData[i].attribute.min = -1.7976931348623157e308;
    md.realVarsData[i].attribute.max = 1.7976931348623157e308;
    for (int t = 0; t < 3; ++t) d->localData[t]->realVars[i] = starts[i];
  }
  if (v == OPTIM_CONSTRAINED) {
    md.nOptimizeConstraints = 1;
    // Only the lower limit changes; the upper one stays at the largest double, which leaves the
    // constraint one-sided.
    md.realVarsData[C].attribute.min = -0.4;
  }
  setGrid(&d->simulationInfo, 0.0, 1.0, intervals);
  d->simulationInfo.tolerance = 1e-8;
  d->simulationInfo.solverMethod = "optimization";
  d->simulationInfo.inputVars[0] = 0.0;
  return true;
}

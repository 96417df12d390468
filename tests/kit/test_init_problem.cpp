/*
 * Evaluates two initial residuals with a known solution and builds the model instance they belong
 * to. The residual callback receives only DATA, so it finds its variant and call counter through
 * currentInitProblem, which build points at the object being built.
 */
#include "kit/test_init_problem.h"

#include <math.h>

#include "util/error_stream.h"

InitProblem* currentInitProblem = nullptr;

namespace {

int residuals(DATA* data, double* res) {
  InitProblem* p = currentInitProblem;
  // A call without a result array or a problem is not counted.
  if (!res || !p) return 0;
  ++p->residualCalls;
  // With throwAfter at 5, four calls give values; the fifth and later ones throw before res is
  // written.
  if (p->variant == INIT_PROBLEM_THROWS && p->residualCalls >= p->throwAfter)
    throwStreamPrint(data->threadData, "residual failed at call %ld", p->residualCalls);
  const double* x = data->localData[0]->realVars;
  // At the start values 1 and 2 this gives -1, and the second residual is 0, or -3 in the
  // inconsistent variant.
  res[0] = x[0] * x[0] + x[1] - 4.0;
  res[1] = p->variant == INIT_PROBLEM_INCONSISTENT ? x[0] * x[0] + x[1] - 6.0 : x[0] - x[1] + 1.0;
  return 0;
}

const char* residualText(int index) { return index == 0 ? "x1^2 + x2 = 4" : "second residual"; }

}  // namespace

// Putting x2 = x1 + 1 into the first residual gives x1^2 + x1 - 3 = 0; this is its positive root,
// about 1.303.
double InitProblem::solutionX1() { return (sqrt(13.0) - 1.0) / 2.0; }
double InitProblem::solutionX2() { return solutionX1() + 1.0; }

bool InitProblem::build(InitProblemVariant v, double x1Start, double x2Start, bool thirdState) {
  variant = v;
  residualCalls = 0;
  currentInitProblem = this;
  TestModel_callback.initial_residual = residuals;
  TestModel_callback.initialResidualDescription = residualText;
  TestModel_callback.useSymbolicInitialization = 0;
  TEST_MODEL_COUNTS counts{};
  counts.nStates = thirdState ? 3 : 2;
  instance = std::make_unique<TestInstance>();
  if (!instance->build(counts)) return false;
  MODEL_DATA& md = instance->data.modelData;
  md.nInitResiduals = 2;
  md.nInitEquations = 2;
  const char* names2[] = {"x1", "x2", "der(x1)", "der(x2)"};
  const char* names3[] = {"x1", "x2", "x3", "der(x1)", "der(x2)", "der(x3)"};
  const double starts2[] = {x1Start, x2Start, 0.0, 0.0};
  const double starts3[] = {x1Start, x2Start, 3.0, 0.0, 0.0, 0.0};
  const long count = 2 * counts.nStates;
  for (long i = 0; i < count; ++i) {
    initTestSetName(&md.realVarsData[i].info, thirdState ? names3[i] : names2[i]);
    md.realVarsData[i].attribute.start = thirdState ? starts3[i] : starts2[i];
    md.realVarsData[i].attribute.nominal = 1.0;
    md.realVarsData[i].attribute.min = -1e300;
    md.realVarsData[i].attribute.max = 1e300;
    md.realVarsData[i].attribute.fixed = 0;
    // The current values get the start values too, so residuals evaluated right after build
    // already see them.
    instance->data.localData[0]->realVars[i] = md.realVarsData[i].attribute.start;
  }
  return true;
}

/* Symbolic Jacobians. Only A (rows der(V1), der(V2); columns V1, V2) is
 * available:  A = [[-E1/R, E2/R], [E1/R, -E2/R]]. */
#include <stdlib.h>

#include "Pomvik2_PomvikFlat_model.h"
#include "util/error_stream.h"
#include "util/crv_alloc.h"

// G, B, C and D answer 1, meaning not available, and allocate nothing; A answers 0 once its arrays
// are ready.
int Pomvik2_PomvikFlat_initialAnalyticJacobianG(DATA* data) { return 1; }
int Pomvik2_PomvikFlat_initialAnalyticJacobianB(DATA* data) { return 1; }
int Pomvik2_PomvikFlat_initialAnalyticJacobianC(DATA* data) { return 1; }
int Pomvik2_PomvikFlat_initialAnalyticJacobianD(DATA* data) { return 1; }

// Has to run before functionJacA_column, which reads seedVars and writes resultVars without
// checking them.
int Pomvik2_PomvikFlat_initialAnalyticJacobianA(DATA* data) {
  ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[Pomvik2_PomvikFlat_callback.jacobianIndexA];
  /* A second call replaces the arrays of the first instead of leaking them. */
  freeAnalyticJacobian(jac);
  jac->sizeCols = 2;
  jac->sizeRows = 2;
  jac->sizeTmpVars = 0;
  jac->seedVars = (double*)crv_calloc_array_or_throw(data->threadData, 2, sizeof(double));
  jac->resultVars = (double*)crv_calloc_array_or_throw(data->threadData, 2, sizeof(double));
  jac->tmpVars = (double*)crv_calloc_array_or_throw(data->threadData, 0, sizeof(double));
  // The pattern arrays are allocated and filled by copy because freeAnalyticJacobian releases
  // them; the static tables below must not be handed over directly.
  jac->sparsePattern.columnEnds = (long*)crv_calloc_array_or_throw(data->threadData, 2, sizeof(long));
  jac->sparsePattern.rowIndexes = (long*)crv_calloc_array_or_throw(data->threadData, 4, sizeof(long));
  jac->sparsePattern.columnColors = (long*)crv_calloc_array_or_throw(data->threadData, 2, sizeof(long));
  jac->sparsePattern.colorCount = 2;

  // Running end positions in rowIndexes: column 0 owns entries 0 and 1, column 1 owns entries 2
  // and 3. Both columns list row 1 and then row 0, so the matrix is full.
  static const long columnEnds[2] = {2, 4};
  static const long rowIndexes[4] = {1, 0, 1, 0};
  // Colours count from 1. Columns that share a row cannot be evaluated together, and these two
  // share both rows, so each has its own colour and colorCount is 2.
  static const long columnColors[2] = {1, 2};
  for (int i = 0; i < 2; ++i) jac->sparsePattern.columnEnds[i] = columnEnds[i];
  for (int i = 0; i < 4; ++i) jac->sparsePattern.rowIndexes[i] = rowIndexes[i];
  for (int i = 0; i < 2; ++i) jac->sparsePattern.columnColors[i] = columnColors[i];
  return 0;
}

// The column functions of the unavailable Jacobians return 0 and leave all data untouched.
int Pomvik2_PomvikFlat_functionJacG_column(DATA* data) { return 0; }

/* The directional derivative of (der(V1), der(V2)) along the seed (dV1, dV2). */
int Pomvik2_PomvikFlat_functionJacA_column(DATA* data) {
  ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[Pomvik2_PomvikFlat_callback.jacobianIndexA];
  const double seedV1 = jac->seedVars[0];
  const double seedV2 = jac->seedVars[1];
  // One seed component set to 1 yields one column of A. With E1 = 2, R = 4 and seed (1, 0), dq1 =
  // -0.5, and the results (-0.5, 0.5) are -E1/R and E1/R.
  const double dq1 = (seedV2 * $PE2 - seedV1 * $PE1) / $PR;
  jac->resultVars[0] = dq1;
  jac->resultVars[1] = -dq1;
  return 0;
}

int Pomvik2_PomvikFlat_functionJacB_column(DATA* data) { return 0; }
int Pomvik2_PomvikFlat_functionJacC_column(DATA* data) { return 0; }
int Pomvik2_PomvikFlat_functionJacD_column(DATA* data) { return 0; }

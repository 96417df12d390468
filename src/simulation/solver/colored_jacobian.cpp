/*
 * Builds a dense column-major Jacobian from a routine that computes results for the columns seeded
 * in seedVars. The sparsity pattern is first walked for validity, then each colour costs one call
 * of the column function, whose resultVars are spread over that colour's columns. seedVars and
 * resultVars are the shared channel to that function: seeds go in before the call, results are
 * read before the next one, and the seeds are cleared in between.
 */
#include "simulation/solver/colored_jacobian.h"

#include <string.h>

#include "util/error_stream.h"

/* The pattern comes from generated code; check it once per evaluation so that a
 * broken one gives a message instead of writes outside A. */
static void checkPattern(DATA* data, const ANALYTIC_JACOBIAN* jacobian) {
  const SPARSE_PATTERN* pattern = &jacobian->sparsePattern;
  const long rows = jacobian->sizeRows;
  const long cols = jacobian->sizeCols;
  if (rows < 0 || cols < 0) {
    throwStreamPrint(data->threadData, "analytic jacobian has an invalid size %ldx%ld", rows, cols);
  }
  if (cols == 0) return;
  if (!pattern->columnEnds || !pattern->columnColors || !jacobian->seedVars || !jacobian->resultVars) {
    throwStreamPrint(data->threadData, "analytic jacobian is not initialized");
  }
  long start = 0;
  for (long j = 0; j < cols; ++j) {
    // columnEnds holds running ends, so each column starts where the previous one stopped: ends 2,
    // 3, 5 give column 0 the entries 0 and 1, column 1 entry 2 and column 2 entries 3 and 4.
    const long end = pattern->columnEnds[j];
    if (end < start || (end > start && !pattern->rowIndexes)) {
      throwStreamPrint(data->threadData, "sparsity pattern of the analytic jacobian is invalid at column %ld", j);
    }
    for (long k = start; k < end; ++k) {
      const long r = pattern->rowIndexes[k];
      if (r < 0 || r >= rows) {
        throwStreamPrint(data->threadData, "sparsity pattern of the analytic jacobian has row %ld outside 0..%ld", r,
                         rows - 1);
      }
    }
    start = end;
  }
}

void evalColoredJacobian(DATA* data, ANALYTIC_JACOBIAN* jacobian, crv_jacobian_column_func columnFunc, double* A) {
  const long rows = jacobian->sizeRows;
  const long cols = jacobian->sizeCols;
  const SPARSE_PATTERN* pattern = &jacobian->sparsePattern;

  checkPattern(data, jacobian);
  if (rows > 0 && cols > 0) memset(A, 0, (size_t)rows * (size_t)cols * sizeof(double));
  if (cols == 0) return;
  if (!columnFunc) throwStreamPrint(data->threadData, "jacobian function pointer is invalid");
  /* A column function that threw during an earlier evaluation left its seeds set. */
  memset(jacobian->seedVars, 0, (size_t)cols * sizeof(double));

  for (long color = 1; color <= pattern->colorCount; ++color) {
    for (long j = 0; j < cols; ++j) {
      if (pattern->columnColors[j] == color) jacobian->seedVars[j] = 1.0;
    }

    columnFunc(data);

    long start = 0;
    for (long j = 0; j < cols; ++j) {
      const long end = pattern->columnEnds[j];
      if (jacobian->seedVars[j] == 1.0) {
        for (long k = start; k < end; ++k) {
          const long r = pattern->rowIndexes[k];
          // Relies on columns of one colour sharing no row: resultVars[r] then stems from a single
          // seeded column.
          A[r + j * rows] = jacobian->resultVars[r];
        }
      }
      start = end;
    }

    for (long j = 0; j < cols; ++j) {
      if (pattern->columnColors[j] == color) jacobian->seedVars[j] = 0.0;
    }
  }
}

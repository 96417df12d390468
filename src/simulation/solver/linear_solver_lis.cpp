/*
 * Solves one sparse linear system iteratively through Lis. The vectors and the solver live as long
 * as the record, while the matrix is created, filled, assembled and destroyed within each solve.
 * Ordinary systems enter their elements through the model's matrix function; torn ones are
 * evaluated into a dense scratch matrix first and copied along the sparsity pattern. An error
 * thrown during a solve leaves the matrix in the record, where the next solve or the final release
 * picks it up.
 */
#include "simulation/solver/linear_solver_lis.h"

#include <stdlib.h>
#include <string.h>

#include "simulation/solver/colored_jacobian.h"
#include "simulation/solver/linear_system.h"
#include "util/error_stream.h"
#include "util/crv_alloc.h"

int allocateLisData(long nRows, long nColumns, long nonZeroCount, void** solverData) {
  LIS_SOLVER_DATA* record = (LIS_SOLVER_DATA*)calloc(1, sizeof(LIS_SOLVER_DATA));
  if (!record) throwStreamPrint(NULL, "Could not allocate data for linear solver Lis.");
  record->nRows = nRows;
  record->nColumns = nColumns;
  record->nonZeroCount = nonZeroCount;
  // The chain stops at the first failure. calloc has left null in the handles that no call has
  // reached, which is the state freeLisData then works on.
  int ok = lis_vector_create(LIS_COMM_WORLD, &record->b) == LIS_SUCCESS &&
           lis_vector_set_size(record->b, (LIS_INT)nRows, 0) == LIS_SUCCESS &&
           lis_vector_create(LIS_COMM_WORLD, &record->x) == LIS_SUCCESS &&
           lis_vector_set_size(record->x, (LIS_INT)nRows, 0) == LIS_SUCCESS &&
           lis_solver_create(&record->solver) == LIS_SUCCESS &&
           lis_solver_set_option(CRV_LIS_OPTIONS, record->solver) == LIS_SUCCESS;
  if (!ok) {
    // freeLisData releases the contents but not the record, so the record is freed separately
    // before the throw.
    void* partial = record;
    freeLisData(&partial);
    free(record);
    throwStreamPrint(NULL, "Could not allocate data for linear solver Lis.");
  }
  *solverData = record;
  return 0;
}

int freeLisData(void** solverData) {
  LIS_SOLVER_DATA* record = (LIS_SOLVER_DATA*)*solverData;
  if (!record) return 0;
  lis_solver_destroy(record->solver);
  lis_vector_destroy(record->b);
  lis_vector_destroy(record->x);
  /* a solve that a runtime error cut short leaves its matrix behind */
  lis_matrix_destroy(record->A);
  free(record->jacobian);
  free(record->work);
  // The cleared handles keep a second call from destroying the same objects twice.
  record->solver = NULL;
  record->b = NULL;
  record->x = NULL;
  record->A = NULL;
  record->jacobian = NULL;
  record->work = NULL;
  return 0;
}

/* A torn system has no matrix and right-hand side functions: its matrix is the
 * analytic Jacobian, entered along the sparsity pattern, and its right-hand
 * side the negated residual at x = 0, as for the dense solver. */
static void enterTornSystem(DATA* data, LINEAR_SYSTEM_DATA* system, LIS_SOLVER_DATA* solverData) {
  THREAD_DATA* threadData = data->threadData;
  const long n = system->size;
  if (system->jacobianIndex == -1) throwStreamPrint(threadData, "jacobian function pointer is invalid");
  ANALYTIC_JACOBIAN* jacobian = &data->simulationInfo.analyticJacobians[system->jacobianIndex];
  // Both scratch arrays are made at the first torn solve and reused afterwards; systems that are
  // not torn never pay for the dense n x n array.
  if (!solverData->jacobian) {
    solverData->jacobian = crv_calloc_doubles((long)n * (long)n);
    if (!solverData->jacobian) throwStreamPrint(threadData, "out of memory");
  }
  if (!solverData->work) {
    solverData->work = crv_calloc_doubles((long)n);
    if (!solverData->work) throwStreamPrint(threadData, "out of memory");
  }
  evalColoredJacobian(data, jacobian, system->jacobianColumnFunc, solverData->jacobian);

  const SPARSE_PATTERN* pattern = &jacobian->sparsePattern;
  // columnEnds[j] is one past the last entry of column j, and each column starts where the
  // previous one ended. With ends {2, 3}, column 0 owns entries 0 and 1 and column 1 owns entry 2.
  long start = 0;
  for (long j = 0; j < jacobian->sizeCols; ++j) {
    const long end = pattern->columnEnds[j];
    for (long k = start; k < end; ++k) {
      const long r = pattern->rowIndexes[k];
      // Only positions in the pattern are entered, so a nonzero the pattern lacks would be lost.
      // The dense source is stored by columns, hence r + j * sizeRows.
      if (lis_matrix_set_value(LIS_INS_VALUE, (LIS_INT)r, (LIS_INT)j, solverData->jacobian[r + j * jacobian->sizeRows],
                               solverData->A) != LIS_SUCCESS) {
        throwStreamPrint(threadData, "out of memory");
      }
    }
    start = end;
  }

  // At x = 0 the residual A*x - b is just -b; the loop below turns its sign. A residual of 4x - 8
  // gives -8 here and so b = 8.
  memset(solverData->work, 0, (size_t)n * sizeof(double));
  const int flag = 1;
  system->residualFunc(data, solverData->work, system->b, &flag);
  for (long i = 0; i < n; ++i) system->b[i] = -system->b[i];
}

int solveLis(DATA* data, int sysNumber) {
  LINEAR_SYSTEM_DATA* system = &data->simulationInfo.linearSystemData[sysNumber];
  LIS_SOLVER_DATA* solverData = (LIS_SOLVER_DATA*)system->solverData;
  THREAD_DATA* threadData = data->threadData;
  const LIS_INT n = (LIS_INT)system->size;
  const int torn = linearSystemUsesJacobian(system);

  // Removes a matrix left by an earlier solve that threw before reaching its own clean-up.
  lis_matrix_destroy(solverData->A);
  solverData->A = NULL;
  if (lis_matrix_create(LIS_COMM_WORLD, &solverData->A) != LIS_SUCCESS ||
      lis_matrix_set_size(solverData->A, n, 0) != LIS_SUCCESS) {
    throwStreamPrint(threadData, "out of memory");
  }

  // The matrix must already be in solverData->A here, because setAElementLis writes into it when
  // matrixFunc enters elements.
  if (torn) enterTornSystem(data, system, solverData);
  else system->matrixFunc(data, system);
  // The storage format has to be chosen before assembly, which builds the matrix in that format;
  // elements are entered before both.
  lis_matrix_set_type(solverData->A, LIS_MATRIX_CSR);
  if (lis_matrix_assemble(solverData->A) != LIS_SUCCESS) throwStreamPrint(threadData, "out of memory");

  // For a torn system enterTornSystem has already filled b.
  if (!torn) system->rhsFunc(data, system);
  for (LIS_INT i = 0; i < n; ++i) lis_vector_set_value(LIS_INS_VALUE, i, system->b[i], solverData->b);

  const LIS_INT status = lis_solve(solverData->A, solverData->b, solverData->x, solverData->solver);
  // The values are copied before the status is looked at, so system->x is overwritten even when
  // the solve returns 0.
  lis_vector_get_values(solverData->x, 0, n, system->x);
  lis_matrix_destroy(solverData->A);
  solverData->A = NULL;

  if (status != LIS_SUCCESS) return 0;
  if (torn) {
    /* leaves the model's variables at the solution */
    const int flag = 1;
    system->residualFunc(data, system->x, solverData->work, &flag);
  }
  return 1;
}

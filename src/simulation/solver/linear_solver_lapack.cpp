/*
 * Solves one dense linear system with LAPACK's LU routine and keeps the pivot and scratch arrays
 * between solves. A solve fills the matrix and right-hand side, either from the model's own
 * functions or from the analytic Jacobian and the residual, then factors in place and copies the
 * result to x. The matrix is stored by columns throughout. Because the factorization overwrites
 * its inputs, they must be filled again for each solve, and dumps of the original values have to
 * come before it.
 */
#include "simulation/solver/linear_solver_lapack.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/simulation_info_xml.h"
#include "simulation/solver/colored_jacobian.h"
#include "simulation/solver/linear_system.h"
#include "util/error_stream.h"
#include "util/crv_text.h"

// The Fortran routine takes its arguments by address. It returns the LU factors in a, the pivots
// in ipiv and the solution in b.
extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
                       const int* ldb, int* info);

namespace {

const size_t kLineBuffer = 16384;


// An index outside the equation table gives an entry with null vars, for which variableName prints
// "?" instead of reading past the table.
EQUATION_INFO equationOfSystem(DATA* data, long equationIndex) {
  MODEL_INFO_XML* xml = &data->modelData.modelDataXml;
  if (equationIndex >= 0 && equationIndex < xml->nEquations) return modelInfoXmlGetEquation(xml, (int)equationIndex);
  EQUATION_INFO none = {equationIndex, -1, 0, 0, NULL};
  return none;
}

const char* variableName(const EQUATION_INFO* eq, long i) {
  return eq->vars && i < eq->numVar && eq->vars[i] ? eq->vars[i] : "?";
}

// Must run before dgesv_, which overwrites both A and b. Elements are read by columns: for n = 2,
// row 0 and column 1 is A[2].
void printMatrixAndRhs(const LINEAR_SYSTEM_DATA* system, char* line) {
  const int n = (int)system->size;
  infoStreamPrint(LOG_LS_V, 1, "A matrix [%dx%d]", n, n);
  printf("[ ");
  for (int i = 0; i < n; ++i) {
    size_t length = 0;
    line[0] = '\0';
    for (int j = 0; j < n; ++j) {
      crv_append_text(line, kLineBuffer, &length, j < n - 1 ? "%g, " : "%g ", system->A[i + j * n]);
    }
    if (i < n - 1) crv_append_text(line, kLineBuffer, &length, ";");
    printf("%s", line);
  }
  printf(" ];\n");
  fflush(stdout);
  messageClose(LOG_LS_V);

  infoStreamPrint(LOG_LS_V, 1, "b vector [%d]", n);
  for (int i = 0; i < n; ++i) infoStreamPrint(LOG_LS_V, 0, "%20.12g ", system->b[i]);
  messageClose(LOG_LS_V);
}

void printSolution(DATA* data, const LINEAR_SYSTEM_DATA* system) {
  EQUATION_INFO eq = equationOfSystem(data, system->equationIndex);
  infoStreamPrint(LOG_LS, 1, "Solution x:");
  infoStreamPrint(LOG_LS, 0, "System %d numVars %d.", (int)system->equationIndex, (int)eq.numVar);
  for (long i = 0; i < system->size; ++i) {
    infoStreamPrint(LOG_LS, 0, "[%d] %s = %g", (int)(i + 1), variableName(&eq, i), system->x[i]);
  }
  messageClose(LOG_LS);
}

// Runs after a failed factorization, so A now holds the factors: U on and above the diagonal, the
// multipliers of L below it.
void printSingular(const LINEAR_SYSTEM_DATA* system, char* line) {
  const int n = (int)system->size;
  infoStreamPrint(LOG_LS, 0, "Matrix U:");
  for (int i = 0; i < n; ++i) {
    size_t length = 0;
    line[0] = '\0';
    for (int j = 0; j < n; ++j) crv_append_text(line, kLineBuffer, &length, "%10g ", system->A[i + j * n]);
    infoStreamPrint(LOG_LS, 0, "%s", line);
  }
  infoStreamPrint(LOG_LS, 0, "Solution x:");
  size_t length = 0;
  line[0] = '\0';
  for (int i = 0; i < n; ++i) crv_append_text(line, kLineBuffer, &length, "%10g ", system->b[i]);
  infoStreamPrint(LOG_LS, 0, "%s", line);
}

}  // namespace

// Each failure frees what was made before it throws, and *solverData is written only on success,
// so the caller never gets a half-made record.
int allocateLapackData(long size, void** solverData) {
  LAPACK_SOLVER_DATA* record = (LAPACK_SOLVER_DATA*)calloc(1, sizeof(LAPACK_SOLVER_DATA));
  if (!record) throwStreamPrint(NULL, "Could not allocate data for linear solver lapack.");
  // A size of 0 is raised to 1, so that a null from calloc always means that memory ran out.
  const size_t n = size > 0 ? (size_t)size : 1;
  record->ipiv = (int*)calloc(n, sizeof(int));
  if (!record->ipiv) {
    free(record);
    throwStreamPrint(NULL, "Could not allocate data for linear solver lapack.");
  }
  record->nrhs = 1;
  record->info = 0;
  record->work = (double*)calloc(n, sizeof(double));
  if (!record->work) {
    free(record->ipiv);
    free(record);
    throwStreamPrint(NULL, "out of memory");
  }
  *solverData = record;
  return 0;
}

int freeLapackData(void** solverData) {
  LAPACK_SOLVER_DATA* record = (LAPACK_SOLVER_DATA*)*solverData;
  if (!record) return 0;
  free(record->ipiv);
  free(record->work);
  // Clearing the pointers makes a second call harmless while the record itself still exists.
  record->ipiv = NULL;
  record->work = NULL;
  return 0;
}

int solveLapack(DATA* data, int sysNumber) {
  LINEAR_SYSTEM_DATA* system = &data->simulationInfo.linearSystemData[sysNumber];
  LAPACK_SOLVER_DATA* solverData = (LAPACK_SOLVER_DATA*)system->solverData;
  const int n = (int)system->size;
  // LAPACK demands a leading dimension of at least 1, even for an empty system.
  const int leading = n > 0 ? n : 1;
  const double time = data->localData[0]->timeValue;

  if (linearSystemUsesJacobian(system)) {
    // checkTornSystem sets the index to -1 when the Jacobian's init function reports failure; the
    // error is raised here, at the first solve.
    if (system->jacobianIndex == -1) throwStreamPrint(data->threadData, "jacobian function pointer is invalid");
    ANALYTIC_JACOBIAN* jacobian = &data->simulationInfo.analyticJacobians[system->jacobianIndex];
    evalColoredJacobian(data, jacobian, system->jacobianColumnFunc, system->A);
    if (ACTIVE_STREAM(LOG_LS)) {
      printf("Print analytical jac:\n");
      for (long i = 0; i < jacobian->sizeRows; ++i) {
        for (long j = 0; j < jacobian->sizeCols; ++j) printf("% .5e ", system->A[i + j * jacobian->sizeRows]);
        printf("\n");
      }
      fflush(stdout);
    }
    // The residual of a linear system is A*x - b, so at x = 0 it is -b and its negation is the
    // right-hand side. For 2x - 6 the residual at 0 is -6, giving b = 6 and x = 3.
    memset(solverData->work, 0, (size_t)n * sizeof(double));
    const int flag = 1;
    system->residualFunc(data, solverData->work, system->b, &flag);
    for (int i = 0; i < n; ++i) system->b[i] = -system->b[i];
  } else {
    // The last solve left its LU factors in A. Clearing them makes elements that matrixFunc does
    // not enter count as zero.
    memset(system->A, 0, (size_t)n * (size_t)n * sizeof(double));
    system->matrixFunc(data, system);
    system->rhsFunc(data, system);
  }

  /* Line buffer of the dumps; only made when a dump is printed, and nothing
   * between here and its release can throw. */
  char* line = NULL;
  // If the buffer cannot be made, the dumps that need it are skipped and the solve goes on.
  if (ACTIVE_STREAM(LOG_LS_V) || ACTIVE_STREAM(LOG_LS)) line = (char*)malloc(kLineBuffer);

  if (line && ACTIVE_STREAM(LOG_LS_V)) printMatrixAndRhs(system, line);

  dgesv_(&n, &solverData->nrhs, system->A, &leading, solverData->ipiv, system->b, &leading, &solverData->info);
  const int info = solverData->info;

  // A negative info means that dgesv_ rejected an argument and computed nothing.
  if (info < 0) {
    free(line);
    warningStreamPrint(LOG_STDOUT, 0,
                       "Error solving linear system of equations (no. %d) at time %f. Argument %d illegal.",
                       (int)system->equationIndex, time, info);
    return 0;
  }
  // A positive info means that a diagonal element of U is exactly zero, so no solution was
  // computed. Returning here leaves x as it was.
  if (info > 0) {
    warningStreamPrint(LOG_STDOUT, 0,
                       "Failed to solve linear system of equations (no. %d) at time %f, system is singular for "
                       "U[%d, %d].",
                       (int)system->equationIndex, time, info + 1, info + 1);
    if (line && ACTIVE_STREAM(LOG_LS)) printSingular(system, line);
    free(line);
    return 0;
  }
  free(line);

  // b holds the solution now. It is copied only after both failure checks, which is what preserves
  // the previous x on failure.
  memcpy(system->x, system->b, (size_t)n * sizeof(double));
  if (linearSystemUsesJacobian(system)) {
    /* leaves the model's variables at the solution */
    const int flag = 1;
    system->residualFunc(data, system->x, solverData->work, &flag);
  }
  if (ACTIVE_STREAM(LOG_LS)) printSolution(data, system);
  return 1;
}

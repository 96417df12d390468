/*
 * Runs the model's linear systems through the solver chosen in the simulation settings. A method
 * table supplies the allocate, free, solve and element-entry functions, so the code here does not
 * depend on a particular solver. Allocation must come before solving, and each system remembers
 * the method that made its record, so that the record is released by the matching function even if
 * the setting has changed. A failed solve is not an error at once: it is noted in the system's
 * solved flag, which a separate check reads later.
 */
#include "simulation/solver/linear_system.h"

#include <limits.h>
#include <stdlib.h>

#include "simulation/method_table.h"
#include "simulation/simulation_info_xml.h"
#include "simulation/solver/linear_solver_lapack.h"
#include "simulation/solver/linear_solver_lis.h"
#include "util/error_stream.h"
#include "util/crv_alloc.h"

namespace {

/* Checks what a solve will rely on, so that broken generated data gives an
 * error at allocation rather than a call through a null pointer or a write
 * past the matrix. */
void checkTornSystem(DATA* data, long i, LINEAR_SYSTEM_DATA* system) {
  THREAD_DATA* threadData = data->threadData;
  if (!system->residualFunc) throwStreamPrint(threadData, "residual function pointer is invalid");
  if (system->jacobianIndex != -1) {
    assertStreamPrint(threadData, system->jacobianColumnFunc != NULL, "jacobian function pointer is invalid");
  }
  assertStreamPrint(threadData, system->jacobianInitFunc != NULL, "jacobian function pointer is invalid");
  // A nonzero result turns the Jacobian off by index -1 without an error here; the solvers throw
  // when they meet that index. The range and size checks below are then skipped, as there is no
  // Jacobian to look up.
  if (system->jacobianInitFunc(data)) system->jacobianIndex = -1;
  if (system->jacobianIndex == -1) return;
  if (system->jacobianIndex < 0 || system->jacobianIndex >= data->modelData.nJacobians) {
    throwStreamPrint(threadData, "linear system %ld: jacobian index %ld out of range", i, system->jacobianIndex);
  }
  const ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[system->jacobianIndex];
  // The solvers write the Jacobian into n x n storage, so a larger one would run past its end.
  if (jac->sizeRows != system->size || jac->sizeCols != system->size) {
    throwStreamPrint(threadData, "linear system %ld: jacobian is %ldx%ld, expected %ldx%ld", i, jac->sizeRows,
                     jac->sizeCols, system->size, system->size);
  }
}

/* The equation's entry in the info document; an index outside the table gives
 * an entry with that id and no variables instead of a read past it. */
EQUATION_INFO equationOfSystem(DATA* data, long equationIndex) {
  MODEL_INFO_XML* xml = &data->modelData.modelDataXml;
  if (equationIndex >= 0 && equationIndex < xml->nEquations) return modelInfoXmlGetEquation(xml, (int)equationIndex);
  EQUATION_INFO none = {equationIndex, -1, 0, 0, NULL};
  return none;
}

const char* const kUnrecognized = "unrecognized linear solver";

/* The row of a method that has one (not a sentinel), or null. */
const LS_METHOD_ROW* methodRow(int method) {
  // The sentinel rows have a null solve function, so they are treated like a method that does not
  // exist.
  const LS_METHOD_ROW* row = crvMethodRow(LS_METHODS, method);
  return row && row->solve ? row : NULL;
}

// If the second step throws, A stays in the system. It is freed later through lapackFree, because
// allocatedMethod was set before this call.
void lapackAllocate(DATA* data, LINEAR_SYSTEM_DATA* system) {
  system->A = (double*)crv_calloc_array_or_throw(data->threadData, system->size * system->size, sizeof(double));
  allocateLapackData(system->size, &system->solverData);
}

void lapackFree(DATA*, LINEAR_SYSTEM_DATA* system) {
  freeLapackData(&system->solverData);
  // freeLapackData releases just the arrays, so the record is freed here.
  free(system->solverData);
  system->solverData = NULL;
  free(system->A);
  system->A = NULL;
}

// No dense A is made: the Lis matrix belongs to the solver record and is created at each solve.
void lisAllocate(DATA*, LINEAR_SYSTEM_DATA* system) {
  allocateLisData(system->size, system->size, system->nonZeroCount, &system->solverData);
}

void lisFree(DATA*, LINEAR_SYSTEM_DATA* system) {
  freeLisData(&system->solverData);
  free(system->solverData);
  system->solverData = NULL;
}

/* Releases the system's record by the row that made it. */
void releaseSolverData(DATA* data, LINEAR_SYSTEM_DATA* system) {
  // Looks up the method that made the record, not the current setting. Without a row, as for
  // LS_NONE, there is just the pointer to free, which may be null.
  const LS_METHOD_ROW* row = methodRow(system->allocatedMethod);
  if (row) {
    row->free(data, system);
  } else {
    free(system->solverData);
    system->solverData = NULL;
  }
  // Marks the system as unallocated, so solve_linear_system refuses it until it is allocated
  // again.
  system->allocatedMethod = LS_NONE;
}

// Indexes count from 0. Both are checked because a bad row can still land inside the array: with n
// = 3, row 3 of column 0 would silently overwrite row 0 of column 1.
void checkElementIndex(int row, int column, const LINEAR_SYSTEM_DATA* system) {
  const long n = system->size;
  if (row < 0 || row >= n || column < 0 || column >= n) {
    throwStreamPrint(NULL, "linear system matrix element (%d, %d) is outside the %ldx%ld matrix", row, column, n, n);
  }
}

}  // namespace

// Each row gives the name, the description and then the allocate, free, solve and element-entry
// functions. A new solver needs all four, since they are called without a null test.
constexpr LS_METHOD_ROW LS_METHODS[LS_MAX + 1] = {
    {"LS_NONE", "unknown", NULL, NULL, NULL, NULL},
    {"lapack", "default method", lapackAllocate, lapackFree, solveLapack, setAElementLAPACK},
    {"lis", "Lis", lisAllocate, lisFree, solveLis, setAElementLis},
    {"LS_MAX", "LS_MAX", NULL, NULL, NULL, NULL},
};

// Checks and allocates one system after the other. An unknown method is an error only if the model
// has a linear system, because the test is inside the loop.
int allocatelinearSystem(DATA* data) {
  THREAD_DATA* threadData = data->threadData;
  const int method = data->simulationInfo.lsMethod;
  const LS_METHOD_ROW* row = methodRow(method);
  for (long i = 0; i < data->modelData.nLinearSystems; ++i) {
    LINEAR_SYSTEM_DATA* system = &data->simulationInfo.linearSystemData[i];
    const long n = system->size;
    /* Configuration errors first, so that a throw leaves nothing allocated. */
    if (!row) throwStreamPrint(threadData, "%s", kUnrecognized);
    // The solvers pass the size on as an int, so a larger value would be cut off.
    if (n < 0 || n > INT_MAX) throwStreamPrint(threadData, "linear system %ld has an invalid size %ld", i, n);
    if (!linearSystemUsesJacobian(system) && (!system->matrixFunc || !system->rhsFunc)) {
      throwStreamPrint(threadData, "linear system %ld: matrix or right-hand side function is missing", i);
    }

    /* A repeated allocation must not leak the first one. */
    releaseSolverData(data, system);
    free(system->x);
    free(system->b);
    // Cleared before the new allocations, so that a throw from either one leaves no pointer to
    // freed memory behind.
    system->x = NULL;
    system->b = NULL;
    system->x = (double*)crv_calloc_array_or_throw(threadData, n, sizeof(double));
    system->b = (double*)crv_calloc_array_or_throw(threadData, n, sizeof(double));
    if (linearSystemUsesJacobian(system)) checkTornSystem(data, i, system);

    // Lets matrix code enter elements without knowing whether they go to a dense array or a Lis
    // matrix.
    system->setAElement = row->setAElement;
    /* set first: a record that the allocate leaves half made is still
     * released by its row */
    system->allocatedMethod = method;
    row->allocate(data, system);
  }
  return 0;
}

int freelinearSystem(DATA* data) {
  // Only noted here and raised at the end, so that an unknown method does not keep the systems
  // from being released.
  int unknownMethod = !methodRow(data->simulationInfo.lsMethod);
  for (long i = 0; i < data->modelData.nLinearSystems; ++i) {
    LINEAR_SYSTEM_DATA* system = &data->simulationInfo.linearSystemData[i];
    free(system->x);
    free(system->b);
    system->x = NULL;
    system->b = NULL;
    releaseSolverData(data, system);
  }
  if (unknownMethod && data->modelData.nLinearSystems > 0) throwStreamPrint(data->threadData, "%s", kUnrecognized);
  return 0;
}

int solve_linear_system(DATA* data, int sysNumber) {
  if (sysNumber < 0 || sysNumber >= data->modelData.nLinearSystems) {
    throwStreamPrint(data->threadData, "linear system %d does not exist (the model has %ld)", sysNumber,
                     data->modelData.nLinearSystems);
  }
  LINEAR_SYSTEM_DATA* system = &data->simulationInfo.linearSystemData[sysNumber];
  const int method = data->simulationInfo.lsMethod;
  const LS_METHOD_ROW* row = methodRow(method);
  if (!row) throwStreamPrint(data->threadData, "%s", kUnrecognized);
  // Catches a method changed after allocation; solving then would read the record as the wrong
  // type.
  if (!system->solverData || system->allocatedMethod != method) {
    throwStreamPrint(data->threadData, "linear system %ld was not allocated for the solver %s",
                     system->equationIndex, row->name);
  }
  // Cleared first, so that a solver that throws leaves the system marked as unsolved and not with
  // the flag of the previous solve.
  system->solved = 0;
  system->solved = (crv_bool)(row->solve(data, sysNumber) ? 1 : 0);
  // The result is 0 even if the solver failed; callers learn of that through
  // check_linear_solutions.
  return 0;
}

// Returns 1 if at least one system is unsolved, else 0. The loop does not stop at the first
// failure, so each failing system can be reported.
int check_linear_solutions(DATA* data, int printFailingSystems) {
  int result = 0;
  for (long i = 0; i < data->modelData.nLinearSystems; ++i) {
    LINEAR_SYSTEM_DATA* system = &data->simulationInfo.linearSystemData[i];
    if (system->solved) continue;
    result = 1;
    if (printFailingSystems && ACTIVE_WARNING_STREAM(LOG_LS)) {
      EQUATION_INFO eq = equationOfSystem(data, system->equationIndex);
      int indexes[2] = {1, (int)eq.id};
      warningStreamPrintWithEquationIndexes(LOG_LS, 1, indexes, "linear system %d fails at t=%g", (int)eq.id,
                                            data->localData[0]->timeValue);
      messageCloseWarning(LOG_LS);
    }
  }
  return result;
}

void setAElementLAPACK(int row, int column, double value, int, LINEAR_SYSTEM_DATA* system) {
  checkElementIndex(row, column, system);
  // Stored by columns as LAPACK expects: with size 3, row 1 of column 2 goes to index 1 + 2 * 3 =
  // 7.
  system->A[row + column * system->size] = value;
}

// Valid only during a solve, between the creation and the assembly of the matrix in solveLis;
// outside it the record holds no matrix.
void setAElementLis(int row, int column, double value, int, LINEAR_SYSTEM_DATA* system) {
  checkElementIndex(row, column, system);
  LIS_SOLVER_DATA* solverData = (LIS_SOLVER_DATA*)system->solverData;
  if (lis_matrix_set_value(LIS_INS_VALUE, row, column, value, solverData->A) != LIS_SUCCESS) {
    throwStreamPrint(NULL, "linear system matrix element (%d, %d) could not be entered", row, column);
  }
}

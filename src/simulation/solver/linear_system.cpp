#include "simulation/solver/linear_system.h"

#include <limits.h>
#include <stdlib.h>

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
  if (system->jacobianInitFunc(data)) system->jacobianIndex = -1;
  if (system->jacobianIndex == -1) return;
  if (system->jacobianIndex < 0 || system->jacobianIndex >= data->modelData.nJacobians) {
    throwStreamPrint(threadData, "linear system %ld: jacobian index %ld out of range", i, system->jacobianIndex);
  }
  const ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[system->jacobianIndex];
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

}  // namespace

int allocatelinearSystem(DATA* data) {
  THREAD_DATA* threadData = data->threadData;
  const int method = data->simulationInfo.lsMethod;
  for (long i = 0; i < data->modelData.nLinearSystems; ++i) {
    LINEAR_SYSTEM_DATA* system = &data->simulationInfo.linearSystemData[i];
    const long n = system->size;
    /* Configuration errors first, so that a throw leaves nothing allocated. */
    if (method != LS_LAPACK && method != LS_LIS) throwStreamPrint(threadData, "unrecognized linear solver");
    if (n < 0 || n > INT_MAX) throwStreamPrint(threadData, "linear system %ld has an invalid size %ld", i, n);
    if (!linearSystemUsesJacobian(system) && (!system->matrixFunc || !system->rhsFunc)) {
      throwStreamPrint(threadData, "linear system %ld: matrix or right-hand side function is missing", i);
    }

    system->x = (double*)crv_calloc_array_or_throw(threadData, n, sizeof(double));
    system->b = (double*)crv_calloc_array_or_throw(threadData, n, sizeof(double));
    if (linearSystemUsesJacobian(system)) checkTornSystem(data, i, system);

    if (method == LS_LAPACK) {
      system->A = (double*)crv_calloc_array_or_throw(threadData, n * n, sizeof(double));
      system->setAElement = setAElementLAPACK;
      allocateLapackData(n, &system->solverData);
    } else {
      system->setAElement = setAElementLis;
      allocateLisData(n, n, system->nonZeroCount, &system->solverData);
    }
  }
  return 0;
}

int freelinearSystem(DATA* data) {
  const int method = data->simulationInfo.lsMethod;
  for (long i = 0; i < data->modelData.nLinearSystems; ++i) {
    LINEAR_SYSTEM_DATA* system = &data->simulationInfo.linearSystemData[i];
    free(system->x);
    free(system->b);
    system->x = NULL;
    system->b = NULL;
    if (method == LS_LAPACK) {
      freeLapackData(&system->solverData);
      free(system->A);
      system->A = NULL;
    } else if (method == LS_LIS) {
      freeLisData(&system->solverData);
    } else {
      throwStreamPrint(data->threadData, "unrecognized linear solver");
    }
    free(system->solverData);
    system->solverData = NULL;
  }
  return 0;
}

int solve_linear_system(DATA* data, int sysNumber) {
  LINEAR_SYSTEM_DATA* system = &data->simulationInfo.linearSystemData[sysNumber];
  int solved;
  switch (data->simulationInfo.lsMethod) {
    case LS_LAPACK: solved = solveLapack(data, sysNumber); break;
    case LS_LIS: solved = solveLis(data, sysNumber); break;
    default: throwStreamPrint(data->threadData, "unrecognized linear solver");
  }
  system->solved = (crv_bool)solved;
  return 0;
}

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
  const long n = system->size;
  if (row < 0 || row >= n || column < 0 || column >= n) {
    throwStreamPrint(NULL, "linear system matrix element (%d, %d) is outside the %ldx%ld matrix", row, column, n, n);
  }
  system->A[row + column * n] = value;
}

void setAElementLis(int row, int column, double value, int, LINEAR_SYSTEM_DATA* system) {
  LIS_SOLVER_DATA* solverData = (LIS_SOLVER_DATA*)system->solverData;
  if (lis_matrix_set_value(LIS_INS_VALUE, row, column, value, solverData->A) != LIS_SUCCESS) {
    throwStreamPrint(NULL, "linear system matrix element (%d, %d) is outside the %ldx%ld matrix", row, column,
                     system->size, system->size);
  }
}

/*
 * Connects the mixed systems of a model to the solver that the method table selects. Allocation
 * gives a system its two pointer arrays and the record of the chosen method, and notes that method
 * in allocatedMethod; a solve is refused unless the note matches the method now configured.
 * Release follows the noted method, not the configured one. A solve reports through the system's
 * solved flag, which check_mixed_solutions reads afterwards.
 */
#include "simulation/solver/mixed_system.h"

#include <limits.h>
#include <stdlib.h>

#include "simulation/method_table.h"
#include "simulation/simulation_info_xml.h"
#include "simulation/solver/mixed_search_solver.h"
#include "util/error_stream.h"

namespace {

const char* const kUnrecognized = "unrecognized mixed solver";

/* The row of a method that has one (not a sentinel), or null. */
const MIXED_METHOD_ROW* methodRow(int method) {
  // Testing solve here turns a sentinel row into null, so callers need one test for both an
  // unknown value and a sentinel.
  const MIXED_METHOD_ROW* row = crvMethodRow(MIXED_METHODS, method);
  return row && row->solve ? row : NULL;
}

void searchAllocate(DATA*, MIXED_SYSTEM_DATA* system) { allocateMixedSearchData(system->size, &system->solverData); }

// freeMixedSearchData releases the arrays only, so the record is freed here; clearing the pointer
// makes a second release harmless.
void searchFree(DATA*, MIXED_SYSTEM_DATA* system) {
  freeMixedSearchData(&system->solverData);
  free(system->solverData);
  system->solverData = NULL;
}

/* Releases the system's record by the row that made it. */
void releaseSolverData(DATA* data, MIXED_SYSTEM_DATA* system) {
  const MIXED_METHOD_ROW* row = methodRow(system->allocatedMethod);
  if (row) {
    row->free(data, system);
  } else {
    // Without a row there is no hook to call, so only the record itself is freed; free accepts the
    // null pointer of a system that has no record.
    free(system->solverData);
    system->solverData = NULL;
  }
  system->allocatedMethod = MIXED_NONE;
}

}  // namespace

constexpr MIXED_METHOD_ROW MIXED_METHODS[MIXED_MAX + 1] = {
    {"MIXED_NONE", "unknown", NULL, NULL, NULL},
    {"search", "search over the Boolean iteration variables", searchAllocate, searchFree, solveMixedSearch},
    {"MIXED_MAX", "MIXED_MAX", NULL, NULL, NULL},
};

int allocatemixedSystem(DATA* data) {
  THREAD_DATA* threadData = data->threadData;
  const int method = data->simulationInfo.mixedMethod;
  const MIXED_METHOD_ROW* row = methodRow(method);
  for (long i = 0; i < data->modelData.nMixedSystems; ++i) {
    MIXED_SYSTEM_DATA* system = &data->simulationInfo.mixedSystemData[i];
    const long m = system->size;
    // The search passes the size to nextVar as an int, so a larger one is refused here.
    if (m < 0 || m > INT_MAX) throwStreamPrint(threadData, "mixed system %ld has an invalid size %ld", i, m);
    if (!system->solveContinuousPart || !system->updateIterationExpressions) {
      throwStreamPrint(threadData, "mixed system %ld: generated functions are missing", i);
    }
    /* Nothing is allocated before a configuration error, so it leaks nothing. */
    if (!row) throwStreamPrint(threadData, "%s", kUnrecognized);
    /* A repeated allocation must not leak the first one. */
    releaseSolverData(data, system);
    free(system->iterationVars);
    free(system->iterationPreVars);
    const size_t n = m > 0 ? (size_t)m : 1;
    system->iterationVars = (crv_bool**)calloc(n, sizeof(crv_bool*));
    system->iterationPreVars = (crv_bool**)calloc(n, sizeof(crv_bool*));
    // Both pointers are stored in the system before this test, so freemixedSystem can still
    // release the one that succeeded.
    if (!system->iterationVars || !system->iterationPreVars) throwStreamPrint(threadData, "out of memory");
    // Set before the allocation: if that throws, a later release goes through this method's row,
    // which accepts the still null solverData.
    system->allocatedMethod = method;
    row->allocate(data, system);
  }
  return 0;
}

int freemixedSystem(DATA* data) {
  // Determined first but reported last, so that an unknown method does not keep the systems from
  // being released.
  const int unknownMethod = !methodRow(data->simulationInfo.mixedMethod);
  for (long i = 0; i < data->modelData.nMixedSystems; ++i) {
    MIXED_SYSTEM_DATA* system = &data->simulationInfo.mixedSystemData[i];
    free(system->iterationVars);
    free(system->iterationPreVars);
    system->iterationVars = NULL;
    system->iterationPreVars = NULL;
    releaseSolverData(data, system);
  }
  if (unknownMethod && data->modelData.nMixedSystems > 0) throwStreamPrint(data->threadData, "%s", kUnrecognized);
  return 0;
}

int solve_mixed_system(DATA* data, int sysNumber) {
  if (sysNumber < 0 || sysNumber >= data->modelData.nMixedSystems) {
    throwStreamPrint(data->threadData, "mixed system %d does not exist (the model has %ld)", sysNumber,
                     data->modelData.nMixedSystems);
  }
  MIXED_SYSTEM_DATA* system = &data->simulationInfo.mixedSystemData[sysNumber];
  const int method = data->simulationInfo.mixedMethod;
  const MIXED_METHOD_ROW* row = methodRow(method);
  if (!row) throwStreamPrint(data->threadData, "%s", kUnrecognized);
  // The record's layout belongs to the method that made it, so a method changed since allocation
  // must not reach solve.
  if (!system->solverData || system->allocatedMethod != method) {
    throwStreamPrint(data->threadData, "mixed system %ld was not allocated for the solver %s",
                     system->equationIndex, row->name);
  }
  // Cleared first, so a solve that throws leaves the system marked as unsolved.
  system->solved = 0;
  system->solved = (crv_bool)(row->solve(data, sysNumber) ? 1 : 0);
  return 0;
}

/* The equation's entry in the info document; an index outside the table gives
 * an entry with that id and no variables instead of a read past it. */
static EQUATION_INFO equationOfSystem(DATA* data, long equationIndex) {
  MODEL_INFO_XML* xml = &data->modelData.modelDataXml;
  if (equationIndex >= 0 && equationIndex < xml->nEquations) return modelInfoXmlGetEquation(xml, (int)equationIndex);
  EQUATION_INFO none = {equationIndex, -1, 0, 0, NULL};
  return none;
}

int check_mixed_solutions(DATA* data, int printFailingSystems) {
  int result = 0;
  for (long i = 0; i < data->modelData.nMixedSystems; ++i) {
    MIXED_SYSTEM_DATA* system = &data->simulationInfo.mixedSystemData[i];
    if (system->solved) continue;
    // The loop goes on after a failure, so later unsolved systems are reported too.
    result = 1;
    if (printFailingSystems && ACTIVE_WARNING_STREAM(LOG_NLS)) {
      EQUATION_INFO eq = equationOfSystem(data, system->equationIndex);
      warningStreamPrint(LOG_NLS, 1, "mixed system fails: %d at t=%g", (int)eq.id, data->localData[0]->timeValue);
      messageCloseWarning(LOG_NLS);
    }
  }
  return result;
}

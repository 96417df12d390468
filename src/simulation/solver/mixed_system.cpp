#include "simulation/solver/mixed_system.h"

#include <limits.h>
#include <stdlib.h>

#include "simulation/simulation_info_xml.h"
#include "simulation/solver/mixed_search_solver.h"
#include "util/error_stream.h"

int allocatemixedSystem(DATA* data) {
  THREAD_DATA* threadData = data->threadData;
  for (long i = 0; i < data->modelData.nMixedSystems; ++i) {
    MIXED_SYSTEM_DATA* system = &data->simulationInfo.mixedSystemData[i];
    const long m = system->size;
    if (m < 0 || m > INT_MAX) throwStreamPrint(threadData, "mixed system %ld has an invalid size %ld", i, m);
    if (!system->solveContinuousPart || !system->updateIterationExpressions) {
      throwStreamPrint(threadData, "mixed system %ld: generated functions are missing", i);
    }
    /* Nothing is allocated before a configuration error, so it leaks nothing. */
    if (data->simulationInfo.mixedMethod != MIXED_SEARCH) throwStreamPrint(threadData, "unrecognized mixed solver");
    const size_t n = m > 0 ? (size_t)m : 1;
    system->iterationVars = (crv_bool**)calloc(n, sizeof(crv_bool*));
    system->iterationPreVars = (crv_bool**)calloc(n, sizeof(crv_bool*));
    if (!system->iterationVars || !system->iterationPreVars) throwStreamPrint(threadData, "out of memory");
    allocateMixedSearchData(m, &system->solverData);
  }
  return 0;
}

int freemixedSystem(DATA* data) {
  for (long i = 0; i < data->modelData.nMixedSystems; ++i) {
    MIXED_SYSTEM_DATA* system = &data->simulationInfo.mixedSystemData[i];
    free(system->iterationVars);
    free(system->iterationPreVars);
    system->iterationVars = NULL;
    system->iterationPreVars = NULL;
    if (data->simulationInfo.mixedMethod != MIXED_SEARCH) {
      throwStreamPrint(data->threadData, "unrecognized mixed solver");
    }
    freeMixedSearchData(&system->solverData);
    free(system->solverData);
    system->solverData = NULL;
  }
  return 0;
}

int solve_mixed_system(DATA* data, int sysNumber) {
  MIXED_SYSTEM_DATA* system = &data->simulationInfo.mixedSystemData[sysNumber];
  if (data->simulationInfo.mixedMethod != MIXED_SEARCH) {
    throwStreamPrint(data->threadData, "unrecognized mixed solver");
  }
  system->solved = (crv_bool)solveMixedSearch(data, sysNumber);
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
    result = 1;
    if (printFailingSystems && ACTIVE_WARNING_STREAM(LOG_NLS)) {
      EQUATION_INFO eq = equationOfSystem(data, system->equationIndex);
      warningStreamPrint(LOG_NLS, 1, "mixed system fails: %d at t=%g", (int)eq.id, data->localData[0]->timeValue);
      messageCloseWarning(LOG_NLS);
    }
  }
  return result;
}

/*
 * Solves for Boolean unknowns by trial: a pass assumes values, runs the system's continuous part,
 * recomputes the Booleans and accepts them when they come out as assumed. After a mismatch nextVar
 * advances the flip pattern in searchState, and the next pass starts from the pre values with the
 * marked entries inverted. The record's arrays hold one entry per unknown and must be allocated
 * before a solve. Freeing releases the arrays alone, so the caller still has the record.
 */
#include "simulation/solver/mixed_search_solver.h"

#include <limits.h>
#include <stdlib.h>

#include "simulation/model_data_helpers.h"
#include "util/error_stream.h"

int allocateMixedSearchData(long size, void** solverData) {
  MIXED_SEARCH_DATA* record = (MIXED_SEARCH_DATA*)calloc(1, sizeof(MIXED_SEARCH_DATA));
  if (!record) throwStreamPrint(NULL, "allocationHybrdData() failed!");
  // A zero-length calloc may return null, which the test below would take for lack of memory, so
  // an empty system gets one element.
  const size_t n = size > 0 ? (size_t)size : 1;
  record->assumed = (crv_bool*)calloc(n, sizeof(crv_bool));
  record->computed = (crv_bool*)calloc(n, sizeof(crv_bool));
  record->searchState = (crv_bool*)calloc(n, sizeof(crv_bool));
  if (!record->assumed || !record->computed || !record->searchState) {
    free(record->assumed);
    free(record->computed);
    free(record->searchState);
    free(record);
    throwStreamPrint(NULL, "out of memory");
  }
  *solverData = record;
  if (!*solverData) throwStreamPrint(NULL, "allocateMixedSearchData() voiddata failed!");
  return 0;
}

int freeMixedSearchData(void** solverData) {
  MIXED_SEARCH_DATA* record = (MIXED_SEARCH_DATA*)*solverData;
  if (!record) return 0;
  free(record->assumed);
  free(record->computed);
  free(record->searchState);
  record->assumed = NULL;
  record->computed = NULL;
  record->searchState = NULL;
  return 0;
}

int nextVar(crv_bool* pattern, int m) {
  int ones = 0;
  for (int i = 0; i < m; ++i) ones += pattern[i] != 0;
  if (ones == m) return 0;
  if (ones == 0) {
    pattern[0] = 1;
    return 1;
  }
  int r = m - 1;
  while (pattern[r] == 0) --r;
  if (r < m - 1) {
    pattern[r] = 0;
    pattern[r + 1] = 1;
    return 1;
  }
  /* The rightmost 1 is at the end: t ones form the block that ends there. */
  int t = 0;
  while (t < m && pattern[m - 1 - t] != 0) ++t;
  // With m = 4 the pattern 1001 gives t = 1 and p = 0: entry 0 is cleared and entries 1 and 2 are
  // set, so 0110 follows.
  int p = m - 1 - t;
  while (p >= 0 && pattern[p] == 0) --p;
  if (p >= 0) {
    pattern[p] = 0;
    for (int i = p + 1; i < m; ++i) pattern[i] = i <= p + 1 + t;
  } else {
    // All ones sit at the right end, so this count is used up; the next count starts at the left
    // with ones + 1 entries: 0011 becomes 1110.
    for (int i = 0; i < m; ++i) pattern[i] = i <= ones;
  }
  return 1;
}

int solveMixedSearch(DATA* data, int sysNumber) {
  MIXED_SYSTEM_DATA* system = &data->simulationInfo.mixedSystemData[sysNumber];
  MIXED_SEARCH_DATA* search = (MIXED_SEARCH_DATA*)system->solverData;
  const long m = system->size;

  for (long i = 0; i < m; ++i) {
    if (!system->iterationVars[i] || !system->iterationPreVars[i]) {
      throwStreamPrint(data->threadData, "mixed system %ld: iteration variable %ld is not bound",
                       system->equationIndex, i + 1);
    }
  }

  // nextVar runs before a pattern is applied, so the first trial after the initial pass flips
  // variable 0 alone.
  for (long i = 0; i < m; ++i) search->searchState[i] = 0;
  /* One pass per pattern, the first with the values as they stand: never more
   * than 2^m passes, whatever the model does. */
  const unsigned long patternCount = m < (long)(sizeof(unsigned long) * CHAR_BIT) ? 1UL << m : ULONG_MAX;
  unsigned long patternsTried = 1;
  long passes = 0;

  for (;;) {
    for (long i = 0; i < m; ++i) search->assumed[i] = *system->iterationVars[i] != 0;
    system->solveContinuousPart(data);
    system->updateIterationExpressions(data);
    for (long i = 0; i < m; ++i) search->computed[i] = *system->iterationVars[i] != 0;
    const int continuousFailed = system->continuousSolution == -1;

    if (checkRelations(data)) {
      updateRelationsPre(data);
      system->updateIterationExpressions(data);
      passes++;
      if (passes <= 200 && continuousFailed) return 0;
    } else if (continuousFailed) {
      return 0;
    }

    // An empty system has nothing to compare and counts as consistent.
    int consistent = 1;
    for (long i = 0; i < m && consistent; ++i) consistent = search->computed[i] == search->assumed[i];
    if (consistent) return 1;

    if (patternsTried >= patternCount || !nextVar(search->searchState, (int)m)) {
      if (!data->simulationInfo.initial) {
        warningStreamPrint(LOG_STDOUT, 0, "Error solving mixed equation system with index %d at time %e",
                           (int)system->equationIndex, data->localData[0]->timeValue);
      }
      data->simulationInfo.needToIterate = 1;
      return 0;
    }
    patternsTried++;

    // The inequality of the two truth values is an exclusive or: pre values 1, 0 with flips 1, 1
    // give 0, 1.
    for (long i = 0; i < m; ++i) {
      *system->iterationVars[i] = (*system->iterationPreVars[i] != 0) != (search->searchState[i] != 0);
    }
    passes++;
  }
}

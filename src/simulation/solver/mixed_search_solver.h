#ifndef CRV_MIXED_SEARCH_SOLVER_H
#define CRV_MIXED_SEARCH_SOLVER_H
/* The search solver of mixed systems: tries Boolean combinations, flipped
 * relative to the pre values in order of increasing number of flips, until the
 * recomputed Booleans equal the assumed ones. */

#include "simulation/simulation_data.h"

typedef struct MIXED_SEARCH_DATA {
  crv_bool* assumed;     /* Booleans a pass starts with */
  crv_bool* computed;    /* Booleans after the pass */
  crv_bool* searchState; /* the current flip pattern */
} MIXED_SEARCH_DATA;

/* Returns 0; throws when memory runs out. */
int allocateMixedSearchData(long size, void** solverData);
/* Frees the arrays; the record itself belongs to the caller. Returns 0. */
int freeMixedSearchData(void** solverData);
/* 1 solved, 0 not. */
int solveMixedSearch(DATA* data, int sysNumber);

/* Advances the flip pattern of m entries to the next one: by increasing number
 * of ones, and within one count with the ones moving from the left to the
 * right end. Returns 0 when all entries already are 1. */
int nextVar(crv_bool* pattern, int m);

#endif

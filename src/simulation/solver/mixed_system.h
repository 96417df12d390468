#ifndef CRV_MIXED_SYSTEM_H
#define CRV_MIXED_SYSTEM_H
/* Mixed systems: continuous equations coupled with Boolean iteration
 * variables, solved by the mixed search. */

#include "simulation/simulation_data.h"

/* One row of the mixed method table. */
typedef struct MIXED_METHOD_ROW {
  const char* name;
  const char* description;
  /* Makes the method's record in system->solverData. */
  void (*allocate)(DATA* data, MIXED_SYSTEM_DATA* system);
  /* Releases the record this row made and clears solverData. */
  void (*free)(DATA* data, MIXED_SYSTEM_DATA* system);
  /* 1 solved, 0 not. */
  int (*solve)(DATA* data, int sysNumber);
} MIXED_METHOD_ROW;

/* Row m is the method of value m (1 "search"); the sentinel rows have no
 * hooks. */
extern const MIXED_METHOD_ROW MIXED_METHODS[MIXED_MAX + 1];

/* Allocate the pointer arrays and the search record of every system; 0. */
int allocatemixedSystem(DATA* data);
/* Release what allocatemixedSystem made, each record by the row that made
 * it; 0 (an unknown mixedMethod throws, after releasing). */
int freemixedSystem(DATA* data);
/* Always 0; the outcome is the system's solved flag. */
int solve_mixed_system(DATA* data, int sysNumber);
/* 1 when some system is unsolved (each one reported when printing is asked
 * for), else 0. */
int check_mixed_solutions(DATA* data, int printFailingSystems);

#endif

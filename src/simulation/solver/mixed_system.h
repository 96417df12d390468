#ifndef CRV_MIXED_SYSTEM_H
#define CRV_MIXED_SYSTEM_H
/* Mixed systems: continuous equations coupled with Boolean iteration
 * variables, solved by the mixed search. */

#include "simulation/simulation_data.h"

/* Allocate the pointer arrays and the search record of every system; 0. */
int allocatemixedSystem(DATA* data);
/* Release what allocatemixedSystem made; 0. */
int freemixedSystem(DATA* data);
/* Always 0; the outcome is the system's solved flag. */
int solve_mixed_system(DATA* data, int sysNumber);
/* 1 when some system is unsolved (each one reported when printing is asked
 * for), else 0. */
int check_mixed_solutions(DATA* data, int printFailingSystems);

#endif

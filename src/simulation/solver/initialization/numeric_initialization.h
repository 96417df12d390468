#ifndef CRV_NUMERIC_INITIALIZATION_H
#define CRV_NUMERIC_INITIALIZATION_H
/* The numeric initialization: the least-squares problem over the unfixed
 * states, parameters and discrete reals, minimised by an optimization method
 * of the table in init_methods.h. */

#include "simulation/simulation_data.h"

/* Builds the problem, fixes unknowns of an under-determined one by their
 * sensitivity, runs the scaled pass (for methods that ask for it) and the
 * unscaled pass, and returns 0 when the problem is consistent afterwards, 1
 * when not. A throw from the model or a method passes on after the problem
 * records are freed and the log levels opened here are closed. */
int numeric_initialization(DATA* data, int optiMethod, int lambdaSteps);

#endif

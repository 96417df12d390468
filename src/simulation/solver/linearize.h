#ifndef CRV_LINEARIZE_H
#define CRV_LINEARIZE_H
/* The model's linearization at the current point, written as a model text. */

#include "simulation/simulation_data.h"

/* Writes "linear_" + the model's full name + ".mo"; 0 on success, failures
 * are thrown. */
int linearize(DATA* data);

#endif

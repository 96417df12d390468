#ifndef CRV_LINEARIZE_H
#define CRV_LINEARIZE_H
/* The model's linearization at the current point, written as a model text. */

#include <string>

#include "simulation/simulation_data.h"

/* Writes "linear_" + the model's full name + ".mo"; 0 on success, failures
 * are thrown. */
int linearize(DATA* data);

/* The Jacobians A (d der(x)/dx), B (d der(x)/du), C (dy/dx) and D (dy/du),
 * column by column into jac, through the seed vector of the model's Jacobian
 * record; 0. The record must have been set up by its initializer. */
int functionJacA(DATA* data, double* jac);
int functionJacB(DATA* data, double* jac);
int functionJacC(DATA* data, double* jac);
int functionJacD(DATA* data, double* jac);

/* A column-major matrix as the modelling language's matrix text, row by row:
 * "1,3,5;2,4,6"; 16 significant digits, no blanks. */
std::string array2string(const double* array, int rows, int cols);

#endif

#ifndef CRV_TESTS_STIFF_PROBLEM_H
#define CRV_TESTS_STIFF_PROBLEM_H
/* A stiff problem for the integrators on any model with two states:
 *
 *   y1' = -y1,  y2' = -1000 (y2 - y1),  y(0) = (1, 0),
 *   y1 = e^-t,  y2 = (1000/999) (e^-t - e^-1000t),
 *
 * eigenvalues -1 and -1000: the fast mode dies within 0.005 and then bounds
 * the step of an explicit method to 0.002. It takes the place of the model's
 * derivatives; the states are real variables 0 and 1, their derivatives 2
 * and 3, as in the two-compartment model. */

#include "simulation/simulation_data.h"

/* y(0). */
extern const double kStiffProblemStart[2];

/* The derivatives of the current point from its states (a functionODE). */
int stiffProblemODE(DATA* data);

/* The exact solution at t into y[0] and y[1]. */
void stiffProblemExact(double t, double* y);

#endif

#ifndef CRV_IPOPT_INITIALIZATION_H
#define CRV_IPOPT_INITIALIZATION_H
/* The "ipopt" method: the least-squares objective minimised by the
 * interior-point solver within the bounds of the unknowns, with the initial
 * residuals as equality constraints when there are at most as many as
 * unknowns. Gradients are central differences; the constraint Jacobian is the
 * model's symbolic Jacobian G when it has one of the right shape, else a dense
 * difference quotient; the Hessian is the solver's limited-memory
 * approximation. An "ipopt.opt" in the working directory overrides the
 * options set here.
 *
 * A runtime error inside a callback never jumps across the solver: the
 * callback catches it, returns failure (and the solver is asked to stop), and
 * the error is raised again once the solver has returned and been freed. */

#include "simulation/solver/initialization/init_data.h"

/* reportResidualValue after a successful solve; throws otherwise. */
int ipopt_initialization(DATA* data, INIT_DATA* initData, int useScaling);

/* Evaluates Jacobian G by colours into values, in the order of its pattern. */
int functionJacG_sparse(DATA* data, double* values);

#endif

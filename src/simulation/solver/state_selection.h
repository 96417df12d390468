#ifndef CRV_STATE_SELECTION_H
#define CRV_STATE_SELECTION_H
/* Dynamic state selection: for every state set, choose the states among the
 * candidates so that the constraint Jacobian's block of the dummy states stays
 * regular. */

#include "simulation/simulation_data.h"

/* Runs every set's Jacobian set-up (a failure throws), checks the sets' data
 * and then sets the initial pivoting. */
void initializeStateSetJacobians(DATA* data);
/* The first nStates candidates become the states: selection matrix, identity
 * row permutation, reversed column permutation. */
void initializeStateSetPivoting(DATA* data);
/* 1 when the selection of at least one set differs from the current one
 * (applied only with switchStates), else 0. A singular Jacobian throws when
 * reportError is set. Cheap for a model without state sets. */
int stateSelection(DATA* data, crv_bool reportError, int switchStates);
/* Frees the arrays the generated code allocated for every set. */
void freeStateSetData(DATA* data);

#endif

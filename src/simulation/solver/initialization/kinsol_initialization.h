#ifndef CRV_KINSOL_INITIALIZATION_H
#define CRV_KINSOL_INITIALIZATION_H
/* The "kinsol" and "kinsol_scaled" methods: the square system of the initial
 * residuals set to zero, solved for the unknowns by KINSOL with each unknown
 * kept within its bounds through two slack variables (3n unknowns and
 * equations). Exact Newton first, then Newton with line search, each from
 * the start vector. */

#include <nvector/nvector_serial.h>

#include "simulation/solver/initialization/init_data.h"

/* 0 consistent, 1 inconsistent, or the negative KINSOL result of the second
 * attempt when both failed; throws for a problem that is not square. A throw
 * from the model passes on after the solver's objects are freed. */
int kinsol_initialization(INIT_DATA* initData);

/* The KINSOL system function; always 0. */
int kinsol_residuals(N_Vector u, N_Vector F, void* userData);

/* KINSOL's error handler: prints on LOG_INIT only. */
void kinsol_errorHandler(int code, const char* module, const char* function, char* message, void* userData);

#endif

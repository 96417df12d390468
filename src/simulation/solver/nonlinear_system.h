#ifndef CRV_NONLINEAR_SYSTEM_H
#define CRV_NONLINEAR_SYSTEM_H
/* Nonlinear systems F(x) = 0 of the generated model: allocation and release of
 * their work arrays and solver records, the solve dispatch by
 * SIMULATION_INFO.nlsMethod, the failure reports and start-value
 * extrapolation. */

#include "simulation/simulation_data.h"

/* Vocabularies of SIMULATION_INFO.nlsMethod and .newtonStrategy (the enums
 * are in simulation_data.h), indexed by the value. */
extern const char* const NLS_NAME[NLS_MAX + 1];
extern const char* const NLS_DESC[NLS_MAX + 1];
extern const char* const NEWTONSTRATEGY_NAME[NEWTON_MAX + 1];
extern const char* const NEWTONSTRATEGY_DESC[NEWTON_MAX + 1];

/* One row of the nonlinear method table. */
typedef struct NLS_METHOD_ROW {
  const char* name;
  const char* description;
  /* Makes the method's record in system->solverData. */
  void (*allocate)(DATA* data, NONLINEAR_SYSTEM_DATA* system);
  /* Releases the record this row made and clears solverData. */
  void (*free)(DATA* data, NONLINEAR_SYSTEM_DATA* system);
  /* 1 solved, 0 not. Raises when the system's record is not this row's. */
  int (*solve)(DATA* data, NONLINEAR_SYSTEM_DATA* system, int sysNumber);
  /* After a runtime error passed through solve: closes the log levels the
   * interrupted solve left open in this row's record. */
  void (*closeOpenLevels)(void* solverData);
} NLS_METHOD_ROW;

/* Row m is the method of value m; the sentinel rows have no hooks. A system
 * with method 1 (torn linear) is Newton's whatever nlsMethod says. */
extern const NLS_METHOD_ROW NLS_METHODS[NLS_MAX + 1];

/* solverData of a system under the mixed strategy. */
typedef struct NLS_MIXED_PAIR {
  void* newtonData;
  void* hybridData;
} NLS_MIXED_PAIR;

/* Checks the generated descriptions, sets up analytic Jacobians, allocates the
 * arrays, fills nominal/min/max and creates the solver records. Returns 0;
 * configuration errors throw. */
int allocateNonlinearSystem(DATA* data);
/* Releases what allocateNonlinearSystem made, each solver record by the row
 * that made it; safe on a partly allocated or already released set. Returns 0
 * (an unknown nlsMethod throws, after releasing). */
int freeNonlinearSystem(DATA* data);
/* 0 when the system was solved, 1 when not (the failure report is printed).
 * noThrowDivZero, the error stage and the jump targets are the caller's
 * again on every way out, a runtime error passing through included. */
int solve_nonlinear_system(DATA* data, long sysNumber);
/* 0 when the system is solved; else 1, after the failure report when
 * printFailingSystems is nonzero. */
int check_nonlinear_solution(DATA* data, int printFailingSystems, int sysNumber);
/* 1 at the first unsolved system (only that one is reported), else 0. */
int check_nonlinear_solutions(DATA* data, int printFailingSystems);

/* Linear extrapolation to the time of localData[0] from old1 (at localData[1])
 * and old2 (at localData[2]); old1 when the times or the values coincide. */
double extraPolate(DATA* data, double old1, double old2);

/* ------------------------------------------- shared by the solver methods */

/* The info-document entry of an equation, for messages. Never throws: when the
 * document cannot give it, the entry has the id and no variables. */
EQUATION_INFO nlsEquationInfo(DATA* data, long equationIndex);
/* Name of iteration variable i (0-based) of the equation, or "?". */
const char* nlsVariableName(const EQUATION_INFO* equation, long i);

#endif

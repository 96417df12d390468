#ifndef CRV_NONLINEAR_SYSTEM_H
#define CRV_NONLINEAR_SYSTEM_H
/* Nonlinear systems F(x) = 0 of the generated model: allocation and release of
 * their work arrays and solver records, the solve dispatch by
 * SIMULATION_INFO.nlsMethod, the failure reports and start-value
 * extrapolation. */

#include "simulation/simulation_data.h"

typedef enum NONLINEAR_SOLVER_METHOD {
  NLS_UNKNOWN = 0,
  NLS_HYBRID,
  NLS_KINSOL,
  NLS_NEWTON,
  NLS_MIXED,
  NLS_MAX
} NONLINEAR_SOLVER_METHOD;

extern const char* NLS_NAME[NLS_MAX + 1];
extern const char* NLS_DESC[NLS_MAX + 1];

typedef enum NEWTON_STRATEGY {
  NEWTON_UNKNOWN = 0,
  NEWTON_DAMPED,
  NEWTON_DAMPED2,
  NEWTON_DAMPED_LS,
  NEWTON_PURE,
  NEWTON_MAX
} NEWTON_STRATEGY;

extern const char* NEWTONSTRATEGY_NAME[NEWTON_MAX + 1];
extern const char* NEWTONSTRATEGY_DESC[NEWTON_MAX + 1];

/* solverData of a system under the mixed strategy (nlsMethod 4). */
typedef struct NLS_MIXED_PAIR {
  int recordKind; /* CRV_MIXED_RECORD_KIND */
  void* newtonData;
  void* hybridData;
} NLS_MIXED_PAIR;

enum { CRV_MIXED_RECORD_KIND = 0x4D495844 };

/* Checks the generated descriptions, sets up analytic Jacobians, allocates the
 * arrays, fills nominal/min/max and creates the solver records. Returns 0;
 * configuration errors throw. */
int allocateNonlinearSystem(DATA* data);
/* Releases what allocateNonlinearSystem made; safe on a partly allocated or
 * already released set. Returns 0 (an unknown nlsMethod throws, after
 * releasing). */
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

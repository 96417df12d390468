#ifndef CRV_NONLINEAR_SOLVER_HYBRID_H
#define CRV_NONLINEAR_SOLVER_HYBRID_H
/* Powell's hybrid method (cminpack hybrj) for one nonlinear system, with
 * scaling of unknowns and residuals, model assertions turned into restarts and
 * a fixed cascade of restarts. */

#include "simulation/simulation_data.h"

typedef struct HYBRID_SOLVER_DATA {
  double* residualScaling;
  int useXScaling;
  double* xScaling;
  double* scaledResiduals;

  int n;
  double* x;
  double* xPerturbed;
  double* xUnscaled;
  double* fvec;
  double* fvecPerturbed;
  double xtol;
  int maxfev;
  int ml;
  int mu;
  double epsfcn;
  double* diag;
  int mode;
  double factor;
  int nprint;
  int info;
  int nfev;
  int njev;
  double* fjac;
  double* jacobianCopy;
  int ldfjac;
  double* r;
  int lr;
  double* qtf;
  double* wa1;
  double* wa2;
  double* wa3;
  double* wa4;

  /* LOG_NLS_RES levels opened around model calls and not closed yet: a
   * runtime error in the model skips their closes. */
  int openResidualLevels;
} HYBRID_SOLVER_DATA;

/* Allocation failures throw without a thread record. Returns 0. */
int allocateHybrdData(long n, void** solverData);
/* Frees the record's arrays (not the record). Returns 0. */
int freeHybrdData(void** solverData);
/* 1 when solved, 0 when not; the result or the last iterate is in the
 * system's solution. The model's runtime errors become restarts. */
int solveHybrd(DATA* data, int sysNumber);

/* User data of the residual/Jacobian callback: one per solve, on its stack. */
typedef struct HYBRID_USER_DATA {
  DATA* data;
  int sysNumber;
  int caught; /* a runtime error was caught inside a hybrj run */
} HYBRID_USER_DATA;

/* iflag 1: residuals at x (unscaled by xScaling when useXScaling is 1);
 * iflag 2: the Jacobian into fjac; anything else throws. Returns 0. May throw
 * whatever the model throws. */
int wrapper_fvec_hybrj(const int* n, const double* x, double* fvec, double* fjac, const int* ldfjac, int* iflag,
                       void* userData);

/* Closes the levels a runtime error left open in a solve of this record. */
void hybridCloseOpenLevels(HYBRID_SOLVER_DATA* solverData);

/* ------------------------------------------------------- restart cascade */

typedef struct HYBRID_RESTART_STATE {
  int assertionFlag;
  int assertionRetries; /* k */
  int level1;
  int level2;
  int level3;
  int discreteCall;
  long n;
} HYBRID_RESTART_STATE;

typedef enum HYBRID_RESTART_STEP {
  HYBRID_RESTART_ASSERT,            /* an assertion: old values, then shift one unknown by 1 % */
  HYBRID_RESTART_DECREASE_FACTOR,   /* the start values with a tenth of the step bound (three times) */
  HYBRID_RESTART_VARY_POINT,        /* the last iterate shifted by 1 % of nominal */
  HYBRID_RESTART_OLD_SCALING,       /* the old values as scaling factors */
  HYBRID_RESTART_NO_SCALING,        /* no scaling of the unknowns */
  HYBRID_RESTART_DISCONTINUOUS,     /* discrete calls: solve as a discontinuous system */
  HYBRID_RESTART_OLD_VALUES,        /* the old values instead of the extrapolated ones */
  HYBRID_RESTART_PLUS_ONE_PERCENT,  /* the start values plus 1 % */
  HYBRID_RESTART_MINUS_ONE_PERCENT, /* the start values minus 1 % */
  HYBRID_RESTART_NOMINAL_START,     /* the nominal values as start point */
  HYBRID_RESTART_OWN_SCALING,       /* the residual scaling as the solver's scaling */
  HYBRID_RESTART_NO_INTERNAL,       /* no internal scaling of the solver */
  HYBRID_RESTART_LOOSER_TOLERANCE,  /* ten times the tolerance (five times) */
  HYBRID_RESTART_GIVE_UP
} HYBRID_RESTART_STEP;

/* The first step of the cascade whose condition holds in this state. */
HYBRID_RESTART_STEP hybridNextRestart(const HYBRID_RESTART_STATE* state);

/* Diagnostics (each does nothing while its stream is off). */
void printVector(const double* values, int n, int stream, const char* title);
void printStatus(DATA* data, HYBRID_SOLVER_DATA* solverData, int sysNumber, int nfunc, double error,
                 double errorScaled, int stream);

#endif

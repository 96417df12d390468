#ifndef CRV_DASSL_H
#define CRV_DASSL_H
/* Integration method "dassl" and its variants: the model's ODE in the
 * residual form F(t, y, y') = f(t, y) - y' for the DAE solver, with one of
 * four Jacobians (numerical or symbolic, plain or coloured) or the solver's
 * own differences, and root finding over the model's zero crossings. */

#include "simulation/simulation_data.h"
#include "simulation/solver/solver_info.h"
#include "util/ring_buffer.h"

/* The variants; the value is the row of dasslMethodStr. */
enum DASSL_METHOD {
  DASSL_UNKNOWN = 0,
  DASSL_RT,              /* "dassl" */
  DASSL_WORT,            /* "dasslwort" */
  DASSL_STEPS,           /* "dasslsteps" */
  DASSL_SYMJAC,          /* "dasslSymJac" */
  DASSL_NUMJAC,          /* "dasslNumJac" */
  DASSL_COLOREDSYMJAC,   /* "dasslColorSymJac" */
  DASSL_INTERNALNUMJAC,  /* "dasslInternalNumJac" */
  DASSL_MAX
};

extern const char* const dasslMethodStr[DASSL_MAX];
extern const char* const dasslMethodStrDescStr[DASSL_MAX];

#define DASSL_STATISTICS 5

typedef struct DASSL_WORK {
  int dasslMethod;
  int dasslStatistics[DASSL_STATISTICS];    /* the whole run: steps, residuals, Jacobians, error and convergence test failures */
  int dasslStatisticsTmp[DASSL_STATISTICS]; /* the same since the solver's last restart */
  int* info;                                /* INFO(1..20) */
  int idid;
  int* ipar;
  void** rpar; /* the DATA record and this record */
  int liw;
  int lrw;
  int* iwork;
  double* rwork;
  double* rtol;
  double* atol;
  int ngdummy;
  int ng;
  int* jroot;
  double sqrteps;
  double* ysave;
  double* delta_hh;
  double* newdelta;
  double* stateDer;
  RINGBUFFER* simulationData;  /* the wrapper's own ring of time points */
  SIMULATION_DATA** localData; /* into the own ring: 0 current, 1 previous, 2 before */
} DASSL_WORK;

/* Sets work up for the variant named by simulationInfo.solverMethod; 0.
 * Failures throw. */
int dassl_initial(DATA* data, SOLVER_INFO* solverInfo, DASSL_WORK* work);

/* Advances from currentTime by currentStepSize (for "dasslsteps" towards the
 * stop time, emitting every internal step). 0, or the solver's negative
 * return code, or -1. */
int dassl_step(DATA* data, SOLVER_INFO* solverInfo);

/* Frees the arrays, the own ring and work itself; 0. Safe on a record whose
 * set-up was cut short. */
int dassl_deinitial(DASSL_WORK* work);

/* Adds the counters since the last restart to the run's totals. */
void dassl_add_statistics(DASSL_WORK* work);

/* The finite-difference kernels of the numerical Jacobians (dense, and one
 * residual per colour of Jacobian A's pattern) and the symbolic Jacobian A,
 * plain and coloured, into a column-major N x N matrix. rpar is the solver's
 * user data (DATA and the work record). */
int jacA_num(DATA* data, double* t, double* y, double* yprime, double* delta, double* pd, double* cj, double* h,
             double* wt, double* rpar, int* ipar);
int jacA_numColored(DATA* data, double* t, double* y, double* yprime, double* delta, double* pd, double* cj,
                    double* h, double* wt, double* rpar, int* ipar);
int functionJacASym(DATA* data, double* matrix);
int functionJacAColored(DATA* data, double* matrix);

/* The hooks of the integration-method table: set-up allocates the work record
 * into solverInfo->solverData and calls dassl_initial; release frees it. */
int dassl_method_setup(DATA* data, SOLVER_INFO* solverInfo);
void dassl_method_release(DATA* data, SOLVER_INFO* solverInfo);
void dassl_method_add_statistics(DATA* data, SOLVER_INFO* solverInfo);
const int* dassl_method_statistics(DATA* data, SOLVER_INFO* solverInfo);

#endif

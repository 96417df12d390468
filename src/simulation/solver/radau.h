#ifndef CRV_RADAU_H
#define CRV_RADAU_H
/* Implicit collocation integrators, one step at a time: Radau IIA with 3, 2
 * and 1 stages (orders 5, 3, 1) and Lobatto IIIA with 4, 3 and 2 stages
 * (orders 6, 4, 2). A step solves the equations of all implicit stages at
 * once, N states times s stages unknowns, with KINSOL (line search; GMRES for
 * N <= 9, BiCGStab above, falling back to dense, TFQMR and BiCGStab).
 *
 * The step reads the start of the step from the previous time point of the
 * ring (localData[1]) and leaves the end of the step in the current one
 * (localData[0]): the last stage sits at the end of the step, and KINSOL's
 * last residual evaluation is at its solution.
 *
 * A runtime error of the model inside KINSOL is caught in the residual,
 * stops KINSOL and is raised again when KINSol has returned. */

#include "simulation/simulation_data.h"
#include "simulation/solver/kinsol_helper.h"
#include "simulation/solver/solver_info.h"

/* The method values, as the integration loop numbers its rows. */
typedef enum KIN_ODE_METHOD {
  KIN_ODE_RADAU5 = 5,
  KIN_ODE_RADAU3 = 6,
  KIN_ODE_RADAU1 = 7,
  KIN_ODE_LOBATTO2 = 8,
  KIN_ODE_LOBATTO4 = 9,
  KIN_ODE_LOBATTO6 = 10
} KIN_ODE_METHOD;

typedef struct KIN_ODE_SOLVER {
  N_Vector x;           /* the stage states, stage i at i*N .. i*N + N - 1 */
  N_Vector uScale;
  N_Vector fScale;
  N_Vector constraints; /* all 0: none */
  void* kinsolMemory;
  int strategy;         /* KIN_LINESEARCH */
  int errorCode;        /* KINSol's last result */
  int maxSetupCalls;    /* 50 */
  double funcNormTol;   /* the run's tolerance */
  double scaledStepTol; /* 1e-3 of the run's tolerance */
  /* owns the vectors, the instance and the linear solvers of the slots
   * below */
  CRV_KINSOL kinsol;
  int linearSolver; /* slot attached now */
  int thrown;       /* a residual caught a runtime error of the model */
} KIN_ODE_SOLVER;

/* Linear-solver slots of KIN_ODE_SOLVER.kinsol. */
enum {
  KIN_ODE_KRYLOV = 0, /* GMRES (N <= 9) or BiCGStab, maximum dimension s*N + 1 */
  KIN_ODE_DENSE,
  KIN_ODE_TFQMR,  /* maximum dimension s*N */
  KIN_ODE_BICGSTAB /* maximum dimension s*N */
};

typedef struct KIN_ODE_PROBLEM {
  double* x0; /* view: states at the start of the step */
  double* f0; /* view: their derivatives */
  int nStates;
  double dt;
  double* currentStepSize; /* SOLVER_INFO.currentStepSize */
  double t0;
  double* derx;            /* view: derivatives of the current time point */
  double* nominalInverse;  /* 1/|nominal| of each state (NaN or 0: 1) */
  /* methods 5, 6 and 10: per stage, the factor of x0 (the row sum of W), the
   * row of W and the weight w_i of f0 */
  long double** coefficients;
  double* nodes;           /* c_1 .. c_s */
  double* fPrevious;       /* view: derivatives of the point before the previous one */
} KIN_ODE_PROBLEM;

typedef struct KIN_ODE {
  KIN_ODE_SOLVER* kinsolData;
  KIN_ODE_PROBLEM* problem;
  DATA* data;
  SOLVER_INFO* solverInfo;
  int stages;
  int method;
} KIN_ODE;

/* Fills the zeroed KIN_ODE in solverInfo->solverData for method 5 to 10 with
 * its stage count. "out of memory" (and a bad method or stage count) raise,
 * leaving what was made for freeKinOde. 0. */
int allocateKinOde(DATA* data, SOLVER_INFO* solverInfo, int method, int stages);
/* One step from the previous time point over *currentStepSize. 0, or -1
 * when KINSOL failed with every linear solver. */
int kinsolOde(KIN_ODE* kinOde);
/* Releases everything allocateKinOde made and the record itself, also after a
 * set-up cut short; clears solverData. 0. */
int freeKinOde(DATA* data, SOLVER_INFO* solverInfo, int stages);

/* KINSOL residuals of the methods: 0, or -1 when a stage gave NaN (later
 * stages are not evaluated) or the model raised. userData is the KIN_ODE. */
int radau5Res(N_Vector x, N_Vector residual, void* userData);
int radau3Res(N_Vector x, N_Vector residual, void* userData);
int radau1Res(N_Vector x, N_Vector residual, void* userData);
int lobatto2Res(N_Vector x, N_Vector residual, void* userData);
int lobatto4Res(N_Vector x, N_Vector residual, void* userData);
int lobatto6Res(N_Vector x, N_Vector residual, void* userData);

/* The N states into the current time point at time t, then the inputs and
 * the model's ODE function: derx holds f(t, states). 0. */
int refreshModell(DATA* data, const double* states, double t);
/* The node table {1} of the one-stage methods. 0. */
int radau1Coeff(KIN_ODE* kinOde);

/* The integration loop's hooks of methods 5 to 10: set-up prints the
 * method's line on LOG_SOLVER and makes the record; step runs kinsolOde and
 * advances currentTime (-1 when the step failed); release frees the record. */
int radau5Setup(DATA* data, SOLVER_INFO* solverInfo);
int radau5Step(DATA* data, SOLVER_INFO* solverInfo);
void radau5Release(DATA* data, SOLVER_INFO* solverInfo);
int radau3Setup(DATA* data, SOLVER_INFO* solverInfo);
int radau3Step(DATA* data, SOLVER_INFO* solverInfo);
void radau3Release(DATA* data, SOLVER_INFO* solverInfo);
int radau1Setup(DATA* data, SOLVER_INFO* solverInfo);
int radau1Step(DATA* data, SOLVER_INFO* solverInfo);
void radau1Release(DATA* data, SOLVER_INFO* solverInfo);
int lobatto2Setup(DATA* data, SOLVER_INFO* solverInfo);
int lobatto2Step(DATA* data, SOLVER_INFO* solverInfo);
void lobatto2Release(DATA* data, SOLVER_INFO* solverInfo);
int lobatto4Setup(DATA* data, SOLVER_INFO* solverInfo);
int lobatto4Step(DATA* data, SOLVER_INFO* solverInfo);
void lobatto4Release(DATA* data, SOLVER_INFO* solverInfo);
int lobatto6Setup(DATA* data, SOLVER_INFO* solverInfo);
int lobatto6Step(DATA* data, SOLVER_INFO* solverInfo);
void lobatto6Release(DATA* data, SOLVER_INFO* solverInfo);

#endif

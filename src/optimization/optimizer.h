#ifndef CRV_OPTIMIZER_H
#define CRV_OPTIMIZER_H
/* Dynamic optimization: the model's optimal-control problem over the whole
 * horizon, collocated with Radau IIA (three points per interval) or implicit
 * Euler (one point) and solved as one nonlinear program by the interior-point
 * solver. One OPTIMIZER_DATA record holds a run; every array in it is a heap
 * block that freeOptimizerData releases.
 *
 * Layout of the program: point p = i*np + j (interval i, point j) owns the
 * nv variables from p*nv on, the states then the inputs, each divided by its
 * nominal value. The constraints are, point after point, nx collocation
 * residuals and nc path constraints, then ncf final constraints.
 *
 * Matrices are stored flat, row-major: the per-point Jacobian has nJ + 2
 * storage rows (the state rows, the path constraints, the Lagrange row nJ,
 * the Mayer row nJ + 1) of nv columns.
 *
 * The model part of the constraint Jacobian comes from the model's coloured
 * symbolic Jacobians B, C and D when it has them, else from central
 * differences of the model at the point (dense pattern). */

#include "simulation/simulation_data.h"
#include "simulation/solver/solver_info.h"

#include <stdio.h>

typedef long double crv_ext; /* times, weights and scale factors */

enum { OPT_JAC_G = 0, OPT_JAC_A, OPT_JAC_B, OPT_JAC_C, OPT_JAC_D, OPT_JAC_COUNT };

typedef struct OPTIMIZER_DIM {
  int nx, nu, nc, ncf;
  int nv, NV, NRes, nJ;
  int nsi, nt, np;
  int nReal;
  int firstPathConstraint;  /* real-variable index of the first path constraint */
  int firstFinalConstraint; /* and of the first final constraint */
  int indexLagrange, indexMayer; /* real-variable indexes, -1: no such term */
  int nnzJacPoint, nnzJacFinal;
  int nnzHess, nnzHessLast, nnzHessUpper, nnzHessLastUpper;
  const char** inputNames; /* nv entries, the first nu used */
  int keepHessian, hessianCounter;
} OPTIMIZER_DIM;

typedef struct OPTIMIZER_TIME {
  crv_ext t0, tf, dt, dtLast;
  crv_ext* points; /* nsi * np: points[i*np + j] */
} OPTIMIZER_TIME;

/* One of the model's symbolic Jacobians as the optimizer uses it. */
typedef struct OPTIMIZER_JACOBIAN {
  int available;
  int sizeCols, sizeRows, colorCount;
  int* columnStarts;   /* sizeCols + 1 */
  double* colourSeeds; /* colorCount * sizeCols: vnom in the columns of the colour */
  double* tmpCopies;   /* nt * sizeTmpVars: the Jacobian's tmpVars per point */
  int tmpVarsSize;
} OPTIMIZER_JACOBIAN;

typedef struct OPTIMIZER_DER {
  OPTIMIZER_JACOBIAN jac[OPT_JAC_COUNT];
  int finiteDifferences; /* no Jacobian B: the model part by differences */
  unsigned char* patternB;  /* (nJ+2) x nv, storage rows */
  unsigned char* patternC;  /* (nJ+2) x nv */
  unsigned char* patternD;  /* ncf x nv */
  unsigned char* pointPattern;   /* nJ x nv, with the state diagonal */
  unsigned char* hessPattern;     /* nv x nv */
  unsigned char* hessPatternLast; /* nv x nv */
  unsigned char* rowHessPatterns;   /* nJ x nv x nv */
  unsigned char* finalHessPatterns; /* ncf x nv x nv */
  unsigned char* lagrangeHessPattern, *mayerHessPattern; /* nv x nv */
  unsigned char* lagrangeGradPattern, *mayerGradPattern; /* nv */
  int lagrangeAvailable, mayerAvailable;
  short mayerRowC, lagrangeRowB, lagrangeRowC;
  int* rowMapB; /* nJ + 1: the storage row of each row of B */
  int* rowMapC; /* nJ + 2 */
} OPTIMIZER_DER;

typedef struct OPTIMIZER_DATA {
  OPTIMIZER_DIM dim;
  OPTIMIZER_TIME time;
  double *vmin, *vmax, *xL, *xU, *vnom;
  crv_ext* vscale;
  crv_ext* scaldt; /* nsi x nx */
  crv_ext* dtw;    /* nsi x np */
  double* uStart;
  double startTimeOpt;
  crv_ext radauD[3][4];
  crv_ext radauB[3];
  crv_ext c[3]; /* the collocation nodes */
  OPTIMIZER_DER der;
  double *x, *gL, *gU, *multG, *multXL, *multXU;
  double* v; /* nt x nReal */
  double* realStart;
  double* x0Scaled;
  modelica_integer* integerStart;
  modelica_boolean* booleanStart;
  modelica_integer* integerVarsPre;
  modelica_boolean* booleanVarsPre;
  modelica_real* realVarsPre;
  crv_bool* relationsPre;
  crv_bool* relations;
  crv_bool* storedRelations;
  double* J;      /* nt x (nJ+2) x nv */
  double* Jwork;  /* (nJ+2) x nv */
  double* JF;     /* ncf x nv */
  double* JFwork; /* ncf x nv */
  double* scratch; /* nReal: the model's values at a perturbed point */
  double* scratchUp; /* nReal */
  crv_ext* Hrow;  /* nJ x nv x nv */
  crv_ext *HL, *HM; /* nv x nv */
  crv_ext* HF;    /* ncf x nv x nv */
  double* keptHessian;
  int neleHess;
  DATA* data;
  SOLVER_INFO* solverInfo;
  FILE* inputFile;
  void* dasslWork; /* the initial guess's DAE solver while it runs */
  int callbackFailed; /* a model error in a solver callback, raised after the solve */
  /* the model's pointers an evaluation moves, put back afterwards */
  double* savedRealVars[3];
  double* savedTmpVars[OPT_JAC_COUNT];
  int savedDepth;
  double savedTolerance; /* the run's tolerance while the guess uses its own */
  int toleranceChanged;
  const char* savedMethodName;
  /* counters for the benchmark */
  long evalF, evalG, evalGradF, evalJacG, evalH;
} OPTIMIZER_DATA;

/* Problem layout: sizes, nominals, scaling, bounds, the time grid and the
 * collocation tables, the state file, the printed table of variables. 0. */
int pickUpModelData(DATA* data, SOLVER_INFO* solverInfo);
void pickUpTime(OPTIMIZER_TIME* time, const OPTIMIZER_DIM* dim, DATA* data, double startTimeOpt, const crv_ext* c);

/* The structures and counts of the derivatives; once per run. */
void allocate_der_struct(OPTIMIZER_DER* der, OPTIMIZER_DATA* record, DATA* data);
int crv_optimizer_nele_jac(const OPTIMIZER_DATA* record);

/* Evaluates the model at every point for the scaled variables x; with
 * jacobianFlag also the per-point Jacobians and the final one. */
void optData2ModelData(OPTIMIZER_DATA* record, const double* x, int jacobianFlag);
/* The Jacobian of point (i, j) into matrix (storage rows) with B (2) or C (3). */
void diffSynColoredOptimizerSystem(OPTIMIZER_DATA* record, double* matrix, int i, int j, int which);
void diffSynColoredOptimizerSystemF(OPTIMIZER_DATA* record, double* matrix);

/* The solver's callbacks (its Index, Number and Bool are int, double, int). */
int evalfF(int n, double* x, int new_x, double* objValue, void* userData);
int evalfDiffF(int n, double* x, int new_x, double* gradF, void* userData);
int evalfG(int n, double* x, int new_x, int m, double* g, void* userData);
int evalfDiffG(int n, double* x, int new_x, int m, int nele_jac, int* iRow, int* jCol, double* values,
               void* userData);
int ipopt_h(int n, double* x, int new_x, double objFactor, int m, double* lambda, int new_lambda, int nele_hess,
            int* iRow, int* jCol, double* values, void* userData);

/* The starting point, the constraint bounds and the header of
 * "optimizeInput.csv". */
void initial_guess_optimizer(OPTIMIZER_DATA* record, SOLVER_INFO* solverInfo);
/* The results for x: result rows and "optimizeInput.csv". */
void res2file(OPTIMIZER_DATA* record, SOLVER_INFO* solverInfo, const double* x);
/* One line of "optimizeInput.csv": the time and the inputs (times scale when
 * given), in single precision; nothing when f is NULL. */
void crv_optimizer_write_input_line(FILE* f, double time, const double* inputs, int nu, const double* scale);

/* Gives the model back the value arrays and Jacobian storage an evaluation
 * cut short by a runtime error left pointing into the record. */
void crv_optimizer_restore_model(OPTIMIZER_DATA* record);

/* Frees every array of the record; safe on a record cut short. */
void freeOptimizerData(OPTIMIZER_DATA* record);

/* The whole run; 0. */
int runOptimizier(DATA* data, SOLVER_INFO* solverInfo);

/* The step hook of the integration method "optimization": runOptimizier in
 * the optimization error stage. */
int crv_optimization_step(DATA* data, SOLVER_INFO* solverInfo);

/* The counts of the last run, for the benchmark. */
typedef struct OPTIMIZER_RUN_COUNTS {
  int status;
  int solved; /* the solver ran */
  int iterations;
  double objective;
  long evalF, evalG, evalGradF, evalJacG, evalH;
  int nele_jac, nele_hess;
} OPTIMIZER_RUN_COUNTS;
extern OPTIMIZER_RUN_COUNTS crv_optimizer_last_run;

#endif

#include "simulation/solver/radau.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <kinsol/kinsol.h>
#include <kinsol/kinsol_ls.h>

#include "simulation/external_input.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

/* The frames between KINSol and the model hold plain data only: the model is
 * called under a catch point in the residual, so no runtime error jumps
 * across KINSOL, and kinsolOde raises it again once KINSol has returned. */

namespace {

// Counts implicit stages. Arrays that also hold the explicit Lobatto node need one entry more, as
// LOBATTO6 has four nodes but three implicit stages.
const int kMaxStages = 3;
const long kMaxIterations = 10000;

/* The scaled-step test of KINSOL measures the Newton step relative to the
 * states (the scales are about 1/|x|); with the run's tolerance it stops
 * after one inexact step, leaving an error far above the method's. The
 * collocation equations are solved this much tighter than the run asks. */
const double kScaledStepTolFactor = 1e-3;

/* Each Krylov solve of a Newton step reduces the residual to this fraction.
 * KINSOL's adaptive choice starts loose, and its function-norm test, scaled
 * by about |x|, accepts relatively large residuals for states below 1: on
 * stiff problems the inexact steps left errors above the run's tolerance. */
const double kKrylovForcing = 1e-4;

/* ------------------------------------------------------------ coefficients */

/* The collocation nodes: Lobatto methods have the explicit node 0 first. */
int collocationNodes(int method, long double* nodes) {
  const long double r6 = sqrtl(6.0L);
  const long double r5 = sqrtl(5.0L);
  switch (method) {
    // The nodes are about 0.155, 0.645 and 1. The last node of each method here is 1, so the last
    // stage state is the result of the step and no separate quadrature is needed.
    case KIN_ODE_RADAU5:
      nodes[0] = (4.0L - r6) / 10.0L;
      nodes[1] = (4.0L + r6) / 10.0L;
      nodes[2] = 1.0L;
      return 3;
    case KIN_ODE_RADAU3:
      nodes[0] = 1.0L / 3.0L;
      nodes[1] = 1.0L;
      return 2;
    case KIN_ODE_RADAU1:
      nodes[0] = 1.0L;
      return 1;
    case KIN_ODE_LOBATTO2:
      nodes[0] = 0.0L;
      nodes[1] = 1.0L;
      return 2;
    case KIN_ODE_LOBATTO4:
      nodes[0] = 0.0L;
      nodes[1] = 0.5L;
      nodes[2] = 1.0L;
      return 3;
    case KIN_ODE_LOBATTO6:
      nodes[0] = 0.0L;
      nodes[1] = (5.0L - r5) / 10.0L;
      nodes[2] = (5.0L + r5) / 10.0L;
      nodes[3] = 1.0L;
      return 4;
  }
  // No nodes for an unknown method; allocateKinOde turns such a value away before it can get here.
  return 0;
}

/* Butcher matrix of collocation at the m nodes, row-major: a_ij is the
 * integral from 0 to c_i of the Lagrange basis polynomial of node j. */
void collocationMatrix(const long double* c, int m, long double* a) {
  // For the nodes 0 and 1 the basis is 1 - t and t. Row 0 of the matrix is then zero, its
  // integrals being empty, and row 1 is 1/2, 1/2: the trapezoidal rule.
  for (int j = 0; j < m; ++j) {
    long double p[kMaxStages + 1] = {1.0L}; /* coefficients of l_j, lowest first */
    int degree = 0;
    for (int k = 0; k < m; ++k) {
      if (k == j) continue;
      const long double d = c[j] - c[k];
      // Multiplies the polynomial by (t - c_k) / d in place. n runs downwards because p[n] needs
      // the old p[n - 1]; upwards it would read a coefficient already replaced. At n = degree + 1
      // there is no old coefficient yet, so 0 stands in for it.
      for (int n = degree + 1; n >= 0; --n) p[n] = ((n > 0 ? p[n - 1] : 0.0L) - c[k] * (n <= degree ? p[n] : 0.0L)) / d;
      ++degree;
    }
    for (int i = 0; i < m; ++i) {
      long double integral = 0.0L, power = c[i];
      // Term n integrates to p[n] * c_i^(n+1) / (n+1), which is why power starts at c_i and not at
      // 1.
      for (int n = 0; n <= degree; ++n, power *= c[i]) integral += p[n] * power / (n + 1);
      a[i * m + j] = integral;
    }
  }
}

/* Inverse of the s x s matrix b (row-major) by Gauss-Jordan elimination with
 * partial pivoting. */
void invert(const long double* b, int s, long double* inverse) {
  // Holds b on the left and the identity on the right. The row operations that turn the left half
  // into the identity leave the inverse in the right half.
  long double w[kMaxStages][2 * kMaxStages];
  for (int i = 0; i < s; ++i)
    for (int j = 0; j < 2 * s; ++j) w[i][j] = j < s ? b[i * s + j] : (j - s == i ? 1.0L : 0.0L);
  for (int col = 0; col < s; ++col) {
    int pivot = col;
    for (int i = col + 1; i < s; ++i)
      if (fabsl(w[i][col]) > fabsl(w[pivot][col])) pivot = i;
    for (int j = 0; j < 2 * s; ++j) {
      const long double t = w[col][j];
      w[col][j] = w[pivot][j];
      w[pivot][j] = t;
    }
    // The pivot is copied first, since the division overwrites w[col][col] with 1 at j = col. The
    // factor f below is copied for the same reason.
    const long double d = w[col][col];
    for (int j = 0; j < 2 * s; ++j) w[col][j] /= d;
    for (int i = 0; i < s; ++i) {
      if (i == col) continue;
      const long double f = w[i][col];
      for (int j = 0; j < 2 * s; ++j) w[i][j] -= f * w[col][j];
    }
  }
  for (int i = 0; i < s; ++i)
    for (int j = 0; j < s; ++j) inverse[i * s + j] = w[i][s + j];
}

/* Per implicit stage i: R_i = h F_i + h w_i f0 - sum_j W_ij (X_j - x0), with
 * W the inverse of the implicit block of the Butcher matrix and w = W a (a:
 * the weights of the explicit first stage; none for Radau). Row i holds the
 * row sum of W (the factor of x0), W_i1 .. W_is and w_i. Also the implicit
 * nodes. */
void collocationCoefficients(int method, int s, long double** rows, double* implicitNodes) {
  // LOBATTO4 as an example: the implicit block is (1/3, -1/24; 2/3, 1/6), its inverse W is (2,
  // 1/2; -8, 4), and the explicit weights 5/24 and 1/6 give w = (1/2, -1). The row sums of W are
  // 5/2 and -4.
  long double c[kMaxStages + 1];
  const int m = collocationNodes(method, c);
  const int first = m - s; /* 1 for Lobatto */
  long double a[(kMaxStages + 1) * (kMaxStages + 1)];
  collocationMatrix(c, m, a);
  long double block[kMaxStages * kMaxStages], W[kMaxStages * kMaxStages];
  for (int i = 0; i < s; ++i)
    for (int j = 0; j < s; ++j) block[i * s + j] = a[(first + i) * m + first + j];
  invert(block, s, W);
  for (int i = 0; i < s; ++i) {
    implicitNodes[i] = (double)c[first + i];
    // A method whose residual is written out passes no rows and needs just the nodes.
    if (!rows) continue;
    long double sum = 0.0L, weight = 0.0L;
    for (int j = 0; j < s; ++j) {
      rows[i][1 + j] = W[i * s + j];
      sum += W[i * s + j];
      // With first = 0, column 0 of the matrix belongs to an implicit stage and is already part of
      // W, so the weight of f0 stays 0.
      if (first) weight += W[i * s + j] * a[(first + j) * m];
    }
    rows[i][0] = sum;
    rows[i][1 + s] = weight;
  }
}

// Decides whether allocateKinOde makes coefficient rows. It must hold for each method whose
// residual goes through coefficientRow, which reads them without a test.
bool hasCoefficientRows(int method) {
  return method == KIN_ODE_RADAU5 || method == KIN_ODE_RADAU3 || method == KIN_ODE_LOBATTO6;
}

// Implicit stages only, so a Lobatto method counts one less than its nodes. 0 marks an unknown
// method. Set-up and release both take the count from here, which keeps the number of rows made
// and freed the same.
int expectedStages(int method) {
  switch (method) {
    case KIN_ODE_RADAU5:
    case KIN_ODE_LOBATTO6: return 3;
    case KIN_ODE_RADAU3:
    case KIN_ODE_LOBATTO4: return 2;
    case KIN_ODE_RADAU1:
    case KIN_ODE_LOBATTO2: return 1;
  }
  return 0;
}

/* ---------------------------------------------------------------- handlers */

void kinsol_errorHandler(int errorCode, const char* module, const char* function, char* message, void*) {
  // Logged as a warning and nothing more: a failed solve may still be rescued by one of the
  // restarts in kinsolOde.
  warningStreamPrint(LOG_SOLVER, 0, "[module] %s | [function] %s | [error_code] %d", module ? module : "",
                     function ? function : "", errorCode);
  if (message) warningStreamPrint(LOG_SOLVER, 0, "%s", message);
}

void kinsol_infoHandler(const char* module, const char* function, char* message, void*) {
  infoStreamPrint(LOG_SOLVER, 0, " %s: %s ", module ? module : "", function ? function : "");
  if (message) infoStreamPrint(LOG_SOLVER, 0, "%s", message);
}

/* --------------------------------------------------------------- residuals */

/* Stage i's N residuals into r, from derx (F_i), the stage states x and the
 * start of the step. */
typedef void (*StageResidual)(const KIN_ODE_PROBLEM* p, int stages, int i, const double* x, double* r);

/* The formula with W and w, in extended precision. */
void coefficientRow(const KIN_ODE_PROBLEM* p, int s, int i, const double* x, double* r) {
  // Starting from minus the row sum times x0 gives the sum of W_ij (X_j - x0) without forming the
  // differences. The terms nearly cancel when the stage states lie close to x0, hence the long
  // double arithmetic up to the final cast.
  const int N = p->nStates;
  const long double h = p->dt;
  const long double* row = p->coefficients[i];
  for (int j = 0; j < N; ++j) {
    long double sum = -row[0] * p->x0[j];
    for (int k = 0; k < s; ++k) sum += row[1 + k] * x[k * N + j];
    r[j] = (double)(h * p->derx[j] + h * row[1 + s] * p->f0[j] - sum);
  }
}

// Here W = 1 and w = 0, so the general formula shrinks to x0 - X + h F. There is one stage, which
// makes the stage count and index superfluous.
void radau1Row(const KIN_ODE_PROBLEM* p, int, int, const double* x, double* r) {
  const double h = p->dt;
  for (int j = 0; j < p->nStates; ++j) r[j] = p->x0[j] - x[j] + h * p->derx[j];
}

// Half the general formula: the implicit coefficient 1/2 gives W = 2 and w = 1, that is h F + h f0
// - 2 (X - x0).
void lobatto2Row(const KIN_ODE_PROBLEM* p, int, int, const double* x, double* r) {
  const double h = p->dt;
  for (int j = 0; j < p->nStates; ++j) r[j] = p->x0[j] - x[j] + 0.5 * h * (p->f0[j] + p->derx[j]);
}

/* Twice the formula with W and w. */
void lobatto4Row(const KIN_ODE_PROBLEM* p, int, int i, const double* x, double* r) {
  const int N = p->nStates;
  const double h = p->dt;
  for (int j = 0; j < N; ++j) {
    const double x1 = x[j], x2 = x[N + j], x0 = p->x0[j], f0 = p->f0[j], F = p->derx[j];
    // Doubling clears the fractions: W = (2, 1/2), w = 1/2 and row sum 5/2 become the factors 4,
    // 1, 1 and 5. The other row, W = (-8, 4), w = -1 and row sum -4, becomes -16, 8, -2 and -8.
    if (i == 0) {
      r[j] = 2.0 * h * F + h * f0 + 5.0 * x0 - 4.0 * x1 - x2;
    } else {
      r[j] = 2.0 * h * F - 2.0 * h * f0 - 8.0 * x0 + 16.0 * x1 - 8.0 * x2;
    }
  }
}

// Packs the arguments of refreshModell into the single pointer that crv_run_protected hands on.
struct RefreshCall {
  DATA* data;
  const double* states;
  double t;
};

void callRefresh(void* arg) {
  RefreshCall* call = (RefreshCall*)arg;
  refreshModell(call->data, call->states, call->t);
}

// The stages share one derivative array, derx, which the next refresh overwrites, so each row must
// be computed right after its own refresh. Going in ascending order also leaves the current time
// point at the end of the step.
int evaluateStages(N_Vector xv, N_Vector rv, void* userData, StageResidual row) {
  KIN_ODE* ode = (KIN_ODE*)userData;
  const KIN_ODE_PROBLEM* p = ode->problem;
  const int N = p->nStates;
  const double* x = N_VGetArrayPointer(xv);
  double* r = N_VGetArrayPointer(rv);
  for (int i = 0; i < ode->stages; ++i) {
    // Each stage runs at its own time: with t0 = 1, dt = 0.1 and node 0.155 the model is evaluated
    // at 1.0155.
    RefreshCall call = {ode->data, x + (long)i * N, p->t0 + p->nodes[i] * p->dt};
    if (crv_run_protected(ode->data->threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE, callRefresh, &call)) {
      // A negative return makes KINSOL give up at once. The flag lets solveOnce tell a model error
      // from a NaN, which returns the same value.
      ode->kinsolData->thrown = 1;
      return -1;
    }
    double* ri = r + (long)i * N;
    row(p, ode->stages, i, x, ri);
    for (int j = 0; j < N; ++j)
      if (isnan(ri[j])) return -1;
  }
  return 0;
}

/* ------------------------------------------------------------------- steps */

THREAD_DATA* threadOf(DATA* data) { return data->threadData ? data->threadData : crv_bound_thread_data(); }

/* KINSol with the attached linear solver; a runtime error the residual caught
 * is raised again here. */
int solveOnce(KIN_ODE* ode) {
  // The flag is cleared before each solve so that an old error is not raised again. A model error
  // leaves through crv_rethrow and so skips the remaining restarts, while a plain solver failure
  // comes back as a negative code.
  KIN_ODE_SOLVER* k = ode->kinsolData;
  k->thrown = 0;
  k->errorCode = KINSol(k->kinsolMemory, k->x, k->strategy, k->uScale, k->fScale);
  if (k->thrown) crv_rethrow(threadOf(ode->data));
  return k->errorCode;
}

/* The restarts after a failed solve, in their order. */
struct Restart {
  int slot;
  const char* message;
};
// The slots must be among those allocateKinOde fills, because a restart attaches a solver and does
// not create one.
const Restart kRestarts[3] = {{KIN_ODE_DENSE, "Restart Kinsol: change linear solver to KINDense."},
                              {KIN_ODE_TFQMR, "Restart Kinsol: change linear solver to KINSptfqmr."},
                              {KIN_ODE_BICGSTAB, "Restart Kinsol: change linear solver to KINSpbcg."}};

/* The hooks of one method. */
int setupMethod(DATA* data, SOLVER_INFO* solverInfo, int method, const char* line) {
  infoStreamPrint(LOG_SOLVER, 0, "%s", line);
  // Zeroed memory matters: freeKinOde tells what exists by its non-null pointers.
  KIN_ODE* ode = (KIN_ODE*)calloc(1, sizeof(KIN_ODE));
  if (!ode) throwStreamPrint(data->threadData, "out of memory");
  // Stored before allocateKinOde runs, which both reads the record from here and may raise
  // halfway; the release hook can then still find it.
  solverInfo->solverData = ode;
  allocateKinOde(data, solverInfo, method, expectedStages(method));
  return 0;
}

int stepMethod(DATA*, SOLVER_INFO* solverInfo) {
  // The time moves on only after a successful solve. On failure currentTime stays at the start of
  // the step, although the current time point of the ring may already hold trial states.
  if (kinsolOde((KIN_ODE*)solverInfo->solverData) != 0) return -1;
  solverInfo->currentTime += solverInfo->currentStepSize;
  return 0;
}

void releaseMethod(DATA* data, SOLVER_INFO* solverInfo, int method) {
  freeKinOde(data, solverInfo, expectedStages(method));
}

}  // namespace

/* ------------------------------------------------------------------ model */

int refreshModell(DATA* data, const double* states, double t) {
  // States and time go in first, then the inputs, then the ODE function, so that the derivatives
  // belong to this trial point. The states are copied from KINSOL's vector, so the model works on
  // its own array.
  SIMULATION_DATA* current = data->localData[0];
  memcpy(current->realVars, states, (size_t)data->modelData.nStates * sizeof(double));
  current->timeValue = t;
  externalInputUpdate(data);
  data->callback->input_function(data);
  data->callback->functionODE(data);
  return 0;
}

// Serves LOBATTO2 too: its explicit node 0 is not stored, which leaves the single implicit node 1.
int radau1Coeff(KIN_ODE* kinOde) {
  kinOde->problem->nodes[0] = 1.0;
  return 0;
}

// KINSOL takes a plain function pointer, so the row formula is bound here. The three methods using
// coefficientRow differ only in the stage count and rows found in the record.
int radau5Res(N_Vector x, N_Vector residual, void* userData) {
  return evaluateStages(x, residual, userData, coefficientRow);
}
int radau3Res(N_Vector x, N_Vector residual, void* userData) {
  return evaluateStages(x, residual, userData, coefficientRow);
}
int radau1Res(N_Vector x, N_Vector residual, void* userData) {
  return evaluateStages(x, residual, userData, radau1Row);
}
int lobatto2Res(N_Vector x, N_Vector residual, void* userData) {
  return evaluateStages(x, residual, userData, lobatto2Row);
}
int lobatto4Res(N_Vector x, N_Vector residual, void* userData) {
  return evaluateStages(x, residual, userData, lobatto4Row);
}
int lobatto6Res(N_Vector x, N_Vector residual, void* userData) {
  return evaluateStages(x, residual, userData, coefficientRow);
}

/* -------------------------------------------------------------- life cycle */

int allocateKinOde(DATA* data, SOLVER_INFO* solverInfo, int method, int stages) {
  THREAD_DATA* threadData = data->threadData;
  KIN_ODE* ode = (KIN_ODE*)solverInfo->solverData;
  if (!ode) throwStreamPrint(threadData, "collocation: no work record");
  if (expectedStages(method) == 0 || stages != expectedStages(method)) {
    throwStreamPrint(threadData, "collocation method %d has no %d-stage form", method, stages);
  }
  const long N = data->modelData.nStates;
  const long size = N * stages;
  ode->stages = stages;
  ode->method = method;
  ode->data = data;
  ode->solverInfo = solverInfo;

  /* each part is stored as soon as it is made, so that freeKinOde releases a
   * set-up cut short */
  ode->kinsolData = (KIN_ODE_SOLVER*)calloc(1, sizeof(KIN_ODE_SOLVER));
  ode->problem = (KIN_ODE_PROBLEM*)calloc(1, sizeof(KIN_ODE_PROBLEM));
  if (!ode->kinsolData || !ode->problem) throwStreamPrint(threadData, "out of memory");
  KIN_ODE_SOLVER* k = ode->kinsolData;
  KIN_ODE_PROBLEM* p = ode->problem;
  k->kinsol.attached = -1;
  p->nStates = (int)N;

  p->nodes = (double*)calloc((size_t)stages, sizeof(double));
  p->nominalInverse = (double*)calloc(N > 0 ? (size_t)N : 1, sizeof(double));
  if (!p->nodes || !p->nominalInverse) throwStreamPrint(threadData, "out of memory");
  if (hasCoefficientRows(method)) {
    p->coefficients = (long double**)calloc((size_t)stages, sizeof(long double*));
    if (!p->coefficients) throwStreamPrint(threadData, "out of memory");
    for (int i = 0; i < stages; ++i) {
      p->coefficients[i] = (long double*)calloc((size_t)stages + 2, sizeof(long double));
      if (!p->coefficients[i]) throwStreamPrint(threadData, "out of memory");
    }
  }
  if (method == KIN_ODE_RADAU1 || method == KIN_ODE_LOBATTO2) {
    radau1Coeff(ode);
  } else {
    collocationCoefficients(method, stages, p->coefficients, p->nodes);
  }

  for (long j = 0; j < N; ++j) {
    const double nominal = fabs(data->modelData.realVarsData[j].attribute.nominal);
    p->nominalInverse[j] = (isnan(nominal) || nominal == 0.0) ? 1.0 : 1.0 / nominal;
  }

  CRV_KINSOL* kin = &k->kinsol;
  int ok = crvKinsolCreate(kin) == 0;
  for (int v = 0; ok && v < CRV_KINSOL_VECTORS; ++v) ok = crvKinsolNewVector(kin, v, (sunindextype)size) != NULL;
  if (!ok) throwStreamPrint(threadData, "out of memory");
  k->x = kin->vectors[0];
  k->uScale = kin->vectors[1];
  k->fScale = kin->vectors[2];
  k->constraints = kin->vectors[3];
  k->kinsolMemory = kin->memory;
  N_VConst(0.0, k->constraints);
  KINSetConstraints(k->kinsolMemory, k->constraints);
  KINSetUserData(k->kinsolMemory, ode);

  k->maxSetupCalls = 50;
  k->funcNormTol = data->simulationInfo.tolerance;
  k->scaledStepTol = kScaledStepTolFactor * data->simulationInfo.tolerance;
  KINSetFuncNormTol(k->kinsolMemory, k->funcNormTol);
  KINSetScaledStepTol(k->kinsolMemory, k->scaledStepTol);
  KINSetNumMaxIters(k->kinsolMemory, kMaxIterations);
  if (ACTIVE_STREAM(LOG_SOLVER)) KINSetPrintLevel(k->kinsolMemory, 2);
  KINSetMaxSetupCalls(k->kinsolMemory, k->maxSetupCalls);
  KINSetEtaForm(k->kinsolMemory, KIN_ETACONSTANT);
  KINSetEtaConstValue(k->kinsolMemory, kKrylovForcing);
  KINSetErrHandlerFn(k->kinsolMemory, kinsol_errorHandler, ode);
  KINSetInfoHandlerFn(k->kinsolMemory, kinsol_infoHandler, ode);

  p->currentStepSize = &solverInfo->currentStepSize;

  KINSysFn residual = NULL;
  switch (method) {
    case KIN_ODE_RADAU5: residual = radau5Res; break;
    case KIN_ODE_RADAU3: residual = radau3Res; break;
    case KIN_ODE_RADAU1: residual = radau1Res; break;
    case KIN_ODE_LOBATTO2: residual = lobatto2Res; break;
    case KIN_ODE_LOBATTO4: residual = lobatto4Res; break;
    case KIN_ODE_LOBATTO6: residual = lobatto6Res; break;
  }
  if (KINInit(k->kinsolMemory, residual, k->x) != KIN_SUCCESS) throwStreamPrint(threadData, "out of memory");

  /* every linear solver a step may need, made now: a step allocates nothing */
  const int maxl = (int)size;
  ok = crvKinsolAddKrylov(kin, KIN_ODE_KRYLOV, N <= 9 ? CRV_KRYLOV_SPGMR : CRV_KRYLOV_SPBCGS, k->x, maxl + 1) == 0 &&
       crvKinsolAddDense(kin, KIN_ODE_DENSE, k->x, (sunindextype)size) == 0 &&
       crvKinsolAddKrylov(kin, KIN_ODE_TFQMR, CRV_KRYLOV_SPTFQMR, k->x, maxl) == 0 &&
       crvKinsolAddKrylov(kin, KIN_ODE_BICGSTAB, CRV_KRYLOV_SPBCGS, k->x, maxl) == 0 &&
       crvKinsolAttach(kin, KIN_ODE_KRYLOV) == KINLS_SUCCESS;
  if (!ok) throwStreamPrint(threadData, "out of memory");
  k->linearSolver = KIN_ODE_KRYLOV;
  k->strategy = KIN_LINESEARCH;
  return 0;
}

int kinsolOde(KIN_ODE* ode) {
  DATA* data = ode->data;
  KIN_ODE_SOLVER* k = ode->kinsolData;
  KIN_ODE_PROBLEM* p = ode->problem;
  const int N = p->nStates;
  const SIMULATION_DATA* previous = data->localData[1];

  p->x0 = previous->realVars;
  p->f0 = previous->realVars + N;
  p->t0 = previous->timeValue;
  p->derx = data->localData[0]->realVars + N;
  p->fPrevious = data->localData[2]->realVars + N;
  p->dt = *p->currentStepSize;

  /* the guess: a two-step extrapolation of the slope to each node. The
   * Newton step keeps KINSOL's own bound: a stiff problem needs steps far
   * longer than the guess's increments, and a smaller bound ends the solve in
   * KIN_MXNEWT_5X_EXCEEDED. */
  double* x = N_VGetArrayPointer(k->x);
  double* uScale = N_VGetArrayPointer(k->uScale);
  double* fScale = N_VGetArrayPointer(k->fScale);
  for (int i = 0; i < ode->stages; ++i) {
    for (int j = 0; j < N; ++j) {
      const long at = (long)i * N + j;
      const double e = p->dt * p->nodes[i] * 0.5 * (3.0 * p->f0[j] - p->fPrevious[j]);
      x[at] = p->x0[j] + e;
      const double g = fabs(x[at] + p->x0[j]) + 1e-12;
      uScale[at] = (g < 1e-9 ? p->nominalInverse[j] : 2.0 / g) + 1e-9;
      fScale[at] = 1.0 / uScale[at] + 1e-12;
    }
  }

  if (solveOnce(ode) >= 0) return 0;
  for (const Restart& restart : kRestarts) {
    infoStreamPrint(LOG_SOLVER, 0, "%s", restart.message);
    if (crvKinsolAttach(&k->kinsol, restart.slot) != KINLS_SUCCESS) continue;
    k->linearSolver = restart.slot;
    if (solveOnce(ode) >= 0) return 0;
  }
  return -1;
}

int freeKinOde(DATA*, SOLVER_INFO* solverInfo, int stages) {
  KIN_ODE* ode = (KIN_ODE*)solverInfo->solverData;
  if (!ode) return 0;
  // crvKinsolFree comes before the free of kinsolData, which contains the structure it works on.
  // The pointers into the ring buffer and to the step size are borrowed and are left alone.
  if (ode->kinsolData) crvKinsolFree(&ode->kinsolData->kinsol);
  KIN_ODE_PROBLEM* p = ode->problem;
  if (p) {
    if (p->coefficients) {
      for (int i = 0; i < stages; ++i) free(p->coefficients[i]);
      free(p->coefficients);
    }
    free(p->nodes);
    free(p->nominalInverse);
  }
  free(ode->problem);
  free(ode->kinsolData);
  free(ode);
  // Makes a second call return at the null test above.
  solverInfo->solverData = NULL;
  return 0;
}

/* ------------------------------------------------------------------- hooks */

int radau5Setup(DATA* data, SOLVER_INFO* solverInfo) {
  // The number in a hook's name is the order, not the stage count: order 5 here means three
  // implicit stages, and lobatto4Setup makes two.
  return setupMethod(data, solverInfo, KIN_ODE_RADAU5, "Initializing Radau IIA of order 5");
}
int radau3Setup(DATA* data, SOLVER_INFO* solverInfo) {
  return setupMethod(data, solverInfo, KIN_ODE_RADAU3, "Initializing Radau IIA of order 3");
}
int radau1Setup(DATA* data, SOLVER_INFO* solverInfo) {
  return setupMethod(data, solverInfo, KIN_ODE_RADAU1, "Initializing Radau IIA of order 1 (implicit euler) ");
}
int lobatto2Setup(DATA* data, SOLVER_INFO* solverInfo) {
  return setupMethod(data, solverInfo, KIN_ODE_LOBATTO2, "Initializing Lobatto IIIA of order 2 (trapeze rule)");
}
int lobatto4Setup(DATA* data, SOLVER_INFO* solverInfo) {
  return setupMethod(data, solverInfo, KIN_ODE_LOBATTO4, "Initializing Lobatto IIIA of order 4");
}
int lobatto6Setup(DATA* data, SOLVER_INFO* solverInfo) {
  return setupMethod(data, solverInfo, KIN_ODE_LOBATTO6, "Initializing Lobatto IIIA of order 6");
}

// The step hooks are alike because set-up has already given KINSOL the residual of the method.
int radau5Step(DATA* data, SOLVER_INFO* solverInfo) { return stepMethod(data, solverInfo); }
int radau3Step(DATA* data, SOLVER_INFO* solverInfo) { return stepMethod(data, solverInfo); }
int radau1Step(DATA* data, SOLVER_INFO* solverInfo) { return stepMethod(data, solverInfo); }
int lobatto2Step(DATA* data, SOLVER_INFO* solverInfo) { return stepMethod(data, solverInfo); }
int lobatto4Step(DATA* data, SOLVER_INFO* solverInfo) { return stepMethod(data, solverInfo); }
int lobatto6Step(DATA* data, SOLVER_INFO* solverInfo) { return stepMethod(data, solverInfo); }

// The method must be the one used at set-up, since the number of coefficient rows to free follows
// from it.
void radau5Release(DATA* data, SOLVER_INFO* solverInfo) { releaseMethod(data, solverInfo, KIN_ODE_RADAU5); }
void radau3Release(DATA* data, SOLVER_INFO* solverInfo) { releaseMethod(data, solverInfo, KIN_ODE_RADAU3); }
void radau1Release(DATA* data, SOLVER_INFO* solverInfo) { releaseMethod(data, solverInfo, KIN_ODE_RADAU1); }
void lobatto2Release(DATA* data, SOLVER_INFO* solverInfo) { releaseMethod(data, solverInfo, KIN_ODE_LOBATTO2); }
void lobatto4Release(DATA* data, SOLVER_INFO* solverInfo) { releaseMethod(data, solverInfo, KIN_ODE_LOBATTO4); }
void lobatto6Release(DATA* data, SOLVER_INFO* solverInfo) { releaseMethod(data, solverInfo, KIN_ODE_LOBATTO6); }

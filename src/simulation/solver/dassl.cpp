/* Integration method "dassl": the model's ODE as the residual
 * F(t, y, y') = f(t, y) - y' for the DAE solver. */
#include "simulation/solver/dassl.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/external_input.h"
#include "simulation/model_data_helpers.h"
#include "simulation/results/simulation_result.h"
#include "simulation/solver/ddaskr.h"
#include "simulation/solver/solver_main.h"
#include "util/catch_point.h"
#include "util/crv_text.h"
#include "util/error_stream.h"
#include "util/flags.h"
#include "util/stop_request.h"

// The position of a name is its method number: chooseVariant stores the index it matched as
// dasslMethod, and the rest of the code compares that number with the DASSL_ constants. A new
// variant therefore needs the same position here, in the description table and among the
// constants. Entry 0 stands for no match and cannot be selected by name.
const char* const dasslMethodStr[DASSL_MAX] = {"unknown",     "dassl",       "dasslwort",        "dasslsteps",
                                               "dasslSymJac", "dasslNumJac", "dasslColorSymJac", "dasslInternalNumJac"};

// Indexed by the same method number as dasslMethodStr; both texts are printed side by side when a
// variant is chosen and when the choices are listed.
const char* const dasslMethodStrDescStr[DASSL_MAX] = {
    "unknown",
    "dassl with colored numerical jacobian, with interval root finding - default",
    "dassl without internal root finding",
    // clang-format off
    "dassl as default, but without consideration of numberOfintervals or stepSize. Output point are internal dassl steps.",
    // clang-format on
    "dassl with symbolic jacobian",
    "dassl with numerical jacobian",
    "dassl with colored symbolic jacobian",
    "dassl with internal numerical jacobian"};

namespace {

/* The solver's 1-based INFO, IWORK and RWORK positions. */
inline int& INFO(DASSL_WORK* w, int i) { return w->info[i - 1]; }
// These return references, so one accessor both sets an option before a call and reads a counter
// after it; IWORK(w, 11) is iwork[10].
inline int& IWORK(DASSL_WORK* w, int i) { return w->iwork[i - 1]; }
inline double& RWORK(DASSL_WORK* w, int i) { return w->rwork[i - 1]; }

// The solver passes rpar through untouched as a double pointer, but it really holds two pointers,
// DATA first and the work record second. dassl_step fills both before any solver call, and every
// callback that needs them depends on that order.
DATA* dataOf(void** rpar) { return (DATA*)rpar[0]; }
DASSL_WORK* workOf(void** rpar) { return (DASSL_WORK*)rpar[1]; }

/* ------------------------------------------------------------ callbacks */

struct ResidualCall {
  DATA* data;
  const double* yprime;
  // Output: receives one residual per state.
  double* delta;
};

// Has the void pointer signature crv_run_protected calls, so its arguments travel in a
// ResidualCall. The order matters: external inputs are refreshed for the current time, then the
// input equations use them, then the ODE uses both.
void evaluateResidual(void* arg) {
  ResidualCall* call = (ResidualCall*)arg;
  DATA* data = call->data;
  const long n = data->modelData.nStates;
  externalInputUpdate(data);
  data->callback->input_function(data);
  data->callback->functionODE(data);
  // realVars holds the n states first and their n derivatives right after them. With n = 2 the
  // derivatives are realVars[2] and realVars[3], and delta[0] becomes realVars[2] - yprime[0].
  const double* derivatives = data->localData[0]->realVars + n;
  for (long i = 0; i < n; ++i) call->delta[i] = derivatives[i] - call->yprime[i];
}

// The y argument can be ignored because the solver is handed localData[0]->realVars as its y:
// whatever it, or a Jacobian routine, writes to y is already in the model's state variables.
// Passing the solver a separate copy of the states would make this evaluate the wrong point.
void functionODE_residual(double* t, double* y, double* yprime, double* cj, double* delta, int* ires, double* rpar,
                          int* ipar) {
  (void)y;
  (void)cj;
  (void)ipar;
  DATA* data = dataOf((void**)rpar);
  THREAD_DATA* threadData = data->threadData;
  // The solver probes times other than that of the current point, so the time is put back
  // afterwards, also when the evaluation failed.
  const double savedTime = data->localData[0]->timeValue;
  data->localData[0]->timeValue = *t;
  /* A model throw (a failed assert, a division by zero) tells the solver that
   * the residual cannot be evaluated here: it shortens the step. */
  ResidualCall call = {data, yprime, delta};
  if (crv_run_protected(threadData, CRV_TARGET_SIMULATION, ERROR_STAGE_INTEGRATOR, evaluateResidual, &call)) {
    *ires = -1;
  }
  data->localData[0]->timeValue = savedTime;
}

// Evaluates the root functions into rval at the solver's trial time. Unlike the residual it
// catches nothing itself: a model error leaves through the solver and is caught around
// integrateInterval in dassl_step, which restores DATA's ring first.
void function_ZeroCrossingsDASSL(int* neq, double* t, double* y, double* yp, int* nrt, double* rval, double* rpar,
                                 int* ipar) {
  (void)neq;
  (void)y;
  (void)yp;
  (void)nrt;
  (void)ipar;
  DATA* data = dataOf((void**)rpar);
  THREAD_DATA* threadData = data->threadData;
  const double savedTime = data->localData[0]->timeValue;
  const int savedStage = threadData->currentErrorStage;
  data->localData[0]->timeValue = *t;
  // Marks errors raised while searching for a root as belonging to the event search; the previous
  // stage comes back once the evaluation succeeds.
  threadData->currentErrorStage = ERROR_STAGE_EVENT_SEARCH;
  externalInputUpdate(data);
  data->callback->input_function(data);
  data->callback->function_ZeroCrossingsEquations(data);
  data->callback->function_ZeroCrossings(data, rval);
  threadData->currentErrorStage = savedStage;
  data->localData[0]->timeValue = savedTime;
}

/* The solver's callback slots that this configuration never uses. */
void dummy_zeroCrossing(int*, double*, double*, double*, int*, double*, double*, int*) {}

void dummy_precondition(int*, double*, double*, double*, double*, double*, double*, double*, double*, int*, double*,
                        double*, int*, double*, int*) {}

void dummy_Jacobian(double*, double*, double*, double*, double*, double*, double*, double*, double*, int*) {}

/* pd := pd - cj*I: the iteration matrix of F = f - y'. */
void subtractCjFromDiagonal(double* pd, long n, double cj) {
  // The partial derivative of F with respect to y' is -I, which the solver weights with cj, so
  // only the diagonal changes. In the column-major matrix with n = 3, state 1 sits at index 1 +
  // 1*3 = 4.
  for (long i = 0; i < n; ++i) pd[i + i * n] -= cj;
}

/* The increment of state i, exactly representable when added to y[i]. */
double stateIncrement(const DASSL_WORK* work, double y, double hyprime, double wt) {
  // The increment scales with the largest of the state, its expected change over the step and the
  // reciprocal of wt, so a state at zero still gets a usable one. For y = 2, hyprime = -0.5 and a
  // small 1/wt it is 2 * 2^-26 = 2^-25, then negated to follow the direction in which the state is
  // moving.
  double del = work->sqrteps * fmax(fmax(fabs(y), fabs(hyprime)), fabs(1.0 / wt));
  del = hyprime >= 0.0 ? del : -del;
  // Adding and subtracting y rounds the increment to what y can really absorb. The caller divides
  // by this value, so the quotient uses the change that was actually made and not the one that was
  // asked for.
  return (y + del) - y;
}

}  // namespace

// Builds the dense matrix of df/dy by forward differences, with one residual call per state. delta
// must hold the residual at the unperturbed point. yprime is held fixed, so it cancels in the
// difference; the cj part is left to JacobianOwnNum.
int jacA_num(DATA* data, double* t, double* y, double* yprime, double* delta, double* pd, double* cj, double* h,
             double* wt, double* rpar, int* ipar) {
  DASSL_WORK* work = workOf((void**)rpar);
  const long n = data->modelData.nStates;
  for (long i = n - 1; i >= 0; --i) {
    const double del = stateIncrement(work, y[i], *h * yprime[i], wt[i]);
    const double ysave = y[i];
    // Changes the model's own state variable, since y is the current point's realVars; that is how
    // functionODE sees the perturbation. It must be undone before the next column, or the columns
    // would mix.
    y[i] += del;
    int ires = 0;
    functionODE_residual(t, y, yprime, cj, work->newdelta, &ires, rpar, ipar);
    const double delinv = 1.0 / del;
    for (long j = 0; j < n; ++j) pd[j + i * n] = (work->newdelta[j] - delta[j]) * delinv;
    y[i] = ysave;
  }
  return 0;
}

// Same differences as jacA_num, but all columns of one colour are perturbed together, which needs
// one residual call per colour. This works because columns of equal colour share no row, so each
// changed row belongs to exactly one of them. Only entries in the sparsity pattern are written;
// the others keep what pd held.
int jacA_numColored(DATA* data, double* t, double* y, double* yprime, double* delta, double* pd, double* cj,
                    double* h, double* wt, double* rpar, int* ipar) {
  DASSL_WORK* work = workOf((void**)rpar);
  const ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[data->callback->jacobianIndexA];
  const SPARSE_PATTERN* sp = &jac->sparsePattern;
  const long n = jac->sizeRows;
  for (long color = 1; color <= sp->colorCount; ++color) {
    for (long i = 0; i < jac->sizeCols; ++i) {
      if (sp->columnColors[i] != color) continue;
      const double del = stateIncrement(work, y[i], *h * yprime[i], wt[i]);
      // The saved value and the inverse increment are stored per column, because several columns
      // are perturbed at once and each has its own increment.
      work->ysave[i] = y[i];
      y[i] += del;
      work->delta_hh[i] = 1.0 / del;
    }
    int ires = 0;
    functionODE_residual(t, y, yprime, cj, work->newdelta, &ires, rpar, ipar);
    for (long i = 0; i < jac->sizeCols; ++i) {
      if (sp->columnColors[i] != color) continue;
      // columnEnds holds running totals. With ends 2 and 5, column 0 owns entries 0 and 1 of
      // rowIndexes and column 1 owns entries 2 to 4.
      const long begin = i == 0 ? 0 : sp->columnEnds[i - 1];
      for (long k = begin; k < sp->columnEnds[i]; ++k) {
        const long row = sp->rowIndexes[k];
        pd[row + i * n] = (work->newdelta[row] - delta[row]) * work->delta_hh[i];
      }
      y[i] = work->ysave[i];
    }
  }
  return 0;
}

// Gets df/dy column by column: with a single seed set to 1, the model's column function leaves
// that column in resultVars. The model must already have been evaluated at the wanted point, and
// all seeds must be 0 on entry, since only the seed in use is touched.
int functionJacASym(DATA* data, double* matrix) {
  ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[data->callback->jacobianIndexA];
  for (long j = 0; j < jac->sizeCols; ++j) {
    jac->seedVars[j] = 1.0;
    data->callback->functionJacA_column(data);
    for (long i = 0; i < jac->sizeRows; ++i) matrix[i + j * jac->sizeRows] = jac->resultVars[i];
    jac->seedVars[j] = 0.0;
  }
  return 0;
}

// Seeds all columns of one colour at once, so a tridiagonal matrix, colourable with three colours,
// needs three column evaluations whatever its size. Entries outside the pattern are not written.
// Seeds must be 0 on entry and are 0 again on return.
int functionJacAColored(DATA* data, double* matrix) {
  ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[data->callback->jacobianIndexA];
  const SPARSE_PATTERN* sp = &jac->sparsePattern;
  for (long color = 1; color <= sp->colorCount; ++color) {
    for (long j = 0; j < jac->sizeCols; ++j) {
      if (sp->columnColors[j] == color) jac->seedVars[j] = 1.0;
    }
    data->callback->functionJacA_column(data);
    for (long j = 0; j < jac->sizeCols; ++j) {
      // The seed itself tells which columns belong to this pass, so the seeds may be cleared only
      // after the results have been copied out.
      if (jac->seedVars[j] != 1.0) continue;
      const long begin = j == 0 ? 0 : sp->columnEnds[j - 1];
      for (long k = begin; k < sp->columnEnds[j]; ++k) {
        const long row = sp->rowIndexes[k];
        matrix[row + j * jac->sizeRows] = jac->resultVars[row];
      }
    }
    for (long j = 0; j < jac->sizeCols; ++j) {
      if (sp->columnColors[j] == color) jac->seedVars[j] = 0.0;
    }
  }
  return 0;
}

namespace {

/* The model at (t, y) on the current point, for the symbolic Jacobians. */
void evaluateModelAt(DATA* data, double t) {
  // The column function of the symbolic Jacobians builds on values the model computes here, so
  // they must be fresh for this time and these states. The caller saves and restores the point's
  // time.
  data->localData[0]->timeValue = t;
  externalInputUpdate(data);
  data->callback->input_function(data);
  data->callback->functionODE(data);
}

// Solver callback for the dense symbolic variant: evaluates the model, fills pd with df/dy, then
// turns it into the iteration matrix. The states are taken from the current point and not from y,
// as in the residual.
void JacobianSymbolic(double* t, double* y, double* yprime, double* delta, double* pd, double* cj, double* h,
                     double* wt, double* rpar, int* ipar) {
  (void)y, (void)yprime, (void)delta, (void)h, (void)wt, (void)ipar;
  DATA* data = dataOf((void**)rpar);
  const double savedTime = data->localData[0]->timeValue;
  evaluateModelAt(data, *t);
  functionJacASym(data, pd);
  subtractCjFromDiagonal(pd, data->modelData.nStates, *cj);
  data->localData[0]->timeValue = savedTime;
}

// As JacobianSymbolic, but filled through the colouring, so pd is written only at pattern entries
// and on the diagonal.
void JacobianSymbolicColored(double* t, double* y, double* yprime, double* delta, double* pd, double* cj, double* h,
                            double* wt, double* rpar, int* ipar) {
  (void)y, (void)yprime, (void)delta, (void)h, (void)wt, (void)ipar;
  DATA* data = dataOf((void**)rpar);
  const double savedTime = data->localData[0]->timeValue;
  evaluateModelAt(data, *t);
  functionJacAColored(data, pd);
  subtractCjFromDiagonal(pd, data->modelData.nStates, *cj);
  data->localData[0]->timeValue = savedTime;
}

// Needs no model evaluation of its own: the base residual arrives in delta, and each perturbed one
// goes through functionODE_residual, which sets the time itself.
void JacobianOwnNum(double* t, double* y, double* yprime, double* delta, double* pd, double* cj, double* h, double* wt,
                   double* rpar, int* ipar) {
  DATA* data = dataOf((void**)rpar);
  jacA_num(data, t, y, yprime, delta, pd, cj, h, wt, rpar, ipar);
  subtractCjFromDiagonal(pd, data->modelData.nStates, *cj);
}

void JacobianOwnNumColored(double* t, double* y, double* yprime, double* delta, double* pd, double* cj, double* h,
                          double* wt, double* rpar, int* ipar) {
  DATA* data = dataOf((void**)rpar);
  jacA_numColored(data, t, y, yprime, delta, pd, cj, h, wt, rpar, ipar);
  subtractCjFromDiagonal(pd, data->modelData.nStates, *cj);
}

/* -------------------------------------------------------------- set-up */

template <typename T>
T* allocZeroed(THREAD_DATA* threadData, long count) {
  // At least one element is requested, so a model without states or zero crossings still gets a
  // real pointer and NULL can only mean that memory ran out.
  T* p = (T*)calloc(count > 0 ? (size_t)count : 1, sizeof(T));
  assertStreamPrint(threadData, p != NULL, "out of memory");
  return p;
}

// Matches the configured method name exactly, case included. A missing or unknown name is a
// runtime error, after the list of choices if warnings or the solver log are on.
void chooseVariant(DATA* data, DASSL_WORK* work) {
  const char* name = data->simulationInfo.solverMethod;
  work->dasslMethod = DASSL_UNKNOWN;
  // Starts at 1 so that the placeholder name at index 0 is not accepted as a method.
  for (int i = 1; i < DASSL_MAX; ++i) {
    if (name && strcmp(name, dasslMethodStr[i]) == 0) {
      work->dasslMethod = i;
      break;
    }
  }
  if (work->dasslMethod != DASSL_UNKNOWN) {
    infoStreamPrint(LOG_SOLVER, 0, "Use solver method: %s\t%s", dasslMethodStr[work->dasslMethod],
                    dasslMethodStrDescStr[work->dasslMethod]);
    return;
  }
  if (showAllWarnings || ACTIVE_STREAM(LOG_SOLVER)) {
    warningStreamPrint(LOG_SOLVER, 1, "unrecognized solver method %s, current options are:", crv_or_empty(name));
    for (int i = 1; i < DASSL_MAX; ++i) {
      warningStreamPrint(LOG_SOLVER, 0, "  %-15s [%s]", dasslMethodStr[i], dasslMethodStrDescStr[i]);
    }
    messageClose(LOG_SOLVER);
  }
  throwStreamPrint(data->threadData, "unrecognized dassl solver method %s", crv_or_empty(name));
}

// Gives the work record its own ring of points, shaped like DATA's. Except for dasslsteps, the
// solver's internal steps rotate this ring, so the points DATA keeps for the outer loop are not
// pushed out by them.
void allocateOwnRing(DATA* data, DASSL_WORK* work) {
  THREAD_DATA* threadData = data->threadData;
  const MODEL_DATA* md = &data->modelData;
  work->simulationData = allocRingBuffer(SIZERINGBUFFER, sizeof(SIMULATION_DATA));
  assertStreamPrint(threadData, work->simulationData != NULL, "out of memory");
  for (int i = 0; i < SIZERINGBUFFER; ++i) {
    SIMULATION_DATA point;
    memset(&point, 0, sizeof(point));
    point.realVars = (modelica_real*)calloc(md->nVariablesReal > 0 ? md->nVariablesReal : 1, sizeof(modelica_real));
    point.integerVars =
        (modelica_integer*)calloc(md->nVariablesInteger > 0 ? md->nVariablesInteger : 1, sizeof(modelica_integer));
    point.booleanVars =
        (modelica_boolean*)calloc(md->nVariablesBoolean > 0 ? md->nVariablesBoolean : 1, sizeof(modelica_boolean));
    point.stringVars =
        (modelica_string*)calloc(md->nVariablesString > 0 ? md->nVariablesString : 1, sizeof(modelica_string));
    /* The ring owns the arrays once appended, so a failed allocation of any
     * of them is appended too and freed with the ring. */
    appendRingData(work->simulationData, &point);
    assertStreamPrint(threadData, point.realVars && point.integerVars && point.booleanVars && point.stringVars,
                      "out of memory");
  }
  work->localData = allocZeroed<SIMULATION_DATA*>(threadData, SIZERINGBUFFER);
  // A rotation by 0 moves nothing; it fills localData with the pointers to the ring's points, so
  // localData[0] is usable from here on.
  rotateRingBuffer(work->simulationData, 0, (void**)work->localData);
}

}  // namespace

// Prepares everything a run needs once. The order counts: the variant must be known before the
// Jacobian is initialized, and the Jacobian's outcome may still change the variant. Each
// allocation goes straight into work, so after a runtime error midway dassl_deinitial can free
// what exists.
int dassl_initial(DATA* data, SOLVER_INFO* solverInfo, DASSL_WORK* work) {
  THREAD_DATA* threadData = data->threadData;
  const long n = data->modelData.nStates;
  const long ng = data->modelData.nZeroCrossings;

  chooseVariant(data, work);

  work->liw = (int)(n + 40);
  // Room for a dense n by n matrix, the solver's per-state vectors and three values per root
  // function. With n = 3 and ng = 2 that is 9 + 27 + 60 + 6 = 102, and liw is 43.
  work->lrw = (int)(n * n + 9 * n + 60 + 3 * ng);
  work->rwork = allocZeroed<double>(threadData, work->lrw);
  work->iwork = allocZeroed<int>(threadData, work->liw);
  work->jroot = allocZeroed<int>(threadData, ng);
  work->rpar = allocZeroed<void*>(threadData, 2);
  work->ipar = allocZeroed<int>(threadData, 1);
  work->atol = allocZeroed<double>(threadData, n);
  work->rtol = allocZeroed<double>(threadData, n);
  work->info = allocZeroed<int>(threadData, 20);
  memset(work->dasslStatistics, 0, sizeof(work->dasslStatistics));
  memset(work->dasslStatisticsTmp, 0, sizeof(work->dasslStatisticsTmp));
  work->idid = 0;
  // A root count that stays 0, handed to the solver by address when the variant does without root
  // finding.
  work->ngdummy = 0;
  work->ng = (int)ng;
  work->sqrteps = 1.4901161193847656e-08; /* 2^-26 */
  work->ysave = allocZeroed<double>(threadData, n);
  work->delta_hh = allocZeroed<double>(threadData, n);
  work->newdelta = allocZeroed<double>(threadData, n);
  work->stateDer = allocZeroed<double>(threadData, n);

  INFO(work, 3) = 1; /* return after every internal step */

  /* The standalone driver checked both values; the messages guard other
   * callers. */
  if (crv_flag[FLAG_MAX_STEP_SIZE]) {
    double maxStep = 0.0;
    assertStreamPrint(threadData, crv_flagValueDouble(FLAG_MAX_STEP_SIZE, &maxStep),
                      "invalid value for -maxStepSize: '%s'", crv_or_empty(crv_flagValue[FLAG_MAX_STEP_SIZE]));
    assertStreamPrint(threadData, maxStep >= 1e-13, "Selected maximum step size %e is too small.", maxStep);
    // The solver reads the limit in RWORK(2) only when INFO(7) is 1; the two must be set together.
    // The order limit below pairs IWORK(3) with INFO(9) in the same way.
    RWORK(work, 2) = maxStep;
    INFO(work, 7) = 1;
  }
  if (crv_flag[FLAG_MAX_INTEGRATION_ORDER]) {
    long maxOrder = 0;
    assertStreamPrint(threadData, crv_flagValueLong(FLAG_MAX_INTEGRATION_ORDER, &maxOrder),
                      "invalid value for -maxIntegrationOrder: '%s'",
                      crv_or_empty(crv_flagValue[FLAG_MAX_INTEGRATION_ORDER]));
    assertStreamPrint(threadData, maxOrder >= 1 && maxOrder <= 5, "Selected maximum order %ld is out of range (1-5).",
                      maxOrder);
    IWORK(work, 3) = (int)maxOrder;
    INFO(work, 9) = 1;
  }

  if (work->dasslMethod >= DASSL_RT && work->dasslMethod <= DASSL_COLOREDSYMJAC) {
    // A nonzero result means there is no usable Jacobian or sparsity pattern.
    if (data->callback->initialAnalyticJacobianA(data)) {
      if (n == 1) {
        infoStreamPrint(LOG_SOLVER, 0, "No SparsePattern, since there are no states! Switch back to normal.");
      } else {
        infoStreamPrint(LOG_STDOUT, 0,
                        "Jacobian or SparsePattern is not generated or failed to initialize! Switch back to normal.");
      }
      // From here on the solver differences the residual itself: INFO(5) stays 0 and jacobianOf
      // supplies only a placeholder.
      work->dasslMethod = DASSL_INTERNALNUMJAC;
    } else {
      // Tells the solver to call the Jacobian routine it is given instead of making its own
      // differences.
      INFO(work, 5) = 1;
    }
  }

  // Read after the possible switch above, so it agrees with integrateInterval, which also picks
  // the root function by the final method number.
  solverInfo->solverRootFinding = work->dasslMethod != DASSL_WORT;

  INFO(work, 2) = 1; /* vector tolerances */
  for (long i = 0; i < n; ++i) {
    work->rtol[i] = data->simulationInfo.tolerance;
    // The absolute tolerance scales with the size the model declares for the state: tolerance 1e-6
    // and nominal 100 give 1e-4. The floor keeps it above zero when the nominal value is 0.
    work->atol[i] =
        data->simulationInfo.tolerance * fmax(fabs(data->modelData.realVarsData[i].attribute.nominal), 1e-32);
  }

  allocateOwnRing(data, work);
  return 0;
}

// Frees the record itself as well, so the caller must drop its pointer afterwards. Members that
// were not allocated are still null, because the record starts zero-filled, and are skipped or
// accepted by free.
int dassl_deinitial(DASSL_WORK* work) {
  if (!work) return 0;
  free(work->rwork);
  free(work->iwork);
  free(work->jroot);
  free(work->rpar);
  free(work->ipar);
  free(work->atol);
  free(work->rtol);
  free(work->info);
  free(work->ysave);
  free(work->delta_hh);
  free(work->newdelta);
  free(work->stateDer);
  if (work->simulationData) {
    // Goes by the ring's present length, not its capacity, so a ring that was only partly filled
    // is released correctly too.
    for (int i = 0; i < ringBufferLength(work->simulationData); ++i) {
      SIMULATION_DATA* point = (SIMULATION_DATA*)getRingData(work->simulationData, i);
      free(point->realVars);
      free(point->integerVars);
      free(point->booleanVars);
      free(point->stringVars);
    }
    freeRingBuffer(work->simulationData);
  }
  free(work->localData);
  free(work);
  return 0;
}

// Moves the counts since the last solver restart into the totals. Clearing the temporary values
// makes a second call harmless: 100 steps in total plus 40 new ones give 140, and calling again
// leaves 140.
void dassl_add_statistics(DASSL_WORK* work) {
  for (int k = 0; k < DASSL_STATISTICS; ++k) {
    work->dasslStatistics[k] += work->dasslStatisticsTmp[k];
    work->dasslStatisticsTmp[k] = 0;
  }
}

/* ----------------------------------------------------------------- step */

namespace {

// Carries dassl_step's arguments through the single void pointer of crv_run_protected.
struct StepCall {
  DATA* data;
  SOLVER_INFO* solverInfo;
  DASSL_WORK* work;
};

// The default case serves dassl, dasslwort and dasslsteps, which all use coloured differences. For
// the internal variant INFO(5) is 0, so the returned placeholder only fills the argument.
DASKR_JAC jacobianOf(int method) {
  switch (method) {
    case DASSL_SYMJAC:
      return JacobianSymbolic;
    case DASSL_NUMJAC:
      return JacobianOwnNum;
    case DASSL_COLOREDSYMJAC:
      return JacobianSymbolicColored;
    case DASSL_INTERNALNUMJAC:
      return dummy_Jacobian;
    default:
      return JacobianOwnNumColored;
  }
}

/* The solver calls up to the interval's end (or a root); runs inside the
 * step's catch point, so that a throw from the root function or a symbolic
 * Jacobian finds DATA's own ring given back. */
void integrateInterval(void* arg) {
  StepCall* call = (StepCall*)arg;
  DATA* data = call->data;
  SOLVER_INFO* solverInfo = call->solverInfo;
  DASSL_WORK* work = call->work;
  THREAD_DATA* threadData = data->threadData;
  int neq = (int)data->modelData.nStates;
  // Fixed before the loop, because the solver advances currentTime in place. From time 1.0 with
  // step 0.1 the target stays 1.1 for all internal steps; dasslsteps aims at the stop time at
  // once.
  double tout =
      work->dasslMethod == DASSL_STEPS ? data->simulationInfo.stopTime : solverInfo->currentTime + solverInfo->currentStepSize;
  const int variantWithoutRoots = work->dasslMethod == DASSL_WORT;
  DASKR_RT roots = variantWithoutRoots ? dummy_zeroCrossing : function_ZeroCrossingsDASSL;
  int* rootCount = variantWithoutRoots ? &work->ngdummy : &work->ng;
  int* jroot = variantWithoutRoots ? NULL : work->jroot;
  DASKR_JAC jacobian = jacobianOf(work->dasslMethod);

  infoStreamPrint(LOG_DASSL, 0, "Calling DASSL from %.15g to %.15g", solverInfo->currentTime, tout);
  do {
    infoStreamPrint(LOG_SOLVER, 0, "new step: time=%.15g", solverInfo->currentTime);
    // idid is 1 after an internal step that has not reached tout. That point is then kept as
    // history and the next step is written to a fresh one. idid survives between calls, so this
    // also applies to the first pass.
    if (work->idid == 1) rotateRingBuffer(data->simulationData, 1, (void**)data->localData);
    externalInputUpdate(data);
    data->callback->input_function(data);

    _daskr_ddaskr_(functionODE_residual, &neq, &solverInfo->currentTime, data->localData[0]->realVars,
                   work->stateDer, &tout, work->info, work->rtol, work->atol, &work->idid, work->rwork, &work->lrw,
                   work->iwork, &work->liw, (double*)work->rpar, work->ipar, jacobian, dummy_precondition, roots,
                   rootCount, jroot);

    // The callbacks put back the time they found, so the point reached gets its time only here,
    // before the model is evaluated on it.
    data->localData[0]->timeValue = solverInfo->currentTime;

    if (work->idid == -1) {
      fflush(stderr);
      fflush(stdout);
      warningStreamPrint(LOG_STDOUT, 0, "A large amount of work has been expended.(About 500 steps). Trying to continue ...");
      infoStreamPrint(LOG_DASSL, 0, "DASSL will try again...");
      // The solver gave up after its step allowance, not because of an error. INFO(1) = 1 lets the
      // next call continue from the history it has instead of starting over.
      INFO(work, 1) = 1;
    } else if (work->idid < 0) {
      // Other negative codes are left in idid, and dassl_step turns them into a message and a
      // result.
      return;
    }
    // idid 5 reports a root. It also ends the loop, so the event is handled by the caller.
    if (work->idid == 5) threadData->currentErrorStage = ERROR_STAGE_EVENT_SEARCH;

    if (work->dasslMethod == DASSL_STEPS) {
      // In this variant each internal step is an output point, so all variables are brought up to
      // date and the row is written here.
      updateContinuousSystem(data);
      if (crv_first_non_finite(data) >= 0) return; /* the loop reports it and writes nothing more */
      sim_result.emit(&sim_result, data);
    } else if (work->idid == 1) {
      // Completes an intermediate point with its derivatives and zero-crossing values before the
      // next pass rotates it into the history. The last point of the interval is not evaluated
      // here.
      data->callback->functionODE(data);
      data->callback->function_ZeroCrossingsEquations(data);
    }
    /* A stop request ends the interval at this internal step, and the loop
     * ends the run there: dasslsteps covers the whole horizon in one call. */
  } while ((work->idid == 1 || (work->idid == -1 && solverInfo->currentTime <= data->simulationInfo.stopTime)) &&
           crv_stop_requested() == CRV_STOP_NONE);
}

/* Copies the states of DATA's current point into the point current at entry
 * and gives DATA back the ring it had then. */
void giveBackRing(DATA* data, RINGBUFFER* ring, SIMULATION_DATA** localData, double time) {
  const long n = data->modelData.nStates;
  // When DATA's own ring was in use all along, as with dasslsteps, source and target would be the
  // same memory and there is nothing to copy. Otherwise only the states go over; derivatives and
  // algebraic variables of the target point are not updated.
  if (data->localData != localData) {
    memcpy(localData[0]->realVars, data->localData[0]->realVars, (size_t)n * sizeof(double));
  }
  data->simulationData = ring;
  data->localData = localData;
  data->localData[0]->timeValue = time;
}

// NULL means there is no specific text, as for -3; the caller then prints just its general line
// with the time.
const char* failureMessage(int idid) {
  switch (idid) {
    case -2:
      return "The error tolerances are too stringent";
    case -6:
      return "DDASSL had repeated error test failures on the last attempted step.";
    case -7:
      return "The corrector could not converge.";
    case -8:
      return "The matrix of partial derivatives is singular.";
    case -9:
      return "The corrector could not converge. There were repeated error test failures in this step.";
    case -10:
      return "A Modelica assert prevents the integrator to continue. For more information use -lv LOG_DASSL";
    case -11:
      return "IRES equal to -2 was encountered and control is being returned to the calling program.";
    case -12:
      return "DDASSL failed to compute the initial YPRIME.";
    case -33:
      return "The code has encountered trouble from which it cannot recover.";
    default:
      return NULL;
  }
}

// Passes on the listed codes and folds every other into -1: -7 stays -7, while -4 becomes -1.
int failureResult(int idid) {
  switch (idid) {
    case -2: case -3: case -6: case -7: case -8: case -9: case -10: case -11: case -12: case -33:
      return idid;
    default:
      return -1;
  }
}

// The positions are those where the solver leaves its state after a call, so this is meaningful
// only once a call has returned. IWORK 11 to 15 are the same counters dassl_step stores as
// statistics.
void printStepStatistics(DASSL_WORK* work, double currentTime) {
  if (!ACTIVE_STREAM(LOG_DASSL)) return;
  infoStreamPrint(LOG_DASSL, 1, "dassl call staistics: ");
  infoStreamPrint(LOG_DASSL, 0, "value of idid: %d", work->idid);
  infoStreamPrint(LOG_DASSL, 0, "current time value: %0.4g", currentTime);
  infoStreamPrint(LOG_DASSL, 0, "current integration time value: %0.4g", RWORK(work, 4));
  infoStreamPrint(LOG_DASSL, 0, "step size H to be attempted on next step: %0.4g", RWORK(work, 3));
  infoStreamPrint(LOG_DASSL, 0, "step size used on last successful step: %0.4g", RWORK(work, 7));
  infoStreamPrint(LOG_DASSL, 0, "the order of the method used on the last step: %d", IWORK(work, 8));
  infoStreamPrint(LOG_DASSL, 0, "the order of the method to be attempted on the next step: %d", IWORK(work, 7));
  infoStreamPrint(LOG_DASSL, 0, "number of steps taken so far: %d", IWORK(work, 11));
  infoStreamPrint(LOG_DASSL, 0, "number of calls of functionODE() : %d", IWORK(work, 12));
  infoStreamPrint(LOG_DASSL, 0, "number of calculation of jacobian : %d", IWORK(work, 13));
  infoStreamPrint(LOG_DASSL, 0, "total number of convergence test failures: %d", IWORK(work, 15));
  infoStreamPrint(LOG_DASSL, 0, "total number of error test failures: %d", IWORK(work, 14));
  messageClose(LOG_DASSL);
}

}  // namespace

// Advances the solution by one outer interval, or with dasslsteps towards the stop time. Returns 0
// when the target, a root or a stop request ended it, and a negative code when the solver failed.
// Model errors that leave the solver are thrown on. On each of these ways out DATA has its own
// ring again.
int dassl_step(DATA* data, SOLVER_INFO* solverInfo) {
  THREAD_DATA* threadData = data->threadData;
  DASSL_WORK* work = (DASSL_WORK*)solverInfo->solverData;
  RINGBUFFER* const ringAtEntry = data->simulationData;
  SIMULATION_DATA** const localDataAtEntry = data->localData;
  const long n = data->modelData.nStates;

  assertStreamPrint(threadData, work && work->rpar, "could not passed to DDASKR");
  // Set anew on every call, before anything can invoke a callback that reads them.
  work->rpar[0] = data;
  work->rpar[1] = work;

  if (solverInfo->didEventStep || work->idid == 0) {
    /* The restart resets the solver's counters: keep what they counted. The
     * loop has added them already after an event (this adds nothing then),
     * but not after a step it retried. */
    dassl_add_statistics(work);
    // Makes the solver start afresh. After an event its history describes a solution that may have
    // jumped, and on the first call there is no history yet.
    INFO(work, 1) = 0;
    work->idid = 0;
    // Brings the private ring in line with DATA's points, which an event may have changed, so that
    // the solver starts from the current states.
    copyRingBufferSimulationData(data, work->localData, work->simulationData);
    // The solver needs starting derivatives that fit the starting states; they come from the
    // previous point, right behind its n states.
    memcpy(work->stateDer, data->localData[1]->realVars + n, (size_t)n * sizeof(double));
  }

  const double tout =
      work->dasslMethod == DASSL_STEPS ? data->simulationInfo.stopTime : solverInfo->currentTime + solverInfo->currentStepSize;

  // Steps below 1e-13 are bridged by one explicit Euler step from the previous point, without
  // calling the solver. With state 2, derivative 3 and step 1e-14 the state grows by 3e-14. The
  // rings are not exchanged yet, so this writes to DATA's own point.
  if (solverInfo->currentStepSize < 1e-13) {
    infoStreamPrint(LOG_DASSL, 0, "Desired step to small try next one");
    infoStreamPrint(LOG_DASSL, 0, "Interpolate linear");
    for (long i = 0; i < n; ++i) {
      data->localData[0]->realVars[i] =
          data->localData[1]->realVars[i] + work->stateDer[i] * solverInfo->currentStepSize;
    }
    data->localData[0]->timeValue = tout;
    data->callback->functionODE(data);
    solverInfo->currentTime = tout;
    return 0;
  }

  if (work->dasslMethod != DASSL_STEPS) {
    // Both pointers must change together, since localData has to point into the ring being
    // rotated. Every callback reaches the points through DATA and so follows along.
    data->simulationData = work->simulationData;
    data->localData = work->localData;
  }

  StepCall call = {data, solverInfo, work};
  if (crv_run_protected(threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE, integrateInterval, &call)) {
    /* DATA must never keep the wrapper's ring: the work record may be freed
     * before the next step. */
    data->simulationData = ringAtEntry;
    data->localData = localDataAtEntry;
    // The error goes on to the outer catch point only now, with DATA restored.
    crv_rethrow(threadData);
  }

  // Code -1 is no failure here: the loop resumes after it and may end on it, for example when a
  // stop was requested.
  if (work->idid < 0 && work->idid != -1) {
    fflush(stderr);
    fflush(stdout);
    const char* message = failureMessage(work->idid);
    if (message) warningStreamPrint(LOG_STDOUT, 0, "%s", message);
    const int result = failureResult(work->idid);
    // The time argument is read from the solver's point before the function switches the pointers,
    // so DATA's point receives the time the solver reached.
    giveBackRing(data, ringAtEntry, localDataAtEntry, data->localData[0]->timeValue);
    warningStreamPrint(LOG_STDOUT, 0, "can't continue. time = %f", data->localData[0]->timeValue);
    return result;
  }

  if (work->dasslMethod != DASSL_STEPS) giveBackRing(data, ringAtEntry, localDataAtEntry, solverInfo->currentTime);

  printStepStatistics(work, solverInfo->currentTime);
  // Overwrites rather than adds, because the solver's counters run on from its last restart. IWORK
  // 11 to 15 are steps, residual calls, Jacobians, error test failures and convergence failures,
  // in that order.
  for (int k = 0; k < DASSL_STATISTICS; ++k) work->dasslStatisticsTmp[k] = IWORK(work, 11 + k);
  infoStreamPrint(LOG_DASSL, 0, "Finished DDASKR step.");
  return 0;
}

/* ------------------------------------------------- method-table hooks */

int dassl_method_setup(DATA* data, SOLVER_INFO* solverInfo) {
  infoStreamPrint(LOG_SOLVER, 0, "Initializing DASSL");
  DASSL_WORK* work = (DASSL_WORK*)calloc(1, sizeof(DASSL_WORK));
  assertStreamPrint(data->threadData, work != NULL, "out of memory");
  // Stored before the set-up runs, so that a runtime error in dassl_initial still leaves the
  // record reachable for dassl_method_release.
  solverInfo->solverData = work;
  return dassl_initial(data, solverInfo, work);
}

void dassl_method_release(DATA* data, SOLVER_INFO* solverInfo) {
  (void)data;
  dassl_deinitial((DASSL_WORK*)solverInfo->solverData);
  // The record is gone, and the null pointer makes a second release and the statistics hooks below
  // do nothing harmful.
  solverInfo->solverData = NULL;
}

void dassl_method_add_statistics(DATA* data, SOLVER_INFO* solverInfo) {
  (void)data;
  if (solverInfo->solverData) dassl_add_statistics((DASSL_WORK*)solverInfo->solverData);
}

// Returns a pointer into the work record, valid until the method is released; without a record the
// caller gets static zeros and needs no null check.
const int* dassl_method_statistics(DATA* data, SOLVER_INFO* solverInfo) {
  (void)data;
  static const int none[DASSL_STATISTICS] = {0, 0, 0, 0, 0};
  const DASSL_WORK* work = (const DASSL_WORK*)solverInfo->solverData;
  return work ? work->dasslStatistics : none;
}

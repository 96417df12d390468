/* The nonlinear program: the model at every collocation point, the objective,
 * the collocation and constraint residuals, their derivatives and the
 * Hessian of the Lagrangian by differences of the per-point Jacobians. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/model_data_helpers.h"
#include "optimization/optimizer.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
#include "util/flags.h"

namespace {

// Rounds a count of zero up to one, so that models without path or final constraints still get a
// valid pointer and NULL means lack of memory.
void* zeroed(THREAD_DATA* td, size_t count, size_t size) {
  void* p = calloc(count > 0 ? count : 1, size);
  assertStreamPrint(td, p != NULL, "out of memory");
  return p;
}

inline int rows(const OPTIMIZER_DATA* r) { return r->dim.nJ + 2; }
// With nJ = 3 and nv = 3 a point takes 5 * 3 = 15 doubles, and point 2 starts at 30. The size_t
// cast keeps the product out of int range limits on long horizons.
inline double* pointJ(OPTIMIZER_DATA* r, int p) { return r->J + (size_t)p * rows(r) * r->dim.nv; }
inline double* pointV(OPTIMIZER_DATA* r, int p) { return r->v + (size_t)p * r->dim.nReal; }

/* The signed entry of the differentiation matrix: row j (point), column q
 * (0 the start of the interval, 1..np the points). */
crv_ext dsigned(const OPTIMIZER_DATA* r, int j, int q) {
  // For implicit Euler the residual in constraintsBody becomes scaldt * der(x) + x_start - x_end,
  // so the start gets -1 and the point itself +1.
  if (r->dim.np == 1) return q == 0 ? -1.0L : 1.0L;
  // radauD is used as a table of magnitudes and the signs are kept here. Residuals and Jacobian
  // both read the coefficients through this function, which keeps the two consistent.
  static const int sign[3][4] = {{-1, 1, 1, -1}, {1, -1, 1, 1}, {-1, 1, -1, 1}};
  return sign[j][q] * r->radauD[j][q];
}

ANALYTIC_JACOBIAN* modelJacobian(OPTIMIZER_DATA* r, int which) {
  const MODEL_CALLBACKS* cb = r->data->callback;
  // Anything other than B or C selects D, so the caller must pass one of the three.
  const int index = which == OPT_JAC_B ? cb->jacobianIndexB : which == OPT_JAC_C ? cb->jacobianIndexC
                                                                                 : cb->jacobianIndexD;
  return &r->data->simulationInfo.analyticJacobians[index];
}

/* The pointers an evaluation moves are put back afterwards (also after a
 * throw); nested evaluations keep the outermost copy. */
void savePointers(OPTIMIZER_DATA* r) {
  // At depth 1 or more the model already points into the record, and saving again would lose the
  // model's own arrays.
  if (r->savedDepth++ > 0) return;
  for (int t = 0; t < 3; ++t) r->savedRealVars[t] = r->data->localData[t]->realVars;
  for (int w = OPT_JAC_B; w <= OPT_JAC_D; ++w)
    r->savedTmpVars[w] = r->der.jac[w].available ? modelJacobian(r, w)->tmpVars : NULL;
}

// A normal call undoes one level, and the pointers go back when the last level ends: depth 2
// becomes 1 with no change, depth 1 restores. With force all levels are dropped at once, as needed
// after a throw that skipped the inner calls. Without a saved copy nothing happens.
void restorePointers(OPTIMIZER_DATA* r, int force) {
  if (r->savedDepth == 0) return;
  if (!force && --r->savedDepth > 0) return;
  r->savedDepth = 0;
  for (int t = 0; t < 3; ++t) r->data->localData[t]->realVars = r->savedRealVars[t];
  for (int w = OPT_JAC_B; w <= OPT_JAC_D; ++w)
    if (r->der.jac[w].available) modelJacobian(r, w)->tmpVars = r->savedTmpVars[w];
}

/* The discrete state as it was at the start of the run. */
void restoreDiscrete(OPTIMIZER_DATA* r, int withStored) {
  // Integers, booleans, pre-values and relations are changed by an evaluation. Resetting them
  // gives evaluations a common start, so that results do not depend on which point was computed
  // before. With withStored 0 storedRelations is left as it is.
  DATA* data = r->data;
  const MODEL_DATA* md = &data->modelData;
  SIMULATION_INFO* si = &data->simulationInfo;
  if (md->nVariablesInteger > 0) {
    memcpy(data->localData[0]->integerVars, r->integerStart, (size_t)md->nVariablesInteger * sizeof(modelica_integer));
    memcpy(si->integerVarsPre, r->integerVarsPre, (size_t)md->nVariablesInteger * sizeof(modelica_integer));
  }
  if (md->nVariablesBoolean > 0) {
    memcpy(data->localData[0]->booleanVars, r->booleanStart, (size_t)md->nVariablesBoolean * sizeof(modelica_boolean));
    memcpy(si->booleanVarsPre, r->booleanVarsPre, (size_t)md->nVariablesBoolean * sizeof(modelica_boolean));
  }
  if (md->nVariablesReal > 0 && si->realVarsPre)
    memcpy(si->realVarsPre, r->realVarsPre, (size_t)md->nVariablesReal * sizeof(modelica_real));
  if (md->nRelations > 0) {
    memcpy(si->relationsPre, r->relationsPre, (size_t)md->nRelations * sizeof(crv_bool));
    memcpy(si->relations, r->relations, (size_t)md->nRelations * sizeof(crv_bool));
    if (withStored) memcpy(si->storedRelations, r->storedRelations, (size_t)md->nRelations * sizeof(crv_bool));
  }
}

void pointTimes(OPTIMIZER_DATA* r, int p) {
  // All three history slots get the same time, matching setPointStorage, which also gives them the
  // same values.
  for (int t = 0; t < 3; ++t) r->data->localData[t]->timeValue = (double)r->time.points[p];
}

/* Writes the point's scaled variables xp into the model (states into the
 * current realVars, inputs into inputVars) and evaluates it. */
void evaluatePoint(OPTIMIZER_DATA* r, const double* xp) {
  // The states and inputs must be in place before input_function and updateDiscreteSystem run,
  // since the remaining values are computed from them. The results land wherever
  // localData[0]->realVars points, which the caller chooses. A scaled 0.5 with vnom 100 enters the
  // model as 50.
  DATA* data = r->data;
  const int nx = r->dim.nx, nv = r->dim.nv;
  double* real = data->localData[0]->realVars;
  for (int k = 0; k < nx; ++k) real[k] = xp[k] * r->vnom[k];
  for (int k = nx; k < nv; ++k) data->simulationInfo.inputVars[k - nx] = xp[k] * r->vnom[k];
  data->callback->input_function(data);
  updateDiscreteSystem(data);
}

/* The value of storage row s at the current evaluation, unscaled. */
double rowValue(const OPTIMIZER_DATA* r, const double* real, int s, int finalRows) {
  // The derivatives follow the states in the real variables, so state row s is read at nx + s.
  // With nx = 2 and nc = 1, row 1 reads real[3], row 2 the path constraint, row 3 the Lagrange
  // term and row 4 the Mayer term. The last two indexes are -1 for a missing term, so callers must
  // skip those rows.
  const OPTIMIZER_DIM* d = &r->dim;
  if (finalRows) return real[d->firstFinalConstraint + s];
  if (s < d->nx) return real[d->nx + s];
  if (s < d->nJ) return real[d->firstPathConstraint + s - d->nx];
  if (s == d->nJ) return real[d->indexLagrange];
  return real[d->indexMayer];
}

/* Central differences of the model at point p (interval i, point j) whose
 * values are in the current realVars and whose scaled variables are xp:
 * the per-point rows (finalRows 0, storage rows) or the final constraints. */
void differencedJacobian(OPTIMIZER_DATA* r, const double* xp, double* matrix, int i, int j, int last, int finalRows) {
  DATA* data = r->data;
  const OPTIMIZER_DIM* d = &r->dim;
  const int nv = d->nv, nx = d->nx;
  const int nrows = finalRows ? d->ncf : rows(r);
  // The Mayer term counts at the end of the horizon, so its row stays zero at other points.
  const int haveLagrange = r->der.lagrangeAvailable, haveMayer = r->der.mayerAvailable && last;
  double* base = data->localData[0]->realVars;
  double* keep[3];
  // The three slots are turned to scratchUp below. base keeps the unperturbed values throughout.
  for (int t = 0; t < 3; ++t) keep[t] = data->localData[t]->realVars;
  // The tail of scratchUp, which allocate_der_struct makes nReal + nv long for this purpose.
  double* xw = r->scratchUp + d->nReal; /* nv scaled variables after the values */
  memset(matrix, 0, (size_t)nrows * nv * sizeof(double));
  for (int col = 0; col < nv; ++col) {
    // The step grows with the variable but does not fall below 6e-6: x = 0.1 gives 6e-6 and x = 20
    // gives 1.2e-4. The variables are scaled, so 1 is a natural size.
    const double delta = 6e-6 * fmax(fabs(xp[col]), 1.0);
    for (int side = 0; side < 2; ++side) {
      // Both sides start from the same values, so that nothing computed for one perturbation
      // carries over into the next.
      memcpy(r->scratchUp, base, (size_t)d->nReal * sizeof(double));
      memcpy(xw, xp, (size_t)nv * sizeof(double));
      xw[col] += side == 0 ? delta : -delta;
      for (int t = 0; t < 3; ++t) data->localData[t]->realVars = r->scratchUp;
      // An event triggered by one side would otherwise change the discrete state the other side
      // starts from.
      restoreDiscrete(r, 1);
      evaluatePoint(r, xw);
      for (int s = 0; s < nrows; ++s) {
        if (!finalRows && s == d->nJ && !haveLagrange) continue;
        if (!finalRows && s == d->nJ + 1 && !haveMayer) continue;
        const double value = rowValue(r, r->scratchUp, s, finalRows);
        // Collects the upper value minus the lower one; the division follows after both sides. For
        // f = x * x at x = 3 the step is 1.8e-5, the difference 2.16e-4 and the quotient by 3.6e-5
        // gives 6.
        matrix[s * nv + col] += side == 0 ? value : -value;
      }
    }
    for (int s = 0; s < nrows; ++s) {
      const crv_ext g = (crv_ext)matrix[s * nv + col] / (2.0L * delta); /* per scaled variable */
      // The same factors as in diffSynColoredOptimizerSystem: scaldt for state rows and dtw for
      // the Lagrange row. Path, Mayer and final rows stay unscaled. Both ways of building the
      // matrix must agree, as their readers do not tell them apart.
      crv_ext scale = 1.0L;
      if (!finalRows && s < nx) scale = r->scaldt[i * nx + s];
      if (!finalRows && s == d->nJ) scale = r->dtw[i * d->np + j];
      matrix[s * nv + col] = (double)(scale * g);
    }
  }
  /* back to the unperturbed point */
  for (int t = 0; t < 3; ++t) data->localData[t]->realVars = keep[t];
  for (int k = nx; k < nv; ++k) data->simulationInfo.inputVars[k - nx] = xp[k] * r->vnom[k];
}

/* The model part of the Jacobian of point (i, j), storage rows. */
void pointJacobian(OPTIMIZER_DATA* r, const double* xp, double* matrix, int i, int j) {
  // Leaves out the collocation coefficients, which jacobianEntries adds. The caller must have set
  // the storage and evaluated the point just before, as both ways start from the model's current
  // values.
  const OPTIMIZER_DIM* d = &r->dim;
  const int last = i == d->nsi - 1 && j == d->np - 1;
  if (r->der.finiteDifferences) {
    differencedJacobian(r, xp, matrix, i, j, last, 0);
    return;
  }
  // The coloured evaluation writes just the entries of the sparsity pattern, so the others have to
  // be cleared first.
  memset(matrix, 0, (size_t)rows(r) * d->nv * sizeof(double));
  // C adds the Mayer row, which matters at the last point alone. Without C the last point uses B
  // like the others.
  const int which = last && r->der.jac[OPT_JAC_C].available ? OPT_JAC_C : OPT_JAC_B;
  if (r->der.jac[which].available) diffSynColoredOptimizerSystem(r, matrix, i, j, which);
}

void finalJacobian(OPTIMIZER_DATA* r, const double* xp, double* matrix) {
  const OPTIMIZER_DIM* d = &r->dim;
  // Works on the last collocation point, whose values must be the model's current ones. With no
  // final constraints the matrix is not touched.
  if (d->ncf == 0) return;
  if (r->der.jac[OPT_JAC_D].available)
    diffSynColoredOptimizerSystemF(r, matrix);
  else if (r->der.finiteDifferences)
    differencedJacobian(r, xp, matrix, d->nsi - 1, d->np - 1, 1, 1);
}

// Points the model straight at the storage of point p, so an evaluation writes its row of v
// without a copy. The Jacobian's temporaries change with it, which keeps those of different points
// apart. savePointers must have run before.
void setPointStorage(OPTIMIZER_DATA* r, int p, double* real) {
  for (int t = 0; t < 3; ++t) r->data->localData[t]->realVars = real;
  pointTimes(r, p);
  for (int w = OPT_JAC_B; w <= OPT_JAC_D; ++w) {
    OPTIMIZER_JACOBIAN* jac = &r->der.jac[w];
    if (jac->available && jac->tmpVarsSize > 0)
      modelJacobian(r, w)->tmpVars = jac->tmpCopies + (size_t)p * jac->tmpVarsSize;
  }
}

/* ------------------------------------------------ callback protection */

typedef void (*CallbackBody)(OPTIMIZER_DATA* r, void* args);
// Carries the body and its arguments through the single pointer that the protected runner hands
// on.
struct Protected {
  OPTIMIZER_DATA* r;
  CallbackBody body;
  void* args;
};

void protectedBody(void* arg) {
  Protected* p = (Protected*)arg;
  p->body(p->r, p->args);
}

/* Runs body under its own catch point: a model error must not jump across
 * the solver's frames. It is kept and raised after the solver returned. */
int protect(OPTIMIZER_DATA* r, CallbackBody body, void* args) {
  // After one model error later callbacks give up at once, without evaluating the model again.
  if (r->callbackFailed) return 0;
  Protected p = {r, body, args};
  if (crv_run_protected(r->data->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, protectedBody, &p)) {
    // The error may have left the body at any depth, so all levels are undone together. The 0
    // returned below tells the solver that the evaluation failed.
    restorePointers(r, 1);
    r->callbackFailed = 1;
    return 0;
  }
  return 1;
}

}  // namespace

/* --------------------------------------------------- model evaluation */

void crv_optimizer_restore_model(OPTIMIZER_DATA* r) { restorePointers(r, 1); }

// Runs through all points in order and leaves their values in v and, if asked, their Jacobians in
// J and JF. The callbacks read these arrays, so they hold good for the last x passed in.
void optData2ModelData(OPTIMIZER_DATA* r, const double* x, int jacobianFlag) {
  const OPTIMIZER_DIM* d = &r->dim;
  savePointers(r);
  // One reset for the whole sweep: the discrete state then passes from point to point along the
  // horizon.
  restoreDiscrete(r, 1);
  for (int i = 0; i < d->nsi; ++i)
    for (int j = 0; j < d->np; ++j) {
      const int p = i * d->np + j;
      setPointStorage(r, p, pointV(r, p));
      evaluatePoint(r, x + (size_t)p * d->nv);
      // Must directly follow the evaluation, since the Jacobian code reads the values and
      // temporaries of the current point.
      if (jacobianFlag) pointJacobian(r, x + (size_t)p * d->nv, pointJ(r, p), i, j);
    }
  // Placed after the loop because the model then still points at the last point, the one the final
  // constraints belong to.
  if (jacobianFlag && d->ncf > 0) finalJacobian(r, x + (size_t)(d->nt - 1) * d->nv, r->JF);
  restorePointers(r, 0);
}

// Columns of one colour share no row, so one call of the column function yields all of them
// together. If three columns have the colours 1, 2, 1, two calls are enough and the first covers
// columns 0 and 2. The pattern then tells which column owns a result.
void diffSynColoredOptimizerSystem(OPTIMIZER_DATA* r, double* matrix, int i, int j, int which) {
  DATA* data = r->data;
  const OPTIMIZER_DIM* d = &r->dim;
  if (which != OPT_JAC_B && which != OPT_JAC_C)
    throwStreamPrint(data->threadData, "unsupported jacobian %i for the optimizer", which);
  ANALYTIC_JACOBIAN* jac = modelJacobian(r, which);
  OPTIMIZER_JACOBIAN* own = &r->der.jac[which];
  const int* rowMap = which == OPT_JAC_B ? r->der.rowMapB : r->der.rowMapC;
  int (*column)(DATA*) = which == OPT_JAC_B ? data->callback->functionJacB_column : data->callback->functionJacC_column;
  double* seedsSaved = jac->seedVars;
  const int nv = d->nv;
  for (int c = 1; c <= own->colorCount; ++c) {
    // The seeds hold nominal values instead of ones, so the results are already derivatives by the
    // scaled variables.
    jac->seedVars = own->colourSeeds + (size_t)(c - 1) * own->sizeCols;
    column(data);
    for (int col = 0; col < own->sizeCols && col < nv; ++col) {
      if (jac->sparsePattern.columnColors[col] != c) continue;
      for (int nz = own->columnStarts[col]; nz < own->columnStarts[col + 1]; ++nz) {
        const int row = (int)jac->sparsePattern.rowIndexes[nz];
        // The model may place its Lagrange and Mayer rows between the others; the map moves them
        // to the fixed rows nJ and nJ + 1.
        const int s = rowMap[row];
        const double g = jac->resultVars[row];
        // The state rows and the Lagrange row take their time weights here, so the callbacks can
        // use the stored entries as they are. A Lagrange or Mayer row without such a term is
        // ignored.
        if (s < d->nx)
          matrix[s * nv + col] = (double)(r->scaldt[i * d->nx + s] * g);
        else if (s < d->nJ)
          matrix[s * nv + col] = g;
        else if (s == d->nJ && r->der.lagrangeAvailable)
          matrix[s * nv + col] = (double)(r->dtw[i * d->np + j] * g);
        else if (s == d->nJ + 1 && r->der.mayerAvailable)
          matrix[s * nv + col] = g;
      }
    }
  }
  // The seed pointer was lent to the colour tables and goes back to the model's own array.
  jac->seedVars = seedsSaved;
}

void diffSynColoredOptimizerSystemF(OPTIMIZER_DATA* r, double* matrix) {
  DATA* data = r->data;
  const OPTIMIZER_DIM* d = &r->dim;
  // D needs no row map and no time weights: row f of the model is final constraint f, taken at a
  // single time.
  if (d->ncf <= 0) return;
  ANALYTIC_JACOBIAN* jac = modelJacobian(r, OPT_JAC_D);
  OPTIMIZER_JACOBIAN* own = &r->der.jac[OPT_JAC_D];
  double* seedsSaved = jac->seedVars;
  memset(matrix, 0, (size_t)d->ncf * d->nv * sizeof(double));
  for (int c = 1; c <= own->colorCount; ++c) {
    jac->seedVars = own->colourSeeds + (size_t)(c - 1) * own->sizeCols;
    data->callback->functionJacD_column(data);
    for (int col = 0; col < own->sizeCols && col < d->nv; ++col) {
      if (jac->sparsePattern.columnColors[col] != c) continue;
      for (int nz = own->columnStarts[col]; nz < own->columnStarts[col + 1]; ++nz) {
        const int row = (int)jac->sparsePattern.rowIndexes[nz];
        if (row < d->ncf) matrix[row * d->nv + col] = jac->resultVars[row];
      }
    }
  }
  jac->seedVars = seedsSaved;
}

/* --------------------------------------------------------- structures */

int crv_optimizer_nele_jac(const OPTIMIZER_DATA* r) {
  // Must equal the number of entries jacobianEntries produces. The first product counts the state
  // entries that link different points. With nsi = 2, np = 3 and nx = 1 it is 3 * 5 = 15: two
  // other points for each of 6 rows, and the previous end for the 3 rows of the second interval.
  const OPTIMIZER_DIM* d = &r->dim;
  return d->np * ((d->nt - 1) * d->nx + d->nsi * d->nnzJacPoint) + d->nnzJacFinal;
}

namespace {

void printPattern(const unsigned char* pattern, int nrows, int ncols) {
  for (int a = 0; a < nrows; ++a) {
    printf("\n");
    for (int b = 0; b < ncols; ++b) printf("%s ", pattern[a * ncols + b] ? "*" : "0");
  }
}

void printRule(char ch, int n) {
  printf("\n");
  for (int k = 0; k < n; ++k) putchar(ch);
}

/* pattern[a][b] = 1 when the row has both a and b. */
void outerPattern(unsigned char* out, const unsigned char* row, int nv) {
  // A second derivative by a and b can be nonzero only if the row depends on both. A row with the
  // pattern 1, 0, 1 marks (0,0), (0,2), (2,0) and (2,2).
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b) out[a * nv + b] = row[a] && row[b];
}

/* Reads one of the model's symbolic Jacobians into the optimizer's copy. */
void takeJacobian(OPTIMIZER_DATA* r, int which, unsigned char* pattern, const int* rowMap, int nrows) {
  // Copies the sizes, builds one seed vector per colour and marks the pattern in storage rows.
  // Without a rowMap the model's rows are used directly, as for D.
  THREAD_DATA* td = r->data->threadData;
  ANALYTIC_JACOBIAN* jac = modelJacobian(r, which);
  OPTIMIZER_JACOBIAN* own = &r->der.jac[which];
  const int nv = r->dim.nv;
  own->sizeCols = (int)jac->sizeCols;
  own->sizeRows = (int)jac->sizeRows;
  own->colorCount = (int)jac->sparsePattern.colorCount;
  own->columnStarts = (int*)zeroed(td, (size_t)own->sizeCols + 1, sizeof(int));
  // The model stores where columns end. Shifted by one behind a leading zero these become starts:
  // the ends 2, 3, 5 give 0, 2, 3, 5, and column c covers starts[c] up to starts[c + 1].
  for (int col = 0; col < own->sizeCols; ++col) own->columnStarts[col + 1] = (int)jac->sparsePattern.columnEnds[col];
  own->colourSeeds = (double*)zeroed(td, (size_t)own->colorCount * own->sizeCols, sizeof(double));
  for (int c = 1; c <= own->colorCount; ++c)
    for (int col = 0; col < own->sizeCols; ++col) {
      if (jac->sparsePattern.columnColors[col] != c) continue;
      // A colour's seed is nonzero in its own columns alone; the rest stay at the zeros from the
      // allocation.
      if (col < nv) own->colourSeeds[(size_t)(c - 1) * own->sizeCols + col] = r->vnom[col];
      for (int nz = own->columnStarts[col]; nz < own->columnStarts[col + 1]; ++nz) {
        const int row = (int)jac->sparsePattern.rowIndexes[nz];
        const int s = rowMap ? rowMap[row] : row;
        if (s >= 0 && s < nrows && col < nv) pattern[s * nv + col] = 1;
      }
    }
  own->tmpVarsSize = (int)jac->sizeTmpVars;
  if (own->tmpVarsSize > 0) {
    own->tmpCopies = (double*)zeroed(td, (size_t)r->dim.nt * own->tmpVarsSize, sizeof(double));
    // Each point begins with the temporaries the model holds now, so values already set in them
    // are kept.
    for (int p = 0; p < r->dim.nt; ++p)
      memcpy(own->tmpCopies + (size_t)p * own->tmpVarsSize, jac->tmpVars, (size_t)own->tmpVarsSize * sizeof(double));
  }
}

}  // namespace

// The order matters here: the Jacobians and objective terms are asked for first, then come the row
// maps, the patterns built with them, the counts and last the arrays sized by the counts.
void allocate_der_struct(OPTIMIZER_DER* der, OPTIMIZER_DATA* r, DATA* data) {
  THREAD_DATA* td = data->threadData;
  OPTIMIZER_DIM* d = &r->dim;
  const MODEL_CALLBACKS* cb = data->callback;
  const int nv = d->nv, nJ = d->nJ, nx = d->nx, ncf = d->ncf, nt = d->nt;

  d->keepHessian = 0;
  if (crv_flag[FLAG_KEEP_HESSIAN]) {
    /* checked by the standalone driver; text that is no number reads as 0 */
    crv_flagValueInt(FLAG_KEEP_HESSIAN, &d->keepHessian);
    if (d->keepHessian < 0) {
      warningStreamPrint(LOG_STDOUT, 0, "not support %i for keep hessian-matrix constant.", d->keepHessian);
      d->keepHessian = 0;
    }
  }

  der->jac[OPT_JAC_G].available = 0;
  // An initializer that returns 0 means that the model has this Jacobian.
  der->jac[OPT_JAC_A].available = cb->initialAnalyticJacobianA(data) == 0;
  der->jac[OPT_JAC_B].available = cb->initialAnalyticJacobianB(data) == 0;
  der->jac[OPT_JAC_C].available = cb->initialAnalyticJacobianC(data) == 0;
  der->jac[OPT_JAC_D].available = cb->initialAnalyticJacobianD(data) == 0;
  der->finiteDifferences = !der->jac[OPT_JAC_B].available;
  d->nnzJacPoint = d->nnzJacFinal = 0;

  der->mayerRowC = der->lagrangeRowB = der->lagrangeRowC = -1;
  modelica_real* mayerValue = NULL;
  modelica_real* lagrangeValue = NULL;
  der->mayerAvailable = cb->mayer(data, &mayerValue, &der->mayerRowC) >= 0;
  der->lagrangeAvailable = cb->lagrange(data, &lagrangeValue, &der->lagrangeRowB, &der->lagrangeRowC) >= 0;
  // A term that is not available must not leave a pointer behind, because the indexes below are
  // formed from it.
  if (!der->mayerAvailable) mayerValue = NULL;
  if (!der->lagrangeAvailable) lagrangeValue = NULL;
  /* a Mayer term needs C and final constraints need D; without them the
   * whole model part comes from differences */
  if ((der->mayerAvailable && !der->jac[OPT_JAC_C].available) || (ncf > 0 && !der->jac[OPT_JAC_D].available))
    der->finiteDifferences = 1;
  const double* real = data->localData[0]->realVars;
  // The model returns a pointer into the current real variables, and its distance from their start
  // is the index. This works while localData[0] still holds the array the pointer refers to.
  d->indexMayer = mayerValue ? (int)(mayerValue - real) : -1;
  d->indexLagrange = lagrangeValue ? (int)(lagrangeValue - real) : -1;

  /* storage row of every model row */
  der->rowMapB = (int*)zeroed(td, (size_t)nJ + 1, sizeof(int));
  der->rowMapC = (int*)zeroed(td, (size_t)nJ + 2, sizeof(int));
  // Rows other than the Lagrange row keep their order. With nJ = 3 and the Lagrange row at 1 the
  // map is 0, 3, 1, 2.
  for (int row = 0, next = 0; row < nJ + 1; ++row)
    der->rowMapB[row] = der->lagrangeAvailable && row == der->lagrangeRowB ? nJ : next++;
  // The same with two special rows: for nJ = 2, Lagrange row 0 and Mayer row 3 the map is 2, 0, 1,
  // 3.
  for (int row = 0, next = 0; row < nJ + 2; ++row) {
    if (der->lagrangeAvailable && row == der->lagrangeRowC)
      der->rowMapC[row] = nJ;
    else if (der->mayerAvailable && row == der->mayerRowC)
      der->rowMapC[row] = nJ + 1;
    else
      der->rowMapC[row] = next++;
  }

  const int nrows = nJ + 2;
  der->patternB = (unsigned char*)zeroed(td, (size_t)nrows * nv, 1);
  der->patternC = (unsigned char*)zeroed(td, (size_t)nrows * nv, 1);
  der->patternD = (unsigned char*)zeroed(td, (size_t)(ncf > 0 ? ncf : 1) * nv, 1);
  if (der->finiteDifferences) {
    /* differences of the model: every entry may be a nonzero */
    for (int s = 0; s < nJ; ++s)
      for (int col = 0; col < nv; ++col) der->patternB[s * nv + col] = der->patternC[s * nv + col] = 1;
    if (der->lagrangeAvailable)
      for (int col = 0; col < nv; ++col) der->patternB[nJ * nv + col] = der->patternC[nJ * nv + col] = 1;
    if (der->mayerAvailable)
      for (int col = 0; col < nv; ++col) der->patternC[(nJ + 1) * nv + col] = 1;
    // C was not read in, so it has to count as absent for pointJacobian and the pointer handling.
    der->jac[OPT_JAC_C].available = 0;
  } else {
    takeJacobian(r, OPT_JAC_B, der->patternB, der->rowMapB, nrows);
    if (der->jac[OPT_JAC_C].available) takeJacobian(r, OPT_JAC_C, der->patternC, der->rowMapC, nrows);
  }
  if (ncf > 0) {
    if (der->jac[OPT_JAC_D].available)
      takeJacobian(r, OPT_JAC_D, der->patternD, NULL, ncf);
    else if (der->finiteDifferences)
      memset(der->patternD, 1, (size_t)ncf * nv);
  } else {
    der->jac[OPT_JAC_D].available = 0;
  }
  if (!der->jac[OPT_JAC_C].available && !der->finiteDifferences) {
    /* the last point uses B: its Mayer row stays empty */
    memcpy(der->patternC, der->patternB, (size_t)nrows * nv);
  }

  der->pointPattern = (unsigned char*)zeroed(td, (size_t)(nJ > 0 ? nJ : 1) * nv, 1);
  // Takes the first nJ rows, without the objective rows. One pattern serves all points, as the
  // program's structure is repeated from point to point.
  memcpy(der->pointPattern, der->patternB, (size_t)nJ * nv);
  for (int s = 0; s < nJ * nv; ++s) d->nnzJacPoint += der->pointPattern[s];
  for (int s = 0; s < ncf * nv; ++s) d->nnzJacFinal += der->patternD[s];
  der->lagrangeGradPattern = (unsigned char*)zeroed(td, nv, 1);
  der->mayerGradPattern = (unsigned char*)zeroed(td, nv, 1);
  if (der->lagrangeAvailable) memcpy(der->lagrangeGradPattern, der->patternB + nJ * nv, (size_t)nv);
  if (der->mayerAvailable) memcpy(der->mayerGradPattern, der->patternC + (nJ + 1) * nv, (size_t)nv);

  const int printing = ACTIVE_STREAM(LOG_IPOPT_JAC) || ACTIVE_STREAM(LOG_IPOPT_HESSE);
  if (printing) {
    printf("\nJacabian Structure %i x %i", nJ, nv);
    printRule('=', 56);
    printPattern(der->pointPattern, nJ, nv);
    if (ncf > 0) {
      printRule('-', 55);
      printf("\nfinal constraint(s)");
      printPattern(der->patternD, ncf, nv);
    }
    printRule('=', 56);
    printf("\nGradient Structure");
    printRule('=', 56);
    if (der->lagrangeAvailable) {
      printf("\nlagrange");
      printRule('-', 56);
      printPattern(der->lagrangeGradPattern, 1, nv);
    }
    if (der->mayerAvailable) {
      printf("\nmayer");
      printRule('-', 56);
      printPattern(der->mayerGradPattern, 1, nv);
    }
  }

  const size_t block = (size_t)nv * nv;
  der->rowHessPatterns = (unsigned char*)zeroed(td, (size_t)(nJ > 0 ? nJ : 1) * block, 1);
  der->finalHessPatterns = (unsigned char*)zeroed(td, (size_t)(ncf > 0 ? ncf : 1) * block, 1);
  der->lagrangeHessPattern = (unsigned char*)zeroed(td, block, 1);
  der->mayerHessPattern = (unsigned char*)zeroed(td, block, 1);
  der->hessPattern = (unsigned char*)zeroed(td, block, 1);
  der->hessPatternLast = (unsigned char*)zeroed(td, block, 1);
  // Built before the state diagonal is added to pointPattern below. That diagonal comes from the
  // collocation polynomial, which is linear in the variables and has no second derivatives.
  for (int s = 0; s < nJ; ++s) outerPattern(der->rowHessPatterns + s * block, der->pointPattern + s * nv, nv);
  for (int f = 0; f < ncf; ++f) outerPattern(der->finalHessPatterns + f * block, der->patternD + f * nv, nv);
  outerPattern(der->lagrangeHessPattern, der->lagrangeGradPattern, nv);
  outerPattern(der->mayerHessPattern, der->mayerGradPattern, nv);
  d->nnzHess = d->nnzHessLast = d->nnzHessUpper = d->nnzHessLastUpper = 0;
  // An entry exists if the Lagrange term or one of the constraint rows has it. The last point adds
  // the Mayer term and the final constraints, so its pattern contains the general one.
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b) {
      const size_t e = (size_t)a * nv + b;
      int h = der->lagrangeHessPattern[e];
      for (int s = 0; s < nJ; ++s) h |= der->rowHessPatterns[s * block + e];
      int hl = h | der->mayerHessPattern[e];
      for (int f = 0; f < ncf; ++f) hl |= der->finalHessPatterns[f * block + e];
      der->hessPattern[e] = (unsigned char)h;
      der->hessPatternLast[e] = (unsigned char)hl;
      d->nnzHess += h;
      d->nnzHessLast += hl;
      // The patterns are symmetric, so this count also fits the lower triangle that
      // hessianStructure lists.
      if (a <= b) {
        d->nnzHessUpper += h;
        d->nnzHessLastUpper += hl;
      }
    }
  if (printing) {
    printRule('=', 56);
    printf("\nHessian Structure %i x %i\tnz = %i", nv, nv, d->nnzHess);
    printRule('=', 56);
    printPattern(der->hessPattern, nv, nv);
    if (d->nnzHessLast != d->nnzHess) {
      printRule('=', 56);
      printf("\nHessian Structure %i x %i for t = stopTime \tnz = %i", nv, nv, d->nnzHessLast);
      printRule('=', 56);
      printPattern(der->hessPatternLast, nv, nv);
    }
    printf("\n");
  }

  // A state's own collocation coefficient makes this entry nonzero even where the model does not
  // depend on the state. The count grows with it, or crv_optimizer_nele_jac would come out too
  // small.
  for (int k = 0; k < nx; ++k)
    if (!der->pointPattern[k * nv + k]) {
      der->pointPattern[k * nv + k] = 1;
      ++d->nnzJacPoint;
    }

  r->J = (double*)zeroed(td, (size_t)nt * nrows * nv, sizeof(double));
  r->Jwork = (double*)zeroed(td, (size_t)nrows * nv, sizeof(double));
  r->JF = (double*)zeroed(td, (size_t)(ncf > 0 ? ncf : 1) * nv, sizeof(double));
  r->JFwork = (double*)zeroed(td, (size_t)(ncf > 0 ? ncf : 1) * nv, sizeof(double));
  // Room for the rows of a single point; hessianValues clears and reuses it from point to point.
  r->Hrow = (crv_ext*)zeroed(td, (size_t)(nJ > 0 ? nJ : 1) * block, sizeof(crv_ext));
  r->HL = (crv_ext*)zeroed(td, block, sizeof(crv_ext));
  r->HM = (crv_ext*)zeroed(td, block, sizeof(crv_ext));
  r->HF = (crv_ext*)zeroed(td, (size_t)(ncf > 0 ? ncf : 1) * block, sizeof(crv_ext));
  /* the differences need the values and nv scaled variables */
  free(r->scratchUp);
  free(r->scratch);
  r->scratchUp = (double*)zeroed(td, (size_t)d->nReal + nv, sizeof(double));
  r->scratch = (double*)zeroed(td, (size_t)d->nReal + nv, sizeof(double));
  // All points but the last share one pattern. With 6 points, 4 general entries and 6 at the end
  // this is 5 * 4 + 6 = 26.
  r->neleHess = (nt - 1) * d->nnzHessUpper + d->nnzHessLastUpper;
  if (d->keepHessian > 0) r->keptHessian = (double*)zeroed(td, (size_t)r->neleHess, sizeof(double));
  // Chosen so that the structure request, which also counts, brings the counter to keepHessian and
  // the first request for values computes the matrix. With keepHessian = 3 the counter goes from 2
  // to 3, and the first values find 3 > 3 false.
  d->hessianCounter = d->keepHessian - 1;
}

/* ------------------------------------------------------------ callbacks */

namespace {

// One set of arguments for the objective, gradient, constraints and Jacobian. out takes the
// result; for the Jacobian a NULL there asks for the structure in iRow and jCol.
struct EvalArgs {
  const double* x;
  int newX;
  double* out;
  int* iRow;
  int* jCol;
  double objFactor;
  const double* lambda;
};

void objectiveBody(OPTIMIZER_DATA* r, void* a) {
  EvalArgs* e = (EvalArgs*)a;
  const OPTIMIZER_DIM* d = &r->dim;
  ++r->evalF;
  // The Jacobians are computed along with the values, because later callbacks for the same x
  // arrive without newX and read them from J and JF. A 0 here would leave those outdated.
  if (e->newX) optData2ModelData(r, e->x, 1);
  crv_ext value = 0.0L;
  if (r->der.lagrangeAvailable) {
    const int L = d->indexLagrange;
    // The last interval has its own width, so its sum is kept apart. For one point per interval
    // with weight 1, dt = 0.5, dtLast = 0.4 and the values 2, 3, 5, the integral is 0.5 * 5 + 0.4
    // * 5 = 4.5.
    crv_ext inner = 0.0L, lastSum = 0.0L;
    for (int j = 0; j < d->np; ++j) {
      crv_ext s = 0.0L;
      for (int i = 0; i < d->nsi - 1; ++i) s += r->v[(size_t)(i * d->np + j) * d->nReal + L];
      inner += r->radauB[j] * s;
      lastSum += r->radauB[j] * r->v[(size_t)((d->nsi - 1) * d->np + j) * d->nReal + L];
    }
    value += r->time.dt * inner + r->time.dtLast * lastSum;
  }
  // The Mayer term is the model's value at the final point, without a weight.
  if (r->der.mayerAvailable) value += r->v[(size_t)(d->nt - 1) * d->nReal + d->indexMayer];
  *e->out = (double)value;
}

void gradientBody(OPTIMIZER_DATA* r, void* a) {
  EvalArgs* e = (EvalArgs*)a;
  const OPTIMIZER_DIM* d = &r->dim;
  ++r->evalGradF;
  if (e->newX) optData2ModelData(r, e->x, 1);
  const int nv = d->nv;
  for (int p = 0; p < d->nt; ++p) {
    const double* Jp = pointJ(r, p);
    // The Lagrange row already carries its time weight, so it is copied as it stands. Writing
    // zeros otherwise matters, since the Mayer part below is added to what is there.
    for (int col = 0; col < nv; ++col) e->out[p * nv + col] = r->der.lagrangeAvailable ? Jp[d->nJ * nv + col] : 0.0;
  }
  if (r->der.mayerAvailable) {
    const double* Jp = pointJ(r, d->nt - 1);
    for (int col = 0; col < nv; ++col) e->out[(d->nt - 1) * nv + col] += Jp[(d->nJ + 1) * nv + col];
  }
}

/* The largest collocation error, or path-constraint distance to its bounds. */
void printLargestError(const OPTIMIZER_DATA* r, const double* g) {
  const OPTIMIZER_DIM* d = &r->dim;
  // Starting below zero lets the first row count even if its error is 0. If no row qualifies,
  // nothing is printed.
  double worst = -1.0;
  int worstRow = -1, worstPoint = -1;
  for (int p = 0; p < d->nt; ++p) {
    // Path constraints of the last interval are left out of the search, while its collocation rows
    // take part.
    const int lastInterval = p / d->np == d->nsi - 1;
    for (int s = 0; s < d->nJ; ++s) {
      const double value = g[(size_t)p * d->nJ + s];
      double error;
      if (s < d->nx) {
        error = fabs(value);
      } else if (!lastInterval) {
        const double lo = r->gL[(size_t)p * d->nJ + s], hi = r->gU[(size_t)p * d->nJ + s];
        error = fmax(fabs(value - hi), fabs(value - lo));
      } else {
        continue;
      }
      if (error > worst) {
        worst = error;
        worstRow = s;
        worstPoint = p;
      }
    }
  }
  if (worstRow < 0) return;
  const double t = (double)r->time.points[worstPoint];
  if (worstRow < d->nx)
    printf("\nmax error for |%s(%g) - collocation_poly| = %g\n", r->data->modelData.realVarsData[worstRow].info.name, t,
           worst);
  else
    printf("\nmax error for |cosntrain[%i](%g)| = %g\n", worstRow - d->nx, t, worst);
}

// Writes g in the order of the bounds gL and gU: for each point the collocation residuals, then
// the path constraints, and the final constraints at the end. A residual is the weighted
// derivative from the model minus the derivative of the collocation polynomial, and is zero at a
// solution.
void constraintsBody(OPTIMIZER_DATA* r, void* a) {
  EvalArgs* e = (EvalArgs*)a;
  const OPTIMIZER_DIM* d = &r->dim;
  ++r->evalG;
  if (e->newX) optData2ModelData(r, e->x, 1);
  const int nv = d->nv, nx = d->nx, np = d->np, nJ = d->nJ;
  const double* x = e->x;
  for (int i = 0; i < d->nsi; ++i)
    for (int j = 0; j < np; ++j) {
      const int p = i * np + j;
      const double* vp = r->v + (size_t)p * d->nReal;
      double* g = e->out + (size_t)p * nJ;
      for (int k = 0; k < nx; ++k) {
        // An interval starts at the last point of the one before: with np = 3, interval 2 starts
        // from point 5. The first interval starts from the fixed initial state, which is no
        // variable of the program.
        const double s0 = i == 0 ? r->x0Scaled[k] : x[(size_t)(i * np - 1) * nv + k];
        crv_ext res = r->scaldt[i * nx + k] * vp[nx + k] - dsigned(r, j, 0) * s0;
        for (int q = 1; q <= np; ++q) res -= dsigned(r, j, q) * x[(size_t)(i * np + q - 1) * nv + k];
        g[k] = (double)res;
      }
      // Path and final constraints are the model's unscaled values, like the bounds they are
      // compared with.
      for (int c = 0; c < d->nc; ++c) g[nx + c] = vp[d->firstPathConstraint + c];
    }
  const double* vl = r->v + (size_t)(d->nt - 1) * d->nReal;
  for (int f = 0; f < d->ncf; ++f) e->out[d->NRes - d->ncf + f] = vl[d->firstFinalConstraint + f];
  if (ACTIVE_STREAM(LOG_IPOPT_ERROR)) printLargestError(r, e->out);
}

/* One pass over the entries of the constraint Jacobian, in the structure's
 * order: fills the structure or, with values, the values. */
int jacobianEntries(OPTIMIZER_DATA* r, int* iRow, int* jCol, double* values) {
  const OPTIMIZER_DIM* d = &r->dim;
  const int nv = d->nv, nx = d->nx, np = d->np, nJ = d->nJ;
  const unsigned char* pp = r->der.pointPattern;
  int n = 0;
// Structure and values go through the same statements, so entry n means the same place in both
// passes. A new entry must be added through this macro, and crv_optimizer_nele_jac must count it.
#define CRV_ENTRY(row, col, value)  \
  do {                              \
    if (values) {                   \
      values[n] = (value);          \
    } else {                        \
      iRow[n] = (row);              \
      jCol[n] = (col);              \
    }                               \
    ++n;                            \
  } while (0)
  for (int i = 0; i < d->nsi; ++i)
    for (int j = 0; j < np; ++j) {
      const int p = i * np + j;
      const double* Jp = values ? pointJ(r, p) : NULL;
      const int row0 = p * nJ;
      for (int k = 0; k < nx; ++k) {
        const int row = row0 + k;
        // The first interval has no such entry, as its start is a constant.
        if (i > 0) CRV_ENTRY(row, (i * np - 1) * nv + k, (double)-dsigned(r, j, 0));
        // A state row touches its own point with the full model pattern and the other points of
        // the interval through the same state alone. With nv = 2, nx = 1, np = 3 and a full
        // pattern, the first row of interval 1 has the columns 4, 6, 7, 8 and 10. Coefficient q +
        // 1 is used because 0 stands for the interval's start.
        for (int q = 0; q < np; ++q) {
          const int bq = (i * np + q) * nv;
          if (q == j) {
            for (int col = 0; col < nv; ++col)
              if (pp[k * nv + col])
                CRV_ENTRY(row, bq + col,
                          values ? (double)(Jp[k * nv + col] - (col == k ? dsigned(r, j, q + 1) : 0.0L)) : 0.0);
          } else {
            CRV_ENTRY(row, bq + k, (double)-dsigned(r, j, q + 1));
          }
        }
      }
      for (int c = 0; c < d->nc; ++c)
        for (int col = 0; col < nv; ++col)
          if (pp[(nx + c) * nv + col]) CRV_ENTRY(row0 + nx + c, p * nv + col, values ? Jp[(nx + c) * nv + col] : 0.0);
    }
  // The final constraints depend on the variables of the last point alone.
  const int bl = (d->nt - 1) * nv;
  for (int f = 0; f < d->ncf; ++f)
    for (int col = 0; col < nv; ++col)
      if (r->der.patternD[f * nv + col]) CRV_ENTRY(d->NRes - d->ncf + f, bl + col, values ? r->JF[f * nv + col] : 0.0);
#undef CRV_ENTRY
  return n;
}

void jacobianBody(OPTIMIZER_DATA* r, void* a) {
  EvalArgs* e = (EvalArgs*)a;
  // The structure follows from the patterns, so no model evaluation is made and none is counted.
  if (!e->out) {
    jacobianEntries(r, e->iRow, e->jCol, NULL);
    return;
  }
  ++r->evalJacG;
  if (e->newX) optData2ModelData(r, e->x, 1);
  jacobianEntries(r, NULL, NULL, e->out);
}

// Lists the lower triangle, point after point. Different points share no entry because they are
// coupled by linear terms only. With nv = 2 and full patterns, point 1 gives (2,2), (3,2) and
// (3,3). hessianValues must walk in the same order.
void hessianStructure(OPTIMIZER_DATA* r, int* iRow, int* jCol) {
  const OPTIMIZER_DIM* d = &r->dim;
  const int nv = d->nv;
  int n = 0;
  for (int p = 0; p < d->nt; ++p) {
    const unsigned char* pat = p == d->nt - 1 ? r->der.hessPatternLast : r->der.hessPattern;
    for (int a = 0; a < nv; ++a)
      for (int b = 0; b <= a; ++b)
        if (pat[a * nv + b]) {
          iRow[n] = p * nv + a;
          jCol[n] = p * nv + b;
          ++n;
        }
  }
}

// Perturbs one variable at a time and takes the change of the first derivatives, weighted with the
// multipliers, as the second derivatives. J and JF must already belong to x, because they are the
// unperturbed side of the difference.
void hessianValues(OPTIMIZER_DATA* r, const double* x, double sigma, const double* lambda, double* values) {
  DATA* data = r->data;
  const OPTIMIZER_DIM* d = &r->dim;
  const OPTIMIZER_DER* der = &r->der;
  const int nv = d->nv, nJ = d->nJ, ncf = d->ncf, np = d->np;
  const size_t block = (size_t)nv * nv;
  // With sigma 0 the objective adds nothing and its terms are skipped, but the entries are still
  // written so that the order holds.
  const int lagrange = der->lagrangeAvailable && sigma != 0.0;
  const int mayer = der->mayerAvailable && sigma != 0.0;
  savePointers(r);
  restoreDiscrete(r, 0);
  int n = 0;
  // The perturbed variables sit behind the values in scratch. scratchUp can't serve here, as
  // differencedJacobian uses it while it reads its base values from scratch.
  double* xw = r->scratch + d->nReal;
  for (int i = 0; i < d->nsi; ++i)
    for (int j = 0; j < np; ++j) {
      const int p = i * np + j;
      const int last = p == d->nt - 1;
      const double* xp = x + (size_t)p * nv;
      const double* Jp = pointJ(r, p);
      const double* lam = lambda + (size_t)p * nJ;
      setPointStorage(r, p, pointV(r, p));
      // The current values move to scratch, so that the perturbed evaluations leave the stored row
      // of v intact. The call above has set the other slots, the time and the temporaries of this
      // point.
      data->localData[0]->realVars = r->scratch;
      memcpy(r->scratch, pointV(r, p), (size_t)d->nReal * sizeof(double));
      memset(r->Hrow, 0, (size_t)nJ * block * sizeof(crv_ext));
      memset(r->HL, 0, block * sizeof(crv_ext));
      memset(r->HM, 0, block * sizeof(crv_ext));
      memset(r->HF, 0, (size_t)(ncf > 0 ? ncf : 1) * block * sizeof(crv_ext));
      for (int a = 0; a < nv; ++a) {
        memcpy(xw, xp, (size_t)nv * sizeof(double));
        // The small constant keeps the step from vanishing at zero: x = 2 gives 2.001e-5 and x = 0
        // gives 1e-8.
        double eps = fabs(xp[a]) * 1e-5 + 1e-8;
        // Steps downwards where the upper bound would be passed. The signed eps is the divisor
        // below, so the quotient keeps the right sign.
        if (xp[a] + eps > r->vmax[a]) eps = -eps;
        xw[a] = xp[a] + eps;
        evaluatePoint(r, xw);
        pointJacobian(r, xw, r->Jwork, i, j);
        if (last && ncf > 0) finalJacobian(r, xw, r->JFwork);
        // The row comes from the perturbed variable a, the column from the derivative by b, and b
        // <= a is enough for the lower triangle. If an entry rises by 4.002e-5 for a step of
        // 2.001e-5 and the multiplier is 0.5, the result is 0.5 * 2 = 1.
        for (int b = 0; b <= a; ++b) {
          const size_t e = (size_t)a * nv + b;
          for (int s = 0; s < nJ; ++s)
            if (der->rowHessPatterns[s * block + e])
              r->Hrow[s * block + e] = (crv_ext)lam[s] * (r->Jwork[s * nv + b] - Jp[s * nv + b]) / eps;
          if (lagrange && der->lagrangeHessPattern[e])
            r->HL[e] = (crv_ext)sigma * (r->Jwork[nJ * nv + b] - Jp[nJ * nv + b]) / eps;
          // The Mayer term and the final constraints exist at the last point alone. HM and HF were
          // cleared above and stay zero elsewhere.
          if (last && mayer && der->mayerHessPattern[e])
            r->HM[e] = (crv_ext)sigma * (r->Jwork[(nJ + 1) * nv + b] - Jp[(nJ + 1) * nv + b]) / eps;
          if (last)
            for (int f = 0; f < ncf; ++f)
              if (der->finalHessPatterns[f * block + e])
                r->HF[f * block + e] =
                    (crv_ext)lambda[d->NRes - ncf + f] * (r->JFwork[f * nv + b] - r->JF[f * nv + b]) / eps;
        }
      }
      /* back to the unperturbed inputs */
      for (int k = d->nx; k < nv; ++k) data->simulationInfo.inputVars[k - d->nx] = xp[k] * r->vnom[k];
      // Must be the pattern hessianStructure used for this point, or values and positions would no
      // longer match.
      const unsigned char* pat = last ? der->hessPatternLast : der->hessPattern;
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b <= a; ++b) {
          const size_t e = (size_t)a * nv + b;
          if (!pat[e]) continue;
          crv_ext sum = 0.0L;
          for (int s = 0; s < nJ; ++s)
            if (der->rowHessPatterns[s * block + e]) sum += r->Hrow[s * block + e];
          if (lagrange && der->lagrangeHessPattern[e]) sum += r->HL[e];
          if (last) {
            for (int f = 0; f < ncf; ++f)
              if (der->finalHessPatterns[f * block + e]) sum += r->HF[f * block + e];
            if (mayer && der->mayerHessPattern[e]) sum += r->HM[e];
          }
          // An entry of the pattern is written even if its sum is zero, since the solver expects
          // neleHess values.
          values[n++] = (double)sum;
        }
    }
  restorePointers(r, 0);
}

// Separate from EvalArgs because here both the structure arrays and the multipliers are needed. A
// NULL in values asks for the structure.
struct HessArgs {
  const double* x;
  int newX;
  double sigma;
  const double* lambda;
  int* iRow;
  int* jCol;
  double* values;
};

void hessianBody(OPTIMIZER_DATA* r, void* a) {
  HessArgs* h = (HessArgs*)a;
  OPTIMIZER_DIM* d = &r->dim;
  // Counts structure requests too, which the start value set in allocate_der_struct relies on: the
  // structure has to be asked for once before the first values.
  const int c = d->hessianCounter++;
  if (!h->values) {
    hessianStructure(r, h->iRow, h->jCol);
    return;
  }
  ++r->evalH;
  // After a computation the counter is 0, so the next keepHessian requests return the stored
  // matrix, whatever x, sigma and the multipliers are. With 3, three are reused and the fourth is
  // computed; with 0 all are computed.
  if (d->keepHessian > c) {
    memcpy(h->values, r->keptHessian, (size_t)r->neleHess * sizeof(double));
    return;
  }
  d->hessianCounter = 0;
  /* the differences are taken against the Jacobians at x */
  if (h->newX) optData2ModelData(r, h->x, 1);
  hessianValues(r, h->x, h->sigma, h->lambda, h->values);
  if (d->keepHessian > 0) memcpy(r->keptHessian, h->values, (size_t)r->neleHess * sizeof(double));
}

}  // namespace

// Returns 1 on success and 0 after a model error, as the other callbacks do. The arguments live on
// this frame, which is enough because protect runs the body before it returns.
int evalfF(int, double* x, int new_x, double* objValue, void* userData) {
  EvalArgs e = {x, new_x, objValue, NULL, NULL, 0.0, NULL};
  return protect((OPTIMIZER_DATA*)userData, objectiveBody, &e);
}

int evalfDiffF(int, double* x, int new_x, double* gradF, void* userData) {
  EvalArgs e = {x, new_x, gradF, NULL, NULL, 0.0, NULL};
  return protect((OPTIMIZER_DATA*)userData, gradientBody, &e);
}

int evalfG(int, double* x, int new_x, int, double* g, void* userData) {
  EvalArgs e = {x, new_x, g, NULL, NULL, 0.0, NULL};
  return protect((OPTIMIZER_DATA*)userData, constraintsBody, &e);
}

// The solver passes NULL in values to ask for the structure, and jacobianBody sees that as a NULL
// out.
int evalfDiffG(int, double* x, int new_x, int, int, int* iRow, int* jCol, double* values, void* userData) {
  EvalArgs e = {x, new_x, values, iRow, jCol, 0.0, NULL};
  return protect((OPTIMIZER_DATA*)userData, jacobianBody, &e);
}

// The flag for new multipliers is not needed, as a computed Hessian uses lambda afresh. The sizes
// are ignored as well, since the record holds them.
int ipopt_h(int, double* x, int new_x, double objFactor, int, double* lambda, int, int, int* iRow, int* jCol,
            double* values, void* userData) {
  HessArgs h = {x, new_x, objFactor, lambda, iRow, jCol, values};
  return protect((OPTIMIZER_DATA*)userData, hessianBody, &h);
}

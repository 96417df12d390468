/*
 * Solves the numeric initialization with Ipopt: the scaled least-squares objective is minimised
 * within the variable bounds, with the initial residuals as equality constraints when there are no
 * more of them than unknowns. Ipopt drives the work through C callbacks that share one user-data
 * record, and each model evaluation moves the model to the point being tried. Derivatives come
 * from central differences, except that the constraint Jacobian uses the model's sparse symbolic
 * one when its size fits. Runtime errors are caught inside the callbacks, stop the solver, and are
 * thrown again once its memory is released.
 */
#include "simulation/solver/initialization/ipopt_initialization.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/solver/initialization/ipopt_options.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

namespace {

// Handed to each callback through Ipopt's user pointer. It lives on the stack of
// ipopt_initialization, and its work arrays point into that function's single block, so it is
// valid only during the solve.
struct IpoptUserData {
  DATA* data;
  INIT_DATA* initData;
  int useScaling;
  int useSymbolic;
  long m;
  int failed;    /* a runtime error was caught in a callback */
  double* xWork; /* n: the point with one coordinate moved */
  double* gPlus; /* m */
  double* gMinus; /* m */
};

/* Runs body under a catch point; a runtime error marks the run failed, and
 * the callback then reports failure to the solver instead of jumping. */
template <class Body>
Bool guarded(IpoptUserData* u, Body body) {
  // After the first error the model is not evaluated again; later callbacks are refused at once.
  if (u->failed) return FALSE;
  struct Box {
    Body* body;
  } box{&body};
  // The protected call takes a plain function pointer, and only a lambda without captures converts
  // to one, so the body travels through the void pointer inside Box.
  auto run = [](void* arg) { (*static_cast<Box*>(arg)->body)(); };
  // The error must be stopped here, because a jump out of the callback would cross Ipopt's own
  // frames and skip their cleanup.
  if (crv_run_protected(u->data->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, run, &box)) {
    u->failed = 1;
    return FALSE;
  }
  return TRUE;
}

// Lambda 1 leaves the start-value residuals out of the sum. The evaluation also refreshes
// initialResiduals as a side effect, which constraintsAt relies on.
double objectiveAt(IpoptUserData* u, const double* x) {
  setZ(u->initData, x);
  return leastSquareWithLambda(u->initData, 1.0);
}

// Relative step for larger values, fixed step near zero so that it cannot vanish: x = 50 gives
// 5e-5, x = 0 gives 1e-6.
double stepFor(double x) { return fabs(x) > 1e-3 ? 1e-6 * fabs(x) : 1e-6; }

Bool ipopt_f(Index n, Number* x, Bool, Number* objective, UserDataPtr user) {
  IpoptUserData* u = static_cast<IpoptUserData*>(user);
  (void)n;
  return guarded(u, [&] { *objective = objectiveAt(u, x); });
}

Bool ipopt_grad_f(Index n, Number* x, Bool, Number* gradient, UserDataPtr user) {
  IpoptUserData* u = static_cast<IpoptUserData*>(user);
  // Central differences cost two model evaluations per unknown, so 2n for one gradient.
  return guarded(u, [&] {
    memcpy(u->xWork, x, (size_t)n * sizeof(double));
    for (Index i = 0; i < n; ++i) {
      double h = stepFor(x[i]);
      u->xWork[i] = x[i] + h;
      double fp = objectiveAt(u, u->xWork);
      u->xWork[i] = x[i] - h;
      double fm = objectiveAt(u, u->xWork);
      // Puts the coordinate back, so that the next round moves one coordinate only.
      u->xWork[i] = x[i];
      gradient[i] = (fp - fm) / (2.0 * h);
    }
  });
}

// The objective value is thrown away; the call is made for the residuals it leaves in initData.
// These are the unscaled ones, while the objective uses the scaled ones.
void constraintsAt(IpoptUserData* u, const double* x, Index m, double* g) {
  objectiveAt(u, x);
  for (Index j = 0; j < m; ++j) g[j] = u->initData->initialResiduals[j];
}

Bool ipopt_g(Index, Number* x, Bool, Index m, Number* g, UserDataPtr user) {
  IpoptUserData* u = static_cast<IpoptUserData*>(user);
  return guarded(u, [&] { constraintsAt(u, x, m, g); });
}

ANALYTIC_JACOBIAN* jacobianG(DATA* data) { return &data->simulationInfo.analyticJacobians[data->callback->jacobianIndexG]; }

void printColumn(long column, const double* values, long m) {
  printf("        | | column %3ld: [ ", column);
  for (long j = 0; j < m; ++j) printf("%10.5g ", values[j]);
  printf("]\n");
}

// Ipopt calls this in two ways. With values null it asks for the structure, the row and column of
// each entry; later it asks for the numbers alone. Both calls must use the same entry order, so a
// change to one loop needs the same change in the other.
Bool ipopt_jac_g(Index n, Number* x, Bool, Index m, Index entries, Index* rows, Index* columns, Number* values,
                 UserDataPtr user) {
  IpoptUserData* u = static_cast<IpoptUserData*>(user);
  if (!values) {
    if (u->useSymbolic) {
      infoStreamPrint(LOG_INIT, 0, "ipopt using symbolic sparse jacobian G");
      const SPARSE_PATTERN* sp = &jacobianG(u->data)->sparsePattern;
      if (ACTIVE_STREAM(LOG_INIT)) {
        infoStreamPrint(LOG_INIT, 0, "sparsity pattern");
        for (Index i = 0; i < n; ++i) {
          // Compressed columns: columnEnds[i] is one past the last entry of column i, and a column
          // begins where the one before it ended. With ends 2 and 3, column 0 owns entries 0 and
          // 1, and column 1 owns entry 2.
          long begin = i > 0 ? sp->columnEnds[i - 1] : 0;
          printf("        | | column %3d: [ ", (int)(i + 1));
          for (Index r = 0; r < m; ++r) {
            bool present = false;
            for (long k = begin; k < sp->columnEnds[i]; ++k)
              if (sp->rowIndexes[k] == r) present = true;
            putchar(present ? '*' : '0');
          }
          printf("]\n");
        }
        printf("\n");
      }
      Index k = 0;
      for (Index i = 0; i < n; ++i) {
        long begin = i > 0 ? sp->columnEnds[i - 1] : 0;
        // The bound on k keeps the writes inside Ipopt's arrays, which hold exactly the number of
        // entries announced at creation.
        for (long e = begin; e < sp->columnEnds[i] && k < entries; ++e, ++k) {
          rows[k] = (Index)sp->rowIndexes[e];
          columns[k] = i;
        }
      }
    } else {
      infoStreamPrint(LOG_INIT, 0, "ipopt using numeric dense jacobian G");
      for (Index i = 0; i < n; ++i)
        for (Index j = 0; j < m; ++j) {
          // Dense entries run column by column. With m = 3, the entry for column 1 and row 2 is
          // number 5, and the numeric branch below stores its value at the same index.
          rows[i * m + j] = j;
          columns[i * m + j] = i;
        }
    }
    return TRUE;
  }
  infoStreamPrint(LOG_DEBUG, 0, "ipopt jacobian G");
  if (u->useSymbolic) {
    return guarded(u, [&] {
      // The symbolic Jacobian is evaluated at the values held by the model, so the point has to be
      // written there first; no residual evaluation is needed.
      setZ(u->initData, x);
      updateSimData(u->initData);
      functionJacG_sparse(u->data, values);
      if (ACTIVE_STREAM(LOG_DEBUG)) {
        const SPARSE_PATTERN* sp = &jacobianG(u->data)->sparsePattern;
        for (Index i = 0; i < n; ++i) {
          long begin = i > 0 ? sp->columnEnds[i - 1] : 0;
          // gPlus is free in symbolic mode and serves to spread the sparse column into a full one
          // for printing.
          for (Index r = 0; r < m; ++r) u->gPlus[r] = 0.0;
          for (long e = begin; e < sp->columnEnds[i]; ++e) u->gPlus[sp->rowIndexes[e]] = values[e];
          printColumn(i + 1, u->gPlus, m);
        }
      }
    });
  }
  return guarded(u, [&] {
    memcpy(u->xWork, x, (size_t)n * sizeof(double));
    for (Index i = 0; i < n; ++i) {
      double h = stepFor(x[i]);
      u->xWork[i] = x[i] + h;
      constraintsAt(u, u->xWork, m, u->gPlus);
      u->xWork[i] = x[i] - h;
      constraintsAt(u, u->xWork, m, u->gMinus);
      u->xWork[i] = x[i];
      for (Index j = 0; j < m; ++j) values[i * m + j] = (u->gPlus[j] - u->gMinus[j]) / (2.0 * h);
      if (ACTIVE_STREAM(LOG_DEBUG)) printColumn(i + 1, values + i * m, m);
    }
  });
}

/* Only an options file can ask for the exact Hessian; the solver then gets a
 * refusal and ends with an error status. */
Bool ipopt_h(Index, Number*, Bool, Number, Index, Number*, Bool, Index, Index*, Index*, Number*, UserDataPtr) {
  return FALSE;
}

/* Stops the solver at once after a callback caught a runtime error. */
Bool ipopt_intermediate(Index, Index, Number, Number, Number, Number, Number, Number, Number, Number, Index,
                        UserDataPtr user) {
  // Returning FALSE makes Ipopt end the solve, so it does not go on trying other points after a
  // refused evaluation.
  return static_cast<IpoptUserData*>(user)->failed ? FALSE : TRUE;
}

}  // namespace

// Columns of one colour share no row, so they can be seeded together and one directional
// evaluation yields all of them. If columns 0 and 2 have colour 1, one call fills both, and each
// picks its own rows out of resultVars. The values land in sparse pattern order, as the structure
// callback announced them.
int functionJacG_sparse(DATA* data, double* values) {
  ANALYTIC_JACOBIAN* jac = jacobianG(data);
  const SPARSE_PATTERN* sp = &jac->sparsePattern;
  for (long c = 1; c <= sp->colorCount; ++c) {
    for (long j = 0; j < jac->sizeCols; ++j)
      if (sp->columnColors[j] == c) jac->seedVars[j] = 1.0;
    data->callback->functionJacG_column(data);
    for (long j = 0; j < jac->sizeCols; ++j) {
      if (sp->columnColors[j] != c) continue;
      long begin = j > 0 ? sp->columnEnds[j - 1] : 0;
      for (long e = begin; e < sp->columnEnds[j]; ++e) values[e] = jac->resultVars[sp->rowIndexes[e]];
    }
    // The seeds must be zero again before the next colour, or its results would contain the
    // columns of this one.
    for (long j = 0; j < jac->sizeCols; ++j)
      if (sp->columnColors[j] == c) jac->seedVars[j] = 0.0;
  }
  return 0;
}

int ipopt_initialization(DATA* data, INIT_DATA* initData, int useScaling) {
  const long n = initData->nVars;
  // With more residuals than unknowns, equality constraints would leave Ipopt too few degrees of
  // freedom. The constraints are then dropped, and the residuals count through the objective
  // alone.
  const long m = data->modelData.nInitResiduals <= n ? data->modelData.nInitResiduals : 0;
  IpoptUserData u{};
  u.data = data;
  u.initData = initData;
  u.useScaling = useScaling;
  u.m = m;

  /* Jacobian G only when the model has one and it fits this problem. */
  long entries = n * m;
  // A nonzero result means no usable Jacobian, and the dense numeric one with n * m entries stays
  // in use. The size test also fails when the constraints were dropped, since m is then 0.
  if (data->callback->initialAnalyticJacobianG && data->callback->initialAnalyticJacobianG(data) == 0) {
    ANALYTIC_JACOBIAN* jac = jacobianG(data);
    if (jac->sizeCols == n && jac->sizeRows == m && m > 0 && jac->sparsePattern.columnEnds) {
      u.useSymbolic = 1;
      // The end of the last column is the total entry count. Here n is at least 1, because m is
      // positive and not larger than n.
      entries = jac->sparsePattern.columnEnds[n - 1];
      infoStreamPrint(LOG_INIT, 0, "number of zeros in the Jacobian of the constraints (jac_g):    %d",
                      (int)(n * m - entries));
      infoStreamPrint(LOG_INIT, 0, "number of nonzeros in the Jacobian of the constraints (jac_g): %d", (int)entries);
    }
  }

  /* One block: bounds, start, constraint bounds and multipliers, work space. */
  size_t count = (size_t)(3 * n + 2 * m + m + 2 * n + n + 2 * m);
  // Zeroed memory matters: gL and gU are never written, so both bounds of each constraint are 0
  // and the residual has to vanish. The size must match the slices below; n = 4 and m = 3 give 6n
  // + 5m = 39 doubles, with gMinus taking the last three.
  double* block = (double*)calloc(count > 0 ? count : 1, sizeof(double));
  if (!block) throwStreamPrint(data->threadData, "out of memory");
  double* xL = block;
  double* xU = xL + n;
  double* x = xU + n;
  double* gL = x + n;
  double* gU = gL + m;
  double* multG = gU + m;
  double* multL = multG + m;
  double* multU = multL + n;
  u.xWork = multU + n;
  u.gPlus = u.xWork + n;
  u.gMinus = u.gPlus + m;
  memcpy(xL, initData->min, (size_t)n * sizeof(double));
  memcpy(xU, initData->max, (size_t)n * sizeof(double));
  memcpy(x, initData->start, (size_t)n * sizeof(double));

  // The first 0 announces no Hessian entries, which fits the limited-memory approximation chosen
  // below; the second selects C-style indices counted from 0.
  IpoptProblem problem = CreateIpoptProblem((Index)n, xL, xU, (Index)m, gL, gU, (Index)entries, 0, 0, ipopt_f, ipopt_g,
                                            ipopt_grad_f, ipopt_jac_g, ipopt_h);
  if (!problem) {
    free(block);
    throwStreamPrint(data->threadData, "creating of ipopt problem has failed");
  }
  crvIpoptNumOption(problem, "tol", 1e-7);
  crvIpoptIntOption(problem, "print_level", ACTIVE_STREAM(LOG_INIT) ? 5 : 0);
  crvIpoptIntOption(problem, "max_iter", 5000);
  crvIpoptStrOption(problem, "mu_strategy", "adaptive");
  crvIpoptStrOption(problem, "hessian_approximation", "limited-memory");
  SetIntermediateCallback(problem, ipopt_intermediate);

  double objective = 0.0;
  // x holds the start on entry and the final point on return. The constraint values are not
  // wanted, hence the null.
  enum ApplicationReturnStatus status = IpoptSolve(problem, x, NULL, &objective, multG, multL, multU, &u);
  FreeIpoptProblem(problem);
  // Ipopt's last evaluation need not have been at its final point, so vars is set explicitly, and
  // before the block that holds x is released.
  setZ(initData, x);
  free(block);
  // The caught error continues to the caller only now, when both the problem and the block are
  // gone; thrown earlier, it would leak them.
  if (u.failed) crv_rethrow(data->threadData);

  dumpInitialization(data, initData);
  // Even an accepted solve is judged by the objective, so the result may still be 1; any other
  // status throws.
  if (status == Solve_Succeeded || status == Solved_To_Acceptable_Level) return reportResidualValue(initData);
  throwStreamPrint(data->threadData, "ipopt failed. see last warning. use [-lv LOG_INIT] for more output.");
}

/* The "nelder_mead_ex" method: a Nelder-Mead search in scaled coordinates
 * that starts with the objective weighted towards the start values and raises
 * lambda whenever the simplex has collapsed, until it minimises the residual
 * objective alone. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/solver/initialization/least_square_methods.h"
#include "util/catch_point.h"
#include "util/crv_text.h"
#include "util/error_stream.h"

namespace {

/* Work data of one optimisation; released on every way out. */
struct NelderMeadWork {
  INIT_DATA* initData;
  int lambdaSteps, maxIterations, dumpInterval;
  double lambda;
  int iterations;
  // Start of the single block that also holds fvalues and the four work vectors, so only this
  // pointer is freed.
  double* simplex; /* (n + 1) x n */
  double* fvalues; /* n + 1 */
  double* xm;
  double* xr;
  double* xe;
  double* xk;
  // Null when no path is recorded; pathLine then does nothing.
  FILE* path;
};

// Prints the current vars and not a vertex, so the model must already be set to the point that is
// to be recorded.
void pathLine(NelderMeadWork* w, long iteration) {
  if (!w->path) return;
  INIT_DATA* r = w->initData;
  fprintf(w->path, "%ld,", iteration);
  fprintf(w->path, "%.16g,", w->lambda);
  for (long i = 0; i < r->nVars; ++i) fprintf(w->path, "%.16g,", r->vars[i]);
  fputc('\n', w->path);
}

double objective(NelderMeadWork* w, const double* x) {
  setZScaled(w->initData, x);
  return leastSquareWithLambda(w->initData, w->lambda);
}

void optimise(void* arg) {
  NelderMeadWork* w = static_cast<NelderMeadWork*>(arg);
  INIT_DATA* r = w->initData;
  const long n = r->nVars;
  double* vertex0 = w->simplex;
  auto vertex = [&](long j) { return vertex0 + j * n; };

  // All n + 1 vertices start at the scaled current point, then vertex j < n moves by 1 along
  // coordinate j and vertex n stays. Vars (4, 10) with nominals (2, 10) give (3, 1), (2, 2) and
  // (2, 1).
  for (long j = 0; j <= n; ++j)
    for (long i = 0; i < n; ++i) vertex(j)[i] = r->nominal ? r->vars[i] / r->nominal[i] : r->vars[i];
  for (long j = 0; j < n; ++j) vertex(j)[j] += 1.0;

  long iteration = 0;
  long best = 0;
  double fxk = 0.0;
  for (;;) {
    ++iteration;
    w->iterations = (int)iteration;
    // All values are computed afresh in each iteration, because lambda may have changed; this is
    // also why the steps below replace vertices without updating fvalues.
    for (long j = 0; j <= n; ++j) w->fvalues[j] = objective(w, vertex(j));
    best = 0;
    for (long j = 1; j <= n; ++j)
      if (w->fvalues[j] < w->fvalues[best]) best = j;
    // The loop above left the residuals of the last vertex behind; evaluating the best one again
    // makes initialResiduals belong to it for the test below.
    objective(w, vertex(best));
    double largest = 0.0;
    for (long j = 0; j < r->nInitResiduals; ++j) largest = fmax(largest, fabs(r->initialResiduals[j]));
    // At lambda 1 a collapsed simplex does not end the search; only small residuals or the
    // iteration limit do. Running into the limit is not an error here, and lambda may then still
    // be below 1.
    if ((w->lambda >= 1.0 && largest < 1e-12) || iteration > w->maxIterations) break;

    // Both start at the best vertex, the smallest value, so that larger ones displace them. Values
    // 3, 1, 2 end with worst = 0 and second = 2.
    long worst = best, second = best;
    for (long j = 0; j <= n; ++j) {
      if (w->fvalues[j] > w->fvalues[worst]) {
        second = worst;
        worst = j;
      } else if (w->fvalues[j] > w->fvalues[second] && j != worst) {
        second = j;
      }
    }
    double mean = 0.0;
    for (long j = 0; j <= n; ++j) mean += w->fvalues[j];
    mean /= (double)(n + 1);
    double spread = 0.0;
    for (long j = 0; j <= n; ++j) spread += (w->fvalues[j] - mean) * (w->fvalues[j] - mean);
    // This is a variance, so the limit of 1e-8 below corresponds to a standard deviation of 1e-4.
    spread /= (double)n;

    if (w->dumpInterval != 0 && iteration % w->dumpInterval == 0)
      infoStreamPrint(LOG_INIT, 0, "lambda is %-3g in step=%6d at f=%g [%g]", w->lambda, (int)iteration,
                      w->fvalues[best], w->fvalues[worst]);

    if (spread < 1e-8 && w->lambda < 1.0) {
      // With lambdaSteps = 5 lambda grows by 0.25 each time; fmin keeps rounding from taking it
      // past 1. With one step or fewer it goes straight to 1.
      w->lambda = w->lambdaSteps > 1 ? fmin(1.0, w->lambda + 1.0 / (w->lambdaSteps - 1)) : 1.0;
      infoStreamPrint(LOG_INIT, 0, "increasing lambda to %-3g in step %6d at f=%g", w->lambda, (int)iteration,
                      w->fvalues[best]);
      setZScaled(r, vertex(best));
      pathLine(w, iteration);
      // The simplex is kept as it is and gets new values under the new lambda at the head of the
      // loop.
      continue;
    }

    const double* xw = vertex(worst);
    for (long i = 0; i < n; ++i) {
      double sum = 0.0;
      for (long j = 0; j <= n; ++j)
        if (j != worst) sum += vertex(j)[i];
      // The centroid of the n vertices other than the worst; the trial points below lie on the
      // line from the worst vertex through it.
      w->xm[i] = sum / (double)n;
    }
    for (long i = 0; i < n; ++i) w->xr[i] = w->xm[i] + (w->xm[i] - xw[i]);
    double fr = objective(w, w->xr);
    const double fbest = w->fvalues[best], fsecond = w->fvalues[second], fworst = w->fvalues[worst];
    if (fbest <= fr && fr <= fsecond) {
      memcpy(vertex(worst), w->xr, (size_t)n * sizeof(double));
    } else if (fr < fbest) {
      // Better than the best vertex, so a point twice as far from the centroid is tried, and the
      // better of the two is kept.
      for (long i = 0; i < n; ++i) w->xe[i] = w->xm[i] + 2.0 * (w->xr[i] - w->xm[i]);
      double fe = objective(w, w->xe);
      memcpy(vertex(worst), fe < fr ? w->xe : w->xr, (size_t)n * sizeof(double));
    } else if (fr > fsecond) {
      // Contracts halfway towards the centroid, from the reflected point if that beat the worst
      // vertex and from the worst vertex otherwise.
      if (fr < fworst)
        for (long i = 0; i < n; ++i) w->xk[i] = w->xm[i] + 0.5 * (w->xr[i] - w->xm[i]);
      else
        for (long i = 0; i < n; ++i) w->xk[i] = w->xm[i] + 0.5 * (xw[i] - w->xm[i]);
      fxk = objective(w, w->xk);
      if (fxk < fworst) {
        memcpy(vertex(worst), w->xk, (size_t)n * sizeof(double));
      } else {
        const double* xb = vertex(best);
        // Contraction did not help either, so every vertex but the best moves halfway towards the
        // best.
        for (long j = 0; j <= n; ++j) {
          if (j == best) continue;
          for (long i = 0; i < n; ++i) vertex(j)[i] = 0.5 * (vertex(j)[i] + xb[i]);
        }
      }
    } else {
      // Ordered numbers fall into one of the cases above, so this branch is reached when a
      // comparison involves NaN.
      warningStreamPrint(LOG_INIT, 0, "fxr = %g", fr);
      warningStreamPrint(LOG_INIT, 0, "fxk = %g", fxk);
      throwStreamPrint(r->simData->threadData, "undefined error in NelderMeadOptimization");
    }
  }
  setZScaled(r, vertex(best));
}

}  // namespace

void NelderMeadOptimization(INIT_DATA* initData, int lambdaSteps, int maxIterations, int dumpInterval,
                            double* lambda, int* iterations) {
  DATA* data = initData->simData;
  const long n = initData->nVars;
  NelderMeadWork w{};
  w.initData = initData;
  w.lambdaSteps = lambdaSteps;
  w.maxIterations = maxIterations;
  w.dumpInterval = dumpInterval;
  w.lambda = *lambda;
  // For n = 2 this is 6 for the vertices, 3 for their values and 8 for the four work vectors, 17
  // in all.
  size_t count = (size_t)((n + 1) * n + (n + 1) + 4 * n);
  w.simplex = (double*)calloc(count > 0 ? count : 1, sizeof(double));
  if (!w.simplex) throwStreamPrint(data->threadData, "out of memory");
  w.fvalues = w.simplex + (n + 1) * n;
  w.xm = w.fvalues + (n + 1);
  w.xr = w.xm + n;
  w.xe = w.xr + n;
  w.xk = w.xe + n;

  // The path is recorded only for a homotopy, that is when lambda starts below 1, and only while
  // LOG_INIT is active.
  if (ACTIVE_STREAM(LOG_INIT) && w.lambda < 1.0) {
    const char* prefix = crv_or_empty(data->modelData.modelFilePrefix);
    size_t size = strlen(prefix) + sizeof("_initPath.csv");
    char* fileName = (char*)malloc(size);
    if (fileName) {
      snprintf(fileName, size, "%s_initPath.csv", prefix);
      w.path = fopen(fileName, "w");
      if (!w.path)
        warningStreamPrint(LOG_INIT, 0, "cannot open file %s for writing; the initialization path is not recorded",
                           fileName);
      free(fileName);
    }
    if (w.path) {
      fputs("iteration,lambda,", w.path);
      for (long i = 0; i < n; ++i) fprintf(w.path, "%s,", crv_or_empty(initData->name[i]));
      fputc('\n', w.path);
      pathLine(&w, 0);
    }
  }

  // A throw is held back until the file is closed and the block is freed; in that case *lambda and
  // *iterations keep their old values.
  int threw = crv_run_protected(data->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, optimise, &w);
  if (!threw) {
    *lambda = w.lambda;
    if (iterations) *iterations = w.iterations;
    pathLine(&w, w.iterations);
  }
  if (w.path) fclose(w.path);
  free(w.simplex);
  if (threw) crv_rethrow(data->threadData);
}

int nelderMeadEx_initialization(INIT_DATA* initData, double* lambda, int lambdaSteps) {
  // Three unknowns and 5 lambda steps allow 15000 iterations, with a progress line every 1500 when
  // logging; an interval of 0 turns the lines off.
  int maxIterations = (int)(1000 * initData->nVars * lambdaSteps);
  int dumpInterval = ACTIVE_STREAM(LOG_INIT) ? maxIterations / 10 : 0;
  int iterations = 0;
  infoStreamPrint(LOG_INIT, 1, "NelderMeadOptimization");
  /* The level opened above is closed on the throw path too. */
  struct Call {
    INIT_DATA* initData;
    int lambdaSteps, maxIterations, dumpInterval;
    double* lambda;
    int* iterations;
  } call = {initData, lambdaSteps, maxIterations, dumpInterval, lambda, &iterations};
  auto body = [](void* arg) {
    Call* c = static_cast<Call*>(arg);
    NelderMeadOptimization(c->initData, c->lambdaSteps, c->maxIterations, c->dumpInterval, c->lambda, c->iterations);
  };
  if (crv_run_protected(initData->simData->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, body, &call)) {
    messageClose(LOG_INIT);
    crv_rethrow(initData->simData->threadData);
  }
  infoStreamPrint(LOG_INIT, 0, "iterations: %ld", (long)iterations);
  messageClose(LOG_INIT);
  // The iteration limit came before lambda reached 1, so the end point still minimises a mixed
  // objective and counts as a failure.
  if (*lambda < 1.0) return -1;
  int result = reportResidualValue(initData);
  if (result != 0) warningStreamPrint(LOG_INIT, 0, "try -ils to activate start value homotopy");
  return result;
}

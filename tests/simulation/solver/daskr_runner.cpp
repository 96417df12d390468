/*
 * Runs the DASKR solver over a DaeProblem and gathers its results and counters in a DaskrRun. The
 * problem's address travels through the solver as rpar, and the static callbacks turn it back to
 * reach the problem's own functions. The main loop calls the solver once per internal step,
 * keeping t, y, yp and the work arrays between calls, because the solver continues from them.
 */
#include "daskr_runner.h"

#include <time.h>

#include "simulation/solver/ddaskr.h"

namespace {

// The solver hands rpar on without reading it, so it can carry a pointer that is not to doubles.
const DaeProblem* problemOf(double* rpar) { return reinterpret_cast<const DaeProblem*>(rpar); }

void residualCallback(double* t, double* y, double* yp, double* cj, double* delta, int* ires, double* rpar,
                      int* ipar) {
  (void)cj;
  (void)ires;
  (void)ipar;
  const DaeProblem* problem = problemOf(rpar);
  problem->residual(*t, y, yp, delta, problem->user);
}

void jacobianCallback(double* t, double* y, double* yp, double* delta, double* pd, double* cj, double* h, double* wt,
                      double* rpar, int* ipar) {
  (void)delta;
  (void)h;
  (void)wt;
  (void)ipar;
  const DaeProblem* problem = problemOf(rpar);
  problem->jacobian(*t, y, yp, *cj, pd, problem->user);
}

void rootCallback(int* neq, double* t, double* y, double* yp, int* nrt, double* rval, double* rpar, int* ipar) {
  (void)neq;
  (void)nrt;
  (void)ipar;
  const DaeProblem* problem = problemOf(rpar);
  problem->roots(*t, y, yp, rval, problem->user);
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

}  // namespace

DaskrRun daskrRun(const DaeProblem& problem, const std::vector<double>& y0, const std::vector<double>& yp0, double t0,
                  const std::vector<double>& outputTimes, const DaskrOptions& options) {
  DaskrRun run;
  int neq = problem.n, nrt = problem.nrt;
  // For two equations without roots the dense length is 60 + 18 + 4 = 82. A band with ml = mu = 1
  // adds 8 + 4 + 2 = 14.
  int lrw = daskrDenseLrw(neq, 5, nrt) + (options.banded ? (2 * options.ml + options.mu + 1) * neq + 2 * neq + 2 : 0);
  int liw = 40 + neq;
  std::vector<double> rwork(lrw, 0.0), y(y0), yp(yp0), rtol(neq, options.rtol), atol(neq, options.atol);
  if (!options.atolVector.empty()) atol = options.atolVector;
  // jroot keeps one element even without root functions, so its data pointer stays usable.
  std::vector<int> iwork(liw, 0), info(20, 0), jroot(nrt > 0 ? nrt : 1, 0);
  // Indices here are one below the solver's Fortran numbering. INFO(2) selects tolerance arrays
  // and INFO(3) a return after each internal step.
  info[1] = 1;
  info[2] = 1;
  info[4] = options.userJacobian ? 1 : 0;
  if (options.banded) {
    info[5] = 1;
    iwork[0] = options.ml;
    iwork[1] = options.mu;
  }
  if (options.hmax > 0.0) {
    info[6] = 1;
    rwork[1] = options.hmax;
  }
  if (options.maxOrder < 5) {
    info[8] = 1;
    iwork[2] = options.maxOrder;
  }
  double t = t0;
  int idid = 0;
  double* rpar = reinterpret_cast<double*>(const_cast<DaeProblem*>(&problem));
  double start = now();
  bool ok = true;
  // k moves on when an output time is reached, so steps and roots on the way call again with the
  // same tout.
  for (size_t k = 0; ok && k < outputTimes.size();) {
    double tout = outputTimes[k];
    _daskr_ddaskr_(residualCallback, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(),
                   &idid, rwork.data(), &lrw, iwork.data(), &liw, rpar, nullptr,
                   options.userJacobian ? jacobianCallback : nullptr, nullptr, nrt > 0 ? rootCallback : nullptr,
                   &nrt, jroot.data());
    run.idids.push_back(idid);
    if (iwork[7] > run.maxOrderUsed) run.maxOrderUsed = iwork[7];
    // Code 5 reports a root at t, 1 a step short of tout, and 3 that tout was reached. Other codes
    // end the run with ok false.
    if (idid == 5) {
      run.rootTimes.push_back(t);
      run.rootSigns.emplace_back(jroot.begin(), jroot.begin() + nrt);
      if (options.stopAtRoot) break;
      continue;
    }
    if (idid == 1) continue;
    if (idid == 3) {
      run.times.push_back(t);
      run.values.push_back(y);
      ++k;
      continue;
    }
    ok = false;
  }
  run.seconds = now() - start;
  run.ok = ok;
  run.lastIdid = idid;
  // The solver keeps these as running totals in iwork, so reading them once after the loop covers
  // the whole run.
  run.steps = iwork[10];
  run.residualCalls = iwork[11];
  run.jacobianCalls = iwork[12];
  run.errorTestFailures = iwork[13];
  run.convergenceFailures = iwork[14];
  return run;
}

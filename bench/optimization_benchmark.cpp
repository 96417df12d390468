/* The dynamic optimization on the real model (500 intervals, three points
 * each) and on the kit's optimal-control test model (linear and nonlinear,
 * 50 intervals): solver iterations, callback evaluations and wall time per
 * run (a timed program). Runs in a fresh temporary directory. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/solver_run_kit.h"
#include "kit/test_model_optim.h"
#include "optimization/optimizer.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "simulation/solver/solver_main.h"
#include "util/flags.h"

namespace {

// Times whole optimization runs and prints one row of solver counts for each to stderr, which
// stays visible after main sends stdout to /dev/null. pomvik and testModel set their flags, build
// a problem, time only the runSolver call and then report. The counts come from the global
// crv_optimizer_last_run, so report has to follow its own run before another one starts.
void report(const char* name, double seconds) {
  const OPTIMIZER_RUN_COUNTS& c = crv_optimizer_last_run;
  fprintf(stderr, "%-28s status %3d  iterations %3d  f %4ld  g %4ld  grad f %4ld  jac g %4ld  hess %4ld  %8.3f s\n", name,
          c.status, c.iterations, c.evalF, c.evalG, c.evalGradF, c.evalJacG, c.evalH, seconds);
}

// Returns the wall time of one call of f in seconds, on a clock that does not jump.
template <class F>
double timed(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A null np leaves the flag untouched, so the run uses the optimizer's default.
void pomvik(const char* name, const char* np) {
  FlagGuard flags;
  if (np) flags.set(FLAG_OPTIZER_NP, np);
  ReaderInstance r;
  // read() runs only after a successful build, and a nonzero result from it counts as failure.
  if (!r.buildPomvik() || r.read()) {
    fprintf(stderr, "%s: the model could not be built\n", name);
    return;
  }
  DATA* d = &r.t.data;
  // The allocators can throw through the thread data, so they run under crvThrows; a throw ends
  // this run without a row.
  if (crvThrows(d->threadData, [d] {
        allocatemixedSystem(d);
        allocatelinearSystem(d);
        allocateNonlinearSystem(d);
      }))
    return;
  // 500 intervals over [0, 1] make each one 0.002 long.
  setGrid(&d->simulationInfo, 0.0, 1.0, 500);
  RecordingWriter writer;
  int result = 0;
  // Reading the model and allocating the systems stay outside the measured time.
  const double s = timed([&] { runSolver(d, SOLVER_METHOD_OPTIMIZATION, &result); });
  report(name, s);
  crvThrows(d->threadData, [d] {
    freemixedSystem(d);
    freelinearSystem(d);
    freeNonlinearSystem(d);
  });
}

void testModel(const char* name, OptimProblemVariant variant, const char* hesse) {
  FlagGuard flags;
  if (hesse) flags.set(FLAG_IPOPT_HESSE, hesse);
  OptimProblem problem;
  // A problem that cannot be built prints no row, and main goes on to the next run.
  if (!problem.build(variant, 50)) return;
  RecordingWriter writer;
  int result = 0;
  const double s = timed([&] { runSolver(problem.data(), SOLVER_METHOD_OPTIMIZATION, &result); });
  report(name, s);
}

}  // namespace

int main() {
  TempDir dir;
  // The directory change precedes every run, so files written under relative names land in the
  // temporary directory.
  if (dir.path().empty() || chdir(dir.path().c_str()) != 0) return 1;
  /* the solver's own output is not measured */
  if (!freopen("/dev/null", "w", stdout)) return 1;
  pomvik("Pomvik, Radau IIA", nullptr);
  pomvik("Pomvik, implicit Euler", "1");
  testModel("test model", OPTIM_LINEAR, nullptr);
  testModel("test model, BFGS", OPTIM_LINEAR, "BFGS");
  testModel("nonlinear test model", OPTIM_NONLINEAR, nullptr);
  testModel("nonlinear, BFGS", OPTIM_NONLINEAR, "BFGS");
  return 0;
}

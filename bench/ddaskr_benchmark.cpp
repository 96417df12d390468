/* The DAE solver beside SUNDIALS IDA on three problems: the model's two
 * tanks at rtol 1e-6 over 500 output points, Robertson's kinetics over
 * 0 .. 4e10, and the tanks with the root V1 = 180. Prints a table of error,
 * steps, residual calls, Jacobian evaluations and time, then times the runs. */

#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>

#include <vector>

#include "simulation/solver/daskr_runner.h"
#include "simulation/solver/ida_oracle.h"

namespace {

// One problem with all that both solvers need to run it. y0 and yp0 must satisfy the residual at t
// = 0, as the runs start from them directly, and times holds output points after 0. atol has
// either one entry for the whole state or one per component.
struct Case {
  const char* name;
  DaeProblem problem;
  std::vector<double> y0, yp0, times;
  double rtol;
  std::vector<double> atol;
};

// Changes sign when V1, falling from 200 towards 500/3, passes 180.
void tankRoot(double, const double* y, const double*, double* g, void*) { g[0] = y[0] - 180.0; }

// Leaves out t = 0, since the start is given by y0. Multiplying before dividing keeps the last
// point exact: grid(1.0, 500) runs 0.002, 0.004 .. 1.0.
std::vector<double> grid(double t1, int points) {
  std::vector<double> times;
  for (int i = 1; i <= points; ++i) times.push_back(t1 * i / points);
  return times;
}

Case tanksCase() {
  // The start slopes follow from the exact solution: d/dt of (100/3) e^(-1.5 t) at 0 is -50, and
  // V2 gains what V1 loses.
  Case c{"tanks", {}, {200.0, 50.0}, {-50.0, 50.0}, grid(1.0, 500), 1e-6, {1e-6}};
  c.problem.n = 2;
  c.problem.residual = dae_problems::tanks;
  return c;
}

Case robertsonCase() {
  Case c{"Robertson", {}, {1.0, 0.0, 0.0}, {-0.04, 0.04, 0.0}, {}, 1e-6, {1e-8, 1e-14, 1e-6}};
  c.problem.n = 3;
  c.problem.residual = dae_problems::robertson;
  // Gives twelve points, 0.4, 4 .. 4e10. The bound is a little above 4e10 so that rounding in the
  // repeated product cannot drop the last one.
  for (double t = 0.4; t <= 4.1e10; t *= 10.0) c.times.push_back(t);
  return c;
}

Case rootCase() {
  Case c = tanksCase();
  c.name = "tanks, root V1 = 180";
  // nrt must equal the number of values the root function writes, here g[0] alone.
  c.problem.nrt = 1;
  c.problem.roots = tankRoot;
  return c;
}

// Largest absolute error in V1 against the closed solution. V2 needs no check of its own in the
// exact solution, where V1 + V2 stays 250. The loop ends at the shorter list, so only points the
// solver returned are compared.
double tanksError(const std::vector<double>& times, const std::vector<std::vector<double>>& values) {
  double worst = 0.0;
  for (size_t i = 0; i < times.size() && i < values.size(); ++i)
    worst = fmax(worst, fabs(values[i][0] - (500.0 / 3.0 + (100.0 / 3.0) * exp(-1.5 * times[i]))));
  return worst;
}

DaskrRun ours(const Case& c) {
  DaskrOptions options;
  options.rtol = c.rtol;
  options.atol = c.atol[0];
  // A vector is passed just when the tolerances differ by component; a single entry goes through
  // the scalar atol.
  if (c.atol.size() > 1) options.atolVector = c.atol;
  return daskrRun(c.problem, c.y0, c.yp0, 0.0, c.times, options);
}

OracleRun ida(const Case& c) { return idaRun(c.problem, c.y0, c.yp0, 0.0, c.times, c.rtol, c.atol); }

void printTable() {
  printf("%-22s %-5s %12s %7s %9s %6s %10s\n", "problem", "who", "error", "steps", "residuals", "jacs", "seconds");
  Case tanks = tanksCase(), robertson = robertsonCase(), root = rootCase();
  {
    DaskrRun a = ours(tanks);
    OracleRun b = ida(tanks);
    printf("%-22s %-5s %12.3e %7ld %9ld %6ld %10.6f\n", tanks.name, "ours", tanksError(tanks.times, a.values),
           a.steps, a.residualCalls, a.jacobianCalls, a.seconds);
    printf("%-22s %-5s %12.3e %7ld %9ld %6ld %10.6f\n", "", "IDA", tanksError(tanks.times, b.values), b.steps,
           b.residualCalls, b.jacobianCalls, b.seconds);
  }
  {
    // Robertson's problem has no closed solution, so IDA at far tighter tolerances stands in for
    // it: rtol by 1e4, each atol by 1e6.
    OracleRun reference = idaRun(robertson.problem, robertson.y0, robertson.yp0, 0.0, robertson.times, 1e-10,
                                 {1e-14, 1e-20, 1e-12});
    DaskrRun a = ours(robertson);
    OracleRun b = ida(robertson);
    double ea = 0.0, eb = 0.0;
    for (size_t i = 0; i < robertson.times.size(); ++i)
      for (int j = 0; j < 3; ++j) {
        // Scales the error as the tolerances do: rtol * scale = rtol * |y| + atol. For the first
        // component at 0.5 the scale is 0.51, so an error of 5.1e-7 counts as 1e-6, equal to rtol.
        // The added term also keeps components near zero from dominating.
        double scale = fabs(reference.values[i][j]) + robertson.atol[j] / robertson.rtol;
        ea = fmax(ea, fabs(a.values[i][j] - reference.values[i][j]) / scale);
        eb = fmax(eb, fabs(b.values[i][j] - reference.values[i][j]) / scale);
      }
    printf("%-22s %-5s %12.3e %7ld %9ld %6ld %10.6f\n", robertson.name, "ours", ea, a.steps, a.residualCalls,
           a.jacobianCalls, a.seconds);
    printf("%-22s %-5s %12.3e %7ld %9ld %6ld %10.6f\n", "(relative error)", "IDA", eb, b.steps, b.residualCalls,
           b.jacobianCalls, b.seconds);
  }
  {
    // Solves 500/3 + (100/3) e^(-1.5 t) = 180: the exponential is 0.4, so t = -ln(0.4) / 1.5,
    // about 0.6109.
    double exact = -log((180.0 - 500.0 / 3.0) / (100.0 / 3.0)) / 1.5;
    DaskrRun a = ours(root);
    OracleRun b = ida(root);
    // A run that found no root prints inf, so a miss cannot pass for a small error.
    double ea = a.rootTimes.empty() ? INFINITY : fabs(a.rootTimes[0] - exact);
    double eb = b.rootTimes.empty() ? INFINITY : fabs(b.rootTimes[0] - exact);
    printf("%-22s %-5s %12.3e %7ld %9ld %6ld %10.6f\n", root.name, "ours", ea, a.steps, a.residualCalls,
           a.jacobianCalls, a.seconds);
    printf("%-22s %-5s %12.3e %7ld %9ld %6ld %10.6f\n", "(root time error)", "IDA", eb, b.steps, b.residualCalls,
           b.jacobianCalls, b.seconds);
  }
}

// The case is built once outside the timed loop; each pass then solves it from the same start. The
// counters are overwritten, so they show one run and not a sum.
void BM_Ours(benchmark::State& state, Case (*make)()) {
  Case c = make();
  for (auto _ : state) {
    DaskrRun run = ours(c);
    benchmark::DoNotOptimize(run.steps);
    state.counters["steps"] = run.steps;
    state.counters["residuals"] = run.residualCalls;
  }
}

void BM_Ida(benchmark::State& state, Case (*make)()) {
  Case c = make();
  for (auto _ : state) {
    OracleRun run = ida(c);
    benchmark::DoNotOptimize(run.steps);
    state.counters["steps"] = run.steps;
    state.counters["residuals"] = run.residualCalls;
  }
}

BENCHMARK_CAPTURE(BM_Ours, tanks, tanksCase);
BENCHMARK_CAPTURE(BM_Ida, tanks, tanksCase);
BENCHMARK_CAPTURE(BM_Ours, robertson, robertsonCase);
BENCHMARK_CAPTURE(BM_Ida, robertson, robertsonCase);
BENCHMARK_CAPTURE(BM_Ours, root, rootCase);
BENCHMARK_CAPTURE(BM_Ida, root, rootCase);

}  // namespace

int main(int argc, char** argv) {
  // Comes before the library reads its arguments, so the table is printed whatever filter is
  // given.
  printTable();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

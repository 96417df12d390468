/* Radau IIA and Lobatto IIIA collocation on fixed grids, stepped the way the
 * integration loop steps them, on problems with exact solutions, at the
 * model's tolerance 1e-6:
 *
 *   model    the two-compartment model from its start values, [0, 1]:
 *            V1 = 500/3 + (100/3) e^(-1.5 t / R), R = 1
 *   modelR   the same with R = 1e-5 (eigenvalue -1.5e5); the error counts
 *            from t = 0.05 on, after the fast start
 *   stiff    the kit's stiff problem (tests/kit/stiff_problem.h), [0, 1]:
 *            y1' = -y1, y2' = -1000 (y2 - y1)
 *
 * One run of the program gives the whole error table, method x problem x
 * grid. Counters per run: the largest error in the states over the grid
 * points (err) and at the last one (end), the steps made, KINSOL's nonlinear
 * iterations and the model evaluations (stage evaluations included), and
 * failed = 1 when a step failed (the run stops there; err and end are those
 * of the points reached); the time is one whole run.
 *
 *   crv_radau_benchmark [--benchmark_filter=...] [--benchmark_format=csv]
 */
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <kinsol/kinsol.h>

#include "Pomvik2_PomvikFlat_model.h"
#include "kit/stiff_problem.h"
#include "simulation/model_data_helpers.h"
#include "simulation/setup_document_reader.h"
#include "simulation/solver/radau.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
#include "util/ring_buffer.h"

namespace {

typedef int (*Hook)(DATA*, SOLVER_INFO*);
typedef void (*Release)(DATA*, SOLVER_INFO*);

struct Method {
  const char* name;
  Hook setup;
  Hook step;
  Release release;
};
const Method kMethods[] = {
    {"radau5", radau5Setup, radau5Step, radau5Release},       {"radau3", radau3Setup, radau3Step, radau3Release},
    {"radau1", radau1Setup, radau1Step, radau1Release},       {"lobatto2", lobatto2Setup, lobatto2Step, lobatto2Release},
    {"lobatto4", lobatto4Setup, lobatto4Step, lobatto4Release}, {"lobatto6", lobatto6Setup, lobatto6Step, lobatto6Release},
};

long odeCalls = 0;

int countedModelOde(DATA* data) {
  ++odeCalls;
  return Pomvik2_PomvikFlat_callback.functionODE(data);
}

int countedStiffOde(DATA* data) {
  ++odeCalls;
  return stiffProblemODE(data);
}

/* V1 and V2 = 250 - V1 for the resistance R (E1 = 0.5, E2 = 1). */
void exactModel(double t, double R, double* y) {
  y[0] = 500.0 / 3 + (100.0 / 3) * exp(-1.5 * t / R);
  y[1] = 250.0 - y[0];
}

void exactStiff(double t, double, double* y) { stiffProblemExact(t, y); }

struct Problem {
  const char* name;
  int (*ode)(DATA*);
  void (*exact)(double t, double R, double* y);
  double y0[2];
  double R;         /* the model's resistance */
  double errorFrom; /* the error counts from this time on */
  int grids[4];
};
const Problem kProblems[] = {
    {"model", countedModelOde, exactModel, {200.0, 50.0}, 1.0, 0.0, {80, 160, 500, 1000}},
    {"modelR", countedModelOde, exactModel, {200.0, 50.0}, 1e-5, 0.05, {500, 1000, 0, 0}},
    {"stiff", countedStiffOde, exactStiff, {kStiffProblemStart[0], kStiffProblemStart[1]}, 1.0, 0.0,
     {5, 80, 100, 160}}};

/* The model's DATA, read once. */
struct Instance {
  DATA data;
  THREAD_DATA threadData;
  MODEL_CALLBACKS table;
  bool ok = false;
};

void buildBody(void* arg) {
  Instance* in = (Instance*)arg;
  Pomvik2_PomvikFlat_setupDataStruc(&in->data);
  initializeDataStruc(&in->data);
  read_input_xml(&in->data.modelData, &in->data.simulationInfo);
}

Instance* instance() {
  static Instance* in = [] {
    Instance* i = new Instance;
    memset(&i->data, 0, sizeof(i->data));
    memset(&i->threadData, 0, sizeof(i->threadData));
    i->data.threadData = &i->threadData;
    i->ok = crv_run_protected(&i->threadData, CRV_TARGET_ALL, ERROR_STAGE_SIMULATION, buildBody, i) == 0;
    i->table = *i->data.callback;
    i->data.callback = &i->table;
    return i;
  }();
  return in;
}

struct RunResult {
  double error;
  double endError; /* at the last point reached */
  long steps;
  long iterations;
  long evaluations;
  bool failed;
};

struct StepBody {
  const Method* method;
  DATA* data;
  SOLVER_INFO* solverInfo;
  int result;
};

void stepBody(void* arg) {
  StepBody* b = (StepBody*)arg;
  b->result = b->method->step(b->data, b->solverInfo);
}

void setupBody(void* arg) {
  StepBody* b = (StepBody*)arg;
  b->result = b->method->setup(b->data, b->solverInfo);
}

RunResult run(const Method& method, const Problem& problem, int steps, double tolerance) {
  Instance* in = instance();
  DATA* data = &in->data;
  RunResult r = {0.0, 0.0, 0, 0, 0, !in->ok};
  if (r.failed) return r;
  in->table.functionODE = problem.ode;
  data->simulationInfo.tolerance = tolerance;
  setAllParamsToStart(data);
  data->simulationInfo.realParameter[2] = problem.R;
  setAllVarsToStart(data);
  SIMULATION_DATA* current = data->localData[0];
  current->timeValue = 0.0;
  current->realVars[0] = problem.y0[0];
  current->realVars[1] = problem.y0[1];
  problem.ode(data);
  overwriteOldSimulationData(data);
  odeCalls = 0;

  SOLVER_INFO solverInfo;
  memset(&solverInfo, 0, sizeof(solverInfo));
  StepBody body = {&method, data, &solverInfo, 0};
  if (crv_run_protected(&in->threadData, CRV_TARGET_ALL, ERROR_STAGE_SIMULATION, setupBody, &body)) {
    method.release(data, &solverInfo);
    r.failed = true;
    return r;
  }
  for (int k = 1; k <= steps && !r.failed; ++k) {
    rotateRingBuffer(data->simulationData, 1, (void**)data->localData);
    solverInfo.currentStepSize = (double)k / steps - solverInfo.currentTime;
    if (crv_run_protected(&in->threadData, CRV_TARGET_ALL, ERROR_STAGE_SIMULATION, stepBody, &body) || body.result != 0) {
      r.failed = true;
      break;
    }
    long iterations = 0;
    KINGetNumNonlinSolvIters(((KIN_ODE*)solverInfo.solverData)->kinsolData->kinsolMemory, &iterations);
    r.iterations += iterations;
    ++r.steps;
    data->localData[0]->timeValue = solverInfo.currentTime;
    problem.ode(data);
    if (solverInfo.currentTime < problem.errorFrom) continue;
    double exact[2];
    problem.exact(solverInfo.currentTime, problem.R, exact);
    r.endError = 0.0;
    for (int j = 0; j < 2; ++j) {
      r.endError = fmax(r.endError, fabs(data->localData[0]->realVars[j] - exact[j]));
      r.error = fmax(r.error, r.endError);
    }
  }
  r.evaluations = odeCalls;
  method.release(data, &solverInfo);
  return r;
}

void collocation(benchmark::State& state, const Method& method, const Problem& problem, int steps,
                 double tolerance) {
  RunResult r = {};
  for (auto _ : state) r = run(method, problem, steps, tolerance);
  /* a run that failed a step shows the steps it made and the errors of the
   * points it reached */
  state.counters["failed"] = r.failed ? 1.0 : 0.0;
  state.counters["err"] = r.error;
  state.counters["end"] = r.endError;
  state.counters["steps"] = (double)r.steps;
  state.counters["nliters"] = (double)r.iterations;
  state.counters["evals"] = (double)r.evaluations;
}

/* The model's own grid (500 steps), coarser and finer ones; the stiff
 * problem from 5 steps (h lambda = -200 for the fast mode) to 160 (-6.25). */
int registerAll() {
  for (const Method& m : kMethods) {
    for (const Problem& p : kProblems) {
      for (int steps : p.grids) {
        if (steps == 0) continue;
        char name[96];
        snprintf(name, sizeof(name), "%s/%s/steps:%d", m.name, p.name, steps);
        benchmark::RegisterBenchmark(name, collocation, m, p, steps, 1e-6)->Unit(benchmark::kMillisecond);
      }
    }
  }
  return 0;
}
const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();

/* Radau IIA and Lobatto IIIA collocation on fixed grids, stepped the way the
 * integration loop steps them, on two problems with exact solutions:
 *
 *   model   the two-compartment model from its start values, [0, 1]:
 *           V1 = 500/3 + (100/3) e^(-1.5 t)
 *   stiff   y1' = -y1, y2' = -1000 (y2 - y1), y = (1, 0), [0, 1]:
 *           y1 = e^-t, y2 = (1000/999) (e^-t - e^-1000t)
 *
 * Counters per run: the largest error in the states at the end (err), the
 * steps made, KINSOL's nonlinear iterations and the model evaluations (stage
 * evaluations included), and failed = 1 when a step failed (the run stops
 * there); the time is one whole run at the tolerance 1e-6.
 *
 *   crv_radau_benchmark [--benchmark_filter=...]
 */
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <kinsol/kinsol.h>

#include "Pomvik2_PomvikFlat_model.h"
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

/* The stiff problem on the model's two states and their derivatives. */
int stiffOde(DATA* data) {
  ++odeCalls;
  double* v = data->localData[0]->realVars;
  v[2] = -v[0];
  v[3] = -1000.0 * (v[1] - v[0]);
  return 0;
}

void exactModel(double t, double* y) {
  y[0] = 500.0 / 3 + (100.0 / 3) * exp(-1.5 * t);
  y[1] = 250.0 - y[0];
}

void exactStiff(double t, double* y) {
  y[0] = exp(-t);
  y[1] = 1000.0 / 999.0 * (exp(-t) - exp(-1000.0 * t));
}

struct Problem {
  const char* name;
  int (*ode)(DATA*);
  void (*exact)(double t, double* y);
  double y0[2];
};
const Problem kProblems[] = {{"model", countedModelOde, exactModel, {200.0, 50.0}},
                             {"stiff", stiffOde, exactStiff, {1.0, 0.0}}};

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
  RunResult r = {0.0, 0, 0, 0, !in->ok};
  if (r.failed) return r;
  in->table.functionODE = problem.ode;
  data->simulationInfo.tolerance = tolerance;
  setAllParamsToStart(data);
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
  }
  double exact[2];
  problem.exact(solverInfo.currentTime, exact);
  const SIMULATION_DATA* reached = data->localData[r.failed ? 1 : 0];
  for (int j = 0; j < 2; ++j) r.error = fmax(r.error, fabs(reached->realVars[j] - exact[j]));
  r.evaluations = odeCalls;
  method.release(data, &solverInfo);
  return r;
}

void collocation(benchmark::State& state, const Method& method, const Problem& problem, int steps,
                 double tolerance) {
  RunResult r = {};
  for (auto _ : state) r = run(method, problem, steps, tolerance);
  /* a run that failed a step shows the steps it made; its error is that of
   * the last point reached */
  state.counters["failed"] = r.failed ? 1.0 : 0.0;
  state.counters["err"] = r.error;
  state.counters["steps"] = (double)r.steps;
  state.counters["nliters"] = (double)r.iterations;
  state.counters["evals"] = (double)r.evaluations;
}

/* grids: the model's own (500 steps), a coarse one (20) and the stiff
 * problem on 100 steps (h lambda = -10 for the fast mode) */
int registerAll() {
  for (const Method& m : kMethods) {
    for (const Problem& p : kProblems) {
      for (int steps : {20, 100, 500}) {
        if (p.ode == stiffOde && steps == 500) continue;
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

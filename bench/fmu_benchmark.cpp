/* Cost of one evaluation of the derivatives through the FMU, as a host pays
 * it (exported function, argument checks, catch point, thread binding),
 * against a direct call of the model's functionODE on a DATA record, and the
 * pair set-states + get-derivatives through the real library against the
 * same pair through a hand-written minimal unit of the same equations
 * (minimal_fmu.cpp). At the end the benchmark prints the ratio of the pair,
 * real library over minimal unit, from the fastest repetition of each.
 *
 *   taskset -c 3 crv_fmu_benchmark [--benchmark_filter=...]
 */
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "Pomvik2_PomvikFlat_documents.h"
#include "Pomvik2_PomvikFlat_model.h"
#include "fmi1/fmi1_function_types.h"

namespace {

void quietLogger(fmiComponent, fmiString, fmiStatus, fmiString, fmiString, ...) {}
void* hostAllocate(size_t n, size_t size) { return calloc(n, size); }
void hostFree(void* p) { free(p); }

struct Fmu {
  fmiInstantiateModelType* instantiate = nullptr;
  fmiFreeModelInstanceType* release = nullptr;
  fmiGetDerivativesType* getDerivatives = nullptr;
  fmiSetContinuousStatesType* setContinuousStates = nullptr;
  fmiInitializeType* initialize = nullptr;
  fmiTerminateType* terminate = nullptr;
};

Fmu* loadFmu(const char* path) {
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
      return (Fmu*)nullptr;
    }
    Fmu* r = new Fmu;
    r->instantiate = (fmiInstantiateModelType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiInstantiateModel");
    r->release = (fmiFreeModelInstanceType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiFreeModelInstance");
    r->getDerivatives = (fmiGetDerivativesType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiGetDerivatives");
    r->setContinuousStates = (fmiSetContinuousStatesType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiSetContinuousStates");
    r->initialize = (fmiInitializeType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiInitialize");
    r->terminate = (fmiTerminateType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiTerminate");
    return r;
}

const Fmu* fmu() {
  static Fmu* f = loadFmu(CRV_FMU_LIBRARY);
  return f;
}

const Fmu* minimalFmu() {
  static Fmu* f = loadFmu(CRV_MINIMAL_FMU_LIBRARY);
  return f;
}

fmiComponent newInstance(benchmark::State& state, const Fmu* f) {
  if (!f) {
    state.SkipWithError("no FMU library");
    return nullptr;
  }
  fmiCallbackFunctions callbacks = {quietLogger, hostAllocate, hostFree};
  fmiComponent c = f->instantiate("bench", Pomvik2_PomvikFlat_GUID, callbacks, fmiFalse);
  if (!c) state.SkipWithError("instantiation failed");
  return c;
}

void BM_FmuGetDerivatives(benchmark::State& state) {
  const Fmu* f = fmu();
  fmiComponent c = newInstance(state, f);
  if (!c) return;
  double der[2];
  for (auto _ : state) {
    if (f->getDerivatives(c, der, 2) != fmiOK) state.SkipWithError("fmiGetDerivatives failed");
    benchmark::DoNotOptimize(der);
  }
  f->release(c);
}
BENCHMARK(BM_FmuGetDerivatives);

/* The pair a host's integrator calls per right-hand side. */
void setStatesAndGetDerivatives(benchmark::State& state, const Fmu* f) {
  fmiComponent c = newInstance(state, f);
  if (!c) return;
  /* The states may only be set once the instance is initialized. */
  fmiEventInfo info;
  if (f->initialize(c, fmiFalse, 1e-6, &info) != fmiOK) {
    state.SkipWithError("fmiInitialize failed");
    f->release(c);
    return;
  }
  double x[2] = {200.0, 50.0};
  double der[2];
  for (auto _ : state) {
    x[0] += 1e-9;
    if (f->setContinuousStates(c, x, 2) != fmiOK || f->getDerivatives(c, der, 2) != fmiOK)
      state.SkipWithError("FMU call failed");
    benchmark::DoNotOptimize(der);
  }
  f->terminate(c);
  f->release(c);
}

const int kRepetitions = 5;

void BM_FmuSetContinuousStatesAndGetDerivatives(benchmark::State& state) {
  setStatesAndGetDerivatives(state, fmu());
}
BENCHMARK(BM_FmuSetContinuousStatesAndGetDerivatives)->Repetitions(kRepetitions);

void BM_MinimalSetContinuousStatesAndGetDerivatives(benchmark::State& state) {
  setStatesAndGetDerivatives(state, minimalFmu());
}
BENCHMARK(BM_MinimalSetContinuousStatesAndGetDerivatives)->Repetitions(kRepetitions);

/* The model's own data record, built the way the FMU builds it. */
struct DirectModel {
  DATA data{};
  THREAD_DATA threadData{};
  DirectModel() {
    data.threadData = &threadData;
    Pomvik2_PomvikFlat_setupDataStruc(&data);
    initializeDataStruc(&data);
    double* p = data.simulationInfo.realParameter;
    p[0] = 0.5;
    p[1] = 1.0;
    p[2] = 1.0;
    data.localData[0]->realVars[0] = 200.0;
    data.localData[0]->realVars[1] = 50.0;
  }
  ~DirectModel() { deInitializeDataStruc(&data); }
};

void BM_DirectFunctionODE(benchmark::State& state) {
  DirectModel m;
  double der[2];
  for (auto _ : state) {
    Pomvik2_PomvikFlat_functionODE(&m.data);
    der[0] = m.data.localData[0]->realVars[2];
    der[1] = m.data.localData[0]->realVars[3];
    benchmark::DoNotOptimize(der);
  }
}
BENCHMARK(BM_DirectFunctionODE);

void BM_DirectSetStatesAndFunctionODE(benchmark::State& state) {
  DirectModel m;
  double x[2] = {200.0, 50.0};
  double der[2];
  for (auto _ : state) {
    x[0] += 1e-9;
    m.data.localData[0]->realVars[0] = x[0];
    m.data.localData[0]->realVars[1] = x[1];
    Pomvik2_PomvikFlat_functionODE(&m.data);
    der[0] = m.data.localData[0]->realVars[2];
    der[1] = m.data.localData[0]->realVars[3];
    benchmark::DoNotOptimize(der);
  }
}
BENCHMARK(BM_DirectSetStatesAndFunctionODE);

/* The console output, and the fastest repetition of each benchmark. */
class FastestReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> fastest; /* nanoseconds per iteration */
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      const double ns = run.GetAdjustedRealTime();
      auto it = fastest.find(name);
      if (it == fastest.end() || ns < it->second) fastest[name] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ours = reporter.fastest.find("BM_FmuSetContinuousStatesAndGetDerivatives");
  auto minimal = reporter.fastest.find("BM_MinimalSetContinuousStatesAndGetDerivatives");
  if (ours != reporter.fastest.end() && minimal != reporter.fastest.end() && minimal->second > 0) {
    printf("set states + get derivatives: ours %.2f ns, minimal %.2f ns, ratio %.3f\n", ours->second,
           minimal->second, ours->second / minimal->second);
  }
  return 0;
}

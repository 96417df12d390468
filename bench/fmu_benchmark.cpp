/* Cost of one evaluation of the derivatives through the FMU, as a host pays
 * it (exported function, argument checks, catch point, thread binding),
 * against a direct call of the model's functionODE on a DATA record.
 *
 *   crv_fmu_benchmark [--benchmark_filter=...]
 */
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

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

const Fmu* fmu() {
  static Fmu* f = [] {
    void* lib = dlopen(CRV_FMU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      fprintf(stderr, "cannot load %s: %s\n", CRV_FMU_LIBRARY, dlerror());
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
  }();
  return f;
}

fmiComponent newInstance(benchmark::State& state) {
  const Fmu* f = fmu();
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
  fmiComponent c = newInstance(state);
  if (!c) return;
  const Fmu* f = fmu();
  double der[2];
  for (auto _ : state) {
    if (f->getDerivatives(c, der, 2) != fmiOK) state.SkipWithError("fmiGetDerivatives failed");
    benchmark::DoNotOptimize(der);
  }
  f->release(c);
}
BENCHMARK(BM_FmuGetDerivatives);

void BM_FmuSetContinuousStatesAndGetDerivatives(benchmark::State& state) {
  fmiComponent c = newInstance(state);
  if (!c) return;
  const Fmu* f = fmu();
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
BENCHMARK(BM_FmuSetContinuousStatesAndGetDerivatives);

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

}  // namespace

BENCHMARK_MAIN();

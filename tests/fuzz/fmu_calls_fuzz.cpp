// A careless or hostile host: the input's bytes choose a sequence of FMI
// calls with their arguments (arbitrary doubles, NaN and infinities included,
// arbitrary value references and array lengths) on the model's unit, loaded
// with dlopen as a host loads it. Every call must return a status of its own
// and never crash, overrun, leak or end the process; whatever the sequence,
// the instance is freed at the end.

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Pomvik2_PomvikFlat_config.h"
#include "Pomvik2_PomvikFlat_documents.h"
#include "fmi1/fmi1_function_types.h"
#include "fuzz/fuzz_kit.h"
#include "kit/fmi_test_host.h"

namespace {

FmiFunctions unit;

void* lookUp(void* library, const char* name) {
  char full[128];
  snprintf(full, sizeof(full), "Pomvik2_PomvikFlat_%s", name);
  void* f = dlsym(library, full);
  if (!f) {
    fprintf(stderr, "fuzz: the unit does not export %s\n", full);
    abort();
  }
  return f;
}

#define CRV_LOOK_UP(library, name) unit.name = (decltype(unit.name))lookUp(library, "fmi" #name)

void loadUnit() {
  void* library = dlopen(CRV_FUZZ_FMU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "fuzz: cannot load %s: %s\n", CRV_FUZZ_FMU_LIBRARY, dlerror());
    abort();
  }
#define CRV_LOOK_UP_ONE(name) CRV_LOOK_UP(library, name);
  CRV_FMI1_FUNCTION_LIST(CRV_LOOK_UP_ONE)
#undef CRV_LOOK_UP_ONE
  /* The library stays loaded: the fuzzer's coverage tables point into it. */
}

/* The host side formats every message, as a host does, and drops it. */
void logger(fmiComponent, fmiString instanceName, fmiStatus status, fmiString category, fmiString message, ...)
    CRV_PRINTF(5, 6);
void logger(fmiComponent, fmiString instanceName, fmiStatus status, fmiString category, fmiString message, ...) {
  if (status < fmiOK || status > fmiFatal) abort();
  if (!message) return;
  char text[4096];
  va_list args;
  va_start(args, message);
  vsnprintf(text, sizeof(text), message, args);
  va_end(args);
  if (getenv("CRV_FUZZ_LOG")) {
    fprintf(stderr, "[%s] %s %d: %s\n", instanceName ? instanceName : "", category ? category : "", (int)status,
            text);
  }
}

void* allocateMemory(size_t nobj, size_t size) { return calloc(nobj, size); }
void freeMemory(void* obj) { free(obj); }

void checkStatus(fmiStatus status) {
  if (status < fmiOK || status > fmiFatal) {
    fprintf(stderr, "fuzz: a call returned the status %d\n", (int)status);
    abort();
  }
}

/* A value reference: mostly one of the model's (and a few past them), else
 * any 32-bit number, fmiUndefinedValueReference included. */
fmiValueReference valueReference(FuzzBytes& in) {
  uint8_t b = in.byte();
  if (b & 0x80) return (fmiValueReference)in.u32();
  return (fmiValueReference)(b % (CRV_MODEL_NUMBER_OF_REALS + 4));
}

/* A length for an array argument: around the model's sizes, exactly as long
 * as the array handed over (so that a read past it is seen). */
size_t length(FuzzBytes& in) { return in.byte() % 6; }

/* A double: a few that matter, else eight bytes bit for bit. */
double real(FuzzBytes& in) {
  static const double special[] = {0.0, -0.0, 1.0, -1.0, 200.0, 1e-300, 1e300, 5e-324, __builtin_nan(""),
                                   __builtin_inf(), -__builtin_inf()};
  const size_t count = sizeof(special) / sizeof(special[0]);
  uint8_t b = in.byte();
  if (b < count) return special[b];
  return in.real();
}

const int kMaxCalls = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  loadUnit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in = {data, size};
  fmiCallbackFunctions callbacks = {logger, allocateMemory, freeMemory};
  fmiComponent c = nullptr;
  fmiEventInfo info;
  for (int call = 0; call < kMaxCalls && !in.empty(); ++call) {
    uint8_t op = in.byte() % 20;
    if (!c && op > 1) op = 0; /* nothing but instantiation without an instance */
    switch (op) {
      case 0: {
        if (c) {
          unit.FreeModelInstance(c);
          c = nullptr;
        }
        uint8_t how = in.byte();
        const char* guid = (how & 1) ? "{00000000-0000-0000-0000-000000000000}" : Pomvik2_PomvikFlat_GUID;
        const char* name = (how & 2) ? "" : "fuzz";
        c = unit.InstantiateModel(name, guid, callbacks, (how & 4) ? fmiTrue : fmiFalse);
        if (c && (how & 1)) {
          fprintf(stderr, "fuzz: an instance was made for a foreign GUID\n");
          abort();
        }
        break;
      }
      case 1:
        if (c) unit.FreeModelInstance(c);
        c = nullptr;
        break;
      case 2:
        checkStatus(unit.SetTime(c, real(in)));
        break;
      case 3: {
        std::vector<fmiReal> x(length(in));
        for (double& v : x) v = real(in);
        checkStatus(unit.SetContinuousStates(c, x.data(), x.size()));
        break;
      }
      case 4: {
        size_t n = length(in);
        std::vector<fmiValueReference> vr(n);
        std::vector<fmiReal> value(n);
        for (size_t i = 0; i < n; ++i) {
          vr[i] = valueReference(in);
          value[i] = real(in);
        }
        checkStatus(unit.SetReal(c, vr.data(), n, value.data()));
        break;
      }
      case 5: {
        size_t n = length(in);
        std::vector<fmiValueReference> vr(n);
        for (fmiValueReference& r : vr) r = valueReference(in);
        std::vector<fmiReal> value(n);
        checkStatus(unit.GetReal(c, vr.data(), n, value.data()));
        break;
      }
      case 6: {
        uint8_t controlled = in.byte();
        memset(&info, 0xA5, sizeof(info));
        checkStatus(unit.Initialize(c, (fmiBoolean)(controlled & 1), real(in), &info));
        break;
      }
      case 7:
        memset(&info, 0xA5, sizeof(info));
        checkStatus(unit.EventUpdate(c, (fmiBoolean)(in.byte() & 1), &info));
        break;
      case 8: {
        fmiBoolean callEventUpdate = 2;
        checkStatus(unit.CompletedIntegratorStep(c, &callEventUpdate));
        break;
      }
      case 9:
        checkStatus(unit.Terminate(c));
        break;
      case 10:
        checkStatus(unit.SetDebugLogging(c, (fmiBoolean)(in.byte() & 1)));
        break;
      case 11: {
        std::vector<fmiReal> dx(length(in));
        checkStatus(unit.GetDerivatives(c, dx.data(), dx.size()));
        break;
      }
      case 12: {
        std::vector<fmiReal> x(length(in));
        checkStatus(unit.GetContinuousStates(c, x.data(), x.size()));
        break;
      }
      case 13: {
        std::vector<fmiReal> z(length(in));
        checkStatus(unit.GetEventIndicators(c, z.data(), z.size()));
        break;
      }
      case 14: {
        std::vector<fmiReal> nominal(length(in));
        checkStatus(unit.GetNominalContinuousStates(c, nominal.data(), nominal.size()));
        break;
      }
      case 15: {
        std::vector<fmiValueReference> vrx(length(in));
        checkStatus(unit.GetStateValueReferences(c, vrx.data(), vrx.size()));
        break;
      }
      case 16: {
        size_t n = length(in);
        std::vector<fmiValueReference> vr(n);
        for (fmiValueReference& r : vr) r = valueReference(in);
        std::vector<fmiInteger> i(n);
        std::vector<fmiBoolean> b(n);
        std::vector<fmiString> s(n);
        checkStatus(unit.GetInteger(c, vr.data(), n, i.data()));
        checkStatus(unit.GetBoolean(c, vr.data(), n, b.data()));
        checkStatus(unit.GetString(c, vr.data(), n, s.data()));
        break;
      }
      case 17: {
        size_t n = length(in);
        std::vector<fmiValueReference> vr(n);
        std::vector<fmiInteger> i(n);
        std::vector<fmiBoolean> b(n);
        std::vector<fmiString> s(n, "text");
        for (size_t k = 0; k < n; ++k) {
          vr[k] = valueReference(in);
          i[k] = (fmiInteger)in.u32();
          b[k] = (fmiBoolean)in.byte();
        }
        checkStatus(unit.SetInteger(c, vr.data(), n, i.data()));
        checkStatus(unit.SetBoolean(c, vr.data(), n, b.data()));
        checkStatus(unit.SetString(c, vr.data(), n, s.data()));
        break;
      }
      case 18: {
        /* A host that integrates: states and time forward, then the step. */
        fmiReal x[CRV_MODEL_NUMBER_OF_STATES];
        checkStatus(unit.GetContinuousStates(c, x, CRV_MODEL_NUMBER_OF_STATES));
        fmiReal dx[CRV_MODEL_NUMBER_OF_STATES];
        checkStatus(unit.GetDerivatives(c, dx, CRV_MODEL_NUMBER_OF_STATES));
        double h = real(in);
        for (int k = 0; k < CRV_MODEL_NUMBER_OF_STATES; ++k) x[k] += h * dx[k];
        checkStatus(unit.SetTime(c, h));
        checkStatus(unit.SetContinuousStates(c, x, CRV_MODEL_NUMBER_OF_STATES));
        fmiBoolean callEventUpdate = 2;
        checkStatus(unit.CompletedIntegratorStep(c, &callEventUpdate));
        break;
      }
      default: {
        /* Calls on an instance that was freed are the host's fault and
         * undefined; a null instance is not. */
        std::vector<fmiReal> x(CRV_MODEL_NUMBER_OF_STATES);
        checkStatus(unit.GetContinuousStates(nullptr, x.data(), x.size()));
        checkStatus(unit.SetTime(nullptr, 0.0));
        checkStatus(unit.Terminate(nullptr));
        unit.FreeModelInstance(nullptr);
        break;
      }
    }
  }
  if (c) unit.FreeModelInstance(c);
  return 0;
}

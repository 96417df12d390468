/* A hand-written minimal unit of the same model, for the benchmark only: the
 * same exported names as the generated unit (it is loaded on its own, with
 * RTLD_LOCAL), the same five equations and the same argument checks, but no
 * runtime, no catch point and no thread binding. It is the floor the FMU
 * call path is measured against. */
#include <stddef.h>
#include <string.h>

#include "Pomvik2_PomvikFlat_config.h"
#define CRV_FMI1_MODEL_IDENTIFIER CRV_MODEL_IDENTIFIER
#include "fmi1/fmi1_functions.h"

namespace {

enum { INSTANTIATED = 1, INITIALIZED = 2, TERMINATED = 4, ERROR_STATE = 8 };
enum { NX = CRV_MODEL_NUMBER_OF_STATES };

struct Minimal {
  fmiCallbackFunctions functions;
  int state;
  /* V1 V2 der(V1) der(V2) p1 p2 q1, then E1 E2 R */
  double vars[7];
  double parameters[3];
};

int invalidState(Minimal* m, const char* function, int mask) {
  if (!m) return 1;
  if (m->state & mask) return 0;
  m->state = ERROR_STATE;
  m->functions.logger(m, "minimal", fmiError, "error", "%s: Illegal call sequence. Expected State: %d.", function,
                      mask);
  return 1;
}

int invalidArray(Minimal* m, const char* function, size_t n, const void* array) {
  if (n != NX) {
    m->state = ERROR_STATE;
    m->functions.logger(m, "minimal", fmiError, "error", "%s: Invalid argument nx = %d. Expected %d.", function,
                        (int)n, (int)NX);
    return 1;
  }
  if (!array) {
    m->state = ERROR_STATE;
    m->functions.logger(m, "minimal", fmiError, "error", "%s: Invalid argument = NULL.", function);
    return 1;
  }
  return 0;
}

/* The five equations: p1 = V1 * E1, p2 = V2 * E2, q1 = (p2 - p1) / R,
 * der(V2) = -q1, der(V1) = q1. */
int evaluate(Minimal* m) {
  double* v = m->vars;
  const double* p = m->parameters;
  v[4] = v[0] * p[0];
  v[5] = v[1] * p[1];
  if (p[2] == 0.0) return 1;
  v[6] = (v[5] - v[4]) / p[2];
  v[3] = -v[6];
  v[2] = v[6];
  return 0;
}

}  // namespace

extern "C" {

CRV_FMI1_EXPORT fmiComponent fmiInstantiateModel(fmiString, fmiString GUID, fmiCallbackFunctions functions,
                                                 fmiBoolean) {
  if (!functions.logger || !functions.allocateMemory || !functions.freeMemory) return NULL;
  if (!GUID || strcmp(GUID, CRV_MODEL_GUID) != 0) return NULL;
  Minimal* m = (Minimal*)functions.allocateMemory(1, sizeof(Minimal));
  if (!m) return NULL;
  memset(m, 0, sizeof(*m));
  m->functions = functions;
  m->state = INSTANTIATED;
#define SET_VARIABLE(i, value) m->vars[i] = value;
  CRV_MODEL_REAL_VARIABLE_STARTS(SET_VARIABLE)
#undef SET_VARIABLE
#define SET_PARAMETER(i, value) m->parameters[i] = value;
  CRV_MODEL_REAL_PARAMETER_STARTS(SET_PARAMETER)
#undef SET_PARAMETER
  return m;
}

CRV_FMI1_EXPORT void fmiFreeModelInstance(fmiComponent c) {
  Minimal* m = (Minimal*)c;
  if (m) m->functions.freeMemory(m);
}

CRV_FMI1_EXPORT fmiStatus fmiInitialize(fmiComponent c, fmiBoolean, fmiReal, fmiEventInfo* eventInfo) {
  Minimal* m = (Minimal*)c;
  if (invalidState(m, "fmiInitialize", INSTANTIATED)) return fmiError;
  if (!eventInfo || evaluate(m)) return fmiError;
  memset(eventInfo, 0, sizeof(*eventInfo));
  eventInfo->iterationConverged = fmiTrue;
  m->state = INITIALIZED;
  return fmiOK;
}

CRV_FMI1_EXPORT fmiStatus fmiSetContinuousStates(fmiComponent c, const fmiReal x[], size_t nx) {
  Minimal* m = (Minimal*)c;
  if (invalidState(m, "fmiSetContinuousStates", INITIALIZED)) return fmiError;
  if (invalidArray(m, "fmiSetContinuousStates", nx, x)) return fmiError;
  for (size_t i = 0; i < nx; ++i) m->vars[i] = x[i];
  return fmiOK;
}

CRV_FMI1_EXPORT fmiStatus fmiGetDerivatives(fmiComponent c, fmiReal derivatives[], size_t nx) {
  Minimal* m = (Minimal*)c;
  if (invalidState(m, "fmiGetDerivatives", INSTANTIATED | INITIALIZED | TERMINATED)) return fmiError;
  if (invalidArray(m, "fmiGetDerivatives", nx, derivatives)) return fmiError;
  if (evaluate(m)) {
    m->state = ERROR_STATE;
    return fmiError;
  }
  for (size_t i = 0; i < nx; ++i) derivatives[i] = m->vars[NX + i];
  return fmiOK;
}

CRV_FMI1_EXPORT fmiStatus fmiTerminate(fmiComponent c) {
  Minimal* m = (Minimal*)c;
  if (invalidState(m, "fmiTerminate", INITIALIZED)) return fmiError;
  m->state = TERMINATED;
  return fmiOK;
}

}  // extern "C"

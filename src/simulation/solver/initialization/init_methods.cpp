/* The rows of the two method tables. */

#include "simulation/solver/initialization/init_methods.h"

#include "simulation/method_table.h"
#include "simulation/solver/initialization/init_data.h"
#include "simulation/solver/initialization/initialization.h"
#include "simulation/solver/initialization/ipopt_initialization.h"
#include "simulation/solver/initialization/kinsol_initialization.h"
#include "simulation/solver/initialization/least_square_methods.h"
#include "simulation/solver/initialization/numeric_initialization.h"
#include "util/error_stream.h"

namespace {

/* ------------------------------------------------- initialization methods */

int initMethodUnsupported(DATA* data, int, int) { throwStreamPrint(data->threadData, "unsupported option -iim"); }

// Returning 0 at once is enough because the driver has already set parameters and variables to
// their start values before it runs the row.
int initMethodNone(DATA*, int, int) { return 0; }

int initMethodSymbolic(DATA* data, int, int lambdaSteps) { return symbolic_initialization(data, lambdaSteps); }

/* --------------------------------------------------- optimization methods */

int optiMethodUnsupported(INIT_DATA* initData, int, double*, int) {
  throwStreamPrint(initData->simData->threadData, "unsupported option -iom");
}

// The homotopy pointer is not passed on, so this method leaves the caller's lambda as it was; only
// the nelder_mead_ex adapter hands it through.
int optiMethodSimplex(INIT_DATA* initData, int, double*, int) { return simplex_initialization(initData); }

int optiMethodNewuoa(INIT_DATA* initData, int, double*, int) { return newuoa_initialization(initData); }

int optiMethodNelderMeadEx(INIT_DATA* initData, int, double* lambda, int lambdaSteps) {
  return nelderMeadEx_initialization(initData, lambda, lambdaSteps);
}

// Serves both kinsol rows. The method value is dropped here, so the two rows differ only in their
// scaledPass flag, which is read outside this hook.
int optiMethodKinsol(INIT_DATA* initData, int, double*, int) { return kinsol_initialization(initData); }

int optiMethodIpopt(INIT_DATA* initData, int, double*, int) {
  return ipopt_initialization(initData->simData, initData, 0);
}

// The enumerator is dropped, so a row's place in the table comes from list order alone. The enum
// is built from the same list, which keeps index and row in step.
#define INIT_ROW(id, name, description, usesOptiMethod, run) {name, description, usesOptiMethod, run},
#define OPTI_ROW(id, name, description, scaledPass, solve) {name, description, scaledPass, solve},

// Not const, because the install functions below overwrite the hooks in place; a replaced hook
// stays in force for the whole process until it is put back.
INIT_METHOD_ROW initMethods[INIT_METHOD_MAX] = {CRV_INIT_METHOD_LIST(INIT_ROW)};
OPTI_METHOD_ROW optiMethods[OPTI_METHOD_MAX] = {CRV_OPTI_METHOD_LIST(OPTI_ROW)};

#undef INIT_ROW
#undef OPTI_ROW

}  // namespace

#define NAME_ROW(id, name, description, flag, hook) name,
#define DESC_ROW(id, name, description, flag, hook) description,

const char* const INIT_METHOD_NAME[INIT_METHOD_MAX] = {CRV_INIT_METHOD_LIST(NAME_ROW)};
const char* const INIT_METHOD_DESC[INIT_METHOD_MAX] = {CRV_INIT_METHOD_LIST(DESC_ROW)};
const char* const OPTI_METHOD_NAME[OPTI_METHOD_MAX] = {CRV_OPTI_METHOD_LIST(NAME_ROW)};
const char* const OPTI_METHOD_DESC[OPTI_METHOD_MAX] = {CRV_OPTI_METHOD_LIST(DESC_ROW)};

#undef NAME_ROW
#undef DESC_ROW

const INIT_METHOD_ROW* crv_init_method_row(int method) { return crvMethodRow(initMethods, method); }

const OPTI_METHOD_ROW* crv_opti_method_row(int method) { return crvMethodRow(optiMethods, method); }

// Passing the returned hook back in restores the row. Index 0, the unknown row, is accepted like
// the others; with four rows the valid range is 0 to 3.
INIT_METHOD_RUN crv_install_init_method(int method, INIT_METHOD_RUN run) {
  if (method < 0 || method >= INIT_METHOD_MAX) return NULL;
  INIT_METHOD_RUN previous = initMethods[method].run;
  initMethods[method].run = run;
  return previous;
}

// Each row owns its pointer, so replacing the hook of kinsol leaves kinsol_scaled on the old one.
OPTI_METHOD_SOLVE crv_install_opti_method(int method, OPTI_METHOD_SOLVE solve) {
  if (method < 0 || method >= OPTI_METHOD_MAX) return NULL;
  OPTI_METHOD_SOLVE previous = optiMethods[method].solve;
  optiMethods[method].solve = solve;
  return previous;
}

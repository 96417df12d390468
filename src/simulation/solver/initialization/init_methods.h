#ifndef CRV_INIT_METHODS_H
#define CRV_INIT_METHODS_H
/* The initialization methods and the optimization methods of the numeric
 * initialization: one table of records each, indexed by the method. A record
 * holds the method's name, its description and its hooks; the driver calls
 * the hooks and never asks which method a row is.
 *
 * Each list below makes the enum, the name and description tables and the
 * record table, so that a row cannot go missing in one of them. */

#include "simulation/simulation_data.h"
#include "util/crv_types.h"

struct INIT_DATA;

/* enumerator, name, description, whether it takes an optimization method, run */
#define CRV_INIT_METHOD_LIST(X)                                                                             \
  X(INIT_METHOD_UNKNOWN, "unknown", "unknown", 0, initMethodUnsupported)                                    \
  X(INIT_METHOD_NONE, "none", "sets all variables to their start values and skips the initialization process", \
    0, initMethodNone)                                                                                      \
  X(INIT_METHOD_NUMERIC, "numeric", "solves the initialization problem numerically", 1, numeric_initialization) \
  X(INIT_METHOD_SYMBOLIC, "symbolic", "solves the initialization problem symbolically - default", 0,        \
    initMethodSymbolic)

/* enumerator, name, description, whether a scaled pass comes first, solve */
#define CRV_OPTI_METHOD_LIST(X)                                                                                  \
  X(OPTI_METHOD_UNKNOWN, "unknown", "unknown", 0, optiMethodUnsupported)                                         \
  X(OPTI_METHOD_SIMPLEX, "simplex", "Nelder-Mead method", 0, optiMethodSimplex)                                  \
  X(OPTI_METHOD_NEWUOA, "newuoa", "Brent's method", 0, optiMethodNewuoa)                                         \
  X(OPTI_METHOD_NELDER_MEAD_EX, "nelder_mead_ex",                                                                \
    "Extended Nelder-Mead method (see -ils for global homotopy) - default", 1, optiMethodNelderMeadEx)           \
  X(OPTI_METHOD_KINSOL, "kinsol", "sundials/kinsol", 0, optiMethodKinsol)                                        \
  X(OPTI_METHOD_KINSOL_SCALED, "kinsol_scaled", "sundials/kinsol with scaling", 1, optiMethodKinsol)             \
  X(OPTI_METHOD_IPOPT, "ipopt", "Interior Point OPTimizer", 0, optiMethodIpopt)

#define CRV_METHOD_ENUMERATOR(id, name, description, flag, hook) id,

enum INIT_METHOD { CRV_INIT_METHOD_LIST(CRV_METHOD_ENUMERATOR) INIT_METHOD_MAX };
enum OPTI_METHOD { CRV_OPTI_METHOD_LIST(CRV_METHOD_ENUMERATOR) OPTI_METHOD_MAX };

/* Names and descriptions, indexed by the enums (the help output prints them). */
extern const char* const INIT_METHOD_NAME[INIT_METHOD_MAX];
extern const char* const INIT_METHOD_DESC[INIT_METHOD_MAX];
extern const char* const OPTI_METHOD_NAME[OPTI_METHOD_MAX];
extern const char* const OPTI_METHOD_DESC[OPTI_METHOD_MAX];

/* Runs one initialization method on data; the result is the method's value
 * (0 success, 1 inconsistent, or what the model's removed initial equations
 * return). optiMethod is an OPTI_METHOD value, read by the numeric method. */
typedef int (*INIT_METHOD_RUN)(DATA* data, int optiMethod, int lambdaSteps);

typedef struct INIT_METHOD_ROW {
  const char* name;
  const char* description;
  crv_bool usesOptiMethod; /* the driver reports the optimization method */
  INIT_METHOD_RUN run;
} INIT_METHOD_ROW;

/* One call of an optimization method. It starts from initData->vars (the
 * start vector before the first call, afterwards where the previous call
 * ended) and leaves the point it ends at in vars. method is the row's own
 * value; lambda is the start-value homotopy parameter, kept across the calls
 * of one initialize2 run from 0.0. Returns 0 when the objective at the end is
 * at most 1e-5, 1 when it is larger, negative when the method failed; it may
 * also throw. */
typedef int (*OPTI_METHOD_SOLVE)(struct INIT_DATA* initData, int method, double* lambda, int lambdaSteps);

typedef struct OPTI_METHOD_ROW {
  const char* name;
  const char* description;
  crv_bool scaledPass; /* the numeric initialization runs a scaled pass first */
  OPTI_METHOD_SOLVE solve;
} OPTI_METHOD_ROW;

/* The row of a method, or null for a value outside the table. */
const INIT_METHOD_ROW* crv_init_method_row(int method);
const OPTI_METHOD_ROW* crv_opti_method_row(int method);

/* Puts the hook into the row of method and returns the one it replaces (null
 * for a value outside the table, which changes nothing): the way tests and
 * later builds fill a row. */
INIT_METHOD_RUN crv_install_init_method(int method, INIT_METHOD_RUN run);
OPTI_METHOD_SOLVE crv_install_opti_method(int method, OPTI_METHOD_SOLVE solve);

#endif

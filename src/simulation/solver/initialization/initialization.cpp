/* The initialization driver: option texts, the method table's run hook, the
 * checks of the algebraic systems and the preparation of the first step. */

#include "simulation/solver/initialization/initialization.h"

#include <stdio.h>
#include <string.h>

#include "simulation/model_data_helpers.h"
#include "simulation/solver/events.h"
#include "simulation/solver/initialization/start_values.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "util/crv_text.h"
#include "util/error_stream.h"

namespace {

/* ------------------------------------------------------------ option texts */

CRV_NORETURN void unrecognizedInitMethod(DATA* data, const char* text) {
  warningStreamPrint(LOG_STDOUT, 0, "unrecognized option -iim %s", text);
  warningStreamPrint(LOG_STDOUT, 0, "current options are:");
  // Row 0 is the "unknown" placeholder, so the list of choices starts at 1. INIT_METHOD_MAX
  // follows the last row, so a row added to the method list shows up here by itself.
  for (int i = 1; i < INIT_METHOD_MAX; ++i)
    warningStreamPrint(LOG_STDOUT, 0, "| %-15s [%s]", INIT_METHOD_NAME[i], INIT_METHOD_DESC[i]);
  throwStreamPrint(data->threadData, "see last warning");
}

// Prints the offered optimization methods as warnings, then throws through data->threadData. It
// never returns, so the caller needs no code after it.
CRV_NORETURN void unrecognizedOptiMethod(DATA* data, const char* text) {
  warningStreamPrint(LOG_STDOUT, 0, "unrecognized option -iom %s", text);
  warningStreamPrint(LOG_STDOUT, 0, "current options are:");
  for (int i = 1; i < OPTI_METHOD_MAX; ++i)
    warningStreamPrint(LOG_STDOUT, 0, "| %-15s [%s]", OPTI_METHOD_NAME[i], OPTI_METHOD_DESC[i]);
  throwStreamPrint(data->threadData, "see last warning");
}

// Returns the index of text in names, which is also the enum value, or 0 when nothing matches. The
// comparison is exact and case-sensitive: "numeric" gives 2 in INIT_METHOD_NAME, "Numeric" gives
// 0. Index 0 is skipped, so the text "unknown" counts as no match as well.
int findName(const char* const* names, int count, const char* text) {
  for (int i = 1; i < count; ++i)
    if (strcmp(names[i], text) == 0) return i;
  return 0;
}

}  // namespace

// Throws on a name that is in neither table. A null or empty text passes, because it means that
// the default applies. Only the texts are tested and nothing is stored.
void crv_check_initialization_methods(DATA* data, const char* initMethod, const char* optiMethod) {
  if (initMethod && *initMethod && !findName(INIT_METHOD_NAME, INIT_METHOD_MAX, initMethod))
    unrecognizedInitMethod(data, initMethod);
  /* checked whatever the initialization method */
  if (optiMethod && *optiMethod && !findName(OPTI_METHOD_NAME, OPTI_METHOD_MAX, optiMethod))
    unrecognizedOptiMethod(data, optiMethod);
}

// Parameters go out under LOG_INIT and the variables under LOG_SOTI, so either stream can be on
// without the other.
void dumpInitialSolution(DATA* data) {
  if (ACTIVE_STREAM(LOG_INIT)) printParameters(data, LOG_INIT);
  if (!ACTIVE_STREAM(LOG_SOTI)) return;

  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_INFO* si = &data->simulationInfo;
  const SIMULATION_DATA* now = data->localData[0];

  // The second argument 1 opens a nested block that stays open until its messageClose. Every
  // heading below needs its own close, and the last close of the function belongs to this one.
  infoStreamPrint(LOG_SOTI, 1, "### SOLUTION OF THE INITIALIZATION ###");

  if (md->nStates > 0) {
    infoStreamPrint(LOG_SOTI, 1, "states variables");
    for (long i = 0; i < md->nStates; ++i) {
      const REAL_VAR_DATA* v = &md->realVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Real %s(start=%g, nominal=%g) = %g (pre: %g)", i + 1, crv_or_empty(v->info.name),
                      v->attribute.start, v->attribute.nominal, now->realVars[i], si->realVarsPre[i]);
    }
    messageClose(LOG_SOTI);

    infoStreamPrint(LOG_SOTI, 1, "derivatives variables");
    // realVars holds the states, then their derivatives, then the other reals, and the printed
    // index runs on through all three. With 2 states and 5 reals the states are [1] and [2], the
    // derivatives [3] and [4], the rest [5].
    for (long i = md->nStates; i < 2 * md->nStates; ++i) {
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Real %s = %g (pre: %g)", i + 1, crv_or_empty(md->realVarsData[i].info.name),
                      now->realVars[i], si->realVarsPre[i]);
    }
    messageClose(LOG_SOTI);
  }

  if (2 * md->nStates < md->nVariablesReal) {
    infoStreamPrint(LOG_SOTI, 1, "other real variables");
    for (long i = 2 * md->nStates; i < md->nVariablesReal; ++i) {
      const REAL_VAR_DATA* v = &md->realVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Real %s(start=%g, nominal=%g) = %g (pre: %g)", i + 1, crv_or_empty(v->info.name),
                      v->attribute.start, v->attribute.nominal, now->realVars[i], si->realVarsPre[i]);
    }
    messageClose(LOG_SOTI);
  }

  if (md->nVariablesInteger > 0) {
    infoStreamPrint(LOG_SOTI, 1, "integer variables");
    for (long i = 0; i < md->nVariablesInteger; ++i) {
      const INTEGER_VAR_DATA* v = &md->integerVarsData[i];
      // The casts make the arguments match %ld whatever the width of the model's integer type.
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Integer %s(start=%ld) = %ld (pre: %ld)", i + 1, crv_or_empty(v->info.name),
                      (long)v->attribute.start, (long)now->integerVars[i], (long)si->integerVarsPre[i]);
    }
    messageClose(LOG_SOTI);
  }

  if (md->nVariablesBoolean > 0) {
    infoStreamPrint(LOG_SOTI, 1, "boolean variables");
    for (long i = 0; i < md->nVariablesBoolean; ++i) {
      const BOOLEAN_VAR_DATA* v = &md->booleanVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] Boolean %s(start=%s) = %s (pre: %s)", i + 1, crv_or_empty(v->info.name),
                      crv_bool_text(v->attribute.start), crv_bool_text(now->booleanVars[i]), crv_bool_text(si->booleanVarsPre[i]));
    }
    messageClose(LOG_SOTI);
  }

  if (md->nVariablesString > 0) {
    infoStreamPrint(LOG_SOTI, 1, "string variables");
    for (long i = 0; i < md->nVariablesString; ++i) {
      const STRING_VAR_DATA* v = &md->stringVarsData[i];
      infoStreamPrint(LOG_SOTI, 0, "[%ld] String %s(start=\"%s\") = \"%s\" (pre: \"%s\")", i + 1,
                      crv_or_empty(v->info.name), crv_or_empty(v->attribute.start), crv_or_empty(now->stringVars[i]),
                      crv_or_empty(si->stringVarsPre[i]));
    }
    messageClose(LOG_SOTI);
  }

  messageClose(LOG_SOTI);
}

// Returns 1 when the start file cannot be imported, otherwise the method's own value unless one of
// the system checks replaces it with -2, -3 or -4. Unknown option texts throw instead of
// returning.
int initialization(DATA* data, const char* initMethod, const char* optiMethod, const char* startFile,
                   double startTime, int lambdaSteps) {
  MODEL_DATA* md = &data->modelData;
  SIMULATION_INFO* si = &data->simulationInfo;

  int initMethodValue = data->callback->useSymbolicInitialization ? INIT_METHOD_SYMBOLIC : INIT_METHOD_NUMERIC;
  int optiMethodValue = OPTI_METHOD_NELDER_MEAD_EX;

  infoStreamPrint(LOG_INIT, 0, "### START INITIALIZATION ###");

  // A failed import leaves at once, before variables are set to their start values and before the
  // sample schedule is built.
  if (startFile && *startFile && importStartValues(data, startFile, startTime)) return 1;

  setAllParamsToStart(data);
  setAllVarsToStart(data);
  // Bound parameters are computed after setAllParamsToStart, which would otherwise overwrite them,
  // and before the variable attributes, which may depend on them.
  data->callback->updateBoundParameters(data);
  data->callback->updateBoundVariableAttributes(data);

  // Throws on a bad name, so the two lookups that follow cannot yield 0, the unsupported row.
  crv_check_initialization_methods(data, initMethod, optiMethod);
  if (initMethod && *initMethod) initMethodValue = findName(INIT_METHOD_NAME, INIT_METHOD_MAX, initMethod);
  if (optiMethod && *optiMethod) optiMethodValue = findName(OPTI_METHOD_NAME, OPTI_METHOD_MAX, optiMethod);

  infoStreamPrint(LOG_INIT, 0, "initialization method: %-15s [%s]", INIT_METHOD_NAME[initMethodValue],
                  INIT_METHOD_DESC[initMethodValue]);
  const INIT_METHOD_ROW* method = crv_init_method_row(initMethodValue);
  if (method && method->usesOptiMethod)
    infoStreamPrint(LOG_INIT, 0, "optimization method:   %-15s [%s]", OPTI_METHOD_NAME[optiMethodValue],
                    OPTI_METHOD_DESC[optiMethodValue]);

  // The flag stays set while the method runs and while the algebraic systems are checked. It is
  // cleared before the discrete update below.
  si->initial = 1;
  // All systems start out marked as solved, so that a mark left from earlier evaluations is not
  // taken for a failure of this run.
  for (long i = 0; i < md->nNonLinearSystems; ++i) si->nonlinearSystemData[i].solved = 1;
  for (long i = 0; i < md->nLinearSystems; ++i) si->linearSystemData[i].solved = 1;
  for (long i = 0; i < md->nMixedSystems; ++i) si->mixedSystemData[i].solved = 1;

  if (!method) throwStreamPrint(data->threadData, "unsupported option -iim");
  int value = method->run(data, optiMethodValue, lambdaSteps);

  int result = value;
  // The first failing kind decides the result and the later kinds are not checked. It also
  // replaces the method's value: a method returning 1 with an unsolved linear system gives -3.
  if (check_nonlinear_solutions(data, 1))
    result = -2;
  else if (check_linear_solutions(data, 1))
    result = -3;
  else if (check_mixed_solutions(data, 1))
    result = -4;

  // Printed before storePreValues, so that the pre column still shows the values the method left
  // rather than copies of the current ones.
  dumpInitialSolution(data);
  infoStreamPrint(LOG_INIT, 0, "### END INITIALIZATION ###");
  si->initial = 0;
  // From here on the first step is prepared, even when result reports a failure. The pre values
  // are stored before the discrete update, which needs them as its reference, and the zero
  // crossings are saved after it so that they match the settled discrete state.
  storePreValues(data);
  updateDiscreteSystem(data);
  saveZeroCrossings(data);
  // The schedule uses the start time held in simulationInfo; the startTime argument serves only
  // the import.
  initSample(data, si->startTime, si->stopTime);
  // Puts the initialized values into the delay histories, from which later delayed lookups
  // interpolate.
  data->callback->function_storeDelayed(data);
  data->callback->function_updateRelations(data, 1);
  return result;
}

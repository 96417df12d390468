/* Model description, simulation equations and the callback table. */
#include <stdio.h>

#include "Pomvik2_PomvikFlat_config.h"
#include "Pomvik2_PomvikFlat_model.h"
#include "util/error_stream.h"

/* equation index: 8  p1 = V1 * E1 */
void Pomvik2_PomvikFlat_eqFunction_8(DATA* data) { $Pp1 = $PV1 * $PE1; }

/* equation index: 9  p2 = V2 * E2 */
void Pomvik2_PomvikFlat_eqFunction_9(DATA* data) { $Pp2 = $PV2 * $PE2; }

/* equation index: 10  q1 = (p2 - p1) / R */
void Pomvik2_PomvikFlat_eqFunction_10(DATA* data) {
  // The second entry is this equation's own index, which lets the division error name the
  // equation; initial equation 5 passes its 5 in the same place.
  static const int equationIndexes[2] = {1, 10};
  // The divisor is a local copy, so a replacement for a zero R affects this one evaluation and the
  // parameter itself keeps its value.
  double tmp0 = $PR;
  // The hint marks a zero R as the unlikely branch in code that runs at each derivative
  // evaluation. The handler gets the numerator, the time and the noThrowDivZero setting, and what
  // it returns becomes the divisor.
  if (__builtin_expect(tmp0 == 0.0, 0)) {
    tmp0 = division_error_equation_time(data->threadData, $Pp2 - $Pp1, tmp0, "R", equationIndexes,
                                        data->localData[0]->timeValue,
                                        data->simulationInfo.noThrowDivZero);
  }
  // A positive q1 raises V1 and lowers V2. With p2 = 5, p1 = 3 and R = 2, q1 is 1, so der(V1) = 1
  // and der(V2) = -1, and the sum V1 + V2 stays constant.
  $Pq1 = ($Pp2 - $Pp1) / tmp0;
}

/* equation index: 11  der(V2) = -q1 */
void Pomvik2_PomvikFlat_eqFunction_11(DATA* data) { $P$DER$PV2 = -$Pq1; }

/* equation index: 12  der(V1) = q1 */
void Pomvik2_PomvikFlat_eqFunction_12(DATA* data) { $P$DER$PV1 = $Pq1; }

/* The evaluation functions take their equations inline (flatten): the values
 * then stay in registers from one equation to the next, and the host's call
 * of the derivatives pays for one function, not six. */
__attribute__((flatten)) int Pomvik2_PomvikFlat_functionODE(DATA* data) {
  // Only this entry point counts its calls here; functionDAE runs the same equations without
  // touching the counter.
  data->simulationInfo.callStatistics.functionODE++;
  // Marks the evaluation as continuous, where functionDAE sets 1. The flag stays set after the
  // return, so each entry point writes it afresh.
  data->simulationInfo.discreteCall = 0;
  // The order follows the data: 8 and 9 store p1 and p2, 10 reads both to get q1, and 11 and 12
  // read q1. Calling 10 earlier would use the pressures of the previous evaluation without any
  // error.
  Pomvik2_PomvikFlat_eqFunction_8(data);
  Pomvik2_PomvikFlat_eqFunction_9(data);
  Pomvik2_PomvikFlat_eqFunction_10(data);
  Pomvik2_PomvikFlat_eqFunction_11(data);
  Pomvik2_PomvikFlat_eqFunction_12(data);
  return 0;
}

// Evaluates the same chain as functionODE but as a discrete call. A change to the equation list
// has to be made in both functions, or continuous and discrete evaluations would disagree.
__attribute__((flatten)) int Pomvik2_PomvikFlat_functionDAE(DATA* data) {
  // The model has no discrete variables that could change here, so the request for another
  // iteration is cleared and nothing below sets it again.
  data->simulationInfo.needToIterate = 0;
  data->simulationInfo.discreteCall = 1;
  Pomvik2_PomvikFlat_eqFunction_8(data);
  Pomvik2_PomvikFlat_eqFunction_9(data);
  Pomvik2_PomvikFlat_eqFunction_10(data);
  Pomvik2_PomvikFlat_eqFunction_11(data);
  Pomvik2_PomvikFlat_eqFunction_12(data);
  return 0;
}

// The model has no top-level inputs or outputs, so these three slots have nothing to copy and
// report success.
int Pomvik2_PomvikFlat_input_function(DATA* data) { return 0; }
int Pomvik2_PomvikFlat_input_function_init(DATA* data) { return 0; }
int Pomvik2_PomvikFlat_output_function(DATA* data) { return 0; }

// Reports the failure and returns 1 instead of ending the process, which leaves the exit to the
// caller.
int xnl_execution_failed(void) {
  // Passing NULL flushes all open output streams, so buffered normal output comes out before the
  // error message.
  fflush(NULL);
  fprintf(stderr, "Execution failed!\n");
  fflush(NULL);
  return 1;
}

void Pomvik2_PomvikFlat_setupDataStruc(DATA* data) {
  // There is no DATA to take thread data from in this case, hence the NULL first argument.
  if (!data) throwStreamPrint(NULL, "Error while initialize Data");
  // Stores the address of the one constant table, so each DATA set up here shares it and nobody
  // may free it. The table is defined further down and is visible here through its extern
  // declaration in the model header.
  data->callback = &Pomvik2_PomvikFlat_callback;

  CRV_MODEL_DESCRIBE(&data->modelData);
}

/* Designated initialisers: the compiler checks that every slot sits in its place. */
const MODEL_CALLBACKS Pomvik2_PomvikFlat_callback = {
    .performSimulation = Pomvik2_PomvikFlat_performSimulation,
    .callExternalObjectConstructors = Pomvik2_PomvikFlat_callExternalObjectConstructors,
    .callExternalObjectDestructors = Pomvik2_PomvikFlat_callExternalObjectDestructors,
    .initialNonLinearSystem = Pomvik2_PomvikFlat_initialNonLinearSystem,
    .initialLinearSystem = Pomvik2_PomvikFlat_initialLinearSystem,
    .initialMixedSystem = Pomvik2_PomvikFlat_initialMixedSystem,
    .initializeStateSets = Pomvik2_PomvikFlat_initializeStateSets,
    .functionODE = Pomvik2_PomvikFlat_functionODE,
    .functionAlgebraics = Pomvik2_PomvikFlat_functionAlgebraics,
    .functionDAE = Pomvik2_PomvikFlat_functionDAE,
    .input_function = Pomvik2_PomvikFlat_input_function,
    .input_function_init = Pomvik2_PomvikFlat_input_function_init,
    .output_function = Pomvik2_PomvikFlat_output_function,
    .function_storeDelayed = Pomvik2_PomvikFlat_function_storeDelayed,
    .updateBoundVariableAttributes = Pomvik2_PomvikFlat_updateBoundVariableAttributes,
    .initialResidualDescription = Pomvik2_PomvikFlat_initialResidualDescription,
    .initial_residual = Pomvik2_PomvikFlat_initial_residual,
    .useSymbolicInitialization = 1,
    .useHomotopy = 0,
    .functionInitialEquations = Pomvik2_PomvikFlat_functionInitialEquations,
    .functionRemovedInitialEquations = Pomvik2_PomvikFlat_functionRemovedInitialEquations,
    .updateBoundParameters = Pomvik2_PomvikFlat_updateBoundParameters,
    .checkForAsserts = Pomvik2_PomvikFlat_checkForAsserts,
    .function_ZeroCrossingsEquations = Pomvik2_PomvikFlat_function_ZeroCrossingsEquations,
    .function_ZeroCrossings = Pomvik2_PomvikFlat_function_ZeroCrossings,
    .function_updateRelations = Pomvik2_PomvikFlat_function_updateRelations,
    .checkForDiscreteChanges = Pomvik2_PomvikFlat_checkForDiscreteChanges,
    .zeroCrossingDescription = Pomvik2_PomvikFlat_zeroCrossingDescription,
    .relationDescription = Pomvik2_PomvikFlat_relationDescription,
    .function_initSample = Pomvik2_PomvikFlat_function_initSample,
    .jacobianIndexG = 0,
    .jacobianIndexA = 1,
    .jacobianIndexB = 2,
    .jacobianIndexC = 3,
    .jacobianIndexD = 4,
    .initialAnalyticJacobianG = Pomvik2_PomvikFlat_initialAnalyticJacobianG,
    .initialAnalyticJacobianA = Pomvik2_PomvikFlat_initialAnalyticJacobianA,
    .initialAnalyticJacobianB = Pomvik2_PomvikFlat_initialAnalyticJacobianB,
    .initialAnalyticJacobianC = Pomvik2_PomvikFlat_initialAnalyticJacobianC,
    .initialAnalyticJacobianD = Pomvik2_PomvikFlat_initialAnalyticJacobianD,
    .functionJacG_column = Pomvik2_PomvikFlat_functionJacG_column,
    .functionJacA_column = Pomvik2_PomvikFlat_functionJacA_column,
    .functionJacB_column = Pomvik2_PomvikFlat_functionJacB_column,
    .functionJacC_column = Pomvik2_PomvikFlat_functionJacC_column,
    .functionJacD_column = Pomvik2_PomvikFlat_functionJacD_column,
    .linear_model_frame = Pomvik2_PomvikFlat_linear_model_frame,
    .mayer = Pomvik2_PomvikFlat_mayer,
    .lagrange = Pomvik2_PomvikFlat_lagrange,
    .pickUpBoundsForInputsInOptimization = Pomvik2_PomvikFlat_pickUpBoundsForInputsInOptimization,
};

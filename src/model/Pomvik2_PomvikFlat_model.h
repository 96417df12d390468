/*
 * Ties the model's separate source files together: it names the storage of each variable and
 * parameter and declares the functions that the callback table points to. The equations take no
 * values as arguments and return none; they communicate through the shared arrays in DATA, so
 * their call order matters. The value macros expand to expressions on an identifier called data,
 * so a function that uses them needs a DATA pointer of exactly that name. In realVars the states
 * come first, then their derivatives in the same order, then p1, p2 and q1.
 */
#ifndef Pomvik2_PomvikFlat_MODEL_H
#define Pomvik2_PomvikFlat_MODEL_H
/* Generated code of the model Pomvik2.PomvikFlat: two elastic compartments
 * joined by a flow resistance. */

#include "simulation/simulation_data.h"
#include "simulation/solver/solver_info.h"

/* A namespace-scope const has internal linkage in C++ unless declared extern. This declaration
   lets the Jacobian file read jacobianIndexA from the table. */
extern const MODEL_CALLBACKS Pomvik2_PomvikFlat_callback;

/* Installs the callback table, so it has to run before anything is called through data->callback. */
void Pomvik2_PomvikFlat_setupDataStruc(DATA* data);
int xnl_execution_failed(void);

/* Where the model's values live. */
#define $PV1 (data->localData[0]->realVars[0])
#define $PV2 (data->localData[0]->realVars[1])
#define $P$DER$PV1 (data->localData[0]->realVars[2])
#define $P$DER$PV2 (data->localData[0]->realVars[3])
#define $Pp1 (data->localData[0]->realVars[4])
#define $Pp2 (data->localData[0]->realVars[5])
#define $Pq1 (data->localData[0]->realVars[6])
#define $PE1 (data->simulationInfo.realParameter[0])
#define $PE2 (data->simulationInfo.realParameter[1])
#define $PR (data->simulationInfo.realParameter[2])
#define $PV1$Pstart (data->modelData.realVarsData[0].attribute.start)
#define $PV2$Pstart (data->modelData.realVarsData[1].attribute.start)

/* Simulation equations 8 to 12 and initial equations 1 to 7. */
void Pomvik2_PomvikFlat_eqFunction_1(DATA* data);
void Pomvik2_PomvikFlat_eqFunction_2(DATA* data);
/* Reads the V2 that equation 1 has just set from its start value; equation 4 depends on equation 2
   in the same way. */
void Pomvik2_PomvikFlat_eqFunction_3(DATA* data);
void Pomvik2_PomvikFlat_eqFunction_4(DATA* data);
/* Needs p1 and p2 from equations 4 and 3, and supplies q1 to equations 6 and 7. */
void Pomvik2_PomvikFlat_eqFunction_5(DATA* data);
void Pomvik2_PomvikFlat_eqFunction_6(DATA* data);
void Pomvik2_PomvikFlat_eqFunction_7(DATA* data);
/* Equations 8 to 12 repeat the formulas of 3 to 7 but take V1 and V2 as they stand, without
   resetting them to the start values. */
void Pomvik2_PomvikFlat_eqFunction_8(DATA* data);
void Pomvik2_PomvikFlat_eqFunction_9(DATA* data);
void Pomvik2_PomvikFlat_eqFunction_10(DATA* data);
void Pomvik2_PomvikFlat_eqFunction_11(DATA* data);
void Pomvik2_PomvikFlat_eqFunction_12(DATA* data);

/* The slot functions, one file per generated part. */
int Pomvik2_PomvikFlat_performSimulation(DATA* data, SOLVER_INFO* solverInfo);
void Pomvik2_PomvikFlat_callExternalObjectConstructors(DATA* data);
void Pomvik2_PomvikFlat_callExternalObjectDestructors(DATA* data);
void Pomvik2_PomvikFlat_initialNonLinearSystem(long count, NONLINEAR_SYSTEM_DATA* systems);
void Pomvik2_PomvikFlat_initialLinearSystem(long count, LINEAR_SYSTEM_DATA* systems);
void Pomvik2_PomvikFlat_initialMixedSystem(long count, MIXED_SYSTEM_DATA* systems);
void Pomvik2_PomvikFlat_initializeStateSets(long count, STATE_SET_DATA* sets, DATA* data);
int Pomvik2_PomvikFlat_functionODE(DATA* data);
/* Computes nothing, since functionODE already yields p1, p2 and q1; it only resets discreteCall. */
int Pomvik2_PomvikFlat_functionAlgebraics(DATA* data);
int Pomvik2_PomvikFlat_functionDAE(DATA* data);
int Pomvik2_PomvikFlat_input_function(DATA* data);
int Pomvik2_PomvikFlat_input_function_init(DATA* data);
int Pomvik2_PomvikFlat_output_function(DATA* data);
int Pomvik2_PomvikFlat_function_storeDelayed(DATA* data);
int Pomvik2_PomvikFlat_updateBoundVariableAttributes(DATA* data);
const char* Pomvik2_PomvikFlat_initialResidualDescription(int index);
int Pomvik2_PomvikFlat_initial_residual(DATA* data, double* residuals);
/* Overwrites the current states with their start values. discreteCall is 1 while the equations run
   and 0 afterwards. */
int Pomvik2_PomvikFlat_functionInitialEquations(DATA* data);
int Pomvik2_PomvikFlat_functionRemovedInitialEquations(DATA* data);
int Pomvik2_PomvikFlat_updateBoundParameters(DATA* data);
int Pomvik2_PomvikFlat_checkForAsserts(DATA* data);
int Pomvik2_PomvikFlat_function_ZeroCrossingsEquations(DATA* data);
int Pomvik2_PomvikFlat_function_ZeroCrossings(DATA* data, double* gout);
int Pomvik2_PomvikFlat_function_updateRelations(DATA* data, int evalforZeroCross);
int Pomvik2_PomvikFlat_checkForDiscreteChanges(DATA* data);
const char* Pomvik2_PomvikFlat_zeroCrossingDescription(int i, int** out_EquationIndexes);
const char* Pomvik2_PomvikFlat_relationDescription(int i);
void Pomvik2_PomvikFlat_function_initSample(DATA* data);
int Pomvik2_PomvikFlat_initialAnalyticJacobianG(DATA* data);
/* Returns 0 on success, whereas its four siblings return 1. */
int Pomvik2_PomvikFlat_initialAnalyticJacobianA(DATA* data);
int Pomvik2_PomvikFlat_initialAnalyticJacobianB(DATA* data);
int Pomvik2_PomvikFlat_initialAnalyticJacobianC(DATA* data);
int Pomvik2_PomvikFlat_initialAnalyticJacobianD(DATA* data);
int Pomvik2_PomvikFlat_functionJacG_column(DATA* data);
int Pomvik2_PomvikFlat_functionJacA_column(DATA* data);
int Pomvik2_PomvikFlat_functionJacB_column(DATA* data);
int Pomvik2_PomvikFlat_functionJacC_column(DATA* data);
int Pomvik2_PomvikFlat_functionJacD_column(DATA* data);
/* Returns a string literal, not to be freed, with six %s places to be filled in the order x0, u0,
   A, B, C, D. */
const char* Pomvik2_PomvikFlat_linear_model_frame(void);
/* The three optimization functions return -1 and leave their output arguments unwritten. */
int Pomvik2_PomvikFlat_mayer(DATA* data, modelica_real** res, short* index);
int Pomvik2_PomvikFlat_lagrange(DATA* data, modelica_real** res, short* index1, short* index2);
int Pomvik2_PomvikFlat_pickUpBoundsForInputsInOptimization(DATA* data, modelica_real* min,
                                                           modelica_real* max, modelica_real* nominal);

#endif

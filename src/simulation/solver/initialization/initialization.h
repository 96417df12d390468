#ifndef CRV_INITIALIZATION_H
#define CRV_INITIALIZATION_H
/* The initialization driver: consistent initial values before the first step,
 * by start values ("none"), the generated initial equations ("symbolic", with
 * an optional homotopy in lambda) or a least-squares problem ("numeric") that
 * one of the optimization methods minimises. Runtime errors are thrown through
 * data->threadData to the caller's catch point. */

#include "simulation/simulation_data.h"
#include "simulation/solver/initialization/init_methods.h"

struct INIT_DATA;

/* Initializes the model. Empty or null texts select the defaults: the method
 * "symbolic" when the model uses symbolic initialization, else "numeric"; the
 * optimization method "nelder_mead_ex"; no start-value file. startTime is the
 * time in the start-value file whose values are taken; samples and delays
 * start at simulationInfo.startTime. Returns 0 on success, 1 when the numeric
 * problem stays inconsistent or startFile is the model's own result file, -2,
 * -3 or -4 when a nonlinear, linear or mixed system is unsolved afterwards. */
int initialization(DATA* data, const char* initMethod, const char* optiMethod, const char* startFile,
                   double startTime, int lambdaSteps);

/* Refuses an initialization method or an optimization method that names no
 * row (empty or null texts are the defaults): the choices as warnings on
 * stdout, then a runtime error. The standalone driver asks before it opens
 * the result file, so that a misspelt method leaves an earlier result as it
 * was; initialization asks again. */
void crv_check_initialization_methods(DATA* data, const char* initMethod, const char* optiMethod);

/* The generated initial equations, walked along lambda from 0 to 1 in
 * lambdaSteps steps when the model has a homotopy; returns the result of
 * functionRemovedInitialEquations. */
int symbolic_initialization(DATA* data, int lambdaSteps);

/* Up to 200 calls of the optimization method (an OPTI_METHOD value; its row's
 * solve) from the record's start vector; leaves the best point in vars and
 * returns the result of the last method call (0 when none was needed). */
int initialize2(struct INIT_DATA* initData, int optiMethod, int useScaling, int lambdaSteps);

/* The name as another tool's result files spell it: a blank after every comma
 * inside brackets, and der() moved onto the last name component
 * ("der(a.b.c)" -> "a.b.der(c)"). The caller frees the result with free();
 * null only when memory runs out. */
char* mapToDymolaVars(const char* name);

/* Parameters on LOG_INIT and the solution on LOG_SOTI. */
void dumpInitialSolution(DATA* data);

#endif

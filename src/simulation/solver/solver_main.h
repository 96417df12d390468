#ifndef CRV_SOLVER_MAIN_H
#define CRV_SOLVER_MAIN_H
/* One batch integration run: the integration methods, the set-up of the
 * integrator state, the model initialization, one step, the end of the run
 * and the release. The time loop itself is the model's performSimulation
 * (callback slot 0). */

#include "simulation/simulation_data.h"
#include "simulation/solver/solver_info.h"

/* The integration methods, rows of the method table; values are the rows. */
typedef enum SOLVER_METHOD {
  SOLVER_METHOD_UNKNOWN = 0,
  SOLVER_METHOD_EULER,
  SOLVER_METHOD_RUNGEKUTTA,
  SOLVER_METHOD_DASSL,
  SOLVER_METHOD_OPTIMIZATION,
  SOLVER_METHOD_RADAU5,
  SOLVER_METHOD_RADAU3,
  SOLVER_METHOD_RADAU1,
  SOLVER_METHOD_LOBATTO2,
  SOLVER_METHOD_LOBATTO4,
  SOLVER_METHOD_LOBATTO6,
  SOLVER_METHOD_DASSLWORT,
  SOLVER_METHOD_DASSLSTEPS,
  SOLVER_METHOD_DASSLSYMJAC,
  SOLVER_METHOD_DASSLNUMJAC,
  SOLVER_METHOD_DASSLCOLORSYMJAC,
  SOLVER_METHOD_DASSLINTERNALNUMJAC,
  SOLVER_METHOD_QSS,
  SOLVER_METHOD_MAX
} SOLVER_METHOD;

/* One row of the integration-method table. setup allocates the method's work
 * record into solverInfo->solverData (nonzero result: the run stops with it);
 * step integrates from currentTime over currentStepSize (0 = success); release
 * frees what setup allocated and must cope with a setup cut short. A hook may
 * be null when the method needs nothing there. */
typedef struct INTEGRATION_METHOD_ROW {
  const char* name;
  const char* description;
  int (*setup)(DATA* data, SOLVER_INFO* solverInfo);
  int (*step)(DATA* data, SOLVER_INFO* solverInfo);
  void (*release)(DATA* data, SOLVER_INFO* solverInfo);
} INTEGRATION_METHOD_ROW;

/* Rows 0 to SOLVER_METHOD_MAX - 1; a method this build lacks has hooks that
 * raise "integration method <name> is not available in this build". */
extern const INTEGRATION_METHOD_ROW INTEGRATION_METHODS[SOLVER_METHOD_MAX];

/* The names and descriptions of the rows, parallel to INTEGRATION_METHODS. */
extern const char* const SOLVER_METHOD_NAME[SOLVER_METHOD_MAX];
extern const char* const SOLVER_METHOD_DESC[SOLVER_METHOD_MAX];

/* Runs the whole integration; 0 on success. The first five arguments go
 * unchanged to the initialization; outputVariablesAtEnd may be null. */
int solver_main(DATA* data, const char* initMethod, const char* optiMethod, const char* initFile, double initTime,
                int lambdaSteps, int solverID, const char* outputVariablesAtEnd);

/* Fills solverInfo (whose solverMethod the caller set) and sets up the
 * method's work record; 0 = ready. */
int initializeSolverData(DATA* data, SOLVER_INFO* solverInfo);

/* 0, or -1 when the initialization failed or an assert ended it. */
int initializeModel(DATA* data, const char* initMethod, const char* optiMethod, const char* initFile, double initTime,
                    int lambdaSteps);

/* One step of the method from currentTime over currentStepSize; 0 on success. */
int solver_main_step(DATA* data, SOLVER_INFO* solverInfo);

/* Terminal event, "Finished" status, end-of-run values, statistics; 0. */
int finishSimulation(DATA* data, SOLVER_INFO* solverInfo, const char* outputVariablesAtEnd);

/* Releases the work record, the external input table and the state sets; 0. */
int freeSolverData(DATA* data, SOLVER_INFO* solverInfo);

#endif

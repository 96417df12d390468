#ifndef CRV_SOLVER_MAIN_H
#define CRV_SOLVER_MAIN_H
/* One batch integration run: the integration methods, the set-up of the
 * integrator state, the model initialization, one step, the end of the run
 * and the release. The time loop itself is the model's performSimulation
 * (callback slot 0). */

#include <stdint.h>
#include <stdio.h>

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
 * step integrates from currentTime over currentStepSize into the current time
 * point, reading the previous one, and leaves currentTime at the time reached
 * (0 = success); release frees what setup allocated and must cope with a setup
 * cut short. A hook may be null when the method needs nothing there; a row
 * without step fails every step with 1.
 *
 * wholeHorizon: one step covers the whole horizon: no initial point is
 * emitted, the loop makes one call, no terminal event runs and the statistics
 * show no solver block.
 * addRunStatistics: adds the counters of the current integration run to the
 * method's totals (after an event step and before the statistics).
 * statistics: the five totals (steps, calls of the ODE function, Jacobian
 * evaluations, error test failures, convergence test failures), shown under
 * statisticsHeading; null: the method keeps none. */
typedef struct INTEGRATION_METHOD_ROW {
  const char* name;
  const char* description;
  int (*setup)(DATA* data, SOLVER_INFO* solverInfo);
  int (*step)(DATA* data, SOLVER_INFO* solverInfo);
  void (*release)(DATA* data, SOLVER_INFO* solverInfo);
  int wholeHorizon;
  void (*addRunStatistics)(DATA* data, SOLVER_INFO* solverInfo);
  const int* (*statistics)(DATA* data, SOLVER_INFO* solverInfo);
  const char* statisticsHeading;
} INTEGRATION_METHOD_ROW;

/* The row of a method number, or null outside the table. */
const INTEGRATION_METHOD_ROW* crv_integration_method(int method);

/* The classical Runge-Kutta method: stages, weights and nodes. */
enum { rungekutta_s = 4 };
extern const double rungekutta_b[rungekutta_s];
extern const double rungekutta_c[rungekutta_s];

/* The work record of the Runge-Kutta method: one vector of nStates doubles
 * per stage, allocated once by the set-up. */
typedef struct RK4_DATA {
  double* work_states[rungekutta_s];
  int work_states_ndims;
} RK4_DATA;

/* Rows 0 to SOLVER_METHOD_MAX - 1. */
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

/* Releases the work record, the event list, the external input table and the
 * state sets; 0. Safe after a set-up cut short. */
int freeSolverData(DATA* data, SOLVER_INFO* solverInfo);

/* ---------------------------------------------- parts of the time loop */

/* The number of intervals of the output grid; a grid of fewer than one
 * interval counts as one, so that the grid never divides by zero. */
double crv_grid_intervals(const SIMULATION_INFO* simulationInfo);

/* The index among the real variables of the first state or derivative of the
 * current point (entry 0 of localData) that is not finite, states first;
 * -1 when all are finite. */
long crv_first_non_finite(const DATA* data);

/* 1 when the run's output format is the interactive stream "ia". */
int crv_interactive_output(const SIMULATION_INFO* simulationInfo);

/* The two timing files of a measured run: prefix + "_prof.realdata" and
 * prefix + "_prof.intdata", one record per step; both open or both closed. */
typedef struct CRV_TIMING_FILES {
  FILE* realData;
  FILE* intData;
  uint32_t step; /* number of the next record */
} CRV_TIMING_FILES;

/* Opens both files for binary writing; a file that cannot be opened is
 * reported ("Time measurements output file %s could not be opened: %s") and
 * leaves both closed. */
void crv_timing_files_open(CRV_TIMING_FILES* files, const MODEL_DATA* modelData);
/* Writes the record of the step that ended at time: the step number and the
 * call counts of the model's function and profile-block timers to the int
 * file, the time, the step's duration and the accumulated times of those
 * timers to the real file. A short write disables the files ("Disabled time
 * measurements because the output file could not be generated: %s"). Does
 * nothing while closed. */
void crv_timing_files_write(CRV_TIMING_FILES* files, const MODEL_DATA* modelData, double time);
void crv_timing_files_close(CRV_TIMING_FILES* files);

/* Clears the model's function and profile-block timers (11 on). */
void crv_clear_model_timers(const MODEL_DATA* modelData);

#endif

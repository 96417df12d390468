#ifndef CRV_SIMULATION_RUNTIME_H
#define CRV_SIMULATION_RUNTIME_H
/* The command-line program of a model: the process entry's steps, the driver
 * that parses the command line, selects the log streams, builds DATA, reads
 * the setup document and runs one batch simulation, and its parts.
 *
 * Results of the driver (the process's exit status): 0 after a successful run
 * and after the help asked for (start-up ends the process itself there); 1
 * for a command line that does not parse, a numeric flag value that is no
 * number of its type within its range, when start-up refuses the model or
 * the entry's own catch points fire; -1
 * (255) for a runtime error the driver or the solver call caught and for
 * every interactive run; otherwise the integration loop's result code. */

#include "simulation/simulation_data.h"
#include "util/thread_data.h"

/* What the generated entry hands the driver about its model. */
typedef struct CRV_ENTRY_MODEL {
  void (*setupDataStruc)(DATA* data); /* describes the model into a zero-filled DATA */
  int (*executionFailed)(void);       /* the generated failure report; its result */
} CRV_ENTRY_MODEL;

/* The steps of the process entry on the records of main's stack (zero-filled
 * by the caller): the runtime's process start, the thread record bound, the
 * Tavrel and stack-overflow catch points, the model described, the driver.
 * Ends the process with exit(result); returns 1 only on the entry's failure
 * paths (a failure caught by its own catch points). No C++ exception leaves
 * it. */
int crv_simulation_entry(int argc, char** argv, DATA* data, THREAD_DATA* threadData, const CRV_ENTRY_MODEL* model);

/* The driver: the run's result. */
int _main_SimulationRuntime(int argc, char** argv, DATA* data);

/* Start-up: 0 = continue, 1 = stop with result 1 (also after an error naming
 * a numeric flag whose value does not fit). Ends the process itself after the
 * usage text: status 0 for -help or -?, 1 for a command line that does not
 * parse; after detailed help (0), an unknown -help value or a bad logFormat
 * (1). Runtime errors pass to the caller's catch point. */
int initRuntimeAndSimulation(int argc, char** argv, DATA* data);

/* Applies the flags lv and w to the log streams (argc and argv are not read:
 * the flags are the parsed ones). An unknown lv piece is a runtime error. */
void setGlobalVerboseLevel(int argc, char** argv);

/* The method numbers of the flags nls, ls and newton (defaults 1, 1, 2); an
 * unrecognised value lists the choices and is a runtime error. */
int getNonlinearSolverMethod(int argc, char** argv);
int getlinearSolverMethod(int argc, char** argv);
int getNewtonStrategy(int argc, char** argv);

/* The batch run; 1 for a linearization time before the start time. */
int startNonInteractiveSimulation(int argc, char** argv, DATA* data);

/* The interactive run: not part of this build; reports that and gives -1. */
int startInteractiveSimulation(int argc, char** argv, DATA* data);

/* One integration run with its result writer; 0 on success, -1 when the
 * writer cannot be chosen, the method is unknown or a runtime error ended
 * the run, else the loop's code. The texts are the caller's;
 * outputVariablesAtEnd may be empty or null. */
int callSolver(DATA* data, const char* resultFileName, const char* initMethod, const char* optiMethod,
               const char* initFile, double initTime, int lambdaSteps, const char* outputVariablesAtEnd, int cpuTime);

/* The flag interactive as the driver read it. */
int isInteractiveSimulation(void);

#endif

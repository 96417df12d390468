#ifndef CRV_SERVICE_INTERFACE_H
#define CRV_SERVICE_INTERFACE_H
/* The interactive server's only way to the model data: the one DATA of the
 * run and its SOLVER_INFO, every access under the recursive gdMutex. Lock
 * order of the server: ssdMutex, then gdMutex, then the run-status mutex.
 *
 * Operations that run model code catch its runtime errors themselves (and
 * release gdMutex), so that no long jump leaves a lock held or crosses into
 * another thread's stack. Indexes are not checked: callers pass 0..count-1. */

#include <string>

#include "interactive/result_manager.h"
#include "simulation/simulation_data.h"
#include "simulation/solver/solver_info.h"

Mutex& gdMutex();

int initServiceInterfaceData(int argc, char** argv, DATA* data);
DATA* getGlobalData();
bool denied_work_on_GD();
bool allow_work_on_GD();

/* Binds the run's thread record to the calling (worker) thread. */
void bindServiceThread();

int performSolverStepFromCV(double start, double stop, double stepSize);
void fillSimulationStepDataWithValuesFromGlobalData(const char* unused, ssd* record);
void setGlobalSimulationValuesFromSimulationStepData(const ssd* record);
/* Goes back to record: its states and parameters, its time, the rest of the
 * model evaluated there and the integrator restarted. 0, or -1 when the
 * evaluation failed. */
int rewindGlobalDataToSimulationStepData(const ssd* record);
void fillSimDataNames_AND_SimDataNamesFilter_WithValuesFromGlobalData(SimDataNames* names,
                                                                       SimDataNamesFilter* filter);
/* Prepares the run; *stepSize and *method get the step size and the method
 * name. 0 on success. */
int intializeSolverStartData(double* stepSize, std::string* method);
void deintializeSolverStartData();
/* The method number the run uses (1 Euler, 2 Runge-Kutta, 3 DASSL). */
int getSolverMethodOfRun();

double get_timeValue();
void set_timeValue(double time);
double get_stepSize();
void set_stepSize(double stepSize);
double get_lastEmittedTime();
void set_lastEmittedTime(double time);
int get_forceEmit();
void set_forceEmit(int value);

double get_StateValue(int i);
void set_StateValue(int i, double value);
double get_StateDerivativesValue(int i);
void set_StateDerivativesValue(int i, double value);
double get_AlgebraicValue(int i);
void set_AlgebraicValue(int i, double value);
double get_ParameterValue(int i);
void set_ParameterValue(int i, double value);
double get_InputVarValue(int i);
void set_InputVarValue(int i, double value);
double get_OutputVarValue(int i);
void set_OutputVarValue(int i, double value);

int get_NStates();
int get_NAlgebraic();
int get_NParameters();
int get_NInputVars();
int get_NOutputVars();

std::string get_StateName(int i);
std::string get_StateDerivativesName(int i);
std::string get_AlgebraicName(int i);
std::string get_ParameterName(int i);
std::string get_InputVarName(int i);
std::string get_OutputVarName(int i);

void printGlobalData();

/* The address setters of the server, offered here too. */
void setPortOfControlServer(int port);
void setIPAndPortOfControlClient(const std::string& ip, int port);
void setIPandPortOfTransferClient(const std::string& ip, int port);

#endif

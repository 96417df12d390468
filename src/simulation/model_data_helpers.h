#ifndef CRV_MODEL_DATA_HELPERS_H
#define CRV_MODEL_DATA_HELPERS_H
/* Small operations on DATA shared by events, integrators, initialization, the
 * FMU functions and generated code: value copies between the time points and
 * the pre, old and start values; relations with zero-crossing hysteresis;
 * event-safe arithmetic; the discrete and continuous updates; diagnostic
 * printers. None of them allocates. Throws go through data->threadData. */

#include "simulation/simulation_data.h"

/* ------------------------------------------------------------ value copies */

/* "Current" is localData[0]. Strings are copied as pointers, not duplicated. */
void setAllVarsToStart(DATA* data);
void setAllStartToVars(DATA* data);
void setAllParamsToStart(DATA* data);
void storePreValues(DATA* data);
void storeOldValues(DATA* data);
void restoreOldValues(DATA* data);
/* Every older time point becomes a copy of the current one. */
void overwriteOldSimulationData(DATA* data);
/* The older time points move one step towards the current one. */
void restoreExtrapolationDataOld(DATA* data);
/* Copies time and values of every point of DATA's ring into destData[i]; the
 * destination ring must have the same length, else this throws. The
 * destination points must hold arrays of the model's sizes. */
void copyRingBufferSimulationData(DATA* data, SIMULATION_DATA** destData, RINGBUFFER* destRing);
/* setAllParamsToStart, setAllVarsToStart, storePreValues,
 * overwriteOldSimulationData. */
void copyStartValuestoInitValues(DATA* data);

/* -------------------------------------------- relations and zero crossings */

void storeRelations(DATA* data);
void updateRelationsPre(DATA* data);
/* 1 when some relation differs from its pre value. */
modelica_boolean checkRelations(DATA* data);
/* zeroCrossingsPre := zeroCrossings, then evaluates the zero crossings anew. */
void saveZeroCrossings(DATA* data);

modelica_boolean Less(double a, double b);
modelica_boolean LessEq(double a, double b);
modelica_boolean Greater(double a, double b);
modelica_boolean GreaterEq(double a, double b);

/* Relations with hysteresis of relative margin tolZC around the switching
 * point; pre is the relation's value before the current event. */
modelica_boolean LessZC(double a, double b, modelica_boolean pre);
modelica_boolean LessEqZC(double a, double b, modelica_boolean pre);
modelica_boolean GreaterZC(double a, double b, modelica_boolean pre);
modelica_boolean GreaterEqZC(double a, double b, modelica_boolean pre);

/* The hysteresis tolerance. Each model instance keeps its own
 * (SIMULATION_INFO.tolZC); the relations and setZCtol use the one of the
 * instance selected on the calling thread, so that instances with different
 * tolerances, in one thread or in several, never share or race on one value.
 * A thread with no instance selected uses the process-wide tolZC below
 * (0.0 until setZCtol runs there). */
extern double tolZC;
/* Makes *tolerance (an instance's SIMULATION_INFO.tolZC) the calling thread's
 * current one; null goes back to the process-wide value. */
void crv_select_zc_tolerance(double* tolerance);
/* The calling thread's current tolerance. */
double crv_current_zc_tolerance(void);
/* current tolerance := 1e-4 * relativeTolerance, at least 1e-16 (also for
 * NaN). */
void setZCtol(double relativeTolerance);

/* ------------------------------------------------- event-safe arithmetic */

/* At a discrete call (discreteCall 1, solveContinuous 0) the operands are
 * stored in mathEventsValuePre[index] (and [index + 1] for divisions) and used;
 * otherwise the stored values are used, so that the result keeps its value
 * between events. An index outside the model's slots throws. */
double _event_div_real(double x1, double x2, long index, DATA* data);
/* Quotient rounded toward zero; a zero divisor throws. */
modelica_integer _event_div_integer(modelica_integer x1, modelica_integer x2, long index, DATA* data);
double _event_ceil(double x, long index, DATA* data);
double _event_floor(double x, long index, DATA* data);
/* Stores the result floor(x), not the operand. */
modelica_integer _event_integer(double x, long index, DATA* data);

/* ------------------------------------------------ event and sample helpers */

/* -1.0 when the model has no samples, else nextSampleEvent. */
double getNextSampleTimeFMU(DATA* data);
/* The discrete event iteration; throws after 200 passes that still change. */
void updateDiscreteSystem(DATA* data);
/* External input, inputs, ODE, algebraics, outputs, delays, pre values. */
void updateContinuousSystem(DATA* data);

/* ------------------------------------------------------ diagnostic printers */

/* Each does nothing while its stream is off. */
void printRelations(DATA* data, int stream);
void printParameters(DATA* data, int stream);
void printAllVars(DATA* data, int ringSegment, int stream);

#endif

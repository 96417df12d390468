#ifndef CRV_EVENTS_H
#define CRV_EVENTS_H
/* Time events of sampled equations and state events of the zero crossings:
 * the sample schedule, the step shortening to the next sample, the detection
 * and location (bisection on interpolated states) of state events, and their
 * handling with the discrete event iteration, including the detection of
 * chattering. Event lists are LISTs of longs (zero-crossing indexes). Runtime
 * errors throw through data->threadData. */

#include "simulation/simulation_data.h"
#include "simulation/solver/solver_info.h"
#include "util/list.h"

/* Fills samplesInfo (function_initSample) and schedules the first time of
 * every sample at or after startTime; nextSampleEvent is the earliest of them,
 * or stopTime + 1.0 without samples. A sample interval that is not a positive
 * number throws. */
void initSample(DATA* data, double startTime, double stopTime);

/* Shortens currentStepSize so that the step ends on the next sample when that
 * lies within the step (1e-14 slack), and sets sampleActivated. */
void checkForSampleEvent(DATA* data, SOLVER_INFO* solverInfo);

/* Pushes to the front of eventList every zero crossing whose sign changed
 * since zeroCrossingsPre; 1 when the list is non-empty. */
modelica_boolean checkForStateEvent(DATA* data, LIST* eventList);

/* Clears resultList and pushes to its front every index of eventList whose
 * value flipped exactly between +1 and -1; 1 when resultList is non-empty. */
modelica_boolean checkZeroCrossings(DATA* data, LIST* resultList, LIST* eventList);

/* Narrows [*timeLeft, *timeRight] around the first flip of eventList to at
 * most 1e-9, evaluating only the zero-crossing equations at interpolated
 * states; resultList holds the flips seen in the last narrowing. Returns the
 * midpoint of the final interval (callers use *timeRight). */
double bisection(DATA* data, double* timeLeft, double* timeRight, double* statesLeft, double* statesRight,
                 LIST* resultList, LIST* eventList);

/* Locates the event between timeValueOld and the current time, narrows
 * eventList to the events that fire there and sets currentTime to the event
 * time; the relations' pre values are those just before the event. */
void findRoot(DATA* data, LIST* eventList, SOLVER_INFO* solverInfo);

/* After a step: looks for state events (located unless the integrator does it
 * itself). 1 for a sample event, 2 for state events only, 0 for none. */
int checkEvents(DATA* data, LIST* eventList, double* eventTime, SOLVER_INFO* solverInfo);

/* Handles the time and state events of the current point. */
void handleEvents(DATA* data, LIST* eventList, double* eventTime, SOLVER_INFO* solverInfo);

/* zeroCrossings evaluated anew and copied to zeroCrossingsPre. */
void saveZeroCrossingsAfterEvent(DATA* data);

#endif

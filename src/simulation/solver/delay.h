#ifndef CRV_DELAY_H
#define CRV_DELAY_H
/* The delay operator: per delay expression of the model a history of
 * (time, value) pairs in simulationInfo.delayStructure, answered by binary
 * search and linear interpolation. Generated code stores the current values
 * after every accepted step (function_storeDelayed) and asks for delayed
 * values with delayImpl. Errors throw through data->threadData; ring errors
 * through the record bound to the calling thread. Messages go to LOG_EVENTS. */

#include "simulation/simulation_data.h"

/* Start of the histories: simulationInfo.tStart := startTime. */
void initDelay(DATA* data, double startTime);

/* Records exprValue at time and drops what delayMax can no longer reach
 * (keeping one older entry than the oldest one still needed). */
void storeDelayedExpression(DATA* data, int exprNumber, double exprValue, double time, double delayTime,
                            double delayMax);

/* The value of expression exprNumber at time - delayTime; exprValue is its
 * current value. */
double delayImpl(DATA* data, int exprNumber, double exprValue, double time, double delayTime);

/* Position of the last entry whose time is at most t (0 when t lies before
 * every entry, or the ring is empty). Items are {time, value} doubles. */
int findTime(RINGBUFFER* ring, double t);

#endif

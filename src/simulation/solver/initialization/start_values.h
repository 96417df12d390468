#ifndef CRV_START_VALUES_H
#define CRV_START_VALUES_H
/* Start values taken from an earlier MATLAB level-4 result file. */

#include "simulation/simulation_data.h"

/* Sets the start attribute of every real variable, real parameter, discrete
 * real, integer and boolean parameter found in fileName to its value at time;
 * a missing one keeps its start value with a warning on LOG_INIT. Returns 1,
 * changing nothing, when fileName is the model's own result file, else 0. An
 * unreadable file is a runtime error. */
int importStartValues(DATA* data, const char* fileName, double time);

#endif

#ifndef CRV_MODEL_INFO_OUTPUT_H
#define CRV_MODEL_INFO_OUTPUT_H
/* The profiling documents of a run that measured its timers. */

#include "simulation/simulation_data.h"

/* The XML document with the model information and the plotting script; 0, or
 * 1 when the date cannot be determined. method and outputFormat are not read
 * (simulationInfo holds both). */
int printModelInfo(DATA* data, const char* xmlFileName, const char* plotFileName, const char* plotFormat,
                   const char* method, const char* outputFormat, const char* resultFileName);

/* The JSON document; 0. */
int printModelInfoJSON(DATA* data, const char* jsonFileName, const char* resultFileName);

#endif

#ifndef CRV_EXTERNAL_INPUT_H
#define CRV_EXTERNAL_INPUT_H
/* A table of input values by time, read from a text file before a standalone
 * run, that drives the model's inputs by exact lookup or linear interpolation.
 * The record is data->simulationInfo.externalInput; the FMU road never loads
 * one, so its update does nothing there. */

#include "simulation/simulation_data.h"

/* Reads the file of the flag exInputFile, else "externalInput.csv" in the
 * working directory: a header line, then numbers separated by white space
 * (line ends included), each row its time and one value per input, so that a
 * row may be wrapped over lines. A missing file leaves the record inactive (a
 * named one with a warning), and so does a file with no rows behind its
 * header (with a warning): the inputs keep their start values. A single row
 * holds at every time. Text that is no number, a row cut short at the end and
 * decreasing times are runtime errors. Marks the record loaded (until
 * externalInputFree) even when it holds no table. Returns 0. */
int externalInputallocate(DATA* data);

/* Writes the inputs for the current time into inputVars. Returns -1 when no
 * table is loaded (nothing written), 1 when the time is a row's time, 0 when
 * interpolated or extrapolated. */
int externalInputUpdate(DATA* data);

/* Releases a loaded table and marks the record inactive and not loaded.
 * Returns 0. */
int externalInputFree(DATA* data);

#endif

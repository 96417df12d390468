#ifndef CRV_SIMULATION_RESULT_CSV_H
#define CRV_SIMULATION_RESULT_CSV_H
/* The "csv" result writer: a text table with one header line of quoted names
 * and one line per emitted point. Every field, the last one included, is
 * followed by a comma. The columns: time, the cpu time when asked for, the
 * written real, integer, boolean and string variables, then the written
 * aliases of variables and of time in the same type order (parameters and
 * their aliases are not written).
 *
 * Names and string values are quoted; a double quote inside is doubled, so
 * that a standard CSV reader gives back the original text.
 *
 * storage is the open stream. A write that fails raises "Error while writing
 * file <name>" from the emit or the free that finds it, after the stream has
 * been closed and storage cleared; the operations do nothing without storage,
 * so a free after a failed init or a jump out of the run is harmless. */

#include "simulation/results/simulation_result.h"

void crv_csv_init(simulation_result* self, DATA* data);
void crv_csv_emit(simulation_result* self, DATA* data);
void crv_csv_free(simulation_result* self, DATA* data);

#endif

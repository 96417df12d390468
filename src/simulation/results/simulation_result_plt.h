#ifndef CRV_SIMULATION_RESULT_PLT_H
#define CRV_SIMULATION_RESULT_PLT_H
/* The "plt" result writer: a text file in the Ptolemy plot format, one data
 * set per signal. That format lists the whole history of one signal before
 * the next, so every emitted row stays in memory and plt_free writes the file.
 *
 * A row: time, the cpu time when asked for, the written real, integer and
 * boolean variables, then the written real, integer and boolean aliases of
 * every kind (a parameter alias reads its parameter). Strings are not
 * written.
 *
 * The buffer starts with numpoints rows and grows by about 40 % plus 2000
 * rows when full. Failures raise through the run's thread record; plt_free
 * releases everything before it raises, and the operations do nothing
 * without storage, so a free after a failed init or a jump out of the run
 * is harmless. */

#include "simulation/results/simulation_result.h"

typedef struct plt_storage {
  double* values; /* the rows, one after the other */
  long nextValue; /* index in values of the next value to store */
  int rowCount;
  int rowCapacity;
  int rowSize;     /* values per row */
  int signalCount; /* the same number, printed in the file */
} plt_storage;

/* Values per row for this model and cpu-time switch. */
int calcDataSize(const MODEL_DATA* modelData, int cpuTime);

/* The capacity after the growth of a full buffer: the integer part of
 * capacity * 1.4 + (capacity - count) + 2000. */
long crv_plt_grown_capacity(long capacity, long count);

void plt_init(simulation_result* self, DATA* data);
void plt_emit(simulation_result* self, DATA* data);
void plt_free(simulation_result* self, DATA* data);

#endif

#ifndef CRV_SIMULATION_RESULT_MAT_H
#define CRV_SIMULATION_RESULT_MAT_H
/* The "mat" result writer: a MATLAB level-4 file of six matrices, "Aclass",
 * "name", "description", "dataInfo", "data_1" and "data_2", one column per
 * signal ("binTrans"), every number little-endian with explicit widths.
 *
 * "data_1" holds the start and the stop time and every parameter; "data_2"
 * one column per emitted point: time, the cpu time when asked for, every
 * written variable, then a row of its own for each written negated boolean
 * alias. The other aliases have no row: "dataInfo" points them at their
 * target's row, negated by the sign of the row.
 *
 * The file is complete only after mat4_free: until then the header of
 * "data_2" announces 0 columns. A file whose writing failed keeps that 0, so
 * it never passes for a complete result.
 *
 * Failures raise through the run's thread record with the file name. The
 * operations do nothing without storage, and mat4_free may be called after a
 * failed init or a jump out of the run. */

#include <stdio.h>
#include <sys/types.h>

#include "simulation/results/simulation_result.h"

typedef struct mat4_storage {
  FILE* stream;          /* null once the file is closed */
  off_t data1HeaderPos;  /* where the "data_1" header starts */
  off_t data2HeaderPos;  /* where the "data_2" header starts */
  int timePointCount;    /* columns of "data_2" written so far */
  double startTime;      /* as they were when the file was opened */
  double stopTime;
  /* Variable or parameter index -> 0-based row ("data_2" for variables,
   * "data_1" for parameters); -1: not written. */
  int* realVarRows;
  int* realParamRows;
  int* intVarRows;
  int* intParamRows;
  int* boolVarRows;
  int* boolParamRows;
  int negatedBoolAliasCount;
  int signalCount;       /* entries of "name" before the parameters */
  int rowCount;          /* rows of "data_2" */
  int* negatedBoolAliases; /* their indexes in the boolean aliases, in order */
  unsigned char* column; /* one "data_2" column as bytes */
  int failed;            /* 1 once a write failed: the column count stays 0 */
} mat4_storage;

void mat4_init(simulation_result* self, DATA* data);
void mat4_emit(simulation_result* self, DATA* data);
void mat4_writeParameterData(simulation_result* self, DATA* data);
void mat4_free(simulation_result* self, DATA* data);

#endif

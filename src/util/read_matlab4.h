#ifndef CRV_READ_MATLAB4_H
#define CRV_READ_MATLAB4_H
/* Reader of MATLAB level-4 result files (the six matrices "Aclass", "name",
 * "description", "dataInfo", "data_1", "data_2"), in both storage orders
 * ("binTrans": one column per signal; "binNormal": one row per signal) and
 * double or single precision data. Nothing here raises: failures are error
 * texts or results. Every size, index and offset taken from the file is
 * checked, so a truncated or forged file gives an error, never an overrun. */

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

typedef struct MAT4_VARIABLE {
  char* name;        /* spaces removed */
  char* description;
  int isParameter;   /* 1: index is a row of data_1 */
  int index;         /* signed 1-based row; negative for a negated alias */
} MAT4_VARIABLE;

typedef struct MAT4_READER {
  FILE* file;
  char* fileName;
  uint32_t entryCount;
  MAT4_VARIABLE* entries; /* sorted by name */
  uint32_t paramCount;    /* rows of data_1, time included */
  double* params;         /* paramCount start values, then paramCount stop values */
  uint32_t nvar;          /* signals per time point */
  uint32_t timeCount;
  off_t dataOffset;       /* first element of data_2 */
  int allRead;
  double** columns;       /* 2 * nvar slots: signal k at k-1, its negation at nvar+k-1 */
  char isDouble;          /* 1 when data_2 holds doubles, 0 for single precision */
} MAT4_READER;

/* Clears reader, opens and validates the file and reads its tables. Returns
 * null on success, else the error text. The reader must be freed either way.
 * A file whose data_2 declares no time points over data that follows it (a
 * writer cut off before it completed the file) is refused. */
const char* crv_new_matlab4_reader(const char* fileName, MAT4_READER* reader);
void crv_free_matlab4_reader(MAT4_READER* reader);

/* Byte-wise comparison of the names of two MAT4_VARIABLEs. */
int crv_matlab4_comp_var(const void* a, const void* b);
MAT4_VARIABLE* crv_matlab4_find_var(MAT4_READER* reader, const char* name);

/* The value of var at time: 0 and *res set, or 1 on failure (time outside the
 * file's start and stop time, an index the file does not have, a failed read). */
int crv_matlab4_val(double* res, MAT4_READER* reader, MAT4_VARIABLE* var, double time);
/* Every value of signal |varIndex| (negated for a negative index), cached in
 * the reader; null on failure. */
double* crv_matlab4_read_vals(MAT4_READER* reader, int varIndex);
/* One value: 0 on success, 1 on failure (a failed read sets *res to 0). */
int crv_matlab4_read_single_val(double* res, MAT4_READER* reader, int varIndex, int timeIndex);
/* Reads all of data_2 at once into the cache; 0 on success, 1 on failure. */
int crv_matlab4_read_all_vals(MAT4_READER* reader);

double crv_matlab4_startTime(MAT4_READER* reader);
double crv_matlab4_stopTime(MAT4_READER* reader);
void crv_matlab4_print_all_vars(FILE* stream, MAT4_READER* reader);

/* Bytes per element of a level-4 type code 1000*M + 100*O + 10*P + T, or -1
 * for a type this reader refuses. */
int mat_element_length(int type);

/* In place: the row-major b x a matrix becomes its row-major a x b transpose,
 * with constant extra memory. */
void matrix_transpose(double* m, int a, int b);
void matrix_transpose_uint32(uint32_t* m, int a, int b);

#endif

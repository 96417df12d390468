/*
 * Works out once which row each signal occupies, then uses those row maps to write one fixed-size
 * binary column per emitted point. mat4_init builds the maps and the leading matrices in memory,
 * opens the file and notes where the last two matrix headers start. mat4_emit fills one reused
 * buffer and appends it. mat4_writeParameterData and mat4_free seek back and overwrite bytes in
 * place, which works because the sizes written there never change. The calls share the
 * mat4_storage hung on self and rely on the stream standing at the end of the columns between
 * them.
 */
#include "simulation/results/simulation_result_mat.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/results/result_stream.h"
#include "util/crv_alloc.h"
#include "util/crv_text.h"
#include "util/error_stream.h"
#include "util/rtclock.h"

/* Nothing in this file holds an object with a destructor: every operation may
 * raise. The helpers return 0 or 1 and the operations raise only after they
 * have given back what they allocated themselves. */

namespace {

// Five int32 fields: type code, rows, columns, a constant 0, and the length of the name that
// follows.
enum { MAT_HEADER_BYTES = 20 };

/* One column of "name", "description" and "dataInfo". */
typedef struct MAT4_ENTRY {
  // Both texts are borrowed from the model or from static records. Freeing the entries does not
  // free them, and their bytes are copied only in flattenStrBuf.
  const char* name;
  const char* comment;
  int32_t info[4]; /* matrix, signed 1-based row, interpolation, extrapolation */
} MAT4_ENTRY;

/* What mat4_init builds before it opens the file. */
typedef struct MAT4_TEMPORARIES {
  // The blocks here belong to mat4_init, which must free them itself before it raises, because
  // mat4_free knows only the storage.
  MAT4_ENTRY* entries;
  int count;
  unsigned char* names;
  int nameRows;
  unsigned char* comments;
  int commentRows;
  unsigned char* dataInfo;
  unsigned char* data1;
  int data1Rows;
} MAT4_TEMPORARIES;

// Shifting the unsigned value gives the same byte order on any host. For example -3, a negated
// alias of row 3, becomes FD FF FF FF.
void putInt32(unsigned char* out, int32_t value) {
  uint32_t u = (uint32_t)value;
  for (int k = 0; k < 4; ++k) out[k] = (unsigned char)(u >> (8 * k));
}

// memcpy takes the bit pattern without breaking the aliasing rules, and the shifts fix the byte
// order: 1.0 becomes six zero bytes, then F0 3F.
void putDouble(unsigned char* out, double value) {
  uint64_t u;
  memcpy(&u, &value, sizeof(u));
  for (int k = 0; k < 8; ++k) out[k] = (unsigned char)(u >> (8 * k));
}

const char* textOf(const char* text) { return crv_or_empty(text); }

int writeMatVer4MatrixHeader(simulation_result* self, DATA*, const char* name, int rows, int cols, int elementSize) {
  mat4_storage* storage = (mat4_storage*)self->storage;
  // The element size alone selects the type code: 1 byte gives 51 (text), 4 bytes 20 (int32), and
  // any other size 0 (double). A new element type of one of these sizes would need its own
  // parameter.
  const int32_t type = elementSize == 1 ? 51 : elementSize == 4 ? 20 : 0;
  // The terminating zero counts as part of the name, so "data_2" has length 7 and its header takes
  // 20 + 7 = 27 bytes. The size depends only on the name, which lets mat4_free replace the header
  // without moving the data behind it.
  const size_t nameLength = strlen(name) + 1;
  unsigned char header[MAT_HEADER_BYTES];
  putInt32(header, type);
  putInt32(header + 4, rows);
  putInt32(header + 8, cols);
  putInt32(header + 12, 0);
  putInt32(header + 16, (int32_t)nameLength);
  if (fwrite(header, 1, sizeof(header), storage->stream) != sizeof(header)) return 1;
  return fwrite(name, 1, nameLength, storage->stream) != nameLength;
}

/* elements are rows * cols * elementSize bytes, already little-endian. */
int writeMatVer4Matrix(simulation_result* self, DATA* data, const char* name, int rows, int cols,
                       const void* elements, int elementSize) {
  if (writeMatVer4MatrixHeader(self, data, name, rows, cols, elementSize)) return 1;
  const size_t bytes = (size_t)rows * (size_t)cols * (size_t)elementSize;
  mat4_storage* storage = (mat4_storage*)self->storage;
  // A matrix with no elements, such as descriptions that are all empty, is only a header; fwrite
  // is skipped and that counts as success.
  return bytes && fwrite(elements, 1, bytes, storage->stream) != bytes;
}

/* count columns of the longest text's length each, zero-padded; the length
 * lands in *rows. Null when out of memory or too large for the header. */
unsigned char* flattenStrBuf(const MAT4_ENTRY* entries, int count, int comments, int* rows) {
  size_t longest = 0;
  for (int i = 0; i < count; ++i) {
    size_t length = strlen(comments ? entries[i].comment : entries[i].name);
    if (length > longest) longest = length;
  }
  // Dividing instead of multiplying keeps the test itself from overflowing. It bounds both the row
  // count, which the header stores as an int32, and the total size computed below.
  if (longest > (size_t)INT32_MAX || (count > 0 && longest > (size_t)INT32_MAX / (size_t)count)) return NULL;
  // The extra byte keeps the request above zero when every text is empty. The zeroed block also
  // supplies the padding.
  unsigned char* buffer = (unsigned char*)crv_calloc_array((long)(longest * (size_t)count + 1), 1);
  if (!buffer) return NULL;
  for (int i = 0; i < count; ++i) {
    const char* text = comments ? entries[i].comment : entries[i].name;
    // The terminator is not copied: with "time" and "x" the columns are 4 bytes each, "time" and
    // "x" plus three zeros, so a longest text ends without a zero.
    memcpy(buffer + (size_t)i * longest, text, strlen(text));
  }
  *rows = (int)longest;
  return buffer;
}

/* The 4 x count int32 elements of "dataInfo". */
unsigned char* generateDataInfo(const MAT4_ENTRY* entries, int count) {
  // Each entry takes 16 consecutive bytes, its four numbers in order, which is column-major order
  // for a matrix of 4 rows.
  unsigned char* buffer = (unsigned char*)crv_calloc_array((long)count * 4, 4);
  if (!buffer) return NULL;
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < 4; ++k) putInt32(buffer + 16 * (size_t)i + 4 * (size_t)k, entries[i].info[k]);
  return buffer;
}

// String parameters are not counted, since the matrix holds doubles only. The sum must match the
// three loops in generateData_1 and in buildEntries, whose buffers are sized from it.
long parameterCount(const MODEL_DATA* md) {
  return md->nParametersReal + md->nParametersInteger + md->nParametersBoolean;
}

/* The (1 + P) x 2 doubles of "data_1", column-major: start time and the
 * parameters, then stop time and the parameters again. *count is 1 + P. */
unsigned char* generateData_1(DATA* data, int* rows, int* count, double startTime, double stopTime) {
  // Mind the out parameters: rows receives 2, the number of matrix columns, and count receives the
  // number of matrix rows. Callers pass their variables accordingly.
  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_INFO* si = &data->simulationInfo;
  const long n = 1 + parameterCount(md);
  unsigned char* buffer = (unsigned char*)crv_calloc_array(n * 2, 8);
  if (!buffer) return NULL;
  for (int column = 0; column < 2; ++column) {
    // The second column starts n doubles after the first. With 3 parameters n is 4, so the stop
    // time lands at byte 32.
    unsigned char* at = buffer + (size_t)column * (size_t)n * 8;
    putDouble(at, column == 0 ? startTime : stopTime);
    at += 8;
    for (long i = 0; i < md->nParametersReal; ++i, at += 8) putDouble(at, si->realParameter[i]);
    for (long i = 0; i < md->nParametersInteger; ++i, at += 8) putDouble(at, (double)si->integerParameter[i]);
    for (long i = 0; i < md->nParametersBoolean; ++i, at += 8) putDouble(at, (double)si->booleanParameter[i]);
  }
  *rows = 2;
  *count = (int)n;
  return buffer;
}

/* The 1-based row an alias reads and the matrix it is in; 0 when its target
 * has no row (the alias is then not written). A negated boolean alias reads
 * its own row, which the caller assigns. */
int aliasRow(const ALIAS_INFO* alias, const int* varRows, long nVars, const int* paramRows, long nParams,
             int* matrix) {
  // matrix is set only when a row is returned, so callers must test the result before they use it.
  const int id = alias->nameID;
  switch (alias->aliasType) {
    case ALIAS_TYPE_VARIABLE:
      // An alias of a filtered variable is dropped even if the alias itself passes the filter,
      // because there is no row to point at.
      if (id < 0 || id >= nVars || varRows[id] < 0) return 0;
      *matrix = 2;
      return varRows[id] + 1;
    case ALIAS_TYPE_PARAMETER:
      if (id < 0 || id >= nParams) return 0;
      *matrix = 1;
      return paramRows[id] + 1;
    // Time is the first row of "data_2", so nameID is not looked at.
    case ALIAS_TYPE_TIME:
      *matrix = 2;
      return 1;
    default:
      return 0;
  }
}

void setEntry(MAT4_ENTRY* entry, const VAR_INFO* info, int matrix, int row, int extrapolation) {
  entry->name = textOf(info->name);
  entry->comment = textOf(info->comment);
  entry->info[0] = matrix;
  entry->info[1] = row;
  entry->info[2] = 0;
  entry->info[3] = extrapolation;
}

/* Rows of written variables in index order, continuing from *next; -1 for
 * the others. */
template <typename VAR_DATA>
void assignRows(int* rows, const VAR_DATA* vars, long count, int* next) {
  // The order of the calls decides the layout. Starting from *next = 1, the variables shown,
  // filtered, shown get rows 1, -1, 2 and leave *next at 3 for the next type.
  for (long i = 0; i < count; ++i) rows[i] = vars[i].filterOutput ? -1 : (*next)++;
}

/* Builds the row maps, the list of negated boolean aliases and the column
 * buffer into storage. 1 when out of memory. */
int buildRowMaps(mat4_storage* storage, const MODEL_DATA* md, int cpuTime) {
  storage->realVarRows = (int*)crv_calloc_array(md->nVariablesReal, sizeof(int));
  storage->intVarRows = (int*)crv_calloc_array(md->nVariablesInteger, sizeof(int));
  storage->boolVarRows = (int*)crv_calloc_array(md->nVariablesBoolean, sizeof(int));
  storage->realParamRows = (int*)crv_calloc_array(md->nParametersReal, sizeof(int));
  storage->intParamRows = (int*)crv_calloc_array(md->nParametersInteger, sizeof(int));
  storage->boolParamRows = (int*)crv_calloc_array(md->nParametersBoolean, sizeof(int));
  storage->negatedBoolAliases = (int*)crv_calloc_array(md->nAliasBoolean, sizeof(int));
  if (!storage->realVarRows || !storage->intVarRows || !storage->boolVarRows || !storage->realParamRows ||
      !storage->intParamRows || !storage->boolParamRows || !storage->negatedBoolAliases)
    return 1;

  // Row 0 is time and row 1, when asked for, the cpu time, so variables start behind them.
  int next = cpuTime ? 2 : 1;
  assignRows(storage->realVarRows, md->realVarsData, md->nVariablesReal, &next);
  assignRows(storage->intVarRows, md->integerVarsData, md->nVariablesInteger, &next);
  assignRows(storage->boolVarRows, md->booleanVarsData, md->nVariablesBoolean, &next);
  const int variableRows = next;

  // Row 0 of "data_1" holds the start and stop times. Parameters get a row whatever their filter
  // says.
  int param = 1;
  for (long i = 0; i < md->nParametersReal; ++i) storage->realParamRows[i] = param++;
  for (long i = 0; i < md->nParametersInteger; ++i) storage->intParamRows[i] = param++;
  for (long i = 0; i < md->nParametersBoolean; ++i) storage->boolParamRows[i] = param++;

  // From here next no longer hands out rows but counts signals. The conditions must stay the same
  // as those in buildEntries, which fills an array sized from this count.
  int matrix = 0;
  for (long i = 0; i < md->nAliasReal; ++i) {
    const ALIAS_INFO* a = &md->realAlias[i];
    if (!a->filterOutput && aliasRow(a, storage->realVarRows, md->nVariablesReal, storage->realParamRows,
                                     md->nParametersReal, &matrix))
      ++next;
  }
  for (long i = 0; i < md->nAliasInteger; ++i) {
    const ALIAS_INFO* a = &md->integerAlias[i];
    if (!a->filterOutput && aliasRow(a, storage->intVarRows, md->nVariablesInteger, storage->intParamRows,
                                     md->nParametersInteger, &matrix))
      ++next;
  }
  storage->negatedBoolAliasCount = 0;
  for (long i = 0; i < md->nAliasBoolean; ++i) {
    const ALIAS_INFO* a = &md->booleanAlias[i];
    if (a->filterOutput || !aliasRow(a, storage->boolVarRows, md->nVariablesBoolean, storage->boolParamRows,
                                     md->nParametersBoolean, &matrix))
      continue;
    ++next;
    // The index is kept in alias order; buildEntries and mat4_emit both walk in that order, so the
    // k-th negated alias gets the same row in each.
    if (a->negate) storage->negatedBoolAliases[storage->negatedBoolAliasCount++] = (int)i;
  }
  storage->signalCount = next;
  // Example without cpu time: two reals, one boolean, one real alias and one negated boolean alias
  // give 4 variable rows counting time, 6 signals and 5 rows.
  storage->rowCount = variableRows + storage->negatedBoolAliasCount;
  storage->column = (unsigned char*)crv_calloc_array(storage->rowCount, 8);
  return storage->column == NULL;
}

/* The entries of "name", "description" and "dataInfo" in their column order:
 * signalCount signals, then every parameter. Null when out of memory. */
MAT4_ENTRY* buildEntries(const mat4_storage* s, const MODEL_DATA* md, int cpuTime, int* count) {
  // The array has exactly one place per signal and parameter, with no spare, so each setEntry
  // below must have been counted in buildRowMaps or parameterCount.
  const long n = s->signalCount + parameterCount(md);
  MAT4_ENTRY* entries = (MAT4_ENTRY*)crv_calloc_array(n, sizeof(MAT4_ENTRY));
  if (!entries) return NULL;
  static const VAR_INFO timeInfo = {0, "time", "Simulation time [s]", crv_dummyFileInfo};
  static const VAR_INFO cpuInfo = {0, "$cpuTime", "cpu time [s]", crv_dummyFileInfo};
  int k = 0;
  setEntry(&entries[k++], &timeInfo, 2, 1, -1);
  if (cpuTime) setEntry(&entries[k++], &cpuInfo, 2, 2, -1);
  for (long i = 0; i < md->nVariablesReal; ++i)
    if (s->realVarRows[i] >= 0) setEntry(&entries[k++], &md->realVarsData[i].info, 2, s->realVarRows[i] + 1, -1);
  for (long i = 0; i < md->nVariablesInteger; ++i)
    if (s->intVarRows[i] >= 0) setEntry(&entries[k++], &md->integerVarsData[i].info, 2, s->intVarRows[i] + 1, -1);
  for (long i = 0; i < md->nVariablesBoolean; ++i)
    if (s->boolVarRows[i] >= 0) setEntry(&entries[k++], &md->booleanVarsData[i].info, 2, s->boolVarRows[i] + 1, -1);

  int matrix = 0;
  for (long i = 0; i < md->nAliasReal; ++i) {
    const ALIAS_INFO* a = &md->realAlias[i];
    if (a->filterOutput) continue;
    int row = aliasRow(a, s->realVarRows, md->nVariablesReal, s->realParamRows, md->nParametersReal, &matrix);
    // Rows are 1-based so that the sign can carry the negation: a negated alias of row 3 is stored
    // as -3 and needs no data of its own.
    if (row) setEntry(&entries[k++], &a->info, matrix, a->negate ? -row : row, -1);
  }
  for (long i = 0; i < md->nAliasInteger; ++i) {
    const ALIAS_INFO* a = &md->integerAlias[i];
    if (a->filterOutput) continue;
    int row = aliasRow(a, s->intVarRows, md->nVariablesInteger, s->intParamRows, md->nParametersInteger, &matrix);
    if (row) setEntry(&entries[k++], &a->info, matrix, a->negate ? -row : row, -1);
  }
  // With 5 rows and one negated alias this is 4, and the increment below gives row 5. mat4_emit
  // starts from the same 4 as a 0-based index, which is the same row.
  int ownRow = s->rowCount - s->negatedBoolAliasCount; /* the last variable row, 1-based */
  for (long i = 0; i < md->nAliasBoolean; ++i) {
    const ALIAS_INFO* a = &md->booleanAlias[i];
    if (a->filterOutput) continue;
    int row = aliasRow(a, s->boolVarRows, md->nVariablesBoolean, s->boolParamRows, md->nParametersBoolean, &matrix);
    if (!row) continue;
    // A sign would turn 1 into -1 rather than 0, so the negated values are stored. The matrix is
    // set to 2 even if the target is a parameter, because the own row is in "data_2".
    if (a->negate) {
      matrix = 2;
      row = ++ownRow;
    }
    setEntry(&entries[k++], &a->info, matrix, row, -1);
  }

  // 1-based, behind the time row; this agrees with aliasRow, which adds 1 to parameter rows that
  // start at 1.
  int param = 2;
  for (long i = 0; i < md->nParametersReal; ++i) setEntry(&entries[k++], &md->realParameterData[i].info, 1, param++, 0);
  for (long i = 0; i < md->nParametersInteger; ++i)
    setEntry(&entries[k++], &md->integerParameterData[i].info, 1, param++, 0);
  for (long i = 0; i < md->nParametersBoolean; ++i)
    setEntry(&entries[k++], &md->booleanParameterData[i].info, 1, param++, 0);
  *count = k;
  return entries;
}

// Works on a partly filled record, since members not yet built are null; clearing it afterwards
// makes a second call do nothing.
void freeTemporaries(MAT4_TEMPORARIES* t) {
  free(t->entries);
  free(t->names);
  free(t->comments);
  free(t->dataInfo);
  free(t->data1);
  memset(t, 0, sizeof(*t));
}

/* The 44 bytes of "Aclass" (4 x 11, column-major) are the rows "Atrajectory",
 * "1.1", "" and "binTrans", each padded with spaces. */
int writeAclass(simulation_result* self, DATA* data) {
  static const char* const rows[4] = {"Atrajectory", "1.1", "", "binTrans"};
  unsigned char bytes[44];
  // Column by column, the first four bytes are "A", "1", a space and "b", the first letters of the
  // four rows.
  for (int c = 0; c < 11; ++c)
    for (int r = 0; r < 4; ++r) bytes[c * 4 + r] = (unsigned char)((size_t)c < strlen(rows[r]) ? rows[r][c] : ' ');
  return writeMatVer4Matrix(self, data, "Aclass", 4, 11, bytes, 1);
}

/* Writes the five matrices and the "data_2" header; 1 on a write failure. */
int writeFileHead(simulation_result* self, DATA* data, const MAT4_TEMPORARIES* t, int* tellFailed) {
  mat4_storage* s = (mat4_storage*)self->storage;
  if (writeAclass(self, data) || writeMatVer4Matrix(self, data, "name", t->nameRows, t->count, t->names, 1) ||
      writeMatVer4Matrix(self, data, "description", t->commentRows, t->count, t->comments, 1) ||
      writeMatVer4Matrix(self, data, "dataInfo", 4, t->count, t->dataInfo, 4))
    return 1;
  // The position must be taken right before the matrix is written, as mat4_writeParameterData
  // later seeks here. tellFailed lets the caller choose a different message.
  if ((s->data1HeaderPos = ftello(s->stream)) < 0) return *tellFailed = 1;
  if (writeMatVer4Matrix(self, data, "data_1", t->data1Rows, 2, t->data1, 8)) return 1;
  if ((s->data2HeaderPos = ftello(s->stream)) < 0) return *tellFailed = 1;
  // The row count is final here, while the 0 columns are a placeholder that mat4_free replaces.
  if (writeMatVer4MatrixHeader(self, data, "data_2", s->rowCount, 0, 8)) return 1;
  // Flushing brings a full disk or similar error to light in mat4_init instead of at some later
  // point.
  return fflush(s->stream) != 0;
}

/* Closes the stream of a failed write; the file keeps its column count 0. */
void abandonStream(mat4_storage* storage) {
  // The flag makes mat4_free skip the final header and stay silent about a failure already raised;
  // the null stream keeps it from closing twice.
  storage->failed = 1;
  if (storage->stream) crv_result_fclose(storage->stream);
  storage->stream = NULL;
}

}  // namespace

void mat4_init(simulation_result* self, DATA* data) {
  THREAD_DATA* threadData = data->threadData;
  const char* fileName = textOf(self->filename);
  const MODEL_DATA* md = &data->modelData;
  rt_tick(CRV_TIMER_OUTPUT);

  mat4_storage* storage = (mat4_storage*)crv_calloc_array(1, sizeof(mat4_storage));
  if (!storage) throwStreamPrint(threadData, "Error while writing mat file %s", fileName);
  // Stored before anything else can fail, so that mat4_free finds and releases whatever
  // buildRowMaps managed to allocate.
  self->storage = storage;
  if (buildRowMaps(storage, md, self->cpuTime))
    throwStreamPrint(threadData, "Error while writing mat file %s", fileName);

  MAT4_TEMPORARIES t;
  memset(&t, 0, sizeof(t));
  t.entries = buildEntries(storage, md, self->cpuTime, &t.count);
  if (!t.entries) throwStreamPrint(threadData, "Error while writing mat file %s", fileName);
  // Kept so that a later rewrite of "data_1" repeats the same times even if the simulation info
  // has changed since.
  storage->startTime = data->simulationInfo.startTime;
  storage->stopTime = data->simulationInfo.stopTime;
  storage->timePointCount = 0;

  /* Everything is built before the file is opened, so that running out of
   * memory leaves no file behind. */
  t.names = flattenStrBuf(t.entries, t.count, 0, &t.nameRows);
  t.comments = t.names ? flattenStrBuf(t.entries, t.count, 1, &t.commentRows) : NULL;
  // Also reached when the names failed, since the comments are then not tried. The row maps stay
  // in storage for mat4_free.
  if (!t.comments) {
    freeTemporaries(&t);
    throwStreamPrint(threadData, "Cannot allocate memory");
  }
  t.dataInfo = generateDataInfo(t.entries, t.count);
  if (!t.dataInfo) {
    freeTemporaries(&t);
    throwStreamPrint(threadData, "Cannot alloc memory");
  }
  int data1Columns = 0;
  t.data1 = generateData_1(data, &data1Columns, &t.data1Rows, storage->startTime, storage->stopTime);
  if (!t.data1) {
    freeTemporaries(&t);
    throwStreamPrint(threadData, "Malloc failed");
  }

  storage->stream = crv_result_fopen(fileName, "wb");
  if (!storage->stream) {
    freeTemporaries(&t);
    storage->failed = 1;
    throwStreamPrint(threadData, "Cannot open File %s for writing", fileName);
  }
  int tellFailed = 0;
  const int failed = writeFileHead(self, data, &t, &tellFailed);
  // Freed before the result is tested, because the raises below do not come back here.
  freeTemporaries(&t);
  if (failed) {
    abandonStream(storage);
    if (tellFailed) crv_result_write_failed(self, data, "Error while writing mat file %s", fileName);
    crv_result_write_failed(self, data, "Cannot write to file %s", fileName);
  }
  rt_accumulate(CRV_TIMER_OUTPUT);
}

void mat4_emit(simulation_result* self, DATA* data) {
  mat4_storage* s = (mat4_storage*)self->storage;
  // Covers a call without init as well as calls after a failure, so nothing is appended behind a
  // broken column.
  if (!s || !s->stream || s->failed) return;
  rt_tick(CRV_TIMER_OUTPUT);
  // The total timer is accumulated before it is read and then started again, so that the reading
  // includes the time up to this point.
  rt_accumulate(CRV_TIMER_TOTAL);
  const double cpuTime = rt_accumulated(CRV_TIMER_TOTAL);
  rt_tick(CRV_TIMER_TOTAL);

  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_DATA* point = data->localData[0];
  // The buffer is reused without clearing. That is sound because time, the optional cpu time, the
  // written variables and the negated aliases together fill every row.
  unsigned char* column = s->column;
  putDouble(column, point->timeValue);
  if (self->cpuTime) putDouble(column + 8, cpuTime);
  for (long i = 0; i < md->nVariablesReal; ++i)
    if (s->realVarRows[i] >= 0) putDouble(column + 8 * (size_t)s->realVarRows[i], point->realVars[i]);
  for (long i = 0; i < md->nVariablesInteger; ++i)
    if (s->intVarRows[i] >= 0) putDouble(column + 8 * (size_t)s->intVarRows[i], (double)point->integerVars[i]);
  for (long i = 0; i < md->nVariablesBoolean; ++i)
    if (s->boolVarRows[i] >= 0) putDouble(column + 8 * (size_t)s->boolVarRows[i], (double)point->booleanVars[i]);
  int row = s->rowCount - s->negatedBoolAliasCount;
  for (int k = 0; k < s->negatedBoolAliasCount; ++k, ++row) {
    const ALIAS_INFO* a = &md->booleanAlias[s->negatedBoolAliases[k]];
    double target = a->aliasType == ALIAS_TYPE_PARAMETER ? (double)data->simulationInfo.booleanParameter[a->nameID]
                    : a->aliasType == ALIAS_TYPE_TIME    ? point->timeValue
                                                         : (double)point->booleanVars[a->nameID];
    // Any target other than exactly 1 counts as false, so 0 gives 1 and 1 gives 0.
    putDouble(column + 8 * (size_t)row, target == 1 ? 0.0 : 1.0);
  }

  const size_t bytes = 8 * (size_t)s->rowCount;
  // The header stores the column count as an int32, so a point beyond that limit is refused before
  // anything is written.
  if (s->timePointCount == INT32_MAX || fwrite(column, 1, bytes, s->stream) != bytes || ferror(s->stream)) {
    // Set before the raise, which leaves this function. The stream stays open here and is closed
    // by mat4_free.
    s->failed = 1;
    crv_result_write_failed(self, data, "Error while writing file %s", textOf(self->filename));
  }
  ++s->timePointCount;
  rt_accumulate(CRV_TIMER_OUTPUT);
}

void mat4_writeParameterData(simulation_result* self, DATA* data) {
  mat4_storage* s = (mat4_storage*)self->storage;
  if (!s || !s->stream || s->failed) return;
  rt_tick(CRV_TIMER_OUTPUT);
  int rows = 0, count = 0;
  // The parameters are read afresh, but their number is fixed by the model, so the new matrix
  // covers exactly the bytes of the old one and does not run into the "data_2" header.
  unsigned char* data1 = generateData_1(data, &rows, &count, s->startTime, s->stopTime);
  if (!data1) {
    abandonStream(s);
    throwStreamPrint(data->threadData, "Malloc failed");
  }
  // Remembers the end of the columns written so far; without the seek back to it, the next
  // mat4_emit would overwrite the start of "data_2".
  const off_t here = ftello(s->stream);
  const int failed = here < 0 || fseeko(s->stream, s->data1HeaderPos, SEEK_SET) != 0 ||
                     writeMatVer4Matrix(self, data, "data_1", count, 2, data1, 8) ||
                     fseeko(s->stream, here, SEEK_SET) != 0;
  // Freed before the failure is raised, as the block is known only to this function.
  free(data1);
  if (failed) {
    abandonStream(s);
    crv_result_write_failed(self, data, "Cannot write to file %s", textOf(self->filename));
  }
  rt_accumulate(CRV_TIMER_OUTPUT);
}

void mat4_free(simulation_result* self, DATA* data) {
  mat4_storage* s = (mat4_storage*)self->storage;
  if (!s) return;
  rt_tick(CRV_TIMER_OUTPUT);
  int incomplete = 0; /* raised once the storage is given back */
  if (s->stream) {
    /* The columns reach the file before the header says they are there. */
    int complete = !s->failed && !ferror(s->stream) && fflush(s->stream) == 0 &&
                   fseeko(s->stream, s->data2HeaderPos, SEEK_SET) == 0 &&
                   !writeMatVer4MatrixHeader(self, data, "data_2", s->rowCount, s->timePointCount, 8) &&
                   fflush(s->stream) == 0;
    // Buffered data can still fail to reach the disk at this point, so a failing close also makes
    // the file incomplete.
    if (crv_result_fclose(s->stream) != 0) complete = 0;
    s->stream = NULL;
    // A failure flagged earlier has already been raised; only one first found here is reported.
    incomplete = !complete && !s->failed;
  }
  free(s->realVarRows);
  free(s->realParamRows);
  free(s->intVarRows);
  free(s->intParamRows);
  free(s->boolVarRows);
  free(s->boolParamRows);
  free(s->negatedBoolAliases);
  free(s->column);
  free(s);
  // Cleared before the raise below, so that a repeated mat4_free returns at once instead of
  // freeing twice.
  self->storage = NULL;
  rt_accumulate(CRV_TIMER_OUTPUT);
  if (incomplete) crv_result_write_failed(self, data, "Error while writing file %s", textOf(self->filename));
}

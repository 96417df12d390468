#include "util/read_matlab4.h"
#include "util/crv_alloc.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the level-4 files are little-endian; this reader reads them natively"
#endif

/* The reader never raises: every failure is a text or a result code. Sizes and
 * offsets from the file are 64-bit and checked against the bytes the file
 * actually holds before anything is allocated or read. */

typedef struct MAT4_HEADER {
  int32_t type;
  int32_t mrows;
  int32_t ncols;
  int32_t imagf;
  int32_t namlen;
} MAT4_HEADER;

static const char* const matrixNames[6] = {"Aclass", "name", "description", "dataInfo", "data_1", "data_2"};
static const int32_t matrixTypes[6] = {51, 51, 51, 20, 0, 0};
/* Constant texts, so that readers on several threads share no buffer. */
static const char* const nameMismatch[6] = {
    "Matrix name mismatch: Aclass",   "Matrix name mismatch: name",   "Matrix name mismatch: description",
    "Matrix name mismatch: dataInfo", "Matrix name mismatch: data_1", "Matrix name mismatch: data_2"};

static const char* const outOfMemory = "Not enough memory to read the file";
static const char* const kIncompleteData2 =
    "data_2 matrix declares 0 time points but data follows: the file was not completed (its run was cut short)";

int mat_element_length(int type) {
  if (type < 0) return -1;
  int m = (type / 1000) % 10;
  int o = (type / 100) % 10;
  int p = (type / 10) % 10;
  int t = type % 10;
  if (type >= 10000 || m != 0 || o != 0) return -1;
  if (t == 2) return -1;          /* sparse */
  if (t == 1 && p != 5) return -1; /* text is always stored as unsigned bytes */
  switch (p) {
    case 0: return 8;
    case 1: return 4;
    case 2: return 4;
    case 3: return 2;
    case 4: return 2;
    case 5: return 1;
    default: return -1;
  }
}

/* Bytes between the current position and the end of the file; -1 when unknown. */
static int64_t bytesLeft(MAT4_READER* reader, int64_t fileSize) {
  off_t pos = ftello(reader->file);
  if (pos < 0) return -1;
  return fileSize - (int64_t)pos;
}

/* a * b * c * d for non-negative factors, or -1 when it does not fit. */
static int64_t checkedProduct(int64_t a, int64_t b, int64_t c, int64_t d) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r) || __builtin_mul_overflow(r, c, &r) || __builtin_mul_overflow(r, d, &r))
    return -1;
  return r;
}

static int readExactly(FILE* f, void* buffer, int64_t n) {
  if (n <= 0) return 1;
  return fread(buffer, 1, (size_t)n, f) == (size_t)n;
}

/* Reads and checks the header and name of matrix number which (0 to 5).
 * elementSize and byteSize (the whole matrix, imaginary part included) are
 * set on success. */
static const char* readHeader(MAT4_READER* reader, int which, int64_t fileSize, MAT4_HEADER* h,
                              int* elementSize, int64_t* byteSize) {
  unsigned char raw[20];
  if (fread(raw, 1, sizeof(raw), reader->file) != sizeof(raw)) return "Corrupt header (1)";
  memcpy(h, raw, sizeof(raw));
  reader->isDouble = 1;
  if (h->type != matrixTypes[which]) {
    if (which >= 4 && h->type == 10) reader->isDouble = 0;
    else return "Matrix type mismatch";
  }
  if (h->imagf > 1 || h->imagf < 0) return "Matrix uses imaginary numbers";
  *elementSize = mat_element_length(h->type);
  if (*elementSize < 0) return "Could not determine size of matrix elements";

  /* The name is compared while it is read, so a forged length costs no memory. */
  const char* expected = matrixNames[which];
  int64_t expectedLength = (int64_t)strlen(expected) + 1;
  int64_t namlen = h->namlen;
  int64_t left = bytesLeft(reader, fileSize);
  if (namlen < 0 || left < 0 || namlen > left) return "Corrupt header (2)";
  int matches = namlen == expectedLength;
  unsigned char last = 1;
  unsigned char chunk[64];
  for (int64_t done = 0; done < namlen;) {
    int64_t n = namlen - done < (int64_t)sizeof(chunk) ? namlen - done : (int64_t)sizeof(chunk);
    if (!readExactly(reader->file, chunk, n)) return "Corrupt header (2)";
    if (matches && memcmp(chunk, expected + done, (size_t)n) != 0) matches = 0;
    last = chunk[n - 1];
    done += n;
  }
  if (last != 0) return "Corrupt header (3)";
  if (!matches) return nameMismatch[which];
  if (h->mrows < 0 || h->ncols < 0) *byteSize = -1;
  else *byteSize = checkedProduct((int64_t)h->imagf + 1, h->mrows, h->ncols, *elementSize);
  return NULL;
}

/* Checks that the matrix data fit into the rest of the file. */
static int dataFits(MAT4_READER* reader, int64_t fileSize, int64_t byteSize) {
  int64_t left = bytesLeft(reader, fileSize);
  return byteSize >= 0 && left >= 0 && byteSize <= left;
}

/* Moves past the imaginary part that follows realBytes of real data. */
static int skipRest(MAT4_READER* reader, int64_t byteSize, int64_t realBytes) {
  if (byteSize == realBytes) return 1;
  return fseeko(reader->file, (off_t)(byteSize - realBytes), SEEK_CUR) == 0;
}

/* The texts of "name" or "description": count entries of length characters,
 * one per column ("binTrans") or per row ("binNormal"), each copied with a
 * terminating zero; spaces are dropped from names. */
static const char* readTexts(MAT4_READER* reader, const MAT4_HEADER* h, int64_t byteSize, int binTrans,
                             int isName, int64_t fileSize) {
  uint32_t count = (uint32_t)(binTrans ? h->ncols : h->mrows);
  int64_t length = binTrans ? h->mrows : h->ncols;
  if (!dataFits(reader, fileSize, byteSize)) return "Corrupt header: names matrix";
  if (isName) {
    /* Every entry needs at least two "dataInfo" integers later on, which bounds
     * the table even for names of length 0. */
    int64_t left = bytesLeft(reader, fileSize);
    if ((int64_t)count * 8 > left) return "Corrupt header: names matrix";
    reader->entries = (MAT4_VARIABLE*)crv_calloc_array((long)count, sizeof(MAT4_VARIABLE));
    if (!reader->entries) return outOfMemory;
    reader->entryCount = count;
    for (uint32_t k = 0; k < count; ++k) {
      reader->entries[k].isParameter = -1;
      reader->entries[k].index = -1;
    }
  } else if (count != reader->entryCount) {
    return "description matrix does not match the names matrix";
  }
  int64_t realBytes = (int64_t)count * length;
  char* raw = (char*)malloc(realBytes > 0 ? (size_t)realBytes : 1);
  if (!raw) return outOfMemory;
  if (!readExactly(reader->file, raw, realBytes)) {
    free(raw);
    return "Corrupt header: names matrix";
  }
  for (uint32_t k = 0; k < count; ++k) {
    char* text = (char*)malloc((size_t)length + 1);
    if (!text) {
      free(raw);
      return outOfMemory;
    }
    int64_t n = 0;
    for (int64_t c = 0; c < length; ++c) {
      /* column-major: entry k of "binTrans" is column k, of "binNormal" row k */
      char ch = binTrans ? raw[(int64_t)k * length + c] : raw[c * (int64_t)count + k];
      if (isName && ch == ' ') continue;
      text[n++] = ch;
    }
    text[n] = '\0';
    if (isName) reader->entries[k].name = text;
    else reader->entries[k].description = text;
  }
  free(raw);
  if (!skipRest(reader, byteSize, realBytes)) return "Corrupt header: names matrix";
  return NULL;
}

static const char* readDataInfo(MAT4_READER* reader, const MAT4_HEADER* h, int64_t byteSize, int binTrans,
                                int64_t fileSize) {
  int64_t count = binTrans ? h->ncols : h->mrows;
  int64_t perEntry = binTrans ? h->mrows : h->ncols;
  if (count != (int64_t)reader->entryCount || perEntry < 2) return "dataInfo matrix does not match the names matrix";
  if (!dataFits(reader, fileSize, byteSize)) return "Corrupt header: dataInfo matrix";
  int64_t realBytes = count * perEntry * 4;
  int32_t* info = (int32_t*)malloc(realBytes > 0 ? (size_t)realBytes : 1);
  if (!info) return outOfMemory;
  if (!readExactly(reader->file, info, realBytes)) {
    free(info);
    return "Corrupt header: dataInfo matrix";
  }
  for (int64_t k = 0; k < count; ++k) {
    int32_t matrix = binTrans ? info[k * perEntry] : info[k];
    int32_t row = binTrans ? info[k * perEntry + 1] : info[count + k];
    reader->entries[k].isParameter = matrix == 1;
    reader->entries[k].index = row;
  }
  free(info);
  if (!skipRest(reader, byteSize, realBytes)) return "Corrupt header: dataInfo matrix";
  qsort(reader->entries, reader->entryCount, sizeof(MAT4_VARIABLE), crv_matlab4_comp_var);
  return NULL;
}

/* Element i of a numeric buffer of the given element size as a double. */
static double elementAt(const void* buffer, int64_t i, int elementSize) {
  if (elementSize == 8) {
    double v;
    memcpy(&v, (const char*)buffer + i * 8, 8);
    return v;
  }
  float v;
  memcpy(&v, (const char*)buffer + i * 4, 4);
  return (double)v;
}

static int sameValue(double a, double b) { return a == b || (isnan(a) && isnan(b)); }

static const char* readData1(MAT4_READER* reader, const MAT4_HEADER* h, int64_t byteSize, int elementSize,
                             int binTrans, int64_t fileSize) {
  int64_t count = binTrans ? h->mrows : h->ncols;
  int64_t times = binTrans ? h->ncols : h->mrows;
  if (count < 1) return "data_1 matrix does not contain at least 1 variable";
  if (times != 1 && times != 2)
    return binTrans ? "data_1 matrix does not have 1 or 2 cols" : "data_1 matrix does not have 1 or 2 rows";
  if (!dataFits(reader, fileSize, byteSize)) return "Corrupt header: data_1 matrix";
  int64_t realBytes = count * times * elementSize;
  void* raw = malloc((size_t)realBytes);
  if (!raw) return outOfMemory;
  if (!readExactly(reader->file, raw, realBytes)) {
    free(raw);
    return "Corrupt header: data_1 matrix";
  }
  reader->params = (double*)malloc(2 * (size_t)count * sizeof(double));
  if (!reader->params) {
    free(raw);
    return outOfMemory;
  }
  reader->paramCount = (uint32_t)count;
  for (int64_t k = 0; k < count; ++k) {
    for (int64_t t = 0; t < times; ++t) {
      /* "binTrans": column t holds the entries; "binNormal": column k holds the times */
      int64_t i = binTrans ? t * count + k : k * times + t;
      reader->params[t * count + k] = elementAt(raw, i, elementSize);
    }
    /* one time column: the stop values are the start values */
    if (times == 1) reader->params[count + k] = reader->params[k];
  }
  free(raw);
  if (!skipRest(reader, byteSize, realBytes)) return "Corrupt header: data_1 matrix";
  for (int64_t k = 1; k < count; ++k)
    if (!sameValue(reader->params[k], reader->params[count + k]))
      return "data_1 matrix contained parameter that changed between start and stop-time";
  return NULL;
}

static const char* readData2(MAT4_READER* reader, const MAT4_HEADER* h, int64_t byteSize, int elementSize,
                             int binTrans, int64_t fileSize) {
  int64_t nvar = binTrans ? h->mrows : h->ncols;
  int64_t timeCount = binTrans ? h->ncols : h->mrows;
  /* Every signal row has a name, so nvar is bounded by the name table even
   * when the file holds no time points. */
  if (nvar > (int64_t)reader->entryCount || !dataFits(reader, fileSize, byteSize))
    return "Corrupt header: data_2 matrix";
  /* The writer appends the time points and only then says how many there
   * are: a file cut before that says none over the data it holds. */
  if (timeCount == 0 && bytesLeft(reader, fileSize) > 0) return kIncompleteData2;
  reader->nvar = (uint32_t)nvar;
  reader->timeCount = (uint32_t)timeCount;
  reader->columns = (double**)calloc(nvar > 0 ? 2 * (size_t)nvar : 1, sizeof(double*));
  if (!reader->columns) return outOfMemory;
  if (binTrans) {
    reader->dataOffset = ftello(reader->file);
    if (reader->dataOffset < 0 || fseeko(reader->file, (off_t)byteSize, SEEK_CUR) != 0)
      return "Corrupt header: data_2 matrix";
    return NULL;
  }
  int64_t realBytes = nvar * timeCount * elementSize;
  void* raw = malloc(realBytes > 0 ? (size_t)realBytes : 1);
  if (!raw) return outOfMemory;
  if (!readExactly(reader->file, raw, realBytes)) {
    free(raw);
    return "Corrupt header: data_2 matrix";
  }
  for (int64_t k = 0; k < nvar; ++k) {
    double* plain = (double*)malloc(timeCount > 0 ? (size_t)timeCount * sizeof(double) : 1);
    double* negated = (double*)malloc(timeCount > 0 ? (size_t)timeCount * sizeof(double) : 1);
    if (!plain || !negated) {
      free(plain);
      free(negated);
      free(raw);
      return outOfMemory;
    }
    /* column-major rows x cols: signal k is column k, its values lie together */
    for (int64_t t = 0; t < timeCount; ++t) {
      plain[t] = elementAt(raw, k * timeCount + t, elementSize);
      negated[t] = -plain[t];
    }
    reader->columns[k] = plain;
    reader->columns[nvar + k] = negated;
  }
  free(raw);
  return NULL;
}

const char* crv_new_matlab4_reader(const char* fileName, MAT4_READER* reader) {
  memset(reader, 0, sizeof(*reader));
  reader->file = fopen(fileName, "rb");
  if (!reader->file) return strerror(errno);
  reader->fileName = strdup(fileName);
  if (!reader->fileName) return outOfMemory;

  if (fseeko(reader->file, 0, SEEK_END) != 0) return strerror(errno);
  off_t end = ftello(reader->file);
  if (end < 0 || fseeko(reader->file, 0, SEEK_SET) != 0) return strerror(errno);
  int64_t fileSize = (int64_t)end;

  int binTrans = 1;
  for (int which = 0; which < 6; ++which) {
    MAT4_HEADER h;
    int elementSize = 0;
    int64_t byteSize = 0;
    const char* error = readHeader(reader, which, fileSize, &h, &elementSize, &byteSize);
    if (error) return error;
    switch (which) {
      case 0: { /* "Aclass" */
        if (h.mrows != 4) return "Aclass matrix does not have 4 rows";
        if (h.ncols != 11) return "Aclass matrix does not have 11 cols";
        char bytes[44];
        if (!dataFits(reader, fileSize, byteSize) || !readExactly(reader->file, bytes, 44))
          return "Corrupt header: Aclass matrix";
        char row4[12];
        for (int c = 0; c < 11; ++c) row4[c] = bytes[c * 4 + 3];
        row4[11] = '\0';
        if (strncmp(row4, "binTrans", 8) == 0) binTrans = 1;
        else if (strncmp(row4, "binNormal", 9) == 0) binTrans = 0;
        else return "Aclass matrix does not match binTrans or binNormal format";
        if (!skipRest(reader, byteSize, 44)) return "Corrupt header: Aclass matrix";
        break;
      }
      case 1:
      case 2:
        error = readTexts(reader, &h, byteSize, binTrans, which == 1, fileSize);
        break;
      case 3:
        error = readDataInfo(reader, &h, byteSize, binTrans, fileSize);
        break;
      case 4:
        error = readData1(reader, &h, byteSize, elementSize, binTrans, fileSize);
        break;
      case 5:
        error = readData2(reader, &h, byteSize, elementSize, binTrans, fileSize);
        break;
    }
    if (error) return error;
  }
  return NULL;
}

void crv_free_matlab4_reader(MAT4_READER* reader) {
  if (reader->file) fclose(reader->file);
  reader->file = NULL;
  free(reader->fileName);
  reader->fileName = NULL;
  if (reader->entries) {
    for (uint32_t k = 0; k < reader->entryCount; ++k) {
      free(reader->entries[k].name);
      free(reader->entries[k].description);
    }
  }
  free(reader->entries);
  reader->entries = NULL;
  reader->entryCount = 0;
  free(reader->params);
  reader->params = NULL;
  reader->paramCount = 0;
  if (reader->columns) {
    for (uint64_t k = 0; k < 2 * (uint64_t)reader->nvar; ++k) free(reader->columns[k]);
  }
  free(reader->columns);
  reader->columns = NULL;
  reader->nvar = 0;
  reader->timeCount = 0;
  reader->allRead = 0;
}

int crv_matlab4_comp_var(const void* a, const void* b) {
  const char* x = ((const MAT4_VARIABLE*)a)->name;
  const char* y = ((const MAT4_VARIABLE*)b)->name;
  return strcmp(x ? x : "", y ? y : "");
}

MAT4_VARIABLE* crv_matlab4_find_var(MAT4_READER* reader, const char* name) {
  if (!reader->entries || !name) return NULL;
  MAT4_VARIABLE key;
  memset(&key, 0, sizeof(key));
  key.name = (char*)name;
  return (MAT4_VARIABLE*)bsearch(&key, reader->entries, reader->entryCount, sizeof(MAT4_VARIABLE),
                                 crv_matlab4_comp_var);
}

/* Slot of a signed signal index, or -1 when the file has no such signal. */
static int64_t slotOf(MAT4_READER* reader, int varIndex) {
  int64_t absolute = varIndex < 0 ? -(int64_t)varIndex : (int64_t)varIndex;
  if (absolute < 1 || absolute > (int64_t)reader->nvar || !reader->columns) return -1;
  return varIndex < 0 ? (int64_t)reader->nvar + absolute - 1 : absolute - 1;
}

/* Reads element (signal, time point) of "binTrans" data; 0 on success. */
static int readElement(MAT4_READER* reader, int64_t signal, int64_t timeIndex, double* value) {
  int elementSize = reader->isDouble ? 8 : 4;
  off_t offset = reader->dataOffset + (off_t)((signal + (int64_t)reader->nvar * timeIndex) * elementSize);
  unsigned char raw[8];
  if (!reader->file || fseeko(reader->file, offset, SEEK_SET) != 0 ||
      fread(raw, 1, (size_t)elementSize, reader->file) != (size_t)elementSize)
    return 1;
  *value = elementAt(raw, 0, elementSize);
  return 0;
}

double* crv_matlab4_read_vals(MAT4_READER* reader, int varIndex) {
  int64_t slot = slotOf(reader, varIndex);
  if (slot < 0) return NULL;
  if (reader->columns[slot]) return reader->columns[slot];
  int64_t signal = (varIndex < 0 ? -(int64_t)varIndex : (int64_t)varIndex) - 1;
  uint32_t n = reader->timeCount;
  double* values = (double*)malloc(n > 0 ? (size_t)n * sizeof(double) : 1);
  if (!values) return NULL;
  for (uint32_t t = 0; t < n; ++t) {
    if (readElement(reader, signal, t, &values[t]) != 0) {
      free(values);
      return NULL;
    }
    if (varIndex < 0) values[t] = -values[t];
  }
  reader->columns[slot] = values;
  return values;
}

int crv_matlab4_read_single_val(double* res, MAT4_READER* reader, int varIndex, int timeIndex) {
  int64_t slot = slotOf(reader, varIndex);
  if (slot < 0 || timeIndex < 0 || (uint32_t)timeIndex >= reader->timeCount) return 1;
  if (reader->columns[slot]) {
    *res = reader->columns[slot][timeIndex];
    return 0;
  }
  int64_t signal = (varIndex < 0 ? -(int64_t)varIndex : (int64_t)varIndex) - 1;
  double value;
  if (readElement(reader, signal, timeIndex, &value) != 0) {
    *res = 0.0;
    return 1;
  }
  *res = varIndex < 0 ? -value : value;
  return 0;
}

int crv_matlab4_read_all_vals(MAT4_READER* reader) {
  uint32_t nvar = reader->nvar;
  uint32_t timeCount = reader->timeCount;
  if (nvar == 0 || timeCount == 0 || !reader->columns) return 1;
  int missing = 0;
  for (uint64_t k = 0; k < 2 * (uint64_t)nvar; ++k)
    if (!reader->columns[k]) missing = 1;
  if (!missing) {
    reader->allRead = 1;
    return 0;
  }
  if (!reader->file) return 1;
  uint64_t count = (uint64_t)nvar * timeCount;
  int elementSize = reader->isDouble ? 8 : 4;
  double* all = (double*)malloc((size_t)count * sizeof(double));
  if (!all) return 1;
  if (fseeko(reader->file, reader->dataOffset, SEEK_SET) != 0 ||
      fread(all, (size_t)elementSize, (size_t)count, reader->file) != (size_t)count) {
    free(all);
    return 1;
  }
  if (!reader->isDouble) {
    /* widen in place from the end, where no unread float is overwritten */
    const float* narrow = (const float*)(void*)all;
    for (uint64_t i = count; i-- > 0;) {
      float v;
      memcpy(&v, &narrow[i], sizeof(v));
      all[i] = (double)v;
    }
  }
  matrix_transpose(all, (int)nvar, (int)timeCount);
  for (uint32_t k = 0; k < nvar; ++k) {
    for (int negate = 0; negate < 2; ++negate) {
      uint64_t slot = negate ? (uint64_t)nvar + k : k;
      if (reader->columns[slot]) continue;
      double* values = (double*)malloc((size_t)timeCount * sizeof(double));
      if (!values) {
        free(all);
        return 1;
      }
      for (uint32_t t = 0; t < timeCount; ++t) {
        double v = all[(uint64_t)k * timeCount + t];
        values[t] = negate ? -v : v;
      }
      reader->columns[slot] = values;
    }
  }
  free(all);
  reader->allRead = 1;
  return 0;
}

double crv_matlab4_startTime(MAT4_READER* reader) { return reader->params ? reader->params[0] : NAN; }

double crv_matlab4_stopTime(MAT4_READER* reader) {
  return reader->params ? reader->params[reader->paramCount] : NAN;
}

/* The time points around time: *lower == *upper on an exact hit (the last of
 * equal times, so that at an event the value after it is taken) and at the
 * ends of the table, else t[lower] < time < t[upper]. */
static void find_closest_points(double time, const double* t, uint32_t n, uint32_t* lower, uint32_t* upper) {
  if (time >= t[n - 1]) {
    *lower = *upper = n - 1;
    return;
  }
  if (time < t[0]) {
    *lower = *upper = 0; /* before the first stored point: its value */
    return;
  }
  /* invariant t[lo] <= time < t[hi], which holds even in an unsorted column */
  uint32_t lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (t[mid] <= time) lo = mid;
    else hi = mid;
  }
  if (t[lo] == time) {
    *lower = *upper = lo;
  } else {
    *lower = lo;
    *upper = hi;
  }
}

int crv_matlab4_val(double* res, MAT4_READER* reader, MAT4_VARIABLE* var, double time) {
  if (!var || !reader->params) return 1;
  if (var->isParameter == 1) {
    int64_t index = var->index;
    int64_t absolute = index < 0 ? -index : index;
    if (absolute < 1 || absolute > (int64_t)reader->paramCount) return 1;
    *res = index < 0 ? -reader->params[absolute - 1] : reader->params[index - 1];
    return 0;
  }
  if (!(time >= crv_matlab4_startTime(reader) && time <= crv_matlab4_stopTime(reader))) return 1;
  if (reader->timeCount == 0) return 1;
  const double* times = crv_matlab4_read_vals(reader, 1);
  if (!times) return 1;
  uint32_t lower, upper;
  find_closest_points(time, times, reader->timeCount, &lower, &upper);
  double vLower, vUpper;
  if (crv_matlab4_read_single_val(&vLower, reader, var->index, (int)lower) != 0) return 1;
  if (lower == upper) {
    *res = vLower;
    return 0;
  }
  if (crv_matlab4_read_single_val(&vUpper, reader, var->index, (int)upper) != 0) return 1;
  double w = (time - times[lower]) / (times[upper] - times[lower]);
  *res = w * vUpper + (1.0 - w) * vLower;
  return 0;
}

void crv_matlab4_print_all_vars(FILE* stream, MAT4_READER* reader) {
  fprintf(stream, "allSortedVars(\"%s\") => {", reader->fileName ? reader->fileName : "");
  for (uint32_t k = 0; k < reader->entryCount; ++k)
    fprintf(stream, "\"%s\",", reader->entries[k].name ? reader->entries[k].name : "");
  fprintf(stream, "}\n");
}

/* Position k of a row-major b x a matrix holds element (k / a, k % a); in the
 * a x b transpose that element belongs at (k % a) * b + k / a. */
template <class T>
static void transposeInPlace(T* m, int a, int b) {
  if (a <= 1 || b <= 1) return; /* a vector is its own transpose in memory */
  uint64_t n = (uint64_t)a * (uint64_t)b;
  for (uint64_t start = 1; start + 1 < n; ++start) {
    /* follow the cycle from start; move it only from its smallest position */
    uint64_t next = start;
    do {
      next = (next % (uint64_t)a) * (uint64_t)b + next / (uint64_t)a;
    } while (next > start);
    if (next < start) continue;
    T carried = m[start];
    uint64_t from = start;
    do {
      uint64_t to = (from % (uint64_t)a) * (uint64_t)b + from / (uint64_t)a;
      T displaced = m[to];
      m[to] = carried;
      carried = displaced;
      from = to;
    } while (from != start);
  }
}

void matrix_transpose(double* m, int a, int b) { transposeInPlace(m, a, b); }
void matrix_transpose_uint32(uint32_t* m, int a, int b) { transposeInPlace(m, a, b); }

#include "simulation/external_input.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "util/crv_input_file.h"
#include "util/error_stream.h"
#include "util/flags.h"

namespace {

const char* const kDefaultFile = "externalInput.csv";
const ssize_t kTokenMax = 128;
const size_t kMessageSize = 512;

void releaseTable(EXTERNAL_INPUT* ei) {
  if (ei->u) {
    for (long j = 0; j < ei->nRowsCounted; ++j) free(ei->u[j]);
  }
  free(ei->u);
  free(ei->t);
  ei->u = NULL;
  ei->t = NULL;
  ei->nRowsCounted = 0;
  ei->nRows = 0;
  ei->currentRow = 0;
  ei->active = 0;
}

/* A token of the file, quoted for a message: printable, and cut short. */
void quoteToken(char* out, size_t size, const char* token) {
  size_t n = 0;
  for (; token[n] && n + 1 < size && n < 40; ++n)
    out[n] = isprint((unsigned char)token[n]) ? token[n] : '?';
  out[n] = '\0';
}

/* Room for at least one more row: doubles the row arrays when they are full
 * (a line may hold more than one row). 0, or 1 when memory runs out. */
int makeRoomForRow(EXTERNAL_INPUT* ei, long j) {
  if (j < ei->nRowsCounted) return 0;
  long capacity = ei->nRowsCounted > 0 ? 2 * ei->nRowsCounted : 1;
  double** u = (double**)realloc(ei->u, (size_t)capacity * sizeof(double*));
  if (!u) return 1;
  ei->u = u;
  for (long k = ei->nRowsCounted; k < capacity; ++k) u[k] = NULL;
  double* t = (double*)realloc(ei->t, (size_t)capacity * sizeof(double));
  if (!t) return 1; /* u is already the larger array; releaseTable frees its rows */
  ei->t = t;
  for (long k = ei->nRowsCounted; k < capacity; ++k) t[k] = 0.0;
  ei->nRowsCounted = capacity;
  return 0;
}

/* Reads the rows behind the header into ei. The numbers follow one another,
 * separated by any white space, line ends included: each row is its time and
 * then one value per input, and may be wrapped over lines or share a line
 * with the next one. Only text closed by a line end belongs to the table;
 * *unreadLine gets the number of a last line with content but no line end.
 * Row arrays are allocated as rows begin. Returns 0, or 1 with the reason in
 * message (a number that is no number, a row cut short at the end). Never
 * throws: the caller releases the table and closes the file first. */
int readRows(FILE* f, const char* fileName, EXTERNAL_INPUT* ei, long nInputs, long* unreadLine, char* message) {
  char token[kTokenMax];
  char quoted[48];
  const long perRow = nInputs + 1;
  char* text = NULL;
  size_t capacity = 0;
  ssize_t length;
  long lineNo = 1;   /* the header */
  long j = 0;        /* rows complete */
  long count = 0;    /* numbers of row j read so far */
  long rowLine = 0;  /* where row j begins */
  int failed = 0;
  *unreadLine = 0;

  while (!failed && (length = getline(&text, &capacity, f)) > 0) {
    ++lineNo;
    const int closed = text[length - 1] == '\n';
    ssize_t pos = 0;
    while (!failed) {
      while (pos < length && isspace((unsigned char)text[pos])) ++pos;
      if (pos >= length) break;
      if (!closed) {
        *unreadLine = lineNo;
        break;
      }
      const ssize_t start = pos;
      while (pos < length && !isspace((unsigned char)text[pos])) ++pos;
      const ssize_t tokenLength = pos - start;
      size_t copied = tokenLength < kTokenMax ? (size_t)tokenLength : (size_t)kTokenMax - 1;
      memcpy(token, text + start, copied);
      token[copied] = '\0';
      quoteToken(quoted, sizeof(quoted), token);
      char* end = NULL;
      const double v = strtod(token, &end);
      if ((ssize_t)copied != tokenLength || end != token + tokenLength) {
        snprintf(message, kMessageSize,
                 "External input file %s, line %ld: \"%s\" is not a number (values are separated by white space).",
                 fileName, lineNo, quoted);
        failed = 1;
      } else if (!isfinite(v)) {
        snprintf(message, kMessageSize, "External input file %s, line %ld: \"%s\" is not a finite number.",
                 fileName, lineNo, quoted);
        failed = 1;
      } else if (count == 0) {
        /* a new row begins with its time */
        if (j > 0 && v < ei->t[j - 1]) {
          snprintf(message, kMessageSize,
                   "External input file %s, line %ld: the time %g is earlier than the time %g of the row before; "
                   "times must not decrease.",
                   fileName, lineNo, v, ei->t[j - 1]);
          failed = 1;
        } else if (makeRoomForRow(ei, j) ||
                   !(ei->u[j] = (double*)calloc(nInputs > 0 ? (size_t)nInputs : 1, sizeof(double)))) {
          snprintf(message, kMessageSize, "External input file %s: not enough memory for row %ld.", fileName,
                   j + 1);
          failed = 1;
        } else {
          ei->t[j] = v;
          rowLine = lineNo;
          count = 1;
        }
      } else {
        ei->u[j][count - 1] = v;
        ++count;
      }
      if (!failed && count == perRow) {
        ++j;
        count = 0;
      }
    }
  }
  if (!failed && ferror(f)) {
    snprintf(message, kMessageSize, "External input file %s could not be read.", fileName);
    failed = 1;
  }
  if (!failed && count > 0) {
    snprintf(message, kMessageSize,
             "External input file %s, line %ld: the row has %ld of its %ld values (the time and one value per "
             "input).",
             fileName, rowLine, count, perRow);
    failed = 1;
  }
  free(text);
  ei->nRows = j;
  return failed;
}

void printTable(const EXTERNAL_INPUT* ei, long nInputs) {
  static const char bar[] = "========================================================";
  static_assert(sizeof(bar) == 57, "a line of 56 '='");
  printf("\nExternal Input");
  printf("\n%s", bar);
  for (long j = 0; j < ei->nRows; ++j) {
    printf("\nInput: t=%f   \t", ei->t[j]);
    for (long k = 0; k < nInputs; ++k) printf("u%d(t)= %f \t", (int)(k + 1), ei->u[j][k]);
  }
  printf("\n%s\n", bar);
  fflush(stdout);
}

void copyRow(DATA* data, const EXTERNAL_INPUT* ei, long row) {
  long n = data->modelData.nInputVars;
  for (long k = 0; k < n; ++k) data->simulationInfo.inputVars[k] = ei->u[row][k];
}

}  // namespace

int externalInputallocate(DATA* data) {
  EXTERNAL_INPUT* ei = &data->simulationInfo.externalInput;
  long nInputs = data->modelData.nInputVars > 0 ? data->modelData.nInputVars : 0;
  int named = crv_flag[FLAG_EX_INPUT_FILE] && crv_flagValue[FLAG_EX_INPUT_FILE];
  const char* fileName = named ? crv_flagValue[FLAG_EX_INPUT_FILE] : kDefaultFile;

  /* a second load replaces the first instead of leaking it */
  if (ei->active) releaseTable(ei);
  ei->active = 0;
  ei->loaded = 1;

  char message[kMessageSize];
  message[0] = '\0';
  /* Read with bounded memory and time: a directory, a device, a pipe or an
   * overlong file is refused, not an empty table. */
  char description[kMessageSize];
  snprintf(description, sizeof(description), "External input file %s could not be read", fileName);
  CRV_INPUT_FILE in;
  const int opened = crv_input_file_open(&in, fileName, description, message, sizeof(message));
  if (opened == CRV_INPUT_FILE_UNOPENED) {
    if (named) warningStreamPrint(LOG_STDOUT, 0, "CRV can't find the file %s.", fileName);
    return 0;
  }
  if (opened != CRV_INPUT_FILE_OPENED) throwStreamPrint(data->threadData, "%s", message);
  FILE* f = in.stream;

  ei->active = 1;
  long lineEnds = 0;
  for (size_t k = 0; k < in.size; ++k)
    if (in.text[k] == '\n') ++lineEnds;
  if (lineEnds == 0) {
    /* A runtime error, not an end of the process: a reader never ends its
     * host; the standalone entry turns it into its failure status. The text
     * names the file that was read, not always the default one. */
    crv_input_file_close(&in);
    ei->active = 0;
    throwStreamPrint(data->threadData, "External input file: %s is empty!", fileName);
  }

  int failed = 0;
  long unreadLine = 0;

  ei->nRowsCounted = lineEnds - 1;
  ei->nRows = ei->nRowsCounted;
  ei->currentRow = 0;
  ei->u = (double**)calloc(ei->nRowsCounted > 0 ? (size_t)ei->nRowsCounted : 1, sizeof(double*));
  ei->t = (double*)calloc(ei->nRowsCounted > 0 ? (size_t)ei->nRowsCounted : 1, sizeof(double));
  if (!ei->u || !ei->t) {
    snprintf(message, sizeof(message), "External input file %s: not enough memory for %ld rows.", fileName,
             ei->nRowsCounted);
    failed = 1;
  }

  if (!failed) {
    int c;
    while ((c = getc(f)) != EOF && c != '\n') {
    }
    failed = readRows(f, fileName, ei, nInputs, &unreadLine, message);
  }
  crv_input_file_close(&in);

  if (failed) {
    releaseTable(ei);
    throwStreamPrint(data->threadData, "%s", message);
  }
  if (unreadLine > 0)
    warningStreamPrint(LOG_STDOUT, 0, "External input file %s: line %ld has no line end and is not read.", fileName,
                       unreadLine);
  if (ei->nRows == 0) {
    /* a header without rows drives nothing: the run goes on as without a file */
    releaseTable(ei);
    warningStreamPrint(LOG_STDOUT, 0, "External input file %s has no rows; the inputs keep their start values.",
                       fileName);
    return 0;
  }

  if (ACTIVE_STREAM(LOG_SIMULATION)) printTable(ei, nInputs);
  ei->currentRow = 0;
  return 0;
}

int externalInputUpdate(DATA* data) {
  EXTERNAL_INPUT* ei = &data->simulationInfo.externalInput;
  if (!ei->active) return -1;
  long n = ei->nRows;
  if (n <= 0 || !ei->t || !ei->u) return -1;

  double tau = data->localData[0]->timeValue;
  const double* t = ei->t;
  if (n == 1) {
    /* no pair to interpolate in: the one row holds everywhere */
    copyRow(data, ei, 0);
    return tau == t[0] ? 1 : 0;
  }

  long i = ei->currentRow;
  if (i < 0) i = 0;
  if (i > n - 2) i = n - 2;

  if (i > 0 && t[i] > tau) {
    --i;
    while (i > 0 && t[i] > tau) --i;
  }
  if (tau > t[i + 1] && i + 1 < n - 1) {
    long k = i + 1;
    while (k + 1 < n - 1 && tau > t[k + 1]) ++k;
    i = k;
  }
  ei->currentRow = i;

  if (tau == t[i]) {
    copyRow(data, ei, i);
    return 1;
  }
  if (tau == t[i + 1]) {
    copyRow(data, ei, i + 1);
    return 1;
  }

  double dt = t[i + 1] - t[i];
  if (!(dt > 0.0)) {
    /* two rows at one time at the end of the table: hold the nearer one
     * rather than divide by zero */
    copyRow(data, ei, tau < t[i] ? i : i + 1);
    return 0;
  }
  const double* u0 = ei->u[i];
  const double* u1 = ei->u[i + 1];
  double* out = data->simulationInfo.inputVars;
  for (long k = 0; k < data->modelData.nInputVars; ++k) {
    if (u0[k] == u1[k])
      out[k] = u0[k];
    else
      out[k] = ((dt + t[i] - tau) * u0[k] + (tau - t[i]) * u1[k]) / dt;
  }
  return 0;
}

int externalInputFree(DATA* data) {
  EXTERNAL_INPUT* ei = &data->simulationInfo.externalInput;
  if (ei->active) releaseTable(ei);
  ei->loaded = 0;
  return 0;
}

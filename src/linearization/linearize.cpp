/*
 * Evaluates the four Jacobian matrices of the model at its current point and writes them, with the
 * state and input values, as a linear model in a .mo file. linearize allocates the matrices, fills
 * them through fillMatrices and functionJacA to functionJacD, lets linearModelText put the texts
 * into the model's frame, and writes the result. The matrices are stored column by column, which
 * seedColumns and array2string both depend on. Because an error leaves by a throw that does not
 * return, heap memory is released before each one.
 */
#include "linearization/linearize.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "util/catch_point.h"
#include "util/crv_alloc.h"
#include "util/error_stream.h"

/* linearize and the Jacobian operations may throw (the generated column
 * functions can), so they hold only plain pointers. The texts are made in
 * linearModelText, which calls nothing that throws, and are handed over as a
 * heap copy. */

namespace {

typedef int (*JACOBIAN_COLUMN)(DATA*);

// Finds the matrix one column at a time: with seed i at 1 and the others at 0, the column function
// leaves column i in resultVars. The seeds must be zero on entry, and jac must hold sizeRows *
// sizeCols values.
int seedColumns(DATA* data, int index, JACOBIAN_COLUMN column, double* jac) {
  ANALYTIC_JACOBIAN* J = &data->simulationInfo.analyticJacobians[index];
  long k = 0;
  for (long i = 0; i < J->sizeCols; ++i) {
    J->seedVars[i] = 1.0;
    if (ACTIVE_STREAM(LOG_JAC)) {
      printf("Caluculate one col:\n");
      for (long j = 0; j < J->sizeCols; ++j)
        infoStreamPrint(LOG_JAC, 0, "seed: data->simulationInfo.analyticJacobians[index].seedVars[%d]= %f", (int)j,
                        J->seedVars[j]);
    }
    column(data);
    for (long j = 0; j < J->sizeRows; ++j) {
      // k equals i * sizeRows + j, so with 2 rows the entry in column 2, row 1 lands at index 5.
      jac[k] = J->resultVars[j];
      infoStreamPrint(LOG_JAC, 0, "write in jac[%d]-[%d,%d]=%g from row[%d]=%g", (int)k, (int)i, (int)j, jac[k],
                      (int)i, jac[k]);
      ++k;
    }
    // Without this reset the next result would be the sum of several columns.
    J->seedVars[i] = 0.0;
  }
  if (ACTIVE_STREAM(LOG_JAC)) {
    infoStreamPrint(LOG_JAC, 0, "Print jac:");
    for (long r = 0; r < J->sizeRows; ++r) {
      // Prints by rows although the storage runs by columns, hence the stride of sizeRows.
      for (long c = 0; c < J->sizeCols; ++c) printf("% .5e ", jac[c * J->sizeRows + r]);
      printf("\n");
    }
  }
  return 0;
}

enum { MATRIX_COUNT = 4 };

// Owns the four arrays until freeMatrices; index k means the same matrix in all three members and
// in the tables of fillMatrices.
typedef struct LINEAR_MATRICES {
  double* m[MATRIX_COUNT]; /* A, B, C, D */
  long rows[MATRIX_COUNT];
  long cols[MATRIX_COUNT];
} LINEAR_MATRICES;

// Also serves a partly allocated set, since free accepts null, provided that all four pointers
// have been assigned.
void freeMatrices(LINEAR_MATRICES* matrices) {
  for (int k = 0; k < MATRIX_COUNT; ++k) {
    free(matrices->m[k]);
    matrices->m[k] = NULL;
  }
}

typedef struct FILL_CALL {
  DATA* data;
  LINEAR_MATRICES* matrices;
  int failed; /* the matrix whose operation failed, or -1 */
} FILL_CALL;

// Runs inside crv_run_protected, so results go back through call. A matrix without an initialiser
// result of 0 is skipped and keeps the zeros of its allocation; a failed operation ends the loop,
// leaving the later matrices unfilled.
void fillMatrices(void* arg) {
  FILL_CALL* call = (FILL_CALL*)arg;
  DATA* data = call->data;
  const MODEL_CALLBACKS* cb = data->callback;
  int (*const initializers[MATRIX_COUNT])(DATA*) = {cb->initialAnalyticJacobianA, cb->initialAnalyticJacobianB,
                                                     cb->initialAnalyticJacobianC, cb->initialAnalyticJacobianD};
  int (*const operations[MATRIX_COUNT])(DATA*, double*) = {functionJacA, functionJacB, functionJacC, functionJacD};
  for (int k = 0; k < MATRIX_COUNT; ++k) {
    if (initializers[k](data) != 0) continue; /* not available: stays zero */
    if (operations[k](data, call->matrices->m[k]) != 0) {
      call->failed = k;
      return;
    }
  }
}

/* The frame with its "%s" fields filled in order and "%%" as "%"; false for
 * any other conversion or more fields than arguments, which a generated frame
 * never holds. */
bool fillFrame(const char* frame, const std::string* arguments, int count, std::string* out) {
  // "A=[%s] 5%%" with the argument "1,2" becomes "A=[1,2] 5%". A single percent sign at the end of
  // the frame meets the terminator in c[1] and is rejected. Fewer fields than arguments are
  // accepted.
  int next = 0;
  for (const char* c = frame; *c; ++c) {
    if (*c != '%') {
      out->push_back(*c);
    } else if (c[1] == '%') {
      out->push_back('%');
      ++c;
    } else if (c[1] == 's' && next < count) {
      out->append(arguments[next++]);
      ++c;
    } else {
      return false;
    }
  }
  return true;
}

// Includes the terminator; the caller frees the copy and has to check for null.
char* heapCopy(const std::string& text) {
  char* copy = (char*)malloc(text.size() + 1);
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

typedef struct LINEAR_MODEL_TEXT {
  char* text;     /* the linear model, or null */
  char* fileName; /* or null */
  int invalidFrame;
} LINEAR_MODEL_TEXT;

/* Throws nothing that reaches a catch point: the C++ objects live here only. */
LINEAR_MODEL_TEXT linearModelText(DATA* data, const LINEAR_MATRICES* matrices) {
  LINEAR_MODEL_TEXT result = {NULL, NULL, 0};
  const MODEL_DATA* md = &data->modelData;
  // An iterator over an empty range: inside braces Modelica reads it as an array without elements.
  const char* const noValues = "i for i in 1:0";
  // Order of the frame's fields: state values, input values, then A, B, C and D.
  std::string arguments[6];
  arguments[0] = md->nStates > 0 ? array2string(data->localData[0]->realVars, 1, (int)md->nStates) : noValues;
  arguments[1] =
      md->nInputVars > 0 ? array2string(data->simulationInfo.inputVars, 1, (int)md->nInputVars) : noValues;
  for (int k = 0; k < MATRIX_COUNT; ++k)
    arguments[2 + k] = array2string(matrices->m[k], (int)matrices->rows[k], (int)matrices->cols[k]);

  const char* frame = data->callback->linear_model_frame ? data->callback->linear_model_frame() : NULL;
  std::string text;
  if (!frame || !fillFrame(frame, arguments, 6, &text)) {
    // Both pointers are still null here, so linearize can throw without freeing them.
    result.invalidFrame = 1;
    return result;
  }
  result.text = heapCopy(text);
  // A model named Tank gives linear_Tank.mo, relative to the working directory.
  result.fileName = heapCopy(std::string("linear_") + (md->modelName ? md->modelName : "") + ".mo");
  return result;
}

}  // namespace

// The matching initialiser must have succeeded first, as fillMatrices ensures; the same holds for
// B, C and D.
int functionJacA(DATA* data, double* jac) {
  return seedColumns(data, data->callback->jacobianIndexA, data->callback->functionJacA_column, jac);
}
int functionJacB(DATA* data, double* jac) {
  return seedColumns(data, data->callback->jacobianIndexB, data->callback->functionJacB_column, jac);
}
int functionJacC(DATA* data, double* jac) {
  return seedColumns(data, data->callback->jacobianIndexC, data->callback->functionJacC_column, jac);
}
int functionJacD(DATA* data, double* jac) {
  return seedColumns(data, data->callback->jacobianIndexD, data->callback->functionJacD_column, jac);
}

// Commas separate columns and semicolons rows. The values 1 to 6 with 2 rows and 3 columns become
// "1,3,5;2,4,6"; a vector passed as one row becomes a plain comma list, and no rows or no columns
// give an empty text.
std::string array2string(const double* array, int rows, int cols) {
  std::string text;
  char number[40];
  for (int r = 0; r < rows; ++r) {
    if (r > 0 && cols > 0) text.push_back(';');
    for (int c = 0; c < cols; ++c) {
      if (c > 0) text.push_back(',');
      snprintf(number, sizeof(number), "%.16g", array[(long)c * rows + r]);
      text.append(number);
    }
  }
  return text;
}

int linearize(DATA* data) {
  THREAD_DATA* threadData = data->threadData;
  const long n = data->modelData.nStates;
  const long m = data->modelData.nInputVars;
  const long p = data->modelData.nOutputVars;

  LINEAR_MATRICES matrices;
  // For n states, m inputs and p outputs: A is n by n, B n by m, C p by n and D p by m. With 2
  // states, 1 input and 1 output, C has 1 row and 2 columns.
  const long rows[MATRIX_COUNT] = {n, n, p, p};
  const long cols[MATRIX_COUNT] = {n, m, n, m};
  int allocated = 1;
  for (int k = 0; k < MATRIX_COUNT; ++k) {
    matrices.rows[k] = rows[k];
    matrices.cols[k] = cols[k];
    matrices.m[k] = crv_calloc_doubles(rows[k] * cols[k]);
    // The loop goes on after a failure so that every pointer is set before freeMatrices reads it.
    if (!matrices.m[k]) allocated = 0;
  }
  if (!allocated) {
    freeMatrices(&matrices);
    throwStreamPrint(threadData, "calloc failed");
  }

  FILL_CALL call = {data, &matrices, -1};
  // Catches an error of the column functions here, so that the matrices can be freed before it is
  // passed on.
  if (crv_run_protected(threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE, fillMatrices, &call)) {
    freeMatrices(&matrices);
    crv_rethrow(threadData);
  }
  if (call.failed >= 0) {
    freeMatrices(&matrices);
    throwStreamPrint(threadData, "Error, can not get Matrix %c ", "ABCD"[call.failed]);
  }

  LINEAR_MODEL_TEXT model = linearModelText(data, &matrices);
  // The texts are complete by now, so the later error paths need not deal with the matrices.
  freeMatrices(&matrices);
  if (model.invalidFrame) throwStreamPrint(threadData, "The model's linear model frame is not a valid template");
  if (!model.text || !model.fileName) {
    // One of the two copies may have succeeded; freeing the null one does no harm.
    free(model.text);
    free(model.fileName);
    throwStreamPrint(threadData, "calloc failed");
  }

  char message[CRV_MESSAGE_BUFFER_SIZE];
  FILE* file = fopen(model.fileName, "wb");
  if (!file) {
    // Formatted into a local buffer because the file name is freed before the throw.
    snprintf(message, sizeof(message), "Cannot open File %s", model.fileName);
    free(model.text);
    free(model.fileName);
    throwStreamPrint(threadData, "%s", message);
  }
  const size_t length = strlen(model.text);
  int failed = fwrite(model.text, 1, length, file) != length;
  infoStreamPrint(LOG_STATS, 0, "%s", model.text);
  // Buffered output may fail only when it is flushed or closed, so both results count. fclose is
  // called even after an earlier failure, which releases the stream.
  if (fflush(file) != 0) failed = 1;
  if (fclose(file) != 0) failed = 1;
  if (failed) snprintf(message, sizeof(message), "Cannot write File %s", model.fileName);
  free(model.text);
  free(model.fileName);
  if (failed) throwStreamPrint(threadData, "%s", message);
  return 0;
}

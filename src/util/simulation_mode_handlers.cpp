#include "util/simulation_mode_handlers.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "util/crv_text.h"
#include "util/error_stream.h"

thread_local int terminationTerminate = 0;
thread_local char* TermMsg = NULL;
thread_local int termMsgSize = 0;
thread_local FILE_INFO TermInfo = {NULL, 0, 0, 0, 0, 0};

namespace {

/* The buffer is kept for the thread's lifetime; this holder gives it back
 * when the thread ends, so that a thread that ran an FMU instance and
 * exited leaves nothing behind. */
struct TermMsgHolder {
  int armed = 0;
  ~TermMsgHolder() {
    free(TermMsg);
    TermMsg = NULL;
    termMsgSize = 0;
  }
};
thread_local TermMsgHolder termMsgHolder;

/* A fresh buffer of size bytes, or none (size 0) when it cannot be had. */
void replaceBuffer(size_t size) {
  free(TermMsg);
  TermMsg = (char*)malloc(size);
  termMsgSize = TermMsg ? (int)size : 0;
  termMsgHolder.armed = 1;
}

/* 2 * length + 1, kept within the int that holds the capacity. */
size_t grownSize(size_t length) {
  if (length >= (size_t)INT_MAX / 2) return length < (size_t)INT_MAX ? length + 1 : (size_t)INT_MAX;
  return 2 * length + 1;
}

/* The end of a handler that jumps: with no target to reach, say so and
 * abort instead of jumping through a null target. */
CRV_NORETURN void jumpOrAbort(crv_jmp_buf* target, const char* what) {
  crv_record_thrown_message(what);
  if (target) siglongjmp(*target, 1);
  fprintf(stderr, "Runtime error with no catch point to reach: %s\n", crv_or_empty(what));
  fflush(NULL);
  abort();
}

}  // namespace

int setTermMsg(const char* format, va_list arguments) {
  if (!format) format = "";
  if (!TermMsg) {
    size_t size = grownSize(strlen(format));
    if (size < 2048) size = 2048;
    replaceBuffer(size);
  }
  /* The list may be walked twice: the first pass uses a copy. */
  va_list first;
  va_copy(first, arguments);
  const int length = TermMsg ? vsnprintf(TermMsg, (size_t)termMsgSize, format, first) : vsnprintf(NULL, 0, format, first);
  va_end(first);
  if (length >= 0 && length >= termMsgSize) {
    replaceBuffer(grownSize((size_t)length));
    if (TermMsg) vsnprintf(TermMsg, (size_t)termMsgSize, format, arguments);
  }
  return length;
}

int setTermMsg_empty_va_list(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = setTermMsg(format, arguments);
  va_end(arguments);
  return length;
}

void crv_terminate_simulation(FILE_INFO info, const char* format, ...) {
  terminationTerminate = 1;
  va_list arguments;
  va_start(arguments, format);
  setTermMsg(format, arguments);
  va_end(arguments);
  TermInfo = info;
}

void crv_throw_simulation(THREAD_DATA* threadData) {
  setTermMsg_empty_va_list("%s", "Assertion triggered by external C function");
  const FILE_INFO none = crv_dummyFileInfo;
  TermInfo = none;
  THREAD_DATA* td = threadData ? threadData : crv_bound_thread_data();
  jumpOrAbort(td ? td->globalJumpBuffer : NULL, crv_or_empty(TermMsg));
}

void crv_assert_warning_simulation(FILE_INFO info, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fputs("Warning: ", stderr);
  if (format) vfprintf(stderr, format, arguments);
  fputs("\n", stderr);
  va_end(arguments);
  fflush(NULL);
}

void crv_assert_simulation(THREAD_DATA* threadData, FILE_INFO info, const char* format, ...) {
  THREAD_DATA* td = threadData ? threadData : crv_bound_thread_data();
  if (!format) format = "";
  char message[CRV_MESSAGE_BUFFER_SIZE];
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  va_copy(copy, arguments);
  vsnprintf(message, sizeof(message), format, copy);
  va_end(copy);

  const int stage = td ? td->currentErrorStage : ERROR_STAGE_SIMULATION;
  int print;
  switch (stage) {
    case ERROR_STAGE_SIMULATION:
    case ERROR_STAGE_EVENT_SEARCH:
      print = 1;
      break;
    case ERROR_STAGE_INTEGRATOR:
      print = ACTIVE_STREAM(LOG_SOLVER);
      break;
    case ERROR_STAGE_NONLINEAR_SOLVER:
      print = ACTIVE_STREAM(LOG_NLS);
      break;
    default:
      va_end(arguments);
      throwStreamPrint(td, "Unhandled Assertion-Error");
  }
  if (print) {
    fputs("Error: ", stderr);
    vfprintf(stderr, format, arguments);
    fputs("\n", stderr);
    fflush(NULL);
  }
  va_end(arguments);
  jumpOrAbort(td ? td->simulationJumpBuffer : NULL, message);
}

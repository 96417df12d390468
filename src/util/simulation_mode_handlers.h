#ifndef CRV_SIMULATION_MODE_HANDLERS_H
#define CRV_SIMULATION_MODE_HANDLERS_H
/* The handlers that generated code reaches through crv_assert,
 * crv_assert_warning, crv_terminate and crv_throw (they are the pointers'
 * values from load time on), and the termination record they write. */

#include <stdarg.h>

#include "util/crv_types.h"
#include "util/thread_data.h"
#include "util/var_info.h"

/* A termination request is pending (set by crv_terminate_simulation; the
 * integration loop reports it after the step, an FMU call ends with it). Kept
 * per thread: each thread runs its own model evaluations. */
extern thread_local int terminationTerminate;
/* The formatted message of the last termination or throw request, its
 * capacity in bytes, and its source position. */
extern thread_local char* TermMsg;
extern thread_local int termMsgSize;
extern thread_local FILE_INFO TermInfo;

/* Formats into TermMsg (growing it when needed); the formatted length. */
int setTermMsg(const char* format, va_list arguments) CRV_PRINTF(1, 0);
int setTermMsg_empty_va_list(const char* format, ...) CRV_PRINTF(1, 2);

void crv_assert_simulation(THREAD_DATA* threadData, FILE_INFO info, const char* format, ...) CRV_PRINTF(3, 4)
    CRV_NORETURN;
void crv_assert_warning_simulation(FILE_INFO info, const char* format, ...) CRV_PRINTF(2, 3);
void crv_terminate_simulation(FILE_INFO info, const char* format, ...) CRV_PRINTF(2, 3);
void crv_throw_simulation(THREAD_DATA* threadData) CRV_NORETURN;

#endif

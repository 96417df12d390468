#ifndef CRV_ERROR_STREAM_H
#define CRV_ERROR_STREAM_H
/* Log streams, message renderers, runtime errors and the handlers that generated
 * code reports assertions, terminations and throws through. */

#include <stdarg.h>
#include <stdio.h>

#include "util/crv_types.h"
#include "util/thread_data.h"
#include "util/var_info.h"

/* The log streams, one row each: enumerator, name (also the vocabulary of the
 * standalone flag lv), description. The enum and both tables are made from
 * this one list. */
#define CRV_LOG_STREAM_LIST(X)                                                          \
  X(LOG_UNKNOWN, "LOG_UNKNOWN", "unknown")                                              \
  X(LOG_STDOUT, "stdout", "this stream is always active")                               \
  X(LOG_ASSERT, "assert", "this stream is always active")                               \
  X(LOG_DASSL, "LOG_DASSL", "additional information about dassl solver")                \
  X(LOG_DEBUG, "LOG_DEBUG", "additional debug information")                             \
  X(LOG_DSS, "LOG_DSS", "outputs information about dynamic state selection")            \
  X(LOG_DSS_JAC, "LOG_DSS_JAC", "outputs jacobian of the dynamic state selection")      \
  X(LOG_EVENTS, "LOG_EVENTS", "additional information during event iteration")          \
  X(LOG_EVENTS_V, "LOG_EVENTS_V", "verbose logging of event system")                    \
  X(LOG_INIT, "LOG_INIT", "additional information during initialization")               \
  X(LOG_IPOPT, "LOG_IPOPT", "information from Ipopt")                                   \
  X(LOG_IPOPT_FULL, "LOG_IPOPT_FULL", "more information from Ipopt")                    \
  X(LOG_IPOPT_JAC, "LOG_IPOPT_JAC", "check jacobian matrix with Ipopt")                 \
  X(LOG_IPOPT_HESSE, "LOG_IPOPT_HESSE", "check hessian matrix with Ipopt")              \
  X(LOG_IPOPT_ERROR, "LOG_IPOPT_ERROR", "print max error in the optimization")          \
  X(LOG_JAC, "LOG_JAC", "outputs the jacobian matrix used by dassl")                    \
  X(LOG_LS, "LOG_LS", "logging for linear systems")                                     \
  X(LOG_LS_V, "LOG_LS_V", "verbose logging of linear systems")                          \
  X(LOG_NLS, "LOG_NLS", "logging for nonlinear systems")                                \
  X(LOG_NLS_V, "LOG_NLS_V", "verbose logging of nonlinear systems")                     \
  X(LOG_NLS_JAC, "LOG_NLS_JAC", "outputs the jacobian of nonlinear systems")            \
  X(LOG_NLS_RES, "LOG_NLS_RES", "outputs every evaluation of the residual function")    \
  X(LOG_RES_INIT, "LOG_RES_INIT", "outputs residuals of the initialization")            \
  X(LOG_SIMULATION, "LOG_SIMULATION", "additional information about simulation process") \
  X(LOG_SOLVER, "LOG_SOLVER", "additional information about solver process")            \
  X(LOG_SOTI, "LOG_SOTI", "final solution of the initialization")                       \
  X(LOG_STATS, "LOG_STATS", "additional statistics about timer/events/solver")          \
  X(LOG_STATS_V, "LOG_STATS_V", "additional statistics for LOG_STATS")                  \
  X(LOG_UTIL, "LOG_UTIL", "???")                                                        \
  X(LOG_ZEROCROSSINGS, "LOG_ZEROCROSSINGS", "additional information about the zerocrossings")

#define CRV_LOG_STREAM_ENUMERATOR(id, name, description) id,

typedef enum LOG_STREAM {
  CRV_LOG_STREAM_LIST(CRV_LOG_STREAM_ENUMERATOR)
  LOG_STREAM_COUNT /* 30 */
} LOG_STREAM;

typedef enum LOG_TYPE {
  LOG_TYPE_UNKNOWN = 0,
  LOG_TYPE_INFO,
  LOG_TYPE_WARNING,
  LOG_TYPE_ERROR,
  LOG_TYPE_ASSERT,
  LOG_TYPE_DEBUG,
  LOG_TYPE_COUNT
} LOG_TYPE;

typedef enum EQUATION_SYSTEM_ERROR {
  ERROR_AT_TIME = 0,
  NO_PROGRESS_START_POINT,
  NO_PROGRESS_FACTOR,
  IMPROPER_INPUT
} EQUATION_SYSTEM_ERROR;

#define CRV_MESSAGE_BUFFER_SIZE 2048

extern const char* LOG_STREAM_NAME[LOG_STREAM_COUNT];
extern const char* LOG_STREAM_DESC[LOG_STREAM_COUNT];
extern const char* LOG_TYPE_DESC[LOG_TYPE_COUNT];

/* Process-wide logging state. */
extern int useStream[LOG_STREAM_COUNT];
extern int level[LOG_STREAM_COUNT];
extern int lastType[LOG_STREAM_COUNT];
extern int lastStream;
extern int showAllWarnings;

typedef void (*crv_message_function_t)(int type, int stream, int indentNext, char* text,
                                       int subline, const int* indexes);
typedef void (*crv_message_close_t)(int stream);

extern crv_message_function_t messageFunction;
extern crv_message_close_t messageClose;
extern crv_message_close_t messageCloseWarning;

/* The two renderers. Both write to crv_log_output (standard output unless a
 * test redirects it). */
void messageText(int type, int stream, int indentNext, char* text, int subline, const int* indexes);
void messageCloseText(int stream);
void messageCloseTextWarning(int stream);
void messageXML(int type, int stream, int indentNext, char* text, int subline, const int* indexes);
void messageCloseXML(int stream);
void messageCloseXMLWarning(int stream);

/* Where the renderers write; null means standard output. */
extern FILE* crv_log_output;

void initDumpSystem(void);
void setStreamPrintXML(int printXml);

#define ACTIVE_STREAM(stream) (useStream[stream])
#define ACTIVE_WARNING_STREAM(stream) (showAllWarnings || useStream[stream])

void infoStreamPrint(int stream, int indentNext, const char* format, ...) CRV_PRINTF(3, 4);
void infoStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes,
                                        const char* format, ...) CRV_PRINTF(4, 5);
void warningStreamPrint(int stream, int indentNext, const char* format, ...) CRV_PRINTF(3, 4);
void warningStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes,
                                           const char* format, ...) CRV_PRINTF(4, 5);
void errorStreamPrint(int stream, int indentNext, const char* format, ...) CRV_PRINTF(3, 4);

/* Print on "assert" with type debug and jump to the catch point of the current
 * error stage. With no record or no target to reach they abort. */
void throwStreamPrint(THREAD_DATA* threadData, const char* format, ...) CRV_PRINTF(2, 3) CRV_NORETURN;
void va_throwStreamPrint(THREAD_DATA* threadData, const char* format, va_list args) CRV_PRINTF(2, 0) CRV_NORETURN;
void throwStreamPrintWithEquationIndexes(THREAD_DATA* threadData, const int* indexes,
                                         const char* format, ...) CRV_PRINTF(3, 4) CRV_NORETURN;

/* Passes the error a cleanup catch point caught on to the catch point in place
 * now, without printing it a second time. */
void crv_rethrow(THREAD_DATA* threadData) CRV_NORETURN;

/* The text of the last message thrown on this thread (empty when none). */
const char* crv_last_thrown_message(void);

/* Records text as that message, for handlers that jump by themselves. */
void crv_record_thrown_message(const char* text);

/* Each source file that asserts carries this copy; it is static inline here so
 * that every file gets its own. */
static inline void assertStreamPrint(THREAD_DATA* threadData, int condition, const char* format, ...)
    CRV_PRINTF(3, 4);
static inline void assertStreamPrint(THREAD_DATA* threadData, int condition, const char* format, ...) {
  if (condition) return;
  char text[CRV_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  throwStreamPrint(threadData, "%s", text);
}

void printInfo(FILE* stream, FILE_INFO info);
void printErrorEqSyst(EQUATION_SYSTEM_ERROR error, EQUATION_INFO equation, double value);
void freeVarInfo(VAR_INFO* info);
void tvc_catch_dummy_fn(void);

/* Handler pointers for generated and array code. */
typedef void (*crv_assert_t)(THREAD_DATA*, FILE_INFO, const char*, ...) CRV_PRINTF(3, 4);
typedef void (*crv_assert_warning_t)(FILE_INFO, const char*, ...) CRV_PRINTF(2, 3);
typedef void (*crv_terminate_t)(FILE_INFO, const char*, ...) CRV_PRINTF(2, 3);
typedef void (*crv_throw_t)(THREAD_DATA*);

extern crv_assert_t crv_assert;
extern crv_assert_warning_t crv_assert_warning;
extern crv_terminate_t crv_terminate;
extern crv_throw_t crv_throw;

void crv_assert_function(THREAD_DATA* threadData, FILE_INFO info, const char* format, ...)
    CRV_PRINTF(3, 4) CRV_NORETURN;
void crv_assert_warning_function(FILE_INFO info, const char* format, ...) CRV_PRINTF(2, 3);
void crv_terminate_function(FILE_INFO info, const char* format, ...) CRV_PRINTF(2, 3);
void crv_throw_function(THREAD_DATA* threadData) CRV_NORETURN;

/* Division reports of generated code. */
double division_error_equation_time(THREAD_DATA* threadData, double a, double b, const char* text,
                                    const int* indexes, double time, crv_bool noThrow);
double division_error_time(THREAD_DATA* threadData, double b, const char* text, double time,
                           const char* file, long line, crv_bool noThrow);
double division_error(THREAD_DATA* threadData, double b, const char* text, const char* file, long line);
double isnan_error(THREAD_DATA* threadData, double value, const char* text, const char* file, long line);

#endif

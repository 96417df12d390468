/*
 * Prints runtime messages as text or XML with nested levels, and ends errors with a long jump to a
 * catch point. A printer checks whether its message is wanted, formats it into a stack buffer and
 * hands it to the renderer in messageFunction, which takes the log lock, writes, and records any
 * nesting asked for. The close functions consult that record to decide whether a level really
 * ends. Throws render in the same way, then choose a jump target by the thread's error stage,
 * while the default handlers write to standard error and jump through tvcJumper. The stream
 * switches start at zero, so info messages appear only after initDumpSystem or a caller has set
 * them.
 */
#include "util/error_stream.h"
#include "util/crv_text.h"
#include "util/simulation_mode_handlers.h"

#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* ------------------------------------------------------------------ tables */

#define CRV_LOG_STREAM_NAME_ROW(id, name, description) name,
#define CRV_LOG_STREAM_DESC_ROW(id, name, description) description,

// Both tables expand the same list as the enum, so a LOG_STREAM value indexes its own name and
// description, and reordering the rows keeps them in step.
const char* LOG_STREAM_NAME[LOG_STREAM_COUNT] = {CRV_LOG_STREAM_LIST(CRV_LOG_STREAM_NAME_ROW)};
const char* LOG_STREAM_DESC[LOG_STREAM_COUNT] = {CRV_LOG_STREAM_LIST(CRV_LOG_STREAM_DESC_ROW)};

#undef CRV_LOG_STREAM_NAME_ROW
#undef CRV_LOG_STREAM_DESC_ROW

// Adding or removing a row stops the build here until this number is changed as well.
static_assert(LOG_STREAM_COUNT == 30, "the stream list has 30 rows");

// Unlike the stream tables this one is written by hand: the strings must follow the order of
// LOG_TYPE, and a new type without a string would leave a null pointer that the renderers pass to
// fprintf.
const char* LOG_TYPE_DESC[LOG_TYPE_COUNT] = {"unknown", "info", "warning", "error", "assert", "debug"};

/* ----------------------------------------------------------- logging state */

int useStream[LOG_STREAM_COUNT];
// Open levels per stream in the text renderer, which prints one "| " bar for each. The XML
// renderer neither reads nor changes it.
int level[LOG_STREAM_COUNT];
// Read together with lastStream: messageText compares both with the new message to decide which
// column headings it may replace by a bar.
int lastType[LOG_STREAM_COUNT];
int lastStream = 0;
int showAllWarnings = 0;

// These three belong together: a close function looks only at the nesting record of its own
// renderer, so a text close after an XML open would leave the element open. setStreamPrintXML
// changes them as a set.
crv_message_function_t messageFunction = messageText;
crv_message_close_t messageClose = messageCloseText;
crv_message_close_t messageCloseWarning = messageCloseTextWarning;

FILE* crv_log_output = NULL;

namespace {

/* The renderers and the close functions hold this lock while they touch the
 * logging state and the output. It is recursive and never held across a long
 * jump: the throw renders first and jumps after the renderer has returned. */
pthread_mutex_t logMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// Holds logMutex for the enclosing scope, so that early returns such as the one in closeXML
// release it too.
struct LogLock {
  LogLock() { pthread_mutex_lock(&logMutex); }
  ~LogLock() { pthread_mutex_unlock(&logMutex); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
};

/* Bookkeeping of nesting, per stream and renderer, so that every opened level
 * is closed once and a close without a matching open does nothing.
 *
 * Each message that asked for nesting pushes an entry: whether it really
 * opened a level (the text renderer opens none for a text of several lines),
 * whether the stream was off when it printed (an error, or a warning under
 * showAllWarnings), and whether it was a warning. A close on a stream that is
 * on pops the innermost entry; on a stream that is off it pops only an entry
 * that was opened while off by a message of its own kind, since the caller may
 * be closing a message that never printed. */
enum : unsigned char { NEST_LEVEL = 1, NEST_OFF = 2, NEST_WARN = 4 };
// Entries past this depth are not stored. Their levels are only counted in base, which loses the
// off and warning marks.
constexpr int kNestDepth = 256;

// For the text renderer, opened + base equals level[stream] between calls; syncTextNesting tests
// exactly this sum to notice outside changes.
struct Nesting {
  unsigned char entry[kNestDepth];
  int depth;  /* entries recorded */
  int opened; /* entries among them that opened a level */
  int base;   /* open levels with no entry: set from outside, or beyond kNestDepth */
};

// Kept apart per renderer because the same message can nest differently: a text of several lines
// opens no level as text but stays open as an XML element.
Nesting textNesting[LOG_STREAM_COUNT];
Nesting xmlNesting[LOG_STREAM_COUNT];

void nestReset(Nesting* n) {
  n->depth = 0;
  n->opened = 0;
  n->base = 0;
}

void nestPush(Nesting* n, int opensLevel, int streamOff, int isWarning) {
  if (n->depth < kNestDepth) {
    // For example, a warning that opens a level on a stream that is on stores 1 | 4 = 5, and an
    // info text of several lines on such a stream stores 0. The zero entry still matters: the
    // matching close uses it up instead of ending an outer level.
    n->entry[n->depth++] = (unsigned char)((opensLevel ? NEST_LEVEL : 0) | (streamOff ? NEST_OFF : 0) |
                                           (isWarning ? NEST_WARN : 0));
    if (opensLevel) n->opened++;
  } else if (opensLevel) {
    n->base++;
  }
}

/* Pops one entry if the close may take it; returns 1 when that closes a level. */
int nestPop(Nesting* n, int streamGateOpen, int warningClose) {
  // Recorded entries go first, and base is touched only once none are left.
  if (n->depth > 0) {
    unsigned char top = n->entry[n->depth - 1];
    if (!streamGateOpen) {
      // Example with the stream off: an error that opened a level stored 1 | 2 = 3. A plain close
      // has the same kind and pops it, while a warning close returns 0 and leaves it for its
      // owner.
      int ownKind = ((top & NEST_WARN) != 0) == (warningClose != 0);
      if (!(top & NEST_OFF) || !ownKind) return 0;
    }
    n->depth--;
    if (top & NEST_LEVEL) {
      n->opened--;
      return 1;
    }
    return 0;
  }
  // Levels in base carry no marks that could show who opened them, so a close on a stream that is
  // off leaves them alone.
  if (streamGateOpen && n->base > 0) {
    n->base--;
    return 1;
  }
  return 0;
}

/* `level` is public; when someone else changed it, the entries no longer
 * describe it and the present levels count as opened from outside. */
void syncTextNesting(int stream) {
  Nesting* n = &textNesting[stream];
  if (level[stream] < 0) level[stream] = 0;
  // Example: with opened 2 and base 0, a caller sets level to 5. The sum no longer fits, so the
  // entries are dropped and base becomes 5; the next five closes with the stream on bring it back
  // to 0.
  if (n->opened + n->base != level[stream]) {
    nestReset(n);
    n->base = level[stream];
  }
}

// Callers pass plain ints, so anything out of range becomes LOG_UNKNOWN before it indexes the
// per-stream arrays.
int validStream(int stream) { return stream >= 0 && stream < LOG_STREAM_COUNT ? stream : LOG_UNKNOWN; }
int validType(int type) { return type >= 0 && type < LOG_TYPE_COUNT ? type : LOG_TYPE_UNKNOWN; }

FILE* logOutput() { return crv_log_output ? crv_log_output : stdout; }

void printBars(FILE* out, int stream) {
  for (int i = 0; i < level[stream]; i++) fputs("| ", out);
}

// Reads messageFunction at each call, so a replaced renderer takes effect with the next message; a
// null pointer falls back to the text renderer.
void render(int type, int stream, int indentNext, char* text, const int* indexes) {
  crv_message_function_t fn = messageFunction ? messageFunction : messageText;
  fn(type, stream, indentNext, text, 0, indexes);
}

// One buffer per thread, so an error on one thread does not overwrite the text another thread is
// about to report.
thread_local char lastThrownMessage[CRV_MESSAGE_BUFFER_SIZE];

/* Keeps the text of the error on its way to a catch point, for the catch
 * point's own report (crv_last_thrown_message). */
void recordThrown(const char* text) {
  // jumpToStageTarget passes this very buffer on to jumpOrAbort, which records again. Without the
  // test, memcpy would copy the buffer onto itself, which is undefined for overlapping memory.
  if (text == lastThrownMessage) return;
  size_t n = strlen(crv_or_empty(text));
  // A longer text is cut to 2047 characters, leaving room for the terminator.
  if (n >= sizeof(lastThrownMessage)) n = sizeof(lastThrownMessage) - 1;
  memcpy(lastThrownMessage, crv_or_empty(text), n);
  lastThrownMessage[n] = '\0';
}

/* The end of every throw and default handler: jump, or, with nowhere to
 * go, say so and abort rather than jump through a null target. */
CRV_NORETURN void jumpOrAbort(crv_jmp_buf* target, const char* what) {
  recordThrown(what);
  // The catch point sees sigsetjmp return 1. The frames in between are simply abandoned, so no
  // lock or object that needs a destructor may be live in them at this point.
  if (target) siglongjmp(*target, 1);
  fprintf(stderr, "Runtime error with no catch point to reach: %s\n", crv_or_empty(what));
  // Flushes all open output streams first, since abort need not write out buffered data.
  fflush(NULL);
  abort();
}

CRV_NORETURN void jumpToStageTarget(THREAD_DATA* threadData) {
  THREAD_DATA* td = threadData ? threadData : crv_bound_thread_data();
  crv_jmp_buf* target = NULL;
  if (td) {
    int stage = td->currentErrorStage;
    // Stages from ERROR_STAGE_SIMULATION to ERROR_STAGE_EVENT_SEARCH, both included, jump to the
    // simulation target and the others to the global one. The choice is a numeric range, so a
    // stage inserted between the two in the enum joins the simulation group.
    target = (stage >= ERROR_STAGE_SIMULATION && stage <= ERROR_STAGE_EVENT_SEARCH) ? td->simulationJumpBuffer
                                                                                      : td->globalJumpBuffer;
  }
  jumpOrAbort(target, lastThrownMessage);
}

CRV_NORETURN void throwMessage(THREAD_DATA* threadData, const int* indexes, char* text) {
  // The text lies in the stack frame of the throwing function, which the jump discards; this copy
  // is what the catch point can still read. The message is then rendered without a look at
  // useStream, so it prints even when LOG_ASSERT is switched off.
  recordThrown(text);

  render(LOG_TYPE_DEBUG, LOG_ASSERT, 0, text, indexes);
  jumpToStageTarget(threadData);
}

}  // namespace

void crv_rethrow(THREAD_DATA* threadData) { jumpToStageTarget(threadData); }

void crv_record_thrown_message(const char* text) { recordThrown(text); }

/* --------------------------------------------------------------- renderers */

void messageText(int type, int stream, int indentNext, char* text, int subline, const int* indexes) {
  LogLock lock;
  stream = validStream(stream);
  type = validType(type);
  const char* rest = crv_or_empty(text);
  FILE* out = logOutput();
  // Must come before level is read below, because it turns a negative value into 0 and adopts
  // changes made from outside.
  syncTextNesting(stream);

  const char* streamColumn;
  const char* typeColumn;
  // Inside an open level, repeated headings shrink to bars. Example: after an info message on
  // LOG_NLS at level 1, another info message there shows "|" twice, while a warning shows "|" and
  // "warning". At level 0 both names are written out each time.
  if (subline) {
    streamColumn = "|";
    typeColumn = "|";
  } else if (stream == lastStream && level[stream] > 0) {
    streamColumn = "|";
    typeColumn = type == lastType[stream] ? "|" : LOG_TYPE_DESC[type];
  } else {
    streamColumn = LOG_STREAM_NAME[stream];
    typeColumn = LOG_TYPE_DESC[type];
  }
  // The widths 17 and 7 fit the longest entries, "LOG_ZEROCROSSINGS" and "warning", so the columns
  // stay aligned. A longer name would push its rows to the right.
  fprintf(out, "%-17s | ", streamColumn);
  fprintf(out, "%-7s | ", typeColumn);
  lastType[stream] = type;
  lastStream = stream;
  printBars(out, stream);

  // Saved here because the loop clears indentNext at the first line break, and the request must
  // still be recorded afterwards.
  const int askedNesting = indentNext != 0;
  const char* lineBreak;
  while ((lineBreak = strchr(rest, '\n')) != NULL) {
    fwrite(rest, 1, (size_t)(lineBreak - rest), out);
    fputc('\n', out);
    // A text such as "a\nb" prints two rows and opens no level, even if one was asked for.
    indentNext = 0;
    fprintf(out, "%-17s | ", "|");
    fprintf(out, "%-7s | ", "|");
    lastType[stream] = type;
    lastStream = stream;
    printBars(out, stream);
    rest = lineBreak + 1;
  }
  fputs(rest, out);
  fputc('\n', out);
  fflush(NULL);

  if (askedNesting) {
    // level and the nesting record change together, which keeps the sum that syncTextNesting
    // checks; raising only one would make the next call throw the entries away.
    if (indentNext) level[stream]++;
    nestPush(&textNesting[stream], indentNext != 0, !useStream[stream], type == LOG_TYPE_WARNING);
  }
}

static void closeText(int stream, int gateOpen, int warningClose) {
  LogLock lock;
  syncTextNesting(stream);
  // nestPop has already taken one from opened or base when it returns 1, so level must drop by one
  // as well.
  if (nestPop(&textNesting[stream], gateOpen, warningClose)) level[stream]--;
}

void messageCloseText(int stream) {
  stream = validStream(stream);
  closeText(stream, useStream[stream], 0);
}

void messageCloseTextWarning(int stream) {
  stream = validStream(stream);
  // The same test as in warningStreamPrint: a warning that could print because of showAllWarnings
  // can also be closed because of it.
  closeText(stream, showAllWarnings || useStream[stream], 1);
}

// Escapes text for an attribute in double quotes, so a single quote may pass unchanged. For
// example, a<b & c becomes a&lt;b &amp; c.
static void xmlEscaped(FILE* out, const char* s) {
  for (; *s; s++) {
    switch (*s) {
      case '&': fputs("&amp;", out); break;
      case '<': fputs("&lt;", out); break;
      case '>': fputs("&gt;", out); break;
      case '"': fputs("&quot;", out); break;
      default: fputc(*s, out); break;
    }
  }
}

void messageXML(int type, int stream, int indentNext, char* text, int subline, const int* indexes) {
  LogLock lock;
  stream = validStream(stream);
  type = validType(type);
  FILE* out = logOutput();

  fprintf(out, "<message stream=\"%s\" type=\"%s\" text=\"", LOG_STREAM_NAME[stream], LOG_TYPE_DESC[type]);
  xmlEscaped(out, crv_or_empty(text));
  int staysOpen = 0;
  if (indexes) {
    fputs("\">\n", out);
    // indexes[0] holds the count and the values follow it: {2, 7, 9} writes used elements for 7
    // and 9, and {0} writes none.
    for (int i = 1; i <= indexes[0]; i++) fprintf(out, "<used index=\"%d\" />\n", indexes[i]);
    if (indentNext) staysOpen = 1;
    else fputs("</message>\n", out);
  } else if (indentNext) {
    fputs("\">\n", out);
    staysOpen = 1;
  } else {
    fputs("\" />\n", out);
  }
  fflush(out);

  // Only an element left open is recorded; one that closed itself pushes nothing, so a close
  // cannot write a second end tag for it.
  if (staysOpen) nestPush(&xmlNesting[stream], 1, !useStream[stream], type == LOG_TYPE_WARNING);
}

static void closeXML(int stream, int gateOpen, int warningClose) {
  LogLock lock;
  // The end tag is written only when a recorded element is taken off, which keeps start and end
  // tags paired even if a caller closes a message that was never printed.
  if (!nestPop(&xmlNesting[stream], gateOpen, warningClose)) return;
  FILE* out = logOutput();
  fputs("</message>\n", out);
  fflush(out);
}

void messageCloseXML(int stream) {
  stream = validStream(stream);
  closeXML(stream, useStream[stream], 0);
}

void messageCloseXMLWarning(int stream) {
  stream = validStream(stream);
  closeXML(stream, showAllWarnings || useStream[stream], 1);
}

// Forgets open levels without writing anything, so XML elements still open get no end tag from
// here. lastStream can keep its old value, because at level 0 messageText writes the headings out
// in full.
void initDumpSystem(void) {
  LogLock lock;
  for (int i = 0; i < LOG_STREAM_COUNT; i++) {
    useStream[i] = 0;
    level[i] = 0;
    lastType[i] = 0;
    nestReset(&textNesting[i]);
    nestReset(&xmlNesting[i]);
  }
  useStream[LOG_STDOUT] = 1;
  useStream[LOG_ASSERT] = 1;
}

void setStreamPrintXML(int printXml) {
  LogLock lock;
  if (printXml) {
    // Nesting records survive the switch, so an element opened as XML can be closed only through
    // the XML close functions.
    messageFunction = messageXML;
    messageClose = messageCloseXML;
    messageCloseWarning = messageCloseXMLWarning;
  } else {
    messageFunction = messageText;
    messageClose = messageCloseText;
    messageCloseWarning = messageCloseTextWarning;
  }
}

/* ---------------------------------------------------------------- printers */

/* Messages of a stream that is off are not formatted at all. */
#define CRV_FORMAT_MESSAGE(buffer, format)            \
  char buffer[CRV_MESSAGE_BUFFER_SIZE];               \
  do {                                                \
    va_list args_;                                    \
    va_start(args_, format);                          \
    vsnprintf(buffer, sizeof(buffer), format, args_); \
    va_end(args_);                                    \
  } while (0)

void infoStreamPrint(int stream, int indentNext, const char* format, ...) {
  stream = validStream(stream);
  // The stream must be validated before this lookup. A message skipped here records no nesting,
  // and a caller that closes it anyway is handled by the gate in nestPop.
  if (!useStream[stream] || !format) return;
  CRV_FORMAT_MESSAGE(text, format);
  render(LOG_TYPE_INFO, stream, indentNext, text, NULL);
}

void infoStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes, const char* format, ...) {
  stream = validStream(stream);
  if (!useStream[stream] || !format) return;
  CRV_FORMAT_MESSAGE(text, format);
  render(LOG_TYPE_INFO, stream, indentNext, text, indexes);
}

void warningStreamPrint(int stream, int indentNext, const char* format, ...) {
  stream = validStream(stream);
  // With showAllWarnings set, a warning prints on a stream that is off and its entry is marked
  // NEST_OFF. It therefore has to be closed through messageCloseWarning; a plain close on that
  // stream leaves it open.
  if (!(showAllWarnings || useStream[stream]) || !format) return;
  CRV_FORMAT_MESSAGE(text, format);
  render(LOG_TYPE_WARNING, stream, indentNext, text, NULL);
}

void warningStreamPrintWithEquationIndexes(int stream, int indentNext, const int* indexes, const char* format,
                                           ...) {
  stream = validStream(stream);
  if (!(showAllWarnings || useStream[stream]) || !format) return;
  CRV_FORMAT_MESSAGE(text, format);
  render(LOG_TYPE_WARNING, stream, indentNext, text, indexes);
}

void errorStreamPrint(int stream, int indentNext, const char* format, ...) {
  stream = validStream(stream);
  // No look at useStream: errors print on any stream. One that nests on a stream that is off is
  // closed by messageClose, since its entry is not marked as a warning.
  if (!format) return;
  CRV_FORMAT_MESSAGE(text, format);
  render(LOG_TYPE_ERROR, stream, indentNext, text, NULL);
}

/* ------------------------------------------------------------------ throws */

void throwStreamPrint(THREAD_DATA* threadData, const char* format, ...) {
  // The printers return on a null format, but a throw must not return, so it goes on with an empty
  // text.
  if (!format) format = "";
  CRV_FORMAT_MESSAGE(text, format);
  throwMessage(threadData, NULL, text);
}

void va_throwStreamPrint(THREAD_DATA* threadData, const char* format, va_list args) {
  char text[CRV_MESSAGE_BUFFER_SIZE];
  if (!format) format = "";
  vsnprintf(text, sizeof(text), format, args);
  throwMessage(threadData, NULL, text);
}

void throwStreamPrintWithEquationIndexes(THREAD_DATA* threadData, const int* indexes, const char* format, ...) {
  if (!format) format = "";
  CRV_FORMAT_MESSAGE(text, format);
  throwMessage(threadData, indexes, text);
}

// Points into the calling thread's buffer, which the next throw on that thread overwrites; copy
// the text to keep it longer.
const char* crv_last_thrown_message(void) { return lastThrownMessage; }

/* ------------------------------------------------------------ small helpers */

void printInfo(FILE* stream, FILE_INFO info) {
  if (!stream) return;
  fprintf(stream, "[%s:%d:%d-%d:%d:%s]", crv_or_empty(info.filename), info.lineStart, info.colStart, info.lineEnd,
          info.colEnd, info.readonly ? "readonly" : "writable");
}

void printErrorEqSyst(EQUATION_SYSTEM_ERROR error, EQUATION_INFO equation, double value) {
  // In the layout the renderers expect: one index, then its value. The XML renderer lists it as a
  // used element, while the text renderer ignores it.
  const int indexes[2] = {1, (int)equation.id};
  const int id = (int)equation.id;
  switch (error) {
    case ERROR_AT_TIME:
      warningStreamPrintWithEquationIndexes(LOG_NLS, 0, indexes, "Error solving nonlinear system %d at time %g", id,
                                            value);
      break;
    case NO_PROGRESS_START_POINT:
      warningStreamPrintWithEquationIndexes(
          LOG_NLS, 0, indexes,
          "Solving nonlinear system %d: iteration not making progress, trying with different starting points (+%g)",
          id, value);
      break;
    case NO_PROGRESS_FACTOR:
      warningStreamPrintWithEquationIndexes(
          LOG_NLS, 0, indexes,
          "Solving nonlinear system %d: iteration not making progress, trying to decrease factor to %g", id, value);
      break;
    case IMPROPER_INPUT:
      warningStreamPrintWithEquationIndexes(LOG_NLS, 0, indexes,
                                            "improper input parameters to nonlinear eq. syst: %d at time %g", id,
                                            value);
      break;
    default:
      warningStreamPrintWithEquationIndexes(LOG_NLS, 0, indexes, "Unknown equation system error: %d %d %g",
                                            (int)error, id, value);
      break;
  }
}

void freeVarInfo(VAR_INFO* info) {
  if (!info) return;
  // Frees the three strings but not the VAR_INFO itself, so they must come from malloc or be null.
  // Clearing each pointer makes a second call harmless, because free accepts null.
  free((void*)info->info.filename);
  info->info.filename = NULL;
  free((void*)info->name);
  info->name = NULL;
  free((void*)info->comment);
  info->comment = NULL;
}

void tvc_catch_dummy_fn(void) {
  /* The end of a catch region; the barrier keeps the compiler from moving
   * memory accesses across it. */
  __asm__ __volatile__("" ::: "memory");
}

/* --------------------------------------------------------------- handlers */

/* The simulation-mode handlers from load time on, on every road; the
 * defaults below serve a build without them. */
crv_assert_t crv_assert = crv_assert_simulation;
crv_assert_warning_t crv_assert_warning = crv_assert_warning_simulation;
crv_terminate_t crv_terminate = crv_terminate_simulation;
crv_throw_t crv_throw = crv_throw_simulation;

/* Writes "<position><prefix><message>!\n" to standard error and keeps a cut
 * copy of the message for the case that nothing can catch it. */
static void reportOnStderr(FILE_INFO info, const char* prefix, char* copy, size_t copySize, const char* format,
                           va_list args) CRV_PRINTF(5, 0);
static void reportOnStderr(FILE_INFO info, const char* prefix, char* copy, size_t copySize, const char* format,
                           va_list args) {
  if (!format) format = "";
  va_list again;
  // The arguments are read twice, once for the copy and once for standard error, and a va_list
  // cannot be used again after vsnprintf has walked it. The printed text is not cut to copySize.
  va_copy(again, args);
  vsnprintf(copy, copySize, format, again);
  va_end(again);
  printInfo(stderr, info);
  fputs(prefix, stderr);
  vfprintf(stderr, format, args);
  fputs("!\n", stderr);
  fflush(NULL);
}

void crv_assert_function(THREAD_DATA* threadData, FILE_INFO info, const char* format, ...) {
  char message[CRV_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  reportOnStderr(info, "Modelica Assert: ", message, sizeof(message), format, args);
  va_end(args);
  THREAD_DATA* td = threadData ? threadData : crv_bound_thread_data();
  // Jumps to tvcJumper whatever the error stage is, unlike throwStreamPrint, and bypasses the
  // renderers, so neither useStream nor crv_log_output affects it.
  jumpOrAbort(td ? td->tvcJumper : NULL, message);
}

void crv_assert_warning_function(FILE_INFO info, const char* format, ...) {
  char message[CRV_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  // Returns to the caller after printing. The copy in message is not used further, so
  // crv_last_thrown_message keeps its earlier text.
  reportOnStderr(info, "Warning, assertion triggered: ", message, sizeof(message), format, args);
  va_end(args);
}

void crv_terminate_function(FILE_INFO info, const char* format, ...) {
  char message[CRV_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  reportOnStderr(info, "Modelica Terminate: ", message, sizeof(message), format, args);
  va_end(args);
  // The signature has no thread record, so the one bound to this thread is the only way to a
  // target; without it the process aborts.
  THREAD_DATA* td = crv_bound_thread_data();
  jumpOrAbort(td ? td->tvcJumper : NULL, message);
}

void crv_throw_function(THREAD_DATA* threadData) {
  THREAD_DATA* td = threadData ? threadData : crv_bound_thread_data();
  // Prints nothing when a target exists; the catch point finds "thrown error" as the recorded
  // text.
  jumpOrAbort(td ? td->tvcJumper : NULL, "thrown error");
}

/* -------------------------------------------------------- division reports */

double division_error_equation_time(THREAD_DATA* threadData, double a, double b, const char* text,
                                    const int* indexes, double time, crv_bool noThrow) {
  // Any non-zero noThrow only warns and hands the divisor back unchanged, so the caller goes on
  // with b as it is. Otherwise the throw below does not return, which is why no return statement
  // follows it.
  if (noThrow) {
    warningStreamPrintWithEquationIndexes(LOG_UTIL, 0, indexes,
                                          "solver will try to handle division by zero at time %.16g: %s", time,
                                          crv_or_empty(text));
    return b;
  }
  throwStreamPrintWithEquationIndexes(threadData, indexes,
                                      "division by zero at time %.16g, (a=%.16g) / (b=%.16g), where divisor b "
                                      "expression is: %s",
                                      time, a, b, crv_or_empty(text));
}

double division_error_time(THREAD_DATA* threadData, double b, const char* text, double time, const char* file,
                           long line, crv_bool noThrow) {
  if (noThrow) {
    warningStreamPrint(LOG_UTIL, 0,
                       "division by zero in partial equation: %s\nat Time=%f\nsolver will try to handle that.",
                       crv_or_empty(text), time);
    return b;
  }
  // The details go into this warning and the throw carries only the short text, so
  // crv_last_thrown_message yields "division by zero" without the expression or the file.
  warningStreamPrint(LOG_STDOUT, 0,
                     "division by zero in partial equation: %s\nat Time=%f\n[line] %ld | [file] %s", crv_or_empty(text),
                     time, line, crv_or_empty(file));
  throwStreamPrint(threadData, "division by zero");
}

double division_error(THREAD_DATA* threadData, double b, const char* text, const char* file, long line) {
  warningStreamPrint(LOG_STDOUT, 0, "division by zero in partial equation: %s\n[line] %ld | [file] %s",
                     crv_or_empty(text), line, crv_or_empty(file));
  throwStreamPrint(threadData, "division by zero");
}

double isnan_error(THREAD_DATA* threadData, double value, const char* text, const char* file, long line) {
  // Ordinary values and infinities pass straight through, so the call can be wrapped around an
  // expression; only a NaN leads to the warning and the throw.
  if (!isnan(value)) return value;
  warningStreamPrint(LOG_STDOUT, 0, "division result in NAN in partial equation: %s\n[line] %ld | [file] %s",
                     crv_or_empty(text), line, crv_or_empty(file));
  throwStreamPrint(threadData, "division by zero");
}

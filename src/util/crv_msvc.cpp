#include "util/crv_msvc.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "util/stop_request.h"

/* ------------------------------------------------------------ watchdog */

namespace {

/* One crv_alarm at a time starts and stops the thread. */
pthread_mutex_t controlMutex = PTHREAD_MUTEX_INITIALIZER;
/* Guards stopRequested; the thread waits on stopSignal under it. */
pthread_mutex_t stopMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t stopSignal;
int stopRequested = 0;

pthread_t thread;
int threadExists = 0;
time_t t0 = 0;        /* calendar seconds at the start of the pending watchdog */
unsigned pending = 0; /* its seconds; 0: none */

pthread_once_t setupOnce = PTHREAD_ONCE_INIT;

/* The wait runs on the monotonic clock, so that setting the calendar clock
 * neither fires nor delays the watchdog. */
void initStopSignal(void) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&stopSignal, &attributes);
  pthread_condattr_destroy(&attributes);
}

/* The thread does not exist in a forked child, and the child may have been
 * made while a lock was held. */
void forgetInChild(void) {
  pthread_mutex_init(&controlMutex, NULL);
  pthread_mutex_init(&stopMutex, NULL);
  initStopSignal();
  stopRequested = 0;
  threadExists = 0;
  pending = 0;
}

void setup(void) {
  initStopSignal();
  pthread_atfork(NULL, NULL, forgetInChild);
}

/* How long the watchdog gives the main thread to end the run after asking
 * it to stop, before it ends the process itself. */
const long kGraceNanoseconds = 500 * 1000 * 1000;

/* Writes what it can of n bytes to standard output without ever waiting: a
 * full pipe or socket takes nothing. A pipe gets a description of its own
 * opened non-blocking (setting O_NONBLOCK on descriptor 1 would change it for
 * every process sharing it); a file or a terminal takes the bytes at once. */
void writeWithoutWaiting(int fd, const char* bytes, size_t n) {
  if (n == 0) return;
  struct stat status;
  if (fstat(fd, &status) != 0) return;
  if (S_ISSOCK(status.st_mode)) {
    (void)!send(fd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
  } else if (S_ISFIFO(status.st_mode)) {
    char path[32];
    /* No snprintf here: the path by hand. */
    const char prefix[] = "/proc/self/fd/";
    memcpy(path, prefix, sizeof(prefix) - 1);
    size_t at = sizeof(prefix) - 1;
    char digits[12];
    size_t count = 0;
    for (unsigned v = (unsigned)fd; count == 0 || v != 0; v /= 10) digits[count++] = (char)('0' + v % 10);
    while (count > 0) path[at++] = digits[--count];
    path[at] = '\0';
    const int own = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) return;
    (void)!write(own, bytes, n);
    close(own);
  } else {
    (void)!write(fd, bytes, n);
  }
}

/* The end of a run that did not stop in time. Nothing here takes a lock that
 * another thread may hold or allocates: the main thread may be blocked inside
 * a write to a full pipe while it holds the lock of stdout. When stdout's
 * lock is free, what its buffer holds goes out first (read from the buffer
 * directly, never through a stdio call that could wait). */
[[noreturn]] void endProcess(void) {
#ifdef __GLIBC__
  if (ftrylockfile(stdout) == 0 && stdout->_IO_write_ptr > stdout->_IO_write_base)
    writeWithoutWaiting(STDOUT_FILENO, stdout->_IO_write_base,
                        (size_t)(stdout->_IO_write_ptr - stdout->_IO_write_base));
#endif
  writeWithoutWaiting(STDOUT_FILENO, "Killed", 6);
  _exit(1);
}

/* The watchdog thread: waits for its seconds or a stop, whichever comes
 * first. When its time is up it asks the run to stop (the loop ends it at the
 * current step, the driver completes the result file and ends with status 1)
 * and gives it a short grace; a run still going then is ended here. The
 * decision is taken under stopMutex, so a stop that got the lock first always
 * wins. */
void* killProcess(void* argument) {
  const unsigned seconds = (unsigned)(uintptr_t)argument;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += (time_t)seconds;

  pthread_mutex_lock(&stopMutex);
  int expired = 0;
  while (!stopRequested) {
    if (pthread_cond_timedwait(&stopSignal, &stopMutex, &deadline) != ETIMEDOUT || stopRequested) continue;
    if (expired) endProcess();
    expired = 1;
    crv_request_stop(CRV_STOP_WATCHDOG);
    deadline.tv_nsec += kGraceNanoseconds;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_nsec -= 1000000000L;
      deadline.tv_sec += 1;
    }
  }
  pthread_mutex_unlock(&stopMutex);
  return NULL;
}

}  // namespace

unsigned crv_alarm(unsigned seconds) {
  pthread_once(&setupOnce, setup);
  pthread_mutex_lock(&controlMutex);
  unsigned left = 0;
  if (threadExists) {
    const long long remaining = (long long)t0 - (long long)time(NULL) + (long long)pending;
    left = remaining <= 0 ? 0 : remaining >= (long long)UINT_MAX ? UINT_MAX : (unsigned)remaining;

    pthread_mutex_lock(&stopMutex);
    stopRequested = 1;
    pthread_cond_signal(&stopSignal);
    pthread_mutex_unlock(&stopMutex);
    pthread_join(thread, NULL);
    threadExists = 0;
  }
  pending = seconds;
  if (seconds != 0) {
    t0 = time(NULL);
    stopRequested = 0; /* no thread runs now */
    if (pthread_create(&thread, NULL, killProcess, (void*)(uintptr_t)seconds) == 0) {
      threadExists = 1;
    } else {
      pending = 0;
    }
  }
  pthread_mutex_unlock(&controlMutex);
  return left;
}

/* ------------------------------------------------------ heap formatting */

int crv_vasprintf(char** out, const char* format, va_list arguments) {
  va_list measure;
  va_copy(measure, arguments);
  const int length = vsnprintf(NULL, 0, format, measure);
  va_end(measure);
  char* buffer = length < 0 ? NULL : (char*)malloc((size_t)length + 1);
  if (!buffer) {
    *out = NULL;
    return -1;
  }
  vsnprintf(buffer, (size_t)length + 1, format, arguments);
  *out = buffer;
  return length;
}

int crv_asprintf(char** out, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = crv_vasprintf(out, format, arguments);
  va_end(arguments);
  return length;
}

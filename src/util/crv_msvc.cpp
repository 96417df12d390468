#include "util/crv_msvc.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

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

/* The watchdog thread: waits for its seconds or a stop, whichever comes
 * first. The decision to end the process is taken under stopMutex, so a stop
 * that got the lock first always wins and one that comes later never returns. */
void* killProcess(void* argument) {
  const unsigned seconds = (unsigned)(uintptr_t)argument;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += (time_t)seconds;

  pthread_mutex_lock(&stopMutex);
  while (!stopRequested) {
    if (pthread_cond_timedwait(&stopSignal, &stopMutex, &deadline) == ETIMEDOUT && !stopRequested) {
      fputs("Killed", stdout);
      fflush(NULL);
      _exit(1);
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

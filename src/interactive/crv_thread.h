#ifndef CRV_THREAD_H
#define CRV_THREAD_H
/* Threads, a recursive mutex and a counting semaphore with a maximum, for the
 * interactive server. The objects are not copyable. Threads that allocate
 * through the collector's table are registered with it on their first
 * allocation (util/crv_alloc_interface.h), so nothing is needed here. */

#include <pthread.h>

#include <condition_variable>
#include <mutex>

class Thread {
 public:
  typedef unsigned long (*Routine)(void*);

  Thread();
  /* Releases the handle without waiting for the thread. */
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  /* Starts routine(nullptr) with the default stack size; running tells
   * whether it started. A handle held before is released. */
  bool Create(Routine routine);
  /* False when not running; else waits for the end and clears running. */
  bool Join();

  bool running;
  pthread_t handle;
  bool hasHandle;
};

/* Recursive: the owner may lock again, and each Lock needs its own Unlock. */
class Mutex {
 public:
  /* Throws std::runtime_error("CreateMutex error: <errno>") on failure. */
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool Lock();
  /* False when the calling thread does not own the mutex. */
  bool Unlock();

  pthread_mutex_t handle;
};

class Semaphore {
 public:
  Semaphore(unsigned initial, unsigned maximum);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  /* Raises the count by n; fails without effect past the maximum. */
  bool Post(unsigned n = 1);
  bool Wait();
  /* Waits at most timeoutMs; false on a timeout. */
  bool TimedWait(int timeoutMs);
  bool TryWait();
  /* The count now (for tests and diagnostics). */
  unsigned Count();

 private:
  std::mutex lock_;
  std::condition_variable positive_;
  unsigned count_;
  unsigned maximum_;
};

/* Suspends the calling thread for ms milliseconds. */
void delay(unsigned ms);

#endif

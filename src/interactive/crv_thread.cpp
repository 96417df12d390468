/*
 * Builds the server's threads and locks on pthreads and the standard library. Thread hands its
 * routine to the new thread in a small heap record, Mutex is a recursive pthread mutex, and
 * Semaphore guards a count between 0 and its maximum with a mutex and a condition variable.
 */
#include "interactive/crv_thread.h"

#include <errno.h>
#include <time.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

struct Start {
  Thread::Routine routine;
};

// Frees the record before the routine runs, so it is gone even if the routine never returns. The
// routine's result is dropped.
void* trampoline(void* arg) {
  Start start = *(Start*)arg;
  delete (Start*)arg;
  start.routine(nullptr);
  return nullptr;
}

}  // namespace

Thread::Thread() : running(false), handle(), hasHandle(false) {}

Thread::~Thread() {
  if (hasHandle) pthread_detach(handle);
}

bool Thread::Create(Routine routine) {
  if (hasHandle) pthread_detach(handle);
  hasHandle = false;
  Start* start = new Start{routine};
  running = pthread_create(&handle, nullptr, trampoline, start) == 0;
  if (!running) {
    // No trampoline ran, so the record is still ours to free.
    delete start;
    return false;
  }
  hasHandle = true;
  return true;
}

bool Thread::Join() {
  if (!running) return false;
  const bool joined = pthread_join(handle, nullptr) == 0;
  // Cleared even when the join fails, so a second Join returns false and the destructor leaves the
  // handle alone.
  running = false;
  hasHandle = false;
  return joined;
}

Mutex::Mutex() {
  pthread_mutexattr_t attributes;
  int error = pthread_mutexattr_init(&attributes);
  if (error == 0) error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (error == 0) error = pthread_mutex_init(&handle, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("CreateMutex error: " + std::to_string(error));
}

Mutex::~Mutex() { pthread_mutex_destroy(&handle); }

bool Mutex::Lock() { return pthread_mutex_lock(&handle) == 0; }

/* A recursive pthread mutex answers EPERM to a thread that does not own it. */
bool Mutex::Unlock() { return pthread_mutex_unlock(&handle) == 0; }

Semaphore::Semaphore(unsigned initial, unsigned maximum)
    : count_(initial <= maximum ? initial : maximum), maximum_(maximum) {}

bool Semaphore::Post(unsigned n) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Subtracting avoids unsigned overflow: with a maximum of 2 and a count of 1, Post(2) is
    // refused.
    if (n > maximum_ - count_) return false;
    count_ += n;
  }
  positive_.notify_all();
  return true;
}

bool Semaphore::Wait() {
  std::unique_lock<std::mutex> guard(lock_);
  positive_.wait(guard, [this] { return count_ > 0; });
  --count_;
  return true;
}

bool Semaphore::TimedWait(int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!positive_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

bool Semaphore::TryWait() {
  std::lock_guard<std::mutex> guard(lock_);
  if (count_ == 0) return false;
  --count_;
  return true;
}

unsigned Semaphore::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

void delay(unsigned ms) {
  // nanosleep writes back the time left, so a signal does not shorten the delay; 1500 ms becomes 1
  // s and 500000000 ns.
  struct timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

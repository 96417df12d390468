#include "util/stop_request.h"

#include <signal.h>
#include <string.h>

#include <atomic>

namespace {

/* Lock-free, so that a signal handler may store into it. */
std::atomic<int> requested{CRV_STOP_NONE};
static_assert(std::atomic<int>::is_always_lock_free, "the stop request must be lock-free");

void onStopSignal(int signo) { crv_request_stop(signo); }

}  // namespace

void crv_request_stop(int reason) {
  int none = CRV_STOP_NONE;
  requested.compare_exchange_strong(none, reason);
}

int crv_stop_requested(void) { return requested.load(); }

void crv_clear_stop_request(void) { requested.store(CRV_STOP_NONE); }

const char* crv_stop_reason_text(int reason) {
  switch (reason) {
    case CRV_STOP_NONE:
      return "no request";
    case CRV_STOP_WATCHDOG:
      return "the watchdog (-alarm)";
    case SIGINT:
      return "signal SIGINT";
    case SIGTERM:
      return "signal SIGTERM";
    default:
      return "a signal";
  }
}

int crv_catch_stop_signals(void) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  /* SA_RESTART: a write or a receive the signal interrupts goes on, nothing
   * half-done is reported as an error. SA_RESETHAND: the second one kills. */
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  if (sigaction(SIGINT, &action, NULL) != 0) return -1;
  if (sigaction(SIGTERM, &action, NULL) != 0) return -1;
  return 0;
}

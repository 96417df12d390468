/*
 * Runs a callable under a catch point by passing its address through the runtime's plain
 * function-and-argument interface, so a thrown runtime error comes back as a return value.
 */
#include "kit/catch_helper.h"

#include "util/catch_point.h"
#include "util/error_stream.h"

int crvRunCatching(THREAD_DATA* threadData, int stage, void (*fn)(void* arg), void* arg) {
  return crv_run_protected(threadData, CRV_TARGET_BOTH, stage, fn, arg);
}

static void callFunction(void* arg) { (*static_cast<const std::function<void()>*>(arg))(); }

bool crvThrows(THREAD_DATA* threadData, const std::function<void()>& body, std::string* message, int stage) {
  int thrown = crvRunCatching(threadData, stage, callFunction, const_cast<std::function<void()>*>(&body));
  // Left untouched when nothing was thrown.
  if (thrown && message) *message = crv_last_thrown_message();
  return thrown != 0;
}

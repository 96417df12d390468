#ifndef CRV_TEST_CATCH_HELPER_H
#define CRV_TEST_CATCH_HELPER_H
/* Runs runtime code under a catch point, the way a caller of the runtime does. */

#include <functional>
#include <string>

#include "util/thread_data.h"

/* Calls fn(arg) under a catch point on threadData (both targets, the given
 * stage). Returns 1 when a runtime error was thrown, 0 when fn returned. */
int crvRunCatching(THREAD_DATA* threadData, int stage, void (*fn)(void* arg), void* arg);

/* Convenience for tests: the lambda must not own objects with non-trivial
 * destructors across calls that may throw. Returns true when it threw and
 * stores the thrown text in *message. */
bool crvThrows(THREAD_DATA* threadData, const std::function<void()>& body, std::string* message = nullptr,
               int stage = 1);

#endif

#include "simulation/results/result_stream.h"

#include <mutex>

namespace {

enum { BUFFER_COUNT = 2, BUFFER_SIZE = 1 << 16 };

char buffers[BUFFER_COUNT][BUFFER_SIZE];
FILE* owners[BUFFER_COUNT];
/* Runs in several threads of one process (in-process hosts, the tests) may
 * open and close result files at once: the slots are taken under a lock. */
std::mutex ownersLock;

}  // namespace

FILE* crv_result_fopen(const char* name, const char* mode) {
  FILE* stream = fopen(name, mode);
  if (!stream) return NULL;
  std::lock_guard<std::mutex> hold(ownersLock);
  for (int i = 0; i < BUFFER_COUNT; ++i) {
    if (owners[i]) continue;
    if (setvbuf(stream, buffers[i], _IOFBF, BUFFER_SIZE) == 0) owners[i] = stream;
    break;
  }
  return stream;
}

int crv_result_fclose(FILE* stream) {
  std::lock_guard<std::mutex> hold(ownersLock);
  int owned = -1;
  for (int i = 0; i < BUFFER_COUNT; ++i)
    if (owners[i] == stream) owned = i;
  const int result = fclose(stream);
  if (owned >= 0) owners[owned] = NULL;
  return result;
}

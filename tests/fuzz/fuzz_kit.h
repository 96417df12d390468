#ifndef CRV_FUZZ_KIT_H
#define CRV_FUZZ_KIT_H
/* What the fuzz targets share: a quiet log, the protected call with the
 * target's own record bound to the thread, an in-memory file that the readers
 * open by name, and a small reader of the input bytes. */

#include <stddef.h>
#include <stdint.h>

#include "util/thread_data.h"

/* Sends the runtime's log to /dev/null, unless CRV_FUZZ_LOG is set in the
 * environment (for reading what a reproducer does). */
void fuzz_quiet_logs(void);

/* Runs fn(arg) under a catch point for every target on threadData, which is
 * bound to the calling thread meanwhile (errors raised with no record land
 * there). Returns 1 when a runtime error was thrown: an expected outcome. */
int fuzz_run(THREAD_DATA* threadData, void (*fn)(void* arg), void* arg);

/* Replaces the contents of the process's one in-memory file with the bytes
 * and returns a path that opens it (valid until the next call). */
const char* fuzz_file_write(const uint8_t* data, size_t size);

/* Reads the input from the front: bytes, numbers and the rest. Past the end
 * every read gives zeros. */
struct FuzzBytes {
  const uint8_t* data;
  size_t size;

  uint8_t byte();
  uint32_t u32();
  /* Eight bytes as a double, bit for bit (NaN and infinities included). */
  double real();
  bool empty() const { return size == 0; }
};

#endif

/*
 * Keeps one memory file and one log sink for the life of the process, and binds a target's record
 * to the thread around each protected call. Multi-byte reads all go through byte(), whose size
 * check bounds them.
 */
#include "fuzz/fuzz_kit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "util/catch_point.h"
#include "util/error_stream.h"

void fuzz_quiet_logs(void) {
  static int done = 0;
  if (done || getenv("CRV_FUZZ_LOG")) return;
  done = 1;
  FILE* sink = fopen("/dev/null", "w");
  if (sink) crv_log_output = sink;
}

int fuzz_run(THREAD_DATA* threadData, void (*fn)(void* arg), void* arg) {
  if (!crv_runtime_start()) {
    fprintf(stderr, "fuzz: the runtime's thread key could not be created\n");
    abort();
  }
  // The old binding is put back because callers pass records that live on their own stack.
  void* previous = pthread_getspecific(tvc_thread_data_key);
  pthread_setspecific(tvc_thread_data_key, threadData);
  int thrown = crv_run_protected(threadData, CRV_TARGET_ALL, ERROR_STAGE_NONE, fn, arg);
  pthread_setspecific(tvc_thread_data_key, previous);
  return thrown;
}

const char* fuzz_file_write(const uint8_t* data, size_t size) {
  static int fd = -1;
  static char path[64];
  if (fd < 0) {
    fd = memfd_create("crv_fuzz_input", 0);
    if (fd < 0) {
      perror("fuzz: memfd_create");
      abort();
    }
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  }
  // Without this, an input shorter than the last would keep the old tail.
  if (ftruncate(fd, 0) != 0) {
    perror("fuzz: ftruncate");
    abort();
  }
  size_t done = 0;
  while (done < size) {
    // May write less than asked, so the loop resumes at done.
    ssize_t n = pwrite(fd, data + done, size - done, (off_t)done);
    if (n <= 0) {
      perror("fuzz: pwrite");
      abort();
    }
    done += (size_t)n;
  }
  return path;
}

uint8_t FuzzBytes::byte() {
  if (size == 0) return 0;
  uint8_t b = *data++;
  --size;
  return b;
}

uint32_t FuzzBytes::u32() {
  uint32_t v = 0;
  // The first byte ends up highest: 1, 2, then end of input give 0x01020000.
  for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
  return v;
}

double FuzzBytes::real() {
  uint8_t raw[8];
  for (uint8_t& b : raw) b = byte();
  double v;
  memcpy(&v, raw, sizeof(v));
  return v;
}

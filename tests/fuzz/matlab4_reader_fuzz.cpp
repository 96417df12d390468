// The MATLAB level-4 reader on hostile files. Nothing in it raises: a bad
// file must give an error text, never an overrun. A file it accepts is then
// read every way a caller reads it: each variable by name at the start, the
// middle and the stop time, each signal and its negation whole, single
// values at the ends, and everything at once.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/fuzz_kit.h"
#include "util/read_matlab4.h"

namespace {

FILE* sink() {
  static FILE* f = fopen("/dev/null", "w");
  return f;
}

struct ReadArgs {
  const char* fileName;
  MAT4_READER* reader;
  const char* error;
};

void readBody(void* arg) {
  ReadArgs* a = (ReadArgs*)arg;
  MAT4_READER* r = a->reader;
  a->error = crv_new_matlab4_reader(a->fileName, r);
  if (a->error) return;
  double start = crv_matlab4_startTime(r);
  double stop = crv_matlab4_stopTime(r);
  double value;
  for (uint32_t i = 0; i < r->entryCount; ++i) {
    MAT4_VARIABLE* var = crv_matlab4_find_var(r, r->entries[i].name);
    if (!var) {
      fprintf(stderr, "fuzz: variable %u of the file is not found by its name\n", i);
      abort();
    }
    (void)crv_matlab4_val(&value, r, var, start);
    (void)crv_matlab4_val(&value, r, var, 0.5 * (start + stop));
    (void)crv_matlab4_val(&value, r, var, stop);
  }
  (void)crv_matlab4_find_var(r, "");
  /* A file with no time points may claim any number of signals. */
  int signals = r->nvar > 64 ? 64 : (int)r->nvar;
  for (int k = -signals - 1; k <= signals + 1; ++k) {
    (void)crv_matlab4_read_vals(r, k);
    (void)crv_matlab4_read_single_val(&value, r, k, 0);
    (void)crv_matlab4_read_single_val(&value, r, k, (int)r->timeCount - 1);
    (void)crv_matlab4_read_single_val(&value, r, k, (int)r->timeCount);
  }
  (void)crv_matlab4_read_all_vals(r);
  if (sink()) crv_matlab4_print_all_vars(sink(), r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MAT4_READER reader;
  memset(&reader, 0, sizeof(reader));
  ReadArgs args = {fuzz_file_write(data, size), &reader, nullptr};
  THREAD_DATA threadData;
  memset(&threadData, 0, sizeof(threadData));
  if (fuzz_run(&threadData, readBody, &args)) {
    fprintf(stderr, "fuzz: the MATLAB reader raised an error\n");
    abort();
  }
  if (args.error && getenv("CRV_FUZZ_LOG")) fprintf(stderr, "fuzz: %s\n", args.error);
  crv_free_matlab4_reader(&reader);
  return 0;
}

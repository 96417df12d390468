// The external input table reader on hostile files: the first byte picks the
// number of inputs (0 to 3), the rest is the file named by -exInputFile. A
// runtime error is an expected answer. A loaded table is then looked up at
// times before, inside and after it, in both directions, and freed.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/fuzz_kit.h"
#include "kit/test_model.h"
#include "simulation/external_input.h"
#include "util/flags.h"

namespace {

void loadBody(void* arg) { externalInputallocate((DATA*)arg); }

/* A lookup answers -1, 0 or 1 and stays inside the table. */
void lookUp(DATA* data, double time) {
  data->localData[0]->timeValue = time;
  int result = externalInputUpdate(data);
  if (result < -1 || result > 1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in = {data, size};
  TEST_MODEL_COUNTS counts;
  memset(&counts, 0, sizeof(counts));
  counts.nStates = 1;
  counts.nInputVars = in.byte() % 4;
  const char* file = fuzz_file_write(in.data, in.size);

  TestInstance inst;
  if (!inst.build(counts)) {
    fprintf(stderr, "fuzz: the test model's data could not be built\n");
    abort();
  }
  int savedFlag = crv_flag[FLAG_EX_INPUT_FILE];
  const char* savedValue = crv_flagValue[FLAG_EX_INPUT_FILE];
  crv_flag[FLAG_EX_INPUT_FILE] = 1;
  crv_flagValue[FLAG_EX_INPUT_FILE] = file;
  int thrown = fuzz_run(&inst.threadData, loadBody, &inst.data);
  crv_flag[FLAG_EX_INPUT_FILE] = savedFlag;
  crv_flagValue[FLAG_EX_INPUT_FILE] = savedValue;

  EXTERNAL_INPUT* table = &inst.data.simulationInfo.externalInput;
  if (!thrown && table->active) {
    if (table->nRows <= 0 || table->nRows > table->nRowsCounted) abort();
    double first = table->t[0];
    double last = table->t[table->nRows - 1];
    const double times[] = {first - 1.0, first, 0.5 * (first + last), last, last + 1.0, 0.0, -INFINITY, INFINITY,
                            NAN, 1e308, -1e308};
    for (double t : times) lookUp(&inst.data, t);
    for (long j = table->nRows - 1; j >= 0; --j) lookUp(&inst.data, table->t[j]);
    for (long j = 0; j + 1 < table->nRows; ++j) lookUp(&inst.data, 0.5 * (table->t[j] + table->t[j + 1]));
  } else if (thrown && table->active) {
    fprintf(stderr, "fuzz: a table that failed to load is marked active\n");
    abort();
  }
  externalInputFree(&inst.data);
  return 0;
}

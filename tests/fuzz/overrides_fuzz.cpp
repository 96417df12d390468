// The setting overrides on hostile texts, applied to the model's own setup
// document by the reader: the first byte picks the road (a list given to
// -override, a file given to -overrideFile, or both at once, a usage error),
// the rest is the list or the file. A runtime error is an expected answer;
// everything read must be freed.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_kit.h"
#include "kit/test_model.h"
#include "simulation/setup_document_reader.h"
#include "util/flags.h"

namespace {

struct ReadArgs {
  MODEL_DATA* modelData;
  SIMULATION_INFO* simulationInfo;
};

void readBody(void* arg) {
  ReadArgs* a = (ReadArgs*)arg;
  read_input_xml(a->modelData, a->simulationInfo);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in = {data, size};
  int road = in.byte() % 3; /* 0 list, 1 file, 2 both */
  /* A command-line value ends at its first zero byte, as argv does. */
  std::string list((const char*)in.data, in.size);
  list.resize(strlen(list.c_str()));
  const char* file = fuzz_file_write(in.data, in.size);

  TestInstance inst;
  if (!inst.buildPomvik()) {
    fprintf(stderr, "fuzz: the model's data could not be built\n");
    abort();
  }
  int saved[2] = {crv_flag[FLAG_OVERRIDE], crv_flag[FLAG_OVERRIDE_FILE]};
  const char* savedValues[2] = {crv_flagValue[FLAG_OVERRIDE], crv_flagValue[FLAG_OVERRIDE_FILE]};
  if (road != 1) {
    crv_flag[FLAG_OVERRIDE] = 1;
    crv_flagValue[FLAG_OVERRIDE] = list.c_str();
  }
  if (road != 0) {
    crv_flag[FLAG_OVERRIDE_FILE] = 1;
    crv_flagValue[FLAG_OVERRIDE_FILE] = file;
  }
  ReadArgs args = {&inst.data.modelData, &inst.data.simulationInfo};
  int thrown = fuzz_run(&inst.threadData, readBody, &args);
  crv_flag[FLAG_OVERRIDE] = saved[0];
  crv_flag[FLAG_OVERRIDE_FILE] = saved[1];
  crv_flagValue[FLAG_OVERRIDE] = savedValues[0];
  crv_flagValue[FLAG_OVERRIDE_FILE] = savedValues[1];
  crv_free_input_xml_texts(&inst.data.modelData, &inst.data.simulationInfo);
  if (road == 2 && !thrown) {
    fprintf(stderr, "fuzz: -override and -overrideFile together were accepted\n");
    abort();
  }
  return 0;
}

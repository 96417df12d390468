// The setup-document reader on hostile documents: each input is read twice,
// as the embedded text and as the file named by the flag f. A runtime error
// is an expected answer; both roads must give the same answer for a text
// without a zero byte, and everything read must be freed.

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

/* One read into a fresh instance of the model; 1 when it threw. */
int readOnce(const char* embedded, const char* fileName) {
  TestInstance inst;
  if (!inst.buildPomvik()) {
    fprintf(stderr, "fuzz: the model's data could not be built\n");
    abort();
  }
  inst.data.modelData.initXMLData = embedded;
  int savedFlag = crv_flag[FLAG_F];
  const char* savedValue = crv_flagValue[FLAG_F];
  if (fileName) {
    crv_flag[FLAG_F] = 1;
    crv_flagValue[FLAG_F] = fileName;
  }
  ReadArgs args = {&inst.data.modelData, &inst.data.simulationInfo};
  int thrown = fuzz_run(&inst.threadData, readBody, &args);
  crv_flag[FLAG_F] = savedFlag;
  crv_flagValue[FLAG_F] = savedValue;
  crv_free_input_xml_texts(&inst.data.modelData, &inst.data.simulationInfo);
  return thrown;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  int fromText = readOnce(text.c_str(), nullptr);
  int fromFile = readOnce(nullptr, fuzz_file_write(data, size));
  if (memchr(data, 0, size) == nullptr && fromText != fromFile) {
    fprintf(stderr, "fuzz: the embedded text %s, the same bytes as a file %s\n", fromText ? "failed" : "was read",
            fromFile ? "failed" : "were read");
    abort();
  }
  return 0;
}

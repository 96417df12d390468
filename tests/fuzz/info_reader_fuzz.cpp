// The info-document reader on hostile documents, as the embedded text and as
// a file, with profile blocks counted both ways. A runtime error is an
// expected answer; both roads must agree for a text without a zero byte, the
// getters must stay inside the tables, and everything read must be freed.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_kit.h"
#include "kit/test_model.h"
#include "simulation/simulation_info_xml.h"

namespace {

/* Reads the tables, then asks for every equation, function and profile block
 * (and one past each end, which must be refused, not read). */
void readBody(void* arg) {
  MODEL_INFO_XML* xml = (MODEL_INFO_XML*)arg;
  modelInfoXmlInit(xml);
  for (long i = 0; i <= xml->nEquations; ++i) {
    EQUATION_INFO e = modelInfoXmlGetEquation(xml, (int)i);
    for (int k = 0; k < e.numVar; ++k) {
      if (e.vars[k]) (void)strlen(e.vars[k]);
    }
  }
  for (long i = 0; i < xml->nFunctions; ++i) {
    FUNCTION_INFO f = modelInfoXmlGetFunction(xml, (int)i);
    if (f.name) (void)strlen(f.name);
  }
  for (long i = 0; i < xml->nProfileBlocks; ++i) (void)modelInfoXmlGetEquationIndexByProfileBlock(xml, (unsigned)i);
}

void pastTheEnd(void* arg) {
  MODEL_INFO_XML* xml = (MODEL_INFO_XML*)arg;
  (void)modelInfoXmlGetEquation(xml, (int)xml->nEquations + 1);
}

int readOnce(const MODEL_INFO_XML& model, const char* embedded, const char* fileName, int measureTime) {
  MODEL_INFO_XML xml;
  memset(&xml, 0, sizeof(xml));
  xml.fileName = fileName ? fileName : model.fileName;
  xml.infoXMLData = embedded;
  xml.nEquations = model.nEquations;
  xml.nFunctions = model.nFunctions;
  THREAD_DATA threadData;
  memset(&threadData, 0, sizeof(threadData));
  int saved = measure_time_flag;
  measure_time_flag = measureTime;
  int thrown = fuzz_run(&threadData, readBody, &xml);
  if (!thrown && !fuzz_run(&threadData, pastTheEnd, &xml)) {
    fprintf(stderr, "fuzz: an equation past the end of the table was handed out\n");
    abort();
  }
  measure_time_flag = saved;
  freeModelInfoXml(&xml);
  return thrown;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  /* The model's table sizes (read once: building the model allocates). */
  static MODEL_INFO_XML model = [] {
    TestInstance inst;
    if (!inst.buildPomvik()) abort();
    MODEL_INFO_XML m = inst.data.modelData.modelDataXml;
    m.functionNames = nullptr;
    m.equationInfo = nullptr;
    return m;
  }();
  std::string text((const char*)data, size);
  const char* file = fuzz_file_write(data, size);
  bool hasZero = memchr(data, 0, size) != nullptr;
  for (int measureTime : {0, 1, 2, 3}) {
    int fromText = readOnce(model, text.c_str(), nullptr, measureTime);
    int fromFile = readOnce(model, nullptr, file, measureTime);
    if (!hasZero && fromText != fromFile) {
      fprintf(stderr, "fuzz: the embedded text %s, the same bytes as a file %s\n", fromText ? "failed" : "was read",
              fromFile ? "failed" : "were read");
      abort();
    }
  }
  return 0;
}

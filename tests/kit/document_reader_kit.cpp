/*
 * Supplies the reader tests with models, setup documents, temporary files and guards that undo
 * global changes. A ReaderInstance is built first, then given a document by embed or set to read a
 * file, and read runs the reader with the model's thread record bound and errors caught. The
 * guards restore what they found on construction, so nested ones must end in reverse order.
 */
#include "kit/document_reader_kit.h"

#include <dirent.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>

#include "kit/catch_helper.h"
#include "simulation/setup_document_reader.h"
#include "util/error_stream.h"

BoundRecord::BoundRecord(THREAD_DATA* threadData) {
  crv_runtime_start();
  // The binding belongs to the calling thread, so the guard must be destroyed on the thread that
  // made it.
  previous_ = pthread_getspecific(tvc_thread_data_key);
  pthread_setspecific(tvc_thread_data_key, threadData);
}

BoundRecord::~BoundRecord() { pthread_setspecific(tvc_thread_data_key, previous_); }

FlagGuard::FlagGuard() {
  memcpy(flags_, crv_flag, sizeof(flags_));
  // Copies the pointers, not the texts, so saved values must stay alive until the guard restores
  // them.
  memcpy(values_, crv_flagValue, sizeof(values_));
}

FlagGuard::~FlagGuard() {
  memcpy(crv_flag, flags_, sizeof(flags_));
  memcpy(crv_flagValue, values_, sizeof(values_));
}

void FlagGuard::set(int flag, const char* value) {
  // flag is used directly as an index and must lie from 0 to FLAG_MAX - 1. The value is kept as a
  // pointer and must last as long as the flag is in use.
  crv_flag[flag] = 1;
  crv_flagValue[flag] = value;
}

ReaderInstance::~ReaderInstance() {
  // Runs before the member t is destroyed, while the model data that holds the texts still exists.
  if (t.built) crv_free_input_xml_texts(&t.data.modelData, &t.data.simulationInfo);
}

bool ReaderInstance::build(const TEST_MODEL_COUNTS& counts, const READER_ALIAS_COUNTS& aliases) {
  bool thrown = crvThrows(&t.threadData, [&] {
    TestModel_setupDataStruc(&t.data, &counts);
    // The alias counts go in after the setup call and before initializeDataStruc, so that the
    // latter sees them.
    t.data.modelData.nAliasInteger = aliases.nAliasInteger;
    t.data.modelData.nAliasBoolean = aliases.nAliasBoolean;
    t.data.modelData.nAliasString = aliases.nAliasString;
    initializeDataStruc(&t.data);
  });
  // Set even when the build threw, so the destructor's cleanup runs in that case too.
  t.built = true;
  return !thrown;
}

bool ReaderInstance::buildPomvik() { return t.buildPomvik(); }

void ReaderInstance::embed(const std::string& doc) {
  // The model only points at the text, so the instance keeps its own copy. Another embed replaces
  // it.
  document = doc;
  t.data.modelData.initXMLData = document.c_str();
}

void ReaderInstance::readFromFile() { t.data.modelData.initXMLData = nullptr; }

bool ReaderInstance::read(std::string* message) {
  // Stays outside the lambda, so the old binding is restored whether or not the reader throws.
  BoundRecord bound(&t.threadData);
  MODEL_DATA* modelData = &t.data.modelData;
  SIMULATION_INFO* simulationInfo = &t.data.simulationInfo;
  return crvThrows(
      &t.threadData, [modelData, simulationInfo] { read_input_xml(modelData, simulationInfo); }, message);
}

std::string setupRootAttributes(const MODEL_DATA& md) {
  std::string s;
  s += " guid=\"" + std::string(md.modelGUID ? md.modelGUID : "") + "\"";
  s += " numberOfContinuousStates=\"" + std::to_string(md.nStates) + "\"";
  // nVariablesReal also counts each state and its derivative. With 2 states and 7 real variables,
  // 7 - 2 * 2 leaves 3 algebraics.
  s += " numberOfRealAlgebraicVariables=\"" + std::to_string(md.nVariablesReal - 2 * md.nStates) + "\"";
  s += " numberOfRealParameters=\"" + std::to_string(md.nParametersReal) + "\"";
  s += " numberOfIntegerParameters=\"" + std::to_string(md.nParametersInteger) + "\"";
  s += " numberOfIntegerAlgebraicVariables=\"" + std::to_string(md.nVariablesInteger) + "\"";
  s += " numberOfBooleanParameters=\"" + std::to_string(md.nParametersBoolean) + "\"";
  s += " numberOfBooleanAlgebraicVariables=\"" + std::to_string(md.nVariablesBoolean) + "\"";
  s += " numberOfStringParameters=\"" + std::to_string(md.nParametersString) + "\"";
  s += " numberOfStringAlgebraicVariables=\"" + std::to_string(md.nVariablesString) + "\"";
  return s;
}

std::string setupDocument(const MODEL_DATA& md, const std::string& body, const std::string& extraRoot) {
  return "<?xml version=\"1.0\"?>\n<fmiModelDescription" + setupRootAttributes(md) + extraRoot + ">\n" + body +
         "</fmiModelDescription>\n";
}

std::string scalarVariable(const std::string& name, const std::string& classType, long classIndex,
                           const std::string& typeElement, const std::string& extra) {
  // Texts are inserted as given: names must already be valid in an XML attribute, and extra must
  // begin with a space.
  return "<ScalarVariable name=\"" + name + "\" classType=\"" + classType + "\" classIndex=\"" +
         std::to_string(classIndex) + "\"" + extra + ">" + typeElement + "</ScalarVariable>\n";
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "crv_reader_XXXXXX").string();
  // mkdtemp fills in the X characters in place and so needs a writable buffer. On failure it
  // returns null, and the empty path_ tells the destructor to remove nothing.
  char* made = mkdtemp(pattern.data());
  path_ = made ? std::string(made) : std::string();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Selects the overload that reports errors instead of throwing, since this runs in a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  std::string full = path_ + "/" + name;
  std::ofstream out(full, std::ios::binary);
  // Writes by length, so zero bytes survive. The stream closes on return, before the caller opens
  // the path.
  out.write(contents.data(), (std::streamsize)contents.size());
  return full;
}

std::string crvReadFile(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  // Appends by the count read: a 5000-byte file arrives as 4096 and then 904 bytes.
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

int crvOpenDescriptors() {
  // Meant for comparing two readings: each includes the entries "." and ".." and the descriptor
  // opendir itself holds, the same offset in both.
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

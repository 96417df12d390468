/* The FMU as a third-party host receives it: the exported names of the
 * library, the .fmu archive, its modelDescription.xml against the library,
 * and the declarations used from C. */
#include <expat.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/fmi_test_host.h"
#include "kit/log_capture.h"

extern "C" {
// The functions are resolved by name alone under C linkage, so neither compiler nor linker
// compares these parameter lists with the C definitions. A change to an array length or type there
// has to be repeated here by hand.
void crv_fmi1_c_layout(size_t out[8]);
int crv_fmi1_c_host_run(const char* path, const char* guid, double der[2], long* liveBlocks, int* messages);
}

namespace {

namespace host = fmi_test_host;

// Without CRV_FMU_LIBRARY the path is empty rather than a build error, which is why the first test
// asserts that it is not.
std::string libraryPath() {
#ifdef CRV_FMU_LIBRARY
  return CRV_FMU_LIBRARY;
#else
  return "";
#endif
}

// Takes everything up to and including the last slash as the directory. With no slash, rfind gives
// npos, npos + 1 wraps to 0, and the archive name is used relative to the current directory.
std::string archivePath() {
  std::string lib = libraryPath();
  return lib.substr(0, lib.rfind('/') + 1) + "Pomvik2_PomvikFlat.fmu";
}

// A file that cannot be opened yields an empty string, not an error, so callers assert that the
// result is not empty before using it. Binary mode keeps the byte counts and checksums exact.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FmuLibrary, ExportsExactlyTheTwentyFiveFunctions) {
  ASSERT_FALSE(libraryPath().empty());
  // The listing covers the dynamic symbols the library defines itself; its imports from other
  // libraries would otherwise land in the set. The quotes keep a path with spaces in one shell
  // word.
  const std::string command = "nm -D --defined-only '" + libraryPath() + "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (fgets(line, sizeof(line), p)) {
    /* "<address> <type> <name>" */
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  // Checked before the comparison, so that a failing nm shows up as a failed command and not as a
  // list of absent names.
  ASSERT_EQ(pclose(p), 0) << command;
  const std::set<std::string> expected(std::begin(fmiExportedNames), std::end(fmiExportedNames));
  // Comparing whole sets catches both an export that disappeared and a helper symbol that leaked
  // out.
  EXPECT_EQ(names, expected);
}

TEST(FmuLibrary, EveryNameResolvesAndHasNoLibPrefix) {
  std::string error;
  EXPECT_NE(host::load(&error), nullptr) << error;
  const std::string lib = libraryPath();
  EXPECT_EQ(lib.substr(lib.rfind('/') + 1), "Pomvik2_PomvikFlat.so");
}

/* The instance's record is bound to the calling thread by its first call
 * into the runtime and stays bound (a host that calls one instance binds
 * once), also after a caught runtime error; freeing the instance unbinds
 * it, so that no key of the thread is left pointing at freed memory. */
bool someKeyHolds(const void* record) {
  // Looks only at the calling thread's values. The record must not be null: a key without a value
  // reads as null and would count as a match.
  for (pthread_key_t k = 0; k < 1024; ++k) {
    if (pthread_getspecific(k) == record) return true;
  }
  return false;
}

TEST(FmuLibrary, ThreadBindingLastsUntilTheInstanceIsFreed) {
  const void* record = nullptr;
  {
    FmiTestInstance a;
    ASSERT_NE(a.get(), nullptr);
    // Kept beyond the life of the instance, but after that only compared as an address, never
    // followed.
    record = host::threadRecord(a.get());
    double der[2];
    ASSERT_EQ(a.fmi().GetDerivatives(a.get(), der, 2), fmiOK);
    EXPECT_TRUE(someKeyHolds(record));
    /* Another instance takes the thread over. */
    FmiTestInstance b;
    ASSERT_NE(b.get(), nullptr);
    // Reference 9 is the divisor R. Zero makes b's evaluation fail, so the binding is examined
    // after a caught runtime error.
    ASSERT_EQ(b.setReal(9, 0.0), fmiOK);
    // The runtime prints the division error on descriptor 1; capturing it keeps it out of the
    // test's output.
    FdCapture out(1);
    EXPECT_EQ(b.fmi().GetDerivatives(b.get(), der, 2), fmiError);
    out.finish();
    // One slot serves the thread, so b's call displaced a's record even though that call failed.
    EXPECT_FALSE(someKeyHolds(record));
    EXPECT_TRUE(someKeyHolds(host::threadRecord(b.get())));
    ASSERT_EQ(a.setReal(7, 0.25), fmiOK); /* E1: a evaluates again */
    ASSERT_EQ(a.fmi().GetDerivatives(a.get(), der, 2), fmiOK);
    EXPECT_TRUE(someKeyHolds(record));
  }
  // The block destroyed b first and a second, and a was the bound one, so this checks the
  // unbinding done by a's own release.
  EXPECT_FALSE(someKeyHolds(record));
}

/* ----------------------------------------------------------- C declarations */

TEST(FmuCHeader, CSeesTheLayoutsCxxSees) {
  size_t c[8];
  crv_fmi1_c_layout(c);
  EXPECT_EQ(c[0], sizeof(fmiBoolean));
  EXPECT_EQ(c[1], sizeof(fmiValueReference));
  EXPECT_EQ(c[2], sizeof(fmiStatus));
  EXPECT_EQ(c[3], sizeof(fmiCallbackFunctions));
  EXPECT_EQ(c[4], sizeof(fmiEventInfo));
  EXPECT_EQ(c[5], offsetof(fmiEventInfo, upcomingTimeEvent));
  EXPECT_EQ(c[6], offsetof(fmiEventInfo, nextEventTime));
  EXPECT_EQ(c[7], 3u);
}

TEST(FmuCHeader, AHostWrittenInCDrivesTheLibrary) {
  // The start values differ from the expected ones, so a run that returns 0 without filling its
  // outputs still fails below.
  double der[2] = {0, 0};
  long live = -1;
  int messages = -1;
  ASSERT_EQ(crv_fmi1_c_host_run(libraryPath().c_str(), host::modelGuid(), der, &live, &messages), 0);
  // From the start values: (50 * 1 - 200 * 0.5) / 1 = -50.
  EXPECT_DOUBLE_EQ(der[0], -50.0);
  EXPECT_DOUBLE_EQ(der[1], 50.0);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(messages, 0);
}

/* ------------------------------------------------------------- the archive */

uint32_t crc32Of(const std::string& bytes) {
  // The CRC-32 that zip stores: reflected polynomial, register preset to all ones, result inverted
  // at the end.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct ZipEntry {
  uint32_t crc;
  uint64_t size;
};

// Reads a little-endian number of up to four bytes, highest byte first: 50 4B 05 06 becomes
// 0x06054b50. It checks no bounds; the caller has to know that the bytes exist.
uint32_t le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | (unsigned char)s[at + (size_t)i];
  return v;
}

/* The central directory of a zip: name -> CRC and uncompressed size. */
bool readCentralDirectory(const std::string& zip, std::map<std::string, ZipEntry>* entries, std::string* error) {
  // The end record is at least 22 bytes long. The comma expression stores the text and then
  // returns false.
  if (zip.size() < 22) return *error = "too short", false;
  size_t end = std::string::npos;
  // Searches backwards because a comment may follow the end record. With 100 bytes, i starts at 79
  // and the body first sees 78, the last place where 22 bytes still fit.
  for (size_t i = zip.size() - 22 + 1; i-- > 0;) {
    if (le(zip, i, 4) == 0x06054b50u) {
      end = i;
      break;
    }
  }
  if (end == std::string::npos) return *error = "no end of central directory", false;
  const uint32_t count = le(zip, end + 10, 2);
  size_t at = le(zip, end + 16, 4);
  for (uint32_t i = 0; i < count; ++i) {
    // 46 bytes is the fixed part of a directory entry; the length test comes first so that the
    // field reads stay inside the string.
    if (at + 46 > zip.size() || le(zip, at, 4) != 0x02014b50u) return *error = "bad central directory", false;
    const size_t nameLength = le(zip, at + 28, 2);
    const size_t extraLength = le(zip, at + 30, 2);
    const size_t commentLength = le(zip, at + 32, 2);
    if (at + 46 + nameLength > zip.size()) return *error = "bad name", false;
    ZipEntry e{le(zip, at + 16, 4), le(zip, at + 24, 4)};
    (*entries)[zip.substr(at + 46, nameLength)] = e;
    // The variable-length name, extra field and comment follow the fixed part, and the next entry
    // starts right after them.
    at += 46 + nameLength + extraLength + commentLength;
  }
  return true;
}

TEST(FmuArchive, HoldsTheDescriptionAndTheLibrary) {
  const std::string zip = readFile(archivePath());
  ASSERT_FALSE(zip.empty()) << archivePath();
  std::map<std::string, ZipEntry> entries;
  std::string error;
  ASSERT_TRUE(readCentralDirectory(zip, &entries, &error)) << error;

  std::set<std::string> files;
  for (const auto& [name, entry] : entries) {
    // Names ending in a slash are directory entries, which an archiver may or may not write; they
    // do not count as content.
    if (name.empty() || name.back() != '/') files.insert(name);
  }
  EXPECT_EQ(files, (std::set<std::string>{"modelDescription.xml", "binaries/linux64/Pomvik2_PomvikFlat.so"}));

  const std::string description = readFile(std::string(CRV_BINARY_DIR) + "/generated/modelDescription.xml");
  const std::string library = readFile(libraryPath());
  ASSERT_FALSE(description.empty());
  ASSERT_FALSE(library.empty());
  // Size and CRC together stand in for unpacking the archive. For an absent name, operator[]
  // inserts a zero entry, so the comparison fails instead of crashing.
  EXPECT_EQ(entries["modelDescription.xml"].size, description.size());
  EXPECT_EQ(entries["modelDescription.xml"].crc, crc32Of(description));
  EXPECT_EQ(entries["binaries/linux64/Pomvik2_PomvikFlat.so"].size, library.size());
  EXPECT_EQ(entries["binaries/linux64/Pomvik2_PomvikFlat.so"].crc, crc32Of(library));
}

/* modelDescription.xml read the way a host reads it. */
struct Description {
  std::map<std::string, std::string> root;
  std::vector<std::map<std::string, std::string>> variables; /* ScalarVariable + its type child */
  int depth = 0;
};

// Expat passes attributes as alternating names and values ended by a null, and reports a parent
// before its child. A Real element therefore belongs to the variable pushed last; one seen before
// the first variable is ignored.
void XMLCALL startElement(void* user, const XML_Char* name, const XML_Char** attributes) {
  Description* d = static_cast<Description*>(user);
  std::map<std::string, std::string> a;
  for (int i = 0; attributes[i]; i += 2) a[attributes[i]] = attributes[i + 1];
  const std::string element = name;
  if (element == "fmiModelDescription") {
    d->root = a;
  } else if (element == "ScalarVariable") {
    d->variables.push_back(a);
  } else if (element == "Real" && !d->variables.empty()) {
    // The prefix keeps the child's attributes apart from those of the ScalarVariable itself.
    for (const auto& [k, v] : a) d->variables.back()["Real." + k] = v;
    d->variables.back()["type"] = "Real";
  }
}

void XMLCALL endElement(void*, const XML_Char*) {}

TEST(FmuArchive, DescriptionAgreesWithTheLibrary) {
  const std::string text = readFile(std::string(CRV_BINARY_DIR) + "/generated/modelDescription.xml");
  ASSERT_FALSE(text.empty());
  Description d;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &d);
  XML_SetElementHandler(parser, startElement, endElement);
  // The result is stored first so that the parser is released before an assertion can leave the
  // test. The final 1 marks the text as complete.
  const bool parsed = XML_Parse(parser, text.data(), (int)text.size(), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  ASSERT_TRUE(parsed);

  EXPECT_EQ(d.root["fmiVersion"], "1.0");
  EXPECT_EQ(d.root["modelIdentifier"], "Pomvik2_PomvikFlat");
  EXPECT_EQ(d.root["guid"], host::modelGuid());
  EXPECT_EQ(d.root["numberOfEventIndicators"], "0");
  ASSERT_EQ(d.root["numberOfContinuousStates"], "2");

  FmiTestInstance c;
  ASSERT_NE(c.get(), nullptr) << "the description's GUID is accepted";
  const size_t nx = (size_t)atoi(d.root["numberOfContinuousStates"].c_str());
  std::vector<fmiValueReference> vrx(nx);
  ASSERT_EQ(c.fmi().GetStateValueReferences(c.get(), vrx.data(), nx), fmiOK);

  /* Every variable reads its start value; the rest are computed once the
   * derivatives are evaluated. */
  ASSERT_EQ(d.variables.size(), 11u);
  std::set<unsigned> references;
  for (const auto& v : d.variables) {
    const std::string& name = v.at("name");
    ASSERT_EQ(v.count("type"), 1u) << name;
    const unsigned vr = (unsigned)strtoul(v.at("valueReference").c_str(), nullptr, 10);
    references.insert(vr);
    if (v.count("Real.start")) {
      EXPECT_EQ(c.getReal(vr), strtod(v.at("Real.start").c_str(), nullptr)) << name;
    }
  }
  // Eleven distinct references with 10 as the largest can only be 0 to 10, without gaps or
  // duplicates.
  EXPECT_EQ(references.size(), 11u);
  EXPECT_EQ(*references.rbegin(), 10u);
  for (fmiValueReference vr : vrx) EXPECT_TRUE(references.count(vr));
}

}  // namespace

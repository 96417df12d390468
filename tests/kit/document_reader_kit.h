#ifndef CRV_TEST_DOCUMENT_READER_KIT_H
#define CRV_TEST_DOCUMENT_READER_KIT_H
/* Helpers for the tests of the setup and info document readers and of the
 * setting overrides: a test model with every alias count, flag and thread
 * bindings that undo themselves, small setup documents and temporary files. */

#include <string>

#include "kit/test_model.h"
#include "util/flags.h"

/* Binds a record to the calling thread under the runtime's key (errors raised
 * "with no thread record" land there) and restores the previous binding. */
class BoundRecord {
 public:
  explicit BoundRecord(THREAD_DATA* threadData);
  ~BoundRecord();
  BoundRecord(const BoundRecord&) = delete;
  BoundRecord& operator=(const BoundRecord&) = delete;

 private:
  void* previous_;
};

/* Saves the flag arrays and restores them on destruction. */
class FlagGuard {
 public:
  FlagGuard();
  ~FlagGuard();
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;
  /* Marks the flag given, with value (may be null for flags without one). */
  void set(int flag, const char* value = nullptr);

 private:
  int flags_[FLAG_MAX];
  const char* values_[FLAG_MAX];
};

struct READER_ALIAS_COUNTS {
  long nAliasInteger;
  long nAliasBoolean;
  long nAliasString;
};

/* A TestModel DATA for reading setup documents into. Frees what the reader
 * stored, then the record. */
struct ReaderInstance {
  TestInstance t;
  std::string document; /* the embedded text, when set */

  ~ReaderInstance();
  bool build(const TEST_MODEL_COUNTS& counts, const READER_ALIAS_COUNTS& aliases = READER_ALIAS_COUNTS{});
  bool buildPomvik();
  /* Embeds doc as the setup document (null initXMLData: read a file). */
  void embed(const std::string& doc);
  void readFromFile();
  /* read_input_xml under a catch point, with the record bound to the thread.
   * True when it threw; the text lands in *message. */
  bool read(std::string* message = nullptr);

  MODEL_DATA& md() { return t.data.modelData; }
  SIMULATION_INFO& si() { return t.data.simulationInfo; }
};

/* The root element's guid and the nine checked counts, matching md. */
std::string setupRootAttributes(const MODEL_DATA& md);
/* A whole setup document: the root with setupRootAttributes(md) + extraRoot,
 * then body. */
std::string setupDocument(const MODEL_DATA& md, const std::string& body, const std::string& extraRoot = "");
/* One ScalarVariable with a type element. */
std::string scalarVariable(const std::string& name, const std::string& classType, long classIndex,
                           const std::string& typeElement, const std::string& extra = "");

/* A fresh directory below the system's temporary directory, removed with its
 * contents on destruction. */
/* The whole contents of a file; empty when it cannot be read. */
std::string crvReadFile(const std::string& path);
/* The file descriptors this process holds open, or -1 when unknown. */
int crvOpenDescriptors();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /* Writes contents (bytes as given) to path()/name and returns the full path. */
  std::string write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

#endif

// The model-table generator run as a user runs it: python3 generate_documents.py TABLE OUTDIR.
// A malformed table gets exactly one error line naming the faulty field, status 1 and no
// output; a good table gets the same documents as the build made.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves the declaration of environ to the program. It is handed to the child so that the
// generator runs with the same environment as the test.
extern char** environ;

namespace {

// CRV_TEST_SOURCE_DIR and CRV_BINARY_DIR have to be defined as string literals when the test is
// compiled.
const std::string kModelDir = std::string(CRV_TEST_SOURCE_DIR) + "/../src/model/";
const std::string kGenerator = kModelDir + "generate_documents.py";
const std::string kGeneratedDir = std::string(CRV_BINARY_DIR) + "/generated/";

// Binary mode keeps every byte, which the comparison with the build's documents needs. A file that
// cannot be opened gives an empty string, so callers that must tell a missing file from a good one
// test for empty.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& text) {
  // The unnamed stream is closed at the end of this statement, so the text is flushed before a
  // generator is started on it. An existing file is overwritten.
  std::ofstream(path, std::ios::binary) << text;
}

// Goes through the shell, and gives 0 only if python3 was found and ran the import; a missing
// interpreter makes the tests skip, not fail.
bool havePython() { return std::system("python3 -c 'import sys' >/dev/null 2>&1") == 0; }

// The caller fills in the three paths, and runGenerators fills in status and errors. Exit codes
// lie in 0 to 255, so -1 cannot be mistaken for one.
struct GeneratorRun {
  std::string table, outDir, errorFile;  // the arguments and where stderr goes
  int status = -1;                       // exit status, -1: did not exit normally
  std::string errors;
};

// Starts the generator and returns at once. The result is a child that the caller has to wait for,
// or -1 if none was started.
pid_t spawnGenerator(const GeneratorRun& run) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Messages go to a file and not a pipe, so a child can never block on a full pipe while the
  // parent is waiting for another one.
  posix_spawn_file_actions_addopen(&actions, 2, run.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {"python3", kGenerator, run.table, run.outDir};
  std::vector<char*> argv;
  // argv only points into the strings of args, so args must stay alive and unchanged until the
  // spawn call has returned. The array has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The call reports failure through its return value, and pid is then not to be relied on, so it
  // is set back to -1.
  if (posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs the generator without a shell, a few runs at a time: each one is mostly the
// interpreter's start-up.
void runGenerators(std::vector<GeneratorRun>& runs) {
  const size_t kAtOnce = 8;
  // Works in batches: 20 runs would go as 8, 8 and 4, each batch finished before the next one
  // starts.
  for (size_t first = 0; first < runs.size(); first += kAtOnce) {
    size_t end = std::min(runs.size(), first + kAtOnce);
    std::vector<pid_t> pids;
    // The whole batch is started before the first wait; waiting inside this loop would run the
    // generators one after another.
    for (size_t i = first; i < end; ++i) pids.push_back(spawnGenerator(runs[i]));
    for (size_t i = first; i < end; ++i) {
      int status = 0;
      // pids starts afresh with each batch while i counts over all runs: run 10 is in the second
      // batch, with first = 8, and so is pids[2].
      pid_t pid = pids[i - first];
      // The test for pid > 0 has to come first, since waitpid with -1 would collect some other
      // child of the batch. A run that was not started or was ended by a signal keeps status -1,
      // which no expectation accepts.
      if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) runs[i].status = WEXITSTATUS(status);
      // Read only after the wait, when the child can write nothing more.
      runs[i].errors = readFile(runs[i].errorFile);
    }
  }
}

// A batch of one, for tests that look at each result before they prepare the next run.
GeneratorRun runGenerator(const std::string& table, const std::string& outDir, const std::string& errorFile) {
  std::vector<GeneratorRun> runs(1);
  runs[0].table = table;
  runs[0].outDir = outDir;
  runs[0].errorFile = errorFile;
  runGenerators(runs);
  return runs[0];
}

class ModelDocumentsGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, but TearDown still
    // runs. dir_ is set last, so it is still empty then and TearDown has nothing to remove.
    if (!havePython()) GTEST_SKIP() << "python3 is not on the PATH";
    table_ = readFile(kModelDir + "Pomvik2_PomvikFlat_table.json");
    ASSERT_FALSE(table_.empty());
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/crv_generator_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir_ = dirTemplate;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The real table with the first occurrence of from replaced by to.
  std::string mutated(const std::string& from, const std::string& to) {
    std::string text = table_;
    size_t at = text.find(from);
    // Without this check a changed table would turn a case into a run on the unmodified table,
    // with nothing to say why it was accepted. The failure is not fatal, so the remaining cases
    // are still tried.
    if (at == std::string::npos) {
      ADD_FAILURE() << "the table no longer holds " << from;
      return text;
    }
    return text.replace(at, from.size(), to);
  }

  std::string table_;
  std::string dir_;
};

TEST_F(ModelDocumentsGenerator, RejectsMalformedTables) {
  // The case that cuts this to 36 characters and adds a brace gets 37 characters, one hex digit
  // short of a GUID.
  const std::string guid = "{67e3883e-65e7-4b84-a3de-98036cc371b8}";
  // The alias line is part of the pattern so that the null start being replaced is the one of
  // variables[10]; other variables may have a null start as well.
  const std::string qAlias = "\"aliasVariable\": \"q1\",\n     \"start\": null";
  // Picks the second derivative by its classIndex 1. It is replaced by an algebraic variable with
  // classIndex 3, the next free index after 0 to 2, so that the entry is sound in itself and only
  // the rule about states and derivatives is broken.
  const std::string derV2 = "\"classType\": \"rDer\", \"classIndex\": 1,\n     \"kind\": \"derivative\"";
  // A table of small mutations of the real table, first occurrence each. field: the path the
  // error line names after the table path ("" for faults of the file itself); hint: a part of
  // what it says.
  const struct {
    // Strings and not plain pointers, because some entries are built at run time from the table,
    // the GUID or a long run of brackets.
    std::string from, to;
    const char* field;
    const char* hint;
  } cases[] = {
      // The top level.
      {"\"tableFormat\": 1,", "\"tableFormat\": 1.0,", "tableFormat", "whole number"},
      {"\"tableFormat\": 1,", "\"tableFormat\": 1, \"author\": \"x\",", "author", "unknown key"},
      {"\"tableFormat\": 1,", "\"tableFormat\": 1, \"tableFormat\": 1,", "tableFormat", "given twice"},
      {"\"sourceFile\": \"F:/Pomvik2.mo\",", "", "sourceFile", "missing key"},
      {guid, guid.substr(0, 36) + "}", "guid", "braced GUID"},
      {"\"Pomvik2_PomvikFlat\"", "\"Pomvik2.PomvikFlat\"", "modelIdentifier", "C identifier"},
      {"\"Pomvik2.PomvikFlat\"", "\"Pomvik2\\nPomvikFlat\"", "modelName", "one line"},
      {"\"description\": \"Two elastic compartments joined by a flow resistance\"", "\"description\": [\"Two\"]",
       "description", "must be a text"},
      // The generation date: a real date and time of the xs:dateTime form.
      {"2024-05-06T09:30:00Z", "2024-75-06T09:30:00Z", "generationDateAndTime", "no real date"},
      {"2024-05-06T09:30:00Z", "2023-02-29T09:30:00Z", "generationDateAndTime", "no real date"},
      {"2024-05-06T09:30:00Z", "1900-02-29T09:30:00Z", "generationDateAndTime", "no real date"},
      {"2024-05-06T09:30:00Z", "2024-04-31T09:30:00Z", "generationDateAndTime", "no real date"},
      {"2024-05-06T09:30:00Z", "2024-05-06T24:00:00Z", "generationDateAndTime", "no real date"},
      {"2024-05-06T09:30:00Z", "2024-05-06T09:30:00+15:00", "generationDateAndTime", "time zone"},
      {"2024-05-06T09:30:00Z", "2024-05-06 09:30", "generationDateAndTime", "xs:dateTime"},
      // The experiment and the counts.
      {"\"stopTime\": 1.0", "\"stopTime\": 0.0", "defaultExperiment.stopTime", "after startTime"},
      {"\"stepSize\": 0.002", "\"stepSize\": 0", "defaultExperiment.stepSize", "positive"},
      {"\"tolerance\": 1e-6", "\"tolerance\": \"1e-6\"", "defaultExperiment.tolerance", "must be a number"},
      {"\"solver\": \"dassl\",", "", "defaultExperiment.solver", "missing key"},
      {"\"numberOfTimeEvents\": 0", "\"numberOfTimeEvents\": -1", "otherCounts.numberOfTimeEvents", "0 to"},
      {"\"nJacobians\": 5", "\"nJacobians\": 5.5", "codeCounts.nJacobians", "whole number"},
      {"\"nJacobians\": 5,", "", "codeCounts.nJacobians", "missing key"},
      // The variables: types, ranges, keys and references.
      {"\"kind\": \"derivative\"", "\"kind\": [\"derivative\"]", "variables[2].kind", "must be"},
      {"\"kind\": \"state\"", "\"kind\": \"algebraic\"", "variables[0].classType", "for kind"},
      {"\"classType\": \"rAli\"", "\"classType\": \"rAlias\"", "variables[10].classType", "must be"},
      {"\"name\": \"V2\"", "\"name\": \"V1\"", "variables[1].name", "also the name of variables[0]"},
      {"\"id\": 1010", "\"id\": 1009", "variables[10].id", "1009 is also the id of variables[9]"},
      {"\"valueReference\": 10", "\"valueReference\": 11", "variables[10].valueReference", "0 to 10"},
      {"\"classIndex\": 2", "\"classIndex\": 3", "variables[6].classIndex", "0 to 2"},
      {derV2, "\"classType\": \"rAlg\", \"classIndex\": 3,\n     \"kind\": \"algebraic\"", "variables",
       "every state needs exactly one derivative"},
      {"\"start\": 200.0", "\"start\": NaN", "variables[0].start", "finite"},
      {"\"start\": 50.0", "\"start\": 1e999", "variables[1].start", "finite"},
      {"\"start\": 200.0, \"fixed\": false", "\"start\": null, \"fixed\": true", "variables[0].fixed",
       "without a start value"},
      {"\"start\": 0.5", "\"start\": null", "variables[7].start", "parameter needs a start value"},
      {"\"fixed\": false", "\"fixed\": \"false\"", "variables[0].fixed", "true or false"},
      {"\"variability\": \"continuous\"", "\"variability\": \"parameter\"", "variables[0].variability", "for kind"},
      {"\"source\": [6, 5, 6, 42]", "\"source\": [6, 5, 6]", "variables[0].source", "startLine"},
      {"\"source\": [6, 5, 6, 42]", "\"source\": [0, 5, 6, 42]", "variables[0].source[0]", "1 to"},
      {"\"changeable\": true,", "\"changeable\": true, \"unit\": \"ml\",", "variables[0].unit", "unknown key"},
      {"\"description\": \"[]\", ", "", "variables[8].description", "missing key"},
      {"\"aliasVariable\": \"q1\"", "\"aliasVariable\": \"q9\"", "variables[10].aliasVariable",
       "\"q9\" is not a variable"},
      {"\"aliasVariable\": \"q1\"", "\"aliasVariable\": \"q2\"", "variables[10].aliasVariable", "alias itself"},
      {"\"alias\": \"negatedAlias\", ", "", "variables[10].alias", "missing key"},
      {"\"alias\": \"negatedAlias\"", "\"alias\": \"negated\"", "variables[10].alias", "negatedAlias"},
      {qAlias, "\"aliasVariable\": \"q1\",\n     \"start\": 1.0", "variables[10].start", "must be null"},
      {"\"name\": \"p1\",", "\"name\": \"p1\", \"aliasVariable\": \"q1\",", "variables[4].aliasVariable",
       "only an alias"},
      // The equations, functions and literals.
      {"\"index\": 4,", "\"index\": 5,", "equations[3].index", "must be 4"},
      {"\"section\": \"simulation\"", "\"section\": [\"simulation\"]", "equations[7].section", "must be"},
      {"\"index\": 9, \"section\": \"simulation\"", "\"index\": 9, \"section\": \"initial\"",
       "equations[8].section", "come before"},
      {"\"defines\": [\"p2\"]", "\"defines\": [\"p9\"]", "equations[2].defines[0]", "\"p9\" is not a variable"},
      {"\"defines\": [\"V2\"]", "\"defines\": []", "equations[0].defines", "empty"},
      {"\"depends\": [\"V2\", \"E2\"]", "\"depends\": [\"V2\", \"V2\"]", "equations[2].depends[1]", "twice"},
      {"\"depends\": [\"q1\"]", "\"depends\": [1]", "equations[5].depends[0]", "must be a text"},
      {"\"rhs\": \"$START.V2\",", "", "equations[0].rhs", "missing key"},
      {"\"functions\": []", "\"functions\": [\"\"]", "functions[0]", "empty"},
      {"\"functions\": []", "\"functions\": {}", "functions", "must be a list"},
      {"{\"type\": \"String\", \"value\": \"R\"}", "{\"type\": [\"String\"], \"value\": \"R\"}", "literals[0].type",
       "must be"},
      {"{\"type\": \"String\", \"value\": \"R\"}", "{\"type\": \"Real\", \"value\": \"R\"}", "literals[0].value",
       "Real"},
      // The file as a whole.
      {table_, "[1, 2]", "the table", "JSON object"},
      {table_, table_.substr(0, table_.size() / 2), "", "not valid JSON"},
      {table_, std::string(100000, '['), "", "nested too deeply"},
  };

  std::vector<GeneratorRun> runs;
  for (const auto& c : cases) {
    // The number of runs so far names the directory, so case i works in directory i. Runs of one
    // batch overlap in time and therefore must not share a table or an error file.
    const std::string caseDir = dir_ + "/" + std::to_string(runs.size());
    std::filesystem::create_directory(caseDir);
    GeneratorRun run;
    run.table = caseDir + "/table.json";
    // Only named here and not created, so if it exists after the run, the generator made it.
    run.outDir = caseDir + "/out";
    run.errorFile = caseDir + "/stderr";
    writeFile(run.table, mutated(c.from, c.to));
    runs.push_back(run);
  }
  runGenerators(runs);

  for (size_t i = 0; i < runs.size(); ++i) {
    // runs was filled in the order of cases, so the same index fits both.
    const auto& c = cases[i];
    const GeneratorRun& run = runs[i];
    // The replacement is cut to 80 characters because one case holds 100000 brackets.
    SCOPED_TRACE(std::string(c.field) + " <- " + c.to.substr(0, 80));
    EXPECT_EQ(run.status, 1) << run.errors;
    // One line: the program, the table, the field, what is wrong; never a traceback.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(run.errors.find("Traceback"), std::string::npos) << run.errors;
    std::string prefix = "generate_documents.py: error: " + run.table + ": ";
    // For faults of the file as a whole the message has to follow directly after the table path,
    // with no field between.
    if (*c.field) prefix += std::string(c.field) + ": ";
    // compare gives 0 only if the error text begins with the whole prefix, so a right message with
    // a wrong field path fails.
    EXPECT_EQ(run.errors.compare(0, prefix.size(), prefix), 0) << run.errors;
    EXPECT_NE(run.errors.find(c.hint), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(run.outDir)) << "the generator wrote output";
  }
}

// Dates of the xs:dateTime form that are real, leap days of leap years among them, pass;
// and the documents of the untouched table are the build's own, byte for byte.
TEST_F(ModelDocumentsGenerator, AcceptsRealDatesAndWritesTheBuildsDocuments) {
  // 2000 is a leap year because 400 divides it, while 1900 is refused in the test above. +14:00 is
  // accepted where +15:00 is refused, and the last entry has no time zone at all.
  const char* dates[] = {"2024-02-29T23:59:59Z", "2000-02-29T00:00:00.25+14:00", "1999-12-31T12:00:00-05:30",
                         "2024-05-06T09:30:00"};
  const std::string tablePath = dir_ + "/table.json";
  const std::string outDir = dir_ + "/out";
  for (const char* date : dates) {
    SCOPED_TRACE(date);
    writeFile(tablePath, mutated("2024-05-06T09:30:00Z", date));
    GeneratorRun run = runGenerator(tablePath, outDir, dir_ + "/stderr");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    // The closing quote is part of the search, so the date has to be the whole value; without it
    // the last date would also be found in front of a trailing Z.
    EXPECT_NE(readFile(outDir + "/modelDescription.xml").find(std::string("generationDateAndTime=\"") + date + "\""),
              std::string::npos);
    // Clears the output, so that the next date cannot be found in documents left by an earlier
    // run.
    std::filesystem::remove_all(outDir);
  }

  GeneratorRun run = runGenerator(kModelDir + "Pomvik2_PomvikFlat_table.json", outDir, dir_ + "/stderr");
  // Fatal, since after a failed run the comparisons below would only repeat the same failure for
  // each file.
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  for (const char* name : {"Pomvik2_PomvikFlat_documents.h", "Pomvik2_PomvikFlat_documents.cpp",
                           "Pomvik2_PomvikFlat_config.h", "Pomvik2_PomvikFlat_init.xml",
                           "Pomvik2_PomvikFlat_info.xml", "modelDescription.xml"}) {
    SCOPED_TRACE(name);
    std::string built = readFile(kGeneratedDir + name);
    // Two missing files would both read as empty and compare equal, so the build's file is checked
    // first.
    ASSERT_FALSE(built.empty());
    // Compared inside EXPECT_TRUE, so a difference does not print both documents in full.
    EXPECT_TRUE(readFile(outDir + "/" + name) == built);
  }
}

}  // namespace

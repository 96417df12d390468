// The CSV result writer: the header and the lines byte for byte, the cpu-time
// column, quotes in names and texts, and the failures: a file that cannot be
// opened, a full disk and a closed stream found at emit or at free.

#include "simulation/results/simulation_result_csv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/result_writer_fixture.h"

namespace {


std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

class CsvWriter : public ::testing::Test {
 protected:
  void TearDown() override {
    run.freeWriter();
    crv_reset_sim_result();
  }
  LogCapture log;
  TempDir dir;
  WriterRun run{RunModel::Pomvik};
};

TEST_F(CsvWriter, HeaderAndFirstLineOfTheModelByteForByte) {
  ASSERT_TRUE(run.ok());
  const std::string file = dir.path() + "/Pomvik2.PomvikFlat_res.csv";
  ASSERT_EQ(run.write("csv", file), "");
  const std::string text = crvReadFile(file);
  const std::vector<std::string> lines = linesOf(text);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "\"time\",\"V1\",\"V2\",\"der(V1)\",\"der(V2)\",\"p1\",\"p2\",\"q1\",\"q2\",\n");
  EXPECT_EQ(lines[1], "0,200,50,-50,50,100,50,-50,50,");
  /* 0.1 prints as 0.1, and every line has nine fields and its last comma */
  EXPECT_EQ(lines[2].substr(0, 4), "0.1,");
  EXPECT_EQ(lines[11].substr(0, 2), "1,");
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 9) << lines[i];
    EXPECT_EQ(lines[i].back(), ',');
  }
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(CsvWriter, TheCpuColumnFollowsTime) {
  ASSERT_TRUE(run.ok());
  const std::string file = dir.path() + "/cpu.csv";
  ASSERT_EQ(run.write("csv", file, 1), "");
  const std::vector<std::string> lines = linesOf(crvReadFile(file));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "\"time\",\"$cpuTime\",\"V1\",\"V2\",\"der(V1)\",\"der(V2)\",\"p1\",\"p2\",\"q1\",\"q2\",");
  double previous = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    std::istringstream in(lines[i]);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    ASSERT_EQ(fields.size(), 10u);
    const double cpu = strtod(fields[1].c_str(), nullptr);
    EXPECT_GE(cpu, previous); /* the whole-run timer only grows */
    previous = cpu;
    if (i == 1) {
      EXPECT_EQ(fields[2], "200");
    }
  }
}

/* Quotes inside names and texts are doubled, so that Python's csv module
 * reads the original texts back; commas inside stay inside their field. */
TEST(CsvQuotes, AreDoubledInNamesAndTexts) {
  LogCapture log;
  WriterRun run(RunModel::Kit, "s.*");
  ASSERT_TRUE(run.ok());
  TempDir dir;
  const std::string file = dir.path() + "/q.csv";
  ASSERT_EQ(run.write("csv", file), "");
  const std::vector<std::string> lines = linesOf(crvReadFile(file));
  ASSERT_EQ(lines.size(), 12u);
  /* (the time alias "at" is never filtered) */
  EXPECT_EQ(lines[0], "\"time\",\"s\"\"q\",\"at\",\"sa\",");
  EXPECT_EQ(lines[1], "0,\"\",0,\"\",");
  EXPECT_EQ(lines[2], "0.1,\"plain\",0.1,\"plain\",");
  EXPECT_EQ(lines[3], "0.2,\"he said \"\"a, b\"\"\",0.2,\"he said \"\"a, b\"\"\",");

  CRV_REQUIRE_PYTHON("csv");
  Series got;
  std::vector<std::string> header;
  std::string error;
  ASSERT_TRUE(readCsvWithPython(file, {"s\"q", "sa"}, &got, &error, &header)) << error;
  EXPECT_EQ(header, (std::vector<std::string>{"time", "s\"q", "at", "sa"}));
  EXPECT_EQ(got.texts["s\"q"], run.truth().texts["s\"q"]);
  EXPECT_EQ(got.texts["sa"], run.truth().texts["sa"]);
}

/* A text longer than the line the writer builds in memory reaches the file
 * whole, its quotes doubled across the pieces. */
TEST(CsvQuotes, ATextLongerThanTheLineBufferIsWrittenWhole) {
  LogCapture log;
  WriterRun run(RunModel::Kit, "s.*");
  ASSERT_TRUE(run.ok());
  TempDir dir;
  const std::string file = dir.path() + "/long.csv";
  std::string text, quoted;
  for (int i = 0; i < 3000; ++i) {
    text += i % 3 ? "ab" : "\"c";
    quoted += i % 3 ? "ab" : "\"\"c";
  }
  ASSERT_EQ(run.init("csv", file), "");
  ASSERT_EQ(run.writeParameters(), "");
  ASSERT_EQ(run.emit(1), "");
  run.r.t.data.localData[0]->stringVars[0] = text.c_str();
  ASSERT_EQ(run.emitAsSet(), "");
  ASSERT_EQ(run.emit(2), "");
  ASSERT_EQ(run.freeWriter(), "");
  const std::vector<std::string> lines = linesOf(crvReadFile(file));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "0.1,\"plain\",0.1,\"plain\",");
  EXPECT_TRUE(lines[2] == "0.1,\"" + quoted + "\",0.1,\"" + quoted + "\",") << lines[2].substr(0, 40);
  EXPECT_EQ(lines[3], "0.2,\"he said \"\"a, b\"\"\",0.2,\"he said \"\"a, b\"\"\",");
}

TEST(CsvKit, IntegersBooleansAndAliasesAsTheirTypesPrint) {
  LogCapture log;
  WriterRun run(RunModel::Kit);
  ASSERT_TRUE(run.ok());
  TempDir dir;
  const std::string file = dir.path() + "/kit.csv";
  ASSERT_EQ(run.write("csv", file), "");
  const std::vector<std::string> lines = linesOf(crvReadFile(file));
  ASSERT_EQ(lines.size(), 12u);
  /* variables by type, then the aliases of variables and of time by type;
   * the aliases of parameters (aP, aBP) are left out */
  EXPECT_EQ(lines[0],
            "\"time\",\"x\",\"der(x)\",\"y\",\"h\",\"i\",\"b0\",\"b1\",\"s\"\"q\",\"my\",\"at\",\"mi\",\"nb\","
            "\"sa\",");
  /* point 1: t = 0.1, y = e^-0.1 / 3, i = -4, b0 = 1, b1 = 0 */
  char expected[256];
  snprintf(expected, sizeof expected, "0.1,1.1,1,%.16g,100,-4,1,0,\"plain\",%.16g,0.1,4,0,\"plain\",", exp(-0.1) / 3,
           -exp(-0.1) / 3);
  EXPECT_EQ(lines[2], expected);
}

/* ------------------------------------------------------------ failures */

TEST_F(CsvWriter, AFileThatCannotBeOpenedRaisesWithItsName) {
  ASSERT_TRUE(run.ok());
  const std::string plain = dir.write("plain", "x");
  for (const std::string& path : {dir.path() + "/no/such/dir/r.csv", plain + "/r.csv"}) {
    SCOPED_TRACE(path);
    const std::string reason =
        path.find("no/such") != std::string::npos ? "No such file or directory" : "Not a directory";
    EXPECT_EQ(run.init("csv", path), "Error, couldn't create output file: [" + path + "] because of " + reason);
    EXPECT_EQ(sim_result.storage, nullptr);
    /* what the driver does after the jump */
    EXPECT_EQ(run.emit(0), "");
    EXPECT_EQ(run.freeWriter(), "");
    EXPECT_EQ(run.freeWriter(), "");
  }
}

/* The file's descriptor is pointed at a full device behind the writer's back. */
void makeFull(FILE* stream) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ASSERT_GE(dup2(full, fileno(stream)), 0);
  close(full);
}

TEST_F(CsvWriter, AFullDiskIsFoundAtFreeWhenTheLinesFitTheBuffer) {
  ASSERT_TRUE(run.ok());
  const std::string expected = "Error while writing file /dev/full";
  EXPECT_EQ(run.init("csv", "/dev/full"), ""); /* the header waits in the buffer */
  EXPECT_EQ(run.emit(0), "");
  EXPECT_EQ(run.freeWriter(), expected);
  EXPECT_EQ(sim_result.storage, nullptr);
  EXPECT_EQ(run.freeWriter(), "");
}

TEST_F(CsvWriter, AFullDiskIsFoundAtTheEmitThatFillsTheBuffer) {
  ASSERT_TRUE(run.ok());
  const std::string file = dir.path() + "/full.csv";
  ASSERT_EQ(run.init("csv", file), "");
  makeFull((FILE*)sim_result.storage);
  std::string error;
  int emitted = 0;
  while ((error = run.emit(emitted % WriterRun::kPoints)).empty() && emitted < 100000) ++emitted;
  EXPECT_EQ(error, "Error while writing file " + file);
  EXPECT_GT(emitted, 1);
  EXPECT_EQ(sim_result.storage, nullptr); /* closed before the error passed on */
  EXPECT_EQ(run.emit(0), "");             /* a failed writer writes no more */
  EXPECT_EQ(run.freeWriter(), "");
}

TEST_F(CsvWriter, AClosedStreamIsFoundAtFree) {
  ASSERT_TRUE(run.ok());
  const std::string file = dir.path() + "/closed.csv";
  ASSERT_EQ(run.init("csv", file), "");
  EXPECT_EQ(run.emit(0), "");
  ASSERT_EQ(close(fileno((FILE*)sim_result.storage)), 0);
  EXPECT_EQ(run.freeWriter(), "Error while writing file " + file);
  EXPECT_EQ(sim_result.storage, nullptr);
}

}  // namespace

/*
 * Checks how a text table of times and input values is loaded, interpolated and freed, on a model
 * built in memory. A test builds the model, writes a fixture file, names it through a global flag
 * and loads it, then sets the model time and reads back the inputs that the update wrote. The
 * update's result tells the cases apart: 1 for a time that hits a row, 0 for a value computed or
 * held, -1 when no table drives the inputs. The model must be built before a table is loaded or a
 * time is set, because both work on its record. The flag and the working directory are
 * process-wide, so each test that changes them puts them back.
 */
#include "simulation/external_input.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_model.h"
#include "util/error_stream.h"
#include "util/flags.h"

namespace {

/* A temporary directory holding the fixture files, removed afterwards. */
class TempDir {
 public:
  // mkdtemp writes the chosen name over the X's in place, so pattern has to be a writable array
  // and not a pointer to a literal.
  TempDir() {
    char pattern[] = "/tmp/crv_exinput_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  // The files go first because rmdir removes nothing but an empty directory. A name written twice
  // is listed twice; its second unlink merely fails.
  ~TempDir() {
    for (auto& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  std::string write(const std::string& name, const std::string& content) {
    std::string file = path_ + "/" + name;
    // Binary mode keeps "\r\n" and control bytes exactly as the test spells them. Writing a name
    // again truncates the earlier file.
    FILE* f = fopen(file.c_str(), "wb");
    if (f) {
      fwrite(content.data(), 1, content.size(), f);
      fclose(f);
    }
    files_.push_back(file);
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

/* Names the table through the flag exInputFile while alive. */
class NamedFile {
 public:
  // The flag table holds a bare pointer, so the object keeps its own copy of the path for that
  // pointer to refer to.
  explicit NamedFile(const std::string& path) : path_(path) {
    crv_flag[FLAG_EX_INPUT_FILE] = 1;
    crv_flagValue[FLAG_EX_INPUT_FILE] = path_.c_str();
  }
  // Sets the flag to unset, not to what it was before, so two of these should not overlap. The
  // pointer is cleared before path_ is destroyed.
  ~NamedFile() {
    crv_flag[FLAG_EX_INPUT_FILE] = 0;
    crv_flagValue[FLAG_EX_INPUT_FILE] = nullptr;
  }

 private:
  std::string path_;
};

class ExternalInput : public ::testing::Test {
 protected:
  // localData and inputVars, which at() and u() read, are there after this call, so it comes first
  // in a test.
  void build(long inputs) {
    TEST_MODEL_COUNTS c{};
    c.nStates = 1;
    c.nInputVars = inputs;
    ASSERT_TRUE(inst.build(c));
  }
  /* Loads the table from content (named by the flag); true when it threw. */
  bool load(const std::string& content, std::string* message = nullptr) {
    std::string file = dir.write("table.csv", content);
    // The name is withdrawn when load returns. Later calls of at() therefore work on the table in
    // memory, not on the file.
    NamedFile named(file);
    return crvThrows(&inst.threadData, [&] { externalInputallocate(&inst.data); }, message);
  }
  // The update takes its time from localData[0], the current time point, and puts the values in
  // inputVars, where u() finds them.
  int at(double time) {
    inst.data.localData[0]->timeValue = time;
    return externalInputUpdate(&inst.data);
  }
  double u(int k = 0) const { return inst.data.simulationInfo.inputVars[k]; }
  EXTERNAL_INPUT& table() { return inst.data.simulationInfo.externalInput; }
  // Runs before the members are destroyed, so inst.data is still there. Tests that already freed
  // the table rely on a second free being harmless.
  void TearDown() override { externalInputFree(&inst.data); }

  LogCapture log;
  TempDir dir;
  TestInstance inst;
};

TEST_F(ExternalInput, InterpolatesAndExtrapolatesLinearly) {
  build(1);
  ASSERT_FALSE(load("time u\n0 1\n1 3\n2 5\n"));
  ASSERT_EQ(table().active, 1);
  EXPECT_EQ(table().nRows, 3);
  EXPECT_EQ(table().nRowsCounted, 3);
  EXPECT_EQ(table().currentRow, 0);

  // The rows lie on u = 1 + 2t. Time 3.0 extends the last segment, 5 + 1 * 2 = 7, and -1.0 extends
  // the first, 1 - 1 * 2 = -1. The times jump both ways, so a lookup that could move only forward
  // from the row of the previous call would fail.
  struct {
    double time;
    int result;
    double value;
  } steps[] = {{0.5, 0, 2.0}, {1.0, 1, 3.0}, {3.0, 0, 7.0}, {-1.0, 0, -1.0}, {0.0, 1, 1.0},
               {1.5, 0, 4.0}, {2.0, 1, 5.0}, {0.25, 0, 1.5}, {2.5, 0, 6.0}};
  for (auto& s : steps) {
    EXPECT_EQ(at(s.time), s.result) << s.time;
    EXPECT_DOUBLE_EQ(u(), s.value) << s.time;
  }
}

TEST_F(ExternalInput, TheSameValuesBackwardsAsForwards) {
  build(2);
  ASSERT_FALSE(load("time a b\n0 0 10\n1 1 10\n2 4 10\n3 9 0\n4 16 0\n"));
  const double times[] = {-0.5, 0.0, 0.3, 1.0, 1.7, 2.0, 2.5, 3.0, 3.9, 4.0, 5.0};
  double a[11], b[11];
  int r[11];
  for (int i = 0; i < 11; ++i) {
    r[i] = at(times[i]);
    a[i] = u(0);
    b[i] = u(1);
  }
  // Five rows make four segments. Past the end the current row is 3, where the last segment
  // starts, and not 4, which has no row behind it to interpolate towards.
  EXPECT_EQ(table().currentRow, 3);
  // The comparison is exact, not within a tolerance: a value must depend on the time alone and not
  // on the direction from which the lookup reached it.
  for (int i = 10; i >= 0; --i) {
    EXPECT_EQ(at(times[i]), r[i]) << times[i];
    EXPECT_EQ(u(0), a[i]) << times[i];
    EXPECT_EQ(u(1), b[i]) << times[i];
  }
  EXPECT_EQ(table().currentRow, 0);
  /* checks against the straight lines between the rows */
  EXPECT_DOUBLE_EQ(a[2], 0.3);
  EXPECT_DOUBLE_EQ(a[4], 1.0 + 0.7 * 3.0);
  // Time 2.5 is halfway between the rows with 10 and 0.
  EXPECT_DOUBLE_EQ(b[6], 5.0);
  EXPECT_EQ(b[4], 10.0); /* equal neighbours are copied, not computed */
  // Time 5.0 is one unit past the last row, so the last step is repeated: 16 + (16 - 9) = 23.
  EXPECT_DOUBLE_EQ(a[10], 23.0);
  EXPECT_DOUBLE_EQ(a[0], -0.5);
}

TEST_F(ExternalInput, CarriageReturnsAndBlankLinesAreWhiteSpace) {
  build(1);
  ASSERT_FALSE(load("time;u\r\n\r\n0\t1\r\n  1   3 \r\n\n2 5\r\n\n"));
  // The file has seven line ends; less the header's, six are counted, blank lines included. nRows
  // holds the rows really read.
  EXPECT_EQ(table().nRowsCounted, 6);
  EXPECT_EQ(table().nRows, 3);
  EXPECT_EQ(at(1.5), 0);
  EXPECT_DOUBLE_EQ(u(), 4.0);
}

TEST_F(ExternalInput, ALastLineWithoutLineEndIsNotRead) {
  build(1);
  ASSERT_FALSE(load("time u\n0 1\n1 3\n2 5"));
  EXPECT_EQ(table().nRows, 2);
  EXPECT_EQ(table().t[1], 1.0);
  EXPECT_EQ(log.take(),
            "stdout            | warning | External input file " + dir.path() +
                "/table.csv: line 4 has no line end and is not read.\n");
  EXPECT_EQ(at(2.0), 0); /* extrapolated from the first two rows */
  // The unread row would give 5 at time 2 as well, so the value proves nothing by itself. The
  // result 0 instead of 1 shows that the row is absent.
  EXPECT_DOUBLE_EQ(u(), 5.0);
}

TEST_F(ExternalInput, AModelWithoutInputsReadsOnlyTimes) {
  build(0);
  // With no inputs a row is a single number, the time. The results are all there is to check.
  ASSERT_FALSE(load("time\n0\n1\n2\n"));
  EXPECT_EQ(table().nRows, 3);
  EXPECT_EQ(at(1.0), 1);
  EXPECT_EQ(at(0.5), 0);
  EXPECT_EQ(at(7.0), 0);
}

TEST_F(ExternalInput, RepeatedTimesGiveFiniteValues) {
  build(1);
  /* a step at t = 1, and repeated times at both ends of the table */
  ASSERT_FALSE(load("time u\n0 1\n0 2\n1 2\n1 10\n2 10\n2 20\n"));
  // The segment runs from the second row at time 0 to the first row at time 1, both 2.0. Starting
  // from the first row at 0 would give 1.5.
  EXPECT_EQ(at(0.5), 0);
  EXPECT_DOUBLE_EQ(u(), 2.0);
  EXPECT_EQ(at(1.5), 0);
  EXPECT_DOUBLE_EQ(u(), 10.0);
  // Two rows share this time. Either one's value is accepted, but not a mixture of them.
  EXPECT_EQ(at(1.0), 1);
  EXPECT_TRUE(u() == 2.0 || u() == 10.0);
  // The last two rows share time 2, so a slope taken from them would be 10 / 0.
  EXPECT_EQ(at(3.0), 0);
  EXPECT_EQ(u(), 20.0); /* past the end: the last row holds */
  EXPECT_EQ(at(-1.0), 0);
  EXPECT_EQ(u(), 1.0); /* before the start: the first row holds */
  EXPECT_EQ(at(2.0), 1);
  EXPECT_TRUE(isfinite(u()));
}

TEST_F(ExternalInput, TheTableIsPrintedOnSimulationLog) {
  build(2);
  useStream[LOG_SIMULATION] = 1;
  // The table is printed during the load, so the capture has to start before it.
  FdCapture out(1);
  ASSERT_FALSE(load("time a b\n0 1 2\n0.5 3 4\n"));
  std::string text = out.finish();
  const std::string bar(56, '=');
  EXPECT_EQ(text, "\nExternal Input\n" + bar +
                      "\nInput: t=0.000000   \tu1(t)= 1.000000 \tu2(t)= 2.000000 \t"
                      "\nInput: t=0.500000   \tu1(t)= 3.000000 \tu2(t)= 4.000000 \t\n" +
                      bar + "\n");
}

TEST_F(ExternalInput, AMissingDefaultFileLeavesTheTableInactive) {
  build(1);
  char kept[PATH_MAX];
  ASSERT_NE(getcwd(kept, sizeof(kept)), nullptr);
  // No flag is set here, so the default name is looked up in the working directory, which is an
  // empty one now.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(externalInputallocate(&inst.data), 0);
  // The working directory belongs to the whole process; left changed, it would carry over into
  // later tests.
  ASSERT_EQ(chdir(kept), 0);
  EXPECT_EQ(table().active, 0);
  EXPECT_EQ(at(0.0), -1);
  EXPECT_EQ(log.text(), "");
}

TEST_F(ExternalInput, TheDefaultFileIsReadFromTheWorkingDirectory) {
  build(1);
  dir.write("externalInput.csv", "t u\n0 0\n2 1\n");
  char kept[PATH_MAX];
  ASSERT_NE(getcwd(kept, sizeof(kept)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(externalInputallocate(&inst.data), 0);
  ASSERT_EQ(chdir(kept), 0);
  EXPECT_EQ(at(1.0), 0);
  EXPECT_DOUBLE_EQ(u(), 0.5);
}

TEST_F(ExternalInput, AMissingNamedFileWarns) {
  build(1);
  std::string missing = dir.path() + "/missing.csv";
  NamedFile named(missing);
  // A named file that is missing still returns 0 and does not throw. Unlike the missing default
  // file, it leaves a warning.
  EXPECT_EQ(externalInputallocate(&inst.data), 0);
  EXPECT_EQ(table().active, 0);
  EXPECT_EQ(at(0.0), -1);
  EXPECT_EQ(log.text(), "stdout            | warning | CRV can't find the file " + missing + ".\n");
}

TEST_F(ExternalInput, FreeReleasesOnceAndTheUpdateStops) {
  build(1);
  ASSERT_FALSE(load("time u\n0 1\n1 3\n"));
  EXPECT_EQ(externalInputFree(&inst.data), 0);
  EXPECT_EQ(table().active, 0);
  EXPECT_EQ(table().u, nullptr);
  EXPECT_EQ(at(0.5), -1);
  // The second free finds an inactive table with null pointers. TearDown makes a third call.
  EXPECT_EQ(externalInputFree(&inst.data), 0);
}

TEST_F(ExternalInput, LoadingAgainReplacesTheTable) {
  build(1);
  ASSERT_FALSE(load("time u\n0 1\n1 3\n"));
  // No free comes between the two loads. At 0.5 the old table would give 2, the new one gives (10
  // + 30) / 2 = 20.
  ASSERT_FALSE(load("time u\n0 10\n1 30\n2 50\n"));
  EXPECT_EQ(table().nRows, 3);
  EXPECT_EQ(at(0.5), 0);
  EXPECT_DOUBLE_EQ(u(), 20.0);
}

TEST_F(ExternalInput, HandFilledShortTablesAreNotReadBeyond) {
  build(1);
  /* a record that some other code filled: one row, then none */
  EXTERNAL_INPUT& ei = table();
  ei.active = 1;
  ei.nRowsCounted = 1;
  ei.nRows = 1;
  // This index lies outside the single row, so the update must check it against nRows before it
  // reads a row.
  ei.currentRow = 5;
  // Heap blocks, because TearDown hands this record to externalInputFree.
  ei.t = (double*)calloc(1, sizeof(double));
  ei.u = (double**)calloc(1, sizeof(double*));
  ei.u[0] = (double*)calloc(1, sizeof(double));
  ei.t[0] = 1.0;
  ei.u[0][0] = 4.0;
  EXPECT_EQ(at(1.0), 1);
  EXPECT_EQ(u(), 4.0);
  EXPECT_EQ(at(3.0), 0);
  EXPECT_EQ(u(), 4.0);
  ei.nRows = 0;
  // A marker unlike the 4.0 of the table: if it is still there after the update, nothing was
  // written. The table is still marked active, so nRows = 0 alone has to stop the update.
  inst.data.simulationInfo.inputVars[0] = -1.0;
  EXPECT_EQ(at(1.0), -1);
  EXPECT_EQ(u(), -1.0);
}

TEST_F(ExternalInput, ADirectoryIsAnErrorNotAnEmptyTable) {
  build(1);
  NamedFile named(dir.path());
  std::string message;
  // On Linux a directory can be opened for reading and fails at the first read, so the error has
  // to be noticed there and not taken for the end of the file.
  EXPECT_TRUE(crvThrows(&inst.threadData, [&] { externalInputallocate(&inst.data); }, &message));
  EXPECT_EQ(message, "External input file " + dir.path() + " could not be read: Is a directory");
  EXPECT_EQ(table().active, 0);
}

/* Rows are numbers separated by any white space, line ends included. */
TEST_F(ExternalInput, RowsMayBeWrappedOverLinesOrShareALine) {
  struct Case {
    const char* label;
    const char* content;
  } cases[] = {
      {"one row per line", "time a b\n0 1 10\n1 3 20\n2 5 30\n"},
      {"each row over two lines", "time a b\n0 1\n10\n1\n3 20\n2 5\n  30\n"},
      {"each number on its own line", "time a b\n0\n1\n10\n1\n3\n20\n2\n5\n30\n"},
      {"all rows on one line", "time a b\n0 1 10 1 3 20 2 5 30\n"},
      {"a row ending mid-line", "time a b\n0 1 10 1\n3 20 2 5\n30\n"},
  };
  build(2);
  for (const Case& c : cases) {
    ASSERT_FALSE(load(c.content)) << c.label;
    EXPECT_EQ(log.take(), "") << c.label;
    ASSERT_EQ(table().nRows, 3) << c.label;
    // The line ends behind the header number 3, 6, 9, 1 and 3 in the five cases. With all rows on
    // one line that count is too small for three rows, so it has to be raised.
    EXPECT_GE(table().nRowsCounted, 3) << c.label;
    const double times[] = {0.0, 1.0, 2.0};
    const double a[] = {1.0, 3.0, 5.0};
    const double b[] = {10.0, 20.0, 30.0};
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(table().t[j], times[j]) << c.label;
      EXPECT_EQ(table().u[j][0], a[j]) << c.label;
      EXPECT_EQ(table().u[j][1], b[j]) << c.label;
    }
    EXPECT_EQ(at(1.5), 0) << c.label;
    EXPECT_DOUBLE_EQ(u(0), 4.0) << c.label;
    EXPECT_DOUBLE_EQ(u(1), 25.0) << c.label;
    // Each case starts from an inactive table, so rows left by the one before cannot make it pass.
    externalInputFree(&inst.data);
  }
}

TEST_F(ExternalInput, ManyRowsOnFewLinesAllLoad) {
  /* more rows than line ends: the row arrays grow */
  build(0);
  std::string content = "time\n";
  for (int k = 0; k < 100; ++k) content += std::to_string(k) + " ";
  content += "\n";
  // One line end stands behind the header against 100 rows. The last row is checked below because
  // growing the arrays must not lose any.
  ASSERT_FALSE(load(content));
  ASSERT_EQ(table().nRows, 100);
  EXPECT_GE(table().nRowsCounted, 100);
  EXPECT_EQ(table().t[99], 99.0);
  EXPECT_EQ(at(99.0), 1);
}

TEST_F(ExternalInput, ACleanFileLoadsWithoutAWord) {
  build(2);
  // Both descriptors are captured besides the log, so text that bypasses the log is noticed too.
  FdCapture err(2);
  FdCapture out(1);
  ASSERT_FALSE(load("time a b\n0 1 2\n0.5 3 4\n1 5 6\n"));
  EXPECT_EQ(out.finish(), "");
  EXPECT_EQ(err.finish(), "");
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(table().active, 1);
  EXPECT_EQ(table().nRows, 3);
}

/* A header with no rows behind it drives nothing: the table stays inactive
 * and the inputs keep their start values, with a warning that says so. */
TEST_F(ExternalInput, AHeaderWithoutRowsKeepsTheStartValues) {
  // The last content does have a row, but its line has no end and is dropped. That adds a warning
  // of its own, which is why the log is searched below and not compared whole.
  for (const char* content : {"time u\n", "time u\n\n  \n", "time u\n0 1"}) {
    build(1);
    inst.data.simulationInfo.inputVars[0] = 7.0; /* the start value */
    ASSERT_FALSE(load(content)) << content;
    EXPECT_EQ(table().active, 0) << content;
    EXPECT_EQ(table().u, nullptr);
    EXPECT_EQ(table().t, nullptr);
    const std::string text = log.take();
    EXPECT_TRUE(contains(text, "stdout            | warning | External input file " + dir.path() +
                                   "/table.csv has no rows; the inputs keep their start values.\n"))
        << text;
    EXPECT_EQ(at(0.5), -1);
    EXPECT_EQ(u(), 7.0);
    // The next pass builds the model again in the same instance.
    inst.release();
  }
}

/* One row holds at every time: a constant input. */
TEST_F(ExternalInput, OneRowHoldsAtEveryTime) {
  // The three contents all come to the row (2, 4): plain, wrapped over two lines, and followed by
  // a line without an end that is not read.
  for (const char* content : {"time u\n2 4\n", "time u\n2\n4\n", "time u\n2 4\n3 5"}) {
    build(1);
    ASSERT_FALSE(load(content)) << content;
    ASSERT_EQ(table().active, 1) << content;
    EXPECT_EQ(table().nRows, 1) << content;
    const struct {
      double time;
      int result;
    } steps[] = {{2.0, 1}, {0.0, 0}, {-5.0, 0}, {2.5, 0}, {100.0, 0}, {2.0, 1}};
    // One row gives no slope, so its value holds on both sides. Only the time 2.0 itself yields 1.
    for (auto& s : steps) {
      EXPECT_EQ(at(s.time), s.result) << content << " at " << s.time;
      EXPECT_EQ(u(), 4.0) << content << " at " << s.time;
    }
    externalInputFree(&inst.data);
    log.take();
    inst.release();
  }
}

/* ------------------------------------------------------------- bad files */

struct BadFile {
  // Also the name of the generated test, so it must be unique and made of characters that
  // GoogleTest allows in names.
  const char* label;
  long inputs;
  const char* content;
  const char* message; /* behind "External input file <path>" */
};

// GoogleTest finds this function by argument type and prints the label for a failing case instead
// of the bytes of the struct.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.label; }


// ExternalInput already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ExternalInputBadFile : public ExternalInput, public ::testing::WithParamInterface<BadFile> {};

TEST_P(ExternalInputBadFile, FailsWithItsMessageAndKeepsNothing) {
  const BadFile& c = GetParam();
  build(c.inputs);
  std::string message;
  EXPECT_TRUE(load(c.content, &message));
  EXPECT_EQ(message, "External input file " + dir.path() + "/table.csv" + c.message);
  // A failed load must not leave a half-filled table: inactive, with both pointers null, it lets
  // the update and the free in TearDown run as if nothing had been loaded.
  EXPECT_EQ(table().active, 0);
  EXPECT_EQ(table().u, nullptr);
  EXPECT_EQ(table().t, nullptr);
  EXPECT_EQ(at(0.0), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExternalInputBadFile,
    ::testing::Values(
        BadFile{"word", 1, "time u\n0 1\n1 abc\n", ", line 3: \"abc\" is not a number (values are separated by white space)."},
        BadFile{"commas", 1, "time,u\n0,1\n1,3\n", ", line 2: \"0,1\" is not a number (values are separated by white space)."},
        BadFile{"trailingJunk", 1, "time u\n0 1\n1 3x\n", ", line 3: \"3x\" is not a number (values are separated by white space)."},
        BadFile{"controlBytes", 1, "time u\n0 1\n1 \x01\x02\n",
                ", line 3: \"??\" is not a number (values are separated by white space)."},
        BadFile{"longToken", 1,
                "time u\n0 1\n1 "
                "1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111"
                "1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111x\n",
                ", line 3: \"1111111111111111111111111111111111111111\" is not a number (values are separated by white "
                "space)."},
        BadFile{"nan", 1, "time u\n0 1\n1 nan\n", ", line 3: \"nan\" is not a finite number."},
        BadFile{"infiniteTime", 1, "time u\n0 1\ninf 3\n", ", line 3: \"inf\" is not a finite number."},
        BadFile{"overflow", 1, "time u\n0 1\n1 1e999\n", ", line 3: \"1e999\" is not a finite number."},
        /* a row missing a value in the middle takes the next line's first
         * number, so that the last row comes out short */
        BadFile{"shortRowInTheMiddle", 2, "time a b\n0 1 2\n1 3\n2 5 6\n",
                ", line 4: the row has 2 of its 3 values (the time and one value per input)."},
        BadFile{"wrappedRowCutShort", 2, "time a b\n0 1 2\n1\n3\n",
                ", line 3: the row has 2 of its 3 values (the time and one value per input)."},
        BadFile{"rowCutShortByAnUnendedLine", 1, "time u\n0 1\n1\n3",
                ", line 3: the row has 1 of its 2 values (the time and one value per input)."},
        BadFile{"shortLastRow", 1, "time u\n0 1\n1 3\n2\n",
                ", line 4: the row has 1 of its 2 values (the time and one value per input)."},
        /* a number too many begins a row of its own, which is then short */
        BadFile{"longRow", 1, "time u\n0 1\n1 3 4\n",
                ", line 3: the row has 1 of its 2 values (the time and one value per input)."},
        BadFile{"wordInAWrappedRow", 2, "time a b\n0 1\n2\n1 x 4\n",
                ", line 4: \"x\" is not a number (values are separated by white space)."},
        BadFile{"decreasingTimeInAWrappedRow", 1, "time u\n0\n1\n2 3 1\n5\n",
                ", line 4: the time 1 is earlier than the time 2 of the row before; times must not decrease."},
        BadFile{"decreasingTime", 1, "time u\n0 1\n2 3\n1 5\n",
                ", line 4: the time 1 is earlier than the time 2 of the row before; times must not decrease."}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.label); });

/* A file without any line end is a runtime error naming the file: a reader
 * never ends the process it runs in (an FMU's host, say); the standalone
 * entry turns the error into its failure status. Nothing stays allocated. */
TEST(ExternalInputBadFile, AFileWithoutLineEndsIsARuntimeError) {
  TempDir dir;
  // The second content is one unended line, so it counts as empty too although it holds numbers.
  for (const char* content : {"", "time u 0 1 1 3"}) {
    SCOPED_TRACE(content);
    std::string file = dir.write("empty.csv", content);
    TestInstance inst;
    TEST_MODEL_COUNTS c{};
    c.nInputVars = 1;
    ASSERT_TRUE(inst.build(c));
    NamedFile named(file);
    LogCapture log;
    std::string message;
    EXPECT_TRUE(crvThrows(&inst.threadData, [&] { externalInputallocate(&inst.data); }, &message));
    // This message has a colon behind "file", unlike those of the table above.
    EXPECT_EQ(message, "External input file: " + file + " is empty!");
    EXPECT_EQ(inst.data.simulationInfo.externalInput.active, 0);
    // This test has no fixture and so no TearDown; it frees the table itself, which also shows
    // that a free after a failed load is accepted.
    externalInputFree(&inst.data);
  }
}

}  // namespace

/*
 * Builds small level-4 MAT result files in memory, writes them to a temporary file and checks what
 * the reader makes of them: names, parameters, interpolated values, cached columns and error
 * texts. Most tests take baseContent, change a detail, turn it into bytes with mat4Build and pass
 * these to openBytes, which fills the fixture's reader; val then looks a name up in that reader,
 * so it needs a successful open first. Broken files come from cutting a valid image short,
 * patching its header or data, or building it from inconsistent content. The last tests check the
 * element lengths and transpositions by themselves and compare the reader with scipy.
 */
#include "util/read_matlab4.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/mat4_writer.h"

namespace {

/* Eight signals: the time, x (signal 2) with an event at 0.75, and s3..s8
 * with s_k(t) = 10k + k t. Aliases and parameters point into them. The times
 * are binary fractions, so that single precision keeps them exact. */
Mat4Content baseContent(bool binNormal = false, bool singlePrecision = false) {
  Mat4Content c;
  c.binNormal = binNormal;
  c.singlePrecision = singlePrecision;
  // The first number picks the matrix: 1 is data_1 with the parameters, 2 is data_2 with the
  // signals. The second is the one-based row there, and a minus sign negates the value. So minusP
  // with {1, -2} reads row 2 of data_1 and gives -5.
  c.entries = {
      {"time", "Simulation time [s]", {2, 1, 0, -1}},
      {"x", "the state", {2, 2, 0, -1}},
      {"s3", "", {2, 3, 0, -1}},
      {"s4", "", {2, 4, 0, -1}},
      {"s5", "", {2, 5, 0, -1}},
      {"s6", "", {2, 6, 0, -1}},
      {"s7", "", {2, 7, 0, -1}},
      {"s8", "eighth", {2, 8, 0, -1}},
      {"minusS8", "negated alias", {2, -8, 0, -1}},
      {"a b", "name with a space", {2, 3, 0, -1}},
      {"p", "a parameter", {1, 2, 0, 0}},
      {"q", "", {1, 3, 0, 0}},
      {"minusP", "negated parameter alias", {1, -2, 0, -1}},
  };
  // Row 1 of data_1 is the time, so element 0 holds the start and stop time; p and q follow as 5
  // and 7. Their start and stop values must agree, or the reader refuses the file.
  c.start = {0.0, 5.0, 7.0};
  c.stop = {1.0, 5.0, 7.0};
  // 0.75 appears twice to form the event: x is 4 just before it and 10 just after.
  const double times[] = {0.0, 0.375, 0.625, 0.75, 0.75, 1.0};
  const double xs[] = {0.0, 1.0, 3.0, 4.0, 10.0, 11.0};
  for (int i = 0; i < 6; ++i) {
    std::vector<double> point = {times[i], xs[i]};
    // For example s8 at 0.375 is 80 + 3 = 83. A distinct value per signal and time exposes a
    // mixed-up row or column.
    for (int k = 3; k <= 8; ++k) point.push_back(10.0 * k + k * times[i]);
    c.points.push_back(point);
  }
  return c;
}

class ReadMatlab4Test : public ::testing::Test {
 protected:
  Mat4TempFile file;
  MAT4_READER reader;
  // True once the reader has been passed to an open call, even a failed one; it then has to be
  // freed exactly once before reuse or at the end.
  bool open = false;

  void TearDown() override {
    if (open) crv_free_matlab4_reader(&reader);
  }
  /* Writes bytes and opens them; the reader is freed by TearDown either way. */
  const char* openBytes(const std::string& bytes) {
    // Lets a test open several files in a row, as the table-driven tests do, without leaking the
    // previous reader.
    if (open) crv_free_matlab4_reader(&reader);
    EXPECT_TRUE(mat4WriteFile(file.path(), bytes));
    const char* error = crv_new_matlab4_reader(file.path().c_str(), &reader);
    // Set whatever the result, because a failed open may leave a partly filled reader that still
    // goes through the free function.
    open = true;
    return error;
  }
  // Looks the name up and then its value at the given time. An expectedResult of 1 states that the
  // name exists but the value must be refused; callers then ignore the returned number.
  double val(const char* name, double time, int expectedResult = 0) {
    MAT4_VARIABLE* var = crv_matlab4_find_var(&reader, name);
    EXPECT_NE(var, nullptr) << name;
    if (!var) return NAN;
    double v = NAN;
    EXPECT_EQ(crv_matlab4_val(&v, &reader, var, time), expectedResult) << name << " at " << time;
    return v;
  }
};

struct Layout {
  bool binNormal;
  bool singlePrecision;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages.
void PrintTo(const Layout& l, std::ostream* os) {
  *os << (l.binNormal ? "binNormal" : "binTrans") << (l.singlePrecision ? " single" : " double");
}

class ReadMatlab4Layouts : public ReadMatlab4Test, public ::testing::WithParamInterface<Layout> {};

// The expected figures are the same for the four layouts, so storage order and precision must not
// show in any answer. Exact comparisons are possible because the sample times and values survive
// single precision.
TEST_P(ReadMatlab4Layouts, AnswersNamesParametersAndInterpolatedValues) {
  Layout l = GetParam();
  ASSERT_EQ(openBytes(mat4Build(baseContent(l.binNormal, l.singlePrecision)).bytes), nullptr);
  EXPECT_EQ(reader.entryCount, 13u);
  EXPECT_EQ(reader.nvar, 8u);
  EXPECT_EQ(reader.timeCount, 6u);
  // The time row of data_1 counts too: time, p and q.
  EXPECT_EQ(reader.paramCount, 3u);
  EXPECT_EQ(reader.isDouble, l.singlePrecision ? 0 : 1);
  // Strictly ascending, so the entries were reordered from the file, which starts with "time", and
  // no name occurs twice.
  for (uint32_t k = 1; k < reader.entryCount; ++k)
    EXPECT_LT(strcmp(reader.entries[k - 1].name, reader.entries[k].name), 0);

  EXPECT_EQ(crv_matlab4_startTime(&reader), 0.0);
  EXPECT_EQ(crv_matlab4_stopTime(&reader), 1.0);

  /* spaces are dropped from names, not from descriptions */
  MAT4_VARIABLE* ab = crv_matlab4_find_var(&reader, "ab");
  ASSERT_NE(ab, nullptr);
  EXPECT_STREQ(ab->description, "name with a space");
  EXPECT_EQ(crv_matlab4_find_var(&reader, "a b"), nullptr);
  EXPECT_EQ(crv_matlab4_find_var(&reader, "nothere"), nullptr);
  EXPECT_STREQ(crv_matlab4_find_var(&reader, "x")->description, "the state");

  EXPECT_EQ(val("p", 0.3), 5.0);
  EXPECT_EQ(val("q", 123.0), 7.0); /* parameters do not depend on the time */
  EXPECT_EQ(val("minusP", 0.3), -5.0);

  EXPECT_EQ(val("x", 0.5), 2.0);   /* midway between (0.375, 1) and (0.625, 3) */
  EXPECT_EQ(val("x", 0.75), 10.0); /* at an event: the later row */
  // Halfway between the later row at the event (0.75, 10) and (1, 11).
  EXPECT_EQ(val("x", 0.875), 10.5);
  EXPECT_EQ(val("x", 0.0), 0.0);
  EXPECT_EQ(val("x", 1.0), 11.0); /* the stop time is the last row */
  // Times outside the start and stop time are refused rather than extrapolated, even by a tiny
  // margin.
  val("x", 1.0 + 1e-9, 1);
  val("x", -1e-9, 1);
  // 80 + 8 * 0.5 = 84, and the alias with row -8 gives its negative.
  EXPECT_DOUBLE_EQ(val("s8", 0.5), 84.0);
  EXPECT_DOUBLE_EQ(val("minusS8", 0.5), -84.0);
  // The entry "a b" points to row 3, so this is 30 + 3 * 0.25.
  EXPECT_DOUBLE_EQ(val("ab", 0.25), 30.75);
  EXPECT_EQ(val("time", 0.5), 0.5);

  /* the negated column is a cache slot of its own */
  double* plain = crv_matlab4_read_vals(&reader, 8);
  double* negated = crv_matlab4_read_vals(&reader, -8);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(negated, nullptr);
  EXPECT_NE(plain, negated);
  // The table has two halves of nvar slots: row k is at k - 1 and row -k at nvar + k - 1. Rows 8
  // and -8 therefore use slots 7 and 15.
  EXPECT_EQ(reader.columns[7], plain);
  EXPECT_EQ(reader.columns[8 + 7], negated);
  for (int t = 0; t < 6; ++t) EXPECT_EQ(negated[t], -plain[t]);
  // A second request returns the cached column and does not allocate another.
  EXPECT_EQ(crv_matlab4_read_vals(&reader, 8), plain);
  // Rows run from 1 to 8 in either sign. INT_MIN is a case of its own because its negation does
  // not fit in an int.
  EXPECT_EQ(crv_matlab4_read_vals(&reader, 9), nullptr);
  EXPECT_EQ(crv_matlab4_read_vals(&reader, 0), nullptr);
  EXPECT_EQ(crv_matlab4_read_vals(&reader, INT_MIN), nullptr);

  double single = 0.0;
  // The row is one-based but the time index is zero-based: index 5 is the sixth and last point, t
  // = 1, where s5 is 55. Index 6 is already past the end.
  EXPECT_EQ(crv_matlab4_read_single_val(&single, &reader, -5, 5), 0);
  EXPECT_EQ(single, -(50.0 + 5.0));
  EXPECT_EQ(crv_matlab4_read_single_val(&single, &reader, 5, 6), 1);
  EXPECT_EQ(crv_matlab4_read_single_val(&single, &reader, 9, 0), 1);

  /* everything at once: the cached columns stay, the others are filled alike */
  ASSERT_EQ(crv_matlab4_read_all_vals(&reader), 0);
  EXPECT_EQ(reader.allRead, 1);
  // Pointers handed out before must stay valid, so a cached column may not be replaced by the bulk
  // read.
  EXPECT_EQ(reader.columns[7], plain);
  for (int k = 1; k <= 8; ++k) {
    ASSERT_NE(reader.columns[k - 1], nullptr);
    ASSERT_NE(reader.columns[8 + k - 1], nullptr);
    for (int t = 0; t < 6; ++t) {
      double time = reader.columns[0][t];
      // x has no formula, so its plain column is compared with itself here and mainly the negated
      // one is tested; the check of the event row after the loop pins its contents.
      double expected = k == 1 ? time : k == 2 ? reader.columns[1][t] : 10.0 * k + k * time;
      EXPECT_EQ(reader.columns[k - 1][t], expected) << k << "," << t;
      EXPECT_EQ(reader.columns[8 + k - 1][t], -expected);
    }
  }
  EXPECT_EQ(reader.columns[1][4], 10.0);
  EXPECT_EQ(val("x", 0.5), 2.0);
}

INSTANTIATE_TEST_SUITE_P(ReadMatlab4, ReadMatlab4Layouts,
                         ::testing::Values(Layout{false, false}, Layout{false, true}, Layout{true, false},
                                           Layout{true, true}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           // Test names may hold letters, digits and underscores, so the space
                           // that PrintTo writes has to be left out.
                           return std::string(info.param.binNormal ? "binNormal" : "binTrans") +
                                  (info.param.singlePrecision ? "Single" : "Double");
                         });

// 0.4 and 0.6 have no exact binary form, so the midpoint between (0.4, 1) and (0.6, 3) is compared
// with a tolerance.
TEST_F(ReadMatlab4Test, InterpolatesBetweenDecimalTimes) {
  Mat4Content c = baseContent();
  c.points = {{0.0, 0, 0, 0, 0, 0, 0, 0}, {0.4, 1, 0, 0, 0, 0, 0, 0}, {0.6, 3, 0, 0, 0, 0, 0, 0},
              {1.0, 4, 0, 0, 0, 0, 0, 0}};
  ASSERT_EQ(openBytes(mat4Build(c).bytes), nullptr);
  EXPECT_NEAR(val("x", 0.5), 2.0, 1e-15);
}

TEST_F(ReadMatlab4Test, ParametersNeedNoSignalData) {
  Mat4Content c = baseContent();
  /* enough time points that the signal data reach far beyond any read-ahead */
  c.points.clear();
  // 1025 points of 8 doubles make 65600 bytes of signal data. Dividing by 1024 keeps the times
  // exact.
  for (int i = 0; i <= 1024; ++i) {
    double t = i / 1024.0;
    c.points.push_back({t, t, 0, 0, 0, 0, 0, 0});
  }
  Mat4Image image = mat4Build(c);
  ASSERT_EQ(openBytes(image.bytes), nullptr);
  /* the signal data disappear after opening: binTrans files are read lazily */
  ASSERT_EQ(truncate(file.path().c_str(), (off_t)image.dataOffset[5]), 0);
  EXPECT_EQ(val("p", 0.5), 5.0);
  EXPECT_EQ(val("minusP", 0.5), -5.0);
  val("x", 0.5, 1);
  EXPECT_EQ(crv_matlab4_read_vals(&reader, 2), nullptr);
  // A start value other than zero shows that the failing call itself writes 0. Time index 1000 is
  // in range, so the failure comes from the absent data.
  double v = 99.0;
  EXPECT_EQ(crv_matlab4_read_single_val(&v, &reader, 2, 1000), 1);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(crv_matlab4_read_all_vals(&reader), 1);
}

TEST_F(ReadMatlab4Test, TheStorageOrderIsReadFromTheFirstCharactersOfRowFour) {
  struct Case {
    const char* row4;
    bool binNormal;
    const char* error;
  } cases[] = {
      {"binTransXYZ", false, nullptr},
      {"binNormalXY", true, nullptr},
      {"binTran", false, "Aclass matrix does not match binTrans or binNormal format"},
      {"BinTrans", false, "Aclass matrix does not match binTrans or binNormal format"},
      {" binTrans", false, "Aclass matrix does not match binTrans or binNormal format"},
  };
  for (const Case& k : cases) {
    // The data are stored in the order that the row announces, so the accepted cases can also be
    // read.
    Mat4Content c = baseContent(k.binNormal);
    c.aclassRow4 = k.row4;
    const char* error = openBytes(mat4Build(c).bytes);
    if (!k.error) {
      EXPECT_EQ(error, nullptr) << k.row4;
      if (!error) {
        // Opening alone would not prove that the right order was chosen; a value from the signal
        // data does.
        EXPECT_EQ(val("x", 0.5), 2.0) << k.row4;
      }
    } else {
      ASSERT_NE(error, nullptr) << "'" << k.row4 << "'";
      EXPECT_STREQ(error, k.error) << k.row4;
    }
  }
}

TEST_F(ReadMatlab4Test, TheFixtureWritesTheAclassBytesOfTheResultWriter) {
  Mat4Image image = mat4Build(baseContent());
  // The 4 by 11 character matrix is stored column by column, so every fourth character belongs to
  // the same row. Taking characters 4, 8, 12 and so on gives "binTrans".
  EXPECT_EQ(image.bytes.substr(image.dataOffset[0], 44),
            std::string("A1 bt. ir1 na  Tj  re  ac  nt  so   r   y   "));
  // Five little-endian 32-bit fields and the name: type 51 (0x33), 4 rows, 11 columns, no
  // imaginary part, name length 7 with its zero byte. The explicit length 27 is needed because the
  // literal contains zero bytes.
  EXPECT_EQ(image.bytes.substr(0, 20 + 7),
            std::string("\x33\0\0\0\x04\0\0\0\x0b\0\0\0\0\0\0\0\x07\0\0\0Aclass\0", 27));
}

/* One broken file per row: the reader names the fault and frees cleanly. */
TEST_F(ReadMatlab4Test, BrokenFilesYieldTheirErrorTexts) {
  const Mat4Image base = mat4Build(baseContent());
  const Mat4Image normal = mat4Build(baseContent(true));
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  std::vector<Case> cases;
  // Keeps the first length bytes of the valid image, so everything before the cut is correct and
  // the error must come from the cut itself.
  auto truncated = [&](const char* what, size_t length, const char* error) {
    cases.push_back({what, base.bytes.substr(0, length), error});
  };
  // Changes one header field in a copy and leaves the data as they are. Fields 0 to 4 are the
  // type, rows, columns, imaginary flag and name length.
  auto field = [&](const char* what, const Mat4Image& from, int matrix, int f, int32_t value, const char* error) {
    Mat4Image image = from;
    image.setHeaderField(matrix, f, value);
    cases.push_back({what, image.bytes, error});
  };
  truncated("empty file", 0, "Corrupt header (1)");
  truncated("half a header", 10, "Corrupt header (1)");
  // The 20 header bytes are complete, but 3 of the 7 name bytes are there.
  truncated("name cut short", 23, "Corrupt header (2)");
  truncated("Aclass data cut short", base.dataOffset[0] + 43, "Corrupt header: Aclass matrix");
  truncated("no name matrix", base.headerOffset[1], "Corrupt header (1)");
  truncated("names cut short", base.dataOffset[1] + 3, "Corrupt header: names matrix");
  truncated("descriptions cut short", base.dataOffset[2] + 5, "Corrupt header: names matrix");
  truncated("dataInfo cut short", base.dataOffset[3] + 17, "Corrupt header: dataInfo matrix");
  truncated("data_1 cut short", base.dataOffset[4] + 8, "Corrupt header: data_1 matrix");
  truncated("no data_2 header", base.headerOffset[5] + 12, "Corrupt header (1)");
  truncated("data_2 cut short", base.bytes.size() - 1, "Corrupt header: data_2 matrix");

  // Type 50 has the same element length as 51, so comparing sizes would not notice it; the type
  // code itself must match.
  field("text type", base, 0, 0, 50, "Matrix type mismatch");
  field("dataInfo as doubles", base, 3, 0, 0, "Matrix type mismatch");
  field("data_2 as integers", base, 5, 0, 20, "Matrix type mismatch");
  field("big-endian doubles", base, 4, 0, 1000, "Matrix type mismatch");
  field("imaginary", base, 1, 3, 2, "Matrix uses imaginary numbers");
  field("negative imaginary flag", base, 1, 3, -1, "Matrix uses imaginary numbers");
  // Six bytes of "Aclass" end in 's', so the zero byte is not where the length says it is.
  field("name without zero byte", base, 0, 4, 6, "Corrupt header (3)");
  field("huge name length", base, 2, 4, INT_MAX, "Corrupt header (2)");
  field("negative name length", base, 2, 4, -4, "Corrupt header (2)");
  field("Aclass rows", base, 0, 1, 3, "Aclass matrix does not have 4 rows");
  field("Aclass cols", base, 0, 2, 12, "Aclass matrix does not have 11 cols");
  field("huge name matrix", base, 1, 1, INT_MAX, "Corrupt header: names matrix");
  field("negative name columns", base, 1, 2, -1, "Corrupt header: names matrix");
  {
    /* names of length 0 but two billion of them: no table is allocated */
    Mat4Image image = base;
    // 0 * INT_MAX is 0 bytes, which any check of the data size against the file would accept; the
    // number of names has to be refused by itself.
    image.setHeaderField(1, 1, 0);
    image.setHeaderField(1, 2, INT_MAX);
    cases.push_back({"two billion empty names", image.bytes, "Corrupt header: names matrix"});
  }
  field("fewer descriptions", base, 2, 2, 12, "description matrix does not match the names matrix");
  field("dataInfo with one row", base, 3, 1, 1, "dataInfo matrix does not match the names matrix");
  field("fewer dataInfo columns", base, 3, 2, 12, "dataInfo matrix does not match the names matrix");
  field("huge dataInfo", base, 3, 1, INT_MAX, "Corrupt header: dataInfo matrix");
  field("no data_1 rows", base, 4, 1, 0, "data_1 matrix does not contain at least 1 variable");
  field("three data_1 columns", base, 4, 2, 3, "data_1 matrix does not have 1 or 2 cols");
  // In binNormal order data_1 is transposed: its rows are the start and stop time and its columns
  // the variables, so the two limits swap fields.
  field("three data_1 rows (binNormal)", normal, 4, 1, 3, "data_1 matrix does not have 1 or 2 rows");
  field("no data_1 columns (binNormal)", normal, 4, 2, 0, "data_1 matrix does not contain at least 1 variable");
  field("huge data_1", base, 4, 1, INT_MAX, "Corrupt header: data_1 matrix");
  // The header asks for 7 points of 8 doubles, 448 bytes, where the file has 384.
  field("more time points than stored", base, 5, 2, 7, "Corrupt header: data_2 matrix");
  field("huge data_2", base, 5, 2, INT_MAX, "Corrupt header: data_2 matrix");
  {
    Mat4Image image = base;
    image.setHeaderField(5, 1, INT_MAX); /* rows without a single time point */
    image.setHeaderField(5, 2, 0);
    cases.push_back({"two billion signals, no time points", image.bytes, "Corrupt header: data_2 matrix"});
  }
  {
    Mat4Image image = base;
    // The header takes 20 bytes, and index 7 is the last letter of the name. Length and zero byte
    // stay right, so the comparison of the names is what fails.
    image.bytes[base.headerOffset[3] + 20 + 7] = 'X'; /* "dataInfX" */
    cases.push_back({"renamed dataInfo", image.bytes, "Matrix name mismatch: dataInfo"});
  }
  {
    Mat4Image image = base;
    image.setHeaderField(4, 4, 6); /* "data_1" read without its zero byte */
    cases.push_back({"shorter matrix name", image.bytes, "Corrupt header (3)"});
  }
  {
    Mat4Content c = baseContent();
    // Element 2 is q, which now starts at 7 and stops at 8.
    c.stop[2] = 8.0;
    cases.push_back({"parameter changes", mat4Build(c).bytes,
                     "data_1 matrix contained parameter that changed between start and stop-time"});
  }
  {
    Mat4Content c = baseContent(true);
    c.stop[1] = 6.0;
    cases.push_back({"parameter changes (binNormal)", mat4Build(c).bytes,
                     "data_1 matrix contained parameter that changed between start and stop-time"});
  }
  {
    Mat4Image image = normal;
    // Four bytes are half of a double, so the last value is incomplete.
    std::string bytes = image.bytes.substr(0, image.bytes.size() - 4);
    cases.push_back({"binNormal data_2 cut short", bytes, "Corrupt header: data_2 matrix"});
  }
  /* a writer cut off before it counted its time points: 0 over the data */
  const char* const kUncounted =
      "data_2 matrix declares 0 time points but data follows: the file was not completed (its run was cut short)";
  // The time points are the columns of data_2 in binTrans order (field 2) but its rows in
  // binNormal order (field 1).
  field("time points never counted", base, 5, 2, 0, kUncounted);
  field("time points never counted (binNormal)", normal, 5, 1, 0, kUncounted);

  for (const Case& k : cases) {
    // Opening the next file frees the reader of the one before, so the loop also runs the cleanup
    // after each kind of failure.
    const char* error = openBytes(k.bytes);
    ASSERT_NE(error, nullptr) << k.what;
    EXPECT_STREQ(error, k.error) << k.what;
  }
}

/* A run that wrote no time point leaves 0 columns and nothing after them. */
TEST_F(ReadMatlab4Test, AFileWithoutTimePointsOpensAndAnswersNoValue) {
  Mat4Content c = baseContent();
  c.points.clear();
  ASSERT_EQ(openBytes(mat4Build(c).bytes), nullptr);
  EXPECT_EQ(reader.timeCount, 0u);
  EXPECT_EQ(val("p", 0.5), 5.0);
  // 0.5 lies between the start and stop time, yet there is no row to take a value from, so the
  // lookup fails.
  val("x", 0.5, 1);
}

TEST_F(ReadMatlab4Test, AMissingFileGivesTheSystemsText) {
  const char* error = crv_new_matlab4_reader("/nonexistent/dir/result.mat", &reader);
  // This test calls the reader directly instead of through openBytes, so it must set the flag
  // itself for TearDown to free the reader.
  open = true;
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "No such file or directory");
}

// Bad row numbers do not stop the file from opening, and the names can still be found; the fault
// appears when a value is asked for. Zero, one past the end in either sign and INT_MIN are tried
// for the two matrices where they apply.
TEST_F(ReadMatlab4Test, ForgedIndexesFailTheLookup) {
  Mat4Content c = baseContent();
  c.entries.push_back({"p0", "", {1, 0, 0, 0}});
  c.entries.push_back({"p4", "", {1, 4, 0, 0}});
  c.entries.push_back({"pMin", "", {1, INT_MIN, 0, 0}});
  c.entries.push_back({"v0", "", {2, 0, 0, -1}});
  c.entries.push_back({"v9", "", {2, 9, 0, -1}});
  c.entries.push_back({"vMin", "", {2, INT_MIN, 0, -1}});
  c.entries.push_back({"vMinus9", "", {2, -9, 0, -1}});
  /* data_2 must keep at most one row per name: eight rows, twenty names */
  ASSERT_EQ(openBytes(mat4Build(c).bytes), nullptr);
  for (const char* name : {"p0", "p4", "pMin", "v0", "v9", "vMin", "vMinus9"}) val(name, 0.5, 1);
  EXPECT_EQ(val("x", 0.5), 2.0);
}

TEST_F(ReadMatlab4Test, OneTimeColumnServesAsStartAndStop) {
  Mat4Content c = baseContent();
  c.data1Columns = 1;
  c.start[0] = 0.75;
  ASSERT_EQ(openBytes(mat4Build(c).bytes), nullptr);
  EXPECT_EQ(crv_matlab4_startTime(&reader), 0.75);
  EXPECT_EQ(crv_matlab4_stopTime(&reader), 0.75);
  EXPECT_EQ(val("x", 0.75), 10.0);
  // The signal data reach to 1, but the single column makes 0.75 the stop time as well, and that
  // is the limit that counts. The parameter q is still answered.
  val("x", 0.8, 1);
  EXPECT_EQ(val("q", 0.8), 7.0);
}

TEST_F(ReadMatlab4Test, ALookupBeforeTheFirstStoredTimeTakesTheFirstRow) {
  Mat4Content c = baseContent();
  c.start[0] = -1.0;
  ASSERT_EQ(openBytes(mat4Build(c).bytes), nullptr);
  // -0.5 is after the start time -1 but before the first stored row at 0. The first row is held,
  // not extended: a line through s3 would give 28.5 instead of 30.
  EXPECT_EQ(val("x", -0.5), 0.0);
  EXPECT_EQ(val("s3", -0.5), 30.0);
}

TEST_F(ReadMatlab4Test, AnUnsortedTimeColumnStaysInsideTheTable) {
  Mat4Content c = baseContent();
  c.points[2][0] = 0.1; /* times 0, 0.375, 0.1, 0.75, 0.75, 1 */
  ASSERT_EQ(openBytes(mat4Build(c).bytes), nullptr);
  // No particular value is defined for unsorted times, so the test asks for a finite one. The step
  // 0.0625 is exact in binary, so the loop does reach 1.
  for (double t = 0.0; t <= 1.0; t += 0.0625) {
    double v = val("x", t);
    EXPECT_TRUE(isfinite(v)) << t;
  }
}

TEST_F(ReadMatlab4Test, PrintsTheSortedNames) {
  Mat4Content c = baseContent();
  c.entries.resize(4);
  c.entries[2].name = "b";
  c.entries[3].name = "a";
  // Four names allow at most four signal rows, so the points are cut to time, x and the two
  // renamed signals.
  for (std::vector<double>& point : c.points) point.resize(4);
  ASSERT_EQ(openBytes(mat4Build(c).bytes), nullptr);
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  crv_matlab4_print_all_vars(out, &reader);
  // Switching a stream from writing to reading needs a repositioning call in between, and the text
  // has to be read from its start.
  rewind(out);
  char text[256] = {0};
  size_t n = fread(text, 1, sizeof(text) - 1, out);
  fclose(out);
  EXPECT_EQ(std::string(text, n), "allSortedVars(\"" + file.path() + "\") => {\"a\",\"b\",\"time\",\"x\",}\n");
}

TEST_F(ReadMatlab4Test, FreeingClearsTheRecord) {
  ASSERT_EQ(openBytes(mat4Build(baseContent()).bytes), nullptr);
  // Puts a column into the cache first, so that the free function has one to release.
  crv_matlab4_read_vals(&reader, -3);
  crv_free_matlab4_reader(&reader);
  // The reader is already freed; without this TearDown would free it a second time.
  open = false;
  EXPECT_EQ(reader.file, nullptr);
  EXPECT_EQ(reader.entries, nullptr);
  EXPECT_EQ(reader.columns, nullptr);
  EXPECT_EQ(reader.params, nullptr);
  EXPECT_EQ(reader.entryCount, 0u);
  EXPECT_EQ(reader.nvar, 0u);
  EXPECT_EQ(reader.paramCount, 0u);
}

TEST(ReadMatlab4, ElementLengthsOfTheTypeCodes) {
  struct Case {
    int type;
    int length;
  } cases[] = {{0, 8}, {10, 4}, {20, 4}, {30, 2}, {40, 2}, {50, 1}, {51, 1}, {60, -1}, {1, -1},
               {2, -1}, {11, -1}, {52, -1}, {1000, -1}, {100, -1}, {-1, -1}, {12345, -1}};
  // Codes outside the supported set give -1 rather than a guessed length, among them 1000, the
  // big-endian form of a double.
  for (const Case& c : cases) EXPECT_EQ(mat_element_length(c.type), c.length) << c.type;
}

/* In-place transposition against the obvious copy. */
TEST(ReadMatlab4, TransposesInPlace) {
  // Single rows and columns, squares and sizes with and without a common factor lead an in-place
  // transposition through different cycles.
  const int shapes[][2] = {{1, 7}, {7, 1}, {3, 5}, {5, 3}, {4, 4}, {6, 10}, {2, 2}, {13, 17}};
  for (const auto& s : shapes) {
    int a = s[0], b = s[1];
    std::vector<double> m(a * b);
    std::vector<uint32_t> u(a * b);
    for (int i = 0; i < a * b; ++i) {
      m[i] = i + 0.5;
      // The factor is odd, so products modulo 2^32 differ for different i and a misplaced element
      // cannot go unnoticed.
      u[i] = (uint32_t)i * 2654435761u;
    }
    std::vector<double> expected(a * b);
    std::vector<uint32_t> expectedU(a * b);
    for (int r = 0; r < b; ++r)
      for (int c = 0; c < a; ++c) {
        // The input has b rows of a elements. With a = 3 and b = 5, row 1, column 2 moves from
        // index 5 to index 11.
        expected[c * b + r] = m[r * a + c];
        expectedU[c * b + r] = u[r * a + c];
      }
    matrix_transpose(m.data(), a, b);
    matrix_transpose_uint32(u.data(), a, b);
    EXPECT_EQ(m, expected) << a << "x" << b;
    EXPECT_EQ(u, expectedU) << a << "x" << b;
  }
}

/* The Debian interpreter, which python3-scipy belongs to (another python3 may
 * come first on the search path); any python3 where Debian's is absent. */
std::string debianPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

/* Debian's scipy reads one fixture as well. scripts/setup.sh installs it, so
 * CI (CI=true) fails without it; elsewhere the test is skipped. */
TEST_F(ReadMatlab4Test, AnIndependentReaderAgrees) {
  const std::string python = debianPython();
  if (system((python + " -c 'import scipy.io' >/dev/null 2>&1").c_str()) != 0) {
    const char* ci = getenv("CI");
    if (ci && strcmp(ci, "true") == 0)
      FAIL() << "no independent level-4 reader: " << python << " cannot import scipy.io (run scripts/setup.sh)";
    GTEST_SKIP() << "no independent level-4 reader (python3 with scipy) installed";
  }
  ASSERT_TRUE(mat4WriteFile(file.path(), mat4Build(baseContent()).bytes));
  // Python counts from 0: data_2[1][4] is x after the event (10), data_2[7][2] is s8 at 0.625
  // (85), and column 8 of the names is minusS8. Without chars_as_strings=False the names would not
  // arrive as single characters that can be indexed by column.
  std::string command =
      python + " -c \"import scipy.io,sys; m=scipy.io.loadmat(sys.argv[1], chars_as_strings=False); "
      "print(m['data_2'].shape[0], m['data_2'].shape[1], m['data_2'][1][4], m['data_2'][7][2], "
      "m['data_1'][1][0], ''.join(c for c in m['name'][:,8] if c not in ' \\\\x00'), m['dataInfo'][1][8])\" '" +
      file.path() + "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {0};
  char* got = fgets(line, sizeof(line), p);
  pclose(p);
  ASSERT_NE(got, nullptr);
  int rows = 0, cols = 0, infoRow = 0;
  double x4 = 0, s8 = 0, p1 = 0;
  char name[64] = {0};
  // All seven fields must convert; the width 63 leaves room for the zero byte in name.
  ASSERT_EQ(sscanf(line, "%d %d %lf %lf %lf %63s %d", &rows, &cols, &x4, &s8, &p1, name, &infoRow), 7) << line;
  ASSERT_EQ(crv_new_matlab4_reader(file.path().c_str(), &reader), nullptr);
  open = true;
  EXPECT_EQ((uint32_t)rows, reader.nvar);
  EXPECT_EQ((uint32_t)cols, reader.timeCount);
  double v = 0;
  // Row 2 and time index 4 are the same element as data_2[1][4], as the row is one-based here.
  ASSERT_EQ(crv_matlab4_read_single_val(&v, &reader, 2, 4), 0);
  EXPECT_EQ(x4, v);
  ASSERT_EQ(crv_matlab4_read_single_val(&v, &reader, 8, 2), 0);
  EXPECT_EQ(s8, v);
  EXPECT_EQ(p1, reader.params[1]);
  EXPECT_STREQ(name, "minusS8");
  EXPECT_EQ(infoRow, crv_matlab4_find_var(&reader, "minusS8")->index);
}

}  // namespace

// The MATLAB level-4 result writer: the file of a run of the real model read
// back byte by byte, by the project's reader and by scipy; integer, boolean
// and alias columns of a kit model; the failures and what they leave behind.

#include "simulation/results/simulation_result_mat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kit/process_kit.h"
#include "kit/result_writer_fixture.h"
#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "util/crv_alloc.h"
#include "util/read_matlab4.h"

extern char** environ;

namespace {

/* ------------------------------------------------- an independent parse */

int32_t int32At(const std::string& bytes, size_t at) {
  // Assembles the value low byte first, so the result doesn't depend on the host's byte order. The
  // cast to unsigned char stops a byte such as 0xF8 from being sign-extended over the higher bits.
  // The bytes F8 FF FF FF give 0xFFFFFFF8, which returns as -8. There is no range check here, so
  // the caller must know that four bytes follow.
  uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= (uint32_t)(unsigned char)bytes[at + k] << (8 * k);
  return (int32_t)u;
}

// Builds the 64 bits as int32At does and copies them into a double. Elements start right after a
// name of arbitrary length, so their offsets need not be aligned, and reading through a cast
// pointer would not do.
double doubleAt(const std::string& bytes, size_t at) {
  uint64_t u = 0;
  for (int k = 0; k < 8; ++k) u |= (uint64_t)(unsigned char)bytes[at + k] << (8 * k);
  double d;
  memcpy(&d, &u, sizeof(d));
  return d;
}

// Comparing bit patterns is stricter than ==: it tells 0.0 from -0.0 and accepts no rounding
// between the value emitted and the value stored.
uint64_t bitsOf(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof(u));
  return u;
}

// One header of five 32-bit integers with its name. The name keeps its terminating zero byte,
// which namlen counts, and elementSize is derived from type rather than stored in the file.
struct Matrix {
  int32_t type, rows, cols, imagf, namlen;
  std::string name;
  size_t data; /* offset of the first element */
  int elementSize;
};

/* The six matrices of a level-4 image, walked from their headers; empty when
 * an element type is unknown or the image ends early. *end is the offset
 * after the last element the headers announce. */
std::vector<Matrix> parseMatrices(const std::string& bytes, size_t* end = nullptr) {
  std::vector<Matrix> out;
  size_t at = 0;
  // Stopping at six matters for an unfinished file: data_2 then announces 0 columns, and any
  // column bytes behind it would otherwise be taken for a seventh header. A tail too short for a
  // header also ends the loop, so callers check that they got six.
  while (out.size() < 6 && at + 20 <= bytes.size()) {
    Matrix m;
    m.type = int32At(bytes, at);
    m.rows = int32At(bytes, at + 4);
    m.cols = int32At(bytes, at + 8);
    m.imagf = int32At(bytes, at + 12);
    m.namlen = int32At(bytes, at + 16);
    // The type's tens digit gives the element format and its units digit marks text: 51 is text in
    // single bytes, 20 is 32-bit integers and 0 is doubles. Any other type gets size 0, which the
    // next line rejects.
    m.elementSize = m.type == 51 ? 1 : m.type == 20 ? 4 : m.type == 0 ? 8 : 0;
    if (!m.elementSize || m.namlen < 1 || at + 20 + (size_t)m.namlen > bytes.size()) return {};
    m.name = bytes.substr(at + 20, (size_t)m.namlen);
    m.data = at + 20 + (size_t)m.namlen;
    // Level-4 files have no padding between matrices, so the next header starts directly after
    // rows * cols elements. A matrix with 0 columns advances by nothing and is still accepted.
    at = m.data + (size_t)m.rows * (size_t)m.cols * (size_t)m.elementSize;
    if (at > bytes.size()) return {};
    out.push_back(m);
  }
  if (end) *end = at;
  return out;
}

/* The columns of a text matrix, each cut at its first zero byte. */
std::vector<std::string> textColumns(const std::string& bytes, const Matrix& m) {
  // Matrices are stored column by column, so a string is one contiguous run of m.rows bytes. A
  // string that fills its column has no zero byte; find then returns npos and substr keeps the
  // whole column.
  std::vector<std::string> out;
  for (int c = 0; c < m.cols; ++c) {
    std::string column = bytes.substr(m.data + (size_t)c * (size_t)m.rows, (size_t)m.rows);
    out.push_back(column.substr(0, column.find('\0')));
  }
  return out;
}


bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

/* --------------------------------------------------------- the writer */

void setText(const char** field, const char* value) {
  // The field owns heap memory: the old text is freed and the new one is a strdup copy, so it must
  // never be pointed at a literal.
  free((void*)*field);
  *field = strdup(value);
}

// Looks the variable up by name, so that tests don't depend on how the reader orders the real
// variables. Gives -1 when the name is missing, which callers must check before indexing realVars.
long realIndex(const MODEL_DATA& md, const char* name) {
  for (long i = 0; i < md.nVariablesReal; ++i)
    if (strcmp(md.realVarsData[i].info.name, name) == 0) return i;
  return -1;
}

/* Drives sim_result over one ReaderInstance the way the driver and the
 * integration loop do. Each test starts and ends with sim_result as at load. */
class MatWriter : public ::testing::Test {
 protected:
  // sim_result and the two flags are globals shared by the tests of the process, so a value left
  // by an earlier test would change what this one sees.
  void SetUp() override {
    crv_reset_sim_result();
    interactiveSimulation = 0;
    sim_noemit = 0;
  }
  // Free comes before the reset, while sim_result still refers to this test's writer. It also runs
  // after tests that have already freed, so a second free has to be harmless.
  void TearDown() override {
    sim_result.free(&sim_result, &r.t.data);
    crv_reset_sim_result();
  }

  /* initializeResultData("mat"); true when it threw. */
  bool init(const std::string& file, int cpuTime, std::string* message = nullptr) {
    // The format is set first because initializeResultData receives no format argument; it has
    // only the model data to find it in.
    setText(&r.si().outputFormat, "mat");
    BoundRecord bound(&r.t.threadData);
    DATA* data = &r.t.data;
    const char* name = file.c_str();
    return crvThrows(&r.t.threadData, [data, name, cpuTime] { initializeResultData(data, name, cpuTime); },
                     message);
  }
  // Runs one writer operation and reports whether it threw. The callers below read the function
  // pointer from sim_result at the time of the call, so they use whatever operation is installed
  // then, also after a failed init.
  bool call(crv_result_operation op, std::string* message = nullptr) {
    BoundRecord bound(&r.t.threadData);
    DATA* data = &r.t.data;
    return crvThrows(&r.t.threadData, [op, data] { op(&sim_result, data); }, message);
  }
  bool emit(std::string* message = nullptr) { return call(sim_result.emit, message); }
  bool writeParameters(std::string* message = nullptr) { return call(sim_result.writeParameterData, message); }
  // Calls free without catching anything, so it suits tests where free must not raise. A test that
  // expects free to raise passes sim_result.free to call() instead.
  void freeWriter() {
    sim_result.free(&sim_result, &r.t.data);
    EXPECT_EQ(sim_result.storage, nullptr);
  }
  // Null before init and after free. After a failed write the storage can still be there with its
  // stream already null.
  mat4_storage* storage() { return (mat4_storage*)sim_result.storage; }

  ReaderInstance r;
  TempDir dir;
};


// In file order: time, the variables with rows of their own, the alias q2, then the parameters.
// kPomvikInfo has its rows in the same order.
const char* const kPomvikNames[12] = {"time", "V1", "V2", "der(V1)", "der(V2)", "p1",
                                      "p2",   "q1", "q2", "E1",      "E2",      "R"};
// The first number picks the matrix, 1 for data_1 and 2 for data_2. The second is a row counted
// from 1, negative for a negated alias: q2 is -8, row 8 (q1) with its sign changed. E1 has row 2
// of data_1 because row 1 holds the start and stop times.
const int32_t kPomvikInfo[12][4] = {{2, 1, 0, -1}, {2, 2, 0, -1}, {2, 3, 0, -1},  {2, 4, 0, -1},
                                    {2, 5, 0, -1}, {2, 6, 0, -1}, {2, 7, 0, -1},  {2, 8, 0, -1},
                                    {2, -8, 0, -1}, {1, 2, 0, 0}, {1, 3, 0, 0},   {1, 4, 0, 0}};

/* The values of the run written by writePomvikRun: data_2 column by column. */
std::vector<std::vector<double>> pomvikColumns() {
  // Time is k / 10.0 rather than a running sum of 0.1, which would drift in the last bits and
  // break the bitwise comparisons. q2 has no entry because it takes no row in data_2.
  std::vector<std::vector<double>> columns;
  for (int k = 0; k <= 10; ++k) {
    const double t = k / 10.0;
    const PomvikPoint p = pomvikAt(t);
    columns.push_back({t, p.V1, p.V2, p.dV1, p.dV2, p.p1, p.p2, p.q1});
  }
  return columns;
}

// Adds the model of kPomvikNames to the fixture. The base SetUp has to run first, so that the
// model is built with the result globals already reset.
class PomvikMat : public MatWriter {
 protected:
  void SetUp() override {
    MatWriter::SetUp();
    ASSERT_TRUE(r.buildPomvik());
    ASSERT_FALSE(r.read());
    file = dir.path() + "/Pomvik2.PomvikFlat_res.mat";
  }

  /* The run from 0 to 1 with a point every 0.1, parameters set only after
   * init (as the initialization does), then the file left unfinished. */
  void writeRunWithoutFree() {
    // Init gets the run's time span but only placeholder parameters. If writeParameters did not
    // replace what init saw, the tests would find -1 in data_1 instead of 0.5, 1 and 1.
    r.si().startTime = 0;
    r.si().stopTime = 1;
    for (int i = 0; i < 3; ++i) r.si().realParameter[i] = -1; /* replaced below */
    ASSERT_FALSE(init(file, 0));
    r.si().realParameter[0] = 0.5;
    r.si().realParameter[1] = 1.0;
    r.si().realParameter[2] = 1.0;
    ASSERT_FALSE(writeParameters());
    // Same order as the values in pomvikColumns after time, so order[i] belongs to column[1 + i].
    // For example, q1 is order[6] and column[7].
    const char* order[7] = {"V1", "V2", "der(V1)", "der(V2)", "p1", "p2", "q1"};
    long index[7];
    for (int i = 0; i < 7; ++i) ASSERT_GE(index[i] = realIndex(r.md(), order[i]), 0) << order[i];
    for (const std::vector<double>& column : pomvikColumns()) {
      r.t.data.localData[0]->timeValue = column[0];
      for (int i = 0; i < 7; ++i) r.t.data.localData[0]->realVars[index[i]] = column[1 + i];
      ASSERT_FALSE(emit());
    }
  }

  std::string file;
};

TEST_F(PomvikMat, TheFileHoldsSixMatricesInTheirExactLayout) {
  writeRunWithoutFree();
  /* Until free the header of data_2 still says 0 columns. */
  ASSERT_EQ(fflush(storage()->stream), 0);
  // The flush brings buffered columns into the file, so this shows that the count in the header,
  // not the data, is what is still missing. Free fills in the 11.
  std::vector<Matrix> unfinished = parseMatrices(crvReadFile(file));
  ASSERT_EQ(unfinished.size(), 6u);
  EXPECT_EQ(unfinished[5].cols, 0);
  freeWriter();

  const std::string bytes = crvReadFile(file);
  size_t end = 0;
  const std::vector<Matrix> m = parseMatrices(bytes, &end);
  ASSERT_EQ(m.size(), 6u);
  // The sizes announced by the headers must use up the file exactly. For data_2 that is 8 rows *
  // 11 columns * 8 bytes = 704 bytes, with nothing after them.
  EXPECT_EQ(end, bytes.size());
  struct Shape {
    const char* name;
    int32_t type, rows, cols;
  };
  // Text matrices are as tall as their longest string: 7 for "der(V1)" and 19 for "Simulation time
  // [s]". Their 12 columns are the entries. data_1 has time and three parameters in 4 rows, and
  // data_2 has time and seven variables in 8 rows by 11 points.
  const Shape shapes[6] = {{"Aclass", 51, 4, 11}, {"name", 51, 7, 12}, {"description", 51, 19, 12},
                           {"dataInfo", 20, 4, 12}, {"data_1", 0, 4, 2}, {"data_2", 0, 8, 11}};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(shapes[k].name);
    EXPECT_EQ(m[k].name, std::string(shapes[k].name) + '\0'); /* namlen counts the zero byte */
    EXPECT_EQ(m[k].type, shapes[k].type);
    EXPECT_EQ(m[k].rows, shapes[k].rows);
    EXPECT_EQ(m[k].cols, shapes[k].cols);
    EXPECT_EQ(m[k].imagf, 0);
  }

  // The four strings are read across the columns. Splitting the bytes into fours gives "A1 b", "t.
  // i", "r1 n" and so on; the first characters spell "Atrajectory", the second "1.1" and the
  // fourth "binTrans".
  EXPECT_EQ(bytes.substr(m[0].data, 44), "A1 bt. ir1 na  Tj  re  ac  nt  so   r   y   ");
  const std::vector<std::string> names = textColumns(bytes, m[1]);
  for (int c = 0; c < 12; ++c) EXPECT_EQ(names[c], kPomvikNames[c]) << c;
  /* zero-padded: "V1" is followed by five zero bytes, "der(V1)" fills its column */
  EXPECT_EQ(bytes.substr(m[1].data + 7, 7), std::string("V1\0\0\0\0\0", 7));
  EXPECT_EQ(textColumns(bytes, m[2])[0], "Simulation time [s]");
  // An entry takes four 32-bit integers, 16 bytes. The row of q2, entry 8, is therefore at offset
  // 16 * 8 + 4 = 132.
  for (int c = 0; c < 12; ++c)
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(int32At(bytes, m[3].data + 16 * c + 4 * k), kPomvikInfo[c][k]) << names[c] << " field " << k;

  /* data_1: start, E1, E2, R, then stop and the same parameters, the values
   * after initialization. */
  const double data1[8] = {0, 0.5, 1, 1, 1, 0.5, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bitsOf(doubleAt(bytes, m[4].data + 8 * i)), bitsOf(data1[i])) << i;
  // Element (row, c) is at 8 * (8 * c + row), since a column is 8 doubles. V1 at the last point,
  // row 1 of column 10, is at byte 648.
  const std::vector<std::vector<double>> columns = pomvikColumns();
  for (int c = 0; c < 11; ++c)
    for (int row = 0; row < 8; ++row)
      EXPECT_EQ(bitsOf(doubleAt(bytes, m[5].data + 8 * (8 * c + row))), bitsOf(columns[c][row]))
          << "column " << c << " row " << row;
}

TEST_F(PomvikMat, OurReaderReadsTheRunBack) {
  writeRunWithoutFree();
  freeWriter();
  MAT4_READER reader;
  // A null return means success here.
  ASSERT_EQ(crv_new_matlab4_reader(file.c_str(), &reader), nullptr);
  // Entries outnumber the variables with their own row: time and seven variables use the 8 rows of
  // data_2, q2 adds an entry without a row, and three parameters bring the total to 12. paramCount
  // is 4 because it includes the row of start and stop times.
  EXPECT_EQ(reader.entryCount, 12u);
  EXPECT_EQ(reader.nvar, 8u);
  EXPECT_EQ(reader.timeCount, 11u);
  EXPECT_EQ(reader.paramCount, 4u);
  EXPECT_EQ(crv_matlab4_startTime(&reader), 0.0);
  EXPECT_EQ(crv_matlab4_stopTime(&reader), 1.0);
  for (int c = 0; c < 12; ++c) {
    MAT4_VARIABLE* v = crv_matlab4_find_var(&reader, kPomvikNames[c]);
    ASSERT_NE(v, nullptr) << kPomvikNames[c];
    EXPECT_EQ(v->isParameter, kPomvikInfo[c][0] == 1) << kPomvikNames[c];
    EXPECT_EQ(v->index, kPomvikInfo[c][1]) << kPomvikNames[c];
  }
  const std::vector<std::vector<double>> columns = pomvikColumns();
  // Rows are counted from 1, as in dataInfo, so row 1 is time and matches element 0 of a column.
  for (int row = 1; row <= 8; ++row) {
    const double* values = crv_matlab4_read_vals(&reader, row);
    ASSERT_NE(values, nullptr) << row;
    for (int c = 0; c < 11; ++c) EXPECT_EQ(bitsOf(values[c]), bitsOf(columns[c][row - 1])) << row << "," << c;
  }
  /* q2 reads q1 negated; V1 + V2 = 250 at every point; the exact V1(1). */
  const double* q2 = crv_matlab4_read_vals(&reader, crv_matlab4_find_var(&reader, "q2")->index);
  const double* q1 = crv_matlab4_read_vals(&reader, crv_matlab4_find_var(&reader, "q1")->index);
  const double* v1 = crv_matlab4_read_vals(&reader, 2);
  const double* v2 = crv_matlab4_read_vals(&reader, 3);
  ASSERT_TRUE(q2 && q1 && v1 && v2);
  // Negation only flips the sign bit, so q2 can be compared exactly. The sum V1 + V2 is rounded
  // and needs a tolerance.
  for (int c = 0; c < 11; ++c) {
    EXPECT_EQ(bitsOf(q2[c]), bitsOf(-q1[c])) << c;
    EXPECT_NEAR(v1[c] + v2[c], 250.0, 1e-12) << c;
  }
  // The expected value equals 500/3 + 100/3 * e^-1.5, rounded to nine decimals.
  EXPECT_NEAR(v1[10], 174.104338672, 1e-9);
  EXPECT_EQ(q2[0], 50.0);
  // Element 0 is skipped in the loop because it differs between the two columns of data_1: start
  // time at params[0], stop time at params[4]. Both were checked above.
  const double params[4] = {0, 0.5, 1, 1};
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(reader.params[i], params[i]) << i;
    EXPECT_EQ(reader.params[4 + i], params[i]) << i;
  }
  double e2 = 0;
  // A parameter doesn't vary, so asking for it at 0.5, between the ends of the run, must give its
  // plain value.
  ASSERT_EQ(crv_matlab4_val(&e2, &reader, crv_matlab4_find_var(&reader, "E2"), 0.5), 0);
  EXPECT_EQ(e2, 1.0);
  crv_free_matlab4_reader(&reader);
}


// Prints one line per matrix, a key followed by words. Blanks in Aclass become "_" so that
// splitting at whitespace keeps them. The transposes restore the file's column order, and
// hexadecimal floats carry the exact bits through the text.
const char* const kLoadmatScript =
    "import sys, scipy.io\n"
    "m = scipy.io.loadmat(sys.argv[1], chars_as_strings=False)\n"
    "def text(a):\n"
    "    return [''.join(a[:, j]).rstrip('\\x00') for j in range(a.shape[1])]\n"
    "print('aclass', ''.join(m['Aclass'].flatten()).replace(' ', '_'))\n"
    "print('names', *text(m['name']))\n"
    "print('info', *[int(x) for x in m['dataInfo'].T.flatten()])\n"
    "for key in ('data_1', 'data_2'):\n"
    "    a = m[key]\n"
    "    print(key, a.shape[0], a.shape[1], *[float(x).hex() for x in a.T.flatten()])\n";

TEST_F(PomvikMat, ScipyReadsTheSameBitsAsOurReader) {
  const char* python = "/usr/bin/python3";
  std::string probe;
  // The probe imports scipy as well, since an interpreter without it is no use here. Where CI is
  // "true" a missing reader fails the test, so the check can't silently disappear; elsewhere it is
  // skipped.
  if (access(python, X_OK) != 0 || runCapturing({python, "-c", "import scipy.io"}, &probe) != 0) {
    const char* ci = getenv("CI");
    if (ci && strcmp(ci, "true") == 0) FAIL() << "no independent level-4 reader: run scripts/setup.sh";
    GTEST_SKIP() << "no independent level-4 reader (Debian python3 with scipy) installed";
  }
  writeRunWithoutFree();
  freeWriter();
  std::string out;
  ASSERT_EQ(runCapturing({python, "-c", kLoadmatScript, file}, &out), 0) << out;

  std::map<std::string, std::vector<std::string>> lines;
  std::istringstream in(out);
  std::string line;
  // The first word of a line becomes the key and the rest its values. For data_1 and data_2 the
  // first two values are the numbers of rows and columns.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, word;
    words >> key;
    while (words >> word) lines[key].push_back(word);
  }
  /* the four rows, blanks shown as "_" */
  const std::string aclass = "Atrajectory" "1.1________" "___________" "binTrans___";
  // NumPy flattens row by row, so the strings come out whole here, unlike the interleaved bytes in
  // the file.
  ASSERT_EQ(lines["aclass"], std::vector<std::string>{aclass});
  EXPECT_EQ(lines["names"], std::vector<std::string>(kPomvikNames, kPomvikNames + 12));
  ASSERT_EQ(lines["info"].size(), 48u);
  for (int c = 0; c < 12; ++c)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(atoi(lines["info"][4 * c + k].c_str()), kPomvikInfo[c][k]);

  MAT4_READER reader;
  ASSERT_EQ(crv_new_matlab4_reader(file.c_str(), &reader), nullptr);
  const std::vector<std::string>& d1 = lines["data_1"];
  ASSERT_EQ(d1.size(), 2u + 8u);
  EXPECT_EQ(d1[0], "4");
  EXPECT_EQ(d1[1], "2");
  // strtod reads hexadecimal floats without rounding, which is what allows a bitwise comparison.
  // The offset 2 skips the shape.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bitsOf(strtod(d1[2 + i].c_str(), nullptr)), bitsOf(reader.params[i])) << i;
  const std::vector<std::string>& d2 = lines["data_2"];
  // 8 rows * 11 points = 88 values after the shape.
  ASSERT_EQ(d2.size(), 2u + 88u);
  EXPECT_EQ(d2[0], "8");
  EXPECT_EQ(d2[1], "11");
  for (int row = 1; row <= 8; ++row) {
    const double* ours = crv_matlab4_read_vals(&reader, row);
    ASSERT_NE(ours, nullptr);
    for (int c = 0; c < 11; ++c)
      EXPECT_EQ(bitsOf(strtod(d2[2 + 8 * c + row - 1].c_str(), nullptr)), bitsOf(ours[c])) << row << "," << c;
  }
  /* q2 through its negated row in scipy's dataInfo equals our reader's q2. */
  const int q2Row = atoi(lines["info"][4 * 8 + 1].c_str());
  // Without the sign the row is 8, so q2 at point c is the negation of d2[2 + 8 * c + 7], the
  // value scipy has for q1.
  ASSERT_EQ(q2Row, -8);
  const double* q2 = crv_matlab4_read_vals(&reader, crv_matlab4_find_var(&reader, "q2")->index);
  ASSERT_NE(q2, nullptr);
  for (int c = 0; c < 11; ++c)
    EXPECT_EQ(bitsOf(-strtod(d2[2 + 8 * c + (-q2Row) - 1].c_str(), nullptr)), bitsOf(q2[c])) << c;
  crv_free_matlab4_reader(&reader);
}

/* ------------------------------------- integers, booleans and aliases */

/* A state x, algebraics y and h (h left out by the filter), an integer, two
 * booleans and a string; one parameter of each type; a negated alias of y, an
 * alias of the real parameter and one of time; a negated integer alias; a
 * negated boolean alias of b0 and an alias of the boolean parameter. */
class KitMat : public MatWriter {
 protected:
  void SetUp() override {
    MatWriter::SetUp();
    // The braces set all counts to zero; only those that the document below needs are raised. They
    // have to agree with its variables, for example three real aliases for my, aP and at.
    TEST_MODEL_COUNTS c{};
    c.nStates = 1;
    c.nAlgebraics = 2;
    c.nVariablesInteger = 1;
    c.nVariablesBoolean = 2;
    c.nVariablesString = 1;
    c.nParametersReal = 1;
    c.nParametersInteger = 1;
    c.nParametersBoolean = 1;
    c.nAliasReal = 3;
    // The list matches the remaining aliases: one integer (mi), two boolean (nb and aBP) and no
    // string.
    ASSERT_TRUE(r.build(c, {1, 2, 0}));
    // The filter needs a first character other than h, followed by anything. It drops h and keeps
    // one-letter names such as x.
    r.embed(setupDocument(
        r.md(), "<DefaultExperiment variableFilter=\"[^h].*\"/>\n" + scalarVariable("x", "rSta", 0, "<Real/>") +
                    scalarVariable("der(x)", "rDer", 0, "<Real/>") +
                    scalarVariable("y", "rAlg", 0, "<Real/>", " description=\"the output\"") +
                    scalarVariable("h", "rAlg", 1, "<Real/>") + scalarVariable("i", "iAlg", 0, "<Integer/>") +
                    scalarVariable("b0", "bAlg", 0, "<Boolean/>") + scalarVariable("b1", "bAlg", 1, "<Boolean/>") +
                    scalarVariable("s", "sAlg", 0, "<String/>") + scalarVariable("P", "rPar", 0, "<Real/>") +
                    scalarVariable("IP", "iPar", 0, "<Integer/>") + scalarVariable("BP", "bPar", 0, "<Boolean/>") +
                    scalarVariable("my", "rAli", 0, "<Real/>", " alias=\"negatedAlias\" aliasVariable=\"y\"") +
                    scalarVariable("aP", "rAli", 1, "<Real/>", " alias=\"noAlias\" aliasVariable=\"P\"") +
                    scalarVariable("at", "rAli", 2, "<Real/>", " alias=\"noAlias\" aliasVariable=\"time\"") +
                    scalarVariable("mi", "iAli", 0, "<Integer/>", " alias=\"negatedAlias\" aliasVariable=\"i\"") +
                    scalarVariable("nb", "bAli", 0, "<Boolean/>", " alias=\"negatedAlias\" aliasVariable=\"b0\"") +
                    scalarVariable("aBP", "bAli", 1, "<Boolean/>", " alias=\"noAlias\" aliasVariable=\"BP\"")));
    ASSERT_FALSE(r.read());
    file = dir.path() + "/kit_res.mat";
  }
  std::string file;
};

TEST_F(KitMat, IntegersBooleansAliasesAndTheCpuColumn) {
  r.si().startTime = 0;
  r.si().stopTime = 2;
  ASSERT_FALSE(init(file, 1));
  // Set after init, as in a real run, with one value of each type. The negative integer shows that
  // the sign survives the conversion to double.
  r.si().realParameter[0] = 2.5;
  r.si().integerParameter[0] = -7;
  r.si().booleanParameter[0] = 1;
  ASSERT_FALSE(writeParameters());
  const long x = realIndex(r.md(), "x"), y = realIndex(r.md(), "y"), h = realIndex(r.md(), "h");
  ASSERT_TRUE(x >= 0 && y >= 0 && h >= 0);
  SIMULATION_DATA* point = r.t.data.localData[0];
  // Time is a whole number and the values differ from point to point. At k = 0, i is -1, b0 is 0
  // and b1 is 1. h gets a constant 99, although it must not appear in the file.
  for (int k = 0; k < 3; ++k) {
    point->timeValue = k;
    point->realVars[x] = 1.0 + k;
    point->realVars[y] = 0.1 * k - 1;
    point->realVars[h] = 99;
    point->integerVars[0] = k - 1;
    point->booleanVars[0] = (modelica_boolean)(k % 2);
    point->booleanVars[1] = (modelica_boolean)(1 - k % 2);
    ASSERT_FALSE(emit());
  }
  freeWriter();

  MAT4_READER reader;
  ASSERT_EQ(crv_new_matlab4_reader(file.c_str(), &reader), nullptr);
  struct Column {
    const char* name;
    int isParameter;
    int index;
  };
  /* time, cpu, x, der(x), y, i, b0, b1 and the own row of nb in data_2. */
  const Column expected[] = {{"time", 0, 1}, {"$cpuTime", 0, 2}, {"x", 0, 3},   {"der(x)", 0, 4}, {"y", 0, 5},
                             {"i", 0, 6},    {"b0", 0, 7},       {"b1", 0, 8},  {"my", 0, -5},    {"aP", 1, 2},
                             {"at", 0, 1},   {"mi", 0, -6},      {"nb", 0, 9},  {"aBP", 1, 4},    {"P", 1, 2},
                             {"IP", 1, 3},   {"BP", 1, 4}};
  EXPECT_EQ(reader.entryCount, sizeof(expected) / sizeof(expected[0]));
  // my and mi reuse the rows of y and i through a negative index, and at reuses the row of time.
  // nb can't do so: changing the sign of b0 would give -1 for true, while its negation is 0. It
  // therefore has the ninth row.
  EXPECT_EQ(reader.nvar, 9u);
  EXPECT_EQ(reader.timeCount, 3u);
  EXPECT_EQ(reader.paramCount, 4u);
  for (const Column& c : expected) {
    MAT4_VARIABLE* v = crv_matlab4_find_var(&reader, c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->isParameter, c.isParameter) << c.name;
    EXPECT_EQ(v->index, c.index) << c.name;
  }
  // h is removed by the filter. s passes the filter but is a string, and this format's data
  // matrices hold numbers.
  for (const char* absent : {"h", "s"}) EXPECT_EQ(crv_matlab4_find_var(&reader, absent), nullptr) << absent;
  EXPECT_STREQ(crv_matlab4_find_var(&reader, "y")->description, "the output");

  // The integer and the boolean are stored as doubles after the real parameter. Element 0 is the
  // start time and isn't compared here.
  const double params[4] = {0, 2.5, -7, 1};
  for (int i = 1; i < 4; ++i) EXPECT_EQ(reader.params[i], params[i]) << i;
  for (int k = 0; k < 3; ++k) {
    double v = 0;
    // Looks the entry up by name and reads point k, counted from 0, through its signed index. A
    // negated alias thus comes back with its sign already changed.
    auto value = [&](const char* name) {
      MAT4_VARIABLE* var = crv_matlab4_find_var(&reader, name);
      EXPECT_EQ(crv_matlab4_read_single_val(&v, &reader, var->index, k), 0) << name;
      return v;
    };
    EXPECT_EQ(value("time"), k);
    // The measured time differs between runs, so only its sign can be checked. The other values
    // are exact, because the same expressions produced them.
    EXPECT_GE(value("$cpuTime"), 0.0);
    EXPECT_EQ(value("y"), 0.1 * k - 1);
    EXPECT_EQ(value("my"), -(0.1 * k - 1));
    EXPECT_EQ(value("i"), k - 1);
    EXPECT_EQ(value("mi"), -(k - 1));
    EXPECT_EQ(value("b0"), k % 2);
    EXPECT_EQ(value("b1"), 1 - k % 2);
    EXPECT_EQ(value("nb"), 1 - k % 2);
    EXPECT_EQ(value("at"), k);
  }
  crv_free_matlab4_reader(&reader);
}

// Even with no parameters data_1 keeps its row of times, so it is 1 by 2: 0.5, then 4 eight bytes
// later. Nothing is emitted, so data_2 has rows for time, x and der(x) but still 0 columns after
// free.
TEST_F(MatWriter, AModelWithoutParametersWritesStartAndStopOnly) {
  TEST_MODEL_COUNTS c{};
  c.nStates = 1;
  ASSERT_TRUE(r.build(c));
  r.embed(setupDocument(r.md(), "<DefaultExperiment variableFilter=\".*\"/>\n" +
                                    scalarVariable("x", "rSta", 0, "<Real/>") +
                                    scalarVariable("der(x)", "rDer", 0, "<Real/>")));
  ASSERT_FALSE(r.read());
  r.si().startTime = 0.5;
  r.si().stopTime = 4;
  const std::string file = dir.path() + "/np.mat";
  ASSERT_FALSE(init(file, 0));
  ASSERT_FALSE(writeParameters());
  freeWriter();
  const std::string bytes = crvReadFile(file);
  const std::vector<Matrix> m = parseMatrices(bytes);
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[4].rows, 1);
  EXPECT_EQ(m[4].cols, 2);
  EXPECT_EQ(doubleAt(bytes, m[4].data), 0.5);
  EXPECT_EQ(doubleAt(bytes, m[4].data + 8), 4.0);
  EXPECT_EQ(m[5].rows, 3);
  EXPECT_EQ(m[5].cols, 0);
}

/* -------------------------------------------------------------- failures */

class PomvikMatFailure : public PomvikMat {};

TEST_F(PomvikMatFailure, AFileThatCannotBeOpenedRaisesWithItsName) {
  LogCapture log;
  const std::string plain = dir.write("plain", "x");
  // Three ways for opening to fail: a missing directory, an ordinary file used as a directory, and
  // an empty name. The last is left out of the exists check below.
  for (const std::string& path : {dir.path() + "/no/such/dir/r.mat", plain + "/r.mat", std::string("")}) {
    SCOPED_TRACE(path);
    std::string message;
    EXPECT_TRUE(init(path, 0, &message));
    EXPECT_EQ(message, "Cannot open File " + path + " for writing");
    EXPECT_FALSE(!path.empty() && exists(path));
    /* what the driver does after the jump */
    EXPECT_FALSE(emit());
    // With no file open these calls must do nothing, and free must also bear being called twice.
    EXPECT_FALSE(writeParameters());
    freeWriter();
    freeWriter();
    crv_reset_sim_result();
  }
}

TEST_F(PomvikMatFailure, AWriteFailureAtOpenRaisesAndFreesSafely) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  LogCapture log;
  std::string message;
  // /dev/full opens normally but refuses written data with "no space left". Init therefore gets
  // past opening, and the message is the one for writing, not the one for opening.
  EXPECT_TRUE(init("/dev/full", 0, &message));
  EXPECT_EQ(message, "Cannot write to file /dev/full");
  // The storage outlives the failed init, and freeing it is left to free. The stream in it is
  // null, so nothing may be written or closed through it again.
  ASSERT_NE(storage(), nullptr);
  EXPECT_EQ(storage()->stream, nullptr); /* closed before the error passed on */
  EXPECT_FALSE(emit());
  freeWriter();
}

/* The file's descriptor is pointed at a full device behind the writer's back:
 * the next writes that reach the system fail. */
void makeFull(FILE* stream) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // dup2 keeps the descriptor's number but makes it refer to the device, so the FILE and its
  // buffer notice nothing. Bytes already written stay in the real file, which the tests can read
  // afterwards.
  ASSERT_GE(dup2(full, fileno(stream)), 0);
  close(full);
}

TEST_F(PomvikMatFailure, AFailedColumnRaisesAndTheFileKeepsZeroColumns) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  LogCapture log;
  r.si().stopTime = 1;
  ASSERT_FALSE(init(file, 0));
  ASSERT_FALSE(emit());
  makeFull(storage()->stream);
  std::string message;
  // Starts at 1 for the column emitted before the switch. A column is only 8 * 8 = 64 bytes, so
  // many fit the buffer before a write reaches the device. The limit ends the loop if no error
  // ever comes.
  int emitted = 1;
  while (!emit(&message) && emitted < 100000) ++emitted;
  EXPECT_EQ(message, "Error while writing file " + file);
  EXPECT_GT(emitted, 1); /* the stream buffers some columns before the device refuses */
  EXPECT_FALSE(emit());  /* a failed writer writes no more */
  freeWriter();
  // One line only: the refused emit and the free after the failure must not report the error
  // again.
  EXPECT_EQ(log.take(), logLine("assert", "debug", "Error while writing file " + file));
  // The headers had reached the real file during init, before the descriptor was switched. They
  // parse as six matrices, and the 0 columns tell a reader that the run was not completed.
  const std::vector<Matrix> m = parseMatrices(crvReadFile(file));
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[5].cols, 0);
}

TEST_F(PomvikMatFailure, AFailedParameterRewriteClosesTheFile) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  LogCapture log;
  ASSERT_FALSE(init(file, 0));
  makeFull(storage()->stream);
  std::string message;
  // The failure has to surface inside this call, not at a later emit or at free, so the rewritten
  // parameters can't just wait in the stream's buffer.
  EXPECT_TRUE(writeParameters(&message));
  EXPECT_EQ(message, "Cannot write to file " + file);
  EXPECT_EQ(storage()->stream, nullptr);
  EXPECT_FALSE(emit());
  freeWriter();
}

TEST_F(PomvikMatFailure, ColumnsThatNeverReachTheFileLeaveItIncompleteAndFailTheRun) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  LogCapture log;
  ASSERT_FALSE(init(file, 0));
  ASSERT_FALSE(emit());
  ASSERT_FALSE(emit()); /* both still in the stream's buffer */
  makeFull(storage()->stream);
  /* the run fails: free raises once it has given everything back */
  std::string message;
  // Goes through call() because this free is expected to throw. No emit has failed yet, so free is
  // the last chance to notice that the 128 bytes of the two columns were lost.
  EXPECT_TRUE(call(sim_result.free, &message));
  EXPECT_EQ(message, "Error while writing file " + file);
  // Storage is gone although free threw, so the free in TearDown finds nothing to release twice.
  // writeFailed stays set as the lasting sign of the failure.
  EXPECT_EQ(sim_result.storage, nullptr);
  EXPECT_EQ(sim_result.writeFailed, 1);
  EXPECT_EQ(log.take(), logLine("assert", "debug", "Error while writing file " + file));
  const std::vector<Matrix> m = parseMatrices(crvReadFile(file));
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[5].cols, 0);
}

/* Whichever allocation of init fails, the error names it, no file is made and
 * free gives everything back (the sanitizer build checks the last part). */
TEST_F(PomvikMatFailure, AFailedAllocationLeavesNoFile) {
  LogCapture log;
  // A successful init is run first to count its allocations. It uses the same file and cpu column
  // as the loop, so that every number up to the count hits an allocation init really makes.
  const long before = crv_alloc_calls();
  ASSERT_FALSE(init(file, 1));
  const long calls = crv_alloc_calls() - before;
  freeWriter();
  crv_reset_sim_result();
  // The file of the counting run has to go, or the check that no file exists would fail at the
  // first round.
  ASSERT_EQ(unlink(file.c_str()), 0);
  // Guards against an empty loop: if the allocations weren't counted, the test would pass without
  // trying anything.
  ASSERT_GE(calls, 10);
  const std::vector<std::string> known = {"Error while writing mat file " + file, "Cannot allocate memory",
                                          "Cannot alloc memory", "Malloc failed"};
  std::vector<int> seen(known.size(), 0);
  for (long n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    std::string message;
    crv_alloc_fail_at(n);
    const bool threw = init(file, 1, &message);
    // Fault injection is switched off before the checks and the cleanup, so that only init runs
    // with a failing allocation.
    crv_alloc_fail_at(0);
    ASSERT_TRUE(threw);
    bool matched = false;
    for (size_t k = 0; k < known.size(); ++k)
      if (message == known[k]) matched = ++seen[k] > 0;
    EXPECT_TRUE(matched) << message;
    EXPECT_FALSE(exists(file));
    freeWriter();
    crv_reset_sim_result();
  }
  // Each known message must have turned up at least once. Otherwise the list could keep a text
  // that init no longer raises.
  for (size_t k = 0; k < known.size(); ++k) EXPECT_GT(seen[k], 0) << known[k];
  log.take();
}

}  // namespace

// Linearization: the matrix texts, the seeding of the Jacobian columns, the
// linear model file of the real model byte for byte with A checked against
// finite differences of the model's own derivatives, and the failures, which
// leave no file behind.

#include "linearization/linearize.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Pomvik2_PomvikFlat_model.h"
#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "util/crv_alloc.h"
#include "util/error_stream.h"

namespace {


/* Runs the test body in another working directory and goes back after. */
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) {
    // With a null buffer getcwd allocates the text itself, hence the free below. It returns null
    // when the current directory has been removed, and the way back is then "/".
    char* here = getcwd(nullptr, 0);
    previous_ = here ? here : "/";
    free(here);
    entered_ = chdir(path.c_str()) == 0;
  }
  // A destructor must not throw, so a failed return is recorded as a test failure instead.
  ~WorkingDirectory() {
    if (chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previous_;
  }
  bool entered() const { return entered_; }

 private:
  std::string previous_;
  bool entered_ = false;
};

// Entries are stored column by column but printed row by row: the 2 x 3 case takes entries 0, 2, 4
// for its first row, which gives "1,3,5". Commas separate columns and semicolons rows.
TEST(ArrayToString, RowsOfColumnMajorEntriesWithSixteenDigits) {
  const double six[6] = {1, 2, 3, 4, 5, 6};
  const double third = 1.0 / 3;
  const double values[3] = {0.1, third, -0.5};
  const double tiny[2] = {1e-20, -2.5e300};
  struct Case {
    const double* array;
    int rows, cols;
    const char* text;
  };
  const Case cases[] = {
      {six, 2, 3, "1,3,5;2,4,6"},
      {six, 3, 2, "1,4;2,5;3,6"},
      {six, 1, 6, "1,2,3,4,5,6"},
      {six, 6, 1, "1;2;3;4;5;6"},
      {values, 1, 3, "0.1,0.3333333333333333,-0.5"},
      {tiny, 2, 1, "9.999999999999999e-21;-2.5e+300"}, /* 16 digits, not the shortest text */
      {six, 0, 3, ""},
      {six, 2, 0, ""}, /* empty rows: no ";" either */
      {six, 0, 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(array2string(c.array, c.rows, c.cols), c.text) << c.rows << "x" << c.cols;
}

/* A 3 x 2 Jacobian whose column function returns the columns of M. */
const double kM[3][2] = {{1, -2}, {0.5, 4}, {-3, 8}};
// Multiplies the whole matrix by the seed vector instead of picking a column, so a seed left set
// shows up in the result: with both seeds at 1, row 0 would give 1 - 2 = -1 where -2 is expected.
int fakeColumn(DATA* data) {
  ANALYTIC_JACOBIAN* J = &data->simulationInfo.analyticJacobians[data->callback->jacobianIndexB];
  for (int r = 0; r < 3; ++r) J->resultVars[r] = kM[r][0] * J->seedVars[0] + kM[r][1] * J->seedVars[1];
  return 0;
}

TEST(JacobianColumns, EachSeedGivesOneColumnAndIsClearedAfter) {
  // A copy of the table, so that the replaced column function does not reach the other tests.
  MODEL_CALLBACKS callbacks = Pomvik2_PomvikFlat_callback;
  callbacks.functionJacB_column = fakeColumn;
  double seeds[2] = {0, 0}, results[3] = {0, 0, 0};
  // Sized so that jacobianIndexB can be used as it is; only that entry is filled, with arrays
  // living on the stack of this test.
  ANALYTIC_JACOBIAN jacobians[5] = {};
  ANALYTIC_JACOBIAN& J = jacobians[callbacks.jacobianIndexB];
  J.sizeCols = 2;
  J.sizeRows = 3;
  J.seedVars = seeds;
  J.resultVars = results;
  DATA data{};
  data.callback = &callbacks;
  data.simulationInfo.analyticJacobians = jacobians;

  LogCapture log;
  useStream[LOG_JAC] = 1;
  FdCapture out(1);
  double jac[6] = {};
  EXPECT_EQ(functionJacB(&data, jac), 0);
  // Pushes the text buffered by stdio out to descriptor 1 while it is still captured; without it
  // the text could be missing from printed.
  fflush(stdout);
  const std::string printed = out.finish();
  const std::string logged = log.take();
  // Switches LOG_JAC off again, since useStream is global and would make later tests log too.
  LogCapture::resetLoggingState();

  const double columnMajor[6] = {1, 0.5, -3, -2, 4, 8};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(jac[k], columnMajor[k]) << k;
  EXPECT_EQ(seeds[0], 0.0);
  EXPECT_EQ(seeds[1], 0.0);
  /* The column markers and the rows of the matrix go to standard output. */
  EXPECT_EQ(printed,
            "Caluculate one col:\nCaluculate one col:\n"
            " 1.00000e+00 -2.00000e+00 \n 5.00000e-01  4.00000e+00 \n-3.00000e+00  8.00000e+00 \n");
  EXPECT_TRUE(contains(logged, "seed: data->simulationInfo.analyticJacobians[index].seedVars[1]= 1.000000"));
  // The pair in brackets is column, then row: column 1, row 2 lands at 1 * 3 + 2 = 5 in the
  // column-major result.
  EXPECT_TRUE(contains(logged, "write in jac[5]-[1,2]=8 from row[1]=8")) << logged;
  EXPECT_TRUE(contains(logged, "Print jac:"));
}

const char* const kLinearFile = "linear_Pomvik2.PomvikFlat.mo";

/* The real model's DATA with its setup document read, the parameters and the
 * states set as after a run. */
class PomvikLinearization : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(r.buildPomvik());
    ASSERT_FALSE(r.read());
    setParameters(0.5, 1.0, 1.0);
    // Both values are exact in binary, so they print as short decimals and can be compared with
    // EXPECT_EQ.
    state()[0] = 174.125;
    state()[1] = 75.875;
  }
  void setParameters(double E1, double E2, double R) {
    r.si().realParameter[0] = E1;
    r.si().realParameter[1] = E2;
    r.si().realParameter[2] = R;
  }
  // Entries 0 and 1 are the states; functionODE leaves their derivatives in entries 2 and 3.
  double* state() { return r.t.data.localData[0]->realVars; }

  /* linearize in dir (the working directory); true when it threw. */
  bool run(const std::string& where, std::string* message = nullptr) {
    // Lives until the function returns, so the former directory is current again on both the
    // normal and the throwing path.
    WorkingDirectory cd(where);
    EXPECT_TRUE(cd.entered());
    BoundRecord bound(&r.t.threadData);
    DATA* data = &r.t.data;
    // A value linearize is not expected to return, so the check for 0 below cannot pass by
    // accident.
    int result = -7;
    const bool thrown = crvThrows(&r.t.threadData, [data, &result] { result = linearize(data); }, message);
    if (!thrown) {
      EXPECT_EQ(result, 0);
    }
    return thrown;
  }

  ReaderInstance r;
  TempDir dir;
};

// Belongs to the parameters (0.5, 1, 1) and the states of SetUp(). The model has no inputs or
// outputs, which is why B, C and D have a zero dimension and appear as zeros(...).
const char* const kGolden =
    "model linear_Pomvik2_PomvikFlat\n"
    "  parameter Integer n = 2; // states \n"
    "  parameter Integer k = 0; // top-level inputs \n"
    "  parameter Integer l = 0; // top-level outputs \n"
    "  parameter Real x0[2] = {174.125,75.875};\n"
    "  parameter Real u0[0] = {i for i in 1:0};\n"
    "  parameter Real A[2,2] = [-0.5,1;0.5,-1];\n"
    "  parameter Real B[2,0] = zeros(2,0);\n"
    "  parameter Real C[0,2] = zeros(0,2);\n"
    "  parameter Real D[0,0] = zeros(0,0);\n"
    "  Real x[2](start=x0);\n"
    "  input Real u[0];\n"
    "  output Real y[0];\n"
    "\n"
    "  Real x_PV1 = x[1];\n"
    "  Real x_PV2 = x[2];\n"
    "      \n"
    "equation\n"
    "  der(x) = A * x + B * u;\n"
    "  y = C * x + D * u;\n"
    "end linear_Pomvik2_PomvikFlat;\n";

TEST_F(PomvikLinearization, TheFileIsTheModelsFrameFilledByteForByte) {
  LogCapture log;
  ASSERT_FALSE(run(dir.path()));
  EXPECT_EQ(crvReadFile(dir.path() + "/" + kLinearFile), kGolden);
  // The capture starts before the run, so an empty log shows that the text goes to the file alone
  // while the stream is off.
  EXPECT_EQ(log.take(), "") << "LOG_STATS is off";
  /* The state and the seeds are as before. */
  EXPECT_EQ(state()[0], 174.125);
  EXPECT_EQ(state()[1], 75.875);
  // A seed still set here would mix a further column into the next evaluation of the Jacobian.
  const ANALYTIC_JACOBIAN& A = r.si().analyticJacobians[Pomvik2_PomvikFlat_callback.jacobianIndexA];
  EXPECT_EQ(A.seedVars[0], 0.0);
  EXPECT_EQ(A.seedVars[1], 0.0);
}

/* The A line of the file as numbers, row by row. */
std::vector<double> matrixA(const std::string& text) {
  // The dimensions are part of the key, so a matrix of another size is not found and the result is
  // empty.
  const std::string key = "parameter Real A[2,2] = [";
  const size_t at = text.find(key);
  std::vector<double> out;
  if (at == std::string::npos) return out;
  const char* c = text.c_str() + at + key.size();
  while (*c && *c != ']') {
    char* end = nullptr;
    out.push_back(strtod(c, &end));
    // strtod consumed nothing, so the text is not a number; the empty result fails the caller's
    // size check, and the loop cannot spin on the same character.
    if (end == c) return {};
    // Steps over one separator of either kind, so "-0.5,1;0.5,-1" becomes the flat list -0.5, 1,
    // 0.5, -1 and the entry at (row, column) is 2 * row + column.
    c = *end == ',' || *end == ';' ? end + 1 : end;
  }
  return out;
}

TEST_F(PomvikLinearization, AIsTheDerivativeOfTheModelsOwnRightHandSide) {
  const double parameters[][3] = {{0.5, 1.0, 1.0}, {0.3, 0.7, 2.0}, {2.0, 0.25, 0.5}};
  for (const auto& p : parameters) {
    SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]));
    setParameters(p[0], p[1], p[2]);
    LogCapture log;
    ASSERT_FALSE(run(dir.path()));
    const std::vector<double> A = matrixA(crvReadFile(dir.path() + "/" + kLinearFile));
    ASSERT_EQ(A.size(), 4u);

    /* Central differences of functionODE: exact up to rounding for this
     * linear model. */
    DATA* data = &r.t.data;
    const double h = 1e-3;
    for (int column = 0; column < 2; ++column) {
      double der[2][2];
      for (int side = 0; side < 2; ++side) {
        // Both states are reset for each side, so that exactly one of them is off the base point.
        // For column 0 they are 174.124 and 174.126; with the first parameter set der[.][0]
        // differs by -0.001, and -0.001 / 0.002 is the -0.5 in A.
        state()[0] = 174.125;
        state()[1] = 75.875;
        state()[column] += side ? h : -h;
        ASSERT_FALSE(crvThrows(&r.t.threadData, [data] { data->callback->functionODE(data); }));
        der[side][0] = state()[2];
        der[side][1] = state()[3];
      }
      for (int row = 0; row < 2; ++row)
        EXPECT_NEAR(A[2 * row + column], (der[1][row] - der[0][row]) / (2 * h), 1e-9) << row << "," << column;
    }
    // Back to the base point, because the next parameter set linearizes from these values.
    state()[0] = 174.125;
    state()[1] = 75.875;
  }
}

TEST_F(PomvikLinearization, WithLogStatsTheSameTextIsOneMessage) {
  LogCapture log;
  useStream[LOG_STATS] = 1;
  ASSERT_FALSE(run(dir.path()));
  const std::string logged = log.take();
  LogCapture::resetLoggingState();
  EXPECT_EQ(crvReadFile(dir.path() + "/" + kLinearFile), kGolden);
  // rfind with position 0 matches at the very start only, so nothing may be logged ahead of the
  // model text.
  EXPECT_EQ(logged.rfind(logLine("LOG_STATS", "info", "model linear_Pomvik2_PomvikFlat"), 0), 0u) << logged;
  EXPECT_TRUE(contains(logged, "parameter Real A[2,2] = [-0.5,1;0.5,-1];"));
  EXPECT_TRUE(contains(logged, "end linear_Pomvik2_PomvikFlat;"));
  size_t messages = 0;
  // Counts how often the stream name occurs; text split over several messages would carry it more
  // than once.
  for (size_t at = 0; (at = logged.find("LOG_STATS", at)) != std::string::npos; ++at) ++messages;
  EXPECT_EQ(messages, 1u);
}

TEST_F(PomvikLinearization, AnUnwritableWorkingDirectoryIsARuntimeError) {
  /* A removed directory refuses new files even to a privileged user. */
  const std::string gone = dir.path() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  std::string message;
  {
    WorkingDirectory cd(gone);
    ASSERT_TRUE(cd.entered());
    // The process stays inside the directory after its removal, so the open in linearize has
    // nowhere to create the file.
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    LogCapture log;
    // The path no longer exists, so the run enters "." instead. The inner guard may find no
    // current directory and leave to "/"; the outer one then returns to where the test began.
    EXPECT_TRUE(run(".", &message));
  }
  EXPECT_EQ(message, "Cannot open File linear_Pomvik2.PomvikFlat.mo");
}

// Needs no return statement, as throwStreamPrint leaves the function by raising the error.
int throwingColumn(DATA* data) { throwStreamPrint(data->threadData, "column failed"); }
const char* badFrame(void) { return "x0 = {%s}; n = %d\n"; }

// Each case breaks one step ahead of the output and expects both its message and a directory
// without the file. The fixture, and with it the directory, is new for this test, so no file of
// another test can be found there.
TEST_F(PomvikLinearization, FailuresComeBeforeTheFileIsWritten) {
  MODEL_CALLBACKS throwing = Pomvik2_PomvikFlat_callback;
  throwing.functionJacA_column = throwingColumn;
  MODEL_CALLBACKS bad = Pomvik2_PomvikFlat_callback;
  bad.linear_model_frame = badFrame;
  struct Case {
    const char* what;
    const MODEL_CALLBACKS* callbacks;
    // Number of the allocation that is to fail, counted from 1; 0 means none. The four matrices A
    // to D make 4 the last one.
    long failAllocation;
    const char* message;
  };
  const Case cases[] = {
      {"the first matrix cannot be had", &Pomvik2_PomvikFlat_callback, 1, "calloc failed"},
      {"the last matrix cannot be had", &Pomvik2_PomvikFlat_callback, 4, "calloc failed"},
      {"a column function throws", &throwing, 0, "column failed"},
      {"a frame with another conversion", &bad, 0, "The model's linear model frame is not a valid template"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r.t.data.callback = c.callbacks;
    LogCapture log;
    std::string message;
    crv_alloc_fail_at(c.failAllocation);
    EXPECT_TRUE(run(dir.path(), &message));
    // Disarmed at once, so that the setting cannot reach the next case or another test.
    crv_alloc_fail_at(0);
    EXPECT_EQ(message, c.message);
    EXPECT_NE(access((dir.path() + "/" + kLinearFile).c_str(), F_OK), 0);
  }
  // The tables throwing and bad end with this function while the fixture lives on, so its data
  // must not keep pointing at them.
  r.t.data.callback = &Pomvik2_PomvikFlat_callback;
}

}  // namespace

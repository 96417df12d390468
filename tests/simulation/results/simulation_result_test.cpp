// The result writer's record: the choice of writer by format name, the
// unknown format, the runs without a writer, a writer whose init failed and
// the result file name.

#include "simulation/results/simulation_result.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "util/crv_alloc.h"
#include "util/error_stream.h"
#include "util/flags.h"

namespace {

void setText(const char** field, const char* value) {
  free((void*)*field);
  *field = strdup(value);
}

long writtenCount(const MODEL_DATA& md) {
  long n = 0;
  for (long i = 0; i < md.nVariablesReal; ++i) n += !md.realVarsData[i].filterOutput;
  for (long i = 0; i < md.nAliasReal; ++i) n += !md.realAlias[i].filterOutput;
  return n;
}

/* Each test starts and ends with sim_result as it is at load and both run
 * settings off. */
class ResultData : public ::testing::Test {
 protected:
  void SetUp() override {
    crv_reset_sim_result();
    interactiveSimulation = 0;
    sim_noemit = 0;
    ASSERT_TRUE(r.buildPomvik());
    ASSERT_FALSE(r.read());
  }
  void TearDown() override {
    sim_result.free(&sim_result, &r.t.data);
    crv_reset_sim_result();
    interactiveSimulation = 0;
    sim_noemit = 0;
  }

  /* initializeResultData with the model's record bound to the thread; true
   * when it threw. The result lands in *result when it returned. */
  bool initialize(const char* format, const char* filter, const char* file, int cpuTime, int* result,
                  std::string* message = nullptr) {
    setText(&r.si().outputFormat, format);
    setText(&r.si().variableFilter, filter);
    BoundRecord bound(&r.t.threadData);
    DATA* data = &r.t.data;
    *result = -1;
    return crvThrows(
        &r.t.threadData, [data, file, cpuTime, result] { *result = initializeResultData(data, file, cpuTime); },
        message);
  }

  ReaderInstance r;
};

bool slotsDoNothing() {
  return sim_result.init == sim_result_doNothing && sim_result.emit == sim_result_doNothing &&
         sim_result.writeParameterData == sim_result_doNothing && sim_result.free == sim_result_doNothing;
}

TEST(ResultWriterTable, RowsInTheirOrderAndLookupByWholeName) {
  const char* const order[] = {"empty", "csv", "mat", "wall", "plt", "ia"};
  ASSERT_EQ(RESULT_WRITER_COUNT, 6);
  for (int i = 0; i < RESULT_WRITER_COUNT; ++i) {
    EXPECT_STREQ(RESULT_WRITERS[i].name, order[i]);
    EXPECT_NE(RESULT_WRITERS[i].description, nullptr);
    EXPECT_EQ(crv_result_writer_row(order[i]), &RESULT_WRITERS[i]);
  }
  /* Formats that store parameters also show their aliases. */
  EXPECT_EQ(crv_result_writer_row("mat")->parameterAliases, 1);
  EXPECT_EQ(crv_result_writer_row("wall")->parameterAliases, 1);
  EXPECT_EQ(crv_result_writer_row("csv")->parameterAliases, 0);
  EXPECT_EQ(crv_result_writer_row("empty")->parameterAliases, 0);
  for (const char* name : {"MAT", "ma", "mat ", "", "emptyx"}) {
    EXPECT_EQ(crv_result_writer_row(name), nullptr) << name;
  }
  EXPECT_EQ(crv_result_writer_row(nullptr), nullptr);
}

TEST_F(ResultData, EmptyFormatRunsEverySlotAndWritesNothing) {
  LogCapture log;
  useStream[LOG_SOLVER] = 1;
  r.si().numSteps = 500; /* the driver's count for the default experiment */
  FdCapture err;
  int result;
  ASSERT_FALSE(initialize("empty", "V1|q2", "Pomvik2.PomvikFlat_res.empty", 1, &result));
  EXPECT_EQ(err.finish(), "");
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(sim_result.filename, "Pomvik2.PomvikFlat_res.empty");
  EXPECT_EQ(sim_result.numpoints, 2000);
  EXPECT_EQ(sim_result.cpuTime, 1);
  EXPECT_EQ(sim_result.storage, nullptr);
  EXPECT_TRUE(slotsDoNothing());
  EXPECT_EQ(writtenCount(r.md()), 3); /* V1, q1 through q2, q2 */
  sim_result.emit(&sim_result, &r.t.data);
  sim_result.writeParameterData(&sim_result, &r.t.data);
  sim_result.free(&sim_result, &r.t.data);
  EXPECT_EQ(log.take(), logLine("LOG_SOLVER", "info",
                                "Allocated simulation result data storage for method 'empty' and file="
                                "'Pomvik2.PomvikFlat_res.empty'"));
}

/* Every writer's free is harmless after its init failed, also twice. */
TEST_F(ResultData, EveryWriterFreesSafelyAfterItsInitFailed) {
  LogCapture log;
  struct Case {
    const char* format;
    const char* message;
    long numSteps;
    long failingAllocation; /* 0: none */
  };
  const Case cases[] = {
      {"csv", "Error, couldn't create output file: [no/such/dir/out.res] because of No such file or directory", 10,
       0},
      {"mat", "Cannot open File no/such/dir/out.res for writing", 10, 0},
      {"wall", "Cannot open File no/such/dir/out.res for writing", 10, 0},
      {"plt", "Automatic output steps not supported in Corvant yet. Set numpoints >= 0.", -1, 0},
      {"plt", "Error allocating simulation result data of size 120 failed", 10, 2}, /* 3 x 4 x 10 */
      {"ia", "out of memory", 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    crv_reset_sim_result();
    r.si().numSteps = c.numSteps;
    int result;
    std::string message;
    crv_alloc_fail_at(c.failingAllocation);
    EXPECT_TRUE(initialize(c.format, "q2", "no/such/dir/out.res", 0, &result, &message));
    crv_alloc_fail_at(0);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(writtenCount(r.md()), 2); /* the filter ran before init */
    EXPECT_STREQ(sim_result.filename, "no/such/dir/out.res");
    /* What the driver does after the jump. */
    sim_result.emit(&sim_result, &r.t.data);
    sim_result.free(&sim_result, &r.t.data);
    sim_result.free(&sim_result, &r.t.data);
    EXPECT_EQ(sim_result.storage, nullptr);
  }
}

TEST_F(ResultData, UnknownFormatIsReportedAndChangesNothing) {
  for (const char* format : {"MAT", "", "mat4", "csv "}) {
    SCOPED_TRACE(format);
    FdCapture err;
    int result;
    ASSERT_FALSE(initialize(format, "V1", "x_res.MAT", 0, &result));
    EXPECT_EQ(err.finish(), std::string("Unknown output format: ") + format + "\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sim_result.filename, nullptr); /* the copy is given back */
    EXPECT_TRUE(slotsDoNothing());
    EXPECT_EQ(writtenCount(r.md()), 8); /* no filter applied */
  }
}

TEST_F(ResultData, NoWriterForNoemitOrInteractiveRuns) {
  for (int* setting : {&sim_noemit, &interactiveSimulation}) {
    *setting = 1;
    for (const char* format : {"MAT", "mat", "csv"}) {
      SCOPED_TRACE(format);
      FdCapture err;
      int result;
      ASSERT_FALSE(initialize(format, "q2", "x.res", 0, &result));
      EXPECT_EQ(err.finish(), ""); /* an unknown format is not reported */
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(slotsDoNothing());
      EXPECT_STREQ(sim_result.filename, "x.res");
      EXPECT_EQ(writtenCount(r.md()), 2);
    }
    *setting = 0;
  }
}

/* The row's parameter-alias column reaches the filter: "mat" shows the
 * parameter an alias names, "csv" does not. */
TEST(ResultDataParameterAliases, TheRowDecidesWhetherParameterAliasesUnmark) {
  for (const char* format : {"mat", "csv", "empty"}) {
    SCOPED_TRACE(format);
    LogCapture log;
    crv_reset_sim_result();
    sim_noemit = 0;
    interactiveSimulation = 0;
    TEST_MODEL_COUNTS c{};
    c.nAlgebraics = 1;
    c.nParametersReal = 1;
    c.nAliasReal = 1;
    ReaderInstance r;
    ASSERT_TRUE(r.build(c));
    r.embed(setupDocument(r.md(), "<DefaultExperiment variableFilter=\"ap\" outputFormat=\"" + std::string(format) +
                                      "\"/>\n" + scalarVariable("y", "rAlg", 0, "<Real/>") +
                                      scalarVariable("$p", "rPar", 0, "<Real/>") +
                                      scalarVariable("ap", "rAli", 0, "<Real/>", " aliasVariable=\"$p\"")));
    ASSERT_FALSE(r.read());
    ASSERT_EQ(r.md().realParameterData[0].filterOutput, 1);
    BoundRecord bound(&r.t.threadData);
    DATA* data = &r.t.data;
    TempDir dir; /* "mat" writes its file */
    const std::string file = dir.path() + "/f";
    const char* fileName = file.c_str();
    crvThrows(&r.t.threadData, [data, fileName] { initializeResultData(data, fileName, 0); });
    EXPECT_EQ(r.md().realParameterData[0].filterOutput, strcmp(format, "mat") == 0 ? 0 : 1);
    EXPECT_EQ(r.md().realAlias[0].filterOutput, 0);
    EXPECT_EQ(r.md().realVarsData[0].filterOutput, 1);
    sim_result.free(&sim_result, data);
    EXPECT_EQ(sim_result.storage, nullptr);
    crv_reset_sim_result();
  }
}

/* ------------------------------------------ a writer whose init failed */

struct PartialStorage {
  double* rows;
  char* header;
};

int freeCalls = 0;

/* Takes some memory, then fails half-way, as a writer that cannot open its
 * file does. */
void failingInit(simulation_result* self, DATA* data) {
  PartialStorage* storage = (PartialStorage*)calloc(1, sizeof(PartialStorage));
  self->storage = storage;
  storage->rows = (double*)calloc(64, sizeof(double));
  throwStreamPrint(data->threadData, "Error, can not open file %s for writing", self->filename);
}

void releasingFree(simulation_result* self, DATA*) {
  ++freeCalls;
  PartialStorage* storage = (PartialStorage*)self->storage;
  if (!storage) return;
  free(storage->rows);
  free(storage->header);
  free(storage);
  self->storage = NULL;
}

TEST_F(ResultData, AFailedInitIsFreedByTheFreeSlot) {
  LogCapture log;
  /* "empty" names no slot, so the writer installed here stays in place. */
  sim_result.init = failingInit;
  sim_result.free = releasingFree;
  sim_result.storage = (void*)&freeCalls; /* stale: init must start from null */
  freeCalls = 0;
  int result;
  std::string message;
  EXPECT_TRUE(initialize("empty", ".*", "no/such/dir/x_res.empty", 0, &result, &message));
  EXPECT_EQ(message, "Error, can not open file no/such/dir/x_res.empty for writing");
  ASSERT_NE(sim_result.storage, nullptr);
  sim_result.free(&sim_result, &r.t.data);
  EXPECT_EQ(sim_result.storage, nullptr);
  sim_result.free(&sim_result, &r.t.data); /* a second free does nothing */
  EXPECT_EQ(freeCalls, 2);
  /* The sanitizer build checks that nothing leaked. */
}

/* ----------------------------------------------------- result file name */

TEST(ResultFileName, PrefixResAndFormatUnlessTheFlagNamesOne) {
  struct Case {
    const char* prefix;
    const char* format;
    const char* flagR; /* null: flag not given */
    const char* expected;
  };
  const Case cases[] = {
      {"Pomvik2.PomvikFlat", "mat", nullptr, "Pomvik2.PomvikFlat_res.mat"},
      {"Pomvik2.PomvikFlat", "csv", nullptr, "Pomvik2.PomvikFlat_res.csv"},
      {"M", "MAT", nullptr, "M_res.MAT"},
      {"M", "", nullptr, "M_res."},
      {nullptr, nullptr, nullptr, "_res."},
      {"Pomvik2.PomvikFlat", "mat", "out/run 1.csv", "out/run 1.csv"},
      {"Pomvik2.PomvikFlat", "csv", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    FlagGuard flags;
    crv_flag[FLAG_R] = 0;
    crv_flagValue[FLAG_R] = nullptr;
    if (c.flagR) flags.set(FLAG_R, c.flagR);
    MODEL_DATA md{};
    SIMULATION_INFO si{};
    md.modelFilePrefix = c.prefix;
    si.outputFormat = c.format;
    char* name = crv_result_file_name(&md, &si);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.expected);
    if (c.flagR) {
      EXPECT_NE(name, c.flagR); /* a copy */
    }
    free(name);
  }
}

}  // namespace

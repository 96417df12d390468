// The same run written in every format and read back by a reader that shares
// no code with the writer: the same value for every signal and time, the
// parameters where a format stores them, and the variable filter in each;
// the text formats' numbers byte for byte as "%.16g" prints them.

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <tuple>
#include <vector>

#include "kit/log_capture.h"
#include "kit/result_writer_fixture.h"
#include "util/number_text_cases.h"

namespace {

/* What the file of format holds, read by that format's own reader. */
bool readBack(const std::string& format, WriterRun& run, const std::string& file, Series* out, std::string* error) {
  if (format == "ia") {
    const std::string bytes = streamRun(run, error);
    if (!error->empty()) return false;
    IaStream stream;
    if (!readIa(bytes, &stream, error)) return false;
    *out = stream.values;
    return true;
  }
  *error = run.write(format, file);
  if (!error->empty()) return false;
  if (format == "mat") return readMatWithScipy(file, out, error);
  if (format == "csv") {
    std::set<std::string> texts;
    for (const auto& [name, values] : run.truth().texts) texts.insert(name);
    return readCsvWithPython(file, texts, out, error);
  }
  if (format == "wall") {
    WallFile wall;
    if (!readWallWithMsgpack(file, &wall, error)) return false;
    *out = wall.values;
    for (auto it = out->texts.begin(); it != out->texts.end();)
      it = it->first.rfind("params:", 0) == 0 ? out->texts.erase(it) : std::next(it);
    return true;
  }
  PltFile plt;
  if (!readPlt(file, &plt, error)) return false;
  *out = plt.values;
  return true;
}

const char* pythonFor(const std::string& format) {
  return format == "mat" ? "scipy.io" : format == "csv" ? "csv" : format == "wall" ? "msgpack" : "";
}

/* Every name in names, and no other, with the values of truth; a text
 * format's numbers as "%.16g" gives them back. */
void expectValues(const Series& truth, const Series& got, const std::set<std::string>& names, bool printed) {
  std::set<std::string> gotNames;
  for (const auto& [name, values] : got.numbers) gotNames.insert(name);
  for (const auto& [name, values] : got.texts) gotNames.insert(name);
  EXPECT_EQ(gotNames, names);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    if (truth.texts.count(name)) {
      ASSERT_TRUE(got.texts.count(name));
      EXPECT_EQ(got.texts.at(name), truth.texts.at(name));
      continue;
    }
    ASSERT_TRUE(truth.numbers.count(name));
    ASSERT_TRUE(got.numbers.count(name));
    const std::vector<double>& expected = truth.numbers.at(name);
    const std::vector<double>& values = got.numbers.at(name);
    ASSERT_EQ(values.size(), expected.size());
    for (size_t k = 0; k < values.size(); ++k)
      EXPECT_EQ(values[k], printed ? printedAt16(expected[k]) : expected[k]) << "point " << k;
  }
}

using FormatCase = std::tuple<RunModel, std::string>;

class EveryFormat : public ::testing::TestWithParam<FormatCase> {
 protected:
  void TearDown() override { crv_reset_sim_result(); }
};

TEST_P(EveryFormat, GivesBackEveryValueOfTheRun) {
  const auto& [model, format] = GetParam();
  if (*pythonFor(format)) CRV_REQUIRE_PYTHON(pythonFor(format));
  LogCapture log;
  WriterRun run(model);
  ASSERT_TRUE(run.ok());
  TempDir dir;
  Series got;
  std::string error;
  ASSERT_TRUE(readBack(format, run, dir.path() + "/run." + format, &got, &error)) << error;
  const Series truth = run.truth();
  expectValues(truth, got, run.namesOf(format), format == "csv" || format == "plt");

  /* Only mat and wall store parameters: both values, start and stop, are
   * those after the initialization. */
  std::set<std::string> parameters;
  if (format == "mat" || format == "wall") {
    for (const auto& [name, values] : truth.parameters) parameters.insert(name);
    parameters.erase("time"); /* mat keeps the times in its own rows */
    if (format == "wall") {
      parameters.insert("time");
      EXPECT_EQ(got.parameters.at("time"), (std::vector<double>{0, 1}));
    }
  }
  std::set<std::string> gotParameters;
  for (const auto& [name, values] : got.parameters) gotParameters.insert(name);
  EXPECT_EQ(gotParameters, parameters);
  for (const std::string& name : parameters) EXPECT_EQ(got.parameters.at(name), truth.parameters.at(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(PomvikAndKit, EveryFormat,
                         ::testing::Combine(::testing::Values(RunModel::Pomvik, RunModel::Kit),
                                            ::testing::Values("mat", "csv", "wall", "plt", "ia")),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return std::string(std::get<0>(info.param) == RunModel::Pomvik ? "Pomvik_" : "Kit_") +
                                  std::get<1>(info.param);
                         });

TEST(EveryFormatAgrees, TheKitRunsTextParameterInTheWallFile) {
  CRV_REQUIRE_PYTHON("msgpack");
  LogCapture log;
  WriterRun run(RunModel::Kit);
  ASSERT_TRUE(run.ok());
  TempDir dir;
  const std::string file = dir.path() + "/run.wall";
  ASSERT_EQ(run.write("wall", file), "");
  WallFile wall;
  std::string error;
  ASSERT_TRUE(readWallWithMsgpack(file, &wall, &error)) << error;
  EXPECT_EQ(wall.values.texts["params:SP"], (std::vector<std::string>{"param \"text\"", "param \"text\""}));
}

/* ---------------------------------------------------------- the filter */

struct FilterCase {
  RunModel model;
  const char* filter;
  std::set<std::string> written; /* by every format but wall */
};

TEST(VariableFilter, AppliesInEveryFormatButWallWhichWritesEverything) {
  CRV_REQUIRE_PYTHON("scipy.io csv msgpack");
  const FilterCase cases[] = {
      /* an alias that matches brings its target; the time alias is never
       * matched, so it stays */
      {RunModel::Pomvik, "q2", {"time", "q1", "q2"}},
      {RunModel::Pomvik, "q1", {"time", "q1"}},
      {RunModel::Pomvik, "V1|V2", {"time", "V1", "V2"}},
      {RunModel::Kit, "my|i|nb", {"time", "y", "my", "i", "b0", "nb", "at"}},
      {RunModel::Kit, "s.*", {"time", "s\"q", "sa", "at"}},
  };
  for (const FilterCase& c : cases) {
    for (const std::string format : {"mat", "csv", "wall", "plt", "ia"}) {
      SCOPED_TRACE(std::string(c.filter) + " " + format);
      LogCapture log;
      WriterRun run(c.model, c.filter);
      ASSERT_TRUE(run.ok());
      TempDir dir;
      Series got;
      std::string error;
      ASSERT_TRUE(readBack(format, run, dir.path() + "/run." + format, &got, &error)) << error;
      std::set<std::string> expected = c.written;
      if (format == "wall") {
        expected = WriterRun(c.model).namesOf("wall");
      } else if (format == "mat" || format == "plt") {
        expected.erase("s\"q"); /* no strings in these formats */
        expected.erase("sa");
      }
      expectValues(run.truth(), got, expected, format == "csv" || format == "plt");
    }
  }
}

std::string printf16(const char* format, double a, double b = 0) {
  char text[128];
  snprintf(text, sizeof text, format, a, b);
  return text;
}

/* Every real of the model and the time hold the same awkward value at a
 * point (q2, minus q1, its negation); enough points that the writers hand
 * their text to the stream in several pieces. */
TEST(TextFormats, PrintEveryNumberAsPercentSixteenGDoesByteForByte) {
  const std::vector<double> awkward = crvAwkwardNumbers();
  std::vector<double> values;
  for (int i = 0; i < 3000; ++i) values.push_back(awkward[(size_t)i % awkward.size()]);
  const char* const names[] = {"V1", "V2", "der(V1)", "der(V2)", "p1", "p2", "q1"};
  std::string csv = "\"time\",\"V1\",\"V2\",\"der(V1)\",\"der(V2)\",\"p1\",\"p2\",\"q1\",\"q2\",\n";
  std::string plt = "#Ptolemy Plot file, generated by Corvant\n#NumberofVariables=9\n#IntervalSize=" +
                    std::to_string(values.size()) + "\nTitleText: Corvant simulation plot\nXLabel: t\n\n";
  for (double v : values) {
    for (int i = 0; i < 8; ++i) csv += printf16("%.16g,", v);
    csv += printf16("%.16g,\n", -v);
  }
  for (const char* name : {"time", "V1", "V2", "der(V1)", "der(V2)", "p1", "p2", "q1", "q2"}) {
    plt += std::string("DataSet: ") + name + "\n";
    const bool negated = std::string(name) == "q2";
    for (double v : values) plt += printf16("%.16g, %.16g\n", v, negated ? -v : v);
    plt += "\n";
  }
  for (const auto& [format, expected] : {std::pair<std::string, std::string>{"csv", csv}, {"plt", plt}}) {
    SCOPED_TRACE(format);
    LogCapture log;
    WriterRun run(RunModel::Pomvik);
    ASSERT_TRUE(run.ok());
    TempDir dir;
    const std::string file = dir.path() + "/awkward." + format;
    ASSERT_EQ(run.init(format, file), "");
    ASSERT_EQ(run.writeParameters(), "");
    const MODEL_DATA& md = run.r.md();
    SIMULATION_DATA* point = run.r.t.data.localData[0];
    for (double v : values) {
      point->timeValue = v;
      for (const char* name : names)
        for (long i = 0; i < md.nVariablesReal; ++i)
          if (std::string(md.realVarsData[i].info.name) == name) point->realVars[i] = v;
      ASSERT_EQ(run.emitAsSet(), "");
    }
    ASSERT_EQ(run.freeWriter(), "");
    crv_reset_sim_result();
    EXPECT_TRUE(crvReadFile(file) == expected) << "the file differs from the text printf gives";
  }
}

}  // namespace

// Setting overrides, mostly through the setup reader so that the overridden
// texts go through the same conversions as document values.

#include "simulation/setting_overrides.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "util/error_stream.h"
#include "util/flags.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/* One state V, one algebraic p, parameters R and E1, one alias of p. */
struct OverrideModel {
  ReaderInstance r;
  bool ok = false;
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed build
  // leaves ok false and each test asserts it before going on.
  OverrideModel() {
    TEST_MODEL_COUNTS c{};
    // One state makes two real entries, the state and its derivative. V is therefore at index 0 of
    // realVarsData, der(V) at 1 and the algebraic p at 2.
    c.nStates = 1;
    c.nAlgebraics = 1;
    c.nParametersReal = 2;
    c.nAliasReal = 1;
    ok = r.build(c);
    if (!ok) return;
    std::string body =
        "<DefaultExperiment startTime=\"0\" stopTime=\"1\" stepSize=\"0.01\" tolerance=\"1e-6\" solver=\"dassl\" "
        "outputFormat=\"mat\" variableFilter=\".*\"/>\n" +
        scalarVariable("V", "rSta", 0, "<Real useStart=\"true\" start=\"200\"/>") +
        scalarVariable("der(V)", "rDer", 0, "<Real/>") + scalarVariable("p", "rAlg", 0, "<Real/>") +
        scalarVariable("R", "rPar", 0, "<Real start=\"1\" fixed=\"true\"/>") +
        scalarVariable("E1", "rPar", 1, "<Real start=\"0.5\" fixed=\"true\"/>") +
        scalarVariable("q", "rAli", 0, "<Real/>", " aliasVariable=\"p\"");
    r.embed(setupDocument(r.md(), body));
  }
  // The three accessors give the converted start values, so they are meaningful only after a
  // successful read.
  double R() { return r.md().realParameterData[0].attribute.start; }
  double E1() { return r.md().realParameterData[1].attribute.start; }
  double V() { return r.md().realVarsData[0].attribute.start; }
};

// The values expected after the read. The start time has no field because it stays 0 in each case
// of the table.
struct ListCase {
  const char* list;
  double stopTime, stepSize, R, E1, V;
  const char* filter;
};

TEST(SettingOverrides, ListsReachTheExperimentAndTheStartValues) {
  // Items are split at commas and then at the first "=", so the filter "a.b=c" keeps its second
  // one. An empty stepSize is accepted and derived from the interval: 10 / 500 = 0.02. Blanks
  // round a number are tolerated, but a blank behind a name makes it a different name.
  const ListCase cases[] = {
      {"stopTime=10,stepSize=0.1,R=2,V=150", 10, 0.1, 2, 0.5, 150, ".*"},
      {"stepSize=,stopTime=10", 10, 10.0 / 500, 1, 0.5, 200, ".*"},
      {"variableFilter=a.b=c", 1, 0.01, 1, 0.5, 200, "a.b=c"},
      {"R=1,R=3", 1, 0.01, 3, 0.5, 200, ".*"},
      {"startTime =1,stopTime=4", 4, 0.01, 1, 0.5, 200, ".*"}, /* "startTime " names nothing */
      {",,nobody=5,,", 1, 0.01, 1, 0.5, 200, ".*"},
      {"", 1, 0.01, 1, 0.5, 200, ".*"},
      {"q=7", 1, 0.01, 1, 0.5, 200, ".*"}, /* alias records carry no start value */
      {"R=abc,R=2", 1, 0.01, 2, 0.5, 200, ".*"}, /* only the last value of a name counts */
      {"nobody", 1, 0.01, 1, 0.5, 200, ".*"},    /* no value, but it names nothing */
      {"V= 150 ,R=+2e0", 1, 0.01, 2, 0.5, 150, ".*"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.list);
    // A new model for each list, since reading changes the start values and the settings of the
    // one before.
    OverrideModel m;
    ASSERT_TRUE(m.ok);
    FlagGuard flags;
    flags.set(FLAG_OVERRIDE, c.list);
    LogCapture log;
    std::string message;
    // read returns true when an error was raised, so false is the success here and message
    // explains a failure.
    ASSERT_FALSE(m.r.read(&message)) << message;
    EXPECT_EQ(m.r.si().startTime, 0.0);
    EXPECT_DOUBLE_EQ(m.r.si().stopTime, c.stopTime);
    EXPECT_DOUBLE_EQ(m.r.si().stepSize, c.stepSize);
    EXPECT_EQ(m.R(), c.R);
    EXPECT_EQ(m.E1(), c.E1);
    EXPECT_EQ(m.V(), c.V);
    EXPECT_STREQ(m.r.si().variableFilter, c.filter);
  }
}

TEST(SettingOverrides, AllSevenSettingsAndTheSolverLines) {
  OverrideModel m;
  ASSERT_TRUE(m.ok);
  FlagGuard flags;
  flags.set(FLAG_OVERRIDE,
            "solver=euler,startTime=1,stopTime=3,stepSize=0.5,tolerance=1e-3,outputFormat=csv,variableFilter=V,R=1,R=3,"
            "der(V)=-2.5,p=9");
  LogCapture log;
  // The stream has to be switched on before the read, as the override lines are logged while it
  // runs.
  useStream[LOG_SOLVER] = 1;
  ASSERT_FALSE(m.r.read());
  EXPECT_STREQ(m.r.si().solverMethod, "euler");
  EXPECT_EQ(m.r.si().startTime, 1.0);
  EXPECT_EQ(m.r.si().stopTime, 3.0);
  EXPECT_EQ(m.r.si().stepSize, 0.5);
  EXPECT_EQ(m.r.si().tolerance, 1e-3);
  EXPECT_STREQ(m.r.si().outputFormat, "csv");
  EXPECT_STREQ(m.r.si().variableFilter, "V");
  // Both values of R are logged below, but the last one in the list is the one that is kept.
  EXPECT_EQ(m.R(), 3.0);
  // A derivative's start value can be overridden like a state's.
  EXPECT_EQ(m.r.md().realVarsData[1].attribute.start, -2.5);
  EXPECT_EQ(m.r.md().realVarsData[2].attribute.start, 9.0);
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("read override values: solver=euler,startTime=1,"));
  EXPECT_THAT(text, HasSubstr("override R = 1\n"));
  EXPECT_THAT(text, HasSubstr("override R = 3\n"));
  // The log shows the text as it was given, not the converted number.
  EXPECT_THAT(text, HasSubstr("override tolerance = 1e-3\n"));
  EXPECT_THAT(text, HasSubstr("override done!\n"));
}

TEST(SettingOverrides, WithoutFlagsNothingChanges) {
  OverrideModel m;
  ASSERT_TRUE(m.ok);
  LogCapture log;
  useStream[LOG_SOLVER] = 1;
  ASSERT_FALSE(m.r.read());
  // Having no override is itself logged, so a run's log tells whether one was in use.
  EXPECT_THAT(log.text(), HasSubstr("NO override given on the command line.\n"));
  EXPECT_EQ(m.R(), 1.0);
  EXPECT_EQ(m.r.si().stepSize, 0.01);
}

TEST(SettingOverrides, FileLinesWithCommentsAndEitherLineEnd) {
  TempDir dir;
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
    std::string e = eol;
    // Lines are joined with commas into the same form as a command-line list. The indented comment
    // leaves no item, the blank line leaves an empty one and the bare "//" stays as an item of its
    // own. The last line has no line end and must still be read.
    std::string contents = "  // comment" + e + "R=2" + e + e + "E1=0.7" + e + "//" + e + "\tsolver=euler" + e +
                           "outputFormat=csv" + e + "stopTime=4" + e + "V=150";
    std::string path = dir.write(std::string("overrides") + (eol[0] == '\r' ? "_crlf" : "_lf") + ".txt", contents);
    OverrideModel m;
    ASSERT_TRUE(m.ok);
    FlagGuard flags;
    flags.set(FLAG_OVERRIDE_FILE, path.c_str());
    LogCapture log;
    useStream[LOG_SOLVER] = 1;
    std::string message;
    ASSERT_FALSE(m.r.read(&message)) << message;
    EXPECT_EQ(m.R(), 2.0);
    EXPECT_EQ(m.E1(), 0.7);
    // The last line's value, which would be lost if a line counted only once its end was seen.
    EXPECT_EQ(m.V(), 150.0);
    EXPECT_EQ(m.r.si().stopTime, 4.0);
    /* No CR left in any text value. */
    EXPECT_STREQ(m.r.si().solverMethod, "euler");
    EXPECT_STREQ(m.r.si().outputFormat, "csv");
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("read override values from file: " + path + "\n"));
    // The tab before solver is gone, and the double comma after R=2 is the blank line. The text is
    // the same for both line ends, so CR is removed before the lines are joined.
    EXPECT_THAT(text,
                HasSubstr("read override values: R=2,,E1=0.7,//,solver=euler,outputFormat=csv,stopTime=4,V=150\n"));
    // An item without "=" is logged with its name in the place of the value.
    EXPECT_THAT(text, HasSubstr("override // = //\n"));
    EXPECT_THAT(text, Not(HasSubstr("comment")));
  }
}

/* An override that names a setting or a variable must carry a value of its
 * type; the error names the item and where it came from. */
TEST(SettingOverrides, ValuesMustBeValuesOfTheirType) {
  struct Case {
    const char* list;
    const char* error; /* after "simulation_input_xml: Error: override " */
  };
  // An item without "=" gets a hint how to write it, while one with "=" is quoted as given. A real
  // must use up its whole text and be finite: "1.5x" has a rest, and 1e999 lies above the largest
  // double, about 1.8e308. "V=" is an error although an empty stepSize is not.
  const Case cases[] = {
      {"V", "V (from -override) has no value: write V=value"},
      {"V=", "V= (from -override): the value is empty"},
      {"V=abc", "V=abc (from -override): the value is not a real number"},
      {"R=1.5x", "R=1.5x (from -override): the value is not a real number"},
      {"der(V)=nan", "der(V)=nan (from -override): the value is NaN, which is not allowed here"},
      {"p=1e999", "p=1e999 (from -override): the value is too large for a real number"},
      {"stopTime=abc", "stopTime=abc (from -override): the value is not a real number"},
      {"tolerance=1e-6x", "tolerance=1e-6x (from -override): the value is not a real number"},
      {"startTime=inf", "startTime=inf (from -override): the value is infinite, which is not allowed here"},
      {"stopTime", "stopTime (from -override) has no value: write stopTime=value"},
      {"solver", "solver (from -override) has no value: write solver=value"},
      {"R=2,E1=x", "E1=x (from -override): the value is not a real number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    OverrideModel m;
    ASSERT_TRUE(m.ok);
    FlagGuard flags;
    flags.set(FLAG_OVERRIDE, c.list);
    LogCapture log;
    std::string message;
    // The error is raised out of the read, so nothing about the model's values is checked after
    // it.
    EXPECT_TRUE(m.r.read(&message));
    EXPECT_EQ(message, "simulation_input_xml: Error: override " + std::string(c.error));
  }
}

/* Values checked against the type of the entry they change. */
TEST(SettingOverrides, IntegerBooleanAndStringStartValues) {
  // One variable of each type, so each of them is at index 0 of its own array.
  TEST_MODEL_COUNTS c{};
  c.nVariablesInteger = 1;
  c.nVariablesBoolean = 1;
  c.nVariablesString = 1;
  struct Case {
    const char* list;
    const char* error; /* null: reads */
  };
  // The empty text is a value for a string but not for a boolean, and a string still needs its
  // "=". 3000000000 is above the 32-bit limit of 2147483647, and a boolean takes the words true
  // and false, not 1.
  const Case cases[] = {
      {"k=7,b=true,s=", nullptr},
      {"k=7,b=false,s=some text", nullptr},
      {"k=7.5", "k=7.5 (from -override): the value is not an integer"},
      {"k=3000000000", "k=3000000000 (from -override): the value is out of the range of a 32-bit integer"},
      {"b=1", "b=1 (from -override): the value is neither true nor false"},
      {"b=", "b= (from -override): the value is empty"},
      {"s", "s (from -override) has no value: write s=value"},
  };
  for (const Case& e : cases) {
    SCOPED_TRACE(e.list);
    ReaderInstance r;
    ASSERT_TRUE(r.build(c));
    r.embed(setupDocument(r.md(), scalarVariable("k", "iAlg", 0, "<Integer start=\"1\"/>") +
                                      scalarVariable("b", "bAlg", 0, "<Boolean/>") +
                                      scalarVariable("s", "sAlg", 0, "<String start=\"x\"/>")));
    FlagGuard flags;
    flags.set(FLAG_OVERRIDE, e.list);
    LogCapture log;
    std::string message;
    if (e.error) {
      EXPECT_TRUE(r.read(&message));
      EXPECT_EQ(message, "simulation_input_xml: Error: override " + std::string(e.error));
      // A case that expects an error ends here, since the start values below hold only for a
      // completed read.
      continue;
    }
    ASSERT_FALSE(r.read(&message)) << message;
    EXPECT_EQ(r.md().integerVarsData[0].attribute.start, 7);
    // The expected value is taken from the list itself: "b=true" gives 1 and the other passing
    // list gives 0. The string below is told apart in the same way.
    EXPECT_EQ(r.md().booleanVarsData[0].attribute.start, strstr(e.list, "b=true") ? 1 : 0);
    EXPECT_STREQ(r.md().stringVarsData[0].attribute.start, strstr(e.list, "s=some") ? "some text" : "");
  }
}

/* A typo must not pass for an override that took effect. */
TEST(SettingOverrides, NamesThatMatchNothingWarn) {
  struct Case {
    const char* list;
    std::vector<std::string> warned;
  };
  // The common end of the warning for an unknown name; an alias gets a different text that ends in
  // the same three words apart from "it".
  const std::string none = " names no variable, parameter or setting of the model; it changes nothing\n";
  // Names are compared with case, so "v" and "stoptime" match nothing although V and stopTime
  // exist. The blank in "startTime " belongs to the name, which explains the two blanks in its
  // warning.
  const Case cases[] = {
      {"v=150", {"override v (from -override)" + none}},
      {"V=150,stoptime=3,nobody",
       {"override stoptime (from -override)" + none, "override nobody (from -override)" + none}},
      {"startTime =1", {"override startTime  (from -override)" + none}},
      {"q=7",
       {"override q (from -override) names an alias, which has no start value of its own; it changes nothing\n"}},
      {"V=150,R=2,stopTime=2,solver=euler", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    OverrideModel m;
    ASSERT_TRUE(m.ok);
    FlagGuard flags;
    flags.set(FLAG_OVERRIDE, c.list);
    LogCapture log;
    std::string message;
    // A name that matches nothing is a warning, so the read goes on and the valid items beside it
    // still count.
    ASSERT_FALSE(m.r.read(&message)) << message;
    const std::string text = log.text();
    for (const std::string& w : c.warned) EXPECT_THAT(text, HasSubstr("simulation_input_xml: " + w));
    // Both kinds of warning contain "changes nothing", so this one search rules out either.
    if (c.warned.empty()) {
      EXPECT_THAT(text, Not(HasSubstr("changes nothing")));
    }
  }
}

TEST(SettingOverrides, ErrorsOfAFileNameTheFile) {
  TempDir dir;
  // The comment and the valid R=2 come first, which shows that the error picks out the bad item.
  // Its origin is the flag with the path instead of "-override".
  std::string path = dir.write("o.txt", "// values\nR=2\nV=abc\n");
  OverrideModel m;
  ASSERT_TRUE(m.ok);
  FlagGuard flags;
  flags.set(FLAG_OVERRIDE_FILE, path.c_str());
  LogCapture log;
  std::string message;
  EXPECT_TRUE(m.r.read(&message));
  EXPECT_EQ(message, "simulation_input_xml: Error: override V=abc (from -overrideFile=" + path +
                         "): the value is not a real number");
}

TEST(SettingOverrides, UsageErrorsAndUnreadableFiles) {
  struct Case {
    const char* list;
    const char* file;
    const char* error;
  };
  // A null list or file means that the flag is absent, while an empty text counts as given. Two
  // empty texts therefore clash just like two filled ones, before any file is opened: the first
  // case names x.txt and still gets the usage error.
  const Case cases[] = {
      {"R=2", "x.txt",
       "simulation_input_xml: usage error you cannot have both -override and -overrideFile active at the same time. "
       "see Model -? for more info!"},
      {"", "",
       "simulation_input_xml: usage error you cannot have both -override and -overrideFile active at the same time. "
       "see Model -? for more info!"},
      {nullptr, "/nonexistent/dir/overrides.txt",
       "simulation_input_xml: could not open the file given to -overrideFile=/nonexistent/dir/overrides.txt"},
      /* A directory opens but cannot be read: no empty list. */
      {nullptr, "/", "simulation_input_xml: could not read the file given to -overrideFile=/: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    /* Through the reader, with the flags. */
    {
      OverrideModel m;
      ASSERT_TRUE(m.ok);
      FlagGuard flags;
      // Setting a flag marks it as given, so a null entry must leave it untouched or it would turn
      // into the usage error.
      if (c.list) flags.set(FLAG_OVERRIDE, c.list);
      if (c.file) flags.set(FLAG_OVERRIDE_FILE, c.file);
      LogCapture log;
      std::string message;
      EXPECT_TRUE(m.r.read(&message));
      EXPECT_EQ(message, c.error);
    }
    /* And directly: the parse result lives outside the frames the error crosses. */
    {
      THREAD_DATA threadData{};
      // The error is raised through the thread's record, so the record must stay bound during the
      // call.
      BoundRecord bound(&threadData);
      crv_ModelInput input;
      MODEL_DATA md{};
      LogCapture log;
      std::string message;
      // The lambda captures plain pointers, so the frames that the error jumps over hold nothing
      // that needs a destructor.
      const char* list = c.list;
      const char* file = c.file;
      crv_ModelInput* in = &input;
      MODEL_DATA* pmd = &md;
      EXPECT_TRUE(crvThrows(
          &threadData, [in, pmd, list, file] { doOverride(*in, pmd, list, file); }, &message));
      // The text equals the one from the reader, prefix included, so the reader passes it on
      // unchanged.
      EXPECT_EQ(message, c.error);
    }
  }
}

TEST(SettingOverrides, DirectCallOnlyVisitsEntriesTheModelCounts) {
  crv_ModelInput input;
  input.rPar[0] = {{"name", "R"}, {"start", "1"}};
  // The input is keyed by index, so an entry can exist at 5 while the model counts one parameter.
  // Its name matches the override too, so just the count keeps it at "1".
  input.rPar[5] = {{"name", "R"}, {"start", "1"}}; /* beyond nParametersReal */
  input.iAli[0] = {{"name", "k"}};
  MODEL_DATA md{};
  md.nParametersReal = 1;
  md.nAliasInteger = 1;
  char message[256] = "";
  // The checked variant reports through its return value and the message buffer, 0 meaning
  // success, so no thread record is needed here.
  ASSERT_EQ(crv_doOverride_checked(input, &md, "R=4,k=2,tolerance=", nullptr, message, sizeof(message)), 0);
  EXPECT_EQ(input.rPar[0]["start"], "4");
  EXPECT_EQ(input.rPar[5]["start"], "1");
  // At this level an alias entry does receive the text. That the alias has no start value of its
  // own matters later, when the reader fills its records.
  EXPECT_EQ(input.iAli[0]["start"], "2");
  EXPECT_EQ(input.defaultExperiment["tolerance"], "");
  // Indexing a map would insert an empty entry, so the size is asked for instead. The model counts
  // no states, and the search must not create any.
  EXPECT_EQ(input.rSta.size(), 0u); /* nothing inserted */
}

TEST(SettingOverrides, LtrimRemovesLeadingWhiteSpaceOnly) {
  // The second case covers the white-space characters other than the blank, and a text of nothing
  // but blanks becomes empty. Blanks inside or at the end stay.
  const std::pair<const char*, const char*> cases[] = {
      {"  a b ", "a b "}, {"\t\r\n\v\fx", "x"}, {"", ""}, {"   ", ""}, {"y", "y"}};
  for (const auto& c : cases) {
    std::string s = c.first;
    std::string& same = ltrim(s);
    // The string is changed in place and returned by reference, so the result lives no longer than
    // the argument.
    EXPECT_EQ(&same, &s);
    EXPECT_EQ(s, c.second);
  }
}

}  // namespace

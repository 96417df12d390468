// The output filter over the model's own setup document and over a kit model
// with every variable type, parameter, variable and time aliases and
// "$"-names: which names stay written for each expression.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "simulation/results/simulation_result.h"

namespace {

typedef std::set<std::string> Names;

// A name counts as written when its filterOutput mark is clear. The records are a bare array, so n
// has to be the model's own count for that type.
template <typename VAR_DATA>
void collect(const VAR_DATA* records, long n, Names* out) {
  for (long i = 0; i < n; ++i) {
    if (!records[i].filterOutput) out->insert(records[i].info.name);
  }
}

void collectAliases(const ALIAS_INFO* aliases, long n, Names* out) {
  for (long i = 0; i < n; ++i) {
    if (!aliases[i].filterOutput) out->insert(aliases[i].info.name);
  }
}

/* The variables and aliases of every type that are written. */
Names written(const MODEL_DATA& md) {
  Names names;
  collect(md.realVarsData, md.nVariablesReal, &names);
  collect(md.integerVarsData, md.nVariablesInteger, &names);
  collect(md.booleanVarsData, md.nVariablesBoolean, &names);
  collect(md.stringVarsData, md.nVariablesString, &names);
  collectAliases(md.realAlias, md.nAliasReal, &names);
  collectAliases(md.integerAlias, md.nAliasInteger, &names);
  collectAliases(md.booleanAlias, md.nAliasBoolean, &names);
  collectAliases(md.stringAlias, md.nAliasString, &names);
  return names;
}

/* The parameters of every type that are written. */
Names writtenParameters(const MODEL_DATA& md) {
  Names names;
  collect(md.realParameterData, md.nParametersReal, &names);
  collect(md.integerParameterData, md.nParametersInteger, &names);
  collect(md.booleanParameterData, md.nParametersBoolean, &names);
  collect(md.stringParameterData, md.nParametersString, &names);
  return names;
}

/* glibc's text for an unbalanced parenthesis. */
const char* const kUnmatchedParenthesis = "Unmatched ( or \\(";

// The filter is wrapped as ^(filter)$ before it is compiled, and the message shows the wrapped
// text: "(" becomes "^(()$". The anchors make a match cover the whole name, and the group applies
// them to each alternative of V1|V2.
std::string compileFailure(const std::string& pattern) {
  return "Failed to compile regular expression: " + pattern + " with error: " + kUnmatchedParenthesis +
         ". Defaulting to outputting all variables.\n";
}

struct FilterCase {
  const char* filter;
  // Nonzero lets a matching alias of a parameter bring that parameter back; $P2, which starts out
  // unwritten, shows the difference.
  int parameterAliases;
  Names expected;
  Names expectedParameters;
  std::string stderrText; /* what the filter writes to standard error */
};

// Needs a freshly read model, because the filter changes the marks in r.md() in place and the
// expected sets assume those the reader left.
void runCase(ReaderInstance& r, const FilterCase& c) {
  SCOPED_TRACE(std::string("filter \"") + c.filter + "\", parameter aliases " + std::to_string(c.parameterAliases));
  FdCapture err;
  initializeOutputFilter(&r.md(), c.filter, c.parameterAliases);
  EXPECT_EQ(err.finish(), c.stderrText);
  EXPECT_EQ(written(r.md()), c.expected);
  EXPECT_EQ(writtenParameters(r.md()), c.expectedParameters);
}

/* ------------------------------------------------------------ the model */

TEST(OutputFilter, TheModelsVariablesAndItsAlias) {
  const Names all = {"V1", "V2", "der(V1)", "der(V2)", "p1", "p2", "q1", "q2"};
  const Names parameters = {"E1", "E2", "R"};
  // V matches no whole name, so no variable is written. q2 is an alias of q1 and brings it along,
  // but q1 does not bring q2. Parameters are not selected by name: E1|R empties the variables and
  // leaves all three parameters. A pattern that does not compile leaves the marks as they were.
  const std::vector<FilterCase> cases = {
      {".*", 1, all, parameters, ""},
      {"V1", 1, {"V1"}, parameters, ""},
      {"V", 1, {}, parameters, ""},
      {"q2", 1, {"q1", "q2"}, parameters, ""},
      {"q1", 1, {"q1"}, parameters, ""},
      {"V1|V2", 1, {"V1", "V2"}, parameters, ""},
      {"der\\(V1\\)", 1, {"der(V1)"}, parameters, ""},
      {"der.*|p[0-9]", 0, {"der(V1)", "der(V2)", "p1", "p2"}, parameters, ""},
      {"E1|R", 1, {}, parameters, ""},
      {"", 1, {}, parameters, ""},
      {"(", 1, all, parameters, compileFailure("^(()$")},
  };
  for (const FilterCase& c : cases) {
    ReaderInstance r;
    ASSERT_TRUE(r.buildPomvik());
    ASSERT_FALSE(r.read());
    runCase(r, c);
  }
}

TEST(OutputFilter, TheSetupDocumentsOwnFilterWritesEverything) {
  ReaderInstance r;
  ASSERT_TRUE(r.buildPomvik());
  ASSERT_FALSE(r.read());
  ASSERT_STREQ(r.si().variableFilter, ".*");
  initializeOutputFilter(&r.md(), r.si().variableFilter, 1);
  // Seven variables and the alias q2.
  EXPECT_EQ(written(r.md()).size(), 8u);
}

/* ------------------------------------------------------------ a kit model */

/* States x and z, algebraics V1, V10 and $h, two integers, a boolean and a
 * string; a parameter of every type and $P2; real aliases of a derivative, of
 * two parameters, of time, of $h and a "$"-alias of V1; one alias each of the
 * other types (the boolean one of a parameter). */
bool buildKitModel(ReaderInstance& r) {
  // These counts have to agree with the entries in body: the three algebraics are V1, V10 and $h,
  // and the six real aliases are ax, aP, aP2, at, w and $ay. Derivatives have no count of their
  // own here, though each state has a der entry.
  TEST_MODEL_COUNTS c{};
  c.nStates = 2;
  c.nAlgebraics = 3;
  c.nVariablesInteger = 2;
  c.nVariablesBoolean = 1;
  c.nVariablesString = 1;
  c.nParametersReal = 2;
  c.nParametersInteger = 1;
  c.nParametersBoolean = 1;
  c.nParametersString = 1;
  c.nAliasReal = 6;
  if (!r.build(c, {1, 1, 1})) return false;
  // The number after each class is the index within that class and starts again at 0 for the next
  // one; tests rely on it, as realAlias[3] is "at".
  const std::string body =
      scalarVariable("x", "rSta", 0, "<Real/>") + scalarVariable("z", "rSta", 1, "<Real/>") +
      scalarVariable("der(x)", "rDer", 0, "<Real/>") + scalarVariable("der(z)", "rDer", 1, "<Real/>") +
      scalarVariable("V1", "rAlg", 0, "<Real/>") + scalarVariable("V10", "rAlg", 1, "<Real/>") +
      scalarVariable("$h", "rAlg", 2, "<Real/>") + scalarVariable("i0", "iAlg", 0, "<Integer/>") +
      scalarVariable("i1", "iAlg", 1, "<Integer/>") + scalarVariable("b", "bAlg", 0, "<Boolean/>") +
      scalarVariable("s", "sAlg", 0, "<String/>") + scalarVariable("P", "rPar", 0, "<Real start=\"1\"/>") +
      scalarVariable("$P2", "rPar", 1, "<Real start=\"2\"/>") + scalarVariable("IP", "iPar", 0, "<Integer/>") +
      scalarVariable("BP", "bPar", 0, "<Boolean/>") + scalarVariable("SP", "sPar", 0, "<String/>") +
      scalarVariable("ax", "rAli", 0, "<Real/>", " alias=\"negatedAlias\" aliasVariable=\"der(x)\"") +
      scalarVariable("aP", "rAli", 1, "<Real/>", " alias=\"noAlias\" aliasVariable=\"P\"") +
      scalarVariable("aP2", "rAli", 2, "<Real/>", " alias=\"noAlias\" aliasVariable=\"$P2\"") +
      scalarVariable("at", "rAli", 3, "<Real/>", " alias=\"noAlias\" aliasVariable=\"time\"") +
      scalarVariable("w", "rAli", 4, "<Real/>", " alias=\"noAlias\" aliasVariable=\"$h\"") +
      scalarVariable("$ay", "rAli", 5, "<Real/>", " alias=\"noAlias\" aliasVariable=\"V1\"") +
      scalarVariable("ai", "iAli", 0, "<Integer/>", " alias=\"noAlias\" aliasVariable=\"i1\"") +
      scalarVariable("ab", "bAli", 0, "<Boolean/>", " alias=\"negatedAlias\" aliasVariable=\"BP\"") +
      scalarVariable("as", "sAli", 0, "<String/>", " alias=\"noAlias\" aliasVariable=\"s\"");
  r.embed(setupDocument(r.md(), body));
  // read() returns true on failure, so the result is inverted to make true mean success.
  return !r.read();
}

TEST(OutputFilter, KitModelAsTheReaderMarksIt) {
  ReaderInstance r;
  ASSERT_TRUE(buildKitModel(r));
  // The reader alone leaves out $h, $P2 and $ay, the names that begin with "$". The aliases w and
  // aP2 are written even though their targets are not.
  EXPECT_EQ(written(r.md()), (Names{"x", "z", "der(x)", "der(z)", "V1", "V10", "i0", "i1", "b", "s", "ax", "aP",
                                    "aP2", "at", "w", "ai", "ab", "as"}));
  EXPECT_EQ(writtenParameters(r.md()), (Names{"P", "IP", "BP", "SP"}));
  EXPECT_EQ(r.md().realAlias[3].aliasType, ALIAS_TYPE_TIME);
  EXPECT_EQ(r.md().realAlias[2].aliasType, ALIAS_TYPE_PARAMETER);
  EXPECT_EQ(r.md().booleanAlias[0].aliasType, ALIAS_TYPE_PARAMETER);
}

TEST(OutputFilter, KitModelEveryTypeAndAliasKind) {
  // What the reader leaves written, and so the expected result when a pattern does not compile:
  // "x|(z" fails as a whole and does not fall back to matching x.
  const Names unmarked = {"x", "z", "der(x)", "der(z)", "V1", "V10", "i0", "i1", "b", "s",
                          "ax", "aP", "aP2", "at", "w", "ai", "ab", "as"};
  const Names parameters = {"P", "IP", "BP", "SP"};
  const Names withP2 = {"P", "$P2", "IP", "BP", "SP"};
  // A mark the reader set on a "$"-name is lifted by a matching alias, not by a match of its own:
  // w brings $h, while \$h brings nothing. $ay stays out even when it matches, and so does not
  // bring V1. With parameter aliases at 1, aP2 brings $P2 in the same way.
  Names all = unmarked;
  all.insert("$h"); /* its alias w matches */
  /* The time alias "at" is never changed by the filter, so it stays written. */
  const std::vector<FilterCase> cases = {
      {".*", 1, all, withP2, ""},
      {".*", 0, all, parameters, ""},
      {"V1", 1, {"V1", "at"}, parameters, ""},
      {"V1.*", 1, {"V1", "V10", "at"}, parameters, ""},
      {"ax", 1, {"ax", "der(x)", "at"}, parameters, ""},
      {"der\\((x|z)\\)", 1, {"der(x)", "der(z)", "at"}, parameters, ""},
      {"i[0-9]", 1, {"i0", "i1", "at"}, parameters, ""},
      {"ai|ab|as", 1, {"ai", "i1", "ab", "as", "s", "at"}, parameters, ""},
      {"b|s", 1, {"b", "s", "at"}, parameters, ""},
      {"aP2", 1, {"aP2", "at"}, withP2, ""},
      {"aP2", 0, {"aP2", "at"}, parameters, ""},
      {"P|\\$P2|IP", 1, {"at"}, parameters, ""},
      {"w", 1, {"w", "$h", "at"}, parameters, ""},
      {"\\$h", 1, {"at"}, parameters, ""},
      {"\\$ay", 1, {"at"}, parameters, ""},
      {"at", 1, {"at"}, parameters, ""},
      {"", 1, {"at"}, parameters, ""},
      {"(", 1, unmarked, parameters, compileFailure("^(()$")},
      {"x|(z", 1, unmarked, parameters, compileFailure("^(x|(z)$")},
  };
  // In ai|ab|as, ai brings i1 and as brings s, but ab adds no variable, since its target BP is a
  // parameter and already written.
  for (const FilterCase& c : cases) {
    ReaderInstance r;
    ASSERT_TRUE(buildKitModel(r));
    runCase(r, c);
  }
}

/* Marks only accumulate: a second filter leaves out what it does not match,
 * and an alias the first one left out no longer brings its target back. */
TEST(OutputFilter, MarksAccumulateOverTwoFilters) {
  ReaderInstance r;
  ASSERT_TRUE(buildKitModel(r));
  // Leaves V1, V10, "at", and ax with its target der(x); w is marked as left out.
  initializeOutputFilter(&r.md(), "V1|V10|ax", 1);
  // Matches V10 and w, but w is already out, so it stays out and $h with it. V1 and ax go for lack
  // of a match, and der(x) goes with ax.
  initializeOutputFilter(&r.md(), "V10|w", 1);
  EXPECT_EQ(written(r.md()), (Names{"V10", "at"}));
}

/* ------------------------------------------------- the placeholder state */

bool buildDummyStateModel(ReaderInstance& r) {
  // The one state takes two entries, $dummy and der($dummy); y is the single algebraic.
  TEST_MODEL_COUNTS c{};
  c.nStates = 1;
  c.nAlgebraics = 1;
  if (!r.build(c)) return false;
  r.embed(setupDocument(r.md(), scalarVariable("$dummy", "rSta", 0, "<Real/>") +
                                    scalarVariable("der($dummy)", "rDer", 0, "<Real/>") +
                                    scalarVariable("y", "rAlg", 0, "<Real/>")));
  return !r.read();
}

// The derivative's name begins with "der", not "$", yet it stays out even when the pattern matches
// it exactly or does not compile, so y is the one name that can appear.
TEST(OutputFilter, ThePlaceholderStateAndItsDerivativeAreNeverWritten) {
  const std::vector<FilterCase> cases = {
      {".*", 1, {"y"}, {}, ""},
      {"der\\(\\$dummy\\)", 1, {}, {}, ""},
      {"(", 1, {"y"}, {}, compileFailure("^(()$")},
  };
  for (const FilterCase& c : cases) {
    ReaderInstance r;
    ASSERT_TRUE(buildDummyStateModel(r));
    runCase(r, c);
  }
}

TEST(OutputFilter, AnAbsentFilterIsTheEmptyOne) {
  ReaderInstance r;
  ASSERT_TRUE(r.buildPomvik());
  ASSERT_FALSE(r.read());
  // Null leaves out every variable, as "" does, whereas a pattern that does not compile would keep
  // them all. This model has no time alias, so nothing at all remains.
  initializeOutputFilter(&r.md(), nullptr, 1);
  EXPECT_TRUE(written(r.md()).empty());
}

}  // namespace

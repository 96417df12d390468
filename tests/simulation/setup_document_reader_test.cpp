// The setup document reader: small documents for the edge cases and the bad
// inputs, the file source with its 512-byte chunks, and the model's own
// embedded document read back into its variable table.

#include "simulation/setup_document_reader.h"

#include <float.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Pomvik2_PomvikFlat_documents.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "util/error_stream.h"
#include "util/flags.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Value initialisation zeroes the whole struct, so the model has n real algebraics and nothing
// else. A test that needs more types raises further counts on the returned copy before it builds
// the reader.
TEST_MODEL_COUNTS algebraics(long n) {
  TEST_MODEL_COUNTS c{};
  c.nAlgebraics = n;
  return c;
}

// Cuts the attribute out of the text and leaves the rest of the root element as it was. The
// searched text has 7 characters, so at + 7 is the first character of the value and end is its
// closing quote. The leading space goes too. The attribute must be present: with at equal to npos,
// erase throws std::out_of_range.
std::string withoutGuid(std::string doc) {
  size_t at = doc.find(" guid=\"");
  size_t end = doc.find('"', at + 7);
  doc.erase(at, end + 1 - at);
  return doc;
}

/* ---------------------------------------------------------------- edge cases */

struct EdgeCase {
  const char* name;
  // Sizes of the model that is built before the document is made. The class indexes written by
  // document have to fit these counts, except in rows that expect an error.
  TEST_MODEL_COUNTS counts;
  READER_ALIAS_COUNTS aliases;
  bool emitProtected;
  // A function rather than a text, because the document depends on the model data, which exists
  // only once the row's reader has been built.
  std::function<std::string(const MODEL_DATA&)> document;
  const char* error; /* null: the read must succeed */
  // Runs only after a read that succeeded, so rows with an error leave it null. A row without an
  // error has to supply it, since calling an empty std::function throws.
  std::function<void(ReaderInstance&, const std::string& log)> check;
};

// Builds the rows for EdgeCasesOfTheDocument. The checks are stored and run after this function
// has returned, so a lambda may capture local values by copy but not by reference.
std::vector<EdgeCase> edgeCases() {
  std::vector<EdgeCase> cases;
  cases.push_back({"no DefaultExperiment gives the defaults",
                   TEST_MODEL_COUNTS{},
                   {},
                   false,
                   [](const MODEL_DATA& md) { return setupDocument(md, ""); },
                   nullptr,
                   [](ReaderInstance& r, const std::string&) {
                     EXPECT_EQ(r.si().startTime, 0.0);
                     EXPECT_EQ(r.si().stopTime, 1.0);
                     // The default step is a 500th of the time span: (1 - 0) / 500 = 0.002.
                     EXPECT_DOUBLE_EQ(r.si().stepSize, 0.002);
                     EXPECT_EQ(r.si().tolerance, 1e-5);
                     // Texts without a value are empty strings, not null. EXPECT_STREQ tells the
                     // two apart, so callers can rely on a readable pointer here.
                     EXPECT_STREQ(r.si().solverMethod, "");
                     EXPECT_STREQ(r.si().outputFormat, "");
                     EXPECT_STREQ(r.si().variableFilter, "");
                     EXPECT_STREQ(r.si().CORVANTHOME, "");
                   }});
  cases.push_back({"step size from start and stop, tolerance true",
                   TEST_MODEL_COUNTS{},
                   {},
                   false,
                   [](const MODEL_DATA& md) {
                     return setupDocument(md,
                                          "<DefaultExperiment startTime=\"2\" stopTime=\"12\" tolerance=\"true\"/>\n");
                   },
                   nullptr,
                   [](ReaderInstance& r, const std::string&) {
                     EXPECT_EQ(r.si().startTime, 2.0);
                     EXPECT_EQ(r.si().stopTime, 12.0);
                     // The default step follows the times that were read, not the default times:
                     // (12 - 2) / 500 = 0.02.
                     EXPECT_DOUBLE_EQ(r.si().stepSize, 0.02);
                     // In a numeric attribute the word true counts as 1. The tolerance therefore
                     // becomes 1.0 and does not fall back to the default 1e-5.
                     EXPECT_EQ(r.si().tolerance, 1.0);
                   }});
  {
    TEST_MODEL_COUNTS c = algebraics(1);
    c.nVariablesInteger = 1;
    cases.push_back({"limits and nominal default to the type's range",
                     c,
                     {},
                     false,
                     [](const MODEL_DATA& md) {
                       return setupDocument(md, scalarVariable("x", "rAlg", 0, "<Real start=\"3\"/>") +
                                                    scalarVariable("k", "iAlg", 0, "<Integer start=\"4\"/>"));
                     },
                     nullptr,
                     [](ReaderInstance& r, const std::string&) {
                       const REAL_ATTRIBUTE& a = r.md().realVarsData[0].attribute;
                       // The limits are written out as the largest finite double and its negative.
                       // An unset limit is thus a finite number, not an infinity.
                       EXPECT_EQ(a.min, -1.7976931348623157e308);
                       EXPECT_EQ(a.max, 1.7976931348623157e308);
                       EXPECT_EQ(a.nominal, 1.0);
                       EXPECT_EQ(a.start, 3.0);
                       const INTEGER_ATTRIBUTE& i = r.md().integerVarsData[0].attribute;
                       EXPECT_EQ(i.min, INT_MIN);
                       EXPECT_EQ(i.max, 2147483647);
                       EXPECT_EQ(i.start, 4);
                     }});
  }
  // One document is read under both settings of the flag. $dummy is filtered in both runs, hidden
  // only when protected variables are not emitted, and plain in neither, because
  // isProtected="false" counts as not protected.
  for (bool emit : {true, false}) {
    cases.push_back(
        {emit ? "a $ name is filtered even with emit_protected" : "a protected name is filtered without emit_protected",
         algebraics(3),
         {},
         emit,
         [](const MODEL_DATA& md) {
           return setupDocument(md, scalarVariable("$dummy", "rAlg", 0, "<Real/>") +
                                        scalarVariable("hidden", "rAlg", 1, "<Real/>", " isProtected=\"true\"") +
                                        scalarVariable("plain", "rAlg", 2, "<Real/>", " isProtected=\"false\""));
         },
         nullptr,
         [emit](ReaderInstance& r, const std::string& log) {
           EXPECT_EQ(r.md().realVarsData[0].filterOutput, 1);
           EXPECT_EQ(r.md().realVarsData[1].filterOutput, emit ? 0 : 1);
           EXPECT_EQ(r.md().realVarsData[2].filterOutput, 0);
           // $dummy is filtered in this run as well, yet the log line must be absent. The message
           // therefore belongs to protected variables and is not written for a $ name here.
           if (emit) {
             EXPECT_THAT(log, Not(HasSubstr("filtering protected variable")));
           } else {
             EXPECT_THAT(log, HasSubstr("filtering protected variable hidden\n"));
           }
         }});
  }
  {
    TEST_MODEL_COUNTS c{};
    c.nAliasReal = 1;
    cases.push_back({"a real alias of time",
                     c,
                     {},
                     false,
                     [](const MODEL_DATA& md) {
                       // No variable called time is declared. A real alias may still name it and
                       // gets a type of its own, ALIAS_TYPE_TIME, in place of an index into a
                       // table. Negation applies to it as to other targets.
                       return setupDocument(md, scalarVariable("t2", "rAli", 0, "<Real/>",
                                                               " alias=\"negatedAlias\" aliasVariable=\"time\""));
                     },
                     nullptr,
                     [](ReaderInstance& r, const std::string&) {
                       EXPECT_EQ(r.md().realAlias[0].aliasType, ALIAS_TYPE_TIME);
                       EXPECT_EQ(r.md().realAlias[0].negate, 1);
                       EXPECT_STREQ(r.md().realAlias[0].info.name, "t2");
                     }});
  }
  // Only real aliases may point at time. For an integer alias the word is looked up like an
  // ordinary name, and since no integer variable has it, the read fails. The three alias counts
  // stand for integer, boolean and string.
  cases.push_back({"an integer alias of time",
                   TEST_MODEL_COUNTS{},
                   {1, 0, 0},
                   false,
                   [](const MODEL_DATA& md) {
                     return setupDocument(md, scalarVariable("k2", "iAli", 0, "<Integer/>",
                                                             " alias=\"noAlias\" aliasVariable=\"time\""));
                   },
                   "Integer Alias variable time not found.",
                   nullptr});
  // The first entry is valid and fills the one slot of the model, so the unknown class of the
  // second is the sole reason to fail. The message gives both the class and the variable.
  cases.push_back({"an unknown class type",
                   algebraics(1),
                   {},
                   false,
                   [](const MODEL_DATA& md) {
                     return setupDocument(
                         md, scalarVariable("x", "rAlg", 0, "<Real/>") + scalarVariable("odd", "xAlg", 0, "<Real/>"));
                   },
                   "simulation_input_xml: error reading the xml file, found unknown class: xAlg  for variable: odd",
                   nullptr});
  /* A second entry with the same class index would replace the first and
   * leave the slot of one of them empty. */
  cases.push_back({"two entries with one class index",
                   algebraics(2),
                   {},
                   false,
                   [](const MODEL_DATA& md) {
                     return setupDocument(md, scalarVariable("first", "rAlg", 0, "<Real start=\"1\" fixed=\"true\"/>",
                                                             " description=\"one\" valueReference=\"7\"") +
                                                  scalarVariable("second", "rAlg", 0, "<Real useStart=\"true\"/>"));
                   },
                   "simulation_input_xml: Error: the embedded setup document: the variables first and second both have "
                   "class index 0 of class rAlg",
                   nullptr});
  // A missing GUID and a wrong one are treated differently. Without the attribute the reader warns
  // and goes on, and stopTime = 3 shows that it really read the rest. A GUID that differs from the
  // model's ends the read, as a later test checks.
  cases.push_back(
      {"a document without guid is accepted after the warning",
       TEST_MODEL_COUNTS{},
       {},
       false,
       [](const MODEL_DATA& md) { return withoutGuid(setupDocument(md, "<DefaultExperiment stopTime=\"3\"/>\n")); },
       nullptr,
       [](ReaderInstance& r, const std::string& log) {
         EXPECT_THAT(log, HasSubstr("The Model GUID: {00000000-0000-4000-8000-000000000001} is not set "
                                    "in file: \n"));
         EXPECT_EQ(r.si().stopTime, 3.0);
       }});
  return cases;
}

// Runs each row with a fresh reader. The model is built first, since the document is made from its
// data, and the document is embedded before read. The debug stream is switched on so that the
// filter messages, which some rows look for, reach the capture.
TEST(SetupReader, EdgeCasesOfTheDocument) {
  for (const EdgeCase& c : edgeCases()) {
    SCOPED_TRACE(c.name);
    FlagGuard flags;
    if (c.emitProtected) flags.set(FLAG_EMIT_PROTECTED);
    ReaderInstance r;
    ASSERT_TRUE(r.build(c.counts, c.aliases));
    r.embed(c.document(r.md()));
    LogCapture log;
    useStream[LOG_DEBUG] = 1;
    std::string message;
    // The return value tells whether the read failed, and message receives the text of that
    // failure. The whole text is compared below, so a change of wording or spacing in the reader
    // shows up here.
    bool thrown = r.read(&message);
    if (c.error) {
      EXPECT_TRUE(thrown);
      EXPECT_EQ(message, c.error);
    } else {
      // ASSERT rather than EXPECT: after a failed read the tables may be half filled, so check
      // must not look at them.
      ASSERT_FALSE(thrown) << message;
      c.check(r, log.text());
    }
  }
}

/* ----------------------------------------------------- the model's document */

TEST(SetupReader, ModelDocumentReadsBackIntoTheVariableTable) {
  ReaderInstance r;
  ASSERT_TRUE(r.buildPomvik());
  LogCapture log;
  ASSERT_FALSE(r.read());
  EXPECT_EQ(log.text(), ""); /* GUID and counts match: no warning */

  // Expected values of one real variable or parameter in the model's own document. The same struct
  // serves both tables, since both hold REAL_VAR_DATA.
  struct Row {
    const char* name;
    int id;
    double start;
    int useStart;
    int fixed;
    const char* comment;
  };
  // The rows follow the layout of realVarsData: the states V1 and V2 come first, then their
  // derivatives, then the algebraics p1, p2 and q1. The ids run on without a gap into the
  // parameters (1007 to 1009) and the alias (1010). Only the states carry a start value of their
  // own here.
  const Row vars[] = {
      {"V1", 1000, 200.0, 1, 0, ""},    {"V2", 1001, 50.0, 1, 0, ""}, {"der(V1)", 1002, 0.0, 0, 0, ""},
      {"der(V2)", 1003, 0.0, 0, 0, ""}, {"p1", 1004, 0.0, 0, 0, ""},  {"p2", 1005, 0.0, 0, 0, ""},
      {"q1", 1006, 0.0, 0, 0, ""},
  };
  const Row params[] = {
      {"E1", 1007, 0.5, 1, 1, ""}, {"E2", 1008, 1.0, 1, 1, "[]"}, {"R", 1009, 1.0, 1, 1, "[(mmHg.s)/ml]"}};
  // Compares one table entry with its row and adds the row's name to any failure. The values below
  // that do not come from the row are the same for all ten entries.
  auto expectRow = [](const REAL_VAR_DATA& v, const Row& row) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(v.info.name, row.name);
    EXPECT_EQ(v.info.id, row.id);
    EXPECT_STREQ(v.info.comment, row.comment);
    EXPECT_STREQ(v.info.info.filename, "F:/Pomvik2.mo");
    // Just the presence of a source line is tested. The exact number may move when the model file
    // is edited.
    EXPECT_GT(v.info.info.lineStart, 0);
    // An entry counts as read-only unless the document says fileWritable="true", so a 0 here means
    // that the attribute was found.
    EXPECT_EQ(v.info.info.readonly, 0);
    EXPECT_EQ(v.attribute.start, row.start);
    EXPECT_EQ(v.attribute.useStart, row.useStart);
    EXPECT_EQ(v.attribute.fixed, row.fixed);
    EXPECT_EQ(v.attribute.useNominal, 0);
    EXPECT_EQ(v.attribute.nominal, 1.0);
    EXPECT_EQ(v.attribute.min, -DBL_MAX);
    EXPECT_EQ(v.attribute.max, DBL_MAX);
    EXPECT_EQ(v.filterOutput, 0);
  };
  // The bounds are the lengths of the two tables above, so a row added there needs a new bound
  // here.
  for (int i = 0; i < 7; ++i) expectRow(r.md().realVarsData[i], vars[i]);
  for (int i = 0; i < 3; ++i) expectRow(r.md().realParameterData[i], params[i]);

  const ALIAS_INFO& q2 = r.md().realAlias[0];
  EXPECT_STREQ(q2.info.name, "q2");
  EXPECT_EQ(q2.info.id, 1010);
  EXPECT_EQ(q2.negate, 1);
  EXPECT_EQ(q2.aliasType, ALIAS_TYPE_VARIABLE);
  // nameID is the index into realVarsData: two states, two derivatives, then q1 as the third
  // algebraic, 2 + 2 + 2 = 6.
  EXPECT_EQ(q2.nameID, 6); /* q1 */
  EXPECT_EQ(q2.filterOutput, 0);

  EXPECT_EQ(r.si().startTime, 0.0);
  EXPECT_EQ(r.si().stopTime, 1.0);
  EXPECT_EQ(r.si().stepSize, 0.002);
  // This tolerance and the solver, format and filter texts below differ from the reader's
  // defaults, which are 1e-5 and empty texts. They can match only if the DefaultExperiment element
  // was read.
  EXPECT_EQ(r.si().tolerance, 1e-6);
  EXPECT_STREQ(r.si().solverMethod, "dassl");
  EXPECT_STREQ(r.si().outputFormat, "mat");
  EXPECT_STREQ(r.si().variableFilter, ".*");
  // The content depends on where the model was generated, so only a valid pointer is asked for.
  ASSERT_NE(r.si().CORVANTHOME, nullptr);
}

// Returns the guid attribute of the root element, or an empty text when the root or the attribute
// is missing. The search starts at the root tag, which skips anything before it, and a hit behind
// the first '>' after it is refused, because that guid would belong to a later element.
std::string rootGuidOf(const std::string& text) {
  size_t root = text.find("<fmiModelDescription");
  size_t at = text.find("guid=\"", root);
  if (root == std::string::npos || at == std::string::npos || at > text.find('>', root)) return "";
  // guid=" has 6 characters, so this is the first character of the value. The returned text runs
  // up to the closing quote and keeps the braces of the GUID.
  size_t begin = at + 6;
  return text.substr(begin, text.find('"', begin) - begin);
}

// Compares the GUID at four places: the model data, the embedded setup document, the generated
// modelDescription.xml and the macro in the header. The second half then alters the document and
// shows that the reader refuses it.
TEST(SetupReader, GuidIsOneTextInSetupDocumentModelAndModelDescription) {
  std::ifstream in(std::string(CRV_BINARY_DIR) + "/generated/modelDescription.xml");
  // The generated file has to exist before this test runs. Without it, the comparison below would
  // fail on an empty text and hide the reason.
  ASSERT_TRUE(in.good());
  std::stringstream fmi;
  fmi << in.rdbuf();

  ReaderInstance r;
  ASSERT_TRUE(r.buildPomvik());
  const std::string guid = r.md().modelGUID;
  // Two braces around the usual 36 characters of a hyphenated GUID make 38.
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(rootGuidOf(r.md().initXMLData), guid);
  EXPECT_EQ(rootGuidOf(fmi.str()), guid);
  EXPECT_EQ(guid, Pomvik2_PomvikFlat_GUID);

  /* And the reader holds the document to it: one changed character fails. */
  std::string changed = r.md().initXMLData;
  size_t at = changed.find(guid);
  // The character at position at is the opening brace, so at + 1 is the first digit. An 'a'
  // becomes 'b' and anything else becomes 'a', which guarantees a change. The document stays
  // well-formed and of equal length, so the GUID is the only thing the reader can object to.
  changed[at + 1] = changed[at + 1] == 'a' ? 'b' : 'a';
  r.embed(changed);
  LogCapture log;
  std::string message;
  EXPECT_TRUE(r.read(&message));
  EXPECT_EQ(message, "see last warning");
  // The warning quotes both GUIDs, first the one from the document, then the model's. The place
  // for the file name stays blank because the document was embedded.
  EXPECT_THAT(log.text(), HasSubstr("Error, the GUID: " + changed.substr(at, 38) +
                                    " from input data file:  does not match the GUID compiled in the model: " + guid));
}

/* ------------------------------------------------------------- bad documents */

TEST(SetupReader, MalformedEmbeddedTextReportsExpatsLine) {
  ReaderInstance r;
  ASSERT_TRUE(r.build(TEST_MODEL_COUNTS{}));
  const std::string doc = "<fmiModelDescription>\n<DefaultExperiment>\n</fmiModelDescription>\n";
  r.embed(doc);
  LogCapture log;
  // Descriptor 2 is the standard error output. The capture has to be in place before read, since
  // the parser's complaint is written during the call.
  FdCapture err(2);
  std::string message;
  EXPECT_TRUE(r.read(&message));
  // The error output gets the complete document followed by the parser's message and the line
  // number. finish hands back what was written to the descriptor.
  EXPECT_EQ(err.finish(), doc + ", mismatched tag 3\n");
  EXPECT_EQ(message, "see last warning");
  /* The renderer breaks the quoted document at its line ends. */
  EXPECT_THAT(log.text(),
              HasSubstr("simulation_input_xml: Error: failed to read the XML data <fmiModelDescription>\n"));
  // The log message is matched in two pieces, its start and its end, because the line breaks of
  // the quoted document fall between them.
  EXPECT_THAT(log.text(), HasSubstr(": mismatched tag at line 3\n"));
}

TEST(SetupReader, LongMalformedTextIsQuotedShortSoTheErrorSurvives) {
  ReaderInstance r;
  ASSERT_TRUE(r.build(TEST_MODEL_COUNTS{}));
  std::string doc = "<fmiModelDescription>\n<!--" + std::string(5000, 'x') + "-->\n<a></b>\n";
  r.embed(doc);
  LogCapture log;
  FdCapture err(2);
  EXPECT_TRUE(r.read());
  // The captured error output is not compared here. The test is about the log message, where the
  // quote is cut and marked with dots so that the parser's reason still fits behind it.
  err.finish();
  EXPECT_THAT(log.text(), HasSubstr("...: mismatched tag at line 3"));
}

// The document claims 4 states and 2 string parameters for a model with 1 and 0. The read must
// fail through the normal error path, which lets this test go on afterwards. Where the details
// appear depends on whether the simulation stream is on.
TEST(SetupReader, CountMismatchIsARuntimeErrorNotAnExit) {
  for (bool logged : {true, false}) {
    SCOPED_TRACE(logged);
    ReaderInstance r;
    TEST_MODEL_COUNTS c = algebraics(1);
    c.nStates = 1;
    ASSERT_TRUE(r.build(c));
    std::string doc = setupDocument(r.md(), "");
    // The searched text and its replacement are both 28 characters long: 24 for the attribute
    // name, 4 for the equals sign, the quotes and the digit. The same holds for the line below.
    doc.replace(doc.find("numberOfContinuousStates=\"1\""), 28, "numberOfContinuousStates=\"4\"");
    doc.replace(doc.find("numberOfStringParameters=\"0\""), 28, "numberOfStringParameters=\"2\"");
    r.embed(doc);
    LogCapture log;
    useStream[LOG_SIMULATION] = logged;
    std::string message;
    EXPECT_TRUE(r.read(&message));
    const std::string text = log.text();
    // With the stream on, the details go to the log and the message only points there. With it
    // off, nothing would be visible in the log, so the message itself has to carry the reason.
    if (logged) {
      EXPECT_EQ(message, "see last warning");
      EXPECT_THAT(text, HasSubstr("Error, input data file does not match model."));
      EXPECT_THAT(text, HasSubstr("nx in setup file: 4 from model code: 1\n"));
      // Counts that agree, such as ny and nystr, are listed next to those that differ. The reader
      // of the log sees the complete comparison and not just the first mismatch.
      EXPECT_THAT(text, HasSubstr("ny in setup file: 1 from model code: 1\n"));
      EXPECT_THAT(text, HasSubstr("npstr in setup file: 2 from model code: 0\n"));
      EXPECT_THAT(text, HasSubstr("nystr in setup file: 0 from model code: 0\n"));
      // The list of counts is indented under its heading. The level must be back at 0 although the
      // read failed, or later output on this stream would stay indented.
      EXPECT_EQ(level[LOG_SIMULATION], 0);
    } else {
      EXPECT_EQ(message, "simulation_input_xml: Error, input data file does not match model.");
      EXPECT_THAT(text, Not(HasSubstr("nx in setup file")));
    }
  }
}

// Two failures are kept apart. A readable number outside the array, which for one entry means
// anything but 0, is reported with the size of the class. A text that is no decimal integer, or is
// too large to be converted, is reported as a bad attribute with its element.
TEST(SetupReader, ClassIndexesOutsideTheModelFail) {
  struct Case {
    const char* index;
    const char* error;
  };
  const std::string outside = "simulation_input_xml: error reading the xml file, variable far has class index ";
  const std::string element = "simulation_input_xml: Error: the embedded setup document: element ScalarVariable of "
                              "variable far: classIndex=";
  const Case cases[] = {
      {"-1", "-1, but the model has 1 entries of class rAlg"},
      {"1", "1, but the model has 1 entries of class rAlg"},
      {"99999999999999999999", "\"99999999999999999999\" is out of range"},
      {"-99999999999999999999", "\"-99999999999999999999\" is out of range"},
      {"0x1", "\"0x1\" is not an integer"},
      {"abc", "\"abc\" is not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ReaderInstance r;
    ASSERT_TRUE(r.build(algebraics(1)));
    // The entry is written out by hand because the index has to be free text, such as abc or 0x1.
    std::string doc = setupDocument(r.md(), "<ScalarVariable name=\"far\" classType=\"rAlg\" classIndex=\"" +
                                                std::string(c.index) + "\"><Real/></ScalarVariable>\n");
    r.embed(doc);
    LogCapture log;
    std::string message;
    EXPECT_TRUE(r.read(&message));
    // The expected errors that quote the text start with a quotation mark. That first character
    // decides which of the two prefixes belongs in front.
    const bool number = c.error[0] != '"';
    EXPECT_EQ(message, (number ? outside : element) + c.error);
  }
}

// Each row gives an alias a target that its type does not have: an unknown name, a name of another
// type, an empty name, and time for a string alias. In all of them the read must stop with an
// error rather than store some index.
TEST(SetupReader, AliasTargetsMustNameAnEntryOfTheAliasType) {
  struct Case {
    const char* target;
    const char* classType;
    const char* error;
  };
  /* x is real variable 0, k integer variable 0, y real variable 1; an integer
   * alias of y would take index 1 in the one-entry integer array. */
  const Case cases[] = {
      {"nothing", "rAli", "Real Alias variable nothing not found."},
      {"y", "iAli", "Integer Alias variable y not found."},
      {"", "bAli", "Boolean Alias variable  not found."},
      {"time", "sAli", "String Alias variable time not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ReaderInstance r;
    TEST_MODEL_COUNTS counts = algebraics(2);
    counts.nVariablesInteger = 1;
    // The first letter of the class type selects the one alias array that gets an entry: rAli
    // gives one real alias and no others. The braces in the next line do the same for integer,
    // boolean and string.
    counts.nAliasReal = c.classType[0] == 'r';
    ASSERT_TRUE(r.build(counts, {c.classType[0] == 'i', c.classType[0] == 'b', c.classType[0] == 's'}));
    std::string body = scalarVariable("x", "rAlg", 0, "<Real/>") + scalarVariable("y", "rAlg", 1, "<Real/>") +
                       scalarVariable("k", "iAlg", 0, "<Integer/>") +
                       scalarVariable("a", c.classType, 0, "", " aliasVariable=\"" + std::string(c.target) + "\"");
    r.embed(setupDocument(r.md(), body));
    LogCapture log;
    useStream[LOG_DEBUG] = 1;
    std::string message;
    EXPECT_TRUE(r.read(&message));
    EXPECT_EQ(message, c.error);
    EXPECT_EQ(level[LOG_DEBUG], 0); /* the alias group's level is closed */
  }
}

// One document with every kind of variable, parameter and alias that the reader knows by type. It
// shows which table each class type fills and how an alias records its target.
TEST(SetupReader, EveryTypeFillsItsGroupAndAliasesFindTheirTargets) {
  TEST_MODEL_COUNTS c{};
  // One state brings two entries in the real table, the state and its derivative. With one
  // algebraic the order is x at 0, der(x) at 1 and y at 2, although all three have class index 0
  // in the document.
  c.nStates = 1;
  c.nAlgebraics = 1;
  c.nVariablesInteger = 2;
  c.nVariablesBoolean = 1;
  c.nVariablesString = 1;
  c.nParametersReal = 1;
  c.nParametersInteger = 1;
  c.nParametersBoolean = 1;
  c.nParametersString = 1;
  c.nAliasReal = 2;
  ReaderInstance r;
  ASSERT_TRUE(r.build(c, {1, 1, 1}));
  std::string body =
      scalarVariable("x", "rSta", 0, "<Real useStart=\"true\" start=\"2.5\" fixed=\"true\" min=\"-1\" max=\"9\"/>") +
      scalarVariable("der(x)", "rDer", 0, "<Real/>") +
      scalarVariable("y", "rAlg", 0, "<Real useNominal=\"true\" nominal=\"4\"/>") +
      scalarVariable("i0", "iAlg", 0, "<Integer start=\"-3\" min=\"-5\" max=\"5\" fixed=\"true\"/>") +
      scalarVariable("i1", "iAlg", 1, "<Integer start=\"true\"/>") +
      scalarVariable("b", "bAlg", 0, "<Boolean useStart=\"true\" start=\"true\"/>") +
      scalarVariable("s", "sAlg", 0, "<String useStart=\"true\" start=\"hello\"/>") +
      scalarVariable("P", "rPar", 0, "<Real start=\"7\"/>") +
      scalarVariable("IP", "iPar", 0, "<Integer start=\"8\"/>") +
      scalarVariable("BP", "bPar", 0, "<Boolean start=\"false\"/>") + scalarVariable("SP", "sPar", 0, "<String/>") +
      scalarVariable("ax", "rAli", 0, "<Real/>", " alias=\"negatedAlias\" aliasVariable=\"der(x)\"") +
      scalarVariable("aP", "rAli", 1, "<Real/>", " alias=\"noAlias\" aliasVariable=\"P\"") +
      scalarVariable("ai", "iAli", 0, "<Integer/>", " alias=\"noAlias\" aliasVariable=\"i1\"") +
      scalarVariable("$ab", "bAli", 0, "<Boolean/>", " alias=\"negatedAlias\" aliasVariable=\"BP\"") +
      scalarVariable("as", "sAli", 0, "<String/>", " alias=\"noAlias\" aliasVariable=\"s\"");
  r.embed(setupDocument(r.md(), body));
  ASSERT_FALSE(r.read());
  const MODEL_DATA& md = r.md();
  EXPECT_STREQ(md.realVarsData[0].info.name, "x");
  EXPECT_EQ(md.realVarsData[0].attribute.start, 2.5);
  EXPECT_EQ(md.realVarsData[0].attribute.min, -1.0);
  EXPECT_EQ(md.realVarsData[0].attribute.max, 9.0);
  EXPECT_STREQ(md.realVarsData[1].info.name, "der(x)");
  EXPECT_STREQ(md.realVarsData[2].info.name, "y");
  EXPECT_EQ(md.realVarsData[2].attribute.nominal, 4.0);
  EXPECT_EQ(md.realVarsData[2].attribute.useNominal, 1);
  EXPECT_EQ(md.integerVarsData[0].attribute.start, -3);
  EXPECT_EQ(md.integerVarsData[0].attribute.min, -5);
  EXPECT_EQ(md.integerVarsData[0].attribute.max, 5);
  EXPECT_EQ(md.integerVarsData[0].attribute.fixed, 1);
  // i1 has the start text true, which an integer attribute reads as 1.
  EXPECT_EQ(md.integerVarsData[1].attribute.start, 1);
  EXPECT_EQ(md.booleanVarsData[0].attribute.start, 1);
  EXPECT_EQ(md.booleanVarsData[0].attribute.useStart, 1);
  EXPECT_STREQ(md.stringVarsData[0].attribute.start, "hello");
  EXPECT_EQ(md.stringVarsData[0].attribute.useStart, 1);
  EXPECT_EQ(md.realParameterData[0].attribute.start, 7.0);
  EXPECT_EQ(md.integerParameterData[0].attribute.start, 8);
  EXPECT_EQ(md.booleanParameterData[0].attribute.start, 0);
  // A string without a start attribute gets an empty text, not a null pointer.
  EXPECT_STREQ(md.stringParameterData[0].attribute.start, "");

  EXPECT_EQ(md.realAlias[0].aliasType, ALIAS_TYPE_VARIABLE);
  // nameID is only meaningful together with aliasType, which names the table. der(x) is entry 1 of
  // the variables, while P below is entry 0 of the parameters.
  EXPECT_EQ(md.realAlias[0].nameID, 1);
  EXPECT_EQ(md.realAlias[0].negate, 1);
  EXPECT_EQ(md.realAlias[1].aliasType, ALIAS_TYPE_PARAMETER);
  EXPECT_EQ(md.realAlias[1].nameID, 0);
  EXPECT_EQ(md.realAlias[1].negate, 0);
  EXPECT_EQ(md.integerAlias[0].aliasType, ALIAS_TYPE_VARIABLE);
  EXPECT_EQ(md.integerAlias[0].nameID, 1);
  EXPECT_EQ(md.booleanAlias[0].aliasType, ALIAS_TYPE_PARAMETER);
  EXPECT_EQ(md.booleanAlias[0].negate, 1);
  // The name starts with $, so the rule that hides such variables from the output holds for
  // aliases too.
  EXPECT_EQ(md.booleanAlias[0].filterOutput, 1);
  EXPECT_EQ(md.stringAlias[0].aliasType, ALIAS_TYPE_VARIABLE);
  EXPECT_EQ(md.stringAlias[0].nameID, 0);
}

// Lists the forms that are accepted. Blanks around a number are skipped, an empty text gives the
// default, and true and false count as 1 and 0. An exponent or a leading plus sign is allowed as
// well.
TEST(SetupReader, NumbersKeepTheirDefaultsAndTheWordsTrueAndFalse) {
  TEST_MODEL_COUNTS c = algebraics(2);
  c.nVariablesInteger = 1;
  c.nVariablesBoolean = 1;
  ReaderInstance r;
  ASSERT_TRUE(r.build(c));
  std::string body =
      "<DefaultExperiment startTime=\" 0.5\" stopTime=\"2.5e0\n\" stepSize=\"\" tolerance=\"1e-3\"/>\n" +
      scalarVariable("x", "rAlg", 0, "<Real start=\"-1.5E2\" nominal=\"\" min=\"false\" max=\" 8 \"/>",
                     " valueReference=\"+12\" startLine=\" 7\" startColumn=\"-2\" endLine=\"2147483647\"") +
      scalarVariable("y", "rAlg", 1, "<Real start=\"1e-320\" nominal=\"true\" min=\"-inf\" max=\"Infinity\"/>") +
      scalarVariable("k", "iAlg", 0, "<Integer start=\"true\" min=\"-2147483648\" max=\"\"/>") +
      scalarVariable("b", "bAlg", 0, "<Boolean start=\"True\" fixed=\"true \"/>");
  r.embed(setupDocument(r.md(), body));
  std::string message;
  ASSERT_FALSE(r.read(&message)) << message;
  EXPECT_EQ(r.si().startTime, 0.5);
  EXPECT_EQ(r.si().stopTime, 2.5);
  // 2.5 - 0.5 = 2.0, so the step is 2.0 / 500 = 0.004.
  EXPECT_DOUBLE_EQ(r.si().stepSize, 2.0 / 500); /* empty: the default from start and stop */
  EXPECT_EQ(r.si().tolerance, 1e-3);
  const REAL_VAR_DATA& x = r.md().realVarsData[0];
  EXPECT_EQ(x.attribute.start, -150.0);
  EXPECT_EQ(x.attribute.nominal, 1.0);
  // min is written as false and reads as 0, not as the default limit. Only an empty or absent text
  // leaves the default in place, as nominal shows one line above.
  EXPECT_EQ(x.attribute.min, 0.0);
  EXPECT_EQ(x.attribute.max, 8.0);
  EXPECT_EQ(x.info.id, 12);
  EXPECT_EQ(x.info.info.lineStart, 7);
  EXPECT_EQ(x.info.info.colStart, -2);
  EXPECT_EQ(x.info.info.lineEnd, INT_MAX);
  const REAL_ATTRIBUTE& y = r.md().realVarsData[1].attribute;
  EXPECT_GT(y.start, 0.0); /* an underflow reads as the nearest value */
  // 1e-320 is below the smallest normal double but can still be stored as a subnormal one. The two
  // bounds accept whatever rounding the conversion gives and rule out zero.
  EXPECT_LT(y.start, 1e-300);
  EXPECT_EQ(y.nominal, 1.0);
  EXPECT_EQ(y.min, -HUGE_VAL); /* an unbounded side may be written as an infinity */
  EXPECT_EQ(y.max, HUGE_VAL);
  const INTEGER_ATTRIBUTE& k = r.md().integerVarsData[0].attribute;
  EXPECT_EQ(k.start, 1);
  EXPECT_EQ(k.min, INT_MIN);
  EXPECT_EQ(k.max, INT_MAX);
  const BOOLEAN_ATTRIBUTE& b = r.md().booleanVarsData[0].attribute;
  // "True" has the wrong case and "true " a trailing blank. Unlike the numbers above, a flag gets
  // no trimming.
  EXPECT_EQ(b.start, 0); /* a flag is only the exact text "true" */
  EXPECT_EQ(b.fixed, 0);
}

/* A number must be one number of its type and nothing else; the error names
 * the document, the element, the attribute and the text. */
TEST(SetupReader, NumbersMustBeWholeNumbersOfTheirType) {
  // One document and its expected result. An empty error means that the document must be accepted.
  struct Case {
    std::string body;  /* inside the root */
    std::string root;  /* extra root attributes */
    std::string error; /* after "simulation_input_xml: Error: the embedded setup document: " */
  };
  // Both helpers produce the same two variables, x and k, and place the attributes under test in
  // one of them. All rows can therefore share one model of a real algebraic and an integer
  // variable.
  auto x = [](const std::string& real, const std::string& extra = "") {
    return scalarVariable("x", "rAlg", 0, "<Real " + real + "/>", extra) +
           scalarVariable("k", "iAlg", 0, "<Integer/>");
  };
  auto k = [](const std::string& integer) {
    return scalarVariable("x", "rAlg", 0, "<Real/>") + scalarVariable("k", "iAlg", 0, "<Integer " + integer + "/>");
  };
  const std::string ofX = "element Real of variable x: ";
  // Some rows differ only slightly from accepted input. A single blank is an error although an
  // empty text is not. An infinity may be written as a limit but not as a start value, while 1e999
  // is refused in both places because it overflows. Equal limits pass, and a lone min="inf" fails
  // against the finite default of max.
  const Case cases[] = {
      {x("start=\"1.5xyz\""), "", ofX + "start=\"1.5xyz\" is not a real number"},
      {x("start=\"abc\""), "", ofX + "start=\"abc\" is not a real number"},
      {x("start=\" \""), "", ofX + "start=\" \" is not a real number"},
      {x("start=\"1e999\""), "", ofX + "start=\"1e999\" is too large for a real number"},
      {x("max=\"-1e999\""), "", ofX + "max=\"-1e999\" is too large for a real number"},
      {x("nominal=\"nan\""), "", ofX + "nominal=\"nan\" is NaN, which is not allowed here"},
      {x("min=\"NaN\""), "", ofX + "min=\"NaN\" is NaN, which is not allowed here"},
      {x("start=\"inf\""), "", ofX + "start=\"inf\" is infinite, which is not allowed here"},
      {x("start=\"1,5\""), "", ofX + "start=\"1,5\" is not a real number"},
      {x("", " valueReference=\"12x\""),
       "", "element ScalarVariable of variable x: valueReference=\"12x\" is not an integer"},
      {x("", " endLine=\"99999999999\""),
       "", "element ScalarVariable of variable x: endLine=\"99999999999\" is out of the range of a 32-bit integer"},
      /* a range that holds no value */
      {x("min=\"2\" max=\"1\""), "", ofX + "min=\"2\" is greater than max=\"1\""},
      {x("min=\"inf\" max=\"-inf\""), "", ofX + "min=\"inf\" is greater than max=\"-inf\""},
      {x("min=\"inf\""), "", ofX + "min=\"inf\" is greater than the default max 1.79769e+308"},
      {x("min=\"1\" max=\"1\""), "", ""}, /* one value is a range */
      {x("min=\"-inf\" max=\"inf\""), "", ""},
      {k("min=\"3\" max=\"-3\""), "", "element Integer of variable k: min=\"3\" is greater than max=\"-3\""},
      {k("min=\"3\" max=\"3\""), "", ""},
      {k("start=\"12xyz\""), "", "element Integer of variable k: start=\"12xyz\" is not an integer"},
      {k("max=\"1e3\""), "", "element Integer of variable k: max=\"1e3\" is not an integer"},
      {k("start=\"2.0\""), "", "element Integer of variable k: start=\"2.0\" is not an integer"},
      {k("min=\"-2147483649\""), "",
       "element Integer of variable k: min=\"-2147483649\" is out of the range of a 32-bit integer"},
      {"<DefaultExperiment stopTime=\"abc\"/>\n" + x(""), "",
       "element DefaultExperiment: stopTime=\"abc\" is not a real number"},
      {"<DefaultExperiment tolerance=\"1e-3;\"/>\n" + x(""), "",
       "element DefaultExperiment: tolerance=\"1e-3;\" is not a real number"},
      {"<DefaultExperiment startTime=\"0.5s\"/>\n" + x(""), "",
       "element DefaultExperiment: startTime=\"0.5s\" is not a real number"},
      {"<DefaultExperiment stopTime=\"1e999\"/>\n" + x(""), "",
       "element DefaultExperiment: stopTime=\"1e999\" is too large for a real number"},
      {x(""), " numberOfExternalObjects=\"x\"", ""}, /* counts the reader does not use stay texts */
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + c.root);
    TEST_MODEL_COUNTS counts = algebraics(1);
    counts.nVariablesInteger = 1;
    ReaderInstance r;
    ASSERT_TRUE(r.build(counts));
    r.embed(setupDocument(r.md(), c.body, c.root));
    LogCapture log;
    std::string message;
    // Rows that must succeed stop here, since they have no message to compare.
    if (c.error.empty()) {
      EXPECT_FALSE(r.read(&message)) << message;
      continue;
    }
    EXPECT_TRUE(r.read(&message));
    EXPECT_EQ(message, "simulation_input_xml: Error: the embedded setup document: " + c.error);
    // A bad number can turn up in the middle of an indented log group. Both streams have to be
    // back at level 0 after the failure.
    EXPECT_EQ(level[LOG_DEBUG], 0);
    EXPECT_EQ(level[LOG_SIMULATION], 0);
  }
}

// A count is held to the same rule as the other integers: "2.0" fails although its value would
// match. The empty text is the exception, since it reads as 0.
TEST(SetupReader, CountsMustBeWholeNumbers) {
  for (const char* text : {"2abc", "2.0", "", "two"}) {
    SCOPED_TRACE(text);
    ReaderInstance r;
    TEST_MODEL_COUNTS c = algebraics(1);
    // The model has 2 states, so the 0 from the empty text is a real difference and leads to the
    // mismatch error. The same number lets the replacement below find its attribute.
    c.nStates = 2;
    ASSERT_TRUE(r.build(c));
    std::string doc = setupDocument(r.md(), "");
    doc.replace(doc.find("numberOfContinuousStates=\"2\""), 28,
                "numberOfContinuousStates=\"" + std::string(text) + "\"");
    r.embed(doc);
    LogCapture log;
    std::string message;
    EXPECT_TRUE(r.read(&message));
    // text[0] is the terminating zero for the empty text, which splits the two outcomes: a
    // malformed number names its element and attribute, a missing one is judged by the comparison
    // of the counts.
    if (text[0]) {
      EXPECT_EQ(message, "simulation_input_xml: Error: the embedded setup document: element fmiModelDescription: "
                         "numberOfContinuousStates=\"" + std::string(text) + "\" is not an integer");
    } else {
      /* The empty text is the count 0: a mismatch, as before. */
      EXPECT_EQ(message, "simulation_input_xml: Error, input data file does not match model.");
    }
  }
}

/* The message of a file names the file. */
TEST(SetupReader, BadNumberInAFileNamesTheFile) {
  TempDir dir;
  ReaderInstance r;
  ASSERT_TRUE(r.build(algebraics(1)));
  // The document needs the model data, so the reader is built before the file is written. path
  // lives until the end of the test, which keeps the pointer given to the flag valid during the
  // read.
  std::string path =
      dir.write("bad.xml", setupDocument(r.md(), scalarVariable("x", "rAlg", 0, "<Real start=\"2abc\"/>")));
  FlagGuard flags;
  flags.set(FLAG_F, path.c_str());
  // Switches the reader from the embedded text to a file. This and the flag may come in either
  // order, but both must be set before read.
  r.readFromFile();
  std::string message;
  EXPECT_TRUE(r.read(&message));
  EXPECT_EQ(message, "simulation_input_xml: Error: setup file " + path +
                         ": element Real of variable x: start=\"2abc\" is not a real number");
}

// The numbers in these rows are all well-formed; it is their meaning that is checked. The start
// must lie strictly before the stop, and the step and the tolerance must be above zero.
TEST(SetupReader, TheExperimentMustBeOneASolverCanRun) {
  struct Case {
    const char* experiment;
    const char* error; /* after the source; null: reads */
  };
  // Defaults take part in the check: startTime = 2 alone fails against the default stop of 1. The
  // derived step would then be (1 - 2) / 500 = -0.002, yet the message names the times, which are
  // the actual cause. tolerance="false" reads as 0 and is refused for that value.
  const Case cases[] = {
      {"startTime=\"2\" stopTime=\"1\"",
       "the experiment needs startTime < stopTime, but startTime = 2 and stopTime = 1"},
      {"startTime=\"1\" stopTime=\"1\"",
       "the experiment needs startTime < stopTime, but startTime = 1 and stopTime = 1"},
      {"startTime=\"2\"", "the experiment needs startTime < stopTime, but startTime = 2 and stopTime = 1"},
      {"stepSize=\"0\"", "the experiment needs stepSize > 0, but stepSize = 0"},
      {"stepSize=\"-0.1\"", "the experiment needs stepSize > 0, but stepSize = -0.1"},
      {"tolerance=\"-1\"", "the experiment needs tolerance > 0, but tolerance = -1"},
      {"tolerance=\"0\"", "the experiment needs tolerance > 0, but tolerance = 0"},
      {"tolerance=\"false\"", "the experiment needs tolerance > 0, but tolerance = 0"},
      {"startTime=\"-1\" stopTime=\"0\" stepSize=\"1e-9\" tolerance=\"1e-12\"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.experiment);
    ReaderInstance r;
    ASSERT_TRUE(r.build(TEST_MODEL_COUNTS{}));
    r.embed(setupDocument(r.md(), "<DefaultExperiment " + std::string(c.experiment) + "/>\n"));
    LogCapture log;
    // The experiment values are logged in an indented group on this stream. It is switched on so
    // that the level check at the end has something to test.
    useStream[LOG_SIMULATION] = 1;
    std::string message;
    if (!c.error) {
      EXPECT_FALSE(r.read(&message)) << message;
      continue;
    }
    EXPECT_TRUE(r.read(&message));
    EXPECT_EQ(message, "simulation_input_xml: Error: the embedded setup document: " + std::string(c.error));
    EXPECT_EQ(level[LOG_SIMULATION], 0);
  }
}

/* Each type has its own names: an alias finds its target among the variables
 * and parameters of its own type only. */
TEST(SetupReader, AliasesAreResolvedInTheirOwnType) {
  TEST_MODEL_COUNTS c = algebraics(2);
  c.nVariablesInteger = 1;
  c.nParametersReal = 1;
  c.nParametersInteger = 1;
  c.nAliasReal = 2;
  /* n is real variable 1 and integer variable 0; P is a real parameter and
   * m an integer parameter. */
  const std::string common = scalarVariable("x", "rAlg", 0, "<Real/>") + scalarVariable("n", "rAlg", 1, "<Real/>") +
                             scalarVariable("n", "iAlg", 0, "<Integer/>") + scalarVariable("P", "rPar", 0, "<Real/>") +
                             scalarVariable("m", "iPar", 0, "<Integer/>");
  {
    // The name n exists twice, as real variable 1 and as integer variable 0. The two aliases of n
    // must get different indexes. If the types shared one set of names, one of them would end up
    // with the other's index, and 1 lies outside the one-entry integer table.
    ReaderInstance r;
    ASSERT_TRUE(r.build(c, {1, 0, 0}));
    r.embed(setupDocument(r.md(), common + scalarVariable("an", "rAli", 0, "<Real/>", " aliasVariable=\"n\"") +
                                      scalarVariable("aP", "rAli", 1, "<Real/>", " aliasVariable=\"P\"") +
                                      scalarVariable("in", "iAli", 0, "<Integer/>", " aliasVariable=\"n\"")));
    std::string message;
    ASSERT_FALSE(r.read(&message)) << message;
    EXPECT_EQ(r.md().realAlias[0].aliasType, ALIAS_TYPE_VARIABLE);
    EXPECT_EQ(r.md().realAlias[0].nameID, 1);
    EXPECT_EQ(r.md().realAlias[1].aliasType, ALIAS_TYPE_PARAMETER);
    EXPECT_EQ(r.md().realAlias[1].nameID, 0);
    EXPECT_EQ(r.md().integerAlias[0].aliasType, ALIAS_TYPE_VARIABLE);
    EXPECT_EQ(r.md().integerAlias[0].nameID, 0);
  }
  struct Bad {
    const char* alias; /* an iAli or rAli entry */
    const char* error;
  };
  // Each target does exist, but in another type: x and P are real, m is an integer parameter. The
  // reader has to report it as not found instead of taking the index from the wrong table.
  const Bad bad[] = {
      {"<ScalarVariable name=\"ix\" classType=\"iAli\" classIndex=\"0\" aliasVariable=\"x\"/>",
       "Integer Alias variable x not found."},
      {"<ScalarVariable name=\"iP\" classType=\"iAli\" classIndex=\"0\" aliasVariable=\"P\"/>",
       "Integer Alias variable P not found."},
      {"<ScalarVariable name=\"rm\" classType=\"rAli\" classIndex=\"0\" aliasVariable=\"m\"/>",
       "Real Alias variable m not found."},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.alias);
    TEST_MODEL_COUNTS counts = c;
    // The class type is part of the entry's text, so searching for iAli tells which alias array
    // needs its single entry. The copy of the counts keeps the change of nAliasReal inside this
    // round.
    const bool integer = strstr(b.alias, "iAli") != nullptr;
    counts.nAliasReal = integer ? 0 : 1;
    ReaderInstance r;
    ASSERT_TRUE(r.build(counts, {integer ? 1 : 0, 0, 0}));
    r.embed(setupDocument(r.md(), common + b.alias + "\n"));
    std::string message;
    EXPECT_TRUE(r.read(&message));
    EXPECT_EQ(message, b.error);
  }
}

// Covers two separate rules. readonly is the opposite of fileWritable, and a missing attribute
// counts as not writable. A Real element that stands outside any variable must not leave its
// attributes in one.
TEST(SetupReader, FileWritableAndTypeElementsOutsideVariables) {
  ReaderInstance r;
  ASSERT_TRUE(r.build(algebraics(3)));
  std::string body = "<Real start=\"99\"/>\n" +
                     scalarVariable("w", "rAlg", 0, "<Real/>", " fileWritable=\"true\" fileName=\"m.mo\"") +
                     scalarVariable("ro", "rAlg", 1, "<Real/>", " fileWritable=\"false\"") +
                     scalarVariable("none", "rAlg", 2, "<Real/>");
  r.embed(setupDocument(r.md(), body));
  ASSERT_FALSE(r.read());
  EXPECT_EQ(r.md().realVarsData[0].info.info.readonly, 0);
  EXPECT_STREQ(r.md().realVarsData[0].info.info.filename, "m.mo");
  EXPECT_EQ(r.md().realVarsData[1].info.info.readonly, 1);
  EXPECT_EQ(r.md().realVarsData[2].info.info.readonly, 1);
  EXPECT_STREQ(r.md().realVarsData[2].info.info.filename, "");
  // None of the three variables has a start of its own, so a 99 here would come from the stray
  // Real element at the top of the body.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.md().realVarsData[i].attribute.start, 0.0);
}

// The model has two algebraics and the document describes just the one with index 1. A gap is
// accepted, in contrast to an index used twice, and slot 0 gets an empty name that can be read
// like any other.
TEST(SetupReader, MissingEntriesReadAsEmptyAttributes) {
  ReaderInstance r;
  ASSERT_TRUE(r.build(algebraics(2)));
  r.embed(setupDocument(r.md(), scalarVariable("only", "rAlg", 1, "<Real/>")));
  ASSERT_FALSE(r.read());
  EXPECT_STREQ(r.md().realVarsData[0].info.name, "");
  EXPECT_STREQ(r.md().realVarsData[1].info.name, "only");
}

/* The lines of the attribute records and of the experiment on their streams. */
TEST(SetupReader, RecordAndExperimentLines) {
  TEST_MODEL_COUNTS c = algebraics(2);
  c.nVariablesInteger = 1;
  c.nVariablesBoolean = 1;
  c.nVariablesString = 1;
  ReaderInstance r;
  ASSERT_TRUE(r.build(c));
  std::string body =
      "<DefaultExperiment startTime=\"1\" stopTime=\"3\" stepSize=\"0.5\" tolerance=\"1e-4\" solver=\"euler\" "
      "outputFormat=\"csv\" variableFilter=\"x|y\"/>\n" +
      scalarVariable("x", "rAlg", 0, "<Real start=\"1.5\" fixed=\"true\" min=\"-2\" max=\"3\"/>") +
      scalarVariable("y", "rAlg", 1, "<Real useStart=\"true\" start=\"2\" useNominal=\"true\" nominal=\"10\"/>") +
      scalarVariable("k", "iAlg", 0, "<Integer useStart=\"true\" start=\"-4\"/>") +
      scalarVariable("b", "bAlg", 0, "<Boolean start=\"true\" fixed=\"true\"/>") +
      scalarVariable("s", "sAlg", 0, "<String useStart=\"true\" start=\"abc\"/>");
  r.embed(setupDocument(r.md(), body, " CORVANTHOME=\"/opt/c\""));
  LogCapture log;
  // The attribute records and the experiment values go to different streams, so both are needed to
  // see all the lines.
  useStream[LOG_DEBUG] = 1;
  useStream[LOG_SIMULATION] = 1;
  ASSERT_FALSE(r.read());
  const std::string text = log.text();
  // Every line is searched for on its own, so their order is not tested. The headings for states,
  // string parameters and string aliases are expected although this model has none of them, which
  // means empty groups are announced too.
  for (const char* line : {
           "Real x({start=1.5}, fixed=true, {nominal=1}, min=-2, max=3)\n",
           "Real y(start=2, fixed=false, nominal=10, min=-1.79769e+308, max=1.79769e+308)\n",
           "Integer k(start=-4, fixed=false, min=-2147483648, max=2147483647)\n",
           "Boolean b({start=true}, fixed=true)\n",
           "String s(start=abc)\n",
           "read xml file for real states\n",
           "read xml file for real algebraics\n",
           "read xml file for string parameters\n",
           "read xml file for string alias vars\n",
           "read all the DefaultExperiment values:\n",
           "startTime = 1\n",
           "stopTime = 3\n",
           "stepSize = 0.5\n",
           "tolerance = 0.0001\n",
           "solver method: euler\n",
           "output format: csv\n",
           "variable filter: x|y\n",
           "CORVANTHOME: /opt/c\n",
       }) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_EQ(level[LOG_DEBUG], 0);
  EXPECT_EQ(level[LOG_SIMULATION], 0);
}

/* --------------------------------------------------------- the file source */

/* A small document of exactly size bytes. From 800 bytes on, the variable
 * starts at byte 500, so the first chunk ends inside it. */
std::string paddedDocument(const MODEL_DATA& md, size_t size) {
  std::string root = "<fmiModelDescription guid=\"" + std::string(md.modelGUID) +
                     "\" numberOfRealAlgebraicVariables=\"1\">\n<DefaultExperiment stopTime=\"5\"/>\n";
  std::string variable = scalarVariable("x", "rAlg", 0, "<Real start=\"4.25\"/>") + "</fmiModelDescription>\n";
  const std::string open = "<!--", close = "-->\n";
  // Fills the head up to exactly 500 bytes. With a GUID of 38 characters root has 137 bytes here
  // and the comment marks take 4 + 4, which leaves 500 - 137 - 8 = 355 blanks. The variable
  // element then starts at 500 and crosses the chunk border at 512.
  if (size >= 800) root += open + std::string(500 - root.size() - open.size() - close.size(), ' ') + close;
  size_t fixed = root.size() + variable.size() + open.size() + close.size();
  // The sizes are unsigned, so without this check size - fixed would wrap to a huge number of
  // blanks.
  if (size < fixed) return "";
  // The last comment stands behind the closing root tag, where XML still permits comments. For the
  // large sizes the parser must therefore keep reading after the root has ended.
  return root + variable + open + std::string(size - fixed, ' ') + close;
}

TEST(SetupReader, FilesAroundTheChunkSizeAreRead) {
  TempDir dir;
  // One byte below, exactly at and one byte above one and two chunks. At 512 and 1024 the last
  // chunk is completely full, and at 513 and 1025 a single byte is left for one more read.
  for (size_t size : {511u, 512u, 513u, 1023u, 1024u, 1025u}) {
    SCOPED_TRACE(size);
    ReaderInstance r;
    ASSERT_TRUE(r.build(algebraics(1)));
    std::string doc = paddedDocument(r.md(), size);
    // Guards against the empty result of paddedDocument and against a slip in its arithmetic,
    // either of which would miss the chunk border.
    ASSERT_EQ(doc.size(), size);
    std::string path = dir.write("doc" + std::to_string(size) + ".xml", doc);
    FlagGuard flags;
    flags.set(FLAG_F, path.c_str());
    r.readFromFile();
    std::string message;
    ASSERT_FALSE(r.read(&message)) << message;
    EXPECT_EQ(r.si().stopTime, 5.0);
    EXPECT_EQ(r.md().realVarsData[0].attribute.start, 4.25);
  }
}

// Leaves the file flag unset, so the name has to come from the model: the prefix ending in Model
// plus _init.xml gives the Model_init.xml written here.
TEST(SetupReader, WithoutFlagTheFileIsThePrefixPlusInitXml) {
  TempDir dir;
  ReaderInstance r;
  ASSERT_TRUE(r.build(algebraics(1)));
  dir.write("Model_init.xml", paddedDocument(r.md(), 600));
  std::string prefix = dir.path() + "/Model";
  // The model data keeps a bare pointer into prefix, so the string has to stay alive and unchanged
  // until the read is done.
  r.md().modelFilePrefix = prefix.c_str();
  r.readFromFile();
  std::string message;
  ASSERT_FALSE(r.read(&message)) << message;
  EXPECT_EQ(r.md().realVarsData[0].attribute.start, 4.25);
}

// Covers four ways in which a file can fail: it does not exist, it is empty, it is not
// well-formed, or it is valid XML with an unknown class. The parser's errors go to the log with
// file and line, the other two come back directly as the message.
TEST(SetupReader, FileFailures) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* contents; /* null: no file */
    const char* warning;  /* after the path; null: none */
    const char* error;    /* null: "see last warning" */
  };
  const Case cases[] = {
      {"missing.xml", nullptr, nullptr,
       "simulation_input_xml: Error: can not read file %s as setup file to the generated simulation code."},
      {"empty.xml", "", ": no element found at line 1\n", nullptr},
      {"broken.xml", "<fmiModelDescription>\n\n<x a=1/>\n</fmiModelDescription>\n",
       ": not well-formed (invalid token) at line 3\n", nullptr},
      {"unknown.xml", "<fmiModelDescription><ScalarVariable name=\"v\" classType=\"rFoo\"/></fmiModelDescription>",
       nullptr, "simulation_input_xml: error reading the xml file, found unknown class: rFoo  for variable: v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.path() + "/" + c.name;
    // For missing.xml nothing is written, while the flag still points to that path. An empty text,
    // on the other hand, does create a file, so the null check separates the two cases.
    if (c.contents) dir.write(c.name, c.contents);
    ReaderInstance r;
    ASSERT_TRUE(r.build(TEST_MODEL_COUNTS{}));
    r.readFromFile();
    FlagGuard flags;
    flags.set(FLAG_F, path.c_str());
    LogCapture log;
    std::string message;
    EXPECT_TRUE(r.read(&message));
    if (c.warning) {
      EXPECT_EQ(message, "see last warning");
      EXPECT_THAT(log.text(),
                  HasSubstr("simulation_input_xml: Error: failed to read the XML file " + path + c.warning));
    } else {
      // Reached only by rows without a warning. These must have an error, because a std::string
      // cannot be made from a null pointer.
      std::string expected = c.error;
      size_t at = expected.find("%s");
      if (at != std::string::npos) expected.replace(at, 2, path);
      EXPECT_EQ(message, expected);
    }
  }
}

}  // namespace

// The info document reader: the model's own document, the equation-count and
// sequence rules, bad documents, profile blocks, the lazy getters and two
// instances reading at once on two threads.

#include "simulation/simulation_info_xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "simulation/setup_document_reader.h"
#include "util/error_stream.h"

using ::testing::HasSubstr;

namespace {

/* A MODEL_INFO_XML of its own, read with the record bound to the thread. */
struct InfoTable {
  // Passed by address to BoundRecord and crvThrows on each call, so the record has to stay in
  // place as long as the table is used.
  THREAD_DATA threadData{};
  MODEL_INFO_XML xml{};
  // Owns the text that xml.infoXMLData points into. Copying or moving an InfoTable would leave
  // that pointer aimed at the old object's string, so the tests build each one in place.
  std::string doc;

  // The count for nEquations includes entry 0, which stands before the first equation: a document
  // with equations 1 to 12 needs 13. The pointer is taken from the member doc, already initialised
  // here, and not from the argument, which may be a temporary.
  InfoTable(long nEquations, long nFunctions, const std::string& text) : doc(text) {
    xml.fileName = "test_info.xml";
    xml.infoXMLData = doc.c_str();
    xml.nEquations = nEquations;
    xml.nFunctions = nFunctions;
  }
  // Runs after failed reads too, and in some tests after an explicit free, so freeing must cope
  // with tables that are already null.
  ~InfoTable() { freeModelInfoXml(&xml); }

  /* True when fn threw; its text in *message. */
  template <typename F>
  bool throws(F fn, std::string* message = nullptr) {
    // The binding lasts just for this call. Reads and getters go through here because they report
    // errors by throwing through the thread's record, which crvThrows turns into the returned bool
    // and the text.
    BoundRecord bound(&threadData);
    return crvThrows(&threadData, fn, message);
  }
  // Returns true on failure, so a successful read is asserted with ASSERT_FALSE.
  bool init(std::string* message = nullptr) {
    MODEL_INFO_XML* x = &xml;
    return throws([x] { modelInfoXmlInit(x); }, message);
  }
  // Copies the C strings so that whole lists compare with ==. Nothing checks i or a null table:
  // call it after a successful init, with i from 0 to nEquations.
  std::vector<std::string> vars(long i) const {
    std::vector<std::string> out;
    const EQUATION_INFO& e = xml.equationInfo[i];
    for (long k = 0; k < e.numVar; ++k) out.push_back(e.vars[k]);
    return out;
  }
};

/* Equations 1..n, each defining the names given. */
std::string equationsDocument(const std::vector<std::vector<std::string>>& defines, const std::string& extra = "") {
  // The position in the list sets the index attribute: defines[0] becomes equation 1. A list of n
  // entries therefore needs an InfoTable with nEquations of n + 1.
  std::string s =
      "<simcodedump><variables><variable name=\"x\" comment=\"\"><info file=\"m.mo\" lineStart=\"1\" "
      "lineEnd=\"1\" colStart=\"1\" colEnd=\"2\" readonly=\"writable\"/></variable></variables>\n"
      "<equations>\n";
  for (size_t i = 0; i < defines.size(); ++i) {
    s += "<equation index=\"" + std::to_string(i + 1) + "\">";
    for (const std::string& d : defines[i]) s += "<defines name=\"" + d + "\"/>";
    s += "</equation>\n";
  }
  return s + "</equations>" + extra + "</simcodedump>\n";
}

// Gives equation i the single name "v" plus i, so numbered(3) yields {{"v1"}, {"v2"}, {"v3"}} and
// a shifted table shows up as a wrong number.
std::vector<std::vector<std::string>> numbered(int n) {
  std::vector<std::vector<std::string>> out;
  for (int i = 1; i <= n; ++i) out.push_back({"v" + std::to_string(i)});
  return out;
}

// Sets the global measure_time_flag for one scope and puts the old value back, even when a failed
// ASSERT leaves the test early. It must be alive before init, because the reader assigns the
// profile blocks while it parses.
class MeasureTimeFlag {
 public:
  explicit MeasureTimeFlag(int value) : saved_(measure_time_flag) { measure_time_flag = value; }
  ~MeasureTimeFlag() { measure_time_flag = saved_; }

 private:
  int saved_;
};

// The model's own document has 12 equations, and nEquations is 13 because entry 0 is counted. With
// the time measurement left alone no entry gets a profile block, which shows as index -1
// throughout.
TEST(InfoReader, ModelDocumentGivesTheThirteenEquations) {
  TestInstance t;
  ASSERT_TRUE(t.buildPomvik());
  BoundRecord bound(&t.threadData);
  MODEL_INFO_XML* xml = &t.data.modelData.modelDataXml;
  std::string message;
  ASSERT_FALSE(crvThrows(
      &t.threadData, [xml] { modelInfoXmlInit(xml); }, &message))
      << message;
  ASSERT_EQ(xml->nEquations, 13);
  EXPECT_EQ(xml->nFunctions, 0);
  EXPECT_EQ(xml->nProfileBlocks, 0);
  // Listed from equation 1, so equation i is compared with defines[i - 1]; the last entry,
  // "der(V1)", belongs to equation 12.
  const char* defines[] = {"V2", "V1", "p2", "p1", "q1", "der(V1)", "der(V2)", "p1", "p2", "q1", "der(V2)", "der(V1)"};
  EXPECT_EQ(xml->equationInfo[0].id, 0);
  EXPECT_EQ(xml->equationInfo[0].numVar, 0);
  EXPECT_EQ(xml->equationInfo[0].profileBlockIndex, -1);
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    EQUATION_INFO e = modelInfoXmlGetEquation(xml, i);
    EXPECT_EQ(e.id, i);
    EXPECT_EQ(e.parent, 0);
    EXPECT_EQ(e.profileBlockIndex, -1);
    ASSERT_EQ(e.numVar, 1);
    EXPECT_STREQ(e.vars[0], defines[i - 1]);
  }
  // The two failures have different texts. An index above the block count is refused at once,
  // while one equal to it (0 with 0 blocks) goes on to the search and fails there.
  EXPECT_TRUE(crvThrows(
      &t.threadData, [xml] { modelInfoXmlGetEquationIndexByProfileBlock(xml, 1); }, &message));
  EXPECT_EQ(message, "Requested equation with profiler index 1, but we only have 0 such blocks");
  EXPECT_TRUE(crvThrows(
      &t.threadData, [xml] { modelInfoXmlGetEquationIndexByProfileBlock(xml, 0); }, &message));
  EXPECT_EQ(message, "Requested equation with profiler index 0, but could not find it!");
}

// The document stays at 12 equations and the model's count varies. With 13 the final index
// matches. With 12 each equation still fits, but the index ends at 13 and the closing check fails.
// With 11 equation 12 is already too many, and with 0 equation 1 is.
TEST(InfoReader, EquationCountMustMatchTheModel) {
  struct Case {
    long nEquations;
    const char* error; /* substring; null: reads */
  };
  const Case cases[] = {
      {13, nullptr},
      {12, "xml->nEquations == userData.curIndex"},
      {11, "simulation/simulation_info_xml: Info XML test_info.xml contained more equations than expected (11)"},
      {0, "simulation/simulation_info_xml: Info XML test_info.xml contained more equations than expected (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nEquations);
    InfoTable t(c.nEquations, 0, equationsDocument(numbered(12)));
    // Failing reads are expected here.
    LogCapture log;
    std::string message;
    bool thrown = t.init(&message);
    if (!c.error) {
      ASSERT_FALSE(thrown) << message;
      EXPECT_EQ(t.vars(12), std::vector<std::string>{"v12"});
      // Entry 13 exists though the document stops at equation 12: the table reaches up to
      // nEquations inclusive and the last entry stays empty.
      EXPECT_EQ(t.xml.equationInfo[13].numVar, 0);
    } else {
      EXPECT_TRUE(thrown);
      EXPECT_THAT(message, HasSubstr(c.error));
      /* No half-read table is left for a getter to trust. */
      EXPECT_EQ(t.xml.equationInfo, nullptr);
      EXPECT_EQ(t.xml.functionNames, nullptr);
    }
  }
}

// One row per way a document can be refused, run through the same loop. The counts are chosen so
// that just the fault named can trigger: a row about attributes leaves room in the table, while
// the "beyond the table" rows fill it first.
TEST(InfoReader, BadDocumentsFailWithClearMessages) {
  struct Case {
    const char* name;
    long nEquations, nFunctions;
    // Value for measure_time_flag during the read. A system element needs 1 here to claim a
    // profile block, which is how <linear/> after the last equation reaches beyond the table.
    int measure;
    std::string doc;
    const char* error;
  };
  // The two equations bring the current index to 3. With nEquations of 2 the last entry is 2, so a
  // <defines> or <linear> following them has no entry to go to.
  const std::string eq1 = "<equation index=\"1\"><defines name=\"a\"/></equation>";
  const std::string eq2 = "<equation index=\"2\"/>";
  const std::string P = "simulation/simulation_info_xml: Info XML test_info.xml ";
  const Case cases[] = {
      {"equation without attributes", 3, 0, 0, "<s><equation/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml contained equation without index"},
      {"equation with a parent only", 3, 0, 0, "<s><equation parent=\"0\"/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml contained equation without index"},
      {"index with trailing text", 3, 0, 0, "<s><equation index=\"1abc\"/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml contained equation with index \"1abc\", which is not a "
       "decimal number"},
      {"empty index", 3, 0, 0, "<s><equation index=\"\"/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml contained equation with index \"\", which is not a "
       "decimal number"},
      {"index beyond a long", 3, 0, 0, "<s><equation index=\"99999999999999999999\"/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml contained equation with index "
       "\"99999999999999999999\", which is not a decimal number"},
      {"parent that is no number", 3, 0, 0, "<s><equation parent=\"x\" index=\"1\"/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml contained equation 1 with parent \"x\", which is not a "
       "decimal number"},
      {"out of sequence", 5, 0, 0, "<s>" + eq1 + eq2 + "<equation index=\"4\"/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml got equation with index 4, expected 3"},
      {"parent beyond the table", 3, 0, 0, "<s><equation index=\"1\" parent=\"7\"/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml got equation 1 with parent 7, outside 0 to 2"},
      {"negative parent", 3, 0, 0, "<s><equation index=\"1\" parent=\"-1\"/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml got equation 1 with parent -1, outside 0 to 2"},
      {"defines with two attributes", 2, 0, 0, "<s><equation index=\"1\"><defines name=\"a\" b=\"c\"/></equation></s>",
       "<defines> needs to have exactly one attribute: name"},
      {"defines without attributes", 2, 0, 0, "<s><equation index=\"1\"><defines/></equation></s>",
       "<defines> needs to have exactly one attribute: name"},
      {"defines with another attribute", 2, 0, 0, "<s><equation index=\"1\"><defines var=\"a\"/></equation></s>",
       "<defines> needs to have exactly one attribute: name"},
      {"defines beyond the table", 2, 0, 0, "<s>" + eq1 + eq2 + "<defines name=\"z\"/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml contained more equations than expected (2)"},
      {"system beyond the table", 2, 0, 1, "<s>" + eq1 + eq2 + "<linear/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml contained more equations than expected (2)"},
      {"unknown info attribute", 2, 0, 0, "<s><info file=\"a\" line=\"3\"/></s>",
       "test_info.xml: Unknown attribute in <info>"},
      {"variable without comment", 2, 0, 0, "<s><variable name=\"x\"/></s>", "<var>-tag did not set name and comment"},
      {"variable without name", 2, 0, 0, "<s><variable comment=\"x\"/></s>", "<var>-tag did not set name and comment"},
      {"more functions than the model", 1, 1, 0,
       "<s><functions><function name=\"f\"/><function name=\"g\"/></functions></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml contained more functions than expected (1)"},
      {"function without attributes", 1, 1, 0, "<s><function/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml contained function without name"},
      {"function without a name attribute", 1, 1, 0, "<s><function id=\"g\"/></s>",
       "simulation/simulation_info_xml: Info XML test_info.xml contained function without name"},
      {"fewer functions than the model", 1, 2, 0, "<s><function name=\"f\"/></s>",
       "xml->nFunctions == userData.curFunctionIndex"},
      {"malformed text", 2, 0, 0, "<s>\n<equation index=\"1\">\n</s>",
       "simulation/simulation_info_xml: Error: failed to read the XML data <s>\n<equation index=\"1\">\n</s>: "
       "mismatched tag at line 3"},
      {"empty text", 1, 0, 0, "",
       "simulation/simulation_info_xml: Error: failed to read the XML data : no element found at line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each row starts from the restored global value.
    MeasureTimeFlag flag(c.measure);
    InfoTable t(c.nEquations, c.nFunctions, c.doc);
    LogCapture log;
    std::string message;
    EXPECT_TRUE(t.init(&message));
    // A substring is enough, since some rows give just the failed condition or the tail of the
    // message.
    EXPECT_THAT(message, HasSubstr(c.error));
    // Holds for each kind of failure, whether it comes from an attribute, a count or the parser
    // itself, and also when equations had been stored before the fault.
    EXPECT_EQ(t.xml.equationInfo, nullptr);
  }
}

/* expat passes attributes in document order; the reader gives that order no
 * meaning. */
TEST(InfoReader, AttributeOrderDoesNotMatter) {
  // Covers parent before index, id before or after name, and an unknown attribute (kind) on an
  // equation, which is ignored. The index " 3 " counts as 3: surrounding blanks are accepted,
  // unlike the trailing text in "1abc".
  InfoTable t(4, 2,
              "<s><functions><function id=\"0\" name=\"f\"/><function name=\"g\" id=\"1\"/></functions>"
              "<equation index=\"1\"/><equation parent=\"1\" index=\"2\"><defines name=\"a\"/></equation>"
              "<equation kind=\"x\" index=\" 3 \" parent=\"2\"/></s>");
  std::string message;
  ASSERT_FALSE(t.init(&message)) << message;
  EXPECT_EQ(t.xml.equationInfo[2].id, 2);
  EXPECT_EQ(t.xml.equationInfo[2].parent, 1);
  EXPECT_EQ(t.vars(2), std::vector<std::string>{"a"});
  EXPECT_EQ(t.xml.equationInfo[3].id, 3);
  EXPECT_EQ(t.xml.equationInfo[3].parent, 2);
  EXPECT_STREQ(t.xml.functionNames[0].name, "f");
  EXPECT_STREQ(t.xml.functionNames[1].name, "g");
}

// A <defines> before the first equation must not end up in equation 1, and one after the last must
// not end up in equation 2 or in the spare entry. With nEquations of 3 the late one meets entry 3,
// which exists, so it is dropped without an error.
TEST(InfoReader, StrayDefinesOutsideEquationsAreDropped) {
  InfoTable t(3, 0,
              "<s><defines name=\"early\"/><equation index=\"1\"><defines name=\"a\"/></equation>"
              "<equation index=\"2\"><defines name=\"b\"/><defines name=\"c\"/></equation>"
              "<defines name=\"late\"/></s>");
  std::string message;
  ASSERT_FALSE(t.init(&message)) << message;
  EXPECT_EQ(t.vars(1), std::vector<std::string>{"a"});
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
  // further macro arguments.
  EXPECT_EQ(t.vars(2), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(t.xml.equationInfo[3].numVar, 0);
  EXPECT_EQ(t.xml.equationInfo[3].vars, nullptr);
}

// A long list between two short ones: the scratch list has to grow in equation 2, and the
// neighbours show that no name is lost or carried over at either edge.
TEST(InfoReader, FortyDefinesKeepTheirOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("x" + std::to_string(i));
  InfoTable t(4, 0, equationsDocument({{"a"}, names, {"b", "c"}}));
  std::string message;
  ASSERT_FALSE(t.init(&message)) << message;
  EXPECT_EQ(t.vars(1), std::vector<std::string>{"a"});
  EXPECT_EQ(t.vars(2), names);
  EXPECT_EQ(t.vars(3), (std::vector<std::string>{"b", "c"}));
}

// With the flag at 2 each entry is a block, entry 0 included: nEquations of 5 gives 5 blocks, and
// block k is equation k.
TEST(InfoReader, ProfileBlocksByEquation) {
  MeasureTimeFlag flag(2);
  InfoTable t(5, 0, equationsDocument(numbered(4)));
  ASSERT_FALSE(t.init());
  EXPECT_EQ(t.xml.nProfileBlocks, 5);
  EXPECT_EQ(t.xml.equationInfo[0].profileBlockIndex, 0);
  MODEL_INFO_XML* xml = &t.xml;
  for (unsigned k = 0; k < 5; ++k) {
    EQUATION_INFO e{};
    ASSERT_FALSE(t.throws([&e, xml, k] { e = modelInfoXmlGetEquationIndexByProfileBlock(xml, k); }));
    EXPECT_EQ(e.id, (long)k);
  }
  std::string message;
  // Valid blocks are 0 to 4. Index 5 equals the count and fails in the search; 6 is above it and
  // gets the message with the count.
  EXPECT_TRUE(t.throws([xml] { modelInfoXmlGetEquationIndexByProfileBlock(xml, 5); }, &message));
  EXPECT_EQ(message, "Requested equation with profiler index 5, but could not find it!");
  EXPECT_TRUE(t.throws([xml] { modelInfoXmlGetEquationIndexByProfileBlock(xml, 6); }, &message));
  EXPECT_EQ(message, "Requested equation with profiler index 6, but we only have 5 such blocks");
}

// With the flag at 1 just the equations holding a <linear> or <nonlinear> become blocks, numbered
// in document order: equation 2 gets block 0 and equation 4 block 1.
TEST(InfoReader, ProfileBlocksBySystem) {
  MeasureTimeFlag flag(1);
  InfoTable t(5, 0,
              "<s><equation index=\"1\"/><equation index=\"2\"><linear><defines name=\"a\"/></linear></equation>"
              "<equation index=\"3\"/><equation index=\"4\"><nonlinear/></equation></s>");
  ASSERT_FALSE(t.init());
  EXPECT_EQ(t.xml.nProfileBlocks, 2);
  const long expected[] = {-1, -1, 0, -1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.xml.equationInfo[i].profileBlockIndex, expected[i]) << i;
  // A <defines> nested in the system element still belongs to the enclosing equation.
  EXPECT_EQ(t.vars(2), std::vector<std::string>{"a"});
  MODEL_INFO_XML* xml = &t.xml;
  EQUATION_INFO e{};
  ASSERT_FALSE(t.throws([&e, xml] { e = modelInfoXmlGetEquationIndexByProfileBlock(xml, 1); }));
  EXPECT_EQ(e.id, 4);
  std::string message;
  EXPECT_TRUE(t.throws([xml] { modelInfoXmlGetEquationIndexByProfileBlock(xml, 2); }, &message));
  EXPECT_EQ(message, "Requested equation with profiler index 2, but could not find it!");
  EXPECT_TRUE(t.throws([xml] { modelInfoXmlGetEquationIndexByProfileBlock(xml, 3); }, &message));
  EXPECT_EQ(message, "Requested equation with profiler index 3, but we only have 2 such blocks");
  // -1 is also the mark of an entry without a block, so this index must be refused as a huge
  // unsigned number before any search could match it. The number depends on the width of unsigned,
  // hence the substring.
  EXPECT_TRUE(t.throws([xml] { modelInfoXmlGetEquationIndexByProfileBlock(xml, (unsigned)-1); }, &message));
  EXPECT_THAT(message, HasSubstr("but we only have 2 such blocks"));
}

// No init comes first: the function getter finds no tables, reads the whole document and fills the
// equations as well. The second round shows that freeing drops the tables but keeps the text and
// counts needed to read again.
TEST(InfoReader, GettersReadLazilyAndAgainAfterFree) {
  InfoTable t(3, 2,
              "<s><functions><function name=\"f\" x=\"1\"/><function id=\"7\" name=\"g\"/></functions>"
              "<equation index=\"1\"><defines name=\"a\"/></equation><equation index=\"2\"/></s>");
  MODEL_INFO_XML* xml = &t.xml;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(t.xml.equationInfo, nullptr);
    FUNCTION_INFO f{};
    ASSERT_FALSE(t.throws([&f, xml] { f = modelInfoXmlGetFunction(xml, 1); }));
    EXPECT_NE(t.xml.equationInfo, nullptr);
    // The id is the position in the table, not the attribute, which says 7 for this function.
    EXPECT_EQ(f.id, 1);
    EXPECT_STREQ(f.name, "g"); /* the name attribute, wherever it stands */
    EXPECT_STREQ(f.info.filename, "TODO: Set me up!!!");
    EXPECT_STREQ(t.xml.functionNames[0].name, "f");
    EQUATION_INFO e{};
    ASSERT_FALSE(t.throws([&e, xml] { e = modelInfoXmlGetEquation(xml, 1); }));
    ASSERT_EQ(e.numVar, 1);
    EXPECT_STREQ(e.vars[0], "a");
    // Must be the last step of the round: the next one begins by asserting that the equation table
    // is null.
    freeModelInfoXml(xml);
    EXPECT_EQ(t.xml.functionNames, nullptr);
  }
  /* A second init on a filled record replaces the tables. */
  ASSERT_FALSE(t.init());
  // The first tables are still in place at this call, as nothing has freed them.
  ASSERT_FALSE(t.init());
  EXPECT_STREQ(t.xml.functionNames[1].name, "g");
}

// The two limits differ. Equations run from 0 to nEquations inclusive, so 3 is accepted here and 4
// is not; functions run from 0 to nFunctions - 1, so 1 is refused when there is one function.
TEST(InfoReader, GetterIndexesAreChecked) {
  InfoTable t(3, 1, "<s><function name=\"f\"/><equation index=\"1\"/><equation index=\"2\"/></s>");
  ASSERT_FALSE(t.init());
  MODEL_INFO_XML* xml = &t.xml;
  std::string message;
  EQUATION_INFO e{};
  EXPECT_FALSE(t.throws([&e, xml] { e = modelInfoXmlGetEquation(xml, 3); })); /* the unfilled last entry */
  EXPECT_EQ(e.id, 0);
  EXPECT_TRUE(t.throws([xml] { modelInfoXmlGetEquation(xml, 4); }, &message));
  EXPECT_EQ(message,
            "simulation/simulation_info_xml: requested equation 4, but the info document has the equations 0 to 3");
  EXPECT_TRUE(t.throws([xml] { modelInfoXmlGetEquation(xml, -1); }, &message));
  EXPECT_TRUE(t.throws([xml] { modelInfoXmlGetFunction(xml, 1); }, &message));
  EXPECT_EQ(message, "simulation/simulation_info_xml: requested function 1, but the info document has 1 functions");
}

// The sizes lie just below, on and just above 512, on its double and at 1500, so that the file
// ends both on and off a block boundary. An end exactly on a boundary is where a chunked read most
// easily loses or repeats data.
TEST(InfoReader, FilesAreReadInChunks) {
  TempDir dir;
  const std::string body = equationsDocument(numbered(3));
  for (size_t size : {511u, 512u, 513u, 1024u, 1500u}) {
    SCOPED_TRACE(size);
    // Keeps the padding length below from wrapping round, as size_t has no negative values.
    ASSERT_LT(body.size() + 8, size);
    // Pads with an XML comment, which may follow the root element. The 8 is "<!--" with 4
    // characters plus "-->" and the newline with 4 more.
    std::string doc = body + "<!--" + std::string(size - body.size() - 8, ' ') + "-->\n";
    ASSERT_EQ(doc.size(), size);
    std::string path = dir.write("info" + std::to_string(size) + ".xml", doc);
    InfoTable t(4, 0, "");
    // With no text in memory the reader opens fileName instead.
    t.xml.infoXMLData = nullptr;
    t.xml.fileName = path.c_str();
    std::string message;
    ASSERT_FALSE(t.init(&message)) << message;
    EXPECT_EQ(t.vars(3), std::vector<std::string>{"v3"});
    // The path belongs to the string above, not to the record. The destructor then frees the same
    // record a second time.
    t.xml.fileName = nullptr;
    freeModelInfoXml(&t.xml);
  }
}

TEST(InfoReader, FileFailures) {
  TempDir dir;
  std::string broken = dir.write("broken.xml", "<s>\n<equation index=\"1\">\n\n</s>\n");
  std::string missing = dir.path() + "/missing.xml";
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {missing, "Failed to open file " + missing + ": No such file or directory\n"},
      {broken,
       "simulation/simulation_info_xml: Error: failed to read the XML file " + broken + ": mismatched tag at line 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    InfoTable t(2, 0, "");
    t.xml.infoXMLData = nullptr;
    t.xml.fileName = c.path.c_str();
    LogCapture log;
    std::string message;
    EXPECT_TRUE(t.init(&message));
    // Compared in full, including the newline that ends the message for a missing file.
    EXPECT_EQ(message, c.error);
    t.xml.fileName = nullptr;
  }
}

/* Two FMU instances may be instantiated from two threads: each read keeps its
 * own parse state. Both documents of the model, a document with many defines
 * (the scratch list grows) and a failing one, many times on each thread. */
TEST(InfoReader, TwoInstancesReadTheirDocumentsOnTwoThreadsAtOnce) {
  // Created before the threads start and destroyed after both have been joined, so one capture
  // spans all the rounds.
  LogCapture log;
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("n" + std::to_string(i));
  // Long lists on both sides of a short one: names left over from equation 1 would show in
  // equation 2 or 3.
  const std::string many = equationsDocument({names, {"a"}, names});
  // The threads just count; the one expectation is made on the main thread after the joins.
  std::atomic<int> failures{0};
  std::atomic<int> started{0};

  auto worker = [&](int seed) {
    // Each thread waits until the other has arrived too, so that the rounds overlap instead of one
    // thread finishing before the other has started.
    started++;
    while (started.load() < 2) std::this_thread::yield();
    for (int round = 0; round < 150; ++round) {
      ReaderInstance r;
      if (!r.buildPomvik()) {
        failures++;
        // The steps below need a built instance, so the round ends here; later failures are
        // counted and the round goes on.
        continue;
      }
      if (r.read()) failures++;
      if (r.md().realAlias[0].nameID != 6 || r.md().realParameterData[2].attribute.start != 1.0) failures++;

      MODEL_INFO_XML* xml = &r.md().modelDataXml;
      // Stays bound until the end of the round, while the InfoTable reads below bind their own
      // records inside its scope.
      BoundRecord bound(&r.t.threadData);
      if (crvThrows(&r.t.threadData, [xml] { modelInfoXmlInit(xml); })) failures++;
      if (xml->equationInfo[12].numVar != 1 || std::string(xml->equationInfo[12].vars[0]) != "der(V1)") failures++;

      InfoTable t(4, 0, many);
      if (t.init()) failures++;
      if (t.vars(3) != names || t.vars(2) != std::vector<std::string>{"a"}) failures++;

      // The seed gives each thread its own fault: index 3 for seed 0 and 4 for seed 1, where 2 is
      // expected. If the parse states were shared, the other thread's number could appear in the
      // message, and the exact comparison would catch it.
      InfoTable bad(3, 0, "<s><equation index=\"1\"/><equation index=\"" + std::to_string(3 + seed) + "\"/></s>");
      std::string message;
      if (!bad.init(&message)) failures++;
      if (message != "simulation/simulation_info_xml: Info XML test_info.xml got equation with index " +
                         std::to_string(3 + seed) + ", expected 2")
        failures++;
    }
  };
  std::thread a(worker, 0);
  std::thread b(worker, 1);
  // Both joins must come before the count is read and before the locals go out of scope, since the
  // worker holds them by reference.
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

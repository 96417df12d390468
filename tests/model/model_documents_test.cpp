// The three model documents and the GUID come from one table at build time.
// These tests read the generated files back with expat and hold them against
// the model's variable table and equation list, and against each other.

#include <gtest/gtest.h>

#include <expat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Pomvik2_PomvikFlat_documents.h"

namespace {

// CRV_BINARY_DIR has to be defined as a string literal when the test is compiled.
const std::string kGeneratedDir = std::string(CRV_BINARY_DIR) + "/generated/";

// Links to other elements are indices into Document::elements and not pointers, because that
// vector grows, and may move its contents, during parsing.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // document order
  std::vector<size_t> children;
  // The root keeps 0, its own index, so a walk upwards has to stop at 0 or it would never end.
  size_t parent = 0;

  bool has(const std::string& key) const {
    for (const auto& a : attributes)
      if (a.first == key) return true;
    return false;
  }
  // A missing attribute and an empty one both give an empty string; where the difference matters,
  // has() tells them apart.
  std::string get(const std::string& key) const {
    for (const auto& a : attributes)
      if (a.first == key) return a.second;
    return std::string();
  }
  // Drops values and order, which suits checks against a set of permitted names.
  std::set<std::string> keys() const {
    std::set<std::string> result;
    for (const auto& a : attributes) result.insert(a.first);
    return result;
  }
};

// A minimal tree: elements in document order, element 0 is the root.
struct Document {
  std::vector<Element> elements;
  // Indices of the elements whose end tag has not been met yet, innermost last. It is used only
  // during parsing and is empty after a well-formed document.
  std::vector<size_t> open;
  // Set only after the whole text was parsed. While it is false, elements may be empty or hold
  // just the part before the error, so tests check it before they use elements[0].
  bool ok = false;
  std::string error;

  // The pointers lead into elements, so they are good only while this Document lives and is not
  // changed. The order is that of the document.
  std::vector<const Element*> all(const std::string& name) const {
    std::vector<const Element*> result;
    for (const auto& e : elements)
      if (e.name == name) result.push_back(&e);
    return result;
  }
  std::vector<const Element*> childrenOf(const Element& e, const std::string& name) const {
    std::vector<const Element*> result;
    for (size_t c : e.children)
      if (elements[c].name == name) result.push_back(&elements[c]);
    return result;
  }
};

// Called by expat at each start tag. The names and values belong to expat and last only for the
// call, so they are copied.
void XMLCALL startElement(void* user, const XML_Char* name, const XML_Char** atts) {
  Document* doc = static_cast<Document*>(user);
  Element e;
  e.name = name;
  // atts alternates name and value and ends with a null pointer, hence the step of 2.
  for (int i = 0; atts[i] != nullptr; i += 2) e.attributes.emplace_back(atts[i], atts[i + 1]);
  // Taken before the push_back below, so it is the position the new element is about to get.
  size_t index = doc->elements.size();
  // open is empty only for the root, which therefore gets no parent link and is entered in no list
  // of children.
  if (!doc->open.empty()) {
    e.parent = doc->open.back();
    doc->elements[e.parent].children.push_back(index);
  }
  doc->elements.push_back(std::move(e));
  doc->open.push_back(index);
}

void XMLCALL endElement(void* user, const XML_Char*) {
  // expat reports a mismatched end tag as an error and does not call this for it, so there is
  // always an element to pop.
  static_cast<Document*>(user)->open.pop_back();
}

// Turns a text into a tree. It does not throw or fail a test on bad XML; the caller finds out from
// ok and error.
Document parse(const std::string& text) {
  Document doc;
  // With no encoding given, expat goes by the document's own declaration.
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) {
    doc.error = "no parser";
    return doc;
  }
  // The handlers get this address as user and fill doc while XML_Parse runs, so it has to be set
  // before the parse.
  XML_SetUserData(parser, &doc);
  XML_SetElementHandler(parser, startElement, endElement);
  // The final 1 says that no more text follows, which makes an element still open at the end an
  // error.
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK) {
    doc.ok = !doc.elements.empty();
  } else {
    // The error code and the line are kept by the parser, so the message is built before the
    // parser is freed.
    doc.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return doc;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Document parseFile(const std::string& name) {
  std::string text = readFile(kGeneratedDir + name);
  Document doc = parse(text);
  // An empty text has already failed to parse; this replaces expat's general message with one that
  // names the file.
  if (text.empty()) doc.error = "missing or empty file " + kGeneratedDir + name;
  return doc;
}

bool isBracedGuid(const std::string& g) {
  // 38 characters are two braces, 32 hex digits and 4 dashes. The length is tested first, so
  // front() and back() are never called on an empty string.
  if (g.size() != 38 || g.front() != '{' || g.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    // The digits come in groups of 8, 4, 4, 4 and 12 after the brace, which puts the dashes at 9,
    // 14, 19 and 24.
    bool dash = (i == 9 || i == 14 || i == 19 || i == 24);
    // isxdigit is undefined for negative values, which a plain char can hold, hence the cast.
    if (dash ? g[i] != '-' : !std::isxdigit(static_cast<unsigned char>(g[i]))) return false;
  }
  return true;
}

// Takes the text only if all of it is a number: "0.5" gives 0.5, while "" and "0.5x" give NAN. NAN
// equals nothing and is not greater than anything, so a missing or malformed attribute fails the
// comparisons that use this.
double number(const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  return (end == text.c_str() || *end != '\0') ? NAN : v;
}

// The model's variables as the model defines them.
struct Variable {
  const char* name;
  // The valueReference in modelDescription.xml. The setup document uses the same attribute name
  // for id, so V1 is 0 in one and 1000 in the other.
  unsigned vr;
  long id;
  const char* classType;
  // Position within its classType, counted from 0 for each class: p1 and E1 are both 0.
  int classIndex;
  // Has to be tested with isnan, since comparing with NAN is false even for NAN itself.
  double start;  // NAN: none
  bool fixed;
  bool changeable;
  const char* description;
  const char* variability;
};

// The order is part of the check: row i is compared with the i-th ScalarVariable of each document.
// A derivative has the classIndex of its state, so der(V2) and V2 both have 1.
const Variable kVariables[] = {
    {"V1", 0, 1000, "rSta", 0, 200.0, false, true, "", "continuous"},
    {"V2", 1, 1001, "rSta", 1, 50.0, false, true, "", "continuous"},
    {"der(V1)", 2, 1002, "rDer", 0, NAN, false, false, "", "continuous"},
    {"der(V2)", 3, 1003, "rDer", 1, NAN, false, false, "", "continuous"},
    {"p1", 4, 1004, "rAlg", 0, NAN, false, false, "", "continuous"},
    {"p2", 5, 1005, "rAlg", 1, NAN, false, false, "", "continuous"},
    {"q1", 6, 1006, "rAlg", 2, NAN, false, false, "", "continuous"},
    {"E1", 7, 1007, "rPar", 0, 0.5, true, true, "", "parameter"},
    {"E2", 8, 1008, "rPar", 1, 1.0, true, true, "[]", "parameter"},
    {"R", 9, 1009, "rPar", 2, 1.0, true, true, "[(mmHg.s)/ml]", "parameter"},
    {"q2", 10, 1010, "rAli", 0, NAN, false, false, "", "continuous"},
};
constexpr size_t kVariableCount = sizeof(kVariables) / sizeof(kVariables[0]);

TEST(ModelDocuments, FilesAreWellFormedAndEqualTheEmbeddedTexts) {
  const struct {
    const char* file;
    const char* embedded;  // null: not embedded
    const char* root;
  } cases[] = {
      {"Pomvik2_PomvikFlat_init.xml", Pomvik2_PomvikFlat_setupDocument, "fmiModelDescription"},
      {"Pomvik2_PomvikFlat_info.xml", Pomvik2_PomvikFlat_infoDocument, "simcodedump"},
      {"modelDescription.xml", nullptr, "fmiModelDescription"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string text = readFile(kGeneratedDir + c.file);
    // Fatal inside the loop, so a missing file also ends the checks of the files after it.
    ASSERT_FALSE(text.empty()) << "missing " << kGeneratedDir << c.file;
    Document doc = parse(text);
    ASSERT_TRUE(doc.ok) << doc.error;
    EXPECT_EQ(doc.elements[0].name, c.root);
    // modelDescription.xml has no embedded text, so only its form and its root are checked here.
    if (c.embedded != nullptr) {
      EXPECT_EQ(std::strlen(c.embedded), text.size());  // no NUL inside, nothing cut
      EXPECT_EQ(std::string(c.embedded), text);
      EXPECT_TRUE(parse(c.embedded).ok);
    }
  }
}

TEST(ModelDocuments, OneGuidEverywhere) {
  const std::string guid = Pomvik2_PomvikFlat_GUID;
  EXPECT_TRUE(isBracedGuid(guid)) << guid;

  // The setup document is taken from the embedded text and the model description from its file, so
  // the GUID is compared across both ways of delivery.
  Document setup = parse(Pomvik2_PomvikFlat_setupDocument);
  Document md = parseFile("modelDescription.xml");
  ASSERT_TRUE(setup.ok) << setup.error;
  ASSERT_TRUE(md.ok) << md.error;
  EXPECT_EQ(setup.elements[0].get("guid"), guid);
  EXPECT_EQ(md.elements[0].get("guid"), guid);
  // The GUID text occurs nowhere else in the setup document.
  std::string text = Pomvik2_PomvikFlat_setupDocument;
  // The second search starts one character after the first hit, so it finds a repeat wherever it
  // stands.
  size_t first = text.find(guid);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(guid, first + 1), std::string::npos);
}

TEST(ModelDocuments, ModelDescriptionIsStandardFmi10) {
  Document md = parseFile("modelDescription.xml");
  ASSERT_TRUE(md.ok) << md.error;
  const Element& root = md.elements[0];

  // Attributes outside this set fail, but absent ones do not. Those that must be there are checked
  // by value below, where a missing one reads as an empty string.
  const std::set<std::string> rootAllowed = {
      "fmiVersion", "modelName", "modelIdentifier", "guid", "description", "author", "version",
      "generationTool", "generationDateAndTime", "variableNamingConvention",
      "numberOfContinuousStates", "numberOfEventIndicators"};
  for (const auto& key : root.keys()) EXPECT_TRUE(rootAllowed.count(key)) << key;
  EXPECT_EQ(root.get("fmiVersion"), "1.0");
  EXPECT_EQ(root.get("modelName"), "Pomvik2.PomvikFlat");
  EXPECT_EQ(root.get("modelIdentifier"), "Pomvik2_PomvikFlat");
  EXPECT_EQ(root.get("variableNamingConvention"), "structured");
  EXPECT_EQ(root.get("numberOfContinuousStates"), "2");
  EXPECT_EQ(root.get("numberOfEventIndicators"), "0");

  // Children in schema order, nothing else.
  std::vector<std::string> childNames;
  // children keeps document order, so comparing the whole list catches a wrong order as well as an
  // extra or missing child.
  for (size_t c : root.children) childNames.push_back(md.elements[c].name);
  EXPECT_EQ(childNames, (std::vector<std::string>{"DefaultExperiment", "ModelVariables"}));

  auto experiments = md.all("DefaultExperiment");
  ASSERT_EQ(experiments.size(), 1u);
  // An exact set: the step size and solver that the setup document gives for the experiment must
  // not appear here.
  EXPECT_EQ(experiments[0]->keys(), (std::set<std::string>{"startTime", "stopTime", "tolerance"}));
  EXPECT_EQ(number(experiments[0]->get("startTime")), 0.0);
  EXPECT_EQ(number(experiments[0]->get("stopTime")), 1.0);
  EXPECT_EQ(number(experiments[0]->get("tolerance")), 1e-6);

  const std::set<std::string> variableAllowed = {"name", "valueReference", "description",
                                                 "variability", "causality", "alias"};
  const std::set<std::string> realAllowed = {"declaredType", "quantity", "unit", "displayUnit",
                                             "relativeQuantity", "min", "max", "nominal",
                                             "start", "fixed"};
  auto variables = md.all("ScalarVariable");
  // Fatal, because the loop indexes variables up to kVariableCount.
  ASSERT_EQ(variables.size(), kVariableCount);
  for (size_t i = 0; i < kVariableCount; ++i) {
    const Variable& want = kVariables[i];
    const Element& v = *variables[i];
    SCOPED_TRACE(want.name);
    for (const auto& key : v.keys()) EXPECT_TRUE(variableAllowed.count(key)) << key;
    EXPECT_EQ(v.get("name"), want.name);
    EXPECT_EQ(v.get("valueReference"), std::to_string(want.vr));
    EXPECT_EQ(v.get("description"), want.description);
    EXPECT_EQ(v.get("variability"), want.variability);
    EXPECT_EQ(v.get("causality"), "internal");
    EXPECT_EQ(v.get("alias"), "noAlias");  // q2 too: it has its own reference 10

    // Fatal, because children[0] is read next.
    ASSERT_EQ(v.children.size(), 1u);
    const Element& real = md.elements[v.children[0]];
    EXPECT_EQ(real.name, "Real");
    for (const auto& key : real.keys()) EXPECT_TRUE(realAllowed.count(key)) << key;
    if (std::isnan(want.start)) {
      EXPECT_FALSE(real.has("start"));
      EXPECT_FALSE(real.has("fixed"));  // fixed only together with start
    } else {
      EXPECT_EQ(number(real.get("start")), want.start);
      // Compared as text, so "1" or "True" would not pass for true.
      EXPECT_EQ(real.get("fixed"), want.fixed ? "true" : "false");
    }
  }
}

TEST(ModelDocuments, SetupDocumentFollowsTheVariableTable) {
  Document setup = parse(Pomvik2_PomvikFlat_setupDocument);
  ASSERT_TRUE(setup.ok) << setup.error;
  const Element& root = setup.elements[0];

  // The nine counts the reader holds against the model code (reals: 7 - 2 * 2 algebraic).
  const std::pair<const char*, const char*> counts[] = {
      {"numberOfContinuousStates", "2"},         {"numberOfRealAlgebraicVariables", "3"},
      {"numberOfRealParameters", "3"},           {"numberOfIntegerParameters", "0"},
      {"numberOfIntegerAlgebraicVariables", "0"}, {"numberOfBooleanParameters", "0"},
      {"numberOfBooleanAlgebraicVariables", "0"}, {"numberOfStringParameters", "0"},
      {"numberOfStringAlgebraicVariables", "0"},  {"numberOfRealAlgebraicAliasVariables", "1"},
      {"numberOfFunctions", "0"},                {"numberOfEventIndicators", "0"},
  };
  for (const auto& c : counts) {
    EXPECT_EQ(root.get(c.first), c.second) << c.first;
    // Each count has a companion attribute with the prefix cmt_; only its presence is checked, not
    // its text.
    EXPECT_TRUE(root.has(std::string("cmt_") + c.first)) << c.first;
  }
  EXPECT_EQ(root.get("fmiVersion"), "1.0");
  EXPECT_EQ(root.get("modelIdentifier"), "Pomvik2_PomvikFlat");
  // The value is left open, but a missing attribute also reads as empty and fails.
  EXPECT_FALSE(root.get("CORVANTHOME").empty());

  auto experiments = setup.all("DefaultExperiment");
  ASSERT_EQ(experiments.size(), 1u);
  const Element& ex = *experiments[0];
  EXPECT_EQ(number(ex.get("startTime")), 0.0);
  EXPECT_EQ(number(ex.get("stopTime")), 1.0);
  EXPECT_EQ(number(ex.get("stepSize")), 0.002);
  EXPECT_EQ(number(ex.get("tolerance")), 1e-6);
  EXPECT_EQ(ex.get("solver"), "dassl");
  EXPECT_EQ(ex.get("outputFormat"), "mat");
  EXPECT_EQ(ex.get("variableFilter"), ".*");

  // As in the model description, an attribute outside this set fails. This set is larger and has
  // the class, alias and source position attributes.
  const std::set<std::string> variableKnown = {
      "name", "valueReference", "description", "variability", "isDiscrete", "causality",
      "isValueChangeable", "alias", "aliasVariable", "classIndex", "classType", "isProtected",
      "fileName", "startLine", "startColumn", "endLine", "endColumn", "fileWritable"};
  const std::set<std::string> realKnown = {"useStart", "start", "fixed", "useNominal",
                                           "nominal", "min", "max"};
  auto variables = setup.all("ScalarVariable");
  ASSERT_EQ(variables.size(), kVariableCount);
  for (size_t i = 0; i < kVariableCount; ++i) {
    const Variable& want = kVariables[i];
    const Element& v = *variables[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(setup.elements[v.parent].name, "ModelVariables");
    for (const auto& key : v.keys()) EXPECT_TRUE(variableKnown.count(key)) << key;
    EXPECT_EQ(v.get("name"), want.name);
    // Here the reference is id, not vr.
    EXPECT_EQ(v.get("valueReference"), std::to_string(want.id));
    EXPECT_EQ(v.get("classType"), want.classType);
    EXPECT_EQ(v.get("classIndex"), std::to_string(want.classIndex));
    EXPECT_EQ(v.get("description"), want.description);
    EXPECT_EQ(v.get("variability"), want.variability);
    EXPECT_EQ(v.get("isValueChangeable"), want.changeable ? "true" : "false");
    EXPECT_EQ(v.get("isProtected"), "false");
    EXPECT_EQ(v.get("fileName"), "F:/Pomvik2.mo");
    EXPECT_EQ(v.get("fileWritable"), "true");
    // A missing position becomes NAN and fails this test just as 0 does.
    for (const char* pos : {"startLine", "startColumn", "endLine", "endColumn"})
      EXPECT_GT(number(v.get(pos)), 0.0) << pos;
    // strcmp compares the characters; == on these pointers would compare addresses.
    bool isAlias = std::strcmp(want.classType, "rAli") == 0;
    // q2 is the only rAli row. This document ties it to q1 as a negated alias, although the model
    // description lists it as noAlias.
    EXPECT_EQ(v.get("alias"), isAlias ? "negatedAlias" : "noAlias");
    EXPECT_EQ(v.has("aliasVariable"), isAlias);
    if (isAlias) {
      EXPECT_EQ(v.get("aliasVariable"), "q1");
    }

    ASSERT_EQ(v.children.size(), 1u);
    const Element& real = setup.elements[v.children[0]];
    EXPECT_EQ(real.name, "Real");
    for (const auto& key : real.keys()) EXPECT_TRUE(realKnown.count(key)) << key;
    bool hasStart = !std::isnan(want.start);
    // useStart and fixed are written for every variable here and only start itself is left out,
    // unlike the model description, which leaves out fixed together with start.
    EXPECT_EQ(real.get("useStart"), hasStart ? "true" : "false");
    EXPECT_EQ(real.has("start"), hasStart);
    if (hasStart) {
      EXPECT_EQ(number(real.get("start")), want.start);
    }
    EXPECT_EQ(real.get("fixed"), want.fixed ? "true" : "false");
    EXPECT_EQ(real.get("useNominal"), "false");
  }
}

TEST(ModelDocuments, InfoDocumentListsVariablesAndTheTwelveEquations) {
  Document info = parse(Pomvik2_PomvikFlat_infoDocument);
  ASSERT_TRUE(info.ok) << info.error;

  // Initial equations 1-7, then the simulation equations 8-12, each defining one variable.
  const char* defines[] = {"V2", "V1", "p2", "p1", "q1", "der(V1)", "der(V2)",
                           "p1", "p2", "q1", "der(V2)", "der(V1)"};
  auto equations = info.all("equation");
  ASSERT_EQ(equations.size(), 12u);
  for (size_t i = 0; i < equations.size(); ++i) {
    const Element& eq = *equations[i];
    SCOPED_TRACE(i + 1);
    // Guards the reads of attributes[0] below.
    ASSERT_FALSE(eq.attributes.empty());
    // This can be checked because Element keeps its attributes in document order.
    EXPECT_EQ(eq.attributes[0].first, "index");  // the reader takes it by position
    EXPECT_EQ(eq.attributes[0].second, std::to_string(i + 1));
    EXPECT_FALSE(eq.has("parent"));
    // i = 6 is equation 7, the last initial one.
    EXPECT_EQ(info.elements[eq.parent].name, i < 7 ? "initial-equations" : "equations");
    std::vector<std::string> defined;
    // Goes through the whole document for each equation and assigns every defines element by
    // walking up from it, so it is found at whatever depth it is nested.
    for (const auto& e : info.elements) {
      if (e.name != "defines") continue;
      size_t up = e.parent;  // the enclosing equation
      while (up != 0 && info.elements[up].name != "equation") up = info.elements[up].parent;
      // Both sides refer to entries of info.elements, so equal addresses mean the same equation. A
      // walk that meets no equation ends at the root, which matches none.
      if (&info.elements[up] == &eq) {
        EXPECT_EQ(e.keys(), (std::set<std::string>{"name"}));
        defined.push_back(e.get("name"));
      }
    }
    // Comparing with a list of one entry fails for a missing, a second or a wrong variable.
    EXPECT_EQ(defined, std::vector<std::string>{defines[i]});
  }

  // Every variable once as itself and once as its pre variable, with the descriptions.
  std::map<std::string, std::string> expected;
  // The 11 variables give 22 entries, such as "V1" and "$PRE.V1", both with the description of V1.
  for (const auto& v : kVariables) {
    expected[v.name] = v.description;
    expected[std::string("$PRE.") + v.name] = v.description;
  }
  std::map<std::string, std::string> found;
  for (const Element* v : info.all("variable")) {
    ASSERT_TRUE(v->has("name") && v->has("comment"));
    // emplace leaves the map alone and gives false if the name is already there. The comparison of
    // the maps could not show such a repeat, so it is caught here.
    EXPECT_TRUE(found.emplace(v->get("name"), v->get("comment")).second) << v->get("name");
  }
  // Fails for a missing name, an extra one or a wrong comment alike; the order in the document
  // does not matter, since maps are sorted by name.
  EXPECT_EQ(found, expected);

  const std::set<std::string> infoKnown = {"file", "lineStart", "lineEnd", "colStart", "colEnd",
                                           "readonly"};
  for (const Element* e : info.all("info"))
    for (const auto& key : e->keys()) EXPECT_TRUE(infoKnown.count(key)) << key;
  // The model has no functions and no systems of equations to solve, so none of these elements may
  // appear.
  EXPECT_TRUE(info.all("function").empty());
  EXPECT_TRUE(info.all("linear").empty());
  EXPECT_TRUE(info.all("nonlinear").empty());
  EXPECT_EQ(info.all("literal").size(), 2u);
}

}  // namespace

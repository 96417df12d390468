/* The .fmu as a third-party FMI 1.0 Model Exchange host takes it: unpacked
 * into a fresh folder, its modelDescription.xml read and checked the way
 * strict hosts check it, the library loaded from the unpacked tree, and the
 * model run with the call sequence such hosts use. Nothing here uses what the
 * build knows about the model; every name, reference, start value and the
 * GUID come from the description. */
#include <dlfcn.h>
#include <expat.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/fmi_test_host.h"

namespace {

namespace host = fmi_test_host;

// The archive is looked for in the folder of the library named by the build: "/b/fmi/x.so" gives
// "/b/fmi/Pomvik2_PomvikFlat.fmu". A library name without a slash makes rfind return npos, and
// npos + 1 is 0, so the bare file name is used.
std::string archivePath() {
#ifdef CRV_FMU_LIBRARY
  const std::string lib = CRV_FMU_LIBRARY;
  return lib.substr(0, lib.rfind('/') + 1) + "Pomvik2_PomvikFlat.fmu";
#else
  // Without the build's definition the path is empty, which unpacked() turns into its error, so
  // the fixture fails in SetUp and no test body runs.
  return "";
#endif
}

/* ------------------------------------------------------ the description */

struct Element {
  // One XML element held by value: copying an Element copies the whole subtree below it. Character
  // data is not kept, since no handler for it is registered.
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<Element> children;
};

// What the expat callbacks share during one parse() call; it lives on that function's stack and is
// handed to them as user data.
struct ParseState {
  Element root;
  // The path from the root to the element being read, innermost last. The pointers stay valid
  // because a children vector grows only while its owner is the innermost open element: the
  // siblings it may move are closed by then and no longer on this path.
  std::vector<Element*> open;
  std::string error;
};

// Stores the element in its parent and makes it the innermost open one; onEnd undoes the second
// part. Expat passes the attributes as name, value, name, value and a final null, hence the step
// of two.
void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
  ParseState* p = static_cast<ParseState*>(user);
  Element e;
  e.name = name;
  for (int i = 0; attributes[i]; i += 2) {
    if (!e.attributes.emplace(attributes[i], attributes[i + 1]).second) p->error = "duplicate attribute";
  }
  if (p->open.empty()) {
    // The local element is copied first and the pointer is taken to the stored copy; a pointer to
    // e would dangle when the callback returns.
    p->root = e;
    p->open.push_back(&p->root);
  } else {
    p->open.back()->children.push_back(e);
    // The parent is still the back of the stack while the argument is evaluated, so this finds the
    // child just stored and then pushes it on top.
    p->open.push_back(&p->open.back()->children.back());
  }
}

// Expat reports an end for empty elements such as <Real/> too, so pushes and pops balance and the
// stack is empty after the root closes.
void XMLCALL onEnd(void* user, const XML_Char*) { static_cast<ParseState*>(user)->open.pop_back(); }

// Builds the element tree of a whole document. On failure it returns false with *error set, and
// *root then holds whatever was read up to that point.
bool parse(const std::string& text, Element* root, std::string* error) {
  ParseState state;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, onStart, onEnd);
  // The last argument marks this as the final piece of input, so text that ends with elements
  // still open, or an empty text, is an error and not a request for more.
  const bool ok = XML_Parse(parser, text.data(), (int)text.size(), 1) == XML_STATUS_OK;
  // The error code and the line number live in the parser, so both are read before it is freed.
  if (!ok) {
    *error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
             std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  if (ok && !state.error.empty()) *error = state.error;
  *root = state.root;
  return ok && state.error.empty();
}

/* The attributes and children the FMI 1.0 Model Exchange schema allows. */
const std::map<std::string, std::set<std::string>>& allowedAttributes() {
  // Built at the first call and then shared. Returning the same object each time also matters to
  // checkSchema, which compares a find() from one call with an end() from another. An empty set
  // means a known element that takes no attributes; a missing key means an unknown element.
  static const std::map<std::string, std::set<std::string>> a = {
      {"fmiModelDescription",
       {"fmiVersion", "modelName", "modelIdentifier", "guid", "description", "author", "version", "generationTool",
        "generationDateAndTime", "variableNamingConvention", "numberOfContinuousStates",
        "numberOfEventIndicators"}},
      {"UnitDefinitions", {}},
      {"BaseUnit", {"unit"}},
      {"DisplayUnitDefinition", {"displayUnit", "gain", "offset"}},
      {"TypeDefinitions", {}},
      {"Type", {"name", "description"}},
      {"RealType", {"quantity", "unit", "displayUnit", "relativeQuantity", "min", "max", "nominal"}},
      {"IntegerType", {"quantity", "min", "max"}},
      {"BooleanType", {}},
      {"StringType", {}},
      {"EnumerationType", {"quantity", "min", "max"}},
      {"Item", {"name", "description"}},
      {"DefaultExperiment", {"startTime", "stopTime", "tolerance"}},
      {"VendorAnnotations", {}},
      {"Tool", {"name"}},
      {"Annotation", {"name", "value"}},
      {"ModelVariables", {}},
      {"ScalarVariable", {"name", "valueReference", "description", "variability", "causality", "alias"}},
      {"Real",
       {"declaredType", "quantity", "unit", "displayUnit", "relativeQuantity", "min", "max", "nominal", "start",
        "fixed"}},
      {"Integer", {"declaredType", "quantity", "min", "max", "start", "fixed"}},
      {"Boolean", {"declaredType", "start", "fixed"}},
      {"String", {"declaredType", "start", "fixed"}},
      {"Enumeration", {"declaredType", "quantity", "min", "max", "start", "fixed"}},
      {"DirectDependency", {}},
      {"Name", {}},
  };
  return a;
}

// Parent name to permitted child names. Elements that may have no children, such as Real or
// DefaultExperiment, have no entry, and checkSchema treats a missing entry as an empty set. A name
// listed here also needs an entry in allowedAttributes(), or it is reported as unknown.
const std::map<std::string, std::set<std::string>>& allowedChildren() {
  static const std::map<std::string, std::set<std::string>> c = {
      {"fmiModelDescription",
       {"UnitDefinitions", "TypeDefinitions", "DefaultExperiment", "VendorAnnotations", "ModelVariables"}},
      {"UnitDefinitions", {"BaseUnit"}},
      {"BaseUnit", {"DisplayUnitDefinition"}},
      {"TypeDefinitions", {"Type"}},
      {"Type", {"RealType", "IntegerType", "BooleanType", "StringType", "EnumerationType"}},
      {"EnumerationType", {"Item"}},
      {"VendorAnnotations", {"Tool"}},
      {"Tool", {"Annotation"}},
      {"ModelVariables", {"ScalarVariable"}},
      {"ScalarVariable", {"Real", "Integer", "Boolean", "String", "Enumeration", "DirectDependency"}},
      {"DirectDependency", {"Name"}},
  };
  return c;
}

// Walks the tree depth first and appends one complaint per violation, with a path such as
// "fmiModelDescription/ModelVariables/ScalarVariable". It looks at names and nesting; values,
// order and repetition are left to readDescription.
void checkSchema(const Element& e, const std::string& path, std::vector<std::string>* problems) {
  const auto attributes = allowedAttributes().find(e.name);
  if (attributes == allowedAttributes().end()) {
    problems->push_back(path + ": unknown element " + e.name);
    // With no entry for the element there is nothing to compare its attributes or children with,
    // so the walk ends here.
    return;
  }
  for (const auto& [name, value] : e.attributes) {
    if (!attributes->second.count(name)) problems->push_back(path + ": unknown attribute " + name);
  }
  const auto children = allowedChildren().find(e.name);
  for (const Element& child : e.children) {
    if (children == allowedChildren().end() || !children->second.count(child.name)) {
      // A misplaced child is reported once and not entered, which keeps one wrong element from
      // producing a complaint for everything below it.
      problems->push_back(path + ": element " + child.name + " not allowed here");
    } else {
      checkSchema(child, path + "/" + child.name, problems);
    }
  }
}

// True for a decimal number that fits 32 bits. The largest, 4294967295, has ten digits, so the
// length limit also keeps strtoull far from overflow; 4294967296 passes the digit test and fails
// the last comparison. A sign fails the digit test, so "-2" is refused.
bool isUnsigned(const std::string& s) {
  if (s.empty() || s.size() > 10) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return strtoull(s.c_str(), nullptr, 10) <= 0xFFFFFFFFull;
}

// strtod stops at the first character it cannot use, so the text is a number when that is the
// terminator: "0.5" passes, "0.5x" stops at the x. With no number at all, end stays at the first
// character, which is not the terminator because empty text was refused before.
bool isReal(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  strtod(s.c_str(), &end);
  return *end == '\0';
}

/* xs:dateTime: YYYY-MM-DDThh:mm:ss[.s+][Z|(+|-)hh:mm] */
bool isDateTime(const std::string& s) {
  // A 'd' stands for one digit, any other character for itself. Only the form is compared, so
  // month, day and hour ranges are not examined.
  const char* shape = "dddd-dd-ddTdd:dd:dd";
  // Secures the 19 characters the loop below indexes.
  if (s.size() < strlen(shape)) return false;
  for (size_t i = 0; shape[i]; ++i) {
    if (shape[i] == 'd' ? !isdigit((unsigned char)s[i]) : s[i] != shape[i]) return false;
  }
  size_t i = strlen(shape);
  if (i < s.size() && s[i] == '.') {
    ++i;
    // A point needs at least one digit behind it; after that the fraction may have any length.
    if (i >= s.size() || !isdigit((unsigned char)s[i])) return false;
    while (i < s.size() && isdigit((unsigned char)s[i])) ++i;
  }
  // What remains must be nothing, "Z" or an offset of exactly six characters such as "+01:00". The
  // size is tested first, which makes the fixed positions below readable.
  const std::string zone = s.substr(i);
  if (zone.empty() || zone == "Z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && isdigit((unsigned char)zone[1]) &&
         isdigit((unsigned char)zone[2]) && zone[3] == ':' && isdigit((unsigned char)zone[4]) &&
         isdigit((unsigned char)zone[5]);
}

/* The structured naming convention: identifiers (or quoted names) joined by
 * '.', each with optional array subscripts, or der(name[, order]). */
bool isStructuredName(const std::string& s) {
  // "der(V1)" has 7 characters; the inner name starts at 4 and is 7 - 5 = 2 long, giving "V1". The
  // inner text is checked by the same function, so "der(1V)" fails at its leading digit and nested
  // der() is accepted.
  if (s.compare(0, 4, "der(") == 0 && s.back() == ')') {
    std::string inner = s.substr(4, s.size() - 5);
    const size_t comma = inner.rfind(',');
    // The text after the last comma is an order only when it is a plain number. "x,2" is cut to
    // "x", while in "a[1,2]" that text is "2]", which is not a number, so the comma is left to the
    // subscript.
    if (comma != std::string::npos && isUnsigned(inner.substr(comma + 1))) inner = inner.substr(0, comma);
    return isStructuredName(inner);
  }
  size_t i = 0;
  // Each round takes one name, its subscripts and then either the end or a '.'. After a '.'
  // another name must follow, so "a." fails at the bounds test of the next round, as does an empty
  // string in the first.
  for (;;) {
    if (i >= s.size()) return false;
    if (s[i] == '\'') {
      const size_t close = s.find('\'', i + 1);
      // An unclosed quote and an empty pair of quotes are both refused.
      if (close == std::string::npos || close == i + 1) return false;
      i = close + 1;
    } else {
      if (!(isalpha((unsigned char)s[i]) || s[i] == '_')) return false;
      while (i < s.size() && (isalnum((unsigned char)s[i]) || s[i] == '_')) ++i;
    }
    while (i < s.size() && s[i] == '[') {
      const size_t close = s.find(']', i);
      if (close == std::string::npos) return false;
      std::string list = s.substr(i + 1, close - i - 1);
      size_t start = 0;
      // Splits the list at commas: "1,2" gives "1" and then "2". Empty brackets or a trailing
      // comma give an empty index, which isUnsigned refuses.
      for (;;) {
        const size_t comma = list.find(',', start);
        const std::string index = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!isUnsigned(index)) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      i = close + 1;
    }
    if (i == s.size()) return true;
    if (s[i] != '.') return false;
    ++i;
  }
}

// One ScalarVariable with the schema's defaults filled in. It is value-initialized before reading,
// so vr stays 0 when the reference is unusable; start has a meaning only when hasStart is set.
struct Variable {
  std::string name;
  fmiValueReference vr;
  std::string type; /* the one type child */
  std::string variability, causality, alias;
  bool hasStart;
  double start;
};

// The description in the form the tests use. The initial experiment values stand when
// DefaultExperiment or one of its attributes is absent.
struct Description {
  std::map<std::string, std::string> root;
  double startTime = 0.0, stopTime = 1.0, tolerance = 1e-4;
  std::vector<Variable> variables;
};

/* Every point hosts check; problems are collected, not thrown. */
Description readDescription(const Element& root, std::vector<std::string>* problems) {
  Description d;
  if (root.name != "fmiModelDescription") problems->push_back("root element is " + root.name);
  checkSchema(root, root.name, problems);
  d.root = root.attributes;
  // Reading d.root with [] adds an empty entry for an absent name, so an absent version is
  // reported here as ''.
  if (d.root["fmiVersion"] != "1.0") problems->push_back("fmiVersion is '" + d.root["fmiVersion"] + "'");
  for (const char* required : {"fmiVersion", "modelName", "modelIdentifier", "guid", "numberOfContinuousStates",
                               "numberOfEventIndicators"}) {
    // Asked of the parsed element and not of d.root, where the lookup of fmiVersion above has
    // already created an entry even if the attribute is absent.
    if (!root.attributes.count(required)) problems->push_back(std::string("missing ") + required);
  }
  for (const char* count : {"numberOfContinuousStates", "numberOfEventIndicators"}) {
    if (!isUnsigned(d.root[count])) problems->push_back(std::string(count) + " is not an unsigned integer");
  }
  if (root.attributes.count("generationDateAndTime") && !isDateTime(d.root["generationDateAndTime"])) {
    problems->push_back("generationDateAndTime is not an xs:dateTime");
  }
  const bool structured = d.root["variableNamingConvention"] == "structured";
  if (root.attributes.count("variableNamingConvention") && !structured &&
      d.root["variableNamingConvention"] != "flat") {
    problems->push_back("unknown variableNamingConvention");
  }

  /* The schema's order of the children. */
  const std::vector<std::string> order = {"UnitDefinitions", "TypeDefinitions", "DefaultExperiment",
                                          "VendorAnnotations", "ModelVariables"};
  // Optional children may be skipped but not revisited. After DefaultExperiment (position 2) next
  // is 3, so ModelVariables (4) is accepted; if ModelVariables comes first, next is 5 and
  // DefaultExperiment is reported. The + 1 makes a repeated child fail as well.
  size_t next = 0; /* the earliest position the next child may take */
  for (const Element& child : root.children) {
    size_t at = 0;
    while (at < order.size() && order[at] != child.name) ++at;
    if (at == order.size()) continue; /* reported by the schema check */
    if (at < next) problems->push_back("child " + child.name + " out of order or repeated");
    next = at + 1;
  }

  bool sawExperiment = false;
  for (const Element& child : root.children) {
    if (child.name == "DefaultExperiment") {
      sawExperiment = true;
      for (const auto& [name, value] : child.attributes) {
        if (!isReal(value)) problems->push_back("DefaultExperiment " + name + " is not a number");
      }
      if (child.attributes.count("startTime")) d.startTime = strtod(child.attributes.at("startTime").c_str(), nullptr);
      if (child.attributes.count("stopTime")) d.stopTime = strtod(child.attributes.at("stopTime").c_str(), nullptr);
      if (child.attributes.count("tolerance")) d.tolerance = strtod(child.attributes.at("tolerance").c_str(), nullptr);
    }
    if (child.name != "ModelVariables") continue;
    std::set<std::string> names;
    for (const Element& sv : child.children) {
      // The braces zero the reference, the flag and the start value, which the code below sets
      // only under conditions.
      Variable v{};
      v.name = sv.attributes.count("name") ? sv.attributes.at("name") : "";
      const std::string where = "variable '" + v.name + "'";
      if (v.name.empty()) problems->push_back("variable without a name");
      if (!names.insert(v.name).second) problems->push_back(where + ": duplicate name");
      if (structured && !isStructuredName(v.name)) problems->push_back(where + ": not a structured name");
      // The number is converted only after isUnsigned has accepted it, so strtoul cannot meet a
      // sign or a value beyond 32 bits.
      if (!sv.attributes.count("valueReference") || !isUnsigned(sv.attributes.at("valueReference"))) {
        problems->push_back(where + ": valueReference missing or not unsigned");
      } else {
        v.vr = (fmiValueReference)strtoul(sv.attributes.at("valueReference").c_str(), nullptr, 10);
      }
      // An absent attribute takes the fallback before the value checks below, so leaving it out
      // raises no complaint, while writing an unknown value does.
      auto attribute = [&](const char* name, const char* fallback) {
        return sv.attributes.count(name) ? sv.attributes.at(name) : std::string(fallback);
      };
      v.variability = attribute("variability", "continuous");
      v.causality = attribute("causality", "internal");
      v.alias = attribute("alias", "noAlias");
      if (!std::set<std::string>{"constant", "parameter", "discrete", "continuous"}.count(v.variability))
        problems->push_back(where + ": bad variability");
      if (!std::set<std::string>{"input", "output", "internal", "none"}.count(v.causality))
        problems->push_back(where + ": bad causality");
      if (!std::set<std::string>{"noAlias", "alias", "negatedAlias"}.count(v.alias))
        problems->push_back(where + ": bad alias");
      // DirectDependency may stand beside the type child and is not counted. With several type
      // children the last one determines type and start, and the count is reported after the loop.
      int types = 0;
      for (const Element& t : sv.children) {
        if (t.name == "DirectDependency") continue;
        ++types;
        v.type = t.name;
        v.hasStart = t.attributes.count("start") > 0;
        if (v.hasStart) {
          if (t.name == "Real" && !isReal(t.attributes.at("start"))) problems->push_back(where + ": bad start");
          v.start = strtod(t.attributes.at("start").c_str(), nullptr);
        }
        if (t.attributes.count("fixed") && !v.hasStart) problems->push_back(where + ": fixed without start");
      }
      if (types != 1) problems->push_back(where + ": " + std::to_string(types) + " type children");
      if (v.variability == "parameter" && !v.hasStart) problems->push_back(where + ": parameter without start");
      if (v.causality == "input" && !v.hasStart) problems->push_back(where + ": input without start");
      d.variables.push_back(v);
    }
  }
  if (!sawExperiment) problems->push_back("no DefaultExperiment");

  /* Alias groups: per value reference and base type one noAlias member, and
   * start values that agree. */
  std::map<std::pair<std::string, fmiValueReference>, std::vector<const Variable*>> groups;
  // The key pairs the type's name with the reference, so Real 6 and Integer 6 are separate groups.
  // The pointers refer into d.variables, which must not grow while groups is in use.
  for (const Variable& v : d.variables) groups[{v.type, v.vr}].push_back(&v);
  for (const auto& [key, members] : groups) {
    int base = 0;
    bool haveStart = false;
    double start = 0.0;
    for (const Variable* v : members) {
      if (v->alias == "noAlias") ++base;
      if (v->hasStart) {
        // Starts are compared from the base variable's point of view: a base with start 2 and a
        // negatedAlias with start -2 agree, since -(-2) is 2. Members without a start are passed
        // over.
        const double s = v->alias == "negatedAlias" ? -v->start : v->start;
        if (haveStart && s != start) problems->push_back("alias group of " + v->name + ": start values differ");
        haveStart = true;
        start = s;
      }
    }
    // Two variables that share a reference without declaring an alias give base 2; a group made
    // only of aliases gives 0. Both are reported.
    if (base != 1) {
      problems->push_back("value reference " + std::to_string(key.second) + " (" + key.first + ") has " +
                          std::to_string(base) + " noAlias members");
    }
  }
  return d;
}

/* --------------------------------------------------------------- the unit */

/* The 24 functions of the standard, without the model's prefix. */
const char* const kStandardFunctions[24] = {
    "fmiGetModelTypesPlatform", "fmiGetVersion", "fmiInstantiateModel", "fmiFreeModelInstance",
    "fmiSetDebugLogging", "fmiSetTime", "fmiSetContinuousStates", "fmiCompletedIntegratorStep",
    "fmiSetReal", "fmiSetInteger", "fmiSetBoolean", "fmiSetString",
    "fmiInitialize", "fmiGetDerivatives", "fmiGetEventIndicators", "fmiGetReal",
    "fmiGetInteger", "fmiGetBoolean", "fmiGetString", "fmiEventUpdate",
    "fmiGetContinuousStates", "fmiGetNominalContinuousStates", "fmiGetStateValueReferences", "fmiTerminate",
};

// The entry points that were resolved, keyed by the name without the model's prefix.
struct Unit {
  std::map<std::string, void*> functions;
  template <class T>
  T* fn(const char* name) const {
    auto it = functions.find(name);
    return it == functions.end() ? nullptr : reinterpret_cast<T*>(it->second);
  }
};

// The shared outcome of unpacked(). A non-empty error means a step failed and later fields may be
// unfilled; problems are complaints about a description that could still be read, and they do not
// stop the library from being loaded.
struct Unpacked {
  std::string folder;
  Description description;
  Unit unit;
  std::vector<std::string> problems;
  std::string error;
};

/* Unpacks, reads and loads once per process: the library stays loaded, as
 * with the test host, since it keeps process-wide state. */
const Unpacked& unpacked() {
  // The initializer runs at the first call, and later calls return the same object even when it
  // recorded an error, so a failure is not retried. The object is not deleted, which lets the exit
  // handler below still read the folder name.
  static Unpacked* u = [] {
    Unpacked* r = new Unpacked;
    const std::string fmu = archivePath();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folderTemplate[] = "/tmp/crv_fmu_host_XXXXXX";
    if (fmu.empty() || !mkdtemp(folderTemplate)) {
      r->error = "no archive or no temporary folder";
      return r;
    }
    r->folder = folderTemplate;
    /* Every suite of the process reads the unpacked tree: it goes only when
     * the process ends, and only that process: a forked child of another test
     * that ends through exit() runs this handler too. */
    static const pid_t owner = getpid();
    // atexit takes a plain function pointer, so the lambda cannot capture; it reaches the process
    // id through a static and the folder through unpacked().
    atexit([] {
      if (getpid() != owner) return;
      // The overload with an error code reports failures there instead of throwing, and an
      // exception leaving an exit handler would end the process.
      std::error_code ignored;
      std::filesystem::remove_all(unpacked().folder, ignored);
    });
    const pid_t child = fork();
    if (child == 0) {
      execlp("unzip", "unzip", "-q", "-o", fmu.c_str(), "-d", r->folder.c_str(), (char*)nullptr);
      // Reached only when unzip could not be started. _exit skips the exit handlers and the
      // buffered output inherited from the parent; 127 then shows up there as a failed unpacking.
      _exit(127);
    }
    int status = -1;
    // The order matters: the status is examined only after waitpid has filled it in, and the exit
    // code only after a normal exit is established.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      r->error = "unzip " + fmu + " failed";
      return r;
    }
    std::ifstream in(r->folder + "/modelDescription.xml", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Element root;
    std::string parseError;
    // A missing file leaves the text empty, which the parser refuses, so that case ends here too.
    if (!parse(text, &root, &parseError)) {
      r->error = "modelDescription.xml: " + parseError;
      return r;
    }
    r->description = readDescription(root, &r->problems);
    const std::string identifier = r->description.root["modelIdentifier"];
    const std::string library = r->folder + "/binaries/linux64/" + identifier + ".so";
    // RTLD_NOW resolves the library's undefined functions at once, so a missing dependency is an
    // error here and not a crash at a later call. RTLD_LOCAL keeps its symbols from serving
    // libraries loaded afterwards.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      r->error = std::string("dlopen: ") + dlerror();
      return r;
    }
    for (const char* name : kStandardFunctions) {
      void* symbol = dlsym(handle, (identifier + "_" + name).c_str());
      // Unresolved names are left out, which lets the tests compare the size of the map with 24.
      if (symbol) r->unit.functions[name] = symbol;
    }
    return r;
  }();
  return *u;
}

// Base of the suites that use the unpacked archive. The first test to run in a process pays for
// unpacking and loading.
class FmuHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const Unpacked& u = unpacked();
    // A fatal failure in SetUp keeps the test body from running, so the bodies use unpacked()
    // without checking its error again.
    ASSERT_TRUE(u.error.empty()) << u.error;
  }
};

TEST_F(FmuHost, ArchiveHasTheLayoutHostsExpect) {
  const Unpacked& u = unpacked();
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(u.folder)) {
    // Dropping the folder and the slash after it leaves paths relative to the archive's root,
    // which can be compared with fixed names.
    if (entry.is_regular_file()) files.insert(entry.path().string().substr(u.folder.size() + 1));
  }
  const std::string identifier = u.description.root.at("modelIdentifier");
  // Set equality fails for a surplus file as well as for a missing one.
  EXPECT_EQ(files, (std::set<std::string>{"modelDescription.xml", "binaries/linux64/" + identifier + ".so"}));
  /* The identifier is the function prefix and the file name: a C identifier. */
  ASSERT_FALSE(identifier.empty());
  EXPECT_TRUE(isalpha((unsigned char)identifier[0]) || identifier[0] == '_');
  for (char ch : identifier) EXPECT_TRUE(isalnum((unsigned char)ch) || ch == '_') << identifier;
}

TEST_F(FmuHost, DescriptionPassesEveryCheckOfAStrictHost) {
  const Unpacked& u = unpacked();
  std::string all;
  for (const std::string& p : u.problems) all += p + "\n";
  EXPECT_TRUE(u.problems.empty()) << all;
  // Asserted apart because a description without any variables raises none of the per-variable
  // complaints.
  EXPECT_FALSE(u.description.variables.empty());
}

/* The checks above are only worth something if they catch what hosts
 * refuse: each row breaks the real description in one place. */
struct Breakage {
  // Also becomes the name of the test, so it must be unique in the table and consist of letters,
  // digits or underscores.
  const char* label;
  // Matched byte for byte, line breaks and indentation included; the first occurrence is replaced.
  const char* from;
  const char* to;
  const char* problem; /* part of the expected complaint */
};

// The rows depend on the exact text of the generated description. When that text changes, a row
// that no longer matches fails in its test instead of silently altering nothing.
const Breakage kBreakages[] = {
    {"VersionWithThreeParts", "fmiVersion=\"1.0\"", "fmiVersion=\"1.0.0\"", "fmiVersion"},
    {"NegativeStateCount", "numberOfContinuousStates=\"2\"", "numberOfContinuousStates=\"-2\"",
     "numberOfContinuousStates"},
    {"UnknownRootAttribute", "variableNamingConvention=", "CORVANTHOME=\"/opt\" variableNamingConvention=",
     "unknown attribute CORVANTHOME"},
    {"UnknownExperimentAttribute", "<DefaultExperiment ", "<DefaultExperiment stepSize=\"0.002\" ",
     "unknown attribute stepSize"},
    {"VariableWithoutType", "<Real/>\n    </ScalarVariable>\n    <ScalarVariable name=\"der(V2)\"",
     "</ScalarVariable>\n    <ScalarVariable name=\"der(V2)\"", "0 type children"},
    {"DuplicateName", "name=\"p2\"", "name=\"p1\"", "duplicate name"},
    {"SharedReferenceWithoutAlias", "valueReference=\"10\"", "valueReference=\"6\"", "noAlias members"},
    {"FixedWithoutStart", "<Real/>", "<Real fixed=\"true\"/>", "fixed without start"},
    {"ParameterWithoutStart", "<Real start=\"0.5\" fixed=\"true\"/>", "<Real/>", "parameter without start"},
    {"BadDate", "generationDateAndTime=\"", "generationDateAndTime=\"May ", "xs:dateTime"},
    {"BadStructuredName", "name=\"der(V1)\"", "name=\"der(1V)\"", "structured name"},
    {"ChildOutOfOrder", "<DefaultExperiment ", "<ModelVariables/><DefaultExperiment ", "out of order"},
};

// Found by GoogleTest through argument-dependent lookup. Without it the parameter would be printed
// as raw bytes, here pointer values that can differ between runs.
void PrintTo(const Breakage& k, std::ostream* os) { *os << k.label; }

class FmuHostChecks : public FmuHost, public ::testing::WithParamInterface<Breakage> {};

// Works on a fresh copy of the text, so the description shared through unpacked() stays as it was
// for the other tests.
TEST_P(FmuHostChecks, CatchWhatHostsRefuse) {
  const Breakage& k = GetParam();
  std::ifstream in(unpacked().folder + "/modelDescription.xml", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find(k.from);
  ASSERT_NE(at, std::string::npos) << k.from;
  text.replace(at, strlen(k.from), k.to);
  Element root;
  std::string error;
  // The altered text must still be well-formed XML; otherwise the parser would refuse it and
  // readDescription would not be exercised.
  ASSERT_TRUE(parse(text, &root, &error)) << error;
  std::vector<std::string> problems;
  readDescription(root, &problems);
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  // One change may cause several complaints, so the expected one has to be among them but need not
  // be alone.
  EXPECT_NE(all.find(k.problem), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(Table, FmuHostChecks, ::testing::ValuesIn(kBreakages),
                         [](const ::testing::TestParamInfo<Breakage>& info) { return info.param.label; });

TEST_F(FmuHost, EveryStandardFunctionResolvesWithTheModelsPrefix) {
  const Unpacked& u = unpacked();
  for (const char* name : kStandardFunctions) EXPECT_TRUE(u.unit.functions.count(name)) << name;
  // Fatal, because the calls below use the results of fn() without a null test.
  ASSERT_EQ(u.unit.functions.size(), 24u);
  EXPECT_STREQ(u.unit.fn<fmiGetModelTypesPlatformType>("fmiGetModelTypesPlatform")(), "standard32");
  EXPECT_STREQ(u.unit.fn<fmiGetVersionType>("fmiGetVersion")(), "1.0");
  /* Loaded from the unpacked tree, not the build's copy. */
  Dl_info where;
  // dladdr names the file that holds the address; its path must begin with the temporary folder.
  ASSERT_NE(dladdr(u.unit.functions.at("fmiInitialize"), &where), 0);
  EXPECT_EQ(std::string(where.dli_fname).compare(0, u.folder.size(), u.folder), 0) << where.dli_fname;
}

/* The typical host loop from the start to the stop time of the default
 * experiment, with explicit Euler. */
class FmuHostRun : public FmuHost, public ::testing::WithParamInterface<fmiBoolean> {};

// One complete life of an instance, run once with logging off and once with it on. A failing call
// is counted in notOk and recorded without ending the test at once, so the run still reaches
// fmiTerminate and the release of the instance.
TEST_P(FmuHostRun, RunsTheDefaultExperimentWithoutAnyComplaint) {
  const Unpacked& u = unpacked();
  ASSERT_EQ(u.unit.functions.size(), 24u);
  const Description& d = u.description;
  const Unit& fmu = u.unit;
  const fmiBoolean loggingOn = GetParam();
  auto Instantiate = fmu.fn<fmiInstantiateModelType>("fmiInstantiateModel");
  auto FreeModelInstance = fmu.fn<fmiFreeModelInstanceType>("fmiFreeModelInstance");
  auto SetTime = fmu.fn<fmiSetTimeType>("fmiSetTime");
  auto SetReal = fmu.fn<fmiSetRealType>("fmiSetReal");
  auto SetInteger = fmu.fn<fmiSetIntegerType>("fmiSetInteger");
  auto SetBoolean = fmu.fn<fmiSetBooleanType>("fmiSetBoolean");
  auto SetString = fmu.fn<fmiSetStringType>("fmiSetString");
  auto Initialize = fmu.fn<fmiInitializeType>("fmiInitialize");
  auto GetContinuousStates = fmu.fn<fmiGetContinuousStatesType>("fmiGetContinuousStates");
  auto SetContinuousStates = fmu.fn<fmiSetContinuousStatesType>("fmiSetContinuousStates");
  auto GetEventIndicators = fmu.fn<fmiGetEventIndicatorsType>("fmiGetEventIndicators");
  auto GetDerivatives = fmu.fn<fmiGetDerivativesType>("fmiGetDerivatives");
  auto CompletedIntegratorStep = fmu.fn<fmiCompletedIntegratorStepType>("fmiCompletedIntegratorStep");
  auto EventUpdate = fmu.fn<fmiEventUpdateType>("fmiEventUpdate");
  auto GetReal = fmu.fn<fmiGetRealType>("fmiGetReal");
  auto GetInteger = fmu.fn<fmiGetIntegerType>("fmiGetInteger");
  auto GetBoolean = fmu.fn<fmiGetBooleanType>("fmiGetBoolean");
  auto GetString = fmu.fn<fmiGetStringType>("fmiGetString");
  auto Terminate = fmu.fn<fmiTerminateType>("fmiTerminate");

  const size_t nx = (size_t)strtoul(d.root.at("numberOfContinuousStates").c_str(), nullptr, 10);
  const size_t ni = (size_t)strtoul(d.root.at("numberOfEventIndicators").c_str(), nullptr, 10);
  // The checks below are written for these sizes: two states that are V1 and V2 in this order, and
  // no event indicators, which is why null is passed for their buffer.
  ASSERT_EQ(nx, 2u);
  ASSERT_EQ(ni, 0u);
  std::map<std::string, fmiValueReference> vr;
  std::vector<fmiValueReference> reals, integers, booleans, strings;
  for (const Variable& v : d.variables) {
    vr[v.name] = v.vr;
    if (v.type == "Real") reals.push_back(v.vr);
    if (v.type == "Integer" || v.type == "Enumeration") integers.push_back(v.vr);
    if (v.type == "Boolean") booleans.push_back(v.vr);
    if (v.type == "String") strings.push_back(v.vr);
  }
  // recordAndCheck looks values up by name in a map that would yield 0 for an unknown name, so a
  // missing variable has to be caught here.
  for (const char* name : {"V1", "V2", "der(V1)", "der(V2)", "p1", "p2", "q1", "q2", "E1", "E2", "R"}) {
    ASSERT_TRUE(vr.count(name)) << name;
  }

  // The counters are compared with their values at this point, so blocks left by earlier tests in
  // the process do not count against this run.
  const long liveBefore = host::liveBlocks();
  const long badBefore = host::badFrees();
  host::clearLog();
  int notOk = 0;
  auto ok = [&](fmiStatus s, const char* call) {
    if (s != fmiOK) {
      ++notOk;
      ADD_FAILURE() << call << " returned " << (int)s;
    }
  };

  /* The host's own buffer for the name, reused after the call. */
  char name[] = "Test FMI 1.0 ME";
  fmiComponent c = Instantiate(name, d.root.at("guid").c_str(), host::callbacks(), loggingOn);
  ASSERT_NE(c, nullptr);
  // Overwrites all but the terminator. The log check at the end still expects the original name,
  // so a unit that had kept the host's pointer would be found out when it logs.
  memset(name, 'x', sizeof(name) - 1);

  // Calls with zero elements and null arrays must return fmiOK; this is tried before and after
  // fmiInitialize.
  auto zeroElementSets = [&] {
    ok(SetReal(c, nullptr, 0, nullptr), "fmiSetReal");
    ok(SetInteger(c, nullptr, 0, nullptr), "fmiSetInteger");
    ok(SetBoolean(c, nullptr, 0, nullptr), "fmiSetBoolean");
    ok(SetString(c, nullptr, 0, nullptr), "fmiSetString");
  };
  ok(SetTime(c, d.startTime), "fmiSetTime");
  zeroElementSets();
  fmiEventInfo info;
  // A non-zero fill makes untouched flags read as true, so terminateSimulation and
  // upcomingTimeEvent pass the checks below only if the unit really clears them.
  memset(&info, 0xEE, sizeof(info));
  ok(Initialize(c, fmiFalse, d.tolerance, &info), "fmiInitialize");
  // The limit of 100 keeps a unit that does not converge from hanging the test; the expectation
  // after the loop then reports it.
  for (int pass = 0; !info.iterationConverged && pass < 100; ++pass) ok(EventUpdate(c, fmiTrue, &info), "fmiEventUpdate");
  EXPECT_TRUE(info.iterationConverged);
  EXPECT_FALSE(info.terminateSimulation);
  EXPECT_FALSE(info.upcomingTimeEvent);
  zeroElementSets();
  std::vector<double> x(nx), der(nx);
  ok(GetContinuousStates(c, x.data(), nx), "fmiGetContinuousStates");
  ok(GetEventIndicators(c, nullptr, ni), "fmiGetEventIndicators");

  /* Every declared variable, as a host records it. */
  std::vector<double> realValues(reals.size());
  std::vector<fmiInteger> integerValues(integers.size());
  std::vector<fmiBoolean> booleanValues(booleans.size());
  std::vector<fmiString> stringValues(strings.size());
  int outputs = 0;
  // Reads every declared variable and recomputes the model from the given states, which must
  // already be set in the unit together with the time.
  auto recordAndCheck = [&](double t, const std::vector<double>& states) {
    ok(GetReal(c, reals.data(), reals.size(), realValues.data()), "fmiGetReal");
    ok(GetInteger(c, integers.data(), integers.size(), integerValues.data()), "fmiGetInteger");
    ok(GetBoolean(c, booleans.data(), booleans.size(), booleanValues.data()), "fmiGetBoolean");
    ok(GetString(c, strings.data(), strings.size(), stringValues.data()), "fmiGetString");
    std::map<std::string, double> value;
    // Values are matched by reference and not by position, so all names that share a reference
    // receive a value.
    for (const Variable& v : d.variables) {
      for (size_t i = 0; i < reals.size(); ++i) {
        if (v.type == "Real" && reals[i] == v.vr) value[v.name] = realValues[i];
      }
    }
    /* The model's equations at the time and states just set. */
    const double e1 = value["E1"], e2 = value["E2"], r = value["R"];
    // At the start V1 = 200 and V2 = 50, with E1 = 0.5, E2 = 1 and R = 1: p1 = 100, p2 = 50 and q1
    // = (50 - 100) / 1 = -50. V1 thus falls as fast as V2 rises, and their sum stays 250.
    const double p1 = states[0] * e1, p2 = states[1] * e2, q1 = (p2 - p1) / r;
    const double expected[][2] = {{value["V1"], states[0]}, {value["V2"], states[1]}, {value["p1"], p1},
                                  {value["p2"], p2},        {value["q1"], q1},        {value["q2"], -q1},
                                  {value["der(V1)"], q1},   {value["der(V2)"], -q1}};
    // The tolerance is relative with a floor: an expected 100 allows about 1e-10, an expected 0
    // allows 1e-12.
    for (const auto& pair : expected) EXPECT_NEAR(pair[0], pair[1], 1e-12 * (1.0 + fabs(pair[1]))) << "t = " << t;
    EXPECT_EQ(e1, 0.5);
    EXPECT_EQ(e2, 1.0);
    EXPECT_EQ(r, 1.0);
    ++outputs;
  };
  recordAndCheck(d.startTime, x);
  /* The start values of the description. */
  for (const Variable& v : d.variables) {
    // Uses the values recorded just before, so it has to come ahead of the loop, whose records
    // overwrite them.
    if (v.hasStart && v.type == "Real") {
      for (size_t i = 0; i < reals.size(); ++i) {
        if (reals[i] == v.vr) {
          EXPECT_EQ(realValues[i], v.start) << v.name;
        }
      }
    }
  }

  const double h = 1e-3;
  // Rounded, because the quotient can land just below a whole number and truncation would then
  // lose a step. A span of 1 gives 1000 steps.
  const long steps = lround((d.stopTime - d.startTime) / h);
  for (long k = 1; k <= steps; ++k) {
    // The derivatives belong to the old time and states, so they are fetched before either is
    // advanced; fetched later, the method would no longer be explicit Euler.
    ok(GetDerivatives(c, der.data(), nx), "fmiGetDerivatives");
    // Computed from the step number; adding h repeatedly would accumulate rounding errors.
    const double t = d.startTime + (double)k * h;
    for (size_t i = 0; i < nx; ++i) x[i] += h * der[i];
    ok(SetTime(c, t), "fmiSetTime");
    ok(SetContinuousStates(c, x.data(), nx), "fmiSetContinuousStates");
    if (k % 50 == 0) recordAndCheck(t, x);
    // Preset to true so that a unit that leaves the flag unwritten fails the expectation below.
    fmiBoolean callEventUpdate = fmiTrue;
    ok(CompletedIntegratorStep(c, &callEventUpdate), "fmiCompletedIntegratorStep");
    EXPECT_FALSE(callEventUpdate) << "t = " << t;
    ok(GetEventIndicators(c, nullptr, ni), "fmiGetEventIndicators");
    if (callEventUpdate) {
      do {
        ok(EventUpdate(c, fmiTrue, &info), "fmiEventUpdate");
      } while (!info.iterationConverged && notOk == 0);
    }
    // Stops at the first bad step instead of repeating the same failure for all the remaining
    // ones.
    if (notOk > 0) break;
  }
  // With 1000 steps this is 1 + 20 = 21; a loop that stopped early usually falls short here too.
  EXPECT_EQ(outputs, 1 + (int)(steps / 50));

  /* Explicit Euler on this linear model: V1 - V1e shrinks by (1 - 1.5 h) a step. */
  const double v1e = 500.0 / 3.0;
  const double v1 = v1e + (200.0 - v1e) * pow(1.0 - 1.5 * h, (double)steps);
  // The closed form repeats the loop's arithmetic, about 174.096 after 1000 steps, so only
  // rounding is allowed for.
  EXPECT_NEAR(x[0], v1, 1e-9);
  EXPECT_NEAR(x[1], 250.0 - v1, 1e-9);
  // The exact solution after a span of 1 is about 174.104. Euler's own error at this step size is
  // about 0.008, which the wider tolerance covers.
  EXPECT_NEAR(x[0], 500.0 / 3.0 + (200.0 - 500.0 / 3.0) * exp(-1.5), 0.02) << "close to the exact solution";

  ok(Terminate(c), "fmiTerminate");
  FreeModelInstance(c);

  EXPECT_EQ(notOk, 0);
  // Compared only after the instance is released, when every block it obtained through the
  // callbacks must have come back.
  EXPECT_EQ(host::liveBlocks(), liveBefore) << "blocks from allocateMemory not given back";
  EXPECT_EQ(host::badFrees(), badBefore);
  // Taken after the release, so messages from fmiTerminate and fmiFreeModelInstance are examined
  // as well.
  const std::vector<FmiLogEntry> log = host::takeLog();
  for (const FmiLogEntry& e : log) {
    EXPECT_EQ(e.status, fmiOK) << e.message;
    EXPECT_EQ(e.category, "log") << e.message;
    EXPECT_EQ(e.instanceName, "Test FMI 1.0 ME") << e.message;
  }
  if (loggingOn) {
    // More messages than steps means that tracing covered the loop and not just the start and the
    // end.
    EXPECT_GT(log.size(), (size_t)steps) << "the calls were traced";
  } else {
    EXPECT_TRUE(log.empty()) << host::joined(log);
  }
}

INSTANTIATE_TEST_SUITE_P(Logging, FmuHostRun, ::testing::Values(fmiFalse, fmiTrue),
                         [](const ::testing::TestParamInfo<fmiBoolean>& info) {
                           return info.param ? std::string("LoggingOn") : std::string("LoggingOff");
                         });

}  // namespace

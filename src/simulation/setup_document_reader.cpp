#include "simulation/setup_document_reader.h"

#include <errno.h>
#include <expat.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>

#include "simulation/setting_overrides.h"
#include "util/error_stream.h"
#include "util/flags.h"
#include "util/crv_text.h"

/* How errors leave this file: nothing below read_input_xml long-jumps. The
 * expat handlers record the first error and stop the parser; readSetup returns
 * an error text after its maps, parser and file are gone; only then does
 * read_input_xml raise the runtime error, from a frame without C++ objects. */

namespace {

// DBL_MIN is the smallest positive normal value, not the lowest one, so the lower bound is
// -DBL_MAX.
const double REAL_MIN = -DBL_MAX;
const double REAL_MAX = DBL_MAX;
// Both limits are exactly representable as double, so the casts to long in the integer reader lose
// nothing.
const double INTEGER_MIN = -2147483648.0;
const double INTEGER_MAX = 2147483647.0;

/* Embedded documents are several kB; the log message buffer would cut off the
 * expat error that follows them, so the warning quotes only their start. */
const size_t QUOTED_TEXT_MAX = 200;

// One object that lives as long as the program, so that lookup can return a reference even when it
// finds nothing.
const std::string& emptyText() {
  static const std::string empty;
  return empty;
}

// An absent attribute and an empty one look the same to callers, so both lead to the default
// value. The reference is good only as long as the map entry exists.
const std::string& lookup(const crv_AttributeMap& attributes, const char* key) {
  crv_AttributeMap::const_iterator it = attributes.find(key);
  return it == attributes.end() ? emptyText() : it->second;
}

// Every text other than exactly "true" counts as 0, also "1", "TRUE" and the empty text.
crv_bool toFlag(const std::string& text) { return text == "true" ? 1 : 0; }

/* XML white space may stand around a number; nothing else may. */
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// " 5\n" becomes "5". A text of blanks only becomes empty, because the first loop moves begin up
// to end.
std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

const char* const NOT_A_REAL = "is not a real number";
const char* const NOT_AN_INTEGER = "is not an integer";

/* Reports one bad value, unless an earlier one was reported. */
void reportValue(crv_ValueErrors* errors, const char* element, const char* variable, const char* attribute,
                 const std::string& text, const char* problem) {
  // errors may be null, and then a bad value passes without a report and the reader uses its
  // fallback. Keeping only the first error stops later ones from overwriting the message.
  if (!errors || errors->failed) return;
  errors->failed = 1;
  if (variable) {
    snprintf(errors->message, errors->messageSize,
             "simulation_input_xml: Error: %s: element %s of variable %s: %s=\"%s\" %s", errors->source, element,
             variable, attribute, text.c_str(), problem);
  } else {
    snprintf(errors->message, errors->messageSize, "simulation_input_xml: Error: %s: element %s: %s=\"%s\" %s",
             errors->source, element, attribute, text.c_str(), problem);
  }
}

/* One attribute of one element, converted and reported under its names. */
struct ValueReader {
  // The reader copies nothing: the map, the names and the error record must outlive it.
  const crv_AttributeMap& attributes;
  const char* element;
  const char* variable; /* null outside ScalarVariable */
  crv_ValueErrors* errors;

  double real(const char* key, double fallback, int allowInfinity = 0) const {
    const std::string& text = lookup(attributes, key);
    double value;
    const char* problem = crv_real_text_problem(text, fallback, allowInfinity, &value);
    if (problem) reportValue(errors, element, variable, key, text, problem);
    return value;
  }
  long integer(const char* key, long fallback, long min, long max) const {
    const std::string& text = lookup(attributes, key);
    long value;
    const char* problem = crv_integer_text_problem(text, fallback, min, max, &value);
    if (problem) reportValue(errors, element, variable, key, text, problem);
    return value;
  }
  /* The int fields of the records. */
  int toInt(const char* key, long fallback) const { return (int)integer(key, fallback, INT_MIN, INT_MAX); }
  /* min above max leaves no value the variable may take. */
  void emptyRange(double max) const {
    const std::string& maxText = lookup(attributes, "max");
    char problem[160];
    if (maxText.empty())
      snprintf(problem, sizeof(problem), "is greater than the default max %g", max);
    else
      snprintf(problem, sizeof(problem), "is greater than max=\"%.100s\"", maxText.c_str());
    reportValue(errors, element, variable, "min", lookup(attributes, "min"), problem);
  }
};

// The copy comes from malloc and must be released with free. It is null when memory runs out,
// which is why the log calls pass such texts through crv_or_empty.
char* copyText(const std::string& text) {
  char* copy = (char*)malloc(text.size() + 1);
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Braces in the debug log mark a value whose use flag is not set: "{start=0}" is a start value the
// document does not ask to use, "start=0" one that it does.
const char* openBrace(crv_bool use) { return use ? "" : "{"; }
const char* closeBrace(crv_bool use) { return use ? "" : "}"; }


/* ------------------------------------------------------------------ parsing */

/* The handlers write their error straight into the reader's buffer: there is
 * one first error, and nothing to copy afterwards. */
struct ParseState {
  crv_ModelInput* input;
  XML_Parser parser;
  const char* source;
  // Set when a handler ended the parse and has already written its message. parseDocument needs it
  // to tell this case from a syntax error that expat found.
  int failed;
  char* message;
  size_t messageSize;
};

// Message first, then this call. The stop makes XML_Parse return an error, and without the flag
// that error would be reported as a fault of the XML and replace the handler's text.
void stopParsing(ParseState* state) {
  state->failed = 1;
  XML_StopParser(state->parser, XML_FALSE);
}

// Each entry pairs a class name with a pointer to member, so one table serves every
// crv_ModelInput. Names are compared exactly, and an unknown one gives null.
crv_ClassMap* classMapByName(crv_ModelInput& input, const std::string& name) {
  struct Entry {
    const char* name;
    crv_ClassMap crv_ModelInput::*map;
  };
  static const Entry entries[] = {
      {"rSta", &crv_ModelInput::rSta}, {"rDer", &crv_ModelInput::rDer}, {"rAlg", &crv_ModelInput::rAlg},
      {"rPar", &crv_ModelInput::rPar}, {"rAli", &crv_ModelInput::rAli}, {"iAlg", &crv_ModelInput::iAlg},
      {"iPar", &crv_ModelInput::iPar}, {"iAli", &crv_ModelInput::iAli}, {"bAlg", &crv_ModelInput::bAlg},
      {"bPar", &crv_ModelInput::bPar}, {"bAli", &crv_ModelInput::bAli}, {"sAlg", &crv_ModelInput::sAlg},
      {"sPar", &crv_ModelInput::sPar}, {"sAli", &crv_ModelInput::sAli},
  };
  for (const Entry& e : entries) {
    if (name == e.name) return &(input.*e.map);
  }
  return nullptr;
}

// Expat passes names and values in turn, ended by a null pointer. Existing keys are overwritten
// and the others stay, so a second call on the same map merges both sets.
void storeAttributes(crv_AttributeMap& target, const XML_Char** attr) {
  for (int i = 0; attr[i] && attr[i + 1]; i += 2) target[attr[i]] = attr[i + 1];
}

// Relies on document order: a ScalarVariable becomes the current variable, and the type element
// that follows adds its attributes to that entry.
void startElementBody(ParseState* state, const char* name, const XML_Char** attr) {
  crv_ModelInput& input = *state->input;
  if (!strcmp(name, "fmiModelDescription")) {
    storeAttributes(input.modelDescription, attr);
  } else if (!strcmp(name, "DefaultExperiment")) {
    storeAttributes(input.defaultExperiment, attr);
  } else if (!strcmp(name, "ScalarVariable")) {
    crv_AttributeMap attributes;
    storeAttributes(attributes, attr);
    // Cleared before the checks, so that a rejected variable does not leave the previous one as
    // the target of a type element.
    input.lastClassIndex = -1;
    input.lastClassMap = nullptr;
    // This reference, like classType below, may point into attributes and must not be used once
    // the map has been moved from.
    const std::string& variable = lookup(attributes, "name");
    crv_ValueErrors errors = {state->source, state->message, state->messageSize, 0};
    const ValueReader values{attributes, "ScalarVariable", variable.c_str(), &errors};
    // A missing classIndex reads as 0. The range is left open here, since checkClassIndexes later
    // compares the index with the model's counts.
    long classIndex = values.integer("classIndex", 0, LONG_MIN, LONG_MAX);
    if (errors.failed) {
      stopParsing(state);
      return;
    }
    input.lastClassIndex = classIndex;
    const std::string& classType = lookup(attributes, "classType");
    crv_ClassMap* map = classMapByName(input, classType);
    if (!map) {
      snprintf(state->message, state->messageSize,
               "simulation_input_xml: error reading the xml file, found unknown class: %s  for variable: %s",
               classType.c_str(), variable.c_str());
      stopParsing(state);
      return;
    }
    /* Replacing the first would leave its own slot of the arrays unfilled. */
    crv_ClassMap::const_iterator taken = map->find(classIndex);
    if (taken != map->end()) {
      snprintf(state->message, state->messageSize,
               "simulation_input_xml: Error: %s: the variables %s and %s both have class index %ld of class %s",
               state->source, lookup(taken->second, "name").c_str(), variable.c_str(), classIndex, classType.c_str());
      stopParsing(state);
      return;
    }
    // Together with lastClassIndex this finds the entry again when the type element arrives. It is
    // set only after every check has passed.
    input.lastClassMap = map;
    (*map)[classIndex] = std::move(attributes);
  } else if (!strcmp(name, "Real") || !strcmp(name, "Integer") || !strcmp(name, "Boolean") || !strcmp(name, "String")) {
    /* A type element before the first ScalarVariable belongs to nothing. */
    if (!input.lastClassMap) return;
    // The entry exists already, so no empty one is created. Merging puts start, min and max beside
    // name and classIndex, where overrides and record readers expect them.
    crv_AttributeMap& attributes = (*input.lastClassMap)[input.lastClassIndex];
    storeAttributes(attributes, attr);
    attributes["variableType"] = name;
  }
}

void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** attr) {
  ParseState* state = (ParseState*)userData;
  // Expat may still deliver an event after it was told to stop. Acting on it could overwrite the
  // first error.
  if (state->failed) return;
  try {
    startElementBody(state, name, attr);
  } catch (const std::exception& e) {
    /* No C++ exception may unwind through expat's frames. */
    snprintf(state->message, state->messageSize, "simulation_input_xml: Error: %s while reading %s", e.what(),
             state->source);
    stopParsing(state);
  }
}

// Nothing to undo at the end of an element: the current variable stays current until the next
// ScalarVariable replaces it.
void XMLCALL endElement(void*, const XML_Char*) {}

/* Owns the parser and the file of one read, so that every way out of readSetup
 * releases them. */
struct ParseResources {
  XML_Parser parser = nullptr;
  FILE* file = nullptr;
  ~ParseResources() {
    closeFile();
    freeParser();
  }
  // Clears the member before closing, so that an explicit call followed by the destructor closes
  // the file once. freeParser works the same way.
  void closeFile() {
    FILE* f = file;
    file = nullptr;
    if (f) fclose(f);
  }
  void freeParser() {
    XML_Parser p = parser;
    parser = nullptr;
    if (p) XML_ParserFree(p);
  }
};

// A text of 5000 characters gives its first 200 and three dots. The buffer needs at least
// QUOTED_TEXT_MAX + 4 bytes for that.
void quoteText(const char* text, char* buffer, size_t size) {
  size_t n = strlen(text);
  if (n <= QUOTED_TEXT_MAX) {
    snprintf(buffer, size, "%s", text);
  } else {
    snprintf(buffer, size, "%.*s...", (int)QUOTED_TEXT_MAX, text);
  }
}

/* Parses the document into input. Returns 0, or 1 with the error text. */
int parseDocument(MODEL_DATA* modelData, crv_ModelInput& input, std::string& fileName, std::string& source,
                  char* message, size_t messageSize) {
  ParseResources res;
  // A text in the model data wins over files, and then the file flag has no effect on where the
  // document comes from.
  const char* text = modelData->initXMLData;
  source = "the embedded setup document";
  if (!text) {
    // The flag's file name comes first, otherwise the name is built from the prefix: "M" gives
    // "M_init.xml". For an embedded document fileName stays empty.
    fileName = (crv_flag[FLAG_F] && crv_flagValue[FLAG_F])
                   ? std::string(crv_flagValue[FLAG_F])
                   : std::string(crv_or_empty(modelData->modelFilePrefix)) + "_init.xml";
    source = "setup file " + fileName;
    res.file = fopen(fileName.c_str(), "r");
    if (!res.file) {
      snprintf(message, messageSize,
                 "simulation_input_xml: Error: can not read file %s as setup file to the generated simulation code.",
                 fileName.c_str());
      return 1;
    }
  }

  // Null leaves the choice of encoding to the document itself.
  res.parser = XML_ParserCreate(NULL);
  if (!res.parser) {
    res.closeFile();
    snprintf(message, messageSize, "simulation_input_xml: Error: couldn't allocate memory for the XML parser!");
    return 1;
  }
  ParseState parseState;
  ParseState* state = &parseState;
  state->input = &input;
  state->parser = res.parser;
  // The state keeps only the character pointer, so source must not change while the parser runs.
  state->source = source.c_str();
  state->failed = 0;
  state->message = message;
  state->messageSize = messageSize;
  XML_SetUserData(res.parser, state);
  XML_SetElementHandler(res.parser, startElement, endElement);

  int status = 0;
  if (text) {
    size_t length = strlen(text);
    // XML_Parse takes the length as int, so a longer text could not be passed in one call.
    if (length > (size_t)INT_MAX) {
      snprintf(message, messageSize, "simulation_input_xml: Error: the setup document is too long");
      // The 1 marks the text as complete, so that unclosed elements count as errors. When a
      // handler stopped the parse, its message is already in place and this branch is skipped.
      status = 1;
    } else if (XML_Parse(res.parser, text, (int)length, 1) == XML_STATUS_ERROR && !state->failed) {
      const char* error = XML_ErrorString(XML_GetErrorCode(res.parser));
      unsigned long line = (unsigned long)XML_GetCurrentLineNumber(res.parser);
      fprintf(stderr, "%s, %s %lu\n", text, error, line);
      // Room for 200 characters, three dots and the terminator: 204 of the 208 bytes.
      char quoted[QUOTED_TEXT_MAX + 8];
      quoteText(text, quoted, sizeof(quoted));
      warningStreamPrint(LOG_STDOUT, 0, "simulation_input_xml: Error: failed to read the XML data %s: %s at line %lu\n",
                         quoted, error, line);
      snprintf(message, messageSize, "see last warning");
      status = 1;
    }
  } else {
    char buffer[512];
    for (;;) {
      size_t n = fread(buffer, 1, sizeof(buffer), res.file);
      // A short read marks the last block. A file of exactly 1024 bytes gives two full blocks and
      // then an empty third one, which still has to be passed on to tell expat that the document
      // is complete.
      int final = n < sizeof(buffer);
      if (XML_Parse(res.parser, buffer, (int)n, final) == XML_STATUS_ERROR) {
        // After a handler error the message is already written, so only the loop has to end. The
        // failed flag sets the status below.
        if (!state->failed) {
          const char* error = XML_ErrorString(XML_GetErrorCode(res.parser));
          unsigned long line = (unsigned long)XML_GetCurrentLineNumber(res.parser);
          res.closeFile();
          warningStreamPrint(LOG_STDOUT, 0,
                             "simulation_input_xml: Error: failed to read the XML file %s: %s at line %lu\n",
                             fileName.c_str(), error, line);
          snprintf(message, messageSize, "see last warning");
          status = 1;
        }
        break;
      }
      if (final) break;
    }
    res.closeFile();
  }
  // Brings handler errors of both branches into the status, since neither branch sets it for them.
  if (state->failed) status = 1;
  res.freeParser();
  if (status) return status;

  /* The GUID: absent is tolerated, different is not. */
  crv_AttributeMap::const_iterator guid = input.modelDescription.find("guid");
  if (guid == input.modelDescription.end()) {
    warningStreamPrint(LOG_STDOUT, 0, "The Model GUID: %s is not set in file: %s", crv_or_empty(modelData->modelGUID),
                       fileName.c_str());
  } else if (guid->second != crv_or_empty(modelData->modelGUID)) {
    warningStreamPrint(LOG_STDOUT, 0,
                       "Error, the GUID: %s from input data file: %s does not match the GUID compiled in the model: %s",
                       guid->second.c_str(), fileName.c_str(), crv_or_empty(modelData->modelGUID));
    snprintf(message, messageSize, "see last warning");
    return 1;
  }
  return 0;
}

/* ------------------------------------------------------------------ reading */

typedef std::map<std::string, long> NameIndexes;

/* Returns 0, or 1 with the error text: a value that is not a number, or an
 * experiment no solver can run. */
int readExperiment(const crv_ModelInput& input, SIMULATION_INFO* si, crv_ValueErrors* errors) {
  // The experiment has no variable, so error texts name only the element and the attribute.
  const ValueReader de{input.defaultExperiment, "DefaultExperiment", nullptr, errors};
  infoStreamPrint(LOG_SIMULATION, 1, "read all the DefaultExperiment values:");
  si->startTime = de.real("startTime", 0.0);
  infoStreamPrint(LOG_SIMULATION, 0, "startTime = %g", si->startTime);
  si->stopTime = de.real("stopTime", 1.0);
  infoStreamPrint(LOG_SIMULATION, 0, "stopTime = %g", si->stopTime);
  // The default divides the experiment into 500 steps, 0.002 for 0 to 1. It needs both times, so
  // they must be read before it.
  si->stepSize = de.real("stepSize", (si->stopTime - si->startTime) / 500);
  infoStreamPrint(LOG_SIMULATION, 0, "stepSize = %g", si->stepSize);
  si->tolerance = de.real("tolerance", 1e-5);
  infoStreamPrint(LOG_SIMULATION, 0, "tolerance = %g", si->tolerance);
  // These copies are made before the checks below, so they also exist when the read fails.
  // crv_free_input_xml_texts releases them.
  si->solverMethod = copyText(lookup(input.defaultExperiment, "solver"));
  infoStreamPrint(LOG_SIMULATION, 0, "solver method: %s", crv_or_empty(si->solverMethod));
  si->outputFormat = copyText(lookup(input.defaultExperiment, "outputFormat"));
  infoStreamPrint(LOG_SIMULATION, 0, "output format: %s", crv_or_empty(si->outputFormat));
  si->variableFilter = copyText(lookup(input.defaultExperiment, "variableFilter"));
  infoStreamPrint(LOG_SIMULATION, 0, "variable filter: %s", crv_or_empty(si->variableFilter));
  // Comes from the root element and not from the experiment, so the experiment overrides do not
  // reach it.
  si->CORVANTHOME = copyText(lookup(input.modelDescription, "CORVANTHOME"));
  infoStreamPrint(LOG_SIMULATION, 0, "CORVANTHOME: %s", crv_or_empty(si->CORVANTHOME));
  // Closes the log block opened above. It comes before the error test, so that the nesting of the
  // log is right after a bad value too.
  messageClose(LOG_SIMULATION);
  if (errors->failed) return 1;

  /* Checked after the overrides, so that an overridden value is held to the same rules. */
  if (!(si->startTime < si->stopTime)) {
    snprintf(errors->message, errors->messageSize,
             "simulation_input_xml: Error: %s: the experiment needs startTime < stopTime, but startTime = %.16g and "
             "stopTime = %.16g",
             errors->source, si->startTime, si->stopTime);
    return 1;
  }
  // Written as a negated comparison, so that a NaN would fail it as well. The tests before and
  // after have the same form.
  if (!(si->stepSize > 0)) {
    snprintf(errors->message, errors->messageSize,
             "simulation_input_xml: Error: %s: the experiment needs stepSize > 0, but stepSize = %.16g", errors->source,
             si->stepSize);
    return 1;
  }
  if (!(si->tolerance > 0)) {
    snprintf(errors->message, errors->messageSize,
             "simulation_input_xml: Error: %s: the experiment needs tolerance > 0, but tolerance = %.16g",
             errors->source, si->tolerance);
    return 1;
  }
  return 0;
}

// Compares the nine counts of the root element with those compiled into the model. An absent count
// reads as 0 and so matches only a model that has none of that kind.
int checkCounts(const crv_ModelInput& input, const MODEL_DATA* md, crv_ValueErrors* errors) {
  char* message = errors->message;
  const size_t messageSize = errors->messageSize;
  const ValueReader d{input.modelDescription, "fmiModelDescription", nullptr, errors};
  long nx = d.integer("numberOfContinuousStates", 0, LONG_MIN, LONG_MAX);
  long ny = d.integer("numberOfRealAlgebraicVariables", 0, LONG_MIN, LONG_MAX);
  long np = d.integer("numberOfRealParameters", 0, LONG_MIN, LONG_MAX);
  long npint = d.integer("numberOfIntegerParameters", 0, LONG_MIN, LONG_MAX);
  long nyint = d.integer("numberOfIntegerAlgebraicVariables", 0, LONG_MIN, LONG_MAX);
  long npbool = d.integer("numberOfBooleanParameters", 0, LONG_MIN, LONG_MAX);
  long nybool = d.integer("numberOfBooleanAlgebraicVariables", 0, LONG_MIN, LONG_MAX);
  long npstr = d.integer("numberOfStringParameters", 0, LONG_MIN, LONG_MAX);
  long nystr = d.integer("numberOfStringAlgebraicVariables", 0, LONG_MIN, LONG_MAX);
  if (errors->failed) return 1;
  // The document counts algebraic variables alone, while the model's number also includes each
  // state and its derivative.
  long modelNy = md->nVariablesReal - 2 * md->nStates;
  if (nx == md->nStates && ny == modelNy && np == md->nParametersReal && npint == md->nParametersInteger &&
      nyint == md->nVariablesInteger && npbool == md->nParametersBoolean && nybool == md->nVariablesBoolean &&
      npstr == md->nParametersString && nystr == md->nVariablesString) {
    return 0;
  }
  /* A runtime error, not the end of the process: an FMU host must survive a
   * mismatched document; the standalone driver turns the error into -1. */
  if (ACTIVE_STREAM(LOG_SIMULATION) || crv_flag[FLAG_W]) {
    // Opens a nested log block, which messageCloseWarning below has to close.
    warningStreamPrint(LOG_SIMULATION, 1, "Error, input data file does not match model.");
    warningStreamPrint(LOG_SIMULATION, 0, "nx in setup file: %ld from model code: %d", nx, (int)md->nStates);
    warningStreamPrint(LOG_SIMULATION, 0, "ny in setup file: %ld from model code: %ld", ny, modelNy);
    warningStreamPrint(LOG_SIMULATION, 0, "np in setup file: %ld from model code: %ld", np, md->nParametersReal);
    warningStreamPrint(LOG_SIMULATION, 0, "npint in setup file: %ld from model code: %ld", npint,
                       md->nParametersInteger);
    warningStreamPrint(LOG_SIMULATION, 0, "nyint in setup file: %ld from model code: %ld", nyint,
                       md->nVariablesInteger);
    warningStreamPrint(LOG_SIMULATION, 0, "npbool in setup file: %ld from model code: %ld", npbool,
                       md->nParametersBoolean);
    warningStreamPrint(LOG_SIMULATION, 0, "nybool in setup file: %ld from model code: %ld", nybool,
                       md->nVariablesBoolean);
    warningStreamPrint(LOG_SIMULATION, 0, "npstr in setup file: %ld from model code: %ld", npstr,
                       md->nParametersString);
    warningStreamPrint(LOG_SIMULATION, 0, "nystr in setup file: %ld from model code: %ld", nystr, md->nVariablesString);
    messageCloseWarning(LOG_SIMULATION);
    // The differing counts are in the log by now, so the error only points there. In the other
    // branch nothing was logged and the text must stand alone.
    snprintf(message, messageSize, "see last warning");
  } else {
    snprintf(message, messageSize, "simulation_input_xml: Error, input data file does not match model.");
  }
  return 1;
}

/* Every class index must address an entry of the model's arrays; an entry
 * outside them would otherwise be dropped silently. */
int checkClassIndexes(const crv_ModelInput& input, const MODEL_DATA* md, char* message, size_t messageSize) {
  struct Entry {
    const char* name;
    const crv_ClassMap* map;
    long count;
  };
  // The counts must be the ones that readRecords uses for its loops, or an index could pass here
  // and never be read.
  const Entry entries[] = {
      {"rSta", &input.rSta, md->nStates},
      {"rDer", &input.rDer, md->nStates},
      {"rAlg", &input.rAlg, md->nVariablesReal - 2 * md->nStates},
      {"rPar", &input.rPar, md->nParametersReal},
      {"rAli", &input.rAli, md->nAliasReal},
      {"iAlg", &input.iAlg, md->nVariablesInteger},
      {"iPar", &input.iPar, md->nParametersInteger},
      {"iAli", &input.iAli, md->nAliasInteger},
      {"bAlg", &input.bAlg, md->nVariablesBoolean},
      {"bPar", &input.bPar, md->nParametersBoolean},
      {"bAli", &input.bAli, md->nAliasBoolean},
      {"sAlg", &input.sAlg, md->nVariablesString},
      {"sPar", &input.sPar, md->nParametersString},
      {"sAli", &input.sAli, md->nAliasString},
  };
  for (const Entry& e : entries) {
    for (const auto& item : *e.map) {
      // With three entries the indexes 0, 1 and 2 pass, while -1 and 3 fail. A gap is no error
      // here: entryOf supplies an empty entry for it.
      if (item.first < 0 || item.first >= e.count) {
        snprintf(message, messageSize,
                   "simulation_input_xml: error reading the xml file, variable %s has class index %ld, but the "
                   "model has %ld entries of class %s",
                   lookup(item.second, "name").c_str(), item.first, e.count, e.name);
        return 1;
      }
    }
  }
  return 0;
}

// A missing index gives an empty attribute set, so its record is filled with the defaults. The set
// is static, which keeps the returned reference valid.
const crv_AttributeMap& entryOf(const crv_ClassMap& map, long index) {
  static const crv_AttributeMap empty;
  crv_ClassMap::const_iterator it = map.find(index);
  return it == map.end() ? empty : it->second;
}

// Fills count records from position offset on. The type of the attribute member selects the
// read_var_attribute overload, so one loop serves the four value types.
template <typename RECORD>
int readGroup(const char* label, const crv_ClassMap& map, long count, RECORD* records, long offset, NameIndexes& names,
              crv_ValueErrors* errors) {
  infoStreamPrint(LOG_DEBUG, 1, "read xml file for %s", label);
  const int emitProtected = crv_flag[FLAG_EMIT_PROTECTED];
  for (long i = 0; i < count; ++i) {
    const crv_AttributeMap& attributes = entryOf(map, i);
    RECORD* record = &records[offset + i];
    read_var_info(attributes, &record->info, errors);
    read_var_attribute(attributes, &record->attribute, errors);
    if (errors->failed) {
      // The log block has to be closed on this way out too.
      messageClose(LOG_DEBUG);
      return 1;
    }
    const char* name = crv_or_empty(record->info.name);
    // Names starting with a dollar sign are filtered whatever the flag says, which affects
    // protected variables alone. The filter is only ever set here, never cleared, so a value
    // already in the record stays.
    if (name[0] == '$') {
      record->filterOutput = 1;
    } else if (!emitProtected && lookup(attributes, "isProtected") == "true") {
      infoStreamPrint(LOG_DEBUG, 0, "filtering protected variable %s", name);
      record->filterOutput = 1;
    }
    // Stores the position in the whole array, because aliases use it as an index without knowing
    // the offset.
    names[name] = offset + i;
  }
  messageClose(LOG_DEBUG);
  return 0;
}

/* The names of one type's variables and parameters: an alias is looked up in
 * its own type only, so that its index addresses the arrays of that type. */
struct TypeNames {
  NameIndexes variables;
  NameIndexes parameters;
};

// Resolves each alias by name, first among the variables of its type, then among the parameters.
// Both tables must be complete before the call, as a target not found ends the read.
int readAliases(const char* label, const char* kind, const crv_ClassMap& map, long count, ALIAS_INFO* aliases,
                const TypeNames& names, int allowTime, crv_ValueErrors* errors) {
  infoStreamPrint(LOG_DEBUG, 1, "read xml file for %s alias vars", label);
  for (long i = 0; i < count; ++i) {
    const crv_AttributeMap& attributes = entryOf(map, i);
    ALIAS_INFO* alias = &aliases[i];
    read_var_info(attributes, &alias->info, errors);
    if (errors->failed) {
      messageClose(LOG_DEBUG);
      return 1;
    }
    // Every other text, also a missing attribute, means that the alias is not negated.
    alias->negate = lookup(attributes, "alias") == "negatedAlias" ? 1 : 0;
    const char* name = crv_or_empty(alias->info.name);
    infoStreamPrint(LOG_DEBUG, 0, "read for %s negated %d from setup file", name, alias->negate);
    if (name[0] == '$') alias->filterOutput = 1;

    const std::string& target = lookup(attributes, "aliasVariable");
    NameIndexes::const_iterator it = names.variables.find(target);
    if (it != names.variables.end()) {
      // The number is an index into the array that aliasType selects, so the two must be read
      // together: variable 4 and parameter 4 are different targets.
      alias->nameID = (int)it->second;
      alias->aliasType = ALIAS_TYPE_VARIABLE;
      continue;
    }
    it = names.parameters.find(target);
    if (it != names.parameters.end()) {
      alias->nameID = (int)it->second;
      alias->aliasType = ALIAS_TYPE_PARAMETER;
      continue;
    }
    // Tested last, so a variable or parameter that is itself called "time" takes precedence. Only
    // the real aliases allow it.
    if (allowTime && target == "time") {
      // Time has no place in the arrays, so nameID is not set.
      alias->aliasType = ALIAS_TYPE_TIME;
      continue;
    }
    messageClose(LOG_DEBUG);
    // The error is signalled by the return value alone; errors->failed stays 0 here.
    snprintf(errors->message, errors->messageSize, "%s Alias variable %s not found.", kind, target.c_str());
    return 1;
  }
  messageClose(LOG_DEBUG);
  return 0;
}

// Fills the records of all four types. Each type has its own name tables, which live only for this
// call.
int readRecords(const crv_ModelInput& input, MODEL_DATA* md, crv_ValueErrors* errors) {
  TypeNames real, integer, boolean, string;
  const long nx = md->nStates;
  const long ny = md->nVariablesReal - 2 * nx;

  // States, derivatives and algebraics share one array. With nx = 3, index 1 of each goes to
  // positions 1, 3 + 1 = 4 and 6 + 1 = 7. The chain of || stops at the first group that fails, and
  // the records after it stay as they were.
  if (readGroup("real states", input.rSta, nx, md->realVarsData, 0, real.variables, errors) ||
      readGroup("real state derivatives", input.rDer, nx, md->realVarsData, nx, real.variables, errors) ||
      readGroup("real algebraics", input.rAlg, ny, md->realVarsData, 2 * nx, real.variables, errors) ||
      readGroup("integer variables", input.iAlg, md->nVariablesInteger, md->integerVarsData, 0, integer.variables,
                errors) ||
      readGroup("boolean variables", input.bAlg, md->nVariablesBoolean, md->booleanVarsData, 0, boolean.variables,
                errors) ||
      readGroup("string variables", input.sAlg, md->nVariablesString, md->stringVarsData, 0, string.variables,
                errors) ||
      readGroup("real parameters", input.rPar, md->nParametersReal, md->realParameterData, 0, real.parameters,
                errors) ||
      readGroup("integer parameters", input.iPar, md->nParametersInteger, md->integerParameterData, 0,
                integer.parameters, errors) ||
      readGroup("boolean parameters", input.bPar, md->nParametersBoolean, md->booleanParameterData, 0,
                boolean.parameters, errors) ||
      readGroup("string parameters", input.sPar, md->nParametersString, md->stringParameterData, 0, string.parameters,
                errors))
    return 1;

  // Runs after all groups, because an alias may also refer to a parameter, and the parameters are
  // read last.
  return readAliases("real", "Real", input.rAli, md->nAliasReal, md->realAlias, real, 1, errors) ||
         readAliases("integer", "Integer", input.iAli, md->nAliasInteger, md->integerAlias, integer, 0, errors) ||
         readAliases("boolean", "Boolean", input.bAli, md->nAliasBoolean, md->booleanAlias, boolean, 0, errors) ||
         readAliases("string", "String", input.sAli, md->nAliasString, md->stringAlias, string, 0, errors);
}

// Keeps "not given" (null) apart from "given without a value" (empty text), a difference the
// override step relies on.
const char* flagValueOrNull(int flag) {
  if (!crv_flag[flag]) return NULL;
  return crv_flagValue[flag] ? crv_flagValue[flag] : "";
}

/* The whole read. Never long-jumps; returns 0, or 1 with the error text. */
int readSetup(MODEL_DATA* md, SIMULATION_INFO* si, char* message, size_t messageSize) {
  try {
    // Declared inside the try block, so that the maps are gone before the caller raises an error.
    crv_ModelInput input;
    std::string fileName;
    std::string source;
    if (parseDocument(md, input, fileName, source, message, messageSize)) return 1;
    // Has to come between parsing and conversion: overridden texts then pass the same conversion
    // and checks as those of the document.
    if (crv_doOverride_checked(input, md, flagValueOrNull(FLAG_OVERRIDE), flagValueOrNull(FLAG_OVERRIDE_FILE), message,
                               messageSize))
      return 1;
    // Points into source, which therefore has to stay unchanged until the records are read.
    crv_ValueErrors errors = {source.c_str(), message, messageSize, 0};
    if (readExperiment(input, si, &errors)) return 1;
    if (checkCounts(input, md, &errors)) return 1;
    if (checkClassIndexes(input, md, message, messageSize)) return 1;
    return readRecords(input, md, &errors);
  } catch (const std::exception& e) {
    snprintf(message, messageSize, "simulation_input_xml: Error: %s while reading the setup document", e.what());
    return 1;
  }
}

/* The words a numeric attribute may hold for 1 and 0. */
int booleanWord(const std::string& text, int* bit) {
  // The match is exact, without trimming: " true " is no word here, and the number conversion then
  // rejects it. *bit is set only on success.
  if (text == "true" || text == "false") {
    *bit = text == "true";
    return 1;
  }
  return 0;
}

}  // namespace

/* ---------------------------------------------------------------- interface */

const char* crv_real_text_problem(const std::string& text, double fallback, int allowInfinity, double* value) {
  *value = fallback;
  // An empty text is no error but asks for the fallback, which is already stored.
  if (text.empty()) return nullptr;
  int bit;
  if (booleanWord(text, &bit)) {
    *value = bit;
    return nullptr;
  }
  const std::string number = trimmed(text);
  // Blanks alone are not the same as an empty text: " " is an error, "" takes the fallback.
  if (number.empty()) return NOT_A_REAL;
  char* end = nullptr;
  errno = 0;
  double v = strtod(number.c_str(), &end);
  // The number must use up the whole text: "1e3" gives 1000, while "1.5x" stops at the x and is
  // rejected.
  if (end == number.c_str() || *end != '\0') return NOT_A_REAL;
  if (isnan(v)) return "is NaN, which is not allowed here";
  /* A range error with a finite result is an underflow: the nearest value is
   * a fine reading of it. */
  if (isinf(v)) {
    // Tells the two sources of an infinity apart: "1e999" overflows and sets ERANGE, "inf" is a
    // written infinity and leaves errno at 0. An overflow is refused even where infinities are
    // allowed.
    if (errno == ERANGE) return "is too large for a real number";
    if (!allowInfinity) return "is infinite, which is not allowed here";
  }
  *value = v;
  return nullptr;
}

const char* crv_integer_text_problem(const std::string& text, long fallback, long min, long max, long* value) {
  *value = fallback;
  if (text.empty()) return nullptr;
  int bit;
  // The words give 1 and 0 without the range test below.
  if (booleanWord(text, &bit)) {
    *value = bit;
    return nullptr;
  }
  const std::string number = trimmed(text);
  if (number.empty()) return NOT_AN_INTEGER;
  char* end = nullptr;
  errno = 0;
  // Base 10 is fixed: "010" is ten, and "0x10" stops at the x and is rejected, as is "3.0" at its
  // point.
  long v = strtol(number.c_str(), &end, 10);
  if (end == number.c_str() || *end != '\0') return NOT_AN_INTEGER;
  // On overflow strtol returns the nearest long limit. With a range of LONG_MIN to LONG_MAX that
  // value would pass both comparisons, so errno has to be tested too.
  if (errno == ERANGE || v < min || v > max) {
    return min == INT_MIN && max == INT_MAX ? "is out of the range of a 32-bit integer" : "is out of range";
  }
  *value = v;
  return nullptr;
}

// Fills the parts that variables, parameters and aliases have in common. The texts are new malloc
// copies, empty where the attribute is missing.
void read_var_info(const crv_AttributeMap& attributes, VAR_INFO* info, crv_ValueErrors* errors) {
  const ValueReader v{attributes, "ScalarVariable", lookup(attributes, "name").c_str(), errors};
  info->id = v.toInt("valueReference", 0);
  info->name = copyText(lookup(attributes, "name"));
  info->comment = copyText(lookup(attributes, "description"));
  info->info.filename = copyText(lookup(attributes, "fileName"));
  info->info.lineStart = v.toInt("startLine", 0);
  info->info.colStart = v.toInt("startColumn", 0);
  info->info.lineEnd = v.toInt("endLine", 0);
  info->info.colEnd = v.toInt("endColumn", 0);
  /* The consumers print "readonly" for a nonzero field; the document says
   * whether the file is writable. */
  info->info.readonly = lookup(attributes, "fileWritable") == "true" ? 0 : 1;
}

void read_var_attribute(const crv_AttributeMap& attributes, REAL_ATTRIBUTE* a, crv_ValueErrors* errors) {
  const ValueReader v{attributes, "Real", lookup(attributes, "name").c_str(), errors};
  a->useStart = toFlag(lookup(attributes, "useStart"));
  a->start = v.real("start", 0.0);
  a->fixed = toFlag(lookup(attributes, "fixed"));
  a->useNominal = toFlag(lookup(attributes, "useNominal"));
  a->nominal = v.real("nominal", 1.0);
  /* An unbounded side may be written as an infinity. */
  a->min = v.real("min", REAL_MIN, 1);
  a->max = v.real("max", REAL_MAX, 1);
  if (a->min > a->max) v.emptyRange(a->max);
  infoStreamPrint(LOG_DEBUG, 0, "Real %s(%sstart=%g%s, fixed=%s, %snominal=%g%s, min=%g, max=%g)",
                  lookup(attributes, "name").c_str(), openBrace(a->useStart), a->start, closeBrace(a->useStart),
                  crv_bool_text(a->fixed), openBrace(a->useNominal), a->nominal, closeBrace(a->useNominal), a->min,
                  a->max);
}

void read_var_attribute(const crv_AttributeMap& attributes, INTEGER_ATTRIBUTE* a, crv_ValueErrors* errors) {
  const ValueReader v{attributes, "Integer", lookup(attributes, "name").c_str(), errors};
  a->useStart = toFlag(lookup(attributes, "useStart"));
  a->start = v.toInt("start", 0);
  a->fixed = toFlag(lookup(attributes, "fixed"));
  a->min = v.toInt("min", (long)INTEGER_MIN);
  a->max = v.toInt("max", (long)INTEGER_MAX);
  if (a->min > a->max) v.emptyRange(a->max);
  infoStreamPrint(LOG_DEBUG, 0, "Integer %s(%sstart=%ld%s, fixed=%s, min=%ld, max=%ld)",
                  lookup(attributes, "name").c_str(), openBrace(a->useStart), (long)a->start, closeBrace(a->useStart),
                  crv_bool_text(a->fixed), (long)a->min, (long)a->max);
}

// Takes the error record only to match the other overloads. No text is refused, since everything
// but "true" reads as false.
void read_var_attribute(const crv_AttributeMap& attributes, BOOLEAN_ATTRIBUTE* a, crv_ValueErrors*) {
  a->useStart = toFlag(lookup(attributes, "useStart"));
  a->start = toFlag(lookup(attributes, "start"));
  a->fixed = toFlag(lookup(attributes, "fixed"));
  infoStreamPrint(LOG_DEBUG, 0, "Boolean %s(%sstart=%s%s, fixed=%s)", lookup(attributes, "name").c_str(),
                  openBrace(a->useStart), crv_bool_text(a->start), closeBrace(a->useStart), crv_bool_text(a->fixed));
}

// The start text is a malloc copy held by the record, and crv_free_input_xml_texts releases it.
void read_var_attribute(const crv_AttributeMap& attributes, STRING_ATTRIBUTE* a, crv_ValueErrors*) {
  a->useStart = toFlag(lookup(attributes, "useStart"));
  a->start = copyText(lookup(attributes, "start"));
  infoStreamPrint(LOG_DEBUG, 0, "String %s(%sstart=%s%s)", lookup(attributes, "name").c_str(), openBrace(a->useStart),
                  crv_or_empty(a->start), closeBrace(a->useStart));
}

// When the error is raised, settings and records may be partly filled, depending on the step that
// failed.
void read_input_xml(MODEL_DATA* modelData, SIMULATION_INFO* simulationInfo) {
  char message[CRV_MESSAGE_BUFFER_SIZE];
  message[0] = '\0';
  if (readSetup(modelData, simulationInfo, message, sizeof(message))) throwStreamPrint(NULL, "%s", message);
}

// Releases the setting texts and the string start values, but not the arrays that hold them. Each
// pointer is set to null after its release, so a second call does no harm. Either argument may be
// null.
void crv_free_input_xml_texts(MODEL_DATA* modelData, SIMULATION_INFO* simulationInfo) {
  if (simulationInfo) {
    free((void*)simulationInfo->solverMethod);
    simulationInfo->solverMethod = NULL;
    free((void*)simulationInfo->outputFormat);
    simulationInfo->outputFormat = NULL;
    free((void*)simulationInfo->variableFilter);
    simulationInfo->variableFilter = NULL;
    free((void*)simulationInfo->CORVANTHOME);
    simulationInfo->CORVANTHOME = NULL;
  }
  if (modelData) {
    if (modelData->stringVarsData) {
      // Uses the model's count, so it must still be the one the array was made for. Only string
      // start values are visited, as the other types keep theirs as plain numbers.
      for (long i = 0; i < modelData->nVariablesString; ++i) {
        free((void*)modelData->stringVarsData[i].attribute.start);
        modelData->stringVarsData[i].attribute.start = NULL;
      }
    }
    if (modelData->stringParameterData) {
      for (long i = 0; i < modelData->nParametersString; ++i) {
        free((void*)modelData->stringParameterData[i].attribute.start);
        modelData->stringParameterData[i].attribute.start = NULL;
      }
    }
  }
}

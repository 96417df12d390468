#include "simulation/setup_document_reader.h"

#include <expat.h>
#include <float.h>
#include <limits.h>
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

const double REAL_MIN = -DBL_MAX;
const double REAL_MAX = DBL_MAX;
const double INTEGER_MIN = -2147483648.0;
const double INTEGER_MAX = 2147483647.0;

/* Embedded documents are several kB; the log message buffer would cut off the
 * expat error that follows them, so the warning quotes only their start. */
const size_t QUOTED_TEXT_MAX = 200;

const std::string& emptyText() {
  static const std::string empty;
  return empty;
}

const std::string& lookup(const crv_AttributeMap& attributes, const char* key) {
  crv_AttributeMap::const_iterator it = attributes.find(key);
  return it == attributes.end() ? emptyText() : it->second;
}

crv_bool toFlag(const std::string& text) { return text == "true" ? 1 : 0; }

double toReal(const std::string& text, double fallback) {
  if (text.empty()) return fallback;
  if (text == "true") return 1.0;
  if (text == "false") return 0.0;
  return strtod(text.c_str(), NULL);
}

long toLong(const std::string& text, long fallback) {
  if (text.empty()) return fallback;
  if (text == "true") return 1;
  if (text == "false") return 0;
  return strtol(text.c_str(), NULL, 10);
}

/* The int fields of the records: out-of-range numbers saturate instead of
 * wrapping. */
int toInt(const std::string& text, long fallback) {
  long value = toLong(text, fallback);
  if (value < INT_MIN) return INT_MIN;
  if (value > INT_MAX) return INT_MAX;
  return (int)value;
}

char* copyText(const std::string& text) {
  char* copy = (char*)malloc(text.size() + 1);
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

const char* openBrace(crv_bool use) { return use ? "" : "{"; }
const char* closeBrace(crv_bool use) { return use ? "" : "}"; }


/* ------------------------------------------------------------------ parsing */

struct ParseState {
  crv_ModelInput* input;
  XML_Parser parser;
  int failed;
  char message[CRV_MESSAGE_BUFFER_SIZE];
};

void stopParsing(ParseState* state) {
  state->failed = 1;
  XML_StopParser(state->parser, XML_FALSE);
}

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

void storeAttributes(crv_AttributeMap& target, const XML_Char** attr) {
  for (int i = 0; attr[i] && attr[i + 1]; i += 2) target[attr[i]] = attr[i + 1];
}

void startElementBody(ParseState* state, const char* name, const XML_Char** attr) {
  crv_ModelInput& input = *state->input;
  if (!strcmp(name, "fmiModelDescription")) {
    storeAttributes(input.modelDescription, attr);
  } else if (!strcmp(name, "DefaultExperiment")) {
    storeAttributes(input.defaultExperiment, attr);
  } else if (!strcmp(name, "ScalarVariable")) {
    crv_AttributeMap attributes;
    storeAttributes(attributes, attr);
    input.lastClassIndex = -1;
    input.lastClassMap = nullptr;
    input.lastClassIndex = strtol(lookup(attributes, "classIndex").c_str(), NULL, 10);
    const std::string& classType = lookup(attributes, "classType");
    crv_ClassMap* map = classMapByName(input, classType);
    if (!map) {
      snprintf(state->message, sizeof(state->message),
                 "simulation_input_xml: error reading the xml file, found unknown class: %s  for variable: %s",
                 classType.c_str(), lookup(attributes, "name").c_str());
      stopParsing(state);
      return;
    }
    input.lastClassMap = map;
    (*map)[input.lastClassIndex] = std::move(attributes);
  } else if (!strcmp(name, "Real") || !strcmp(name, "Integer") || !strcmp(name, "Boolean") || !strcmp(name, "String")) {
    /* A type element before the first ScalarVariable belongs to nothing. */
    if (!input.lastClassMap) return;
    crv_AttributeMap& attributes = (*input.lastClassMap)[input.lastClassIndex];
    storeAttributes(attributes, attr);
    attributes["variableType"] = name;
  }
}

void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** attr) {
  ParseState* state = (ParseState*)userData;
  if (state->failed) return;
  try {
    startElementBody(state, name, attr);
  } catch (const std::exception& e) {
    /* No C++ exception may unwind through expat's frames. */
    snprintf(state->message, sizeof(state->message),
               "simulation_input_xml: Error: %s while reading the setup document", e.what());
    stopParsing(state);
  }
}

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

void quoteText(const char* text, char* buffer, size_t size) {
  size_t n = strlen(text);
  if (n <= QUOTED_TEXT_MAX) {
    snprintf(buffer, size, "%s", text);
  } else {
    snprintf(buffer, size, "%.*s...", (int)QUOTED_TEXT_MAX, text);
  }
}

/* Parses the document into input. Returns 0, or 1 with the error text. */
int parseDocument(MODEL_DATA* modelData, crv_ModelInput& input, std::string& fileName, char* message,
                  size_t messageSize) {
  ParseResources res;
  const char* text = modelData->initXMLData;
  if (!text) {
    fileName = (crv_flag[FLAG_F] && crv_flagValue[FLAG_F])
                   ? std::string(crv_flagValue[FLAG_F])
                   : std::string(crv_or_empty(modelData->modelFilePrefix)) + "_init.xml";
    res.file = fopen(fileName.c_str(), "r");
    if (!res.file) {
      snprintf(message, messageSize,
                 "simulation_input_xml: Error: can not read file %s as setup file to the generated simulation code.",
                 fileName.c_str());
      return 1;
    }
  }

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
  state->failed = 0;
  state->message[0] = '\0';
  XML_SetUserData(res.parser, state);
  XML_SetElementHandler(res.parser, startElement, endElement);

  int status = 0;
  if (text) {
    size_t length = strlen(text);
    if (length > (size_t)INT_MAX) {
      snprintf(message, messageSize, "simulation_input_xml: Error: the setup document is too long");
      status = 1;
    } else if (XML_Parse(res.parser, text, (int)length, 1) == XML_STATUS_ERROR && !state->failed) {
      const char* error = XML_ErrorString(XML_GetErrorCode(res.parser));
      unsigned long line = (unsigned long)XML_GetCurrentLineNumber(res.parser);
      fprintf(stderr, "%s, %s %lu\n", text, error, line);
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
      int final = n < sizeof(buffer);
      if (XML_Parse(res.parser, buffer, (int)n, final) == XML_STATUS_ERROR) {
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
  if (state->failed) {
    snprintf(message, messageSize, "%s", state->message);
    status = 1;
  }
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

void readExperiment(const crv_ModelInput& input, SIMULATION_INFO* si) {
  const crv_AttributeMap& de = input.defaultExperiment;
  infoStreamPrint(LOG_SIMULATION, 1, "read all the DefaultExperiment values:");
  si->startTime = toReal(lookup(de, "startTime"), 0.0);
  infoStreamPrint(LOG_SIMULATION, 0, "startTime = %g", si->startTime);
  si->stopTime = toReal(lookup(de, "stopTime"), 1.0);
  infoStreamPrint(LOG_SIMULATION, 0, "stopTime = %g", si->stopTime);
  si->stepSize = toReal(lookup(de, "stepSize"), (si->stopTime - si->startTime) / 500);
  infoStreamPrint(LOG_SIMULATION, 0, "stepSize = %g", si->stepSize);
  si->tolerance = toReal(lookup(de, "tolerance"), 1e-5);
  infoStreamPrint(LOG_SIMULATION, 0, "tolerance = %g", si->tolerance);
  si->solverMethod = copyText(lookup(de, "solver"));
  infoStreamPrint(LOG_SIMULATION, 0, "solver method: %s", crv_or_empty(si->solverMethod));
  si->outputFormat = copyText(lookup(de, "outputFormat"));
  infoStreamPrint(LOG_SIMULATION, 0, "output format: %s", crv_or_empty(si->outputFormat));
  si->variableFilter = copyText(lookup(de, "variableFilter"));
  infoStreamPrint(LOG_SIMULATION, 0, "variable filter: %s", crv_or_empty(si->variableFilter));
  si->CORVANTHOME = copyText(lookup(input.modelDescription, "CORVANTHOME"));
  infoStreamPrint(LOG_SIMULATION, 0, "CORVANTHOME: %s", crv_or_empty(si->CORVANTHOME));
  messageClose(LOG_SIMULATION);
}

int checkCounts(const crv_ModelInput& input, const MODEL_DATA* md, char* message, size_t messageSize) {
  const crv_AttributeMap& d = input.modelDescription;
  long nx = toLong(lookup(d, "numberOfContinuousStates"), 0);
  long ny = toLong(lookup(d, "numberOfRealAlgebraicVariables"), 0);
  long np = toLong(lookup(d, "numberOfRealParameters"), 0);
  long npint = toLong(lookup(d, "numberOfIntegerParameters"), 0);
  long nyint = toLong(lookup(d, "numberOfIntegerAlgebraicVariables"), 0);
  long npbool = toLong(lookup(d, "numberOfBooleanParameters"), 0);
  long nybool = toLong(lookup(d, "numberOfBooleanAlgebraicVariables"), 0);
  long npstr = toLong(lookup(d, "numberOfStringParameters"), 0);
  long nystr = toLong(lookup(d, "numberOfStringAlgebraicVariables"), 0);
  long modelNy = md->nVariablesReal - 2 * md->nStates;
  if (nx == md->nStates && ny == modelNy && np == md->nParametersReal && npint == md->nParametersInteger &&
      nyint == md->nVariablesInteger && npbool == md->nParametersBoolean && nybool == md->nVariablesBoolean &&
      npstr == md->nParametersString && nystr == md->nVariablesString) {
    return 0;
  }
  /* A runtime error, not the end of the process: an FMU host must survive a
   * mismatched document; the standalone driver turns the error into -1. */
  if (ACTIVE_STREAM(LOG_SIMULATION) || crv_flag[FLAG_W]) {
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

const crv_AttributeMap& entryOf(const crv_ClassMap& map, long index) {
  static const crv_AttributeMap empty;
  crv_ClassMap::const_iterator it = map.find(index);
  return it == map.end() ? empty : it->second;
}

template <typename RECORD>
void readGroup(const char* label, const crv_ClassMap& map, long count, RECORD* records, long offset,
               NameIndexes& names) {
  infoStreamPrint(LOG_DEBUG, 1, "read xml file for %s", label);
  const int emitProtected = crv_flag[FLAG_EMIT_PROTECTED];
  for (long i = 0; i < count; ++i) {
    const crv_AttributeMap& attributes = entryOf(map, i);
    RECORD* record = &records[offset + i];
    read_var_info(attributes, &record->info);
    read_var_attribute(attributes, &record->attribute);
    const char* name = crv_or_empty(record->info.name);
    if (name[0] == '$') {
      record->filterOutput = 1;
    } else if (!emitProtected && lookup(attributes, "isProtected") == "true") {
      infoStreamPrint(LOG_DEBUG, 0, "filtering protected variable %s", name);
      record->filterOutput = 1;
    }
    names[name] = offset + i;
  }
  messageClose(LOG_DEBUG);
}

int readAliases(const char* label, const char* kind, const crv_ClassMap& map, long count, ALIAS_INFO* aliases,
                const NameIndexes& variables, long nVariables, const NameIndexes& parameters, long nParameters,
                int allowTime, char* message, size_t messageSize) {
  infoStreamPrint(LOG_DEBUG, 1, "read xml file for %s alias vars", label);
  for (long i = 0; i < count; ++i) {
    const crv_AttributeMap& attributes = entryOf(map, i);
    ALIAS_INFO* alias = &aliases[i];
    read_var_info(attributes, &alias->info);
    alias->negate = lookup(attributes, "alias") == "negatedAlias" ? 1 : 0;
    const char* name = crv_or_empty(alias->info.name);
    infoStreamPrint(LOG_DEBUG, 0, "read for %s negated %d from setup file", name, alias->negate);
    if (name[0] == '$') alias->filterOutput = 1;

    /* The name maps hold all four types together; an index that lies beyond
     * the arrays of the alias's own type would be read out of bounds later. */
    const std::string& target = lookup(attributes, "aliasVariable");
    NameIndexes::const_iterator it = variables.find(target);
    if (it != variables.end() && it->second < nVariables) {
      alias->nameID = (int)it->second;
      alias->aliasType = ALIAS_TYPE_VARIABLE;
      continue;
    }
    it = parameters.find(target);
    if (it != parameters.end() && it->second < nParameters) {
      alias->nameID = (int)it->second;
      alias->aliasType = ALIAS_TYPE_PARAMETER;
      continue;
    }
    if (allowTime && target == "time") {
      alias->aliasType = ALIAS_TYPE_TIME;
      continue;
    }
    messageClose(LOG_DEBUG);
    snprintf(message, messageSize, "%s Alias variable %s not found.", kind, target.c_str());
    return 1;
  }
  messageClose(LOG_DEBUG);
  return 0;
}

int readRecords(const crv_ModelInput& input, MODEL_DATA* md, char* message, size_t messageSize) {
  NameIndexes variableIndexes;
  NameIndexes parameterIndexes;
  const long nx = md->nStates;
  const long ny = md->nVariablesReal - 2 * nx;

  readGroup("real states", input.rSta, nx, md->realVarsData, 0, variableIndexes);
  readGroup("real state derivatives", input.rDer, nx, md->realVarsData, nx, variableIndexes);
  readGroup("real algebraics", input.rAlg, ny, md->realVarsData, 2 * nx, variableIndexes);
  readGroup("integer variables", input.iAlg, md->nVariablesInteger, md->integerVarsData, 0, variableIndexes);
  readGroup("boolean variables", input.bAlg, md->nVariablesBoolean, md->booleanVarsData, 0, variableIndexes);
  readGroup("string variables", input.sAlg, md->nVariablesString, md->stringVarsData, 0, variableIndexes);
  readGroup("real parameters", input.rPar, md->nParametersReal, md->realParameterData, 0, parameterIndexes);
  readGroup("integer parameters", input.iPar, md->nParametersInteger, md->integerParameterData, 0, parameterIndexes);
  readGroup("boolean parameters", input.bPar, md->nParametersBoolean, md->booleanParameterData, 0, parameterIndexes);
  readGroup("string parameters", input.sPar, md->nParametersString, md->stringParameterData, 0, parameterIndexes);

  if (readAliases("real", "Real", input.rAli, md->nAliasReal, md->realAlias, variableIndexes, md->nVariablesReal,
                  parameterIndexes, md->nParametersReal, 1, message, messageSize))
    return 1;
  if (readAliases("integer", "Integer", input.iAli, md->nAliasInteger, md->integerAlias, variableIndexes,
                  md->nVariablesInteger, parameterIndexes, md->nParametersInteger, 0, message, messageSize))
    return 1;
  if (readAliases("boolean", "Boolean", input.bAli, md->nAliasBoolean, md->booleanAlias, variableIndexes,
                  md->nVariablesBoolean, parameterIndexes, md->nParametersBoolean, 0, message, messageSize))
    return 1;
  if (readAliases("string", "String", input.sAli, md->nAliasString, md->stringAlias, variableIndexes,
                  md->nVariablesString, parameterIndexes, md->nParametersString, 0, message, messageSize))
    return 1;
  return 0;
}

const char* flagValueOrNull(int flag) {
  if (!crv_flag[flag]) return NULL;
  return crv_flagValue[flag] ? crv_flagValue[flag] : "";
}

/* The whole read. Never long-jumps; returns 0, or 1 with the error text. */
int readSetup(MODEL_DATA* md, SIMULATION_INFO* si, char* message, size_t messageSize) {
  try {
    crv_ModelInput input;
    std::string fileName;
    if (parseDocument(md, input, fileName, message, messageSize)) return 1;
    if (crv_doOverride_checked(input, md, flagValueOrNull(FLAG_OVERRIDE), flagValueOrNull(FLAG_OVERRIDE_FILE), message,
                               messageSize))
      return 1;
    readExperiment(input, si);
    if (checkCounts(input, md, message, messageSize)) return 1;
    if (checkClassIndexes(input, md, message, messageSize)) return 1;
    return readRecords(input, md, message, messageSize);
  } catch (const std::exception& e) {
    snprintf(message, messageSize, "simulation_input_xml: Error: %s while reading the setup document", e.what());
    return 1;
  }
}

}  // namespace

/* ---------------------------------------------------------------- interface */

void read_var_info(const crv_AttributeMap& attributes, VAR_INFO* info) {
  info->id = toInt(lookup(attributes, "valueReference"), 0);
  info->name = copyText(lookup(attributes, "name"));
  info->comment = copyText(lookup(attributes, "description"));
  info->info.filename = copyText(lookup(attributes, "fileName"));
  info->info.lineStart = toInt(lookup(attributes, "startLine"), 0);
  info->info.colStart = toInt(lookup(attributes, "startColumn"), 0);
  info->info.lineEnd = toInt(lookup(attributes, "endLine"), 0);
  info->info.colEnd = toInt(lookup(attributes, "endColumn"), 0);
  /* The consumers print "readonly" for a nonzero field; the document says
   * whether the file is writable. */
  info->info.readonly = lookup(attributes, "fileWritable") == "true" ? 0 : 1;
}

void read_var_attribute(const crv_AttributeMap& attributes, REAL_ATTRIBUTE* a) {
  a->useStart = toFlag(lookup(attributes, "useStart"));
  a->start = toReal(lookup(attributes, "start"), 0.0);
  a->fixed = toFlag(lookup(attributes, "fixed"));
  a->useNominal = toFlag(lookup(attributes, "useNominal"));
  a->nominal = toReal(lookup(attributes, "nominal"), 1.0);
  a->min = toReal(lookup(attributes, "min"), REAL_MIN);
  a->max = toReal(lookup(attributes, "max"), REAL_MAX);
  infoStreamPrint(LOG_DEBUG, 0, "Real %s(%sstart=%g%s, fixed=%s, %snominal=%g%s, min=%g, max=%g)",
                  lookup(attributes, "name").c_str(), openBrace(a->useStart), a->start, closeBrace(a->useStart),
                  crv_bool_text(a->fixed), openBrace(a->useNominal), a->nominal, closeBrace(a->useNominal), a->min, a->max);
}

void read_var_attribute(const crv_AttributeMap& attributes, INTEGER_ATTRIBUTE* a) {
  a->useStart = toFlag(lookup(attributes, "useStart"));
  a->start = toInt(lookup(attributes, "start"), 0);
  a->fixed = toFlag(lookup(attributes, "fixed"));
  a->min = toInt(lookup(attributes, "min"), (long)INTEGER_MIN);
  a->max = toInt(lookup(attributes, "max"), (long)INTEGER_MAX);
  infoStreamPrint(LOG_DEBUG, 0, "Integer %s(%sstart=%ld%s, fixed=%s, min=%ld, max=%ld)",
                  lookup(attributes, "name").c_str(), openBrace(a->useStart), (long)a->start, closeBrace(a->useStart),
                  crv_bool_text(a->fixed), (long)a->min, (long)a->max);
}

void read_var_attribute(const crv_AttributeMap& attributes, BOOLEAN_ATTRIBUTE* a) {
  a->useStart = toFlag(lookup(attributes, "useStart"));
  a->start = toFlag(lookup(attributes, "start"));
  a->fixed = toFlag(lookup(attributes, "fixed"));
  infoStreamPrint(LOG_DEBUG, 0, "Boolean %s(%sstart=%s%s, fixed=%s)", lookup(attributes, "name").c_str(),
                  openBrace(a->useStart), crv_bool_text(a->start), closeBrace(a->useStart), crv_bool_text(a->fixed));
}

void read_var_attribute(const crv_AttributeMap& attributes, STRING_ATTRIBUTE* a) {
  a->useStart = toFlag(lookup(attributes, "useStart"));
  a->start = copyText(lookup(attributes, "start"));
  infoStreamPrint(LOG_DEBUG, 0, "String %s(%sstart=%s%s)", lookup(attributes, "name").c_str(), openBrace(a->useStart),
                  crv_or_empty(a->start), closeBrace(a->useStart));
}

void read_input_xml(MODEL_DATA* modelData, SIMULATION_INFO* simulationInfo) {
  char message[CRV_MESSAGE_BUFFER_SIZE];
  message[0] = '\0';
  if (readSetup(modelData, simulationInfo, message, sizeof(message))) throwStreamPrint(NULL, "%s", message);
}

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

#include "simulation/setting_overrides.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <map>

#include "util/crv_input_file.h"
#include "util/error_stream.h"

namespace {

/* One override: its value text, whether the item had an equals sign at all,
 * and whether it named anything. */
struct Override {
  // Without an equals sign this holds the whole item: "x" is stored as name "x" and value "x", and
  // hasValue is what tells it from "x=x".
  std::string value;
  bool hasValue;
  bool named;      /* a setting or a variable or parameter */
  bool namedAlias; /* an alias only: it changes nothing */
};
typedef std::map<std::string, Override> OverrideTable;

/* What an entry's start text must be. */
enum ValueKind { REAL_VALUE, INTEGER_VALUE, BOOLEAN_VALUE, TEXT_VALUE, ALIAS_ENTRY };

/* What is wrong with value for kind, or null. The empty text is the default
 * only where emptyIsDefault is set (the experiment settings). */
const char* valueProblem(const std::string& value, ValueKind kind, bool emptyIsDefault) {
  // A text takes whatever was given, the empty text included.
  if (kind == TEXT_VALUE || kind == ALIAS_ENTRY) return nullptr;
  // Tested here because the two number checks below read an empty text as "use the fallback" and
  // would report no problem.
  if (value.empty()) return emptyIsDefault ? nullptr : "is empty";
  // Must be strict: the setup reader later turns every text other than "true" into false, so "1"
  // or "True" would silently become false.
  if (kind == BOOLEAN_VALUE) return value == "true" || value == "false" ? nullptr : "is neither true nor false";
  if (kind == INTEGER_VALUE) {
    long ignored;
    // Only the verdict counts here. The text itself is stored, and converted again when the
    // records are filled.
    return crv_integer_text_problem(value, 0, INT_MIN, INT_MAX, &ignored);
  }
  double ignored;
  return crv_real_text_problem(value, 0.0, 0, &ignored);
}

/* One item per line; "//" lines longer than two characters are comments. Lines
 * keep no line end: a CR before the LF (a file written on Windows) would
 * otherwise end up inside the value. The file is read with bounded memory and
 * time: a device, a pipe or an overlong file is refused. */
int readOverrideFile(const char* fileName, std::string& list, char* message, size_t messageSize) {
  char description[CRV_MESSAGE_BUFFER_SIZE];
  snprintf(description, sizeof(description), "simulation_input_xml: could not read the file given to -overrideFile=%s",
           fileName);
  CRV_INPUT_FILE in;
  const int opened = crv_input_file_open(&in, fileName, description, message, messageSize);
  if (opened == CRV_INPUT_FILE_UNOPENED) {
    snprintf(message, messageSize, "simulation_input_xml: could not open the file given to -overrideFile=%s",
             fileName);
    return 1;
  }
  if (opened != CRV_INPUT_FILE_OPENED) return 1;
  char* buffer = NULL;
  size_t capacity = 0;
  ssize_t length;
  bool first = true;
  try {
    while ((length = getline(&buffer, &capacity, in.stream)) >= 0) {
      std::string line(buffer, (size_t)length);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ltrim(line);
      if (line.size() > 2 && line.compare(0, 2, "//") == 0) continue;
      if (!first) list += ',';
      list += line;
      first = false;
    }
  } catch (...) {
    free(buffer);
    crv_input_file_close(&in);
    throw;
  }
  free(buffer);
  crv_input_file_close(&in);
  return 0;
}

// Returns 0, or 1 with the error text. Values are written as their targets are visited, so after a
// failure input may be partly overridden and must not be used further.
int applyOverrides(crv_ModelInput& input, MODEL_DATA* md, const char* overrideList, const char* overrideFileName,
                   char* message, size_t messageSize) {
  // Null means that the flag was not given. An empty text counts as given.
  if (overrideList && overrideFileName) {
    snprintf(message, messageSize,
             "simulation_input_xml: usage error you cannot have both -override and -overrideFile active at the "
             "same time. see Model -? for more info!");
    return 1;
  }
  std::string list;
  std::string origin;
  if (overrideList) {
    list = overrideList;
    origin = "-override";
  } else if (overrideFileName) {
    infoStreamPrint(LOG_SOLVER, 0, "read override values from file: %s", overrideFileName);
    if (readOverrideFile(overrideFileName, list, message, messageSize)) return 1;
    origin = std::string("-overrideFile=") + overrideFileName;
  } else {
    infoStreamPrint(LOG_SOLVER, 0, "NO override given on the command line.");
    return 0;
  }

  infoStreamPrint(LOG_SOLVER, 0, "read override values: %s", list.c_str());
  OverrideTable table;
  size_t begin = 0;
  // The test includes list.size() so that an empty list or a trailing comma gives one empty item
  // and then ends. For "a=1,b=2" (length 7) begin runs 0, 4, 8 and stops.
  while (begin <= list.size()) {
    size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(begin, end - begin);
    begin = end + 1;
    if (item.empty()) continue;
    // Only the first equals sign splits: "f=a=b" sets f to "a=b".
    size_t equals = item.find('=');
    std::string name = equals == std::string::npos ? item : item.substr(0, equals);
    std::string value = equals == std::string::npos ? item : item.substr(equals + 1);
    infoStreamPrint(LOG_SOLVER, 0, "override %s = %s", name.c_str(), value.c_str());
    // A name given twice keeps its last value: "a=1,a=2" leaves 2.
    table[name] = Override{value, equals != std::string::npos, false, false};
  }

  /* The first bad override; the rest is not applied. */
  bool failed = false;
  // Marks the item as having met a target and tells whether its value may be written. After the
  // first failure it refuses everything, which keeps the first error text.
  auto check = [&](const std::string& name, Override& o, ValueKind kind, bool emptyIsDefault) {
    if (failed) return false;
    // The text may be stored, because the reader takes no start value from alias entries.
    if (kind == ALIAS_ENTRY) {
      o.namedAlias = true;
      return true;
    }
    o.named = true;
    if (!o.hasValue) {
      snprintf(message, messageSize, "simulation_input_xml: Error: override %s (from %s) has no value: write %s=value",
               name.c_str(), origin.c_str(), name.c_str());
      failed = true;
      return false;
    }
    const char* problem = valueProblem(o.value, kind, emptyIsDefault);
    if (problem) {
      snprintf(message, messageSize, "simulation_input_xml: Error: override %s=%s (from %s): the value %s",
               name.c_str(), o.value.c_str(), origin.c_str(), problem);
      failed = true;
      return false;
    }
    return true;
  };

  // These names are also the DefaultExperiment attribute names under which readExperiment looks up
  // the values.
  static const struct {
    const char* name;
    ValueKind kind;
  } settings[] = {{"solver", TEXT_VALUE},    {"startTime", REAL_VALUE},    {"stopTime", REAL_VALUE},
                  {"stepSize", REAL_VALUE},  {"tolerance", REAL_VALUE},    {"outputFormat", TEXT_VALUE},
                  {"variableFilter", TEXT_VALUE}};
  for (const auto& setting : settings) {
    OverrideTable::iterator it = table.find(setting.name);
    if (it == table.end()) continue;
    /* An empty setting reads as the setting's default. */
    if (!check(it->first, it->second, setting.kind, true)) return 1;
    // The item stays in the table, so a model variable of the same name is overridden as well, and
    // there an empty value is an error unless it is a text.
    input.defaultExperiment[setting.name] = it->second.value;
  }

  /* Only entries the model has are visited; a missing one stays missing. */
  auto overrideEntry = [&](crv_ClassMap& map, long index, ValueKind kind) {
    crv_ClassMap::iterator entry = map.find(index);
    if (entry == map.end()) return;
    crv_AttributeMap::const_iterator name = entry->second.find("name");
    if (name == entry->second.end()) return;
    OverrideTable::iterator it = table.find(name->second);
    if (it == table.end()) return;
    if (check(it->first, it->second, kind, false)) entry->second["start"] = it->second.value;
  };
  auto overrideClass = [&overrideEntry](crv_ClassMap& map, long count, ValueKind kind) {
    for (long i = 0; i < count; ++i) overrideEntry(map, i, kind);
  };
  for (long i = 0; i < md->nStates; ++i) {
    overrideEntry(input.rSta, i, REAL_VALUE);
    overrideEntry(input.rDer, i, REAL_VALUE);
  }
  // The real variables count states, derivatives and algebraics together: 10 reals with 3 states
  // leave 10 - 6 = 4 algebraics.
  overrideClass(input.rAlg, md->nVariablesReal - 2 * md->nStates, REAL_VALUE);
  overrideClass(input.iAlg, md->nVariablesInteger, INTEGER_VALUE);
  overrideClass(input.bAlg, md->nVariablesBoolean, BOOLEAN_VALUE);
  overrideClass(input.sAlg, md->nVariablesString, TEXT_VALUE);
  overrideClass(input.rPar, md->nParametersReal, REAL_VALUE);
  overrideClass(input.iPar, md->nParametersInteger, INTEGER_VALUE);
  overrideClass(input.bPar, md->nParametersBoolean, BOOLEAN_VALUE);
  overrideClass(input.sPar, md->nParametersString, TEXT_VALUE);
  overrideClass(input.rAli, md->nAliasReal, ALIAS_ENTRY);
  overrideClass(input.iAli, md->nAliasInteger, ALIAS_ENTRY);
  overrideClass(input.bAli, md->nAliasBoolean, ALIAS_ENTRY);
  overrideClass(input.sAli, md->nAliasString, ALIAS_ENTRY);
  // The lambdas cannot return from this function, so their failure is picked up once here, before
  // the warnings.
  if (failed) return 1;

  /* A typo must not pass for an override that took effect. */
  for (const auto& item : table) {
    if (item.second.named) continue;
    if (item.second.namedAlias) {
      warningStreamPrint(LOG_STDOUT, 0,
                         "simulation_input_xml: override %s (from %s) names an alias, which has no start value of its "
                         "own; it changes nothing",
                         item.first.c_str(), origin.c_str());
    } else {
      warningStreamPrint(LOG_STDOUT, 0,
                         "simulation_input_xml: override %s (from %s) names no variable, parameter or setting of the "
                         "model; it changes nothing",
                         item.first.c_str(), origin.c_str());
    }
  }

  infoStreamPrint(LOG_SOLVER, 0, "override done!");
  return 0;
}

}  // namespace

// All-white text becomes empty. The cast in the loop is needed because isspace is undefined for
// negative character values.
std::string& ltrim(std::string& text) {
  size_t n = 0;
  while (n < text.size() && isspace((unsigned char)text[n])) ++n;
  text.erase(0, n);
  return text;
}

// Exceptions of the standard library, such as running out of memory, become an error text here, so
// callers have one way of failing to handle.
int crv_doOverride_checked(crv_ModelInput& input, MODEL_DATA* modelData, const char* overrideList,
                           const char* overrideFileName, char* message, size_t messageSize) {
  try {
    return applyOverrides(input, modelData, overrideList, overrideFileName, message, messageSize);
  } catch (const std::exception& e) {
    snprintf(message, messageSize, "simulation_input_xml: Error: %s while applying the overrides", e.what());
    return 1;
  }
}

void doOverride(crv_ModelInput& input, MODEL_DATA* modelData, const char* overrideList, const char* overrideFileName) {
  /* The C++ objects of the override step are gone before the error is raised. */
  char message[CRV_MESSAGE_BUFFER_SIZE];
  message[0] = '\0';
  if (crv_doOverride_checked(input, modelData, overrideList, overrideFileName, message, sizeof(message)))
    throwStreamPrint(NULL, "%s", message);
}

#include "simulation/setting_overrides.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <map>

#include "util/error_stream.h"

namespace {

typedef std::map<std::string, std::string> OverrideTable;


/* One item per line; "//" lines longer than two characters are comments. Lines
 * keep no line end: a CR before the LF (a file written on Windows) would
 * otherwise end up inside the value. */
int readOverrideFile(const char* fileName, std::string& list, char* message, size_t messageSize) {
  FILE* file = fopen(fileName, "r");
  if (!file) {
    snprintf(message, messageSize, "simulation_input_xml: could not open the file given to -overrideFile=%s",
               fileName);
    return 1;
  }
  char* buffer = NULL;
  size_t capacity = 0;
  ssize_t length;
  bool first = true;
  try {
    while ((length = getline(&buffer, &capacity, file)) >= 0) {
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
    fclose(file);
    throw;
  }
  free(buffer);
  fclose(file);
  return 0;
}

int applyOverrides(crv_ModelInput& input, MODEL_DATA* md, const char* overrideList, const char* overrideFileName,
                   char* message, size_t messageSize) {
  if (overrideList && overrideFileName) {
    snprintf(message, messageSize,
               "simulation_input_xml: usage error you cannot have both -override and -overrideFile active at the "
               "same time. see Model -? for more info!");
    return 1;
  }
  std::string list;
  if (overrideList) {
    list = overrideList;
  } else if (overrideFileName) {
    infoStreamPrint(LOG_SOLVER, 0, "read override values from file: %s", overrideFileName);
    if (readOverrideFile(overrideFileName, list, message, messageSize)) return 1;
  } else {
    infoStreamPrint(LOG_SOLVER, 0, "NO override given on the command line.");
    return 0;
  }

  infoStreamPrint(LOG_SOLVER, 0, "read override values: %s", list.c_str());
  OverrideTable table;
  size_t begin = 0;
  while (begin <= list.size()) {
    size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(begin, end - begin);
    begin = end + 1;
    if (item.empty()) continue;
    size_t equals = item.find('=');
    std::string name = equals == std::string::npos ? item : item.substr(0, equals);
    std::string value = equals == std::string::npos ? item : item.substr(equals + 1);
    infoStreamPrint(LOG_SOLVER, 0, "override %s = %s", name.c_str(), value.c_str());
    table[name] = value;
  }

  static const char* const settings[] = {"solver",    "startTime",    "stopTime",      "stepSize",
                                         "tolerance", "outputFormat", "variableFilter"};
  for (const char* setting : settings) {
    OverrideTable::const_iterator it = table.find(setting);
    if (it != table.end()) input.defaultExperiment[setting] = it->second;
  }

  /* Only entries the model has are visited; a missing one stays missing. */
  auto overrideEntry = [&table](crv_ClassMap& map, long index) {
    crv_ClassMap::iterator entry = map.find(index);
    if (entry == map.end()) return;
    crv_AttributeMap::const_iterator name = entry->second.find("name");
    if (name == entry->second.end()) return;
    OverrideTable::const_iterator it = table.find(name->second);
    if (it != table.end()) entry->second["start"] = it->second;
  };
  auto overrideClass = [&overrideEntry](crv_ClassMap& map, long count) {
    for (long i = 0; i < count; ++i) overrideEntry(map, i);
  };
  for (long i = 0; i < md->nStates; ++i) {
    overrideEntry(input.rSta, i);
    overrideEntry(input.rDer, i);
  }
  overrideClass(input.rAlg, md->nVariablesReal - 2 * md->nStates);
  overrideClass(input.iAlg, md->nVariablesInteger);
  overrideClass(input.bAlg, md->nVariablesBoolean);
  overrideClass(input.sAlg, md->nVariablesString);
  overrideClass(input.rPar, md->nParametersReal);
  overrideClass(input.iPar, md->nParametersInteger);
  overrideClass(input.bPar, md->nParametersBoolean);
  overrideClass(input.sPar, md->nParametersString);
  overrideClass(input.rAli, md->nAliasReal);
  overrideClass(input.iAli, md->nAliasInteger);
  overrideClass(input.bAli, md->nAliasBoolean);
  overrideClass(input.sAli, md->nAliasString);

  infoStreamPrint(LOG_SOLVER, 0, "override done!");
  return 0;
}

}  // namespace

std::string& ltrim(std::string& text) {
  size_t n = 0;
  while (n < text.size() && isspace((unsigned char)text[n])) ++n;
  text.erase(0, n);
  return text;
}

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

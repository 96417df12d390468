/* The output filter: which variables and aliases the result writer leaves
 * out. A variable is written when its own name matches or when the name of
 * one of its aliases matches; an alias only when its own name matches. */

#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/results/simulation_result.h"
#include "util/crv_text.h"

namespace {

/* regerror's text is cut to this many bytes. */
const size_t kRegexErrorSize = 2048;

bool matches(const regex_t* expression, const char* name) {
  return regexec(expression, crv_or_empty(name), 0, NULL, 0) == 0;
}

/* One type's variables, then its aliases. Targets out of range (a damaged
 * record) are left alone rather than written past. */
template <typename VAR_DATA>
void filterType(const regex_t* expression, VAR_DATA* variables, long nVariables, VAR_DATA* parameters,
                long nParameters, ALIAS_INFO* aliases, long nAliases, int parameterAliases) {
  for (long i = 0; i < nVariables; ++i) {
    if (!variables[i].filterOutput) variables[i].filterOutput = !matches(expression, variables[i].info.name);
  }
  for (long i = 0; i < nAliases; ++i) {
    ALIAS_INFO* alias = &aliases[i];
    if (alias->filterOutput || alias->aliasType == ALIAS_TYPE_TIME) continue;
    if (alias->aliasType != ALIAS_TYPE_VARIABLE && alias->aliasType != ALIAS_TYPE_PARAMETER) continue;
    const bool match = matches(expression, alias->info.name);
    alias->filterOutput = !match;
    if (!match) continue;
    if (alias->aliasType == ALIAS_TYPE_VARIABLE) {
      if (alias->nameID >= 0 && alias->nameID < nVariables) variables[alias->nameID].filterOutput = 0;
    } else if (parameterAliases) {
      if (alias->nameID >= 0 && alias->nameID < nParameters) parameters[alias->nameID].filterOutput = 0;
    }
  }
}

}  // namespace

void initializeOutputFilter(MODEL_DATA* modelData, const char* variableFilter, int parameterAliases) {
  /* The filter must match a whole name; the group keeps an alternation inside
   * the anchors. */
  const char* filter = crv_or_empty(variableFilter);
  size_t size = strlen("^()$") + strlen(filter) + 1;
  char* pattern = (char*)malloc(size);
  if (!pattern) {
    fprintf(stderr, "Failed to compile regular expression: out of memory. Defaulting to outputting all variables.\n");
    return;
  }
  snprintf(pattern, size, "^(%s)$", filter);

  /* The placeholder state of a model without states is never written. */
  if (modelData->nStates > 0 && modelData->nVariablesReal > modelData->nStates &&
      strcmp(crv_or_empty(modelData->realVarsData[0].info.name), "$dummy") == 0) {
    modelData->realVarsData[0].filterOutput = 1;
    modelData->realVarsData[modelData->nStates].filterOutput = 1;
  }

  regex_t expression;
  int rc = regcomp(&expression, pattern, REG_EXTENDED | REG_NOSUB);
  if (rc != 0) {
    char error[kRegexErrorSize];
    regerror(rc, &expression, error, sizeof(error));
    fprintf(stderr,
            "Failed to compile regular expression: %s with error: %s. Defaulting to outputting all variables.\n",
            pattern, error);
    free(pattern);
    return;
  }
  free(pattern);

  filterType(&expression, modelData->realVarsData, modelData->nVariablesReal, modelData->realParameterData,
             modelData->nParametersReal, modelData->realAlias, modelData->nAliasReal, parameterAliases);
  filterType(&expression, modelData->integerVarsData, modelData->nVariablesInteger, modelData->integerParameterData,
             modelData->nParametersInteger, modelData->integerAlias, modelData->nAliasInteger, parameterAliases);
  filterType(&expression, modelData->booleanVarsData, modelData->nVariablesBoolean, modelData->booleanParameterData,
             modelData->nParametersBoolean, modelData->booleanAlias, modelData->nAliasBoolean, parameterAliases);
  filterType(&expression, modelData->stringVarsData, modelData->nVariablesString, modelData->stringParameterData,
             modelData->nParametersString, modelData->stringAlias, modelData->nAliasString, parameterAliases);
  regfree(&expression);
}

#ifndef CRV_SIMULATION_RESULT_VALUES_H
#define CRV_SIMULATION_RESULT_VALUES_H
/* The values the writers store for an alias of the current point, one rule
 * for every writer: a time alias reads the time, a parameter alias the
 * parameter of its own type, any other the variable; a negated alias changes
 * the sign, and a negated boolean is 1 unless its target holds 1.
 *
 * The setup-document reader guarantees nameID addresses the array of the
 * alias's own type, and that only real aliases name the time. */

#include <stddef.h>

#include "simulation/simulation_data.h"

/* An alias of a variable or of time that passed the filter: the rows the
 * text and stream writers give their own column. */
static inline int crv_result_alias_shown(const ALIAS_INFO* alias) {
  return !alias->filterOutput && alias->aliasType != ALIAS_TYPE_PARAMETER;
}

static inline double crv_real_alias_value(const ALIAS_INFO* alias, const SIMULATION_DATA* point,
                                          const SIMULATION_INFO* simulationInfo) {
  const double value = alias->aliasType == ALIAS_TYPE_TIME        ? point->timeValue
                       : alias->aliasType == ALIAS_TYPE_PARAMETER ? simulationInfo->realParameter[alias->nameID]
                                                                  : point->realVars[alias->nameID];
  return alias->negate ? -value : value;
}

static inline long crv_integer_alias_value(const ALIAS_INFO* alias, const SIMULATION_DATA* point,
                                           const SIMULATION_INFO* simulationInfo) {
  const long value = alias->aliasType == ALIAS_TYPE_PARAMETER ? (long)simulationInfo->integerParameter[alias->nameID]
                                                              : (long)point->integerVars[alias->nameID];
  return alias->negate ? -value : value;
}

static inline int crv_boolean_alias_value(const ALIAS_INFO* alias, const SIMULATION_DATA* point,
                                          const SIMULATION_INFO* simulationInfo) {
  const int value = alias->aliasType == ALIAS_TYPE_PARAMETER ? (int)simulationInfo->booleanParameter[alias->nameID]
                                                             : (int)point->booleanVars[alias->nameID];
  if (alias->negate) return value != 1 ? 1 : 0;
  return value;
}

/* Never null: an absent text reads as "". */
static inline const char* crv_string_alias_value(const ALIAS_INFO* alias, const SIMULATION_DATA* point,
                                                 const SIMULATION_INFO* simulationInfo) {
  const char* value = alias->aliasType == ALIAS_TYPE_PARAMETER ? simulationInfo->stringParameter[alias->nameID]
                                                               : point->stringVars[alias->nameID];
  return value ? value : "";
}

#endif

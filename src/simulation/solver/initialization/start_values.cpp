/* Start values imported from a MATLAB level-4 result file. */

#include "simulation/solver/initialization/start_values.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "simulation/solver/initialization/initialization.h"
#include "util/crv_input_file.h"
#include "util/crv_text.h"
#include "util/error_stream.h"
#include "util/read_matlab4.h"

namespace {

/* The value of name (or of its other spelling) at time; 0 when found. */
int lookUpStartValue(MAT4_READER* reader, const char* name, double time, double* value) {
  // The name as given has priority; the mapped spelling is tried only when that finds nothing. The
  // mapped string is owned here and freed straight after the lookup.
  MAT4_VARIABLE* var = crv_matlab4_find_var(reader, name);
  if (!var) {
    char* mapped = mapToDymolaVars(name);
    if (mapped) {
      var = crv_matlab4_find_var(reader, mapped);
      free(mapped);
    }
  }
  if (!var) return 1;
  // Read into a local first, so the caller's value changes only when 0 is returned.
  double v = 0.0;
  /* a time outside the file's range or a failed read keeps the start value */
  if (crv_matlab4_val(&v, reader, var, time) != 0) return 1;
  *value = v;
  return 0;
}

/* Imports the start value of one real item; a missing one keeps its start
 * value with a warning (while LOG_INIT is on only, for quiet items). */
void importRealStart(MAT4_READER* reader, REAL_VAR_DATA* v, double time, const char* kind, int quiet) {
  const char* name = crv_or_empty(v->info.name);
  double value = 0.0;
  if (lookUpStartValue(reader, name, time, &value) == 0) {
    v->attribute.start = value;
    infoStreamPrint(LOG_INIT, 0, "| %s(start=%g)", name, value);
  } else if (!quiet || ACTIVE_STREAM(LOG_INIT)) {
    warningStreamPrint(LOG_INIT, 0, "unable to import %s %s from given file", kind, name);
  }
}

/* Truncation toward zero into the int range; 1 for a value that is no number. */
int truncateToInt(double value, int* out) {
  // NaN needs its own test: both range comparisons below would be false for it and it would reach
  // the cast. The limits are tested before casting because converting an out-of-range double to
  // int is undefined. So 3.9 gives 3, -3.9 gives -3 and 1e12 gives INT_MAX.
  if (isnan(value)) return 1;
  if (value >= (double)INT_MAX)
    *out = INT_MAX;
  else if (value <= (double)INT_MIN)
    *out = INT_MIN;
  else
    *out = (int)value;
  return 0;
}

// True only for the exact text prefix + "_res.mat": prefix "M" matches "M_res.mat" but not
// "M2_res.mat". The strncmp must come first, as its match shows that fileName has at least n
// characters, which keeps fileName + n inside the string.
int isOwnResultFile(const char* prefix, const char* fileName) {
  size_t n = strlen(prefix);
  return strncmp(fileName, prefix, n) == 0 && strcmp(fileName + n, "_res.mat") == 0;
}

// Each item is looked up on its own, so a missing one costs a warning at most and the rest are
// still imported. Only start attributes are written here, not current values.
void importGroups(DATA* data, MAT4_READER* reader, double time) {
  MODEL_DATA* md = &data->modelData;
  double value;

  infoStreamPrint(LOG_INIT, 0, "import real variables");
  for (long i = 0; i < md->nVariablesReal; ++i) {
    const char* name = crv_or_empty(md->realVarsData[i].info.name);
    /* generated helper variables are reported only while LOG_INIT is on */
    int quiet = strncmp(name, "$ZERO.", 6) == 0 || strncmp(name, "$pDER.", 6) == 0;
    importRealStart(reader, &md->realVarsData[i], time, "real variable", quiet);
  }

  infoStreamPrint(LOG_INIT, 0, "import real parameters");
  for (long i = 0; i < md->nParametersReal; ++i)
    importRealStart(reader, &md->realParameterData[i], time, "real parameter", 0);

  infoStreamPrint(LOG_INIT, 0, "import real discrete");
  // Discrete reals are the tail of realVarsData: with 10 reals of which 3 are discrete, these are
  // indices 7 to 9. The first loop has already visited them, so here they are looked up a second
  // time, with the warning for a missing one no longer suppressed for helper names.
  for (long i = md->nVariablesReal - md->nDiscreteReal; i < md->nVariablesReal; ++i) {
    if (i < 0) continue;
    importRealStart(reader, &md->realVarsData[i], time, "real discrete variable", 0);
  }

  infoStreamPrint(LOG_INIT, 0, "import integer parameters");
  for (long i = 0; i < md->nParametersInteger; ++i) {
    INTEGER_VAR_DATA* v = &md->integerParameterData[i];
    const char* name = crv_or_empty(v->info.name);
    int start = 0;
    // The order of the conditions matters: value is set only once the lookup has succeeded. The
    // attribute is written only after the conversion has succeeded too, so NaN keeps the old start
    // and is reported like a missing item.
    if (lookUpStartValue(reader, name, time, &value) == 0 && truncateToInt(value, &start) == 0) {
      v->attribute.start = start;
      infoStreamPrint(LOG_INIT, 0, "| %s(start=%ld)", name, (long)start);
    } else {
      warningStreamPrint(LOG_INIT, 0, "unable to import integer parameter %s from given file", name);
    }
  }

  infoStreamPrint(LOG_INIT, 0, "import boolean parameters");
  for (long i = 0; i < md->nParametersBoolean; ++i) {
    BOOLEAN_VAR_DATA* v = &md->booleanParameterData[i];
    const char* name = crv_or_empty(v->info.name);
    // NaN is refused explicitly, because it compares unequal to 0.0 and would otherwise be
    // imported as true.
    if (lookUpStartValue(reader, name, time, &value) == 0 && !isnan(value)) {
      // The fraction is dropped before the test, so 0.7 and -0.3 become false while 1.0 and 2.5
      // become true.
      v->attribute.start = trunc(value) != 0.0 ? 1 : 0;
      infoStreamPrint(LOG_INIT, 0, "| %s(start=%s)", name, crv_bool_text(v->attribute.start));
    } else {
      warningStreamPrint(LOG_INIT, 0, "unable to import boolean parameter %s from given file", name);
    }
  }
}

}  // namespace

int importStartValues(DATA* data, const char* fileName, double time) {
  infoStreamPrint(LOG_INIT, 0, "import start values\nfile: %s\ntime: %g", fileName, time);

  if (isOwnResultFile(crv_or_empty(data->modelData.modelFilePrefix), fileName)) {
    errorStreamPrint(LOG_INIT, 0, "It is not possible to import the current result file <%s> for the initialization.",
                     fileName);
    return 1;
  }

  /* A device or a pipe is no result file: the reader would wait on it or read
   * it without end. */
  struct stat status;
  const char* kind = stat(fileName, &status) == 0 ? crv_input_file_kind_problem(&status) : NULL;
  if (kind) throwStreamPrint(data->threadData, "unable to read input-file <%s> [%s]", fileName, kind);

  MAT4_READER reader;
  memset(&reader, 0, sizeof(reader));
  const char* error = crv_new_matlab4_reader(fileName, &reader);
  if (error) {
    char text[CRV_MESSAGE_BUFFER_SIZE];
    snprintf(text, sizeof(text), "%s", error);
    crv_free_matlab4_reader(&reader);
    throwStreamPrint(data->threadData, "unable to read input-file <%s> [%s]", fileName, text);
  }
  importGroups(data, &reader, time);
  crv_free_matlab4_reader(&reader);
  return 0;
}

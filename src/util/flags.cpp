#include "util/flags.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "util/error_stream.h"

/* Rows are flag numbers, made from CRV_FLAG_LIST. Row 0 and the sentinel row
 * FLAG_MAX are never matched; the parser checks the sentinel as a last guard
 * against a damaged table. */

#define NAME_ROW(id, name, type, description) name,
#define NAME_ROW_D(id, name, type, description, detailed) name,
#define DESC_ROW(id, name, type, description) description,
#define DESC_ROW_D(id, name, type, description, detailed) description,
#define DETAILED_ROW(id, name, type, description) description,
#define DETAILED_ROW_D(id, name, type, description, detailed) detailed,
#define TYPE_ROW(id, name, type, description) type,
#define TYPE_ROW_D(id, name, type, description, detailed) type,

// Every expanded row brings its own comma, so the sentinel text completes the initializer and
// lands in row FLAG_MAX.
const char* FLAG_NAME[FLAG_MAX + 1] = {CRV_FLAG_LIST(NAME_ROW, NAME_ROW_D) "FLAG_MAX"};
const char* FLAG_DESC[FLAG_MAX + 1] = {CRV_FLAG_LIST(DESC_ROW, DESC_ROW_D) "FLAG_MAX"};
const char* FLAG_DETAILED_DESC[FLAG_MAX + 1] = {CRV_FLAG_LIST(DETAILED_ROW, DETAILED_ROW_D) "FLAG_MAX"};
const int FLAG_TYPE[FLAG_MAX + 1] = {CRV_FLAG_LIST(TYPE_ROW, TYPE_ROW_D) FLAG_TYPE_UNKNOWN};

#undef NAME_ROW
#undef NAME_ROW_D
#undef DESC_ROW
#undef DESC_ROW_D
#undef DETAILED_ROW
#undef DETAILED_ROW_D
#undef TYPE_ROW
#undef TYPE_ROW_D

static_assert(FLAG_MAX == 41, "the flag list has 40 flags behind FLAG_UNKNOWN");

/* 1 when one of the argc arguments is a dash followed by exactly name. */
static int flagSet(const char* name, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg && arg[0] == '-' && strcmp(arg + 1, name) == 0) return 1;
  }
  return 0;
}

/* The text behind "-name=", or null when arg has another form. */
static const char* getFlagValue(const char* name, const char* arg) {
  size_t length = strlen(name);
  // The '=' test keeps a name from matching a longer one that starts with it: for "ls", the
  // argument "-ls_ipopt=x" has '_' at position 3 and is refused, while "-ls=lapack" yields the
  // text from position 4 on.
  if (!arg || arg[0] != '-' || strncmp(arg + 1, name, length) != 0 || arg[1 + length] != '=') return NULL;
  return arg + length + 2;
}

int helpFlagSet(int argc, char** argv) {
  if (!argv || argc <= 0) return 0;
  // The comparison is exact, so "-help=f" does not count here and is left to the parser as an
  // option with a value.
  return flagSet("?", argc, argv) || flagSet("help", argc, argv);
}

int checkCommandLineArguments(int argc, char** argv) {
  assertStreamPrint(NULL, 0 == strcmp(FLAG_NAME[FLAG_MAX], "FLAG_MAX"),
                    "unbalanced command line flag structure: FLAG_NAME");
  assertStreamPrint(NULL, 0 == strcmp(FLAG_DESC[FLAG_MAX], "FLAG_MAX"),
                    "unbalanced command line flag structure: FLAG_DESC");
  assertStreamPrint(NULL, 0 == strcmp(FLAG_DETAILED_DESC[FLAG_MAX], "FLAG_MAX"),
                    "unbalanced command line flag structure: FLAG_DETAILED_DESC");

  // Cleared before the early return, so a call without arguments also forgets what an earlier call
  // recorded.
  for (int i = 0; i < FLAG_MAX; ++i) {
    crv_flag[i] = 0;
    crv_flagValue[i] = NULL;
  }
  if (!argv || argc < 2) return 0;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    int found = 0;
    for (int j = 1; j < FLAG_MAX && !found; ++j) {
      const char* name = FLAG_NAME[j];
      const char* value;
      if (FLAG_TYPE[j] == FLAG_TYPE_FLAG) {
        if (!flagSet(name, 1, argv + i)) continue;
        if (crv_flag[j]) {
          warningStreamPrint(LOG_STDOUT, 0, "each command line option can only be used once: %s", arg);
          return 1;
        }
        crv_flag[j] = 1;
        found = 1;
      } else if (FLAG_TYPE[j] == FLAG_TYPE_OPTION) {
        // An option takes its value from the next argument or from behind '='. As the last
        // argument, a bare "-s" fails both tests, matches no row and ends as an invalid option.
        if (flagSet(name, 1, argv + i) && i + 1 < argc) {
          // Both spellings set the same entry, so "-s a -s=b" is refused as a repeat too.
          if (crv_flag[j]) {
            warningStreamPrint(LOG_STDOUT, 0, "each command line option can only be used once: %s", arg);
            return 1;
          }
          crv_flag[j] = 1;
          // Advancing i consumes the value, whatever it looks like: with "-s" at 1 and "dassl" at
          // 2, the outer loop goes on at 3. Setting found must follow, as the remaining rows would
          // otherwise be tested against the value.
          crv_flagValue[j] = argv[++i];
          found = 1;
        } else if ((value = getFlagValue(name, arg)) != NULL) {
          if (crv_flag[j]) {
            warningStreamPrint(LOG_STDOUT, 0, "each command line option can only be used once: %s", arg);
            return 1;
          }
          crv_flag[j] = 1;
          crv_flagValue[j] = value;
          found = 1;
        }
      }
    }
    if (!found) {
      warningStreamPrint(LOG_STDOUT, 0, "invalid command line option: %s", arg ? arg : "");
      return 1;
    }
  }
  return 0;
}

/* ------------------------------------------------------ typed value readers */

static const char* givenValue(int flag) {
  // A flag of the kind without a value keeps a null entry even when given, so the typed readers
  // return 0 for it.
  if (flag <= FLAG_UNKNOWN || flag >= FLAG_MAX || !crv_flag[flag]) return NULL;
  return crv_flagValue[flag];
}

int crv_flagValueDouble(int flag, double* value) {
  const char* text = givenValue(flag);
  if (!text || !*text) return 0;
  char* end = NULL;
  // strtod reports a range error only through errno and never resets it, so an older error would
  // otherwise reject a good number.
  errno = 0;
  double v = strtod(text, &end);
  // Refuses text without a number, trailing characters as in "1.5x", and "inf" or "nan", which
  // strtod itself accepts.
  if (end == text || *end != '\0' || errno == ERANGE || !isfinite(v)) return 0;
  if (value) *value = v;
  return 1;
}

int crv_flagValueLong(int flag, long* value) {
  const char* text = givenValue(flag);
  if (!text || !*text) return 0;
  char* end = NULL;
  errno = 0;
  // Base 10 is fixed: "010" gives 10, while "0x10" and "1e3" stop at the letter and are refused.
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return 0;
  if (value) *value = v;
  return 1;
}

int crv_flagValueInt(int flag, int* value) {
  long v;
  if (!crv_flagValueLong(flag, &v) || v < INT_MIN || v > INT_MAX) return 0;
  if (value) *value = (int)v;
  return 1;
}

int crv_flagValueScaledLong(int flag, long* value) {
  const char* text = givenValue(flag);
  if (!text || !*text) return 0;
  char* end = NULL;
  errno = 0;
  const long mantissa = strtol(text, &end, 10);
  if (end == text || errno == ERANGE) return 0;
  if (*end == '\0') {
    if (value) *value = mantissa;
    return 1;
  }
  if (*end != 'e' || !end[1] || isspace((unsigned char)end[1])) return 0;
  const char* exponentText = end + 1;
  const long exponent = strtol(exponentText, &end, 10);
  if (end == exponentText || *end != '\0' || errno == ERANGE) return 0;
  const double v = (double)mantissa * pow(10.0, (double)exponent);
  /* 9.2e18 keeps the conversion to long exact and in range. */
  if (!isfinite(v) || v != trunc(v) || fabs(v) > 9.2e18) return 0;
  if (value) *value = (long)v;
  return 1;
}

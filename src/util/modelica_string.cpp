#include "util/modelica_string.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "util/crv_alloc_interface.h"
#include "util/error_stream.h"

namespace {

void requireValue(modelica_string s) {
  if (s == NULL) throwStreamPrint(NULL, "%s", "modelica_string_ok(a)");
}

/* n bytes plus the NUL, or a throw: the callers write into it. */
char* newText(size_t n) {
  char* text = alloc_modelica_string(n);
  if (text == NULL) throwStreamPrint(NULL, "out of memory: cannot allocate a text of %zu bytes", n);
  return text;
}

/* ------------------------------------------------------------ formatting */

/* One value for one checked conversion. */
typedef struct FORMAT_VALUE {
  char kind; /* 'l' long, 'u' unsigned long, 'c' int, 'r' double, 's' text */
  long integer;
  double real;
  const char* text;
} FORMAT_VALUE;

/* Both passes of a format-text conversion go through here. The format is the
 * canonical form that checkFormat built from a text it accepted, and the
 * argument has the type that conversion takes: never a text from outside. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int formatInto(char* out, size_t size, const char* checked, const FORMAT_VALUE* v) {
  switch (v->kind) {
    case 'l':
      return snprintf(out, size, checked, v->integer);
    case 'u':
      return snprintf(out, size, checked, (unsigned long)v->integer);
    case 'c':
      return snprintf(out, size, checked, (int)v->integer);
    case 'r':
      return snprintf(out, size, checked, v->real);
    default:
      return snprintf(out, size, checked, v->text);
  }
}
#pragma GCC diagnostic pop

/* The formatted value in a new text of exactly its length. */
modelica_string formatted(const char* checked, const FORMAT_VALUE* v) {
  const int length = formatInto(NULL, 0, checked, v);
  if (length < 0) throwStreamPrint(NULL, "%s", "the text of a value is too long to be formatted");
  char* text = newText((size_t)length);
  formatInto(text, (size_t)length + 1, checked, v);
  return text;
}

/* The conversions each value type may use, and the flags and precision each
 * conversion defines. */
typedef struct CONVERSION_RULE {
  char conversion;
  char kind;
  const char* flags;
  int precision;
} CONVERSION_RULE;

const CONVERSION_RULE integerRules[] = {
    {'d', 'l', "-+ 0", 1}, {'i', 'l', "-+ 0", 1},  {'u', 'u', "-+ 0", 1}, {'o', 'u', "-+ #0", 1},
    {'x', 'u', "-+ #0", 1}, {'X', 'u', "-+ #0", 1}, {'c', 'c', "-", 0},    {0, 0, NULL, 0},
};
const CONVERSION_RULE realRules[] = {
    {'e', 'r', "-+ #0", 1}, {'E', 'r', "-+ #0", 1}, {'f', 'r', "-+ #0", 1}, {'F', 'r', "-+ #0", 1},
    {'g', 'r', "-+ #0", 1}, {'G', 'r', "-+ #0", 1}, {'a', 'r', "-+ #0", 1}, {'A', 'r', "-+ #0", 1},
    {0, 0, NULL, 0},
};
const CONVERSION_RULE stringRules[] = {{'s', 's', "-", 1}, {0, 0, NULL, 0}};

/* Reads a decimal number that fits in an int; the position after it, or null. */
const char* readNumber(const char* p, int* number) {
  long value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return NULL;
    ++p;
  }
  *number = (int)value;
  return p;
}

/* Checks format (without its "%") against the rules and writes its canonical
 * form, with the length modifier the value needs, into out. Returns the kind
 * of argument it takes, or 0 when the text is not a format for this value. */
char checkFormat(const char* format, const CONVERSION_RULE* rules, char out[40]) {
  if (format == NULL) return 0;
  const char* p = format;
  char flags[6] = {0};
  int nflags = 0;
  while (*p != '\0' && strchr("-+ #0", *p) != NULL) {
    if (memchr(flags, *p, (size_t)nflags) == NULL) flags[nflags++] = *p;
    ++p;
  }
  int width = -1, precision = -1;
  if (*p >= '1' && *p <= '9') {
    p = readNumber(p, &width);
    if (p == NULL) return 0;
  }
  if (*p == '.') {
    p = readNumber(p + 1, &precision);
    if (p == NULL) return 0;
  }
  const CONVERSION_RULE* rule = rules;
  while (rule->conversion != 0 && rule->conversion != *p) ++rule;
  if (rule->conversion == 0 || p[1] != '\0') return 0;
  for (int i = 0; i < nflags; ++i) {
    if (strchr(rule->flags, flags[i]) == NULL) return 0;
  }
  if (precision >= 0 && !rule->precision) return 0;

  char widthText[16] = "", precisionText[16] = "";
  if (width >= 0) snprintf(widthText, sizeof(widthText), "%d", width);
  if (precision >= 0) snprintf(precisionText, sizeof(precisionText), ".%d", precision);
  const char* modifier = (rule->kind == 'l' || rule->kind == 'u') ? "l" : "";
  snprintf(out, 40, "%%%s%s%s%s%c", flags, widthText, precisionText, modifier, rule->conversion);
  return rule->kind;
}

CRV_NORETURN void invalidFormat(modelica_string format, const char* type) {
  throwStreamPrint(NULL, "invalid format text \"%s\" for a value of type %s", format ? format : "", type);
}

}  // namespace

char* alloc_modelica_string(size_t n) {
  if (n == SIZE_MAX) throwStreamPrint(NULL, "out of memory: cannot allocate a text of %zu bytes", n);
  char* text = crv_alloc_interface.malloc_string(n + 1);
  if (text != NULL) text[n] = '\0';
  return text;
}

modelica_string init_modelica_string(modelica_string s) { return copy_modelica_string(s); }

modelica_string copy_modelica_string(modelica_string s) {
  requireValue(s);
  const size_t n = strlen(s);
  char* text = newText(n);
  memcpy(text, s, n);
  return text;
}

modelica_string cat_modelica_string(modelica_string a, modelica_string b) {
  requireValue(a);
  requireValue(b);
  const size_t na = strlen(a), nb = strlen(b);
  char* text = newText(na + nb);
  memcpy(text, a, na);
  memcpy(text + na, b, nb);
  return text;
}

size_t modelica_string_length(modelica_string s) {
  requireValue(s);
  return strlen(s);
}

modelica_boolean modelica_string_ok(modelica_string s) { return s != NULL; }

void free_modelica_string(modelica_string s) { requireValue(s); }

modelica_string modelica_boolean_to_modelica_string(modelica_boolean b) { return b ? "true" : "false"; }

modelica_string modelica_enumeration_to_modelica_string(modelica_integer value, const modelica_string* names) {
  if (names == NULL || value < 1) throwStreamPrint(NULL, "enumeration value %ld has no name", value);
  return copy_modelica_string(names[value - 1]);
}

/* A negative minimum length justifies to the left, as a negative width does;
 * a negative number of digits is the default precision. The widths and
 * precisions go in as arguments, so that no number can change the format. */
static int justifiedWidth(int minLen, modelica_boolean* leftJustified) {
  if (minLen >= 0) return minLen;
  *leftJustified = 1;
  return minLen == INT_MIN ? INT_MAX : -minLen;
}

modelica_string modelica_integer_to_modelica_string(modelica_integer i, int minLen, modelica_boolean leftJustified) {
  const int width = justifiedWidth(minLen, &leftJustified);
  const int length = leftJustified ? snprintf(NULL, 0, "%-*ld", width, i) : snprintf(NULL, 0, "%*ld", width, i);
  if (length < 0) throwStreamPrint(NULL, "%s", "the text of a value is too long to be formatted");
  char* text = newText((size_t)length);
  if (leftJustified) {
    snprintf(text, (size_t)length + 1, "%-*ld", width, i);
  } else {
    snprintf(text, (size_t)length + 1, "%*ld", width, i);
  }
  return text;
}

modelica_string modelica_real_to_modelica_string(modelica_real r, int minLen, modelica_boolean leftJustified,
                                                 int signDigits) {
  const int width = justifiedWidth(minLen, &leftJustified);
  const int length = leftJustified ? snprintf(NULL, 0, "%-*.*g", width, signDigits, r)
                                   : snprintf(NULL, 0, "%*.*g", width, signDigits, r);
  if (length < 0) throwStreamPrint(NULL, "%s", "the text of a value is too long to be formatted");
  char* text = newText((size_t)length);
  if (leftJustified) {
    snprintf(text, (size_t)length + 1, "%-*.*g", width, signDigits, r);
  } else {
    snprintf(text, (size_t)length + 1, "%*.*g", width, signDigits, r);
  }
  return text;
}

modelica_string modelica_integer_to_modelica_string_format(modelica_integer i, modelica_string format) {
  char checked[40];
  const char kind = checkFormat(format, integerRules, checked);
  if (!kind) invalidFormat(format, "Integer");
  const FORMAT_VALUE v = {kind, i, 0.0, NULL};
  return formatted(checked, &v);
}

modelica_string modelica_real_to_modelica_string_format(modelica_real r, modelica_string format) {
  char checked[40];
  const char kind = checkFormat(format, realRules, checked);
  if (!kind) invalidFormat(format, "Real");
  const FORMAT_VALUE v = {kind, 0, r, NULL};
  return formatted(checked, &v);
}

modelica_string modelica_string_to_modelica_string_format(modelica_string s, modelica_string format) {
  requireValue(s);
  char checked[40];
  const char kind = checkFormat(format, stringRules, checked);
  if (!kind) invalidFormat(format, "String");
  const FORMAT_VALUE v = {kind, 0, 0.0, s};
  return formatted(checked, &v);
}

/* ------------------------------------------------------------- escaping */

/* The one walk that both the length and the writer follow: the escape for
 * the character at *p (advancing *p past a line feed that a carriage return
 * takes with it), or null when it is written unchanged. */
static const char* escapeAt(const char** p, int nl) {
  switch (**p) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return nl ? "\\n" : NULL;
    case '\r':
      if (!nl) return NULL;
      if ((*p)[1] == '\n') ++*p;
      return "\\n";
    default:
      return NULL;
  }
}

size_t crv__escapedStringLength(const char* s, int nl, int* hasEscape) {
  if (s == NULL) return 0;
  size_t n = 0;
  for (const char* p = s; *p != '\0'; ++p) {
    if (escapeAt(&p, nl) != NULL) {
      n += 2;
      if (hasEscape) *hasEscape = 1;
    } else {
      n += 1;
    }
  }
  return n;
}

char* crv__escapedString(const char* s, int nl) {
  int hasEscape = 0;
  const size_t n = crv__escapedStringLength(s, nl, &hasEscape);
  if (!hasEscape) return NULL;
  char* text = (char*)malloc(n + 1);
  if (text == NULL) throwStreamPrint(NULL, "out of memory: cannot allocate %zu bytes", n + 1);
  char* out = text;
  for (const char* p = s; *p != '\0'; ++p) {
    const char* escape = escapeAt(&p, nl);
    if (escape != NULL) {
      *out++ = escape[0];
      *out++ = escape[1];
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
  return text;
}

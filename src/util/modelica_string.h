#ifndef CRV_MODELICA_STRING_H
#define CRV_MODELICA_STRING_H
/* String values of the modelling language: NUL-terminated byte texts. A null
 * pointer is not a value.
 *
 * New values come from crv_alloc_interface.malloc_string (the collector's
 * heap) and are never freed explicitly; crv__escapedString returns a text of
 * the general heap that the caller frees with free().
 *
 * Conversion results are sized to the text they hold, whatever the minimum
 * length or the value. A format text (without its leading "%") is
 *   [flags][width][.precision]conversion
 * with flags from "-+ #0", and one conversion allowed for the value:
 * d i o u x X c for an Integer, e E f F g G a A for a Real, s for a String
 * (only the flags and precision that the conversion defines). Anything else,
 * such as "n", "s" for a number, a "*", a length modifier or two conversions,
 * throws "invalid format text \"%s\" for a value of type %s".
 *
 * Failures (a null value, an enumeration value below 1, memory that cannot be
 * had, a result too long to format) throw through the record bound to the
 * calling thread. */

#include <stddef.h>

#include "util/crv_types.h"

/* n bytes of text (uninitialised, byte n is NUL). */
char* alloc_modelica_string(size_t n);
modelica_string init_modelica_string(modelica_string s);
modelica_string copy_modelica_string(modelica_string s);
modelica_string cat_modelica_string(modelica_string a, modelica_string b);
size_t modelica_string_length(modelica_string s);
modelica_boolean modelica_string_ok(modelica_string s);
/* Frees nothing; a null value throws "modelica_string_ok(a)". */
void free_modelica_string(modelica_string s);

/* The constant text "true" or "false" (not a copy). */
modelica_string modelica_boolean_to_modelica_string(modelica_boolean b);
/* A copy of names[value - 1]. */
modelica_string modelica_enumeration_to_modelica_string(modelica_integer value, const modelica_string* names);
/* At least minLen characters, right-justified unless leftJustified. */
modelica_string modelica_integer_to_modelica_string(modelica_integer i, int minLen, modelica_boolean leftJustified);
/* At least minLen characters and signDigits significant digits ("%g"). */
modelica_string modelica_real_to_modelica_string(modelica_real r, int minLen, modelica_boolean leftJustified,
                                                 int signDigits);
modelica_string modelica_integer_to_modelica_string_format(modelica_integer i, modelica_string format);
modelica_string modelica_real_to_modelica_string_format(modelica_real r, modelica_string format);
modelica_string modelica_string_to_modelica_string_format(modelica_string s, modelica_string format);

/* Escaping for output as a literal: bell, backspace, vertical tab, form feed,
 * double quote and backslash become two-character escapes; with nl, a line
 * feed, a carriage return, and a carriage return with the line feed after it
 * each become backslash and "n". */
/* The length of s escaped; sets *hasEscape (when not null) to 1 when some
 * character needs an escape, and never resets it. */
size_t crv__escapedStringLength(const char* s, int nl, int* hasEscape);
/* Null when s needs no escape; else the escaped text. */
char* crv__escapedString(const char* s, int nl);

#endif

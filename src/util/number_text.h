#ifndef CRV_NUMBER_TEXT_H
#define CRV_NUMBER_TEXT_H
/* Numbers as text for the result files, without a formatted print per value:
 * the same bytes as "%.16g" and "%i" give, at a fraction of their cost. */

#include <stddef.h>

#include <charconv>

/* Room for any number crv_print_g16 or crv_print_int writes. */
enum { CRV_NUMBER_TEXT_MAX = 40 };

/* v as "%.16g" prints it, into text; returns the length (at most 24). No
 * terminating zero; any of the CRV_NUMBER_TEXT_MAX bytes may be written. */
size_t crv_print_g16(char* text, double v);

/* v in decimal, as "%i" prints an int. No terminating zero. */
static inline size_t crv_print_int(char* text, int v) {
  return (size_t)(std::to_chars(text, text + CRV_NUMBER_TEXT_MAX, v).ptr - text);
}

#endif

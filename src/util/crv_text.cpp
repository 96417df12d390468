/*
 * Builds a message in pieces, keeping *length on the terminator even when vsnprintf reports more
 * than fitted.
 */
#include "util/crv_text.h"

#include <stdarg.h>
#include <stdio.h>

void crv_append_text(char* buffer, size_t size, size_t* length, const char* format, ...) {
  // No room is left beyond the terminator.
  if (*length + 1 >= size) return;
  va_list args;
  va_start(args, format);
  int written = vsnprintf(buffer + *length, size - *length, format, args);
  va_end(args);
  if (written < 0) return;
  *length += (size_t)written < size - 1 - *length ? (size_t)written : size - 1 - *length;
}

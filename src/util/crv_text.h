#ifndef CRV_TEXT_H
#define CRV_TEXT_H
/* Small text helpers for messages: a line built piece by piece in a fixed
 * buffer, and the texts printed for absent strings and booleans. */

#include <stddef.h>

#include "util/crv_types.h"

/* Appends formatted text at *length; what does not fit is cut, and the buffer
 * stays NUL-terminated. */
void crv_append_text(char* buffer, size_t size, size_t* length, const char* format, ...) CRV_PRINTF(4, 5);

/* "" for an absent text. */
static inline const char* crv_or_empty(const char* text) { return text ? text : ""; }

/* "true" or "false". */
static inline const char* crv_bool_text(long value) { return value ? "true" : "false"; }

#endif

#ifndef CRV_TEXT_BUFFER_H
#define CRV_TEXT_BUFFER_H
/* Building a log line piece by piece in a fixed buffer. */

#include <stddef.h>

#include "util/crv_types.h"

/* Appends formatted text at *length; what does not fit is cut, and the buffer
 * stays NUL-terminated. */
void crv_append_text(char* buffer, size_t size, size_t* length, const char* format, ...) CRV_PRINTF(4, 5);

#endif

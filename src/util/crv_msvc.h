#ifndef CRV_MSVC_H
#define CRV_MSVC_H
/* Small platform services of the runtime: a watchdog that ends the process,
 * and formatting into a buffer of exactly the needed size. */

#include <stdarg.h>

#include "util/crv_types.h"

/* A one-shot watchdog: after seconds it writes "Killed" (no line end) to
 * standard output, flushes every output stream and ends the process with exit
 * status 1, cleaning nothing up. It is a thread of its own, not a signal.
 *
 * Stops the pending watchdog, if any, and for nonzero seconds starts a new
 * one; crv_alarm(0) only stops. Returns the whole calendar seconds that were
 * left on the stopped watchdog, or 0 when none was pending. A stop waits for
 * the watchdog's thread to end; it never kills it. A thread that cannot be
 * started leaves no watchdog. A forked child has none. */
unsigned crv_alarm(unsigned seconds);

/* printf-style formatting into a heap buffer of length + 1 bytes (free it with
 * free), stored in *out; returns the length. When the text cannot be formatted
 * or the buffer cannot be had, *out is null and the result is -1. */
int crv_vasprintf(char** out, const char* format, va_list arguments) CRV_PRINTF(2, 0);
int crv_asprintf(char** out, const char* format, ...) CRV_PRINTF(2, 3);

#endif

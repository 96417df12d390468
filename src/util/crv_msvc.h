#ifndef CRV_MSVC_H
#define CRV_MSVC_H
/* Small platform services of the runtime: a watchdog that ends the process,
 * and formatting into a buffer of exactly the needed size. */

#include <stdarg.h>

#include "util/crv_types.h"

/* A one-shot watchdog, a thread of its own, not a signal. When its seconds
 * are up it asks the run to stop (crv_request_stop with CRV_STOP_WATCHDOG:
 * the integration loop ends the run at the current step and the driver ends
 * the process with status 1 after "Killed"). A process that has not stopped
 * the watchdog half a second later is ended by it: "Killed" (no line end) on
 * standard output and exit status 1, cleaning nothing up. On that path it
 * takes no lock another thread may hold and never waits on standard output:
 * what stdout's buffer holds goes out first when its lock is free, and
 * output that a full pipe cannot take, "Killed" included, is lost.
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

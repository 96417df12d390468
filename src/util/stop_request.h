#ifndef CRV_STOP_REQUEST_H
#define CRV_STOP_REQUEST_H
/* A request from outside to end the batch run at the current step: SIGINT or
 * SIGTERM, or the watchdog whose time ran out. Whoever asks only records the
 * reason (a lock-free atomic store, safe in a signal handler and from any
 * thread); the integration loop looks at it between steps and ends the run
 * there, so that the result writer still completes its file.
 *
 * The first reason recorded stays until crv_clear_stop_request. */

/* The reasons: a signal number (positive), or one of these. */
enum { CRV_STOP_NONE = 0, CRV_STOP_WATCHDOG = -1 };

/* Records reason unless one is already recorded. Async-signal-safe. */
void crv_request_stop(int reason);

/* The recorded reason, CRV_STOP_NONE when none. Async-signal-safe. */
int crv_stop_requested(void);

/* Forgets the recorded reason. */
void crv_clear_stop_request(void);

/* "signal SIGINT", "signal SIGTERM", "the watchdog (-alarm)" or "a signal":
 * a static text for messages. */
const char* crv_stop_reason_text(int reason);

/* Lets SIGINT and SIGTERM request a stop instead of killing the process.
 * Each handler fires once: a second signal of the same kind has its default
 * effect and ends the process at once (a run whose main thread is blocked
 * can still be ended that way). Returns 0, or -1 when sigaction failed. */
int crv_catch_stop_signals(void);

#endif

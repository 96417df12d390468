#ifndef CRV_RESULT_STREAM_H
#define CRV_RESULT_STREAM_H
/* The result files' streams: fopen and fclose, with a stream buffer of
 * 64 KB instead of the system's block of a few, so that many rows go to
 * the file in one write. The buffers are a small fixed set; a stream opened
 * while all are taken keeps the default buffer. */

#include <stdio.h>

FILE* crv_result_fopen(const char* name, const char* mode);

/* fclose, which also frees the stream's buffer for the next stream. */
int crv_result_fclose(FILE* stream);

#endif

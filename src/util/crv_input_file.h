#ifndef CRV_INPUT_FILE_H
#define CRV_INPUT_FILE_H
/* Text files the runtime reads whole for the user (override files, external
 * input tables, state files): the file must be a regular file of at most
 * CRV_INPUT_FILE_MAX_BYTES, with no line longer than CRV_INPUT_LINE_MAX_BYTES.
 * It is read into memory at once and handed out as a stream over that copy,
 * so reading it takes bounded memory and time whatever the path names (a
 * device such as /dev/zero, a pipe, a file that keeps growing). Nothing here
 * throws or prints. */

#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>

#define CRV_INPUT_FILE_MAX_BYTES (64L * 1024 * 1024)
#define CRV_INPUT_LINE_MAX_BYTES (1024L * 1024)

typedef struct CRV_INPUT_FILE {
  FILE* stream; /* reads the copy; null when not open */
  char* text;   /* the copy, size bytes (not terminated) */
  size_t size;
} CRV_INPUT_FILE;

enum {
  CRV_INPUT_FILE_OPENED = 0,
  CRV_INPUT_FILE_UNOPENED = 1, /* it could not be opened; errno says why */
  CRV_INPUT_FILE_REFUSED = 2   /* it was opened, but is not read: message says why */
};

/* Opens path. On CRV_INPUT_FILE_REFUSED, message holds description, ": " and
 * the reason (a directory, not a regular file, too long, a line too long, a
 * read error). The file is closed again before this returns. */
int crv_input_file_open(CRV_INPUT_FILE* file, const char* path, const char* description, char* message,
                        size_t messageSize);

/* Closes the stream and frees the copy; a closed record is left. */
void crv_input_file_close(CRV_INPUT_FILE* file);

/* Why a file of this kind cannot be an input file, or null for a regular
 * file: "Is a directory", or "not a regular file" for a device, pipe or
 * socket. */
const char* crv_input_file_kind_problem(const struct stat* status);

#endif

/*
 * Reads a regular file whole into a heap buffer, within fixed bounds, and serves it as a stream
 * over that buffer. The kind and reported size are checked before memory is taken, then the bytes
 * really read and their line lengths. A reason found at one step skips the later ones and leads to
 * a single exit that writes the message and releases the record.
 */
#include "util/crv_input_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

/* The number (from 1) of the first line longer than the bound, or 0. */
long firstLongLine(const char* text, size_t size) {
  size_t begin = 0;
  for (long line = 1; begin < size; ++line) {
    const char* lineEnd = (const char*)memchr(text + begin, '\n', size - begin);
    const size_t end = lineEnd ? (size_t)(lineEnd - text) : size;
    // The newline is not counted, so a line of exactly the bound passes; a last line without a
    // newline ends at size.
    if (end - begin > (size_t)CRV_INPUT_LINE_MAX_BYTES) return line;
    begin = end + 1;
  }
  return 0;
}

/* Reads fd to its end, but never more than one byte past the bound, into a
 * buffer of *size bytes. Null with the reason in problem. */
char* readAtMost(int fd, size_t expected, size_t* size, const char** problem) {
  // The spare byte lets a file of the expected length reach its end without growing: for 10 bytes,
  // the first read can take 10 of 11 and the next returns 0.
  size_t capacity = expected + 1;
  char* text = (char*)malloc(capacity);
  *size = 0;
  if (!text) {
    *problem = "not enough memory to read it";
    return NULL;
  }
  for (;;) {
    if (*size == capacity) {
      // A full buffer of the bound plus one byte already proves the file too long; the caller sees
      // that from *size.
      if (capacity > (size_t)CRV_INPUT_FILE_MAX_BYTES) break;
      size_t larger = 2 * capacity;
      if (larger > (size_t)CRV_INPUT_FILE_MAX_BYTES + 1) larger = (size_t)CRV_INPUT_FILE_MAX_BYTES + 1;
      char* grown = (char*)realloc(text, larger);
      if (!grown) {
        free(text);
        *problem = "not enough memory to read it";
        return NULL;
      }
      text = grown;
      capacity = larger;
    }
    const ssize_t n = read(fd, text + *size, capacity - *size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      free(text);
      *problem = strerror(errno);
      return NULL;
    }
    if (n == 0) break;
    *size += (size_t)n;
  }
  return text;
}

}  // namespace

const char* crv_input_file_kind_problem(const struct stat* status) {
  if (S_ISDIR(status->st_mode)) return "Is a directory";
  if (!S_ISREG(status->st_mode)) return "not a regular file";
  return NULL;
}

int crv_input_file_open(CRV_INPUT_FILE* file, const char* path, const char* description, char* message,
                        size_t messageSize) {
  // Cleared before the first return, so crv_input_file_close is valid on the record whatever the
  // result.
  file->stream = NULL;
  file->text = NULL;
  file->size = 0;
  /* Without blocking: opening a pipe must not wait for its writer. */
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return CRV_INPUT_FILE_UNOPENED;

  const char* problem = NULL;
  char reason[160];
  struct stat status;
  if (fstat(fd, &status) != 0) {
    problem = strerror(errno);
  } else if ((problem = crv_input_file_kind_problem(&status)) == NULL &&
             status.st_size > (off_t)CRV_INPUT_FILE_MAX_BYTES) {
    snprintf(reason, sizeof(reason), "it holds %lld bytes, more than the %ld bytes (64 MB) an input file may hold",
             (long long)status.st_size, CRV_INPUT_FILE_MAX_BYTES);
    problem = reason;
  }
  if (!problem) file->text = readAtMost(fd, (size_t)status.st_size, &file->size, &problem);
  close(fd);

  // The file may have grown since fstat, so the count of bytes read decides.
  if (!problem && file->size > (size_t)CRV_INPUT_FILE_MAX_BYTES) {
    snprintf(reason, sizeof(reason), "it holds more than the %ld bytes (64 MB) an input file may hold",
             CRV_INPUT_FILE_MAX_BYTES);
    problem = reason;
  }
  long longLine = problem ? 0 : firstLongLine(file->text, file->size);
  if (longLine > 0) {
    snprintf(reason, sizeof(reason), "line %ld is longer than the %ld bytes (1 MB) a line may hold", longLine,
             CRV_INPUT_LINE_MAX_BYTES);
    problem = reason;
  }
  if (!problem) {
    // The stream reads file->text in place, so the buffer must outlive it.
    file->stream = fmemopen(file->text, file->size, "r");
    if (!file->stream) problem = strerror(errno);
  }
  if (problem) {
    snprintf(message, messageSize, "%s: %s", description, problem);
    crv_input_file_close(file);
    return CRV_INPUT_FILE_REFUSED;
  }
  return CRV_INPUT_FILE_OPENED;
}

void crv_input_file_close(CRV_INPUT_FILE* file) {
  // The stream goes before the buffer it reads from.
  if (file->stream) fclose(file->stream);
  free(file->text);
  file->stream = NULL;
  file->text = NULL;
  file->size = 0;
}

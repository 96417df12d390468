#include "util/crv_mmap.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "util/crv_input_file.h"
#include "util/error_stream.h"

/* Nothing here holds an object with a destructor: every function may throw,
 * and each releases what it holds first. */

namespace {

typedef struct OPENED_IMAGE {
  unsigned size;
  FILE* file;
  void* data;
} OPENED_IMAGE;

CRV_NORETURN void failReading(FILE* file, void* data, const char* path) {
  free(data);
  fclose(file);
  throwStreamPrint(NULL, "Failed to read file data: %s\n", path);
}

OPENED_IMAGE openImage(const char* path, const char* mode, unsigned size) {
  FILE* file = fopen(path, mode);
  if (!file) throwStreamPrint(NULL, "Failed to open file %s for reading: %s\n", path, strerror(errno));
  /* Only a regular file has a length to read: a device would be read
   * without end. */
  struct stat status;
  const char* kind = fstat(fileno(file), &status) == 0 ? crv_input_file_kind_problem(&status) : strerror(errno);
  if (kind) {
    fclose(file);
    throwStreamPrint(NULL, "Failed to open file %s for reading: %s\n", path, kind);
  }

  off_t length = -1;
  if (fseeko(file, 0, SEEK_END) == 0) length = ftello(file);
  /* The size field is unsigned: a longer file cannot be held whole. */
  if (length < 0 || (size == 0 && (unsigned long long)length > UINT_MAX) || fseeko(file, 0, SEEK_SET) != 0)
    failReading(file, NULL, path);

  OPENED_IMAGE image;
  image.file = file;
  image.size = size == 0 ? (unsigned)length : size;
  /* calloc: the part past the end of a shorter file reads as zeros. */
  image.data = calloc(image.size ? image.size : 1, 1);
  if (!image.data) {
    fclose(file);
    throwStreamPrint(NULL, "out of memory");
  }
  const size_t toRead = (unsigned long long)length < image.size ? (size_t)length : (size_t)image.size;
  /* One block; an empty block counts as incomplete, so an empty file fails. */
  if (fread(image.data, toRead, 1, file) != 1) failReading(file, image.data, path);
  return image;
}

}  // namespace

MMAP_READ_IMAGE crv_mmap_open_read_inmemory(const char* path) {
  OPENED_IMAGE opened = openImage(path, "rb", 0);
  fclose(opened.file);
  MMAP_READ_IMAGE image;
  image.size = opened.size;
  image.data = opened.data;
  return image;
}

void crv_mmap_close_read_inmemory(MMAP_READ_IMAGE image) { free(image.data); }

MMAP_WRITE_IMAGE crv_mmap_open_write_inmemory(const char* path, unsigned size) {
  OPENED_IMAGE opened = openImage(path, "r+b", size);
  MMAP_WRITE_IMAGE image;
  image.size = opened.size;
  image.file = opened.file;
  image.data = opened.data;
  return image;
}

void crv_mmap_close_write_inmemory(MMAP_WRITE_IMAGE image) {
  int failed = fseeko(image.file, 0, SEEK_SET) != 0;
  if (!failed) failed = fwrite(image.data, image.size, 1, image.file) != 1;
  free(image.data);
  /* A write the stream still buffers can fail only at the close. */
  if (fclose(image.file) != 0) failed = 1;
  if (failed) throwStreamPrint(NULL, "Failed to write back to file");
}

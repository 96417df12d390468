#ifndef CRV_MMAP_H
#define CRV_MMAP_H
/* File images: a file read whole (or up to a requested size) into a heap
 * buffer, changed in place, and for a writable image written back over the
 * start of the file. Writing back never shortens a file.
 *
 * Failures are runtime errors thrown through the record bound to the calling
 * thread; the caller needs a live catch point. Before a throw the image's file
 * is closed and its buffer freed, so nothing is left for the caller to
 * release. An empty file cannot be opened as an image. */

#include <stdio.h>

typedef struct MMAP_READ_IMAGE {
  unsigned size; /* bytes held */
  void* data;
} MMAP_READ_IMAGE;

typedef struct MMAP_WRITE_IMAGE {
  unsigned size; /* bytes held, and written back */
  FILE* file;    /* open for update until the close */
  void* data;
} MMAP_WRITE_IMAGE;

/* The whole file; the file is closed before returning. */
MMAP_READ_IMAGE crv_mmap_open_read_inmemory(const char* path);
void crv_mmap_close_read_inmemory(MMAP_READ_IMAGE image);

/* size 0: the whole file. Otherwise exactly size bytes: the first size bytes
 * of a longer file, or the whole file followed by zeros. */
MMAP_WRITE_IMAGE crv_mmap_open_write_inmemory(const char* path, unsigned size);
/* Writes size bytes over the start of the file, frees the buffer, closes the
 * file. */
void crv_mmap_close_write_inmemory(MMAP_WRITE_IMAGE image);

#endif

/*
 * Keeps fixed-size items in a circular array, so the front can advance or step back without moving
 * data. Logical element i lives in slot (firstElement + i) modulo bufferSize, and appending,
 * reading, dropping and rotating all rest on that mapping. An append to a full ring doubles the
 * storage, which invalidates item addresses handed out earlier. Items are copied as raw bytes, so
 * their type must tolerate memcpy.
 */
#include "util/ring_buffer.h"

#include <stdlib.h>
#include <string.h>

#include "util/error_stream.h"

/* Ring operations receive no record: they throw through the one bound to the
 * calling thread. */

RINGBUFFER* allocRingBuffer(int bufferSize, int itemSize) {
  RINGBUFFER* rb = (RINGBUFFER*)calloc(1, sizeof(RINGBUFFER));
  if (!rb) throwStreamPrint(NULL, "out of memory");
  rb->firstElement = 0;
  rb->nElements = 0;
  // At least one slot, because slots are computed modulo bufferSize and doubling zero would never
  // make room.
  rb->bufferSize = bufferSize > 0 ? bufferSize : 1;
  rb->itemSize = itemSize;
  rb->buffer = calloc((size_t)rb->bufferSize, (size_t)(itemSize > 0 ? itemSize : 1));
  if (!rb->buffer) {
    // The throw leaves the function, so the half-built ring has to be released first.
    free(rb);
    throwStreamPrint(NULL, "out of memory");
  }
  return rb;
}

void freeRingBuffer(RINGBUFFER* rb) {
  if (!rb) return;
  free(rb->buffer);
  free(rb);
}

static char* slotAddress(RINGBUFFER* rb, long slot) {
  return (char*)rb->buffer + (size_t)slot * (size_t)rb->itemSize;
}

/* Doubles the storage and lays the elements out from slot 0 in logical order. */
static void expandRingBuffer(RINGBUFFER* rb) {
  size_t newSize = 2 * (size_t)rb->bufferSize;
  char* storage = (char*)calloc(newSize, (size_t)(rb->itemSize > 0 ? rb->itemSize : 1));
  if (!storage) throwStreamPrint(NULL, "out of memory");
  for (int i = 0; i < rb->nElements; ++i) {
    // With 4 slots and firstElement 3, element 2 sits in slot (3 + 2) % 4 = 1 and lands in slot 2
    // of the new storage.
    long slot = ((long)rb->firstElement + i) % rb->bufferSize;
    memcpy(storage + (size_t)i * (size_t)rb->itemSize, slotAddress(rb, slot), (size_t)rb->itemSize);
  }
  free(rb->buffer);
  rb->buffer = storage;
  rb->bufferSize = (int)newSize;
  rb->firstElement = 0;
}

// value must not point into this ring, since growing frees the old storage before the copy.
void appendRingData(RINGBUFFER* rb, void* value) {
  if (rb->nElements == rb->bufferSize) expandRingBuffer(rb);
  long slot = ((long)rb->firstElement + rb->nElements) % rb->bufferSize;
  memcpy(slotAddress(rb, slot), value, (size_t)rb->itemSize);
  rb->nElements++;
}

static void checkIndex(RINGBUFFER* rb, int i) {
  if (rb->nElements <= 0) throwStreamPrint(NULL, "empty RingBuffer");
  if (i < 0 || i >= rb->nElements)
    throwStreamPrint(NULL, "index [%d] out of range [%d:%d]", i, 0, rb->nElements - 1);
}

void* getRingData(RINGBUFFER* rb, int i) {
  checkIndex(rb, i);
  return slotAddress(rb, ((long)rb->firstElement + i) % rb->bufferSize);
}

// Drops items by moving the start; n must be below the element count, so at least one item stays.
void dequeueNFirstRingDatas(RINGBUFFER* rb, int n) {
  checkIndex(rb, n);
  rb->firstElement = (int)(((long)rb->firstElement + n) % rb->bufferSize);
  rb->nElements -= n;
}

void rotateRingBuffer(RINGBUFFER* rb, int n, void** lookup) {
  checkIndex(rb, n);
  /* first - n modulo the size, computed without overflow for large rings */
  long first = ((long)rb->firstElement - n) % rb->bufferSize;
  // A C++ remainder keeps the dividend's sign: firstElement 1, n 3 and 4 slots give -2, which
  // becomes slot 2.
  if (first < 0) first += rb->bufferSize;
  rb->firstElement = (int)first;
  if (lookup) {
    for (int i = 0; i < rb->nElements; ++i) lookup[i] = getRingData(rb, i);
  }
}

int ringBufferLength(RINGBUFFER* rb) { return rb->nElements; }

void infoRingBuffer(RINGBUFFER* rb) {
  if (!ACTIVE_STREAM(LOG_UTIL)) return;
  infoStreamPrint(LOG_UTIL, 1, "RingBuffer-Info");
  infoStreamPrint(LOG_UTIL, 0, "itemSize: %d [size of one item in bytes]", rb->itemSize);
  infoStreamPrint(LOG_UTIL, 0, "firstElement: %d [position of first element in buffer]", rb->firstElement);
  infoStreamPrint(LOG_UTIL, 0, "nElements: %d [number of elements in buffer]", rb->nElements);
  infoStreamPrint(LOG_UTIL, 0, "bufferSize: %d [number of elements which could be stored in buffer]",
                  rb->bufferSize);
  messageClose(LOG_UTIL);
}

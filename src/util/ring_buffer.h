#ifndef CRV_RING_BUFFER_H
#define CRV_RING_BUFFER_H
/* A growable ring of fixed-size items, copied in and out by value. */

typedef struct RINGBUFFER {
  void* buffer;     /* bufferSize items */
  int itemSize;     /* bytes per item */
  int firstElement; /* slot of logical element 0 */
  int nElements;    /* elements held */
  int bufferSize;   /* slots */
} RINGBUFFER;

/* Ring operations throw through the record bound to the calling thread. */
RINGBUFFER* allocRingBuffer(int bufferSize, int itemSize);
void freeRingBuffer(RINGBUFFER* rb);
void appendRingData(RINGBUFFER* rb, void* value);
void* getRingData(RINGBUFFER* rb, int i);
void dequeueNFirstRingDatas(RINGBUFFER* rb, int n);
void rotateRingBuffer(RINGBUFFER* rb, int n, void** lookup);
int ringBufferLength(RINGBUFFER* rb);
void infoRingBuffer(RINGBUFFER* rb);

#endif

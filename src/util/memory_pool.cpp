#include "util/memory_pool.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "util/error_stream.h"
#include "util/thread_data.h"

crv_pool_block* memory_pools = NULL;
pthread_mutex_t memory_pool_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

crv_pool_block* newBlock(size_t size, crv_pool_block* next) {
  crv_pool_block* block = (crv_pool_block*)malloc(sizeof(crv_pool_block));
  if (!block) return NULL;
  block->memory = (char*)malloc(size);
  if (!block->memory) {
    free(block);
    return NULL;
  }
  block->used = 0;
  block->size = size;
  block->next = next;
  return block;
}

void freeChain(crv_pool_block* block) {
  while (block) {
    crv_pool_block* older = block->next;
    free(block->memory);
    free(block);
    block = older;
  }
}

/* The smallest power of two that is at least n, or 0 when there is none. */
size_t powerOfTwoAtLeast(size_t n) {
  size_t p = 1;
  while (p < n) {
    if (p > SIZE_MAX / 2) return 0;
    p *= 2;
  }
  return p;
}

/* Under the mutex: the start of rounded bytes, or null when the chain cannot
 * grow. */
char* takeLocked(size_t rounded) {
  if (!memory_pools) {
    memory_pools = newBlock(CRV_POOL_FIRST_BLOCK_SIZE, NULL);
    if (!memory_pools) return NULL;
  }
  crv_pool_block* newest = memory_pools;
  if (rounded > newest->size - newest->used) {
    /* p + p/2 is exactly the floor of 3p/2, and cannot overflow for a block
     * that exists. */
    const size_t grown = newest->size + newest->size / 2;
    if (rounded > SIZE_MAX - grown) return NULL;
    const size_t size = powerOfTwoAtLeast(rounded + grown);
    if (size == 0) return NULL;
    crv_pool_block* block = newBlock(size, newest);
    if (!block) return NULL;
    memory_pools = newest = block;
  }
  char* result = newest->memory + newest->used;
  newest->used += rounded;
  return result;
}

}  // namespace

void pool_init(void) {
  crv_pool_block* old = memory_pools;
  memory_pools = newBlock(CRV_POOL_FIRST_BLOCK_SIZE, NULL);
  freeChain(old);
}

void* pool_malloc(size_t size) {
  char* result = NULL;
  if (size <= SIZE_MAX - 7) {
    const size_t rounded = (size + 7) & ~(size_t)7;
    pthread_mutex_lock(&memory_pool_mutex);
    result = takeLocked(rounded);
    pthread_mutex_unlock(&memory_pool_mutex);
    /* Zeroed outside the lock: the bytes are this caller's alone now. */
    if (result) {
      memset(result, 0, rounded);
      return result;
    }
  }
  THREAD_DATA* threadData = crv_bound_thread_data();
  if (threadData) throwStreamPrint(threadData, "memory pool: cannot allocate %zu bytes", size);
  return NULL;
}

int pool_free(void) {
  crv_pool_block* newest = memory_pools;
  if (!newest) return 0;
  freeChain(newest->next);
  newest->next = NULL;
  newest->used = 0;
  return 0;
}

void crv_pool_destroy(void) {
  freeChain(memory_pools);
  memory_pools = NULL;
}

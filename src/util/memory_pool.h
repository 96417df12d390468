#ifndef CRV_MEMORY_POOL_H
#define CRV_MEMORY_POOL_H
/* An arena for temporary values whose memory is given back in one sweep.
 *
 * The pool is a chain of blocks, newest first. pool_malloc hands out zeroed
 * memory from the newest block in multiples of 8 bytes (0 stays 0) and puts a
 * larger block in front when the newest has too little room left; pool_free
 * keeps only the newest block and starts it over.
 *
 * Only pool_malloc takes memory_pool_mutex. pool_init, pool_free and
 * crv_pool_destroy must not run while another thread allocates from the pool.
 *
 * A request that cannot be met (a size that cannot be rounded, a block that
 * cannot be had) leaves the pool as it was and throws "memory pool: cannot
 * allocate %zu bytes" through the record bound to the calling thread; with no
 * record bound pool_malloc returns null. */

#include <pthread.h>
#include <stddef.h>

typedef struct crv_pool_block {
  char* memory;                /* the block's bytes */
  size_t used;                 /* bytes handed out */
  size_t size;                 /* bytes in the block */
  struct crv_pool_block* next; /* the older block */
} crv_pool_block;

/* The newest block, or null before the first pool_init or allocation. */
extern crv_pool_block* memory_pools;
extern pthread_mutex_t memory_pool_mutex;

/* Bytes of the block that pool_init makes. */
#define CRV_POOL_FIRST_BLOCK_SIZE ((size_t)2097152)

/* A new 2 MiB block becomes the only block; the old chain is freed. When the
 * block cannot be had the pool is left empty (the next pool_malloc tries
 * again). */
void pool_init(void);
/* size bytes, rounded up to a multiple of 8, zero-filled. A pool that was
 * never initialised starts with the 2 MiB block. */
void* pool_malloc(size_t size);
/* Frees every block but the newest and starts the newest over. Returns 0. */
int pool_free(void);

/* Frees the whole chain, leaving the pool as before its first use. */
void crv_pool_destroy(void);

#endif

#include "util/thread_data.h"

#include <stdio.h>

#include <atomic>

#include <gc/gc.h>

pthread_once_t tvc_init_once = PTHREAD_ONCE_INIT;
pthread_key_t tvc_thread_data_key;
crv_jmp_buf* tvc_stack_overflow_jumper = NULL;

/* Set once the key exists. Until then the key's value is no key of ours, and
 * reading it could return another library's data. */
static std::atomic<int> keyCreated{0};

void tvc_init_nogc(void) {
  /* Creating the key twice would orphan every binding made under the first. */
  if (!keyCreated.load(std::memory_order_acquire)) {
    if (pthread_key_create(&tvc_thread_data_key, NULL) == 0) keyCreated.store(1, std::memory_order_release);
  }
  init_tavrel_segv_handler();
}

void tvc_init(void) {
  tvc_init_nogc();
  GC_init();
  GC_register_displacement(0);
  GC_set_force_unmap_on_gcollect(1);
}

void init_tavrel_segv_handler(void) {}

void printStacktraceMessages(void) {}

void changeStdStreamBuffer(void) {
  setbuf(stdout, NULL);
  setbuf(stderr, NULL);
}

void crv_runtime_start(void) { pthread_once(&tvc_init_once, tvc_init); }

THREAD_DATA* crv_bound_thread_data(void) {
  if (!keyCreated.load(std::memory_order_acquire)) return NULL;
  return (THREAD_DATA*)pthread_getspecific(tvc_thread_data_key);
}

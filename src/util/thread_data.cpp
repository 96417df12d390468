#include "util/thread_data.h"

#include <dlfcn.h>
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

/* The collector's heap is not given back when its library is unloaded. A host
 * that loads and unloads the unit per run would unload the collector with it
 * and get a new heap at every load; pinned, the collector stays and is set up
 * once per process. */
static void pinCollector(void) {
  Dl_info info;
  if (dladdr((void*)&GC_init, &info) && info.dli_fname) {
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

void tvc_init(void) {
  tvc_init_nogc();
  pinCollector();
  if (GC_is_init_called()) return;
  GC_init();
  GC_register_displacement(0);
  GC_set_force_unmap_on_gcollect(1);
}

/* Unloading the library gives its key back, so that a host that loads the
 * unit many times does not run out of keys. */
__attribute__((destructor)) static void releaseThreadDataKey(void) {
  if (keyCreated.exchange(0, std::memory_order_acq_rel)) pthread_key_delete(tvc_thread_data_key);
}

void init_tavrel_segv_handler(void) {}

void printStacktraceMessages(void) {}

void changeStdStreamBuffer(void) {
  setbuf(stdout, NULL);
  setbuf(stderr, NULL);
}

int crv_runtime_start(void) {
  pthread_once(&tvc_init_once, tvc_init);
  return keyCreated.load(std::memory_order_acquire);
}

THREAD_DATA* crv_bound_thread_data(void) {
  if (!keyCreated.load(std::memory_order_acquire)) return NULL;
  return (THREAD_DATA*)pthread_getspecific(tvc_thread_data_key);
}

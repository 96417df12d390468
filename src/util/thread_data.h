#ifndef CRV_THREAD_DATA_H
#define CRV_THREAD_DATA_H
/* The per-thread record of the error protocol and the process-level start of
 * the runtime. */

#include <pthread.h>
#include <setjmp.h>

/* Every jump target of the runtime is a sigjmp_buf, set with sigsetjmp(buf, 0)
 * (no signal mask: cheap) and reached with siglongjmp. */
typedef sigjmp_buf crv_jmp_buf;

typedef enum ERROR_STAGE {
  ERROR_STAGE_NONE = 0,
  ERROR_STAGE_SIMULATION,      /* simulation or initialization */
  ERROR_STAGE_INTEGRATOR,      /* residual evaluation inside the integrator */
  ERROR_STAGE_NONLINEAR_SOLVER,
  ERROR_STAGE_EVENT_SEARCH,
  ERROR_STAGE_OPTIMIZATION
} ERROR_STAGE;

#define THREAD_DATA_TAVREL_WORDS 17

/* 22 machine words, in this order. */
typedef struct THREAD_DATA {
  crv_jmp_buf* tvcJumper;            /* Tavrel runtime and the default handlers */
  crv_jmp_buf* stackOverflowJumper;
  /* Words owned by the Tavrel runtime; elements 1 to 9 are its localRoots. */
  void* tavrel[THREAD_DATA_TAVREL_WORDS];
  crv_jmp_buf* globalJumpBuffer;     /* throws while the stage is not 1 to 4 */
  crv_jmp_buf* simulationJumpBuffer; /* throws while the stage is 1 to 4 */
  int currentErrorStage;             /* an ERROR_STAGE */
} THREAD_DATA;

#define THREAD_DATA_LOCAL_ROOT(td, i) ((td)->tavrel[1 + (i)])

extern pthread_once_t tvc_init_once;
extern pthread_key_t tvc_thread_data_key;
extern crv_jmp_buf* tvc_stack_overflow_jumper;

/* Process start of the runtime; run only as pthread_once(&tvc_init_once, tvc_init). */
void tvc_init(void);
void tvc_init_nogc(void);
void init_tavrel_segv_handler(void);
void printStacktraceMessages(void);
void changeStdStreamBuffer(void);

/* Starts the runtime once per load of the library (the pthread_once call
 * above). Returns 1 when the thread-specific key exists, 0 when it could not
 * be created: then no record can be bound, and nothing may use the key. */
int crv_runtime_start(void);

/* The record bound to the calling thread, or null. */
THREAD_DATA* crv_bound_thread_data(void);

#endif

#ifndef CRV_SIMULATION_RESULT_IA_H
#define CRV_SIMULATION_RESULT_IA_H
/* The "ia" result writer: no file, but a stream of binary messages to the
 * controlling program over the status port (type byte, little-endian uint32
 * payload length, payload):
 *   2  names, once: realCount, integerCount, booleanCount, stringCount as
 *      int32, then "time" and the names of the written variables and aliases,
 *      each zero-terminated;
 *   4  values, once per point, in the order of the names: doubles for time
 *      and the reals, int32 for the integers, one byte per boolean,
 *      zero-terminated texts;
 *   6  end, with an empty payload.
 * The names go by type, each type's variables before its aliases: reals
 * (time first), integers, booleans, strings. Aliases of parameters are never
 * sent. Every number is little-endian.
 *
 * Without a connected port the messages are dropped and the run goes on. A
 * controlling program that goes away during the run ends the stream: the
 * writer warns once on "stdout" and sends nothing more. */

#include <stddef.h>
#include <stdint.h>

#include "simulation/results/simulation_result.h"

typedef struct ia_storage {
  int32_t realCount; /* time + written real variables and aliases */
  int32_t integerCount;
  int32_t booleanCount;
  int32_t stringCount;
  int lost;      /* 1 once the connection went away during the run */
  char* payload; /* reused by every values message */
  size_t payloadSize;
} ia_storage;

void ia_init(simulation_result* self, DATA* data);
void ia_emit(simulation_result* self, DATA* data);
void ia_free(simulation_result* self, DATA* data);

#endif

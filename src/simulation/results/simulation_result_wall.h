#ifndef CRV_SIMULATION_RESULT_WALL_H
#define CRV_SIMULATION_RESULT_WALL_H
/* The "wall" result writer: a binary file of MessagePack objects. The 14
 * bytes "recon:wall:v01", then the header object and every row object, each
 * after a 4-byte big-endian length prefix giving its byte count.
 *
 * The header describes two tables, "params" (time and every parameter, the
 * aliases of parameters) and "continuous" (time and every variable, the
 * aliases of variables and of time); a row is {"continuous": [...]} or
 * {"params": [...]}. The writer ignores the output filter: every variable,
 * parameter and alias is written.
 *
 * Each value takes the MessagePack form below whatever its size (never a
 * shorter one), numbers big-endian: maps 0xdf and arrays 0xdd with a uint32
 * count, texts 0xdb with a uint32 byte length, doubles 0xcb, integers 0xd2
 * (int32), booleans 0xc3/0xc2. A row object is built in memory and written
 * with its prefix in one go.
 *
 * Failures raise through the run's thread record with the file name: a file
 * that cannot be opened ("Cannot open File <name> for writing"), a header
 * that cannot be built or written ("Error while writing mat file <name>"), a
 * row or a close that fails ("Error while writing file <name>"). The stream
 * is closed before the error passes on; the operations do nothing without
 * a stream, and recon_wall_free may be called after a failed init or a jump
 * out of the run. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "simulation/results/simulation_result.h"

/* A growing byte buffer for the encoder. failed is set (and stays set) when
 * memory ran out; the bytes are then incomplete. */
typedef struct crv_msgpack_buffer {
  unsigned char* bytes;
  size_t length;
  size_t capacity;
  int failed;
} crv_msgpack_buffer;

void crv_msgpack_map(crv_msgpack_buffer* buffer, uint32_t entries);
void crv_msgpack_array(crv_msgpack_buffer* buffer, uint32_t elements);
void crv_msgpack_double(crv_msgpack_buffer* buffer, double value);
void crv_msgpack_int32(crv_msgpack_buffer* buffer, int32_t value);
void crv_msgpack_bool(crv_msgpack_buffer* buffer, int value); /* true when nonzero */
/* A text of its bytes up to the terminating zero (an absent text is ""). */
void crv_msgpack_str(crv_msgpack_buffer* buffer, const char* text);
/* A length prefix of 0, to be patched with crv_msgpack_patch_length once the
 * object after it is complete; returns the prefix's offset. */
size_t crv_msgpack_length_prefix(crv_msgpack_buffer* buffer);
void crv_msgpack_patch_length(crv_msgpack_buffer* buffer, size_t prefixOffset);
void crv_msgpack_free(crv_msgpack_buffer* buffer);

typedef struct wall_storage {
  FILE* stream;           /* null once the file is closed */
  off_t headerLengthPos;  /* where the header's length prefix is */
  off_t headerEndPos;     /* where the first row starts */
  crv_msgpack_buffer row; /* reused by every row */
} wall_storage;

void recon_wall_init(simulation_result* self, DATA* data);
void recon_wall_emit(simulation_result* self, DATA* data);
void recon_wall_writeParameterData(simulation_result* self, DATA* data);
void recon_wall_free(simulation_result* self, DATA* data);

#endif

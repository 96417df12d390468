#include "simulation/results/simulation_result_wall.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/results/result_stream.h"
#include "util/crv_alloc.h"
#include "util/crv_text.h"
#include "util/error_stream.h"
#include "util/rtclock.h"

/* No object with a destructor lives in this file: every operation may raise.
 * The encoder only records failures; the operations raise after they have
 * closed what they opened. */

/* ------------------------------------------------------------ the encoder */

namespace {

const char kMagic[] = "recon:wall:v01";
// The array has 15 bytes with its terminating zero, which must not reach the file, so 14 are
// written.
enum { MAGIC_BYTES = sizeof(kMagic) - 1 };

/* Room for n more bytes at the end; null (and failed set) when there is none. */
unsigned char* reserve(crv_msgpack_buffer* buffer, size_t n) {
  // A failed buffer refuses all further appends, so callers can chain many puts and test failed
  // once at the end.
  if (buffer->failed) return NULL;
  // Checked before the sum below, which could otherwise wrap round and pass for a small length.
  if (n > SIZE_MAX - buffer->length) {
    buffer->failed = 1;
    return NULL;
  }
  if (buffer->length + n > buffer->capacity) {
    // Capacity starts at 256 and doubles until the bytes fit: 250 bytes in use plus 9 new ones
    // need 259, so it becomes 512. When doubling would overflow, the exact need is taken instead.
    size_t capacity = buffer->capacity ? buffer->capacity : 256;
    while (capacity < buffer->length + n) capacity = capacity > SIZE_MAX / 2 ? buffer->length + n : 2 * capacity;
    // The old block stays valid when realloc fails, and buffer->bytes still points to it, so
    // crv_msgpack_free can release it.
    unsigned char* bytes = (unsigned char*)realloc(buffer->bytes, capacity);
    if (!bytes) {
      buffer->failed = 1;
      return NULL;
    }
    buffer->bytes = bytes;
    buffer->capacity = capacity;
  }
  // The bytes count as used from here on, so the caller has to fill all of them. The pointer holds
  // only until the next reserve, which may move the block.
  unsigned char* at = buffer->bytes + buffer->length;
  buffer->length += n;
  return at;
}

// Shifting takes the highest byte first whatever the byte order of the machine: 258 gives 00 00 01
// 02.
void putUint32Be(unsigned char* at, uint32_t value) {
  for (int k = 0; k < 4; ++k) at[k] = (unsigned char)(value >> (24 - 8 * k));
}

// The shape shared by maps, arrays, integers and text heads: one type byte and four value bytes. A
// map of 3 entries becomes df 00 00 00 03. Only the head is written, so the caller must append
// exactly as many elements as it announced.
void typed32(crv_msgpack_buffer* buffer, unsigned char type, uint32_t value) {
  unsigned char* at = reserve(buffer, 5);
  if (!at) return;
  at[0] = type;
  putUint32Be(at + 1, value);
}

}  // namespace

void crv_msgpack_map(crv_msgpack_buffer* buffer, uint32_t entries) { typed32(buffer, 0xdf, entries); }

void crv_msgpack_array(crv_msgpack_buffer* buffer, uint32_t elements) { typed32(buffer, 0xdd, elements); }

// The cast keeps the two's complement bits, so -1 is written as d2 ff ff ff ff.
void crv_msgpack_int32(crv_msgpack_buffer* buffer, int32_t value) { typed32(buffer, 0xd2, (uint32_t)value); }

void crv_msgpack_double(crv_msgpack_buffer* buffer, double value) {
  unsigned char* at = reserve(buffer, 9);
  if (!at) return;
  uint64_t bits;
  // The bits are copied rather than the value converted, so NaN, infinities and -0.0 keep their
  // form; 1.0 gives cb 3f f0 and six zero bytes.
  memcpy(&bits, &value, sizeof(bits));
  at[0] = 0xcb;
  for (int k = 0; k < 8; ++k) at[1 + k] = (unsigned char)(bits >> (56 - 8 * k));
}

void crv_msgpack_bool(crv_msgpack_buffer* buffer, int value) {
  unsigned char* at = reserve(buffer, 1);
  if (at) *at = value ? 0xc3 : 0xc2;
}

void crv_msgpack_str(crv_msgpack_buffer* buffer, const char* text) {
  text = crv_or_empty(text);
  const size_t length = strlen(text);
  // The length field has 32 bits; a longer text marks the buffer as failed instead of being cut.
  if (length > UINT32_MAX) {
    buffer->failed = 1;
    return;
  }
  typed32(buffer, 0xdb, (uint32_t)length);
  unsigned char* at = reserve(buffer, length);
  if (at && length) memcpy(at, text, length);
}

// Hands back an offset and not a pointer, because the object appended next may move the buffer.
size_t crv_msgpack_length_prefix(crv_msgpack_buffer* buffer) {
  const size_t offset = buffer->length;
  unsigned char* at = reserve(buffer, 4);
  if (at) memset(at, 0, 4);
  return offset;
}

void crv_msgpack_patch_length(crv_msgpack_buffer* buffer, size_t prefixOffset) {
  if (buffer->failed) return;
  // The prefix does not count its own 4 bytes: an object that ends at length 40 after a prefix at
  // offset 10 has 26 bytes.
  const size_t count = buffer->length - prefixOffset - 4;
  if (count > UINT32_MAX) {
    buffer->failed = 1;
    return;
  }
  putUint32Be(buffer->bytes + prefixOffset, (uint32_t)count);
}

void crv_msgpack_free(crv_msgpack_buffer* buffer) {
  free(buffer->bytes);
  // Clearing the record also clears failed and makes a second free harmless.
  memset(buffer, 0, sizeof(*buffer));
}

/* ------------------------------------------------------------- the header */

namespace {

typedef crv_msgpack_buffer BUF;

/* Which aliases a table lists: the parameter table those of parameters, the
 * variable table those of variables and of time. */
int inTable(const ALIAS_INFO* alias, int parameters) {
  return parameters ? alias->aliasType == ALIAS_TYPE_PARAMETER : alias->aliasType != ALIAS_TYPE_PARAMETER;
}

/* The name an alias reads: time, or the parameter or variable of its own type. */
template <typename VAR_DATA>
const char* aliasTarget(const ALIAS_INFO* alias, const VAR_DATA* variables, const VAR_DATA* parameters) {
  // Time is tested first, because it has no entry in either array and nameID must not be used for
  // it.
  if (alias->aliasType == ALIAS_TYPE_TIME) return "time";
  const VAR_DATA* target = alias->aliasType == ALIAS_TYPE_PARAMETER ? parameters : variables;
  return crv_or_empty(target[alias->nameID].info.name);
}

// Each listed alias becomes a name with a small map: "s" gives its target, and a negated one has a
// second entry, "t" with "inv". The map size is therefore 2 or 1, and both must change together.
template <typename VAR_DATA>
void aliasEntries(BUF* b, const ALIAS_INFO* aliases, long count, const VAR_DATA* variables, const VAR_DATA* parameters,
                  int forParameters) {
  for (long i = 0; i < count; ++i) {
    const ALIAS_INFO* a = &aliases[i];
    if (!inTable(a, forParameters)) continue;
    crv_msgpack_str(b, a->info.name);
    crv_msgpack_map(b, a->negate ? 2 : 1);
    crv_msgpack_str(b, "s");
    crv_msgpack_str(b, aliasTarget(a, variables, parameters));
    if (a->negate) {
      crv_msgpack_str(b, "t");
      crv_msgpack_str(b, "inv");
    }
  }
}

// The map head with its count precedes the entries, so this has to apply the same inTable test as
// aliasEntries; a difference would make the reader lose its place in the header.
uint32_t aliasCount(const ALIAS_INFO* aliases, long count, int forParameters) {
  uint32_t n = 0;
  for (long i = 0; i < count; ++i) n += (uint32_t)inTable(&aliases[i], forParameters);
  return n;
}

template <typename VAR_DATA>
void signalNames(BUF* b, const VAR_DATA* variables, long count) {
  for (long i = 0; i < count; ++i) crv_msgpack_str(b, variables[i].info.name);
}

template <typename VAR_DATA>
void descriptions(BUF* b, const VAR_DATA* variables, long count) {
  for (long i = 0; i < count; ++i) {
    crv_msgpack_str(b, variables[i].info.name);
    crv_msgpack_map(b, 1);
    crv_msgpack_str(b, "description");
    crv_msgpack_str(b, variables[i].info.comment);
  }
}

/* The four arrays of one table, in type order, and their aliases. */
typedef struct WALL_TABLE {
  const REAL_VAR_DATA* reals;
  long nReals;
  const INTEGER_VAR_DATA* integers;
  long nIntegers;
  const BOOLEAN_VAR_DATA* booleans;
  long nBooleans;
  const STRING_VAR_DATA* strings;
  long nStrings;
  // Chooses the aliases through inTable: 1 for those of parameters, 0 for those of variables and
  // time.
  int forParameters;
} WALL_TABLE;

void table(BUF* b, const MODEL_DATA* md, const WALL_TABLE* t) {
  // The 1 is time, which comes before the model's own signals. With 2 reals, 1 integer and 1
  // string this is 5, the element count of each row of the table and the entry count of "vmeta".
  const long signals = 1 + t->nReals + t->nIntegers + t->nBooleans + t->nStrings;
  crv_msgpack_map(b, 4);
  crv_msgpack_str(b, "tmeta");
  crv_msgpack_map(b, 0);

  crv_msgpack_str(b, "sigs");
  crv_msgpack_array(b, (uint32_t)signals);
  crv_msgpack_str(b, "time");
  signalNames(b, t->reals, t->nReals);
  signalNames(b, t->integers, t->nIntegers);
  signalNames(b, t->booleans, t->nBooleans);
  signalNames(b, t->strings, t->nStrings);

  crv_msgpack_str(b, "als");
  // All four alias types share one map, so its head needs their sum before the first entry is
  // written.
  crv_msgpack_map(b, aliasCount(md->realAlias, md->nAliasReal, t->forParameters) +
                         aliasCount(md->integerAlias, md->nAliasInteger, t->forParameters) +
                         aliasCount(md->booleanAlias, md->nAliasBoolean, t->forParameters) +
                         aliasCount(md->stringAlias, md->nAliasString, t->forParameters));
  aliasEntries(b, md->realAlias, md->nAliasReal, md->realVarsData, md->realParameterData, t->forParameters);
  aliasEntries(b, md->integerAlias, md->nAliasInteger, md->integerVarsData, md->integerParameterData, t->forParameters);
  aliasEntries(b, md->booleanAlias, md->nAliasBoolean, md->booleanVarsData, md->booleanParameterData, t->forParameters);
  aliasEntries(b, md->stringAlias, md->nAliasString, md->stringVarsData, md->stringParameterData, t->forParameters);

  crv_msgpack_str(b, "vmeta");
  crv_msgpack_map(b, (uint32_t)signals);
  crv_msgpack_str(b, "time");
  crv_msgpack_map(b, 1);
  crv_msgpack_str(b, "description");
  crv_msgpack_str(b, "Time");
  descriptions(b, t->reals, t->nReals);
  descriptions(b, t->integers, t->nIntegers);
  descriptions(b, t->booleans, t->nBooleans);
  descriptions(b, t->strings, t->nStrings);
}

/* The magic, the header's length prefix and the header. */
void fileHead(BUF* b, const MODEL_DATA* md, size_t* prefixOffset) {
  unsigned char* magic = reserve(b, MAGIC_BYTES);
  if (magic) memcpy(magic, kMagic, MAGIC_BYTES);
  *prefixOffset = crv_msgpack_length_prefix(b);
  crv_msgpack_map(b, 3);
  crv_msgpack_str(b, "fmeta");
  crv_msgpack_map(b, 0);
  crv_msgpack_str(b, "tabs");
  crv_msgpack_map(b, 2);
  // The initializers are positional and must follow the field order of WALL_TABLE; the final 1 or
  // 0 is forParameters.
  const WALL_TABLE params = {md->realParameterData,   md->nParametersReal,      md->integerParameterData,
                             md->nParametersInteger,  md->booleanParameterData, md->nParametersBoolean,
                             md->stringParameterData, md->nParametersString,    1};
  const WALL_TABLE continuous = {md->realVarsData,      md->nVariablesReal,   md->integerVarsData,
                                 md->nVariablesInteger, md->booleanVarsData,  md->nVariablesBoolean,
                                 md->stringVarsData,    md->nVariablesString, 0};
  crv_msgpack_str(b, "params");
  table(b, md, &params);
  crv_msgpack_str(b, "continuous");
  table(b, md, &continuous);
  crv_msgpack_str(b, "objs");
  crv_msgpack_map(b, 0);
  crv_msgpack_patch_length(b, *prefixOffset);
}

// Limits the value to the 32 bits of the file's integer form instead of letting it wrap:
// 3000000000 is stored as 2147483647.
int32_t int32Of(modelica_integer value) {
  return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int32_t)value;
}

/* One row object with its prefix: {table: [time, reals, integers, booleans, strings]}. */
void row(BUF* b, const char* tableName, double time, const modelica_real* reals, long nReals,
         const modelica_integer* integers, long nIntegers, const modelica_boolean* booleans, long nBooleans,
         const modelica_string* strings, long nStrings) {
  // The row is appended behind whatever the buffer holds, and its prefix is patched by offset, so
  // several rows can be built before one write.
  const size_t prefix = crv_msgpack_length_prefix(b);
  crv_msgpack_map(b, 1);
  crv_msgpack_str(b, tableName);
  crv_msgpack_array(b, (uint32_t)(1 + nReals + nIntegers + nBooleans + nStrings));
  crv_msgpack_double(b, time);
  for (long i = 0; i < nReals; ++i) crv_msgpack_double(b, reals[i]);
  for (long i = 0; i < nIntegers; ++i) crv_msgpack_int32(b, int32Of(integers[i]));
  for (long i = 0; i < nBooleans; ++i) crv_msgpack_bool(b, booleans[i] != 0);
  for (long i = 0; i < nStrings; ++i) crv_msgpack_str(b, strings[i]);
  crv_msgpack_patch_length(b, prefix);
}

void closeStream(wall_storage* s) {
  if (s->stream) crv_result_fclose(s->stream);
  s->stream = NULL;
}

/* Writes the rows built in s->row; on failure closes the file and raises. */
void writeRows(simulation_result* self, DATA* data, wall_storage* s) {
  BUF* b = &s->row;
  if (b->failed || fwrite(b->bytes, 1, b->length, s->stream) != b->length || ferror(s->stream)) {
    closeStream(s);
    crv_result_write_failed(self, data, "Error while writing file %s", crv_or_empty(self->filename));
  }
}

}  // namespace

/* ------------------------------------------------------------- the writer */

void recon_wall_init(simulation_result* self, DATA* data) {
  THREAD_DATA* threadData = data->threadData;
  const char* fileName = crv_or_empty(self->filename);
  rt_tick(CRV_TIMER_OUTPUT);
  wall_storage* s = (wall_storage*)crv_calloc_array(1, sizeof(wall_storage));
  if (!s) throwStreamPrint(threadData, "Error while writing mat file %s", fileName);
  self->storage = s;
  s->stream = crv_result_fopen(fileName, "wb");
  if (!s->stream) throwStreamPrint(threadData, "Cannot open File %s for writing", fileName);

  BUF head;
  memset(&head, 0, sizeof(head));
  size_t prefixOffset = 0;
  fileHead(&head, &data->modelData, &prefixOffset);
  const int failed =
      head.failed || fwrite(head.bytes, 1, head.length, s->stream) != head.length || fflush(s->stream) != 0;
  s->headerLengthPos = (off_t)prefixOffset;
  s->headerEndPos = (off_t)head.length;
  crv_msgpack_free(&head);
  if (failed) {
    closeStream(s);
    crv_result_write_failed(self, data, "Error while writing mat file %s", fileName);
  }
  rt_accumulate(CRV_TIMER_OUTPUT);
}

void recon_wall_emit(simulation_result* self, DATA* data) {
  wall_storage* s = (wall_storage*)self->storage;
  if (!s || !s->stream) return;
  rt_tick(CRV_TIMER_OUTPUT);
  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_DATA* point = data->localData[0];
  // Only the length is reset; the capacity stays, so rows of similar size need no new allocation.
  s->row.length = 0;
  row(&s->row, "continuous", point->timeValue, point->realVars, md->nVariablesReal, point->integerVars,
      md->nVariablesInteger, point->booleanVars, md->nVariablesBoolean, point->stringVars, md->nVariablesString);
  writeRows(self, data, s);
  rt_accumulate(CRV_TIMER_OUTPUT);
}

void recon_wall_writeParameterData(simulation_result* self, DATA* data) {
  wall_storage* s = (wall_storage*)self->storage;
  if (!s || !s->stream) return;
  rt_tick(CRV_TIMER_OUTPUT);
  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_INFO* si = &data->simulationInfo;
  s->row.length = 0;
  const double times[2] = {si->startTime, si->stopTime};
  // The same parameter values are written twice, at the start and at the stop time: a run from 0
  // to 10 gives one row at 0 and one at 10. Both go out in a single write.
  for (double time : times)
    row(&s->row, "params", time, si->realParameter, md->nParametersReal, si->integerParameter, md->nParametersInteger,
        si->booleanParameter, md->nParametersBoolean, si->stringParameter, md->nParametersString);
  writeRows(self, data, s);
  rt_accumulate(CRV_TIMER_OUTPUT);
}

void recon_wall_free(simulation_result* self, DATA* data) {
  wall_storage* s = (wall_storage*)self->storage;
  if (!s) return;
  rt_tick(CRV_TIMER_OUTPUT);
  int failed = 0;
  if (s->stream) {
    failed = ferror(s->stream) != 0;
    if (crv_result_fclose(s->stream) != 0) failed = 1;
    s->stream = NULL;
  }
  crv_msgpack_free(&s->row);
  free(s);
  self->storage = NULL;
  rt_accumulate(CRV_TIMER_OUTPUT);
  if (failed) crv_result_write_failed(self, data, "Error while writing file %s", crv_or_empty(self->filename));
}

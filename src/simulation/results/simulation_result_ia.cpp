/*
 * Sends the results as binary messages to a controlling program. ia_init counts the written
 * columns and sends their names, ia_emit measures, fills and sends one values message per point,
 * and ia_free sends the end message and releases the storage. Counts, names and values come from
 * separate passes over the same lists, and these must agree in filter and order, because the
 * buffer size rests on the counts and the values carry no labels. The messages go through
 * sendMessage, whose lost flag ends the stream while the run goes on.
 */
#include "simulation/results/simulation_result_ia.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/results/simulation_result_values.h"
#include "simulation/status_port.h"
#include "util/crv_alloc.h"
#include "util/crv_text.h"
#include "util/error_stream.h"
#include "util/rtclock.h"

/* No object with a destructor lives in this file: ia_init may raise. */

namespace {

enum { MSG_NAMES = 2, MSG_VALUES = 4, MSG_END = 6 };

/* Sends one message unless the stream has ended. The port closes itself when
 * a send fails (the peer has gone); that ends the stream, with one warning. */
void sendMessage(ia_storage* s, int type, size_t length, const char* payload) {
  if (s->lost) return;
  // The length is passed on as an int. The limit leaves room for the type byte and the four length
  // bytes, so with a 32-bit int the largest payload is 2147483642 bytes.
  if (length > (size_t)(INT_MAX - 5)) {
    s->lost = 1;
    warningStreamPrint(LOG_STDOUT, 0, "The interactive result stream ends: a message of %zu bytes is too large",
                       length);
    return;
  }
  // Only a change from open to closed during the send counts as a loss. A port that was not open
  // before the send gives no warning and leaves lost at 0.
  const int wasOpen = sim_communication_port_open;
  communicateMsg(type, (int)length, payload);
  if (wasOpen && !sim_communication_port_open) {
    s->lost = 1;
    warningStreamPrint(LOG_STDOUT, 0,
                       "The interactive result stream ends: the controlling program closed the connection");
  }
}

template <typename VAR_DATA>
int32_t writtenVariables(const VAR_DATA* variables, long count) {
  // The test must match the ones in variableNames and fillValues, since this count goes to the
  // receiver and into the buffer size.
  int32_t n = 0;
  for (long i = 0; i < count; ++i) n += !variables[i].filterOutput;
  return n;
}

int32_t shownAliases(const ALIAS_INFO* aliases, long count) {
  int32_t n = 0;
  // The result of the test is added as it is, so it has to be exactly 0 or 1 for n to be a count.
  for (long i = 0; i < count; ++i) n += crv_result_alias_shown(&aliases[i]);
  return n;
}

/* Adds each written name with its zero byte at *at (when at is not null) and
 * its size to *size. */
template <typename VAR_DATA>
void variableNames(const VAR_DATA* variables, long count, char** at, size_t* size) {
  for (long i = 0; i < count; ++i) {
    if (variables[i].filterOutput) continue;
    const char* name = crv_or_empty(variables[i].info.name);
    const size_t n = strlen(name) + 1;
    // A null *at means that the caller only wants the size. Otherwise memcpy returns its
    // destination, so adding n moves the cursor just behind the name's zero byte.
    if (*at) *at = (char*)memcpy(*at, name, n) + n;
    *size += n;
  }
}

void aliasNames(const ALIAS_INFO* aliases, long count, char** at, size_t* size) {
  for (long i = 0; i < count; ++i) {
    if (!crv_result_alias_shown(&aliases[i])) continue;
    const char* name = crv_or_empty(aliases[i].info.name);
    const size_t n = strlen(name) + 1;
    if (*at) *at = (char*)memcpy(*at, name, n) + n;
    *size += n;
  }
}

/* The names in message order: "time", real variables, real aliases, then
 * the same for integers, booleans and strings. */
size_t allNames(const MODEL_DATA* md, char* at) {
  // ia_init calls this twice, first with a null at to learn the size and then to fill the buffer.
  // One list of calls serves both, so size and contents stay in step. The 5 bytes of "time" are
  // four letters and the zero.
  size_t size = 0;
  char* cursor = at;
  if (cursor) cursor = (char*)memcpy(cursor, "time", 5) + 5;
  size += 5;
  variableNames(md->realVarsData, md->nVariablesReal, &cursor, &size);
  aliasNames(md->realAlias, md->nAliasReal, &cursor, &size);
  variableNames(md->integerVarsData, md->nVariablesInteger, &cursor, &size);
  aliasNames(md->integerAlias, md->nAliasInteger, &cursor, &size);
  variableNames(md->booleanVarsData, md->nVariablesBoolean, &cursor, &size);
  aliasNames(md->booleanAlias, md->nAliasBoolean, &cursor, &size);
  variableNames(md->stringVarsData, md->nVariablesString, &cursor, &size);
  aliasNames(md->stringAlias, md->nAliasString, &cursor, &size);
  return size;
}

char* putText(char* at, const char* text) {
  // Returns the place behind the zero byte, so that calls can be chained. Nothing is checked here:
  // the room must have been counted by stringBytes.
  const size_t n = strlen(text) + 1;
  return (char*)memcpy(at, text, n) + n;
}

/* The bytes of the written strings of the current point, zeros included. */
size_t stringBytes(const MODEL_DATA* md, const SIMULATION_DATA* point, const SIMULATION_INFO* si) {
  // Text lengths can differ from point to point, so they are measured anew for each message. The
  // filters must match the last two loops of fillValues.
  size_t n = 0;
  for (long i = 0; i < md->nVariablesString; ++i)
    if (!md->stringVarsData[i].filterOutput) n += strlen(crv_or_empty(point->stringVars[i])) + 1;
  for (long i = 0; i < md->nAliasString; ++i)
    if (crv_result_alias_shown(&md->stringAlias[i]))
      n += strlen(crv_string_alias_value(&md->stringAlias[i], point, si)) + 1;
  return n;
}

// Clamps instead of cutting off high bits: with a 64-bit long, 3000000000 becomes 2147483647.
int32_t int32Of(long value) { return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int32_t)value; }

// Writes without a bound, so it must produce exactly the bytes that ia_emit has added up. A new
// kind of value needs a change in both places.
void fillValues(char* at, const MODEL_DATA* md, const SIMULATION_DATA* point, const SIMULATION_INFO* si) {
  at = crv_put_double_le(at, point->timeValue);
  for (long i = 0; i < md->nVariablesReal; ++i)
    if (!md->realVarsData[i].filterOutput) at = crv_put_double_le(at, point->realVars[i]);
  for (long i = 0; i < md->nAliasReal; ++i)
    if (crv_result_alias_shown(&md->realAlias[i]))
      at = crv_put_double_le(at, crv_real_alias_value(&md->realAlias[i], point, si));
  for (long i = 0; i < md->nVariablesInteger; ++i)
    if (!md->integerVarsData[i].filterOutput) at = crv_put_int32_le(at, int32Of((long)point->integerVars[i]));
  for (long i = 0; i < md->nAliasInteger; ++i)
    if (crv_result_alias_shown(&md->integerAlias[i]))
      at = crv_put_int32_le(at, int32Of(crv_integer_alias_value(&md->integerAlias[i], point, si)));
  for (long i = 0; i < md->nVariablesBoolean; ++i)
    if (!md->booleanVarsData[i].filterOutput) *at++ = (char)point->booleanVars[i];
  for (long i = 0; i < md->nAliasBoolean; ++i)
    if (crv_result_alias_shown(&md->booleanAlias[i]))
      *at++ = (char)crv_boolean_alias_value(&md->booleanAlias[i], point, si);
  for (long i = 0; i < md->nVariablesString; ++i)
    if (!md->stringVarsData[i].filterOutput) at = putText(at, crv_or_empty(point->stringVars[i]));
  for (long i = 0; i < md->nAliasString; ++i)
    if (crv_result_alias_shown(&md->stringAlias[i]))
      at = putText(at, crv_string_alias_value(&md->stringAlias[i], point, si));
}

}  // namespace

void ia_init(simulation_result* self, DATA* data) {
  const MODEL_DATA* md = &data->modelData;
  ia_storage* s = (ia_storage*)crv_calloc_array_or_throw(data->threadData, 1, sizeof(ia_storage));
  // Stored at once, so that ia_free can still find and release it if a later step raises. The
  // zeroed block starts with lost at 0 and no payload buffer.
  self->storage = s;
  s->realCount =
      1 + writtenVariables(md->realVarsData, md->nVariablesReal) + shownAliases(md->realAlias, md->nAliasReal);
  s->integerCount =
      writtenVariables(md->integerVarsData, md->nVariablesInteger) + shownAliases(md->integerAlias, md->nAliasInteger);
  s->booleanCount =
      writtenVariables(md->booleanVarsData, md->nVariablesBoolean) + shownAliases(md->booleanAlias, md->nAliasBoolean);
  s->stringCount =
      writtenVariables(md->stringVarsData, md->nVariablesString) + shownAliases(md->stringAlias, md->nAliasString);

  // The 16 bytes are the four int32 counts. With a single real variable "x" the size is 16 + 5 + 2
  // = 23 and realCount is 2.
  const size_t size = 16 + allNames(md, NULL);
  char* payload = (char*)crv_calloc_array_or_throw(data->threadData, (long)size, 1);
  char* at = crv_put_int32_le(payload, s->realCount);
  at = crv_put_int32_le(at, s->integerCount);
  at = crv_put_int32_le(at, s->booleanCount);
  at = crv_put_int32_le(at, s->stringCount);
  allNames(md, at);
  sendMessage(s, MSG_NAMES, size, payload);
  free(payload);
}

void ia_emit(simulation_result* self, DATA* data) {
  ia_storage* s = (ia_storage*)self->storage;
  if (!s || s->lost) return;
  rt_tick(CRV_TIMER_OUTPUT);
  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_INFO* si = &data->simulationInfo;
  const SIMULATION_DATA* point = data->localData[0];
  // For example, 3 reals with time, 1 integer, 2 booleans and the string "ab" take 24 + 4 + 2 + 3
  // = 33 bytes.
  const size_t size =
      8 * (size_t)s->realCount + 4 * (size_t)s->integerCount + (size_t)s->booleanCount + stringBytes(md, point, si);
  // The buffer only grows, so it may be longer than the present message. That is why size, not
  // payloadSize, is sent below.
  if (size > s->payloadSize) {
    // The result is kept apart because a failed realloc leaves the old block allocated; s->payload
    // still owns it and ia_free releases it.
    char* grown = (char*)realloc(s->payload, size);
    if (!grown) {
      s->lost = 1;
      warningStreamPrint(LOG_STDOUT, 0, "The interactive result stream ends: out of memory");
      rt_accumulate(CRV_TIMER_OUTPUT);
      return;
    }
    s->payload = grown;
    s->payloadSize = size;
  }
  fillValues(s->payload, md, point, si);
  sendMessage(s, MSG_VALUES, size, s->payload);
  rt_accumulate(CRV_TIMER_OUTPUT);
}

void ia_free(simulation_result* self, DATA*) {
  ia_storage* s = (ia_storage*)self->storage;
  if (!s) return;
  rt_tick(CRV_TIMER_OUTPUT);
  self->storage = NULL;
  // Does nothing when the stream was lost earlier, so the end message is only tried on a stream
  // that is still going.
  sendMessage(s, MSG_END, 0, NULL);
  free(s->payload);
  free(s);
  rt_accumulate(CRV_TIMER_OUTPUT);
}

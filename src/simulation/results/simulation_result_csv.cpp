/*
 * Writes a run's results as comma-separated text: init opens the stream and writes a line of
 * quoted names, emit adds one line per call from the current time point, and free closes the file.
 * The stream in self->storage links the three, and null there turns emit and free into no-ops. The
 * header and the rows walk variables and aliases in the same order under the same filter tests; a
 * change to one needs the same change in the other, or values land under the wrong names.
 */
#include "simulation/results/simulation_result_csv.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "simulation/results/result_stream.h"
#include "simulation/results/simulation_result_values.h"
#include "util/crv_text.h"
#include "util/error_stream.h"
#include "util/number_text.h"
#include "util/rtclock.h"

/* No object with a destructor lives in this file: every operation may raise. */

namespace {

/* A line built in memory and handed to the stream in large pieces: one
 * fwrite per row for the usual widths. */
struct Line {
  FILE* stream;
  // Bytes of text in use; text has no terminating zero, so this alone marks its end.
  size_t length;
  char text[4096];
};

// The result of the write is not looked at here: a failure stays in the stream's error indicator,
// which the operations test with ferror after a whole line. The unlocked call takes no stream
// lock, so one thread at a time may write to the stream.
__attribute__((noinline)) void flush(Line* line) {
  fwrite_unlocked(line->text, 1, line->length, line->stream);
  line->length = 0;
}

/* Makes room for room more bytes (at most the buffer's size). */
inline void reserve(Line* line, size_t room) {
  // With 4090 bytes in use and room 8, 4098 exceeds 4096, so the 4090 bytes go out first and the
  // line goes on at position 0.
  if (__builtin_expect(line->length + room > sizeof line->text, 0)) flush(line);
}

void endLine(Line* line) {
  reserve(line, 1);
  line->text[line->length++] = '\n';
  // The Line is a local of its caller, so bytes not handed over here would be lost with it.
  flush(line);
}

/* "text", with each double quote doubled, and the field's comma. */
void addQuoted(Line* line, const char* text) {
  reserve(line, 1);
  line->text[line->length++] = '"';
  for (; *text; ++text) {
    // Two bytes, since a quote takes two: a"b comes out as "a""b" and a comma. Reserving per
    // character lets a text longer than the buffer pass through in pieces.
    reserve(line, 2);
    if (*text == '"') line->text[line->length++] = '"';
    line->text[line->length++] = *text;
  }
  reserve(line, 2);
  line->text[line->length++] = '"';
  line->text[line->length++] = ',';
}

/* A number field: the number and its comma. */
inline void addReal(Line* line, double v) {
  // The number is printed straight into the buffer, so its longest text must fit beforehand, plus
  // one byte for the comma. A text of 3 characters moves length on by 4.
  reserve(line, CRV_NUMBER_TEXT_MAX + 1);
  line->length += crv_print_g16(line->text + line->length, v);
  line->text[line->length++] = ',';
}

inline void addInt(Line* line, int v) {
  reserve(line, CRV_NUMBER_TEXT_MAX + 1);
  line->length += crv_print_int(line->text + line->length, v);
  line->text[line->length++] = ',';
}

// Each field brings its own comma, the last one too, so the header ends in a comma just as the
// rows do.
void writeHeader(FILE* stream, const MODEL_DATA* md, int cpuTime) {
  Line line;
  line.stream = stream;
  line.length = 0;
  addQuoted(&line, "time");
  if (cpuTime) addQuoted(&line, "$cpuTime");
  for (long i = 0; i < md->nVariablesReal; ++i)
    if (!md->realVarsData[i].filterOutput) addQuoted(&line, crv_or_empty(md->realVarsData[i].info.name));
  for (long i = 0; i < md->nVariablesInteger; ++i)
    if (!md->integerVarsData[i].filterOutput) addQuoted(&line, crv_or_empty(md->integerVarsData[i].info.name));
  for (long i = 0; i < md->nVariablesBoolean; ++i)
    if (!md->booleanVarsData[i].filterOutput) addQuoted(&line, crv_or_empty(md->booleanVarsData[i].info.name));
  for (long i = 0; i < md->nVariablesString; ++i)
    if (!md->stringVarsData[i].filterOutput) addQuoted(&line, crv_or_empty(md->stringVarsData[i].info.name));
  // Real, integer, boolean, string: the order in which the four alias loops of crv_csv_emit write
  // their values.
  const ALIAS_INFO* const aliases[4] = {md->realAlias, md->integerAlias, md->booleanAlias, md->stringAlias};
  const long counts[4] = {md->nAliasReal, md->nAliasInteger, md->nAliasBoolean, md->nAliasString};
  for (int type = 0; type < 4; ++type)
    for (long i = 0; i < counts[type]; ++i)
      if (crv_result_alias_shown(&aliases[type][i])) addQuoted(&line, crv_or_empty(aliases[type][i].info.name));
  endLine(&line);
}

/* Closes a stream whose writing failed and raises naming the file. */
[[noreturn]] void failWrite(simulation_result* self, DATA* data, FILE* stream) {
  // Cleared before the raise, so that the free at the end of the run finds null and does not close
  // the stream a second time.
  self->storage = NULL;
  crv_result_fclose(stream);
  crv_result_write_failed(self, data, "Error while writing file %s", crv_or_empty(self->filename));
}

}  // namespace

void crv_csv_init(simulation_result* self, DATA* data) {
  const char* fileName = crv_or_empty(self->filename);
  rt_tick(CRV_TIMER_OUTPUT);
  FILE* stream = crv_result_fopen(fileName, "w");
  assertStreamPrint(data->threadData, stream != NULL, "Error, couldn't create output file: [%s] because of %s",
                    fileName, strerror(errno));
  // Stored before the header is written, so that free can close the stream if something raises in
  // between.
  self->storage = stream;
  writeHeader(stream, &data->modelData, self->cpuTime);
  // A short header may still sit in the stream's buffer at this point; a full disk then shows up
  // only in a later emit or in free.
  if (ferror(stream)) failWrite(self, data, stream);
  rt_accumulate(CRV_TIMER_OUTPUT);
}

void crv_csv_emit(simulation_result* self, DATA* data) {
  FILE* stream = (FILE*)self->storage;
  if (!stream) return;
  rt_tick(CRV_TIMER_OUTPUT);
  // The total timer is added up, read and started again, so that the cpu-time column shows the
  // time up to this row while the measurement goes on.
  rt_accumulate(CRV_TIMER_TOTAL);
  const double cpuTime = rt_accumulated(CRV_TIMER_TOTAL);
  rt_tick(CRV_TIMER_TOTAL);

  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_INFO* si = &data->simulationInfo;
  const SIMULATION_DATA* point = data->localData[0];
  Line line;
  line.stream = stream;
  line.length = 0;
  addReal(&line, point->timeValue);
  if (self->cpuTime) addReal(&line, cpuTime);
  for (long i = 0; i < md->nVariablesReal; ++i)
    if (!md->realVarsData[i].filterOutput) addReal(&line, point->realVars[i]);
  for (long i = 0; i < md->nVariablesInteger; ++i)
    if (!md->integerVarsData[i].filterOutput) addInt(&line, (int)point->integerVars[i]);
  for (long i = 0; i < md->nVariablesBoolean; ++i)
    if (!md->booleanVarsData[i].filterOutput) addInt(&line, (int)point->booleanVars[i]);
  for (long i = 0; i < md->nVariablesString; ++i)
    if (!md->stringVarsData[i].filterOutput) addQuoted(&line, crv_or_empty(point->stringVars[i]));
  // Aliases come after the variables of all four types, not behind those of their own type, as in
  // the header.
  for (long i = 0; i < md->nAliasReal; ++i)
    if (crv_result_alias_shown(&md->realAlias[i]))
      addReal(&line, crv_real_alias_value(&md->realAlias[i], point, si));
  for (long i = 0; i < md->nAliasInteger; ++i)
    if (crv_result_alias_shown(&md->integerAlias[i]))
      addInt(&line, (int)crv_integer_alias_value(&md->integerAlias[i], point, si));
  for (long i = 0; i < md->nAliasBoolean; ++i)
    if (crv_result_alias_shown(&md->booleanAlias[i]))
      addInt(&line, crv_boolean_alias_value(&md->booleanAlias[i], point, si));
  for (long i = 0; i < md->nAliasString; ++i)
    if (crv_result_alias_shown(&md->stringAlias[i]))
      addQuoted(&line, crv_string_alias_value(&md->stringAlias[i], point, si));
  endLine(&line);
  /* The stream reports a failed write once its buffer reaches the file. */
  if (ferror(stream)) failWrite(self, data, stream);
  rt_accumulate(CRV_TIMER_OUTPUT);
}

void crv_csv_free(simulation_result* self, DATA* data) {
  FILE* stream = (FILE*)self->storage;
  if (!stream) return;
  rt_tick(CRV_TIMER_OUTPUT);
  // Cleared before the close and the possible raise, so a repeated call returns at once.
  self->storage = NULL;
  // Read before the close, after which the stream may no longer be touched. The close writes out
  // what is still buffered, so its own result counts as well: the last rows may fail only there.
  int failed = ferror(stream);
  if (crv_result_fclose(stream) != 0) failed = 1;
  // Stopped before the raise, which would otherwise skip it.
  rt_accumulate(CRV_TIMER_OUTPUT);
  if (failed) crv_result_write_failed(self, data, "Error while writing file %s", crv_or_empty(self->filename));
}

#include "simulation/results/simulation_result_csv.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "simulation/results/simulation_result_values.h"
#include "util/crv_text.h"
#include "util/error_stream.h"
#include "util/rtclock.h"

/* No object with a destructor lives in this file: every operation may raise. */

namespace {

/* "text", with each double quote doubled, and the field's comma. */
void writeQuoted(FILE* stream, const char* text) {
  putc('"', stream);
  for (const char* quote; (quote = strchr(text, '"')) != NULL; text = quote + 1) {
    fwrite(text, 1, (size_t)(quote - text) + 1, stream);
    putc('"', stream);
  }
  fputs(text, stream);
  fputs("\",", stream);
}

void writeHeader(FILE* stream, const MODEL_DATA* md, int cpuTime) {
  writeQuoted(stream, "time");
  if (cpuTime) writeQuoted(stream, "$cpuTime");
  for (long i = 0; i < md->nVariablesReal; ++i)
    if (!md->realVarsData[i].filterOutput) writeQuoted(stream, crv_or_empty(md->realVarsData[i].info.name));
  for (long i = 0; i < md->nVariablesInteger; ++i)
    if (!md->integerVarsData[i].filterOutput) writeQuoted(stream, crv_or_empty(md->integerVarsData[i].info.name));
  for (long i = 0; i < md->nVariablesBoolean; ++i)
    if (!md->booleanVarsData[i].filterOutput) writeQuoted(stream, crv_or_empty(md->booleanVarsData[i].info.name));
  for (long i = 0; i < md->nVariablesString; ++i)
    if (!md->stringVarsData[i].filterOutput) writeQuoted(stream, crv_or_empty(md->stringVarsData[i].info.name));
  const ALIAS_INFO* const aliases[4] = {md->realAlias, md->integerAlias, md->booleanAlias, md->stringAlias};
  const long counts[4] = {md->nAliasReal, md->nAliasInteger, md->nAliasBoolean, md->nAliasString};
  for (int type = 0; type < 4; ++type)
    for (long i = 0; i < counts[type]; ++i)
      if (crv_result_alias_shown(&aliases[type][i])) writeQuoted(stream, crv_or_empty(aliases[type][i].info.name));
  putc('\n', stream);
}

/* A number field: the number and its comma. */
void writeReal(FILE* stream, double v) {
  char text[CRV_NUMBER_TEXT_MAX + 1];
  size_t n = crv_print_g16(text, v);
  text[n++] = ',';
  fwrite(text, 1, n, stream);
}

void writeInt(FILE* stream, int v) {
  char text[CRV_NUMBER_TEXT_MAX + 1];
  size_t n = crv_print_int(text, v);
  text[n++] = ',';
  fwrite(text, 1, n, stream);
}

/* Closes a stream whose writing failed and raises naming the file. */
[[noreturn]] void failWrite(simulation_result* self, DATA* data, FILE* stream) {
  self->storage = NULL;
  fclose(stream);
  crv_result_write_failed(self, data, "Error while writing file %s", crv_or_empty(self->filename));
}

}  // namespace

void crv_csv_init(simulation_result* self, DATA* data) {
  const char* fileName = crv_or_empty(self->filename);
  rt_tick(CRV_TIMER_OUTPUT);
  FILE* stream = fopen(fileName, "w");
  assertStreamPrint(data->threadData, stream != NULL, "Error, couldn't create output file: [%s] because of %s",
                    fileName, strerror(errno));
  self->storage = stream;
  writeHeader(stream, &data->modelData, self->cpuTime);
  if (ferror(stream)) failWrite(self, data, stream);
  rt_accumulate(CRV_TIMER_OUTPUT);
}

void crv_csv_emit(simulation_result* self, DATA* data) {
  FILE* stream = (FILE*)self->storage;
  if (!stream) return;
  rt_tick(CRV_TIMER_OUTPUT);
  rt_accumulate(CRV_TIMER_TOTAL);
  const double cpuTime = rt_accumulated(CRV_TIMER_TOTAL);
  rt_tick(CRV_TIMER_TOTAL);

  const MODEL_DATA* md = &data->modelData;
  const SIMULATION_INFO* si = &data->simulationInfo;
  const SIMULATION_DATA* point = data->localData[0];
  writeReal(stream, point->timeValue);
  if (self->cpuTime) writeReal(stream, cpuTime);
  for (long i = 0; i < md->nVariablesReal; ++i)
    if (!md->realVarsData[i].filterOutput) writeReal(stream, point->realVars[i]);
  for (long i = 0; i < md->nVariablesInteger; ++i)
    if (!md->integerVarsData[i].filterOutput) writeInt(stream, (int)point->integerVars[i]);
  for (long i = 0; i < md->nVariablesBoolean; ++i)
    if (!md->booleanVarsData[i].filterOutput) writeInt(stream, (int)point->booleanVars[i]);
  for (long i = 0; i < md->nVariablesString; ++i)
    if (!md->stringVarsData[i].filterOutput) writeQuoted(stream, crv_or_empty(point->stringVars[i]));
  for (long i = 0; i < md->nAliasReal; ++i)
    if (crv_result_alias_shown(&md->realAlias[i]))
      writeReal(stream, crv_real_alias_value(&md->realAlias[i], point, si));
  for (long i = 0; i < md->nAliasInteger; ++i)
    if (crv_result_alias_shown(&md->integerAlias[i]))
      writeInt(stream, (int)crv_integer_alias_value(&md->integerAlias[i], point, si));
  for (long i = 0; i < md->nAliasBoolean; ++i)
    if (crv_result_alias_shown(&md->booleanAlias[i]))
      writeInt(stream, crv_boolean_alias_value(&md->booleanAlias[i], point, si));
  for (long i = 0; i < md->nAliasString; ++i)
    if (crv_result_alias_shown(&md->stringAlias[i]))
      writeQuoted(stream, crv_string_alias_value(&md->stringAlias[i], point, si));
  putc('\n', stream);
  /* The stream reports a failed write once its buffer reaches the file. */
  if (ferror(stream)) failWrite(self, data, stream);
  rt_accumulate(CRV_TIMER_OUTPUT);
}

void crv_csv_free(simulation_result* self, DATA* data) {
  FILE* stream = (FILE*)self->storage;
  if (!stream) return;
  rt_tick(CRV_TIMER_OUTPUT);
  self->storage = NULL;
  int failed = ferror(stream);
  if (fclose(stream) != 0) failed = 1;
  rt_accumulate(CRV_TIMER_OUTPUT);
  if (failed) crv_result_write_failed(self, data, "Error while writing file %s", crv_or_empty(self->filename));
}

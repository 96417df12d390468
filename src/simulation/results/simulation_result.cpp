/*
 * Holds the process-wide writer record and prepares it for a run. initializeResultData copies the
 * file name, finds the output format in the table of writers, puts that row's operations into the
 * record's slots, marks the filtered names and then runs the chosen init. Slots that a row leaves
 * null keep what they held, so crv_reset_sim_result belongs between two runs with different
 * formats.
 */
#include "simulation/results/simulation_result.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/method_table.h"
#include "simulation/results/simulation_result_csv.h"
#include "simulation/results/simulation_result_ia.h"
#include "simulation/results/simulation_result_mat.h"
#include "simulation/results/simulation_result_plt.h"
#include "simulation/results/simulation_result_wall.h"
#include "util/crv_text.h"
#include "util/error_stream.h"
#include "util/flags.h"

int interactiveSimulation = 0;
int sim_noemit = 0;

void sim_result_doNothing(simulation_result*, DATA*) {}

// The slots start with a real function instead of null, so callers can run each operation without
// testing it first. The values are positional and follow the order of the struct's fields.
simulation_result sim_result = {NULL, 0, 0, NULL, sim_result_doNothing, sim_result_doNothing, sim_result_doNothing,
                                sim_result_doNothing, 0};

void crv_result_write_failed(simulation_result* self, DATA* data, const char* format, ...) {
  // Set before the throw, which does not come back here, so that whoever catches the error finds
  // the flag already up.
  self->writeFailed = 1;
  va_list args;
  va_start(args, format);
  va_throwStreamPrint(data->threadData, format, args);
}

namespace {

// The terminating zero is copied along: "ab" takes 3 bytes. Gives null when malloc fails; text
// itself must not be null.
char* copyText(const char* text) {
  size_t length = strlen(text);
  char* copy = (char*)malloc(length + 1);
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

/* Tried in this order. */
const RESULT_WRITER_ROW RESULT_WRITERS[] = {
    {"empty", "no result file", NULL, NULL, NULL, NULL, 0},
    {"csv", "comma-separated values", crv_csv_init, crv_csv_emit, NULL, crv_csv_free, 0},
    {"mat", "MATLAB level-4 file", mat4_init, mat4_emit, mat4_writeParameterData, mat4_free, 1},
    {"wall", "MessagePack wall file", recon_wall_init, recon_wall_emit, recon_wall_writeParameterData,
     recon_wall_free, 1},
    {"plt", "Ptolemy plot file", plt_init, plt_emit, NULL, plt_free, 0},
    {"ia", "interactive result stream", ia_init, ia_emit, NULL, ia_free, 0},
};
const int RESULT_WRITER_COUNT = (int)(sizeof(RESULT_WRITERS) / sizeof(RESULT_WRITERS[0]));

// An unknown or null name becomes -1 in crvMethodByName, which crvMethodRow rejects as outside the
// table and turns into null.
const RESULT_WRITER_ROW* crv_result_writer_row(const char* name) {
  return crvMethodRow(RESULT_WRITERS, crvMethodByName(RESULT_WRITERS, name));
}

int initializeResultData(DATA* data, const char* resultFileName, int cpuTime) {
  free(sim_result.filename);
  sim_result.filename = copyText(crv_or_empty(resultFileName));
  if (!sim_result.filename) throwStreamPrint(data->threadData, "out of memory");
  sim_result.numpoints = 4 * data->simulationInfo.numSteps;
  sim_result.cpuTime = cpuTime;
  sim_result.writeFailed = 0;

  const char* format = crv_or_empty(data->simulationInfo.outputFormat);
  int parameterAliases = 0;
  // In an interactive or noemit run the format is not looked up at all, so even an unknown one is
  // no error there.
  if (!interactiveSimulation && !sim_noemit) {
    const RESULT_WRITER_ROW* row = crv_result_writer_row(format);
    if (!row) {
      fprintf(stderr, "Unknown output format: %s\n", format);
      /* The driver never frees a writer it did not get: give the copy back. */
      free(sim_result.filename);
      sim_result.filename = NULL;
      return 1;
    }
    if (row->init) sim_result.init = row->init;
    if (row->emit) sim_result.emit = row->emit;
    if (row->writeParameterData) sim_result.writeParameterData = row->writeParameterData;
    if (row->free) sim_result.free = row->free;
    parameterAliases = row->parameterAliases;
  }

  // Has to come before init: a writer such as csv reads the filterOutput marks while it writes its
  // header.
  initializeOutputFilter(&data->modelData, data->simulationInfo.variableFilter, parameterAliases);
  sim_result.storage = NULL;
  sim_result.init(&sim_result, data);
  infoStreamPrint(LOG_SOLVER, 0, "Allocated simulation result data storage for method '%s' and file='%s'", format,
                  sim_result.filename);
  return 0;
}

// For the prefix "M" and the format "csv" the size is 1 + 5 + 3 + 1 = 10 bytes, which holds
// "M_res.csv" and its zero. A flag r without a value falls through to this built name.
char* crv_result_file_name(const MODEL_DATA* modelData, const SIMULATION_INFO* simulationInfo) {
  if (crv_flag[FLAG_R] && crv_flagValue[FLAG_R]) return copyText(crv_flagValue[FLAG_R]);
  const char* prefix = crv_or_empty(modelData->modelFilePrefix);
  const char* format = crv_or_empty(simulationInfo->outputFormat);
  size_t size = strlen(prefix) + strlen("_res.") + strlen(format) + 1;
  char* name = (char*)malloc(size);
  if (name) snprintf(name, size, "%s_res.%s", prefix, format);
  return name;
}

void crv_reset_sim_result(void) {
  free(sim_result.filename);
  sim_result.filename = NULL;
  sim_result.numpoints = 0;
  sim_result.cpuTime = 0;
  // Dropped, not freed: what lies behind the pointer is known only to the writer's own free.
  sim_result.storage = NULL;
  sim_result.writeFailed = 0;
  sim_result.init = sim_result_doNothing;
  sim_result.emit = sim_result_doNothing;
  sim_result.writeParameterData = sim_result_doNothing;
  sim_result.free = sim_result_doNothing;
}

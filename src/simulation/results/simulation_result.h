#ifndef CRV_SIMULATION_RESULT_H
#define CRV_SIMULATION_RESULT_H
/* The result writer of a run: one process-wide record, sim_result, with the
 * result file name, a few settings, the writer's private state and four
 * operation slots, and the output filter that marks which variables and
 * aliases the writer leaves out.
 *
 * The writers are one table of rows (name, description, the four operations,
 * whether parameter aliases are shown), chosen by the output format name. A
 * row replaces only the slots it names; a slot no writer names keeps doing
 * nothing.
 *
 * Contract of a writer's free: it is called once at the end of the run, also
 * when its own init failed or a runtime error jumped out of the run, so it
 * must cope with storage still null or only partly filled, and leave storage
 * null. initializeResultData sets storage to null before init runs.
 *
 * A write that fails, in any operation, ends the run: the writer calls
 * crv_result_write_failed, whose message names the file. */

#include "simulation/simulation_data.h"
#include "util/crv_types.h"

struct simulation_result;

typedef void (*crv_result_operation)(struct simulation_result* self, DATA* data);

typedef struct simulation_result {
  char* filename;  /* heap copy */
  long numpoints;  /* points the writer may expect: 4 * numSteps */
  int cpuTime;     /* 1 = write a cpu-time column */
  void* storage;   /* the writer's private state, set by its init */
  crv_result_operation init;
  crv_result_operation emit;
  crv_result_operation writeParameterData;
  crv_result_operation free;
  int writeFailed; /* 1 once a write of the file failed (crv_result_write_failed) */
} simulation_result;

/* The one writer of the process. Its slots hold sim_result_doNothing at load. */
extern simulation_result sim_result;

/* Run settings written by the standalone driver (one run per process):
 * interactiveSimulation is the flag interactive, sim_noemit the flag noemit.
 * Either one set means no writer is chosen. */
extern int interactiveSimulation;
extern int sim_noemit;

typedef struct RESULT_WRITER_ROW {
  const char* name; /* the output format, compared as a whole text */
  const char* description;
  crv_result_operation init; /* null: the slot is left as it is */
  crv_result_operation emit;
  crv_result_operation writeParameterData;
  crv_result_operation free;
  int parameterAliases; /* 1 = aliases of parameters that pass the filter are shown */
} RESULT_WRITER_ROW;

/* The rows in the order they are tried, and their number. */
extern const RESULT_WRITER_ROW RESULT_WRITERS[];
extern const int RESULT_WRITER_COUNT;

/* The row of the output format called name, or null. */
const RESULT_WRITER_ROW* crv_result_writer_row(const char* name);

/* What a writer does when its file cannot be written, flushed or closed:
 * sets writeFailed, so that the time loop ends the run at once instead of
 * retrying the step (a retry cannot mend a file), and raises the formatted
 * message, which names the file. The writer has first closed what it opened,
 * and its later operations stay silent. */
CRV_NORETURN void crv_result_write_failed(simulation_result* self, DATA* data, const char* format, ...)
    CRV_PRINTF(3, 4);

/* The empty operation. */
void sim_result_doNothing(simulation_result* self, DATA* data);

/* Sets up sim_result for a run of data: copies the file name, sets numpoints
 * and cpuTime, chooses the writer by data's outputFormat (none for an
 * interactive or a noemit run), applies the output filter and calls init.
 * Returns 0, or 1 for an unrecognised format ("Unknown output format: <name>"
 * on standard error; nothing else is left changed). Runtime errors of init
 * pass through. */
int initializeResultData(DATA* data, const char* resultFileName, int cpuTime);

/* Marks (filterOutput = 1) every variable and alias of modelData whose name
 * the POSIX extended regular expression variableFilter does not match as a
 * whole, and unmarks the target of every alias that it matches (a parameter
 * target only when parameterAliases is 1). Parameters themselves are never
 * matched. A placeholder state "$dummy" and its derivative are always marked.
 * An expression that does not compile is reported on standard error and
 * changes no marks. */
void initializeOutputFilter(MODEL_DATA* modelData, const char* variableFilter, int parameterAliases);

/* The result file of a run: the value of the flag r when it is given, else
 * modelFilePrefix + "_res." + outputFormat. A heap text for the caller to
 * free(); null when out of memory. */
char* crv_result_file_name(const MODEL_DATA* modelData, const SIMULATION_INFO* simulationInfo);

/* Puts sim_result back as it is at load: frees the file name, clears the
 * settings and storage pointer, and sets every slot to sim_result_doNothing.
 * Call it only after the writer's free has run. */
void crv_reset_sim_result(void);

#endif

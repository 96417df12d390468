/* The standalone driver: the entry's steps, start-up with usage and help, the
 * stream and method selection, the batch run and the solver call. */
#include "simulation/simulation_runtime.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "interactive/control_server.h"
#include "simulation/external_input.h"
#include "simulation/model_info_output.h"
#include "simulation/results/simulation_result.h"
#include "interactive/service_interface.h"
#include "simulation/setup_document_reader.h"
#include "simulation/simulation_info_xml.h"
#include "simulation/solver/initialization/init_methods.h"
#include "simulation/solver/initialization/initialization.h"
#include "simulation/solver/linear_system.h"
#include "linearization/linearize.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "simulation/solver/solver_main.h"
#include "simulation/status_port.h"
#include "util/catch_point.h"
#include "util/crv_alloc_interface.h"
#include "util/crv_msvc.h"
#include "util/crv_text.h"
#include "util/error_stream.h"
#include "util/flags.h"
#include "util/rtclock.h"
#include "util/stop_request.h"

/* Where the stack-overflow message sends its readers. */
#define CRV_BUG_REPORT_ADDRESS "https://issues.corvan.invalid/"

/* The first stream the flag lv offers (streams 1 and 2 are always on). */
#define CRV_FIRST_SELECTABLE_STREAM LOG_DASSL

int isInteractiveSimulation(void) { return interactiveSimulation; }

namespace {

// Null means that the flag was not given; callers choose their default by it.
const char* flagValue(int flag) { return crv_flag[flag] ? crv_flagValue[flag] : NULL; }

/* One "%-18s [%s]" line per choice, as info or as warning. */
void printChoice(int asWarning, const char* name, const char* description) {
  if (asWarning) warningStreamPrint(LOG_STDOUT, 0, "%-18s [%s]", crv_or_empty(name), crv_or_empty(description));
  else infoStreamPrint(LOG_STDOUT, 0, "%-18s [%s]", crv_or_empty(name), crv_or_empty(description));
}

// Starts at the same stream as the search in setGlobalVerboseLevel, so the list shows the names
// that search accepts.
void printSelectableStreams(int asWarning) {
  for (int i = CRV_FIRST_SELECTABLE_STREAM; i < LOG_STREAM_COUNT; ++i)
    printChoice(asWarning, LOG_STREAM_NAME[i], LOG_STREAM_DESC[i]);
}

/* ------------------------------------------------------------- usage, help */

/* After -help or -? the status is 0; after a command line that does not
 * parse it is 1, so that a script never takes a typo for a run. */
CRV_NORETURN void printUsageAndExit(const char* program, int status) {
  infoStreamPrint(LOG_STDOUT, 1, "usage: %s", crv_or_empty(program));
  for (int i = 1; i < FLAG_MAX; ++i) {
    switch (FLAG_TYPE[i]) {
      case FLAG_TYPE_FLAG:
        infoStreamPrint(LOG_STDOUT, 0, "<-%s>\n  %s", FLAG_NAME[i], FLAG_DESC[i]);
        break;
      case FLAG_TYPE_OPTION:
        infoStreamPrint(LOG_STDOUT, 0, "<-%s=value> or <-%s value>\n  %s", FLAG_NAME[i], FLAG_NAME[i], FLAG_DESC[i]);
        break;
      default:
        warningStreamPrint(LOG_STDOUT, 0, "[unknown flag-type] <-%s>", FLAG_NAME[i]);
        break;
    }
  }
  messageClose(LOG_STDOUT);
  fflush(NULL);
  exit(status);
}

/* The choices of the flags that have a fixed list of them. */
void printFlagChoices(int flag) {
  switch (flag) {
    case FLAG_IIM:
      // Both ends are included, here and for the optimization methods. A method added after the
      // last one named shows up only when the bound is moved.
      for (int i = INIT_METHOD_NONE; i <= INIT_METHOD_SYMBOLIC; ++i)
        printChoice(0, INIT_METHOD_NAME[i], INIT_METHOD_DESC[i]);
      break;
    case FLAG_IOM:
      for (int i = OPTI_METHOD_SIMPLEX; i <= OPTI_METHOD_IPOPT; ++i)
        printChoice(0, OPTI_METHOD_NAME[i], OPTI_METHOD_DESC[i]);
      break;
    case FLAG_LV:
      printSelectableStreams(0);
      break;
    case FLAG_S:
      for (int i = 1; i < SOLVER_METHOD_MAX; ++i) printChoice(0, SOLVER_METHOD_NAME[i], SOLVER_METHOD_DESC[i]);
      break;
    default:
      break;
  }
}

CRV_NORETURN void printFlagHelpAndExit(const char* program, const char* name) {
  for (int i = 1; i < FLAG_MAX; ++i) {
    if (strcmp(FLAG_NAME[i], name) != 0) continue;
    switch (FLAG_TYPE[i]) {
      case FLAG_TYPE_FLAG:
        infoStreamPrint(LOG_STDOUT, 1, "detailed flag-description for: <-%s>\n%s", FLAG_NAME[i],
                        FLAG_DETAILED_DESC[i]);
        break;
      case FLAG_TYPE_OPTION:
        infoStreamPrint(LOG_STDOUT, 1, "detailed flag-description for: <-%s=value> or <-%s value>\n%s", FLAG_NAME[i],
                        FLAG_NAME[i], FLAG_DETAILED_DESC[i]);
        break;
      default:
        warningStreamPrint(LOG_STDOUT, 1, "[unknown flag-type] <-%s>", FLAG_NAME[i]);
        break;
    }
    printFlagChoices(i);
    messageClose(LOG_STDOUT);
    fflush(NULL);
    exit(0);
  }
  warningStreamPrint(LOG_STDOUT, 0, "invalid command line option: -help=%s", name);
  warningStreamPrint(LOG_STDOUT, 0, "use %s -help for a list of all command-line flags", crv_or_empty(program));
  fflush(NULL);
  exit(1);
}

/* ---------------------------------------------------------- numeric values */

enum NumberKind {
  WHOLE_NUMBER,        /* a decimal integer */
  SCALED_WHOLE_NUMBER, /* an integer with an optional exponent: 2e3 */
  FINITE_NUMBER
};

/* The flags whose value is a number, and the values their readers take. */
struct NumericFlag {
  int flag;
  NumberKind kind;
  double min;
  double max;
};

const NumericFlag kNumericFlags[] = {
    {FLAG_IIT, FINITE_NUMBER, -DBL_MAX, DBL_MAX},
    {FLAG_ILS, WHOLE_NUMBER, 1, INT_MAX},
    {FLAG_IPOPT_MAX_ITER, SCALED_WHOLE_NUMBER, 0, INT_MAX},
    {FLAG_L, FINITE_NUMBER, -DBL_MAX, DBL_MAX},
    {FLAG_MAX_STEP_SIZE, FINITE_NUMBER, 1e-13, DBL_MAX},
    {FLAG_MAX_INTEGRATION_ORDER, WHOLE_NUMBER, 1, 5},
    {FLAG_OPTIZER_NP, WHOLE_NUMBER, INT_MIN, INT_MAX},
    {FLAG_KEEP_HESSIAN, WHOLE_NUMBER, INT_MIN, INT_MAX},
    {FLAG_PORT, WHOLE_NUMBER, 1, 65535},
};

/* 1 when the given flag's value is a number of its kind within its range. */
int numericValueFits(const NumericFlag& f) {
  if (f.kind == FINITE_NUMBER) {
    double v;
    return crv_flagValueDouble(f.flag, &v) && v >= f.min && v <= f.max;
  }
  long v;
  const int read = f.kind == WHOLE_NUMBER ? crv_flagValueLong(f.flag, &v) : crv_flagValueScaledLong(f.flag, &v);
  return read && (double)v >= f.min && (double)v <= f.max;
}

void printExpectedValue(const NumericFlag& f, const char* text) {
  const char* name = FLAG_NAME[f.flag];
  if (f.kind == FINITE_NUMBER && f.min == -DBL_MAX)
    errorStreamPrint(LOG_STDOUT, 0, "invalid value for -%s: '%s' (expected a finite number)", name, text);
  else if (f.kind == FINITE_NUMBER)
    errorStreamPrint(LOG_STDOUT, 0, "invalid value for -%s: '%s' (expected a finite number of at least %g)", name, text,
                     f.min);
  else if (f.kind == SCALED_WHOLE_NUMBER)
    errorStreamPrint(LOG_STDOUT, 0,
                     "invalid value for -%s: '%s' (expected a whole number from %.0f to %.0f, such as 500 or 5e2)", name,
                     text, f.min, f.max);
  else
    errorStreamPrint(LOG_STDOUT, 0, "invalid value for -%s: '%s' (expected a whole number from %.0f to %.0f)", name,
                     text, f.min, f.max);
}

/* The alarm's own texts: a count of seconds for the watchdog. */
int alarmValueFits(const char* text) {
  char* end = NULL;
  errno = 0;
  const long seconds = strtol(text, &end, 10);
  if (errno || end == text || *end != '\0') {
    errorStreamPrint(LOG_STDOUT, 0, "-alarm takes an integer argument (got '%s')", text);
    return 0;
  }
  if (seconds < 0 || (unsigned long)seconds > UINT_MAX) {
    errorStreamPrint(LOG_STDOUT, 0, "-alarm takes a number of seconds from 0 to %u (got '%s')", UINT_MAX, text);
    return 0;
  }
  return 1;
}

/* Every numeric flag value, before anything is built or written: 0, or 1
 * after an error that names the first flag whose value does not fit. */
int checkNumericFlagValues() {
  const char* alarmText = flagValue(FLAG_ALARM);
  if (alarmText && !alarmValueFits(alarmText)) return 1;
  for (const NumericFlag& f : kNumericFlags) {
    const char* text = flagValue(f.flag);
    if (!text || numericValueFits(f)) continue;
    printExpectedValue(f, text);
    return 1;
  }
  return 0;
}

/* --------------------------------------------------------- method look-ups */

/* After the first warning line (which opened a level): closes the list of
 * choices and refuses the value. */
CRV_NORETURN void refuseChoice() {
  messageClose(LOG_STDOUT);
  throwStreamPrint(NULL, "see last warning");
}

/* ------------------------------------------------------------- the entry */

struct EntryRun {
  int argc;
  char** argv;
  DATA* data;
  THREAD_DATA* threadData;
  const CRV_ENTRY_MODEL* model;
  int result;
  // Tells a jump to the stack-overflow catch point from a normal end, since crv_run_protected
  // returns 0 after both.
  int stackOverflow;
};

/* The model and the driver. A C++ exception ends here: none may leave the
 * process entry. */
void runModel(EntryRun* run) {
  try {
    run->model->setupDataStruc(run->data);
    // Assigned after the setup function, so the driver finds this thread's record whatever the
    // setup wrote there.
    run->data->threadData = run->threadData;
    run->result = _main_SimulationRuntime(run->argc, run->argv, run->data);
  } catch (const std::bad_alloc&) {
    fputs("Out of memory.\n", stderr);
    run->result = 1;
  } catch (...) {
    fputs("Unexpected internal error.\n", stderr);
    run->result = 1;
  }
}

/* Under the Tavrel catch point: the stack-overflow catch point round the
 * model and the driver. Nothing in this system jumps to it. */
void entryBody(void* arg) {
  EntryRun* run = (EntryRun*)arg;
  THREAD_DATA* td = run->threadData;
  // Kept so that both branches can put it back: cp.buf lies in this frame, and no pointer to it
  // may outlive the function. The variable is not changed after CRV_TRY, so its value also holds
  // after a jump.
  crv_jmp_buf* const savedStackOverflow = td->stackOverflowJumper;
  CRV_CATCH_POINT cp;
  CRV_TRY(&cp, td, 0, CRV_KEEP_STAGE) {
    td->stackOverflowJumper = &cp.buf;
    runModel(run);
    td->stackOverflowJumper = savedStackOverflow;
    crv_catch_end(&cp);
  } else {
    td->stackOverflowJumper = savedStackOverflow;
    crv_catch_end(&cp);
    run->stackOverflow = 1;
  }
}

/* --------------------------------------------------------------- driver */

struct DriverRun {
  int argc;
  char** argv;
  DATA* data;
  int result;
};

// Undoes the set-up at the end of a run. The steps before deInitializeDataStruc still reach the
// callback table and the texts through data, so that call comes after them.
void releaseRun(DATA* data) {
  freemixedSystem(data);
  freelinearSystem(data);
  freeNonlinearSystem(data);
  data->callback->callExternalObjectDestructors(data);
  crv_free_input_xml_texts(&data->modelData, &data->simulationInfo);
  deInitializeDataStruc(data);
  fflush(NULL);
}

// Start-up, then one of the two run modes, then the release. A failed start-up gives the result 1
// and returns before releaseRun; a throw also passes it by.
void driverBody(void* arg) {
  DriverRun* run = (DriverRun*)arg;
  if (initRuntimeAndSimulation(run->argc, run->argv, run->data)) {
    run->result = 1;
    return;
  }
  if (interactiveSimulation) {
    fputs("startInteractiveSimulation: \n", stdout);
    run->result = startInteractiveSimulation(run->argc, run->argv, run->data);
  } else {
    run->result = startNonInteractiveSimulation(run->argc, run->argv, run->data);
  }
  releaseRun(run->data);
}


/* ----------------------------------------------------------- solver call */

struct SolverCall {
  DATA* data;
  const char* resultFileName;
  const char* initMethod;
  const char* optiMethod;
  const char* initFile;
  double initTime;
  int lambdaSteps;
  const char* outputVariablesAtEnd;
  int cpuTime;
  int result;
  int freeWriter; /* the writer's free runs after the call */
};

/* A text of the command line for simulationInfo, which owns its texts. */
void replaceSolverMethod(THREAD_DATA* td, SIMULATION_INFO* si, const char* value) {
  // The copy is made before the old text is freed, so a failure leaves the old method in place.
  char* copy = strdup(value);
  if (!copy) throwStreamPrint(td, "out of memory: cannot copy the solver method");
  free((void*)si->solverMethod);
  si->solverMethod = copy;
}

// Turns the method's name into its number. A null or empty name means DASSL; an unknown one lists
// the choices as warnings and throws.
int solverMethodNumber(THREAD_DATA* td, const char* name) {
  if (!name || !name[0]) return SOLVER_METHOD_DASSL;
  for (int i = 1; i < SOLVER_METHOD_MAX; ++i) {
    // The null test lets the table have entries without a name.
    if (SOLVER_METHOD_NAME[i] && strcmp(SOLVER_METHOD_NAME[i], name) == 0) return i;
  }
  warningStreamPrint(LOG_STDOUT, 0, "unrecognized option -s %s", name);
  warningStreamPrint(LOG_STDOUT, 0, "current options are:");
  for (int i = 1; i < SOLVER_METHOD_MAX; ++i) printChoice(1, SOLVER_METHOD_NAME[i], SOLVER_METHOD_DESC[i]);
  throwStreamPrint(td, "see last warning");
}

void solverCallBody(void* arg) {
  SolverCall* call = (SolverCall*)arg;
  DATA* data = call->data;
  /* The methods first: a misspelt method must not replace the result file of
   * an earlier run by the start of one that never runs. */
  SIMULATION_INFO* si = &data->simulationInfo;
  const int method = solverMethodNumber(data->threadData, si->solverMethod);
  /* No name is the default method, and the integrator reads the name. */
  if (!si->solverMethod || !si->solverMethod[0]) replaceSolverMethod(data->threadData, si, SOLVER_METHOD_NAME[method]);
  crv_check_initialization_methods(data, call->initMethod, call->optiMethod);
  /* The external input too, read here once: a table that is refused must fail
   * the run before the writer has replaced an earlier result. */
  externalInputallocate(data);
  /* A writer whose init raised still gets its free; one that was not chosen
   * has nothing to free. */
  call->freeWriter = 1;
  if (initializeResultData(data, call->resultFileName, call->cpuTime)) {
    call->freeWriter = 0;
    call->result = -1;
    return;
  }
  infoStreamPrint(LOG_SOLVER, 0, "recognized solver: %s", SOLVER_METHOD_NAME[method]);
  call->result = solver_main(data, call->initMethod, call->optiMethod, call->initFile, call->initTime,
                             call->lambdaSteps, method, call->outputVariablesAtEnd);
}

void freeWriterBody(void* arg) { sim_result.free(&sim_result, (DATA*)arg); }

/* ------------------------------------------------------------ batch run */

/* The file names of the batch run: kept here, not in a frame that a throw
 * can cross, until the driver ends. */
char* batchResultFileName = NULL;
char* profilingFileNames[3] = {NULL, NULL, NULL}; /* JSON, XML, plot */

// Sets the pointers to null as well, so that a second call does nothing.
void freeRunFileNames() {
  free(batchResultFileName);
  batchResultFileName = NULL;
  for (char*& name : profilingFileNames) {
    free(name);
    name = NULL;
  }
}

/* The value was checked at start-up. */
void startWatchdog() {
  long seconds = 0;
  if (crv_flagValueLong(FLAG_ALARM, &seconds)) crv_alarm((unsigned)seconds);
}

/* The status of a run that a stop request ended: 1 after "Killed" for the
 * watchdog, as when it ends the process itself; 128 + the signal's number for
 * a signal, as a shell reports a process the signal killed. */
int stoppedRunStatus(int stop) {
  if (stop == CRV_STOP_WATCHDOG) {
    fputs("Killed", stdout);
    fflush(NULL);
    return 1;
  }
  return 128 + stop;
}

/* The output grid's number of intervals, from the experiment. */
void setNumberOfIntervals(THREAD_DATA* td, SIMULATION_INFO* si) {
  const double span = si->stopTime - si->startTime;
  // From 0 to 1 with stepSize 0.002 this gives 500. A stepSize of 0 gives an infinity, or a NaN
  // when the span is 0 too, and the test below refuses both. The bound 9.0e18 lies just under the
  // largest 64-bit long, about 9.22e18, so that lround stays in range there.
  const double intervals = span / si->stepSize;
  if (!isfinite(intervals) || intervals < 0 || intervals > 9.0e18)
    throwStreamPrint(td, "the experiment from %.16g to %.16g with stepSize = %.16g has no usable number of intervals",
                     si->startTime, si->stopTime, si->stepSize);
  si->numSteps = lround(intervals);
  // lround rounds halves away from zero. A span of 1 with stepSize 2 gives 0.5 and so 1 interval,
  // with stepSize kept. With stepSize 3 it gives 0, and the run gets one interval of length 1. A
  // span of 0 keeps 0 intervals.
  if (si->numSteps == 0 && span > 0) {
    warningStreamPrint(LOG_STDOUT, 0,
                       "stepSize = %.16g is more than twice the simulated time %.16g: simulating one interval", si->stepSize,
                       span);
    si->numSteps = 1;
    si->stepSize = span;
  }
  infoStreamPrint(LOG_SOLVER, 0, "numberOfIntervals = %ld", si->numSteps);
}

// Takes the clock from its flag, real time without one. An unknown name is only warned about and
// real time is used.
void selectClock() {
  const char* text = flagValue(FLAG_CLOCK);
  int clock = CRV_CLOCK_RT;
  if (!text || strcmp(text, "RT") == 0) {
    clock = CRV_CLOCK_RT;
  } else if (strcmp(text, "CPU") == 0) {
    clock = CRV_CLOCK_CPU;
  } else if (strcmp(text, "CYC") == 0) {
    clock = CRV_CLOCK_CYC;
  } else {
    warningStreamPrint(LOG_STDOUT, 0, "[unknown clock-type] got %s, expected CPU|RT|CYC. Defaulting to RT.", text);
  }
  // Nonzero means that the clock cannot be used here; real time replaces it.
  if (rt_set_clock(clock)) {
    warningStreamPrint(LOG_STDOUT, 0,
                       "Chosen clock-type: %s not available for the current platform. Defaulting to real-time.",
                       CRV_CLOCK_NAME[clock]);
    rt_set_clock(CRV_CLOCK_RT);
  }
}

// Reads the info document and starts the timers of a measured run. selectClock has to come before
// it, so that the ticks here and the later readings use one clock.
void startMeasuring(DATA* data) {
  MODEL_INFO_XML* xml = &data->modelData.modelDataXml;
  rt_tick(CRV_TIMER_INFO_DOCUMENT);
  modelInfoXmlInit(xml);
  rt_accumulate(CRV_TIMER_INFO_DOCUMENT);
  // The read must come first: the number of timers depends on nProfileBlocks, which parseInfo
  // sets.
  rt_init(crv_rt_measured_timer_count(xml->nFunctions, xml->nProfileBlocks, xml->nEquations));
  // The overhead is measured on the total timer itself, so that timer is cleared before it starts
  // to count the run.
  rt_measure_overhead(CRV_TIMER_TOTAL);
  rt_clear(CRV_TIMER_TOTAL);
  rt_tick(CRV_TIMER_TOTAL);
  rt_tick(CRV_TIMER_PREINIT);
  rt_clear(CRV_TIMER_OUTPUT);
  rt_clear(CRV_TIMER_EVENT);
  rt_clear(CRV_TIMER_INIT);
}

/* The profiling documents of a run that measured. */
void writeProfilingDocuments(DATA* data, const char* resultFileName) {
  const char* prefix = crv_or_empty(data->modelData.modelFilePrefix);
  // Same order as profilingFileNames: 0 is JSON, 1 is XML, 2 is the plot. With the prefix "Tank"
  // the first name becomes "Tank_prof.json".
  static const char* const suffixes[3] = {"_prof.json", "_prof.xml", "_prof.plt"};
  for (int i = 0; i < 3; ++i) {
    free(profilingFileNames[i]);
    profilingFileNames[i] = NULL;
    if (crv_asprintf(&profilingFileNames[i], "%s%s", prefix, suffixes[i]) < 0)
      throwStreamPrint(data->threadData, "out of memory: cannot name the profiling documents");
  }
  // Brings the total up to date before the documents are written.
  rt_accumulate(CRV_TIMER_TOTAL);
  const char* plotFormat = flagValue(FLAG_MEASURE_TIME_PLOT_FORMAT);
  printModelInfo(data, profilingFileNames[1], profilingFileNames[2], plotFormat ? plotFormat : "svg",
                 data->simulationInfo.solverMethod, data->simulationInfo.outputFormat, resultFileName);
  printModelInfoJSON(data, profilingFileNames[0], resultFileName);
}

}  // namespace

/* ------------------------------------------------------------ interfaces */

int crv_simulation_entry(int argc, char** argv, DATA* data, THREAD_DATA* threadData, const CRV_ENTRY_MODEL* model) {
  // Without the key there is no binding to save or restore, so each use of it below is guarded.
  const int keyExists = crv_runtime_start();
  crv_alloc_interface.init();

  // Cleared before the first catch point is set on it, whatever the caller left there.
  memset(threadData, 0, sizeof(*threadData));
  // Put back on each way out, so that the key does not keep pointing to this run's record.
  void* const savedBinding = keyExists ? pthread_getspecific(tvc_thread_data_key) : NULL;
  if (keyExists) pthread_setspecific(tvc_thread_data_key, threadData);

  EntryRun run = {argc, argv, data, threadData, model, 0, 0};
  /* The outermost catch point of the thread: it names every target, so that
   * a throw no nearer catch point takes ends here and not in a dead frame. */
  if (crv_run_protected(threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, entryBody, &run)) {
    if (keyExists) pthread_setspecific(tvc_thread_data_key, savedBinding);
    return model->executionFailed();
  }
  if (run.stackOverflow) {
    model->executionFailed();
    fputs("Stack overflow detected and was not caught.\n", stderr);
    fputs("Send us a bug report at " CRV_BUG_REPORT_ADDRESS "\n", stderr);
    fputs("    Include the following trace:\n", stderr);
    printStacktraceMessages();
    fflush(NULL);
    if (keyExists) pthread_setspecific(tvc_thread_data_key, savedBinding);
    return 1;
  }
  tvc_catch_dummy_fn();
  if (keyExists) pthread_setspecific(tvc_thread_data_key, savedBinding);
  fflush(NULL);
  // exit does not unwind main, so the records on its stack still stand while the exit handlers
  // run. A result of -1 reaches a POSIX shell as 255.
  exit(run.result);
}

int _main_SimulationRuntime(int argc, char** argv, DATA* data) {
  DriverRun run = {argc, argv, data, 0};
  // Null data is let through here: initRuntimeAndSimulation reports it, after help and usage have
  // had their turn.
  THREAD_DATA* td = data ? data->threadData : NULL;
  /* The driver's catch point: a runtime error of start-up or of a run mode
   * outside the solver call ends the run with -1, releasing nothing. It takes
   * every target, so that each is given back when the driver ends, also
   * after a jump past a nearer catch point: no target is left pointing into
   * a frame that has returned. */
  if (crv_run_protected(td, CRV_TARGET_ALL, CRV_KEEP_STAGE, driverBody, &run)) run.result = -1;
  // Reached after a throw as well, which is why the names are kept outside the frames that a throw
  // crosses.
  freeRunFileNames();
  if (sim_communication_port_open) crv_close_status_port();
  return run.result;
}

int initRuntimeAndSimulation(int argc, char** argv, DATA* data) {
  initDumpSystem();
  const char* program = argc > 0 && argv ? argv[0] : "";

  if (helpFlagSet(argc, argv)) printUsageAndExit(program, 0);
  if (checkCommandLineArguments(argc, argv)) printUsageAndExit(program, 1);

  /* Without the flag the log is text. */
  const char* logFormat = flagValue(FLAG_LOG_FORMAT);
  if (!logFormat || strcmp(logFormat, "text") == 0) {
    setStreamPrintXML(0);
  } else if (strcmp(logFormat, "xml") == 0) {
    setStreamPrintXML(1);
  } else {
    warningStreamPrint(LOG_STDOUT, 0, "invalid command line option: -logFormat=%s, expected text or xml", logFormat);
    fflush(NULL);
    exit(1);
  }

  const char* help = flagValue(FLAG_HELP);
  if (help) printFlagHelpAndExit(program, help);

  if (checkNumericFlagValues()) return 1;

  setGlobalVerboseLevel(argc, argv);

  if (!data) {
    fputs("Error: Could not initialize the global data structure file\n", stderr);
    return 1;
  }
  initializeDataStruc(data);

  SIMULATION_INFO* si = &data->simulationInfo;
  si->nlsMethod = getNonlinearSolverMethod(argc, argv);
  si->lsMethod = getlinearSolverMethod(argc, argv);
  si->newtonStrategy = getNewtonStrategy(argc, argv);

  rt_tick(CRV_TIMER_SETUP_DOCUMENT);
  read_input_xml(&data->modelData, si);
  rt_accumulate(CRV_TIMER_SETUP_DOCUMENT);

  allocatemixedSystem(data);
  allocatelinearSystem(data);
  allocateNonlinearSystem(data);

  const MODEL_DATA* md = &data->modelData;
  if (md->nVariablesReal == 0 && md->nVariablesInteger == 0 && md->nVariablesBoolean == 0) {
    fputs("No variables in the model.\n", stderr);
    return 1;
  }

  sim_noemit = crv_flag[FLAG_NOEMIT];
  interactiveSimulation = crv_flag[FLAG_INTERACTIVE];

  long port = 0;
  if (!crv_flagValueLong(FLAG_PORT, &port)) return 0;
  if (interactiveSimulation) {
    fputs("userPort\n", stdout);
    setPortOfControlServer((int)port);
    return 0;
  }
  crv_open_status_port((int)port);
  if (!si->outputFormat || strcmp(si->outputFormat, "ia") != 0) communicateStatus("Starting", 0.0);
  return 0;
}

// Switches log streams on and leaves the others as they are. Without the flag lv only the two
// basic streams are set.
void setGlobalVerboseLevel(int argc, char** argv) {
  if (crv_flag[FLAG_W]) showAllWarnings = 1;

  const char* value = flagValue(FLAG_LV);
  if (!value) {
    useStream[LOG_STDOUT] = 1;
    useStream[LOG_ASSERT] = 1;
    return;
  }

  // Found anywhere in the value, so "LOG_STATS,LOG_ALL" also turns every stream from 1 up on, and
  // the other names are not checked.
  if (strstr(value, "LOG_ALL")) {
    for (int i = 1; i < LOG_STREAM_COUNT; ++i) useStream[i] = 1;
  } else {
    /* Pieces between commas; an empty value or an empty piece is a piece. */
    const char* piece = value;
    for (;;) {
      const char* comma = strchr(piece, ',');
      // For "LOG_NLS_V,LOG_STATS" the first piece is 9 characters long, the second runs to the end
      // of the text.
      const size_t length = comma ? (size_t)(comma - piece) : strlen(piece);
      int stream = -1;
      for (int i = CRV_FIRST_SELECTABLE_STREAM; i < LOG_STREAM_COUNT && stream < 0; ++i) {
        // The lengths must agree as well; otherwise the piece "LOG_NLS" would also match the
        // beginning of "LOG_NLS_V".
        if (strlen(LOG_STREAM_NAME[i]) == length && strncmp(LOG_STREAM_NAME[i], piece, length) == 0) stream = i;
      }
      if (stream < 0) {
        warningStreamPrint(LOG_STDOUT, 1, "current options are:");
        printSelectableStreams(1);
        messageClose(LOG_STDOUT);
        // Streams of earlier pieces are already on at this point, but the throw ends the start-up.
        throwStreamPrint(NULL, "unrecognized option -lv %s", value);
      }
      useStream[stream] = 1;
      if (!comma) break;
      piece = comma + 1;
    }
  }

  useStream[LOG_STDOUT] = 1;
  useStream[LOG_ASSERT] = 1;
  // If the first stream of a pair is on, the second is turned on too. One pass is enough because
  // no second stream is the first of another pair; a rule that forms a chain would have to stand
  // in the right order.
  static const int implied[][2] = {{LOG_INIT, LOG_SOTI},     {LOG_SOLVER, LOG_STATS}, {LOG_STATS_V, LOG_STATS},
                                   {LOG_NLS_V, LOG_NLS},     {LOG_NLS_RES, LOG_NLS},  {LOG_EVENTS_V, LOG_EVENTS},
                                   {LOG_NLS_JAC, LOG_NLS},   {LOG_DSS_JAC, LOG_DSS}};
  for (const auto& rule : implied) {
    if (useStream[rule[0]]) useStream[rule[1]] = 1;
  }
}

// Returns the index into NLS_METHODS, the hybrid method without the flag. An unknown name prints
// the choices and throws.
int getNonlinearSolverMethod(int argc, char** argv) {
  const char* value = flagValue(FLAG_NLS);
  if (!value) return NLS_HYBRID;
  for (int i = NLS_HYBRID; i < NLS_MAX; ++i) {
    if (strcmp(NLS_METHODS[i].name, value) == 0) return i;
  }
  warningStreamPrint(LOG_STDOUT, 1, "unrecognized option -nls=%s, current options are:", value);
  for (int i = NLS_HYBRID; i < NLS_MAX; ++i) printChoice(1, NLS_METHODS[i].name, NLS_METHODS[i].description);
  // Does not return, so no value is needed after it. It closes the level opened by the first
  // warning.
  refuseChoice();
}

// Same search as getNonlinearSolverMethod, but the default is NEWTON_DAMPED2 and not the entry at
// which the search starts.
int getNewtonStrategy(int argc, char** argv) {
  const char* value = flagValue(FLAG_NEWTON);
  if (!value) return NEWTON_DAMPED2;
  for (int i = NEWTON_DAMPED; i < NEWTON_MAX; ++i) {
    if (strcmp(NEWTONSTRATEGY_NAME[i], value) == 0) return i;
  }
  warningStreamPrint(LOG_STDOUT, 1, "unrecognized option -newton=%s, current options are:", value);
  for (int i = NEWTON_DAMPED; i < NEWTON_MAX; ++i) printChoice(1, NEWTONSTRATEGY_NAME[i], NEWTONSTRATEGY_DESC[i]);
  refuseChoice();
}

// Same search over the linear methods, with LS_LAPACK as the default.
int getlinearSolverMethod(int argc, char** argv) {
  const char* value = flagValue(FLAG_LS);
  if (!value) return LS_LAPACK;
  for (int i = LS_LAPACK; i < LS_MAX; ++i) {
    if (strcmp(LS_METHODS[i].name, value) == 0) return i;
  }
  warningStreamPrint(LOG_STDOUT, 1, "unrecognized option -ls %s, current options are:", value);
  for (int i = LS_LAPACK; i < LS_MAX; ++i) printChoice(1, LS_METHODS[i].name, LS_METHODS[i].description);
  refuseChoice();
}

int startNonInteractiveSimulation(int argc, char** argv, DATA* data) {
  THREAD_DATA* td = data->threadData;
  SIMULATION_INFO* si = &data->simulationInfo;

  /* A linearization time the run cannot reach is refused before anything
   * starts, as a stop time before the start time is. */
  double linearizationTime = 0.0;
  const int linearizeAt = crv_flagValueDouble(FLAG_L, &linearizationTime);
  if (linearizeAt && linearizationTime < si->startTime) {
    errorStreamPrint(LOG_STDOUT, 0, "invalid value for -l: '%s' (the linearization time lies before startTime = %.16g)",
                     crv_flagValue[FLAG_L], si->startTime);
    return 1;
  }

  const int savedMeasureTime = measure_time_flag;
  if (savedMeasureTime == 0 && (useStream[LOG_STATS] || crv_flag[FLAG_CPU])) measure_time_flag = 1;

  startWatchdog();
  setNumberOfIntervals(td, si);
  selectClock();
  if (measure_time_flag) startMeasuring(data);
  /* From here on SIGINT and SIGTERM stop the run at its current step. */
  crv_catch_stop_signals();

  if (linearizeAt) {
    si->stopTime = linearizationTime;
    infoStreamPrint(LOG_STDOUT, 0, "Linearization will performed at point of time: %f", si->stopTime);
  }
  const char* solver = flagValue(FLAG_S);
  if (solver) {
    replaceSolverMethod(td, si, solver);
    infoStreamPrint(LOG_SOLVER, 0, "overwrite solver method: %s [from command line]", si->solverMethod);
  }

  free(batchResultFileName);
  batchResultFileName = crv_result_file_name(&data->modelData, si);
  if (!batchResultFileName) throwStreamPrint(td, "out of memory: cannot name the result file");

  const char* initMethod = flagValue(FLAG_IIM);
  const char* optiMethod = flagValue(FLAG_IOM);
  const char* initFile = flagValue(FLAG_IIF);
  const char* outputAtEnd = flagValue(FLAG_OUTPUT);
  double initTime = 0.0;
  crv_flagValueDouble(FLAG_IIT, &initTime);
  long lambdaSteps = 1;
  crv_flagValueLong(FLAG_ILS, &lambdaSteps);

  const int result = callSolver(data, batchResultFileName, initMethod ? initMethod : "", optiMethod ? optiMethod : "",
                                initFile ? initFile : "", initTime, (int)lambdaSteps, outputAtEnd ? outputAtEnd : "",
                                crv_flag[FLAG_CPU]);

  if (crv_flag[FLAG_ALARM]) crv_alarm(0);

  const int stop = crv_stop_requested();
  if (stop != CRV_STOP_NONE) {
    measure_time_flag = savedMeasureTime;
    return stoppedRunStatus(stop);
  }
  if (result != 0) {
    measure_time_flag = savedMeasureTime;
    return result;
  }

  if (linearizeAt) {
    rt_tick(CRV_TIMER_LINEARIZE);
    const int linearized = linearize(data);
    rt_accumulate(CRV_TIMER_LINEARIZE);
    infoStreamPrint(LOG_STDOUT, 0, "Linear model is created!");
    measure_time_flag = savedMeasureTime;
    if (linearized != 0) return linearized;
  }

  measure_time_flag = savedMeasureTime;
  if (savedMeasureTime) writeProfilingDocuments(data, batchResultFileName);
  return 0;
}

int startInteractiveSimulation(int argc, char** argv, DATA* data) {
  initServiceInterfaceData(argc, argv, data);
  /* The server owns the simulation until its thread ends; DATA stays valid
   * until then, since the server joins its workers first. */
  Thread* control = createControlThread();
  control->Join();
  delete control;
  fputs("simulation finished!\n", stdout);
  fflush(stdout);
  // A normal finish gives -1 too. The driver takes it as its result and still releases the data.
  return -1;
}

int callSolver(DATA* data, const char* resultFileName, const char* initMethod, const char* optiMethod,
               const char* initFile, double initTime, int lambdaSteps, const char* outputVariablesAtEnd, int cpuTime) {
  SolverCall call = {data,
                     resultFileName,
                     initMethod,
                     optiMethod,
                     initFile,
                     initTime,
                     lambdaSteps,
                     outputVariablesAtEnd && outputVariablesAtEnd[0] ? outputVariablesAtEnd : NULL,
                     cpuTime,
                     -1,
                     0};
  /* A runtime error of the writer's set-up or of the run ends the call with
   * -1, and the writer is still freed. Every target, as the driver's. */
  if (crv_run_protected(data->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, solverCallBody, &call))
    call.result = -1;
  /* The writer completes its file here; when that fails the run has failed. */
  if (call.freeWriter && crv_run_protected(data->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, freeWriterBody, data))
    call.result = -1;
  crv_reset_sim_result();
  return call.result;
}

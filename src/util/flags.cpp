#include "util/flags.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "util/error_stream.h"

/* Rows are flag numbers. Row 0 and the sentinel row FLAG_MAX are never
 * matched; the sentinel lets the parser notice a table that lost a row. */

const char* FLAG_NAME[FLAG_MAX + 1] = {
    /* FLAG_UNKNOWN */ "FLAG_UNKNOWN",
    /*  1 */ "abortSlowSimulation",
    /*  2 */ "alarm",
    /*  3 */ "clock",
    /*  4 */ "cpu",
    /*  5 */ "emit_protected",
    /*  6 */ "f",
    /*  7 */ "help",
    /*  8 */ "iif",
    /*  9 */ "iim",
    /* 10 */ "iit",
    /* 11 */ "ils",
    /* 12 */ "exInputFile",
    /* 13 */ "stateFile",
    /* 14 */ "interactive",
    /* 15 */ "iom",
    /* 16 */ "ipopt_hesse",
    /* 17 */ "ipopt_jac",
    /* 18 */ "ipopt_init",
    /* 19 */ "ipopt_max_iter",
    /* 20 */ "l",
    /* 21 */ "logFormat",
    /* 22 */ "ls",
    /* 23 */ "ls_ipopt",
    /* 24 */ "lv",
    /* 25 */ "maxStepSize",
    /* 26 */ "maxIntegrationOrder",
    /* 27 */ "measureTimePlotFormat",
    /* 28 */ "newton",
    /* 29 */ "nls",
    /* 30 */ "noemit",
    /* 31 */ "noEventEmit",
    /* 32 */ "output",
    /* 33 */ "override",
    /* 34 */ "overrideFile",
    /* 35 */ "optimizerNP",
    /* 36 */ "keepHessian",
    /* 37 */ "port",
    /* 38 */ "r",
    /* 39 */ "s",
    /* 40 */ "w",
    /* FLAG_MAX */ "FLAG_MAX"};

const char* FLAG_DESC[FLAG_MAX + 1] = {
    /* FLAG_UNKNOWN */ "unknown",
    /* abortSlowSimulation */ "aborts if the simulation chatters",
    /* alarm */ "aborts after the given number of seconds (0 disables)",
    /* clock */ "selects the type of clock to use -clock=RT, -clock=CYC or -clock=CPU",
    /* cpu */ "dumps the cpu-time into the results-file",
    /* emit_protected */ "emits protected variables to the result-file",
    /* f */ "value specifies a new setup XML file to the generated simulation code",
    /* help */ "get detailed information that specifies the command-line flag",
    /* iif */ "value specifies an external file for the initialization of the model",
    /* iim */ "value specifies the initialization method",
    /* iit */ "[double] value specifies a time for the initialization of the model",
    /* ils */ "[int] default: 1",
    /* exInputFile */ "value specifies an external file with inputs for the simulation/optimization of the model",
    /* stateFile */ "value specifies an file with states start values for the optimization of the model",
    /* interactive */ "specify interactive simulation",
    /* iom */ "value specifies the initialization optimization method",
    /* ipopt_hesse */ "value specifies the hessian for Ipopt",
    /* ipopt_jac */ "value specifies the jacobian for Ipopt",
    /* ipopt_init */ "value specifies the initial guess for optimization",
    /* ipopt_max_iter */ "value specifies the max number of iteration for ipopt",
    /* l */ "value specifies a time where the linearization of the model should be performed",
    /* logFormat */ "value specifies the log format of the executable. -logFormat=text (default) or -logFormat=xml",
    /* ls */ "value specifies the linear solver method",
    /* ls_ipopt */ "value specifies the linear solver method for ipopt",
    /* lv */ "[string list] value specifies the logging level",
    /* maxStepSize */ "value specifies maximum absolute step size, used by dassl solver",
    /* maxIntegrationOrder */ "value specifies maximum integration order, used by dassl solver",
    /* measureTimePlotFormat */ "value specifies the output format of the measure time functionality",
    /* newton */ "value specifies the damping strategy for the newton solver",
    /* nls */ "value specifies the nonlinear solver",
    /* noemit */ "do not emit any results to the result file",
    /* noEventEmit */ "do not emit event points to the result file",
    /* output */ "output the variables a, b and c at the end of the simulation to the standard output",
    /* override */ "override the variables or the simulation settings in the XML setup file",
    /* overrideFile */ "will override the variables or the simulation settings in the XML setup file with the values from the file",
    /* optimizerNP */ "value specifies the number of points in a subinterval",
    /* keepHessian */ "value specifies the number of steps, which keep hessian matrix constant",
    /* port */ "value specifies interactive simulation port",
    /* r */ "value specifies a new result file than the default Model_res.mat",
    /* s */ "value specifies the solver",
    /* w */ "shows all warnings even if a related log-stream is inactive",
    /* FLAG_MAX */ "FLAG_MAX"};

const char* FLAG_DETAILED_DESC[FLAG_MAX + 1] = {
    /* FLAG_UNKNOWN */ "unknown",
    /* abortSlowSimulation */ "aborts if the simulation chatters",
    /* alarm */ "aborts after the given number of seconds (0 disables)",
    /* clock */
    "selects the type of clock to use -clock=RT, -clock=CYC or -clock=CPU\n"
    "  RT=monotonic real-time clock, CPU=process-based CPU-time, CYC=cpu cycles measured with RDTSC",
    /* cpu */
    "  - dumps the cpu-time into the result-file\n"
    "  - $cpuTime is the variable name inside the result-file",
    /* emit_protected */ "emits protected variables to the result-file",
    /* f */ "value specifies a new setup XML file to the generated simulation code",
    /* help */
    "get detailed information that specifies the command-line flag\n"
    "  e.g. -help=f prints detailed information for command-line flag f",
    /* iif */ "value specifies an external file for the initialization of the model",
    /* iim */ "value specifies the initialization method",
    /* iit */ "value specifies a time for the initialization of the model",
    /* ils */
    "value specifies the number of steps for homotopy method (required: -iim=symbolic) or\n"
    "'start value homotopy' method (required: -iim=numeric -iom=nelder_mead_ex)",
    /* exInputFile */ "value specifies an external file with inputs for the simulation/optimization of the model",
    /* stateFile */ "value specifies an file with states start values for the optimization of the model",
    /* interactive */ "specify interactive simulation",
    /* iom */ "value specifies the initialization optimization method",
    /* ipopt_hesse */ "value specifies the hessematrix for Ipopt(CRV, BFGS, const)",
    /* ipopt_jac */ "value specifies the jacobian for Ipopt(SYM, NUM, NUMDENSE)",
    /* ipopt_init */ "value specifies the initial guess for optimization (sim, const)",
    /* ipopt_max_iter */ "value specifies the max number of iteration for ipopt",
    /* l */ "value specifies a time where the linearization of the model should be performed",
    /* logFormat */ "value specifies the log format of the executable. -logFormat=text (default) or -logFormat=xml",
    /* ls */
    "value specifies the linear solver method\n"
    "  lapack, lis",
    /* ls_ipopt */
    "value specifies the linear solver method for Ipopt, default mumps.\n"
    " Note: Use if you build ipopt with other linear solver like ma27",
    /* lv */ "value specifies the logging level",
    /* maxStepSize */ "value specifies maximum absolute step size, used by dassl solver",
    /* maxIntegrationOrder */ "value specifies maximum integration order, used by dassl solver",
    /* measureTimePlotFormat */
    "value specifies the output format of the measure time functionality\n"
    "  svg\n"
    "  jpg\n"
    "  ps\n"
    "  gif\n"
    "  ...",
    /* newton */ "value specifies the damping strategy for the newton solver",
    /* nls */ "value specifies the nonlinear solver",
    /* noemit */ "do not emit any results to the result file",
    /* noEventEmit */ "do not emit event points to the result file",
    /* output */
    "output the variables a, b and c at the end of the simulation to the standard output\n"
    "  time = value, a = value, b = value, c = value",
    /* override */
    "override the variables or the simulation settings in the XML setup file\n"
    "  e.g. var1=start1,var2=start2,par3=start3,startTime=val1,stopTime=val2,stepSize=val3,\n"
    "       tolerance=val4,solver=\"see -s\",outputFormat=\"mat|plt|csv|empty\",variableFilter=\"filter\"",
    /* overrideFile */
    "will override the variables or the simulation settings in the XML setup file with the values from the file\n"
    "  note that: -overrideFile CANNOT be used with -override\n"
    "  use when variables for -override are too many and do not fit in command line size\n"
    "  overrideFileName contains lines of the form: var1=start1",
    /* optimizerNP */ "value specifies the number of points in a subinterval. Currently support number 1 and 3.",
    /* keepHessian */ "value specifies the number of steps, which keep hessian matrix constant",
    /* port */ "value specifies interactive simulation port",
    /* r */ "value specifies a new result file than the default Model_res.mat",
    /* s */ "value specifies the solver",
    /* w */ "shows all warnings even if a related log-stream is inactive",
    /* FLAG_MAX */ "FLAG_MAX"};

const int FLAG_TYPE[FLAG_MAX + 1] = {
    /* FLAG_UNKNOWN */ FLAG_TYPE_UNKNOWN,
    /* abortSlowSimulation */ FLAG_TYPE_FLAG,
    /* alarm */ FLAG_TYPE_OPTION,
    /* clock */ FLAG_TYPE_OPTION,
    /* cpu */ FLAG_TYPE_FLAG,
    /* emit_protected */ FLAG_TYPE_FLAG,
    /* f */ FLAG_TYPE_OPTION,
    /* help */ FLAG_TYPE_OPTION,
    /* iif */ FLAG_TYPE_OPTION,
    /* iim */ FLAG_TYPE_OPTION,
    /* iit */ FLAG_TYPE_OPTION,
    /* ils */ FLAG_TYPE_OPTION,
    /* exInputFile */ FLAG_TYPE_OPTION,
    /* stateFile */ FLAG_TYPE_OPTION,
    /* interactive */ FLAG_TYPE_FLAG,
    /* iom */ FLAG_TYPE_OPTION,
    /* ipopt_hesse */ FLAG_TYPE_OPTION,
    /* ipopt_jac */ FLAG_TYPE_OPTION,
    /* ipopt_init */ FLAG_TYPE_OPTION,
    /* ipopt_max_iter */ FLAG_TYPE_OPTION,
    /* l */ FLAG_TYPE_OPTION,
    /* logFormat */ FLAG_TYPE_OPTION,
    /* ls */ FLAG_TYPE_OPTION,
    /* ls_ipopt */ FLAG_TYPE_OPTION,
    /* lv */ FLAG_TYPE_OPTION,
    /* maxStepSize */ FLAG_TYPE_OPTION,
    /* maxIntegrationOrder */ FLAG_TYPE_OPTION,
    /* measureTimePlotFormat */ FLAG_TYPE_OPTION,
    /* newton */ FLAG_TYPE_OPTION,
    /* nls */ FLAG_TYPE_OPTION,
    /* noemit */ FLAG_TYPE_FLAG,
    /* noEventEmit */ FLAG_TYPE_FLAG,
    /* output */ FLAG_TYPE_OPTION,
    /* override */ FLAG_TYPE_OPTION,
    /* overrideFile */ FLAG_TYPE_OPTION,
    /* optimizerNP */ FLAG_TYPE_OPTION,
    /* keepHessian */ FLAG_TYPE_OPTION,
    /* port */ FLAG_TYPE_OPTION,
    /* r */ FLAG_TYPE_OPTION,
    /* s */ FLAG_TYPE_OPTION,
    /* w */ FLAG_TYPE_FLAG,
    /* FLAG_MAX */ FLAG_TYPE_UNKNOWN};

static_assert(sizeof(FLAG_NAME) / sizeof(FLAG_NAME[0]) == FLAG_MAX + 1, "FLAG_NAME rows");
static_assert(sizeof(FLAG_DESC) / sizeof(FLAG_DESC[0]) == FLAG_MAX + 1, "FLAG_DESC rows");
static_assert(sizeof(FLAG_DETAILED_DESC) / sizeof(FLAG_DETAILED_DESC[0]) == FLAG_MAX + 1, "FLAG_DETAILED_DESC rows");
static_assert(sizeof(FLAG_TYPE) / sizeof(FLAG_TYPE[0]) == FLAG_MAX + 1, "FLAG_TYPE rows");

/* 1 when one of the argc arguments is a dash followed by exactly name. */
static int flagSet(const char* name, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg && arg[0] == '-' && strcmp(arg + 1, name) == 0) return 1;
  }
  return 0;
}

/* The text behind "-name=", or null when arg has another form. */
static const char* getFlagValue(const char* name, const char* arg) {
  size_t length = strlen(name);
  if (!arg || arg[0] != '-' || strncmp(arg + 1, name, length) != 0 || arg[1 + length] != '=') return NULL;
  return arg + length + 2;
}

int helpFlagSet(int argc, char** argv) {
  if (!argv || argc <= 0) return 0;
  return flagSet("?", argc, argv) || flagSet("help", argc, argv);
}

int checkCommandLineArguments(int argc, char** argv) {
  assertStreamPrint(NULL, 0 == strcmp(FLAG_NAME[FLAG_MAX], "FLAG_MAX"),
                    "unbalanced command line flag structure: FLAG_NAME");
  assertStreamPrint(NULL, 0 == strcmp(FLAG_DESC[FLAG_MAX], "FLAG_MAX"),
                    "unbalanced command line flag structure: FLAG_DESC");
  assertStreamPrint(NULL, 0 == strcmp(FLAG_DETAILED_DESC[FLAG_MAX], "FLAG_MAX"),
                    "unbalanced command line flag structure: FLAG_DETAILED_DESC");

  for (int i = 0; i < FLAG_MAX; ++i) {
    crv_flag[i] = 0;
    crv_flagValue[i] = NULL;
  }
  if (!argv || argc < 2) return 0;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    int found = 0;
    for (int j = 1; j < FLAG_MAX && !found; ++j) {
      const char* name = FLAG_NAME[j];
      const char* value;
      if (FLAG_TYPE[j] == FLAG_TYPE_FLAG) {
        if (!flagSet(name, 1, argv + i)) continue;
        if (crv_flag[j]) {
          warningStreamPrint(LOG_STDOUT, 0, "each command line option can only be used once: %s", arg);
          return 1;
        }
        crv_flag[j] = 1;
        found = 1;
      } else if (FLAG_TYPE[j] == FLAG_TYPE_OPTION) {
        if (flagSet(name, 1, argv + i) && i + 1 < argc) {
          if (crv_flag[j]) {
            warningStreamPrint(LOG_STDOUT, 0, "each command line option can only be used once: %s", arg);
            return 1;
          }
          crv_flag[j] = 1;
          crv_flagValue[j] = argv[++i];
          found = 1;
        } else if ((value = getFlagValue(name, arg)) != NULL) {
          if (crv_flag[j]) {
            warningStreamPrint(LOG_STDOUT, 0, "each command line option can only be used once: %s", arg);
            return 1;
          }
          crv_flag[j] = 1;
          crv_flagValue[j] = value;
          found = 1;
        }
      }
    }
    if (!found) {
      warningStreamPrint(LOG_STDOUT, 0, "invalid command line option: %s", arg ? arg : "");
      return 1;
    }
  }
  return 0;
}

/* ------------------------------------------------------ typed value readers */

static const char* givenValue(int flag) {
  if (flag <= FLAG_UNKNOWN || flag >= FLAG_MAX || !crv_flag[flag]) return NULL;
  return crv_flagValue[flag];
}

int crv_flagValueDouble(int flag, double* value) {
  const char* text = givenValue(flag);
  if (!text || !*text) return 0;
  char* end = NULL;
  errno = 0;
  double v = strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !isfinite(v)) return 0;
  if (value) *value = v;
  return 1;
}

int crv_flagValueLong(int flag, long* value) {
  const char* text = givenValue(flag);
  if (!text || !*text) return 0;
  char* end = NULL;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return 0;
  if (value) *value = v;
  return 1;
}

#ifndef CRV_FLAGS_H
#define CRV_FLAGS_H
/* The command-line flags of the standalone entry: their tables, what the parser
 * recorded, and the parser. The FMU road never parses: every flag reads as not
 * given there. */

enum FLAG_TYPE_KIND {
  FLAG_TYPE_UNKNOWN = 0,
  FLAG_TYPE_FLAG,  /* no value */
  FLAG_TYPE_OPTION /* with a value */
};

/* The flags, one row each, in flag-number order: enumerator, name as typed
 * after the dash, type, short description, and (rows made with D only) the
 * detailed description; the other rows use the short one as their detailed
 * one. The enum and the four tables are made from this one list. */
#define CRV_FLAG_LIST(X, D)                                                                                        \
  X(FLAG_UNKNOWN, "FLAG_UNKNOWN", FLAG_TYPE_UNKNOWN, "unknown")                                                    \
  X(FLAG_ABORT_SLOW_SIMULATION, "abortSlowSimulation", FLAG_TYPE_FLAG, "aborts if the simulation chatters")        \
  X(FLAG_ALARM, "alarm", FLAG_TYPE_OPTION, "aborts after the given number of seconds (0 disables)")               \
  D(FLAG_CLOCK, "clock", FLAG_TYPE_OPTION, "selects the type of clock to use -clock=RT, -clock=CYC or -clock=CPU", \
    "selects the type of clock to use -clock=RT, -clock=CYC or -clock=CPU\n"                                      \
    "  RT=monotonic real-time clock, CPU=process-based CPU-time, CYC=cpu cycles measured with RDTSC")              \
  D(FLAG_CPU, "cpu", FLAG_TYPE_FLAG, "dumps the cpu-time into the results-file",                                  \
    "  - dumps the cpu-time into the result-file\n"                                                               \
    "  - $cpuTime is the variable name inside the result-file")                                                   \
  X(FLAG_EMIT_PROTECTED, "emit_protected", FLAG_TYPE_FLAG, "emits protected variables to the result-file")        \
  X(FLAG_F, "f", FLAG_TYPE_OPTION, "value specifies a new setup XML file to the generated simulation code")        \
  D(FLAG_HELP, "help", FLAG_TYPE_OPTION, "get detailed information that specifies the command-line flag",         \
    "get detailed information that specifies the command-line flag\n"                                             \
    "  e.g. -help=f prints detailed information for command-line flag f")                                         \
  X(FLAG_IIF, "iif", FLAG_TYPE_OPTION, "value specifies an external file for the initialization of the model")    \
  X(FLAG_IIM, "iim", FLAG_TYPE_OPTION, "value specifies the initialization method")                               \
  D(FLAG_IIT, "iit", FLAG_TYPE_OPTION, "[double] value specifies a time for the initialization of the model",     \
    "value specifies a time for the initialization of the model")                                                 \
  D(FLAG_ILS, "ils", FLAG_TYPE_OPTION, "[int] default: 1",                                                        \
    "value specifies the number of steps for homotopy method (required: -iim=symbolic) or\n"                      \
    "'start value homotopy' method (required: -iim=numeric -iom=nelder_mead_ex)")                                 \
  X(FLAG_EX_INPUT_FILE, "exInputFile", FLAG_TYPE_OPTION,                                                          \
    "value specifies an external file with inputs for the simulation/optimization of the model")                  \
  X(FLAG_STATE_FILE, "stateFile", FLAG_TYPE_OPTION,                                                               \
    "value specifies an file with states start values for the optimization of the model")                         \
  X(FLAG_INTERACTIVE, "interactive", FLAG_TYPE_FLAG, "specify interactive simulation")                            \
  X(FLAG_IOM, "iom", FLAG_TYPE_OPTION, "value specifies the initialization optimization method")                  \
  D(FLAG_IPOPT_HESSE, "ipopt_hesse", FLAG_TYPE_OPTION, "value specifies the hessian for Ipopt",                   \
    "value specifies the hessematrix for Ipopt(CRV, BFGS, const)")                                                \
  D(FLAG_IPOPT_JAC, "ipopt_jac", FLAG_TYPE_OPTION, "value specifies the jacobian for Ipopt",                      \
    "value specifies the jacobian for Ipopt(SYM, NUM, NUMDENSE)")                                                 \
  D(FLAG_IPOPT_INIT, "ipopt_init", FLAG_TYPE_OPTION, "value specifies the initial guess for optimization",        \
    "value specifies the initial guess for optimization (sim, const)")                                            \
  X(FLAG_IPOPT_MAX_ITER, "ipopt_max_iter", FLAG_TYPE_OPTION, "value specifies the max number of iteration for ipopt") \
  X(FLAG_L, "l", FLAG_TYPE_OPTION,                                                                                \
    "value specifies a time where the linearization of the model should be performed")                            \
  X(FLAG_LOG_FORMAT, "logFormat", FLAG_TYPE_OPTION,                                                               \
    "value specifies the log format of the executable. -logFormat=text (default) or -logFormat=xml")              \
  D(FLAG_LS, "ls", FLAG_TYPE_OPTION, "value specifies the linear solver method",                                  \
    "value specifies the linear solver method\n"                                                                  \
    "  lapack, lis")                                                                                              \
  D(FLAG_LS_IPOPT, "ls_ipopt", FLAG_TYPE_OPTION, "value specifies the linear solver method for ipopt",            \
    "value specifies the linear solver method for Ipopt, default mumps.\n"                                        \
    " Note: Use if you build ipopt with other linear solver like ma27")                                           \
  D(FLAG_LV, "lv", FLAG_TYPE_OPTION, "[string list] value specifies the logging level",                           \
    "value specifies the logging level")                                                                          \
  X(FLAG_MAX_STEP_SIZE, "maxStepSize", FLAG_TYPE_OPTION,                                                          \
    "value specifies maximum absolute step size, used by dassl solver")                                           \
  X(FLAG_MAX_INTEGRATION_ORDER, "maxIntegrationOrder", FLAG_TYPE_OPTION,                                          \
    "value specifies maximum integration order, used by dassl solver")                                            \
  D(FLAG_MEASURE_TIME_PLOT_FORMAT, "measureTimePlotFormat", FLAG_TYPE_OPTION,                                     \
    "value specifies the output format of the measure time functionality",                                        \
    "value specifies the output format of the measure time functionality\n"                                       \
    "  svg\n"                                                                                                     \
    "  jpg\n"                                                                                                     \
    "  ps\n"                                                                                                      \
    "  gif\n"                                                                                                     \
    "  ...")                                                                                                      \
  X(FLAG_NEWTON, "newton", FLAG_TYPE_OPTION, "value specifies the damping strategy for the newton solver")        \
  X(FLAG_NLS, "nls", FLAG_TYPE_OPTION, "value specifies the nonlinear solver")                                    \
  X(FLAG_NOEMIT, "noemit", FLAG_TYPE_FLAG, "do not emit any results to the result file")                          \
  X(FLAG_NO_EVENT_EMIT, "noEventEmit", FLAG_TYPE_FLAG, "do not emit event points to the result file")             \
  D(FLAG_OUTPUT, "output", FLAG_TYPE_OPTION,                                                                      \
    "output the variables a, b and c at the end of the simulation to the standard output",                        \
    "output the variables a, b and c at the end of the simulation to the standard output\n"                       \
    "  time = value, a = value, b = value, c = value")                                                            \
  D(FLAG_OVERRIDE, "override", FLAG_TYPE_OPTION,                                                                  \
    "override the variables or the simulation settings in the XML setup file",                                    \
    "override the variables or the simulation settings in the XML setup file\n"                                   \
    "  e.g. var1=start1,var2=start2,par3=start3,startTime=val1,stopTime=val2,stepSize=val3,\n"                    \
    "       tolerance=val4,solver=\"see -s\",outputFormat=\"mat|plt|csv|empty\",variableFilter=\"filter\"")       \
  D(FLAG_OVERRIDE_FILE, "overrideFile", FLAG_TYPE_OPTION,                                                         \
    "will override the variables or the simulation settings in the XML setup file with the values from the file", \
    "will override the variables or the simulation settings in the XML setup file with the values from the file\n" \
    "  note that: -overrideFile CANNOT be used with -override\n"                                                  \
    "  use when variables for -override are too many and do not fit in command line size\n"                       \
    "  overrideFileName contains lines of the form: var1=start1")                                                 \
  D(FLAG_OPTIZER_NP, "optimizerNP", FLAG_TYPE_OPTION, "value specifies the number of points in a subinterval",    \
    "value specifies the number of points in a subinterval. Currently support number 1 and 3.")                   \
  X(FLAG_KEEP_HESSIAN, "keepHessian", FLAG_TYPE_OPTION,                                                           \
    "value specifies the number of steps, which keep hessian matrix constant")                                    \
  X(FLAG_PORT, "port", FLAG_TYPE_OPTION, "value specifies interactive simulation port")                           \
  X(FLAG_R, "r", FLAG_TYPE_OPTION, "value specifies a new result file than the default Model_res.mat")            \
  X(FLAG_S, "s", FLAG_TYPE_OPTION, "value specifies the solver")                                                  \
  X(FLAG_W, "w", FLAG_TYPE_FLAG, "shows all warnings even if a related log-stream is inactive")

#define CRV_FLAG_ENUMERATOR(id, name, type, description) id,
#define CRV_FLAG_ENUMERATOR_D(id, name, type, description, detailed) id,

/* Row numbers; FLAG_MAX is the sentinel row of the tables. */
enum FLAG { CRV_FLAG_LIST(CRV_FLAG_ENUMERATOR, CRV_FLAG_ENUMERATOR_D) FLAG_MAX };

extern const char* FLAG_NAME[FLAG_MAX + 1];
extern const char* FLAG_DESC[FLAG_MAX + 1];
extern const char* FLAG_DETAILED_DESC[FLAG_MAX + 1];
extern const int FLAG_TYPE[FLAG_MAX + 1];

/* Rows 0 to 40: given or not, and the value of a given flag with a value (a
 * pointer into the argument vector the parser was given). */
extern int crv_flag[FLAG_MAX];
extern const char* crv_flagValue[FLAG_MAX];

/* Parses the command line (argv[0], the program name, is never examined) into
 * crv_flag and crv_flagValue, clearing both first. Returns 0 when every
 * argument was recognised, 1 after a warning on the stream stdout (unknown
 * argument, missing value, flag given twice); parsing stops there. A damaged
 * table is a runtime error. Values point into argv, which must outlive them. */
int checkCommandLineArguments(int argc, char** argv);

/* 1 when some element of argv, argv[0] included, is exactly "-?" or "-help". */
int helpFlagSet(int argc, char** argv);

/* Typed reading of a given flag's value for the code that interprets it: 1 and
 * *value set when the flag was given and its whole value is a finite decimal
 * number (an integer for the long form), else 0 and *value untouched. */
int crv_flagValueDouble(int flag, double* value);
int crv_flagValueLong(int flag, long* value);
/* The long form for a whole number within int. */
int crv_flagValueInt(int flag, int* value);
/* The same for a whole number that may carry a lower-case decimal exponent,
 * as an iteration limit is written ("2e3" is 2000): the mantissa and the
 * exponent are integers, and the value they make is a whole number within
 * long. */
int crv_flagValueScaledLong(int flag, long* value);

#endif

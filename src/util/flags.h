#ifndef CRV_FLAGS_H
#define CRV_FLAGS_H
/* The command-line flags of the standalone entry: their tables, what the parser
 * recorded, and the parser. The FMU road never parses: every flag reads as not
 * given there. */

enum FLAG {
  FLAG_UNKNOWN = 0,
  FLAG_ABORT_SLOW_SIMULATION,
  FLAG_ALARM,
  FLAG_CLOCK,
  FLAG_CPU,
  FLAG_EMIT_PROTECTED,
  FLAG_F,
  FLAG_HELP,
  FLAG_IIF,
  FLAG_IIM,
  FLAG_IIT,
  FLAG_ILS,
  FLAG_EX_INPUT_FILE,
  FLAG_STATE_FILE,
  FLAG_INTERACTIVE,
  FLAG_IOM,
  FLAG_IPOPT_HESSE,
  FLAG_IPOPT_JAC,
  FLAG_IPOPT_INIT,
  FLAG_IPOPT_MAX_ITER,
  FLAG_L,
  FLAG_LOG_FORMAT,
  FLAG_LS,
  FLAG_LS_IPOPT,
  FLAG_LV,
  FLAG_MAX_STEP_SIZE,
  FLAG_MAX_INTEGRATION_ORDER,
  FLAG_MEASURE_TIME_PLOT_FORMAT,
  FLAG_NEWTON,
  FLAG_NLS,
  FLAG_NOEMIT,
  FLAG_NO_EVENT_EMIT,
  FLAG_OUTPUT,
  FLAG_OVERRIDE,
  FLAG_OVERRIDE_FILE,
  FLAG_OPTIZER_NP,
  FLAG_KEEP_HESSIAN,
  FLAG_PORT,
  FLAG_R,
  FLAG_S,
  FLAG_W,
  FLAG_MAX
};

enum FLAG_TYPE_KIND {
  FLAG_TYPE_UNKNOWN = 0,
  FLAG_TYPE_FLAG,  /* no value */
  FLAG_TYPE_OPTION /* with a value */
};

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

#endif

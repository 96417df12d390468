#ifndef CRV_SIMULATION_DATA_H
#define CRV_SIMULATION_DATA_H
/* DATA: the one record through which the runtime and the generated model code
 * meet, with every record it holds and the callback table of the model. */

#include "util/crv_types.h"
#include "util/ring_buffer.h"
#include "util/thread_data.h"
#include "util/var_info.h"

#define SIZERINGBUFFER 3

struct DATA;
struct SOLVER_INFO;

/* ---------------------------------------------------------------- variables */

typedef struct REAL_ATTRIBUTE {
  modelica_real min;   /* default -DBL_MAX */
  modelica_real max;   /* default DBL_MAX */
  crv_bool fixed;
  crv_bool useNominal;
  modelica_real nominal; /* default 1.0 */
  crv_bool useStart;
  modelica_real start;
} REAL_ATTRIBUTE;

typedef struct INTEGER_ATTRIBUTE {
  int min;
  int max;
  crv_bool fixed;
  crv_bool useStart;
  int start;
} INTEGER_ATTRIBUTE;

typedef struct BOOLEAN_ATTRIBUTE {
  crv_bool fixed;
  crv_bool useStart;
  crv_bool start;
} BOOLEAN_ATTRIBUTE;

typedef struct STRING_ATTRIBUTE {
  crv_bool useStart;
  modelica_string start;
} STRING_ATTRIBUTE;

typedef struct REAL_VAR_DATA {
  VAR_INFO info;
  REAL_ATTRIBUTE attribute;
  crv_bool filterOutput; /* 1 = not written to result files */
} REAL_VAR_DATA;

typedef struct INTEGER_VAR_DATA {
  VAR_INFO info;
  INTEGER_ATTRIBUTE attribute;
  crv_bool filterOutput;
} INTEGER_VAR_DATA;

typedef struct BOOLEAN_VAR_DATA {
  VAR_INFO info;
  BOOLEAN_ATTRIBUTE attribute;
  crv_bool filterOutput;
} BOOLEAN_VAR_DATA;

typedef struct STRING_VAR_DATA {
  VAR_INFO info;
  STRING_ATTRIBUTE attribute;
  crv_bool filterOutput;
} STRING_VAR_DATA;

typedef enum ALIAS_TYPE {
  ALIAS_TYPE_VARIABLE = 0,
  ALIAS_TYPE_PARAMETER,
  ALIAS_TYPE_TIME
} ALIAS_TYPE;

typedef struct ALIAS_INFO {
  int negate;    /* 1 = the alias is the negated target */
  int nameID;    /* index of the target in the variable or parameter array of its type */
  int aliasType; /* ALIAS_TYPE */
  VAR_INFO info;
  crv_bool filterOutput;
} ALIAS_INFO;

typedef struct SAMPLE_INFO {
  long index;
  double start;
  double interval;
} SAMPLE_INFO;

/* ------------------------------------------------------ info-document tables */

typedef struct MODEL_INFO_XML {
  const char* fileName;    /* model prefix + "_info.xml" */
  const char* infoXMLData; /* the embedded info document, or null */
  long nFunctions;
  long nEquations;
  long nProfileBlocks;
  FUNCTION_INFO* functionNames; /* nFunctions entries */
  EQUATION_INFO* equationInfo;  /* nEquations + 1 entries */
} MODEL_INFO_XML;

/* ------------------------------------------------------- symbolic Jacobians */

typedef struct SPARSE_PATTERN {
  long* columnEnds;   /* sizeCols: nonzeros in columns 0 to j */
  long* rowIndexes;   /* one per nonzero */
  long* columnColors; /* sizeCols: 1-based colour of each column */
  long colorCount;
} SPARSE_PATTERN;

typedef struct ANALYTIC_JACOBIAN {
  long sizeCols;
  long sizeRows;
  long sizeTmpVars;
  SPARSE_PATTERN sparsePattern;
  double* seedVars;   /* sizeCols */
  double* tmpVars;    /* sizeTmpVars */
  double* resultVars; /* sizeRows */
} ANALYTIC_JACOBIAN;

/* Frees the arrays a Jacobian initialiser allocated and zeroes the record. */
void freeAnalyticJacobian(ANALYTIC_JACOBIAN* jacobian);

/* --------------------------------------------------------- algebraic systems */

typedef struct NONLINEAR_SYSTEM_DATA {
  long size;
  long equationIndex;
  double* min;
  double* max;
  double* nominal;
  int (*jacobianColumnFunc)(struct DATA*);
  int (*jacobianInitFunc)(struct DATA*);
  long jacobianIndex; /* -1: finite differences */
  void (*residualFunc)(struct DATA*, const double* x, double* res, const int* flag);
  void (*staticDataInitFunc)(struct DATA*, struct NONLINEAR_SYSTEM_DATA*);
  void* solverData;
  double* solution;
  double* solutionOld;
  double* solutionExtrapolated;
  long method; /* 1 = torn linear system solved by damped Newton */
  crv_bool solved;
  int allocatedMethod; /* NONLINEAR_SOLVER_METHOD whose allocate made solverData; 0: none */
} NONLINEAR_SYSTEM_DATA;

typedef struct LINEAR_SYSTEM_DATA {
  void (*matrixFunc)(struct DATA*, struct LINEAR_SYSTEM_DATA*);
  void (*rhsFunc)(struct DATA*, struct LINEAR_SYSTEM_DATA*);
  void (*setAElement)(int row, int column, double value, int ordinal, struct LINEAR_SYSTEM_DATA*);
  int (*jacobianColumnFunc)(struct DATA*);
  int (*jacobianInitFunc)(struct DATA*);
  long jacobianIndex;
  void (*residualFunc)(struct DATA*, const double* x, double* res, const int* flag);
  long nonZeroCount;
  long size;
  long equationIndex;
  void* solverData;
  double* x;
  double* A; /* column-major, LAPACK only */
  double* b;
  long method; /* 0 = matrix and rhs from generated code, 1 = from Jacobian and residual */
  crv_bool solved;
  int allocatedMethod; /* LINEAR_SOLVER_METHOD whose allocate made solverData; 0: none */
} LINEAR_SYSTEM_DATA;

typedef struct MIXED_SYSTEM_DATA {
  long size;
  long equationIndex;
  signed char continuousSolution; /* -1: the continuous part could not be solved */
  void (*solveContinuousPart)(struct DATA*);
  void (*updateIterationExpressions)(struct DATA*);
  crv_bool** iterationVars;
  crv_bool** iterationPreVars;
  void* solverData; /* MIXED_SEARCH_DATA* */
  crv_bool solved;
  int allocatedMethod; /* MIXED_SOLVER_METHOD whose allocate made solverData; 0: none */
} MIXED_SYSTEM_DATA;

typedef struct STATE_SET_DATA {
  long nCandidates;
  long nStates;
  long nDummyStates;
  VAR_INFO* selectionMatrix;
  long* rowPivot;
  long* columnPivot;
  double* jacobian;
  VAR_INFO** states;
  VAR_INFO** candidates;
  int (*jacobianColumnFunc)(struct DATA*);
  int (*jacobianInitFunc)(struct DATA*);
  long jacobianIndex;
} STATE_SET_DATA;

/* ----------------------------------------------------------- external input */

typedef struct EXTERNAL_INPUT {
  crv_bool active;
  crv_bool loaded; /* this run has read its file (the table may hold no rows) */
  double** u;  /* nRowsCounted rows of nInputVars values */
  double* t;   /* nRowsCounted times */
  long nRowsCounted;
  long nRows;
  long currentRow;
} EXTERNAL_INPUT;

/* ------------------------------------------------------------- the records */

typedef struct SIMULATION_DATA {
  modelica_real timeValue;
  modelica_real* realVars;
  modelica_integer* integerVars;
  modelica_boolean* booleanVars;
  modelica_string* stringVars;
} SIMULATION_DATA;

typedef struct MODEL_DATA {
  REAL_VAR_DATA* realVarsData;
  INTEGER_VAR_DATA* integerVarsData;
  BOOLEAN_VAR_DATA* booleanVarsData;
  STRING_VAR_DATA* stringVarsData;

  REAL_VAR_DATA* realParameterData;
  INTEGER_VAR_DATA* integerParameterData;
  BOOLEAN_VAR_DATA* booleanParameterData;
  STRING_VAR_DATA* stringParameterData;

  ALIAS_INFO* realAlias;
  ALIAS_INFO* integerAlias;
  ALIAS_INFO* booleanAlias;
  ALIAS_INFO* stringAlias;

  MODEL_INFO_XML modelDataXml;

  const char* modelName;
  const char* modelFilePrefix;
  const char* modelDir;
  const char* modelGUID;
  const char* initXMLData;

  long nSamples;
  SAMPLE_INFO* samplesInfo;

  long nStates;
  long nVariablesReal;
  long nDiscreteReal;
  long nVariablesInteger;
  long nVariablesBoolean;
  long nVariablesString;
  long nParametersReal;
  long nParametersInteger;
  long nParametersBoolean;
  long nParametersString;
  long nInputVars;
  long nOutputVars;

  long nZeroCrossings;
  long nRelations;
  long nMathEvents;
  long nDelayExpressions;
  long nInitEquations;
  long nInitAlgorithms;
  long nInitResiduals;
  long nExtObjs;
  long nMixedSystems;
  long nLinearSystems;
  long nNonLinearSystems;
  long nStateSets;
  long nOptimizeConstraints;
  long nOptimizeFinalConstraints;

  long nAliasReal;
  long nAliasInteger;
  long nAliasBoolean;
  long nAliasString;

  long nJacobians;
} MODEL_DATA;

/* The methods SIMULATION_INFO selects. Each value is the row of its
 * family's method table; the first and the last value are sentinels. */

typedef enum NONLINEAR_SOLVER_METHOD {
  NLS_UNKNOWN = 0,
  NLS_HYBRID,
  NLS_KINSOL,
  NLS_NEWTON,
  NLS_MIXED,
  NLS_MAX
} NONLINEAR_SOLVER_METHOD;

typedef enum NEWTON_STRATEGY {
  NEWTON_UNKNOWN = 0,
  NEWTON_DAMPED,
  NEWTON_DAMPED2,
  NEWTON_DAMPED_LS,
  NEWTON_PURE,
  NEWTON_MAX
} NEWTON_STRATEGY;

typedef enum LINEAR_SOLVER_METHOD {
  LS_NONE = 0,
  LS_LAPACK,
  LS_LIS,
  LS_MAX
} LINEAR_SOLVER_METHOD;

typedef enum MIXED_SOLVER_METHOD {
  MIXED_NONE = 0,
  MIXED_SEARCH,
  MIXED_MAX
} MIXED_SOLVER_METHOD;

typedef struct CHATTERING_INFO {
  int numEventLimit;
  int* lastSteps;
  double* lastTimes;
  int currentIndex;
  int lastStepsNumStateEvents;
  int messageEmitted;
} CHATTERING_INFO;

typedef struct CALL_STATISTICS {
  long functionODE;
  long updateDiscreteSystem;
  long functionZeroCrossingsEquations;
  long functionZeroCrossings;
} CALL_STATISTICS;

typedef struct SIMULATION_INFO {
  modelica_real startTime;
  modelica_real stopTime;
  long numSteps;
  modelica_real stepSize;
  modelica_real tolerance;
  const char* solverMethod;
  const char* outputFormat;
  const char* variableFilter;
  int lsMethod;       /* LINEAR_SOLVER_METHOD */
  int mixedMethod;    /* MIXED_SOLVER_METHOD */
  int nlsMethod;      /* NONLINEAR_SOLVER_METHOD */
  int newtonStrategy; /* NEWTON_STRATEGY */
  double lambda;

  crv_bool initial;
  crv_bool terminal;
  crv_bool discreteCall;
  crv_bool needToIterate;
  crv_bool sampleActivated;
  crv_bool solveContinuous;
  crv_bool noThrowDivZero;
  /* This instance's zero-crossing hysteresis tolerance (setZCtol while the
   * instance is selected, crv_select_zc_tolerance). */
  double tolZC;

  void** extObjs;

  double nextSampleEvent;
  double* nextSampleTimes;
  crv_bool* samples;

  modelica_real* zeroCrossings;
  modelica_real* zeroCrossingsPre;
  crv_bool* relations;
  crv_bool* relationsPre;
  crv_bool* storedRelations;
  modelica_real* mathEventsValuePre;
  long* zeroCrossingIndex;

  double timeValueOld;
  modelica_real* realVarsOld;
  modelica_integer* integerVarsOld;
  modelica_boolean* booleanVarsOld;
  modelica_string* stringVarsOld;

  modelica_real* realVarsPre;
  modelica_integer* integerVarsPre;
  modelica_boolean* booleanVarsPre;
  modelica_string* stringVarsPre;

  modelica_real* realParameter;
  modelica_integer* integerParameter;
  modelica_boolean* booleanParameter;
  modelica_string* stringParameter;

  modelica_real* inputVars;
  modelica_real* outputVars;

  EXTERNAL_INPUT externalInput;

  ANALYTIC_JACOBIAN* analyticJacobians;

  NONLINEAR_SYSTEM_DATA* nonlinearSystemData;
  long currentNonlinearSystemIndex;
  LINEAR_SYSTEM_DATA* linearSystemData;
  MIXED_SYSTEM_DATA* mixedSystemData;
  STATE_SET_DATA* stateSetData;

  double tStart;
  RINGBUFFER** delayStructure;

  const char* CORVANTHOME;

  CHATTERING_INFO chatteringInfo;
  CALL_STATISTICS callStatistics;
} SIMULATION_INFO;

/* The 49 slots of the generated model's table, in their fixed order. */
typedef struct MODEL_CALLBACKS {
  int (*performSimulation)(struct DATA*, struct SOLVER_INFO*);
  void (*callExternalObjectConstructors)(struct DATA*);
  void (*callExternalObjectDestructors)(struct DATA*);
  void (*initialNonLinearSystem)(long count, NONLINEAR_SYSTEM_DATA*);
  void (*initialLinearSystem)(long count, LINEAR_SYSTEM_DATA*);
  void (*initialMixedSystem)(long count, MIXED_SYSTEM_DATA*);
  void (*initializeStateSets)(long count, STATE_SET_DATA*, struct DATA*);
  int (*functionODE)(struct DATA*);
  int (*functionAlgebraics)(struct DATA*);
  int (*functionDAE)(struct DATA*);
  int (*input_function)(struct DATA*);
  int (*input_function_init)(struct DATA*);
  int (*output_function)(struct DATA*);
  int (*function_storeDelayed)(struct DATA*);
  int (*updateBoundVariableAttributes)(struct DATA*);
  const char* (*initialResidualDescription)(int index);
  int (*initial_residual)(struct DATA*, double* residuals);
  int useSymbolicInitialization;
  int useHomotopy;
  int (*functionInitialEquations)(struct DATA*);
  int (*functionRemovedInitialEquations)(struct DATA*);
  int (*updateBoundParameters)(struct DATA*);
  int (*checkForAsserts)(struct DATA*);
  int (*function_ZeroCrossingsEquations)(struct DATA*);
  int (*function_ZeroCrossings)(struct DATA*, double* gout);
  int (*function_updateRelations)(struct DATA*, int evalZeroCross);
  int (*checkForDiscreteChanges)(struct DATA*);
  const char* (*zeroCrossingDescription)(int index, int** equationIndexes);
  const char* (*relationDescription)(int index);
  void (*function_initSample)(struct DATA*);
  int jacobianIndexG;
  int jacobianIndexA;
  int jacobianIndexB;
  int jacobianIndexC;
  int jacobianIndexD;
  int (*initialAnalyticJacobianG)(struct DATA*);
  int (*initialAnalyticJacobianA)(struct DATA*);
  int (*initialAnalyticJacobianB)(struct DATA*);
  int (*initialAnalyticJacobianC)(struct DATA*);
  int (*initialAnalyticJacobianD)(struct DATA*);
  int (*functionJacG_column)(struct DATA*);
  int (*functionJacA_column)(struct DATA*);
  int (*functionJacB_column)(struct DATA*);
  int (*functionJacC_column)(struct DATA*);
  int (*functionJacD_column)(struct DATA*);
  const char* (*linear_model_frame)(void);
  int (*mayer)(struct DATA*, modelica_real** res, short* index);
  int (*lagrange)(struct DATA*, modelica_real** res, short* index1, short* index2);
  int (*pickUpBoundsForInputsInOptimization)(struct DATA*, modelica_real* min, modelica_real* max,
                                             modelica_real* nominal);
} MODEL_CALLBACKS;

typedef struct DATA {
  RINGBUFFER* simulationData;
  SIMULATION_DATA** localData;
  MODEL_DATA modelData;
  SIMULATION_INFO simulationInfo;
  THREAD_DATA* threadData;
  const MODEL_CALLBACKS* callback;
} DATA;

/* Allocates the contents of DATA once the generated code has set the counts,
 * callback and threadData. Failures throw. */
void initializeDataStruc(DATA* data);
/* Frees what initializeDataStruc allocated; safe on a zero-filled record and
 * on one whose construction was cut short by a throw. */
void deInitializeDataStruc(DATA* data);

#endif

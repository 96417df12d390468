#ifndef CRV_VAR_INFO_H
#define CRV_VAR_INFO_H
/* Source positions and variable identities, shared by the logging layer,
 * the simulation data record and the document readers. */

typedef struct FILE_INFO {
  const char* filename;
  int lineStart;
  int colStart;
  int lineEnd;
  int colEnd;
  int readonly;
} FILE_INFO;

#define crv_dummyFileInfo {"", -1, -1, -1, -1, 1}

typedef struct VAR_INFO {
  int id;               /* the value reference of the setup document */
  const char* name;
  const char* comment;
  FILE_INFO info;
} VAR_INFO;

/* One entry of the equation table of the info document. */
typedef struct EQUATION_INFO {
  long id;
  long profileBlockIndex; /* -1 = none */
  long parent;
  long numVar;
  const char** vars;      /* names of the variables the equation defines */
} EQUATION_INFO;

/* One entry of the function table of the info document. */
typedef struct FUNCTION_INFO {
  long id;
  const char* name;
  FILE_INFO info;
} FUNCTION_INFO;

#endif

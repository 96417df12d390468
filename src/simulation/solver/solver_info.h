#ifndef CRV_SOLVER_INFO_H
#define CRV_SOLVER_INFO_H
/* The state of one integration run. */

#include "util/crv_types.h"

struct LIST;

typedef struct SOLVER_INFO {
  double currentTime;
  double currentStepSize;
  double laststep;
  int solverMethod;          /* row of SOLVER_METHOD_NAME; dassl variants are stored as 3 */
  crv_bool solverRootFinding; /* the integrator locates state events itself */
  struct LIST* eventLst;     /* zero-crossing indexes of the current state event */
  int didEventStep;
  long stateEvents;
  long sampleEvents;
  void* solverData;
} SOLVER_INFO;

#endif

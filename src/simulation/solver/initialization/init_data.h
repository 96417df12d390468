#ifndef CRV_INIT_DATA_H
#define CRV_INIT_DATA_H
/* The numeric initialization problem: the unknowns the initialization may
 * change (unfixed states, real parameters and discrete reals, in that order),
 * the initial residuals, the scaled least-squares objective and its scaling
 * coefficients. Shared by the initialization driver and its methods. */

#include "simulation/simulation_data.h"

typedef struct INIT_DATA {
  long nVars; /* nStates + nParameters + nDiscreteReal */
  long nStates;
  long nParameters;
  long nDiscreteReal;
  long nInitResiduals;
  long nStartValueResiduals;

  double* vars;    /* nVars: current values of the unknowns */
  double* start;   /* nVars */
  double* min;     /* nVars */
  double* max;     /* nVars */
  double* nominal; /* nVars, or null in the unscaled pass */
  const char** name; /* nVars, borrowed from the variable descriptions */

  double* initialResiduals;                      /* nInitResiduals */
  double* residualScalingCoefficients;           /* nInitResiduals, or null */
  double* startValueResidualScalingCoefficients; /* max(1, nStartValueResiduals), or null */

  DATA* simData;

  /* Private work space of the scaling computation (residuals and start-value
   * residuals at the base point and their maxima), allocated with the record
   * so that a throw from the model leaks nothing. */
  double* scratch;
} INIT_DATA;

/* Collects the problem from data; never null ("out of memory" throws). With no
 * unknowns every array is absent. The arrays come from malloc: a caller that
 * drops nominal or a coefficient array frees it with free() and sets it null. */
INIT_DATA* initializeInitData(DATA* data);
/* Releases every present array and the record; null is ignored. */
void freeInitData(INIT_DATA* initData);

/* vars := z (nVars values). */
void setZ(INIT_DATA* initData, const double* z);
/* vars := z scaled by the nominals (z itself when nominal is absent). */
void setZScaled(INIT_DATA* initData, const double* z);
/* Writes the unknowns into the model (states into realVars of localData[0],
 * parameters into realParameter, discrete reals into realVarsPre); returns the
 * number written. */
long updateSimData(INIT_DATA* initData);

/* The objective at vars: the sum of squared scaled initial residuals, blended
 * for lambda < 1 with the squared scaled start-value residuals:
 * lambda * F + (1 - lambda) * S. Leaves the model at the evaluated point. */
double leastSquareWithLambda(INIT_DATA* initData, double lambda);

/* Fills both coefficient arrays from finite differences of the residuals;
 * does nothing while nominal or a coefficient array is absent. */
void computeInitialResidualScalingCoefficients(INIT_DATA* initData);

/* Evaluates the objective at lambda 1 and dumps the status on LOG_INIT. */
void dumpInitialization(DATA* data, INIT_DATA* initData);

/* 0 when the objective at lambda 1 is at most 1e-5, else 1 (with a report on
 * LOG_INIT). */
int reportResidualValue(INIT_DATA* initData);

#endif

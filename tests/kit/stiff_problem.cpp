/*
 * Turns states 0 and 1 into derivatives 2 and 3: the start (1, 0) gives -1 and 1000.
 */
#include "kit/stiff_problem.h"

#include <math.h>

const double kStiffProblemStart[2] = {1.0, 0.0};

int stiffProblemODE(DATA* data) {
  double* v = data->localData[0]->realVars;
  v[2] = -v[0];
  v[3] = -1000.0 * (v[1] - v[0]);
  return 0;
}

void stiffProblemExact(double t, double* y) {
  y[0] = exp(-t);
  y[1] = 1000.0 / 999.0 * (exp(-t) - exp(-1000.0 * t));
}

/* Algebraic-only equations: every equation is needed for the derivatives. */
#include "Pomvik2_PomvikFlat_model.h"

int Pomvik2_PomvikFlat_functionAlgebraics(DATA* data) {
  data->simulationInfo.discreteCall = 0;
  return 0;
}

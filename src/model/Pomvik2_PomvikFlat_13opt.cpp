/* Optimization terms: the model has no Mayer or Lagrange term and no input bounds. */
#include "Pomvik2_PomvikFlat_model.h"

int Pomvik2_PomvikFlat_mayer(DATA* data, modelica_real** res, short* index) { return -1; }

int Pomvik2_PomvikFlat_lagrange(DATA* data, modelica_real** res, short* index1, short* index2) {
  return -1;
}

int Pomvik2_PomvikFlat_pickUpBoundsForInputsInOptimization(DATA* data, modelica_real* min,
                                                           modelica_real* max, modelica_real* nominal) {
  return -1;
}

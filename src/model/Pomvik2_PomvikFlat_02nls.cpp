/* Nonlinear systems: the model has none. */
#include "Pomvik2_PomvikFlat_model.h"

void Pomvik2_PomvikFlat_initialNonLinearSystem(long count, NONLINEAR_SYSTEM_DATA* systems) {}

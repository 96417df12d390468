/* Linear systems: the model has none. */
#include "Pomvik2_PomvikFlat_model.h"

void Pomvik2_PomvikFlat_initialLinearSystem(long count, LINEAR_SYSTEM_DATA* systems) {}

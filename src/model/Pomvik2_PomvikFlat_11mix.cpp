/* Mixed systems: the model has none. */
#include "Pomvik2_PomvikFlat_model.h"

void Pomvik2_PomvikFlat_initialMixedSystem(long count, MIXED_SYSTEM_DATA* systems) {}

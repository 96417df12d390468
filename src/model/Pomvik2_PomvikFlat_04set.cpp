/* State sets: the model selects no states at run time. */
#include "Pomvik2_PomvikFlat_model.h"

void Pomvik2_PomvikFlat_initializeStateSets(long count, STATE_SET_DATA* sets, DATA* data) {}

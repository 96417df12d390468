/* Delay expressions: the model has none. */
#include "Pomvik2_PomvikFlat_model.h"

int Pomvik2_PomvikFlat_function_storeDelayed(DATA* data) { return 0; }

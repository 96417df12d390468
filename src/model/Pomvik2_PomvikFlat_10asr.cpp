/* Model assertions: none. */
#include "Pomvik2_PomvikFlat_model.h"

int Pomvik2_PomvikFlat_checkForAsserts(DATA* data) { return 0; }

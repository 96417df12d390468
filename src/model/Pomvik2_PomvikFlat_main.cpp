/* The model's command-line program. */
#include "Pomvik2_PomvikFlat_config.h"
#include "simulation/simulation_entry.h"

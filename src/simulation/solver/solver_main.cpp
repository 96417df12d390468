/* The batch integration run. */
#include "simulation/solver/solver_main.h"

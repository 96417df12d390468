/* The generated time loop: steps the chosen integrator over the output grid. */
#include "Pomvik2_PomvikFlat_model.h"
#include "simulation/solver/perform_simulation.h"

int Pomvik2_PomvikFlat_performSimulation(DATA* data, SOLVER_INFO* solverInfo) {
  return crv_perform_simulation(data, solverInfo);
}

/* The generated time loop: steps the chosen integrator over the output grid. */
#include "Pomvik2_PomvikFlat_model.h"
#include "util/error_stream.h"

int Pomvik2_PomvikFlat_performSimulation(DATA* data, SOLVER_INFO* solverInfo) {
  throwStreamPrint(data->threadData, "performSimulation: the integration loop is not available in this build");
}

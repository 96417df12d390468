/* The kit's events model as a command-line program, for the driver's tests
 * that need events, an assert and a terminate: the same model as the events
 * FMU, configured from test_events_fmu_table.json, run by the time loop. */
#include "TestEventsFmu_config.h"
#include "kit/test_model.h"
#include "simulation/solver/perform_simulation.h"

void TestEventsFmu_setupDataStruc(DATA* data);

static int eventsPerformSimulation(DATA* data, SOLVER_INFO* solverInfo) {
  return crv_perform_simulation(data, solverInfo);
}

/* The kit model's time loop is a placeholder; the program runs the real one. */
void TestEventsProgram_setupDataStruc(DATA* data) {
  TestEventsFmu_setupDataStruc(data);
  TestModel_callback.performSimulation = eventsPerformSimulation;
}

#undef CRV_MODEL_SETUP_DATA_STRUC
#define CRV_MODEL_SETUP_DATA_STRUC TestEventsProgram_setupDataStruc
#include "simulation/simulation_entry.h"

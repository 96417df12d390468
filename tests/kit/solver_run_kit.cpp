/*
 * Runs solver_main under a catch point and keeps what it emits in the globals rows and
 * parameterWrites. A RecordingWriter has to exist before runSolver is called, because its
 * constructor hooks the two recording functions into sim_result; times then reads the collected
 * rows. The fixture allocates the model's algebraic systems for such runs and frees them
 * afterwards.
 */
#include "kit/solver_run_kit.h"

#include "kit/catch_helper.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "simulation/solver/solver_main.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

std::vector<Row> rows;
int parameterWrites = 0;

namespace {

void recordEmit(simulation_result*, DATA* data) {
  const SIMULATION_DATA* now = data->localData[0];
  // The row holds its own copy of the real variables, so later steps that overwrite localData[0]
  // leave it unchanged.
  rows.push_back({now->timeValue, std::vector<double>(now->realVars, now->realVars + data->modelData.nVariablesReal)});
}

void recordParameters(simulation_result*, DATA*) { ++parameterWrites; }

struct SolverCall {
  DATA* data;
  int method;
  const char* output;
  int result;
};

void solverCallBody(void* arg) {
  SolverCall* c = (SolverCall*)arg;
  c->result = solver_main(c->data, "", "", "", 0.0, 1, c->method, c->output);
}

}  // namespace

RecordingWriter::RecordingWriter() {
  crv_reset_sim_result();
  rows.clear();
  parameterWrites = 0;
  sim_result.emit = recordEmit;
  sim_result.writeParameterData = recordParameters;
}

RecordingWriter::~RecordingWriter() {
  crv_reset_sim_result();
  // Only the rows are dropped; parameterWrites keeps its count until the next RecordingWriter is
  // made.
  rows.clear();
}

std::vector<double> times() {
  std::vector<double> out;
  for (const Row& r : rows) out.push_back(r.time);
  return out;
}

bool runSolver(DATA* data, int method, int* result, const char* output, std::string* message) {
  BoundRecord bound(data->threadData);
  data->threadData->simulationJumpBuffer = NULL;
  data->threadData->currentErrorStage = ERROR_STAGE_NONE;
  // The -99 reaches *result when a runtime error leaves solver_main before it returns.
  SolverCall call = {data, method, output, -99};
  const int thrown =
      crv_run_protected(data->threadData, CRV_TARGET_GLOBAL | CRV_TARGET_TVC, ERROR_STAGE_NONE, solverCallBody, &call);
  if (thrown && message) *message = crv_last_thrown_message();
  *result = call.result;
  return thrown != 0;
}

void setGrid(SIMULATION_INFO* si, double start, double stop, long intervals) {
  si->startTime = start;
  si->stopTime = stop;
  si->numSteps = intervals;
  // For 0 to 1 with 500 intervals the step is 0.002; with no intervals it is the whole span.
  si->stepSize = (stop - start) / (double)(intervals > 0 ? intervals : 1);
}

void PomvikRunFixture::SetUp() {
  ASSERT_TRUE(r.buildPomvik());
  ASSERT_FALSE(r.read());
  DATA* d = data();
  ASSERT_FALSE(crvThrows(d->threadData, [d] {
    allocatemixedSystem(d);
    allocatelinearSystem(d);
    allocateNonlinearSystem(d);
  }));
  // Set last, because a failed ASSERT leaves SetUp early and TearDown still runs; it then frees
  // nothing.
  systems = true;
  setGrid(si(), 0.0, 1.0, 500);
}

void PomvikRunFixture::TearDown() {
  if (!systems) return;
  DATA* d = data();
  EXPECT_FALSE(crvThrows(d->threadData, [d] {
    freemixedSystem(d);
    freelinearSystem(d);
    freeNonlinearSystem(d);
  }));
}

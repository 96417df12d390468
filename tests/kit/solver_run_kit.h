#ifndef CRV_TESTS_SOLVER_RUN_KIT_H
#define CRV_TESTS_SOLVER_RUN_KIT_H
/* Runs of solver_main in process, as the driver's solver call makes them,
 * with a writer that records every emitted point. */

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/document_reader_kit.h"
#include "simulation/results/simulation_result.h"
#include "simulation/simulation_data.h"

/* One emitted point: its time and all real variables. */
struct Row {
  double time;
  std::vector<double> reals;
};

/* The points emitted since the RecordingWriter was made (or cleared), and the
 * calls of writeParameterData. */
extern std::vector<Row> rows;
extern int parameterWrites;

/* While alive, sim_result's emit and writeParameterData slots record. */
class RecordingWriter {
 public:
  RecordingWriter();
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;
};

/* The times of the recorded rows. */
std::vector<double> times();

/* solver_main under a global catch point only, at error stage none and with
 * no simulation target, as the driver's solver call has it. True when a
 * runtime error reached the catch point (its text in *message). */
bool runSolver(DATA* data, int method, int* result, const char* output = nullptr, std::string* message = nullptr);

/* The output grid: start, stop and the number of intervals. */
void setGrid(SIMULATION_INFO* si, double start, double stop, long intervals);

/* The real model's DATA, read from its setup document, with its (empty)
 * algebraic systems allocated, on the grid 0 to 1 with 500 intervals. */
class PomvikRunFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  DATA* data() { return &r.t.data; }
  SIMULATION_INFO* si() { return &r.t.data.simulationInfo; }

  ReaderInstance r;
  bool systems = false;
};

#endif

/* Several instances of the unit in several threads at once, each with its own
 * parameters and tolerance: every instance's results are its own, and the
 * instances share no value that one of them writes. The thread-sanitizer run
 * of the test command runs this suite to show the latter. */
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <thread>
#include <vector>

#include "kit/fmi_test_host.h"
#include "simulation/simulation_data.h"

namespace host = fmi_test_host;

namespace {

enum { VR_V1 = 0, VR_R = 9 };

struct InstanceRun {
  double resistance;
  double tolerance;
  double v1End = NAN;
  double tolZC = NAN;
  std::string problem;
};

/* V1(t) with the default E1, E2 and the run's R: the model is linear. */
double analyticV1(double t, double r) {
  const double equilibrium = 250.0 * 1.0 / 1.5;
  return equilibrium + (200.0 - equilibrium) * exp(-1.5 * t / r);
}

/* Explicit Euler through the exported functions, 2,000 steps to t = 0.5. */
void simulate(const FmiFunctions* f, InstanceRun* run) {
  fmiComponent c = f->InstantiateModel("concurrent", host::modelGuid(), host::callbacks(), fmiFalse);
  if (!c) {
    run->problem = "fmiInstantiateModel returned null";
    return;
  }
  const fmiValueReference r = VR_R;
  fmiEventInfo info;
  if (f->SetReal(c, &r, 1, &run->resistance) != fmiOK ||
      f->Initialize(c, fmiTrue, run->tolerance, &info) != fmiOK) {
    run->problem = "set-up failed";
  } else {
    run->tolZC = host::instanceData(c)->simulationInfo.tolZC;
    double x[2], der[2];
    f->GetContinuousStates(c, x, 2);
    const int steps = 2000;
    const double h = 0.5 / steps;
    for (int i = 0; i < steps && run->problem.empty(); ++i) {
      if (f->SetTime(c, i * h) != fmiOK || f->SetContinuousStates(c, x, 2) != fmiOK ||
          f->GetDerivatives(c, der, 2) != fmiOK) {
        run->problem = "step failed";
      }
      x[0] += h * der[0];
      x[1] += h * der[1];
    }
    run->v1End = x[0];
    f->Terminate(c);
  }
  f->FreeModelInstance(c);
}

TEST(FmuConcurrentInstances, FourThreadsKeepTheirOwnResultsAndTolerances) {
  const FmiFunctions* f = host::load();
  ASSERT_NE(f, nullptr);
  host::clearLog();
  std::vector<InstanceRun> runs(4);
  const double settings[4][2] = {{1.0, 1e-3}, {2.0, 1e-6}, {0.5, 1e-9}, {4.0, 1e-4}};
  for (size_t i = 0; i < runs.size(); ++i) {
    runs[i].resistance = settings[i][0];
    runs[i].tolerance = settings[i][1];
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (InstanceRun& run : runs) threads.emplace_back(simulate, f, &run);
    for (std::thread& t : threads) t.join();
    for (const InstanceRun& run : runs) {
      SCOPED_TRACE(run.resistance);
      ASSERT_EQ(run.problem, "") << host::joined(host::takeLog());
      /* Euler's global error at this step size is well below 0.05. */
      EXPECT_NEAR(run.v1End, analyticV1(0.5, run.resistance), 0.05);
      EXPECT_DOUBLE_EQ(run.tolZC, 1e-4 * run.tolerance);
    }
  }
  EXPECT_TRUE(host::takeLog().empty());
}

}  // namespace

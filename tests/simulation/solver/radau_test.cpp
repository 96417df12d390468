// Radau IIA and Lobatto IIIA collocation on the two-compartment model: the
// coefficients against the methods' closed forms, the step against the exact
// solution V1 = 500/3 + (100/3) e^(-1.5 t / R) and its order under halving,
// the model made stiff (R = 1e-5) and the kit's stiff problem, the guess, the
// scales, the NaN and runtime-error paths and the restarts; the program on
// the stiff model.

#include "simulation/solver/radau.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include <kinsol/kinsol.h>
#include <sunlinsol/sunlinsol_spbcgs.h>
#include <sunlinsol/sunlinsol_spgmr.h>

#include "kit/catch_helper.h"
#include "kit/solver_run_kit.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/process_kit.h"
#include "kit/result_writer_fixture.h"
#include "kit/stiff_problem.h"
#include "kit/test_nonlinear_systems.h"
#include "Pomvik2_PomvikFlat_model.h"
#include "simulation/model_data_helpers.h"
#include "simulation/results/simulation_result.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "simulation/solver/solver_main.h"
#include "util/catch_point.h"
#include "util/error_stream.h"
#include "util/ring_buffer.h"

namespace {

double exactV1(double t, double R = 1.0) { return 500.0 / 3 + (100.0 / 3) * exp(-1.5 * t / R); }

/* The model made stiff: eigenvalue -1.5e5, h lambda = -300 on its grid. Its
 * fast start is over (e^-7500) from this time on. */
const double kStiffR = 1e-5;
const double kStiffStartOver = 0.05;

// The hooks have plain function pointer types so that a row of kMethods can be compared directly
// with the solver's own method table in BatchRunTable.
typedef int (*SetupHook)(DATA*, SOLVER_INFO*);
typedef int (*StepHook)(DATA*, SOLVER_INFO*);
typedef void (*ReleaseHook)(DATA*, SOLVER_INFO*);

struct Method {
  const char* name;
  int id;
  int stages;
  int order;
  SetupHook setup;
  StepHook step;
  ReleaseHook release;
  const char* setupLine;
  /* the largest |V1 - exact| on the model's grid (500 steps) at its
   * tolerance 1e-6: the method's own error, not the nonlinear solve's */
  double defaultGridError;
  /* the largest error in the kit's stiff problem at t = 1 after 80 steps or
   * more (below the tolerance 1e-6 but for the low orders), and after 5
   * steps */
  double stiffError, stiffErrorCoarse;
  bool damping; /* L-stable: the fast modes die out within a step */
};

/* The Lobatto IIIA methods keep a fast mode's error (|R(-inf)| = 1), so on 5
 * steps of the stiff problem the start's error is still there at the end. */
const Method kMethods[] = {
    {"radau5", KIN_ODE_RADAU5, 3, 5, radau5Setup, radau5Step, radau5Release, "Initializing Radau IIA of order 5",
     1e-8, 1e-6, 1e-4, true},
    {"radau3", KIN_ODE_RADAU3, 2, 3, radau3Setup, radau3Step, radau3Release, "Initializing Radau IIA of order 3",
     1e-6, 1e-6, 1e-4, true},
    {"radau1", KIN_ODE_RADAU1, 1, 1, radau1Setup, radau1Step, radau1Release,
     "Initializing Radau IIA of order 1 (implicit euler) ", 3e-2, 5e-3, 5e-2, true},
    {"lobatto2", KIN_ODE_LOBATTO2, 1, 2, lobatto2Setup, lobatto2Step, lobatto2Release,
     "Initializing Lobatto IIIA of order 2 (trapeze rule)", 1e-4, 1e-5, 1.0, false},
    {"lobatto4", KIN_ODE_LOBATTO4, 2, 4, lobatto4Setup, lobatto4Step, lobatto4Release,
     "Initializing Lobatto IIIA of order 4", 1e-6, 1e-6, 1.0, false},
    {"lobatto6", KIN_ODE_LOBATTO6, 3, 6, lobatto6Setup, lobatto6Step, lobatto6Release,
     "Initializing Lobatto IIIA of order 6", 1e-8, 1e-6, 1.0, false},
};

// An unknown name yields the radau5 row instead of an error, so the names used in the tests must
// match kMethods exactly.
const Method& methodNamed(const std::string& name) {
  for (const Method& m : kMethods)
    if (name == m.name) return m;
  return kMethods[0];
}

/* What the model saw at each call of its ODE function, and switches that make
 * it misbehave. */
struct OdeSpy {
  struct Call {
    double t, V1, V2;
  };
  // The size of this vector is also the number of the next call, counted from 0. Clearing it
  // therefore restarts the numbering that nanFromCall and throwAtCall refer to.
  std::vector<Call> calls;
  long nanFromCall = -1;   /* from this call on, der(V1) is NaN */
  long throwAtCall = -1;   /* this call raises */
};
// The ODE callback receives only the DATA, so the spy has to be reached through a global. Just one
// spying run can be active at a time.
OdeSpy* activeSpy = nullptr;

// Stands in for the model's ODE function. The call is recorded before anything can raise, so a
// raise at call 4 leaves five entries. The NaN is written after the real function has run, since
// that would overwrite it.
int spyOde(DATA* data) {
  OdeSpy* spy = activeSpy;
  const long call = (long)spy->calls.size();
  double* v = data->localData[0]->realVars;
  spy->calls.push_back({data->localData[0]->timeValue, v[0], v[1]});
  if (call == spy->throwAtCall) throwStreamPrint(data->threadData, "model raised at call %ld", call);
  const int result = Pomvik2_PomvikFlat_callback.functionODE(data);
  // realVars holds V1, V2, der(V1), der(V2) in that order, so index 2 is the derivative and the
  // states stay finite.
  if (spy->nanFromCall >= 0 && call >= spy->nanFromCall) v[2] = NAN;
  return result;
}

/* The model's DATA after its setup document, start values in every point of
 * the ring and the derivatives at the start, as after initialization; the
 * steps run the way the integration loop runs them. */
class PomvikRun {
 public:
  // Check ok() before anything else: when the model cannot be built or read, the constructor
  // returns early and the start values are not set.
  explicit PomvikRun(double tolerance = 1e-6, bool spying = false) {
    ok_ = r_.buildPomvik() && !r_.read();
    if (!ok_) return;
    DATA* d = data();
    d->simulationInfo.tolerance = tolerance;
    if (spying) {
      // The hook is replaced in a private copy of the callback table, so the model's own table
      // stays as it is for other runs. The copy is a member because the DATA keeps pointing at it.
      spyTable_ = *d->callback;
      spyTable_.functionODE = spyOde;
      d->callback = &spyTable_;
      activeSpy = &spy;
    }
    setAllVarsToStart(d);
    setAllParamsToStart(d);
    d->localData[0]->timeValue = 0.0;
    // Calls the model directly and not through the callback table, so a spy does not record this
    // evaluation.
    Pomvik2_PomvikFlat_callback.functionODE(d);
    // Gives the older ring points the same values and slopes as the newest, which is why the first
    // step's extrapolated guess reduces to a plain Euler prediction.
    overwriteOldSimulationData(d);
  }
  // Runs before the members are destroyed, so the release hook still finds the DATA and the solver
  // info alive.
  ~PomvikRun() {
    if (setUp_) release();
    activeSpy = nullptr;
  }

  bool ok() const { return ok_; }

  /* Another problem on the model's two states: its derivatives and its start
   * in every point of the ring. */
  void useProblem(int (*ode)(DATA*), const double* start) {
    DATA* d = data();
    spyTable_ = *d->callback;
    spyTable_.functionODE = ode;
    d->callback = &spyTable_;
    d->localData[0]->realVars[0] = start[0];
    d->localData[0]->realVars[1] = start[1];
    ode(d);
    overwriteOldSimulationData(d);
  }

  DATA* data() { return &r_.t.data; }
  THREAD_DATA* threadData() { return &r_.t.threadData; }
  KIN_ODE* ode() { return (KIN_ODE*)solverInfo.solverData; }

  // Returns false when the hook raises, with the text in message. The run is marked as set up
  // before the hook is called, so a setup that raises half way is still released by the
  // destructor.
  bool setup(const Method& m, std::string* message = nullptr) {
    method_ = &m;
    setUp_ = true;
    // Step lengths are computed from currentTime, so it must start at the time of the current ring
    // point.
    solverInfo.currentTime = data()->localData[0]->timeValue;
    DATA* d = data();
    SOLVER_INFO* si = &solverInfo;
    SetupHook hook = m.setup;
    return !crvThrows(threadData(), [d, si, hook] { hook(d, si); }, message);
  }
  void release() {
    method_->release(data(), &solverInfo);
    setUp_ = false;
  }

  /* One step of size h as the loop takes it: rotate the ring, step, then the
   * model at the new point. 0, -1 (the step failed) or -2 (it raised). */
  int step(double h, std::string* message = nullptr) {
    DATA* d = data();
    // After the rotation localData[1] is the last accepted point and localData[0] the slot to be
    // filled. The hook relies on this, so the rotation has to come before it.
    rotateRingBuffer(d->simulationData, 1, (void**)d->localData);
    solverInfo.currentStepSize = h;
    int result = 0;
    SOLVER_INFO* si = &solverInfo;
    StepHook hook = method_->step;
    if (crvThrows(threadData(), [d, si, hook, &result] { result = hook(d, si); }, message)) return -2;
    // A failed step returns before the time is stored and the model evaluated, but the ring stays
    // rotated.
    if (result != 0) return result;
    d->localData[0]->timeValue = solverInfo.currentTime;
    // Leaves the derivatives at the new point, which the next step needs for its guess and, with
    // Lobatto, for its explicit first stage. It goes through the callback table, so a spy counts
    // it too.
    d->callback->functionODE(d);
    return 0;
  }

  /* n equal steps to time stop; the error in V1 at stop, NaN when a step
   * failed. */
  double errorAfter(double stop, int n) {
    const double start = solverInfo.currentTime;
    for (int k = 1; k <= n; ++k) {
      // Each step aims at the k-th grid point from wherever the time now is, so rounding does not
      // add up over the steps and the last one lands on stop.
      const double h = start + (stop - start) * k / n - solverInfo.currentTime;
      if (step(h) != 0) return NAN;
    }
    return fabs(data()->localData[0]->realVars[0] - exactV1(stop));
  }

  SOLVER_INFO solverInfo{};
  OdeSpy spy;

 private:
  ReaderInstance r_;
  MODEL_CALLBACKS spyTable_{};
  const Method* method_ = nullptr;
  bool ok_ = false;
  bool setUp_ = false;
};

}  // namespace

/* ------------------------------------------------------------ coefficients */

TEST(RadauCoefficients, MatchTheMethodsClosedForms) {
  // The closed forms are evaluated in long double, so that their own rounding stays well below the
  // 1e-15 allowed in the comparisons.
  const long double r6 = sqrtl(6.0L), r5 = sqrtl(5.0L);
  /* the Butcher blocks of the implicit stages and, for Lobatto, the weights
   * of the explicit first stage */
  struct Form {
    const char* method;
    long double A[3][3];
    long double a[3];
    long double c[3];
  } forms[] = {
      {"radau5",
       {{(88 - 7 * r6) / 360, (296 - 169 * r6) / 1800, (-2 + 3 * r6) / 225},
        {(296 + 169 * r6) / 1800, (88 + 7 * r6) / 360, (-2 - 3 * r6) / 225},
        {(16 - r6) / 36, (16 + r6) / 36, 1.0L / 9}},
       {0, 0, 0},
       {(4 - r6) / 10, (4 + r6) / 10, 1}},
      {"radau3", {{5.0L / 12, -1.0L / 12}, {3.0L / 4, 1.0L / 4}}, {0, 0}, {1.0L / 3, 1}},
      {"lobatto6",
       {{(25 - r5) / 120, (25 - 13 * r5) / 120, (-1 + r5) / 120},
        {(25 + 13 * r5) / 120, (25 + r5) / 120, (-1 - r5) / 120},
        {5.0L / 12, 5.0L / 12, 1.0L / 12}},
       {(11 + r5) / 120, (11 - r5) / 120, 1.0L / 12},
       {(5 - r5) / 10, (5 + r5) / 10, 1}},
  };
  // The stages satisfy X = x0 + h (a f0 + A F). Multiplied by W, the inverse of A, this becomes W
  // (X - x0) = h (W a f0 + F). A coefficient row holds the sum of its W entries for x0, then the W
  // entries, then its entry of W a. For radau3, W is {1.5, 0.5; -4.5, 2.5}, so the sums are 2 and
  // -2.
  for (const Form& f : forms) {
    const Method& m = methodNamed(f.method);
    PomvikRun run;
    ASSERT_TRUE(run.ok());
    LogCapture log;
    ASSERT_TRUE(run.setup(m)) << f.method;
    KIN_ODE_PROBLEM* p = run.ode()->problem;
    const int s = m.stages;
    ASSERT_NE(p->coefficients, nullptr);
    for (int i = 0; i < s; ++i) {
      EXPECT_NEAR(p->nodes[i], (double)f.c[i], 1e-15) << f.method << " node " << i;
      const long double* row = p->coefficients[i];
      long double sum = 0, weight = 0;
      for (int j = 0; j < s; ++j) {
        /* W times the Butcher block is the identity */
        long double product = 0;
        // Entry (i, j) of W A. For radau3 and i = j = 0 it is 1.5 * 5/12 + 0.5 * 3/4 = 0.625 +
        // 0.375 = 1.
        for (int k = 0; k < s; ++k) product += row[1 + k] * f.A[k][j];
        EXPECT_NEAR((double)product, i == j ? 1.0 : 0.0, 1e-15) << f.method << " " << i << j;
        sum += row[1 + j];
        weight += row[1 + j] * f.a[j];
      }
      EXPECT_NEAR((double)row[0], (double)sum, 1e-15);
      // The last column is the factor of the slope at the start of the step. It is 0 for the Radau
      // methods, which have no explicit stage.
      EXPECT_NEAR((double)row[1 + s], (double)weight, 1e-15);
    }
  }
}

// Checks the same coefficients against plain decimal numbers, so that a slip in the closed forms
// above would not go unnoticed.
TEST(RadauCoefficients, AgreeWithTheTenDigitTables) {
  struct Table {
    const char* method;
    double W[3][3];
    double w[3];
  } tables[] = {
      {"radau5",
       {{3.2247448714, 1.1678400847, -0.2531972647},
        {-3.5678400847, 0.7752551286, 1.0531972647},
        {5.5319726474, -7.5319726474, 5.0}},
       {0, 0, 0}},
      {"radau3", {{1.5, 0.5}, {-4.5, 2.5}}, {0, 0}},
      {"lobatto6",
       {{3.6180339887, 0.8541019662, -0.1708203932},
        {-5.8541019662, 1.3819660113, 1.1708203932},
        {11.1803398875, -11.1803398875, 7.0}},
       {0.4472135955, -0.4472135955, 1}},
  };
  for (const Table& t : tables) {
    const Method& m = methodNamed(t.method);
    PomvikRun run;
    ASSERT_TRUE(run.ok());
    LogCapture log;
    ASSERT_TRUE(run.setup(m));
    for (int i = 0; i < m.stages; ++i) {
      const long double* row = run.ode()->problem->coefficients[i];
      // Ten decimals carry a rounding error of up to 5e-11, and 6e-11 leaves a little room above
      // that.
      for (int j = 0; j < m.stages; ++j) EXPECT_NEAR((double)row[1 + j], t.W[i][j], 6e-11) << t.method << i << j;
      EXPECT_NEAR((double)row[1 + m.stages], t.w[i], 6e-11) << t.method << i;
    }
  }
}

TEST(RadauSetup, PrintsItsLineAndFillsTheRecord) {
  for (const Method& m : kMethods) {
    PomvikRun run(1e-7);
    ASSERT_TRUE(run.ok());
    LogCapture log;
    useStream[LOG_SOLVER] = 1;
    ASSERT_TRUE(run.setup(m)) << m.name;
    const std::string text = log.take();
    EXPECT_TRUE(contains(text, logLine("LOG_SOLVER", "info", m.setupLine))) << m.name << "\n" << text;
    KIN_ODE* ode = run.ode();
    ASSERT_NE(ode, nullptr);
    EXPECT_EQ(ode->method, m.id);
    EXPECT_EQ(ode->stages, m.stages);
    EXPECT_EQ(ode->data, run.data());
    EXPECT_EQ(ode->solverInfo, &run.solverInfo);
    KIN_ODE_SOLVER* k = ode->kinsolData;
    EXPECT_EQ(k->strategy, KIN_LINESEARCH);
    EXPECT_EQ(k->maxSetupCalls, 50);
    EXPECT_EQ(k->funcNormTol, 1e-7);
    EXPECT_EQ(k->scaledStepTol, 1e-3 * 1e-7);
    EXPECT_EQ(N_VGetLength(k->x), 2 * m.stages);
    EXPECT_EQ(N_VMaxNorm(k->constraints), 0.0);
    /* two states: GMRES first */
    EXPECT_EQ(k->linearSolver, KIN_ODE_KRYLOV);
    EXPECT_EQ(SUNLinSolGetID(k->kinsol.solvers[KIN_ODE_KRYLOV]), SUNLINEARSOLVER_SPGMR);
    EXPECT_EQ(ode->problem->currentStepSize, &run.solverInfo.currentStepSize);
    EXPECT_EQ(ode->problem->nominalInverse[0], 1.0);
    EXPECT_EQ(ode->problem->coefficients != nullptr,
              m.id == KIN_ODE_RADAU5 || m.id == KIN_ODE_RADAU3 || m.id == KIN_ODE_LOBATTO6);
    EXPECT_EQ(ode->problem->nodes[m.stages - 1], 1.0);
    run.release();
    EXPECT_EQ(run.solverInfo.solverData, nullptr);
  }
}

// The inverse uses the magnitude of the nominal value: -4 gives 0.25, while NaN falls back to 1.
// The attributes are changed before the setup because that is when the inverses are computed.
TEST(RadauSetup, NominalInverseCountsNaNAsOne) {
  PomvikRun run;
  ASSERT_TRUE(run.ok());
  run.data()->modelData.realVarsData[0].attribute.nominal = NAN;
  run.data()->modelData.realVarsData[1].attribute.nominal = -4.0;
  LogCapture log;
  ASSERT_TRUE(run.setup(methodNamed("radau3")));
  EXPECT_EQ(run.ode()->problem->nominalInverse[0], 1.0);
  EXPECT_EQ(run.ode()->problem->nominalInverse[1], 0.25);
}

TEST(RadauSetup, ReleaseCopesWithASetupCutShort) {
  PomvikRun run;
  ASSERT_TRUE(run.ok());
  LogCapture log;
  std::string message;
  /* a stage count the method does not have raises after the record exists */
  KIN_ODE* ode = (KIN_ODE*)calloc(1, sizeof(KIN_ODE));
  // The record is attached by hand and PomvikRun::setup is not used, so the destructor will not
  // release it and the test has to free it itself.
  run.solverInfo.solverData = ode;
  DATA* d = run.data();
  SOLVER_INFO* si = &run.solverInfo;
  EXPECT_TRUE(crvThrows(run.threadData(), [d, si] { allocateKinOde(d, si, KIN_ODE_RADAU5, 2); }, &message));
  EXPECT_EQ(message, "collocation method 5 has no 2-stage form");
  EXPECT_EQ(freeKinOde(d, si, 2), 0);
  EXPECT_EQ(run.solverInfo.solverData, nullptr);
  // A second call finds solverData already null and must still return 0.
  EXPECT_EQ(freeKinOde(d, si, 2), 0);
}

/* ---------------------------------------------------------------- accuracy */

/* On the model's grid (500 steps of 0.002). The collocation equations are
 * solved well below the tolerance, so that at the model's 1e-6 the error is
 * already the method's own. */
TEST(RadauStep, EveryMethodFollowsTheExactSolution) {
  struct Bound {
    double tolerance;
    double orders[3]; /* first, second, higher; none: the method's own bound */
  } bounds[] = {{1e-10, {2e-2, 2e-5, 1e-6}}, {1e-6, {0, 0, 0}}};
  for (const Bound& b : bounds) {
    for (const Method& m : kMethods) {
      PomvikRun run(b.tolerance);
      ASSERT_TRUE(run.ok());
      LogCapture log;
      ASSERT_TRUE(run.setup(m));
      double worst = 0.0;
      for (int k = 1; k <= 500; ++k) {
        ASSERT_EQ(run.step(1.0 * k / 500 - run.solverInfo.currentTime), 0) << m.name << " step " << k;
        const double t = run.solverInfo.currentTime;
        const double* v = run.data()->localData[0]->realVars;
        EXPECT_NEAR(t, k / 500.0, 1e-15);
        worst = fmax(worst, fabs(v[0] - exactV1(t)));
        /* V1 + V2 = 250 holds for every method */
        EXPECT_NEAR(v[0] + v[1], 250.0, 1e-9) << m.name;
      }
      const double orderBound = b.orders[m.order < 3 ? m.order - 1 : 2];
      const double bound = orderBound > 0 ? orderBound : m.defaultGridError;
      EXPECT_LT(worst, bound) << m.name << " tolerance " << b.tolerance;
      EXPECT_NEAR(run.data()->localData[0]->realVars[0], 174.104338672, bound) << m.name;
    }
  }
}

/* Halving the step divides the error at the end by about 2^order. */
TEST(RadauStep, HalvingTheStepShowsTheOrder) {
  struct Grid {
    // Higher orders start from larger steps, for example h = 1 for lobatto6 and 0.5 for radau5. On
    // finer grids their error would shrink towards the level set by the nonlinear tolerance, and
    // the ratio would no longer show the order.
    const char* method;
    double stop;
    int steps;
  } grids[] = {{"radau1", 1.0, 8},   {"lobatto2", 1.0, 8}, {"radau3", 1.0, 8},
               {"lobatto4", 1.0, 4}, {"radau5", 2.0, 4},   {"lobatto6", 4.0, 4}};
  for (const Grid& g : grids) {
    const Method& m = methodNamed(g.method);
    double errors[3];
    for (int level = 0; level < 3; ++level) {
      PomvikRun run(1e-10); /* tighter ones make KINSOL fail its steps */
      ASSERT_TRUE(run.ok());
      LogCapture log;
      ASSERT_TRUE(run.setup(m));
      // The shift doubles the steps at each level, so 8 becomes 16 and then 32.
      errors[level] = run.errorAfter(g.stop, g.steps << level);
      ASSERT_FALSE(isnan(errors[level])) << g.method;
    }
    for (int level = 1; level < 3; ++level) {
      // An order of 3 means a ratio near 8. The margin of 0.3 accepts ratios from about 6.5 to
      // 9.8.
      const double observed = log2(errors[level - 1] / errors[level]);
      EXPECT_NEAR(observed, m.order, 0.3) << g.method << " errors " << errors[level - 1] << " " << errors[level];
    }
  }
}

/* The kit's stiff problem (eigenvalues -1 and -1000) from 5 steps (h lambda
 * = -200) to 160: every step converges, however far the Newton iteration
 * must go from the guess. */
TEST(RadauStep, EveryMethodSolvesTheKitsStiffProblem) {
  for (const Method& m : kMethods) {
    for (int steps : {5, 80, 100, 160}) {
      SCOPED_TRACE(std::string(m.name) + " " + std::to_string(steps) + " steps");
      PomvikRun run(1e-6);
      ASSERT_TRUE(run.ok());
      run.useProblem(stiffProblemODE, kStiffProblemStart);
      LogCapture log;
      ASSERT_TRUE(run.setup(m));
      for (int k = 1; k <= steps; ++k) {
        ASSERT_EQ(run.step((double)k / steps - run.solverInfo.currentTime), 0) << "step " << k;
        const double* v = run.data()->localData[0]->realVars;
        double y[2];
        stiffProblemExact(run.solverInfo.currentTime, y);
        /* no overshoot beyond the start's size, at any point */
        EXPECT_LT(fmax(fabs(v[0] - y[0]), fabs(v[1] - y[1])), 1.0) << "step " << k;
      }
      double y[2];
      stiffProblemExact(1.0, y);
      const double* v = run.data()->localData[0]->realVars;
      const double error = fmax(fabs(v[0] - y[0]), fabs(v[1] - y[1]));
      EXPECT_LT(error, steps == 5 ? m.stiffErrorCoarse : m.stiffError);
    }
  }
}

/* ------------------------------------------------------------ step details */

TEST(RadauStep, FirstGuessIsTheEulerPredictionAndStagesSitAtTheirNodes) {
  struct Case {
    const char* method;
    double firstNode;
  } cases[] = {{"radau3", 1.0 / 3}, {"lobatto4", 0.5}, {"radau1", 1.0}, {"radau5", (4 - sqrt(6.0)) / 10}};
  for (const Case& c : cases) {
    PomvikRun run(1e-6, true);
    ASSERT_TRUE(run.ok());
    LogCapture log;
    ASSERT_TRUE(run.setup(methodNamed(c.method)));
    run.spy.calls.clear();
    const double h = 0.1;
    ASSERT_EQ(run.step(h), 0);
    ASSERT_FALSE(run.spy.calls.empty());
    /* all three ring points equal: x0 + h c_1 f0, with f0 = -50 for V1 */
    EXPECT_DOUBLE_EQ(run.spy.calls[0].t, c.firstNode * h) << c.method;
    EXPECT_NEAR(run.spy.calls[0].V1, 200.0 - 50.0 * c.firstNode * h, 1e-12) << c.method;
    EXPECT_NEAR(run.spy.calls[0].V2, 50.0 + 50.0 * c.firstNode * h, 1e-12) << c.method;
  }
}

TEST(RadauStep, SecondGuessExtrapolatesTheSlope) {
  PomvikRun run(1e-8, true);
  ASSERT_TRUE(run.ok());
  LogCapture log;
  ASSERT_TRUE(run.setup(methodNamed("radau1")));
  ASSERT_EQ(run.step(0.1), 0);
  // Read before the next step, because the rotation then moves this point to localData[1].
  const double x0 = run.data()->localData[0]->realVars[0];
  const double f0 = run.data()->localData[0]->realVars[2];
  const double fPrevious = -50.0;
  run.spy.calls.clear();
  ASSERT_EQ(run.step(0.1), 0);
  // The slope is extended linearly to the middle of the step: f0 + (f0 - fPrevious) / 2. Here x0
  // is about 195.652 and f0 about -43.478, which gives a slope of -40.217 and a guess near
  // 191.630.
  EXPECT_NEAR(run.spy.calls[0].V1, x0 + 0.1 * 0.5 * (3 * f0 - fPrevious), 1e-12);
}

TEST(RadauStep, CurrentPointHoldsTheLastStageAtTheEndOfTheStep) {
  for (const Method& m : kMethods) {
    PomvikRun run(1e-8);
    ASSERT_TRUE(run.ok());
    LogCapture log;
    ASSERT_TRUE(run.setup(m));
    DATA* d = run.data();
    // kinsolOde is called directly here, so the rotation and the step size that step() would
    // provide are done by hand.
    rotateRingBuffer(d->simulationData, 1, (void**)d->localData);
    run.solverInfo.currentStepSize = 0.25;
    ASSERT_EQ(kinsolOde(run.ode()), 0) << m.name;
    const double* x = N_VGetArrayPointer(run.ode()->kinsolData->x);
    // The unknowns lie stage after stage with two states each, so radau5's last stage starts at
    // index 4. The comparisons are exact because the ring point must hold these very values.
    const int last = (m.stages - 1) * 2;
    EXPECT_EQ(d->localData[0]->timeValue, 0.25) << m.name;
    EXPECT_EQ(d->localData[0]->realVars[0], x[last]) << m.name;
    EXPECT_EQ(d->localData[0]->realVars[1], x[last + 1]) << m.name;
    /* kinsolOde leaves currentTime to the loop */
    EXPECT_EQ(run.solverInfo.currentTime, 0.0);
  }
}

TEST(RadauStep, ScalesOfTheUnknownsAndTheResiduals) {
  PomvikRun run(1e-8);
  ASSERT_TRUE(run.ok());
  DATA* d = run.data();
  /* an equilibrium at the origin: e = 0 and x + x0 = 0 */
  d->modelData.realVarsData[0].attribute.nominal = 4.0;
  for (int i = 0; i < 3; ++i) {
    d->localData[i]->realVars[0] = d->localData[i]->realVars[1] = 0.0;
    d->localData[i]->realVars[2] = d->localData[i]->realVars[3] = 0.0;
  }
  LogCapture log;
  ASSERT_TRUE(run.setup(methodNamed("radau3")));
  ASSERT_EQ(run.step(0.1), 0);
  const double* u = N_VGetArrayPointer(run.ode()->kinsolData->uScale);
  const double* f = N_VGetArrayPointer(run.ode()->kinsolData->fScale);
  for (int k = 0; k < 4; ++k) {
    const double expected = (k % 2 == 0 ? 0.25 : 1.0) + 1e-9;
    EXPECT_EQ(u[k], expected) << k;
    EXPECT_EQ(f[k], 1.0 / expected + 1e-12) << k;
  }
  EXPECT_EQ(d->localData[0]->realVars[0], 0.0);

  /* away from 0: 2/|x + x0| */
  PomvikRun away(1e-8);
  ASSERT_TRUE(away.ok());
  ASSERT_TRUE(away.setup(methodNamed("radau1")));
  ASSERT_EQ(away.step(0.1), 0);
  const double guess = 200.0 - 50.0 * 0.1;
  EXPECT_DOUBLE_EQ(N_VGetArrayPointer(away.ode()->kinsolData->uScale)[0], 2.0 / (guess + 200.0 + 1e-12) + 1e-9);
}

TEST(RadauStep, NaNAtTheFirstStageEndsTheEvaluation) {
  PomvikRun run(1e-8, true);
  ASSERT_TRUE(run.ok());
  LogCapture log;
  ASSERT_TRUE(run.setup(methodNamed("radau5")));
  ASSERT_EQ(run.step(0.1), 0); /* sets the views of the problem */
  KIN_ODE* ode = run.ode();
  N_Vector residual = N_VClone(ode->kinsolData->x);
  run.spy.calls.clear();
  // Call numbers restart at 0 after the clear, so the very first stage of the direct residual call
  // yields NaN.
  run.spy.nanFromCall = 0;
  EXPECT_EQ(radau5Res(ode->kinsolData->x, residual, ode), -1);
  EXPECT_EQ(run.spy.calls.size(), 1u); /* stages 2 and 3 not evaluated */
  // Now the first stage is good and the second one is not, so exactly two calls are expected.
  run.spy.nanFromCall = 1;
  run.spy.calls.clear();
  EXPECT_EQ(radau5Res(ode->kinsolData->x, residual, ode), -1);
  EXPECT_EQ(run.spy.calls.size(), 2u);
  run.spy.nanFromCall = -1;
  run.spy.calls.clear();
  EXPECT_EQ(radau5Res(ode->kinsolData->x, residual, ode), 0);
  EXPECT_EQ(run.spy.calls.size(), 3u);
  // The clone belongs to the test; releasing the run does not free it.
  N_VDestroy(residual);
}

TEST(RadauStep, AModelThatGivesNaNFailsAfterThreeRestarts) {
  PomvikRun run(1e-8, true);
  ASSERT_TRUE(run.ok());
  LogCapture log;
  useStream[LOG_SOLVER] = 1;
  ASSERT_TRUE(run.setup(methodNamed("lobatto4")));
  run.spy.nanFromCall = 0;
  // Drops the lines of the setup, so that the counts below cover the failed step alone.
  log.take();
  EXPECT_EQ(run.step(0.1), -1);
  const std::string text = log.take();
  const char* restarts[] = {"Restart Kinsol: change linear solver to KINDense.",
                            "Restart Kinsol: change linear solver to KINSptfqmr.",
                            "Restart Kinsol: change linear solver to KINSpbcg."};
  size_t at = 0;
  for (const char* restart : restarts) {
    // Searching on from the last hit checks the order of the restarts as well as their presence.
    const size_t found = text.find(restart, at);
    ASSERT_NE(found, std::string::npos) << restart << "\n" << text;
    at = found;
  }
  EXPECT_EQ(countOccurrences(text, "Restart Kinsol"), 3);
  /* KINSOL's own reason reaches LOG_SOLVER through the handler */
  EXPECT_EQ(countOccurrences(text, "[module] KINSOL | [function] KINSolInit | [error_code] -13"), 4) << text;
  EXPECT_EQ(run.ode()->kinsolData->linearSolver, KIN_ODE_BICGSTAB);
  EXPECT_LT(run.ode()->kinsolData->errorCode, 0);
  EXPECT_EQ(run.solverInfo.currentTime, 0.0); /* a failed step does not advance */

  /* the attached solver stays; the next failure restarts from dense again */
  EXPECT_EQ(run.step(0.1), -1);
  EXPECT_EQ(countOccurrences(log.take(), "Restart Kinsol: change linear solver to KINDense."), 1);
}

TEST(RadauStep, RuntimeErrorOfTheModelIsRaisedAfterKinsolReturns) {
  // Call 0 raises at the very first evaluation. Call 4 comes after both radau3 stages have been
  // evaluated, when KINSOL is already at work on the system.
  for (long callNumber : {0L, 4L}) {
    PomvikRun run(1e-8, true);
    ASSERT_TRUE(run.ok());
    LogCapture log;
    ASSERT_TRUE(run.setup(methodNamed("radau3")));
    THREAD_DATA* td = run.threadData();
    // The step must put both jump buffers back. Otherwise a later runtime error would jump into a
    // stack frame that no longer exists.
    crv_jmp_buf* const savedGlobal = td->globalJumpBuffer;
    crv_jmp_buf* const savedSimulation = td->simulationJumpBuffer;
    run.spy.calls.clear();
    run.spy.throwAtCall = callNumber;
    std::string message;
    EXPECT_EQ(run.step(0.1, &message), -2);
    EXPECT_EQ(message, "model raised at call " + std::to_string(callNumber));
    /* no restart after a runtime error: KINSOL stopped at the raising call */
    EXPECT_EQ((long)run.spy.calls.size(), callNumber + 1);
    EXPECT_FALSE(contains(log.text(), "Restart Kinsol"));
    EXPECT_EQ(td->globalJumpBuffer, savedGlobal);
    EXPECT_EQ(td->simulationJumpBuffer, savedSimulation);
    /* the release frees it all (LeakSanitizer in the sanitizer build) */
  }
}



/* ------------------------------------------------- through the batch run */

namespace {

struct EmittedRow {
  double time;
  double V1, V2;
};
// The emit hook is a plain function without a context argument, so the rows are gathered in a
// global, which the fixture clears before and after each test.
std::vector<EmittedRow> emitted;

// Copies the numbers out, because localData[0] moves on to the next point as the run continues.
void recordEmit(simulation_result*, DATA* data) {
  const SIMULATION_DATA* now = data->localData[0];
  emitted.push_back({now->timeValue, now->realVars[0], now->realVars[1]});
}
void ignoreParameters(simulation_result*, DATA*) {}

/* The model's DATA with its (empty) algebraic systems, run by solver_main the
 * way the driver's solver call runs it, into a writer that records V1 and V2
 * of every emitted row. */
class BatchRun : public PomvikRunFixture {
 protected:
  // Puts the recording hooks into the result writer before the model fixture is set up; TearDown
  // undoes the two in the opposite order.
  void SetUp() override {
    crv_reset_sim_result();
    emitted.clear();
    sim_result.emit = recordEmit;
    sim_result.writeParameterData = ignoreParameters;
    PomvikRunFixture::SetUp();
  }
  void TearDown() override {
    PomvikRunFixture::TearDown();
    crv_reset_sim_result();
    emitted.clear();
  }

  void grid(long intervals, double tolerance) {
    si()->startTime = 0.0;
    si()->stopTime = 1.0;
    si()->numSteps = intervals;
    // The horizon is fixed at 1, so the step size is simply the inverse of the number of
    // intervals.
    si()->stepSize = 1.0 / (double)intervals;
    si()->tolerance = tolerance;
  }

  /* solver_main's result; a runtime error fails the test. */
  int run(int method) {
    emitted.clear();
    // A value that no test expects, so a run that raises before delivering a result cannot pass
    // for a success.
    int result = -99;
    std::string message;
    EXPECT_FALSE(runSolver(data(), method, &result, nullptr, &message)) << message;
    return result;
  }

  FlagGuard flags;
  LogCapture log;
};

}  // namespace

TEST(BatchRunTable, RowsFiveToTenAreTheCollocationMethods) {
  // Listed in the same order as kMethods, since both are read with the same index.
  const SetupHook setups[] = {radau5Setup, radau3Setup, radau1Setup, lobatto2Setup, lobatto4Setup, lobatto6Setup};
  EXPECT_EQ(KIN_ODE_RADAU5, SOLVER_METHOD_RADAU5);
  EXPECT_EQ(KIN_ODE_LOBATTO6, SOLVER_METHOD_LOBATTO6);
  for (int i = 0; i < 6; ++i) {
    const Method& m = kMethods[i];
    const INTEGRATION_METHOD_ROW* row = crv_integration_method(m.id);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, m.name);
    EXPECT_EQ(row->setup, setups[i]);
    EXPECT_EQ(row->step, m.step);
    EXPECT_EQ(row->release, m.release);
    // These methods are advanced step by step by the integration loop and do not take the whole
    // horizon in one call.
    EXPECT_EQ(row->wholeHorizon, 0);
  }
}

TEST_F(BatchRun, EveryMethodFollowsTheExactSolutionOnTheModelsGrid) {
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    grid(500, 1e-10);
    useStream[LOG_SOLVER] = 1;
    log.take();
    ASSERT_EQ(run(m.id), 0);
    EXPECT_TRUE(contains(log.take(), logLine("LOG_SOLVER", "info", m.setupLine)));
    useStream[LOG_SOLVER] = 0;
    /* the grid's 501 points and the terminal event's row at the stop time */
    ASSERT_EQ(emitted.size(), 502u);
    EXPECT_EQ(emitted[501].time, 1.0);
    const double bound = m.order == 1 ? 2e-2 : m.order == 2 ? 2e-5 : 1e-6;
    // Covers the 501 grid points only; the extra row at index 501 repeats the stop time and was
    // checked above.
    for (size_t k = 0; k <= 500; ++k) {
      EXPECT_NEAR(emitted[k].time, k / 500.0, 1e-12);
      EXPECT_NEAR(emitted[k].V1, exactV1(emitted[k].time), bound) << k;
      EXPECT_NEAR(emitted[k].V1 + emitted[k].V2, 250.0, 1e-9) << k;
    }
    EXPECT_EQ(si()->stopTime, 1.0);
  }
}

TEST_F(BatchRun, HalvingTheStepShowsEachMethodsOrder) {
  struct Grid {
    const char* method;
    // Interval counts for the fixed horizon of 1, so radau5 and lobatto6 run with h = 0.5, 0.25
    // and 0.125.
    long intervals;
  } grids[] = {{"radau1", 8}, {"lobatto2", 8}, {"radau3", 8}, {"lobatto4", 4}, {"radau5", 2}, {"lobatto6", 2}};
  for (const Grid& g : grids) {
    const Method& m = methodNamed(g.method);
    SCOPED_TRACE(m.name);
    double errors[3];
    for (int level = 0; level < 3; ++level) {
      grid(g.intervals << level, 1e-10);
      ASSERT_EQ(run(m.id), 0);
      ASSERT_FALSE(emitted.empty());
      EXPECT_EQ(emitted.back().time, 1.0);
      // The last row lies at the stop time, so this is the error at the end of the run.
      errors[level] = fabs(emitted.back().V1 - exactV1(1.0));
    }
    for (int level = 1; level < 3; ++level) {
      EXPECT_NEAR(log2(errors[level - 1] / errors[level]), m.order, 0.4)
          << errors[level - 1] << " " << errors[level];
    }
  }
}

/* The model's own experiment (500 intervals, tolerance 1e-6) gives each
 * method's own error, and a grid twice as fine never a worse one. */
TEST_F(BatchRun, AtTheModelsToleranceAFinerGridIsNeverWorse) {
  /* below this (5e-13 of V1) where each step's nonlinear solve stopped
   * decides, not the grid */
  const double solveFloor = 1e-10;
  const std::vector<std::vector<long>> ladders = {{80, 160}, {250, 500, 1000}};
  for (const Method& m : kMethods) {
    for (const std::vector<long>& ladder : ladders) {
      double previous = INFINITY;
      for (long intervals : ladder) {
        SCOPED_TRACE(std::string(m.name) + " " + std::to_string(intervals) + " intervals");
        grid(intervals, 1e-6);
        ASSERT_EQ(run(m.id), 0);
        ASSERT_EQ(emitted.size(), (size_t)intervals + 2);
        EXPECT_EQ(emitted.back().time, 1.0);
        double worst = 0.0;
        for (const EmittedRow& row : emitted) worst = fmax(worst, fabs(row.V1 - exactV1(row.time)));
        if (intervals == 500) {
          EXPECT_LT(worst, m.defaultGridError);
        }
        EXPECT_LE(worst, fmax(previous, solveFloor));
        previous = worst;
      }
    }
  }
}

/* With R = 1e-5 every method gets through; those that damp the fast mode are
 * on the exact solution once it has died away. */
TEST_F(BatchRun, EveryMethodGetsThroughTheModelMadeStiff) {
  const long R = 2; /* E1, E2, R */
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    grid(500, 1e-6);
    data()->modelData.realParameterData[R].attribute.start = kStiffR;
    ASSERT_EQ(run(m.id), 0);
    ASSERT_EQ(emitted.size(), 502u);
    EXPECT_EQ(emitted.back().time, 1.0);
    double worst = 0.0;
    for (const EmittedRow& row : emitted) {
      ASSERT_TRUE(isfinite(row.V1) && isfinite(row.V2)) << row.time;
      EXPECT_NEAR(row.V1 + row.V2, 250.0, 1e-9) << row.time;
      if (row.time >= kStiffStartOver) worst = fmax(worst, fabs(row.V1 - exactV1(row.time, kStiffR)));
    }
    if (m.damping) {
      EXPECT_LT(worst, 1e-6);
    }
  }
}

/* The same through the program, as a user runs it: status 0 and the whole
 * result file. */
TEST(RadauProgram, EveryMethodRunsTheModelMadeStiff) {
  CRV_REQUIRE_PYTHON("scipy");
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    TempDir dir;
    std::string out;
    ASSERT_EQ(runCapturing({CRV_STANDALONE_PROGRAM, std::string("-s=") + m.name, "-override=R=1e-5"}, &out, dir.path()),
              0)
        << out;
    Series result;
    std::string error;
    ASSERT_TRUE(readMatWithScipy(dir.path() + "/Pomvik2_PomvikFlat_res.mat", &result, &error)) << error;
    EXPECT_EQ(result.parameters["R"], std::vector<double>({kStiffR, kStiffR}));
    const std::vector<double>& time = result.numbers["time"];
    const std::vector<double>& V1 = result.numbers["V1"];
    ASSERT_EQ(time.size(), 502u);
    ASSERT_EQ(V1.size(), time.size());
    EXPECT_EQ(time.back(), 1.0);
    for (size_t k = 0; k < time.size(); ++k) {
      ASSERT_TRUE(isfinite(V1[k])) << time[k];
      if (m.damping && time[k] >= kStiffStartOver) {
        EXPECT_NEAR(V1[k], exactV1(time[k], kStiffR), 1e-6) << time[k];
      }
    }
  }
}

TEST_F(BatchRun, AFailedStepEndsTheRunAsAnIntegratorFailure) {
  grid(10, 1e-6);
  MODEL_CALLBACKS table = *data()->callback;
  table.functionODE = [](DATA* d) {
    const int result = Pomvik2_PomvikFlat_callback.functionODE(d);
    if (d->localData[0]->timeValue > 0.25) d->localData[0]->realVars[2] = NAN;
    return result;
  };
  data()->callback = &table;
  /* the step from 0.2 meets NaN at its second stage (t = 0.3) with every
   * linear solver: a failed step, and a derivative that is not finite, which
   * ends the run with -1 and names it */
  EXPECT_EQ(run(KIN_ODE_RADAU3), -1);
  EXPECT_TRUE(contains(log.text(), "der(V1) is not finite (nan) at time 0.2")) << log.text();
  EXPECT_TRUE(contains(log.text(), "model terminate | Integrator failed. | Simulation terminated at time 0.2"))
      << log.text();
  data()->callback = &Pomvik2_PomvikFlat_callback;
}

/*
 * Drives the solver through bad arguments and failed runs, and checks the return code, the printed
 * lines and what is left in the caller's arrays. Most tests start from SolverCall, a valid
 * two-equation problem, change a few members and call the driver, which updates the same object in
 * place. info[0] links one call to the next: 0 starts afresh, 1 goes on or acknowledges a stop,
 * and the driver leaves -1 after a failure. Some callbacks work through file-level variables,
 * which a test has to set before its run.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "simulation/solver/ddaskr.h"
#include "util/error_stream.h"
#include "util/thread_data.h"

namespace {

/* ------------------------------------------------------------ fixtures */

void resDecay(double*, double* y, double* yp, double*, double* delta, int*, double*, int*) {
  // The residual is zero when y1' = -y1 and y2' = -2 y2. With y = (1, 1) the matching derivatives
  // are (-1, -2), the defaults in SolverCall, so the first step starts from consistent values.
  delta[0] = -y[0] - yp[0];
  for (int i = 1; i < 2; ++i) delta[i] = -2.0 * y[i] - yp[i];
}

// Two tanks exchanging content: the right-hand sides cancel, so y[0] + y[1] stays constant. The
// difference from equilibrium decays at rate 0.5 + 1 = 1.5, which gives the closed solution used
// in the throwing test.
void resTanks(double*, double* y, double* yp, double*, double* delta, int*, double*, int*) {
  delta[0] = -0.5 * y[0] + y[1] - yp[0];
  delta[1] = 0.5 * y[0] - y[1] - yp[1];
}

// Reports ires = -1 on every call, so no shorter step can help and the driver gives up at the
// start time.
void resAlwaysMinusOne(double*, double* y, double* yp, double*, double* delta, int* ires, double*, int*) {
  delta[0] = -y[0] - yp[0];
  delta[1] = -y[1] - yp[1];
  *ires = -1;
}

// Behaves like a normal residual up to t = 0.5, so steps are accepted first and the fatal ires =
// -2 comes in the middle of a run.
void resMinusTwoLater(double* t, double* y, double* yp, double*, double* delta, int* ires, double*, int*) {
  delta[0] = -y[0] - yp[0];
  delta[1] = -y[1] - yp[1];
  if (*t > 0.5) *ires = -2;
}

/* A residual that depends on neither y nor y': every iteration matrix is 0. */
void resSingular(double*, double*, double*, double*, double* delta, int*, double*, int*) {
  // With both partial derivatives zero, dG/dy + cj dG/dy' is zero for whatever cj the driver
  // picks, so a smaller step cannot cure the singular matrix.
  delta[0] = 1.0;
  delta[1] = 1.0;
}

// The residual has no argument for a thread record, so the test leaves it here. It points at a
// local of the test and is cleared at its end.
THREAD_DATA* throwingRecord = nullptr;
int residualCallsBeforeThrow = 0;

// Counts down before testing: a start value of n lets n calls through and throws on call n + 1.
// The normal residual is computed first, so the calls before the throw are ordinary ones.
void resThrows(double* t, double* y, double* yp, double* cj, double* delta, int* ires, double* rpar, int* ipar) {
  resTanks(t, y, yp, cj, delta, ires, rpar, ipar);
  if (--residualCallsBeforeThrow < 0) throwStreamPrint(throwingRecord, "residual failed at t = %g", *t);
}

// Zero for any t and y, so a root seems to be present wherever the driver looks.
void rtZero(int*, double*, double*, double*, int* nrt, double* rval, double*, int*) {
  for (int i = 0; i < *nrt; ++i) rval[i] = 0.0;
}

// The driver prints its messages as blank-padded lines of 80 characters plus a newline, 81 in all.
// The text must not be longer than 80, since the pad count is unsigned.
std::string line80(const std::string& text) { return text + std::string(80 - text.size(), ' ') + "\n"; }
std::string valuesI1(int i1) { return "      In above message,  I1 = " + std::to_string(i1) + "\n"; }
std::string valuesI2(int i1, int i2) {
  return "      In above message,  I1 = " + std::to_string(i1) + "   I2 = " + std::to_string(i2) + "\n";
}
std::string valuesR1(double r1) {
  char text[80];
  snprintf(text, sizeof text, "      In above message,  R1 = %21.13E\n", r1);
  return text;
}
// With two reals the heading is the shorter "In above," and not "In above message,", so the
// one-value helper cannot be reused here.
std::string valuesR2(double r1, double r2) {
  char text[100];
  snprintf(text, sizeof text, "      In above,  R1 = %21.13E   R2 = %21.13E\n", r1, r2);
  return text;
}

/* One problem's arguments for direct calls of the driver (dense, two
 * equations unless changed). */
struct SolverCall {
  int neq = 2;
  double t = 0.0;
  std::vector<double> y = {1.0, 1.0}, yp = {-1.0, -2.0}, rtol = {1e-6, 1e-6}, atol = {1e-6, 1e-6};
  std::vector<double> rwork;
  std::vector<int> iwork, info = std::vector<int>(20, 0), jroot = std::vector<int>(4, 0);
  // lrw and liw are the lengths the driver is told, which may be smaller than the real vectors.
  // idid holds the result of the latest call.
  int lrw = 0, liw = 0, nrt = 0, idid = 0;
  DASKR_RES res = resDecay;
  DASKR_JAC jac = nullptr;
  DASKR_RT rt = nullptr;

  SolverCall() {
    // Room for order 5 and a full matrix, plus 3 places for each of up to four root functions: 60
    // + 18 + 4 + 12 = 94. A test that changes neq afterwards does not change this length.
    lrw = 60 + 9 * neq + neq * neq + 3 * 4;
    liw = 40 + 3 * neq;
    // The vectors get 100 elements more than announced, so a row may write option entries such as
    // iwork[41] or announce a shorter length without leaving the storage.
    rwork.assign(lrw + 100, 0.0);
    iwork.assign(liw + 100, 0);
    // rtol and atol are read as vectors with one entry per equation, not as single numbers.
    info[1] = 1;
  }
  // The driver writes t, y, yp, info and idid back into this object, so a second call goes on from
  // where the first stopped. tout is a copy, so the caller's value stays as it was.
  int call(double tout) {
    _daskr_ddaskr_(res, &neq, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(), &idid,
                   rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, jac, nullptr, rt, &nrt, jroot.data());
    return idid;
  }
  /* The call, with what it printed. */
  std::string captured(double tout) {
    // Descriptor 1 is redirected for this one call and read back before the function returns; the
    // return code stays available in idid.
    FdCapture capture(1);
    call(tout);
    return capture.finish();
  }
};

/* ------------------------------------------------------------ illegal input */

struct IllegalRow {
  const char* name;
  // Receives a fresh valid problem and spoils it, so that the expected message has one cause.
  std::function<void(SolverCall&)> setup;
  double tout;
  std::string expected;
};

TEST(DdaskrInput, IllegalInputReturnsMinus33WithItsMessageAndDoesNothing) {
  // 60 + 18 + 4 = 82 places, the exact minimum; the row for lrw passes 81 and expects both numbers
  // in the message.
  int needed = 60 + 9 * 2 + 4; /* dense, MAXORD 5, no roots */
  // Messages count from 1 as Fortran does, so info[2] is reported as element 3 and y[1] as
  // component 2. Rows for rarer options first switch on the option that makes the driver look at
  // the value: info[5] for the band widths, info[11] and info[12] for the Krylov settings. In the
  // row with tout too close, 4.0e-16 is about two spacings of doubles at 1.0, so tout differs from
  // t but leaves no room for a step.
  const IllegalRow rows[] = {
      {"negative rtol", [](SolverCall& s) { s.rtol[1] = -1e-6; }, 1.0,
       line80("DASKR--  SOME ELEMENT OF RTOL IS .LT. 0")},
      {"negative atol", [](SolverCall& s) { s.atol[0] = -1e-6; }, 1.0,
       line80("DASKR--  SOME ELEMENT OF ATOL IS .LT. 0")},
      {"zero tolerances", [](SolverCall& s) { s.rtol = s.atol = {0.0, 0.0}; }, 1.0,
       line80("DASKR--  ALL ELEMENTS OF RTOL AND ATOL ARE ZERO")},
      {"info element", [](SolverCall& s) { s.info[2] = 2; }, 1.0,
       line80("DASKR--  ELEMENT (=I1) OF INFO VECTOR IS NOT VALID") + valuesI1(3)},
      {"info(18)", [](SolverCall& s) { s.info[17] = 3; }, 1.0,
       line80("DASKR--  ELEMENT (=I1) OF INFO VECTOR IS NOT VALID") + valuesI1(18)},
      {"neq", [](SolverCall& s) { s.neq = 0; }, 1.0, line80("DASKR--  NEQ (=I1) .LE. 0") + valuesI1(0)},
      {"maxord", [](SolverCall& s) { s.info[8] = 1; s.iwork[2] = 6; }, 1.0,
       line80("DASKR--  MAXORD (=I1) NOT IN RANGE") + valuesI1(6)},
      {"lrw one short", [needed](SolverCall& s) { s.lrw = needed - 1; }, 1.0,
       line80("DASKR--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)") + valuesI2(needed, needed - 1)},
      {"liw one short", [](SolverCall& s) { s.liw = 41; }, 1.0,
       line80("DASKR--  IWORK LENGTH NEEDED, LENIW (=I1), EXCEEDS LIW (=I2)") + valuesI2(42, 41)},
      {"negative hmax", [](SolverCall& s) { s.info[6] = 1; s.rwork[1] = -1.0; }, 1.0,
       line80("DASKR--  HMAX (=R1) .LT. 0.0") + valuesR1(-1.0)},
      {"tout equal to t", [](SolverCall&) {}, 0.0,
       line80("DASKR--  TOUT (=R1) IS EQUAL TO T (=R2)") + valuesR2(0.0, 0.0)},
      {"tout too close", [](SolverCall& s) { s.t = 1.0; }, 1.0 + 4.0e-16,
       line80("DASKR-- TOUT (=R1) TOO CLOSE TO T (=R2) TO START INTEGRATION") + valuesR2(1.0 + 4.0e-16, 1.0)},
      {"h0 zero", [](SolverCall& s) { s.info[7] = 1; }, 1.0, line80("DASKR--  INFO(8)=1 AND H0=0.0")},
      {"nrt", [](SolverCall& s) { s.nrt = -1; }, 1.0, line80("DASKR--  NRT (=I1) .LT. 0") + valuesI1(-1)},
      {"tstop behind tout", [](SolverCall& s) { s.info[3] = 1; s.rwork[0] = 0.5; }, 1.0,
       line80("DASKR--  INFO(4) = 1 AND TSTOP (=R1) BEHIND TOUT (=R2)") + valuesR2(0.5, 1.0)},
      {"tstop behind t", [](SolverCall& s) { s.info[3] = 1; s.rwork[0] = -0.5; }, 1.0,
       line80("DASKR--  INFO(4)=1 AND TSTOP (=R1) BEHIND T (=R2)") + valuesR2(-0.5, 0.0)},
      {"ml", [](SolverCall& s) { s.info[5] = 1; s.iwork[0] = -1; }, 1.0,
       line80("DASKR--  ML (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ") + valuesI1(-1)},
      {"mu", [](SolverCall& s) { s.info[5] = 1; s.iwork[1] = 3; }, 1.0,
       line80("DASKR--  MU (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ") + valuesI1(3)},
      {"weight zero", [](SolverCall& s) { s.rtol[1] = s.atol[1] = 0.0; }, 1.0,
       line80("DASKR--  SOME ELEMENT OF WT IS .LE. 0.0")},
      {"maxl", [](SolverCall& s) { s.info[11] = 1; s.info[12] = 1; s.iwork[23] = 3; }, 1.0,
       line80("DASKR--  MAXL (=I1) ILLEGAL. EITHER .LT. 1 OR .GT. NEQ") + valuesI1(3)},
      {"kmp", [](SolverCall& s) { s.info[11] = 1; s.info[12] = 1; s.iwork[23] = 2; s.iwork[24] = 3; }, 1.0,
       line80("DASKR--  KMP (=I1) ILLEGAL. EITHER .LT. 1 OR .GT. MAXL") + valuesI1(3)},
      {"nrmax", [](SolverCall& s) { s.info[11] = 1; s.info[12] = 1; s.iwork[23] = 2; s.iwork[24] = 2; s.iwork[25] = -1; },
       1.0, line80("DASKR--  NRMAX (=I1) ILLEGAL. .LT. 0") + valuesI1(-1)},
      {"epli", [](SolverCall& s) { s.info[11] = 1; s.info[12] = 1; s.iwork[23] = 2; s.iwork[24] = 2; s.rwork[9] = 1.0; },
       1.0, line80("DASKR--  EPLI (=R1) ILLEGAL. EITHER .LE. 0.D0 OR .GE. 1.D0") + valuesR1(1.0)},
      {"constraint code", [](SolverCall& s) { s.info[9] = 2; s.iwork[40] = 5; }, 1.0,
       line80("DASKR--  ILLEGAL IWORK VALUE FOR INFO(10) .NE. 0")},
      {"kind code", [](SolverCall& s) { s.info[15] = 1; s.iwork[40] = 1; s.iwork[41] = 0; }, 1.0,
       line80("DASKR--  ILLEGAL IWORK VALUE FOR INFO(11) .NE. 0")},
      {"y against constraint", [](SolverCall& s) { s.info[9] = 2; s.iwork[41] = 2; s.y[1] = -1.0; }, 1.0,
       line80("DASKR--  Y(I) AND IWORK(40+I) (I=I1) INCONSISTENT") + valuesI1(2)},
      {"info(17) input", [](SolverCall& s) { s.info[10] = 2; s.info[16] = 1; s.iwork[31] = 0; }, 1.0,
       line80("DASKR--  ONE OF THE INPUTS FOR INFO(17) = 1 IS ILLEGAL")},
  };
  for (const IllegalRow& row : rows) {
    SCOPED_TRACE(row.name);
    SolverCall s;
    row.setup(s);
    // Copied after the setup, because a row may change y itself; the check is that the driver did
    // not touch it.
    std::vector<double> y = s.y;
    std::string printed = s.captured(row.tout);
    EXPECT_EQ(s.idid, -33);
    // The -1 marks the problem as failed, so a later call is refused until the caller sets info[0]
    // again.
    EXPECT_EQ(s.info[0], -1);
    EXPECT_EQ(printed, row.expected);
    EXPECT_EQ(s.y, y);
  }
}

// A maximum order of 2 still needs 7 vectors of work space, not 2 + 4 = 6, since the driver keeps
// room for at least order 3. The root function adds 3: 60 + 14 + 4 + 3 = 81.
TEST(DdaskrInput, TheMaxordTwoLengthsUseOrderThree) {
  SolverCall s;
  s.info[8] = 1;
  s.iwork[2] = 2;
  s.nrt = 1;
  // y[0] + 10 stays positive on this decaying solution, so no root interrupts the run and the last
  // call can reach tout with code 3.
  s.rt = [](int*, double*, double* y, double*, int*, double* rval, double*, int*) { rval[0] = y[0] + 10.0; };
  int needed = 60 + 7 * 2 + 4 + 3;
  s.lrw = needed - 1;
  std::string printed = s.captured(1.0);
  EXPECT_EQ(s.idid, -33);
  EXPECT_EQ(printed, line80("DASKR--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)") +
                         valuesI2(needed, needed - 1));
  // The needed lengths are stored even when the call is refused, so a caller can read them here
  // and allocate again.
  EXPECT_EQ(s.iwork[17], needed);
  EXPECT_EQ(s.iwork[16], 42);
  s.lrw = needed;
  // The refusal left -1 behind. Setting 0 makes the next call a first call, now with exactly the
  // length needed.
  s.info[0] = 0;
  EXPECT_EQ(s.call(1.0), 3);
}

TEST(DdaskrInput, ARootFunctionZeroAtTwoCloseTimesIsIllDefined) {
  SolverCall s;
  s.nrt = 2;
  s.rt = rtZero;
  std::string printed = s.captured(1.0);
  EXPECT_EQ(s.idid, -33);
  // Two text lines of 81 characters and one value line are expected. The reported t is not
  // predicted, so the value line counts by its length alone.
  ASSERT_EQ(printed.size(), 81u * 2 + valuesR1(0.0).size());
  EXPECT_EQ(printed.substr(0, 162), line80("DASKR--  R IS ILL-DEFINED.  ZERO VALUES WERE FOUND AT TWO") +
                                        line80("         VERY CLOSE T VALUES, AT T = R1"));
}

TEST(DdaskrInput, ToutBehindTOnAContinuationCall) {
  SolverCall s;
  // One step per call: the driver returns 1 after a step that has not reached tout, so the
  // integration is already under way and has a direction.
  s.info[2] = 1;
  ASSERT_EQ(s.call(1.0), 1);
  double t = s.t;
  // The run moves towards larger t, so a tout of -1 lies behind it. The saved t shows that the
  // refused call did not move the solution.
  std::string printed = s.captured(-1.0);
  EXPECT_EQ(s.idid, -33);
  EXPECT_EQ(printed, line80("DASKR--  TOUT (=R1) BEHIND T (=R2)") + valuesR2(-1.0, t));
  EXPECT_EQ(s.t, t);
}

const double* seenY = nullptr;
const double* seenYp = nullptr;
bool othersSeen = false;

// The first call fixes the pair of addresses, and later calls are compared with it. The flag is
// sticky, so one differing address anywhere in the run is still seen at the end.
void noteArrays(const double* y, const double* yp) {
  if (seenY == nullptr) {
    seenY = y;
    seenYp = yp;
  }
  othersSeen = othersSeen || y != seenY || yp != seenYp;
}

void resNoting(double* t, double* y, double* yp, double* cj, double* delta, int* ires, double* rpar, int* ipar) {
  noteArrays(y, yp);
  resDecay(t, y, yp, cj, delta, ires, rpar, ipar);
}

void jacNoting(double*, double* y, double* yp, double*, double* pd, double* cj, double*, double*, double*, int*) {
  noteArrays(y, yp);
  // The matrix is stored by columns, so elements 0 and 3 are the diagonal of a 2 by 2 matrix. Each
  // is dG/dy + cj dG/dy', here -1 - cj and -2 - cj. The zero off-diagonals are not written,
  // because the driver hands over a cleared matrix.
  pd[0] = -1.0 - *cj;
  pd[3] = -2.0 - *cj;
}

void rtNoting(int*, double*, double* y, double* yp, int*, double* rval, double*, int*) {
  noteArrays(y, yp);
  // y[0] = e^-t falls through 0.5 once, at t = ln 2, about 0.693, so the run to 2.0 is interrupted
  // by a root.
  rval[0] = y[0] - 0.5;
}

// The driver must work on y and yp in place and not on copies, in the residual, the matrix and the
// root function alike. Code 5 means a root was found, and the loop goes on from it until tout
// gives 3.
TEST(DdaskrInput, CallbacksReceiveTheCallersOwnArrays) {
  SolverCall s;
  s.res = resNoting;
  s.jac = jacNoting;
  s.info[4] = 1;
  s.nrt = 1;
  s.rt = rtNoting;
  // The notes are globals, so addresses from an earlier run would otherwise be compared with
  // these.
  seenY = seenYp = nullptr;
  othersSeen = false;
  while (s.call(2.0) == 5) s.info[0] = 1;
  EXPECT_EQ(s.idid, 3);
  EXPECT_EQ(seenY, s.y.data());
  EXPECT_EQ(seenYp, s.yp.data());
  EXPECT_FALSE(othersSeen);
  EXPECT_GT(s.iwork[35], 0); /* root-function evaluations */
}

/* ------------------------------------------------------------ failed integrations */

TEST(DdaskrFailures, FiveHundredStepsThenAcknowledgedOrNot) {
  SolverCall s;
  s.info[6] = 1;
  // The driver stops after 500 steps per call, and 500 * 1e-4 = 0.05. The first steps are shorter
  // than hmax, hence the loose bound on t below.
  s.rwork[1] = 1e-4; /* hmax: 10000 steps to t = 1 */
  std::string printed = s.captured(1.0);
  ASSERT_EQ(s.idid, -1);
  EXPECT_EQ(s.iwork[10], 500);
  EXPECT_EQ(s.info[0], -1);
  EXPECT_NEAR(s.t, 0.05, 1e-3);
  // rwork[3] is the time the integrator itself has reached; after an interrupted call the returned
  // t must be the same.
  EXPECT_EQ(s.t, s.rwork[3]);
  EXPECT_EQ(printed, line80("DASKR--  AT CURRENT T (=R1)  500 STEPS") + valuesR1(s.t) +
                         line80("DASKR--  TAKEN ON THIS CALL BEFORE REACHING TOUT"));
  EXPECT_NEAR(s.y[0], exp(-s.t), 1e-5);
  /* not acknowledged: three lines, nothing changes */
  double t = s.t;
  // The whole work array is compared after the refused call, so even the integrator's internal
  // state has to stay as it was.
  std::vector<double> rwork = s.rwork;
  printed = s.captured(1.0);
  EXPECT_EQ(s.idid, -1);
  EXPECT_EQ(s.t, t);
  EXPECT_EQ(s.rwork, rwork);
  EXPECT_EQ(printed, line80("DASKR--  THE LAST STEP TERMINATED WITH A NEGATIVE") +
                         line80("DASKR--  VALUE (=I1) OF IDID AND NO APPROPRIATE") + valuesI1(-1) +
                         line80("DASKR--  ACTION WAS TAKEN. RUN TERMINATED"));
  /* acknowledged: 500 more */
  s.info[0] = 1;
  s.captured(1.0);
  EXPECT_EQ(s.idid, -1);
  // The step counter runs on across continuation calls, while the limit of 500 is counted for each
  // call.
  EXPECT_EQ(s.iwork[10], 1000);
  EXPECT_NEAR(s.y[0], exp(-s.t), 1e-5);
  /* a first call resets the counters */
  s.info[0] = 0;
  // Without the step limit the same problem takes fewer than 100 steps. If a first call kept the
  // old count, the counter would be above 1000.
  s.info[6] = 0;
  s.t = 0.0;
  s.y = {1.0, 1.0};
  s.yp = {-1.0, -2.0};
  EXPECT_EQ(s.call(1.0), 3);
  EXPECT_LT(s.iwork[10], 100);
  EXPECT_EQ(s.iwork[13], 0);
}

TEST(DdaskrFailures, TooMuchAccuracyRaisesTheTolerances) {
  SolverCall s;
  // 1e-17 is below the unit roundoff of about 2.2e-16, so no step could meet it; the driver finds
  // this at t = 0, before stepping.
  s.rtol = {1e-17, 1e-17};
  s.atol = {1e-17, 1e-17};
  std::string printed = s.captured(1.0);
  ASSERT_EQ(s.idid, -2);
  EXPECT_EQ(s.info[0], -1);
  // The factor is not returned, so it is recovered from the raised rtol. Both tolerance vectors
  // must have been multiplied by the same r.
  double r = s.rtol[0] / 1e-17;
  EXPECT_GT(r, 1.0);
  EXPECT_EQ(s.atol[1], 1e-17 * r);
  EXPECT_EQ(printed, line80("DASKR--  AT T (=R1) TOO MUCH ACCURACY REQUESTED") + valuesR1(0.0) +
                         line80("DASKR--  FOR PRECISION OF MACHINE. RTOL AND ATOL") +
                         line80("DASKR--  WERE INCREASED BY A FACTOR R (=R1)") + valuesR1(r));
  /* acknowledged, the run goes on with the raised tolerances */
  s.info[0] = 1;
  EXPECT_EQ(s.call(1.0), 3);
  EXPECT_NEAR(s.y[0], exp(-1.0), 1e-9);
}

struct FailureRow {
  const char* name;
  DASKR_RES res;
  int idid;
  // The first line is followed by t and the step size; the others come after those values.
  std::vector<std::string> lines;
};

TEST(DdaskrFailures, ResidualAndMatrixFailuresGiveTheirCodesAndLines) {
  const FailureRow rows[] = {
      {"ires -1", resAlwaysMinusOne, -10,
       {"DASKR--  AT T (=R1) AND STEPSIZE H (=R2) THE", "DASKR--  NONLINEAR SYSTEM SOLVER COULD NOT CONVERGE",
        "DASKR--  BECAUSE IRES WAS EQUAL TO MINUS ONE"}},
      {"ires -2", resMinusTwoLater, -11,
       {"DASKR--  AT T (=R1) AND STEPSIZE H (=R2)", "DASKR--  IRES WAS EQUAL TO MINUS TWO"}},
      {"singular", resSingular, -8,
       {"DASKR--  AT T (=R1) AND STEPSIZE H (=R2) THE", "DASKR--  ITERATION MATRIX IS SINGULAR."}},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    SolverCall s;
    // The problem is new for each row, so neither the -1 in info[0] nor a shortened step is
    // carried over.
    s.res = row.res;
    std::string printed = s.captured(1.0);
    EXPECT_EQ(s.idid, row.idid);
    EXPECT_EQ(s.info[0], -1);
    EXPECT_EQ(s.t, s.rwork[3]);
    // rwork[2] holds the step size that the driver was trying, the second number of the message.
    std::string expected = line80(row.lines[0]) + valuesR2(s.t, s.rwork[2]);
    for (size_t i = 1; i < row.lines.size(); ++i) expected += line80(row.lines[i]);
    EXPECT_EQ(printed, expected);
    // resMinusTwoLater fails beyond 0.5, so the last accepted time lies shortly before it. The
    // other two rows fail on the first step and t never leaves 0.
    if (row.idid == -11) {
      EXPECT_GT(s.t, 0.4);
    } else {
      EXPECT_EQ(s.t, 0.0);
    }
  }
}

// The error leaves the driver in the middle of a step, so there is no return code to check. The
// test looks at the message instead, and then at whether the same arrays can be used again.
TEST(DdaskrFailures, AResidualThatThrowsReachesTheCallersCatchPoint) {
  THREAD_DATA td = {};
  throwingRecord = &td;
  SolverCall s;
  s.res = resThrows;
  s.y = {200.0, 50.0};
  s.yp = {-50.0, 50.0};
  // 25 calls pass and call 26 throws, late enough for at least one step to be completed first.
  residualCallsBeforeThrow = 25;
  std::string message;
  bool threw;
  {
    LogCapture quiet;
    threw = crvThrows(&td, [&] { s.call(1.0); }, &message);
  }
  EXPECT_TRUE(threw);
  EXPECT_NE(message.find("residual failed"), std::string::npos);
  EXPECT_GT(s.iwork[10], 0); /* some steps were taken before */
  /* the same arrays start afresh */
  residualCallsBeforeThrow = 1 << 30;
  // The interrupted call left its work arrays half updated. A 0 here makes the driver set them up
  // again instead of going on from them.
  s.info[0] = 0;
  s.t = 0.0;
  s.y = {200.0, 50.0};
  s.yp = {-50.0, 50.0};
  EXPECT_EQ(s.call(1.0), 3);
  // The total of 250 stays constant and settles at y[0] = 500/3. The start is 200 - 500/3 = 100/3
  // above that, and this excess shrinks by exp(-1.5) up to t = 1.
  EXPECT_NEAR(s.y[0], 500.0 / 3.0 + (100.0 / 3.0) * exp(-1.5), 1e-4);
  // td goes out of scope here, so the global pointer must not outlive it.
  throwingRecord = nullptr;
}

}  // namespace

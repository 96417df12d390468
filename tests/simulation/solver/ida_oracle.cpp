/*
 * Integrates a DaeProblem with SUNDIALS IDA and returns the solution at the output times, the
 * roots met on the way and the work counters. Two callbacks unwrap IDA's vectors into the plain
 * arrays that the problem's functions take; the problem itself reaches them as IDA's user data.
 * idaRun builds the solver objects, steps through the output times, reads the counters while the
 * solver memory still exists, and then frees everything.
 */
#include "ida_oracle.h"

#include <ida/ida.h>
#include <ida/ida_ls.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <time.h>

namespace {

int idaResidual(realtype t, N_Vector yy, N_Vector yp, N_Vector rr, void* data) {
  const DaeProblem* problem = static_cast<const DaeProblem*>(data);
  problem->residual(t, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp), N_VGetArrayPointer(rr), problem->user);
  return 0;
}

int idaRoots(realtype t, N_Vector yy, N_Vector yp, realtype* gout, void* data) {
  const DaeProblem* problem = static_cast<const DaeProblem*>(data);
  problem->roots(t, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp), gout, problem->user);
  return 0;
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

}  // namespace

OracleRun idaRun(const DaeProblem& problem, const std::vector<double>& y0, const std::vector<double>& yp0, double t0,
                 const std::vector<double>& outputTimes, double rtol, const std::vector<double>& atol,
                 int maxOrder) {
  OracleRun run;
  SUNContext ctx = nullptr;
  // Without a context nothing else can be created, so the default result goes back with ok false
  // and empty vectors.
  if (SUNContext_Create(nullptr, &ctx) != 0) return run;
  N_Vector yy = N_VNew_Serial(problem.n, ctx);
  N_Vector yp = N_VNew_Serial(problem.n, ctx);
  for (int i = 0; i < problem.n; ++i) {
    NV_Ith_S(yy, i) = y0[i];
    NV_Ith_S(yp, i) = yp0[i];
  }
  N_Vector atolv = N_VNew_Serial(problem.n, ctx);
  // A single tolerance is spread over the components; otherwise atol needs at least n entries.
  for (int i = 0; i < problem.n; ++i) NV_Ith_S(atolv, i) = atol.size() == 1 ? atol[0] : atol[i];
  void* mem = IDACreate(ctx);
  SUNMatrix a = SUNDenseMatrix(problem.n, problem.n, ctx);
  SUNLinearSolver ls = SUNLinSol_Dense(yy, a, ctx);
  double start = now();
  bool ok = IDAInit(mem, idaResidual, t0, yy, yp) == IDA_SUCCESS && IDASVtolerances(mem, rtol, atolv) == IDA_SUCCESS &&
            IDASetUserData(mem, const_cast<DaeProblem*>(&problem)) == IDA_SUCCESS &&
            IDASetLinearSolver(mem, ls, a) == IDA_SUCCESS && IDASetMaxNumSteps(mem, 1000000) == IDA_SUCCESS &&
            IDASetMaxOrd(mem, maxOrder) == IDA_SUCCESS;
  // Root finding is switched on only when there are root functions, so problem.roots may stay null
  // when nrt is 0.
  if (ok && problem.nrt > 0) ok = IDARootInit(mem, problem.nrt, idaRoots) == IDA_SUCCESS;
  for (size_t k = 0; ok && k < outputTimes.size();) {
    realtype reached = 0.0;
    int flag = IDASolve(mem, outputTimes[k], &reached, yy, yp, IDA_NORMAL);
    // A root stops IDA before the output time, so k stays put and the next call heads for the same
    // time again.
    if (flag == IDA_ROOT_RETURN) {
      run.rootTimes.push_back(reached);
      continue;
    }
    // Outputs stored before the failure stay in the result, so times can be shorter than
    // outputTimes when ok is false.
    if (flag < 0) {
      ok = false;
      break;
    }
    run.times.push_back(reached);
    run.values.emplace_back(N_VGetArrayPointer(yy), N_VGetArrayPointer(yy) + problem.n);
    ++k;
  }
  run.seconds = now() - start;
  long steps = 0, nre = 0, nreLs = 0, nje = 0;
  IDAGetNumSteps(mem, &steps);
  IDAGetNumResEvals(mem, &nre);
  IDAGetNumLinResEvals(mem, &nreLs);
  IDAGetNumJacEvals(mem, &nje);
  run.steps = steps;
  run.residualCalls = nre + nreLs;
  run.jacobianCalls = nje;
  run.ok = ok;
  IDAFree(&mem);
  SUNLinSolFree(ls);
  SUNMatDestroy(a);
  N_VDestroy(yy);
  N_VDestroy(yp);
  N_VDestroy(atolv);
  // The vectors, matrix and solvers were created on this context, so it goes last.
  SUNContext_Free(&ctx);
  return run;
}

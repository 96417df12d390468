#ifndef CRV_DDASKR_H
#define CRV_DDASKR_H
/* The DAE solver for F(t, y, y') = 0: variable order (1 to 5), variable step
 * backward differentiation formulas in fixed-leading-coefficient form, a
 * modified Newton iteration with a dense or banded direct linear solver or
 * preconditioned GMRES, the calculation of consistent initial values,
 * inequality constraints, and location of the roots of R(t, y, y').
 *
 * Arguments are passed by reference and arrays are 1-based in the
 * descriptions below (INFO(1) is info[0]). All state between calls lives in
 * RWORK and IWORK; the solver allocates nothing and keeps no C++ objects in
 * its frames, so a runtime error thrown inside a callback may cross it to the
 * caller's catch point. Y and YPRIME are the caller's arrays: the solver works
 * on them in place and hands these same arrays to RES, JAC and RT.
 *
 * Driver: _daskr_ddaskr_ integrates from T towards TOUT. IDID on return:
 *   1 one step taken (INFO(3) = 1)      -1 500 steps on this call
 *   2 TSTOP reached (INFO(4) = 1)       -2 too much accuracy asked (tolerances raised)
 *   3 TOUT reached (interpolated)       -3 an error weight became <= 0
 *   4 initial values done (INFO(14))    -5 preconditioner setup failed repeatedly
 *   5 root(s) found at T, see JROOT     -6 error test failed repeatedly / at HMIN
 *                                       -7 corrector failed repeatedly / at HMIN
 *                                       -8 singular iteration matrix
 *                                       -9 corrector and error test failures
 *                                      -10 RES reported IRES = -1 repeatedly
 *                                      -11 RES reported IRES = -2
 *                                      -12 no consistent initial values found
 *                                      -13 PSOL reported IER < 0
 *                                      -14 Krylov solver failed to converge
 *                                      -33 illegal input, nothing done
 * After a negative IDID INFO(1) is -1; the caller sets it to 1 to go on.
 *
 * Inputs in the work arrays: RWORK(1) TSTOP, RWORK(2) HMAX, RWORK(3) H0,
 * RWORK(10) EPLI, RWORK(14) STPTOL, RWORK(15) EPINIT; IWORK(1) ML, IWORK(2) MU,
 * IWORK(3) MAXORD, IWORK(24..26) MAXL, KMP, NRMAX, IWORK(27..28) LENWP,
 * LENIWP, IWORK(32..35) MXNIT, MXNJ, MXNH, LSOFF; IWORK(41..40+NEQ) the
 * constraint codes (INFO(10) != 0: 1 = y >= 0, 2 = y > 0, -1 = y <= 0,
 * -2 = y < 0; INFO(10) 1 for the initial values only, 2 for the steps only,
 * 3 for both) and IWORK(LID+1..LID+NEQ) the kinds (+1 differential,
 * -1 algebraic; LID = 40, or 40 + NEQ with constraints).
 * Krylov method (INFO(12) = 1): INFO(15) = 1 sets a preconditioner up through
 * JAC and applies it through PSOL, with LENWP reals and LENIWP integers of
 * its own at the end of the work arrays; INFO(15) = 0 runs GMRES without one.
 * Outputs: RWORK(3) next step, RWORK(4) time reached, RWORK(7) last step;
 * IWORK(7) next order, IWORK(8) last order, IWORK(11) steps, IWORK(12)
 * residual evaluations, IWORK(13) matrix (or preconditioner) evaluations,
 * IWORK(14) error test failures, IWORK(15) corrector failures, IWORK(16)
 * Krylov failures, IWORK(17) IWORK length needed, IWORK(18) RWORK length
 * needed, IWORK(19) Newton iterations, IWORK(20) Krylov iterations,
 * IWORK(21) preconditioner solves, IWORK(36) root-function evaluations. */

extern "C" {

/* F(t, y, y') into delta; ires is 0 on entry, -1 asks for a smaller step, -2
 * stops the integration. */
typedef void (*DASKR_RES)(double* t, double* y, double* yprime, double* cj, double* delta, int* ires, double* rpar,
                          int* ipar);
/* Direct method: dF/dy + cj dF/dy' into pd (zeroed before the call; dense
 * column-major NEQ x NEQ, or banded: element (i, j) at pd(i - j + ML + MU + 1, j)
 * with leading dimension 2 ML + MU + 1). delta is the residual just evaluated
 * at (t, y, yprime), wt the reciprocal error weights. */
typedef void (*DASKR_JAC)(double* t, double* y, double* yprime, double* delta, double* pd, double* cj, double* h,
                          double* wt, double* rpar, int* ipar);
/* Krylov method: sets up the preconditioner in wp/iwp; ier != 0 is a failure.
 * Passed to the driver in its JAC argument through DASKR_KRYLOV_JAC(). */
typedef void (*DASKR_KJAC)(DASKR_RES res, int* ires, int* neq, double* t, double* y, double* yprime, double* wt,
                           double* savr, double* wk, double* h, double* cj, double* wp, int* iwp, int* ier,
                           double* rpar, int* ipar);
/* Krylov method: b := P^-1 b; ier < 0 is unrecoverable, > 0 recoverable. */
typedef void (*DASKR_PSOL)(int* neq, double* t, double* y, double* yprime, double* savr, double* wk, double* cj,
                           double* wt, double* wp, int* iwp, double* b, double* eplin, int* ier, double* rpar,
                           int* ipar);
/* The nrt root-function values into rval. */
typedef void (*DASKR_RT)(int* neq, double* t, double* y, double* yp, int* nrt, double* rval, double* rpar,
                         int* ipar);

#define DASKR_KRYLOV_JAC(fn) (reinterpret_cast<DASKR_JAC>(reinterpret_cast<void (*)(void)>(fn)))

void _daskr_ddaskr_(DASKR_RES res, int* neq, double* t, double* y, double* yprime, double* tout, int* info,
                    double* rtol, double* atol, int* idid, double* rwork, int* lrw, int* iwork, int* liw,
                    double* rpar, int* ipar, DASKR_JAC jac, DASKR_PSOL psol, DASKR_RT rt, int* nrt, int* jroot);

/* One call's arguments and the work-array layout, shared by the routines. */
typedef struct DASKR_CALL {
  DASKR_RES res;
  DASKR_JAC jac;
  DASKR_PSOL psol;
  DASKR_RT rt;
  int neq;
  double* y;
  double* yp;
  int* info;
  double* rtol;
  double* atol;
  double* rwork;
  int* iwork;
  double* rpar;
  int* ipar;
  int nrt;
  int* jroot;
  double tout;
  int mxord;
  int ncolumns; /* columns of the difference history */
  /* 0-based offsets into rwork */
  int ldelta, le, lwt, lvt, lphi, lwm, lr0, lr1, lrx, lenrw;
  /* 0-based offsets into iwork */
  int licns, lid, lpvt, leniw;
  /* the iteration matrix: 0 dense, 1 banded, 2 Krylov */
  int kind;
  int lda, lenpd;
  /* Krylov layout inside wm */
  int maxl, kmp, nrmax, lenwp, leniwp;
  int lv, lhes, lq, lz, lysave, lypsave, lsavr, lwk, lxs, lc0, lg, lwp;
} DASKR_CALL;

/* The routines the driver is built of. */
void _daskr_dyypnw_(DASKR_CALL* c, double* y0, double* yp0, double* p, double lambda, double cj, int icopt,
                    double* ynew, double* ypnew);
void _daskr_dcnstr_(int neq, double* y, double* ynew, int* icnstr, double tau, double* rlx, int* iret, int* ivar);
void _daskr_dcnst0_(int neq, double* y, int* icnstr, int* iret);
void _daskr_ddawts_(int* neq, int* iwt, double* rtol, double* atol, double* y, double* wt, double* rpar, int* ipar);
void _daskr_dinvwt_(int* neq, double* wt, int* ier);
void _daskr_ddatrp_(double* x, double* xout, double* yout, double* ypout, int* neq, int* kold, double* phi,
                    double* psi);
void _daskr_datv_(DASKR_CALL* c, double* v, double* z, double t, double cj, double* wt, double eplin, int* ires,
                  int* ier);
void _daskr_dhels_(double* a, int lda, int n, double* q, double* b);
void _daskr_dheqr_(double* a, int lda, int n, double* q, int* info, int ijob);
double _daskr_ddwnrm_(int* neq, double* v, double* rwt, double* rpar, int* ipar);
void _daskr_dorth_(double* vnew, double* v, double* hes, int n, int ll, int ldhes, int kmp, double* snormw);
void _daskr_dspigm_(DASKR_CALL* c, double t, double cj, double* wt, double* b, double* x, double eplin, int* lgmr,
                    int* iflag, int* ires);
void _daskr_dslvk_(DASKR_CALL* c, double t, double cj, double* wt, double* delta, double eplin, int* ires,
                   int* ier);
void _daskr_dfnrmk_(DASKR_CALL* c, double t, double cj, double* ynew, double* ypnew, double* wt, double* r,
                    double* fnorm, int* ires, int* ier);
int _daskr_ddasic_(DASKR_CALL* c, double t, double* h, int icopt);
int _daskr_dnsk_(DASKR_CALL* c, double t, double cj, double pnorm, double* s, int* iernew);
int _daskr_dnedk_(DASKR_CALL* c, double t, double h, double cj, double pnorm, int* jcalc);
int _daskr_ddstp_(DASKR_CALL* c, double hmin);
void _daskr_dlinsk_(DASKR_CALL* c, double t, double cj, double* p, double* fnrm, int icopt, int* iret);
int _daskr_dnsik_(DASKR_CALL* c, double t, double cj, int icopt, double tol, double* fnrm);
int _daskr_ddasik_(DASKR_CALL* c, double t, double cj, int icopt);
void _daskr_dslvd_(DASKR_CALL* c, double* delta);
int _daskr_dnsd_(DASKR_CALL* c, double t, double cj, double pnorm, double* s, int* iernew);
void _daskr_dfnrmd_(DASKR_CALL* c, double t, double cj, double* ynew, double* ypnew, double* wt, double* r,
                    double* fnorm, int* ires);
void _daskr_dlinsd_(DASKR_CALL* c, double t, double cj, double* p, double* fnrm, int icopt, int* iret);
int _daskr_dnsid_(DASKR_CALL* c, double t, double cj, int icopt, double tol, double* fnrm);
int _daskr_droots_(DASKR_CALL* c, double hmin, double* x0, double* x1, double* r0, double* r1, double* rx,
                   double* xroot);
int _daskr_drchek_(DASKR_CALL* c, int job, double* t);
void _daskr_dmatd_(DASKR_CALL* c, double t, double h, double cj, int* ier, int* ires);
int _daskr_dnedd_(DASKR_CALL* c, double t, double h, double cj, double pnorm, int* jcalc);
int _daskr_ddasid_(DASKR_CALL* c, double t, double cj, int icopt);
}

#endif

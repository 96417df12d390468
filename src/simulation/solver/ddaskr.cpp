#include "simulation/solver/ddaskr.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "simulation/solver/daux.h"
#include "simulation/solver/dlinpk.h"

/* 1-based access to the work arrays. */
#define RW(i) (c->rwork[(i) - 1])
#define IW(i) (c->iwork[(i) - 1])

/* Scalars kept in RWORK(1..60). */
enum {
  LTSTOP = 1, LHMAX = 2, LH = 3, LTN = 4, LCJ = 5, LCJOLD = 6, LHOLD = 7, LS = 8, LROUND = 9, LEPLI = 10,
  LSQRN = 11, LRSQRN = 12, LEPCON = 13, LSTOL = 14, LEPIN = 15, LHMIN = 16, LCJLAST = 17, LRLX = 18,
  LALPHA = 21, LBETA = 27, LGAMMA = 33, LPSI = 39, LSIGMA = 45, LT0 = 51
};
/* Scalars kept in IWORK(1..40). */
enum {
  LML = 1, LMU = 2, LMXORD = 3, LIPHASE = 4, LJCALC = 5, LNS = 6, LK = 7, LKOLD = 8, LKDIFF = 9, LNST = 11,
  LNRE = 12, LNJE = 13, LNETF = 14, LNCFN = 15, LNCFL = 16, LLENIW = 17, LLENRW = 18, LNNI = 19, LNLI = 20,
  LNPS = 21, LNWARN = 23, LMAXL = 24, LKMP = 25, LNRMAX = 26, LLENWP = 27, LLENIWP = 28, LIDIDL = 29,
  LNST0 = 30, LNNI0 = 31, LMXNIT = 32, LMXNJ = 33, LMXNH = 34, LLSOFF = 35, LNRTE = 36, LIRFND = 37,
  LNLI0 = 38, LNCFN0 = 39, LNCFL0 = 40
};

/* Outcomes of one nonlinear solve inside a step. */
enum {
  NLS_OK = 0,
  NLS_NONCONVERGED = 1, /* corrector did not converge */
  NLS_RES_RETRY = 2,    /* RES said IRES = -1 */
  NLS_SINGULAR = 3,     /* iteration matrix singular */
  NLS_RES_STOP = 4,     /* RES said IRES = -2 */
  NLS_PREC_SETUP = 5,   /* preconditioner setup failed */
  NLS_PSOL_FATAL = 6,   /* PSOL said IER < 0 */
  NLS_LINEAR = 7,       /* Krylov solver did not converge */
  NLS_CONSTRAINT = 8,   /* corrector left the constraints */
  NLS_CONTINUE = -1     /* not converged yet: iterate again */
};

static const int DASKR_MAXIT = 4;      /* corrector iterations per attempt */
static const int DASKR_MXNCF = 10;     /* corrector failures per step */
static const int DASKR_MAXSTEPS = 500; /* steps per call */

/* ------------------------------------------------------------ messages */

/* One message line, blank-padded to 80 characters, with its values. */
static void daskr_message(int level, const char* text, int ni, int i1, int i2, int nr, double r1, double r2) {
  char line[80];
  int length = (int)strlen(text);
  _daskr_str_copy(line, text, 80, length);
  int nerr = 0;
  _daskr_xerrwd_(line, &length, &nerr, &level, &ni, &i1, &i2, &nr, &r1, &r2, 80);
}

static void daskr_text(const char* text) { daskr_message(1, text, 0, 0, 0, 0, 0.0, 0.0); }

/* ------------------------------------------------------------ small routines */

extern "C" {

void _daskr_ddawts_(int* neq, int* iwt, double* rtol, double* atol, double* y, double* wt, double* rpar, int* ipar) {
  (void)rpar;
  (void)ipar;
  double rtoli = rtol[0], atoli = atol[0];
  for (int i = 0; i < *neq; ++i) {
    if (*iwt != 0) {
      rtoli = rtol[i];
      atoli = atol[i];
    }
    wt[i] = rtoli * fabs(y[i]) + atoli;
  }
}

void _daskr_dinvwt_(int* neq, double* wt, int* ier) {
  for (int i = 0; i < *neq; ++i)
    if (wt[i] <= 0.0) {
      *ier = i + 1;
      return;
    }
  for (int i = 0; i < *neq; ++i) wt[i] = 1.0 / wt[i];
  *ier = 0;
}

double _daskr_ddwnrm_(int* neq, double* v, double* rwt, double* rpar, int* ipar) {
  (void)rpar;
  (void)ipar;
  double vmax = 0.0;
  for (int i = 0; i < *neq; ++i) {
    double scaled = fabs(v[i] * rwt[i]);
    if (scaled > vmax) vmax = scaled;
  }
  if (vmax <= 0.0) return 0.0;
  double sum = 0.0;
  for (int i = 0; i < *neq; ++i) {
    double scaled = (v[i] * rwt[i]) / vmax;
    sum += scaled * scaled;
  }
  return vmax * sqrt(sum / *neq);
}

/* Newton form of the interpolating polynomial of the last step, and its
 * derivative, at xout. */
void _daskr_ddatrp_(double* x, double* xout, double* yout, double* ypout, int* neq, int* kold, double* phi,
                    double* psi) {
  int n = *neq;
  double temp1 = *xout - *x;
  for (int i = 0; i < n; ++i) {
    yout[i] = phi[i];
    ypout[i] = 0.0;
  }
  double cterm = 1.0, dterm = 0.0, gamma = temp1 / psi[0];
  for (int j = 2; j <= *kold + 1; ++j) {
    dterm = dterm * gamma + cterm / psi[j - 2];
    cterm = cterm * gamma;
    gamma = (temp1 + psi[j - 2]) / psi[j - 1];
    const double* column = phi + (long)(j - 1) * n;
    for (int i = 0; i < n; ++i) {
      yout[i] += cterm * column[i];
      ypout[i] += dterm * column[i];
    }
  }
}

/* Initial Y against the constraint codes: iret is the first violating index
 * (1-based), else 0. */
void _daskr_dcnst0_(int neq, double* y, int* icnstr, int* iret) {
  *iret = 0;
  for (int i = 0; i < neq; ++i) {
    int code = icnstr[i];
    if ((code == 2 && y[i] <= 0.0) || (code == 1 && y[i] < 0.0) || (code == -1 && y[i] > 0.0) ||
        (code == -2 && y[i] >= 0.0)) {
      *iret = i + 1;
      return;
    }
  }
}

/* A proposed move from y to ynew against the constraints. On a violation
 * iret is 1, ivar the first violating index (1-based) and rlx the fraction
 * of the move (times tau, at least 0.1) that keeps clear of the bounds. */
void _daskr_dcnstr_(int neq, double* y, double* ynew, int* icnstr, double tau, double* rlx, int* iret, int* ivar) {
  *iret = 0;
  *ivar = 0;
  double fraction = 1.0;
  for (int i = 0; i < neq; ++i) {
    int code = icnstr[i];
    if (code == 0) continue;
    int bad = (code == 2 && ynew[i] <= 0.0) || (code == 1 && ynew[i] < 0.0) || (code == -1 && ynew[i] > 0.0) ||
              (code == -2 && ynew[i] >= 0.0);
    if (!bad) continue;
    if (*iret == 0) *ivar = i + 1;
    *iret = 1;
    double move = y[i] - ynew[i];
    double allowed = move != 0.0 ? fabs(y[i] / move) : 0.0;
    if (code == 2 || code == -2) allowed *= 0.99; /* stay off a strict bound */
    if (allowed < fraction) fraction = allowed;
  }
  if (*iret) {
    fraction *= tau;
    if (fraction < 0.1) fraction = 0.1;
    *rlx = fraction;
  }
}
}

/* ------------------------------------------------------------ layout */

static double* phi_col(DASKR_CALL* c, int j) { return c->rwork + c->lphi + (long)(j - 1) * c->neq; }
static double* wt_of(DASKR_CALL* c) { return c->rwork + c->lwt; }
/* Weights of the error test: the algebraic components are left out with
 * INFO(16) = 1. */
static double* vt_of(DASKR_CALL* c) { return c->info[15] == 1 ? c->rwork + c->lvt : c->rwork + c->lwt; }
static double wnorm(DASKR_CALL* c, double* v, double* w) { return _daskr_ddwnrm_(&c->neq, v, w, c->rpar, c->ipar); }
static int* icnstr_of(DASKR_CALL* c) { return c->iwork + c->licns; }
static int* id_of(DASKR_CALL* c) { return c->iwork + c->lid; }

/* The work-array layout of this call's options; c->mxord, c->kind and the
 * Krylov sizes must be set. */
static void daskr_layout(DASKR_CALL* c) {
  int neq = c->neq;
  c->ncolumns = (c->mxord > 3 ? c->mxord : 3) + 1;
  c->ldelta = 60;
  c->le = c->ldelta + neq;
  c->lwt = c->le + neq;
  c->lvt = c->lwt + neq;
  c->lphi = c->lvt + (c->info[15] == 1 ? neq : 0);
  c->lwm = c->lphi + c->ncolumns * neq;
  if (c->kind == 0) {
    c->lda = neq;
    c->lenpd = neq * neq;
  } else if (c->kind == 1) {
    int ml = IW(LML), mu = IW(LMU);
    c->lda = 2 * ml + mu + 1;
    c->lenpd = c->lda * neq;
    if (c->info[4] == 0) c->lenpd += 2 * (neq / (ml + mu + 1) + 1);
  } else {
    int maxl = c->maxl;
    c->lda = 0;
    c->lv = c->lwm;
    c->lhes = c->lv + neq * (maxl + 1);
    c->lq = c->lhes + (maxl + 1) * maxl;
    c->lz = c->lq + 2 * maxl;
    c->lysave = c->lz + neq;
    c->lypsave = c->lysave + neq;
    c->lsavr = c->lypsave + neq;
    c->lwk = c->lsavr + neq;
    c->lxs = c->lwk + neq;
    c->lc0 = c->lxs + neq;
    c->lg = c->lc0 + neq;
    c->lwp = c->lg + 2 * (maxl + 1);
    c->lenpd = c->lwp + c->lenwp - c->lwm;
  }
  c->lr0 = c->lwm + c->lenpd;
  c->lr1 = c->lr0 + c->nrt;
  c->lrx = c->lr1 + c->nrt;
  c->lenrw = c->lrx + c->nrt;
  c->licns = 40;
  c->lid = 40 + (c->info[9] != 0 ? neq : 0);
  c->lpvt = c->lid + ((c->info[10] == 1 || c->info[15] == 1) ? neq : 0);
  c->leniw = c->lpvt + (c->kind == 2 ? c->leniwp : neq);
}

/* ------------------------------------------------------------ direct linear algebra */

extern "C" {

void _daskr_dmatd_(DASKR_CALL* c, double t, double h, double cj, int* ier, int* ires) {
  int neq = c->neq;
  double* y = c->y;
  double* yp = c->yp;
  double* delta = c->rwork + c->ldelta;
  double* wt = wt_of(c);
  double* pd = c->rwork + c->lwm;
  int* ipvt = c->iwork + c->lpvt;
  double squr = sqrt(RW(LROUND));
  *ier = 0;
  *ires = 0;
  IW(LNJE) += 1;
  if (c->kind == 0) {
    if (c->info[4] == 1) {
      memset(pd, 0, sizeof(double) * (size_t)c->lenpd);
      c->jac(&t, y, yp, delta, pd, &cj, &h, wt, c->rpar, c->ipar);
    } else {
      for (int j = 0; j < neq; ++j) {
        double del = squr * fmax(fmax(fabs(y[j]), fabs(h * yp[j])), fabs(1.0 / wt[j]));
        del = copysign(del, h * yp[j]);
        del = (y[j] + del) - y[j];
        double ysave = y[j], ypsave = yp[j];
        y[j] += del;
        yp[j] += cj * del;
        double* column = pd + (long)j * neq;
        IW(LNRE) += 1;
        c->res(&t, y, yp, &cj, column, ires, c->rpar, c->ipar);
        y[j] = ysave;
        yp[j] = ypsave;
        if (*ires < 0) return;
        double rdel = 1.0 / del;
        for (int i = 0; i < neq; ++i) column[i] = (column[i] - delta[i]) * rdel;
      }
    }
    _daskr_dgefa_(pd, &c->lda, &c->neq, ipvt, ier);
    return;
  }
  /* banded */
  int ml = IW(LML), mu = IW(LMU);
  int meband = ml + mu + 1; /* row of the diagonal in the factor storage */
  if (c->info[4] == 1) {
    memset(pd, 0, sizeof(double) * (size_t)(c->lda * neq));
    c->jac(&t, y, yp, delta, pd, &cj, &h, wt, c->rpar, c->ipar);
  } else {
    int mband = ml + mu + 1; /* columns of one group are mband apart */
    int groups = mband < neq ? mband : neq;
    double* ysave = pd + (long)c->lda * neq;
    double* ypsave = ysave + (neq / mband + 1);
    double* scratch = c->rwork + c->le;
    for (int first = 0; first < groups; ++first) {
      int slot = 0;
      for (int j = first; j < neq; j += mband, ++slot) {
        ysave[slot] = y[j];
        ypsave[slot] = yp[j];
        double del = squr * fmax(fmax(fabs(y[j]), fabs(h * yp[j])), fabs(1.0 / wt[j]));
        del = copysign(del, h * yp[j]);
        del = (y[j] + del) - y[j];
        y[j] += del;
        yp[j] += cj * del;
      }
      IW(LNRE) += 1;
      c->res(&t, y, yp, &cj, scratch, ires, c->rpar, c->ipar);
      slot = 0;
      for (int j = first; j < neq; j += mband, ++slot) {
        double del = y[j] - ysave[slot];
        y[j] = ysave[slot];
        yp[j] = ypsave[slot];
        if (*ires < 0) continue;
        int lo = j - mu > 0 ? j - mu : 0, hi = j + ml < neq - 1 ? j + ml : neq - 1;
        for (int i = lo; i <= hi; ++i)
          pd[(i - j + meband - 1) + (long)j * c->lda] = (scratch[i] - delta[i]) / del;
      }
      if (*ires < 0) return;
    }
  }
  _daskr_dgbfa_(pd, &c->lda, &c->neq, &ml, &mu, ipvt, ier);
}

void _daskr_dslvd_(DASKR_CALL* c, double* delta) {
  double* pd = c->rwork + c->lwm;
  int* ipvt = c->iwork + c->lpvt;
  int job = 0;
  if (c->kind == 0) {
    _daskr_dgesl_(pd, &c->lda, &c->neq, ipvt, delta, &job);
  } else {
    int ml = IW(LML), mu = IW(LMU);
    _daskr_dgbsl_(pd, &c->lda, &c->neq, &ml, &mu, ipvt, delta, &job);
  }
}
}

/* ------------------------------------------------------------ corrector */

/* The constraint check of a converged corrector (INFO(10) 2 or 3): on a
 * violation the step is to be cut by the factor in *rlx. */
static int corrector_constraints(DASKR_CALL* c, double* rlx) {
  if (c->info[9] < 2) return 0;
  int neq = c->neq, iret = 0, ivar = 0;
  double* e = c->rwork + c->le;
  double* ypred = c->rwork + c->ldelta; /* free after convergence */
  for (int i = 0; i < neq; ++i) ypred[i] = c->y[i] - e[i];
  _daskr_dcnstr_(neq, ypred, c->y, icnstr_of(c), 0.9, rlx, &iret, &ivar);
  return iret;
}

/* One Newton correction of iteration m applied to y, e and yp, and its
 * convergence test (shared by the direct and the Krylov iteration):
 * NLS_OK when converged, NLS_NONCONVERGED when the rate is too slow or the
 * iterations are used up, NLS_CONTINUE for another iteration. */
static int newton_update(DASKR_CALL* c, int m, double* y, double* yp, double* e, double* delta, double* wt,
                         double cj, double pnorm, double epcon, double* oldnrm, double* s) {
  const int neq = c->neq;
  for (int i = 0; i < neq; ++i) {
    y[i] -= delta[i];
    e[i] -= delta[i];
    yp[i] -= cj * delta[i];
  }
  double delnrm = wnorm(c, delta, wt);
  if (m == 0) {
    *oldnrm = delnrm;
    if (delnrm <= 100.0 * RW(LROUND) * pnorm) return NLS_OK;
  } else {
    double rate = pow(delnrm / *oldnrm, 1.0 / m);
    if (rate > 0.9) return NLS_NONCONVERGED;
    *s = rate / (1.0 - rate);
  }
  if (*s * delnrm <= epcon) return NLS_OK;
  if (m + 1 >= DASKR_MAXIT) return NLS_NONCONVERGED;
  return NLS_CONTINUE;
}

extern "C" {

/* Modified Newton iteration of a step with the direct method, from the
 * predicted Y, YPRIME and the residual there in DELTA. Returns an NLS code. */
int _daskr_dnsd_(DASKR_CALL* c, double t, double cj, double pnorm, double* s, int* iernew) {
  int neq = c->neq;
  double* y = c->y;
  double* yp = c->yp;
  double* delta = c->rwork + c->ldelta;
  double* e = c->rwork + c->le;
  double* wt = wt_of(c);
  double cjold = RW(LCJOLD);
  double epcon = RW(LEPCON);
  double oldnrm = 0.0;
  int ires = 0;
  *iernew = 0;
  for (int m = 0;; ++m) {
    IW(LNNI) += 1;
    _daskr_dslvd_(c, delta);
    if (cj != cjold) {
      /* the matrix was formed for cjold: scale the correction */
      double scale = 2.0 / (1.0 + cj / cjold);
      for (int i = 0; i < neq; ++i) delta[i] *= scale;
    }
    const int outcome = newton_update(c, m, y, yp, e, delta, wt, cj, pnorm, epcon, &oldnrm, s);
    if (outcome != NLS_CONTINUE) return outcome;
    IW(LNRE) += 1;
    c->res(&t, y, yp, &cj, delta, &ires, c->rpar, c->ipar);
    if (ires < 0) {
      *iernew = ires;
      return ires == -2 ? NLS_RES_STOP : NLS_RES_RETRY;
    }
  }
}

/* The nonlinear solve of a step (direct method): when to form a new matrix,
 * and one retry with a fresh matrix when an old one did not converge. */
int _daskr_dnedd_(DASKR_CALL* c, double t, double h, double cj, double pnorm, int* jcalc) {
  int neq = c->neq;
  double* y = c->y;
  double* yp = c->yp;
  double* delta = c->rwork + c->ldelta;
  double* e = c->rwork + c->le;
  for (;;) {
    int ires = 0;
    IW(LNRE) += 1;
    c->res(&t, y, yp, &cj, delta, &ires, c->rpar, c->ipar);
    if (ires < 0) return ires == -2 ? NLS_RES_STOP : NLS_RES_RETRY;
    if (*jcalc == -1) {
      int ier = 0;
      _daskr_dmatd_(c, t, h, cj, &ier, &ires);
      *jcalc = 1;
      RW(LCJOLD) = cj;
      RW(LS) = 100.0;
      if (ires < 0) return ires == -2 ? NLS_RES_STOP : NLS_RES_RETRY;
      if (ier != 0) return NLS_SINGULAR;
    }
    /* E was scratch space of the banded differences */
    for (int i = 0; i < neq; ++i) e[i] = 0.0;
    double s = RW(LS);
    int iernew = 0;
    int result = _daskr_dnsd_(c, t, cj, pnorm, &s, &iernew);
    RW(LS) = s;
    if (result == NLS_OK) {
      double rlx = 1.0;
      if (corrector_constraints(c, &rlx)) {
        RW(LRLX) = rlx; /* the factor for the step reduction */
        return NLS_CONSTRAINT;
      }
      return NLS_OK;
    }
    if (result != NLS_NONCONVERGED || *jcalc == 1) return result;
    /* an old matrix: back to the prediction and try a fresh one */
    for (int i = 0; i < neq; ++i) {
      y[i] -= e[i];
      yp[i] -= cj * e[i];
    }
    *jcalc = -1;
  }
}
}

/* ------------------------------------------------------------ one step */

extern "C" {

/* One step from TN: coefficients of the fixed-leading-coefficient formulas,
 * prediction, corrector, error test, and the order and step for the next
 * step. Returns 0 on success, else the IDID of the failure. */
int _daskr_ddstp_(DASKR_CALL* c, double hmin) {
  int neq = c->neq;
  double* y = c->y;
  double* yp = c->yp;
  double* e = c->rwork + c->le;
  double* scratch = c->rwork + c->ldelta;
  double* alpha = &RW(LALPHA);
  double* beta = &RW(LBETA);
  double* gamma = &RW(LGAMMA);
  double* psi = &RW(LPSI);
  double* sigma = &RW(LSIGMA);
  double* wt = wt_of(c);
  double* vt = vt_of(c);
  int maxord = c->mxord;
  double h = RW(LH), hold = RW(LHOLD), tn = RW(LTN), cj = RW(LCJ);
  int k = IW(LK), kold = IW(LKOLD), ns = IW(LNS), iphase = IW(LIPHASE), jcalc = IW(LJCALC);
  int ncf = 0, nef = 0;
  int outcome = 0;

  for (;;) {
    int kp1 = k + 1, kp2 = k + 2, km1 = k - 1;
    if (h != hold || k != kold) ns = 0;
    ns = ns + 1 < kold + 2 ? ns + 1 : kold + 2;
    int nsp1 = ns + 1;
    if (kp1 >= ns) {
      beta[0] = 1.0;
      alpha[0] = 1.0;
      gamma[0] = 0.0;
      sigma[0] = 1.0;
      double temp1 = h;
      for (int i = 2; i <= kp1; ++i) {
        double temp2 = psi[i - 2];
        psi[i - 2] = temp1;
        beta[i - 1] = beta[i - 2] * psi[i - 2] / temp2;
        temp1 = temp2 + h;
        alpha[i - 1] = h / temp1;
        sigma[i - 1] = (i - 1) * sigma[i - 2] * alpha[i - 1];
        gamma[i - 1] = gamma[i - 2] + alpha[i - 2] / h;
      }
      psi[kp1 - 1] = temp1;
    }
    double alphas = 0.0, alpha0 = 0.0;
    for (int i = 1; i <= k; ++i) {
      alphas -= 1.0 / i;
      alpha0 -= alpha[i - 1];
    }
    double cjlast = cj;
    cj = -alphas / h;
    RW(LCJ) = cj;
    double ck = fabs(alpha[kp1 - 1] + alphas - alpha0);
    if (alpha[kp1 - 1] > ck) ck = alpha[kp1 - 1];
    if (jcalc != -1) {
      double ratio = cj / RW(LCJOLD);
      if (ratio < 0.6 || ratio > 1.0 / 0.6) jcalc = -1;
    }
    if (cj != cjlast) RW(LS) = 100.0;

    for (int j = nsp1; j <= kp1; ++j) {
      double* column = phi_col(c, j);
      for (int i = 0; i < neq; ++i) column[i] *= beta[j - 1];
    }
    double told = tn;
    tn = tn + h;
    RW(LTN) = tn;

    /* predictor */
    for (int i = 0; i < neq; ++i) {
      y[i] = 0.0;
      yp[i] = 0.0;
    }
    for (int j = 1; j <= kp1; ++j) {
      double* column = phi_col(c, j);
      for (int i = 0; i < neq; ++i) y[i] += column[i];
    }
    for (int j = 2; j <= kp1; ++j) {
      double* column = phi_col(c, j);
      for (int i = 0; i < neq; ++i) yp[i] += gamma[j - 1] * column[i];
    }
    double pnorm = wnorm(c, y, wt);

    int nls = c->kind == 2 ? _daskr_dnedk_(c, tn, h, cj, pnorm, &jcalc) : _daskr_dnedd_(c, tn, h, cj, pnorm, &jcalc);

    int knew = k;
    double est = 0.0, erkm1 = 0.0, terkm1 = 0.0, terk = 0.0;
    int accepted = 0;
    if (nls == NLS_OK) {
      double enorm = wnorm(c, e, vt);
      double erk = sigma[k] * enorm;
      terk = (k + 1) * erk;
      est = erk;
      if (k > 1) {
        double* col = phi_col(c, kp1);
        for (int i = 0; i < neq; ++i) scratch[i] = col[i] + e[i];
        erkm1 = sigma[k - 1] * wnorm(c, scratch, vt);
        terkm1 = k * erkm1;
        if (k > 2) {
          double* colk = phi_col(c, k);
          for (int i = 0; i < neq; ++i) scratch[i] += colk[i];
          double erkm2 = sigma[k - 2] * wnorm(c, scratch, vt);
          double terkm2 = (k - 1) * erkm2;
          if ((terkm1 > terkm2 ? terkm1 : terkm2) <= terk) {
            knew = km1;
            est = erkm1;
          }
        } else if (terkm1 <= 0.5 * terk) {
          knew = km1;
          est = erkm1;
        }
      }
      accepted = ck * enorm <= 1.0;
    }

    if (accepted) {
      int kdiff = k - kold;
      kold = k;
      hold = h;
      double hnew = h;
      if (iphase == 0 && (knew == km1 || k == maxord)) iphase = 1;
      if (iphase == 0) {
        k = kp1;
        hnew = 2.0 * h;
      } else {
        if (knew == km1) {
          k = km1;
          est = erkm1;
        } else if (k != maxord && kp1 < ns && kdiff != 1) {
          double* col = phi_col(c, kp2);
          for (int i = 0; i < neq; ++i) scratch[i] = e[i] - col[i];
          double terkp1 = wnorm(c, scratch, vt);
          double erkp1 = terkp1 / (k + 2);
          if (k == 1) {
            if (terkp1 < 0.5 * terk) {
              k = kp1;
              est = erkp1;
            }
          } else if (terkm1 <= (terk < terkp1 ? terk : terkp1)) {
            k = km1;
            est = erkm1;
          } else if (terkp1 < terk) {
            k = kp1;
            est = erkp1;
          }
        }
        double r = pow(2.0 * est + 0.0001, -1.0 / (k + 1));
        if (r >= 2.0) {
          hnew = 2.0 * h;
        } else if (r <= 1.0) {
          r = r > 0.9 ? 0.9 : r;
          r = r < 0.5 ? 0.5 : r;
          hnew = h * r;
        }
      }
      if (c->info[6] == 1 && RW(LHMAX) > 0.0 && fabs(hnew) > RW(LHMAX)) hnew = copysign(RW(LHMAX), hnew);

      /* the differences of the new step */
      if (kold < maxord) {
        double* col = phi_col(c, kold + 2);
        for (int i = 0; i < neq; ++i) col[i] = e[i];
      }
      double* top = phi_col(c, kold + 1);
      for (int i = 0; i < neq; ++i) top[i] += e[i];
      for (int j = kold; j >= 1; --j) {
        double* col = phi_col(c, j);
        double* next = phi_col(c, j + 1);
        for (int i = 0; i < neq; ++i) col[i] += next[i];
      }
      IW(LKDIFF) = kdiff;
      IW(LNST) += 1;
      if (jcalc == 1) jcalc = 0;
      h = hnew;
      outcome = 0;
      break;
    }

    /* failure: back to TN and the differences before this attempt */
    iphase = 1;
    tn = told;
    RW(LTN) = tn;
    for (int j = nsp1; j <= kp1; ++j) {
      double* column = phi_col(c, j);
      for (int i = 0; i < neq; ++i) column[i] /= beta[j - 1];
    }
    for (int i = 2; i <= kp1; ++i) psi[i - 2] = psi[i - 1] - h;
    double r;
    if (nls != NLS_OK) {
      if (nls == NLS_RES_STOP) {
        outcome = -11;
        break;
      }
      if (nls == NLS_PSOL_FATAL) {
        outcome = -13;
        break;
      }
      ++ncf;
      IW(LNCFN) += 1;
      r = nls == NLS_CONSTRAINT ? RW(LRLX) : 0.25;
      h *= r;
      if (nls != NLS_RES_RETRY) jcalc = -1;
      if (ncf >= DASKR_MXNCF || fabs(h) < hmin) {
        switch (nls) {
          case NLS_SINGULAR: outcome = -8; break;
          case NLS_RES_RETRY: outcome = -10; break;
          case NLS_PREC_SETUP: outcome = -5; break;
          case NLS_LINEAR: outcome = -14; break;
          default: outcome = nef >= 2 ? -9 : -7; break;
        }
        break;
      }
    } else {
      ++nef;
      IW(LNETF) += 1;
      if (nef == 1) {
        k = knew;
        r = 0.9 * pow(2.0 * est + 0.0001, -1.0 / (k + 1));
        r = r > 0.9 ? 0.9 : r;
        r = r < 0.25 ? 0.25 : r;
      } else if (nef == 2) {
        k = knew;
        r = 0.25;
      } else {
        k = 1;
        r = 0.25;
      }
      h *= r;
      if (fabs(h) < hmin) {
        outcome = -6;
        break;
      }
    }
    if (kold == 0) {
      /* still the first step: its history is just y and h y' */
      psi[0] = h;
      double* col = phi_col(c, 2);
      for (int i = 0; i < neq; ++i) col[i] *= r;
    }
  }

  RW(LH) = h;
  RW(LHOLD) = hold;
  RW(LTN) = tn;
  RW(LCJ) = cj;
  IW(LK) = k;
  IW(LKOLD) = kold;
  IW(LNS) = ns;
  IW(LIPHASE) = iphase;
  IW(LJCALC) = jcalc;
  return outcome;
}
}

/* ------------------------------------------------------------ roots */

/* Y and YPRIME (the caller's arrays) at time x from the history. */
static void interpolate_at(DASKR_CALL* c, double x) {
  double tn = RW(LTN);
  int kold = IW(LKOLD);
  if (kold == 0) {
    /* before the first step the history is y and h y' */
    double* phi1 = phi_col(c, 1);
    double* phi2 = phi_col(c, 2);
    double h = RW(LPSI);
    for (int i = 0; i < c->neq; ++i) {
      c->y[i] = phi1[i] + (x - tn) / h * phi2[i];
      c->yp[i] = phi2[i] / h;
    }
    return;
  }
  _daskr_ddatrp_(&tn, &x, c->y, c->yp, &c->neq, &kold, c->rwork + c->lphi, &RW(LPSI));
}

static void eval_roots(DASKR_CALL* c, double x, double* r) {
  IW(LNRTE) += 1;
  c->rt(&c->neq, &x, c->y, c->yp, &c->nrt, r, c->rpar, c->ipar);
}

/* Index of the sign change between r0 and r1 whose secant root lies nearest
 * to the left end, or -1; *zero tells whether some r1 is exactly zero while
 * its r0 is not. */
static int sign_change(int nrt, const double* r0, const double* r1, int* zero) {
  int imax = -1;
  double tmax = 0.0;
  *zero = 0;
  for (int i = 0; i < nrt; ++i) {
    if (r1[i] == 0.0) {
      if (r0[i] != 0.0) *zero = 1;
      continue;
    }
    if (r0[i] == 0.0 || (r0[i] < 0.0) == (r1[i] < 0.0)) continue;
    double t2 = fabs(r1[i] / (r1[i] - r0[i]));
    if (imax < 0 || t2 > tmax) {
      tmax = t2;
      imax = i;
    }
  }
  return imax;
}

extern "C" {

/* The first root of the root functions in (x0, x1], with R0 and R1 their
 * values at the ends, by regula falsi with the Illinois change. On a root
 * (return 1) *xroot is the point on the far side of it, within hmin, rx the
 * values there, and JROOT tells which functions cross and how. */
int _daskr_droots_(DASKR_CALL* c, double hmin, double* x0, double* x1, double* r0, double* r1, double* rx,
                   double* xroot) {
  int nrt = c->nrt;
  int zero = 0;
  int imax = sign_change(nrt, r0, r1, &zero);
  if (imax < 0 && !zero) return 0;
  double left = *x0, right = *x1;
  /* rx holds the right end's values, r0 the left end's, as the search runs */
  for (int i = 0; i < nrt; ++i) rx[i] = r1[i];
  if (imax >= 0) {
    double* r2 = r1; /* the right end's values move into r1 as trial values */
    double weight = 1.0;
    int last = 0;
    while (fabs(right - left) > hmin) {
      double x2 = right - (right - left) * rx[imax] / (rx[imax] - weight * r0[imax]);
      double span = fabs(right - left);
      if (fabs(x2 - left) < 0.5 * hmin) {
        double fraction = span / hmin > 5.0 ? 0.1 : 0.5 / (span / hmin);
        x2 = left + fraction * (right - left);
      }
      if (fabs(right - x2) < 0.5 * hmin) {
        double fraction = span / hmin > 5.0 ? 0.1 : 0.5 / (span / hmin);
        x2 = right - fraction * (right - left);
      }
      interpolate_at(c, x2);
      eval_roots(c, x2, r2);
      int zero2 = 0;
      int i2 = sign_change(nrt, r0, r2, &zero2);
      if (i2 >= 0) {
        right = x2;
        for (int i = 0; i < nrt; ++i) rx[i] = r2[i];
        imax = i2;
        weight = last == 1 ? weight * 0.5 : 1.0;
        last = 1;
      } else if (zero2) {
        right = x2;
        for (int i = 0; i < nrt; ++i) rx[i] = r2[i];
        break;
      } else {
        left = x2;
        for (int i = 0; i < nrt; ++i) r0[i] = r2[i];
        imax = sign_change(nrt, r0, rx, &zero2);
        if (imax < 0) break;
        weight = last == 2 ? weight * 2.0 : 1.0;
        last = 2;
      }
    }
  }
  for (int i = 0; i < nrt; ++i) {
    c->jroot[i] = 0;
    if (r0[i] == 0.0) continue;
    if (rx[i] == 0.0 || (r0[i] < 0.0) != (rx[i] < 0.0)) c->jroot[i] = r0[i] < 0.0 ? 1 : -1;
  }
  *x0 = left;
  *x1 = right;
  *xroot = right;
  return 1;
}

/* Root checks: job 1 at the start of a first call, 2 at the start of a
 * continuation call, 3 after each step. Returns 1 with *t at a root (Y and
 * YPRIME there), 0 without, -1 when the functions are zero at two very close
 * points of the start (job 1). */
int _daskr_drchek_(DASKR_CALL* c, int job, double* t) {
  int nrt = c->nrt;
  double* r0 = c->rwork + c->lr0;
  double* r1 = c->rwork + c->lr1;
  double* rx = c->rwork + c->lrx;
  double tn = RW(LTN), h = RW(LH);
  double hming = 100.0 * RW(LROUND) * (fabs(tn) + fabs(h));
  double t0 = RW(LT0);

  if (job == 1) {
    t0 = tn;
    eval_roots(c, t0, r0);
    int anyzero = 0;
    for (int i = 0; i < nrt; ++i) anyzero |= r0[i] == 0.0;
    if (anyzero) {
      double t1 = t0 + fmax(hming / fabs(h), 0.1) * h;
      interpolate_at(c, t1);
      eval_roots(c, t1, r1);
      for (int i = 0; i < nrt; ++i)
        if (r0[i] == 0.0 && r1[i] == 0.0) {
          RW(LT0) = t1;
          return -1;
        }
      t0 = t1;
      for (int i = 0; i < nrt; ++i) r0[i] = r1[i];
      /* back to the start values */
      double* phi1 = phi_col(c, 1);
      double* phi2 = phi_col(c, 2);
      for (int i = 0; i < c->neq; ++i) {
        c->y[i] = phi1[i];
        c->yp[i] = phi2[i] / h;
      }
    }
    RW(LT0) = t0;
    IW(LIRFND) = 0;
    return 0;
  }

  double t1;
  if (job == 2) {
    if (IW(LIRFND) == 1) {
      IW(LIRFND) = 0;
      interpolate_at(c, t0);
      eval_roots(c, t0, r0);
      int anyzero = 0;
      for (int i = 0; i < nrt; ++i) anyzero |= r0[i] == 0.0;
      if (anyzero) {
        t1 = t0 + fmax(hming / fabs(h), 0.1) * h;
        if ((t1 - tn) * h > 0.0) t1 = tn;
        interpolate_at(c, t1);
        eval_roots(c, t1, r1);
        int again = 0;
        for (int i = 0; i < nrt; ++i) {
          c->jroot[i] = 0;
          if (r0[i] == 0.0 && r1[i] == 0.0) {
            c->jroot[i] = 1;
            again = 1;
          }
        }
        t0 = t1;
        for (int i = 0; i < nrt; ++i) r0[i] = r1[i];
        RW(LT0) = t0;
        if (again) {
          IW(LIRFND) = 1;
          *t = t1;
          return 1;
        }
      }
    }
    if ((tn - t0) * h <= 0.0) return 0;
    /* the part of the last step beyond the previous return */
    t1 = tn;
    if ((c->tout - tn) * h < 0.0 && (c->tout - t0) * h > 0.0) t1 = c->tout;
    interpolate_at(c, t1);
  } else {
    t1 = tn;
    if ((c->tout - tn) * h < 0.0 && (c->tout - t0) * h > 0.0) {
      t1 = c->tout;
      interpolate_at(c, t1);
    }
  }
  eval_roots(c, t1, r1);
  double xroot = t1, left = t0, right = t1;
  if (_daskr_droots_(c, hming, &left, &right, r0, r1, rx, &xroot)) {
    interpolate_at(c, xroot);
    for (int i = 0; i < nrt; ++i) r0[i] = rx[i];
    RW(LT0) = xroot;
    IW(LIRFND) = 1;
    *t = xroot;
    return 1;
  }
  for (int i = 0; i < nrt; ++i) r0[i] = r1[i];
  RW(LT0) = t1;
  IW(LIRFND) = 0;
  return 0;
}
}

/* ------------------------------------------------------------ Krylov linear algebra */

/* Scale of the Krylov space: D = WT / sqrt(NEQ), so that Euclidean norms
 * there are the weighted root-mean-square norms of the solver. */
static double kscale(DASKR_CALL* c, double* wt, int i) { return wt[i] * RW(LRSQRN); }

static int preconditioned(DASKR_CALL* c) { return c->info[14] == 1; }

extern "C" {

/* z = D P^-1 A D^-1 v, the product by a difference quotient of RES about the
 * current Y, YPRIME (whose residual is in SAVR). */
void _daskr_datv_(DASKR_CALL* c, double* v, double* z, double t, double cj, double* wt, double eplin, int* ires,
                  int* ier) {
  int neq = c->neq;
  double* u = c->rwork + c->lz;
  double* ysave = c->rwork + c->lysave;
  double* ypsave = c->rwork + c->lypsave;
  double* savr = c->rwork + c->lsavr;
  *ires = 0;
  *ier = 0;
  for (int i = 0; i < neq; ++i) {
    u[i] = v[i] / kscale(c, wt, i);
    ysave[i] = c->y[i];
    ypsave[i] = c->yp[i];
    c->y[i] += u[i];
    c->yp[i] += cj * u[i];
  }
  IW(LNRE) += 1;
  c->res(&t, c->y, c->yp, &cj, z, ires, c->rpar, c->ipar);
  for (int i = 0; i < neq; ++i) {
    c->y[i] = ysave[i];
    c->yp[i] = ypsave[i];
  }
  if (*ires < 0) return;
  for (int i = 0; i < neq; ++i) z[i] -= savr[i];
  if (preconditioned(c)) {
    IW(LNPS) += 1;
    c->psol(&c->neq, &t, c->y, c->yp, savr, c->rwork + c->lwk, &cj, wt, c->rwork + c->lwp, c->iwork + c->lpvt, z,
            &eplin, ier, c->rpar, c->ipar);
    if (*ier != 0) return;
  }
  for (int i = 0; i < neq; ++i) z[i] *= kscale(c, wt, i);
}

/* QR factorisation by Givens rotations of the (n+1) x n upper Hessenberg
 * matrix a: ijob 1 factors all n columns, 2 brings in column n only. The
 * rotations are kept as (cos, sin) pairs in q; info is the first zero
 * diagonal of R, else 0. */
void _daskr_dheqr_(double* a, int lda, int n, double* q, int* info, int ijob) {
  *info = 0;
  int first = ijob == 1 ? 1 : n;
  for (int k = first; k <= n; ++k) {
    double* col = a + (long)(k - 1) * lda;
    /* earlier rotations on this column */
    for (int j = 1; j < k; ++j) {
      double cs = q[2 * j - 2], sn = q[2 * j - 1];
      double t1 = col[j - 1], t2 = col[j];
      col[j - 1] = cs * t1 - sn * t2;
      col[j] = sn * t1 + cs * t2;
    }
    double t1 = col[k - 1], t2 = col[k];
    double cs, sn;
    if (t2 == 0.0) {
      cs = 1.0;
      sn = 0.0;
    } else if (fabs(t2) >= fabs(t1)) {
      double t = t1 / t2;
      sn = -1.0 / sqrt(1.0 + t * t);
      cs = -sn * t;
    } else {
      double t = t2 / t1;
      cs = 1.0 / sqrt(1.0 + t * t);
      sn = -cs * t;
    }
    q[2 * k - 2] = cs;
    q[2 * k - 1] = sn;
    col[k - 1] = cs * t1 - sn * t2;
    col[k] = 0.0;
    if (col[k - 1] == 0.0 && *info == 0) *info = k;
  }
}

/* Least squares with the factors of _daskr_dheqr_: b (n + 1 long) is rotated
 * and its first n entries replaced by the solution. */
void _daskr_dhels_(double* a, int lda, int n, double* q, double* b) {
  for (int k = 1; k <= n; ++k) {
    double cs = q[2 * k - 2], sn = q[2 * k - 1];
    double t1 = b[k - 1], t2 = b[k];
    b[k - 1] = cs * t1 - sn * t2;
    b[k] = sn * t1 + cs * t2;
  }
  for (int k = n; k >= 1; --k) {
    b[k - 1] /= a[(k - 1) + (long)(k - 1) * lda];
    double t = -b[k - 1];
    for (int i = 0; i < k - 1; ++i) b[i] += t * a[i + (long)(k - 1) * lda];
  }
}

/* Orthogonalises vnew against the last kmp of the ll basis vectors v
 * (modified Gram-Schmidt, a second pass when the norm collapses), puts the
 * coefficients into column ll of hes and the norm left into *snormw. */
void _daskr_dorth_(double* vnew, double* v, double* hes, int n, int ll, int ldhes, int kmp, double* snormw) {
  int one = 1;
  double vnrm = _daskr_dnrm2_(&n, vnew, &one);
  int i0 = ll - kmp + 1 > 1 ? ll - kmp + 1 : 1;
  double* hcol = hes + (long)(ll - 1) * ldhes;
  for (int i = i0; i <= ll; ++i) {
    double* vi = v + (long)(i - 1) * n;
    hcol[i - 1] = _daskr_ddot_(&n, vi, &one, vnew, &one);
    double minus = -hcol[i - 1];
    _daskr_daxpy_(&n, &minus, vi, &one, vnew, &one);
  }
  *snormw = _daskr_dnrm2_(&n, vnew, &one);
  if (vnrm + 0.001 * *snormw != vnrm) return;
  for (int i = i0; i <= ll; ++i) {
    double* vi = v + (long)(i - 1) * n;
    double tem = -_daskr_ddot_(&n, vi, &one, vnew, &one);
    if (hcol[i - 1] + 0.001 * tem == hcol[i - 1]) continue;
    hcol[i - 1] -= tem;
    _daskr_daxpy_(&n, &tem, vi, &one, vnew, &one);
  }
  *snormw = _daskr_dnrm2_(&n, vnew, &one);
}

/* Scaled preconditioned GMRES with restarts for A x = b. iflag: 0 converged
 * (weighted residual norm <= eplin), 1 not converged, 2 RES failed (ires),
 * 3 PSOL failed recoverably, -1 PSOL failed for good. */
void _daskr_dspigm_(DASKR_CALL* c, double t, double cj, double* wt, double* b, double* x, double eplin, int* lgmr,
                    int* iflag, int* ires) {
  int neq = c->neq, maxl = c->maxl, ldh = maxl + 1;
  double* v = c->rwork + c->lv;
  double* hes = c->rwork + c->lhes;
  double* q = c->rwork + c->lq;
  double* xs = c->rwork + c->lxs;
  double* c0 = c->rwork + c->lc0;
  double* savr = c->rwork + c->lsavr;
  double* g = c->rwork + c->lg;
  int one = 1, ier = 0;
  *ires = 0;
  *lgmr = 0;
  for (int i = 0; i < neq; ++i) {
    c0[i] = b[i];
    x[i] = 0.0;
    xs[i] = 0.0;
  }
  if (preconditioned(c)) {
    IW(LNPS) += 1;
    c->psol(&c->neq, &t, c->y, c->yp, savr, c->rwork + c->lwk, &cj, wt, c->rwork + c->lwp, c->iwork + c->lpvt,
            c0, &eplin, &ier, c->rpar, c->ipar);
    if (ier != 0) {
      *iflag = ier < 0 ? -1 : 3;
      return;
    }
  }
  for (int i = 0; i < neq; ++i) c0[i] *= kscale(c, wt, i);
  for (int i = 0; i < neq; ++i) v[i] = c0[i];
  double rnrm = _daskr_dnrm2_(&neq, v, &one);
  if (rnrm <= eplin) {
    *iflag = 0;
    return;
  }
  for (int restart = 0; restart <= c->nrmax; ++restart) {
    for (int i = 0; i < neq; ++i) v[i] /= rnrm;
    for (int i = 0; i <= maxl; ++i) g[i] = 0.0;
    g[0] = rnrm;
    int ll = 0;
    double rho = rnrm;
    for (ll = 1; ll <= maxl; ++ll) {
      double* vl = v + (long)(ll - 1) * neq;
      double* vnext = v + (long)ll * neq;
      _daskr_datv_(c, vl, vnext, t, cj, wt, eplin, ires, &ier);
      IW(LNLI) += 1;
      if (*ires < 0) {
        *iflag = 2;
        return;
      }
      if (ier != 0) {
        *iflag = ier < 0 ? -1 : 3;
        return;
      }
      double snormw = 0.0;
      _daskr_dorth_(vnext, v, hes, neq, ll, ldh, c->kmp, &snormw);
      hes[ll + (long)(ll - 1) * ldh] = snormw;
      int info = 0;
      _daskr_dheqr_(hes, ldh, ll, q, &info, ll == 1 ? 1 : 2);
      if (info != 0) {
        /* singular: keep what the earlier columns give */
        --ll;
        break;
      }
      double cs = q[2 * ll - 2], sn = q[2 * ll - 1];
      double t1 = g[ll - 1];
      g[ll - 1] = cs * t1;
      g[ll] = sn * t1;
      rho = fabs(g[ll]);
      if (rho <= eplin || ll == maxl || snormw == 0.0) break;
      for (int i = 0; i < neq; ++i) vnext[i] /= snormw;
    }
    if (ll > maxl) ll = maxl;
    *lgmr = ll;
    if (ll > 0) {
      double* yv = g + maxl + 1;
      for (int i = 0; i <= ll; ++i) yv[i] = i == 0 ? rnrm : 0.0;
      _daskr_dhels_(hes, ldh, ll, q, yv);
      for (int j = 0; j < ll; ++j) {
        double* vj = v + (long)j * neq;
        for (int i = 0; i < neq; ++i) xs[i] += yv[j] * vj[i];
      }
    }
    if (rho <= eplin || restart == c->nrmax || ll == 0) {
      for (int i = 0; i < neq; ++i) x[i] = xs[i] / kscale(c, wt, i);
      *iflag = rho <= eplin ? 0 : 1;
      return;
    }
    /* restart from the true residual c0 - C xs */
    _daskr_datv_(c, xs, v, t, cj, wt, eplin, ires, &ier);
    if (*ires < 0) {
      *iflag = 2;
      return;
    }
    if (ier != 0) {
      *iflag = ier < 0 ? -1 : 3;
      return;
    }
    for (int i = 0; i < neq; ++i) v[i] = c0[i] - v[i];
    rnrm = _daskr_dnrm2_(&neq, v, &one);
    if (rnrm <= eplin) {
      for (int i = 0; i < neq; ++i) x[i] = xs[i] / kscale(c, wt, i);
      *iflag = 0;
      return;
    }
  }
  *iflag = 1;
}

/* One Krylov linear solve: delta := A^-1 delta (approximately). ier 0 done,
 * 1 not converged or recoverable preconditioner failure, -1 PSOL failed for
 * good; ires from RES. */
void _daskr_dslvk_(DASKR_CALL* c, double t, double cj, double* wt, double* delta, double eplin, int* ires,
                   int* ier) {
  int lgmr = 0, iflag = 0;
  *ier = 0;
  /* the solution may overwrite the right-hand side: it is copied first */
  _daskr_dspigm_(c, t, cj, wt, delta, delta, eplin, &lgmr, &iflag, ires);
  if (iflag == 0) return;
  if (iflag == 1) {
    IW(LNCFL) += 1;
    *ier = 1;
  } else if (iflag == 3) {
    *ier = 1;
  } else if (iflag == -1) {
    *ier = -1;
  } else {
    *ier = 1; /* RES failed: *ires tells how */
  }
}
}

/* ------------------------------------------------------------ Krylov corrector */

extern "C" {

/* Newton iteration of a step with Krylov linear solves. */
int _daskr_dnsk_(DASKR_CALL* c, double t, double cj, double pnorm, double* s, int* iernew) {
  int neq = c->neq;
  double* y = c->y;
  double* yp = c->yp;
  double* delta = c->rwork + c->ldelta;
  double* e = c->rwork + c->le;
  double* savr = c->rwork + c->lsavr;
  double* wt = wt_of(c);
  double epcon = RW(LEPCON);
  double eplin = RW(LEPLI) * epcon;
  double oldnrm = 0.0;
  int ires = 0;
  *iernew = 0;
  for (int m = 0;; ++m) {
    IW(LNNI) += 1;
    for (int i = 0; i < neq; ++i) savr[i] = delta[i];
    int ier = 0;
    _daskr_dslvk_(c, t, cj, wt, delta, eplin, &ires, &ier);
    if (ires < 0) return ires == -2 ? NLS_RES_STOP : NLS_RES_RETRY;
    if (ier < 0) return NLS_PSOL_FATAL;
    if (ier > 0) return NLS_LINEAR;
    const int outcome = newton_update(c, m, y, yp, e, delta, wt, cj, pnorm, epcon, &oldnrm, s);
    if (outcome != NLS_CONTINUE) return outcome;
    IW(LNRE) += 1;
    c->res(&t, y, yp, &cj, delta, &ires, c->rpar, c->ipar);
    if (ires < 0) {
      *iernew = ires;
      return ires == -2 ? NLS_RES_STOP : NLS_RES_RETRY;
    }
  }
}

/* The preconditioner setup through the Krylov JAC (INFO(15) = 1). */
static int krylov_setup(DASKR_CALL* c, double t, double h, double cj, int* ires) {
  int ier = 0;
  IW(LNJE) += 1;
  DASKR_KJAC kjac = reinterpret_cast<DASKR_KJAC>(reinterpret_cast<void (*)(void)>(c->jac));
  kjac(c->res, ires, &c->neq, &t, c->y, c->yp, wt_of(c), c->rwork + c->ldelta, c->rwork + c->lwk, &h, &cj,
       c->rwork + c->lwp, c->iwork + c->lpvt, &ier, c->rpar, c->ipar);
  return ier;
}

/* The nonlinear solve of a step (Krylov method). */
int _daskr_dnedk_(DASKR_CALL* c, double t, double h, double cj, double pnorm, int* jcalc) {
  int neq = c->neq;
  double* y = c->y;
  double* yp = c->yp;
  double* delta = c->rwork + c->ldelta;
  double* e = c->rwork + c->le;
  for (;;) {
    int ires = 0;
    IW(LNRE) += 1;
    c->res(&t, y, yp, &cj, delta, &ires, c->rpar, c->ipar);
    if (ires < 0) return ires == -2 ? NLS_RES_STOP : NLS_RES_RETRY;
    for (int i = 0; i < neq; ++i) e[i] = 0.0;
    if (*jcalc == -1) {
      *jcalc = 1;
      RW(LCJOLD) = cj;
      RW(LS) = 100.0;
      if (preconditioned(c)) {
        int ier = krylov_setup(c, t, h, cj, &ires);
        if (ires < 0) return ires == -2 ? NLS_RES_STOP : NLS_RES_RETRY;
        if (ier != 0) return NLS_PREC_SETUP;
      }
    }
    double s = RW(LS);
    int iernew = 0;
    int result = _daskr_dnsk_(c, t, cj, pnorm, &s, &iernew);
    RW(LS) = s;
    if (result == NLS_OK) {
      double rlx = 1.0;
      if (corrector_constraints(c, &rlx)) {
        RW(LRLX) = rlx;
        return NLS_CONSTRAINT;
      }
      return NLS_OK;
    }
    if ((result != NLS_NONCONVERGED && result != NLS_LINEAR) || *jcalc == 1 || !preconditioned(c)) return result;
    for (int i = 0; i < neq; ++i) {
      y[i] -= e[i];
      yp[i] -= cj * e[i];
    }
    *jcalc = -1;
  }
}
}

/* ------------------------------------------------------------ initial values */

/* Work vectors of the initial-value calculation, in the difference history
 * (unused before the first step): the current point, the direction, the
 * trial residual. */
static double* ic_y0(DASKR_CALL* c) { return phi_col(c, 1); }
static double* ic_yp0(DASKR_CALL* c) { return phi_col(c, 2); }
static double* ic_p(DASKR_CALL* c) { return phi_col(c, 3); }
static double* ic_r(DASKR_CALL* c) { return phi_col(c, 4); }

static void ic_trace(DASKR_CALL* c, const char* text, int ni, int i1, int nr, double r1, double r2) {
  if (c->info[17] == 2) daskr_message(0, text, ni, i1, 0, nr, r1, r2);
}

extern "C" {

/* The trial point of the line search: from (y0, yp0) along -lambda p, on the
 * algebraic Y and differential YPRIME (icopt 1) or on all of Y (icopt 2). */
void _daskr_dyypnw_(DASKR_CALL* c, double* y0, double* yp0, double* p, double lambda, double cj, int icopt,
                    double* ynew, double* ypnew) {
  int neq = c->neq;
  if (icopt == 1) {
    int* id = id_of(c);
    for (int i = 0; i < neq; ++i) {
      if (id[i] < 0) {
        ynew[i] = y0[i] - lambda * p[i];
        ypnew[i] = yp0[i];
      } else {
        ynew[i] = y0[i];
        ypnew[i] = yp0[i] - lambda * cj * p[i];
      }
    }
    return;
  }
  for (int i = 0; i < neq; ++i) {
    ynew[i] = y0[i] - lambda * p[i];
    ypnew[i] = yp0[i];
  }
}

/* Norm of the Newton correction at (ynew, ypnew) (the caller's arrays):
 * r = A^-1 F there. */
void _daskr_dfnrmd_(DASKR_CALL* c, double t, double cj, double* ynew, double* ypnew, double* wt, double* r,
                    double* fnorm, int* ires) {
  *ires = 0;
  IW(LNRE) += 1;
  c->res(&t, ynew, ypnew, &cj, r, ires, c->rpar, c->ipar);
  if (*ires < 0) return;
  _daskr_dslvd_(c, r);
  *fnorm = wnorm(c, r, wt);
}

/* The same with a Krylov solve. ier as from _daskr_dslvk_. */
void _daskr_dfnrmk_(DASKR_CALL* c, double t, double cj, double* ynew, double* ypnew, double* wt, double* r,
                    double* fnorm, int* ires, int* ier) {
  *ires = 0;
  *ier = 0;
  IW(LNRE) += 1;
  c->res(&t, ynew, ypnew, &cj, r, ires, c->rpar, c->ipar);
  if (*ires < 0) return;
  double* savr = c->rwork + c->lsavr;
  for (int i = 0; i < c->neq; ++i) savr[i] = r[i];
  _daskr_dslvk_(c, t, cj, wt, r, RW(LEPLI) * RW(LEPCON), ires, ier);
  if (*ires < 0 || *ier != 0) return;
  *fnorm = wnorm(c, r, wt);
}
}

/* The line search shared by the two methods: iret 0 accepted (Y, YPRIME,
 * p and fnrm at the new point), 1 no acceptable step, 2 RES said stop,
 * 3 PSOL failed for good. */
static void ic_line_search(DASKR_CALL* c, double t, double cj, double* p, double* fnrm, int icopt, int* iret,
                           int krylov) {
  int neq = c->neq;
  double* wt = wt_of(c);
  double* y0 = ic_y0(c);
  double* yp0 = ic_yp0(c);
  double* r = ic_r(c);
  const char* name = krylov ? "DLINSK" : "DLINSD";
  char text[80];
  for (int i = 0; i < neq; ++i) {
    y0[i] = c->y[i];
    yp0[i] = c->yp[i];
  }
  double pnrm = wnorm(c, p, wt);
  snprintf(text, sizeof text, "------ IN ROUTINE %s-- PNRM = (R1)", name);
  ic_trace(c, text, 0, 0, 1, pnrm, 0.0);
  double lambda = 1.0;
  if (c->info[9] == 1 || c->info[9] == 3) {
    _daskr_dyypnw_(c, y0, yp0, p, 1.0, cj, icopt, c->y, c->yp);
    double rlx = 1.0;
    int violated = 0, ivar = 0;
    _daskr_dcnstr_(neq, y0, c->y, icnstr_of(c), 0.99, &rlx, &violated, &ivar);
    if (violated) {
      lambda = rlx;
      ic_trace(c, "------ CONSTRAINT VIOL., PNRM = (R1), INDEX = (I1)", 1, ivar, 1, pnrm, 0.0);
    }
  }
  double rl = 0.0;
  for (int i = 0; i < neq; ++i) {
    double base = icopt == 1 && id_of(c)[i] > 0 ? fabs(yp0[i]) : fabs(y0[i]);
    double ratio = fabs(p[i]) / fmax(base, 1.0 / wt[i]);
    if (ratio > rl) rl = ratio;
  }
  double minlam = rl > 0.0 ? RW(LSTOL) / rl : 0.0;
  int lsoff = IW(LLSOFF) == 1;
  for (;;) {
    _daskr_dyypnw_(c, y0, yp0, p, lambda, cj, icopt, c->y, c->yp);
    double fnew = 0.0;
    int ires = 0, ier = 0;
    if (krylov)
      _daskr_dfnrmk_(c, t, cj, c->y, c->yp, wt, r, &fnew, &ires, &ier);
    else
      _daskr_dfnrmd_(c, t, cj, c->y, c->yp, wt, r, &fnew, &ires);
    if (ires == -2) {
      *iret = 2;
      return;
    }
    if (ier < 0) {
      *iret = 3;
      return;
    }
    int usable = ires == 0 && ier == 0;
    ic_trace(c, "------ LAMBDA = (R1)", 0, 0, 1, lambda, 0.0);
    if (usable) ic_trace(c, "------ NORM(F1) = (R1),  NORM(F1NEW) = (R2)", 0, 0, 2, *fnrm, fnew);
    if (usable && (lsoff || fnew * fnew <= (1.0 - 2.0 * 1.0e-4 * lambda) * *fnrm * *fnrm)) {
      for (int i = 0; i < neq; ++i) p[i] = r[i];
      *fnrm = fnew;
      snprintf(text, sizeof text, "------ LEAVING ROUTINE %s, FNRM = (R1)", name);
      ic_trace(c, text, 0, 0, 1, fnew, 0.0);
      *iret = 0;
      return;
    }
    if (lsoff && usable) break;
    lambda *= 0.5;
    if (lambda < minlam) {
      ic_trace(c, "------ MIN. LAMBDA = (R1)", 0, 0, 1, minlam, 0.0);
      break;
    }
  }
  for (int i = 0; i < neq; ++i) {
    c->y[i] = y0[i];
    c->yp[i] = yp0[i];
  }
  *iret = 1;
}

/* Newton iteration with line search for the initial values, from the
 * direction p (already A^-1 F) and its norm: 0 converged, 1 not (a new
 * matrix may help), 2 RES said stop, 3 PSOL failed for good. */
static int ic_newton(DASKR_CALL* c, double t, double cj, int icopt, double tol, double* fnrm, int krylov) {
  double* p = ic_p(c);
  if (*fnrm <= tol) return 0;
  double oldfnrm = *fnrm;
  for (int m = 0; m < IW(LMXNIT); ++m) {
    IW(LNNI) += 1;
    int iret = 0;
    ic_line_search(c, t, cj, p, fnrm, icopt, &iret, krylov);
    if (iret != 0) return iret;
    if (*fnrm <= tol) return 0;
    if (*fnrm / oldfnrm > 0.8) return 1;
    oldfnrm = *fnrm;
  }
  return 1;
}

extern "C" {

void _daskr_dlinsd_(DASKR_CALL* c, double t, double cj, double* p, double* fnrm, int icopt, int* iret) {
  ic_line_search(c, t, cj, p, fnrm, icopt, iret, 0);
}

void _daskr_dlinsk_(DASKR_CALL* c, double t, double cj, double* p, double* fnrm, int icopt, int* iret) {
  ic_line_search(c, t, cj, p, fnrm, icopt, iret, 1);
}

int _daskr_dnsid_(DASKR_CALL* c, double t, double cj, int icopt, double tol, double* fnrm) {
  return ic_newton(c, t, cj, icopt, tol, fnrm, 0);
}

int _daskr_dnsik_(DASKR_CALL* c, double t, double cj, int icopt, double tol, double* fnrm) {
  return ic_newton(c, t, cj, icopt, tol, fnrm, 1);
}

/* Initial values with the direct method for one value of cj: up to MXNJ
 * matrices. 0 done, 1 failed, 2 RES said stop. */
int _daskr_ddasid_(DASKR_CALL* c, double t, double cj, int icopt) {
  double* wt = wt_of(c);
  double* p = ic_p(c);
  double tol = RW(LEPIN) * RW(LEPCON);
  double h = icopt == 1 ? 1.0 / cj : RW(LH);
  for (int nj = 0; nj < IW(LMXNJ); ++nj) {
    int ires = 0, ier = 0;
    IW(LNRE) += 1;
    c->res(&t, c->y, c->yp, &cj, c->rwork + c->ldelta, &ires, c->rpar, c->ipar);
    if (ires == -2) return 2;
    if (ires < 0) return 1;
    _daskr_dmatd_(c, t, h, cj, &ier, &ires);
    if (ires == -2) return 2;
    if (ires < 0 || ier != 0) return 1;
    double* delta = c->rwork + c->ldelta;
    for (int i = 0; i < c->neq; ++i) p[i] = delta[i];
    _daskr_dslvd_(c, p);
    double fnrm = wnorm(c, p, wt);
    int result = _daskr_dnsid_(c, t, cj, icopt, tol, &fnrm);
    if (result == 0 || result == 2) return result;
  }
  return 1;
}

/* The same with the Krylov method: the preconditioner is set up anew for
 * each of up to MXNJ attempts. 0 done, 1 failed, 2 RES said stop, 3 PSOL
 * failed for good. */
int _daskr_ddasik_(DASKR_CALL* c, double t, double cj, int icopt) {
  double* wt = wt_of(c);
  double* p = ic_p(c);
  double tol = RW(LEPIN) * RW(LEPCON);
  double h = icopt == 1 ? 1.0 / cj : RW(LH);
  for (int nj = 0; nj < IW(LMXNJ); ++nj) {
    int ires = 0, ier = 0;
    IW(LNRE) += 1;
    c->res(&t, c->y, c->yp, &cj, c->rwork + c->ldelta, &ires, c->rpar, c->ipar);
    if (ires == -2) return 2;
    if (ires < 0) return 1;
    if (preconditioned(c)) {
      ier = krylov_setup(c, t, h, cj, &ires);
      if (ires == -2) return 2;
      if (ires < 0 || ier != 0) return 1;
    }
    double fnrm = 0.0;
    _daskr_dfnrmk_(c, t, cj, c->y, c->yp, wt, p, &fnrm, &ires, &ier);
    if (ires == -2) return 2;
    if (ier < 0) return 3;
    if (ires < 0 || ier != 0) continue;
    int result = _daskr_dnsik_(c, t, cj, icopt, tol, &fnrm);
    if (result == 0 || result >= 2) return result;
  }
  return 1;
}

/* Driver of the initial-value calculation: icopt 1 (given the differential
 * Y, find the algebraic Y and the differential YPRIME) tries up to MXNH
 * values of the artificial step h; icopt 2 (given YPRIME, find Y) one.
 * Returns 0 or the IDID of the failure. */
int _daskr_ddasic_(DASKR_CALL* c, double t, double* h, int icopt) {
  int tries = icopt == 1 ? IW(LMXNH) : 1;
  for (int nh = 0; nh < tries; ++nh) {
    double cj = icopt == 1 ? 1.0 / *h : 0.0;
    int result = c->kind == 2 ? _daskr_ddasik_(c, t, cj, icopt) : _daskr_ddasid_(c, t, cj, icopt);
    if (result == 0) return 0;
    if (result == 2) return -11;
    if (result == 3) return -13;
    *h *= 0.1;
  }
  return -12;
}
}

/* ------------------------------------------------------------ driver */

static void message2(const char* a, const char* b, int nr, double r1, double r2) {
  daskr_message(1, a, 0, 0, 0, nr, r1, r2);
  daskr_text(b);
}

/* The lines of a failed integration. */
static void failure_message(int idid, double tn, double h) {
  const char* head = "DASKR--  AT T (=R1) AND STEPSIZE H (=R2) THE";
  switch (idid) {
    case -1:
      daskr_message(1, "DASKR--  AT CURRENT T (=R1)  500 STEPS", 0, 0, 0, 1, tn, 0.0);
      daskr_text("DASKR--  TAKEN ON THIS CALL BEFORE REACHING TOUT");
      break;
    case -3:
      daskr_message(1, "DASKR--  AT T (=R1) SOME ELEMENT OF WT", 0, 0, 0, 1, tn, 0.0);
      daskr_text("DASKR--  HAS BECOME .LE. 0.0");
      break;
    case -5: message2(head, "DASKR--  PRECONDITIONER HAD REPEATED FAILURES.", 2, tn, h); break;
    case -6: message2(head, "DASKR--  ERROR TEST FAILED REPEATEDLY OR WITH ABS(H)=HMIN", 2, tn, h); break;
    case -7:
      message2(head, "DASKR--  NONLINEAR SOLVER FAILED TO CONVERGE", 2, tn, h);
      daskr_text("DASKR--  REPEATEDLY OR WITH ABS(H)=HMIN");
      break;
    case -8: message2(head, "DASKR--  ITERATION MATRIX IS SINGULAR.", 2, tn, h); break;
    case -9:
      message2(head, "DASKR--  NONLINEAR SOLVER COULD NOT CONVERGE.", 2, tn, h);
      daskr_text("DASKR--  ALSO, THE ERROR TEST FAILED REPEATEDLY.");
      break;
    case -10:
      message2(head, "DASKR--  NONLINEAR SYSTEM SOLVER COULD NOT CONVERGE", 2, tn, h);
      daskr_text("DASKR--  BECAUSE IRES WAS EQUAL TO MINUS ONE");
      break;
    case -11: message2("DASKR--  AT T (=R1) AND STEPSIZE H (=R2)", "DASKR--  IRES WAS EQUAL TO MINUS TWO", 2, tn, h); break;
    case -12:
      daskr_text(head);
      daskr_message(1, "DASKR--  INITIAL (Y,YPRIME) COULD NOT BE COMPUTED", 0, 0, 0, 2, tn, h);
      break;
    case -13: message2("DASKR--  AT T (=R1) AND STEPSIZE H (=R2)", "DASKR--  IER WAS NEGATIVE FROM PSOL", 2, tn, h); break;
    case -14: message2(head, "DASKR--  LINEAR SYSTEM SOLVER COULD NOT CONVERGE.", 2, tn, h); break;
    default: break;
  }
}

static int illegal(const char* text, int ni, int i1, int i2, int nr, double r1, double r2) {
  daskr_message(1, text, ni, i1, i2, nr, r1, r2);
  return -33;
}

/* Checks of the options that every call makes, and the layout they give.
 * Returns 0 or -33 after the message. */
static int check_options(DASKR_CALL* c, int lrw, int liw) {
  int* info = c->info;
  if (info[0] != 0 && info[0] != 1) return illegal("DASKR--  ELEMENT (=I1) OF INFO VECTOR IS NOT VALID", 1, 1, 0, 0, 0, 0);
  for (int i = 2; i <= 18; ++i) {
    int value = info[i - 1], top = 1;
    if (i == 10) top = 3;
    if (i == 11 || i == 18) top = 2;
    if (value < 0 || value > top)
      return illegal("DASKR--  ELEMENT (=I1) OF INFO VECTOR IS NOT VALID", 1, i, 0, 0, 0, 0);
  }
  if (c->neq <= 0) return illegal("DASKR--  NEQ (=I1) .LE. 0", 1, c->neq, 0, 0, 0, 0);
  /* the fixed inputs below IWORK(41) must be readable */
  if (liw < 40 || lrw < 60) {
    if (lrw < 60) return illegal("DASKR--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)", 2, 60, lrw, 0, 0, 0);
    return illegal("DASKR--  IWORK LENGTH NEEDED, LENIW (=I1), EXCEEDS LIW (=I2)", 2, 40, liw, 0, 0, 0);
  }
  c->mxord = 5;
  if (info[8] == 1) {
    if (IW(LMXORD) < 1 || IW(LMXORD) > 5)
      return illegal("DASKR--  MAXORD (=I1) NOT IN RANGE", 1, IW(LMXORD), 0, 0, 0, 0);
    c->mxord = IW(LMXORD);
  }
  c->kind = info[11] == 1 ? 2 : (info[5] == 1 ? 1 : 0);
  if (c->kind == 1) {
    if (IW(LML) < 0 || IW(LML) > c->neq)
      return illegal("DASKR--  ML (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ", 1, IW(LML), 0, 0, 0, 0);
    if (IW(LMU) < 0 || IW(LMU) > c->neq)
      return illegal("DASKR--  MU (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ", 1, IW(LMU), 0, 0, 0, 0);
  }
  if (c->kind == 2) {
    if (info[12] == 0) {
      c->maxl = c->neq < 5 ? c->neq : 5;
      c->kmp = c->maxl;
      c->nrmax = 5;
      RW(LEPLI) = 0.05;
    } else {
      c->maxl = IW(LMAXL);
      c->kmp = IW(LKMP);
      c->nrmax = IW(LNRMAX);
      if (c->maxl < 1 || c->maxl > c->neq)
        return illegal("DASKR--  MAXL (=I1) ILLEGAL. EITHER .LT. 1 OR .GT. NEQ", 1, c->maxl, 0, 0, 0, 0);
      if (c->kmp < 1 || c->kmp > c->maxl)
        return illegal("DASKR--  KMP (=I1) ILLEGAL. EITHER .LT. 1 OR .GT. MAXL", 1, c->kmp, 0, 0, 0, 0);
      if (c->nrmax < 0) return illegal("DASKR--  NRMAX (=I1) ILLEGAL. .LT. 0", 1, c->nrmax, 0, 0, 0, 0);
      if (RW(LEPLI) <= 0.0 || RW(LEPLI) >= 1.0)
        return illegal("DASKR--  EPLI (=R1) ILLEGAL. EITHER .LE. 0.D0 OR .GE. 1.D0", 0, 0, 0, 1, RW(LEPLI), 0);
    }
    c->lenwp = info[14] == 1 && IW(LLENWP) > 0 ? IW(LLENWP) : 0;
    c->leniwp = info[14] == 1 && IW(LLENIWP) > 0 ? IW(LLENIWP) : 0;
  }
  if (c->nrt < 0) return illegal("DASKR--  NRT (=I1) .LT. 0", 1, c->nrt, 0, 0, 0, 0);
  daskr_layout(c);
  IW(LLENIW) = c->leniw;
  IW(LLENRW) = c->lenrw;
  if (c->lenrw > lrw)
    return illegal("DASKR--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)", 2, c->lenrw, lrw, 0, 0, 0);
  if (c->leniw > liw)
    return illegal("DASKR--  IWORK LENGTH NEEDED, LENIW (=I1), EXCEEDS LIW (=I2)", 2, c->leniw, liw, 0, 0, 0);
  int nt = info[1] == 1 ? c->neq : 1;
  int nonzero = 0;
  for (int i = 0; i < nt; ++i)
    if (c->rtol[i] < 0.0) return illegal("DASKR--  SOME ELEMENT OF RTOL IS .LT. 0", 0, 0, 0, 0, 0, 0);
  for (int i = 0; i < nt; ++i)
    if (c->atol[i] < 0.0) return illegal("DASKR--  SOME ELEMENT OF ATOL IS .LT. 0", 0, 0, 0, 0, 0, 0);
  for (int i = 0; i < nt; ++i) nonzero |= c->rtol[i] > 0.0 || c->atol[i] > 0.0;
  if (!nonzero) return illegal("DASKR--  ALL ELEMENTS OF RTOL AND ATOL ARE ZERO", 0, 0, 0, 0, 0, 0);
  if (info[6] == 1 && RW(LHMAX) < 0.0) return illegal("DASKR--  HMAX (=R1) .LT. 0.0", 0, 0, 0, 1, RW(LHMAX), 0);
  return 0;
}

/* Checks and settings of a first call that touch the initial values and the
 * initial-value options. */
static int check_first_call(DASKR_CALL* c) {
  int* info = c->info;
  double uround = _daskr_d1mach_();
  if (info[16] == 1 && info[10] != 0) {
    int bad = IW(LMXNIT) <= 0 || IW(LMXNJ) <= 0 || IW(LLSOFF) < 0 || IW(LLSOFF) > 1 || RW(LSTOL) <= 0.0 ||
              RW(LEPIN) <= 0.0 || (info[10] == 1 && IW(LMXNH) <= 0);
    if (bad) return illegal("DASKR--  ONE OF THE INPUTS FOR INFO(17) = 1 IS ILLEGAL", 0, 0, 0, 0, 0, 0);
  } else {
    IW(LMXNIT) = c->kind == 2 ? 15 : 5;
    IW(LMXNJ) = c->kind == 2 ? 2 : 6;
    IW(LMXNH) = 5;
    IW(LLSOFF) = 0;
    RW(LSTOL) = pow(uround, 2.0 / 3.0);
    RW(LEPIN) = 0.01;
  }
  if (info[9] != 0) {
    int* icnstr = icnstr_of(c);
    for (int i = 0; i < c->neq; ++i)
      if (icnstr[i] < -2 || icnstr[i] > 2)
        return illegal("DASKR--  ILLEGAL IWORK VALUE FOR INFO(10) .NE. 0", 0, 0, 0, 0, 0, 0);
  }
  if (info[10] == 1 || info[15] == 1) {
    int* id = id_of(c);
    for (int i = 0; i < c->neq; ++i)
      if (id[i] != 1 && id[i] != -1) return illegal("DASKR--  ILLEGAL IWORK VALUE FOR INFO(11) .NE. 0", 0, 0, 0, 0, 0, 0);
  }
  if (info[9] != 0) {
    int iret = 0;
    _daskr_dcnst0_(c->neq, c->y, icnstr_of(c), &iret);
    if (iret != 0) return illegal("DASKR--  Y(I) AND IWORK(40+I) (I=I1) INCONSISTENT", 1, iret, 0, 0, 0, 0);
  }
  return 0;
}

/* Error weights from y (and the error-test weights); 0 or the failing index. */
static int new_weights(DASKR_CALL* c, double* y) {
  int ier = 0;
  double* wt = wt_of(c);
  _daskr_ddawts_(&c->neq, &c->info[1], c->rtol, c->atol, y, wt, c->rpar, c->ipar);
  _daskr_dinvwt_(&c->neq, wt, &ier);
  if (ier != 0) return ier;
  if (c->info[15] == 1) {
    double* vt = c->rwork + c->lvt;
    int* id = id_of(c);
    for (int i = 0; i < c->neq; ++i) vt[i] = id[i] < 0 ? 0.0 : wt[i];
  }
  return 0;
}

/* The solver's first step size towards tout. */
static double initial_step(DASKR_CALL* c, double t, double tout) {
  double h;
  if (c->info[7] == 1) {
    h = RW(LH);
  } else {
    double tdist = fabs(tout - t);
    h = 0.001 * tdist;
    double ypnorm = wnorm(c, c->yp, wt_of(c));
    if (ypnorm > 0.5 / h) h = 0.5 / ypnorm;
    h = copysign(h, tout - t);
  }
  if (c->info[6] == 1 && RW(LHMAX) > 0.0) {
    double rh = fabs(h) / RW(LHMAX);
    if (rh > 1.0) h /= rh;
  }
  if (c->info[3] == 1 && (t + h - RW(LTSTOP)) * h > 0.0) h = RW(LTSTOP) - t;
  return h;
}

/* The history of a start from (t, Y, YPRIME) with step h. */
static void start_history(DASKR_CALL* c, double t, double h) {
  double* phi1 = phi_col(c, 1);
  double* phi2 = phi_col(c, 2);
  for (int i = 0; i < c->neq; ++i) {
    phi1[i] = c->y[i];
    phi2[i] = h * c->yp[i];
  }
  RW(LTN) = t;
  RW(LH) = h;
  RW(LHOLD) = 0.0;
  RW(LPSI) = h;
  RW(LCJ) = 0.0;
  RW(LCJOLD) = 1.0 / h;
  RW(LS) = 100.0;
  IW(LK) = 1;
  IW(LKOLD) = 0;
  IW(LNS) = 0;
  IW(LIPHASE) = 0;
  IW(LJCALC) = -1;
  IW(LKDIFF) = 0;
}

/* The Krylov performance warnings, before each step once ten steps are
 * taken on this call; ten at most after a first call. */
static void krylov_warnings(DASKR_CALL* c, double tn) {
  if (c->kind != 2 || IW(LNST) - IW(LNST0) < 10 || IW(LNWARN) >= 10) return;
  double nstd = IW(LNST) - IW(LNST0);
  int nnid = IW(LNNI) - IW(LNNI0);
  if (nnid <= 0) return;
  double avlin = (double)(IW(LNLI) - IW(LNLI0)) / nnid;
  double rcfn = (double)(IW(LNCFN) - IW(LNCFN0)) / nstd;
  double rcfl = (double)(IW(LNCFL) - IW(LNCFL0)) / nnid;
  const char* head = "DASKR-- Warning. Poor iterative algorithm performance   ";
#define KRYLOV_HEAD() daskr_message(0, head, 0, 0, 0, 0, 0.0, 0.0)
  if (avlin > c->maxl && IW(LNWARN) < 10) {
    KRYLOV_HEAD();
    daskr_message(0, "      at T = R1. Average no. of linear iterations = R2  ", 0, 0, 0, 2, tn, avlin);
    IW(LNWARN) += 1;
  }
  if (rcfn > 0.9 && IW(LNWARN) < 10) {
    KRYLOV_HEAD();
    daskr_message(0, "      at T = R1. Nonlinear convergence failure rate = R2", 0, 0, 0, 2, tn, rcfn);
    IW(LNWARN) += 1;
  }
  if (rcfl > 0.9 && IW(LNWARN) < 10) {
    KRYLOV_HEAD();
    daskr_message(0, "      at T = R1. Linear convergence failure rate = R2   ", 0, 0, 0, 2, tn, rcfl);
    IW(LNWARN) += 1;
  }
#undef KRYLOV_HEAD
}

/* Y and YPRIME at TN after a failed step. */
static void values_at_tn(DASKR_CALL* c) {
  double tn = RW(LTN);
  if (IW(LKOLD) == 0) {
    double* phi1 = phi_col(c, 1);
    double* phi2 = phi_col(c, 2);
    for (int i = 0; i < c->neq; ++i) {
      c->y[i] = phi1[i];
      c->yp[i] = phi2[i] / RW(LPSI);
    }
    return;
  }
  interpolate_at(c, tn);
  double* phi1 = phi_col(c, 1);
  for (int i = 0; i < c->neq; ++i) c->y[i] = phi1[i];
}

extern "C" {

void _daskr_ddaskr_(DASKR_RES res, int* neq, double* t, double* y, double* yprime, double* tout, int* info,
                    double* rtol, double* atol, int* idid, double* rwork, int* lrw, int* iwork, int* liw,
                    double* rpar, int* ipar, DASKR_JAC jac, DASKR_PSOL psol, DASKR_RT rt, int* nrt, int* jroot) {
  DASKR_CALL call;
  memset(&call, 0, sizeof call);
  DASKR_CALL* c = &call;
  c->res = res;
  c->jac = jac;
  c->psol = psol;
  c->rt = rt;
  c->neq = *neq;
  c->y = y;
  c->yp = yprime;
  c->info = info;
  c->rtol = rtol;
  c->atol = atol;
  c->rwork = rwork;
  c->iwork = iwork;
  c->rpar = rpar;
  c->ipar = ipar;
  c->nrt = *nrt;
  c->jroot = jroot;
  c->tout = *tout;

  if (info[0] == -1) {
    /* a failure the caller has not acknowledged: change nothing */
    daskr_text("DASKR--  THE LAST STEP TERMINATED WITH A NEGATIVE");
    daskr_message(1, "DASKR--  VALUE (=I1) OF IDID AND NO APPROPRIATE", 1, *liw >= 40 ? IW(LIDIDL) : *idid, 0, 0,
                  0.0, 0.0);
    daskr_text("DASKR--  ACTION WAS TAKEN. RUN TERMINATED");
    return;
  }

  int first = info[0] == 0;
  int result = check_options(c, *lrw, *liw);
  double uround = _daskr_d1mach_();
  double tn = 0.0, h = 0.0;
  if (result == 0 && first) {
    result = check_first_call(c);
    if (result == 0 && *tout == *t)
      result = illegal("DASKR--  TOUT (=R1) IS EQUAL TO T (=R2)", 0, 0, 0, 2, *tout, *t);
    if (result == 0 && info[7] == 1 && RW(LH) == 0.0) result = illegal("DASKR--  INFO(8)=1 AND H0=0.0", 0, 0, 0, 0, 0, 0);
    if (result == 0 && info[3] == 1) {
      double tstop = RW(LTSTOP);
      if ((tstop - *t) * (*tout - *t) < 0.0)
        result = illegal("DASKR--  INFO(4)=1 AND TSTOP (=R1) BEHIND T (=R2)", 0, 0, 0, 2, tstop, *t);
      else if ((*tout - tstop) * (*tout - *t) > 0.0)
        result = illegal("DASKR--  INFO(4) = 1 AND TSTOP (=R1) BEHIND TOUT (=R2)", 0, 0, 0, 2, tstop, *tout);
    }
    if (result == 0) {
      RW(LROUND) = uround;
      RW(LSQRN) = sqrt((double)c->neq);
      RW(LRSQRN) = 1.0 / RW(LSQRN);
      RW(LEPCON) = 0.33;
      if (new_weights(c, y) != 0) result = illegal("DASKR--  SOME ELEMENT OF WT IS .LE. 0.0", 0, 0, 0, 0, 0, 0);
    }
    if (result == 0) {
      double hmin = 4.0 * uround * fmax(fabs(*t), fabs(*tout));
      if (fabs(*tout - *t) < hmin)
        result = illegal("DASKR-- TOUT (=R1) TOO CLOSE TO T (=R2) TO START INTEGRATION", 0, 0, 0, 2, *tout, *t);
    }
  } else if (result == 0) {
    tn = RW(LTN);
    h = RW(LH);
    if ((*tout - *t) * h < 0.0) result = illegal("DASKR--  TOUT (=R1) BEHIND T (=R2)", 0, 0, 0, 2, *tout, *t);
    if (result == 0 && info[3] == 1) {
      double tstop = RW(LTSTOP);
      if ((tstop - tn) * h < 0.0)
        result = illegal("DASKR--  INFO(4)=1 AND TSTOP (=R1) BEHIND T (=R2)", 0, 0, 0, 2, tstop, tn);
      else if ((*tout - tstop) * h > 0.0)
        result = illegal("DASKR--  INFO(4) = 1 AND TSTOP (=R1) BEHIND TOUT (=R2)", 0, 0, 0, 2, tstop, *tout);
    }
  }
  if (result != 0) {
    *idid = -33;
    info[0] = -1;
    if (*liw >= 40) IW(LIDIDL) = -33;
    return;
  }

  if (first) {
    for (int i = LNST; i <= LNCFL; ++i) IW(i) = 0;
    IW(LNNI) = IW(LNLI) = IW(LNPS) = IW(LNWARN) = IW(LNRTE) = 0;
    IW(LIRFND) = 0;
    if (c->kind == 2) {
      IW(LMAXL) = c->maxl;
      IW(LKMP) = c->kmp;
      IW(LNRMAX) = c->nrmax;
    }
    tn = *t;
    h = initial_step(c, *t, *tout);
    RW(LTN) = tn;
    RW(LH) = h;
    RW(LT0) = tn;
  }
  IW(LNST0) = IW(LNST);
  IW(LNNI0) = IW(LNNI);
  IW(LNLI0) = IW(LNLI);
  IW(LNCFN0) = IW(LNCFN);
  IW(LNCFL0) = IW(LNCFL);

  int outcome = 0; /* the IDID of this call once decided */
  if (first) {
    if (info[10] != 0) {
      RW(LPSI) = h;
      int ic = _daskr_ddasic_(c, tn, &h, info[10]);
      if (ic != 0) {
        RW(LH) = h;
        failure_message(ic, tn, h);
        *t = tn;
        *idid = ic;
        info[0] = -1;
        IW(LIDIDL) = ic;
        return;
      }
      new_weights(c, y);
      if (info[7] == 0) h = initial_step(c, tn, *tout);
    }
    start_history(c, tn, h);
    if (info[10] != 0 && info[13] == 1) {
      *t = tn;
      *idid = 4;
      info[0] = 1;
      IW(LIDIDL) = 4;
      return;
    }
    if (c->nrt > 0 && _daskr_drchek_(c, 1, t) < 0) {
      daskr_text("DASKR--  R IS ILL-DEFINED.  ZERO VALUES WERE FOUND AT TWO");
      daskr_message(1, "         VERY CLOSE T VALUES, AT T = R1", 0, 0, 0, 1, RW(LT0), 0.0);
      *idid = -33;
      info[0] = -1;
      IW(LIDIDL) = -33;
      return;
    }
  } else {
    /* continuation: what the last step already covers */
    double troot = *t;
    if (c->nrt > 0 && _daskr_drchek_(c, 2, &troot) == 1) {
      outcome = 5;
      *t = troot;
    } else if ((tn - *tout) * h >= 0.0) {
      interpolate_at(c, *tout);
      *t = *tout;
      outcome = 3;
    } else if (info[3] == 1 && fabs(tn - RW(LTSTOP)) <= 100.0 * uround * fabs(tn)) {
      interpolate_at(c, RW(LTSTOP));
      *t = RW(LTSTOP);
      outcome = 2;
    } else if (info[2] == 1 && *t != tn) {
      /* the last return was inside the last step: report its end */
      interpolate_at(c, tn);
      *t = tn;
      outcome = 1;
    }
  }

  while (outcome == 0) {
    if (IW(LNST) - IW(LNST0) >= DASKR_MAXSTEPS) {
      outcome = -1;
      break;
    }
    if (new_weights(c, phi_col(c, 1)) != 0) {
      outcome = -3;
      break;
    }
    double r = wnorm(c, phi_col(c, 1), wt_of(c)) * 100.0 * uround;
    if (r > 1.0) {
      int nt = info[1] == 1 ? c->neq : 1;
      for (int i = 0; i < nt; ++i) {
        rtol[i] *= r;
        atol[i] *= r;
      }
      daskr_message(1, "DASKR--  AT T (=R1) TOO MUCH ACCURACY REQUESTED", 0, 0, 0, 1, tn, 0.0);
      daskr_text("DASKR--  FOR PRECISION OF MACHINE. RTOL AND ATOL");
      daskr_message(1, "DASKR--  WERE INCREASED BY A FACTOR R (=R1)", 0, 0, 0, 1, r, 0.0);
      outcome = -2;
      break;
    }
    krylov_warnings(c, tn);
    double hmin = 4.0 * uround * fmax(fabs(tn), fabs(*tout));
    RW(LHMIN) = hmin;
    h = RW(LH);
    if (info[3] == 1 && (tn + h - RW(LTSTOP)) * h > 0.0) RW(LH) = RW(LTSTOP) - tn;
    int step = _daskr_ddstp_(c, hmin);
    tn = RW(LTN);
    h = RW(LH);
    if (step != 0) {
      outcome = step;
      break;
    }
    double troot = tn;
    if (c->nrt > 0 && _daskr_drchek_(c, 3, &troot) == 1) {
      *t = troot;
      outcome = 5;
      break;
    }
    if ((tn - *tout) * h >= 0.0) {
      interpolate_at(c, *tout);
      *t = *tout;
      outcome = 3;
      break;
    }
    if (info[3] == 1 && fabs(tn - RW(LTSTOP)) <= 100.0 * uround * fabs(tn)) {
      interpolate_at(c, RW(LTSTOP));
      *t = RW(LTSTOP);
      outcome = 2;
      break;
    }
    if (info[2] == 1) {
      *t = tn;
      outcome = 1;
      break;
    }
  }

  *idid = outcome;
  IW(LIDIDL) = outcome;
  if (outcome > 0) {
    info[0] = 1;
    return;
  }
  if (outcome != -2) failure_message(outcome, tn, h);
  values_at_tn(c);
  *t = tn;
  RW(LTN) = tn;
  info[0] = -1;
}
}

/* The NEWUOA method, written from its published description.
 *
 * The model interpolates f at NPT points y_k (kept relative to the base point
 * XBASE); of the quadratics that do, each update takes the one whose second
 * derivatives change least in Frobenius norm. Everything the method needs
 * comes from H, the inverse of the interpolation system
 *   W = [A X'; X 0],  A_jk = (y_j'y_k)^2 / 2,  X the columns (1, y_k),
 * held in two factors that are updated, never formed:
 *   ZMAT: Omega, the leading NPT x NPT block of H, as sum_j s_j z_j z_j'
 *         with s_j = -1 for the first IDZ columns and +1 for the rest;
 *   BMAT: the N rows of H that belong to the gradient terms, in its
 *         columns of the NPT points (the gradients at XBASE of the Lagrange
 *         functions) and then of the gradient terms themselves (an N x N
 *         symmetric block).
 * The row and column of the constant term never enter. The second
 * derivatives of the model are HQ (packed) plus sum_k PQ_k y_k y_k', and GQ
 * is its gradient at XBASE; its constant is never needed either.
 *
 * Lagrange values and the denominator at a trial point are formed from the
 * difference between its vector of W and that of the best point XOPT, whose
 * product with H is a unit vector: this keeps the rounding errors of the
 * large terms (y'x)^2 out of both. */

#include "math-support/newuoa.h"

#include <math.h>
#include <string.h>

#include "math-support/fortran_write.h"

namespace {

const char* const FMT_NPT =
    "(/4x,'Return from NEWUOA because NPT is not in',' the required interval')";
const char* const FMT_FUNCTION =
    "(/4x,'Function number',i6,'    F =',1pd18.10,'    The corresponding X is:'/(2x,5d15.6))";
const char* const FMT_BLANK = "(5x)";
const char* const FMT_NEW_RHO = "(/4x,'New RHO =',1pd11.4,5x,'Number of',' function values =',i6)";
const char* const FMT_LEAST = "(4x,'Least value of F =',1pd23.15,9x,'The corresponding X is:'/(2x,5d15.6))";
const char* const FMT_MAXFUN = "(/4x,'Return from NEWUOA because CALFUN has been',' called MAXFUN times.')";
const char* const FMT_TRUST =
    "(/4x,'Return from NEWUOA because a trust',' region step has failed to reduce Q.')";
const char* const FMT_RETURN = "(/4x,'At the return from NEWUOA',5x,'Number of function values =',i6)";

/* The partition of the caller's work array. */
struct Work {
  long n, npt;
  long nptm; /* npt - n - 1, the columns of ZMAT */
  long ldb;  /* npt + n, the leading dimension of BMAT */
  double* xbase;
  double* xopt;
  double* xnew;
  double* xpt;  /* point k at xpt + k n */
  double* fval;
  double* gq;
  double* hq;   /* (i, j), i <= j, at j (j + 1) / 2 + i */
  double* pq;
  double* bmat; /* (r, j) at r + j ldb */
  double* zmat; /* (k, j) at k + j npt */
  double* d;
  double* vlag; /* npt Lagrange values, then n gradient terms */
  double* rest; /* 11 (npt + n) */
  CRV_NEWUOA_FUNCTION calfun;
};

inline double dot(long n, const double* a, const double* b) {
  double s = 0.0;
  for (long i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

inline double* point(const Work& w, long k) { return w.xpt + k * w.n; }
inline double& bmat(const Work& w, long r, long j) { return w.bmat[r + j * w.ldb]; }
inline double* zcol(const Work& w, long j) { return w.zmat + j * w.npt; }
inline long packed(long i, long j) { return i <= j ? j * (j + 1) / 2 + i : i * (i + 1) / 2 + j; }
inline double sign(long j, long idz) { return j < idz ? -1.0 : 1.0; }

void report(const char* format, const CRV_FW_ITEM* items, int count) { crv_fortran_write(format, items, count); }

void reportLeast(const Work& w, double f, const double* x) {
  CRV_FW_ITEM items[] = {crvFwReal(f), crvFwReals(x, w.n)};
  report(FMT_LEAST, items, 2);
}

/* out := (second derivatives of the model) v. */
void modelHessianTimes(const Work& w, const double* v, double* out) {
  const long n = w.n;
  for (long i = 0; i < n; ++i) {
    double s = 0.0;
    for (long j = 0; j < n; ++j) s += w.hq[packed(i, j)] * v[j];
    out[i] = s;
  }
  for (long k = 0; k < w.npt; ++k) {
    if (w.pq[k] == 0.0) continue;
    const double* y = point(w, k);
    double c = w.pq[k] * dot(n, y, v);
    for (long i = 0; i < n; ++i) out[i] += c * y[i];
  }
}

/* out := sum_k c_k (y_k'v) y_k: second derivatives with coefficients c. */
void pointHessianTimes(const Work& w, const double* c, const double* v, double* out) {
  const long n = w.n;
  memset(out, 0, (size_t)n * sizeof(double));
  for (long k = 0; k < w.npt; ++k) {
    const double* y = point(w, k);
    double t = c[k] * dot(n, y, v);
    for (long i = 0; i < n; ++i) out[i] += t * y[i];
  }
}

/* out := Omega e_t, the second-derivative coefficients of Lagrange function t. */
void omegaColumn(const Work& w, long idz, long t, double* out) {
  memset(out, 0, (size_t)w.npt * sizeof(double));
  for (long j = 0; j < w.nptm; ++j) {
    const double* z = zcol(w, j);
    double c = sign(j, idz) * z[t];
    if (c == 0.0) continue;
    for (long k = 0; k < w.npt; ++k) out[k] += c * z[k];
  }
}

/* out := Omega u (u of length npt); zt receives Z'u. Returns u'Omega u. */
double omegaTimes(const Work& w, long idz, const double* u, double* out, double* zt) {
  double q = 0.0;
  memset(out, 0, (size_t)w.npt * sizeof(double));
  for (long j = 0; j < w.nptm; ++j) {
    const double* z = zcol(w, j);
    double c = dot(w.npt, z, u);
    zt[j] = c;
    q += sign(j, idz) * c * c;
    c *= sign(j, idz);
    for (long k = 0; k < w.npt; ++k) out[k] += c * z[k];
  }
  return q;
}

/* The vector of W for xopt + d less that of xopt, in its point part. */
void pointPart(const Work& w, const double* d, double* wchk) {
  for (long k = 0; k < w.npt; ++k) {
    const double* y = point(w, k);
    double a = dot(w.n, y, d);
    wchk[k] = a * (dot(w.n, y, w.xopt) + 0.5 * a);
  }
}

/* VLAG := H times the vector of W for xopt + d (its npt Lagrange values and
 * its n gradient terms); returns the denominator term beta of the updating
 * formula. wchk receives the point part of the difference vector (see
 * pointPart), zt is scratch of nptm. */
double vlagBeta(const Work& w, long idz, long kopt, const double* d, double* wchk, double* zt) {
  const long n = w.n, npt = w.npt;
  double* vlag = w.vlag;
  pointPart(w, d, wchk);
  double wOw = omegaTimes(w, idz, wchk, vlag, zt);
  for (long i = 0; i < n; ++i) {
    const double* b = w.bmat + i * w.ldb;
    double di = d[i];
    for (long k = 0; k < npt; ++k) vlag[k] += b[k] * di;
  }
  double dbw = 0.0, dv = 0.0;
  for (long i = 0; i < n; ++i) {
    const double* b = w.bmat + i * w.ldb;
    double bw = dot(npt, b, wchk);
    double v = bw + dot(n, b + npt, d);
    vlag[npt + i] = v;
    dbw += d[i] * bw;
    dv += d[i] * v;
  }
  double dx = dot(n, d, w.xopt), dsq = dot(n, d, d), xoptsq = dot(n, w.xopt, w.xopt);
  vlag[kopt] += 1.0;
  return dx * dx + dsq * (xoptsq + 2.0 * dx + 0.5 * dsq) - (wOw + dbw + dv);
}

/* The angles searched on a circle. */
const int ANGLES = 50;
struct AngleTable {
  double c[ANGLES], s[ANGLES];
  AngleTable() {
    for (int i = 0; i < ANGLES; ++i) {
      double a = 2.0 * M_PI * i / ANGLES;
      c[i] = cos(a);
      s[i] = sin(a);
    }
  }
};

/* Maximises value(cos a, sin a) over the circle: the best of the sampled
 * angles (angle 0 first), refined by a parabola through it and its
 * neighbours. Returns the best value and its cosine and sine. */
template <class Value>
double circleSearch(Value value, double* cbest, double* sbest) {
  static const AngleTable table;
  double v[ANGLES];
  int best = 0;
  for (int i = 0; i < ANGLES; ++i) {
    v[i] = value(table.c[i], table.s[i]);
    if (v[i] > v[best]) best = i;
  }
  *cbest = table.c[best];
  *sbest = table.s[best];
  double vbest = v[best];
  double vm = v[(best + ANGLES - 1) % ANGLES], vp = v[(best + 1) % ANGLES];
  double den = vm - 2.0 * vbest + vp;
  if (den < 0.0) {
    double a = 2.0 * M_PI * (best + 0.5 * (vm - vp) / den) / ANGLES;
    double c = cos(a), s = sin(a), va = value(c, s);
    if (va > vbest) {
      vbest = va;
      *cbest = c;
      *sbest = s;
    }
  }
  return vbest;
}

/* s := the part of u orthogonal to d, scaled to the length of d; false when
 * that part is negligible. */
bool orthogonalDirection(long n, const double* d, const double* u, double* s) {
  double dd = dot(n, d, d), du = dot(n, d, u), uu = dot(n, u, u);
  for (long i = 0; i < n; ++i) s[i] = u[i] - (du / dd) * d[i];
  double ss = dot(n, s, s);
  if (!(ss > 1.0e-8 * uu)) return false;
  double scale = sqrt(dd / ss);
  for (long i = 0; i < n; ++i) s[i] *= scale;
  return true;
}

/* The trust-region step: D approximately minimises the model from XOPT
 * within |D| <= delta, by at most N truncated conjugate gradient steps and
 * then, once the boundary is reached, at most N rotations of D on the
 * boundary. Returns in crvmin
 * the least curvature of the model met along the search directions, 0 when
 * the boundary was reached. Scratch: 5 n. */
void trsapp_(const Work& w, double delta, double* crvmin, double* scratch) {
  const long n = w.n;
  double* d = w.d;
  double* g = scratch;        /* the gradient at xopt */
  double* gk = g + n;         /* the gradient at xopt + d */
  double* s = gk + n;
  double* hs = s + n;
  double* hd = hs + n;
  modelHessianTimes(w, w.xopt, g);
  for (long i = 0; i < n; ++i) g[i] += w.gq[i];
  memset(d, 0, (size_t)n * sizeof(double));
  *crvmin = 0.0;
  const double gg0 = dot(n, g, g);
  if (!(gg0 > 0.0)) return;
  const double delsq = delta * delta;
  memcpy(gk, g, (size_t)n * sizeof(double));
  for (long i = 0; i < n; ++i) s[i] = -g[i];
  double ggold = gg0, qred = 0.0, curvature = -1.0;
  bool boundary = false;
  long iter = 0;
  while (iter < n) {
    ++iter;
    modelHessianTimes(w, s, hs);
    double shs = dot(n, s, hs), ss = dot(n, s, s), ds = dot(n, d, s), gs = dot(n, gk, s);
    double rest = delsq - dot(n, d, d);
    if (!(rest > 0.0) || !(ss > 0.0) || !(gs < 0.0)) {
      boundary = rest <= 0.0;
      break;
    }
    double alpha = rest / (ds + sqrt(ds * ds + ss * rest));
    boundary = true;
    if (shs > 0.0 && -gs / shs < alpha) {
      alpha = -gs / shs;
      boundary = false;
      curvature = curvature < 0.0 ? shs / ss : fmin(curvature, shs / ss);
    }
    double reduction = -alpha * gs - 0.5 * alpha * alpha * shs;
    qred += reduction;
    for (long i = 0; i < n; ++i) {
      d[i] += alpha * s[i];
      gk[i] += alpha * hs[i];
    }
    if (boundary) break;
    double gg = dot(n, gk, gk);
    if (gg <= 1.0e-4 * gg0 || reduction <= 0.01 * qred) break;
    double beta = gg / ggold;
    ggold = gg;
    for (long i = 0; i < n; ++i) s[i] = beta * s[i] - gk[i];
  }
  if (!boundary) {
    *crvmin = curvature > 0.0 ? curvature : 0.0;
    return;
  }
  /* On the boundary: D moves on the circle cos(a) D + sin(a) S, S the
   * steepest descent direction orthogonal to D. */
  modelHessianTimes(w, d, hd);
  for (iter = 0; iter < n; ++iter) {
    for (long i = 0; i < n; ++i) gk[i] = g[i] + hd[i];
    double dd = dot(n, d, d), dg = dot(n, d, gk), gg = dot(n, gk, gk);
    if (gg <= 1.0e-4 * gg0 || dg <= -0.99 * sqrt(dd * gg)) break;
    for (long i = 0; i < n; ++i) hs[i] = -gk[i];
    if (!orthogonalDirection(n, d, hs, s)) break;
    modelHessianTimes(w, s, hs);
    const double gd = dot(n, g, d), gsv = dot(n, g, s), dhd = dot(n, d, hd), dhs = dot(n, d, hs),
                 shs = dot(n, s, hs);
    const double q0 = gd + 0.5 * dhd;
    double c = 1.0, sn = 0.0;
    double reduction = circleSearch(
        [&](double ca, double sa) {
          return q0 - (ca * gd + sa * gsv + 0.5 * (ca * ca * dhd + 2.0 * ca * sa * dhs + sa * sa * shs));
        },
        &c, &sn);
    if (!(reduction > 0.0)) break;
    for (long i = 0; i < n; ++i) {
      d[i] = c * d[i] + sn * s[i];
      hd[i] = c * hd[i] + sn * hs[i];
    }
    qred += reduction;
    if (reduction <= 0.01 * qred) break;
  }
}

/* A step D of length dstep from XOPT that makes |Lagrange function knew|
 * large: rotations of D on the sphere, each in the plane of D and the
 * gradient of that function at XOPT + D. hcol receives the second-derivative
 * coefficients of the function, *alpha its diagonal element of Omega.
 * Scratch: 5 n. */
void biglag_(const Work& w, long idz, long knew, double dstep, double* alpha, double* hcol, double* scratch) {
  const long n = w.n;
  double* d = w.d;
  double* gc = scratch; /* the gradient at xopt */
  double* hd = gc + n;
  double* s = hd + n;
  double* hs = s + n;
  double* u = hs + n;
  omegaColumn(w, idz, knew, hcol);
  *alpha = hcol[knew];
  pointHessianTimes(w, hcol, w.xopt, gc);
  for (long i = 0; i < n; ++i) gc[i] += bmat(w, knew, i);
  const double* yk = point(w, knew);
  for (long i = 0; i < n; ++i) d[i] = yk[i] - w.xopt[i];
  double scale = dstep / sqrt(dot(n, d, d));
  for (long i = 0; i < n; ++i) d[i] *= scale;
  pointHessianTimes(w, hcol, d, hd);
  double tau = dot(n, gc, d) + 0.5 * dot(n, d, hd);
  for (long iter = 0; iter < n; ++iter) {
    /* Search in the plane of D and the gradient at XOPT + D, or of D and
     * the curvature term when that gradient is nearly parallel to D. */
    for (long i = 0; i < n; ++i) u[i] = gc[i] + hd[i];
    double dd = dot(n, d, d), du = dot(n, d, u), uu = dot(n, u, u);
    if (du * du >= 0.99 * dd * uu) memcpy(u, hd, (size_t)n * sizeof(double));
    if (!orthogonalDirection(n, d, u, s)) break;
    pointHessianTimes(w, hcol, s, hs);
    const double gd = dot(n, gc, d), gs = dot(n, gc, s), dhd = dot(n, d, hd), dhs = dot(n, d, hs),
                 shs = dot(n, s, hs);
    auto lagrange = [&](double c, double sn) {
      return c * gd + sn * gs + 0.5 * (c * c * dhd + 2.0 * c * sn * dhs + sn * sn * shs);
    };
    double c = 1.0, sn = 0.0;
    double best = circleSearch([&](double ca, double sa) { return fabs(lagrange(ca, sa)); }, &c, &sn);
    if (!(best > fabs(tau))) break;
    double old = fabs(tau);
    tau = lagrange(c, sn);
    for (long i = 0; i < n; ++i) {
      d[i] = c * d[i] + sn * s[i];
      hd[i] = c * hd[i] + sn * hs[i];
    }
    /* A small rotation or a small gain: D is about as good as it gets. */
    if (fabs(sn) <= 0.01 || fabs(tau) <= 1.1 * old) break;
  }
}

/* A step D of the same length from XOPT that makes the denominator
 * alpha beta + tau^2 of the updating formula large when the step of biglag_
 * would suffer from cancellation in it: rotations of D in the plane of D and
 * the gradient of the denominator. Along a circle the vector of W is a
 * combination of the five functions 1, cos a, sin a, cos 2a, sin 2a, so the
 * denominator is a quartic in them, formed from five products with H.
 * Scratch: 7 npt + nptm + 4 n. */
void bigden_(const Work& w, long idz, long knew, long kopt, double alpha, const double* hcol, double* scratch) {
  const long n = w.n, npt = w.npt;
  double* d = w.d;
  double* u = scratch;           /* 5 npt: point parts of the five vectors */
  double* prod = u + 5 * npt;    /* npt + n: one product with H */
  double* zt = prod + npt + n;   /* nptm */
  double* wchk = zt + w.nptm;    /* npt */
  double* grad = wchk + npt;     /* n */
  double* s = grad + n;          /* n */
  double* x = s + n;             /* n */
  const double* yk = point(w, knew);
  const double dsq = dot(n, d, d), xoptsq = dot(n, w.xopt, w.xopt);
  for (long iter = 0; iter < n; ++iter) {
    /* The denominator at D and its gradient. */
    double beta = vlagBeta(w, idz, kopt, d, wchk, zt);
    const double* vlag = w.vlag;
    double tau = vlag[knew];
    double sigma0 = alpha * beta + tau * tau;
    for (long i = 0; i < n; ++i) x[i] = w.xopt[i] + d[i];
    double xsq = dot(n, x, x);
    for (long i = 0; i < n; ++i) grad[i] = 2.0 * tau * bmat(w, knew, i) + 2.0 * alpha * (xsq * x[i] - vlag[npt + i]);
    for (long k = 0; k < npt; ++k) {
      const double* y = point(w, k);
      double t = dot(n, y, x) * (2.0 * tau * hcol[k] - 2.0 * alpha * vlag[k]);
      for (long i = 0; i < n; ++i) grad[i] += t * y[i];
    }
    double dg = dot(n, d, grad), gg = dot(n, grad, grad);
    if (dg * dg >= 0.99 * dsq * gg)
      for (long i = 0; i < n; ++i) grad[i] = yk[i] - w.xopt[i];
    if (!orthogonalDirection(n, d, grad, s)) break;
    /* The five vectors: 1, cos, sin, cos 2a, sin 2a; the gradient parts of
     * the cosine and sine ones are D and S. */
    for (long k = 0; k < npt; ++k) {
      const double* y = point(w, k);
      double a = dot(n, y, d), b = dot(n, y, s), e = dot(n, y, w.xopt);
      u[k] = 0.25 * (a * a + b * b);
      u[npt + k] = a * e;
      u[2 * npt + k] = b * e;
      u[3 * npt + k] = 0.25 * (a * a - b * b);
      u[4 * npt + k] = 0.5 * a * b;
    }
    double gram[5][5], tauc[5];
    for (int j = 0; j < 5; ++j) {
      const double* uj = u + j * npt;
      const double* lj = j == 1 ? d : j == 2 ? s : nullptr;
      omegaTimes(w, idz, uj, prod, zt);
      for (long i = 0; i < n; ++i) {
        const double* b = w.bmat + i * w.ldb;
        double lin = dot(npt, b, uj);
        if (lj) {
          for (long k = 0; k < npt; ++k) prod[k] += b[k] * lj[i];
          lin += dot(n, b + npt, lj);
        }
        prod[npt + i] = lin;
      }
      tauc[j] = prod[knew];
      for (int i = 0; i < 5; ++i) {
        const double* li = i == 1 ? d : i == 2 ? s : nullptr;
        gram[i][j] = dot(npt, u + i * npt, prod) + (li ? dot(n, li, prod + npt) : 0.0);
      }
    }
    const double xd = dot(n, w.xopt, d), xs = dot(n, w.xopt, s);
    auto denominator = [&](double c, double sn) {
      double phi[5] = {1.0, c, sn, c * c - sn * sn, 2.0 * c * sn};
      double q = 0.0, t = kopt == knew ? 1.0 : 0.0;
      for (int i = 0; i < 5; ++i) {
        t += phi[i] * tauc[i];
        for (int j = 0; j < 5; ++j) q += phi[i] * gram[i][j] * phi[j];
      }
      double dx = c * xd + sn * xs;
      return alpha * (dx * dx + dsq * (xoptsq + 2.0 * dx + 0.5 * dsq) - q) + t * t;
    };
    double c = 1.0, sn = 0.0;
    double best = circleSearch([&](double ca, double sa) { return fabs(denominator(ca, sa)); }, &c, &sn);
    if (!(best > fabs(sigma0))) break;
    for (long i = 0; i < n; ++i) d[i] = c * d[i] + sn * s[i];
    if (best <= 1.1 * fabs(sigma0)) break;
  }
}

/* The inverse factors after point knew is replaced by the point whose VLAG
 * and beta are given (VLAG is spent). False, changing nothing the caller
 * relies on, when the denominator vanishes. Scratch: npt + n. */
bool update_(const Work& w, long* idz, double beta, long knew, double* scratch) {
  const long n = w.n, npt = w.npt, nptm = w.nptm;
  double* vlag = w.vlag;
  double* om = scratch;        /* Omega e_knew */
  double* ol = scratch + npt;  /* the old gradient row of knew */
  double alpha = 0.0;
  for (long j = 0; j < nptm; ++j) alpha += sign(j, *idz) * zcol(w, j)[knew] * zcol(w, j)[knew];
  const double tau = vlag[knew];
  const double sigma = alpha * beta + tau * tau;
  if (!(fabs(sigma) > 0.0) || !isfinite(sigma)) return false;

  /* Rotations within each sign group leave Omega as it is and the row knew
   * of ZMAT with one nonzero per group: in columns 0 and idz. */
  auto rotateInto = [&](long lead, long j) {
    double* a = zcol(w, lead);
    double* b = zcol(w, j);
    double r = hypot(a[knew], b[knew]);
    double c = a[knew] / r, s = b[knew] / r;
    for (long k = 0; k < npt; ++k) {
      double t = c * a[k] + s * b[k];
      b[k] = c * b[k] - s * a[k];
      a[k] = t;
    }
    b[knew] = 0.0;
  };
  for (long j = 1; j < *idz; ++j)
    if (zcol(w, j)[knew] != 0.0) rotateInto(0, j);
  for (long j = *idz + 1; j < nptm; ++j)
    if (zcol(w, j)[knew] != 0.0) rotateInto(*idz, j);
  const long jn = *idz > 0 ? 0 : -1, jp = *idz < nptm ? *idz : -1;
  const double zn = jn >= 0 ? zcol(w, jn)[knew] : 0.0, zp = jp >= 0 ? zcol(w, jp)[knew] : 0.0;
  memset(om, 0, (size_t)npt * sizeof(double));
  for (long k = 0; k < npt; ++k) {
    if (zn != 0.0) om[k] -= zn * zcol(w, jn)[k];
    if (zp != 0.0) om[k] += zp * zcol(w, jp)[k];
  }
  /* From here VLAG holds H w - e_knew, the negative of the vector v of the
   * updating formula. */
  vlag[knew] -= 1.0;

  /* A column of sign s whose sign changes with sigma's joins the other group. */
  auto changeSign = [&](long j) {
    if (j == *idz) {
      *idz += 1;
    } else {
      long last = *idz - 1;
      if (last != j)
        for (long k = 0; k < npt; ++k) {
          double t = zcol(w, j)[k];
          zcol(w, j)[k] = zcol(w, last)[k];
          zcol(w, last)[k] = t;
        }
      *idz -= 1;
    }
  };
  if (zn != 0.0 && zp != 0.0) {
    /* Two columns p, q of opposite signs, p the one with s_p beta >= 0:
     *   z_p := (tau z_p + zeta_p v) / sqrt(c),  c = s_p beta zeta_p^2 + tau^2,
     *   z_q := sqrt(c / |sigma|) (z_q + zeta_q (s_q beta zeta_p z_p + tau v) / c),
     * z_q's sign times that of sigma. */
    const long p = beta >= 0.0 ? jp : jn, q = beta >= 0.0 ? jn : jp;
    const double sq = p == jp ? -1.0 : 1.0;
    const double zetap = zcol(w, p)[knew], zetaq = zcol(w, q)[knew];
    const double c = -sq * beta * zetap * zetap + tau * tau;
    const double ra = 1.0 / sqrt(c), rb = sqrt(c / fabs(sigma));
    double* a = zcol(w, p);
    double* b = zcol(w, q);
    for (long k = 0; k < npt; ++k) {
      double zpk = a[k];
      a[k] = ra * (tau * zpk - zetap * vlag[k]);
      b[k] = rb * (b[k] + zetaq * (sq * beta * zetap * zpk - tau * vlag[k]) / c);
    }
    if (sigma < 0.0) changeSign(q);
  } else if (zn != 0.0 || zp != 0.0) {
    /* One column: z := (tau z + zeta v) / sqrt|sigma|, its sign times sigma's. */
    const long j = zn != 0.0 ? jn : jp;
    const double zeta = zcol(w, j)[knew], r = 1.0 / sqrt(fabs(sigma));
    double* z = zcol(w, j);
    for (long k = 0; k < npt; ++k) z[k] = r * (tau * z[k] - zeta * vlag[k]);
    if (sigma < 0.0) changeSign(j);
  }

  /* BMAT, the gradient columns of H += (alpha v v' - beta om om'
   * + tau (om v' + v om')) / sigma, om = H e_knew, kept symmetric in its
   * lower block. */
  for (long i = 0; i < n; ++i) ol[i] = bmat(w, knew, i);
  for (long j = 0; j < n; ++j) {
    const double vj = -vlag[npt + j], oj = ol[j];
    const double c1 = (alpha * vj + tau * oj) / sigma, c2 = (tau * vj - beta * oj) / sigma;
    double* col = w.bmat + j * w.ldb;
    for (long k = 0; k < npt; ++k) col[k] += c2 * om[k] - c1 * vlag[k];
    for (long i = 0; i <= j; ++i) {
      col[npt + i] += c2 * ol[i] - c1 * vlag[npt + i];
      bmat(w, npt + j, i) = col[npt + i];
    }
  }
  return true;
}

/* Moves XBASE to XBASE + XOPT. Omega does not change; with s = XOPT,
 * u_k = y_k - s/2 and v_k = (s'u_k) u_k + (s's/4) s, the gradient rows
 * become B + Omega V and the lower block Y + B'V + V'B + V'Omega V, V the
 * rows v_k. Scratch: 3 n. */
void shiftBase(const Work& w, long idz, double* scratch) {
  const long n = w.n, npt = w.npt;
  const double* s = w.xopt;
  double* v = scratch;
  double* zv = scratch + n;
  double* t = scratch + 2 * n;
  const double ssq = dot(n, s, s);
  auto vk = [&](long k, double* out) {
    const double* y = point(w, k);
    double p = dot(n, s, y) - 0.5 * ssq;
    for (long i = 0; i < n; ++i) out[i] = p * (y[i] - 0.5 * s[i]) + 0.25 * ssq * s[i];
  };
  for (long k = 0; k < npt; ++k) {
    vk(k, v);
    for (long j = 0; j < n; ++j) {
      const double bkj = bmat(w, k, j), vj = v[j];
      for (long i = 0; i <= j; ++i) bmat(w, npt + i, j) += bmat(w, k, i) * vj + v[i] * bkj;
    }
  }
  for (long j = 0; j < w.nptm; ++j) {
    const double* z = zcol(w, j);
    memset(zv, 0, (size_t)n * sizeof(double));
    for (long k = 0; k < npt; ++k) {
      vk(k, v);
      for (long i = 0; i < n; ++i) zv[i] += z[k] * v[i];
    }
    const double sj = sign(j, idz);
    for (long i = 0; i < n; ++i) {
      double* col = w.bmat + i * w.ldb;
      double c = sj * zv[i];
      for (long k = 0; k < npt; ++k) col[k] += c * z[k];
      for (long r = 0; r <= i; ++r) col[npt + r] += c * zv[r];
    }
  }
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < j; ++i) bmat(w, npt + j, i) = bmat(w, npt + i, j);

  /* The model: its gradient at the new base, and the part of the implicit
   * second derivatives that the shift of the points moves into HQ. */
  modelHessianTimes(w, s, t);
  for (long i = 0; i < n; ++i) w.gq[i] += t[i];
  memset(t, 0, (size_t)n * sizeof(double));
  for (long k = 0; k < npt; ++k) {
    const double* y = point(w, k);
    for (long i = 0; i < n; ++i) t[i] += w.pq[k] * (y[i] - 0.5 * s[i]);
  }
  for (long j = 0; j < n; ++j)
    for (long i = 0; i <= j; ++i) w.hq[packed(i, j)] += t[i] * s[j] + s[i] * t[j];
  for (long k = 0; k < npt; ++k) {
    double* y = point(w, k);
    for (long i = 0; i < n; ++i) y[i] -= s[i];
  }
  for (long i = 0; i < n; ++i) w.xbase[i] += s[i];
  memset(w.xopt, 0, (size_t)n * sizeof(double));
}


/* The initial points: XBASE, then +rhobeg and -rhobeg along each axis (as
 * many of the latter as NPT allows), then pairs of axes, each with the signs
 * that gave the smaller values. Point k >= 2n + 1 uses axes p < q. */
void pairOfPoint(long n, long k, long* p, long* q) {
  long r = k - (2 * n + 1), off = 1;
  while (r >= n - off) {
    r -= n - off;
    ++off;
  }
  *p = r;
  *q = r + off;
}

/* The model and the inverse factors for the initial points. */
void initialModel(const Work& w, double rho) {
  const long n = w.n, npt = w.npt;
  const double* f = w.fval;
  const double rr = 1.0 / (rho * rho);
  for (long a = 0; a < n; ++a) {
    if (n + 1 + a < npt) {
      const double fp = f[a + 1], fm = f[n + 1 + a];
      w.gq[a] = (fp - fm) / (2.0 * rho);
      w.hq[packed(a, a)] = (fp + fm - 2.0 * f[0]) * rr;
      bmat(w, a + 1, a) = 0.5 / rho;
      bmat(w, n + 1 + a, a) = -0.5 / rho;
      double* z = zcol(w, a);
      z[0] = -M_SQRT2 * rr;
      z[a + 1] = z[n + 1 + a] = M_SQRT1_2 * rr;
    } else {
      w.gq[a] = (f[a + 1] - f[0]) / rho;
      bmat(w, 0, a) = -1.0 / rho;
      bmat(w, a + 1, a) = 1.0 / rho;
      bmat(w, npt + a, a) = -0.5 * rho * rho;
    }
  }
  for (long k = 2 * n + 1; k < npt; ++k) {
    long p, q;
    pairOfPoint(n, k, &p, &q);
    const double* y = point(w, k);
    const long kp = y[p] > 0.0 ? p + 1 : n + 1 + p, kq = y[q] > 0.0 ? q + 1 : n + 1 + q;
    w.hq[packed(p, q)] = (f[k] - f[kp] - f[kq] + f[0]) * rr * (y[p] * y[q] > 0.0 ? 1.0 : -1.0);
    double* z = zcol(w, k - n - 1);
    z[0] = z[k] = rr;
    z[kp] = z[kq] = -rr;
  }
}

void setInitialPoint(const Work& w, long k, double rho) {
  const long n = w.n;
  double* y = point(w, k);
  if (k >= 1 && k <= n) {
    y[k - 1] = rho;
  } else if (k > n && k <= 2 * n) {
    y[k - n - 1] = -rho;
  } else if (k > 2 * n) {
    long p, q;
    pairOfPoint(n, k, &p, &q);
    y[p] = w.fval[n + 1 + p] < w.fval[p + 1] ? -rho : rho;
    y[q] = w.fval[n + 1 + q] < w.fval[q + 1] ? -rho : rho;
  }
}

/* The main iteration. x is the caller's array: each function value is taken
 * there, and it receives the result. */
void newuob_(const Work& w, double* x, double rhobeg, double rhoend, long iprint, long maxfun) {
  const long n = w.n, npt = w.npt;
  double* hcol = w.rest;              /* npt */
  double* wchk = hcol + npt;          /* npt */
  double* zt = wchk + npt;            /* npt */
  double* scratch = zt + npt;         /* 5 n */
  double* big = scratch + 5 * n;      /* 7 npt + nptm + 4 n */

  long nf = 0, kopt = 0;
  double fopt = HUGE_VAL, flast = HUGE_VAL;
  auto evaluate = [&](const double* y) {
    for (long i = 0; i < n; ++i) x[i] = w.xbase[i] + y[i];
    double f = 0.0;
    w.calfun(&w.n, x, &f);
    ++nf;
    if (iprint == 3) {
      CRV_FW_ITEM items[] = {crvFwInt(nf), crvFwReal(f), crvFwReals(x, n)};
      report(FMT_FUNCTION, items, 3);
    }
    flast = f;
    return f;
  };

  enum { TRUST_STEP, FAR_POINT, NEXT_RHO, PREPARE, EVALUATE, FINISH } next = TRUST_STEP;
  for (long k = 0; k < npt && next != FINISH; ++k) {
    setInitialPoint(w, k, rhobeg);
    if (nf >= maxfun) {
      if (iprint > 0) report(FMT_MAXFUN, nullptr, 0);
      next = FINISH;
      break;
    }
    double f = evaluate(point(w, k));
    w.fval[k] = f;
    if (f < fopt) {
      fopt = f;
      kopt = k;
      memcpy(w.xopt, point(w, k), (size_t)n * sizeof(double));
    }
    if (!isfinite(f)) next = FINISH;
  }
  if (next != FINISH) initialModel(w, rhobeg);

  double rho = rhobeg, delta = rhobeg, diffa = 0.0, diffb = 0.0, diffc = 0.0, ratio = 1.0, dnorm = 0.0;
  double crvmin = 0.0, dsq = 0.0, dstep = 0.0, alpha = 0.0, beta = 0.0, xoptsq = dot(n, w.xopt, w.xopt);
  long idz = 0, itest = 0, nfsav = nf, knew = -1;
  bool shortStep = false; /* the step of the last trust-region pass was too short to try */
  while (next != FINISH) {
    switch (next) {
      case TRUST_STEP: {
        knew = -1;
        shortStep = false;
        trsapp_(w, delta, &crvmin, scratch);
        dsq = dot(n, w.d, w.d);
        dnorm = fmin(delta, sqrt(dsq));
        if (dnorm < 0.5 * rho) {
          shortStep = true;
          delta *= 0.1;
          ratio = -1.0;
          if (delta <= 1.5 * rho) delta = rho;
          bool settled = nf > nfsav + 2 && 0.125 * crvmin * rho * rho > fmax(diffa, fmax(diffb, diffc));
          next = settled ? NEXT_RHO : FAR_POINT;
        } else {
          next = PREPARE;
        }
        break;
      }
      case FAR_POINT: {
        /* A point far from XOPT is replaced by a geometry step. */
        double distsq = 4.0 * delta * delta;
        long kfar = -1;
        for (long k = 0; k < npt; ++k) {
          const double* y = point(w, k);
          double s = 0.0;
          for (long i = 0; i < n; ++i) s += (y[i] - w.xopt[i]) * (y[i] - w.xopt[i]);
          if (s > distsq) {
            distsq = s;
            kfar = k;
          }
        }
        if (kfar >= 0) {
          knew = kfar;
          shortStep = false;
          dstep = fmax(fmin(0.1 * sqrt(distsq), 0.5 * delta), rho);
          dsq = dstep * dstep;
          next = PREPARE;
        } else {
          next = ratio > 0.0 || fmax(delta, dnorm) > rho ? TRUST_STEP : NEXT_RHO;
        }
        break;
      }
      case NEXT_RHO: {
        if (rho > rhoend) {
          delta = 0.5 * rho;
          double r = rho / rhoend;
          rho = r <= 16.0 ? rhoend : r <= 250.0 ? sqrt(r) * rhoend : 0.1 * rho;
          delta = fmax(delta, rho);
          if (iprint >= 2) {
            if (iprint >= 3) report(FMT_BLANK, nullptr, 0);
            CRV_FW_ITEM items[] = {crvFwReal(rho), crvFwInt(nf)};
            report(FMT_NEW_RHO, items, 2);
            for (long i = 0; i < n; ++i) scratch[i] = w.xbase[i] + w.xopt[i];
            reportLeast(w, fopt, scratch);
          }
          nfsav = nf;
          next = TRUST_STEP;
        } else {
          /* Done; the short step, never tried, is tried now. */
          if (shortStep) {
            for (long i = 0; i < n; ++i) w.xnew[i] = w.xopt[i] + w.d[i];
            next = EVALUATE;
          } else {
            next = FINISH;
          }
        }
        break;
      }
      case PREPARE: {
        if (dsq <= 1.0e-3 * xoptsq) {
          shiftBase(w, idz, scratch);
          xoptsq = 0.0;
        }
        if (knew >= 0) biglag_(w, idz, knew, dstep, &alpha, hcol, scratch);
        beta = vlagBeta(w, idz, kopt, w.d, wchk, zt);
        if (knew >= 0) {
          double tau = w.vlag[knew];
          if (fabs(1.0 + alpha * beta / (tau * tau)) <= 0.8) {
            bigden_(w, idz, knew, kopt, alpha, hcol, big);
            beta = vlagBeta(w, idz, kopt, w.d, wchk, zt);
          }
        }
        for (long i = 0; i < n; ++i) w.xnew[i] = w.xopt[i] + w.d[i];
        next = EVALUATE;
        break;
      }
      case EVALUATE: {
        if (nf >= maxfun) {
          if (iprint > 0) report(FMT_MAXFUN, nullptr, 0);
          next = FINISH;
          break;
        }
        double f = evaluate(w.xnew);
        if (!isfinite(f) || shortStep) {
          next = FINISH;
          break;
        }
        /* The predicted change Q(XNEW) - Q(XOPT) and the error of it. */
        const double* d = w.d;
        double vquad = dot(n, d, w.gq) + dot(npt, w.pq, wchk);
        for (long i = 0; i < n; ++i) {
          double s = 0.0;
          for (long j = 0; j < n; ++j) s += w.hq[packed(i, j)] * (w.xopt[j] + 0.5 * d[j]);
          vquad += d[i] * s;
        }
        const double diff = f - fopt - vquad;
        diffa = diffb;
        diffb = diffc;
        diffc = fabs(diff);
        if (dnorm > rho) nfsav = nf;
        const double fsave = fopt;
        if (f < fopt) {
          fopt = f;
          memcpy(w.xopt, w.xnew, (size_t)n * sizeof(double));
          xoptsq = dot(n, w.xopt, w.xopt);
        }
        const bool trustStep = knew < 0;
        if (trustStep) {
          if (vquad >= 0.0) {
            if (iprint > 0) report(FMT_TRUST, nullptr, 0);
            next = FINISH;
            break;
          }
          ratio = (f - fsave) / vquad;
          if (ratio <= 0.1)
            delta = 0.5 * dnorm;
          else if (ratio <= 0.7)
            delta = fmax(0.5 * delta, dnorm);
          else
            delta = fmax(0.5 * delta, 2.0 * dnorm);
          if (delta <= 1.5 * rho) delta = rho;
          /* The point to drop: the largest denominator, weighted up for
           * points far from XOPT; XOPT itself stays unless f improved. */
          const double rhosq = fmax(0.1 * delta, rho) * fmax(0.1 * delta, rho);
          long keep = -1;
          double detrat = 0.0;
          if (f >= fsave) {
            keep = kopt;
            detrat = 1.0;
          }
          for (long k = 0; k < npt; ++k) {
            double hdiag = 0.0;
            for (long j = 0; j < w.nptm; ++j) hdiag += sign(j, idz) * zcol(w, j)[k] * zcol(w, j)[k];
            double den = fabs(beta * hdiag + w.vlag[k] * w.vlag[k]);
            const double* y = point(w, k);
            double distsq = 0.0;
            for (long i = 0; i < n; ++i) distsq += (y[i] - w.xopt[i]) * (y[i] - w.xopt[i]);
            if (distsq > rhosq) den *= (distsq / rhosq) * (distsq / rhosq) * (distsq / rhosq);
            if (den > detrat && k != keep) {
              detrat = den;
              knew = k;
            }
          }
        }
        if (knew < 0 || !update_(w, &idz, beta, knew, hcol)) {
          /* The point stays out of the set (no point can make room for it). */
          if (f < fsave) {
            fopt = fsave;
            memcpy(w.xopt, point(w, kopt), (size_t)n * sizeof(double));
            xoptsq = dot(n, w.xopt, w.xopt);
          }
          next = trustStep ? FAR_POINT : TRUST_STEP;
          knew = -1;
          break;
        }
        /* The model: the implicit second derivatives of the point that
         * leaves move into HQ, then the new Lagrange function of knew times
         * the error of the prediction is added. */
        double* y = point(w, knew);
        for (long j = 0; j < n; ++j)
          for (long i = 0; i <= j; ++i) w.hq[packed(i, j)] += w.pq[knew] * y[i] * y[j];
        w.pq[knew] = 0.0;
        omegaColumn(w, idz, knew, hcol);
        for (long k = 0; k < npt; ++k) w.pq[k] += diff * hcol[k];
        for (long i = 0; i < n; ++i) w.gq[i] += diff * bmat(w, knew, i);
        memcpy(y, w.xnew, (size_t)n * sizeof(double));
        w.fval[knew] = f;
        if (trustStep && delta == rho) {
          /* Three small ratios in a row with a model gradient much larger
           * than that of the least Frobenius norm interpolant: take that. */
          if (fabs(ratio) > 0.01) {
            itest = 0;
          } else {
            double* r = wchk;
            for (long k = 0; k < npt; ++k) r[k] = w.fval[k] - w.fval[kopt];
            double gqsq = dot(n, w.gq, w.gq), gisq = 0.0;
            for (long i = 0; i < n; ++i) {
              scratch[i] = dot(npt, w.bmat + i * w.ldb, r);
              gisq += scratch[i] * scratch[i];
            }
            ++itest;
            if (gqsq < 100.0 * gisq) itest = 0;
            if (itest >= 3) {
              memcpy(w.gq, scratch, (size_t)n * sizeof(double));
              memset(w.hq, 0, (size_t)(n * (n + 1) / 2) * sizeof(double));
              omegaTimes(w, idz, r, w.pq, zt);
              itest = 0;
            }
          }
        }
        if (f < fsave) kopt = knew;
        if (!trustStep || f <= fsave + 0.1 * vquad) {
          next = TRUST_STEP;
        } else {
          knew = -1;
          next = FAR_POINT;
        }
        break;
      }
      case FINISH:
        break;
    }
  }

  if (fopt <= flast) {
    for (long i = 0; i < n; ++i) x[i] = w.xbase[i] + w.xopt[i];
    flast = fopt;
  }
  if (iprint >= 1) {
    CRV_FW_ITEM items[] = {crvFwInt(nf)};
    report(FMT_RETURN, items, 1);
    reportLeast(w, flast, x);
  }
}

}  // namespace

long crv_newuoa_work_size(long n, long npt) { return (npt + 13) * (npt + n) + 3 * n * (n + 3) / 2; }

void newuoa_(const long* n, const long* npt, double* x, const double* rhobeg, const double* rhoend,
             const long* iprint, const long* maxfun, double* w, CRV_NEWUOA_FUNCTION calfun) {
  const long nn = *n, np = *npt;
  if (nn < 1 || np < nn + 2 || np > (nn + 1) * (nn + 2) / 2) {
    report(FMT_NPT, nullptr, 0);
    return;
  }
  memset(w, 0, (size_t)crv_newuoa_work_size(nn, np) * sizeof(double));
  Work s;
  s.n = nn;
  s.npt = np;
  s.nptm = np - nn - 1;
  s.ldb = np + nn;
  double* p = w;
  s.xbase = p, p += nn;
  s.xopt = p, p += nn;
  s.xnew = p, p += nn;
  s.xpt = p, p += np * nn;
  s.fval = p, p += np;
  s.gq = p, p += nn;
  s.hq = p, p += nn * (nn + 1) / 2;
  s.pq = p, p += np;
  s.bmat = p, p += (np + nn) * nn;
  s.zmat = p, p += np * s.nptm;
  s.d = p, p += nn;
  s.vlag = p, p += np + nn;
  s.rest = p;
  s.calfun = calfun;
  memcpy(s.xbase, x, (size_t)nn * sizeof(double));
  newuob_(s, x, *rhobeg, *rhoend, *iprint, *maxfun);
}

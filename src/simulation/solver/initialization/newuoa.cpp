/* The NEWUOA method, written from its published description.
 *
 * The interpolation conditions of a quadratic model with NPT points and the
 * least Frobenius norm of its second derivatives form the symmetric system
 * W = [A X'; X 0] with A_jk = (y_j'y_k)^2 / 2 and X the rows (1, y_j). The
 * inverse H of W gives every Lagrange function (its columns), the
 * denominators of the updating formula and, for a new point, the least
 * Frobenius norm change of the model. Here H is formed anew whenever a point
 * is replaced, in coordinates scaled by the largest distance of a point from
 * the base point, which keeps W well conditioned; the dimensions for which
 * the method is meant (tens of variables) make that cheap. */

#include "simulation/solver/initialization/newuoa.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/solver/initialization/fortran_write.h"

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

const double PI = 3.14159265358979323846;
const int ANGLE_TRIALS = 50;

struct Newuoa {
  long n, npt, m; /* m = npt + n + 1, the order of W */
  double* xbase;  /* n: the base point; every other point is relative to it */
  double* xpt;    /* npt x n */
  double* fval;   /* npt */
  double c0;      /* the model: c0 + gq'y + y'hq y / 2 */
  double* gq;     /* n */
  double* hq;     /* n x n */
  double* H;      /* m x m, the inverse of W in scaled coordinates */
  double* W;      /* m x m, scratch for forming H */
  double scale;   /* the scaling of the coordinates of W */
  double* w;      /* m */
  double* hw;     /* m */
  double* d;      /* n: the step */
  double* yopt;   /* n */
  double* ynew;   /* n */
  double* g;      /* n: model gradient at yopt */
  double* t1;     /* n, scratch */
  double* t2;     /* n */
  double* t3;     /* n */
  double* t4;     /* n */
  double* xout;   /* n: a point in the caller's coordinates */
  double* xbest;  /* n: the best point evaluated */
  double fbest;
  long kopt;
  long nf;
  long updates; /* of H since the start */
  long iprint;
  CRV_NEWUOA_FUNCTION calfun;
};

/* Storage kept from call to call: a throw from the function leaves it owned
 * here, never lost. */
double* storage = nullptr;
size_t storageSize = 0;

double* reserve(size_t count) {
  if (count > storageSize) {
    free(storage);
    storage = (double*)malloc(count * sizeof(double));
    storageSize = storage ? count : 0;
  }
  if (storage) memset(storage, 0, count * sizeof(double));
  return storage;
}

double dot(long n, const double* a, const double* b) {
  double s = 0.0;
  for (long i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

double* point(Newuoa& s, long k) { return s.xpt + k * s.n; }

void report(const char* format, const CRV_FW_ITEM* items, int count) { crv_fortran_write(format, items, count); }

void reportLeast(Newuoa& s, double f, const double* x) {
  CRV_FW_ITEM items[] = {crvFwReal(f), crvFwReals(x, s.n)};
  report(FMT_LEAST, items, 2);
}

/* f at xbase + y; the best point seen is kept. */
double evaluate(Newuoa& s, const double* y) {
  for (long i = 0; i < s.n; ++i) s.xout[i] = s.xbase[i] + y[i];
  double f = 0.0;
  s.calfun(&s.n, s.xout, &f);
  s.nf += 1;
  if (s.iprint == 3) {
    CRV_FW_ITEM items[] = {crvFwInt(s.nf), crvFwReal(f), crvFwReals(s.xout, s.n)};
    report(FMT_FUNCTION, items, 3);
  }
  if (f < s.fbest) {
    s.fbest = f;
    memcpy(s.xbest, s.xout, (size_t)s.n * sizeof(double));
  }
  return f;
}

/* Forms W for the current points and inverts it into H; false when singular. */
bool buildH(Newuoa& s) {
  const long n = s.n, npt = s.npt, m = s.m;
  double smax = 0.0;
  for (long k = 0; k < npt; ++k) smax = fmax(smax, dot(n, point(s, k), point(s, k)));
  s.scale = smax > 0.0 ? sqrt(smax) : 1.0;
  const double inv = 1.0 / s.scale;
  double* W = s.W;
  double* H = s.H;
  memset(W, 0, (size_t)(m * m) * sizeof(double));
  for (long j = 0; j < npt; ++j) {
    const double* yj = point(s, j);
    for (long k = 0; k <= j; ++k) {
      double p = dot(n, yj, point(s, k)) * inv * inv;
      W[j * m + k] = W[k * m + j] = 0.5 * p * p;
    }
    W[j * m + npt] = W[npt * m + j] = 1.0;
    for (long i = 0; i < n; ++i) W[j * m + npt + 1 + i] = W[(npt + 1 + i) * m + j] = yj[i] * inv;
  }
  memset(H, 0, (size_t)(m * m) * sizeof(double));
  for (long i = 0; i < m; ++i) H[i * m + i] = 1.0;
  /* Gaussian elimination with partial pivoting on [W | I]. */
  for (long c = 0; c < m; ++c) {
    long p = c;
    for (long r = c + 1; r < m; ++r)
      if (fabs(W[r * m + c]) > fabs(W[p * m + c])) p = r;
    if (W[p * m + c] == 0.0) return false;
    if (p != c) {
      for (long k = 0; k < m; ++k) {
        double t = W[c * m + k];
        W[c * m + k] = W[p * m + k];
        W[p * m + k] = t;
        t = H[c * m + k];
        H[c * m + k] = H[p * m + k];
        H[p * m + k] = t;
      }
    }
    for (long r = c + 1; r < m; ++r) {
      double f = W[r * m + c] / W[c * m + c];
      if (f == 0.0) continue;
      for (long k = c; k < m; ++k) W[r * m + k] -= f * W[c * m + k];
      for (long k = 0; k < m; ++k) H[r * m + k] -= f * H[c * m + k];
    }
  }
  for (long c = m - 1; c >= 0; --c) {
    for (long r = c + 1; r < m; ++r) {
      double f = W[c * m + r];
      if (f == 0.0) continue;
      for (long k = 0; k < m; ++k) H[c * m + k] -= f * H[r * m + k];
    }
    double piv = W[c * m + c];
    for (long k = 0; k < m; ++k) H[c * m + k] /= piv;
  }
  for (long i = 0; i < m; ++i)
    for (long k = 0; k < i; ++k) H[i * m + k] = H[k * m + i] = 0.5 * (H[i * m + k] + H[k * m + i]);
  return true;
}

/* w := the vector of W's row for a new point y (scaled), hw := H w. */
void formW(Newuoa& s, const double* y) {
  const long n = s.n, npt = s.npt, m = s.m;
  const double inv = 1.0 / s.scale;
  for (long j = 0; j < npt; ++j) {
    double p = dot(n, point(s, j), y) * inv * inv;
    s.w[j] = 0.5 * p * p;
  }
  s.w[npt] = 1.0;
  for (long i = 0; i < n; ++i) s.w[npt + 1 + i] = y[i] * inv;
  for (long r = 0; r < m; ++r) s.hw[r] = dot(m, s.H + r * m, s.w);
}

/* The value of Lagrange function t at y. */
double lagrange(Newuoa& s, long t, const double* y) {
  formW(s, y);
  return s.hw[t];
}

/* The denominator of the updating formula when point t is replaced by y. */
double denominator(Newuoa& s, long t, const double* y) {
  formW(s, y);
  double uu = dot(s.n, y, y) / (s.scale * s.scale);
  double beta = 0.5 * uu * uu - dot(s.m, s.w, s.hw);
  return s.H[t * s.m + t] * beta + s.hw[t] * s.hw[t];
}

/* H after point t is replaced by y (in the current scaling): the rank-two
 * change of the inverse when one row and column of W are replaced. Needs
 * formW(s, y) done before the point moved; false when the denominator
 * vanishes. */
bool updateH(Newuoa& s, long t, const double* y) {
  const long m = s.m;
  double* H = s.H;
  double uu = dot(s.n, y, y) / (s.scale * s.scale);
  double beta = 0.5 * uu * uu - dot(m, s.w, s.hw);
  double alpha = H[t * m + t];
  double tau = s.hw[t];
  double sigma = alpha * beta + tau * tau;
  if (!(fabs(sigma) > 0.0) || !isfinite(sigma)) return false;
  /* v := e_t - H w; h := H e_t (column t, saved before H changes). */
  double* v = s.w;  /* reuse: w is no longer needed */
  double* h = s.hw; /* reuse after reading tau */
  for (long r = 0; r < m; ++r) {
    v[r] = (r == t ? 1.0 : 0.0) - s.hw[r];
    h[r] = H[r * m + t];
  }
  const double inv = 1.0 / sigma;
  for (long i = 0; i < m; ++i)
    for (long j = 0; j < m; ++j)
      H[i * m + j] += inv * (alpha * v[i] * v[j] - beta * h[i] * h[j] + tau * (h[i] * v[j] + v[i] * h[j]));
  return true;
}

/* grad := the gradient of Lagrange function t at y. */
void lagrangeGradient(Newuoa& s, long t, const double* y, double* grad) {
  const long n = s.n, npt = s.npt, m = s.m;
  const double inv = 1.0 / s.scale;
  const double* h = s.H + t * m;
  for (long i = 0; i < n; ++i) grad[i] = h[npt + 1 + i] * inv;
  for (long k = 0; k < npt; ++k) {
    const double* yk = point(s, k);
    double c = h[k] * dot(n, yk, y) * inv * inv * inv;
    for (long i = 0; i < n; ++i) grad[i] += c * yk[i] * inv;
  }
}

double modelValue(Newuoa& s, const double* y) {
  const long n = s.n;
  double q = s.c0 + dot(n, s.gq, y);
  for (long i = 0; i < n; ++i) q += 0.5 * y[i] * dot(n, s.hq + i * n, y);
  return q;
}

void modelGradient(Newuoa& s, const double* y, double* grad) {
  for (long i = 0; i < s.n; ++i) grad[i] = s.gq[i] + dot(s.n, s.hq + i * s.n, y);
}

/* model += coef * (Lagrange function t). */
void addLagrange(Newuoa& s, long t, double coef) {
  const long n = s.n, npt = s.npt, m = s.m;
  const double inv = 1.0 / s.scale;
  const double* h = s.H + t * m;
  s.c0 += coef * h[npt];
  for (long i = 0; i < n; ++i) s.gq[i] += coef * h[npt + 1 + i] * inv;
  const double inv4 = inv * inv * inv * inv;
  for (long k = 0; k < npt; ++k) {
    double c = coef * h[k] * inv4;
    if (c == 0.0) continue;
    const double* yk = point(s, k);
    for (long i = 0; i < n; ++i)
      for (long j = 0; j < n; ++j) s.hq[i * n + j] += c * yk[i] * yk[j];
  }
}

/* The model that interpolates every point with the least Frobenius norm of
 * its second derivatives. */
void interpolantModel(Newuoa& s) {
  const long n = s.n;
  double fref = s.fval[s.kopt];
  s.c0 = fref;
  memset(s.gq, 0, (size_t)n * sizeof(double));
  memset(s.hq, 0, (size_t)(n * n) * sizeof(double));
  for (long j = 0; j < s.npt; ++j) addLagrange(s, j, s.fval[j] - fref);
}

/* The squared gradient at yopt of that interpolant. */
double interpolantGradientSq(Newuoa& s) {
  const long n = s.n, npt = s.npt, m = s.m;
  const double inv = 1.0 / s.scale;
  double fref = s.fval[s.kopt];
  double* grad = s.t1;
  for (long i = 0; i < n; ++i) {
    double v = 0.0;
    for (long j = 0; j < npt; ++j) v += (s.fval[j] - fref) * s.H[j * m + npt + 1 + i];
    grad[i] = v * inv;
  }
  for (long k = 0; k < npt; ++k) {
    double lambda = 0.0;
    for (long j = 0; j < npt; ++j) lambda += (s.fval[j] - fref) * s.H[j * m + k];
    const double* yk = point(s, k);
    double c = lambda * dot(n, yk, s.yopt) * inv * inv * inv * inv;
    for (long i = 0; i < n; ++i) grad[i] += c * yk[i];
  }
  return dot(n, grad, grad);
}

/* Searches the circle cos(a) d + sin(a) v (|v| = |d|, v orthogonal to d) for
 * the angle that minimises phi; returns it with its value in *best. */
template <class Phi>
double circleSearch(Phi phi, double current, double* best) {
  const double h = 2.0 * PI / ANGLE_TRIALS;
  double vals[ANGLE_TRIALS];
  vals[0] = current;
  long kb = 0;
  for (long k = 1; k < ANGLE_TRIALS; ++k) {
    vals[k] = phi(k * h);
    if (vals[k] < vals[kb]) kb = k;
  }
  double angle = kb * h;
  *best = vals[kb];
  double fm = vals[(kb + ANGLE_TRIALS - 1) % ANGLE_TRIALS], fp = vals[(kb + 1) % ANGLE_TRIALS];
  double den = fm - 2.0 * vals[kb] + fp;
  if (den > 0.0) {
    double a = angle + 0.5 * h * (fm - fp) / den;
    double v = phi(a);
    if (v < *best) {
      *best = v;
      angle = a;
    }
  }
  return angle;
}

/* Truncated conjugate gradients for min g'd + d'hq d/2 within |d| <= delta,
 * then rotations on the boundary. Returns the least curvature met along a
 * search direction inside the region, 0 when the boundary was reached. */
double trsapp(Newuoa& s, double delta) {
  const long n = s.n;
  double* d = s.d;
  double* gk = s.t1;
  double* dir = s.t2;
  double* hs = s.t3;
  double* hd = s.t4;
  memset(d, 0, (size_t)n * sizeof(double));
  memcpy(gk, s.g, (size_t)n * sizeof(double));
  double ggbeg = dot(n, gk, gk);
  if (!(ggbeg > 0.0)) return 0.0;
  for (long i = 0; i < n; ++i) dir[i] = -gk[i];
  double ggold = ggbeg, qred = 0.0, crvmin = -1.0;
  bool boundary = false;
  long iter = 0;
  for (; iter < n; ++iter) {
    for (long i = 0; i < n; ++i) hs[i] = dot(n, s.hq + i * n, dir);
    double shs = dot(n, dir, hs), ss = dot(n, dir, dir), ds = dot(n, d, dir), dd = dot(n, d, d);
    double gs = dot(n, gk, dir);
    double rest = delta * delta - dd;
    if (rest <= 0.0 || ss <= 0.0) {
      boundary = true;
      break;
    }
    double bstep = rest / (ds + sqrt(ds * ds + ss * rest));
    double alpha = bstep;
    if (shs > 0.0 && -gs / shs < bstep) {
      alpha = -gs / shs;
      double curv = shs / ss;
      crvmin = crvmin < 0.0 ? curv : fmin(crvmin, curv);
    } else {
      boundary = true;
    }
    double reduction = -alpha * gs - 0.5 * alpha * alpha * shs;
    qred += reduction;
    for (long i = 0; i < n; ++i) {
      d[i] += alpha * dir[i];
      gk[i] += alpha * hs[i];
    }
    if (boundary) break;
    if (reduction <= 0.01 * qred) return crvmin;
    double gg = dot(n, gk, gk);
    if (gg <= 1.0e-4 * ggbeg) return crvmin;
    double beta = gg / ggold;
    ggold = gg;
    for (long i = 0; i < n; ++i) dir[i] = -gk[i] + beta * dir[i];
  }
  if (!boundary) return crvmin < 0.0 ? 0.0 : crvmin;
  /* On the boundary: rotate d in the plane of d and the gradient. */
  for (; iter < n; ++iter) {
    double dd = dot(n, d, d), dg = dot(n, d, gk), gg = dot(n, gk, gk);
    if (gg <= 1.0e-4 * ggbeg || dg <= -0.99 * sqrt(dd * gg)) break;
    for (long i = 0; i < n; ++i) dir[i] = -(gk[i] - (dg / dd) * d[i]);
    double vn = sqrt(dot(n, dir, dir));
    if (!(vn > 0.0)) break;
    for (long i = 0; i < n; ++i) dir[i] *= sqrt(dd) / vn;
    for (long i = 0; i < n; ++i) {
      hd[i] = dot(n, s.hq + i * n, d);
      hs[i] = dot(n, s.hq + i * n, dir);
    }
    double gd = dot(n, s.g, d), gv = dot(n, s.g, dir), dhd = dot(n, d, hd), dhs = dot(n, d, hs),
           vhv = dot(n, dir, hs);
    auto q = [&](double a) {
      double c = cos(a), sn = sin(a);
      return c * gd + sn * gv + 0.5 * (c * c * dhd + 2.0 * c * sn * dhs + sn * sn * vhv);
    };
    double q0 = q(0.0), qbest = q0;
    double a = circleSearch(q, q0, &qbest);
    double reduction = q0 - qbest;
    if (!(reduction > 0.0)) break;
    double c = cos(a), sn = sin(a);
    for (long i = 0; i < n; ++i) {
      d[i] = c * d[i] + sn * dir[i];
      gk[i] = s.g[i] + c * hd[i] + sn * hs[i];
    }
    qred += reduction;
    if (reduction <= 0.01 * qred) break;
  }
  return 0.0;
}

/* A step of length dstep from yopt that makes |Lagrange function t| large,
 * or, when the updating formula would suffer from cancellation, its
 * denominator. */
void geometryStep(Newuoa& s, long t, double dstep) {
  const long n = s.n;
  double* d = s.d;
  double* y = s.ynew;
  double* v = s.t2;
  double* grad = s.t3;
  double* base = s.t4;
  const double* yt = point(s, t);
  double dist = 0.0;
  for (long i = 0; i < n; ++i) {
    d[i] = yt[i] - s.yopt[i];
    dist += d[i] * d[i];
  }
  dist = sqrt(dist);
  for (long i = 0; i < n; ++i) d[i] *= dstep / dist;
  for (int pass = 0; pass < 2; ++pass) {
    /* pass 0: |Lagrange function|; pass 1: |denominator|. */
    auto value = [&](const double* step) {
      for (long i = 0; i < n; ++i) y[i] = s.yopt[i] + step[i];
      return pass == 0 ? fabs(lagrange(s, t, y)) : fabs(denominator(s, t, y));
    };
    double best = value(d);
    if (pass == 0) {
      for (long i = 0; i < n; ++i) base[i] = -d[i];
      double other = value(base);
      if (other > best) {
        best = other;
        memcpy(d, base, (size_t)n * sizeof(double));
      }
    }
    for (long iter = 0; iter < n; ++iter) {
      for (long i = 0; i < n; ++i) y[i] = s.yopt[i] + d[i];
      lagrangeGradient(s, t, y, grad);
      double dd = dot(n, d, d), dg = dot(n, d, grad);
      for (long i = 0; i < n; ++i) v[i] = grad[i] - (dg / dd) * d[i];
      double vn = sqrt(dot(n, v, v));
      if (!(vn > 1.0e-8 * sqrt(dot(n, grad, grad))) || !(vn > 0.0)) break;
      for (long i = 0; i < n; ++i) v[i] *= sqrt(dd) / vn;
      memcpy(base, d, (size_t)n * sizeof(double));
      double* trial = s.t1;
      auto phi = [&](double a) {
        double c = cos(a), sn = sin(a);
        for (long i = 0; i < n; ++i) trial[i] = c * base[i] + sn * v[i];
        return -value(trial);
      };
      double found = -best;
      double a = circleSearch(phi, -best, &found);
      if (!(-found > best)) break;
      double gain = -found - best;
      double c = cos(a), sn = sin(a);
      for (long i = 0; i < n; ++i) d[i] = c * base[i] + sn * v[i];
      best = -found;
      if (gain <= 0.01 * best) break;
    }
    if (pass == 0) {
      for (long i = 0; i < n; ++i) y[i] = s.yopt[i] + d[i];
      double tau = lagrange(s, t, y);
      double sigma = denominator(s, t, y);
      double alphaBeta = sigma - tau * tau;
      if (!(tau != 0.0) || fabs(1.0 + alphaBeta / (tau * tau)) > 0.8) break;
    }
  }
}

/* Moves the base point to xbase + yopt. */
void shiftBase(Newuoa& s) {
  const long n = s.n;
  s.c0 = modelValue(s, s.yopt);
  modelGradient(s, s.yopt, s.t1);
  memcpy(s.gq, s.t1, (size_t)n * sizeof(double));
  for (long i = 0; i < n; ++i) s.xbase[i] += s.yopt[i];
  for (long k = 0; k < s.npt; ++k)
    for (long i = 0; i < n; ++i) point(s, k)[i] -= s.yopt[i];
  memset(s.yopt, 0, (size_t)n * sizeof(double));
}

void setOpt(Newuoa& s) { memcpy(s.yopt, point(s, s.kopt), (size_t)s.n * sizeof(double)); }

void run(Newuoa& s, double rhobeg, double rhoend, long maxfun) {
  const long n = s.n, npt = s.npt;
  /* Initial points: the base, +-rhobeg along each axis, then pairs of axes. */
  for (long i = 0; i < n && i + 1 < npt; ++i) point(s, i + 1)[i] = rhobeg;
  for (long i = 0; i < n && n + 1 + i < npt; ++i) point(s, n + 1 + i)[i] = -rhobeg;
  bool stopped = false;
  for (long k = 0; k < npt && k <= 2 * n; ++k) {
    if (s.nf >= maxfun) {
      stopped = true;
      break;
    }
    s.fval[k] = evaluate(s, point(s, k));
  }
  long k = 2 * n + 1;
  for (long off = 1; off < n && k < npt && !stopped; ++off) {
    for (long p = 0; p + off < n && k < npt; ++p, ++k) {
      long q = p + off;
      double* y = point(s, k);
      y[p] = s.fval[n + 1 + p] < s.fval[p + 1] ? -rhobeg : rhobeg;
      y[q] = s.fval[n + 1 + q] < s.fval[q + 1] ? -rhobeg : rhobeg;
      if (s.nf >= maxfun) {
        stopped = true;
        break;
      }
      s.fval[k] = evaluate(s, y);
    }
  }
  if (stopped) {
    if (s.iprint > 0) report(FMT_MAXFUN, nullptr, 0);
    return;
  }
  s.kopt = 0;
  for (long j = 1; j < npt; ++j)
    if (s.fval[j] < s.fval[s.kopt]) s.kopt = j;
  if (!buildH(s)) return;
  interpolantModel(s);

  double rho = rhobeg, delta = rhobeg;
  double diffa = 0.0, diffb = 0.0, diffc = 0.0, ratio = 1.0, dnorm = 0.0, vquad = 0.0, crvmin = 0.0;
  long nfsav = s.nf, itest = 0, knew = -1;
  bool shortStep = false;
  enum { TRUST, GEOMETRY, REDUCE, STEP } next = TRUST;
  for (;;) {
    if (next == TRUST) {
      setOpt(s);
      modelGradient(s, s.yopt, s.g);
      crvmin = trsapp(s, delta);
      dnorm = fmin(delta, sqrt(dot(n, s.d, s.d)));
      if (dnorm < 0.5 * rho) {
        shortStep = true;
        delta *= 0.1;
        ratio = -1.0;
        if (delta <= 1.5 * rho) delta = rho;
        if (s.nf > nfsav + 2 && 0.125 * crvmin * rho * rho > fmax(diffa, fmax(diffb, diffc)))
          next = REDUCE;
        else
          next = GEOMETRY;
        continue;
      }
      shortStep = false;
      knew = -1;
      vquad = dot(n, s.g, s.d);
      for (long i = 0; i < n; ++i) vquad += 0.5 * s.d[i] * dot(n, s.hq + i * n, s.d);
      next = STEP;
      continue;
    }
    if (next == GEOMETRY) {
      setOpt(s);
      long kfar = -1;
      double distsq = 0.0;
      for (long j = 0; j < npt; ++j) {
        double ds = 0.0;
        for (long i = 0; i < n; ++i) {
          double t = point(s, j)[i] - s.yopt[i];
          ds += t * t;
        }
        if (ds > distsq) {
          distsq = ds;
          kfar = j;
        }
      }
      if (kfar >= 0 && distsq > 4.0 * delta * delta) {
        knew = kfar;
        double dstep = fmax(fmin(0.1 * sqrt(distsq), 0.5 * delta), rho);
        geometryStep(s, knew, dstep);
        shortStep = false;
        next = STEP;
        continue;
      }
      next = (ratio > 0.0 || fmax(delta, dnorm) > rho) ? TRUST : REDUCE;
      continue;
    }
    if (next == REDUCE) {
      if (rho > rhoend) {
        delta = 0.5 * rho;
        double r = rho / rhoend;
        rho = r <= 16.0 ? rhoend : r <= 250.0 ? sqrt(r) * rhoend : 0.1 * rho;
        delta = fmax(delta, rho);
        if (s.iprint >= 2) {
          if (s.iprint >= 3) report(FMT_BLANK, nullptr, 0);
          CRV_FW_ITEM items[] = {crvFwReal(rho), crvFwInt(s.nf)};
          report(FMT_NEW_RHO, items, 2);
          for (long i = 0; i < n; ++i) s.t1[i] = s.xbase[i] + point(s, s.kopt)[i];
          reportLeast(s, s.fval[s.kopt], s.t1);
        }
        nfsav = s.nf;
        next = TRUST;
        continue;
      }
      /* The last trust-region step was too short to be tried: try it now. */
      if (shortStep && s.nf < maxfun) {
        setOpt(s);
        for (long i = 0; i < n; ++i) s.ynew[i] = s.yopt[i] + s.d[i];
        evaluate(s, s.ynew);
      }
      return;
    }
    /* STEP: evaluate yopt + d and put it in place of point knew. */
    setOpt(s);
    double dsq = dot(n, s.d, s.d);
    if (dsq <= 1.0e-3 * dot(n, s.yopt, s.yopt)) {
      shiftBase(s);
      if (!buildH(s)) return;
    }
    for (long i = 0; i < n; ++i) s.ynew[i] = s.yopt[i] + s.d[i];
    bool trustStep = knew < 0;
    if (trustStep && !(vquad < 0.0)) {
      if (s.iprint > 0) report(FMT_TRUST, nullptr, 0);
      return;
    }
    if (s.nf >= maxfun) {
      if (s.iprint > 0) report(FMT_MAXFUN, nullptr, 0);
      return;
    }
    double f = evaluate(s, s.ynew);
    if (!isfinite(f)) return;
    double fopt = s.fval[s.kopt];
    if (trustStep) {
      diffa = diffb;
      diffb = diffc;
      diffc = fabs(f - fopt - vquad);
      ratio = (f - fopt) / vquad;
      if (ratio <= 0.1)
        delta = 0.5 * dnorm;
      else if (ratio <= 0.7)
        delta = fmax(0.5 * delta, dnorm);
      else
        delta = fmax(0.5 * delta, 2.0 * dnorm);
      if (delta <= 1.5 * rho) delta = rho;
      /* The point to drop: the largest denominator, weighted by distance. */
      double best = -1.0;
      double delsq = delta * delta;
      formW(s, s.ynew);
      double uu = dot(n, s.ynew, s.ynew) / (s.scale * s.scale);
      double beta = 0.5 * uu * uu - dot(s.m, s.w, s.hw);
      for (long j = 0; j < npt; ++j) {
        if (j == s.kopt && f >= fopt) continue;
        double ds = 0.0;
        for (long i = 0; i < n; ++i) {
          double t = point(s, j)[i] - s.yopt[i];
          ds += t * t;
        }
        double weight = fmax(1.0, ds / delsq);
        double sigma = s.H[j * s.m + j] * beta + s.hw[j] * s.hw[j];
        double v = weight * weight * weight * fabs(sigma);
        if (v > best) {
          best = v;
          knew = j;
        }
      }
      if (knew < 0) return;
    }
    double residual = f - modelValue(s, s.ynew);
    formW(s, s.ynew);
    /* Updates accumulate rounding: form H afresh now and then. */
    bool updated = ++s.updates % s.npt != 0 && updateH(s, knew, s.ynew);
    memcpy(point(s, knew), s.ynew, (size_t)n * sizeof(double));
    s.fval[knew] = f;
    if (!updated && !buildH(s)) return;
    addLagrange(s, knew, residual);
    if (f < fopt) s.kopt = knew;
    setOpt(s);
    if (trustStep) {
      if (fabs(ratio) > 0.01) {
        itest = 0;
      } else {
        modelGradient(s, s.yopt, s.t2);
        double gqsq = dot(n, s.t2, s.t2);
        double gisq = interpolantGradientSq(s);
        itest = gqsq < 100.0 * gisq ? 0 : itest + 1;
        if (itest >= 3) {
          interpolantModel(s);
          itest = 0;
        }
      }
      next = f <= fopt + 0.1 * vquad ? TRUST : GEOMETRY;
    } else {
      next = TRUST;
    }
  }
}

}  // namespace

long crv_newuoa_work_size(long n, long npt) { return (npt + 13) * (npt + n) + 3 * n * (n + 3) / 2; }

void newuoa_(const long* n, const long* npt, double* x, const double* rhobeg, const double* rhoend,
             const long* iprint, const long* maxfun, double* w, CRV_NEWUOA_FUNCTION calfun) {
  (void)w;
  const long nn = *n, np = *npt;
  if (nn < 1 || np < nn + 2 || np > (nn + 1) * (nn + 2) / 2) {
    report(FMT_NPT, nullptr, 0);
    return;
  }
  Newuoa s;
  s.n = nn;
  s.npt = np;
  s.m = np + nn + 1;
  size_t need = (size_t)(nn * 15 + np * nn + np + nn * nn + 2 * s.m * s.m + 2 * s.m);
  double* p = reserve(need);
  if (!p) return;
  s.xbase = p, p += nn;
  s.xpt = p, p += np * nn;
  s.fval = p, p += np;
  s.gq = p, p += nn;
  s.hq = p, p += nn * nn;
  s.H = p, p += s.m * s.m;
  s.W = p, p += s.m * s.m;
  s.w = p, p += s.m;
  s.hw = p, p += s.m;
  s.d = p, p += nn;
  s.yopt = p, p += nn;
  s.ynew = p, p += nn;
  s.g = p, p += nn;
  s.t1 = p, p += nn;
  s.t2 = p, p += nn;
  s.t3 = p, p += nn;
  s.t4 = p, p += nn;
  s.xout = p, p += nn;
  s.xbest = p, p += nn;
  s.c0 = 0.0;
  s.scale = 1.0;
  s.kopt = 0;
  s.nf = 0;
  s.updates = 0;
  s.iprint = *iprint;
  s.calfun = calfun;
  s.fbest = HUGE_VAL;
  memcpy(s.xbase, x, (size_t)nn * sizeof(double));
  memcpy(s.xbest, x, (size_t)nn * sizeof(double));

  run(s, *rhobeg, *rhoend, *maxfun);

  memcpy(x, s.xbest, (size_t)nn * sizeof(double));
  if (s.iprint >= 1) {
    CRV_FW_ITEM items[] = {crvFwInt(s.nf)};
    report(FMT_RETURN, items, 1);
    reportLeast(s, s.fbest, s.xbest);
  }
}

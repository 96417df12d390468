/* The Nelder-Mead simplex method with a quadratic-surface fit, written from
 * the published descriptions of the method, of its convergence test and fit,
 * and of the Cholesky factorisation with rank detection and the generalised
 * inverse that the fit uses. */

#include "math-support/nelmead.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "math-support/fortran_write.h"

namespace {

// Each format must fit the items passed with it in order and kind: an i descriptor takes an
// integer item, a g descriptor a real one. Changing a format means checking its call.
const char* const FMT_HEADER =
    "(' Progress Report every',i4,' function evaluations'/,' EVAL.   FUNC.VALUE.',10x,'PARAMETER VALUES')";
// Takes the evaluation count, the function value, then the parameters: five on the first line and
// five on each of up to three further lines.
const char* const FMT_PROGRESS = "(/1x,i4,2x,g12.5,2x,5g11.4,3(/21x,5g11.4))";
const char* const FMT_LIMIT = "(' No. of function evaluations > ',i5)";
const char* const FMT_SPREAD = "(' RMS of function values of last simplex =',g14.6)";
const char* const FMT_CENTROID = "(' Centroid of last simplex =',4(/1x,6g13.5))";
const char* const FMT_CENTROID_VALUE = "(' Function value at centroid =',g14.6)";
const char* const FMT_CONVERGENCE = "(/' EVIDENCE OF CONVERGENCE')";
const char* const FMT_RESULT_EVALS = "(//' Minimum found after',i5,' function evaluations')";
const char* const FMT_RESULT_POINT = "(' Minimum at',4(/1x,6g13.6))";
const char* const FMT_RESULT_VALUE = "(' Function value at minimum =',g14.6)";
const char* const FMT_FIT = "(/' Fitting quadratic surface about supposed minimum'/)";
const char* const FMT_NOT_PD =
    "(/' MATRIX OF ESTIMATED SECOND DERIVATIVES NOT +VE DEFN.'/' MINIMUM PROBABLY NOT FOUND'/)";
const char* const FMT_RESTART = "(/10x,'Search restarting'/)";
const char* const FMT_SURFACE = "(' Minimum of quadratic surface =',g14.6,' at',4(/1x,6g13.5))";
const char* const FMT_CAUTION =
    "(' IF THIS DIFFERS BY MUCH FROM THE MINIMUM ESTIMATED',1x,'FROM THE MINIMIZATION,'/' THE MINIMUM MAY BE "
    "FALSE &/OR THE INFORMATION MATRIX MAY BE',1x,'INACCURATE'/)";
const char* const FMT_RANK = "(' Rank of information matrix =',i3/' Inverse of information matrix:-')";
const char* const FMT_ADVICE =
    "(/' If the function minimized was -LOG(LIKELIHOOD),'/' this is the covariance matrix of the parameters.'/' "
    "If the function was a sum of squares of residuals,'/' this matrix must be multiplied by twice the "
    "estimated',1x,'residual variance'/' to obtain the covariance matrix.'/)";
const char* const FMT_INFORMATION = "(' INFORMATION MATRIX:-'/)";
const char* const FMT_CORRELATION = "(//' CORRELATION MATRIX:-')";
const char* const FMT_ROW = "(1x,6g13.5)";
const char* const FMT_SEPARATOR = "(/)";
const char* const FMT_EXTRA = "(/' A further',i4,' function evaluations have been used'/)";

/* Storage kept from call to call, sized by the largest n seen. */
double* storage = nullptr;
size_t storageSize = 0;

// The old block is freed rather than resized because no contents carry over between calls. The
// block belongs to this function, so callers must not free it, and a larger request invalidates
// earlier pointers. After a failed malloc the recorded size is 0, so the next call tries again.
double* reserve(size_t count) {
  if (count > storageSize) {
    free(storage);
    storage = (double*)malloc(count * sizeof(double));
    storageSize = storage ? count : 0;
  }
  if (storage) memset(storage, 0, count * sizeof(double));
  return storage;
}

// Index into a symmetric matrix stored as its lower triangle, row by row: (2,1) gives 2*3/2+1 = 4,
// and (1,2) gives the same element. Indices count from 0.
long packed(long i, long j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

void write0(const char* format) { crv_fortran_write(format, nullptr, 0); }
void writeInt(const char* format, long v) {
  CRV_FW_ITEM it = crvFwInt(v);
  crv_fortran_write(format, &it, 1);
}
void writeReal(const char* format, double v) {
  CRV_FW_ITEM it = crvFwReal(v);
  crv_fortran_write(format, &it, 1);
}
void writeReals(const char* format, const double* v, long n) {
  CRV_FW_ITEM it = crvFwReals(v, n);
  crv_fortran_write(format, &it, 1);
}

/* The lower triangle of a packed matrix, one output record per row. */
void writeMatrix(const double* a, long n) {
  for (long i = 0; i < n; ++i) writeReals(FMT_ROW, a + i * (i + 1) / 2, i + 1);
}

// State of one minimisation. All the arrays are slices of the block from reserve. A vertex always
// has n coordinates, even when zero steps make the simplex use fewer than np1 rows.
struct Minim {
  long n;
  long np1;
  double* g;     /* np1 x n vertices */
  double* h;     /* np1 values */
  double* pbar;  /* centroid */
  double* pstar; /* reflected */
  double* pstst; /* expanded or contracted */
  double* pmin;
  double* aval;
  double* temp;
  double* bmat; /* packed */
  double* vc;   /* packed */
  double* work; /* packed, for syminv */
  double* r;    /* n */
  long neval;
  long iprint;
  CRV_NELMEAD_FUNCTION fn;
};

double* vertex(Minim& s, long i) { return s.g + i * s.n; }

// Every function value is taken here, so that neval stays exact for the MAXF test and the progress
// lines. The iprint > 0 test comes first, which also keeps the remainder from dividing by zero.
double eval(Minim& s, const double* x) {
  double f = 0.0;
  s.fn(&s.n, x, &f);
  s.neval += 1;
  if (s.iprint > 0 && s.neval % s.iprint == 0) {
    CRV_FW_ITEM items[] = {crvFwInt(s.neval), crvFwReal(f), crvFwReals(x, s.n)};
    crv_fortran_write(FMT_PROGRESS, items, 3);
  }
  return f;
}

void printProgressOf(Minim& s, const double* x, double f) {
  CRV_FW_ITEM items[] = {crvFwInt(s.neval), crvFwReal(f), crvFwReals(x, s.n)};
  crv_fortran_write(FMT_PROGRESS, items, 3);
}

}  // namespace

// Works row by row, each row using only finished rows above it. For the packed matrix 4, 2, 5 the
// factor is 2, 1, 2: 2/2 = 1, then sqrt(5 - 1*1) = 2. For 1, 1, 1 the last pivot cancels to 0, so
// nullty becomes 1.
void chola_(const double* a, const long* n, double* u, long* nullty, long* ifault, double* rmax, double* r) {
  const long nn = *n;
  *nullty = 0;
  *ifault = 0;
  if (nn < 1) {
    *ifault = 1;
    return;
  }
  // Halving 53 times and doubling once leaves 2^-52, the spacing of doubles at 1.
  double eps = 1.0;
  for (int k = 0; k < 53; ++k) eps *= 0.5;
  eps *= 2.0;
  *rmax = eps;
  for (long i = 0; i < nn; ++i) {
    for (long j = 0; j < i; ++j) {
      double w = a[packed(i, j)];
      for (long k = 0; k < j; ++k) w -= u[packed(i, k)] * u[packed(j, k)];
      double ujj = u[packed(j, j)];
      if (ujj == 0.0) {
        u[packed(i, j)] = 0.0;
        // Under a zero pivot the rest of the column must vanish too, up to rounding; a larger
        // remainder means that the matrix is not semi-definite.
        if (fabs(w) > fabs(*rmax * a[packed(i, j)])) {
          *ifault = 2;
          return;
        }
      } else {
        u[packed(i, j)] = w / ujj;
      }
    }
    double aii = a[packed(i, i)];
    // tol gathers the squared error estimates of the diagonal element and of each square
    // subtracted from it, where r[k] is the relative accuracy of pivot k.
    double w = aii, tol = (aii * eps) * (aii * eps);
    for (long k = 0; k < i; ++k) {
      double uik = u[packed(i, k)];
      w -= uik * uik;
      double t = uik * uik * r[k];
      tol += t * t;
    }
    tol = sqrt(tol);
    // This test must come before the sign test: a pivot that rounding made slightly negative
    // counts as zero, and only a clearly negative one is a fault.
    if (fabs(w) <= 5.0 * tol) {
      u[packed(i, i)] = 0.0;
      r[i] = 0.0;
      *nullty += 1;
    } else if (w < 0.0) {
      *ifault = 2;
      return;
    } else {
      u[packed(i, i)] = sqrt(w);
      r[i] = tol / w;
      if (r[i] > *rmax) *rmax = r[i];
    }
  }
}

// Factors a into c, inverts the factor in place, then forms the product of that inverse with its
// transpose, also in place. For 4, 2, 5 the factor 2, 1, 2 becomes 0.5, -0.25, 0.5 and the result
// is 0.3125, -0.125, 0.25. After a fault c does not hold an inverse. w serves first as the
// accuracies of chola_, then as a row buffer.
void syminv_(const double* a, const long* n, double* c, double* w, long* nullty, long* ifault, double* rmax) {
  const long nn = *n;
  if (nn < 1) {
    *ifault = 1;
    return;
  }
  chola_(a, n, c, nullty, ifault, rmax, w);
  if (*ifault != 0) return;
  /* c holds L (A = L L'); replace it by the inverse of L, in place, row by
   * row, leaving the rows and columns of zero pivots at zero. */
  for (long i = 0; i < nn; ++i) {
    double lii = c[packed(i, i)];
    // A zero pivot drops its row here; chola_ has already put zeros below it in the column. A
    // singular matrix thus yields a generalised inverse instead of a division by zero.
    if (lii == 0.0) {
      for (long j = 0; j <= i; ++j) c[packed(i, j)] = 0.0;
      continue;
    }
    for (long j = 0; j < i; ++j) {
      /* (L^-1)_ij = -(sum_{k=j}^{i-1} L_ik (L^-1)_kj) / L_ii; the L_ik of row i
       * are still in c for k > j while we walk j upwards, so keep them. */
      w[j] = c[packed(i, j)];
    }
    for (long j = 0; j < i; ++j) {
      double s = 0.0;
      for (long k = j; k < i; ++k) s += w[k] * c[packed(k, j)];
      c[packed(i, j)] = -s / lii;
    }
    c[packed(i, i)] = 1.0 / lii;
  }
  /* inverse(A) = L^-T L^-1: element (i, j), i >= j, is sum_{k>=i} M_ki M_kj. */
  for (long i = 0; i < nn; ++i) {
    for (long j = 0; j <= i; ++j) {
      double s = 0.0;
      for (long k = i; k < nn; ++k) s += c[packed(k, i)] * c[packed(k, j)];
      w[j] = s;
    }
    /* Row i of the result only needs rows k >= i of M, which are untouched
     * until their own turn; store the row once all its sums are made. */
    for (long j = 0; j <= i; ++j) c[packed(i, j)] = w[j];
  }
}

void nelmead_(double* p, double* step, const long* nop, double* func, const long* maxf, const long* iprint,
              const double* stopcr, const long* nloop, const long* iquad, const double* simp, double* var,
              CRV_NELMEAD_FUNCTION functn, long* ifault) {
  const double A = 1.0, B = 0.5, C = 2.0; /* reflection, contraction, expansion */
  const long n = *nop;
  if (*iprint > 0) writeInt(FMT_HEADER, *iprint);
  if (n < 1) {
    *ifault = 3;
    return;
  }
  if (*nloop < 1) {
    *ifault = 4;
    return;
  }
  *ifault = 0;
  Minim s;
  s.n = n;
  s.np1 = n + 1;
  const long nm = n * (n + 1) / 2;
  // The sum must cover the slices handed out below: the vertices, their values, seven vectors of n
  // and three packed triangles. A new array needs its share added here.
  double* mem = reserve((size_t)((n + 1) * n + (n + 1) + 7 * n + 3 * nm + 2 * (n + 1)));
  if (!mem) {
    *ifault = 3;
    return;
  }
  s.g = mem, mem += (n + 1) * n;
  s.h = mem, mem += n + 1;
  s.pbar = mem, mem += n;
  s.pstar = mem, mem += n;
  s.pstst = mem, mem += n;
  s.pmin = mem, mem += n;
  s.aval = mem, mem += n;
  s.temp = mem, mem += n;
  s.r = mem, mem += n;
  s.bmat = mem, mem += nm;
  s.vc = mem, mem += nm;
  s.work = mem, mem += nm;
  // Set once, outside the restart loop, so MAXF limits the evaluations of all restarts together.
  s.neval = 0;
  s.iprint = *iprint;
  s.fn = functn;
  const long mf = *maxf;

  // Only parameters with a nonzero step span the simplex. With n = 3 and one zero step, nap is 2
  // and the simplex has 3 vertices, each still holding 3 coordinates.
  long nap = 0;
  for (long i = 0; i < n; ++i)
    if (step[i] != 0.0) ++nap;
  // With nothing to vary, the start point is the answer after one evaluation; var is left as it
  // was.
  if (nap == 0) {
    *func = eval(s, p);
    return;
  }

  for (;;) { /* a (re)start */
    // This np1 counts the vertices in use and can be smaller than s.np1; the loops below must run
    // over this one.
    const long np1 = nap + 1;
    /* The initial simplex: p and p moved along each parameter with a step. */
    memcpy(vertex(s, 0), p, (size_t)n * sizeof(double));
    s.h[0] = eval(s, p);
    // eval has already printed the line when neval is a multiple of iprint, so this prints just
    // the remaining initial vertices and none appears twice.
    if (s.iprint > 0 && s.neval % s.iprint != 0) printProgressOf(s, p, s.h[0]);
    long v = 1;
    for (long i = 0; i < n; ++i) {
      if (step[i] == 0.0) continue;
      double* x = vertex(s, v);
      memcpy(x, p, (size_t)n * sizeof(double));
      x[i] += step[i];
      s.h[v] = eval(s, x);
      if (s.iprint > 0 && s.neval % s.iprint != 0) printProgressOf(s, x, s.h[v]);
      ++v;
    }
    long loop = 0;
    int iflag = 0;
    double savemn = 0.0;
    bool converged = false;
    for (;;) {
      ++loop;
      long ilo = 0, ihi = 0;
      // Strict comparisons keep the lowest index among equal values.
      for (long i = 1; i < np1; ++i) {
        if (s.h[i] < s.h[ilo]) ilo = i;
        if (s.h[i] > s.h[ihi]) ihi = i;
      }
      double hmin = s.h[ilo], hmax = s.h[ihi];
      // The centroid leaves out the worst vertex, hence the division by nap and not by np1.
      for (long k = 0; k < n; ++k) {
        double sum = 0.0;
        for (long i = 0; i < np1; ++i)
          if (i != ihi) sum += vertex(s, i)[k];
        s.pbar[k] = sum / nap;
      }
      const double* worst = vertex(s, ihi);
      // With centroid 1 and worst vertex 3 in one coordinate, the reflected point is 2*1 - 3 = -1,
      // the expanded one 2*(-1) - 1 = -3, and the contraction towards the old vertex 0.5*3 + 0.5*1
      // = 2.
      for (long k = 0; k < n; ++k) s.pstar[k] = (1.0 + A) * s.pbar[k] - A * worst[k];
      double hstar = eval(s, s.pstar);
      if (hstar < hmin) {
        for (long k = 0; k < n; ++k) s.pstst[k] = C * s.pstar[k] + (1.0 - C) * s.pbar[k];
        double hstst = eval(s, s.pstst);
        // The expanded point is measured against the best vertex, not against hstar: with hmin 5,
        // hstar 1 and hstst 3 it is still the one taken.
        if (hstst < hmin) {
          memcpy(vertex(s, ihi), s.pstst, (size_t)n * sizeof(double));
          s.h[ihi] = hstst;
        } else {
          memcpy(vertex(s, ihi), s.pstar, (size_t)n * sizeof(double));
          s.h[ihi] = hstar;
        }
      } else {
        bool belowOther = false;
        for (long i = 0; i < np1; ++i)
          if (i != ihi && hstar < s.h[i]) belowOther = true;
        // Beating at least one other vertex means the reflected point will not be the new worst,
        // so it is accepted without contraction.
        if (belowOther) {
          memcpy(vertex(s, ihi), s.pstar, (size_t)n * sizeof(double));
          s.h[ihi] = hstar;
        } else {
          // The reflected point is no better than any of the others. If it is no worse than the
          // old worst it replaces it first, and hmax follows, so that the contraction starts from
          // it and is judged against it.
          if (hstar <= hmax) {
            memcpy(vertex(s, ihi), s.pstar, (size_t)n * sizeof(double));
            s.h[ihi] = hstar;
            hmax = hstar;
          }
          const double* w = vertex(s, ihi);
          for (long k = 0; k < n; ++k) s.pstst[k] = B * w[k] + (1.0 - B) * s.pbar[k];
          double hstst = eval(s, s.pstst);
          // Contraction failed: every vertex but the best moves halfway towards the best and is
          // evaluated again. Skipping ilo keeps the target fixed during the loop.
          if (hstst > hmax) {
            const double* best = vertex(s, ilo);
            for (long i = 0; i < np1; ++i) {
              if (i == ilo) continue;
              double* x = vertex(s, i);
              for (long k = 0; k < n; ++k) x[k] = 0.5 * (x[k] + best[k]);
              s.h[i] = eval(s, x);
            }
          } else {
            memcpy(vertex(s, ihi), s.pstst, (size_t)n * sizeof(double));
            s.h[ihi] = hstst;
          }
        }
      }
      // Convergence and MAXF are both tested only every nloop iterations, so neval can pass MAXF
      // before the search stops.
      if (loop % *nloop != 0) continue;
      /* The convergence test on the spread of the vertex values. */
      double mean = 0.0;
      for (long i = 0; i < np1; ++i) mean += s.h[i];
      mean /= np1;
      double sd = 0.0;
      for (long i = 0; i < np1; ++i) sd += (s.h[i] - mean) * (s.h[i] - mean);
      // The divisor is the number of vertices: values 1, 2, 3 give sqrt(2/3), about 0.816.
      sd = sqrt(sd / np1);
      // Too large a spread clears iflag, so a later convergence needs two successful tests in a
      // row. Once MAXF is exceeded the code goes on regardless of the spread, to return a
      // centroid.
      if (sd > *stopcr && s.neval <= mf) {
        iflag = 0;
        continue;
      }
      // The candidate minimum is the centroid of all the vertices, the worst included. Its
      // evaluation counts as well: with MAXF 100 and neval 100 here, neval becomes 101 and ifault
      // is 1 even if the spread was small.
      for (long k = 0; k < n; ++k) {
        double sum = 0.0;
        for (long i = 0; i < np1; ++i) sum += vertex(s, i)[k];
        p[k] = sum / np1;
      }
      *func = eval(s, p);
      if (s.neval > mf) {
        *ifault = 1;
        if (s.iprint >= 0) {
          writeInt(FMT_LIMIT, mf);
          writeReal(FMT_SPREAD, sd);
          writeReals(FMT_CENTROID, p, n);
          writeReal(FMT_CENTROID_VALUE, *func);
        }
        return;
      }
      if (s.iprint >= 0) {
        write0(FMT_CONVERGENCE);
        writeReals(FMT_CENTROID, p, n);
        writeReal(FMT_CENTROID_VALUE, *func);
      }
      // The first success only records the mean; the search runs another nloop iterations to
      // confirm it.
      if (iflag == 0) {
        iflag = 1;
        savemn = mean;
        continue;
      }
      // Two successive means must differ by strictly less than stopcr. A criterion of 0 therefore
      // never passes, and the search ends through MAXF.
      if (fabs(savemn - mean) >= *stopcr) {
        savemn = mean;
        continue;
      }
      converged = true;
      break;
    }
    (void)converged;
    if (s.iprint >= 0) {
      writeInt(FMT_RESULT_EVALS, s.neval);
      writeReals(FMT_RESULT_POINT, p, n);
      writeReal(FMT_RESULT_VALUE, *func);
    }
    // Without the fit var is not written.
    if (*iquad <= 0) return;

    /* The quadratic surface through the minimum (vertex 0 of the fit), the
     * other vertices of the final simplex but the worst, and the midpoints. */
    if (s.iprint >= 0) write0(FMT_FIT);
    long nextra = 0;
    double ymin = *func;
    long ihi = 0;
    for (long i = 1; i < np1; ++i)
      if (s.h[i] > s.h[ihi]) ihi = i;
    /* Keep the fit's vertices in rows 1..nap of g (row 0 becomes p). */
    if (ihi != 0) {
      memcpy(vertex(s, ihi), vertex(s, 0), (size_t)n * sizeof(double));
      s.h[ihi] = s.h[0];
    }
    memcpy(vertex(s, 0), p, (size_t)n * sizeof(double));
    s.h[0] = *func;
    for (long i = 1; i < np1; ++i) {
      double* x = vertex(s, i);
      long tries = 0;
      // Vertices whose values barely differ from the minimum would leave the second differences to
      // rounding error. The distance from p is doubled until the values differ by simp; 64 tries
      // bound the loop on a flat function.
      while (fabs(s.h[i] - ymin) < *simp && tries < 64) {
        for (long k = 0; k < n; ++k) x[k] = p[k] + 2.0 * (x[k] - p[k]);
        s.h[i] = eval(s, x);
        ++nextra;
        ++tries;
        // Point and value are swapped together in p, row 0, ymin and *func, because the midpoints
        // and the surface below take row 0 as their origin.
        if (s.h[i] < ymin) {
          /* The new vertex is better: it becomes the minimum. */
          double* t = s.temp;
          memcpy(t, x, (size_t)n * sizeof(double));
          memcpy(x, p, (size_t)n * sizeof(double));
          double hv = s.h[i];
          s.h[i] = ymin;
          memcpy(p, t, (size_t)n * sizeof(double));
          memcpy(vertex(s, 0), p, (size_t)n * sizeof(double));
          ymin = hv;
          s.h[0] = hv;
          *func = hv;
        }
      }
    }
    /* Midpoint values: bmat(i, j) = f((P_i + P_j)/2) for 1 <= j <= i <= nap,
     * aval(i) = f((P_0 + P_i)/2). */
    const long nf = nap;
    // Takes nf(nf + 1)/2 evaluations, 3 for nf = 2. MAXF is not tested while they are made.
    for (long i = 1; i <= nf; ++i) {
      for (long j = 0; j < i; ++j) {
        const double* xi = vertex(s, i);
        const double* xj = vertex(s, j);
        for (long k = 0; k < n; ++k) s.pstst[k] = 0.5 * (xi[k] + xj[k]);
        double f = eval(s, s.pstst);
        ++nextra;
        if (j == 0)
          s.aval[i - 1] = f;
        else
          s.bmat[packed(i - 1, j - 1)] = f;
      }
    }
    /* Coefficients in barycentric coordinates t (x = P_0 + Q t):
     * f ~ y0 + 2 a't + t'B t. */
    const double y0 = s.h[0];
    // Solved from the values at t = 0, 1/2 and 1. With 1, 2 and 5 the linear term is 2*2 - 0.5*(5
    // + 3) = 0 and the quadratic one 2*(5 + 1 - 4) = 4, which is 1 + 4t^2. The results wait in
    // temp because the next loop still needs the midpoint values in aval.
    for (long i = 0; i < nf; ++i) {
      double y0i = s.aval[i];
      double yi = s.h[i + 1];
      s.temp[i] = 2.0 * y0i - 0.5 * (yi + 3.0 * y0);
    }
    for (long i = 0; i < nf; ++i) {
      for (long j = 0; j < i; ++j)
        s.bmat[packed(i, j)] = 2.0 * (s.bmat[packed(i, j)] + y0 - s.aval[i] - s.aval[j]);
      s.bmat[packed(i, i)] = 2.0 * (s.h[i + 1] + y0 - 2.0 * s.aval[i]);
    }
    memcpy(s.aval, s.temp, (size_t)nf * sizeof(double));
    long nullty = 0, fault = 0;
    double rmax = 0.0;
    long nfl = nf;
    syminv_(s.bmat, &nfl, s.vc, s.r, &nullty, &fault, &rmax);
    bool positive = fault == 0;
    for (long i = 0; positive && i < nf; ++i)
      if (s.vc[packed(i, i)] < 0.0) positive = false;
    if (!positive) {
      if (s.iprint >= 0) write0(FMT_NOT_PD);
      *ifault = 2;
      // A restart happens only while evaluations are left. It begins from the current p with
      // halved steps.
      if (s.neval > mf) return;
      write0(FMT_RESTART);
      for (long i = 0; i < n; ++i) step[i] *= 0.5;
      continue;
    }
    /* Minimum of the surface: t* = -B^-1 a, y* = y0 - a'B^-1 a. */
    double* tstar = s.temp;
    double ysurf = y0;
    // In one dimension with y0 = 1, a = -2 and B = 4 this gives t* = 0.5 and a surface minimum of
    // 1 - 2*0.5 = 0.
    for (long i = 0; i < nf; ++i) {
      double v2 = 0.0;
      for (long j = 0; j < nf; ++j) v2 += s.vc[packed(i, j)] * s.aval[j];
      tstar[i] = -v2;
      ysurf += s.aval[i] * tstar[i];
    }
    // Converts t* back to parameters. The point is only reported: p and *func keep the minimum of
    // the search.
    for (long k = 0; k < n; ++k) {
      double x = p[k];
      for (long i = 0; i < nf; ++i) x += (vertex(s, i + 1)[k] - p[k]) * tstar[i];
      s.pmin[k] = x;
    }
    if (s.iprint >= 0) {
      CRV_FW_ITEM items[] = {crvFwReal(ysurf), crvFwReals(s.pmin, n)};
      crv_fortran_write(FMT_SURFACE, items, 2);
      write0(FMT_CAUTION);
    }
    /* Inverse information matrix (the covariance for -log likelihood):
     * Q B^-1 Q' / 2, Q the columns P_i - P_0; the information matrix is its
     * inverse. */
    for (long i = 0; i < n; ++i) {
      for (long j = 0; j <= i; ++j) {
        double sum = 0.0;
        for (long a = 0; a < nf; ++a) {
          double qia = vertex(s, a + 1)[i] - p[i];
          for (long b = 0; b < nf; ++b) sum += qia * s.vc[packed(a, b)] * (vertex(s, b + 1)[j] - p[j]);
        }
        s.bmat[packed(i, j)] = 0.5 * sum;
      }
    }
    long nn = n;
    long nullInfo = 0, faultInfo = 0;
    // Inverts back to the information matrix, which is only printed. It has to be printed before
    // the correlations reuse work.
    syminv_(s.bmat, &nn, s.work, s.r, &nullInfo, &faultInfo, &rmax);
    if (s.iprint >= 0) {
      write0(FMT_INFORMATION);
      writeMatrix(s.work, n);
      writeInt(FMT_RANK, nf - nullty);
      writeMatrix(s.bmat, n);
      write0(FMT_ADVICE);
    }
    for (long i = 0; i < n; ++i) var[i] = s.bmat[packed(i, i)];
    for (long i = 0; i < n; ++i) {
      for (long j = 0; j <= i; ++j) {
        // A covariance of 2 with variances 4 and 9 gives 2/6, about 0.33. A zero variance gives a
        // correlation of 0 instead of a division by zero.
        double den = sqrt(fabs(var[i] * var[j]));
        s.work[packed(i, j)] = den > 0.0 ? s.bmat[packed(i, j)] / den : 0.0;
      }
    }
    if (s.iprint >= 0) {
      write0(FMT_CORRELATION);
      writeMatrix(s.work, n);
      write0(FMT_SEPARATOR);
      writeInt(FMT_EXTRA, nextra);
    }
    return;
  }
}

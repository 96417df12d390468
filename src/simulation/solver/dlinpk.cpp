/*
 * Provides dense and banded LU factorization with partial pivoting, the matching solves, and the
 * vector kernels they run on. Arguments are passed by reference and matrices are column-major, so
 * the inner loops work down columns with stride 1. _daskr_dgefa_ or _daskr_dgbfa_ overwrites the
 * matrix with its factors and fills ipvt; _daskr_dgesl_ or _daskr_dgbsl_ then needs both
 * unchanged, and can serve many right-hand sides. A nonzero info means a zero on the diagonal of
 * U, by which the solves would divide, so callers must test it first.
 */
#include "simulation/solver/dlinpk.h"

#include <math.h>

/* 1-based element (i, j) of a column-major matrix with leading dimension ld. */
#define AT(a, ld, i, j) ((a)[((i) - 1) + (long)((j) - 1) * (ld)])

/* Start of a strided vector: negative strides run from the far end. */
static inline long stride_start(int n, int inc) { return inc < 0 ? (long)(1 - n) * inc : 0; }

extern "C" {

// A zero factor returns before dx is read, so dy stays as it is even if dx holds a NaN. With unit
// strides the count % 4 leftovers go first: for 10 elements, 0 and 1 singly, then blocks at 2 and
// 6.
void _daskr_daxpy_(int* n, double* da, double* dx, int* incx, double* dy, int* incy) {
  int count = *n;
  double a = *da;
  if (count <= 0 || a == 0.0) return;
  if (*incx == 1 && *incy == 1) {
    int m = count % 4;
    for (int i = 0; i < m; ++i) dy[i] += a * dx[i];
    for (int i = m; i < count; i += 4) {
      dy[i] += a * dx[i];
      dy[i + 1] += a * dx[i + 1];
      dy[i + 2] += a * dx[i + 2];
      dy[i + 3] += a * dx[i + 3];
    }
    return;
  }
  // Negative strides start at the far end: 3 elements with stride -2 are visited at offsets 4, 2,
  // 0.
  long ix = stride_start(count, *incx), iy = stride_start(count, *incy);
  for (int i = 0; i < count; ++i, ix += *incx, iy += *incy) dy[iy] += a * dx[ix];
}

void _daskr_dcopy_(int* n, double* dx, int* incx, double* dy, int* incy) {
  int count = *n;
  if (count <= 0) return;
  if (*incx == 1 && *incy == 1) {
    int m = count % 7;
    for (int i = 0; i < m; ++i) dy[i] = dx[i];
    for (int i = m; i < count; i += 7) {
      dy[i] = dx[i];
      dy[i + 1] = dx[i + 1];
      dy[i + 2] = dx[i + 2];
      dy[i + 3] = dx[i + 3];
      dy[i + 4] = dx[i + 4];
      dy[i + 5] = dx[i + 5];
      dy[i + 6] = dx[i + 6];
    }
    return;
  }
  long ix = stride_start(count, *incx), iy = stride_start(count, *incy);
  for (int i = 0; i < count; ++i, ix += *incx, iy += *incy) dy[iy] = dx[ix];
}

void _daskr_dscal_(int* n, double* da, double* dx, int* incx) {
  int count = *n;
  double a = *da;
  if (count <= 0) return;
  if (*incx == 1) {
    int m = count % 5;
    for (int i = 0; i < m; ++i) dx[i] *= a;
    for (int i = m; i < count; i += 5) {
      dx[i] *= a;
      dx[i + 1] *= a;
      dx[i + 2] *= a;
      dx[i + 3] *= a;
      dx[i + 4] *= a;
    }
    return;
  }
  // The bound is an offset, not a count: 3 elements with stride 2 give 6 and visit 0, 2, 4. A zero
  // or negative stride leaves the vector unchanged.
  long last = (long)count * *incx;
  for (long i = 0; i < last; i += *incx) dx[i] *= a;
}

// An empty vector gives 0, which the transposed solves rely on for their first row, where nothing
// precedes the diagonal.
double _daskr_ddot_(int* n, double* dx, int* incx, double* dy, int* incy) {
  int count = *n;
  double sum = 0.0;
  if (count <= 0) return 0.0;
  if (*incx == 1 && *incy == 1) {
    int m = count % 5;
    for (int i = 0; i < m; ++i) sum += dx[i] * dy[i];
    for (int i = m; i < count; i += 5)
      sum += dx[i] * dy[i] + dx[i + 1] * dy[i + 1] + dx[i + 2] * dy[i + 2] + dx[i + 3] * dy[i + 3] +
             dx[i + 4] * dy[i + 4];
    return sum;
  }
  long ix = stride_start(count, *incx), iy = stride_start(count, *incy);
  for (int i = 0; i < count; ++i, ix += *incx, iy += *incy) sum += dx[ix] * dy[iy];
  return sum;
}

// Returns a 1-based position, or 0 for an empty vector. The strict comparison keeps the first of
// equal magnitudes, which settles pivot ties in favour of the upper row.
int _daskr_idamax_(int* n, double* dx, int* incx) {
  int count = *n;
  if (count <= 0) return 0;
  if (count == 1) return 1;
  int best = 1;
  long step = *incx > 0 ? *incx : 1;
  double biggest = fabs(dx[0]);
  for (int i = 2; i <= count; ++i) {
    double value = fabs(dx[(long)(i - 1) * step]);
    if (value > biggest) {
      biggest = value;
      best = i;
    }
  }
  return best;
}

double _daskr_dnrm2_(int* n, double* dx, int* incx) {
  /* Below cutlo squares may underflow, above cuthi / n the sum may overflow. */
  const double cutlo = 8.232e-11, cuthi = 1.304e19;
  int count = *n;
  if (count <= 0 || *incx <= 0) return 0.0;
  long step = *incx;
  double hitest = cuthi / count;
  int plain = 1;
  double biggest = 0.0;
  for (int i = 0; i < count; ++i) {
    double value = fabs(dx[i * step]);
    // Zeros are exempt from the lower limit, since their squares lose nothing; otherwise one zero
    // element would force the scaled path.
    if (value != 0.0 && (value <= cutlo || value >= hitest)) plain = 0;
    if (value > biggest) biggest = value;
  }
  double sum = 0.0;
  if (plain) {
    for (int i = 0; i < count; ++i) sum += dx[i * step] * dx[i * step];
    return sqrt(sum);
  }
  if (biggest == 0.0) return 0.0;
  // Dividing by the largest magnitude keeps the squares at or below 1. For (3e200, 4e200) the sum
  // is 0.5625 + 1 = 1.5625, and 4e200 * 1.25 gives 5e200.
  for (int i = 0; i < count; ++i) {
    double scaled = dx[i * step] / biggest;
    sum += scaled * scaled;
  }
  return biggest * sqrt(sum);
}

// Eliminates column by column, leaving U on and above the diagonal and the negated multipliers
// below it. For rows (1, 2) and (3, 4), row 2 becomes the pivot, the multiplier is -1/3, and U is
// 3, 4, 2/3.
void _daskr_dgefa_(double* a, int* lda, int* n, int* ipvt, int* info) {
  int ld = *lda, size = *n, one = 1;
  *info = 0;
  for (int k = 1; k <= size - 1; ++k) {
    int len = size - k + 1;
    // The search starts at the diagonal, so k - 1 turns its result into a row number: position 2
    // found at k = 3 is row 4.
    int l = _daskr_idamax_(&len, &AT(a, ld, k, k), &one) + k - 1;
    ipvt[k - 1] = l;
    // The column is already zero from the diagonal down, so there is nothing to eliminate. The
    // loop goes on, and info ends up naming the last such column.
    if (AT(a, ld, l, k) == 0.0) {
      *info = k;
      continue;
    }
    if (l != k) {
      double t = AT(a, ld, l, k);
      AT(a, ld, l, k) = AT(a, ld, k, k);
      AT(a, ld, k, k) = t;
    }
    double t = -1.0 / AT(a, ld, k, k);
    int below = size - k;
    _daskr_dscal_(&below, &t, &AT(a, ld, k + 1, k), &one);
    for (int j = k + 1; j <= size; ++j) {
      double pivot = AT(a, ld, l, j);
      // Only columns to the right are interchanged; multipliers of earlier columns stay put. The
      // solves must therefore apply each interchange just before the elimination step it belongs
      // to.
      if (l != k) {
        AT(a, ld, l, j) = AT(a, ld, k, j);
        AT(a, ld, k, j) = pivot;
      }
      _daskr_daxpy_(&below, &pivot, &AT(a, ld, k + 1, k), &one, &AT(a, ld, k + 1, j), &one);
    }
  }
  ipvt[size - 1] = size;
  // The loop ends one column early, so the last diagonal element needs its own test.
  if (size >= 1 && AT(a, ld, size, size) == 0.0) *info = size;
}

// Overwrites b with the solution; a nonzero job solves with the transposed matrix. With the
// factors of rows (1, 2), (3, 4) and b = (5, 11), the forward pass gives (11, 4/3) and back
// substitution gives (1, 2).
void _daskr_dgesl_(double* a, int* lda, int* n, int* ipvt, double* b, int* job) {
  int ld = *lda, size = *n, one = 1;
  if (*job == 0) {
    /* L y = b, then U x = y */
    for (int k = 1; k <= size - 1; ++k) {
      int l = ipvt[k - 1];
      double t = b[l - 1];
      if (l != k) {
        b[l - 1] = b[k - 1];
        b[k - 1] = t;
      }
      int below = size - k;
      _daskr_daxpy_(&below, &t, &AT(a, ld, k + 1, k), &one, &b[k], &one);
    }
    for (int k = size; k >= 1; --k) {
      b[k - 1] /= AT(a, ld, k, k);
      double t = -b[k - 1];
      int above = k - 1;
      _daskr_daxpy_(&above, &t, &AT(a, ld, 1, k), &one, b, &one);
    }
    return;
  }
  /* trans(U) y = b, then trans(L) x = y */
  for (int k = 1; k <= size; ++k) {
    int above = k - 1;
    double t = _daskr_ddot_(&above, &AT(a, ld, 1, k), &one, b, &one);
    b[k - 1] = (b[k - 1] - t) / AT(a, ld, k, k);
  }
  // The transposed solve undoes the steps in reverse, so the interchange follows the update. The
  // product is added because the stored multipliers are negated.
  for (int k = size - 1; k >= 1; --k) {
    int below = size - k;
    b[k - 1] += _daskr_ddot_(&below, &AT(a, ld, k + 1, k), &one, &b[k], &one);
    int l = ipvt[k - 1];
    if (l != k) {
      double t = b[l - 1];
      b[l - 1] = b[k - 1];
      b[k - 1] = t;
    }
  }
}

// Element (i, j) sits in band row i - j + m. Interchanges can widen U to ml + mu superdiagonals,
// so the top ml rows must be available as room for fill-in.
void _daskr_dgbfa_(double* abd, int* lda, int* n, int* ml, int* mu, int* ipvt, int* info) {
  int ld = *lda, size = *n, lower = *ml, upper = *mu, one = 1;
  int m = lower + upper + 1; /* row of the diagonal */
  *info = 0;
  /* clear the fill-in rows of the first columns */
  int j0 = upper + 2, j1 = (size < m ? size : m) - 1;
  for (int jz = j0; jz <= j1; ++jz)
    for (int i = m + 1 - jz; i <= lower; ++i) AT(abd, ld, i, jz) = 0.0;
  int jz = j1;
  int ju = 0;
  for (int k = 1; k <= size - 1; ++k) {
    // Clears one more column per step, ahead of its first use: when m <= n this is column k + ml +
    // mu, the furthest that step k can reach.
    ++jz;
    if (jz <= size)
      for (int i = 1; i <= lower; ++i) AT(abd, ld, i, jz) = 0.0;
    int lm = lower < size - k ? lower : size - k;
    int len = lm + 1;
    int l = _daskr_idamax_(&len, &AT(abd, ld, m, k), &one) + m - 1;
    // Converts a band row to a matrix row: with m = 4 and k = 2, band row 5 is row 3.
    ipvt[k - 1] = l + k - m;
    if (AT(abd, ld, l, k) == 0.0) {
      *info = k;
      continue;
    }
    if (l != m) {
      double t = AT(abd, ld, l, k);
      AT(abd, ld, l, k) = AT(abd, ld, m, k);
      AT(abd, ld, m, k) = t;
    }
    double t = -1.0 / AT(abd, ld, m, k);
    _daskr_dscal_(&lm, &t, &AT(abd, ld, m + 1, k), &one);
    // A pivot row extends mu columns past its own diagonal. The maximum is kept because rows
    // interchanged earlier may already reach further right.
    int reach = upper + ipvt[k - 1];
    if (reach > ju) ju = reach;
    if (ju > size) ju = size;
    int mm = m;
    for (int j = k + 1; j <= ju; ++j) {
      // A fixed matrix row moves up one band row with each column to the right, so both row
      // indices step down together.
      --l;
      --mm;
      double pivot = AT(abd, ld, l, j);
      if (l != mm) {
        AT(abd, ld, l, j) = AT(abd, ld, mm, j);
        AT(abd, ld, mm, j) = pivot;
      }
      _daskr_daxpy_(&lm, &pivot, &AT(abd, ld, m + 1, k), &one, &AT(abd, ld, mm + 1, j), &one);
    }
  }
  ipvt[size - 1] = size;
  if (size >= 1 && AT(abd, ld, m, size) == 0.0) *info = size;
}

void _daskr_dgbsl_(double* abd, int* lda, int* n, int* ml, int* mu, int* ipvt, double* b, int* job) {
  int ld = *lda, size = *n, lower = *ml, upper = *mu, one = 1;
  int m = upper + lower + 1;
  if (*job == 0) {
    // Without subdiagonals L is the identity and no rows were interchanged, so the forward pass is
    // skipped.
    if (lower != 0)
      for (int k = 1; k <= size - 1; ++k) {
        int lm = lower < size - k ? lower : size - k;
        int l = ipvt[k - 1];
        double t = b[l - 1];
        if (l != k) {
          b[l - 1] = b[k - 1];
          b[k - 1] = t;
        }
        _daskr_daxpy_(&lm, &t, &AT(abd, ld, m + 1, k), &one, &b[k], &one);
      }
    for (int k = size; k >= 1; --k) {
      b[k - 1] /= AT(abd, ld, m, k);
      // Counts the entries of U above the diagonal, cut off at the top of the matrix. With m = 4,
      // column 2 has one, from band row 3 and b(1); column 6 has three, from band row 1 and b(3).
      int lm = (k < m ? k : m) - 1;
      int la = m - lm, lb = k - lm;
      double t = -b[k - 1];
      _daskr_daxpy_(&lm, &t, &AT(abd, ld, la, k), &one, &b[lb - 1], &one);
    }
    return;
  }
  for (int k = 1; k <= size; ++k) {
    int lm = (k < m ? k : m) - 1;
    int la = m - lm, lb = k - lm;
    double t = _daskr_ddot_(&lm, &AT(abd, ld, la, k), &one, &b[lb - 1], &one);
    b[k - 1] = (b[k - 1] - t) / AT(abd, ld, m, k);
  }
  if (lower != 0)
    for (int k = size - 1; k >= 1; --k) {
      int lm = lower < size - k ? lower : size - k;
      b[k - 1] += _daskr_ddot_(&lm, &AT(abd, ld, m + 1, k), &one, &b[k], &one);
      int l = ipvt[k - 1];
      if (l != k) {
        double t = b[l - 1];
        b[l - 1] = b[k - 1];
        b[k - 1] = t;
      }
    }
}
}

#ifndef CRV_DLINPK_H
#define CRV_DLINPK_H
/* The DAE solver's own dense and banded LU routines and the level-1 vector
 * routines they use. Arguments are passed by reference, matrices are
 * column-major with a leading dimension, indexes are 1-based (pivot indexes,
 * INFO). Nothing else in the runtime calls these: the rest uses the system's
 * LAPACK and BLAS. */

extern "C" {

/* LU factorisation with partial pivoting of the n x n matrix a. info is the
 * index of the last exactly zero pivot (the factorisation goes on past it),
 * else 0. */
void _daskr_dgefa_(double* a, int* lda, int* n, int* ipvt, int* info);
/* Solves a x = b (job 0) or trans(a) x = b (job != 0) with the factors of
 * _daskr_dgefa_; b is overwritten by x. */
void _daskr_dgesl_(double* a, int* lda, int* n, int* ipvt, double* b, int* job);

/* Band matrix with ml sub- and mu super-diagonals: element (i, j) is
 * abd(i - j + ml + mu + 1, j), lda >= 2 ml + mu + 1; rows 1..ml are work
 * space for the fill-in. */
void _daskr_dgbfa_(double* abd, int* lda, int* n, int* ml, int* mu, int* ipvt, int* info);
void _daskr_dgbsl_(double* abd, int* lda, int* n, int* ml, int* mu, int* ipvt, double* b, int* job);

/* y := a x + y */
void _daskr_daxpy_(int* n, double* da, double* dx, int* incx, double* dy, int* incy);
/* y := x */
void _daskr_dcopy_(int* n, double* dx, int* incx, double* dy, int* incy);
/* x := a x (positive strides) */
void _daskr_dscal_(int* n, double* da, double* dx, int* incx);
double _daskr_ddot_(int* n, double* dx, int* incx, double* dy, int* incy);
/* Index of the first element of largest magnitude; 0 for n <= 0. */
int _daskr_idamax_(int* n, double* dx, int* incx);
/* Euclidean norm, scaled against underflow and overflow. */
double _daskr_dnrm2_(int* n, double* dx, int* incx);
}

#endif

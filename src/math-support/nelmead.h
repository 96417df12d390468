#ifndef CRV_NELMEAD_H
#define CRV_NELMEAD_H
/* The Nelder-Mead simplex minimiser with a convergence test on the spread of
 * the vertex values and an optional fit of a quadratic surface about the
 * minimum found (which also gives an information matrix and variance
 * estimates), with progress reports on standard output.
 *
 * nelmead_(P, STEP, NOP, FUNC, MAXF, IPRINT, STOPCR, NLOOP, IQUAD, SIMP, VAR,
 * FUNCTN, IFAULT), all by reference: P the start point and on return the
 * minimum found; STEP the initial steps (0 keeps a parameter fixed; halved on
 * a restart); FUNC the value at the returned point; MAXF the largest number of
 * evaluations; IPRINT < 0 silent, 0 the final report, > 0 also a progress
 * line every IPRINT evaluations; STOPCR the criterion on the standard
 * deviation of the vertex values, tested every NLOOP iterations; IQUAD > 0
 * fits the quadratic surface, SIMP is its criterion for expanding the final
 * simplex; VAR the variance estimates of the fit. IFAULT: 0 success, 1 more
 * than MAXF evaluations, 2 the estimated second derivatives are not positive
 * definite, 3 NOP < 1, 4 NLOOP < 1.
 *
 * The work storage is sized by NOP and kept from call to call (a throw from
 * FUNCTN leaks nothing); not reentrant. */

typedef void (*CRV_NELMEAD_FUNCTION)(const long* n, const double* x, double* f);

void nelmead_(double* p, double* step, const long* nop, double* func, const long* maxf, const long* iprint,
              const double* stopcr, const long* nloop, const long* iquad, const double* simp, double* var,
              CRV_NELMEAD_FUNCTION functn, long* ifault);

/* Cholesky factorisation u of the packed lower triangle a (n(n+1)/2 values) of
 * a symmetric positive semi-definite matrix, with rank detection: nullty
 * counts the zero pivots; ifault 1 when n < 1, 2 when a is not positive
 * semi-definite; rmax the largest relative accuracy of a pivot; r (n values)
 * work space. */
void chola_(const double* a, const long* n, double* u, long* nullty, long* ifault, double* rmax, double* r);

/* The (generalised) inverse c of the packed matrix a; w (n values) work space. */
void syminv_(const double* a, const long* n, double* c, double* w, long* nullty, long* ifault, double* rmax);

#endif

#ifndef CRV_NEWUOA_H
#define CRV_NEWUOA_H
/* Derivative-free minimisation by quadratic interpolation within a trust
 * region whose radius falls from RHOBEG to RHOEND; the model of the function
 * is updated with the least Frobenius norm of the change of its second
 * derivatives (the NEWUOA method).
 *
 * Arguments by reference: N variables, NPT interpolation points
 * (N + 2 <= NPT <= (N + 1)(N + 2)/2), X the start point and on return the
 * best point found, IPRINT the report level (0 only the NPT report, 1 the end
 * reports, 2 each new RHO, 3 also every function value), MAXFUN the largest
 * number of evaluations, W a work array of (NPT + 13)(NPT + N) + 3N(N + 3)/2
 * doubles, all the storage the kernel uses. CALFUN(&N, x, &f) may throw: no
 * frame here holds anything to destroy, and nothing is allocated. */

typedef void (*CRV_NEWUOA_FUNCTION)(const long* n, const double* x, double* f);

void newuoa_(const long* n, const long* npt, double* x, const double* rhobeg, const double* rhoend,
             const long* iprint, const long* maxfun, double* w, CRV_NEWUOA_FUNCTION calfun);

/* Size of W for n variables and npt points. */
long crv_newuoa_work_size(long n, long npt);

#endif

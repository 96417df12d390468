#ifndef CRV_KINSOL_HELPER_H
#define CRV_KINSOL_HELPER_H
/* The KINSOL objects of one solver user, made and freed in one place: the
 * SUNDIALS context, the KINSOL instance, up to four serial vectors and up to
 * four linear solvers (a dense one with its matrix, or Krylov ones) of which
 * one at a time is attached.
 *
 *   CRV_KINSOL k;
 *   if (crvKinsolCreate(&k) != 0 || !crvKinsolNewVector(&k, 0, n) ...) {
 *     crvKinsolFree(&k);
 *     throw "out of memory";
 *   }
 *   KINInit(k.memory, ...); crvKinsolAddDense(&k, 0, k.vectors[0], n);
 *   crvKinsolAttach(&k, 0); KINSol(k.memory, ...);
 *   crvKinsolFree(&k);
 *
 * Nothing here raises a runtime error: every function reports failure by its
 * result, and crvKinsolFree releases whatever was made, on any record that
 * crvKinsolCreate has seen (also a failed one), and more than once. */

#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>

#define CRV_KINSOL_VECTORS 4
#define CRV_KINSOL_SOLVERS 4

typedef enum CRV_KRYLOV_KIND {
  CRV_KRYLOV_SPGMR = 0, /* scaled preconditioned GMRES */
  CRV_KRYLOV_SPBCGS,    /* scaled preconditioned BiCGStab */
  CRV_KRYLOV_SPTFQMR    /* scaled preconditioned TFQMR */
} CRV_KRYLOV_KIND;

typedef struct CRV_KINSOL {
  SUNContext context;
  void* memory; /* the KINSOL instance */
  N_Vector vectors[CRV_KINSOL_VECTORS];
  SUNLinearSolver solvers[CRV_KINSOL_SOLVERS];
  SUNMatrix matrices[CRV_KINSOL_SOLVERS]; /* of the dense solvers; null for Krylov ones */
  int attached;                           /* slot of the attached solver, -1: none */
} CRV_KINSOL;

/* Clears the record, then makes the context and the KINSOL instance.
 * 0, or -1 when memory ran out (the record can still be freed). */
int crvKinsolCreate(CRV_KINSOL* k);

/* Serial vector slot of length n, zero-filled; null when memory ran out. */
N_Vector crvKinsolNewVector(CRV_KINSOL* k, int slot, sunindextype n);

/* Dense n x n matrix and dense direct solver into solver slot; 0 or -1. */
int crvKinsolAddDense(CRV_KINSOL* k, int slot, N_Vector templateVector, sunindextype n);

/* Unpreconditioned Krylov solver of maximum dimension maxl into solver
 * slot; 0 or -1. */
int crvKinsolAddKrylov(CRV_KINSOL* k, int slot, CRV_KRYLOV_KIND kind, N_Vector templateVector, int maxl);

/* Attaches the solver of slot to the instance (which KINInit must have seen);
 * KINSetLinearSolver's flag (0 on success). A Krylov solver runs with the
 * difference-quotient Jacobian-vector product, the dense one with the
 * difference-quotient Jacobian. */
int crvKinsolAttach(CRV_KINSOL* k, int slot);

/* Frees the instance, the solvers, the matrices, the vectors and the context;
 * the record is left cleared. */
void crvKinsolFree(CRV_KINSOL* k);

#endif

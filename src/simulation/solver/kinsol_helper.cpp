/*
 * Manages the SUNDIALS objects of one KINSOL user in a single record with fixed slots for vectors
 * and linear solvers. The record is created first, then filled with vectors and solvers, and one
 * solver slot at a time is attached to the instance. Refilling a slot destroys its former content,
 * except that the attached solver's slot is refused. Null marks an empty slot, which lets the
 * final release handle a record at any stage of construction.
 */
#include "simulation/solver/kinsol_helper.h"

#include <string.h>

#include <kinsol/kinsol.h>
#include <kinsol/kinsol_ls.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_spbcgs.h>
#include <sunlinsol/sunlinsol_spgmr.h>
#include <sunlinsol/sunlinsol_sptfqmr.h>
#include <sunmatrix/sunmatrix_dense.h>

namespace {

bool validSlot(int slot, int count) { return slot >= 0 && slot < count; }

/* Frees what solver slot holds. */
void freeSolverSlot(CRV_KINSOL* k, int slot) {
  // The solver goes before the matrix it was built on. Cleared pointers let the slot be refilled
  // or freed again.
  if (k->solvers[slot]) SUNLinSolFree(k->solvers[slot]);
  if (k->matrices[slot]) SUNMatDestroy(k->matrices[slot]);
  k->solvers[slot] = NULL;
  k->matrices[slot] = NULL;
}

}  // namespace

int crvKinsolCreate(CRV_KINSOL* k) {
  // Clearing comes before the first call that can fail, so crvKinsolFree sees null for whatever
  // was not made. The attached slot is then set to -1, because 0 would name a real slot.
  memset(k, 0, sizeof(*k));
  k->attached = -1;
  if (SUNContext_Create(NULL, &k->context) != 0) {
    k->context = NULL;
    return -1;
  }
  k->memory = KINCreate(k->context);
  return k->memory ? 0 : -1;
}

N_Vector crvKinsolNewVector(CRV_KINSOL* k, int slot, sunindextype n) {
  if (!k->context || !validSlot(slot, CRV_KINSOL_VECTORS)) return NULL;
  // Replacing a vector destroys the old one, so pointers to it that a caller kept become invalid.
  if (k->vectors[slot]) N_VDestroy(k->vectors[slot]);
  k->vectors[slot] = N_VNew_Serial(n, k->context);
  if (k->vectors[slot]) N_VConst(0.0, k->vectors[slot]);
  return k->vectors[slot];
}

int crvKinsolAddDense(CRV_KINSOL* k, int slot, N_Vector templateVector, sunindextype n) {
  // The attached slot is refused because the KINSOL instance still refers to its solver and
  // matrix.
  if (!k->context || !templateVector || !validSlot(slot, CRV_KINSOL_SOLVERS) || slot == k->attached) return -1;
  freeSolverSlot(k, slot);
  k->matrices[slot] = SUNDenseMatrix(n, n, k->context);
  // If the solver cannot be made after this, the matrix stays in its slot until the slot is
  // refilled or the record is freed.
  if (!k->matrices[slot]) return -1;
  k->solvers[slot] = SUNLinSol_Dense(templateVector, k->matrices[slot], k->context);
  return k->solvers[slot] ? 0 : -1;
}

int crvKinsolAddKrylov(CRV_KINSOL* k, int slot, CRV_KRYLOV_KIND kind, N_Vector templateVector, int maxl) {
  if (!k->context || !templateVector || !validSlot(slot, CRV_KINSOL_SOLVERS) || slot == k->attached) return -1;
  freeSolverSlot(k, slot);
  // The matrix slot stays null for these solvers, and crvKinsolAttach passes that null on. A kind
  // outside the three cases leaves the solver null and so returns -1.
  switch (kind) {
    case CRV_KRYLOV_SPGMR: k->solvers[slot] = SUNLinSol_SPGMR(templateVector, SUN_PREC_NONE, maxl, k->context); break;
    case CRV_KRYLOV_SPBCGS: k->solvers[slot] = SUNLinSol_SPBCGS(templateVector, SUN_PREC_NONE, maxl, k->context); break;
    case CRV_KRYLOV_SPTFQMR:
      k->solvers[slot] = SUNLinSol_SPTFQMR(templateVector, SUN_PREC_NONE, maxl, k->context);
      break;
  }
  return k->solvers[slot] ? 0 : -1;
}

int crvKinsolAttach(CRV_KINSOL* k, int slot) {
  if (!k->memory || !validSlot(slot, CRV_KINSOL_SOLVERS) || !k->solvers[slot]) return KINLS_ILL_INPUT;
  const int flag = KINSetLinearSolver(k->memory, k->solvers[slot], k->matrices[slot]);
  // Recorded only on success, so after a failed call the previously attached slot stays protected
  // from refilling.
  if (flag == KINLS_SUCCESS) k->attached = slot;
  return flag;
}

void crvKinsolFree(CRV_KINSOL* k) {
  /* the instance first: it refers to the attached solver and the context */
  if (k->memory) KINFree(&k->memory);
  for (int slot = 0; slot < CRV_KINSOL_SOLVERS; ++slot) freeSolverSlot(k, slot);
  for (N_Vector& v : k->vectors) {
    if (v) N_VDestroy(v);
    v = NULL;
  }
  // The context goes last, since the vectors, matrices and solvers were created on it.
  if (k->context) SUNContext_Free(&k->context);
  memset(k, 0, sizeof(*k));
  k->attached = -1;
}

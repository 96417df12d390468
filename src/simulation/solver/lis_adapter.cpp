/*
 * Answers a small set of Lis calls with the SUNDIALS flexible GMRES solver. Matrix elements are
 * first collected as a plain list, lis_matrix_assemble folds that list into CSR form, and
 * lis_solve copies the CSR arrays into a SUNDIALS matrix for one solve. The assembled flag
 * enforces the order: elements are accepted only before assembly and solving only after it. A
 * solver object keeps its SUNDIALS linear solver and work vectors for reuse while the system size
 * and restart length stay the same. It also records the outcome of the last solve for the getters.
 */
#include "simulation/solver/lis_adapter.h"
#include "util/crv_alloc.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_spfgmr.h>
#include <sunmatrix/sunmatrix_sparse.h>

/* Plain C-style storage throughout: these calls run inside solver frames that a
 * runtime error may jump across, and they must never raise C++ exceptions. */

struct LIS_MATRIX_STRUCT {
  LIS_INT n;
  // 0 until a type is chosen; assembly then settles on CSR.
  LIS_INT type;
  // Set as the last step of a successful assembly and not cleared again, so the matrix is fixed
  // from then on.
  int assembled;
  /* elements as entered, in order */
  LIS_INT count;
  // Room available in all four arrays below, which grow together.
  LIS_INT capacity;
  LIS_INT* rows;
  LIS_INT* columns;
  double* values;
  // Insert or add mode of each element, kept because repeated elements are resolved only at
  // assembly.
  unsigned char* flags;
  /* CSR form after assembly */
  LIS_INT nnz;
  // Row i occupies positions rowStarts[i] up to, but not including, rowStarts[i + 1]. A 2 x 2
  // matrix with two elements in row 0 and one in row 1 has 0, 2, 3.
  sunindextype* rowStarts; /* n + 1 */
  sunindextype* columnIndexes;
  double* data;
};

// value stays null until a size has been set, which is why users of the vector test it.
struct LIS_VECTOR_STRUCT {
  LIS_INT n;
  double* value;
};

struct LIS_SOLVER_STRUCT {
  SUNContext context;
  SUNLinearSolver linearSolver; /* made for the size of the last solve */
  N_Vector x;
  N_Vector b;
  // Size that linearSolver, x and b were made for; 0 when they do not exist.
  LIS_INT n;
  int restart;
  int maxIterations;
  double tolerance;
  LIS_INT iterations;
  LIS_INT status;
  // Relative to ||b||, and infinite when the last iterate was not finite.
  double residual;
};

namespace {

const int kDefaultRestart = 40;
const int kDefaultMaxIterations = 1000;
// Has to stay below kResidualAcceptance, or a converged solve could fail the final residual check.
const double kDefaultTolerance = 1e-12;
/* Accepted true residual, relative to ||b||: some slack over the iteration
 * tolerance for the rounding of the final update. */
const double kResidualAcceptance = 1e-10;

// Resets the pointers as well, so that a later assembly or destroy can call it again without a
// double free.
void freeCsr(LIS_MATRIX A) {
  free(A->rowStarts);
  free(A->columnIndexes);
  free(A->data);
  A->rowStarts = NULL;
  A->columnIndexes = NULL;
  A->data = NULL;
  A->nnz = 0;
}

void freeEntries(LIS_MATRIX A) {
  free(A->rows);
  free(A->columns);
  free(A->values);
  free(A->flags);
  A->rows = NULL;
  A->columns = NULL;
  A->values = NULL;
  A->flags = NULL;
  A->count = 0;
  A->capacity = 0;
}

// Capacity goes 16, 32, 64 and so on. Each pointer is stored as soon as its realloc succeeds,
// since the old block is then gone. If a later one fails, capacity keeps the old value, which all
// four arrays still satisfy, and the entered elements survive.
int growEntries(LIS_MATRIX A) {
  LIS_INT capacity = A->capacity > 0 ? 2 * A->capacity : 16;
  if (capacity < A->capacity) return 0;
  LIS_INT* rows = (LIS_INT*)realloc(A->rows, (size_t)capacity * sizeof(LIS_INT));
  if (!rows) return 0;
  A->rows = rows;
  LIS_INT* columns = (LIS_INT*)realloc(A->columns, (size_t)capacity * sizeof(LIS_INT));
  if (!columns) return 0;
  A->columns = columns;
  double* values = (double*)realloc(A->values, (size_t)capacity * sizeof(double));
  if (!values) return 0;
  A->values = values;
  unsigned char* flags = (unsigned char*)realloc(A->flags, (size_t)capacity);
  if (!flags) return 0;
  A->flags = flags;
  A->capacity = capacity;
  return 1;
}

/* y = A x on the CSR form. */
void csrTimes(const LIS_MATRIX A, const double* x, double* y) {
  for (LIS_INT i = 0; i < A->n; ++i) {
    double sum = 0.0;
    for (sunindextype k = A->rowStarts[i]; k < A->rowStarts[i + 1]; ++k) sum += A->data[k] * x[A->columnIndexes[k]];
    y[i] = sum;
  }
}

double norm2(const double* v, LIS_INT n) {
  double sum = 0.0;
  for (LIS_INT i = 0; i < n; ++i) sum += v[i] * v[i];
  return sqrt(sum);
}

// Product callback for SUNDIALS; a negative result marks a failure that it should not try to
// recover from.
int atimes(void* matrix, N_Vector v, N_Vector z) {
  return SUNMatMatvec((SUNMatrix)matrix, v, z) == 0 ? 0 : -1;
}

// Copes with a partly built set and leaves the context and the options alone, so prepareSolver can
// build anew from them.
void releaseIterativeSolver(LIS_SOLVER solver) {
  if (solver->linearSolver) SUNLinSolFree(solver->linearSolver);
  if (solver->x) N_VDestroy(solver->x);
  if (solver->b) N_VDestroy(solver->b);
  solver->linearSolver = NULL;
  solver->x = NULL;
  solver->b = NULL;
  solver->n = 0;
}

/* The linear solver and its vectors for systems of n unknowns. */
int prepareSolver(LIS_SOLVER solver, LIS_INT n) {
  // Same size as last time: the existing solver and vectors are reused.
  if (solver->linearSolver && solver->n == n) return 1;
  releaseIterativeSolver(solver);
  solver->x = N_VNew_Serial(n, solver->context);
  solver->b = N_VNew_Serial(n, solver->context);
  if (!solver->x || !solver->b) {
    releaseIterativeSolver(solver);
    return 0;
  }
  solver->linearSolver = SUNLinSol_SPFGMR(solver->x, SUN_PREC_NONE, solver->restart, solver->context);
  if (!solver->linearSolver) {
    releaseIterativeSolver(solver);
    return 0;
  }
  /* restarts after the first cycle, so that cycles x restart covers maxIterations */
  int cycles = (solver->maxIterations + solver->restart - 1) / solver->restart;
  // The defaults give (1000 + 39) / 40 = 25 cycles, hence 24 restarts. The limit is rounded up to
  // whole cycles: 50 iterations with restart 40 become 2 cycles, or up to 80 iterations.
  SUNLinSol_SPFGMRSetMaxRestarts(solver->linearSolver, cycles > 0 ? cycles - 1 : 0);
  solver->n = n;
  return 1;
}

// Every exit of lis_solve with a valid solver goes through here, so the stored status matches the
// returned one.
LIS_INT finish(LIS_SOLVER solver, LIS_INT status) {
  solver->status = status;
  return status;
}

}  // namespace

/* ------------------------------------------------------------------ matrix */

LIS_INT lis_matrix_create(LIS_Comm, LIS_MATRIX* A) {
  if (!A) return LIS_ERR_ILL_ARG;
  *A = (LIS_MATRIX)calloc(1, sizeof(struct LIS_MATRIX_STRUCT));
  // Zeroed memory stands for a matrix of size 0 with no arrays, no type and not yet assembled.
  return *A ? LIS_SUCCESS : LIS_OUT_OF_MEMORY;
}

// Has to come before the first element, because lis_matrix_set_value checks indexes against n and
// a size of 0 refuses all of them.
LIS_INT lis_matrix_set_size(LIS_MATRIX A, LIS_INT local_n, LIS_INT global_n) {
  if (!A || A->assembled || local_n < 0 || global_n != 0) return LIS_ERR_ILL_ARG;
  A->n = local_n;
  return LIS_SUCCESS;
}

// Only appends to the list; a repeated (i, j) is not looked up here but folded by
// lis_matrix_assemble.
LIS_INT lis_matrix_set_value(LIS_INT flag, LIS_INT i, LIS_INT j, LIS_SCALAR value, LIS_MATRIX A) {
  if (!A || A->assembled) return LIS_ERR_ILL_ARG;
  if (flag != LIS_INS_VALUE && flag != LIS_ADD_VALUE) return LIS_ERR_ILL_ARG;
  if (i < 0 || i >= A->n || j < 0 || j >= A->n) return LIS_ERR_ILL_ARG;
  if (A->count == A->capacity && !growEntries(A)) return LIS_OUT_OF_MEMORY;
  A->rows[A->count] = i;
  A->columns[A->count] = j;
  A->values[A->count] = value;
  A->flags[A->count] = (unsigned char)flag;
  A->count++;
  return LIS_SUCCESS;
}

LIS_INT lis_matrix_set_type(LIS_MATRIX A, LIS_INT matrix_type) {
  if (!A || A->assembled) return LIS_ERR_ILL_ARG;
  if (matrix_type != LIS_MATRIX_CSR) return LIS_ERR_NOT_IMPLEMENTED;
  A->type = matrix_type;
  return LIS_SUCCESS;
}

// Runs in time proportional to n plus the number of entered elements, using a counting sort by
// row. Afterwards the element list is gone and only the CSR form remains.
LIS_INT lis_matrix_assemble(LIS_MATRIX A) {
  if (!A || A->assembled) return LIS_ERR_ILL_ARG;
  if (A->type == 0) A->type = LIS_MATRIX_CSR;
  const LIS_INT n = A->n;
  freeCsr(A);

  /* Bucket the entries by row (stable, so each row keeps the order of entry),
   * then fold repeated columns of a row in that order. */
  sunindextype* rowCounts = (sunindextype*)calloc((size_t)n + 1, sizeof(sunindextype));
  // At least one element is requested, because malloc(0) may return null and would be mistaken for
  // lack of memory.
  LIS_INT* order = (LIS_INT*)malloc((A->count > 0 ? (size_t)A->count : 1) * sizeof(LIS_INT));
  sunindextype* slot = (sunindextype*)malloc((n > 0 ? (size_t)n : 1) * sizeof(sunindextype));
  A->rowStarts = (sunindextype*)calloc((size_t)n + 1, sizeof(sunindextype));
  // Folding repeats can only lower the number of elements, so count is enough room.
  A->columnIndexes = (sunindextype*)malloc((A->count > 0 ? (size_t)A->count : 1) * sizeof(sunindextype));
  A->data = (double*)malloc((A->count > 0 ? (size_t)A->count : 1) * sizeof(double));
  // The entered elements are kept and assembled stays 0, so the call can be repeated.
  if (!rowCounts || !order || !slot || !A->rowStarts || !A->columnIndexes || !A->data) {
    free(rowCounts);
    free(order);
    free(slot);
    freeCsr(A);
    return LIS_OUT_OF_MEMORY;
  }
  // Counts are shifted up by one so that the running sum turns rowCounts[i] into the start of row
  // i. Elements entered in rows 1, 0, 1 give 0, 1, 2 and then 0, 1, 3; placing them yields the
  // order 1, 0, 2.
  for (LIS_INT k = 0; k < A->count; ++k) rowCounts[A->rows[k] + 1]++;
  for (LIS_INT i = 0; i < n; ++i) rowCounts[i + 1] += rowCounts[i];
  for (LIS_INT k = 0; k < A->count; ++k) order[rowCounts[A->rows[k]]++] = k;
  /* rowCounts[i] is now the end of bucket i; bucket i starts at the end of i - 1 */

  for (LIS_INT j = 0; j < n; ++j) slot[j] = -1;
  sunindextype nnz = 0;
  sunindextype bucketStart = 0;
  for (LIS_INT i = 0; i < n; ++i) {
    const sunindextype rowStart = nnz;
    A->rowStarts[i] = rowStart;
    for (sunindextype p = bucketStart; p < rowCounts[i]; ++p) {
      const LIS_INT k = order[p];
      const LIS_INT j = A->columns[k];
      // slot[j] is the position where column j was last stored. A position before rowStart, or -1,
      // belongs to an earlier row or to none, so slot need not be reset for each row.
      if (slot[j] < rowStart) {
        slot[j] = nnz;
        // Columns stay in the order of first entry within the row; they are not sorted.
        A->columnIndexes[nnz] = j;
        A->data[nnz] = A->values[k];
        nnz++;
      } else if (A->flags[k] == LIS_ADD_VALUE) {
        // Modes apply in order of entry: insert 2, add 3, insert 7, add 1 runs through 2, 5, 7 and
        // ends at 8.
        A->data[slot[j]] += A->values[k];
      } else {
        A->data[slot[j]] = A->values[k];
      }
    }
    bucketStart = rowCounts[i];
  }
  // Closes the last row, and is the only entry when n is 0.
  A->rowStarts[n] = nnz;
  A->nnz = (LIS_INT)nnz;
  free(rowCounts);
  free(order);
  free(slot);
  freeEntries(A);
  A->assembled = 1;
  return LIS_SUCCESS;
}

LIS_INT lis_matrix_destroy(LIS_MATRIX A) {
  if (!A) return LIS_SUCCESS;
  freeEntries(A);
  freeCsr(A);
  free(A);
  return LIS_SUCCESS;
}

/* ------------------------------------------------------------------ vector */

LIS_INT lis_vector_create(LIS_Comm, LIS_VECTOR* v) {
  if (!v) return LIS_ERR_ILL_ARG;
  *v = (LIS_VECTOR)calloc(1, sizeof(struct LIS_VECTOR_STRUCT));
  return *v ? LIS_SUCCESS : LIS_OUT_OF_MEMORY;
}

// The new storage is obtained before the old is freed, so a failure leaves the vector as it was.
// Earlier values are not carried over.
LIS_INT lis_vector_set_size(LIS_VECTOR v, LIS_INT local_n, LIS_INT global_n) {
  if (!v || local_n < 0 || global_n != 0) return LIS_ERR_ILL_ARG;
  double* value = crv_calloc_doubles((long)local_n);
  if (!value) return LIS_OUT_OF_MEMORY;
  free(v->value);
  v->value = value;
  v->n = local_n;
  return LIS_SUCCESS;
}

// Takes effect at once, unlike the matrix setter, so a repeated index needs no later folding.
LIS_INT lis_vector_set_value(LIS_INT flag, LIS_INT i, LIS_SCALAR value, LIS_VECTOR v) {
  if (!v || !v->value || i < 0 || i >= v->n) return LIS_ERR_ILL_ARG;
  if (flag == LIS_INS_VALUE) v->value[i] = value;
  else if (flag == LIS_ADD_VALUE) v->value[i] += value;
  else return LIS_ERR_ILL_ARG;
  return LIS_SUCCESS;
}

LIS_INT lis_vector_get_values(LIS_VECTOR v, LIS_INT start, LIS_INT count, LIS_SCALAR* values) {
  // Comparing count with v->n - start avoids the overflow that start + count could produce.
  if (!v || !values || start < 0 || count < 0 || start > v->n || count > v->n - start) return LIS_ERR_ILL_ARG;
  // An unsized vector has a null value pointer, and this test keeps it away from memcpy.
  if (count > 0) memcpy(values, v->value + start, (size_t)count * sizeof(double));
  return LIS_SUCCESS;
}

LIS_INT lis_vector_destroy(LIS_VECTOR v) {
  if (!v) return LIS_SUCCESS;
  free(v->value);
  free(v);
  return LIS_SUCCESS;
}

/* ------------------------------------------------------------------ solver */

LIS_INT lis_solver_create(LIS_SOLVER* solver) {
  if (!solver) return LIS_ERR_ILL_ARG;
  LIS_SOLVER s = (LIS_SOLVER)calloc(1, sizeof(struct LIS_SOLVER_STRUCT));
  if (!s) {
    *solver = NULL;
    return LIS_OUT_OF_MEMORY;
  }
  // The handle is given to the caller only once the context exists; on failure the caller gets
  // null.
  if (SUNContext_Create(NULL, &s->context) != 0) {
    free(s);
    *solver = NULL;
    return LIS_OUT_OF_MEMORY;
  }
  s->restart = kDefaultRestart;
  s->maxIterations = kDefaultMaxIterations;
  s->tolerance = kDefaultTolerance;
  *solver = s;
  return LIS_SUCCESS;
}

// Each option is stored as it is read, so those ahead of a bad one keep their new values.
LIS_INT lis_solver_set_option(const char* text, LIS_SOLVER solver) {
  if (!solver || !text) return LIS_ERR_ILL_ARG;
  /* Tokens are separated by white space; each option takes one value. */
  char token[64];
  char value[64];
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    if (!*p) break;
    size_t len = strcspn(p, " \t\n");
    // One place is reserved for the terminator, so the longest token has 63 characters.
    if (len >= sizeof(token)) return LIS_ERR_ILL_ARG;
    memcpy(token, p, len);
    token[len] = '\0';
    p += len;
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    len = strcspn(p, " \t\n");
    // A length of 0 means that the text ended after an option without its value.
    if (len == 0 || len >= sizeof(value)) return LIS_ERR_ILL_ARG;
    memcpy(value, p, len);
    value[len] = '\0';
    p += len;

    char* end = NULL;
    if (strcmp(token, "-i") == 0) {
      if (strcasecmp(value, "fgmres") != 0) return LIS_ERR_NOT_IMPLEMENTED;
    } else if (strcmp(token, "-maxiter") == 0) {
      long v = strtol(value, &end, 10);
      // *end is nonzero for trailing text such as "10x" and for text that is no number at all.
      // Numbers too large for long are clamped by strtol and then fail the range test.
      if (*end || v < 1 || v > 1000000) return LIS_ERR_ILL_ARG;
      solver->maxIterations = (int)v;
    } else if (strcmp(token, "-restart") == 0) {
      long v = strtol(value, &end, 10);
      if (*end || v < 1 || v > 10000) return LIS_ERR_ILL_ARG;
      solver->restart = (int)v;
      // The restart length is fixed when the SUNDIALS solver is made, so the old one is dropped
      // and the next lis_solve builds another.
      releaseIterativeSolver(solver);
    } else if (strcmp(token, "-tol") == 0) {
      double v = strtod(value, &end);
      // Written as !(v > 0.0) so that NaN is refused too.
      if (*end || !(v > 0.0) || !isfinite(v)) return LIS_ERR_ILL_ARG;
      solver->tolerance = v;
    } else {
      return LIS_ERR_ILL_ARG;
    }
  }
  // An existing solver must be given the new limit here, since prepareSolver sets it only when it
  // builds one.
  if (solver->linearSolver) {
    int cycles = (solver->maxIterations + solver->restart - 1) / solver->restart;
    SUNLinSol_SPFGMRSetMaxRestarts(solver->linearSolver, cycles > 0 ? cycles - 1 : 0);
  }
  return LIS_SUCCESS;
}

LIS_INT lis_solve(LIS_MATRIX A, LIS_VECTOR b, LIS_VECTOR x, LIS_SOLVER solver) {
  if (!solver) return LIS_ERR_ILL_ARG;
  // Cleared before the arguments are checked, so a refused call does not show the figures of an
  // earlier solve.
  solver->iterations = 0;
  solver->residual = 0.0;
  if (!A || !b || !x || !A->assembled || !b->value || !x->value || A->n != b->n || A->n != x->n) {
    return finish(solver, LIS_ERR_ILL_ARG);
  }
  const LIS_INT n = A->n;
  const double bNorm = norm2(b->value, n);
  // Catches NaN and infinity in b, and also entries such as 1e200 whose squares overflow.
  if (!isfinite(bNorm)) return finish(solver, LIS_ERR_ILL_ARG);
  // For a zero b, x = 0 is exact, and returning here keeps the divisions by bNorm below well
  // defined.
  if (bNorm == 0.0) {
    for (LIS_INT i = 0; i < n; ++i) x->value[i] = 0.0;
    return finish(solver, LIS_SUCCESS);
  }
  // Bad elements are reported as an illegal argument before any iteration is spent on them.
  for (sunindextype k = 0; k < A->nnz; ++k) {
    if (!isfinite(A->data[k])) return finish(solver, LIS_ERR_ILL_ARG);
  }
  if (!prepareSolver(solver, n)) return finish(solver, LIS_OUT_OF_MEMORY);

  SUNMatrix matrix = SUNSparseMatrix(n, n, A->nnz > 0 ? A->nnz : 1, CSR_MAT, solver->context);
  if (!matrix) return finish(solver, LIS_OUT_OF_MEMORY);
  // Index arrays can be copied bytewise because the CSR form already uses sunindextype.
  memcpy(SUNSparseMatrix_IndexPointers(matrix), A->rowStarts, ((size_t)n + 1) * sizeof(sunindextype));
  if (A->nnz > 0) {
    memcpy(SUNSparseMatrix_IndexValues(matrix), A->columnIndexes, (size_t)A->nnz * sizeof(sunindextype));
    memcpy(SUNSparseMatrix_Data(matrix), A->data, (size_t)A->nnz * sizeof(double));
  }

  double* sx = N_VGetArrayPointer(solver->x);
  double* sb = N_VGetArrayPointer(solver->b);
  /* The previous solution is the start guess, unless it is unusable. */
  int finiteStart = 1;
  for (LIS_INT i = 0; i < n; ++i) finiteStart = finiteStart && isfinite(x->value[i]);
  for (LIS_INT i = 0; i < n; ++i) sx[i] = finiteStart ? x->value[i] : 0.0;
  memcpy(sb, b->value, (size_t)n * sizeof(double));

  // The matrix exists for this call only, so its pointer is handed over anew on each solve. The
  // steps must run in this order, and flag keeps the first failure so that the later ones are
  // skipped.
  int flag = SUNLinSolSetATimes(solver->linearSolver, matrix, atimes);
  if (flag == SUNLS_SUCCESS) flag = SUNLinSolInitialize(solver->linearSolver);
  if (flag == SUNLS_SUCCESS) flag = SUNLinSolSetup(solver->linearSolver, NULL);
  if (flag == SUNLS_SUCCESS) {
    // SUNDIALS expects an absolute bound on the residual norm, so the relative tolerance is
    // scaled: 1e-12 with ||b|| = 5 becomes 5e-12.
    flag = SUNLinSolSolve(solver->linearSolver, NULL, solver->x, solver->b, solver->tolerance * bNorm);
    solver->iterations = SUNLinSolNumIters(solver->linearSolver);
  }
  // The linear solver still holds this pointer, but the next lis_solve replaces it before
  // iterating.
  SUNMatDestroy(matrix);
  memcpy(x->value, sx, (size_t)n * sizeof(double));

  /* The solver's own verdict is not enough: on a singular matrix it can claim
   * success for an x that does not solve the system. */
  int finite = 1;
  for (LIS_INT i = 0; i < n; ++i) finite = finite && isfinite(x->value[i]);
  // Stays infinite for an x that is not finite, which also shows in the reported residual.
  double residualNorm = INFINITY;
  if (finite) {
    /* the residual goes into the solver's b vector, which is scratch now */
    csrTimes(A, x->value, sb);
    for (LIS_INT i = 0; i < n; ++i) sb[i] = b->value[i] - sb[i];
    residualNorm = norm2(sb, n);
  }
  solver->residual = residualNorm / bNorm;
  // Three conditions must hold together. With ||b|| = 2 the true residual may be at most 2e-10.
  if (flag == SUNLS_SUCCESS && finite && residualNorm <= kResidualAcceptance * bNorm) {
    return finish(solver, LIS_SUCCESS);
  }
  // A solve that SUNDIALS calls successful but whose residual is too large is reported like one
  // that ran out of iterations. Other flags, such as a failed product, count as a breakdown.
  if (flag == SUNLS_SUCCESS || flag == SUNLS_RES_REDUCED || flag == SUNLS_CONV_FAIL) {
    return finish(solver, LIS_MAXITER);
  }
  return finish(solver, LIS_BREAKDOWN);
}

LIS_INT lis_solver_get_iter(LIS_SOLVER solver, LIS_INT* iter) {
  if (!solver || !iter) return LIS_ERR_ILL_ARG;
  *iter = solver->iterations;
  return LIS_SUCCESS;
}

LIS_INT lis_solver_get_status(LIS_SOLVER solver, LIS_INT* status) {
  if (!solver || !status) return LIS_ERR_ILL_ARG;
  *status = solver->status;
  return LIS_SUCCESS;
}

LIS_INT lis_solver_get_residualnorm(LIS_SOLVER solver, LIS_REAL* residual) {
  if (!solver || !residual) return LIS_ERR_ILL_ARG;
  *residual = solver->residual;
  return LIS_SUCCESS;
}

// The context goes last, because the linear solver and the vectors were created in it.
LIS_INT lis_solver_destroy(LIS_SOLVER solver) {
  if (!solver) return LIS_SUCCESS;
  releaseIterativeSolver(solver);
  SUNContext_Free(&solver->context);
  free(solver);
  return LIS_SUCCESS;
}

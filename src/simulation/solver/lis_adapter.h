#ifndef CRV_LIS_ADAPTER_H
#define CRV_LIS_ADAPTER_H
/* The calls of the Lis library that the "lis" linear solver makes, served by
 * SUNDIALS' flexible GMRES (restart 40, at most 1000 iterations, no
 * preconditioner) on a CSR sparse matrix. Lis itself is not available here.
 *
 * Indexes are 0-based. The functions return LIS_SUCCESS or an error code and
 * never raise runtime errors, so no long jump crosses them.
 *
 * Unlike Lis, lis_solve returns LIS_SUCCESS only for a verified solution: the
 * iteration converged, every entry of x is finite and the true residual
 * satisfies ||b - A x||_2 <= 1e-10 ||b||_2. A singular or inconsistent system
 * is therefore never reported solved. */

typedef int LIS_INT;
typedef double LIS_SCALAR;
typedef double LIS_REAL;
typedef int LIS_Comm;

#define LIS_COMM_WORLD 0

typedef struct LIS_MATRIX_STRUCT* LIS_MATRIX;
typedef struct LIS_VECTOR_STRUCT* LIS_VECTOR;
typedef struct LIS_SOLVER_STRUCT* LIS_SOLVER;

/* lis_matrix_set_value / lis_vector_set_value modes */
#define LIS_INS_VALUE 0 /* a repeated element keeps the last value */
#define LIS_ADD_VALUE 1 /* a repeated element accumulates */

/* matrix storage types; only CSR is offered */
#define LIS_MATRIX_CSR 1

/* results */
#define LIS_SUCCESS 0
#define LIS_ERR_ILL_ARG 1
#define LIS_BREAKDOWN 2
#define LIS_OUT_OF_MEMORY 3
#define LIS_MAXITER 4
#define LIS_ERR_NOT_IMPLEMENTED 5

/* The option text the "lis" method sets. */
#define CRV_LIS_OPTIONS "-i fgmres "

LIS_INT lis_matrix_create(LIS_Comm comm, LIS_MATRIX* A);
/* Square matrix of local_n rows; global_n must be 0 (one process). */
LIS_INT lis_matrix_set_size(LIS_MATRIX A, LIS_INT local_n, LIS_INT global_n);
/* Enters element (i, j); allowed until the matrix is assembled. */
LIS_INT lis_matrix_set_value(LIS_INT flag, LIS_INT i, LIS_INT j, LIS_SCALAR value, LIS_MATRIX A);
LIS_INT lis_matrix_set_type(LIS_MATRIX A, LIS_INT matrix_type);
/* Builds the CSR form of the entered elements. */
LIS_INT lis_matrix_assemble(LIS_MATRIX A);
LIS_INT lis_matrix_destroy(LIS_MATRIX A);

LIS_INT lis_vector_create(LIS_Comm comm, LIS_VECTOR* v);
/* Sizes the vector to local_n zeros; global_n must be 0. */
LIS_INT lis_vector_set_size(LIS_VECTOR v, LIS_INT local_n, LIS_INT global_n);
LIS_INT lis_vector_set_value(LIS_INT flag, LIS_INT i, LIS_SCALAR value, LIS_VECTOR v);
LIS_INT lis_vector_get_values(LIS_VECTOR v, LIS_INT start, LIS_INT count, LIS_SCALAR* values);
LIS_INT lis_vector_destroy(LIS_VECTOR v);

/* Each solver owns its own SUNDIALS context from create to destroy. */
LIS_INT lis_solver_create(LIS_SOLVER* solver);
/* Understands "-i fgmres", "-maxiter N", "-restart N" and "-tol X" (the
 * iteration tolerance, relative to ||b||; default 1e-12). */
LIS_INT lis_solver_set_option(const char* text, LIS_SOLVER solver);
/* Solves A x = b; x is the start guess and receives the last iterate, also
 * when the solve fails. */
LIS_INT lis_solve(LIS_MATRIX A, LIS_VECTOR b, LIS_VECTOR x, LIS_SOLVER solver);
/* Iterations of the last solve. */
LIS_INT lis_solver_get_iter(LIS_SOLVER solver, LIS_INT* iter);
/* Result of the last solve (the value lis_solve returned). */
LIS_INT lis_solver_get_status(LIS_SOLVER solver, LIS_INT* status);
/* ||b - A x||_2 / ||b||_2 of the last solve (0 when b is zero). */
LIS_INT lis_solver_get_residualnorm(LIS_SOLVER solver, LIS_REAL* residual);
LIS_INT lis_solver_destroy(LIS_SOLVER solver);

#endif

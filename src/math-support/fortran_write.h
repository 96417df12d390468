#ifndef CRV_FORTRAN_WRITE_H
#define CRV_FORTRAN_WRITE_H
/* The kernels' reports: one formatted write to standard output per call,
 * through the Fortran run-time library's formatted I/O, so that the format
 * texts are kept exactly as written. */

#ifdef __cplusplus
extern "C" {
#endif

enum { CRV_FW_INTEGER = 0, CRV_FW_REAL = 1, CRV_FW_REALS = 2 };

typedef struct CRV_FW_ITEM {
  int kind;          /* CRV_FW_INTEGER, CRV_FW_REAL or CRV_FW_REALS */
  long integer;      /* CRV_FW_INTEGER; written as a 32-bit integer */
  double real;       /* CRV_FW_REAL */
  const double* reals; /* CRV_FW_REALS: count values */
  long count;
} CRV_FW_ITEM;

/* Writes the items under format (a parenthesised format text) and ends the
 * record. A malformed format ends the process: pass constants only. */
void crv_fortran_write(const char* format, const CRV_FW_ITEM* items, int nItems);

#ifdef __cplusplus
}

/* Item constructors for C++ callers. */
inline CRV_FW_ITEM crvFwInt(long v) { return CRV_FW_ITEM{CRV_FW_INTEGER, v, 0.0, nullptr, 0}; }
inline CRV_FW_ITEM crvFwReal(double v) { return CRV_FW_ITEM{CRV_FW_REAL, 0, v, nullptr, 0}; }
inline CRV_FW_ITEM crvFwReals(const double* v, long n) { return CRV_FW_ITEM{CRV_FW_REALS, 0, 0.0, v, n}; }
#endif

#endif

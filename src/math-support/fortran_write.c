/* The only file that sees f2c.h: its min/max/abs macros must stay out of C++. */

#include "math-support/fortran_write.h"

#include <limits.h>
#include <stdio.h>

#include <f2c.h>

/* The formatted-write entry points (f2c.h leaves them undeclared). */
extern int s_wsfe(cilist*);
extern int do_fio(ftnint*, char*, ftnlen);
extern int e_wsfe(void);

void crv_fortran_write(const char* format, const CRV_FW_ITEM* items, int nItems) {
  cilist io;
  io.cierr = 0;
  io.ciunit = 6;
  io.ciend = 0;
  io.cifmt = (char*)format;
  io.cirec = 0;
  /* Our own stdio output and the library's share stdout; keep them in order. */
  fflush(stdout);
  s_wsfe(&io);
  for (int k = 0; k < nItems; ++k) {
    const CRV_FW_ITEM* it = &items[k];
    ftnint one = 1;
    if (it->kind == CRV_FW_INTEGER) {
      long v = it->integer;
      integer i = (integer)(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
      do_fio(&one, (char*)&i, (ftnlen)sizeof i);
    } else if (it->kind == CRV_FW_REAL) {
      doublereal d = it->real;
      do_fio(&one, (char*)&d, (ftnlen)sizeof d);
    } else if (it->count > 0) {
      ftnint count = (ftnint)it->count;
      do_fio(&count, (char*)it->reals, (ftnlen)sizeof(doublereal));
    }
  }
  e_wsfe();
  fflush(stdout);
}

/*
 * Supplies the DAE solver with its rounding constant, message output and blank-padded text
 * helpers. Two static integers carry the message state from the setters and _daskr_ixsav_ to
 * _daskr_xerrwd_. The flag decides whether text is printed, while the unit is merely remembered.
 */
#include "simulation/solver/daux.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "util/error_stream.h"

/* Process-wide message state: printing on, unit not chosen yet. */
static int mesflg = 1;
static int lunit = -1;

extern "C" {

double _daskr_d1mach_(void) {
  /* A fixed number of halvings: no loop exit depends on the arithmetic. */
  long double u = 1.0L;
  // After 53 halvings u is 2^-53; doubling it below gives 2^-52, about 2.22e-16.
  for (int i = 0; i < 53; ++i) u *= 0.5L;
  return (double)(2.0L * u);
}

void _daskr_xerrwd_(char* msg, int* nmes, int* nerr, int* level, int* ni, int* i1, int* i2, int* nr, double* r1,
                    double* r2, int msgLength) {
  (void)nmes;
  (void)nerr;
  if (lunit == -1) lunit = 6;
  if (mesflg != 0) {
    fwrite(msg, 1, msgLength > 0 ? (size_t)msgLength : 0, stdout);
    fputc('\n', stdout);
    if (*ni == 1) printf("      In above message,  I1 = %d\n", *i1);
    if (*ni == 2) printf("      In above message,  I1 = %d   I2 = %d\n", *i1, *i2);
    if (*nr == 1) printf("      In above message,  R1 = %21.13E\n", *r1);
    if (*nr == 2) printf("      In above,  R1 = %21.13E   R2 = %21.13E\n", *r1, *r2);
  }
  // Outside the mesflg test, so a fatal message throws even with printing off.
  if (*level == 2) {
    /* A fatal message must not end a host process, least of all with status
     * 0: it becomes a runtime error for the caller's catch point. */
    fflush(stdout);
    int shown = msgLength;
    while (shown > 0 && msg[shown - 1] == ' ') --shown;
    // The precision bounds the read, since msg is a padded buffer that need not end in a null.
    throwStreamPrint(NULL, "%.*s", shown, msg);
  }
}

void _daskr_xsetf_(int* mflag) {
  if (*mflag == 0 || *mflag == 1) mesflg = *mflag;
}

void _daskr_xsetun_(int* lun) {
  if (*lun > 0) lunit = *lun;
}

int _daskr_ixsav_(int* ipar, int* ivalue, int* iset) {
  int old;
  if (*ipar == 1) {
    // Resolves the default first, so an initial query returns 6, not -1.
    if (lunit == -1) lunit = 6;
    old = lunit;
    if (*iset != 0) lunit = *ivalue;
    return old;
  }
  if (*ipar == 2) {
    old = mesflg;
    if (*iset != 0) mesflg = *ivalue;
    return old;
  }
  return 0;
}

void _daskr_str_copy(char* dst, const char* src, int dstLength, int srcLength) {
  int count = dstLength < srcLength ? dstLength : srcLength;
  if (count > 0) memmove(dst, src, (size_t)count);
  // With dstLength 5 and srcLength 3, indices 3 and 4 become blanks; no terminator is written.
  for (int i = count < 0 ? 0 : count; i < dstLength; ++i) dst[i] = ' ';
}

int _daskr_str_cmp(const char* a, const char* b, int aLength, int bLength) {
  int longest = aLength > bLength ? aLength : bLength;
  for (int i = 0; i < longest; ++i) {
    // "ab" equals "ab  ", while "a" against "ab" gives 32 - 98 = -66 in ASCII.
    unsigned char ca = i < aLength ? (unsigned char)a[i] : (unsigned char)' ';
    unsigned char cb = i < bLength ? (unsigned char)b[i] : (unsigned char)' ';
    if (ca != cb) return (int)ca - (int)cb;
  }
  return 0;
}

// A NaN b fails the comparison and yields -|a|.
double _daskr_real_sign(double a, double b) { return b >= 0.0 ? fabs(a) : -fabs(a); }

double _daskr_real_pow(double a, double b) { return pow(a, b); }
}

#ifndef CRV_DAUX_H
#define CRV_DAUX_H
/* Service routines of the DAE solver: the unit roundoff, the message writer
 * with its switches, and small helpers for fixed-length text and reals. */

extern "C" {

/* The unit roundoff 2^-52, whatever machine constant the caller has in mind. */
double _daskr_d1mach_(void);

/* Writes the whole msg buffer (msgLength characters, the solver pads its texts
 * to 80) and a line break to standard output, then a line with I1/I2 when ni
 * is 1 or 2 and one with R1/R2 when nr is 1 or 2. nmes and nerr are not used.
 * Levels 0 (warning) and 1 (recoverable error) return; level 2 (fatal) raises
 * a runtime error instead of ending the process. */
void _daskr_xerrwd_(char* msg, int* nmes, int* nerr, int* level, int* ni, int* i1, int* i2, int* nr, double* r1,
                    double* r2, int msgLength);
/* Messages on (1) or off (0); other values are ignored. */
void _daskr_xsetf_(int* mflag);
/* Sets the message unit when lun > 0 (output stays standard output). */
void _daskr_xsetun_(int* lun);
/* ipar 1: the unit, 2: the message flag; replaced by ivalue when iset != 0.
 * Returns the value before any replacement, 0 for another ipar. */
int _daskr_ixsav_(int* ipar, int* ivalue, int* iset);

/* Copies min(dstLength, srcLength) characters and pads dst with blanks to
 * dstLength; the two may overlap. */
void _daskr_str_copy(char* dst, const char* src, int dstLength, int srcLength);
/* Compares as if the shorter text were padded with blanks: the difference of
 * the first differing characters (unsigned), 0 when equal. */
int _daskr_str_cmp(const char* a, const char* b, int aLength, int bLength);
/* |a| with the sign of b (b >= 0, -0 included, gives +|a|). */
double _daskr_real_sign(double a, double b);
double _daskr_real_pow(double a, double b);
}

#endif

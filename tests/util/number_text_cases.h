#ifndef CRV_TEST_NUMBER_TEXT_CASES_H
#define CRV_TEST_NUMBER_TEXT_CASES_H
/* Values whose "%.16g" text a conversion of its own gets wrong first: zero of
 * both signs, subnormals, the ends of the range, ties of the 17th digit, the
 * switch between fixed and exponent form, integers and their neighbours,
 * infinities and nan. */

#include <math.h>

#include <limits>
#include <vector>

inline std::vector<double> crvAwkwardNumbers() {
  return {0.0,
          -0.0,
          5e-324, /* the smallest subnormal */
          1e-320,
          2.225073858507201e-308, /* the largest subnormal */
          2.2250738585072014e-308, /* the smallest normal */
          1e-300,
          0.1,
          0.2,
          0.30000000000000004,
          1.0 / 3,
          2.0 / 3,
          1,
          2,
          200,
          -50,
          123456,
          1e-4, /* the last fixed form below one */
          1.2345678901234567e-4,
          1e-5, /* the first exponent form below one */
          9.9999999999999995e-5,
          1e15,
          9999999999999998.0, /* the last fixed form */
          9999999999999999.0,
          1e16, /* the first exponent form */
          1e21,
          1e22,
          1e23,
          123456789012345678.0,
          1234567890123456.5, /* a tie of the 17th digit */
          1234567890123457.5,
          9007199254740993.0,
          174.1043386720343,
          std::numeric_limits<double>::max(),
          std::numeric_limits<double>::denorm_min(),
          INFINITY,
          -INFINITY,
          NAN};
}

#endif

#ifndef CRV_TYPES_H
#define CRV_TYPES_H
/* Basic value types shared by the runtime and the generated model code. */

#include <stddef.h>

/* A one-byte boolean. Hosts and memcpy may write any byte here, so it is an
 * integer type and never C++ bool; readers normalise with != 0 where it matters. */
typedef signed char crv_bool;

typedef double      modelica_real;
typedef long        modelica_integer;
typedef crv_bool    modelica_boolean;
typedef const char* modelica_string;

#if defined(__GNUC__)
#define CRV_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#define CRV_NORETURN __attribute__((noreturn))
#else
#define CRV_PRINTF(fmt, first)
#define CRV_NORETURN
#endif

#endif

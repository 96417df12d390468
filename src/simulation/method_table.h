#ifndef CRV_METHOD_TABLE_H
#define CRV_METHOD_TABLE_H
/* A family of methods (the nonlinear, linear and mixed solvers; later the
 * integrators, result writers and initialization methods) is one table of
 * rows indexed by the method's value in SIMULATION_INFO. A row holds the
 * method's name, its description and the family's hooks; the sentinel rows
 * (first and last value) have no hooks. A method this build lacks has a row
 * whose hooks call crvMethodNotAvailable, so that building it fills one row
 * and changes nothing else.
 *
 * A record that a row's allocate made remembers the row (its method value),
 * and is released by that row whatever the selected method is by then. */

#include <stddef.h>
#include <string.h>

#include "util/error_stream.h"

/* The row of method in table, or null when the value is outside the table. */
template <typename Row, size_t N>
inline const Row* crvMethodRow(const Row (&table)[N], int method) {
  return method >= 0 && (size_t)method < N ? &table[method] : NULL;
}

/* The value of the method called name, or -1. */
template <typename Row, size_t N>
inline int crvMethodByName(const Row (&table)[N], const char* name) {
  for (size_t i = 0; name && i < N; ++i) {
    if (table[i].name && strcmp(table[i].name, name) == 0) return (int)i;
  }
  return -1;
}

/* The hook of a method that this build lacks: raises "<family> <name> is not
 * available in this build". */
CRV_NORETURN inline void crvMethodNotAvailable(THREAD_DATA* threadData, const char* family, const char* name) {
  throwStreamPrint(threadData, "%s %s is not available in this build", family, name);
}

#endif

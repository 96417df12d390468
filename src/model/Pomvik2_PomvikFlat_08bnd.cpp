/* Attributes and parameters bound to expressions: none besides the literals. */
#include "Pomvik2_PomvikFlat_model.h"
#include "util/error_stream.h"

// No bound is computed: the four steps only log their headings, in a fixed order, and the
// attributes stay as they were.
int Pomvik2_PomvikFlat_updateBoundVariableAttributes(DATA* data) {
  static const char* const steps[4] = {"updating min-values", "updating max-values",
                                       "updating nominal-values", "updating start-values"};
  for (int i = 0; i < 4; ++i) {
    // Each heading opens its own block, closed at once while the stream is active.
    infoStreamPrint(LOG_INIT, 1, "%s", steps[i]);
    if (ACTIVE_STREAM(LOG_INIT)) messageClose(LOG_INIT);
  }
  return 0;
}

int Pomvik2_PomvikFlat_updateBoundParameters(DATA* data) { return 0; }

/* External objects: the model has none. */
#include <stdlib.h>

#include "Pomvik2_PomvikFlat_model.h"
#include "util/error_stream.h"

// With no objects to build, only the two debug messages are issued.
void Pomvik2_PomvikFlat_callExternalObjectConstructors(DATA* data) {
  infoStreamPrint(LOG_DEBUG, 0, "call external Object Constructors");
  infoStreamPrint(LOG_DEBUG, 0, "call external Object Constructors finished");
}

void Pomvik2_PomvikFlat_callExternalObjectDestructors(DATA* data) {
  // Clearing the pointer after the free makes a repeated call do nothing.
  if (data->simulationInfo.extObjs) {
    free(data->simulationInfo.extObjs);
    data->simulationInfo.extObjs = NULL;
  }
}

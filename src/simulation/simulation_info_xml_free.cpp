/*
 * Frees both info tables and the vars arrays of the equations, and sets the two table pointers to
 * null.
 */
#include <stdlib.h>

#include "simulation/simulation_info_xml.h"

void freeModelInfoXml(MODEL_INFO_XML* xml) {
  if (!xml) return;
  free(xml->functionNames);
  xml->functionNames = NULL;
  if (xml->equationInfo) {
    for (long i = 0; i < xml->nEquations; ++i) free((void*)xml->equationInfo[i].vars);
  }
  free(xml->equationInfo);
  xml->equationInfo = NULL;
}

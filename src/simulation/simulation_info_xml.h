#ifndef CRV_SIMULATION_INFO_XML_H
#define CRV_SIMULATION_INFO_XML_H
/* Reader of the info document: the equation, function and profile-block tables. */

#include "simulation/simulation_data.h"

void modelInfoXmlInit(MODEL_INFO_XML* xml);
EQUATION_INFO modelInfoXmlGetEquation(MODEL_INFO_XML* xml, int index);
FUNCTION_INFO modelInfoXmlGetFunction(MODEL_INFO_XML* xml, int index);
EQUATION_INFO modelInfoXmlGetEquationIndexByProfileBlock(MODEL_INFO_XML* xml, unsigned index);
void freeModelInfoXml(MODEL_INFO_XML* xml);

#endif

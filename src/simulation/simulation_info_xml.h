#ifndef CRV_SIMULATION_INFO_XML_H
#define CRV_SIMULATION_INFO_XML_H
/* Reader of the info document: the equation, function and profile-block tables. */

#include "simulation/simulation_data.h"

/* The profiling setting fixed when the model's code was generated: bit value 1
 * numbers the algebraic systems as profile blocks, bit value 2 the equations. */
extern int measure_time_flag;

void modelInfoXmlInit(MODEL_INFO_XML* xml);
EQUATION_INFO modelInfoXmlGetEquation(MODEL_INFO_XML* xml, int index);
FUNCTION_INFO modelInfoXmlGetFunction(MODEL_INFO_XML* xml, int index);
EQUATION_INFO modelInfoXmlGetEquationIndexByProfileBlock(MODEL_INFO_XML* xml, unsigned index);
void freeModelInfoXml(MODEL_INFO_XML* xml);

#endif

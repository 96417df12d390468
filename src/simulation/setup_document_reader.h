#ifndef CRV_SETUP_DOCUMENT_READER_H
#define CRV_SETUP_DOCUMENT_READER_H
/* Reader of the setup document: the model interface (GUID, counts), the default
 * experiment and one entry per variable, parameter and alias. */

#include <map>
#include <string>

#include "simulation/simulation_data.h"

/* Attribute name -> attribute text of one element. */
typedef std::map<std::string, std::string> crv_AttributeMap;
/* Class index -> attributes of one variable (ScalarVariable merged with its
 * type element, plus "variableType"). */
typedef std::map<long, crv_AttributeMap> crv_ClassMap;

/* The parse result of one setup document. It owns std::maps: never keep one in
 * a frame that a runtime error (long jump) can cross. */
class crv_ModelInput {
 public:
  crv_AttributeMap modelDescription;
  crv_AttributeMap defaultExperiment;

  crv_ClassMap rSta, rDer, rAlg, rPar, rAli;
  crv_ClassMap iAlg, iPar, iAli;
  crv_ClassMap bAlg, bPar, bAli;
  crv_ClassMap sAlg, sPar, sAli;

  long lastClassIndex = -1;
  crv_ClassMap* lastClassMap = nullptr;
};

/* Reads the setup document of modelData (the embedded text, else the file of
 * the flag f, else modelFilePrefix + "_init.xml"), applies the overrides of the
 * flags override/overrideFile and fills the variable, parameter and alias
 * records of modelData and the experiment settings of simulationInfo.
 * Failures are runtime errors on the calling thread's record. The record
 * arrays must come from initializeDataStruc (zero-filled). */
void read_input_xml(MODEL_DATA* modelData, SIMULATION_INFO* simulationInfo);

/* Fill one record from one variable's attributes. They never throw. The texts
 * they store are heap copies owned by the record (freeVarInfo releases the
 * VAR_INFO ones; the string start value is the owner's to free). */
void read_var_info(const crv_AttributeMap& attributes, VAR_INFO* info);
void read_var_attribute(const crv_AttributeMap& attributes, REAL_ATTRIBUTE* attribute);
void read_var_attribute(const crv_AttributeMap& attributes, INTEGER_ATTRIBUTE* attribute);
void read_var_attribute(const crv_AttributeMap& attributes, BOOLEAN_ATTRIBUTE* attribute);
void read_var_attribute(const crv_AttributeMap& attributes, STRING_ATTRIBUTE* attribute);

/* Frees the texts read_input_xml stored outside the VAR_INFO records (which
 * deInitializeDataStruc already frees): the solver method, output format,
 * variable filter and CORVANTHOME of simulationInfo and the start texts of the
 * string variables and parameters. Sets them to null; safe to call twice. */
void crv_free_input_xml_texts(MODEL_DATA* modelData, SIMULATION_INFO* simulationInfo);

#endif

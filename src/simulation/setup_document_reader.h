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
 * Failures are runtime errors on the calling thread's record, among them: a
 * number that is not a whole number of its type, two variables with one class
 * index, an alias whose target is no variable or parameter of its own type,
 * and an experiment without startTime < stopTime, stepSize > 0 and
 * tolerance > 0. The record arrays must come from initializeDataStruc
 * (zero-filled). */
void read_input_xml(MODEL_DATA* modelData, SIMULATION_INFO* simulationInfo);

/* Where the conversions report the first value that is not a number of its
 * type: source names the document in the message ("setup file x.xml"), the
 * text goes to the caller's buffer and failed becomes 1. Later values are not
 * reported over it. */
struct crv_ValueErrors {
  const char* source;
  char* message;
  size_t messageSize;
  int failed;
};

/* Fill one record from one variable's attributes. They never throw. The texts
 * they store are heap copies owned by the record (freeVarInfo releases the
 * VAR_INFO ones; the string start value is the owner's to free). A number that
 * is not a whole number of its type is reported to errors (the field then
 * keeps its default). */
void read_var_info(const crv_AttributeMap& attributes, VAR_INFO* info, crv_ValueErrors* errors);
void read_var_attribute(const crv_AttributeMap& attributes, REAL_ATTRIBUTE* attribute, crv_ValueErrors* errors);
void read_var_attribute(const crv_AttributeMap& attributes, INTEGER_ATTRIBUTE* attribute, crv_ValueErrors* errors);
void read_var_attribute(const crv_AttributeMap& attributes, BOOLEAN_ATTRIBUTE* attribute, crv_ValueErrors* errors);
void read_var_attribute(const crv_AttributeMap& attributes, STRING_ATTRIBUTE* attribute, crv_ValueErrors* errors);

/* The number conversions of the document. The empty text gives the fallback,
 * "true" 1 and "false" 0; any other text must be one number and nothing else
 * (blanks around it aside). They return null and store the value, or return
 * what is wrong with the text ("is not a real number", ...) and store the
 * fallback. A real must be finite (explicit infinities only where
 * allowInfinity is set) and never NaN; an integer must lie in min to max. */
const char* crv_real_text_problem(const std::string& text, double fallback, int allowInfinity, double* value);
const char* crv_integer_text_problem(const std::string& text, long fallback, long min, long max, long* value);

/* Frees the texts read_input_xml stored outside the VAR_INFO records (which
 * deInitializeDataStruc already frees): the solver method, output format,
 * variable filter and CORVANTHOME of simulationInfo and the start texts of the
 * string variables and parameters. Sets them to null; safe to call twice. */
void crv_free_input_xml_texts(MODEL_DATA* modelData, SIMULATION_INFO* simulationInfo);

#endif

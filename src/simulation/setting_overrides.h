#ifndef CRV_SETTING_OVERRIDES_H
#define CRV_SETTING_OVERRIDES_H
/* Overrides of experiment settings and start values from the command line
 * (flag override: "name=value,name=value") or from a file (flag overrideFile:
 * one item per line, "//" comment lines). They are written as texts into the
 * parse result of the setup document before anything is converted. */

#include <stddef.h>

#include <string>

#include "simulation/setup_document_reader.h"

/* Applies the overrides to input. Raises a runtime error (calling thread's
 * record) when both are given, the file cannot be opened or read, or an item
 * that names a setting or a variable has no value or one that is no value of
 * its type (an empty setting keeps its default). An item that names nothing,
 * or only an alias, is applied as a warning. The caller must keep input out of
 * the frames the error can cross. */
void doOverride(crv_ModelInput& input, MODEL_DATA* modelData, const char* overrideList, const char* overrideFileName);

/* The same without the runtime error: returns 0 on success, else 1 with the
 * error text in message. For callers that hold C++ objects. */
int crv_doOverride_checked(crv_ModelInput& input, MODEL_DATA* modelData, const char* overrideList,
                           const char* overrideFileName, char* message, size_t messageSize);

/* Removes the leading white space of text in place and returns it. */
std::string& ltrim(std::string& text);

#endif

/*
 * Reads a model's info document with expat into a table of equations and a table of functions, and
 * answers look-ups in them. A look-up that finds no equation table starts the read; the two
 * element handlers then fill the entries through cursors kept in a UserData that lives for one
 * read. Equation entry 0 is set by hand, and the document must supply equations 1, 2, 3 and so on
 * in that order. The tables stay with the MODEL_INFO_XML until freeModelInfoXml, which walks them
 * by nEquations and nFunctions, so these counts must not change in between.
 */
#include "simulation/simulation_info_xml.h"

#include <errno.h>
#include <expat.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "util/error_stream.h"
#include "util/crv_text.h"
#include "util/crv_alloc.h"

/* The profiling setting of the generated code (0 for this model). */
int measure_time_flag = 0;

/* Errors found inside the expat handlers are recorded in the parse state and
 * the parser is stopped; modelInfoXmlInit raises them once the parser and the
 * file are released. The parse state belongs to one read, so instances may
 * read their documents on several threads at once. */

#define SOURCE_PATH "simulation/simulation_info_xml"
// parseInfo sizes its quote buffer from this: 200 characters, three dots and the terminating zero
// make 204, within the 208 it reserves.
#define QUOTED_TEXT_MAX 200

namespace {

// State of one read, allocated and freed by modelInfoXmlInit and handed to the handlers as expat's
// user data.
struct UserData {
  MODEL_INFO_XML* xml;
  XML_Parser parser;
  // Index the next equation must carry, and the entry being filled while one is open. It moves on
  // at the closing tag.
  long curIndex;
  // Next free block number, counted from 0 over the linear and nonlinear systems in the order of
  // their closing tags.
  long curProfileIndex;
  long curFunctionIndex;
  int measureTimeFlag;
  /* Names of the defines of the current equation, owned here until the
   * equation ends and they move into its entry. */
  char** scratch;
  long scratchCount;
  long scratchCapacity;
  // Set by fail. The handlers then ignore further calls, and parseInfo keeps the recorded message
  // instead of expat's own.
  int failed;
  char message[CRV_MESSAGE_BUFFER_SIZE];
};


// Records the error text, cut to the size of the message buffer, and stops the parser. It returns
// to its caller, which has to return at once. It needs a live ud->parser, so it is for use within
// the handlers.
void fail(UserData* ud, const char* format, ...) CRV_PRINTF(2, 3);
void fail(UserData* ud, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(ud->message, sizeof(ud->message), format, args);
  va_end(args);
  ud->failed = 1;
  // XML_FALSE makes the stop final, not a pause to resume from. Expat may still deliver a call,
  // such as the end of an empty element, hence the test of failed in both handlers.
  XML_StopParser(ud->parser, XML_FALSE);
}

// Frees the names but keeps the array for the next equation.
void dropScratch(UserData* ud) {
  for (long i = 0; i < ud->scratchCount; ++i) free(ud->scratch[i]);
  ud->scratchCount = 0;
}

/* The value of the attribute key, or null. */
const char* attributeValue(const XML_Char** attr, const char* key) {
  // Expat passes names and values alternately and ends the list with a null, so names sit at the
  // even positions.
  for (int i = 0; attr[i] && attr[i + 1]; i += 2) {
    if (!strcmp(attr[i], key)) return attr[i + 1];
  }
  return NULL;
}

/* A whole decimal number (blanks around it aside) that fits a long. */
bool parseDecimal(const char* text, long* value) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  if (!*text) return false;
  char* end = NULL;
  // strtol sets errno on overflow but does not clear it on success; a value left by an earlier
  // call would refuse a good number.
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  // " 12 " gives 12, while "12a" and "1 2" are refused. A sign is accepted, so callers check the
  // range themselves.
  if (*end) return false;
  *value = v;
  return true;
}

/* The entry curIndex, or null (after failing) when it lies beyond the table. */
EQUATION_INFO* currentEntry(UserData* ud) {
  // curIndex equal to nEquations still passes, since the table has nEquations + 1 entries;
  // parseInfo refuses the surplus equation at the end.
  if (ud->curIndex > ud->xml->nEquations) {
    fail(ud, "%s: Info XML %s contained more equations than expected (%ld)", SOURCE_PATH,
         crv_or_empty(ud->xml->fileName), ud->xml->nEquations);
    return NULL;
  }
  return &ud->xml->equationInfo[ud->curIndex];
}

// Adds a copy of the variable's name to those waiting for endEquation. The attribute text is
// expat's and lasts only for this call.
void startDefines(UserData* ud, const XML_Char** attr) {
  if (!attr[0] || strcmp(attr[0], "name") != 0 || attr[2]) {
    fail(ud, "<defines> needs to have exactly one attribute: name");
    return;
  }
  if (!currentEntry(ud)) return;
  // The first name allocates 32 places; the name that finds 30 stored doubles them to 64.
  if (ud->scratchCount + 2 >= ud->scratchCapacity) {
    long capacity = ud->scratchCapacity ? 2 * ud->scratchCapacity : 32;
    while (ud->scratchCount + 2 >= capacity) capacity *= 2;
    char** grown = (char**)realloc(ud->scratch, (size_t)capacity * sizeof(char*));
    // A failed realloc leaves the old array in place, so modelInfoXmlInit can still free it and
    // its names.
    if (!grown) {
      fail(ud, "%s: out of memory reading the defines of equation %ld", SOURCE_PATH, ud->curIndex);
      return;
    }
    ud->scratch = grown;
    ud->scratchCapacity = capacity;
  }
  char* name = strdup(attr[1]);
  if (!name) {
    fail(ud, "%s: out of memory reading the defines of equation %ld", SOURCE_PATH, ud->curIndex);
    return;
  }
  /* The entry's numVar is set when the equation ends, so that a stray defines
   * never leaves a count without names. */
  ud->scratch[ud->scratchCount++] = name;
}

// Checks the index and the parent of an equation and prepares its entry. The table is not touched
// until every check has passed.
void startEquation(UserData* ud, const XML_Char** attr) {
  MODEL_INFO_XML* xml = ud->xml;
  if (ud->curIndex > xml->nEquations) {
    fail(ud, "%s: Info XML %s contained more equations than expected (%ld)", SOURCE_PATH, crv_or_empty(xml->fileName),
         xml->nEquations);
    return;
  }
  /* expat hands the attributes over in document order; that order carries no
   * meaning. */
  const char* indexText = attributeValue(attr, "index");
  const char* parentText = attributeValue(attr, "parent");
  if (!indexText) {
    fail(ud, "%s: Info XML %s contained equation without index", SOURCE_PATH, crv_or_empty(xml->fileName));
    return;
  }
  long index = 0;
  if (!parseDecimal(indexText, &index)) {
    fail(ud, "%s: Info XML %s contained equation with index \"%s\", which is not a decimal number", SOURCE_PATH,
         crv_or_empty(xml->fileName), indexText);
    return;
  }
  // Without the attribute the parent is 0, the entry that modelInfoXmlInit sets itself.
  long parent = 0;
  if (parentText && !parseDecimal(parentText, &parent)) {
    fail(ud, "%s: Info XML %s contained equation %ld with parent \"%s\", which is not a decimal number", SOURCE_PATH,
         crv_or_empty(xml->fileName), index, parentText);
    return;
  }
  // Gaps, repeats and a changed order are all refused here, which also keeps the table access
  // below in range.
  if (index != ud->curIndex) {
    fail(ud, "%s: Info XML %s got equation with index %ld, expected %ld", SOURCE_PATH, crv_or_empty(xml->fileName),
         index, ud->curIndex);
    return;
  }
  /* Consumers look the parent up in the table. */
  if (parent < 0 || parent >= xml->nEquations) {
    fail(ud, "%s: Info XML %s got equation %ld with parent %ld, outside 0 to %ld", SOURCE_PATH,
         crv_or_empty(xml->fileName), index, parent, xml->nEquations - 1);
    return;
  }
  /* Stray defines before this equation belonged to no equation. */
  dropScratch(ud);
  EQUATION_INFO* entry = &xml->equationInfo[index];
  entry->parent = parent;
  entry->id = index;
  // With bit value 2 each equation is its own block. Otherwise it starts with none (-1), and with
  // bit value 1 the end of a system inside it sets the number.
  entry->profileBlockIndex = (ud->measureTimeFlag & 2) ? index : -1;
  entry->numVar = 0;
  // No list is lost: vars is set only in endEquation, which then moves curIndex past the entry.
  entry->vars = NULL;
}

void endEquation(UserData* ud) {
  EQUATION_INFO* entry = currentEntry(ud);
  if (!entry) return;
  if (ud->scratchCount > 0) {
    // If this fails, the names stay in scratch and are freed from there.
    const char** vars = (const char**)malloc((size_t)ud->scratchCount * sizeof(char*));
    if (!vars) {
      fail(ud, "%s: out of memory reading the defines of equation %ld", SOURCE_PATH, ud->curIndex);
      return;
    }
    for (long i = 0; i < ud->scratchCount; ++i) vars[i] = ud->scratch[i];
    entry->vars = vars;
    entry->numVar = ud->scratchCount;
    ud->scratchCount = 0; /* the names now belong to the entry */
  } else {
    entry->numVar = 0;
    entry->vars = NULL;
  }
  ud->curIndex++;
}

// A function's entry and id follow from its place in the document, counted from 0.
void startFunction(UserData* ud, const XML_Char** attr) {
  MODEL_INFO_XML* xml = ud->xml;
  if (ud->curFunctionIndex >= xml->nFunctions) {
    fail(ud, "%s: Info XML %s contained more functions than expected (%ld)", SOURCE_PATH, crv_or_empty(xml->fileName),
         xml->nFunctions);
    return;
  }
  const char* nameText = attributeValue(attr, "name");
  if (!nameText) {
    fail(ud, "%s: Info XML %s contained function without name", SOURCE_PATH, crv_or_empty(xml->fileName));
    return;
  }
  FUNCTION_INFO* entry = &xml->functionNames[ud->curFunctionIndex];
  char* name = strdup(nameText);
  if (!name) {
    fail(ud, "%s: out of memory reading function %ld", SOURCE_PATH, ud->curFunctionIndex);
    return;
  }
  // The cursor moves only at the closing tag, so a function opened inside another reuses its entry
  // and the earlier name must go first. In a fresh entry the name is null.
  free((void*)entry->name);
  entry->id = ud->curFunctionIndex;
  entry->name = name;
  entry->info.filename = "TODO: Set me up!!!";
}

void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** attr) {
  UserData* ud = (UserData*)userData;
  if (ud->failed) return;
  if (!strcmp(name, "defines")) {
    startDefines(ud, attr);
  } else if (!strcmp(name, "info")) {
    static const char* const known[] = {"file", "lineStart", "lineEnd", "colStart", "colEnd", "readonly"};
    // The values are not stored; only an unknown attribute name is an error.
    for (int i = 0; attr[i]; i += 2) {
      int found = 0;
      for (const char* k : known) found |= !strcmp(attr[i], k);
      if (!found) {
        fail(ud, "%s: Unknown attribute in <info>", crv_or_empty(ud->xml->fileName));
        return;
      }
    }
  } else if (!strcmp(name, "equation")) {
    startEquation(ud, attr);
  } else if (!strcmp(name, "variable")) {
    int hasName = 0, hasComment = 0;
    for (int i = 0; attr[i]; i += 2) {
      hasName |= !strcmp(attr[i], "name");
      hasComment |= !strcmp(attr[i], "comment");
    }
    if (!hasName || !hasComment) fail(ud, "<var>-tag did not set name and comment");
  } else if (!strcmp(name, "function")) {
    startFunction(ud, attr);
  }
}

void XMLCALL endElement(void* userData, const XML_Char* name) {
  UserData* ud = (UserData*)userData;
  if (ud->failed) return;
  if (!strcmp(name, "equation")) {
    endEquation(ud);
  } else if (!strcmp(name, "linear") || !strcmp(name, "nonlinear")) {
    // A system inside an equation closes before the equation does, so curIndex still names the
    // equation around it.
    if (!(ud->measureTimeFlag & 1)) return;
    EQUATION_INFO* entry = currentEntry(ud);
    if (!entry) return;
    entry->profileBlockIndex = ud->curProfileIndex++;
  } else if (!strcmp(name, "function")) {
    ud->curFunctionIndex++;
  }
}

void quoteText(const char* text, char* buffer, size_t size) {
  if (strlen(text) <= QUOTED_TEXT_MAX) {
    snprintf(buffer, size, "%s", text);
  } else {
    snprintf(buffer, size, "%.*s...", (int)QUOTED_TEXT_MAX, text);
  }
}

/* Parses the document into the tables allocated by the caller. Returns 0, or 1
 * with the error text in ud->message. Never long-jumps. */
int parseInfo(UserData* ud) {
  MODEL_INFO_XML* xml = ud->xml;
  FILE* file = NULL;
  // A text in memory takes precedence over the file; file then stays null and selects the branch
  // below.
  if (!xml->infoXMLData) {
    file = fopen(crv_or_empty(xml->fileName), "r");
    if (!file) {
      snprintf(ud->message, sizeof(ud->message), "Failed to open file %s: %s\n", crv_or_empty(xml->fileName),
               strerror(errno));
      return 1;
    }
  }
  XML_Parser parser = XML_ParserCreate(NULL);
  if (!parser) {
    if (file) fclose(file);
    snprintf(ud->message, sizeof(ud->message), "Failed to create expat object");
    return 1;
  }
  ud->parser = parser;
  XML_SetUserData(parser, ud);
  XML_SetElementHandler(parser, startElement, endElement);

  int status = 0;
  if (!file) {
    const char* text = xml->infoXMLData;
    size_t length = strlen(text);
    // XML_Parse takes the length as an int.
    if (length > (size_t)INT_MAX) {
      snprintf(ud->message, sizeof(ud->message), "%s: Error: the info document is too long", SOURCE_PATH);
      // A handler's stop also makes XML_Parse return an error, but its message is already in place
      // and must not be overwritten. The error code and line number have to be read before the
      // parser is freed.
      status = 1;
    } else if (XML_Parse(parser, text, (int)length, 1) == XML_STATUS_ERROR && !ud->failed) {
      char quoted[QUOTED_TEXT_MAX + 8];
      quoteText(text, quoted, sizeof(quoted));
      snprintf(ud->message, sizeof(ud->message), "%s: Error: failed to read the XML data %s: %s at line %lu",
               SOURCE_PATH, quoted, XML_ErrorString(XML_GetErrorCode(parser)),
               (unsigned long)XML_GetCurrentLineNumber(parser));
      status = 1;
    }
  } else {
    char buffer[512];
    for (;;) {
      size_t n = fread(buffer, 1, sizeof(buffer), file);
      // A short read marks the end. A file of 1024 bytes gives two full blocks and then a final
      // call with 0 bytes.
      int final = n < sizeof(buffer);
      if (XML_Parse(parser, buffer, (int)n, final) == XML_STATUS_ERROR) {
        if (!ud->failed) {
          snprintf(ud->message, sizeof(ud->message), "%s: Error: failed to read the XML file %s: %s at line %lu",
                   SOURCE_PATH, crv_or_empty(xml->fileName), XML_ErrorString(XML_GetErrorCode(parser)),
                   (unsigned long)XML_GetCurrentLineNumber(parser));
          status = 1;
        }
        break;
      }
      if (final) break;
    }
    fclose(file);
  }
  XML_ParserFree(parser);
  ud->parser = NULL;
  if (ud->failed) status = 1;
  if (status) return 1;

  // nEquations counts entry 0 as well: with nEquations = 4 the document holds equations 1, 2 and
  // 3, after which curIndex is 4.
  if (xml->nEquations != ud->curIndex) {
    snprintf(ud->message, sizeof(ud->message),
             "%s: Info XML %s: failed condition xml->nEquations == userData.curIndex (%ld == %ld)", SOURCE_PATH,
             crv_or_empty(xml->fileName), xml->nEquations, ud->curIndex);
    return 1;
  }
  // Bit value 1 is tested first, so a setting of 3 counts the systems.
  if (ud->measureTimeFlag & 1) {
    xml->nProfileBlocks = ud->curProfileIndex;
  } else if (ud->measureTimeFlag & 2) {
    xml->nProfileBlocks = xml->nEquations;
  } else {
    xml->nProfileBlocks = 0;
  }
  if (xml->nFunctions != ud->curFunctionIndex) {
    snprintf(ud->message, sizeof(ud->message),
             "%s: Info XML %s: failed condition xml->nFunctions == userData.curFunctionIndex (%ld == %ld)", SOURCE_PATH,
             crv_or_empty(xml->fileName), xml->nFunctions, ud->curFunctionIndex);
    return 1;
  }
  return 0;
}

}  // namespace

// Reads the document into fresh tables, or throws and leaves none. The caller sets nEquations,
// nFunctions and the text or file name beforehand.
void modelInfoXmlInit(MODEL_INFO_XML* xml) {
  UserData* ud = (UserData*)calloc(1, sizeof(UserData));
  if (!ud) throwStreamPrint(NULL, "%s: out of memory", SOURCE_PATH);
  if (xml->nEquations < 0 || xml->nFunctions < 0) {
    free(ud);
    throwStreamPrint(NULL, "%s: Info XML %s: invalid table sizes (%ld equations, %ld functions)", SOURCE_PATH,
                     crv_or_empty(xml->fileName), xml->nEquations, xml->nFunctions);
  }
  /* A second read replaces the tables. */
  freeModelInfoXml(xml);
  ud->xml = xml;
  ud->curIndex = 1;
  ud->curProfileIndex = 0;
  ud->curFunctionIndex = 0;
  // Taken once, so that a change of the global during the read cannot mix two numberings.
  ud->measureTimeFlag = measure_time_flag;

  xml->functionNames = (FUNCTION_INFO*)crv_calloc_array(xml->nFunctions, sizeof(FUNCTION_INFO));
  // The extra entry takes the index nEquations, which startEquation still accepts. Zeroed memory
  // lets freeModelInfoXml walk a half-filled table.
  xml->equationInfo = (EQUATION_INFO*)calloc((size_t)xml->nEquations + 1, sizeof(EQUATION_INFO));
  int status;
  if (!xml->functionNames || !xml->equationInfo) {
    snprintf(ud->message, sizeof(ud->message), "%s: out of memory", SOURCE_PATH);
    status = 1;
  } else {
    xml->equationInfo[0].id = 0;
    xml->equationInfo[0].profileBlockIndex = (ud->measureTimeFlag & 2) ? 0 : -1;
    xml->equationInfo[0].parent = 0;
    xml->equationInfo[0].numVar = 0;
    xml->equationInfo[0].vars = NULL;
    status = parseInfo(ud);
  }
  // Names left by a failed read or by defines outside an equation are still owned by ud.
  dropScratch(ud);
  free(ud->scratch);
  if (!status) {
    free(ud);
    return;
  }
  /* A half-read table must not be taken for a read one: drop it, so that the
   * next getter reads (and reports) again. */
  freeModelInfoXml(xml);
  // The text moves to the stack because ud must be freed before the throw, which does not come
  // back.
  char message[CRV_MESSAGE_BUFFER_SIZE];
  snprintf(message, sizeof(message), "%s", ud->message);
  free(ud);
  throwStreamPrint(NULL, "%s", message);
}

// The result is a copy of the entry, but its vars still points to the table's own list and ends
// with it.
EQUATION_INFO modelInfoXmlGetEquation(MODEL_INFO_XML* xml, int index) {
  if (!xml->equationInfo) modelInfoXmlInit(xml);
  if (index < 0 || index > xml->nEquations) {
    throwStreamPrint(NULL, "%s: requested equation %d, but the info document has the equations 0 to %ld", SOURCE_PATH,
                     index, xml->nEquations);
  }
  return xml->equationInfo[index];
}

FUNCTION_INFO modelInfoXmlGetFunction(MODEL_INFO_XML* xml, int index) {
  // The equation table stands for both, since they are made and dropped together.
  if (!xml->equationInfo) modelInfoXmlInit(xml);
  if (index < 0 || index >= xml->nFunctions) {
    throwStreamPrint(NULL, "%s: requested function %d, but the info document has %ld functions", SOURCE_PATH, index,
                     xml->nFunctions);
  }
  return xml->functionNames[index];
}

EQUATION_INFO modelInfoXmlGetEquationIndexByProfileBlock(MODEL_INFO_XML* xml, unsigned index) {
  if (!xml->equationInfo) modelInfoXmlInit(xml);
  if (xml->nProfileBlocks < 0 || (unsigned long)xml->nProfileBlocks < index) {
    throwStreamPrint(NULL, "Requested equation with profiler index %ld, but we only have %ld such blocks", (long)index,
                     xml->nProfileBlocks);
  }
  // A good read fills entries 0 to nEquations - 1, so the search stops there.
  for (long i = 0; i < xml->nEquations; ++i) {
    if (xml->equationInfo[i].profileBlockIndex == (long)index) return xml->equationInfo[i];
  }
  throwStreamPrint(NULL, "Requested equation with profiler index %ld, but could not find it!", (long)index);
}

// Accepts null, tables that were not read (null pointers) and half-read ones. The null pointers it
// leaves make the next getter read again.
void freeModelInfoXml(MODEL_INFO_XML* xml) {
  if (!xml) return;
  if (xml->functionNames) {
    for (long i = 0; i < xml->nFunctions; ++i) free((void*)xml->functionNames[i].name);
  }
  free(xml->functionNames);
  xml->functionNames = NULL;
  if (xml->equationInfo) {
    /* Entry nEquations too: a document with one equation too many fills it. */
    for (long i = 0; i <= xml->nEquations; ++i) {
      EQUATION_INFO* entry = &xml->equationInfo[i];
      if (entry->vars) {
        // endEquation sets vars and numVar together, so the count fits whenever vars is set.
        for (long k = 0; k < entry->numVar; ++k) free((void*)entry->vars[k]);
      }
      free((void*)entry->vars);
    }
  }
  free(xml->equationInfo);
  xml->equationInfo = NULL;
}

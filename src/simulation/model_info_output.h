#ifndef CRV_MODEL_INFO_OUTPUT_H
#define CRV_MODEL_INFO_OUTPUT_H
/* The profiling documents of a run that measured its timers.
 *
 * A measured run leaves two binary timing files, one record per step, native
 * byte order, no header (F functions, B profile blocks):
 *   prefix + "_prof.intdata":  uint32 step number, then F + B uint32 call counts
 *   prefix + "_prof.realdata": double time, double step duration, then F + B
 *                              double times
 * printModelInfoJSON rearranges both in place to one block per quantity. The
 * plotting script reads them in their record layout, so printModelInfo runs
 * first.
 *
 * Failures to open a document or to read the clock are thrown (the caller
 * holds a catch point); a failing plotting or XSLT program only warns. The
 * programs are started directly with an argument vector, never through a
 * command interpreter. */

#include <stdio.h>

#include "simulation/simulation_data.h"

/* The XML document with the model information and the plotting script; 0, or
 * 1 when the date cannot be determined. method and outputFormat are not read
 * (simulationInfo holds both). A plot format that is not a plain name
 * (letters, digits, "_") is replaced by "svg" with a warning. */
int printModelInfo(DATA* data, const char* xmlFileName, const char* plotFileName, const char* plotFormat,
                   const char* method, const char* outputFormat, const char* resultFileName);

/* Rearranges the timing files, then writes the JSON document; 0. A timing
 * file that is missing, empty or not a whole number of records is reported
 * and left as it is. */
int printModelInfoJSON(DATA* data, const char* jsonFileName, const char* resultFileName);

/* The length of the file in bytes, or -1 when it cannot be opened. */
long fileSize(const char* path);

/* text with the five XML special characters as entities. */
void printStrXML(FILE* file, const char* text);
/* text as the inside of a JSON string; a failed write throws. */
void escapeJSON(FILE* file, const char* text);
/* n blanks. */
void indent(FILE* file, int n);
/* The source position as an <info .../> element at indentation n. */
void printInfoTag(FILE* file, int n, FILE_INFO info);

/* The plot commands of timer 11 + i (i = -1: the global steps) into the
 * plotting script; N = F + B. Titles and file names are written as gnuplot
 * single-quoted strings, so that no text of the model is substituted or run. */
void printPlotCommand(FILE* plt, const char* plotFormat, const char* title, const char* prefix, int N, int i,
                      int id, const char* kind);

#endif

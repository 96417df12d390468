/*
 * Turns the timers of a profiled run and the model's info document into reports: an XML document
 * with a gnuplot script, from which two external programs make plots and an HTML page, or a single
 * JSON document. Each entry point opens its files, runs a body function under a catch point,
 * closes the files and only then passes an error on. The bodies walk functions first and profile
 * blocks after them, and the timer numbers and the columns of the timing files follow that same
 * order. Writing a report changes state: the timers of functions and blocks are cleared on the
 * way, and the JSON path rearranges the timing files on disk.
 */
#include "simulation/model_info_output.h"

#include <errno.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include <string>
#include <vector>

#include "simulation/simulation_info_xml.h"
#include "util/catch_point.h"
#include "util/crv_mmap.h"
#include "util/crv_msvc.h"
#include "util/crv_text.h"
#include "util/error_stream.h"
#include "util/rtclock.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// programs inherit the environment.
extern char** environ;

/* The document writers may throw (the timers and the info-document getters
 * raise on a bad index, the JSON escaping on a failed write), so they hold
 * only plain pointers and run under a catch point that closes their files
 * before the error goes on. The program runs use C++ containers and throw
 * nothing. */

namespace {

// Size of the buffers given to formatDate, which passes it to strftime as the limit; a caller's
// array must be at least this long.
enum { DATE_SIZE = 250 };

// The two failures are kept apart because only a failed time() comes with an errno value to
// report.
typedef enum DATE_FAILURE { DATE_OK = 0, DATE_TIME_FAILED, DATE_STRFTIME_FAILED } DATE_FAILURE;

/* The local time as "%Y-%m-%d %H:%M:%S"; on a failed clock *error is errno. */
DATE_FAILURE formatDate(char* date, int* error) {
  const time_t now = time(NULL);
  struct tm local;
  if (now == (time_t)-1) {
    *error = errno;
    return DATE_TIME_FAILED;
  }
  // strftime returns 0 when the text does not fit. A failed localtime_r is reported under the same
  // value, and in neither case may date be read.
  if (!localtime_r(&now, &local) || strftime(date, DATE_SIZE, "%Y-%m-%d %H:%M:%S", &local) == 0)
    return DATE_STRFTIME_FAILED;
  return DATE_OK;
}

/* Letters, digits and "_" only: the plot format becomes a terminal name and a
 * file extension in the script. */
bool isPlainName(const char* text) {
  // Null and empty text are refused too, since either would leave the terminal command without a
  // name. "svg" passes; "svg size 800,600" does not, because of its blanks and comma.
  if (!text || !*text) return false;
  for (const char* c = text; *c; ++c) {
    const unsigned char u = (unsigned char)*c;
    if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')) return false;
  }
  return true;
}

/* A gnuplot single-quoted string: no backquote or macro substitution and no
 * escapes happen inside one, and a quote is written twice. A line end would
 * end the command, so control characters become blanks. */
void putGnuplotString(FILE* plt, const char* text) {
  // For example, it's is written as 'it''s'. Null text gives an empty pair of quotes.
  fputc('\'', plt);
  for (const char* c = crv_or_empty(text); *c; ++c) {
    // Unsigned, because on platforms where char is signed the bytes of UTF-8 text would be
    // negative, count as below 0x20 and turn into blanks.
    const unsigned char u = (unsigned char)*c;
    if (u == '\'')
      fputs("''", plt);
    else if (u < 0x20 || u == 0x7f)
      fputc(' ', plt);
    else
      fputc(u, plt);
  }
  fputc('\'', plt);
}

/* A command whose one argument is a file name below prefix: before, the
 * quoted prefix + "_prof." + rest, then after. */
void putNameCommand(FILE* plt, const char* before, const char* prefix, const char* rest, const char* after) {
  char* name = NULL;
  // The name is built before anything is written, so a failed allocation drops the whole command
  // instead of leaving half a line in the script.
  if (crv_asprintf(&name, "%s_prof.%s", crv_or_empty(prefix), rest) < 0) return;
  fputs(before, plt);
  putGnuplotString(plt, name);
  fputs(after, plt);
  free(name);
}

// A record of the real data has N + 2 doubles: time, the step's cpu time and one value per model
// timer. For N = 3 the format reads "%5double". Columns count from 1, and column 1 is the x axis.
// Values up to 1e-9 are drawn as 1e-30, because a logarithmic axis cannot show zero.
void putRealPlot(FILE* plt, const char* prefix, int N, int column, int width) {
  char after[128];
  snprintf(after, sizeof(after), " binary format=\"%%%ddouble\" using 1:($%d>1e-9 ? $%d : 1e-30) w l lw %d\n", N + 2,
           column, column, width);
  putNameCommand(plt, "plot ", prefix, "realdata", after);
}

// A record of the count data has N + 1 unsigned integers, the step number and one count per model
// timer. Only one column is named, so gnuplot uses the record's position as x.
void putCountPlot(FILE* plt, const char* prefix, int N, int column, int width) {
  char after[128];
  snprintf(after, sizeof(after), " binary format=\"%%%duint32\" using %d w l lw %d\n", N + 1, column, width);
  putNameCommand(plt, "plot ", prefix, "intdata", after);
}

// Has to precede the plot command it is meant for. With prefix M, kind "fun", id 7 and suffix
// ".svg" the plot goes to M_prof.fun7.svg.
void putOutput(FILE* plt, const char* prefix, const char* kind, int id, const char* suffix) {
  char rest[256];
  snprintf(rest, sizeof(rest), "%s%d%s", crv_or_empty(kind), id, suffix);
  putNameCommand(plt, "set output ", prefix, rest, "\n");
}

/* Axes, border, terminal, title and labels of a full-size time plot, and its
 * output file. */
void putFullSizeTimePlot(FILE* plt, const char* plotFormat, const char* title, const char* prefix, const char* kind,
                         int id, const char* extension) {
  // The thumbnails switch tics and border off, and gnuplot keeps such settings until they are
  // changed, so they are switched on again here.
  fputs("set xtics\n", plt);
  fputs("set ytics\n", plt);
  fputs("set border\n", plt);
  // plotFormat goes into the script unquoted; printModelInfo has reduced it to a plain name by
  // then.
  fprintf(plt, "set terminal %s\n", plotFormat);
  fputs("set title ", plt);
  putGnuplotString(plt, title);
  fputs("\n", plt);
  fputs("set xlabel \"Global step at time\"\n", plt);
  fputs("set ylabel \"Execution time [s]\"\n", plt);
  putOutput(plt, prefix, kind, id, extension);
}

/* ------------------------------------------------------------ the XML body */

bool findVariableId(const MODEL_DATA* md, const char* name, int* id) {
  // Describes the eight arrays by address, record size and count, so that one loop can walk
  // records of four different types.
  struct Group {
    const void* array;
    size_t stride;
    long count;
  };
  const Group groups[8] = {
      {md->realVarsData, sizeof(REAL_VAR_DATA), md->nVariablesReal},
      {md->realParameterData, sizeof(REAL_VAR_DATA), md->nParametersReal},
      {md->integerVarsData, sizeof(INTEGER_VAR_DATA), md->nVariablesInteger},
      {md->integerParameterData, sizeof(INTEGER_VAR_DATA), md->nParametersInteger},
      {md->booleanVarsData, sizeof(BOOLEAN_VAR_DATA), md->nVariablesBoolean},
      {md->booleanParameterData, sizeof(BOOLEAN_VAR_DATA), md->nParametersBoolean},
      {md->stringVarsData, sizeof(STRING_VAR_DATA), md->nVariablesString},
      {md->stringParameterData, sizeof(STRING_VAR_DATA), md->nParametersString},
  };
  // A linear search in which the first match wins, variables before parameters within each type.
  // When nothing matches, *id is left unchanged and the result is false.
  for (const Group& g : groups) {
    if (!g.array) continue;
    for (long k = 0; k < g.count; ++k) {
      /* Every variable record starts with its VAR_INFO. */
      const VAR_INFO* info = (const VAR_INFO*)((const char*)g.array + (size_t)k * g.stride);
      if (info->name && name && strcmp(info->name, name) == 0) {
        *id = info->id;
        return true;
      }
    }
  }
  return false;
}

void printVariable(FILE* fout, const VAR_INFO* info) {
  indent(fout, 2);
  // The "var" number is the target of the refid attributes in the equations, which take it from
  // the same info record through findVariableId.
  fprintf(fout, "<variable id=\"var%d\" name=\"", info->id);
  printStrXML(fout, info->name);
  fputs("\" comment=\"", fout);
  printStrXML(fout, info->comment);
  fputs("\">\n", fout);
  printInfoTag(fout, 4, info->info);
  indent(fout, 2);
  fputs("</variable>\n", fout);
}

// Works for each record type with an info member. A null array is skipped whatever its count is.
template <typename VARIABLE>
void printVariables(FILE* fout, const VARIABLE* variables, long count) {
  if (!variables) return;
  for (long k = 0; k < count; ++k) printVariable(fout, &variables[k].info);
}

// Only text is escaped. name is written as it stands and must be a valid tag name.
void printElement(FILE* fout, int n, const char* name, const char* text) {
  indent(fout, n);
  fprintf(fout, "<%s>", name);
  printStrXML(fout, text);
  fprintf(fout, "</%s>\n", name);
}

// The catch point hands its function a single pointer, so the arguments travel in this record. It
// owns nothing: printModelInfo opens and closes both files.
typedef struct XML_BODY {
  DATA* data;
  FILE* fout;
  FILE* plt; /* or null: no plots */
  const char* plotFormat;
  const char* resultFileName;
  const char* date;
} XML_BODY;

// Runs under the catch point of printModelInfo, so a throw may end it at any element; what was
// written until then stays in the file.
void writeXmlBody(void* arg) {
  XML_BODY* body = (XML_BODY*)arg;
  DATA* data = body->data;
  FILE* fout = body->fout;
  FILE* plt = body->plt;
  MODEL_DATA* md = &data->modelData;
  MODEL_INFO_XML* xml = &md->modelDataXml;
  const char* prefix = crv_or_empty(md->modelFilePrefix);
  const long F = xml->nFunctions;
  const long B = xml->nProfileBlocks;
  // The number of model timers. The plot commands need it to work out the record length of the
  // timing files.
  const int N = (int)(F + B);

  fputs("<simulation>\n", fout);
  fputs("<modelinfo>\n", fout);
  printElement(fout, 2, "name", md->modelName);
  printElement(fout, 2, "prefix", prefix);
  printElement(fout, 2, "date", body->date);
  printElement(fout, 2, "method", data->simulationInfo.solverMethod);
  printElement(fout, 2, "outputFormat", data->simulationInfo.outputFormat);
  printElement(fout, 2, "outputFilename", body->resultFileName);
  indent(fout, 2);
  // Reads -1 when the result file cannot be opened.
  fprintf(fout, "<outputFilesize>%ld</outputFilesize>\n", fileSize(crv_or_empty(body->resultFileName)));
  const struct {
    const char* name;
    int timer;
  } times[8] = {{"overheadTime", CRV_TIMER_OVERHEAD}, {"preinitTime", CRV_TIMER_PREINIT},
                {"initTime", CRV_TIMER_INIT},         {"eventTime", CRV_TIMER_EVENT},
                {"outputTime", CRV_TIMER_OUTPUT},     {"linearizeTime", CRV_TIMER_LINEARIZE},
                {"totalTime", CRV_TIMER_TOTAL},       {NULL, 0}};
  // The entry with the null name ends the table.
  for (int k = 0; times[k].name; ++k) {
    indent(fout, 2);
    fprintf(fout, "<%s>%f</%s>\n", times[k].name, rt_accumulated(times[k].timer), times[k].name);
  }
  indent(fout, 2);
  // Steps are reported by their total and not by rt_accumulated, because the step timer is cleared
  // at every step.
  fprintf(fout, "<totalStepsTime>%f</totalStepsTime>\n", rt_total(CRV_TIMER_STEP));
  indent(fout, 2);
  fprintf(fout, "<numStep>%d</numStep>\n", (int)rt_ncall_total(CRV_TIMER_STEP));
  indent(fout, 2);
  fprintf(fout, "<maxTime>%.9f</maxTime>\n", rt_max_accumulated(CRV_TIMER_STEP));
  fputs("</modelinfo>\n", fout);

  fputs("<modelinfo_ext>\n", fout);
  indent(fout, 2);
  fprintf(fout, "<odeTime>%f</odeTime>\n", rt_accumulated(CRV_TIMER_ODE));
  indent(fout, 2);
  fprintf(fout, "<odeTimeTicks>%lu</odeTimeTicks>\n", (unsigned long)rt_ncall(CRV_TIMER_ODE));
  fputs("</modelinfo_ext>\n", fout);

  /* The header describes a combined data file that nothing writes; its size
   * reads -1. */
  char* combined = NULL;
  crv_asprintf(&combined, "%s_prof.data", prefix);
  fputs("<profilingdataheader>\n", fout);
  printElement(fout, 2, "filename", combined);
  indent(fout, 2);
  fprintf(fout, "<filesize>%ld</filesize>\n", combined ? fileSize(combined) : -1L);
  free(combined);
  indent(fout, 2);
  fputs("<format>\n", fout);
  indent(fout, 4);
  fputs("<uint32>step</uint32>\n", fout);
  indent(fout, 4);
  fputs("<double>time</double>\n", fout);
  indent(fout, 4);
  fputs("<double>cpu time</double>\n", fout);
  // Two passes, because the described record has the counts of all functions and blocks before
  // their times. With one function and one block the tail is uint32, uint32, double, double.
  for (int pass = 0; pass < 2; ++pass) {
    const char* type = pass == 0 ? "uint32" : "double";
    const char* what = pass == 0 ? "calls" : "cpu time";
    for (long f = 0; f < F; ++f) {
      indent(fout, 4);
      fprintf(fout, "<%s>", type);
      printStrXML(fout, modelInfoXmlGetFunction(xml, (int)f).name);
      fprintf(fout, " (%s)</%s>\n", what, type);
    }
    for (long b = 0; b < B; ++b) {
      indent(fout, 4);
      fprintf(fout, "<%s>Equation %d (%s)</%s>\n", type, (int)modelInfoXmlGetEquationIndexByProfileBlock(xml, (unsigned)b).id,
              what, type);
    }
  }
  indent(fout, 2);
  fputs("</format>\n", fout);
  fputs("</profilingdataheader>\n", fout);

  fputs("<variables>\n", fout);
  printVariables(fout, md->realVarsData, md->nVariablesReal);
  printVariables(fout, md->realParameterData, md->nParametersReal);
  printVariables(fout, md->integerVarsData, md->nVariablesInteger);
  printVariables(fout, md->integerParameterData, md->nParametersInteger);
  printVariables(fout, md->booleanVarsData, md->nVariablesBoolean);
  printVariables(fout, md->booleanParameterData, md->nParametersBoolean);
  printVariables(fout, md->stringVarsData, md->nVariablesString);
  printVariables(fout, md->stringParameterData, md->nParametersString);
  fputs("</variables>\n", fout);

  fputs("<functions>\n", fout);
  for (long f = 0; f < F; ++f) {
    const FUNCTION_INFO function = modelInfoXmlGetFunction(xml, (int)f);
    const int timer = (int)crv_rt_function_timer(f);
    if (plt) printPlotCommand(plt, body->plotFormat, function.name, prefix, N, (int)f, (int)function.id, "fun");
    // The totals are read after the clear, in the same order as in the JSON body. The step timer
    // shows the principle: what is cleared remains in the total.
    rt_clear(timer);
    indent(fout, 2);
    // The same id is used in the names of the plot files, so that the page made from this document
    // can find a function's plots.
    fprintf(fout, "<function id=\"fun%d\">\n", (int)function.id);
    printElement(fout, 4, "name", function.name);
    indent(fout, 4);
    fprintf(fout, "<ncall>%d</ncall>\n", (int)rt_ncall_total(timer));
    indent(fout, 4);
    fprintf(fout, "<time>%.9f</time>\n", rt_total(timer));
    indent(fout, 4);
    fprintf(fout, "<maxTime>%.9f</maxTime>\n", rt_max_accumulated(timer));
    printInfoTag(fout, 6, function.info);
    indent(fout, 2);
    fputs("</function>\n", fout);
  }
  fputs("</functions>\n", fout);

  fputs("<equations>\n", fout);
  for (long e = 0; e < xml->nEquations; ++e) {
    const EQUATION_INFO equation = modelInfoXmlGetEquation(xml, (int)e);
    indent(fout, 2);
    fprintf(fout, "<equation id=\"eq%ld\">\n", equation.id);
    indent(fout, 4);
    fputs("<refs>\n", fout);
    /* Each reference names the variable the equation defines; a name the
     * setup document does not know has no id to refer to. */
    for (long v = 0; v < equation.numVar; ++v) {
      int id = 0;
      // A reference without a matching variable would break the IDREF rule declared at the head of
      // the document, so it is left out.
      if (!equation.vars || !findVariableId(md, equation.vars[v], &id)) continue;
      indent(fout, 6);
      fprintf(fout, "<ref refid=\"var%d\" />\n", id);
    }
    indent(fout, 4);
    fputs("</refs>\n", fout);
    const int timer = (int)crv_rt_equation_timer(F, B, equation.id);
    indent(fout, 4);
    // Equation timers are read as accumulated values and not cleared here, unlike those of
    // functions and blocks.
    fprintf(fout, "<calcinfo time=\"%f\" count=\"%lu\"/>\n", rt_accumulated(timer), (unsigned long)rt_ncall(timer));
    indent(fout, 2);
    fputs("</equation>\n", fout);
  }
  fputs("</equations>\n", fout);

  fputs("<profileblocks>\n", fout);
  for (long b = 0; b < B; ++b) {
    const EQUATION_INFO equation = modelInfoXmlGetEquationIndexByProfileBlock(xml, (unsigned)b);
    const int timer = (int)crv_rt_profile_block_timer(F, b);
    // Blocks follow the F functions in the timing data. With F = 3, block 1 is timer index 4,
    // which printPlotCommand finds in real column 7 and count column 6.
    if (plt) printPlotCommand(plt, body->plotFormat, "equation", prefix, N, (int)(F + b), (int)equation.id, "eq");
    rt_clear(timer);
    indent(fout, 2);
    fputs("<profileblock>\n", fout);
    indent(fout, 4);
    // Ties the block to the equation element written above; eq and the equation's id also name its
    // plots.
    fprintf(fout, "<ref refid=\"eq%ld\"/>\n", equation.id);
    indent(fout, 4);
    fprintf(fout, "<ncall>%d</ncall>\n", (int)rt_ncall_total(timer));
    indent(fout, 4);
    fprintf(fout, "<time>%.9f</time>\n", rt_total(timer));
    indent(fout, 4);
    fprintf(fout, "<maxTime>%.9f</maxTime>\n", rt_max_accumulated(timer));
    indent(fout, 2);
    fputs("</profileblock>\n", fout);
  }
  fputs("</profileblocks>\n", fout);
  fputs("</simulation>\n", fout);
}

/* -------------------------------------------------------- the program runs */

std::string commandText(const std::vector<std::string>& argv) {
  // For messages only: arguments are joined by blanks without quoting, so an argument containing a
  // blank cannot be told from two.
  std::string text;
  for (const std::string& a : argv) {
    if (!text.empty()) text.push_back(' ');
    text += a;
  }
  return text;
}

/* Runs argv[0] with argv, no command interpreter; true when it exited with 0. */
bool runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  // posix_spawn takes non-const pointers. They point into the strings of argv, which outlive the
  // call.
  for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] has to be the path of the program. The child
  // shares this process's standard streams.
  if (posix_spawn(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) return false;
  int status = 0;
  pid_t waited;
  // A signal may interrupt the wait; without the retry the child would be reported as failed while
  // still running.
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // A child ended by a signal counts as a failure, as does a nonzero exit code.
  return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the plot program and then the XSL processor, but only when bit 4 of measure_time_flag is
// set. Failures are warnings, since the measured data are already on disk. The caller must have
// closed the script and the XML document.
void runPrograms(DATA* data, const char* plotFileName) {
  const std::string prefix = crv_or_empty(data->modelData.modelFilePrefix);
  const bool wanted = (measure_time_flag & 4) != 0;
  const char* home = data->simulationInfo.CORVANTHOME;
  if (!home) {
    if (wanted)
      warningStreamPrint(LOG_STDOUT, 0, "Failed to generate html version of profiling results: %s\n",
                         "CORVANTHOME missing");
  } else if (wanted) {
    const std::string root = home;
    const std::vector<std::string> plot = {root + "/lib/crv/libexec/gnuplot/binary/gnuplot", plotFileName};
    // A failed plot run does not stop the next step: the page is still generated.
    if (!runProgram(plot)) warningStreamPrint(LOG_UTIL, 0, "Plot command failed: %s\n", commandText(plot).c_str());
    const std::vector<std::string> html = {root + "/lib/crv/libexec/xsltproc/xsltproc", "-o",
                                           prefix + "_prof.html", root + "/share/crv/scripts/default_profiling.xsl",
                                           prefix + "_prof.xml"};
    if (!runProgram(html))
      warningStreamPrint(LOG_STDOUT, 0, "Failed to generate html version of profiling results: %s\n",
                         commandText(html).c_str());
  }
  if (wanted)
    infoStreamPrint(LOG_STDOUT, 0,
                    "Time measurements are stored in %s_prof.html (human-readable) and %s_prof.xml (for XSL "
                    "transforms or more details)",
                    prefix.c_str(), prefix.c_str());
  else
    infoStreamPrint(LOG_STDOUT, 0, "Time measurements are stored in %s_prof.json", prefix.c_str());
}

/* ------------------------------------------------------------ the JSON body */

/* From one record per step to one block per quantity, in place. A file that
 * is not a whole number of records was cut short by a failed write: it is
 * reported and left as it is. */
void rearrangeTimingFile(const char* path, long elementSize, long columns) {
  // The file must be complete and still in record order. Nothing marks a rearranged file, so a
  // second run over it would mix up its values.
  const long recordBytes = elementSize * columns;
  const long size = fileSize(path);
  // Missing, empty and partial files are sorted out first, because the code below relies on a
  // mapped, nonempty image of whole records.
  if (size < 0) {
    warningStreamPrint(LOG_STDOUT, 0, "The profiling data file %s cannot be opened; it is not rearranged", path);
    return;
  }
  if (size == 0) {
    warningStreamPrint(LOG_STDOUT, 0, "The profiling data file %s is empty; it is left unchanged", path);
    return;
  }
  if (size % recordBytes != 0) {
    warningStreamPrint(LOG_STDOUT, 0,
                       "The profiling data file %s holds %ld bytes, not a whole number of %ld-byte records; it is "
                       "left unchanged",
                       path, size, recordBytes);
    return;
  }
  MMAP_WRITE_IMAGE image = crv_mmap_open_write_inmemory(path, 0);
  char* blocks = (char*)malloc((size_t)image.size);
  if (!blocks) {
    // The image is closed before the throw, since nothing else holds it and it would stay open
    // otherwise.
    crv_mmap_close_write_inmemory(image); /* unchanged */
    throwStreamPrint(NULL, "out of memory");
  }
  const long rows = (long)image.size / recordBytes;
  const char* records = (const char*)image.data;
  // With 2 rows and 3 columns, the element at row 0, column 1 moves from position 1 to 1 * 2 + 0 =
  // 2, so a0 b0 c0 a1 b1 c1 becomes a0 a1 b0 b1 c0 c1.
  for (long r = 0; r < rows; ++r)
    for (long c = 0; c < columns; ++c)
      memcpy(blocks + (c * rows + r) * elementSize, records + (r * columns + c) * elementSize, (size_t)elementSize);
  // The new order is built in a separate buffer, because writing straight into the image would
  // overwrite elements not yet moved.
  memcpy(image.data, blocks, (size_t)image.size);
  free(blocks);
  crv_mmap_close_write_inmemory(image);
}

// Carries arguments in and the outcome of the date out: the last two members are set by the body
// and read by printModelInfoJSON once the file is closed.
typedef struct JSON_BODY {
  DATA* data;
  FILE* fout;
  const char* resultFileName;
  DATE_FAILURE dateFailure;
  int dateError;
} JSON_BODY;

void writeJsonBody(void* arg) {
  JSON_BODY* body = (JSON_BODY*)arg;
  DATA* data = body->data;
  FILE* fout = body->fout;
  MODEL_DATA* md = &data->modelData;
  MODEL_INFO_XML* xml = &md->modelDataXml;
  const char* prefix = crv_or_empty(md->modelFilePrefix);
  const long F = xml->nFunctions;
  const long B = xml->nProfileBlocks;

  char intPath[4096];
  snprintf(intPath, sizeof(intPath), "%s_prof.intdata", prefix);
  char realPath[4096];
  snprintf(realPath, sizeof(realPath), "%s_prof.realdata", prefix);
  // The column counts match the records as written: the step number before the counts, and time
  // and the step's cpu time before the durations.
  rearrangeTimingFile(intPath, (long)sizeof(uint32_t), F + B + 1);
  rearrangeTimingFile(realPath, (long)sizeof(double), F + B + 2);

  char date[DATE_SIZE];
  body->dateFailure = formatDate(date, &body->dateError);
  // Returns before the first output, so the document stays empty; the caller raises the error.
  if (body->dateFailure != DATE_OK) return;

  /* The profile blocks at the top of the equation tree: a nested block's
   * time is already in its parent's. */
  double blocksTime = 0;
  // Only blocks with parent 0 are added. A block of 3 s containing a nested one of 1 s counts 3 s,
  // not 4 s.
  for (long b = 0; b < B; ++b)
    if (modelInfoXmlGetEquationIndexByProfileBlock(xml, (unsigned)b).parent == 0)
      blocksTime += rt_total((int)crv_rt_profile_block_timer(F, b));

  fputs("{\n\"name\":\"", fout);
  escapeJSON(fout, md->modelName);
  fputs("\",\n\"prefix\":\"", fout);
  escapeJSON(fout, prefix);
  fputs("\",\n\"date\":\"", fout);
  escapeJSON(fout, date);
  fputs("\",\n\"method\":\"", fout);
  escapeJSON(fout, data->simulationInfo.solverMethod);
  fputs("\",\n\"outputFormat\":\"", fout);
  escapeJSON(fout, data->simulationInfo.outputFormat);
  fputs("\",\n\"outputFilename\":\"", fout);
  escapeJSON(fout, body->resultFileName);
  fprintf(fout, "\",\n\"outputFilesize\":%ld", fileSize(crv_or_empty(body->resultFileName)));
  fprintf(fout, ",\n\"overheadTime\":%g", rt_accumulated(CRV_TIMER_OVERHEAD));
  fprintf(fout, ",\n\"preinitTime\":%g", rt_accumulated(CRV_TIMER_PREINIT));
  fprintf(fout, ",\n\"initTime\":%g", rt_accumulated(CRV_TIMER_INIT));
  fprintf(fout, ",\n\"eventTime\":%g", rt_accumulated(CRV_TIMER_EVENT));
  fprintf(fout, ",\n\"outputTime\":%g", rt_accumulated(CRV_TIMER_OUTPUT));
  fprintf(fout, ",\n\"linearizeTime\":%g", rt_accumulated(CRV_TIMER_LINEARIZE));
  fprintf(fout, ",\n\"totalTime\":%g", rt_accumulated(CRV_TIMER_TOTAL));
  /* The step timer is cleared every step: its total is the steps' time. */
  fprintf(fout, ",\n\"totalStepsTime\":%g", rt_total(CRV_TIMER_STEP));
  fprintf(fout, ",\n\"totalTimeProfileBlocks\":%g", blocksTime);
  fprintf(fout, ",\n\"numStep\":%d", (int)rt_ncall_total(CRV_TIMER_STEP));
  fprintf(fout, ",\n\"maxTime\":%.9g", rt_max_accumulated(CRV_TIMER_STEP));
  fputs(",\n\"functions\":[", fout);
  for (long f = 0; f < F; ++f) {
    const int timer = (int)crv_rt_function_timer(f);
    // Cleared before the totals are read, as in the XML body.
    rt_clear(timer);
    // The separator goes before each entry but the first, so that no comma is left at the end and
    // an empty list is still valid JSON.
    fputs(f == 0 ? "\n" : ",\n", fout);
    fputs("{\"name\":\"", fout);
    escapeJSON(fout, modelInfoXmlGetFunction(xml, (int)f).name);
    fprintf(fout, "\",\"ncall\":%d,\"time\":%.9f,\"maxTime\":%.9f}", (int)rt_ncall_total(timer), rt_total(timer),
            rt_max_accumulated(timer));
  }
  fputs("\n],\n\"profileBlocks\":[", fout);
  for (long b = 0; b < B; ++b) {
    const int timer = (int)crv_rt_profile_block_timer(F, b);
    rt_clear(timer);
    fputs(b == 0 ? "\n" : ",\n", fout);
    fprintf(fout, "{\"id\":%d,\"ncall\":%d,\"time\":%.9f,\"maxTime\":%.9f}",
            (int)modelInfoXmlGetEquationIndexByProfileBlock(xml, (unsigned)b).id, (int)rt_ncall_total(timer),
            rt_total(timer), rt_max_accumulated(timer));
  }
  fputs("\n]\n", fout);
  fputs("}", fout);
}

}  // namespace

/* ------------------------------------------------------------ text pieces */

long fileSize(const char* path) {
  // Returns -1 when the file cannot be opened or its end cannot be found, and callers write that
  // number into the documents as it is. An empty file gives 0.
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  fclose(f);
  return size;
}

// Replaces the five characters for which XML predefines entities, quotes included, so the result
// fits element text and attribute values alike. Null text writes nothing.
void printStrXML(FILE* file, const char* text) {
  for (const char* c = crv_or_empty(text); *c; ++c) {
    switch (*c) {
      case '"': fputs("&quot;", file); break;
      case '\'': fputs("&apos;", file); break;
      case '<': fputs("&lt;", file); break;
      case '>': fputs("&gt;", file); break;
      case '&': fputs("&amp;", file); break;
      default: fputc(*c, file); break;
    }
  }
}

void escapeJSON(FILE* file, const char* text) {
  for (const char* c = crv_or_empty(text); *c; ++c) {
    // Unsigned, so that bytes from 0x80 up reach fputc unchanged and UTF-8 text is kept; as
    // negative values they would be taken for control characters.
    const unsigned char u = (unsigned char)*c;
    int written;
    switch (u) {
      case '\b': written = fputs("\\b", file); break;
      case '\t': written = fputs("\\t", file); break;
      case '\n': written = fputs("\\n", file); break;
      case '\f': written = fputs("\\f", file); break;
      case '\r': written = fputs("\\r", file); break;
      case '"': written = fputs("\\\"", file); break;
      case '\\': written = fputs("\\\\", file); break;
      default:
        written = u < 0x20 ? fprintf(file, "\\u%04x", u) : fputc(u, file);
        break;
    }
    // Both fputs and fputc report failure with EOF, which is negative, so this one test serves
    // every branch. The throw is why callers need a catch point to close their file.
    if (written < 0) throwStreamPrint(NULL, "Failed to write to opened file");
  }
}

void indent(FILE* file, int n) {
  for (int k = 0; k < n; ++k) fputc(' ', file);
}

void printInfoTag(FILE* file, int n, FILE_INFO info) {
  indent(file, n);
  fputs("<info filename=\"", file);
  printStrXML(file, info.filename);
  fprintf(file, "\" startline=\"%d\" startcol=\"%d\" endline=\"%d\" endcol=\"%d\" readonly=\"%s\" />\n",
          info.lineStart, info.colStart, info.lineEnd, info.colEnd, info.readonly ? "readonly" : "writable");
}

// Writes four plots for a model timer: a thumbnail and a full-size plot of its time, and the same
// two of its count. A negative i stands for the global steps and gives only the two time plots.
// gnuplot settings persist from one command to the next, so the scale, range and output lines must
// keep their order before each plot.
void printPlotCommand(FILE* plt, const char* plotFormat, const char* title, const char* prefix, int N, int i,
                      int id, const char* kind) {
  /* The timers can throw: plain buffers only. */
  char extension[64];
  char countExtension[80];
  snprintf(extension, sizeof(extension), ".%s", crv_or_empty(plotFormat));
  snprintf(countExtension, sizeof(countExtension), "_count%s", extension);
  fputs("set terminal svg\n", plt);
  fputs("unset xtics\n", plt);
  fputs("unset ytics\n", plt);
  fputs("unset border\n", plt);
  putOutput(plt, prefix, kind, id, ".thumb.svg");
  fputs("set title\n", plt);
  fputs("set xlabel\n", plt);
  fputs("set ylabel\n", plt);
  fputs("set log y\n", plt);

  // Reads no timer, which is why printModelInfo may call this case outside its catch point. Column
  // 2 of the real data is the step's cpu time.
  if (i < 0) {
    fputs("set yrange [*:*]\n", plt);
    putRealPlot(plt, prefix, N, 2, 4);
    fputs("set nolog xy\n", plt);
    putFullSizeTimePlot(plt, plotFormat, title, prefix, kind, id, extension);
    fputs("set log y\n", plt);
    fputs("set yrange [*:*]\n", plt);
    putRealPlot(plt, prefix, N, 2, 2);
    fputs("set nolog xy\n", plt);
    return;
  }

  const int timer = CRV_TIMER_FIRST_MODEL + i;
  uint32_t smallest = rt_ncall_min(timer);
  if (smallest == UINT32_MAX) smallest = 0; /* cleared: no count seen */
  const uint32_t largest = rt_ncall_max(timer);
  // Used when the count is the same in each step, where an automatic range would have no height. A
  // constant 4 gives 3.8 to 4.2, and a constant 0 gives -0.01 to 0.01.
  const double lo = smallest ? 0.95 * smallest : -0.01;
  const double hi = largest ? 1.05 * largest : 0.01;
  // One percent of headroom above the longest time. The 1e-30 keeps the limit above zero for a
  // timer that never ran, as the logarithmic axis requires.
  const double Y = 1.01 * rt_max_accumulated(timer) + 1e-30;
  char countRange[96];
  if (smallest == largest)
    snprintf(countRange, sizeof(countRange), "set yrange [%g:%g]\n", lo, hi);
  else
    snprintf(countRange, sizeof(countRange), "set yrange [*:*]\n");

  fprintf(plt, "set yrange [*:%g]\n", Y);
  // Two columns, time and the step's cpu time, precede the timers and columns count from 1, so
  // timer 0 is column 3.
  putRealPlot(plt, prefix, N, i + 3, 4);
  fputs("set nolog xy\n", plt);
  fputs("unset ytics\n", plt);
  fputs(countRange, plt);
  putOutput(plt, prefix, kind, id, "_count.thumb.svg");
  // Only the step number precedes the counts, so timer 0 is column 2 here.
  putCountPlot(plt, prefix, N, i + 2, 4);
  fputs("set ytics\n", plt);
  putFullSizeTimePlot(plt, plotFormat, title, prefix, kind, id, extension);
  fputs("set log y\n", plt);
  fprintf(plt, "set yrange [*:%g]\n", Y);
  putRealPlot(plt, prefix, N, i + 3, 2);
  fputs("set nolog xy\n", plt);
  fputs(countRange, plt);
  fputs("set xlabel \"Global step number\"\n", plt);
  fputs("set ylabel \"Execution count\"\n", plt);
  putOutput(plt, prefix, kind, id, countExtension);
  putCountPlot(plt, prefix, N, i + 2, 2);
}

/* -------------------------------------------------------------- documents */

int printModelInfo(DATA* data, const char* xmlFileName, const char* plotFileName, const char* plotFormat,
                   const char* /*method*/, const char* /*outputFormat*/, const char* resultFileName) {
  // Returns 0 on success and 1 when the date cannot be formed, and throws when the document cannot
  // be opened or its body fails.
  THREAD_DATA* threadData = data->threadData;
  // Settled before any file is opened, since the name is used unquoted in the script and as a file
  // extension.
  if (!isPlainName(plotFormat)) {
    warningStreamPrint(LOG_STDOUT, 0, "The plot format \"%s\" is not a plain name; the plots use svg",
                       crv_or_empty(plotFormat));
    plotFormat = "svg";
  }

  FILE* fout = fopen(xmlFileName, "w");
  if (!fout) throwStreamPrint(threadData, "Failed to open %s: %s\n", xmlFileName, strerror(errno));
  FILE* plt = fopen(plotFileName, "w");
  // The script is optional: without it the XML document is still written, and null in plt switches
  // the plot commands off from here on.
  if (!plt) warningStreamPrint(LOG_UTIL, 0, "Plots of profiling data were disabled: %s\n", strerror(errno));

  const MODEL_INFO_XML* xml = &data->modelData.modelDataXml;
  const char* prefix = crv_or_empty(data->modelData.modelFilePrefix);
  // The plot of the global steps has the id 999 and an empty kind, so its thumbnail is named by
  // the prefix and "_prof.999.thumb.svg".
  if (plt) {
    fputs("set terminal svg\n", plt);
    fputs("set nokey\n", plt);
    fputs("set format y \"%g\"\n", plt);
    /* The info-document counts are plain fields: nothing here throws. */
    printPlotCommand(plt, plotFormat, "Execution time of global steps", prefix,
                     (int)(xml->nFunctions + xml->nProfileBlocks), -1, 999, "");
  }

  // Declares the ids of variables and equations as ID and each refid as IDREF, so a validating
  // reader requires every reference to have its target.
  fputs("<!DOCTYPE doc [  <!ELEMENT simulation (modelinfo, variables, functions, equations)>  <!ATTLIST variable id "
        "ID #REQUIRED>  <!ELEMENT equation (refs)>  <!ATTLIST equation id ID #REQUIRED>  <!ELEMENT profileblocks "
        "(profileblock*)>  <!ELEMENT profileblock (refs, ncall, time, maxTime)>  <!ELEMENT refs (ref*)>  <!ATTLIST "
        "ref refid IDREF #REQUIRED>  ]>\n",
        fout);

  char date[DATE_SIZE];
  int error = 0;
  const DATE_FAILURE dateFailure = formatDate(date, &error);
  if (dateFailure != DATE_OK) {
    if (dateFailure == DATE_TIME_FAILED)
      warningStreamPrint(LOG_UTIL, 0, "time() failed: %s", strerror(error));
    else
      warningStreamPrint(LOG_UTIL, 0, "strftime() failed");
    // Both files are closed on this way out too. The document then holds nothing but its DOCTYPE.
    fclose(fout);
    if (plt) fclose(plt);
    return 1;
  }

  XML_BODY body = {data, fout, plt, plotFormat, resultFileName, date};
  // A nonzero result means that the body threw. The files are closed first, because crv_rethrow
  // does not come back here.
  if (crv_run_protected(threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE, writeXmlBody, &body)) {
    fclose(fout);
    if (plt) fclose(plt);
    crv_rethrow(threadData);
  }
  // Closing flushes the document, which has to be complete before runPrograms lets another process
  // read it by name.
  fclose(fout);
  // Without a script there is nothing to plot, and the conversion to HTML is skipped along with
  // it.
  if (!plt) return 0;
  fclose(plt);
  runPrograms(data, plotFileName);
  return 0;
}

// Throws on a file that cannot be opened, on a failed write of escaped text and on a failed date;
// otherwise returns 0.
int printModelInfoJSON(DATA* data, const char* jsonFileName, const char* resultFileName) {
  THREAD_DATA* threadData = data->threadData;
  FILE* fout = fopen(jsonFileName, "wb");
  if (!fout) throwStreamPrint(threadData, "Failed to open file %s for writing", jsonFileName);

  JSON_BODY body = {data, fout, resultFileName, DATE_OK, 0};
  if (crv_run_protected(threadData, CRV_TARGET_BOTH, CRV_KEEP_STAGE, writeJsonBody, &body)) {
    fclose(fout);
    crv_rethrow(threadData);
  }
  fclose(fout);
  // Raised only now, with the file already closed. The error number was saved in the body, because
  // later calls such as fclose may change errno.
  if (body.dateFailure == DATE_TIME_FAILED) throwStreamPrint(threadData, "time() failed: %s", strerror(body.dateError));
  if (body.dateFailure == DATE_STRFTIME_FAILED) throwStreamPrint(threadData, "strftime() failed");
  return 0;
}

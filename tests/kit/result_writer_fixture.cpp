/*
 * Drives the result writers with values known in advance and reads their output back for
 * comparison. WriterRun builds one of two models, and write takes it through init,
 * writeParameters, one emit per point and freeWriter, in that order, on the global sim_result.
 * truth computes the expected series from the same formulas that setPoint stores in the model. The
 * readers turn a file or byte stream into similar maps, some through Python scripts that print
 * tagged token lines, the plt and ia ones by parsing here.
 */
#include "kit/result_writer_fixture.h"

#include <math.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kit/catch_helper.h"
#include "kit/loopback_peer.h"
#include "simulation/status_port.h"

extern char** environ;

namespace {

const char* const kPython = "/usr/bin/python3";

// The field must be null or own memory from malloc, and value must not point into the old text,
// which is freed before the copy.
void setText(const char** field, const char* value) {
  free((void*)*field);
  *field = strdup(value);
}

long indexOf(const REAL_VAR_DATA* vars, long n, const char* name) {
  for (long i = 0; i < n; ++i)
    if (strcmp(vars[i].info.name, name) == 0) return i;
  return -1;
}

/* The kit model's point k. */
struct KitPoint {
  double x, dx, y, h;
  long i;
  int b0, b1;
  const char* s;
};
// The columns follow different patterns in k, so that swapped columns or shifted points show.
// Point 4 has h = 103, i = -1, b0 = b1 = 0 and the text "plain"; point 3 has i = -2, b0 = b1 = 1
// and the empty text. s points to a literal and stays valid after the return.
KitPoint kitAt(int k) {
  const double t = WriterRun::timeAt(k);
  static const char* const texts[3] = {"", "plain", "he said \"a, b\""};
  return {1 + t, 1, exp(-t) / 3, 99.0 + k, k - 5L, k % 2, k % 3 == 0 ? 1 : 0, texts[k % 3]};
}

const double kKitP = 2.5;
const long kKitIP = -7;
const int kKitBP = 1;
const char* const kKitSP = "param \"text\"";

// The aliases come in both kinds: my is -y, mi is -i and nb is the opposite of b0, while aP, at,
// aBP and sa repeat P, time, BP and the string variable. Quotes are escaped for XML here but plain
// in the names that truth uses. A null filter becomes ".*", which matches every name.
std::string kitDocument(const MODEL_DATA& md, const char* filter) {
  return setupDocument(
      md, std::string("<DefaultExperiment variableFilter=\"") + (filter ? filter : ".*") + "\"/>\n" +
              scalarVariable("x", "rSta", 0, "<Real/>") + scalarVariable("der(x)", "rDer", 0, "<Real/>") +
              scalarVariable("y", "rAlg", 0, "<Real/>", " description=\"the output\"") +
              scalarVariable("h", "rAlg", 1, "<Real/>") + scalarVariable("i", "iAlg", 0, "<Integer/>") +
              scalarVariable("b0", "bAlg", 0, "<Boolean/>") + scalarVariable("b1", "bAlg", 1, "<Boolean/>") +
              scalarVariable("s&quot;q", "sAlg", 0, "<String/>", " description=\"a &quot;text&quot;\"") +
              scalarVariable("P", "rPar", 0, "<Real/>") + scalarVariable("IP", "iPar", 0, "<Integer/>") +
              scalarVariable("BP", "bPar", 0, "<Boolean/>") + scalarVariable("SP", "sPar", 0, "<String/>") +
              scalarVariable("my", "rAli", 0, "<Real/>", " alias=\"negatedAlias\" aliasVariable=\"y\"") +
              scalarVariable("aP", "rAli", 1, "<Real/>", " alias=\"noAlias\" aliasVariable=\"P\"") +
              scalarVariable("at", "rAli", 2, "<Real/>", " alias=\"noAlias\" aliasVariable=\"time\"") +
              scalarVariable("mi", "iAli", 0, "<Integer/>", " alias=\"negatedAlias\" aliasVariable=\"i\"") +
              scalarVariable("nb", "bAli", 0, "<Boolean/>", " alias=\"negatedAlias\" aliasVariable=\"b0\"") +
              scalarVariable("aBP", "bAli", 1, "<Boolean/>", " alias=\"noAlias\" aliasVariable=\"BP\"") +
              scalarVariable("sa", "sAli", 0, "<String/>", " alias=\"noAlias\" aliasVariable=\"s&quot;q\""));
}

std::string errorOf(THREAD_DATA* threadData, const std::function<void()>& body) {
  std::string message;
  return crvThrows(threadData, body, &message) ? message : std::string();
}

/* ------------------------------------------------------ token helpers */

std::string unhex(const std::string& token) {
  /* tokens are "x" + the hex of the bytes, so that empty texts survive */
  std::string out;
  // Starts behind the "x" and takes two digits at a time: "x6162" gives "ab", a lone "x" the empty
  // text.
  for (size_t i = 1; i + 1 < token.size(); i += 2) out += (char)strtol(token.substr(i, 2).c_str(), nullptr, 16);
  return out;
}

// Blank lines are dropped, so each row has at least one token and the readers may use t[0] without
// a test.
std::vector<std::vector<std::string>> lines(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> tokens;
    std::string w;
    while (words >> w) tokens.push_back(w);
    if (!tokens.empty()) out.push_back(tokens);
  }
  return out;
}

bool parseDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = strtod(text.c_str(), &end);
  return end && *end == '\0';
}

// The scripts print numbers with float.hex(), a form that strtod reads back without loss, so
// values can be compared exactly.
std::vector<double> numbersFrom(const std::vector<std::string>& tokens, size_t first) {
  std::vector<double> values;
  for (size_t i = first; i < tokens.size(); ++i) values.push_back(strtod(tokens[i].c_str(), nullptr));
  return values;
}

// Standard error shares *out with standard output: a script's sys.exit message thus reaches
// *error, and a warning in a successful run lands among the token lines.
bool runPython(const char* script, const std::string& file, std::string* out, std::string* error) {
  const int status = runCapturing({kPython, "-c", script, file}, out);
  if (status != 0) {
    *error = "the reader failed (status " + std::to_string(status) + "): " + *out;
    return false;
  }
  return true;
}

// Rows in dataInfo are 1-based, and a negative one means the negated row: matrix 2 with row -3
// prints the third row of data_2 with its signs flipped. Lines tagged "p" come from data_1, those
// tagged "r" from data_2.
const char* const kMatScript = R"(
import sys, scipy.io
m = scipy.io.loadmat(sys.argv[1], chars_as_strings=False)
def x(s): return 'x' + s.encode().hex()
names = [''.join(m['name'][:, j]).rstrip('\x00') for j in range(m['name'].shape[1])]
info = m['dataInfo']
for j, n in enumerate(names):
    matrix, row = int(info[0, j]), int(info[1, j])
    sign = -1.0 if row < 0 else 1.0
    data = m['data_1'] if matrix == 1 else m['data_2']
    print('p' if matrix == 1 else 'r', x(n), *[(sign * float(v)).hex() for v in data[abs(row) - 1, :]])
)";

// A closing comma gives csv.reader an empty last field, which is checked and then dropped. The
// rows become one "c" line per column, with the fields in hex because a space or line break in a
// text would split the tokens.
const char* const kCsvScript = R"(
import sys, csv
def x(s): return 'x' + s.encode().hex()
with open(sys.argv[1], newline='') as f:
    rows = list(csv.reader(f))
header = rows[0]
if header[-1] != '':
    sys.exit('the header does not end with a comma')
for r in rows[1:]:
    if len(r) != len(header) or r[-1] != '':
        sys.exit('a line has %d fields, the header %d' % (len(r), len(header)))
print('h', *[x(n) for n in header[:-1]])
for j, name in enumerate(header[:-1]):
    print('c', x(name), *[x(r[j]) for r in rows[1:]])
)";

// Expects a 14-byte magic, then frames that each follow a 4-byte big-endian length: 00 00 01 02
// announces 258 bytes. The first frame is the header, the others are rows keyed by table. Alias
// columns are worked out here from their targets; booleans are tested for first because -True is
// -1 in Python. An alias without "t" prints "-" in its place, which keeps the token count fixed.
const char* const kWallScript = R"(
import sys, msgpack
def x(s): return 'x' + s.encode().hex()
data = open(sys.argv[1], 'rb').read()
if data[:14] != b'recon:wall:v01':
    sys.exit('no magic')
pos, frames = 14, []
while pos < len(data):
    if pos + 4 > len(data):
        sys.exit('a cut length prefix')
    n = int.from_bytes(data[pos:pos + 4], 'big')
    pos += 4
    if pos + n > len(data):
        sys.exit('a cut frame')
    frames.append(msgpack.unpackb(data[pos:pos + n], raw=False))
    pos += n
header, rows = frames[0], frames[1:]
print('keys', *[x(k) for k in header], *[x(k) for k in header['tabs']])
print('frames', *[x(k) for r in rows for k in r])
for tab in ('params', 'continuous'):
    t = header['tabs'][tab]
    print('tkeys', x(tab), *[x(k) for k in t])
    print('sigs', x(tab), *[x(s) for s in t['sigs']])
    for a, v in t['als'].items():
        print('alias', x(tab), x(a), x(v['s']), x(v.get('t', '-')), len(v))
    for s, d in t['vmeta'].items():
        print('desc', x(tab), x(s), x(d['description']), len(d))
    cols = {}
    tabRows = [r[tab] for r in rows if tab in r]
    for r in tabRows:
        if len(r) != len(t['sigs']):
            sys.exit('a %s row has %d values for %d signals' % (tab, len(r), len(t['sigs'])))
    for j, s in enumerate(t['sigs']):
        cols[s] = [r[j] for r in tabRows]
    for a, v in t['als'].items():
        target = cols[v['s']]
        if v.get('t') == 'inv':
            cols[a] = [(not e) if isinstance(e, bool) else -e for e in target]
        else:
            cols[a] = list(target)
    for s, vals in cols.items():
        if vals and isinstance(vals[0], str):
            print('s', x(tab), x(s), *[x(e) for e in vals])
        else:
            print('r', x(tab), x(s), *[float(e).hex() for e in vals])
)";

}  // namespace

// The closed solution for the parameter values 0.5, 1 and 1 that setParameters stores, so the two
// have to change together. At t = 0 it gives V1 = 200, V2 = 50, p1 = 100, p2 = 50 and q1 = -50,
// which equals the slope -1.5 * (200 - 500/3) of V1.
PomvikPoint pomvikAt(double t) {
  PomvikPoint p;
  p.V1 = 500.0 / 3 + (200 - 500.0 / 3) * exp(-1.5 * t);
  p.V2 = 250 - p.V1;
  p.p1 = p.V1 * 0.5;
  p.p2 = p.V2 * 1.0;
  p.q1 = (p.p2 - p.p1) / 1.0;
  p.dV1 = p.q1;
  p.dV2 = -p.q1;
  return p;
}

/* ------------------------------------------------------------ the run */

WriterRun::WriterRun(RunModel model, const char* variableFilter) : model_(model) {
  if (model == RunModel::Pomvik) {
    if (!r.buildPomvik() || r.read()) return;
    if (variableFilter) setText(&r.si().variableFilter, variableFilter);
  } else {
    TEST_MODEL_COUNTS c{};
    // The counts have to match kitDocument: the algebraics are y and h, the real aliases my, aP
    // and at. The list {1, 2, 1} below fits its integer, boolean and string aliases: mi, then nb
    // and aBP, then sa.
    c.nStates = 1;
    c.nAlgebraics = 2;
    c.nVariablesInteger = 1;
    c.nVariablesBoolean = 2;
    c.nVariablesString = 1;
    c.nParametersReal = 1;
    c.nParametersInteger = 1;
    c.nParametersBoolean = 1;
    c.nParametersString = 1;
    c.nAliasReal = 3;
    if (!r.build(c, {1, 2, 1})) return;
    r.embed(kitDocument(r.md(), variableFilter));
    if (r.read()) return;
  }
  r.si().startTime = 0;
  r.si().stopTime = 1;
  r.si().numSteps = kPoints - 1;
  ok_ = true;
}

// Reals are placed by name, the other kinds by fixed index. stringVars takes the bare pointer,
// which is a literal and outlives the call.
void WriterRun::setPoint(int k) {
  SIMULATION_DATA* point = r.t.data.localData[0];
  const MODEL_DATA& md = r.md();
  point->timeValue = timeAt(k);
  if (model_ == RunModel::Pomvik) {
    const PomvikPoint p = pomvikAt(timeAt(k));
    const char* names[7] = {"V1", "V2", "der(V1)", "der(V2)", "p1", "p2", "q1"};
    const double values[7] = {p.V1, p.V2, p.dV1, p.dV2, p.p1, p.p2, p.q1};
    for (int i = 0; i < 7; ++i) point->realVars[indexOf(md.realVarsData, md.nVariablesReal, names[i])] = values[i];
    return;
  }
  const KitPoint p = kitAt(k);
  point->realVars[indexOf(md.realVarsData, md.nVariablesReal, "x")] = p.x;
  point->realVars[indexOf(md.realVarsData, md.nVariablesReal, "der(x)")] = p.dx;
  point->realVars[indexOf(md.realVarsData, md.nVariablesReal, "y")] = p.y;
  point->realVars[indexOf(md.realVarsData, md.nVariablesReal, "h")] = p.h;
  point->integerVars[0] = p.i;
  point->booleanVars[0] = (modelica_boolean)p.b0;
  point->booleanVars[1] = (modelica_boolean)p.b1;
  point->stringVars[0] = p.s;
}

// Stores the values that truth expects. It has to run after init, which overwrites the real
// parameters with -1.
void WriterRun::setParameters() {
  SIMULATION_INFO& si = r.si();
  if (model_ == RunModel::Pomvik) {
    si.realParameter[0] = 0.5;
    si.realParameter[1] = 1.0;
    si.realParameter[2] = 1.0;
    return;
  }
  si.realParameter[0] = kKitP;
  si.integerParameter[0] = kKitIP;
  si.booleanParameter[0] = (modelica_boolean)kKitBP;
  si.stringParameter[0] = kKitSP;
}

// A throw and a nonzero return are folded into one message, and an empty one means success. No
// parameter in truth is -1, so a writer that took the reals during initialization would show it.
std::string WriterRun::init(const std::string& format, const std::string& file, int cpuTime) {
  crv_reset_sim_result();
  setText(&r.si().outputFormat, format.c_str());
  /* The parameters hold something else until the initialization has run. */
  for (long i = 0; i < r.md().nParametersReal; ++i) r.si().realParameter[i] = -1;
  BoundRecord bound(&r.t.threadData);
  DATA* data = &r.t.data;
  const char* name = file.c_str();
  int result = 0;
  std::string error =
      errorOf(&r.t.threadData, [data, name, cpuTime, &result] { result = initializeResultData(data, name, cpuTime); });
  if (error.empty() && result != 0) error = "initializeResultData returned " + std::to_string(result);
  return error;
}

std::string WriterRun::writeParameters() {
  setParameters();
  BoundRecord bound(&r.t.threadData);
  DATA* data = &r.t.data;
  return errorOf(&r.t.threadData, [data] { sim_result.writeParameterData(&sim_result, data); });
}

std::string WriterRun::emit(int k) {
  setPoint(k);
  return emitAsSet();
}

std::string WriterRun::emitAsSet() {
  BoundRecord bound(&r.t.threadData);
  DATA* data = &r.t.data;
  return errorOf(&r.t.threadData, [data] { sim_result.emit(&sim_result, data); });
}

std::string WriterRun::freeWriter() {
  BoundRecord bound(&r.t.threadData);
  DATA* data = &r.t.data;
  return errorOf(&r.t.threadData, [data] { sim_result.free(&sim_result, data); });
}

// After the first error no further step runs except freeWriter, whose own error is returned only
// when nothing failed before it.
std::string WriterRun::write(const std::string& format, const std::string& file, int cpuTime) {
  std::string error = init(format, file, cpuTime);
  if (error.empty()) error = writeParameters();
  for (int k = 0; k < kPoints && error.empty(); ++k) error = emit(k);
  /* the driver frees the writer on every way out */
  const std::string freeError = freeWriter();
  crv_reset_sim_result();
  return error.empty() ? freeError : error;
}

// Aliases are worked out by hand instead of read from the model: at point 0, i is -5 and mi is 5,
// b0 is 0 and nb is 1. Each parameter is a pair of its start and stop values, equal except for
// time. The text parameter SP has no entry.
Series WriterRun::truth() const {
  Series s;
  for (int k = 0; k < kPoints; ++k) {
    const double t = timeAt(k);
    s.numbers["time"].push_back(t);
    if (model_ == RunModel::Pomvik) {
      const PomvikPoint p = pomvikAt(t);
      s.numbers["V1"].push_back(p.V1);
      s.numbers["V2"].push_back(p.V2);
      s.numbers["der(V1)"].push_back(p.dV1);
      s.numbers["der(V2)"].push_back(p.dV2);
      s.numbers["p1"].push_back(p.p1);
      s.numbers["p2"].push_back(p.p2);
      s.numbers["q1"].push_back(p.q1);
      s.numbers["q2"].push_back(-p.q1);
      continue;
    }
    const KitPoint p = kitAt(k);
    s.numbers["x"].push_back(p.x);
    s.numbers["der(x)"].push_back(p.dx);
    s.numbers["y"].push_back(p.y);
    s.numbers["h"].push_back(p.h);
    s.numbers["i"].push_back((double)p.i);
    s.numbers["b0"].push_back(p.b0);
    s.numbers["b1"].push_back(p.b1);
    s.numbers["my"].push_back(-p.y);
    s.numbers["at"].push_back(t);
    s.numbers["mi"].push_back(-(double)p.i);
    s.numbers["nb"].push_back(p.b0 == 1 ? 0 : 1);
    s.numbers["aP"].push_back(kKitP); /* a parameter alias plotted over time */
    s.numbers["aBP"].push_back(kKitBP);
    s.texts["s\"q"].push_back(p.s);
    s.texts["sa"].push_back(p.s);
  }
  if (model_ == RunModel::Pomvik) {
    s.parameters = {{"E1", {0.5, 0.5}}, {"E2", {1, 1}}, {"R", {1, 1}}};
  } else {
    s.parameters = {{"P", {kKitP, kKitP}},
                    {"IP", {(double)kKitIP, (double)kKitIP}},
                    {"BP", {1, 1}},
                    {"aP", {kKitP, kKitP}},
                    {"aBP", {1, 1}}};
  }
  s.parameters["time"] = {0, 1};
  return s;
}

// For the kit model csv, ia and wall add the string columns, plt adds the two parameter aliases,
// and any other format has the numeric variables alone.
std::set<std::string> WriterRun::namesOf(const std::string& format) const {
  if (model_ == RunModel::Pomvik) return {"time", "V1", "V2", "der(V1)", "der(V2)", "p1", "p2", "q1", "q2"};
  const std::set<std::string> variables = {"time", "x", "der(x)", "y", "h", "i", "b0", "b1", "my", "at", "mi", "nb"};
  std::set<std::string> names = variables;
  if (format == "csv" || format == "ia" || format == "wall") names.insert({"s\"q", "sa"});
  if (format == "plt") names.insert({"aP", "aBP"});
  return names;
}

// The peer has to listen before the port is opened, and the port has to be closed before
// received(), which would otherwise wait for the end of the connection until the deadline.
std::string streamRun(WriterRun& run, std::string* error) {
  LoopbackPeer peer;
  if (crv_open_status_port(peer.port()) != 1) {
    *error = "the status port did not connect";
    return "";
  }
  *error = run.write("ia", "");
  crv_close_status_port();
  return peer.received();
}

/* --------------------------------------------------------- processes */

double printedAt16(double v) {
  // Sixteen significant digits do not hold every double: 0.1 + 0.2 prints as 0.3 and reads back as
  // a slightly different value.
  char text[64];
  snprintf(text, sizeof text, "%.16g", v);
  return strtod(text, nullptr);
}

/* ----------------------------------------------------------- readers */

bool readMatWithScipy(const std::string& file, Series* out, std::string* error) {
  std::string text;
  if (!runPython(kMatScript, file, &text, error)) return false;
  for (const std::vector<std::string>& t : lines(text)) {
    if (t.size() < 2) continue;
    if (t[0] == "p") out->parameters[unhex(t[1])] = numbersFrom(t, 2);
    if (t[0] == "r") out->numbers[unhex(t[1])] = numbersFrom(t, 2);
  }
  return true;
}

// textColumns decides which columns are texts, as CSV itself does not tell. In the others an empty
// field is an error, not 0. header may be null.
bool readCsvWithPython(const std::string& file, const std::set<std::string>& textColumns, Series* out,
                       std::string* error, std::vector<std::string>* header) {
  std::string text;
  if (!runPython(kCsvScript, file, &text, error)) return false;
  for (const std::vector<std::string>& t : lines(text)) {
    if (t[0] == "h" && header) {
      header->clear();
      for (size_t i = 1; i < t.size(); ++i) header->push_back(unhex(t[i]));
    }
    if (t[0] != "c" || t.size() < 2) continue;
    const std::string name = unhex(t[1]);
    for (size_t i = 2; i < t.size(); ++i) {
      const std::string field = unhex(t[i]);
      if (textColumns.count(name)) {
        out->texts[name].push_back(field);
        continue;
      }
      double v = 0;
      if (!parseDouble(field, &v)) {
        *error = "column " + name + " holds \"" + field + "\", not a number";
        return false;
      }
      out->numbers[name].push_back(v);
    }
  }
  return true;
}

bool readWallWithMsgpack(const std::string& file, WallFile* out, std::string* error) {
  std::string text;
  if (!runPython(kWallScript, file, &text, error)) return false;
  for (const std::vector<std::string>& t : lines(text)) {
    std::vector<std::string> words;
    // Hex texts begin with "x" and numbers do not, so the first character tells them apart. The
    // tag is left out, which puts t[k + 1] at words[k].
    for (size_t i = 1; i < t.size(); ++i) words.push_back(t[i][0] == 'x' ? unhex(t[i]) : t[i]);
    if (t[0] == "keys") out->headerKeys = words;
    if (t[0] == "frames") out->frameTables = words;
    if (words.empty()) continue;
    const std::string& table = words[0];
    if (t[0] == "tkeys") out->tableKeys[table].assign(words.begin() + 1, words.end());
    if (t[0] == "sigs") out->sigs[table].assign(words.begin() + 1, words.end());
    // Packs target, kind and number of keys into one text: an inverted alias of y with two keys
    // becomes "y inv #2", a plain one of P with one key "P #1".
    if (t[0] == "alias" && words.size() == 5)
      out->aliases[table][words[1]] = words[2] + (words[3] == "-" ? "" : " " + words[3]) + " #" + words[4];
    if (t[0] == "desc" && words.size() == 4) out->descriptions[table][words[1]] = words[2] + " #" + words[3];
    if ((t[0] == "r" || t[0] == "s") && words.size() >= 2) {
      const std::string& name = words[1];
      if (t[0] == "s") {
        out->values.texts[table + ":" + name].assign(words.begin() + 2, words.end());
        continue;
      }
      std::vector<double> values = numbersFrom(t, 3);
      if (table == "params")
        out->values.parameters[name] = values;
      else
        out->values.numbers[name] = values;
    }
  }
  /* texts of the variable table by their plain name */
  std::map<std::string, std::vector<std::string>> texts;
  // The table prefix kept equal names in two tables apart. "continuous:" with its 11 characters is
  // cut off here, while "params:SP" stays as it is.
  for (auto& [key, values] : out->values.texts) {
    if (key.rfind("continuous:", 0) == 0)
      texts[key.substr(11)] = values;
    else
      texts[key] = values;
  }
  out->values.texts = texts;
  return true;
}

bool readPlt(const std::string& file, PltFile* out, std::string* error) {
  std::ifstream in(file);
  if (!in) {
    *error = "cannot open " + file;
    return false;
  }
  std::vector<std::string> fileLines;
  std::string line;
  while (std::getline(in, line)) fileLines.push_back(line);
  const std::string kNumber = "#NumberofVariables=", kInterval = "#IntervalSize=", kSet = "DataSet: ";
  if (fileLines.size() < 6 || fileLines[0] != "#Ptolemy Plot file, generated by Corvant" ||
      fileLines[1].rfind(kNumber, 0) != 0 || fileLines[2].rfind(kInterval, 0) != 0 ||
      fileLines[3] != "TitleText: Corvant simulation plot" || fileLines[4] != "XLabel: t" || fileLines[5] != "") {
    *error = "not the plot file's header";
    return false;
  }
  out->numberOfVariables = atoi(fileLines[1].c_str() + kNumber.size());
  out->intervalSize = atol(fileLines[2].c_str() + kInterval.size());
  std::map<std::string, std::vector<double>> xs;
  for (size_t i = 6; i < fileLines.size();) {
    if (fileLines[i].rfind(kSet, 0) != 0) {
      *error = "line " + std::to_string(i + 1) + " starts no data set: " + fileLines[i];
      return false;
    }
    const std::string name = fileLines[i].substr(kSet.size());
    out->order.push_back(name);
    std::vector<double>& ys = out->values.numbers[name];
    // Stops at the empty line or at the end of the file; the second case is an error below, so a
    // cut file is noticed.
    for (++i; i < fileLines.size() && !fileLines[i].empty(); ++i) {
      const std::string& l = fileLines[i];
      const size_t comma = l.find(", ");
      double x = 0, y = 0;
      if (comma == std::string::npos || !parseDouble(l.substr(0, comma), &x) || !parseDouble(l.substr(comma + 2), &y)) {
        *error = "line " + std::to_string(i + 1) + " is no pair: " + l;
        return false;
      }
      xs[name].push_back(x);
      ys.push_back(y);
    }
    if (i >= fileLines.size()) {
      *error = "data set " + name + " has no closing empty line";
      return false;
    }
    ++i;
  }
  // The data set "time" has the times as its y values, and each x column must equal them exactly.
  // If that set is missing, the vector is empty and sets with pairs fail.
  for (const auto& [name, x] : xs)
    if (x != out->values.numbers["time"]) {
      *error = "the x column of " + name + " is not the time";
      return false;
    }
  return true;
}

namespace {

// Moves *at past the zero byte, so that calls in a row walk through the texts; without a zero byte
// *at stays unchanged.
bool takeText(const std::string& payload, size_t* at, std::string* text) {
  const size_t end = payload.find('\0', *at);
  if (end == std::string::npos) return false;
  *text = payload.substr(*at, end - *at);
  *at = end + 1;
  return true;
}

// The lowest byte comes first: 01 02 00 00 gives 513. The caller has to make sure that four bytes
// are there.
uint32_t uint32Le(const std::string& bytes, size_t at) {
  uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= (uint32_t)(unsigned char)bytes[at + k] << (8 * k);
  return u;
}

}  // namespace

// A message is one type byte, a 4-byte little-endian length and the payload. Types 2 and 4 are
// decoded, others only recorded. The counts and names from type 2 stay in *out, because a type 4
// message carries neither and its values are matched by position.
bool readIa(const std::string& bytes, IaStream* out, std::string* error) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (at + 5 > bytes.size()) {
      *error = "a cut message header";
      return false;
    }
    const int type = (unsigned char)bytes[at];
    const size_t length = uint32Le(bytes, at + 1);
    if (at + 5 + length > bytes.size()) {
      *error = "a cut message";
      return false;
    }
    const std::string payload = bytes.substr(at + 5, length);
    at += 5 + length;
    out->types.push_back(type);
    out->lengths.push_back(length);
    if (type == 2) {
      if (length < 16) {
        *error = "a names message without its counts";
        return false;
      }
      size_t p = 16;
      long total = 0;
      for (int k = 0; k < 4; ++k) total += out->counts[k] = (int32_t)uint32Le(payload, 4 * (size_t)k);
      for (long n = 0; n < total; ++n) {
        std::string name;
        if (!takeText(payload, &p, &name)) {
          *error = "a names message cut short";
          return false;
        }
        out->names.push_back(name);
      }
      if (p != payload.size()) {
        *error = "bytes after the names";
        return false;
      }
    }
    if (type == 4) {
      size_t p = 0, k = 0;
      // A real takes 8 bytes, an integer 4 and a boolean 1, so counts of 2, 1 and 3 need 16 + 4 +
      // 3 = 23. Texts vary in length and are checked one by one below.
      const size_t need = 8 * (size_t)out->counts[0] + 4 * (size_t)out->counts[1] + (size_t)out->counts[2];
      if (out->names.empty() || payload.size() < need) {
        *error = "a values message before the names or cut short";
        return false;
      }
      // k runs on through all four loops, since the names come in the same order: reals, integers,
      // booleans, texts.
      for (int n = 0; n < out->counts[0]; ++n, ++k, p += 8) {
        uint64_t u = 0;
        for (int b = 0; b < 8; ++b) u |= (uint64_t)(unsigned char)payload[p + b] << (8 * b);
        double d;
        memcpy(&d, &u, sizeof d);
        out->values.numbers[out->names[k]].push_back(d);
      }
      // The cast to int32_t brings back the sign: FB FF FF FF is read as 4294967291 and becomes
      // -5.
      for (int n = 0; n < out->counts[1]; ++n, ++k, p += 4)
        out->values.numbers[out->names[k]].push_back((double)(int32_t)uint32Le(payload, p));
      for (int n = 0; n < out->counts[2]; ++n, ++k, ++p)
        out->values.numbers[out->names[k]].push_back((double)(unsigned char)payload[p]);
      for (int n = 0; n < out->counts[3]; ++n, ++k) {
        std::string text;
        if (!takeText(payload, &p, &text)) {
          *error = "a values message with a cut text";
          return false;
        }
        out->values.texts[out->names[k]].push_back(text);
      }
      if (p != payload.size()) {
        *error = "bytes after the values";
        return false;
      }
    }
  }
  return true;
}

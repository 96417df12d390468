// The profiling documents: the text pieces, a measured run of the real model
// (timers on a fake clock, timing files written by hand in their record
// layout) whose XML, JSON and plotting script are parsed by python3's own
// modules and checked against each other and against the run; the timing
// files rearranged or, when cut short, left alone; and the two programs,
// stubs that record their argument vectors, started without a command
// interpreter whatever the model's names hold.

#include "simulation/model_info_output.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pomvik2_PomvikFlat_documents.h"
#include "kit/process_kit.h"
#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "simulation/simulation_info_xml.h"
#include "util/error_stream.h"
#include "util/rtclock.h"

// Runs the profiling writers on a simulated integration run and compares their output with totals
// the tests keep themselves. The document tests share one path: build reads the model and sizes
// the timers, measureSteps moves the fake clock and writes the timing files, writeDocuments calls
// the writers, and check hands the results to an embedded Python script. The order matters,
// because the timer count comes from the info document and the file names are relative to the
// directory that build enters. The clock gNow, the timers and measure_time_flag outlive a test, so
// TearDown resets them.
extern char** environ;

namespace {


bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

/* One message as the text renderer starts it. */
std::string logStart(const char* stream, const char* type, const std::string& text) {
  // The padded columns and separators take 30 characters as long as the names fit their widths of
  // 17 and 7, so the buffer has room to spare. A type such as "info" gets three blanks, which the
  // expected messages must contain too.
  char head[64];
  snprintf(head, sizeof(head), "%-17s | %-7s | ", stream, type);
  return head + text;
}


/* What fn writes to a temporary stream. */
template <typename F>
std::string written(F fn) {
  FILE* f = tmpfile();
  // The marker text matches no expected output, so a missing temporary file shows up as a failed
  // comparison and not as an empty result.
  if (!f) return "<no tmpfile>";
  fn(f);
  std::string out;
  // C requires a repositioning between writing and reading the same stream; it also moves back to
  // the first byte that fn wrote.
  rewind(f);
  char buffer[1024];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

TEST(ProfilingText, XmlEscapesTheFiveSpecialCharacters) {
  EXPECT_EQ(written([](FILE* f) { printStrXML(f, "R&D <x> \"q\" 'a' \xc3\xa9"); }),
            "R&amp;D &lt;x&gt; &quot;q&quot; &apos;a&apos; \xc3\xa9");
  EXPECT_EQ(written([](FILE* f) { printStrXML(f, nullptr); }), "");
  EXPECT_EQ(written([](FILE* f) { indent(f, 3); }), "   ");
  // Four different numbers make a swap of line and column, or of start and end, visible in the
  // tag.
  const FILE_INFO info = {"a<b>.mo", 1, 2, 3, 4, 1};
  EXPECT_EQ(written([&](FILE* f) { printInfoTag(f, 4, info); }),
            "    <info filename=\"a&lt;b&gt;.mo\" startline=\"1\" startcol=\"2\" endline=\"3\" endcol=\"4\" "
            "readonly=\"readonly\" />\n");
  // A zero flag does not drop the attribute: it stays and its value becomes "writable".
  FILE_INFO writable = info;
  writable.readonly = 0;
  EXPECT_TRUE(contains(written([&](FILE* f) { printInfoTag(f, 0, writable); }), "readonly=\"writable\" />\n"));
}

TEST(ProfilingText, JsonEscapesControlsQuotesAndBackslashes) {
  struct Case {
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      {"a\tb\"c", "a\\tb\\\"c"},
      {"\b\f\n\r", "\\b\\f\\n\\r"},
      {"back\\slash", "back\\\\slash"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"\x80\xff \xc3\xa9 /", "\x80\xff \xc3\xa9 /"}, /* bytes from 0x80 up are copied */
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(written([&](FILE* f) { escapeJSON(f, c.text); }), c.json) << c.json;

  THREAD_DATA threadData{};
  BoundRecord bound(&threadData);
  // A stream opened for reading only refuses every write, which brings out the error path without
  // needing a full disk.
  FILE* readOnly = fopen("/dev/null", "r");
  ASSERT_NE(readOnly, nullptr);
  std::string message;
  {
    LogCapture log;
    EXPECT_TRUE(crvThrows(&threadData, [readOnly] { escapeJSON(readOnly, "x"); }, &message));
  }
  // The stream is closed here because the jump out of escapeJSON leaves it open.
  fclose(readOnly);
  EXPECT_EQ(message, "Failed to write to opened file");
}

TEST(ProfilingText, FileSizeIsTheLengthOrMinusOne) {
  TempDir dir;
  EXPECT_EQ(fileSize(dir.write("five", "12345").c_str()), 5);
  // An existing empty file gives 0, so callers can tell it from a missing one, which gives -1.
  EXPECT_EQ(fileSize(dir.write("empty", "").c_str()), 0);
  EXPECT_EQ(fileSize((dir.path() + "/none").c_str()), -1);
}

/* ------------------------------------------------------ a measured run */

int64_t gNow = 0;
// One count stands for one millisecond, because build registers this counter with 1000 counts per
// second. Time moves only when a test adds to gNow, so the measured values are exact and
// repeatable.
int64_t fakeCounter(void) { return gNow; }
int64_t fakeCycles(void) { return 0; }

/* counts milliseconds on timer i, in one tick and accumulate. */
void spend(int timer, int64_t counts) {
  // The clock has to move between the tick and the accumulate; moved before or after the pair, the
  // time would not be charged to this timer. Timers already running, such as the step and total
  // timers, see the same advance.
  rt_tick(timer);
  gNow += counts;
  rt_accumulate(timer);
}

// Changes the process's working directory for the object's lifetime and returns to the old one on
// destruction. The constructor cannot report a failed change except through entered(), which build
// asserts.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) {
    // With a null buffer getcwd allocates the string itself, so it is copied and then freed here.
    // If the call fails, the root directory serves as the place to return to.
    char* here = getcwd(nullptr, 0);
    previous_ = here ? here : "/";
    free(here);
    entered_ = chdir(path.c_str()) == 0;
  }
  ~WorkingDirectory() {
    // A destructor cannot use ASSERT or throw usefully, so a failed return is recorded as a test
    // failure; later tests would otherwise run in the wrong directory unnoticed.
    if (chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previous_;
  }
  bool entered() const { return entered_; }

 private:
  std::string previous_;
  bool entered_ = false;
};

// Replaces a string that the field owns. The old value must be null or come from malloc, since it
// is freed; the new one is a private copy, so the caller's text may go away. A null value leaves
// the field null.
void setText(const char** field, const char* value) {
  free((void*)*field);
  *field = value ? strdup(value) : nullptr;
}

/* Two functions whose names hold what XML, JSON, gnuplot and a shell would
 * each read specially. */
const char* const kFunctionNames[2] = {"R&D <x>", "t\"q'`touch pwned1`$(touch pwned2)\\"};
// The same two names as in kFunctionNames, in the same order, written as XML. The expectations
// pair function f with name f, so a change to one list needs the same change in the other.
const char* const kFunctionElements =
    "  <functions>\n"
    "    <function name=\"R&amp;D &lt;x&gt;\"/>\n"
    "    <function name=\"t&quot;q'`touch pwned1`$(touch pwned2)\\\"/>\n"
    "  </functions>\n";

// What the test itself counted for one function or block timer. maxCounts is the largest sum
// within one step, not the longest call: timer index 1 over four steps is called 1, 2, 0 and 1
// times at 2 ms, giving ncall 4, counts 8 and maxCounts 4.
struct TimerTotals {
  uint32_t ncall = 0;
  int64_t counts = 0;
  int64_t maxCounts = 0;
};

/* The real model's DATA with its setup document read and its info document
 * (with the two functions, or without) read under a given profiling
 * setting; the working directory is a temporary one. */
class MeasuredRun : public ::testing::Test {
 protected:
  void TearDown() override {
    // Leaving the directory comes first, so that the process no longer stands in the temporary
    // directory when the dir member is destroyed.
    cd.reset();
    measure_time_flag = savedFlag;
    crv_rt_reset();
    gNow = 0;
  }

  // Prepares the model, clock, timers and directory, in that order. The prefix is stored as a
  // pointer, so it must outlive the run. A failed ASSERT in here only leaves this function, so the
  // test body goes on.
  void build(int setting, bool withFunctions, const char* prefix = nullptr) {
    // Saved before the overwrite, since TearDown writes this value back.
    savedFlag = measure_time_flag;
    measure_time_flag = setting;
    // Timers left from an earlier test are dropped before the fake clock goes in; TearDown resets
    // again so that the fake clock does not reach later tests.
    crv_rt_reset();
    const CRV_RT_CLOCK_SOURCE fake = {fakeCounter, 1000, fakeCycles};
    crv_rt_set_clock_source(&fake);
    gNow = 0;

    ASSERT_TRUE(r.buildPomvik());
    ASSERT_FALSE(r.read());
    // Fixed values, so that the test that compares the whole JSON text can spell out "dassl" and
    // "mat".
    setText(&r.si().solverMethod, "dassl");
    setText(&r.si().outputFormat, "mat");
    if (prefix) r.md().modelFilePrefix = prefix;
    info = Pomvik2_PomvikFlat_infoDocument;
    if (withFunctions) {
      // The elements go in just before the last closing root tag, which keeps the document well
      // formed. The function count is not derived from the text here, so it is set by hand on the
      // next line.
      info.insert(info.rfind("</simcodedump>"), kFunctionElements);
      r.md().modelDataXml.nFunctions = 2;
    }
    // The model keeps a pointer into info, so the string must be finished before this line and not
    // be modified afterwards.
    r.md().modelDataXml.infoXMLData = info.c_str();
    MODEL_INFO_XML* xml = &r.md().modelDataXml;
    BoundRecord bound(&r.t.threadData);
    ASSERT_FALSE(crvThrows(&r.t.threadData, [xml] { modelInfoXmlInit(xml); }));
    // Read only after the init call, which settles the number of blocks under the profiling
    // setting: 13 with bit value 2, none with setting 0.
    F = xml->nFunctions;
    B = xml->nProfileBlocks;
    // Functions come first and blocks after them, both in the timers from CRV_TIMER_FIRST_MODEL on
    // and in totals, so block b is entry F + b.
    N = (int)(F + B);
    rt_init(crv_rt_measured_timer_count(F, B, xml->nEquations));
    totals.assign((size_t)N, TimerTotals{});
    // From here on relative file names land in the temporary directory, which is where both the
    // timing files and the documents are written.
    cd.reset(new WorkingDirectory(dir.path()));
    ASSERT_TRUE(cd->entered());
    prefixText = r.md().modelFilePrefix;
  }

  /* The integration loop's measurements for steps steps, the timing records
   * written as it writes them. Timer 11 + k is called (k + s) % 3 times in
   * step s, each call k + 1 ms long. */
  void measureSteps(int steps) {
    // The total timer runs from here to the end of the function, across all the steps.
    rt_tick(CRV_TIMER_TOTAL);
    FILE* ints = fopen((prefixText + "_prof.intdata").c_str(), "wb");
    FILE* reals = fopen((prefixText + "_prof.realdata").c_str(), "wb");
    ASSERT_TRUE(ints && reals);
    for (int s = 0; s < steps; ++s) {
      // The timers are cleared at the start of a step and not at its end, so each record holds
      // that step's own values and the last step's values are still in the timers when the
      // documents are written.
      for (int k = 0; k < N; ++k) rt_clear(CRV_TIMER_FIRST_MODEL + k);
      rt_clear(CRV_TIMER_STEP);
      rt_tick(CRV_TIMER_STEP);
      for (int k = 0; k < N; ++k) {
        const int calls = (k + s) % 3;
        // Step 0 calls timer index 2 twice at 3 ms, so 6 ms; in step 1 the same timer has (2 + 1)
        // % 3 = 0 calls. So zero-call entries occur as well.
        for (int c = 0; c < calls; ++c) spend(CRV_TIMER_FIRST_MODEL + k, k + 1);
        totals[k].ncall += (uint32_t)calls;
        totals[k].counts += calls * (k + 1);
        totals[k].maxCounts = std::max<int64_t>(totals[k].maxCounts, calls * (k + 1));
      }
      // Five milliseconds belong to the step but to no function or block, so the step time is
      // always larger than the sum of its parts.
      gNow += 5;
      rt_accumulate(CRV_TIMER_STEP);
      const uint32_t step = (uint32_t)s;
      // Time points are 0.1, 0.2 and so on. A real-valued record is this pair followed by N times,
      // so (N + 2) * 8 bytes; an integer record is the step number followed by N counts, so (N +
      // 1) * 4 bytes.
      const double point[2] = {0.1 * (s + 1), rt_accumulated(CRV_TIMER_STEP)};
      fwrite(&step, sizeof(step), 1, ints);
      fwrite(point, sizeof(double), 2, reals);
      for (int k = 0; k < N; ++k) {
        const uint32_t calls = rt_ncall(CRV_TIMER_FIRST_MODEL + k);
        const double time = rt_accumulated(CRV_TIMER_FIRST_MODEL + k);
        fwrite(&calls, sizeof(calls), 1, ints);
        fwrite(&time, sizeof(time), 1, reals);
      }
    }
    // Closing flushes the buffered records; the writers and the tests open these files again by
    // name.
    fclose(ints);
    fclose(reals);
    // Time outside any step: it must show up in totalTime but not in totalStepsTime.
    gNow += 100;
    rt_accumulate(CRV_TIMER_TOTAL);
  }

  /* printModelInfo and printModelInfoJSON as the driver calls them; the
   * result of the first, or -1 when either threw. */
  int writeDocuments(const char* plotFormat = "svg", std::string* message = nullptr) {
    BoundRecord bound(&r.t.threadData);
    DATA* data = &r.t.data;
    // These strings live outside the lambda, so a jump out of a writer skips no destructor of
    // theirs.
    const std::string xmlName = prefixText + "_prof.xml", pltName = prefixText + "_prof.plt",
                      jsonName = prefixText + "_prof.json";
    int result = -1;
    const bool thrown = crvThrows(
        &r.t.threadData,
        [&] {
          result = printModelInfo(data, xmlName.c_str(), pltName.c_str(), plotFormat, "ignored", "ignored",
                                  "Pomvik2_PomvikFlat_res.mat");
          if (betweenDocuments) betweenDocuments();
          EXPECT_EQ(printModelInfoJSON(data, jsonName.c_str(), "Pomvik2_PomvikFlat_res.mat"), 0);
        },
        message);
    // A throw overrides the first writer's result, so 0 means that both writers returned. A wrong
    // result from the JSON writer is reported separately by the expectation inside the body.
    return thrown ? -1 : result;
  }

  // An absolute path, so it names the same file whatever the working directory is.
  std::string path(const std::string& suffix) const { return dir.path() + "/" + prefixText + suffix; }

  ReaderInstance r;
  TempDir dir;
  std::unique_ptr<WorkingDirectory> cd;
  /* Runs after the script is written, while the timing files still hold
   * one record per step. */
  std::function<void()> betweenDocuments;
  std::string info;
  std::string prefixText;
  long F = 0, B = 0;
  int N = 0;
  int savedFlag = 0;
  std::vector<TimerTotals> totals;
};

// Escapes only quotes and backslashes, which is enough for the function names and prefixes used
// here; a text with control characters would give invalid JSON.
std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

/* Parses the three documents with python3's xml and json modules, checks
 * them against each other and against the expectations, prints "OK" or what
 * differs. */
const char* const kCheckScript = R"PY(
import json, re, sys
import xml.etree.ElementTree as ET
xml_path, json_path, plt_path, expected_path = sys.argv[1:5]
problems = []
def check(ok, what):
    if not ok: problems.append(what)
expected = json.load(open(expected_path))
root = ET.parse(xml_path).getroot()
doc = json.load(open(json_path))
info = root.find('modelinfo')
for key in ('name', 'prefix', 'method', 'outputFormat', 'outputFilename'):
    check((info.find(key).text or '') == doc[key], 'xml and json differ on ' + key)
check(doc['name'] == expected['name'] and doc['prefix'] == expected['prefix'], 'name or prefix')
for key in ('overheadTime', 'preinitTime', 'initTime', 'eventTime', 'outputTime', 'linearizeTime', 'totalTime',
            'totalStepsTime', 'numStep', 'maxTime', 'outputFilesize'):
    check(abs(float(info.find(key).text) - float(doc[key])) < 1e-6, 'xml and json differ on ' + key)
for key in ('totalTime', 'totalStepsTime', 'numStep', 'maxTime'):
    check(abs(float(doc[key]) - expected[key]) < 1e-9, key + ' is %r, expected %r' % (doc[key], expected[key]))
for date in (doc['date'], info.find('date').text):
    check(re.fullmatch(r'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d', date) is not None, 'date %r' % date)
fmt = root.find('profilingdataheader').find('format')
uints = [e.text for e in fmt if e.tag == 'uint32']
doubles = [e.text for e in fmt if e.tag == 'double']
n = len(expected['functions']) + len(expected['blocks'])
check(len(uints) == n + 1 and len(doubles) == n + 2, 'format has %d uint32 and %d double' % (len(uints), len(doubles)))
xfun = [(f.get('id'), f.find('name').text, int(f.find('ncall').text), float(f.find('time').text),
         float(f.find('maxTime').text)) for f in root.find('functions')]
jfun = [(f['name'], f['ncall'], f['time'], f['maxTime']) for f in doc['functions']]
check([x[1:] for x in xfun] == jfun, 'functions differ: %r %r' % (xfun, jfun))
check([f[0] for f in jfun] == [e['name'] for e in expected['functions']], 'function names %r' % [f[0] for f in jfun])
for got, want in zip(jfun, expected['functions']):
    check(got[1] == want['ncall'] and abs(got[2] - want['time']) < 1e-9 and abs(got[3] - want['maxTime']) < 1e-9,
          'function %r: %r' % (want['name'], got))
xblk = [(int(b.find('ref').get('refid')[2:]), int(b.find('ncall').text), float(b.find('time').text),
         float(b.find('maxTime').text)) for b in root.find('profileblocks')]
jblk = [(b['id'], b['ncall'], b['time'], b['maxTime']) for b in doc['profileBlocks']]
check(xblk == jblk, 'profile blocks differ')
for got, want in zip(jblk, expected['blocks']):
    check(got[1:] == (want['ncall'], want['time'], want['maxTime']) or
          (got[1] == want['ncall'] and abs(got[2] - want['time']) < 1e-9 and abs(got[3] - want['maxTime']) < 1e-9),
          'block %r: %r' % (want, got))
check(len(jblk) == len(expected['blocks']), 'block count %d' % len(jblk))
check(abs(doc['totalTimeProfileBlocks'] - expected['blocksTime']) < 1e-9,
      'totalTimeProfileBlocks %r' % doc['totalTimeProfileBlocks'])
equations = root.find('equations')
ids = set()
for v in root.find('variables'):
    ids.add(v.get('id'))
for e in equations:
    for ref in e.find('refs'):
        check(ref.get('refid') in ids, 'equation %s refers to unknown %s' % (e.get('id'), ref.get('refid')))
check(len(equations) == expected['equations'], 'equation count %d' % len(equations))

# The plotting script: every string closed, backquotes and @ only inside
# single-quoted strings, and the plots named after the documents' ids.
def strings(line):
    out, i = [], 0
    while i < len(line):
        c = line[i]
        if c == "'":
            j, s = i + 1, ''
            while True:
                if j >= len(line): problems.append('open string: ' + line); return out
                if line[j] == "'":
                    if j + 1 < len(line) and line[j + 1] == "'": s += "'"; j += 2; continue
                    break
                s += line[j]; j += 1
            out.append(s); i = j + 1
        elif c == '"':
            j = line.find('"', i + 1)
            if j < 0: problems.append('open string: ' + line); return out
            check('`' not in line[i:j] and '@' not in line[i:j] and '\\' not in line[i:j], 'double-quoted ' + line)
            i = j + 1
        else:
            check(c not in '`@\\', 'substitution outside strings: ' + line); i += 1
    return out
outputs, titles = set(), []
for line in open(plt_path, encoding='utf-8', errors='surrogateescape').read().split('\n'):
    s = strings(line)
    if line.startswith('set output ') or (line.startswith('set title ') and line != 'set title'):
        if not s:
            problems.append('not a single-quoted string: ' + line)
            continue
    if line.startswith('set output '): outputs.add(s[0])
    if line.startswith('set title '): titles.append(s[0])
    m = re.search(r'format="%(\d+)(double|uint32)"', line)
    if m: check(int(m.group(1)) == (n + 2 if m.group(2) == 'double' else n + 1), 'format ' + line)
    for c in re.findall(r'\$(\d+)', line): check(2 <= int(c) <= n + 2, 'column ' + line)
    m = re.search(r'uint32" using (\d+) ', line)
    if m: check(2 <= int(m.group(1)) <= n + 1, 'count column ' + line)
p = expected['prefix'] + '_prof.'
want = {p + '999.thumb.svg', p + '999.' + expected['format']}
for f in xfun:
    for s in ('.thumb.svg', '_count.thumb.svg', '.' + expected['format'], '_count.' + expected['format']):
        want.add(p + f[0] + s)
for b in xblk:
    for s in ('.thumb.svg', '_count.thumb.svg', '.' + expected['format'], '_count.' + expected['format']):
        want.add(p + 'eq%d' % b[0] + s)
check(outputs == want, 'plot outputs %r' % sorted(outputs ^ want))
check(titles == ['Execution time of global steps'] + [e['name'] for e in expected['functions']] +
      ['equation'] * len(expected['blocks']), 'titles %r' % titles)
print('OK' if not problems else '\n'.join(problems))
)PY";

class MeasuredPomvik : public MeasuredRun {
 protected:
  /* The expectations of the check script from the totals of the run. */
  std::string expectations(int steps, const char* format) {
    std::string s = "{\"name\":\"Pomvik2.PomvikFlat\",\"prefix\":" + jsonText(prefixText) + ",\"format\":\"" +
                    format + "\",\"equations\":" + std::to_string(r.md().modelDataXml.nEquations);
    /* The step timer is cleared at the start of each step: its total holds
     * all steps but the last, 5 ms plus the calls of the step each. */
    double stepsTime = 0, maxStep = 0;
    // With 15 timers the calls take 130, 115 and 115 ms in steps 0 to 2. Four steps therefore give
    // 135 + 120 + 120 = 375 ms over numStep 3, with a maximum of 135 ms; step 3 is left out. With
    // a single step all three values are 0.
    for (int st = 0; st < steps; ++st) {
      double ms = 5;
      for (int k = 0; k < N; ++k) ms += ((k + st) % 3) * (k + 1);
      if (st < steps - 1) stepsTime += ms / 1000;
      if (st < steps - 1) maxStep = std::max(maxStep, ms / 1000);
    }
    char numbers[256];
    // Seventeen significant digits carry a double through text unchanged, so the tolerances in the
    // script cover only the documents' own rounding.
    snprintf(numbers, sizeof(numbers), ",\"totalTime\":%.17g,\"totalStepsTime\":%.17g,\"numStep\":%d,\"maxTime\":%.17g",
             (double)gNow / 1000, stepsTime, steps - 1, maxStep);
    s += numbers;
    s += ",\"functions\":[";
    for (long f = 0; f < F; ++f) {
      snprintf(numbers, sizeof(numbers), ",\"ncall\":%u,\"time\":%.17g,\"maxTime\":%.17g}", totals[f].ncall,
               totals[f].counts / 1000.0, totals[f].maxCounts / 1000.0);
      s += std::string(f ? "," : "") + "{\"name\":" + jsonText(kFunctionNames[f]) + numbers;
    }
    s += "],\"blocks\":[";
    double blocksTime = 0;
    for (long b = 0; b < B; ++b) {
      // Unlike the step time, the totals of functions and blocks cover every step, including the
      // last.
      const TimerTotals& t = totals[(size_t)(F + b)];
      snprintf(numbers, sizeof(numbers), "%s{\"ncall\":%u,\"time\":%.17g,\"maxTime\":%.17g}", b ? "," : "", t.ncall,
               t.counts / 1000.0, t.maxCounts / 1000.0);
      s += numbers;
      blocksTime += t.counts / 1000.0; /* the model's equations have no parents */
    }
    snprintf(numbers, sizeof(numbers), "],\"blocksTime\":%.17g}", blocksTime);
    return s + numbers;
  }

  std::string check(int steps, const char* format) {
    // Writes the expectations next to the documents and lets the script compare all four files.
    // The result is "OK\n" when they agree, otherwise one line per difference.
    const std::string expected = dir.write("expected.json", expectations(steps, format));
    std::string out;
    const int status = runCapturing({"/usr/bin/python3", "-c", kCheckScript, path("_prof.xml"), path("_prof.json"),
                                     path("_prof.plt"), expected},
                                    &out);
    // A parse error in a document ends python with a nonzero status; the text built here then
    // fails the comparison and shows its output.
    return status == 0 ? out : "python3 failed (" + std::to_string(status) + "): " + out;
  }
};

TEST_F(MeasuredPomvik, TheThreeDocumentsAreWellFormedAndAgree) {
  /* Bit value 2: every equation of the info document is a profile block. */
  build(2, true);
  ASSERT_EQ(F, 2);
  ASSERT_EQ(B, 13);
  measureSteps(4);
  LogCapture log;
  // With a format other than svg the full-size plots must change their file ending while the
  // thumbnails stay svg, which the script checks by the set of output names.
  ASSERT_EQ(writeDocuments("png"), 0);
  EXPECT_EQ(check(4, "png"), "OK\n");
  const std::string logged = log.take();
  // Bit value 4 is not set, so the message names the JSON file and no program is started.
  EXPECT_TRUE(contains(logged, "Time measurements are stored in Pomvik2_PomvikFlat_prof.json")) << logged;
  EXPECT_FALSE(contains(logged, "warning")) << logged;

  /* The XML escapes the function names; the JSON keeps the backslash and the
   * quote escaped. */
  const std::string xml = crvReadFile(path("_prof.xml"));
  EXPECT_TRUE(contains(xml, "    <name>R&amp;D &lt;x&gt;</name>\n"));
  EXPECT_TRUE(contains(xml, "<name>t&quot;q&apos;`touch pwned1`$(touch pwned2)\\</name>"));
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix;
  // the same form is used for the script below.
  EXPECT_EQ(xml.rfind("<!DOCTYPE doc [  <!ELEMENT simulation (modelinfo, variables, functions, equations)>  ", 0), 0u);
  const std::string json = crvReadFile(path("_prof.json"));
  EXPECT_TRUE(contains(json, "{\"name\":\"t\\\"q'`touch pwned1`$(touch pwned2)\\\\\",\"ncall\":"));
  /* The titles are single-quoted gnuplot strings. */
  const std::string plt = crvReadFile(path("_prof.plt"));
  // Inside a single-quoted gnuplot string an apostrophe is written twice, and the backslash and
  // backquotes stand for themselves.
  EXPECT_TRUE(contains(plt, "set title 't\"q''`touch pwned1`$(touch pwned2)\\'\n")) << plt;
  EXPECT_EQ(plt.rfind("set terminal svg\nset nokey\nset format y \"%g\"\nset terminal svg\n", 0), 0u);
  // Two functions and 13 blocks make 16 integers per record. Column 1 is the step number and
  // column 2 is function 0, so function 1 is plotted from column 3.
  EXPECT_TRUE(contains(plt, "set output 'Pomvik2_PomvikFlat_prof.fun1_count.png'\n"
                            "plot 'Pomvik2_PomvikFlat_prof.intdata' binary format=\"%16uint32\" using 3 w l lw 2\n"));
}

/* The timing files as 32-bit or 64-bit elements. */
template <typename T>
std::vector<T> elements(const std::string& bytes) {
  // A trailing partial element is dropped by the division. Copying the bytes avoids reading
  // numbers through a pointer that may not be aligned for them.
  std::vector<T> out(bytes.size() / sizeof(T));
  memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

TEST_F(MeasuredPomvik, TheTimingFilesBecomeOneBlockPerQuantity) {
  build(2, true);
  measureSteps(3);
  // Both files are read before the documents are written, because writing them rearranges the
  // files in place.
  const std::string ints = crvReadFile(path("_prof.intdata"));
  const std::string reals = crvReadFile(path("_prof.realdata"));
  ASSERT_EQ(ints.size(), 3u * (size_t)(N + 1) * 4);
  ASSERT_EQ(reals.size(), 3u * (size_t)(N + 2) * 8);
  LogCapture log;
  ASSERT_EQ(writeDocuments(), 0);
  const std::vector<uint32_t> before = elements<uint32_t>(ints), after = elements<uint32_t>(crvReadFile(path("_prof.intdata")));
  const std::vector<double> rbefore = elements<double>(reals), rafter = elements<double>(crvReadFile(path("_prof.realdata")));
  ASSERT_EQ(after.size(), before.size());
  ASSERT_EQ(rafter.size(), rbefore.size());
  for (int s = 0; s < 3; ++s) {
    // The file is transposed: record s, column c moves from s * (N + 1) + c to c * 3 + s. With N =
    // 15 the count of function 0 in step 2 moves from element 33 to element 5. The doubles below
    // do the same with N + 2 columns.
    for (int c = 0; c <= N; ++c) EXPECT_EQ(after[(size_t)(c * 3 + s)], before[(size_t)(s * (N + 1) + c)]) << s << "," << c;
    for (int c = 0; c <= N + 1; ++c)
      EXPECT_EQ(rafter[(size_t)(c * 3 + s)], rbefore[(size_t)(s * (N + 2) + c)]) << s << "," << c;
  }
  /* the step numbers, then the times */
  EXPECT_EQ(after[0], 0u);
  EXPECT_EQ(after[2], 2u);
  // The third time point is computed as 0.1 * 3, which is not exactly the literal 0.3, hence the
  // comparison with a small tolerance.
  EXPECT_DOUBLE_EQ(rafter[2], 0.3);
}

TEST_F(MeasuredPomvik, TimingFilesCutShortOrEmptyAreReportedAndLeftAlone) {
  build(2, false);
  measureSteps(2);
  const std::string ints = crvReadFile(path("_prof.intdata"));
  const std::string reals = crvReadFile(path("_prof.realdata"));
  struct Case {
    const char* what;
    std::string intBytes, realBytes;
    std::string report;
  };
  // Without functions N is 13, so two integer records are 2 * 56 = 112 bytes; cut by three, 109
  // bytes are not a multiple of 56. Each case spoils just one of the two files.
  const Case cases[] = {
      {"cut short", ints.substr(0, ints.size() - 3), reals,
       "The profiling data file Pomvik2_PomvikFlat_prof.intdata holds " + std::to_string(ints.size() - 3) +
           " bytes, not a whole number of " + std::to_string((N + 1) * 4) + "-byte records; it is left unchanged"},
      {"empty", ints, "", "The profiling data file Pomvik2_PomvikFlat_prof.realdata is empty; it is left unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are written anew for each case, since the previous pass rearranged the intact
    // one.
    dir.write(prefixText + "_prof.intdata", c.intBytes);
    dir.write(prefixText + "_prof.realdata", c.realBytes);
    LogCapture log;
    ASSERT_EQ(writeDocuments(), 0);
    const std::string logged = log.take();
    EXPECT_TRUE(contains(logged, logStart("stdout", "warning", c.report))) << logged;
    /* The broken file is as it was; the other one was rearranged. */
    const bool intBroken = c.intBytes.size() != ints.size();
    // The two checks are opposites: the spoiled file must be byte for byte the same, and the other
    // one must have changed, so one bad file does not hold up the other.
    EXPECT_EQ(crvReadFile(path("_prof.intdata")) == c.intBytes, intBroken);
    EXPECT_EQ(crvReadFile(path("_prof.realdata")) == c.realBytes, !intBroken);
    // The blocks are still listed, so unusable timing files do not stop the JSON document.
    EXPECT_TRUE(contains(crvReadFile(path("_prof.json")), "\"profileBlocks\":[\n{\"id\":0,"));
  }
}

TEST_F(MeasuredPomvik, WithoutFunctionsOrBlocksTheJsonHasEmptyArrays) {
  build(0, false);
  // Setting 0 with no functions leaves no model timers, so the documents rest on the step and
  // total timers alone.
  ASSERT_EQ(N, 0);
  measureSteps(3);
  EXPECT_EQ(crvReadFile(path("_prof.intdata")).size(), 3u * 4);  /* step number only */
  EXPECT_EQ(crvReadFile(path("_prof.realdata")).size(), 3u * 16); /* time and step duration */
  LogCapture log;
  ASSERT_EQ(writeDocuments(), 0);
  EXPECT_EQ(check(3, "svg"), "OK\n");
  std::string json = crvReadFile(path("_prof.json"));
  const size_t date = json.find("\"date\":\"");
  ASSERT_NE(date, std::string::npos);
  // The date is the one part that differs from run to run. It starts 8 characters after the key's
  // opening quote and is 19 characters long.
  json.replace(date + 8, 19, "DATE");
  // The numbers follow from three steps of 5 ms: 15 + 100 ms give totalTime 0.115, and the two
  // steps counted give 0.01 with a maximum of 0.005. The file size is -1 because no result file
  // exists in the temporary directory.
  EXPECT_EQ(json,
            "{\n\"name\":\"Pomvik2.PomvikFlat\",\n\"prefix\":\"Pomvik2_PomvikFlat\",\n\"date\":\"DATE\",\n"
            "\"method\":\"dassl\",\n\"outputFormat\":\"mat\",\n\"outputFilename\":\"Pomvik2_PomvikFlat_res.mat\",\n"
            "\"outputFilesize\":-1,\n\"overheadTime\":0,\n\"preinitTime\":0,\n\"initTime\":0,\n\"eventTime\":0,\n"
            "\"outputTime\":0,\n\"linearizeTime\":0,\n\"totalTime\":0.115,\n\"totalStepsTime\":0.01,\n"
            "\"totalTimeProfileBlocks\":0,\n\"numStep\":2,\n\"maxTime\":0.005,\n\"functions\":[\n],\n"
            "\"profileBlocks\":[\n]\n}");
}

/* A CORVANTHOME with the two programs as stubs that record their argument
 * vectors (one per line after the count) and exit with status. */
class StubHome {
 public:
  StubHome(const TempDir& dir, int status) : root_(dir.path() + "/home") {
    // Parents are listed before their children, because mkdir creates one level at a time; the
    // empty entry is the root itself.
    for (const char* d : {"", "/lib", "/lib/crv", "/lib/crv/libexec", "/lib/crv/libexec/gnuplot",
                          "/lib/crv/libexec/gnuplot/binary", "/lib/crv/libexec/xsltproc", "/share", "/share/crv",
                          "/share/crv/scripts"})
      mkdir((root_ + d).c_str(), 0755);
    for (const std::string& program : {gnuplot(), xsltproc()}) {
      FILE* f = fopen(program.c_str(), "w");
      // The shell writes the argument count and then each argument on its own line to a file
      // beside the stub. Quoting "$@" keeps an argument with blanks in one piece.
      fprintf(f, "#!/bin/sh\nprintf '%%s\\n' \"$#\" \"$@\" > \"$0.argv\"\nexit %d\n", status);
      fclose(f);
      // Without the execute bit the stub could not be started as a program.
      chmod(program.c_str(), 0755);
    }
  }
  const std::string& root() const { return root_; }
  std::string gnuplot() const { return root_ + "/lib/crv/libexec/gnuplot/binary/gnuplot"; }
  std::string xsltproc() const { return root_ + "/lib/crv/libexec/xsltproc/xsltproc"; }
  /* The recorded argument vector (without argv[0]), or {"<not run>"}. */
  static std::vector<std::string> arguments(const std::string& program) {
    // The record file exists only once the stub has run, so its absence tells "not started" from
    // "started without arguments", which gives the single line "0".
    if (!exists(program + ".argv")) return {"<not run>"};
    std::vector<std::string> lines;
    std::string text = crvReadFile(program + ".argv"), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    return lines;
  }

 private:
  std::string root_;
};

/* A prefix that a command interpreter would expand, in both ways, and that
 * would end a gnuplot double-quoted string. */
const char* const kHostilePrefix = "p\"'`touch pwned3`$(touch pwned4)";

TEST_F(MeasuredPomvik, TheProgramsGetTheirArgumentsWithoutACommandInterpreter) {
  build(2 | 4, true, kHostilePrefix);
  measureSteps(2);
  StubHome home(dir, 0);
  // setText copies the path, so the field does not depend on the StubHome object.
  setText(&r.si().CORVANTHOME, home.root().c_str());
  const std::string prefix = kHostilePrefix;
  /* Where the real plotting program is installed, it runs the script too,
   * and substitutes nothing. */
  std::string plotted = "not installed";
  int plotStatus = 0;
  // Without an installed gnuplot plotStatus keeps its 0 and the check below passes, so the test
  // does not depend on that program.
  if (access("/usr/bin/gnuplot", X_OK) == 0)
    betweenDocuments = [&] { plotStatus = runCapturing({"/usr/bin/gnuplot", prefix + "_prof.plt"}, &plotted); };
  LogCapture log;
  ASSERT_EQ(writeDocuments(), 0);
  EXPECT_EQ(plotStatus, 0) << plotted;
  if (plotted != "not installed") {
    EXPECT_TRUE(exists(path("_prof.fun1_count.svg")));
  }
  const std::string logged = log.take();

  // The first entry is the argument count. The prefix must arrive as part of one argument with its
  // quotes and backquotes untouched.
  EXPECT_EQ(StubHome::arguments(home.gnuplot()), (std::vector<std::string>{"1", prefix + "_prof.plt"}));
  EXPECT_EQ(StubHome::arguments(home.xsltproc()),
            (std::vector<std::string>{"4", "-o", prefix + "_prof.html",
                                      home.root() + "/share/crv/scripts/default_profiling.xsl", prefix + "_prof.xml"}));
  EXPECT_TRUE(contains(logged, "Time measurements are stored in " + prefix + "_prof.html (human-readable) and " +
                                   prefix + "_prof.xml (for XSL transforms or more details)"))
      << logged;
  // The function names would create the first two files and the prefix the last two. A stray
  // command would create them in its own working directory, so both likely places are searched.
  for (const char* name : {"pwned1", "pwned2", "pwned3", "pwned4"}) {
    EXPECT_FALSE(exists(dir.path() + "/" + name)) << name;
    EXPECT_FALSE(exists(home.root() + "/" + name)) << name;
  }
  /* The hostile prefix in the script stays inside single-quoted strings. */
  EXPECT_EQ(check(2, "svg"), "OK\n");
}

// One run of the two programs: the profiling setting, the state of CORVANTHOME, the message pieces
// that must all appear in the log, and whether the stubs must have been started. The last field is
// checked only when there is a home.
struct ProgramCase {
  int setting;
  int home; /* -1: no CORVANTHOME; else the stubs' exit status */
  std::vector<std::string> messages;
  bool run;
};

class ProgramRuns : public MeasuredPomvik {
 protected:
  void runCase(const ProgramCase& c) {
    build(c.setting, false);
    measureSteps(1);
    std::unique_ptr<StubHome> home;
    if (c.home >= 0) home.reset(new StubHome(dir, c.home));
    setText(&r.si().CORVANTHOME, home ? home->root().c_str() : nullptr);
    LogCapture log;
    // The plot warning goes to the LOG_UTIL stream, which is switched on here so that the message
    // is captured; the logging state is reset afterwards so that later tests do not inherit it.
    useStream[LOG_UTIL] = 1;
    ASSERT_EQ(writeDocuments(), 0);
    std::string logged = log.take();
    LogCapture::resetLoggingState();
    if (home) {
      // The temporary path differs in each run, so it is replaced by a fixed word that the
      // expected messages use. The loop ends because the replacement does not contain the path.
      for (size_t at; (at = logged.find(home->root())) != std::string::npos;)
        logged.replace(at, home->root().size(), "HOME");
      EXPECT_EQ(exists(home->gnuplot() + ".argv"), c.run);
      EXPECT_EQ(exists(home->xsltproc() + ".argv"), c.run);
    }
    for (const std::string& m : c.messages) EXPECT_TRUE(contains(logged, m)) << m << "\nin\n" << logged;
    // Whatever becomes of the two programs, the JSON document has to be written.
    EXPECT_TRUE(exists(path("_prof.json")));
  }
};

TEST_F(ProgramRuns, FailingProgramsOnlyWarn) {
  // Both stubs exit with 1 and both must have run: a failed plot does not keep the HTML step from
  // starting, and writeDocuments still returns 0.
  runCase({2 | 4, 1,
           {logStart("LOG_UTIL", "warning",
                    "Plot command failed: HOME/lib/crv/libexec/gnuplot/binary/gnuplot Pomvik2_PomvikFlat_prof.plt"),
            logStart("stdout", "warning",
                    "Failed to generate html version of profiling results: HOME/lib/crv/libexec/xsltproc/xsltproc "
                    "-o Pomvik2_PomvikFlat_prof.html HOME/share/crv/scripts/default_profiling.xsl "
                    "Pomvik2_PomvikFlat_prof.xml")},
           true});
}

TEST_F(ProgramRuns, WithoutCorvantHomeNothingRuns) {
  runCase({2 | 4, -1,
           {logStart("stdout", "warning",
                    "Failed to generate html version of profiling results: CORVANTHOME missing")},
           false});
}

TEST_F(ProgramRuns, WithBitValueFourClearNothingRunsAndTheJsonIsNamed) {
  // A working home is present, so it is the clear bit alone that keeps the stubs from being
  // started.
  runCase({2, 0, {logStart("stdout", "info", "Time measurements are stored in Pomvik2_PomvikFlat_prof.json")}, false});
}

TEST_F(MeasuredPomvik, APlotFormatThatIsNotAPlainNameBecomesSvg) {
  build(2, false);
  measureSteps(2);
  LogCapture log;
  // The line break would start a new command in the plotting script if the format were copied into
  // it.
  ASSERT_EQ(writeDocuments("svg\nsystem 'touch pwned5'"), 0);
  // Only the part before the line break is matched, so the test does not depend on how the log
  // shows the rest.
  EXPECT_TRUE(contains(log.take(), logStart("stdout", "warning", "The plot format \"svg")));
  EXPECT_EQ(check(2, "svg"), "OK\n");
  EXPECT_FALSE(contains(crvReadFile(path("_prof.plt")), "system"));
}

TEST_F(MeasuredPomvik, DocumentsThatCannotBeOpenedThrow) {
  build(2, false);
  measureSteps(1);
  BoundRecord bound(&r.t.threadData);
  DATA* data = &r.t.data;
  /* The names are made outside the bodies that throw: a jump runs no
   * destructor. */
  const std::string missing = dir.path() + "/no/such";
  const std::string xmlName = missing + ".xml", jsonName = missing + ".json", pltName = missing + ".plt";
  std::string message;
  LogCapture log;
  // The parent directory does not exist, so opening fails with ENOENT. The XML writer's message
  // carries the system's reason and a line break; the JSON writer's message below has neither.
  EXPECT_TRUE(crvThrows(
      &r.t.threadData,
      [&] { printModelInfo(data, xmlName.c_str(), "x.plt", "svg", "", "", "r.mat"); }, &message));
  EXPECT_EQ(message, "Failed to open " + missing + ".xml: " + strerror(ENOENT) + "\n");
  EXPECT_TRUE(crvThrows(
      &r.t.threadData, [&] { printModelInfoJSON(data, jsonName.c_str(), "r.mat"); }, &message));
  EXPECT_EQ(message, "Failed to open file " + missing + ".json for writing");
  /* Without a plotting script the XML is still written and nothing runs. */
  log.take();
  // Starts at -1 so that the 0 checked below can come only from the call.
  int result = -1;
  EXPECT_FALSE(crvThrows(
      &r.t.threadData,
      [&] { result = printModelInfo(data, "only.xml", pltName.c_str(), "svg", "", "", "r.mat"); }));
  EXPECT_EQ(result, 0);
  // The closing root tag shows that the document was written to its end although the script could
  // not be opened.
  EXPECT_TRUE(contains(crvReadFile(dir.path() + "/only.xml"), "</simulation>\n"));
}

}  // namespace

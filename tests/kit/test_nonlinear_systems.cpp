/*
 * Provides up to four small algebraic systems with known equations, and records how a solver calls
 * them. The TestNonlinearModel constructor publishes its set-up in file-wide state and hooks slot
 * 3, which hands each system its residual, Jacobian and static-data functions. These find their
 * definition and first unknown by system number and log into testNonlinearTrace. Normal use is
 * build, then allocate, then solve; the destructor undoes the hook and the thread binding. The
 * functions at the end examine XML logs as plain text, independently of the model.
 */
#include "kit/test_nonlinear_systems.h"

#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "kit/catch_helper.h"
#include "simulation/simulation_info_xml.h"
#include "simulation/solver/nonlinear_system.h"
#include "util/error_stream.h"

std::vector<TestNonlinearTrace> testNonlinearTrace;

namespace {

// Raising this needs a further instantiation in each of the four function tables below, because an
// entry without an initializer would be a null pointer.
constexpr int kMaxSystems = 4;
// System k uses Jacobian 5 + k, which is why build asks for 5 more Jacobians than there are
// systems.
constexpr long kFirstJacobian = 5;

/* The model whose systems slot 3 describes; one at a time. */
const TestNonlinearSetup* activeSetup = nullptr;
std::vector<long> activeBases;

bool isTorn(TestNonlinearKind kind) { return kind == TEST_NLS_TORN_LINEAR || kind == TEST_NLS_TORN_SQUARE; }

std::vector<double> defaultStart(TestNonlinearKind kind) {
  switch (kind) {
    case TEST_NLS_CIRCLE: return {1.0, 1.0};
    case TEST_NLS_NO_SOLUTION: return {1.0};
    case TEST_NLS_ARCTAN: return {3.0};
    case TEST_NLS_CUBIC: return {1.0};
    case TEST_NLS_TORN_LINEAR: return {0.0, 0.0};
    case TEST_NLS_TORN_SQUARE: return {1.0};
    case TEST_NLS_TRIDIAGONAL: return {0.0, 0.0, 0.0, 0.0};
  }
  return {};
}

// The end equations have one neighbour and the inner ones two, hence the different constants. With
// every x at 1, an end gives 2 + 0.1 - 1.1 - 1 = 0 and an inner one 2 + 0.1 - 0.1 - 1 - 1 = 0.
const double kTridiagonalC[4] = {1.1, 0.1, 0.1, 1.1};

/* Dense Jacobian of a kind at x, column-major. */
void jacobianOf(TestNonlinearKind kind, const double* x, double* J) {
  const long n = testNonlinearSize(kind);
  for (long i = 0; i < n * n; ++i) J[i] = 0.0;
  switch (kind) {
    case TEST_NLS_CIRCLE:
      // Entry (row, column) is J[row + column * n], so J[0] and J[1] are the derivatives of both
      // equations by x0. At (1, 1) the columns are (2, 1) and (2, -1).
      J[0] = 2 * x[0];
      J[1] = 1.0;
      J[2] = 2 * x[1];
      J[3] = -1.0;
      break;
    case TEST_NLS_NO_SOLUTION: J[0] = 2 * x[0]; break;
    case TEST_NLS_ARCTAN: J[0] = 1.0 / (1.0 + x[0] * x[0]); break;
    case TEST_NLS_CUBIC: J[0] = 3 * x[0] * x[0]; break;
    case TEST_NLS_TORN_LINEAR:
      J[0] = 2.0;
      J[1] = 1.0;
      J[2] = 1.0;
      J[3] = 3.0;
      break;
    case TEST_NLS_TORN_SQUARE: J[0] = 2 * x[0]; break;
    case TEST_NLS_TRIDIAGONAL:
      for (long i = 0; i < 4; ++i) {
        J[i + i * 4] = 2.0 + 0.3 * x[i] * x[i];
        if (i > 0) J[i + (i - 1) * 4] = -1.0;
        if (i < 3) J[i + (i + 1) * 4] = -1.0;
      }
      break;
  }
}

const TestNonlinearSystemDef& activeDef(int k) { return activeSetup->systems[(size_t)k]; }

void residualOf(int k, DATA* data, const double* x, double* res, const int* flag) {
  const TestNonlinearSystemDef& def = activeDef(k);
  TestNonlinearTrace& trace = testNonlinearTrace[(size_t)k];
  const long n = testNonlinearSize(def.kind);
  // Takes the 0-based number of this call and counts it even if it raises below. With
  // throwFromCall 0 and throwToCall 2 the first two calls raise and the third computes.
  const int call = trace.residualCalls++;
  double* vars = data->localData[0]->realVars + activeBases[(size_t)k];
  // Variables and trace are updated before the possible throw, so a test can also see the point at
  // which the residual failed.
  for (long i = 0; i < n; ++i) vars[i] = x[i];
  trace.lastX.assign(x, x + n);
  // The limit keeps a runaway iteration from filling memory. Both histories grow together, so
  // equal indices belong to the same call.
  if (trace.history.size() < 100000) {
    trace.history.push_back(trace.lastX);
    trace.solveContinuousHistory.push_back(data->simulationInfo.solveContinuous);
  }
  trace.lastFlag = flag ? *flag : -1;
  trace.lastSolveContinuous = data->simulationInfo.solveContinuous;
  trace.lastErrorStage = data->threadData ? data->threadData->currentErrorStage : -1;
  // With the defaults neither condition holds: the range [0, 0) is empty and no x0 lies below
  // minus infinity. When this raises, res is left unwritten.
  if ((call >= def.throwFromCall && call < def.throwToCall) || x[0] < def.throwWhileX0Below) {
    trace.residualThrows++;
    throwStreamPrint(data->threadData, "test system %d: assertion at call %d", k, call);
  }
  testNonlinearResidual(def.kind, x, res);
}

int columnOf(int k, DATA* data) {
  const TestNonlinearSystemDef& def = activeDef(k);
  testNonlinearTrace[(size_t)k].jacobianColumnCalls++;
  const long n = testNonlinearSize(def.kind);
  ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[kFirstJacobian + k];
  // The point comes from the real variables, where residualOf stores its x. The column therefore
  // belongs to the last residual point unless something has changed the variables since.
  const double* x = data->localData[0]->realVars + activeBases[(size_t)k];
  // Room for the largest kind, 4 by 4; a larger kind would need this array and the probe in
  // jacobianInitOf enlarged.
  double J[16];
  jacobianOf(def.kind, x, J);
  for (long r = 0; r < n; ++r) {
    double sum = 0.0;
    // The seed may select several columns of one colour at once. For the tridiagonal kind at x =
    // 0, seed (1, 0, 0, 1) gives (2, -1, -1, 2): rows 0 and 1 come from column 0, rows 2 and 3
    // from column 3.
    for (long c = 0; c < n; ++c) sum += J[r + c * n] * jac->seedVars[c];
    jac->resultVars[r] = sum;
  }
  return 0;
}

// At least one element is allocated, so a count of zero does not depend on what calloc returns for
// an empty request.
long* longArray(long count) { return (long*)calloc(count > 0 ? (size_t)count : 1, sizeof(long)); }

int jacobianInitOf(int k, DATA* data) {
  const TestNonlinearSystemDef& def = activeDef(k);
  testNonlinearTrace[(size_t)k].jacobianInitCalls++;
  // Leaves before the Jacobian is touched, but after the call has been counted.
  if (def.analyticInitFails) return 1;
  const long n = testNonlinearSize(def.kind);
  ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[kFirstJacobian + k];
  // A repeated set-up would otherwise lose the arrays of the previous one.
  freeAnalyticJacobian(jac);
  jac->sizeRows = n;
  jac->sizeCols = n;
  jac->sizeTmpVars = 0;
  jac->seedVars = (double*)calloc((size_t)n, sizeof(double));
  jac->resultVars = (double*)calloc((size_t)n, sizeof(double));
  jac->tmpVars = NULL;

  /* The structure: every entry that can be nonzero somewhere. */
  double probe[16];
  // Probing at ones keeps entries that vanish at zero: 2 * x0 is 0 at x0 = 0 and would drop out of
  // the pattern there.
  const double ones[4] = {1.0, 1.0, 1.0, 1.0};
  jacobianOf(def.kind, ones, probe);
  long nnz = 0;
  for (long i = 0; i < n * n; ++i) nnz += probe[i] != 0.0;
  SPARSE_PATTERN* p = &jac->sparsePattern;
  p->columnEnds = longArray(n);
  p->rowIndexes = longArray(nnz);
  p->columnColors = longArray(n);
  // Running count of stored entries; after each column it becomes that column's exclusive end. The
  // tridiagonal kind has 10 entries with the ends 2, 5, 8 and 10.
  long at = 0;
  for (long c = 0; c < n; ++c) {
    for (long r = 0; r < n; ++r) {
      if (probe[r + c * n] != 0.0) p->rowIndexes[at++] = r;
    }
    p->columnEnds[c] = at;
  }
  if (def.kind == TEST_NLS_TRIDIAGONAL && !def.oneColorPerColumn) {
    // Columns 0 and 3 have no row in common, so they can share colour 1 and be evaluated together.
    // Neighbouring columns overlap, and so do columns at distance two, in the row between them.
    const long colors[4] = {1, 2, 3, 1};
    for (long c = 0; c < n; ++c) p->columnColors[c] = colors[c];
    p->colorCount = 3;
  } else {
    for (long c = 0; c < n; ++c) p->columnColors[c] = c + 1;
    p->colorCount = n;
  }
  return 0;
}

void staticDataOf(int k, DATA*, NONLINEAR_SYSTEM_DATA* system) {
  const TestNonlinearSystemDef& def = activeDef(k);
  testNonlinearTrace[(size_t)k].staticDataCalls++;
  for (long i = 0; i < system->size; ++i) {
    // A nominal list shorter than the system is allowed; the remaining unknowns get 1.0, as in
    // build.
    system->nominal[i] = i < (long)def.nominal.size() ? def.nominal[(size_t)i] : 1.0;
    system->min[i] = -1e300;
    system->max[i] = 1e300;
  }
}

// The function pointers carry no system number, so each number gets its own instantiation that
// passes K on to the shared implementation.
template <int K>
void residualK(DATA* data, const double* x, double* res, const int* flag) {
  residualOf(K, data, x, res, flag);
}
template <int K>
int columnK(DATA* data) {
  return columnOf(K, data);
}
template <int K>
int jacobianInitK(DATA* data) {
  return jacobianInitOf(K, data);
}
template <int K>
void staticDataK(DATA* data, NONLINEAR_SYSTEM_DATA* system) {
  staticDataOf(K, data, system);
}

typedef void (*ResidualFn)(DATA*, const double*, double*, const int*);
typedef int (*DataFn)(DATA*);
typedef void (*StaticFn)(DATA*, NONLINEAR_SYSTEM_DATA*);

const ResidualFn kResiduals[kMaxSystems] = {residualK<0>, residualK<1>, residualK<2>, residualK<3>};
const DataFn kColumns[kMaxSystems] = {columnK<0>, columnK<1>, columnK<2>, columnK<3>};
const DataFn kJacobianInits[kMaxSystems] = {jacobianInitK<0>, jacobianInitK<1>, jacobianInitK<2>, jacobianInitK<3>};
const StaticFn kStatics[kMaxSystems] = {staticDataK<0>, staticDataK<1>, staticDataK<2>, staticDataK<3>};

/* Slot 3, as generated code fills it. */
void initialNonLinearSystem(long count, NONLINEAR_SYSTEM_DATA* systems) {
  testModelSetupOrder.push_back(3);
  for (long k = 0; k < count && k < kMaxSystems; ++k) {
    const TestNonlinearSystemDef& def = activeDef((int)k);
    NONLINEAR_SYSTEM_DATA* s = &systems[k];
    s->size = testNonlinearSize(def.kind);
    // Must match the 1-based equation index that build writes into the info document.
    s->equationIndex = k + 1;
    s->jacobianColumnFunc = kColumns[k];
    s->jacobianInitFunc = kJacobianInits[k];
    // Without an analytic Jacobian the index is -1, although both Jacobian functions are set
    // regardless.
    s->jacobianIndex = def.analytic ? kFirstJacobian + k : -1;
    s->residualFunc = kResiduals[k];
    s->staticDataInitFunc = kStatics[k];
    s->method = isTorn(def.kind) ? 1 : 0;
  }
}

char* copyText(const std::string& text) { return strdup(text.c_str()); }

}  // namespace

long testNonlinearSize(TestNonlinearKind kind) {
  switch (kind) {
    case TEST_NLS_CIRCLE:
    case TEST_NLS_TORN_LINEAR: return 2;
    case TEST_NLS_TRIDIAGONAL: return 4;
    default: return 1;
  }
}

void testNonlinearResidual(TestNonlinearKind kind, const double* x, double* res) {
  switch (kind) {
    case TEST_NLS_CIRCLE:
      res[0] = x[0] * x[0] + x[1] * x[1] - 4.0;
      res[1] = x[0] - x[1];
      break;
    case TEST_NLS_NO_SOLUTION: res[0] = x[0] * x[0] + 1.0; break;
    case TEST_NLS_ARCTAN: res[0] = atan(x[0]); break;
    case TEST_NLS_CUBIC: res[0] = x[0] * x[0] * x[0]; break;
    case TEST_NLS_TORN_LINEAR:
      res[0] = 2.0 * x[0] + x[1] - 3.0;
      res[1] = x[0] + 3.0 * x[1] - 5.0;
      break;
    case TEST_NLS_TORN_SQUARE: res[0] = x[0] * x[0] - 4.0; break;
    case TEST_NLS_TRIDIAGONAL:
      for (int i = 0; i < 4; ++i) {
        res[i] = 2.0 * x[i] + 0.1 * x[i] * x[i] * x[i] - kTridiagonalC[i];
        if (i > 0) res[i] -= x[i - 1];
        if (i < 3) res[i] -= x[i + 1];
      }
      break;
  }
}

TestNonlinearModel::TestNonlinearModel(const TestNonlinearSetup& setup) : setup_(setup) {
  // Has to be saved before slot 3 is replaced further down, since the destructor writes this copy
  // back.
  savedCallbacks_ = TestModel_callback;
  crv_runtime_start();
  previousBinding_ = pthread_getspecific(tvc_thread_data_key);
  pthread_setspecific(tvc_thread_data_key, &instance_.threadData);
  long base = 0;
  for (const TestNonlinearSystemDef& def : setup_.systems) {
    // Each base is the sum of the sizes before it: a circle, an arctan and a tridiagonal system
    // start at 0, 2 and 3 of 7 unknowns.
    bases_.push_back(base);
    base += testNonlinearSize(def.kind);
  }
  testNonlinearTrace.assign(setup_.systems.size(), TestNonlinearTrace());
  // Points at the member and not at the constructor argument, so the set-up lives as long as the
  // model. Since the globals hold one model, two must not be alive together.
  activeSetup = &setup_;
  activeBases = bases_;
  TestModel_callback.initialNonLinearSystem = initialNonLinearSystem;
}

TestNonlinearModel::~TestNonlinearModel() {
  // Systems go before the instance that holds them, and the thread binding is put back last, so
  // both releases still run with this model's thread data bound.
  if (allocated_) freeSystems();
  instance_.release();
  TestModel_callback = savedCallbacks_;
  activeSetup = nullptr;
  pthread_setspecific(tvc_thread_data_key, previousBinding_);
}

bool TestNonlinearModel::build(bool withInfoDocument) {
  long unknownCount = 0;
  for (const TestNonlinearSystemDef& def : setup_.systems) unknownCount += testNonlinearSize(def.kind);
  TEST_MODEL_COUNTS counts{};
  counts.nAlgebraics = unknownCount;
  counts.nRelations = setup_.nRelations;
  counts.nNonLinearSystems = (long)setup_.systems.size();
  counts.nJacobians = kFirstJacobian + (long)setup_.systems.size();
  if (!instance_.build(counts)) return false;

  DATA* data = &instance_.data;
  infoDocument_ = "<simcodedump>\n<equations>\n";
  for (size_t k = 0; k < setup_.systems.size(); ++k) {
    const TestNonlinearSystemDef& def = setup_.systems[k];
    const long n = testNonlinearSize(def.kind);
    const std::vector<double> start = def.start.empty() ? defaultStart(def.kind) : def.start;
    infoDocument_ += "<equation index=\"" + std::to_string(k + 1) + "\">\n<nonlinear>\n";
    for (long i = 0; i < n; ++i) {
      const std::string name = "sys" + std::to_string(k) + ".x" + std::to_string(i);
      REAL_VAR_DATA* var = &data->modelData.realVarsData[bases_[k] + i];
      var->info.id = 1000 + (int)(bases_[k] + i);
      var->info.name = copyText(name);
      var->info.comment = copyText("");
      var->attribute.start = start[(size_t)i];
      var->attribute.nominal = i < (long)def.nominal.size() ? def.nominal[(size_t)i] : 1.0;
      // A ghost name changes the document alone; the variable record keeps its real name, so
      // looking up the last unknown by the document's name finds no such variable.
      const std::string defined = (def.ghostName && i == n - 1) ? "ghost" : name;
      infoDocument_ += "<defines name=\"" + defined + "\" />\n";
    }
    infoDocument_ += "</nonlinear>\n</equation>\n";
  }
  infoDocument_ += "</equations>\n</simcodedump>\n";

  MODEL_INFO_XML* xml = &data->modelData.modelDataXml;
  // Equation indices run from 1 to the number of systems; the extra one accounts for index 0.
  xml->nEquations = (long)setup_.systems.size() + 1;
  xml->nFunctions = 0;
  // Here nothing is parsed: the call succeeds with no document in memory and just a file name set.
  if (!withInfoDocument) {
    xml->infoXMLData = NULL;
    xml->fileName = "TestModel_missing_info.xml";
    return true;
  }
  // The pointer refers to the buffer of infoDocument_, so that string must not be modified while
  // the XML data is in use.
  xml->infoXMLData = infoDocument_.c_str();
  return !crvThrows(&instance_.threadData, [&] { modelInfoXmlInit(xml); });
}

// Needs the arrays made by allocate. A given start or old list must cover the whole system,
// because it is indexed up to its size; an empty old list falls back to the start values.
void TestNonlinearModel::resetStart(int k) {
  const TestNonlinearSystemDef& def = setup_.systems[(size_t)k];
  NONLINEAR_SYSTEM_DATA* s = system(k);
  const std::vector<double> start = def.start.empty() ? defaultStart(def.kind) : def.start;
  const std::vector<double> old = def.old.empty() ? start : def.old;
  for (long i = 0; i < s->size; ++i) {
    s->solution[i] = start[(size_t)i];
    s->solutionExtrapolated[i] = start[(size_t)i];
    s->solutionOld[i] = old[(size_t)i];
  }
}

bool TestNonlinearModel::allocate(std::string* message) {
  DATA* data = &instance_.data;
  allocated_ = true; /* freeNonlinearSystem copes with a partial allocation */
  if (crvThrows(&instance_.threadData, [&] { allocateNonlinearSystem(data); }, message)) return false;
  for (size_t k = 0; k < setup_.systems.size(); ++k) resetStart((int)k);
  return true;
}

bool TestNonlinearModel::freeSystems(std::string* message) {
  DATA* data = &instance_.data;
  // Cleared before the attempt, so the destructor does not free a second time even when this call
  // raises.
  allocated_ = false;
  return !crvThrows(&instance_.threadData, [&] { freeNonlinearSystem(data); }, message);
}

int TestNonlinearModel::solve(int k, std::string* message) {
  DATA* data = &instance_.data;
  int result = -1;
  if (crvThrows(&instance_.threadData, [&] { result = solve_nonlinear_system(data, k); }, message)) return -1;
  return result;
}

int countOccurrences(const std::string& text, const std::string& what) {
  // An empty pattern would match at the same position again and again, and the loop would not end.
  if (what.empty()) return 0;
  int count = 0;
  // The search resumes behind each match, so overlapping matches are not counted: "aa" occurs once
  // in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

namespace {

/* Position just past the closing quote of the text attribute that starts at
 * from (the renderer escapes quotes inside it). */
size_t endOfText(const std::string& xml, size_t from) {
  const size_t quote = xml.find('"', from);
  return quote == std::string::npos ? std::string::npos : quote + 1;
}

// Works in one pass and does not look at its own output again, so a doubly escaped character loses
// just one level. An ampersand that starts none of the four known entities is copied as it is.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      static const char* const names[][2] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}};
      bool done = false;
      for (const auto& name : names) {
        const size_t len = strlen(name[0]);
        if (s.compare(i, len, name[0]) == 0) {
          out += name[1];
          // One less than the entity length, because the loop header advances by one more.
          i += len - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += s[i];
  }
  return out;
}

/* The depth at the end of the log; -1 with the reason in *why. */
long openLevelsOf(const std::string& xml, std::string* why) {
  long depth = 0;
  size_t at = 0;
  const std::string open = "<message ";
  const std::string close = "</message>";
  for (;;) {
    const size_t nextOpen = xml.find(open, at);
    const size_t nextClose = xml.find(close, at);
    if (nextOpen == std::string::npos && nextClose == std::string::npos) break;
    // npos is the largest size_t, so a missing tag compares as farther away than one that was
    // found; the case of both missing has already left the loop.
    if (nextClose < nextOpen) {
      if (depth == 0) {
        if (why) *why = "close without open at offset " + std::to_string(nextClose);
        return -1;
      }
      --depth;
      at = nextClose + close.size();
      continue;
    }
    const size_t textStart = xml.find("text=\"", nextOpen);
    if (textStart == std::string::npos) {
      if (why) *why = "message without text";
      return -1;
    }
    // Skips the six characters of the attribute's opening up to the first character of its value.
    const size_t afterText = endOfText(xml, textStart + 6);
    if (afterText == std::string::npos) {
      if (why) *why = "unterminated text";
      return -1;
    }
    // The text has to be the last attribute, since the element must end right behind its closing
    // quote. A self-closing message leaves the depth unchanged, so an open message holding one
    // such child goes 1, 1 and, after its close, 0.
    if (xml.compare(afterText, 3, " />") == 0) {
      at = afterText + 3;
    } else if (xml.compare(afterText, 1, ">") == 0) {
      ++depth; /* closed by its own </message> (index lists) or by a later close */
      at = afterText + 1;
    } else {
      if (why) *why = "malformed message at offset " + std::to_string(nextOpen);
      return -1;
    }
  }
  return depth;
}

}  // namespace

bool xmlMessagesBalanced(const std::string& xml, std::string* why) {
  const long depth = openLevelsOf(xml, why);
  // For a depth of -1 the reason was already set by openLevelsOf and is kept; a reason is added
  // here only for messages left open.
  if (depth > 0 && why) *why = std::to_string(depth) + " message(s) left open";
  return depth == 0;
}

long xmlOpenLevels(const std::string& xml) { return openLevelsOf(xml, nullptr); }

// Stops at the first message whose text is missing or unterminated and returns what was gathered
// until then, so a short result can also mean a damaged log.
std::vector<std::string> xmlMessageTexts(const std::string& xml) {
  std::vector<std::string> texts;
  size_t at = 0;
  for (;;) {
    const size_t start = xml.find("<message ", at);
    if (start == std::string::npos) break;
    const size_t textStart = xml.find("text=\"", start);
    if (textStart == std::string::npos) break;
    const size_t afterText = endOfText(xml, textStart + 6);
    if (afterText == std::string::npos) break;
    // The value ends before the closing quote at afterText - 1. With textStart 10 and afterText 20
    // it begins at 16 and is 19 - 16 = 3 characters long.
    texts.push_back(unescape(xml.substr(textStart + 6, afterText - 1 - (textStart + 6))));
    at = afterText;
  }
  return texts;
}

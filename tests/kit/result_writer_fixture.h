#ifndef CRV_TEST_RESULT_WRITER_FIXTURE_H
#define CRV_TEST_RESULT_WRITER_FIXTURE_H
/* One run for every result format, and independent readers of each format.
 *
 * The run goes from 0 to 1 with a point every 0.1 (11 points), over one of
 * two models:
 *  - the two-compartment model itself, with its exact solution
 *    V1(t) = 500/3 + (200 - 500/3) e^(-1.5 t), V2 = 250 - V1 and the values
 *    that follow (E1 = 0.5, E2 = R = 1);
 *  - a kit model with a state x, algebraics y and h, an integer i, booleans
 *    b0 and b1, a string variable named s"q, one parameter of each type, and
 *    the aliases my (-y), aP (the real parameter), at (time), mi (-i), nb
 *    (not b0), aBP (the boolean parameter) and sa (the string).
 * WriterRun drives sim_result as the driver and the integration loop do:
 * initializeResultData, writeParameterData after the parameters are set,
 * one emit per point, free.
 *
 * The readers give back a Series of what a file holds, by signal name:
 *  - "mat": scipy.io.loadmat (dataInfo resolved, negated rows negated);
 *  - "csv": Python's csv module;
 *  - "wall": python3-msgpack, every frame decoded on its own after its
 *    length prefix, aliases resolved by their "s" and "t" entries;
 *  - "plt": a parser of our own;
 *  - "ia": a parser of our own of the message stream.
 * The Python readers run /usr/bin/python3 without a shell. */

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/process_kit.h"

#include "kit/document_reader_kit.h"
#include "simulation/results/simulation_result.h"

/* The exact solution of the two-compartment model at t, in the order of its
 * real variables V1, V2, der(V1), der(V2), p1, p2, q1 (E1 = 0.5, E2 = R = 1). */
struct PomvikPoint {
  double V1, V2, dV1, dV2, p1, p2, q1;
};
PomvikPoint pomvikAt(double t);

/* What a result holds: a time series per numeric signal, a text series per
 * string signal, the start and stop values of each parameter. */
struct Series {
  std::map<std::string, std::vector<double>> numbers;
  std::map<std::string, std::vector<std::string>> texts;
  std::map<std::string, std::vector<double>> parameters;
};

enum class RunModel { Pomvik, Kit };

class WriterRun {
 public:
  /* Builds the model and reads its setup document with the given filter
   * (null: the document's own). ok() tells whether that worked. */
  explicit WriterRun(RunModel model, const char* variableFilter = nullptr);
  bool ok() const { return ok_; }

  static constexpr int kPoints = 11;
  static double timeAt(int k) { return k / 10.0; }

  /* The whole run written as format to file; the text of the runtime error
   * that ended it ("" when none). */
  std::string write(const std::string& format, const std::string& file, int cpuTime = 0);

  /* The steps of write, each under a catch point with the record bound;
   * each returns the runtime error's text ("" when none). */
  std::string init(const std::string& format, const std::string& file, int cpuTime = 0);
  std::string writeParameters(); /* sets the parameters first */
  std::string emit(int k);       /* sets point k first */
  std::string emitAsSet();       /* the point as the caller left it */
  std::string freeWriter();

  /* Every signal of the model at every point, aliases included; parameters
   * and aliases of parameters under parameters (start and stop value). */
  Series truth() const;
  /* The names each format writes for this model with the filter ".*". */
  std::set<std::string> namesOf(const std::string& format) const;

  ReaderInstance r;

 private:
  void setPoint(int k);
  void setParameters();
  RunModel model_;
  bool ok_ = false;
};

/* The whole run written as "ia" to a loopback listener (tests/kit's
 * LoopbackPeer) through the status port: the bytes the listener received;
 * the runtime error's text lands in *error. */
std::string streamRun(WriterRun& run, std::string* error);



/* The readers; each returns false (with the reason in *error) when the file
 * is not what its format says. */
bool readMatWithScipy(const std::string& file, Series* out, std::string* error);
bool readCsvWithPython(const std::string& file, const std::set<std::string>& textColumns, Series* out,
                       std::string* error, std::vector<std::string>* header = nullptr);

/* The wall file decoded by python3-msgpack: the values (texts of the
 * variable table by name, those of the parameter table as "params:<name>"),
 * and what the header says. */
struct WallFile {
  Series values;
  std::vector<std::string> frameTables;                      /* the table of each row, in file order */
  std::map<std::string, std::vector<std::string>> sigs;      /* table -> signal names */
  std::map<std::string, std::vector<std::string>> tableKeys; /* table -> the keys of its map */
  /* table -> alias -> "<target> #1" or "<target> inv #2" (# the map's size) */
  std::map<std::string, std::map<std::string, std::string>> aliases;
  /* table -> signal -> "<description> #1" */
  std::map<std::string, std::map<std::string, std::string>> descriptions;
  std::vector<std::string> headerKeys; /* the top map's keys, then those of "tabs" */
};
bool readWallWithMsgpack(const std::string& file, WallFile* out, std::string* error);

/* Our parser of a plot file: its header numbers and one data set per name
 * (the x column checked against "time"). */
struct PltFile {
  int numberOfVariables = -1;
  long intervalSize = -1;
  std::vector<std::string> order; /* data set names in file order */
  Series values;
};
bool readPlt(const std::string& file, PltFile* out, std::string* error);

/* Our parser of the interactive stream: the message types in order and the
 * decoded names and values. */
struct IaStream {
  std::vector<int> types;
  std::vector<size_t> lengths;
  int32_t counts[4] = {-1, -1, -1, -1};
  std::vector<std::string> names;
  Series values;
};
bool readIa(const std::string& bytes, IaStream* out, std::string* error);

/* What a text format gives back for v: v printed with "%.16g" and read again. */
double printedAt16(double v);

#endif

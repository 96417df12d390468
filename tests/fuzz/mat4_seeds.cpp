// Writes the seed files of the MATLAB level-4 fuzz target into a directory:
// the model's own result layout (time, two states, their derivatives, the
// pressures and flows, parameters, a negated alias) in both storage orders
// and precisions, and one without the stop column of data_1.
//
//   fuzz_mat4_seeds DIR

#include <stdio.h>

#include <string>

#include "kit/mat4_writer.h"

namespace {

Mat4Content modelContent() {
  Mat4Content c;
  c.entries = {
      {"time", "Simulation time [s]", {2, 1, 0, -1}},
      {"V1", "", {2, 2, 0, -1}},
      {"V2", "", {2, 3, 0, -1}},
      {"der(V1)", "", {2, 4, 0, -1}},
      {"q1", "", {2, 5, 0, -1}},
      {"q2", "", {2, -5, 0, -1}},
      {"E1", "", {1, 2, 0, 0}},
      {"R", "[(mmHg.s)/ml]", {1, 3, 0, 0}},
  };
  c.start = {0.0, 0.5, 1.0};
  c.stop = {1.0, 0.5, 1.0};
  const double times[] = {0.0, 0.5, 0.5, 1.0};
  for (double t : times) c.points.push_back({t, 200.0 - 10.0 * t, 50.0 + 10.0 * t, -10.0, 75.0});
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  struct {
    const char* name;
    bool binNormal;
    bool single;
    int data1Columns;
  } seeds[] = {{"trans_double.mat", false, false, 2},
               {"normal_double.mat", true, false, 2},
               {"trans_single.mat", false, true, 2},
               {"normal_single_one_column.mat", true, true, 1}};
  for (const auto& s : seeds) {
    Mat4Content c = modelContent();
    c.binNormal = s.binNormal;
    c.singlePrecision = s.single;
    c.data1Columns = s.data1Columns;
    if (s.data1Columns == 1) c.stop.clear();
    std::string path = std::string(argv[1]) + "/" + s.name;
    if (!mat4WriteFile(path, mat4Build(c).bytes)) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

/*
 * Swaps variable names, restores the callback table at scope end, and turns a fixture into a
 * Mat4Content whose entry list, data_1 columns and data_2 points are serialized by mat4Build and
 * stored by mat4WriteFile.
 */
#include "kit/test_model_init.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kit/mat4_writer.h"

void initTestSetName(VAR_INFO* info, const char* name) {
  free((void*)info->name);
  info->name = strdup(name);
}

CallbackGuard::CallbackGuard() : saved_(TestModel_callback) {}
CallbackGuard::~CallbackGuard() { TestModel_callback = saved_; }

bool writeMat4Fixture(const std::string& path, const Mat4Fixture& fx) {
  Mat4Content content;
  content.entries.push_back({"time", "", {0, 1, 0, -1}});
  // Index k + 2 because entry 1 of each data block is the time: the first variable is 2 in data_2,
  // the first parameter 2 in data_1.
  for (size_t k = 0; k < fx.variables.size(); ++k)
    content.entries.push_back({fx.variables[k].first, "", {2, (int32_t)(k + 2), 0, -1}});
  for (size_t k = 0; k < fx.parameters.size(); ++k)
    content.entries.push_back({fx.parameters[k].first, "", {1, (int32_t)(k + 2), 0, 0}});

  /* data_1: time and the parameters at start and stop */
  content.start.push_back(fx.times.empty() ? 0.0 : fx.times.front());
  content.stop.push_back(fx.times.empty() ? 0.0 : fx.times.back());
  for (const auto& p : fx.parameters) {
    content.start.push_back(p.second);
    content.stop.push_back(p.second);
  }
  /* data_2: per time point the time and every variable */
  for (size_t t = 0; t < fx.times.size(); ++t) {
    std::vector<double> point{fx.times[t]};
    // at() throws std::out_of_range when a variable has fewer values than there are times; surplus
    // values are ignored.
    for (const auto& v : fx.variables) point.push_back(v.second.at(t));
    content.points.push_back(point);
  }
  return mat4WriteFile(path, mat4Build(content).bytes);
}

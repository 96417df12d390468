#ifndef CRV_TEST_MODEL_INIT_H
#define CRV_TEST_MODEL_INIT_H
/* Helpers for the initialization tests: names for test-model variables, a
 * guard that restores the test model's callback table, one that installs an
 * optimization method, and a writer of small MATLAB level-4 result files to
 * take start values from. */

#include <string>
#include <utility>
#include <vector>

#include "kit/test_model.h"
#include "simulation/solver/initialization/init_methods.h"

/* Gives a variable record a name (a heap copy, freed with the record). */
void initTestSetName(VAR_INFO* info, const char* name);

/* Saves TestModel_callback and puts it back on destruction, so that a test
 * may point slots at its own functions. */
class CallbackGuard {
 public:
  CallbackGuard();
  ~CallbackGuard();
  CallbackGuard(const CallbackGuard&) = delete;
  CallbackGuard& operator=(const CallbackGuard&) = delete;

 private:
  MODEL_CALLBACKS saved_;
};

/* Puts solve into the row of an optimization method and the previous hook
 * back on destruction. */
class InstalledOptiMethod {
 public:
  InstalledOptiMethod(int method, OPTI_METHOD_SOLVE solve)
      : method_(method), previous_(crv_install_opti_method(method, solve)) {}
  ~InstalledOptiMethod() { crv_install_opti_method(method_, previous_); }
  InstalledOptiMethod(const InstalledOptiMethod&) = delete;
  InstalledOptiMethod& operator=(const InstalledOptiMethod&) = delete;

 private:
  int method_;
  OPTI_METHOD_SOLVE previous_;
};

/* A result file in the "binTrans" layout: a time column, one row of values per
 * time point, and parameters in "data_1". */
struct Mat4Fixture {
  std::vector<double> times;
  std::vector<std::pair<std::string, std::vector<double>>> variables; /* one value per time */
  std::vector<std::pair<std::string, double>> parameters;
};

/* Writes the fixture to path (through the kit's level-4 writer); false when the
 * file cannot be written. */
bool writeMat4Fixture(const std::string& path, const Mat4Fixture& fixture);

#endif

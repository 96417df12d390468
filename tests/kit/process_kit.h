#ifndef CRV_TESTS_PROCESS_KIT_H
#define CRV_TESTS_PROCESS_KIT_H
/* Programs run by the tests as a user runs them: an argument vector, no
 * shell. */

#include <stdlib.h>

#include <string>
#include <vector>

/* Runs argv (no shell), in the directory given (else in the current one);
 * the exit status, or -1 when it did not run or exit. Standard output and
 * standard error land in *out. */
int runCapturing(const std::vector<std::string>& argv, std::string* out, const std::string& directory = "");

/* "" when /usr/bin/python3 can import every module named (space-separated),
 * else why not. */
std::string missingPython(const std::string& modules);

/* Skips the test, or fails it when run by CI, unless the Python modules are
 * there. */
#define CRV_REQUIRE_PYTHON(modules)                                                               \
  do {                                                                                            \
    const std::string crvWhyNot = missingPython(modules);                                         \
    if (!crvWhyNot.empty()) {                                                                     \
      const char* crvCi = getenv("CI");                                                           \
      if (crvCi && std::string(crvCi) == "true") FAIL() << crvWhyNot << ": run scripts/setup.sh"; \
      GTEST_SKIP() << crvWhyNot;                                                                  \
    }                                                                                             \
  } while (0)

#endif

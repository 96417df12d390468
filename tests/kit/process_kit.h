#ifndef CRV_TESTS_PROCESS_KIT_H
#define CRV_TESTS_PROCESS_KIT_H
/* Programs run by the tests as a user runs them: an argument vector, no
 * shell. */

#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

/* Runs argv (no shell), in the directory given (else in the current one);
 * the exit status, or -1 when it did not run or exit. Standard output and
 * standard error land in *out. */
int runCapturing(const std::vector<std::string>& argv, std::string* out, const std::string& directory = "");

/* What runProgram saw of a run. */
struct ProgramRun {
  int status = -1; /* the exit status; -1 when it did not exit normally or outlived the timeout */
  std::string out;
  std::string err;
  double seconds = 0; /* from the start to the end of the run */
};

/* How runProgram runs a program. */
struct RunOptions {
  std::string directory;       /* the working directory of the run ("": this one) */
  bool asUnprivileged = false; /* as root: run as the user nobody */
  int timeoutSeconds = 120;    /* then the run is killed */
  long long fileSizeLimit = -1; /* >= 0: the run's RLIMIT_FSIZE in bytes, SIGXFSZ ignored */
  bool stdoutUnread = false;   /* standard output a pipe that nobody reads */
  /* signal is sent once, as soon as sendSignalWhen(standard output so far)
   * holds; it is asked after each read and every 10 ms. */
  int signal = 0;
  std::function<bool(const std::string& out)> sendSignalWhen;
};

/* Runs program with argv[0] = name and the arguments, without a shell, its
 * standard output and standard error captured apart. */
ProgramRun runProgram(const char* program, const char* name, const std::vector<std::string>& args,
                      const RunOptions& options);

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

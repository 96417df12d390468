// The command-line parser on hostile argument vectors: the input's bytes,
// split at zero bytes, are the arguments behind the program name. Whatever
// the parser accepts must be consistent: every value points into the vector,
// and the typed readers take only whole finite numbers.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "util/flags.h"

namespace {

struct ParseArgs {
  int argc;
  char** argv;
  int result;
  int help;
};

void parseBody(void* arg) {
  ParseArgs* a = (ParseArgs*)arg;
  a->help = helpFlagSet(a->argc, a->argv);
  a->result = checkCommandLineArguments(a->argc, a->argv);
}

bool pointsInto(const char* value, const std::string& bytes) {
  return value >= bytes.data() && value <= bytes.data() + bytes.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  /* One buffer, each argument ending with its zero byte. */
  std::string bytes((const char*)data, size);
  bytes.push_back('\0');
  std::string program = "fuzz";
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (size_t begin = 0; begin < size;) {
    argv.push_back(bytes.data() + begin);
    begin += strlen(bytes.data() + begin) + 1;
  }
  argv.push_back(nullptr);

  int savedFlags[FLAG_MAX];
  const char* savedValues[FLAG_MAX];
  memcpy(savedFlags, crv_flag, sizeof(savedFlags));
  memcpy(savedValues, crv_flagValue, sizeof(savedValues));

  THREAD_DATA threadData;
  memset(&threadData, 0, sizeof(threadData));
  ParseArgs args = {(int)argv.size() - 1, argv.data(), 0, 0};
  if (fuzz_run(&threadData, parseBody, &args)) {
    fprintf(stderr, "fuzz: the flag parser raised an error\n");
    abort();
  }
  if (args.result != 0 && args.result != 1) abort();
  for (int flag = 1; flag < FLAG_MAX; ++flag) {
    if (!crv_flag[flag]) {
      if (crv_flagValue[flag]) abort();
      continue;
    }
    if (FLAG_TYPE[flag] == FLAG_TYPE_OPTION) {
      if (!crv_flagValue[flag] || !pointsInto(crv_flagValue[flag], bytes)) abort();
    } else if (crv_flagValue[flag]) {
      abort();
    }
    double real = 0.0;
    if (crv_flagValueDouble(flag, &real) && !isfinite(real)) abort();
    long whole = 0;
    (void)crv_flagValueLong(flag, &whole);
    /* a scaled value read is a whole number, so a plain one reads the same */
    if (crv_flagValueLong(flag, &whole)) {
      long scaled = 0;
      if (!crv_flagValueScaledLong(flag, &scaled) || scaled != whole) abort();
    }
  }
  memcpy(crv_flag, savedFlags, sizeof(savedFlags));
  memcpy(crv_flagValue, savedValues, sizeof(savedValues));
  return 0;
}

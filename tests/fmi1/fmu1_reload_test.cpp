/* A host that opens the unit afresh for every run (a parameter sweep that
 * unpacks and loads the .fmu per run does this): thousands of loads and
 * unloads must neither use up the process's thread-specific keys nor grow the
 * process. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/fmi_test_host.h"

namespace {

long residentKilobytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long size = 0, resident = 0;
  const int read = fscanf(f, "%ld %ld", &size, &resident);
  fclose(f);
  return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

/* One load: instantiate, initialize, read V1 and its derivative, terminate,
 * free, unload. Returns an empty text or what went wrong. */
std::string runOneLoad(const std::string& path) {
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::string("dlopen: ") + dlerror();
  std::string problem;
  const auto instantiate = (fmiInstantiateModelType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiInstantiateModel");
  const auto initialize = (fmiInitializeType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiInitialize");
  const auto getDerivatives = (fmiGetDerivativesType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiGetDerivatives");
  const auto terminate = (fmiTerminateType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiTerminate");
  const auto freeInstance = (fmiFreeModelInstanceType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiFreeModelInstance");
  if (!instantiate || !initialize || !getDerivatives || !terminate || !freeInstance) {
    problem = "missing export";
  } else {
    fmiComponent c = instantiate("reload", fmi_test_host::modelGuid(), fmi_test_host::callbacks(), fmiFalse);
    if (!c) {
      problem = "fmiInstantiateModel returned null";
    } else {
      fmiEventInfo info = {};
      double der[2] = {0, 0};
      if (initialize(c, fmiFalse, 0.0, &info) != fmiOK || getDerivatives(c, der, 2) != fmiOK) {
        problem = "initialization or derivatives failed";
      } else if (der[0] != -50.0 || der[1] != 50.0) {
        problem = "wrong derivatives " + std::to_string(der[0]) + ", " + std::to_string(der[1]);
      }
      terminate(c);
      freeInstance(c);
    }
  }
  dlclose(lib);
  return problem;
}

TEST(FmuReload, TwoThousandLoadsKeepKeysAndMemory) {
  /* A copy of its own: the test binary keeps the built library loaded, and a
   * second dlopen of the same file would only count up its reference. */
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("crv_reload_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path copy = dir / "Pomvik2_PomvikFlat.so";
  std::filesystem::copy_file(CRV_FMU_LIBRARY, copy, std::filesystem::copy_options::overwrite_existing);

  /* The first loads bring in the packages' libraries once; measure after. */
  for (int i = 0; i < 20; ++i) ASSERT_EQ(runOneLoad(copy.string()), "") << "load " << i;
  fmi_test_host::clearLog();
  const long before = residentKilobytes();
  const int loads = 2000;
  for (int i = 0; i < loads; ++i) {
    const std::string problem = runOneLoad(copy.string());
    ASSERT_EQ(problem, "") << "load " << i << ": " << fmi_test_host::joined(fmi_test_host::takeLog());
  }
  const long after = residentKilobytes();
  std::filesystem::remove_all(dir);

  /* The host can still make keys of its own, and a fresh key is not one that
   * a unit's record sits in. */
  std::vector<pthread_key_t> keys(64);
  for (pthread_key_t& key : keys) ASSERT_EQ(pthread_key_create(&key, nullptr), 0);
  for (pthread_key_t key : keys) {
    EXPECT_EQ(pthread_getspecific(key), nullptr);
    pthread_key_delete(key);
  }

#if defined(__SANITIZE_ADDRESS__)
  /* The sanitizer keeps freed memory in quarantine: no bound on it means
   * anything. */
  (void)before;
  (void)after;
#else
  /* Before the collector was kept loaded every load left about 90 kB behind
   * (180 MB over these loads). */
  EXPECT_LT(after - before, 8 * 1024) << "resident memory grew from " << before << " kB to " << after << " kB";
#endif
}

/* A host that has used up the process's keys: the unit cannot bind its
 * record, so it refuses to make an instance, says why, and touches no key of
 * the host's. */
TEST(FmuReload, NoKeyLeftRefusesTheInstance) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("crv_nokey_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path copy = dir / "Pomvik2_PomvikFlat.so";
  std::filesystem::copy_file(CRV_FMU_LIBRARY, copy, std::filesystem::copy_options::overwrite_existing);
  void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  const auto instantiate = (fmiInstantiateModelType*)dlsym(lib, "Pomvik2_PomvikFlat_fmiInstantiateModel");
  ASSERT_NE(instantiate, nullptr);

  std::vector<pthread_key_t> hostKeys;
  pthread_key_t key;
  while (pthread_key_create(&key, nullptr) == 0) hostKeys.push_back(key);
  static int marker;
  for (pthread_key_t k : hostKeys) pthread_setspecific(k, &marker);

  fmi_test_host::clearLog();
  fmiComponent c = instantiate("no key", fmi_test_host::modelGuid(), fmi_test_host::callbacks(), fmiFalse);
  const std::vector<FmiLogEntry> log = fmi_test_host::takeLog();
  int untouched = 0;
  for (pthread_key_t k : hostKeys) untouched += pthread_getspecific(k) == &marker;
  const size_t keysTaken = hostKeys.size();
  for (pthread_key_t k : hostKeys) pthread_key_delete(k);
  dlclose(lib);
  std::filesystem::remove_all(dir);

  EXPECT_EQ(c, nullptr);
  ASSERT_EQ(log.size(), 1u) << fmi_test_host::joined(log);
  EXPECT_EQ(log[0].status, fmiError);
  EXPECT_EQ(log[0].message, "fmiInstantiateModel: Could not create the thread-specific key of the runtime.");
  EXPECT_EQ((size_t)untouched, keysTaken);
}

}  // namespace

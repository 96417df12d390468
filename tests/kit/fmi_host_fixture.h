#ifndef CRV_TEST_FMI_HOST_FIXTURE_H
#define CRV_TEST_FMI_HOST_FIXTURE_H
/* The base fixture of the tests that drive the FMU library as a host does:
 * the library is loaded, the allocator is checked to be balanced after every
 * test. */

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/fmi_test_host.h"

class FmuHostFixture : public ::testing::Test {
 protected:
  const FmiFunctions* f = nullptr;
  long liveAtStart = 0;
  long badAtStart = 0;

  void SetUp() override {
    std::string error;
    f = fmi_test_host::load(&error);
    ASSERT_NE(f, nullptr) << error;
    fmi_test_host::failAllocation(0);
    fmi_test_host::clearLog();
    liveAtStart = fmi_test_host::liveBlocks();
    badAtStart = fmi_test_host::badFrees();
  }
  void TearDown() override {
    fmi_test_host::failAllocation(0);
    EXPECT_EQ(fmi_test_host::liveBlocks(), liveAtStart) << "host blocks not given back";
    EXPECT_EQ(fmi_test_host::badFrees(), badAtStart);
  }
};

/* The messages of a captured log, in order. */
inline std::vector<std::string> messages(const std::vector<FmiLogEntry>& log) {
  std::vector<std::string> m;
  for (const FmiLogEntry& e : log) m.push_back(e.message);
  return m;
}

#endif

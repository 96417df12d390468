// The result files' streams: more open at once than there are large buffers,
// each keeps its own bytes, and a closed stream's buffer serves the next.

#include "simulation/results/result_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/document_reader_kit.h"

namespace {

TEST(ResultStream, StreamsBeyondTheBuffersAndReusedBuffersKeepTheirBytes) {
  TempDir dir;
  for (int round = 0; round < 3; ++round) {
    std::vector<FILE*> streams;
    for (int i = 0; i < 4; ++i) {
      const std::string name = dir.path() + "/" + std::to_string(i);
      streams.push_back(crv_result_fopen(name.c_str(), "w"));
      ASSERT_NE(streams.back(), nullptr) << name;
    }
    /* interleaved, and more than one buffer's worth each */
    for (int line = 0; line < 20000; ++line)
      for (int i = 0; i < 4; ++i) fprintf(streams[i], "%d:%d\n", i, line);
    for (FILE* stream : streams) EXPECT_EQ(crv_result_fclose(stream), 0);
    for (int i = 0; i < 4; ++i) {
      std::string expected;
      for (int line = 0; line < 20000; ++line) expected += std::to_string(i) + ":" + std::to_string(line) + "\n";
      EXPECT_TRUE(crvReadFile(dir.path() + "/" + std::to_string(i)) == expected) << round << " " << i;
    }
  }
}

TEST(ResultStream, AFileThatCannotBeOpenedGivesNull) {
  EXPECT_EQ(crv_result_fopen("/nonexistent-directory/file", "w"), nullptr);
}

}  // namespace

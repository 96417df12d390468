// Input files read whole: a regular file within the bounds is handed out as a
// stream over its copy; a directory, a device, a pipe, an overlong file or an
// overlong line is refused with the reason, without blocking and without
// leaving a descriptor open.

#include "util/crv_input_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kit/document_reader_kit.h"

namespace {

std::string streamText(FILE* f) {
  std::string out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back((char)c);
  return out;
}

/* A file of size bytes of zeros, written as a hole: quick at any size. */
std::string sparseFile(const TempDir& dir, const char* name, off_t size) {
  const std::string path = dir.write(name, "");
  const int fd = open(path.c_str(), O_WRONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, size), 0);
  close(fd);
  return path;
}

TEST(InputFile, ARegularFileIsReadAsAStreamOverItsCopy) {
  TempDir dir;
  const std::string lines = std::string("R=2\n") + std::string((size_t)CRV_INPUT_LINE_MAX_BYTES, 'a') + "\nE1=0.7";
  const struct {
    const char* name;
    std::string contents;
  } cases[] = {{"plain.txt", "R=2\nE1=0.7\n"}, {"empty.txt", ""}, {"longest-line.txt", lines}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.contents);
    CRV_INPUT_FILE in;
    char message[256] = "";
    ASSERT_EQ(crv_input_file_open(&in, path.c_str(), "the file", message, sizeof(message)), CRV_INPUT_FILE_OPENED)
        << message;
    EXPECT_EQ(in.size, c.contents.size());
    EXPECT_EQ(streamText(in.stream), c.contents);
    crv_input_file_close(&in);
    EXPECT_EQ(in.stream, nullptr);
    EXPECT_EQ(in.text, nullptr);
  }
}

TEST(InputFile, WhatIsNoBoundedRegularFileIsRefusedWithTheReason) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string tooLong = sparseFile(dir, "too-long.bin", CRV_INPUT_FILE_MAX_BYTES + 1);
  const std::string longLine =
      dir.write("long-line.txt", "R=2\nE1=0.7\n" + std::string((size_t)CRV_INPUT_LINE_MAX_BYTES + 1, 'a') + "\n");
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir.path(), "Is a directory"},
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"}, /* and no wait for a writer */
      {tooLong, "it holds 67108865 bytes, more than the 67108864 bytes (64 MB) an input file may hold"},
      {longLine, "line 3 is longer than the 1048576 bytes (1 MB) a line may hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int before = crvOpenDescriptors();
    CRV_INPUT_FILE in;
    char message[256] = "";
    EXPECT_EQ(crv_input_file_open(&in, c.path.c_str(), "the file given", message, sizeof(message)),
              CRV_INPUT_FILE_REFUSED);
    EXPECT_EQ(std::string(message), "the file given: " + c.reason);
    EXPECT_EQ(in.stream, nullptr);
    EXPECT_EQ(in.text, nullptr);
    EXPECT_EQ(crvOpenDescriptors(), before);
  }
}

TEST(InputFile, AMissingFileIsUnopenedAndLeavesTheMessageAlone) {
  TempDir dir;
  CRV_INPUT_FILE in;
  char message[32] = "untouched";
  EXPECT_EQ(crv_input_file_open(&in, (dir.path() + "/missing").c_str(), "x", message, sizeof(message)),
            CRV_INPUT_FILE_UNOPENED);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_STREQ(message, "untouched");
  EXPECT_EQ(in.stream, nullptr);
}

}  // namespace

// File images: whole and partial images, zero padding, write-back over the
// start of the file, and the failures, which leave no file descriptor open.

#include "util/crv_mmap.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kit/catch_helper.h"
#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"

namespace {

// A file that cannot be opened reads as an empty string, so callers compare the size first.
std::string readAll(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

/* 0, 1, 2, ... as bytes. */
std::string countingBytes(int n) {
  std::string s;
  // The byte at index k is k + 1. For the lengths used here, at most 100, no byte is zero, so file
  // contents cannot be mistaken for padding.
  for (int i = 0; i < n; ++i) s.push_back((char)(i + 1));
  return s;
}

class FileImage : public ::testing::Test {
 protected:
  template <typename F>
  bool throws(F fn, std::string* message) {
    // The image functions take no record, so a throw finds its way through the one bound to the
    // thread.
    BoundRecord bound(&threadData);
    LogCapture log;
    return crvThrows(&threadData, fn, message);
  }
  THREAD_DATA threadData{};
  TempDir dir;
};

TEST_F(FileImage, AReadImageHoldsTheWholeFile) {
  const std::string path = dir.write("whole.bin", countingBytes(37));
  MMAP_READ_IMAGE image = crv_mmap_open_read_inmemory(path.c_str());
  ASSERT_EQ(image.size, 37u);
  EXPECT_EQ(std::string((const char*)image.data, image.size), countingBytes(37));
  crv_mmap_close_read_inmemory(image);
}

// A row gives the file's length, the size asked for, the size of the image and the file's length
// after the write-back. The last is the larger of file and image.
struct SizeCase {
  int fileBytes;
  unsigned requested;
  unsigned imageBytes;
  int fileBytesAfterWriteBack;
};

TEST_F(FileImage, AWritableImageKeepsOrGrowsTheFileButNeverShortensIt) {
  const SizeCase cases[] = {
      {100, 40, 40, 100}, /* the first 40 bytes; bytes 40 to 99 stay */
      {10, 16, 16, 16},   /* the whole file and 6 zeros; the file grows */
      {24, 0, 24, 24},    /* 0: the whole file */
      {24, 24, 24, 24},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileBytes) + " bytes, size " + std::to_string(c.requested));
    const std::string original = countingBytes(c.fileBytes);
    const std::string path = dir.write("image.bin", original);
    MMAP_WRITE_IMAGE image = crv_mmap_open_write_inmemory(path.c_str(), c.requested);
    ASSERT_EQ(image.size, c.imageBytes);
    // For a 10-byte file and size 16, bytes 0 to 9 are 1 to 10 and bytes 10 to 15 are zero.
    const unsigned char* bytes = (const unsigned char*)image.data;
    for (unsigned k = 0; k < image.size; ++k)
      ASSERT_EQ(bytes[k], k < (unsigned)c.fileBytes ? (unsigned char)(k + 1) : 0) << k;
    /* Changed in place, then written back. */
    for (unsigned k = 0; k < image.size; ++k) ((unsigned char*)image.data)[k] = (unsigned char)(0xA0 ^ k);
    crv_mmap_close_write_inmemory(image);

    const std::string after = readAll(path);
    ASSERT_EQ((int)after.size(), c.fileBytesAfterWriteBack);
    for (unsigned k = 0; k < after.size(); ++k) {
      // The new pattern has the top bit set for these sizes, so it differs from both the old bytes
      // and the padding. In the first row bytes 0 to 39 are new, and from 40 on the original must
      // still be there.
      const unsigned char expected = k < c.imageBytes ? (unsigned char)(0xA0 ^ k) : (unsigned char)original[k];
      ASSERT_EQ((unsigned char)after[k], expected) << k;
    }
  }
}

TEST_F(FileImage, FailuresThrowAndLeaveNoDescriptorOpen) {
  const std::string empty = dir.write("empty.bin", "");
  const std::string missing = dir.path() + "/missing.bin";
  struct FailCase {
    const char* what;
    std::function<void()> open;
    std::string message;
  };
  const FailCase cases[] = {
      {"empty, read", [&] { crv_mmap_open_read_inmemory(empty.c_str()); }, "Failed to read file data: " + empty + "\n"},
      {"empty, write", [&] { crv_mmap_open_write_inmemory(empty.c_str(), 0); },
       "Failed to read file data: " + empty + "\n"},
      {"empty, write with a size", [&] { crv_mmap_open_write_inmemory(empty.c_str(), 8); },
       "Failed to read file data: " + empty + "\n"},
      {"missing, read", [&] { crv_mmap_open_read_inmemory(missing.c_str()); },
       "Failed to open file " + missing + " for reading: " + strerror(ENOENT) + "\n"},
      {"missing, update mode", [&] { crv_mmap_open_write_inmemory(missing.c_str(), 4); },
       "Failed to open file " + missing + " for reading: " + strerror(ENOENT) + "\n"},
      /* a device has no length to read: refused, not read without end */
      {"a device", [&] { crv_mmap_open_read_inmemory("/dev/zero"); },
       "Failed to open file /dev/zero for reading: not a regular file\n"},
      {"a directory", [&] { crv_mmap_open_read_inmemory(dir.path().c_str()); },
       "Failed to open file " + dir.path() + " for reading: Is a directory\n"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = crvOpenDescriptors();
    std::string message;
    ASSERT_TRUE(throws(c.open, &message));
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(crvOpenDescriptors(), before);
  }
  EXPECT_EQ(access(missing.c_str(), F_OK), -1) << "the update mode never creates a file";
}

TEST_F(FileImage, AFailedWriteBackThrowsAndReleasesTheImage) {
  const std::string path = dir.write("limited.bin", countingBytes(4));
  const int before = crvOpenDescriptors();
  /* A file-size limit below the image makes the write-back fail (EFBIG, with
   * the signal it raises ignored). */
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  std::string message;
  bool thrown = throws(
      [&] {
        MMAP_WRITE_IMAGE image = crv_mmap_open_write_inmemory(path.c_str(), 4096);
        struct rlimit limit = saved;
        limit.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &limit);
        crv_mmap_close_write_inmemory(image);
      },
      &message);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  ASSERT_TRUE(thrown);
  EXPECT_EQ(message, "Failed to write back to file");
  EXPECT_EQ(crvOpenDescriptors(), before);
}

}  // namespace

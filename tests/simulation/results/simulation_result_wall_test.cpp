// The wall result writer: the encoder's fixed 32-bit forms byte by byte, the
// file of a run framed and decoded by python3-msgpack, and the failures.

#include "simulation/results/simulation_result_wall.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/document_reader_kit.h"
#include "kit/log_capture.h"
#include "kit/result_writer_fixture.h"

namespace {

// Builds the text one char at a time, so zero bytes stay in it where a C string literal would end.
// The cast keeps the low eight bits, so a value must lie in 0 to 255.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s += (char)v;
  return s;
}

// Takes the bit pattern with memcpy and shifts it out from the top byte down, which gives
// big-endian order whatever the host uses. For 0.5 the pattern is 0x3fe0000000000000, so the bytes
// are 3f e0 and six zeros.
std::string doubleBytes(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  std::string s;
  for (int k = 7; k >= 0; --k) s += (char)(u >> (8 * k));
  return s;
}

// Runs write on an all-zero buffer and copies the result by its length, because the bytes may hold
// zeros. The copy must come before crv_msgpack_free gives the memory back.
std::string encoded(const std::function<void(crv_msgpack_buffer*)>& write) {
  crv_msgpack_buffer b;
  memset(&b, 0, sizeof b);
  write(&b);
  EXPECT_EQ(b.failed, 0);
  std::string s((const char*)b.bytes, b.length);
  crv_msgpack_free(&b);
  return s;
}

TEST(WallEncoder, EveryValueTakesItsFixedThirtyTwoBitForm) {
  struct Case {
    const char* what;
    std::function<void(crv_msgpack_buffer*)> write;
    std::string expected;
  };
  // Counts and lengths take four bytes even where the format has a shorter form, as for the map of
  // 3. The larger count shows the byte order: 70000 is 0x11170, so its header ends in 00 01 11 70.
  const Case cases[] = {
      {"map of 3", [](crv_msgpack_buffer* b) { crv_msgpack_map(b, 3); }, bytes({0xdf, 0, 0, 0, 3})},
      {"empty map", [](crv_msgpack_buffer* b) { crv_msgpack_map(b, 0); }, bytes({0xdf, 0, 0, 0, 0})},
      {"array of 70000", [](crv_msgpack_buffer* b) { crv_msgpack_array(b, 70000); },
       bytes({0xdd, 0, 0x01, 0x11, 0x70})},
      {"int 1", [](crv_msgpack_buffer* b) { crv_msgpack_int32(b, 1); }, bytes({0xd2, 0, 0, 0, 1})},
      {"int -2", [](crv_msgpack_buffer* b) { crv_msgpack_int32(b, -2); }, bytes({0xd2, 0xff, 0xff, 0xff, 0xfe})},
      {"double 0.5", [](crv_msgpack_buffer* b) { crv_msgpack_double(b, 0.5); },
       bytes({0xcb, 0x3f, 0xe0, 0, 0, 0, 0, 0, 0})},
      {"double -200", [](crv_msgpack_buffer* b) { crv_msgpack_double(b, -200); }, "\xcb" + doubleBytes(-200)},
      {"true", [](crv_msgpack_buffer* b) { crv_msgpack_bool(b, 1); }, bytes({0xc3})},
      {"any nonzero", [](crv_msgpack_buffer* b) { crv_msgpack_bool(b, 7); }, bytes({0xc3})},
      {"false", [](crv_msgpack_buffer* b) { crv_msgpack_bool(b, 0); }, bytes({0xc2})},
      {"time", [](crv_msgpack_buffer* b) { crv_msgpack_str(b, "time"); }, bytes({0xdb, 0, 0, 0, 4}) + "time"},
      {"empty text", [](crv_msgpack_buffer* b) { crv_msgpack_str(b, ""); }, bytes({0xdb, 0, 0, 0, 0})},
      {"absent text", [](crv_msgpack_buffer* b) { crv_msgpack_str(b, nullptr); }, bytes({0xdb, 0, 0, 0, 0})},
      {"prefix of a 6-byte object",
       [](crv_msgpack_buffer* b) {
         // The prefix reserves four bytes and returns their place; patching then stores how many
         // bytes followed them, not counting the four themselves. The text "a" takes 1 + 4 + 1 = 6
         // bytes.
         const size_t at = crv_msgpack_length_prefix(b);
         crv_msgpack_str(b, "a");
         crv_msgpack_patch_length(b, at);
       },
       bytes({0, 0, 0, 6, 0xdb, 0, 0, 0, 1}) + "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.write), c.expected) << c.what;

  /* a long text grows the buffer and keeps every byte */
  const std::string longText(100000, 'q');
  // The length 100000 is 0x186a0, so the header alone shows three nonzero length bytes.
  EXPECT_EQ(encoded([&](crv_msgpack_buffer* b) { crv_msgpack_str(b, longText.c_str()); }),
            bytes({0xdb, 0, 0x01, 0x86, 0xa0}) + longText);
}


uint32_t uint32Be(const std::string& s, size_t at) {
  uint32_t u = 0;
  // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and overwrite
  // the higher bits. The caller must make sure that four bytes follow at.
  for (int k = 0; k < 4; ++k) u = (u << 8) | (unsigned char)s[at + k];
  return u;
}

/* The frames after the magic, by their length prefixes; empty when a prefix
 * runs past the end. */
std::vector<std::string> framesOf(const std::string& file) {
  std::vector<std::string> frames;
  // The magic "recon:wall:v01" is 14 characters long, so the first length prefix starts here.
  size_t at = 14;
  while (at + 4 <= file.size()) {
    const uint32_t n = uint32Be(file, at);
    if (at + 4 + n > file.size()) return {};
    frames.push_back(file.substr(at + 4, n));
    at += 4 + n;
  }
  // One to three left-over bytes, or a file shorter than the magic, also give an empty result,
  // which then fails the frame count the tests assert first.
  if (at != file.size()) return {};
  return frames;
}

// Writes a whole run to a fresh directory before the test body starts, so the bodies just read the
// file. The members are destroyed in reverse order: run goes before the directory its file lies
// in.
class WallFileOfPomvik : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run.ok());
    file = dir.path() + "/Pomvik2.PomvikFlat_res.wall";
    // The run's calls return the text of the raised error, so an empty string means success.
    ASSERT_EQ(run.write("wall", file), "");
  }
  LogCapture log;
  TempDir dir;
  WriterRun run{RunModel::Pomvik, "V1"}; /* the filter does not reach this format */
  std::string file;
};

TEST_F(WallFileOfPomvik, MagicFramesAndTheFirstRowByteForByte) {
  const std::string bytes_ = crvReadFile(file);
  ASSERT_GT(bytes_.size(), 18u);
  EXPECT_EQ(bytes_.substr(0, 14), "recon:wall:v01");
  const std::vector<std::string> frames = framesOf(bytes_);
  ASSERT_EQ(frames.size(), 1u + 2u + 11u); /* header, two parameter rows, a row per point */

  /* {"params": [start, E1, E2, R]} with the values after the initialization */
  const std::string params = bytes({0xdf, 0, 0, 0, 1, 0xdb, 0, 0, 0, 6}) + "params" + bytes({0xdd, 0, 0, 0, 4});
  // The two rows differ in their first value alone, the time column, which is 0 and then 1. The
  // parameters E1, E2 and R stay at 0.5, 1 and 1.
  EXPECT_EQ(frames[1], params + "\xcb" + doubleBytes(0) + "\xcb" + doubleBytes(0.5) + "\xcb" + doubleBytes(1) + "\xcb" +
                           doubleBytes(1));
  EXPECT_EQ(frames[2], params + "\xcb" + doubleBytes(1) + "\xcb" + doubleBytes(0.5) + "\xcb" + doubleBytes(1) + "\xcb" +
                           doubleBytes(1));
  /* {"continuous": [time, V1, V2, der(V1), der(V2), p1, p2, q1]} at t = 0 */
  std::string first = bytes({0xdf, 0, 0, 0, 1, 0xdb, 0, 0, 0, 10}) + "continuous" + bytes({0xdd, 0, 0, 0, 8});
  // With E1 = 0.5, E2 = 1 and R = 1, der(V1) is (-0.5 * 200 + 1 * 50) / 1 = -50, and q1 has the
  // same value. q2 has no column, since the header lists it as an alias.
  for (double v : {0.0, 200.0, 50.0, -50.0, 50.0, 100.0, 50.0, -50.0}) first += "\xcb" + doubleBytes(v);
  EXPECT_EQ(frames[3], first);
}

TEST_F(WallFileOfPomvik, PythonsMsgpackReadsTheHeader) {
  CRV_REQUIRE_PYTHON("msgpack");
  WallFile wall;
  std::string error;
  ASSERT_TRUE(readWallWithMsgpack(file, &wall, &error)) << error;
  EXPECT_EQ(wall.headerKeys, (std::vector<std::string>{"fmeta", "tabs", "objs", "params", "continuous"}));
  for (const char* table : {"params", "continuous"})
    EXPECT_EQ(wall.tableKeys[table], (std::vector<std::string>{"tmeta", "sigs", "als", "vmeta"})) << table;
  EXPECT_EQ(wall.sigs["continuous"],
            (std::vector<std::string>{"time", "V1", "V2", "der(V1)", "der(V2)", "p1", "p2", "q1"}));
  EXPECT_EQ(wall.aliases["continuous"], (std::map<std::string, std::string>{{"q2", "q1 inv #2"}}));
  EXPECT_EQ(wall.sigs["params"], (std::vector<std::string>{"time", "E1", "E2", "R"}));
  EXPECT_TRUE(wall.aliases["params"].empty());
  EXPECT_EQ(wall.descriptions["continuous"].size(), 8u);
  EXPECT_EQ(wall.descriptions["continuous"]["time"], "Time #1");
  EXPECT_EQ(wall.descriptions["params"].size(), 4u);
  std::vector<std::string> frames = {"params", "params"};
  // Two parameter frames and eleven points make 13 names; the header frame is not among them, so
  // this is one less than the 14 frames counted in the raw file.
  frames.resize(13, "continuous");
  EXPECT_EQ(wall.frameTables, frames);
}

TEST(WallFileOfKit, IntegersBooleansTextsAndEveryKindOfAlias) {
  CRV_REQUIRE_PYTHON("msgpack");
  LogCapture log;
  WriterRun run(RunModel::Kit);
  ASSERT_TRUE(run.ok());
  TempDir dir;
  const std::string file = dir.path() + "/kit.wall";
  ASSERT_EQ(run.write("wall", file), "");
  /* point 0: i = -5 as an int32, b0 false, b1 true, the empty text */
  const std::vector<std::string> frames = framesOf(crvReadFile(file));
  ASSERT_EQ(frames.size(), 14u);
  // In two's complement -5 is 0xfffffffb. The tail has 5 + 1 + 1 + 5 = 12 bytes: the integer, the
  // two booleans and the empty text.
  const std::string tail = bytes({0xd2, 0xff, 0xff, 0xff, 0xfb, 0xc2, 0xc3, 0xdb, 0, 0, 0, 0});
  // Keeps the subtraction in the next line from wrapping below zero. The reals come first in the
  // row, so comparing the end alone leaves them out.
  ASSERT_GT(frames[3].size(), tail.size());
  EXPECT_EQ(frames[3].substr(frames[3].size() - tail.size()), tail);

  WallFile wall;
  std::string error;
  ASSERT_TRUE(readWallWithMsgpack(file, &wall, &error)) << error;
  EXPECT_EQ(wall.sigs["continuous"],
            (std::vector<std::string>{"time", "x", "der(x)", "y", "h", "i", "b0", "b1", "s\"q"}));
  // Negated aliases carry "inv" for reals, integers and booleans alike, while plain ones, such as
  // the alias of time, name just their target.
  EXPECT_EQ(wall.aliases["continuous"],
            (std::map<std::string, std::string>{
                {"my", "y inv #2"}, {"at", "time #1"}, {"mi", "i inv #2"}, {"nb", "b0 inv #2"}, {"sa", "s\"q #1"}}));
  EXPECT_EQ(wall.sigs["params"], (std::vector<std::string>{"time", "P", "IP", "BP", "SP"}));
  EXPECT_EQ(wall.aliases["params"], (std::map<std::string, std::string>{{"aP", "P #1"}, {"aBP", "BP #1"}}));
  EXPECT_EQ(wall.descriptions["continuous"]["y"], "the output #1");
  // Quotes arrive unescaped in names and descriptions, as the encoder stores texts by length and
  // needs no delimiter.
  EXPECT_EQ(wall.descriptions["continuous"]["s\"q"], "a \"text\" #1");
  EXPECT_EQ(wall.descriptions["continuous"]["x"], " #1");
}

/* ------------------------------------------------------------ failures */

class WallFailure : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(run.ok()); }
  void TearDown() override {
    // The writer is freed before the record is reset, because the reset would drop the pointer to
    // its storage. Tests that freed it themselves rely on a further free doing nothing.
    run.freeWriter();
    crv_reset_sim_result();
  }
  // Valid only while the wall writer is the one in sim_result; null once the writer has been
  // freed.
  wall_storage* storage() { return (wall_storage*)sim_result.storage; }
  LogCapture log;
  TempDir dir;
  WriterRun run{RunModel::Pomvik};
};

TEST_F(WallFailure, AFileThatCannotBeOpenedRaisesWithItsName) {
  const std::string path = dir.path() + "/no/such/dir/r.wall";
  EXPECT_EQ(run.init("wall", path), "Cannot open File " + path + " for writing");
  // After the failed init the remaining calls of a run must stay silent, so that the first error
  // is the one reported. The second free finds null storage.
  EXPECT_EQ(run.writeParameters(), "");
  EXPECT_EQ(run.emit(0), "");
  EXPECT_EQ(run.freeWriter(), "");
  EXPECT_EQ(sim_result.storage, nullptr);
  EXPECT_EQ(run.freeWriter(), "");
}

// /dev/full can be opened but refuses written data, so the header has to reach the device within
// init for the error to show there. The storage survives for free to release, and its null stream
// turns emit into a no-op.
TEST_F(WallFailure, AHeaderThatCannotBeWrittenRaisesAtInit) {
  EXPECT_EQ(run.init("wall", "/dev/full"), "Error while writing mat file /dev/full");
  ASSERT_NE(storage(), nullptr);
  EXPECT_EQ(storage()->stream, nullptr);
  EXPECT_EQ(run.emit(0), "");
  EXPECT_EQ(run.freeWriter(), "");
  EXPECT_EQ(sim_result.storage, nullptr);
}

// Swaps the descriptor beneath an open stream, so the writer keeps its FILE pointer and buffered
// data while later flushes go to the full device. Closing the extra descriptor afterwards leaves
// the duplicate in place.
void makeFull(FILE* stream) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ASSERT_GE(dup2(full, fileno(stream)), 0);
  close(full);
}

TEST_F(WallFailure, AFullDiskIsFoundAtEmitOrAtFree) {
  const std::string file = dir.path() + "/full.wall";
  /* rows that fit the stream's buffer fail only when it is closed */
  ASSERT_EQ(run.init("wall", file), "");
  EXPECT_EQ(run.writeParameters(), "");
  makeFull(storage()->stream);
  EXPECT_EQ(run.emit(0), "");
  // Closing the stream flushes the row and meets the full device. The storage must be released
  // even though free raises, or a second free would touch a closed stream.
  EXPECT_EQ(run.freeWriter(), "Error while writing file " + file);
  EXPECT_EQ(sim_result.storage, nullptr);

  /* more rows: the emit whose row reaches the device raises */
  ASSERT_EQ(run.init("wall", file), "");
  makeFull(storage()->stream);
  std::string error;
  // The loop goes round the run's points again and again; the limit of 100000 ends it if no emit
  // raises.
  int emitted = 0;
  while ((error = run.emit(emitted % WriterRun::kPoints)).empty() && emitted < 100000) ++emitted;
  EXPECT_EQ(error, "Error while writing file " + file);
  // A row takes 4 + 5 + 15 + 5 + 8 * 9 = 101 bytes with its prefix, so several fit in the stream's
  // buffer before one has to be flushed.
  EXPECT_GT(emitted, 1);
  // The emit that raises also closes the stream, which is why the later emit and free have nothing
  // more to report.
  EXPECT_EQ(storage()->stream, nullptr);
  EXPECT_EQ(run.emit(0), "");
  EXPECT_EQ(run.freeWriter(), "");
}

TEST_F(WallFailure, AClosedStreamIsFoundAtFree) {
  const std::string file = dir.path() + "/closed.wall";
  ASSERT_EQ(run.init("wall", file), "");
  EXPECT_EQ(run.emit(0), "");
  // Closes the descriptor behind the stream's back, so the buffered row cannot be flushed. Nothing
  // may open a file before the free, as it could be given the same descriptor number.
  ASSERT_EQ(close(fileno(storage()->stream)), 0);
  EXPECT_EQ(run.freeWriter(), "Error while writing file " + file);
  EXPECT_EQ(sim_result.storage, nullptr);
}

}  // namespace

// The interactive result stream on a loopback listener: the messages byte for
// byte, the counts and names of every type, empty texts, a run without a
// port, and a listener that goes away in the middle of the run.

#include "simulation/results/simulation_result_ia.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/log_capture.h"
#include "kit/loopback_peer.h"
#include "kit/result_writer_fixture.h"
#include "simulation/status_port.h"

namespace {

// Shifting the value out byte by byte gives little-endian text on a host of either byte order: 72
// becomes 48 00 00 00 in hex.
std::string le32(uint32_t v) {
  std::string s;
  for (int k = 0; k < 4; ++k) s += (char)(v >> (8 * k));
  return s;
}

// The memcpy takes the bit pattern rather than a rounded text of the number, so a comparison of
// streams also tells -0.0 from 0.0.
std::string le64(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  std::string s;
  for (int k = 0; k < 8; ++k) s += (char)(u >> (8 * k));
  return s;
}

class IaStreamTest : public ::testing::Test {
 protected:
  // The port and its open flag are globals shared by the tests; one left open by an earlier test
  // would let a run send where none is expected.
  void SetUp() override { ASSERT_EQ(sim_communication_port_open, 0); }
  void TearDown() override {
    crv_close_status_port();
    sim_communication_port.close();
    sim_communication_port_open = 0;
    crv_reset_sim_result();
  }
  LogCapture log;
};

TEST_F(IaStreamTest, ThePomvikRunByteForByte) {
  WriterRun run(RunModel::Pomvik);
  ASSERT_TRUE(run.ok());
  std::string error;
  const std::string bytes = streamRun(run, &error);
  ASSERT_EQ(error, "");

  const char* const names[9] = {"time", "V1", "V2", "der(V1)", "der(V2)", "p1", "p2", "q1", "q2"};
  // Four counts open the payload, in the order reals, integers, booleans, strings; this model has
  // nine reals, time included, and nothing else.
  std::string namesPayload = le32(9) + le32(0) + le32(0) + le32(0);
  for (const char* n : names) namesPayload += std::string(n) + '\0';
  // 16 bytes of counts, then the names with their zero bytes: 5 for time, 6 for V1 and V2, 16 for
  // the two derivatives, 12 for p1 to q2.
  ASSERT_EQ(namesPayload.size(), 16u + 39u);
  std::string first = std::string(1, '\4') + le32(72);
  for (double v : {0.0, 200.0, 50.0, -50.0, 50.0, 100.0, 50.0, -50.0, 50.0}) first += le64(v);
  // A message is one type byte, a four-byte payload length and the payload, hence the 5 added per
  // message in the sums below.
  const std::string head = std::string(1, '\2') + le32((uint32_t)namesPayload.size()) + namesPayload + first;
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  EXPECT_EQ(bytes.substr(bytes.size() - 5), std::string("\6\0\0\0\0", 5)); /* the end, an empty payload */
  // Names, eleven rows of nine doubles and the end: 5 + 55 + 11 * 77 + 5 = 912 bytes.
  EXPECT_EQ(bytes.size(), 5 + namesPayload.size() + 11 * (5 + 72) + 5);

  IaStream stream;
  ASSERT_TRUE(readIa(bytes, &stream, &error)) << error;
  // Thirteen messages: the names (2), eleven rows (4) and the end (6).
  std::vector<int> types(13, 4);
  types.front() = 2;
  types.back() = 6;
  EXPECT_EQ(stream.types, types);
  for (size_t m = 1; m + 1 < stream.lengths.size(); ++m) EXPECT_EQ(stream.lengths[m], 72u);
  const std::vector<double>& q1 = stream.values.numbers["q1"];
  const std::vector<double>& q2 = stream.values.numbers["q2"];
  ASSERT_EQ(q1.size(), 11u);
  for (size_t k = 0; k < q1.size(); ++k) EXPECT_EQ(q2[k], -q1[k]) << k;
}

TEST_F(IaStreamTest, EveryTypeInItsOrderAndEmptyTextsAsOneZeroByte) {
  WriterRun run(RunModel::Kit);
  ASSERT_TRUE(run.ok());
  std::string error;
  const std::string bytes = streamRun(run, &error);
  ASSERT_EQ(error, "");
  IaStream stream;
  ASSERT_TRUE(readIa(bytes, &stream, &error)) << error;
  /* aliases of parameters (aP, aBP) are never sent */
  EXPECT_EQ(stream.counts[0], 7);
  // Aliases count under their own type: mi beside i here, and nb beside b0 and b1 in the next
  // count.
  EXPECT_EQ(stream.counts[1], 2);
  EXPECT_EQ(stream.counts[2], 3);
  EXPECT_EQ(stream.counts[3], 2);
  EXPECT_EQ(stream.names, (std::vector<std::string>{"time", "x", "der(x)", "y", "h", "my", "at", "i", "mi", "b0", "b1",
                                                    "nb", "s\"q", "sa"}));
  ASSERT_EQ(stream.lengths.size(), 13u);
  // The part of a row that does not depend on texts: seven doubles, two int32 and three one-byte
  // booleans, 67 bytes.
  const size_t fixed = 8 * 7 + 4 * 2 + 3;
  EXPECT_EQ(stream.lengths[1], fixed + 2);      /* "" twice: one zero byte each */
  EXPECT_EQ(stream.lengths[2], fixed + 2 * 6);  /* "plain" */
  EXPECT_EQ(stream.lengths[3], fixed + 2 * 15); /* he said "a, b" */

  /* point 1 byte for byte: booleans one byte each, integers int32 */
  const double y = exp(-0.1) / 3;
  std::string expected = std::string(1, '\4') + le32((uint32_t)(fixed + 12));
  for (double v : {0.1, 1 + 0.1, 1.0, y, 100.0, -y, 0.1}) expected += le64(v);
  // i is -4 and its negated alias mi is 4; b0 is 1, so nb is 0. The explicit lengths keep the zero
  // bytes, at which a plain literal would be cut.
  expected += le32((uint32_t)-4) + le32(4) + std::string("\1\0\0", 3) + std::string("plain\0plain\0", 12);
  // Skips the names message and the row of point 0, each with its five-byte header.
  size_t at = 5 + stream.lengths[0] + 5 + stream.lengths[1];
  EXPECT_EQ(bytes.substr(at, expected.size()), expected);
}

TEST_F(IaStreamTest, WithoutAPortNothingIsSentAndNothingFails) {
  WriterRun run(RunModel::Pomvik);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.write("ia", ""), "");
  EXPECT_EQ(sim_communication_port_open, 0);
  EXPECT_EQ(log.take(), "");
}

TEST_F(IaStreamTest, AListenerThatGoesAwayEndsTheStreamWithOneWarning) {
  WriterRun run(RunModel::Pomvik);
  ASSERT_TRUE(run.ok());
  LoopbackPeer::Behaviour leaves;
  leaves.closeAfter = 5 + 55 + 2 * 77; /* the names and two rows */
  LoopbackPeer peer(leaves);
  ASSERT_EQ(crv_open_status_port(peer.port()), 1);
  ASSERT_EQ(run.init("ia", ""), "");
  EXPECT_EQ(run.writeParameters(), "");
  EXPECT_EQ(run.emit(0), "");
  EXPECT_EQ(run.emit(1), "");
  ASSERT_TRUE(peer.waitClosed(5000));
  /* the connection's loss shows at one of the next sends */
  int emitted = 0;
  // After the peer has closed, the system may still accept a send before the reset arrives, so the
  // loss is polled for; the bound of 2000 keeps a stream that never notices from hanging the test.
  while (sim_communication_port_open && emitted < 2000) {
    ASSERT_EQ(run.emit(emitted % WriterRun::kPoints), "");
    ++emitted;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(sim_communication_port_open, 0);
  // Losing the connection closes the port but keeps the storage, with lost set, until freeWriter.
  ASSERT_NE(sim_result.storage, nullptr);
  EXPECT_EQ(((ia_storage*)sim_result.storage)->lost, 1);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(run.emit(k), ""); /* the run goes on */
  EXPECT_EQ(run.freeWriter(), "");
  EXPECT_EQ(sim_result.storage, nullptr);
  // One warning in all, although at least five more rows were emitted after the loss.
  EXPECT_EQ(log.take(), logLine("stdout", "warning",
                                "The interactive result stream ends: the controlling program closed the connection"));
  EXPECT_EQ(peer.received().size(), leaves.closeAfter);
}

}  // namespace

/*
 * Exercises the status port over a real loopback connection: each connected test opens the port
 * towards a LoopbackPeer, sends text lines or binary messages and compares the bytes the peer got
 * with a literal expectation. The handle sim_communication_port and the switch
 * sim_communication_port_open are globals shared by every test, so the fixture checks the switch
 * before a test and resets both after it. Tests that compare a whole stream end the connection
 * before they read peer.received(). The later tests cover refused connections, peers that close
 * early and peers that send data back.
 */
#include "simulation/status_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kit/loopback_peer.h"

namespace {

// Takes unsigned values so that bytes above 0x7f can be listed without a narrowing error, and
// builds a string that may hold zero bytes.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s += static_cast<char>(v);
  return s;
}

class StatusPort : public ::testing::Test {
 protected:
  // A nonzero switch here means that an earlier test left the port open, and the fatal assertion
  // then keeps the test body from running on that state.
  void SetUp() override { ASSERT_EQ(sim_communication_port_open, 0); }
  // Runs after a failed ASSERT too. One test turns the switch off while the handle is still
  // connected, so the handle and the switch are reset separately and the next SetUp finds 0.
  void TearDown() override {
    crv_close_status_port();
    sim_communication_port.close();
    sim_communication_port_open = 0;
  }
};

TEST_F(StatusPort, ProgressLinesArriveByteForByte) {
  LoopbackPeer peer;
  ASSERT_EQ(crv_open_status_port(peer.port()), 1);
  EXPECT_EQ(sim_communication_port_open, 1);
  communicateStatus("Starting", 0.0);
  communicateStatus("Running", (0.5 - 0.0) / (1.0 - 0.0));
  // The fraction is sent in ten-thousandths: 0.99999 gives 9999.9 and is cut to 9999. Rounding
  // would give 10000, the same number as the finished run.
  communicateStatus("Running", 0.99999); /* truncated, not rounded */
  communicateStatus("Finished", 1.0);
  crv_close_status_port();
  EXPECT_EQ(sim_communication_port_open, 0);
  EXPECT_EQ(peer.received(), "0 Starting\n5000 Running\n9999 Running\n10000 Finished\n");
}

TEST_F(StatusPort, FractionsAreTruncatedTowardsZeroAndKeptInRange) {
  // Truncation goes towards zero, not down: -0.00019 scales to -1.9 and prints -1, where rounding
  // down would print -2. The range is that of a 32-bit int rather than 0 to 10000, so 2.5 passes
  // through as 25000, the huge values stop at the int limits, and NaN becomes 0.
  struct Case {
    double fraction;
    const char* line;
  } cases[] = {
      {0.00005, "0 p\n"},
      {0.12345678, "1234 p\n"},
      {-0.00019, "-1 p\n"},
      {-0.5, "-5000 p\n"},
      {2.5, "25000 p\n"},
      {std::numeric_limits<double>::quiet_NaN(), "0 p\n"},
      {std::numeric_limits<double>::infinity(), "2147483647 p\n"},
      {-1e300, "-2147483648 p\n"},
  };
  std::string expected;
  LoopbackPeer peer;
  ASSERT_EQ(crv_open_status_port(peer.port()), 1);
  for (const Case& c : cases) {
    communicateStatus("p", c.fraction);
    expected += c.line;
  }
  /* A phase name longer than any line buffer arrives whole. */
  const std::string longPhase(500, 'L');
  communicateStatus(longPhase.c_str(), 1.0);
  expected += "10000 " + longPhase + "\n";
  crv_close_status_port();
  EXPECT_EQ(peer.received(), expected);
}

// A binary message is one type byte, the payload length as four little-endian bytes, then the
// payload itself. The expected strings below spell out that layout.
TEST_F(StatusPort, BinaryMessagesArriveByteForByte) {
  LoopbackPeer peer;
  ASSERT_EQ(crv_open_status_port(peer.port()), 1);

  /* Names: four int32 counts, then zero-terminated names. */
  char names[16 + 13];
  char* at = names;
  // Each encoder returns the position after what it wrote, so four counts of 4 bytes leave the
  // pointer at names + 16, where the names begin.
  for (int32_t count : {2, 1, 0, 0}) at = crv_put_int32_le(at, count);
  // The literal holds 12 written characters and its own terminator, 13 in all. Only the first 10,
  // the three names with their zeros, belong to the message.
  memcpy(at, "time\0V1\0n\0\0\0", 13);
  // The length is 16 + 10 = 26, seen as 0x1a in the expected header. The last three bytes of the
  // buffer must not go out.
  communicateMsg(2, 16 + 10, names);
  /* Values: doubles, then an int32. */
  char values[8 + 8 + 4];
  at = crv_put_double_le(values, 0.5);
  at = crv_put_double_le(at, -1.5);
  at = crv_put_int32_le(at, -2);
  EXPECT_EQ(at, values + sizeof values);
  communicateMsg(4, sizeof values, values);
  /* End: no payload, five bytes; only the low 8 bits of the type go out. */
  communicateMsg(6, 0, nullptr);
  communicateMsg(0x1ff, 0, "");
  /* A length beyond one byte. */
  const std::string big(300, 'b');
  communicateMsg(9, static_cast<int>(big.size()), big.data());
  crv_close_status_port();

  std::string expected = bytes({0x02, 0x1a, 0x00, 0x00, 0x00,  //
                                0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  // The explicit length keeps the embedded zeros; built from the bare literal, the string would
  // end after "time".
  expected += std::string("time\0V1\0n\0", 10);
  expected += bytes({0x04, 0x14, 0x00, 0x00, 0x00,                    //
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x3f,  // 0.5
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0xbf,  // -1.5
                     0xfe, 0xff, 0xff, 0xff});                        // -2
  expected += bytes({0x06, 0x00, 0x00, 0x00, 0x00});
  expected += bytes({0xff, 0x00, 0x00, 0x00, 0x00});
  // 300 is 0x012c, so the length bytes are 2c 01 00 00. A length cut to one byte would arrive as
  // 2c alone.
  expected += bytes({0x09, 0x2c, 0x01, 0x00, 0x00}) + big;
  EXPECT_EQ(peer.received(), expected);
}

TEST_F(StatusPort, EncodersWriteLittleEndianWidths) {
  char b[8];
  EXPECT_EQ(crv_put_uint32_le(b, 0x01020304u), b + 4);
  EXPECT_EQ(std::string(b, 4), bytes({0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(crv_put_uint32_le(b, 0xffffffffu), b + 4);
  EXPECT_EQ(std::string(b, 4), bytes({0xff, 0xff, 0xff, 0xff}));
  // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
  // would not be an int expression.
  EXPECT_EQ(crv_put_int32_le(b, -2147483647 - 1), b + 4);
  EXPECT_EQ(std::string(b, 4), bytes({0x00, 0x00, 0x00, 0x80}));
  EXPECT_EQ(crv_put_double_le(b, 1.0), b + 8);
  EXPECT_EQ(std::string(b, 8), bytes({0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
  crv_put_double_le(b, 500.0 / 3.0); /* 0x4064d55555555555 */
  EXPECT_EQ(std::string(b, 8), bytes({0x55, 0x55, 0x55, 0x55, 0x55, 0xd5, 0x64, 0x40}));
}

TEST_F(StatusPort, NothingIsSentWhileTheSwitchIsOff) {
  /* Never opened: no handle, and nothing fails. */
  EXPECT_EQ(sim_communication_port.sock, -1);
  communicateStatus("Starting", 0.0);
  communicateMsg(2, 3, "abc");
  communicateMsg(6, 0, nullptr);
  EXPECT_EQ(sim_communication_port_open, 0);

  /* Connected, but the switch is off: the switch alone decides. */
  LoopbackPeer peer;
  ASSERT_EQ(crv_open_status_port(peer.port()), 1);
  sim_communication_port_open = 0;
  communicateStatus("Running", 0.5);
  communicateMsg(4, 3, "abc");
  // The connection was never closed, so turning the switch back on is enough to send again without
  // opening a second time.
  sim_communication_port_open = 1;
  communicateStatus("Finished", 1.0);
  crv_close_status_port();
  EXPECT_EQ(peer.received(), "10000 Finished\n");
}

TEST_F(StatusPort, MalformedMessagesSendNothing) {
  LoopbackPeer peer;
  ASSERT_EQ(crv_open_status_port(peer.port()), 1);
  communicateMsg(4, -1, "abc");
  communicateMsg(4, 3, nullptr);
  // Only a few bytes stand behind the pointer, so the length has to be refused before the payload
  // is read. Adding the five header bytes to this length would also overflow an int.
  communicateMsg(4, std::numeric_limits<int>::max(), "abc");
  communicateStatus(nullptr, 0.0);
  EXPECT_EQ(sim_communication_port_open, 1);
  crv_close_status_port();
  // The null phase name is the one call that sends something: a line with an empty name. The three
  // binary messages leave no trace, and the port stays open.
  EXPECT_EQ(peer.received(), "0 \n");
}

TEST_F(StatusPort, RefusingPortLeavesItClosedAndSaysWhy) {
  RefusingPort refusing;
  EXPECT_EQ(crv_open_status_port(refusing.port()), 0);
  EXPECT_EQ(sim_communication_port_open, 0);
  EXPECT_STREQ(crv_socket_last_error(), "Connection refused");
  EXPECT_EQ(sim_communication_port.sock, -1); /* no handle left behind */
  communicateStatus("Starting", 0.0);
  communicateMsg(6, 0, nullptr);
  EXPECT_EQ(sim_communication_port_open, 0);
}

TEST_F(StatusPort, ConnectionGoesTo127001) {
  LoopbackPeer peer;
  ASSERT_EQ(crv_open_status_port(peer.port()), 1);
  sockaddr_in a{};
  socklen_t size = sizeof a;
  ASSERT_EQ(getpeername(sim_communication_port.sock, reinterpret_cast<sockaddr*>(&a), &size), 0);
  // Socket addresses are in network byte order while INADDR_LOOPBACK is in host order, hence the
  // conversion.
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(a.sin_port), peer.port());
  crv_close_status_port();
  EXPECT_EQ(sim_communication_port.sock, -1);
}

/* A controlling program that goes away early, or in the middle of a message:
 * the sends fail quietly, the port closes itself, and the process lives on
 * even with SIGPIPE at its default action. */
TEST_F(StatusPort, PeerClosingEarlyOrMidMessageDoesNotEndTheProcess) {
  void (*previous)(int) = signal(SIGPIPE, SIG_DFL);
  struct Case {
    const char* name;
    size_t closeAfter;
  } cases[] = {{"before anything", 0}, {"within a line", 3}, {"within a binary message", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer::Behaviour b;
    b.closeAfter = c.closeAfter;
    LoopbackPeer peer(b);
    ASSERT_EQ(crv_open_status_port(peer.port()), 1);
    communicateStatus("Starting", 0.0);
    communicateMsg(4, 8, "12345678");
    // The large sends must start after the peer has closed, so that they meet a dead connection.
    ASSERT_TRUE(peer.waitClosed(5000));
    const std::string block(1 << 20, 'v');
    // A send just after the peer closed can still succeed, because the kernel only buffers the
    // data; the error shows up in a later one. The loop therefore repeats large blocks until the
    // port turns its own switch off, for at most 50 rounds.
    for (int i = 0; i < 50 && sim_communication_port_open; ++i) {
      communicateMsg(4, static_cast<int>(block.size()), block.data());
      communicateStatus("Running", 0.5);
    }
    EXPECT_EQ(sim_communication_port_open, 0);
    EXPECT_EQ(sim_communication_port.sock, -1);
    /* Later messages are skipped as without a port. */
    communicateStatus("Finished", 1.0);
    const std::string got = peer.received();
    // The full text is the 11-byte line and the 5-byte header of the message with length 8. The
    // peer keeps just the first closeAfter bytes, so 3 leaves "0 S".
    EXPECT_EQ(got, std::string("0 Starting\n\x04\x08\0\0\0", 16).substr(0, c.closeAfter));
  }
  signal(SIGPIPE, previous);
}

/* The controlling program talks back with arbitrary bytes: the port reads
 * none of them, and its own messages still arrive intact. */
TEST_F(StatusPort, PeerSendingGarbageChangesNothing) {
  LoopbackPeer::Behaviour b;
  // 37 is odd, so 256 steps in a row produce each byte value once, zero and control bytes
  // included; 4096 steps go round 16 times.
  for (int i = 0; i < 4096; ++i) b.sendOnAccept += static_cast<char>((i * 37) & 0xff);
  // The length is 11 + 5 + 15 = 31. The literal is split because "\0" directly followed by "10"
  // would be read as the single octal escape \010.
  const std::string expected("0 Starting\n\x06\0\0\0\0" "10000 Finished\n", 31);
  /* The peer ends the connection itself once all arrived: closing first, the
   * port would answer the bytes it never read with a reset. */
  b.closeAfter = expected.size();
  LoopbackPeer peer(b);
  ASSERT_EQ(crv_open_status_port(peer.port()), 1);
  communicateStatus("Starting", 0.0);
  communicateMsg(6, 0, nullptr);
  communicateStatus("Finished", 1.0);
  ASSERT_TRUE(peer.waitClosed(5000));
  crv_close_status_port();
  EXPECT_EQ(peer.received(), expected);
}

}  // namespace

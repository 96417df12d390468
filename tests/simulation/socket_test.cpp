/*
 * Checks the Socket class against real kernel sockets on the loopback interface. TCP tests get
 * their connection from listenOnLoopback and connectedPair, or connect to a kit peer or port when
 * the far side has to close early or refuse. Each test creates a socket before it binds, connects
 * or accepts, and a failure shows as a false return, a byte count or the text of
 * crv_socket_last_error. Failures that end the process, and the test that gives up descriptor 0,
 * run in a child process whose exit code is the result.
 */
#include "simulation/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/loopback_peer.h"

namespace {

// Asks the kernel for the address instead of reading the object's addr field, so a test can
// compare the two. If getsockname fails, the zeroed address is returned and the test is marked as
// failed.
sockaddr_in localAddress(int fd) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
  return a;
}

std::string dotted(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

/* A listening server socket of the project on 127.0.0.1. */
void listenOnLoopback(Socket& server) {
  // Googletest's ASSERT macros need a function that returns void, so these helpers hand their
  // results back through reference parameters.
  ASSERT_TRUE(server.create());
  // Port 0 lets the kernel pick a free port, so test runs side by side don't collide. The chosen
  // number is read back with portOf.
  ASSERT_TRUE(server.bind(0));
  ASSERT_TRUE(server.listen());
}

// On a listening socket this must be read before accept, which overwrites addr with the peer's
// address. The port is kept in network byte order, hence ntohs.
int portOf(const Socket& s) { return ntohs(s.addr.sin_port); }

/* A connected pair on loopback: client -> server, accepted into conn. */
void connectedPair(Socket& server, Socket& client, Socket& conn) {
  listenOnLoopback(server);
  ASSERT_TRUE(client.create());
  // This returns before accept is called because the kernel completes the handshake and queues the
  // connection for the listener, so one thread can play both sides.
  ASSERT_TRUE(client.connect("127.0.0.1", portOf(server)));
  ASSERT_TRUE(server.accept(conn));
}

/* Keeps SIGPIPE at its default action (the end of the process) for a test,
 * so that only the sends' own care keeps it alive. */
class DefaultSigpipe {
 public:
  // signal returns the handler it replaces, which the destructor puts back, so later tests see the
  // earlier setting.
  DefaultSigpipe() { previous_ = signal(SIGPIPE, SIG_DFL); }
  ~DefaultSigpipe() { signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int);
};

TEST(Socket, ListenerIsBoundToLoopbackOnly) {
  Socket server;
  listenOnLoopback(server);
  const sockaddr_in bound = localAddress(server.sock);
  EXPECT_EQ(bound.sin_family, AF_INET);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(dotted(bound), "127.0.0.1");
  EXPECT_NE(bound.sin_port, 0);
  /* The object keeps the address it bound, with the chosen port. */
  EXPECT_EQ(server.addr.sin_port, bound.sin_port);
  EXPECT_EQ(server.addr.sin_addr.s_addr, bound.sin_addr.s_addr);
}

TEST(Socket, NewObjectHoldsNoHandleAndRefusesWork) {
  Socket s;
  // The empty mark is -1 and not 0, because 0 is a descriptor the kernel can hand out.
  EXPECT_EQ(s.sock, -1);
  EXPECT_FALSE(s.bind(0));
  EXPECT_FALSE(s.listen());
  EXPECT_FALSE(s.connect("127.0.0.1", 1));
  EXPECT_FALSE(s.send("x"));
  EXPECT_FALSE(s.sendBytes("x", 1));
  Socket target;
  EXPECT_FALSE(s.accept(target));
  EXPECT_EQ(s.sock, -1);
  EXPECT_EQ(target.sock, -1);
  // Closing an object that holds nothing counts as success, so callers need no check of their own.
  EXPECT_TRUE(s.close());
  EXPECT_EQ(s.sock, -1);
  EXPECT_EQ(s.cleanup(), 0);
}

TEST(Socket, PortsOutsideTheirRangeAreRefused) {
  Socket s;
  ASSERT_TRUE(s.create());
  // These values have to be refused before they are narrowed to 16 bits: -1 would turn into port
  // 65535, while 65536 and 1 << 20 would both turn into 0, which bind accepts.
  for (int port : {-1, 65536, 1 << 20}) {
    EXPECT_FALSE(s.bind(port)) << port;
    EXPECT_FALSE(s.connect("127.0.0.1", port)) << port;
  }
  // Port 0 is a valid request when binding but names no destination, so connect refuses it.
  EXPECT_FALSE(s.connect("127.0.0.1", 0));
}

TEST(Socket, ServerAndClientExchangeBothWays) {
  Socket server, client, conn;
  connectedPair(server, client, conn);
  EXPECT_GE(conn.sock, 0);
  /* The server's addr is the peer's: the client's own address. */
  const sockaddr_in clientAddress = localAddress(client.sock);
  EXPECT_EQ(dotted(server.addr), "127.0.0.1");
  EXPECT_EQ(server.addr.sin_port, clientAddress.sin_port);

  ASSERT_TRUE(client.send("hello"));
  std::string out;
  // Five bytes for "hello" shows that the terminating zero is not sent.
  EXPECT_EQ(conn.recv(out), 5);
  EXPECT_EQ(out, "hello");
  ASSERT_TRUE(conn.send(std::string("back")));
  EXPECT_EQ(client.recv(out), 4);
  EXPECT_EQ(out, "back");
}

TEST(Socket, DottedAddressesNeedNoLookupAndNamesAreLookedUp) {
  struct Case {
    const char* host;
    bool dotted;
  } cases[] = {{"127.0.0.1", true}, {"localhost", false}, {"", false}, {"127.0.0.x", false}};
  for (const Case& c : cases) {
    in_addr ip{};
    EXPECT_EQ(crv_socket_dotted_ipv4(c.host, &ip), c.dotted) << c.host;
    if (c.dotted) {
      EXPECT_EQ(ntohl(ip.s_addr), INADDR_LOOPBACK);
    }
  }
  for (const char* host : {"127.0.0.1", "localhost"}) {
    LoopbackPeer peer;
    Socket client;
    ASSERT_TRUE(client.create());
    EXPECT_TRUE(client.connect(host, peer.port())) << host;
    EXPECT_EQ(dotted(client.addr), "127.0.0.1") << host;
    client.close();
    EXPECT_TRUE(peer.received().empty());
    EXPECT_TRUE(peer.accepted()) << host;
  }
}

TEST(Socket, RefusingPortGivesFalseAndSaysWhy) {
  RefusingPort refusing;
  Socket client;
  ASSERT_TRUE(client.create());
  EXPECT_FALSE(client.connect("127.0.0.1", refusing.port()));
  // This is the system's own text for ECONNREFUSED, so the error of the failed connect must still
  // be the last one recorded.
  EXPECT_STREQ(crv_socket_last_error(), "Connection refused");
}

TEST(Socket, LongMessageArrivesInBoundedReceives) {
  Socket server, client, conn;
  connectedPair(server, client, conn);
  std::string message(3000, '\0');
  // The text holds no zero byte, since recv would cut it there, and repeating the alphabet makes
  // lost or swapped pieces show up in the final comparison.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(client.send(message));
  // The close lets recv return 0 once the queued bytes are read. With the connection left open,
  // the loop below would block after the last byte.
  client.close();
  std::string all, out;
  int calls = 0;
  for (int n; calls < 100 && (n = conn.recv(out)) > 0; ++calls) {
    EXPECT_LE(n, CRV_SOCKET_RECV_MAX);
    EXPECT_EQ(out.size(), static_cast<size_t>(n));
    all += out;
  }
  // Two receives cannot hold 3000 bytes while the bound is below 1500, so at least three are
  // expected.
  EXPECT_GE(calls, 3);
  EXPECT_EQ(all, message);
}

TEST(Socket, GarbageIsCutAtItsFirstZeroByte) {
  Socket server, client, conn;
  connectedPair(server, client, conn);
  // The braces add no terminator, so sizeof is 6. recv reports these 6 bytes as its count, yet the
  // text ends at the zero and holds just "ab".
  const char bytes[] = {'a', 'b', '\0', 'c', 'd', '\xff'};
  ASSERT_TRUE(client.sendBytes(bytes, sizeof bytes));
  std::string out = "old";
  EXPECT_EQ(conn.recv(out), 6);
  EXPECT_EQ(out, "ab");

  /* A flood of arbitrary bytes: every receive is bounded, nothing overruns. */
  std::string flood(5000, '\0');
  unsigned state = 12345;
  // A fixed seed makes the flood identical in each run. The arithmetic wraps in unsigned, and the
  // shift takes higher bits because the lowest bits of such a generator repeat quickly.
  for (char& c : flood) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  ASSERT_TRUE(client.sendBytes(flood.data(), static_cast<int>(flood.size())));
  client.close();
  size_t total = 0;
  for (int calls = 0, n; calls < 100 && (n = conn.recv(out)) > 0; ++calls) {
    EXPECT_LE(n, CRV_SOCKET_RECV_MAX);
    EXPECT_LE(out.size(), static_cast<size_t>(n));
    EXPECT_EQ(out.find('\0'), std::string::npos);
    // The total adds up the returned counts and not the text sizes, because bytes after a zero are
    // received but do not reach out.
    total += static_cast<size_t>(n);
  }
  EXPECT_EQ(total, flood.size());
}

TEST(Socket, PeerThatClosedGivesEmptyTextAndZero) {
  Socket server, client, conn;
  connectedPair(server, client, conn);
  client.close();
  std::string out = "old";
  EXPECT_EQ(conn.recv(out), 0);
  EXPECT_EQ(out, "");
}

TEST(Socket, SendToAPeerThatHasGoneFailsAndTheProcessLives) {
  DefaultSigpipe sigpipe;
  // With 0 the peer closes without reading. With 7 it reads part of the ten bytes sent and closes
  // with three unread.
  for (size_t readFirst : {size_t{0}, size_t{7}}) {
    LoopbackPeer::Behaviour b;
    b.closeAfter = readFirst;
    LoopbackPeer peer(b);
    Socket client;
    ASSERT_TRUE(client.create());
    ASSERT_TRUE(client.connect("127.0.0.1", peer.port()));
    if (readFirst > 0) {
      ASSERT_TRUE(client.send("0123456789"));
    }
    ASSERT_TRUE(peer.waitClosed(5000));
    const std::string block(1 << 16, 'z');
    bool failed = false;
    // The first sends can succeed after the peer has closed, because the kernel accepts the data
    // before the reset comes back. The loop therefore repeats until one fails, up to 200 blocks of
    // 65536 bytes.
    for (int i = 0; i < 200 && !failed; ++i) failed = !client.send(block);
    EXPECT_TRUE(failed) << readFirst;
    EXPECT_NE(std::string(crv_socket_last_error()), "");
    EXPECT_EQ(peer.received().size(), readFirst);
  }
}

TEST(Socket, AcceptClosesWhatTheTargetHeld) {
  Socket server, client, conn;
  listenOnLoopback(server);
  ASSERT_TRUE(conn.create());
  const int old = conn.sock;
  ASSERT_TRUE(client.create());
  ASSERT_TRUE(client.connect("127.0.0.1", portOf(server)));
  ASSERT_TRUE(server.accept(conn));
  // The numbers differ when the new connection is taken while the old descriptor is still open.
  // Closing first would free the number for reuse, and the next check could then find it open.
  EXPECT_NE(conn.sock, old);
  // fcntl with F_GETFD fails on a descriptor that is not open, which makes it a probe for a real
  // close.
  EXPECT_EQ(fcntl(old, F_GETFD), -1);
}

TEST(Socket, CloseReleasesTheHandleOnce) {
  Socket s;
  ASSERT_TRUE(s.create());
  const int fd = s.sock;
  EXPECT_TRUE(s.close());
  EXPECT_EQ(s.sock, -1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_TRUE(s.close());
}

TEST(Socket, DatagramsGoBothByAddressAndByName) {
  Socket receiver, sender;
  ASSERT_TRUE(receiver.UDP_create());
  ASSERT_TRUE(receiver.bind(0));
  EXPECT_EQ(dotted(localAddress(receiver.sock)), "127.0.0.1");
  ASSERT_TRUE(sender.UDP_create());
  std::string out;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    EXPECT_TRUE(sender.UDP_send(host, "ping", portOf(receiver)));
    // One thread is enough here too, as a datagram sent over loopback waits in the receiver's
    // queue.
    EXPECT_EQ(receiver.UDP_recv(out), 4);
    EXPECT_EQ(out, "ping");
  }
}

/* Descriptor 0 is a handle like any other. Run in a child, which may close
 * its standard input. */
int exchangeOverDescriptorZero() {
  // Returns 0 on success and a different code from 2 to 6 for each stage that fails, so the
  // child's exit status tells where it stopped.
  Socket server, client, conn;
  if (!server.create() || !server.bind(0) || !server.listen() || !client.create() ||
      !client.connect("127.0.0.1", portOf(server)))
    return 2;
  // The kernel gives out the lowest free number, so once 0 is closed the accepted connection
  // receives it.
  close(0);
  if (!server.accept(conn) || conn.sock != 0) return 3;
  if (!conn.send("x")) return 4;
  std::string out;
  if (client.recv(out) != 1 || out != "x") return 5;
  conn.close();
  return conn.sock == -1 && fcntl(0, F_GETFD) == -1 ? 0 : 6;
}

TEST(Socket, DescriptorZeroIsAValidHandle) {
  EXPECT_EXIT(_exit(exchangeOverDescriptorZero()), ::testing::ExitedWithCode(0), "");
}

/* The hard failures print their line on standard output and end the process
 * with 1. The child sends standard output to standard error, where the death
 * test looks. */
void fatalIn(const std::function<void()>& operation) {
  dup2(2, 1);
  operation();
  // _exit does not flush stdio buffers, so an operation that returns would otherwise lose its
  // output. Exit code 0 then fails the test, which wants 1.
  fflush(stdout);
  _exit(0);
}

void noDescriptorsLeft() {
  // A limit of zero makes the next socket call fail while descriptors already open keep working.
  // It is set in the child, so the test process keeps its own limit.
  rlimit none{0, 0};
  setrlimit(RLIMIT_NOFILE, &none);
}

/* A name no resolver asks anyone about: its label is too long for a query. */
const std::string kBadHost = "no such host " + std::string(64, 'x') + ".invalid";

TEST(Socket, HardFailuresPrintTheirLineAndExitWithOne) {
  struct Case {
    const char* name;
    std::function<void()> operation;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tcp socket", [] { noDescriptorsLeft(); Socket s; s.create(); }, "Failed to create a TCP socket!"},
      {"udp socket", [] { noDescriptorsLeft(); Socket s; s.UDP_create(); }, "Failed to creat a UDP socket!"},
      {"unknown host",
       [] { Socket s; s.create(); s.connect(kBadHost.c_str(), 80); },
       "Unknown host name: " + kBadHost + "!"},
      {"recv", [] { Socket s; std::string out; s.recv(out); }, "Error in Socket::recv"},
      {"udp unknown host",
       [] { Socket s; s.UDP_create(); s.UDP_send(kBadHost.c_str(), "data", 9); },
       "Socket::UDP_send: Unknown host address: " + kBadHost + "!"},
      {"udp send", [] { Socket s; s.UDP_send("127.0.0.1", "some data", 9); },
       "Socket::UDP_send: Could not send data: some data!"},
      {"udp recv", [] { Socket s; std::string out; s.UDP_recv(out); }, "Socket::UDP_recv: failed to receive data!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    /* The message and its line end. */
    std::string pattern;
    for (char ch : c.message) {
      // EXPECT_EXIT takes a regular expression, so special characters are escaped to match
      // literally: ".invalid" becomes "\.invalid".
      if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
      pattern += ch;
    }
    pattern += '\n';
    EXPECT_EXIT(fatalIn(c.operation), ::testing::ExitedWithCode(1), pattern);
  }
}

}  // namespace

#ifndef CRV_TEST_LOOPBACK_PEER_H
#define CRV_TEST_LOOPBACK_PEER_H
/* A controlling program for tests of the runtime's connections: a listener on
 * 127.0.0.1 (a port the system chooses) served by its own thread, written on
 * the plain system calls so that it does not share code with what it tests.
 * It takes one connection, optionally sends bytes first, then collects what
 * arrives until the peer closes, a byte limit is reached, or the deadline
 * passes; every wait is bounded by the deadline. */

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

class LoopbackPeer {
 public:
  struct Behaviour {
    /* Bytes sent to the connection as soon as it is accepted. */
    std::string sendOnAccept;
    /* The peer closes after this many bytes arrived. */
    size_t closeAfter = static_cast<size_t>(-1);
    /* Everything, from start to close, ends by then. */
    int deadlineMs = 5000;
  };

  LoopbackPeer() : LoopbackPeer(Behaviour{}) {}
  explicit LoopbackPeer(Behaviour behaviour);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int port() const { return port_; }
  /* Waits for the thread (at most until the deadline) and returns the bytes. */
  std::string received();
  /* Whether a connection was accepted (valid after received()). */
  bool accepted() const { return accepted_; }
  /* Whether the peer has closed its end (the limit was reached, or the
   * connection ended); a test may wait for it with a bound. */
  bool closed() const { return closed_; }
  bool waitClosed(int timeoutMs) const;

 private:
  void serve();

  Behaviour behaviour_;
  int listener_ = -1;
  int port_ = 0;
  std::string bytes_;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> closed_{false};
  std::thread thread_;
};

/* A port on 127.0.0.1 that refuses connections: bound, never listening, for
 * as long as the object lives. */
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

#endif

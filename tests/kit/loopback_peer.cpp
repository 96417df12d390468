/*
 * Plays one scripted TCP peer on the loopback address. The constructor listens before it starts
 * the thread, so a client may connect as soon as it returns. The thread accepts one connection,
 * sends its opening bytes, then reads until the byte limit, the client's close or the deadline.
 * bytes_ belongs to the thread until received joins it.
 */
#include "kit/loopback_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as waiting without limit.
int msLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

/* A socket bound to 127.0.0.1 at a port the system chooses. */
int boundLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("test peer: no socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t size = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    close(fd);
    throw std::runtime_error("test peer: cannot bind 127.0.0.1");
  }
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

LoopbackPeer::LoopbackPeer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
  listener_ = boundLoopback(&port_);
  if (listen(listener_, 1) != 0) {
    // A constructor that throws gets no destructor call, so the listener is closed here.
    close(listener_);
    throw std::runtime_error("test peer: cannot listen");
  }
  thread_ = std::thread([this] { serve(); });
}

LoopbackPeer::~LoopbackPeer() {
  // serve uses listener_, so the thread must end before the socket is closed.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

std::string LoopbackPeer::received() {
  if (thread_.joinable()) thread_.join();
  return bytes_;
}

bool LoopbackPeer::waitClosed(int timeoutMs) const {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!closed_ && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return closed_;
}

void LoopbackPeer::serve() {
  const auto end = Clock::now() + std::chrono::milliseconds(behaviour_.deadlineMs);
  pollfd waitFor{listener_, POLLIN, 0};
  if (poll(&waitFor, 1, msLeft(end)) <= 0) {
    // Set here too, so waitClosed need not sit out its timeout when no client came.
    closed_ = true;
    return;
  }
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    closed_ = true;
    return;
  }
  accepted_ = true;
  const std::string& first = behaviour_.sendOnAccept;
  for (size_t sent = 0; sent < first.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process.
    ssize_t n = send(fd, first.data() + sent, first.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  char buffer[65536];
  while (bytes_.size() < behaviour_.closeAfter) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, msLeft(end)) <= 0) break;
    // With closeAfter 70000 and 65536 bytes read, want is 4464, so bytes_ never passes the limit.
    size_t want = std::min(sizeof buffer, behaviour_.closeAfter - bytes_.size());
    ssize_t n = recv(fd, buffer, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes_.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  closed_ = true;
}

// Bound but not listening, so connects are refused; the open socket keeps the port reserved.
RefusingPort::RefusingPort() { fd_ = boundLoopback(&port_); }

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

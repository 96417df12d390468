#include "simulation/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

thread_local int lastErrno = 0;
thread_local char lastErrorText[256];

/* Prints the message (plus an optional tail and "!") on standard output and
 * ends the process; the texts are the caller's data, never a format. */
[[noreturn]] void fatal(const char* message, const char* tail = nullptr, const char* end = nullptr) {
  fputs(message, stdout);
  if (tail) fputs(tail, stdout);
  if (end) fputs(end, stdout);
  fputc('\n', stdout);
  fflush(stdout);
  exit(1);
}

bool failed() {
  lastErrno = errno;
  return false;
}

void closeHandle(int& handle) {
  if (handle != -1) {
    /* The handle is gone after close even when it reports EINTR: no retry. */
    ::close(handle);
    handle = -1;
  }
}

/* Looks host up as a name, IPv4 only. */
bool lookUp(const char* host, int socketType, struct in_addr* out) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = socketType;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  *out = ((const struct sockaddr_in*)found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

struct sockaddr_in ipv4Address(struct in_addr host, int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr = host;
  return a;
}

/* Sends all length bytes, retrying after a signal; MSG_NOSIGNAL turns a gone
 * peer into EPIPE instead of ending the process. */
bool sendAll(int handle, const char* data, size_t length) {
  if (handle == -1) {
    lastErrno = EBADF;
    return false;
  }
  while (length > 0) {
    ssize_t n = ::send(handle, data, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    data += n;
    length -= (size_t)n;
  }
  return true;
}

/* The received bytes up to the first zero byte. */
void textOf(const char* buffer, ssize_t n, std::string& out) { out.assign(buffer, strnlen(buffer, (size_t)n)); }

/* A new IPv4 handle of the given type in place of whatever handle held. */
void openHandle(int& handle, int type, const char* failure) {
  closeHandle(handle);
  handle = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    handle = -1;
    fatal(failure);
  }
}

}  // namespace

int crv_socket_library_startup(void) { return 0; }
int crv_socket_library_cleanup(void) { return 0; }

bool crv_socket_dotted_ipv4(const char* host, struct in_addr* out) { return host && inet_aton(host, out) != 0; }

const char* crv_socket_last_error(void) {
  if (lastErrno == 0) return "";
  /* The GNU strerror_r returns its text, which may not be the buffer. */
  const char* text = strerror_r(lastErrno, lastErrorText, sizeof lastErrorText);
  return text ? text : "";
}

Socket::Socket() : sock(-1) {
  memset(&addr, 0, sizeof addr);
  if (crv_socket_library_startup() != 0) fatal("Failed to start the windows sockets!");
}

Socket::~Socket() { closeHandle(sock); }

bool Socket::create() {
  openHandle(sock, SOCK_STREAM, "Failed to create a TCP socket!");
  return true;
}

bool Socket::UDP_create() {
  openHandle(sock, SOCK_DGRAM, "Failed to creat a UDP socket!");
  return true;
}

bool Socket::bind(int port) {
  if (sock == -1 || port < 0 || port > 65535) {
    lastErrno = sock == -1 ? EBADF : EINVAL;
    return false;
  }
  /* A restarted server (or the next test) may take a port still in TIME_WAIT. */
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct in_addr loopback;
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  struct sockaddr_in a = ipv4Address(loopback, port);
  if (::bind(sock, (const struct sockaddr*)&a, sizeof a) != 0) return failed();
  socklen_t size = sizeof a;
  if (getsockname(sock, (struct sockaddr*)&a, &size) != 0) return failed();
  addr = a;
  return true;
}

bool Socket::listen() {
  if (sock == -1) {
    lastErrno = EBADF;
    return false;
  }
  if (::listen(sock, 5) != 0) return failed();
  return true;
}

bool Socket::accept(Socket& target) {
  struct sockaddr_in peer;
  socklen_t size = sizeof peer;
  int handle;
  do {
    size = sizeof peer;
    handle = ::accept4(sock, (struct sockaddr*)&peer, &size, SOCK_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return failed();
  if (&target != this) closeHandle(target.sock);
  target.sock = handle;
  addr = peer;
  return true;
}

bool Socket::connect(const char* host, int port) {
  if (sock == -1 || port < 1 || port > 65535 || !host) {
    lastErrno = sock == -1 ? EBADF : EINVAL;
    return false;
  }
  struct in_addr ip;
  if (!crv_socket_dotted_ipv4(host, &ip) && !lookUp(host, SOCK_STREAM, &ip)) fatal("Unknown host name: ", host, "!");
  struct sockaddr_in a = ipv4Address(ip, port);
  addr = a;
  if (::connect(sock, (const struct sockaddr*)&a, sizeof a) != 0) {
    /* An interrupted connect goes on in the background; wait for its end. */
    if (errno != EINTR) return failed();
    struct pollfd writable = {sock, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    while (poll(&writable, 1, -1) < 0 && errno == EINTR) {
    }
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return failed();
    if (error != 0) {
      errno = error;
      return failed();
    }
  }
  return true;
}

bool Socket::send(const char* text) {
  if (!text) return false;
  return sendAll(sock, text, strlen(text));
}

bool Socket::send(const std::string& text) { return send(text.c_str()); }

bool Socket::sendBytes(const char* data, int length) {
  if (length < 0 || (length > 0 && !data)) {
    lastErrno = EINVAL;
    return false;
  }
  return sendAll(sock, data, (size_t)length);
}

int Socket::recvBytes(std::string& out) {
  char buffer[CRV_SOCKET_RECV_MAX];
  ssize_t n;
  do {
    n = ::recv(sock, buffer, CRV_SOCKET_RECV_MAX, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    /* A peer that reset the connection has closed it, abruptly. */
    if (errno == ECONNRESET) {
      failed();
      out.clear();
      return 0;
    }
    fatal("Error in Socket::recv");
  }
  out.assign(buffer, (size_t)n);
  return (int)n;
}

int Socket::recv(std::string& out) {
  const int n = recvBytes(out);
  out.resize(strnlen(out.data(), out.size()));
  return n;
}

bool Socket::UDP_send(const char* host, const char* data, int port) {
  struct in_addr ip;
  if (!host || !lookUp(host, SOCK_DGRAM, &ip)) fatal("Socket::UDP_send: Unknown host address: ", host ? host : "", "!");
  if (!data) data = "";
  if (port < 0 || port > 65535) fatal("Socket::UDP_send: Could not send data: ", data, "!");
  struct sockaddr_in a = ipv4Address(ip, port);
  ssize_t n;
  do {
    n = ::sendto(sock, data, strlen(data), MSG_NOSIGNAL, (const struct sockaddr*)&a, sizeof a);
  } while (n < 0 && errno == EINTR);
  if (n < 0) fatal("Socket::UDP_send: Could not send data: ", data, "!");
  return true;
}

int Socket::UDP_recv(std::string& out) {
  char buffer[CRV_SOCKET_RECV_MAX + 1];
  memset(buffer, 0, sizeof buffer);
  ssize_t n;
  do {
    n = ::recvfrom(sock, buffer, CRV_SOCKET_RECV_MAX, 0, nullptr, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) fatal("Socket::UDP_recv: failed to receive data!");
  textOf(buffer, n, out);
  return (int)n;
}

bool Socket::close() {
  closeHandle(sock);
  crv_socket_library_cleanup();
  return true;
}

int Socket::cleanup() { return crv_socket_library_cleanup(); }

#ifndef CRV_SOCKET_H
#define CRV_SOCKET_H
/* The one wrapper every network connection of the runtime goes through: TCP
 * streams (the status port, the interactive server) and UDP datagrams.
 *
 * Hard failures (socket creation, an unknown host, a receive error) print one
 * line on standard output, flush it and end the process with status 1; the
 * other operations report success as their result. The safety rules hold for
 * every object:
 *  - a listener binds 127.0.0.1 only, never every address of the machine;
 *  - a send loops until every byte is out (or an error), and never raises
 *    SIGPIPE when the peer has gone: the operation just fails;
 *  - a receive takes at most CRV_SOCKET_RECV_MAX bytes;
 *  - descriptor 0 is a valid handle, -1 means none.
 * One object is used by one thread at a time. */

#include <netinet/in.h>

#include <string>

/* The most bytes one recv or UDP_recv takes. */
#define CRV_SOCKET_RECV_MAX 1024

class Socket {
 public:
  /* The socket handle; -1 when the object holds none. */
  int sock;
  /* The address last bound (with the port the system chose for port 0),
   * connected to or accepted from. */
  struct sockaddr_in addr;

  Socket();
  virtual ~Socket();
  /* The destructor closes the handle, so a copy would close it twice. */
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  /* A TCP socket ("Failed to create a TCP socket!" and exit on failure). A
   * handle held before is closed first. */
  bool create();
  /* The same for UDP ("Failed to creat a UDP socket!"). */
  bool UDP_create();
  /* Binds 127.0.0.1 at port (0: the system chooses; addr then holds the
   * port). False without a handle, for a port outside 0..65535, or when the
   * system refuses. */
  bool bind(int port);
  /* Listens with a backlog of 5; false without a handle or on failure. */
  bool listen();
  /* Blocks until a peer connects; its handle goes into target (closing what
   * target held), its address into this object's addr. */
  bool accept(Socket& target);
  /* host as a dotted IPv4 address, else as a name to look up (an unknown name
   * prints "Unknown host name: <host>!" and exits). False without a handle,
   * for a port outside 1..65535, or when the connection is refused. */
  bool connect(const char* host, int port);
  bool connect(const std::string& host, int port) { return connect(host.c_str(), port); }
  /* Sends every byte of text (up to its terminating zero); false on an error,
   * including a peer that has closed. */
  bool send(const char* text);
  bool send(const std::string& text);
  /* The same for length bytes at data. */
  bool sendBytes(const char* data, int length);
  /* One receive of at most CRV_SOCKET_RECV_MAX bytes. out gets the bytes up
   * to the first zero byte; the result is the number of bytes received, 0
   * (with out empty) when the peer has closed or reset the connection. Any
   * other error prints "Error in Socket::recv" and exits. */
  int recv(std::string& out);
  /* The same receive with every byte kept, zero bytes included. */
  int recvBytes(std::string& out);
  /* One datagram with data (without its zero) to host at port, on a handle
   * made by UDP_create. An unknown host and a failed send print their message
   * and exit. */
  bool UDP_send(const char* host, const char* data, int port);
  bool UDP_send(const std::string& host, const std::string& data, int port) {
    return UDP_send(host.c_str(), data.c_str(), port);
  }
  /* One datagram of at most CRV_SOCKET_RECV_MAX bytes; out and result as for
   * recv. An error prints its message and exits. */
  int UDP_recv(std::string& out);
  /* Closes the handle (if any), marks the object as holding none and shuts
   * the socket library down once. True. */
  bool close();
  /* Shuts the socket library down once. */
  int cleanup();
};

/* The socket library's start-up and shut-down; on this platform there is
 * nothing to start, so both succeed and do nothing. */
int crv_socket_library_startup(void);
int crv_socket_library_cleanup(void);

/* True when host is a dotted IPv4 address (then *out holds it); connect takes
 * such a host as it is, without a name lookup. */
bool crv_socket_dotted_ipv4(const char* host, struct in_addr* out);

/* The system's text for the last failure of a Socket operation on the calling
 * thread ("" when none failed yet), so that a caller that only sees false can
 * say why. */
const char* crv_socket_last_error(void);

#endif

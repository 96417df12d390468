#ifndef CRV_STATUS_PORT_H
#define CRV_STATUS_PORT_H
/* The status port: one TCP connection from a batch run to its controlling
 * program on the local machine. It carries text lines with the progress of
 * the run ("<fraction x 10000> <phase>\n") and binary messages (a type byte,
 * the payload length as a little-endian uint32, the payload). Every send does
 * nothing while sim_communication_port_open is 0, so a run without a port, or
 * whose connection could not be made, goes on silently. A send that fails
 * (the peer has gone) may have left a message cut short, so it closes the
 * port and clears the switch: later messages are skipped as without a port.
 * Used only by the thread of the batch run. */

#include <stdint.h>

#include "simulation/socket.h"

/* The one connection of the process; exists on every road, holds no handle
 * until a run opens it. */
extern Socket sim_communication_port;
/* 1 only while the connection is up. */
extern int sim_communication_port_open;

/* Sends "<n> <phase>\n", n the integer part of fraction * 10000 (truncated
 * towards zero; a fraction that is not a number gives 0, one beyond the int
 * range its nearest end). */
void communicateStatus(const char* phase, double fraction);

/* Sends one binary message: the low 8 bits of type, length as uint32
 * little-endian, then length bytes of payload, in one send. A negative length
 * (or a missing payload of nonzero length) sends nothing. */
void communicateMsg(int type, int length, const char* payload);

/* Connects the port to 127.0.0.1 at port and sets the switch: 1 only when
 * both the socket and the connection were made (both are tried). Returns the
 * switch; crv_socket_last_error() says why a connection failed. */
int crv_open_status_port(int port);

/* Closes the connection when the switch is set and clears it. */
void crv_close_status_port(void);

/* Little-endian encoders for message payloads: each writes its value at `at`
 * and returns the position after it. */
static inline char* crv_put_uint32_le(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = (char)((v >> (8 * i)) & 0xffu);
  return at + 4;
}
static inline char* crv_put_int32_le(char* at, int32_t v) { return crv_put_uint32_le(at, (uint32_t)v); }
char* crv_put_double_le(char* at, double v);

#endif

/*
 * Sends the progress lines and binary messages of a batch run over one TCP connection to the local
 * machine. crv_open_status_port sets the switch that both senders test first, and a failed send
 * closes the port and clears it, so later messages are dropped quietly.
 */
#include "simulation/status_port.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

Socket sim_communication_port;
int sim_communication_port_open = 0;

namespace {

void dropAfterFailedSend(bool sent) {
  if (!sent) crv_close_status_port();
}

// Truncates, so 0.12345 gives 1234. NaN and values beyond the int range are caught first, because
// converting them to int is undefined.
int permyriad(double fraction) {
  double v = fraction * 10000.0;
  if (isnan(v)) return 0;
  if (v >= (double)INT_MAX) return INT_MAX;
  if (v <= (double)INT_MIN) return INT_MIN;
  return (int)v;
}

}  // namespace

char* crv_put_double_le(char* at, double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  // Shifting the bits, not copying the bytes, gives the same order on any host.
  for (int i = 0; i < 8; ++i) at[i] = (char)((bits >> (8 * i)) & 0xffu);
  return at + 8;
}

void communicateStatus(const char* phase, double fraction) {
  if (!sim_communication_port_open) return;
  if (!phase) phase = "";
  char line[128];
  int n = snprintf(line, sizeof line, "%d %s\n", permyriad(fraction), phase);
  if (n < 0) return;
  // snprintf returns the full length even when it cut the text, so n of 128 or more means the line
  // needs the heap buffer below.
  if ((size_t)n < sizeof line) {
    dropAfterFailedSend(sim_communication_port.send(line));
    return;
  }
  char* longLine = (char*)malloc((size_t)n + 1);
  if (!longLine) return;
  snprintf(longLine, (size_t)n + 1, "%d %s\n", permyriad(fraction), phase);
  bool sent = sim_communication_port.send(longLine);
  free(longLine);
  dropAfterFailedSend(sent);
}

void communicateMsg(int type, int length, const char* payload) {
  if (!sim_communication_port_open) return;
  // The upper limit keeps length + 5, the payload with its header, inside an int.
  if (length < 0 || length > INT_MAX - 5 || (length > 0 && !payload)) return;
  char* buffer = (char*)malloc((size_t)length + 5);
  if (!buffer) return;
  buffer[0] = (char)(type & 0xff);
  crv_put_uint32_le(buffer + 1, (uint32_t)length);
  if (length > 0) memcpy(buffer + 5, payload, (size_t)length);
  bool sent = sim_communication_port.sendBytes(buffer, length + 5);
  free(buffer);
  dropAfterFailedSend(sent);
}

int crv_open_status_port(int port) {
  sim_communication_port_open = 1;
  sim_communication_port_open &= sim_communication_port.create() ? 1 : 0;
  sim_communication_port_open &= sim_communication_port.connect("127.0.0.1", port) ? 1 : 0;
  /* Nothing else would close a handle that never got connected. */
  if (!sim_communication_port_open) sim_communication_port.close();
  return sim_communication_port_open;
}

void crv_close_status_port(void) {
  if (!sim_communication_port_open) return;
  sim_communication_port.close();
  sim_communication_port_open = 0;
}

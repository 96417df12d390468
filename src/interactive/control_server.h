#ifndef CRV_CONTROL_SERVER_H
#define CRV_CONTROL_SERVER_H
/* The control server of the interactive run: it listens on 127.0.0.1, takes
 * one loopback client, and executes its "#"-separated commands (start,
 * pause, stop, shutdown, changevalue, changetime, setfilter and the two
 * client addresses). Replies go back in order over a second connection that
 * the control-client thread opens to the client's own port. */

#include <string>

#include "interactive/crv_thread.h"

extern const char* const control_default_client_ip;
extern const char* const control_default_server_ip;
extern const char* const transfer_default_server_ip;
enum { CONTROL_DEFAULT_SERVER_PORT = 10501, CONTROL_DEFAULT_CLIENT_PORT = 10500 };

/* Run states read by the workers. */
enum { SIM_RUNNING = 0, SIM_PAUSED = 1, SIM_STOPPED = 2, SIM_SHUTDOWN = 3 };

Thread* createControlThread();
void setControlServerPort(int port);
void resetControlServerPortToDefault();
void setControlClientIPandPort(const std::string& ip, int port);
void resetControlClientIPandPortToDefault();

/* Queues one reply for the control client. */
void createMessage(const std::string& text);

/* The workers' gate before every step: true to go on, false at shutdown. It
 * waits while the run is paused or stopped. */
bool passSimulationStatusGate();

void startSimulation();
void pauseSimulation();
void parseMessageFromClient(const std::string& text);

unsigned long threadServerControl(void*);
unsigned long threadClientControl(void*);

#endif

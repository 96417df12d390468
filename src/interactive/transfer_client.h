#ifndef CRV_TRANSFER_CLIENT_H
#define CRV_TRANSFER_CLIENT_H
/* The two workers of the interactive run: the calculation thread steps the
 * model one step size at a time and stores each step with the result
 * manager; the transfer thread sends the stored steps, one text message
 * each, to the client's result port, paced to the step size in real time. */

#include <string>

#include "interactive/result_manager.h"

extern const char* const transfer_default_client_ip;
enum { TRANSFER_DEFAULT_CLIENT_PORT = 10502 };

void setTransferIPandPort(const std::string& ip, int port);
void resetTransferIPandPortToDefault();
std::string getTransferActIP();
int getTransferActPort();

/* "result#" time "#" variables "#" parameters "#end" for the record (just
 * "result#" time "##end" when nothing is selected), with
 * the names of the transfer filter; numbers as "%g" writes them. */
std::string formatResultMessage(const ssd* record, const SimDataNamesFilter& filter, const simdatanumbers& n);
/* The consumer's pause after one message: the whole milliseconds of h. */
unsigned transferDelayMs(double stepSize);

/* A client that stops reading must not hold a sender for ever (and with it
 * the shutdown): a send that cannot go on for 2 s fails. */
void limitSendTime(int fd);

unsigned long threadClientTransfer(void*);
unsigned long threadSimulationCalculation(void*);

#endif

/*
 * Runs the two worker loops between model and client, plus the helpers that choose the address and
 * format a message. The calculation thread prepares the run, stores the start record, then
 * repeats: pass the status gate, step and copy under gdMutex, and store the copy after releasing
 * it. The transfer thread takes stored records from the result manager, turns them into text and
 * sends them. Both read the model's counts once at their start to size a private record, so the
 * counts must be set before the threads run.
 */
#include "interactive/transfer_client.h"

#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <mutex>
#include <sstream>

#include "interactive/control_server.h"
#include "interactive/service_interface.h"
#include "simulation/socket.h"

const char* const transfer_default_client_ip = "127.0.0.1";

namespace {

/* The address is set by the control server and read by the transfer thread
 * when it starts. */
std::mutex addressLock;
std::string transfer_client_ip;
int transfer_client_port = 0;

// Copies the three counts under one hold of sdnMutex, so that they belong together.
void readCounts(simdatanumbers* n) {
  sdnMutex().Lock();
  *n = *getSimDataNumbers();
  sdnMutex().Unlock();
}

// Puts the separator before an item unless it is the first, giving for example "a=1:b=2.5"; first
// also tells the caller afterwards whether anything was written.
void appendItem(std::ostringstream& out, bool* first, const std::string& name, double value) {
  if (!*first) out << ':';
  *first = false;
  out << name << '=' << value;
}

}  // namespace

void limitSendTime(int fd) {
  if (fd < 0) return;
  struct timeval limit = {2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

void setTransferIPandPort(const std::string& ip, int port) {
  std::lock_guard<std::mutex> guard(addressLock);
  transfer_client_ip = ip;
  transfer_client_port = port;
}

void resetTransferIPandPortToDefault() { setTransferIPandPort("", 0); }

// An address that was never set or was reset reads as the default; getTransferActPort treats port
// 0 the same way.
std::string getTransferActIP() {
  std::lock_guard<std::mutex> guard(addressLock);
  return transfer_client_ip.empty() ? transfer_default_client_ip : transfer_client_ip;
}

int getTransferActPort() {
  std::lock_guard<std::mutex> guard(addressLock);
  return transfer_client_port == 0 ? TRANSFER_DEFAULT_CLIENT_PORT : transfer_client_port;
}

// State x=1 and parameter k=2 at time 0.5 give "result#0.5#x=1#k=2#end". With the parameter alone
// the variable part stays empty: "result#0.5##k=2#end". The caller must keep the filter from
// changing during the call.
std::string formatResultMessage(const ssd* record, const SimDataNamesFilter& filter, const simdatanumbers& n) {
  std::ostringstream out;
  out << "result#" << record->forTimeStep << '#';
  bool first = true;
  for (int i = 0; i < n.nStates && (size_t)i < filter.variableNames.size(); ++i)
    if (!filter.variableNames[(size_t)i].empty())
      appendItem(out, &first, filter.variableNames[(size_t)i], record->states[i]);
  for (int j = 0; j < n.nAlgebraic && (size_t)(n.nStates + j) < filter.variableNames.size(); ++j)
    if (!filter.variableNames[(size_t)(n.nStates + j)].empty())
      appendItem(out, &first, filter.variableNames[(size_t)(n.nStates + j)], record->algebraics[j]);
  // Kept because first is reused for the parameter list.
  const bool noVariables = first;
  std::ostringstream parameters;
  first = true;
  for (int k = 0; k < n.nParameters && (size_t)k < filter.parameterNames.size(); ++k)
    if (!filter.parameterNames[(size_t)k].empty())
      appendItem(parameters, &first, filter.parameterNames[(size_t)k], record->parameters[k]);
  /* With nothing selected the message is just the time. */
  if (!(noVariables && first)) out << '#' << parameters.str();
  out << "#end";
  return out.str();
}

unsigned transferDelayMs(double stepSize) {
  const double ms = stepSize * 1000.0;
  // 0.0125 gives 12 ms and 0.0005 gives none. The upper bound keeps the conversion within
  // unsigned, and a NaN fails the comparison and yields 0.
  return ms >= 1.0 && ms < 4.0e9 ? (unsigned)ms : 0u;
}

unsigned long threadSimulationCalculation(void*) {
  bindServiceThread();
  simdatanumbers n;
  readCounts(&n);
  ssd record;
  allocateSSD(&record, n.nStates, n.nAlgebraic, n.nParameters);

  double h = 0;
  std::string method;
  if (intializeSolverStartData(&h, &method) != 0) {
    fputs("Calculation:\tFunct.: calculate\tMessage: cvi_Calculation: error occurred while calculating\n", stdout);
    fflush(stdout);
    freeSSD(&record);
    return 1;
  }
  set_timeValue(0.0);
  /* The values a stop goes back to: those at the start. */
  fillSimulationStepDataWithValuesFromGlobalData("", &record);
  record.forTimeStep = 0.0;
  // Must precede the first stored step, which would otherwise become the start record.
  setResultDataFirstStart(&record);

  while (passSimulationStatusGate()) {
    /* One hold of the model data from reading the time to copying the
     * results, so that a rewind by the control server falls between steps. */
    denied_work_on_GD();
    const double t = get_timeValue();
    const int result = performSolverStepFromCV(t, t + h, h);
    unsigned generation = 0;
    if (result == 0) {
      // Puts the nominal step size back after the step; the transfer thread paces itself by this
      // value.
      set_stepSize(h);
      fillSimulationStepDataWithValuesFromGlobalData("", &record);
      // Read while gdMutex is still held, so the number matches the copied values. A rewind after
      // the release changes it, and the record is then dropped.
      generation = resultGeneration();
    }
    allow_work_on_GD();
    if (result != 0) {
      fputs("Calculation:\tFunct.: calculate\tMessage: cvi_Calculation: error occurred while calculating\n", stdout);
      fflush(stdout);
      freeSSD(&record);
      return 1;
    }
    // Stored after gdMutex is released, because this call can wait for a free queue entry and
    // ssdMutex comes before gdMutex in the lock order.
    setResultDataOfGeneration(&record, generation);
  }
  deintializeSolverStartData();
  fputs("Calculation:\tFunct.: calculate\tMessage: Calculation end: calculationInterrupted -> 0\n", stdout);
  fflush(stdout);
  freeSSD(&record);
  return 0;
}

unsigned long threadClientTransfer(void*) {
  simdatanumbers n;
  readCounts(&n);
  ssd record;
  allocateSSD(&record, n.nStates, n.nAlgebraic, n.nParameters);
  Socket transfer_client_socket;
  transfer_client_socket.create();
  transfer_client_socket.connect(getTransferActIP(), getTransferActPort());
  limitSendTime(transfer_client_socket.sock);

  while (passSimulationStatusGate()) {
    // False can mean that the manager closed, so the status gate decides whether the loop goes on.
    if (!getResultData(&record)) continue;
    lockMutexSSD();
    // The filter is shared, so it is read under ssdMutex. The lock is released before the send, so
    // a slow client does not hold up the other users of the ring.
    const std::string message = formatResultMessage(&record, simDataNamesFilterForTransfer, n);
    releaseMutexSSD();
    transfer_client_socket.send(message);
    const unsigned ms = transferDelayMs(get_stepSize());
    if (ms) delay(ms);
  }
  transfer_client_socket.close();
  transfer_client_socket.cleanup();
  freeSSD(&record);
  return 1;
}

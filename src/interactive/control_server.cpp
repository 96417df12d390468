/*
 * Runs the interactive session on one control thread, which accepts a loopback client, reads its
 * bytes about once a second and executes the messages in order. The first commands start the other
 * threads: one that sends replies, and the producer and consumer of results. The workers follow
 * simulationStatus through passSimulationStatusGate, while the command code compares the text in
 * status. Commands that change the course of the run pause it, take the SSD mutex and then the
 * global-data lock, rewind, and restart it if it was running. On shutdown the threads are joined
 * before the result buffers are freed.
 */
#include "interactive/control_server.h"

#include <arpa/inet.h>
#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "interactive/control_protocol.h"
#include "interactive/result_manager.h"
#include "interactive/service_interface.h"
#include "simulation/socket.h"
#include "interactive/transfer_client.h"

const char* const control_default_client_ip = "127.0.0.1";
const char* const control_default_server_ip = "127.0.0.1";
const char* const transfer_default_server_ip = "127.0.0.1";

namespace {

// Zero stands for CONTROL_DEFAULT_SERVER_PORT; the control thread reads it once, as it starts.
std::atomic<int> control_server_port{0};
/* Written by the control server before the control client starts. */
std::string control_client_ip;
int control_client_port = 0;

/* Replies wait here in order, so that an error and its "done" both go out. */
std::mutex replyLock;
std::condition_variable replyReady;
std::deque<std::string> messagesForClient;
/* Set once the server has queued its last reply: the control client sends
 * what is queued and ends. */
bool repliesClosed = false;

// The command side's view of the run: "start", "pause" or "stop", and empty until a client is
// accepted. It has no lock of its own, unlike simulationStatus, which the workers read under its
// mutex.
std::string status;
int simulationStatus = SIM_STOPPED;
std::atomic<bool> shutDownSignal{false};
// This and transferDone mean that the threads have been started, not that they have finished; they
// keep each from being started twice.
bool clientDone = false;
bool transferDone = false;
// Sizes taken when the client is accepted, kept so that a stop can allocate the ring again.
int nStates = 0, nAlgebraic = 0, nParameters = 0;

Mutex& mutexSimulationStatus() {
  static Mutex m;
  return m;
}

// The maximum of two matches the Post(2) of a start. A permit only cuts a wait short; the status
// decides whether a worker may go on.
Semaphore& waitForResume() {
  static Semaphore s(0, 2);
  return s;
}

Thread& threadClient() {
  static Thread t;
  return t;
}
Thread& producerThreads() {
  static Thread t;
  return t;
}
Thread& consumerThreads() {
  static Thread t;
  return t;
}

// Does not post waitForResume, so a worker waiting at the gate notices the new value when its wait
// of at most 100 ms ends.
void setSimulationStatus(int value) {
  mutexSimulationStatus().Lock();
  simulationStatus = value;
  mutexSimulationStatus().Unlock();
}

// The address must be set before this call, because the new thread reads it without a lock.
void startControlClient() {
  clientDone = true;
  threadClient().Create(threadClientControl);
}

void createProducerAndConsumer() {
  transferDone = true;
  fputs("Creating producers and consumers!\n", stdout);
  fflush(stdout);
  producerThreads().Create(threadSimulationCalculation);
  consumerThreads().Create(threadClientTransfer);
}

// The flag changes under replyLock so that the sender cannot miss it between testing its condition
// and going to sleep.
void closeReplies() {
  {
    std::lock_guard<std::mutex> guard(replyLock);
    repliesClosed = true;
  }
  replyReady.notify_all();
}

void done(const std::string& sequence) { createMessage("done#" + sequence + "#end"); }

/* Goes back to record (a ring or start record, ssdMutex and gdMutex held):
 * the model continues from it, newer records are gone and only records of
 * the new course are sent. */
void rewindTo(ssd* record, double h, bool inRing) {
  // A new generation makes the result manager refuse a record that a worker computed before the
  // rewind but has not stored yet.
  newResultGeneration();
  rewindGlobalDataToSimulationStepData(record);
  if (inRing) truncateSSDAfter(record);
  resetSRDFAfterChangetime();
  // Arms the filter for the first step after the record: going back to 2.0 with a step of 0.5 lets
  // the new course begin at 2.5.
  setSimulationTimeReversed(record->forTimeStep + h);
}

// Writes the new parameter values into the stored record for the requested time and then rewinds
// to it, so the model takes them over from there. A malformed request returns before anything is
// paused and gets no "done"; errors found later are followed by one.
void changeValue(const ControlMessage& m) {
  const ChangeValueRequest request = parseChangeValue(m.attributes);
  if (!request.error.empty()) {
    createMessage(request.error);
    return;
  }
  // Remembered because pauseSimulation overwrites status; a run that was paused or stopped must
  // not be started at the end.
  const std::string remembered = status;
  if (remembered == "start") pauseSimulation();
  lockMutexSSD();
  denied_work_on_GD();
  const double h = get_stepSize();
  ssd* record = getResultDataForTime(h, request.time);
  // A time of -1.0 marks the shared empty record, whose arrays are null, so nothing may be written
  // through it.
  if (record->forTimeStep == -1.0) {
    createMessage("Error: Time is not stored anymore");
  } else {
    const std::vector<std::string>& names = simDataNames_SimulationResult.parameterNames;
    bool applied = false;
    for (const ValueChange& item : request.items) {
      if (!item.error.empty()) {
        createMessage(item.error);
        continue;
      }
      // The position of the name is also the index of the value in record->parameters. A bad item
      // is skipped with its own error while the other items still apply.
      size_t k = 0;
      while (k < names.size() && names[k] != item.name) ++k;
      if (k == names.size()) {
        createMessage("Error: Parameter " + item.name + " not found");
        continue;
      }
      record->parameters[k] = item.value;
      applied = true;
    }
    /* A request none of whose items could be applied changes nothing, not
     * even the time. */
    if (applied) rewindTo(record, h, true);
  }
  allow_work_on_GD();
  releaseMutexSSD();
  if (remembered == "start") startSimulation();
  done(m.sequence);
}

void changeTime(const ControlMessage& m) {
  double time = 0;
  if (!parseWholeDouble(m.attributes, &time)) {
    createMessage("Error: The time value is not a valid double value");
    return;
  }
  const std::string remembered = status;
  if (remembered == "start") pauseSimulation();
  lockMutexSSD();
  denied_work_on_GD();
  const double h = get_stepSize();
  ssd* record = getResultDataForTime(h, time);
  // Going back needs a record at least one step into the run. The factor allows for rounding: with
  // a step of 0.1, a record a hair below 0.1 still counts, but the one at 0 is refused.
  if (record->forTimeStep != -1.0 && record->forTimeStep >= h * (1.0 - 1e-9))
    rewindTo(record, h, true);
  else
    createMessage("Error: Time is not stored anymore");
  allow_work_on_GD();
  releaseMutexSSD();
  if (remembered == "start") startSimulation();
  done(m.sequence);
}

// Returns the model to its first record and empties both the ring and the queue. A paused run
// passes straight through pauseSimulation, which acts only on a running one.
void stopSimulation() {
  if (status == "stop") return;
  pauseSimulation();
  lockMutexSSD();
  denied_work_on_GD();
  const double h = get_stepSize();
  // This record lives outside the ring, so the ring can be emptied below without losing it, and a
  // later stop can use it again.
  ssd* start = getResultDataFirstStart();
  newResultGeneration();
  /* Before the calculation thread has prepared the run there is nothing to
   * go back to. */
  if (start->forTimeStep != -1.0) rewindGlobalDataToSimulationStepData(start);
  // The queue holds pointers into the ring, so it is emptied before the ring's arrays are freed
  // and allocated anew.
  resetSRDFAfterChangetime();
  resetSSDArrayWithNullSSD(nStates, nAlgebraic, nParameters);
  // Together with the filter armed by the ring reset, this lets the next run begin with a record
  // at time 0 or at the first step h.
  setSimulationTimeReversed(h);
  setSimulationStatus(SIM_STOPPED);
  allow_work_on_GD();
  releaseMutexSSD();
  status = "stop";
}

// Enters names into the transfer filter at the positions they have in the model. Names are only
// added: a filled entry stays, and an unknown name is passed over without an error reply.
void setFilter(const ControlMessage& m) {
  const FilterRequest request = parseFilter(m.attributes);
  lockMutexSSD();
  SimDataNamesFilter& filter = simDataNamesFilterForTransfer;
  const SimDataNames& names = simDataNames_SimulationResult;
  for (const std::string& name : request.variables) {
    // The size of the list stands for "not found", which the test before the assignment turns
    // away.
    size_t at = filter.variableNames.size();
    for (size_t i = 0; i < names.stateNames.size(); ++i)
      if (names.stateNames[i] == name) at = i;
    // Variables are numbered with the states first and the algebraics after them: with 2 states,
    // the algebraic at index 1 gets entry 3.
    if (at == filter.variableNames.size())
      for (size_t j = 0; j < names.algebraicNames.size(); ++j)
        if (names.algebraicNames[j] == name) at = names.stateNames.size() + j;
    if (at < filter.variableNames.size() && filter.variableNames[at].empty()) filter.variableNames[at] = name;
  }
  for (const std::string& name : request.parameters)
    for (size_t k = 0; k < names.parameterNames.size() && k < filter.parameterNames.size(); ++k)
      if (names.parameterNames[k] == name && filter.parameterNames[k].empty()) filter.parameterNames[k] = name;
  releaseMutexSSD();
}

/* Messages after a shutdown are answered, not executed: the server is
 * going. */
void handleMessages(const std::vector<std::string>& messages) {
  // The signal is tested for each message, so commands that arrived in the same receive behind a
  // "shutdown" are already refused.
  for (const std::string& text : messages) {
    if (shutDownSignal)
      createMessage(SHUT_DOWN_ERROR);
    else
      parseMessageFromClient(text);
  }
}

/* Ends the workers and the control client; the process may then release
 * DATA. */
void endWorkers() {
  // All three ways of waiting must be ended before the joins: the gate by the status, the queue
  // semaphores by closing the manager, and the reply wait by closeReplies. Join returns at once
  // for a thread that was never started.
  setSimulationStatus(SIM_SHUTDOWN);
  closeResultManager();
  closeReplies();
  producerThreads().Join();
  consumerThreads().Join();
  threadClient().Join();
}

}  // namespace

void setControlServerPort(int port) { control_server_port = port; }
void resetControlServerPortToDefault() { control_server_port = 0; }

// Takes no lock, so it may only be called before the control client thread runs. An empty ip or a
// port of 0 selects the default there.
void setControlClientIPandPort(const std::string& ip, int port) {
  control_client_ip = ip;
  control_client_port = port;
}
void resetControlClientIPandPortToDefault() { setControlClientIPandPort("", 0); }

// Only queues the text, so a caller never waits for the network.
void createMessage(const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(replyLock);
    messagesForClient.push_back(text);
  }
  replyReady.notify_all();
}

// The status is read afresh on each pass, so a leftover permit costs one more look and cannot let
// a paused worker through.
bool passSimulationStatusGate() {
  for (;;) {
    mutexSimulationStatus().Lock();
    const int now = simulationStatus;
    mutexSimulationStatus().Unlock();
    if (now == SIM_SHUTDOWN) return false;
    if (now == SIM_RUNNING) return true;
    /* Paused or stopped: a start wakes us; look again now and then so that
     * a shutdown ends the wait too. */
    waitForResume().TimedWait(100);
  }
}

void startSimulation() {
  if (status == "start") return;
  mutexSimulationStatus().Lock();
  simulationStatus = SIM_RUNNING;
  // The status is already SIM_RUNNING when a worker wakes. Post adds both permits or none: with
  // one left over from an earlier start it adds nothing, and the timed wait at the gate still
  // finds the new status.
  waitForResume().Post(2);
  mutexSimulationStatus().Unlock();
  status = "start";
}

// Takes the SSD mutex, the global-data lock and the status mutex in that order, as stopSimulation
// does. Keep this order in new code, or two threads could each wait for the other.
void pauseSimulation() {
  if (status != "start") return;
  lockMutexSSD();
  denied_work_on_GD();
  mutexSimulationStatus().Lock();
  simulationStatus = SIM_PAUSED;
  mutexSimulationStatus().Unlock();
  allow_work_on_GD();
  releaseMutexSSD();
  status = "pause";
}

// Executes one message and queues its replies. The address operations start only the thread or
// threads they concern; any other valid operation starts whatever is not yet running, so a client
// that wants its own addresses has to send them first.
void parseMessageFromClient(const std::string& text) {
  const ControlMessage m = parseControlMessage(text);
  if (!m.error.empty()) {
    createMessage(m.error);
    return;
  }
  if (m.operation == "setcontrolclienturl" || m.operation == "settransferclienturl") {
    const ClientAddress address = parseClientAddress(m.attributes);
    for (const std::string& error : address.errors) createMessage(error);
    const bool control = m.operation == "setcontrolclienturl";
    if (address.acceptable) {
      /* The control client connects once: a later address only counts
       * for a client not yet started. */
      if (control && !clientDone) setControlClientIPandPort(address.ip, address.port);
      if (!control) setTransferIPandPort(address.ip, address.port);
    }
    // Starts the client even when the address was refused; it then uses the one set before, or the
    // default, and can deliver the error.
    if (control && !clientDone) startControlClient();
    if (!control && !transferDone) createProducerAndConsumer();
    done(m.sequence);
    return;
  }
  if (!clientDone) startControlClient();
  if (!transferDone) createProducerAndConsumer();
  if (m.operation == "changevalue") {
    changeValue(m);
    return;
  }
  if (m.operation == "changetime") {
    changeTime(m);
    return;
  }
  if (m.operation == "start") startSimulation();
  if (m.operation == "pause") pauseSimulation();
  if (m.operation == "stop") stopSimulation();
  if (m.operation == "shutdown") {
    // The "done" is queued while replies are still open; they close in endWorkers, after the
    // receive loop has seen the signal.
    setSimulationStatus(SIM_SHUTDOWN);
    done(m.sequence);
    shutDownSignal = true;
    return;
  }
  if (m.operation == "setfilter") setFilter(m);
  done(m.sequence);
}

// Returns 1 when it cannot listen, else 0 after a complete shutdown.
unsigned long threadServerControl(void*) {
  const int port = control_server_port.load() == 0 ? CONTROL_DEFAULT_SERVER_PORT : control_server_port.load();
  Socket server;
  Socket client;
  server.create();
  if (!server.bind(port) || !server.listen()) {
    printf("Control server: cannot listen on %s port %d: %s\n", control_default_server_ip, port,
           crv_socket_last_error());
    fflush(stdout);
    server.close();
    return 1;
  }
  /* A controlling program may wait for this line before it connects. */
  printf("Control server: listening on %s port %d\n", control_default_server_ip, port);
  fflush(stdout);
  for (;;) {
    if (!server.accept(client)) {
      delay(100);
      continue;
    }
    if ((ntohl(server.addr.sin_addr.s_addr) >> 24) == 127) break;
    /* Only a program on this machine may control the run. */
    client.close();
  }

  nStates = get_NStates();
  nAlgebraic = get_NAlgebraic();
  nParameters = get_NParameters();
  // The manager and its buffers are made ready before the first message is handled, since messages
  // start the workers. The names are filled in last because the initialization sets them all to
  // empty strings.
  reopenResultManager();
  initializeSSD_AND_SRDF(nStates, nAlgebraic, nParameters);
  status = "stop";
  fillSimDataNames_AND_SimDataNamesFilter_WithValuesFromGlobalData(&simDataNames_SimulationResult,
                                                                    &simDataNamesFilterForTransfer);

  /* Every message of a receive is handled, in order: a client that sends
   * faster than one message a second loses none. */
  ControlInput input(CRV_SOCKET_RECV_MAX);
  while (!shutDownSignal) {
    delay(1000);
    std::string bytes;
    const int n = client.recvBytes(bytes);
    if (n == 0) {
      // Text still waiting for its end is handled now, before the shutdown signal would have it
      // answered with an error.
      handleMessages(input.finish());
      /* The client has gone: no command can come any more. */
      fputs("Control server: the client closed the connection; shutting down\n", stdout);
      fflush(stdout);
      setSimulationStatus(SIM_SHUTDOWN);
      shutDownSignal = true;
      break;
    }
    handleMessages(input.take(bytes, n >= CRV_SOCKET_RECV_MAX));
  }
  // The workers use the ring and must be joined before its arrays are freed below.
  endWorkers();
  client.close();
  server.close();
  deInitializeSSD_AND_SRDF();
  return 0;
}

// Connects once to the address held at its start and sends the queued replies one by one.
unsigned long threadClientControl(void*) {
  Socket socket;
  socket.create();
  const std::string ip = control_client_ip.empty() ? control_default_client_ip : control_client_ip;
  socket.connect(ip, control_client_port == 0 ? CONTROL_DEFAULT_CLIENT_PORT : control_client_port);
  limitSendTime(socket.sock);
  for (;;) {
    std::string message;
    {
      std::unique_lock<std::mutex> guard(replyLock);
      replyReady.wait(guard, [] { return !messagesForClient.empty() || repliesClosed; });
      // An empty queue here means that replies are closed, since the wait ends for no other
      // reason; replies queued before the closing are still sent first.
      if (messagesForClient.empty()) break;
      message = messagesForClient.front();
      // Taken out under the lock but sent without it, so a slow client does not hold up
      // createMessage.
      messagesForClient.pop_front();
    }
    if (socket.send(message))
      printf("Message send: %s\n", message.c_str());
    else
      fputs("Fail to send\n", stdout);
    fflush(stdout);
  }
  socket.close();
  return 0;
}

// The caller owns the returned object; its running member tells whether the thread started.
Thread* createControlThread() {
  Thread* thread = new Thread();
  thread->Create(threadServerControl);
  return thread;
}

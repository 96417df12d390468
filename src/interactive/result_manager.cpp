/*
 * Keeps the latest simulation records in a ring and passes them to a consumer through a queue of
 * pointers into that ring. A producer takes a free permit, stores under the SSD mutex and posts a
 * used permit; the consumer does the reverse and receives a copy. A rewind empties the queue,
 * starts a new generation and arms a time filter, so that records of the old course are dropped. A
 * forTimeStep of -1.0 marks a record as empty throughout.
 */
#include "interactive/result_manager.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cmath>

const double VALID_TIME_AFTER_RESET = 2.220446049250313e-13;
const double EPSILON = 1e-4;

ssd ssdArray[SSD_RING_SIZE];
SimDataNames simDataNames_SimulationResult;
SimDataNamesFilter simDataNamesFilterForTransfer;

namespace {

// The slot written next; once the ring has filled, it holds the oldest record.
ssd* p_ssdArray_NextFreeSlot = &ssdArray[0];
ssd* const p_ssdArray_LastSlot = &ssdArray[SSD_RING_SIZE - 1];
ssd* srdfArrayOfPointer[SRDF_QUEUE_SIZE];
ssd** pp_srdfArray_FirstQueueElement = &srdfArrayOfPointer[0];
ssd** pp_srdfArray_NextFreeSlot = &srdfArrayOfPointer[0];
ssd** const pp_srdfArray_LastSlot = &srdfArrayOfPointer[SRDF_QUEUE_SIZE - 1];
int queuedRecords = 0;

// A copy of the first record stored, kept outside the ring so that it outlives being overwritten
// there.
ssd simulationStartSSD;
bool firstRun = true;
bool simulationReset = false;
bool simulationChangetime = false;
double VALID_TIME_AFTER_CHANGETIME = 0.0;
simdatanumbers p_simdatanumbers = {0, 0, 0};
// The shared answer for "no such record". Its arrays are null, so callers must test forTimeStep
// before using them.
ssd nullSSD = {-1.0, nullptr, nullptr, nullptr, nullptr};
std::atomic<bool> closing{false};
std::atomic<unsigned> generationNow{0};

/* How often a blocked producer or consumer looks whether the manager closed. */
const int kWaitSliceMs = 50;

// Waits in short slices because closing posts no permit: a blocked thread sees the flag within
// about 50 ms.
bool waitOpen(Semaphore& s) {
  while (!closing.load()) {
    if (s.TimedWait(kWaitSliceMs)) return true;
  }
  return false;
}

// Asks for at least one element, since calloc may return null for a size of zero.
double* zeroed(int n) { return (double*)calloc(n > 0 ? (size_t)n : 1, sizeof(double)); }

void copyValues(double* to, const double* from, int n) {
  if (n > 0 && to && from) memcpy(to, from, (size_t)n * sizeof(double));
}

// The caller holds the SSD mutex and a free permit. The record is copied into the ring, and the
// queue gets the address of that slot.
void addDataToSSD(const ssd* record) {
  copySSD(p_ssdArray_NextFreeSlot, record, &p_simdatanumbers);
  if (firstRun) {
    copySSD(&simulationStartSSD, record, &p_simdatanumbers);
    firstRun = false;
  }
  *pp_srdfArray_NextFreeSlot = p_ssdArray_NextFreeSlot;
  pp_srdfArray_NextFreeSlot =
      pp_srdfArray_NextFreeSlot == pp_srdfArray_LastSlot ? &srdfArrayOfPointer[0] : pp_srdfArray_NextFreeSlot + 1;
  ++queuedRecords;
  p_ssdArray_NextFreeSlot = p_ssdArray_NextFreeSlot == p_ssdArray_LastSlot ? &ssdArray[0] : p_ssdArray_NextFreeSlot + 1;
}

/* Whether a record passes the filters armed by a stop or a rewind (and
 * disarms them when it does). */
bool passesFilters(double time) {
  if (!simulationReset && !simulationChangetime) return true;
  // After a stop with step 0.1 both filters are armed: a record at 0.0 passes, and so does one at
  // 0.10005 (off by less than 1e-4), but 0.2 is dropped. The first match disarms both.
  const bool resetMatch = simulationReset && (time == VALID_TIME_AFTER_RESET || time == 0.0);
  const bool changeMatch = simulationChangetime && std::fabs(time - VALID_TIME_AFTER_CHANGETIME) < EPSILON;
  if (!resetMatch && !changeMatch) return false;
  simulationReset = false;
  simulationChangetime = false;
  return true;
}

}  // namespace

Mutex& ssdMutex() {
  static Mutex m;
  return m;
}
Mutex& sdnMutex() {
  static Mutex m;
  return m;
}
// Free and used permits together account for the queue entries, apart from those a thread holds
// while it stores or takes a record.
Semaphore& ghSemaphore_NumberFreeSlots() {
  static Semaphore s(SRDF_QUEUE_SIZE, SRDF_QUEUE_SIZE);
  return s;
}
Semaphore& ghSemaphore_NumberUsedSlots() {
  static Semaphore s(0, SRDF_QUEUE_SIZE);
  return s;
}

void allocateSSD(ssd* record, int nStates, int nAlgebraic, int nParameters) {
  record->forTimeStep = -1.0;
  record->states = zeroed(nStates);
  record->stateDerivatives = zeroed(nStates);
  record->algebraics = zeroed(nAlgebraic);
  record->parameters = zeroed(nParameters);
}

// Leaves null pointers behind, so it may be called again on the same record.
void freeSSD(ssd* record) {
  free(record->states);
  free(record->stateDerivatives);
  free(record->algebraics);
  free(record->parameters);
  record->states = record->stateDerivatives = record->algebraics = record->parameters = nullptr;
  record->forTimeStep = -1.0;
}

// Copies values into the arrays that to already owns, which must have room for the counts in n. An
// array that is null on either side is skipped.
void copySSD(ssd* to, const ssd* from, const simdatanumbers* n) {
  to->forTimeStep = from->forTimeStep;
  copyValues(to->states, from->states, n->nStates);
  copyValues(to->stateDerivatives, from->stateDerivatives, n->nStates);
  copyValues(to->algebraics, from->algebraics, n->nAlgebraic);
  copyValues(to->parameters, from->parameters, n->nParameters);
}

bool initializeSSD_AND_SRDF(int nStates, int nAlgebraic, int nParameters) {
  lockMutexSSD();
  for (ssd& record : ssdArray) {
    // On the first call the records are zeroed static storage, and freeing null pointers does
    // nothing.
    freeSSD(&record);
    allocateSSD(&record, nStates, nAlgebraic, nParameters);
  }
  freeSSD(&simulationStartSSD);
  allocateSSD(&simulationStartSSD, nStates, nAlgebraic, nParameters);
  p_ssdArray_NextFreeSlot = &ssdArray[0];
  for (ssd*& entry : srdfArrayOfPointer) entry = nullptr;
  pp_srdfArray_FirstQueueElement = pp_srdfArray_NextFreeSlot = &srdfArrayOfPointer[0];
  queuedRecords = 0;
  firstRun = true;
  simulationReset = simulationChangetime = false;
  sdnMutex().Lock();
  p_simdatanumbers = {nStates, nAlgebraic, nParameters};
  sdnMutex().Unlock();
  simDataNames_SimulationResult.stateNames.assign((size_t)nStates, "");
  simDataNames_SimulationResult.stateDerivativeNames.assign((size_t)nStates, "");
  simDataNames_SimulationResult.algebraicNames.assign((size_t)nAlgebraic, "");
  simDataNames_SimulationResult.parameterNames.assign((size_t)nParameters, "");
  simDataNamesFilterForTransfer.variableNames.assign((size_t)(nStates + nAlgebraic), "");
  simDataNamesFilterForTransfer.parameterNames.assign((size_t)nParameters, "");
  /* The semaphores start over: all entries free. */
  while (ghSemaphore_NumberUsedSlots().TryWait()) {
  }
  while (ghSemaphore_NumberFreeSlots().Post()) {
  }
  releaseMutexSSD();
  return true;
}

bool deInitializeSSD_AND_SRDF() {
  lockMutexSSD();
  for (ssd& record : ssdArray) freeSSD(&record);
  freeSSD(&simulationStartSSD);
  for (ssd*& entry : srdfArrayOfPointer) entry = nullptr;
  queuedRecords = 0;
  releaseMutexSSD();
  return true;
}

// The generation is read before the wait for a free entry, so a rewind during that wait still
// drops the record.
bool setResultData(const ssd* record) { return setResultDataOfGeneration(record, generationNow.load()); }

unsigned resultGeneration() { return generationNow.load(); }

void newResultGeneration() {
  lockMutexSSD();
  generationNow++;
  releaseMutexSSD();
}

// Returns false only when the manager closes; a record that is dropped as outdated or filtered
// also gives true.
bool setResultDataOfGeneration(const ssd* record, unsigned generation) {
  // Waits before locking: with the mutex held, the consumer could not take a record and free an
  // entry.
  if (!waitOpen(ghSemaphore_NumberFreeSlots())) return false;
  lockMutexSSD();
  // The generation is tested first, so an outdated record cannot disarm the filters meant for the
  // new course.
  const bool stored = generation == generationNow.load() && passesFilters(record->forTimeStep);
  if (stored) addDataToSSD(record);
  releaseMutexSSD();
  /* A dropped record gives its entry back: the consumer is never woken for
   * nothing. */
  if (stored)
    ghSemaphore_NumberUsedSlots().Post();
  else
    ghSemaphore_NumberFreeSlots().Post();
  return true;
}

// False can mean that the manager closed or just that there was nothing to take;
// resultManagerClosed tells the two apart.
bool getResultData(ssd* out) {
  if (!waitOpen(ghSemaphore_NumberUsedSlots())) return false;
  lockMutexSSD();
  bool taken = false;
  /* A drain may have emptied the queue after our permit was taken. */
  if (queuedRecords > 0) {
    ssd* head = *pp_srdfArray_FirstQueueElement;
    // The slot may have been marked empty since it was queued; the entry is then used up without a
    // result.
    if (head && head->forTimeStep != -1.0) {
      copySSD(out, head, &p_simdatanumbers);
      taken = true;
    }
    pp_srdfArray_FirstQueueElement = pp_srdfArray_FirstQueueElement == pp_srdfArray_LastSlot
                                         ? &srdfArrayOfPointer[0]
                                         : pp_srdfArray_FirstQueueElement + 1;
    --queuedRecords;
  }
  releaseMutexSSD();
  // The permit goes back even when nothing was taken, because a drain cannot move a permit that
  // this thread already holds.
  ghSemaphore_NumberFreeSlots().Post();
  return taken;
}

// Takes no lock and returns a pointer into the ring, so the caller must hold the SSD mutex for as
// long as it uses the record.
ssd* getResultDataForTime(double stepSize, double time) {
  nullSSD.forTimeStep = -1.0;
  if (!(stepSize > 0.0) || !std::isfinite(time)) return &nullSSD;
  /* The held range: the oldest to the newest record. */
  double oldest = 0.0, newest = 0.0;
  bool any = false;
  for (const ssd& record : ssdArray) {
    if (record.forTimeStep == -1.0) continue;
    if (!any || record.forTimeStep < oldest) oldest = record.forTimeStep;
    if (!any || record.forTimeStep > newest) newest = record.forTimeStep;
    any = true;
  }
  if (!any || time < oldest || time > newest) return &nullSSD;
  /* The latest record at or before the time, a small part of a step allowed
   * for the rounding of times summed step by step. */
  const double limit = time + 0.0001 * stepSize;
  ssd* best = nullptr;
  for (ssd& record : ssdArray) {
    if (record.forTimeStep == -1.0 || record.forTimeStep > limit) continue;
    if (!best || record.forTimeStep > best->forTimeStep) best = &record;
  }
  return best ? best : &nullSSD;
}

ssd* getResultDataFirstStart() { return &simulationStartSSD; }

void setResultDataFirstStart(const ssd* record) {
  lockMutexSSD();
  copySSD(&simulationStartSSD, record, &p_simdatanumbers);
  firstRun = false;
  releaseMutexSSD();
}

double getMinTime_inSSD() {
  lockMutexSSD();
  // Gives -1.0 as long as the next slot is empty, as it is before the ring has filled.
  const double t = p_ssdArray_NextFreeSlot->forTimeStep;
  releaseMutexSSD();
  return t;
}

double getMaxTime_inSSD() {
  lockMutexSSD();
  // The newest record lies just before the next free slot, which for slot 0 means the last one.
  const ssd* newest = p_ssdArray_NextFreeSlot == &ssdArray[0] ? p_ssdArray_LastSlot : p_ssdArray_NextFreeSlot - 1;
  const double t = newest->forTimeStep;
  releaseMutexSSD();
  return t;
}

// Frees the arrays of every ring record, so queued pointers must be cleared beforehand with
// resetSRDFAfterChangetime. The start record is untouched.
void resetSSDArrayWithNullSSD(int nStates, int nAlgebraic, int nParameters) {
  lockMutexSSD();
  for (ssd& record : ssdArray) {
    freeSSD(&record);
    allocateSSD(&record, nStates, nAlgebraic, nParameters);
  }
  p_ssdArray_NextFreeSlot = &ssdArray[0];
  simulationReset = true;
  releaseMutexSSD();
}

void setSimulationTimeReversed(double time) {
  lockMutexSSD();
  VALID_TIME_AFTER_CHANGETIME = time;
  simulationChangetime = true;
  releaseMutexSSD();
}

// Moves each used permit it can get back to the free side, so the total stays the same.
void resetSRDFAfterChangetime() {
  lockMutexSSD();
  pp_srdfArray_FirstQueueElement = pp_srdfArray_NextFreeSlot = &srdfArrayOfPointer[0];
  queuedRecords = 0;
  while (ghSemaphore_NumberUsedSlots().TryWait()) ghSemaphore_NumberFreeSlots().Post();
  releaseMutexSSD();
}

void truncateSSDAfter(ssd* record) {
  // Ignores a record outside the ring, such as the start record.
  if (record < &ssdArray[0] || record > p_ssdArray_LastSlot) return;
  lockMutexSSD();
  const double time = record->forTimeStep;
  for (ssd& r : ssdArray) {
    if (r.forTimeStep > time) r.forTimeStep = -1.0;
  }
  // With times 0.1 to 0.5 in slots 0 to 4, cutting after slot 2 marks slots 3 and 4 empty and
  // makes slot 3 the next to be written.
  p_ssdArray_NextFreeSlot = record == p_ssdArray_LastSlot ? &ssdArray[0] : record + 1;
  releaseMutexSSD();
}

void lockMutexSSD() { ssdMutex().Lock(); }
void releaseMutexSSD() { ssdMutex().Unlock(); }

simdatanumbers* getSimDataNumbers() { return &p_simdatanumbers; }

// Wakes nobody itself; waitOpen finds the flag after its current slice.
void closeResultManager() { closing = true; }
void reopenResultManager() { closing = false; }
bool resultManagerClosed() { return closing.load(); }

int ssdNextFreeSlotIndex() {
  lockMutexSSD();
  const int index = (int)(p_ssdArray_NextFreeSlot - &ssdArray[0]);
  releaseMutexSSD();
  return index;
}

int srdfQueuedCount() {
  lockMutexSSD();
  const int n = queuedRecords;
  releaseMutexSSD();
  return n;
}

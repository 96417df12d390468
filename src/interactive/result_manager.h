#ifndef CRV_RESULT_MANAGER_H
#define CRV_RESULT_MANAGER_H
/* What the interactive simulation produces: every step's record goes into a
 * ring of the last 200 steps (for looking up an earlier time) and a pointer to
 * it into a bounded queue of 20, from which the transfer thread takes the
 * records to send. Two counting semaphores make the queue a blocking channel.
 *
 * A record that a filter drops gives its queue entry back, and a consumer
 * only takes what was really queued (a count under ssdMutex), so that the
 * consumer never sends a stale or repeated record. Blocking waits end when
 * the manager is closed (shutdown), so that no worker stays blocked. */

#include <string>
#include <vector>

#include "interactive/crv_thread.h"

struct ssd {
  double forTimeStep; /* -1: empty */
  double* states;
  double* stateDerivatives;
  double* algebraics;
  double* parameters;
};

struct simdatanumbers {
  int nStates;
  int nAlgebraic;
  int nParameters;
};

struct SimDataNames {
  std::vector<std::string> stateNames;
  std::vector<std::string> stateDerivativeNames;
  std::vector<std::string> algebraicNames;
  std::vector<std::string> parameterNames;
};

struct SimDataNamesFilter {
  std::vector<std::string> variableNames; /* nStates + nAlgebraic */
  std::vector<std::string> parameterNames;
};

enum { SSD_RING_SIZE = 200, SRDF_QUEUE_SIZE = 20 };

extern const double VALID_TIME_AFTER_RESET;
extern const double EPSILON;

extern ssd ssdArray[SSD_RING_SIZE];
extern SimDataNames simDataNames_SimulationResult;
extern SimDataNamesFilter simDataNamesFilterForTransfer;

Mutex& ssdMutex();
Mutex& sdnMutex();
Semaphore& ghSemaphore_NumberFreeSlots();
Semaphore& ghSemaphore_NumberUsedSlots();

/* A record's arrays for the counts (zeroed, time -1), and their release. */
void allocateSSD(ssd* record, int nStates, int nAlgebraic, int nParameters);
void freeSSD(ssd* record);
void copySSD(ssd* to, const ssd* from, const simdatanumbers* n);

bool initializeSSD_AND_SRDF(int nStates, int nAlgebraic, int nParameters);
bool deInitializeSSD_AND_SRDF();

/* Producer: stores a copy subject to the filters. False when the manager
 * closed while waiting for a free entry. */
bool setResultData(const ssd* record);
/* The same, dropping the record when it was computed before the last
 * rewind (generation is what resultGeneration() said when it was copied). */
bool setResultDataOfGeneration(const ssd* record, unsigned generation);
/* Bumped by every stop and rewind, under ssdMutex and the model-data lock. */
unsigned resultGeneration();
void newResultGeneration();
/* Consumer: copies the next queued record out; false (out unchanged) when
 * nothing was queued after all, or when the manager closed. */
bool getResultData(ssd* out);

/* The ring record of that time, or the null record (time -1). The caller
 * holds ssdMutex while it uses the record. */
ssd* getResultDataForTime(double stepSize, double time);
ssd* getResultDataFirstStart();
/* Makes record the start record (the values a stop goes back to); the first
 * stored record becomes it when this was never called. */
void setResultDataFirstStart(const ssd* record);
double getMinTime_inSSD();
double getMaxTime_inSSD();

void resetSSDArrayWithNullSSD(int nStates, int nAlgebraic, int nParameters);
void setSimulationTimeReversed(double time);
void resetSRDFAfterChangetime();
/* After a rewind to record (a ring record): every newer record is emptied and
 * the next one written follows record, so the ring stays in time order. */
void truncateSSDAfter(ssd* record);

void lockMutexSSD();
void releaseMutexSSD();
simdatanumbers* getSimDataNumbers();

/* Ends every blocking wait of the producer and the consumer, now and later;
 * reopenResultManager undoes it (for a new run in the same process). */
void closeResultManager();
void reopenResultManager();
bool resultManagerClosed();

/* For tests: the ring slot index of the next free slot. */
int ssdNextFreeSlotIndex();
int srdfQueuedCount();

#endif

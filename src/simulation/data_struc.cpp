/*
 * Allocates and releases the arrays that hang from a DATA record. initializeDataStruc runs
 * construct under error protection; if that fails, it hands the half-built record to
 * deInitializeDataStruc and passes the error on. Array lengths come from the counts in modelData,
 * which must be set beforehand and stay unchanged until the release, since the same counts drive
 * the freeing loops. Pointers must be NULL at the start, because a failed construction frees those
 * it never reached as well.
 */
#include <stdlib.h>
#include <string.h>

#include "simulation/simulation_data.h"
#include "simulation/simulation_info_xml.h"
#include "util/catch_point.h"
#include "util/crv_alloc.h"
#include "util/error_stream.h"

// Takes the element size and the cast from the pointer itself, so the two cannot disagree. It
// expects a local variable named threadData, and a failure leaves the function through the error
// path instead of giving a null pointer to test.
#define ALLOC(ptr, n) ((ptr) = (decltype(ptr))crv_calloc_array_or_throw(threadData, (n), sizeof(*(ptr))))

namespace {

/* The time point being filled lives here until the ring holds it, so that a
 * failed allocation after its first array can still give its arrays back. */
struct Construction {
  // construct receives a single void pointer, so the record travels together with the pending time
  // point.
  DATA* data;
  SIMULATION_DATA point;
};

void freePointArrays(SIMULATION_DATA* point) {
  free(point->realVars);
  free(point->integerVars);
  free(point->booleanVars);
  free((void*)point->stringVars);
  // Zeroing the pointers makes a second call harmless, since free accepts null.
  memset(point, 0, sizeof(*point));
}

// Allocates in sequence and cleans up nothing itself: an error leaves from wherever it occurs, and
// initializeDataStruc undoes what was done. The model's callbacks and startTime must be set
// before, as both are used here.
void construct(void* arg) {
  Construction* c = static_cast<Construction*>(arg);
  DATA* data = c->data;
  THREAD_DATA* threadData = data->threadData;
  MODEL_DATA* md = &data->modelData;
  SIMULATION_INFO* si = &data->simulationInfo;

  // Cleared first, so that a failure in the next call does not leave an old pointer for
  // deInitializeDataStruc to follow.
  data->simulationData = NULL;
  data->simulationData = allocRingBuffer(SIZERINGBUFFER, sizeof(SIMULATION_DATA));
  if (!data->simulationData) throwStreamPrint(threadData, "Your memory is not strong enough for our Ringbuffer!");
  for (int i = 0; i < SIZERINGBUFFER; ++i) {
    SIMULATION_DATA* point = &c->point;
    memset(point, 0, sizeof(*point));
    point->timeValue = 0.0;
    ALLOC(point->realVars, md->nVariablesReal);
    ALLOC(point->integerVars, md->nVariablesInteger);
    ALLOC(point->booleanVars, md->nVariablesBoolean);
    ALLOC(point->stringVars, md->nVariablesString);
    // The ring takes over the struct with its pointers. If the point were not cleared afterwards,
    // a failure in the next round would free the same arrays twice, once through the ring and once
    // through freePointArrays.
    appendRingData(data->simulationData, point);
    memset(point, 0, sizeof(*point)); /* the ring owns its arrays now */
  }
  ALLOC(data->localData, SIZERINGBUFFER);
  // Rotating by zero places leaves the order as it is; the call serves to fill localData with
  // pointers to the ring's time points.
  rotateRingBuffer(data->simulationData, 0, (void**)data->localData);

  ALLOC(md->realVarsData, md->nVariablesReal);
  ALLOC(md->integerVarsData, md->nVariablesInteger);
  ALLOC(md->booleanVarsData, md->nVariablesBoolean);
  ALLOC(md->stringVarsData, md->nVariablesString);
  ALLOC(md->realParameterData, md->nParametersReal);
  ALLOC(md->integerParameterData, md->nParametersInteger);
  ALLOC(md->booleanParameterData, md->nParametersBoolean);
  ALLOC(md->stringParameterData, md->nParametersString);
  ALLOC(md->realAlias, md->nAliasReal);
  ALLOC(md->integerAlias, md->nAliasInteger);
  ALLOC(md->booleanAlias, md->nAliasBoolean);
  ALLOC(md->stringAlias, md->nAliasString);

  ALLOC(md->samplesInfo, md->nSamples);
  // The first sample event is looked for at the start time itself.
  si->nextSampleEvent = si->startTime;
  ALLOC(si->nextSampleTimes, md->nSamples);
  ALLOC(si->samples, md->nSamples);

  si->nlsMethod = NLS_HYBRID;
  si->lsMethod = LS_LAPACK;
  si->mixedMethod = MIXED_SEARCH;
  si->newtonStrategy = NEWTON_PURE;

  ALLOC(si->zeroCrossings, md->nZeroCrossings);
  ALLOC(si->zeroCrossingsPre, md->nZeroCrossings);
  ALLOC(si->relations, md->nRelations);
  ALLOC(si->relationsPre, md->nRelations);
  ALLOC(si->storedRelations, md->nRelations);
  ALLOC(si->zeroCrossingIndex, md->nZeroCrossings);
  // Starts as the identity, so three crossings give 0, 1, 2.
  for (long i = 0; i < md->nZeroCrossings; ++i) si->zeroCrossingIndex[i] = i;
  ALLOC(si->mathEventsValuePre, md->nMathEvents);

  // The old and pre copies have the same lengths as the arrays of a time point, so one index means
  // the same variable in each of them.
  ALLOC(si->realVarsOld, md->nVariablesReal);
  ALLOC(si->integerVarsOld, md->nVariablesInteger);
  ALLOC(si->booleanVarsOld, md->nVariablesBoolean);
  ALLOC(si->stringVarsOld, md->nVariablesString);
  ALLOC(si->realVarsPre, md->nVariablesReal);
  ALLOC(si->integerVarsPre, md->nVariablesInteger);
  ALLOC(si->booleanVarsPre, md->nVariablesBoolean);
  ALLOC(si->stringVarsPre, md->nVariablesString);
  ALLOC(si->realParameter, md->nParametersReal);
  ALLOC(si->integerParameter, md->nParametersInteger);
  ALLOC(si->booleanParameter, md->nParametersBoolean);
  ALLOC(si->stringParameter, md->nParametersString);
  ALLOC(si->inputVars, md->nInputVars);
  ALLOC(si->outputVars, md->nOutputVars);

  ALLOC(si->mixedSystemData, md->nMixedSystems);
  // Each initialiser receives an array that already exists, so every allocation has to stand
  // before its callback.
  data->callback->initialMixedSystem(md->nMixedSystems, si->mixedSystemData);
  ALLOC(si->linearSystemData, md->nLinearSystems);
  data->callback->initialLinearSystem(md->nLinearSystems, si->linearSystemData);
  ALLOC(si->nonlinearSystemData, md->nNonLinearSystems);
  data->callback->initialNonLinearSystem(md->nNonLinearSystems, si->nonlinearSystemData);
  ALLOC(si->stateSetData, md->nStateSets);
  data->callback->initializeStateSets(md->nStateSets, si->stateSetData, data);

  ALLOC(si->analyticJacobians, md->nJacobians);
  md->modelDataXml.functionNames = NULL;
  md->modelDataXml.equationInfo = NULL;

  // This allocation reports failure by returning null, hence the separate check with its own
  // message.
  si->extObjs = (void**)crv_calloc_array(md->nExtObjs, sizeof(void*));
  if (!si->extObjs) throwStreamPrint(threadData, "error allocating external objects");

  // The limit sizes the two arrays below, so it must be set first: each gets 100 entries.
  si->chatteringInfo.numEventLimit = 100;
  ALLOC(si->chatteringInfo.lastSteps, si->chatteringInfo.numEventLimit);
  ALLOC(si->chatteringInfo.lastTimes, si->chatteringInfo.numEventLimit);
  si->chatteringInfo.currentIndex = 0;
  si->chatteringInfo.lastStepsNumStateEvents = 0;
  si->chatteringInfo.messageEmitted = 0;
  memset(&si->callStatistics, 0, sizeof(si->callStatistics));

  si->lambda = 1.0;
  si->terminal = 0;
  si->initial = 0;
  si->sampleActivated = 0;
  si->solveContinuous = 0;
  si->noThrowDivZero = 0;
  si->discreteCall = 0;

  ALLOC(si->delayStructure, md->nDelayExpressions);
  // Each delay expression has its own ring of 1024 elements of 16 bytes, 16384 bytes of element
  // space.
  for (long i = 0; i < md->nDelayExpressions; ++i) si->delayStructure[i] = allocRingBuffer(1024, 16);
}

}  // namespace

// On success the record owns its arrays until deInitializeDataStruc. On failure nothing is left to
// free and the error goes on to the caller. The pending point lives in this frame, so it is still
// there after construct has been abandoned.
void initializeDataStruc(DATA* data) {
  Construction c;
  c.data = data;
  memset(&c.point, 0, sizeof(c.point));
  // A nonzero result means that an error was caught inside construct.
  if (crv_run_protected(data->threadData, CRV_TARGET_ALL, CRV_KEEP_STAGE, construct, &c)) {
    /* Give back everything obtained, then pass the error on: the owner of a
     * record whose construction failed has nothing to free. */
    freePointArrays(&c.point);
    deInitializeDataStruc(data);
    // Comes last, since control does not return from here and a release placed after it would not
    // run.
    crv_rethrow(data->threadData);
  }
}

// Frees what each info holds but not the array, which the caller releases next. A null array is
// accepted because construction may have stopped before it was allocated. The overloads differ
// only in the element type, which sets the distance from one info to the next.
static void freeVarInfos(REAL_VAR_DATA* d, long n) {
  if (!d) return;
  for (long i = 0; i < n; ++i) freeVarInfo(&d[i].info);
}
static void freeVarInfos(INTEGER_VAR_DATA* d, long n) {
  if (!d) return;
  for (long i = 0; i < n; ++i) freeVarInfo(&d[i].info);
}
static void freeVarInfos(BOOLEAN_VAR_DATA* d, long n) {
  if (!d) return;
  for (long i = 0; i < n; ++i) freeVarInfo(&d[i].info);
}
static void freeVarInfos(STRING_VAR_DATA* d, long n) {
  if (!d) return;
  for (long i = 0; i < n; ++i) freeVarInfo(&d[i].info);
}
static void freeVarInfos(ALIAS_INFO* d, long n) {
  if (!d) return;
  for (long i = 0; i < n; ++i) freeVarInfo(&d[i].info);
}

// The cast lets pointers to const data through to free. Setting the pointer to NULL means a second
// release finds nothing left. The argument is evaluated twice, so it must have no side effects.
#define FREE(ptr) (free((void*)(ptr)), (ptr) = NULL)

// Releases the inner arrays only; the struct itself belongs to the array that holds it. It is
// zeroed at the end, so a repeated call frees nulls.
void freeAnalyticJacobian(ANALYTIC_JACOBIAN* jacobian) {
  if (!jacobian) return;
  free(jacobian->seedVars);
  free(jacobian->tmpVars);
  free(jacobian->resultVars);
  free(jacobian->sparsePattern.columnEnds);
  free(jacobian->sparsePattern.rowIndexes);
  free(jacobian->sparsePattern.columnColors);
  memset(jacobian, 0, sizeof(*jacobian));
}

// Works on a complete record and on one whose construction broke off, because pointers not yet
// reached are null. Contents are always released before the array that leads to them.
void deInitializeDataStruc(DATA* data) {
  MODEL_DATA* md = &data->modelData;
  SIMULATION_INFO* si = &data->simulationInfo;

  if (data->simulationData) {
    RINGBUFFER* rb = data->simulationData;
    // Counts the points really in the ring: if construction failed while filling the third, only
    // two are freed here, and the third is left to freePointArrays.
    for (int i = 0; i < rb->nElements; ++i) {
      SIMULATION_DATA* point = (SIMULATION_DATA*)getRingData(rb, i);
      free(point->realVars);
      free(point->integerVars);
      free(point->booleanVars);
      free((void*)point->stringVars);
    }
  }
  // Its entries point into the ring, so only the pointer array is released.
  FREE(data->localData);
  freeRingBuffer(data->simulationData);
  data->simulationData = NULL;

  // The infos have to go first, since FREE sets the pointer to NULL and they could not be reached
  // afterwards.
  freeVarInfos(md->realVarsData, md->nVariablesReal);
  FREE(md->realVarsData);
  freeVarInfos(md->integerVarsData, md->nVariablesInteger);
  FREE(md->integerVarsData);
  freeVarInfos(md->booleanVarsData, md->nVariablesBoolean);
  FREE(md->booleanVarsData);
  freeVarInfos(md->stringVarsData, md->nVariablesString);
  FREE(md->stringVarsData);
  freeVarInfos(md->realParameterData, md->nParametersReal);
  FREE(md->realParameterData);
  freeVarInfos(md->integerParameterData, md->nParametersInteger);
  FREE(md->integerParameterData);
  freeVarInfos(md->booleanParameterData, md->nParametersBoolean);
  FREE(md->booleanParameterData);
  freeVarInfos(md->stringParameterData, md->nParametersString);
  FREE(md->stringParameterData);
  freeVarInfos(md->realAlias, md->nAliasReal);
  FREE(md->realAlias);
  freeVarInfos(md->integerAlias, md->nAliasInteger);
  FREE(md->integerAlias);
  freeVarInfos(md->booleanAlias, md->nAliasBoolean);
  FREE(md->booleanAlias);
  freeVarInfos(md->stringAlias, md->nAliasString);
  FREE(md->stringAlias);

  FREE(md->samplesInfo);
  FREE(si->nextSampleTimes);
  FREE(si->samples);
  FREE(si->zeroCrossings);
  FREE(si->zeroCrossingsPre);
  FREE(si->relations);
  FREE(si->relationsPre);
  FREE(si->storedRelations);
  FREE(si->mathEventsValuePre);
  FREE(si->zeroCrossingIndex);
  FREE(si->realVarsOld);
  FREE(si->integerVarsOld);
  FREE(si->booleanVarsOld);
  FREE(si->stringVarsOld);
  FREE(si->realVarsPre);
  FREE(si->integerVarsPre);
  FREE(si->booleanVarsPre);
  FREE(si->stringVarsPre);
  FREE(si->realParameter);
  FREE(si->integerParameter);
  FREE(si->booleanParameter);
  FREE(si->stringParameter);

  FREE(si->stateSetData);
  FREE(si->mixedSystemData);
  FREE(si->linearSystemData);
  FREE(si->nonlinearSystemData);
  /* The generated Jacobian initialisers allocate the inner arrays; they are
   * released here so that a record never outlives its arrays. */
  if (si->analyticJacobians) {
    for (long i = 0; i < md->nJacobians; ++i) freeAnalyticJacobian(&si->analyticJacobians[i]);
  }
  FREE(si->analyticJacobians);
  FREE(si->inputVars);
  FREE(si->outputVars);
  // Releases the table of pointers; the external objects behind them are not touched here.
  FREE(si->extObjs);
  FREE(si->chatteringInfo.lastSteps);
  FREE(si->chatteringInfo.lastTimes);

  freeModelInfoXml(&md->modelDataXml);

  if (si->delayStructure) {
    // The rings are released while the array that holds their pointers still exists.
    for (long i = 0; i < md->nDelayExpressions; ++i) freeRingBuffer(si->delayStructure[i]);
  }
  FREE(si->delayStructure);
}

/* Initialization, event update, the end of an integrator step and
 * termination of an instance. Every call into the runtime runs through
 * fmu1_call_runtime: a runtime error ends the call in the error state with
 * fmiError. */
#include "fmi1/fmu1_model.h"
#include "simulation/model_data_helpers.h"
#include "simulation/solver/delay.h"
#include "simulation/solver/events.h"
#include "simulation/solver/initialization/initialization.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "simulation/solver/state_selection.h"
#include "util/error_stream.h"

namespace {

/* The horizon over which the samples are scheduled at initialization. */
const double kSampleHorizon = 100.0;

/* The next time event, as the host is to see it in info. */
void scheduleNextTimeEvent(DATA* data, fmiEventInfo* info) {
  const double next = getNextSampleTimeFMU(data);
  if (next == -1.0) {
    info->upcomingTimeEvent = fmiFalse;
  } else {
    info->upcomingTimeEvent = fmiTrue;
    info->nextEventTime = next;
  }
}

/* One pass of event handling on the instance's own event information. The
 * decision whether a time event is due is taken from that record alone: what
 * a host's record holds on entry is output space, not input. */
void eventUpdatePass(DATA* data, void* arg) {
  FMU_INSTANCE* comp = (FMU_INSTANCE*)arg;
  fmiEventInfo* info = &comp->eventInfo;
  SIMULATION_INFO* si = &data->simulationInfo;
  const MODEL_DATA* md = &data->modelData;
  const double time = data->localData[0]->timeValue;

  info->stateValuesChanged = fmiFalse;
  FMU1_TRACE(comp, "fmiEventUpdate: Start Event Update! Next Sample Event %g", info->nextEventTime);

  if (stateSelection(data, 1, 1)) {
    FMU1_TRACE(comp, "fmiEventUpdate: Need to iterate state values changed!");
    info->stateValuesChanged = fmiTrue;
  }

  if (info->upcomingTimeEvent && time >= info->nextEventTime) si->sampleActivated = 1;

  if (si->sampleActivated) {
    storePreValues(data);
    for (long i = 0; i < md->nSamples; ++i) {
      if (time >= si->nextSampleTimes[i]) {
        si->samples[i] = 1;
        infoStreamPrint(LOG_EVENTS, 0, "[%ld] sample(%g, %g)", md->samplesInfo[i].index, md->samplesInfo[i].start,
                        md->samplesInfo[i].interval);
      }
    }
    data->callback->functionDAE(data);
    for (long i = 0; i < md->nSamples; ++i) {
      if (si->samples[i]) {
        si->samples[i] = 0;
        si->nextSampleTimes[i] += md->samplesInfo[i].interval;
      }
    }
    for (long i = 0; i < md->nSamples; ++i) {
      if (i == 0 || si->nextSampleTimes[i] < si->nextSampleEvent) si->nextSampleEvent = si->nextSampleTimes[i];
    }
    si->sampleActivated = 0;
  } else {
    data->callback->function_updateRelations(data, 1);
    updateRelationsPre(data);
    storeRelations(data);
    data->callback->functionDAE(data);
  }

  int iterate = data->callback->checkForDiscreteChanges(data) || si->needToIterate || checkRelations(data) ||
                info->stateValuesChanged;
  if (iterate) {
    FMU1_TRACE(comp, "fmiEventUpdate: Need to iterate(discrete changes)!");
    info->iterationConverged = fmiFalse;
    info->stateValueReferencesChanged = fmiFalse;
    info->stateValuesChanged = fmiTrue;
    info->terminateSimulation = fmiFalse;
  } else {
    info->iterationConverged = fmiTrue;
    info->stateValueReferencesChanged = fmiFalse;
    info->terminateSimulation = fmiFalse;
  }

  overwriteOldSimulationData(data);
  storePreValues(data);
  updateRelationsPre(data);
  FMU1_TRACE(comp, "fmiEventUpdate: intermediateResults = %d", iterate ? 1 : 0);

  scheduleNextTimeEvent(data, info);
  FMU1_TRACE(comp, "fmiEventUpdate: Checked for Sample Events! Next Sample Event %g", info->nextEventTime);
}

struct InitializeCall {
  FMU_INSTANCE* comp;
  double relativeTolerance;
  int result;
};

/* Start values, external objects, equation systems, then the initial values. */
void initializeModel(DATA* data, void* arg) {
  InitializeCall* call = (InitializeCall*)arg;
  FMU_INSTANCE* comp = call->comp;
  setZCtol(call->relativeTolerance);
  setStartValues(data);
  copyStartValuestoInitValues(data);
  data->callback->callExternalObjectConstructors(data);
  comp->externalObjectsConstructed = 1;
  /* Set before the allocations: the release functions accept partly
   * allocated systems, so whatever exists when one of them throws, or when
   * the initialization fails, is given back by fmiFreeModelInstance. */
  comp->systemsAllocated = 1;
  allocateNonlinearSystem(data);
  allocatelinearSystem(data);
  allocatemixedSystem(data);
  initializeStateSetJacobians(data);
  call->result = initialization(data, "", "", "", 0.0, 5);
}

/* Samples, delays and the first event information of an initialized model. */
void startEvents(DATA* data, void* arg) {
  FMU_INSTANCE* comp = (FMU_INSTANCE*)arg;
  const double time = data->localData[0]->timeValue;
  initSample(data, time, kSampleHorizon);
  initDelay(data, time);
  overwriteOldSimulationData(data);

  fmiEventInfo* info = &comp->eventInfo;
  info->iterationConverged = fmiTrue;
  info->stateValueReferencesChanged = fmiFalse;
  info->stateValuesChanged = fmiTrue;
  info->terminateSimulation = fmiFalse;
  scheduleNextTimeEvent(data, info);
  if (info->upcomingTimeEvent) eventUpdatePass(data, comp);
}

struct CompletedStepCall {
  FMU_INSTANCE* comp;
  fmiBoolean* callEventUpdate;
};

void completeStep(DATA* data, void* arg) {
  CompletedStepCall* call = (CompletedStepCall*)arg;
  FMU_INSTANCE* comp = call->comp;
  /* Hosts commonly set the new time and states and finish the step without
   * asking for the derivatives there; the step's values must still be those
   * of the accepted point. */
  if (comp->valuesStale) data->callback->functionODE(data);
  data->callback->functionAlgebraics(data);
  data->callback->output_function(data);
  data->callback->function_storeDelayed(data);
  storePreValues(data);
  *call->callEventUpdate = fmiFalse;
  if (stateSelection(data, 1, 0)) {
    FMU1_TRACE(comp, "fmiEventUpdate: Need to iterate state values changed!");
    *call->callEventUpdate = fmiTrue;
  }
  overwriteOldSimulationData(data);
}

}  // namespace

fmiStatus fmiInitialize(fmiComponent c, fmiBoolean toleranceControlled, fmiReal relativeTolerance,
                        fmiEventInfo* eventInfo) {
  FMU1_BEGIN(c, fmiInitialize)
  if (nullPointer(comp, fmu1Function, "eventInfo", eventInfo)) return fmiError;
  FMU1_TRACE(comp, "fmiInitialize: toleranceControlled=%d relativeTolerance=%g", (int)toleranceControlled,
             relativeTolerance);

  InitializeCall call = {comp, relativeTolerance, 0};
  if (fmu1_call_runtime(comp, fmu1Function, initializeModel, &call)) return fmiError;
  if (call.result != 0) {
    comp->state = MODEL_STATE_ERROR;
    FMU1_TRACE(comp, "fmiInitialization: failed");
    return fmiError;
  }
  comp->state = MODEL_STATE_INITIALIZED;
  FMU1_TRACE(comp, "fmiInitialization: succeed");

  if (fmu1_call_runtime(comp, fmu1Function, startEvents, comp)) return fmiError;
  comp->valuesStale = 0; /* the initialization evaluated every equation */
  *eventInfo = comp->eventInfo;
  return fmiOK;
  FMU1_END
}

fmiStatus fmiEventUpdate(fmiComponent c, fmiBoolean intermediateResults, fmiEventInfo* eventInfo) {
  FMU1_BEGIN(c, fmiEventUpdate)
  if (nullPointer(comp, fmu1Function, "eventInfo", eventInfo)) return fmiError;
  if (fmu1_call_runtime(comp, fmu1Function, eventUpdatePass, comp)) return fmiError;
  comp->valuesStale = 0; /* functionDAE evaluated every equation */
  *eventInfo = comp->eventInfo;
  return fmiOK;
  FMU1_END
}

fmiStatus fmiCompletedIntegratorStep(fmiComponent c, fmiBoolean* callEventUpdate) {
  FMU1_BEGIN(c, fmiCompletedIntegratorStep)
  if (nullPointer(comp, fmu1Function, "callEventUpdate", callEventUpdate)) return fmiError;
  FMU1_TRACE(comp, "fmiCompletedIntegratorStep");
  CompletedStepCall call = {comp, callEventUpdate};
  if (fmu1_call_runtime(comp, fmu1Function, completeStep, &call)) return fmiError;
  comp->valuesStale = 0;
  return fmiOK;
  FMU1_END
}

fmiStatus fmiTerminate(fmiComponent c) {
  FMU1_BEGIN(c, fmiTerminate)
  FMU1_TRACE(comp, "fmiTerminate");
  comp->state = MODEL_STATE_TERMINATED;
  if (fmu1_call_runtime(comp, fmu1Function, fmu1_destroy_external_objects, comp)) return fmiError;
  return fmiOK;
  FMU1_END
}

/* Initialization, event update, the end of an integrator step and
 * termination of an instance.
 *
 * Not built yet: the runtime's initialization is still missing. Until it
 * lands, each function makes its argument checks and then refuses with a
 * message and fmiError, like a failed call (error state). The full versions
 * run their calls into the runtime through fmu1_call_runtime, set
 * comp->systemsAllocated once the equation systems exist (so that
 * fmiFreeModelInstance releases them), clear comp->valuesStale after they
 * evaluate the model, and take setStartValues from fmu1_instance.h. */
#include "fmi1/fmu1_instance.h"

namespace {

fmiStatus notAvailable(FMU_INSTANCE* comp, const char* function) {
  comp->state = MODEL_STATE_ERROR;
  comp->logger(comp, comp->instanceName, fmiError, "error", "%s: Not available in this build of the model.",
               function);
  return fmiError;
}

}  // namespace

fmiStatus fmiInitialize(fmiComponent c, fmiBoolean toleranceControlled, fmiReal relativeTolerance,
                        fmiEventInfo* eventInfo) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiInitialize", MASK_fmiInitialize)) return fmiError;
  if (nullPointer(comp, "fmiInitialize", "eventInfo", eventInfo)) return fmiError;
  return notAvailable(comp, "fmiInitialize");
  FMU1_ENTRY_CATCH(c, "fmiInitialize")
}

fmiStatus fmiEventUpdate(fmiComponent c, fmiBoolean intermediateResults, fmiEventInfo* eventInfo) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiEventUpdate", MASK_fmiEventUpdate)) return fmiError;
  if (nullPointer(comp, "fmiEventUpdate", "eventInfo", eventInfo)) return fmiError;
  return notAvailable(comp, "fmiEventUpdate");
  FMU1_ENTRY_CATCH(c, "fmiEventUpdate")
}

fmiStatus fmiCompletedIntegratorStep(fmiComponent c, fmiBoolean* callEventUpdate) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiCompletedIntegratorStep", MASK_fmiCompletedIntegratorStep)) return fmiError;
  if (nullPointer(comp, "fmiCompletedIntegratorStep", "callEventUpdate", callEventUpdate)) return fmiError;
  return notAvailable(comp, "fmiCompletedIntegratorStep");
  FMU1_ENTRY_CATCH(c, "fmiCompletedIntegratorStep")
}

fmiStatus fmiTerminate(fmiComponent c) {
  FMU1_ENTRY_TRY
  FMU_INSTANCE* comp = (FMU_INSTANCE*)c;
  if (invalidState(comp, "fmiTerminate", MASK_fmiTerminate)) return fmiError;
  return notAvailable(comp, "fmiTerminate");
  FMU1_ENTRY_CATCH(c, "fmiTerminate")
}

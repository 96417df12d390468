#ifndef CRV_PERFORM_SIMULATION_H
#define CRV_PERFORM_SIMULATION_H
/* The time loop, a model's callback slot 0 (performSimulation): it walks the
 * output grid from the start to the stop time one step of the chosen method
 * at a time, and after each step handles time and state events, state
 * selection, asserts, termination requests and the timing records, and emits
 * the point. The code is the same for every model: each model's
 * performSimulation is crv_perform_simulation.
 *
 * Grid point k is startTime + ((stopTime - startTime) * k) / numSteps; events
 * and samples only shorten a step. A runtime error in a step (a model assert
 * included) is retried once from the old values with half the step, and the
 * step after it goes on to the same grid point; a second error in a row ends
 * the run. A result file that could not be written ends the run at once: a
 * retry cannot mend it. So do a state or derivative that is not finite after
 * a step (the point is not written), and a stop request (a signal, the
 * watchdog: util/stop_request.h) seen before a step.
 *
 * Returns 0, -1 (a runtime error twice in a row, a failed write, a value not
 * finite, a stop request), -2, -3 or -4 (a nonlinear, linear or mixed system
 * stayed unsolved) or the failed step's result minus one. The error stage is
 * left at none, so that a runtime error after the loop (the terminal event,
 * the end-of-run output) reaches the caller's global catch point and never a
 * simulation target that is gone. */

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "simulation/model_data_helpers.h"
#include "simulation/results/simulation_result.h"
#include "simulation/simulation_data.h"
#include "simulation/simulation_info_xml.h"
#include "simulation/solver/events.h"
#include "simulation/solver/linear_system.h"
#include "simulation/solver/mixed_system.h"
#include "simulation/solver/nonlinear_system.h"
#include "simulation/solver/solver_main.h"
#include "simulation/solver/state_selection.h"
#include "simulation/status_port.h"
#include "util/catch_point.h"
#include "util/crv_alloc_interface.h"
#include "util/error_stream.h"
#include "util/flags.h"
#include "util/rtclock.h"
#include "util/simulation_mode_handlers.h"
#include "util/stop_request.h"

/* The state of one loop. It lives in the frame of crv_perform_simulation and
 * each iteration changes it through a pointer, under its own catch point, so
 * what an iteration wrote before a jump is still there after it. */
typedef struct CRV_TIME_LOOP {
  DATA* data;
  SOLVER_INFO* solverInfo;
  const INTEGRATION_METHOD_ROW* method;
  unsigned long k;   /* grid counter */
  int retry;         /* this step retries one that failed: half the step */
  int shortOfGridPoint; /* the last step was such a half step: aim at its grid point again */
  int result;
  int finished;      /* the loop ends after this iteration */
  int solverLogOpen; /* levels this iteration opened and has not closed */
  int eventsLogOpen;
  int measuring;
  CRV_TIMING_FILES timing;
} CRV_TIME_LOOP;

/* Ends the loop when a state or a derivative of the current point is not
 * finite after a step: an integrator failure that names the first such
 * variable and the time, and ends the run with -1 whatever the step returned
 * (a step of an implicit method that met these values fails by itself). 1
 * when it ended. */
static inline int crv_time_loop_ends_on_non_finite(CRV_TIME_LOOP* loop) {
  const long i = crv_first_non_finite(loop->data);
  if (i < 0) return 0;
  const char* name = loop->data->modelData.realVarsData[i].info.name;
  const double value = loop->data->localData[0]->realVars[i];
  const double time = loop->solverInfo->currentTime;
  warningStreamPrint(LOG_STDOUT, 0, "%s is not finite (%g) at time %g", name ? name : "",
                     isnan(value) ? fabs(value) : value /* nan, never -nan */, time);
  infoStreamPrint(LOG_STDOUT, 0, "model terminate | Integrator failed. | Simulation terminated at time %g", time);
  loop->result = -1;
  loop->finished = 1;
  return 1;
}

/* One iteration: from the current time towards the next grid point. */
static inline void crv_time_loop_iteration(void* arg) {
  CRV_TIME_LOOP* loop = (CRV_TIME_LOOP*)arg;
  DATA* data = loop->data;
  SOLVER_INFO* solverInfo = loop->solverInfo;
  SIMULATION_INFO* si = &data->simulationInfo;
  const MODEL_DATA* md = &data->modelData;
  const int noEventEmit = crv_flag[FLAG_NO_EVENT_EMIT];

  if (loop->measuring) {
    crv_clear_model_timers(md);
    rt_clear(CRV_TIMER_STEP);
    rt_tick(CRV_TIMER_STEP);
  }

  rotateRingBuffer(data->simulationData, 1, (void**)data->localData);

  if (solverInfo->didEventStep == 1)
    infoStreamPrint(LOG_SOLVER, 0, "offset value for the next step: %.16g",
                    solverInfo->currentTime - solverInfo->laststep);
  else if (!loop->shortOfGridPoint)
    loop->k++;
  loop->shortOfGridPoint = 0;

  solverInfo->currentStepSize = si->startTime + ((si->stopTime - si->startTime) * (double)loop->k) /
                                                    crv_grid_intervals(si) -
                                solverInfo->currentTime;
  if (loop->retry) solverInfo->currentStepSize *= 0.5;

  checkForSampleEvent(data, solverInfo);

  /* an event on the grid point: go on to the next one */
  if (solverInfo->currentStepSize < 1e-15 && solverInfo->didEventStep == 1) {
    loop->k++;
    return;
  }

  infoStreamPrint(LOG_SOLVER, 1, "call solver from %g to %g (stepSize: %.15g)", solverInfo->currentTime,
                  solverInfo->currentTime + solverInfo->currentStepSize, solverInfo->currentStepSize);
  loop->solverLogOpen = 1;
  if (!crv_interactive_output(si))
    communicateStatus("Running", (solverInfo->currentTime - si->startTime) / (si->stopTime - si->startTime));

  const int stepResult = solver_main_step(data, solverInfo);

  if (loop->method && loop->method->wholeHorizon) {
    messageClose(LOG_SOLVER);
    loop->solverLogOpen = 0;
    loop->result = 0;
    loop->finished = 1;
    crv_time_loop_ends_on_non_finite(loop); /* the horizon's last point */
    return;
  }

  updateContinuousSystem(data);
  saveZeroCrossings(data);
  messageClose(LOG_SOLVER);
  loop->solverLogOpen = 0;
  /* Before the step's own result: a failed step that left values that are
   * not finite names them. */
  if (crv_time_loop_ends_on_non_finite(loop)) return;

  if (loop->measuring) rt_tick(CRV_TIMER_EVENT);
  const int event = checkEvents(data, solverInfo->eventLst, &solverInfo->currentTime, solverInfo);
  if (event > 0) {
    data->threadData->currentErrorStage = ERROR_STAGE_EVENT_SEARCH;
    infoStreamPrint(LOG_EVENTS, 1, "%s event at time %.12g", event == 1 ? "time" : "state", solverInfo->currentTime);
    loop->eventsLogOpen = 1;
    if (!noEventEmit) sim_result.emit(&sim_result, data);
    handleEvents(data, solverInfo->eventLst, &solverInfo->currentTime, solverInfo);
    messageClose(LOG_EVENTS);
    loop->eventsLogOpen = 0;
    data->threadData->currentErrorStage = ERROR_STAGE_SIMULATION;
    solverInfo->didEventStep = 1;
    overwriteOldSimulationData(data);
  } else {
    solverInfo->laststep = solverInfo->currentTime;
    solverInfo->didEventStep = 0;
  }
  if (loop->measuring) rt_accumulate(CRV_TIMER_EVENT);

  if (stateSelection(data, 1, 1)) {
    solverInfo->didEventStep = 1;
    overwriteOldSimulationData(data);
  }

  data->callback->checkForAsserts(data);
  storePreValues(data);
  storeOldValues(data);

  crv_timing_files_write(&loop->timing, md, data->localData[0]->timeValue);

  if (!(noEventEmit && solverInfo->didEventStep == 1)) sim_result.emit(&sim_result, data);

  if (solverInfo->didEventStep == 1 && loop->method && loop->method->addRunStatistics)
    loop->method->addRunStatistics(data, solverInfo);

  if (terminationTerminate) {
    printInfo(stdout, TermInfo);
    fputs("\n", stdout);
    fflush(stdout);
    infoStreamPrint(LOG_STDOUT, 0, "Simulation call terminate() at time %f\nMessage : %s",
                    data->localData[0]->timeValue, TermMsg ? TermMsg : "");
    si->stopTime = solverInfo->currentTime;
  }

  if (stepResult) {
    infoStreamPrint(LOG_STDOUT, 0, "model terminate | Integrator failed. | Simulation terminated at time %g",
                    solverInfo->currentTime);
    loop->result = stepResult - 1;
    loop->finished = 1;
    return;
  }
  if (check_nonlinear_solutions(data, 0)) {
    infoStreamPrint(LOG_STDOUT, 0,
                    "model terminate | non-linear system solver failed. | Simulation terminated at time %g",
                    solverInfo->currentTime);
    loop->result = -2;
    loop->finished = 1;
    return;
  }
  if (check_linear_solutions(data, 0)) {
    infoStreamPrint(LOG_STDOUT, 0, "model terminate | linear system solver failed. | Simulation terminated at time %g",
                    solverInfo->currentTime);
    loop->result = -3;
    loop->finished = 1;
    return;
  }
  if (check_mixed_solutions(data, 0)) {
    infoStreamPrint(LOG_STDOUT, 0, "model terminate | mixed system solver failed. | Simulation terminated at time %g",
                    solverInfo->currentTime);
    loop->result = -4;
    loop->finished = 1;
    return;
  }
  /* A retry covers half the way to its grid point; the next step goes on to
   * the same point, so that no grid point is skipped. */
  loop->shortOfGridPoint = loop->retry;
  loop->retry = 0;
}

static inline int crv_perform_simulation(DATA* data, SOLVER_INFO* solverInfo) {
  SIMULATION_INFO* si = &data->simulationInfo;
  CRV_TIME_LOOP loop;
  memset(&loop, 0, sizeof(loop));
  loop.data = data;
  loop.solverInfo = solverInfo;
  loop.method = crv_integration_method(solverInfo->solverMethod);
  loop.measuring = measure_time_flag != 0;

  solverInfo->currentTime = si->startTime;
  if (loop.measuring) crv_timing_files_open(&loop.timing, &data->modelData);

  while (!loop.finished && si->stopTime > solverInfo->currentTime) {
    const int stop = crv_stop_requested();
    if (stop != CRV_STOP_NONE) {
      infoStreamPrint(LOG_STDOUT, 0, "model terminate | Stopped by %s. | Simulation terminated at time %g",
                      crv_stop_reason_text(stop), solverInfo->currentTime);
      loop.result = -1;
      break;
    }
    crv_alloc_interface.collect_a_little();
    if (!crv_run_protected(data->threadData, CRV_TARGET_SIMULATION, ERROR_STAGE_SIMULATION, crv_time_loop_iteration,
                           &loop))
      continue;

    /* the step threw: close what it left open */
    if (loop.eventsLogOpen) messageClose(LOG_EVENTS);
    if (loop.solverLogOpen) messageClose(LOG_SOLVER);
    loop.eventsLogOpen = 0;
    loop.solverLogOpen = 0;

    /* The writer has said which file it could not write. */
    if (sim_result.writeFailed) {
      loop.result = -1;
      break;
    }
    if (loop.retry) {
      infoStreamPrint(LOG_STDOUT, 0, "model terminate | Simulation terminated by an assert at time: %g",
                      data->localData[0]->timeValue);
      loop.result = -1;
      break;
    }
    /* From here on laststep holds a difference of times, not a time; only
     * the offset message of the next iteration reads it. */
    solverInfo->laststep = solverInfo->currentTime - solverInfo->laststep;
    restoreOldValues(data);
    solverInfo->currentTime = data->localData[0]->timeValue;
    overwriteOldSimulationData(data);
    warningStreamPrint(LOG_STDOUT, 0, "Integrator attempt to handle a problem with a called assert.");
    solverInfo->didEventStep = 1;
    loop.retry = 1;
  }

  crv_timing_files_close(&loop.timing);
  data->threadData->currentErrorStage = ERROR_STAGE_NONE;
  return loop.result;
}

#endif

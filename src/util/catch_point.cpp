#include "util/catch_point.h"

#include "util/error_stream.h"

void crv_catch_begin(CRV_CATCH_POINT* cp, THREAD_DATA* threadData, int targets, int stage) {
  THREAD_DATA* td = threadData ? threadData : crv_bound_thread_data();
  cp->threadData = td;
  cp->targets = targets;
  cp->savedGlobal = NULL;
  cp->savedSimulation = NULL;
  cp->savedTvc = NULL;
  cp->savedStage = 0;
  /* With no record there is nothing to point at this region; a throw inside
   * it then finds no target and aborts with its message. */
  cp->active = td != NULL;
  if (!td) return;

  cp->savedStage = td->currentErrorStage;
  if (targets & CRV_TARGET_GLOBAL) {
    cp->savedGlobal = td->globalJumpBuffer;
    td->globalJumpBuffer = &cp->buf;
  }
  if (targets & CRV_TARGET_SIMULATION) {
    cp->savedSimulation = td->simulationJumpBuffer;
    td->simulationJumpBuffer = &cp->buf;
  }
  if (targets & CRV_TARGET_TVC) {
    cp->savedTvc = td->tvcJumper;
    td->tvcJumper = &cp->buf;
  }
  if (stage != CRV_KEEP_STAGE) td->currentErrorStage = stage;
}

void crv_catch_end(CRV_CATCH_POINT* cp) {
  if (cp->active) {
    THREAD_DATA* td = cp->threadData;
    if (cp->targets & CRV_TARGET_GLOBAL) td->globalJumpBuffer = cp->savedGlobal;
    if (cp->targets & CRV_TARGET_SIMULATION) td->simulationJumpBuffer = cp->savedSimulation;
    if (cp->targets & CRV_TARGET_TVC) td->tvcJumper = cp->savedTvc;
    td->currentErrorStage = cp->savedStage;
    cp->active = 0;
  }
  tvc_catch_dummy_fn();
}

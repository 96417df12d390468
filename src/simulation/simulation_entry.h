#ifndef CRV_SIMULATION_ENTRY_H
#define CRV_SIMULATION_ENTRY_H
/* The process entry of a model's command-line program. The including file
 * first includes the model's generated configuration header, whose
 * CRV_MODEL_SETUP_DATA_STRUC names the model's description function, and
 * includes this header once per program: it defines main. */

#include <string.h>

#include "simulation/simulation_runtime.h"

#ifndef CRV_MODEL_SETUP_DATA_STRUC
#error "include the model's configuration header first: CRV_MODEL_SETUP_DATA_STRUC names its setupDataStruc"
#endif

void CRV_MODEL_SETUP_DATA_STRUC(DATA* data);
/* The generated failure report ("Execution failed!"); 1. */
int xnl_execution_failed(void);

int main(int argc, char** argv) {
  /* The records of the run live on main's stack for the whole run. */
  DATA data;
  THREAD_DATA threadData;
  memset(&data, 0, sizeof(data));
  memset(&threadData, 0, sizeof(threadData));
  static const CRV_ENTRY_MODEL model = {CRV_MODEL_SETUP_DATA_STRUC, xnl_execution_failed};
  return crv_simulation_entry(argc, argv, &data, &threadData, &model);
}

#endif

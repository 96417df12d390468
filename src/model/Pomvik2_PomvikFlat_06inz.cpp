/* Initial equations 1 to 7: the states take their start values, then the
 * simulation chain follows. */
#include "Pomvik2_PomvikFlat_model.h"
#include "util/error_stream.h"

/* equation index: 1  V2 = $START.V2 */
void Pomvik2_PomvikFlat_eqFunction_1(DATA* data) { $PV2 = $PV2$Pstart; }

/* equation index: 2  V1 = $START.V1 */
void Pomvik2_PomvikFlat_eqFunction_2(DATA* data) { $PV1 = $PV1$Pstart; }

/* equation index: 3  p2 = V2 * E2 */
void Pomvik2_PomvikFlat_eqFunction_3(DATA* data) { $Pp2 = $PV2 * $PE2; }

/* equation index: 4  p1 = V1 * E1 */
void Pomvik2_PomvikFlat_eqFunction_4(DATA* data) { $Pp1 = $PV1 * $PE1; }

/* equation index: 5  q1 = (p2 - p1) / R */
void Pomvik2_PomvikFlat_eqFunction_5(DATA* data) {
  static const int equationIndexes[2] = {1, 5};
  double tmp1 = $PR;
  if (tmp1 == 0.0) {
    tmp1 = division_error_equation_time(data->threadData, $Pp2 - $Pp1, tmp1, "R", equationIndexes,
                                        data->localData[0]->timeValue,
                                        data->simulationInfo.noThrowDivZero);
  }
  $Pq1 = ($Pp2 - $Pp1) / tmp1;
}

/* equation index: 6  der(V1) = q1 */
void Pomvik2_PomvikFlat_eqFunction_6(DATA* data) { $P$DER$PV1 = $Pq1; }

/* equation index: 7  der(V2) = -q1 */
void Pomvik2_PomvikFlat_eqFunction_7(DATA* data) { $P$DER$PV2 = -$Pq1; }

int Pomvik2_PomvikFlat_functionInitialEquations(DATA* data) {
  data->simulationInfo.discreteCall = 1;
  Pomvik2_PomvikFlat_eqFunction_1(data);
  Pomvik2_PomvikFlat_eqFunction_2(data);
  Pomvik2_PomvikFlat_eqFunction_3(data);
  Pomvik2_PomvikFlat_eqFunction_4(data);
  Pomvik2_PomvikFlat_eqFunction_5(data);
  Pomvik2_PomvikFlat_eqFunction_6(data);
  Pomvik2_PomvikFlat_eqFunction_7(data);
  data->simulationInfo.discreteCall = 0;
  return 0;
}

int Pomvik2_PomvikFlat_functionRemovedInitialEquations(DATA* data) { return 0; }

const char* Pomvik2_PomvikFlat_initialResidualDescription(int index) { return "empty"; }

int Pomvik2_PomvikFlat_initial_residual(DATA* data, double* residuals) {
  infoStreamPrint(LOG_RES_INIT, 1, "updating initial residuals");
  if (ACTIVE_STREAM(LOG_RES_INIT)) messageClose(LOG_RES_INIT);
  return 0;
}

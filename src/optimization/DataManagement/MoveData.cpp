/* The optimizer's results moved back into the model: the result rows and the
 * lines of "optimizeInput.csv". */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "simulation/model_data_helpers.h"
#include "optimization/optimizer.h"
#include "simulation/results/simulation_result.h"
#include "simulation/solver/solver_main.h"
#include "util/error_stream.h"

/* The values written to "optimizeInput.csv" carry single precision. */
void crv_optimizer_write_input_line(FILE* f, double time, const double* inputs, int nu, const double* scale) {
  // Callers pass the record's file without a test of their own, as it is NULL when it could not be
  // opened.
  if (!f) return;
  fprintf(f, "%lf ", time);
  // With scale NULL the inputs are taken as physical values. The optimizer's scaled variables need
  // their nominal values here: 0.5 with a nominal value of 100 is written as 50.
  for (int u = 0; u < nu; ++u) fprintf(f, "%lf ", (double)(float)(inputs[u] * (scale ? scale[u] : 1.0)));
  fprintf(f, "\n");
}

// Evaluates the model once more at the solution x, then writes the row for t0 from the saved start
// state and one row per collocation point from v. A non-finite point ends the rows early, but the
// file is still closed.
void res2file(OPTIMIZER_DATA* rec, SOLVER_INFO* solverInfo, const double* x) {
  DATA* data = rec->data;
  SIMULATION_INFO* si = &data->simulationInfo;
  const OPTIMIZER_DIM* d = &rec->dim;
  const int nv = d->nv, nx = d->nx, nu = d->nu, nReal = d->nReal;
  // Weights that extend the quadratic through the three inputs of the first interval back to its
  // left end, which is no collocation point. They add up to 1, so a constant input of 0.2 gives
  // 0.2 at t0.
  static const double w3[3] = {1.5580782047249224, -0.8914115380582557, 0.3333333333333333};
  static const double w1[1] = {1.0};
  // Checked before the model or the file is touched, because the weights exist for one and three
  // points per interval.
  if (d->np != 1 && d->np != 3) {
    errorStreamPrint(LOG_STDOUT, 0, "Not support np = %i", d->np);
    throwStreamPrint(data->threadData, "Not support np = %i", d->np);
  }
  const double* w = d->np == 3 ? w3 : w1;
  // Fills v with the model's values at x. The Jacobians are not needed for output, hence the 0.
  optData2ModelData(rec, x, 0);

  const double t0 = (double)rec->time.t0;
  if (rec->inputFile) fprintf(rec->inputFile, "%lf ", t0);
  for (int u = 0; u < nu; ++u) {
    double s = 0.0;
    for (int k = 0; k < d->np; ++k) s += w[k] * x[k * nv + nx + u];
    // The extension can leave the bounds although the points keep them. Scaled inputs 1, 0, 0 give
    // 1.558, which an upper bound of 1 cuts back to 1. The clamp comes before the nominal value
    // because vmin and vmax are scaled.
    s = fmin(fmax(s, rec->vmin[nx + u]), rec->vmax[nx + u]);
    const double value = s * rec->vnom[nx + u];
    si->inputVars[u] = value;
    if (rec->inputFile) fprintf(rec->inputFile, "%lf ", (double)(float)value);
  }
  if (rec->inputFile) fprintf(rec->inputFile, "\n");

  const MODEL_DATA* md = &data->modelData;
  // The evaluation above went through the whole horizon, so the values, pre-values and relations
  // of t0 are put back before the first row is computed.
  memcpy(data->localData[0]->realVars, rec->realStart, (size_t)nReal * sizeof(double));
  if (md->nVariablesInteger > 0)
    memcpy(data->localData[0]->integerVars, rec->integerStart, (size_t)md->nVariablesInteger * sizeof(modelica_integer));
  if (md->nVariablesBoolean > 0)
    memcpy(data->localData[0]->booleanVars, rec->booleanStart, (size_t)md->nVariablesBoolean * sizeof(modelica_boolean));
  if (md->nVariablesInteger > 0)
    memcpy(si->integerVarsPre, rec->integerVarsPre, (size_t)md->nVariablesInteger * sizeof(modelica_integer));
  if (md->nVariablesBoolean > 0)
    memcpy(si->booleanVarsPre, rec->booleanVarsPre, (size_t)md->nVariablesBoolean * sizeof(modelica_boolean));
  if (si->realVarsPre) memcpy(si->realVarsPre, rec->realVarsPre, (size_t)nReal * sizeof(modelica_real));
  if (md->nRelations > 0) {
    memcpy(si->relationsPre, rec->relationsPre, (size_t)md->nRelations * sizeof(crv_bool));
    memcpy(si->relations, rec->relations, (size_t)md->nRelations * sizeof(crv_bool));
    memcpy(si->storedRelations, rec->storedRelations, (size_t)md->nRelations * sizeof(crv_bool));
  }
  solverInfo->currentTime = t0;
  data->localData[0]->timeValue = t0;
  // Needs the time and the inputs set above. The model is then solved at t0 so that the emitted
  // row fits the new inputs.
  data->callback->input_function(data);
  updateDiscreteSystem(data);
  sim_result.emit(&sim_result, data);

  for (int p = 0; p < d->nt; ++p) {
    // These rows were already evaluated by optData2ModelData, so they are copied and emitted
    // without solving the model again.
    memcpy(data->localData[0]->realVars, rec->v + (size_t)p * nReal, (size_t)nReal * sizeof(double));
    const double t = (double)rec->time.points[p];
    solverInfo->currentTime = t;
    data->localData[0]->timeValue = t;
    /* a point that is not finite is not written: the time loop reports it */
    if (crv_first_non_finite(data) >= 0) break;
    crv_optimizer_write_input_line(rec->inputFile, t, x + (size_t)p * nv + nx, nu, rec->vnom + nx);
    sim_result.emit(&sim_result, data);
  }
  if (rec->inputFile) fclose(rec->inputFile);
  // Cleared so that nothing later writes to or closes the file through the record.
  rec->inputFile = NULL;
}

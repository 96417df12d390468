/* The shape of the program: sizes, nominal values and scaling, bounds, the
 * collocation grid and tables, start values. */
#include <ctype.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simulation/model_data_helpers.h"
#include "optimization/optimizer.h"
#include "util/crv_input_file.h"
#include "util/error_stream.h"
#include "util/flags.h"

namespace {

// Lays out the discretised optimal control problem in the run's record, before any solver sees it.
// pickUpModelData takes the counts from the model, derives a nominal value and a scale for each
// state and input, and repeats the scaled bounds at every collocation point. It then fills the
// collocation tables and lets pickUpTime place the points in time. Start values may be replaced
// from a state file, so that step comes before the start state is scaled and the discrete
// variables are saved. All arrays come from zeroed and belong to the record, which
// freeOptimizerData releases.
const crv_ext kRadauD3[3][4] = {
    {4.139387691339814L, 3.224744871391589L, 1.1678400846904056L, 0.25319726474218085L},
    {1.7393876913398136L, 3.5678400846904057L, 0.775255128608411L, 1.0531972647421808L},
    {3.0L, 5.531972647421808L, 7.531972647421808L, 5.0L}};
const crv_ext kRadauB3[3] = {0.37640306270046725L, 0.5124858261884216L, 0.1111111111111111L};
// The last node is 1, so the last point of an interval is also the start of the next one;
// pickUpTime builds its grid on this.
const crv_ext kNodes3[3] = {0.1550510257216822L, 0.6449489742783178L, 1.0L};

// Returns cleared memory or raises an error through td, so callers need no null check. A count of
// 0 still yields one element, which keeps the pointer valid for a model without inputs, relations
// or the like.
void* zeroed(THREAD_DATA* td, size_t count, size_t size) {
  void* p = calloc(count > 0 ? count : 1, size);
  assertStreamPrint(td, p != NULL, "out of memory");
  return p;
}

/* The nominal value of a variable from its bounds, or its nominal when used. */
double nominalOf(int useNominal, double nominal, double min, double max, double x0) {
  double nom;
  if (useNominal) {
    nom = fabs(nominal);
  } else {
    // Without a nominal the larger bound sets the size: min = -2 and max = 10 give 10.
    nom = fmax(fabs(min), fabs(max));
    if (nom > 1e12) {
      // A huge bound stands for no bound, so the smaller one is tried together with the start
      // value: min = 0, max = 1e20, x0 = 5 gives 5. If both are huge, the result is |x0| + 1, here
      // 6, which cannot be 0.
      const double m = fmin(fabs(min), fabs(max));
      nom = m < 1e12 ? fmax(m, fabs(x0)) : fabs(x0) + 1.0;
    }
  }
  // Callers divide by the result, so it must stay above 0 even when the bounds and the start value
  // are all 0.
  return fmax(nom, 1e-16);
}

/* A state-file line as two words, a name and a finite number: where the name
 * starts and how long it is, and the value; false for any other line. */
bool splitStateLine(const char* line, size_t* nameStart, size_t* nameLength, double* value) {
  const char* p = line;
  while (isspace((unsigned char)*p)) ++p;
  const char* name = p;
  while (*p && !isspace((unsigned char)*p)) ++p;
  // The line has ended without white space behind the name, so there is no value to parse.
  if (p == name || !*p) return false;
  char* end = NULL;
  *value = strtod(p, &end);
  // Text such as "inf" or "nan" is parsed by strtod and is turned away only by the finite test.
  // *value has been written by then, so it means something only when the function returns true.
  if (end == p || !isfinite(*value)) return false;
  while (isspace((unsigned char)*end)) ++end;
  // Anything left behind the number rejects the line: "x 2.5" passes, "x 2.5 3" and "x 2.5abc" do
  // not.
  if (*end != '\0') return false;
  *nameStart = (size_t)(name - line);
  *nameLength = (size_t)(p - name);
  return true;
}

bool blankLine(const char* line) {
  while (isspace((unsigned char)*line)) ++line;
  return *line == '\0';
}

/* Start values from the file of the flag stateFile: "name value" lines. Each
 * line is read on its own, the last one also without a line end, so that a
 * line in error costs only itself. The file is read with bounded memory and
 * time: a device, a pipe or an overlong file is refused. */
void readStateFile(OPTIMIZER_DATA* rec, const char* path) {
  DATA* data = rec->data;
  char message[CRV_MESSAGE_BUFFER_SIZE];
  char description[CRV_MESSAGE_BUFFER_SIZE];
  snprintf(description, sizeof(description), "State file %s could not be read", path);
  CRV_INPUT_FILE in;
  const int opened = crv_input_file_open(&in, path, description, message, sizeof(message));
  // A file that is not there is no error: the run goes on with the model's own start values.
  if (opened == CRV_INPUT_FILE_UNOPENED) {
    warningStreamPrint(LOG_STDOUT, 0, "CRV can't find the file %s.", path);
    return;
  }
  if (opened != CRV_INPUT_FILE_OPENED) throwStreamPrint(data->threadData, "%s", message);
  FILE* f = in.stream;
  if (fgetc(f) == EOF) {
    crv_input_file_close(&in);
    fprintf(stderr, "External input file: externalInput.csv is empty!\n");
    fflush(NULL);
    exit(1);
  }
  // The test for an empty file has consumed one character; without going back, the first name
  // would lose its first letter.
  rewind(f);
  const long nReal = data->modelData.nVariablesReal;
  char* line = NULL;
  size_t capacity = 0;
  // index also counts blank and skipped lines, so index + 1 in the warning is the true line number
  // in the file.
  for (long index = 0; getline(&line, &capacity, f) >= 0; ++index) {
    if (blankLine(line)) continue;
    line[strcspn(line, "\r\n")] = '\0';
    size_t at = 0, length = 0;
    double value = 0;
    if (!splitStateLine(line, &at, &length, &value)) {
      warningStreamPrint(LOG_STDOUT, 0,
                         "the state file %s, line %li: \"%s\" is not a name and a finite value; the line is skipped",
                         path, index + 1, line);
      continue;
    }
    char* name = line + at;
    // The name is closed in place, over the white space behind it. This has to follow
    // splitStateLine, which needs the whole line to find the value.
    name[length] = '\0';
    int set = 0;
    // The search does not stop at a match, and a later line for the same name overwrites an
    // earlier one.
    for (long k = 0; k < nReal; ++k) {
      const char* vn = data->modelData.realVarsData[k].info.name;
      if (vn && strcmp(vn, name) == 0) {
        // All three time levels get the value, so it does not matter which of them is read next.
        // realStart was copied before the file was read and must be kept in step, because x0Scaled
        // is computed from it.
        for (int t = 0; t < 3; ++t) data->localData[t]->realVars[k] = value;
        rec->realStart[k] = value;
        set = 1;
      }
    }
    if (set)
      printf("\n[%li]set %s.start %g", index, name, value);
    else
      warningStreamPrint(LOG_STDOUT, 0, "it was impossible to set %s.start %g", name, value);
  }
  free(line);
  crv_input_file_close(&in);
  printf("\n");
  // The new start values may change what depends on them, so inputs and discrete variables are
  // evaluated again before pickUpModelData saves them.
  data->callback->input_function(data);
  updateDiscreteSystem(data);
}

// Starts on a new line but does not end its own, so whatever is printed next has to begin with a
// line break.
void printRule(char c, int n) {
  printf("\n");
  for (int i = 0; i < n; ++i) putchar(c);
}

void printVariablesTable(const OPTIMIZER_DATA* rec) {
  const DATA* data = rec->data;
  const OPTIMIZER_DIM* d = &rec->dim;
  char minText[64], maxText[64];
  printf("\nOptimizer Variables");
  printRule('=', 56);
  for (int k = 0; k < d->nx; ++k) {
    const REAL_VAR_DATA* var = &data->modelData.realVarsData[k];
    // The test looks at the scaled bound, while the text shows the model's unscaled attribute.
    if (rec->vmin[k] > -1e20)
      snprintf(minText, sizeof minText, ", min = %g", var->attribute.min);
    else
      snprintf(minText, sizeof minText, ", min = -Inf");
    if (rec->vmax[k] < 1e20)
      snprintf(maxText, sizeof maxText, ", max = %g", var->attribute.max);
    else
      snprintf(maxText, sizeof maxText, ", max = +Inf");
    printf("\nState[%i]:%s(start = %g, nominal = %g%s", k, var->info.name, var->attribute.start, rec->vnom[k],
           minText);
    printf("%s", maxText);
    printf(", init = %g)", data->localData[1]->realVars[k]);
  }
  for (int u = 0; u < d->nu; ++u) {
    const int k = d->nx + u;
    // Inputs have no attribute entry here, so the bound is scaled back: a bound of -2 with nominal
    // 4 is stored as -0.5 and printed as -2.
    if (rec->vmin[k] > -1e20)
      snprintf(minText, sizeof minText, ", min = %g", rec->vmin[k] * rec->vnom[k]);
    else
      snprintf(minText, sizeof minText, ", min = -Inf");
    if (rec->vmax[k] < 1e20)
      snprintf(maxText, sizeof maxText, ", max = %g", rec->vmax[k] * rec->vnom[k]);
    else
      snprintf(maxText, sizeof maxText, ", max = +Inf");
    printf("\nInput[%i]:%s(start = %g, nominal = %g%s", k, d->inputNames[u], rec->uStart[u], rec->vnom[k], minText);
    printf("%s)", maxText);
  }
  printRule('-', 56);
  printf("\nnumber of nonlinear constraints: %i", d->nc);
  printRule('=', 56);
  printf("\n");
  fflush(stdout);
}

/* Names of the inputs: the model's table gives none, so they are numbered. */
const char** inputNames(THREAD_DATA* td, int nv, int nu) {
  const size_t width = 16;
  const char** names = (const char**)zeroed(td, (size_t)nv, sizeof(char*));
  // names[0] stays null here, and freeOptimizerData may still read and free it, because zeroed
  // gives at least one slot.
  if (nu <= 0) return names;
  char* block = (char*)zeroed(td, (size_t)nu, width); /* freed through names[0] */
  for (int u = 0; u < nu; ++u) {
    // The width just fits: 5 letters, up to 10 digits of an int and the closing zero make 16.
    snprintf(block + u * width, width, "input%d", u);
    names[u] = block + u * width;
  }
  return names;
}

}  // namespace

// Places np points in each of nsi intervals; time->points must already have room for nsi * np
// values. From 0 to 1 with two intervals of three points, dt is 0.5 and the points are about
// 0.0775, 0.3225, 0.5, 0.5775, 0.8225 and 1.
void pickUpTime(OPTIMIZER_TIME* time, const OPTIMIZER_DIM* dim, DATA* data, double startTimeOpt, const crv_ext* c) {
  const SIMULATION_INFO* si = &data->simulationInfo;
  const int nsi = dim->nsi, np = dim->np;
  time->t0 = (crv_ext)fmax(si->startTime, startTimeOpt);
  time->tf = (crv_ext)si->stopTime;
  if (nsi < 1) {
    errorStreamPrint(LOG_STDOUT, 0, "Not support numberOfIntervals = %i < 1", nsi);
    throwStreamPrint(data->threadData, "Not support numberOfIntervals = %i < 1", nsi);
  }
  if (np != 1 && np != 3) {
    errorStreamPrint(LOG_STDOUT, 0, "Not support np = %i", np);
    throwStreamPrint(data->threadData, "Not support np = %i", np);
  }
  time->dt = (time->tf - time->t0) / nsi;
  crv_ext* pt = time->points;
  for (int j = 0; j < np; ++j) pt[j] = time->t0 + c[j] * time->dt;
  // Each interval starts from the last point of the one before, which is its end because the last
  // node is 1.
  for (int i = 1; i < nsi; ++i)
    for (int j = 0; j < np; ++j) pt[i * np + j] = pt[(i - 1) * np + np - 1] + c[j] * time->dt;
  // With one interval there is no earlier point to start from, and the index nsi - 2 below would
  // be negative.
  if (nsi == 1) {
    pt[np - 1] = time->tf;
    time->dtLast = time->dt;
  } else {
    const crv_ext start = pt[(nsi - 2) * np + np - 1];
    // The rounding gathered by adding up dt goes into the last interval, so the grid ends at the
    // stop time. dtLast can therefore differ slightly from dt.
    time->dtLast = time->tf - start;
    for (int j = 0; j < np; ++j) pt[(nsi - 1) * np + j] = start + c[j] * time->dtLast;
  }
}

// Expects a cleared record in solverInfo->solverData and fills it in a fixed order, since later
// steps use the sizes, scales and start values of earlier ones. Failures are raised, so the return
// value is always 0; what was allocated until then stays in the record for the caller to free.
int pickUpModelData(DATA* data, SOLVER_INFO* solverInfo) {
  OPTIMIZER_DATA* rec = (OPTIMIZER_DATA*)solverInfo->solverData;
  THREAD_DATA* td = data->threadData;
  MODEL_DATA* md = &data->modelData;
  OPTIMIZER_DIM* d = &rec->dim;
  rec->data = data;
  rec->solverInfo = solverInfo;

  int np = 3;
  if (crv_flag[FLAG_OPTIZER_NP]) {
    /* checked by the standalone driver; text that is no number reads as 0 */
    np = 0;
    crv_flagValueInt(FLAG_OPTIZER_NP, &np);
    if (np != 1 && np != 3) {
      warningStreamPrint(LOG_STDOUT, 0,
                         "FLAG_OPTIZER_NP is %i. Currently optimizer support only 1 and 3.\nFLAG_OPTIZER_NP set of 3",
                         np);
      np = 3;
    }
  }
  d->np = np;
  d->nx = (int)md->nStates;
  d->nu = (int)md->nInputVars;
  d->nc = (int)md->nOptimizeConstraints;
  d->ncf = (int)md->nOptimizeFinalConstraints;
  d->nv = d->nx + d->nu;
  d->nsi = (int)data->simulationInfo.numSteps;
  // The unknowns are the values at the collocation points; the start state is not among them. With
  // 2 states, 1 input, 10 intervals and np = 3 there are 30 points and NV = 90.
  d->nt = d->nsi * d->np;
  d->NV = d->nv * d->nt;
  d->nJ = d->nx + d->nc;
  d->NRes = d->ncf + d->nJ * d->nt;
  d->nReal = (int)md->nVariablesReal;
  // The constraints are the last real variables, path before final. With nReal = 20, nc = 2 and
  // ncf = 1, path constraints start at 17 and the final one is at 19.
  d->firstPathConstraint = d->nReal - d->ncf - d->nc;
  d->firstFinalConstraint = d->nReal - d->ncf;
  // 0 would be a valid index of a real variable, so -1 marks both as not set.
  d->indexLagrange = d->indexMayer = -1;
  assertStreamPrint(td, d->nt > 0, "dim->nt > 0");

  const int nv = d->nv, nx = d->nx, nu = d->nu, nt = d->nt, nsi = d->nsi;
  d->inputNames = inputNames(td, nv, nu);
  rec->vnom = (double*)zeroed(td, nv, sizeof(double));
  rec->vscale = (crv_ext*)zeroed(td, nv, sizeof(crv_ext));
  rec->vmin = (double*)zeroed(td, nv, sizeof(double));
  rec->vmax = (double*)zeroed(td, nv, sizeof(double));
  rec->uStart = (double*)zeroed(td, nu, sizeof(double));
  rec->startTimeOpt = data->simulationInfo.startTime;

  /* The model's slot gives bounds and nominals of the inputs; a nominal it
   * leaves at 0 is not used. */
  for (int u = 0; u < nu; ++u) {
    rec->vmin[nx + u] = -DBL_MAX;
    rec->vmax[nx + u] = DBL_MAX;
    rec->vnom[nx + u] = 0.0;
    rec->uStart[u] = data->simulationInfo.inputVars[u];
  }
  // The pointers are moved past the states, so input u lands in slot nx + u of the shared arrays.
  if (nu > 0)
    data->callback->pickUpBoundsForInputsInOptimization(data, rec->vmin + nx, rec->vmax + nx, rec->vnom + nx);

  for (int k = 0; k < nx; ++k) {
    REAL_ATTRIBUTE* a = &md->realVarsData[k].attribute;
    const double nom = nominalOf(a->useNominal, a->nominal, a->min, a->max, data->localData[1]->realVars[k]);
    rec->vnom[k] = nom;
    // The nominal goes back into the model's attribute and so outlives this record.
    a->nominal = nom;
    rec->vscale[k] = 1.0L / nom;
    rec->vmin[k] = (double)(a->min * rec->vscale[k]);
    rec->vmax[k] = (double)(a->max * rec->vscale[k]);
  }
  for (int u = 0; u < nu; ++u) {
    const int k = nx + u;
    // The start value is clamped while it and the bounds are still unscaled; the nominal below
    // needs the unscaled bounds too. uStart itself is never scaled here.
    rec->uStart[u] = fmin(fmax(rec->uStart[u], rec->vmin[k]), rec->vmax[k]);
    const double nom = nominalOf(rec->vnom[k] != 0.0, rec->vnom[k], rec->vmin[k], rec->vmax[k], rec->uStart[u]);
    rec->vnom[k] = nom;
    rec->vscale[k] = 1.0L / nom;
    rec->vmin[k] = (double)(rec->vmin[k] * rec->vscale[k]);
    rec->vmax[k] = (double)(rec->vmax[k] * rec->vscale[k]);
  }

  const int NV = d->NV;
  rec->xL = (double*)zeroed(td, NV, sizeof(double));
  rec->xU = (double*)zeroed(td, NV, sizeof(double));
  // Variable k at point p has index p * nv + k, states first and then inputs.
  for (int p = 0; p < nt; ++p) {
    memcpy(rec->xL + p * nv, rec->vmin, (size_t)nv * sizeof(double));
    memcpy(rec->xU + p * nv, rec->vmax, (size_t)nv * sizeof(double));
  }

  if (np == 3) {
    memcpy(rec->radauD, kRadauD3, sizeof rec->radauD);
    memcpy(rec->radauB, kRadauB3, sizeof rec->radauB);
    memcpy(rec->c, kNodes3, sizeof rec->c);
  } else {
    // One node at the end of the interval with weight 1 is the implicit Euler method.
    rec->radauD[0][0] = 1.0L;
    rec->radauB[0] = 1.0L;
    rec->c[0] = 1.0L;
  }
  rec->time.points = (crv_ext*)zeroed(td, (size_t)nsi * np, sizeof(crv_ext));
  pickUpTime(&rec->time, d, data, rec->startTimeOpt, rec->c);

  rec->scaldt = (crv_ext*)zeroed(td, (size_t)nsi * nx, sizeof(crv_ext));
  rec->dtw = (crv_ext*)zeroed(td, (size_t)nsi * np, sizeof(crv_ext));
  for (int i = 0; i < nsi; ++i) {
    const crv_ext h = i < nsi - 1 ? rec->time.dt : rec->time.dtLast;
    // Turns a derivative into the scaled change over the interval: h = 0.1 and nominal 10 give the
    // factor 0.01.
    for (int k = 0; k < nx; ++k) rec->scaldt[i * nx + k] = rec->vscale[k] * h;
    for (int j = 0; j < np; ++j) rec->dtw[i * np + j] = h * rec->radauB[j];
  }

  /* The integration loop closes its solver message itself after a step
   * over the whole horizon. */
  const int nReal = d->nReal;
  rec->v = (double*)zeroed(td, (size_t)nt * nReal, sizeof(double));
  rec->scratch = (double*)zeroed(td, nReal, sizeof(double));
  rec->scratchUp = (double*)zeroed(td, nReal, sizeof(double));
  rec->realStart = (double*)zeroed(td, nReal, sizeof(double));
  memcpy(rec->realStart, data->localData[1]->realVars, (size_t)nReal * sizeof(double));

  // Must stand between the copy into realStart, which would otherwise undo the file's values, and
  // the scaling into x0Scaled, which has to see them.
  if (crv_flag[FLAG_STATE_FILE]) readStateFile(rec, crv_flagValue[FLAG_STATE_FILE]);

  rec->x0Scaled = (double*)zeroed(td, nx, sizeof(double));
  for (int k = 0; k < nx; ++k) rec->x0Scaled[k] = (double)(rec->vscale[k] * rec->realStart[k]);

  const long nInt = md->nVariablesInteger, nBool = md->nVariablesBoolean, nRel = md->nRelations;
  SIMULATION_INFO* si = &data->simulationInfo;
  rec->integerStart = (modelica_integer*)zeroed(td, nInt, sizeof(modelica_integer));
  rec->booleanStart = (modelica_boolean*)zeroed(td, nBool, sizeof(modelica_boolean));
  rec->integerVarsPre = (modelica_integer*)zeroed(td, nInt, sizeof(modelica_integer));
  rec->booleanVarsPre = (modelica_boolean*)zeroed(td, nBool, sizeof(modelica_boolean));
  rec->realVarsPre = (modelica_real*)zeroed(td, nReal, sizeof(modelica_real));
  rec->relationsPre = (crv_bool*)zeroed(td, nRel, sizeof(crv_bool));
  rec->relations = (crv_bool*)zeroed(td, nRel, sizeof(crv_bool));
  rec->storedRelations = (crv_bool*)zeroed(td, nRel, sizeof(crv_bool));
  // With a count of 0 the model's array may be null, and memcpy must not be given a null pointer
  // even for 0 bytes.
  if (nInt > 0) {
    memcpy(rec->integerStart, data->localData[0]->integerVars, (size_t)nInt * sizeof(modelica_integer));
    memcpy(rec->integerVarsPre, si->integerVarsPre, (size_t)nInt * sizeof(modelica_integer));
  }
  if (nBool > 0) {
    memcpy(rec->booleanStart, data->localData[0]->booleanVars, (size_t)nBool * sizeof(modelica_boolean));
    memcpy(rec->booleanVarsPre, si->booleanVarsPre, (size_t)nBool * sizeof(modelica_boolean));
  }
  if (nReal > 0 && si->realVarsPre) memcpy(rec->realVarsPre, si->realVarsPre, (size_t)nReal * sizeof(modelica_real));
  if (nRel > 0) {
    memcpy(rec->relationsPre, si->relationsPre, (size_t)nRel * sizeof(crv_bool));
    memcpy(rec->relations, si->relations, (size_t)nRel * sizeof(crv_bool));
    memcpy(rec->storedRelations, si->storedRelations, (size_t)nRel * sizeof(crv_bool));
  }

  // Comes last because the table shows nominals, scaled bounds and the start values as the state
  // file left them.
  printVariablesTable(rec);
  return 0;
}

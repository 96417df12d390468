/*
 * Chooses, for each state set, which candidates act as states and which become dummy states, by
 * pivoting the set's constraint Jacobian. The choice lives in columnPivot, whose first
 * nDummyStates entries name the dummy candidates and the rest the states; the integer selection
 * matrix gives the model the same choice. initializeStateSetJacobians has to run first, because it
 * checks the generated data and sets the pivots that stateSelection compares against.
 * stateSelection then evaluates and pivots each set anew, and either applies a changed choice or,
 * when only asked, puts the old pivots back.
 */
#include "simulation/solver/state_selection.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "math-support/pivot.h"
#include "simulation/solver/colored_jacobian.h"
#include "util/error_stream.h"
#include "util/crv_text.h"

namespace {

// Holds one printed matrix row: a value in "%.5e " takes at most 14 characters, so about 290
// columns fit.
const size_t kLineBuffer = 4096;

/* Index of the selection matrix's entry (0, 0) in the integer values; the
 * whole s x c matrix must lie inside them. */
long selectionBase(DATA* data, long setIndex, const STATE_SET_DATA* set) {
  const MODEL_DATA* md = &data->modelData;
  const long size = set->nStates * set->nCandidates;
  // Stays -1 when there is no matrix or no integer variable, so both cases end in the range check
  // below.
  long base = -1;
  if (set->selectionMatrix && md->nVariablesInteger > 0) {
    base = set->selectionMatrix->id - md->integerVarsData[0].info.id;
  }
  // The last entry must fit too: with 10 integer variables and a 1 x 3 matrix the largest allowed
  // base is 7.
  if (base < 0 || base > md->nVariablesInteger - size) {
    throwStreamPrint(data->threadData, "state set %ld: selection matrix outside the integer variables", setIndex);
  }
  return base;
}

// Turns a variable's id into its position in realVars, counting from the id of the first real
// variable; a null info keeps -1 and throws like an id out of range.
long realIndex(DATA* data, long setIndex, const VAR_INFO* info) {
  const MODEL_DATA* md = &data->modelData;
  long index = -1;
  if (info && md->nVariablesReal > 0) index = info->id - md->realVarsData[0].info.id;
  if (index < 0 || index >= md->nVariablesReal) {
    throwStreamPrint(data->threadData, "state set %ld: variable outside the real variables", setIndex);
  }
  return index;
}

/* The same without the throw (checked by checkSet already), for frames that
 * hold scratch memory. */
long realIndexOrNone(DATA* data, const VAR_INFO* info) {
  const MODEL_DATA* md = &data->modelData;
  if (!info || md->nVariablesReal <= 0) return -1;
  const long index = info->id - md->realVarsData[0].info.id;
  return index >= 0 && index < md->nVariablesReal ? index : -1;
}

/* Everything a selection relies on, checked once after the set-up so that
 * broken generated data gives an error instead of a write past an array. */
void checkSet(DATA* data, long setIndex, const STATE_SET_DATA* set) {
  THREAD_DATA* threadData = data->threadData;
  const long c = set->nCandidates;
  const long s = set->nStates;
  const long d = set->nDummyStates;
  // Each candidate is either a state or a dummy state, so the two counts must add up: 3 candidates
  // with 1 dummy state leave 2 states.
  if (c < 0 || s < 0 || d < 0 || s + d != c) {
    throwStreamPrint(threadData, "state set %ld: %ld states and %ld dummy states do not make %ld candidates",
                     setIndex, s, d, c);
  }
  if (!set->jacobianColumnFunc || !set->rowPivot || !set->columnPivot || !set->jacobian || !set->states ||
      !set->candidates) {
    throwStreamPrint(threadData, "state set %ld: generated data is missing", setIndex);
  }
  // Must come before the address of the Jacobian is formed from this index.
  if (set->jacobianIndex < 0 || set->jacobianIndex >= data->modelData.nJacobians) {
    throwStreamPrint(threadData, "state set %ld: jacobian index %ld out of range", setIndex, set->jacobianIndex);
  }
  const ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[set->jacobianIndex];
  // One row per dummy state and one column per candidate; pivot and the dump take their dimensions
  // from this layout.
  if (jac->sizeRows != d || jac->sizeCols != c) {
    throwStreamPrint(threadData, "state set %ld: jacobian is %ldx%ld, expected %ldx%ld", setIndex, jac->sizeRows,
                     jac->sizeCols, d, c);
  }
  // Called only for their range checks; the indices are worked out again when a selection is
  // applied.
  selectionBase(data, setIndex, set);
  for (long k = 0; k < s; ++k) realIndex(data, setIndex, set->states[k]);
  for (long j = 0; j < c; ++j) realIndex(data, setIndex, set->candidates[j]);
}


/* The Jacobian as stored after the partial elimination, and the candidates.
 * It prints on LOG_DSS; asking for LOG_DSS_JAC switches LOG_DSS on. */
void dumpSingularJacobian(const STATE_SET_DATA* set, const ANALYTIC_JACOBIAN* jac) {
  if (!ACTIVE_WARNING_STREAM(LOG_DSS)) return;
  char line[kLineBuffer];
  warningStreamPrint(LOG_DSS, 1, "jacobian %dx%d [id: %ld]", (int)jac->sizeRows, (int)jac->sizeCols,
                     set->jacobianIndex);
  for (long i = 0; i < jac->sizeRows; ++i) {
    size_t length = 0;
    line[0] = '\0';
    for (long j = 0; j < jac->sizeCols; ++j) {
      crv_append_text(line, sizeof(line), &length, "%.5e ", set->jacobian[i * jac->sizeCols + j]);
    }
    warningStreamPrint(LOG_DSS, 0, "%s", line);
  }
  for (long j = 0; j < set->nCandidates; ++j) {
    const char* name = set->candidates[j]->name;
    warningStreamPrint(LOG_DSS, 0, "%s", name ? name : "?");
  }
  messageCloseWarning(LOG_DSS);
}

/* 1 when the set's selection changes. */
int selectStates(DATA* data, long setIndex, crv_bool reportError, int switchStates) {
  // Pivots a fresh Jacobian, compares the resulting split into dummies and states with the current
  // one, and applies it only when switchStates is set. The pivot arrays are the set's memory of
  // its choice between calls.
  STATE_SET_DATA* set = &data->simulationInfo.stateSetData[setIndex];
  THREAD_DATA* threadData = data->threadData;
  const long c = set->nCandidates;
  const long s = set->nStates;
  const long d = set->nDummyStates;
  if (set->jacobianIndex < 0 || set->jacobianIndex >= data->modelData.nJacobians) {
    throwStreamPrint(threadData, "state set %ld: jacobian index %ld out of range", setIndex, set->jacobianIndex);
  }
  ANALYTIC_JACOBIAN* jac = &data->simulationInfo.analyticJacobians[set->jacobianIndex];
  if (jac->sizeRows != d || jac->sizeCols != c || s + d != c) {
    throwStreamPrint(threadData, "state set %ld: jacobian is %ldx%ld, expected %ldx%ld", setIndex, jac->sizeRows,
                     jac->sizeCols, d, c);
  }

  const long base = selectionBase(data, setIndex, set);

  // Evaluated anew at each call, since the elimination in pivot overwrites the stored matrix.
  evalColoredJacobian(data, jac, set->jacobianColumnFunc, set->jacobian);

  /* Nothing below throws until the scratch is released. */
  const size_t longs = (size_t)(c + d);
  // One block serves four arrays, the longs first so that they are aligned: for c = 3 and d = 1 it
  // holds 4 longs and 6 mark bytes. The minimum of one keeps the size above zero, so a null result
  // can only mean lack of memory.
  void* scratch = malloc((longs > 0 ? longs : 1) * sizeof(long) + 2 * (size_t)(c > 0 ? c : 1));
  if (!scratch) throwStreamPrint(threadData, "out of memory");
  long* oldColumnPivot = (long*)scratch;
  long* oldRowPivot = oldColumnPivot + c;
  unsigned char* newMarks = (unsigned char*)(oldRowPivot + d);
  unsigned char* oldMarks = newMarks + c;
  // pivot rewrites both permutations in place; the copies serve the comparison and the way back.
  memcpy(oldColumnPivot, set->columnPivot, (size_t)c * sizeof(long));
  memcpy(oldRowPivot, set->rowPivot, (size_t)d * sizeof(long));

  // Without reportError a singular matrix does not stop the selection, and the comparison goes on
  // with the pivots as they stand. With it, the scratch has to be freed first, because the throw
  // does not come back here.
  if (pivot(set->jacobian, d, c, set->rowPivot, set->columnPivot) == -1 && reportError) {
    free(scratch);
    dumpSingularJacobian(set, jac);
    throwStreamPrint(threadData,
                     "Error, singular Jacobian for dynamic state selection at time %f\nUse -lv LOG_DSS_JAC to get "
                     "the Jacobian",
                     data->localData[0]->timeValue);
  }

  // Marks each candidate 1 for dummy or 2 for state, so that the order inside a group does not
  // count. With c = 3 and d = 1, pivots {2,1,0} and {2,0,1} both give marks {2,2,1}, which is no
  // change, while {0,1,2} gives {1,2,2}, which is one.
  for (long p = 0; p < c; ++p) {
    newMarks[set->columnPivot[p]] = p < d ? 1 : 2;
    oldMarks[oldColumnPivot[p]] = p < d ? 1 : 2;
  }
  const int changed = memcmp(newMarks, oldMarks, (size_t)c) != 0;

  if (changed && switchStates) {
    modelica_integer* selection = data->localData[0]->integerVars + base;
    modelica_real* reals = data->localData[0]->realVars;
    infoStreamPrint(LOG_DSS, 1, "select new states at time %f", data->localData[0]->timeValue);
    // Old ones must go before the new ones are set, so that each row keeps a single 1.
    memset(selection, 0, (size_t)(s * c) * sizeof(modelica_integer));
    long k = 0;
    // States are filled in ascending candidate order, not in pivot order. Marks {1,2,2} make
    // candidate 1 the first state and candidate 2 the second, giving the matrix rows 0 1 0 and 0 0
    // 1.
    for (long j = 0; j < c && k < s; ++j) {
      if (newMarks[j] != 2) continue;
      infoStreamPrint(LOG_DSS, 0, "select %s", set->candidates[j]->name ? set->candidates[j]->name : "?");
      selection[k * c + j] = 1;
      const long state = realIndexOrNone(data, set->states[k]);
      const long candidate = realIndexOrNone(data, set->candidates[j]);
      // The state variable takes over the value of its new candidate, so that integration goes on
      // from there and not from the value of the candidate it stood for before.
      if (state >= 0 && candidate >= 0) reals[state] = reals[candidate];
      ++k;
    }
    messageClose(LOG_DSS);
  } else if (!switchStates) {
    // A mere query leaves the old choice in force, so a later call with switchStates still finds
    // the difference.
    memcpy(set->columnPivot, oldColumnPivot, (size_t)c * sizeof(long));
    memcpy(set->rowPivot, oldRowPivot, (size_t)d * sizeof(long));
  }
  free(scratch);
  return changed;
}

}  // namespace

void initializeStateSetJacobians(DATA* data) {
  for (long i = 0; i < data->modelData.nStateSets; ++i) {
    STATE_SET_DATA* set = &data->simulationInfo.stateSetData[i];
    // The set-up function runs before checkSet, which reads the sizes and arrays it relies on; a
    // null function counts as a failure.
    if (!set->jacobianInitFunc || set->jacobianInitFunc(data)) {
      throwStreamPrint(data->threadData, "can not initialze Jacobians for dynamic state selection");
    }
    checkSet(data, i, set);
  }
  // Waits until all sets have passed their checks, because it writes through their pointers
  // without testing them.
  initializeStateSetPivoting(data);
}

void initializeStateSetPivoting(DATA* data) {
  for (long i = 0; i < data->modelData.nStateSets; ++i) {
    STATE_SET_DATA* set = &data->simulationInfo.stateSetData[i];
    const long c = set->nCandidates;
    modelica_integer* selection = data->localData[0]->integerVars + selectionBase(data, i, set);
    memset(selection, 0, (size_t)(set->nStates * c) * sizeof(modelica_integer));
    for (long k = 0; k < set->nStates; ++k) selection[k * c + k] = 1;
    for (long r = 0; r < set->nDummyStates; ++r) set->rowPivot[r] = r;
    // The reversed order puts the last candidates in the dummy positions, in agreement with the
    // matrix above: for c = 3 and 1 dummy state the pivots are {2,1,0}, so candidate 2 is the
    // dummy and candidates 0 and 1 are the states.
    for (long j = 0; j < c; ++j) set->columnPivot[j] = c - 1 - j;
  }
}

int stateSelection(DATA* data, crv_bool reportError, int switchStates) {
  /* the common case, at every step of a model without state sets */
  const long nSets = data->modelData.nStateSets;
  if (nSets == 0) return 0;
  int changed = 0;
  // The call stands to the right of |= and is therefore made for each set, even after an earlier
  // one has changed.
  for (long i = 0; i < nSets; ++i) changed |= selectStates(data, i, reportError, switchStates);
  return changed;
}

void freeStateSetData(DATA* data) {
  for (long i = 0; i < data->modelData.nStateSets; ++i) {
    STATE_SET_DATA* set = &data->simulationInfo.stateSetData[i];
    free(set->states);
    free(set->candidates);
    free(set->rowPivot);
    free(set->columnPivot);
    free(set->jacobian);
    // Nulled so that a second call frees nothing twice. Only the pointer arrays are released, not
    // the variable infos they point to.
    set->states = NULL;
    set->candidates = NULL;
    set->rowPivot = NULL;
    set->columnPivot = NULL;
    set->jacobian = NULL;
  }
}

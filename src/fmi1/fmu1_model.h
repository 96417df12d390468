#ifndef CRV_FMU1_MODEL_H
#define CRV_FMU1_MODEL_H
/* The wrapper's view of the model it is built for. The build names the
 * model's generated configuration header in CRV_FMI1_CONFIG_HEADER; every
 * count, value reference and start value of the model comes from there, so
 * the wrapper's sources hold none. Included by the wrapper's sources only:
 * one model per library. */

#ifndef CRV_FMI1_CONFIG_HEADER
#error "CRV_FMI1_CONFIG_HEADER must name the model's configuration header"
#endif
#include CRV_FMI1_CONFIG_HEADER

#define CRV_FMI1_MODEL_IDENTIFIER CRV_MODEL_IDENTIFIER
#include "fmi1/fmi1_functions.h"
#include "fmi1/fmu1_instance.h"

/* The model's description of itself into a zero-filled DATA. */
void CRV_MODEL_SETUP_DATA_STRUC(DATA* data);

/* The interface sizes. */
enum {
  NUMBER_OF_STATES = CRV_MODEL_NUMBER_OF_STATES,
  NUMBER_OF_EVENT_INDICATORS = CRV_MODEL_NUMBER_OF_EVENT_INDICATORS,
  NUMBER_OF_REALS = CRV_MODEL_NUMBER_OF_REALS,
  NUMBER_OF_INTEGERS = CRV_MODEL_NUMBER_OF_INTEGERS,
  NUMBER_OF_BOOLEANS = CRV_MODEL_NUMBER_OF_BOOLEANS,
  NUMBER_OF_STRINGS = CRV_MODEL_NUMBER_OF_STRINGS,
  NUMBER_OF_EXTERNALFUNCTIONS = CRV_MODEL_NUMBER_OF_EXTERNAL_FUNCTIONS
};

/* Which array a real value reference lives in. */
enum FMU1_REAL_ARRAY { FMU1_ARRAY_realVars = 0, FMU1_ARRAY_realParameter = 1 };

/* One row of the real value-reference table. A value is computed (the
 * equations write it) when it is a real variable other than a state; the
 * host may still write it, and it keeps that value until the next
 * evaluation. Setting anything else makes the computed values stale. */
typedef struct FMU1_REAL_REFERENCE {
  unsigned char array;    /* FMU1_REAL_ARRAY */
  unsigned char negated;  /* the reference is the negated value of its slot */
  unsigned char computed;
  int index;              /* in its array */
} FMU1_REAL_REFERENCE;

#define FMU1_REAL_ROW(vr, array_, index_, negated_)                                          \
  {(unsigned char)FMU1_ARRAY_##array_, (unsigned char)(negated_),                            \
   (unsigned char)(FMU1_ARRAY_##array_ == FMU1_ARRAY_realVars && (index_) >= NUMBER_OF_STATES), \
   (index_)},
/* One spare row, so that a model without reals still has a table. */
constexpr FMU1_REAL_REFERENCE fmu1RealReferences[NUMBER_OF_REALS + 1] = {
    CRV_MODEL_REAL_REFERENCES(FMU1_REAL_ROW){0, 0, 0, 0}};
#undef FMU1_REAL_ROW

/* The table is indexed by the reference: its rows must come in reference
 * order, 0 to NUMBER_OF_REALS - 1. */
#define FMU1_REAL_ROW_REFERENCE(vr, array_, index_, negated_) (vr),
constexpr long fmu1RealRowReferences[NUMBER_OF_REALS + 1] = {
    CRV_MODEL_REAL_REFERENCES(FMU1_REAL_ROW_REFERENCE) - 1};
#undef FMU1_REAL_ROW_REFERENCE
constexpr bool fmu1RealRowsInOrder() {
  for (long i = 0; i < NUMBER_OF_REALS; ++i) {
    if (fmu1RealRowReferences[i] != i) return false;
  }
  return true;
}
static_assert(fmu1RealRowsInOrder(), "the real value references must be 0, 1, 2 ... in order");

constexpr fmiValueReference vrStates[NUMBER_OF_STATES + 1] = CRV_MODEL_STATE_REFERENCES;
constexpr fmiValueReference vrStatesDerivatives[NUMBER_OF_STATES + 1] = CRV_MODEL_DERIVATIVE_REFERENCES;

/* The states are realVars[0] to realVars[NUMBER_OF_STATES - 1] and their
 * derivatives the next NUMBER_OF_STATES slots, none negated (the layout of the
 * setup document's state and derivative classes), so the functions a host
 * calls at every step copy them as two blocks. */
constexpr bool fmu1StatesLeadTheReals() {
  for (long i = 0; i < NUMBER_OF_STATES; ++i) {
    const FMU1_REAL_REFERENCE& state = fmu1RealReferences[vrStates[i]];
    const FMU1_REAL_REFERENCE& derivative = fmu1RealReferences[vrStatesDerivatives[i]];
    if (state.array != FMU1_ARRAY_realVars || state.negated || state.index != i) return false;
    if (derivative.array != FMU1_ARRAY_realVars || derivative.negated || derivative.index != NUMBER_OF_STATES + i)
      return false;
  }
  return true;
}
static_assert(fmu1StatesLeadTheReals(), "states and derivatives must be the leading real variables, in order");

/* The slot a real value reference (checked to be below NUMBER_OF_REALS)
 * stands for. */
static inline double* fmu1RealSlot(DATA* data, const FMU1_REAL_REFERENCE* row) {
  return row->array == FMU1_ARRAY_realVars ? &data->localData[0]->realVars[row->index]
                                           : &data->simulationInfo.realParameter[row->index];
}

static inline double fmu1GetReal(DATA* data, fmiValueReference vr) {
  const FMU1_REAL_REFERENCE* row = &fmu1RealReferences[vr];
  const double v = *fmu1RealSlot(data, row);
  return row->negated ? -v : v;
}

/* Stores value at vr; returns 1 when the computed values are stale now. */
static inline int fmu1SetReal(DATA* data, fmiValueReference vr, double value) {
  const FMU1_REAL_REFERENCE* row = &fmu1RealReferences[vr];
  *fmu1RealSlot(data, row) = row->negated ? -value : value;
  return !row->computed;
}

static inline int fmu1IsComputed(fmiValueReference vr) { return fmu1RealReferences[vr].computed; }

/* The compiled-in start attributes of the variables and parameters. */
void setDefaultStartValues(DATA* data);
/* The start attributes := the current values, so that values a host set
 * before initialization become the start values. */
void setStartValues(DATA* data);

#endif

#ifndef CRV_TEST_MODEL_DISCRETE_H
#define CRV_TEST_MODEL_DISCRETE_H
/* A test model with a relation, discrete variables, an input and an output,
 * written the way generated code is, on top of the configurable TestModel.
 *
 *   der(x) = y;  y = u (the input);  w = floor(x) between events;
 *   b = x >= threshold (relation 0, with hysteresis);
 *   when b then n = pre(n) + 1;  s = if b then "high" else "low";
 *   zero crossing 0: x - threshold;  output 0: x.
 *
 * Reals: 0 x, 1 der(x), 2 y, 3 w. Integer 0 n, boolean 0 b, string 0 s.
 * Parameters: Real threshold, Integer k, Boolean on, String label.
 * Math-event slots: 0 for floor(x); 1 and 2 for a spare division.
 *
 * While a DiscreteTestModel is alive, TestModel_callback points at this
 * model's functions; the destructor puts the previous table back. Only one
 * may be alive at a time. */

#include "kit/test_model.h"

/* Slot numbers recorded in DiscreteTestModel::calls, by the slot's number in
 * the callback table. */
enum {
  DISCRETE_CALL_ODE = 7,
  DISCRETE_CALL_ALGEBRAICS = 8,
  DISCRETE_CALL_DAE = 9,
  DISCRETE_CALL_INPUT = 10,
  DISCRETE_CALL_OUTPUT = 12,
  DISCRETE_CALL_STORE_DELAYED = 13,
  DISCRETE_CALL_ZERO_CROSSINGS = 24,
  DISCRETE_CALL_UPDATE_RELATIONS = 25,
  DISCRETE_CALL_CHECK_DISCRETE = 26
};

class DiscreteTestModel {
 public:
  DiscreteTestModel();
  ~DiscreteTestModel();
  DiscreteTestModel(const DiscreteTestModel&) = delete;
  DiscreteTestModel& operator=(const DiscreteTestModel&) = delete;

  /* Builds the record and fills names, attributes and start values:
   * x start 0.5 (fixed), threshold 1.0, k 3, on true, label "lbl",
   * n start 0, b start false, s start "low". */
  bool build();
  static TEST_MODEL_COUNTS counts();

  TestInstance inst;
  DATA* data() { return &inst.data; }
  double& x() { return inst.data.localData[0]->realVars[0]; }

  /* Behaviour knobs. */
  int alwaysIterate = 0;         /* functionDAE sets needToIterate every time */
  int extraDiscreteChanges = 0;  /* checkForDiscreteChanges reports this many more changes */
  int setInitialAtDaeCall = 0;   /* functionDAE sets initial := 1 on this call (1-based; 0 never) */

  /* What ran: slot numbers in order (up to 512), and counts. */
  int calls[512];
  int nCalls = 0;
  int daeCalls = 0;
  int count(int slot) const;
  void record(int slot);
  void clearCalls();

 private:
  MODEL_CALLBACKS saved_;
};

#endif

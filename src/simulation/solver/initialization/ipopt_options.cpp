/*
 * Copies the constant key, and for text options the value too, into local buffers and passes those
 * to Ipopt's C interface; a text that does not fit makes the call return 0 without reaching the
 * solver.
 */
#include "simulation/solver/initialization/ipopt_options.h"

#include <stdio.h>

namespace {

/* Option names and values are short; longer ones are refused. */
const size_t TEXT_SIZE = 256;

// snprintf returns the full length of the source, so 255 characters fit and 256 are refused.
bool copyText(char* to, const char* from) { return snprintf(to, TEXT_SIZE, "%s", from) < (int)TEXT_SIZE; }

}  // namespace

int crvIpoptNumOption(IpoptProblem problem, const char* keyword, double value) {
  char key[TEXT_SIZE];
  if (!copyText(key, keyword)) return 0;
  return AddIpoptNumOption(problem, key, value);
}

int crvIpoptIntOption(IpoptProblem problem, const char* keyword, int value) {
  char key[TEXT_SIZE];
  if (!copyText(key, keyword)) return 0;
  return AddIpoptIntOption(problem, key, value);
}

int crvIpoptStrOption(IpoptProblem problem, const char* keyword, const char* value) {
  char key[TEXT_SIZE], val[TEXT_SIZE];
  if (!copyText(key, keyword) || !copyText(val, value)) return 0;
  return AddIpoptStrOption(problem, key, val);
}

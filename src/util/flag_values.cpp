#include "util/flags.h"

/* All zero until the standalone entry parses its command line; the FMU road
 * never does, so there every flag reads as not given. */
int crv_flag[FLAG_MAX] = {0};
const char* crv_flagValue[FLAG_MAX] = {0};

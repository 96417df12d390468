#ifndef CRV_IPOPT_OPTIONS_H
#define CRV_IPOPT_OPTIONS_H
/* The interior-point solver's option calls take writable texts; these take
 * constant ones and hand the solver copies. Each returns the solver's verdict
 * (nonzero when the option was accepted). */

#include <IpStdCInterface.h>

int crvIpoptNumOption(IpoptProblem problem, const char* keyword, double value);
int crvIpoptIntOption(IpoptProblem problem, const char* keyword, int value);
int crvIpoptStrOption(IpoptProblem problem, const char* keyword, const char* value);

#endif

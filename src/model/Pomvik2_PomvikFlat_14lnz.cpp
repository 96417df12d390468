/* Frame of the linear model file; the linearization fills x0, u0, A and the
 * texts after the B, C and D lines. */
#include "Pomvik2_PomvikFlat_model.h"

const char* Pomvik2_PomvikFlat_linear_model_frame(void) {
  return "model linear_Pomvik2_PomvikFlat\n"
         "  parameter Integer n = 2; // states \n"
         "  parameter Integer k = 0; // top-level inputs \n"
         "  parameter Integer l = 0; // top-level outputs \n"
         "  parameter Real x0[2] = {%s};\n"
         "  parameter Real u0[0] = {%s};\n"
         "  parameter Real A[2,2] = [%s];\n"
         "  parameter Real B[2,0] = zeros(2,0);%s\n"
         "  parameter Real C[0,2] = zeros(0,2);%s\n"
         "  parameter Real D[0,0] = zeros(0,0);%s\n"
         "  Real x[2](start=x0);\n"
         "  input Real u[0];\n"
         "  output Real y[0];\n"
         "\n"
         "  Real x_PV1 = x[1];\n"
         "  Real x_PV2 = x[2];\n"
         "      \n"
         "equation\n"
         "  der(x) = A * x + B * u;\n"
         "  y = C * x + D * u;\n"
         "end linear_Pomvik2_PomvikFlat;\n";
}

// Placeholders for the numeric methods of circle.h until they are built: each signals NONCE
// ERROR (the real evaluators return it as their code, which their callers signal).
#include <cmath>

#include "circle.h"

namespace kalo {

int RealPower(double, double, double*) { return MSG_NONCE; }
int RealLog(double, double, double*) { return MSG_NONCE; }
int LogChecked(double, double*) { return MSG_NONCE; }
int CircleFunction(PMR*, uint8_t, double, double, double*) { return MSG_NONCE; }
int Binomial(PMR*, double, double, double*) { return MSG_NONCE; }
double RealFactorial(PMR* pm, double) { SignalError(pm, MSG_NONCE, 0); }
void ComplexFunction(PMR* pm, uint8_t, const double*, const double*, double*) { SignalError(pm, MSG_NONCE, 0); }
void ComplexExp(PMR* pm, double, double, double*) { SignalError(pm, MSG_NONCE, 0); }
void ComplexLog(PMR* pm, double, double, double*) { SignalError(pm, MSG_NONCE, 0); }
double ComplexMagnitude(double a, double b) { return std::sqrt(a * a + b * b); }
void ComplexDivide(PMR* pm, const double*, const double*, double*) { SignalError(pm, MSG_NONCE, 0); }
void ComplexMultiply(const double* l, const double* r, double* out) {
  double re = l[0] * r[0] - l[1] * r[1], im = l[0] * r[1] + l[1] * r[0];
  out[0] = re;
  out[1] = im;
}
void ComplexSqrt(PMR* pm, double, double, double*) { SignalError(pm, MSG_NONCE, 0); }
void ComplexExpI(PMR* pm, double, double, double*) { SignalError(pm, MSG_NONCE, 0); }
double Arsinh(double x) { return std::asinh(x); }
double Arcosh(double x) { return std::acosh(x); }
double Artanh(double x) { return std::atanh(x); }

}  // namespace kalo

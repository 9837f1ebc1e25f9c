// Numeric methods behind * ⍟ ○ ! and the complex forms of the monadic scalar functions.
//
// Result codes of the real evaluators: 0 done, 11 DOMAIN ERROR (the caller signals it), -16 the
// result is not real (the caller restarts the function in complex). A complex number is two
// doubles, real part first. Routines that take the instance signal their errors themselves.
// `fn` is the function's one-byte character (* ⍟ ! ○).
#pragma once
#include "../base/fwd.h"

namespace kalo {

int RealPower(double base, double exponent, double* out);
int RealLog(double base, double x, double* out);
int LogChecked(double x, double* out);  // natural logarithm
int CircleFunction(PMR* pm, uint8_t fn, double left, double right, double* out);
int Binomial(PMR* pm, double left, double right, double* out);
double RealFactorial(PMR* pm, double x);
void ComplexFunction(PMR* pm, uint8_t fn, const double* left, const double* right, double* out);
// L fn R for reals as the operators' real lanes need it: a result that leaves the real domain
// is computed in complex and kept when its imaginary part is 0 (as 9 10 11 12○ always give).
// One that stays complex is NONCE, unless a ComplexRestart is open: it then records the fact
// and every later call returns 1 without computing, and the operator redoes its work in
// complex (its restart in the wider type). Signals its errors.
double RealThroughComplex(PMR* pm, int fn, double left, double right);  // fn: function number
class ComplexRestart {
 public:
  ComplexRestart();
  ~ComplexRestart();
  ComplexRestart(const ComplexRestart&) = delete;
  ComplexRestart& operator=(const ComplexRestart&) = delete;
  bool needed() const;  // a result of the lane stayed complex
 private:
  bool outer_;
};

void ComplexExp(PMR* pm, double a, double b, double* out);
void ComplexLog(PMR* pm, double a, double b, double* out);  // ln|z|, arg z
double ComplexMagnitude(double a, double b);
void ComplexDivide(PMR* pm, const double* left, const double* right, double* out);
void ComplexMultiply(const double* left, const double* right, double* out);
void ComplexSqrt(PMR* pm, double a, double b, double* out);
void ComplexExpI(PMR* pm, double a, double b, double* out);  // e^(iz)
double Arsinh(double x);
double Arcosh(double x);
double Artanh(double x);

}  // namespace kalo

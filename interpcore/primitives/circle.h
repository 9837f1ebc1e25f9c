// Numeric methods behind * ⍟ ○ ! and the complex forms of the scalar functions.
//
// The real evaluators return a code: 0 done, 11 DOMAIN ERROR (the caller signals it), −16 the
// result is not real (the caller restarts the function in complex). Complex numbers are pairs
// of doubles, real part first. Overflows to infinity are left to the floating-point status,
// which the scalar drivers turn into DOMAIN ERROR.
#pragma once
#include <cstdint>

namespace kalo {

struct PMR;

enum : int { kCodeDone = 0, kCodeDomain = 11, kCodeNotReal = -16 };

int RealPower(double base, double exponent, double* out);
int RealLog(double base, double x, double* out);
int LogChecked(double x, double* out);

// left f right for f (one-byte code) in * ⍟ ! ○, real operands; the result replaces right.
int CircleFunction(uint8_t fn, double left, double* right);
// The real circle function k○x alone (k need not be whole: that is a DOMAIN ERROR).
int RealCircle(double k, double x, double* out);
int Binomial(double left, double right, double* out);
// x! = Γ(x + 1); 11 for a negative integer.
int RealFactorial(double x, double* out);

// left f right for f in * ⍟ ! ○ on complex operands; the result replaces right. 0 or 11.
int ComplexFunction(uint8_t fn, const double* left, double* right);
int ComplexCircle(int k, const double* z, double* out);

int ComplexExp(const double* z, double* out);   // 11 when e^a overflows
int ComplexLog(const double* z, double* out);   // ln|z| and arg z; 11 for 0
double ComplexMagnitude(const double* z);
int ComplexDivide(const double* l, const double* r, double* out);
void ComplexMultiply(const double* l, const double* r, double* out);
int ComplexSqrt(const double* z, double* out);
int ComplexExpI(const double* z, double* out);  // e^{iz}
double ComplexPhase(const double* z);

double Arsinh(double x);
double Arcosh(double x);
double Artanh(double x);

// One-byte codes of the function characters the evaluators dispatch on.
uint8_t CharCode(char32_t c);

}  // namespace kalo

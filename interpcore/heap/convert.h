// Type conversion between storage types and external data kinds.
#pragma once
#include "../base/fwd.h"

namespace kalo {

constexpr double kWholeTolerance = 5E-15;  // fixed; not ⎕CT

int RealToInteger(double x, int32_t* out);
int RealToUnsigned(double x, uint32_t* out);
int ComplexToReal(const double* z, double* out);
int IntegerToShortReal(int32_t v, float* out);
int UnsignedToShortReal(uint32_t v, float* out);
uint8_t CharToCode(uint32_t c4);
bool HasOneByteCode(uint32_t c4);

// A run of elements of one kind: workspace types 0-7 or an external kind (16 and up). Bit kinds
// keep the bit position reached (0 = most significant bit of the byte at addr).
struct ElemRun {
  int kind;
  uint8_t* addr;
  int bit = 0;
};
// 0 converted, 1 a value does not convert, 2 a pair or width not handled, 3 nested source or no
// conversion. On success both runs have advanced past the elements. A progression source is
// consumed: its start (at addr) advances, so pass a copy. With a nested target the scalar items
// are allocated; container/tgtoff (when container > 0) re-derive the target after compactions.
int ConvertElements(ElemRun& tgt, int64_t n, ElemRun& src, PMR* pm, int32_t container = 0, int64_t tgtoff = 0);
int ConvertElements(int tkind, void* tgt, int64_t n, int skind, const void* src, PMR* pm);
// 0, 1 (a value does not convert; nothing changed) or -1 (no room).
int ConvertArray(PMR* pm, int64_t count, int32_t ri, int32_t* outri, int target, int tkind = -1, int skind = -1);

// Descriptor engine: signals DOMAIN ERROR when a value does not convert.
void ConvertType(PMR* pm, Descriptor* d, int64_t n);
void ConvertData(PMR* pm, Descriptor* d, int64_t n);
void ConvertMove(PMR* pm, Descriptor* from, Descriptor* to, int64_t n);
// ConvertMove that also makes simple elements into scalar items of a nested target, shares the
// items of a nested source, and goes through the processor of an associated variable.
void CopyItems(PMR* pm, Descriptor* from, Descriptor* to, int64_t n);
// Scalar extension: fills n elements of d's object from its running index with one element,
// first fetched (converted) from other's running index when fetch is set, otherwise the one
// already there. d's running index advances by n.
void ReplicateFirst(int64_t n, Descriptor* d, PMR* pm, Descriptor* other, bool fetch);
void ReplicateScalar(PMR* pm, Descriptor* source, Descriptor* target, int64_t n);
// Fills d's inline area with n copies of the element at its running index, in d's type (a
// boolean as whole bytes of its bit); the running index stays.
void ReplicateData(PMR* pm, Descriptor* d, int64_t n);
// Place a result described by rd (its ri reserved, or taken anew when it is not) and return its
// ri. Empty simple results become empty boolean or one-byte character arrays with one fill
// element; empty nested ones get a prototype from the argument (ResultNested): the left one when
// the call, of that valence, is dyadic and its left argument nested, else the right one.
int32_t ResultPrepare(PMR* pm, Descriptor* rd, int valence);
int32_t ResultNested(PMR* pm, Descriptor* arg, Descriptor* rd);
// The prototype (one reference, for the caller) of a result built from an argument; also stored
// as the prototype of rd's object when that is an empty nested array.
int32_t ResultJoin(PMR* pm, Descriptor* arg, Descriptor* rd);

// Monadic ⎕UCS (af false) and ⎕AF (af true) of an array: the ri of a new result. Signals DOMAIN
// ERROR for nested arguments and numbers that are not whole and not negative.
int32_t UcsAf(PMR* pm, int32_t ri, bool af);
// Monadic ⎕IB: the type code of an array as an integer scalar.
int32_t TypeCodeOf(PMR* pm, int32_t ri);

}  // namespace kalo

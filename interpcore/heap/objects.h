// Object types, sizes and array constructors.
#pragma once
#include "../base/fwd.h"
#include "blockfit.h"
#include "layout.h"

namespace kalo {

const char* TypeText(uint8_t type);  // the text diagnostics print; null: unknown
int64_t ObjectSize(PMR* pm, int64_t nelm, int rank, int type);
int32_t ShapeCount(PMR* pm, const int32_t* first, const int32_t* last);
int DimensionProduct(PMR* pm, int count, const int32_t* dims, int32_t* product);
int64_t ElementOffset(int type, int64_t index);
int64_t ElementBytes(int kind, int64_t count);
int ResultTypeOfPair(PMR* pm, int first, int second);
uint8_t* AllocArray(PMR* pm, int64_t nelm, int rank, int type);
uint8_t* ShortenArray(PMR* pm, int32_t ri, int64_t nelm, int rank);
// A Boolean or integer scalar (type), its value still to be written: most results of scalar
// arithmetic, the analyser's constants and every label value, inline as a few stores at the top.
inline uint8_t* AllocScalar(PMR* pm, uint8_t type) {
  return SmallBlockFits(pm, 32) ? PlaceSmallBlock(pm, 32, 1, type) : AllocArray(pm, 1, 0, type);
}
inline uint8_t* MakeIntegerScalar(PMR* pm, int32_t value) {
  uint8_t* b = AllocScalar(pm, XI);
  if (b) *W32(b, 16) = value;
  return b;
}
int32_t FetchValue(PMR* pm, int32_t ri);
int32_t MakePrototype(PMR* pm, int32_t ri);
uint8_t* FillLike(PMR* pm, int32_t ri, int type, double value);
int FetchItem(PMR* pm, int32_t ri, int64_t index, int target, void* out);
void Describe(Descriptor* d, PMR* pm);
void DescribeRi(PMR* pm, Descriptor* d, int32_t ri);
void DescribeObject(PMR* pm, Descriptor* d, int32_t ri);
// Describes the arguments of a call of that valence (the left one unless monadic), each with the
// mark its slot has, and reserves the result's ri (not taken) in the result descriptor.
void DescribeRight(PMR* pm, int valence, int32_t left, uint8_t leftMark, int32_t right, uint8_t rightMark);
// Keeps a nested array's descriptor on the execution stack and describes its first item in it.
void DescribeFirstItem(PMR* pm, Descriptor* d);
// Imports a host-form array image lying inside a workspace object (container ri, byte offset of
// the item in it; with container 0 the image is read at item). Sub-items are imported alike.
// With reg the new ri sits in temporaries slot 0 while it is built. 0 when there is no room
// under the quiet flag; a malformed image is DOMAIN ERROR.
int32_t DuplicateBlock(PMR* pm, bool reg, const uint8_t* item, int32_t container, int64_t offset);

inline int32_t Owner(uint8_t* b) { return Blk(b)->owner; }

}  // namespace kalo

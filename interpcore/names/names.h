// Name resolution, name storage and vector notation.
#pragma once
#include "../base/fwd.h"
#include "../base/symlayout.h"

namespace kalo {

constexpr int kMaxNameLinks = 181;

// The analyser's current item as a name's lookup fills it.
struct NameItem {
  int32_t value;
  uint8_t kind, valence, mark;
};
// Puts the name class, value and valence of the name at `entry` of `table` in the item.
int NameClassOf(PMR* pm, NameItem& item, int32_t entry, int32_t table, int depth);
// A namespace table's entry whose value is still in the namespace's image gets the value copied
// in (the entry keeps it from then on); false when it cannot be copied. Any other entry is left
// as it is.
bool BringInImageValue(PMR* pm, int32_t entry, int32_t table);
int32_t SymbolValue(PMR* pm, int32_t table, int32_t entry);
int32_t SymbolFindFrom(PMR* pm, int32_t table, int32_t entry);
void AssignName(PMR* pm, int32_t entry, int32_t value, int32_t table);
void BindName(PMR* pm, int32_t entry, int32_t value);
int IsLocalName(PMR* pm, const uint8_t* name, int len, int check);
void ResolveName(PMR* pm, Descriptor* d, int32_t entry, int follow);
void ResizeSymbolTable(PMR* pm, uint32_t size);
// Joins the analyser's strand and right slots into one nested vector in right (mark 'w').
void BuildStrand(PMR* pm, int32_t& right, uint8_t& rightMark, int32_t& strand, uint8_t& strandMark);
// Finishes a vector that vector notation is still adding to (a no-op for any other value).
void FinishStrand(PMR* pm, int32_t ri);
// Item k of an array as a new reference (a new scalar for a simple array).
int32_t ItemOf(PMR* pm, int32_t ri, int64_t k);
// Splits a vector constant into its first item and the rest (both new references).
void SplitConstant(PMR* pm, int32_t v, int32_t* first, int32_t* rest);

}  // namespace kalo

// Representation normalisation: every value is kept in the simplest type that holds it exactly.
#pragma once
#include "../base/fwd.h"

namespace kalo {

uint8_t* Normalize(PMR* pm, int32_t ri);
void NormalizeDeep(PMR* pm, int32_t ri);
void NormalizeNested(PMR* pm, int32_t ri);
Descriptor* SimpleForm(PMR* pm, Descriptor* d);
uint8_t* Demote(PMR* pm, uint8_t* block, int32_t ri, uint8_t* data);
void TrimBlock(uint8_t* dataend, uint8_t* block, PMR* pm);

}  // namespace kalo

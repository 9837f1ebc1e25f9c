// The exports of comlink: the external function COM, entered with the request block of its
// association (1 associate, 0 call, -1 expunge), which answers in the block and returns 0; and
// the VARIANT conversions it uses.
#pragma once
#include <kalo/comkit.h>
#include <kalo/kalopi.h>

extern "C" {

int COM(PiBlock* b);
// For a block whose instance word holds the environment COM made: a new object of the VARIANT
// (its ri, or 0 with the failure in the block), and the VARIANT of an object (cleared first;
// 0, or 1 with a VARIANT of type ERROR). Interfaces become handles of that environment.
int32_t VariantToLocator(PiBlock* b, const VARIANT* v);
int16_t LocatorToVariant(PiBlock* b, int32_t ri, VARIANT* out);
}

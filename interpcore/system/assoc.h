// Name association: the workspace form of an association record, the instance's table of loaded
// processors and the calls into them. The workspace record holds no address: instance and name
// words stay 0 there and a namespace image is kept as an image handle; addresses exist only in
// the call form (KaloAssocRecord) built for each call.
#pragma once
#include <cstdint>
#include <vector>

#include <kalo/kaloassoc.h>

#include "../base/fwd.h"
#include "../base/symlayout.h"

namespace kalo {

// Offsets in the workspace record (a block of 212 bytes).
enum : int {
  kArCallFlags = 13,
  kArRiLeft = 20,
  kArRiRight = 24,
  kArSurName = 28,
  kArResultProto = 32,
  kArLeftProto = 36,
  kArRightProto = 40,
  kArResultSimple = 44,
  kArProcessor = 48,
  kArToken = 52,
  kArHandle = 56,
  kArNsStamp = 60,
  kArTime = 64,
  kArKind = 74,
  kArNameLength = 75,
  kArOwn1 = 80,
  kArExpected = 93,
  kArOwn2 = 94,
  kArCode = 104,
  kArReason = 106,
  kArNsTable = 176,
  kArNsEntry = 180,
  kArNsClass = 184,
  kArAccounting = 188,
  kArCpu = 196,
  kArCount = 204,
  kArBytes = 212
};
// The name lookup follows a record's namespace words without this header.
static_assert(kLinkAssocAt == kArHandle && kLinkTableAt == kArNsTable && kLinkEntryAt == kArNsEntry);
static_assert(kLinkRefsAt == kArRiLeft && kLinkRefsAt + 4 * (kLinkRefCount - 1) == kArRightProto);
constexpr int kProcessorSlots = 7;

// The call form of the workspace record of ri (instance, name and block words filled by the
// caller) and back: the processor's changes are taken into the record, the header kept.
void AssocCallForm(PMR* pm, const uint8_t* record, KaloAssocRecord* call);
void AssocSavedForm(const KaloAssocRecord* call, uint8_t* record);

// The processor's slot (0-6), loading it and sending init on first use; -1 when it cannot be.
int FindProcessor(PMR* pm, int32_t number);
// Calls the processor of slot with the call form; afterwards the record of call->ri (found again:
// it may have moved) takes the processor's changes unless it changed its size, when its state
// word is set to -1 instead. The block's addresses are those of its pairs' ri, but for a left
// pair that holds an index.
void CallProcessor(PMR* pm, int slot, KaloAssocRecord* call, bool leftIsIndex = false);
// Associates the record of ri (state 2): the processor's return code, 1 when it cannot be loaded.
int ProcessorCall(PMR* pm, int32_t ri);

// The call form of the association record of ri, built into a record the instance keeps (until
// this is asked again or the processors are terminated); it is a copy: changes made to it do not
// reach the workspace record.
KaloAssocRecord* LendCallForm(PMR* pm, int32_t ri);

// Associates one name as dyadic ⎕NA does: with `object` (a left object, counted by the caller)
// when it is not 0, else with the number; 1 when associated. One-byte names only.
int AssociateName(PMR* pm, const std::vector<uint8_t>& name, const std::vector<uint8_t>& surrogate, int32_t object,
                  int32_t number, int32_t processor);

// The directory the processor libraries are loaded from (that of the interpreter library).
const char* ProcessorDirectory();

}  // namespace kalo

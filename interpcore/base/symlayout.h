// The symbol table, its entries and the execution stack's elements, drawn field by field.
//
// These bytes are part of the saved workspace and of a namespace's mapped image: each offset
// below is where the file keeps the field, little-endian, and nothing outside this header reads
// them by a number. Accessors take the block (or entry) address; the const forms read by copy, so
// a reader of a file's bytes needs no alignment.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

namespace kalo {

namespace layout_detail {
inline int32_t& word(uint8_t* p, int off) { return *reinterpret_cast<int32_t*>(p + off); }
inline int32_t word(const uint8_t* p, int64_t off) {
  int32_t v;
  memcpy(&v, p + off, 4);
  return v;
}
}  // namespace layout_detail

// ---- a symbol table (an XST block) -----------------------------------------------------------
// After the 16-byte block header (whose element count is the number of entries):
//   16  the end of the entries: where the next entry goes
//   20  a namespace table: the next table of the chain from the global table (1 ends it)
//   24  flags: kNsTableFlag a namespace's table, kNsMarkFlag marked by a release sweep
//   32  a namespace's image; 36 and 40 its heap base and reference table as 32-bit handles
//   44  stamp, 48 uses, 52 the owning record, 56 the image's digest (16 bytes)
//  112  54 chain heads, one per first letter (SymbolChain): the offset of its first entry
//  336  25 fixed entries of 28 bytes: the system variables (SV_PP ...) and reserved names
// 1036  the first name entry; entries follow one another up to the end word.
enum : int {
  kStEndAt = 16,
  kNsNextAt = 20,
  kNsFlagAt = 24,
  kNsImageAt = 32,
  kNsHeapAt = 36,
  kNsRefsAt = 40,
  kNsStampAt = 44,
  kNsUsesAt = 48,
  kNsOwnerAt = 52,
  kNsDigestAt = 56,
  kNsDigestBytes = 16
};
constexpr uint8_t kNsTableFlag = 0x80, kNsMarkFlag = 0x01;
constexpr int kChainHeads = 112, kChainCount = 54;
constexpr int32_t kFixedArea = 336, kFixedSize = 28, kFixedCount = 25;
constexpr int32_t kFirstNameEntry = kFixedArea + kFixedSize * kFixedCount;
static_assert(kFirstNameEntry == 1036 && kChainHeads + 4 * kChainCount <= kFixedArea);

// Offsets of the fixed system-variable entries.
enum : int32_t {
  SV_PP = 336,
  SV_IO = 364,
  SV_CT = 392,
  SV_FC = 420,
  SV_RL = 448,
  SV_PW = 476,
  SV_PR = 504,
  SV_LX = 532,
  SV_TZ = 560,
  SV_SVE = 588,
  SV_NLT = 616
};

inline int32_t& TableEnd(uint8_t* t) { return layout_detail::word(t, kStEndAt); }
inline int32_t TableEnd(const uint8_t* t) { return layout_detail::word(t, kStEndAt); }
inline int32_t& TableChain(uint8_t* t, int c) { return layout_detail::word(t, kChainHeads + 4 * c); }
inline int32_t TableChain(const uint8_t* t, int c) { return layout_detail::word(t, kChainHeads + 4 * c); }
inline bool IsNamespaceFlagged(const uint8_t* t) { return t[kNsFlagAt] & kNsTableFlag; }
inline int32_t& NsWord(uint8_t* t, int at) { return layout_detail::word(t, at); }
inline int32_t NsWord(const uint8_t* t, int at) { return layout_detail::word(t, at); }

// ---- an entry ----------------------------------------------------------------------------------
//    0  the value's ri (0 none); a shared variable's token; a fixed entry of the global table
//       read as a plain word
//    4  the offset of the next entry of its chain, 0 at the end (chains are in name order)
//    8  flags: kSeImage the value is the namespace image's, kSeChanged set since the image
//   16  name class (NC_...)
//   17  the name's length, 18 its characters; the entry is padded to a multiple of 4
enum : int { kSeValueAt = 0, kSeNextAt = 4, kSeFlagsAt = 8, kSeClassAt = 16, kSeLengthAt = 17, kSeNameAt = 18 };
constexpr uint8_t kSeImage = 0x40, kSeChanged = 0x80, kSeImageBits = kSeImage | kSeChanged;

// Name classes (the class byte)
enum : uint8_t {
  NC_VARIABLE = 0,
  NC_LABEL = 1,
  NC_FUNCTION = 2,
  NC_SHARED_VAR = 3,
  NC_OPERATOR = 4,
  NC_QUAD_FN = 5,
  NC_SESSION_VAR = 6,
  NC_RSVD_NAME = 7,
  NC_EXT_FN = 66,
  NC_EXT_MONOP = 67,
  NC_EXT_DYOP = 68,
  NC_EXT_VAR = 69,
  NC_EXT_UNRES = 70
};

inline int32_t& EntryValue(uint8_t* e) { return layout_detail::word(e, kSeValueAt); }
inline int32_t EntryValue(const uint8_t* e) { return layout_detail::word(e, kSeValueAt); }
inline int32_t& EntryNext(uint8_t* e) { return layout_detail::word(e, kSeNextAt); }
inline int32_t EntryNext(const uint8_t* e) { return layout_detail::word(e, kSeNextAt); }
inline uint8_t& EntryFlags(uint8_t* e) { return e[kSeFlagsAt]; }
inline uint8_t EntryFlags(const uint8_t* e) { return e[kSeFlagsAt]; }
inline uint8_t& EntryClass(uint8_t* e) { return e[kSeClassAt]; }
inline uint8_t EntryClass(const uint8_t* e) { return e[kSeClassAt]; }
inline uint8_t& EntryLength(uint8_t* e) { return e[kSeLengthAt]; }
inline uint8_t EntryLength(const uint8_t* e) { return e[kSeLengthAt]; }
inline uint8_t* EntryName(uint8_t* e) { return e + kSeNameAt; }
inline const uint8_t* EntryName(const uint8_t* e) { return e + kSeNameAt; }
inline std::string EntryNameText(const uint8_t* e) {
  return std::string(reinterpret_cast<const char*>(e + kSeNameAt), e[kSeLengthAt]);
}
// The bytes an entry of a name of n characters takes.
constexpr int32_t EntrySizeFor(int n) { return 4 * ((n + kSeNameAt + 3) / 4); }
inline int32_t EntrySize(const uint8_t* e) { return EntrySizeFor(e[kSeLengthAt]); }
// A namespace table's entry whose value is still the image's (not brought into this workspace).
inline bool EntryImageBound(const uint8_t* e) { return (e[kSeFlagsAt] & kSeImageBits) == kSeImage; }

// ---- the execution stack (an XSTK block) -------------------------------------------------------
//   16  the depth (written when the workspace is saved), 32 one word per element: its ri
constexpr int kStkDepthAt = 16, kStkSlotsAt = 32;
inline int32_t& StackDepth(uint8_t* stk) { return layout_detail::word(stk, kStkDepthAt); }
inline int32_t StackDepth(const uint8_t* stk) { return layout_detail::word(stk, kStkDepthAt); }
inline int32_t& StackSlotWord(uint8_t* stk, int32_t i) { return layout_detail::word(stk, kStkSlotsAt + 4 * (i - 1)); }
inline int32_t StackSlotWord(const uint8_t* stk, int64_t i) {
  return layout_detail::word(stk, kStkSlotsAt + 4 * (i - 1));
}

// ---- stack elements ----------------------------------------------------------------------------
// Every element after its block header; a state element (XSYN) keeps the token offset at 16.
constexpr int kElTokoffAt = 16;
constexpr int kStateAt = 32;  // saved SyntaxState
// A syntax state, saved or live (the analyser's SyntaxState draws the same 52 bytes): the current
// item's value at 0, its kind at 4, valence at 5 and mark at 6, its mode at 8; from 12 the six
// slots strand, left, left operand, operator, function and right, their marks from 36 in the same
// order; 44 the call's position. A slot holds a counted reference when its mark counts.
constexpr int kSyntaxStateBytes = 52;
constexpr int kSsCurAt = 0, kSsCurKindAt = 4, kSsCurValenceAt = 5, kSsCurMarkAt = 6, kSsModeAt = 8, kSsSlotsAt = 12,
              kSsMarksAt = 36, kSsSlotCount = 6, kSsCallPosAt = 44;
constexpr int kSsRightAt = kSsSlotsAt + 4 * (kSsSlotCount - 1);
// The right slot and the call position of the state saved in element e.
inline int32_t& SavedRight(uint8_t* e) { return layout_detail::word(e, kStateAt + kSsRightAt); }
inline int32_t SavedCallPos(const uint8_t* e) { return layout_detail::word(e, kStateAt + kSsCallPosAt); }
constexpr int kTableAt = 84;  // counted reference of the symbol table current at the push
constexpr int kIndexAt = 88;  // index positions of a bracket element
// An error element (XERR): the failure's token offset (in the block header's count word) and
// line, then its event words.
constexpr int kErTokoff = 8, kErLine = 16, kErEventAt = 20;
// The event words, ⎕EM's reference and then ⎕ET's two words: an error element's at kErEventAt; a
// function or execute element's are the last kEventBytes of its block, which its fields never reach.
constexpr int kEventBytes = 12;
constexpr int kEvEmAt = 0, kEvClassAt = 4, kEvSubclassAt = 8;  // from where the event words begin
// The bytes the elements ask for before rounding to whole blocks: a state element (XSYN) with n
// index positions, room for one at least; a selective-specification or error element, which end
// with the table word; an execute element, whose words end at its kind, then ⎕EM and ⎕ET; a
// function frame with n locals, then its event words.
constexpr uint32_t StateElementBytes(int64_t n) { return uint32_t(kIndexAt + 4 * (n ? n : 1)); }
constexpr uint32_t kTableElementBytes = kTableAt + 4;
constexpr uint32_t kXqElementBytes = 104;
// Where the event words of a function or execute element of a block of `size` bytes begin.
constexpr int EventWordsAt(uint32_t size) { return int(size) - kEventBytes; }
// What a handover takes from a saved state: the six slots and their marks, to the state's end.
constexpr int kSsHandoverBytes = kSyntaxStateBytes - kSsSlotsAt;
// A selective-specification element (XSPC): the token offset, the kind (in the block's rank byte),
// enlist, the name's entry, then the container, index and root. Its saved state's right slot holds
// the current target (the array being changed, counted); container and root are counted too.
constexpr int kSpTokoff = 8, kSpKind = 13, kSpEnlist = 14, kSpEntry = 16, kSpContainer = 20, kSpIndex = 24,
              kSpRoot = 28;
// An argument header (type + 20): the descriptor's header size, run index and ri; 28 a tag word.
// Its dimensions follow from 32.
constexpr int kArgHdrSizeAt = 16, kArgRunAt = 20, kArgRiAt = 24, kArgTagAt = 28, kArgDimsAt = 32;
// Its type byte is the described array's type plus kArgTypeBias; below that it is an element's.
constexpr uint8_t kArgTypeBias = 20;
// A function frame (XXFN) and an execute element (XXQ).
constexpr int kFrTokoff = 16, kFrLine = 20, kFrLineNo = 24, kFrStmt = 28, kFrFn = 88, kFrFlags = 96, kFrValence = 97,
              kFrLocals = 100, kFrLocal0 = 104;
constexpr int kXqFlags = 92, kXqKind = 94;
// A frame's local: 12 bytes, the shadowed value, its entry, the entry's class and flags, two zeros.
constexpr int kLocalSize = 12, kLocalValueAt = 0, kLocalEntryAt = 4, kLocalClassAt = 8, kLocalFlagsAt = 9;
constexpr uint32_t FrameBytes(int64_t nlocals) { return uint32_t(kFrLocal0 + kLocalSize * nlocals + kEventBytes); }
static_assert(FrameBytes(0) == 116 && StateElementBytes(0) == 92 && kTableElementBytes == 88);
static_assert((kXqElementBytes + 15) / 16 * 16 - kEventBytes >= kXqKind + 2, "the event words clear the kind");
inline uint8_t* FrameLocal(uint8_t* f, int32_t k) { return f + kFrLocal0 + kLocalSize * k; }
inline const uint8_t* FrameLocal(const uint8_t* f, int64_t k) { return f + kFrLocal0 + kLocalSize * k; }
inline int32_t& LocalValue(uint8_t* l) { return layout_detail::word(l, kLocalValueAt); }
inline int32_t LocalValue(const uint8_t* l) { return layout_detail::word(l, kLocalValueAt); }
inline int32_t& LocalEntry(uint8_t* l) { return layout_detail::word(l, kLocalEntryAt); }
inline int32_t LocalEntry(const uint8_t* l) { return layout_detail::word(l, kLocalEntryAt); }
inline uint8_t& LocalClass(uint8_t* l) { return l[kLocalClassAt]; }
inline uint8_t LocalClass(const uint8_t* l) { return l[kLocalClassAt]; }
inline uint8_t& LocalFlags(uint8_t* l) { return l[kLocalFlagsAt]; }
inline int32_t& FrameWord(uint8_t* f, int at) { return layout_detail::word(f, at); }
inline int32_t FrameWord(const uint8_t* f, int at) { return layout_detail::word(f, at); }

// An operator with an operand that runs lines (a defined or derived function, ⍎) keeps its loop
// in an XHDR element between the operand's calls: the operator's own syntax state (kStateAt, its
// table at kTableAt), the operands, counted references to its arrays and its loop words. Argument
// headers pushed by PushResult share the type; the tag word tells them apart.
constexpr int kOpTagAt = kArgTagAt;
constexpr int32_t kOpTag = 0x4F505354;
constexpr int kOpFn = 88, kOpFn2 = 92;  // operand references (counted when their marks count)
constexpr int kOpMarks = 96;            // fn mark, fn2 mark, the operator's valence, flags
constexpr int kOpRefs = 100, kOpRefCount = 6;
constexpr int kOpLoop = kOpRefs + 4 * kOpRefCount, kOpLoopWords = 10;

// ---- a packaged derived function (XDFD) -------------------------------------------------------
// A 32-byte block: its count word (8) holds fn, the right operand of a dyadic operator or the
// axis; its rank and two flag bytes (13, 14, 15) the marks of fn, lop and op; then
//   16  lop, the left operand      20  op, the operator
//   24  the symbol table current when it was packaged (counted), 28 zero
// A slot holds a counted reference when its mark counts, as in a syntax state.
enum : int {
  kDerivedFnAt = 8,
  kDerivedMarksAt = 13,
  kDerivedLopAt = 16,
  kDerivedOpAt = 20,
  kDerivedTableAt = 24,
  kDerivedSpareAt = 28
};
constexpr uint32_t kDerivedBytes = 32;
inline int32_t& DerivedLop(uint8_t* d) { return layout_detail::word(d, kDerivedLopAt); }
inline int32_t& DerivedOp(uint8_t* d) { return layout_detail::word(d, kDerivedOpAt); }
inline int32_t& DerivedTable(uint8_t* d) { return layout_detail::word(d, kDerivedTableAt); }

// ---- an association record (XFNA, XOPM, XOPD, XVRA, XUNR), as name lookup follows it ----------
//   56  the processor's handle (0 until associated again); of a name resolved into another table
//       (XUNR) 176 that table's ri and 180 its entry there (below kFixedArea: not into a table).
//       system/assoc.h draws the whole record. From 20 its six counted references (the
//       left and right, the surrogate name, the three prototypes), each 0 when absent.
constexpr int kLinkAssocAt = 56, kLinkTableAt = 176, kLinkEntryAt = 180;
constexpr int kLinkRefsAt = 20, kLinkRefCount = 6;
inline int32_t& LinkWord(uint8_t* u, int at) { return layout_detail::word(u, at); }
inline int32_t LinkWord(const uint8_t* u, int at) { return layout_detail::word(u, at); }

}  // namespace kalo

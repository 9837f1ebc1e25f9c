// The symbol table (XST) and the system variables.
#pragma once
#include <cstring>

#include "../base/fwd.h"
#include "../base/symlayout.h"
#include "../heap/refs.h"

namespace kalo {

const char* NameClassText(uint8_t cls);

// A name of table (an ri) that holds a plain value (no system variable, link or association)
// given the value v: AssignName's usual case, inline for the statement loops.
inline void AssignPlainName(PMR* pm, int32_t a, int32_t v, int32_t table) {
  int32_t old = EntryValue(RiAddr(pm, table) + a);
  RiTake(pm, v, nullptr);
  uint8_t* t = RiAddr(pm, table);
  EntryValue(t + a) = v;
  // A namespace's table marks the names changed since its image was made.
  if (IsNamespaceFlagged(t)) EntryFlags(t + a) |= kSeImageBits;
  if (old > 0 && old != v) RiDrop(pm, old);
  pm->an.execflags |= XF_ASSIGNED;
}

int SymbolChain(uint8_t first);
int32_t ScanToken(PMR* pm, const uint8_t* name);
void InitSystemVariables(PMR* pm);

// A namespace's table keeps its image's heap base and reference table (kNsHeapAt, kNsRefsAt) as
// 32-bit handles of this process, since a table word cannot hold an address here.
uint32_t ImageHandle(const uint8_t* address);  // 0 for null
const uint8_t* ImageAddress(uint32_t handle);  // null for 0 or an unknown handle
void ImageHandleClose(uint32_t handle);
// The block of ri in a namespace's image, or null when the image or the ri is not valid.
const uint8_t* ImageObject(const uint8_t* table, int32_t ri);

// System variables
int RecognizeSystemName(PMR* pm, const uint8_t* name, int len, int context);
int SystemNameByCode(PMR* pm, int code, uint8_t* dest);
uint8_t* SysVarSlot(PMR* pm, int32_t offset);
int SysVarGetSlow(PMR* pm, void* dest, int32_t offset, int type);
// A system variable's scalar as an integer (type 1) or a real (type 2); 7 when it has no such
// value. The stored forms ⎕IO and ⎕CT take are read here, in the caller: primitives and the
// statement loop read them on every call.
// The scalar of block b as an integer (type 1) from a Boolean or integer, or a real (type 2) from
// a real: true when b holds one of those forms.
inline bool SysVarReadStored(uint8_t* b, void* dest, int type) {
  if (Blk(b)->rank != 0 || Blk(b)->nelm != 1) return false;
  uint8_t t = Blk(b)->type;
  if (type == 1 && (t == XI || t == XB)) {
    int32_t v = Blk(b)->data()[0] >> 7;
    if (t == XI) memcpy(&v, Blk(b)->data(), 4);
    memcpy(dest, &v, 4);
    return true;
  }
  if (type == 2 && t == XF) {
    memcpy(dest, Blk(b)->data(), 8);
    return true;
  }
  return false;
}
inline int SysVarGet(PMR* pm, void* dest, int32_t offset, int type) {
  uint8_t* ast = pm->heap.AST;
  if (!IsNamespaceFlagged(ast)) {
    uint8_t* b = ObjectByRI(pm, *W32(ast, offset));
    if (b && SysVarReadStored(b, dest, type)) return 0;
  }
  return SysVarGetSlow(pm, dest, offset, type);
}
int SysVarText(PMR* pm, uint8_t* dest, int32_t offset, int* count);
int SysVarCopy(PMR* pm, Descriptor* d, int32_t offset, int type);
int GetPrintPrecision(PMR* pm);
int GetIndexOrigin(PMR* pm);
double GetCompTolerance(PMR* pm);
const uint8_t* GetFormatControl(PMR* pm);
double GetRandomLink(PMR* pm);
void SetRandomLink(PMR* pm);
int GetPrintWidth(PMR* pm);
int GetPromptReplace(PMR* pm, uint8_t* c);  // 0 none, 1 *c holds the replacement
double GetTimeZone(PMR* pm);
void SetSessionVariable(PMR* pm, int32_t offset, Descriptor* value);
int32_t SysVarDefaultValue(PMR* pm, int32_t offset, Descriptor* result);
int32_t SysVarValue(PMR* pm, int code0, Descriptor* result);
double SystemTimeZone();
int32_t CpuTime(PMR* pm);
void CpuTimeAccount(PMR* pm);
Descriptor* ApvAsInteger(Descriptor* d);

}  // namespace kalo

// Namespace symbol tables: switching a namespace name to its image's table (reusing, re-pointing
// or replacing an earlier copy), the per-table use counts and the mark-and-sweep release, and the
// expunging of single symbol entries. A table copied from an image keeps image indexes as values
// (flag 0x40) until a value is brought into the workspace (flag 0x80); only the latter are ours
// to release.
#include "namespace.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../analyser/defcall.h"
#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/symtab.h"
#include "../heap/assocsvc.h"
#include "../names/nssvc.h"
#include "assoc.h"
#include "checkws.h"

namespace kalo {

namespace {

constexpr int kEntryMin = EntrySizeFor(1);
constexpr int kResetFixed = 10;
constexpr int kHeader = 128;

int32_t rd(const uint8_t* p, int64_t off) {
  int32_t v;
  memcpy(&v, p + off, 4);
  return v;
}
int32_t& wd(uint8_t* p, int off) { return *W32(p, off); }

bool isNamespaceTable(const uint8_t* t) {
  return Blk(const_cast<uint8_t*>(t))->type == XST && (t[kNsFlagAt] & kNsTableFlag);
}

void trace(PMR* pm, const char* fmt, int32_t a, int32_t b = 0, int32_t record = 0) {
  if (!(pm->trace & TR_NAMESPACE)) return;
  char text[160];
  int n = snprintf(text, sizeof text, fmt, unsigned(a), unsigned(b));
  std::string line(text, size_t(std::max(n, 0)));
  if (record) {
    char name[128];
    NamespaceName(pm, record, name, sizeof name);
    line += name;
  }
  line += "\r";
  PutDiagnosticText(pm, 13, int(line.size()), reinterpret_cast<const uint8_t*>(line.data()));
}

// The value of an entry is the workspace's (not an index into an image).
bool ownValue(const uint8_t* e) { return !(EntryImageBound(e)); }

// Calls f(entry offset) for every hash entry of a table, from the first to the end word.
template <class F>
void forEachEntry(PMR* pm, int32_t table, F f) {
  int32_t end = TableEnd(RiAddr(pm, table));
  for (int32_t at = kFirstNameEntry; at < end;) {
    int32_t size = EntrySize(RiAddr(pm, table) + at);
    f(at);
    at += size;
  }
}

// The image's block of ri: its offset from the heap start, or -1 when not a sound block.
int64_t imageBlock(const uint8_t* heap, int64_t len, const uint8_t* refs, int32_t nrefs, int32_t ri) {
  if (ri <= 0 || ri >= nrefs) return -1;
  int32_t off = rd(refs, kRiHeader + 16 * int64_t(ri));
  if (off < 0 || off % 4 != 0 || int64_t(off) + 16 > len) return -1;
  uint32_t size = uint32_t(rd(heap, off + 4));
  if (rd(heap, off) != ri || size < 16 || int64_t(off) + size > len) return -1;
  return off;
}

struct ImageParts {
  const uint8_t* heap;
  const uint8_t* refs;
  const uint8_t* table;
};

const char* checkImage(const uint8_t* image, ImageParts* out) {
  if (!image) return "no image";
  if (image[24] != 0x20 || image[25] != 0x20) return "marker";
  int16_t level;
  memcpy(&level, image + 26, 2);
  if (level < 1 || level > 5) return "level";
  if (rd(image, 28) != kHeader) return "image offset";
  int64_t len = rd(image, 8);
  if (len < 64 || int64_t(rd(image, 4)) - len != kHeader) return "length";
  const uint8_t* heap = image + kHeader;
  int64_t rto = rd(image, 32);
  if (rto < 0 || rto % 4 != 0 || rto + 64 >= len) return "reference table offset";
  const uint8_t* refs = heap + rto;
  uint32_t rtsize = uint32_t(rd(refs, 4));
  int32_t nrefs = rd(refs, 8);
  if (refs[12] != XRT || rtsize < uint32_t(kRiHeader) || rto + int64_t(rtsize) > len) return "reference table";
  if (nrefs < 2 || kRiHeader + 16 * int64_t(nrefs) > int64_t(rtsize)) return "reference count";
  int64_t sto = imageBlock(heap, len, refs, nrefs, rd(refs, 20));
  if (sto < 0) return "symbol table";
  const uint8_t* t = heap + sto;
  int64_t tsize = uint32_t(rd(t, 4));
  if (t[12] != XST || tsize < kFirstNameEntry) return "symbol table";
  int32_t end = TableEnd(t);
  if (end < kFirstNameEntry || end > tsize) return "symbol table end";
  // Entries tile the area exactly; each value is a sound block of the image.
  int32_t entries = 0;
  for (int32_t at = kFirstNameEntry; at < end; ++entries) {
    if (int64_t(at) + kEntryMin > end) return "entry";
    const uint8_t* e = t + at;
    int32_t size = EntrySize(e);
    if (EntryLength(e) == 0 || int64_t(at) + size > end) return "entry";
    if (EntryClass(e) > NC_EXT_UNRES) return "entry class";
    int32_t v = EntryValue(e);
    bool object = EntryClass(e) == NC_VARIABLE || EntryClass(e) == NC_FUNCTION || EntryClass(e) == NC_OPERATOR ||
                  EntryClass(e) >= NC_EXT_FN;
    if (v != 0 && object && imageBlock(heap, len, refs, nrefs, v) < 0) return "entry value";
    at += size;
  }
  for (int k = 0; k < kResetFixed; ++k) {
    int32_t v = EntryValue(t + kFixedArea + kFixedSize * k);
    if (v != 0 && imageBlock(heap, len, refs, nrefs, v) < 0) return "fixed entry value";
  }
  // Every chain: offsets of entries, in ascending name order, and no longer than the entries.
  for (int c = 0; c < kChainCount; ++c) {
    int32_t at = TableChain(t, c);
    for (int32_t steps = 0; at; ++steps) {
      if (steps > entries || at < kFirstNameEntry || int64_t(at) + kEntryMin > end || at % 4) return "chain";
      at = EntryNext(t + at);
    }
  }
  if (out) *out = {heap, refs, t};
  return nullptr;
}

// A copy of the image's symbol table as a new workspace object; 0 without room.
int32_t copyTable(PMR* pm, const ImageParts& p) {
  uint32_t size = uint32_t(rd(p.table, 4));
  uint8_t* b = GETSPACE(pm, size);
  if (!b) return 0;
  int32_t ri = Owner(b);
  uint32_t have = Blk(b)->size;
  memcpy(b, p.table, size);
  if (have > size) memset(b + size, 0, have - size);
  Blk(b)->owner = ri;
  Blk(b)->size = have;
  memset(b + kNsNextAt, 0, kChainHeads - kNsNextAt);
  b[kNsFlagAt] = kNsTableFlag;
  return ri;
}

void setImage(uint8_t* t, const uint8_t* image, const ImageParts& p) {
  for (int off : {kNsImageAt, kNsHeapAt, kNsRefsAt}) {
    int32_t h = rd(t, off);
    if (h) ImageHandleClose(uint32_t(h));
  }
  wd(t, kNsImageAt) = int32_t(ImageHandle(image));
  wd(t, kNsHeapAt) = int32_t(ImageHandle(p.heap));
  wd(t, kNsRefsAt) = int32_t(ImageHandle(p.refs));
}

void closeImage(uint8_t* t) {
  for (int off : {kNsImageAt, kNsHeapAt, kNsRefsAt}) {
    int32_t h = rd(t, off);
    if (h) ImageHandleClose(uint32_t(h));
    wd(t, off) = 0;
  }
}

// The table before t in the chain from the global table; 0 when t is not in it.
int32_t predecessor(PMR* pm, int32_t t) {
  int32_t at = 1;
  for (int32_t steps = 0; steps <= pm->heap.AREFS; ++steps) {
    int32_t next = rd(RiAddr(pm, at), kNsNextAt);
    if (next == t) return at;
    if (next <= 1) return 0;
    if (!ObjectByRI(pm, next) || Blk(RiAddr(pm, next))->type != XST) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    at = next;
  }
  SignalError(pm, MSG_SYSTEM_ERROR, 0);
}

// The tables of the chain, in order, bounded: a cycle is a SYSTEM ERROR.
std::vector<int32_t> chainTables(PMR* pm) {
  std::vector<int32_t> out;
  int32_t at = rd(pm->heap.AM + RiEnt(pm, 1)->off, kNsNextAt);
  while (at > 1) {
    if (int32_t(out.size()) > pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    uint8_t* t = ObjectByRI(pm, at);
    if (!t || Blk(t)->type != XST) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    out.push_back(at);
    at = rd(t, kNsNextAt);
  }
  return out;
}

// Takes t out of the chain and releases it with its owner record; the chain's reference goes.
void unlinkAndFree(PMR* pm, int32_t t) {
  int32_t pred = predecessor(pm, t);
  uint8_t* tb = RiAddr(pm, t);
  int32_t next = rd(tb, kNsNextAt);
  // The predecessor takes t's link; a chain of one returns to 0 and its link to the global
  // table goes.
  bool last = pred == 1 && next == 1;
  if (pred) wd(RiAddr(pm, pred), kNsNextAt) = last ? 0 : next;
  wd(tb, kNsNextAt) = 0;
  if (last) RiDrop(pm, 1);
  trace(pm, "Namespace released symtab ri = 0x%x ", t, 0, rd(tb, kNsOwnerAt));
  int32_t owner = rd(tb, kNsOwnerAt);
  wd(tb, kNsOwnerAt) = 0;
  closeImage(tb);
  RiTake(pm, t, nullptr);
  if (pred) RiDrop(pm, t);  // the chain's reference
  NamespaceReleaseSymbols(pm, RiAddr(pm, t));
  NamespaceReleaseChains(pm, RiAddr(pm, t));
  if (owner > 0) RiDrop(pm, owner);
  RiDrop(pm, t);
}

// Prepares a fresh copy of an image's table: every value is the image's, shared variables come
// in empty, associations are not inherited.
void resetTable(PMR* pm, int32_t table) {
  uint8_t* t = RiAddr(pm, table);
  wd(t, kNsUsesAt) = 0;
  for (int k = 0; k < kFixedCount; ++k) {
    uint8_t* e = t + kFixedArea + kFixedSize * k;
    if (k < kResetFixed && EntryValue(e) != 0) EntryFlags(e) = uint8_t((EntryFlags(e) & ~kSeImageBits) | kSeImage);
    else EntryValue(e) = 0, EntryFlags(e) &= uint8_t(~kSeImageBits);
  }
  forEachEntry(pm, table, [&](int32_t at) {
    uint8_t* e = RiAddr(pm, table) + at;
    EntryFlags(e) = uint8_t((EntryFlags(e) & ~kSeImageBits) | kSeImage);
    if (EntryClass(e) == NC_SHARED_VAR || (EntryClass(e) >= NC_EXT_FN && EntryClass(e) <= NC_EXT_UNRES)) {
      EntryClass(e) = NC_VARIABLE;
      EntryValue(e) = 0;
    }
    if (EntryValue(e) == 0) EntryFlags(e) &= uint8_t(~kSeImageBits);
  });
}

// The valence an image function or operator object declares, from its form byte.
int imageValence(PMR* pm, int32_t table, const uint8_t* e) {
  // The workspace's own table holds its objects themselves.
  const uint8_t* f = table == 1 ? ObjectByRI(pm, EntryValue(e)) : ImageObject(RiAddr(pm, table), EntryValue(e));
  if (!f) return 0;
  if (f[12] == XDFD) return 2;
  return (f[14] >> 1) & 3;
}

bool classMatches(int expected, uint8_t cls) {
  switch (expected) {
    case 0: return true;
    case 1: return cls == NC_LABEL;
    case 2: return cls == NC_VARIABLE || cls == NC_SHARED_VAR || cls == NC_SESSION_VAR || cls == NC_EXT_VAR;
    case 3: return cls == NC_FUNCTION || cls == NC_QUAD_FN || cls == NC_EXT_FN;
    case 4: return cls == NC_OPERATOR || cls == NC_EXT_MONOP || cls == NC_EXT_DYOP;
    default: return false;
  }
}

// Clears the mark of a table and of every table its namespace names reach.
void unmarkFrom(PMR* pm, int32_t table, int depth) {
  if (depth > pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* t = ObjectByRI(pm, table);
  if (!t || Blk(t)->type != XST) return;
  if (table != 1) {
    if (!(t[kNsFlagAt] & kNsMarkFlag)) return;
    t[kNsFlagAt] &= uint8_t(~kNsMarkFlag);
  }
  std::vector<int32_t> reached;
  forEachEntry(pm, table, [&](int32_t at) {
    uint8_t* e = RiAddr(pm, table) + at;
    int32_t v = EntryValue(e);
    if (EntryClass(e) != NC_EXT_UNRES || v <= 0 || !ownValue(e)) return;
    uint8_t* r = ObjectByRI(pm, v);
    if (r && Blk(r)->type == XUNR && rd(r, kArNsTable) > 1) reached.push_back(rd(r, kArNsTable));
  });
  for (int32_t n : reached) unmarkFrom(pm, n, depth + 1);
}

// Calls f(saved value, class) for the saved entries of the localised names of every function
// frame on the execution stack, from the last.
template <class F>
void forEachSavedLocal(PMR* pm, F f) {
  if (!pm->heap.ASTK) return;
  for (int32_t i = pm->heap.stacktop; i >= 1; --i) {
    int32_t eri = StackSlotWord(pm->heap.ASTK, i);
    uint8_t* el = ObjectByRI(pm, eri);
    if (!el || Blk(el)->type != XXFN) continue;
    int32_t n = rd(el, kFrLocals);
    if (n < 0 || kFrLocal0 + kLocalSize * int64_t(n) > int64_t(Blk(el)->size)) continue;
    for (int32_t k = n - 1; k >= 0; --k) {
      uint8_t* slot = FrameLocal(RiAddr(pm, eri), k);
      f(eri, kFrLocal0 + kLocalSize * k, LocalValue(slot), LocalClass(slot));
    }
  }
}

// Frees the association of an associated record in use (state 6) and its namespace table use.
void freeAssociation(PMR* pm, int32_t v) {
  uint8_t* r = ObjectByRI(pm, v);
  if (!r || Blk(r)->type < XFNA || Blk(r)->type > XUNR || Blk(r)->size < uint32_t(kArBytes)) return;
  if (rd(r, kArHandle) != 0) {
    ReleaseProcessor(pm, r, KALO_ASSOC_FREE);
    wd(RiAddr(pm, v), kArHandle) = 0;
  }
  if (Blk(RiAddr(pm, v))->type == XUNR && rd(RiAddr(pm, v), kArNsTable) > 0) NamespaceRelease(pm, v);
}

// Makes table the record's namespace table and finds the record's name in it: 0, or 1 when the
// name is not there or not of the class the processor expects.
int resolveIn(PMR* pm, int32_t record, int32_t found) {
  if (rd(RiAddr(pm, record), kArNsTable) != found) {
    NamespaceRelease(pm, record);
    RiTake(pm, found, nullptr);
    wd(RiAddr(pm, record), kArNsTable) = found;
    wd(RiAddr(pm, found), kNsUsesAt) += 1;
  }
  // The name the record stands for, in the namespace's table.
  uint8_t* r = RiAddr(pm, record);
  uint8_t* nm = ObjectByRI(pm, rd(r, kArSurName));
  if (!nm || Blk(nm)->type != XC || Blk(nm)->nelm < 1 || Blk(nm)->nelm > 255) return 1;
  std::vector<uint8_t> name(Blk(nm)->data(), Blk(nm)->data() + Blk(nm)->nelm);
  uint8_t* tb = RiAddr(pm, found);
  uint8_t* e = FindName(tb, name.data(), int(name.size()));
  if (!e || EntryValue(e) == 0) return 1;
  uint8_t cls = EntryClass(e);
  r = RiAddr(pm, record);
  if (!classMatches(r[kArExpected], cls)) return 1;
  wd(r, kArNsEntry) = int32_t(e - tb);
  wd(r, kArNsClass) = cls;
  if (cls == NC_FUNCTION) r[kArCallFlags] = uint8_t(imageValence(pm, found, e) * 2);
  else if (cls == NC_OPERATOR) r[kArCallFlags] = uint8_t((imageValence(pm, found, e) + 1) * 4);
  pm->heap.tempmark = pm->heap.ALM;
  return 0;
}

}  // namespace

const char* CheckNamespaceImage(const uint8_t* image) { return checkImage(image, nullptr); }

int SwitchNamespace(PMR* pm, int32_t record) {
  uint8_t* r = ObjectByRI(pm, record);
  if (!r || Blk(r)->size < uint32_t(kArBytes)) return 1;
  Blk(r)->type = XUNR;
  trace(pm, "Namespace implicit load QuadNA.935: mxn ri = 0x%x ", record, 0, record);
  int32_t handle = rd(r, kArHandle);
  if (handle == 1) {
    // The active workspace's own table, asked for from inside a namespace; from the workspace's
    // own table the name could only stand for itself.
    if (pm->heap.AST == RiAddr(pm, 1)) return 1;
    return resolveIn(pm, record, 1);
  }
  const uint8_t* image = handle > 1 ? ImageAddress(uint32_t(handle - 1)) : nullptr;
  ImageParts parts{};
  if (const char* why = checkImage(image, &parts)) {
    // A damaged image is refused before any of it is read beyond what the check proved.
    char name[128];
    NamespaceName(pm, record, name, sizeof name);
    std::string line = std::string("QuadNA: damaged namespace image for ") + name + " (" + why + ")\r";
    HostWrite(pm, 8, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    return 1;
  }
  int32_t stamp = rd(r, kArNsStamp);
  int32_t before = rd(r, kArNsTable);
  uint8_t digest[kNsDigestBytes];
  memcpy(digest, image + kImageDigestAt, kNsDigestBytes);
  std::vector<int32_t> chain = chainTables(pm);
  if (rd(pm->heap.AM + RiEnt(pm, 1)->off, kNsNextAt) == 1) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  int32_t found = 0;
  for (int32_t t : chain) {
    uint8_t* tb = RiAddr(pm, t);
    bool sameStamp = rd(tb, kNsStampAt) == stamp;
    if (sameStamp && ImageAddress(uint32_t(rd(tb, kNsImageAt))) == image &&
        ImageAddress(uint32_t(rd(tb, kNsHeapAt))) == parts.heap &&
        ImageAddress(uint32_t(rd(tb, kNsRefsAt))) == parts.refs) {
      trace(pm, "Namespace initialized symbol table found QuadNA.1030: symtab ri = 0x%x ", t);
      found = t;
      break;
    }
    if (sameStamp && memcmp(tb + kNsDigestAt, digest, kNsDigestBytes) == 0) {
      setImage(tb, image, parts);
      trace(pm, "Namespace unmodified symbol table reinitialized QuadNA.1044: symtab ri = 0x%x ", t);
      found = t;
      break;
    }
  }
  if (!found && before > 1) {
    for (int32_t t : chain) {
      if (t != before) continue;
      // The image changed under this table: a fresh copy takes over its index, so every record
      // that resolved into it follows; the old copy is released.
      int32_t fresh = copyTable(pm, parts);
      if (!fresh) return 1;
      resetTable(pm, fresh);
      uint8_t* nb = RiAddr(pm, fresh);
      uint8_t* ob = RiAddr(pm, t);
      wd(nb, kNsNextAt) = rd(ob, kNsNextAt);
      wd(nb, kNsOwnerAt) = rd(ob, kNsOwnerAt);
      wd(nb, kNsUsesAt) = rd(ob, kNsUsesAt);
      wd(nb, kNsStampAt) = stamp;
      memcpy(nb + kNsDigestAt, digest, kNsDigestBytes);
      setImage(nb, image, parts);
      wd(ob, kNsNextAt) = 0;
      wd(ob, kNsOwnerAt) = 0;
      closeImage(ob);
      SwapRI(pm, t, fresh);
      RiEnt(pm, t)->size = int32_t(Blk(RiAddr(pm, t))->size);
      RiEnt(pm, fresh)->size = int32_t(Blk(RiAddr(pm, fresh))->size);
      trace(pm, "Namespace was modified, symbol table replaced QuadNA.1079: old = 0x%x new=0x%x ", fresh, t);
      RiDrop(pm, fresh);  // the old copy, now under the fresh index
      found = t;
      break;
    }
  }
  if (!found) {
    int32_t t = copyTable(pm, parts);
    if (!t) return 1;
    uint8_t* tb = RiAddr(pm, t);
    wd(tb, kNsStampAt) = stamp;
    memcpy(tb + kNsDigestAt, digest, kNsDigestBytes);
    setImage(tb, image, parts);
    RiTake(pm, record, nullptr);
    wd(RiAddr(pm, t), kNsOwnerAt) = record;
    uint8_t* g = pm->heap.AM + RiEnt(pm, 1)->off;
    int32_t first = rd(g, kNsNextAt);
    // Every link of the chain holds its table; the first table made links back to the global one.
    wd(RiAddr(pm, t), kNsNextAt) = first > 1 ? first : 1;
    if (first <= 1) RiTake(pm, 1, nullptr);
    wd(pm->heap.AM + RiEnt(pm, 1)->off, kNsNextAt) = t;
    trace(pm, "Namespace symbol table copied QuadNA.1123: symtab ri = 0x%x ", t);
    resetTable(pm, t);
    found = t;
  }
  return resolveIn(pm, record, found);
}

void NamespaceRelease(PMR* pm, int32_t record) {
  uint8_t* r = ObjectByRI(pm, record);
  if (!r || Blk(r)->size < uint32_t(kArBytes)) return;
  int32_t t = rd(r, kArNsTable);
  if (t <= 0) return;
  wd(r, kArNsTable) = 0;
  uint8_t* tb = ObjectByRI(pm, t);
  if (!tb || Blk(tb)->type != XST) return;
  int32_t uses = rd(tb, kNsUsesAt) - 1;
  wd(tb, kNsUsesAt) = uses > 0 ? uses : 0;
  RiTake(pm, t, nullptr);
  RiDrop(pm, t);  // the record's reference
  if (uses <= 0 && t != 1 && (RiAddr(pm, t)[kNsFlagAt] & kNsTableFlag)) unlinkAndFree(pm, t);
  RiDrop(pm, t);
}

void NamespaceReleaseAll(PMR* pm) {
  if (!pm->heap.AM || RiEnt(pm, 1)->count == 0) return;
  std::vector<int32_t> chain = chainTables(pm);
  if (chain.empty()) return;
  for (int32_t t : chain) RiAddr(pm, t)[kNsFlagAt] |= kNsMarkFlag;
  unmarkFrom(pm, 1, 0);
  forEachSavedLocal(pm, [&](int32_t, int, int32_t v, uint8_t cls) {
    if (cls != NC_EXT_UNRES || v <= 0) return;
    uint8_t* r = ObjectByRI(pm, v);
    if (r && Blk(r)->type == XUNR && rd(r, kArNsTable) > 0) unmarkFrom(pm, rd(r, kArNsTable), 0);
  });
  for (int32_t t : chain) {
    uint8_t* tb = ObjectByRI(pm, t);
    if (!tb || !(tb[kNsFlagAt] & kNsMarkFlag)) continue;
    tb[kNsFlagAt] &= uint8_t(~kNsMarkFlag);
    // Records still naming the table keep only their reference: the table's words go now.
    unlinkAndFree(pm, t);
  }
}

static void namespaceCloseAll(PMR* pm) {
  if (!pm->heap.AM || !pm->heap.AST || RiEnt(pm, 1)->count == 0) return;
  // Associations of the workspace's own names are freed; the names keep their records, which
  // associate again on their next use.
  int32_t global = Owner(pm->heap.AST);
  std::vector<int32_t> records;
  forEachEntry(pm, global, [&](int32_t at) {
    uint8_t* e = RiAddr(pm, global) + at;
    if (EntryClass(e) >= NC_EXT_FN && EntryClass(e) <= NC_EXT_UNRES && EntryValue(e) > 0 && ownValue(e))
      records.push_back(EntryValue(e));
  });
  forEachSavedLocal(pm, [&](int32_t, int, int32_t v, uint8_t cls) {
    if (cls >= NC_EXT_FN && cls <= NC_EXT_UNRES && v > 0) records.push_back(v);
  });
  for (int32_t v : records) freeAssociation(pm, v);
  for (int32_t t : chainTables(pm)) {
    if (!ObjectByRI(pm, t)) continue;
    RiTake(pm, t, nullptr);
    NamespaceReleaseSymbols(pm, RiAddr(pm, t));
    NamespaceReleaseChains(pm, RiAddr(pm, t));
    RiDrop(pm, t);
  }
  NamespaceReleaseAll(pm);
}

static void namespaceReleaseSymbols(PMR* pm, uint8_t* table) {
  if (!table || !isNamespaceTable(table)) return;
  int32_t t = Owner(table);
  forEachEntry(pm, t, [&](int32_t at) {
    uint8_t* e = RiAddr(pm, t) + at;
    int32_t v = EntryValue(e);
    if (v == 0) return;
    if (EntryClass(e) == NC_SHARED_VAR) {
      EntryValue(e) = 0;
      EntryClass(e) = NC_VARIABLE;
      SvRetractName(pm, v);
      return;
    }
    if (!ownValue(e)) return;
    if (EntryClass(e) < NC_EXT_FN || EntryClass(e) > NC_EXT_UNRES) return;
    freeAssociation(pm, v);
    e = RiAddr(pm, t) + at;
    EntryValue(e) = 0;
    EntryFlags(e) &= uint8_t(~kSeChanged);
    RiDrop(pm, v);
  });
}

static void namespaceReleaseChains(PMR* pm, uint8_t* table) {
  if (!table || !isNamespaceTable(table)) return;
  int32_t t = Owner(table);
  for (int k = 0; k < kFixedCount; ++k) {
    uint8_t* e = RiAddr(pm, t) + kFixedArea + kFixedSize * k;
    int32_t v = EntryValue(e);
    if (v > 0 && (EntryFlags(e) & kSeChanged)) {
      EntryValue(e) = 0;
      EntryFlags(e) &= uint8_t(~kSeChanged);
      RiDrop(pm, v);
    }
  }
  forEachEntry(pm, t, [&](int32_t at) {
    uint8_t* e = RiAddr(pm, t) + at;
    int32_t v = EntryValue(e);
    if (v <= 0 || EntryClass(e) == NC_SHARED_VAR || !(EntryFlags(e) & kSeChanged)) return;
    EntryValue(e) = 0;
    EntryFlags(e) &= uint8_t(~kSeChanged);
    RiDrop(pm, v);
  });
}

uint8_t* FindName(uint8_t* table, const uint8_t* name, int len) {
  if (len <= 0 || name[0] == 0x90) return nullptr;
  if (len > 255) len = 255;
  uint32_t size = Blk(table)->size;
  int32_t off = TableChain(table, SymbolChain(name[0]));
  // A chain can hold no more entries than fit in the table.
  for (uint32_t steps = 0; off; ++steps) {
    if (steps > size / kEntryMin || off < kFirstNameEntry || uint32_t(off) + kEntryMin > size) return nullptr;
    uint8_t* e = table + off;
    int el = EntryLength(e);
    if (uint32_t(off) + kSeNameAt + uint32_t(el) > size) return nullptr;
    int cmp = memcmp(EntryName(e), name, size_t(std::min(el, len)));
    if (cmp == 0 && el == len) return e;
    if (cmp > 0 || (cmp == 0 && el > len)) return nullptr;
    off = EntryNext(e);
  }
  return nullptr;
}

int32_t SymbolEntry(PMR* pm, int32_t offset) {
  uint8_t* e = pm->heap.AST + offset;
  int32_t v = EntryValue(e);
  uint8_t cls = EntryClass(e);
  if (cls > NC_EXT_UNRES) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  bool global = Owner(pm->heap.AST) == 1;
  auto dropVariable = [&] {
    if (offset == SV_PW) return;
    e = pm->heap.AST + offset;
    EntryValue(e) = 0;
    bool own = ownValue(e);
    if (!global) EntryFlags(e) &= uint8_t(~kSeChanged);
    if (v > 0 && own) RiDrop(pm, v);
  };
  switch (cls) {
    case NC_VARIABLE:
    case NC_SESSION_VAR: dropVariable(); break;
    case NC_FUNCTION:
    case NC_OPERATOR:
      EntryClass(e) = NC_VARIABLE;
      dropVariable();
      break;
    case NC_SHARED_VAR:
      EntryValue(e) = 0;
      EntryClass(e) = NC_VARIABLE;
      SvRetractName(pm, v);
      break;
    case NC_EXT_FN:
    case NC_EXT_MONOP:
    case NC_EXT_DYOP:
    case NC_EXT_VAR:
    case NC_EXT_UNRES: {
      bool own = ownValue(e);
      if (v > 0 && own) {
        uint8_t* r = ObjectByRI(pm, v);
        if (r && Blk(r)->type == XUNR && Blk(r)->size >= uint32_t(kArBytes) && *W32(r, kArNsTable) > 0)
          NamespaceRelease(pm, v);
      }
      e = pm->heap.AST + offset;
      EntryValue(e) = 0;
      EntryClass(e) = NC_VARIABLE;
      if (!global) EntryFlags(e) &= uint8_t(~kSeChanged);
      if (v > 0 && own) RiDrop(pm, v);
      break;
    }
    default: break;  // labels, system functions and reserved names stay
  }
  return v;
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  NamespaceCloseAll.fn = namespaceCloseAll;
  NamespaceReleaseSymbols.fn = namespaceReleaseSymbols;
  NamespaceReleaseChains.fn = namespaceReleaseChains;
  return true;
}();

}  // namespace kalo

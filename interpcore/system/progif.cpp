// The program interface: kalopi (start, stop and requests for a caller holding a handle), the
// request service PiRequest behind it and behind the service entry of every block handed out,
// and PiExecute. Each call makes the block's instance the thread's current one only for the call,
// and works on a private copy of the caller's block inside a frame shaped like an association
// record; an error inside a request ends it with return code 2 and leaves the caller's block as
// it was apart from the code and reason.
#include <cstdlib>
#include <cstring>
#include <string>

#include <kalo/charcodes.h>
#include <kalo/kalopi.h>
#include <kalo/options.h>

#include "../analyser/defcall.h"
#include "../analyser/sisvc.h"
#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/sessioncalls.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../base/sessionstate.h"
#include "../base/scanrecord.h"
#include "../heap/assocsvc.h"
#include "../heap/convert.h"
#include "../heap/heap.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "assoc.h"
#include "cdrconv.h"
#include "layoutdesc.h"
#include "copy.h"
#include "library.h"
#include "namespace.h"
#include "progif.h"
#include "sysserv.h"

namespace kalo {

namespace {

// Refusals of the request table.
void refuse(PiBlock* b, int code, int reason) {
  // Only the code and reason are set here. A helper whose words still hold input, or a half-made
  // answer, has to clear them itself before or after refusing.
  b->code = int16_t(code);
  b->reason = int16_t(reason);
}

// The object address handed out: a work area's inner header, else the block header.
uint8_t* objectAddress(PMR* pm, int32_t ri) {
  // An index that names no object gives a null address, which ends up as 0 in the block's words.
  // Callers that need an error test the index separately.
  uint8_t* b = ObjectByRI(pm, ri);
  if (!b) return nullptr;
  return Blk(b)->type == 10 || Blk(b)->type == XTWA ? b + 16 : b;
}

// Differs from objectAddress only for ordinary blocks, where the result lies past the 16-byte
// header and the shape, 4 bytes per dimension. A matrix, rank 2, thus has its data at offset 16 +
// 8 = 24. For a work area both functions give the inner header.
uint8_t* dataAddress(PMR* pm, int32_t ri) {
  uint8_t* b = ObjectByRI(pm, ri);
  if (!b) return nullptr;
  if (Blk(b)->type == 10 || Blk(b)->type == XTWA) return b + 16;
  return Blk(b)->data();
}

// A block in quiet mode: null instead of WS FULL.
uint8_t* quietArray(PMR* pm, int64_t n, int rank, int type) {
  // The earlier setting is saved and put back, not simply switched off, so a caller already in
  // quiet mode stays in it. The catch does the same when AllocArray throws; otherwise the instance
  // would go on answering null where it should signal.
  bool was = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  uint8_t* b = nullptr;
  try {
    b = AllocArray(pm, n, rank, type);
  } catch (...) {
    pm->heap.quietalloc = was;
    throw;
  }
  pm->heap.quietalloc = was;
  return b;
}

// The addresses hold only while the blocks stay where they are, so this is called last, after
// every step of the request that can allocate or release.
void describe(PMR* pm, PiBlock* b, int32_t ri) {
  b->word1 = ri;
  b->word2 = reinterpret_cast<intptr_t>(objectAddress(pm, ri));
  b->word3 = reinterpret_cast<intptr_t>(dataAddress(pm, ri));
}

// Used on refusals, so that a count or type the caller passed in is not read back as an index or
// address.
void clearWords(PiBlock* b) { b->word1 = b->word2 = b->word3 = 0; }

// Count, rank and type of a new array: 0 when they may be allocated, else the refusal made.
int checkArraySpec(PiBlock* b, int64_t count, int64_t rank, int64_t type) {
  // Checked before the count, because the limit below is computed from the rank.
  if (rank < 0 || rank > 64) {
    refuse(b, PI_SYSTEM_LIMIT, PI_REASON_RANK);
  } else if (type < 0 || type > 7) {
    refuse(b, PI_SYSTEM_ERROR, 0);
  } else {
    // The limit is what fits in about 2 GB once the shape is taken off, by item size: 4 bytes for
    // types 1, 5 and 7, 8 for type 2, 16 for type 3 and 1 for type 4. With rank 2, m is 536870907
    // * 4 = 2147483628, so type 1 may have 536870907 items and type 2 may have 268435453. Types 0
    // and 6 are bounded only by INT32_MAX.
    int64_t m = (536870909 - rank) * 4;
    int64_t limit = type == 1 || type == 5 || type == 7 ? m / 4
                    : type == 2                         ? m / 8
                    : type == 3                         ? m / 16
                    : type == 4                         ? m
                                                        : INT32_MAX;
    if (count >= 0 && count <= limit) return 0;
    refuse(b, PI_SYSTEM_LIMIT, PI_REASON_COUNT);
  }
  // Reached only after a refusal. The words are cleared here, so callers can return at once on a
  // nonzero result.
  clearWords(b);
  return 1;
}

// A counted reference that the interface may release or add to: in range, in use and not a
// permanent object. Out of the table's range: -1.
int releasable(PMR* pm, intptr_t ri) {
  // The range is tested at full width before the index is narrowed to 32 bits, so a large value
  // cannot wrap into a valid index. PiRequest treats -1 more severely than 0 when releasing: it
  // signals an error instead of refusing.
  if (ri <= 0 || ri >= pm->heap.AREFS) return -1;
  uint8_t* o = ObjectByRI(pm, int32_t(ri));
  return o && RiEnt(pm, int32_t(ri))->count > 0 && Blk(o)->type < XST ? 1 : 0;
}

// ---- the frame around a caller's block ----------------------------------------------------

int16_t serviceEntry(PiBlock* b);

// Reads the variable's present value and stores it in the instance's cache as well as in word1. On
// failure the reason carries SV_IO, so the caller can tell which variable was at fault.
void setIo(PMR* pm, PiBlock* b) {
  int32_t v = 0;
  int rc = SysVarGet(pm, &v, SV_IO, 1);
  if (rc) return refuse(b, rc, SV_IO);
  if (v != 0 && v != 1) return refuse(b, PI_SYSVAR, SV_IO);
  pm->sv->io = uint8_t(v);
  b->word1 = v;
}

void setCt(PMR* pm, PiBlock* b) {
  double v = 0;
  int rc = SysVarGet(pm, &v, SV_CT, 2);
  if (rc) return refuse(b, rc, SV_CT);
  // Written as a negated range so that a NaN, for which both comparisons are false, is refused
  // too.
  if (!(v >= 0 && v < 1)) return refuse(b, PI_SYSVAR, SV_CT);
  pm->sv->ct = v;
  // The answer is the address of the cached value, not the value itself. It points into the
  // instance, so what it shows follows later changes of the cache.
  b->word1 = reinterpret_cast<intptr_t>(&pm->sv->ct);
}

void workArea(PMR* pm, PiBlock* b) {
  // A word1 of -1 asks for the whole gap between ALM and AHM less 256 bytes. Any other value is
  // the wanted length, to which the 16-byte block header is added: 100 becomes 116. Negative
  // lengths other than -1 fall below 16 and are refused as WS FULL.
  int64_t size = b->word1 == -1 ? int64_t(pm->heap.AHM - pm->heap.ALM) - 256 : int64_t(b->word1) + 16;
  uint8_t* w = nullptr;
  if (size >= 16 && size <= int64_t(pm->heap.wsmax)) {
    // With quiet allocation a lack of room comes back as a null pointer and is answered in the
    // block, instead of being signalled.
    bool was = pm->heap.quietalloc;
    pm->heap.quietalloc = true;
    w = GETSPACE(pm, size);
    pm->heap.quietalloc = was;
  }
  if (!w) {
    b->word1 = 0;
    return refuse(b, PI_WS_FULL, 0);
  }
  MEntry* h = Blk(w);
  h->type = XTWA;
  h->nelm = 1;
  h->rank = 0;
  // Clearing and the length word both go by the size recorded in the block header, not by the size
  // asked for.
  memset(w + 16, 0, h->size - 16);
  // The inner header starts at w + 16: the marker at its offset 0, the length at 4 and the type at
  // 12. The length counts the inner header itself but not the outer one.
  uint32_t marker = PI_WORKAREA_MARKER, dsize = h->size - 16;
  memcpy(w + 16, &marker, 4);
  memcpy(w + 20, &dsize, 4);
  w[28] = PI_WORKAREA_TYPE;
  b->word1 = Owner(w);
  b->word2 = reinterpret_cast<intptr_t>(w + 16);
}

// Shrinks an object in place under the same index. It cannot grow one: word2 plus the 16-byte
// header must not exceed the block's present size, so a block of 116 bytes accepts at most 100.
void resize(PMR* pm, PiBlock* b) {
  uint8_t* o = ObjectByRI(pm, int32_t(b->word1));
  if (!o) return refuse(b, PI_SYSTEM_ERROR, 0);
  int64_t size = int64_t(b->word2) + 16;
  if (b->word2 < 0 || size > int64_t(Blk(o)->size)) {
    b->word1 = 0;
    return refuse(b, PI_WS_FULL, 0);
  }
  // The address is taken anew from SHORTEN, and the one found above is not used after this point.
  o = SHORTEN(pm, int32_t(b->word1), uint32_t(size));
  if (!o) {
    b->word1 = 0;
    return refuse(b, PI_WS_FULL, 0);
  }
  // A work area repeats its length in its inner header, which has to be brought in line with the
  // block's new size.
  if (Blk(o)->type == XTWA) {
    uint32_t dsize = Blk(o)->size - 16;
    memcpy(o + 20, &dsize, 4);
  }
  b->word2 = reinterpret_cast<intptr_t>(dataAddress(pm, int32_t(b->word1)));
}

void charSpace(PMR* pm, PiBlock* b) {
  int64_t n = b->word1;
  if (n < 0 || n > 2147483632) {
    b->word1 = b->word2 = 0;
    return refuse(b, PI_SYSTEM_LIMIT, PI_REASON_COUNT);
  }
  // The 20 bytes are the 16-byte header and one 4-byte dimension. A count that could never fit in
  // the workspace is turned down without trying to allocate; it gets WS FULL, while a count
  // outside the permitted range gets a system limit.
  uint8_t* v = n + 20 <= int64_t(pm->heap.wsmax) ? quietArray(pm, n, 1, XC) : nullptr;
  if (!v) {
    b->word1 = b->word2 = 0;
    return refuse(b, PI_WS_FULL, 0);
  }
  b->word1 = Owner(v);
  b->word2 = reinterpret_cast<intptr_t>(Blk(v)->data());
}

void arraySpace(PMR* pm, PiBlock* b) {
  // On entry the words are count, rank and type; on success describe replaces them with index,
  // object address and data address. They are copied first because checkArraySpec may clear them.
  int64_t n = b->word1, r = b->word2, t = b->word3;
  if (checkArraySpec(b, n, r, t)) return;
  int64_t need = ObjectSize(pm, n, int(r), int(t));
  uint8_t* v = need <= int64_t(pm->heap.wsmax) ? quietArray(pm, n, int(r), int(t)) : nullptr;
  if (!v) {
    clearWords(b);
    return refuse(b, PI_WS_FULL, 0);
  }
  describe(pm, b, Owner(v));
}

// Gives an existing array a new count and rank within the block it already has, keeping its type
// and index. Word2 is the count and word3 the rank.
void reshape(PMR* pm, PiBlock* b) {
  int32_t ri = int32_t(b->word1);
  uint8_t* o = ObjectByRI(pm, ri);
  if (!o) {
    clearWords(b);
    // The code stays 0 here and only the reason, 2, reports the missing object. A caller has to
    // look at both.
    return refuse(b, 0, 2);
  }
  int64_t n = b->word2, r = b->word3;
  if (checkArraySpec(b, n, r, Blk(o)->type)) return;
  // The new form must fit in the present block, since nothing is allocated. Types above XPTR are
  // not handled as plain arrays and are refused.
  if (Blk(o)->type > XPTR || ObjectSize(pm, n, int(r), Blk(o)->type) > int64_t(Blk(o)->size)) {
    clearWords(b);
    return refuse(b, PI_WS_FULL, 0);
  }
  if (Blk(o)->type == XPTR) {
    // Items cut off lose the array's reference.
    for (int64_t i = std::max<int64_t>(n, 1); i < std::max<int32_t>(Blk(o)->nelm, 1); ++i) {
      // An empty array still holds one item, so the loop starts at 1 even when n is 0. Going from
      // 5 items to 2 drops items 2, 3 and 4; going to 0 drops items 1 to 4. The array's address is
      // fetched again after each drop.
      int32_t item;
      memcpy(&item, Blk(o)->data() + 4 * i, 4);
      if (item > 0) RiDrop(pm, item);
      o = RiAddr(pm, ri);
    }
    // The items follow the shape, so a change of rank shifts them by 4 bytes per dimension: from
    // offset 20 to 24 when a vector becomes a matrix. The ranges overlap, hence memmove. The
    // header must still show the old rank at this point, because data() finds the items by it.
    if (r != Blk(o)->rank) memmove(o + 16 + 4 * r, Blk(o)->data(), 4 * size_t(std::max<int64_t>(n, 1)));
  } else if (r != Blk(o)->rank) {
    // Taking the header and the new shape from the object's size leaves the bytes of data to move.
    memmove(o + 16 + 4 * r, Blk(o)->data(), size_t(ObjectSize(pm, n, int(r), Blk(o)->type) - 16 - 4 * r));
  }
  // The header gets its new count and rank only now, after the items have been moved.
  if (!ShortenArray(pm, ri, n, int(r))) {
    clearWords(b);
    return refuse(b, PI_WS_FULL, 0);
  }
  describe(pm, b, ri);
}

void convert(PMR* pm, PiBlock* b) {
  uint8_t* o = ObjectByRI(pm, int32_t(b->word1));
  if (!o) {
    clearWords(b);
    return refuse(b, 0, 2);
  }
  // The source's count is checked against the limit of the target type. A vector of 600000000
  // items is allowed as type 4 but not as type 1, whose limit at rank 1 is 536870908.
  if (checkArraySpec(b, Blk(o)->nelm, Blk(o)->rank, b->word2)) return;
  if (Blk(o)->type > XPTR) {
    clearWords(b);
    return refuse(b, PI_DOMAIN, 0);
  }
  int32_t out = 0;
  int rc;
  bool was = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  try {
    rc = ConvertArray(pm, Blk(o)->nelm, int32_t(b->word1), &out, int(b->word2));
  } catch (...) {
    pm->heap.quietalloc = was;
    throw;
  }
  pm->heap.quietalloc = was;
  // A negative result means there was no room, a positive one that the values could not be
  // converted.
  if (rc != 0) {
    clearWords(b);
    return refuse(b, rc < 0 ? PI_WS_FULL : PI_DOMAIN, 0);
  }
  describe(pm, b, out);
}

// Works entirely in buffers the caller supplies through the record in word1 and needs no instance.
// A null text is accepted only with a length of 0.
void patternParse(PiBlock* b) {
  auto* rec = reinterpret_cast<PiPatternParse*>(b->word1);
  if (!rec || !rec->out || !rec->position || !rec->record_length || rec->length < 0 || rec->length > INT32_MAX ||
      rec->size < 0 || rec->size > INT32_MAX || (rec->length && !rec->text))
    return refuse(b, PI_DOMAIN, 0);
  int options = rec->mode == 3 ? LD_NO_LT | LD_NO_GT : rec->mode == 2 ? LD_NO_LT : 0;
  // Position and record length are written back even when parsing fails; the record length is then
  // -1.
  int32_t pos = 0, total = -1;
  int rc = ParseLayoutDescriptor(rec->text, int32_t(rec->length), static_cast<uint8_t*>(rec->out), int32_t(rec->size),
                                 &pos, &total, options);
  *rec->position = pos;
  *rec->record_length = rc ? -1 : total;
  if (rc) refuse(b, rc == 2 ? PI_LENGTH : PI_DOMAIN, 0);
}

// Checks that a character scalar or vector holds a name, blanks around it allowed, and passes it
// to the scanner. The text is copied out of the workspace first, so trimming does not touch the
// object.
void nameText(PMR* pm, PiBlock* b) {
  uint8_t* o = ObjectByRI(pm, int32_t(b->word1));
  if (!o || Blk(o)->type != XC || Blk(o)->rank > 1) return refuse(b, PI_DOMAIN, 0);
  std::string t(reinterpret_cast<char*>(Blk(o)->data()), size_t(Blk(o)->nelm));
  size_t a = t.find_first_not_of(' ');
  // Text that is empty or all blank is no error: word2 becomes 0 and nothing is scanned.
  if (a == std::string::npos) {
    b->word2 = 0;
    return;
  }
  t = t.substr(a, t.find_last_not_of(' ') - a + 1);
  if (!PiValidName(t)) return refuse(b, PI_DOMAIN, 0);
  // ScanToken receives only a pointer, so the length has to be in the scan record before the call.
  // For "  ABC " it is 3.
  pm->scan->scanlen = int32_t(t.size());
  ScanToken(pm, reinterpret_cast<const uint8_t*>(t.data()));
  b->word2 = 1;
}

void debug(PMR* pm, PiBlock* b) {
  int sel = int(b->word1);
  if (sel != 1 && sel != 2) return refuse(b, PI_SYSTEM_LIMIT, PI_REASON_REQUEST);
  // Both selectors share pm->trace: selector 1 uses the lowest byte and selector 2 the one above
  // it.
  int shift = sel == 1 ? 0 : 8;
  int32_t old = (pm->trace >> shift) & 0xff;
  intptr_t v = b->word2;
  // The old setting is the answer in every case, so a new value of -1 serves as a plain query.
  b->word2 = old;
  if (v == -1) return;
  int32_t byte = old;
  if (sel == 1) {
    if (v < 0 || v >= 64) return refuse(b, PI_DOMAIN, 0);
    // Zero clears the byte; other values are added to the bits already set. With 5 in force, a 2
    // gives 7.
    byte = v == 0 ? 0 : byte | int32_t(v);
  } else {
    if (v < 0 || v >= 16) return refuse(b, PI_DOMAIN, 0);
    // For selector 2 the value 4 is an order to check the workspace now, and leaves the trace bits
    // alone.
    if (v == 4) {
      Checkws(pm);
      return;
    }
    byte = v == 0 ? 0 : byte | int32_t(v);
    // Bit 2 brings bit 1 with it, so setting 2 on a cleared byte gives 3.
    if (byte & 2) byte |= 1;
  }
  pm->trace = (pm->trace & ~(0xff << shift)) | (byte << shift);
}

void instanceWord(PMR* pm, PiBlock* b) {
  switch (b->word1) {
    case 1: b->word2 = intptr_t(pm->handle); break;
    case 2: {
      intptr_t v = b->word2;
      // The old value is answered first. Only 0 and 1 change the setting, so any other value reads
      // it without touching it; selector 3 works the same way.
      b->word2 = pm->runlx;
      if (v == 0 || v == 1) pm->runlx = int32_t(v);
      break;
    }
    case 3: {
      intptr_t v = b->word2;
      PerTerm* pt = pm->pt;
      b->word2 = (pt->flags & SF_QUIET) ? 1 : 0;
      if (v == 1) pt->flags |= SF_QUIET;
      if (v == 0) pt->flags &= uint8_t(~SF_QUIET);
      break;
    }
    default: refuse(b, PI_SYSTEM_LIMIT, PI_REASON_REQUEST);
  }
}

void cdrIn(PMR* pm, PiBlock* b) {
  auto* item = reinterpret_cast<const uint8_t*>(b->word2);
  if (!item) return refuse(b, PI_SYSTEM_ERROR, 0);
  // The caller may give the buffer's length in word3; without it the item's own size word is
  // taken as the length of what the caller's buffer holds.
  uint32_t sizeword;
  // The size word is read even when word3 gives a length, so the item must have at least 8
  // readable bytes either way.
  memcpy(&sizeword, item + 4, 4);
  size_t len = b->word3 > 0 ? size_t(b->word3) : size_t(sizeword);
  int32_t ri = ValidateCDR(pm, item, len);
  // A positive result is the new object's index. A negative one means the item was rejected, and 0
  // that there was no room; both leave word1 at 0.
  b->word1 = ri > 0 ? ri : 0;
  if (ri < 0) refuse(b, PI_SYSTEM_ERROR, 0);
  if (ri == 0) refuse(b, PI_WS_FULL, 0);
}

void cdrOut(PMR* pm, PiBlock* b) {
  int32_t ri = int32_t(b->word1);
  auto* buf = reinterpret_cast<uint8_t*>(b->word2);
  if (!ObjectByRI(pm, ri) || !buf) return refuse(b, PI_SYSTEM_ERROR, 0);
  // The caller must put the buffer's capacity in its first four bytes before the call. Word2 goes
  // in as the buffer's address and comes back as the total from CopyOutData.
  uint32_t cap;
  memcpy(&cap, buf, 4);
  uint64_t total = CopyOutData(pm, ri, buf, cap);
  b->word2 = intptr_t(total);
}

void charCodes(PiBlock* b, int code) {
  const void* src = reinterpret_cast<const void*>(b->word1);
  void* dst = reinterpret_cast<void*>(b->word2);
  intptr_t n = b->word3;
  // Null addresses are accepted when there is nothing to convert.
  if (n < 0 || (n > 0 && (!src || !dst))) return refuse(b, PI_DOMAIN, 0);
  // The last branch stands for PI_C2TOC1, as PiRequest sends only three codes here. It is the only
  // direction whose result is tested for failure.
  if (code == PI_C1TOC2) C1toC2(static_cast<const uint8_t*>(src), static_cast<uint16_t*>(dst), size_t(n));
  else if (code == PI_C4TOC2) C4toC2(static_cast<const uint32_t*>(src), static_cast<uint16_t*>(dst), size_t(n), 0);
  else if (C2toC1(static_cast<const uint16_t*>(src), static_cast<uint8_t*>(dst), size_t(n), 1) != 0)
    refuse(b, PI_DOMAIN, 0);
}

void siText(PMR* pm, PiBlock* b, int form) {
  int32_t ri = StateIndicatorText(pm, -1, 0, 1, form);
  // With an empty stack an answer of 0 is not a failure: there is nothing to list, and an empty
  // matrix is handed out instead. Only if that cannot be allocated is WS FULL reported.
  if (ri == 0 && pm->heap.stacktop == 0) {
    uint8_t* m = quietArray(pm, 0, 2, XCL);
    ri = m ? Owner(m) : 0;
  }
  b->word1 = ri;
  if (!ri) refuse(b, PI_WS_FULL, 0);
}

// LIBRARY: a library's listing as class, reason and the matrix of names; the words are the
// caller's own strings.
void libraryList(PMR* pm, PiBlock* b) {
  intptr_t argc = b->word2;
  char** argv = reinterpret_cast<char**>(b->word3);
  // The library number is tested at full width before it is narrowed to int. A null word list is
  // allowed only when the count is 0.
  if (argc < 0 || argc > 64 || (argc > 0 && !argv) || b->word1 < -1 || b->word1 > 32767) return refuse(b, PI_DOMAIN, 0);
  int32_t ri = PiLibraryList(pm, int(b->word1), int(argc), argv);
  b->word1 = ri;
  if (!ri) refuse(b, PI_WS_FULL, 0);
}

// COPY and PCOPY: the words and library number as for LIBRARY; the answer is the copy's result.
void copyRequest(PMR* pm, PiBlock* b, bool prot) {
  intptr_t argc = b->word2;
  char** argv = reinterpret_cast<char**>(b->word3);
  if (argc < 0 || argc > 64 || (argc > 0 && !argv) || b->word1 < -1 || b->word1 > 32767) return refuse(b, PI_DOMAIN, 0);
  int lib = int(b->word1);
  int32_t ri = prot ? PiPCopy(pm, lib, int(argc), argv) : PiCopy(pm, lib, int(argc), argv);
  b->word1 = ri;
  if (!ri) refuse(b, PI_WS_FULL, 0);
}

// RESTORE: the enclosing record, a real association record of this workspace, replaces the one
// its ri names.
void restore(PMR* pm, PiBlock* b) {
  // The record is found from the block's own position, so the request makes sense only for a block
  // inside a real association record. The frame kalopi builds has PI_FRAME_TYPE and is refused.
  AssociationRecord* rec = PiEnclosingRecord(b);
  if (rec->type == PI_FRAME_TYPE) return refuse(b, PI_SYSTEM_ERROR, 0);
  int32_t ri = rec->ri;
  if (ri <= 0 || ri >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* old = ObjectByRI(pm, ri);
  if (!old || Blk(old)->type < XFNA || Blk(old)->type > XVRA || Blk(old)->type != rec->type)
    return refuse(b, PI_SYSTEM_ERROR, 0);
  bool was = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  uint8_t* nb = GETSPACE(pm, kArBytes);
  pm->heap.quietalloc = was;
  if (!nb) return refuse(b, PI_WS_FULL, 0);
  int32_t fresh = Owner(nb);
  // Copying the old record over the new block replaces its header as well, so owner and size are
  // noted here and put back afterwards. The old record's address is fetched again for the copy,
  // after the allocation.
  uint32_t size = Blk(nb)->size;
  // The workspace keeps the record in its own form, without the call form's addresses.
  memcpy(nb, RiAddr(pm, ri), kArBytes);
  Blk(nb)->owner = fresh;
  Blk(nb)->size = size;
  AssocSavedForm(reinterpret_cast<const KaloAssocRecord*>(rec), nb);
  // After the swap ri names the new block, so everything that refers to the record by index sees
  // the new one, while fresh names the old block.
  SwapRI(pm, ri, fresh);
  // The old block, now under the fresh index, is released as plain data.
  Blk(RiAddr(pm, fresh))->type = XI;
  // With no elements and a plain type the drop finds nothing inside to release. The indexes in the
  // old block were copied to the new record and must not lose a reference.
  Blk(RiAddr(pm, fresh))->nelm = 0;
  RiDrop(pm, fresh);
  reinterpret_cast<AssociationRecord*>(RiAddr(pm, ri))->block.code = 0;
}

// NSASSOCIATION: (⎕NA left argument, processor) of the namespace whose table is active.
void nsAssociation(PMR* pm, PiBlock* b) {
  // Zero is the ordinary answer for a table without an association, and the early returns below
  // leave it so without an error code.
  b->word1 = 0;
  const uint8_t* t = pm->heap.AST;
  if (!IsNamespaceFlagged(t)) return;
  int32_t rec;
  memcpy(&rec, t + kNsOwnerAt, 4);
  uint8_t* r = ObjectByRI(pm, rec);
  // Type and size are checked before the fields are read at fixed offsets, so the reads stay
  // inside the block.
  if (!r || Blk(r)->type < XFNA || Blk(r)->type > XUNR || Blk(r)->size < uint32_t(kArBytes)) return;
  int32_t desc, proc;
  memcpy(&desc, r + kArRiLeft, 4);
  memcpy(&proc, r + kArProcessor, 4);
  if (!ObjectByRI(pm, desc)) return;
  uint8_t* n = quietArray(pm, 1, 0, XI);
  if (!n) return refuse(b, PI_WS_FULL, 0);
  int32_t number = Owner(n);
  memcpy(Blk(n)->data(), &proc, 4);
  uint8_t* z = quietArray(pm, 2, 1, XPTR);
  if (!z) {
    // The number belongs to nothing yet when the pair cannot be allocated, so it has to be
    // released here.
    RiDrop(pm, number);
    return refuse(b, PI_WS_FULL, 0);
  }
  // The descriptor stays in the association record and is now held by the pair too, hence the
  // extra reference. The number was made for the pair and passes to it as it is.
  RiTake(pm, desc, nullptr);
  int32_t items[2] = {desc, number};
  memcpy(Blk(z)->data(), items, 8);
  b->word1 = Owner(z);
}

// ASSOCRECORD: the call form of a name's association record, associated first when it has no
// handle; 0 for a name that is not associated (or cannot be again).
void assocRecord(PMR* pm, PiBlock* b) {
  const char* name = reinterpret_cast<const char*>(b->word1);
  b->word1 = 0;
  if (!name) return;
  // The search stops at 256 bytes, so a longer or unterminated name shows up as a length of 256
  // and is answered with 0.
  size_t n = strnlen(name, 256);
  if (n == 0 || n > 255) return;
  uint8_t* e = FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(name), int(n));
  if (!e || EntryClass(e) < NC_EXT_FN || EntryClass(e) > NC_EXT_UNRES) return;
  // A value still in a namespace image is no record of this workspace.
  if (IsNamespaceFlagged(pm->heap.AST) && EntryImageBound(e)) return;
  int32_t ri;
  memcpy(&ri, e, 4);
  uint8_t* r = ObjectByRI(pm, ri);
  if (!r || Blk(r)->type < XFNA || Blk(r)->type > XUNR || Blk(r)->size < uint32_t(kArBytes)) return;
  int32_t handle;
  memcpy(&handle, r + kArHandle, 4);
  // A record that already has a handle is used as it is; association is tried again only for a
  // handle of 0.
  if (handle == 0 && ReassociateName(pm, ri) != 0) return;
  b->word1 = reinterpret_cast<intptr_t>(LendCallForm(pm, ri));
}

void getSignals(PMR* pm, PiBlock* b) {
  PerTerm* pt = pm->pt;
  // The lowest bit of word1 asks for the signal to be cleared. It must be read before word1 is
  // reused for the answer.
  intptr_t clear = b->word1 & 1;
  b->word1 = 0;
  // Pending events are served before the interrupt flag is tested, so the test sees the state
  // after serving them.
  if (pt->flags & SF_EVENTS) ServeProcessor1Events(pm, 0);
  if (pt->flags & SF_INTERRUPT) {
    b->word1 = 2;
    // Clearing takes the attention flag along with the interrupt flag.
    if (clear) pt->flags &= uint8_t(~(SF_INTERRUPT | SF_ATTENTION));
  }
}

void patternText(PMR* pm, PiBlock* b) {
  int32_t ri = PatternText(pm, int32_t(b->word1));
  // Here a negative result stands for a pattern nested too deeply, and 0 for lack of room.
  b->word1 = ri > 0 ? ri : 0;
  if (ri < 0) refuse(b, PI_SYSTEM_LIMIT, PI_REASON_NESTING);
  if (ri == 0) refuse(b, PI_WS_FULL, 0);
}

void patternArray(PMR* pm, PiBlock* b) {
  auto* rec = reinterpret_cast<const PiPatternArray*>(b->word1);
  if (!rec) return refuse(b, PI_SYSTEM_ERROR, 0);
  // The storage is passed both as an address and as an index. The sign of the result has the usual
  // sense: positive is the new array, negative a domain error, 0 no room.
  int32_t ri = StorageToArray(pm, rec->flag != 0, int32_t(rec->pattern), static_cast<const uint8_t*>(rec->storage),
                              int32_t(rec->storage_ri));
  b->word1 = ri > 0 ? ri : 0;
  if (ri < 0) refuse(b, PI_DOMAIN, 0);
  if (ri == 0) refuse(b, PI_WS_FULL, 0);
}

void patternCdr(PMR* pm, PiBlock* b) {
  int rc = 0;
  int32_t wa = ArrayToStorage(pm, int32_t(b->word1), int32_t(b->word2), &rc);
  if (!wa) {
    b->word1 = b->word2 = 0;
    // Unlike its neighbours, this request passes on the code ArrayToStorage chose, because a
    // result of 0 alone does not tell why it failed.
    return refuse(b, rc, 0);
  }
  b->word1 = wa;
  b->word2 = reinterpret_cast<intptr_t>(objectAddress(pm, wa));
}

}  // namespace

// ---- names --------------------------------------------------------------------------------

bool PiValidName(const std::string& t) {
  // The length is counted in bytes, from 1 to 255.
  if (t.empty() || t.size() > 255) return false;
  // The cast keeps character codes above 127 from becoming negative. The digit test applies to the
  // first character only; later ones just have to be name characters.
  uint8_t f = uint8_t(t[0]);
  if (!(NameCharFlags(f) & NF_NAME) || (NameCharFlags(f) & NF_DIGIT)) return false;
  for (char c : t)
    if (!(NameCharFlags(uint8_t(c)) & NF_NAME)) return false;
  return true;
}

bool PiPrimitiveFunction(uint8_t c) {
  static const char32_t kFns[] = U"+-×÷⌈⌊|*⍟○!?~∧∨⍲⍱<≤=≥>≠⍴,⍪⌽⊖⍉↑↓⊂⊃∊⍳⍋⍒⊥⊤⍕⍎⌹≡⍷/\\⌿⍀^";
  // The comparison is made in Unicode, so the table does not depend on the code page of c. A code
  // that translates to 0 matches nothing, as the loop ends at the table's terminator.
  char32_t u = C1ToUnicode(c);
  for (const char32_t* p = kFns; *p; ++p)
    if (*p == u) return true;
  return false;
}

// ---- the request service -------------------------------------------------------------------

int PiRequest(PMR* pm, PiBlock* b) {
  // The same field brings the request in and takes the return code out, so it is saved before
  // anything overwrites it.
  int code = b->code;
  b->reason = 0;
  if (code == PI_EXECUTE || code == PI_EXECUTEPREV || code == PI_EXECUTEFN) {
    PiExecute(pm, b);
    // The request hands out its value, or its error's message with the error's ⎕EM kept by the
    // instance: all of it owned now, none of it a temporary of the caller's statement.
    pm->heap.tempmark = pm->heap.ALM;
  } else {
    // Success is the default: a helper changes the code only by refusing. The execute requests
    // above set the code themselves.
    b->code = 0;
    switch (code) {
      case PI_WORKAREA: workArea(pm, b); break;
      case PI_FREE:
      case PI_ADDREF: {
        int r = releasable(pm, b->word1);
        // An index outside the table is signalled when releasing, which abandons the whole
        // request; adding a reference to such an index is merely refused.
        if (r < 0 && code == PI_FREE) SignalError(pm, MSG_SYSTEM_ERROR, 0);
        if (r <= 0) refuse(b, PI_SYSTEM_ERROR, 0);
        else if (code == PI_FREE) RiDrop(pm, int32_t(b->word1));
        else RiTake(pm, int32_t(b->word1), nullptr);
        break;
      }
      case PI_RESIZE: resize(pm, b); break;
      case PI_ADDRESSES:
        // A refusal does not end this request: word2 then becomes 0, and the result, left and
        // right addresses are still refreshed from their indexes.
        if (!ObjectByRI(pm, int32_t(b->word1))) refuse(b, PI_SYSTEM_ERROR, 0);
        b->word2 = reinterpret_cast<intptr_t>(objectAddress(pm, int32_t(b->word1)));
        b->result_address = objectAddress(pm, b->result_ri);
        b->left_address = objectAddress(pm, b->left_ri);
        b->right_address = objectAddress(pm, b->right_ri);
        break;
      case PI_PATTERNPARSE: patternParse(b); break;
      case PI_CHARSPACE: charSpace(pm, b); break;
      case PI_PATTERNTEXT: patternText(pm, b); break;
      case PI_PATTERNARRAY: patternArray(pm, b); break;
      case PI_PATTERNCDR: patternCdr(pm, b); break;
      // WriteBackNamedItems supplies the return code directly.
      case PI_WORKITEMS: b->code = int16_t(WriteBackNamedItems(pm, int32_t(b->word1))); break;
      case PI_ADDRESS:
        if (!ObjectByRI(pm, int32_t(b->word1))) refuse(b, PI_SYSTEM_ERROR, 0);
        b->word2 = reinterpret_cast<intptr_t>(objectAddress(pm, int32_t(b->word1)));
        b->word3 = reinterpret_cast<intptr_t>(dataAddress(pm, int32_t(b->word1)));
        break;
      case PI_RESTORE: restore(pm, b); break;
      case PI_QUADIO: setIo(pm, b); break;
      case PI_DEBUG: debug(pm, b); break;
      case PI_INSTANCE: instanceWord(pm, b); break;
      case PI_CDRIN: cdrIn(pm, b); break;
      case PI_CDROUT: cdrOut(pm, b); break;
      case PI_NAMETEXT: nameText(pm, b); break;
      case PI_ARRAYSPACE: arraySpace(pm, b); break;
      case PI_RESHAPE: reshape(pm, b); break;
      case PI_CONVERT: convert(pm, b); break;
      case PI_C1TOC2:
      case PI_C4TOC2:
      case PI_C2TOC1: charCodes(b, code); break;
      case PI_NORMALIZE:
        if (!ObjectByRI(pm, int32_t(b->word1))) refuse(b, PI_SYSTEM_ERROR, 0);
        else Normalize(pm, int32_t(b->word1));
        break;
      case PI_NSASSOCIATION: nsAssociation(pm, b); break;
      case PI_GETSIGNALS: getSignals(pm, b); break;
      case PI_ARGUMENTS:
        // The caller gets the instance's own argument list, not a copy.
        b->word1 = pm->argc;
        b->word2 = reinterpret_cast<intptr_t>(pm->argv);
        break;
      case PI_GETENVOPT: {
        const char* name = reinterpret_cast<const char*>(b->word1);
        b->word1 = name ? reinterpret_cast<intptr_t>(GetEnvOpt(name, pm->argc, pm->argv)) : 0;
        break;
      }
      case PI_DOAP1EVENTS: ServeProcessor1Events(pm, 1); break;
      case PI_ASSOCRECORD: assocRecord(pm, b); break;
      case PI_QUADCT: setCt(pm, b); break;
      case PI_LIBRARY: libraryList(pm, b); break;
      case PI_COPY: copyRequest(pm, b, false); break;
      case PI_PCOPY: copyRequest(pm, b, true); break;
      case PI_SITEXT: siText(pm, b, 9); break;
      case PI_SITEXT8: siText(pm, b, 8); break;
      default: refuse(b, PI_SYSTEM_LIMIT, PI_REASON_REQUEST); break;
    }
    // These requests hand a new object to the caller. Moving the mark up to ALM takes it out of
    // the range of temporaries, so it lasts until the caller releases it. Requests that only alter
    // an existing object are not listed, and a refused request leaves the mark alone.
    if (b->code == 0 && (code == PI_WORKAREA || code == PI_CHARSPACE || code == PI_ARRAYSPACE || code == PI_CONVERT ||
                         code == PI_CDRIN || code == PI_PATTERNTEXT || code == PI_PATTERNARRAY ||
                         code == PI_PATTERNCDR || code == PI_SITEXT || code == PI_SITEXT8 || code == PI_LIBRARY ||
                         code == PI_COPY || code == PI_PCOPY || code == PI_NSASSOCIATION))
      pm->heap.tempmark = pm->heap.ALM;
  }
  // A stamp differing from the heap's count means the block's three addresses may be out of date,
  // so they are computed again from the indexes, which stay valid when blocks move. Addresses in
  // word1 to word3 are not renewed here.
  if (uint32_t(b->stamp) != pm->heap.gcount) {
    b->stamp = int32_t(pm->heap.gcount);
    b->result_address = objectAddress(pm, b->result_ri);
    b->left_address = objectAddress(pm, b->left_ri);
    b->right_address = objectAddress(pm, b->right_ri);
  }
  return b->code;
}

namespace {

// The service entry handed out in blocks: the instance is the one of the enclosing record, and it
// must be the calling thread's current instance (a call back from inside an interpreter call).
int16_t serviceEntry(PiBlock* b) {
  if (!b) return PI_SYSTEM_ERROR;
  // The record is derived from the block's address, so a program must pass the block it was given
  // in place; a copy of it elsewhere would lead to the wrong record.
  AssociationRecord* rec = PiEnclosingRecord(b);
  PMR* pm = InstanceByHandle(uint32_t(rec->instance));
  // The handle is looked up first, so an ended instance is noticed before any of its data is used.
  if (!pm || pm != *CurrentInstanceSlot()) {
    refuse(b, PI_SYSTEM_ERROR, 0);
    return b->code;
  }
  int16_t rc;
  // The caller is a program outside the interpreter, so a signal is turned into a return code here
  // instead of passing through its frames.
  try {
    rc = int16_t(PiRequest(pm, b));
  } catch (const AplSignal& s) {
    if (s.reset) ResetAfterSystemError(pm);
    refuse(b, PI_SYSTEM_ERROR, 0);
    rc = PI_SYSTEM_ERROR;
  }
  return rc;
}

// Restores the thread's current instance on every way out of kalopi.
struct CurrentInstance {
  // What the destructor puts back. kalopi changes it on purpose when starting the first instance
  // of a thread and when stopping the one that was current.
  PMR* prev;
  CurrentInstance() : prev(*CurrentInstanceSlot()) {}
  ~CurrentInstance() { *CurrentInstanceSlot() = prev; }
};

}  // namespace

// Gives other parts of the interpreter the entry to store in their blocks, as the function itself
// is local to this unit.
PiService PiServiceEntry() { return serviceEntry; }

}  // namespace kalo

using namespace kalo;

// Start and stop are handled here on the caller's block itself; every other code goes to PiRequest
// by way of a private frame. The thread's earlier instance is restored on each return.
extern "C" int16_t kalopi(PiBlock* b) {
  if (!b) return PI_SYSTEM_ERROR;
  CurrentInstance keep;
  int code = b->code;
  b->reason = 0;
  if (code == PI_START) {
    // For a start, word2 and word3 are the argument count and list, and word1 is the context
    // stored below.
    PMR* pm = kaloinit(int(b->word2), reinterpret_cast<char**>(b->word3));
    uint32_t h = pm ? RegisterInstance(pm) : 0;
    if (!h) {
      // An instance that cannot be registered has no handle to be reached by, so it is ended again
      // at once.
      if (pm) kaloterm(pm, 0);
      b->instance = 0;
      refuse(b, PI_SYSTEM_LIMIT, PI_REASON_REQUEST);
      return b->code;
    }
    pm->handle = h;
    pm->context = int32_t(b->word1);
    pm->sess->hostflag = 1;  // ending it saves no CONTINUE workspace
    pm->sess->piinst = 1;    // no console interrupt handlers; commands see a program's instance
    // The quiet flag and runlx are only starting values; the program can change both later through
    // PI_INSTANCE, with selectors 3 and 2.
    pm->pt->flags |= SF_QUIET;
    pm->runlx = 0;
    pm->pt->mode = 0;
    *CurrentInstanceSlot() = pm;
    if (!keep.prev) keep.prev = pm;  // the new instance stays current on a thread that had none
    b->instance = h;
    b->service = serviceEntry;
    refuse(b, 0, 0);
    return 0;
  }
  if (code == PI_STOP) {
    // The handle is withdrawn before the instance is ended, so a second stop with the same handle
    // finds nothing and is refused.
    PMR* pm = b->instance ? RemoveInstanceHandle(uint32_t(b->instance)) : nullptr;
    if (!pm) {
      refuse(b, PI_SYSTEM_ERROR, 0);
      return b->code;
    }
    *CurrentInstanceSlot() = pm;
    if (keep.prev == pm) keep.prev = nullptr;  // the slot must not keep an ended instance
    // There is no matching call with 0 as for a request, because the instance no longer exists
    // after kaloterm.
    SetSignalHandlers(pm, 1);
    kaloterm(pm, 0);
    b->instance = 0;
    refuse(b, 0, 0);
    return 0;
  }
  PMR* pm = b->instance ? InstanceByHandle(uint32_t(b->instance)) : nullptr;
  if (!pm) {
    refuse(b, PI_SYSTEM_ERROR, 0);
    return b->code;
  }
  *CurrentInstanceSlot() = pm;
  AssociationRecord frame;
  // Clearing the whole record first leaves every field that is not set below at zero.
  memset(&frame, 0, sizeof frame);
  frame.type = PI_FRAME_TYPE;
  frame.instance = b->instance;
  frame.block = *b;
  // The entry finds its record from the block's position, which holds for this copy because it
  // sits inside the frame.
  frame.block.service = serviceEntry;
  SetSignalHandlers(pm, 1);
  bool ok = false;
  try {
    // Runs with the instance already current and the handlers set, both of which serviceEntry and
    // an interrupt during the request depend on.
    RunGuarded(pm, [&] { PiRequest(pm, &frame.block); });
    ok = true;
  } catch (const AplSignal& s) {
    if (s.reset) ResetAfterSystemError(pm);
  }
  // Reached after success and after a caught signal alike, so the handlers set for the call are
  // taken back in both cases.
  SetSignalHandlers(pm, 0);
  // The copy back carries the words, indexes and refreshed addresses together, so the caller sees
  // either the complete answer or its own values with an error code. A request that was merely
  // refused counts as completed and is copied back as well.
  if (ok) *b = frame.block;
  else refuse(b, PI_SYSTEM_ERROR, 0);
  return b->code;
}

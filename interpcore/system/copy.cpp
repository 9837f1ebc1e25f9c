// The target side of )COPY and )PCOPY. Each name's value is copied with everything it refers
// to before the name takes it, so a copy that fails (no room, or a source object that cannot be
// carried) leaves the name as it was; what the failed copy had made is released again. A map
// from source to target reference index keeps objects that names share shared in the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../base/scanrecord.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "commands.h"
#include "copy.h"
#include "library.h"
#include "outputlist.h"
#include "sysserv.h"

namespace kalo {

namespace {

constexpr int kMaxCopyDepth = 512;  // nesting beyond this is not copied (the machine stack)
constexpr size_t kMaxWsName = 64;
constexpr uint8_t kQuad = 0x90;
enum { CS_NOROOM = 1, CS_COPIED = 2, CS_NOTCOPYABLE = 3 };
constexpr uint32_t kFnOwnTableAt = 36;  // a function's own symbol table (0: the active one)

// The system variables a copy brings, in the order it brings them.
const int32_t kCopyVars[] = {SV_CT, SV_FC, SV_IO, SV_LX, SV_PP, SV_PR, SV_RL};
const char* const kCopyVarNames[] = {"CT", "FC", "IO", "LX", "PP", "PR", "RL"};

int32_t rd32(const uint8_t* p, uint64_t off) {
  int32_t v;
  memcpy(&v, p + off, 4);
  return v;
}
// Tokens are only two-byte aligned: every word of a copied block is written bytewise.
void put32(uint8_t* p, uint64_t off, int32_t v) { memcpy(p + off, &v, 4); }

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool validName(const uint8_t* n, size_t len) {
  if (len == 0 || len > 255 || !(NameCharFlags(n[0]) & NF_NAME) || (NameCharFlags(n[0]) & NF_DIGIT)) return false;
  for (size_t i = 1; i < len; ++i)
    if (!(NameCharFlags(n[i]) & NF_NAME)) return false;
  return true;
}

bool hasValue(uint8_t cls, int32_t value) { return cls != 1 && !((cls == 0 || cls == 7) && value == 0); }

void addName(std::string& list, const uint8_t* n, size_t len) {
  if (!list.empty()) list += ' ';
  list.append(reinterpret_cast<const char*>(n), len);
}

// Holds the heap's size while the copy works, and gives it back on every way out.
struct SizeHold {
  PMR* pm;
  int32_t was;
  explicit SizeHold(PMR* p) : pm(p), was(p->heap.sizehold) { pm->heap.sizehold = 1; }
  ~SizeHold() { pm->heap.sizehold = was; }
};

class Copier {
 public:
  Copier(PMR* p, const CopySource& s, bool protect) : pm(p), src(s), prot(protect), map(size_t(s.Info().refs), -1) {}

  CopyLists lists;

  // Copies for the namespace table `table`, a copy of the source's own table: names keep their
  // offsets and functions belong to that table. The index of the copy, or 0.
  int32_t ForTable(int32_t table, int32_t s) {
    ownTable = table;
    int32_t t = 0;
    if (copySymbol(s, &t, 0) != CS_COPIED) return 0;
    return t;
  }

  void All() {
    for (size_t k = 0; k < std::size(kCopyVars); ++k) oneVariable(k, false);
    for (int32_t se : src.ChainEntries()) named(se, false);
  }

  void Word(const uint8_t* w, size_t n, bool inner) {
    if (n >= 1 && w[0] == kQuad) {
      for (size_t k = 0; k < std::size(kCopyVars); ++k)
        if (n == 3 && memcmp(w + 1, kCopyVarNames[k], 2) == 0) return oneVariable(k, true);
      return addName(lists.notfound, w, n);
    }
    if (!inner && n >= 3 && w[0] == '(' && w[n - 1] == ')' && indirect(w + 1, n - 2)) return;
    int32_t se = validName(w, n) ? src.FindEntry(w, n) : 0;
    if (!se || !copyableClass(src.Class(se), src.Value(se))) return addName(lists.notfound, w, n);
    named(se, true);
  }

  // Every name the copy was asked for goes to the failed list (no room to start).
  static void AllFailed(const CopySource& src, int argc, char** words, CopyLists& lists) {
    if (argc <= 1) {
      for (const char* v : kCopyVarNames) {
        std::string q(1, char(kQuad));
        q += v;
        addName(lists.failed, reinterpret_cast<const uint8_t*>(q.data()), q.size());
      }
      for (int32_t se : src.ChainEntries()) {
        const uint8_t* x = src.Table() + se;
        if (copyableClass(src.Class(se), src.Value(se))) addName(lists.failed, EntryName(x), EntryLength(x));
      }
      return;
    }
    for (int i = 1; i < argc; ++i) addName(lists.failed, reinterpret_cast<const uint8_t*>(words[i]), strlen(words[i]));
  }

  // The cached system variables follow what the copy brought.
  void RefreshVariables() {
    int32_t i;
    double d;
    if (SysVarGet(pm, &i, SV_IO, 1) == 0 && (i == 0 || i == 1)) pm->sv->io = uint8_t(i);
    if (SysVarGet(pm, &i, SV_PP, 1) == 0 && i > 0) pm->sv->pp = uint8_t(std::min(i, 17));
    if (SysVarGet(pm, &d, SV_CT, 2) == 0) pm->sv->ct = d;
    if (SysVarGet(pm, &d, SV_RL, 2) == 0) pm->sv->rl = d;
  }

 private:
  PMR* pm;
  const CopySource& src;
  bool prot;
  std::vector<int32_t> map;  // source index → target index; -1 not yet copied, -2 cannot be
  int32_t ownTable = 0;      // the namespace table copied for (0: the active table)

  static bool copyableClass(uint8_t cls, int32_t value) {
    if (!hasValue(cls, value)) return false;
    return cls == 0 || cls == 2 || cls == 4 || (cls >= NC_EXT_FN && cls <= NC_EXT_UNRES);
  }

  uint8_t* alloc(int64_t n) {
    bool was = pm->heap.quietalloc;
    pm->heap.quietalloc = true;
    uint8_t* b = GETSPACE(pm, n);
    pm->heap.quietalloc = was;
    return b;
  }

  // The active table's entry for the name of source entry se; 0 when there is no room for it.
  int32_t targetEntry(int32_t se) {
    const uint8_t* x = src.Table() + se;
    uint8_t len = EntryLength(x);
    if (!validName(EntryName(x), len)) return 0;
    if (uint8_t* e = FindName(pm->heap.AST, EntryName(x), len)) return int32_t(e - pm->heap.AST);
    // The table was made large enough before the copy began; it is never grown from here.
    uint32_t esize = uint32_t(18 + len + 3) & ~3u;
    if (uint64_t(TableEnd(pm->heap.AST)) + esize > Blk(pm->heap.AST)->size) return 0;
    pm->scan->scanlen = len;
    return ScanToken(pm, EntryName(x));
  }

  // After a failed copy: the objects it made and released are no longer in the map.
  void forgetReleased() {
    for (int32_t& m : map)
      if (m >= 0 && RiEnt(pm, m)->count < 1) m = -1;
  }

  int copySymbol(int32_t s, int32_t* out, int depth) {
    *out = 0;
    if (s == 0) return CS_COPIED;
    if (s < 0 || size_t(s) >= map.size()) return CS_NOTCOPYABLE;
    int32_t m = map[size_t(s)];
    if (m >= 0 && RiEnt(pm, m)->count >= 1) {
      RiTake(pm, m, nullptr);
      *out = m;
      return CS_COPIED;
    }
    if (m == -2 || depth > kMaxCopyDepth) return CS_NOTCOPYABLE;
    CopyBlockPlan plan;
    if (!src.Plan(s, plan)) {
      const uint8_t* b = src.Block(s);
      if (b && BlockType(b) == XDFD) fprintf(stderr, "alcopy: CopySymbol: 995\n");
      map[size_t(s)] = -2;
      return CS_NOTCOPYABLE;
    }
    const uint8_t* b = src.Block(s);
    uint32_t size = uint32_t(rd32(b, kBlkSizeAt));
    uint8_t* nb = alloc(size);
    if (!nb) return CS_NOROOM;
    int32_t t = Owner(nb);
    memcpy(nb + kBlkCountAt, b + kBlkCountAt, size - kBlkCountAt);
    // Until a reference is copied its word holds none, so that releasing a part-made object
    // releases only what it already holds.
    for (uint32_t at : plan.refs) put32(nb, at, 0);
    for (uint32_t at : plan.clears) put32(nb, at, 0);
    map[size_t(s)] = -2;
    for (uint32_t at : ownTable ? std::vector<uint32_t>{} : plan.names) {
      int32_t e = targetEntry(rd32(b, at));
      if (!e) return fail(s, t, CS_NOROOM);
      put32(RiAddr(pm, t), at, e);
    }
    if (ownTable && plan.ownTable) put32(RiAddr(pm, t), kFnOwnTableAt, ownTable);
    for (uint32_t at : plan.refs) {
      int32_t child;
      int rc = copySymbol(rd32(b, at), &child, depth + 1);
      if (rc != CS_COPIED) return fail(s, t, rc);
      put32(RiAddr(pm, t), at, child);
    }
    map[size_t(s)] = t;
    *out = t;
    return CS_COPIED;
  }

  int fail(int32_t s, int32_t t, int rc) {
    map[size_t(s)] = rc == CS_NOROOM ? -1 : -2;
    RiDrop(pm, t);
    return rc;
  }

  // The value a name or system variable takes: its old one released after the new one is made.
  void store(int32_t off, int32_t value, uint8_t cls, bool sysvar) {
    uint8_t* t = pm->heap.AST;
    uint8_t* e = t + off;
    if (sysvar) {
      int32_t old = EntryValue(e);
      EntryValue(e) = value;
      if (EntryImageBound(e)) EntryFlags(e) |= kSeChanged;
      else if (old > 0) RiDrop(pm, old);
    } else {
      if (hasValue(EntryClass(e), EntryValue(e))) SymbolEntry(pm, off);
      e = pm->heap.AST + off;
      EntryValue(e) = value;
      EntryClass(e) = cls;
    }
    e = pm->heap.AST + off;
    if (IsNamespaceFlagged(pm->heap.AST)) EntryFlags(e) |= kSeImageBits;
  }

  void oneVariable(size_t k, bool asked) {
    std::string q(1, char(kQuad));
    q += kCopyVarNames[k];
    const uint8_t* qn = reinterpret_cast<const uint8_t*>(q.data());
    int32_t v = src.Value(kCopyVars[k]);
    if (v <= 0) {
      if (asked) addName(lists.notfound, qn, q.size());
      return;
    }
    int32_t off = kCopyVars[k];
    if (prot && EntryValue(pm->heap.AST + off) > 0) return addName(lists.protect, qn, q.size());
    int32_t t;
    int rc = src.ValueFitsClass(v, 0) ? copySymbol(v, &t, 0) : CS_NOTCOPYABLE;
    if (rc != CS_COPIED) {
      forgetReleased();
      return addName(rc == CS_NOROOM ? lists.failed : lists.notfound, qn, q.size());
    }
    store(off, t, 0, true);
  }

  void named(int32_t se, bool asked) {
    const uint8_t* x = src.Table() + se;
    uint8_t cls = src.Class(se), len = EntryLength(x);
    int32_t v = src.Value(se);
    if (!copyableClass(cls, v)) return;
    if (!validName(EntryName(x), len)) {
      if (asked) addName(lists.notfound, EntryName(x), len);
      return;
    }
    uint8_t* te = FindName(pm->heap.AST, EntryName(x), len);
    bool had = te && hasValue(EntryClass(te), EntryValue(te));
    if (prot && had) return addName(lists.protect, EntryName(x), len);
    // A shared variable, a label or a system name in the target is not replaced by a copy.
    if (te && had && !copyableClass(EntryClass(te), EntryValue(te))) return addName(lists.failed, EntryName(x), len);
    if (!src.ValueFitsClass(v, cls)) return addName(lists.failed, EntryName(x), len);
    int32_t off = targetEntry(se);
    if (!off) return addName(lists.failed, EntryName(x), len);
    int32_t t;
    if (copySymbol(v, &t, 0) != CS_COPIED) {
      forgetReleased();
      return addName(lists.failed, EntryName(x), len);
    }
    store(off, t, cls, false);
  }

  // (name): each row of a character value of the source names something to copy.
  bool indirect(const uint8_t* w, size_t n) {
    int32_t se = validName(w, n) ? src.FindEntry(w, n) : 0;
    if (!se) return false;
    const uint8_t* b = src.Class(se) == 0 ? src.Block(src.Value(se)) : nullptr;
    if (!b || BlockType(b) != XC || BlockRank(b) > 2 || BlockCount(b) < 1) return false;
    int rank = BlockRank(b);
    int32_t count = BlockCount(b);
    int32_t width = rank == 2 ? rd32(b, kBlkDimsAt + 4) : count;
    int32_t rows = rank == 2 ? rd32(b, kBlkDimsAt) : 1;
    const uint8_t* data = b + kBlkDimsAt + 4 * rank;
    for (int32_t r = 0; r < rows && width > 0; ++r) {
      const uint8_t* row = data + int64_t(r) * width;
      int32_t from = 0, to = width;
      while (from < to && row[from] == ' ') ++from;
      while (to > from && row[to - 1] == ' ') --to;
      if (to > from) Word(row + from, size_t(to - from), true);
    }
    return true;
  }
};

// Reads the source file whole; a message number on failure.
int readSource(PMR* pm, int lib, const char* name, CopySource& src) {
  FileNameRecord rec{};
  snprintf(rec.name, sizeof rec.name, "%s", name);
  rec.lib = int16_t(lib < 0 ? pm->pt->deflib : lib);
  snprintf(rec.ext, sizeof rec.ext, ".apl");
  char path[kMaxPath + 1];
  int rc = LibraryPath(pm, LP_OPEN, &rec, 0, path);
  if (rc) return rc;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoMessageCode(errno);
  struct stat st;
  std::vector<uint8_t> file;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kWsHeaderSize && st.st_size <= 0x7fffffff;
  size_t got = 0;
  auto readTo = [&](size_t end) {
    while (got < end) {
      ssize_t k = read(fd, file.data() + got, end - got);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      got += size_t(k);
    }
    return got == end;
  };
  if (ok) {
    // The header says whether the file is a workspace of this size at all: any other file is
    // refused before the rest of it (up to 2 GB) is read.
    WsImageInfo info;
    file.resize(size_t(kWsHeaderSize));
    ok = readTo(file.size()) && CheckWorkspaceHeader(file.data(), uint64_t(st.st_size), &info) == WS_VALID;
    if (ok) {
      file.resize(size_t(st.st_size));
      ok = readTo(file.size());
    }
  }
  close(fd);
  if (!ok) return MSG_WS_INVALID;
  return src.Open(std::move(file)) == WS_VALID ? 0 : int(MSG_WS_INVALID);
}

bool validWorkspaceName(const char* w, int lib) {
  size_t n = strlen(w);
  if (n >= 1 && w[0] == '\'') return lib < 0 && n >= 3 && n <= 249 && w[n - 1] == '\'';
  if (n == 0 || n > kMaxWsName || !isLetter(uint8_t(w[0]))) return false;
  for (size_t i = 1; i < n; ++i)
    if (!isLetter(uint8_t(w[i])) && !isDigit(uint8_t(w[i]))) return false;
  return true;
}

// Makes the active table large enough for every name of the source before anything is copied.
bool roomForNames(PMR* pm, const CopySource& src) {
  int32_t srcend = TableEnd(src.Table());
  uint8_t* t = pm->heap.AST;
  int64_t size = Blk(t)->size, end = TableEnd(t);
  if (size - end >= int64_t(srcend) - 1004) return true;
  int64_t extra = (int64_t(srcend) - 989) & ~int64_t(15);
  if (size + extra > int64_t(pm->stlimit)) return false;
  bool was = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  uint8_t* nb;
  int rc = XPND(pm, t, &nb, uint32_t(extra));
  pm->heap.quietalloc = was;
  if (rc) return false;
  pm->heap.AST = nb;
  RiEnt(pm, Owner(nb))->size = int32_t(Blk(nb)->size);
  return true;
}

// A table grown for the copy goes back to its old size when the names it took leave room.
void shrinkNames(PMR* pm, uint32_t oldsize) {
  uint8_t* t = pm->heap.AST;
  uint32_t keep = round16(oldsize);
  if (uint32_t(TableEnd(t)) < keep && Blk(t)->size > keep) SHORTEN(pm, Owner(t), keep);
}

void reportList(PMR* pm, int msg, const std::string& names, bool colon) {
  if (names.empty()) return;
  OutputList list(msg);
  if (colon) {
    list.line = ErrorMessageText(pm, msg, 0) + ": ";
    list.count = 1;
  }
  size_t p = 0;
  while (p < names.size()) {
    size_t q = names.find(' ', p);
    if (q == std::string::npos) q = names.size();
    AppendOutputLine(pm, list, reinterpret_cast<const uint8_t*>(names.data() + p), q - p);
    p = q + 1;
  }
  EndOutputList(pm, list);
}

void report(PMR* pm, const CopyLists& l) {
  if (!l.failed.empty()) PutMessageLine(pm, OC_ERROR, MSG_WS_FULL);
  reportList(pm, MSG_NOT_FOUND, l.notfound, true);
  std::string notcopied = l.protect;
  if (!l.failed.empty()) notcopied += (notcopied.empty() ? "" : " ") + l.failed;
  reportList(pm, MSG_NOT_COPIED, notcopied, false);
}

int32_t charVector(PMR* pm, const std::string& s) {
  uint8_t* b = AllocArray(pm, int64_t(s.size()), 1, XC);
  if (!b) return 0;
  std::copy_n(s.data(), s.size(), Blk(b)->data());
  return Owner(b);
}

// The program interface's answer: class, reason, the save time and the three name lists.
int32_t piResult(PMR* pm, int rc, const std::string& when, const CopyLists& l) {
  int cls = 0, reason = 0;
  switch (rc) {
    case 0: cls = l.notfound.empty() && l.protect.empty() && l.failed.empty() ? 0 : 1; break;
    case 4:
      cls = 2;
      reason = 7;
      break;
    case 14:
      cls = 2;
      reason = 2;
      break;
    case 16:
      cls = 2;
      reason = 4;
      break;
    case 22:
      cls = 2;
      reason = 3;
      break;
    case 25:
      cls = 2;
      reason = 1;
      break;
    case 27:
      cls = 2;
      reason = 8;
      break;
    case 29:
      cls = 2;
      reason = 6;
      break;
    default:
      cls = 2;
      reason = 0;
      break;
  }
  bool was = pm->heap.quietalloc;
  std::vector<int32_t> items;
  auto made = [&](int32_t ri) {
    if (ri) items.push_back(ri);
    return ri != 0;
  };
  pm->heap.quietalloc = true;
  uint8_t* c = MakeIntegerScalar(pm, cls);
  bool ok = made(c ? Owner(c) : 0);
  uint8_t* r = ok ? MakeIntegerScalar(pm, reason) : nullptr;
  ok = ok && made(r ? Owner(r) : 0);
  for (const std::string* s : {&when, &l.notfound, &l.protect, static_cast<const std::string*>(nullptr), &l.failed}) {
    if (!ok) break;
    pm->heap.quietalloc = true;
    ok = made(charVector(pm, s ? *s : std::string()));
  }
  uint8_t* v = nullptr;
  if (ok) {
    pm->heap.quietalloc = true;
    v = AllocArray(pm, 7, 1, XPTR);
  }
  pm->heap.quietalloc = was;
  if (!v) {
    for (int32_t ri : items) RiDrop(pm, ri);
    return 0;
  }
  int32_t* it = reinterpret_cast<int32_t*>(Blk(v)->data());
  for (size_t i = 0; i < 7; ++i) it[i] = items[i];
  return Owner(v);
}

}  // namespace

int CopyWorkspaceObjects(char** words, PMR* pm, int lib, int argc, int prot, int pi) {
  CopyLists lists;
  std::string when;
  int rc = 0;
  auto finish = [&]() -> int {
    if (pi) return piResult(pm, rc, when, lists);
    if (rc) return rc;
    report(pm, lists);
    return 0;
  };
  if (argc < 1 || !words || !words[0] || !validWorkspaceName(words[0], lib) || lib == 0) {
    rc = MSG_INCORRECT_COMMAND;
    return finish();
  }
  uint32_t oldsize = Blk(pm->heap.AST)->size;
  int grc = GcolRc(pm);
  if (grc != ST_DONE) {
    rc = grc - ST_DONE;
    return finish();
  }
  CopySource src;
  if ((rc = readSource(pm, lib, words[0], src)) != 0) return finish();
  uint32_t saved = src.Info().savetime;
  if (pi) {
    char text[128] = "";
    FormatTimestamp(pm, text, 0, time_t(saved), GetTimeZone(pm));
    when = text;
  } else {
    ShowSavedTimestamp(pm, 1, time_t(saved), GetTimeZone(pm), 0, "");
  }
  // Room for the whole image when the workspace may grow that far, else as much as it may.
  if (SetWorkspaceSize(pm, int64_t(src.Info().imagelen)) != 0)
    SetWorkspaceSize(pm, int64_t(pm->heap.wsmax) - (pm->heap.ALM - pm->heap.AM) - 4096);
  {
    SizeHold hold(pm);
    if (!roomForNames(pm, src)) {
      Copier::AllFailed(src, argc, words, lists);
    } else {
      Copier c(pm, src, prot != 0);
      if (argc == 1) {
        c.All();
      } else {
        for (int i = 1; i < argc; ++i) c.Word(reinterpret_cast<const uint8_t*>(words[i]), strlen(words[i]), false);
      }
      c.RefreshVariables();
      lists = std::move(c.lists);
    }
  }
  shrinkNames(pm, oldsize);
  return finish();
}

int CopyCommand(PMR* pm, int lib, int argc, char** argv) { return CopyWorkspaceObjects(argv, pm, lib, argc, 0, 0); }

int PCopyCommand(PMR* pm, int lib, int argc, char** argv) { return CopyWorkspaceObjects(argv, pm, lib, argc, 1, 0); }

int32_t PiCopy(PMR* pm, int lib, int argc, char** words) { return CopyWorkspaceObjects(words, pm, lib, argc, 0, 1); }

int32_t PiPCopy(PMR* pm, int lib, int argc, char** words) { return CopyWorkspaceObjects(words, pm, lib, argc, 1, 1); }

static int32_t copyNamespaceObject(PMR* pm, int32_t table, int32_t ri) {
  uint8_t* t = ObjectByRI(pm, table);
  if (!t || Blk(t)->type != XST || !IsNamespaceFlagged(t)) return 0;
  int32_t handle = NsWord(t, kNsImageAt);
  const uint8_t* image = ImageAddress(uint32_t(handle));
  if (!image) return 0;
  int32_t total;
  memcpy(&total, image + 4, 4);
  if (total < kWsHeaderSize) return 0;
  CopySource src;
  if (src.Open(std::vector<uint8_t>(image, image + total)) != WS_VALID) return 0;
  Copier c(pm, src, false);
  return c.ForTable(table, ri);
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  CopyNamespaceObject.fn = copyNamespaceObject;
  return true;
}();

}  // namespace kalo

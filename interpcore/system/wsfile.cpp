// Saving and loading the workspace file: the compacted heap behind a 128-byte header.
// A save never loses the previous file: the new one is written to a temporary created
// exclusively beside the target, flushed to disk and renamed over it; the workspace takes the
// new name only then. A load reads and checks the whole file before the active workspace is
// touched, so a damaged or cut file leaves it exactly as it was.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "../analyser/defcall.h"
#include "../base/aplsignal.h"
#include "../base/atomicfile.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../base/sessionstate.h"
#include "../base/errorstate.h"
#include "../heap/assocsvc.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "commands.h"
#include "library.h"
#include "namespace.h"
#include "sysserv.h"
#include "wsimage.h"

namespace kalo {

namespace {

constexpr size_t kMaxWsName = 248;
constexpr int kIoChunk = 1 << 20;

// A file descriptor closed on every path out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// A read-only mapping of a whole file.
struct Mapping {
  void* p;
  size_t n;
  ~Mapping() { munmap(p, n); }
};

bool readAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = read(fd, p, std::min<size_t>(n, kIoChunk * 64));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

std::string directoryOf(const std::string& path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? "." : s == 0 ? "/" : path.substr(0, s);
}

// Seconds on the C time scale that, converted back as local time, give the UTC date and time.
uint32_t saveTime() {
  time_t now = time(nullptr);
  struct tm utc, local;
  gmtime_r(&now, &utc);
  localtime_r(&now, &local);
  utc.tm_isdst = local.tm_isdst > 0 ? 1 : local.tm_isdst == 0 ? 0 : -1;
  return uint32_t(mktime(&utc));
}

// Unused tails of array blocks hold whatever the heap held before; they are cleared so that the
// same workspace always gives the same bytes.
void clearArrayTails(PMR* pm) {
  for (uint8_t* p = pm->heap.AM; p < pm->heap.ALM; p += Blk(p)->size) {
    MEntry* h = Blk(p);
    if (h->owner < 0 || h->type > XD2) continue;
    int64_t used = ObjectSize(pm, h->nelm, h->rank, h->type);
    if (used > 16 && used < int64_t(h->size)) memset(p + used, 0, size_t(h->size - used));
  }
}

// Unused reference indexes are chained in ascending order with nothing else in their entries:
// the order in which temporaries were freed is no part of the workspace.
void chainFreeIndexes(PMR* pm) {
  int32_t head = pm->heap.AREFS;
  for (int32_t r = pm->heap.AREFS - 1; r >= 1; --r) {
    RiEntry* e = RiEnt(pm, r);
    if (e->count != 0) continue;
    *e = RiEntry{head, 0, 0, 0};
    head = r;
  }
  pm->heap.AREFP = head;
  *W32(pm->heap.AREF, kRtFreeAt) = head;
}

void orderFreeIndexes(PMR* pm) {
  ReleaseErrorQuarantine(pm, true);
  chainFreeIndexes(pm);
}

// The anchors the file alone must carry.
void copyAnchors(PMR* pm) {
  uint8_t* rt = pm->heap.AREF;
  Blk(rt)->nelm = pm->heap.AREFS;
  *W32(rt, kRtFreeAt) = pm->heap.AREFP;
  *W32(rt, kRtSymbolsAt) = Blk(pm->heap.AST)->owner;
  *W32(rt, kRtStackAt) = Blk(pm->heap.ASTK)->owner;
  StackDepth(pm->heap.ASTK) = pm->heap.stacktop;
  // Slots above the top keep what earlier lines left there.
  uint8_t* sk = pm->heap.ASTK;
  int64_t from = kStkSlotsAt + 4 * int64_t(pm->heap.stacktop);
  if (from < int64_t(Blk(sk)->size)) memset(sk + from, 0, size_t(Blk(sk)->size - from));
}

// Writes header and image to a new temporary beside path and renames it over path.
int writeWorkspaceFile(PMR* pm, const std::string& path, uint32_t savetime) {
  // A killed save leaves its temporary; the next save beside it removes it.
  RemoveStaleTemporaries(directoryOf(path));
  // Named after the instance, so that sweep and the library listings know a save's temporary.
  AtomicFileWriter file(path, 0666, {TemporaryName(pm), ".apl"});
  uint8_t header[kWsHeaderSize];
  uint32_t imagelen = uint32_t(pm->heap.ALM - pm->heap.AM);
  BuildWorkspaceHeader(header, imagelen, int32_t(pm->heap.AREF - pm->heap.AM), savetime, pm->heap.wsmax,
                       int32_t(pm->heap.AHM - pm->heap.AM), pm->heap.wsstep);
  file.Write(header, sizeof header);
  file.Write(pm->heap.AM, imagelen);
  int e = file.Commit();
  return e == 0 ? 0 : ErrnoMessageCode(e == EFBIG ? ENOSPC : e);
}

// Writes the file with the counts of the references the instance holds outside the heap (the
// last error's message and event, the last value, the current line) left out of the image: a load
// forgets those holders, so counting them would leave their blocks counted once too often. A block
// nothing but those holders keeps (a computed ⎕ES message, say) goes into the file as free space.
int writeImageAlone(PMR* pm, const std::string& path, uint32_t savetime) {
  int32_t held[] = {pm->err->emri, pm->err->esri, pm->an.lastvalue, pm->an.lineri};
  int32_t lent[4];
  int n = 0;
  for (int32_t r : held)
    if (r > 0 && r < pm->heap.AREFS && RiEnt(pm, r)->count > 0) {
      --RiEnt(pm, r)->count;
      lent[n++] = r;
    }
  std::vector<std::pair<int32_t, RiEntry>> alone;
  for (int i = 0; i < n; ++i) {
    int32_t r = lent[i];
    if (RiEnt(pm, r)->count != 0 || Blk(RiAddr(pm, r))->owner != r) continue;
    alone.emplace_back(r, *RiEnt(pm, r));
    Blk(RiAddr(pm, r))->owner = -1;
  }
  if (!alone.empty()) chainFreeIndexes(pm);
  int rc = writeWorkspaceFile(pm, path, savetime);
  for (auto& [r, e] : alone) {
    *RiEnt(pm, r) = e;
    Blk(RiAddr(pm, r))->owner = r;
  }
  for (int i = 0; i < n; ++i) ++RiEnt(pm, lent[i])->count;
  if (!alone.empty()) chainFreeIndexes(pm);
  return rc;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Commits room for an image of n bytes without changing what the workspace holds.
bool roomForImage(PMR* pm, uint32_t n) {
  int64_t need = int64_t(n) + 4096;
  int64_t have = pm->heap.AHM - pm->heap.AM;
  if (have >= need) return true;
  if (need > pm->heap.wsmax) return false;
  int64_t k = (need - pm->heap.wsinit + pm->heap.wsstep - 1) / std::max(pm->heap.wsstep, 1);
  int64_t size = std::min<int64_t>(pm->heap.wsinit + std::max<int64_t>(k, 0) * pm->heap.wsstep, pm->heap.wsmax);
  size = std::max(size, need);
  return CommitHeap(pm, uint32_t(size)) != nullptr;
}

// After the copy: symbol tables of loaded namespaces lose their run-time words, shared
// variables become plain names without a value, associations are made again on first use.
void resetRunTimeState(PMR* pm) {
  int32_t r = 1;
  for (int32_t steps = 0; steps < pm->heap.AREFS; ++steps) {
    uint8_t* t = RiAddr(pm, r);
    if (IsNamespaceFlagged(t)) {
      NsWord(t, kNsImageAt) = 0;
      *W32(t, kNsHeapAt) = 0;
      *W32(t, kNsRefsAt) = 0;
    }
    int32_t end = TableEnd(t);
    for (int32_t e = kFirstNameEntry; e < end; e += EntrySize(t + e)) {
      uint8_t* x = t + e;
      if (EntryClass(x) == NC_SHARED_VAR) {
        EntryClass(x) = NC_VARIABLE;
        EntryValue(x) = 0;
      } else if (EntryClass(x) >= NC_EXT_FN && EntryClass(x) <= NC_EXT_UNRES) {
        int32_t v = EntryValue(x);
        bool keep = EntryImageBound(x);
        if (v > 0 && !keep && Blk(RiAddr(pm, v))->size >= kLinkAssocAt + 4) LinkWord(RiAddr(pm, v), kLinkAssocAt) = 0;
      }
    }
    r = NsWord(t, kNsNextAt);
    if (r == 0 || r == 1) break;
  }
  // The values suspended functions' locals shadow come back when those functions end: a shared
  // one as a name without a value, an associated one to be associated again.
  for (int32_t i = 1; i <= pm->heap.stacktop; ++i) {
    uint8_t* f = RiAddr(pm, StackSlotWord(pm->heap.ASTK, i));
    if (Blk(f)->type != XXFN) continue;
    for (int32_t k = 0; k < FrameWord(f, kFrLocals); ++k) {
      uint8_t* l = FrameLocal(f, k);
      if (LocalClass(l) == NC_SHARED_VAR) {
        LocalClass(l) = NC_VARIABLE;
        LocalValue(l) = 0;
      } else if (LocalClass(l) >= NC_EXT_FN && LocalClass(l) <= NC_EXT_UNRES && LocalValue(l) > 0) {
        uint8_t* rec = RiAddr(pm, LocalValue(l));
        if (Blk(rec)->type == LocalClass(l) && Blk(rec)->size >= kLinkAssocAt + 4) LinkWord(rec, kLinkAssocAt) = 0;
      }
    }
  }
}

// ⎕PW of every table takes the session's width, unless it is local to a running function.
int resetPrintWidth(PMR* pm) {
  static const uint8_t kPw[] = {0x90, 'P', 'W'};
  if (IsLocalName(pm, kPw, 3, 1)) return 0;
  int32_t width = pm->defpw ? pm->defpw : 79;
  int32_t r = 1;
  for (int32_t steps = 0; steps < pm->heap.AREFS; ++steps) {
    uint8_t* b = MakeIntegerScalar(pm, width);
    if (!b) return MSG_WS_FULL;
    uint8_t* t = RiAddr(pm, r);
    uint8_t* e = t + SV_PW;
    int32_t old = EntryValue(e);
    EntryValue(e) = Owner(b);
    if (EntryImageBound(e)) EntryFlags(e) |= kSeChanged;
    else if (old > 0 && old < pm->heap.AREFS) RiDrop(pm, old);
    r = NsWord(t, kNsNextAt);
    if (r == 0 || r == 1) break;
  }
  pm->sv->pw = int16_t(width);
  return 0;
}

// The cached system variables follow the loaded tables (a bad value is left for its use to find).
void refreshSystemVariables(PMR* pm) {
  int32_t i;
  double d;
  if (SysVarGet(pm, &i, SV_IO, 1) == 0 && (i == 0 || i == 1)) pm->sv->io = uint8_t(i);
  if (SysVarGet(pm, &i, SV_PP, 1) == 0 && i > 0) pm->sv->pp = uint8_t(std::min(i, 17));
  if (SysVarGet(pm, &d, SV_CT, 2) == 0) pm->sv->ct = d;
  if (SysVarGet(pm, &d, SV_RL, 2) == 0) pm->sv->rl = d;
}

// Replaces the heap with a checked image.
int installImage(PMR* pm, const uint8_t* image, const WsImageInfo& in) {
  ForgetHeapReferences(pm);
  memcpy(pm->heap.AM, image, in.imagelen);
  HeapState& h = pm->heap;
  h.ALM = h.eolmark = h.tempmark = h.AM + in.imagelen;
  h.AREF = h.AM + in.rtoff;
  h.AST = h.AM + in.symoff;
  h.ASTK = h.AM + in.stkoff;
  h.AREFS = in.refs;
  h.AREFP = in.freeri;
  if (RiEnt(pm, 1)->count > 0) RiEnt(pm, 1)->count = std::max(RiEnt(pm, 1)->count, in.symheld);
  h.stacktop = in.depth;
  h.pending = h.codeptr = nullptr;
  for (int32_t& t : h.temps) t = 0;
  h.keptri = 0;
  ForgetHoles(pm);
  pm->err->ctxknown = 0;
  SetWorkspaceSize(pm, -1);
  resetRunTimeState(pm);
  // Saved while a namespace's table was current: that namespace is associated again, or the
  // names of the running code would point into nothing.
  if (Blk(h.AST)->owner != 1 && ReassociateName(pm, *W32(h.AST, kNsOwnerAt)) != 0) return MSG_WS_INVALID;
  return resetPrintWidth(pm);
}

}  // namespace

int CloseWorkspaceFile(void* file) {
  if (!file) return 0;
  FILE* f = static_cast<FILE*>(file);
  int rc = 0;
  if (fflush(f) != 0 && errno != EBADF) rc = ErrnoMessageCode(errno);
  clearerr(f);
  if (fclose(f) != 0 && !rc && errno != EBADF) rc = ErrnoMessageCode(errno);
  return rc;
}

int SaveWorkspace(PMR* pm, int lib, int namegiven, const char* name, int damaged) {
  int rc = GcolRc(pm);
  if (rc != ST_DONE) return rc - ST_DONE;
  FileNameRecord rec{};
  if (namegiven == 0) {
    if (!pm->sess->wsid[0]) return MSG_NOT_SAVED_CLEAR;
    snprintf(rec.name, sizeof rec.name, "%s", pm->sess->wsid);
    lib = pm->sess->wslib;
  } else if (namegiven == 1) {
    if (!name || !*name || strlen(name) > kMaxWsName) return MSG_INCORRECT_COMMAND;
    snprintf(rec.name, sizeof rec.name, "%s", name);
  } else {
    return MSG_INCORRECT_COMMAND;
  }
  // A name given without a library number is in the default library; the active name in its own.
  rec.lib = int16_t(lib < 0 || (namegiven == 0 && lib == 0) ? pm->pt->deflib : lib);
  snprintf(rec.ext, sizeof rec.ext, ".apl");
  char path[kMaxPath + 1];
  if ((rc = LibraryPath(pm, LP_CREATE, &rec, 0, path)) != 0) return rc;
  bool same = strcmp(rec.name, pm->sess->wsid) == 0;
  if ((!same || damaged) && fileExists(path)) {
    if (damaged) return MSG_NOT_SAVED;
    return pm->sess->wsid[0] ? MSG_NOT_SAVED_THIS : MSG_NOT_SAVED_CLEAR;
  }
  // The new file is renamed over the old one, which the directory allows even when the old file
  // is read-only: a file the user may not write is refused here.
  if (fileExists(path) && access(path, W_OK) != 0) return ErrnoMessageCode(errno);
  uint32_t when = saveTime();
  orderFreeIndexes(pm);
  copyAnchors(pm);
  clearArrayTails(pm);
  rc = writeImageAlone(pm, path, when);
  if (rc != 0) return rc;
  pm->sess->wslib = int16_t(lib >= 1 ? lib : 0);
  if (namegiven == 1) snprintf(pm->sess->wsid, sizeof pm->sess->wsid, "%s", rec.name);
  pm->sess->wsidchanged = 1;
  ShowSavedTimestamp(pm, 0, time_t(when), GetTimeZone(pm), pm->sess->wslib, pm->sess->wsid);
  return 0;
}

namespace {

// A file read and checked whole, not yet copied into the heap.
struct CheckedImage {
  FileNameRecord rec{};
  int lib = -1;
  WsImageInfo info{};
  const uint8_t* image = nullptr;
  std::unique_ptr<Mapping> mapping;
  std::vector<uint8_t> upgraded;  // the image of an old-level file in the present layout
  bool converted = false;
};

// A load waiting for the frames below the command to unwind; one per thread, as the signal that
// carries it is caught on the thread that threw it.
struct PendingLoad {
  PMR* pm;
  CheckedImage img;
};
thread_local std::unique_ptr<PendingLoad> tlPendingLoad;

int readCheckedImage(PMR* pm, int lib, const char* name, CheckedImage& c) {
  size_t n = strnlen(name, kMaxWsName);
  if (name[0] != '\'' && n > 4 && strcmp(name + n - 4, ".apl") == 0) n -= 4;
  memcpy(c.rec.name, name, n);
  c.rec.lib = int16_t(lib < 0 ? pm->pt->deflib : lib);
  snprintf(c.rec.ext, sizeof c.rec.ext, ".apl");
  c.lib = lib;
  int rc;
  if (pm->rtimage) {
    rc = CheckWorkspaceHeader(pm->rtimage, pm->rtimagelen, &c.info);
    if (rc != WS_VALID) return MSG_WS_INVALID;
    c.image = pm->rtimage + kWsHeaderSize;
  } else {
    char path[kMaxPath + 1];
    if ((rc = LibraryPath(pm, LP_OPEN, &c.rec, 0, path)) != 0) return rc;
    Fd f(open(path, O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return ErrnoMessageCode(errno);
    struct stat st;
    uint8_t header[kWsHeaderSize];
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return MSG_WS_INVALID;
    if (!readAll(f.fd, header, sizeof header)) return MSG_WS_INVALID;
    // Old formats would need the converter, which this system does not run.
    rc = CheckWorkspaceHeader(header, uint64_t(st.st_size), &c.info);
    if (rc != WS_VALID) return MSG_WS_INVALID;
    if (int64_t(c.info.imagelen) + 4096 > pm->heap.wsmax) return MSG_WS_TOO_LARGE;
    // The file's pages are read once into a private mapping, checked there and copied into
    // the heap: fresh memory for a buffer would cost more than the read.
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, f.fd, 0);
    if (map == MAP_FAILED) return MSG_WS_INVALID;
    c.mapping.reset(new Mapping{map, size_t(st.st_size)});
    c.image = static_cast<const uint8_t*>(map) + kWsHeaderSize;
  }
  c.converted = c.info.level != kWsLevel;
  if (PrepareWorkspaceImage(c.image, &c.info, c.upgraded, &c.image) != WS_VALID) return MSG_WS_INVALID;
  if (!roomForImage(pm, c.info.imagelen)) return MSG_WS_TOO_LARGE;
  return 0;
}

int installCheckedImage(PMR* pm, CheckedImage& c) {
  NamespaceCloseAll(pm);
  if (c.converted) {
    static const char kConverted[] = "WS CONVERTED, RESAVE\r";
    HostWrite(pm, OC_COMMAND, reinterpret_cast<const uint8_t*>(kConverted), sizeof kConverted - 1);
  }
  int rc = installImage(pm, c.image, c.info);
  c.mapping.reset();
  c.upgraded = std::vector<uint8_t>();
  if (pm->rtimage) {
    free(pm->rtmodule);
    pm->rtmodule = nullptr;
    pm->rtimage = nullptr;
    pm->rtimagelen = 0;
  }
  refreshSystemVariables(pm);
  pm->sess->wslib = int16_t(c.lib >= 1 ? c.lib : 0);
  snprintf(pm->sess->wsid, sizeof pm->sess->wsid, "%s", c.rec.name);
  pm->sess->wsidchanged = 1;
  if (rc) return rc;
  ShowSavedTimestamp(pm, 1, time_t(c.info.savetime), GetTimeZone(pm), pm->sess->wslib, pm->sess->wsid);
  return 0;
}

}  // namespace

int LoadWorkspace(PMR* pm, int lib, int flag, const char* name) {
  if (flag == 2) return MSG_INCORRECT_COMMAND;
  CheckedImage c;
  int rc = readCheckedImage(pm, lib, name, c);
  if (rc) return rc;
  return installCheckedImage(pm, c);
}

int PrepareDeferredLoad(PMR* pm, int lib, const char* name) {
  tlPendingLoad.reset();
  auto p = std::make_unique<PendingLoad>();
  p->pm = pm;
  int rc = readCheckedImage(pm, lib, name, p->img);
  if (rc) return rc;
  tlPendingLoad = std::move(p);
  return 0;
}

bool CompleteDeferredLoad(PMR* pm) {
  if (!tlPendingLoad || tlPendingLoad->pm != pm) return false;
  std::unique_ptr<PendingLoad> p = std::move(tlPendingLoad);
  // The heap was trimmed since the check; the image fitted then and is made room for again.
  if (!roomForImage(pm, p->img.info.imagelen)) return false;
  int rc = installCheckedImage(pm, p->img);
  pm->sess->afterload = 1;
  if (rc == 0) return true;
  // Only ⎕PW's new value can fail here: the image is in place, the width stays the session's.
  PutMessageLine(pm, OC_ERROR, rc);
  return true;
}

int LoadInitialWorkspace(PMR* pm, const char* name) {
  FileNameRecord rec{};
  snprintf(rec.name, sizeof rec.name, "%s", name);
  rec.lib = pm->pt->deflib;
  if (name[0] != '\'') snprintf(rec.ext, sizeof rec.ext, ".apl");
  char path[kMaxPath + 1];
  int rc = LibraryPath(pm, LP_OPEN, &rec, 0, path);
  if (rc) return rc;
  if (access(path, R_OK) != 0) return ErrnoMessageCode(errno);
  return LoadWorkspace(pm, -1, 1, name);
}

int DeleteWorkspaceFile(PMR* pm, FileNameRecord* rec) {
  char path[kMaxPath + 1];
  int rc = LibraryPath(pm, LP_DELETE, rec, 0, path);
  if (rc) return rc;
  struct stat st;
  if (stat(path, &st) != 0) return ErrnoMessageCode(errno);
  if (!S_ISREG(st.st_mode)) return MSG_NOT_FOUND;
  if (unlink(path) != 0) return errno == EACCES || errno == EPERM ? int(MSG_LOCKED) : int(MSG_NOT_FOUND);
  return 0;
}

void ShowSavedTimestamp(PMR* pm, int kind, time_t when, double tz, int lib, const char* name) {
  pm->sess->workdirs = 0;
  if (pm->pt->flags & SF_QUIET) return;
  char text[kMaxPath + 128] = "";
  FormatTimestamp(pm, text, kind == 1, when, tz);
  std::string line = text;
  if (kind == 0) {
    if (lib != 0) line += " " + std::to_string(lib);
    line += " ";
    line += name;
  }
  if (line.size() > 254) line.resize(254);
  line += '\r';
  HostWrite(pm, OC_COMMAND, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

}  // namespace kalo

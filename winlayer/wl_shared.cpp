// What the processes of one user share: the registry of global atoms, registered messages and
// registered clipboard formats (one number space, 0xC000 up, names compared without case, never
// reused while the block lives), and the clipboard. Both live in one shared block whose robust
// mutexes survive a process that dies holding them; clipboard data is a file beside the block,
// replaced whole by rename so a reader never sees half of it. On X11 the clipboard is also the
// CLIPBOARD selection (wl_xclip.cpp): while another client owns it, reads go there.
#include "wl_internal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat_kobj.h"
#include "wl_gshare_impl.h"

namespace kalo::wl {
namespace {

constexpr uint32_t kEntries = 4096;
constexpr uint32_t kNameMax = 255;

struct Entry {
  int32_t refs;  // global atom references; registered messages and formats stay for ever
  uint16_t len;
  char16_t name[kNameMax];
};

struct SharedBlock {
  uint32_t magic;
  pthread_mutex_t regMu;
  pthread_mutex_t clipMu;  // held from OpenClipboard to CloseClipboard
  uint32_t count;
  uint32_t clipSeq;
  int32_t clipOwnerPid;
  uint32_t clipOwner;  // the owner window's handle (an untagged one means something in clipOwnerPid only)
  Entry entries[kEntries];
};

struct Mapping {
  std::string path;
  plat::SharedMap map;
};

std::mutex mapMu;

// The block of the current namespace; a test that changes namespace gets the new block.
SharedBlock* block() {
  static Mapping m;
  std::lock_guard lk(mapMu);
  std::string path = plat::kobj_path("s", "wlshared");
  if (m.map.addr && m.path == path) return static_cast<SharedBlock*>(m.map.addr);
  if (m.map.addr) plat::shm_unmap(m.map);
  int rc = plat::shm_create_init(
      path, sizeof(SharedBlock),
      [](void* p) {
        auto* b = static_cast<SharedBlock*>(p);
        plat::robust_mutex_init(&b->regMu);
        plat::robust_mutex_init(&b->clipMu);
        b->magic = 0x47524c57;
      },
      m.map, nullptr);
  if (rc != 0) {
    m.map = {};
    return nullptr;
  }
  m.path = path;
  return static_cast<SharedBlock*>(m.map.addr);
}

// Locks a robust mutex; a dead holder's lock is taken over.
int robustLock(pthread_mutex_t* mu, bool wait) {
  int rc = wait ? pthread_mutex_lock(mu) : pthread_mutex_trylock(mu);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(mu);
    rc = 0;
  }
  return rc;
}

struct RegLock {
  SharedBlock* b;
  explicit RegLock(SharedBlock* blk) : b(blk) {
    if (b && robustLock(&b->regMu, true) != 0) b = nullptr;
  }
  ~RegLock() {
    if (b) pthread_mutex_unlock(&b->regMu);
  }
};

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool same(const Entry& e, const std::u16string& n) {
  if (e.len != n.size()) return false;
  for (size_t i = 0; i < n.size(); ++i)
    if (lower(e.name[i]) != lower(n[i])) return false;
  return true;
}

// The entry's number, or 0; with add, a missing name is entered (refs counts global atoms).
ATOM lookup(const std::u16string& n, bool add, bool counted) {
  if (n.empty() || n.size() > kNameMax) return 0;
  RegLock lk(block());
  SharedBlock* b = lk.b;
  if (!b) return 0;
  for (uint32_t i = 0; i < b->count; ++i) {
    Entry& e = b->entries[i];
    if (e.len && same(e, n)) {
      if (add && counted && e.refs >= 0) e.refs++;
      return ATOM(0xC000 + i);
    }
  }
  if (!add || b->count >= kEntries) return 0;
  Entry& e = b->entries[b->count];
  e.len = uint16_t(n.size());
  std::copy(n.begin(), n.end(), e.name);
  e.refs = counted ? 1 : -1;  // -1: registered, never deleted
  return ATOM(0xC000 + b->count++);
}

bool nameOf(ATOM a, std::u16string& out) {
  if (a < 0xC000) return false;
  RegLock lk(block());
  SharedBlock* b = lk.b;
  uint32_t i = a - 0xC000u;
  if (!b || i >= b->count || b->entries[i].len == 0) return false;
  out.assign(b->entries[i].name, b->entries[i].len);
  return true;
}

UINT copyOut(const std::u16string& n, LPWSTR buf, int size) {
  if (!buf || size <= 0) return 0;
  size_t k = std::min(n.size(), size_t(size - 1));
  std::copy(n.begin(), n.begin() + long(k), buf);
  buf[k] = 0;
  return UINT(k);
}

// ---- Global memory ----------------------------------------------------------------------------
struct GlobalBlock {
  uint32_t magic = 0x424c4747;
  int locks = 0;
  std::vector<uint8_t> bytes;
};
GlobalBlock* gblock(HGLOBAL h) {
  if (isSharedGlobal(h)) return nullptr;  // not a pointer of this process
  auto* g = static_cast<GlobalBlock*>(h);
  return g && g->magic == 0x424c4747 ? g : nullptr;
}

// ---- Clipboard --------------------------------------------------------------------------------
struct ClipState {
  std::mutex mu;
  DWORD openTid = 0;
  HWND openWnd{};
  bool emptied = false;  // this opening called EmptyClipboard: Close publishes what was set
  std::map<UINT, std::vector<uint8_t>> pending;
  uint32_t cachedSeq = ~0u;
  std::map<UINT, std::vector<uint8_t>> cache;  // the last contents read
  std::map<UINT, HGLOBAL> handed;              // blocks handed out by GetClipboardData
};
ClipState& clip() {
  static auto* c = new ClipState;
  return *c;
}

std::string clipPath() { return plat::kobj_path("s", "wlclipdata"); }

void freeHanded(ClipState& c) {
  for (auto& [f, h] : c.handed) delete gblock(h);
  c.handed.clear();
}

// Contents file: per format its number and size (32 bits each) and its bytes.
bool writeContents(const std::map<UINT, std::vector<uint8_t>>& data) {
  std::string path = clipPath(), tmp = path + ".tmp." + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (auto& [fmt, bytes] : data) {
    uint32_t head[2] = {fmt, uint32_t(bytes.size())};
    ok = ok && fwrite(head, sizeof head, 1, f) == 1 && (bytes.empty() || fwrite(bytes.data(), bytes.size(), 1, f) == 1);
  }
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::map<UINT, std::vector<uint8_t>> readContents() {
  std::map<UINT, std::vector<uint8_t>> out;
  FILE* f = fopen(clipPath().c_str(), "rb");
  if (!f) return out;
  uint32_t head[2];
  while (fread(head, sizeof head, 1, f) == 1) {
    if (head[1] > (1u << 30)) break;
    std::vector<uint8_t> bytes(head[1]);
    if (head[1] && fread(bytes.data(), head[1], 1, f) != 1) break;
    out[head[0]] = std::move(bytes);
  }
  fclose(f);
  return out;
}

// The contents as this process last saw them, reread when another process changed them.
void refresh(ClipState& c, SharedBlock* b) {
  if (c.cachedSeq == b->clipSeq) return;
  c.cache = readContents();
  c.cachedSeq = b->clipSeq;
}

// Text formats stand in for each other as Win32 synthesises them; the contents stay as put.
bool synthesise(const std::map<UINT, std::vector<uint8_t>>& data, UINT fmt, std::vector<uint8_t>& out) {
  out.clear();
  if (fmt == CF_UNICODETEXT && data.count(CF_TEXT)) {
    for (uint8_t ch : data.at(CF_TEXT)) {
      if (!ch) break;
      out.push_back(ch);
      out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return true;
  }
  if (fmt == CF_TEXT && data.count(CF_UNICODETEXT)) {
    auto& s = data.at(CF_UNICODETEXT);
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      char16_t ch = char16_t(s[i] | (s[i + 1] << 8));
      if (!ch) break;
      out.push_back(ch < 256 ? uint8_t(ch) : uint8_t('?'));
    }
    out.push_back(0);
    return true;
  }
  return false;
}

bool isOpenHere(ClipState& c) { return c.openTid != 0 && c.openTid == plat::thread_id(); }

}  // namespace
}  // namespace kalo::wl

using namespace kalo::wl;

// ---- Global atoms and registered names -----------------------------------------------------------
ATOM GlobalAddAtomW(LPCWSTR name) {
  if (!name) return 0;
  if (reinterpret_cast<uintptr_t>(name) < 0xC000) return ATOM(reinterpret_cast<uintptr_t>(name));
  return lookup(name, true, true);
}

ATOM GlobalFindAtomW(LPCWSTR name) {
  if (!name) return 0;
  if (reinterpret_cast<uintptr_t>(name) < 0xC000) return ATOM(reinterpret_cast<uintptr_t>(name));
  return lookup(name, false, false);
}

ATOM GlobalDeleteAtom(ATOM a) {
  if (a < 0xC000) return 0;
  RegLock lk(block());
  SharedBlock* b = lk.b;
  uint32_t i = a - 0xC000u;
  if (!b || i >= b->count || b->entries[i].len == 0) return a;
  Entry& e = b->entries[i];
  if (e.refs > 0 && --e.refs == 0) e.len = 0;  // the slot stays, so numbers are never reused
  return 0;
}

UINT GlobalGetAtomNameW(ATOM a, LPWSTR buf, int size) {
  std::u16string n;
  return nameOf(a, n) ? copyOut(n, buf, size) : 0;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || reinterpret_cast<uintptr_t>(name) < 0x10000) return 0;
  return lookup(name, true, false);
}

UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name || reinterpret_cast<uintptr_t>(name) < 0x10000) return 0;
  return lookup(widen(name), true, false);
}

UINT RegisterClipboardFormatW(LPCWSTR name) {
  if (!name || reinterpret_cast<uintptr_t>(name) < 0x10000) return 0;
  return lookup(name, true, false);
}

UINT RegisterClipboardFormatA(LPCSTR name) {
  if (!name || reinterpret_cast<uintptr_t>(name) < 0x10000) return 0;
  return lookup(widen(name), true, false);
}

int GetClipboardFormatNameW(UINT fmt, LPWSTR buf, int size) {
  std::u16string n;
  return fmt <= 0xFFFF && nameOf(ATOM(fmt), n) ? int(copyOut(n, buf, size)) : 0;
}

// ---- Global memory --------------------------------------------------------------------------------
HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  if (flags & GMEM_DDESHARE) return sharedGlobalAlloc(bytes);
  auto* g = new (std::nothrow) GlobalBlock;
  if (!g) return nullptr;
  try {
    g->bytes.assign(bytes, 0);
  } catch (...) {
    delete g;
    return nullptr;
  }
  return g;
}

void* GlobalLock(HGLOBAL h) {
  if (isSharedGlobal(h)) return sharedGlobalLock(h);
  auto* g = gblock(h);
  if (!g) return nullptr;
  g->locks++;
  return g->bytes.empty() ? static_cast<void*>(g) : g->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL h) {
  if (isSharedGlobal(h)) return sharedGlobalUnlock(h);
  auto* g = gblock(h);
  if (!g || g->locks == 0) return FALSE;
  return --g->locks > 0;
}

size_t GlobalSize(HGLOBAL h) {
  if (isSharedGlobal(h)) return sharedGlobalSize(h);
  auto* g = gblock(h);
  return g ? g->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  if (isSharedGlobal(h)) return sharedGlobalFree(h);
  auto* g = gblock(h);
  if (!g) return h;
  g->magic = 0;
  delete g;
  return nullptr;
}

// ---- Clipboard -------------------------------------------------------------------------------------
BOOL OpenClipboard(HWND owner) {
  ClipState& c = clip();
  std::lock_guard lk(c.mu);
  if (isOpenHere(c)) return TRUE;  // Win32 lets the opening thread open again
  if (c.openTid) return FALSE;
  SharedBlock* b = block();
  if (!b || robustLock(&b->clipMu, false) != 0) return FALSE;
  c.openTid = plat::thread_id();
  c.openWnd = owner;
  c.emptied = false;
  c.pending.clear();
  return TRUE;
}

BOOL CloseClipboard() {
  ClipState& c = clip();
  std::lock_guard lk(c.mu);
  if (!isOpenHere(c)) return FALSE;
  SharedBlock* b = block();
  if (c.emptied && b) {
    writeContents(c.pending);
    b->clipSeq++;
    if (xclipActive()) xclipOwn(c.pending);  // other X clients see it too
  }
  c.pending.clear();
  c.openTid = 0;
  if (b) pthread_mutex_unlock(&b->clipMu);
  return TRUE;
}

BOOL EmptyClipboard() {
  ClipState& c = clip();
  std::lock_guard lk(c.mu);
  SharedBlock* b = block();
  if (!isOpenHere(c) || !b) return FALSE;
  c.emptied = true;
  c.pending.clear();
  b->clipOwnerPid = int32_t(getpid());
  b->clipOwner = uint32_t(c.openWnd);
  return TRUE;
}

// Takes the block: the clipboard owns the data from here on (it is freed now, its bytes kept).
HANDLE SetClipboardData(UINT fmt, HANDLE data) {
  ClipState& c = clip();
  std::lock_guard lk(c.mu);
  auto* g = gblock(data);
  if (!isOpenHere(c) || !c.emptied || !g || fmt == 0) return nullptr;
  c.pending[fmt] = g->bytes;
  g->magic = 0;
  delete g;
  return data;
}

HANDLE GetClipboardData(UINT fmt) {
  ClipState& c = clip();
  std::unique_lock lk(c.mu);
  SharedBlock* b = block();
  if (!isOpenHere(c) || !b) return nullptr;
  std::vector<uint8_t> bytes;
  if (!c.emptied && xclipActive() && !xclipOwner()) {
    // Another X client owns the selection: ask it (without our lock, as its answer is pumped).
    lk.unlock();
    bool got = xclipRead(fmt, bytes);
    lk.lock();
    if (!got || !isOpenHere(c)) return nullptr;
  } else {
    refresh(c, b);
    auto& data = c.emptied ? c.pending : c.cache;
    if (data.count(fmt)) bytes = data[fmt];
    else if (!synthesise(data, fmt, bytes)) return nullptr;
  }
  auto it = c.handed.find(fmt);
  if (it != c.handed.end()) delete gblock(it->second);
  auto* g = new GlobalBlock;
  g->bytes = std::move(bytes);
  c.handed[fmt] = g;
  return g;
}

BOOL IsClipboardFormatAvailable(UINT fmt) {
  ClipState& c = clip();
  std::lock_guard lk(c.mu);
  SharedBlock* b = block();
  if (!b) return FALSE;
  if (isOpenHere(c) && c.emptied) return c.pending.count(fmt) > 0;
  freeHanded(c);  // outside an opening nothing handed out stays valid, as in Win32
  if (xclipActive() && !xclipOwner()) {
    auto fmts = xclipFormats();
    return std::find(fmts.begin(), fmts.end(), fmt) != fmts.end();
  }
  refresh(c, b);
  if (c.cache.count(fmt)) return TRUE;
  return (fmt == CF_TEXT && c.cache.count(CF_UNICODETEXT)) || (fmt == CF_UNICODETEXT && c.cache.count(CF_TEXT));
}

int CountClipboardFormats() {
  ClipState& c = clip();
  std::lock_guard lk(c.mu);
  SharedBlock* b = block();
  if (!b) return 0;
  if (xclipActive() && !xclipOwner()) return int(xclipFormats().size());
  refresh(c, b);
  return int(c.cache.size());
}

UINT EnumClipboardFormats(UINT fmt) {
  ClipState& c = clip();
  std::lock_guard lk(c.mu);
  SharedBlock* b = block();
  if (!isOpenHere(c) || !b) return 0;
  if (xclipActive() && !xclipOwner()) {
    for (UINT f : xclipFormats())
      if (f > fmt) return f;
    return 0;
  }
  refresh(c, b);
  auto it = c.cache.upper_bound(fmt);
  return it == c.cache.end() ? 0 : it->first;
}

HWND GetClipboardOwner() {
  SharedBlock* b = block();
  if (!b) return HWND{};
  HWND w{b->clipOwner};
  // A tagged handle names its window in any process; an untagged one only in its own.
  if (tagOf(b->clipOwner) == 0 && b->clipOwnerPid != int32_t(getpid())) return HWND{};
  return uint32_t(w) && IsWindow(w) ? w : HWND{};
}

DWORD GetClipboardSequenceNumber() {
  SharedBlock* b = block();
  return b ? b->clipSeq : 0;
}

// Global memory blocks shared by the processes of one user (GlobalAlloc with GMEM_DDESHARE): a
// named shared-memory object per block, whose handle is a tagged number valid in every process,
// so it can travel in a message. Its header names the size and the process that made it; blocks
// of processes that have ended are swept when a process first makes one.
#include "wl_internal.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "plat_kobj.h"
#include "wl_gshare_impl.h"

namespace kalo::wl {
namespace {

constexpr uint64_t kSharedTag = 0xDD00000000000000ull;  // never a canonical address
constexpr uint32_t kMagic = 0x47534844;

struct Header {
  uint32_t magic;
  int32_t pid;
  uint64_t bytes;
};

struct Mapped {
  plat::SharedMap map;
  int locks = 0;
};

std::mutex mu;
std::map<uint32_t, Mapped>& mapped() {
  static auto* m = new std::map<uint32_t, Mapped>;  // blocks may be used until the process ends
  return *m;
}

std::string pathOf(uint32_t id) {
  char name[16];
  snprintf(name, sizeof name, "gm%08x", id);
  return plat::kobj_path("g", name);
}

uint32_t idOf(HGLOBAL h) { return uint32_t(reinterpret_cast<uintptr_t>(h)); }

// Maps the block (caller holds mu); null when it does not exist or is not a block.
Mapped* attach(uint32_t id) {
  auto& m = mapped();
  if (auto it = m.find(id); it != m.end()) return &it->second;
  Mapped entry;
  if (plat::shm_open_existing(pathOf(id), 0, entry.map) != 0) return nullptr;
  auto* h = static_cast<Header*>(entry.map.addr);
  if (entry.map.size < sizeof(Header) || h->magic != kMagic || h->bytes > entry.map.size - sizeof(Header)) {
    plat::shm_unmap(entry.map);
    return nullptr;
  }
  return &(m[id] = entry);
}

void sweepEnded() {
  std::string probe = pathOf(0);
  std::string dir = probe.substr(0, probe.rfind('/') + 1),
              stem = probe.substr(dir.size(), probe.size() - dir.size() - 8);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() != stem.size() + 8 || name.compare(0, stem.size(), stem) != 0) continue;
    plat::SharedMap m;
    if (plat::shm_open_existing(dir + name, 0, m) != 0) continue;
    bool ended = m.size >= sizeof(Header) && !plat::process_alive(static_cast<Header*>(m.addr)->pid);
    plat::shm_unmap(m);
    if (ended) plat::shm_remove(dir + name);
  }
  closedir(d);
}

}  // namespace

bool isSharedGlobal(HGLOBAL h) {
  return (reinterpret_cast<uintptr_t>(h) & 0xFFFFFFFF00000000ull) == kSharedTag && idOf(h) != 0;
}

HGLOBAL sharedGlobalAlloc(size_t bytes) {
  static std::once_flag swept;
  std::call_once(swept, sweepEnded);
  static std::mt19937 next{std::random_device{}()};
  std::lock_guard lk(mu);
  for (int tries = 0; tries < 16; ++tries) {
    uint32_t id = uint32_t(next());
    if (id == 0) continue;
    Mapped entry;
    bool created = false;
    if (plat::shm_create(pathOf(id), sizeof(Header) + bytes, entry.map, &created) != 0) return nullptr;
    if (!created) {  // another block has this number
      plat::shm_unmap(entry.map);
      continue;
    }
    *static_cast<Header*>(entry.map.addr) = Header{kMagic, int32_t(getpid()), bytes};
    mapped()[id] = entry;
    return reinterpret_cast<HGLOBAL>(uintptr_t(kSharedTag | id));
  }
  return nullptr;
}

void* sharedGlobalLock(HGLOBAL h) {
  std::lock_guard lk(mu);
  Mapped* m = attach(idOf(h));
  if (!m) return nullptr;
  m->locks++;
  return static_cast<uint8_t*>(m->map.addr) + sizeof(Header);
}

BOOL sharedGlobalUnlock(HGLOBAL h) {
  std::lock_guard lk(mu);
  auto it = mapped().find(idOf(h));
  if (it == mapped().end() || it->second.locks == 0) return FALSE;
  return --it->second.locks > 0;
}

size_t sharedGlobalSize(HGLOBAL h) {
  std::lock_guard lk(mu);
  Mapped* m = attach(idOf(h));
  return m ? size_t(static_cast<Header*>(m->map.addr)->bytes) : 0;
}

HGLOBAL sharedGlobalFree(HGLOBAL h) {
  std::lock_guard lk(mu);
  Mapped* m = attach(idOf(h));
  if (!m) return h;
  plat::shm_unmap(m->map);
  mapped().erase(idOf(h));
  return plat::shm_remove(pathOf(idOf(h))) == 0 ? nullptr : h;
}

}  // namespace kalo::wl

uint32_t GlobalHandleId(HGLOBAL h) { return kalo::wl::isSharedGlobal(h) ? kalo::wl::idOf(h) : 0; }
HGLOBAL GlobalHandleFromId(uint32_t id) {
  return id ? reinterpret_cast<HGLOBAL>(uintptr_t(0xDD00000000000000ull | id)) : nullptr;
}

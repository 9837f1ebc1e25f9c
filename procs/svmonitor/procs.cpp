// The processor and variable lists read from the shared memory, and the two changes the monitor
// makes there: the trace flag of a processor and, for Kill, the sides of its variables. A Kill
// signals nothing until the block's process is proven to be the one that signed on.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <kalo/shvarproc.h>

#include "monitor.h"
#include "plat_kobj.h"
#include "svmonitor.h"
#include "svp_layout.h"

namespace svmon {

namespace {

constexpr uint32_t kShutdown = 512;

// Turns an offset into a pointer, or null when no memory is attached, for 0 (the end of a chain),
// or when the block would reach past the memory's end. With a size of 65536 and a block of 200
// bytes, 65336 is the last offset accepted. It does not check what kind of block lies there; the
// callers compare the eye where they need that.
template <class T>
T* at(uint32_t token) {
  auto* a = static_cast<svp::SvpAnchor*>(abp);
  if (!a || !smp || token == 0 || token + sizeof(T) > a->size) return nullptr;
  return reinterpret_cast<T*>(static_cast<char*>(smp) + token);
}

// The comparison takes in the literal's terminator, so all four bytes of the eye count.
svp::PCB* pcbAt(uint32_t token) {
  svp::PCB* p = at<svp::PCB>(token);
  return p && std::memcmp(p->eye, "PCB", 4) == 0 ? p : nullptr;
}

// Which side of a variable block belongs to the processor.
int sideOf(const svp::SCB* s, uint32_t pcbToken) {
  // A variable block lies in the chains of both its partners, with a separate `next` in each side.
  // Whoever walks a chain needs the right side to find the following block.
  if (s->side[0].pcb == pcbToken) return 0;
  if (s->side[1].pcb == pcbToken) return 1;
  return -1;
}

struct Lock {
  // Remembers whether the lock was really taken, so that the destructor gives back only what is
  // held.
  bool held = smlock() == 0;
  ~Lock() {
    if (held) smunlock();
  }
};

}  // namespace

std::vector<ProcessorEntry> ListProcessors() {
  std::vector<ProcessorEntry> out;
  auto* a = static_cast<svp::SvpAnchor*>(abp);
  if (!a) return out;
  Lock lock;
  uint32_t seen = 0;
  // The count ends the walk if a damaged chain runs in a circle. A token that leads to no
  // processor block ends it too, and the entries found so far are kept.
  for (uint32_t t = a->pcbchain; t && seen < 4096; ++seen) {
    svp::PCB* p = pcbAt(t);
    if (!p) break;
    bool remote = (p->flags & svp::PCB_REMOTE) != 0;
    out.push_back({t, ProcessorText(p->id.proc, p->id.parent, p->id.pparent, remote), p->pid, remote});
    t = p->next;
  }
  return out;
}

std::vector<VariableEntry> ListVariableBlocks(uint32_t pcbToken) {
  std::vector<VariableEntry> out;
  Lock lock;
  svp::PCB* p = pcbAt(pcbToken);
  if (!p) return out;
  uint32_t seen = 0;
  for (uint32_t t = p->scbchain; t && seen < 65536; ++seen) {
    auto* s = at<svp::SCB>(t);
    if (!s) break;
    int side = sideOf(s, pcbToken);
    // A block that names this processor on neither side has no `next` that belongs to this chain,
    // so the walk cannot go on.
    if (side < 0) break;
    out.push_back({t, std::string(s->name, strnlen(s->name, sizeof s->name))});
    t = s->side[side].next;
  }
  return out;
}

std::vector<std::string> ListVariables(uint32_t pcbToken) {
  std::vector<std::string> out;
  for (VariableEntry& v : ListVariableBlocks(pcbToken)) out.push_back(std::move(v.name));
  return out;
}

bool ReadProcessor(uint32_t pcbToken, svp::PCB* out) {
  Lock lock;
  svp::PCB* p = pcbAt(pcbToken);
  if (!p) return false;
  *out = *p;
  return true;
}

bool ReadVariable(uint32_t scbToken, uint32_t pcbToken, svp::SCB* out, int* side) {
  Lock lock;
  auto* s = at<svp::SCB>(scbToken);
  // The eye refuses memory that holds no variable block now, and sideOf refuses a block that
  // belongs to other processors. In both cases *out and *side stay as they were.
  if (!s || std::memcmp(s->eye, "SC", 2) != 0) return false;
  int k = sideOf(s, pcbToken);
  if (k < 0) return false;
  *out = *s;
  *side = k;
  return true;
}

bool ReadValue(uint32_t scbToken, size_t limit, std::vector<uint8_t>* out) {
  Lock lock;
  auto* s = at<svp::SCB>(scbToken);
  auto* a = static_cast<svp::SvpAnchor*>(abp);
  if (!s || !a || !s->place) return false;
  // The smallest of the value's length, the room it has and the caller's limit: 100, 64 and 4096
  // give 64. The reads below therefore stay inside the value's own room.
  size_t n = std::min<size_t>({s->vlen, s->placesize, limit});
  if (s->flags & svp::SCB_BUFFER) {
    // Added in 64 bits, so that a large offset cannot wrap round and pass the test.
    if (s->place + uint64_t(n) > a->size) return false;
    const uint8_t* v = static_cast<const uint8_t*>(smp) + s->place;
    out->assign(v, v + n);
    return true;
  }
  // A value of its own lives in a mapping named by the number the block keeps.
  char name[32];
  std::snprintf(name, sizeof name, "S V PM%u", s->place);
  plat::SharedMap map;
  if (plat::shm_open_existing(plat::kobj_path("s", name), s->placesize, map) != 0) return false;
  // Copied before the mapping is released, since the address is of no use afterwards.
  const auto* v = static_cast<const uint8_t*>(map.addr);
  out->assign(v, v + n);
  plat::shm_unmap(map);
  return true;
}

int ShutdownProcessor(uint32_t pcbToken) {
  svp::PCB* p = pcbAt(pcbToken);
  if (!p) return 1;
  postpcb(p, kShutdown, 0);
  return 0;
}

MemoryStatus ReadMemoryStatus() {
  MemoryStatus m;
  Lock lock;
  const auto* a = static_cast<const svp::SvpAnchor*>(abp);
  if (!a) return m;
  m.procs = a->pcbsinuse, m.vars = a->scbsinuse, m.bytes = a->smused;
  // The limits are signed in the anchor. A negative one is shown as 0; converted directly, -1
  // would appear as 4294967295.
  m.procLimit = uint32_t(std::max<int16_t>(a->parms.procs, 0));
  m.varLimit = uint32_t(std::max<int16_t>(a->parms.vars, 0));
  m.byteLimit = uint32_t(std::max(a->parms.maxsm, 0));
  m.valueLimit = uint32_t(std::max(a->parms.maxsv, 0));
  return m;
}

int ToggleNoTrace(uint32_t pcbToken) {
  Lock lock;
  svp::PCB* p = pcbAt(pcbToken);
  if (!p) return 1;
  p->flags ^= svp::PCB_NOTRACE;
  return 0;
}

std::string OwnFolder() {
  char exe[4096];
  // readlink writes no terminator, so the string is built from the length it returns.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "/";
  std::string s(exe, size_t(n));
  // Keeps the last slash: "/opt/kalo/svmonitor" gives "/opt/kalo/".
  return s.substr(0, s.rfind('/') + 1);
}

int KillProcessor(uint32_t pcbToken, const std::string& programFolder, std::string* why) {
  int pid = 0, proc = 0, parent = 0;
  uint32_t stamp = 0;
  {
    Lock lock;
    svp::PCB* p = pcbAt(pcbToken);
    if (!p) {
      if (why) *why = "the block is no processor's";
      return 1;
    }
    if (p->flags & svp::PCB_REMOTE) return 0;
    // Copied out so that the lock is not held while MayKill looks at the process.
    pid = p->pid, stamp = p->pidstamp, proc = p->id.proc, parent = p->id.parent;
  }
  // Comes before the first change, so a refusal leaves the shared memory and the process as they
  // were.
  if (!MayKill(pid, stamp, programFolder, why)) return 1;
  // The processors it started go first, told to shut down.
  std::vector<uint32_t> children;
  {
    Lock lock;
    auto* a = static_cast<svp::SvpAnchor*>(abp);
    uint32_t seen = 0;
    for (uint32_t t = a->pcbchain; t && seen < 4096; ++seen) {
      svp::PCB* c = pcbAt(t);
      if (!c) break;
      // A child names this processor as its parent and this one's parent as its grandparent. For
      // processor 1002 with parent 1001, that is a block with parent 1002 and pparent 1001.
      if (c->id.parent == proc && c->id.pparent == parent && t != pcbToken) children.push_back(t);
      t = c->next;
    }
  }
  for (uint32_t c : children)
    if (svp::PCB* cp = pcbAt(c)) postpcb(cp, kShutdown, 0);
  {
    Lock lock;
    svp::PCB* p = pcbAt(pcbToken);
    uint32_t seen = 0;
    for (uint32_t t = p ? p->scbchain : 0; t && seen < 65536; ++seen) {
      auto* s = at<svp::SCB>(t);
      if (!s) break;
      int side = sideOf(s, pcbToken);
      if (side < 0) break;
      // Fetched before the side is zeroed, since the link to the following block is in that side.
      uint32_t next = s->side[side].next;
      std::memset(&s->side[side], 0, sizeof s->side[side]);
      t = next;
    }
  }
  SafeTerminateProcess(pid);
  return 0;
}

}  // namespace svmon

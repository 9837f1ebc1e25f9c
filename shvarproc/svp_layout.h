// Byte layout of the shared memory "S V P AB" and of the trace section. The monitor maps
// the same memory, so every field keeps its offset and width; links are 32-bit tokens
// (offsets from the mapping base) and process-local handles are 32-bit handle numbers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kalo/shvarproc.h"

namespace svp {

using tok_t = uint32_t;

constexpr uint32_t kAnchorSize = 880;
constexpr uint32_t kPcbSize = 164;
constexpr uint32_t kScbSize = 600;
constexpr uint32_t kElemSize = 20;
constexpr uint32_t kBufSize = 1024;
constexpr uint32_t kBufCount = 200;
constexpr uint32_t kFixedSize = 205680;  // anchor + 200 buffers
constexpr uint32_t kBufPoolBytes = kBufSize * kBufCount;
constexpr uint32_t kPendingLines = 50;
constexpr uint32_t kLineSize = 360;

struct SvpParmsBlock {
  int16_t procs;
  int16_t vars;
  int32_t maxsm;
  int32_t maxsv;
  int32_t notrace[51];
};

struct SvpAnchor {
  char eye[4];     // "SVP"
  uint32_t size;   // total mapping size; 0 while uninitialised
  tok_t pcbchain;  // signed-on PCBs, newest first
  tok_t scbchain;  // SCBs in use, newest first
  tok_t freepcb;
  tok_t freescb;
  tok_t freequeue;
  tok_t freebuf;
  uint32_t monstamp;  // start stamp of monpid (peerstamp, tcpstamp: of peerpid, tcppid),
  uint32_t ipaddr;    // so that a reused process id is never taken for the companion
  char userid[8];
  int32_t monpid;
  int32_t peerpid;
  int32_t tcppid;
  uint16_t port;
  char porttext[10];
  uint32_t flags;
  uint32_t peerstamp;
  uint32_t tcpstamp;
  uint32_t osncounter;
  uint32_t nprocs;
  SvpParmsBlock parms;
  uint32_t pcbsinuse;
  uint32_t scbsinuse;
  uint32_t smused;
  uint32_t nprocesses;
  uint32_t mapcounter;
  uint32_t evcounter;
  uint32_t rq_kind;
  tok_t rq_side;
  tok_t rq_scb;
  uint32_t rq_result;
  char rq_event[20];
  char profile[256];
  char logfile[256];
};

struct PCB {
  char eye[4];  // "PCB"
  tok_t next;
  tok_t prev;
  tok_t qlast;
  tok_t qfirst;
  tok_t scbchain;
  ProcId id;
  uint32_t crypt;
  uint32_t cryptlib;
  tok_t qowner;
  uint32_t evhandle;
  uint32_t evmask;
  uint32_t monword;
  uint32_t argv;  // not usable outside the owning process; kept 0 (see svp_state.cpp)
  int32_t argc;
  int32_t pid;
  int32_t pending;
  uint32_t pidstamp;  // start stamp of process pid: a reused pid is never taken for it
  uint32_t flags;
  uint32_t socket;
  uint32_t sockevent;
  char evname[20];
  char sockevname[24];
};

struct SCBSIDE {
  char eye[4];  // "USR"
  tok_t pcb;
  tok_t next;  // next SCB in this processor's chain
  tok_t qlast;
  tok_t qfirst;
  uint32_t flags;
  uint32_t userword;
  tok_t qowner;
  uint32_t evhandle;
  uint32_t partnerev;
  int32_t pid;
  uint32_t maphandle;
  uint32_t mapview;  // the view address does not fit; the handle above finds it
  uint32_t socket;
  uint32_t sockevent;
  uint16_t acv;
  int16_t state;
  char evname[20];
  char sockevname[20];
};

struct SCB {
  char eye[4];  // "SCB" / "SCF"
  tok_t next;
  tok_t prev;
  SCBSIDE side[2];
  ProcId offeredto;
  int16_t coupling;
  int16_t writing;  // 1 from a Pre-Spec to its Specify: the value may be half written
  tok_t lockholder;
  uint32_t flags;
  int32_t osn;
  uint32_t place;
  uint32_t reserved280;
  uint32_t placesize;
  uint32_t vlen;
  char reserved292[12];
  tok_t remotescb;
  uint32_t remoteaddr;
  uint16_t remoteport;
  uint16_t reserved314;
  uint32_t stalemap;
  char reserved320[24];
  char name[256];
};

struct EventElement {
  tok_t prev;  // free: next free element
  tok_t next;
  uint32_t code;
  tok_t scb;
  int32_t osn;
};

struct SystemGl {
  uint32_t window;
  uint32_t reserved;
  char message[kLineSize];
  char pending[kPendingLines][kLineSize];
  uint32_t flushed;
};

// Anchor flags
constexpr uint32_t AB_COMPANIONS = 0x01, AB_TCPIP = 0x02, AB_TRACE = 0x04, AB_FRESHSPACE = 0x08, AB_LOG = 0x10,
                   AB_MONSTARTED = 0x20, AB_TCPSTARTED = 0x40;
// PCB flags
constexpr uint32_t PCB_REMOTE = 0x01, PCB_NOEVENTS = 0x04, PCB_USER = 0x08, PCB_NOTRACE = 0x10, PCB_BIT29 = 0x20;
// SCB flags
constexpr uint32_t SCB_INA = 0x01, SCB_MARK = 0x02, SCB_IDSENT = 0x04, SCB_LOCKREFUSED = 0x08, SCB_SHARESENT = 0x10,
                   SCB_STALEB = 0x20, SCB_BUFFER = 0x40, SCB_FAMILY = 0x80;
// Side flags
constexpr uint32_t SIDE_OWNEVENT = 0x01, SIDE_REMOTE = 0x02, SIDE_OPENED = 0x04, SIDE_NOEVENTS = 0x10,
                   SIDE_COUNTED = 0x20, SIDE_NORENEW = 0x40;

#define SVP_LAYOUT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f)
SVP_LAYOUT(SvpParmsBlock, vars, 2);
SVP_LAYOUT(SvpParmsBlock, maxsm, 4);
SVP_LAYOUT(SvpParmsBlock, maxsv, 8);
SVP_LAYOUT(SvpParmsBlock, notrace, 12);
static_assert(sizeof(SvpParmsBlock) == 216);
SVP_LAYOUT(SvpAnchor, size, 4);
SVP_LAYOUT(SvpAnchor, freebuf, 28);
SVP_LAYOUT(SvpAnchor, monstamp, 32);
SVP_LAYOUT(SvpAnchor, ipaddr, 36);
SVP_LAYOUT(SvpAnchor, userid, 40);
SVP_LAYOUT(SvpAnchor, monpid, 48);
SVP_LAYOUT(SvpAnchor, tcppid, 56);
SVP_LAYOUT(SvpAnchor, port, 60);
SVP_LAYOUT(SvpAnchor, porttext, 62);
SVP_LAYOUT(SvpAnchor, flags, 72);
SVP_LAYOUT(SvpAnchor, peerstamp, 76);
SVP_LAYOUT(SvpAnchor, tcpstamp, 80);
SVP_LAYOUT(SvpAnchor, osncounter, 84);
SVP_LAYOUT(SvpAnchor, nprocs, 88);
SVP_LAYOUT(SvpAnchor, parms, 92);
SVP_LAYOUT(SvpAnchor, pcbsinuse, 308);
SVP_LAYOUT(SvpAnchor, scbsinuse, 312);
SVP_LAYOUT(SvpAnchor, smused, 316);
SVP_LAYOUT(SvpAnchor, nprocesses, 320);
SVP_LAYOUT(SvpAnchor, mapcounter, 324);
SVP_LAYOUT(SvpAnchor, evcounter, 328);
SVP_LAYOUT(SvpAnchor, rq_kind, 332);
SVP_LAYOUT(SvpAnchor, rq_result, 344);
SVP_LAYOUT(SvpAnchor, rq_event, 348);
SVP_LAYOUT(SvpAnchor, profile, 368);
SVP_LAYOUT(SvpAnchor, logfile, 624);
static_assert(sizeof(SvpAnchor) == kAnchorSize);
SVP_LAYOUT(PCB, qlast, 12);
SVP_LAYOUT(PCB, scbchain, 20);
SVP_LAYOUT(PCB, id, 24);
SVP_LAYOUT(PCB, crypt, 64);
SVP_LAYOUT(PCB, qowner, 72);
SVP_LAYOUT(PCB, evhandle, 76);
SVP_LAYOUT(PCB, evmask, 80);
SVP_LAYOUT(PCB, monword, 84);
SVP_LAYOUT(PCB, argv, 88);
SVP_LAYOUT(PCB, pid, 96);
SVP_LAYOUT(PCB, pending, 100);
SVP_LAYOUT(PCB, pidstamp, 104);
SVP_LAYOUT(PCB, flags, 108);
SVP_LAYOUT(PCB, socket, 112);
SVP_LAYOUT(PCB, evname, 120);
SVP_LAYOUT(PCB, sockevname, 140);
static_assert(sizeof(PCB) == kPcbSize);
SVP_LAYOUT(SCBSIDE, pcb, 4);
SVP_LAYOUT(SCBSIDE, flags, 20);
SVP_LAYOUT(SCBSIDE, qowner, 28);
SVP_LAYOUT(SCBSIDE, partnerev, 36);
SVP_LAYOUT(SCBSIDE, pid, 40);
SVP_LAYOUT(SCBSIDE, maphandle, 44);
SVP_LAYOUT(SCBSIDE, socket, 52);
SVP_LAYOUT(SCBSIDE, acv, 60);
SVP_LAYOUT(SCBSIDE, state, 62);
SVP_LAYOUT(SCBSIDE, evname, 64);
SVP_LAYOUT(SCBSIDE, sockevname, 84);
static_assert(sizeof(SCBSIDE) == 104);
SVP_LAYOUT(SCB, side, 12);
SVP_LAYOUT(SCB, offeredto, 220);
SVP_LAYOUT(SCB, coupling, 260);
SVP_LAYOUT(SCB, writing, 262);
SVP_LAYOUT(SCB, lockholder, 264);
SVP_LAYOUT(SCB, flags, 268);
SVP_LAYOUT(SCB, osn, 272);
SVP_LAYOUT(SCB, place, 276);
SVP_LAYOUT(SCB, placesize, 284);
SVP_LAYOUT(SCB, vlen, 288);
SVP_LAYOUT(SCB, remotescb, 304);
SVP_LAYOUT(SCB, remoteport, 312);
SVP_LAYOUT(SCB, stalemap, 316);
SVP_LAYOUT(SCB, name, 344);
static_assert(sizeof(SCB) == kScbSize);
static_assert(sizeof(EventElement) == kElemSize);
SVP_LAYOUT(SystemGl, message, 8);
SVP_LAYOUT(SystemGl, pending, 368);
SVP_LAYOUT(SystemGl, flushed, 18368);
static_assert(sizeof(SystemGl) == 18372);
#undef SVP_LAYOUT

// Mapping size for the given capacity.
constexpr uint32_t mapping_size(int procs, int vars) {
  return kFixedSize + kPcbSize * static_cast<uint32_t>(procs) + 660u * static_cast<uint32_t>(vars);
}

}  // namespace svp

// Interpreter instance, workspace heap and object layouts.
//
// Everything that lies inside the heap (blocks, the reference table, the symbol table, the
// execution stack) is part of the saved-workspace format: fields are little-endian and 32 bits
// wide, and objects refer to each other by reference index (ri) and by offsets from the heap
// base, never by address. Records that only live in the process (PMR, PerTerm, Descriptor) keep
// native pointers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <atomic>

#include "numtext.h"

namespace kalo {

// ---- object types -------------------------------------------------------------------------
enum : uint8_t {
  XB = 0, XI = 1, XF = 2, XMX = 3, XC = 4, XCL = 5, XAPV = 6, XPTR = 7, XD = 8, XD2 = 9,
  XTWA = 11, XVE = 12, XSE = 13, XERR = 16, XSYN = 17, XXFN = 18, XXQ = 19, XHDR = 20,
  XLOC = 30, XLAB = 31, XCDS = 32, XSPC = 33, XDFS = 64, XDFD = 65, XFNA = 66, XOPM = 67,
  XOPD = 68, XVRA = 69, XUNR = 70, XST = 80, XRT = 81, XSTK = 82, XUNTYPED = 255
};

// Message numbers used by the core.
enum : int {
  MSG_INTERRUPT = 1, MSG_SYSTEM_ERROR = 2, MSG_WS_FULL = 3, MSG_SYSTEM_LIMIT = 4,
  MSG_SYNTAX = 5, MSG_VALUE = 6, MSG_SYSVAR = 7, MSG_VALENCE = 8, MSG_RANK = 9, MSG_LENGTH = 10,
  MSG_DOMAIN = 11, MSG_INDEX = 12, MSG_AXIS = 13, MSG_CLEAR_WS = 20,
  MSG_NONCE = 38   // a primitive or service that is not built yet; shown as NONCE ERROR
};

// Storage return codes: low twelve bits are the message number.
enum : int { ST_DONE = 4096, ST_DAMAGED = 4098, ST_FULL = 4099 };

// Trace switches of the instance.
enum : int32_t {
  TR_SERVICE = 0x01, TR_FREE = 0x02, TR_PRIMITIVE = 0x04, TR_SYNTAX = 0x08, TR_SLOP = 0x10,
  TR_NAMESPACE = 0x20, TR_CHECK = 0x100
};

// The 16-byte header that starts every heap block.
struct MEntry {
  int32_t owner;   // owning ri, -1 for a free (or pending) block
  uint32_t size;   // block size, multiple of 16
  int32_t nelm;    // element count
  uint8_t type;
  uint8_t rank;
  uint8_t flag1;
  uint8_t flag2;
  int32_t* dims() { return reinterpret_cast<int32_t*>(this + 1); }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1) + 4 * rank; }
};
static_assert(sizeof(MEntry) == 16);

// One entry of the reference table.
struct RiEntry {
  int32_t off;    // in use: offset of the block from AM; unused: next unused ri
  int32_t count;  // 0 unused, -1 permanent
  int32_t size;
  int32_t flags;
};
static_assert(sizeof(RiEntry) == 16);

constexpr int kRiHeader = 48;        // reference table: header + 32 zero bytes
constexpr int kClearRiEntries = 256;
constexpr int kRiGrowEntries = 1024;
constexpr int kClearSymSize = 2048;
constexpr int kClearStackSlots = 128;
constexpr int kReserve = 256;        // never handed out in ordinary mode

// Argument and result work record of the primitives.
struct alignas(8) Descriptor {
  int32_t first;
  int32_t stacksize;
  int32_t hdrsize;
  int32_t runidx;    // -1: the inline area holds the whole data
  int32_t ri;
  int32_t nelm;
  uint8_t type;
  uint8_t rank;
  uint8_t flag[2];
  int32_t dims[64];
  int32_t word;
  uint8_t data[32768];
};
static_assert(sizeof(Descriptor) == 33056);
static_assert(offsetof(Descriptor, flag) == 26);

// The syntax analyser's working state (also copied into stack elements).
struct SyntaxState {
  int32_t cur;
  uint8_t cur_kind, cur_valence, cur_mark, state;
  uint8_t mode;
  uint8_t pad[3];
  int32_t strand, left, lop, op, fn, right;
  uint8_t strand_mark, left_mark, lop_mark, op_mark, fn_mark, right_mark;
  uint8_t pad2[2];
  int32_t call_pos;
  int32_t zero;
};
static_assert(sizeof(SyntaxState) == 52);

struct PMR;

// Per-terminal record.
enum : uint8_t {
  SF_STATUS = 0x01, SF_WSNAME = 0x02, SF_ATTENTION = 0x04, SF_INTERRUPT = 0x08,
  SF_EVENTS = 0x10, SF_QUIET = 0x40, SF_PIPED = 0x80
};
enum : uint8_t { EF_SAVE_CONTINUE = 0x40, EF_END = 0x80 };
struct PerTerm {
  PMR* inst;
  int16_t deflib;
  int16_t mode;                    // 0 console, 1 session manager, 2 piped
  std::atomic<uint8_t> flags;      // SF_*; written by signal handlers
  std::atomic<uint8_t> endflags;   // EF_*
  int32_t starticks, cpuadj, keying;
};

// Identification of a processor the instance signed on (kept in the instance; see svplink.h).
struct SignOn {
  int32_t proc, parent, grand;
  bool on;
  uint32_t pcbtoken, evtoken;      // as the sign-on returned them
};

struct HandlerSave;
struct ContextMemo;

// Interpreter instance.
struct PMR {
  int32_t stlimit;
  int32_t wsmax, wsinit, wsstep;
  int32_t tokmask;
  uint8_t state;                   // bit 0 ready, bit 1 CONTINUE save under way
  const uint8_t* msgs[37];         // message n at slot n-1 (length-prefixed)
  uint8_t* cmdnames;               // section 1
  uint8_t* msgsection;             // section 2, which msgs point into
  uint8_t sysletters[24];          // two letters per settable variable, in entry order (⎕SVE, ⎕NLT as SV NL)
  uint8_t evalprompt[10];
  uint8_t clearfc[6];

  // heap
  uint8_t* AM;
  uint8_t* ALM;
  uint8_t* AHM;
  size_t reserved;                 // bytes of address space reserved at AM
  PerTerm* pt;
  uint8_t* linebuf;
  uint8_t* pending;                // pending result block
  HandlerSave* hsave;
  int32_t context;
  char* nltname;                   // option nlt; "" for the internal texts
  void* rtmodule;                  // run-time library data while held
  const uint8_t* rtimage;
  uint32_t rtimagelen;
  int32_t trace;
  uint8_t* curline;
  int32_t curlinelen;
  uint8_t hostflag;
  uint8_t piinst;
  uint8_t partnerreq;
  double systz;
  int32_t defpw;
  SyntaxState syn;
  int argc;
  char** argv;
  bool ownargv;
  int32_t sizehold;
  int32_t runlx;
  uint8_t* startupmsgs;            // section 3
  int32_t stacked, p101vars;
  SignOn user, p1, p101;
  int32_t sessvar;
  char* shell;
  // input ring of processor 101
  int32_t ringfront, ringback, ringcap;
  uint8_t* ring;
  void* console;                   // console state of the host services (hostserv.cpp)
  int exitsignal;                  // a terminating signal ended the session

  // heap anchors and reference table
  uint8_t* eolmark;
  uint8_t* tempmark;
  uint8_t* codeptr;
  uint32_t gcount;
  uint8_t* AREF;
  uint8_t* AST;
  uint8_t* ASTK;
  int32_t AREFS, AREFP;
  int32_t stacktop;
  bool reservefree;
  bool quietalloc;
  int32_t temps[8];
  int32_t keptri;
  // Large free blocks below the top, reused before fresh pages are touched (offset 0: none),
  // and the blocks placed in them while the temporaries mark stood at holemark.
  int32_t holeoff[4];
  uint32_t holesize[4];
  int32_t holeri[4], holeat[4];
  uint8_t* holemark[4];

  // system-variable caches
  int16_t pw;
  uint8_t pp, io;
  double ct, rl;
  uint8_t fc[6];

  // number text and the display of arrays (display.h)
  NumTextState num;
  uint8_t dispmode;                // DM_*
  uint8_t dispflags;               // DF_*
  int32_t outcol;                  // characters on the session line since its last line end

  // name scanning and conversion
  int32_t scanlen, scanword;
  uint8_t srctype, tgttype;
  uint8_t natchars;                // ⎕AF maps national four-byte codes
  uint8_t outclass;

  // last error (the full state indicator comes with the analyser)
  int32_t errnum, errdetail;
  int32_t cpucheck;                // processor clock at the last CpuTime

  uint32_t handle;                 // program-interface handle
  Descriptor* left;
  Descriptor* right;
  Descriptor* result;
  Descriptor* work;

  // syntax analyser and primitive dispatch
  int32_t lineri;                  // the current line's token string (0 none)
  int32_t tokoff;                  // offset of the current token in its block
  uint8_t lastmark;                // character of the last reduction (← after an assignment)
  uint8_t execflags;               // XF_*
  uint8_t valence;                 // of the current call: 0 niladic, 1, 2
  uint8_t retrytype;
  uint8_t derivedpending;
  int32_t calledfn;
  int32_t axisgiven, axisri, axis1;
  double axisreal;
  int32_t resultri;
  uint8_t primdone;                // the entry has finished its call (FinishPrimitiveReturn)
  int32_t xq15count;
  int32_t stmtstart;               // offset of the statement start being executed
  int32_t lastvalue;               // value of the last unassigned statement (counted; 0 none)

  // number scanner of the transfer-form reader
  double numvalue, numvalue2;      // the value (an int32 in its first bytes for an integer); imaginary part
  int32_t numscale, numexp;
  uint8_t numexpseen, numkind, numstatus;

  // error state (errors.cpp): the recorded event, its ⎕EM matrix, the ⎕ES text and event type
  int32_t et[2];
  int32_t emri;
  int32_t esri;
  int32_t eset[2];
  uint8_t errflags;                // ER_*
  // FindErrorContext's answers for the stack's lower elements 1..ctxknown (errors.cpp), so that
  // a deep stack is not walked again on every call; whatever removes elements lowers ctxknown.
  ContextMemo* ctxmemo;
  int32_t ctxknown;
};
enum : uint8_t { ER_HANDLING = 0x01, ER_SUSPENDED = 0x02, ER_ES = 0x04 };
enum : uint8_t { XF_EXECUTE = 0x01, XF_DEFLINE = 0x02, XF_ASSIGNED = 0x04, XF_RETURN = 0x08, XF_IMMBRANCH = 0x10 };

inline int32_t* W32(uint8_t* p, int off) { return reinterpret_cast<int32_t*>(p + off); }
inline uint32_t round16(uint32_t n) { return (n + 15u) & ~15u; }
inline MEntry* Blk(uint8_t* p) { return reinterpret_cast<MEntry*>(p); }
inline RiEntry* RiEnt(PMR* pm, int32_t r) {
  return reinterpret_cast<RiEntry*>(pm->AREF + kRiHeader) + r;
}
inline uint8_t* RiAddr(PMR* pm, int32_t r) { return pm->AM + RiEnt(pm, r)->off; }

// ---- errors -------------------------------------------------------------------------------
// An error never returns: SignalError records it, releases the failed operation's temporaries
// and throws AplSignal, which unwinds (running destructors) to the innermost recovery point: a
// try block that owns the re-entry code. Recovery points are the session loop, kaloterm, each
// kalopi request and (later) the analyser.
struct AplSignal {
  int reentry;   // 1: next input line; 2: end the session
  int msg;
  int detail;
  bool shown = false;   // the message and the failing line are already on the session
  bool reset = false;   // a damaged state: the recovery point makes the workspace clear
  // Caught by ⎕EA, ⎕EC or ⎕ input, whose line is now the live state: the analyser goes on with
  // this re-entry code (-1: not caught).
  int resume = -1;
};
[[noreturn]] void SignalError(PMR* pm, int msg, int detail);
[[noreturn]] void AbortSession(PMR* pm);

// ---- heap (heap.cpp) ----------------------------------------------------------------------
uint8_t* CommitHeap(PMR* pm, uint32_t bytes);
void ReleaseHeap(PMR* pm);
int SetWorkspaceSize(PMR* pm, int64_t bytes);
uint8_t* GETSPACE(PMR* pm, int64_t n);
// Blocks this large are placed in a freed block of the same size or more when one is known:
// replacing a large array otherwise walks the heap through fresh pages, and the kernel's zeroing
// of those pages costs more than the primitive.
constexpr uint32_t kBigHole = 1u << 20;
// Whether GETSPACE(n) takes a small block from the top at once: it then neither collects, grows
// the reference table nor fails.
inline bool SmallBlockFits(PMR* pm, int64_t n) {
  if (n < 0 || n >= kBigHole || pm->reservefree || pm->AREFP > pm->AREFS - 5 || (pm->trace & TR_FREE)) return false;
  uint32_t c = n < 16 ? 16u : round16(uint32_t(n));
  return uint64_t(pm->ALM - pm->AM) + c + kReserve <= uint64_t(pm->AHM - pm->AM);
}
int GET(PMR* pm, Descriptor* d, int32_t ri);
int Alget(PMR* pm, uint32_t n, uint8_t** out);
int XPND(PMR* pm, uint8_t* b, uint8_t** out, uint32_t extra);
uint8_t* SHORTEN(PMR* pm, int32_t ri, uint32_t size);
void GCOL(PMR* pm);
int GcolRc(PMR* pm);
int EnsureSpace(PMR* pm, int64_t n);
void FreeTrace(PMR* pm, const char* fmt, ...);
// Cuts the tail [from, from+len) of a block off: lowers ALM when it is the top, else leaves a free block.
void CutOrFree(PMR* pm, uint8_t* from, uint32_t len);
void ForgetHoles(PMR* pm);                         // after the heap was rebuilt or compacted
void FreeContextMemo(PMR* pm);                     // errors.cpp; with the heap
void ReleaseHoleTemporaries(PMR* pm);              // the part of ReleaseTemporaries below the mark

// ---- reference table (refs.cpp) -----------------------------------------------------------
int32_t RiTakeSlow(PMR* pm, int32_t ri, uint8_t* block);
void RiRelease(PMR* pm, int32_t ri);
void RiDropSlow(PMR* pm, int32_t ri);
// One more reference; with a block, binds an unused ri to it.
inline int32_t RiTake(PMR* pm, int32_t ri, uint8_t* block) {
  if (!block && ri > 0 && ri < pm->AREFS) {
    RiEntry* e = RiEnt(pm, ri);
    if (e->count > 0) return ++e->count;
  }
  return RiTakeSlow(pm, ri, block);
}
// Releases one reference; the last one frees the block and what it holds.
inline void RiDrop(PMR* pm, int32_t ri) {
  if (ri > 0 && ri < pm->AREFS) {
    RiEntry* e = RiEnt(pm, ri);
    if (e->count > 1) {
      --e->count;
      return;
    }
  }
  RiDropSlow(pm, ri);
}
int32_t RiCount(PMR* pm, int32_t ri);
int EXPANDRI(PMR* pm);
int ExpandRiRc(PMR* pm, int32_t* out);
int BindRI(PMR* pm, int32_t ri, uint8_t* block);
void SwapRI(PMR* pm, int32_t a, int32_t b);
// The block of a counted reference that lies in the heap and names it as owner, else null.
// Inline: system variables are read through it on every primitive call.
inline uint8_t* ObjectByRI(PMR* pm, int32_t r) {
  if (r <= 0 || r >= pm->AREFS) return nullptr;
  RiEntry* e = RiEnt(pm, r);
  if (e->count < 1) return nullptr;
  uint8_t* b = pm->AM + e->off;
  if (b > pm->AREF && b < pm->AREF + 16 * int64_t(pm->AREFS)) return nullptr;
  if (b < pm->AM || b > pm->ALM - 32) return nullptr;
  if (Blk(b)->owner != r) return nullptr;
  return b;
}
int RegisterTemp(PMR* pm, int32_t ri);
void ReleaseTempSlot(PMR* pm, int slot);
void ReleaseTemporaries(PMR* pm);
// An error releases the failed operation's temporaries before the C++ frames of that operation
// have unwound, and their guards drop whatever reference index they still hold that looks alive.
// The indexes freed from free-list head `head` on are therefore kept out of use until the next
// error or the recovery point has been reached (ReleaseErrorQuarantine), so the error's own
// objects never take one of them.
void QuarantineFreedIndexes(PMR* pm, int32_t head);
void ReleaseErrorQuarantine(PMR* pm, bool reuse = true);
void BuildClearHeap(PMR* pm);                     // reference table, symbol table, stack

// ---- instance (instance.cpp) --------------------------------------------------------------
PMR** CurrentInstanceSlot();
int OptionEquals(const char* value, const char* word);
int64_t ParseSizeValue(const char* text);
int ParseWorkspaceSizes(const char* text, PMR* pm);

}  // namespace kalo

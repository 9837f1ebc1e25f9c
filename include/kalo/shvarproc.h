// The shared variable processor (libshvarproc.so / libshvarlocal.so).
//
// Handles and tokens here are 32-bit numbers: tokens are offsets into the shared memory,
// event tokens are handle numbers valid only in the process that received them.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Identification of a processor (40 bytes, also laid out like this in shared memory).
typedef struct ProcId {
  int32_t pparent;  // parent's parent processor number
  int32_t parent;   // parent processor number
  int32_t proc;     // processor number
  uint32_t addr;    // machine address (IPv4, host byte order); -1 in an offer: any
  char reserved16[8];
  char userid[8];  // blank-padded; "*" first in an offer: any user
  char reserved32[8];
} ProcId;

// Sign-on / sign-off block.
typedef struct Prb {
  int16_t func;  // 1 sign on, 2 sign off
  int16_t rc;
  int16_t reason;
  ProcId id;
  uint32_t monword;
  uint32_t evmask;
  uint32_t evtoken;   // out
  uint32_t pcbtoken;  // out at sign-on, in at sign-off
  uint32_t socket;
  uint32_t sockevent;
  char** argv;
  int32_t argc;
  uint32_t reserved;
  uint32_t flags;
  char sockevname[32];
} Prb;

// Event block.
typedef struct Erb {
  int16_t code;
  int16_t rc;
  int16_t reason;
  uint32_t userword;
  uint32_t evtoken;
  uint32_t pcbtoken;
  uint32_t scbtoken;
  int32_t osn;
  int32_t timeout;  // ms; -1 for ever, 0 only look
  uint32_t evcode;
  uint32_t flags;  // 1: discard the rest of the queue
  char reserved[16];
} Erb;

// Request block.
typedef struct Srb {
  uint16_t req;
  int16_t rc;
  int16_t reason;
  uint32_t userword;
  uint32_t evtoken;
  int32_t pcbtoken;
  uint32_t scbtoken;
  ProcId partner;
  int32_t osn;
  int32_t vlen;
  void* vaddr;
  uint32_t remotescb;
  uint16_t acv;
  int16_t state;
  int16_t coupling;
  uint32_t flags;
  uint32_t socket;
  uint32_t sockevent;
  char sockevname[32];
  char name[256];
} Srb;

// Request codes.
enum {
  SVP_SCAN = 3,
  SVP_SHARE = 4,
  SVP_SEEACV = 5,
  SVP_SETACV = 6,
  SVP_REFERENCE = 7,
  SVP_SPECIFY = 8,
  SVP_LOCK = 10,
  SVP_RELEASE = 11,
  SVP_RETRACT = 12,
  SVP_STATE = 13,
  SVP_PREREF = 15,
  SVP_PRESPEC = 16,
  SVP_GETTOKEN = 19
};
// Event codes.
enum {
  SVE_OFFEREX = 1,
  SVE_ACCEPTED = 2,
  SVE_MEMAVAIL = 4,
  SVE_RETRACTED = 8,
  SVE_SETACV = 16,
  SVE_SPEC = 32,
  SVE_REF = 64,
  SVE_FAILSPEC = 128,
  SVE_FAILREF = 256,
  SVE_SHUTDOWN = 512,
  SVE_RELEASE = 1024,
  SVE_QSVE = 2048
};
// Sign-on flags.
enum {
  PRB_OFFERSWAITING = 0x1,
  PRB_NOEVENTS = 0x4,
  PRB_NOTRACE = 0x8,
  PRB_CONDITIONAL = 0x10000000,
  PRB_BIT29 = 0x20000000,
  PRB_IDSENT = 0x40000000
};
#define PRB_USER 0x80000000u

int svpp(Prb* prb);
int svpe(Erb* erb);
int svps(Srb* srb);
int svpc(void);
int svselect(uint32_t* tokens, int count, int timeout);
int postpcb(void* pcb, uint32_t code, uint32_t scb);

// Texts of return codes, reasons and events as written in trace lines.
const char* svprctext(int rc);
const char* svpreasontext(int reason);
const char* svpeventtext(uint32_t code);

// Lock, events and trace.
int reqsem(uint32_t handle, int ms);
int relsem(uint32_t handle);
int smlock(void);
int smunlock(void);
int smattch(int pid);
int getesem(uint32_t* handle, const char* name);
int openesem(uint32_t* handle, const char* name);
int setesem(uint32_t handle);
int resesem(uint32_t handle);
int freeesem(uint32_t handle);
void svpqmsg(const char* line);
int svptrset(const char* word);
int getuser(char* user8);
void svpcheck(void* anchor);
void svsleep(int ms);

// Process services. The program of processor n is "proc<n>", found in the program's own
// directory or on PATH; getpname writes its path into a buffer of 255 characters and returns 0,
// or the error (ENOENT not found, ENAMETOOLONG). apstart starts a program with
// "-id proc,parent,pparent" and the words argv[1..argc-1] less -id, -hostwin, -svptrace and
// -svplisten (each with the word after it); returns 0, 1 (no memory) or the error of the start.
int getpname(const ProcId* id, char* path);
int apstart(const char* path, int proc, int parent, int pparent, int argc, char** argv);
// Starts the TCP/IP companion programs with the svplisten word; marks them as started by the
// library when asked. Returns 0 or the error. StopTcp ends them; returns 0.
int StartTcp(const char* word, int by_library);
int StopTcp(void);
// Asks process pid to run its own exit routine (it ends with exit code 0, its detach signing
// off what it left); a process without this library is sent SIGTERM. 1 when asked, 0 when there
// is no such process.
int SafeTerminateProcess(int pid);
// Loads library `lib` (".so" added when the name has no extension; looked up like a program)
// and finds routine `rtn` in it. 0 with the routine and the library handle (release it with
// dlclose), or ENOENT (no library), ELIBBAD (it cannot be loaded), ENOSYS (no such routine).
int loaddllrtn(const char* rtn, const char* lib, void** addr, void** handle);

// Attach and detach. Requests attach on first use; svpattach lets a program (the monitor)
// attach without a request. Returns 1 when the shared memory is mapped, else 0.
int svpattach(void);
void svpdetach(void);
// A program with a loop of its own (the monitor) ends itself when another process asks it to:
// `ask` is then called, on a thread of the processor's, in place of exit. A null `ask` restores
// the exit.
void svpexithandler(void (*ask)(void));

// This process's view of the shared memory (null before attach or after a failed one).
extern void* abp;
extern void* smp;
// The trace section shared by every process of the user: the monitor's window number and the
// current line. Pointers here because the section is a shared mapping, not a data segment.
// While *SVPTraceWindow is non-zero, each line is handed over by setting the auto-reset event
// "SVPTRACE REQ"; the monitor reads SVPTraceMessage and sets "SVPTRACE ACK". A monitor that
// does not answer within a second loses the line rather than stalling the sender.
extern uint32_t* SVPTraceWindow;
extern char* SVPTraceMessage;

#ifdef __cplusplus
}
#endif

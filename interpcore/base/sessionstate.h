// The instance's session: the line being read, the input ring of processor 101, the identities it
// signed on with at the shared variable processor (svplink.h) and the active workspace's name.
// Its terminal record is the instance's own (pmr.h), which interrupt polls read.
#pragma once
#include <cstdint>

namespace kalo {

// Identification of a processor the instance signed on.
struct SignOn {
  int32_t proc, parent, grand;
  bool on;
  uint32_t pcbtoken, evtoken;  // as the sign-on returned them
};

struct SessionState {
  uint8_t* linebuf;
  uint8_t* curline;
  int32_t curlinelen;
  uint8_t evalprompt[10];
  uint8_t hostflag;
  uint8_t piinst;
  uint8_t partnerreq;
  int32_t stacked, p101vars;
  SignOn user, p1, p101;
  int32_t sessvar;
  char* shell;
  // input ring of processor 101
  int32_t ringfront, ringback, ringcap;
  uint8_t* ring;
  void* console;   // console state of the host services (hostserv.cpp)
  void* fndef;     // the definition work area (system/fndef.cpp)
  int exitsignal;  // a terminating signal ended the session
  // The active workspace: its name (empty for a clear workspace) and library number; the flag
  // tells the session manager that the name changed.
  char wsid[249];
  int16_t wslib;
  uint8_t wsidchanged;
  uint8_t afterload;  // a load made at the recovery point still owes FinishLoad
  // The file name of a save's temporary ("#" or empty until first use) and the count of work
  // directories that make "$" names resolve in the home directory.
  char tempname[48];
  int32_t workdirs;
  double svedeadline;  // ⎕SVE's deadline, milliseconds of the steady clock
  // The external editor program )EDITOR chose (owned; null: the line editor), and whether the
  // lines of defined functions are charged with their processor time (⌶ 24).
  char* editorprog;
  uint8_t linetiming;
  void* sessio;  // the session manager connection (sessio.cpp), or null
};

}  // namespace kalo

// The interpreter instance record and the per-terminal record. Both live only in the process and
// keep native pointers; the instance record is cleared bytewise when it is made. Each part of the
// instance lives in a sub-record of its own header, and a file that only passes the record along
// includes fwd.h. The heap and the analyser's call state are embedded; every other part is an
// object of its own beside the record, which holds it by pointer, so a change to one part rebuilds
// only the files that read it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "analyserstate.h"
#include "fwd.h"
#include "heapstate.h"

namespace kalo {

// The diagnostic option word of the instance: trace switches in the low byte, check options in
// the second (the program interface reads and sets both bytes as they stand).
enum : int32_t {
  TR_SERVICE = 0x01,
  TR_STMT = 0x02,
  TR_PRIMITIVE = 0x04,
  TR_SYNTAX = 0x08,
  TR_FREE = 0x10,
  TR_NAMESPACE = 0x20,
  TR_TRACES = 0xFF,
  TR_CHECK = 0x100,
  TR_CHECKALL = 0x200,
  TR_SLOP = 0x800
};

// Per-terminal record.
enum : uint8_t {
  SF_STATUS = 0x01,
  SF_WSNAME = 0x02,
  SF_ATTENTION = 0x04,
  SF_INTERRUPT = 0x08,
  SF_EVENTS = 0x10,
  SF_QUIET = 0x40,
  SF_PIPED = 0x80
};
enum : uint8_t { EF_OUTPUT_MODE = 0x04, EF_SAVE_CONTINUE = 0x40, EF_END = 0x80 };
struct PerTerm {
  PMR* inst;
  int16_t deflib;
  int16_t mode;                   // 0 console, 1 session manager, 2 piped
  std::atomic<uint8_t> flags;     // SF_*; written by signal handlers
  std::atomic<uint8_t> endflags;  // EF_*
  int32_t starticks, cpuadj, keying;
  int32_t holdcount;  // output lines held per record for the session manager
};

struct HandlerSave;
// Sub-records few files read, held apart so that a change to one rebuilds only its readers.
struct NumTextState;
struct TfNumber;
struct MessageTexts;
struct DisplayState;
struct SessionState;
struct SysVarCache;
struct ScanRecord;
struct ErrorState;
struct DescriptorSlots;

// Interpreter instance.
struct PMR {
  int32_t stlimit;
  uint8_t state;           // bit 0 ready, bit 1 CONTINUE save under way
  uint8_t sysletters[24];  // two letters per settable variable, in entry order (⎕SVE, ⎕NLT as SV NL)
  uint8_t clearfc[6];
  HandlerSave* hsave;
  int32_t context;
  void* rtmodule;  // run-time library data while held
  const uint8_t* rtimage;
  uint32_t rtimagelen;
  int32_t trace;
  double systz;
  int32_t defpw;
  int argc;
  char** argv;
  bool ownargv;
  int32_t runlx;
  int32_t cpucheck;  // processor clock at the last CpuTime
  uint32_t handle;   // program-interface handle

  PerTerm* pt;  // the terminal, whose flags signal handlers set
  HeapState heap;
  MessageTexts* texts;  // the message texts (texts.h)
  SessionState* sess;   // its terminal, input and the active workspace (sessionstate.h)
  SysVarCache* sv;      // the settable system variables as last read (sysvarcache.h)
  NumTextState* num;    // number text (numtext.h)
  DisplayState* disp;   // how values are being shown (displaystate.h)
  ScanRecord* scan;     // the name last scanned (scanrecord.h)
  TfNumber* tfnum;      // the transfer-form number scanner (tfnumber.h)
  ErrorState* err;      // the last error (errorstate.h; the full state indicator is the analyser's)
  SyntaxState* syn;     // the analyser's live statement state, an object of its own (synstate.h)
  AnalyserState an;
  DescriptorSlots* desc;  // the described-array slots in the instance block (descslots.h)
};

// ---- instance (instance.cpp) --------------------------------------------------------------
PMR** CurrentInstanceSlot();
int OptionEquals(const char* value, const char* word);
int64_t ParseSizeValue(const char* text);
int ParseWorkspaceSizes(const char* text, PMR* pm);

}  // namespace kalo

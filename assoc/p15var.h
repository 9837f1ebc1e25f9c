// Processor 15's record of one associated variable, shared by the association and the
// operations. A variable's storage is owned when the processor allocated it; an attribute
// variable points at its base, and the base at its attributes, until either is freed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <kalo/kaloassoc.h>

namespace p15 {

struct Var {
  enum Layout { CDR, DIRECT, PATTERN, ADDRESS_OF, MONITOR_TEXT };
  enum Attr { NONE, ADDRESS, MONITOR };
  uint8_t* storage = nullptr;
  std::vector<uint8_t> text;  // the descriptor (pattern layout)
  int64_t size = 0;           // bytes of storage the descriptor covers
  Layout layout = CDR;
  int64_t count = 0;
  int rank = 0;
  std::vector<int32_t> dims;
  int type = 0;   // element type of the value
  int width = 0;  // element bytes (direct layout)
  bool owned = false, hasValue = false, readOnly = false, reuse = false, stringPattern = false;
  Attr attr = NONE;
  void* library = nullptr;
  int32_t cachedValue = 0, cachedShape = 0;
  Var* base = nullptr;
  Var* addressAttr = nullptr;
  Var* monitorAttr = nullptr;
  bool monitorRunning = false;
  std::u16string monitor;  // a MONITOR variable's text
};

Var* VarOf(intptr_t handle);
// Writes message `number` (with its arguments) to standard error.
void Message(int number, ...);
// True when size bytes from address are mapped readable; *writable when all are writable too.
bool ProbeStorage(uintptr_t address, int64_t size, bool* writable);
// State 3: the operation op on the variable of the record.
void Use(KaloAssocRecord* r, int op);

}  // namespace p15

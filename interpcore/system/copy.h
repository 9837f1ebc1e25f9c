// )COPY and )PCOPY: named objects of a saved workspace brought into the active one, each with
// every object it references under new reference indexes, objects shared in the source staying
// shared. The source is untrusted: CopySource checks the whole file before anything is taken
// from it, and every block is checked again for its own type before it is copied, so a damaged
// source changes nothing it has not fully checked.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "../base/fwd.h"
#include "wsimage.h"

namespace kalo {

// What the copy does with one source block: the words that hold references to copy and the
// words that hold symbol-table offsets to re-target (byte offsets in the block).
struct CopyBlockPlan {
  std::vector<uint32_t> refs;
  std::vector<uint32_t> names;
  std::vector<uint32_t> clears;  // run-time words the target must not inherit
  bool ownTable = false;         // a defined function: it belongs to the active table
};

// A saved workspace read whole and checked (old levels upgraded first); no side effects.
class CopySource {
 public:
  // WS_VALID, WS_INVALID or WS_OLD_FORMAT.
  int Open(std::vector<uint8_t> file);
  const WsImageInfo& Info() const { return info_; }
  // The block of an index in use, or null.
  const uint8_t* Block(int32_t ri) const;
  // The workspace's own symbol table (index 1) and its entries.
  const uint8_t* Table() const { return table_; }
  bool IsEntry(int32_t off) const;
  // The entry of an ordinary name (one-byte codes), or 0.
  int32_t FindEntry(const uint8_t* name, size_t len) const;
  // The entries of the 54 name chains, in chain order.
  std::vector<int32_t> ChainEntries() const;
  // The value and class of an entry of the table (a name or a system variable) as the workspace
  // itself gives them: a name localised by a function on the stack has its outermost value in
  // the frame of the first function that localised it, not in the table.
  int32_t Value(int32_t off) const;
  uint8_t Class(int32_t off) const;
  // False when the block cannot be copied: a kind the copy does not carry, a block malformed
  // for its type, or a reference to an object of the wrong kind.
  bool Plan(int32_t ri, CopyBlockPlan& plan) const;
  // Whether a name entry's class fits the object its value names.
  bool ValueFitsClass(int32_t value, uint8_t cls) const;

 private:
  std::vector<uint8_t> file_;
  std::vector<uint8_t> upgraded_;
  const uint8_t* image_ = nullptr;
  const uint8_t* table_ = nullptr;
  WsImageInfo info_{};
  std::vector<uint8_t> entry_;  // 1 at each entry start of the table
  struct Shadowed {
    int32_t value;
    uint8_t cls;
  };
  std::unordered_map<int32_t, Shadowed> outer_;  // entry offset → its value below every frame

  void findOuterValues();
};

// The names a copy could not bring, as blank-separated lists.
struct CopyLists {
  std::string notfound, protect, failed;
};

// The engine of )COPY, )PCOPY and the program interface's two copy requests. Command mode
// writes its report and returns a message number; program-interface mode returns the index of
// its seven-item result (0 when there was no room for it).
int CopyWorkspaceObjects(char** words, PMR* pm, int lib, int argc, int prot, int pi);
int32_t PiCopy(PMR* pm, int lib, int argc, char** words);
int32_t PiPCopy(PMR* pm, int lib, int argc, char** words);

}  // namespace kalo

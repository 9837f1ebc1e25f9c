// The definition work area that the ∇ editor and ⎕FX share: a header (local list and form byte),
// lines as token strings numbered n.m (m in ten-thousandths), always in (n, m) order, and the
// fixing of the area into a defined-function object under its name. Every reference the area
// holds is counted; fixing hands them to the new object and leaves the area empty.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../base/fwd.h"

namespace kalo {

constexpr int32_t kMaxLineNumber = 32766;
// The first execution property (form bit 7) also keeps a definition from being shown or reopened.
constexpr uint8_t kFnNotShown = 0x80;

struct FnHeader {
  int32_t fn = 0;             // symbol entry of the function or operator name
  std::vector<int32_t> list;  // result, left, operands, right, then the locals
  uint8_t form = 0;           // bit 0 result, bits 1-2 arguments, bit 3 operator, bit 2 right operand
  bool bare = false;          // the name alone: no result, arguments, parentheses or locals
};

struct FnDefLine {
  int32_t ri, n, m;
};

// Editor flags.
enum : uint8_t { FD_LOCK = 1, FD_CLOSE = 2, FD_CHANGED = 4, FD_EXISTING = 8, FD_STORED = 32 };

struct FnDefArea {
  std::vector<FnDefLine> lines;
  int32_t locals = 0;          // the header's XLOC (counted), 0 before a header was accepted
  uint8_t form = 0;            // header form, execution properties in bits 4-7
  uint8_t stamp[6] = {};       // year less 1980, month, day, hour, minute, second (GMT)
  uint8_t pending[6] = {255};  // a stamp for the next function fixed; 255 first: none
  int32_t fn = 0;              // the name's symbol entry
  // The line editor.
  bool open = false;           // definition mode
  uint8_t state = 0;           // 4 reading the opening header, 5 editing
  uint8_t flags = 0;           // FD_*
  int32_t curn = 0, curm = 0;  // the current line number
  int32_t step = 1000;         // numbering step of the current fraction level
  bool existing = false;       // the current number is an existing line, offered for editing
};

// The instance's work area (made on first use; FreeFnDefArea when the instance ends).
FnDefArea& WorkArea(PMR* pm);
void FreeFnDefArea(PMR* pm);

// Reads a header line. False when it is no header: a bad form, a name that is no user name, or
// text other than names, ←, parentheses, ; and a comment.
bool ParseFnHeader(PMR* pm, const std::string& text, FnHeader& h);
// The header's local list (XLOC, one reference), the form in its rank byte.
int32_t MakeLocalList(PMR* pm, const FnHeader& h);
// Index of line (n, m) in the area, or -1; `at` gets where it is or belongs.
int FindLine(const FnDefArea& a, int32_t n, int32_t m, size_t* at = nullptr);
// Releases the lines and the local list; the area keeps its stamps.
void ReleaseArea(PMR* pm, FnDefArea& a);
// Fixes the area as the function under a.fn (labels gathered, time stamp taken, the name's old
// value released) and empties it. Returns the function's reference.
int32_t FixArea(PMR* pm, FnDefArea& a);

// Fixes rows (header first) as ⎕FX does; a row kept in `wide` (four-byte characters) is read
// from there. Returns the name's entry, or 0 with the failing row.
int32_t FixRows(PMR* pm, const std::vector<std::string>& rows, const std::vector<std::u32string>& wide, uint8_t props,
                int* failrow);

// The current time as a function time stamp (GMT).
void CurrentStamp(PMR* pm, uint8_t stamp[6]);
// The time stamp of a defined-function object, and setting it.
void FunctionStamp(const uint8_t* fn, uint8_t stamp[6]);
void SetFunctionStamp(uint8_t* fn, const uint8_t stamp[6]);
// The stamp the next function fixed receives (from a transfer file's time-stamp record).
void SetPendingStamp(PMR* pm, const uint8_t stamp[6]);

}  // namespace kalo

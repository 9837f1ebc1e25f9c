// Statements of the current line: setting the analyser up for one, and the distance from one to
// the next. The lowest step of running a line: the analyser, the defined-function caller and the
// line runner all use it, and it uses none of them.
#pragma once
#include <cstdint>

#include "../base/pmr.h"
#include "../heap/refs.h"

namespace kalo {

// Where the statement whose start token is at `start` ends for the analyser: the next statement's
// start token, the line's end, or a closing comment.
int32_t StatementEnd(const uint8_t* line, int32_t start);
// Sets up the statement whose start token is at `start`; false when there is none.
bool NextStatement(PMR* pm, int32_t start);
// Offset from the current statement's start token to the next one's; 0 for the line's last.
inline int32_t NextStatementDistance(PMR* pm) {
  uint8_t* l = RiAddr(pm, pm->an.lineri);
  return ((l[pm->an.stmtstart] | l[pm->an.stmtstart + 1] << 8) >> 4) & 0xFFF;
}

}  // namespace kalo

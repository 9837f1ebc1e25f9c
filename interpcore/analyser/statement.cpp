// Statements of the current line: the start token of each holds the distance to the next, and a
// comment, which only ends a line, is never part of the statement before it.
#include "statement.h"

#include "../base/pmr.h"
#include "../heap/layout.h"
#include "../heap/refs.h"
#include "../names/tokenizer.h"
#include "livestate.h"

namespace kalo {

int32_t StatementEnd(const uint8_t* l, int32_t start) {
  int32_t lineEnd = 16 + Blk(const_cast<uint8_t*>(l))->nelm;
  auto tokenAt = [&](int32_t off) { return uint16_t(l[off] | l[off + 1] << 8); };
  uint16_t w = tokenAt(start);
  int32_t v = (w >> 4) & 0xFFF;
  int32_t end = v ? start + v : lineEnd;
  // A comment ends the last statement; the analyser starts left of it. The tokenizer puts a
  // comment only at the end of a line, with its length in its closing word (the line's last);
  // a string that does not agree with that is walked from the statement's start.
  uint16_t last = v ? 0 : tokenAt(lineEnd - 2);
  int32_t from = lineEnd - (last >> 4);
  if ((last & 15) == TK_COMMENT && from >= start + 2 && (l[from] & 15) == TK_COMMENT) {
    end = from;
  } else if (!v && (last & 15) == TK_COMMENT) {
    for (int32_t off = start + 2; off < end;) {
      int k = l[off] & 15;
      if (k == TK_COMMENT) {
        end = off;
        break;
      }
      off += (k == TK_NAME || k == TK_CONST) ? 8 : 2;
    }
  }
  return end;
}

bool NextStatement(PMR* pm, int32_t start) {
  if (pm->an.lineri <= 0) return false;
  SetStatement(pm, start, StatementEnd(RiAddr(pm, pm->an.lineri), start));
  return true;
}

}  // namespace kalo

// Statement text: a token string turned back into APL text (one-byte codes), with the output
// positions of the two carets an error display puts under it.
#pragma once
#include <string>

#include "../analyser/showcalls.h"
#include "../base/fwd.h"

namespace kalo {

// Text modes: plain (0 and 3), plain that fails on a character without a one-byte code (1), the
// quoted form, an expression whose value is the text (2), plain that turns to four-byte output
// on such a character (4).
enum : int { TEXT_PLAIN = 0, TEXT_STRICT = 1, TEXT_QUOTED = 2, TEXT_WIDEN = 4 };

// At most this many bytes of text are made; longer text ends in four periods (four blanks in
// four-byte output).
constexpr int32_t kStatementRoom = 393216;

struct StatementText {
  std::u32string text;  // one-byte codes, or Unicode characters when wide
  bool wide = false;
  StatementCarets carets;
};

// Renders a token string (XCDS), or a function header (XLOC, the function's name being the
// symbol-table entry `fnname`). False when it cannot: a token kind no line holds (a diagnostic
// is written), or a character without a one-byte code in the strict mode.
bool RenderStatement(PMR* pm, int32_t src, int mode, int32_t fnname, int32_t leftoff, int32_t rightoff,
                     StatementText* out);

// Renders the line object `lineri` as plain one-byte text. The left caret goes where token offset `leftoff` is written,
// the right one where `rightoff` is (either may be -1: no caret).
// SDPY, the statement with its carets, is declared with the analyser (showcalls.h).

}  // namespace kalo

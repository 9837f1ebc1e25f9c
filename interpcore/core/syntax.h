// The syntax analyser: a table-driven right-to-left machine over the token string of a line.
#pragma once
#include "ws.h"

namespace kalo {

// Executes the statement set up by the line runner (pm->lineri, pm->tokoff just right of the
// statement's last token, pm->syn cleared with state SS_START and mode MODE_VALUE; syntaxmap.h
// names the analyser's numbers). Returns 0 when the line is finished or no line is current.
// Errors leave by SignalError.
int SyntaxExecute(PMR* pm);
// Releases `cur` when it holds a reference, clears it and signals the error.
[[noreturn]] void SyntaxFail(PMR* pm, int msg, int detail);
void SyntaxTraceEntry(PMR* pm);
// The action of cell [state][column]; -1 for a kind without column.
int SyntaxAction(int state, int kind);
// Packages lop, op and fn of the live state into a derived-function object in fn (mark 'x').
void PackageDerived(PMR* pm);

// Line runner (provisional until the line flow exists): runs every statement of the current
// line object, left to right.
void ExecuteLine(PMR* pm);
// Sets up the statement whose start token is at `start`; false when there is none.
bool NextStatement(PMR* pm, int32_t start);
// Offset from the current statement's start token to the next one's; 0 for the line's last.
inline int32_t NextStatementDistance(PMR* pm) {
  uint8_t* l = RiAddr(pm, pm->lineri);
  return ((l[pm->stmtstart] | l[pm->stmtstart + 1] << 8) >> 4) & 0xFFF;
}
// The end of a statement: keeps an unassigned value, goes on with the next statement. Returns
// false when no line is current afterwards.
bool LineEnd(PMR* pm);
// Tokenizes and executes one line of one-byte text (the session loop's path for a typed line).
void ExecuteText(PMR* pm, const uint8_t* text, int32_t len);
// After an error: releases what the analyser held and the stack elements above `top`.
void AnalyserRecover(PMR* pm, int32_t top);
// ⎕ and ⍞ as the analyser meets them.
int SessionAction(PMR* pm, uint16_t token);

}  // namespace kalo

// Defined functions and operators, and the execute contexts (⍎, ⎕EA, ⎕EC). A call saves the
// caller's line, token offset and syntax state in a stack element and switches the analyser to
// the callee's line, so APL-level calls never recurse on the machine stack.
#pragma once
#include <string>
#include <vector>

#include "../base/fwd.h"
#include "../base/symlayout.h"
#include "../heap/layout.h"

namespace kalo {

// Defined-function object (XDFS): header nelm = line count, flag1 = form byte.
constexpr int kFnName = 16;  // symbol-table offset of the name
constexpr int kFnTable = 36;
constexpr int kFnLabels = 44;  // XLAB: pairs {offset, line}
constexpr int kFnLocals = 48;  // XLOC: result, left, operands, right, locals
constexpr int kFnLines = 52;   // one token string per line
// Execution properties in the form byte (⎕FX's left argument sets them, first property in bit 7).
enum : uint8_t { FN_ASSOCIATED = 0x10, FN_NO_STOP = 0x20, FN_NO_SUSPEND = 0x40, FN_NO_TRACE = 0x80 };

// Where an error, function or execute element keeps its event words (symlayout.h).
inline int EventAt(uint8_t* e) { return Blk(e)->type == XERR ? kErEventAt : EventWordsAt(Blk(e)->size); }

// Fixes rows (header first) as a function; returns the name's entry, or 0 with the failing row.
int32_t FixFunction(PMR* pm, const std::vector<std::string>& rows, uint8_t props, int* failrow);

// What the analyser does after a call, a statement's end, a branch or an escape: read on in the
// current line, stop (no line is current), or, when a function or execute context has ended and
// its caller's statement goes on, re-enter with a re-entry code (syntaxmap.h, 0 and up).
enum : int { FLOW_READ = -1, FLOW_STOP = -2 };

// Calls the defined function or operator object `fn` with the analyser's slots.
int CallDefined(PMR* pm, int32_t fn, int valence);
// A niladic function met by the analyser (its reference counted in cur).
int CallNiladic(PMR* pm);
// The end of a statement: keeps an unassigned value, goes on with the next statement; an execute
// line returns its value (before the value is shown), and the end of a function line goes on
// with the next line.
int LineEnd(PMR* pm);
// → with the value in the right slot, and the bare →.
int BranchAction(PMR* pm);
int EscapeAction(PMR* pm);

// Ends the execute context on top with a return code and value (counted; 0 none); returns the
// analyser's re-entry code.
int EndExecute(PMR* pm, int code, int32_t value);
// After an error caught by the ⎕EA or ⎕EC element on top: runs the alternate or ends ⎕EC;
// returns the analyser's re-entry code.
int RunAlternate(PMR* pm);
// Cuts the execution stack back to `level` elements, undoing calls and execute contexts.
void eres(PMR* pm, int32_t level);
void RestoreLocals(PMR* pm, uint8_t* frame);
// The function frame that the current line belongs to, or null (immediate execution).
uint8_t* CurrentFrame(PMR* pm);
std::string FunctionLinePrefix(PMR* pm, uint8_t* frame);
// The symbol table that the code at stack position pos (and above it, up to the next call that
// switches tables) runs in: that of the nearest function frame at or below it that switched to
// its own table, else the workspace's (ri 1). At the top of the stack, the table a suspended
// namespace function's session works in.
int32_t TableAtLevel(PMR* pm, int32_t pos);
// The table that holds a function object's name: its own, else the workspace's.
uint8_t* FunctionNameTable(PMR* pm, uint8_t* f);

// The characters of a character array in the one-byte code; a character without one becomes
// the substitution code and clears *lossless.
std::string OneByteText(PMR* pm, int32_t ri, bool* lossless = nullptr);
// Element k of a simple numeric array as a real (Booleans read bit by bit).
double NumberAt(PMR* pm, int32_t ri, int64_t k);

// Error display and state (errors.cpp).
// The element whose ⎕ET and ⎕EM the session sees (an ⎕EC or ⎕ input element above all; else the
// element that opened the current level of the state indicator), or null.
uint8_t* FindErrorContext(PMR* pm);
// Gives an error, function or execute element the event type (c, s) and ⎕EM em (0 none; the
// element takes its own reference), releasing its old ⎕EM.
void SetElementEvent(PMR* pm, uint8_t* e, int32_t c, int32_t s, int32_t em);
// ⎕EM em with the state-indicator rows of the elements above level put under it; em's
// reference passes to the result.
int32_t AppendStateIndicator(PMR* pm, int32_t level, int32_t em);
// A statement with carets at columns left and right (-1 none) as the error display shows it:
// folded at the print width, the caret rows after the text rows.
void FoldStatement(PMR* pm, const std::string& text, int32_t left, int32_t right, std::vector<std::string>& lines);
// SYSTEM ERROR with a diagnostic text written before the dump.
[[noreturn]] void SignalSystemError(PMR* pm, const char* text);
// The reset that follows a SYSTEM ERROR or WS INVALID, made at the recovery point once every
// frame that held workspace references has unwound: the instance becomes a clear workspace.
void ResetAfterSystemError(PMR* pm);
// Lets go, without dropping them, of every reference the instance holds outside the heap: the
// heap they name is being given up or replaced.
void ForgetHeapReferences(PMR* pm);

}  // namespace kalo

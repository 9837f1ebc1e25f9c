// Stop and trace controls of defined functions (S∆F and T∆F) and what they do when a function
// line starts or a statement of it ends.
#pragma once
#include <cstdint>
#include <string>

#include "../base/fwd.h"
#include "../base/upcall.h"

namespace kalo {

// Mark bits kept in byte 13 of a function line's token string.
enum : uint8_t { LM_TRACE = 1, LM_STOP = 2 };

// S∆F / T∆F for the defined function object `fn`: with value 0 the marked line numbers (a new
// counted array); otherwise the marks are set from `value` and 0 is returned.
int32_t FunctionLineMarks(PMR* pm, int32_t fn, uint8_t bit, int32_t value);

// Starts line n of the function whose frame is on top (the line already current; `prev` the line
// it comes from, 0 on entry): a pending interrupt after line 1 is signalled, a stop mark or a
// pending attention suspends the function before the line runs, otherwise the line's first
// statement is set up. A resumption from immediate execution (XF_IMMBRANCH) never stops.
void StartFunctionLine(PMR* pm, int32_t n, int32_t prev);

// At the end of a statement of a traced function line: writes the function's name and [line],
// then → and `target` after a branch (target ≥ 0), or leaves the line open for the statement's
// value. Returns the output class a value is shown with (OC_TRACEVALUE after an open trace text).
uint8_t TraceStatementEnd(PMR* pm, int32_t target);

// What a line start asks of the system layer (bodies there: system/editor.cpp, ibeam.cpp).
// "[n]" or "[n.m]" (m in ten-thousandths, trailing zeros left out) without blanks; "[]" for the
// invalid line of a frame (INT32_MIN).
extern Upcall<std::string(int32_t n, int32_t m)> LineLabel;
// With line timing on, the end of a statement charges the processor time since the last mark to
// the function line being run when it has a timing record; outside a function line the mark
// only moves on.
extern Upcall<void(PMR* pm)> ChargeLineTime;

// →⍳0 typed while a function is suspended: the suspended statement is run again from its start
// (a stop, at the start of its line). True when the analyser goes on in the function.
bool RetrySuspended(PMR* pm);

}  // namespace kalo

// The syntax analyser: a table-driven right-to-left machine over the token string of a line.
#pragma once
#include "../base/fwd.h"

namespace kalo {

// Executes the statement set up by the line runner (pm->an.lineri, pm->an.tokoff just right of the
// statement's last token, pm->syn cleared with state 0 and mode 'V'). Returns 0 when the line is
// finished or no line is current. Errors leave by SignalError.
int SyntaxExecute(PMR* pm);
// Releases `cur` when it holds a reference, clears it and signals the error.
[[noreturn]] void SyntaxFail(PMR* pm, int msg, int detail);
void SyntaxTraceEntry(PMR* pm);
// The action of cell [state][column]; -1 for a kind without column.
int SyntaxAction(int state, int kind);
// Packages lop, op and fn of the live state into a derived-function object in fn (mark 'x').
void PackageDerived(PMR* pm);

}  // namespace kalo

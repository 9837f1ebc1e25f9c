// The stop and trace marks of a definition editor's lines, what each Debug command does to them,
// and the execution properties dialog. Marks live only in the text window's line flags (stop 8,
// trace 4); line 0, the header, never carries one. The editor sends the changed kind to the
// interpreter, which holds the real sets.
#include <algorithm>

#include <kalo/mle.h>
#include <kalo/wl_resource.h>

#include "editors.h"
#include "sessdebug.h"

namespace proc120 {

namespace {

constexpr char16_t kComment = u'\u235D';  // ⍝

bool inBody(const textwin::Mle* m, int32_t line) { return line >= 1 && line <= m->store.LastRecord(); }

void toggle(textwin::Mle* m, int32_t line, uint32_t bit) {
  // SetFlags takes the bits to set, then the bits to clear. Naming just the one bit keeps the
  // other kind of mark on the line intact.
  if (m->store.At(line).flags & bit) m->store.SetFlags(line, 0, bit);
  else m->store.SetFlags(line, bit, 0);
}

// The text the label check reads: on the first and last line of a character marking only the
// marked part.
std::u16string labelText(const textwin::Mle* m, int32_t line) {
  // Lines other than the two ends of a marking come back whole.
  std::u16string t = m->store.LineText(line);
  if (!m->HasSelection()) return t;
  auto [a, b] = m->Ordered();
  // The tail is cut before the head because both columns count from the start of the full line.
  // With "abcdef" marked from column 2 to 4 on one line, this leaves "abcd" and the next step
  // "cd"; the other way round the end column would be applied to already shifted text. The clamps
  // keep substr from throwing when a column lies past the text.
  if (line == b.line) t = t.substr(0, std::min(t.size(), size_t(std::max(0, b.column))));
  if (line == a.line) t = t.substr(std::min(t.size(), size_t(std::max(0, a.column))));
  return t;
}

}  // namespace

// Not a pure test: it also sets the bit on a line that qualifies. It returns 1 only when the mark
// is new, so 0 can mean a null window, a line outside the body, a blank or comment line, or one
// already marked.
int IsExecutableLine(textwin::Mle* m, int32_t line, uint32_t bit) {
  if (!m || !inBody(m, line) || (m->store.At(line).flags & bit)) return 0;
  std::u16string t = m->store.LineText(line);
  size_t first = t.find_first_not_of(u' ');
  // The npos test must come first, since a blank line has no character to index.
  if (first == std::u16string::npos || t[first] == kComment) return 0;
  m->store.SetFlags(line, bit, 0);
  return 1;
}

// Line numbers come back in ascending order, and a null window gives an empty list. If bit
// combines both kinds, a line with either one is listed.
std::vector<int32_t> MarkedLines(const textwin::Mle* m, uint32_t bit) {
  std::vector<int32_t> out;
  for (int32_t i = 1; m && i <= m->store.LastRecord(); ++i)
    if (m->store.At(i).flags & bit) out.push_back(i);
  return out;
}

// Returns the SEND_ flags of the kinds the caller has to pass on, or 0 when there is nothing to
// send. menuLine matters just to the two MENULINE commands.
int ApplyMarkCommand(textwin::Mle* m, int command, int32_t menuLine) {
  if (!m) return 0;
  const int32_t last = m->store.LastRecord();
  auto kindOf = [](bool trace) { return trace ? SEND_TRACES : SEND_STOPS; };
  auto bitOf = [](bool trace) { return trace ? textwin::LF_TRACE : textwin::LF_STOP; };
  auto clearAll = [&](uint32_t bit) {
    for (int32_t i = 1; i <= last; ++i) m->store.SetFlags(i, 0, bit);
  };
  switch (command) {
    case ED_STOP_CARET:
    case ED_TRACE_CARET: {
      int32_t line = m->store.CaretLine();
      if (!inBody(m, line)) return 0;
      toggle(m, line, bitOf(command == ED_TRACE_CARET));
      return kindOf(command == ED_TRACE_CARET);
    }
    case ED_STOP_MENULINE:
    case ED_TRACE_MENULINE:
      if (!inBody(m, menuLine)) return 0;
      toggle(m, menuLine, bitOf(command == ED_TRACE_MENULINE));
      return kindOf(command == ED_TRACE_MENULINE);
    case BP_STOP_EVERY:
    case BP_TRACE_EVERY: {
      bool trace = command == BP_TRACE_EVERY;
      int changed = 0;
      // The |= does not short-circuit, so the loop goes on marking after the first success.
      for (int32_t i = 1; i <= last; ++i) changed |= IsExecutableLine(m, i, bitOf(trace));
      return changed ? kindOf(trace) : 0;
    }
    case BP_STOP_FIRST:
    case BP_TRACE_FIRST: {
      bool trace = command == BP_TRACE_FIRST;
      for (int32_t i = 1; i <= last; ++i)
        if (IsExecutableLine(m, i, bitOf(trace))) return kindOf(trace);
      return 0;
    }
    case ED_STOP_MARKED:
    case ED_TRACE_MARKED: {
      bool trace = command == ED_TRACE_MARKED;
      return MarkSelectedLines(m, bitOf(trace)) ? kindOf(trace) : 0;
    }
    case BP_STOP_NONE: clearAll(textwin::LF_STOP); return SEND_STOPS;
    case BP_TRACE_NONE: clearAll(textwin::LF_TRACE); return SEND_TRACES;
    case BP_CLEAR_ALL: clearAll(textwin::LF_STOP | textwin::LF_TRACE); return SEND_STOPS | SEND_TRACES;
    case BP_STOP_LABELS:
    case BP_TRACE_LABELS: {
      bool trace = command == BP_TRACE_LABELS;
      for (int32_t i = 1; i <= last; ++i) {
        std::vector<std::u16string> labels;
        textwin::FormatRecord(labelText(m, i), &labels, nullptr);
        // Marks are only added here; lines without a label keep what they have.
        if (!labels.empty()) m->store.SetFlags(i, bitOf(trace), 0);
      }
      return kindOf(trace);
    }
    default: return 0;
  }
}

// Lowest bit first: 5 gives "1 0 1 0".
std::u16string ExecutionPropertiesText(uint32_t bits) {
  std::u16string t;
  for (uint32_t b : {1u, 2u, 4u, 8u}) t += (t.empty() ? u"" : u" ") + std::u16string(bits & b ? u"1" : u"0");
  return t;
}

namespace {
constexpr int kPropertiesDialog = 1072, kFirstBox = 101, kHelpButton = 9, kPropertiesHelp = 2026;
constexpr char kPropBits[] = "KALO Property - Execution Properties";
}  // namespace

INT_PTR ExecutionPropertiesDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* bits = reinterpret_cast<uint32_t*>(lp);
      SetPropA(dlg, kPropBits, bits);
      // Box kFirstBox + k stands for bit k, the same mapping IDOK uses to read the boxes back.
      for (int k = 0; k < 4; ++k) CheckDlgButton(dlg, kFirstBox + k, bits && (*bits >> k & 1) ? UINT(BST_CHECKED) : 0u);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wp);
      if (id == kFirstBox && IsDlgButtonChecked(dlg, kFirstBox) == BST_CHECKED) {
        // A definition that can not be displayed can not be opened again either.
        int a = MessageBoxW(dlg,
                            u"If you save and close the object with this property set, you will not be able to "
                            u"open the object again.\n\nAre you sure you want to set this property?",
                            u"KALO Object Editor", MB_YESNO | MB_ICONWARNING);
        if (a != IDYES) CheckDlgButton(dlg, kFirstBox, 0);
        return TRUE;
      }
      if (id == IDOK) {
        // The value is rebuilt from zero, so boxes 101 and 103 checked give 1 + 4 = 5, and bits
        // above the fourth are not kept.
        if (auto* bits = static_cast<uint32_t*>(GetPropA(dlg, kPropBits))) {
          *bits = 0;
          for (int k = 0; k < 4; ++k)
            if (IsDlgButtonChecked(dlg, kFirstBox + k) == BST_CHECKED) *bits |= 1u << k;
        }
        EndDialog(dlg, 1);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dlg, 0);
        return TRUE;
      }
      if (id == kHelpButton) {
        AplHtmlHelp(dlg, "proc120obj.chm", 0x000F, kPropertiesHelp);
        return TRUE;
      }
      return FALSE;
    }
    // Window properties have to be removed before the window is gone.
    case WM_DESTROY: RemovePropA(dlg, kPropBits); return FALSE;
    default: return FALSE;
  }
}

bool ExecutionPropertiesDialog(HWND editor, uint32_t* bits) {
  // The dialog edits this copy, which outlives it because the call is modal; the caller's value
  // stays untouched on Cancel.
  uint32_t work = *bits;
  INT_PTR r = DialogBoxParamW(ResourceDllInstance, reinterpret_cast<LPCWSTR>(uintptr_t(kPropertiesDialog)), editor,
                              ExecutionPropertiesDlgProc, reinterpret_cast<LPARAM>(&work));
  // Only OK ends with 1. Cancel gives 0 and a failed creation 0 or -1, so both count as no change,
  // as does OK with the same boxes.
  if (r != 1 || work == *bits) return false;
  *bits = work;
  return true;
}

}  // namespace proc120

// The APL symbol toolbar ("KALO Assist Class", AssistProc in libtextwin.so): a one-line strip of
// the symbols of the process-shared AssistText; a click types a symbol into the focused window,
// a right click shows its help page, a double click edits the strip. Every toolbar of every
// process shows the same text.
#pragma once
#include "kalo/winlayer.h"

extern "C" {
LRESULT AssistProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
}

namespace kalo::tw {

// Control ids and commands of the toolbar and its editor.
enum : int {
  kAssistToolbarId = 32791,  // the toolbar as a frame's child
  kAssistEditId = 32776,     // the editor over the strip; also the owner frame's edit window
  kAssistEnter = 1,
  kAssistEscape = 2,
  kAssistToggleAplInput = 1130,
  kAssistCommand1200 = 1200,
  kAssistCopy = 1540,
  kAssistCut = 1550,
  kAssistPaste = 1600,
};
enum : UINT { WM_APLINPUTCHANGED = 4303 };  // to the owner frame: wparam the editor's APL input
inline constexpr int kAssistTextUnits = 260;
inline constexpr int kSymbolHelpNone = 999;  // the page of symbols without one of their own

// Installs AssistProc for the class panekit registers (idempotent).
void installAssistProc();

// The help page of a symbol: true with its id and title, false for a character not in the table.
bool symbolHelp(char16_t ch, int* id, const char16_t** title);

// Shows a help page (resource type 300) near the mouse; panekit's CreateRichEditHost by default.
using HelpHost = HWND (*)(HWND owner, int id, const WCHAR* title, WCHAR ch);
HelpHost setHelpHost(HelpHost host);  // returns the previous one

// The toolbar text now (blank first), as every toolbar draws it.
const char16_t* assistText();
// Sets the text as the editor's Enter does: empty restores the default and deletes the stored
// option; any other text is kept as blank + text + blank (no second trailing blank) and saved.
// Texts longer than the strip holds keep their first 257 units.
void setAssistText(const char16_t* text, int count);

}  // namespace kalo::tw

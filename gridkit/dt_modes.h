// The interactive parts of the template dialogs' common procedure: splitter dragging, the
// context-help mode and the "What's this?" menu, pages of tab controls, and label editing in
// list and tree views. Each handler answers whether it took the message; all state lives in the
// dialog's properties and ends with it.
#pragma once
#include "kalo/winlayer.h"

namespace kalo::dt {

inline constexpr UINT kScContextHelp = 0xF180;
inline constexpr UINT kWhatsThis = 0xFFFE, kWhatsThisClosed = 0xFFFF;

// A tab control's display rectangle in the coordinates of the page's parent.
RECT tabPageRect(HWND tab, HWND page);

bool splitterMouse(HWND dlg, UINT m, LPARAM lp);
bool splitterPaint(HWND dlg);
bool splitterCursor(HWND dlg, WPARAM wp, LPARAM lp);
// 4339 and 4340: the bar's place as a percentage of the splitter's size.
void splitterPercent(HWND dlg, bool set, int32_t* word);

bool contextHelpMode(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
bool contextMenu(HWND dlg, HWND control, LPARAM lp);
bool whatsThisCommand(HWND dlg, UINT command);

// WM_NOTIFY of tab controls, list views and tree views; true when taken (the result is set).
bool modeNotify(HWND dlg, NMHDR* n);

}  // namespace kalo::dt

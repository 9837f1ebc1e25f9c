// What the runtime and the GUI processor hang on a control as properties, given back when the
// control goes: heap texts and blocks are freed, drawing objects deleted (never DialogFont),
// the control's tool taken off its parent's tooltip. Each property is removed as it is freed,
// so a second call finds nothing left to free.
#include <cstdint>
#include <cstdlib>

#include "kalo/panekit.h"

namespace {

// The tooltip's tool record, naming the tool by its window.
struct ToolInfo {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  WCHAR* lpszText;
  LPARAM lParam;
  void* lpReserved;
};
constexpr UINT kDelToolW = WM_USER + 51, kToolIdIsWindow = 0x1;

void freeProp(HWND w, const WCHAR* name) { free(RemovePropW(w, name)); }

}  // namespace

extern "C" {

void RemoveControlData(HWND c) {
  for (const WCHAR* name : {u"KALO Property - Class Name", u"KALO Property - Context Help",
                            u"KALO Property - Event Cdr", u"KALO Property - Name"})
    freeProp(c, name);
  if (auto* events = static_cast<EventEntry*>(RemovePropW(c, u"KALO Property - Event Data"))) {
    if (GetCurrentThreadId() == SessionThreadId)
      for (EventEntry* e = events; e->code; ++e) free(e->data);
    free(events);
  }
  RemovePropW(c, u"KALO Property - Text Color");
  RemovePropW(c, u"KALO Property - Back Color");
  if (HANDLE b = RemovePropW(c, u"KALO Property - Back Brush")) DeleteObject(HBRUSH(uint32_t(uintptr_t(b))));
  if (void* tool = RemovePropW(c, u"KALO Property - Tool Cdr")) {
    HWND parent = GetParent(c);
    HWND tip = HWND(uint32_t(uintptr_t(GetPropW(parent, u"KALO Property - Tool Tip"))));
    if (uint32_t(tip) && IsWindow(tip)) {
      ToolInfo ti{};
      ti.cbSize = sizeof ti;
      ti.uFlags = kToolIdIsWindow;
      ti.hwnd = parent;
      ti.uId = UINT_PTR(uint32_t(c));
      SendMessageW(tip, kDelToolW, 0, LPARAM(&ti));
    }
    free(tool);
  }
  if (HANDLE f = RemovePropW(c, u"KALO Property - Font Handle"); f && HFONT(uint32_t(uintptr_t(f))) != DialogFont)
    DeleteObject(HFONT(uint32_t(uintptr_t(f))));
}

BOOL RemoveControlDataProc(HWND c, LPARAM) {
  RemoveControlData(c);
  return TRUE;
}

bool HasControlEvent(HWND w, uint32_t code) {
  for (auto* e = static_cast<const EventEntry*>(GetPropW(w, u"KALO Property - Event Data")); e && e->code; ++e)
    if (e->code == code) return true;
  return false;
}

}  // extern "C"

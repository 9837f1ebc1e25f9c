// The APL symbol help popup. The layer has no rich edit control, so the host's child 32776 is a
// read-only multi-line edit showing the help page's rich text reduced to its text (paragraphs,
// tabs, escaped and Unicode characters kept; font tables and other destinations left out). One
// popup per process serves every symbol; closing it forgets it.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/charcodes.h"
#include "kalo/panekit.h"
#include "kalo/wl_resource.h"

namespace {

constexpr int kChildId = 32776, kWidth = 600;
constexpr DWORD kAppWindow = 0x40000;  // WS_EX_APPWINDOW: shown in the taskbar
HWND popup{};                          // the popup, on the thread that made it
WNDPROC editProc = nullptr;

// RTF to text. Groups whose first control word is a destination that holds no text are skipped.
std::u16string rtfText(const std::string& rtf) {
  std::u16string out;
  int depth = 0, skipAt = -1, ucSkip = 1, pendingSkip = 0;
  for (size_t i = 0; i < rtf.size();) {
    char c = rtf[i];
    if (c == '{') {
      ++depth, ++i;
      static const char* const kHidden[] = {"\\fonttbl", "\\colortbl", "\\stylesheet", "\\info", "\\*", "\\pict"};
      if (skipAt < 0)
        for (const char* h : kHidden)
          if (rtf.compare(i, std::strlen(h), h) == 0) skipAt = depth;
      continue;
    }
    if (c == '}') {
      if (depth == skipAt) skipAt = -1;
      --depth, ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    char16_t ch = 0;
    bool emit = false;
    if (c == '\\' && i + 1 < rtf.size()) {
      char n = rtf[i + 1];
      if (n == '\\' || n == '{' || n == '}') {
        ch = char16_t(n), emit = true, i += 2;
      } else if (n == '\'' && i + 3 < rtf.size()) {
        ch = char16_t(std::strtoul(rtf.substr(i + 2, 2).c_str(), nullptr, 16)), emit = true, i += 4;
      } else if (std::isalpha(static_cast<unsigned char>(n))) {
        size_t s = i + 1, e = s;
        while (e < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[e]))) ++e;
        std::string word = rtf.substr(s, e - s);
        size_t ns = e;
        if (e < rtf.size() && (rtf[e] == '-' || std::isdigit(static_cast<unsigned char>(rtf[e])))) ++e;
        while (e < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[e]))) ++e;
        long arg = e > ns ? std::strtol(rtf.substr(ns, e - ns).c_str(), nullptr, 10) : 0;
        if (e < rtf.size() && rtf[e] == ' ') ++e;  // the delimiting blank belongs to the word
        i = e;
        if (word == "par" || word == "line") ch = u'\n', emit = true;
        else if (word == "tab") ch = u'\t', emit = true;
        else if (word == "uc") ucSkip = int(std::clamp(arg, 0L, 4L));
        else if (word == "u") ch = char16_t(arg < 0 ? arg + 65536 : arg), emit = true, pendingSkip = -ucSkip;
      } else {
        i += 2;  // a control symbol
      }
    } else {
      ch = char16_t(static_cast<unsigned char>(c)), emit = true, ++i;
    }
    if (!emit || skipAt >= 0) continue;
    if (pendingSkip < 0) {
      pendingSkip = -pendingSkip;  // the \u word's own character; its stand-ins follow
    } else if (pendingSkip > 0) {
      --pendingSkip;
      continue;
    }
    if (ch == u'\n') out += u"\r\n";
    else out += ch;
  }
  return out;
}

LRESULT helpEditProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_KEYDOWN && wp == VK_ESCAPE) {
    PostMessageW(GetParent(w), WM_CLOSE, 0, 0);
    return 0;
  }
  return CallWindowProcW(editProc, w, m, wp, lp);
}

// The child's height for all its lines, kept where the popup reads a resize request.
int naturalHeight(HWND child) {
  auto lines = int(SendMessageW(child, EM_GETLINECOUNT, 0, 0));
  HDC dc = GetDC(child);
  HGDIOBJ old = SelectObject(dc, HGDIOBJ(uint32_t(SendMessageW(child, WM_GETFONT, 0, 0))));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(child, dc);
  int h = std::max(lines, 1) * int(tm.tmHeight) + 4;
  SetPropA(child, "KALO Property - RichEdit Height", reinterpret_cast<HANDLE>(uintptr_t(h)));
  return h;
}

}  // namespace

extern "C" {

LRESULT RichEditParentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_SIZE: {
      RECT r;
      GetClientRect(w, &r);
      MoveWindow(GetDlgItem(w, kChildId), 0, 0, r.right, r.bottom, TRUE);
      return 0;
    }
    case WM_CLOSE: DestroyWindow(w); return 0;
    case WM_DESTROY:
      if (w == popup) popup = HWND{};
      return 0;
    default: return DefWindowProcW(w, m, wp, lp);
  }
}

void CreateRichEditHost(HWND w, int resourceId, const char* title, WCHAR character) {
  // Until a program installs its own, the popup's class uses this procedure.
  if (WNDPROC prev = SetAplClassProc("RichEditParentProc", RichEditParentProc); prev && prev != RichEditParentProc)
    SetAplClassProc("RichEditParentProc", prev);
  size_t n = 0;
  auto* page = reinterpret_cast<const char*>(
      kalo::wl::resourceBytes(ResourceDllInstance, RT_HELPTEXT, uintptr_t(std::max(resourceId, 0)), &n));
  if (!page) return;
  std::string rtf(page, n);
  if (size_t at = rtf.find("KeyCombination"); at != std::string::npos) {
    std::string keys(LayoutToRtf(character, nullptr, 0) + 1, '\0');
    LayoutToRtf(character, keys.data(), keys.size());
    keys.pop_back();
    rtf.replace(at, 14, keys);
  }
  std::u16string text = rtfText(rtf);
  if (!IsWindow(popup)) {
    bool taskbar = SettingsBlock && SettingsBlock->ObjectTaskBar;
    popup = CreateWindowExW(taskbar ? kAppWindow : 0u, u"RichEdit Parent Class", u"", WS_OVERLAPPEDWINDOW, 0, 0, kWidth,
                            200, taskbar ? HWND{} : TaskOwner, 0, CodeDllInstance, nullptr);
    if (!IsWindow(popup)) return;
    HWND child = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 0, 0,
                                 kWidth, 200, popup, kChildId, CodeDllInstance, nullptr);
    if (!IsWindow(child)) {
      DestroyWindow(popup);
      return;
    }
    editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(child, GWLP_WNDPROC, LONG_PTR(helpEditProc)));
  }
  std::u16string caption(title ? std::strlen(title) : 0, u'\0');
  if (title)
    C1toC2(reinterpret_cast<const uint8_t*>(title), reinterpret_cast<uint16_t*>(caption.data()), caption.size());
  SetWindowTextW(popup, caption.c_str());
  HWND child = GetDlgItem(popup, kChildId);
  SetWindowTextW(child, text.c_str());
  RECT desk;
  GetWindowRect(GetDesktopWindow(), &desk);
  int height =
      std::min(naturalHeight(child) + 2 * GetSystemMetrics(SM_CYDLGFRAME) + 4, (desk.bottom - desk.top) * 3 / 4);
  int width = kWidth + GetSystemMetrics(SM_CXVSCROLL);
  POINT pt{0, 0};
  GetCursorPos(&pt);
  RECT caller{0, 0, 0, 0};
  GetWindowRect(w, &caller);
  int x = std::min(pt.x + 10, int(desk.right) - width), y = std::max(int(caller.top) - height, int(desk.top));
  SetWindowPos(popup, HWND{}, std::max(x, int(desk.left)), y, width, height, SWP_NOZORDER);
  ShowWindow(popup, SW_SHOW);
  SendMessageW(child, EM_SETSEL, 0, 0);
}

}  // extern "C"

// APL key translation for the windows of this process that do not take APL input themselves:
// a message hook rewrites their key presses through the active layout while translation is on
// (Ctrl+Backspace turns it on and off), and a focus hook tells the icon program which window has
// the focus. The hooks see only this process's threads: on X11 a desktop-wide hook would read
// every other program's keys, so each program that wants translation establishes its own.
#include <mutex>
#include <utility>

#include "kalo/panekit.h"

namespace {

constexpr UINT kTranslationState = 1026;  // to the icon program: wParam on/off, lParam a window
constexpr int kCbtSetFocus = 9;

std::mutex hookMu;
HHOOK messageHook = nullptr, cbtHook = nullptr;
void (*keyboardProperties)(HWND owner, HWND target) = nullptr;

HWND iconHandler() { return SettingsBlock ? HWND(SettingsBlock->IconHandler) : HWND{}; }
uint32_t translating() { return SettingsBlock ? SettingsBlock->BoolAplTranslate : 0; }

}  // namespace

extern "C" {

LRESULT GetMessageHookProc(int code, WPARAM removeFlag, LPARAM lp) {
  if (code < 0) return CallNextHookEx(messageHook, code, removeFlag, lp);
  auto* m = reinterpret_cast<MSG*>(lp);
  if (code != 0 || removeFlag > 1 || !m) return 0;
  if (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN) return 0;
  if (GetPropA(m->hwnd, "KALO Property - APL Input")) return 0;  // served by the message filter instead
  bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0, alt = GetKeyState(VK_MENU) < 0;
  if (ctrl && !shift && !alt && (m->wParam == VK_BACK || m->wParam == 127) && !((m->lParam >> 31) & 1)) {
    if (SettingsBlock) SettingsBlock->BoolAplTranslate = !SettingsBlock->BoolAplTranslate;
    m->message = WM_NULL, m->wParam = 0, m->lParam = 0;
    if (HWND icon = iconHandler(); uint32_t(icon))
      SendMessageW(icon, kTranslationState, translating(), LPARAM(uint32_t(GetFocus())));
    return 0;
  }
  if (translating()) TranslateAplKey(m, 0);
  return 0;
}

LRESULT CbtHookProc(int code, WPARAM wp, LPARAM lp) {
  if (code < 0) return CallNextHookEx(cbtHook, code, wp, lp);
  if (code == kCbtSetFocus)
    if (HWND icon = iconHandler(); uint32_t(icon)) SendMessageW(icon, kTranslationState, translating(), LPARAM(wp));
  return 0;
}

int EstablishHooks() {
  std::lock_guard lk(hookMu);
  if (messageHook || cbtHook) return 0;  // established already
  if (PlatformId != 1 && PlatformId != 2) {
    aplprintf("Unknown platform");
    return 1;
  }
  messageHook = SetWindowsHookExW(WH_GETMESSAGE, GetMessageHookProc, CodeDllInstance, 0);
  if (!messageHook) {
    aplprintf("SetWindowsHookEx WH_GETMESSAGE failed.  Last error: %li", 0L);
    return 1;
  }
  cbtHook = SetWindowsHookExW(WH_CBT, CbtHookProc, CodeDllInstance, 0);
  if (!cbtHook) {
    aplprintf("SetWindowsHookEx WH_CBT failed.  Last error: %li", 0L);
    UnhookWindowsHookEx(std::exchange(messageHook, nullptr));
    return 1;
  }
  return 0;
}

int RemoveHooks() {
  std::lock_guard lk(hookMu);
  if (messageHook && !UnhookWindowsHookEx(messageHook))
    aplprintf("UnhookWindowsHookEx NextGetMessageProc failed. Last error: %li", 0L);
  if (cbtHook && !UnhookWindowsHookEx(cbtHook))
    aplprintf("UnhookWindowsHookEx NextCbtProc failed. Last error: %li", 0L);
  messageHook = cbtHook = nullptr;
  return 0;
}

void SetKeyboardPropertiesProc(void (*open)(HWND owner, HWND target)) { keyboardProperties = open; }

int OpenKeyboardProperties(HWND w) {
  if (keyboardProperties) {
    keyboardProperties(w, w);
    return 1;
  }
  if (!IsWindow(w)) return 0;
  KeyboardProperties(w, w);
  return 1;
}

}  // extern "C"

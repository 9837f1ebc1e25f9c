// The dialog editor's choice of the object an ActiveX host keeps (dialog 1002): the classes of
// the object registry that are both controls and programmable and have a user type are listed
// by that name, each keeping its program id; OK hands back the chosen program id, or the text
// typed when none is chosen. The program ids the list keeps are freed with the dialog.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/comkit.h"
#include "kalo/dlged.h"
#include "kalo/panekit.h"
#include "kalo/utf8.h"

namespace {

constexpr int kList = 101, kHelpButton = 9, kHelpId = 9203;

std::string narrow(const OLECHAR* s) {
  std::string out;
  for (; s && *s; ++s) kalo::AppendUtf8(out, char32_t(*s));
  return out;
}

void fill(HWND d) {
  HWND list = GetDlgItem(d, kList);
  std::vector<ComkitClass> classes(kComkitMaxClasses);
  int n = ComkitListClasses(classes.data(), int(classes.size()));
  for (int i = 0; i < n; ++i) {
    const CLSID& id = classes[size_t(i)].clsid;
    if (ComkitClassInCategory(id, CATID_Control) != S_OK || ComkitClassInCategory(id, CATID_Programmable) != S_OK)
      continue;
    LPOLESTR user = nullptr, progid = nullptr;
    if (OleRegGetUserType(id, 1, &user) >= 0 && user && *user && ProgIDFromCLSID(id, &progid) >= 0 && progid) {
      std::string kept = narrow(progid);
      auto at = SendMessageW(list, CB_ADDSTRING, 0, LPARAM(user));
      if (at >= 0) SendMessageW(list, CB_SETITEMDATA, WPARAM(at), LPARAM(strdup(kept.c_str())));
    }
    CoTaskMemFree(user);
    CoTaskMemFree(progid);
  }
}

void freeKept(HWND d) {
  HWND list = GetDlgItem(d, kList);
  auto n = SendMessageW(list, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    free(reinterpret_cast<char*>(SendMessageW(list, CB_GETITEMDATA, WPARAM(i), 0)));
    SendMessageW(list, CB_SETITEMDATA, WPARAM(i), 0);
  }
}

// The chosen program id, or the text typed (a program id or a class id in braces).
std::string chosen(HWND d) {
  HWND list = GetDlgItem(d, kList);
  auto at = SendMessageW(list, CB_GETCURSEL, 0, 0);
  if (at >= 0)
    if (auto* kept = reinterpret_cast<const char*>(SendMessageW(list, CB_GETITEMDATA, WPARAM(at), 0))) return kept;
  int n = GetWindowTextLengthW(list);
  std::string text(size_t(n) + 1, '\0');
  GetWindowTextA(list, text.data(), n + 1);
  text.resize(strlen(text.c_str()));
  return text;
}

}  // namespace

extern "C" INT_PTR InsertActiveXDlgProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(d, DWLP_USER, LONG_PTR(lp));
      EnableWindow(GetDlgItem(d, IDOK), FALSE);
      SendDlgItemMessageW(d, kList, CB_LIMITTEXT, 64000, 0);
      fill(d);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kList:
          if (HIWORD(wp) == CBN_SELCHANGE)
            EnableWindow(GetDlgItem(d, IDOK), SendDlgItemMessageW(d, kList, CB_GETCURSEL, 0, 0) >= 0);
          else if (HIWORD(wp) == CBN_EDITUPDATE)
            EnableWindow(GetDlgItem(d, IDOK), GetWindowTextLengthW(GetDlgItem(d, kList)) > 0);
          return TRUE;
        case IDOK: {
          auto** out = reinterpret_cast<char**>(GetWindowLongPtrW(d, DWLP_USER));
          std::string text = chosen(d);
          char* copy = out ? strdup(text.c_str()) : nullptr;
          if (out) *out = copy;
          AplEndDialog(d, copy ? 1 : 2);
          return TRUE;
        }
        case IDCANCEL: AplEndDialog(d, 2); return TRUE;
        case kHelpButton: ShowDialogHelp(d, kHelpId); return TRUE;
        default: return FALSE;
      }
    case WM_HELP: ShowDialogHelp(d, kHelpId); return TRUE;
    case WM_DESTROY: freeKept(d); return FALSE;
    default: return FALSE;
  }
}

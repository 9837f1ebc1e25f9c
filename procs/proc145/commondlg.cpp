// The folder chooser of AplFolderDlg and UniFolderDlg: the layer's open-file dialog, turned by a
// hook into a chooser of folders. The hook keeps the folder shown in the result buffer at every
// change, so OK with no entry selected answers the folder being shown.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "proc145.h"

namespace p145 {
namespace {

constexpr const char* kDialogId = "KALO Property - Dialog Id";
constexpr const char* kSubclassFolder = "KALO PROPERTY - Subclass Folder";
constexpr size_t kResultChars = 261;

struct FolderChoice {
  char16_t folder[kResultChars] = {};
  WNDPROC previous = nullptr;
};

FolderChoice* choiceOf(HWND dlg) {
  auto* ofn = static_cast<OPENFILENAMEW*>(GetPropA(dlg, kDialogId));
  return ofn ? reinterpret_cast<FolderChoice*>(ofn->lCustData) : nullptr;
}

// The folder the dialog shows is the text of its folder line.
void keepFolder(HWND dlg, FolderChoice* f) {
  GetDlgItemTextW(dlg, stc1, reinterpret_cast<LPWSTR>(f->folder), int(kResultChars));
  EnableWindow(GetDlgItem(dlg, IDOK), f->folder[0] != 0);
}

LRESULT folderSubclassProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  FolderChoice* f = choiceOf(dlg);
  if (!f) return 0;
  WNDPROC previous = f->previous;
  if (m == WM_COMMAND && LOWORD(wp) == IDOK) {
    HWND list = GetDlgItem(dlg, lst1);
    LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (sel < 0) {
      std::error_code ec;
      std::filesystem::current_path(std::filesystem::path(std::u16string(f->folder)), ec);
      if (!ec) {
        EndDialog(dlg, IDOK);
        return 0;
      }
    } else {
      // An entry selected: OK opens it, as a double click would.
      return CallWindowProcW(previous, dlg, WM_COMMAND, MAKEWPARAM(lst1, LBN_DBLCLK), LPARAM(H32(list)));
    }
  }
  if (m == WM_DESTROY) {
    SetWindowLongPtrW(dlg, GWLP_WNDPROC, LONG_PTR(previous));
    RemovePropA(dlg, kSubclassFolder);
  }
  return CallWindowProcW(previous, dlg, m, wp, lp);
}

UINT_PTR folderDialogHook(HWND child, UINT m, WPARAM, LPARAM lp) {
  HWND dlg = GetParent(child);
  if (m == WM_INITDIALOG) {
    auto* ofn = reinterpret_cast<OPENFILENAMEW*>(lp);
    auto* f = reinterpret_cast<FolderChoice*>(ofn->lCustData);
    SetPropA(dlg, kDialogId, ofn);
    SetDlgItemTextW(dlg, IDOK, u"Ok");
    // The file name and type fields and their labels (the layer's labels have no id of their own).
    for (int id : {1089, 1090, 1136, 1148, 1152}) ShowWindow(GetDlgItem(dlg, id), SW_HIDE);
    for (HWND c = GetWindow(dlg, GW_CHILD); H32(c); c = GetWindow(c, GW_HWNDNEXT))
      if (GetDlgCtrlID(c) == 0xFFFF) ShowWindow(c, SW_HIDE);
    f->previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(dlg, GWLP_WNDPROC));
    SetPropA(dlg, kSubclassFolder, reinterpret_cast<HANDLE>(1));
    SetWindowLongPtrW(dlg, GWLP_WNDPROC, LONG_PTR(folderSubclassProc));
    // OK beside Cancel, the list down to just above them.
    RECT ok, cancel, list;
    HWND okw = GetDlgItem(dlg, IDOK), cancelw = GetDlgItem(dlg, IDCANCEL), listw = GetDlgItem(dlg, lst1);
    GetWindowRect(okw, &ok);
    GetWindowRect(cancelw, &cancel);
    GetWindowRect(listw, &list);
    MapWindowPoints(HWND{}, dlg, reinterpret_cast<POINT*>(&ok), 2);
    MapWindowPoints(HWND{}, dlg, reinterpret_cast<POINT*>(&cancel), 2);
    MapWindowPoints(HWND{}, dlg, reinterpret_cast<POINT*>(&list), 2);
    int w = int(ok.right - ok.left);
    SetWindowPos(okw, HWND{}, int(cancel.left) - 7 - w, int(cancel.top), w, int(ok.bottom - ok.top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(listw, HWND{}, int(list.left), int(list.top), int(list.right - list.left),
                 std::max(1, int(cancel.top) - 7 - int(list.top)), SWP_NOZORDER | SWP_NOACTIVATE);
    keepFolder(dlg, f);
    return 1;
  }
  if (m == WM_NOTIFY) {
    auto* n = reinterpret_cast<OFNOTIFYW*>(lp);
    if (n && n->hdr.code == CDN_FOLDERCHANGE)
      if (FolderChoice* f = choiceOf(dlg)) keepFolder(dlg, f);
  }
  return 0;
}

int32_t folderDialog(ApiCall& c, int wide) {
  if (c.items() != 3) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t handle;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk) return 0;
  HWND owner = handle == 1 ? HWND{} : WindowArgument(handle);
  if (handle != 1 && !H32(owner)) return 1;
  std::u16string start;
  if ((c.rc = CdrToWideString(c.item(2), &start)) != kOk) return 0;
  if (start.size() > 257) {
    c.rc = kRcCount;
    return 0;
  }
  if (start.empty()) {
    std::error_code ec;
    start = std::filesystem::current_path(ec).u16string();
  }
  FolderChoice choice;
  char16_t file[kResultChars] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = reinterpret_cast<LPCWSTR>(u"Folders Only\0*.\0");
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = reinterpret_cast<LPWSTR>(file);
  ofn.nMaxFile = DWORD(kResultChars);
  ofn.lpstrInitialDir = reinterpret_cast<LPCWSTR>(start.c_str());
  ofn.lpstrTitle = reinterpret_cast<LPCWSTR>(u"Browse for Folder");
  ofn.Flags = OFN_ENABLEHOOK | OFN_EXPLORER | OFN_HIDEREADONLY;
  ofn.lCustData = LPARAM(reinterpret_cast<uintptr_t>(&choice));
  ofn.lpfnHook = folderDialogHook;
  if (!GetOpenFileNameW(&ofn)) return 1;
  Cdr folder = TextValue(choice.folder, wide);
  c.result = NewNestedCdr({c.item(0), c.item(1), folder.head()});
  return 0;
}

}  // namespace

int32_t AplFolderDlg(ApiCall& c) { return folderDialog(c, 0); }
int32_t UniFolderDlg(ApiCall& c) { return folderDialog(c, 1); }

}  // namespace p145

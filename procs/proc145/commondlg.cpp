// The common dialogs of processor 145: the font chooser (OK and Apply set the chosen font on the
// window), the colour chooser of a window's background and foreground, the file dialogs (the
// request comes back with the chosen name and the dialog's status), and the folder chooser: the
// layer's open-file dialog, turned by a hook into a chooser of folders. The hook keeps the folder
// shown in the result buffer at every change, so OK with no entry selected answers the folder.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include <kalo/panekit.h>

#include "proc145.h"

namespace p145 {
namespace {

// Four kinds of chooser run here as modal calls: a request's items are checked and converted
// first, and a misfit sets c.rc and returns 0 before a dialog opens. While the call waits, hooks
// do the work inside the dialog. A hook gets no context argument, so at WM_INITDIALOG it stores
// what it needs as a window property and reads it back on later messages. Those properties and
// lCustData point at locals of the waiting function, which stay valid because the call returns
// only after the dialog has closed. The narrow and wide entry points share one body and differ in
// the wide argument.
constexpr const char* kDialogId = "KALO Property - Dialog Id";
constexpr const char* kSubclassFolder = "KALO PROPERTY - Subclass Folder";
// Room for 260 characters and the closing zero.
constexpr size_t kResultChars = 261;

// State of one folder dialog, a local of folderDialog. The hook and the subclass procedure reach
// it by pointer, and folderDialog reads the folder once the dialog has closed.
struct FolderChoice {
  char16_t folder[kResultChars] = {};
  // Needed to pass messages on, and put back when the dialog is destroyed.
  WNDPROC previous = nullptr;
};

// Two steps: the property gives the OPENFILENAMEW, whose lCustData is the FolderChoice address. It
// fits folder dialogs only, since fileDialog puts a program's number in lCustData. The result is
// null until the hook has set the property.
FolderChoice* choiceOf(HWND dlg) {
  auto* ofn = static_cast<OPENFILENAMEW*>(GetPropA(dlg, kDialogId));
  return ofn ? reinterpret_cast<FolderChoice*>(ofn->lCustData) : nullptr;
}

// The folder the dialog shows is the text of its folder line.
void keepFolder(HWND dlg, FolderChoice* f) {
  // Longer text is cut to 260 characters, and the buffer always ends in a zero.
  GetDlgItemTextW(dlg, stc1, reinterpret_cast<LPWSTR>(f->folder), int(kResultChars));
  // With an empty folder line OK is disabled, so an empty folder cannot be accepted through the
  // button.
  EnableWindow(GetDlgItem(dlg, IDOK), f->folder[0] != 0);
}

// Sees each message before the dialog's own procedure. OK is treated here in two ways, by whether
// the list has a selection; other messages pass through to the previous procedure.
LRESULT folderSubclassProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  FolderChoice* f = choiceOf(dlg);
  if (!f) return 0;
  WNDPROC previous = f->previous;
  if (m == WM_COMMAND && LOWORD(wp) == IDOK) {
    HWND list = GetDlgItem(dlg, lst1);
    // LB_GETCURSEL answers LB_ERR, which is -1, when no entry is selected.
    LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (sel < 0) {
      std::error_code ec;
      // Accepting a folder also makes it the process's current directory. The error_code form does
      // not throw; if the change fails, control falls through and the dialog's own procedure gets
      // the OK.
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
  // The old procedure goes back before the message is passed on, so later messages no longer come
  // here.
  if (m == WM_DESTROY) {
    SetWindowLongPtrW(dlg, GWLP_WNDPROC, LONG_PTR(previous));
    RemovePropA(dlg, kSubclassFolder);
  }
  return CallWindowProcW(previous, dlg, m, wp, lp);
}

// An Explorer-style dialog hands its hook a child window; the buttons, list and labels belong to
// that child's parent, so the work is done on dlg.
UINT_PTR folderDialogHook(HWND child, UINT m, WPARAM, LPARAM lp) {
  HWND dlg = GetParent(child);
  if (m == WM_INITDIALOG) {
    auto* ofn = reinterpret_cast<OPENFILENAMEW*>(lp);
    auto* f = reinterpret_cast<FolderChoice*>(ofn->lCustData);
    // Must come before the procedure is replaced: folderSubclassProc finds its state through this
    // property and drops messages without it.
    SetPropA(dlg, kDialogId, ofn);
    SetDlgItemTextW(dlg, IDOK, u"Ok");
    // The file name and type fields and their labels (the layer's labels have no id of their own).
    for (int id : {1089, 1090, 1136, 1148, 1152}) ShowWindow(GetDlgItem(dlg, id), SW_HIDE);
    for (HWND c = GetWindow(dlg, GW_CHILD); H32(c); c = GetWindow(c, GW_HWNDNEXT))
      if (GetDlgCtrlID(c) == 0xFFFF) ShowWindow(c, SW_HIDE);
    // Saved before the new procedure goes in, because the next message already needs it for
    // forwarding.
    f->previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(dlg, GWLP_WNDPROC));
    SetPropA(dlg, kSubclassFolder, reinterpret_cast<HANDLE>(1));
    SetWindowLongPtrW(dlg, GWLP_WNDPROC, LONG_PTR(folderSubclassProc));
    // OK beside Cancel, the list down to just above them.
    RECT ok, cancel, list;
    HWND okw = GetDlgItem(dlg, IDOK), cancelw = GetDlgItem(dlg, IDCANCEL), listw = GetDlgItem(dlg, lst1);
    GetWindowRect(okw, &ok);
    GetWindowRect(cancelw, &cancel);
    GetWindowRect(listw, &list);
    // GetWindowRect gives screen coordinates, but SetWindowPos places a child in its parent's
    // client coordinates. The count 2 maps both corners of the rectangle.
    MapWindowPoints(HWND{}, dlg, reinterpret_cast<POINT*>(&ok), 2);
    MapWindowPoints(HWND{}, dlg, reinterpret_cast<POINT*>(&cancel), 2);
    MapWindowPoints(HWND{}, dlg, reinterpret_cast<POINT*>(&list), 2);
    int w = int(ok.right - ok.left);
    // With Cancel at left 400 and OK 75 wide, OK goes to 400 - 7 - 75 = 318 and ends 7 pixels
    // before Cancel.
    SetWindowPos(okw, HWND{}, int(cancel.left) - 7 - w, int(cancel.top), w, int(ok.bottom - ok.top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // With Cancel's top at 300 and the list's at 40 the height is 253, ending 7 pixels above the
    // buttons. The lower bound of 1 keeps the height positive in a very small dialog.
    SetWindowPos(listw, HWND{}, int(list.left), int(list.top), int(list.right - list.left),
                 std::max(1, int(cancel.top) - 7 - int(list.top)), SWP_NOZORDER | SWP_NOACTIVATE);
    // Fills the buffer for the starting folder, so OK has an answer even if the user never changes
    // folder.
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

// ---- The font chooser ------------------------------------------------------------------------

constexpr const char* kFontHookTarget = "KALO Property - Font Hook Target";

// The font the chooser shows, made and handed to the window, which keeps its own copy.
bool applyChosenFont(HWND dlg, HWND target) {
  LOGFONTW lf{};
  // The chooser fills lf with its present selection while it stays open.
  SendMessageW(dlg, WM_CHOOSEFONT_GETLOGFONT, 0, LPARAM(reinterpret_cast<uintptr_t>(&lf)));
  HFONT f = CreateFontIndirectW(&lf);
  if (!uint32_t(f)) return false;
  if (H32(target)) SetFontHandle(target, f);
  DeleteObject(f);
  return true;
}

// Returning 1 for Apply tells the chooser that the click has been dealt with, and the dialog stays
// open.
UINT_PTR fontDialogHook(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    // The colour label and list: a chosen colour is not applied.
    ShowWindow(GetDlgItem(dlg, 1091), SW_HIDE);
    ShowWindow(GetDlgItem(dlg, 1139), SW_HIDE);
    auto* cf = reinterpret_cast<CHOOSEFONTW*>(lp);
    // The owner is the window whose font is being chosen, as AplFontDlg sets it. Its 32-bit handle
    // is stored as the property value itself, not as a pointer.
    SetPropA(dlg, kFontHookTarget, reinterpret_cast<HANDLE>(uintptr_t(H32(cf->hwndOwner))));
    return 1;
  }
  if (m == WM_COMMAND && LOWORD(wp) == psh3) {
    applyChosenFont(dlg, HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(dlg, kFontHookTarget)))));
    return 1;
  }
  if (m == WM_DESTROY) RemovePropA(dlg, kFontHookTarget);
  return 0;
}

// ---- The file dialogs --------------------------------------------------------------------------

constexpr size_t kFileChars = 261;

UINT_PTR fileDialogHook(HWND child, UINT m, WPARAM, LPARAM lp) {
  if (m != WM_INITDIALOG) return 0;
  SetPropA(GetParent(child), kDialogId, reinterpret_cast<HANDLE>(lp));
  return 1;
}

// The filter table: a nested matrix of (description, patterns) rows as the dialog's filter
// string, each text ended by a zero and the whole by one more.
int filterString(const CdrHeader* table, int wide, std::u16string* out) {
  if (table->rank != 2) return kRcValue;
  const uint32_t* dims = CdrDimsC(table);
  // Reading both dimensions is sound only after the rank test above. The table needs at least one
  // row and exactly two columns.
  if (dims[0] == 0 || dims[1] != 2) return kRcCount;
  if (table->type != CDR_NESTED) return kRcValue;
  // Cells come row by row, so descriptions and patterns alternate: one row of Text and *.txt
  // becomes Text, zero, *.txt, zero, zero.
  for (uint32_t i = 0; i < table->count; ++i) {
    const CdrHeader* cell = CdrSubC(table, i);
    std::u16string text;
    std::string narrow;
    // For the narrow call CdrToString is only a test that the text converts; the dialog is given
    // the wide text in both cases.
    if (!IsCharItem(cell) || (!wide && CdrToString(cell, &narrow) != kOk) || CdrToWideString(cell, &text) != kOk)
      return kRcValue;
    *out += text;
    *out += u'\0';
  }
  *out += u'\0';
  return kOk;
}

int32_t fileDialog(ApiCall& c, int wide) {
  uint32_t n = c.items();
  // Filter table and index come as a pair, so 7 items are refused; a ninth item is the title.
  if (n != 6 && n != 8 && n != 9) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t handle, mode, hookData, status;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk || (c.rc = CdrToInteger(c.item(2), &mode)) != kOk) return 0;
  std::u16string name;
  std::string narrow;
  if (!IsCharItem(c.item(3)) || (!wide && (c.rc = CdrToString(c.item(3), &narrow)) != kOk) ||
      (c.rc = CdrToWideString(c.item(3), &name)) != kOk) {
    // A non-character item stops the test before c.rc is assigned, so the code is still zero and
    // is set here.
    if (!c.rc) c.rc = kRcValue;
    return 0;
  }
  if (name.size() > kFileChars - 1) {
    c.rc = kRcCount;
    return 0;
  }
  if ((c.rc = CdrToInteger(c.item(4), &hookData)) != kOk || (c.rc = CdrToInteger(c.item(5), &status)) != kOk) return 0;
  if (hookData == 0) hookData = 256;
  HWND owner = handle == 1 ? HWND{} : WindowArgument(handle);
  if ((handle != 1 && !H32(owner)) || (mode != 256 && mode != 512)) return 1;
  std::u16string filter;
  int32_t index = 0;
  if (n >= 8) {
    if ((c.rc = CdrToInteger(c.item(7), &index)) != kOk) return 0;
    if ((c.rc = filterString(c.item(6), wide, &filter)) != kOk) return 0;
    // The index counts rows from 0, so a table of 3 rows takes 0 to 2. filterString has already
    // proved that the table has rank 2.
    if (index < 0 || uint32_t(index) >= CdrDimsC(c.item(6))[0]) {
      c.rc = kRcValue;
      return 0;
    }
  }
  std::u16string title;
  if (n == 9) {
    if ((!wide && (c.rc = CdrToString(c.item(8), &narrow)) != kOk) ||
        (c.rc = CdrToWideString(c.item(8), &title)) != kOk)
      return 0;
  }
  char16_t file[kFileChars] = {};
  std::copy(name.begin(), name.end(), file);
  std::error_code ec;
  std::u16string here = std::filesystem::current_path(ec).u16string();
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  if (n >= 8) {
    ofn.lpstrFilter = reinterpret_cast<LPCWSTR>(filter.c_str());
    // The dialog counts filters from 1: row 2 goes in as 3, and the answer takes the 1 off again.
    ofn.nFilterIndex = DWORD(index + 1);
  }
  ofn.lpstrFile = reinterpret_cast<LPWSTR>(file);
  ofn.nMaxFile = DWORD(kFileChars);
  ofn.lpstrInitialDir = reinterpret_cast<LPCWSTR>(here.c_str());
  if (n == 9) ofn.lpstrTitle = reinterpret_cast<LPCWSTR>(title.c_str());
  ofn.Flags = OFN_HIDEREADONLY | OFN_ENABLEHOOK | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING;
  ofn.lCustData = LPARAM(hookData);
  ofn.lpfnHook = fileDialogHook;
  BOOL chosen = mode == 256 ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
  // After a cancel this is zero, which tells it from a failure. The status item is then 0 for a
  // choice, 1 for a cancel, or the error code.
  DWORD error = chosen ? 0 : CommDlgExtendedError();
  // The request comes back with the status, the filter index and (on a choice) the file name.
  Cdr statusItem = NewIntegerScalarCdr(chosen ? 0 : (error ? int32_t(error) : 1));
  Cdr indexItem = NewIntegerScalarCdr(int32_t(ofn.nFilterIndex) - 1);
  Cdr nameItem = TextValue(file, wide);
  // Holds borrowed pointers into the request and the three new items, which must all live until
  // NewNestedCdr has run.
  std::vector<const CdrHeader*> items;
  for (uint32_t i = 0; i < n; ++i) items.push_back(c.item(i));
  if (chosen) items[3] = nameItem.head();
  items[5] = statusItem.head();
  if (n >= 8) items[7] = indexItem.head();
  c.result = NewNestedCdr(items);
  // A cancel still returns 0, with status 1 in the result; only a dialog error returns 1.
  return !chosen && error ? 1 : 0;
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
  // The literal's own closing zero supplies the second zero that ends a filter string.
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
  // The file buffer is not consulted; the answer is the folder the hook last kept.
  Cdr folder = TextValue(choice.folder, wide);
  c.result = NewNestedCdr({c.item(0), c.item(1), folder.head()});
  return 0;
}

}  // namespace

int32_t AplFontDlg(ApiCall& c) {
  if (c.items() != 3) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t handle, unused;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk || (c.rc = CdrToInteger(c.item(2), &unused)) != kOk) return 0;
  HWND w = WindowArgument(handle);
  if (!H32(w) || handle == 1) return 1;
  LOGFONTW lf{};
  HFONT current = GetFontHandle(w);
  // Unless the whole structure was read, lf is cleared so that no partial font description reaches
  // the chooser.
  if (!uint32_t(current) || GetObjectW(HGDIOBJ(uint32_t(current)), sizeof lf, &lf) != sizeof lf) lf = LOGFONTW{};
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = w;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_EFFECTS | CF_APPLY | CF_FORCEFONTEXIST | CF_NOVERTFONTS | CF_ENABLEHOOK |
             (uint32_t(current) ? CF_INITTOLOGFONTSTRUCT : 0);
  cf.rgbColors = COLORREF(reinterpret_cast<uintptr_t>(GetPropA(w, "KALO Property - Text Color")) & 0xFFFFFF);
  cf.lpfnHook = fontDialogHook;
  // Cancel returns 1 without undoing anything: a font already set by Apply stays on the window. On
  // OK the chooser has written the choice into lf.
  if (!ChooseFontW(&cf)) return 1;
  HFONT f = CreateFontIndirectW(&lf);
  if (!uint32_t(f)) return 1;
  SetFontHandle(w, f);
  DeleteObject(f);
  return 0;
}

// The runtime's colour chooser on the window's background and foreground; every further item
// names a window that Apply colours too.
int32_t AplColorDlg(ApiCall& c) {
  if (c.items() < 2) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t handle = 0;
  // Every item must be an integer before the dialog opens, though only the first handle is kept;
  // the whole request is passed to ColorDlg.
  for (uint32_t i = 1; i < c.items(); ++i) {
    int32_t v;
    if ((c.rc = CdrToInteger(c.item(i), &v)) != kOk) return 0;
    if (i == 1) handle = v;
  }
  HWND w = WindowArgument(handle);
  if (!H32(w) || handle == 1) return 0;
  int cls = ClassCodeOf(w);
  bool button = cls == 128 || cls == 130;
  COLORREF back = GetSysColor(button ? COLOR_BTNFACE : COLOR_WINDOW),
           text = GetSysColor(button ? COLOR_BTNTEXT : COLOR_WINDOWTEXT);
  auto current = [&](const char* prop, COLORREF fallback) {
    auto v = uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, prop)));
    // Zero means no colour is set. A stored 0x01000000 counts as set and yields black, since only
    // the low 24 bits are the colour.
    return v ? COLORREF(v & 0xFFFFFF) : fallback;
  };
  ColorEntry defaults[] = {{"Background", back, "AaBbXxYy", 0}, {"Foreground", text, "AaBbXxYy", 0}, {}};
  ColorEntry table[] = {{"Background", current("KALO Property - Back Color", back), "AaBbXxYy", 0},
                        {"Foreground", current("KALO Property - Text Color", text), "AaBbXxYy", 0},
                        {}};
  int printFlag = 0;
  ColorDlg(w, table, defaults, &printFlag, 0, c.request);
  return 0;
}

int32_t AplFileDlg(ApiCall& c) { return fileDialog(c, 0); }
int32_t UniFileDlg(ApiCall& c) { return fileDialog(c, 1); }

int32_t AplFolderDlg(ApiCall& c) { return folderDialog(c, 0); }
int32_t UniFolderDlg(ApiCall& c) { return folderDialog(c, 1); }

}  // namespace p145

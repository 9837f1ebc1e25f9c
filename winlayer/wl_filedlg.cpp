// The file open and save dialogs (GetOpenFileName, GetSaveFileName) over std::filesystem. One
// record per dialog holds the folder shown, the filters and the chosen one; the list is rebuilt
// from the folder whenever either changes, and the caller's OPENFILENAME is written only when a
// choice passes its checks (and then the hook's CDN_FILEOK), so Cancel leaves it as it was.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "wl_dlgtemplate.h"
#include "wl_internal.h"

namespace kalo::wl {
namespace {

namespace fs = std::filesystem;
// The window property under which the dialog and the caller's child window each keep a pointer to
// the same FileDlg.
const char16_t kProp[] = u"Kalo File Dialog";

struct Filter {
  std::u16string name;
  std::vector<std::u16string> patterns;
};

struct Entry {
  std::u16string name;
  bool folder;
};

// What ends the dialog besides OK and Cancel.
enum : INT_PTR { kTooSmall = 2, kNoTemplate = 3 };

// The state of one dialog. It lives in fileDialog() until the modal call returns; the window
// properties and the functions stored below only refer to it.
struct FileDlg {
  bool save = false, multi = false;
  DWORD flags = 0;
  std::vector<Filter> filters;
  // Counts from 0, while the caller's nFilterIndex counts from 1.
  int filter = 0;
  fs::path folder;
  std::u16string title, name, defExt;
  // In the order of the list box's rows, so a row number is an index here.
  std::vector<Entry> entries;
  HWND child{};
  LPOFNHOOKPROC hook = nullptr;
  std::function<HWND(HWND)> makeChild;                      // the caller's part, or none
  std::function<LRESULT(HWND, UINT)> notify;                // a CDN_ code to the hook; its answer
  std::function<bool(const std::vector<fs::path>&)> write;  // false when the buffer is too small
  LPARAM record = 0;                                        // the caller's OPENFILENAME
};

// Null before WM_INITDIALOG and after WM_DESTROY; both dialog procedures then return FALSE.
FileDlg* dlgOf(HWND d) { return static_cast<FileDlg*>(GetPropW(d, kProp)); }

// Paths to and from UTF-16; a name that does not convert is as good as absent.
bool toPath(const std::u16string& s, fs::path& p) {
  try {
    p = fs::path(s);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
std::u16string textOf(const fs::path& p) {
  try {
    return p.u16string();
  } catch (const std::exception&) {
    return {};
  }
}

// Only A to Z are folded, so other letters must agree in case to match.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// "*" and "?" over the whole name, letters in either case as the patterns are written for Win32.
bool matches(const char16_t* p, const char16_t* n) {
  for (; *p; ++p, ++n) {
    if (*p == u'*') {
      // A star tries each remaining tail of the name, the empty one included: "*.tx?" meets
      // "Notes.TXT" once the star has taken "Notes".
      for (const char16_t* k = n;; ++k) {
        if (matches(p + 1, k)) return true;
        if (!*k) return false;
      }
    }
    if (!*n || (*p != u'?' && fold(*p) != fold(*n))) return false;
  }
  return !*n;
}

bool shown(const FileDlg& f, const std::u16string& name) {
  if (f.filters.empty()) return true;
  // "*.*" also takes names without a dot, which matches() would refuse. With no filters there is
  // nothing for f.filter to index, hence the return above.
  for (const auto& p : f.filters[size_t(f.filter)].patterns)
    if (p == u"*.*" || matches(p.c_str(), name.c_str())) return true;
  return false;
}

bool lessFolded(const Entry& a, const Entry& b) {
  if (a.folder != b.folder) return a.folder;
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

// Sorts the entries before filling the list box from them, which keeps rows and entries in step.
// The filter applies to files only, so folders stay reachable under any filter. An error from the
// iterator ends the listing early instead of throwing.
void listFolder(HWND d, FileDlg& f) {
  f.entries.clear();
  std::error_code ec;
  for (fs::directory_iterator it(f.folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::u16string n = textOf(it->path().filename());
    if (n.empty() || n[0] == u'.') continue;  // hidden, as the system's own listings hide them
    std::error_code e2;
    bool folder = it->is_directory(e2);
    if (folder || shown(f, n)) f.entries.push_back({n, folder});
  }
  std::sort(f.entries.begin(), f.entries.end(), lessFolded);
  HWND list = GetDlgItem(d, lst1);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const auto& e : f.entries) {
    std::u16string t = e.folder ? u"[" + e.name + u"]" : e.name;
    SendMessageW(list, LB_ADDSTRING, 0, LPARAM(t.c_str()));
  }
  SetDlgItemTextW(d, stc1, textOf(f.folder).c_str());
}

void openFolder(HWND d, FileDlg& f, const fs::path& p) {
  f.folder = p.lexically_normal();
  // A path such as "/home/docs/" ends in an empty file name. Taking its parent drops the slash, so
  // that Up then leads to "/home" rather than to the same folder. The root has no relative part
  // and stays as it is.
  if (f.folder.has_relative_path() && !f.folder.has_filename()) f.folder = f.folder.parent_path();
  listFolder(d, f);
  f.notify(d, CDN_FOLDERCHANGE);
}

std::u16string fieldText(HWND d) {
  HWND e = GetDlgItem(d, edt1);
  int n = GetWindowTextLengthW(e);
  std::u16string s(size_t(n) + 1, u'\0');
  s.resize(size_t(GetWindowTextW(e, s.data(), n + 1)));
  return s;
}

// The names typed or selected: several in quotes when several may be chosen, else one.
std::vector<std::u16string> namesIn(const std::u16string& s, bool multi) {
  std::vector<std::u16string> out;
  if (multi && s.find(u'"') != std::u16string::npos) {
    // Takes what stands between each pair of quotes and drops the rest, so "a.txt" "b.txt" gives
    // two names. An empty pair is skipped, and a name without its closing quote runs to the end of
    // the text.
    for (size_t i = 0; (i = s.find(u'"', i)) != std::u16string::npos;) {
      size_t j = s.find(u'"', i + 1);
      if (j == std::u16string::npos) j = s.size();
      if (j > i + 1) out.push_back(s.substr(i + 1, j - i - 1));
      i = j + 1;
      if (i >= s.size()) break;
    }
    return out;
  }
  // Without quotes the whole field is one name, with inner spaces kept and outer ones cut; a field
  // of spaces gives no name.
  size_t a = s.find_first_not_of(u' '), b = s.find_last_not_of(u' ');
  if (a != std::u16string::npos) out.push_back(s.substr(a, b - a + 1));
  return out;
}

void selectionToField(HWND d, FileDlg& f) {
  HWND list = GetDlgItem(d, lst1);
  std::vector<std::u16string> names;
  for (size_t k = 0; k < f.entries.size(); ++k) {
    bool on = f.multi ? SendMessageW(list, LB_GETSEL, WPARAM(k), 0) > 0
                      : SendMessageW(list, LB_GETCURSEL, 0, 0) == LRESULT(k);
    if (on && !f.entries[k].folder) names.push_back(f.entries[k].name);
  }
  if (names.empty()) return;
  // One name goes in plain and several go in quotes, the form namesIn() reads back.
  std::u16string t = names.size() == 1 ? names[0] : u"";
  if (names.size() > 1)
    for (const auto& n : names) t += (t.empty() ? u"\"" : u" \"") + n + u"\"";
  SetDlgItemTextW(d, edt1, t.c_str());
  f.notify(d, CDN_SELCHANGE);
}

void complain(HWND d, const FileDlg& f, const std::u16string& text) {
  MessageBoxW(d, text.c_str(), f.title.c_str(), MB_OK | MB_ICONWARNING);
}

// OK: a folder typed opens it; names pass the flags' checks, reach the caller and then the hook.
void accept(HWND d, FileDlg& f) {
  std::vector<std::u16string> names = namesIn(fieldText(d), f.multi);
  if (names.empty()) return;
  std::vector<fs::path> chosen;
  for (const auto& n : names) {
    fs::path p;
    if (!toPath(n, p)) return complain(d, f, n + u"\nThe file name is not valid.");
    // Relative names are taken from the folder shown, not from the process's current directory.
    if (p.is_relative()) p = f.folder / p;
    p = p.lexically_normal();
    std::error_code ec;
    if (names.size() == 1 && fs::is_directory(p, ec)) {
      SetDlgItemTextW(d, edt1, u"");
      return openFolder(d, f, p);
    }
    if (!p.has_filename()) return complain(d, f, n + u"\nThe file name is not valid.");
    // With the default extension "txt", "notes" becomes "notes.txt" unless something named "notes"
    // exists. This comes before the checks below so that they test the final name.
    if (!p.has_extension() && !f.defExt.empty() && !fs::exists(p, ec)) p += u"." + f.defExt;
    if ((f.flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !fs::is_directory(p.parent_path(), ec))
      return complain(d, f, textOf(p.parent_path()) + u"\nThe path does not exist.\nCheck the path and try again.");
    if ((f.flags & OFN_FILEMUSTEXIST) && !fs::exists(p, ec))
      return complain(d, f, n + u"\nFile not found.\nCheck the file name and try again.");
    // An answer other than Yes returns before the choice is written and leaves the dialog open for
    // another name.
    if (f.save && (f.flags & OFN_OVERWRITEPROMPT) && fs::exists(p, ec) &&
        MessageBoxW(d, (textOf(p.filename()) + u" already exists.\nDo you want to replace it?").c_str(),
                    f.title.c_str(), MB_YESNO | MB_ICONWARNING) != IDYES)
      return;
    chosen.push_back(p);
  }
  // The buffers are filled before CDN_FILEOK goes out, so the hook can read the choice from the
  // caller's record. A buffer that is too small ends the dialog, and fileDialog() turns kTooSmall
  // into FNERR_BUFFERTOOSMALL.
  if (!f.write(chosen)) {
    EndDialog(d, kTooSmall);
    return;
  }
  if (f.notify(d, CDN_FILEOK)) return;  // the hook keeps the dialog open
  if (!(f.flags & OFN_NOCHANGEDIR)) {
    std::error_code ec;
    fs::current_path(f.folder, ec);
  }
  EndDialog(d, TRUE);
}

// The caller's part: its own dialog procedure is the hook.
INT_PTR childProc(HWND c, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    auto* f = reinterpret_cast<FileDlg*>(lp);
    // The property is set before the hook runs, so messages that its setup sends to this window
    // find the record. For this message the hook gets the caller's OPENFILENAME in place of the
    // FileDlg pointer.
    SetPropW(c, kProp, f);
    return f->hook ? INT_PTR(f->hook(c, m, wp, f->record)) : TRUE;
  }
  FileDlg* f = dlgOf(c);
  if (!f) return FALSE;
  INT_PTR r = f->hook ? INT_PTR(f->hook(c, m, wp, lp)) : FALSE;
  if (m == WM_DESTROY) RemovePropW(c, kProp);
  return r;
}

// Room for the caller's part below the built-in controls.
void placeChild(HWND d, HWND c) {
  // Both windows are measured before either changes. The child goes at the bottom edge of the
  // client area, and the dialog grows by the child's height and by any excess width: a 600-pixel
  // child over a 560-pixel client area adds 40.
  RECT dc, cr, dw;
  GetClientRect(d, &dc);
  GetWindowRect(c, &cr);
  GetWindowRect(d, &dw);
  int cw = int(cr.right - cr.left), ch = int(cr.bottom - cr.top);
  SetWindowPos(c, HWND_TOP, 0, int(dc.bottom), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  int grow = std::max(0, cw - int(dc.right));
  SetWindowPos(d, HWND_TOP, 0, 0, int(dw.right - dw.left) + grow, int(dw.bottom - dw.top) + ch,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(c, SW_SHOW);
}

// WM_INITDIALOG fills the controls, then makes and places the caller's child, then sends
// CDN_INITDONE, so the hook finds a complete dialog. After that only WM_COMMAND and WM_DESTROY are
// handled here.
INT_PTR dialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    auto* f = reinterpret_cast<FileDlg*>(lp);
    SetPropW(d, kProp, f);
    SetWindowTextW(d, f->title.c_str());
    SetDlgItemTextW(d, IDOK, f->save ? u"&Save" : u"&Open");
    HWND types = GetDlgItem(d, cmb1);
    for (const auto& t : f->filters) SendMessageW(types, CB_ADDSTRING, 0, LPARAM(t.name.c_str()));
    SendMessageW(types, CB_SETCURSEL, WPARAM(f->filter), 0);
    SetDlgItemTextW(d, edt1, f->name.c_str());
    listFolder(d, *f);
    if (f->makeChild) {
      f->child = f->makeChild(d);
      if (!uint32_t(f->child)) {
        EndDialog(d, kNoTemplate);
        return TRUE;
      }
      placeChild(d, f->child);
    }
    f->notify(d, CDN_INITDONE);
    return TRUE;
  }
  FileDlg* f = dlgOf(d);
  if (!f) return FALSE;
  if (m == WM_DESTROY) {
    RemovePropW(d, kProp);
    return FALSE;
  }
  if (m != WM_COMMAND) return FALSE;
  int id = LOWORD(wp), code = HIWORD(wp);
  switch (id) {
    case IDOK: accept(d, *f); return TRUE;
    case IDCANCEL: EndDialog(d, FALSE); return TRUE;
    case psh1: openFolder(d, *f, f->folder.parent_path()); return TRUE;
    case cmb1:
      if (code == CBN_SELCHANGE) {
        // CB_GETCURSEL gives -1 when nothing is chosen; max keeps the index from going negative.
        f->filter = std::max(0, int(SendMessageW(GetDlgItem(d, cmb1), CB_GETCURSEL, 0, 0)));
        listFolder(d, *f);
        f->notify(d, CDN_TYPECHANGE);
      }
      return TRUE;
    case lst1: {
      // A list with multiple selection has no single current row, so the row with the focus stands
      // for the one double-clicked.
      int k = int(SendMessageW(GetDlgItem(d, lst1), f->multi ? UINT(LB_GETCARETINDEX) : UINT(LB_GETCURSEL), 0, 0));
      if (code == LBN_SELCHANGE) selectionToField(d, *f);
      if (code == LBN_DBLCLK && k >= 0 && size_t(k) < f->entries.size()) {
        if (f->entries[size_t(k)].folder) openFolder(d, *f, f->folder / f->entries[size_t(k)].name);
        else accept(d, *f);
      }
      return TRUE;
    }
  }
  return FALSE;
}

// ---- The built-in template ----------------------------------------------------------------------
using Template = kalo::wl::DialogTemplate;
enum : unsigned { kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kList = 0x83, kCombo = 0x85 };

// The order of items matters: a label's access key moves the focus to the next control that can
// take it, so each label stands just before its field. The list goes without LBS_SORT, because a
// list box that sorted its own rows could break the match between rows and entries.
Template fileTemplate(bool multi) {
  Template t;
  t.head(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, u"", 9, 280, 168);
  t.item(SS_LEFT | SS_NOPREFIX, 4, 6, 228, 9, stc1, kStatic, u"");
  t.item(WS_TABSTOP, 236, 3, 40, 14, psh1, kButton, u"&Up");
  t.item(WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | (multi ? LBS_EXTENDEDSEL : 0), 4, 20, 272, 108, lst1, kList,
         u"");
  t.item(SS_LEFT, 4, 134, 54, 9, 0xFFFF, kStatic, u"File &name:");
  t.item(WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 60, 132, 160, 12, edt1, kEdit, u"");
  t.item(SS_LEFT, 4, 152, 54, 9, 0xFFFF, kStatic, u"Files of &type:");
  t.item(WS_TABSTOP | CBS_DROPDOWNLIST, 60, 150, 160, 80, cmb1, kCombo, u"");
  t.item(WS_TABSTOP | BS_DEFPUSHBUTTON, 228, 131, 48, 14, IDOK, kButton, u"&Open");
  t.item(WS_TABSTOP, 228, 149, 48, 14, IDCANCEL, kButton, u"Cancel");
  return t;
}

// ---- The caller's record, in either width ---------------------------------------------------------
template <class Ch>
std::u16string wideOf(const Ch* s) {
  if (!s) return {};
  if constexpr (sizeof(Ch) == 2) return u16(reinterpret_cast<LPCWSTR>(s));
  else return widen(s);
}

template <class Ch>
std::basic_string<Ch> charsOf(const std::u16string& s) {
  if constexpr (sizeof(Ch) == 2) return std::basic_string<Ch>(s.begin(), s.end());
  else return narrow(s.data(), s.size());
}

template <class Ch>
size_t lengthOf(const Ch* s, size_t max) {
  // max is tested before s[n] is read, so a buffer without a terminator is not read past its end.
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

template <class Ch>
std::vector<Filter> filtersOf(const Ch* s) {
  std::vector<Filter> out;
  // The list alternates names and patterns, each null-terminated, and an empty name ends it:
  // "Text\0*.txt;*.log\0\0" gives one filter "Text" with two patterns.
  while (s && *s) {
    Filter f;
    f.name = wideOf(s);
    s += lengthOf(s, SIZE_MAX) + 1;
    std::u16string pats = wideOf(s);
    // When the list ends right after a name, s already stands on the final null; stepping past it
    // would read beyond the list.
    if (*s) s += lengthOf(s, SIZE_MAX) + 1;
    for (size_t i = 0; i <= pats.size();) {
      size_t j = std::min(pats.find(u';', i), pats.size());
      if (j > i) f.patterns.push_back(pats.substr(i, j - i));
      i = j + 1;
    }
    out.push_back(std::move(f));
  }
  return out;
}

bool sameFolded(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// Writes the choice into the caller's buffers: one full path, or the folder and then the names.
template <class Ch>
bool writeChoice(OPENFILENAME_T<Ch>* ofn, const FileDlg& f, const std::vector<fs::path>& chosen) {
  std::basic_string<Ch> out;
  WORD offset = 0, ext = 0;
  if (chosen.size() == 1) {
    std::u16string full = textOf(chosen[0]), name = textOf(chosen[0].filename());
    out = charsOf<Ch>(full);
    // Offsets count units of the caller's character type, so the part before the name is converted
    // before it is measured. "/tmp/a.txt" gives file offset 5 and extension offset 7; a name whose
    // only dot comes first gets extension 0.
    offset = WORD(charsOf<Ch>(full.substr(0, full.size() - name.size())).size());
    if (size_t dot = name.rfind(u'.'); dot != std::u16string::npos && dot > 0)
      ext = WORD(offset + charsOf<Ch>(name.substr(0, dot + 1)).size());
    // The multiple-choice form ends in two nulls: this is the first, and the one written after the
    // copy is the second.
    if (f.multi) out.push_back(Ch(0));
  } else {
    out = charsOf<Ch>(textOf(f.folder));
    offset = WORD(out.size() + 1);
    for (const auto& p : chosen) {
      out.push_back(Ch(0));
      out += charsOf<Ch>(textOf(p.filename()));
    }
    out.push_back(Ch(0));
  }
  size_t need = out.size() + 1;
  if (!ofn->lpstrFile || need > ofn->nMaxFile) {
    // The size needed, in characters and capped at 65535, goes into the buffer's first two bytes
    // if it has that many; the rest of the record stays untouched.
    if (ofn->lpstrFile && ofn->nMaxFile * sizeof(Ch) >= sizeof(WORD)) {
      auto n = WORD(std::min<size_t>(need, 0xFFFF));
      std::memcpy(ofn->lpstrFile, &n, sizeof n);
    }
    return false;
  }
  std::copy(out.begin(), out.end(), ofn->lpstrFile);
  ofn->lpstrFile[out.size()] = Ch(0);
  ofn->nFileOffset = offset;
  ofn->nFileExtension = ext;
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle && chosen.size() == 1) {
    std::basic_string<Ch> title = charsOf<Ch>(textOf(chosen[0].filename()));
    // Cut to leave room for the null; nMaxFileTitle is not 0 here, so the subtraction cannot wrap.
    title.resize(std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1));
    std::copy(title.begin(), title.end(), ofn->lpstrFileTitle);
    ofn->lpstrFileTitle[title.size()] = Ch(0);
  }
  ofn->nFilterIndex = DWORD(f.filter + 1);
  std::u16string got = chosen.size() == 1 ? textOf(chosen[0].extension()) : u"";
  if (!got.empty()) got.erase(0, 1);
  // With the default "txt", "a.TXT" does not differ, while "a.doc" and a name without an extension
  // do. The flag is cleared before it is set, so a value left in the caller's record does not
  // survive.
  bool differs = !f.defExt.empty() && chosen.size() == 1 && !sameFolded(got, f.defExt);
  ofn->Flags = (ofn->Flags & ~DWORD(OFN_EXTENSIONDIFFERENT)) | (differs ? DWORD(OFN_EXTENSIONDIFFERENT) : 0u);
  return true;
}

// The smallest record the system's callers hand in (the oldest Win32 size).
constexpr DWORD kSmallestRecord = 76;

template <class Ch>
BOOL fileDialog(OPENFILENAME_T<Ch>* ofn, bool save) {
  // Clears the last error first, so a cancelled dialog returns FALSE with code 0.
  setCommDlgError(0);
  if (!ofn) return FALSE;
  if (ofn->lStructSize < kSmallestRecord) return setCommDlgError(CDERR_STRUCTSIZE), FALSE;
  if (uint32_t(ofn->hwndOwner) && !IsWindow(ofn->hwndOwner)) return setCommDlgError(CDERR_INITIALIZATION), FALSE;
  if (!ofn->lpstrFile || !ofn->nMaxFile) return setCommDlgError(FNERR_INVALIDFILENAME), FALSE;
  FileDlg f;
  f.save = save;
  f.flags = ofn->Flags;
  f.multi = ofn->Flags & OFN_ALLOWMULTISELECT;
  f.filters = filtersOf(ofn->lpstrFilter);
  if (!f.filters.empty())
    f.filter = int(std::clamp<DWORD>(ofn->nFilterIndex ? ofn->nFilterIndex : 1, 1, DWORD(f.filters.size())) - 1);
  f.title = wideOf(ofn->lpstrTitle);
  if (f.title.empty()) f.title = save ? u"Save As" : u"Open";
  f.defExt = wideOf(ofn->lpstrDefExt);
  f.record = LPARAM(ofn);
  // The initial folder: that of a path already in the buffer, else the one asked for, else the current one.
  std::error_code ec;
  f.folder = fs::current_path(ec);
  fs::path given, dir;
  // The copy stops at nMaxFile at the latest and adds a terminator, which the conversion needs to
  // find the end.
  std::u16string start = wideOf(std::basic_string<Ch>(ofn->lpstrFile, lengthOf(ofn->lpstrFile, ofn->nMaxFile)).c_str());
  if (toPath(wideOf(ofn->lpstrInitialDir), dir) && !dir.empty() && fs::is_directory(dir, ec)) f.folder = dir;
  f.name = start;
  // Tested after the initial directory so that a path in the buffer wins over it. A path whose
  // folder does not exist stays whole in the name field.
  if (toPath(start, given) && given.has_parent_path() && fs::is_directory(given.parent_path(), ec)) {
    f.folder = given.parent_path();
    f.name = textOf(given.filename());
  }
  // The folder is made absolute so that Up has parents to go to and typed names join to a full
  // path.
  f.folder = fs::absolute(f.folder, ec).lexically_normal();
  if (ofn->Flags & OFN_ENABLEHOOK) f.hook = ofn->lpfnHook;
  bool custom = (ofn->Flags & OFN_ENABLETEMPLATE) && ofn->lpTemplateName;
  if (custom || f.hook) {
    f.makeChild = [ofn, custom, &f](HWND d) {
      if (custom) {
        if constexpr (sizeof(Ch) == 2)
          return CreateDialogParamW(ofn->hInstance, reinterpret_cast<LPCWSTR>(ofn->lpTemplateName), d, childProc,
                                    LPARAM(&f));
        else return CreateDialogParamA(ofn->hInstance, ofn->lpTemplateName, d, childProc, LPARAM(&f));
      }
      // A hook without a template still needs a window to receive its messages, so an empty child
      // of size 0 is made for it.
      Template t;
      t.head(WS_CHILD | DS_CONTROL, u"", 0, 0, 0);
      return CreateDialogIndirectParamW(nullptr, t.get(), d, childProc, LPARAM(&f));
    };
  }
  f.notify = [ofn, &f](HWND d, UINT code) -> LRESULT {
    if (!f.hook || !uint32_t(f.child)) return 0;
    OFNOTIFY_T<Ch> n{{d, 0, code}, ofn, ofn->lpstrFile};
    // The result is zeroed first and read only when the hook returns nonzero, so an answer left
    // from an earlier notice is not taken for this one.
    SetWindowLongPtrW(f.child, DWLP_MSGRESULT, 0);
    if (!f.hook(f.child, WM_NOTIFY, 0, LPARAM(&n))) return 0;
    return GetWindowLongPtrW(f.child, DWLP_MSGRESULT);
  };
  f.write = [ofn, &f](const std::vector<fs::path>& chosen) { return writeChoice(ofn, f, chosen); };
  registerStandardControls();
  Template t = fileTemplate(f.multi);
  // Blocks until the dialog has ended, so f, t and the functions that refer to f stay alive for as
  // long as the dialog uses them.
  INT_PTR r = DialogBoxIndirectParamW(nullptr, t.get(), ofn->hwndOwner, dialogProc, LPARAM(&f));
  if (r == kTooSmall) return setCommDlgError(FNERR_BUFFERTOOSMALL), FALSE;
  if (r == kNoTemplate) return setCommDlgError(CDERR_NOTEMPLATE), FALSE;
  // Any other result, such as Cancel or a dialog that could not be created, returns FALSE.
  return r == TRUE;
}

}  // namespace
}  // namespace kalo::wl

using namespace kalo::wl;

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return fileDialog(ofn, false); }
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) { return fileDialog(ofn, false); }
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return fileDialog(ofn, true); }
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn) { return fileDialog(ofn, true); }

// Property sheets: a dialog holding a tab control, one page dialog per tab made on first showing,
// and OK, Cancel and Apply. The sheet asks the current page before leaving it (PSN_KILLACTIVE),
// applies every page made (PSN_APPLY) for OK and Apply, and resets them (PSN_RESET) on Cancel;
// a page's DWLP_MSGRESULT answers each question. Page handles are checked in a registry.
#include <algorithm>
#include <set>
#include <vector>

#include "wl_ccmodel.h"

// A page handle is a pointer to a heap record that holds its own copies of the template and
// strings, and a mutex-guarded set tells live handles from others. PropertySheetW collects the
// pages into a Sheet on its stack, builds a dialog template in memory and creates the dialog. On
// WM_INITDIALOG, sheetProc moves that Sheet into the window's model, and from then on tab
// notifications, buttons and PSM_ messages act on it through showPage, leaveCurrent, apply and
// cancel. WM_NCDESTROY destroys the pages the sheet owns and drops the model.
struct PropSheetPageRec {
  PROPSHEETPAGEW page{};
  std::vector<BYTE> tmpl;  // the template copied, when given in memory
  std::u16string title, name;
};

namespace kalo::wl {
namespace {

// Guards livePages. It is not recursive, so code holding it must not call the functions that
// create or destroy pages.
std::mutex pageMu;
std::set<HPROPSHEETPAGE>& livePages() {
  static auto* s = new std::set<HPROPSHEETPAGE>;
  return *s;
}

// The size of a dialog template in dialog units, for either template form.
bool templateSize(const BYTE* t, int& cx, int& cy) {
  // A null template leaves cx and cy as they were; PropertySheetW relies on this to keep its
  // default size for named templates.
  if (!t) return false;
  auto word = [&](int off) { return int(int16_t(uint16_t(t[off] | (t[off + 1] << 8)))); };
  // The extended form starts with version 1 and the signature 0xFFFF, and its longer header puts
  // the size 8 bytes further on.
  bool extended = word(0) == 1 && uint16_t(word(2)) == 0xFFFF;
  cx = word(extended ? 22 : 14), cy = word(extended ? 24 : 16);
  return cx > 0 && cy > 0;
}

DWORD dwordAt(const BYTE* p) { return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24); }

// The length in bytes of a dialog template in either form, walked as the dialog reads it.
size_t templateLength(const BYTE* t) {
  size_t at = 0;
  auto word = [&]() {
    uint16_t v = uint16_t(t[at] | (t[at + 1] << 8));
    at += 2;
    return v;
  };
  // Steps over a field that is either 0xFFFF and an ordinal, a lone zero word for nothing, or a
  // string up to its zero.
  auto name = [&]() {
    uint16_t first = word();
    if (first == 0xFFFF) word();
    else if (first)
      while (word()) {
      }
  };
  bool extended = t[0] == 1 && t[1] == 0 && t[2] == 0xFF && t[3] == 0xFF;
  DWORD style = dwordAt(t + (extended ? 12 : 0));
  size_t count = extended ? size_t(t[16] | (t[17] << 8)) : size_t(t[8] | (t[9] << 8));
  at = extended ? 26 : 18;
  // Menu, window class and caption, in that order.
  name(), name(), name();
  // The font fields exist only with this style: the point size, in the extended form two more
  // words for weight, italic and character set, then the face name.
  if (style & DS_SETFONT) {
    word();
    if (extended) word(), word();
    name();
  }
  for (size_t i = 0; i < count; ++i) {
    // Each item starts on a 4-byte boundary counted from the start of the template, so 45 becomes
    // 48.
    at = (at + 3) & ~size_t(3);
    at += extended ? 24 : 18;
    name(), name();
    // The call on the right runs first and moves at past the count word; the value it read is then
    // added to that new position.
    at += word();
  }
  return at;
}

// The vectors pages, owned, hwnds and changed share one index per page and must keep equal
// lengths. A null window in hwnds marks a page not yet made. cur stays -1 until a page has been
// shown.
struct Sheet {
  std::vector<HPROPSHEETPAGE> pages;  // owned by the sheet when it made them from PROPSHEETPAGEW
  std::vector<bool> owned;
  std::vector<HWND> hwnds;
  std::vector<bool> changed;
  int cur = -1;
  DWORD flags = 0;
  HWND tab{};
  // saved is set by a successful apply and makes a later Cancel return 1; closed marks a modeless
  // sheet that is hidden but still exists.
  bool saved = false, closed = false;
  std::u16string caption;
  UINT start = 0;
};

Models<Sheet>& sheets() {
  static auto* m = new Models<Sheet>;
  return *m;
}

const BYTE* pageTemplate(const PropSheetPageRec& r) {
  if (r.page.dwFlags & PSP_DLGINDIRECT) return r.tmpl.empty() ? nullptr : r.tmpl.data();
  return nullptr;
}

LRESULT askPage(HWND sheet, HWND page, UINT code, LPARAM lParam = 0) {
  // A page without a window answers 0, which callers take as consent.
  if (!IsWindow(page)) return 0;
  PSHNOTIFY n{};
  n.hdr.hwndFrom = sheet, n.hdr.idFrom = 0, n.hdr.code = code;
  n.lParam = lParam;
  // Cleared first so that an earlier answer, such as a refusal to be left, is not read again as
  // the answer to this question.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
  return SendMessageW(page, WM_NOTIFY, 0, LPARAM(&n));
}

RECT pageArea(HWND sheet, Sheet& s) {
  RECT r;
  GetClientRect(s.tab, &r);
  SendMessageW(s.tab, TCM_ADJUSTRECT, FALSE, LPARAM(&r));
  // The page is a child of the sheet and not of the tab control, so the area is converted to sheet
  // coordinates; the rectangle passes as two points.
  MapWindowPoints(s.tab, sheet, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

HWND makePage(HWND sheet, Sheet& s, size_t i) {
  if (IsWindow(s.hwnds[i])) return s.hwnds[i];
  PropSheetPageRec* r = s.pages[i];
  HWND page{};
  // The page's WM_INITDIALOG gets a pointer to this local copy, so what it writes there does not
  // reach the record, and the pointer is valid only until makePage returns.
  PROPSHEETPAGEW copy = r->page;
  if (r->page.dwFlags & PSP_DLGINDIRECT) {
    // Made as a child with no caption, whatever the template says.
    std::vector<BYTE> t = r->tmpl;
    if (t.size() >= 18) {
      bool extended = t[0] == 1 && t[1] == 0 && t[2] == 0xFF && t[3] == 0xFF;
      size_t at = extended ? 12 : 0;
      DWORD style = dwordAt(t.data() + at);
      // WS_VISIBLE is removed so that the page stays hidden until showPage has its consent;
      // DS_CONTROL lets it work as part of the parent dialog for the keyboard.
      style = (style & ~DWORD(WS_POPUP | WS_CAPTION | WS_VISIBLE | WS_THICKFRAME | WS_SYSMENU)) | WS_CHILD | DS_CONTROL;
      for (int k = 0; k < 4; ++k) t[at + size_t(k)] = BYTE(style >> (8 * k));
      page = CreateDialogIndirectParamW(r->page.hInstance, reinterpret_cast<const DLGTEMPLATE*>(t.data()), sheet,
                                        r->page.pfnDlgProc, LPARAM(&copy));
    }
  } else {
    page = CreateDialogParamW(r->page.hInstance, r->page.pszTemplate, sheet, r->page.pfnDlgProc, LPARAM(&copy));
  }
  if (!IsWindow(page)) return HWND{};
  // Lets Tab and the other dialog keys of the sheet reach the controls inside the page.
  SetWindowLongPtrW(page, GWL_EXSTYLE, GetWindowLongPtrW(page, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
  RECT a = pageArea(sheet, s);
  SetWindowPos(page, HWND{}, a.left, a.top, a.right - a.left, a.bottom - a.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // Recorded only on success, so a page that could not be made is tried again the next time it is
  // wanted.
  s.hwnds[i] = page;
  return page;
}

// Shows page i as the current one; false when it cannot be made or refuses to be shown.
bool showPage(HWND sheet, const std::shared_ptr<Sheet>& sp, int i) {
  Sheet& s = *sp;
  if (i < 0 || size_t(i) >= s.pages.size()) return false;
  HWND page = makePage(sheet, s, size_t(i));
  if (!uint32_t(page)) return false;
  // Asked before anything is changed: on -1 the old page is still visible and still current.
  if (askPage(sheet, page, PSN_SETACTIVE) == -1) return false;
  if (s.cur >= 0 && size_t(s.cur) < s.hwnds.size() && s.cur != i) ShowWindow(s.hwnds[size_t(s.cur)], SW_HIDE);
  s.cur = i;
  // Setting the selection by message sends no TCN_SELCHANGE, so this does not come back into
  // showPage.
  SendMessageW(s.tab, TCM_SETCURSEL, WPARAM(i), 0);
  SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  return true;
}

// Asks the current page whether it may be left.
bool leaveCurrent(HWND sheet, Sheet& s) {
  if (s.cur < 0 || size_t(s.cur) >= s.hwnds.size()) return true;
  return askPage(sheet, s.hwnds[size_t(s.cur)], PSN_KILLACTIVE) == 0;
}

void setApply(HWND sheet, Sheet& s) {
  bool any = std::find(s.changed.begin(), s.changed.end(), true) != s.changed.end();
  if (HWND b = GetDlgItem(sheet, ID_APPLY_NOW); uint32_t(b)) EnableWindow(b, any);
}

// Applies every page made; false (and the sheet on the refusing page) when one refuses.
bool apply(HWND sheet, const std::shared_ptr<Sheet>& sp, bool closing) {
  Sheet& s = *sp;
  // The current page checks its input here, before any page is told to apply.
  if (!leaveCurrent(sheet, s)) return false;
  for (size_t i = 0; i < s.hwnds.size(); ++i) {
    if (!IsWindow(s.hwnds[i])) continue;
    LRESULT r = askPage(sheet, s.hwnds[i], PSN_APPLY, closing);
    // With three pages and a refusal by the second, the first has already applied, the third is
    // not asked, and the changed flags and saved stay as they were.
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
      if (r == PSNRET_INVALID) showPage(sheet, sp, int(i));
      return false;
    }
  }
  std::fill(s.changed.begin(), s.changed.end(), false);
  s.saved = true;
  setApply(sheet, s);
  return true;
}

void close(HWND sheet, Sheet& s, INT_PTR result) {
  s.closed = true;
  // A modeless sheet is only hidden; destroying it is left to its owner, who learns of the closing
  // from PSM_GETCURRENTPAGEHWND answering 0.
  if (s.flags & PSH_MODELESS) {
    for (HWND p : s.hwnds)
      if (IsWindow(p)) ShowWindow(p, SW_HIDE);
    ShowWindow(sheet, SW_HIDE);
  } else {
    EndDialog(sheet, result);
  }
}

void cancel(HWND sheet, const std::shared_ptr<Sheet>& sp) {
  Sheet& s = *sp;
  // Only the current page can veto, by a nonzero answer; after that every page made gets
  // PSN_RESET.
  if (s.cur >= 0 && size_t(s.cur) < s.hwnds.size() && askPage(sheet, s.hwnds[size_t(s.cur)], PSN_QUERYCANCEL)) return;
  for (HWND p : s.hwnds)
    if (IsWindow(p)) askPage(sheet, p, PSN_RESET);
  close(sheet, s, s.saved ? 1 : 0);
}

INT_PTR sheetProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    // Points to the Sheet on the stack of PropertySheetW. Moving it into the model is what lets a
    // modeless sheet outlive that call.
    auto* init = reinterpret_cast<Sheet*>(lp);
    auto sp = sheets().make(w);
    *sp = std::move(*init);
    sp->tab = GetDlgItem(w, ID_SHEET_TAB);
    for (size_t i = 0; i < sp->pages.size(); ++i) {
      TCITEMW it{};
      it.mask = TCIF_TEXT;
      std::u16string t = sp->pages[i]->title;
      it.pszText = t.data();
      SendMessageW(sp->tab, TCM_INSERTITEMW, i, LPARAM(&it));
    }
    setApply(w, *sp);
    // A start index of 9 with three pages becomes 2. There is at least one page, so the
    // subtraction cannot wrap. If the start page refuses, the first is tried.
    if (!showPage(w, sp, int(std::min<size_t>(sp->start, sp->pages.size() - 1)))) showPage(w, sp, 0);
    return TRUE;
  }
  // This shared pointer keeps the Sheet alive until the message is done, even if a nested message
  // drops the model.
  auto sp = sheets().get(w);
  if (!sp) return FALSE;
  Sheet& s = *sp;
  // A dialog procedure's return value only says that the message was handled; the real result
  // travels in DWLP_MSGRESULT.
  auto answer = [&](LRESULT r) {
    SetWindowLongPtrW(w, DWLP_MSGRESULT, r);
    return TRUE;
  };
  switch (m) {
    case WM_NCDESTROY:
      for (size_t i = 0; i < s.pages.size(); ++i)
        if (s.owned[i]) DestroyPropertySheetPage(s.pages[i]);
      s.pages.clear();
      sheets().drop(w);
      return FALSE;
    case WM_NOTIFY: {
      auto* h = reinterpret_cast<NMHDR*>(lp);
      if (h->hwndFrom != s.tab) return FALSE;
      // A nonzero answer stops the tab control from changing its selection.
      if (h->code == TCN_SELCHANGING) return answer(leaveCurrent(w, s) ? 0 : 1);
      if (h->code == TCN_SELCHANGE) {
        // The tab control has already moved its selection while s.cur still names the old page, so
        // a refusal by the new page is undone by selecting the old tab again.
        int want = int(SendMessageW(s.tab, TCM_GETCURSEL, 0, 0)), was = s.cur;
        if (!showPage(w, sp, want)) SendMessageW(s.tab, TCM_SETCURSEL, WPARAM(was), 0);
      }
      return answer(0);
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          if (apply(w, sp, true)) close(w, s, 1);
          return TRUE;
        case IDCANCEL: cancel(w, sp); return TRUE;
        case ID_APPLY_NOW: apply(w, sp, false); return TRUE;
        case IDHELP:
          if (s.cur >= 0) askPage(w, s.hwnds[size_t(s.cur)], PSN_HELP);
          return TRUE;
        default: return FALSE;
      }
    case PSM_CHANGED:
    case PSM_UNCHANGED:
      for (size_t i = 0; i < s.hwnds.size(); ++i)
        if (s.hwnds[i] == HWND(uint32_t(wp))) s.changed[i] = m == PSM_CHANGED;
      setApply(w, s);
      return answer(0);
    case PSM_SETCURSEL: {
      int i = int(wp);
      // A page handle in lp, when it is found, overrides the index in wp.
      for (size_t k = 0; k < s.pages.size(); ++k)
        if (lp && s.pages[k] == reinterpret_cast<HPROPSHEETPAGE>(lp)) i = int(k);
      // The index is checked first, so a bad one does not send PSN_KILLACTIVE to the current page.
      if (i < 0 || size_t(i) >= s.pages.size() || !leaveCurrent(w, s)) return answer(FALSE);
      return answer(showPage(w, sp, i));
    }
    case PSM_GETCURRENTPAGEHWND: return answer(s.closed || s.cur < 0 ? 0 : LRESULT(uint32_t(s.hwnds[size_t(s.cur)])));
    case PSM_GETTABCONTROL: return answer(LRESULT(uint32_t(s.tab)));
    case PSM_ISDIALOGMESSAGE: {
      auto* msg = reinterpret_cast<MSG*>(lp);
      if (!msg || s.closed) return answer(FALSE);
      return answer(IsDialogMessageW(w, msg));
    }
    case PSM_APPLY: return answer(apply(w, sp, false));
    case PSM_PRESSBUTTON: {
      int id = wp == PSBTN_OK         ? IDOK
               : wp == PSBTN_CANCEL   ? IDCANCEL
               : wp == PSBTN_APPLYNOW ? ID_APPLY_NOW
               : wp == PSBTN_HELP     ? IDHELP
                                      : 0;
      // Posted and not sent, so the button acts only after the caller's present work has returned
      // to the message loop.
      if (id) PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(uint32_t(GetDlgItem(w, id))));
      return answer(0);
    }
    case PSM_CANCELTOCLOSE:
      SetDlgItemTextW(w, IDCANCEL, u"Close");
      if (HWND ok = GetDlgItem(w, IDOK); uint32_t(ok)) EnableWindow(ok, FALSE);
      return answer(0);
    case PSM_SETTITLEW: {
      std::u16string t = textFromLparam(reinterpret_cast<LPCWSTR>(lp));
      if (wp & PSH_PROPTITLE) t = u"Properties for " + t;
      SetWindowTextW(w, t.c_str());
      return answer(0);
    }
    default: return FALSE;
  }
}

// The sheet's own template: the tab control above the buttons, in dialog units.
std::vector<BYTE> sheetTemplate(const Sheet& s, int pageCx, int pageCy, bool modeless) {
  std::vector<BYTE> b;
  auto word = [&](unsigned v) { b.push_back(BYTE(v)), b.push_back(BYTE(v >> 8)); };
  auto dword = [&](DWORD d) { word(d & 0xFFFF), word(d >> 16); };
  auto text = [&](const std::u16string& t) {
    for (char16_t c : t) word(c);
    word(0);
  };
  bool applyButton = !(s.flags & PSH_NOAPPLYNOW), help = s.flags & PSH_HASHELP;
  int buttons = 2 + (applyButton ? 1 : 0) + (help ? 1 : 0);
  // A page of 212 by 188 with three buttons gives 226 by 236; the button row would need only 169.
  int cx = std::max(pageCx + 14, buttons * 54 + 7), cy = pageCy + 20 + 7 + 14 + 7;
  dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER |
        (modeless ? DWORD(WS_VISIBLE) : 0u));
  dword(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME);
  // The count must equal the number of item calls below, since the dialog reads exactly that many.
  word(unsigned(1 + buttons)), word(0), word(0), word(unsigned(cx)), word(unsigned(cy));
  word(0), word(0);
  text(s.caption);
  word(8), text(u"DejaVu Sans");
  // Pads to a 4-byte boundary before each item, as the dialog reader expects.
  auto item = [&](DWORD style, int x, int y, int w, int h, WORD id, const std::u16string& cls,
                  const std::u16string& t) {
    while (b.size() % 4) b.push_back(0);
    dword(style | WS_CHILD | WS_VISIBLE), dword(0);
    word(unsigned(x)), word(unsigned(y)), word(unsigned(w)), word(unsigned(h)), word(id);
    text(cls), text(t), word(0);
  };
  item(WS_TABSTOP | WS_CLIPSIBLINGS, 4, 4, cx - 8, cy - 8 - 14 - 7, ID_SHEET_TAB, WC_TABCONTROLW, u"");
  // Aligns the row to the right edge: with a width of 226 and three buttons, x runs 64, 118, 172
  // and the last ends at 222.
  int x = cx - 4 - 50 * buttons - 4 * (buttons - 1), y = cy - 4 - 14;
  item(WS_TABSTOP | BS_DEFPUSHBUTTON | WS_GROUP, x, y, 50, 14, IDOK, u"Button", u"OK");
  x += 54;
  item(WS_TABSTOP, x, y, 50, 14, IDCANCEL, u"Button", u"Cancel");
  x += 54;
  if (applyButton) {
    item(WS_TABSTOP, x, y, 50, 14, ID_APPLY_NOW, u"Button", u"&Apply");
    x += 54;
  }
  if (help) item(WS_TABSTOP, x, y, 50, 14, IDHELP, u"Button", u"Help");
  return b;
}

}  // namespace
}  // namespace kalo::wl

using namespace kalo::wl;

HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page) {
  if (!page || page->dwSize < sizeof(PROPSHEETPAGEW) || !page->pfnDlgProc) return nullptr;
  auto* r = new PropSheetPageRec;
  r->page = *page;
  if (page->dwFlags & PSP_DLGINDIRECT) {
    int cx = 0, cy = 0;
    auto* t = reinterpret_cast<const BYTE*>(page->pResource);
    if (!templateSize(t, cx, cy)) {
      delete r;
      return nullptr;
    }
    r->tmpl.assign(t, t + templateLength(t));
  } else if (page->pszTemplate && reinterpret_cast<uintptr_t>(page->pszTemplate) >= 0x10000) {
    r->name = textFromLparam(page->pszTemplate);
    // Points into the record's own string, as pszTitle does below, so a record must not be copied
    // or moved to another address.
    r->page.pszTemplate = r->name.c_str();
  }
  if ((page->dwFlags & PSP_USETITLE) && page->pszTitle) r->title = textFromLparam(page->pszTitle);
  r->page.pszTitle = r->title.c_str();
  std::lock_guard lk(pageMu);
  livePages().insert(r);
  return r;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  {
    std::lock_guard lk(pageMu);
    // Erasing under the lock decides who deletes: a second call with the same handle finds nothing
    // and returns FALSE.
    if (!page || !livePages().erase(page)) return FALSE;
  }
  delete page;
  return TRUE;
}

INT_PTR PropertySheetW(const PROPSHEETHEADERW* h) {
  if (!h || h->dwSize < sizeof(PROPSHEETHEADERW) || h->nPages == 0 || h->nPages > 256) return -1;
  registerStandardControls();
  Sheet s;
  s.flags = h->dwFlags;
  s.start = h->nStartPage;
  if (h->pszCaption) s.caption = textFromLparam(h->pszCaption);
  if (h->dwFlags & PSH_PROPTITLE) s.caption = u"Properties for " + s.caption;
  for (UINT i = 0; i < h->nPages; ++i) {
    HPROPSHEETPAGE p = nullptr;
    bool own = h->dwFlags & PSH_PROPSHEETPAGE;
    if (own) {
      // Takes pageMu itself, so it has to run outside the lock used in the other branch.
      p = CreatePropertySheetPageW(&h->ppsp[i]);
    } else {
      std::lock_guard lk(pageMu);
      if (h->phpage && livePages().count(h->phpage[i])) p = h->phpage[i];
    }
    // One bad page fails the whole call; pages made here are destroyed, while handles the caller
    // passed remain the caller's.
    if (!p) {
      for (size_t k = 0; k < s.pages.size(); ++k)
        if (s.owned[k]) DestroyPropertySheetPage(s.pages[k]);
      return -1;
    }
    s.pages.push_back(p);
    s.owned.push_back(own);
  }
  s.hwnds.assign(s.pages.size(), HWND{});
  s.changed.assign(s.pages.size(), false);
  int cx = 0, cy = 0;
  // The sheet is sized for the widest and the tallest page, which may be different ones.
  for (auto* p : s.pages) {
    int pcx = 212, pcy = 188;  // a named template's size is not known until it is made
    templateSize(pageTemplate(*p), pcx, pcy);
    cx = std::max(cx, pcx), cy = std::max(cy, pcy);
  }
  bool modeless = h->dwFlags & PSH_MODELESS;
  // Both the template and s may end with this function, because creation has read the template and
  // WM_INITDIALOG has taken the contents of s by then.
  std::vector<BYTE> t = sheetTemplate(s, cx, cy, modeless);
  auto* tmpl = reinterpret_cast<const DLGTEMPLATE*>(t.data());
  if (modeless)
    return INT_PTR(uint32_t(CreateDialogIndirectParamW(h->hInstance, tmpl, h->hwndParent, sheetProc, LPARAM(&s))));
  return DialogBoxIndirectParamW(h->hInstance, tmpl, h->hwndParent, sheetProc, LPARAM(&s));
}

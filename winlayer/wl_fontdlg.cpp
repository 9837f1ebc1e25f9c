// The font chooser: a modal dialog built from an in-memory template with three lists (the
// installed families, four styles, point sizes) and a sample drawn in the font chosen. The
// caller's record is written only when OK ends the dialog; Cancel leaves it as it was.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_dlgtemplate.h"

namespace {

// ChooseFontW runs the dialog modally and hands the caller's record to chooserProc, which keeps it
// in a heap-allocated Chooser under DWLP_USER. WM_INITDIALOG fills and selects the lists. From
// then on, the list selections are the only store of the choice: chosen() rebuilds a LOGFONTW from
// them for the sample, for WM_CHOOSEFONT_GETLOGFONT and for OK. Rows map to values by position, so
// the order of kSizes and kStyles matters.
constexpr int kSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
const char16_t* const kStyles[] = {u"Regular", u"Italic", u"Bold", u"Bold Italic"};
constexpr int kDpi = 96;

using Template = kalo::wl::DialogTemplate;
enum : unsigned { kButton = 0x80, kStatic = 0x82, kList = 0x83 };

Template chooserTemplate(bool apply) {
  // The item count must match the item() calls below: ten, plus the Apply button.
  Template t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, u"Font", apply ? 11 : 10, 252, 158);
  // LBS_NOTIFY makes the lists send LBN_SELCHANGE, which refreshes the sample. Without LBS_SORT,
  // rows stay in insertion order, as chosen() needs.
  constexpr DWORD list = LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP;
  t.item(SS_LEFT, 7, 7, 110, 9, 0xFFFF, kStatic, u"&Font:");
  t.item(list, 7, 17, 112, 78, cmb1, kList, u"");
  t.item(SS_LEFT, 124, 7, 66, 9, 0xFFFF, kStatic, u"Font st&yle:");
  t.item(list, 124, 17, 66, 78, cmb2, kList, u"");
  t.item(SS_LEFT, 195, 7, 50, 9, 0xFFFF, kStatic, u"&Size:");
  t.item(list, 195, 17, 50, 78, cmb3, kList, u"");
  t.item(BS_GROUPBOX, 7, 100, 163, 51, 0xFFFF, kButton, u"Sample");
  t.item(SS_CENTER, 13, 112, 151, 34, stc5, kStatic, u"AaBbYyZz");
  t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 177, 102, 68, 14, IDOK, kButton, u"OK");
  t.item(BS_PUSHBUTTON | WS_TABSTOP, 177, 120, 68, 14, IDCANCEL, kButton, u"Cancel");
  if (apply) t.item(BS_PUSHBUTTON | WS_TABSTOP, 177, 138, 68, 14, psh3, kButton, u"&Apply");
  return t;
}

// Created in WM_INITDIALOG and deleted in WM_NCDESTROY. It borrows cf from the caller but owns the
// sample font.
struct Chooser {
  CHOOSEFONTW* cf;
  HFONT sample{};
};

Chooser* chooserOf(HWND dlg) { return reinterpret_cast<Chooser*>(GetWindowLongPtrW(dlg, DWLP_USER)); }

std::u16string listText(HWND dlg, int id, int index) {
  LRESULT n = SendDlgItemMessageW(dlg, id, LB_GETTEXTLEN, WPARAM(index), 0);
  if (n < 0) return {};
  // LB_GETTEXT also writes a terminating null, so the buffer is one unit longer and is trimmed
  // afterwards.
  std::u16string s(size_t(n) + 1, u'\0');
  SendDlgItemMessageW(dlg, id, LB_GETTEXT, WPARAM(index), LPARAM(s.data()));
  s.resize(size_t(n));
  return s;
}

int current(HWND dlg, int id) { return int(SendDlgItemMessageW(dlg, id, LB_GETCURSEL, 0, 0)); }

// The font the lists show now; the size in tenths of a point.
LOGFONTW chosen(HWND dlg, int* tenths) {
  // Zeroing keeps the face name terminated, since at most 31 of its 32 units are copied.
  LOGFONTW lf{};
  std::u16string face = listText(dlg, cmb1, std::max(0, current(dlg, cmb1)));
  std::copy_n(face.begin(), std::min<size_t>(face.size(), 31), lf.lfFaceName);
  int style = std::max(0, current(dlg, cmb2));
  // The style row is a pair of bits, 1 for italic and 2 for bold, so row 3, Bold Italic, sets
  // both.
  lf.lfItalic = (style & 1) ? 1 : 0;
  lf.lfWeight = (style & 2) ? FW_BOLD : FW_NORMAL;
  int size = kSizes[std::clamp(current(dlg, cmb3), 0, int(std::size(kSizes)) - 1)];
  // Rounded to the nearest pixel: 10 points gives (960 + 36) / 72 = 13. The minus sign asks for
  // character height, not cell height.
  lf.lfHeight = -LONG((size * kDpi + 36) / 72);
  lf.lfCharSet = DEFAULT_CHARSET;
  if (tenths) *tenths = size * 10;
  return lf;
}

void showSample(HWND dlg, Chooser& c) {
  LOGFONTW lf = chosen(dlg, nullptr);
  HFONT f = CreateFontIndirectW(&lf);
  // The control gets the new font before the old one is deleted, so it never holds a dead handle.
  SendDlgItemMessageW(dlg, stc5, WM_SETFONT, WPARAM(uint32_t(f)), TRUE);
  if (uint32_t(c.sample)) DeleteObject(c.sample);
  c.sample = f;
  InvalidateRect(GetDlgItem(dlg, stc5), nullptr, TRUE);
}

struct Face {
  std::u16string name;
  bool fixed;
};

int fillFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM l) {
  auto* faces = reinterpret_cast<std::vector<Face>*>(l);
  faces->push_back(Face{lf->lfFaceName, (lf->lfPitchAndFamily & 3) == FIXED_PITCH});
  // A nonzero return keeps the enumeration going.
  return 1;
}

void initialise(HWND dlg, CHOOSEFONTW* cf) {
  std::vector<Face> faces;
  EnumFontFamiliesExW(HDC{}, nullptr, fillFamily, LPARAM(&faces), 0);
  // A leading @ marks a vertical font.
  for (const auto& f : faces)
    if ((!(cf->Flags & CF_NOVERTFONTS) || f.name.empty() || f.name[0] != u'@') &&
        (!(cf->Flags & CF_FIXEDPITCHONLY) || f.fixed))
      SendDlgItemMessageW(dlg, cmb1, LB_ADDSTRING, 0, LPARAM(f.name.c_str()));
  for (auto* s : kStyles) SendDlgItemMessageW(dlg, cmb2, LB_ADDSTRING, 0, LPARAM(s));
  for (int s : kSizes) {
    std::string n = std::to_string(s);
    std::u16string w(n.begin(), n.end());
    SendDlgItemMessageW(dlg, cmb3, LB_ADDSTRING, 0, LPARAM(w.c_str()));
  }
  int face = 0, style = 0, size = 2;  // 10 points unless the record says otherwise
  if ((cf->Flags & CF_INITTOLOGFONTSTRUCT) && cf->lpLogFont) {
    const LOGFONTW& lf = *cf->lpLogFont;
    LRESULT at = SendDlgItemMessageW(dlg, cmb1, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(lf.lfFaceName));
    // When the face isn't listed, the first row stays selected.
    if (at >= 0) face = int(at);
    style = (lf.lfItalic ? 1 : 0) | (lf.lfWeight >= FW_BOLD ? 2 : 0);
    if (lf.lfHeight) {
      // Inverse of the height sum in chosen(): -13 gives (936 + 48) / 96 = 10 points.
      int points = (std::abs(int(lf.lfHeight)) * 72 + kDpi / 2) / kDpi;
      size = 0;  // the nearest listed size
      // The strict comparison lets the smaller size win a tie, so 13 points selects 12, not 14.
      for (int i = 0; i < int(std::size(kSizes)); ++i)
        if (std::abs(kSizes[i] - points) < std::abs(kSizes[size] - points)) size = i;
    }
  }
  // LB_SETCURSEL sends no LBN_SELCHANGE, so WM_INITDIALOG calls showSample itself.
  SendDlgItemMessageW(dlg, cmb1, LB_SETCURSEL, WPARAM(face), 0);
  SendDlgItemMessageW(dlg, cmb2, LB_SETCURSEL, WPARAM(style), 0);
  SendDlgItemMessageW(dlg, cmb3, LB_SETCURSEL, WPARAM(size), 0);
}

INT_PTR chooserProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    auto* cf = reinterpret_cast<CHOOSEFONTW*>(lp);
    auto* c = new Chooser{cf};
    SetWindowLongPtrW(dlg, DWLP_USER, LONG_PTR(c));
    initialise(dlg, cf);
    showSample(dlg, *c);
    if ((cf->Flags & CF_ENABLEHOOK) && cf->lpfnHook) return INT_PTR(cf->lpfnHook(dlg, m, wp, lp));
    return TRUE;
  }
  Chooser* c = chooserOf(dlg);
  // Messages that arrive before WM_INITDIALOG find no Chooser yet.
  if (!c) return FALSE;
  CHOOSEFONTW* cf = c->cf;
  // The hook sees this last message before the state is freed, and its result is ignored.
  if (m == WM_NCDESTROY) {
    if ((cf->Flags & CF_ENABLEHOOK) && cf->lpfnHook) cf->lpfnHook(dlg, m, wp, lp);
    if (uint32_t(c->sample)) DeleteObject(c->sample);
    SetWindowLongPtrW(dlg, DWLP_USER, 0);
    delete c;
    return FALSE;
  }
  // A nonzero result from the hook ends handling here, so it can even hold back OK or Cancel.
  if ((cf->Flags & CF_ENABLEHOOK) && cf->lpfnHook)
    if (UINT_PTR r = cf->lpfnHook(dlg, m, wp, lp)) return INT_PTR(r);
  switch (m) {
    case WM_CHOOSEFONT_GETLOGFONT:
      if (lp) *reinterpret_cast<LOGFONTW*>(lp) = chosen(dlg, nullptr);
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wp);
      if ((id == cmb1 || id == cmb2 || id == cmb3) && HIWORD(wp) == LBN_SELCHANGE) {
        showSample(dlg, *c);
        return TRUE;
      }
      if (id == IDOK) {
        int tenths = 0;
        LOGFONTW lf = chosen(dlg, &tenths);
        if (cf->lpLogFont) *cf->lpLogFont = lf;
        cf->iPointSize = tenths;
        // Bold italic yields 0x100 | 0x200 | 0x2000 = 0x2300, and regular 0x2400.
        cf->nFontType = WORD(lf.lfWeight >= FW_BOLD ? 0x100 : 0x400) | WORD(lf.lfItalic ? 0x200 : 0) | 0x2000;
        EndDialog(dlg, TRUE);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dlg, FALSE);
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

}  // namespace

BOOL ChooseFontW(CHOOSEFONTW* cf) {
  if (!cf || cf->lStructSize < sizeof(CHOOSEFONTW)) return FALSE;
  kalo::wl::registerStandardControls();
  Template t = chooserTemplate(cf->Flags & CF_APPLY);
  INT_PTR r = DialogBoxIndirectParamW(nullptr, t.get(), cf->hwndOwner, chooserProc, LPARAM(cf));
  // A dialog that fails to open returns -1, which also becomes FALSE.
  return r == TRUE;
}

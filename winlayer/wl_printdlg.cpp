// The print and page-setup common dialogs over the layer's printers. Both work on one choice (a
// printer and its settings) read from the caller's DEVMODE and DEVNAMES blocks and written back
// as new blocks on OK; the one-byte and UTF-16 forms differ only in those blocks' text. A caller's
// hook sees every message after the dialog's own initialisation and before its handling.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wl_dlgtemplate.h"
#include "wl_gdi.h"

namespace kalo::wl {
namespace {

// Shared by both dialogs. Each call clears it first, so a FALSE return with 0 here means the user
// cancelled or the record pointer was null; other failures store a code just before returning.
DWORD lastError = 0;

// What passes between the caller's blocks and the dialog: readBlocks fills the printer and
// settings, accept changes them, writeBlocks turns them into new blocks. readBlocks leaves toFile
// alone, so it stays false unless the print dialog is accepted with its box ticked.
struct Choice {
  std::string printer;
  PrintSettings s;
  bool toFile = false;
};

template <class Ch>
std::string textOfChars(const Ch* s, size_t max) {
  // Stops at the terminator or at max, whichever comes first, so a field filled to its last
  // character without a terminator is still read within bounds.
  size_t n = 0;
  while (n < max && s[n]) ++n;
  if constexpr (sizeof(Ch) == 2) {
    return utf8(reinterpret_cast<const WCHAR*>(s), n);
  } else {
    // The characters pass through a std::string because the source may have no terminator within
    // max, and widen is given a plain C string.
    std::u16string w = widen(std::string(s, n).c_str());
    return utf8(w.data(), w.size());
  }
}

template <class Ch>
std::basic_string<Ch> charsOf(const std::string& u) {
  std::u16string w;
  for (size_t i = 0; i < u.size();) {  // printer names: UTF-8 from CUPS
    auto c = static_cast<unsigned char>(u[i]);
    // n is the number of continuation bytes, and 0x3F >> n keeps just the payload bits of the lead
    // byte. For the bytes C3 A9, n is 1, the lead gives 3, and the next step makes (3 << 6) | 0x29
    // = 0xE9.
    int n = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t v = n ? char32_t(c & (0x3F >> n)) : char32_t(c);
    // The size test keeps a sequence cut off at the end of the string from reading past it; i then
    // moves beyond the end and the outer loop stops.
    for (int k = 1; k <= n && i + size_t(k) < u.size(); ++k)
      v = (v << 6) | (static_cast<unsigned char>(u[i + size_t(k)]) & 0x3F);
    i += size_t(n) + 1;
    // Code points above the 16-bit range become a surrogate pair. U+1F5A8 leaves 0xF5A8 after the
    // subtraction, whose top bits 0x3D give D83D and low ten bits 0x1A8 give DDA8.
    if (v >= 0x10000) w += char16_t(0xD800 + ((v - 0x10000) >> 10)), w += char16_t(0xDC00 + ((v - 0x10000) & 0x3FF));
    else w += char16_t(v);
  }
  if constexpr (sizeof(Ch) == 2) {
    return w;
  } else {
    return narrow(w.data(), w.size());
  }
}

// Falls back to the PDF printer when no entry is marked as default, so a choice starts with a
// printer name even on a system with no printers set up.
std::string defaultPrinterName() {
  for (auto& e : printers())
    if (e.isDefault) return e.name;
  return kPdfPrinterName;
}

// The choice the caller's blocks hold, the default printer where they hold none.
template <class Ch>
bool readBlocks(HGLOBAL devMode, HGLOBAL devNames, Choice& c) {
  // Defaults go in first and the blocks only override them, so null handles are a normal case, not
  // an error. False means a block that is too small or cannot be locked.
  c.printer = defaultPrinterName();
  c.s = defaultSettings();
  if (devNames) {
    size_t size = GlobalSize(devNames);
    auto* dn = static_cast<const DEVNAMES*>(GlobalLock(devNames));
    // Room for at least one character after the header is required, as a block holding only the
    // offsets has no text to point to.
    if (!dn || size < sizeof(DEVNAMES) + sizeof(Ch)) {
      if (dn) GlobalUnlock(devNames);
      return false;
    }
    // DEVNAMES offsets count characters from the start of the block, not bytes, so the size is
    // converted before comparing. The remaining length then bounds the name, even if its
    // terminator is missing.
    size_t chars = size / sizeof(Ch);
    if (dn->wDeviceOffset < chars) {
      std::string name = textOfChars(reinterpret_cast<const Ch*>(dn) + dn->wDeviceOffset, chars - dn->wDeviceOffset);
      if (!name.empty()) c.printer = name;
    }
    GlobalUnlock(devNames);
  }
  if (devMode) {
    if (GlobalSize(devMode) < sizeof(DEVMODE_T<Ch>)) return false;
    auto* dm = static_cast<const DEVMODE_T<Ch>*>(GlobalLock(devMode));
    if (!dm) return false;
    // The DEVMODE name counts only when there is no DEVNAMES block at all. It holds at most 32
    // characters and may be cut short, while DEVNAMES carries the full name.
    if (!devNames) {
      std::string name = textOfChars(dm->dmDeviceName, 32);
      if (!name.empty()) c.printer = name;
    }
    // dmFields goes along with the values because it tells which DEVMODE members the caller filled
    // in.
    applyDevMode(c.s, dm->dmFields, dm->dmOrientation, dm->dmPaperSize, dm->dmPaperLength, dm->dmPaperWidth,
                 dm->dmCopies, dm->dmPrintQuality, dm->dmYResolution, dm->dmCollate);
    GlobalUnlock(devMode);
  }
  return true;
}

template <class Ch>
void writeBlocks(const Choice& c, HGLOBAL& devMode, HGLOBAL& devNames) {
  // The old handles are freed and the caller's variables replaced, so any copy of them elsewhere
  // is dead after this. It works because readBlocks has already copied what was needed into the
  // Choice. New blocks are needed since the DEVNAMES size depends on the printer name.
  if (devMode) GlobalFree(devMode);
  if (devNames) GlobalFree(devNames);
  // GHND gives zeroed memory, which leaves unset members at 0 and terminates the name copied
  // below.
  devMode = GlobalAlloc(GHND, sizeof(DEVMODE_T<Ch>));
  if (auto* dm = static_cast<DEVMODE_T<Ch>*>(GlobalLock(devMode))) {
    auto name = charsOf<Ch>(c.printer);
    // At most 31 characters are copied, so the last of the 32 stays zero as terminator. A longer
    // name is cut here but kept whole in DEVNAMES.
    std::copy_n(name.c_str(), std::min<size_t>(name.size(), 31), dm->dmDeviceName);
    dm->dmSpecVersion = 0x0401;
    dm->dmSize = WORD(sizeof(DEVMODE_T<Ch>));
    // These bits must match the members assigned below, because a reader ignores a member whose
    // bit is missing.
    dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES | DM_PRINTQUALITY |
                   DM_YRESOLUTION | DM_COLLATE;
    dm->dmOrientation = c.s.orientation;
    dm->dmPaperSize = c.s.paperSize;
    dm->dmPaperLength = short(c.s.paperLength);
    dm->dmPaperWidth = short(c.s.paperWidth);
    dm->dmCopies = c.s.copies;
    dm->dmPrintQuality = dm->dmYResolution = short(c.s.dpi);
    dm->dmCollate = c.s.collate ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
    GlobalUnlock(devMode);
  }
  auto drv = charsOf<Ch>("WINSPOOL"), dev = charsOf<Ch>(c.printer), port = charsOf<Ch>(c.toFile ? "FILE:" : "");
  // Header, three strings and their three terminators, in characters. In UTF-16 with a printer
  // "Office" and no port text: the 8-byte header is 4 units, so 4 + 8 + 6 + 0 + 3 = 21 units, with
  // the driver at 4, the device at 13 and the output at 20.
  size_t first = sizeof(DEVNAMES) / sizeof(Ch), chars = first + drv.size() + dev.size() + port.size() + 3;
  devNames = GlobalAlloc(GHND, chars * sizeof(Ch));
  if (auto* dn = static_cast<DEVNAMES*>(GlobalLock(devNames))) {
    Ch* base = reinterpret_cast<Ch*>(dn);
    dn->wDriverOffset = WORD(first);
    dn->wDeviceOffset = WORD(first + drv.size() + 1);
    dn->wOutputOffset = WORD(first + drv.size() + dev.size() + 2);
    dn->wDefault = c.printer == defaultPrinterName() ? DN_DEFAULTPRN : 0;
    // Each copy takes size() + 1 characters to include the terminator, which the offsets above
    // leave room for.
    std::copy_n(drv.c_str(), drv.size() + 1, base + dn->wDriverOffset);
    std::copy_n(dev.c_str(), dev.size() + 1, base + dn->wDeviceOffset);
    std::copy_n(port.c_str(), port.size() + 1, base + dn->wOutputOffset);
    GlobalUnlock(devNames);
  }
}

using Template = kalo::wl::DialogTemplate;
// Predefined class ordinals that a dialog template may carry in place of a window class name.
enum : unsigned { kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kCombo = 0x85 };
constexpr DWORD kEditStyle = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

// The control ids are the standard common-dialog ones, and initialise and accept reach the
// controls only through them, so a caller's own template must use the same ids.
Template printTemplate() {
  Template t;
  // The 14 equals the number of items below; change both together when adding or removing a
  // control.
  t.head(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, u"Print", 14, 236, 128);
  t.item(SS_LEFT, 7, 9, 40, 9, 0xFFFF, kStatic, u"&Printer:");
  t.item(CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 50, 7, 179, 80, cmb4, kCombo, u"");
  t.item(BS_AUTOCHECKBOX | WS_TABSTOP, 50, 23, 100, 10, chx1, kButton, u"Print to &file");
  t.item(BS_GROUPBOX, 7, 38, 130, 62, 0xFFFF, kButton, u"Print range");
  // WS_GROUP starts the radio group here. The next two buttons lack it and so belong to the same
  // group, which makes checking one clear the others.
  t.item(BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 14, 50, 60, 10, rad1, kButton, u"&All");
  t.item(BS_AUTORADIOBUTTON, 14, 64, 60, 10, rad2, kButton, u"S&election");
  t.item(BS_AUTORADIOBUTTON, 14, 78, 34, 10, rad3, kButton, u"Pa&ges");
  t.item(kEditStyle | ES_NUMBER, 50, 77, 28, 12, edt1, kEdit, u"");
  t.item(SS_CENTER, 78, 79, 14, 9, 0xFFFF, kStatic, u"to");
  t.item(kEditStyle | ES_NUMBER, 92, 77, 28, 12, edt2, kEdit, u"");
  t.item(SS_LEFT, 145, 42, 40, 9, 0xFFFF, kStatic, u"&Copies:");
  t.item(kEditStyle | ES_NUMBER, 188, 40, 30, 12, edt3, kEdit, u"1");
  t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 122, 106, 50, 14, IDOK, kButton, u"OK");
  t.item(BS_PUSHBUTTON | WS_TABSTOP, 179, 106, 50, 14, IDCANCEL, kButton, u"Cancel");
  return t;
}

Template setupTemplate() {
  Template t;
  // As in printTemplate, the count (18 here) has to agree with the items that follow.
  t.head(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, u"Page Setup", 18, 236, 128);
  t.item(SS_LEFT, 7, 9, 40, 9, 0xFFFF, kStatic, u"&Printer:");
  t.item(CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 50, 7, 179, 80, cmb4, kCombo, u"");
  t.item(SS_LEFT, 7, 27, 40, 9, 0xFFFF, kStatic, u"Si&ze:");
  t.item(CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 50, 25, 179, 80, cmb2, kCombo, u"");
  t.item(BS_GROUPBOX, 7, 42, 80, 44, 0xFFFF, kButton, u"Orientation");
  t.item(BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 14, 54, 66, 10, rad1, kButton, u"P&ortrait");
  t.item(BS_AUTORADIOBUTTON, 14, 68, 66, 10, rad2, kButton, u"L&andscape");
  t.item(BS_GROUPBOX, 94, 42, 135, 44, 0xFFFF, kButton, u"Margins");
  t.item(SS_LEFT, 100, 54, 26, 9, 0xFFFF, kStatic, u"&Left:");
  // The margin edits go without ES_NUMBER, which would refuse the decimal point in a value such as
  // 25.0.
  t.item(kEditStyle, 127, 52, 30, 12, edt4, kEdit, u"");
  t.item(SS_LEFT, 163, 54, 30, 9, 0xFFFF, kStatic, u"&Right:");
  t.item(kEditStyle, 193, 52, 30, 12, edt6, kEdit, u"");
  t.item(SS_LEFT, 100, 70, 26, 9, 0xFFFF, kStatic, u"&Top:");
  t.item(kEditStyle, 127, 68, 30, 12, edt5, kEdit, u"");
  t.item(SS_LEFT, 163, 70, 30, 9, 0xFFFF, kStatic, u"&Bottom:");
  t.item(kEditStyle, 193, 68, 30, 12, edt7, kEdit, u"");
  t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 122, 106, 50, 14, IDOK, kButton, u"OK");
  t.item(BS_PUSHBUTTON | WS_TABSTOP, 179, 106, 50, 14, IDCANCEL, kButton, u"Cancel");
  return t;
}

// Sizes are for the upright sheet; landscape is kept as a separate setting and never swaps these
// two.
struct PaperName {
  short id;
  const char16_t* name;
  int w, h;  // tenths of a millimetre
};
// The combo's index is used directly as an index into this table, so the list must be filled in
// this order and stay unsorted.
constexpr PaperName kPaperNames[] = {{DMPAPER_A4, u"A4", 2100, 2970},
                                     {DMPAPER_A3, u"A3", 2970, 4200},
                                     {DMPAPER_A5, u"A5", 1480, 2100},
                                     {DMPAPER_LETTER, u"Letter", 2159, 2794},
                                     {DMPAPER_LEGAL, u"Legal", 2159, 3556}};

// One dialog's working state, kept in DWLP_USER.
struct Session {
  // The Session is a local of printDlg or pageSetupDlg. The dialog is modal, so the pointer kept
  // in the window stays valid for as long as the window exists.
  Choice c;
  bool setup = false;
  // The caller's print flags, edited by accept and copied back on OK. Page setup leaves this at 0.
  DWORD flags = 0;
  void* record = nullptr;  // the caller's record, given to the hook
  LPPRINTHOOKPROC hook = nullptr;
  WORD from = 0, to = 0, minPage = 0, maxPage = 0, copies = 1;
  RECT margin{};  // the caller's units
  // Decides how margin is read: hundredths of a millimetre when true, thousandths of an inch when
  // false.
  bool metric = true;
  // The printers as they were when the combo was filled, so a selected index maps to the right
  // name even if the system's list changes meanwhile.
  std::vector<PrinterEntry> list;
};

std::u16string numberText(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  return std::u16string(s.begin(), s.end());
}

double editNumber(HWND dlg, int id, double fallback) {
  WCHAR buf[32]{};
  GetDlgItemTextW(dlg, id, buf, 32);
  std::string s = utf8(buf, std::char_traits<char16_t>::length(buf));
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The fallback covers an empty box, text with no leading number, negative values, infinity and
  // NaN. Trailing text is ignored, so "12.5 mm" reads as 12.5.
  return end != s.c_str() && std::isfinite(v) && v >= 0 ? v : fallback;
}

void initialise(HWND dlg, Session& s) {
  s.list = printers();
  for (size_t i = 0; i < s.list.size(); ++i) {
    std::u16string n = charsOf<WCHAR>(s.list[i].name);
    SendDlgItemMessageW(dlg, cmb4, CB_ADDSTRING, 0, LPARAM(n.c_str()));
    // Relies on the unsorted list giving the new string index i. A printer that is not in the list
    // leaves nothing selected, and accept then keeps its name.
    if (s.list[i].name == s.c.printer) SendDlgItemMessageW(dlg, cmb4, CB_SETCURSEL, i, 0);
  }
  if (s.setup) {
    for (size_t i = 0; i < std::size(kPaperNames); ++i) {
      SendDlgItemMessageW(dlg, cmb2, CB_ADDSTRING, 0, LPARAM(kPaperNames[i].name));
      if (kPaperNames[i].id == s.c.s.paperSize) SendDlgItemMessageW(dlg, cmb2, CB_SETCURSEL, i, 0);
    }
    CheckDlgButton(dlg, s.c.s.orientation == DMORIENT_LANDSCAPE ? rad2 : rad1, BST_CHECKED);
    // Margins shown in millimetres or inches, kept in hundredths of a millimetre or thousandths of an inch.
    double unit = s.metric ? 100.0 : 1000.0;
    // One decimal for millimetres, two for inches: 2500 shows as 25.0 and 1000 as 1.00.
    int dec = s.metric ? 1 : 2;
    SetDlgItemTextW(dlg, edt4, numberText(s.margin.left / unit, dec).c_str());
    SetDlgItemTextW(dlg, edt5, numberText(s.margin.top / unit, dec).c_str());
    SetDlgItemTextW(dlg, edt6, numberText(s.margin.right / unit, dec).c_str());
    SetDlgItemTextW(dlg, edt7, numberText(s.margin.bottom / unit, dec).c_str());
    return;
  }
  CheckDlgButton(dlg, chx1, (s.flags & PD_PRINTTOFILE) ? BST_CHECKED : BST_UNCHECKED);
  if (s.flags & PD_HIDEPRINTTOFILE) ShowWindow(GetDlgItem(dlg, chx1), SW_HIDE);
  if (s.flags & PD_DISABLEPRINTTOFILE) EnableWindow(GetDlgItem(dlg, chx1), FALSE);
  if (s.flags & PD_NOSELECTION) EnableWindow(GetDlgItem(dlg, rad2), FALSE);
  if (s.flags & PD_NOPAGENUMS) {
    for (int id : {rad3, edt1, edt2}) EnableWindow(GetDlgItem(dlg, id), FALSE);
  }
  // Selection wins if both range flags are set; with neither, all pages is chosen.
  int range = (s.flags & PD_SELECTION) ? rad2 : (s.flags & PD_PAGENUMS) ? rad3 : rad1;
  CheckDlgButton(dlg, range, BST_CHECKED);
  SetDlgItemInt(dlg, edt1, s.from, FALSE);
  SetDlgItemInt(dlg, edt2, s.to, FALSE);
  SetDlgItemInt(dlg, edt3, s.copies, FALSE);
}

// Runs only for OK, so cancelling leaves the session as it was. It changes the session alone; the
// entry functions copy results to the caller's record.
void accept(HWND dlg, Session& s) {
  LRESULT at = SendDlgItemMessageW(dlg, cmb4, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives a negative value when nothing is selected, in which case the printer read
  // from the blocks stands.
  if (at >= 0 && size_t(at) < s.list.size()) s.c.printer = s.list[size_t(at)].name;
  if (s.setup) {
    LRESULT p = SendDlgItemMessageW(dlg, cmb2, CB_GETCURSEL, 0, 0);
    // A paper size missing from the table had no selection, so without a new pick its id and
    // dimensions pass through unchanged.
    if (p >= 0 && size_t(p) < std::size(kPaperNames)) {
      const PaperName& pn = kPaperNames[size_t(p)];
      s.c.s.paperSize = pn.id, s.c.s.paperWidth = pn.w, s.c.s.paperLength = pn.h;
    }
    s.c.s.orientation = IsDlgButtonChecked(dlg, rad2) == BST_CHECKED ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    double unit = s.metric ? 100.0 : 1000.0;
    // Turns the shown value back into stored units, with the old margin as fallback. 25.4 in a
    // metric dialog gives 2540. The cap of 1000 shown units keeps the product far inside LONG: at
    // most 1,000,000.
    auto get = [&](int id, LONG old) {
      return LONG(std::lround(std::min(editNumber(dlg, id, old / unit), 1000.0) * unit));
    };
    s.margin = {get(edt4, s.margin.left), get(edt5, s.margin.top), get(edt6, s.margin.right),
                get(edt7, s.margin.bottom)};
    return;
  }
  s.c.toFile = IsDlgButtonChecked(dlg, chx1) == BST_CHECKED;
  // Only these three bits are rebuilt from the controls; the caller's other flags survive to the
  // returned record.
  s.flags &= ~DWORD(PD_SELECTION | PD_PAGENUMS | PD_PRINTTOFILE);
  if (IsDlgButtonChecked(dlg, rad2) == BST_CHECKED) s.flags |= PD_SELECTION;
  if (IsDlgButtonChecked(dlg, rad3) == BST_CHECKED) s.flags |= PD_PAGENUMS;
  if (s.c.toFile) s.flags |= PD_PRINTTOFILE;
  BOOL ok = FALSE;
  UINT v = GetDlgItemInt(dlg, edt1, &ok, FALSE);
  // The inner max keeps the upper bound from falling below the lower, which std::clamp requires.
  // With limits 1 to 10, a typed 12 becomes 10. An unreadable box keeps the earlier value.
  if (ok) s.from = WORD(std::clamp<UINT>(v, s.minPage, std::max(s.minPage, s.maxPage)));
  v = GetDlgItemInt(dlg, edt2, &ok, FALSE);
  // Uses the first page settled just above as lower bound, so the order matters: with a first page
  // of 10, a typed 3 becomes 10 and the range never runs backwards.
  if (ok) s.to = WORD(std::clamp<UINT>(v, s.from, std::max(s.from, s.maxPage)));
  v = GetDlgItemInt(dlg, edt3, &ok, FALSE);
  // An empty or unreadable box means one copy. The limit of 999 also fits the short that DEVMODE
  // uses.
  s.copies = WORD(ok ? std::clamp<UINT>(v, 1, 999) : 1);
}

INT_PTR dialogProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    // For this message lp carries the Session passed when the dialog was created. It is stored
    // before anything else because every later message finds its state through DWLP_USER.
    auto* s = reinterpret_cast<Session*>(lp);
    SetWindowLongPtrW(dlg, DWLP_USER, LONG_PTR(s));
    initialise(dlg, *s);
    // The hook runs after the controls are filled, so it can change them. It gets the caller's own
    // record in lp, not the Session, and its result decides whether the system sets the default
    // focus.
    if (s->hook) return INT_PTR(s->hook(dlg, m, wp, LPARAM(s->record)));
    return TRUE;
  }
  auto* s = reinterpret_cast<Session*>(GetWindowLongPtrW(dlg, DWLP_USER));
  // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no session is stored yet.
  if (!s) return FALSE;
  // A nonzero result from the hook ends the handling here. If it does that for OK, accept does not
  // run and the dialog stays open unless the hook closes it.
  if (s->hook)
    if (UINT_PTR r = s->hook(dlg, m, wp, lp)) return INT_PTR(r);
  if (m == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    if (LOWORD(wp) == IDOK) accept(dlg, *s);
    // Ends with 1 for OK and 0 for Cancel, the values runDialog maps to its own result.
    EndDialog(dlg, LOWORD(wp) == IDOK);
    return TRUE;
  }
  return FALSE;
}

// Runs the dialog from the caller's template or the built-in one: 1 OK, 0 cancel, -1 failure.
template <class Ch>
int runDialog(Session& s, HWND owner, bool custom, HINSTANCE inst, const Ch* name, HGLOBAL tmpl,
              const Template& builtIn) {
  registerStandardControls();
  INT_PTR r;
  // A template in memory goes before a named one. If the caller asks for a custom template but
  // gives neither, the built-in one is used.
  if (custom && tmpl) {
    // Stays locked until the modal call returns, as the dialog is built from this memory.
    auto* t = static_cast<const DLGTEMPLATE*>(GlobalLock(tmpl));
    if (!t) return -1;
    r = DialogBoxIndirectParamW(inst, t, owner, dialogProc, LPARAM(&s));
    GlobalUnlock(tmpl);
  } else if (custom && name) {
    // Only the template lookup depends on the character type; both forms run the same dialogProc,
    // with UTF-16 text.
    if constexpr (sizeof(Ch) == 2)
      r = DialogBoxParamW(inst, reinterpret_cast<LPCWSTR>(name), owner, dialogProc, LPARAM(&s));
    else r = DialogBoxParamA(inst, name, owner, dialogProc, LPARAM(&s));
  } else {
    r = DialogBoxIndirectParamW(nullptr, builtIn.get(), owner, dialogProc, LPARAM(&s));
  }
  // Any positive result counts as OK, including one that a hook passes to EndDialog itself.
  return r < 0 ? -1 : r ? 1 : 0;
}

template <class Ch>
BOOL printDlg(PRINTDLG_T<Ch>* pd) {
  lastError = 0;
  if (!pd) return FALSE;
  if (pd->lStructSize < offsetof(PRINTDLG_T<Ch>, hInstance)) return lastError = CDERR_STRUCTSIZE, FALSE;
  Session s;
  s.flags = pd->Flags;
  if (pd->Flags & PD_RETURNDEFAULT) {
    // Asking for defaults requires both handles to be null, since new blocks are to be handed back
    // in them. No dialog is shown in this mode.
    if (pd->hDevMode || pd->hDevNames) return lastError = PDERR_RETDEFFAILURE, FALSE;
  }
  if (!readBlocks<Ch>(pd->hDevMode, pd->hDevNames, s.c)) return lastError = CDERR_INITIALIZATION, FALSE;
  if (!(pd->Flags & PD_RETURNDEFAULT)) {
    s.record = pd;
    s.hook = (pd->Flags & PD_ENABLEPRINTHOOK) ? pd->lpfnPrintHook : nullptr;
    s.from = pd->nFromPage, s.to = pd->nToPage, s.minPage = pd->nMinPage, s.maxPage = pd->nMaxPage;
    // The starting count comes from the DEVMODE or from nCopies, as the flag says; an nCopies of 0
    // is raised to 1.
    s.copies = (pd->Flags & PD_USEDEVMODECOPIES) ? WORD(s.c.s.copies) : std::max<WORD>(pd->nCopies, 1);
    int r = runDialog<Ch>(s, pd->hwndOwner, pd->Flags & PD_ENABLEPRINTTEMPLATE, pd->hInstance, pd->lpPrintTemplateName,
                          pd->hPrintTemplate, printTemplate());
    if (r < 0) return lastError = CDERR_NOTEMPLATE, FALSE;
    if (r == 0) return FALSE;
    // The record is first written here, after OK. A cancel or a template failure returns earlier
    // and leaves the caller's fields and handles as they were.
    pd->Flags = s.flags;
    pd->nFromPage = s.from, pd->nToPage = s.to;
    // With this flag the count travels in the DEVMODE and nCopies is set to 1, so a program that
    // loops over nCopies does not multiply the copies.
    if (pd->Flags & PD_USEDEVMODECOPIES) {
      s.c.s.copies = short(s.copies);
      pd->nCopies = 1;
    } else {
      pd->nCopies = s.copies;
    }
  }
  // Also reached for PD_RETURNDEFAULT, where the choice still holds the default printer and
  // settings from readBlocks.
  writeBlocks<Ch>(s.c, pd->hDevMode, pd->hDevNames);
  pd->hDC = HDC{};
  // Both flags get the same kind of device context. The new blocks are already in the record at
  // this point, whether or not creating it succeeds.
  if (pd->Flags & (PD_RETURNDC | PD_RETURNIC)) {
    pd->hDC = createPrinterDC(s.c.printer, s.c.s);
    if (!uint32_t(pd->hDC)) return lastError = PDERR_CREATEICFAILURE, FALSE;
  }
  return TRUE;
}

template <class Ch>
BOOL pageSetupDlg(PAGESETUPDLG_T<Ch>* psd) {
  lastError = 0;
  if (!psd) return FALSE;
  if (psd->lStructSize < offsetof(PAGESETUPDLG_T<Ch>, hInstance)) return lastError = CDERR_STRUCTSIZE, FALSE;
  Session s;
  s.setup = true;
  if ((psd->Flags & PSD_RETURNDEFAULT) && (psd->hDevMode || psd->hDevNames))
    return lastError = PDERR_RETDEFFAILURE, FALSE;
  if (!readBlocks<Ch>(psd->hDevMode, psd->hDevNames, s.c)) return lastError = CDERR_INITIALIZATION, FALSE;
  // Units: as the caller asks, else metric unless the paper is a US one.
  if (psd->Flags & PSD_INTHOUSANDTHSOFINCHES) s.metric = false;
  else if (psd->Flags & PSD_INHUNDREDTHSOFMILLIMETERS) s.metric = true;
  else s.metric = s.c.s.paperSize != DMPAPER_LETTER && s.c.s.paperSize != DMPAPER_LEGAL;
  // Converts tenths of a millimetre to the caller's units. A4's width of 2100 becomes 21000
  // hundredths of a millimetre; Letter's 2159 becomes 2159 * 1000 / 254 = 8500 thousandths of an
  // inch.
  auto units = [&](int tenthsMm) { return LONG(s.metric ? tenthsMm * 10 : std::lround(tenthsMm * 1000 / 254.0)); };
  // The caller's margins are taken as already being in the units chosen above. Otherwise the
  // default is 25 mm or one inch on each side.
  if (psd->Flags & PSD_MARGINS) s.margin = psd->rtMargin;
  else s.margin = s.metric ? RECT{2500, 2500, 2500, 2500} : RECT{1000, 1000, 1000, 1000};
  if (!(psd->Flags & PSD_RETURNDEFAULT)) {
    s.record = psd;
    s.hook = (psd->Flags & PSD_ENABLEPAGESETUPHOOK) ? psd->lpfnPageSetupHook : nullptr;
    int r = runDialog<Ch>(s, psd->hwndOwner, psd->Flags & PSD_ENABLEPAGESETUPTEMPLATE, psd->hInstance,
                          psd->lpPageSetupTemplateName, psd->hPageSetupTemplate, setupTemplate());
    if (r < 0) return lastError = CDERR_NOTEMPLATE, FALSE;
    if (r == 0) return FALSE;
    if (psd->Flags & PSD_MINMARGINS) {  // the caller's minimum holds
      // Applied after the dialog closes, so a smaller typed margin is raised in the result without
      // a message to the user.
      s.margin.left = std::max(s.margin.left, psd->rtMinMargin.left);
      s.margin.top = std::max(s.margin.top, psd->rtMinMargin.top);
      s.margin.right = std::max(s.margin.right, psd->rtMinMargin.right);
      s.margin.bottom = std::max(s.margin.bottom, psd->rtMinMargin.bottom);
    }
    psd->rtMargin = s.margin;
  } else if (!(psd->Flags & PSD_MARGINS)) {
    // In default mode the margins are filled in only if the caller gave none.
    psd->rtMargin = s.margin;
  }
  // Exactly one unit flag is set on return, so the caller can tell how to read the margins and
  // paper size even when it asked for no unit.
  psd->Flags = (psd->Flags & ~DWORD(PSD_INTHOUSANDTHSOFINCHES | PSD_INHUNDREDTHSOFMILLIMETERS)) |
               (s.metric ? PSD_INHUNDREDTHSOFMILLIMETERS : PSD_INTHOUSANDTHSOFINCHES);
  bool land = s.c.s.orientation == DMORIENT_LANDSCAPE;
  // The settings keep the upright dimensions, so landscape swaps them here. A4 turned sideways in
  // metric comes out as 29700 by 21000.
  psd->ptPaperSize = {units(land ? s.c.s.paperLength : s.c.s.paperWidth),
                      units(land ? s.c.s.paperWidth : s.c.s.paperLength)};
  if (!(psd->Flags & PSD_MINMARGINS)) psd->rtMinMargin = {0, 0, 0, 0};  // the PDF page is printable to its edges
  writeBlocks<Ch>(s.c, psd->hDevMode, psd->hDevNames);
  return TRUE;
}

}  // namespace

// Lets code outside this unit set the value that CommDlgExtendedError reports.
void setCommDlgError(DWORD code) { lastError = code; }
}  // namespace kalo::wl

using namespace kalo::wl;

// The record's type selects the character form: the template parameter is deduced from the
// pointer, here and in the three calls below.
BOOL PrintDlgW(PRINTDLGW* pd) { return printDlg(pd); }
BOOL PrintDlgA(PRINTDLGA* pd) { return printDlg(pd); }
BOOL PageSetupDlgW(PAGESETUPDLGW* psd) { return pageSetupDlg(psd); }
BOOL PageSetupDlgA(PAGESETUPDLGA* psd) { return pageSetupDlg(psd); }
// Reading does not clear the code; it stays until the next print or page-setup call resets it or
// setCommDlgError replaces it.
DWORD CommDlgExtendedError() { return lastError; }

// Printing of the text windows: the layer's print dialog with the options of template 1069,
// then the lines laid out on the printer's pages (line numbers and colours when asked, a line
// wider than the page continued on the next output line at the same left edge), with a cancel
// dialog that stops the job between lines. Every way out deletes the printer context and the
// cancel dialog, which enables the window again.
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <kalo/gridkit.h>
#include <kalo/lexp.h>
#include <kalo/mle.h>
#include <kalo/panekit.h>
#include <kalo/wl_resource.h>

namespace textwin {

namespace {

constexpr const char16_t* kCancelProp = u"KALO Property - Cancel Dialog";
constexpr const char16_t* kPrintingProp = u"KALO Property - Printing";
constexpr const char* kSection = "Printer";
// The chosen print font as stored: LOGFONTW's numeric head and a one-byte face name.
struct StoredFont {
  uint8_t head[28];
  char face[32];
};
static_assert(sizeof(StoredFont) == 60);

int scale(int v, int mul, int div) { return div ? int((int64_t(v) * mul + div / 2) / div) : v; }

HWND frameOf(HWND w) {
  HWND p = GetParent(w);
  return p != HWND{} ? p : w;
}
int windowType(HWND w) { return int(reinterpret_cast<intptr_t>(GetPropW(frameOf(w), u"KALO Property - Window Type"))); }

// 1 thousandths of inches, 0 hundredths of millimetres, from the locale's measurement system.
DWORD localeUnits() {
  const char* m = nl_langinfo(_NL_MEASUREMENT_MEASUREMENT);
  return m && m[0] == 2 ? PSD_INTHOUSANDTHSOFINCHES : PSD_INHUNDREDTHSOFMILLIMETERS;
}

bool useScreenFont() {
  uint32_t v = 1, n = sizeof v;
  if (ReadOption(kSection, "", "Use screen font", &v, &n) != 0) return true;
  return v != 0;
}

INT_PTR cancelPrintDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      SetPropW(dlg, kPrintingProp, reinterpret_cast<HANDLE>(lp));
      HWND owner = GetParent(dlg);
      HWND text = GetDlgItem(owner, 32776);
      EnableWindow(text != HWND{} ? text : owner, FALSE);
      return 1;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL) {
        if (auto* go = static_cast<int*>(GetPropW(dlg, kPrintingProp))) *go = 0;
        DestroyWindow(dlg);
      }
      return 1;
    case WM_DESTROY: {
      if (auto* go = static_cast<int*>(RemovePropW(dlg, kPrintingProp))) *go = 0;
      HWND owner = GetParent(dlg);
      HWND text = GetDlgItem(owner, 32776);
      HWND back = text != HWND{} ? text : owner;
      EnableWindow(back, TRUE);
      SetFocus(back);
      return 0;
    }
    default: return 0;
  }
}

UINT_PTR printerFontHookProc(HWND dlg, UINT m, WPARAM, LPARAM) {
  if (m != WM_INITDIALOG) return 0;
  ShowWindow(GetDlgItem(dlg, 1091), SW_HIDE);
  ShowWindow(GetDlgItem(dlg, 1139), SW_HIDE);
  return 1;
}

int choosePrinterFont(HWND w, HWND owner) {
  LOGFONTW lf{};
  StoredFont stored{};
  uint32_t n = sizeof stored;
  if (ReadOption(kSection, "", "Logical Font", &stored, &n) == 0) {
    memcpy(&lf, stored.head, sizeof stored.head);
    for (size_t i = 0; i < 32 && stored.face[i]; ++i) lf.lfFaceName[i] = char16_t(uint8_t(stored.face[i]));
  } else if (Mle* m = MleOf(w)) {
    GetObjectW(toObj(m->font), sizeof lf, &lf);
  } else {
    return 0;
  }
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = owner;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_ENABLEHOOK;
  cf.lpfnHook = printerFontHookProc;
  if (!ChooseFontW(&cf)) return 0;
  memcpy(stored.head, &lf, sizeof stored.head);
  memset(stored.face, 0, sizeof stored.face);
  for (size_t i = 0; i < 31 && lf.lfFaceName[i]; ++i)
    stored.face[i] = char(lf.lfFaceName[i] < 0x80 ? lf.lfFaceName[i] : '?');
  SaveOption(kSection, "", "Logical Font", &stored, sizeof stored);
  return 1;
}

UINT_PTR printOptionsDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      auto* pd = reinterpret_cast<PRINTDLGW*>(lp);
      HWND w = HWND(uint32_t(pd->lCustData));
      SetPropW(dlg, u"KALO Property - Window", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(w))));
      int type = windowType(w);
      if (type == 1 || type == 3 || type == 7) {
        SetDlgItemTextW(dlg, 1056, u"All lines");
        SetDlgItemTextW(dlg, 1058, u"Lines");
      }
      SetDlgItemTextW(dlg, 1057, u"Marked");
      bool screen = useScreenFont();
      CheckDlgButton(dlg, 4097, screen ? BST_CHECKED : BST_UNCHECKED);
      EnableWindow(GetDlgItem(dlg, 4098), !screen);
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == 4097) {
        // Remembered at once, whatever becomes of the dialog.
        uint32_t v = IsDlgButtonChecked(dlg, 4097) == BST_CHECKED;
        SaveOption(kSection, "", "Use screen font", &v, sizeof v);
        EnableWindow(GetDlgItem(dlg, 4098), !v);
        return 1;
      }
      if (LOWORD(wp) == 4098) {
        HWND w = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropW(dlg, u"KALO Property - Window"))));
        choosePrinterFont(w, dlg);
        return 1;
      }
      return 0;
    case WM_DESTROY: RemovePropW(dlg, u"KALO Property - Window"); return 0;
    default: return 0;
  }
}

// The font for the printer: the window's (or the stored print font) at the same size in points.
HFONT printerFont(Mle& m, HDC printer) {
  LOGFONTW lf{};
  StoredFont stored{};
  uint32_t n = sizeof stored;
  HDC screen = GetDC(m.self);
  int screenPpi = std::max(1, GetDeviceCaps(screen, LOGPIXELSY));
  ReleaseDC(m.self, screen);
  if (!useScreenFont() && ReadOption(kSection, "", "Logical Font", &stored, &n) == 0) {
    memcpy(&lf, stored.head, sizeof stored.head);
    for (size_t i = 0; i < 31 && stored.face[i]; ++i) lf.lfFaceName[i] = char16_t(uint8_t(stored.face[i]));
  } else {
    GetObjectW(toObj(m.font), sizeof lf, &lf);
  }
  int printerPpi = GetDeviceCaps(printer, LOGPIXELSY);
  lf.lfHeight = -scale(scale(std::abs(int(lf.lfHeight)), 72, screenPpi), printerPpi, 72);
  lf.lfWidth = 0;
  return CreateFontIndirectW(&lf);
}

// The last page and the document end; the cancel dialog goes.
int finishPrint(HWND w, HDC dc, PRINTDLGW& pd) {
  if (EndPage(dc) <= 0) return PrintError(1, dc, w, "EndPage");
  if (EndDoc(dc) <= 0) return PrintError(1, dc, w, "EndDoc");
  DeleteDC(dc);
  pd.hDC = HDC{};
  if (HWND c = HWND(uint32_t(reinterpret_cast<uintptr_t>(RemovePropW(w, kCancelProp)))); c != HWND{}) DestroyWindow(c);
  return 0;
}

}  // namespace

namespace {
thread_local const int* tPrintGoing = nullptr;  // the running print's flag, cleared by its cancel dialog
}  // namespace

// A print cancelled between pages ends there: a window that prints itself in one call (a grid)
// never looks at the flag.
BOOL AbortProc(HDC, int error) {
  if (error) return FALSE;
  MSG msg;
  while (PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return !tPrintGoing || *tPrintGoing ? TRUE : FALSE;
}

int PrintError(int code, HDC dc, HWND w, const char* function) {
  if (uint32_t(dc)) {
    AbortDoc(dc);
    DeleteDC(dc);
  }
  if (HWND cancel = HWND(uint32_t(reinterpret_cast<uintptr_t>(RemovePropW(w, kCancelProp)))); cancel != HWND{})
    DestroyWindow(cancel);
  if (code != 63) {
    MessageBeep(MB_ICONHAND);
    char text[256];
    snprintf(text, sizeof text,
             "The print process encountered an error.\n\nThe API %s failed.\nThe last error code was: %li", function,
             long(errno));
    MessageBoxA(w, text, "KALO Print Facilities Message", MB_OK | MB_ICONHAND);
  }
  EnableWindow(w, TRUE);
  return code == 63 ? 0 : 1;
}

int Print(HWND w, PrintSettings* ps, bool pageSetup, const char16_t* document) {
  Mle* mp = MleOf(w);
  // A grid editor's grid is handed to the grid's printer.
  const bool grid = !mp && windowType(w) == 4;
  if ((!mp && !grid) || !ps) return 1;
  PAGESETUPDLGW& setup = ps->setup;
  PRINTDLGW& pd = ps->print;
  if (setup.lStructSize == 0) {
    setup = {};
    setup.lStructSize = sizeof setup;
    setup.Flags = PSD_RETURNDEFAULT;
    if (!PageSetupDlgW(&setup)) return 1;
    setup.Flags = PSD_MARGINS | (setup.Flags & (PSD_INHUNDREDTHSOFMILLIMETERS | PSD_INTHOUSANDTHSOFINCHES));
    pd = {};
    pd.lStructSize = sizeof pd;
    pd.Flags = PD_USEDEVMODECOPIESANDCOLLATE | PD_ENABLEPRINTHOOK | PD_RETURNDC;
    if (ResourceDllInstance) {
      pd.Flags |= PD_ENABLEPRINTTEMPLATE;
      pd.hInstance = ResourceDllInstance;
      pd.lpPrintTemplateName = MAKEINTRESOURCEW(1069);
    }
    pd.lpfnPrintHook = printOptionsDlgProc;
    pd.lCustData = LPARAM(uint32_t(w));
  }
  if (!(setup.Flags & (PSD_INHUNDREDTHSOFMILLIMETERS | PSD_INTHOUSANDTHSOFINCHES))) setup.Flags |= localeUnits();
  const bool inches = setup.Flags & PSD_INTHOUSANDTHSOFINCHES;
  RECT margins = setup.rtMinMargin;
  uint32_t n = sizeof margins;
  if (ReadOption(kSection, "", "Margins", &margins, &n) != 0) margins = setup.rtMinMargin;
  setup.rtMargin = margins;

  if (pageSetup) {
    setup.hwndOwner = w;
    setup.hDevMode = pd.hDevMode ? pd.hDevMode : setup.hDevMode;
    setup.hDevNames = pd.hDevNames ? pd.hDevNames : setup.hDevNames;
    if (!PageSetupDlgW(&setup)) return 1;
    pd.hDevMode = setup.hDevMode;
    pd.hDevNames = setup.hDevNames;
    SaveOption(kSection, "", "Margins", &setup.rtMargin, sizeof setup.rtMargin);
    return 0;
  }

  // The dialog: the range in lines, the marking as the selection.
  pd.Flags &= ~DWORD(PD_PAGENUMS | PD_NOPAGENUMS | PD_SELECTION | PD_NOSELECTION);
  // A grid offers its current range without choosing it.
  const bool marked = !grid && SendMessageW(w, MLE_HASMARK, 0, 0) != 0;
  if (!grid) pd.Flags |= marked ? PD_SELECTION : PD_NOSELECTION;
  const int type = windowType(w);
  const WORD most = WORD(grid ? 0 : std::clamp(mp->store.RecordCount() - 1, 0, 0xFFFF));
  if (!grid && (type == 1 || type == 3 || type == 7 || type == 0)) {
    pd.nMinPage = 0, pd.nMaxPage = most, pd.nToPage = most;
    pd.nFromPage = type == 7 ? WORD(std::max(0, int(most) - 150)) : 0;
    if (type == 7 && !marked) pd.Flags |= PD_PAGENUMS;
  } else {
    pd.Flags |= PD_NOPAGENUMS;
  }
  if (!pd.hDevMode) pd.hDevMode = setup.hDevMode;
  if (!pd.hDevNames) pd.hDevNames = setup.hDevNames;
  pd.hwndOwner = w;
  pd.lCustData = LPARAM(uint32_t(w));
  if (!PrintDlgW(&pd)) return 1;
  setup.hDevMode = pd.hDevMode;
  setup.hDevNames = pd.hDevNames;
  HDC dc = pd.hDC;
  if (!uint32_t(dc)) return PrintError(1, dc, w, "GetDC");
  bool colour = false;
  if (auto* dm = static_cast<const DEVMODEW*>(GlobalLock(pd.hDevMode))) {
    colour = dm->dmColor == 2;
    GlobalUnlock(pd.hDevMode);
  }
  const bool selection = pd.Flags & PD_SELECTION;

  // Page geometry in device pixels.
  const int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  const int pageW = GetDeviceCaps(dc, HORZRES), pageH = GetDeviceCaps(dc, VERTRES);
  auto toPx = [&](LONG v, int dpi) { return inches ? scale(int(v), dpi, 1000) : scale(int(v), dpi, 2540); };
  const int left = std::max(0, toPx(margins.left - setup.rtMinMargin.left, dpiX));
  const int top = std::max(0, toPx(margins.top - setup.rtMinMargin.top, dpiY));
  const int right = std::max(0, toPx(margins.right - setup.rtMinMargin.right, dpiX));
  const int bottom = std::max(0, toPx(margins.bottom - setup.rtMinMargin.bottom, dpiY));

  int go = 1;
  struct Going {
    const int* before = tPrintGoing;
    explicit Going(const int* flag) { tPrintGoing = flag; }
    ~Going() { tPrintGoing = before; }
    Going(const Going&) = delete;
    Going& operator=(const Going&) = delete;
  } going{&go};
  SetAbortProc(dc, AbortProc);
  HWND cancel = ResourceDllInstance ? CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(1035), w,
                                                         cancelPrintDlgProc, reinterpret_cast<LPARAM>(&go))
                                    : HWND{};
  if (cancel != HWND{}) {
    // Its template leaves it hidden; a cancel the user cannot see cannot be pressed.
    ShowWindow(cancel, SW_SHOWNORMAL);
    SetPropW(w, kCancelProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(cancel))));
  }
  // The cancel dialog points at `go`, so it goes when this call does: a window destroyed while
  // pages turned no longer names it, and the dialog would outlive the print.
  struct CancelGoes {
    HWND dlg;
    ~CancelGoes() {
      if (dlg != HWND{} && IsWindow(dlg)) DestroyWindow(dlg);
    }
  } cancelGoes{cancel};
  DOCINFOW di{};
  di.cbSize = sizeof di;
  di.lpszDocName = document;
  if (StartDocW(dc, &di) <= 0) return PrintError(1, dc, w, "StartDoc");
  if (StartPage(dc) <= 0) return PrintError(1, dc, w, "StartPage");
  if (grid) {
    const int32_t edges[4] = {left, top, right, bottom};
    int rc = PrintGrid(w, dc, selection ? 1 : 0, edges);
    if (!go) return PrintError(63, dc, w, "");
    if (rc != 0) return PrintError(rc, dc, w, "PrintGrid");
    return finishPrint(w, dc, pd);
  }
  Mle& m = *mp;
  auto [selA, selB] = m.Ordered();
  HFONT font = printerFont(m, dc);
  if (!uint32_t(font)) return PrintError(1, dc, w, "CreateFontIndirect");
  HFONT oldFont = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  const int lineH = std::max(1, int(tm.tmHeight + tm.tmExternalLeading));
  SetBkMode(dc, TRANSPARENT);

  m.store.CopyEditLine(0);
  int32_t first = 0, last = std::max(0, m.store.RecordCount() - 1);
  if ((type == 1 || type == 3 || type == 7 || type == 0) && (pd.Flags & PD_PAGENUMS))
    first = pd.nFromPage, last = std::min<int32_t>(pd.nToPage, last);
  const bool colours = colour;
  int textLeft = left, width = pageW - left - right;
  if (m.lineNumbers) {
    std::u16string probe;
    for (char c : "[" + std::to_string(last) + "] ") probe += char16_t(c);
    SIZE sz{};
    GetTextExtentPoint32W(dc, probe.c_str(), int(probe.size()), &sz);
    textLeft += int(sz.cx);
    width -= int(sz.cx);
  }
  width = std::max(1, width);
  std::u16string headerNames, labelNames;
  if (colours && m.coloring) m.DefinitionNames(headerNames, labelNames);
  // Read once for every line printed: per line, a definition of many labels cost lines × labels.
  const LexpNameList header(reinterpret_cast<const uint16_t*>(headerNames.c_str()));
  const LexpNameList labels(reinterpret_cast<const uint16_t*>(labelNames.c_str()));

  int y = top - lineH;
  // The next output line; a page is full when its top reaches two lines above the bottom margin.
  auto nextRow = [&]() -> bool {
    int next = y + lineH;
    if (next >= pageH - 2 * lineH - bottom && next > top) {
      // The abort procedure serves messages as the page ends: the window may be gone after it.
      if (EndPage(dc) <= 0 || MleOf(w) != mp || StartPage(dc) <= 0) return false;
      SelectObject(dc, font);
      SetBkMode(dc, TRANSPARENT);
      next = top;
    }
    y = next;
    return true;
  };
  for (int32_t line = first; line <= last && m.store.RecordCount() > 0; ++line) {
    if (!go) {
      SelectObject(dc, oldFont);
      DeleteObject(font);
      return PrintError(63, dc, w, "");
    }
    bool wanted = !selection || (m.partialMarking ? line >= selA.line && line <= selB.line
                                                  : (m.store.At(line).flags & LF_MARKED) != 0);
    if (!wanted) continue;
    if (!nextRow()) return PrintError(go ? 1 : 63, dc, w, "StartPage");
    std::u16string t = m.store.LineText(line);
    size_t from = 0, to = t.size();
    if (selection && m.partialMarking) {
      if (line == selA.line) from = std::min(t.size(), size_t(selA.column));
      if (line == selB.line) to = std::min(t.size(), size_t(selB.column));
      to = std::max(from, to);
    }
    SetTextColor(dc, RGB(0, 0, 0));
    if (m.lineNumbers && !(selection && m.partialMarking && line == selA.line && selA.column > 0)) {
      std::u16string num;
      for (char c : "[" + std::to_string(line) + "]") num += char16_t(c);
      TextOutW(dc, left, y, num.c_str(), int(num.size()));
    }
    std::vector<COLORREF> ink(t.size(), RGB(0, 0, 0));
    if (colours && m.coloring && !t.empty()) {
      std::vector<uint16_t> cls(t.size(), 0);
      LexpTokenizeWith(reinterpret_cast<const uint16_t*>(t.data()), int(t.size()), cls.data(), 4, header, labels, 0);
      for (size_t i = 0; i < t.size(); ++i) ink[i] = m.colors[std::min<int>(kMleColors - 1, cls[i])].color;
    } else if (colours) {
      std::fill(ink.begin(), ink.end(), m.colors[std::min(kMleColors - 1, m.store.At(line).cls + 1)].color);
    }
    // Pieces that fit the printable width; what remains goes on the next output line.
    while (from < to) {
      int fit = 0;
      SIZE sz{};
      // Only as much of the rest as may fit is measured, more when all of it fits: measuring
      // the whole rest for every output line made a long line's printing quadratic.
      for (size_t ask = size_t(width / std::max<LONG>(1, tm.tmAveCharWidth)) + 16;; ask *= 2) {
        size_t part = std::min(ask, to - from);
        if (part < to - from && t[from + part - 1] >= 0xD800 && t[from + part - 1] < 0xDC00) ++part;  // a pair whole
        GetTextExtentExPointW(dc, t.c_str() + from, int(part), width, &fit, nullptr, &sz);
        if (size_t(fit) < part || part == to - from) break;
      }
      fit = std::max(1, fit);
      int x = textLeft;
      for (size_t i = from; i < from + size_t(fit);) {
        size_t j = i;
        while (j < from + size_t(fit) && ink[j] == ink[i]) ++j;
        SetTextColor(dc, ink[i]);
        TextOutW(dc, x, y, t.c_str() + i, int(j - i));
        SIZE run{};
        GetTextExtentPoint32W(dc, t.c_str() + i, int(j - i), &run);
        x += int(run.cx);
        i = j;
      }
      from += size_t(fit);
      if (from < to && !nextRow()) return PrintError(go ? 1 : 63, dc, w, "StartPage");
    }
  }
  SelectObject(dc, oldFont);
  DeleteObject(font);
  return finishPrint(w, dc, pd);
}

}  // namespace textwin

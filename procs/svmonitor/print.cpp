// Printing the trace: every line of the ring from the oldest, without its colour byte, in the
// window's font scaled to the printer, wrapped to the page inside the chosen margins. A page ends
// two lines above its bottom limit; the status dialog's Cancel stops at the next line. While the
// dialog is up an icon in the notification area says the monitor is printing.
#include <algorithm>
#include <cstring>
#include <string>

#include <kalo/charcodes.h>
#include <kalo/mle.h>
#include <kalo/wl_notify.h>
#include <kalo/wl_resource.h>

#include "svmonitor.h"

namespace svmon {

namespace {

constexpr const char* kPrintingProp = "KALO Property - Printing";
constexpr UINT kPrintingIcon = 1234;

// The notification area knows an icon by its window and number together. Adding and deleting both
// start from this record, so they name the same icon.
NOTIFYICONDATAW printingIcon(HWND d) {
  NOTIFYICONDATAW n{};
  n.cbSize = sizeof n;
  n.hWnd = d;
  n.uID = kPrintingIcon;
  return n;
}

INT_PTR PrintStatusDialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      // lp points to PrintTrace's local `go`. PrintTrace destroys this window before it returns,
      // so the pointer does not outlive the variable.
      SetPropA(d, kPrintingProp, reinterpret_cast<HANDLE>(lp));
      SetPropA(d, "KALO Property - Dialog", HANDLE(uintptr_t(1)));
      NOTIFYICONDATAW n = printingIcon(d);
      n.uFlags = NIF_ICON | NIF_TIP;
      n.hIcon = LoadIconW(ResourceDllInstance, MAKEINTRESOURCEW(1009));
      const std::u16string tip = u"KALO Monitor Printing";
      // Only the characters are copied; the terminator is already there because the record was
      // zeroed.
      std::copy(tip.begin(), tip.end(), n.szTip);
      if (!Shell_NotifyIconW(NIM_ADD, &n)) aplprintf("Shell_NotifyIcon NIM_ADD failed");
      if (n.hIcon) DestroyIcon(n.hIcon);  // the area keeps its own copy of the picture
      return TRUE;
    }
    case WM_COMMAND:
      // The dialog is modeless, so it is closed with DestroyWindow and not EndDialog. WM_DESTROY
      // then tells the print loop to stop.
      if (LOWORD(wp) == IDCANCEL) DestroyWindow(d);
      return TRUE;
    case WM_DESTROY: {
      if (auto* go = static_cast<int*>(RemovePropA(d, kPrintingProp))) *go = 0;
      NOTIFYICONDATAW n = printingIcon(d);
      if (!Shell_NotifyIconW(NIM_DELETE, &n)) aplprintf("Shell_NotifyIcon NIM_DELETE failed");
      RemovePropA(d, "KALO Property - Dialog");
      return FALSE;
    }
    default: return FALSE;
  }
}

// From thousandths of an inch to pixels, rounded by the added 500: 333 at 300 dpi is 99900, and
// 100400 / 1000 gives 100. The product is formed in 64 bits so that it cannot overflow.
int toPixels(LONG thousandths, int dpi) { return int((int64_t(thousandths) * dpi + 500) / 1000); }

}  // namespace

int PrintTrace(HWND w, PrintRecords& records, bool pageSetup, const TraceRing& ring, HFONT font) {
  PAGESETUPDLGW& setup = records.setup;
  PRINTDLGW& pd = records.print;
  // A size of 0 marks records not set up yet. The first call asks for the default printer without
  // showing a dialog; on failure the size goes back to 0, so the next call tries again.
  if (setup.lStructSize == 0) {
    setup = {};
    setup.lStructSize = sizeof setup;
    setup.Flags = PSD_RETURNDEFAULT | PSD_INTHOUSANDTHSOFINCHES;
    if (!PageSetupDlgW(&setup)) {
      setup.lStructSize = 0;
      return 1;
    }
    // Printing starts out with the smallest margins the printer allows. PSD_MARGINS then makes the
    // setup dialog open with the margins kept here.
    setup.rtMargin = setup.rtMinMargin;
    setup.Flags = PSD_MARGINS | PSD_INTHOUSANDTHSOFINCHES;
    pd = {};
    pd.lStructSize = sizeof pd;
    pd.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION | PD_USEDEVMODECOPIESANDCOLLATE;
    pd.hDevMode = setup.hDevMode;
    pd.hDevNames = setup.hDevNames;
  }
  if (pageSetup) {
    setup.hwndOwner = w;
    // Both dialogs may replace the printer handles, so the current ones go in before the dialog
    // and the resulting ones come back after it.
    setup.hDevMode = pd.hDevMode;
    setup.hDevNames = pd.hDevNames;
    if (!PageSetupDlgW(&setup)) return 0;
    pd.hDevMode = setup.hDevMode;
    pd.hDevNames = setup.hDevNames;
    return 0;
  }
  pd.hwndOwner = w;
  if (!PrintDlgW(&pd)) return 1;
  setup.hDevMode = pd.hDevMode;
  setup.hDevNames = pd.hDevNames;
  HDC dc = pd.hDC;
  // The records outlive this call but the device context does not, so no handle to it is left in
  // them.
  pd.hDC = HDC{};
  if (!uint32_t(dc)) return 1;

  int go = 1;
  HWND status{};
  // The one way out after a failed step: the status dialog is taken down first, then PrintError
  // gets the code and the step's name and supplies the result.
  auto fail = [&](int code, const char* step) {
    if (uint32_t(status) && IsWindow(status)) DestroyWindow(status);
    return textwin::PrintError(code, dc, w, step);
  };
  if (SetAbortProc(dc, textwin::AbortProc) <= 0) return fail(1, "SetAbortProc");
  // With its owner disabled, the modeless status dialog acts like a modal one while printing goes
  // on.
  EnableWindow(w, FALSE);
  status = CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(1035), w, PrintStatusDialogProc, LPARAM(&go));

  LOGFONTW lf{};
  GetObjectW(toObj(font), sizeof lf, &lf);
  HDC screen = GetDC(w);
  int screenDpi = std::max(1, GetDeviceCaps(screen, LOGPIXELSY));
  ReleaseDC(w, screen);
  // Keeps the font's physical size: a height of 13 on a 96 dpi screen becomes (7800 + 48) / 96 =
  // 81 at 600 dpi. It is negative again to mean character height, and width 0 lets the system
  // choose a matching width.
  lf.lfHeight = -LONG((std::labs(lf.lfHeight) * GetDeviceCaps(dc, LOGPIXELSY) + screenDpi / 2) / screenDpi);
  lf.lfWidth = 0;
  HFONT printerFont = CreateFontIndirectW(&lf);
  if (!uint32_t(printerFont)) return fail(1, "CreateFontIndirect");
  HFONT old = SelectObject(dc, printerFont);
  if (!uint32_t(old)) return fail(1, "SelectObject");

  const int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  const int pageW = GetDeviceCaps(dc, HORZRES), pageH = GetDeviceCaps(dc, VERTRES);
  // Drawing starts at the edge of the printable area, not of the paper, so the unprintable part is
  // taken off. A margin of 1000 with a minimum of 250 at 600 dpi leaves 750 thousandths, or 450
  // pixels.
  const int left = std::max(0, toPixels(setup.rtMargin.left - setup.rtMinMargin.left, dpiX));
  const int right = pageW - std::max(0, toPixels(setup.rtMargin.right - setup.rtMinMargin.right, dpiX));
  const int top = std::max(0, toPixels(setup.rtMargin.top - setup.rtMinMargin.top, dpiY));
  const int bottom = pageH - std::max(0, toPixels(setup.rtMargin.bottom - setup.rtMinMargin.bottom, dpiY));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  const int lineH = std::max(1, int(tm.tmHeight + tm.tmExternalLeading));
  const int width = std::max(1, right - left);

  DOCINFOW di{};
  di.cbSize = sizeof di;
  di.lpszDocName = u"KALO SVP Monitor";
  if (StartDocW(dc, &di) <= 0) return fail(1, "StartDoc");
  if (StartPage(dc) <= 0) return fail(1, "StartPage");
  // Selected again after each StartPage, so that a page does not depend on what StartPage leaves
  // in the device context.
  SelectObject(dc, printerFont);
  int y = top + lineH;
  for (int i = 0; i < ring.Count(); ++i) {
    const char* line = ring.Line(i);
    if (HasColourByte(line)) ++line;
    std::u16string text(std::strlen(line), u' ');
    C1toC2(reinterpret_cast<const uint8_t*>(line), reinterpret_cast<uint16_t*>(text.data()), text.size());
    size_t from = 0;
    // Runs at least once, so an empty trace line still takes up its line on the page.
    do {
      if (!go) return fail(63, "EndPage");
      // With lines of 100 and a bottom at 6000, the last line may start at 5700; one at 5800 goes
      // to a new page. The second test lets each page take at least one line, without which a very
      // short page would be ended again and again.
      if (y + lineH > bottom - 2 * lineH && y > top + lineH) {
        if (EndPage(dc) <= 0) return fail(1, "EndPage");
        if (StartPage(dc) <= 0) return fail(1, "StartPage");
        SelectObject(dc, printerFont);
        y = top + lineH;
      }
      int fit = 0;
      SIZE size{};
      if (!GetTextExtentExPointW(dc, text.c_str() + from, int(text.size() - from), width, &fit, nullptr, &size))
        return fail(1, "GetTextExtentExPoint");
      // At least one character is taken even when none fits the width, or the loop would not move
      // on.
      fit = std::max(fit, text.size() > from ? 1 : 0);
      if (fit > 0 && !TextOutW(dc, left, y, text.c_str() + from, fit)) return fail(1, "UniTextOut");
      from += size_t(fit);
      y += lineH;
    } while (from < text.size());
  }
  // The old font goes back first, because a font must not be deleted while it is selected.
  SelectObject(dc, old);
  DeleteObject(printerFont);
  if (EndPage(dc) <= 0) return fail(1, "EndPage");
  if (EndDoc(dc) <= 0) return fail(1, "EndDoc");
  if (!DeleteDC(dc)) {
    // Cleared so that PrintError is not given a handle that DeleteDC has already been tried on.
    dc = HDC{};
    return fail(1, "DeleteDc");
  }
  if (uint32_t(status) && IsWindow(status)) DestroyWindow(status);
  EnableWindow(w, TRUE);
  return 0;
}

void ReleasePrintRecords(PrintRecords& records) {
  // The page setup and the print dialog share one printer choice.
  for (HGLOBAL h : {records.print.hDevMode, records.print.hDevNames}) {
    if (h) GlobalFree(h);
  }
  for (HGLOBAL h : {records.setup.hDevMode, records.setup.hDevNames}) {
    // A handle held by both records has been freed above already; only a differing one is left to
    // free.
    if (h && h != records.print.hDevMode && h != records.print.hDevNames) GlobalFree(h);
  }
  // Emptied so that a second call frees nothing, and so that a later PrintTrace sets the records
  // up anew.
  records = {};
}

}  // namespace svmon

// Deterministic driver that lets a fuzzed user loose on a dialog of the standard and common
// controls, headless: keys, characters, clicks, drags, wheel turns, resizes and focus moves go in
// through the layer's injected input, and the program now and then fills the list-type controls
// and sets long texts through their messages. After every few events the controls' own answers
// are checked: texts well-formed, carets, selections and positions within range, item counts what
// the program gave. "N" runs N events (the short run in the test suite); "--seconds S [SEED]" runs
// for S seconds (scripts/fuzz-controls, under the sanitizers). With --x11 the dialog is a real X
// window on a private Xvfb, and the outside world now and then resizes, moves, unmaps and
// unfocuses it, types and clicks on it through XTest and takes the clipboard from it; the dialog
// must follow every outside resize. Menus a key opens are closed by a timer; an event that does
// not return within a minute is reported as a hang.
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "fuzzdrive.h"
#include "kalo/winlayer.h"
#include "kalo/wl_commctrl.h"
#include "wl_dlgtemplate.h"
// After the layer's header: the X headers define None, Bool and Status as macros.
#include "fuzzx11.h"

namespace {

// ---- What happened last, told when the run fails ---------------------------------------------
std::vector<std::string> g_log;
// Counts the notes written so far, not a position. Its remainder by the log's size is the slot the
// next note goes into, which in a full log is also the oldest note.
size_t g_logAt;
// The number of the step now running, set by main before step() and put in front of each note, so
// a failure can be traced to the event that led to it.
long g_event;

void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
  char buf[200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The log grows to 40 entries and then wraps. While it grows, g_logAt is one less than the new
  // size, so the note lands in the entry just added; the 41st note has 40 % 40 = 0 and overwrites
  // the oldest. Text beyond 199 characters is cut by vsnprintf.
  if (g_log.size() < 40) g_log.emplace_back();
  g_log[g_logAt++ % g_log.size()] = std::to_string(g_event) + ": " + buf;
}

// Prints the notes oldest first, starting at the slot that would be overwritten next. In a log not
// yet full g_logAt equals the size, so the remainder is 0 and the walk starts at the first note.
// It is called by fail(), by hung() and, under the address sanitizer, as its death callback.
void tell() {
  fprintf(stderr, "controls fuzz: the last events were\n");
  for (size_t i = 0; i < g_log.size(); ++i) fprintf(stderr, "  %s\n", g_log[(g_logAt + i) % g_log.size()].c_str());
  kt::FuzzX11::printRecentMeddling(stderr);
}

// Ends the run at the first broken rule: the message, the control's identifier and two numbers
// whose meaning depends on the caller (mostly the value found and the bound or count it was held
// against), then the recent events. It aborts, so callers may go on as if the checked condition
// held.
[[noreturn]] void fail(const char* what, int id, long a = 0, long b = 0) {
  fprintf(stderr, "controls fuzz: %s (control %d: %ld %ld)\n", what, id, a, b);
  tell();
  abort();
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
extern "C" void __sanitizer_print_stack_trace();
#endif

// The SIGALRM handler: main sets an alarm of 60 seconds before each step and clears it after, so
// this runs when an event has not come back in that time. It interrupts the stuck code where it
// stands, which is why a stack trace taken here shows the place of the wait.
void hung(int) {
  static const char msg[] = "controls fuzz: an event did not return\n";
  (void)!write(2, msg, sizeof msg - 1);
  tell();
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_print_stack_trace();  // where it was waiting
#endif
  abort();
}

// ---- The dialog ------------------------------------------------------------------------------
enum : int {
  // The identifiers index g_count directly, and kEnd is its size, so new controls go before kEnd.
  // The five plain edit fields stay first and together: step() takes "id <= kNumber" to mean an
  // edit field that accepts EM_REPLACESEL.
  kLine = 100,
  kText,
  kWrapped,
  kPassword,
  kNumber,
  kSpin,
  kExtList,
  kMultiList,
  kColumnsList,
  kDropDown,
  kDropList,
  kSimpleCombo,
  kPush,
  kCheck,
  kThree,
  kRadio1,
  kRadio2,
  kRadio3,
  kGroup,
  kHScroll,
  kVScroll,
  kLabel,
  kReport,
  kIcons,
  kTree,
  kHeader,
  kTab,
  kTrack,
  kVTrack,
  kDate,
  kTime,
  kProgress,
  kStatus,
  kTools,
  kMonth,
  kEnd
};
// Commands of the menu bar and the accelerators.
enum : int { kCmdCut = 900, kCmdCopy, kCmdPaste, kCmdSelectAll, kCmdDrop, kCmdEdit };

// Replaced when build() makes the dialog anew, so control handles are not kept from one event to
// the next but asked for again through item().
HWND g_dlg;
HACCEL g_accel;
HMENU g_menu;
// The items each list-type control was given, for the counts the user cannot change.
std::vector<int> g_count(kEnd, 0);

HWND item(int id) { return GetDlgItem(g_dlg, id); }

// Answers what the controls tell their dialog. TRUE means handled, FALSE leaves the message to the
// dialog's default handling.
INT_PTR dialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lp);
    // Label edits are taken as typed, now and then refused.
    if (h->code == LVN_ENDLABELEDITW || h->code == TVN_ENDLABELEDITW) {
      // A dialog procedure's own return value says no more than "handled", so the answer to the
      // notification goes through DWLP_MSGRESULT. Three draws in four accept the new label, one
      // refuses it.
      SetWindowLongPtrW(d, DWLP_MSGRESULT, kt::next() % 4 != 0);
      return TRUE;
    }
    return FALSE;
  }
  // A zero high word marks a menu command, and also a button's click, since BN_CLICKED is 0.
  // Notifications with other codes, such as an edit field's changes, fall through to FALSE.
  if (m == WM_COMMAND && HIWORD(wp) == 0) {
    // The editing commands go to whatever has the focus, which need not be an edit field; the
    // other controls must cope with being sent them.
    HWND f = GetFocus();
    switch (LOWORD(wp)) {
      case kCmdCut: SendMessageW(f, WM_CUT, 0, 0); break;
      case kCmdCopy: SendMessageW(f, WM_COPY, 0, 0); break;
      case kCmdPaste: SendMessageW(f, WM_PASTE, 0, 0); break;
      case kCmdSelectAll: SendMessageW(f, EM_SETSEL, 0, -1); break;
      case kCmdDrop: SendMessageW(item(kDropDown), CB_SHOWDROPDOWN, TRUE, 0); break;
      case kCmdEdit:
        // Starting the search at -1 includes the first item. The answer is -1 when no item has the
        // focus, and then there is no label to edit.
        if (int i = int(SendMessageW(item(kReport), LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED)); i >= 0)
          SendMessageW(item(kReport), LVM_EDITLABELW, WPARAM(i), 0);
        break;
      default: break;  // OK and Cancel leave the dialog up: the user goes on
    }
    return TRUE;
  }
  return FALSE;
}

// One row of the dialog's table. The place and size are handed to CreateWindowExW as they stand,
// in pixels of the dialog's client area, not in dialog units.
struct Ctl {
  int id;
  const char16_t* cls;
  DWORD style;
  int x, y, cx, cy;
  const char16_t* text;
};
// WS_GROUP on a control ends the group before it, so arrow keys move between controls just where
// WS_GROUP is left out, as on the second and third radio buttons, which belong with the first.
constexpr DWORD kStop = WS_TABSTOP | WS_GROUP;
// build() creates the rows in this order, and the order matters. The "&Name:" label comes right
// before the line whose mnemonic it carries, the spin right after the number field that
// UDS_AUTOBUDDY makes its buddy, and the three radio buttons follow one another as one group. The
// status bar has no size here because it places itself along the dialog's bottom edge.
const Ctl kControls[] = {
    {kLabel, u"Static", SS_LEFT, 4, 4, 60, 16, u"&Name:"},
    {kLine, u"Edit", kStop | WS_BORDER | ES_AUTOHSCROLL, 64, 4, 150, 20, u"line"},
    {kText, u"Edit",
     kStop | WS_BORDER | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL, 4,
     28, 210, 90, u"first\r\nsecond"},
    {kWrapped, u"Edit", kStop | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, 4, 122, 210, 60, u"wrapped"},
    {kPassword, u"Edit", kStop | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL, 4, 186, 100, 20, u""},
    {kNumber, u"Edit", kStop | WS_BORDER | ES_NUMBER | ES_RIGHT, 110, 186, 80, 20, u"5"},
    {kSpin, UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_AUTOBUDDY | UDS_WRAP, 0, 0, 16, 20,
     u""},
    {kExtList, u"ListBox", kStop | WS_BORDER | LBS_NOTIFY | LBS_EXTENDEDSEL | WS_VSCROLL | WS_HSCROLL, 220, 4, 120, 90,
     u""},
    {kMultiList, u"ListBox", kStop | WS_BORDER | LBS_NOTIFY | LBS_MULTIPLESEL | LBS_SORT | WS_VSCROLL, 344, 4, 120, 90,
     u""},
    {kColumnsList, u"ListBox", kStop | WS_BORDER | LBS_MULTICOLUMN | WS_HSCROLL, 468, 4, 150, 90, u""},
    {kDropDown, u"ComboBox", kStop | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, 220, 100, 120, 150, u""},
    {kDropList, u"ComboBox", kStop | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL, 344, 100, 120, 150, u""},
    {kSimpleCombo, u"ComboBox", kStop | CBS_SIMPLE, 468, 100, 150, 90, u""},
    {kPush, u"Button", kStop | BS_PUSHBUTTON, 4, 212, 60, 22, u"&Apply"},
    {IDOK, u"Button", kStop | BS_DEFPUSHBUTTON, 68, 212, 60, 22, u"OK"},
    {IDCANCEL, u"Button", kStop | BS_PUSHBUTTON, 132, 212, 60, 22, u"Cancel"},
    {kCheck, u"Button", kStop | BS_AUTOCHECKBOX, 4, 238, 90, 18, u"&Check"},
    {kThree, u"Button", kStop | BS_AUTO3STATE, 100, 238, 90, 18, u"&Three"},
    {kGroup, u"Button", BS_GROUPBOX, 196, 200, 120, 80, u"&Group"},
    {kRadio1, u"Button", kStop | BS_AUTORADIOBUTTON, 204, 214, 100, 18, u"&One"},
    {kRadio2, u"Button", BS_AUTORADIOBUTTON, 204, 234, 100, 18, u"T&wo"},
    {kRadio3, u"Button", BS_AUTORADIOBUTTON, 204, 254, 100, 18, u"Th&ree"},
    {kHScroll, u"ScrollBar", kStop | SBS_HORZ, 4, 262, 180, 16, u""},
    {kVScroll, u"ScrollBar", kStop | SBS_VERT, 320, 200, 16, 80, u""},
    {kReport, WC_LISTVIEWW, kStop | WS_BORDER | LVS_REPORT | LVS_EDITLABELS | LVS_SHOWSELALWAYS, 4, 284, 300, 120, u""},
    {kIcons, WC_LISTVIEWW, kStop | WS_BORDER | LVS_LIST | LVS_EDITLABELS, 308, 284, 150, 120, u""},
    {kTree, WC_TREEVIEWW,
     kStop | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_EDITLABELS | TVS_SHOWSELALWAYS, 462, 200,
     156, 204, u""},
    {kHeader, WC_HEADERW, kStop | HDS_BUTTONS | HDS_DRAGDROP | HDS_FULLDRAG, 340, 180, 120, 20, u""},
    {kTab, WC_TABCONTROLW, kStop | TCS_MULTILINE, 4, 408, 300, 40, u""},
    {kTrack, TRACKBAR_CLASSW, kStop | TBS_AUTOTICKS | TBS_ENABLESELRANGE, 308, 408, 150, 30, u""},
    {kVTrack, TRACKBAR_CLASSW, kStop | TBS_VERT | TBS_BOTH, 340, 220, 30, 60, u""},
    {kDate, DATETIMEPICK_CLASSW, kStop | DTS_LONGDATEFORMAT, 462, 408, 156, 22, u""},
    {kTime, DATETIMEPICK_CLASSW, kStop | DTS_TIMEFORMAT | DTS_SHOWNONE, 462, 432, 156, 22, u""},
    {kProgress, PROGRESS_CLASSW, PBS_SMOOTH, 308, 442, 150, 12, u""},
    {kMonth, MONTHCAL_CLASSW, kStop, 624, 4, 200, 180, u""},
    {kTools, TOOLBARCLASSNAMEW, TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NORESIZE | CCS_NOPARENTALIGN, 624, 190, 200, 30,
     u""},
    {kStatus, STATUSCLASSNAMEW, SBARS_SIZEGRIP, 0, 0, 0, 0, u"Ready"},
};

// ---- Texts a program fills the controls with -------------------------------------------------
const char32_t kChars[] = {U'a',  U'Z',  U'0',      U' ',      U'-',      U'.',      U'⍳',      U'⍴',
                           U'∊',  U'⌽',  U'←',      U'¯',      U'⍝',      U'é',      U'ß',      U'中',
                           U'文', U'Ｗ', U'\u0301', U'\u0308', U'\u200B', U'😀',      U'𝔸',      U'\U0010FFFD',
                           U'\t', U'&',  U'\u202E', U'ﬀ',      U'\u3000', U'\u05D0', U'\u0645', U'\u0E01'};

// Adds one character as UTF-16, a pair of units above U+FFFF. U+1F600 less 0x10000 is 0xF600; its
// upper bits give 0xD800 + 0x3D = 0xD83D and its lower ten 0xDC00 + 0x200 = 0xDE00. As pairs go in
// whole here, a lone surrogate found by wellFormed() did not come from the generated texts.
void append(std::u16string& s, char32_t c) {
  if (c < 0x10000) {
    s += char16_t(c);
  } else {
    s += char16_t(0xD800 + ((c - 0x10000) >> 10));
    s += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

char32_t anyChar() { return kChars[kt::next() % (sizeof kChars / sizeof kChars[0])]; }

// A text of a kind: empty, short, long, wide, or with many lines.
std::u16string someText(bool lines) {
  std::u16string s;
  // Of seven equal draws one gives an empty text, two a short one of 1 to 12 characters, one a
  // long line, one wide characters, and the last two up to 400 runs of 0 to 29 characters. Without
  // lines those runs simply join into one line.
  switch (kt::next() % 7) {
    case 0: break;
    case 1:
    case 2:
      for (int i = 1 + int(kt::next() % 12); i > 0; --i) append(s, anyChar());
      break;
    case 3:  // a long line
      // Mostly x, y and z, with any character about one time in eight. The longest case is 21,999
      // characters of at most two units, 43,998 in all, which still fits the 65,536-unit buffers
      // check() reads item texts into.
      for (int i = 2000 + int(kt::next() % 20000); i > 0; --i)
        append(s, kt::next() % 8 ? U'x' + char32_t(i % 3) : anyChar());
      break;
    case 4:  // wide characters only
      for (int i = 1 + int(kt::next() % 300); i > 0; --i) append(s, kt::next() % 2 ? U'中' : U'😀');
      break;
    default:
      for (int i = 1 + int(kt::next() % 400); i > 0; --i) {
        for (int k = int(kt::next() % 30); k > 0; --k) append(s, anyChar());
        if (lines) s += kt::next() % 4 ? u"\r\n" : u"\n";
      }
      break;
  }
  return s;
}

// How many items a fill gives: none, one, a few, or thousands.
int someCount() {
  // The thousands (1000 to 3999) come up in one draw of five, so scrolling and indexes are tried
  // on long lists without slowing down most fills.
  switch (kt::next() % 5) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 1 + int(kt::next() % 30);
    case 3: return 1000 + int(kt::next() % 3000);
    default: return 100;
  }
}

std::u16string itemText(int i) {
  std::u16string s;
  // One item in six gets a text of any kind, which may be empty or very long.
  if (kt::next() % 6 == 0) return someText(false);
  // Writes the index in base 26 with a for 0 and the lowest digit first: 3 gives "d", 28 gives "c"
  // for 28 % 26 = 2 and then "b" for 28 / 26 = 1, so "cb". Neighbouring items thus begin with
  // different letters, which gives typing a letter in a list something to find.
  for (int v = i;; v /= 26) {
    s += char16_t(u'a' + v % 26);
    if (v < 26) break;
  }
  if (kt::next() % 3 == 0) append(s, anyChar());
  return s;
}

// Empties and refills a list box or a combo box; the caller passes the reset and add messages of
// the kind the control is.
void fillList(int id, UINT reset, UINT add) {
  HWND w = item(id);
  SendMessageW(w, reset, 0, 0);
  int n = someCount();
  for (int i = 0; i < n; ++i) {
    std::u16string t = itemText(i);
    SendMessageW(w, add, 0, LPARAM(t.c_str()));
  }
  // The add message tells the two kinds apart and so picks the matching count message. The count
  // is read back and compared at once, so a lost item is reported here and not by a later check()
  // after the user's events.
  g_count[size_t(id)] = int(SendMessageW(w, add == LB_ADDSTRING ? LB_GETCOUNT : CB_GETCOUNT, 0, 0));
  if (g_count[size_t(id)] != n) fail("a list holds other than the items it was given", id, g_count[size_t(id)], n);
}

void fillListView(int id) {
  HWND w = item(id);
  SendMessageW(w, LVM_DELETEALLITEMS, 0, 0);
  // Deleting the first column fails when there is none, and just then three new ones are made. So
  // the first fill makes three, the next three take them down to two, one and none, and the fifth
  // makes three again; the items are thereby also tried with too few columns and with no column at
  // all.
  if (id == kReport && SendMessageW(HWND(w), LVM_DELETECOLUMN, 0, 0) == 0) {
    for (int c = 0; c < 3; ++c) {
      std::u16string t = c == 1 ? someText(false) : u"Column";
      LVCOLUMNW col{};
      col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
      // Widths run from 0 to 199, so a column may be too narrow to show anything.
      col.pszText = t.data(), col.cx = int(kt::next() % 200), col.iSubItem = c;
      SendMessageW(w, LVM_INSERTCOLUMNW, WPARAM(c), LPARAM(&col));
    }
  }
  int n = someCount();
  for (int i = 0; i < n; ++i) {
    std::u16string t = itemText(i);
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = i, it.pszText = t.data(), it.lParam = i;
    int at = int(SendMessageW(w, LVM_INSERTITEMW, 0, LPARAM(&it)));
    // In the report every third item gets a second text, in subitem 1 or 2 by turns: item 0 in 1,
    // item 3 in 2, item 6 in 1. The subitem may have no column at the time.
    if (id == kReport && i % 3 == 0) {
      std::u16string st = someText(false);
      LVITEMW si{};
      si.iSubItem = 1 + i % 2, si.pszText = st.data();
      SendMessageW(w, LVM_SETITEMTEXTW, WPARAM(at), LPARAM(&si));
    }
  }
  // The number given, not one read back: check() compares it with the control's own count.
  g_count[size_t(id)] = n;
}

void fillTree() {
  HWND w = item(kTree);
  // Deleting TVI_ROOT takes all items with it, so handles from an earlier fill are dead from here
  // on; the ones used below are gathered afresh in made.
  SendMessageW(w, TVM_DELETEITEM, 0, LPARAM(TVI_ROOT));
  int n = someCount();
  std::vector<HTREEITEM> made;
  for (int i = 0; i < n; ++i) {
    std::u16string t = itemText(i);
    TVINSERTSTRUCTW ins{};
    // The first item has to go to the root. Later ones do so one time in three and otherwise hang
    // under an item already made, so the tree becomes deep as well as wide.
    ins.hParent = made.empty() || kt::next() % 3 == 0 ? TVI_ROOT : made[kt::next() % made.size()];
    ins.hInsertAfter = kt::next() % 5 == 0 ? TVI_FIRST : TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = t.data();
    made.push_back(reinterpret_cast<HTREEITEM>(SendMessageW(w, TVM_INSERTITEMW, 0, LPARAM(&ins))));
  }
  g_count[kTree] = n;
  // Opens up to seven items picked at random, perhaps the same one twice or one without children.
  // Without this the check of the scroll ranges would see little more than the root's rows.
  for (int k = int(kt::next() % 8); k > 0 && !made.empty(); --k)
    SendMessageW(w, TVM_EXPAND, TVE_EXPAND, LPARAM(made[kt::next() % made.size()]));
}

void fillHeader() {
  HWND w = item(kHeader);
  // Item 0 is deleted until the control says there is none left, since the header is emptied item
  // by item.
  while (SendMessageW(w, HDM_DELETEITEM, 0, 0)) {
  }
  int n = int(kt::next() % 6);
  for (int i = 0; i < n; ++i) {
    std::u16string t = itemText(i);
    HDITEMW h{};
    h.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    // Widths start at 0, which puts dividers on top of each other. The low bits of the format, 0
    // to 2, are left, right and centred.
    h.pszText = t.data(), h.cxy = int(kt::next() % 80), h.fmt = HDF_STRING | int(kt::next() % 3);
    SendMessageW(w, HDM_INSERTITEMW, WPARAM(i), LPARAM(&h));
  }
  g_count[kHeader] = n;
}

void fillTabs() {
  HWND w = item(kTab);
  SendMessageW(w, TCM_DELETEALLITEMS, 0, 0);
  // Two fills in three give at most 7 tabs. The third takes someCount() but keeps only the
  // remainder by 200, so 100 stays 100 and 3950 becomes 150: enough to wrap into many rows without
  // thousands of them.
  int n = kt::next() % 3 ? int(kt::next() % 8) : someCount() % 200;
  for (int i = 0; i < n; ++i) {
    std::u16string t = itemText(i);
    TCITEMW it{};
    it.mask = TCIF_TEXT;
    it.pszText = t.data();
    SendMessageW(w, TCM_INSERTITEMW, WPARAM(i), LPARAM(&it));
  }
  g_count[kTab] = n;
}

void fillTools() {
  HWND w = item(kTools);
  while (SendMessageW(w, TB_DELETEBUTTON, 0, 0)) {
  }
  // The toolbar must be told the size of TBBUTTON before bitmaps or buttons are added, for it
  // takes the layout of what it is handed from that size.
  SendMessageW(w, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  TBADDBITMAP bm{HINST_COMMCTRL, IDB_STD_SMALL_COLOR};
  SendMessageW(w, TB_ADDBITMAP, 0, LPARAM(&bm));
  int n = int(kt::next() % 12);
  for (int i = 0; i < n; ++i) {
    static const BYTE styles[] = {TBSTYLE_BUTTON, TBSTYLE_SEP, TBSTYLE_CHECK, TBSTYLE_CHECKGROUP, TBSTYLE_DROPDOWN};
    TBBUTTON b{};
    // Commands 950 to 960 stay clear of the control identifiers (from 100) and the menu commands
    // (from 900), so a tool's click does not set off one of the commands dialogProc carries out.
    b.iBitmap = int(kt::next() % 15), b.idCommand = 950 + i, b.fsState = TBSTATE_ENABLED;
    b.fsStyle = styles[kt::next() % 5];
    SendMessageW(w, TB_ADDBUTTONSW, 1, LPARAM(&b));
  }
  g_count[kTools] = n;
}

// Gives the controls without items new ranges, odd ones among them: empty ranges, pages larger
// than the range, and status bar parts whose right edges run backwards.
void setRanges() {
  // The lower end is -1 to 1 and the upper end -50 to 149, so the range may be reversed; check()
  // therefore compares with the smaller and the larger of the two.
  SendMessageW(item(kSpin), UDM_SETRANGE32, WPARAM(int(kt::next() % 3) - 1), LPARAM(int(kt::next() % 200) - 50));
  SendMessageW(item(kTrack), TBM_SETRANGE, TRUE, MAKELPARAM(int(kt::next() % 10), int(kt::next() % 500)));
  SendMessageW(item(kTrack), TBM_SETPAGESIZE, 0, LPARAM(kt::next() % 50));
  SendMessageW(item(kVTrack), TBM_SETRANGE, TRUE, MAKELPARAM(0, int(kt::next() % 3)));
  SendMessageW(item(kProgress), PBM_SETRANGE32, 0, LPARAM(kt::next() % 1000));
  // The -1 stretches the third part to the bar's right edge. With one or two parts asked for it is
  // not used.
  int parts[] = {int(kt::next() % 200), int(kt::next() % 400), -1};
  SendMessageW(item(kStatus), SB_SETPARTS, 1 + kt::next() % 3, LPARAM(parts));
  SCROLLINFO si{sizeof si, SIF_ALL, 0, int(kt::next() % 100), UINT(kt::next() % 30), 0, 0};
  SetScrollInfo(item(kHScroll), SB_CTL, &si, TRUE);
  SetScrollInfo(item(kVScroll), SB_CTL, &si, TRUE);
}

// Fills all that build() has just made. Each fill leaves its count in g_count, which check() needs
// before its first pass.
void fillAll() {
  fillList(kExtList, LB_RESETCONTENT, LB_ADDSTRING);
  fillList(kMultiList, LB_RESETCONTENT, LB_ADDSTRING);
  fillList(kColumnsList, LB_RESETCONTENT, LB_ADDSTRING);
  fillList(kDropDown, CB_RESETCONTENT, CB_ADDSTRING);
  fillList(kDropList, CB_RESETCONTENT, CB_ADDSTRING);
  fillList(kSimpleCombo, CB_RESETCONTENT, CB_ADDSTRING);
  fillListView(kReport);
  fillListView(kIcons);
  fillTree();
  fillHeader();
  fillTabs();
  fillTools();
  setRanges();
}

void build() {
  // An empty dialog: the controls are made below, from the table.
  static const kalo::wl::DialogTemplate t(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME, u"Controls", 0, 560, 310);
  // WM_INITDIALOG arrives inside this call, before g_dlg has the new window, so dialogProc must
  // not use item() while answering it.
  g_dlg = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, dialogProc, 0);
  if (!uint32_t(g_dlg)) fail("no dialog", 0);
  // The controls come after the dialog, in table order, which is also the order Tab walks them in.
  // For a child window the menu argument is its identifier, which is what lets item() find it.
  for (const Ctl& c : kControls) {
    DWORD style = c.style | WS_CHILD | WS_VISIBLE;
    if (!uint32_t(CreateWindowExW(c.id == kReport ? DWORD(WS_EX_CLIENTEDGE) : 0, c.cls, c.text, style, c.x, c.y, c.cx,
                                  c.cy, g_dlg, uintptr_t(c.id), nullptr, nullptr)))
      fail("a control was not made", c.id);
  }
  SendMessageW(item(kReport), LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
  // Only these menus open as popups from the bar: Edit does, while Drop is a command standing on
  // the bar itself.
  g_menu = CreateMenu();
  HMENU edit = CreatePopupMenu();
  AppendMenuW(edit, MF_STRING, kCmdCut, u"Cu&t\tCtrl+X");
  AppendMenuW(edit, MF_STRING, kCmdCopy, u"&Copy\tCtrl+C");
  AppendMenuW(edit, MF_STRING, kCmdPaste, u"&Paste\tCtrl+V");
  AppendMenuW(edit, MF_STRING, kCmdSelectAll, u"Select &All");
  AppendMenuW(g_menu, MF_POPUP, UINT_PTR(edit), u"&Edit");
  AppendMenuW(g_menu, MF_STRING, kCmdDrop, u"&Drop");
  SetMenu(g_dlg, g_menu);
  std::fill(g_count.begin(), g_count.end(), 0);
  fillAll();
  // The dialog had no controls when it answered WM_INITDIALOG, so the focus is set by hand; keys
  // typed right after a build thus start in the first edit field.
  SetForegroundWindow(g_dlg);
  SetFocus(item(kLine));
}

// ---- Pumping, with the modal loops closed by a timer -------------------------------------------
UINT g_handing;  // the message this pump is handing on
// Hands on what is waiting and returns without blocking. The bound of 2000 lets it return even
// when handling messages keeps bringing new ones.
void pump() {
  MSG m;
  for (int i = 0; i < 2000 && PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE); ++i) {
    // A WM_QUIT is dropped, since the run ends by its count or time and not by what the controls
    // do.
    if (m.message == WM_QUIT) continue;
    g_handing = m.message;
    // The accelerators come first and the dialog's keys second; the other way round the dialog
    // could use up a key, such as F4 for a drop-down, before its accelerator is looked at.
    if (uint32_t(g_accel) && TranslateAcceleratorW(g_dlg, g_accel, &m)) continue;
    if (IsDialogMessageW(g_dlg, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  g_handing = 0;
}

// The user's input waits in a line and goes in one event at a time, each pumped before the next,
// as the platform's events arrive. A modal loop an event starts (a menu tracked, a scroll bar or
// a drag held) gets the rest from a timer, inside the loop; once the line is empty the timer
// leaves the loop with Escape, a cancel, or the button let go. The timer does nothing when this
// pump hands it its own tick, so the run stays the same from one time to the next.
struct Input {
  enum { key, mouse, pause } kind;
  UINT what;  // the key or the mouse message
  // The mouse's place on the screen. A key keeps its scan code in x, a pause its length in
  // milliseconds.
  int x, y;
  WPARAM keys;
  bool down, alt;
  char32_t ch;
};
std::deque<Input> g_pending;
// Ticks of closer() with nothing left to feed. main sets it to 0 before each event, so the ways
// out of a loop are tried in the same order each time.
int g_ticks;

// Hands one waiting input to the layer. A pause really sleeps, so timers such as a drag's
// scrolling fall due before the next input.
void feed(const Input& i) {
  switch (i.kind) {
    case Input::key: kalo::wl::injectKey(i.down, i.what, UINT(i.x), i.ch, i.alt); break;
    case Input::mouse: kalo::wl::injectMouse(i.what, i.x, i.y, i.keys); break;
    case Input::pause: usleep(useconds_t(i.x) * 1000); break;
  }
}

void closer(HWND, UINT, UINT_PTR, DWORD) {
  // While pump() hands on a timer message g_handing is WM_TIMER, and flush() does the feeding.
  // Inside a modal loop started by a key, say, g_handing still holds WM_KEYDOWN, as pump() has not
  // come back from that message, and the tick goes on to feed or close.
  if (g_handing == WM_TIMER) return;
  if (!g_pending.empty()) {
    // Taken off the line before it is fed, so whatever runs while it goes in finds the next input
    // in front and not this one again.
    Input i = g_pending.front();
    g_pending.pop_front();
    feed(i);
    return;
  }
  // With the count starting at 0, the first tick is 1 and sends Escape, the second cancels an open
  // popup, the third (3 % 3 = 0) lets the left button go where the cursor is, and then it starts
  // over. One way alone would not end all kinds of loop.
  switch (++g_ticks % 3) {
    case 0: {
      POINT p{};
      GetCursorPos(&p);
      kalo::wl::injectMouse(WM_LBUTTONUP, p.x, p.y, 0);
      break;
    }
    case 1:
      kalo::wl::injectKey(true, VK_ESCAPE, 0x01, 0x1B);
      kalo::wl::injectKey(false, VK_ESCAPE, 0x01, 0);
      break;
    default: kalo::wl::choosePopupItem(0); break;
  }
}

void flush() {
  // The line is looked at afresh after each pump(), because closer() may have taken inputs from it
  // in a modal loop meanwhile. The last pump() handles messages left over or posted late, also
  // when the line was empty from the start.
  while (!g_pending.empty()) {
    Input i = g_pending.front();
    g_pending.pop_front();
    feed(i);
    pump();
  }
  pump();
}

// ---- The user ------------------------------------------------------------------------------
bool g_shift, g_ctrl, g_alt;

void key(bool down, UINT vk, UINT scan, char32_t ch) {
  // The Alt state is copied now, since press() has cleared g_alt again by the time flush() feeds
  // the key.
  g_pending.push_back(Input{Input::key, vk, int(scan), 0, 0, down, g_alt, ch});
}

void mouse(UINT message, POINT p, WPARAM keys) {
  g_pending.push_back(Input{Input::mouse, message, int(p.x), int(p.y), keys, false, false, 0});
}

// Queues a whole chord, then flushes it. The modifiers go down first and come up last in reverse
// order, as on a keyboard. All of it is in the line before the first key goes in, so a menu opened
// halfway still gets the releases, from closer().
void press(UINT vk, UINT scan, char32_t ch, bool shift, bool ctrl, bool alt) {
  if (shift) key(true, VK_SHIFT, 0x2A, 0);
  if (ctrl) key(true, VK_CONTROL, 0x1D, 0);
  // g_alt is set before Alt's own press and cleared after its release, so both carry the flag just
  // as the keys between them do.
  if (alt) g_alt = true, key(true, VK_MENU, 0x38, 0);
  for (int r = kt::next() % 8 ? 1 : 1 + int(kt::next() % 30); r > 0; --r) key(true, vk, scan, ch);  // held, repeating
  key(false, vk, scan, 0);
  if (alt) key(false, VK_MENU, 0x38, 0), g_alt = false;
  if (ctrl) key(false, VK_CONTROL, 0x1D, 0);
  if (shift) key(false, VK_SHIFT, 0x2A, 0);
  flush();
}

// An editing or function key for step(): ch is the character it types, 0 for none, and name is for
// the log.
struct Key {
  UINT vk, scan;
  char32_t ch;
  const char* name;
};
const Key kKeys[] = {
    {VK_LEFT, 0x14B, 0, "Left"},
    {VK_RIGHT, 0x14D, 0, "Right"},
    {VK_UP, 0x148, 0, "Up"},
    {VK_DOWN, 0x150, 0, "Down"},
    {VK_HOME, 0x147, 0, "Home"},
    {VK_END, 0x14F, 0, "End"},
    {VK_PRIOR, 0x149, 0, "PgUp"},
    {VK_NEXT, 0x151, 0, "PgDn"},
    {VK_DELETE, 0x153, 0, "Del"},
    {VK_BACK, 0x0E, U'\b', "BS"},
    {VK_RETURN, 0x1C, U'\r', "Enter"},
    {VK_TAB, 0x0F, U'\t', "Tab"},
    {VK_INSERT, 0x152, 0, "Ins"},
    {VK_ESCAPE, 0x01, 0x1B, "Esc"},
    {0x20, 0x39, U' ', "Space"},
    {0x5D, 0x15D, 0, "Apps"},
    {0x70, 0x3B, 0, "F1"},
    {0x71, 0x3C, 0, "F2"},
    {0x72, 0x3D, 0, "F3"},
    {0x73, 0x3E, 0, "F4"},
    {0x74, 0x3F, 0, "F5"},
    {VK_F10, 0x44, 0, "F10"},
    {0x6B, 0x4E, U'+', "Num+"},
    {0x6D, 0x4A, U'-', "Num-"},
    {0x6A, 0x37, U'*', "Num*"},
};

// A point of the screen on a control: inside it mostly, now and then beyond it or far off.
POINT pointOn(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  // At least 1 in each direction, since a control squeezed to nothing would otherwise make the
  // remainder below divide by zero.
  int cx = std::max(1, int(r.right - r.left)), cy = std::max(1, int(r.bottom - r.top));
  POINT p{r.left + int(kt::next() % unsigned(cx)), r.top + int(kt::next() % unsigned(cy))};
  // Eight draws in twelve keep the point inside. The others move it 1 to 40 pixels left of the
  // control, to 0 to 39 below its bottom edge (already outside, as the bottom is exclusive), far
  // off the screen, or next to the screen's corner.
  switch (kt::next() % 12) {
    case 0: p.x = r.left - 1 - int(kt::next() % 40); break;
    case 1: p.y = r.bottom + int(kt::next() % 40); break;
    case 2: p = {-30000 + int(kt::next() % 100), 30000}; break;
    case 3: p = {int(kt::next() % 3) - 1, int(kt::next() % 3) - 1}; break;
    default: break;
  }
  return p;
}

// A point on a divider of a header (the list view's own or the lone one), for column resizing.
POINT dividerOf(HWND header) {
  int n = int(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  RECT r{};
  // A header without items, or one that gives no rectangle, has no divider to aim at, so any point
  // on it will do.
  if (n <= 0 || !SendMessageW(header, HDM_GETITEMRECT, WPARAM(kt::next() % unsigned(n)), LPARAM(&r)))
    return pointOn(header);
  // Up to three pixels either side of the item's right edge: for an edge at 100, from 97 to 103.
  // The rectangle is in the header's own coordinates and the mouse takes the screen's, hence the
  // conversion.
  POINT p{r.right + int(kt::next() % 7) - 3, (r.top + r.bottom) / 2};
  ClientToScreen(header, &p);
  return p;
}

HWND anyControl() {
  const Ctl& c = kControls[kt::next() % (sizeof kControls / sizeof kControls[0])];
  HWND w = item(c.id);
  // The report's header and the combo boxes' edit fields are windows of their own without a row in
  // the table, so they are reached through their parents.
  if (c.id == kReport && kt::next() % 3 == 0) return HWND(SendMessageW(w, LVM_GETHEADER, 0, 0));
  if ((c.id == kDropDown || c.id == kSimpleCombo) && kt::next() % 2) return GetWindow(w, GW_CHILD);
  return w;
}

WPARAM mouseKeys(UINT button) {
  // Any other value counts as the middle button. The wheel passes 0 and masks that flag out again,
  // keeping Shift and Ctrl alone.
  WPARAM k = button == WM_LBUTTONDOWN ? MK_LBUTTON : button == WM_RBUTTONDOWN ? MK_RBUTTON : MK_MBUTTON;
  if (g_shift) k |= MK_SHIFT;
  if (g_ctrl) k |= MK_CONTROL;
  return k;
}

void click(POINT p, UINT button, int times) {
  for (int i = 0; i < times; ++i) {
    mouse(button, p, mouseKeys(button));
    // For the three buttons the release message is the press message plus one. The button's own
    // flag is gone by then, while Shift and Ctrl stay.
    mouse(button + 1, p, mouseKeys(button) & ~WPARAM(MK_LBUTTON | MK_RBUTTON | MK_MBUTTON));
  }
  flush();
}

void drag(POINT from, POINT to, int steps) {
  mouse(WM_LBUTTONDOWN, from, mouseKeys(WM_LBUTTONDOWN));
  for (int i = 1; i <= steps; ++i) {
    // Multiplied before it is divided, so rounding does not add up and the last step lands on the
    // target: from 10 to 20 in four steps gives 12, 15, 17 and 20. steps must be at least 1.
    mouse(WM_MOUSEMOVE, POINT{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps},
          mouseKeys(WM_LBUTTONDOWN));
    if (kt::next() % 16 == 0)  // the drag's scrolling timer runs
      g_pending.push_back(Input{Input::pause, 0, 20 + int(kt::next() % 60), 0, 0, false, false, 0});
  }
  mouse(WM_LBUTTONUP, to, 0);
  flush();
}

const char* nameOf(HWND w) {
  // One buffer shared by all calls, so a name holds only until the next call, and two of them
  // cannot go into the same note. It is emptied first so that a window without a class name, such
  // as no focus at all, gives an empty text.
  static char cls[64];
  cls[0] = 0;
  GetClassNameA(w, cls, sizeof cls);
  return cls;
}

void step() {
  // One draw of a hundred picks the kind of event; the bounds below add up from branch to branch,
  // so 22 percent are typed characters, 22 editing keys and the last one percent a rebuild.
  unsigned pick = kt::next() % 100;
  g_shift = kt::next() % 4 == 0, g_ctrl = kt::next() % 6 == 0;
  bool alt = kt::next() % 20 == 0;
  if (pick < 22) {  // a character typed
    char32_t c = kt::next() % 3 ? char32_t(0x20 + kt::next() % 95) : anyChar();
    // Letters and digits get their virtual key, so "q" (0x71) becomes 0x51, and anything else 0.
    // It is worked out before a dead key may replace the character, so an accent can come with a
    // letter's key.
    UINT vk = c >= U'a' && c <= U'z'   ? UINT(c - 32)
              : c >= U'A' && c <= U'Z' ? UINT(c)
              : c >= U'0' && c <= U'9' ? UINT(c)
                                       : 0;
    // Now and then a dead key: its spacing accent, flagged as the keyboard's translator flags it.
    if (kt::next() % 16 == 0) c = char32_t(U"´`^¨~"[kt::next() % 5]) | 0x80000000u;
    note("type U+%04X%s", unsigned(c), alt ? " with Alt" : "");
    press(vk, 0x10 + kt::next() % 40, c, false, false, alt);
  } else if (pick < 44) {  // an editing key with modifiers
    const Key& k = kKeys[kt::next() % (sizeof kKeys / sizeof kKeys[0])];
    note("%s%s%s%s on %s", g_shift ? "S-" : "", g_ctrl ? "C-" : "", alt ? "A-" : "", k.name, nameOf(GetFocus()));
    // With Ctrl held, Enter types a line feed instead of a carriage return, as a keyboard does.
    press(k.vk, k.scan, g_ctrl && k.ch == U'\r' ? U'\n' : k.ch, g_shift, g_ctrl, alt);
  } else if (pick < 50) {  // Ctrl+letter: clipboard, undo, select all, find, accelerators
    static const char letters[] = "XCVZYAFHDEKLBN";
    char l = letters[kt::next() % (sizeof letters - 1)];
    note("C-%c on %s", l, nameOf(GetFocus()));
    // The low five bits of a letter are its control character: C is 0x43 and gives 0x03.
    press(UINT(l), 0x1E, char32_t(l & 0x1F), g_shift, true, false);
  } else if (pick < 53) {  // Alt+letter: mnemonics and the menu bar
    // Each letter is a mnemonic of the dialog or its menu bar: N for the label, A for Apply, W for
    // Two, E and D for the menus. A new control's mnemonic is tried here only when added.
    char l = "NACTOWREDG"[kt::next() % 10];
    note("A-%c", l);
    press(UINT(l), 0x1E, char32_t(l | 0x20), false, false, true);
  } else if (pick < 66) {  // clicks and double clicks
    HWND w = anyControl();
    POINT p = pointOn(w);
    UINT b = kt::next() % 6 == 0 ? WM_RBUTTONDOWN : kt::next() % 12 == 0 ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
    int times = 1 + int(kt::next() % 3);
    note("click %u x%d at %ld,%ld on %s", b, times, long(p.x), long(p.y), nameOf(w));
    click(p, b, times);
  } else if (pick < 74) {  // drags: selections, thumbs, header dividers
    HWND w = anyControl();
    HWND header = kt::next() % 2 ? HWND(SendMessageW(item(kReport), LVM_GETHEADER, 0, 0)) : item(kHeader);
    // One drag in three starts at a header's divider. Half of them are meant to end on the same
    // control and half on any other; the next line replaces one target in four by a long way off,
    // up to 2000 pixels sideways.
    POINT from = kt::next() % 3 == 0 ? dividerOf(header) : pointOn(w), to = pointOn(kt::next() % 2 ? w : anyControl());
    if (kt::next() % 4 == 0) to = {from.x + int(kt::next() % 4000) - 2000, from.y + int(kt::next() % 400) - 200};
    note("drag %ld,%ld to %ld,%ld from %s", long(from.x), long(from.y), long(to.x), long(to.y), nameOf(w));
    drag(from, to, 1 + int(kt::next() % 12));
  } else if (pick < 78) {  // the wheel
    HWND w = anyControl();
    POINT p = pointOn(w);
    // A notch of the wheel is 120. One turn in three goes up to 59 notches, 7080 in all, which
    // still fits the signed 16 bits the message has for it; the rest go 0 to 3.
    int turns = int(kt::next() % 3 == 0 ? kt::next() % 60 : kt::next() % 4) * (kt::next() % 2 ? 120 : -120);
    if (kt::next() % 5 == 0) turns = int(kt::next() % 241) - 120;  // a fine-grained wheel
    note("wheel %d at %s", turns, nameOf(w));
    mouse(WM_MOUSEWHEEL, p, MAKEWPARAM(mouseKeys(0) & (MK_SHIFT | MK_CONTROL), turns));
    flush();
  } else if (pick < 81) {  // the focus moved by the program or a click elsewhere
    HWND w = anyControl();
    note("focus %s", nameOf(w));
    // SetFocus goes straight to the window, while WM_NEXTDLGCTL lets the dialog move the focus and
    // look after its default button. TRUE says that the first argument is a window and not a
    // direction.
    if (kt::next() % 2) SetFocus(w);
    else SendMessageW(g_dlg, WM_NEXTDLGCTL, WPARAM(uint32_t(w)), TRUE);
    pump();
  } else if (pick < 83) {  // the dialog resized
    // From no size at all, where controls have no room to lay out, to far larger than the dialog
    // was made.
    static const int sizes[][2] = {{0, 0}, {1, 1}, {30, 20}, {200, 150}, {900, 700}, {5000, 4000}};
    const int* s = sizes[kt::next() % 6];
    note("resize %dx%d", s[0], s[1]);
    SetWindowPos(g_dlg, HWND{}, int(kt::next() % 50), int(kt::next() % 50), s[0], s[1], SWP_NOZORDER);
    pump();
  } else if (pick < 85) {  // a list filled anew
    unsigned which = kt::next() % 9;
    note("fill %u", which);
    // The fills do not wait for a label edit, an open drop-down or a selection to end: a control
    // must cope with losing its items in the middle of these.
    switch (which) {
      case 0: fillList(kExtList, LB_RESETCONTENT, LB_ADDSTRING); break;
      case 1: fillList(kMultiList, LB_RESETCONTENT, LB_ADDSTRING); break;
      case 2: fillList(kDropDown, CB_RESETCONTENT, CB_ADDSTRING); break;
      case 3: fillList(kDropList, CB_RESETCONTENT, CB_ADDSTRING); break;
      case 4: fillListView(kt::next() % 2 ? kReport : kIcons); break;
      case 5: fillTree(); break;
      case 6: fillHeader(), fillTabs(); break;
      case 7: fillTools(), fillList(kColumnsList, LB_RESETCONTENT, LB_ADDSTRING); break;
      default: fillList(kSimpleCombo, CB_RESETCONTENT, CB_ADDSTRING), setRanges(); break;
    }
    pump();
  } else if (pick < 88) {  // a text set through the control's API
    static const int edits[] = {kLine, kText, kWrapped, kPassword, kNumber, kDropDown, kSimpleCombo, kLabel, kPush};
    int id = edits[kt::next() % 9];
    std::u16string t = someText(id == kText || id == kWrapped);
    note("set text of %d, %zu units", id, t.size());
    // Only the plain edit fields take a replacement of the selection here; the combo boxes, the
    // label and the button get their text through SetWindowTextW.
    if (kt::next() % 3 == 0 && id <= kNumber) {
      // In place of what the user selected (a program's own offsets may fall inside a pair).
      SendMessageW(item(id), EM_REPLACESEL, TRUE, LPARAM(t.c_str()));
    } else {
      SetWindowTextW(item(id), t.c_str());
    }
    // The limit holds for what the user enters afterwards and does not cut the text just set, so a
    // field may well be longer than its limit.
    if (kt::next() % 8 == 0) SendMessageW(item(id), EM_LIMITTEXT, kt::next() % 40, 0);
    pump();
  } else if (pick < 93) {  // what a program asks of its controls while the user works
    unsigned what = kt::next() % 9;
    note("program %u", what);
    HWND rep = kt::next() % 2 ? item(kReport) : item(kIcons);
    // Taken from the last fill. With an empty list, cases 0 and 4 name item 0, which does not
    // exist, and the control has to refuse it.
    int n = g_count[size_t(GetDlgCtrlID(rep))];
    switch (what) {
      case 0: SendMessageW(rep, LVM_EDITLABELW, WPARAM(n ? kt::next() % unsigned(n) : 0), 0); break;
      case 1: {
        HTREEITEM at = HTREEITEM(SendMessageW(item(kTree), TVM_GETNEXTITEM, TVGN_CARET, 0));
        // Without a caret item the first root item is edited, and an empty tree gets no message.
        if (!at) at = HTREEITEM(SendMessageW(item(kTree), TVM_GETNEXTITEM, TVGN_ROOT, 0));
        if (at) SendMessageW(item(kTree), TVM_EDITLABELW, 0, LPARAM(at));
        break;
      }
      case 2: SendMessageW(item(kt::next() % 2 ? kDropDown : kDropList), CB_SHOWDROPDOWN, kt::next() % 2, 0); break;
      case 3: SendMessageW(item(kIcons), LVM_SETVIEW, kt::next() % 4, 0); break;
      case 4: SendMessageW(rep, LVM_ENSUREVISIBLE, WPARAM(n ? kt::next() % unsigned(n) : 0), FALSE); break;
      // Fills give at most 3999 items, so an index up to 4999 can lie past the end; check() then
      // wants the top item to be a real one.
      case 5: SendMessageW(item(kExtList), LB_SETTOPINDEX, kt::next() % 5000, 0); break;
      case 6:
        SendMessageW(item(kProgress), PBM_STEPIT, 0, 0), SendMessageW(item(kTab), TCM_SETCURSEL, kt::next() % 10, 0);
        break;
      // There are at most three columns, so column 3 does not exist. Widths begin at -2, which
      // with -1 stands for the two automatic widths.
      case 7: SendMessageW(rep, LVM_SETCOLUMNWIDTH, kt::next() % 4, LPARAM(int(kt::next() % 600) - 2)); break;
      default: SendMessageW(item(kDate), DTM_CLOSEMONTHCAL, 0, 0); break;
    }
    pump();
  } else if (pick < 95) {  // a menu or accelerator command, or the default buttons
    static const int ids[] = {kCmdCut, kCmdCopy, kCmdPaste, kCmdSelectAll, kCmdDrop, kCmdEdit, IDOK, IDCANCEL};
    int id = ids[kt::next() % 8];
    note("command %d", id);
    // OK and Cancel are buttons and lie below the menu commands, so they are posted as WM_COMMAND.
    // The posted form has a zero high word, as dialogProc asks for.
    if (kt::next() % 2 && id >= kCmdCut) kalo::wl::chooseMenuItem(g_dlg, UINT(id));
    else PostMessageW(g_dlg, WM_COMMAND, WPARAM(id), 0);
    pump();
  } else if (pick < 99) {  // time passes: drop-downs, timers and held buttons run
    note("wait");
    usleep(kt::next() % 40000);
    pump();
  } else {  // everything made again, torn down in whatever state the user left it
    note("rebuild");
    // The window goes before its menu, and the pump clears what the teardown left waiting before
    // build() gives g_dlg and g_menu their new values.
    DestroyWindow(g_dlg);
    DestroyMenu(g_menu);
    pump();
    build();
    pump();
  }
}

// ---- The controls' own answers ---------------------------------------------------------------
void wellFormed(const std::u16string& s, int id) {
  // Walks the units and demands that surrogates come as a high one followed by a low one. For
  // 0xD83D 0xDE00 the last line of the loop steps over the second unit, so a low one that is met
  // here has no partner.
  for (size_t i = 0; i < s.size(); ++i) {
    bool hi = s[i] >= 0xD800 && s[i] < 0xDC00, lo = s[i] >= 0xDC00 && s[i] < 0xE000;
    if (hi && (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] >= 0xE000))
      fail("a lone high surrogate", id, long(i));
    if (lo) fail("a lone low surrogate", id, long(i));
    if (hi) ++i;
  }
}

std::u16string textOf(HWND w) {
  int n = GetWindowTextLengthW(w);
  // One unit more than the length, for the terminator GetWindowTextW writes; the resize below
  // takes it off again.
  std::u16string s(size_t(std::max(n, 0)) + 1, u'\0');
  int got = GetWindowTextW(w, s.data(), n + 1);
  if (got != n) fail("the text read back is not as long as its length", GetDlgCtrlID(w), got, n);
  s.resize(size_t(got));
  return s;
}

void checkEdit(HWND e, int id) {
  std::u16string s = textOf(e);
  // A password field shows its characters but keeps them as typed, so it too must be whole.
  wellFormed(s, id);
  DWORD a = 0, b = 0;
  // Asked for through the pointers because the packed return value has just 16 bits for each end,
  // too few for the long texts used here.
  SendMessageW(e, EM_GETSEL, WPARAM(&a), LPARAM(&b));
  if (a > b || b > s.size()) fail("the selection is beyond the text", id, long(a), long(b));
  if (DWORD(GetWindowLongW(e, GWL_STYLE)) & ES_MULTILINE) {
    int lines = int(SendMessageW(e, EM_GETLINECOUNT, 0, 0));
    // The last line may begin at the very end of the text: "a" with a line break after it is three
    // units long, has two lines, and the second begins at 3. So equal to the size is allowed.
    int last = int(SendMessageW(e, EM_LINEINDEX, WPARAM(lines - 1), 0));
    if (lines < 1 || last < 0 || size_t(last) > s.size()) fail("the lines do not cover the text", id, lines, last);
    int first = int(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0));
    if (first < 0 || first >= lines) fail("the first line shown is not a line", id, first, lines);
  }
  // Select all, copy and paste again doubles a text; each key on a line of millions of characters
  // lays the whole line out (slowly, under the sanitizers), so the program empties a field that
  // has grown that far.
  if (s.size() > (size_t(1) << 17)) SetWindowTextW(e, u"");
}

// Serves list boxes and combo boxes alike; the caller names the messages for the count, the
// current item, an item's text length and its text.
void checkList(int id, UINT count, UINT cur, UINT len, UINT get) {
  HWND w = item(id);
  int n = int(SendMessageW(w, count, 0, 0));
  if (n != g_count[size_t(id)]) fail("a list lost or gained items", id, n, g_count[size_t(id)]);
  int c = int(SendMessageW(w, cur, 0, 0));
  if (c < -1 || c >= n) fail("the current item is not an item", id, c, n);
  // An empty list has no item to read, and the remainder in the next line would divide by zero.
  if (n == 0) return;
  // One item picked at random, as reading thousands of them at each check would take most of the
  // run.
  int i = int(kt::next() % unsigned(n));
  int l = int(SendMessageW(w, len, WPARAM(i), 0));
  std::u16string s(size_t(std::max(l, 0)) + 1, u'\0');
  if (l < 0 || SendMessageW(w, get, WPARAM(i), LPARAM(s.data())) != l)
    fail("an item's text is not its length", id, i, l);
  s.resize(size_t(l));
  wellFormed(s, id);
}

void check() {
  for (int id : {kLine, kText, kWrapped, kPassword, kNumber}) checkEdit(item(id), id);
  // These two combo boxes have an edit field as a child, and it must keep the same rules as a
  // plain one. The drop-down list is left out, since its style has none.
  for (int id : {kDropDown, kSimpleCombo})
    if (HWND e = GetWindow(item(id), GW_CHILD); uint32_t(e)) checkEdit(e, id);
  for (int id : {kExtList, kMultiList, kColumnsList}) {
    checkList(id, LB_GETCOUNT, LB_GETCARETINDEX, LB_GETTEXTLEN, LB_GETTEXT);
    int top = int(SendMessageW(item(id), LB_GETTOPINDEX, 0, 0));
    // An empty list answers 0, which is accepted though it has no item 0.
    if (top < 0 || (top > 0 && top >= g_count[size_t(id)])) fail("the top item is not an item", id, top);
  }
  for (int id : {kDropDown, kDropList, kSimpleCombo})
    checkList(id, CB_GETCOUNT, CB_GETCURSEL, CB_GETLBTEXTLEN, CB_GETLBTEXT);
  for (int id : {kReport, kIcons}) {
    HWND w = item(id);
    int n = int(SendMessageW(w, LVM_GETITEMCOUNT, 0, 0));
    if (n != g_count[size_t(id)]) fail("a list view lost or gained items", id, n, g_count[size_t(id)]);
    int f = int(SendMessageW(w, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED));
    int top = int(SendMessageW(w, LVM_GETTOPINDEX, 0, 0));
    // -1 means that no item has the focus, and the top index is held against the count only when
    // there are items.
    if (f < -1 || f >= n || top < 0 || (n && top >= n)) fail("a list view's focus or top is no item", id, f, top);
    if (n) {
      // Room for the longest text given, so no pair is cut by the reading.
      std::u16string buf(size_t(1) << 16, u'\0');
      LVITEMW it{};
      // The subitem may be one without a column. The text is then checked up to its first
      // terminator, not over the whole buffer.
      it.iSubItem = int(kt::next() % 3), it.pszText = buf.data(), it.cchTextMax = int(buf.size());
      SendMessageW(w, LVM_GETITEMTEXTW, kt::next() % unsigned(n), LPARAM(&it));
      wellFormed(buf.c_str(), id);
    }
  }
  {
    HWND t = item(kTree);
    int n = int(SendMessageW(t, TVM_GETCOUNT, 0, 0));
    if (n != g_count[kTree]) fail("the tree lost or gained items", kTree, n, g_count[kTree]);
    if (HTREEITEM at = HTREEITEM(SendMessageW(t, TVM_GETNEXTITEM, TVGN_CARET, 0))) {
      std::u16string buf(size_t(1) << 16, u'\0');
      TVITEMW it{};
      it.mask = TVIF_TEXT | TVIF_HANDLE, it.hItem = at, it.pszText = buf.data(), it.cchTextMax = int(buf.size());
      if (!SendMessageW(t, TVM_GETITEMW, 0, LPARAM(&it))) fail("the tree's caret is not an item", kTree);
      wellFormed(buf.c_str(), kTree);
    }
    // The bars, kept up to date item by item, cover the rows and the widest label (a small tree:
    // walking the rows asks for each one's place).
    if (n <= 300) {
      SCROLLINFO v{sizeof v, SIF_ALL, 0, 0, 0, 0, 0}, h{sizeof h, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(t, SB_VERT, &v);
      GetScrollInfo(t, SB_HORZ, &h);
      int rows = 0, wide = 0;
      auto next = [&](UINT how, HTREEITEM from) {
        return HTREEITEM(SendMessageW(t, TVM_GETNEXTITEM, how, LPARAM(from)));
      };
      // Visible here means that all parents are open, not that the row is in view, so the walk
      // counts the rows the vertical bar has to cover.
      for (HTREEITEM r = next(TVGN_ROOT, nullptr); r; r = next(TVGN_NEXTVISIBLE, r), ++rows) {
        RECT rc{};
        auto bits = reinterpret_cast<uintptr_t>(r);  // the item's handle goes in the rectangle's first bytes
        memcpy(&rc, &bits, sizeof bits);
        // TRUE asks for the label's rectangle alone. Its right edge is relative to the view, so
        // the bar's position is added back: an edge at 80 with the bar at 40 means a width of 120.
        if (SendMessageW(t, TVM_GETITEMRECT, TRUE, LPARAM(&rc))) wide = std::max(wide, int(rc.right) + h.nPos);
      }
      // A scroll range counts from 0, so ten rows give a maximum of 9. No rows and one row both
      // give 0. The width below follows the same rule.
      if (v.nMax != std::max(0, rows - 1)) fail("the tree's vertical range is not its rows", kTree, v.nMax, rows);
      if (h.nMax != std::max(0, wide - 1))
        fail("the tree's horizontal range is not its widest label", kTree, h.nMax, wide);
    }
  }
  for (HWND h : {item(kHeader), HWND(SendMessageW(item(kReport), LVM_GETHEADER, 0, 0))}) {
    int n = int(SendMessageW(h, HDM_GETITEMCOUNT, 0, 0));
    // The report's header has no count of its own in g_count, so just the lone header is compared;
    // the rules below hold for both.
    if (h == item(kHeader) && n != g_count[kHeader]) fail("the header lost or gained items", kHeader, n);
    std::vector<int> order(size_t(std::max(n, 0)));
    if (n > 0 && SendMessageW(h, HDM_GETORDERARRAY, WPARAM(n), LPARAM(order.data()))) {
      std::vector<int> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      // Sorted, the order must read 0, 1, 2 and so on. A header dragged into 2, 0, 1 passes, while
      // 0, 0, 2 fails at place 1, where an item is missing and another stands twice.
      for (int i = 0; i < n; ++i)
        if (sorted[size_t(i)] != i) fail("a header's order is no arrangement of its items", kHeader, i, n);
    }
    for (int i = 0; i < n; ++i) {
      HDITEMW hi{};
      hi.mask = HDI_WIDTH;
      SendMessageW(h, HDM_GETITEMW, WPARAM(i), LPARAM(&hi));
      if (hi.cxy < 0) fail("a header item is narrower than nothing", kHeader, i, hi.cxy);
    }
  }
  {
    int n = int(SendMessageW(item(kTab), TCM_GETITEMCOUNT, 0, 0)),
        c = int(SendMessageW(item(kTab), TCM_GETCURSEL, 0, 0));
    if (n != g_count[kTab] || c < -1 || c >= n) fail("the tabs lost items or their choice", kTab, n, c);
  }
  for (int id : {kTrack, kVTrack}) {
    HWND w = item(id);
    long lo = long(SendMessageW(w, TBM_GETRANGEMIN, 0, 0)), hi = long(SendMessageW(w, TBM_GETRANGEMAX, 0, 0)),
         p = long(SendMessageW(w, TBM_GETPOS, 0, 0));
    if (p < lo || p > hi) fail("a trackbar's thumb is beyond its range", id, p, hi);
  }
  {
    BOOL bad = FALSE;
    int lo = 0, hi = 0;
    SendMessageW(item(kSpin), UDM_GETRANGE32, WPARAM(&lo), LPARAM(&hi));
    int p = int(SendMessageW(item(kSpin), UDM_GETPOS32, 0, LPARAM(&bad)));
    // The position is judged only when the control could read one: the user may have typed
    // something into its buddy that is no number. The ends are put in order first because
    // setRanges() may give them reversed.
    if (!bad && (p < std::min(lo, hi) || p > std::max(lo, hi)))
      fail("the spin's place is beyond its range", kSpin, p, hi);
  }
  if (int n = int(SendMessageW(item(kTools), TB_BUTTONCOUNT, 0, 0)); n != g_count[kTools])
    fail("the tool bar lost or gained buttons", kTools, n);
  for (int id : {kDate, kTime}) {
    SYSTEMTIME st{};
    LRESULT r = SendMessageW(item(id), DTM_GETSYSTEMTIME, 0, LPARAM(&st));
    // An answer of "none" passes, as the time field can be switched off by its check box
    // (DTS_SHOWNONE). The fields of the date are looked at only when it is valid.
    if (r == GDT_ERROR || (r == GDT_VALID && (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 ||
                                              st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59)))
      fail("the date is no date", id, st.wMonth, st.wDay);
  }
  {
    SYSTEMTIME st{};
    if (SendMessageW(item(kMonth), MCM_GETCURSEL, 0, LPARAM(&st)) && (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1))
      fail("the calendar's day is no day", kMonth, st.wMonth, st.wDay);
  }
}

// ---- The outside world, on a real display ----------------------------------------------------
kt::FuzzX11* g_x11;

void outside() {
  std::string what, why;
  bool ok = g_x11->actAndSettle(g_dlg, flush, what, why);
  // Noted before the result is judged, so that a failure lists this outside act among the last
  // events.
  note("%s", what.c_str());
  if (!ok) fail(("the dialog does not follow its X window: " + why).c_str(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Taken out before FuzzRun reads the count, the time and the seed from the remaining arguments.
  bool x11 = kt::takeFlag(argc, argv, "--x11");
  kt::FuzzRun run(argc, argv, 3000);
  // Set before the layer starts, so the fonts come from the test's own configuration rather than
  // from the machine.
  setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1);
  signal(SIGALRM, hung);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(tell);
#endif
  kt::FuzzX11 display;
  if (x11) {
    if (!display.start()) {
      printf("controls fuzz: no X server, skipped\n");
      // The status by which test runners commonly tell a skipped test from a failed one.
      return 77;
    }
    g_x11 = &display;
  } else {
    // Without DISPLAY a headless run cannot touch the desktop of whoever starts it.
    unsetenv("DISPLAY");
    kalo::wl::init(kalo::wl::Backend::headless);
  }
  // Must come before build(), which creates the controls by their class names.
  kalo::wl::registerStandardControls();
  // Paste asks for Shift as well, so a plain Ctrl+V is no accelerator and reaches the focused
  // control itself; both ways of pasting are tried.
  const ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'X', kCmdCut},
                        {FVIRTKEY | FCONTROL, 'C', kCmdCopy},
                        {FVIRTKEY | FCONTROL | FSHIFT, 'V', kCmdPaste},
                        {FVIRTKEY | FCONTROL, 'A', kCmdSelectAll},
                        {FVIRTKEY, 0x73 /* F4 */, kCmdDrop},
                        {FVIRTKEY | FCONTROL, 'E', kCmdEdit}};
  // The count is written out and has to grow with the table.
  g_accel = CreateAcceleratorTableW(keys, 6);
  build();
  pump();
  // The timer belongs to no window, so it goes on working when a step destroys the dialog and
  // builds it again. It is needed as long as steps run: without it a menu or a held scroll bar
  // would wait forever for input.
  UINT_PTR timer = SetTimer(HWND{}, 0, 10, closer);
  for (; run.more(); ++run.done) {
    g_event = run.done;
    g_ticks = 0;
    // Covers one step together with the outside act that may follow it, and is cleared before
    // check().
    alarm(60);
    step();
    if (g_x11 && kt::next() % 4 == 0) outside();
    alarm(0);
    // The check walks all the controls, so it runs after every eighth event. It takes random draws
    // of its own, so changing how often it runs also changes the events that follow for the same
    // seed.
    if (run.done % 8 == 0) check();
  }
  KillTimer(HWND{}, timer);
  // Once more for the events since the last check in the loop, while the dialog still exists.
  check();
  DestroyWindow(g_dlg);
  DestroyMenu(g_menu);
  DestroyAcceleratorTable(g_accel);
  pump();
  printf("controls fuzz: %ld events\n", run.done);
  // Errors the X server reported are listed for the reader and do not change the exit status.
  for (auto [request, n] : kt::FuzzX11::layerErrors()) printf("  X errors on request %d: %ld\n", request, n);
  return 0;
}

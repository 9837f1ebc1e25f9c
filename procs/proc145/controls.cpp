// Dialogs and controls a program makes: a dialog from a line of frame keywords, and controls
// named by class words with style keywords, placed at the lower left corner of the dialog's
// client area in a default size computed from the dialog's font. Every dialog is on its
// variable's dialog stack and goes with the variable.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include <kalo/dlgtpl.h>

#include <kalo/gridkit.h>

#include "proc145.h"

namespace p145 {
namespace {

// Requests become windows here. For a dialog, the text is either a ready template or keywords that
// are first built into one, and both end in templateDialog, which creates the window, marks it as
// a dialog and pushes it on its variable's stack. For a control, the class word picks a table row
// whose kind number steers the style bits, the default size and the set-up after creation.
// Controls are accepted only on a window carrying the dialog mark, so the dialog must come first.
// The stacks are one static map from a variable's handle to its dialogs' handles, kept until the
// dialogs are forgotten or destroyed together.
std::map<uint32_t, std::vector<uint32_t>>& dialogStacks() {
  static std::map<uint32_t, std::vector<uint32_t>> s;
  return s;
}

// Splits at blanks and raises to upper case; runs of blanks give no empty words, so " min  Max"
// becomes MIN and MAX. Only the blank separates, not a tab.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char ch : text) {
    if (ch == ' ') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      // The cast matters: toupper is undefined for negative values, which a plain char above 127
      // may have.
      w += char(toupper(static_cast<unsigned char>(ch)));
    }
  }
  // The last word has no blank after it to push it out.
  if (!w.empty()) out.push_back(w);
  return out;
}

// Whole words are compared, so SPLIT is not found in SPLITH. The key must be given in upper case,
// as words() leaves its results.
bool hasWord(const std::vector<std::string>& ws, const char* k) {
  return std::find(ws.begin(), ws.end(), std::string(k)) != ws.end();
}

// Unlike words(), this keeps blanks, so a class name such as "check box" can match its table row.
std::string upper(std::string s) {
  for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

// A template dialog's own procedure first, then the template dialogs' common one.
INT_PTR templateDialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  // Any answer but zero ends the message here; zero passes it to the common procedure.
  if (LRESULT r = ControlEventProc(d, m, wp, lp)) return INT_PTR(r);
  return PemixDlgProc(d, m, wp, lp);
}

// A dialog from a template the program carries byte for byte.
int32_t templateDialog(ApiCall& c, int32_t parent, int32_t owner, const std::string& bytes) {
  // Values up to 1 name no window and go on as HWND(1) without a lookup; a larger value must
  // resolve or the request is refused below.
  HWND parentW = parent <= 1 ? HWND(1) : WindowArgument(parent);
  HWND ownerW = owner <= 1 ? HWND(1) : WindowArgument(owner);
  if ((parent > 1 && !H32(parentW)) || (owner > 1 && !H32(ownerW))) {
    c.rc = kRcValue;
    return 0;
  }
  std::string name;
  // Both entry points run the same code, so the call's own name in item 0 decides whether the
  // dialog is a Unicode one.
  int unicode = CdrToString(c.item(0), &name) == kOk && name == "UniCreateDlg" ? 1 : 0;
  HWND dlg = PemixCreateDlg(parentW, ownerW, templateDialogProc, bytes.data(), 0, unicode, 0);
  if (!H32(dlg)) return 0;
  SetVarOf(dlg, c.var);
  // The controls belong to the program's variable as those it creates do.
  EnumChildWindows(
      dlg,
      [](HWND w, LPARAM var) {
        // A callback without captures, so the variable's handle arrives through the LPARAM. The
        // enumeration also reaches children of children.
        SetVarOf(w, HWND(uint32_t(var)));
        return TRUE;
      },
      LPARAM(H32(c.var)));
  SetPropA(dlg, kDialogProp, reinterpret_cast<HANDLE>(1));
  // From here DestroyDialogStack can end the dialog along with its variable.
  PushDialog(c.var, dlg);
  return int32_t(H32(dlg));
}

// The built-in frame template with the keywords' style bits and frame flags: a 200 by 100 frame
// whose lower left corner stands at (100, 100), in dialog units. A split keyword adds the frame's
// splitter parameter.
std::string keywordTemplate(const std::vector<std::string>& ws) {
  uint8_t t[64] = {48,   0, 0, 0, 0xB5, 0x01, 14, 0, 1, 0, 0xFF, 0xFF, 0xFF,
                   0xFF, 0, 0, 0, 0,    0,    0,  1, 0, 0, 0,    0xFF, 0xFF};
  // Starting values; each keyword only adds bits. MIN and MAX together, for instance, add 0x10 and
  // 0x20 to the flags.
  uint32_t style = 0x34000000, flags = 0;
  struct Keyword {
    const char* word;
    uint32_t style, flags;
  };
  static const Keyword kKeywords[] = {
      {"TABSTOP", 0x20000, 0},    {"VISIBLE", 0x80000000, 0},  {"MODAL", 0x40, 0x10000}, {"SHELL", 0x4, 0x400},
      {"HSCROLL", 0, 0x80},       {"VSCROLL", 0, 0x40},        {"MIN", 0, 0x10},         {"MAX", 0, 0x20},
      {"NOICON", 0, 0x4000},      {"NOIGNORE", 0, 0x40000000}, {"BORDER", 0x100, 0x200}, {"DLGBORDER", 0x80, 0x100},
      {"SIZEBORDER", 0x800, 0x8},
  };
  for (const Keyword& k : kKeywords)
    if (hasWord(ws, k.word)) style |= k.style, flags |= k.flags;
  // Title bar and system menu are present unless a keyword takes them away.
  if (!hasWord(ws, "NOTITLEBAR")) flags |= 0x1;
  if (!hasWord(ws, "NOSYSMENU")) flags |= 0x2;
  // 0x980 joins the style bits of BORDER, DLGBORDER and SIZEBORDER. If none was asked for, the
  // frame gets the same bits as DLGBORDER.
  if (!hasWord(ws, "NOBORDER") && !(style & 0x980)) style |= 0x80, flags |= 0x100;
  // Values are written byte by byte, low byte first, so offsets such as 26 need no alignment: 100
  // is stored as 0x64, 0.
  auto put16 = [&](int at, uint32_t v) { t[at] = uint8_t(v), t[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](int at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  put32(26, style);
  put16(30, 100), put16(32, 100), put16(34, 200), put16(36, 100);
  put16(38, 0), put16(40, 0xFFFF), put16(42, 44);
  put32(44, flags);
  int split = hasWord(ws, "SPLIT") ? 1 : hasWord(ws, "SPLITH") ? 2 : 0;
  // The length is given explicitly because the template contains zero bytes, at which a plain C
  // string would end.
  if (!split) return std::string(reinterpret_cast<const char*>(t), 48);
  // The length at offset 0 grows from 48 to 64, and offset 40 now holds 48, the place where the
  // added 16 bytes begin.
  put16(0, 64), put16(40, 48);
  put32(48, 12), put32(52, kalo::dt::kPpFrameStyle), put32(56, 4), put32(60, uint32_t(split));
  return std::string(reinterpret_cast<const char*>(t), 64);
}

int32_t createDialog(ApiCall& c) {
  if (c.items() != 6) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t parent, owner, proc;
  if ((c.rc = CdrToInteger(c.item(1), &parent)) || (c.rc = CdrToInteger(c.item(2), &owner)) ||
      (c.rc = CdrToInteger(c.item(3), &proc)))
    return 0;
  std::string text;
  if ((c.rc = CdrToString(c.item(4), &text)) != kOk) return 0;
  // Tested before the text is split, since a binary template must reach the creation call
  // unchanged.
  if (IsDlgTemplate(uint32_t(text.size()), text.data())) return templateDialog(c, parent, owner, text);
  std::vector<std::string> ws = words(text);
  // The two splitter words exclude each other; keywordTemplate would otherwise quietly take SPLIT.
  if (hasWord(ws, "SPLIT") && hasWord(ws, "SPLITH")) {
    c.rc = kRcValue;
    return 0;
  }
  return templateDialog(c, parent, owner, keywordTemplate(ws));
}

// ---- Control classes ---------------------------------------------------------------------------

struct ClassRow {
  const char* name;
  int kind;
  // Null stands for the ActiveX host class, whose name AplCreateControl fills in.
  const char16_t* cls;
  // Style bits the class always gets; classStyle starts from them.
  DWORD bits;
};

const ClassRow kClasses[] = {
    {"ACTIVEX", 0, nullptr, 0},  // the host class panekit registers: AtlClassNameW
    {"CHECK BOX", 1, u"button", 0},
    {"COMBO BOX", 2, u"Combobox", 0},
    {"CUSTOM", 3, u"KALO Custom Unicode Class", 0},
    {"DATE", 4, u"SysDateTimePick32", 0},
    {"ENTRY FIELD", 12, u"edit", 0},
    {"FRAME", 13, u"static", 0xD},
    {"GRID", 15, u"KALO Grid Unicode Class1", 0},
    {"GROUP BOX", 16, u"button", 7},
    {"LIST BOX", 17, u"ListBox", 0x800000 | 0x200000 | 0x501},
    {"LISTVIEW", 18, u"SysListView32", 0x101},
    {"MLE", 19, u"edit", 0x1044},
    {"MONTH", 20, u"SysMonthCal32", 1},
    {"PROGRESS BAR", 22, u"msctls_progress32", 0},
    {"PUSH BUTTON", 23, u"button", 0},
    {"RADIO BUTTON", 24, u"button", 0x4000},
    {"RECTANGLE", 25, u"static", 0xD},
    {"SCROLL BAR", 26, u"Scrollbar", 0},
    {"SLIDER", 27, u"msctls_trackbar32", 0x40},
    {"SPIN BUTTON", 28, u"KALO Spin Button Unicode Class", 0},
    {"TAB", 29, u"SysTabControl32", 0x1000},
    {"TEXT", 30, u"static", 0},
    {"TIME", 31, u"SysDateTimePick32", 9},
    {"TREEVIEW", 33, u"SysTreeView32", 0x20},
};

struct Style {
  DWORD style = 0, ex = 0;
  // Owner-draw code. AplCreateControl stores it on the window only when it is above 2.
  int drawing = 0;
  // Turned false when keywords contradict each other; the caller must test it before using the
  // other fields.
  bool ok = true;
};

// The class's own keywords and their rules.
Style classStyle(int kind, const std::vector<std::string>& ws, DWORD bits) {
  Style s;
  s.style = bits;
  // Adds the bits when the keyword is present. A word that no rule asks about is ignored without
  // an error.
  auto add = [&](const char* k, DWORD b, DWORD ex = 0) {
    if (hasWord(ws, k)) s.style |= b, s.ex |= ex;
  };
  switch (kind) {
    case 0: add("BORDER", 0x800000, 0x200); break;
    case 1:
      // Automatic boxes are the default: 3, or 6 with 3STATE. NOAUTO gives 2 or 5, where the
      // program must change the check itself.
      s.style |= hasWord(ws, "NOAUTO") ? (hasWord(ws, "3STATE") ? 5u : 2u) : (hasWord(ws, "3STATE") ? 6u : 3u);
      break;
    case 2: {
      // Each word found counts 1, so a sum of 2 or 3 means contradicting types. With none of them
      // the box is SIMPLE.
      int types = hasWord(ws, "SIMPLE") + hasWord(ws, "DROPDOWN") + hasWord(ws, "DROPDOWNLIST");
      if (types > 1) s.ok = false;
      s.style |= 0x800000 | 0x200000 | 0x40;
      s.style |= hasWord(ws, "DROPDOWNLIST") ? 3u : hasWord(ws, "DROPDOWN") ? 2u : 1u;
      add("SORT", 0x100);
      add("HSCROLL", 0x100000);
      break;
    }
    case 3:
      add("BORDER", 0x800000, 0x200);
      add("HSCROLL", 0x100000);
      add("VSCROLL", 0x200000);
      break;
    case 4:
      add("CHECKBOX", 2);
      add("UPDOWN", 1);
      add("RIGHT", 0x20);
      add("SHORTDATECENTURY", 0xC);
      add("LONGDATE", 4);
      break;
    case 12:
      add("UNREADABLE", 0x20);
      add("CENTER", 1);
      add("RIGHT", 2);
      add("READONLY", 0x800);
      if (!hasWord(ws, "NOAUTOSCROLL")) s.style |= 0x80;
      if (!hasWord(ws, "NOMARGIN")) s.style |= 0x800000;
      // Aligned text also gets the multiline bit, 4. UNREADABLE is excluded because the password
      // style belongs to single-line edits.
      if (!hasWord(ws, "UNREADABLE") && (hasWord(ws, "CENTER") || hasWord(ws, "RIGHT"))) s.style |= 4;
      break;
    case 13:
    case 25: {
      bool fg = hasWord(ws, "FOREGROUND"), bg = hasWord(ws, "BACKGROUND"), ht = hasWord(ws, "HALFTONE");
      int base = kind == 13 ? 8 : 5;
      if (fg + bg + ht > 1) s.ok = false;
      // Frames use 8 to 10 and rectangles 5 to 7, so one number tells both shape and colour: a
      // FRAME with HALFTONE gives 9.
      s.drawing = bg ? base + 2 : ht ? base + 1 : base;
      add("BORDER", 0x800000, 0x200);
      break;
    }
    case 15: {
      bool rowHead = !hasWord(ws, "NOROWHEAD"), colHead = !hasWord(ws, "NOCOLHEAD");
      if (!hasWord(ws, "NOHSCROLL")) s.style |= 0x100000;
      if (!hasWord(ws, "NOVSCROLL")) s.style |= 0x200000;
      if (!hasWord(ws, "NOMIXED")) s.style |= 0x100;
      // Selecting and resizing count only when the heading exists. A full row heading gives 1 + 4
      // + 0x10 = 0x15, and a column heading 0x2A.
      if (rowHead) s.style |= 1u | (hasWord(ws, "NOROWSELECT") ? 0u : 4u) | (hasWord(ws, "NOROWRESIZE") ? 0u : 0x10u);
      if (colHead) s.style |= 2u | (hasWord(ws, "NOCOLSELECT") ? 0u : 8u) | (hasWord(ws, "NOCOLRESIZE") ? 0u : 0x20u);
      add("RESIZABLE", 0x200);
      break;
    }
    case 16: s.drawing = 2; break;
    case 17:
      add("MULTIPLESEL", 8);
      add("EXTENDEDSEL", 0x800);
      add("SORT", 2);
      add("HSCROLL", 0x100000);
      break;
    case 18:
      if (hasWord(ws, "NOHEADINGS") && (hasWord(ws, "STATICHEADINGS") || hasWord(ws, "DRAGHEADINGS"))) s.ok = false;
      add("NOHEADINGS", 0x4000);
      add("STATICHEADINGS", 0x8000);
      add("BORDER", 0x800000);
      add("LEFT", 0x800);
      add("EDITLABELS", 0x200);
      add("NOWRAP", 0x80);
      add("SINGLESEL", 4);
      break;
    case 19:
      add("HSCROLL", 0x100000);
      add("VSCROLL", 0x200000);
      add("READONLY", 0x800);
      // Without WORDWRAP the edit scrolls sideways instead of breaking long lines.
      if (!hasWord(ws, "WORDWRAP")) s.style |= 0x80;
      if (!hasWord(ws, "NOBORDER")) s.style |= 0x800000;
      break;
    case 20:
      add("MULTIPLESEL", 2);
      add("NOTODAY", 0x10);
      add("NOTODAYCIRCLE", 8);
      add("WEEKNUMBERS", 4);
      break;
    case 22:
      add("MARQUEE", 8);
      add("SMOOTH", 1);
      add("VERTICAL", 4);
      break;
    case 23: add("DEFAULT", 1); break;
    case 24:
      add("NOAUTO", 4);
      if (!hasWord(ws, "NOAUTO")) s.style |= 9;
      break;
    case 26: add("VERTICAL", 1); break;
    case 27:
      add("VERTICAL", 2);
      // LEFT and TOP share bit 4, so only the word that suits the slider's direction is looked at.
      add(hasWord(ws, "VERTICAL") ? "LEFT" : "TOP", 4);
      break;
    case 28: {
      bool num = hasWord(ws, "NUMERIC"), ro = hasWord(ws, "READONLY"), all = hasWord(ws, "ALL");
      // ALL excludes both other words, and those two exclude each other.
      if ((num && ro) || (all && (num || ro))) s.ok = false;
      add("NUMERIC", 1);
      add("READONLY", 2);
      // The three alignments share two bits, so they are chosen, not added: LEFT wins over CENTER,
      // and CENTER over RIGHT.
      if (hasWord(ws, "LEFT")) s.style |= 8;
      else if (hasWord(ws, "CENTER")) s.style |= 12;
      else if (hasWord(ws, "RIGHT")) s.style |= 4;
      if (!hasWord(ws, "NOBORDER")) s.style |= 0x800000;
      break;
    }
    case 29:
      add("MULTIPLELINES", 0x200);
      add("FIXEDWIDTHTABS", 0x400);
      add("BUTTONS", 0x100);
      // Flat buttons take effect only together with the button style, so that bit is set as well.
      add("FLATBUTTONS", 8 | 0x100);
      break;
    case 30: {
      // The words combine into 0 to 3. With none the text is left-aligned without wrapping (0xC);
      // 3, from WORDBREAK or from CENTER with RIGHT, becomes 0, left-aligned with wrapping.
      int align = (hasWord(ws, "CENTER") ? 1 : 0) | (hasWord(ws, "RIGHT") ? 2 : 0) | (hasWord(ws, "WORDBREAK") ? 3 : 0);
      s.style |= align == 0 ? 0xC : align == 3 ? 0 : DWORD(align);
      add("BORDER", 0x800000, 0x200);
      break;
    }
    case 31: add("CHECKBOX", 2); break;
    case 33:
      // Full-row selection does not work with lines, and lines at the root need HASLINES.
      if ((hasWord(ws, "FULLROWSELECT") && hasWord(ws, "HASLINES")) ||
          (hasWord(ws, "LINESATROOT") && !hasWord(ws, "HASLINES")))
        s.ok = false;
      add("EDITLABELS", 8);
      add("CHECKBOXES", 0x100);
      add("HASBUTTONS", 1);
      add("SINGLEEXPAND", 0x400);
      add("FULLROWSELECT", 0x1000);
      add("HASLINES", 2);
      add("LINESATROOT", 4);
      add("BORDER", 0x800000);
      break;
    default: break;
  }
  // Frames, group boxes, rectangles and texts take no input, so they never get a tab stop. All but
  // the text start a group regardless of NOGROUP.
  bool plain = kind == 13 || kind == 16 || kind == 25 || kind == 30;
  if (!plain || kind == 30) {
    if (!hasWord(ws, "NOGROUP")) s.style |= WS_GROUP;
  }
  if (kind == 13 || kind == 16 || kind == 25) s.style |= WS_GROUP;
  if (!plain && !hasWord(ws, "NOTABSTOP")) s.style |= WS_TABSTOP;
  if (!hasWord(ws, "INVISIBLE")) s.style |= WS_VISIBLE;
  return s;
}

constexpr int kCyMenuCheck = 72;  // the check mark's height

// Font measures for defaultSize: average character width and height, an edit's left and right
// margins, the width of "n", and extra edit height. The last four stay 0 if the trial edit cannot
// be made.
struct Metrics {
  int W = 8, H = 16, mL = 0, mR = 0, n = 0, e = 0;
};

Metrics measure(HWND dlg) {
  Metrics m;
  HFONT f = GetFontHandle(dlg);
  GetAverageUnits(f, &m.W, &m.H);
  // A trial edit, never visible and destroyed below, made only to learn the margins an edit takes
  // with this font.
  HWND edit = CreateWindowExW(0, u"edit", u"", WS_CHILD, -100, -100, 50, 50, dlg, 0, CodeDllInstance, nullptr);
  if (H32(edit)) {
    // The font goes in before the margins are asked for, since they may depend on it.
    SendMessageW(edit, WM_SETFONT, WPARAM(uint32_t(f)), 0);
    LRESULT margins = SendMessageW(edit, EM_GETMARGINS, 0, 0);
    m.mL = LOWORD(margins);
    m.mR = HIWORD(margins);
    m.n = QueryTextSizeW(f, reinterpret_cast<const WCHAR*>(u"n"));
    m.e = 4;
    DestroyWindow(edit);
  }
  return m;
}

// Sizes leave out the client edge, which the caller adds afterwards. Both outputs are set for
// every kind, the default branch serving texts.
void defaultSize(int kind, const Metrics& m, DWORD style, const std::vector<std::string>& ws, int* cx, int* cy) {
  int CXV = GetSystemMetrics(SM_CXVSCROLL), CYH = GetSystemMetrics(SM_CYHSCROLL);
  int CXE = GetSystemMetrics(SM_CXEDGE), CYE = GetSystemMetrics(SM_CYEDGE), CYC = GetSystemMetrics(kCyMenuCheck);
  bool hs = hasWord(ws, "HSCROLL");
  switch (kind) {
    case 0:
    case 3:
    case 13:
    case 25: *cx = 5 * m.W, *cy = 5 * m.H; break;
    case 1:
    case 24: *cx = 10 * m.W + 30, *cy = std::max(m.H, CYC + 2); break;
    // This height takes in the drop-down list of about ten lines; the caller also stores it as the
    // drop height.
    case 2:
      *cx = 20 * m.W + CXV + m.mL + m.mR + m.n + 2 * CXE;
      *cy = 10 * m.H + (hs ? CYH : 0) + m.e + 4 * CYE + 1;
      break;
    case 4:
    case 31:
      *cx = DateTimeTextWidth(style) * m.W + CXV + (hasWord(ws, "CHECKBOX") ? CXV : 0) + 2 * CXE + m.mL + m.mR + m.n;
      *cy = m.H + m.e + 2 * CYE;
      break;
    case 12: *cx = 15 * m.W + m.mL + m.mR + m.n, *cy = m.H + m.e; break;
    case 15: *cx = 35 * m.W, *cy = 10 * m.H; break;
    case 16: *cx = 10 * m.W + 25, *cy = 3 * m.H; break;
    case 17: *cx = 20 * m.W + CXV + m.mL + m.mR + m.n, *cy = 10 * m.H + (hs ? CYH : 0) + m.e; break;
    case 18:
    case 33: *cx = 10 * m.W, *cy = 5 * m.H; break;
    case 19: *cx = 30 * m.W + m.mL + m.mR + m.n, *cy = 10 * m.H + m.e + 1; break;
    case 20: *cx = 50, *cy = 50; break;
    case 22:
      // With 8 by 16 characters the bar is 240 by 24, or 24 by 192 when vertical. The bit for
      // VERTICAL differs by kind: 4 here, 1 for scroll bars, 2 for sliders.
      if (style & 4) *cx = 3 * m.W, *cy = 12 * m.H;
      else *cx = 30 * m.W, *cy = m.H * 3 / 2;
      break;
    case 23: *cx = 2 * (m.n + 5 * m.W + CXE), *cy = m.H + 2 * CYE + 7; break;
    case 26:
      if (style & 1) *cx = CXV, *cy = 5 * m.H;
      else *cx = 40 * m.W, *cy = CYH;
      break;
    case 27:
      if (style & 2) *cx = 30, *cy = 10 * m.H;
      else *cx = 40 * m.W, *cy = 30;
      break;
    // A numeric spin button has room for 5 characters, others for 15.
    case 28: *cx = (style & 1 ? 5 : 15) * m.W + m.mR + m.n + CXV + m.mL, *cy = m.H + 4; break;
    case 29: *cx = 58 * m.W, *cy = 30 * m.H; break;
    default: *cx = 10 * m.W + 10, *cy = m.H; break;
  }
}

}  // namespace

int32_t WinCreateDlg(ApiCall& c) { return createDialog(c); }
int32_t UniCreateDlg(ApiCall& c) { return createDialog(c); }

// The first dialog of a variable creates its stack.
void PushDialog(HWND var, HWND dialog) { dialogStacks()[H32(var)].push_back(H32(dialog)); }

// Takes out one handle and drops a stack left empty. An unknown variable is simply ignored.
void ForgetDialog(HWND var, HWND dialog) {
  auto it = dialogStacks().find(H32(var));
  if (it == dialogStacks().end()) return;
  std::erase(it->second, H32(dialog));
  if (it->second.empty()) dialogStacks().erase(it);
}

void DestroyDialogStack(HWND var) {
  auto it = dialogStacks().find(H32(var));
  if (it == dialogStacks().end()) return;
  // The list is moved out and its entry erased first, because destroying a window can run code
  // that calls ForgetDialog, which would change the list during the loop.
  std::vector<uint32_t> dialogs = std::move(it->second);
  dialogStacks().erase(it);
  // Dialogs go in the order they were made. Destroying one can take owned or child dialogs with
  // it, hence the IsWindow test.
  for (uint32_t d : dialogs)
    if (IsWindow(HWND(d))) DestroyWindow(HWND(d));
}

// Items 1 to 3 are dialog, class and keywords; item 4 may be a name or a number, item 5 extra data
// for some classes. Everything is checked before a window is made. The answer is the new window's
// handle, or 0.
int32_t AplCreateControl(ApiCall& c) {
  uint32_t n = c.items();
  if (n < 4 || n > 6) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t handle;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk) return 0;
  HWND dlg = handle > 1 ? WindowArgument(handle) : HWND{};
  if (!H32(dlg) || !GetPropA(dlg, kDialogProp)) {
    c.rc = kRcValue;
    return 0;
  }
  int32_t id = 0;
  std::string name;
  if (n >= 5) {
    const CdrHeader* it = c.item(4);
    if (IsCharItem(it)) {
      if ((c.rc = CdrToString(it, &name)) != kOk) return 0;
      // The name CLIENT gives the reserved id 0x8008, which makes the control fill the client area
      // below.
      if (upper(name) == "CLIENT") id = 0x8008;
    } else if ((c.rc = CdrToInteger(it, &id)) != kOk) {
      return 0;
    }
  }
  std::string keywords, clsName;
  if ((c.rc = CdrToString(c.item(3), &keywords)) != kOk || (c.rc = CdrToString(c.item(2), &clsName)) != kOk) return 0;
  std::vector<std::string> ws = words(keywords);
  const ClassRow* row = nullptr;
  for (const ClassRow& r : kClasses)
    if (upper(clsName) == r.name) row = &r;
  if (!row) {
    c.rc = kRcValue;
    return 0;
  }
  Style st = classStyle(row->kind, ws, row->bits);
  if (!st.ok) {
    c.rc = kRcValue;
    return 0;
  }
  // Only ActiveX hosts, grids and sliders take a sixth item, and the host cannot do without one.
  bool sixthAllowed = row->kind == 0 || row->kind == 15 || row->kind == 27;
  if (n == 6 && !sixthAllowed) {
    c.rc = kRcValue;
    return 0;
  }
  if (row->kind == 0 && n != 6) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t rows = 100, cols = 100;
  if (n == 6 && row->kind != 0) {
    if ((c.rc = CdrToIntegerPair(c.item(5), &rows, &cols)) != kOk) return 0;
    if (rows < 0 || cols < 0) {
      c.rc = kRcValue;
      return 0;
    }
  }
  DWORD style = WS_CHILD | WS_CLIPCHILDREN | st.style;
  Metrics m = measure(dlg);
  int cx, cy;
  defaultSize(row->kind, m, style, ws, &cx, &cy);
  std::u16string text;
  // The id or the name is enough: a push button named "ok" gets id 1, and one with id 2 gets the
  // text Cancel.
  if (row->kind == 23 && (id == 1 || upper(name) == "OK")) id = 1, text = u"Ok";
  else if (row->kind == 23 && (id == 2 || upper(name) == "CANCEL")) id = 2, text = u"Cancel";
  // The plain border is swapped for a sunken client edge. The size grows by an edge on each side,
  // so the inside keeps its default size: with edges of 2, a width of 240 becomes 244.
  if (style & 0x800000) {
    st.ex |= WS_EX_CLIENTEDGE;
    style &= ~DWORD(0x800000);
    cx += 2 * GetSystemMetrics(SM_CXEDGE);
    cy += 2 * GetSystemMetrics(SM_CYEDGE);
  }
  RECT client;
  GetClientRect(dlg, &client);
  // Comes after the edge is added, so the control covers the client area exactly.
  if (id == 0x8008) cx = client.right, cy = client.bottom;
  // A grid's rows and columns travel as its creation data.
  GridCtlData grid{10, rows, cols};
  LPCWSTR cls = row->cls ? reinterpret_cast<LPCWSTR>(row->cls) : AtlClassNameW;
  // The top is measured up from the bottom: in a client area 300 high, a control 24 high starts at
  // 276. For a child window the menu argument carries the id.
  HWND w = CreateWindowExW(st.ex, cls, reinterpret_cast<LPCWSTR>(text.c_str()), style, 0, client.bottom - cy, cx, cy,
                           dlg, uintptr_t(uint32_t(id)), CodeDllInstance, row->kind == 15 ? &grid : nullptr);
  if (!H32(w)) {
    aplprintf("%s failed in routine %s.  Last error: %li", "CreateWindowEx", "AplCreateControl", 0L);
    return 0;
  }
  // Kinds that only show something do not navigate or take the focus, nor do those the keywords
  // exclude just below.
  bool focus = !(row->kind == 13 || row->kind == 16 || row->kind == 25 || row->kind == 30 || row->kind == 22);
  if ((row->kind == 0 || row->kind == 3) && hasWord(ws, "NOTABSTOP")) focus = false;
  if (hasWord(ws, "INVISIBLE")) focus = false;
  // If subclassing fails the window is destroyed, so no half-prepared control stays in the dialog.
  if (AplSubclassControl(w, row->kind, focus ? kControlNavigates : 0) != 0) {
    DestroyWindow(w);
    c.rc = kRcNoMemory;
    return 0;
  }
  SetVarOf(w, c.var);
  SendMessageW(w, WM_SETFONT, WPARAM(uint32_t(GetFontHandle(dlg))), 0);
  // The property needs a heap copy, as the local string ends with this call.
  if (!name.empty()) SetPropA(w, kNameProp, strdup(name.c_str()));
  // The edit hides a bar it does not need by clearing its style bit; STYLE tells what was asked.
  if (row->kind == 19)
    SetPropA(w, kAskedScrollBars, reinterpret_cast<HANDLE>(uintptr_t(style & (WS_HSCROLL | WS_VSCROLL))));
  if (row->kind == 18) {
    // The list view's own extended styles are not window styles.
    DWORD lvx = (hasWord(ws, "DRAGHEADINGS") ? 0x10u : 0u) | (hasWord(ws, "FULLROWSEL") ? 0x20u : 0u) |
                (hasWord(ws, "GRIDLINES") ? 1u : 0u) | (hasWord(ws, "CHECKBOXES") ? 4u : 0u);
    // The mask 0x35 is the sum of the four bits 0x10, 0x20, 1 and 4, so the list view's other
    // extended styles stay as they are.
    SendMessageW(w, 0x1036, 0x35, LPARAM(lvx));
  }
  if (row->kind == 27) {
    // The slider's two scales: positions from the sixth item, else 101 each; scale 1 in use.
    int32_t one = n == 6 ? rows : 101, two = n == 6 ? cols : 101;
    SetPropA(w, "KALO Property - Slider Scale 1", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(one & 0xFFFF))));
    SetPropA(w, "KALO Property - Slider Scale 2", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(two & 0xFFFF))));
    SendMessageW(w, 0x406, TRUE, LPARAM(one & 0xFFFF) << 16);
  }
  // Leaves out 0 and the group box's 2; only frames and rectangles have higher codes.
  if (st.drawing > 2) SetPropA(w, "KALO Property - Owner draw", reinterpret_cast<HANDLE>(uintptr_t(st.drawing)));
  if (row->kind == 2) SetPropA(w, "KALO Property - Drop Height", reinterpret_cast<HANDLE>(uintptr_t(cy)));
  if (row->kind == 26 && (style & 1)) SetPropA(w, "KALO Property - Vertical", reinterpret_cast<HANDLE>(1));
  // The dialog must know its default button by id, or Enter would not press it.
  if (row->kind == 23 && (style & 1)) SendMessageW(dlg, DM_SETDEFID, WPARAM(id), 0);
  // Focus is given only when no window of this thread has it, so a new control does not pull the
  // user away.
  if (focus && !H32(GetFocus())) SetFocus(w);
  // Lets Tab navigation go into the children of this dialog when it is itself inside another.
  SetWindowLongW(dlg, GWL_EXSTYLE, GetWindowLongW(dlg, GWL_EXSTYLE) | LONG(WS_EX_CONTROLPARENT));
  // A new control may be a pane of the dialog's splitter.
  if (!H32(GetDlgItem(dlg, 0x8008))) SplitterSize(dlg);
  return int32_t(H32(w));
}

}  // namespace p145

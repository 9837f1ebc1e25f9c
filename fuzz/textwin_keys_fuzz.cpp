// The text windows under a user's keys and mouse: batches of events drawn from a weighted table
// (characters of every width, editing keys under Shift, Ctrl and Alt, the clipboard and undo
// keys, clicks, drags and wheel turns anywhere on the screen, resizes, focus moves, the editor's
// own commands and settings, its files, printing and file-name dialog), delivered through the layer's injected input to
// a multi-line editor in a frame below a symbol bar, and to a character-cell window. The editor's own checks (line
// counts, marking and caret within the text, an HTML copy that is UTF-8) run every few events; after each batch the
// undo list is run back to its start, which must give the text the batch began with, unless the batch started a fresh
// list (commenting, reformatting, a limit).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzzdrive.h"
#include "kalo/cellwin.h"
#include "kalo/mle.h"
#include "kalo/panekit.h"
#include "kalo/symbar.h"
#include "kalo/winlayer.h"
#include "kalo/wl_resource.h"

// The runtime's Import finds this by name in the text windows' library.
extern "C" void PasteFile(HWND w, const char* path);

namespace twkf {

using textwin::Mle;
using textwin::MleOf;
using textwin::TextPos;

namespace {

HWND g_frame{}, g_mle{}, g_cells{}, g_bar{};
std::string* g_log;
bool g_mleEnter = true;  // what the owner answers to an Enter
// TEXTWIN_FUZZ_TRACE set: each event and the text after it go to stderr.
const bool g_trace = getenv("TEXTWIN_FUZZ_TRACE") != nullptr;

uint32_t pick(uint32_t n) { return n ? kt::next() % n : 0; }

long g_events;  // events sent so far: the driver's timer tells a stuck one by it

void say(const char* fmt, long a = 0, long b = 0, long c = 0) {
  ++g_events;
  if (!g_log) return;
  char buf[160];
  snprintf(buf, sizeof buf, fmt, a, b, c);
  *g_log += buf;
  *g_log += ' ';
}

void pump() {
  MSG m;
  for (int i = 0; i < 500 && PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE); ++i) {
    if (m.message == WM_QUIT) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

constexpr int kBarHeight = 30;

LRESULT frameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case textwin::MLE_ENTER: return g_mleEnter;
    case WM_COMMAND:
      // The editors pass their menu's commands on to the window.
      if (HWND c = GetDlgItem(w, 32776); c != HWND{} && HWND(uint32_t(lp)) != c) return SendMessageW(c, m, wp, lp);
      return 0;
    case WM_SIZE:
      // The symbol bar along the top, the editor below it.
      if (HWND c = GetDlgItem(w, 32776); c != HWND{})
        MoveWindow(c, 0, kBarHeight, LOWORD(lp), std::max(0, HIWORD(lp) - kBarHeight), TRUE);
      if (HWND b = GetDlgItem(w, kalo::tw::kAssistToolbarId); b != HWND{})
        MoveWindow(b, 0, 0, LOWORD(lp), kBarHeight, TRUE);
      return 0;
    default: return DefWindowProcW(w, m, wp, lp);
  }
}

// ---- Keys ---------------------------------------------------------------------------------------

enum : int { kShift = 1, kCtrl = 2, kAlt = 4 };

void press(UINT vk, int mods, char32_t ch) {
  if (mods & kShift) kalo::wl::injectKey(true, VK_SHIFT, 0x2A, 0);
  if (mods & kCtrl) kalo::wl::injectKey(true, VK_CONTROL, 0x1D, 0);
  if (mods & kAlt) kalo::wl::injectKey(true, VK_MENU, 0x38, 0, true);
  kalo::wl::injectKey(true, vk, 0, ch, mods & kAlt);
  pump();
  kalo::wl::injectKey(false, vk, 0, 0, mods & kAlt);
  if (mods & kAlt) kalo::wl::injectKey(false, VK_MENU, 0x38, 0, true);
  if (mods & kCtrl) kalo::wl::injectKey(false, VK_CONTROL, 0x1D, 0);
  if (mods & kShift) kalo::wl::injectKey(false, VK_SHIFT, 0x2A, 0);
  pump();
}

char32_t someChar() {
  static const char32_t apl[] = {U'⍴', U'⍳', U'←', U'→', U'⎕', U'∆', U'⍝', U'¯', U'×', U'÷', U'∘', U'⍟',
                                 U'⌽', U'⍉', U'⊃', U'⊂', U'∊', U'⍋', U'⍒', U'⍕', U'⍎', U'⋄', U'⍙', U'\''};
  static const char32_t odd[] = {0x0301,  0x0308,   0x20DD, 0x4E2D, 0x6587, 0xFF21, 0x3000, 0x200B, 0xFEFF, 0x1F600,
                                 0x1D400, 0x10FFFF, 0xD800, 0xDFFF, 0xFFFD, 0x00A0, 0x00E9, 0x2028, 0x7F,   0xFFFF};
  switch (pick(8)) {
    case 0:
    case 1:
    case 2: return char32_t(0x20 + pick(0x5F));
    case 3: return U"abcXYZ ()+-"[pick(11)];
    case 4:
    case 5: return apl[pick(sizeof apl / sizeof apl[0])];
    case 6: return odd[pick(sizeof odd / sizeof odd[0])];
    default: return char32_t(pick(0x30000));
  }
}

void typeChar() {
  char32_t c = someChar();
  UINT vk = (c >= U'a' && c <= U'z') ? UINT(c - U'a' + 'A') : (c >= U'A' && c <= U'Z') ? UINT(c) : 0;
  int mods = pick(10) == 0 ? int(pick(8)) : 0;
  say("type U+%lX m%ld", long(c), mods);
  press(vk, mods, c);
}

void editingKey() {
  static const struct {
    UINT vk;
    char32_t ch;
  } keys[] = {{VK_LEFT, 0},   {VK_RIGHT, 0},       {VK_UP, 0},       {VK_DOWN, 0},       {VK_HOME, 0},
              {VK_END, 0},    {VK_PRIOR, 0},       {VK_NEXT, 0},     {VK_DELETE, 0},     {VK_BACK, U'\b'},
              {VK_BACK, 0},   {VK_RETURN, U'\r'},  {VK_TAB, U'\t'},  {VK_INSERT, 0},     {VK_ESCAPE, 0x1B},
              {0x5D, 0},      {VK_F1, 0},          {VK_F1 + 4, 0},   {VK_F10, 0},        {VK_F12, 0},
              {VK_ADD, U'+'}, {VK_SUBTRACT, U'-'}, {VK_SPACE, U' '}, {VK_RETURN, U'\n'}, {VK_NUMPAD0 + 5, U'5'}};
  auto k = keys[pick(sizeof keys / sizeof keys[0])];
  int mods = pick(3) == 0 ? int(pick(8)) : 0;
  say("key %lu m%ld", long(k.vk), mods);
  press(k.vk, mods, k.ch);
}

void ctrlLetter() {
  static const char letters[] = "CXVZYAFZZYCVXVAAB";
  UINT vk = pick(4) == 0 ? UINT('A' + pick(26)) : UINT(letters[pick(sizeof letters - 1)]);
  int mods = kCtrl | (pick(6) == 0 ? kShift : 0);
  say("ctrl %c m%ld", long(vk), mods);
  press(vk, mods, 0);
}

// Alt held while keypad digits are typed gives a character by its code on release.
void altDigits() {
  int n = 1 + int(pick(7));
  say("alt digits %ld", n);
  kalo::wl::injectKey(true, VK_MENU, 0x38, 0, true);
  for (int i = 0; i < n; ++i) {
    UINT d = VK_NUMPAD0 + pick(10);
    kalo::wl::injectKey(true, d, 0, 0, true);
    kalo::wl::injectKey(false, d, 0, 0, true);
  }
  kalo::wl::injectKey(false, VK_MENU, 0x38, 0, true);
  pump();
}

// ---- The mouse ----------------------------------------------------------------------------------

POINT somePoint(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  POINT p{};
  switch (pick(6)) {
    case 0: p = {int(pick(30000)) - 15000, int(pick(30000)) - 15000}; break;
    case 1: p = {pick(2) ? -32768 : 32767, pick(2) ? -32768 : 32767}; break;
    case 2: p = {int(r.right) + int(pick(40)) - 20, int(pick(uint32_t(std::max<LONG>(1, r.bottom))))}; break;
    default: p = {int(pick(uint32_t(r.right + 1))), int(pick(uint32_t(r.bottom + 1)))}; break;
  }
  ClientToScreen(w, &p);
  return p;
}

WPARAM someKeys() {
  static const WPARAM k[] = {0, 0, 0, MK_SHIFT, MK_CONTROL, MK_SHIFT | MK_CONTROL};
  return k[pick(6)];
}

void mouse(HWND w) {
  POINT p = somePoint(w);
  switch (pick(7)) {
    case 0:
    case 1: {  // a drag, sometimes left to the selection timer for a while
      WPARAM k = someKeys();
      say("drag %ld,%ld k%ld", p.x, p.y, long(k));
      kalo::wl::injectMouse(WM_LBUTTONDOWN, int(p.x), int(p.y), k | MK_LBUTTON);
      pump();
      for (int i = int(pick(5)); i > 0; --i) {
        POINT q = somePoint(w);
        kalo::wl::injectMouse(WM_MOUSEMOVE, int(q.x), int(q.y), k | MK_LBUTTON);
        pump();
        if (pick(6) == 0) {
          usleep(35000);
          pump();
        }
      }
      POINT q = somePoint(w);
      if (pick(8)) kalo::wl::injectMouse(WM_LBUTTONUP, int(q.x), int(q.y), k);
      pump();
      break;
    }
    case 2: {  // a double click
      WPARAM k = someKeys();
      say("double %ld,%ld k%ld", p.x, p.y, long(k));
      for (int i = 0; i < 2; ++i) {
        kalo::wl::injectMouse(WM_LBUTTONDOWN, int(p.x), int(p.y), k | MK_LBUTTON);
        kalo::wl::injectMouse(WM_LBUTTONUP, int(p.x), int(p.y), k);
      }
      pump();
      break;
    }
    case 3: {
      int turn = int(pick(9)) * 120 - 480 + (pick(4) == 0 ? int(pick(100)) : 0);
      WPARAM k = someKeys();
      say("wheel %ld at %ld,%ld", turn, p.x, p.y);
      kalo::wl::injectMouse(WM_MOUSEWHEEL, int(p.x), int(p.y), MAKEWPARAM(WORD(k), WORD(int16_t(turn))));
      pump();
      break;
    }
    case 4:  // a right click: its release asks for the context menu
      say("right %ld,%ld", p.x, p.y);
      kalo::wl::injectMouse(WM_RBUTTONDOWN, int(p.x), int(p.y), MK_RBUTTON | someKeys());
      kalo::wl::injectMouse(WM_RBUTTONUP, int(p.x), int(p.y), 0);
      pump();
      break;
    default:
      say("move %ld,%ld", p.x, p.y);
      kalo::wl::injectMouse(WM_MOUSEMOVE, int(p.x), int(p.y), someKeys());
      pump();
      break;
  }
}

// ---- Windows ------------------------------------------------------------------------------------

void resize(HWND top) {
  static const SIZE sizes[] = {{0, 0}, {1, 1}, {2, 40}, {40, 2}, {120, 60}, {700, 300}, {3000, 2000}, {32767, 5}};
  SIZE s = pick(3) ? sizes[pick(sizeof sizes / sizeof sizes[0])] : SIZE{LONG(pick(1200)), LONG(pick(900))};
  say("resize %ldx%ld", s.cx, s.cy);
  SetWindowPos(top, HWND{}, 0, 0, int(s.cx), int(s.cy), SWP_NOMOVE | SWP_NOZORDER);
  pump();
}

void focus() {
  HWND bar = GetDlgItem(g_frame, textwin::kFindBarId);
  HWND to[] = {g_mle, g_mle, g_frame, HWND{}, bar != HWND{} ? GetDlgItem(bar, 11) : g_mle, g_cells};
  size_t i = pick(6);
  say("focus %ld", long(i));
  SetFocus(to[i]);
  pump();
}

// Texts a program loads: long lines, many lines, tabs, blanks at the ends, nothing at all.
std::u16string someText() {
  std::u16string t;
  switch (pick(6)) {
    case 0: break;
    case 1: t.assign(70000, u'x'), t[size_t(pick(70000))] = u'⍝'; break;
    case 2:
      for (int i = 0; i < 400; ++i) t += u"A←" + std::u16string(size_t(pick(12)), u' ') + u"⍳" + u"\r\n";
      break;
    case 3: t = u"\tR←F X;Y\r\n[1]\tY←X\t\t⍝ tabs\n  R←Y  \n\n⍝ end   "; break;
    case 4: t = u"Z←A PLUS B\nZ←A+B ⍝ A plus B\n→0\nL1:Z←⍬"; break;
    default:
      for (int i = int(pick(40)); i > 0; --i) {
        char32_t c = someChar();
        if (c < 0x10000) t += char16_t(c);
        if (pick(8) == 0) t += u'\n';
      }
      break;
  }
  return t;
}

// True for the commands that start a fresh undo list (commenting lines).
bool command(HWND w) {
  static const int ids[] = {textwin::MLECMD_COMMENT,
                            textwin::MLECMD_UNCOMMENT,
                            textwin::MLECMD_LONGLINE,
                            textwin::MLECMD_COPY,
                            textwin::MLECMD_CUT,
                            textwin::MLECMD_PASTE,
                            textwin::MLECMD_FIND,
                            textwin::MLECMD_FINDFIELD,
                            textwin::MLECMD_SCROLLDOWN,
                            textwin::MLECMD_DELETEMARK,
                            textwin::MLECMD_JOIN,
                            textwin::MLECMD_SELECTALL,
                            textwin::MLECMD_SPLIT,
                            textwin::MLECMD_CLEARMARK,
                            textwin::MLECMD_WORDLEFT,
                            textwin::MLECMD_WORDLEFT_NAMES,
                            textwin::MLECMD_WORDRIGHT_NAMES,
                            textwin::MLECMD_WORDRIGHT,
                            textwin::MLECMD_CLEAR,
                            textwin::MLECMD_SCROLLUP,
                            textwin::MLECMD_COLLEFT,
                            textwin::MLECMD_COLRIGHT,
                            2451,
                            2455,
                            2459,
                            6100};
  int id = pick(10) == 0 ? int(pick(7000)) : ids[pick(sizeof ids / sizeof ids[0])];
  say("command %ld", id);
  SendMessageW(pick(2) ? g_frame : w, WM_COMMAND, WPARAM(id), 0);
  pump();
  return id == textwin::MLECMD_COMMENT || id == textwin::MLECMD_UNCOMMENT;
}

// The find bar's fields and buttons, as a user fills and presses them.
void findBar() {
  HWND bar = GetDlgItem(g_frame, textwin::kFindBarId);
  if (bar == HWND{}) {
    SendMessageW(g_mle, WM_COMMAND, textwin::MLECMD_FIND, 0);
    bar = GetDlgItem(g_frame, textwin::kFindBarId);
    if (bar == HWND{}) return;
  }
  static const char16_t* words[] = {u"A", u"x", u"⍳", u" ", u"Z", u"A+B", u"xx", u"", u"⍝", u"\t", u"PLUS"};
  switch (pick(4)) {
    case 0: SetDlgItemTextW(bar, 11, words[pick(sizeof words / sizeof words[0])]); break;
    case 1: SetDlgItemTextW(bar, 12, words[pick(sizeof words / sizeof words[0])]); break;
    case 2: {
      int b = 13 + int(pick(4));
      CheckDlgButton(bar, b, pick(2) ? BST_CHECKED : BST_UNCHECKED);
      SendMessageW(bar, WM_COMMAND, WPARAM(b), 0);
      break;
    }
    default: {
      static const int buttons[] = {104, 105, 106, 107, 108, 19, IDCANCEL};
      int b = buttons[pick(sizeof buttons / sizeof buttons[0])];
      say("find button %ld", b);
      SendMessageW(bar, WM_COMMAND, WPARAM(b), 0);
      break;
    }
  }
  pump();
}

// A setting a program or the session manager changes.
bool setting(HWND w, Mle& m) {
  bool clearsUndo = false;
  const uint32_t which = pick(12);
  say("setting %ld", long(which));
  switch (which) {
    case 0: SendMessageW(w, textwin::MLE_SETLINENUMBERS, pick(2), 0); break;
    case 1: SendMessageW(w, textwin::MLE_SETRULER, pick(2), 0); break;
    case 2: SendMessageW(w, textwin::MLE_SETMARKCOLUMNS, pick(2), 0); break;
    case 3: SendMessageW(w, textwin::MLE_SETCOLORING, pick(2), 0); break;
    case 4: SendMessageW(w, textwin::MLE_SETBUSY, pick(2), 0); break;
    case 5: g_mleEnter = pick(2); break;
    case 6: SendMessageW(w, EM_SETMODIFY, pick(2), 0); break;
    case 7: SendMessageW(w, textwin::MLE_FITOWNER, 0, 0); break;
    case 8: {
      static const WPARAM limits[] = {1, 2, 5, 100, 70000, 1u << 20, WPARAM(-1)};
      SendMessageW(w, pick(2) ? textwin::MLE_SETMAXRECORDS : textwin::MLE_SETMAXLINE, limits[pick(7)], 0);
      clearsUndo = true;  // dropping the oldest lines drops what their changes recorded
      break;
    }
    case 9: {
      static const UINT definers[] = {textwin::MLE_FORMATCHECK, textwin::MLE_PRUNELOCALS, textwin::MLE_SORTLOCALS,
                                      textwin::MLE_LOCALIZELINE};
      SendMessageW(w, definers[pick(4)], pick(2), 0);
      clearsUndo = true;
      break;
    }
    case 10: {
      static const char16_t* names[] = {u"Y", u"A", u"⎕IO", u"", u"1X", u"Z"};
      SendMessageW(w, textwin::MLE_LOCALIZENAME, WPARAM(names[pick(6)]), 0);
      clearsUndo = true;
      break;
    }
    default: {  // a text loaded as a program loads it
      std::u16string t = someText();
      say("load %ld units", long(t.size()));
      m.SetCaret({int32_t(pick(3)), int32_t(pick(3))});
      m.ResetSelection();
      if (pick(2)) m.InsertText(t);
      else m.PasteData(t);  // with the paste's checks and messages
      break;
    }
  }
  pump();
  return clearsUndo;
}

// ---- Files, printing and the file-name dialog -------------------------------------------------

textwin::PrintSettings g_print{};  // kept between prints, as the session manager keeps its own

std::string scratchFile(const char* name) { return std::string(getenv("HOME")) + "/" + name; }

// A file as other programs leave them: each encoding's mark, odd lengths, broken UTF-8, the
// end-of-file byte, lone surrogates, long and many lines, and bytes at random.
void writeSomeFile(const std::string& path) {
  static const std::string starts[] = {"",
                                       "\xEF\xBB\xBF",
                                       "\xFF\xFE",
                                       "\xFE\xFF",
                                       std::string("\xFF\xFE\0\0", 4),
                                       std::string("\0\0\xFE\xFF", 4),
                                       "\xEF\xBB\xBFZ\xE2\x86\x90\xC3",
                                       "A\x1A",
                                       std::string("\xFF\xFE\x00\xD8\x41\x00", 6),
                                       "\xEF\xBB\xBF\xED\xA0\x80\xF4\x90\x80\x80"};
  std::string bytes = starts[pick(sizeof starts / sizeof starts[0])];
  switch (pick(4)) {
    case 0: bytes.append(size_t(pick(300000)), char(pick(2) ? 'x' : '\n')); break;
    case 1:
      for (int i = int(pick(4000)); i > 0; --i) bytes += pick(6) ? "R\r\n" : "\n";
      break;
    default:
      for (int i = int(pick(200)); i > 0; --i) bytes += char(pick(256));
      break;
  }
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
}

// The session manager's hook on the log's file name: a name without the log's extension is
// refused with a box of its own.
UINT_PTR logNameHook(HWND dlg, UINT m, WPARAM, LPARAM lp) {
  if (m != WM_NOTIFY) return 0;
  const auto* n = reinterpret_cast<const OFNOTIFYW*>(lp);
  if (!n || n->hdr.code != CDN_FILEOK || !n->lpOFN || !n->lpOFN->lpstrFile) return 0;
  std::u16string name(n->lpOFN->lpstrFile);
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, u".log") == 0) return 0;
  MessageBoxW(dlg, u"This type of file must have an extension of .LOG.", u"File Dialog Message", MB_OK | MB_ICONERROR);
  SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 1);
  return 1;
}

// The file-name dialog over the frame, its field filled from the frame's name as the session
// manager fills it; the driver's timer answers it and the boxes it brings up.
void nameDialog() {
  const std::u16string home = [] {
    std::string h = getenv("HOME");
    return std::u16string(h.begin(), h.end());
  }();
  const std::u16string names[] = {home + u"/session.log",
                                  home + u"/new.txt",
                                  home + u"/no/such/folder.log",
                                  home,
                                  u"",
                                  u"/",
                                  u"relative.log",
                                  std::u16string(300, u'n') + u".log",
                                  home + u"/\xD800.log",
                                  home + u"/⍴⍳\U0001F600.log"};
  const std::u16string& name = names[pick(sizeof names / sizeof names[0])];
  say("name dialog %ld", long(name.size()));
  auto* copy = static_cast<char16_t*>(calloc(name.size() + 1, sizeof(char16_t)));
  std::char_traits<char16_t>::copy(copy, name.c_str(), name.size());
  free(RemovePropW(g_frame, u"KALO Property - Filename"));
  SetPropW(g_frame, u"KALO Property - Filename", copy);
  LPARAM hook = pick(2) ? reinterpret_cast<LPARAM>(&logNameHook) : 0;
  INT_PTR r = RunModalDialog(ResourceDllInstance, MAKEINTRESOURCEW(1047), g_frame, textwin::RenameDlgProc, hook, 1);
  say("answered %ld", long(r));
  free(RemovePropW(g_frame, u"KALO Property - Filename"));
}

// The editor's files as the session manager's commands and a program's Import use them, its
// printing and page setup, and the file-name dialog. True when the undo list starts afresh.
bool files(Mle& m) {
  const std::string saved = scratchFile("saved.txt"), other = scratchFile("other.txt");
  const uint32_t which = pick(7);
  say("files %ld", long(which));
  bool clearsUndo = false;
  switch (which) {
    case 0:  // a save in a chosen encoding, warned first when the one-byte page would lose text
      m.encoding = int(pick(6));
      if (m.WillBlowDownFail(g_frame) == 0) m.ExportFile(pick(8) ? saved.c_str() : "/no/such/folder/x", pick(3) == 0);
      break;
    case 1:
    case 2: {  // a log read back, or a file of another program's
      if (which == 2) writeSomeFile(other);
      const std::string& from = which == 1 ? saved : other;
      m.ImportFile(pick(10) ? from.c_str() : getenv("HOME"), uint8_t(pick(4)));
      clearsUndo = true;
      break;
    }
    case 3:  // the runtime's Import, at the caret
      if (pick(2)) writeSomeFile(other);
      PasteFile(pick(5) ? g_mle : g_frame, pick(2) ? saved.c_str() : other.c_str());
      break;
    case 4:
    case 5: {
      // A print costs what it puts on paper: a text grown over many batches to millions of
      // units would take minutes under the sanitizers, so only a smaller one is printed.
      int64_t units = 0;
      for (int32_t l = 0; l < m.store.RecordCount(); ++l) units += int64_t(m.store.At(l).text.size());
      if (which == 4 && units > 300000) break;
      say("answered %ld", textwin::Print(g_mle, &g_print, which == 5, u"kalo-fuzz-print"));
      // Each print is a file of its own beside the others: none is kept.
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(getenv("HOME"), ec))
        if (e.path().extension() == ".pdf") std::filesystem::remove(e.path(), ec);
      break;
    }
    default: nameDialog(); break;
  }
  pump();
  return clearsUndo;
}

// ---- Invariants ---------------------------------------------------------------------------------

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "textwin keys fuzz: %s\n  after: %s\n", what, g_log ? g_log->c_str() : "");
  abort();
}

bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto b = uint8_t(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (!n || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

void check(Mle& m, bool deep) {
  const textwin::LineStore& s = m.store;
  int32_t marked = 0, modified = 0;
  for (int32_t l = 0; l < s.RecordCount(); ++l) {
    marked += (s.At(l).flags & textwin::LF_MARKED) != 0;
    modified += (s.At(l).flags & textwin::LF_MODIFIED) != 0;
    if (int64_t(s.LineText(l).size()) > s.MaxLineLength()) fail("a line longer than the limit");
  }
  if (marked != s.MarkedCount()) fail("the marked count differs from the marked lines");
  if (modified != s.ModifiedCount()) fail("the modified count differs from the modified lines");
  if (s.CaretLine() < 0 || s.CaretColumn() < 0 || s.CaretColumn() >= std::max(1, s.MaxLineLength()))
    fail("the caret is outside the text's bounds");
  if (s.TopRecord() < 0) fail("the view starts before the first line");
  // The anchors of an empty marking are set afresh before use; a marking lies within the text.
  for (TextPos p : {m.selStart, m.selEnd})
    if (m.HasSelection() &&
        (p.line < 0 || p.column < 0 || (s.RecordCount() && p.line > s.LastRecord()) ||
         (p.line <= s.LastRecord() && s.RecordCount() && p.column > int32_t(s.LineText(p.line).size()))))
      fail("a selection end outside the text");
  if (deep) {
    std::u16string html = textwin::RenderHtmlText(m.self, false, true);
    if (!validUtf8(textwin::HtmlClipboardFormat(html))) fail("the HTML copy is not UTF-8");
  }
}

std::string utf8(const std::u16string& s) {
  std::string o;
  for (char16_t c : s.substr(0, 200)) {
    if (c < 0x20 || (c >= 0xD800 && c < 0xE000) || c >= 0xFFF0) {
      char hex[12];
      snprintf(hex, sizeof hex, "\\u%04X", unsigned(c));
      o += hex;
    } else if (c < 0x80) o += char(c);
    else if (c < 0x800) o += char(0xC0 | (c >> 6)), o += char(0x80 | (c & 0x3F));
    else o += char(0xE0 | (c >> 12)), o += char(0x80 | ((c >> 6) & 0x3F)), o += char(0x80 | (c & 0x3F));
  }
  return o;
}

std::vector<std::u16string> linesOf(const Mle& m) {
  std::vector<std::u16string> v;
  v.reserve(size_t(m.store.RecordCount()));
  for (int32_t i = 0; i < m.store.RecordCount(); ++i) v.push_back(m.store.LineText(i));
  return v;
}

// Lines compared as the user sees them: blanks at the ends are not kept, nor empty last lines.
std::vector<std::u16string> seen(std::vector<std::u16string> v) {
  for (auto& l : v) l.resize(l.find_last_not_of(u' ') == std::u16string::npos ? 0 : l.find_last_not_of(u' ') + 1);
  while (!v.empty() && v.back().empty()) v.pop_back();
  return v;
}

// ---- Batches ------------------------------------------------------------------------------------

void mleBatch() {
  Mle* m = MleOf(g_mle);
  if (!m) fail("the editor's record is gone");
  // Each batch starts from what the last left, with a fresh undo list.
  SendMessageW(g_mle, textwin::MLE_SETBUSY, 0, 0);
  m->CancelLongLineEditor();
  // Now and then whole lines are marked instead, as in the session manager's windows: the
  // window is set up as a fresh one would be (no marks, no edit line, anchors at the caret).
  if (const bool partial = pick(5) != 0; partial != m->partialMarking) {
    SendMessageW(g_mle, WM_COMMAND, textwin::MLECMD_CLEARMARK, 0);
    m->store.CopyEditLine(0);
    m->partialMarking = partial;
    m->selStart = m->selEnd = {};
    m->SetCaret({0, 0});
  }
  m->ClearUndo();
  if (pick(5) == 0) {
    m->SetCaret({0, 0});
    m->ResetSelection();
    m->InsertText(someText());
    m->ClearUndo();
  }
  const std::vector<std::u16string> before = linesOf(*m);
  const bool session = pick(6) == 0;
  SendMessageW(g_mle, textwin::MLE_SETSESSION, session, 0);
  SetPropW(g_frame, u"KALO Property - Window Type", reinterpret_cast<HANDLE>(intptr_t(session ? 7 : pick(2) ? 1 : 2)));
  textwin::SetMleReporter(pick(4) ? textwin::MleReporter([](HWND, const std::u16string&) {}) : nullptr);
  bool clearsUndo = false;
  int events = 10 + int(pick(60));
  for (int i = 0; i < events; ++i) {
    switch (pick(40)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
      case 7:
      case 8:
      case 9:
      case 10:
      case 11: typeChar(); break;
      case 12:
      case 13:
      case 14:
      case 15:
      case 16:
      case 17:
      case 18:
      case 19:
      case 20: editingKey(); break;
      case 21:
      case 22:
      case 23:
      case 24: ctrlLetter(); break;
      case 25: altDigits(); break;
      case 26:
      case 27:
      case 28:
      case 29:
      case 30: mouse(pick(6) || g_bar == HWND{} ? g_mle : g_bar); break;
      case 31: resize(g_frame); break;
      case 32: focus(); break;
      case 33:
      case 34: clearsUndo |= command(g_mle); break;
      case 35: findBar(); break;
      case 36: clearsUndo |= setting(g_mle, *m); break;
      case 38: clearsUndo |= files(*m); break;
      case 37: {
        say("menu");
        POINT p = somePoint(g_mle);
        SendMessageW(g_mle, WM_CONTEXTMENU, WPARAM(uint32_t(g_mle)), pick(3) ? MAKELPARAM(p.x, p.y) : -1);
        pump();
        break;
      }
      default: {  // the scroll bars
        UINT msg = pick(2) ? WM_VSCROLL : WM_HSCROLL;
        int code = int(pick(9));
        say("scroll %ld %ld", long(msg), code);
        SendMessageW(g_mle, msg, MAKEWPARAM(code, 0), 0);
        pump();
        break;
      }
    }
    if (MleOf(g_mle) != m) fail("the editor's record changed");
    if (g_trace) {
      std::string t;
      for (const auto& l : linesOf(*m)) t += "[" + utf8(l) + "]";
      fprintf(stderr, "%s\n    %s undo %zu caret %d,%d sel %d,%d-%d,%d edit %d\n", g_log->c_str(),
              t.substr(0, 1500).c_str(), m->undoList.size(), m->Caret().line, m->Caret().column, m->selStart.line,
              m->selStart.column, m->selEnd.line, m->selEnd.column, m->store.EditRecord());
      g_log->clear();
    }
    if (i % 4 == 3) check(*m, i % 16 == 15);
  }
  kalo::wl::injectMouse(WM_LBUTTONUP, 0, 0, 0);
  SendMessageW(g_mle, textwin::MLE_SETBUSY, 0, 0);
  pump();
  m->CancelLongLineEditor();
  check(*m, true);
  if (!m->partialMarking || clearsUndo) return;
  say("undo all");
  while (m->Undo()) {
  }
  if (!m->undoList.empty()) {
    // What the refused entry would have put back, and where, for the report.
    const textwin::UndoEntry& u = m->undoList.back();
    char where[200];
    snprintf(where, sizeof where,
             "an undo was refused (%ld:%ld to %ld:%ld, %zu units, %ld lines of at most %ld, %zu left)",
             long(u.start.line), long(u.start.column), long(u.end.line), long(u.end.column), u.text.size(),
             long(m->store.RecordCount()), long(m->store.MaxLineLength()), m->undoList.size());
    fail(where);
  }
  if (seen(linesOf(*m)) != seen(before)) {
    std::string shown = "\n  was:";
    for (const auto& l : before) shown += " [" + utf8(l) + "]";
    shown += "\n  now:";
    for (const auto& l : linesOf(*m)) shown += " [" + utf8(l) + "]";
    *g_log += shown;
    fail("undoing every change does not give the text back");
  }
  // And forward again: redo runs through to the end.
  while (m->Redo()) {
  }
  check(*m, false);
}

// ---- The character-cell window ------------------------------------------------------------------

void cellFormat() {
  std::vector<kalo::tw::FieldDescriptor> f;
  for (int i = 1 + int(pick(6)); i > 0; --i) {
    kalo::tw::FieldDescriptor d{};
    d.row = int32_t(pick(30)) - 2;
    d.column = int32_t(pick(90)) - 2;
    d.height = int32_t(pick(4));
    d.width = int32_t(pick(120)) - 10;
    d.type = int32_t(pick(6));
    d.color = int32_t(pick(260));
    f.push_back(d);
  }
  say("cell format %ld", long(f.size()));
  SendMessageW(g_cells, pick(4) ? kalo::tw::TW_SETFORMAT : kalo::tw::TW_PUSHFORMAT, f.size(), LPARAM(f.data()));
}

// The program's side: keys queued by the window come back to it for their default handling.
void drainCells() {
  uintptr_t queued = 0;
  while (PopFifo(g_cells, &queued, "KALO Property - Input Queue") == 0) {
    auto* k = reinterpret_cast<KeyRecord*>(queued);
    SendMessageW(g_cells, kalo::tw::TW_KEYEVENT, WPARAM(k), 0);
    free(k);
  }
}

void cellBatch() {
  if (!IsWindow(g_cells)) return;
  ShowWindow(g_cells, SW_SHOW);  // the close box hides it
  SetForegroundWindow(g_cells);
  SetFocus(g_cells);
  int events = 10 + int(pick(40));
  for (int i = 0; i < events; ++i) {
    switch (pick(11)) {
      case 0: cellFormat(); break;
      case 10: {
        say("cell close");
        SendMessageW(g_cells, pick(2) ? WM_CLOSE : WM_SYSCOMMAND, 0xF060, 0);
        break;
      }
      case 1: resize(g_cells); break;
      case 2: mouse(g_cells); break;
      case 3: {
        KeyRecord k{uint8_t(pick(3)), uint8_t(pick(4)), 0, uint16_t(pick(256)), uint16_t(95 + pick(30)), pick(2)};
        SendMessageW(g_cells, kalo::tw::TW_KEYEVENT, WPARAM(&k), 0);
        break;
      }
      case 4: SendMessageW(g_cells, kalo::tw::TW_POPFORMAT, pick(3), 0); break;
      case 5: editingKey(); break;
      default: typeChar(); break;
    }
    drainCells();
    pump();
  }
  int32_t rows = 0, columns = 0;
  SendMessageW(g_cells, kalo::tw::TW_GETSCREENSIZE, WPARAM(&rows), LPARAM(&columns));
  std::string screen(size_t(std::max(0, rows)) * size_t(std::max(0, columns)), '\0');
  SendMessageW(g_cells, kalo::tw::TW_READSCREEN, WPARAM(screen.data()), 0);
  int32_t at[3] = {};
  SendMessageW(g_cells, kalo::tw::TW_GETCURSOR, WPARAM(at), 0);
  if (at[0] == 0 && (at[1] < 1 || at[1] > rows || at[2] < 1 || at[2] > columns))
    fail("the cell window's cursor is off its screen");
  SetForegroundWindow(g_frame);
  SetFocus(g_mle);
}

}  // namespace

long EventCount() { return g_events; }

void Start() {
  textwin::RegisterMleClass();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = frameProc;
  wc.lpszClassName = u"Keys Fuzz Frame";
  RegisterClassExW(&wc);
  g_frame = CreateWindowExW(0, wc.lpszClassName, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 600, 300, HWND{},
                            0, nullptr, nullptr);
  g_mle = CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, kBarHeight,
                          580, 230, g_frame, 32776, nullptr, nullptr);
  if (RegisterAplClasses() == 0) {
    // The symbol bar types into the frame's edit window, the editor.
    kalo::tw::installAssistProc();
    g_bar = CreateWindowExW(0, u"KALO Assist Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, 580, kBarHeight, g_frame,
                            kalo::tw::kAssistToolbarId, CodeDllInstance, nullptr);
    kalo::tw::installTextProc();
    g_cells = CreateWindowExW(0, u"KALO Text Class", u"cells", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 620, 0, 100, 100,
                              HWND{}, 0, CodeDllInstance, nullptr);
  }
  SetForegroundWindow(g_frame);
  SetFocus(g_mle);
  pump();
}

void Step(long n, std::string* log) {
  g_log = log;
  log->clear();
  if (!IsWindow(g_mle)) fail("the editor window is gone");
  if (n % 7 == 6) cellBatch();
  else mleBatch();
  g_log = nullptr;
}

void Finish() {
  textwin::SetMleReporter(nullptr);
  GlobalFree(g_print.print.hDevMode);
  GlobalFree(g_print.print.hDevNames);
  if (IsWindow(g_cells)) DestroyWindow(g_cells);
  DestroyWindow(g_frame);
  pump();
}

}  // namespace twkf

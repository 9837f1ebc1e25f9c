// The Keyboard Properties sheet driven headless: the notebook and keystroke tables, the code
// field, built-in layouts refusing edits, a user layout added, edited, applied and deleted, the
// older one-byte form asking before it is saved, shortcut keys marked on the buttons, and the
// check-box pages. Message boxes and the new-layout dialog are answered from a timer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/child.h"
#include "kalo/charcodes.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

namespace {

// Opens the real property sheet on a headless desktop and works it through window messages, then
// compares the controls, the settings block and the stored options. A change goes from a control
// into the edited layout or a pending copy, and reaches the active settings and the store on
// Apply; deleting the active layout takes effect at once. Modal windows block the call that opened
// them, so a timer callback answers them from inside their own message loop, steered by the global
// answers. Each test builds its own process state in a scratch directory, and windows must go
// before that state is released.
struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

void pump() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The scratch directory and XDG_CONFIG_HOME are set before InitializeProcess, so that options are
// read and written there. ReleaseProcess runs in the destructor body, while the scratch member
// still exists.
struct Process {
  testproc::Scratch scratch{"ks", "ks", ""};
  Process() {
    scratch.use_here();
    setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
    EXPECT_EQ(InitializeProcess(), 0);
    InitializeGuiEnvironment();
    kalo::wl::registerStandardControls();
    InitCommonControls();
    InitKeyboardHandler();
  }
  ~Process() { ReleaseProcess(); }
};

// Walks the top-level windows and skips hidden ones, so a window that exists but is not yet shown
// is not answered too early. Gives a null handle if there is none.
HWND shownTitled(const char16_t* title) {
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT)) {
    char16_t buf[80] = {};
    GetWindowTextW(w, buf, 80);
    if (IsWindowVisible(w) && std::u16string(buf) == title) return w;
  }
  return HWND{};
}

// Counts hidden windows too, unlike shownTitled, so a second sheet that was made but never shown
// would be noticed.
int countTitled(const char16_t* title) {
  int n = 0;
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT)) {
    char16_t buf[80] = {};
    GetWindowTextW(w, buf, 80);
    n += std::u16string(buf) == title;
  }
  return n;
}

// The modal windows the sheet opens, answered as they appear.
struct Answers {
  int box = IDYES;         // the button pressed in the handler's message boxes
  int boxes = 0;           // how many were shown
  std::u16string newName;  // typed into the new-layout dialog, then OK
  bool newCancel = false;
} answers;

// Runs at each timer tick. The message box goes first because a refused name puts one on top of
// the New Layout dialog, which has to wait until the box is gone. The name is typed again at every
// tick, so a changed newName is picked up by the next one.
void answerModal(HWND, UINT, UINT_PTR, DWORD) {
  if (HWND box = shownTitled(u"KALO Keyboard Handler Message"); uint32_t(box)) {
    ++answers.boxes;
    SendMessageW(box, WM_COMMAND, MAKEWPARAM(answers.box, BN_CLICKED), 0);
    return;
  }
  if (HWND d = shownTitled(u"New Layout"); uint32_t(d)) {
    SetDlgItemTextW(d, 101, answers.newName.c_str());
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(answers.newCancel ? IDCANCEL : IDOK, BN_CLICKED), 0);
  }
}

// Sends the command a button would send, and returns only after any modal window it opened has
// been answered. It does not change a check mark; callers set that first with CheckDlgButton.
void click(HWND dlg, int id) {
  SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(uint32_t(GetDlgItem(dlg, id))));
  pump();
}

std::u16string text(HWND w) {
  char16_t buf[64] = {};
  GetWindowTextW(w, buf, 64);
  return buf;
}

// Goes through SettingsBlock at each call, so a Process must be alive.
KeyboardBlock& kb() { return SettingsBlock->Keyboard; }

std::string edited() { return kb().EditLayoutName; }

// Setting the text makes the edit control report a change, as typing would. The character chosen
// this way is what a later click on a key button stores.
void typeCode(HWND page, const char16_t* t) {
  SetDlgItemTextW(page, 115, t);
  pump();
}

// Gives -1 when no cell is selected.
int notebookCell(HWND page) { return int(SendDlgItemMessageW(page, 113, LB_GETCURSEL, 0, 0)); }
int notebookTab(HWND page) { return int(SendDlgItemMessageW(page, 112, TCM_GETCURSEL, 0, 0)); }
// The list cell of a page entry: the list's columns flow top to bottom, 12 rows of 5.
int cellOf(int entry) { return (entry % 5) * 12 + entry / 5; }

// The class is registered once for the whole run, by the static initializer; each call makes a new
// window that the caller destroys.
HWND topWindow() {
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW,  0,      0, nullptr, nullptr, nullptr,
                   HBRUSH{},  nullptr, u"Pk Sheet Top", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  return CreateWindowExW(0, u"Pk Sheet Top", u"top", WS_OVERLAPPED, 0, 0, 300, 200, HWND{}, 0, nullptr, nullptr);
}

// Entries without a character are 0, and they also occur inside a page: page 3 is empty at 32 but
// has characters again at 40 and 44. Page 1 holds the 52 letters in entries 0 to 51, so 52 is its
// first empty one. Past page 5 there is no table.
TEST(KeyboardSheetTables, NotebookPagesHoldTheirCharactersInEntryOrder) {
  struct Case {
    int page, entry;
    WCHAR ch;
  } const cases[] = {
      {0, 0, u'^'}, {0, 15, 0x2395}, {0, 59, 0x2359}, {1, 0, u'a'},    {1, 51, u'Z'},
      {1, 52, 0},   {2, 0, u'1'},    {2, 41, u'?'},   {2, 42, 0},      {3, 31, 0x00DF},
      {3, 32, 0},   {3, 40, 0x00A3}, {3, 44, 0x20AC}, {4, 4, 0},       {4, 37, 0x2580},
      {4, 38, 0},   {5, 0, 0x0001},  {5, 31, 0x007F}, {5, 36, 0x00A6}, {5, 37, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NotebookPage(c.page)[c.entry], c.ch) << c.page << " " << c.entry;
  EXPECT_EQ(NotebookPage(6), nullptr);
}

TEST(KeyboardSheetTables, KeystrokesNameThePlaneAndTheKeyOfTheActiveLayout) {
  Process p;
  KeyboardBlock& k = kb();
  // Cleared so that the only characters to be found are those put below.
  std::memset(k.ActiveLayout, 0, sizeof k.ActiveLayout);
  // The layout is one flat array, plane after plane, with 49 positions each: plane 3, position 12
  // is word 3 * 49 + 12 = 159. The planes are plain, Shift, Ctrl, Alt, Ctrl+Shift, Alt+Shift,
  // Shift+Ctrl+Alt and Ctrl+Alt, in that order.
  auto put = [&](int plane, int pos, WCHAR ch) { k.ActiveLayout[plane * kKeyPositions + pos] = ch; };
  put(0, 13, 0x2373);  // the Q key: named by its capital
  put(1, 1, 0x00A8);   // 1, with Shift
  put(2, 26, 0x237A);
  put(3, 12, 0x2339);  // = is no letter: its own character
  put(4, 36, 0x22A5);
  put(5, 25, 0x2340);  // \ is escaped in RTF
  put(6, 24, 0x2192);  // ] needs no escape
  put(7, 23, 0x2190);  // [
  put(1, 40, 0x2282);  // X with Shift
  put(3, 40, 0x2282);  // a later plane is never reached
  struct Case {
    WCHAR ch;
    const char* rtf;
  } const cases[] = {
      {0x2373, "\\b Q\\b0"},
      {0x00A8, "Shift\\cf2 +\\cf1\\b 1\\b0"},
      {0x237A, "Ctrl\\cf2 +\\cf1\\b A\\b0"},
      {0x2339, "Alt\\cf2 +\\cf1\\b =\\b0"},
      {0x22A5, "Ctrl\\cf2 +\\cf1Shift\\cf2 +\\cf1\\b '\\b0"},
      {0x2340, "Alt\\cf2 +\\cf1Shift\\cf2 +\\cf1\\b \\\\\\b0"},
      {0x2192, "Shift\\cf2 +\\cf1Ctrl\\cf2 +\\cf1Alt\\cf2 +\\cf1\\b ]\\b0"},
      {0x2190, "Ctrl\\cf2 +\\cf1Alt\\cf2 +\\cf1\\b [\\b0"},
      {0x2282, "Shift\\cf2 +\\cf1\\b X\\b0"},
      {0x2375, "None"},
  };
  char out[256];
  for (const Case& c : cases) {
    FormatKeystroke(c.ch, out, sizeof out);
    EXPECT_STREQ(out, c.rtf) << int(c.ch);
  }
  // Cut to the room given, with the full length answered.
  EXPECT_EQ(FormatKeystroke(0x00A8, out, 6), std::strlen(cases[1].rtf));
  // Six bytes hold five characters and the ending zero.
  EXPECT_STREQ(out, "Shift");

  const std::string header =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033\\deflangfe1041\r\n{\\fonttbl\r\n{\\f0\\fmodern\\fprq1\\fcharset0 "
      "Courier KALO Unicode;}\r\n{\\f1\\froman\\fprq2\\fcharset0 Courier New;}\r\n}\r\n{\\colortbl;\r\n\\red0\\green0"
      "\\blue0;\r\n\\red64\\green64\\blue255;\r\n}\r\n\\viewkind4\\uc1\r\n\\pard\\fs24";
  // A first call without a buffer gives the length without the ending zero. One more byte is
  // reserved for that zero and taken off again before comparing.
  std::string doc(LayoutToRtf(0x2192, nullptr, 0) + 1, '\0');
  LayoutToRtf(0x2192, doc.data(), doc.size());
  doc.pop_back();
  // The code column is decimal, 0x2192 being 8594. The second row is for code 58, which no key of
  // this layout holds, hence None.
  EXPECT_EQ(doc, header + "\\f0\\tab\\u8594?\\f1\\tab " + cases[6].rtf + "\r\n\\line\\f0\\tab\\u0058?\\f1\\tab None}");
  doc.assign(LayoutToRtf(0x2373, nullptr, 0) + 1, '\0');
  LayoutToRtf(0x2373, doc.data(), doc.size());
  doc.pop_back();
  EXPECT_EQ(doc, header + "\\f1\\tab \\b Q\\b0}");  // alone: no code column
}

// The process member comes first, since making the windows needs it and it must outlive them. The
// destructor body removes the sheet and its owner before the members are released.
struct Sheet {
  Process p;
  HWND top = topWindow();
  HWND sheet{}, page{};
  UINT_PTR timer = 0;
  Sheet() {
    // The answers are global, so values left by an earlier test are reset before the timer can use
    // them.
    answers = Answers{};
    timer = SetTimer(HWND{}, 0, 15, answerModal);
    // A Unicode face for the view, so that the key buttons show the characters themselves.
    LOGFONTA lf{};
    std::strcpy(lf.lfFaceName, "DejaVu Sans Mono");
    // Stored before the sheet is opened, which is when the view takes its font.
    SaveOption("Keyboard Handler", nullptr, "Logical Font", &lf, sizeof lf);
    EXPECT_EQ(KeyboardProperties(top, HWND{}), 0);
    sheet = HWND(SettingsBlock->KeyboardPropertiesDialog);
    page = HWND(uint32_t(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)));
  }
  ~Sheet() {
    KillTimer(HWND{}, timer);
    // A test may already have closed the sheet by OK or Cancel.
    if (IsWindow(sheet)) DestroyWindow(sheet);
    DestroyWindow(top);
  }
  bool applyEnabled() { return IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW)); }
};

TEST(KeyboardSheet, OneSheetAtATimeAndItsWordClearedWhenItCloses) {
  Sheet s;
  ASSERT_TRUE(IsWindow(s.sheet));
  ASSERT_TRUE(IsWindow(s.page));
  EXPECT_EQ(text(s.sheet), u"KALO Keyboard Properties");
  EXPECT_EQ(kb().LayoutPage, uint32_t(s.page));
  EXPECT_EQ(KeyboardProperties(s.top, HWND{}), 0);  // brought forward, not made again
  EXPECT_EQ(countTitled(u"KALO Keyboard Properties"), 1);
  EXPECT_EQ(uint32_t(SettingsBlock->KeyboardPropertiesDialog), uint32_t(s.sheet));
  // The message the keyboard handler takes for the sheet opens none either.
  MSG m{s.top, 4098, 0, 0, 0, {0, 0}, 0};
  // An answer of 1 means that the message was taken and needs no further dispatch.
  EXPECT_EQ(TranslateAplKey(&m, 0), 1);
  EXPECT_EQ(countTitled(u"KALO Keyboard Properties"), 1);
  click(s.sheet, IDCANCEL);
  EXPECT_FALSE(IsWindow(s.sheet));
  EXPECT_EQ(SettingsBlock->KeyboardPropertiesDialog, 0u);
  EXPECT_EQ(kb().LayoutPage, 0u);
}

TEST(KeyboardSheet, CodeFieldSelectsTheCharacterAndItsCell) {
  Sheet s;
  EXPECT_EQ(notebookCell(s.page), 0);  // the first character to begin with
  EXPECT_EQ(text(GetDlgItem(s.page, 115)), u"94");
  // A tab and cell of -1 stand for a character on no page: the tab stays where it was and no cell
  // is selected, though α still gets its preview. 70000 does not fit in 16 bits and 12x is no
  // number, so they preview nothing. Entry 15 is cell 0 * 12 + 3 = 3, and 0 selects the empty
  // entry 52 at cell 2 * 12 + 10 = 34.
  struct Case {
    const char16_t* typed;
    int tab, cell;
    std::u16string preview;
  } const cases[] = {
      {u"9109", 0, cellOf(15), u"⎕"}, {u"70000", -1, -1, u""},       {u"0", 1, cellOf(52), u""},
      {u"945", -1, -1, u"α"},         {u"12x", -1, -1, u""},         {u"8364", 3, cellOf(44), u"€"},
      {u"9475", -1, -1, u"┃"},        {u"9484", 4, cellOf(0), u"┌"},
  };
  for (const Case& c : cases) {
    int tabBefore = notebookTab(s.page);
    typeCode(s.page, c.typed);
    std::string what(c.typed, c.typed + std::u16string(c.typed).size());
    if (c.tab >= 0 || c.cell >= 0) {
      EXPECT_EQ(notebookTab(s.page), c.tab) << what;
    } else {
      EXPECT_EQ(notebookTab(s.page), tabBefore) << what;
    }
    EXPECT_EQ(notebookCell(s.page), c.cell) << what;
    EXPECT_EQ(text(GetDlgItem(s.page, 117)), c.preview) << what;
  }
  // Choosing a cell writes its code, and the field's own writing selects nothing else.
  SendDlgItemMessageW(s.page, 112, TCM_SETCURSEL, 0, 0);
  // TCM_SETCURSEL and LB_SETCURSEL move the selection without telling the parent, so the
  // notification a user's click would cause is sent by hand after each.
  NMHDR h{GetDlgItem(s.page, 112), 112, TCN_SELCHANGE};
  SendMessageW(s.page, WM_NOTIFY, 112, LPARAM(&h));
  SendDlgItemMessageW(s.page, 113, LB_SETCURSEL, WPARAM(cellOf(44)), 0);
  SendMessageW(s.page, WM_COMMAND, MAKEWPARAM(113, LBN_SELCHANGE), LPARAM(uint32_t(GetDlgItem(s.page, 113))));
  EXPECT_EQ(text(GetDlgItem(s.page, 115)), u"9076");  // ⍴
  EXPECT_EQ(notebookCell(s.page), cellOf(44));
}

TEST(KeyboardSheet, BuiltInLayoutsRefuseEditsAndAUserLayoutTakesThem) {
  Sheet s;
  ASSERT_EQ(edited(), "KALO/PC");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(s.page, 106)));
  WCHAR before = kb().EditLayout[26];
  typeCode(s.page, u"945");
  // Key buttons have the id 1020 plus their position, so this is the A key.
  click(s.page, 1020 + 26);
  EXPECT_EQ(answers.boxes, 1);  // "Built-in layouts can not be modified or deleted."
  EXPECT_EQ(kb().EditLayout[26], before);
  EXPECT_FALSE(s.applyEnabled());

  // Blank and used names are refused; the dialog stays until a new name is given.
  answers.box = IDOK;
  answers.newName = u"KALO Union";
  answers.boxes = 0;
  // Fires once. At 200 ms it comes well after the 15 ms ticks that offer the used name, so at
  // least one refusal is shown before the name changes.
  SetTimer(HWND{}, 1, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
    answers.newName = u"Mine";  // after the refusal, a name of its own
    KillTimer(HWND{}, id);
  });
  click(s.page, 105);
  // No exact count, because each tick before the change can bring another refusal.
  EXPECT_GE(answers.boxes, 1);
  answers.box = IDYES;
  EXPECT_EQ(edited(), "Mine");
  EXPECT_EQ(kb().EditLayoutBuiltIn, 0u);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(s.page, 106)));
  HWND list = GetDlgItem(s.page, 101);
  int at = int(SendMessageW(list, CB_GETCURSEL, 0, 0));
  // Item data 1 marks a user layout in the list.
  EXPECT_EQ(SendMessageW(list, CB_GETITEMDATA, WPARAM(at), 0), 1);
  std::vector<WCHAR> stored(kLayoutSize);
  // In bytes, two for each character. The call also writes to it, so it is set again before every
  // read.
  uint32_t length = kLayoutSize * 2;
  ASSERT_EQ(ReadOption("Keyboard Handler", "Unicode User Layouts", "Mine", stored.data(), &length), 0);
  EXPECT_EQ(stored[26], before) << "a copy of the layout being edited";
  EXPECT_TRUE(s.applyEnabled());

  // α is on no page, yet goes to the key; 0 empties a key; Shift edits plane 1.
  typeCode(s.page, u"945");
  click(s.page, 1020 + 26);
  EXPECT_EQ(kb().EditLayout[26], 0x03B1);
  EXPECT_EQ(text(GetDlgItem(s.page, 1020 + 26)), u"α");
  typeCode(s.page, u"0");
  click(s.page, 1020 + 27);
  EXPECT_EQ(kb().EditLayout[27], 0);
  CheckDlgButton(s.page, 108, BST_CHECKED);
  // The check mark is already set; this command makes the page read it and switch planes.
  click(s.page, 108);
  typeCode(s.page, u"38");  // &, shown doubled on its button
  // Plane 1 starts at word 49, so the character goes to words 49 + 25 = 74 and 49 + 37 = 86.
  click(s.page, 1020 + 37);
  EXPECT_EQ(kb().EditLayout[kKeyPositions + 25], u'&');  // positions 25 and 37 go together
  EXPECT_EQ(kb().EditLayout[kKeyPositions + 37], u'&');
  // A single & in a button's text would underline the next character instead of being shown.
  EXPECT_EQ(text(GetDlgItem(s.page, 1020 + 25)), u"&&");
  EXPECT_EQ(std::string(kb().ActiveLayoutName), "KALO/PC") << "nothing applied yet";

  click(s.sheet, ID_APPLY_NOW);
  EXPECT_EQ(std::string(kb().ActiveLayoutName), "Mine");
  EXPECT_EQ(kb().ActiveLayout[26], 0x03B1);
  EXPECT_EQ(kb().ActiveLayoutBuiltIn, 0u);
  char preferred[260] = {};
  length = sizeof preferred;
  ASSERT_EQ(ReadOption("Keyboard Handler", nullptr, "Preferred layout", preferred, &length), 0);
  EXPECT_STREQ(preferred, "Mine");
  length = kLayoutSize * 2;
  ASSERT_EQ(ReadOption("Keyboard Handler", "Unicode User Layouts", "Mine", stored.data(), &length), 0);
  EXPECT_EQ(stored[26], 0x03B1);
  EXPECT_FALSE(s.applyEnabled());

  // Deleting the active layout makes KALO/PC active at once, and removes it from both stores.
  std::vector<uint8_t> old(kLayoutSize, 0);
  // Puts a one-byte copy under the same name, so that the deletion has something to remove from
  // the older store as well.
  SaveOption("Keyboard Handler", "User Layouts", "Mine", old.data(), uint32_t(old.size()));
  answers.box = IDYES;
  // Deleting asks first; the timer answers Yes.
  click(s.page, 106);
  EXPECT_EQ(std::string(kb().ActiveLayoutName), "KALO/PC");
  EXPECT_EQ(kb().ActiveLayoutBuiltIn, 1u);
  EXPECT_EQ(edited(), "KALO/PC");
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
  for (int i = 0; i < int(SendMessageW(list, CB_GETCOUNT, 0, 0)); ++i) {
    char16_t name[64] = {};
    SendMessageW(list, CB_GETLBTEXT, WPARAM(i), LPARAM(name));
    EXPECT_NE(std::u16string(name), u"Mine");
  }
  length = kLayoutSize * 2;
  EXPECT_NE(ReadOption("Keyboard Handler", "Unicode User Layouts", "Mine", stored.data(), &length), 0);
  length = uint32_t(old.size());
  EXPECT_NE(ReadOption("Keyboard Handler", "User Layouts", "Mine", old.data(), &length), 0);
}

TEST(KeyboardSheet, AnOlderLayoutAsksBeforeItIsSavedInTheUnicodeForm) {
  std::vector<uint8_t> old(kLayoutSize, 0);
  old[26] = 0x91;  // an APL code of the one-byte form
  Sheet s;
  // Saved only now because the sheet's process sets up the store. The list was filled before that,
  // so it is emptied and filled again.
  SaveOption("Keyboard Handler", "User Layouts", "Old", old.data(), uint32_t(old.size()));
  HWND list = GetDlgItem(s.page, 101);
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  FillLayoutList(list);
  // Old is the only user layout, and it comes last, at index 14.
  EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 15);
  char16_t first[40] = {}, last[40] = {};
  SendMessageW(list, CB_GETLBTEXT, 0, LPARAM(first));
  SendMessageW(list, CB_GETLBTEXT, 14, LPARAM(last));
  EXPECT_EQ(std::u16string(first), u"KALO/PC");
  EXPECT_EQ(std::u16string(last), u"Old");
  EXPECT_EQ(SendMessageW(list, CB_GETITEMDATA, 14, 0), 1);
  SendMessageW(list, CB_SETCURSEL, 14, 0);
  // CB_SETCURSEL does not notify the parent, so the page is told here and loads the layout.
  SendMessageW(s.page, WM_COMMAND, MAKEWPARAM(101, CBN_SELCHANGE), LPARAM(uint32_t(list)));
  EXPECT_EQ(edited(), "Old");
  EXPECT_EQ(kb().UnicodeForm, 0u);
  uint16_t expect = 0;
  // The one-byte code is converted when the layout is loaded, so the edited layout already holds
  // the two-byte character while UnicodeForm is still 0.
  C1toC2(&old[26], &expect, 1);
  EXPECT_EQ(kb().EditLayout[26], expect);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(s.page, 106)));

  // With No, nothing may be written: the Unicode store still lacks the layout and Apply stays
  // enabled, so the same click can be tried again.
  answers.box = IDNO;
  click(s.sheet, ID_APPLY_NOW);
  EXPECT_EQ(answers.boxes, 1);
  EXPECT_TRUE(s.applyEnabled()) << "No keeps the sheet changed";
  std::vector<WCHAR> stored(kLayoutSize);
  uint32_t length = kLayoutSize * 2;
  EXPECT_NE(ReadOption("Keyboard Handler", "Unicode User Layouts", "Old", stored.data(), &length), 0);
  answers.box = IDYES;
  click(s.sheet, ID_APPLY_NOW);
  EXPECT_EQ(answers.boxes, 2);
  length = kLayoutSize * 2;
  ASSERT_EQ(ReadOption("Keyboard Handler", "Unicode User Layouts", "Old", stored.data(), &length), 0);
  EXPECT_EQ(stored[26], expect);
  EXPECT_EQ(kb().UnicodeForm, 1u);
  EXPECT_FALSE(s.applyEnabled());
}

// Opens the sheet itself instead of using Sheet, as it needs a target field and an accelerator
// table on the top window beforehand. No message box is expected, so there is no timer.
TEST(KeyboardSheet, ShortcutKeysArePressedAndTheKeyboardChoosesTheExtraKeys) {
  Process p;
  answers = Answers{};
  HWND top = topWindow();
  HWND field = CreateWindowExW(0, u"Edit", u"", WS_CHILD, 0, 0, 50, 12, top, 7, nullptr, nullptr);
  // Ctrl+C is given by virtual key and Ctrl+V by character, to try both forms. Ctrl+F2 is on none
  // of the 49 positions and must mark no button.
  ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'C', 1},
                  {FVIRTKEY | FCONTROL | FSHIFT, '7', 2},
                  {FCONTROL, 'v', 3},
                  {FVIRTKEY | FCONTROL, VK_F1 + 1, 4}};
  HACCEL table = CreateAcceleratorTableW(keys, 4);
  SetPropA(top, "KALO Property - Accelerator", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(table))));
  kb().NonUsKeyboard = 0;
  ASSERT_EQ(KeyboardProperties(top, field), 0);
  HWND sheet = HWND(SettingsBlock->KeyboardPropertiesDialog);
  HWND page = HWND(uint32_t(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 114))) << "the target's font is used";
  // A button taken by a shortcut is shown pressed and disabled, so the enabled state tells which
  // ones are marked.
  auto pressed = [&](int pos) { return !IsWindowEnabled(GetDlgItem(page, 1020 + pos)); };
  for (int pos = 0; pos < kKeyPositions; ++pos) EXPECT_FALSE(pressed(pos)) << pos;
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 1020 + 25)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 1020 + 37)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 1020 + 38)));
  CheckDlgButton(page, 109, BST_CHECKED);  // Ctrl: C by its virtual key, V by its character
  click(page, 109);
  for (int pos = 0; pos < kKeyPositions; ++pos) EXPECT_EQ(pressed(pos), pos == 41 || pos == 42) << pos;
  CheckDlgButton(page, 108, BST_CHECKED);  // Shift+Ctrl
  click(page, 108);
  // The modifiers must match exactly: with Shift added, the Ctrl shortcuts on 41 and 42 are no
  // longer marked and only Ctrl+Shift+7 is.
  for (int pos = 0; pos < kKeyPositions; ++pos) EXPECT_EQ(pressed(pos), pos == 7) << pos;
  kb().NonUsKeyboard = 1;
  // Makes the open page read NonUsKeyboard again. Position 25 then gives way to 37 and 38.
  SendMessageW(page, 4101, 0, 0);
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 1020 + 25)));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 1020 + 37)));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 1020 + 38)));
  // Destroyed directly, without OK or Cancel, and the settings word must be cleared all the same.
  // This also has to come before the process is released.
  DestroyWindow(sheet);
  EXPECT_EQ(SettingsBlock->KeyboardPropertiesDialog, 0u);
  DestroyAcceleratorTable(table);
  DestroyWindow(top);
}

TEST(KeyboardSheet, CheckBoxPagesKeepAPendingCopyUntilApply) {
  Sheet s;
  // Opposite starting values, so that one page is tried from on to off and the other from off to
  // on. They are set with the sheet already open, and each page must show them once it is
  // selected.
  SettingsBlock->UnicodeInput = 1;
  SettingsBlock->AplKeyPad = 0;
  HWND tab = HWND(uint32_t(SendMessageW(s.sheet, PSM_GETTABCONTROL, 0, 0)));
  ASSERT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 4);
  struct Case {
    int index;
    uint32_t* word;
    const char* option;
  } const cases[] = {{1, &SettingsBlock->UnicodeInput, "Unicode Input"}, {2, &SettingsBlock->AplKeyPad, "APL Key Pad"}};
  for (const Case& c : cases) {
    SendMessageW(s.sheet, PSM_SETCURSEL, WPARAM(c.index), 0);
    HWND page = HWND(uint32_t(SendMessageW(s.sheet, PSM_GETCURRENTPAGEHWND, 0, 0)));
    uint32_t was = *c.word;
    EXPECT_EQ(IsDlgButtonChecked(page, 101), was ? UINT(BST_CHECKED) : UINT(BST_UNCHECKED)) << c.option;
    CheckDlgButton(page, 101, was ? BST_UNCHECKED : BST_CHECKED);
    click(page, 101);
    // The click changes the pending copy only; the live word waits for Apply.
    EXPECT_EQ(*c.word, was) << c.option;
    EXPECT_TRUE(s.applyEnabled()) << c.option;
    click(s.sheet, ID_APPLY_NOW);
    EXPECT_EQ(*c.word, was ? 0u : 1u) << c.option;
    // Starts at 7, which is neither expected value, so a read that stored nothing would show.
    uint32_t saved = 7, length = 4;
    ASSERT_EQ(ReadOption("Keyboard Handler", nullptr, c.option, &saved, &length), 0) << c.option;
    EXPECT_EQ(saved, *c.word) << c.option;
  }
  // OK from any page closes the sheet.
  SendMessageW(s.sheet, PSM_SETCURSEL, 3, 0);
  click(s.sheet, IDOK);
  EXPECT_FALSE(IsWindow(s.sheet));
  EXPECT_EQ(SettingsBlock->KeyboardPropertiesDialog, 0u);
}

}  // namespace

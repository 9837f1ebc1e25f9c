// GUI services on windows as tables: combo-box parts, the default button among subclassed push
// buttons, the assist window's accelerators by the shortcut option, placements restored once,
// one-byte and Unicode text sizes alike, the clipboard converted by window kind and UniClip, the
// CDR dump, the missing-font message, and the symbol help popup made once and forgotten on close.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../common/child.h"
#include "kalo/cdr.h"
#include "kalo/charcodes.h"
#include "kalo/panekit.h"
#include "kobj_clean.h"

namespace {

using testproc::Scratch;

// The namespace-scope object's constructor runs during static initialisation, so the headless
// backend is chosen before any test or fixture creates a window.
struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

// Drains the thread's message queue without waiting and returns once it is empty. Messages that
// were only posted take effect here, so a test that checks their result has to call it first.
void pump() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Gives each test its own scratch directory, process state and visible parent window. The scratch
// member is built before the constructor body runs, which relies on it for the working and
// configuration directories.
struct Gui : ::testing::Test {
  Scratch scratch{"pk", "pk", ""};
  HWND top{};
  Gui() {
    kt::OwnProcessNamespace("pg");  // a clipboard of its own
    scratch.use_here();
    // Configuration lookups now land in the scratch directory. The missing-font test depends on
    // this when it writes kalo/2.0/MainDirectory beneath it.
    setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
    EXPECT_EQ(InitializeProcess(), 0);
    kalo::wl::registerStandardControls();
    top = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 10, 10, 400, 300, HWND{}, 0, nullptr, nullptr);
  }
  // The window goes before the process state it was made under. Destroying it also destroys its
  // child windows, so tests need not clean up what they made with child().
  ~Gui() override {
    DestroyWindow(top);
    ReleaseProcess();
  }
  // Makes a visible 150 by 120 child of the fixture's window. For a child window the menu argument
  // carries the control id, hence the cast of id.
  HWND child(const char16_t* cls, DWORD style, int id) const {
    return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 150, 120, top, UINT_PTR(id), nullptr,
                           nullptr);
  }
  // Returns at most 255 characters, the buffer's 256 less the terminator. The buffer starts
  // zeroed, so a call that copies nothing yields an empty string.
  static std::u16string text(HWND w) {
    WCHAR buf[256]{};
    GetWindowTextW(w, buf, 256);
    return buf;
  }
};

TEST_F(Gui, ComboBoxPartsByKind) {
  HWND simple = child(u"ComboBox", CBS_SIMPLE | WS_HSCROLL, 1);
  HWND drop = child(u"ComboBox", CBS_DROPDOWN, 2);
  HWND list = child(u"ComboBox", 3, 3);  // CBS_DROPDOWNLIST
  EXPECT_TRUE(IsWindow(GetComboEdit(simple)));
  EXPECT_TRUE(IsWindow(GetComboList(simple)));
  // The list of a simple combo box is its child, while a drop-down's list, checked further down,
  // is a window that the combo box owns. The two relations need different queries, GetParent and
  // GetWindow with GW_OWNER.
  EXPECT_EQ(GetParent(GetComboList(simple)), simple);
  EXPECT_TRUE(IsWindow(GetComboEdit(drop)));
  EXPECT_FALSE(IsWindow(GetComboEdit(list)));  // a drop-down list has no entry field
  SendMessageW(drop, CB_ADDSTRING, 0, LPARAM(u"one"));
  SendMessageW(drop, CB_SHOWDROPDOWN, TRUE, 0);
  HWND dropped = GetComboList(drop);
  EXPECT_TRUE(IsWindow(dropped));
  EXPECT_EQ(GetWindow(dropped, GW_OWNER), drop);
  SendMessageW(drop, CB_SHOWDROPDOWN, FALSE, 0);
  // A window that is no combo box and a handle that names no window must both give a result that
  // is not a window.
  EXPECT_FALSE(IsWindow(GetComboEdit(top)));
  EXPECT_FALSE(IsWindow(GetComboList(HWND(0x7FFFFF))));
  EXPECT_EQ(ComboHasHorzScroll(drop), 0);
}

TEST_F(Gui, OnlyTheChosenSubclassedButtonIsTheDefault) {
  // The first button starts as the default, so the enumeration has to take the style away from one
  // button as well as give it to another.
  HWND a = child(u"Button", BS_DEFPUSHBUTTON, 1), b = child(u"Button", BS_PUSHBUTTON, 2);
  HWND plain = child(u"Button", BS_PUSHBUTTON, 3);  // not subclassed: left alone
  HWND box = child(u"Button", BS_AUTOCHECKBOX, 4);
  ASSERT_EQ(AplSubclassControl(a, 23, 0), 0);
  ASSERT_EQ(AplSubclassControl(b, 23, 0), 0);
  ASSERT_EQ(AplSubclassControl(box, 1, 0), 0);
  EnumChildWindows(top, SetDefaultButtonProc, LPARAM(uint32_t(b)));
  // The button kind sits in the low four bits of the style; the mask drops WS_VISIBLE, WS_CHILD
  // and the rest before comparing.
  auto kind = [](HWND w) { return DWORD(GetWindowLongW(w, GWL_STYLE)) & 0xF; };
  EXPECT_EQ(kind(a), DWORD(BS_PUSHBUTTON));
  EXPECT_EQ(kind(b), DWORD(BS_DEFPUSHBUTTON));
  EXPECT_EQ(kind(plain), DWORD(BS_PUSHBUTTON));
  EXPECT_EQ(kind(box), DWORD(BS_AUTOCHECKBOX));
  // Changing the kind must keep the other style bits.
  EXPECT_TRUE(DWORD(GetWindowLongW(b, GWL_STYLE)) & WS_VISIBLE);
}

TEST_F(Gui, TheAssistWindowTakesTheShortcutTablesByTheOption) {
  HWND assist = child(u"Static", 0, 5);
  ASSERT_EQ(AplSubclassWindow(assist, "KALO Property - Subclass Assist", AssistSubclassProc), 0);
  // The option goes 1, 0, 1, so the table is swapped in both directions and the larger one must
  // come back after the smaller.
  struct Case {
    uint32_t shortcuts;
    int entries;  // of tables 1010 and 1009
  } cases[] = {{1, 6}, {0, 3}, {1, 6}};
  for (const Case& c : cases) {
    SettingsBlock->WinShortCuts = c.shortcuts;
    SendMessageW(assist, SettingsBlock->WM_WINSHORTCUTS, 0, 0);
    // The accelerator handle is kept as a property of the parent window, not of the assist window
    // that received the message.
    auto a = HACCEL(uint32_t(uintptr_t(GetPropA(top, "KALO Property - Accelerator"))));
    // With a null buffer the call copies nothing and returns the number of entries in the table.
    EXPECT_EQ(CopyAcceleratorTableW(a, nullptr, 0), c.entries) << c.shortcuts;
  }
  SetWindowTextW(assist, u"passed on");  // other messages reach the kept procedure
  EXPECT_EQ(text(assist), u"passed on");
  AplUnsubclassWindow(assist, "KALO Property - Subclass Assist");
}

TEST_F(Gui, APlacementIsRestoredOnceWithItsShowState) {
  struct Case {
    uint32_t show;
    bool visible;
  } cases[] = {{0, true}, {2, true}, {3, true}, {1, true}, {5, true}, {6, true}};
  for (const Case& c : cases) {
    HWND w = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 50, 50, HWND{}, 0, nullptr, nullptr);
    // Eleven 32-bit words make the 44 bytes stated in the first word. The third word is the show
    // state and the last four are left, top, right and bottom, so the expected height is 190 - 40
    // = 150.
    uint32_t p[11] = {44, 0, c.show, 0, 0, 0, 0, 30, 40, 230, 190};
    ASSERT_EQ(SaveOption("Placements", "Sub", "Frame", p, 44), 0);
    // "Frame" comes before "Sub" here, the reverse of their order in SaveOption.
    RestoreWindowPlacement("Placements", w, "Frame", "Sub");
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 30) << c.show;
    EXPECT_EQ(r.bottom - r.top, 150) << c.show;
    EXPECT_EQ(IsWindowVisible(w) != 0, c.visible) << c.show;
    EXPECT_TRUE(GetPropA(w, "KALO Property - Shown"));
    // Shown once: a later placement only activates it.
    p[7] = 70;
    // The stored left edge is now 70. The window must still be at 30 after the second restore,
    // because the Shown property marks it as already placed.
    SaveOption("Placements", "Sub", "Frame", p, 44);
    RestoreWindowPlacement("Placements", w, "Frame", "Sub");
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 30) << c.show;
    RemovePropA(w, "KALO Property - Shown");
    DestroyWindow(w);
  }
  // No option: the window stays where it is, and is shown as placed.
  HWND w = CreateWindowExW(0, u"Static", u"", WS_POPUP, 5, 6, 50, 50, HWND{}, 0, nullptr, nullptr);
  RestoreWindowPlacement("Placements", w, "Nothing", "Sub");
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 5);
  RemovePropA(w, "KALO Property - Shown");
  DestroyWindow(w);
}

TEST_F(Gui, OneByteAndUnicodeTextsMeasureAlike) {
  HFONT f = HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT)));
  for (const char* t : {"", "A", "Hello world", "x = 1 2 3"}) {
    // Widening char by char is a valid conversion only because the sample texts are all ASCII.
    std::u16string w(t, t + std::strlen(t));
    EXPECT_EQ(QueryTextSizeA(f, t), QueryTextSizeW(f, w.c_str())) << t;
    // The last argument says which text pointer counts: 0 for the one-byte text, 1 for the Unicode
    // text. The other pointer is null.
    EXPECT_EQ(QueryTextSize(f, t, nullptr, 0), QueryTextSize(f, nullptr, w.c_str(), 1)) << t;
    int wa = 0, ha = 0, ww = 0, hw = 0;
    QueryTextSizeWrapA(f, t, &wa, &ha);
    QueryTextSizeWrapW(f, w.c_str(), &ww, &hw);
    EXPECT_EQ(wa, ww) << t;
    EXPECT_EQ(ha, hw) << t;
  }
  // Without this, measuring functions that return one constant would pass the comparisons above.
  EXPECT_GT(QueryTextSizeA(f, "WWW"), QueryTextSizeA(f, "W"));
}

// One paste: the kind of window, the option, what lies on the clipboard and what the edit control
// should then hold. Conversion is needed where the window kind and uniClip disagree, as in {true,
// 0} and {false, 1}; in {true, 1} they match.
struct ClipCase {
  bool unicodeWindow;
  uint32_t uniClip;
  const char16_t* wide;  // on the clipboard as Unicode text (null: none)
  const char* bytes;     // on the clipboard as one-byte text (null: none)
  bool singleLine;
  const char16_t* pasted;
};

TEST_F(Gui, PastingConvertsByTheWindowKindAndTheOption) {
  const char apl[] = {'\xEC', '1', '0', 0};  // ⍳10 in the APL code page
  const ClipCase cases[] = {
      {true, 0, nullptr, apl, false, u"⍳10"},             // one-byte clipboard into a Unicode window
      {true, 0, nullptr, "a\r\nb", true, u"a"},           // a single line: up to the line end
      {false, 1, u"⍳10", nullptr, false, u"⍳10"},         // Unicode clipboard into a one-byte window
      {false, 1, u"x\u4E2Dy", nullptr, false, u""},       // a character the code page lacks: nothing
      {false, 1, u"one\ntwo", nullptr, true, u"one"},     //
      {true, 1, u"plain ⍴", nullptr, false, u"plain ⍴"},  // matching kinds: the window pastes itself
  };
  // A window of a class registered through the one-byte functions is a one-byte window.
  static bool registered = [] {
    // The class stays registered after the test body ends and a second registration under the same
    // name would fail, so the static initialiser does it once per process.
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Byte Frame";
    return RegisterClassA(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  for (const ClipCase& c : cases) {
    // Unicode cases borrow the fixture's window and the others make a one-byte frame of their own.
    // Only the latter may be destroyed at the end of the round.
    HWND frame = c.unicodeWindow ? top
                                 : CreateWindowExA(0, "Byte Frame", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 200, top, 8,
                                                   nullptr, nullptr);
    ASSERT_EQ(IsWindowUnicode(frame) != 0, c.unicodeWindow);
    // The edit control is created through the Unicode function in every case; what varies is the
    // kind of the frame that is passed to the call under test.
    HWND e = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 150, 120, frame, 9, nullptr,
                             nullptr);
    ASSERT_TRUE(IsWindow(e));
    // The call under test is given the frame, not the edit control, yet the text is expected in
    // the control that has the focus.
    SetFocus(e);
    ASSERT_TRUE(OpenClipboard(top));
    // Removes the formats of the previous case, so that only the form chosen by this case is
    // available.
    EmptyClipboard();
    if (c.wide) {
      size_t n = std::char_traits<char16_t>::length(c.wide);
      // The size includes the terminating null that clipboard text must have: three characters
      // such as ⍳10 take (3 + 1) * 2 = 8 bytes.
      HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (n + 1) * 2);
      std::memcpy(GlobalLock(g), c.wide, (n + 1) * 2);
      GlobalUnlock(g);
      // On success the clipboard owns the memory, so it is not freed here.
      SetClipboardData(CF_UNICODETEXT, g);
    }
    if (c.bytes) {
      size_t n = std::strlen(c.bytes);
      HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, n + 1);
      std::memcpy(GlobalLock(g), c.bytes, n + 1);
      GlobalUnlock(g);
      SetClipboardData(CF_TEXT, g);
    }
    // Closed before the conversion, which has to open the clipboard itself.
    CloseClipboard();
    SettingsBlock->UniClip = c.uniClip;
    EXPECT_EQ(GetClipboardTextConverted(c.singleLine, frame, 1600), 0);
    std::u16string got = text(e);
    EXPECT_EQ(got, c.pasted) << int(&c - cases);
    DestroyWindow(e);
    if (frame != top) DestroyWindow(frame);
  }
}

TEST_F(Gui, CopyingPutsTheOtherFormBeside) {
  HWND e = child(u"Edit", 0, 9);
  SetWindowTextW(e, u"⍳10");
  // The range 0 to -1 selects the whole text, so the copy has something to take.
  SendMessageW(e, EM_SETSEL, 0, -1);
  SetFocus(e);
  SettingsBlock->UniClip = 0;
  EXPECT_EQ(GetClipboardTextConverted(0, e, 1540), 0);
  ASSERT_TRUE(OpenClipboard(top));
  auto* bytes = static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT)));
  ASSERT_NE(bytes, nullptr);
  // The literal is split because a hex escape takes every hex digit that follows; written in one
  // piece, the digits of 10 would become part of it.
  EXPECT_EQ(std::string(bytes),
            "\xEC"
            "10");
  CloseClipboard();
}

// The dump with each address ("0x" and its hex digits) blanked as "@".
std::string blanked(std::string s) {
  // Each address shrinks to one character, so the search resumes just past the "@". For example
  // "address: 0x7f10 nb" becomes "address: @ nb".
  for (size_t at = s.find("0x"); at != std::string::npos; at = s.find("0x", at + 1)) {
    size_t end = at + 2;
    while (end < s.size() && std::isxdigit(static_cast<unsigned char>(s[end]))) ++end;
    s.replace(at, end - at, "@");
  }
  return s;
}

// Builds an item as a 16-byte header, four bytes per dimension, the data, and zeros up to a
// multiple of 16. The header has the marker at 0, the total size at 4, the count at 8, the type at
// 12 and the rank at 13. Count and rank are stored as given, not derived from the data or shape,
// which lets a case state a count that is too large.
std::vector<uint8_t> cdr(uint8_t type, uint8_t rank, uint32_t count, std::vector<uint32_t> shape,
                         const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b(16 + 4 * shape.size());
  uint16_t marker = CDR_HOST_MARKER;
  std::memcpy(b.data(), &marker, 2);
  std::memcpy(b.data() + 8, &count, 4);
  b[12] = type, b[13] = rank;
  // An empty vector may return a null data pointer, which memcpy must not be given.
  if (!shape.empty()) std::memcpy(b.data() + 16, shape.data(), 4 * shape.size());
  b.insert(b.end(), data.begin(), data.end());
  // Rounds up to 16: a scalar double gives 16 + 8 = 24 bytes and becomes 32, while three integers
  // give 16 + 4 + 12 = 32 and stay.
  b.resize((b.size() + 15) / 16 * 16);
  auto size = uint32_t(b.size());
  // The size field can be filled in only now, because it counts the padding too.
  std::memcpy(b.data() + 4, &size, 4);
  return b;
}

// Copies the values as they lie in memory, in the machine's own byte order, so T must be trivially
// copyable.
template <class T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), std::data(v), b.size());
  return b;
}

// Booleans are packed with the highest bit first: 0xA8 is 10101000, and its first five bits print
// as 1 0 1 0 1. In the oversized count case the 32-byte item has 16 bytes after its header, room
// for four integers, so the 7 is followed by three zeros of padding.
TEST(DumpCdr, EachTypePrintsItsElements) {
  struct Case {
    std::vector<uint8_t> item;
    int indent;
    const char* out;  // the address blanked as "@"
  } cases[] = {
      {cdr(1, 1, 3, {3}, bytesOf<int32_t>({1, -2, 30})), 0,
       "address: @ nb: 32 nelm: 3 type: Integer   rank: 1 Shape: 3 Data: 1 -2 30\n"},
      {cdr(0, 1, 5, {5}, {0xA8}), 2, "  address: @ nb: 32 nelm: 5 type: Boolean   rank: 1 Shape: 5 Data: 1 0 1 0 1\n"},
      {cdr(2, 0, 1, {}, bytesOf<double>({2.5})), 0,
       "address: @ nb: 32 nelm: 1 type: Real      rank: 0 Data: 2.500000\n"},
      {cdr(3, 0, 1, {}, bytesOf<double>({1, -1})), 0,
       "address: @ nb: 32 nelm: 1 type: Complex   rank: 0 Data: 1.000000J-1.000000\n"},
      {cdr(4, 2, 4, {2, 2}, {'a', 'b', 'c', 'd'}), 0,
       "address: @ nb: 32 nelm: 4 type: Character rank: 2 Shape: 2 2 Data: abcd\n"},
      {cdr(5, 1, 1, {1}, bytesOf<uint32_t>({0x2373})), 0,
       "address: @ nb: 32 nelm: 1 type: DBCS      rank: 1 Shape: 1 Data: U+2373\n"},
      {cdr(6, 1, 4, {4}, bytesOf<int32_t>({3, 2})), 0,
       "address: @ nb: 32 nelm: 4 type: APV       rank: 1 Shape: 4 Data: start: 3 inc: 2\n\n"},
      {cdr(1, 1, 0, {0}, {}), 0, "address: @ nb: 32 nelm: 0 type: Integer   rank: 1 Shape: 0\n"},
      {cdr(9, 0, 1, {}, {1}), 0, "address: @ nb: 32 nelm: 1 type:  rank: 0 Data:\n"},
      // A count beyond the item prints only what the item holds.
      {cdr(1, 0, 1000, {}, bytesOf<int32_t>({7})), 0,
       "address: @ nb: 32 nelm: 1000 type: Integer   rank: 0 Data: 7 0 0 0\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    DumpCdr(c.item.data(), c.indent);
    std::string got = blanked(testing::internal::GetCapturedStdout());
    EXPECT_EQ(got, c.out);
  }
  testing::internal::CaptureStdout();
  // A null item prints nothing at all, not even the address line.
  DumpCdr(nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(DumpCdr, NestedItemsIndentAndBadOffsetsAreSkipped) {
  std::vector<uint8_t> a = cdr(1, 0, 1, {}, bytesOf<int32_t>({5})), b = cdr(4, 1, 2, {2}, {'h', 'i'});
  // Offsets count from the start of the outer item. Its header, shape and three offsets take 16 +
  // 4 + 12 = 32 bytes, so the first nested item lies at 32 and the second, after another 32 bytes,
  // at 64.
  std::vector<uint8_t> outer = cdr(7, 1, 3, {3}, bytesOf<uint32_t>({32, 64, 4000}));  // the third points outside
  outer.insert(outer.end(), a.begin(), a.end());
  outer.insert(outer.end(), b.begin(), b.end());
  auto size = uint32_t(outer.size());
  // cdr() stored the size of the outer part alone, 32. It must become 96 to cover the nested
  // items, and 4000 still lies beyond it.
  std::memcpy(outer.data() + 4, &size, 4);
  testing::internal::CaptureStdout();
  DumpCdr(outer.data(), 0);
  std::string got = blanked(testing::internal::GetCapturedStdout());
  EXPECT_EQ(got,
            "address: @ nb: 96 nelm: 3 type: General   rank: 1 Shape: 3 Data:\n"
            "   address: @ nb: 32 nelm: 1 type: Integer   rank: 0 Data: 5\n"
            "   address: @ nb: 32 nelm: 2 type: Character rank: 1 Shape: 2 Data: hi\n"
            "\n");
}

// The message box of the missing fonts: its texts read, then closed.
std::u16string boxText;
// Runs as a timer callback while the message box waits for input inside LoadKaloFonts. It collects
// the caption and then each child's text, every one followed by "|", and finally dismisses the
// box.
void readBoxSoon(HWND, UINT, UINT_PTR id, DWORD) {
  // A timer without a window is identified by its id alone. Stopping it first keeps the callback
  // from running again for the same box.
  KillTimer(HWND{}, id);
  HWND box = GetActiveWindow();
  WCHAR buf[2048]{};
  GetWindowTextW(box, buf, 2048);
  boxText = std::u16string(buf) + u"|";
  for (HWND c = GetWindow(box, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
    GetWindowTextW(c, buf, 2048);
    boxText += buf;
    boxText += u"|";
  }
  // Return pressed and released closes the box; until then the call that showed it does not come
  // back.
  kalo::wl::injectKey(true, VK_RETURN, 0x1C, U'\r');
  kalo::wl::injectKey(false, VK_RETURN, 0x1C, 0);
}

TEST_F(Gui, MissingFontsWithoutTheirFolderAreNamedInAMessage) {
  mkdir((scratch.dir() + "/kalo").c_str(), 0700);
  // mkdir makes only the last directory of a path, so each level is created in turn.
  mkdir((scratch.dir() + "/kalo/2.0").c_str(), 0700);
  std::string install = scratch.dir() + "/nowhere/";
  // The temporary stream closes at the end of this statement, so the path is on disk before
  // LoadKaloFonts runs. It ends in a slash because the folder name is expected to be this text
  // with "Fonts" directly after it.
  std::ofstream(scratch.dir() + "/kalo/2.0/MainDirectory") << install;
  boxText.clear();
  // The timer has to be set beforehand, since the next call blocks for as long as the box is open.
  SetTimer(HWND{}, 0, 100, readBoxSoon);
  EXPECT_EQ(LoadKaloFonts(), 1);
  std::string got(boxText.begin(), boxText.end());  // ASCII apart from what is checked
  EXPECT_EQ(got.rfind("KALO Installation Error|", 0), 0u) << got;
  EXPECT_NE(got.find("Calculated KALO fonts folder name: " + install + "Fonts\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\n\tCourier KALO Bold"), std::string::npos) << got;
  EXPECT_NE(got.find("\n\tKALO Italic"), std::string::npos) << got;
  // With the folder there, the missing files are added for this process and no message comes.
  mkdir((install).c_str(), 0700);
  mkdir((install + "Fonts").c_str(), 0700);
  // No timer is set this time, so an unexpected message box would leave the call waiting instead
  // of returning 0.
  EXPECT_EQ(LoadKaloFonts(), 0);
}

TEST_F(Gui, TheSymbolHelpPopupShowsThePageAndIsMadeOnce) {
  ASSERT_EQ(RegisterAplClasses(), 0);
  HWND caller = child(u"Static", 0, 7);
  CreateRichEditHost(caller, 49, "Plus", u'+');
  HWND popup{};
  // The popup is a top-level window, so it is looked up among the desktop's children by its class
  // name.
  for (HWND t = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(t); t = GetWindow(t, GW_HWNDNEXT)) {
    WCHAR cls[64]{};
    GetClassNameW(t, cls, 64);
    if (std::u16string(cls) == u"RichEdit Parent Class") popup = t;
  }
  ASSERT_TRUE(IsWindow(popup));
  EXPECT_EQ(text(popup), u"Plus");
  HWND page = GetDlgItem(popup, 32776);
  std::u16string shown = text(page);
  EXPECT_NE(shown.find(u"Monadic: conjugate. Dyadic: addition.\r\n"), std::u16string::npos);
  // The keystroke in the active layout: KALO/PC types + with the key of -.
  EXPECT_NE(shown.find(u"Type it with \t-."), std::u16string::npos);
  EXPECT_EQ(shown.find(u"rtf"), std::u16string::npos);
  EXPECT_EQ(shown.find(u"Sans"), std::u16string::npos);  // the font table is no text
  // The property holds a plain number in place of a handle, so it is converted to an integer
  // before the comparison.
  EXPECT_GT(intptr_t(GetPropA(page, "KALO Property - RichEdit Height")), 0);
  // Another symbol reuses the popup; an id without a page shows nothing new.
  CreateRichEditHost(caller, 3, "Comma", u',');
  // The old handle showing the new title proves that the same window was used again.
  EXPECT_EQ(text(popup), u"Comma");
  CreateRichEditHost(caller, 12345, "None", u'x');
  EXPECT_EQ(text(popup), u"Comma");
  // Escape closes it, and the next request makes a new one.
  SendMessageW(page, WM_KEYDOWN, VK_ESCAPE, 0);
  // Lets messages posted while closing be handled before the window is checked.
  pump();
  EXPECT_FALSE(IsWindow(popup));
  CreateRichEditHost(caller, 50, "Star", u'*');
  bool again = false;
  for (HWND t = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(t); t = GetWindow(t, GW_HWNDNEXT))
    if (text(t) == u"Star") again = true, DestroyWindow(t);
  EXPECT_TRUE(again);
}

}  // namespace

// The character-cell text window headless, driven by processor 124's messages: formats and
// their validation, fields that wrap past column 80, typing in input and numeric fields, insert
// mode, tabbing, erasing, pushed and popped formats, colours, the cursor, closing while the
// program waits, and a golden of a coloured screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/cellwin.h"
#include "kalo/panekit.h"
#include "wl_test_kit.h"

namespace {

using namespace kalo::tw;

constexpr RECT kWork{0, 0, 1024, 728};  // a panel of 40 pixels below
constexpr uint8_t kShiftState = 1;

// The process set up as a program's: its display tables map the one-byte codes to glyphs.
bool processReady() {
  static bool ready = [] {
    char tmpl[] = "/tmp/kalo-cellwin-XXXXXX";
    setenv("XDG_CONFIG_HOME", mkdtemp(tmpl), 1);
    return InitializeProcess() == 0;
  }();
  return ready;
}

struct Screen {
  HWND w{};
  Screen() {
    EXPECT_TRUE(processReady());
    EXPECT_EQ(RegisterAplClasses(), 0);
    installTextProc();
    kalo::wl::setWorkArea(kWork);
    w = CreateWindowExW(0, u"KALO Text Class", u"cells", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, HWND{}, 0,
                        CodeDllInstance, nullptr);
    EXPECT_TRUE(uint32_t(w));
  }
  ~Screen() {
    DestroyWindow(w);
    kalo::wl::setWorkArea(RECT{});
  }
  LRESULT send(UINT m, WPARAM wp = 0, LPARAM lp = 0) const { return SendMessageW(w, m, wp, lp); }
  LRESULT format(std::vector<FieldDescriptor> fields) const {
    return send(TW_SETFORMAT, fields.size(), LPARAM(fields.data()));
  }
  int maxRows() const {
    int32_t rows = 0, columns = 0;
    send(TW_GETSCREENSIZE, WPARAM(&rows), LPARAM(&columns));
    return rows;
  }
  std::string screen() const {
    std::string s(size_t(maxRows()) * 80, '\0');
    send(TW_READSCREEN, WPARAM(s.data()));
    return s;
  }
  std::string row(int r) const { return screen().substr(size_t(r - 1) * 80, 80); }
  std::string field(int n) const {
    int32_t size = 0;
    send(TW_GETFIELDSIZE, WPARAM(n), LPARAM(&size));
    std::string s(size_t(size), '\0');
    send(TW_READFIELD, WPARAM(n), LPARAM(s.data()));
    return s;
  }
  void write(int n, const std::string& text) const {
    send(TW_WRITEFIELD, WPARAM(n) | (WPARAM(text.size()) << 16), LPARAM(text.data()));
  }
  void key(uint16_t code, uint8_t shift = 0) const {
    KeyRecord k{0, shift, 0, 0, code, 0};
    send(TW_KEYEVENT, WPARAM(&k));
  }
  void type(const std::string& text, bool insert = false) const {
    for (char c : text) {
      KeyRecord k{1, 0, 0, uint8_t(c), 0, insert ? 1u : 0u};
      send(TW_KEYEVENT, WPARAM(&k));
    }
  }
  std::vector<int32_t> cursor() const {
    std::vector<int32_t> c(3);
    send(TW_GETCURSOR, WPARAM(c.data()));
    return c;
  }
  LRESULT setCursor(int32_t field, int32_t row, int32_t column) const {
    int32_t c[3] = {field, row, column};
    return send(TW_SETCURSOR, WPARAM(c));
  }
  int fieldCount() const {
    int32_t n = 0;
    const FieldDescriptor* d = nullptr;
    send(TW_GETFORMAT, WPARAM(&n), LPARAM(&d));
    return n;
  }
};

TEST(CellWindow, StartsAsOneProtectedFieldOverTheRowsTheWorkAreaHolds) {
  Screen s;
  EXPECT_EQ(uintptr_t(GetPropA(s.w, "KALO Property - Window Type")), 5u);
  uint16_t cw = 0, ch = 0;
  s.send(TW_GETCELLSIZE, WPARAM(&cw), LPARAM(&ch));
  ASSERT_GT(ch, 0);
  RECT nc{0, 0, 0, 0};
  AdjustWindowRectEx(&nc, WS_OVERLAPPEDWINDOW | WS_VISIBLE, TRUE, 0);  // with its menu
  EXPECT_EQ(s.maxRows(), (kWork.bottom - (nc.bottom - nc.top)) / ch);
  int32_t n = 0;
  const FieldDescriptor* d = nullptr;
  s.send(TW_GETFORMAT, WPARAM(&n), LPARAM(&d));
  ASSERT_EQ(n, 1);
  EXPECT_EQ(d[0].row, 1);
  EXPECT_EQ(d[0].height, s.maxRows());
  EXPECT_EQ(d[0].width, 80);
  EXPECT_EQ(d[0].type, kFieldProtected);
  EXPECT_EQ(s.send(TW_GETDEFCOLOR), 1);
  RECT r;
  GetClientRect(s.w, &r);
  EXPECT_EQ(r.right, 80 * cw);
  EXPECT_EQ(r.bottom, std::max(25, s.maxRows()) * ch);

  // A small format still shows 25 rows.
  EXPECT_EQ(s.format({{2, 1, 1, 10, 0, 7}}), 0);
  GetClientRect(s.w, &r);
  EXPECT_EQ(r.bottom, 25 * ch);
}

TEST(CellWindow, AFormatThatFailsValidationChangesNothing) {
  Screen s;
  ASSERT_EQ(s.format({{1, 1, 1, 10, 0, 7}, {3, 1, 1, 10, 0, 7}}), 0);
  int rows = s.maxRows();
  struct Case {
    FieldDescriptor d;
    LRESULT rc;
  } const cases[] = {
      {{5, 1, 2, 81, 0, 7}, kTwOffScreen},
      {{5, 1, 1, 10, 4, 7}, kTwBadType},
      {{5, 1, 1, 10, -1, 7}, kTwBadType},
      {{5, 1, 1, 10, 0, 256}, kTwBadValue},
      {{-1, 1, 1, 10, 0, 7}, kTwOutOfRange},
      {{5, 1, -2, 10, 0, 7}, kTwOutOfRange},
      {{rows + 1, 1, 1, 10, 0, 7}, kTwOffScreen},
      {{5, 81, 1, 1, 0, 7}, kTwOffScreen},
      {{rows, 75, 1, 10, 0, 7}, kTwOffScreen},  // a wrapping one-row field past the last cell
      {{rows - 1, 1, 3, 10, 0, 7}, kTwOffScreen},
      {{rows, 71, 1, 10, 0, 7}, 0},  // ends on the last cell
      {{0, 0, 1, 10, 0, 7}, 0},      // not placed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.send(TW_PUSHFORMAT, 1, LPARAM(&c.d)), c.rc) << c.d.row << " " << c.d.column;
    if (c.rc == 0) s.send(TW_POPFORMAT, 1);
    EXPECT_EQ(s.format({{1, 1, 1, 10, 0, 7}, c.d}), c.rc);
    if (c.rc == 0) {
      ASSERT_EQ(s.format({{1, 1, 1, 10, 0, 7}, {3, 1, 1, 10, 0, 7}}), 0);
    }
    EXPECT_EQ(s.fieldCount(), 2);
  }
  FieldDescriptor d{2, 1, 1, 5, 0, 7};
  int32_t bad[] = {1, 3, 0};
  EXPECT_EQ(s.send(TW_REDEFINEFIELDS, WPARAM(bad), LPARAM(&d)), kTwNoField);
  EXPECT_EQ(s.send(TW_SETFIELDTYPE, 3, 0), kTwNoField);
  EXPECT_EQ(s.send(TW_SETFIELDTYPE, 1, 4), kTwBadType);
  EXPECT_EQ(s.send(TW_SETFIELDCOLOR, 1, 256), kTwBadValue);
  EXPECT_EQ(s.send(TW_SETDEFCOLOR, 256), kTwBadValue);
  EXPECT_EQ(s.send(TW_READFIELD, 0, 0), kTwNoField);
}

TEST(CellWindow, AOneRowFieldWiderThanItsRowRunsOnIntoTheNextAndTypingFollowsIt) {
  Screen s;
  ASSERT_EQ(s.format({{1, 75, 1, 10, 0, 7}}), 0);
  s.write(1, "abcdefghijKL");  // longer than the field: cut to its ten cells
  EXPECT_EQ(s.row(1).substr(74), "abcdef");
  EXPECT_EQ(s.row(2).substr(0, 5), "ghij ");
  EXPECT_EQ(s.field(1), "abcdefghij");

  ASSERT_EQ(s.setCursor(1, 1, 5), 0);  // column 79 of row 1
  EXPECT_EQ(s.cursor(), (std::vector<int32_t>{1, 1, 5}));
  s.type("XYZ");
  EXPECT_EQ(s.field(1), "abcdXYZhij");
  EXPECT_EQ(s.cursor(), (std::vector<int32_t>{1, 1, 8}));  // now on row 2, column 2
  s.setCursor(0, 2, 2);
  EXPECT_EQ(s.cursor(), (std::vector<int32_t>{1, 1, 8}));  // the same cell, seen as the field's

  EXPECT_EQ(s.setCursor(0, s.maxRows() + 1, 1), kTwOutOfRange);
  EXPECT_EQ(s.setCursor(0, 1, 81), kTwOutOfRange);
  EXPECT_EQ(s.setCursor(2, 1, 1), kTwNoPlace);
  EXPECT_EQ(s.setCursor(1, 2, 1), kTwOutOfRange);
  EXPECT_EQ(s.setCursor(1, 1, 11), kTwOutOfRange);
  s.setCursor(0, 10, 10);
  EXPECT_EQ(s.cursor(), (std::vector<int32_t>{0, 10, 10}));
}

TEST(CellWindow, ANumericFieldTakesOnlyNumberCharactersAndProtectedCellsTakeNothing) {
  Screen s;
  ASSERT_EQ(s.format({{1, 1, 1, 10, kFieldNumeric, 7}, {2, 1, 1, 10, kFieldProtectedStop, 7}}), 0);
  s.setCursor(1, 1, 1);
  s.type("x1E");
  s.type(std::string(1, char(253)));  // the high minus
  s.type("j r+");
  EXPECT_EQ(s.field(1), std::string("1E\xFDjr+    ", 10));
  s.setCursor(2, 1, 1);
  s.type("7");
  EXPECT_EQ(s.field(2), std::string(10, ' '));
}

TEST(CellWindow, InsertModeShiftsTheFieldAndRefusesAFullOne) {
  Screen s;
  ASSERT_EQ(s.format({{1, 1, 1, 5, 0, 7}, {1, 10, 1, 5, 0, 7}}), 0);
  s.write(1, "abc");
  s.setCursor(1, 1, 1);
  s.type("X", true);
  EXPECT_EQ(s.field(1), "Xabc ");
  s.type("Y", true);
  EXPECT_EQ(s.field(1), "XYabc");
  s.type("Z", true);  // full: a beep, nothing moves
  EXPECT_EQ(s.field(1), "XYabc");
  EXPECT_EQ(s.cursor(), (std::vector<int32_t>{1, 1, 3}));
  // Overtype to the field's end goes on to the next input field.
  s.type("123");
  EXPECT_EQ(s.field(1), "XY123");
  EXPECT_EQ(s.cursor(), (std::vector<int32_t>{2, 1, 1}));
}

TEST(CellWindow, TabAndBackTabMoveBetweenStopsWrappingRoundTheScreen) {
  Screen s;
  ASSERT_EQ(s.format({{3, 5, 1, 4, 0, 7},
                      {5, 1, 1, 4, kFieldProtected, 7},
                      {5, 20, 1, 4, kFieldProtectedStop, 7},
                      {10, 2, 2, 3, 1, 7}}),
            0);
  s.setCursor(4, 2, 2);
  struct Step {
    uint8_t shift;
    std::vector<int32_t> at;
  } const steps[] = {
      {0, {1, 1, 1}},            // from the last input field to the screen's first
      {0, {3, 1, 1}},            // the protected stop, not the protected field
      {0, {4, 1, 1}},            //
      {kShiftState, {3, 1, 4}},  // back tab: the nearest stop cell before the cursor
      {kShiftState, {3, 1, 3}},
  };
  for (const auto& st : steps) {
    s.key(kKeyTab, st.shift);
    EXPECT_EQ(s.cursor(), st.at);
  }
  s.setCursor(1, 1, 1);
  s.key(kKeyTab, kShiftState);
  EXPECT_EQ(s.cursor(), (std::vector<int32_t>{4, 2, 3}));  // wraps from the first cell to the last
  s.key(kKeyTab, 2);                                       // Ctrl+Tab does nothing
  EXPECT_EQ(s.cursor(), (std::vector<int32_t>{4, 2, 3}));
}

TEST(CellWindow, CursorKeysWrapAtTheEdgesOfTheRowsInUse) {
  Screen s;
  ASSERT_EQ(s.format({{20, 40, 1, 5, 0, 7}}), 0);  // 25 rows in use
  struct Step {
    uint16_t key;
    int32_t row, column;
  } const steps[] = {
      {kKeyLeft, 25, 80}, {kKeyRight, 1, 1}, {kKeyUp, 25, 1}, {kKeyDown, 1, 1}, {kKeyDown, 2, 1}, {kKeyRight, 2, 2},
  };
  s.setCursor(0, 1, 1);
  for (const auto& st : steps) {
    s.key(st.key);
    EXPECT_EQ(s.cursor(), (std::vector<int32_t>{0, st.row, st.column})) << st.key;
  }
}

TEST(CellWindow, DeleteBackspaceAndCtrlEndHomeEditTheFieldAndMarkIt) {
  Screen s;
  ASSERT_EQ(s.format({{2, 1, 1, 8, 0, 7}}), 0);
  s.write(1, "abcdefgh");
  s.setCursor(1, 1, 3);
  s.key(kKeyDelete);
  EXPECT_EQ(s.field(1), "abdefgh ");
  s.key(kKeyBackspace);
  EXPECT_EQ(s.field(1), "adefgh  ");
  EXPECT_EQ(s.cursor(), (std::vector<int32_t>{1, 1, 2}));
  s.key(kKeyEnd);  // without Ctrl: nothing
  EXPECT_EQ(s.field(1), "adefgh  ");
  s.setCursor(1, 1, 5);
  s.key(kKeyEnd, 2);
  EXPECT_EQ(s.field(1), "adef    ");
  s.setCursor(1, 1, 2);
  s.key(kKeyHome, 2);
  EXPECT_EQ(s.field(1), "  ef    ");
  // Backspace from the field's first cell leaves the field: nothing deleted there.
  s.setCursor(1, 1, 1);
  s.key(kKeyBackspace);
  EXPECT_EQ(s.cursor(), (std::vector<int32_t>{0, 1, 80}));
  EXPECT_EQ(s.field(1), "  ef    ");
  s.key(kKeyInsert);
  EXPECT_TRUE(GetPropA(s.w, "KALO Property - Insert"));
  s.key(kKeyInsert);
  EXPECT_FALSE(GetPropA(s.w, "KALO Property - Insert"));
}

TEST(CellWindow, APushedFormatKeepsTheScreenAndAPopBringsTheOldFieldsBack) {
  Screen s;
  ASSERT_EQ(s.format({{1, 1, 1, 6, 0, 7}}), 0);
  s.write(1, "first");
  s.send(TW_SETHIGHLIGHT, 1);
  FieldDescriptor next[] = {{3, 1, 1, 6, 0, 0x1F}, {30, 1, 1, 4, 0, 7}};
  ASSERT_EQ(s.send(TW_PUSHFORMAT, 2, LPARAM(next)), 0);
  EXPECT_EQ(s.fieldCount(), 2);
  EXPECT_EQ(s.row(1).substr(0, 6), "first ");  // still on the screen
  EXPECT_EQ(s.send(TW_GETHIGHLIGHT), 0);
  s.write(1, "second");
  EXPECT_EQ(s.row(3).substr(0, 6), "second");
  ASSERT_EQ(s.send(TW_POPFORMAT, 1), 0);
  EXPECT_EQ(s.fieldCount(), 1);
  EXPECT_EQ(s.field(1), "first ");
  EXPECT_EQ(s.row(3).substr(0, 6), "      ");
  EXPECT_EQ(s.send(TW_GETHIGHLIGHT), 1);
  EXPECT_EQ(s.send(TW_POPFORMAT, 3), 0);  // more than were pushed: the format stays
  EXPECT_EQ(s.fieldCount(), 1);
}

TEST(CellWindow, RedefinedFieldsGiveUpTheirOldCells) {
  Screen s;
  ASSERT_EQ(s.format({{1, 1, 1, 5, 0, 7}, {2, 1, 1, 5, 0, 7}}), 0);
  FieldDescriptor moved{4, 10, 1, 3, kFieldNumeric, 0x2E};
  int32_t list[] = {1, 0};
  ASSERT_EQ(s.send(TW_REDEFINEFIELDS, WPARAM(list), LPARAM(&moved)), 0);
  s.setCursor(0, 1, 1);
  s.type("a");
  EXPECT_EQ(s.row(1).substr(0, 5), "     ");  // row 1 is protected now
  s.setCursor(1, 1, 1);
  s.type("12");
  EXPECT_EQ(s.field(1), "12 ");
  std::vector<uint8_t> colors(3);
  s.send(TW_GETCELLCOLORS, 1, LPARAM(colors.data()));
  EXPECT_EQ(colors, (std::vector<uint8_t>{0x2E, 0x2E, 0x2E}));
}

TEST(CellWindow, CellColoursAreSetAndReadInFieldOrder) {
  Screen s;
  ASSERT_EQ(s.format({{1, 78, 1, 4, 0, 7}}), 0);
  int32_t set[] = {-1, 0x40, 0x0F, -1};
  ASSERT_EQ(s.send(TW_SETCELLCOLORS, 1, LPARAM(set)), 0);
  std::vector<uint8_t> colors(4);
  s.send(TW_GETCELLCOLORS, 1, LPARAM(colors.data()));
  EXPECT_EQ(colors, (std::vector<uint8_t>{7, 0x40, 0x0F, 7}));
  int32_t bad[] = {1, 2, 300, 4};
  EXPECT_EQ(s.send(TW_SETCELLCOLORS, 1, LPARAM(bad)), kTwBadValue);
  s.send(TW_GETCELLCOLORS, 1, LPARAM(colors.data()));
  EXPECT_EQ(colors, (std::vector<uint8_t>{7, 0x40, 0x0F, 7}));  // nothing changed
  ASSERT_EQ(s.send(TW_SETDEFCOLOR, 0x70), 0);
  EXPECT_EQ(s.send(TW_GETDEFCOLOR), 0x70);
  ASSERT_EQ(s.send(TW_SETFIELDCOLOR, 1, 0x1E), 0);
  s.send(TW_GETCELLCOLORS, 1, LPARAM(colors.data()));
  EXPECT_EQ(colors, (std::vector<uint8_t>{0x1E, 0x1E, 0x1E, 0x1E}));
}

TEST(CellWindow, KeysAreQueuedForTheProgramAndClosingWhileItWaitsOnlyHides) {
  Screen s;
  static int told = 0;
  WNDCLASSEXW wc{sizeof wc,
                 0,
                 [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                   if (m == WM_INPUTQUEUED) ++told;
                   return DefWindowProcW(w, m, wp, lp);
                 },
                 0,
                 0,
                 nullptr,
                 nullptr,
                 nullptr,
                 HBRUSH{},
                 nullptr,
                 u"Cell Waiter",
                 nullptr};
  RegisterClassExW(&wc);
  HWND waiter = CreateWindowExW(0, u"Cell Waiter", u"", 0, 0, 0, 1, 1, HWND{}, 0, nullptr, nullptr);
  SetPropA(s.w, "KALO Property - Waiting Window", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(waiter))));
  SendMessageW(s.w, WM_CHAR, 'a', 1);
  SendMessageW(s.w, WM_KEYDOWN, VK_TAB, 1);
  pumpAll();
  EXPECT_EQ(told, 2);
  uintptr_t queued = 0;
  ASSERT_EQ(PopFifo(s.w, &queued, "KALO Property - Input Queue"), 0);
  auto* k = reinterpret_cast<KeyRecord*>(queued);
  EXPECT_EQ(k->kind, 1);
  free(k);
  ASSERT_EQ(PopFifo(s.w, &queued, "KALO Property - Input Queue"), 0);
  k = reinterpret_cast<KeyRecord*>(queued);
  EXPECT_EQ(k->kind, 0);
  EXPECT_EQ(k->function, kKeyTab);
  free(k);

  SendMessageW(s.w, WM_SYSCOMMAND, 0xF060, 0);
  EXPECT_TRUE(IsWindow(s.w));
  EXPECT_FALSE(IsWindowVisible(s.w));
  EXPECT_FALSE(GetPropA(s.w, "KALO Property - Waiting Window"));
  DestroyWindow(waiter);
}

TEST(CellWindow, Golden) {
  Screen s;
  ASSERT_EQ(s.format({{1, 1, 1, 80, kFieldProtected, 0x1F},
                      {3, 2, 1, 12, kFieldProtected, 0x07},
                      {3, 15, 1, 20, kFieldInput, 0x70},
                      {4, 2, 1, 12, kFieldProtected, 0x07},
                      {4, 15, 1, 8, kFieldNumeric, 0x70},
                      {6, 2, 2, 30, kFieldProtectedStop, 0x4E}}),
            0);
  s.send(TW_SETDEFCOLOR, 0x07);
  s.write(1, " ACCOUNTS                                                           page 1");
  s.write(2, "Name:");
  s.write(3, "Smith");
  s.write(4, "Balance:");
  s.write(5, std::string("\xFD") + "12.50");
  s.write(6, "Warning: the account is overdrawn and will be closed.");
  s.send(TW_SETHIGHLIGHT, 1);
  s.setCursor(3, 1, 6);
  s.send(TW_REFRESH);
  pumpAll();
  expectGolden(s.w, "textwin_cellwin");
}

}  // namespace

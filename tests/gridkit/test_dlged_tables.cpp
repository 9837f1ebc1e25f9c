// The dialog editor's vocabulary: the kind of a live window, the kind rows with their events,
// the rows new controls come from, the next control id, and the clipboard block's checks.
#include <cstring>
#include <string>

#include "dt_craft.h"
#include "kalo/dlged.h"
#include "kalo/dlgtpl.h"
#include "kalo/panekit.h"
#include "wl_test_kit.h"

namespace {

using namespace kalo::dlged;

// Windows are created for real, so process, thread and GUI set-up and class registration run once
// for the suite, before any test makes a window. Each test then gets its own host, and destroying
// that host in TearDown takes any child still on it along.
struct EditorTables : ::testing::Test {
  HWND host{};
  static void SetUpTestSuite() {
    ASSERT_EQ(InitializeProcess(), 0);
    ASSERT_EQ(InitializeThread(), 0);
    InitializeGuiEnvironment();
    RegisterAplClasses();
  }
  void SetUp() override {
    host = CreateWindowExW(0, u"static", u"", WS_POPUP, 0, 0, 300, 200, HWND{}, 0, HINSTANCE{}, nullptr);
  }
  void TearDown() override { DestroyWindow(host); }
  // For a child window the menu argument carries the control id. Going through uint32_t first
  // keeps a negative id from being sign-extended to 64 bits.
  HWND child(const char16_t* cls, DWORD style, int id = 0) {
    return CreateWindowExW(0, cls, u"", WS_CHILD | style, 0, 0, 20, 20, host, UINT_PTR(uint32_t(id)), HINSTANCE{},
                           nullptr);
  }
};

TEST_F(EditorTables, KindOfALiveWindow) {
  struct Case {
    const char16_t* cls;
    DWORD style;
    // Value for the owner-draw property; 0 means the property is not set at all, and an
    // owner-drawn static is then expected to count as text.
    uintptr_t ownerDraw;
    int kind;
  } const cases[] = {
      {u"Button", BS_AUTO3STATE, 0, kCheckBox},
      {u"Button", BS_GROUPBOX, 0, kGroupBox},
      {u"Button", BS_AUTORADIOBUTTON, 0, kRadioButton},
      {u"Button", BS_DEFPUSHBUTTON, 0, kPushButton},
      {u"static", SS_OWNERDRAW, 9, kFrame},
      {u"static", SS_OWNERDRAW, 6, kRectangle},
      {u"static", SS_OWNERDRAW, 0, kText},
      {u"static", SS_CENTER, 0, kText},
      {u"edit", ES_MULTILINE, 0, kEntryField},
      {u"edit", ES_MULTILINE | 0x1000, 0, kMle},
      {u"ScrollBar", SBS_VERT, 0, kVScroll},
      {u"ScrollBar", 0, 0, kHScroll},
      {u"SysDateTimePick32", 9, 0, kTime},
      {u"SysDateTimePick32", 4, 0, kDate},
      {u"ComboBox", CBS_DROPDOWN, 0, kComboBox},
      {u"ListBox", 0, 0, kListBox},
      {u"KALO User Defined Class", 0, 0, kUserDefined},
      {u"KALO Spin Button Unicode Class", 0, 0, -1},
  };
  for (const Case& c : cases) {
    HWND w = child(c.cls, c.style);
    ASSERT_TRUE(uint32_t(w)) << std::string(c.cls, c.cls + std::char_traits<char16_t>::length(c.cls));
    // The property has to be on the window before the kind is asked for: the three SS_OWNERDRAW
    // rows differ in nothing else.
    if (c.ownerDraw) SetPropW(w, u"KALO Property - Owner draw", HANDLE(c.ownerDraw));
    EXPECT_EQ(GetControlKind(w), c.kind) << int(c.style);
    RemovePropW(w, u"KALO Property - Owner draw");
    DestroyWindow(w);
  }
}

TEST_F(EditorTables, KindRowsCarryTheirEventsAndDefaults) {
  // Gives the name of the row marked default, else the first row's name, else an empty string. A
  // row with code 0 ends the table, and a kind without events has a null table.
  auto first = [](int kind) -> std::string {
    const KindEvent* e = kindRow(kind).events;
    for (const KindEvent* r = e; r && r->code; ++r)
      if (r->isDefault) return r->name;
    return e && e->code ? e->name : "";
  };
  EXPECT_EQ(first(kListBox), "Enter or double click");
  EXPECT_EQ(first(kGrid), "Begin edit");  // no default: the first row
  EXPECT_EQ(first(kDialog), "Close");
  EXPECT_EQ(first(kPushButton), "Command");
  for (int k : {kFrame, kGroupBox, kProgress, kRectangle, kText}) EXPECT_EQ(kindRow(k).events, nullptr) << k;
  // These compare addresses, so the two kinds must share one table; an equal copy would fail.
  EXPECT_EQ(kindRow(kCheckBox).events, kindRow(kRadioButton).events);
  EXPECT_EQ(kindRow(kDate).events, kindRow(kTime).events);
  EXPECT_STREQ(kindRow(kMle).name, "Multiple Line Entry Field");
  EXPECT_EQ(kindRow(kDialog).pairCount, 8);
  EXPECT_EQ(kindRow(kCheckBox).pairs[2].item, 1031);  // the group box before the tab stop
  const CreateRow& push = createRow(kPushButton);
  EXPECT_STREQ(push.text, "Button");
  EXPECT_EQ(push.cx, 40);
  EXPECT_EQ(push.cy, 14);
}

// Gaps are not filled: with children 101 and 205 the next id is 206, not 102. The dialog's own id
// counts too, so with both children gone 100 gives 101, while a host with neither gives 1.
TEST_F(EditorTables, NextControlIdIsOneAboveTheHighest) {
  EXPECT_EQ(nextControlId(host), 1);
  SetPropW(host, u"KALO Property - Dialog Id", HANDLE(uintptr_t(100)));
  HWND a = child(u"Button", 0, 101), b = child(u"Button", 0, 205);
  EXPECT_EQ(nextControlId(host), 206);
  DestroyWindow(a);
  DestroyWindow(b);
  EXPECT_EQ(nextControlId(host), 101);
  RemovePropW(host, u"KALO Property - Dialog Id");
}

TEST_F(EditorTables, ClipboardBlocksAreCheckedBeforeUse) {
  dtc::Craft c;
  c.add(3, 0x80000000u, 1, "B");
  dtc::Bytes t = c.bytes();
  std::vector<uint8_t> block = makeClipBlock(false, t.data(), uint32_t(t.size()));
  ClipBlock out;
  ASSERT_TRUE(readClipBlock(block.data(), block.size(), &out));
  EXPECT_FALSE(out.whole);
  EXPECT_EQ(out.tmpl, t);
  std::vector<uint8_t> whole = makeClipBlock(true, t.data(), uint32_t(t.size()));
  ASSERT_TRUE(readClipBlock(whole.data(), whole.size(), &out));
  EXPECT_TRUE(out.whole);

  // Shared by all the refused reads below, so the last check shows that none of them stored a
  // template.
  ClipBlock untouched;
  EXPECT_FALSE(readClipBlock(block.data(), 7, &untouched));                 // shorter than its words
  EXPECT_FALSE(readClipBlock(block.data(), block.size() - 1, &untouched));  // n past the block
  std::vector<uint8_t> bad = block;
  // Two 4-byte words come before the template, so this is byte 62 of the block and byte 54 of the
  // template: 14, then 30, then 10 into the control's entry.
  bad[8 + 14 + 30 + 10] = 0xF0;  // the control's text offset past the template
  EXPECT_FALSE(readClipBlock(bad.data(), bad.size(), &untouched));
  std::vector<uint8_t> lying = block;
  // Only the low byte of n changes. The block still holds more than n bytes, so a bounds check
  // alone would let this through.
  lying[4] = uint8_t(lying[4] - 2);  // n two short: the template's own length word disagrees
  EXPECT_FALSE(readClipBlock(lying.data(), lying.size(), &untouched));
  EXPECT_TRUE(untouched.tmpl.empty());
}

}  // namespace

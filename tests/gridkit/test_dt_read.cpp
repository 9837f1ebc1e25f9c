// Dialog templates as the reader sees them: crafted blocks accepted or refused (silently or with
// exactly one message), offsets and lengths pointing outside the block turned away, and the
// translation of each kind's style bits.
#include <gtest/gtest.h>

#include <cstring>

#include "dt_craft.h"
#include "kalo/dlgtpl.h"
#include "kalo/wl_commctrl.h"

namespace {

using namespace kalo::dt;
using dtc::Bytes;
using dtc::Craft;

// Filled by record(), which is a plain function and so can be handed to setMessageSink. It holds
// meaningful contents only while a Said is alive, because the Said constructor both installs
// record() and empties the list.
std::vector<std::string> gSaid;
void record(const char* text) { gSaid.emplace_back(text); }

// Scope guard for the message sink: setMessageSink hands back the previous sink, which the
// destructor puts back, also when an ASSERT leaves the test early. Declaring a new one for each
// table row keeps one row's messages out of the next row's count.
struct Said {
  MessageSink old;
  Said() : old(setMessageSink(record)) { gSaid.clear(); }
  ~Said() { setMessageSink(old); }
};

// Takes the block by value, so the caller's bytes stay as they were and a whole table of variants
// can be made from one good block.
Bytes withWord(Bytes b, size_t at, uint16_t v) {
  dtc::put16(b, at, v);
  return b;
}

Bytes font(const std::string& text) { return dtc::str(text); }

TEST(DialogTemplateReader, AcceptsAndRefusesCraftedBlocks) {
  // A refusal with a null message must be silent: the loop below then fails on anything reported.
  // Malformed layout is refused silently, while a readable template that asks for something
  // unsupported or unconvertible is refused with a message.
  struct Case {
    const char* what;
    Bytes bytes;
    int accepted;
    const char* message;  // a part of the one message shown; null: none
  };
  Craft plain;
  Bytes minimal = plain.bytes();
  // The 44 bytes are a 14-byte header and one 30-byte item record. The offsets patched below rest
  // on this: 14 + n is a field of item 0, and 44 + n is a field of item 1 when there is one.
  ASSERT_EQ(minimal.size(), 44u);

  // Puts a single parameter on the frame, so the result of the case depends on that parameter's id
  // and value alone.
  auto frameParam = [](uint32_t id, Bytes v) {
    Craft c;
    c.frame().params.push_back({id, std::move(v)});
    return c.bytes();
  };
  auto control = [](uint16_t kind, uint32_t style) {
    Craft c;
    c.add(kind, style, 10, "x");
    return c.bytes();
  };
  Craft cp;
  cp.codePage = 9999;
  Craft cp1252;
  cp1252.codePage = 1252;
  // 0xE9 is one whole character in code page 1252, but as UTF-8 it would be the start of a
  // sequence that never finishes. The row therefore passes only if the template's own code page is
  // used for the check.
  cp1252.frame().text = "Caf\xe9";
  Craft badUtf8;
  // Neither 0xFF nor 0xFE can occur in UTF-8, and a Craft left at its default code page is checked
  // as 65001.
  badUtf8.frame().text = "\xff\xfe";
  Craft badName;
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it. The control's own text is fine,
  // so the refusal has to come from the parameter.
  badName.add(6, 0, 3, "ok").params.push_back({34498, dtc::str("\xc3")});
  Craft badEvent;
  // The value starts with a 32-bit byte count, here 2, and exactly two bytes follow. The count is
  // right, so this reaches the conversion check instead of failing as a length error.
  dtc::Bytes ev = dtc::u32(2);
  ev.push_back(0xE2), ev.push_back(0x8D);  // a character cut short
  badEvent.add(3, 0, 3, "ok").params.push_back({33769, ev});
  Craft named;
  named.add(3, 0x80000000u, 1, "OK").className = "MyClass";
  Craft status;
  status.add(3, 0, 1);
  Bytes statusBytes = status.bytes();
  dtc::put16(statusBytes, 44, 1);  // the control's status word
  Craft nested;
  nested.add(3, 0, 1);
  Bytes nestedBytes = nested.bytes();
  dtc::put16(nestedBytes, 44 + 2, 1);  // a control with a child

  // Neighbouring rows mark both sides of a limit: 43 bytes against 44, flags 0x3 (both permitted
  // bits) against 0x4, a font size of one digit against five. For kind 5 the low style bits
  // decide: 3 and 4 are reported as an icon and a bitmap, while 2, a group box, is accepted.
  const Case cases[] = {
      {"43 bytes", Bytes(minimal.begin(), minimal.end() - 1), 0, nullptr},
      {"44 bytes, a frame and no controls", minimal, 1, nullptr},
      {"length word differs", withWord(minimal, 0, 45), 0, nullptr},
      {"type not 0", withWord(minimal, 2, 1), 0, nullptr},
      {"first item not at 14", withWord(minimal, 6, 16), 0, nullptr},
      {"a flag above 0x2", withWord(minimal, 8, 4), 0, nullptr},
      {"frame flags 0x3", withWord(minimal, 8, 3), 1, nullptr},
      {"code page not installed", cp.bytes(), 0, "codepage 9999. This codepage is not supported"},
      {"code page 1252", cp1252.bytes(), 1, nullptr},
      {"text the code page cannot convert", badUtf8.bytes(), 0, "codepage 65001"},
      {"a name the code page cannot convert", badName.bytes(), 0, "codepage 65001"},
      {"an event text the code page cannot convert", badEvent.bytes(), 0, "codepage 65001"},
      {"item 0 not a frame", withWord(minimal, 14 + 6, 3), 0, nullptr},
      {"item 0 status", withWord(minimal, 14, 1), 0, nullptr},
      {"frame font with five digits", frameParam(15, font("12345.Helv")), 0, nullptr},
      {"frame font starting with its dot", frameParam(15, font(".Helv")), 0, nullptr},
      {"frame font with one digit", frameParam(15, font("8.Helv")), 1, nullptr},
      {"frame style of length 2", frameParam(34472, {1, 0}), 0, nullptr},
      {"frame style of length 4", frameParam(34472, dtc::u32(1)), 1, nullptr},
      {"list-view style of length 3", frameParam(34471, {1, 0, 0}), 0, nullptr},
      {"kind 9", control(9, 0), 0, "contains a Title Bar control. These are not supported in KALO for Windows."},
      {"kind 300", control(300, 0), 0, "contains a unknown type control"},
      {"kind 4", control(4, 0), 0, "unknown type"},
      {"kind 79", control(79, 0), 0, "Multimedia Graphic"},
      {"static icon", control(5, 3), 0, "contains a Icon control"},
      {"static bitmap", control(5, 4), 0, "contains a Bitmap control"},
      {"static group box", control(5, 2), 1, nullptr},
      {"user-defined class", named.bytes(), 0, "contains a User Defined control"},
      {"control status", statusBytes, 0, nullptr},
      {"nested control", nestedBytes, 0, nullptr},
  };
  for (const Case& c : cases) {
    Said said;
    EXPECT_EQ(IsDlgTemplate(uint32_t(c.bytes.size()), c.bytes.data()), c.accepted) << c.what;
    if (c.message) {
      // This has to be an ASSERT, since the next line indexes gSaid[0]. A failure here ends the
      // whole test, so later rows are not tried.
      ASSERT_EQ(gSaid.size(), 1u) << c.what;
      EXPECT_NE(gSaid[0].find(c.message), std::string::npos) << c.what << ": " << gSaid[0];
    } else {
      EXPECT_TRUE(gSaid.empty()) << c.what << ": " << (gSaid.empty() ? "" : gSaid[0]);
    }
  }
}

// Every offset, length and count that leads outside the block is refused with the damage
// message, and nothing past the block is read (the block is copied to its exact size).
TEST(DialogTemplateReader, TurnsAwayPartsOutsideTheBlock) {
  // Here each refusal must speak: part is the piece of the message that names the damaged field
  // and its item number, so a refusal for some other reason does not pass.
  struct Case {
    const char* what;
    Bytes bytes;
    const char* part;
  };
  Craft two;
  two.add(3, 0x80000000u, 1, "OK");
  Bytes good = two.bytes();
  // Evaluates to 44. Within an item record the cases below patch the class name offset at +6, the
  // text length at +8, the text offset at +10 and the parameter block offset at +26.
  size_t ctl = 14 + 30;  // item 1

  // The frame claims five controls, but the block ends right after the frame's own record.
  Bytes manyControls = withWord(Craft{}.bytes(), 14 + 2, 5);
  // The two-byte text "OK" now starts at the last byte of the block, so its second byte falls
  // outside. The next case leaves the offset good and makes the length too large instead.
  Bytes textPast = withWord(good, ctl + 10, uint16_t(good.size() - 1));
  Bytes textLong = withWord(good, ctl + 8, 500);
  // Only two bytes remain from this offset to the end, too few for the 32-bit length that opens a
  // parameter block.
  Bytes paramsAt = withWord(good, ctl + 26, uint16_t(good.size() - 2));

  Craft p;
  p.add(3, 0, 1).params.push_back({1, dtc::u32(0xFF)});
  Bytes blockLong = p.bytes();
  // The block's position is read back from the item record, low byte first; the shift binds
  // tighter than the or, so bytes 2E 01 give 0x2E + 0x100 = 302. Overwriting the length found
  // there with 4000 makes the block run far past the end.
  dtc::put32(blockLong, size_t(blockLong[ctl + 26] | blockLong[ctl + 27] << 8), 4000);
  Bytes entryLong = p.bytes();
  // Eight bytes in is the first entry's length, after the parameter block's own length. The outer
  // length stays correct, so checking that one alone would miss this.
  dtc::put32(entryLong, size_t(entryLong[ctl + 26] | entryLong[ctl + 27] << 8) + 8, 100);

  Craft slider;
  slider.add(38, 0, 1).data = {12, 0, 0, 0, 5, 0};  // 6 of its 12 bytes
  Craft grid;
  // The first word gives the size of the data, 10, and one byte less is supplied.
  grid.add(278, 0, 1).data = {10, 0, 3, 0, 0, 0, 4, 0, 0};  // 9 of its 10 bytes
  Craft frameData;
  // The frame's control data is a 32-bit word, and only half of it is present.
  frameData.frame().data = {1, 0};

  Craft eventText;
  // The count promises 20 bytes of event text and one follows, so the length inside the value
  // needs its own check.
  Bytes ev = dtc::u32(20);
  ev.push_back('a');
  eventText.add(3, 0, 1).params.push_back({33769, ev});
  Craft eventCdr;
  // All ones in place of a text length says that a CDR follows. The CDR's size field at its offset
  // 4 then claims 64 bytes.
  Bytes ec = dtc::u32(0xFFFFFFFFu);
  Bytes junk(16, 0);
  junk[0] = 0x20, junk[1] = 0x20, junk[4] = 64;  // a CDR claiming 64 bytes in 16
  ec.insert(ec.end(), junk.begin(), junk.end());
  eventCdr.add(3, 0, 1).params.push_back({33769, ec});

  Craft cls;
  cls.add(3, 0, 1).className = "Abc";
  Bytes classPast = cls.bytes();
  // An offset equal to the block size points just past the last byte, the smallest offset that is
  // already outside.
  dtc::put16(classPast, ctl + 6, uint16_t(classPast.size()));

  const Case cases[] = {
      {"control count", manyControls, "control count of item 0"},
      {"text offset", textPast, "text of item 1"},
      {"text length", textLong, "text of item 1"},
      {"parameter block offset", paramsAt, "presentation parameters of item 1"},
      {"parameter block length", blockLong, "presentation parameters of item 1"},
      {"parameter entry length", entryLong, "presentation parameters of item 1"},
      {"slider control data", slider.bytes(), "control data of item 1"},
      {"grid control data", grid.bytes(), "control data of item 1"},
      {"frame control word", frameData.bytes(), "control data of item 0"},
      {"event text length", eventText.bytes(), "presentation parameters of item 1"},
      {"event CDR size", eventCdr.bytes(), "presentation parameters of item 1"},
      {"class name offset", classPast, "class name of item 1"},
  };
  for (const Case& c : cases) {
    Said said;
    std::vector<uint8_t> exact(c.bytes);  // ASan sees a read past the end
    EXPECT_EQ(IsDlgTemplate(uint32_t(exact.size()), exact.data()), 0) << c.what;
    ASSERT_EQ(gSaid.size(), 1u) << c.what;
    EXPECT_NE(gSaid[0].find("Dialog template is damaged"), std::string::npos) << c.what;
    EXPECT_NE(gSaid[0].find(c.part), std::string::npos) << c.what << ": " << gSaid[0];
  }
}

TEST(DialogTemplateReader, ReadsItemsTextsAndParameters) {
  Craft c;
  c.codePage = 1252;
  c.focus = 0xFFFF;
  c.frame().text = "Caf\xe9";
  c.frame().cx = 200, c.frame().cy = 100;
  auto& b = c.add(6, 0x88020008u, 7, "hello");
  b.x = 10, b.y = 20;
  b.params.push_back({34498, dtc::str("Total")});
  b.params.push_back({1, dtc::u32(0x00112233)});
  Bytes bytes = c.bytes();
  Template t;
  std::string msg;
  // An ASSERT, because the lines below index into t.items. On failure msg is printed as the
  // reason.
  ASSERT_EQ(readTemplate(bytes.data(), bytes.size(), &t, &msg), Check::ok) << msg;
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_EQ(t.focus, 0xFFFF);
  EXPECT_EQ(t.items[0].text, "Caf\xe9");
  std::u16string wide;
  // The reader leaves item text as bytes in the template's code page; textToWide is a separate
  // step that needs t.codePage to turn 0xE9 into é.
  ASSERT_TRUE(textToWide(t.items[0].text, t.codePage, &wide));
  EXPECT_EQ(wide, u"Café");
  const Item& e = t.items[1];
  EXPECT_EQ(e.text, "hello");
  EXPECT_EQ(e.kindOrClass, 6);
  EXPECT_EQ(e.x, 10);
  EXPECT_EQ(e.y, 20);
  EXPECT_EQ(e.id, 7);
  ASSERT_EQ(e.params.size(), 2u);
  EXPECT_EQ(e.params[0].id, 34498u);
  // A parameter is given as an offset and a length within the block, so its value is fetched from
  // bytes, which must still be there when it is read.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + e.params[0].offset)), "Total");
  EXPECT_EQ(e.params[1].length, 4u);
}

TEST(DialogTemplateStyles, TranslateEachKindsBits) {
  // Without withData the mapper gets a null data pointer. That matters for the frame: with no data
  // its extended style is WS_EX_TOOLWINDOW or 0x40000, depending on bit 0x08, and with data it is
  // 0.
  struct Case {
    const char* what;
    int kind;
    uint32_t bits;
    bool withData;
    uint32_t data;
    DWORD style, ex;
  };
  // Expected in every row but the frame's; an unknown kind gets this and nothing else, whatever
  // its bits.
  constexpr DWORD cc = WS_CLIPCHILDREN;
  // Bits are translated per kind, not copied blindly. For the grid, 0x333F | 0x400 keeps 0x33F,
  // turns 0x3000 into the two scroll bars and drops 0x400. For the custom kind, 0x1000 stays in
  // the style and also adds WS_HSCROLL. For the spin button, 0x20 suppresses the border that is
  // otherwise added. Centring an entry adds ES_MULTILINE unless it is a password.
  const Case cases[] = {
      {"common bits", 6, 0x80000000u | 0x40000000u | 0x08000000u | 0x20000u | 0x10000u, false, 0,
       cc | WS_VISIBLE | WS_DISABLED | WS_CHILD | WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL, 0},
      {"entry centred password", 6, 0x81, false, 0, cc | ES_AUTOHSCROLL | ES_CENTER | ES_PASSWORD, 0},
      {"entry centred", 6, 0x01, false, 0, cc | ES_AUTOHSCROLL | ES_CENTER | ES_MULTILINE, 0},
      {"entry margin read-only", 6, 0x28, false, 0, cc | ES_AUTOHSCROLL | WS_BORDER | ES_READONLY, 0},
      {"frame, no data, no task bit", 1, 0, false, 0, DS_ABSALIGN, WS_EX_TOOLWINDOW},
      {"frame, task bit", 1, 0x08, false, 0, DS_ABSALIGN, 0x40000},
      {"frame with data", 1, 0x100, true, 0x0203, DS_ABSALIGN | WS_BORDER | WS_CAPTION | WS_SYSMENU, 0},
      {"frame system modal word", 1, 0, true, 0x10000 | 0x1000000, DS_ABSALIGN | DS_SYSMODAL | WS_MINIMIZEBOX, 0},
      {"group box", 5, 2, false, 0, cc | BS_GROUPBOX, 0},
      {"static centred", 5, 0x101, false, 0, cc | SS_CENTER, 0},
      {"static frame", 5, 9, false, 0, cc | SS_OWNERDRAW, 0},
      {"radio", 3, 3, false, 0, cc | BS_RADIOBUTTON | BS_NOTIFY, 0},
      {"auto 3-state with bitmap", 3, 0x46, false, 0, cc | BS_AUTO3STATE | BS_BITMAP, 0},
      {"default push icon", 3, 0x480, false, 0, cc | BS_DEFPUSHBUTTON | BS_ICON, 0},
      {"push from 9", 3, 9, false, 0, cc, 0},
      {"combo drop-down", 2, 0x02, false, 0, cc | WS_VSCROLL | CBS_AUTOHSCROLL | CBS_DROPDOWN, 0},
      {"list box multi", 7, 0x19, false, 0,
       cc | WS_BORDER | WS_VSCROLL | LBS_WANTKEYBOARDINPUT | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY | LBS_MULTIPLESEL |
           LBS_EXTENDEDSEL | WS_HSCROLL,
       0},
      {"vertical scroll bar", 8, 1, false, 0, cc | SBS_VERT, 0},
      {"mle word wrap", 10, 0x1F, false, 0,
       cc | ES_MULTILINE | ES_AUTOVSCROLL | 0x1000 | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_READONLY, 0},
      {"mle", 10, 0, false, 0, cc | ES_MULTILINE | ES_AUTOVSCROLL | 0x1000 | ES_AUTOHSCROLL, 0},
      {"spin borderless", 32, 0x21, false, 0, cc | 0x21, 0},
      {"spin", 32, 0x01, false, 0, cc | 0x01 | WS_BORDER, 0},
      {"slider", 38, 0x03, false, 0, cc | 0x40 | TBS_VERT | TBS_TOP, 0},
      {"tab", 277, 0x100, false, 0, cc | 0x100 | TCS_FOCUSONBUTTONDOWN, 0},
      {"grid", 278, 0x333F | 0x400, false, 0, cc | 0x33F | WS_HSCROLL | WS_VSCROLL, 0},
      {"custom", 280, 0x1001, false, 0, cc | 0x1001 | WS_HSCROLL, 0},
      {"list view", 275, 0x0801, false, 0, cc | 0x0801, 0},
      {"unknown kind", 300, 0xFFFF, false, 0, cc, 0},
  };
  for (const Case& c : cases) {
    // Starting from 1 shows that both results are assigned: if the mapper only added bits, the
    // stray 1 would survive and the comparison would fail.
    DWORD style = 1, ex = 1;
    // Lays the word out low byte first whatever the host's byte order: 0x0203 becomes 03 02 00 00.
    uint8_t data[4] = {uint8_t(c.data), uint8_t(c.data >> 8), uint8_t(c.data >> 16), uint8_t(c.data >> 24)};
    EXPECT_EQ(MapPemixStyles(&style, &ex, c.bits, c.kind, c.withData ? data : nullptr), 0) << c.what;
    EXPECT_EQ(style, c.style) << c.what << std::hex << " got " << style;
    EXPECT_EQ(ex, c.ex) << c.what;
  }
}

TEST(DialogTemplateStyles, KindMapNamesWhatItRefuses) {
  Said said;
  // 0x85 is the predefined Windows class atom for a combo box. Kind 278 maps to itself, and kind
  // 32 to a different code, 265.
  EXPECT_EQ(PemixKindToClassCode(2), 0x85);
  EXPECT_EQ(PemixKindToClassCode(278), 278);
  EXPECT_EQ(PemixKindToClassCode(32), 265);
  EXPECT_TRUE(gSaid.empty());
  const int refused[] = {9, 16, 17, 18, 19, 37, 39, 40, 41, 44, 64, 65, 79};
  std::vector<std::string> names;
  for (int k : refused) {
    EXPECT_EQ(PemixKindToClassCode(k), 0);
    names.push_back(unsupportedKindName(uint16_t(k)));
    EXPECT_NE(names.back(), "unknown type") << k;
  }
  // std::unique only finds equal neighbours, so the names must be sorted first; getting end() back
  // means that nothing was dropped.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());  // thirteen names, each its own
  // One message for each refused kind: PemixKindToClassCode reports, and asking
  // unsupportedKindName for the name adds nothing.
  EXPECT_EQ(gSaid.size(), 13u);
  EXPECT_EQ(PemixKindToClassCode(289), 0);
  EXPECT_NE(gSaid.back().find("unknown type"), std::string::npos);
}

}  // namespace

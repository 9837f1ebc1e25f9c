// The dialog editor's settings dialogs: one procedure for every kind, driven by the kind's row
// (its check boxes, each standing for style bits) and by a small table of the items a kind has
// beside them. A dialog works on the style words it read at opening; only OK writes them back,
// save for the few dialog properties that its items set at once.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "kalo/dlged.h"
#include "kalo/dlgtpl.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

using namespace kalo::dlged;

namespace {

constexpr const char16_t* kClicked1140 = u"KALO Dialog Editor System Command Clicked";
// A title bar is the border bit and the dialog frame bit together, 0x800000 + 0x400000 = 0xC00000.
// Tests for it must compare with the whole mask, since a style with just one of the two bits has a
// plain border and no title.
constexpr uint32_t kCaption = 0xC00000, kDlgFrame = 0x400000, kBorder = 0x800000, kThickFrame = 0x40000;
constexpr uint32_t kSysMenu = 0x80000, kVisible = 0x10000000, kClientEdge = 0x200, kModalFrame = 0x1;
constexpr UINT kScClose = 0xF060;
constexpr int kHelpButton = 9;

HANDLE one() { return HANDLE(uintptr_t(1)); }
bool has(HWND w, const char16_t* name) { return GetPropW(w, name) != nullptr; }
// A yes/no property is kept as present or absent, not as 1 or 0. Switching it off removes the
// entry, because has() takes any non-null value for yes.
void setFlag(HWND w, const char16_t* name, bool on) {
  if (on) SetPropW(w, name, one());
  else RemovePropW(w, name);
}
bool checked(HWND d, int item) { return IsDlgButtonChecked(d, item) == BST_CHECKED; }
// Setting a check from code sends no click notice, so click() does not run for boxes changed this
// way. Code that changes a box has to bring the boxes depending on it along itself.
void check(HWND d, int item, bool on) { CheckDlgButton(d, item, on ? BST_CHECKED : BST_UNCHECKED); }
void enable(HWND d, int item, bool on) { EnableWindow(GetDlgItem(d, item), on); }
// Disabling alone is not enough: OK reads a disabled box like any other, so a check left on would
// still put its bits into the style.
void enableCheck(HWND d, int item, bool on) {
  enable(d, item, on);
  check(d, item, on);
}

// Null until WM_INITDIALOG has stored the row in the dialog's user slot.
KindRow* rowOf(HWND d) { return reinterpret_cast<KindRow*>(GetWindowLongPtrW(d, DWLP_USER)); }
// The target is kept as an integer; 32 bits are enough, as window handles carry no more
// significant bits even in a 64-bit process.
HWND targetOf(const KindRow* row) { return HWND(uint32_t(row->target)); }

// ---- The edited dialog's own items ------------------------------------------------------------

// The check boxes that go with the system menu follow it.
void sysMenuFollows(HWND d) {
  // The three boxes take the state of 1134 outright, so switching the system menu on also checks
  // boxes that were cleared one by one before.
  bool on = checked(d, 1134);
  for (int item : {1130, 1129, 1176}) enableCheck(d, item, on);
}

// Keeps border and title bar consistent after 1131 changes. With a title, borders 1015 and 1013
// are withdrawn and the system menu may be chosen; without one they are offered again and the
// boxes that belong to the title bar go off.
void titleBarFollows(HWND d) {
  if (checked(d, 1131)) {
    enable(d, 1015, false), enable(d, 1013, false), enable(d, 1134, true);
    // A chosen 1014 survives the change. Any other border falls back to 1012, because the two
    // alternatives have just been disabled.
    if (!checked(d, 1014)) {
      check(d, 1015, false), check(d, 1013, false), check(d, 1012, true);
    }
    enableCheck(d, 1110, true);
  } else {
    enable(d, 1015, true), enable(d, 1013, true);
    for (int item : {1134, 1130, 1129, 1176, 1110}) enableCheck(d, item, false);
  }
}

// Runs before the pair loop of init(), so 1134, 1130 and 1129 do not show the style yet. What
// depends on them is therefore worked out from the style words and not from the boxes.
void dialogInit(HWND d, HWND t, uint32_t style, uint32_t ex) {
  check(d, 1049, has(t, u"KALO Property - No Byte Align"));
  check(d, 1052, has(t, u"KALO Property - Shell Position"));
  check(d, 1054, has(t, u"KALO Property - System Modal"));
  check(d, 1041, has(t, u"KALO Property - Tasklist"));
  // Stored as a negative: a dialog without the property opens with 1110 checked.
  check(d, 1110, !has(t, u"KALO Property - No Ignore"));
  bool title = (style & kCaption) == kCaption;
  check(d, 1131, title);
  if (title) {
    check(d, (style & kThickFrame) ? 1014 : 1012, true);
    enable(d, 1015, false), enable(d, 1013, false), enable(d, 1134, true);
  } else {
    // A style with 0x400000 but not 0x800000 fails the title test and is shown as 1012. With none
    // of the three border bits the choice is 1013.
    int border = (style & kDlgFrame) ? 1012 : (style & kBorder) ? 1015 : (style & kThickFrame) ? 1014 : 1013;
    check(d, border, true);
    for (int item : {1134, 1130, 1129, 1110}) enable(d, item, false);
  }
  bool sys = (style & kSysMenu) != 0;
  for (int item : {1130, 1129, 1176}) enable(d, item, sys && title);
  // The reverse of a bit: the box is on when the modal frame is absent, and then only if there is
  // a system menu.
  check(d, 1176, sys && !(ex & kModalFrame));
  // The number is held in the handle value itself: 1 gives 1002, 2 gives 1001, and a missing
  // property reads as 0 and gives 1003.
  uintptr_t align = reinterpret_cast<uintptr_t>(GetPropW(t, u"KALO Property - Alignment"));
  check(d, align == 1 ? 1002 : align == 2 ? 1001 : 1003, true);
}

// Has to follow the pair loop. That loop checks 1007 from the visible bit, which apply() sets on
// the edited dialog at every OK, so the user's real choice must be put over it from the property.
void dialogAfterPairs(HWND d, HWND t) {
  check(d, 1007, has(t, u"KALO Property - Visible"));
  uintptr_t frame = reinterpret_cast<uintptr_t>(GetPropW(t, u"KALO Property - Frame style"));
  // Bit 0x1 is looked at first. The partner of the checked box is disabled so that the two cannot
  // be on together.
  if (frame & 0x1) {
    check(d, 1133, true), enable(d, 1132, false);
  } else if (frame & 0x2) {
    check(d, 1132, true), enable(d, 1133, false);
  }
}

// 1049, 1052, 1054 and 1110 write their property on the click itself, so Cancel does not take them
// back. The other cases just rearrange boxes and leave the writing to dialogOk.
void dialogClick(HWND d, HWND t, int item) {
  switch (item) {
    case 1049: setFlag(t, u"KALO Property - No Byte Align", checked(d, 1049)); break;
    case 1052: setFlag(t, u"KALO Property - Shell Position", checked(d, 1052)); break;
    case 1054: setFlag(t, u"KALO Property - System Modal", checked(d, 1054)); break;
    case 1110: setFlag(t, u"KALO Property - No Ignore", !checked(d, 1110)); break;
    case 1134:
    case 1041: sysMenuFollows(d); break;
    case 1131: titleBarFollows(d); break;
    case 1132:
    case 1133: {
      bool v = checked(d, 1132), h = checked(d, 1133);
      // Each box locks the other while it is on, and clearing it frees the other again.
      enable(d, 1133, !v), enable(d, 1132, !h);
      break;
    }
    default: break;
  }
}

// Properties are written straight to the edited dialog, while the style words change in memory and
// are applied by the caller. The sizing frame 1014 has no branch here because its bit 0x40000
// comes from the dialog's pairs afterwards.
void dialogOk(HWND d, HWND t, uint32_t* style, uint32_t* ex) {
  if (checked(d, 1003)) RemovePropW(t, u"KALO Property - Alignment");
  else SetPropW(t, u"KALO Property - Alignment", HANDLE(uintptr_t(checked(d, 1002) ? 1 : 2)));
  setFlag(t, u"KALO Property - Tasklist", checked(d, 1041));
  uintptr_t frame = reinterpret_cast<uintptr_t>(GetPropW(t, u"KALO Property - Frame style"));
  // Just the two low bits are replaced and the rest of the number is carried over: 0x6 becomes 0x5
  // with 1133 on, and 0x4 with neither box on.
  if (checked(d, 1133)) frame = (frame | 0x1) & ~uintptr_t(0x2);
  else frame = (frame & ~uintptr_t(0x3)) | (checked(d, 1132) ? 0x2 : 0);
  SetPropW(t, u"KALO Property - Frame style", HANDLE(frame));
  InitializeSplitter(t);
  *style &= ~kCaption;
  // Border and dialog frame were both cleared with the mask, so 1013 needs no branch: neither bit
  // comes back.
  if (checked(d, 1131)) *style |= kCaption;
  else if (checked(d, 1012)) *style |= kDlgFrame;
  else if (checked(d, 1015)) *style |= kBorder;
  *ex = checked(d, 1176) ? *ex & ~kModalFrame : *ex | kModalFrame;
  // Written here although a click on 1110 writes it too, because titleBarFollows changes this box
  // without a click.
  setFlag(t, u"KALO Property - No Ignore", !checked(d, 1110));
}

// ---- The controls' own items ------------------------------------------------------------------

// The low four bits of a button's style and the check boxes that stand for them.
void checkBoxInit(HWND d, uint32_t style) {
  // The low four bits are one number, not flags: 3 checks 1028, 5 checks 1027, 6 checks both and 2
  // neither.
  uint32_t type = style & 0xF;
  check(d, 1028, type == 3 || type == 6);
  check(d, 1027, type == 5 || type == 6);
}
void checkBoxOk(HWND d, uint32_t* style) {
  // The reverse of checkBoxInit. The result is 2, 3, 5 or 6, the four types that GetControlKind
  // takes for a check box, so the control keeps its kind.
  bool automatic = checked(d, 1028), three = checked(d, 1027);
  *style = (*style & ~0xFu) | (automatic && three ? 6 : automatic ? 3 : three ? 5 : 2);
}

void comboInit(HWND d, HWND t, uint32_t style) {
  // The two low bits form one number: 3 gives 1017, 2 gives 1016, and both 1 and 0 give 1018,
  // which comboOk writes back as 1.
  check(d, (style & 3) == 3 ? 1017 : (style & 3) == 2 ? 1016 : 1018, true);
  check(d, 1120, (style & 0x100) != 0);
  check(d, 1106, ComboHasHorzScroll(t) != 0);
}
void comboOk(HWND d, uint32_t* style) {
  *style = (*style & ~3u) | (checked(d, 1017) ? 3 : checked(d, 1016) ? 2 : 1);
  *style = checked(d, 1120) ? *style | 0x100 : *style & ~0x100u;
  if (checked(d, 1106)) *style |= 0x100000 | 0x800;
}

// A border shown as the client edge, as the maker's OS drew it.
void borderEdgeOk(HWND d, uint32_t* style, uint32_t* ex) {
  // Border and client edge are set and cleared together. init() judges 1011 by the border bit
  // alone, so the two have to agree after OK.
  if (checked(d, 1011)) {
    *style |= kBorder, *ex |= kClientEdge;
  } else {
    *style &= ~kBorder, *ex &= ~kClientEdge;
  }
}

// The scroll bits are cleared up front because the lines after borderEdgeOk can just set them; an
// unchecked 1106 or 1183 would otherwise leave its old bar in place.
void customOk(HWND d, uint32_t* style, uint32_t* ex) {
  *style &= ~(kBorder | 0x100000u | 0x200000u), *ex &= ~kClientEdge;
  borderEdgeOk(d, style, ex);
  if (checked(d, 1106)) *style |= 0x100000;
  if (checked(d, 1183)) *style |= 0x200000;
}

void mleInit(HWND d, HWND t, uint32_t style) {
  check(d, 1124, has(t, u"KALO Property - Border"));
  bool hscroll = (style & 0x100000) != 0;
  // 1127 is the reverse of bit 0x80 and counts only without a horizontal scroll bar. Style 0x4
  // checks it, 0x84 does not, and 0x100000 disables it and shows it off whatever 0x80 says.
  enable(d, 1127, !hscroll);
  check(d, 1127, !hscroll && !(style & 0x80));
}
// A 1127 that was cleared because of the horizontal scroll bar turns 0x80 on here. The scroll bit
// itself is left to the kind's pairs.
void mleOk(HWND d, HWND t, uint32_t* style) {
  setFlag(t, u"KALO Property - Border", checked(d, 1124));
  *style = checked(d, 1127) ? *style & ~0x80u : *style | 0x80;
}

void pushInit(HWND d, HWND t) {
  check(d, 1140, has(t, u"KALO Property - System Command"));
  check(d, 1136, has(t, u"KALO Property - Default Push"));
}
void pushOk(HWND d, HWND t) {
  setFlag(t, u"KALO Property - System Command", checked(d, 1140));
  setFlag(t, u"KALO Property - Default Push", checked(d, 1136));
  // A button that changed between a command and handlers drops the handlers it had.
  if (has(d, kClicked1140)) {
    // Taking the property off first makes this function the block's owner, so nothing can reach
    // the memory through the window once it is freed.
    if (void* cdr = RemovePropW(t, u"KALO Property - Event Cdr")) free(cdr);
    if (auto* data = static_cast<EventEntry*>(RemovePropW(t, u"KALO Property - Event Data"))) {
      // The list has no count and ends at the entry with code 0. Each entry owns its data, so
      // those blocks go before the array that holds their pointers.
      for (EventEntry* e = data; e->code; ++e) free(e->data);
      free(data);
    }
  }
}

bool userDefinedOk(HWND d, HWND t) {
  // Room for 255 characters and the terminator; longer input is cut. The zeroed buffer makes a
  // failed read look like an empty field.
  char text[256] = {};
  GetDlgItemTextA(d, 1181, text, int(sizeof text));
  if (!*text) {
    MessageBoxA(d, "Please enter string", nullptr, MB_OK);
    return false;
  }
  // The copy is made before the old name is released, so when memory runs out the control keeps
  // its former name and the dialog stays open.
  auto* copy = static_cast<char*>(malloc(strlen(text) + 1));
  if (!copy) return false;
  memcpy(copy, text, strlen(text) + 1);
  // The property owns its string. free accepts null, so a control that had no name yet needs no
  // test.
  free(RemovePropW(t, u"KALO Property - Class Name"));
  SetPropW(t, u"KALO Property - Class Name", copy);
  return true;
}

// ---- Kinds whose items stand for bits of their own style ----------------------------------------

// An item checked when the style has all its bits; OK clears the kind's mask and sets the bits of
// the checked items.
struct BitItem {
  // Item numbers repeat between dialogs (101 is used in 1022, 1027 and 1031), so a row is valid
  // only together with its dialog number.
  int dialog, item;
  uint32_t bits;
};
// Each row stands for a single bit. A row added for a dialog that has a clear mask needs its bit
// in that mask as well, or unchecking the item will leave the bit on.
const BitItem kBitItems[] = {{1010, 102, 0x2},    {1022, 101, 0x1},      {1022, 102, 0x4},      {1022, 103, 0x10},
                             {1022, 104, 0x2},    {1022, 105, 0x8},      {1022, 106, 0x20},     {1022, 109, 0x100},
                             {1022, 110, 0x200},  {1022, 107, 0x200000}, {1022, 108, 0x100000}, {1027, 101, 0x4000},
                             {1027, 102, 0x8000}, {1027, 104, 0x800},    {1027, 105, 0x200},    {1027, 106, 0x80},
                             {1027, 108, 0x4},    {1031, 101, 0x2},      {1031, 102, 0x10},     {1031, 103, 0x8},
                             {1031, 104, 0x4},    {1043, 1123, 0x8},     {1043, 1171, 0x1},     {1043, 1182, 0x4},
                             {1056, 116, 0x100},  {1056, 117, 0x8},      {1056, 115, 0x200},    {1056, 118, 0x400},
                             {1059, 107, 0x100},  {1059, 105, 0x8},      {1059, 111, 0x1},      {1059, 114, 0x400}};
struct ClearMask {
  int dialog;
  uint32_t mask;
};
// A mask is the sum of its dialog's bits above: for 1031, 0x2 + 0x10 + 0x8 + 0x4 = 0x1E. Dialogs
// 1010 and 1059 have rows but no mask, because apply() clears their bits itself.
const ClearMask kClearMasks[] = {{1022, 0x30033F}, {1027, 0xCA84}, {1031, 0x1E}, {1043, 0xD}, {1056, 0x708}};
// The list view's extended style bits and their items.
const BitItem kListViewEx[] = {{1027, 103, 0x10}, {1027, 107, 0x4}, {1027, 109, 0x20}, {1027, 110, 0x1}};

void bitItemsInit(HWND d, int dialog, uint32_t style) {
  // Turns checks on but not off, so it counts on boxes that start out unchecked.
  for (const BitItem& b : kBitItems)
    if (b.dialog == dialog && (style & b.bits) == b.bits) check(d, b.item, true);
}

uint32_t bitItemsOk(HWND d, int dialog, uint32_t style) {
  // Clearing first is what turns an unchecked item into a cleared bit. With dialog 1043, style 0x9
  // and just 1171 on, the mask 0xD leaves 0 and the item then gives 0x1.
  for (const ClearMask& m : kClearMasks)
    if (m.dialog == dialog) style &= ~m.mask;
  for (const BitItem& b : kBitItems)
    if (b.dialog == dialog && checked(d, b.item)) style |= b.bits;
  return style;
}

// Items that only count while another is checked.
void dependants(HWND d, int dialog) {
  // The checks stay as they are here, since init() has just set them from the style. On a click
  // this dialog is handled in click(), which changes the checks too.
  if (dialog == 1022) {
    for (int item : {102, 103}) enable(d, item, checked(d, 101));
    for (int item : {105, 106}) enable(d, item, checked(d, 104));
  } else if (dialog == 1027 && checked(d, 101)) {
    // Both are cleared as well as disabled, so that OK drops 0x8000 from the style and 0x10 from
    // the extended style while 101 is on.
    for (int item : {102, 103}) enableCheck(d, item, false);
  } else if (dialog == 1027) {
    enable(d, 102, true), enable(d, 103, true);
  } else if (dialog == 1056) {
    // An item that does not count must not keep its check, or bitItemsOk would write 0x8 without
    // the 0x100 it depends on.
    if (!checked(d, 116)) check(d, 117, false);
    enable(d, 117, checked(d, 116));
  }
}

// The slider's tick-side pair of the orientation not chosen is disabled with its first item on.
void sliderFollows(HWND d) {
  // apply() takes bit 0x4 from 1161 when vertical and from 1154 when horizontal. Leaving the first
  // item of the idle pair on gives that pair a definite choice when the orientation is switched.
  bool vertical = checked(d, 1157);
  enable(d, 1154, !vertical), enable(d, 1155, !vertical);
  enable(d, 1161, vertical), enable(d, 1160, vertical);
  if (vertical && !checked(d, 1154)) check(d, 1155, false), check(d, 1154, true);
  if (!vertical && !checked(d, 1161)) check(d, 1160, false), check(d, 1161, true);
}

void treeFollows(HWND d, int item) {
  if (item == 109) {
    if (checked(d, 109)) check(d, 112, false), check(d, 113, false);
    enable(d, 112, !checked(d, 109));
    // Right for both states of 109: when it goes off, 112 is still unchecked from the time it went
    // on, so 113 has nothing to depend on yet.
    enable(d, 113, false);
  } else if (item == 112) {
    if (!checked(d, 112)) check(d, 113, false);
    enable(d, 113, checked(d, 112));
  }
}

// The order counts: the kind's own items first, then the bit table, then dependants(), which reads
// boxes the table has just set, then the pairs. The dialog and push button kinds finish after the
// pairs.
void init(HWND d, const KindRow* row) {
  HWND t = targetOf(row);
  int kind = row->settingsDialog;
  uint32_t style = uint32_t(GetWindowLongW(t, GWL_STYLE)), ex = uint32_t(GetWindowLongW(t, GWL_EXSTYLE));
  switch (kind) {
    case 1011: dialogInit(d, t, style, ex); break;
    case 1001:
    case 1053:
    case 1009:
      check(d, 1011, (style & kBorder) != 0);
      check(d, 1106, (style & 0x100000) != 0);
      check(d, 1183, (style & 0x200000) != 0);
      break;
    case 1005: checkBoxInit(d, style); break;
    case 1007: comboInit(d, t, style); break;
    case 1013: check(d, 1059, has(t, u"KALO Property - Border")); break;
    case 1023: check(d, 1075, true); break;
    case 1024:
      if (style & 0x1) SetWindowTextA(d, "Vertical scrollbar styles - set");
      break;
    case 1026: check(d, 1119, (style & 0x2) != 0); break;
    case 1029: mleInit(d, t, style); break;
    case 1045: check(d, 1150, (style & 0xF) == 9); break;
    case 1057: check(d, 102, (style & 0x2) != 0); break;
    case 1010:
      // With 0x1 set, 101 is disabled and 0x20 is not shown, the same exclusion that click() keeps
      // up when 103 changes.
      if (style & 0x1) {
        check(d, 103, true), enable(d, 101, false);
      } else {
        check(d, 101, (style & 0x20) != 0);
      }
      // Bits 0x4 and 0x8 are read as one number: 0xC gives 105, 0x4 gives 106, and anything else
      // gives 104.
      check(d, (style & 0xC) == 0xC ? 105 : (style & 0xC) == 0x4 ? 106 : 104, true);
      break;
    case 1020:
    case 1046: {
      uintptr_t draw = reinterpret_cast<uintptr_t>(GetPropW(t, u"KALO Property - Owner draw"));
      const int radios[2][3] = {{1072, 1073, 1071}, {1164, 1165, 1163}};
      // The numbers run on across the two kinds, 5 to 7 for dialog 1046 and 8 to 10 for 1020. In
      // 1020 a value of 9 gives index 1 and so item 1073; a value outside the kind's range checks
      // no radio.
      uintptr_t first = kind == 1020 ? 8 : 5;
      if (draw >= first && draw <= first + 2) check(d, radios[kind == 1020 ? 0 : 1][draw - first], true);
      check(d, 1011, (style & kBorder) != 0);
      break;
    }
    case 1027: {
      // The list view keeps these bits inside the control and gives them out by message; the
      // window's own extended style word does not hold them.
      auto lex = uint32_t(SendMessageW(t, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
      for (const BitItem& b : kListViewEx) check(d, b.item, (lex & b.bits) != 0);
      break;
    }
    case 1051:
      check(d, (style & 0x2) ? 1157 : 1156, true);
      // Bit 0x4 is shown by a different pair for each orientation: style 0x6 gives 1157 and 1161,
      // style 0 gives 1156 and 1155.
      if (style & 0x2) check(d, (style & 0x4) ? 1161 : 1160, true);
      else check(d, (style & 0x4) ? 1154 : 1155, true);
      check(d, GetPropW(t, u"KALO Property - Slider Scale") ? 1159 : 1158, true);
      sliderFollows(d);
      break;
    case 1052:
      // The low four bits hold two numbers of two bits each. Style 0x9 splits into 1 and 0x8 and
      // checks 1019 and 1113.
      check(d, (style & 3) == 1 ? 1019 : (style & 3) == 2 ? 1020 : 1021, true);
      check(d, (style & 0xC) == 0xC ? 1111 : (style & 0xC) == 0x8 ? 1113 : (style & 0xC) == 0x4 ? 1114 : 1112, true);
      break;
    case 1059:
      check(d, 1011, has(t, u"KALO Property - Border"));
      // 0x1000 rules out 0x2 and 0x4, so their items are disabled and left off; 113 in turn needs
      // 112.
      if (style & 0x1000) {
        check(d, 109, true), enable(d, 112, false), enable(d, 113, false);
      } else if (style & 0x2) {
        check(d, 112, true), check(d, 113, (style & 0x4) != 0);
      } else {
        enable(d, 113, false);
      }
      break;
    case 1062: {
      auto* name = static_cast<const char*>(GetPropW(t, u"KALO Property - Class Name"));
      SetDlgItemTextA(d, 1181, name ? name : "");
      break;
    }
    default: break;
  }
  bitItemsInit(d, kind, style);
  dependants(d, kind);
  for (int i = 0; i < row->pairCount; ++i)
    if (style & row->pairs[i].bits) check(d, row->pairs[i].item, true);
  if (kind == 1011) dialogAfterPairs(d, t);
  if (kind == 1044) pushInit(d, t);
}

void click(HWND d, const KindRow* row, int item) {
  HWND t = targetOf(row);
  switch (row->settingsDialog) {
    case 1011: dialogClick(d, t, item); break;
    case 1029:
      // Turning 1106 on clears 1127. This call also ties the enabled state to the check, so the
      // next line sets that state again from 1106 alone; without it an unchecked 1127 would stay
      // disabled once the scroll bar is off.
      if (item == 1106) enableCheck(d, 1127, !checked(d, 1106) && checked(d, 1127));
      if (item == 1106) enable(d, 1127, !checked(d, 1106));
      break;
    case 1044:
      // The mark sits on the settings dialog and not on the button, so it has no effect unless
      // pushOk finds it at OK.
      if (item == 1140) SetPropW(d, kClicked1140, one());
      break;
    case 1010:
      if (item == 103) {
        if (checked(d, 103)) check(d, 101, false);
        enable(d, 101, !checked(d, 103));
      }
      break;
    case 1051:
      if (item == 1156 || item == 1157) sliderFollows(d);
      break;
    case 1059: treeFollows(d, item); break;
    case 1022:
      // A heading's selection and resizing take its check.
      if (item == 101 || item == 104)
        for (int dep : {item + 1, item + 2}) enableCheck(d, dep, checked(d, item));
      break;
    default: dependants(d, row->settingsDialog); break;
  }
}

// OK: the new style words made and applied. false keeps the dialog open.
bool apply(HWND d, KindRow* row) {
  HWND t = targetOf(row);
  int kind = row->settingsDialog;
  // Both words are read afresh from the window, so bits that no box stands for keep the value they
  // have at this moment.
  uint32_t style = uint32_t(GetWindowLongW(t, GWL_STYLE)), ex = uint32_t(GetWindowLongW(t, GWL_EXSTYLE));
  switch (kind) {
    case 1011: dialogOk(d, t, &style, &ex); break;
    case 1001:
    case 1053: borderEdgeOk(d, &style, &ex); break;
    case 1009: customOk(d, &style, &ex); break;
    case 1005: checkBoxOk(d, &style); break;
    case 1007: comboOk(d, &style); break;
    case 1013: setFlag(t, u"KALO Property - Border", checked(d, 1059)); break;
    case 1026: style = checked(d, 1119) ? style | 0x2 : style & ~0x2u; break;
    case 1029: mleOk(d, t, &style); break;
    case 1044: pushOk(d, t); break;
    // 9 and 4 are the two types that GetControlKind takes for a radio button; any other number
    // here would change the control's kind.
    case 1045: style = (style & ~0xFu) | (checked(d, 1150) ? 9 : 4); break;
    case 1057: style = checked(d, 102) ? style | 0x2 : style & ~0x2u; break;
    case 1062:
      // The one check that can refuse OK. It comes before any style is written, so a refusal
      // leaves the window as it was.
      if (!userDefinedOk(d, t)) return false;
      break;
    case 1010:
      // The mask covers 0x1, 0x2, 0x20 and the two-bit number in 0xC. 104 has no line because it
      // means that number is 0; with 101 and 106 on, the result is 0x24.
      style &= ~0x2Fu;
      if (checked(d, 101)) style |= 0x20;
      if (checked(d, 102)) style |= 0x2;
      if (checked(d, 103)) style |= 0x1;
      if (checked(d, 105)) style |= 0xC;
      if (checked(d, 106)) style |= 0x4;
      break;
    case 1020:
    case 1046: {
      bool frame = kind == 1020;
      // The middle number, 9 or 6, is taken when neither outer radio is on. GetControlKind tells a
      // frame from a rectangle by these ranges, so the numbers must stay inside them.
      uintptr_t draw = frame ? (checked(d, 1072)   ? 8
                                : checked(d, 1071) ? 10
                                                   : 9)
                             : (checked(d, 1164)   ? 5
                                : checked(d, 1163) ? 7
                                                   : 6);
      SetPropW(t, u"KALO Property - Owner draw", HANDLE(draw));
      ex &= ~kClientEdge;
      if (checked(d, 1011)) style |= kBorder, ex |= kClientEdge;
      else style &= ~kBorder;
      break;
    }
    case 1051:
      style = (style & ~0xFu) | (checked(d, 1157) ? 0x2 : 0) |
              ((checked(d, 1157) ? checked(d, 1161) : checked(d, 1154)) ? 0x4 : 0);
      // 1158 stores 0, which reads back like a missing property, so init() shows 1158 again next
      // time.
      SetPropW(t, u"KALO Property - Slider Scale", HANDLE(uintptr_t(checked(d, 1158) ? 0 : 1)));
      break;
    case 1052:
      style = (style & ~0xFu) |
              (checked(d, 1019)   ? 1
               : checked(d, 1020) ? 2
                                  : 0) |
              (checked(d, 1111)   ? 0xC
               : checked(d, 1113) ? 0x8
               : checked(d, 1114) ? 0x4
                                  : 0);
      break;
    case 1059:
      ex &= ~kClientEdge;
      // The mask includes 0x400, 0x100, 0x8 and 0x1, which belong to the bit table; bitItemsOk
      // puts them back for the items that are checked.
      style &= ~(kBorder | 0x1000u | 0x400u | 0x100u | 0xFu);
      if (checked(d, 1011)) style |= kBorder, ex |= kClientEdge;
      setFlag(t, u"KALO Property - Border", checked(d, 1011));
      if (checked(d, 109)) style |= 0x1000;
      if (checked(d, 112)) style |= 0x2;
      if (checked(d, 113)) style |= 0x4;
      break;
    default: break;
  }
  // Comes after the switch so that bits a kind cleared there can return. The pairs follow last and
  // so decide any bit they share with an earlier step.
  style = bitItemsOk(d, kind, style);
  for (int i = 0; i < row->pairCount; ++i)
    style = checked(d, row->pairs[i].item) ? style | row->pairs[i].bits : style & ~row->pairs[i].bits;
  // Has to follow the pair loop, which turns the visible bit off whenever 1007 is unchecked.
  if (kind == 1011) {
    style |= kVisible;  // the edited dialog is always shown; "Visible" says what the program sees
    setFlag(t, u"KALO Property - Visible", checked(d, 1007));
  }
  SetWindowLongW(t, GWL_STYLE, LONG(style));
  SetWindowLongW(t, GWL_EXSTYLE, LONG(ex));
  if (kind == 1027) {
    uint32_t on = 0;
    for (const BitItem& b : kListViewEx)
      if (checked(d, b.item)) on |= b.bits;
    // 0x35 names the bits to change, 0x10 + 0x4 + 0x20 + 0x1, the whole of kListViewEx. Bits
    // inside it that are not in the value are cleared, and extended styles outside it stay. A new
    // row in that table needs its bit here too.
    SendMessageW(t, LVM_SETEXTENDEDLISTVIEWSTYLE, 0x35, LPARAM(on));
  }
  // The style bit alone shows no bar: a list box scrolls sideways only when its extent is wider
  // than the box. The screen's width is used for that, and 0 takes it back.
  if (kind == 1026)
    SendMessageW(t, LB_SETHORIZONTALEXTENT, WPARAM((style & 0x100000) ? GetSystemMetrics(SM_CXSCREEN) : 0), 0);
  if (kind == 1011) {
    // The dialog takes its new frame by being made again from its own template.
    DlgEditRecord* r = GetDlgEditRecord(GetDlgItem(GetWindow(d, GW_OWNER), 32776));
    HWND made = r ? DlgEditRemakeDialog(r) : HWND{};
    // The row must follow to the new window, as later calls take their target from it. When
    // nothing was made, the old target stays.
    if (uint32_t(made)) row->target = uintptr_t(uint32_t(made));
  }
  return true;
}

}  // namespace

// One procedure for all kinds, with the row passed as the creation parameter. The dialog ends with
// 1 for OK, 2 for Cancel and 0 when closed from the system menu; of these, just OK goes through
// apply(), which may keep the dialog open.
extern "C" INT_PTR ControlSettingsDlgProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      auto* row = reinterpret_cast<KindRow*>(lp);
      SetWindowLongPtrW(d, DWLP_USER, LONG_PTR(lp));
      SetFocus(d);
      RemovePropW(d, kClicked1140);
      if (row) init(d, row);
      // FALSE keeps the system from moving the focus to the first control, as it was set above.
      return FALSE;
    }
    case WM_COMMAND: {
      KindRow* row = rowOf(d);
      // Controls can send notices while the dialog is still being built, before the row is stored.
      if (!row) return FALSE;
      int item = LOWORD(wp);
      if (item == IDOK) {
        if (apply(d, row)) AplEndDialog(d, 1);
      } else if (item == IDCANCEL) {
        AplEndDialog(d, 2);
      } else if (item == kHelpButton) {
        ShowDialogHelp(d, uintptr_t(row->help));
      } else if (HIWORD(wp) == BN_CLICKED) {
        click(d, row, item);
      }
      return TRUE;
    }
    case WM_HELP:
      if (KindRow* row = rowOf(d)) ShowDialogHelp(d, uintptr_t(row->help));
      return TRUE;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command for itself, so they are masked off before
      // comparing.
      if ((wp & 0xFFF0) == kScClose) {
        AplEndDialog(d, 0);
        return TRUE;
      }
      break;
    // Window properties have to be taken off before their window is gone.
    case WM_DESTROY: RemovePropW(d, kClicked1140); break;
    default: break;
  }
  return FALSE;
}

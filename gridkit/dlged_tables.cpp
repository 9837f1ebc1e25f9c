// The dialog editor's tables: the 27 control kinds with their settings check boxes and event
// lists, the rows new controls are made from, the kind of a live window, and the clipboard
// block. The tables are constant but for the Month size, measured once per process.
#include <algorithm>
#include <cstring>
#include <string>

#include "kalo/dlged.h"
#include "kalo/dlgtpl.h"
#include "kalo/panekit.h"

namespace kalo::dlged {
namespace {

// Dialog
const KindEvent kDialogEvents[] = {
    {0, 33910, "Activate"},
    {0, 33772, "Begin drag"},
    {0, 33773, "Begin select"},
    {1, 33774, "Close"},
    {0, 33775, "Context help"},
    {0, 33776, "Context menu"},
    {0, 33778, "Dbe ime separator"},
    {0, 33777, "Dbe ime"},
    {0, 33779, "End drag"},
    {0, 33780, "End select"},
    {0, 34500, "Files dropped"},
    {0, 33781, "Help extended"},
    {0, 33782, "Help index"},
    {0, 33783, "Help keys"},
    {0, 33784, "Hide"},
    {0, 34475, "Horizontal slider position"},
    {0, 34503, "Horizontal slider track"},
    {0, 33809, "Line down"},
    {0, 33801, "Line left"},
    {0, 33802, "Line right"},
    {0, 33808, "Line up"},
    {0, 33785, "Maximize"},
    {0, 33786, "Minimize"},
    {0, 34505, "Mouse wheel"},
    {0, 33787, "Move"},
    {0, 33789, "Next frame"},
    {0, 33790, "Next window"},
    {0, 33788, "Next"},
    {0, 33791, "Open"},
    {0, 33811, "Page down"},
    {0, 33803, "Page left"},
    {0, 33804, "Page right"},
    {0, 33810, "Page up"},
    {0, 33911, "Paint"},
    {0, 33915, "Quit"},
    {0, 33792, "Restore"},
    {0, 33793, "Select"},
    {0, 33916, "Semaphore 1"},
    {0, 33917, "Semaphore 2"},
    {0, 33918, "Semaphore 3"},
    {0, 33919, "Semaphore 4"},
    {0, 33794, "Size"},
    {0, 33771, "Start menu"},
    {0, 33796, "Start system menu"},
    {0, 33795, "Switch panelids"},
    {0, 33797, "Task manager"},
    {0, 33798, "Text edit"},
    {0, 33920, "Timer"},
    {0, 34476, "Vertical slider position"},
    {0, 34504, "Vertical slider track"},
    {0, 33799, "Window"},
    {0, 0, nullptr},
};
// ActiveX
const KindEvent kActivexEvents[] = {
    {0, 34502, "Hover"},
    {0, 0, nullptr},
};
// Check Box and Radio Button
const KindEvent kCheckBoxAndRadioButtonEvents[] = {
    {1, 33815, "Button clicked"},
    {0, 33816, "Button double clicked"},
    {0, 34477, "Button down"},
    {0, 34478, "Button up"},
    {0, 33776, "Context menu"},
    {0, 34502, "Hover"},
    {0, 0, nullptr},
};
// Combo Box
const KindEvent kComboBoxEvents[] = {
    {0, 33776, "Context menu"},
    {1, 33820, "Enter or double click"},
    {0, 33818, "Entry field change"},
    {0, 33819, "Entry field scroll"},
    {0, 34502, "Hover"},
    {0, 33821, "List box scroll"},
    {0, 33822, "List box select"},
    {0, 33823, "Memory error"},
    {0, 33824, "Show list box"},
    {0, 0, nullptr},
};
// Custom
const KindEvent kCustomEvents[] = {
    {0, 34500, "Files dropped"},
    {0, 34502, "Hover"},
    {0, 34475, "Horizontal slider position"},
    {0, 34503, "Horizontal slider track"},
    {0, 34490, "Keystroke"},
    {0, 34494, "Kill focus"},
    {0, 33809, "Line down"},
    {0, 33801, "Line left"},
    {0, 33802, "Line right"},
    {0, 33808, "Line up"},
    {0, 34488, "Mouse click"},
    {0, 34489, "Mouse movement"},
    {0, 34505, "Mouse wheel"},
    {1, 34491, "Paint"},
    {0, 33811, "Page down"},
    {0, 33803, "Page left"},
    {0, 33804, "Page right"},
    {0, 33810, "Page up"},
    {0, 34492, "Size"},
    {0, 34493, "Set focus"},
    {0, 34495, "System color change"},
    {0, 34476, "Vertical slider position"},
    {0, 34504, "Vertical slider track"},
    {0, 0, nullptr},
};
// Date and Time
const KindEvent kDateAndTimeEvents[] = {
    {1, 33936, "Change"},     {0, 33776, "Context menu"}, {0, 34502, "Hover"},
    {0, 33937, "Kill focus"}, {0, 33938, "Set focus"},    {0, 0, nullptr},
};
// Entry Field
const KindEvent kEntryFieldEvents[] = {
    {1, 33844, "Change"},     {0, 33776, "Context menu"}, {0, 34502, "Hover"},
    {0, 33846, "Kill focus"}, {0, 33847, "Memory error"}, {0, 33848, "Overflow"},
    {0, 33849, "Scroll"},     {0, 33850, "Set focus"},    {0, 33845, "Insert Mode Toggle"},
    {0, 0, nullptr},
};
// Grid
const KindEvent kGridEvents[] = {
    {0, 33825, "Begin edit"},   {0, 33950, "Button"},        {0, 33844, "Change"},     {0, 33951, "Column button"},
    {0, 33776, "Context menu"}, {0, 33834, "End edit"},      {0, 33952, "Focus move"}, {0, 34502, "Hover"},
    {0, 33953, "Row button"},   {0, 33954, "Format change"}, {0, 0, nullptr},
};
// Horizontal Scrollbar
const KindEvent kHorizontalScrollbarEvents[] = {
    {0, 33776, "Context menu"},    {0, 33807, "End scroll"},   {0, 34502, "Hover"},     {0, 33801, "Line left"},
    {0, 33802, "Line right"},      {0, 34505, "Mouse wheel"},  {0, 33803, "Page left"}, {0, 33804, "Page right"},
    {1, 33806, "Slider position"}, {0, 33805, "Slider track"}, {0, 0, nullptr},
};
// List Box
const KindEvent kListBoxEvents[] = {
    {0, 33776, "Context menu"}, {1, 33851, "Enter or double click"},
    {0, 34502, "Hover"},        {0, 33852, "Kill focus"},
    {0, 33853, "Scroll"},       {0, 33854, "Select"},
    {0, 33855, "Set focus"},    {0, 0, nullptr},
};
// List View
const KindEvent kListViewEvents[] = {
    {1, 34501, "Check state change"},
    {0, 33941, "Column click"},
    {0, 33942, "Enter or double click"},
    {0, 34500, "Files dropped"},
    {0, 34502, "Hover"},
    {0, 34496, "Kill focus"},
    {0, 33943, "Label changed"},
    {0, 33944, "Right click"},
    {0, 33945, "Select"},
    {0, 34497, "Set focus"},
    {0, 0, nullptr},
};
// Month
const KindEvent kMonthEvents[] = {
    {0, 33776, "Context menu"}, {0, 34502, "Hover"}, {1, 33939, "Selection change"},
    {0, 33940, "Select"},       {0, 0, nullptr},
};
// Multiple Line Entry Field
const KindEvent kMultipleLineEntryFieldEvents[] = {
    {1, 33856, "Change"},          {0, 33857, "Clipboard fail"},
    {0, 33776, "Context menu"},    {0, 34500, "Files dropped"},
    {0, 34502, "Hover"},           {0, 33858, "Horizontal scroll"},
    {0, 33859, "Kill focus"},      {0, 33860, "Margin"},
    {0, 33861, "Memory error"},    {0, 33862, "Overflow"},
    {0, 33866, "Set focus"},       {0, 33868, "Undo overflow"},
    {0, 33869, "Vertical scroll"}, {0, 0, nullptr},
};
// Push Button
const KindEvent kPushButtonEvents[] = {
    {0, 34477, "Button down"},  {0, 34478, "Button up"}, {1, 33769, "Command"},
    {0, 33776, "Context menu"}, {0, 34502, "Hover"},     {0, 0, nullptr},
};
// Slider
const KindEvent kSliderEvents[] = {
    {1, 33874, "Change"},    {0, 33776, "Context menu"}, {0, 34502, "Hover"}, {0, 33875, "Kill focus"},
    {0, 33876, "Set focus"}, {0, 33877, "Slider track"}, {0, 0, nullptr},
};
// Spin Button
const KindEvent kSpinButtonEvents[] = {
    {0, 33878, "Changed"},   {0, 33776, "Context menu"}, {0, 33879, "Down arrow"},
    {1, 33880, "End spin"},  {0, 34502, "Hover"},        {0, 33881, "Kill focus"},
    {0, 33882, "Set focus"}, {0, 33883, "Up arrow"},     {0, 0, nullptr},
};
// Tab
const KindEvent kTabEvents[] = {
    {0, 33776, "Context menu"},
    {0, 34502, "Hover"},
    {0, 33949, "Select"},
    {0, 0, nullptr},
};
// Tree View
const KindEvent kTreeViewEvents[] = {
    {1, 34499, "Check state change"},
    {0, 33776, "Context menu"},
    {0, 33946, "Enter or double click"},
    {0, 34500, "Files dropped"},
    {0, 34502, "Hover"},
    {0, 33947, "Label changed"},
    {0, 33948, "Select"},
    {0, 0, nullptr},
};
// Vertical Scrollbar
const KindEvent kVerticalScrollbarEvents[] = {
    {0, 33776, "Context menu"},    {0, 33814, "End scroll"},   {0, 34502, "Hover"},     {0, 33809, "Line down"},
    {0, 33808, "Line up"},         {0, 34505, "Mouse wheel"},  {0, 33811, "Page down"}, {0, 33810, "Page up"},
    {1, 33813, "Slider position"}, {0, 33812, "Slider track"}, {0, 0, nullptr},
};
// User Defined
const KindEvent kUserDefinedEvents[] = {
    {0, 33910, "Activate"},
    {0, 33925, "Backspace"},
    {0, 33927, "Backtab"},
    {0, 33894, "Button 1 click"},
    {0, 33895, "Button 1 double click"},
    {0, 33896, "Button 1 down"},
    {0, 33897, "Button 1 motion end"},
    {0, 33898, "Button 1 motion start"},
    {0, 33899, "Button 2 click"},
    {0, 33900, "Button 2 double click"},
    {0, 33901, "Button 2 down"},
    {0, 33902, "Button 2 motion end"},
    {0, 33903, "Button 2 motion start"},
    {0, 33904, "Button 3 click"},
    {0, 33905, "Button 3 double click"},
    {0, 33906, "Button 3 down"},
    {0, 33907, "Button 3 motion end"},
    {0, 33908, "Button 3 motion start"},
    {0, 33800, "Character input"},
    {0, 33776, "Context menu"},
    {0, 33924, "Cursor Down"},
    {0, 33921, "Cursor Left"},
    {0, 33923, "Cursor Right"},
    {0, 33922, "Cursor Up"},
    {0, 33928, "Delete"},
    {0, 33932, "End"},
    {0, 33930, "Enter"},
    {0, 33933, "Home"},
    {0, 33929, "Insert"},
    {0, 33909, "Mouse move"},
    {0, 33931, "Newline"},
    {0, 33935, "Page down"},
    {0, 33934, "Page up"},
    {1, 33911, "Paint"},
    {0, 33912, "Set focus"},
    {0, 33916, "Semaphore 1"},
    {0, 33917, "Semaphore 2"},
    {0, 33918, "Semaphore 3"},
    {0, 33919, "Semaphore 4"},
    {0, 33913, "Size"},
    {0, 33914, "System color change"},
    {0, 33926, "Tab"},
    {0, 33920, "Timer"},
    {0, 0, nullptr},
};

// The check boxes every control kind shows: visible, disabled, tab stop, group.
#define COMMON_FOUR \
  {1034, 0x10000000}, {1030, 0x08000000}, {1033, 0x00010000}, { 1031, 0x00020000 }
// The same bits mean other things on a dialog than on a control: 0x20000 and 0x10000 are the
// minimize and maximize boxes here, but group and tab stop in the four common boxes. What 1007
// shows from its bit is replaced after the pairs by the dialog's own property.
const StylePair kDialogPairs[] = {{1014, 0x40000},  {1130, 0x20000},  {1129, 0x10000},    {1134, 0x80000},
                                  {1183, 0x200000}, {1106, 0x100000}, {1007, 0x10000000}, {1048, 0x8000000}};
// For kinds with no further boxes that map one to one onto style bits. Their other settings are
// worked out by the settings procedure, in a branch for the kind or through its bit table.
const StylePair kCommon[] = {COMMON_FOUR};
// The same four pairs in another order, which changes nothing, since no two of them share a bit.
const StylePair kCheckPairs[] = {{1034, 0x10000000}, {1030, 0x08000000}, {1031, 0x00020000}, {1033, 0x00010000}};
// This dialog has item numbers of its own for the four common bits: 1065, 1062, 1064 and 1063. The
// first three rows are alternatives over bits 0x1 and 0x2. A mask of 0 neither sets nor clears
// anything at OK; it is the case that remains when the other two are off and have cleared their
// bits.
const StylePair kEntryPairs[] = {{1005, 0x0},  {1004, 0x1},        {1006, 0x2},     {1057, 0x80},    {1060, 0x800},
                                 {1061, 0x20}, {1065, 0x10000000}, {1064, 0x10000}, {1063, 0x20000}, {1062, 0x8000000}};
const StylePair kGroupPairs[] = {{1074, 0x5}, COMMON_FOUR};
// The bit of 1106 is looked at once more after the pairs have been applied: apply() sets the
// list's scroll width from the finished style, not from the box.
const StylePair kListPairs[] = {{1106, 0x100000}, {1116, 0x8}, {1115, 0x800}, COMMON_FOUR};
// 1106 also governs item 1127 of the same dialog. That item has no row here because it stands for
// the absence of bit 0x80, while a pair can only express a bit that is on when its box is checked.
const StylePair kMlePairs[] = {{1183, 0x200000}, {1106, 0x100000}, {1126, 0x800}, COMMON_FOUR};
// As with the entry field, the four common bits have item numbers of their own here: 1146, 1143,
// 1145 and 1144.
const StylePair kPushPairs[] = {
    {1138, 0x800000}, {1146, 0x10000000}, {1143, 0x8000000}, {1145, 0x10000}, {1144, 0x20000}};
// Both bits lie above the low four, which the settings procedure writes as two numbers for this
// kind, so the two steps do not disturb each other.
const StylePair kSpinPairs[] = {{1166, 0x20}, {1035, 0x10}, COMMON_FOUR};
// 1108, 1107 and 1109 are alternatives over bits 0x1 and 0x2, with 0 for the first. 1180 has a
// mask of two bits, which OK sets or clears together.
const StylePair kTextPairs[] = {{1108, 0x0}, {1107, 0x1}, {1109, 0x2}, {1180, 0xC}, COMMON_FOUR};
#undef COMMON_FOUR

// The count is taken from the array's type, so the argument has to name one of the tables above; a
// pointer would not compile. That keeps count and table in step when a row is added to one.
#define ROW(help, dlg, pairs, events, name) \
  { help, dlg, int(std::size(pairs)), pairs, events, 0, name }
// A kind's code is its index in this table, and kCreate follows the same order, so a row can be
// added or moved only in both tables and in the codes at once. The settings procedure chooses its
// branch by the dialog number, which is different in each row. Help numbers and event lists may be
// shared: both scroll bars use 9118, and Date and Time use one list. A kind without events has
// nullptr and not an empty list.
const KindRow kKinds[kKindCount] = {
    ROW(9102, 1011, kDialogPairs, kDialogEvents, "Dialog"),
    ROW(9126, 1001, kCommon, kActivexEvents, "ActiveX"),
    ROW(9103, 1005, kCheckPairs, kCheckBoxAndRadioButtonEvents, "Check Box"),
    ROW(9104, 1007, kCommon, kComboBoxEvents, "Combo Box"),
    ROW(9105, 1009, kCommon, kCustomEvents, "Custom"),
    ROW(9106, 1010, kCommon, kDateAndTimeEvents, "Date"),
    ROW(9107, 1013, kEntryPairs, kEntryFieldEvents, "Entry Field"),
    ROW(9108, 1020, kCommon, nullptr, "Frame"),
    ROW(9109, 1022, kCommon, kGridEvents, "Grid"),
    ROW(9110, 1023, kGroupPairs, nullptr, "Group Box"),
    ROW(9118, 1024, kCommon, kHorizontalScrollbarEvents, "Horizontal Scrollbar"),
    ROW(9111, 1026, kListPairs, kListBoxEvents, "List Box"),
    ROW(9112, 1027, kCommon, kListViewEvents, "List View"),
    ROW(9114, 1031, kCommon, kMonthEvents, "Month"),
    ROW(9113, 1029, kMlePairs, kMultipleLineEntryFieldEvents, "Multiple Line Entry Field"),
    ROW(9125, 1043, kCommon, nullptr, "Progress Bar"),
    ROW(9115, 1044, kPushPairs, kPushButtonEvents, "Push Button"),
    ROW(9116, 1045, kCommon, kCheckBoxAndRadioButtonEvents, "Radio Button"),
    ROW(9117, 1046, kCommon, nullptr, "Rectangle"),
    ROW(9119, 1051, kCommon, kSliderEvents, "Slider"),
    ROW(9120, 1052, kSpinPairs, kSpinButtonEvents, "Spin Button"),
    ROW(9121, 1056, kCommon, kTabEvents, "Tab"),
    ROW(9122, 1053, kTextPairs, nullptr, "Text"),
    ROW(9123, 1057, kCommon, kDateAndTimeEvents, "Time"),
    ROW(9124, 1059, kCommon, kTreeViewEvents, "Tree View"),
    ROW(9118, 1066, kCommon, kVerticalScrollbarEvents, "Vertical Scrollbar"),
    ROW(0, 1062, kCommon, kUserDefinedEvents, "User Defined"),
};
#undef ROW

// Not constant, because setMonthSize writes into it. The first row is empty, as a dialog is not
// made from this table, and createRow does not hand it out. The styles must agree with what
// GetControlKind reads back: 0x8010C4 contains 0x1000, which makes an edit control the multiple
// line kind. Frame and Rectangle share class and style 0xD, so a new one needs its Owner draw
// property before it can be told from a text.
CreateRow kCreate[kKindCount] = {
    {nullptr, nullptr, nullptr, 0, 0, 0, 0},
    {"", AtlClassNameW, "ActiveX", 0x2000000, 0, 40, 10},
    {"Check", u"Button", "Check Box", 0x3, 0x4, 40, 10},
    {"", u"COMBOBOX", "Combo Box", 0x200841, 0, 48, 35},
    {"", u"KALO Custom Class", "Custom", 0, 0, 50, 50},
    {"", u"SysDateTimePick32", "Date", 0x4, 0, 100, 12},
    {"Text", u"edit", "Entry Field", 0x80, 0x200, 36, 12},
    {"", u"static", "Frame", 0xD, 0x4, 20, 16},
    {"", u"KALO Grid Class1", "Grid", 0x30013F, 0, 50, 50},
    {"Text", u"Button", "Group Box", 0x7, 0x4, 48, 40},
    {"", u"SCROLLBAR", "Horizontal Scrollbar", 0, 0, 48, 8},
    {"", u"LISTBOX", "List Box", 0xA00401, 0x200, 48, 40},
    {"", u"SysListView32", "List View", 0x101, 0x4400, 50, 50},
    {"", u"SysMonthCal32", "Month", 0, 0, 201, 153},
    {"", u"edit", "Multiple Line Entry Field", 0x8010C4, 0x200, 48, 40},
    {"", u"msctls_progress32", "Progress Bar", 0, 0, 75, 12},
    {"Button", u"Button", "Push Button", 0, 0, 40, 14},
    {"Radio", u"Button", "Radio Button", 0x9, 0x4, 39, 10},
    {"", u"static", "Rectangle", 0xD, 0x4, 20, 10},
    {"", u"msctls_trackbar32", "Slider", 0x40, 0, 48, 12},
    {"", u"KALO Spin Button Class", "Spin Button", 0x10, 0, 48, 12},
    {"", u"SysTabControl32", "Tab", 0x200, 0, 50, 50},
    {"Static", u"static", "Text", 0, 0x4, 20, 8},
    {"", u"SysDateTimePick32", "Time", 0x9, 0, 50, 12},
    {"", u"SysTreeView32", "Tree View", 0x800, 0, 50, 50},
    {"", u"SCROLLBAR", "Vertical Scrollbar", 0x1, 0, 8, 48},
    {"", u"KALO User Defined Class", "User defined", 0, 0, 40, 14},
};

// Window class names do not depend on case for the system, and a class may report itself with
// other capitals than the tables use, such as "Edit" for "edit". Both sides are therefore raised
// to capitals before they are compared.
bool sameName(const std::u16string& a, const char16_t* b) {
  std::u16string x(b);
  // Unequal lengths settle the matter at once and keep the index inside both strings in the loop.
  if (a.size() != x.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t p = a[i], q = x[i];
    // Only the letters a to z are folded, 0x65 - 32 = 0x45 for "e"; digits, spaces and anything
    // beyond them have to match exactly.
    if (p >= u'a' && p <= u'z') p = char16_t(p - 32);
    if (q >= u'a' && q <= u'z') q = char16_t(q - 32);
    if (p != q) return false;
  }
  return true;
}

// Reads the lowest byte first and one byte at a time, so the pointer needs no alignment and the
// machine's byte order does not matter. The top byte is widened to unsigned before its shift,
// since shifting a value of 0x80 or more by 24 would overflow a signed int.
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)) | (uint32_t(p[3]) << 24); }

}  // namespace

// A code out of range is moved to the nearest row and not refused: -1, the answer of
// GetControlKind for an unknown window, gives the Dialog row, and too large a code gives User
// Defined. A caller that must tell such a window apart has to test the code first.
const KindRow& kindRow(int code) { return kKinds[std::clamp(code, 0, kKindCount - 1)]; }
// The lower limit is 1, so a code of 0 or less gives the ActiveX row and not the empty first one,
// whose class name is null.
const CreateRow& createRow(int code) { return kCreate[std::clamp(code, 1, kKindCount - 1)]; }
// Changes the one shared row. As createRow returns a reference, a Month row fetched earlier shows
// the new size too; until the first call the size is 201 by 153.
void setMonthSize(int cx, int cy) { kCreate[kMonth].cx = cx, kCreate[kMonth].cy = cy; }

// The result is one above the highest number in use, so gaps left by deleted controls are not
// filled. With a dialog id of 100 and children 101 and 105 it is 106; without the property and
// without children it is 1.
int nextControlId(HWND dlg) {
  // The dialog's own id counts as taken, so a new control cannot get the same number. Just the low
  // 16 bits of the property hold it.
  int top = int(reinterpret_cast<uintptr_t>(GetPropW(dlg, u"KALO Property - Dialog Id")) & 0xFFFF);
  // Walks the direct children alone; windows inside a control, such as the edit field of a combo
  // box, do not count.
  for (HWND c = GetWindow(dlg, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT))
    top = std::max(top, GetDlgCtrlID(c));
  return top + 1;
}

// A block is a four-byte flag, a four-byte length and the template itself, both numbers lowest
// byte first, as makeClipBlock writes them. The output is touched only after every test has
// passed, so on false the caller's block is unchanged.
bool readClipBlock(const uint8_t* b, size_t len, ClipBlock* out) {
  if (!b || len < 8) return false;
  uint32_t n = rd32(b + 4);
  // The sum is made in 64 bits: a length of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and pass.
  // A buffer longer than needed is accepted, because clipboard memory may be rounded up; the
  // surplus is not copied.
  if (uint64_t(n) + 8 > len) return false;
  kalo::dt::Template t;
  std::string message;
  // The template is parsed just to learn whether it is well formed. The parsed form is dropped and
  // the bytes are passed on as they came.
  if (kalo::dt::readTemplate(b + 8, n, &t, &message, false) != kalo::dt::Check::ok) return false;
  // Exactly 1 means whole; any other number in the flag counts as not whole.
  out->whole = rd32(b) == 1;
  out->tmpl.assign(b + 8, b + 8 + n);
  return true;
}

// The counterpart of readClipBlock. The template is copied and not checked here; that is left to
// the reader.
std::vector<uint8_t> makeClipBlock(bool whole, const uint8_t* tmpl, uint32_t n) {
  std::vector<uint8_t> b(8 + size_t(n), 0);
  // The flag is a four-byte number, but its upper three bytes are already 0 from the vector's
  // fill.
  b[0] = whole ? 1 : 0;
  // Lowest byte first, whatever the machine's own order: a length of 0x1234 is stored as 34 12 00
  // 00.
  for (int i = 0; i < 4; ++i) b[4 + size_t(i)] = uint8_t(n >> (8 * i));
  // The test allows a null template with length 0, which memcpy must not be given.
  if (n) std::memcpy(b.data() + 8, tmpl, n);
  return b;
}

}  // namespace kalo::dlged

using namespace kalo::dlged;

// The kind is worked out from the live window alone, by class name first and then, for classes
// that several kinds share, by style and in one case by a property. The code returned is an index
// for kindRow and createRow; -1 means no kind fits.
extern "C" int GetControlKind(HWND w) {
  WCHAR buf[32] = {};
  int n = GetClassNameW(w, buf, 32);
  // A class name has at least one character, so 0 means that the call failed, for instance on a
  // window that no longer exists.
  if (n <= 0) return -1;
  // The buffer takes 31 characters and the terminator. A longer class name arrives cut.
  std::u16string cls(buf, size_t(std::min(n, 31)));
  // Classes that stand for one kind each, so the style need not be asked. A class shared by kinds
  // must stay out of this list, because a match here returns before the style is looked at.
  static const std::pair<const char16_t*, int> direct[] = {
      {u"COMBOBOX", kComboBox},          {AtlClassNameW, kActiveX},
      {u"KALO Custom Class", kCustom},   {u"LISTBOX", kListBox},
      {u"msctls_trackbar32", kSlider},   {u"KALO Spin Button Class", kSpinButton},
      {u"KALO Grid Class1", kGrid},      {u"SysMonthCal32", kMonth},
      {u"msctls_progress32", kProgress}, {u"KALO User Defined Class", kUserDefined},
      {u"SysListView32", kListView},     {u"SysTabControl32", kTab},
      {u"SysTreeView32", kTreeView}};
  for (auto& [name, code] : direct)
    if (sameName(cls, name)) return code;
  DWORD s = DWORD(GetWindowLongW(w, GWL_STYLE));
  if (sameName(cls, u"Button")) {
    // The low four bits are the button's type, one number and not flags. Types 0 and 1, and any
    // not listed, count as push buttons. The create rows fit this: 0x3 is a check box, 0x9 a radio
    // button, 0x7 a group box.
    switch (s & 0xF) {
      case 2:
      case 3:
      case 5:
      case 6: return kCheckBox;
      case 4:
      case 9: return kRadioButton;
      case 7: return kGroupBox;
      default: return kPushButton;
    }
  }
  // The two edit kinds are told apart by 0x1000, which the create row of the multiple line kind
  // contains and that of the entry field, 0x80, does not.
  if (sameName(cls, u"edit")) return (s & 0x1000) ? kMle : kEntryField;
  if (sameName(cls, u"static")) {
    // Type 13 is an owner-drawn static, which both Frame and Rectangle use; any other type is a
    // text, whatever properties it has.
    if ((s & 0xF) != 13) return kText;
    uintptr_t draw = reinterpret_cast<uintptr_t>(GetPropW(w, u"KALO Property - Owner draw"));
    // The ranges are those the settings dialogs write, 5 to 7 for a rectangle and 8 to 10 for a
    // frame. A missing property reads as 0, falls outside both and gives a text.
    if (draw >= 5 && draw <= 7) return kRectangle;
    if (draw >= 8 && draw <= 10) return kFrame;
    return kText;
  }
  // Bit 0x1 is the direction, matching the create rows: 0x1 for the vertical bar and 0 for the
  // horizontal one.
  if (sameName(cls, u"SCROLLBAR")) return (s & 0x1) ? kVScroll : kHScroll;
  // The mask takes in 0x1, 0x4 and 0x8 but leaves out 0x2, which both kinds let the user switch.
  // So 0x9 and 0xB are times. A date may have 0x1 set as well: with 0xC it gives 0xD, which is not
  // 9 and stays a date.
  if (sameName(cls, u"SysDateTimePick32")) return (s & 0xD) == 9 ? kTime : kDate;
  return -1;
}

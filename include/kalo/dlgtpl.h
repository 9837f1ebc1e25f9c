// Dialog templates of APL programs (the Pemix form): the byte layout drawn once, the checked
// reader every template from outside goes through, dialogs made from templates, their common
// dialog procedure, and the template of a live dialog. All numbers little-endian; every offset
// inside a template is a 16-bit byte offset from its first byte, 0xFFFF meaning absent.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kalo/winlayer.h"

namespace kalo::dt {

// ---- Layout ------------------------------------------------------------------------------------
// Header, 14 bytes.
enum : uint32_t {
  kHdrLength = 0,     // u16 total length
  kHdrType = 2,       // u16, 0
  kHdrCodePage = 4,   // u16 code page of every text
  kHdrFirstItem = 6,  // u16, 14
  kHdrFlags = 8,      // u16, bits 0x1 and 0x2 only
  kHdrFocus = 10,     // u16: 0 none, 0xFFFF the client item, else a control id
  kHdrSpare = 12,     // u16, not read
  kHeaderSize = 14,
};
// An item, 30 bytes; item 0 is the dialog frame, items 1..n its controls.
enum : uint32_t {
  kItStatus = 0,       // u16, 0
  kItChildren = 2,     // u16: item 0 the control count, a control 0
  kItClassLength = 4,  // u16: 0 a predefined kind
  kItKindOrClass = 6,  // u16: the kind, or the class name's offset
  kItTextLength = 8,   // u16: 0 no text
  kItText = 10,        // u16 offset of the text
  kItStyle = 12,       // u32
  kItX = 16,           // s16, lower-left corner
  kItY = 18,           // s16, counted upward from the parent's bottom
  kItCx = 20,          // s16
  kItCy = 22,          // s16
  kItId = 24,          // u16, 0xFFFF: id -1
  kItPresParams = 26,  // u16 offset or 0xFFFF
  kItCtlData = 28,     // u16 offset or 0xFFFF
  kItemSize = 30,
};
constexpr uint16_t kAbsent = 0xFFFF;
constexpr uint32_t kMinTemplate = uint32_t(kHeaderSize) + uint32_t(kItemSize);  // 44: header and frame, no controls
constexpr uint16_t kFlagFrameFont = 0x0002, kClientId = 32776;

// Presentation-parameter ids.
enum : uint32_t {
  kPpForeColor = 1,
  kPpBackColor = 3,
  kPpFont = 15,
  kPpContextHelp = 34469,
  kPpToolTip = 34470,
  kPpListViewStyle = 34471,
  kPpFrameStyle = 34472,
  kPpSorted = 34473,
  kPpBorder = 34474,
  kPpName = 34498,
};

// Kind codes.
enum : uint16_t {
  kKindFrame = 1,
  kKindCombo = 2,
  kKindButton = 3,
  kKindStatic = 5,
  kKindEntry = 6,
  kKindListBox = 7,
  kKindScrollBar = 8,
  kKindMle = 10,
  kKindSpin = 32,
  kKindSlider = 38,
  kKindDateTime = 273,
  kKindMonth = 274,
  kKindListView = 275,
  kKindTreeView = 276,
  kKindTab = 277,
  kKindGrid = 278,
  kKindCustom = 280,
  kKindProgress = 281,
  kKindActiveX = 288,
};

// ---- The checked reader ------------------------------------------------------------------------
struct PresParam {
  uint32_t id;
  uint32_t offset;  // of the value, from the template's start
  uint32_t length;  // of the value
};
struct Item {
  uint16_t status, children, classLength, kindOrClass, textLength, textOffset;
  uint32_t style;
  int16_t x, y, cx, cy;
  uint16_t id, presOffset, dataOffset;
  std::string text;       // the bytes up to the length or the first zero, in the template's page
  std::string className;  // likewise
  std::vector<PresParam> params;
  uint32_t dataLength = 0;  // bytes of control data the template holds for the kind (0: none)
  bool predefined() const { return classLength == 0; }
};
struct Template {
  uint16_t length, type, codePage, firstItem, flags, focus;
  std::vector<Item> items;  // frame first
};
enum class Check {
  ok,
  silent,       // a refusal the form gives without a message
  codePage,     // text in a code page the system cannot convert
  bounds,       // an offset, length or count points outside the block
  userDefined,  // a control with a class name
  unsupported,  // a kind (or a static's picture sub-kind) that cannot be shown
};
// Reads the len bytes at bytes: every offset, length and count is checked against len before it
// is followed, and the whole result is held in out. On a refusal that shows a message, message
// gets its text. Pure: no windows, no allocation beyond the result. Without showable only the
// block's soundness is checked (offsets, lengths, counts, the code page, a frame first), as
// making a dialog needs: class names and kinds the reader would refuse are then let through.
Check readTemplate(const uint8_t* bytes, size_t len, Template* out, std::string* message, bool showable = true);

// Whether the system can convert texts of the code page.
bool codePageInstalled(uint16_t page);
// Template text in its code page as UTF-16; false when the page cannot convert it.
bool textToWide(const std::string& text, uint16_t page, std::u16string* out);
// UTF-16 into the page; false when a character has no code there.
bool wideToText(const std::u16string& text, uint16_t page, std::string* out);
// The code page BuildDlgTemplate writes: UTF-8, the system's own, so no text is lost.
constexpr uint16_t kSystemCodePage = 65001;

// The fixed names of unsupported kinds that the refusal message names ("unknown type" else).
const char* unsupportedKindName(uint16_t kind);

// The class code of a supported kind (the frame: the dialog's 0x8002), else 0.
int kindClassCode(uint16_t kind);
// The style translation; on a refusal message gets its text (when not null) and 1 is answered.
int mapStyles(DWORD* style, DWORD* exStyle, uint32_t bits, int kind, const uint8_t* data, std::string* message);
// Whether a parameter id above 0x8000 carries an event (a named code of the event table).
bool isEventCode(uint32_t id);
// Shows a message of the template code (caption "KALO for Windows Message"), or hands it to
// the sink.
void showMessage(const std::string& text);

// How messages reach the user: a message box by default; tests put a recorder here.
using MessageSink = void (*)(const char* text);
MessageSink setMessageSink(MessageSink sink);

}  // namespace kalo::dt

extern "C" {
// 1 when the len bytes are a template that can be shown, else 0 (after its message, if any).
int IsDlgTemplate(uint32_t len, const void* bytes);
// The class code of a supported kind, else 0 after the refusal message.
int PemixKindToClassCode(int kind);
// The Windows style and extended style of an item: 0, or 1 when the kind's bits are refused.
// data is the item's control data, or null.
int MapPemixStyles(DWORD* style, DWORD* exStyle, uint32_t bits, int kind, const void* data);
// The template of a live dialog: with *size smaller than needed the needed size is stored and 1
// answered; else the template is written into buffer and 0 answered; 2 when the dialog holds
// more than the form's 16-bit offsets can reach.
int BuildDlgTemplate(HWND dlg, void* buffer, uint32_t* size);
// A modeless dialog from a template (checked with the reader first: a refused template makes
// nothing). parent / owner 1 mean none; unicode 1 wide classes; test 1 test mode.
HWND PemixCreateDlg(HWND parent, HWND owner, DLGPROC proc, const void* tmpl, LPARAM param, int unicode, int test);
// The default procedure of template dialogs; owners pass on what they do not handle.
INT_PTR PemixDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
// Destroys one control of a template dialog with what the dialog would free for it at its end.
void DestroyTemplateControl(HWND control);
// Applies one presentation-parameter block (its length word first; room bytes readable) to a
// window: 1 when a colour or font was applied.
int ApplyControlData(HWND w, const void* block, uint32_t room);
int CountDirectChildren(HWND w);
int DirectChildIndex(HWND dlg, HWND child);
HWND NthDirectChild(HWND dlg, int n);
}

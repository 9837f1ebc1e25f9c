// The one reader of dialog templates from outside (APL programs, the clipboard): every offset,
// length and count is checked against the block before it is followed, so nothing past the
// block is ever read; then the showable-template rules, the kind map and the style translation.
// Nothing here keeps state between calls.
#include <iconv.h>

#include <cstdio>
#include <cstring>

#include "kalo/cdr.h"
#include "kalo/dlgtpl.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

namespace kalo::dt {
namespace {

// Turns the bytes of a dialog template into a Template of items, or into a Check that says why it
// was refused. readTemplate reads the fixed header, then the item table, then what the items point
// at; for a showable template it also runs the kinds and styles through kindClassCode and
// mapStyles as a trial. A refusal either carries a message for the user or is silent, with the
// message left empty. The extern "C" functions wrap the same routines and hand their messages to
// showMessage, whose sink, g_sink, is shared by the whole process.
constexpr DWORD kTbsFixedLength = 0x40, kCbsDisableNoScroll = 0x800, kEsWantReturn = 0x1000;
constexpr DWORD kWsExAppWindow = 0x00040000;

// Puts little-endian values together byte by byte, so a field may lie at an odd address and the
// host's byte order does not matter: bytes 34 12 give 0x1234.
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// The top byte is widened before its shift because p[3] << 24 on an int would run into the sign
// bit for bytes from 0x80 up.
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)) | (uint32_t(p[3]) << 24); }

// Null means that showMessage puts up a message box instead.
MessageSink g_sink = nullptr;

std::string unsupportedMessage(const char* name) {
  return std::string("Dialog template contains a ") + name + " control. These are not supported in KALO for Windows.";
}

// The bytes at offset up to length or the first zero; false when they leave the block.
bool takeText(const uint8_t* b, size_t len, uint32_t offset, uint32_t length, std::string* out) {
  // The sum is made in 64 bits: two large 32-bit values could wrap to a small one and pass.
  if (uint64_t(offset) + length > len) return false;
  const uint8_t* p = b + offset;
  // A zero inside the range ends the text early: length 8 over "OK" and a zero gives two
  // characters. Without a zero the full length is taken, so no terminator is required.
  const void* z = memchr(p, 0, length);
  out->assign(reinterpret_cast<const char*>(p), z ? size_t(static_cast<const uint8_t*>(z) - p) : length);
  return true;
}

// Ids with a meaning of their own. isEventCode leaves them out, so their values are not taken for
// event texts.
bool isSpecialParam(uint32_t id) {
  switch (id) {
    case kPpContextHelp:
    case kPpToolTip:
    case kPpListViewStyle:
    case kPpFrameStyle:
    case kPpSorted:
    case kPpBorder:
    case kPpName: return true;
    default: return false;
  }
}

// An event value: a u32 text length and the text, or -1 and a whole host CDR.
bool eventValueFits(const uint8_t* v, uint32_t length) {
  if (length < 4) return false;
  uint32_t n = rd32(v);
  // The length word does not count itself, hence the 4 added: a text of 5 bytes needs a value of
  // at least 9.
  if (n != 0xFFFFFFFFu) return uint64_t(n) + 4 <= length;
  // The -1 form needs the word and a full header before the CDR's own size may be read. The CDR
  // starts at v + 4 and its size lies 4 bytes into it, at v + 8; CdrValidate then gets a size
  // already known to fit the value.
  if (length < 4 + sizeof(CdrHeader)) return false;
  uint32_t size = rd32(v + 8);
  int form = -1;
  return uint64_t(size) + 4 <= length && CdrValidate(v + 4, size, &form) == CDR_OK && form == CDR_FORM_HOST;
}

// Walks a u32 byte count followed by entries of id, value length and value. The entries must fill
// the count exactly: with a count of 20, an entry with an 8-byte value takes 16, and the 4 bytes
// left over fail the list. Values are not copied; the stored offset counts from the start of the
// block, so the block is needed to read them.
bool readParams(const uint8_t* b, size_t len, uint32_t offset, std::vector<PresParam>* out) {
  if (uint64_t(offset) + 4 > len) return false;
  uint64_t end = uint64_t(offset) + 4 + rd32(b + offset);
  if (end > len) return false;
  for (uint64_t at = offset + 4; at < end;) {
    if (at + 8 > end) return false;
    uint32_t id = rd32(b + at), vl = rd32(b + at + 4);
    if (at + 8 + vl > end) return false;
    // Tested here so that readTemplate can later read an event value's length word and text
    // without testing them again.
    if (id > 0x8000 && !isSpecialParam(id) && isEventCode(id) && !eventValueFits(b + at + 8, vl)) return false;
    out->push_back({id, uint32_t(at + 8), vl});
    at += 8 + uint64_t(vl);
  }
  return true;
}

// Control data each kind reads, in bytes.
uint32_t controlDataSize(const Item& it) {
  // A class given by name has no layout known here, so no control data is demanded of it.
  if (!it.predefined()) return 0;
  switch (it.kindOrClass) {
    case kKindFrame: return 4;
    case kKindSlider: return 12;
    case kKindGrid: return 10;
    default: return 0;
  }
}

std::string damaged(const char* what, size_t item, size_t len) {
  char buf[160];
  snprintf(buf, sizeof buf, "Dialog template is damaged: the %s of item %zu lies outside its %zu bytes.", what, item,
           len);
  return buf;
}

// The font value is split at its first dot, and one to three characters must stand before it:
// "10.Helv" passes, ".Helv" and "1000.Helv" are refused. Without a dot the whole text is counted.
bool frameParamsAcceptable(const uint8_t* b, const Item& frame) {
  for (const PresParam& p : frame.params) {
    if (p.id == kPpFont) {
      std::string font;
      const void* z = memchr(b + p.offset, 0, p.length);
      font.assign(reinterpret_cast<const char*>(b + p.offset),
                  z ? size_t(static_cast<const uint8_t*>(z) - (b + p.offset)) : p.length);
      size_t dot = font.find('.');
      size_t before = dot == std::string::npos ? font.size() : dot;
      if (before < 1 || before > 3) return false;
    }
    if ((p.id == kPpListViewStyle || p.id == kPpFrameStyle) && p.length != 4) return false;
  }
  return true;
}

}  // namespace

void showMessage(const std::string& text) {
  if (g_sink) return g_sink(text.c_str());
  // The box has no owner window, so MB_TASKMODAL is what disables the thread's other top-level
  // windows while it is up.
  MessageBoxA(HWND{}, text.c_str(), "KALO for Windows Message", MB_SETFOREGROUND | MB_TASKMODAL);
}

bool isEventCode(uint32_t id) {
  if (id <= 0x8000 || isSpecialParam(id)) return false;
  if (!EventTable) return true;  // before the process is set up every such id is read as one
  // An entry without a name does not count, so its id is treated like one missing from the table.
  for (uint32_t i = 0; i < EventTableSize; ++i)
    if (EventTable[i].code == id) return EventTable[i].name && *EventTable[i].name;
  return false;
}

// Returns the sink it replaces so that the caller can put it back; null brings the message box
// back.
MessageSink setMessageSink(MessageSink sink) {
  MessageSink old = g_sink;
  g_sink = sink;
  return old;
}

const char* unsupportedKindName(uint16_t kind) {
  switch (kind) {
    case 9: return "Title Bar";
    case 16: return "Application Status";
    case 17: return "Keyboard Status";
    case 18: return "Pen Input";
    case 19: return "DBCS Conversion";
    case 37: return "Container";
    case 39: return "Value Set";
    case 40: return "Notebook";
    case 41: return "Handwriting Entry";
    case 44: return "Sketch";
    case 64: return "Multimedia Button";
    case 65: return "Circular Slider";
    case 79: return "Multimedia Graphic";
    default: return "unknown type";
  }
}

namespace {
// Names as iconv_open takes them: 1252 becomes "CP1252", while 65001, the Windows number for
// UTF-8, gets that name.
std::string pageName(uint16_t page) { return page == 65001 ? "UTF-8" : "CP" + std::to_string(page); }

// Converts the whole input or fails; an invalid or cut-off sequence makes iconv return -1. *out is
// assigned on success alone. unit is the size of one output code unit, 2 for UTF-16LE, and a
// result that is not a whole number of units is refused.
bool convert(const char* to, const char* from, const char* in, size_t inBytes, std::string* out, size_t unit) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return false;
  // The buffer is sized generously and trimmed afterwards. Output that outgrew it would make iconv
  // fail, so a text is refused rather than cut short.
  std::string buf(inBytes * 4 + 8, '\0');
  char* ip = const_cast<char*>(in);
  char* op = buf.data();
  size_t inLeft = inBytes, outLeft = buf.size();
  bool ok = iconv(cd, &ip, &inLeft, &op, &outLeft) != size_t(-1) && inLeft == 0;
  iconv_close(cd);
  if (!ok) return false;
  buf.resize(buf.size() - outLeft);
  if (buf.size() % unit) return false;
  *out = std::move(buf);
  return true;
}
}  // namespace

bool codePageInstalled(uint16_t page) {
  if (page == 0) return false;
  // Opening a descriptor is the whole test. No text is converted, so a page can pass here and a
  // particular text can still fail in textToWide.
  iconv_t cd = iconv_open("UTF-16LE", pageName(page).c_str());
  if (cd == iconv_t(-1)) return false;
  iconv_close(cd);
  return true;
}

bool textToWide(const std::string& text, uint16_t page, std::u16string* out) {
  std::string bytes;
  if (!convert("UTF-16LE", pageName(page).c_str(), text.data(), text.size(), &bytes, 2)) return false;
  out->assign(bytes.size() / 2, u'\0');
  // The UTF-16LE bytes are copied as they stand, which suits a little-endian host; four bytes make
  // two units.
  memcpy(out->data(), bytes.data(), bytes.size());
  return true;
}

bool wideToText(const std::u16string& text, uint16_t page, std::string* out) {
  return convert(pageName(page).c_str(), "UTF-16LE", reinterpret_cast<const char*>(text.data()), text.size() * 2, out,
                 1);
}

Check readTemplate(const uint8_t* b, size_t len, Template* out, std::string* message, bool showable) {
  *out = Template{};
  message->clear();
  // The template's own length field has 16 bits, so a longer block could not state its length. The
  // tests run from here in a fixed order and the first failure returns; *out may be partly filled
  // then, so rely on it after Check::ok.
  if (!b || len < kMinTemplate || len > 0xFFFF) return Check::silent;
  Template& t = *out;
  t.length = rd16(b + kHdrLength), t.type = rd16(b + kHdrType), t.codePage = rd16(b + kHdrCodePage);
  t.firstItem = rd16(b + kHdrFirstItem), t.flags = rd16(b + kHdrFlags), t.focus = rd16(b + kHdrFocus);
  // The stored length must equal the block's, so neither a shortened block nor one with bytes
  // added at the end gets through.
  if (t.length != len || t.type != 0 || t.firstItem != kHeaderSize || (t.flags & ~0x0003u)) return Check::silent;
  if (!codePageInstalled(t.codePage)) {
    char buf[200];
    snprintf(buf, sizeof buf,
             "Dialog template contains text in codepage %li. This codepage is not supported or installed in Windows.",
             long(t.codePage));
    *message = buf;
    return Check::codePage;
  }
  // The frame is item 0 and its child count gives the size of the table: three controls make four
  // items.
  uint32_t controls = rd16(b + kHeaderSize + kItChildren);
  if (kHeaderSize + uint64_t(kItemSize) * (controls + 1) > len) {
    *message = damaged("control count", 0, len);
    return Check::bounds;
  }
  t.items.resize(controls + 1);
  for (uint32_t i = 0; i <= controls; ++i) {
    const uint8_t* p = b + kHeaderSize + kItemSize * i;
    Item& it = t.items[i];
    it.status = rd16(p + kItStatus), it.children = rd16(p + kItChildren), it.classLength = rd16(p + kItClassLength);
    it.kindOrClass = rd16(p + kItKindOrClass), it.textLength = rd16(p + kItTextLength);
    it.textOffset = rd16(p + kItText), it.style = rd32(p + kItStyle);
    // Positions and sizes are signed: 0xFFF6 is read as -10.
    it.x = int16_t(rd16(p + kItX)), it.y = int16_t(rd16(p + kItY));
    it.cx = int16_t(rd16(p + kItCx)), it.cy = int16_t(rd16(p + kItCy));
    it.id = rd16(p + kItId), it.presOffset = rd16(p + kItPresParams), it.dataOffset = rd16(p + kItCtlData);
  }
  const Item& frame = t.items[0];
  if (frame.status != 0 || frame.classLength != 0 || frame.kindOrClass != kKindFrame) return Check::silent;
  for (size_t i = 0; i < t.items.size(); ++i) {
    Item& it = t.items[i];
    if (it.textLength && !takeText(b, len, it.textOffset, it.textLength, &it.text)) {
      *message = damaged("text", i, len);
      return Check::bounds;
    }
    // kindOrClass has two meanings: with a class length it is the offset of the class name,
    // without one it is the kind number.
    if (it.classLength && !takeText(b, len, it.kindOrClass, it.classLength, &it.className)) {
      *message = damaged("class name", i, len);
      return Check::bounds;
    }
    if (it.presOffset != kAbsent && !readParams(b, len, it.presOffset, &it.params)) {
      *message = damaged("presentation parameters", i, len);
      return Check::bounds;
    }
    if (it.dataOffset != kAbsent) {
      // The item states no length for its control data, so the amount its kind calls for is
      // tested. Where that is 0, dataLength stays 0 and mapStyles later gets null instead of a
      // pointer.
      uint32_t need = controlDataSize(it);
      if (uint64_t(it.dataOffset) + need > len) {
        *message = damaged("control data", i, len);
        return Check::bounds;
      }
      it.dataLength = need;
    }
    // Every text the dialog will show or keep must convert: the item's, its class name, and the
    // texts among its parameters.
    std::u16string wide;
    bool converts = textToWide(it.text, t.codePage, &wide) && textToWide(it.className, t.codePage, &wide);
    for (const PresParam& p : it.params) {
      if (!converts) break;
      const uint8_t* v = b + p.offset;
      if (p.id == kPpFont || p.id == kPpContextHelp || p.id == kPpToolTip || p.id == kPpName) {
        const void* z = memchr(v, 0, p.length);
        size_t n = z ? size_t(static_cast<const uint8_t*>(z) - v) : p.length;
        converts = textToWide(std::string(reinterpret_cast<const char*>(v), n), t.codePage, &wide);
      } else if (p.id > 0x8000 && isEventCode(p.id) && rd32(v) != 0xFFFFFFFFu) {
        converts = textToWide(std::string(reinterpret_cast<const char*>(v + 4), rd32(v)), t.codePage, &wide);
      }
    }
    if (!converts) {
      char buf[200];
      snprintf(buf, sizeof buf,
               "Dialog template contains text in codepage %li. This codepage is not supported or installed in Windows.",
               long(t.codePage));
      *message = buf;
      return Check::codePage;
    }
  }
  // Callers that ask for no more than a readable template stop here, so user defined controls and
  // kinds that cannot be created are let through.
  if (!showable) return Check::ok;
  if (!frameParamsAcceptable(b, frame)) return Check::silent;
  // Both are scratch: mapStyles is called below for its verdict and its message.
  DWORD style = 0, ex = 0;
  auto frameData = frame.dataLength ? b + frame.dataOffset : nullptr;
  if (mapStyles(&style, &ex, frame.style, kKindFrame, frameData, message)) return Check::unsupported;
  for (size_t i = 1; i < t.items.size(); ++i) {
    const Item& it = t.items[i];
    // The item table is flat, so a control with children of its own is refused.
    if (it.status != 0 || it.children != 0) return Check::silent;
    if (!it.predefined()) {
      *message = "Dialog template contains a User Defined control. These are not supported in KALO for Windows.";
      return Check::userDefined;
    }
    if (!kindClassCode(it.kindOrClass)) {
      *message = unsupportedMessage(unsupportedKindName(it.kindOrClass));
      return Check::unsupported;
    }
    if (mapStyles(&style, &ex, it.style, it.kindOrClass, it.dataLength ? b + it.dataOffset : nullptr, message))
      return Check::unsupported;
  }
  return Check::ok;
}

int kindClassCode(uint16_t kind) {
  // A result of 0 means the kind cannot be created. 0x80 to 0x85 are the class ordinals of Windows
  // dialog templates and 0x8002 is the atom of the dialog class; entry fields and MLEs share the
  // edit class, 0x81.
  switch (kind) {
    case kKindFrame: return 0x8002;
    case kKindCombo: return 0x85;
    case kKindButton: return 0x80;
    case kKindStatic: return 0x82;
    case kKindEntry: return 0x81;
    case kKindListBox: return 0x83;
    case kKindScrollBar: return 0x84;
    case kKindMle: return 0x81;
    case kKindSpin: return 265;
    case kKindSlider: return 264;
    case kKindDateTime:
    case kKindMonth:
    case kKindListView:
    case kKindTreeView:
    case kKindTab:
    case kKindGrid:
    case kKindCustom:
    case kKindProgress:
    case kKindActiveX: return kind;
    default: return 0;
  }
}

int mapStyles(DWORD* style, DWORD* exStyle, uint32_t bits, int kind, const uint8_t* data, std::string* message) {
  // The upper bits become general window styles and the low 16 are read by kind: 0x80020000 adds
  // WS_VISIBLE and WS_TABSTOP. The result is 1 for a static icon or bitmap and 0 otherwise, and
  // the styles are written in both cases. message may be null.
  DWORD s = WS_CLIPCHILDREN, x = 0;
  if (bits & 0x80000000u) s |= WS_VISIBLE;
  if (bits & 0x40000000u) s |= WS_DISABLED;
  if (bits & 0x08000000u) s |= WS_CHILD;
  if (bits & 0x00020000u) s |= WS_TABSTOP;
  if (bits & 0x00010000u) s |= WS_GROUP;
  uint32_t low = bits & 0xFFFF;
  // On the session's own thread, a combo or list box that asks for a horizontal bar also gets the
  // style that shows a scroll bar disabled instead of hiding it.
  bool session = SessionThreadId && GetCurrentThreadId() == SessionThreadId;
  switch (kind) {
    case kKindFrame: {
      s = (s & ~WS_CLIPCHILDREN) | DS_ABSALIGN;
      if (low & 0x40) s |= DS_SYSMODAL;
      x = (low & 0x08) ? kWsExAppWindow : WS_EX_TOOLWINDOW;
      if (low & 0x100) s |= WS_BORDER;
      if (low & 0x80) s |= WS_DLGFRAME;
      if (low & 0x800) s |= WS_THICKFRAME;
      // With control data present, its first word adds to the styles taken from low, and the
      // extended style chosen above is cleared.
      if (data) {
        uint32_t w = rd32(data);
        if (w & 0x01) s |= WS_CAPTION;
        if (w & 0x02) s |= WS_SYSMENU;
        if (w & 0x08) s |= WS_THICKFRAME;
        if (w & 0x10) s |= WS_MINIMIZEBOX;
        if (w & 0x20) s |= WS_MAXIMIZEBOX;
        if (w & 0x40) s |= WS_VSCROLL;
        if (w & 0x80) s |= WS_HSCROLL;
        if (w & 0x100) s |= WS_DLGFRAME;
        if (w & 0x200) s |= WS_BORDER;
        if (w & 0x10000) s |= DS_SYSMODAL;
        if (w & 0x1000000) s |= WS_MINIMIZEBOX;
        x = 0;
      }
      break;
    }
    case kKindCombo:
      s |= WS_VSCROLL | CBS_AUTOHSCROLL;
      if (low & 0x01) s |= CBS_SIMPLE;
      if (low & 0x02) s |= CBS_DROPDOWN;
      if (low & 0x04) s |= CBS_DROPDOWNLIST;
      if (low & 0x10) s |= WS_HSCROLL | (session ? kCbsDisableNoScroll : 0);
      break;
    case kKindButton: {
      static const DWORD types[7] = {BS_PUSHBUTTON,      BS_CHECKBOX, BS_AUTOCHECKBOX, BS_RADIOBUTTON,
                                     BS_AUTORADIOBUTTON, BS_3STATE,   BS_AUTO3STATE};
      // The low four bits select one type. 0 adds nothing, since BS_PUSHBUTTON is 0; 1 to 4 also
      // get BS_NOTIFY, 5 and 6 do not, and higher values add no type.
      uint32_t t = low & 0xF;
      if (t >= 1 && t <= 4) s |= types[t] | BS_NOTIFY;
      else if (t == 5 || t == 6) s |= types[t];
      if (low & 0x40) s |= BS_BITMAP;
      if (low & 0x80) s |= BS_ICON;
      if (low & 0x400) s |= BS_DEFPUSHBUTTON;
      break;
    }
    case kKindStatic:
      // The type sits in the low seven bits, and the alignment bits above them count for type 1
      // alone: 0x101 is type 1 with SS_CENTER.
      switch (low & 0x7F) {
        case 1:
          if (low & 0x100) s |= SS_CENTER;
          if (low & 0x200) s |= SS_RIGHT;
          break;
        case 2: s |= BS_GROUPBOX; break;
        case 3:
        case 4:
          if (message) *message = unsupportedMessage((low & 0x7F) == 3 ? "Icon" : "Bitmap");
          *style = s, *exStyle = x;
          return 1;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10: s |= SS_OWNERDRAW; break;
        default: break;
      }
      break;
    case kKindEntry:
      s |= ES_AUTOHSCROLL;
      if (low & 0x01) s |= ES_CENTER;
      if (low & 0x02) s |= ES_RIGHT;
      // ES_PASSWORD works in single-line edit controls, so it rules out ES_MULTILINE, which
      // centred or right-aligned fields get otherwise: 0x02 gives ES_RIGHT and ES_MULTILINE, 0x82
      // gives ES_RIGHT and ES_PASSWORD.
      if (low & 0x80) s |= ES_PASSWORD;
      else if (low & 0x03) s |= ES_MULTILINE;
      if (low & 0x08) s |= WS_BORDER;
      if (low & 0x20) s |= ES_READONLY;
      break;
    case kKindListBox:
      s |= WS_BORDER | WS_VSCROLL | LBS_WANTKEYBOARDINPUT | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;
      if (low & 0x01) s |= LBS_MULTIPLESEL;
      if (low & 0x10) s |= LBS_EXTENDEDSEL;
      if (low & 0x08) s |= WS_HSCROLL | (session ? LBS_DISABLENOSCROLL : 0);
      break;
    case kKindScrollBar:
      if (low & 0x01) s |= SBS_VERT;
      break;
    case kKindMle:
      s |= ES_MULTILINE | ES_AUTOVSCROLL | kEsWantReturn;
      // This bit works in reverse: setting it leaves ES_AUTOHSCROLL off, which an edit control
      // needs in order to wrap its lines.
      if (!(low & 0x01)) s |= ES_AUTOHSCROLL;
      if (low & 0x02) s |= WS_BORDER;
      if (low & 0x04) s |= WS_VSCROLL;
      if (low & 0x08) s |= WS_HSCROLL;
      if (low & 0x10) s |= ES_READONLY;
      break;
    case kKindSpin:
      s |= low;
      if (!(low & 0x20)) s |= WS_BORDER;
      break;
    case kKindSlider:
      s |= kTbsFixedLength;
      if (low & 0x01) s |= TBS_VERT;
      if (low & 0x06) s |= TBS_TOP;
      break;
    case kKindDateTime:
    case kKindMonth:
    case kKindListView:
    case kKindTreeView:
    case kKindProgress:
    case kKindActiveX: s |= low; break;
    case kKindTab: s |= low | TCS_FOCUSONBUTTONDOWN; break;
    case kKindGrid:
      // The mask keeps bits 0 to 5, 8 and 9. 0x1000 and 0x2000 are turned into scroll bar styles
      // and do not pass through themselves, as they do for kKindCustom.
      s |= low & 0x33F;
      if (low & 0x1000) s |= WS_HSCROLL;
      if (low & 0x2000) s |= WS_VSCROLL;
      break;
    case kKindCustom:
      s |= low;
      if (low & 0x1000) s |= WS_HSCROLL;
      if (low & 0x2000) s |= WS_VSCROLL;
      break;
    default: break;
  }
  *style = s, *exStyle = x;
  return 0;
}

}  // namespace kalo::dt

using namespace kalo::dt;

extern "C" {

int IsDlgTemplate(uint32_t len, const void* bytes) {
  Template t;
  std::string message;
  Check c = readTemplate(static_cast<const uint8_t*>(bytes), len, &t, &message);
  // A silent refusal, such as a wrong length field, gives 0 without showing anything.
  if (c != Check::ok && !message.empty()) showMessage(message);
  return c == Check::ok;
}

int PemixKindToClassCode(int kind) {
  // Tested before the cast, which would cut 65537 down to 1 and take it for another kind.
  if (kind < 0 || kind > 0xFFFF) return showMessage(unsupportedMessage("unknown type")), 0;
  int code = kindClassCode(uint16_t(kind));
  if (!code) showMessage(unsupportedMessage(unsupportedKindName(uint16_t(kind))));
  return code;
}

int MapPemixStyles(DWORD* style, DWORD* exStyle, uint32_t bits, int kind, const void* data) {
  std::string message;
  int rc = mapStyles(style, exStyle, bits, kind, static_cast<const uint8_t*>(data), &message);
  if (rc) showMessage(message);
  return rc;
}

}  // extern "C"

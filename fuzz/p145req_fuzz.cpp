// Requests to processor 145 as a program could send them: templates of real requests whose items
// are replaced, added or dropped, with values from a pool (live and destroyed handles, edge
// integers, reals, texts, wide characters, empties, matrices, nested items, keywords of every
// family). A world of live windows (forms with a control of every kind, menu bars, timers, print
// objects, DDE objects) is kept and now and then torn down and made again. A bad request gets a
// return code; nothing else may happen.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzdrive.h"
#include "proc145.h"

namespace p145f {
namespace {

using p145::Cdr;

// A bound of 0 answers 0 without drawing from the generator, so a caller may pass a size that can
// be zero and no division by zero happens. Otherwise the result lies in 0 to n - 1.
uint32_t below(uint32_t n) { return n ? kt::next() % n : 0; }
// The draw lies in 0 to 99 and is compared with a strict less-than, so 0 never succeeds, 100
// always does, and 5 succeeds on the draws 0 to 4.
bool chance(uint32_t percent) { return below(100) < percent; }

// ---- Values ------------------------------------------------------------------------------------

Cdr raw(int type, std::vector<uint32_t> dims, const void* data, size_t bytes) {
  // The element count is the product of the dimensions. With no dimensions the loop does not run
  // and the count stays 1, which is what a scalar needs. One zero dimension makes it 0.
  uint32_t count = 1;
  for (uint32_t d : dims) count *= d;
  Cdr c(aplobjsize(type, int(dims.size()), count));
  // The header takes its total length from the words really allocated, eight bytes each, so header
  // and buffer cannot disagree about the size.
  CdrPutHeader(c.data(), uint32_t(c.words.size() * 8), count, type, int(dims.size()));
  for (size_t i = 0; i < dims.size(); ++i) CdrDims(c.head())[i] = dims[i];
  // The byte count comes from the caller and is not checked against type and count, so it must fit
  // what aplobjsize reserved. The test for zero keeps memcpy away from the pointer of an empty
  // vector, which may be null.
  if (bytes) memcpy(CdrData(c.head()), data, bytes);
  return c;
}

// A nested item of any rank holding the items in order (at least one).
Cdr nestedOf(std::vector<uint32_t> dims, const std::vector<Cdr>& items) {
  // The count comes from the items, not from the dimensions, so the caller must pass dimensions
  // whose product equals the number of items. An EVENTS matrix of 3 rows and 2 columns needs 6
  // items, and empty dimensions need exactly one.
  uint32_t count = uint32_t(items.size());
  // This size covers the header, the dimensions and one offset per item. The items themselves are
  // laid end to end behind it, so their sizes are added to reach the total.
  uint32_t head = aplobjsize(CDR_NESTED, int(dims.size()), count);
  uint32_t total = head;
  for (const Cdr& i : items) total += i.size();
  Cdr c(total);
  CdrPutHeader(c.data(), total, count, CDR_NESTED, int(dims.size()));
  for (size_t i = 0; i < dims.size(); ++i) CdrDims(c.head())[i] = dims[i];
  auto* offsets = static_cast<uint32_t*>(CdrData(c.head()));
  // Offsets count from the start of the whole object, not from the table. If the head took 48
  // bytes and the items 32 and 40, the offsets would be 48 and 80 and the total 120. Every item is
  // copied whole, with its own header, so items can nest to any depth.
  uint32_t at = head;
  for (uint32_t i = 0; i < count; ++i) {
    offsets[i] = at;
    memcpy(c.data() + at, items[i].data(), items[i].size());
    at += items[i].size();
  }
  return c;
}

// An empty list takes its own route because nestedOf must have at least one item. Anything else
// becomes a vector whose single dimension is the number of items.
Cdr nested(const std::vector<Cdr>& items) {
  if (items.empty()) return p145::NewNestedCdr({});
  return nestedOf({uint32_t(items.size())}, items);
}

Cdr text(const std::string& s) { return p145::NewStringCdr(s); }
Cdr integer(int32_t v) { return p145::NewIntegerScalarCdr(v); }
Cdr ints(const std::vector<int32_t>& v) { return p145::NewIntegerVectorCdr(v); }

const char* const kKeywords[] = {
    "ACCELERATOR",
    "APPLICATION DATA",
    "BORDER SIZE",
    "CONTROL DATA",
    "UNICODE DATA",
    "UNICODE DATA LIST",
    "DIMENSIONS",
    "EVENTS",
    "UNICODE FONT",
    "INTERVAL",
    "LIMITS",
    "PAGES",
    "POSITION",
    "SELECTION",
    "SIZE",
    "STATE ACTIVE",
    "STATE CHECKED",
    "STATE ENABLE",
    "STATE FOCUS",
    "STATE READONLY",
    "STATE VISIBLE",
    "STATE LINK",
    "TYPES",
    "USER DATA",
    "SCALE",
    "SCALE 1 TICKMARK SIZES",
    "SCALE 2 TICKMARK SIZES",
    "SCALE 1 TICKMARK TEXT",
    "SCALE 2 TICKMARK TEXT",
    "SHAFT POSITION",
    "DDE WRITE",
    "DDE EXECUTE",
    "COLOR ACTIVE WINDOW",
    "COLOR BACKGROUND",
    "COLOR BORDER",
    "COLOR FOREGROUND",
    "COLOR HILITED BACKGROUND",
    "RGB COLOR ACTIVE WINDOW",
    "RGB COLOR BACKGROUND",
    "RGB COLOR FOREGROUND",
    "RGB COLOR DISABLED FOREGROUND",
    "RGB COLOR BORDER",
    "COLOR BACKGROUND INDEX",
    "COLOR FOREGROUND INDEX",
    "JUSTIFY",
    "DATA",
    "DATA LIST",
    "FONT",
    "CLIPBOARD UNICODE DATA",
    "CLIPBOARD LINK",
    "CLIPBOARD TEXT",
    "XLTABLE DATA",
    "UNICODE CONTEXT HELP",
    "UNICODE TOOL TIP",
    "TOOL TIP",
    "CONTEXT HELP",
    "CLIPBOARD DATA",
    "RANGE",
    "FIRST DAY OF WEEK",
    "HIGHLIGHTED DAYS",
    "MAXIMUM SELECTION COUNT",
    "MONTH DELTA",
    "TODAY",
    "PICTURE",
    "CURSOR",
    "VIEW",
    "PICTURE LIST",
    "PICTURE INDEXES",
    "HEADINGS",
    "UNICODE HEADINGS",
    "HEADING SELECTION",
    "WIDTHS",
    "ORDER",
    "STATUS DATA",
    "STATUS PARTS",
    "STATUS VISIBLE",
    "CURSOR POSITION",
    "TOP INDEX",
    "COLUMN WIDTHS",
    "ROW HEIGHTS",
    "HORIZONTAL SLAVE",
    "VERTICAL SLAVE",
    "HEIGHT COLUMN HEADINGS",
    "WIDTH ROW HEADINGS",
    "UNICODE ROW HEADINGS",
    "UNICODE COLUMN HEADINGS",
    "CELL BACKGROUND COLOR",
    "CELL FOREGROUND COLOR",
    "CELL EDGE",
    "CELL JUSTIFICATION",
    "CELL TYPE",
    "CELL STATE PUSHED",
    "CELL STATE READONLY",
    "CELL STATE WORDWRAP",
    "CELL STATE SELECTED",
    "UNICODE CELL DATA",
    "CELL DATA",
    "ROW HEADINGS",
    "COLUMN HEADINGS",
    "FOCUS CELL",
    "SPLIT",
    "CLIENT SIZE",
    "CLIENT POSITION",
    "STATE MINMAX",
    "OFFSET",
    "MINIMUM SIZE",
    "MAXIMUM SIZE",
    "ORIENTATION",
    "MARGINS",
    "MINIMUM MARGINS",
    "PAPER SIZE",
    "STATE APL",
    "PATH",
    "PATH SELECTION",
    "PATH STYLE",
    "VERTICAL LIMITS",
    "HORIZONTAL LIMITS",
    "VERTICAL SELECTION",
    "HORIZONTAL SELECTION",
    "STATE LIST VISIBLE",
    "PRINTERS",
    "PRINTER",
    "FILENAME",
    "CLIENT ORIGIN",
    "CLASS",
    "STYLE",
    "TEMPLATE",
    "ID",
    "FOCUS",
    "NAME",
    "STATE EXPANDED",
    "CELL FORMAT",
    "STATE ENABLE DRAGDROP",
    "DROPPED FILES",
    "UNICODE STATUS DATA",
    "COM OBJECT",
    "STATE RESIZING",
};
// The count is taken from the array itself, so a keyword can be added or dropped without touching
// any other line.
constexpr uint32_t kKeywordCount = sizeof kKeywords / sizeof kKeywords[0];

// The position in this table also sets the control's id in buildForm, which is 10 plus the index:
// the Grid at index 7 gets 17 and the Dial at index 24 gets 34. Reordering the names changes those
// ids, and the Grid is recognised there by its exact spelling.
const char* const kClasses[] = {"ActiveX",      "Check box", "Combo box",  "Custom",       "Date",
                                "Entry field",  "Frame",     "Grid",       "Group box",    "List box",
                                "Listview",     "MLE",       "Month",      "Progress bar", "Push button",
                                "Radio button", "Rectangle", "Scroll bar", "Slider",       "Spin button",
                                "Tab",          "Text",      "Time",       "Treeview",     "Dial"};
constexpr uint32_t kClassCount = sizeof kClasses / sizeof kClasses[0];

// Opposites such as visible and invisible stand side by side so that style() can put both in one
// text. The unknown word and the empty one are there to be refused or skipped.
const char* const kStyles[] = {"visible",  "invisible",  "sizeborder",   "min",        "max",         "center",
                               "vertical", "dropdown",   "dropdownlist", "nomixed",    "linesatroot", "multiline",
                               "readonly", "autoscroll", "sort",         "checkboxes", "report",      "tabstop",
                               "right",    "left",       "border",       "password",   "x",           ""};
constexpr uint32_t kStyleCount = sizeof kStyles / sizeof kStyles[0];

const char* const kEvents[] = {"Command", "Change", "Select", "Move",   "Size", "Close", "Timer",
                               "Focus",   "Click",  "Key",    "Scroll", "Menu", "Nope",  ""};

std::string keyword() {
  std::string k = kKeywords[below(kKeywordCount)];
  // One keyword in twenty is turned to lower case, so that a spelling in the wrong case is tried
  // too. The cast to unsigned char is required because tolower is undefined for negative values
  // other than EOF.
  if (chance(5))
    for (char& ch : k) ch = char(tolower(static_cast<unsigned char>(ch)));
  return k;
}

std::string style() {
  std::string s;
  // The number of words, 0 to 3, is drawn once in the loop's initialiser; a draw in the condition
  // would change the limit at each turn. Words may repeat, and an empty word leaves a leading,
  // trailing or doubled blank.
  for (uint32_t i = 0, n = below(4); i < n; ++i) s += std::string(i ? " " : "") + kStyles[below(kStyleCount)];
  return s;
}

int32_t edgeInt() {
  // The lowest 32-bit integer is written as a subtraction because 2147483648 does not fit an int,
  // so negating that literal would give a wider type.
  static const int32_t v[] = {0, 1, -1, 2, 3, 7, 10, 255, 256, 1000, 65535, 65536, 12345, 2147483647, -2147483647 - 1};
  // Three times in ten the result is a small number from -5 to 34, which often hits a real index
  // or id. Otherwise it is one of the edge values.
  return chance(30) ? int32_t(below(40)) - 5 : v[below(sizeof v / sizeof v[0])];
}

// ---- The world -----------------------------------------------------------------------------

struct World {
  std::vector<int32_t> live;  // every window the driver or a request made
  std::vector<int32_t> dead;  // handles of windows destroyed since
  // These hold handles by kind, so that templates can aim at the right sort of window. buildForm
  // and buildWorld fill them; a window made by a random request goes into the general lists only.
  std::vector<int32_t> forms, grids, prints;
  // Unlike the live list this one has no cap, and sweep does not trim it. It empties only when the
  // whole world is replaced, so the sweep in Step can also reach windows that found no room in the
  // live list.
  std::vector<int32_t> made;  // every window a request made, for the sweep that ends them all
};
World world;

// Run passes this to each call as the frame, so Start sets it before the first request and Finish
// destroys it after the last.
HWND g_frame{};

}  // namespace

// A request served as the frame serves one, with the in-request flag set (services are never
// bound: native calls are off), and its reply built and checked.
int32_t Run(const Cdr& request, int* rc) {
  const CdrHeader* h = request.head();
  p145::ApiCall c{g_frame, HWND{}, h, {}};
  int32_t numeric = 0;
  std::string name;
  // The order of the tests matters: only a nested, non-empty request of rank 0 or 1 has its first
  // item read as the name. A matrix fails here even when its items are good, while a rank 0
  // request passes with the name as its only item.
  if (h->type != CDR_NESTED || h->rank > 1 || h->count == 0 || p145::CdrToString(c.item(0), &name) != p145::kOk)
    c.rc = p145::kRcFail;
  else if (p145::ApiFunction fn = p145::FindApiFunction(name)) {
    // The earlier value is put back instead of a plain 0, so a request served while another is
    // running does not clear the outer one's flag.
    int saved = p145::g_inRequest;
    p145::g_inRequest = 1;
    numeric = fn(c);
    p145::g_inRequest = saved;
  } else {
    c.rc = p145::kRcUnknown;
  }
  // A call that leaves this unset gets no reply built here, and so no check either; its return
  // code and number still go back to the caller.
  if (c.replyNow) {
    // When the call left no result of its own, the request itself is handed over in its place. The
    // separate numeric item is optional and passed as null when empty.
    Cdr reply = p145::BuildReply(c.rc, numeric, c.result.empty() ? h : c.result.head(),
                                 c.numericItem.empty() ? nullptr : c.numericItem.head());
    int form = -1;
    // Both conditions must hold: the reply validates within its own size, and it is in host form.
    // The form starts at -1 so that a validator that never sets it cannot pass by chance. Aborting
    // makes a malformed reply stop the run like a crash.
    if (CdrValidate(reply.data(), reply.size(), &form) != CDR_OK || form != CDR_FORM_HOST) {
      fprintf(stderr, "p145 fuzz: a malformed reply to %s\n", name.c_str());
      abort();
    }
  }
  // The return code is optional, for callers that send a request only for its effect. The number
  // stays 0 when no function was found.
  if (rc) *rc = c.rc;
  return numeric;
}

namespace {

// With both lists filled, about 80% of the results are live handles, 10% are destroyed ones and
// 10% are edge integers. An empty list is passed over, so this also works before the world has
// been built.
int32_t handle() {
  if (!world.live.empty() && chance(80)) return world.live[below(uint32_t(world.live.size()))];
  if (!world.dead.empty() && chance(50)) return world.dead[below(uint32_t(world.dead.size()))];
  return edgeInt();
}

int32_t formHandle() {
  // The remaining 15% fall through to handle(), which sends requests meant for a form to controls,
  // destroyed windows and plain numbers.
  if (!world.forms.empty() && chance(85)) return world.forms[below(uint32_t(world.forms.size()))];
  return handle();
}

int32_t printHandle() {
  if (!world.prints.empty() && chance(85)) return world.prints[below(uint32_t(world.prints.size()))];
  return handle();
}

// Messages of every kind: the print object's, those with texts or addresses, those that end windows.
int32_t message() {
  static const int32_t m[] = {2,      12,     13,     14,     16,     48,     49,     130,    0x0100, 0x0102,
                              0x0111, 0x0143, 0x0144, 0x0146, 0x0148, 0x014E, 0x0180, 0x0181, 0x0182, 0x0186,
                              0x0189, 0x018A, 0x00B0, 0x00B1, 0x00C2, 0x00C4, 0x00C5, 0x00CF, 245,    1024,
                              4107,   4108,   4109,   4110,   4111,   4112,   4113,   4116,   4118,   4119,
                              4125,   4128,   4197,   4198,   4199,   -1};
  // One time in five the message is any number from 0 to 4351, which covers the range around the
  // listed ones. The -1 in the table gives a value outside that range.
  return chance(80) ? m[below(sizeof m / sizeof m[0])] : int32_t(below(0x1100));
}

int32_t gridHandle() {
  if (!world.grids.empty() && chance(85)) return world.grids[below(uint32_t(world.grids.size()))];
  return handle();
}

void note(int32_t h) {
  // An answer counts as a window only if the system says so, because many functions return plain
  // numbers. Zero and 1 are dropped first, so that a bare success value is not taken for a handle.
  if (!h || h == 1 || !IsWindow(HWND(uint32_t(h)))) return;
  // The same handle can be noted more than once, since a query may return a window that is already
  // known. The loops that destroy windows therefore test each handle again before using it.
  world.made.push_back(h);
  // The cap keeps random picks spread over a bounded set and limits the work of sweep. Past 400
  // entries a window is recorded only in the list above.
  if (world.live.size() < 400) world.live.push_back(h);
}

// The default depth belongs to this first declaration; repeating it on the definition would be an
// error.
Cdr value(int depth = 0);

Cdr textValue() {
  switch (below(9)) {
    case 0: return text("");
    case 1: return text(std::string(1 + below(600), char('a' + below(26))));
    // This length is past 65535, so a size held in 16 bits would wrap.
    case 2: return text(std::string(70000, 'w'));
    case 3: {
      std::string s;
      // Any byte may appear, zero included, so the length of such a text comes from its count and
      // not from a terminator.
      for (uint32_t i = 0, n = below(40); i < n; ++i) s += char(below(256));
      return text(s);
    }
    case 4: return text(keyword());
    case 5: return text("10.DejaVu Sans Bold");
    case 6: return text(kClasses[below(kClassCount)]);
    case 7: {
      // Four-byte characters: BMP, beyond it, and beyond Unicode.
      static const uint32_t codes[] = {0x416, 0x2374, 0xFFFF, 0x1F600, 0x10FFFF, 0x110000, 0xFFFFFFFF, 0xD800, 0};
      std::vector<uint32_t> cs;
      for (uint32_t i = 0, n = below(8); i < n; ++i) cs.push_back(codes[below(sizeof codes / sizeof codes[0])]);
      // With no characters drawn, the dimension and the byte count are both 0, and raw then skips
      // the copy. The other boundary values here are the last Unicode code, 0x10FFFF, the first
      // number past it, and a lone surrogate, 0xD800.
      return raw(CDR_CHAR4, {uint32_t(cs.size())}, cs.data(), cs.size() * 4);
    }
    default: {
      static const char* const t[] = {"x", "a b", "&File", "line\nline", "tab\tx", "p145_fuzz.ini", "x.pdf", "*.txt"};
      return text(t[below(sizeof t / sizeof t[0])]);
    }
  }
}

Cdr value(int depth) {
  // The four kinds from 12 up call value again one level deeper. Past depth 2 only the first
  // twelve can be drawn, and none of those recurse, so depth 3 is the last and the nesting ends. A
  // new recursive kind must go above 11, with both limits adjusted.
  switch (below(depth > 2 ? 12 : 16)) {
    case 0: return integer(handle());
    case 1: return integer(edgeInt());
    case 2: {
      // The list includes 2147483648 and 4294967296, the first values past the signed and unsigned
      // 32-bit ranges, and magnitudes that no integer conversion can hold.
      static const double d[] = {0.5, -1.5, 1e300, -1e300, 4294967296.0, -0.0, 2147483648.0, 1e-300, 0.049};
      return p145::NewFloatScalarCdr(d[below(sizeof d / sizeof d[0])]);
    }
    case 3:
    case 4: return textValue();
    case 5: {
      // Half the time the length is 2 or 4; otherwise it is 0 to 6, so empty vectors and wrong
      // lengths also occur.
      std::vector<int32_t> v(chance(50) ? 2 + 2 * below(2) : below(7));  // pairs and rectangles most often
      for (int32_t& x : v) x = edgeInt();
      return v.empty() ? p145::NewEmptyIntegerVector() : ints(v);
    }
    case 6: {
      switch (below(6)) {
        case 0: return p145::NewEmptyIntegerMatrix(below(3), below(3));
        case 1: return p145::NewNestedCdr({});
        case 2: {
          int32_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
          // Three dimensions of 2 make a count of 8, matching the eight integers. It tries a rank
          // above the matrices used elsewhere.
          return raw(CDR_INT, {2, 2, 2}, v, sizeof v);
        }
        case 3: {
          uint8_t bits[2] = {0xA5, 0x80};
          // Nine bits need a second byte, so a reader that rounds the byte count down would lose
          // the last one.
          return raw(CDR_BOOL, {9}, bits, 2);
        }
        case 4: {
          int32_t apv[2] = {edgeInt(), edgeInt()};
          // The two integers are the whole data of this type whatever the length, so the dimension
          // may be 0 to 5 while the bytes copied stay the same.
          return raw(CDR_APV, {below(6)}, apv, sizeof apv);
        }
        default: {
          double c[4] = {1, 0, 2, 1};
          // Each complex element takes two doubles, so a count of 2 matches the four values.
          return raw(CDR_CMPX, {2}, c, sizeof c);
        }
      }
    }
    case 7: {
      int32_t v[6] = {edgeInt(), edgeInt(), edgeInt(), edgeInt(), edgeInt(), edgeInt()};
      return raw(CDR_INT, {2, 3}, v, sizeof v);
    }
    // The count of 6 leaves out the literal's terminating zero, which is not part of a 2 by 3
    // matrix.
    case 8: return raw(CDR_CHAR1, {2, 3}, "abcdef", 6);
    case 9: return p145::NewBooleanScalarCdr(chance(50));
    case 10: return text(keyword());
    case 11: return integer(int32_t(below(30)));
    case 12: {
      std::vector<Cdr> items;
      for (uint32_t i = 0, n = below(5); i < n; ++i) items.push_back(value(depth + 1));
      return nested(items);
    }
    case 13: {
      // An EVENTS matrix.
      uint32_t rows = 1 + below(3);
      std::vector<Cdr> items;
      for (uint32_t i = 0; i < rows; ++i) {
        items.push_back(chance(80) ? text(kEvents[below(sizeof kEvents / sizeof kEvents[0])]) : value(depth + 1));
        items.push_back(value(depth + 1));
      }
      // Items are laid out row by row, so the two pushed in each turn of the loop become one row:
      // an event name, or now and then any value, followed by its action.
      return nestedOf({rows, 2}, items);
    }
    case 14: return nestedOf({}, {value(depth + 1)});  // an enclosed item
    default: {
      std::vector<Cdr> items;
      for (uint32_t i = 0, n = 1 + below(4); i < n; ++i)
        items.push_back(chance(70) ? text(keyword()) : value(depth + 1));
      return nested(items);
    }
  }
}

// ---- Templates -----------------------------------------------------------------------------

// Tokens: "$W" a window, "$D" a form, "$G" a grid, "$K" a keyword (or keywords), "$C" a class,
// "$S" a style, "$V" any value, "$I" a small integer, "$T" a text, "$M" a menu description,
// "$P" a point or a rectangle, "$O" a print object, "$N" a message; "#1 2" an integer vector; a
// number; anything else a text.
const char* const kTemplates[] = {
    "AplVersion",
    "WinCreateDlg|1|1|0|$S|0",
    "UniCreateDlg|1|1|0|$S|0",
    "WinCreateDlg|$W|$W|0|$S|0",
    "AplCreateControl|$D|$C|$S|$I",
    "AplCreateControl|$D|$C|$S|$I|$P",
    "AplCreateControl|$W|$C|$S|$V",
    "AplGetProperty|$W|$K|0",
    "AplGetProperty|$W|$K|0|$I",
    "AplGetProperty|$W|$K|$V",
    "AplSetProperty|$W|$K|$V",
    "AplSetProperty|$W|$K|$V|$I",
    "AplSetProperty|$W|$K|$V",
    "AplGetProperty|$G|$K|0",
    "AplSetProperty|$G|$K|$V",
    "AplGetRange|$G|$K|$P|0",
    "AplGetRange|$G|$K|$P|0|$I",
    "AplSetRange|$G|$K|$P|$V",
    "AplSetRange|$G|$K|$P|$V|$I",
    "AplGetCellSize|$G|$P|0|$I",
    "AplSetCellSize|$G|$P|$P|$I",
    "AplCreateMenu|$D|$M",
    "UniCreateMenu|$D|$M",
    "WinCreateMenu|$D|$V",
    "AplCreateObject|TIMER|$V|$V",
    "AplCreateObject|Timer|0.05|tick",
    "AplCreateObject|DDE SERVER|$T",
    "AplCreateObject|DDE TOPIC|$W|$T",
    "AplCreateObject|DDE ITEM|$W|$T",
    "AplCreateObject|DDE DATA|$T|$T|$T",
    "AplCreateObject|DDE COMMAND|$T|$T",
    "AplQueryDdeServers|$V",
    "AplDebugMsg|$T",
    "UniDebugMsg|$T",
    "AplEnableAplInput|$W|$I",
    "AplGetChildren|$W|0",
    "AplGetParent|$W",
    "AplSetFont|$W|$T",
    "AplShareWindow|$W|$T|$K",
    "AplShareWindow|$W|$T|$K|$V",
    "AplSizeToText|$W",
    "AplSizeToText|$W|$I",
    "AplWaitMsg|0|0|0|0|0",
    "AplWaitMsg|0|0|0|0|0|0",
    "AplWaitMsg|0|0|0|0|1",
    "AplWaitMsg|$V|$V|$V|$V|$V|$V",
    "AplReturn",
    "AplGetProfile|p145_fuzz.ini|$T|$T|$T",
    "AplSetProfile|p145_fuzz.ini|$T|$T|$T",
    "AplGetProfile|KaloFuzz|$T|$T|$T|$T|$T",
    "AplSetProfile|KaloFuzz|$T|$T|$T|$T|$T",
    "WinDestroyWindow|$W",
    "WinSendMsg|$W|$I|$V|$V",
    "WinPostMsg|$W|$I|$V|$V",
    "WinSendMsg|$W|12|0|$T",
    "WinSendMsg|$W|$V|$V|$V",
    "WinSendMsg|$W|$N|$V|$V",
    "WinPostMsg|$W|$N|$V|$V",
    "WinSendMsg|$O|$N|$V|$V",
    "WinSendMsg|$O|$N|$T|$I",
    "WinSendMsg|$O|$N|$I|$T",
    "AplSetProperty|$O|$K|$V",
    "AplGetProperty|$O|$K|0",
    "WinIsWindow|0|$W",
    "WinEnableWindow|$W|$I",
    "WinQueryDesktopWindow|0|0",
    "WinQueryWindowULong|$W|$I",
    "WinQueryWindowUShort|$W|$I",
    "WinQueryCp|$I",
    "WinSetWindowPos|$W|$W|$I|$I|$I|$I|$V",
    "WinWindowFromID|$W|$I",
    "WinQuerySysColor|1|$V|0",
    "DosQueryProcAddr|0|0|AplPrintObject|0",
    "WinRegisterClass|0|KALO PRINT UNICODE|340787201|0|8",
    "WinCreateWindow|2|KALO PRINT UNICODE||0|0|0|0|0|1|3|0|0|0",
    "WinCreateWindow|$I|KALO PRINT|$V|0|0|0|0|0|1|3|0|0|0",
    "AplPrinterProperties|$O",
    "AplCallCOM|CREATE|$T|$V",
    "AplLoadService|$T|$T|$V|$V",
    "AplFreeService|$T",
    "AplStrLen|$V",
    "AplCopyMem|$V|$V|$V",
    "AplNoSuchFunction|$V",
    "AplExecPgm|$V",
    "AplSetWindowText|$V|$V|$V",
    "AplQueryWindowText|$W",
    // Requests that open a modal window; the driver's closer answers them.
    "WinMessageBox|1|$W|$T|$T|$I|$I",
    "UniMessageBox|1|$W|$T|$T|$I|$I",
    "AplPopupMenu|$D|$I|$I|$M",
    "UniPopupMenu|$D|$I|$I|$M",
    "AplFontDlg|$W|0",
    "AplColorDlg|$W|$V",
    "AplFileDlg|$W|$I|$T|$V|$T|0",
    "UniFileDlg|$W|$I|$T|$V|$T|0|$V|$V",
    "AplFolderDlg|$W|$T",
    "UniFolderDlg|$W|$T",
};
constexpr uint32_t kTemplateCount = sizeof kTemplates / sizeof kTemplates[0];

Cdr menuDescription(int depth = 0) {
  std::vector<Cdr> items;
  for (uint32_t i = 0, n = 1 + below(4); i < n; ++i) {
    // Submenus start only at depths 0 and 1, which bounds the recursion at three levels. At those
    // depths an entry is a submenu 30% of the time, a normal entry 56% and any value 14%.
    if (depth < 2 && chance(30)) {
      items.push_back(menuDescription(depth + 1));
    } else if (chance(80)) {
      std::vector<Cdr> entry{integer(int32_t(below(40))), text(chance(80) ? "&Item" : "")};
      if (chance(30)) entry.push_back(integer(chance(50) ? 8192 : edgeInt()));
      // This draw does not depend on the one before, so the integer lands in third place when that
      // one failed and in fourth when it succeeded. Entries thus have two, three or four items.
      if (chance(20)) entry.push_back(integer(edgeInt()));
      items.push_back(nested(entry));
    } else {
      items.push_back(value(depth + 1));
    }
  }
  return nested(items);
}

Cdr point() {
  switch (below(4)) {
    case 0: return ints({int32_t(below(4)), int32_t(below(4))});
    case 1: return ints({int32_t(below(4)), int32_t(below(4)), int32_t(below(5)), int32_t(below(5))});
    case 2: return ints({edgeInt(), edgeInt(), edgeInt(), edgeInt()});
    default: return value();
  }
}

Cdr item(const std::string& tok) {
  if (tok.size() == 2 && tok[0] == '$') {
    // One placeholder in twelve or so is replaced by any value at all, so even an unmutated
    // template can carry an item of the wrong type or shape.
    if (chance(8)) return value();
    switch (tok[1]) {
      case 'W': return integer(handle());
      case 'D': return integer(formHandle());
      case 'G': return integer(gridHandle());
      case 'O': return integer(printHandle());
      case 'N': return integer(message());
      case 'K': {
        // Mostly a single keyword goes out as a simple text; the rest of the time it is a nested
        // list of one to three, so a list holding just one is tried as well.
        if (chance(85)) return text(keyword());
        std::vector<Cdr> ks;
        for (uint32_t i = 0, n = 1 + below(3); i < n; ++i) ks.push_back(text(keyword()));
        return nested(ks);
      }
      case 'C': return text(kClasses[below(kClassCount)]);
      case 'S': return text(style());
      case 'I': return integer(chance(70) ? int32_t(below(30)) : edgeInt());
      case 'T': return textValue();
      case 'M': return menuDescription();
      case 'P': return point();
      default: return value();
    }
  }
  if (!tok.empty() && tok[0] == '#') {
    std::vector<int32_t> v;
    for (const char* p = tok.c_str() + 1; *p;) {
      char* end;
      v.push_back(int32_t(strtol(p, &end, 10)));
      if (end == p) break;
      p = end;
    }
    return ints(v);
  }
  char* end;
  long n = strtol(tok.c_str(), &end, 10);
  // The whole token must be used up for it to count as a number. The test for an empty token is
  // needed because strtol leaves the end pointer on the terminator there too; without it, the gap
  // between two bars would become 0 instead of an empty text.
  if (!tok.empty() && *end == 0) return integer(int32_t(n));
  // A token such as 0.05 stops strtol at the point and ends up here as a real, while a name such
  // as p145_fuzz.ini fails both conversions and stays a text.
  double d = strtod(tok.c_str(), &end);
  if (!tok.empty() && *end == 0) return p145::NewFloatScalarCdr(d);
  return text(tok);
}

std::vector<Cdr> fromTemplate(const char* t) {
  std::vector<Cdr> items;
  std::string s = t;
  size_t at = 0;
  for (;;) {
    size_t bar = s.find('|', at);
    // The last piece has no bar after it and runs to the end of the string. Two bars in a row give
    // an empty token, which still counts as an item, and the result always has at least one item,
    // as mutate and request need.
    items.push_back(item(s.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  return items;
}

void mutate(std::vector<Cdr>& items) {
  // From none to two edits are made, each on the result of the one before.
  for (uint32_t i = 0, n = below(3); i < n; ++i) {
    switch (below(5)) {
      case 0:
      case 1:
        // Replacing starts at index 1 because item 0 is the function's name; if it were changed
        // often, most requests would be refused before reaching any function.
        if (items.size() > 1) items[1 + below(uint32_t(items.size() - 1))] = value();
        break;
      // The position runs from 1 to the size, the last being the end: with 4 items the new one can
      // go in at 1, 2, 3 or 4. The name keeps its place.
      case 2: items.insert(items.begin() + 1 + long(below(uint32_t(items.size()))), value()); break;
      case 3:
        // With 4 items this drops one of 1, 2 or 3. The size test keeps the name in place, so the
        // list is never emptied.
        if (items.size() > 1) items.erase(items.begin() + 1 + long(below(uint32_t(items.size() - 1))));
        break;
      default:
        // The name itself is replaced in about 4% of edits, one kind in five and then one time in
        // five.
        if (chance(20)) items[0] = value();
        break;
    }
  }
}

// The whole request: almost always a nested vector; sometimes a matrix, a scalar or a simple item.
Cdr request(std::vector<Cdr> items) {
  // Of the four odd shapes, Run refuses the matrix and the empty vector at its first test. The
  // scalar encloses only the function's name, so that function is called with no arguments. The
  // bare first item is refused unless a mutation made it nested.
  uint32_t shape = below(100);
  if (shape < 96) return nested(items);
  if (shape == 96) return nestedOf({1, uint32_t(items.size())}, items);
  if (shape == 97) return nestedOf({}, {items[0]});
  if (shape == 98) return items[0];
  return p145::NewNestedCdr({});
}

int32_t make(const std::vector<Cdr>& items) {
  int rc = 0;
  int32_t h = Run(nested(items), &rc);
  // A handle is recorded only when the request succeeded. Callers get 0 for a refusal and can test
  // that alone, without looking at the return code.
  if (rc == 0) note(h);
  return rc == 0 ? h : 0;
}

void buildForm() {
  int32_t d = make({text(chance(50) ? "WinCreateDlg" : "UniCreateDlg"), integer(1), integer(1), integer(0),
                    text("visible sizeborder"), integer(0)});
  // Without a form there is no parent for the controls or the menu, so nothing more is tried.
  if (!d) return;
  world.forms.push_back(d);
  for (uint32_t i = 0; i < kClassCount; ++i) {
    std::vector<Cdr> req{text("AplCreateControl"), integer(d), text(kClasses[i]), text(""), integer(int32_t(10 + i))};
    // Only the Grid gets a sixth item, a pair of integers; the other classes are created with
    // five.
    if (!strcmp(kClasses[i], "Grid")) req.push_back(ints({4, 3}));
    int32_t c = make(req);
    // A class that is refused gives 0 and is passed over, so the form ends up with whichever
    // controls could be made.
    if (c && !strcmp(kClasses[i], "Grid")) world.grids.push_back(c);
  }
  // Each inner list starts with the entry that names the menu, followed by its own entries. Recent
  // is such a list placed among the entries of File, which gives a submenu.
  make({text("AplCreateMenu"), integer(d),
        nested({nested({nested({integer(0), text("&File")}), nested({integer(1), text("&Open")}),
                        nested({nested({integer(0), text("&Recent")}), nested({integer(11), text("Alpha")})}),
                        nested({integer(0), integer(0), integer(4)}), nested({integer(3), text("E&xit")})}),
                nested({nested({integer(0), text("&Edit")}),
                        nested({integer(21), text("&Copy"), integer(0), integer(8192)})})})});
}

void buildWorld() {
  // Nothing is cleared first, so windows that survived a partial teardown stay in the lists beside
  // the new ones.
  for (int i = 0; i < 2; ++i) buildForm();
  make({text("AplCreateObject"), text("TIMER"), p145::NewFloatScalarCdr(0.01), text("tick")});
  Run(nested({text("DosQueryProcAddr"), integer(0), integer(0), text("AplPrintObject"), integer(0)}), nullptr);
  int32_t p = make({text("WinCreateWindow"), integer(2), text("KALO PRINT UNICODE"), text(""), integer(0), integer(0),
                    integer(0), integer(0), integer(0), integer(1), integer(3), integer(0), integer(0), integer(0)});
  // The printer is set at once to a PDF file, so later messages to this object start with that
  // choice in place.
  if (p) {
    world.prints.push_back(p);
    Run(nested({text("AplSetProperty"), integer(p), text("PRINTER"), text("To a PDF file")}), nullptr);
  }
  int32_t server = make({text("AplCreateObject"), text("DDE SERVER"), text("KaloFuzz")});
  // Server, topic and item form a chain in which each request carries the handle of the one
  // before, so a failure ends the chain there.
  if (server) {
    int32_t topic = make({text("AplCreateObject"), text("DDE TOPIC"), integer(server), text("Prices")});
    if (topic) make({text("AplCreateObject"), text("DDE ITEM"), integer(topic), text("Apple")});
  }
}

// Forgets windows that are gone, keeping their handles as destroyed ones.
void sweep() {
  // The lists are rebuilt in order and swapped in. Only the live list passes lost handles on to
  // the dead one: a form, grid or print object is usually in two lists and would otherwise be
  // recorded twice. The dead list stops growing at 64.
  auto keep = [](std::vector<int32_t>& v) {
    std::vector<int32_t> alive;
    for (int32_t h : v)
      if (IsWindow(HWND(uint32_t(h)))) alive.push_back(h);
      else if (&v == &world.live && world.dead.size() < 64) world.dead.push_back(h);
    v.swap(alive);
  };
  keep(world.live), keep(world.forms), keep(world.grids), keep(world.prints);
}

}  // namespace

void Start() {
  HWND frame = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(u"static"), reinterpret_cast<LPCWSTR>(u""), WS_POPUP, 0, 0,
                               10, 10, HWND{}, 0, HINSTANCE{}, nullptr);
  // This comes before buildWorld because every request made there carries the frame.
  g_frame = frame;
  buildWorld();
}

void Finish() {
  sweep();
  // Each handle is tested again at its turn, because destroying a form also ends its child
  // windows, which may come later in this list. Run does not change the list, so walking it
  // meanwhile is sound.
  for (int32_t h : world.live)
    if (IsWindow(HWND(uint32_t(h)))) Run(nested({text("WinDestroyWindow"), integer(h)}), nullptr);
  world = World{};
  Run(nested({text("AplReturn")}), nullptr);
  // The frame goes last, as the requests above still pass it along.
  DestroyWindow(g_frame);
}

std::string Describe(const CdrHeader* h, int depth) {
  std::string s;
  // The depth limit and the caps of 12 items, 40 characters and 8 integers keep a line readable
  // even for a text of 70000 characters.
  if (depth > 3) return "…";
  char buf[64];
  if (h->type == CDR_NESTED) {
    // A request with the text AplGetParent and the integer 5 is shown as ('AplGetParent' 5). The
    // rank is spelled out only when it is not 1.
    s += h->rank == 1 ? "(" : "(rank " + std::to_string(h->rank) + " ";
    for (uint32_t i = 0; i < h->count && i < 12; ++i) s += (i ? " " : "") + Describe(CdrSubC(h, i), depth + 1);
    return s + ")";
  }
  const void* d = CdrDataC(h);
  if (h->type == CDR_CHAR1) {
    // The length is passed explicitly, so zero bytes inside the text do not cut it short.
    std::string t(static_cast<const char*>(d), h->count < 40 ? h->count : 40);
    return "'" + t + (h->count > 40 ? "…'" : "'") + (h->rank != 1 ? "[rank " + std::to_string(h->rank) + "]" : "");
  }
  if (h->type == CDR_INT) {
    for (uint32_t i = 0; i < h->count && i < 8; ++i) {
      snprintf(buf, sizeof buf, "%s%d", i ? " " : "", static_cast<const int32_t*>(d)[i]);
      s += buf;
    }
    if (h->count == 0) s = "⍬";
    return h->rank == 0 ? s : "[" + s + " rank " + std::to_string(h->rank) + "]";
  }
  // Only the first element is shown. The count is tested so that an empty array is not read; it
  // falls through to the general form below.
  if (h->type == CDR_REAL && h->count) {
    double v;
    memcpy(&v, d, 8);
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }
  snprintf(buf, sizeof buf, "<type %d rank %d count %u>", h->type, h->rank, h->count);
  return buf;
}

void Step(long n, std::string* described) {
  // This test must come before the one for 400, because 1999 leaves 399 there too and the smaller
  // teardown would take its place.
  if (n % 2000 == 1999) {
    // Every window made so far ends, so that they do not pile up over a long run.
    for (int32_t h : world.made)
      if (IsWindow(HWND(uint32_t(h)))) Run(nested({text("WinDestroyWindow"), integer(h)}), nullptr);
    // The destroyed handles are forgotten as well, so requests right after this have no dead ones
    // to pick from.
    world = World{};
    buildWorld();
  } else if (n % 400 == 399) {
    // Tear the world down (or part of it) and make it again.
    sweep();
    for (int32_t f : world.forms)
      if (chance(50)) Run(nested({text("WinDestroyWindow"), integer(f)}), nullptr);
    // The second pass moves the forms just destroyed, and the controls that went with them, to the
    // dead list before new windows are added.
    sweep();
    buildWorld();
  } else if (n % 50 == 0) {
    sweep();
  }
  const char* t = kTemplates[below(kTemplateCount)];
  std::vector<Cdr> items = fromTemplate(t);
  if (chance(60)) mutate(items);
  Cdr req = request(std::move(items));
  *described = "#" + std::to_string(n) + " " + Describe(req.head(), 0);
  // The description is filled in before the request runs, so the caller still has it if Run aborts
  // or the process stops inside the call.
  int rc = 0;
  int32_t numeric = Run(req, &rc);
  // Windows made by random requests join the pool here, so later requests can use them as handles.
  if (rc == 0 && numeric > 1) note(numeric);
}

}  // namespace p145f

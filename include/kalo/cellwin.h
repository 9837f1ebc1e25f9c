// The character-cell text window ("KALO Text Class", TextProc in libtextwin.so): a field-
// formatted terminal of 80 columns by the rows the work area holds, one one-byte APL code and
// one colour attribute per cell, driven by processor 124's program through the private messages
// below. A request that fails validation changes nothing.
#pragma once
#include <cstdint>

#include "kalo/winlayer.h"

extern "C" {
LRESULT TextProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Sizes the window (or its frame) to ShowColumns by ShowRows cells; 0.
int AdjustTextWindowSize(HWND w);
}

namespace kalo::tw {

inline constexpr int kScreenColumns = 80;
inline constexpr int kTextWindowType = 5;

// One field: six signed words in this order. Row and column are 1-based (0: not placed).
struct FieldDescriptor {
  int32_t row, column, height, width, type, color;
};
static_assert(sizeof(FieldDescriptor) == 24);

enum : int32_t { kFieldInput = 0, kFieldNumeric = 1, kFieldProtected = 2, kFieldProtectedStop = 3 };

// Private messages; results 0 or one of the codes below.
enum : UINT {
  TW_KEYEVENT = 4195,       // wparam: the KeyRecord to carry out
  TW_SETFORMAT = 4196,      // wparam count, lparam descriptors
  TW_WRITEFIELD = 4197,     // wparam field | length << 16, lparam codes
  TW_WRITEFIELD2 = 4198,    // the same
  TW_SETDEFCOLOR = 4199,    // wparam 0..255
  TW_GETFORMAT = 4200,      // *wparam count, *lparam the descriptor array
  TW_READFIELD = 4201,      // wparam field, lparam height × width codes
  TW_GETDEFCOLOR = 4202,    // the default colour
  TW_GETSCREENSIZE = 4203,  // *wparam MaxRows, *lparam 80
  TW_READSCREEN = 4204,     // wparam: MaxRows × 80 codes
  TW_SETCURSOR = 4205,      // wparam → {field, row, column}
  TW_SETHIGHLIGHT = 4206,
  TW_SETFIELDTYPE = 4207,    // wparam field, lparam type
  TW_SETFIELDCOLOR = 4208,   // wparam field, lparam colour
  TW_SETCELLCOLORS = 4209,   // wparam field, lparam int32 per cell (-1 leaves it)
  TW_GETFIELDSIZE = 4210,    // wparam field, *lparam height × width
  TW_GETCELLCOLORS = 4211,   // wparam field, lparam height × width colours
  TW_GETCELLSIZE = 4212,     // *wparam CellWidth, *lparam CellHeight (16 bits)
  TW_CLEARMODIFIED = 4213,   //
  TW_GETCURSOR = 4214,       // wparam → {field, row, column}
  TW_GETHIGHLIGHT = 4215,    //
  TW_FILLOWNERS = 4216,      // wparam field
  TW_NEXTINPUT = 4217,       //
  TW_DELETECHAR = 4218,      //
  TW_BACKTAB = 4219,         //
  TW_TAB = 4220,             //
  TW_PUSHFORMAT = 4221,      // wparam count, lparam descriptors
  TW_POPFORMAT = 4222,       // wparam formats
  TW_REDEFINEFIELDS = 4223,  // wparam zero-ended field numbers, lparam descriptors
  TW_REFRESH = 4224,         // wparam nonzero: bring to the front
};
enum : LRESULT {
  kTwNoPlace = 15,
  kTwOutOfRange = 23,
  kTwNoField = 30,
  kTwOffScreen = 32,
  kTwBadType = 37,
  kTwBadValue = 38,
  kTwNoMemory = 53,
};
// Key codes the window carries out itself.
enum : uint16_t {
  kKeyBackspace = 100,
  kKeyDelete = 101,
  kKeyDown = 102,
  kKeyEnd = 103,
  kKeyHome = 105,
  kKeyInsert = 106,
  kKeyLeft = 107,
  kKeyRight = 110,
  kKeyTab = 111,
  kKeyUp = 112,
  kKeyPadSlash = 118,
};
inline constexpr UINT kTextFontCommand = 1760;
inline constexpr int32_t kClosedWhileWaiting = 69;  // the waiting variable's value on close

// The 16-colour palette of the attributes' low (text) and high (background) halves.
COLORREF cellPalette(int index);

// Installs TextProc for the class panekit registers (idempotent).
void installTextProc();

}  // namespace kalo::tw

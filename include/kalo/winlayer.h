// The window layer: a small Win32-shaped windowing API drawn with cairo and pango.
// Names, semantics and numeric values follow Win32 for what the system calls and nothing more.
// Every handle (window, device context, drawing object) is a 32-bit number from the layer's
// handle table, never 0 while valid. Windows belong to the thread that created them; their
// procedures run on that thread, and messages sent from other threads wait for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Basic types -------------------------------------------------------------------------
using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ATOM = uint16_t;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using LPCSTR = const char*;
using LPSTR = char*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using COLORREF = uint32_t;
using HANDLE = void*;  // a wait object of the layer (event or wrapped descriptor)
using HINSTANCE = void*;
using HGLOBAL = void*;  // a movable memory block of the layer (GlobalAlloc)

enum class HWND : uint32_t {};
enum class HDC : uint32_t {};
enum class HPEN : uint32_t {};
enum class HBRUSH : uint32_t {};
enum class HFONT : uint32_t {};
enum class HRGN : uint32_t {};
enum class HBITMAP : uint32_t {};
enum class HGDIOBJ : uint32_t {};
using HICON = void*;
using HCURSOR = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

inline constexpr HGDIOBJ toObj(HPEN h) { return HGDIOBJ(uint32_t(h)); }
inline constexpr HGDIOBJ toObj(HBRUSH h) { return HGDIOBJ(uint32_t(h)); }
inline constexpr HGDIOBJ toObj(HFONT h) { return HGDIOBJ(uint32_t(h)); }
inline constexpr HGDIOBJ toObj(HRGN h) { return HGDIOBJ(uint32_t(h)); }
inline constexpr HGDIOBJ toObj(HBITMAP h) { return HGDIOBJ(uint32_t(h)); }

// Any integer word (WPARAM, LPARAM, DWORD): the message packing is by bits, whatever the sign.
template <class T>
constexpr WORD LOWORD(T v) {
  return WORD(uintptr_t(v) & 0xFFFF);
}
template <class T>
constexpr WORD HIWORD(T v) {
  return WORD((uintptr_t(v) >> 16) & 0xFFFF);
}
constexpr int GET_X_LPARAM(LPARAM l) { return int16_t(l & 0xFFFF); }
constexpr int GET_Y_LPARAM(LPARAM l) { return int16_t((l >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(int lo, int hi) { return LPARAM(DWORD(WORD(lo)) | (DWORD(WORD(hi)) << 16)); }
constexpr WPARAM MAKEWPARAM(int lo, int hi) { return WPARAM(DWORD(WORD(lo)) | (DWORD(WORD(hi)) << 16)); }
constexpr COLORREF RGB(int r, int g, int b) { return COLORREF(BYTE(r) | (BYTE(g) << 8) | (BYTE(b) << 16)); }
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }
inline LPCWSTR MAKEINTATOM(ATOM a) { return reinterpret_cast<LPCWSTR>(uintptr_t(a)); }

struct POINT {
  LONG x, y;
};
struct SIZE {
  LONG cx, cy;
};
struct RECT {
  LONG left, top, right, bottom;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
  DWORD lPrivate;  // the character a key-down carries, for TranslateMessage
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
using INT_PTR = intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using HOOKPROC = LRESULT (*)(int, WPARAM, LPARAM);
using HHOOK = void*;
enum class HMENU : uint32_t {};

// A class registration, in its UTF-16 (W) and one-byte (A) forms.
template <class Ch>
struct WNDCLASSEX_T {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const Ch* lpszMenuName;
  const Ch* lpszClassName;
  HICON hIconSm;
};
using WNDCLASSEXW = WNDCLASSEX_T<WCHAR>;
using WNDCLASSEXA = WNDCLASSEX_T<char>;

struct CREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  void* hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore, fIncUpdate;
  BYTE rgbReserved[32];
};

struct LOGFONTW {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
  WCHAR lfFaceName[32];
};

struct TEXTMETRICW {
  LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth, tmMaxCharWidth, tmWeight,
      tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
  WCHAR tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
  BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  uintptr_t lbHatch;
};

// ---- Numeric values ------------------------------------------------------------------------
// Messages.
enum : UINT {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_MOVE = 0x0003,
  WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_ENABLE = 0x000A,
  WM_SETTEXT = 0x000C,
  WM_GETTEXT = 0x000D,
  WM_GETTEXTLENGTH = 0x000E,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_QUIT = 0x0012,
  WM_ERASEBKGND = 0x0014,
  WM_SYSCOLORCHANGE = 0x0015,
  WM_SHOWWINDOW = 0x0018,
  WM_ACTIVATEAPP = 0x001C,
  WM_SETCURSOR = 0x0020,
  WM_MOUSEACTIVATE = 0x0021,
  WM_GETMINMAXINFO = 0x0024,
  WM_SETFONT = 0x0030,
  WM_GETFONT = 0x0031,
  WM_WINDOWPOSCHANGING = 0x0046,
  WM_WINDOWPOSCHANGED = 0x0047,
  WM_NOTIFY = 0x004E,
  WM_NCCREATE = 0x0081,
  WM_NCDESTROY = 0x0082,
  WM_NCHITTEST = 0x0084,
  WM_NCPAINT = 0x0085,
  WM_NCACTIVATE = 0x0086,
  WM_GETDLGCODE = 0x0087,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_DEADCHAR = 0x0103,
  WM_SYSKEYDOWN = 0x0104,
  WM_SYSKEYUP = 0x0105,
  WM_SYSCHAR = 0x0106,
  WM_SYSDEADCHAR = 0x0107,
  WM_COMMAND = 0x0111,
  WM_SYSCOMMAND = 0x0112,
  WM_SETICON = 0x0080,
  WM_TIMER = 0x0113,
  WM_HSCROLL = 0x0114,
  WM_VSCROLL = 0x0115,
  WM_INITMENU = 0x0116,
  WM_INITMENUPOPUP = 0x0117,
  WM_CTLCOLORMSGBOX = 0x0132,
  WM_CTLCOLOREDIT = 0x0133,
  WM_CTLCOLORLISTBOX = 0x0134,
  WM_CTLCOLORBTN = 0x0135,
  WM_CTLCOLORDLG = 0x0136,
  WM_CTLCOLORSCROLLBAR = 0x0137,
  WM_CTLCOLORSTATIC = 0x0138,
  WM_NEXTDLGCTL = 0x0028,
  WM_COMPAREITEM = 0x0039,
  WM_VKEYTOITEM = 0x002E,
  WM_CHARTOITEM = 0x002F,
  WM_QUERYDRAGICON = 0x0037,
  WM_INITDIALOG = 0x0110,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_RBUTTONDBLCLK = 0x0206,
  WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208,
  WM_MBUTTONDBLCLK = 0x0209,
  WM_MOUSEWHEEL = 0x020A,
  WM_PARENTNOTIFY = 0x0210,
  WM_CAPTURECHANGED = 0x0215,
  WM_IME_CHAR = 0x0286,
  WM_USER = 0x0400,
  WM_APP = 0x8000,
};
// Window styles.
enum : DWORD {
  WS_OVERLAPPED = 0x00000000,
  WS_POPUP = 0x80000000,
  WS_CHILD = 0x40000000,
  WS_MINIMIZE = 0x20000000,
  WS_VISIBLE = 0x10000000,
  WS_DISABLED = 0x08000000,
  WS_CLIPSIBLINGS = 0x04000000,
  WS_CLIPCHILDREN = 0x02000000,
  WS_MAXIMIZE = 0x01000000,
  WS_CAPTION = 0x00C00000,
  WS_BORDER = 0x00800000,
  WS_DLGFRAME = 0x00400000,
  WS_VSCROLL = 0x00200000,
  WS_HSCROLL = 0x00100000,
  WS_SYSMENU = 0x00080000,
  WS_THICKFRAME = 0x00040000,
  WS_GROUP = 0x00020000,
  WS_TABSTOP = 0x00010000,
  WS_OVERLAPPEDWINDOW = 0x00CF0000,
  WS_EX_NOPARENTNOTIFY = 0x00000004,
  WS_EX_TOPMOST = 0x00000008,
  WS_EX_TRANSPARENT = 0x00000020,
  WS_EX_CLIENTEDGE = 0x00000200,
  // A popup with this style, or of a class with CS_SAVEBITS, and no caption (menus, drop-down
  // lists, tips) is placed by the layer alone: on X11 undecorated and past the window manager.
  WS_EX_TOOLWINDOW = 0x00000080,
};
// Class styles.
enum : UINT {
  CS_VREDRAW = 0x0001,
  CS_HREDRAW = 0x0002,
  CS_DBLCLKS = 0x0008,
  CS_OWNDC = 0x0020,
  CS_CLASSDC = 0x0040,
  CS_PARENTDC = 0x0080,
  CS_SAVEBITS = 0x0800,
  CS_GLOBALCLASS = 0x4000,
};
constexpr int CW_USEDEFAULT = int(0x80000000);
// Window longs.
enum : int {
  GWLP_WNDPROC = -4,
  GWLP_HINSTANCE = -6,
  GWLP_HWNDPARENT = -8,
  GWLP_ID = -12,
  GWL_STYLE = -16,
  GWL_EXSTYLE = -20,
  GWLP_USERDATA = -21,
};
// GetWindow.
enum : UINT { GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_OWNER = 4, GW_CHILD = 5 };
enum : UINT { GA_PARENT = 1, GA_ROOT = 2, GA_ROOTOWNER = 3 };
// ShowWindow.
enum : int {
  SW_HIDE = 0,
  SW_SHOWNORMAL = 1,
  SW_SHOWMINIMIZED = 2,
  SW_SHOWNOACTIVATE = 4,
  SW_SHOW = 5,
  SW_MINIMIZE = 6,
  SW_SHOWMINNOACTIVE = 7,
  SW_SHOWNA = 8,
  SW_RESTORE = 9,
};
// SetWindowPos.
enum : UINT {
  SWP_NOSIZE = 0x0001,
  SWP_NOMOVE = 0x0002,
  SWP_NOZORDER = 0x0004,
  SWP_NOREDRAW = 0x0008,
  SWP_NOACTIVATE = 0x0010,
  SWP_SHOWWINDOW = 0x0040,
  SWP_HIDEWINDOW = 0x0080,
  SWP_NOCOPYBITS = 0x0100,
};
inline const HWND HWND_TOP{0};
inline const HWND HWND_BOTTOM{1};
inline const HWND HWND_TOPMOST{0xFFFFFFFF};
inline const HWND HWND_NOTOPMOST{0xFFFFFFFE};
// WM_ACTIVATE, WM_MOUSEACTIVATE, WM_SIZE.
enum : int { WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2 };
enum : int { MA_ACTIVATE = 1, MA_ACTIVATEANDEAT = 2, MA_NOACTIVATE = 3, MA_NOACTIVATEANDEAT = 4 };
enum : int { SIZE_RESTORED = 0 };
// WM_NCHITTEST.
enum : WPARAM { ICON_SMALL = 0, ICON_BIG = 1 };
enum : int { HTERROR = -2, HTTRANSPARENT = -1, HTNOWHERE = 0, HTCLIENT = 1 };
// Mouse key state.
constexpr WPARAM MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8, MK_MBUTTON = 0x10;
// PeekMessage, MsgWaitForMultipleObjects.
enum : UINT { PM_NOREMOVE = 0, PM_REMOVE = 1, PM_NOYIELD = 2 };
enum : DWORD {
  QS_KEY = 0x1,
  QS_MOUSEMOVE = 0x2,
  QS_MOUSEBUTTON = 0x4,
  QS_POSTMESSAGE = 0x8,
  QS_TIMER = 0x10,
  QS_PAINT = 0x20,
  QS_SENDMESSAGE = 0x40,
  QS_HOTKEY = 0x80,
  QS_ALLPOSTMESSAGE = 0x100,
  QS_INPUT = 0x407,
  QS_ALLEVENTS = 0x4BF,
  QS_ALLINPUT = 0x4FF,
};
enum : DWORD { MWMO_WAITALL = 1, MWMO_ALERTABLE = 2, MWMO_INPUTAVAILABLE = 4 };
enum : DWORD { WAIT_OBJECT_0 = 0, WAIT_TIMEOUT = 258, WAIT_FAILED = 0xFFFFFFFF, INFINITE = 0xFFFFFFFF };
// Virtual keys.
enum : UINT {
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_PAUSE = 0x13,
  VK_CAPITAL = 0x14,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_NUMPAD0 = 0x60,
  VK_MULTIPLY = 0x6A,
  VK_ADD = 0x6B,
  VK_SUBTRACT = 0x6D,
  VK_DECIMAL = 0x6E,
  VK_DIVIDE = 0x6F,
  VK_F1 = 0x70,
  VK_F12 = 0x7B,
  VK_OEM_1 = 0xBA,
  VK_OEM_PLUS = 0xBB,
  VK_OEM_COMMA = 0xBC,
  VK_OEM_MINUS = 0xBD,
  VK_OEM_PERIOD = 0xBE,
  VK_OEM_2 = 0xBF,
  VK_OEM_3 = 0xC0,
  VK_OEM_4 = 0xDB,
  VK_OEM_5 = 0xDC,
  VK_OEM_6 = 0xDD,
  VK_OEM_7 = 0xDE,
  VK_OEM_102 = 0xE2,
};
// WM_PARENTNOTIFY, system colours.
enum : int {
  COLOR_SCROLLBAR = 0,
  COLOR_BACKGROUND = 1,
  COLOR_ACTIVECAPTION = 2,
  COLOR_WINDOW = 5,
  COLOR_WINDOWFRAME = 6,
  COLOR_MENU = 4,
  COLOR_WINDOWTEXT = 8,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_BTNHIGHLIGHT = 20,
  COLOR_3DDKSHADOW = 21,
  COLOR_3DLIGHT = 22,
  COLOR_INFOTEXT = 23,
  COLOR_INFOBK = 24,
};
// Regions.
enum : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
enum : int { REGION_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };
// Stock objects.
enum : int {
  WHITE_BRUSH = 0,
  LTGRAY_BRUSH = 1,
  GRAY_BRUSH = 2,
  DKGRAY_BRUSH = 3,
  BLACK_BRUSH = 4,
  NULL_BRUSH = 5,
  WHITE_PEN = 6,
  BLACK_PEN = 7,
  NULL_PEN = 8,
  OEM_FIXED_FONT = 10,
  ANSI_FIXED_FONT = 11,
  ANSI_VAR_FONT = 12,
  SYSTEM_FONT = 13,
  DEVICE_DEFAULT_FONT = 14,
  SYSTEM_FIXED_FONT = 16,
  DEFAULT_GUI_FONT = 17,
  DC_BRUSH = 18,
  DC_PEN = 19,
};
// Pens and brushes.
enum : int {
  PS_SOLID = 0,
  PS_DASH = 1,
  PS_DOT = 2,
  PS_DASHDOT = 3,
  PS_DASHDOTDOT = 4,
  PS_NULL = 5,
  PS_INSIDEFRAME = 6
};
enum : UINT { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3 };
// Background mode, binary raster operations.
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int {
  R2_BLACK = 1,
  R2_NOTMERGEPEN = 2,
  R2_MASKNOTPEN = 3,
  R2_NOTCOPYPEN = 4,
  R2_MASKPENNOT = 5,
  R2_NOT = 6,
  R2_XORPEN = 7,
  R2_NOTMASKPEN = 8,
  R2_MASKPEN = 9,
  R2_NOTXORPEN = 10,
  R2_NOP = 11,
  R2_MERGENOTPEN = 12,
  R2_COPYPEN = 13,
  R2_MERGEPENNOT = 14,
  R2_MERGEPEN = 15,
  R2_WHITE = 16,
};
// Ternary raster operations.
enum : DWORD {
  SRCCOPY = 0x00CC0020,
  SRCPAINT = 0x00EE0086,
  SRCAND = 0x008800C6,
  SRCINVERT = 0x00660046,
  SRCERASE = 0x00440328,
  NOTSRCCOPY = 0x00330008,
  NOTSRCERASE = 0x001100A6,
  MERGECOPY = 0x00C000CA,
  MERGEPAINT = 0x00BB0226,
  PATCOPY = 0x00F00021,
  PATPAINT = 0x00FB0A09,
  PATINVERT = 0x005A0049,
  DSTINVERT = 0x00550009,
  BLACKNESS = 0x00000042,
  WHITENESS = 0x00FF0062,
};
// DrawEdge.
enum : UINT {
  BDR_RAISEDOUTER = 0x1,
  BDR_SUNKENOUTER = 0x2,
  BDR_RAISEDINNER = 0x4,
  BDR_SUNKENINNER = 0x8,
  EDGE_RAISED = 0x5,
  EDGE_SUNKEN = 0xA,
  EDGE_ETCHED = 0x6,
  EDGE_BUMP = 0x9,
  BF_LEFT = 0x1,
  BF_TOP = 0x2,
  BF_RIGHT = 0x4,
  BF_BOTTOM = 0x8,
  BF_RECT = 0xF,
  BF_MIDDLE = 0x800,
  BF_SOFT = 0x1000,
  BF_ADJUST = 0x2000,
  BF_FLAT = 0x4000,
  BF_MONO = 0x8000,
};
// Text.
enum : UINT {
  DT_TOP = 0x0,
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_RIGHT = 0x2,
  DT_VCENTER = 0x4,
  DT_BOTTOM = 0x8,
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_EXPANDTABS = 0x40,
  DT_NOCLIP = 0x100,
  DT_CALCRECT = 0x400,
  DT_NOPREFIX = 0x800,
  DT_END_ELLIPSIS = 0x8000,
};
enum : UINT { ETO_OPAQUE = 0x2, ETO_CLIPPED = 0x4 };
enum : UINT { TA_LEFT = 0, TA_TOP = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24 };
enum : int { FW_NORMAL = 400, FW_BOLD = 700 };
enum : BYTE { DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2, TMPF_FIXED_PITCH = 1 };
enum : BYTE { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2, OEM_CHARSET = 255 };

// ---- Windows and classes --------------------------------------------------------------------
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
ATOM RegisterClassExA(const WNDCLASSEXA* wc);
BOOL UnregisterClassW(LPCWSTR name, HINSTANCE inst);
BOOL UnregisterClassA(LPCSTR name, HINSTANCE inst);
BOOL GetClassInfoExW(HINSTANCE inst, LPCWSTR name, WNDCLASSEXW* out);
int GetClassNameW(HWND w, LPWSTR buf, int size);
int GetClassNameA(HWND w, LPSTR buf, int size);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int cx, int cy, HWND parent,
                     uintptr_t menuOrId, HINSTANCE inst, void* param);
HWND CreateWindowExA(DWORD exStyle, LPCSTR cls, LPCSTR name, DWORD style, int x, int y, int cx, int cy, HWND parent,
                     uintptr_t menuOrId, HINSTANCE inst, void* param);
BOOL DestroyWindow(HWND w);
BOOL IsWindow(HWND w);
BOOL IsWindowUnicode(HWND w);
HWND GetParent(HWND w);
HWND SetParent(HWND w, HWND parent);
HWND GetAncestor(HWND w, UINT flags);
HWND GetWindow(HWND w, UINT cmd);
HWND GetDesktopWindow();
BOOL IsChild(HWND parent, HWND w);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM l);
LONG_PTR GetWindowLongPtrW(HWND w, int index);
LONG_PTR SetWindowLongPtrW(HWND w, int index, LONG_PTR v);
LONG GetWindowLongW(HWND w, int index);
LONG SetWindowLongW(HWND w, int index, LONG v);
int GetDlgCtrlID(HWND w);
HWND GetDlgItem(HWND parent, int id);
BOOL SetPropW(HWND w, LPCWSTR name, HANDLE data);
HANDLE GetPropW(HWND w, LPCWSTR name);
HANDLE RemovePropW(HWND w, LPCWSTR name);
BOOL SetPropA(HWND w, LPCSTR name, HANDLE data);
HANDLE GetPropA(HWND w, LPCSTR name);
HANDLE RemovePropA(HWND w, LPCSTR name);
BOOL SetWindowTextW(HWND w, LPCWSTR text);
int GetWindowTextW(HWND w, LPWSTR buf, int size);
int GetWindowTextLengthW(HWND w);
BOOL ShowWindow(HWND w, int cmd);
BOOL IsWindowVisible(HWND w);
BOOL IsIconic(HWND w);  // minimised: WS_MINIMIZE, which the minimising show commands set
BOOL EnableWindow(HWND w, BOOL enable);
BOOL IsWindowEnabled(HWND w);
BOOL MoveWindow(HWND w, int x, int y, int cx, int cy, BOOL repaint);
BOOL SetWindowPos(HWND w, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL GetWindowRect(HWND w, RECT* r);
BOOL GetClientRect(HWND w, RECT* r);
BOOL ClientToScreen(HWND w, POINT* p);
BOOL ScreenToClient(HWND w, POINT* p);
int MapWindowPoints(HWND from, HWND to, POINT* pts, UINT n);
HWND WindowFromPoint(POINT screen);
HWND ChildWindowFromPoint(HWND parent, POINT client);

// ---- Window procedures and messages -------------------------------------------------------
LRESULT DefWindowProcW(HWND w, UINT m, WPARAM wp, LPARAM lp);
LRESULT CallWindowProcW(WNDPROC proc, HWND w, UINT m, WPARAM wp, LPARAM lp);
LRESULT SendMessageW(HWND w, UINT m, WPARAM wp, LPARAM lp);
BOOL PostMessageW(HWND w, UINT m, WPARAM wp, LPARAM lp);
BOOL PostThreadMessageW(DWORD thread, UINT m, WPARAM wp, LPARAM lp);
void PostQuitMessage(int code);
BOOL GetMessageW(MSG* m, HWND w, UINT first, UINT last);
BOOL PeekMessageW(MSG* m, HWND w, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* m);
LRESULT DispatchMessageW(const MSG* m);
BOOL InSendMessage();
DWORD GetCurrentThreadId();
DWORD GetWindowThreadProcessId(HWND w, DWORD* pid);
// Window handles name (process, window) for every process of this user: IsWindow,
// GetWindowThreadProcessId, SendMessageW, PostMessageW and SendMessageTimeoutW reach a window of
// another process, and HWND_BROADCAST reaches the top-level windows of every process. Messages
// below WM_USER whose parameters are pointers are refused across processes (nothing is
// marshalled); WM_USER and up travel as numbers.
inline const HWND HWND_BROADCAST{0xFFFF};
enum : UINT { SMTO_NORMAL = 0, SMTO_BLOCK = 1, SMTO_ABORTIFHUNG = 2 };
// Nonzero with *result set when the window answered within ms; 0 on time-out, a dead peer or a
// refused message. SMTO_BLOCK: sends to this thread are not served while waiting.
LRESULT SendMessageTimeoutW(HWND w, UINT m, WPARAM wp, LPARAM lp, UINT flags, UINT ms, uintptr_t* result);
// Registered messages, registered clipboard formats and global atoms share one number space
// (0xC000 up) with every process of this user: the same name gives the same number everywhere.
UINT RegisterWindowMessageW(LPCWSTR name);
UINT RegisterWindowMessageA(LPCSTR name);
ATOM GlobalAddAtomW(LPCWSTR name);
ATOM GlobalFindAtomW(LPCWSTR name);
ATOM GlobalDeleteAtom(ATOM a);
UINT GlobalGetAtomNameW(ATOM a, LPWSTR buf, int size);
ATOM AddAtomW(LPCWSTR name);
ATOM FindAtomW(LPCWSTR name);
ATOM DeleteAtom(ATOM a);
UINT GetAtomNameW(ATOM a, LPWSTR buf, int size);
UINT_PTR SetTimer(HWND w, UINT_PTR id, UINT ms, TIMERPROC fn);
BOOL KillTimer(HWND w, UINT_PTR id);
// Waits for one of the handles or for input of the kinds in mask; WAIT_OBJECT_0 + n means input.
DWORD MsgWaitForMultipleObjectsEx(DWORD n, const HANDLE* handles, DWORD ms, DWORD mask, DWORD flags);
DWORD MsgWaitForMultipleObjects(DWORD n, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD mask);
HANDLE CreateEventW(void* attrs, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE e);
BOOL ResetEvent(HANDLE e);
BOOL CloseHandle(HANDLE h);
HWND SetCapture(HWND w);
BOOL ReleaseCapture();
HWND GetCapture();
HWND SetFocus(HWND w);
HWND GetFocus();
HWND SetActiveWindow(HWND w);
HWND GetActiveWindow();
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND w);
BOOL MessageBeep(UINT type);

// ---- Painting and device contexts ---------------------------------------------------------
BOOL InvalidateRect(HWND w, const RECT* r, BOOL erase);
BOOL InvalidateRgn(HWND w, HRGN rgn, BOOL erase);
BOOL ValidateRect(HWND w, const RECT* r);
BOOL UpdateWindow(HWND w);
BOOL GetUpdateRect(HWND w, RECT* r, BOOL erase);
HDC BeginPaint(HWND w, PAINTSTRUCT* ps);
BOOL EndPaint(HWND w, const PAINTSTRUCT* ps);
HDC GetDC(HWND w);
int ReleaseDC(HWND w, HDC dc);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);
HGDIOBJ GetStockObject(int which);
HPEN CreatePen(int style, int width, COLORREF c);
HBRUSH CreateSolidBrush(COLORREF c);
HBRUSH CreatePatternBrush(HBITMAP bm);
HBRUSH GetSysColorBrush(int index);
DWORD GetSysColor(int index);
HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bpp, const void* bits);
HBITMAP CreateCompatibleBitmap(HDC dc, int cx, int cy);
BOOL DeleteObject(HGDIOBJ h);
inline BOOL DeleteObject(HPEN h) { return DeleteObject(toObj(h)); }
inline BOOL DeleteObject(HBRUSH h) { return DeleteObject(toObj(h)); }
inline BOOL DeleteObject(HFONT h) { return DeleteObject(toObj(h)); }
inline BOOL DeleteObject(HRGN h) { return DeleteObject(toObj(h)); }
inline BOOL DeleteObject(HBITMAP h) { return DeleteObject(toObj(h)); }
HGDIOBJ SelectObject(HDC dc, HGDIOBJ h);
inline HPEN SelectObject(HDC dc, HPEN h) { return HPEN(uint32_t(SelectObject(dc, toObj(h)))); }
inline HBRUSH SelectObject(HDC dc, HBRUSH h) { return HBRUSH(uint32_t(SelectObject(dc, toObj(h)))); }
inline HFONT SelectObject(HDC dc, HFONT h) { return HFONT(uint32_t(SelectObject(dc, toObj(h)))); }
inline HBITMAP SelectObject(HDC dc, HBITMAP h) { return HBITMAP(uint32_t(SelectObject(dc, toObj(h)))); }
COLORREF SetTextColor(HDC dc, COLORREF c);
COLORREF SetBkColor(HDC dc, COLORREF c);
int SetBkMode(HDC dc, int mode);
int SetROP2(HDC dc, int rop);
UINT SetTextAlign(HDC dc, UINT align);
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* old);
// Regions.
HRGN CreateRectRgn(int l, int t, int r, int b);
HRGN CreateRectRgnIndirect(const RECT* r);
int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN r, int dx, int dy);
int GetRgnBox(HRGN r, RECT* box);
BOOL PtInRegion(HRGN r, int x, int y);
BOOL SetRectRgn(HRGN r, int l, int t, int rr, int b);
int SelectClipRgn(HDC dc, HRGN r);
int ExcludeClipRect(HDC dc, int l, int t, int r, int b);
int IntersectClipRect(HDC dc, int l, int t, int r, int b);
int GetClipBox(HDC dc, RECT* r);
BOOL FillRgn(HDC dc, HRGN r, HBRUSH b);
// Drawing.
BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* pts, int n);
BOOL Polygon(HDC dc, const POINT* pts, int n);
BOOL Rectangle(HDC dc, int l, int t, int r, int b);
BOOL Ellipse(HDC dc, int l, int t, int r, int b);
int FillRect(HDC dc, const RECT* r, HBRUSH b);
int FrameRect(HDC dc, const RECT* r, HBRUSH b);
BOOL InvertRect(HDC dc, const RECT* r);
BOOL PatBlt(HDC dc, int x, int y, int cx, int cy, DWORD rop);
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int sx, int sy, DWORD rop);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF c);
COLORREF GetPixel(HDC dc, int x, int y);
BOOL DrawEdge(HDC dc, RECT* r, UINT edge, UINT flags);
BOOL DrawFocusRect(HDC dc, const RECT* r);
// Fonts and text.
HFONT CreateFontIndirectW(const LOGFONTW* lf);
int GetObjectW(HGDIOBJ h, int size, void* out);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* tm);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR s, int n, SIZE* sz);
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR s, int n, SIZE* sz);
BOOL GetCharWidth32W(HDC dc, UINT first, UINT last, int* widths);
// Fits and measures: *fit the characters within maxExtent (when fit is given), dx[i] the width of
// the first i + 1 characters (when dx is given), *sz the whole run's size.
BOOL GetTextExtentExPointW(HDC dc, LPCWSTR s, int n, int maxExtent, int* fit, int* dx, SIZE* sz);
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR s, int n);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR s, int n);
BOOL ExtTextOutW(HDC dc, int x, int y, UINT opts, const RECT* r, LPCWSTR s, UINT n, const int* dx);
int DrawTextW(HDC dc, LPCWSTR s, int n, RECT* r, UINT fmt);
int DrawTextA(HDC dc, LPCSTR s, int n, RECT* r, UINT fmt);
using FONTENUMPROCW = int (*)(const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD type, LPARAM l);
enum : DWORD {
  RASTER_FONTTYPE = 0x1,
  DEVICE_FONTTYPE = 0x2,
  TRUETYPE_FONTTYPE = 0x4,
  GGI_MARK_NONEXISTING_GLYPHS = 0x1
};
// Calls proc for each installed family (of the filter's face, when it names one) until it
// answers 0; the last answer.
int EnumFontFamiliesExW(HDC dc, const LOGFONTW* filter, FONTENUMPROCW proc, LPARAM l, DWORD flags);
DWORD GetGlyphIndicesW(HDC dc, LPCWSTR s, int n, WORD* out, DWORD flags);
enum : int { HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, PLANES = 14, LOGPIXELSX = 88, LOGPIXELSY = 90 };
int GetDeviceCaps(HDC dc, int index);
// Rectangles.
BOOL SetRect(RECT* r, int l, int t, int rr, int b);
BOOL SetRectEmpty(RECT* r);
BOOL IsRectEmpty(const RECT* r);
BOOL PtInRect(const RECT* r, POINT p);
BOOL OffsetRect(RECT* r, int dx, int dy);
BOOL InflateRect(RECT* r, int dx, int dy);
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);
BOOL EqualRect(const RECT* a, const RECT* b);

// ---- Menus --------------------------------------------------------------------------------------
enum : UINT {
  MF_STRING = 0x0,
  MF_ENABLED = 0x0,
  MF_UNCHECKED = 0x0,
  MF_BYCOMMAND = 0x0,
  MF_GRAYED = 0x1,
  MF_DISABLED = 0x2,
  MF_BITMAP = 0x4,
  MF_CHECKED = 0x8,
  MF_POPUP = 0x10,
  MF_MENUBARBREAK = 0x20,
  MF_MENUBREAK = 0x40,
  MF_HILITE = 0x80,
  MF_OWNERDRAW = 0x100,
  MF_BYPOSITION = 0x400,
  MF_SEPARATOR = 0x800,
};
enum : UINT {
  TPM_LEFTALIGN = 0x0,
  TPM_RIGHTBUTTON = 0x2,
  TPM_CENTERALIGN = 0x4,
  TPM_RIGHTALIGN = 0x8,
  TPM_NONOTIFY = 0x80,
  TPM_RETURNCMD = 0x100,
};
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU m);
BOOL IsMenu(HMENU m);
// With MF_BITMAP the text argument is the item's bitmap handle (kept by the caller), its only face.
BOOL AppendMenuW(HMENU m, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL AppendMenuA(HMENU m, UINT flags, UINT_PTR idOrPopup, LPCSTR text);
BOOL DeleteMenu(HMENU m, UINT which, UINT flags);
DWORD CheckMenuItem(HMENU m, UINT which, UINT flags);  // the previous MF_CHECKED, or -1
BOOL EnableMenuItem(HMENU m, UINT which, UINT flags);  // the previous MF_GRAYED|MF_DISABLED, or -1
UINT GetMenuState(HMENU m, UINT which, UINT flags);
int GetMenuItemCount(HMENU m);
UINT GetMenuItemID(HMENU m, int pos);
HMENU GetSubMenu(HMENU m, int pos);
int GetMenuStringW(HMENU m, UINT which, LPWSTR buf, int size, UINT flags);
HMENU GetMenu(HWND w);
BOOL SetMenu(HWND w, HMENU m);
BOOL DrawMenuBar(HWND w);
// With TPM_RETURNCMD the chosen command (0: none); else TRUE and WM_COMMAND is posted to owner.
BOOL TrackPopupMenu(HMENU m, UINT flags, int x, int y, int reserved, HWND owner, const RECT* r);
BOOL TrackPopupMenuEx(HMENU m, UINT flags, int x, int y, HWND owner, void* params);

// ---- Dialogs and message boxes -------------------------------------------------------------------
#pragma pack(push, 2)
struct DLGTEMPLATE {
  DWORD style, dwExtendedStyle;
  WORD cdit;
  short x, y, cx, cy;
};
struct DLGITEMTEMPLATE {
  DWORD style, dwExtendedStyle;
  short x, y, cx, cy;
  WORD id;
};
#pragma pack(pop)
inline constexpr DWORD DS_ABSALIGN = 0x01, DS_SYSMODAL = 0x02, DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80, DS_SETFOREGROUND = 0x200, DS_CONTROL = 0x400;
inline constexpr DWORD DS_CENTER = 0x800, DS_CONTEXTHELP = 0x2000;
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001, WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000, WS_MAXIMIZEBOX = 0x00010000;
enum : int { DWLP_MSGRESULT = 0, DWLP_DLGPROC = 8, DWLP_USER = 16, DLGWINDOWEXTRA = 48 };
enum : UINT { DM_GETDEFID = 0x0400, DM_SETDEFID = 0x0401, DC_HASDEFID = 0x534B };
enum : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
};
enum : UINT {
  DLGC_WANTARROWS = 0x1,
  DLGC_WANTTAB = 0x2,
  DLGC_WANTALLKEYS = 0x4,
  DLGC_WANTMESSAGE = 0x4,
  DLGC_HASSETSEL = 0x8,
  DLGC_DEFPUSHBUTTON = 0x10,
  DLGC_UNDEFPUSHBUTTON = 0x20,
  DLGC_RADIOBUTTON = 0x40,
  DLGC_WANTCHARS = 0x80,
  DLGC_STATIC = 0x100,
  DLGC_BUTTON = 0x2000,
};
enum : UINT {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_ICONHAND = 0x10,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONEXCLAMATION = 0x30,
  MB_ICONWARNING = 0x30,
  MB_ICONASTERISK = 0x40,
  MB_ICONINFORMATION = 0x40,
  MB_ICONMASK = 0xF0,
  MB_DEFBUTTON1 = 0x0,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
  MB_DEFMASK = 0xF00,
  MB_APPLMODAL = 0x0,
  MB_SYSTEMMODAL = 0x1000,
  MB_TASKMODAL = 0x2000,
  MB_SETFOREGROUND = 0x10000,
  MB_TOPMOST = 0x40000,
};
// Modeless dialogs from an in-memory template (UTF-16 in both forms, as in Win32).
HWND CreateDialogIndirectParamW(HINSTANCE inst, const DLGTEMPLATE* t, HWND parent, DLGPROC proc, LPARAM init);
HWND CreateDialogIndirectParamA(HINSTANCE inst, const DLGTEMPLATE* t, HWND parent, DLGPROC proc, LPARAM init);
// Named templates are those given to kalo::wl::addDialogResource.
HWND CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init);
HWND CreateDialogParamA(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM init);
// Modal: the owner is disabled while the dialog's loop runs; the result of EndDialog, or -1.
INT_PTR DialogBoxIndirectParamW(HINSTANCE inst, const DLGTEMPLATE* t, HWND owner, DLGPROC proc, LPARAM init);
INT_PTR DialogBoxIndirectParamA(HINSTANCE inst, const DLGTEMPLATE* t, HWND owner, DLGPROC proc, LPARAM init);
INT_PTR DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM init);
INT_PTR DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM init);
BOOL EndDialog(HWND dlg, INT_PTR result);
LRESULT DefDlgProcW(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
BOOL IsDialogMessageW(HWND dlg, MSG* m);
BOOL IsDialogMessageA(HWND dlg, MSG* m);
HWND GetNextDlgTabItem(HWND dlg, HWND from, BOOL previous);
HWND GetNextDlgGroupItem(HWND dlg, HWND from, BOOL previous);
BOOL MapDialogRect(HWND dlg, RECT* r);
LONG GetDialogBaseUnits();
BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR buf, int size);
BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL isSigned);
LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT m, WPARAM wp, LPARAM lp);
BOOL CheckDlgButton(HWND dlg, int id, UINT check);
UINT IsDlgButtonChecked(HWND dlg, int id);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---- The font chooser -------------------------------------------------------------------------
// A modal dialog of the installed families, four styles, sizes and a sample. The hook sees the
// dialog's messages first (WM_INITDIALOG's lParam is the CHOOSEFONTW) and may answer
// WM_CHOOSEFONT_GETLOGFONT to get the font now chosen; Apply (psh3) reaches only the hook.
// CF_FIXEDPITCHONLY lists only the families fontconfig calls monospaced.
using LPCFHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct CHOOSEFONTW {
  DWORD lStructSize;
  HWND hwndOwner;
  HDC hDC;
  LOGFONTW* lpLogFont;
  int iPointSize;  // tenths of a point
  DWORD Flags;
  COLORREF rgbColors;
  LPARAM lCustData;
  LPCFHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  HINSTANCE hInstance;
  LPWSTR lpszStyle;
  WORD nFontType;
  WORD padding;
  int nSizeMin, nSizeMax;
};
inline constexpr DWORD CF_SCREENFONTS = 0x1, CF_SHOWHELP = 0x4, CF_ENABLEHOOK = 0x8;
inline constexpr DWORD CF_INITTOLOGFONTSTRUCT = 0x40, CF_EFFECTS = 0x100, CF_APPLY = 0x200;
inline constexpr DWORD CF_FIXEDPITCHONLY = 0x4000, CF_FORCEFONTEXIST = 0x10000, CF_NOVERTFONTS = 0x1000000;
inline constexpr UINT WM_CHOOSEFONT_GETLOGFONT = WM_USER + 1;
// Control ids of the chooser: the family, style and size lists, the sample, Apply.
enum : int { cmb1 = 0x470, cmb2 = 0x471, cmb3 = 0x472, stc5 = 0x444, psh3 = 0x402 };
// TRUE when OK chose a font (lpLogFont and iPointSize filled), FALSE on Cancel or failure.
BOOL ChooseFontW(CHOOSEFONTW* cf);

// ---- Standard controls ----------------------------------------------------------------------------
// Classes "Button", "Static", "Edit", "ListBox", "ComboBox", "ScrollBar", "msctls_statusbar32",
// "tooltips_class32" (made on first dialog, or by kalo::wl::registerStandardControls()).
inline constexpr DWORD BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3, BS_RADIOBUTTON = 0x4, BS_3STATE = 0x5;
inline constexpr DWORD BS_AUTO3STATE = 0x6, BS_GROUPBOX = 0x7, BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_OWNERDRAW = 0xB, SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2;
inline constexpr DWORD SS_BLACKRECT = 0x4, SS_GRAYRECT = 0x5, SS_WHITERECT = 0x6, SS_SIMPLE = 0xB;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0xC, SS_ETCHEDHORZ = 0x10, SS_ETCHEDVERT = 0x11;
inline constexpr DWORD SS_ETCHEDFRAME = 0x12, SS_TYPEMASK = 0x1F, SS_NOPREFIX = 0x80;
inline constexpr DWORD SS_NOTIFY = 0x100, SS_CENTERIMAGE = 0x200, ES_LEFT = 0x0, ES_CENTER = 0x1;
inline constexpr DWORD ES_RIGHT = 0x2, ES_MULTILINE = 0x4, ES_UPPERCASE = 0x8, ES_PASSWORD = 0x20;
inline constexpr DWORD ES_AUTOVSCROLL = 0x40, ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800;
inline constexpr DWORD ES_NUMBER = 0x2000, LBS_NOTIFY = 0x1, LBS_SORT = 0x2;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x100, CBS_SIMPLE = 0x1, CBS_DROPDOWN = 0x2;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3, CBS_AUTOHSCROLL = 0x40, CBS_SORT = 0x100;
inline constexpr DWORD SBS_HORZ = 0x0, SBS_VERT = 0x1;
// Status bar: class "msctls_statusbar32", parts with sunken edges along the parent's bottom.
#define STATUSCLASSNAMEW u"msctls_statusbar32"
inline constexpr DWORD CCS_NORESIZE = 0x4, CCS_NOPARENTALIGN = 0x8, SBARS_SIZEGRIP = 0x100;
enum : UINT {
  SB_SETTEXTA = 0x0401,
  SB_GETTEXTA = 0x0402,
  SB_GETTEXTLENGTHA = 0x0403,
  SB_SETPARTS = 0x0404,
  SB_GETPARTS = 0x0406,
  SB_GETBORDERS = 0x0407,
  SB_SETMINHEIGHT = 0x0408,
  SB_SIMPLE = 0x0409,
  SB_GETRECT = 0x040A,
  SB_SETTEXTW = 0x040B,
  SB_GETTEXTLENGTHW = 0x040C,
  SB_GETTEXTW = 0x040D,
  SB_SIMPLEID = 0xFF,
  SBT_NOBORDERS = 0x100,
  SBT_POPOUT = 0x200,
};
// A press on a top-level window's menu bar (screen point in lParam).
enum : UINT { WM_NCLBUTTONDOWN = 0x00A1, HTMENU = 5, VK_F10 = 0x79 };
enum : UINT {
  BM_GETCHECK = 0x00F0,
  BM_SETCHECK = 0x00F1,
  BM_GETSTATE = 0x00F2,
  BM_SETSTATE = 0x00F3,
  BM_SETSTYLE = 0x00F4,
  BM_CLICK = 0x00F5,
  BM_GETIMAGE = 0x00F6,
  BM_SETIMAGE = 0x00F7,
  BST_UNCHECKED = 0x0,
  BST_CHECKED = 0x1,
  BST_INDETERMINATE = 0x2,
  BST_PUSHED = 0x4,
  BST_FOCUS = 0x8,
  BN_CLICKED = 0,
  BN_DOUBLECLICKED = 5,
  STN_CLICKED = 0,
  STN_DBLCLK = 1,
  EM_GETSEL = 0x00B0,
  EM_SETSEL = 0x00B1,
  EM_REPLACESEL = 0x00C2,
  EM_LIMITTEXT = 0x00C5,
  EM_SETREADONLY = 0x00CF,
  EM_GETLIMITTEXT = 0x00D5,
  EN_SETFOCUS = 0x0100,
  EN_KILLFOCUS = 0x0200,
  EN_CHANGE = 0x0300,
  EN_MAXTEXT = 0x0501,
  LB_ADDSTRING = 0x0180,
  LB_INSERTSTRING = 0x0181,
  LB_DELETESTRING = 0x0182,
  LB_RESETCONTENT = 0x0184,
  LB_SETCURSEL = 0x0186,
  LB_GETCURSEL = 0x0188,
  LB_GETTEXT = 0x0189,
  LB_GETTEXTLEN = 0x018A,
  LB_GETCOUNT = 0x018B,
  LB_GETTOPINDEX = 0x018E,
  LB_FINDSTRING = 0x018F,
  LB_SETTOPINDEX = 0x0197,
  LB_GETITEMDATA = 0x0199,
  LB_SETITEMDATA = 0x019A,
  LB_FINDSTRINGEXACT = 0x01A2,
  LBN_SELCHANGE = 1,
  LBN_DBLCLK = 2,
  LBN_SETFOCUS = 4,
  LBN_KILLFOCUS = 5,
  CB_LIMITTEXT = 0x0141,
  CB_ADDSTRING = 0x0143,
  CB_DELETESTRING = 0x0144,
  CB_GETCOUNT = 0x0146,
  CB_GETCURSEL = 0x0147,
  CB_GETLBTEXT = 0x0148,
  CB_GETLBTEXTLEN = 0x0149,
  CB_INSERTSTRING = 0x014A,
  CB_RESETCONTENT = 0x014B,
  CB_FINDSTRING = 0x014C,
  CB_SETCURSEL = 0x014E,
  CB_SHOWDROPDOWN = 0x014F,
  CB_GETITEMDATA = 0x0150,
  CB_SETITEMDATA = 0x0151,
  CB_GETDROPPEDSTATE = 0x0157,
  CB_FINDSTRINGEXACT = 0x0158,
  CBN_SELCHANGE = 1,
  CBN_DBLCLK = 2,
  CBN_SETFOCUS = 3,
  CBN_KILLFOCUS = 4,
  CBN_EDITCHANGE = 5,
  CBN_EDITUPDATE = 6,
  CBN_DROPDOWN = 7,
  CBN_CLOSEUP = 8,
  CBN_SELENDOK = 9,
  CBN_SELENDCANCEL = 10,
  SBM_SETPOS = 0x00E0,
  SBM_GETPOS = 0x00E1,
  SBM_SETRANGE = 0x00E2,
  SBM_SETRANGEREDRAW = 0x00E6,
  SBM_GETRANGE = 0x00E3,
  SBM_SETSCROLLINFO = 0x00E9,
  SBM_GETSCROLLINFO = 0x00EA,
};
constexpr LRESULT LB_ERR = -1, CB_ERR = -1;
// Edit controls: the styles and messages beyond those above. A multi-line edit breaks lines at
// CR LF, LF or CR and keeps the text as given; EM_GETHANDLE answers 0 (the text is not one block).
inline constexpr DWORD ES_LOWERCASE = 0x10, ES_NOHIDESEL = 0x100, ES_WANTRETURN = 0x1000;
enum : UINT {
  EM_GETRECT = 0x00B2,
  EM_SETRECT = 0x00B3,
  EM_SETRECTNP = 0x00B4,
  EM_SCROLL = 0x00B5,
  EM_LINESCROLL = 0x00B6,
  EM_SCROLLCARET = 0x00B7,
  EM_GETMODIFY = 0x00B8,
  EM_SETMODIFY = 0x00B9,
  EM_GETLINECOUNT = 0x00BA,
  EM_LINEINDEX = 0x00BB,
  EM_GETHANDLE = 0x00BD,
  EM_LINELENGTH = 0x00C1,
  EM_GETLINE = 0x00C4,
  EM_SETLIMITTEXT = 0x00C5,
  EM_CANUNDO = 0x00C6,
  EM_UNDO = 0x00C7,
  EM_LINEFROMCHAR = 0x00C9,
  EM_SETTABSTOPS = 0x00CB,
  EM_SETPASSWORDCHAR = 0x00CC,
  EM_EMPTYUNDOBUFFER = 0x00CD,
  EM_GETFIRSTVISIBLELINE = 0x00CE,
  EM_GETPASSWORDCHAR = 0x00D2,
  EM_SETMARGINS = 0x00D3,
  EM_GETMARGINS = 0x00D4,
  EM_POSFROMCHAR = 0x00D6,
  EM_CHARFROMPOS = 0x00D7,
  EN_UPDATE = 0x0400,
  EN_ERRSPACE = 0x0500,
  EN_HSCROLL = 0x0601,
  EN_VSCROLL = 0x0602,
  EC_LEFTMARGIN = 0x1,
  EC_RIGHTMARGIN = 0x2,
  EC_USEFONTINFO = 0xFFFF,
  WM_CUT = 0x0300,
  WM_COPY = 0x0301,
  WM_PASTE = 0x0302,
  WM_CLEAR = 0x0303,
  WM_UNDO = 0x0304,
};
// Scroll bars.
enum : int { SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3 };
enum : int {
  SB_LINEUP = 0,
  SB_LINELEFT = 0,
  SB_LINEDOWN = 1,
  SB_LINERIGHT = 1,
  SB_PAGEUP = 2,
  SB_PAGELEFT = 2,
  SB_PAGEDOWN = 3,
  SB_PAGERIGHT = 3,
  SB_THUMBPOSITION = 4,
  SB_THUMBTRACK = 5,
  SB_TOP = 6,
  SB_BOTTOM = 7,
  SB_ENDSCROLL = 8,
};
enum : UINT {
  SIF_RANGE = 0x1,
  SIF_PAGE = 0x2,
  SIF_POS = 0x4,
  SIF_DISABLENOSCROLL = 0x8,
  SIF_TRACKPOS = 0x10,
  SIF_ALL = 0x17
};
struct SCROLLINFO {
  UINT cbSize, fMask;
  int nMin, nMax;
  UINT nPage;
  int nPos, nTrackPos;
};
int SetScrollInfo(HWND w, int bar, const SCROLLINFO* si, BOOL redraw);
BOOL GetScrollInfo(HWND w, int bar, SCROLLINFO* si);
int SetScrollPos(HWND w, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND w, int bar);
BOOL SetScrollRange(HWND w, int bar, int lo, int hi, BOOL redraw);
// System metrics the programs ask for.
enum : int {
  SM_CXSCREEN = 0,
  SM_CYSCREEN = 1,
  SM_CXVSCROLL = 2,
  SM_CYHSCROLL = 3,
  SM_CYCAPTION = 4,
  SM_CXBORDER = 5,
  SM_CYBORDER = 6,
  SM_CXDLGFRAME = 7,
  SM_CYDLGFRAME = 8,
  SM_CXICON = 11,
  SM_CYICON = 12,
  SM_CXCURSOR = 13,
  SM_CYCURSOR = 14,
  SM_CYMENU = 15,
  SM_CYVSCROLL = 20,
  SM_CXHSCROLL = 21,
  SM_CXFRAME = 32,
  SM_CYFRAME = 33,
  SM_CXDOUBLECLK = 36,
  SM_CYDOUBLECLK = 37,
  SM_CMOUSEBUTTONS = 43,
  SM_CXEDGE = 45,
  SM_CYEDGE = 46,
  SM_CXSMICON = 49,
  SM_CYSMICON = 50,
};
int GetSystemMetrics(int index);

// ---- Hooks, caret, cursor ------------------------------------------------------------------------
enum : int {
  WH_MSGFILTER = -1,
  WH_KEYBOARD = 2,
  WH_GETMESSAGE = 3,
  WH_CBT = 5,
  WH_SYSMSGFILTER = 6,
  WH_MOUSE = 7,
};
enum : int { HC_ACTION = 0, MSGF_DIALOGBOX = 0, MSGF_MENU = 2 };
enum : int { HCBT_CREATEWND = 3, HCBT_DESTROYWND = 4, HCBT_ACTIVATE = 5, HCBT_SETFOCUS = 9 };
struct CBT_CREATEWNDW {
  CREATESTRUCTW* lpcs;
  HWND hwndInsertAfter;
};
struct MOUSEHOOKSTRUCT {
  POINT pt;
  HWND hwnd;
  UINT wHitTestCode;
  uintptr_t dwExtraInfo;
};
// Hooks see the threads of this process (thread 0: all of them).
HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE inst, DWORD thread);
HHOOK SetWindowsHookExA(int kind, HOOKPROC proc, HINSTANCE inst, DWORD thread);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wp, LPARAM lp);
BOOL CallMsgFilterW(MSG* m, int code);
BOOL CallMsgFilterA(MSG* m, int code);
BOOL CreateCaret(HWND w, HBITMAP shape, int cx, int cy);
BOOL DestroyCaret();
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT* p);
BOOL ShowCaret(HWND w);
BOOL HideCaret(HWND w);
UINT GetCaretBlinkTime();
inline LPCWSTR const IDC_ARROW = reinterpret_cast<LPCWSTR>(uintptr_t(32512));
inline LPCWSTR const IDC_IBEAM = reinterpret_cast<LPCWSTR>(uintptr_t(32513));
inline LPCWSTR const IDC_WAIT = reinterpret_cast<LPCWSTR>(uintptr_t(32514));
inline LPCWSTR const IDC_CROSS = reinterpret_cast<LPCWSTR>(uintptr_t(32515));
inline LPCWSTR const IDC_SIZEWE = reinterpret_cast<LPCWSTR>(uintptr_t(32644));
inline LPCWSTR const IDC_SIZENS = reinterpret_cast<LPCWSTR>(uintptr_t(32645));
inline LPCWSTR const IDC_SIZEALL = reinterpret_cast<LPCWSTR>(uintptr_t(32646));
inline LPCWSTR const IDC_NO = reinterpret_cast<LPCWSTR>(uintptr_t(32648));
inline LPCWSTR const IDC_HAND = reinterpret_cast<LPCWSTR>(uintptr_t(32649));
HCURSOR LoadCursorW(HINSTANCE inst, LPCWSTR name);  // the system's shapes, or a compiled cursor naming one
HCURSOR LoadCursorA(HINSTANCE inst, LPCSTR name);
// A cursor read from a .cur or .ani file (IMAGE_CURSOR with LR_LOADFROMFILE; cx, cy 0: its own
// size): an ANI file's frames are shown in its order with its delays. Null when the file cannot be
// read or is not a sound cursor file. Destroyed with DestroyCursor.
enum : UINT { LR_DEFAULTCOLOR = 0x0, LR_LOADFROMFILE = 0x10, LR_DEFAULTSIZE = 0x40 };
HANDLE LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
BOOL DestroyCursor(HCURSOR c);
HCURSOR SetCursor(HCURSOR c);
HCURSOR GetCursor();
BOOL GetCursorPos(POINT* p);
BOOL SetCursorPos(int x, int y);
// Confines the pointer to a screen rectangle (right and bottom outside it) until ClipCursor(null),
// until the window that was active when it was set loses the activation or the focus, or goes.
// GetClipCursor answers the rectangle, or the screen when the pointer is free.
BOOL ClipCursor(const RECT* r);
BOOL GetClipCursor(RECT* r);

// ---- Global memory and the clipboard (shared by the processes of this user) ---------------------
enum : UINT { GMEM_FIXED = 0x0000, GMEM_MOVEABLE = 0x0002, GMEM_ZEROINIT = 0x0040, GHND = 0x0042 };
enum : UINT {
  CF_TEXT = 1,
  CF_BITMAP = 2,
  CF_OEMTEXT = 7,
  CF_DIB = 8,
  CF_UNICODETEXT = 13,
  CF_LOCALE = 16,
};
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void* GlobalLock(HGLOBAL h);
BOOL GlobalUnlock(HGLOBAL h);
size_t GlobalSize(HGLOBAL h);
HGLOBAL GlobalFree(HGLOBAL h);
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT fmt, HANDLE data);  // the clipboard takes the block
HANDLE GetClipboardData(UINT fmt);               // valid until the clipboard is closed
BOOL IsClipboardFormatAvailable(UINT fmt);
int CountClipboardFormats();
UINT EnumClipboardFormats(UINT fmt);
UINT RegisterClipboardFormatW(LPCWSTR name);
UINT RegisterClipboardFormatA(LPCSTR name);
int GetClipboardFormatNameW(UINT fmt, LPWSTR buf, int size);
HWND GetClipboardOwner();
DWORD GetClipboardSequenceNumber();

// ---- Keyboard state and accelerators ---------------------------------------------------------
// The state of a key as input routed so far left it: bit 15 down, bit 0 toggled (Caps Lock).
// VK_LSHIFT to VK_RMENU tell the two keys of a modifier apart.
enum : UINT {
  VK_LSHIFT = 0xA0,
  VK_RSHIFT = 0xA1,
  VK_LCONTROL = 0xA2,
  VK_RCONTROL = 0xA3,
  VK_LMENU = 0xA4,
  VK_RMENU = 0xA5
};
int16_t GetKeyState(int vk);
// Sent to the focus window when the keyboard's layout changes.
enum : UINT { WM_INPUTLANGCHANGE = 0x0051 };
struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};
enum : BYTE { FVIRTKEY = 0x01, FNOINVERT = 0x02, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10 };
enum class HACCEL : uint32_t {};
HACCEL CreateAcceleratorTableW(const ACCEL* entries, int n);  // null for n < 1
BOOL DestroyAcceleratorTable(HACCEL a);
int CopyAcceleratorTableW(HACCEL a, ACCEL* out, int n);  // out null: the entry count
// A key message matching an entry becomes WM_COMMAND (command, 1) sent to w; nonzero then.
int TranslateAcceleratorW(HWND w, HACCEL a, MSG* m);
// A new table of the accelerator resource id (numeric ids only); null when there is none.
HACCEL LoadAcceleratorsW(HINSTANCE inst, uintptr_t id);

// ---- Non-client area, window scroll bars, scrolling and redrawing -----------------------------
// A window's rectangle holds its non-client area around the client area: its menu bar (top-level
// windows), borders (WS_BORDER, WS_DLGFRAME, WS_THICKFRAME on windows whose frame the X window
// manager does not draw; WS_EX_CLIENTEDGE) and its scroll bars (WS_VSCROLL on the right,
// WS_HSCROLL along the bottom). WM_NCCALCSIZE (wParam TRUE, lParam NCCALCSIZE_PARAMS, rgrc[0] the
// window's rectangle below its menu bar in its parent's client coordinates) decides the client
// rectangle; DefWindowProc takes off the borders and scroll bars. DefWindowProc answers
// WM_NCHITTEST with the part under the point, paints the frame on WM_NCPAINT and tracks a press
// on a scroll bar, sending WM_VSCROLL/WM_HSCROLL (SB_LINE*, SB_PAGE* repeated while held,
// SB_THUMBTRACK while the thumb is dragged, SB_THUMBPOSITION where it is let go, SB_ENDSCROLL).
enum : UINT {
  WM_SETREDRAW = 0x000B,
  WM_NCCALCSIZE = 0x0083,
  WM_NCMOUSEMOVE = 0x00A0,
  WM_NCLBUTTONUP = 0x00A2,
  WM_NCLBUTTONDBLCLK = 0x00A3,
  WM_NCRBUTTONDOWN = 0x00A4,
  WM_NCRBUTTONUP = 0x00A5,
  WM_NCRBUTTONDBLCLK = 0x00A6,
  WM_NCMBUTTONDOWN = 0x00A7,
  WM_NCMBUTTONUP = 0x00A8,
  WM_NCMBUTTONDBLCLK = 0x00A9,
};
enum : int {
  HTCAPTION = 2,
  HTSYSMENU = 3,
  HTGROWBOX = 4,
  HTSIZE = 4,
  HTHSCROLL = 6,
  HTVSCROLL = 7,
  HTMINBUTTON = 8,
  HTMAXBUTTON = 9,
  HTLEFT = 10,
  HTRIGHT = 11,
  HTTOP = 12,
  HTTOPLEFT = 13,
  HTTOPRIGHT = 14,
  HTBOTTOM = 15,
  HTBOTTOMLEFT = 16,
  HTBOTTOMRIGHT = 17,
  HTBORDER = 18,
  HTCLOSE = 20,
};
enum : UINT {
  SWP_FRAMECHANGED = 0x0020,
  SWP_DRAWFRAME = 0x0020,
  SWP_NOOWNERZORDER = 0x0200,
  SWP_NOSENDCHANGING = 0x0400,
  SWP_DEFERERASE = 0x2000,
  SWP_ASYNCWINDOWPOS = 0x4000,
};
// What WM_GETMINMAXINFO asks a window: the sizes an overlapped or sizable top-level window is held
// between, when it is placed and when the user sizes it.
struct MINMAXINFO {
  POINT ptReserved, ptMaxSize, ptMaxPosition, ptMinTrackSize, ptMaxTrackSize;
};
struct WINDOWPOS {
  HWND hwnd, hwndInsertAfter;
  int x, y, cx, cy;
  UINT flags;
};
struct NCCALCSIZE_PARAMS {
  RECT rgrc[3];  // new window rectangle (answer: the client rectangle), old window, old client
  WINDOWPOS* lppos;
};
BOOL AdjustWindowRectEx(RECT* r, DWORD style, BOOL menu, DWORD exStyle);
BOOL AdjustWindowRect(RECT* r, DWORD style, BOOL menu);
HDC GetWindowDC(HWND w);  // the whole window, non-client area included; ReleaseDC frees it
// Moves of several windows gathered and made at EndDeferWindowPos, each as SetWindowPos would.
struct WLDeferList;
using HDWP = WLDeferList*;
HDWP BeginDeferWindowPos(int count);
HDWP DeferWindowPos(HDWP d, HWND w, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL EndDeferWindowPos(HDWP d);
// Window scroll bars. SetScrollInfo shows a window's bar when its range exceeds its page and
// hides it when not (disables it instead with SIF_DISABLENOSCROLL).
BOOL ShowScrollBar(HWND w, int bar, BOOL show);
enum : UINT { ESB_ENABLE_BOTH = 0, ESB_DISABLE_LTUP = 1, ESB_DISABLE_RTDN = 2, ESB_DISABLE_BOTH = 3 };
enum : UINT { SBM_ENABLE_ARROWS = 0x00E4 };
BOOL EnableScrollBar(HWND w, UINT bar, UINT arrows);
BOOL GetScrollRange(HWND w, int bar, int* lo, int* hi);
enum : int { SM_CYVTHUMB = 9, SM_CXHTHUMB = 10, SM_CXMINTRACK = 34, SM_CYMINTRACK = 35 };
enum : int { SM_CXMAXTRACK = 59, SM_CYMAXTRACK = 60 };
enum : int { SM_CXFOCUSBORDER = 83, SM_CYFOCUSBORDER = 84 };
// SystemParametersInfo: the layer's metrics and settings, read only.
enum : UINT {
  SPI_GETKEYBOARDSPEED = 0x000A,
  SPI_GETKEYBOARDDELAY = 0x0016,
  SPI_GETNONCLIENTMETRICS = 0x0029,
  SPI_GETWORKAREA = 0x0030,
  SPI_GETWHEELSCROLLLINES = 0x0068,
  SPI_GETCARETWIDTH = 0x2006,
};
struct NONCLIENTMETRICSW {
  UINT cbSize;
  int iBorderWidth, iScrollWidth, iScrollHeight, iCaptionWidth, iCaptionHeight;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth, iSmCaptionHeight;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth, iMenuHeight;
  LOGFONTW lfMenuFont, lfStatusFont, lfMessageFont;
  int iPaddedBorderWidth;
};
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pv, UINT winIni);
// Scrolling a window's pixels: the uncovered area is invalidated (SW_INVALIDATE, erased with
// SW_ERASE) and, with SW_SCROLLCHILDREN, child windows move with them.
enum : UINT { SW_SCROLLCHILDREN = 0x1, SW_INVALIDATE = 0x2, SW_ERASE = 0x4, SW_SMOOTHSCROLL = 0x10 };
int ScrollWindowEx(HWND w, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* updateRect,
                   UINT flags);
BOOL ScrollWindow(HWND w, int dx, int dy, const RECT* scroll, const RECT* clip);
enum : UINT {
  RDW_INVALIDATE = 0x1,
  RDW_INTERNALPAINT = 0x2,
  RDW_ERASE = 0x4,
  RDW_VALIDATE = 0x8,
  RDW_NOINTERNALPAINT = 0x10,
  RDW_NOERASE = 0x20,
  RDW_NOCHILDREN = 0x40,
  RDW_ALLCHILDREN = 0x80,
  RDW_UPDATENOW = 0x100,
  RDW_ERASENOW = 0x200,
  RDW_FRAME = 0x400,
  RDW_NOFRAME = 0x800,
};
BOOL RedrawWindow(HWND w, const RECT* r, HRGN rgn, UINT flags);
// The caret blinks (drawn inverted) in the window that owns it while shown; BeginPaint hides it
// and EndPaint shows it again. Blink time INFINITE keeps it on.
BOOL SetCaretBlinkTime(UINT ms);
inline LPCWSTR const IDC_UPARROW = reinterpret_cast<LPCWSTR>(uintptr_t(32516));
inline LPCWSTR const IDC_SIZENWSE = reinterpret_cast<LPCWSTR>(uintptr_t(32642));
inline LPCWSTR const IDC_SIZENESW = reinterpret_cast<LPCWSTR>(uintptr_t(32643));
inline LPCWSTR const IDC_APPSTARTING = reinterpret_cast<LPCWSTR>(uintptr_t(32650));
inline LPCWSTR const IDC_HELP = reinterpret_cast<LPCWSTR>(uintptr_t(32651));

// ---- Tool tips -------------------------------------------------------------------------------------
// Class "tooltips_class32" (registered with the standard controls): a popup that shows a tool's
// text near the pointer after it rests on the tool, wherever that falls on the screen. Tools are
// rectangles of a window, or whole windows (TTF_IDISHWND, uId the window); TTF_SUBCLASS makes the
// tip watch the tool window's mouse itself, else the owner relays it (TTM_RELAYEVENT). A text of
// LPSTR_TEXTCALLBACK is asked for with WM_NOTIFY TTN_GETDISPINFO(W or A, as the tool was added)
// sent to the tool's hwnd.
#define TOOLTIPS_CLASSW u"tooltips_class32"
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
template <class Ch>
struct TOOLINFO_T {
  UINT cbSize, uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  Ch* lpszText;
  LPARAM lParam;
};
using TOOLINFOW = TOOLINFO_T<WCHAR>;
using TOOLINFOA = TOOLINFO_T<char>;
template <class Ch>
struct NMTTDISPINFO_T {
  NMHDR hdr;
  Ch* lpszText;
  Ch szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};
using NMTTDISPINFOW = NMTTDISPINFO_T<WCHAR>;
using NMTTDISPINFOA = NMTTDISPINFO_T<char>;
inline LPWSTR const LPSTR_TEXTCALLBACKW = reinterpret_cast<LPWSTR>(intptr_t(-1));
inline LPSTR const LPSTR_TEXTCALLBACKA = reinterpret_cast<LPSTR>(intptr_t(-1));
inline constexpr DWORD TTS_ALWAYSTIP = 0x1, TTS_NOPREFIX = 0x2;
enum : UINT { TTF_IDISHWND = 0x1, TTF_CENTERTIP = 0x2, TTF_SUBCLASS = 0x10 };
enum : UINT {
  TTM_ACTIVATE = WM_USER + 1,
  TTM_SETDELAYTIME = WM_USER + 3,
  TTM_ADDTOOLA = WM_USER + 4,
  TTM_DELTOOLA = WM_USER + 5,
  TTM_NEWTOOLRECTA = WM_USER + 6,
  TTM_RELAYEVENT = WM_USER + 7,
  TTM_GETTOOLINFOA = WM_USER + 8,
  TTM_SETTOOLINFOA = WM_USER + 9,
  TTM_UPDATETIPTEXTA = WM_USER + 12,
  TTM_GETTOOLCOUNT = WM_USER + 13,
  TTM_POP = WM_USER + 28,
  TTM_ADDTOOLW = WM_USER + 50,
  TTM_DELTOOLW = WM_USER + 51,
  TTM_NEWTOOLRECTW = WM_USER + 52,
  TTM_GETTOOLINFOW = WM_USER + 53,
  TTM_SETTOOLINFOW = WM_USER + 54,
  TTM_UPDATETIPTEXTW = WM_USER + 57,
};
enum : int { TTDT_AUTOMATIC = 0, TTDT_RESHOW = 1, TTDT_AUTOPOP = 2, TTDT_INITIAL = 3 };
enum : UINT {
  TTN_GETDISPINFOA = UINT(-520),
  TTN_SHOW = UINT(-521),
  TTN_POP = UINT(-522),
  TTN_GETDISPINFOW = UINT(-530)
};
inline constexpr UINT TTN_NEEDTEXTW = TTN_GETDISPINFOW, TTN_NEEDTEXTA = TTN_GETDISPINFOA;

// ---- One-byte (A) entry points ------------------------------------------------------------------
// Every window is Unicode inside: its text, class name and property names are UTF-16, and its
// procedure gets the W form of every message whatever the class (IsWindowUnicode only reports
// whether the class was registered through a W function). The A functions convert their texts at
// the call, byte for unit, through the system's APL code page; a unit the page lacks becomes its
// replacement byte (that of U+2375). SendMessageA converts the text of WM_SETTEXT, WM_GETTEXT,
// EM_REPLACESEL, the LB_ and CB_ string messages and the byte of WM_CHAR; DefWindowProcA is
// DefWindowProcW, since procedures see the W forms.
struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
ATOM RegisterClassA(const WNDCLASSA* wc);
LRESULT SendMessageA(HWND w, UINT m, WPARAM wp, LPARAM lp);
BOOL PostMessageA(HWND w, UINT m, WPARAM wp, LPARAM lp);
LRESULT DefWindowProcA(HWND w, UINT m, WPARAM wp, LPARAM lp);
BOOL SetWindowTextA(HWND w, LPCSTR text);
int GetWindowTextA(HWND w, LPSTR buf, int size);
int GetWindowTextLengthA(HWND w);
BOOL SetDlgItemTextA(HWND dlg, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dlg, int id, LPSTR buf, int size);
LRESULT SendDlgItemMessageA(HWND dlg, int id, UINT m, WPARAM wp, LPARAM lp);

// ---- Mouse tracking and dropped files ------------------------------------------------------
// TrackMouseEvent: WM_MOUSEHOVER (keys, client point) once the pointer rests in the window's
// client area for the hover time, WM_MOUSELEAVE once it leaves it; each is told once per request.
enum : UINT { WM_MOUSEHOVER = 0x02A1, WM_MOUSELEAVE = 0x02A3 };
enum : DWORD { TME_HOVER = 0x1, TME_LEAVE = 0x2, TME_QUERY = 0x40000000, TME_CANCEL = 0x80000000 };
inline constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;
struct TRACKMOUSEEVENT {
  DWORD cbSize, dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
BOOL TrackMouseEvent(TRACKMOUSEEVENT* e);
// Files dropped from another program (XDND on X11) go to the deepest window under the point
// with WS_EX_ACCEPTFILES as WM_DROPFILES (wParam the drop); the drop lists the full names and
// lives until DragFinish. DragQueryFile: index 0xFFFFFFFF gives the count, a null buffer the
// length of name i; else the characters copied (at most size - 1, then a 0).
enum : UINT { WM_DROPFILES = 0x0233 };
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
using HDROP = void*;
void DragAcceptFiles(HWND w, BOOL accept);
UINT DragQueryFileW(HDROP drop, UINT i, LPWSTR buf, UINT size);
UINT DragQueryFileA(HDROP drop, UINT i, LPSTR buf, UINT size);  // names through the APL code page
BOOL DragQueryPoint(HDROP drop, POINT* client);                 // TRUE when dropped in the client area
void DragFinish(HDROP drop);

// ---- Menu item data, help requests ----------------------------------------------------------
enum : UINT {
  MIIM_STATE = 0x1,
  MIIM_ID = 0x2,
  MIIM_SUBMENU = 0x4,
  MIIM_DATA = 0x20,
  MIIM_STRING = 0x40,
  MIIM_BITMAP = 0x80,
  MIIM_FTYPE = 0x100,
};
// Item types (MIIM_FTYPE): the MF_ type bits under their item-record names.
enum : UINT {
  MFT_STRING = 0x0,
  MFT_BITMAP = 0x4,
  MFT_MENUBARBREAK = 0x20,
  MFT_MENUBREAK = 0x40,
  MFT_OWNERDRAW = 0x100,
  MFT_SEPARATOR = 0x800,
};
struct MENUITEMINFOW {
  UINT cbSize, fMask, fType, fState, wID;
  HMENU hSubMenu;
  void *hbmpChecked, *hbmpUnchecked;
  uintptr_t dwItemData;
  LPWSTR dwTypeData;
  UINT cch;
  void* hbmpItem;
};
BOOL GetMenuItemInfoW(HMENU m, UINT which, BOOL byPosition, MENUITEMINFOW* info);
// hbmpItem (MIIM_BITMAP) is drawn left of the item's text; the menu keeps the handle only, so the
// caller keeps the bitmap alive as long as the item shows it.
BOOL SetMenuItemInfoW(HMENU m, UINT which, BOOL byPosition, const MENUITEMINFOW* info);
// Inserts before the item (by command or position); a position past the end appends.
BOOL InsertMenuItemW(HMENU m, UINT which, BOOL byPosition, const MENUITEMINFOW* info);
// WM_HELP (lParam a HELPINFO): help asked for on a window (control) or a menu item.
enum : UINT { WM_HELP = 0x0053 };
enum : int { HELPINFO_WINDOW = 1, HELPINFO_MENUITEM = 2 };
struct HELPINFO {
  UINT cbSize;
  int iContextType, iCtrlId;
  HANDLE hItemHandle;  // the control's window or the menu, as a handle number
  uintptr_t dwContextId;
  POINT MousePos;
};

// ---- The layer's own services (not Win32) --------------------------------------------------
namespace kalo::wl {
enum class Backend { automatic, headless, x11 };
// Chooses the backend before the first window; automatic means X11 when DISPLAY is set.
// Returns false when X11 was asked for and the display cannot be opened.
bool init(Backend b);
Backend backend();
// Injected input, as the platform would deliver it (screen coordinates; headless or X11).
void injectMouse(UINT message, int x, int y, WPARAM keys);
void injectKey(bool down, UINT vk, UINT scan, char32_t ch, bool alt = false);
// Writes what the window shows (its top-level surface region) as a PNG; false on failure.
bool snapshotPng(HWND w, const std::string& path);
// The window's pixels as 0x00RRGGBB rows, width and height; empty when none.
bool snapshotPixels(HWND w, std::basic_string<uint32_t>& px, int& cx, int& cy);
// A wait handle that is signalled while the descriptor is readable; the caller keeps the fd.
HANDLE fdHandle(int fd);
// A wait handle for a kernel event of the shared-variable processor (its event token), so that
// a message loop wakes when a partner signals; null for an unknown token. CloseHandle ends it.
HANDLE kernelEventHandle(uint32_t token);
// The calling thread's wait registry: a handle and the callback that serves it when it is
// signalled (on this thread, given the handle and data). Every modal loop of the layer (dialog
// and message boxes, menu tracking, the font chooser) waits on the registered handles beside its
// messages. false when the handle is null or registered already, or (unregister) was not.
using WaitCallback = void (*)(HANDLE h, void* data);
bool registerWait(HANDLE h, WaitCallback fn, void* data);
bool unregisterWait(HANDLE h);
// MsgWaitForMultipleObjectsEx over the caller's handles that also serves the thread's registered
// ones (their callbacks run and the wait goes on): answers only for the caller's handles
// (WAIT_OBJECT_0 + i), input (WAIT_OBJECT_0 + n), WAIT_TIMEOUT or WAIT_FAILED.
DWORD waitServed(DWORD n, const HANDLE* handles, DWORD ms, DWORD mask);
// A modal loop's wait for input: waitServed with no handles of its own and QS_ALLINPUT.
DWORD modalWait(DWORD ms);
// Chooses a menu bar item of the window as a click would: WM_INITMENU, WM_INITMENUPOPUP of the
// popup holding it, then WM_COMMAND posted; false (and no command) for a grayed or missing item.
bool chooseMenuItem(HWND w, UINT id);
// Chooses the item of the popup being tracked (0 cancels); false when no popup is up.
bool choosePopupItem(UINT id);
// Gives a dialog template a name, for CreateDialogParam and DialogBoxParam.
void addDialogResource(HINSTANCE inst, LPCWSTR name, const void* tmpl, size_t bytes);
// Gives an accelerator table a resource id, for LoadAcceleratorsW (n < 1 takes it away).
void addAcceleratorResource(HINSTANCE inst, uintptr_t id, const ACCEL* entries, int n);
void registerStandardControls();
// The keyboard the user types on: each set-1 scan code's character without and with Shift (0:
// none; a dead key gives its spacing accent) and its Windows layout number (0x0409 US English,
// 0x040C French ...; 0 when unknown). The X server's keymap, or headless xkbcommon's defaults
// (XKB_DEFAULT_LAYOUT and its kin); false when neither can be read.
bool keyboardLayout(char16_t base[256], char16_t shifted[256], uint32_t* layoutId);
// Drops files at a screen point as a drop from another program would: names separated by 0 and
// ended by a second 0. false when no window there accepts files.
bool injectDropFiles(int x, int y, const WCHAR* names);
// Screen size of the headless backend (and reported desktop size).
void setScreenSize(int cx, int cy);
// The work area SPI_GETWORKAREA reports: under X11 the window manager's _NET_WORKAREA, headless
// what setWorkArea gave (an empty rectangle: the screen); always within the screen.
RECT workArea();
void setWorkArea(const RECT& r);
// Posts every top-level window of every process of this user a message on which the default
// window procedure repaints the window with its frame and all its children.
void repaintEveryWindow();
// Processes pending events of the X11 connection and flushes drawing (no-op headless).
void flush();
// A cursor from the bytes of a .cur or .ani file, as LoadImageW reads one; null when they are
// not a sound cursor file.
HCURSOR cursorFromBytes(const void* bytes, size_t n);
}  // namespace kalo::wl

// ---- Owner-drawn and fuller standard controls ----------------------------------------------
// A Button of BS_OWNERDRAW, and a ListBox of LBS_OWNERDRAWFIXED or LBS_OWNERDRAWVARIABLE, have
// their parent draw them: WM_DRAWITEM (wParam the control id) with a DRAWITEMSTRUCT whose DC is
// clipped to the item. A fixed list asks its item height once as it is made, a variable one for
// each item as it is added (WM_MEASUREITEM); a sorted owner-drawn list without LBS_HASSTRINGS
// orders its items by WM_COMPAREITEM, and WM_DELETEITEM tells of each item with data that goes.
// A ComboBox of CBS_OWNERDRAWFIXED or CBS_OWNERDRAWVARIABLE does the same with ODT_COMBOBOX for
// its list's items, and asks for its selection field (item -1, ODS_COMBOBOXEDIT) likewise.
enum : UINT {
  WM_DRAWITEM = 0x002B,
  WM_MEASUREITEM = 0x002C,
  WM_DELETEITEM = 0x002D,
  WM_CONTEXTMENU = 0x007B,
};
enum : UINT { ODT_MENU = 1, ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4, ODT_STATIC = 5 };
enum : UINT { ODA_DRAWENTIRE = 0x1, ODA_SELECT = 0x2, ODA_FOCUS = 0x4 };
enum : UINT {
  ODS_SELECTED = 0x1,
  ODS_GRAYED = 0x2,
  ODS_DISABLED = 0x4,
  ODS_CHECKED = 0x8,
  ODS_FOCUS = 0x10,
  ODS_DEFAULT = 0x20,
  ODS_NOACCEL = 0x100,
  ODS_NOFOCUSRECT = 0x200,
  ODS_COMBOBOXEDIT = 0x1000,  // the selection field of an owner-drawn combo box, not its list
};
struct DRAWITEMSTRUCT {
  UINT CtlType, CtlID, itemID, itemAction, itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  uintptr_t itemData;
};
struct MEASUREITEMSTRUCT {
  UINT CtlType, CtlID, itemID, itemWidth, itemHeight;
  uintptr_t itemData;
};
struct COMPAREITEMSTRUCT {
  UINT CtlType, CtlID;
  HWND hwndItem;
  UINT itemID1;
  uintptr_t itemData1;
  UINT itemID2;
  uintptr_t itemData2;
  DWORD dwLocaleId;
};
struct DELETEITEMSTRUCT {
  UINT CtlType, CtlID, itemID;
  HWND hwndItem;
  uintptr_t itemData;
};
// Button styles beyond the kinds: BS_LEFTTEXT puts a check box's text before its box; the
// alignment bits place the text (push buttons centre it by default, the rest put it left);
// BS_PUSHLIKE draws a check or radio button as a push button that stays down while checked.
inline constexpr DWORD BS_USERBUTTON = 0x8, BS_PUSHBOX = 0xA, BS_TYPEMASK = 0xF, BS_LEFTTEXT = 0x20;
inline constexpr DWORD BS_TEXT = 0x0, BS_ICON = 0x40, BS_BITMAP = 0x80, BS_LEFT = 0x100, BS_RIGHT = 0x200;
inline constexpr DWORD BS_CENTER = 0x300, BS_TOP = 0x400, BS_BOTTOM = 0x800, BS_VCENTER = 0xC00;
inline constexpr DWORD BS_PUSHLIKE = 0x1000, BS_MULTILINE = 0x2000, BS_NOTIFY = 0x4000, BS_FLAT = 0x8000;
enum : UINT { BN_PUSHED = 2, BN_UNPUSHED = 3, BN_DISABLE = 4, BN_SETFOCUS = 6, BN_KILLFOCUS = 7 };
// Statics that show a picture: SS_BITMAP draws an HBITMAP at the top left (centred with
// SS_CENTERIMAGE), SS_ICON keeps an icon handle (STM_SETICON, STM_SETIMAGE with IMAGE_ICON).
inline constexpr DWORD SS_ICON = 0x3, SS_OWNERDRAW = 0xD, SS_BITMAP = 0xE, SS_ETCHEDMASK = 0x10;
inline constexpr DWORD SS_REALSIZEIMAGE = 0x800, SS_SUNKEN = 0x1000;
enum : UINT { STM_SETICON = 0x0170, STM_GETICON = 0x0171, STM_SETIMAGE = 0x0172, STM_GETIMAGE = 0x0173 };
enum : UINT { IMAGE_BITMAP = 0, IMAGE_ICON = 1, IMAGE_CURSOR = 2 };
// List boxes: several selected items (LBS_MULTIPLESEL: a click toggles; LBS_EXTENDEDSEL: Shift
// and Ctrl with clicks and keys), columns that flow top to bottom (LBS_MULTICOLUMN, scrolled
// sideways a column at a time), a horizontal extent scrolled in pixels under WS_HSCROLL.
inline constexpr DWORD LBS_NOREDRAW = 0x4, LBS_MULTIPLESEL = 0x8, LBS_OWNERDRAWFIXED = 0x10;
inline constexpr DWORD LBS_OWNERDRAWVARIABLE = 0x20, LBS_HASSTRINGS = 0x40, LBS_USETABSTOPS = 0x80;
inline constexpr DWORD LBS_MULTICOLUMN = 0x200, LBS_WANTKEYBOARDINPUT = 0x400, LBS_EXTENDEDSEL = 0x800;
inline constexpr DWORD LBS_DISABLENOSCROLL = 0x1000, LBS_NOSEL = 0x4000, LBS_STANDARD = 0xA00003;
inline constexpr DWORD CBS_OWNERDRAWFIXED = 0x10, CBS_OWNERDRAWVARIABLE = 0x20, CBS_HASSTRINGS = 0x200;
enum : UINT {
  LB_SELITEMRANGEEX = 0x0183,
  LB_SETSEL = 0x0185,
  LB_GETSEL = 0x0187,
  LB_SELECTSTRING = 0x018C,
  LB_GETSELCOUNT = 0x0190,
  LB_GETSELITEMS = 0x0191,
  LB_GETHORIZONTALEXTENT = 0x0193,
  LB_SETHORIZONTALEXTENT = 0x0194,
  LB_SETCOLUMNWIDTH = 0x0195,
  LB_GETITEMRECT = 0x0198,
  LB_SELITEMRANGE = 0x019B,
  LB_SETANCHORINDEX = 0x019C,
  LB_GETANCHORINDEX = 0x019D,
  LB_SETCARETINDEX = 0x019E,
  LB_GETCARETINDEX = 0x019F,
  LB_SETITEMHEIGHT = 0x01A0,
  LB_GETITEMHEIGHT = 0x01A1,
  LB_ITEMFROMPOINT = 0x01A9,
  LBN_SELCANCEL = 3,
  CB_GETEDITSEL = 0x0140,
  CB_SETEDITSEL = 0x0142,
  CB_SELECTSTRING = 0x014D,
  CB_SETITEMHEIGHT = 0x0153,
  CB_GETITEMHEIGHT = 0x0154,
};
constexpr LRESULT LB_OKAY = 0, LB_ERRSPACE = -2;

// The keyboard's state as input routed so far left it, 256 bytes by virtual key: bit 7 down,
// bit 0 toggled. SetKeyboardState replaces it for this process's GetKeyState.
BOOL GetKeyboardState(BYTE* keys);
BOOL SetKeyboardState(const BYTE* keys);

// Extended dialog templates: a DLGTEMPLATEEX header (dlgVer 1, signature 0xFFFF) and
// DLGITEMTEMPLATEEX items are read beside the plain forms by every dialog call; the font's
// weight, italic flag and character set come from the template.
#pragma pack(push, 2)
struct DLGTEMPLATEEX_HEAD {
  WORD dlgVer, signature;
  DWORD helpID, exStyle, style;
  WORD cDlgItems;
  short x, y, cx, cy;
};
struct DLGITEMTEMPLATEEX_HEAD {
  DWORD helpID, exStyle, style;
  short x, y, cx, cy;
  DWORD id;
};
#pragma pack(pop)
#include "kalo/winlayer_gdi.h"  // shapes, paths, blits, icons, palettes, printing

// ---- The colour chooser -------------------------------------------------------------------------
// A modal dialog of 48 basic colours, the caller's 16 custom colours, a hue and saturation field
// with a luminosity bar, and the six number fields (hue, saturation and luminosity 0-240; red,
// green and blue 0-255). With CC_ENABLETEMPLATE it is built from the named template of
// hInstance (kalo::wl::addDialogResource) and drives the chooser's controls found there by id;
// the hook sees every message first (WM_INITDIALOG's lParam is the CHOOSECOLORW) and a nonzero
// answer stops the chooser's own handling. The message registered as "commdlg_SetRGBColor"
// (lParam the colour) sets the chooser's colour; "commdlg_ColorOK" goes to the hook before OK
// closes, and a nonzero answer keeps the dialog open.
using LPCCHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct CHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  COLORREF rgbResult;
  COLORREF* lpCustColors;  // 16 colours, read and written
  DWORD Flags;
  LPARAM lCustData;
  LPCCHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
};
inline constexpr DWORD CC_RGBINIT = 0x1, CC_FULLOPEN = 0x2, CC_PREVENTFULLOPEN = 0x4, CC_SHOWHELP = 0x8;
inline constexpr DWORD CC_ENABLEHOOK = 0x10, CC_ENABLETEMPLATE = 0x20, CC_SOLIDCOLOR = 0x80, CC_ANYCOLOR = 0x100;
#define SETRGBSTRINGW u"commdlg_SetRGBColor"
#define COLOROKSTRINGW u"commdlg_ColorOK"
// The chooser's controls: the luminosity bar, the six fields, the colour and hue field, the
// current colour, Add to Custom Colors, Define Custom Colors, the basic and the custom boxes.
enum : int {
  COLOR_LUMSCROLL = 702,
  COLOR_HUE = 703,
  COLOR_SAT = 704,
  COLOR_LUM = 705,
  COLOR_RED = 706,
  COLOR_GREEN = 707,
  COLOR_BLUE = 708,
  COLOR_CURRENT = 709,
  COLOR_RAINBOW = 710,
  COLOR_ADD = 712,
  COLOR_MIX = 719,
  COLOR_BOX1 = 720,
  COLOR_CUSTOM1 = 721,
  pshHelp = 0x40E,
};
// TRUE when OK chose a colour (rgbResult set; the custom colours as the dialog left them).
BOOL ChooseColorW(CHOOSECOLORW* cc);

// ---- The file open and save dialogs -------------------------------------------------------------
// A modal dialog listing one folder (its subfolders first, then the files the chosen filter
// matches), with the file-name field, the type list and the way up. The hook is the dialog
// procedure of a child dialog (the caller's template with OFN_ENABLETEMPLATE, else an empty one)
// placed below the built-in controls: WM_INITDIALOG's lParam is the OPENFILENAME, and WM_NOTIFY
// brings an OFNOTIFY with the CDN_ codes; a CDN_FILEOK answered nonzero through DWLP_MSGRESULT
// keeps the dialog open. With OFN_ALLOWMULTISELECT several names come back as the folder, then
// each name, each ended by a NUL, the whole ended by a second NUL. A name that does not fit
// lpstrFile leaves its size in characters in the first WORD (FNERR_BUFFERTOOSMALL).
using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
template <class Ch>
struct OPENFILENAME_T {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  const Ch* lpstrFilter;  // pairs of description and patterns (";" between), ended by an empty one
  Ch* lpstrCustomFilter;
  DWORD nMaxCustFilter, nFilterIndex;  // the filter index counts from 1
  Ch* lpstrFile;
  DWORD nMaxFile;
  Ch* lpstrFileTitle;
  DWORD nMaxFileTitle;
  const Ch *lpstrInitialDir, *lpstrTitle;
  DWORD Flags;
  WORD nFileOffset, nFileExtension;
  const Ch* lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  const Ch* lpTemplateName;
  void* pvReserved;
  DWORD dwReserved, FlagsEx;
};
using OPENFILENAMEW = OPENFILENAME_T<WCHAR>;
using OPENFILENAMEA = OPENFILENAME_T<char>;
template <class Ch>
struct OFNOTIFY_T {
  NMHDR hdr;
  OPENFILENAME_T<Ch>* lpOFN;
  Ch* pszFile;
};
using OFNOTIFYW = OFNOTIFY_T<WCHAR>;
using OFNOTIFYA = OFNOTIFY_T<char>;
enum : DWORD {
  OFN_READONLY = 0x1,
  OFN_OVERWRITEPROMPT = 0x2,
  OFN_HIDEREADONLY = 0x4,
  OFN_NOCHANGEDIR = 0x8,
  OFN_SHOWHELP = 0x10,
  OFN_ENABLEHOOK = 0x20,
  OFN_ENABLETEMPLATE = 0x40,
  OFN_ENABLETEMPLATEHANDLE = 0x80,
  OFN_NOVALIDATE = 0x100,
  OFN_ALLOWMULTISELECT = 0x200,
  OFN_EXTENSIONDIFFERENT = 0x400,
  OFN_PATHMUSTEXIST = 0x800,
  OFN_FILEMUSTEXIST = 0x1000,
  OFN_CREATEPROMPT = 0x2000,
  OFN_NOREADONLYRETURN = 0x8000,
  OFN_EXPLORER = 0x80000,
  OFN_ENABLESIZING = 0x800000,
  OFN_DONTADDTORECENT = 0x2000000,
};
inline constexpr UINT CDN_INITDONE = 0u - 601u, CDN_SELCHANGE = 0u - 602u, CDN_FOLDERCHANGE = 0u - 603u,
                      CDN_FILEOK = 0u - 606u, CDN_TYPECHANGE = 0u - 607u;
enum : DWORD { FNERR_INVALIDFILENAME = 0x3002, FNERR_BUFFERTOOSMALL = 0x3003 };
// The dialog's controls: the folder shown, the list, the name field, the type list, up a folder.
enum : int { stc1 = 0x440, lst1 = 0x460, psh1 = 0x400 };  // edt1 and cmb1 as the other dialogs have them
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn);

// The window layer's common controls: image lists, header, list view, tree view, tab control,
// up-down, trackbar and progress bar, with their Win32 names, numeric values and structures.
// Each control keeps its state in a model of its own, driven by messages and read back the same
// way; notifications go to the parent as WM_NOTIFY (NMHDR first) or WM_HSCROLL/WM_VSCROLL.
#pragma once
#include "kalo/winlayer.h"

// ---- Shared codes ------------------------------------------------------------------------------
enum : UINT {
  NM_CLICK = UINT(-2),
  NM_DBLCLK = UINT(-3),
  NM_RETURN = UINT(-4),
  NM_RCLICK = UINT(-5),
  NM_RDBLCLK = UINT(-6),
  NM_SETFOCUS = UINT(-7),
  NM_KILLFOCUS = UINT(-8),
};
enum : UINT {
  CCM_SETBKCOLOR = 0x2001,
  CCM_SETUNICODEFORMAT = 0x2005,
  CCM_GETUNICODEFORMAT = 0x2006,
};
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF, CLR_DEFAULT = 0xFF000000;
enum : DWORD {
  ICC_LISTVIEW_CLASSES = 0x1,
  ICC_TREEVIEW_CLASSES = 0x2,
  ICC_BAR_CLASSES = 0x4,
  ICC_TAB_CLASSES = 0x8,
  ICC_UPDOWN_CLASS = 0x10,
  ICC_PROGRESS_CLASS = 0x20,
  ICC_DATE_CLASSES = 0x100,
  ICC_WIN95_CLASSES = 0xFF,
};
struct INITCOMMONCONTROLSEX {
  DWORD dwSize, dwICC;
};
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc);
void InitCommonControls();

// ---- Image lists ---------------------------------------------------------------------------------
// Images of one size kept as 32-bit pixels with alpha; a masked list makes the mask's white (or
// the given colour) transparent. Handles are checked: a stale or foreign one fails.
struct ImageListRec;
using HIMAGELIST = ImageListRec*;
enum : UINT {
  ILC_MASK = 0x1,
  ILC_COLOR = 0x0,
  ILC_COLOR4 = 0x4,
  ILC_COLOR8 = 0x8,
  ILC_COLOR16 = 0x10,
  ILC_COLOR24 = 0x18,
  ILC_COLOR32 = 0x20,
};
enum : UINT { ILD_NORMAL = 0x0, ILD_TRANSPARENT = 0x1, ILD_BLEND25 = 0x2, ILD_SELECTED = 0x4, ILD_MASK = 0x10 };
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST il);
int ImageList_GetImageCount(HIMAGELIST il);
BOOL ImageList_SetImageCount(HIMAGELIST il, UINT n);
// Adds as many images as the bitmap is wide in image widths; the index of the first, or -1.
int ImageList_Add(HIMAGELIST il, HBITMAP image, HBITMAP mask);
int ImageList_AddMasked(HIMAGELIST il, HBITMAP image, COLORREF mask);
BOOL ImageList_Replace(HIMAGELIST il, int i, HBITMAP image, HBITMAP mask);
BOOL ImageList_Remove(HIMAGELIST il, int i);  // -1: all
// The icon stretched to the list's size, replacing image i or appended (i = -1); its index, or -1.
int ImageList_ReplaceIcon(HIMAGELIST il, int i, HICON icon);
inline int ImageList_AddIcon(HIMAGELIST il, HICON icon) { return ImageList_ReplaceIcon(il, -1, icon); }
BOOL ImageList_Draw(HIMAGELIST il, int i, HDC dc, int x, int y, UINT style);
BOOL ImageList_GetIconSize(HIMAGELIST il, int* cx, int* cy);
COLORREF ImageList_SetBkColor(HIMAGELIST il, COLORREF c);
COLORREF ImageList_GetBkColor(HIMAGELIST il);
// The layer's own: an image given as 0x00RRGGBB pixels, one row after another, with the colour
// that stands for transparency (CLR_NONE: none).
int ImageList_AddPixels(HIMAGELIST il, const uint32_t* px, COLORREF transparent);

// ---- Header ("SysHeader32") ------------------------------------------------------------------------
#define WC_HEADERW u"SysHeader32"
// With HDS_DRAGDROP the user drags a button to another place: HDN_BEGINDRAG (nonzero refuses),
// then HDN_ENDDRAG with the new place in pitem->iOrder (nonzero keeps the old order). Items keep
// their indexes; only the order in which they show changes (HDI_ORDER, HDM_GET/SETORDERARRAY).
inline constexpr DWORD HDS_BUTTONS = 0x2, HDS_HIDDEN = 0x8, HDS_DRAGDROP = 0x40, HDS_FULLDRAG = 0x80;
enum : UINT {
  HDM_GETITEMCOUNT = 0x1200,
  HDM_DELETEITEM = 0x1202,
  HDM_LAYOUT = 0x1205,
  HDM_HITTEST = 0x1206,
  HDM_GETITEMRECT = 0x1207,
  HDM_INSERTITEMW = 0x120A,
  HDM_GETITEMW = 0x120B,
  HDM_SETITEMW = 0x120C,
  HDM_ORDERTOINDEX = 0x120F,
  HDM_GETORDERARRAY = 0x1211,
  HDM_SETORDERARRAY = 0x1212,
};
enum : UINT {
  HDI_WIDTH = 0x1,
  HDI_TEXT = 0x2,
  HDI_FORMAT = 0x4,
  HDI_LPARAM = 0x8,
  HDI_IMAGE = 0x20,
  HDI_ORDER = 0x80,
};
enum : int {
  HDF_LEFT = 0x0,
  HDF_RIGHT = 0x1,
  HDF_CENTER = 0x2,
  HDF_JUSTIFYMASK = 0x3,
  HDF_SORTDOWN = 0x200,
  HDF_SORTUP = 0x400,
  HDF_IMAGE = 0x800,
  HDF_STRING = 0x4000,
};
enum : UINT { HHT_NOWHERE = 0x1, HHT_ONHEADER = 0x2, HHT_ONDIVIDER = 0x4 };
enum : UINT {
  HDN_ITEMCHANGINGW = UINT(-320),
  HDN_ITEMCHANGEDW = UINT(-321),
  HDN_ITEMCLICKW = UINT(-322),
  HDN_ITEMDBLCLICKW = UINT(-323),
  HDN_DIVIDERDBLCLICKW = UINT(-325),
  HDN_BEGINTRACKW = UINT(-326),
  HDN_ENDTRACKW = UINT(-327),
  HDN_TRACKW = UINT(-328),
  HDN_BEGINDRAG = UINT(-310),
  HDN_ENDDRAG = UINT(-311),
};
struct HDITEMW {
  UINT mask;
  int cxy;
  LPWSTR pszText;
  HBITMAP hbm;
  int cchTextMax;
  int fmt;
  LPARAM lParam;
  int iImage;
  int iOrder;
};
struct HDHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
};
struct NMHEADERW {
  NMHDR hdr;
  int iItem;
  int iButton;
  HDITEMW* pitem;
};
struct WINDOWPOS;
struct HDLAYOUT {
  RECT* prc;
  WINDOWPOS* pwpos;
};

// ---- List view ("SysListView32") -------------------------------------------------------------------
#define WC_LISTVIEWW u"SysListView32"
inline constexpr DWORD LVS_ICON = 0x0, LVS_REPORT = 0x1, LVS_SMALLICON = 0x2, LVS_LIST = 0x3;
inline constexpr DWORD LVS_TYPEMASK = 0x3, LVS_SINGLESEL = 0x4, LVS_SHOWSELALWAYS = 0x8;
inline constexpr DWORD LVS_SORTASCENDING = 0x10, LVS_SORTDESCENDING = 0x20, LVS_SHAREIMAGELISTS = 0x40;
inline constexpr DWORD LVS_NOLABELWRAP = 0x80, LVS_AUTOARRANGE = 0x100, LVS_EDITLABELS = 0x200;
inline constexpr DWORD LVS_OWNERDATA = 0x1000, LVS_NOSCROLL = 0x2000, LVS_NOCOLUMNHEADER = 0x4000;
inline constexpr DWORD LVS_NOSORTHEADER = 0x8000;
inline constexpr DWORD LVS_EX_GRIDLINES = 0x1, LVS_EX_SUBITEMIMAGES = 0x2, LVS_EX_CHECKBOXES = 0x4;
inline constexpr DWORD LVS_EX_HEADERDRAGDROP = 0x10, LVS_EX_FULLROWSELECT = 0x20;
inline constexpr DWORD LVS_EX_ONECLICKACTIVATE = 0x40, LVS_EX_LABELTIP = 0x4000, LVS_EX_DOUBLEBUFFER = 0x10000;
enum : UINT {
  LVM_FIRST = 0x1000,
  LVM_GETBKCOLOR = 0x1000,
  LVM_SETBKCOLOR = 0x1001,
  LVM_GETIMAGELIST = 0x1002,
  LVM_SETIMAGELIST = 0x1003,
  LVM_GETITEMCOUNT = 0x1004,
  LVM_DELETEITEM = 0x1008,
  LVM_DELETEALLITEMS = 0x1009,
  LVM_GETNEXTITEM = 0x100C,
  LVM_GETITEMRECT = 0x100E,
  LVM_GETITEMPOSITION = 0x1010,
  LVM_HITTEST = 0x1012,
  LVM_ENSUREVISIBLE = 0x1013,
  LVM_SCROLL = 0x1014,
  LVM_REDRAWITEMS = 0x1015,
  LVM_ARRANGE = 0x1016,
  LVM_GETEDITCONTROL = 0x1018,
  LVM_DELETECOLUMN = 0x101C,
  LVM_GETCOLUMNWIDTH = 0x101D,
  LVM_SETCOLUMNWIDTH = 0x101E,
  LVM_GETHEADER = 0x101F,
  LVM_GETTEXTCOLOR = 0x1023,
  LVM_SETTEXTCOLOR = 0x1024,
  LVM_GETTEXTBKCOLOR = 0x1025,
  LVM_SETTEXTBKCOLOR = 0x1026,
  LVM_GETTOPINDEX = 0x1027,
  LVM_GETCOUNTPERPAGE = 0x1028,
  LVM_GETORIGIN = 0x1029,
  LVM_UPDATE = 0x102A,
  LVM_SETITEMSTATE = 0x102B,
  LVM_GETITEMSTATE = 0x102C,
  LVM_SETITEMCOUNT = 0x102F,
  LVM_SORTITEMS = 0x1030,
  LVM_GETSELECTEDCOUNT = 0x1032,
  LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036,
  LVM_GETEXTENDEDLISTVIEWSTYLE = 0x1037,
  LVM_GETSUBITEMRECT = 0x1038,
  LVM_SUBITEMHITTEST = 0x1039,
  LVM_SETCOLUMNORDERARRAY = 0x103A,  // wParam the column count, lParam the order
  LVM_GETCOLUMNORDERARRAY = 0x103B,
  LVM_GETSELECTIONMARK = 0x1042,
  LVM_SETSELECTIONMARK = 0x1043,
  LVM_GETITEMW = 0x104B,
  LVM_SETITEMW = 0x104C,
  LVM_INSERTITEMW = 0x104D,
  LVM_SORTITEMSEX = 0x1051,
  LVM_FINDITEMW = 0x1053,
  LVM_GETSTRINGWIDTHW = 0x1057,
  LVM_GETCOLUMNW = 0x105F,
  LVM_SETCOLUMNW = 0x1060,
  LVM_INSERTCOLUMNW = 0x1061,
  LVM_GETITEMTEXTW = 0x1073,
  LVM_SETITEMTEXTW = 0x1074,
  LVM_EDITLABELW = 0x1076,
  LVM_SETVIEW = 0x108E,
  LVM_GETVIEW = 0x108F,
  LVM_CANCELEDITLABEL = 0x10B3,
};
enum : DWORD { LV_VIEW_ICON = 0, LV_VIEW_DETAILS = 1, LV_VIEW_SMALLICON = 2, LV_VIEW_LIST = 3 };
enum : int { LVSIL_NORMAL = 0, LVSIL_SMALL = 1, LVSIL_STATE = 2 };
enum : UINT {
  LVIF_TEXT = 0x1,
  LVIF_IMAGE = 0x2,
  LVIF_PARAM = 0x4,
  LVIF_STATE = 0x8,
  LVIF_INDENT = 0x10,
  LVIF_DI_SETITEM = 0x1000,
};
enum : UINT {
  LVIS_FOCUSED = 0x1,
  LVIS_SELECTED = 0x2,
  LVIS_CUT = 0x4,
  LVIS_DROPHILITED = 0x8,
  LVIS_OVERLAYMASK = 0xF00,
  LVIS_STATEIMAGEMASK = 0xF000,
};
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }
inline constexpr int I_IMAGECALLBACK = -1, I_IMAGENONE = -2;
enum : UINT {
  LVNI_ALL = 0x0,
  LVNI_FOCUSED = 0x1,
  LVNI_SELECTED = 0x2,
  LVNI_ABOVE = 0x100,
  LVNI_BELOW = 0x200,
  LVNI_TOLEFT = 0x400,
  LVNI_TORIGHT = 0x800,
};
enum : UINT {
  LVCF_FMT = 0x1,
  LVCF_WIDTH = 0x2,
  LVCF_TEXT = 0x4,
  LVCF_SUBITEM = 0x8,
  LVCF_IMAGE = 0x10,
  LVCF_ORDER = 0x20
};
enum : int {
  LVCFMT_LEFT = 0x0,
  LVCFMT_RIGHT = 0x1,
  LVCFMT_CENTER = 0x2,
  LVCFMT_JUSTIFYMASK = 0x3,
  LVCFMT_IMAGE = 0x800
};
enum : int { LVSCW_AUTOSIZE = -1, LVSCW_AUTOSIZE_USEHEADER = -2 };
enum : int { LVIR_BOUNDS = 0, LVIR_ICON = 1, LVIR_LABEL = 2, LVIR_SELECTBOUNDS = 3 };
enum : UINT {
  LVHT_NOWHERE = 0x1,
  LVHT_ONITEMICON = 0x2,
  LVHT_ONITEMLABEL = 0x4,
  LVHT_ONITEMSTATEICON = 0x8,
  LVHT_ONITEM = 0xE,
  LVHT_ABOVE = 0x8,
  LVHT_BELOW = 0x10,
  LVHT_TORIGHT = 0x20,
  LVHT_TOLEFT = 0x40,
};
enum : UINT { LVFI_PARAM = 0x1, LVFI_STRING = 0x2, LVFI_PARTIAL = 0x8, LVFI_WRAP = 0x20 };
enum : UINT { LVSICF_NOINVALIDATEALL = 0x1, LVSICF_NOSCROLL = 0x2 };
enum : UINT {
  LVN_ITEMCHANGING = UINT(-100),
  LVN_ITEMCHANGED = UINT(-101),
  LVN_INSERTITEM = UINT(-102),
  LVN_DELETEITEM = UINT(-103),
  LVN_DELETEALLITEMS = UINT(-104),
  LVN_COLUMNCLICK = UINT(-108),
  LVN_BEGINDRAG = UINT(-109),
  LVN_ODCACHEHINT = UINT(-113),
  LVN_ITEMACTIVATE = UINT(-114),
  LVN_ODSTATECHANGED = UINT(-115),
  LVN_KEYDOWN = UINT(-155),
  LVN_BEGINLABELEDITW = UINT(-175),
  LVN_ENDLABELEDITW = UINT(-176),
  LVN_GETDISPINFOW = UINT(-177),
  LVN_SETDISPINFOW = UINT(-178),
};
struct LVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
};
struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
};
struct LVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
};
struct LVFINDINFOW {
  UINT flags;
  LPCWSTR psz;
  LPARAM lParam;
  POINT pt;
  UINT vkDirection;
};
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
};
struct NMLVDISPINFOW {
  NMHDR hdr;
  LVITEMW item;
};
struct NMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};
struct NMLVCACHEHINT {
  NMHDR hdr;
  int iFrom;
  int iTo;
};
struct NMLVODSTATECHANGE {
  NMHDR hdr;
  int iFrom;
  int iTo;
  UINT uNewState;
  UINT uOldState;
};
using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

// ---- Tree view ("SysTreeView32") ------------------------------------------------------------------
// Item handles are numbers the tree never gives out twice; a deleted item's handle fails.
#define WC_TREEVIEWW u"SysTreeView32"
struct TreeItemTag;
using HTREEITEM = TreeItemTag*;
inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(intptr_t(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(intptr_t(-0xFFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(intptr_t(-0xFFFE));
inline HTREEITEM const TVI_SORT = reinterpret_cast<HTREEITEM>(intptr_t(-0xFFFD));
inline constexpr DWORD TVS_HASBUTTONS = 0x1, TVS_HASLINES = 0x2, TVS_LINESATROOT = 0x4;
inline constexpr DWORD TVS_EDITLABELS = 0x8, TVS_DISABLEDRAGDROP = 0x10, TVS_SHOWSELALWAYS = 0x20;
inline constexpr DWORD TVS_NOTOOLTIPS = 0x80, TVS_CHECKBOXES = 0x100, TVS_TRACKSELECT = 0x200;
inline constexpr DWORD TVS_SINGLEEXPAND = 0x400, TVS_FULLROWSELECT = 0x1000, TVS_NOSCROLL = 0x2000;
enum : UINT {
  TVM_INSERTITEMW = 0x1132,
  TVM_DELETEITEM = 0x1101,
  TVM_EXPAND = 0x1102,
  TVM_GETITEMRECT = 0x1104,
  TVM_GETCOUNT = 0x1105,
  TVM_GETINDENT = 0x1106,
  TVM_SETINDENT = 0x1107,
  TVM_GETIMAGELIST = 0x1108,
  TVM_SETIMAGELIST = 0x1109,
  TVM_GETNEXTITEM = 0x110A,
  TVM_SELECTITEM = 0x110B,
  TVM_GETITEMW = 0x113E,
  TVM_SETITEMW = 0x113F,
  TVM_EDITLABELW = 0x1141,
  TVM_GETEDITCONTROL = 0x110F,
  TVM_GETVISIBLECOUNT = 0x1110,
  TVM_HITTEST = 0x1111,
  TVM_SORTCHILDREN = 0x1113,
  TVM_ENSUREVISIBLE = 0x1114,
  TVM_SORTCHILDRENCB = 0x1115,
  TVM_ENDEDITLABELNOW = 0x1116,
  TVM_SETITEMHEIGHT = 0x111B,
  TVM_GETITEMHEIGHT = 0x111C,
  TVM_SETBKCOLOR = 0x111D,
  TVM_SETTEXTCOLOR = 0x111E,
  TVM_GETBKCOLOR = 0x111F,
  TVM_GETTEXTCOLOR = 0x1120,
  TVM_GETITEMSTATE = 0x1127,
  TVM_SETLINECOLOR = 0x1128,
  TVM_GETLINECOLOR = 0x1129,
};
enum : UINT {
  TVIF_TEXT = 0x1,
  TVIF_IMAGE = 0x2,
  TVIF_PARAM = 0x4,
  TVIF_STATE = 0x8,
  TVIF_HANDLE = 0x10,
  TVIF_SELECTEDIMAGE = 0x20,
  TVIF_CHILDREN = 0x40,
};
enum : UINT {
  TVIS_SELECTED = 0x2,
  TVIS_CUT = 0x4,
  TVIS_DROPHILITED = 0x8,
  TVIS_BOLD = 0x10,
  TVIS_EXPANDED = 0x20,
  TVIS_EXPANDEDONCE = 0x40,
  TVIS_OVERLAYMASK = 0xF00,
  TVIS_STATEIMAGEMASK = 0xF000,
};
inline constexpr int I_CHILDRENCALLBACK = -1;
enum : UINT { TVE_COLLAPSE = 0x1, TVE_EXPAND = 0x2, TVE_TOGGLE = 0x3, TVE_COLLAPSERESET = 0x8000 };
enum : UINT {
  TVGN_ROOT = 0x0,
  TVGN_NEXT = 0x1,
  TVGN_PREVIOUS = 0x2,
  TVGN_PARENT = 0x3,
  TVGN_CHILD = 0x4,
  TVGN_FIRSTVISIBLE = 0x5,
  TVGN_NEXTVISIBLE = 0x6,
  TVGN_PREVIOUSVISIBLE = 0x7,
  TVGN_DROPHILITE = 0x8,
  TVGN_CARET = 0x9,
  TVGN_LASTVISIBLE = 0xA,
};
enum : UINT { TVC_UNKNOWN = 0, TVC_BYMOUSE = 1, TVC_BYKEYBOARD = 2 };
enum : int { TVSIL_NORMAL = 0, TVSIL_STATE = 2 };
enum : UINT {
  TVHT_NOWHERE = 0x1,
  TVHT_ONITEMICON = 0x2,
  TVHT_ONITEMLABEL = 0x4,
  TVHT_ONITEMINDENT = 0x8,
  TVHT_ONITEMBUTTON = 0x10,
  TVHT_ONITEMRIGHT = 0x20,
  TVHT_ONITEMSTATEICON = 0x40,
  TVHT_ONITEM = 0x46,
  TVHT_ABOVE = 0x100,
  TVHT_BELOW = 0x200,
  TVHT_TORIGHT = 0x400,
  TVHT_TOLEFT = 0x800,
};
enum : UINT {
  TVN_SELCHANGINGW = UINT(-450),
  TVN_SELCHANGEDW = UINT(-451),
  TVN_GETDISPINFOW = UINT(-452),
  TVN_SETDISPINFOW = UINT(-453),
  TVN_ITEMEXPANDINGW = UINT(-454),
  TVN_ITEMEXPANDEDW = UINT(-455),
  TVN_BEGINDRAGW = UINT(-456),
  TVN_DELETEITEMW = UINT(-458),
  TVN_BEGINLABELEDITW = UINT(-459),
  TVN_ENDLABELEDITW = UINT(-460),
  TVN_KEYDOWN = UINT(-412),
};
struct TVITEMW {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
};
struct TVINSERTSTRUCTW {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  TVITEMW item;
};
struct TVHITTESTINFO {
  POINT pt;
  UINT flags;
  HTREEITEM hItem;
};
struct NMTREEVIEWW {
  NMHDR hdr;
  UINT action;
  TVITEMW itemOld;
  TVITEMW itemNew;
  POINT ptDrag;
};
struct NMTVDISPINFOW {
  NMHDR hdr;
  TVITEMW item;
};
struct NMTVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};
using PFNTVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);
struct TVSORTCB {
  HTREEITEM hParent;
  PFNTVCOMPARE lpfnCompare;
  LPARAM lParam;
};

// ---- Tab control ("SysTabControl32") --------------------------------------------------------------
#define WC_TABCONTROLW u"SysTabControl32"
inline constexpr DWORD TCS_BOTTOM = 0x2, TCS_FLATBUTTONS = 0x8, TCS_BUTTONS = 0x100, TCS_MULTILINE = 0x200;
inline constexpr DWORD TCS_FIXEDWIDTH = 0x400, TCS_FOCUSONBUTTONDOWN = 0x1000, TCS_FOCUSNEVER = 0x8000;
enum : UINT {
  TCM_GETIMAGELIST = 0x1302,
  TCM_SETIMAGELIST = 0x1303,
  TCM_GETITEMCOUNT = 0x1304,
  TCM_DELETEITEM = 0x1308,
  TCM_DELETEALLITEMS = 0x1309,
  TCM_GETITEMRECT = 0x130A,
  TCM_GETCURSEL = 0x130B,
  TCM_SETCURSEL = 0x130C,
  TCM_HITTEST = 0x130D,
  TCM_ADJUSTRECT = 0x1328,
  TCM_SETITEMSIZE = 0x1329,
  TCM_GETROWCOUNT = 0x132C,
  TCM_GETCURFOCUS = 0x132F,
  TCM_SETCURFOCUS = 0x1330,
  TCM_GETITEMW = 0x133C,
  TCM_SETITEMW = 0x133D,
  TCM_INSERTITEMW = 0x133E,
};
enum : UINT { TCIF_TEXT = 0x1, TCIF_IMAGE = 0x2, TCIF_PARAM = 0x8, TCIF_STATE = 0x10 };
enum : UINT { TCIS_BUTTONPRESSED = 0x1, TCIS_HIGHLIGHTED = 0x2 };
enum : UINT { TCHT_NOWHERE = 0x1, TCHT_ONITEMICON = 0x2, TCHT_ONITEMLABEL = 0x4, TCHT_ONITEM = 0x6 };
enum : UINT { TCN_KEYDOWN = UINT(-550), TCN_SELCHANGE = UINT(-551), TCN_SELCHANGING = UINT(-552) };
struct TCITEMW {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
struct TCHITTESTINFO {
  POINT pt;
  UINT flags;
};

// ---- Up-down ("msctls_updown32"), trackbar ("msctls_trackbar32"), progress ("msctls_progress32") -
#define UPDOWN_CLASSW u"msctls_updown32"
#define TRACKBAR_CLASSW u"msctls_trackbar32"
#define PROGRESS_CLASSW u"msctls_progress32"
inline constexpr DWORD UDS_WRAP = 0x1, UDS_SETBUDDYINT = 0x2, UDS_ALIGNRIGHT = 0x4, UDS_ALIGNLEFT = 0x8;
inline constexpr DWORD UDS_AUTOBUDDY = 0x10, UDS_ARROWKEYS = 0x20, UDS_HORZ = 0x40, UDS_NOTHOUSANDS = 0x80;
enum : UINT {
  UDM_SETRANGE = WM_USER + 101,
  UDM_GETRANGE = WM_USER + 102,
  UDM_SETPOS = WM_USER + 103,
  UDM_GETPOS = WM_USER + 104,
  UDM_SETBUDDY = WM_USER + 105,
  UDM_GETBUDDY = WM_USER + 106,
  UDM_SETACCEL = WM_USER + 107,
  UDM_GETACCEL = WM_USER + 108,
  UDM_SETBASE = WM_USER + 109,
  UDM_GETBASE = WM_USER + 110,
  UDM_SETRANGE32 = WM_USER + 111,
  UDM_GETRANGE32 = WM_USER + 112,
  UDM_SETPOS32 = WM_USER + 113,
  UDM_GETPOS32 = WM_USER + 114,
};
enum : UINT { UDN_DELTAPOS = UINT(-722) };
struct UDACCEL {
  UINT nSec, nInc;
};
struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};
inline constexpr DWORD TBS_AUTOTICKS = 0x1, TBS_VERT = 0x2, TBS_TOP = 0x4, TBS_LEFT = 0x4, TBS_BOTH = 0x8;
inline constexpr DWORD TBS_NOTICKS = 0x10, TBS_ENABLESELRANGE = 0x20, TBS_NOTHUMB = 0x80, TBS_REVERSED = 0x200;
enum : UINT {
  TBM_GETPOS = WM_USER,
  TBM_GETRANGEMIN = WM_USER + 1,
  TBM_GETRANGEMAX = WM_USER + 2,
  TBM_GETTIC = WM_USER + 3,
  TBM_SETTIC = WM_USER + 4,
  TBM_SETPOS = WM_USER + 5,
  TBM_SETRANGE = WM_USER + 6,
  TBM_SETRANGEMIN = WM_USER + 7,
  TBM_SETRANGEMAX = WM_USER + 8,
  TBM_CLEARTICS = WM_USER + 9,
  TBM_SETSEL = WM_USER + 10,
  TBM_SETSELSTART = WM_USER + 11,
  TBM_SETSELEND = WM_USER + 12,
  TBM_GETNUMTICS = WM_USER + 16,
  TBM_GETSELSTART = WM_USER + 17,
  TBM_GETSELEND = WM_USER + 18,
  TBM_CLEARSEL = WM_USER + 19,
  TBM_SETTICFREQ = WM_USER + 20,
  TBM_SETPAGESIZE = WM_USER + 21,
  TBM_GETPAGESIZE = WM_USER + 22,
  TBM_SETLINESIZE = WM_USER + 23,
  TBM_GETLINESIZE = WM_USER + 24,
  TBM_GETTHUMBRECT = WM_USER + 25,
  TBM_GETCHANNELRECT = WM_USER + 26,
};
enum : int {
  TB_LINEUP = 0,
  TB_LINEDOWN = 1,
  TB_PAGEUP = 2,
  TB_PAGEDOWN = 3,
  TB_THUMBPOSITION = 4,
  TB_THUMBTRACK = 5,
  TB_TOP = 6,
  TB_BOTTOM = 7,
  TB_ENDTRACK = 8,
};
inline constexpr DWORD PBS_SMOOTH = 0x1, PBS_VERTICAL = 0x4, PBS_MARQUEE = 0x8;
enum : UINT {
  PBM_SETRANGE = WM_USER + 1,
  PBM_SETPOS = WM_USER + 2,
  PBM_DELTAPOS = WM_USER + 3,
  PBM_SETSTEP = WM_USER + 4,
  PBM_STEPIT = WM_USER + 5,
  PBM_SETRANGE32 = WM_USER + 6,
  PBM_GETRANGE = WM_USER + 7,
  PBM_GETPOS = WM_USER + 8,
  PBM_SETBARCOLOR = WM_USER + 9,
  PBM_SETBKCOLOR = CCM_SETBKCOLOR,
  PBM_GETSTEP = WM_USER + 13,
  PBM_GETBKCOLOR = WM_USER + 14,
  PBM_GETBARCOLOR = WM_USER + 15,
};
struct PBRANGE {
  int iLow, iHigh;
};

// ---- Toolbar ("ToolbarWindow32") ------------------------------------------------------------------
// Buttons with images (the bundled standard set through TB_ADDBITMAP with HINST_COMMCTRL, or an
// image list), texts, states and check groups, along the parent's top. A click on an enabled
// button sends WM_COMMAND (its command, BN_CLICKED) to the parent; with TBSTYLE_TOOLTIPS a tip
// asks the parent for a button's text with TTN_GETDISPINFOW whose idFrom is the command.
#define TOOLBARCLASSNAMEW u"ToolbarWindow32"
struct TBBUTTON {
  int iBitmap;
  int idCommand;
  BYTE fsState;
  BYTE fsStyle;
  BYTE bReserved[6];
  uintptr_t dwData;
  INT_PTR iString;
};
struct TBADDBITMAP {
  HINSTANCE hInst;
  UINT_PTR nID;
};
inline HINSTANCE const HINST_COMMCTRL = reinterpret_cast<HINSTANCE>(intptr_t(-1));
enum : UINT_PTR { IDB_STD_SMALL_COLOR = 0, IDB_STD_LARGE_COLOR = 1 };
enum : int {
  STD_CUT = 0,
  STD_COPY = 1,
  STD_PASTE = 2,
  STD_UNDO = 3,
  STD_REDOW = 4,
  STD_DELETE = 5,
  STD_FILENEW = 6,
  STD_FILEOPEN = 7,
  STD_FILESAVE = 8,
  STD_PRINTPRE = 9,
  STD_PROPERTIES = 10,
  STD_HELP = 11,
  STD_FIND = 12,
  STD_REPLACE = 13,
  STD_PRINT = 14,
};
enum : BYTE {
  TBSTATE_CHECKED = 0x1,
  TBSTATE_PRESSED = 0x2,
  TBSTATE_ENABLED = 0x4,
  TBSTATE_HIDDEN = 0x8,
  TBSTATE_INDETERMINATE = 0x10,
  TBSTATE_WRAP = 0x20,
};
enum : BYTE {
  TBSTYLE_BUTTON = 0x0,
  TBSTYLE_SEP = 0x1,
  TBSTYLE_CHECK = 0x2,
  TBSTYLE_GROUP = 0x4,
  TBSTYLE_CHECKGROUP = 0x6,
  TBSTYLE_DROPDOWN = 0x8,
  TBSTYLE_AUTOSIZE = 0x10,
  TBSTYLE_NOPREFIX = 0x20,
};
inline constexpr DWORD TBSTYLE_TOOLTIPS = 0x100, TBSTYLE_WRAPABLE = 0x200, TBSTYLE_FLAT = 0x800, TBSTYLE_LIST = 0x1000;
inline constexpr DWORD CCS_TOP = 0x1, CCS_NODIVIDER = 0x40;
enum : UINT {
  TB_ENABLEBUTTON = WM_USER + 1,
  TB_CHECKBUTTON = WM_USER + 2,
  TB_PRESSBUTTON = WM_USER + 3,
  TB_HIDEBUTTON = WM_USER + 4,
  TB_INDETERMINATE = WM_USER + 5,
  TB_ISBUTTONENABLED = WM_USER + 9,
  TB_ISBUTTONCHECKED = WM_USER + 10,
  TB_ISBUTTONPRESSED = WM_USER + 11,
  TB_ISBUTTONHIDDEN = WM_USER + 12,
  TB_SETSTATE = WM_USER + 17,
  TB_GETSTATE = WM_USER + 18,
  TB_ADDBITMAP = WM_USER + 19,
  TB_DELETEBUTTON = WM_USER + 22,
  TB_GETBUTTON = WM_USER + 23,
  TB_BUTTONCOUNT = WM_USER + 24,
  TB_COMMANDTOINDEX = WM_USER + 25,
  TB_GETITEMRECT = WM_USER + 29,
  TB_BUTTONSTRUCTSIZE = WM_USER + 30,
  TB_SETBUTTONSIZE = WM_USER + 31,
  TB_SETBITMAPSIZE = WM_USER + 32,
  TB_AUTOSIZE = WM_USER + 33,
  TB_GETTOOLTIPS = WM_USER + 35,
  TB_SETTOOLTIPS = WM_USER + 36,
  TB_CHANGEBITMAP = WM_USER + 43,
  TB_SETIMAGELIST = WM_USER + 48,
  TB_GETIMAGELIST = WM_USER + 49,
  TB_GETBUTTONSIZE = WM_USER + 58,
  TB_INSERTBUTTONW = WM_USER + 67,
  TB_ADDBUTTONSW = WM_USER + 68,
  TB_HITTEST = WM_USER + 69,
  TB_ADDSTRINGW = WM_USER + 77,
};
namespace kalo::wl {
// A picture of the standard set (STD_*) drawn px square as 0x00RRGGBB pixels, 0xFF00FF where
// nothing is drawn; false for a number outside the set.
bool standardIcon(int which, int px, uint32_t* out);
}  // namespace kalo::wl

// ---- Month calendar ("SysMonthCal32") -----------------------------------------------------------
// One month of days under a title with arrows to the months before and after; a click or a key
// chooses a day (MCN_SELCHANGE, then MCN_SELECT for a choice the user made); with
// MCS_MULTISELECT Shift with a click or an arrow stretches a range of days up to
// MCM_SETMAXSELCOUNT's number (7 at first). Today is the
// system's date until MCM_SETTODAY gives another.
#define MONTHCAL_CLASSW u"SysMonthCal32"
struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
inline constexpr DWORD MCS_DAYSTATE = 0x1, MCS_MULTISELECT = 0x2, MCS_WEEKNUMBERS = 0x4;
inline constexpr DWORD MCS_NOTODAYCIRCLE = 0x8, MCS_NOTODAY = 0x10;
enum : UINT {
  MCM_GETCURSEL = 0x1001,
  MCM_SETCURSEL = 0x1002,
  MCM_GETMAXSELCOUNT = 0x1003,
  MCM_SETMAXSELCOUNT = 0x1004,
  MCM_GETSELRANGE = 0x1005,
  MCM_SETSELRANGE = 0x1006,
  MCM_GETMINREQRECT = 0x1009,
  MCM_SETTODAY = 0x100C,
  MCM_GETTODAY = 0x100D,
  MCM_HITTEST = 0x100E,
  MCM_SETFIRSTDAYOFWEEK = 0x100F,
  MCM_GETFIRSTDAYOFWEEK = 0x1010,
};
enum : UINT { MCN_SELECT = UINT(-746), MCN_GETDAYSTATE = UINT(-747), MCN_SELCHANGE = UINT(-749) };
// Limits of the choosable days (GDTR_ bits say which are given), the months one arrow moves, and
// bold days: one MONTHDAYSTATE word per month (bit d-1 for day d) from the first month shown.
// With MCS_DAYSTATE the calendar asks its parent for the words (MCN_GETDAYSTATE) whenever the
// months it shows change.
enum : UINT {
  MCM_GETMONTHRANGE = 0x1007,
  MCM_SETDAYSTATE = 0x1008,
  MCM_GETRANGE = 0x1011,
  MCM_SETRANGE = 0x1012,
  MCM_GETMONTHDELTA = 0x1013,
  MCM_SETMONTHDELTA = 0x1014,
};
enum : DWORD { GMR_VISIBLE = 0, GMR_DAYSTATE = 1 };
using MONTHDAYSTATE = DWORD;
struct NMDAYSTATE {
  NMHDR nmhdr;
  SYSTEMTIME stStart;
  int cDayState;
  MONTHDAYSTATE* prgDayState;
};
struct NMSELCHANGE {
  NMHDR nmhdr;
  SYSTEMTIME stSelStart;
  SYSTEMTIME stSelEnd;
};
enum : UINT { MCM_SETCOLOR = 0x100A, MCM_GETCOLOR = 0x100B };
enum : int {
  MCSC_BACKGROUND = 0,
  MCSC_TEXT = 1,
  MCSC_TITLEBK = 2,
  MCSC_TITLETEXT = 3,
  MCSC_MONTHBK = 4,
  MCSC_TRAILINGTEXT = 5,
};

// ---- Date/time picker ("SysDateTimePick32") -------------------------------------------------------
// A date or a time shown as fields of a picture (the style's, or one given by DTM_SETFORMATW);
// keys and the wheel of an up-down change the chosen field, a drop-down button opens a month
// calendar under the control. Every change the user makes is told as DTN_DATETIMECHANGE. With
// DTS_SHOWNONE a check box says whether the control holds a time at all.
#define DATETIMEPICK_CLASSW u"SysDateTimePick32"
inline constexpr DWORD DTS_UPDOWN = 0x1, DTS_SHOWNONE = 0x2, DTS_SHORTDATEFORMAT = 0x0, DTS_LONGDATEFORMAT = 0x4;
inline constexpr DWORD DTS_SHORTDATECENTURYFORMAT = 0xC, DTS_TIMEFORMAT = 0x9, DTS_APPCANPARSE = 0x10;
inline constexpr DWORD DTS_RIGHTALIGN = 0x20;
enum : UINT {
  DTM_GETSYSTEMTIME = 0x1001,
  DTM_SETSYSTEMTIME = 0x1002,
  DTM_GETRANGE = 0x1003,
  DTM_SETRANGE = 0x1004,
  DTM_SETFORMATA = 0x1005,
  DTM_SETMCCOLOR = 0x1006,
  DTM_GETMCCOLOR = 0x1007,
  DTM_GETMONTHCAL = 0x1008,
  DTM_SETMCFONT = 0x1009,
  DTM_GETMCFONT = 0x100A,
  DTM_CLOSEMONTHCAL = 0x100D,
  DTM_SETFORMATW = 0x1032,
};
enum : LRESULT { GDT_ERROR = -1, GDT_VALID = 0, GDT_NONE = 1 };
enum : DWORD { GDTR_MIN = 0x1, GDTR_MAX = 0x2 };
enum : UINT { DTN_CLOSEUP = UINT(-753), DTN_DROPDOWN = UINT(-754), DTN_DATETIMECHANGE = UINT(-759) };
struct NMDATETIMECHANGE {
  NMHDR nmhdr;
  DWORD dwFlags;  // GDT_VALID or GDT_NONE
  SYSTEMTIME st;
};

// ---- Property sheets ----------------------------------------------------------------------------
// A dialog of pages under a tab control with OK, Cancel and Apply. Pages are dialogs made from
// their templates when first shown; they hear PSN_SETACTIVE, PSN_KILLACTIVE (a nonzero
// DWLP_MSGRESULT keeps the page), PSN_APPLY (PSNRET_INVALID keeps the sheet open on that page),
// PSN_QUERYCANCEL and PSN_RESET through WM_NOTIFY with the sheet as sender.
struct PropSheetPageRec;
using HPROPSHEETPAGE = PropSheetPageRec*;
struct PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  union {
    LPCWSTR pszTemplate;
    const DLGTEMPLATE* pResource;
  };
  HICON hIcon;
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  void* pfnCallback;
  UINT* pcRefParent;
};
struct PROPSHEETHEADERW {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  HICON hIcon;
  LPCWSTR pszCaption;
  UINT nPages;
  UINT nStartPage;
  union {
    const PROPSHEETPAGEW* ppsp;
    HPROPSHEETPAGE* phpage;
  };
  void* pfnCallback;
};
struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};
enum : DWORD { PSP_DLGINDIRECT = 0x1, PSP_USETITLE = 0x8, PSP_HASHELP = 0x20 };
enum : DWORD {
  PSH_PROPTITLE = 0x1,
  PSH_PROPSHEETPAGE = 0x8,
  PSH_NOAPPLYNOW = 0x80,
  PSH_HASHELP = 0x200,
  PSH_MODELESS = 0x400
};
enum : UINT {
  PSN_SETACTIVE = UINT(-200),
  PSN_KILLACTIVE = UINT(-201),
  PSN_APPLY = UINT(-202),
  PSN_RESET = UINT(-203),
  PSN_HELP = UINT(-205),
  PSN_QUERYCANCEL = UINT(-209),
};
enum : LRESULT { PSNRET_NOERROR = 0, PSNRET_INVALID = 1, PSNRET_INVALID_NOCHANGEPAGE = 2 };
enum : UINT {
  PSM_SETCURSEL = WM_USER + 101,
  PSM_REMOVEPAGE = WM_USER + 102,
  PSM_ADDPAGE = WM_USER + 103,
  PSM_CHANGED = WM_USER + 104,
  PSM_CANCELTOCLOSE = WM_USER + 107,
  PSM_UNCHANGED = WM_USER + 109,
  PSM_APPLY = WM_USER + 110,
  PSM_PRESSBUTTON = WM_USER + 113,
  PSM_GETTABCONTROL = WM_USER + 116,
  PSM_ISDIALOGMESSAGE = WM_USER + 117,
  PSM_GETCURRENTPAGEHWND = WM_USER + 118,
  PSM_SETTITLEW = WM_USER + 120,
};
enum : int { PSBTN_OK = 3, PSBTN_APPLYNOW = 4, PSBTN_CANCEL = 5, PSBTN_HELP = 6 };
enum : int { IDHELP = 9, ID_APPLY_NOW = 0x3021, ID_SHEET_TAB = 0x3020 };
HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// Modal: 1 when OK (or an Apply before Cancel) saved the pages, 0 on Cancel, -1 on failure.
// With PSH_MODELESS: the sheet's window; PSM_GETCURRENTPAGEHWND answers null once it is closed.
INT_PTR PropertySheetW(const PROPSHEETHEADERW* header);

// ---- The layer's own ------------------------------------------------------------------------------
namespace kalo::wl {
// The tab control a window lies on: the nearest ancestor through child windows that is a tab
// control, or null (also for a tab control of buttons, whose pages are not its children).
HWND isChildOfTab(HWND w);
// True when w lies on a page of a tab control (a window given as a tab's item data) other than
// the tab control's current one; dialog navigation passes over such controls.
bool onHiddenTabPage(HWND w);
}  // namespace kalo::wl

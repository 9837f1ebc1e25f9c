// Pictures, cursors, slider scales and ticks, month calendars and the clipboard as properties.
// Pictures come from image files and image bytes (decoded by gdk-pixbuf, never trusted: a bad
// file is a refusal), from the runtime's resource library, and from the built-in button faces
// cut out of its picture strips; cursors are the system's shapes or .cur and .ani files. A window
// owns its picture, cursor and stored values, and frees them when it goes.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include <kalo/wl_commctrl.h>
#include <kalo/wl_resource.h>
#include <kalo/winlayer_gdi.h>

#include "plat_paths.h"
#include "propengine.h"

namespace p145 {
namespace {

// Property codes as ResolveMedia receives them. It pairs a code and a window class with a set and
// a get handler; the setters check the value, act on the control and often keep a copy of the
// value as a window property, which the getters hand back. Handlers answer 0 for done and 1 for
// refused. The clipboard codes belong to the desktop class, the scale codes to sliders and the
// date codes to month calendars.
enum Code : int {
  kDimensions = 8,
  kScale = 26,
  kScale1Sizes = 27,
  kScale2Sizes = 28,
  kScale1Text = 29,
  kScale2Text = 30,
  kShaftPosition = 31,
  kClipboardUnicodeData = 76,
  kClipboardLink = 77,
  kClipboardText = 78,
  kClipboardData = 85,
  kRange = 86,
  kFirstDayOfWeek = 87,
  kHighlightedDays = 88,
  kMonthDelta = 90,
  kMaxSelCount = 89,
  kToday = 91,
  kPicture = 92,
  kCursor = 93,
  kPictureList = 95,
};

// Goes through uintptr_t so that a pointer of any type can travel as a message parameter. The
// pointee must stay alive until SendMessageW returns.
template <typename T>
LPARAM ptr(T* p) {
  return LPARAM(reinterpret_cast<uintptr_t>(p));
}

// Copies the v->size bytes of the item into one malloc block, or gives null when memory runs out.
// The block must come from malloc because the property clean-up releases it with free.
void* copyItem(const CdrHeader* v) {
  void* c = malloc(v->size);
  if (c) memcpy(c, v, v->size);
  return c;
}

// ---- Pictures ---------------------------------------------------------------------------------

enum : int { kBitmap = 1, kIcon = 3 };

// Allocated with malloc and hung on the window under kPictureProp. The kind decides both which
// image message is sent and how the handle is destroyed, so kind and image must be set together.
struct PictureRecord {
  int32_t kind;
  uint32_t image;  // HBITMAP or HICON
  void* value;     // the description as set
};

// These names are the keys of the window properties. A value stored under one name must be read,
// replaced and freed under exactly the same name.
constexpr const char* kPictureProp = "KALO Property - Picture";
constexpr const char* kCursorProp = "KALO Property - Cursor";
constexpr const char* kDialogIcon = "KALO Property - Dialog Icon";
constexpr const char* kPictureListProp = "KALO Property - Picture list";

// A decoded image as a bitmap over the face colour (kind 1) or as an icon whose mask keeps the
// transparent pixels (kind 3).
bool fromPixbuf(GdkPixbuf* pb, int wantIcon, int* kind, uint32_t* handle) {
  int cx = gdk_pixbuf_get_width(pb), cy = gdk_pixbuf_get_height(pb);
  // Checked here again because scaling may have changed the size since the source was tested, and
  // image bytes reach this point by a different path from files.
  if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) return false;
  int k = wantIcon ? kIcon : kBitmap;
  // The button face colour is the background for images with transparent pixels, so a bitmap
  // blends with a control drawn in that colour.
  uintptr_t h =
      PixelsToImage(gdk_pixbuf_read_pixels(pb), cx, cy, gdk_pixbuf_get_rowstride(pb), gdk_pixbuf_get_n_channels(pb),
                    gdk_pixbuf_get_has_alpha(pb), k, GetSysColor(COLOR_BTNFACE));
  if (!h) return false;
  *kind = k, *handle = uint32_t(h);
  return true;
}

// Bytes that claim a picture beyond the limit are decoded at one pixel and refused, so a
// program's bytes never make a huge allocation.
void refuseHuge(GdkPixbufLoader* l, int w, int h, gpointer tooBig) {
  // The user data is the address of the caller's flag, which must outlive the loader's writes.
  // Both sides may be exactly 4096.
  if (w <= 4096 && h <= 4096) return;
  *static_cast<bool*>(tooBig) = true;
  // The size has to be set inside this signal, before the loader allocates its pixels.
  gdk_pixbuf_loader_set_size(l, 1, 1);
}

// Takes over the caller's reference to pb. It returns the same image when either side is zero or
// less, otherwise a new one, or null if scaling fails, and the old reference is already gone in
// both of the latter cases.
GdkPixbuf* scaled(GdkPixbuf* pb, int cx, int cy) {
  if (!pb || cx <= 0 || cy <= 0) return pb;
  GdkPixbuf* s = gdk_pixbuf_scale_simple(pb, cx, cy, GDK_INTERP_BILINEAR);
  g_object_unref(pb);
  return s;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 can give.
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The file types a picture may name, by extension; an icon file keeps its transparency.
int fileType(const std::string& name) {
  // The last dot counts: "a.b.PNG" gives "png". A name with no dot or an unlisted ending yields 0,
  // which loadPicture treats as a refusal.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return 0;
  std::string e = lower(name.substr(dot + 1));
  if (e == "ico") return kIcon;
  for (const char* t : {"bmp", "gif", "jpeg", "jpg", "png", "tif", "tiff", "exif", "emf", "wmf"})
    if (e == t) return kBitmap;
  return 0;
}

// Reads the size of a bitmap, and doubles as a test that the handle is a usable one: a handle
// GetDIBits cannot read gives false.
bool bitmapSize(HBITMAP bm, int* cx, int* cy) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  HDC dc = CreateCompatibleDC(HDC{});
  // With no pixel buffer and a zero bit count, GetDIBits fills in just the header. The height may
  // come back negative for a top-down bitmap, hence the absolute value below.
  int ok = GetDIBits(dc, bm, 0, 0, nullptr, &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  *cx = info.bmiHeader.biWidth, *cy = std::abs(info.bmiHeader.biHeight);
  return ok && *cx > 0 && *cy > 0;
}

// A new cx by cy bitmap holding the sw by sh rectangle of source at (sx, 0), stretched to it.
uint32_t copyPart(HBITMAP source, int sx, int sw, int sh, int cx, int cy) {
  HDC screen = GetDC(HWND{});
  HDC src = CreateCompatibleDC(screen), dst = CreateCompatibleDC(screen);
  // The bitmap is made to match the screen DC and not dst, since a fresh memory DC holds a
  // monochrome bitmap and would give a monochrome copy.
  HBITMAP out = CreateCompatibleBitmap(screen, cx, cy);
  HBITMAP oldSrc = SelectObject(src, source), oldDst = SelectObject(dst, out);
  // COLORONCOLOR drops surplus rows and columns when shrinking instead of combining their bits,
  // which would spoil the colours.
  SetStretchBltMode(dst, COLORONCOLOR);
  StretchBlt(dst, 0, 0, cx, cy, src, sx, 0, sw, sh, SRCCOPY);
  // The old bitmaps go back before the DCs are deleted, so that out is free for the caller to
  // select or delete.
  SelectObject(src, oldSrc);
  SelectObject(dst, oldDst);
  DeleteDC(src);
  DeleteDC(dst);
  ReleaseDC(HWND{}, screen);
  return uint32_t(out);
}

// Image n of a strip of square images, stretched to side by side pixels; 0 when there is none.
uint32_t cutStrip(HBITMAP strip, int n, int side) {
  int sw, sh;
  // The strip's height is the side of one image. In a strip 16 high and 512 wide, image 31 ends at
  // 32 * 16 = 512 and passes, while image 32 would end at 528 and is refused.
  if (!bitmapSize(strip, &sw, &sh) || n < 0 || (n + 1) * sh > sw) return 0;
  // The result is a separate bitmap that the caller owns; the strip itself is left as it was.
  return copyPart(strip, n * sh, sh, sh, side, side);
}

// The built-in button faces: image n of the small (16) or large (24) strip, by the size asked.
uint32_t buttonFace(int n, int cx, int cy) {
  // The two strips are loaded on first use and kept for later calls. Callers get cut copies, so
  // destroying a button's picture leaves the strips intact.
  static HBITMAP strips[2];
  int w = 16, h = 16;
  CalculateButtonSize(&w, &h);
  // The large strip needs a width strictly above w but a height of just h or more. The sizes
  // compared are those CalculateButtonSize leaves in w and h.
  bool large = w < cx && cy >= h;
  int side = large ? 24 : 16;
  HBITMAP& strip = strips[large ? 1 : 0];
  // A failed load leaves the slot at zero, so the next call tries again.
  if (!uint32_t(strip))
    strip = LoadBitmapW(ResourceDllInstance, reinterpret_cast<LPCWSTR>(uintptr_t(large ? 1044 : 1057)));
  if (!uint32_t(strip)) return 0;
  return cutStrip(strip, n, side);
}

// A picture description: a file name, (image bytes), or (kind id library). Only the runtime's
// own resource library may be named: loading another library would run its code.
int loadPicture(const CdrHeader* v, int cx, int cy, int wanted, int* kind, uint32_t* handle) {
  // Decoding reports failure through err. The branches below either return before anything is
  // allocated or fall through to the shared clean-up at the end.
  GError* err = nullptr;
  GdkPixbuf* pb = nullptr;
  int type = 0;
  if (IsCharItem(v)) {
    std::string name;
    if (CdrToString(v, &name) != kOk || name.empty() || name.size() > 260) return 1;
    if (!(type = fileType(name))) return 1;
    int w = 0, h = 0;
    // The size is read from the file's header before the pixels are decoded, so an oversized file
    // is refused without allocating its image.
    if (!gdk_pixbuf_get_file_info(name.c_str(), &w, &h) || w <= 0 || h <= 0 || w > 4096 || h > 4096) return 1;
    pb = gdk_pixbuf_new_from_file(name.c_str(), &err);
  } else if (v->type == CDR_NESTED && v->rank <= 1 && v->count == 1) {
    const CdrHeader* bytes = CdrSubC(v, 0);
    // The one item must be a non-empty vector of CDR_CHAR1; its elements are used as the raw bytes
    // of the image file.
    if (!IsCharItem(bytes) || bytes->type != CDR_CHAR1 || bytes->rank != 1 || bytes->count == 0) return 1;
    GdkPixbufLoader* l = gdk_pixbuf_loader_new();
    bool tooBig = false;
    // Connected before the first write, because the size is announced while bytes are being
    // written.
    g_signal_connect(l, "size-prepared", G_CALLBACK(refuseHuge), &tooBig);
    if (gdk_pixbuf_loader_write(l, static_cast<const guchar*>(CdrDataC(bytes)), bytes->count, &err) &&
        gdk_pixbuf_loader_close(l, &err)) {
      pb = tooBig ? nullptr : gdk_pixbuf_loader_get_pixbuf(l);
      // The loader owns the pixbuf it returns. An extra reference keeps the image alive after the
      // loader is released below.
      if (pb) g_object_ref(pb);
    } else {
      // A loader must be closed before its last reference goes, even after a failed write. The
      // first error is already in err, so this call asks for none.
      gdk_pixbuf_loader_close(l, nullptr);
    }
    g_object_unref(l);
    // Bytes carry no extension to tell an icon by, so they become a bitmap unless the caller wants
    // an icon.
    type = kBitmap;
  } else if (v->type == CDR_NESTED && v->rank <= 1 && v->count == 3) {
    std::string what, lib;
    int32_t id;
    // The id travels as an integer inside a pointer. Above 65535 LoadBitmapW and LoadIconW would
    // take it for the address of a name and read from there.
    if (CdrToString(CdrSubC(v, 0), &what) != kOk || CdrToInteger(CdrSubC(v, 1), &id) != kOk ||
        CdrToString(CdrSubC(v, 2), &lib) != kOk || id < 1 || id > 65535)
      return 1;
    lib = lower(lib);
    if (lib != "keyres" && lib != "libkeyres.so") return 1;
    what = lower(what);
    auto name = reinterpret_cast<LPCWSTR>(uintptr_t(uint32_t(id)));
    // A wanted of 0 takes either kind. Otherwise a resource of the other kind is refused, not
    // converted, and cx and cy are not applied to resources.
    if (what == "bitmap" && wanted != kIcon) {
      HBITMAP bm = LoadBitmapW(ResourceDllInstance, name);
      if (!uint32_t(bm)) return 1;
      *kind = kBitmap, *handle = uint32_t(bm);
      return 0;
    }
    if (what == "icon" && wanted != kBitmap) {
      HICON icon = LoadIconW(ResourceDllInstance, name);
      if (!icon) return 1;
      *kind = kIcon, *handle = uint32_t(uintptr_t(icon));
      return 0;
    }
    return 1;
  } else {
    return 1;
  }
  if (err) g_error_free(err);
  if (!pb) return 1;
  // From here pb is the scaled image or null; the reference to the original has been handed over.
  pb = scaled(pb, cx, cy);
  // An explicit wish wins: a .png becomes an icon when wanted is kIcon, and an .ico becomes a
  // bitmap when it is kBitmap. With 0 the extension decides.
  bool icon = wanted == kIcon || (wanted == 0 && type == kIcon);
  bool ok = pb && fromPixbuf(pb, icon, kind, handle);
  if (pb) g_object_unref(pb);
  return ok ? 0 : 1;
}

// Icons and bitmaps need different calls to free them, so kind must be the one that came with the
// handle. A zero handle is ignored, which lets failure paths call this freely.
void destroyImage(int kind, uint32_t h) {
  if (!h) return;
  if (kind == kIcon) DestroyIcon(reinterpret_cast<HICON>(uintptr_t(h)));
  else DeleteObject(HBITMAP(h));
}

void releasePicture(HWND w) {
  // Taking the property off first means a second call finds nothing, so the record cannot be freed
  // twice.
  auto* rec = static_cast<PictureRecord*>(RemovePropA(w, kPictureProp));
  if (!rec) return;
  auto style = DWORD(GetWindowLongW(w, GWL_STYLE));
  if (ClassCodeOf(w) == kButton) {
    // The control is told to drop the image before it is destroyed, or it could paint with a dead
    // handle.
    SendMessageW(w, BM_SETIMAGE, rec->kind == kIcon ? IMAGE_ICON : IMAGE_BITMAP, 0);
    style &= ~DWORD(rec->kind == kIcon ? BS_ICON : BS_BITMAP);
  } else {
    SendMessageW(w, STM_SETIMAGE, rec->kind == kIcon ? IMAGE_ICON : IMAGE_BITMAP, 0);
    // The low five bits of a static's style are one type number, not separate flags, so they are
    // replaced whole. The value 0xD also still passes the style test in ResolveMedia, so a new
    // picture can be set later.
    style = (style & ~DWORD(0x1F)) | 0xD;
  }
  SetWindowLongW(w, GWL_STYLE, LONG(style));
  destroyImage(rec->kind, rec->image);
  free(rec->value);
  free(rec);
  InvalidateRect(w, nullptr, TRUE);
}

int setPicture(HWND w, const CdrHeader* v, int) {
  // An empty value of any type removes the picture, and this succeeds even when there was none.
  if (v->count == 0) {
    releasePicture(w);
    return 0;
  }
  RECT r;
  GetWindowRect(w, &r);
  int kind = 0;
  uint32_t handle = 0;
  int32_t n;
  // A plain number is no description, so loadPicture refuses it and the number is tried as a
  // built-in picture. No size is passed: files keep their own.
  if (loadPicture(v, 0, 0, 0, &kind, &handle) != 0) {
    // Text or a nested item that failed to load is refused here, so a bad file name is not tried
    // as a number.
    if (IsCharItem(v) || v->type == CDR_NESTED || CdrToInteger(v, &n) != kOk) return 1;
    // Numbers 7 to 38 are the button faces, shifted to strip positions 0 to 31: 7 takes image 0
    // and 38 takes image 31.
    if (n >= 7 && n <= 38) {
      handle = buttonFace(n - 7, r.right - r.left, r.bottom - r.top);
      kind = kBitmap;
    } else if (n >= 1 && n <= 6) {
      // The runtime's own icon stands for the system's.
      HICON icon = LoadIconW(ResourceDllInstance, reinterpret_cast<LPCWSTR>(uintptr_t(1001)));
      handle = uint32_t(uintptr_t(icon)), kind = kIcon;
    }
    if (!handle) return 1;
  }
  // Everything that can fail for want of memory is done before the old picture is touched, so a
  // refusal leaves the window as it was.
  auto* rec = static_cast<PictureRecord*>(malloc(sizeof(PictureRecord)));
  void* value = copyItem(v);
  if (!rec || !value) {
    free(rec);
    free(value);
    destroyImage(kind, handle);
    return 1;
  }
  // Must come before SetPropA: it frees whatever record hangs under the same name, and would
  // otherwise free the new one. It also resets the style bits, which is why the style is read
  // afterwards.
  releasePicture(w);
  *rec = {kind, handle, value};
  SetPropA(w, kPictureProp, rec);
  auto style = DWORD(GetWindowLongW(w, GWL_STYLE));
  if (ClassCodeOf(w) == kButton) {
    SetWindowLongW(w, GWL_STYLE, LONG(style | (kind == kIcon ? BS_ICON : BS_BITMAP)));
    SendMessageW(w, BM_SETIMAGE, kind == kIcon ? IMAGE_ICON : IMAGE_BITMAP, LPARAM(handle));
  } else {
    // The type number is replaced, not combined, so that a change from bitmap to icon leaves no
    // bits of the old type.
    SetWindowLongW(w, GWL_STYLE, LONG((style & ~DWORD(0x1F)) | (kind == kIcon ? SS_ICON : SS_BITMAP)));
    SendMessageW(w, STM_SETIMAGE, kind == kIcon ? IMAGE_ICON : IMAGE_BITMAP, LPARAM(handle));
    // A static control may resize itself to its image, so the size measured at the start is put
    // back.
    SetWindowPos(w, HWND{}, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(w, nullptr, TRUE);
  return 0;
}
// Returns a copy of the description as it was set, not the image. A window without a picture
// answers 1.
int getPicture(HWND w, Cdr* out, int) {
  auto* rec = static_cast<const PictureRecord*>(GetPropA(w, kPictureProp));
  if (!rec) return 1;
  *out = CopyCdr(static_cast<const CdrHeader*>(rec->value));
  return 0;
}

// The dialog's small and big icons; the window manager shows the frame, so they are kept on the
// dialog for whoever draws its caption.
constexpr const char* kSmallIcon = "KALO Property - Small Icon";
// The icon handles themselves are the property values, with no record around them.
constexpr const char* kBigIcon = "KALO Property - Big Icon";
// Does nothing on a window without these properties, since free accepts null, so FreeMediaData can
// call it for any window.
void dropDialogIcons(HWND w) {
  for (const char* p : {kSmallIcon, kBigIcon})
    if (HANDLE h = RemovePropA(w, p)) DestroyIcon(reinterpret_cast<HICON>(h));
  free(RemovePropA(w, kDialogIcon));
}
int setDialogIcon(HWND w, const CdrHeader* v, int) {
  if (v->count == 0) {
    dropDialogIcons(w);
    return 0;
  }
  int k1, k2;
  uint32_t small = 0, big = 0;
  // Both icons come from the same description at different sizes. Asking for kIcon turns any
  // picture file into an icon and refuses bitmap resources.
  if (loadPicture(v, 16, 16, kIcon, &k1, &small) != 0) return 1;
  if (loadPicture(v, 32, 32, kIcon, &k2, &big) != 0) {
    destroyImage(k1, small);
    return 1;
  }
  // The old icons go when both new ones and the copy of the value exist, so a failure partway
  // keeps the previous set.
  void* value = copyItem(v);
  if (!value) {
    destroyImage(k1, small);
    destroyImage(k2, big);
    return 1;
  }
  dropDialogIcons(w);
  SetPropA(w, kSmallIcon, reinterpret_cast<HANDLE>(uintptr_t(small)));
  SetPropA(w, kBigIcon, reinterpret_cast<HANDLE>(uintptr_t(big)));
  SetPropA(w, kDialogIcon, value);
  return 0;
}
int getDialogIcon(HWND w, Cdr* out, int) {
  // Without an icon the answer is an empty vector, the form that setDialogIcon reads as removal,
  // so a value read can be set again.
  auto* v = static_cast<const CdrHeader*>(GetPropA(w, kDialogIcon));
  *out = v ? CopyCdr(v) : NewEmptyIntegerVector();
  return 0;
}

// Picture lists: built-in pictures 0 to 5 of the runtime's strips, or descriptions.
int setPictureList(HWND w, const CdrHeader* v, int) {
  // A tree view takes one image list and a list view two, which is why the two are handled apart
  // throughout.
  bool tree = ClassCodeOf(w) == kTreeView;
  if (v->rank > 1) return 1;
  if (v->count == 0) {
    if (tree) {
      SendMessageW(w, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
    } else {
      SendMessageW(w, LVM_SETIMAGELIST, LVSIL_NORMAL, 0);
      SendMessageW(w, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
    }
    free(RemovePropA(w, kPictureListProp));
    InvalidateRect(w, nullptr, TRUE);
    return 0;
  }
  // Index 0 is the small icon size and index 1 the large one, for both sides and lists.
  int sides[2] = {GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CXICON)};
  HIMAGELIST lists[2] = {ImageList_Create(sides[0], sides[0], ILC_COLOR24 | ILC_MASK, int(v->count), 0),
                         ImageList_Create(sides[1], sides[1], ILC_COLOR24 | ILC_MASK, int(v->count), 0)};
  bool ok = lists[0] && lists[1];
  std::vector<int32_t> nums;
  // A simple array must convert to integers as a whole. A nested one is examined item by item in
  // the loop.
  if (v->type != CDR_NESTED && CdrToIntegerVector(v, &nums) != kOk) ok = false;
  // The first failure ends both loops through ok, and the unfinished lists are destroyed below.
  for (uint32_t i = 0; ok && i < v->count; ++i) {
    int32_t n = -1;
    const CdrHeader* item = v->type == CDR_NESTED ? CdrSubC(v, i) : nullptr;
    // For a tree view just the small size is filled; its second list is created but thrown away at
    // the end.
    for (int s = 0; ok && s < (tree ? 1 : 2); ++s) {
      int kind = 0;
      uint32_t h = 0;
      if (item && loadPicture(item, sides[s], sides[s], kBitmap, &kind, &h) == 0) {
        // The image list copies the bitmap's pixels, so the handle is destroyed right after,
        // whether or not the add worked.
        ok = ImageList_Add(lists[s], HBITMAP(h), HBITMAP{}) >= 0;
        destroyImage(kind, h);
        continue;
      }
      // Text or a nested description that did not load refuses the whole list. An item that is a
      // simple number goes on to the built-in pictures.
      if (item && (IsCharItem(item) || item->type == CDR_NESTED)) {
        ok = false;
        break;
      }
      // An item that does not convert becomes -1, which the range test below refuses.
      if (item ? CdrToInteger(item, &n) != kOk : i >= nums.size()) n = -1;
      else if (!item) n = nums[i];
      if (n < 0 || n > 5) {
        ok = false;
        break;
      }
      // Here the strip is loaded for one picture and deleted again, unlike in buttonFace, which
      // keeps its strips. Picture n is stretched to the side of the list it goes into.
      HBITMAP strip = LoadBitmapW(ResourceDllInstance, reinterpret_cast<LPCWSTR>(uintptr_t(s == 0 ? 1001 : 1002)));
      uint32_t cut = uint32_t(strip) ? cutStrip(strip, n, sides[s]) : 0;
      ok = cut && ImageList_Add(lists[s], HBITMAP(cut), HBITMAP{}) >= 0;
      if (cut) DeleteObject(HBITMAP(cut));
      if (uint32_t(strip)) DeleteObject(strip);
    }
  }
  // The copy is made before the lists are handed over, so nothing on the control has changed if
  // memory runs out.
  void* value = ok ? copyItem(v) : nullptr;
  if (!ok || !value) {
    for (HIMAGELIST l : lists)
      if (l) ImageList_Destroy(l);
    return 1;
  }
  if (tree) {
    // The message returns the list it replaced, which is destroyed here, after the control has
    // stopped using it.
    if (auto old = HIMAGELIST(SendMessageW(w, TVM_SETIMAGELIST, TVSIL_NORMAL, ptr(lists[0])))) ImageList_Destroy(old);
    ImageList_Destroy(lists[1]);
  } else {
    if (auto old = HIMAGELIST(SendMessageW(w, LVM_SETIMAGELIST, LVSIL_SMALL, ptr(lists[0])))) ImageList_Destroy(old);
    if (auto old = HIMAGELIST(SendMessageW(w, LVM_SETIMAGELIST, LVSIL_NORMAL, ptr(lists[1])))) ImageList_Destroy(old);
  }
  // The old value is freed before its name is used again, because SetPropA would overwrite the
  // pointer and lose the block.
  free(RemovePropA(w, kPictureListProp));
  SetPropA(w, kPictureListProp, value);
  InvalidateRect(w, nullptr, TRUE);
  return 0;
}
int getPictureList(HWND w, Cdr* out, int) {
  auto* v = static_cast<const CdrHeader*>(GetPropA(w, kPictureListProp));
  *out = v ? CopyCdr(v) : NewEmptyIntegerVector();
  return 0;
}

// ---- Cursors ------------------------------------------------------------------------------------

struct CursorRecord {
  int32_t kind;  // 2: a loaded cursor, shown by the runtime's subclass procedures
  // Belongs to the record and is given up in releaseCursor.
  HCURSOR cursor;
  // A malloc copy of the value as set, which getCursor returns in place of the handle.
  void* value;
};

// Returns quietly when the window has no cursor record, so setCursor and FreeMediaData call it
// without looking first.
void releaseCursor(HWND w) {
  auto* rec = static_cast<CursorRecord*>(RemovePropA(w, kCursorProp));
  if (!rec) return;
  DestroyCursor(rec->cursor);  // a system shape is shared: destroying it does nothing
  free(rec->value);
  free(rec);
}

// Applied both to the name as given and to the path the search finds.
constexpr size_t kMaxPathChars = 260;

// A cursor file named by a program: as given when it names a folder, else in the current folder,
// beside the program or on the PATH. Empty when there is none.
std::string findCursorFile(const std::string& name) {
  if (name.empty() || name.size() > kMaxPathChars) return {};
  struct stat st {};
  // A name with a folder is returned without checking that the file exists; a wrong one fails
  // later in LoadImageW. A bare name must be a regular file here, otherwise the search goes on.
  if (name.find('/') != std::string::npos || (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))) return name;
  std::string found = plat::find_program(name, false);
  return found.size() <= kMaxPathChars ? found : std::string();
}

// A .cur or .ani file as a cursor of its own size; null for any other name or a file that does
// not load. Names cross to the file system as UTF-8.
HCURSOR cursorFromFile(const std::u16string& wide) {
  // Text that is not valid UTF-16 converts to null and so to an empty name, which has no dot and
  // is refused below.
  gchar* u8 =
      g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(wide.data()), glong(wide.size()), nullptr, nullptr, nullptr);
  std::string name = u8 ? u8 : "";
  g_free(u8);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return nullptr;
  std::string ext = lower(name.substr(dot + 1));
  if (ext != "cur" && ext != "ani") return nullptr;
  std::string path = findCursorFile(name);
  if (path.empty()) return nullptr;
  glong n = 0;
  // LoadImageW takes a wide path, so the path found is converted back. The count n is in 16-bit
  // units and sets the length of the string built from it.
  gunichar2* w16 = g_utf8_to_utf16(path.c_str(), glong(path.size()), nullptr, &n, nullptr);
  if (!w16) return nullptr;
  std::u16string wpath(reinterpret_cast<const char16_t*>(w16), size_t(n));
  g_free(w16);
  // Zero for both sizes, without a default-size flag, keeps the size stored in the file.
  return HCURSOR(LoadImageW(HINSTANCE{}, wpath.c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
}

int setCursor(HWND w, const CdrHeader* v, int) {
  if (v->count == 0) {
    releaseCursor(w);
    return 0;
  }
  HCURSOR c = nullptr;
  if (IsCharItem(v)) {
    std::u16string name;
    if (CdrToWideString(v, &name) != kOk) return 1;
    // A name without a dot is accepted but changes nothing: the current cursor and its stored
    // value stay.
    if (name.find(u'.') == std::u16string::npos) return 0;
    if (!(c = cursorFromFile(name))) return 1;
  } else {
    int32_t n;
    if (CdrToInteger(v, &n) != kOk) return 1;
    // Zero means the same as an empty value: the window goes back to having no cursor of its own.
    if (n == 0) {
      releaseCursor(w);
      return 0;
    }
    // Indexed by the program's number, so 2 gives resource 32512. Entry 0 just fills the place,
    // since 0 has been dealt with above.
    static const uintptr_t shapes[15] = {0,     32650, 32512, 32515, 32513, 32648, 32646, 32643,
                                         32645, 32642, 32644, 32516, 32514, 32649, 32651};
    if (n < 1 || n > 14) return 1;
    c = LoadCursorW(HINSTANCE{}, reinterpret_cast<LPCWSTR>(shapes[n]));
    if (!c) return 1;
  }
  auto* rec = static_cast<CursorRecord*>(malloc(sizeof(CursorRecord)));
  void* value = copyItem(v);
  if (!rec || !value) {
    free(rec);
    free(value);
    // The new cursor has no owner yet, so it must be released here.
    DestroyCursor(c);
    return 1;
  }
  *rec = {2, c, value};
  // The old record goes before the new one takes its property name; the other way round, the new
  // record would be freed.
  releaseCursor(w);
  SetPropA(w, kCursorProp, rec);
  // Sent as if the mouse had just moved over the client area, so the new shape can appear without
  // waiting for a real movement.
  SendMessageW(w, WM_SETCURSOR, WPARAM(H32(w)), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  return 0;
}
int getCursor(HWND w, Cdr* out, int) {
  auto* rec = static_cast<const CursorRecord*>(GetPropA(w, kCursorProp));
  if (!rec) return 1;
  *out = CopyCdr(static_cast<const CdrHeader*>(rec->value));
  return 0;
}

// ---- Slider scales and ticks ----------------------------------------------------------------------

constexpr const char* kSliderScale = "KALO Property - Slider Scale";
// These arrays are indexed by scale from 0, while the program numbers the scales 1 and 2.
constexpr const char* kScalePositions[2] = {"KALO Property - Slider Scale 1", "KALO Property - Slider Scale 2"};
constexpr const char* kScaleSizes[2] = {"KALO Property - Slider Size 1", "KALO Property - Slider Size 2"};
constexpr const char* kScaleTexts[2] = {"KALO Property - Slider Text 1", "KALO Property - Slider Text 2"};
constexpr const char* kDimensionsProp = "KALO Property - Slider Dimensions";
constexpr const char* kShaftProp = "KALO Property - Slider Shaft";

// The count is stored in the handle value itself, not behind a pointer, so it must not be freed.
// An absent property reads as 0 positions.
int positions(HWND w, int scale) { return int(reinterpret_cast<uintptr_t>(GetPropA(w, kScalePositions[scale]))); }
// Zero-based like the arrays above. A slider whose scale was not set reads as 0, the first scale.
int activeScale(HWND w) { return int(reinterpret_cast<uintptr_t>(GetPropA(w, kSliderScale))); }

// Looks at the raw elements because the value is stored in its own type and converted to integers
// later, in setTicks.
bool validTicks(const CdrHeader* v) {
  if (v->rank > 1) return false;
  const auto* d = static_cast<const uint8_t*>(CdrDataC(v));
  switch (v->type) {
    case CDR_BOOL: return true;
    case CDR_INT:
      for (uint32_t i = 0; i < v->count; ++i) {
        int32_t x;
        // Copied out with memcpy so that no alignment of the data has to be assumed.
        memcpy(&x, d + 4 * size_t(i), 4);
        if (x < 0) return false;
      }
      return true;
    case CDR_REAL:
      for (uint32_t i = 0; i < v->count; ++i) {
        double x;
        memcpy(&x, d + 8 * size_t(i), 8);
        // Written as a negated test so that NaN is refused too, and the range comes first so that
        // the cast is defined. 2.0 passes; 2.5 becomes 2 in the cast, differs and is refused.
        if (!(x >= 0 && x <= 2147483647.0) || x != double(int64_t(x))) return false;
      }
      return true;
    case CDR_APV: {
      int32_t first;
      memcpy(&first, d, 4);
      return first >= 0;
    }
    default: return false;
  }
}

// Redraws the ticks from scratch. A null or empty sizes leaves the slider with none of its added
// ticks.
void setTicks(HWND w, const CdrHeader* sizes) {
  SendMessageW(w, TBM_CLEARTICS, TRUE, 0);
  if (sizes) {
    std::vector<int32_t> v;
    if (sizes->count && CdrToIntegerVector(sizes, &v) == kOk)
      for (size_t k = 0; k < v.size(); ++k)
        if (v[k]) SendMessageW(w, TBM_SETTIC, 0, LPARAM(k) + 1);
  }
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
}

int setScale(HWND w, const CdrHeader* v, int) {
  int32_t s;
  if (CdrToInteger(v, &s) != kOk || s < 1 || s > 2) return 1;
  // The zero-based number is stored as the handle itself, so 1 is kept as 0 and 2 as 1.
  SetPropA(w, kSliderScale, reinterpret_cast<HANDLE>(uintptr_t(s - 1)));
  // The range goes first because ticks are placed within it. It runs from 0 to the number of
  // positions of the chosen scale.
  SendMessageW(w, TBM_SETRANGE, TRUE, MAKELPARAM(0, positions(w, s - 1)));
  // Sizes set while the other scale was showing were just stored; this is where they become
  // visible.
  setTicks(w, static_cast<const CdrHeader*>(GetPropA(w, kScaleSizes[s - 1])));
  return 0;
}
int getScale(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(activeScale(w) + 1);
  return 0;
}

int setSizes(HWND w, const CdrHeader* v, int scale) {
  // One size for each position, so the number of positions must be in place before the sizes are
  // set.
  if (v->count != uint32_t(positions(w, scale)) || !validTicks(v)) return 1;
  void* copy = copyItem(v);
  if (!copy) return 1;
  free(RemovePropA(w, kScaleSizes[scale]));
  SetPropA(w, kScaleSizes[scale], copy);
  // The inactive scale keeps its sizes without drawing them, until setScale switches to it.
  if (activeScale(w) == scale) setTicks(w, static_cast<const CdrHeader*>(copy));
  return 0;
}
int getSizes(HWND w, Cdr* out, int scale) {
  if (auto* v = static_cast<const CdrHeader*>(GetPropA(w, kScaleSizes[scale]))) {
    *out = CopyCdr(v);
    return 0;
  }
  // With nothing stored, the answer is one zero for each position, which setSizes accepts and
  // which draws no ticks.
  int n = positions(w, scale);
  *out = n ? NewIntegerVectorCdr(std::vector<int32_t>(size_t(n), 0)) : NewEmptyIntegerVector();
  return 0;
}
int setSizes1(HWND w, const CdrHeader* v, int) { return setSizes(w, v, 0); }
int setSizes2(HWND w, const CdrHeader* v, int) { return setSizes(w, v, 1); }
int getSizes1(HWND w, Cdr* out, int) { return getSizes(w, out, 0); }
int getSizes2(HWND w, Cdr* out, int) { return getSizes(w, out, 1); }

int setTexts(HWND w, const CdrHeader* v, int scale) {
  if (v->type != CDR_NESTED || v->rank > 1 || v->count != uint32_t(positions(w, scale))) return 1;
  for (uint32_t i = 0; i < v->count; ++i) {
    const CdrHeader* t = CdrSubC(v, i);
    // Each text must be a CDR_CHAR1 scalar or vector. The first item that is not refuses the whole
    // value and the old texts stay.
    if (t->type != CDR_CHAR1 || t->rank > 1) return 1;
  }
  void* copy = copyItem(v);
  if (!copy) return 1;
  free(RemovePropA(w, kScaleTexts[scale]));
  SetPropA(w, kScaleTexts[scale], copy);
  return 0;
}
int getTexts(HWND w, Cdr* out, int scale) {
  if (auto* v = static_cast<const CdrHeader*>(GetPropA(w, kScaleTexts[scale]))) {
    *out = CopyCdr(v);
    return 0;
  }
  // Kept in a variable because items holds pointers into it; it must live until the nested value
  // has been built.
  Cdr empty = NewStringCdr("");
  std::vector<const CdrHeader*> items(size_t(positions(w, scale)), empty.head());
  *out = NewNestedCdr(items, empty.head());
  return 0;
}
int setTexts1(HWND w, const CdrHeader* v, int) { return setTexts(w, v, 0); }
int setTexts2(HWND w, const CdrHeader* v, int) { return setTexts(w, v, 1); }
int getTexts1(HWND w, Cdr* out, int) { return getTexts(w, out, 0); }
int getTexts2(HWND w, Cdr* out, int) { return getTexts(w, out, 1); }

// DIMENSIONS (3) and SHAFT POSITION (2): whole numbers kept as they came.
int setWholeVector(HWND w, const CdrHeader* v, const char* name, uint32_t n) {
  // A vector of exactly n elements is required; a scalar is refused even where the count would
  // match.
  if (v->rank != 1 || v->count != n) return 1;
  if (v->type == CDR_REAL) {
    for (uint32_t i = 0; i < n; ++i) {
      double x;
      memcpy(&x, static_cast<const uint8_t*>(CdrDataC(v)) + 8 * size_t(i), 8);
      // The same pattern as in validTicks, but over the full 32-bit range, so negative numbers are
      // allowed here. NaN fails the first part.
      if (!(x >= -2147483648.0 && x <= 2147483647.0) || x != double(int64_t(x))) return 1;
    }
  } else if (v->type != CDR_BOOL && v->type != CDR_INT && v->type != CDR_APV) {
    return 1;
  }
  // The copy keeps the element type, so a value set as reals is read back as reals.
  void* copy = copyItem(v);
  if (!copy) return 1;
  free(RemovePropA(w, name));
  SetPropA(w, name, copy);
  return 0;
}
int getWholeVector(HWND w, Cdr* out, const char* name, size_t n) {
  auto* v = static_cast<const CdrHeader*>(GetPropA(w, name));
  *out = v ? CopyCdr(v) : NewIntegerVectorCdr(std::vector<int32_t>(n, 0));
  return 0;
}
int setDimensions(HWND w, const CdrHeader* v, int) { return setWholeVector(w, v, kDimensionsProp, 3); }
int getDimensions(HWND w, Cdr* out, int) { return getWholeVector(w, out, kDimensionsProp, 3); }
int setShaft(HWND w, const CdrHeader* v, int) { return setWholeVector(w, v, kShaftProp, 2); }
int getShaft(HWND w, Cdr* out, int) { return getWholeVector(w, out, kShaftProp, 2); }

// ---- Month calendars ------------------------------------------------------------------------------

int setFirstDay(HWND w, const CdrHeader* v, int) {
  int32_t d;
  // The number is passed on unchanged; the control counts days from 0 for Monday to 6 for Sunday.
  if (CdrToInteger(v, &d) != kOk || d < 0 || d > 6) return 1;
  SendMessageW(w, MCM_SETFIRSTDAYOFWEEK, 0, LPARAM(d));
  return 0;
}
// The low word of the answer is the day. The high word tells whether it differs from the locale's
// setting and is dropped.
int getFirstDay(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(LOWORD(SendMessageW(w, MCM_GETFIRSTDAYOFWEEK, 0, 0))));
  return 0;
}
int setMaxSel(HWND w, const CdrHeader* v, int) {
  int32_t n;
  if (CdrToInteger(v, &n) != kOk || n < 1) return 1;
  // The control answers zero when it refuses, for instance when it does not allow multiple
  // selection, and that becomes a refusal here.
  return SendMessageW(w, MCM_SETMAXSELCOUNT, WPARAM(n), 0) ? 0 : 1;
}
int getMaxSel(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(SendMessageW(w, MCM_GETMAXSELCOUNT, 0, 0)));
  return 0;
}
int setToday(HWND w, const CdrHeader* v, int) {
  std::vector<int32_t> d;
  // Three integers in the order year, month, day, as getToday returns them.
  if (v->count != 3 || v->rank > 1 || CdrToIntegerVector(v, &d) != kOk) return 1;
  SYSTEMTIME s{};
  s.wYear = WORD(d[0]), s.wMonth = WORD(d[1]), s.wDay = WORD(d[2]);
  // The calendar checks the date; one it refuses is not passed off as set.
  SendMessageW(w, MCM_SETTODAY, 0, ptr(&s));
  SYSTEMTIME now{};
  // MCM_SETTODAY reports no result, so reading the date back is the way to learn whether it was
  // taken.
  SendMessageW(w, MCM_GETTODAY, 0, ptr(&now));
  return now.wYear == s.wYear && now.wMonth == s.wMonth && now.wDay == s.wDay ? 0 : 1;
}
int getToday(HWND w, Cdr* out, int) {
  SYSTEMTIME s{};
  if (!SendMessageW(w, MCM_GETTODAY, 0, ptr(&s))) return 1;
  *out = NewIntegerVectorCdr({s.wYear, s.wMonth, s.wDay});
  return 0;
}

int setMonthDelta(HWND w, const CdrHeader* v, int) {
  int32_t n;
  if (CdrToInteger(v, &n) != kOk || n < 0) return 1;
  // Zero is allowed and returns the control to its default step, the number of months it displays.
  SendMessageW(w, MCM_SETMONTHDELTA, WPARAM(n), 0);
  return 0;
}
int getMonthDelta(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(SendMessageW(w, MCM_GETMONTHDELTA, 0, 0)));
  return 0;
}

// A 2 by 3 (or n by 3) integer matrix of dates, read whole.
bool readDates(const CdrHeader* v, uint32_t rows, std::vector<int32_t>* d) {
  // The rank is tested first, since the second dimension exists only in a matrix. A rows of 0
  // accepts any number of rows.
  if (v->rank != 2 || CdrDimsC(v)[1] != 3 || (rows && CdrDimsC(v)[0] != rows)) return false;
  // An empty matrix succeeds and leaves d as it came, so callers pass an empty vector.
  return v->count == 0 || CdrToIntegerVector(v, d) == kOk;
}
// Expects whole rows of three numbers, stored row after row. Six numbers give a 2 by 3 matrix.
Cdr dateMatrix(const std::vector<int32_t>& d) {
  auto rows = uint32_t(d.size() / 3);
  Cdr m(aplobjsize(CDR_INT, 2, rows * 3));
  // The size recorded in the header is that of the whole buffer, counted in 8-byte words. The
  // dimensions are filled in after the header is laid down.
  CdrPutHeader(m.data(), uint32_t(m.words.size() * 8), rows * 3, CDR_INT, 2);
  CdrDims(m.head())[0] = rows, CdrDims(m.head())[1] = 3;
  if (!d.empty()) memcpy(CdrData(m.head()), d.data(), d.size() * 4);
  return m;
}

int setRange(HWND w, const CdrHeader* v, int) {
  std::vector<int32_t> d;
  if (!readDates(v, 2, &d)) return 1;
  for (int32_t x : d)
    if (x < 0 || x > 65535) return 1;
  // The first row is the earliest date and the second the latest. The fields are 16 bits wide, so
  // without the test above 65537 would turn into 1.
  SYSTEMTIME r[2]{};
  for (int i = 0; i < 2; ++i) {
    auto k = 3 * size_t(i);
    r[i].wYear = WORD(d[k]), r[i].wMonth = WORD(d[k + 1]), r[i].wDay = WORD(d[k + 2]);
  }
  return SendMessageW(w, MCM_SETRANGE, GDTR_MIN | GDTR_MAX, ptr(r)) ? 0 : 1;
}
int getRange(HWND w, Cdr* out, int) {
  SYSTEMTIME r[2]{};
  // The answer tells which limits are set. Unless both are, there is no full matrix to return and
  // the property is refused.
  if (SendMessageW(w, MCM_GETRANGE, 0, ptr(r)) != LRESULT(GDTR_MIN | GDTR_MAX)) return 1;
  *out = dateMatrix({r[0].wYear, r[0].wMonth, r[0].wDay, r[1].wYear, r[1].wMonth, r[1].wDay});
  return 0;
}

constexpr const char* kHighDays = "KALO Property - High Lighted Days";
constexpr const char* kHighCount = "KALO Property - High Lighted Count";

int setHighlighted(HWND w, const CdrHeader* v, int) {
  std::vector<int32_t> d;
  // An empty value of any shape clears the highlighted days.
  if (v->count != 0) {
    if (!readDates(v, 0, &d)) return 1;
    // FillDayStates shifts a bit by day - 1, so a day outside 1 to 31 must not get into the stored
    // rows.
    for (size_t i = 0; i < d.size(); i += 3)
      if (d[i + 1] < 1 || d[i + 1] > 12 || d[i + 2] < 1 || d[i + 2] > 31) return 1;
  }
  // The properties are replaced before the control is told, because FillDayStates reads the days
  // back from them. The count is a plain number, so it is removed without a free.
  free(RemovePropA(w, kHighDays));
  RemovePropA(w, kHighCount);
  if (!d.empty()) {
    void* rows = malloc(d.size() * 4);
    if (!rows) return 1;
    memcpy(rows, d.data(), d.size() * 4);
    SetPropA(w, kHighDays, rows);
    SetPropA(w, kHighCount, reinterpret_cast<HANDLE>(uintptr_t(d.size() / 3)));
  }
  SYSTEMTIME range[2]{};
  // GMR_DAYSTATE counts partly visible months too, and range[0] gives the first of them. The
  // control wants one state for each of those months.
  auto n = int(SendMessageW(w, MCM_GETMONTHRANGE, GMR_DAYSTATE, ptr(range)));
  if (n <= 0) return 1;
  std::vector<MONTHDAYSTATE> states(size_t(n), 0);
  FillDayStates(w, range[0].wYear, range[0].wMonth, n, states.data());
  return SendMessageW(w, MCM_SETDAYSTATE, WPARAM(n), ptr(states.data())) ? 0 : 1;
}
int getHighlighted(HWND w, Cdr* out, int) {
  auto* rows = static_cast<const int32_t*>(GetPropA(w, kHighDays));
  auto n = size_t(reinterpret_cast<uintptr_t>(GetPropA(w, kHighCount)));
  // Rows and count are stored separately, so both are checked before they are used together.
  if (!rows || n == 0) {
    *out = NewEmptyIntegerVector();
    return 0;
  }
  *out = dateMatrix(std::vector<int32_t>(rows, rows + 3 * n));
  return 0;
}

// ---- Clipboard -------------------------------------------------------------------------------------

struct ClipboardOpen {
  bool open;
  ClipboardOpen() : open(OpenClipboard(HWND{})) {}
  // Closes the clipboard on whichever path the function leaves by. An open that failed must not be
  // closed, hence the flag.
  ~ClipboardOpen() {
    if (open) CloseClipboard();
  }
};

HGLOBAL blockOf(const void* data, size_t n) {
  // The clipboard takes movable global memory, which has to be locked to get an address and
  // unlocked again before it is handed over.
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, n);
  if (!g) return nullptr;
  void* p = GlobalLock(g);
  if (!p) {
    GlobalFree(g);
    return nullptr;
  }
  memcpy(p, data, n);
  GlobalUnlock(g);
  return g;
}

// On success the clipboard owns the block and it must not be freed. On failure it is still ours
// and is freed here, so callers need no clean-up.
bool put(UINT fmt, HGLOBAL g) {
  if (!g) return false;
  if (!SetClipboardData(fmt, g)) {
    GlobalFree(g);
    return false;
  }
  return true;
}

int setClipText(HWND, const CdrHeader* v, int) {
  std::string s;
  // Converted before the clipboard is opened, so a value that is not text does not empty it.
  if (CdrToString(v, &s) != kOk) return 1;
  ClipboardOpen c;
  if (!c.open || !EmptyClipboard()) return 1;
  // The extra byte is the terminating NUL that CF_TEXT requires.
  return put(CF_TEXT, blockOf(s.c_str(), s.size() + 1)) ? 0 : 1;
}
int getClipText(HWND, Cdr* out, int) {
  ClipboardOpen c;
  if (!c.open) return 1;
  // The clipboard keeps ownership of this handle: it is locked and unlocked but not freed.
  HANDLE h = GetClipboardData(CF_TEXT);
  const char* p = h ? static_cast<const char*>(GlobalLock(h)) : nullptr;
  if (!p) return 1;
  *out = NewStringCdr(std::string(p, strnlen(p, GlobalSize(h))));
  GlobalUnlock(h);
  return 0;
}

int setClipData(HWND, const CdrHeader* v, int wide) {
  ClipboardOpen c;
  if (!c.open || !EmptyClipboard()) return 1;
  // The item goes on in the runtime's own format first, so getClipData can return it exactly; the
  // text form is added for other programs.
  if (!put(FormatKALOCdr, blockOf(v, v->size))) return 1;
  UINT target = wide ? CF_UNICODETEXT : CF_TEXT;
  uint32_t size = 0;
  // With no buffer, a result of 1 means that size now holds the bytes needed. Any other result
  // means there is no text form, and the item alone counts as success.
  if (RenderData(FormatKALOCdr, v, v->size, target, nullptr, &size) != 1) return 0;
  std::vector<uint8_t> text(size);
  // The second call fills the buffer and answers 0 when done.
  if (RenderData(FormatKALOCdr, v, v->size, target, text.data(), &size) != 0) return 1;
  return put(target, blockOf(text.data(), size)) ? 0 : 1;
}

int getClipData(HWND, Cdr* out, int) {
  ClipboardOpen c;
  if (!c.open) return 1;
  // The own format is preferred because it needs no conversion. If it is present but fails its
  // checks, the text formats are not tried.
  if (HANDLE h = GetClipboardData(FormatKALOCdr)) {
    auto* p = static_cast<const CdrHeader*>(GlobalLock(h));
    size_t n = GlobalSize(h);
    // The block is outside input: its size field must fit the block and the item must check.
    bool ok = p && n >= 16 && p->size <= n && CdrValidate(p, p->size, nullptr) == CDR_OK;
    if (ok) *out = CopyCdr(p);
    GlobalUnlock(h);
    return ok ? 0 : 1;
  }
  // Unicode comes first because plain text may have lost characters.
  for (UINT fmt : {UINT(CF_UNICODETEXT), UINT(CF_TEXT)}) {
    HANDLE h = GetClipboardData(fmt);
    if (!h) continue;
    const void* p = GlobalLock(h);
    if (!p) return 1;
    auto len = uint32_t(GlobalSize(h));
    uint32_t size = 0;
    int rc = RenderData(fmt, p, len, FormatKALOCdr, nullptr, &size);
    // Whole 64-bit words keep the header aligned, and the extra one keeps the buffer from being
    // empty. A size of 20 gives 27 / 8 = 3, plus 1, so 4 words or 32 bytes.
    std::vector<uint64_t> buf((size + 7) / 8 + 1);
    // The first call only measured. A result other than 1 is kept and, if it is not 0, refuses the
    // value below.
    if (rc == 1) rc = RenderData(fmt, p, len, FormatKALOCdr, buf.data(), &size);
    GlobalUnlock(h);
    if (rc != 0) return 1;
    *out = CopyCdr(reinterpret_cast<const CdrHeader*>(buf.data()));
    return 0;
  }
  return 1;
}

int getClipLink(HWND, Cdr* out, int) {
  ClipboardOpen c;
  if (!c.open) return 1;
  HANDLE h = GetClipboardData(CF_LINK);
  const char* p = h ? static_cast<const char*>(GlobalLock(h)) : nullptr;
  if (!p) return 1;
  // The block holds strings one after another, each ended by a NUL. For "ab", "c" and "def" the
  // starts are 0, 3 and 5.
  size_t n = GlobalSize(h), at = 0;
  std::vector<Cdr> parts;
  for (int i = 0; i < 3 && at < n; ++i) {
    // The search stops at the end of the block, so a last string without its NUL is still read
    // within bounds.
    size_t len = strnlen(p + at, n - at);
    parts.push_back(NewStringCdr(std::string(p + at, len)));
    at += len + 1;
  }
  GlobalUnlock(h);
  // A block with fewer than three strings is refused instead of being padded.
  if (parts.size() != 3) return 1;
  *out = NewNestedCdr({parts[0].head(), parts[1].head(), parts[2].head()});
  return 0;
}

}  // namespace

// Returns 0 on success, and the caller then owns *handle and gives it back through
// DestroyPictureHandle with the same kind. A wanted of 0 accepts bitmaps and icons.
int LoadPictureHandle(const CdrHeader* v, int cx, int cy, int wanted, int* kind, uint32_t* handle) {
  return loadPicture(v, cx, cy, wanted, kind, handle);
}
void DestroyPictureHandle(int kind, uint32_t handle) { destroyImage(kind, handle); }

// Returns a bitmap that the caller owns. The flag known says that the value was recognised, which
// is separate from the result: it can be true while the handle is 0 because the picture could not
// be made.
uint32_t MenuItemPicture(const CdrHeader* v, int side, bool* known) {
  *known = false;
  int32_t n;
  if (!IsCharItem(v) && v->type != CDR_NESTED && CdrToInteger(v, &n) == kOk) {
    // Menus number the button faces from 1 to 32, where setPicture uses 7 to 38. Larger numbers
    // are taken as bitmap handles.
    if (n >= 1 && n <= 32) {
      *known = true;
      return buttonFace(n - 1, side, side);
    }
    // The program keeps its bitmap: the item shows a copy of its own.
    int cx, cy;
    HBITMAP source = HBITMAP(uint32_t(n));
    if (n <= 0 || !bitmapSize(source, &cx, &cy)) return 0;
    *known = true;
    return copyPart(source, 0, cx, cy, cx, cy);
  }
  int kind = 0;
  uint32_t handle = 0;
  // Asking for kBitmap means icon files are flattened onto the face colour, and icon resources are
  // refused.
  if (loadPicture(v, side, side, kBitmap, &kind, &handle) != 0) return 0;
  *known = true;
  return handle;
}

// Chooses the handlers by class first and code second, since the codes are shared by all classes.
// An empty Handlers means that the class has no such property. The third value is the int the
// handlers take last; setClipData reads it as its choice of Unicode text.
Handlers ResolveMedia(HWND, int cls, int code, LONG lstyle) {
  auto style = DWORD(lstyle);
  bool window = cls != 0 && cls != kDesktop && cls != 258;
  if (cls == kDesktop) {
    switch (code) {
      case kClipboardText: return {setClipText, getClipText, 0};
      case kClipboardData:
      case kClipboardUnicodeData: return {setClipData, getClipData, code == kClipboardUnicodeData};
      // Setting the link is accepted and ignored; it can only be read.
      case kClipboardLink: return {[](HWND, const CdrHeader*, int) { return 0; }, getClipLink, 0};
      default: return {};
    }
  }
  switch (code) {
    case kPicture:
      // A static qualifies by its style bits: types such as 0 or 2 have none of the bits in 0xD
      // and get no picture property.
      if (cls == kButton || (cls == kStatic && (style & 0xD))) return {setPicture, getPicture, 0};
      if (cls == kDialog) return {setDialogIcon, getDialogIcon, 0};
      return {};
    case kPictureList:
      return cls == kListView || cls == kTreeView ? Handlers{setPictureList, getPictureList, 0} : Handlers{};
    case kCursor: return window ? Handlers{setCursor, getCursor, 0} : Handlers{};
    default: break;
  }
  if (cls == kSlider) {
    switch (code) {
      case kScale: return {setScale, getScale, 0};
      case kScale1Sizes: return {setSizes1, getSizes1, 0};
      case kScale2Sizes: return {setSizes2, getSizes2, 0};
      case kScale1Text: return {setTexts1, getTexts1, 0};
      case kScale2Text: return {setTexts2, getTexts2, 0};
      case kDimensions: return {setDimensions, getDimensions, 0};
      case kShaftPosition: return {setShaft, getShaft, 0};
      default: return {};
    }
  }
  if (cls == kMonth) {
    switch (code) {
      case kFirstDayOfWeek: return {setFirstDay, getFirstDay, 0};
      case kMaxSelCount: return {setMaxSel, getMaxSel, 0};
      case kToday: return {setToday, getToday, 0};
      case kMonthDelta: return {setMonthDelta, getMonthDelta, 0};
      case kRange: return {setRange, getRange, 0};
      case kHighlightedDays: return {setHighlighted, getHighlighted, 0};
      default: return {};
    }
  }
  return {};
}

void FillDayStates(HWND month, int year, int firstMonth, int count, MONTHDAYSTATE* states) {
  auto* rows = static_cast<const int32_t*>(GetPropA(month, "KALO Property - High Lighted Days"));
  auto n = size_t(reinterpret_cast<uintptr_t>(GetPropA(month, "KALO Property - High Lighted Count")));
  // Months are numbered in one line, year * 12 + month - 1, so that a span may cross a year's end.
  // From November 2023, first is 24286; a row 2024 1 5 gives 24288, so k is 2 and bit 4 of
  // states[2] is set.
  long first = long(year) * 12 + firstMonth - 1;
  // Cleared first, since the loop below only adds bits and a month without highlighted days must
  // come out as 0.
  for (int i = 0; i < count; ++i) states[i] = 0;
  for (size_t r = 0; rows && r < n; ++r) {
    long k = long(rows[3 * r]) * 12 + rows[3 * r + 1] - 1 - first;
    // Rows outside the months asked for are skipped. The shift stays within 0 to 30 because
    // setHighlighted stores only days 1 to 31, and a repeated date sets the same bit again.
    if (k >= 0 && k < count) states[k] |= MONTHDAYSTATE(1) << (rows[3 * r + 2] - 1);
  }
}

void FreeMediaData(HWND w) {
  // These strings must match kHighDays and kHighCount, under which setHighlighted stores the rows
  // and their count.
  free(RemovePropA(w, "KALO Property - High Lighted Days"));
  RemovePropA(w, "KALO Property - High Lighted Count");
  if (GetPropA(w, kPictureProp)) releasePicture(w);
  releaseCursor(w);
  dropDialogIcons(w);
  // Only properties that hold malloc blocks belong in this list. The active scale and the position
  // counts are plain numbers stored as handles, and passing them to free would corrupt the heap.
  for (const char* p :
       {kPictureListProp, kScaleSizes[0], kScaleSizes[1], kScaleTexts[0], kScaleTexts[1], kDimensionsProp, kShaftProp})
    free(RemovePropA(w, p));
}

}  // namespace p145

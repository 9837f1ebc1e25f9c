// What the MLE's window tests share: fonts pinned to the DejaVu faces, a window made and filled,
// keys and text typed through the layer's injected input, and goldens (KALO_UPDATE_GOLDEN=1
// writes them).
#pragma once
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kalo/mle.h"
#include "kalo/winlayer.h"
#include "kobj_clean.h"

inline bool mlePinFonts() {
  setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1);
  return true;
}
inline const bool kMleFontsPinned = mlePinFonts();
// A clipboard of the program's own, so tests copying and pasting side by side do not meet.
inline const bool kMleOwnClipboard = (kt::OwnProcessNamespace("mle"), true);

inline void pump() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

enum : int { kShift = 1, kCtrl = 2, kAlt = 4 };

inline void press(UINT vk, int mods = 0, char32_t ch = 0) {
  if (mods & kShift) kalo::wl::injectKey(true, VK_SHIFT, 0x2A, 0);
  if (mods & kCtrl) kalo::wl::injectKey(true, VK_CONTROL, 0x1D, 0);
  if (mods & kAlt) kalo::wl::injectKey(true, VK_MENU, 0x38, 0, true);
  // The key state is what input routed so far left it: the key is handled before its release.
  kalo::wl::injectKey(true, vk, 0, ch);
  pump();
  kalo::wl::injectKey(false, vk, 0, 0);
  if (mods & kAlt) kalo::wl::injectKey(false, VK_MENU, 0x38, 0, true);
  if (mods & kCtrl) kalo::wl::injectKey(false, VK_CONTROL, 0x1D, 0);
  if (mods & kShift) kalo::wl::injectKey(false, VK_SHIFT, 0x2A, 0);
  pump();
}

// A script of keys: plain characters are typed; {Name} or {S-Name}, {C-Name}, {CS-Name} press a
// key with Shift and/or Ctrl (Left Right Up Down Home End PgUp PgDn Del BS Enter Tab Ins Esc, or a
// letter for Ctrl+letter).
inline void play(const std::u16string& script) {
  for (size_t i = 0; i < script.size(); ++i) {
    char16_t c = script[i];
    if (c != u'{') {
      UINT vk = (c >= u'a' && c <= u'z') ? UINT(c - u'a' + 'A') : (c >= u'A' && c <= u'Z') ? UINT(c) : 0;
      press(vk, 0, c);
      continue;
    }
    size_t end = script.find(u'}', i);
    std::u16string name = script.substr(i + 1, end - i - 1);
    i = end;
    int mods = 0;
    if (name.size() > 2 && name[1] == u'-') {
      mods = name[0] == u'S' ? kShift : kCtrl;
      name = name.substr(2);
    } else if (name.size() > 3 && name[2] == u'-') {
      mods = kShift | kCtrl;
      name = name.substr(3);
    }
    struct K {
      const char16_t* n;
      UINT vk;
      char32_t ch;
    } const keys[] = {{u"Left", VK_LEFT, 0},   {u"Right", VK_RIGHT, 0},      {u"Up", VK_UP, 0},
                      {u"Down", VK_DOWN, 0},   {u"Home", VK_HOME, 0},        {u"End", VK_END, 0},
                      {u"PgUp", VK_PRIOR, 0},  {u"PgDn", VK_NEXT, 0},        {u"Del", VK_DELETE, 0},
                      {u"BS", VK_BACK, U'\b'}, {u"Enter", VK_RETURN, U'\r'}, {u"Tab", VK_TAB, U'\t'},
                      {u"Ins", VK_INSERT, 0},  {u"Esc", VK_ESCAPE, 0x1B}};
    bool found = false;
    for (const K& k : keys)
      if (name == k.n) {
        press(k.vk, mods, k.ch);
        found = true;
      }
    if (!found && name.size() == 1) press(UINT(name[0] >= u'a' && name[0] <= u'z' ? name[0] - 32 : name[0]), mods, 0);
  }
}

inline std::vector<std::u16string> linesOf(textwin::Mle& m) {
  std::vector<std::u16string> out;
  out.reserve(size_t(m.store.RecordCount()));
  for (int32_t i = 0; i < m.store.RecordCount(); ++i) out.push_back(m.store.LineText(i));
  return out;
}

inline std::string narrow(const std::u16string& s) {
  std::string o;
  for (char16_t c : s) {
    if (c < 0x80) o += char(c);
    else if (c < 0x800) o += char(0xC0 | (c >> 6)), o += char(0x80 | (c & 0x3F));
    else o += char(0xE0 | (c >> 12)), o += char(0x80 | ((c >> 6) & 0x3F)), o += char(0x80 | (c & 0x3F));
  }
  return o;
}

inline std::string shown(const std::vector<std::u16string>& v) {
  std::string o;
  for (const auto& l : v) o += "[" + narrow(l) + "]";
  return o;
}

// A top-level MLE of the given client size with the focus.
inline HWND makeMle(int cx = 400, int cy = 200) {
  EXPECT_TRUE(textwin::RegisterMleClass());
  RECT r{0, 0, cx, cy};
  AdjustWindowRectEx(&r, WS_OVERLAPPED | WS_VSCROLL | WS_HSCROLL, FALSE, 0);
  HWND w = CreateWindowExW(0, textwin::kMleClass, u"MLE", WS_OVERLAPPED | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 10, 10,
                           int(r.right - r.left), int(r.bottom - r.top), HWND{}, 0, nullptr, nullptr);
  EXPECT_NE(w, HWND{});
  SetFocus(w);
  pump();
  return w;
}

inline void fill(HWND w, const std::u16string& text) {
  textwin::Mle* m = textwin::MleOf(w);
  m->InsertText(text);
  m->ClearUndo();
  m->SetCaret({0, 0});
  m->ResetSelection();
  pump();
}

inline void expectGolden(HWND w, const std::string& name) {
  std::string path = std::string(MLE_TEST_DIR) + "/golden/" + name + ".png";
  UpdateWindow(w);
  pump();
  const char* upd = std::getenv("KALO_UPDATE_GOLDEN");
  if (upd && *upd == '1') {
    ASSERT_TRUE(kalo::wl::snapshotPng(w, path));
    return;
  }
  std::basic_string<uint32_t> px;
  int cx = 0, cy = 0;
  ASSERT_TRUE(kalo::wl::snapshotPixels(w, px, cx, cy));
  cairo_surface_t* g = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(g), CAIRO_STATUS_SUCCESS) << "missing golden " << path;
  ASSERT_EQ(cairo_image_surface_get_width(g), cx);
  ASSERT_EQ(cairo_image_surface_get_height(g), cy);
  auto* data = cairo_image_surface_get_data(g);
  int stride = cairo_image_surface_get_stride(g), bad = 0;
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      uint32_t a = reinterpret_cast<uint32_t*>(data + y * stride)[x] & 0xFFFFFF,
               b = px[size_t(y) * size_t(cx) + size_t(x)];
      for (int sh = 0; sh < 24; sh += 8)
        if (std::abs(int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF)) > 40) {
          ++bad;
          break;
        }
    }
  cairo_surface_destroy(g);
  EXPECT_LE(bad, cx * cy / 100) << name << ": " << bad << " pixels differ";
  if (bad > cx * cy / 100) kalo::wl::snapshotPng(w, "/tmp/kalo-mle-" + name + ".png");
}

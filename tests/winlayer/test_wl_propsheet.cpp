// Property sheets headless: three pages made as they are first shown, asked before they are
// left, applied by Apply and OK, reset by Cancel; a page refusing keeps the sheet on it.
#include <string>
#include <vector>

#include "wl_cc_kit.h"

namespace {

struct Event {
  int page;
  UINT code;
  LPARAM lParam;
  bool operator==(const Event&) const = default;
};
std::vector<Event> events;
LRESULT refuseApply[3] = {};  // what each page answers PSN_APPLY
int pressOnInit = 0;          // a PSBTN_ the first page presses as it is made

std::vector<BYTE> pageTemplate() {
  std::vector<BYTE> b;
  auto word = [&](unsigned v) { b.push_back(BYTE(v)), b.push_back(BYTE(v >> 8)); };
  auto dword = [&](DWORD d) { word(d & 0xFFFF), word(d >> 16); };
  dword(WS_CHILD | DS_SETFONT), dword(0);
  word(1), word(0), word(0), word(160), word(80);
  word(0), word(0), word(0);
  word(8);
  for (char16_t c : std::u16string(u"DejaVu Sans")) word(c);
  word(0);
  while (b.size() % 4) b.push_back(0);
  dword(WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER), dword(0);
  word(10), word(10), word(100), word(14), word(100);
  word(0xFFFF), word(0x0081);  // Edit
  word(0), word(0);
  return b;
}

INT_PTR pageProc(HWND w, UINT m, WPARAM, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(lp);
    SetWindowLongPtrW(w, DWLP_USER, psp->lParam);
    events.push_back({int(psp->lParam), WM_INITDIALOG, 0});
    if (pressOnInit) PostMessageW(GetParent(w), PSM_PRESSBUTTON, WPARAM(pressOnInit), 0);
    return TRUE;
  }
  if (m == WM_NOTIFY) {
    auto* n = reinterpret_cast<PSHNOTIFY*>(lp);
    int page = int(GetWindowLongPtrW(w, DWLP_USER));
    events.push_back({page, n->hdr.code, n->lParam});
    if (n->hdr.code == PSN_APPLY) SetWindowLongPtrW(w, DWLP_MSGRESULT, refuseApply[page]);
    return TRUE;
  }
  return FALSE;
}

struct Pages {
  std::vector<BYTE> tmpl = pageTemplate();
  PROPSHEETPAGEW pages[3]{};
  PROPSHEETHEADERW header{};
  Pages(DWORD flags) {
    const char16_t* titles[] = {u"General", u"Fonts", u"Keys"};
    for (int i = 0; i < 3; ++i) {
      pages[i].dwSize = sizeof pages[i];
      pages[i].dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
      pages[i].pResource = reinterpret_cast<const DLGTEMPLATE*>(tmpl.data());
      pages[i].pszTitle = titles[i];
      pages[i].pfnDlgProc = pageProc;
      pages[i].lParam = i;
    }
    header.dwSize = sizeof header;
    header.dwFlags = PSH_PROPSHEETPAGE | flags;
    header.pszCaption = u"Options";
    header.nPages = 3;
    header.ppsp = pages;
  }
};

HWND currentPage(HWND sheet) { return HWND(uint32_t(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0))); }
void press(HWND sheet, int id) {
  SendMessageW(sheet, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(uint32_t(GetDlgItem(sheet, id))));
}

TEST(PropertySheet, ThreePagesApplyAndCancel) {
  kalo::wl::registerStandardControls();
  events.clear();
  std::fill(std::begin(refuseApply), std::end(refuseApply), 0);
  Pages p(PSH_MODELESS);
  HWND sheet = HWND(uint32_t(PropertySheetW(&p.header)));
  ASSERT_TRUE(IsWindow(sheet));
  // Only the first page is made and shown; its tab is current.
  EXPECT_EQ(events, (std::vector<Event>{{0, WM_INITDIALOG, 0}, {0, PSN_SETACTIVE, 0}}));
  HWND tab = HWND(uint32_t(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)));
  EXPECT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
  HWND apply = GetDlgItem(sheet, ID_APPLY_NOW);
  EXPECT_FALSE(IsWindowEnabled(apply));
  // Choosing the third tab asks the first page to let go, then makes and shows the third.
  events.clear();
  RECT r{};
  SendMessageW(tab, TCM_GETITEMRECT, 2, LPARAM(&r));
  cc::clickAt(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(events, (std::vector<Event>{{0, PSN_KILLACTIVE, 0}, {2, WM_INITDIALOG, 0}, {2, PSN_SETACTIVE, 0}}));
  HWND third = currentPage(sheet);
  EXPECT_TRUE(IsWindowVisible(third));
  // A change enables Apply; Apply asks the current page, applies the pages made, and disables it.
  SendMessageW(sheet, PSM_CHANGED, WPARAM(uint32_t(third)), 0);
  EXPECT_TRUE(IsWindowEnabled(apply));
  events.clear();
  press(sheet, ID_APPLY_NOW);
  EXPECT_EQ(events, (std::vector<Event>{{2, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, FALSE}, {2, PSN_APPLY, FALSE}}));
  EXPECT_FALSE(IsWindowEnabled(apply));
  // A page refusing OK keeps the sheet open on that page.
  refuseApply[0] = PSNRET_INVALID;
  events.clear();
  press(sheet, IDOK);
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(IsWindowVisible(sheet));
  EXPECT_NE(currentPage(sheet), HWND{});
  // Cancel asks the current page, resets every page made, and closes.
  events.clear();
  press(sheet, IDCANCEL);
  EXPECT_EQ(events, (std::vector<Event>{{0, PSN_QUERYCANCEL, 0}, {0, PSN_RESET, 0}, {2, PSN_RESET, 0}}));
  EXPECT_EQ(currentPage(sheet), HWND{});
  DestroyWindow(sheet);
}

TEST(PropertySheet, ModalSheetAnswersOkAndCancel) {
  kalo::wl::registerStandardControls();
  std::fill(std::begin(refuseApply), std::end(refuseApply), 0);
  events.clear();
  pressOnInit = PSBTN_OK;
  Pages p(0);
  EXPECT_EQ(PropertySheetW(&p.header), 1);
  EXPECT_EQ(events.back(), (Event{0, PSN_APPLY, TRUE}));
  events.clear();
  pressOnInit = PSBTN_CANCEL;
  EXPECT_EQ(PropertySheetW(&p.header), 0);
  EXPECT_EQ(events.back(), (Event{0, PSN_RESET, 0}));
  pressOnInit = 0;
  // Bad headers and pages fail without a window.
  PROPSHEETHEADERW bad = p.header;
  bad.nPages = 0;
  EXPECT_EQ(PropertySheetW(&bad), -1);
  EXPECT_EQ(PropertySheetW(nullptr), -1);
  bad = p.header;
  bad.dwFlags = 0;
  HPROPSHEETPAGE stale = CreatePropertySheetPageW(&p.pages[0]);
  ASSERT_NE(stale, nullptr);
  EXPECT_TRUE(DestroyPropertySheetPage(stale));
  EXPECT_FALSE(DestroyPropertySheetPage(stale));
  HPROPSHEETPAGE handles[3] = {stale, stale, stale};
  bad.phpage = handles;
  EXPECT_EQ(PropertySheetW(&bad), -1);
}

}  // namespace

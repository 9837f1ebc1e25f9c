#include "wl_ccmodel.h"
namespace kalo::wl {
void registerTabControl() {}
}
namespace kalo::wl { bool tabShowsPage(HWND, HWND, bool& isPage) { isPage = false; return true; } }

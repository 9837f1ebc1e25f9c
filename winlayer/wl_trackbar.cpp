#include "wl_ccmodel.h"
namespace kalo::wl {
void registerTrackbar() {}
}

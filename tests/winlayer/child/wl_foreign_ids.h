// The messages the cross-process hosting test and its host process exchange.
#pragma once
#include "kalo/winlayer.h"

enum : UINT {
  kHostHello = WM_USER + 40,  // sent by the host: wParam its top-level window, lParam its pane
  kHostGrow,                  // sent to the pane: size its hosted item to wParam × lParam
};

// The messages the cross-process tests and their second process exchange.
#pragma once
#include "kalo/winlayer.h"

enum : UINT {
  kHello = WM_USER + 1,  // sent by the child: wParam its view of our pid, lParam its window
  kAdd,
  kEcho,
  kEchoed,
  kCross,
  kCrossed,
  kDie,
  kSlow,
  kHeard,
};
inline constexpr const char16_t* kBroadcastName = u"Kalo Remote Test Broadcast";

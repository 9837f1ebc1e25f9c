// What every editor frame of the session manager does alike, whatever it edits: the answers of
// its shared variable and the close requests. An editor's frame procedure passes each message
// here first and handles it itself only when this declines.
#pragma once
#include <kalo/winlayer.h>

// true when the message was handled, with its result in out.
bool EditorFrameShared(HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT* out);

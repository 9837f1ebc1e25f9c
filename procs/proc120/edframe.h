// What every editor frame of the session manager does alike, whatever it edits: the answers of
// its shared variable and the close requests, and the opening of a new frame for a name, up to
// the object's value. An editor's frame procedure passes each message here first and handles it
// itself only when this declines.
#pragma once
#include <kalo/panekit.h>
#include <kalo/winlayer.h>

#include <string>

#include "sessdebug.h"

// true when the message was handled, with its result in out.
bool EditorFrameShared(HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT* out);

namespace proc120 {

// A new editor frame offered as the editor variable, and the object's value it asked for.
struct EditorFetch {
  HWND status{};  // where failures are told
  HWND var{}, frame{};
  std::string bytes;  // the answer; the result below points into it
  Answer answer;

  // Tells the text (when there is one) and retracts the variable, which closes the frame: rc.
  int fail(int rc, const std::u16string& text, int beep) const;
};

// Offers the editor variable with a frame made from data (when made is given, the frame must
// also pass it), waits for the interpreter to accept it and asks for the name's value. 0 with
// the answer in out; else what the opening returns, the failure told and the variable retracted:
// -1 when the interpreter refused the name, -2 for any other failure. frameAfterFetch: a frame
// closed while its value was asked for fails the opening.
int FetchForNewEditor(HWND status, HWND sessionVar, FrameData& data, const std::u16string& name,
                      bool (*made)(HWND frame), bool frameAfterFetch, EditorFetch* out);

}  // namespace proc120

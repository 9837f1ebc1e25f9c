// What every editor frame of the session manager does alike, whatever it edits: the answers of
// its shared variable and the close requests, and the opening of a new frame for a name, up to
// the object's value. An editor's frame procedure passes each message here first and handles it
// itself only when this declines.
#pragma once
#include <kalo/panekit.h>
#include <kalo/winlayer.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// The editor a frame's WM_CREATE makes for itself: the opener names it in its frame data's
// client parameter.
template <class E>
E* NewEditorFor(HWND frame, LPARAM createParams) {
  auto* cs = reinterpret_cast<CREATESTRUCTW*>(createParams);
  auto* data = cs ? static_cast<FrameData*>(cs->lpCreateParams) : nullptr;
  auto* e = new E;
  e->frame = frame;
  if (data && data->clientParam) e->name = *reinterpret_cast<const std::u16string*>(data->clientParam);
  return e;
}

// The open editors of one kind, by their frames.
template <class E>
using EditorMap = std::map<uint32_t, E*>;
template <class E>
E* EditorOfFrame(const EditorMap<E>& all, HWND frame) {
  auto it = all.find(uint32_t(frame));
  return it == all.end() ? nullptr : it->second;
}
template <class E>
std::vector<HWND> EditorFrames(const EditorMap<E>& all) {
  std::vector<HWND> out;
  for (auto& [k, e] : all) out.push_back(e->frame);
  return out;
}
// The frame of the editor open on the name, or null.
template <class E>
HWND EditorNamed(const EditorMap<E>& all, std::u16string_view name) {
  for (auto& [k, e] : all)
    if (e->name == name) return e->frame;
  return HWND{};
}

// The processor number of the session's partner, 0 without one.
int32_t SessionPartner();
// An editor's options, one 32-bit word each, in a subsection of the session manager's section.
uint32_t ReadEditorWord(const char* sub, const char* name, uint32_t dflt);
void SaveEditorWord(const char* sub, const char* name, uint32_t v);
// The frame's rectangle kept with them; a stored one smaller than least is no placement to
// trust, and the frame gets dflt at the usual corner.
void SaveFrameRect(HWND frame, const char* sub);
void RestoreFrameRect(HWND frame, const char* sub, SIZE least, SIZE dflt);
// The check mark of a command on the frame's menu.
void CheckMenuCommand(HWND frame, UINT item, bool on);
bool MenuCommandChecked(HWND frame, UINT item);

}  // namespace proc120

// What the DDE client and server objects share: the bounded wait for a peer's answer, data in
// and out of the records' formats, shared blocks, atom names, the check that a peer belongs to
// this user, and the choice of object and property handlers for the DDE classes.
#include "dde.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace p145 {

// The count is cleared by a window procedure that DispatchMessageW runs, so the loop reads it
// again after each dispatch. A null frame or peer is simply not checked.
bool PumpDde(HWND frame, HWND peer, const int* waiting) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDdeWaitMs);
  while (*waiting) {
    if (H32(frame) && !IsWindow(frame)) return false;
    MSG m;
    bool any = false;
    // Only the DDE range is removed, so input and paint messages stay queued for the program's own
    // loop.
    while (*waiting && PeekMessageW(&m, HWND{}, WM_DDE_FIRST, WM_DDE_LAST, PM_REMOVE)) {
      DispatchMessageW(&m);
      any = true;
    }
    // Tested before the peer's window, so a server that answers and then closes at once still
    // counts as having answered.
    if (!*waiting) break;
    // A peer that ended without a word: its windows are gone.
    if (H32(peer) && !IsWindow(peer)) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps at most 50 ms, so a vanished window or the deadline is noticed even when no message
    // comes.
    if (!any) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  return true;
}

// The first RenderData call has no buffer and only asks for the size (1 is expected), the second
// fills the buffer (0 is expected). On failure *out is left as it was.
bool RenderToCdr(UINT format, const uint8_t* data, uint32_t length, Cdr* out) {
  uint32_t size = 0;
  if (RenderData(format, data, length, FormatKALOCdr, nullptr, &size) != 1 || size < sizeof(CdrHeader)) return false;
  Cdr c(size);
  if (RenderData(format, data, length, FormatKALOCdr, c.data(), &size) != 0) return false;
  *out = std::move(c);
  return true;
}

// Here 0 is accepted from the sizing call too, and a size of 0 gives an empty result. The second
// call may report a smaller size, to which the vector is cut.
bool RenderFromCdr(const CdrHeader* value, UINT format, std::vector<uint8_t>* out) {
  uint32_t size = 0;
  int rc = RenderData(FormatKALOCdr, value, value->size, format, nullptr, &size);
  if (rc != 1 && rc != 0) return false;
  if (size == 0) return out->clear(), true;
  out->assign(size, 0);
  return RenderData(FormatKALOCdr, value, value->size, format, out->data(), &size) == 0 && (out->resize(size), true);
}

// The block is 4 bytes of header, the data and one byte more: 3 data bytes ask for 8. A reader
// subtracts 5 again to find the length. The caller owns the handle until a peer takes it.
HGLOBAL NewDdeBlock(uint16_t flags, UINT format, const std::vector<uint8_t>& data) {
  HGLOBAL h = GlobalAlloc(GMEM_DDESHARE, 4 + data.size() + 1);
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  if (!p) {
    if (h) GlobalFree(h);
    return nullptr;
  }
  auto fmt = uint16_t(format);
  memcpy(p, &flags, 2);
  memcpy(p + 2, &fmt, 2);
  if (!data.empty()) memcpy(p + 4, data.data(), data.size());
  GlobalUnlock(h);
  return h;
}

// Atom 0 gives an empty string, and a character above 255 becomes a question mark.
std::string AtomText(ATOM a) {
  char16_t buf[256] = {};
  UINT n = a ? GlobalGetAtomNameW(a, reinterpret_cast<LPWSTR>(buf), 256) : 0;
  std::string s;
  for (UINT i = 0; i < n; ++i) s += buf[i] < 256 ? char(buf[i]) : '?';
  return s;
}

// The byte is widened unsigned, so 0xE9 becomes U+00E9. Empty text gives atom 0, which stands for
// any application or topic in an initiate. A nonzero atom holds a reference that someone must
// delete.
ATOM AddAtomText(const std::string& text) {
  std::u16string w;
  for (char ch : text) w += char16_t(uint8_t(ch));
  return w.empty() ? ATOM(0) : GlobalAddAtomW(reinterpret_cast<LPCWSTR>(w.c_str()));
}

bool SameUserWindow(HWND w) {
  DWORD pid = 0;
  if (!H32(w) || !GetWindowThreadProcessId(w, &pid) || pid == 0) return false;
  if (pid == DWORD(getpid())) return true;
  struct stat st;
  return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == getuid();
}

// Three things are needed: event data registered for the code, a variable window, and the queueing
// property on it.
bool DeliverObjectEvent(HWND w, uint32_t code, UINT m, WPARAM wp, LPARAM lp) {
  HWND var = VarOf(w);
  const CdrHeader* data = ObjectEventData(w, code);
  if (!data || !H32(var) || !GetPropA(var, kQueueing)) return false;
  return DeliverEvent(w, w, m, wp, lp, data, 0) != 0;
}

int32_t CreateDdeObject(ApiCall& c, const std::string& kind) {
  HWND w{};
  if (kind == "DDE DATA") w = CreateDdeClient(c, true);
  else if (kind == "DDE COMMAND") w = CreateDdeClient(c, false);
  else if (kind == "DDE SERVER") w = CreateDdeServerObject(c, 261);
  else if (kind == "DDE TOPIC") w = CreateDdeServerObject(c, 262);
  else if (kind == "DDE ITEM") w = CreateDdeServerObject(c, 263);
  return int32_t(H32(w));
}

Handlers ResolveDdeProperty(HWND w, int cls, int code) {
  return cls == 259 || cls == 260 ? ResolveDdeClientProperty(w, cls, code) : ResolveDdeServerProperty(w, cls, code);
}

}  // namespace p145

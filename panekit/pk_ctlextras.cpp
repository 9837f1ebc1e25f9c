// Dropped files and dialog clipping for subclassed controls. HandleDropFiles keeps the names of
// the last drop on the control as a nested CDR in the APL code page ("KALO Property - Dropped
// Files", owned by the control) and tells the dialog; a name the code page cannot hold is left
// out and named in a message, never passed on mangled. ExcludeChildClipProc keeps a dialog's
// paint off the children that draw their own area.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/panekit.h"

namespace {

const char* const kDropped = "KALO Property - Dropped Files";
constexpr UINT kFilesDropped = 1046;

enum Kind : int { kCheck = 1, kCombo = 2, kDate = 4, kGroup = 16, kRadio = 24, kSpin = 28, kText = 30, kTime = 31 };

// A nested CDR vector of one-byte character vectors; null when no memory.
void* nestedCdr(const std::vector<std::string>& items) {
  uint32_t k = uint32_t(items.size());
  uint32_t head = round16(16 + 4 + 4 * std::max(k, 1u));
  size_t total = head;
  for (const auto& s : items) total += round16(uint32_t(16 + 4 + s.size()));
  if (total > 0x7FFFFFF0u) return nullptr;
  auto* p = static_cast<uint8_t*>(calloc(1, total));
  if (!p) return nullptr;
  auto* h = reinterpret_cast<CdrHeader*>(p);
  CdrPutHeader(h, uint32_t(total), k, CDR_NESTED, 1);
  CdrDims(h)[0] = k;
  auto* offsets = static_cast<uint32_t*>(CdrData(h));
  uint32_t at = head;
  for (uint32_t i = 0; i < k; ++i) {
    const std::string& s = items[i];
    uint32_t size = round16(uint32_t(16 + 4 + s.size()));
    offsets[i] = at;
    auto* sub = reinterpret_cast<CdrHeader*>(p + at);
    CdrPutHeader(sub, size, uint32_t(s.size()), CDR_CHAR1, 1);
    CdrDims(sub)[0] = uint32_t(s.size());
    std::memcpy(CdrData(sub), s.data(), s.size());
    at += size;
  }
  return p;
}

}  // namespace

extern "C" {

void HandleDropFiles(HWND control, HDROP drop) {
  std::vector<std::string> names;
  std::u16string refused;
  UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < n; ++i) {
    std::u16string wide(DragQueryFileW(drop, i, nullptr, 0) + 1, u'\0');
    wide.resize(DragQueryFileW(drop, i, wide.data(), UINT(wide.size())));
    std::string bytes(wide.size(), '\0');
    if (UnicodeToApl(reinterpret_cast<uint8_t*>(bytes.data()), reinterpret_cast<const uint16_t*>(wide.data()),
                     uint32_t(wide.size()))) {
      refused += u"\n" + wide;
      continue;
    }
    names.push_back(std::move(bytes));
  }
  void* cdr = names.empty() ? nullptr : nestedCdr(names);
  if (cdr) {
    free(RemovePropA(control, kDropped));
    if (!SetPropA(control, kDropped, cdr)) free(std::exchange(cdr, nullptr));
  }
  DragFinish(drop);
  if (cdr) {
    NMHDR h{control, UINT_PTR(GetDlgCtrlID(control)), kFilesDropped};
    HWND to = GetPropA(control, "KALO Property - Dialog") ? control : GetParent(control);
    SendMessageW(to, WM_NOTIFY, WPARAM(h.idFrom), LPARAM(&h));
  }
  if (!refused.empty()) {
    std::u16string text =
        u"These dropped files were not taken: their names hold characters that APL text cannot hold." + refused;
    MessageBoxW(GetAncestor(control, GA_ROOT), text.c_str(), u"KALO Dropped Files", MB_OK | MB_ICONWARNING);
  }
}

BOOL ExcludeChildClipProc(HWND child, LPARAM l) {
  auto* q = reinterpret_cast<const ExcludeClip*>(l);
  if (!q || GetParent(child) != q->window || !IsWindowVisible(child)) return TRUE;
  int kind = GetWindowType(child);
  DWORD style = DWORD(GetWindowLongPtrW(child, GWL_STYLE));
  if ((kind == kCombo && (style & 3) == CBS_SIMPLE) || kind == kDate || kind == kGroup || kind == kSpin ||
      kind == kTime || GetPropA(child, "KALO Property - No Ignore"))
    return TRUE;
  if (q->keepLabels && (kind == kCheck || kind == kRadio || kind == kText)) return TRUE;
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(HWND{}, q->window, reinterpret_cast<POINT*>(&r), 2);
  ExcludeClipRect(q->dc, r.left, r.top, r.right, r.bottom);
  return TRUE;
}

}  // extern "C"

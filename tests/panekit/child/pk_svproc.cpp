// A windowing test processor on the runtime's shared-variable frame. Each accepted variable
// gets a frame of our class; the frame logs what it sees to $PK_SVLOG and answers every value
// with an integer vector: the value's byte size, element count, type, rank and the number of
// values seen so far. The value 'offer' makes the program offer a variable R of its own;
// 'dialog' opens a modal dialog that the next value on another variable ends, and its answer
// then carries the dialog's result as its last number; 'box' does the same with a message box of
// the layer, which the next value on another variable closes (OK). Once its last variable is gone the
// program ends. Every value is peeked at before it is referenced; the first also logs the
// partner's processor number and the variable's access state.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/panekit.h"

namespace {

int g_running = 1;
int g_values = 0;
int g_frames = 0;
HWND g_dialog{};
HWND g_dialogVar{};
bool g_boxOpen = false;
FrameData g_data{};

void logLine(const std::string& s) {
  const char* path = getenv("PK_SVLOG");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s\n", s.c_str());
  fclose(f);
}

std::string hex(const void* p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(p)[i]);
    out += b;
  }
  return out;
}

void answer(HWND var, std::vector<int32_t> v) {
  uint32_t size = (16 + 4 + 4 * uint32_t(v.size()) + 15) & ~15u;
  std::vector<uint8_t> cdr(size, 0);
  FillCdrHeader(cdr.data(), size, uint32_t(v.size()), CDR_INT, 1);
  std::memcpy(cdr.data() + 20, v.data(), 4 * v.size());
  int rc = SpecifyVariable(var, cdr.data());
  logLine("answered " + std::string(QueryVariableName(var)) + " rc " + std::to_string(rc));
}

INT_PTR dialogProc(HWND dlg, UINT m, WPARAM, LPARAM) {
  if (m == WM_INITDIALOG) {
    g_dialog = dlg;
    return TRUE;
  }
  return FALSE;
}

std::vector<uint8_t> dialogTemplate() {
  std::vector<uint8_t> b;
  auto word = [&](unsigned w) {
    b.push_back(uint8_t(w));
    b.push_back(uint8_t(w >> 8));
  };
  auto dword = [&](DWORD d) {
    word(d & 0xFFFF);
    word(d >> 16);
  };
  dword(WS_POPUP | DS_SETFONT);
  dword(0);
  word(0), word(0), word(0), word(100), word(40);
  word(0), word(0), word(0);
  word(8);
  for (char16_t c : std::u16string(u"DejaVu Sans")) word(c);
  word(0);
  return b;
}

LRESULT frameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      auto* data = static_cast<FrameData*>(cs->lpCreateParams);
      HWND var{data->svObject};
      ++g_frames;
      logLine("frame " + std::string(QueryVariableName(var)));
      return 0;
    }
    case WM_SVOFFERACCEPTED: {
      HWND var{uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, "KALO Property - SvObject handle")))};
      logLine("accepted " + std::string(QueryVariableName(var)));
      return 0;
    }
    case WM_SVPARTNERSPEC: {
      HWND var{uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, "KALO Property - SvObject handle")))};
      if (g_values == 0)
        logLine("partner " + std::to_string(QueryPartner(var)) + " state " + std::to_string(QueryVariableState(var)));
      // A peek first: the copy has a zero byte behind it, and the value stays to be referenced.
      if (auto* p = static_cast<const CdrHeader*>(PeekVariable(var)))
        logLine("peek " + hex(p, p->size) + " then " + std::to_string(reinterpret_cast<const uint8_t*>(p)[p->size]));
      auto* v = static_cast<const CdrHeader*>(ReferenceVariable(var));
      ++g_values;
      std::string name = QueryVariableName(var);
      if (!v) {
        logLine("spec " + name + " none");
        return 0;
      }
      logLine("spec " + name + " " + hex(v, v->size));
      std::vector<int32_t> reply{int32_t(v->size), int32_t(v->count), v->type, v->rank, g_values};
      std::string text;
      for (uint32_t i = 0; (v->type == CDR_CHAR1 || v->type == CDR_CHAR4) && i < v->count && i < 16; ++i)
        text += v->type == CDR_CHAR1 ? char(static_cast<const uint8_t*>(CdrDataC(v))[i])
                                     : char(static_cast<const uint32_t*>(CdrDataC(v))[i]);
      if (text == "offer") {
        HWND r = OfferVariable(var, "R", WS_OVERLAPPED, 0, u"PK Test Frame", &g_data);
        logLine(std::string("offered R ") + (uint32_t(r) ? "ok" : "failed"));
      }
      bool isDialog = text == "dialog";
      if (isDialog && !uint32_t(g_dialog)) {
        g_dialogVar = var;
        std::vector<uint8_t> t = dialogTemplate();
        kalo::wl::addDialogResource(nullptr, u"PKTEST", t.data(), t.size());
        logLine("dialog open");
        INT_PTR r = RunModalDialog(nullptr, u"PKTEST", HWND{}, dialogProc, 0, 1);
        g_dialog = HWND{};
        logLine("dialog ended " + std::to_string(r));
        reply.back() = int32_t(r);
        answer(var, reply);
        return 0;
      }
      if (text == "box" && !g_boxOpen) {
        g_boxOpen = true;
        logLine("box open");
        int r = MessageBoxW(HWND{}, u"Waiting for a value", u"PK Test", MB_OKCANCEL);
        g_boxOpen = false;
        logLine("box ended " + std::to_string(r));
        reply.back() = r;
        answer(var, reply);
        return 0;
      }
      answer(var, reply);
      if (uint32_t(g_dialog)) AplEndDialog(g_dialog, 5);
      if (g_boxOpen) PostMessageW(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return 0;
    }
    case WM_DESTROY:
      if (--g_frames == 0) {
        g_running = 0;
        if (HWND pw = ProcessorWindow(); uint32_t(pw)) PostMessageW(pw, WM_NULL, 0, 0);
      }
      return 0;
    default: return DefWindowProcW(w, m, wp, lp);
  }
}

}  // namespace

int main() {
  alarm(120);  // never outlive a test that lost track of us
  kalo::wl::init(kalo::wl::Backend::headless);
  if (InitializeProcess() || InitializeThread()) return 2;
  kalo::wl::registerStandardControls();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = frameProc;
  wc.lpszClassName = u"PK Test Frame";
  RegisterClassExW(&wc);
  logLine("started");
  int rc = WinServer(&g_running, WS_OVERLAPPED, 0, u"PK Test Frame", &g_data);
  logLine("ended " + std::to_string(rc));
  ReleaseThread();
  ReleaseProcess();
  return rc == 0 ? 0 : 1;
}

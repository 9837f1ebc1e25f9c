// The runtime's window classes, registered in a fixed order with 4 bytes of window words each.
// A class whose procedure a program supplies gets a stand-in that forwards to the procedure
// installed under its name. Registering is idempotent: a class already there with our procedure
// counts as done, so a call after a failure registers only what is missing; a class of the same
// name with another procedure is a failure.
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "kalo/panekit.h"

namespace kalo::pk {
void registerObjectClasses();
}

namespace {

// Procedures that programs install; each has its own stand-in.
enum Slot : int {
  kFrameProc,
  kRichEditParentProc,
  kTextProc,
  kMleProc,
  kAssistProc,
  kDlgEditProc,
  kGraphicProc,
  kGridProc,
  kContextHelpProc,
  kMenuProc,
  kSpinButtonProc,
  kSlots,
  kNone = -1,    // a procedure of this library
  kObjects = -2  // the shared-variable object classes, registered where their procedures live
};
const char* const kSlotNames[kSlots] = {"FrameProc",       "RichEditParentProc", "TextProc",      "MleProc",
                                        "AssistProc",      "DlgEditProc",        "GraphicProc",   "GridProc",
                                        "ContextHelpProc", "MenuProc",           "SpinButtonProc"};
std::atomic<WNDPROC> installed[kSlots];

template <int N>
LRESULT standIn(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  WNDPROC p = installed[N].load(std::memory_order_acquire);
  return p ? p(w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}
template <int... N>
constexpr auto standIns(std::integer_sequence<int, N...>) {
  return std::array<WNDPROC, sizeof...(N)>{standIn<N>...};
}
const auto kStandIns = standIns(std::make_integer_sequence<int, kSlots>{});

enum Background { kNoBrush, kWhite, kGrey, kRed, kBlue };

struct ClassRow {
  const char* name;
  bool unicode;
  UINT style;
  int slot;
  WNDPROC own;  // when slot is kNone
  bool arrow;
  Background background;
  const char* failure;  // traced when the registration fails
  int code;             // returned then; 0: the failure is ignored
};

constexpr UINT kResize = CS_HREDRAW | CS_VREDRAW;

const ClassRow kAplClasses[] = {
    {"KALO VE 207 Class", true, kResize, kNone, FrameProc, true, kNoBrush, "RegisterClass FrameProc failed", 1},
    {"RichEdit Parent Class", true, kResize, kRichEditParentProc, nullptr, true, kNoBrush,
     "RegisterClass RICHEDIT_PARENT_CLASS failed", 1},
    {"KALO Frame Class", true, kResize, kNone, FrameProc, true, kNoBrush, "RegisterClass FrameProc failed", 1},
    {"KALO File Editor Class", true, kResize | CS_GLOBALCLASS, kNone, FrameProc, true, kNoBrush,
     "RegisterClass FrameProc failed", 1},
    {"KALO Object Editor Class", true, kResize | CS_GLOBALCLASS, kNone, FrameProc, true, kNoBrush,
     "RegisterClassW FrameProc failed", 1},
    {"KALO Text Class", false, kResize | CS_GLOBALCLASS, kTextProc, nullptr, true, kNoBrush,
     "RegisterClass TextProc failed", 1},
    {"KALO Mle Class", true, kResize | CS_DBLCLKS | CS_GLOBALCLASS, kMleProc, nullptr, false, kWhite,
     "RegisterClass MleProc failed", 1},
    {"KALO Assist Class", false, kResize | CS_DBLCLKS, kAssistProc, nullptr, true, kGrey,
     "RegisterClass MleProc failed", 1},
    {"KALO Dialog Editor Class", false, kResize | CS_GLOBALCLASS, kDlgEditProc, nullptr, true, kNoBrush,
     "RegisterClass DlgEditProc failed", -1},
    {"KALO Graphic Class Unicode", true, kResize | CS_DBLCLKS | CS_OWNDC | CS_GLOBALCLASS, kGraphicProc, nullptr, false,
     kNoBrush, "RegisterClass GraphicProc failed", 1},
    {"KALO Auxiliary Processor Object Class", false, 0, kObjects, nullptr, false, kNoBrush,
     "RegisterClass ProcessorObjectProc failed", 1},
    {"KALO Shared Variable Object Class", false, 0, kObjects, nullptr, false, kNoBrush,
     "RegisterClass VariableObjectProc failed", 1},
    {"KALO Grid Class1", false, CS_DBLCLKS | CS_GLOBALCLASS, kGridProc, nullptr, false, kNoBrush,
     "RegisterClass GridProc failed", -1},
    {"KALO Grid Unicode Class1", true, CS_DBLCLKS | CS_GLOBALCLASS, kGridProc, nullptr, false, kNoBrush, nullptr, 0},
};

const ClassRow kKeyboardClasses[] = {
    {"KALO Context Help Class", false, kResize | CS_GLOBALCLASS, kNone, ContextHelpProc, false, kNoBrush,
     "RegisterClass ContextHelpProc failed", -1},
    {"KALO Context Help Unicode Class", true, kResize | CS_GLOBALCLASS, kNone, ContextHelpProc, false, kNoBrush,
     nullptr, 0},
    {"KALO Menu Class", false, kResize | CS_GLOBALCLASS, kNone, MenuProc, false, kRed, "RegisterClass MenuProc failed",
     1},
    {"KALO User Defined Class", false, kResize | CS_GLOBALCLASS, kNone, UserDefinedProc, false, kBlue,
     "RegisterClass UserDefinedProc failed", 1},
    {"KALO Custom Class", false, kResize | CS_OWNDC | CS_GLOBALCLASS, kNone, CustomProc, false, kBlue,
     "RegisterClass CustomProc failed", 1},
    {"KALO Custom Unicode Class", true, kResize | CS_OWNDC | CS_GLOBALCLASS, kNone, CustomProc, false, kBlue, nullptr,
     0},
    {"KALO Spin Button Class", false, kResize | CS_GLOBALCLASS, kNone, SpinButtonProc, false, kBlue,
     "RegisterClass SpinButtonProc failed", 1},
    {"KALO Spin Button Unicode Class", true, kResize | CS_GLOBALCLASS, kNone, SpinButtonProc, false, kBlue, nullptr, 0},
};

// Solid brushes live as long as the process: windows of the classes may outlive a registration.
HBRUSH brush(Background b) {
  static HBRUSH red = CreateSolidBrush(0x0000FF), blue = CreateSolidBrush(0xFF0000);
  switch (b) {
    case kWhite: return HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH)));
    case kGrey: return HBRUSH(uint32_t(GetStockObject(LTGRAY_BRUSH)));
    case kRed: return red;
    case kBlue: return blue;
    case kNoBrush: break;
  }
  return HBRUSH{};
}

std::u16string wide(const char* s) { return std::u16string(s, s + strlen(s)); }

bool registerRow(const ClassRow& row) {
  std::u16string name = wide(row.name);
  WNDCLASSEXW have{};
  bool exists = GetClassInfoExW(CodeDllInstance, name.c_str(), &have);
  if (row.slot == kObjects) {
    if (!exists) kalo::pk::registerObjectClasses();
    return GetClassInfoExW(CodeDllInstance, name.c_str(), &have);
  }
  WNDPROC proc = row.slot == kNone ? row.own : kStandIns[size_t(row.slot)];
  if (exists) return have.lpfnWndProc == proc;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = row.style;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = 4;
  wc.hInstance = CodeDllInstance;
  wc.hCursor = row.arrow ? LoadCursorW(nullptr, IDC_ARROW) : nullptr;
  wc.hbrBackground = brush(row.background);
  if (row.unicode) {
    wc.lpszClassName = name.c_str();
    return RegisterClassExW(&wc) != 0;
  }
  WNDCLASSEXA wa{};
  std::memcpy(&wa, &wc, sizeof wa);
  wa.lpszClassName = row.name;
  wa.lpszMenuName = nullptr;
  return RegisterClassExA(&wa) != 0;
}

template <size_t N>
int registerRows(const ClassRow (&rows)[N]) {
  for (const auto& row : rows)
    if (!registerRow(row) && row.code) {
      aplprintf("%s", row.failure);
      return row.code;
    }
  return 0;
}

template <size_t N>
void unregisterRows(const ClassRow (&rows)[N]) {
  for (const auto& row : rows) {
    if (row.slot == kObjects) continue;  // registered once for the process by their owner
    std::u16string name = wide(row.name);
    UnregisterClassW(name.c_str(), CodeDllInstance);
  }
}

std::mutex registering;
bool aplRegistered = false;

}  // namespace

extern "C" {

int RegisterAplClasses() {
  std::lock_guard lk(registering);
  if (aplRegistered) return 0;
  if (int rc = registerRows(kAplClasses)) return rc;
  // Marked only when the keyboard classes are there too, so that a retry also finishes those.
  int rc = RegisterKeyboardClasses();
  aplRegistered = rc == 0;
  return rc;
}

int UnregisterAplClasses() {
  std::lock_guard lk(registering);
  unregisterRows(kAplClasses);
  aplRegistered = false;
  return UnregisterKeyboardClasses();
}

int RegisterKeyboardClasses() {
  kalo::wl::registerStandardControls();
  return registerRows(kKeyboardClasses);
}

int UnregisterKeyboardClasses() {
  unregisterRows(kKeyboardClasses);
  return 0;
}

WNDPROC SetAplClassProc(const char* procName, WNDPROC proc) {
  if (!procName) return nullptr;
  // The frames' procedure is the runtime's own; a program's "FrameProc" subclasses the frames
  // whose data names no procedure of their own.
  if (strcmp(procName, kSlotNames[kFrameProc]) == 0) SetDefaultFrameSubclass(proc);
  for (int i = 0; i < kSlots; ++i)
    if (strcmp(procName, kSlotNames[i]) == 0) return installed[i].exchange(proc, std::memory_order_acq_rel);
  return nullptr;
}

}  // extern "C"

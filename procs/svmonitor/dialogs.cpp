// The monitor's dialogs: the TCP/IP port, the shared memory's status, the processors with their
// variables, and a variable's value. Every block is read as a copy taken under the processor's
// lock, so a dialog left open never shows a block half changed, and an entry whose block has gone
// since shows nothing rather than another block's fields.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/panekit.h>
#include <kalo/wl_commctrl.h>
#include <kalo/wl_resource.h>

#include "monitor.h"
#include "svmonitor.h"

namespace svmon {

namespace {

// Marks a window as one of the monitor's dialogs. The main loop in window.cpp looks for this
// property on the top window before it offers a key to IsDialogMessageW, so the text must stay the
// same there and in print.cpp. The value 1 stored under it only has to differ from null.
constexpr const char* kDialogProp = "KALO Property - Dialog";
constexpr const char* kTitle = "KALO SVP Monitor Message";
// 4096 bytes, the 256 lines of 16 bytes that a dump may have, so that no more of a large value is
// copied than can be shown.
constexpr size_t kDumpLimit = 256 * 16;

void setText(HWND d, int id, const std::string& text) { SetDlgItemTextA(d, id, text.c_str()); }
void setNumber(HWND d, int id, long long v) { setText(d, id, std::to_string(v)); }
const char* truth(bool b) { return b ? "TRUE" : "FALSE"; }

// Upper case without prefix or leading zeros: 255 gives "FF" and 0 gives "0". Eight digits and the
// terminator are the most a 32-bit value needs.
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

// Writes the low `bits` bits, highest first, and drops those above: 5 in four bits gives "0101",
// 0x13 gives "0011". `bits` may not exceed 32, the width of the value shifted.
std::string binary(uint32_t v, int bits) {
  std::string s;
  for (int i = bits - 1; i >= 0; --i) s += (v >> i) & 1 ? '1' : '0';
  return s;
}

// What every dialog of the monitor does alike: dialog keys, help, and the close box as Cancel.
bool common(HWND d, UINT m, WPARAM wp, int help) {
  // True means the message is dealt with. WM_INITDIALOG answers false although the property has
  // been set, because the dialog procedures turn that message into TRUE themselves.
  switch (m) {
    case WM_INITDIALOG: SetPropA(d, kDialogProp, HANDLE(uintptr_t(1))); return false;
    case WM_DESTROY: RemovePropA(d, kDialogProp); return false;
    case WM_HELP:
      if (help) ShowDialogHelp(d, uintptr_t(help));
      return true;
    case WM_COMMAND:
      if (LOWORD(wp) == IDHELP && help) {
        ShowDialogHelp(d, uintptr_t(help));
        return true;
      }
      if (LOWORD(wp) == IDCANCEL) {
        // The result 0 is what PortDialog's caller reads as Cancel, which is one reason why the
        // port dialog refuses port 0.
        EndDialog(d, 0);
        return true;
      }
      return false;
    default: return false;
  }
}

INT_PTR modal(HWND owner, int id, DLGPROC proc, LPARAM lp) {
  // Returns only when the dialog has ended, with the value given to EndDialog. Callers rely on
  // this when they pass the address of a local variable in lp.
  return DialogBoxParamW(ResourceDllInstance, MAKEINTRESOURCEW(id), owner, proc, lp);
}

// ---- The port -----------------------------------------------------------------------------------
INT_PTR PortDialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  // lp carries the port itself here, not a pointer.
  if (m == WM_INITDIALOG) setNumber(d, 1001, long(lp));
  if (m == WM_COMMAND && LOWORD(wp) == IDOK) {
    char text[32]{};
    GetDlgItemTextA(d, 1001, text, sizeof text);
    char* end = nullptr;
    unsigned long port = std::strtoul(text, &end, 10);
    // strtoul alone would skip blanks and take a sign, so the first character must be a digit. The
    // end test refuses "80x", and the upper bound refuses 70000 as well as the largest value
    // strtoul returns on overflow. What passes fits the anchor's 16-bit port.
    if (text[0] >= '0' && text[0] <= '9' && end && *end == 0 && port > 0 && port <= 65535) {
      EndDialog(d, INT_PTR(port));
    } else {
      MessageBoxA(d, "The port number must be a positive integer.", kTitle, MB_OK | MB_ICONEXCLAMATION);
      // The dialog stays open with the entry as typed, ready to be corrected.
      SetFocus(GetDlgItem(d, 1001));
    }
    return TRUE;
  }
  // Every dialog procedure here ends this way. TRUE for WM_INITDIALOG lets the system put the
  // focus on the first control.
  return common(d, m, wp, 7) ? TRUE : m == WM_INITDIALOG;
}

// ---- The memory status ----------------------------------------------------------------------------
INT_PTR MemoryStatusDialogProc(HWND d, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_INITDIALOG) {
    // One call under one lock gives all seven numbers, so the counts belong to the same moment.
    MemoryStatus s = ReadMemoryStatus();
    setNumber(d, 1002, s.procs);
    setNumber(d, 1037, s.procLimit);
    setNumber(d, 1003, s.vars);
    setNumber(d, 1038, s.varLimit);
    setNumber(d, 1004, s.bytes);
    setNumber(d, 1039, s.byteLimit);
    setNumber(d, 1040, s.valueLimit);
  }
  return common(d, m, wp, 21) ? TRUE : m == WM_INITDIALOG;
}

// ---- One processor ----------------------------------------------------------------------------------
INT_PTR ProcessorInfoDialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    // The check box's command comes in a later message that does not carry the token, so it is
    // kept on the window. It is an offset and not a pointer: the block is looked up and checked
    // anew at each use.
    SetPropA(d, "KALO Property - Block", HANDLE(uintptr_t(uint32_t(lp))));
    svp::PCB p{};
    if (ReadProcessor(uint32_t(lp), &p)) {
      setNumber(d, 1010, p.id.proc);
      setNumber(d, 1011, p.id.parent);
      setNumber(d, 1012, p.id.pparent);
      uint32_t ip = p.id.addr;
      char addr[24] = "n.a";
      // The highest byte comes first: 0x7F000001 is shown as 127.0.0.1. Address 0 keeps the "n.a"
      // set above.
      if (ip) std::snprintf(addr, sizeof addr, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
      setText(d, 1013, addr);
      // The user id may fill its field without a terminator, so its length is bounded by the
      // field.
      setText(d, 1014, std::string(p.id.userid, strnlen(p.id.userid, sizeof p.id.userid)));
      setText(d, 1015, hex(p.evmask));
      setNumber(d, 1016, p.pid);
      setNumber(d, 1017, p.pending);
      // The cast shows the word as a signed number: 0xFFFFFFFF appears as -1.
      setNumber(d, 1018, int32_t(p.monword));
      setNumber(d, 1019, p.pidstamp);
      setText(d, 1020, truth(p.flags & svp::PCB_REMOTE));
      setText(d, 1021, truth(p.flags & svp::PCB_NOEVENTS));
      setText(d, 1022, truth(p.flags & svp::PCB_USER));
      CheckDlgButton(d, 1023, (p.flags & svp::PCB_NOTRACE) ? BST_UNCHECKED : BST_CHECKED);
    }
  }
  if (m == WM_COMMAND && LOWORD(wp) == 1023) {
    auto token = uint32_t(reinterpret_cast<uintptr_t>(GetPropA(d, "KALO Property - Block")));
    svp::PCB p{};
    // The box shows tracing on; the block keeps "no trace".
    bool wantTrace = IsDlgButtonChecked(d, 1023) == BST_CHECKED;
    // ToggleNoTrace can only flip the flag, so the block is read again and flipped just when it
    // contradicts the box. Box checked with the flag set is a contradiction and flips it; box
    // checked with the flag clear already agrees and changes nothing.
    if (ReadProcessor(token, &p) && wantTrace == ((p.flags & svp::PCB_NOTRACE) != 0)) ToggleNoTrace(token);
    return TRUE;
  }
  if (m == WM_DESTROY) RemovePropA(d, "KALO Property - Block");
  return common(d, m, wp, 27) ? TRUE : m == WM_INITDIALOG;
}

// ---- Variables ------------------------------------------------------------------------------------
struct VariablesData {
  uint32_t pcb;
  std::string processorText;
  // In the order of the list box, so that the selected index is also the index here. The list box
  // must not sort its strings.
  std::vector<VariableEntry> entries;
};

// A variable block has two sides, and the processor's token tells which of them to show, so both
// tokens travel together.
struct VariableChoice {
  uint32_t pcb, scb;
};

INT_PTR VariableInfoDialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    const auto* c = reinterpret_cast<const VariableChoice*>(lp);
    svp::SCB s{};
    int k = 0;
    // k receives the side that belongs to the chosen processor. What is read from sd is that
    // processor's view; what is read from s belongs to the variable as a whole.
    if (c && ReadVariable(c->scb, c->pcb, &s, &k)) {
      const svp::SCBSIDE& sd = s.side[k];
      setText(d, 1025, std::string(s.name, strnlen(s.name, sizeof s.name)));
      setText(d, 1026, hex(s.flags));
      setNumber(d, 1027, s.osn);
      setNumber(d, 1028, uint16_t(s.coupling));
      setNumber(d, 1029, s.vlen);
      setNumber(d, 1041, s.placesize);
      // Control numbers count only within their own dialog: 1015, 1019, 1020 and 1021 also occur
      // in the processor dialog, for other fields.
      setText(d, 1015, hex(sd.userword));
      setNumber(d, 1019, sd.pid);
      setText(d, 1020, binary(sd.acv, 4));
      setText(d, 1031, binary(uint16_t(sd.state), 4));
      setText(d, 1032, truth(sd.flags & 0x01));
      setText(d, 1033, truth(sd.flags & 0x02));
      setText(d, 1034, truth(sd.flags & 0x04));
      setText(d, 1021, truth(sd.flags & 0x10));
      setText(d, 1035, truth(sd.flags & 0x40));
    }
  }
  return common(d, m, wp, 30) ? TRUE : m == WM_INITDIALOG;
}

INT_PTR VariableValueDialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    const auto* c = reinterpret_cast<const VariableChoice*>(lp);
    std::vector<uint8_t> value;
    std::string dump = c && ReadValue(c->scb, kDumpLimit, &value) ? DumpValue(value.data(), value.size())
                                                                  : "Error obtaining data value\r\n";
    setText(d, 1036, dump);
    // The dump's columns line up only in a fixed-pitch face.
    LOGFONTW lf{};
    // A negative height asks for the height of the characters, a positive one would mean the whole
    // cell.
    lf.lfHeight = -12;
    lf.lfPitchAndFamily = FIXED_PITCH;
    const char16_t face[] = u"DejaVu Sans Mono";
    // std::end lies behind the literal's terminator, so the terminator is copied too: 17 units,
    // which fit the 32 of lfFaceName.
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    // WM_SETFONT does not hand the font over to the control. The handle is kept on the window so
    // that WM_DESTROY can delete it.
    SetPropA(d, "KALO Property - Font", HANDLE(uintptr_t(uint32_t(font))));
    SendDlgItemMessageW(d, 1036, WM_SETFONT, WPARAM(uint32_t(font)), TRUE);
  }
  // The handle comes back as a 32-bit number out of a pointer-sized property. A property that was
  // not set gives 0, and then nothing is deleted.
  if (m == WM_DESTROY)
    if (auto font = HFONT(uint32_t(reinterpret_cast<uintptr_t>(RemovePropA(d, "KALO Property - Font"))));
        uint32_t(font))
      DeleteObject(font);
  return common(d, m, wp, 29) ? TRUE : m == WM_INITDIALOG;
}

INT_PTR VariablesDialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  // Null for messages that come before WM_INITDIALOG has stored it. The object belongs to
  // ProcessorsDialogProc, so only the property is removed at the end, not the data.
  auto* v = static_cast<VariablesData*>(GetPropA(d, "KALO Property - Variables"));
  if (m == WM_INITDIALOG) {
    v = reinterpret_cast<VariablesData*>(lp);
    SetPropA(d, "KALO Property - Variables", v);
    SetWindowTextA(d, ("Variables - " + v->processorText).c_str());
    // Read once, at opening. The two buttons look their block up again, so an entry may outlive
    // its variable.
    v->entries = ListVariableBlocks(v->pcb);
    for (const VariableEntry& e : v->entries) SendDlgItemMessageA(d, 1007, LB_ADDSTRING, 0, LPARAM(e.name.c_str()));
    EnableWindow(GetDlgItem(d, 1006), FALSE);
    EnableWindow(GetDlgItem(d, 1024), FALSE);
  }
  if (m == WM_COMMAND && v) {
    // Without a selection the list box answers LB_ERR, which is -1. The range test turns that into
    // "nothing chosen" before the index is used.
    auto at = int(SendDlgItemMessageW(d, 1007, LB_GETCURSEL, 0, 0));
    bool chosen = at >= 0 && size_t(at) < v->entries.size();
    if (LOWORD(wp) == 1007 && HIWORD(wp) == LBN_SELCHANGE) {
      EnableWindow(GetDlgItem(d, 1006), chosen);
      EnableWindow(GetDlgItem(d, 1024), chosen);
      return TRUE;
    }
    if ((LOWORD(wp) == 1006 || LOWORD(wp) == 1024) && chosen) {
      // On the stack, which is enough because modal returns only after the dialog has read it.
      VariableChoice c{v->pcb, v->entries[size_t(at)].token};
      if (LOWORD(wp) == 1006) modal(d, 1064, VariableInfoDialogProc, LPARAM(&c));
      else modal(d, 1063, VariableValueDialogProc, LPARAM(&c));
      return TRUE;
    }
  }
  if (m == WM_DESTROY) RemovePropA(d, "KALO Property - Variables");
  return common(d, m, wp, 31) ? TRUE : m == WM_INITDIALOG;
}

// ---- Processors -----------------------------------------------------------------------------------
struct ProcessorsData {
  // Entry i is line i of the list box. fillProcessors rebuilds the lines from here after each
  // change to keep it so.
  std::vector<ProcessorEntry> entries;
};

void fillProcessors(HWND d, ProcessorsData& p) {
  // Emptying the list box also drops the selection, which is why the four buttons are disabled
  // below until a new one is made.
  SendDlgItemMessageW(d, 1002, LB_RESETCONTENT, 0, 0);
  for (const ProcessorEntry& e : p.entries) SendDlgItemMessageA(d, 1002, LB_ADDSTRING, 0, LPARAM(e.text.c_str()));
  for (int id : {1006, 1007, 1008, 1009}) EnableWindow(GetDlgItem(d, id), FALSE);
}

// Takes the entry out of the dialog's own list without reading the shared memory again. A shutdown
// is only queued, so the processor may still be in the chain, and a fresh ListProcessors could
// show it once more. `at` must be a valid index.
void removeEntry(HWND d, ProcessorsData& p, int at) {
  p.entries.erase(p.entries.begin() + at);
  fillProcessors(d, p);
}

INT_PTR ProcessorsDialogProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  auto* p = static_cast<ProcessorsData*>(GetPropA(d, "KALO Property - Processors"));
  if (m == WM_INITDIALOG) {
    p = reinterpret_cast<ProcessorsData*>(lp);
    SetPropA(d, "KALO Property - Processors", p);
    p->entries = ListProcessors();
    fillProcessors(d, *p);
  }
  if (m == WM_COMMAND && p) {
    auto at = int(SendDlgItemMessageW(d, 1002, LB_GETCURSEL, 0, 0));
    bool chosen = at >= 0 && size_t(at) < p->entries.size();
    switch (LOWORD(wp)) {
      case 1002:
        if (HIWORD(wp) == LBN_SELCHANGE)
          for (int id : {1006, 1007, 1008, 1009}) EnableWindow(GetDlgItem(d, id), chosen);
        return TRUE;
      case 1006:
        // The token itself is passed, not its address, because the dialog keeps it as a number.
        if (chosen) modal(d, 1036, ProcessorInfoDialogProc, LPARAM(p->entries[size_t(at)].token));
        return TRUE;
      case 1007:
        if (chosen) {
          // The entries start empty and are filled by the dialog when it opens.
          VariablesData v{p->entries[size_t(at)].token, p->entries[size_t(at)].text, {}};
          modal(d, 1065, VariablesDialogProc, LPARAM(&v));
        }
        return TRUE;
      case 1008:
        if (chosen) {
          // The entry goes whatever the result: 1 only means that the block is no processor's any
          // more.
          ShutdownProcessor(p->entries[size_t(at)].token);
          removeEntry(d, *p, at);
        }
        return TRUE;
      case 1009: {
        if (!chosen) return TRUE;
        int answer = MessageBoxA(d,
                                 "WARNING: Killing a processor can cause undesired results including loss of data.\n"
                                 "The processor will not be given the chance to save its state or data before it is "
                                 "killed.\n\nAre you sure you want to kill the processor?",
                                 "KALO SVP Monitor Warning", MB_YESNO | MB_ICONERROR | MB_TASKMODAL);
        if (answer != IDYES) return TRUE;
        std::string why;
        // The token is checked again inside, since time has passed with the question open. 0 also
        // comes back for a remote processor.
        if (KillProcessor(p->entries[size_t(at)].token, OwnFolder(), &why) != 0) {
          // A block that fails the checks names no process of ours: nothing is signalled.
          MessageBoxA(d, ("The processor was not killed: " + why + ".").c_str(), kTitle, MB_OK | MB_ICONEXCLAMATION);
          return TRUE;
        }
        removeEntry(d, *p, at);
        return TRUE;
      }
      default: break;
    }
  }
  if (m == WM_DESTROY) RemovePropA(d, "KALO Property - Processors");
  return common(d, m, wp, 20) ? TRUE : m == WM_INITDIALOG;
}

}  // namespace

int PortDialog(HWND owner, int port) { return int(modal(owner, 1033, PortDialogProc, LPARAM(port))); }
void MemoryStatusDialog(HWND owner) { modal(owner, 1054, MemoryStatusDialogProc, 0); }
void ProcessorsDialog(HWND owner) {
  // Lives here for as long as the dialog runs; the dialog keeps only its address.
  ProcessorsData data;
  modal(owner, 1037, ProcessorsDialogProc, LPARAM(&data));
}

}  // namespace svmon

// DDE objects of the GUI processor: the client links (DDE DATA, DDE COMMAND) and the server
// objects (DDE SERVER, TOPIC, ITEM), speaking the DDE message protocol with windows of this and
// other processes of the same user. A message's lParam packs two 32-bit words: the low one a
// format, status or shared memory number, the high one an item atom or a memory number.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <kalo/wl_gshare.h>

#include "propengine.h"

namespace p145 {

enum : UINT {
  WM_DDE_INITIATE = 0x03E0,
  WM_DDE_TERMINATE = 0x03E1,
  WM_DDE_ADVISE = 0x03E2,
  WM_DDE_UNADVISE = 0x03E3,
  WM_DDE_ACK = 0x03E4,
  WM_DDE_DATA = 0x03E5,
  WM_DDE_REQUEST = 0x03E6,
  WM_DDE_POKE = 0x03E7,
  WM_DDE_EXECUTE = 0x03E8,
  WM_DDE_FIRST = WM_DDE_INITIATE,
  WM_DDE_LAST = WM_DDE_EXECUTE
};
// Acknowledgement word and the flags of the data, poke and advise records (a 16-bit flags word
// and a 16-bit format before the data).
enum : uint16_t { kDdeAck = 0x8000, kDdeBusy = 0x4000 };
enum : uint16_t { kDdeResponse = 0x1000, kDdeRelease = 0x2000, kDdeAckReq = 0x8000, kDdeDefer = 0x4000 };
enum : uint32_t { kNewValue = 0x8640, kServerClose = 0x8641, kWriteValue = 0x8642, kExecuteValue = 0x8643 };

inline LPARAM PackDde(uint32_t lo, uint32_t hi) { return LPARAM((uint64_t(hi) << 32) | lo); }
inline uint32_t DdeLow(LPARAM lp) { return uint32_t(uint64_t(lp)); }
inline uint32_t DdeHigh(LPARAM lp) { return uint32_t(uint64_t(lp) >> 32); }

// A DDE object's record hangs on its window under a property of its side; it is made at creation
// and dropped at WM_DESTROY.
template <class T>
T* DdeRecordOf(HWND w, const char* prop) {
  return static_cast<T*>(GetPropA(w, prop));
}
template <class T>
void DropDdeRecord(HWND w, const char* prop) {
  delete static_cast<T*>(RemovePropA(w, prop));
}

// A DDE wait gives up after this long, so a silent peer never holds the processor.
constexpr int kDdeWaitMs = 10000;

// Pumps DDE messages until *waiting is 0, the frame goes, the peer's window goes or the time is
// up; false unless *waiting ended.
bool PumpDde(HWND frame, HWND peer, const int* waiting);
// Data of a record as a CDR, and a CDR rendered in a format (false when it cannot be).
bool RenderToCdr(UINT format, const uint8_t* data, uint32_t length, Cdr* out);
bool RenderFromCdr(const CdrHeader* value, UINT format, std::vector<uint8_t>* out);
// A shared block holding (flags, format, data, 0); null when it cannot be made.
HGLOBAL NewDdeBlock(uint16_t flags, UINT format, const std::vector<uint8_t>& data);
std::string AtomText(ATOM a);
ATOM AddAtomText(const std::string& text);
// The window belongs to a process of this user.
bool SameUserWindow(HWND w);
// Hands the event to the program when it asks for it; whether it was delivered.
bool DeliverObjectEvent(HWND w, uint32_t code, UINT m, WPARAM wp, LPARAM lp);

// Objects of AplCreateObject for the DDE classes (kind upper-cased); 0 when none is made.
int32_t CreateDdeObject(ApiCall& c, const std::string& kind);
HWND CreateDdeClient(ApiCall& c, bool data);
HWND CreateDdeServerObject(ApiCall& c, int cls);
// The property handler pairs of the DDE classes (259 to 263).
Handlers ResolveDdeProperty(HWND w, int cls, int code);
Handlers ResolveDdeClientProperty(HWND w, int cls, int code);
Handlers ResolveDdeServerProperty(HWND w, int cls, int code);
int32_t AplQueryDdeServers(ApiCall& c);

}  // namespace p145

// DISPLAY through a second interpreter: each call starts a private interpreter instance in this
// process through the program interface, hands it the value as a CDR, binds DISPLAY (or
// DEFAULT_DISPLAY copied from 2 PANOPLY) through processor 11, applies it and takes the
// character matrix back as a CDR. The instance is stopped on every way out; nothing is kept
// between calls, so a failed call leaves nothing behind for the next.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include <kalo/interp.h>

#include "tools.h"

namespace proc120 {

namespace {

constexpr uint8_t kCharType = 4, kIntType = 1;
constexpr char kPanoplyText[] = "2 PANOPLY DEFAULT_DISPLAY";

std::u16string widen(const std::string& s) { return Widen1(s); }

std::u16string format(const char* pattern, long a, long b) {
  char buf[160];
  snprintf(buf, sizeof buf, pattern, a, b);
  return widen(buf);
}

// The session manager's fault handlers, put back after the instance: the interpreter installs
// its own for its instances and leaves them, and a fault of the session manager must still end
// the session with its end signal.
class FaultHandlers {
 public:
  FaultHandlers() {
    for (size_t k = 0; k < std::size(kSignals); ++k) sigaction(kSignals[k], nullptr, &saved_[k]);
  }
  ~FaultHandlers() {
    for (size_t k = 0; k < std::size(kSignals); ++k) sigaction(kSignals[k], &saved_[k], nullptr);
  }
  FaultHandlers(const FaultHandlers&) = delete;
  FaultHandlers& operator=(const FaultHandlers&) = delete;

 private:
  static constexpr int kSignals[4] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
  struct sigaction saved_[4]{};
};

// One instance of the second interpreter for the length of a call.
class Slave {
 public:
  ~Slave() {
    if (!block_.instance) return;
    block_.code = PI_STOP;
    kalopi(&block_);
  }
  // The instance reads its arguments for as long as it lives: they are kept here.
  int Start(const std::string& wsSize) {
    static char program[] = "proc120.exe", ws[] = "-ws", id[] = "-id", user[] = "-1000001";
    size_.assign(wsSize.begin(), wsSize.end());
    size_.push_back(0);
    char* args[] = {program, ws, size_.data(), id, user, nullptr};
    std::copy(std::begin(args), std::end(args), std::begin(argv_));
    block_ = PiBlock{};
    block_.code = PI_START;
    block_.word2 = 5;
    block_.word3 = reinterpret_cast<intptr_t>(argv_);
    return kalopi(&block_);
  }
  // One request on the instance; the argument words in and out.
  int Request(int code, intptr_t* w1, intptr_t* w2 = nullptr, intptr_t* w3 = nullptr) {
    block_.code = int16_t(code);
    block_.reason = 0;
    block_.word1 = w1 ? *w1 : 0;
    block_.word2 = w2 ? *w2 : 0;
    block_.word3 = w3 ? *w3 : 0;
    int rc = kalopi(&block_);
    if (w1) *w1 = block_.word1;
    if (w2) *w2 = block_.word2;
    if (w3) *w3 = block_.word3;
    return rc;
  }
  int Reason() const { return block_.reason; }
  // A vector of the type (4 one-byte characters, 1 integers) holding the bytes: its ri or 0.
  int32_t Vector(uint8_t type, const void* data, size_t count) {
    intptr_t n = intptr_t(count), rank = 1, t = type;
    if (Request(PI_ARRAYSPACE, &n, &rank, &t) != 0) return 0;
    if (count) memcpy(reinterpret_cast<void*>(t), data, count * (type == kIntType ? 4 : 1));
    return int32_t(n);
  }
  // The value of a one-element numeric result, truncated to an integer; false otherwise.
  bool Single(int32_t ri, long* out) {
    intptr_t r = ri, object = 0, data = 0;
    if (Request(PI_ADDRESS, &r, &object, &data) != 0 || !object) return false;
    const auto* o = reinterpret_cast<const PiObject*>(object);
    if (o->nelm != 1) return false;
    const uint8_t* d = o->data();
    double v = 0;
    switch (o->type) {
      case 0: v = (d[0] >> 7) & 1; break;
      case 1:
      case 6: {
        int32_t i;
        memcpy(&i, d, 4);
        v = i;
        break;
      }
      case 2:
      case 3: memcpy(&v, d, 8); break;
      default: return false;
    }
    *out = long(v);
    return true;
  }

 private:
  PiBlock block_{};
  std::vector<char> size_;
  char* argv_[6]{};
};

}  // namespace

bool& UseDisplayOption() {
  static bool on = true;
  return on;
}

std::optional<std::string> FormatWithSlaveInterpreter(const std::string& value, bool useDisplay,
                                                      const std::string& wsSize, std::u16string* first,
                                                      std::u16string* second) {
  *first = u"System Error";
  second->clear();
  std::string fn = useDisplay ? "DISPLAY" : "COPY";
  auto failed = [&](std::u16string why) {
    *second = std::move(why);
    return std::nullopt;
  };
  FaultHandlers handlers;  // outlives the instance
  Slave s;
  if (int rc = s.Start(wsSize); rc != 0)
    return failed(format("Unable to start slave interpreter.  Code: %li Reason: %li", rc, s.Reason()));
  intptr_t valueRi = 0, cdr = reinterpret_cast<intptr_t>(value.data());
  if (s.Request(PI_CDRIN, &valueRi, &cdr) != 0 || !valueRi) return failed(u"Array too large");
  int32_t name = s.Vector(kCharType, fn.data(), fn.size());
  if (!name) return failed(u"Unable to allocate space for '" + widen(fn) + u"'");
  std::string quadNa = Narrow1(u"\u2395NA");
  int32_t na = s.Vector(kCharType, quadNa.data(), quadNa.size());
  if (!na) return failed(u"Unable to allocate space for name association");
  const int32_t processor[2] = {3, 11};
  int32_t left = s.Vector(kIntType, processor, 2);
  if (!left) return failed(u"Unable to allocate space for 3 11");
  intptr_t w1 = na, w2 = name, w3 = left;
  if (s.Request(PI_EXECUTE, &w1, &w2, &w3) != 0) return failed(u"Unable to execute name association");
  long bound = 0;
  if (!w1 || !s.Single(int32_t(w1), &bound) || bound != 1) return failed(u"Association of " + widen(fn) + u" failed");
  int32_t apply = name;
  if (!useDisplay) {
    int32_t text = s.Vector(kCharType, kPanoplyText, strlen(kPanoplyText));
    if (!text) return failed(u"Unable to allocate space for '" + widen(kPanoplyText) + u"'");
    w1 = name, w2 = text, w3 = 0;
    long copied = 1;
    if (s.Request(PI_EXECUTE, &w1, &w2, &w3) != 0 || !w1 || !s.Single(int32_t(w1), &copied) || copied != 0)
      return failed(u"COPY '" + widen(kPanoplyText) + u"' failed.");
    fn = "DEFAULT_DISPLAY";
    apply = s.Vector(kCharType, fn.data(), fn.size());
    if (!apply) return failed(u"Unable to allocate space for '" + widen(fn) + u"'");
  }
  w1 = apply, w2 = valueRi, w3 = 0;
  if (int rc = s.Request(PI_EXECUTE, &w1, &w2, &w3); rc != 0 || !w1) {
    *first = widen(fn) + u" failed";
    if (rc == PI_WS_FULL || (rc == PI_MESSAGE && w2 == 1 && w3 == 3)) return failed(u"WS FULL");
    if (rc == PI_MESSAGE) return failed(format("Event Type: %li %li", long(w2), long(w3)));
    return failed(format("Call.request: %li reason: %li", rc, s.Reason()));
  }
  intptr_t result = w1;
  uint32_t probe = 0;
  intptr_t size = reinterpret_cast<intptr_t>(&probe), r = result;
  if (s.Request(PI_CDROUT, &r, &size) != 0 || size <= 16) return failed(u"Error calculating space for CDR");
  std::string out;
  try {
    out.assign(size_t(size), '\0');
  } catch (...) {
    return failed(u"Unable to allocate space for formatted array");
  }
  uint32_t cap = uint32_t(size);
  memcpy(out.data(), &cap, 4);
  r = result;
  intptr_t buffer = reinterpret_cast<intptr_t>(out.data());
  if (s.Request(PI_CDROUT, &r, &buffer) != 0) return failed(u"Error converting to CDR");
  first->clear();
  return out;
}

ValueFormatter SessionFormatter() {
  return [](const std::string& value, std::u16string* first, std::u16string* second) {
    std::string size = SettingsBlock && SettingsBlock->WatchWsSize[0]
                           ? std::string(SettingsBlock->WatchWsSize, strnlen(SettingsBlock->WatchWsSize, 32))
                           : std::string("10m");
    return FormatWithSlaveInterpreter(value, UseDisplayOption(), size, first, second);
  };
}

INT_PTR WatchWsSizeDlgProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  (void)lp;
  constexpr int kField = 101, kDefault = 6001, kHelp = 9, kHelpPanel = 4119;
  switch (m) {
    case WM_INITDIALOG: {
      SendDlgItemMessageW(d, kField, EM_LIMITTEXT, kWatchWsSizeMax, 0);
      std::string now = SettingsBlock
                            ? std::string(SettingsBlock->WatchWsSize,
                                          strnlen(SettingsBlock->WatchWsSize, sizeof SettingsBlock->WatchWsSize))
                            : std::string("10m");
      SetDlgItemTextW(d, kField, Widen1(now).c_str());
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kDefault: SetDlgItemTextW(d, kField, u"10m"); return TRUE;
        case kHelp: AplHtmlHelp(d, "proc120.chm", 0x000F, kHelpPanel); return TRUE;
        case IDOK: {
          WCHAR text[kWatchWsSizeMax + 1] = {};
          GetDlgItemTextW(d, kField, text, kWatchWsSizeMax + 1);
          std::string size = Narrow1(text);
          if (SettingsBlock)
            snprintf(SettingsBlock->WatchWsSize, sizeof SettingsBlock->WatchWsSize, "%s", size.c_str());
          // Stored as the session's options read it: 32 bytes, the text and zeros.
          char stored[32] = {};
          snprintf(stored, sizeof stored, "%s", size.c_str());
          SaveOption("Session Manager", nullptr, "Watch workspace size", stored, sizeof stored);
          EndDialog(d, IDOK);
          return TRUE;
        }
        case IDCANCEL: EndDialog(d, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

}  // namespace proc120

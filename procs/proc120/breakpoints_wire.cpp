// Requests of the session manager to the interpreter's processor-1 service: the request values,
// the answer reader, and the exchange on a variable's frame window. A request waits with the
// frame's waiting flag set and its reply slot named by "KALO Property - AP 1 Code"; the frame's
// handler of the partner's value fills the slot and clears the flag. Answers are validated
// before anything reads them.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <kalo/cdr.h>
#include <kalo/charcodes.h>
#include <kalo/shvarproc.h>

#include "sessdebug.h"
#include "session.h"

namespace proc120 {

namespace {

constexpr char kSrbProp[] = "KALO Property - Srb";
constexpr int kInterlockTries = 200;  // 10 ms each: the partner reads what it was sent before

void put32(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }

std::string vectorItem(int type, const void* data, uint32_t count, uint32_t width) {
  std::string v(round16(uint32_t(20 + uint64_t(count) * width)), '\0');
  CdrPutHeader(v.data(), uint32_t(v.size()), count, type, 1);
  put32(v, 16, count);
  if (count) memcpy(&v[20], data, size_t(count) * width);
  return v;
}

HWND handleProp(HWND w, const char* name) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, name)))); }

FrameData* frameData(HWND frame) {
  return uint32_t(frame) && IsWindow(frame) ? static_cast<FrameData*>(GetPropA(frame, kPropFrameData)) : nullptr;
}

}  // namespace

std::u16string Widen1(std::string_view c1) {
  std::u16string out(c1.size(), u' ');
  if (!c1.empty())
    C1toC2(reinterpret_cast<const uint8_t*>(c1.data()), reinterpret_cast<uint16_t*>(out.data()), c1.size());
  return out;
}

std::string Narrow1(std::u16string_view text) {
  std::string out(text.size(), ' ');
  if (!text.empty())
    C2toC1(reinterpret_cast<const uint16_t*>(text.data()), reinterpret_cast<uint8_t*>(out.data()), text.size(), 0);
  return out;
}

std::string BuildRequest(int32_t code, int32_t sub, std::u16string_view text, const std::vector<int32_t>* lines) {
  int32_t pair[2] = {code, sub};
  std::string items[3];
  items[0] = vectorItem(CDR_INT, pair, 2, 4);
  if (code == 5 && sub == 0) {
    std::vector<uint32_t> wide(text.size());
    if (!text.empty()) C2toC4(reinterpret_cast<const uint16_t*>(text.data()), wide.data(), text.size());
    items[1] = vectorItem(CDR_CHAR4, wide.data(), uint32_t(wide.size()), 4);
  } else {
    std::string c1 = Narrow1(text);
    items[1] = vectorItem(CDR_CHAR1, c1.data(), uint32_t(c1.size()), 1);
  }
  uint32_t n = 2;
  if (lines) {
    items[2] = vectorItem(CDR_INT, lines->data(), uint32_t(lines->size()), 4);
    n = 3;
  }
  std::string v(32, '\0');  // header, axis and up to three offsets
  CdrPutHeader(v.data(), 0, n, CDR_NESTED, 1);
  put32(v, 16, n);
  for (uint32_t k = 0; k < n; ++k) {
    put32(v, 20 + 4 * size_t(k), uint32_t(v.size()));
    v += items[k];
  }
  put32(v, 4, uint32_t(v.size()));
  return v;
}

std::string BuildFlatRequest(int32_t code, int32_t sub) {
  int32_t pair[2] = {code, sub};
  return vectorItem(CDR_INT, pair, 2, 4);
}

std::string BuildNumberRequest(int32_t code, int32_t sub, int32_t n) {
  int32_t pair[2] = {code, sub};
  std::string items[2] = {vectorItem(CDR_INT, pair, 2, 4), vectorItem(CDR_INT, &n, 1, 4)};
  std::string v(32, '\0');
  CdrPutHeader(v.data(), 0, 2, CDR_NESTED, 1);
  put32(v, 16, 2);
  for (uint32_t k = 0; k < 2; ++k) {
    put32(v, 20 + 4 * size_t(k), uint32_t(v.size()));
    v += items[k];
  }
  put32(v, 4, uint32_t(v.size()));
  return v;
}

bool ReadAnswer(const std::string& bytes, Answer* out) {
  *out = Answer{};
  int form = -1;
  if (bytes.size() < sizeof(CdrHeader) || CdrValidate(bytes.data(), bytes.size(), &form) != CDR_OK ||
      form != CDR_FORM_HOST)
    return false;
  const auto* v = reinterpret_cast<const CdrHeader*>(bytes.data());
  if (v->type != CDR_NESTED || v->rank != 1 || v->count < 1) return false;
  const CdrHeader* first = CdrSubC(v, 0);
  if (first->rank != 1 || first->count != 2) return false;
  if (first->type == CDR_INT) {
    const auto* d = static_cast<const int32_t*>(CdrDataC(first));
    out->cls = d[0];
    out->reason = d[1];
  } else if (first->type == CDR_BOOL) {
    uint8_t b = *static_cast<const uint8_t*>(CdrDataC(first));
    out->cls = b >> 7 & 1;
    out->reason = b >> 6 & 1;
  } else {
    return false;
  }
  if (v->count >= 2) out->result = CdrSubC(v, 1);
  return true;
}

std::optional<std::string> SessionRequest(RequestLink& link, int32_t code, int32_t sub, std::u16string_view text,
                                          bool check, const std::vector<int32_t>* lines) {
  return RequestExchange(link, BuildRequest(code, sub, text, lines), check);
}

std::optional<std::string> RequestExchange(RequestLink& link, const std::string& request, bool check) {
  if (link.Waiting()) {
    link.Status(BEEP_ERROR, kStillWaiting);
    return std::nullopt;
  }
  std::string answer;
  int rc = link.Exchange(request, &answer);
  const char* failure = nullptr;
  if (rc == 1) failure = "System error, Interlock";
  else if (rc == 2) failure = "System error, Shared memory shortage";
  else if (rc != 0) failure = "System error";
  if (!failure) {
    Answer a;
    bool shaped = ReadAnswer(answer, &a);
    if (!check || (shaped && a.cls == 0)) return answer;
    failure = shaped && a.cls == 1 ? LimitText(a.reason) : "System error";
  }
  link.Status(BEEP_ERROR, Widen1(failure));
  return std::nullopt;
}

bool FrameLink::Waiting() const {
  FrameData* d = frameData(frame_);
  return !d || d->own != 0;
}

void FrameLink::Status(int beep, std::u16string_view text) { ShowStatusText(status_, beep, -1, text); }

int FrameLink::Exchange(const std::string& request, std::string* answer) {
  FrameData* d = frameData(frame_);
  HWND var = handleProp(frame_, kPropSvObject);
  if (!d || !uint32_t(var)) return 3;
  ReplySlot slot;
  d->own = 1;
  SetPropA(frame_, kPropAp1Code, &slot);
  int rc = 1;
  for (int attempt = 0; attempt < kInterlockTries && rc == 1; ++attempt) {
    // A value of the partner's still unread was sent before this request: it answers nothing
    // asked now and would hold the variable interlocked.
    if (QueryVariableState(var) == 5) ReferenceVariable(var);
    rc = SpecifyVariable(var, request.data());
    if (rc == 1) {
      int pause = 1;
      AplEventLoop(&pause, var, 10);
    }
  }
  if (rc == 0) {
    auto* flag = reinterpret_cast<int*>(&d->own);
    // Shared-variable events only: the answer's handler clears the flag, a retraction ends it.
    AplEventLoop(flag, var, DWORD(-1));
  }
  // The frame may be gone with its variable: its data record with it.
  if (IsWindow(frame_)) {
    RemovePropA(frame_, kPropAp1Code);
    if (FrameData* still = frameData(frame_)) still->own = 0;
  }
  if (rc != 0) return rc == 2 ? 2 : rc == 1 ? 1 : 3;
  if (!slot.filled) return 4;
  *answer = std::move(slot.value);
  return 0;
}

void* SessionRequest(HWND status, HWND frame, const WCHAR* text, int length, int32_t code, int32_t sub, int check) {
  FrameLink link(status, frame);
  std::u16string_view t(text ? text : u"", text ? size_t(std::max(length, 0)) : 0);
  std::optional<std::string> a = SessionRequest(link, code, sub, t, check != 0);
  if (!a) return nullptr;
  void* copy = malloc(a->size() + 1);
  if (!copy) return nullptr;
  memcpy(copy, a->data(), a->size());
  static_cast<char*>(copy)[a->size()] = 0;
  return copy;
}

bool DeliverRequestAnswer(HWND frame) {
  auto* slot = static_cast<ReplySlot*>(GetPropA(frame, kPropAp1Code));
  if (!slot) return false;
  HWND var = handleProp(frame, kPropSvObject);
  // An event may come late for a value already read: only a value not yet read is the answer.
  if (!uint32_t(var) || QueryVariableState(var) != 5) return true;
  const void* v = ReferenceVariable(var);
  auto* srb = static_cast<const Srb*>(GetPropA(var, kSrbProp));
  if (v && srb && srb->vlen > 0) {
    slot->value.assign(static_cast<const char*>(v), size_t(srb->vlen));
    slot->filled = true;
  }
  if (FrameData* d = frameData(frame)) d->own = 0;
  return true;
}

}  // namespace proc120

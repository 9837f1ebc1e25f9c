// The client side of DDE: a DDE DATA link (request, poke, advise on one item) and a DDE COMMAND
// link (execute) to the first server that answers the initiate broadcast, and the list of the
// servers that answer. Every wait for an answer is bounded and ends when the server's windows
// go, so a silent or killed server never holds the processor.
#include <cctype>
#include <string>

#include "dde.h"

namespace p145 {
namespace {

constexpr const char16_t* kDataClass = u"KALO PROC145 OBJECT CLASS - DDE DATA";
constexpr const char16_t* kCommandClass = u"KALO PROC145 OBJECT CLASS - DDE COMMAND";
constexpr const char16_t* kQueryClass = u"KALO PROC145 DDE QUERY";
// The query window keeps its Answers under this same name; the two window procedures never share a
// window.
constexpr const char* kLinkRecord = "KALO Property - DDE Link";

// State of one conversation, owned by its window. The property handlers set waiting and status,
// post a message and pump; linkProc then fills in the answer and clears waiting.
struct Link {
  bool data = false;
  HWND frame{};
  // 0 until a read has settled which format the server can deliver; creating a data link makes
  // that first read.
  UINT format = 0;
  std::string item;
  // References held for the life of the link and released at WM_DESTROY.
  ATOM app = 0, topic = 0;
  HWND server{};
  bool initiating = false;
  // What answer is due: 998 request, 999 poke, 994 advise, 995 unadvise, 1000 execute, 0 none.
  // onData and onAck choose their action by it.
  int waiting = 0;
  int status = 0;  // 0 acknowledged, 1 busy, 2 not processed, -1 the server ended
  // The value of the last successful request, against which unasked data is compared.
  Cdr last;
  // The last acknowledgement word; it keeps its old value when an exchange ends without one.
  uint16_t ack = 0;
  // The block of the command last sent, kept until its acknowledgement, the next command or the
  // end of the window.
  HGLOBAL command = nullptr;
};

Link* linkOf(HWND w) { return DdeRecordOf<Link>(w, kLinkRecord); }

void serverGone(HWND w, Link* r, UINT m, WPARAM wp, LPARAM lp) {
  // Cleared before the event goes out, so a handler that uses the link finds it without a server;
  // waiting at 0 also ends the pump.
  r->server = HWND{}, r->status = -1, r->waiting = 0;
  DeliverObjectEvent(w, kServerClose, m, wp, lp);
}

// Waits for the server's answer; a server gone without a word counts as one that ended.
void await(HWND w, Link* r) {
  if (!PumpDde(r->frame, r->server, &r->waiting) && r->waiting) {
    if (H32(r->server) && !IsWindow(r->server)) serverGone(w, r, WM_DDE_TERMINATE, 0, 0);
    r->waiting = 0;
    // Status 2 was set before the post and nothing has changed it, so no answer came. It becomes
    // -1 and is reported like a server that ended, while a real negative answer clears waiting and
    // keeps its 2.
    if (r->status == 2) r->status = -1;
  }
}

void warn(const char* format, const Link* r) {
  // The placeholders are filled in order: application, topic, item. The command warnings have only
  // two, so the item then finds no place and is dropped.
  std::string text = format;
  auto fill = [&text](const std::string& v) {
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, v);
  };
  fill(AtomText(r->app));
  fill(AtomText(r->topic));
  fill(r->item);
  std::u16string body, title = u"KALO DDE Warning";
  for (char ch : text) body += char16_t(AnsiToUnicodeTable[uint8_t(ch)]);
  MessageBoxW(HWND{}, reinterpret_cast<LPCWSTR>(body.c_str()), reinterpret_cast<LPCWSTR>(title.c_str()),
              MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

void onData(HWND w, Link* r, WPARAM wp, LPARAM lp) {
  ATOM item = ATOM(DdeHigh(lp));
  HGLOBAL h = GlobalHandleFromId(DdeLow(lp));
  HWND from = HWND(uint32_t(wp));
  // Data from a window other than the link's server changes nothing in the link; only the item
  // atom that came with it is released.
  if (from != r->server) {
    if (item) GlobalDeleteAtom(item);
    return;
  }
  const auto* p = static_cast<const uint8_t*>(h ? GlobalLock(h) : nullptr);
  size_t size = h ? GlobalSize(h) : 0;
  // 5 bytes is the least a record can have: flags, format and the closing byte. A null handle is
  // not an error here, as an advise may announce a change without sending the data. The item atom
  // travels back in the negative answer, so it is not deleted.
  if (h && (!p || size < 5)) {  // memory that cannot be read: a negative answer
    if (p) GlobalUnlock(h);
    PostMessageW(r->server, WM_DDE_ACK, WPARAM(H32(w)), PackDde(0, item));
    if (r->waiting == 998) r->waiting = 0;
    return;
  }
  uint16_t flags = 0, format = 0;
  Cdr value;
  bool rendered = false;
  if (p) {
    memcpy(&flags, p, 2);
    memcpy(&format, p + 2, 2);
    // The header and the closing byte are taken off: a block of 12 bytes holds 7 of data.
    rendered = RenderToCdr(format, p + 4, uint32_t(size - 5), &value);
    GlobalUnlock(h);
  }
  // The answer to a pending request. If it cannot be rendered, status stays 2 and request()
  // reports failure.
  if ((flags & kDdeResponse) && r->waiting == 998) {
    if (rendered) r->last = std::move(value), r->status = 0;
    r->waiting = 0;
  } else if (r->waiting != 999) {
    // Unasked data raises the event only if it differs byte for byte from the last value read, or
    // if there is nothing to compare. The value is not stored, so the program reads it through the
    // data property. While a poke is pending no event is raised.
    bool differs = !rendered || r->last.empty() || value.size() != r->last.size() ||
                   memcmp(value.data(), r->last.data(), value.size()) != 0;
    if (differs) DeliverObjectEvent(w, kNewValue, WM_DDE_DATA, wp, lp);
  }
  bool ackLater = (flags & kDdeAckReq) != 0;
  // The acknowledgement hands the item atom back to the server; without one, the atom is deleted
  // at the end of this function.
  if (ackLater) PostMessageW(r->server, WM_DDE_ACK, WPARAM(H32(w)), PackDde(kDdeAck, item));
  // The block belongs to the receiver only when the server set the release flag.
  if (h && (flags & kDdeRelease)) GlobalFree(h);
  if (!ackLater && item) GlobalDeleteAtom(item);
}

void onAck(HWND w, Link* r, WPARAM wp, LPARAM lp) {
  HWND from = HWND(uint32_t(wp));
  if (r->initiating) {
    // The first server to answer holds the conversation; the atoms it sent go either way.
    if (!H32(r->server)) r->server = from;
    else if (from != r->server) PostMessageW(from, WM_DDE_TERMINATE, WPARAM(H32(w)), 0);
    // An answer to an initiate packs both atoms into the low word, 16 bits each, unlike later
    // answers, which carry the item in the high word.
    GlobalDeleteAtom(ATOM(DdeLow(lp) & 0xFFFF));
    GlobalDeleteAtom(ATOM(DdeLow(lp) >> 16));
    return;
  }
  if (from != r->server) return;
  r->ack = uint16_t(DdeLow(lp));
  // Busy is tested first and wins when both bits are set. With neither bit, status keeps the 2 set
  // before the post: not processed.
  if (r->ack & kDdeBusy) r->status = 1;
  else if (r->ack & kDdeAck) r->status = 0;
  if (r->data) {
    if (ATOM item = ATOM(DdeHigh(lp))) GlobalDeleteAtom(item);
    // A positive acknowledgement of a request is not its end, because the data is still to come; a
    // negative one is, since no data will follow.
    if (r->waiting != 998 || !(r->ack & kDdeAck)) r->waiting = 0;
  } else {
    // The sender of an execute keeps ownership of the block, so it is freed whatever the answer
    // was.
    if (r->command) GlobalFree(r->command);
    r->command = nullptr;
    r->waiting = 0;
  }
}

LRESULT linkProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  Link* r = linkOf(w);
  // Messages that come during creation, before the record is set, and after it is dropped take the
  // default path.
  if (!r) return DefWindowProcW(w, m, wp, lp);
  switch (m) {
    case WM_DDE_ACK: onAck(w, r, wp, lp); return 0;
    case WM_DDE_DATA:
      if (r->data) onData(w, r, wp, lp);
      return 0;
    case WM_DDE_TERMINATE:
      // Only the server of this conversation can end it; a terminate from another window is
      // ignored.
      if (H32(r->server) && HWND(uint32_t(wp)) == r->server) serverGone(w, r, m, wp, lp);
      return 0;
    case WM_DESTROY:
      // After serverGone the handle is null, so a server that ended first gets no message.
      if (H32(r->server)) PostMessageW(r->server, WM_DDE_TERMINATE, WPARAM(H32(w)), 0);
      if (r->app) GlobalDeleteAtom(r->app);
      if (r->topic) GlobalDeleteAtom(r->topic);
      if (r->command) GlobalFree(r->command);
      // r is deleted here and must not be used below.
      DropDdeRecord<Link>(w, kLinkRecord);
      if (H32(VarOf(w))) RemoveDialogRecords(VarOf(w), w);
      ForgetDialog(VarOf(w), w);
      FreeWindowData(w);
      return 0;
    default: return DefWindowProcW(w, m, wp, lp);
  }
}

bool registerClass(const char16_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = CodeDllInstance;
  wc.lpszClassName = reinterpret_cast<LPCWSTR>(name);
  // Registration fails when an earlier object already registered the class, so a class that exists
  // counts as success.
  return RegisterClassExW(&wc) != 0 || GetClassInfoExW(CodeDllInstance, reinterpret_cast<LPCWSTR>(name), &wc);
}

// Asks every top-level window for (app, topic); the answers come to w while the broadcast runs.
void broadcastInitiate(HWND w, ATOM app, ATOM topic) {
  // The atoms share the low 32 bits: application 0xC034 and topic 0xC012 give 0xC012C034. Servers
  // answer by sending, so the answers are handled before this call returns. Hung windows are
  // passed over, and a slow one costs at most 2000 ms.
  SendMessageTimeoutW(HWND_BROADCAST, WM_DDE_INITIATE, WPARAM(H32(w)), LPARAM(uint32_t(app) | (uint32_t(topic) << 16)),
                      SMTO_ABORTIFHUNG, 2000, nullptr);
}

// ---- Requests and pokes --------------------------------------------------------------------------
bool request(HWND w, Link* r, UINT format) {
  // Set before the post, because the handlers judge the answer by these fields.
  r->waiting = 998, r->status = 2;
  ATOM item = AddAtomText(r->item);
  if (!PostMessageW(r->server, WM_DDE_REQUEST, WPARAM(H32(w)), PackDde(format, item))) {
    aplprintf("PostMessage uMsg: %04x Last error: %li", WM_DDE_REQUEST, 0L);
    // A message that was not posted leaves the atom with this side.
    if (item) GlobalDeleteAtom(item);
    r->waiting = 0;
    return false;
  }
  Cdr before = r->last;
  // Emptied so that a value present after the wait is surely new. The old one is put back if none
  // came, which keeps the comparison in onData meaningful.
  r->last = Cdr();
  await(w, r);
  // Both tests are needed: a server may acknowledge, which sets status to 0, and then never send
  // the data.
  if (r->status != 0 || r->last.empty()) {
    if (r->last.empty()) r->last = std::move(before);
    return false;
  }
  return true;
}

int getLinkData(HWND w, Cdr* out, int, UINT forced) {
  Link* r = linkOf(w);
  if (!r) return 1;
  // A link whose server has ended reads as empty text, not as an error.
  if (!H32(r->server)) {
    *out = NewStringCdr("");
    return 0;
  }
  // A forced format serves this one read and leaves the link's own format alone.
  if (forced) {
    if (!request(w, r, forced)) return 1;
  } else if (r->format) {
    if (!request(w, r, r->format)) return 1;
  } else {
    // The first read tries the native format, which keeps type and shape, then plain text, and
    // remembers the one that worked. The server is tested again because it may have ended during
    // the first attempt.
    if (request(w, r, FormatKALOCdr)) r->format = FormatKALOCdr;
    else if (H32(r->server) && request(w, r, CF_TEXT)) r->format = CF_TEXT;
    else return 1;
  }
  *out = CopyCdr(r->last.head());
  return 0;
}

int setLinkData(HWND w, const CdrHeader* v, UINT format) {
  Link* r = linkOf(w);
  if (!r || !H32(r->server)) return 1;
  std::vector<uint8_t> bytes;
  if (!RenderFromCdr(v, format, &bytes)) return 1;
  // With the release flag the server frees the block once it accepts it; in the other cases it
  // stays ours.
  HGLOBAL h = NewDdeBlock(kDdeRelease, format, bytes);
  if (!h) return 1;
  ATOM item = AddAtomText(r->item);
  r->waiting = 999, r->status = 2;
  if (!PostMessageW(r->server, WM_DDE_POKE, WPARAM(H32(w)), PackDde(GlobalHandleId(h), item))) {
    aplprintf("PostMessage uMsg: %04x Last error: %li", WM_DDE_POKE, 0L);
    GlobalFree(h);
    if (item) GlobalDeleteAtom(item);
    r->waiting = 0;
    return 1;
  }
  await(w, r);
  // Status is tested as well as the word, since ack may still be 0x8000 from an earlier exchange
  // when no answer came this time.
  if (!(r->ack & kDdeAck) || (r->ack & kDdeBusy) || r->status != 0) GlobalFree(h);  // not taken
  static const char* const kWarnings[] = {
      "A DDE server application responded to an assignment with a busy signal.             \n\nApplication: "
      "%s\nTopic: %s\nItem: %s\n",
      "A DDE server application responded to an assignment with a not processed signal.    \n\nApplication: "
      "%s\nTopic: %s\nItem: %s\n",
      "A DDE server application terminated while an assignment acknowledgement was awaited.\n\nApplication: "
      "%s\nTopic: %s\nItem: %s\n"};
  int status = r->status;
  r->status = 0;
  if (status == 0) return 0;
  // Status 1 picks the first text, 2 the second and -1 the third.
  warn(kWarnings[status == 1 ? 0 : status == 2 ? 1 : 2], r);
  return 1;
}

int getData(HWND w, Cdr* out, int wide) { return getLinkData(w, out, wide, 0); }
int getXlData(HWND w, Cdr* out, int wide) { return getLinkData(w, out, wide, CF_XLTABLE); }
int setData(HWND w, const CdrHeader* v, int) {
  Link* r = linkOf(w);
  return r ? setLinkData(w, v, r->format ? r->format : FormatKALOCdr) : 1;
}
int setXlData(HWND w, const CdrHeader* v, int) { return setLinkData(w, v, CF_XLTABLE); }

// A new value arriving unasked needs an advise link; asking or ending it waits for the answer.
int setLinkEvents(HWND w, const CdrHeader* v, int) {
  Link* r = linkOf(w);
  if (!r) return 1;
  bool had = ObjectEventData(w, kNewValue) != nullptr;
  if (SetEventsProperty(w, v) != 0) return 1;
  bool has = ObjectEventData(w, kNewValue) != nullptr;
  // Only a change in whether new values are wanted concerns the server; other changes to the
  // events end here.
  if (had == has || !H32(r->server)) return 0;
  UINT format = r->format ? r->format : FormatKALOCdr;
  ATOM item = AddAtomText(r->item);
  HGLOBAL h{};
  LPARAM lp;
  if (has) {
    // An advise sends its options as a block with no data, while an unadvise puts the format
    // straight into the low word.
    h = NewDdeBlock(0, format, {});
    if (!h) return 1;
    lp = PackDde(GlobalHandleId(h), item);
  } else {
    lp = PackDde(format, item);
  }
  r->waiting = has ? 994 : 995, r->status = 2;
  if (!PostMessageW(r->server, has ? WM_DDE_ADVISE : WM_DDE_UNADVISE, WPARAM(H32(w)), lp)) {
    aplprintf("PostMessage uMsg: %04x Last error: %li", has ? WM_DDE_ADVISE : WM_DDE_UNADVISE, 0L);
    if (item) GlobalDeleteAtom(item);
    r->waiting = 0;
  } else {
    await(w, r);
  }
  // An accepted advise passes the block to the server. If the post failed, status is still 2, so
  // the block is freed here as well.
  if (h && (!(r->ack & kDdeAck) || (r->ack & kDdeBusy) || r->status != 0)) GlobalFree(h);
  r->status = 0;
  return 0;
}
int getLinkEvents(HWND w, Cdr* out, int) { return GetEventsProperty(w, out); }

// ---- Commands --------------------------------------------------------------------------------------
int setCommand(HWND w, const CdrHeader* v, int) {
  Link* r = linkOf(w);
  std::string text;
  // A second command is refused while the first is unanswered; reading the property waits for that
  // answer and makes room for the next.
  if (!r || !H32(r->server) || r->waiting || CdrToString(v, &text) != kOk) return 1;
  HGLOBAL h = GlobalAlloc(GMEM_DDESHARE, text.size() + 1);
  auto* p = static_cast<char*>(GlobalLock(h));
  if (!p) {
    if (h) GlobalFree(h);
    return 1;
  }
  memcpy(p, text.c_str(), text.size() + 1);
  GlobalUnlock(h);
  // A command whose wait ran out leaves its block behind, and it is released here.
  if (r->command) GlobalFree(r->command);
  // The link owns the block from now on. This function does not wait: the answer is taken by onAck
  // whenever messages are pumped.
  r->command = h, r->waiting = 1000, r->status = 2;
  if (!PostMessageW(r->server, WM_DDE_EXECUTE, WPARAM(H32(w)), PackDde(GlobalHandleId(h), 0))) {
    aplprintf("PostMessage uMsg: %04x Last error: %li", WM_DDE_EXECUTE, 0L);
    GlobalFree(h);
    r->command = nullptr, r->waiting = 0;
    return 1;
  }
  return 0;
}

int getCommand(HWND w, Cdr* out, int) {
  Link* r = linkOf(w);
  if (!r) return 1;
  // If the answer has already been handled, the result is given at once.
  if (r->waiting) await(w, r);
  // The frame may have been closed during the wait; then no warning is shown.
  if (H32(r->frame) && !IsWindow(r->frame)) return 1;
  static const char* const kWarnings[] = {
      "A DDE server application responded to a command with a busy signal.              \n\nApplication: "
      "%s\nTopic: %s\n",
      "A DDE server application responded to a command with a not processed signal.     \n\nApplication: "
      "%s\nTopic: %s\n",
      "A DDE server application terminated while an command acknowledgement was awaited.\n\nApplication: "
      "%s\nTopic: %s\n"};
  if (r->status != 0) warn(kWarnings[r->status == 1 ? 0 : r->status == 2 ? 1 : 2], r);
  // A failure is warned of once. The value returned is the low byte of the acknowledgement, where
  // a server may put its own code: 0x8007 gives 7.
  r->status = 0;
  *out = NewIntegerScalarCdr(r->ack & 0xFF);
  return 0;
}

// ---- The list of servers -------------------------------------------------------------------------
struct Answers {
  std::vector<std::pair<std::string, std::string>> names;
  // Runs parallel to names: one entry for each answer, so a server that answers for several topics
  // appears several times.
  std::vector<HWND> servers;
};

LRESULT queryProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  auto* a = DdeRecordOf<Answers>(w, kLinkRecord);
  if (m == WM_DDE_ACK && a) {
    ATOM app = ATOM(DdeLow(lp) & 0xFFFF), topic = ATOM(DdeLow(lp) >> 16);
    // The texts are copied before the atoms are deleted, as a name may vanish with its last
    // reference.
    a->names.emplace_back(AtomText(app), AtomText(topic));
    a->servers.push_back(HWND(uint32_t(wp)));
    GlobalDeleteAtom(app);
    GlobalDeleteAtom(topic);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

HWND CreateDdeClient(ApiCall& c, bool data) {
  // A data link takes one item more than a command link: the DDE item name.
  uint32_t want = data ? 5 : 4;
  if (c.items() != want) return HWND{};
  std::string app, topic, item;
  if ((c.rc = CdrToString(c.item(2), &app)) != kOk || (c.rc = CdrToString(c.item(3), &topic)) != kOk) return HWND{};
  if (data && (c.rc = CdrToString(c.item(4), &item)) != kOk) return HWND{};
  // 255 characters is the longest name a global atom can hold.
  if (app.size() > 255 || topic.size() > 255 || item.size() > 255) return HWND{};
  // A command needs a named application and topic; a data link may leave either empty and take the
  // first server that answers.
  if (!data && (app.empty() || topic.empty())) return HWND{};
  const char16_t* cls = data ? kDataClass : kCommandClass;
  if (!registerClass(cls, linkProc)) return HWND{};
  HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, reinterpret_cast<LPCWSTR>(cls), reinterpret_cast<LPCWSTR>(u""), WS_POPUP,
                           -50, -50, 50, 50, HWND{}, 0, CodeDllInstance, nullptr);
  if (!H32(w)) return HWND{};
  auto* r = new Link;
  r->data = data, r->frame = c.frame, r->item = item;
  r->app = AddAtomText(app), r->topic = AddAtomText(topic);
  // The record must be on the window before the broadcast, because linkProc needs it to take the
  // answers.
  SetPropA(w, kLinkRecord, r);
  SetVarOf(w, c.var);
  r->initiating = true;
  broadcastInitiate(w, r->app, r->topic);
  // From here on an acknowledgement counts as the reply to a message, and one from a window other
  // than the server is ignored.
  r->initiating = false;
  Cdr first;
  // A data link must also deliver its first value, which proves the item exists and settles the
  // format. DestroyWindow then frees the record and atoms through WM_DESTROY.
  if (!H32(r->server) || (data && getData(w, &first, 0) != 0)) {
    DestroyWindow(w);
    return HWND{};
  }
  PushDialog(c.var, w);
  return w;
}

Handlers ResolveDdeClientProperty(HWND, int cls, int code) {
  enum { kEvents = 9, kData = 73, kXlData = 79 };
  if (code == kEvents) return cls == 259 ? Handlers{setLinkEvents, getLinkEvents, 0} : Handlers{};
  // The same property code is the linked value on a data link and the command text on a command
  // link.
  if (code == kData) return cls == 259 ? Handlers{setData, getData, 0} : Handlers{setCommand, getCommand, 0};
  if (code == kXlData && cls == 259) return {setXlData, getXlData, 0};
  return {};
}

int32_t AplQueryDdeServers(ApiCall& c) {
  if (c.items() != 2) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t unused;
  // The item must convert to an integer, though its value is not used.
  if ((c.rc = CdrToInteger(c.item(1), &unused)) != kOk) return 0;
  if (!registerClass(kQueryClass, queryProc)) return 0;
  HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, reinterpret_cast<LPCWSTR>(kQueryClass), reinterpret_cast<LPCWSTR>(u""),
                           WS_POPUP, -50, -50, 50, 50, HWND{}, 0, CodeDllInstance, nullptr);
  if (!H32(w)) return 0;
  Answers answers;
  // The record is a local variable, so it is taken off with RemovePropA; DropDdeRecord would
  // delete it.
  SetPropA(w, kLinkRecord, &answers);
  // Two zero atoms ask for every application and every topic.
  broadcastInitiate(w, 0, 0);
  RemovePropA(w, kLinkRecord);
  // The servers opened a conversation for each answer; it ends here, so none keeps a dead client.
  for (HWND s : answers.servers) PostMessageW(s, WM_DDE_TERMINATE, WPARAM(H32(w)), 0);
  DestroyWindow(w);
  std::vector<Cdr> texts;
  std::vector<const CdrHeader*> heads;
  texts.reserve(answers.names.size() * 2);
  for (auto& [app, topic] : answers.names) texts.push_back(NewStringCdr(app)), texts.push_back(NewStringCdr(topic));
  // The heads are taken only when all texts are in place, since they point into them.
  heads.reserve(texts.size());
  for (const Cdr& t : texts) heads.push_back(t.head());
  // One row per answer, application then topic: 3 answers give 6 texts in a 3 by 2 matrix. With no
  // answers it has 0 rows.
  Cdr matrix = NewNestedMatrixCdr(uint32_t(answers.names.size()), 2, heads);
  c.result = NewNestedCdr({c.item(0), matrix.head()});
  return 0;
}

}  // namespace p145

// The server side of DDE: a DDE SERVER object names an application, its DDE TOPIC children hold
// the conversations that clients open, and their DDE ITEM children hold data that clients
// request or keep an advise link on. Pokes and commands go to the program as events and are
// answered when it sets DDE WRITE or DDE EXECUTE; they are taken only from a client that opened
// a conversation and runs as this user.
#include <algorithm>
#include <string>

#include "dde.h"

namespace p145 {
namespace {

// One window procedure, nodeProc, serves the three kinds of object, and the window tree is the
// object tree: topics are child windows of a server, items child windows of a topic. What an
// object knows sits in a Node attached to its window as a property. An initiate reaches the server
// window, which passes it down to its topics; topicMessage then handles each conversation. A poke
// or command is parked in the topic's Node while its event travels to the program, and setWrite or
// setExecute later sends the acknowledgement. Setting an item's data pushes it out along the links
// in notify.
constexpr const char16_t* kServerClass = u"KALO PROC145 OBJECT CLASS - DDE SERVER";
constexpr const char16_t* kTopicClass = u"KALO PROC145 OBJECT CLASS - DDE TOPIC";
constexpr const char16_t* kItemClass = u"KALO PROC145 OBJECT CLASS - DDE ITEM";
constexpr const char* kServerRecord = "KALO Property - DDE Server";

// The four fields together identify a link: onAdvise stores a second one for the same client when
// one of them differs, while ending links looks at client and format alone.
struct Advise {
  HWND client;
  UINT format;
  bool defer, ackReq;
};

// One record type for the three classes, told apart by cls: 261 server, 262 topic, 263 item.
// CreateDdeServerObject allocates it and nodeProc drops it on WM_DESTROY, so a pointer from nodeOf
// must not be kept past the window's life.
struct Node {
  int cls = 0;
  std::string name;
  HWND frame{};
  // Topics.
  std::vector<HWND> clients;
  // A topic holds at most one unanswered poke and one unanswered command. While a flag is set, a
  // further message of that kind gets a busy acknowledgement.
  bool pokePending = false, execPending = false;
  HWND pokeClient{}, execClient{};
  ATOM pokeAtom = 0;
  // The block stays the client's while the poke is pending. It is freed here only if the program
  // accepts and the client set the release flag.
  HGLOBAL pokeData = nullptr;
  bool pokeRelease = false;
  Cdr pokeValue;
  // 1 after an accepted poke, 0 after a refused one: the reverse of what the program sets, where 0
  // accepts.
  int32_t pokeAnswer = 0;
  // The memory number from the client's message, given back unchanged in the acknowledgement.
  uint32_t execHandle = 0;
  std::string command;
  int32_t execRefused = 0, execCode = 0;
  // Set by sendItemData before it pumps messages and cleared by topicMessage when WM_DDE_ACK
  // arrives; ack then holds the status word of that answer.
  int waiting = 0;
  uint16_t ack = 0;
  // Items.
  int32_t link = 0;
  // Empty until the program first sets it; both readers and clients then see an empty string.
  Cdr data;
  std::vector<Advise> notify;
};

// Null for a window without a record, which is also the case for messages that arrive while the
// window is still being created.
Node* nodeOf(HWND w) { return DdeRecordOf<Node>(w, kServerRecord); }

// A snapshot, so the callers' loops do not walk the live window list. Windows without a record are
// left out, which is why callers use nodeOf(c) without a null test.
std::vector<HWND> children(HWND w) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(w, GW_CHILD); H32(c); c = GetWindow(c, GW_HWNDNEXT))
    if (nodeOf(c)) out.push_back(c);
  return out;
}

// The match is exact, case included. CreateDdeServerObject refuses a second sibling of the same
// name, so the first hit is the one.
HWND itemNamed(HWND topic, const std::string& name) {
  for (HWND c : children(topic))
    if (nodeOf(c)->name == name) return c;
  return HWND{};
}

// False tells the caller that the receiver will not take over the atom or memory in the message,
// so the caller must release them.
bool post(HWND to, UINT m, HWND from, LPARAM lp) {
  if (PostMessageW(to, m, WPARAM(H32(from)), lp)) return true;
  aplprintf("PostMessage uMsg: %04x Last error: %li", m, 0L);
  return false;
}

// The high word is the item atom the message came with, or for a command its memory number.
void ackTo(HWND to, HWND from, uint16_t word, uint32_t high, bool atom = true) {
  // On success the receiver takes over the atom. For a command the high word is a memory number,
  // so atom is false and nothing is deleted.
  if (!post(to, WM_DDE_ACK, from, PackDde(word, high)) && atom && high) GlobalDeleteAtom(ATOM(high));
}

// Posts the item's data to a client in a format; the client frees the block it gets.
bool sendItemData(HWND item, HWND topic, HWND client, UINT format, uint16_t flags, bool withData) {
  Node* n = nodeOf(item);
  std::vector<uint8_t> bytes;
  // Declared out here because the rendering below reads it through a bare pointer.
  Cdr empty = NewStringCdr("");
  HGLOBAL h{};
  // Without data a zero handle goes out: the client of a deferred link learns that the item
  // changed and can request the value itself.
  if (withData) {
    if (!RenderFromCdr(n->data.empty() ? empty.head() : n->data.head(), format, &bytes)) return false;
    h = NewDdeBlock(uint16_t(flags | kDdeRelease), format, bytes);
    if (!h) return false;
  }
  // The message carries its own reference to the name's atom. It passes to the client with the
  // post, and is deleted below when the post fails.
  ATOM atom = AddAtomText(n->name);
  if (!post(client, WM_DDE_DATA, topic, PackDde(GlobalHandleId(h), atom))) {
    if (h) GlobalFree(h);
    if (atom) GlobalDeleteAtom(atom);
    return false;
  }
  // The client's answer comes as a separate message to the topic window, so the wait goes through
  // the topic's record, not the item's.
  if (flags & kDdeAckReq) {
    Node* t = nodeOf(topic);
    t->waiting = 1, t->ack = 0;
    PumpDde(t->frame, client, &t->waiting);
    t->waiting = 0;
    // After a positive answer the client frees the block, as the release flag asked. A refusal, a
    // busy answer or none at all (ack is still 0) leaves it to be freed here.
    if (h && (!(t->ack & kDdeAck) || (t->ack & kDdeBusy))) GlobalFree(h);
  }
  return true;
}

// The links and the conversation must go together: a link left in an item would make setItemData
// go on posting to a client that has left.
void dropClient(HWND topic, HWND client) {
  for (HWND item : children(topic)) {
    auto& v = nodeOf(item)->notify;
    v.erase(std::remove_if(v.begin(), v.end(), [client](const Advise& a) { return a.client == client; }), v.end());
  }
  auto& cs = nodeOf(topic)->clients;
  cs.erase(std::remove(cs.begin(), cs.end(), client), cs.end());
}

// Asked again for each request, link change, poke and command, not just once when the conversation
// opens.
bool knownClient(const Node* t, HWND client) {
  return std::find(t->clients.begin(), t->clients.end(), client) != t->clients.end() && SameUserWindow(client);
}

// Refusals are acknowledged at once. Otherwise the value is decoded and parked, the event is sent,
// and the acknowledgement waits for setWrite.
void onPoke(HWND w, Node* t, HWND client, LPARAM lp) {
  ATOM atom = ATOM(DdeHigh(lp));
  HGLOBAL h = GlobalHandleFromId(DdeLow(lp));
  // If the topic's EVENTS does not name this event the program would never hear of the poke, so it
  // is refused instead of being left pending.
  if (!knownClient(t, client) || !ObjectEventData(w, kWriteValue)) return ackTo(client, w, 0, atom);
  if (t->pokePending) return ackTo(client, w, kDdeBusy, atom);
  const auto* p = static_cast<const uint8_t*>(h ? GlobalLock(h) : nullptr);
  size_t size = h ? GlobalSize(h) : 0;
  Cdr value;
  uint16_t flags = 0, format = 0;
  // Two bytes of flags and two of format come before the data. The minimum of 5 keeps the length
  // below from wrapping around: 5 bytes give a length of 0, 12 bytes give 7.
  bool ok = p && size >= 5;
  if (ok) {
    memcpy(&flags, p, 2);
    memcpy(&format, p + 2, 2);
    ok = RenderToCdr(format, p + 4, uint32_t(size - 5), &value);
  }
  if (p) GlobalUnlock(h);
  if (!ok) return ackTo(client, w, 0, atom);
  // The program reads a poke as a pair of item name and value, which getWrite returns while the
  // poke is pending.
  Cdr name = NewStringCdr(AtomText(atom));
  t->pokeValue = NewNestedCdr({name.head(), value.head()});
  // Everything is recorded before the event goes out, because setWrite takes an answer only while
  // pokePending is set.
  t->pokePending = true, t->pokeClient = client, t->pokeAtom = atom, t->pokeData = h;
  t->pokeRelease = (flags & kDdeRelease) != 0;
  if (!DeliverObjectEvent(w, kWriteValue, WM_DDE_POKE, WPARAM(H32(client)), lp)) {
    t->pokePending = false, t->pokeValue = Cdr();
    ackTo(client, w, 0, atom);
  }
}

// Follows the same course as onPoke, but the high word of each acknowledgement is the memory
// number, so ackTo is told that it holds no atom.
void onExecute(HWND w, Node* t, HWND client, LPARAM lp) {
  uint32_t id = DdeLow(lp);
  if (!knownClient(t, client) || !ObjectEventData(w, kExecuteValue)) return ackTo(client, w, 0, id, false);
  if (t->execPending) return ackTo(client, w, kDdeBusy, id, false);
  HGLOBAL h = GlobalHandleFromId(id);
  const auto* p = static_cast<const char*>(h ? GlobalLock(h) : nullptr);
  if (!p) return ackTo(client, w, 0, id, false);
  size_t size = GlobalSize(h);
  // The text ends at the first zero byte or at the end of the block, whichever comes first:
  // "[open]" in a 16-byte block gives 6 characters. With the copy made, the block can be unlocked
  // and is not needed again.
  t->command.assign(p, strnlen(p, size));
  GlobalUnlock(h);
  t->execPending = true, t->execClient = client, t->execHandle = id;
  if (!DeliverObjectEvent(w, kExecuteValue, WM_DDE_EXECUTE, WPARAM(H32(client)), lp)) {
    t->execPending = false;
    ackTo(client, w, 0, id, false);
  }
}

// Starts or ends links on one item. Both ways end in a single acknowledgement, negative for an
// unknown item, an unsupported format or an unadvise that matches no link.
void onAdvise(HWND w, HWND client, LPARAM lp, bool start) {
  ATOM atom = ATOM(DdeHigh(lp));
  HWND item = itemNamed(w, AtomText(atom));
  bool done = false;
  if (start) {
    HGLOBAL h = GlobalHandleFromId(DdeLow(lp));
    const auto* p = static_cast<const uint8_t*>(h ? GlobalLock(h) : nullptr);
    if (p && GlobalSize(h) >= 4 && H32(item)) {
      uint16_t flags, format;
      memcpy(&flags, p, 2);
      memcpy(&format, p + 2, 2);
      if (format == CF_TEXT || format == FormatKALOCdr) {
        auto& v = nodeOf(item)->notify;
        Advise a{client, format, (flags & kDdeDefer) != 0, (flags & kDdeAckReq) != 0};
        // Asking for an existing link again is acknowledged as a success but not stored, since a
        // second entry would send each change twice.
        bool same = std::any_of(v.begin(), v.end(), [&a](const Advise& e) {
          return e.client == a.client && e.format == a.format && e.defer == a.defer && e.ackReq == a.ackReq;
        });
        if (!same) v.push_back(a);
        done = true;
      }
    }
    if (p) GlobalUnlock(h);
    // Accepting the link passes its options block to this side; after a refusal it remains the
    // client's.
    if (done) GlobalFree(h);
  } else if (H32(item)) {
    UINT format = DdeLow(lp);
    auto& v = nodeOf(item)->notify;
    // Format 0 ends all the client's links on this item, another value just those in that format.
    auto end = std::remove_if(v.begin(), v.end(), [client, format](const Advise& a) {
      return a.client == client && (format == 0 || a.format == format);
    });
    done = end != v.end();
    v.erase(end, v.end());
  }
  ackTo(client, w, done ? kDdeAck : 0, atom);
}

LRESULT topicMessage(HWND w, Node* t, UINT m, WPARAM wp, LPARAM lp) {
  HWND client = HWND(uint32_t(wp));
  switch (m) {
    case WM_DDE_INITIATE: {
      ATOM topic = ATOM(uint32_t(lp) >> 16);
      // A zero atom is a wildcard that each topic answers.
      if (topic && AtomText(topic) != t->name) return 0;
      Node* server = nodeOf(GetParent(w));
      if (!server || !H32(client)) return 0;
      // A client that initiates again is not listed twice. If the acknowledgement below fails,
      // dropClient removes it.
      if (std::find(t->clients.begin(), t->clients.end(), client) == t->clients.end()) t->clients.push_back(client);
      ATOM a = AddAtomText(server->name), b = AddAtomText(t->name);
      uintptr_t result;
      // The answer to an initiate is sent, not posted, with application and topic atoms in the low
      // and high word. The limit of 2000 ms keeps a hung client from blocking the server, and
      // after a failure the atoms are deleted here.
      if (!SendMessageTimeoutW(client, WM_DDE_ACK, WPARAM(H32(w)), LPARAM(uint32_t(a) | (uint32_t(b) << 16)),
                               SMTO_ABORTIFHUNG, 2000, &result)) {
        GlobalDeleteAtom(a), GlobalDeleteAtom(b);
        dropClient(w, client);
      }
      return 0;
    }
    case WM_DDE_TERMINATE:
      // Only a listed client gets a terminate back. Since it is dropped first, a second terminate
      // from it goes unanswered and the two sides cannot keep answering each other.
      if (std::find(t->clients.begin(), t->clients.end(), client) != t->clients.end()) {
        dropClient(w, client);
        PostMessageW(client, WM_DDE_TERMINATE, WPARAM(H32(w)), 0);
      }
      return 0;
    case WM_DDE_REQUEST: {
      ATOM atom = ATOM(DdeHigh(lp));
      HWND item = knownClient(t, client) ? itemNamed(w, AtomText(atom)) : HWND{};
      // sendItemData posts an atom of its own, so the request's atom is deleted after success;
      // after failure it travels back in the refusal.
      if (H32(item) && sendItemData(item, w, client, DdeLow(lp), kDdeResponse, true)) {
        if (atom) GlobalDeleteAtom(atom);
      } else {
        ackTo(client, w, 0, atom);
      }
      return 0;
    }
    case WM_DDE_ADVISE:
    case WM_DDE_UNADVISE:
      if (knownClient(t, client)) onAdvise(w, client, lp, m == WM_DDE_ADVISE);
      else ackTo(client, w, 0, DdeHigh(lp));
      return 0;
    case WM_DDE_ACK:
      t->ack = uint16_t(DdeLow(lp));
      if (ATOM atom = ATOM(DdeHigh(lp))) GlobalDeleteAtom(atom);
      t->waiting = 0;
      return 0;
    case WM_DDE_POKE: onPoke(w, t, client, lp); return 0;
    case WM_DDE_EXECUTE: onExecute(w, t, client, lp); return 0;
    default: return DefWindowProcW(w, m, wp, lp);
  }
}

LRESULT nodeProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  Node* n = nodeOf(w);
  if (!n) return DefWindowProcW(w, m, wp, lp);
  if (m == WM_DESTROY) {
    // Kept because the record is gone by the time the class is needed again. The clients are told
    // first, while the list still exists.
    int cls = n->cls;
    if (cls == 262)
      for (HWND c : n->clients) PostMessageW(c, WM_DDE_TERMINATE, WPARAM(H32(w)), 0);
    DropDdeRecord<Node>(w, kServerRecord);
    if (H32(VarOf(w))) RemoveDialogRecords(VarOf(w), w);
    if (cls == 261) ForgetDialog(VarOf(w), w);
    FreeWindowData(w);
    return 0;
  }
  if (n->cls == 261 && m == WM_DDE_INITIATE) {
    ATOM app = ATOM(uint32_t(lp) & 0xFFFF);
    if (app && AtomText(app) != n->name) return 0;
    // Each topic decides and answers for itself, so an initiate with a zero topic atom on a server
    // with three topics brings three acknowledgements.
    for (HWND topic : children(w)) SendMessageW(topic, m, wp, lp);
    return 0;
  }
  if (n->cls == 262 && m >= WM_DDE_FIRST && m <= WM_DDE_LAST) return topicMessage(w, n, m, wp, lp);
  return DefWindowProcW(w, m, wp, lp);
}

// ---- Properties --------------------------------------------------------------------------------
int setWrite(HWND w, const CdrHeader* v, int) {
  Node* t = nodeOf(w);
  if (!t || !t->pokePending) return 1;
  int32_t answer;
  // A value that is not an integer counts as a refusal, so the client still gets its answer.
  if (CdrToInteger(v, &answer) != kOk) answer = 1;
  t->pokePending = false;
  bool accepted = answer == 0;
  t->pokeAnswer = accepted ? 1 : 0;
  ackTo(t->pokeClient, w, accepted ? kDdeAck : 0, t->pokeAtom);
  if (accepted && t->pokeRelease && t->pokeData) GlobalFree(t->pokeData);
  t->pokeData = nullptr, t->pokeValue = Cdr();
  return 0;
}
int getWrite(HWND w, Cdr* out, int) {
  Node* t = nodeOf(w);
  if (!t) return 1;
  *out = t->pokePending ? CopyCdr(t->pokeValue.head()) : NewIntegerScalarCdr(t->pokeAnswer);
  return 0;
}

int setExecute(HWND w, const CdrHeader* v, int) {
  Node* t = nodeOf(w);
  if (!t || !t->execPending) return 1;
  int32_t flag = 1, code = 0;
  // Both are reset because a failed conversion may have filled in just one.
  if (CdrToIntegerPair(v, &flag, &code) != kOk) flag = 1, code = 0;
  t->execPending = false;
  t->command.clear();
  // The code fits the low byte of the acknowledgement: (0, 300) is sent as accepted with 255, (1,
  // 7) as refused with code 0.
  t->execRefused = flag != 0, t->execCode = flag == 0 ? std::clamp(code, 0, 255) : 0;
  ackTo(t->execClient, w, flag == 0 ? uint16_t(kDdeAck | t->execCode) : 0, t->execHandle, false);
  return 0;
}
int getExecute(HWND w, Cdr* out, int) {
  Node* t = nodeOf(w);
  if (!t) return 1;
  *out = t->execPending ? NewStringCdr(t->command) : NewIntegerPairCdr(t->execRefused, t->execCode);
  return 0;
}

int setItemData(HWND w, const CdrHeader* v, int) {
  Node* n = nodeOf(w);
  if (!n) return 1;
  // Stored before the links are served, since sendItemData renders from the record.
  n->data = CopyCdr(v);
  HWND topic = GetParent(w);
  std::vector<Advise> links = n->notify;  // a client may go while one is served
  for (const Advise& a : links) sendItemData(w, topic, a.client, a.format, a.ackReq ? kDdeAckReq : 0, !a.defer);
  if (n->link) {
    std::vector<uint8_t> text;
    if (!OpenClipboard(HWND{})) return 1;
    EmptyClipboard();
    // Once SetClipboardData succeeds the clipboard owns the block, so it is not freed here.
    auto put = [](UINT format, const void* bytes, size_t size) {
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
      void* p = GlobalLock(h);
      if (!p) return false;
      memcpy(p, bytes, size);
      GlobalUnlock(h);
      return SetClipboardData(format, h) != nullptr;
    };
    Node* server = nodeOf(GetParent(topic));
    // Three names separated by zero bytes, closed by two more: "App", "Top" and "It" make 12
    // bytes.
    std::string linkText = (server ? server->name : std::string()) + '\0' + nodeOf(topic)->name + '\0' + n->name;
    linkText.append(2, '\0');
    bool ok = put(FormatKALOCdr, n->data.data(), n->data.size()) &&
              (!RenderFromCdr(n->data.head(), CF_TEXT, &text) || put(CF_TEXT, text.data(), text.size())) &&
              put(CF_LINK, linkText.data(), linkText.size());
    CloseClipboard();
    if (!ok) return 1;
  }
  return 0;
}
int getItemData(HWND w, Cdr* out, int) {
  Node* n = nodeOf(w);
  if (!n) return 1;
  *out = n->data.empty() ? NewStringCdr("") : CopyCdr(n->data.head());
  return 0;
}
// Takes 0 or 1. Turning the link on does not touch the clipboard; that happens when the item's
// data is next set.
int setLink(HWND w, const CdrHeader* v, int) {
  Node* n = nodeOf(w);
  int32_t link;
  if (!n || CdrToInteger(v, &link) != kOk || (link != 0 && link != 1)) return 1;
  n->link = link;
  return 0;
}
int getLink(HWND w, Cdr* out, int) {
  Node* n = nodeOf(w);
  if (!n) return 1;
  *out = NewIntegerScalarCdr(n->link);
  return 0;
}
int setTopicEvents(HWND w, const CdrHeader* v, int) { return SetEventsProperty(w, v); }
int getTopicEvents(HWND w, Cdr* out, int) { return GetEventsProperty(w, out); }

bool registerClass(const char16_t* name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = nodeProc;
  wc.hInstance = CodeDllInstance;
  wc.lpszClassName = reinterpret_cast<LPCWSTR>(name);
  // Runs for each object created. From the second one on registration fails because the class
  // exists, and finding the class then counts as success.
  return RegisterClassExW(&wc) != 0 || GetClassInfoExW(CodeDllInstance, reinterpret_cast<LPCWSTR>(name), &wc);
}

}  // namespace

HWND CreateDdeServerObject(ApiCall& c, int cls) {
  // A server takes its name in item 2; a topic or item takes the parent's handle there and its
  // name in item 3.
  uint32_t want = cls == 261 ? 3 : 4;
  if (c.items() != want) return HWND{};
  HWND parent{};
  std::string name;
  if (cls != 261) {
    int32_t handle;
    if ((c.rc = CdrToInteger(c.item(2), &handle)) != kOk) return HWND{};
    parent = WindowArgument(handle);
    // The class codes follow each other, so a topic (262) fits only under a server (261) and an
    // item (263) only under a topic.
    if (!H32(parent) || ClassCodeOf(parent) != cls - 1 || !nodeOf(parent)) return HWND{};
    if ((c.rc = CdrToString(c.item(3), &name)) != kOk) return HWND{};
    for (HWND sibling : children(parent))
      if (nodeOf(sibling)->name == name) return HWND{};  // one object of a name under a parent
  } else if ((c.rc = CdrToString(c.item(2), &name)) != kOk) {
    return HWND{};
  }
  // Names travel as atoms, whose text is limited to 255 characters.
  if (name.empty() || name.size() > 255) return HWND{};
  const char16_t* cn = cls == 261 ? kServerClass : cls == 262 ? kTopicClass : kItemClass;
  if (!registerClass(cn)) return HWND{};
  // The server is a hidden top-level window because clients broadcast WM_DDE_INITIATE to top-level
  // windows; a child window would not receive it.
  HWND w = cls == 261 ? CreateWindowExW(WS_EX_TOOLWINDOW, reinterpret_cast<LPCWSTR>(cn), reinterpret_cast<LPCWSTR>(u""),
                                        WS_POPUP, -50, -50, 50, 50, HWND{}, 0, CodeDllInstance, nullptr)
                      : CreateWindowExW(0, reinterpret_cast<LPCWSTR>(cn), reinterpret_cast<LPCWSTR>(u""), WS_CHILD, 0,
                                        0, 0, 0, parent, 0, CodeDllInstance, nullptr);
  if (!H32(w)) return HWND{};
  auto* n = new Node;
  n->cls = cls, n->name = name, n->frame = c.frame;
  SetPropA(w, kServerRecord, n);
  SetVarOf(w, c.var);
  // Matched by ForgetDialog in nodeProc, likewise for servers alone.
  if (cls == 261) PushDialog(c.var, w);
  return w;
}

// The same code can be valid for one class and not for another; a pair that is not listed gives
// empty handlers.
Handlers ResolveDdeServerProperty(HWND, int cls, int code) {
  enum { kEvents = 9, kStateLink = 23, kDdeWrite = 32, kDdeExecute = 33, kData = 73 };
  if (cls == 262) {
    if (code == kEvents) return {setTopicEvents, getTopicEvents, 0};
    if (code == kDdeWrite) return {setWrite, getWrite, 0};
    if (code == kDdeExecute) return {setExecute, getExecute, 0};
  } else if (cls == 263) {
    if (code == kData) return {setItemData, getItemData, 0};
    if (code == kStateLink) return {setLink, getLink, 0};
  }
  return {};
}

}  // namespace p145

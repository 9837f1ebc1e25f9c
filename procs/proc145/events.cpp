// GUI events: window messages of the program's dialogs become events when the window asked for
// them with its EVENTS property, and reach the program through AplWaitMsg in the order they
// happened. Events are recorded only while the variable is queueing (first AplWaitMsg until
// AplReturn). A record leaves its queue only when its wait result was built.
#include <cstring>
#include <deque>
#include <map>
#include <new>

#include <memory>

#include <kalo/dlgtpl.h>
#include <kalo/gridkit.h>
#include <kalo/wl_commctrl.h>

#include "comlink.h"
#include "propengine.h"

namespace p145 {
namespace {

// Turns window messages into wait results for the program. ControlEventProcDlg does the dialog's
// own chores, then maps a message to an event code and looks that code up in the list
// SetEventsProperty stored on the source window. DeliverEvent answers a pending AplWaitMsg with
// the event or appends it to the variable's queue, from which the next AplWaitMsg takes it. Three
// properties on the variable's window steer this: kQueueing lets events be recorded, kWaitPending
// marks an unanswered wait, and kWaitArgs holds that request's item count. Event names are
// recognised only after RegisterEventAtoms(true) has filled in their atoms.
constexpr const char* kEventType = "ZI 145 Event:";

// Lets a COM event be released on each path that drops its record, early returns included.
struct FreeComRecord {
  void operator()(QueuedEvent* e) const { FreeQueuedEvent(e); }
};
using ComRecord = std::unique_ptr<QueuedEvent, FreeComRecord>;

// The com member makes a record move-only. For events from ControlEventProcDlg window is the
// dialog, and the control has to be read from wparam or lparam.
struct QueuedMessage {
  uint32_t window;
  uint32_t message;
  uint32_t wparam;
  uint32_t lparam;
  Cdr data;       // empty: the event has no data
  ComRecord com;  // set: a COM event, answered with the bridge's event array
};

// One queue per variable, keyed by the number of its window handle. Indexing with a new key
// creates an empty queue; PurgeMessageStack removes it.
std::map<uint32_t, std::deque<QueuedMessage>>& stacks() {
  static std::map<uint32_t, std::deque<QueuedMessage>> s;
  return s;
}

// "KALO Property - Event Data": (code, data item) pairs into the window's stored EVENTS copy
// ("KALO Property - Event Cdr"), ended by a zero code; both malloc'd, as the runtime frees them.
struct EventEntry {
  uint32_t code;
  // Points into the block held under kEventCdr and does not own anything.
  const void* data;
};

EventEntry* eventsOf(HWND w) { return static_cast<EventEntry*>(GetPropA(w, kEventData)); }

// The list points into the copy, so the two are released together. Without stored events both
// removals give null, which free ignores.
void freeEvents(HWND w) {
  free(RemovePropA(w, kEventData));
  free(RemovePropA(w, kEventCdr));
}

HWND frameOfVar(HWND var) { return QueryVariableWindow(var); }

bool has(HWND w, const char* prop) { return GetPropA(w, prop) != nullptr; }
// The value must not be zero, because has() cannot tell a stored zero from a missing property.
void setWord(HWND w, const char* prop, uintptr_t v) { SetPropA(w, prop, reinterpret_cast<HANDLE>(v)); }

// ---- Event codes by class --------------------------------------------------------------------

constexpr UINT kEnterSizeMove = 0x0231, kExitSizeMove = 0x0232, kChildActivate = 0x0022;
constexpr uint32_t kCommand = 33769, kContextMenu = 33776, kHover = 34502, kButtonDown = 34477, kButtonUp = 34478;

// Lists the event codes a window of each class may name in its EVENTS; an empty list makes
// SetEventsProperty refuse each name. The lists are static, so the returned reference stays valid.
const std::vector<uint32_t>& allowedFor(HWND w) {
  static const std::vector<uint32_t> none,
      dialog = {33910, 33911, 33915, 33916, 33917, 33918, 33919, 33771, 33773, 33774, 33775, 33776, 33777,
                33778, 33780, 33781, 33782, 33783, 33784, 33785, 33786, 33787, 33788, 33789, 33790, 33791,
                33792, 33793, 33794, 33795, 33796, 33797, 33798, 33799, 33920, 33801, 33802, 33803, 33804,
                34475, 34503, 33808, 33809, 33810, 33811, 34476, 34504, 34500, 34505},
      push = {kCommand, kButtonDown, kButtonUp, kContextMenu, kHover},
      check = {33815, 33816, kButtonDown, kButtonUp, kContextMenu, kHover},
      combo = {33820, 33818, 33819, 33821, 33822, 33823, 33824, kContextMenu, kHover},
      dateTime = {33936, 33937, 33938, kContextMenu, kHover}, month = {33939, 33940, kContextMenu, kHover},
      listView = {33941, 33942, 33944, 33943, 33945, 34501, 34496, 34497, 34500, kHover},
      treeView = {33946, 33947, 33948, 34499, kContextMenu, 34500, kHover}, tab = {33949, kContextMenu, kHover},
      edit = {33844, 33846, 33847, 33848, 33849, 33850, 33845, kContextMenu, kHover},
      grid = {33825, 33950, 33844, 33834, 33952, 33953, 33951, 33954, kContextMenu, kHover},
      listBox = {33851, 33852, 33853, 33854, 33855, kContextMenu, kHover},
      mle = {33856, 33857, 33858, 33859, 33860, 33861, 33862, 33866, 33868, 33869, kContextMenu, 34500, kHover},
      scroll = {33807, 33801, 33802, 33803, 33804,        33806,  33805,
                33808, 33809, 33810, 33811, kContextMenu, kHover, 34505},
      slider = {33874, 33875, 33876, 33877, kContextMenu, kHover},
      spin = {33878, 33879, 33880, 33881, 33882, 33883, kContextMenu, kHover},
      custom = {34488, 34489, 34505, 34490, 34491, 34492, 34493, 34494, 34495, 34500, kHover, 33801,
                33802, 33803, 33804, 34475, 34503, 33808, 33809, 33810, 33811, 34476, 34504},
      activeX = {kHover}, timer = {0x8480}, ddeData = {0x8640, 0x8641}, ddeCommand = {0x8641},
      ddeTopic = {0x8642, 0x8643};
  LONG style = GetWindowLongW(w, GWL_STYLE);
  switch (ClassCodeOf(w)) {
    case 32770: return dialog;
    case 128: {
      // The low four style bits are the button type. A group box (7) has no events, check boxes
      // and radio buttons (2 to 6 and 9) share a list, and the rest count as push buttons.
      int type = style & 0xF;
      if (type == 7) return none;
      if ((type >= 2 && type <= 6) || type == 9) return check;
      return push;
    }
    case 129: return (style & 0x1000) ? mle : edit;  // the MLE mark of control creation
    case 131: return listBox;
    case 132: return scroll;
    case 133: return combo;
    case 264: return slider;
    case 265: return spin;
    case 273: return dateTime;
    case 274: return month;
    case 275: return listView;
    case 276: return treeView;
    case 277: return tab;
    case 278: return grid;
    case 280: return custom;
    case 288: return activeX;
    case 258: return timer;
    case 259: return ddeData;
    case 260: return ddeCommand;
    case 262: return ddeTopic;
    default: return none;
  }
}

// Apart from the group box this is the same split as in allowedFor, and the two must agree:
// otherwise a click would give a code that the button's EVENTS cannot name.
bool isPushType(int type) { return type == 0 || type == 1 || type == 7 || type == 8 || type >= 10; }

// The event a control's notification means for its class, 0 for none.
uint32_t eventFromMessage(HWND w, int16_t code, int* coalesce) {
  LONG style = GetWindowLongW(w, GWL_STYLE);
  int cls = ClassCodeOf(w);
  // Except for notification 1046, a dialog as the source goes through the button rules below, with
  // the dialog's own style bits read as the type.
  if (cls == 32770) {
    if (code == 1046) return 34500;
    cls = 128;
  }
  // Hover is the same event for each recognised class, so it is settled before the class is looked
  // at.
  if (code == 1048 && cls != 0) return kHover;
  switch (cls) {
    case 128: {
      int type = style & 0xF;
      if (isPushType(type)) {
        if (code == 0) return kCommand;
      } else if (code == 0) {
        // While the parent carries this mark, clicks on check boxes and radio buttons raise no
        // event.
        return has(GetParent(w), "KALO Property - In Click") ? 0 : 33815;
      }
      if (code == 5) return 33816;
      if (code == 91) return kButtonDown;
      if (code == 92) return kButtonUp;
      return 0;
    }
    case 129: {
      bool mle = style & 0x1000;
      // While kSettingData is on the control, a change of its text is not reported as an event.
      // The tree view's selection case below uses the same mark.
      bool setting = has(w, kSettingData);
      switch (uint16_t(code)) {
        case 0x100: return mle ? 33866 : 33850;
        case 0x200: return mle ? 33859 : 33846;
        case 0x300: return setting ? 0 : (mle ? 33856 : 33844);
        case 0x500: return mle ? 33861 : 33847;
        case 0x501: return mle ? 0 : 33848;
        case 0x601: return mle ? 33858 : 33849;
        case 0x602: return mle ? 33869 : 0;
        default: return code == 1046 && mle ? 34500 : 0;
      }
    }
    case 131:
      switch (code) {
        case 1: return 33854;
        case 2: return 33851;
        case 4: return 33855;
        case 5: return 33852;
        default: return 0;
      }
    case 132: {
      bool vertical = has(w, "KALO Property - Vertical");
      // The first four scroll codes map to two runs of events by direction: code 2 gives 33803 for
      // a horizontal bar and 33810 for a vertical one.
      if (code >= 0 && code <= 3) return vertical ? 33808 + uint32_t(code) : 33801 + uint32_t(code);
      if (code == 4) return 33806;
      if (code == 5) return 33805;
      if (code == 8) return 33807;
      return 0;
    }
    case 133:
      switch (code) {
        case 1: return 33822;
        case 2: return 33820;
        case 5: return 33818;
        case 7: return 33824;
        default: return 0;
      }
    case 264:
      switch (code) {
        case 5: return 33877;
        case 8: return 33874;
        case 100: return 33876;
        case 101: return 33875;
        default: return 0;
      }
    case 265:
      switch (code) {
        case 522: return 33883;
        case 523: return 33879;
        case 524: return 33880;
        case 525: return 33878;
        case 526: return 33882;
        case 527: return 33881;
        default: return 0;
      }
    case 273: return code == -759 ? 33936 : code == -8 ? 33937 : code == -7 ? 33938 : 0;
    case 274: return code == -749 ? 33939 : code == -746 ? 33940 : 0;
    case 275:
      switch (code) {
        // Paired labels here and in the tree view are the wide and ANSI forms of one notification,
        // or two notifications that mean the same event.
        case -176:
        case -106: return 33943;
        case -108: return 33941;
        case -8: return 34496;
        case -7: return 34497;
        case -5: return 33944;
        case -4:
        case -3: return 33942;
        case 1045: return 34501;
        case 1046: return 34500;
        case 1047: return 33945;
        default: return 0;
      }
    case 276:
      switch (code) {
        case -460:
        case -411: return 33947;
        case -451:
        case -402: return has(w, kSettingData) ? 0 : 33948;
        case -4:
        case -3: return 33946;
        case 1045: return 34499;
        case 1046: return 34500;
        default: return 0;
      }
    case 277: return code == -551 ? 33949 : 0;
    case 278: {
      // Indexed by the grid's notification code, so the order matters. A 0 entry means no event:
      // code 4 gives 33834, code 5 nothing.
      static const uint32_t grid[] = {0, 33825, 33950, 33844, 33834, 0, 33952, 33953, 33951, 33954};
      return code >= 1 && code <= 9 ? grid[code] : 0;
    }
    case 280: {
      // Also indexed by notification code: 9 gives 33801 and 21, the last, gives 34505. A new
      // entry needs the bound in the return below raised with it.
      static const uint32_t custom[] = {0,     34488, 34489, 34490, 34491, 34492, 34493, 34494, 34495, 33801, 33802,
                                        33803, 33804, 34475, 33808, 33809, 33810, 33811, 34476, 34503, 34504, 34505};
      // These two may be merged with an equal record that is still queued.
      if (code == 4 || code == 5) *coalesce = 1;
      if (code == 1046) return 34500;
      return code >= 1 && code <= 21 ? custom[code] : 0;
    }
    default: return 0;
  }
}

// ---- Wait results ------------------------------------------------------------------------------

// ("AplWaitMsg" window message wparam lparam data [0.0]); empty when memory runs out.
Cdr buildWaitResult(HWND var, const QueuedMessage& r, uint32_t count) {
  // A COM event has a result layout of its own. The record keeps ownership, so it survives if no
  // result can be built.
  if (r.com) return ComWaitResult(var, r.com.get());
  try {
    Cdr name = NewStringCdr("AplWaitMsg");
    Cdr w = NewIntegerScalarCdr(int32_t(r.window)), m = NewIntegerScalarCdr(int32_t(r.message));
    Cdr wp = NewIntegerScalarCdr(int32_t(r.wparam)), lp = NewIntegerScalarCdr(int32_t(r.lparam));
    Cdr zero = NewIntegerScalarCdr(0), fzero = NewFloatScalarCdr(0);
    // The order is what the program unpacks by position. An event without data shows an integer 0
    // there, which keeps the item count fixed.
    std::vector<const CdrHeader*> items = {name.head(), w.head(),  m.head(),
                                           wp.head(),   lp.head(), r.data.empty() ? zero.head() : r.data.head()};
    // The result has as many items as the request: a wait with a timeout, 7 items, gets a closing
    // 0.0.
    if (count == 7) items.push_back(fzero.head());
    return NewNestedCdr(items);
  } catch (const std::bad_alloc&) {
    // Callers take an empty result as a sign to keep the event or the wait.
    return Cdr{};
  }
}

// The timer belongs to the variable's frame window, not to the variable itself, so the frame has
// to be found first.
void stopWaitTimer(HWND var) {
  HWND frame = frameOfVar(var);
  if (H32(frame)) KillTimer(frame, kWaitTimer);
}

void endWait(HWND var) {
  RemovePropA(var, kWaitPending);
  RemovePropA(var, kWaitArgs);
}

// The data item of the window's event list for the code, or null.
const CdrHeader* eventData(HWND w, uint32_t code) {
  // The zero code set aside by calloc ends the list. If a code appears twice, the first row's data
  // is used.
  for (const EventEntry* e = eventsOf(w); e && e->code; ++e)
    if (e->code == code) return static_cast<const CdrHeader*>(e->data);
  return nullptr;
}

// Block tokens handed out for blocks another program may give back.
struct TokenBlock {
  // Stays with its owner until the token comes back; release, if given, then disposes of it.
  void* block;
  void (*release)(void*);
};
std::map<uint32_t, TokenBlock>& tokens() {
  static std::map<uint32_t, TokenBlock> t;
  return t;
}

}  // namespace

uint32_t AddBlockToken(void* block, void (*release)(void*)) {
  static uint32_t next = 0;
  // Zero is never handed out: when the counter wraps from 4294967295 to 0 it moves on to 1.
  uint32_t t = ++next ? next : ++next;
  tokens()[t] = {block, release};
  return t;
}

// An unknown token, or one given back a second time, is ignored. The entry is erased before
// release runs, so a callback that comes back with the same token finds nothing.
void ReleaseBlockToken(uint32_t token) {
  auto it = tokens().find(token);
  if (it == tokens().end()) return;
  TokenBlock b = it->second;
  tokens().erase(it);
  if (b.release) b.release(b.block);
}

// Called with true to add the atoms and with false to delete them. Clearing r.atom afterwards
// keeps a second removal from deleting the same atom twice.
void RegisterEventAtoms(bool add) {
  for (uint32_t i = 0; i < EventTableSize; ++i) {
    EventRow& r = EventTable[i];
    if (add) {
      r.atom = AddTypeAtom(kEventType, r.name);
    } else if (r.atom) {
      DeleteAtom(ATOM(r.atom));
      r.atom = 0;
    }
  }
}

// The new list is built and checked in full before the old one is touched, so a refused value
// leaves the window's events as they were. An empty value clears them.
int SetEventsProperty(HWND w, const CdrHeader* value) {
  if (value->count == 0) {
    freeEvents(w);
    return 0;
  }
  // The value must be a nested matrix of two columns, event name and data.
  if (value->type != CDR_NESTED || value->rank != 2 || CdrDimsC(value)[1] != 2) return 1;
  const std::vector<uint32_t>& allowed = allowedFor(w);
  uint32_t rows = CdrDimsC(value)[0];
  auto* copy = static_cast<CdrHeader*>(malloc(value->size));
  // The extra row stays zero and ends the list.
  auto* entries = static_cast<EventEntry*>(calloc(size_t(rows) + 1, sizeof(EventEntry)));
  if (!copy || !entries) {
    free(copy);
    free(entries);
    return 1;
  }
  memcpy(copy, value, value->size);
  for (uint32_t i = 0; i < rows; ++i) {
    // Row i sits at positions 2i and 2i+1, so row 3 is read from items 6 and 7.
    const CdrHeader* name = CdrSubC(copy, 2 * i);
    std::string text;
    ATOM atom = 0;
    // A name must be a vector of 1 to 255 characters. Anything else leaves atom at 0, and the row
    // is refused below.
    if (name->rank == 1 && name->count <= 255 && CdrToString(name, &text) == kOk && !text.empty())
      atom = FindTypeAtom(kEventType, text.c_str());
    uint32_t code = 0;
    // A row with the right atom but a code the class does not allow does not stop the search, so
    // several table rows can share a name and each class finds its own.
    for (uint32_t k = 0; atom && k < EventTableSize && !code; ++k)
      if (EventTable[k].atom == atom)
        for (uint32_t a : allowed)
          if (a == EventTable[k].code) code = a;
    // One bad row refuses the whole value.
    if (!code) {
      free(copy);
      free(entries);
      return 1;
    }
    // The data stays inside the copy, so the copy must live as long as this list.
    entries[i] = {code, CdrSubC(copy, 2 * i + 1)};
  }
  freeEvents(w);
  SetPropA(w, kEventCdr, copy);
  SetPropA(w, kEventData, entries);
  return 0;
}

int GetEventsProperty(HWND w, Cdr* out) {
  auto* copy = static_cast<const CdrHeader*>(GetPropA(w, kEventCdr));
  *out = copy ? CopyCdr(copy) : NewEmptyIntegerMatrix(0, 2);
  return 0;
}

// Each removal takes the property off and gives null when it was absent, so a second call finds
// nothing left to free. The deallocators differ because kAppData holds a Cdr made with new, while
// the others are malloc'd.
void FreeWindowData(HWND w) {
  freeEvents(w);
  delete static_cast<Cdr*>(RemovePropA(w, kAppData));
  free(RemovePropA(w, kNameProp));
  FreeFamilyData(w);
}

// For events that objects raise themselves. Nothing happens unless the variable is queueing and
// the window's EVENTS names the code; repeats still in the queue are merged.
void RaiseObjectEvent(HWND w, uint32_t code, UINT m, WPARAM wp, LPARAM lp) {
  HWND var = VarOf(w);
  if (!H32(var) || !has(var, kQueueing)) return;
  if (const CdrHeader* data = eventData(w, code)) DeliverEvent(w, w, m, wp, lp, data, 1);
}

// Null tells a caller that the program did not ask for the event. The DDE server uses this to
// refuse pokes and commands nobody would answer.
const CdrHeader* ObjectEventData(HWND w, uint32_t code) { return eventData(w, code); }

void PurgeMessageStack(HWND var) { stacks().erase(H32(var)); }

// Keeps the program from receiving events of a window that no longer exists.
void RemoveDialogRecords(HWND var, HWND dialog) {
  auto it = stacks().find(H32(var));
  if (it == stacks().end()) return;
  auto& q = it->second;
  // Erasing invalidates a deque's iterators, so the loop goes on from the one erase returns.
  for (auto r = q.begin(); r != q.end();) r = r->window == H32(dialog) ? q.erase(r) : r + 1;
}

int DeliverEvent(HWND dialog, HWND window, UINT m, WPARAM wp, LPARAM lp, const CdrHeader* data, int coalesce,
                 QueuedEvent* ready) {
  // Takes ownership first, so each return below frees the COM event unless it was queued.
  ComRecord com(ready);
  HWND var = VarOf(dialog);
  if (!H32(var)) return 0;
  // An event has arrived, so the timeout of a running wait must no longer fire.
  stopWaitTimer(var);
  QueuedMessage rec{H32(window), m, uint32_t(wp), uint32_t(lp), {}, std::move(com)};
  try {
    // Copied because the window's EVENTS may be replaced or freed while the record waits in the
    // queue.
    if (data) rec.data = CopyCdr(data);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  auto& q = stacks()[H32(var)];
  if (has(var, kWaitPending)) {
    Cdr result = buildWaitResult(var, rec, uint32_t(reinterpret_cast<uintptr_t>(GetPropA(var, kWaitArgs))));
    if (!result.empty()) {
      // The marks are cleared before the reply, so a new wait that follows from the reply does not
      // have its own marks wiped.
      endWait(var);
      ReplyToRequest(var, 0, 0, result.head());
      return 1;
    }
    // No result now: the event waits on the queue for the next AplWaitMsg.
  }
  bool same = false;
  // The lparam is not compared, and the older record is the one kept: of two WM_SIZE messages with
  // equal wparam but different sizes, the queue keeps the first.
  if (coalesce)
    for (const QueuedMessage& r : q)
      if (r.window == rec.window && r.message == rec.message && r.wparam == rec.wparam) same = true;
  if (!same) q.push_back(std::move(rec));
  // Paints, and moves or sizes while the user drags the frame, are dispatched at once instead of
  // waiting for the program's next turn. AplWaitMsg sets the flag back to 0.
  if (g_inRequest == 0 && (m == WM_PAINT || ((m == WM_MOVE || m == WM_SIZE) && g_sizeMove))) {
    g_dispatchFlag = 1;
    AplDispatchEvents(&g_dispatchFlag);
  }
  return 1;
}

INT_PTR ControlEventProcDlg(HWND w, UINT m, WPARAM wp, LPARAM lp);

LRESULT ControlEventProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return ControlEventProcDlg(w, m, wp, lp); }

namespace {

// Returning TRUE keeps the enumeration going, which also reaches children of children.
BOOL releaseChild(HWND child, LPARAM) {
  FreeWindowData(child);
  return TRUE;
}

// Enter in a list box without an event of its own presses the dialog's default button.
void clickDefaultButton(HWND dialog) {
  // Stops at the first match. The parent test passes over windows that are not direct children of
  // this dialog.
  for (HWND c = GetWindow(dialog, GW_CHILD); H32(c); c = GetWindow(c, GW_HWNDNEXT))
    if (GetRealParent(c) == dialog && (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)) {
      SendMessageW(c, BM_CLICK, 0, 0);
      return;
    }
}

}  // namespace

// Works in two passes. The first switch does what the dialog needs whether or not the program
// listens, and may answer the message outright. The second finds the event's source and code.
// After an event is delivered the result is still FALSE, so the default handling of the message
// goes ahead.
INT_PTR ControlEventProcDlg(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  HWND var = VarOf(w);
  // A grid's notice is its own 16-byte block, not an NMHDR; both begin with the sender, and from
  // here on the grid's is read as an NMHDR made of it.
  NMHDR gridNotice{};
  if (m == WM_NOTIFY && lp) {
    // The sender is read before the type of the block is known, which works because both layouts
    // start with it.
    HWND from = *reinterpret_cast<const HWND*>(lp);
    if (GridModelOf(from)) {
      const auto* n = reinterpret_cast<const GridNotify*>(lp);
      gridNotice.hwndFrom = n->grid;
      gridNotice.idFrom = n->id;
      gridNotice.code = UINT(n->code);
      lp = LPARAM(&gridNotice);
    }
  }
  switch (m) {
    case WM_DESTROY:
      // A parent receives WM_DESTROY before its children do, so they still exist and can be
      // enumerated here.
      EnumChildWindows(w, releaseChild, 0);
      FreeWindowData(w);
      if (H32(var)) RemoveDialogRecords(var, w);
      ForgetDialog(var, w);
      RemovePropA(w, kDialogProp);
      break;
    case 0x0042: SetWindowLongPtrW(w, DWLP_MSGRESULT, 1); return TRUE;
    case 0x1108: ReleaseBlockToken(uint32_t(wp)); return TRUE;  // a token, never an address
    case 0x1109: SetWindowLongPtrW(w, DWLP_MSGRESULT, 1); return TRUE;
    case WM_COMMAND:
      // Windows does not change a plain BS_RADIOBUTTON on a click, so its state is flipped by
      // hand; a second click turns it off again.
      if (lp && HIWORD(wp) == 0) {
        HWND c = HWND(uint32_t(lp));
        if (ClassCodeOf(c) == 128 && (GetWindowLongW(c, GWL_STYLE) & 0xF) == BS_RADIOBUTTON)
          SendMessageW(c, BM_SETCHECK, SendMessageW(c, BM_GETCHECK, 0, 0) ? 0 : 1, 0);
      }
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      // A null brush means the control has no colours of its own, and FALSE leaves the painting to
      // the defaults.
      if (INT_PTR brush = ControlColours(HDC(uint32_t(wp)), HWND(uint32_t(lp)))) return brush;
      return FALSE;
    case WM_SIZE: LayoutOffsetChildren(w); break;
    case WM_NOTIFY:
      if (AnswerToolTip(reinterpret_cast<NMHDR*>(lp))) return TRUE;
      // A month calendar asks for the bold days of the months it now shows.
      if (auto* ds = reinterpret_cast<NMDAYSTATE*>(lp); ds && ds->nmhdr.code == MCN_GETDAYSTATE) {
        FillDayStates(ds->nmhdr.hwndFrom, ds->stStart.wYear, ds->stStart.wMonth, ds->cDayState, ds->prgDayState);
        return TRUE;
      }
      break;
    // g_sizeMove is set between these two messages, and DeliverEvent reads it to decide on
    // immediate dispatch.
    case kEnterSizeMove: g_sizeMove = 1; return FALSE;
    case kExitSizeMove: g_sizeMove = 0; return FALSE;
    // A dialog's size limits (its MINIMUM SIZE and MAXIMUM SIZE) are the runtime's dialog
    // procedure's to answer.
    case WM_GETMINMAXINFO:
      if (GetPropA(w, kDialogProp)) return PemixDlgProc(w, m, wp, lp);
      break;
    default: break;
  }
  // From here on the message matters only as an event, and before the first AplWaitMsg or after
  // AplReturn none is recorded.
  if (!H32(var) || !has(var, kQueueing)) return FALSE;
  HWND source = w;
  uint32_t code = 0;
  int coalesce = 0;
  switch (m) {
    case WM_MOVE: code = 0x83FB, coalesce = 1; break;
    case WM_SIZE: code = 0x8402, coalesce = 1; break;
    case WM_ACTIVATE:
      // Values 0 to 2 cover losing activation as well as gaining it, so both raise the event.
      if (LOWORD(wp) <= 2) code = 0x8476;
      break;
    case WM_PAINT:
      if (!has(w, "KALO Property - Resizing")) code = 0x8477, coalesce = 1;
      break;
    case kChildActivate: code = 0x8476; break;
    case WM_VKEYTOITEM:
      // Enter in a list box is treated as notification 2, the double click. If the list box did
      // not ask for that event, the dialog's default button is pressed instead.
      if (LOWORD(wp) == 13) {
        source = HWND(uint32_t(lp));
        code = eventFromMessage(source, 2, &coalesce);
        if (!code || !eventData(source, code)) {
          clickDefaultButton(w);
          return FALSE;
        }
      }
      break;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<const NMHDR*>(lp);
      if (hdr) {
        source = hdr->hwndFrom;
        // Notification codes are negative numbers in an unsigned field. Cutting to 16 signed bits
        // restores them: 0xFFFFFF50 becomes -176.
        code = eventFromMessage(source, int16_t(hdr->code), &coalesce);
      }
      break;
    }
    case WM_CONTEXTMENU:
      // The window that was clicked, often a control, so it is that window's EVENTS that must name
      // the event.
      source = HWND(uint32_t(wp));
      code = 0x83F0;
      break;
    case WM_COMMAND:
      if (lp) {
        source = HWND(uint32_t(lp));
        code = eventFromMessage(source, int16_t(HIWORD(wp)), &coalesce);
      } else if (HIWORD(wp) == 0) {
        // A menu command: the data the program gave the item in its menu's EVENTS.
        if (const CdrHeader* data = MenuEventData(w, LOWORD(wp))) DeliverEvent(w, w, m, wp, lp, data, 0);
        return FALSE;
      }
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits itself, so they are masked off: 0xF063 is handled as
      // 0xF060.
      switch (wp & ~WPARAM(0xF)) {
        case 0xF020: code = 0x83FA; break;
        case 0xF030: code = 0x83F9; break;
        case 0xF040: code = 0x83FE; break;
        case 0xF060: code = 0x83EE; break;
        case 0xF090:
        case 0xF100: code = 0x8404; break;
        case 0xF120: code = 0x8400; break;
        case 0xF130: code = 0x8405; break;
        case 0xF180: code = 0x83EF; break;
        default: break;
      }
      break;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // A handle in lp means a scroll bar or slider control, judged by its class. Without one the
      // dialog's own bars scrolled, and codes 0 to 5 index the tables: code 1 gives 0x840A
      // horizontally and 0x8411 vertically.
      if (lp) {
        source = HWND(uint32_t(lp));
        code = eventFromMessage(source, int16_t(LOWORD(wp)), &coalesce);
      } else if (LOWORD(wp) <= 5) {
        static const uint32_t h[] = {0x8409, 0x840A, 0x840B, 0x840C, 0x86AB, 0x86C7};
        static const uint32_t v[] = {0x8410, 0x8411, 0x8412, 0x8413, 0x86AC, 0x86C8};
        code = m == WM_HSCROLL ? h[LOWORD(wp)] : v[LOWORD(wp)];
      }
      break;
    case WM_INITMENU: code = 0x83EB; break;
    case WM_MOUSEWHEEL: code = 0x86C9; break;
    default: break;
  }
  if (!code || !H32(source)) return FALSE;
  const CdrHeader* data = eventData(source, code);
  // The lookup uses the source's list, though the record below names the dialog.
  if (!data) return FALSE;
  DeliverEvent(w, w, m, wp, lp, data, coalesce);
  return FALSE;
}

// Ends in one of four ways: it only switches queueing on, returns the oldest queued event, returns
// an empty result for a timeout of 0, or leaves the request open for DeliverEvent or WaitTimedOut
// to answer.
int32_t AplWaitMsg(ApiCall& c) {
  uint32_t n = c.items();
  if (n != 6 && n != 7) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t v;
  // These four must be integers, but their values play no further part here.
  for (uint32_t i = 1; i <= 4; ++i)
    if ((c.rc = CdrToInteger(c.item(i), &v)) != kOk) return 0;
  int32_t queueOnly;
  if ((c.rc = CdrToUnsigned(c.item(5), &queueOnly)) != kOk) return 0;
  double timeout = -1;
  if (n == 7) {
    if ((c.rc = CdrToFloat(c.item(6), &timeout)) != kOk) return 0;
    // A call that only starts queueing does not wait, so a timeout with it is refused.
    if (timeout < 0 || queueOnly == 1) {
      c.rc = kRcValue;
      return 0;
    }
  }
  // Clears the flag DeliverEvent raised for an immediate dispatch.
  g_dispatchFlag = 0;
  KillTimer(c.frame, kWaitTimer);
  if (queueOnly) {
    setWord(c.var, kQueueing, 1);
    return 0;
  }
  auto& q = stacks()[H32(c.var)];
  if (!q.empty()) {
    Cdr result = buildWaitResult(c.var, q.front(), n);
    if (result.empty()) {
      // The event stays first in the queue for the next wait.
      c.rc = kRcNoMemory;
      return 0;
    }
    // Removed only now that the result exists.
    q.pop_front();
    c.result = std::move(result);
    setWord(c.var, kQueueing, 1);
    return 0;
  }
  // A timeout of 0 is a poll: the answer is the zero-filled result with return value 1, the same
  // as WaitTimedOut gives.
  if (n == 7 && timeout == 0) {
    c.result = buildWaitResult(c.var, QueuedMessage{}, 7);
    setWord(c.var, kQueueing, 1);
    return 1;
  }
  // Capped at 4294967 seconds, because 4294967000 milliseconds still fit in 32 bits and one second
  // more would overflow.
  if (n == 7 && !SetTimer(c.frame, kWaitTimer, UINT(timeout >= 4294967.0 ? 4294967.0 : timeout) * 1000u, nullptr)) {
    c.rc = kRcResource;
    return 0;
  }
  // The wait is marked only after the timer has started, so a failed SetTimer leaves no wait
  // pending.
  setWord(c.var, kWaitArgs, n);
  setWord(c.var, kWaitPending, 1);
  c.replyNow = 0;
  // The request is taken off the variable; the reply comes with the event.
  ReferenceVariable(c.var);
  setWord(c.var, kQueueing, 1);
  return 0;
}

void WaitTimedOut(HWND frame) {
  // A window timer repeats until it is killed, and one wait may time out only once.
  KillTimer(frame, kWaitTimer);
  HWND var = VarOf(frame);
  // A timer message can still arrive after an event has answered the wait. Waits made with 6 items
  // have no timeout, so they are left alone.
  if (!H32(var) || !has(var, kWaitPending) || uintptr_t(GetPropA(var, kWaitArgs)) != 7) return;
  Cdr result = buildWaitResult(var, QueuedMessage{}, 7);
  // Without memory for the result the wait stays open, and a later event can still answer it.
  if (result.empty()) return;
  endWait(var);
  ReplyToRequest(var, 0, 1, result.head());
}

// Ends the event loop: recording stops, a pending wait is dropped without a reply, and queued
// events are discarded. A later AplWaitMsg starts again with an empty queue.
int32_t AplReturn(ApiCall& c) {
  RemovePropA(c.var, kQueueing);
  endWait(c.var);
  PurgeMessageStack(c.var);
  KillTimer(c.frame, kWaitTimer);
  return 0;
}

}  // namespace p145

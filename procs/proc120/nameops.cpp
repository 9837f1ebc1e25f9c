// Name operations: describe, open, watch, find, localize, copy, cut and delete a name, and paste
// an object or a workspace file selection from the clipboard. Each asks the interpreter what
// the name is before it acts, and refuses what the program may not touch (labels, shared and
// external objects, locked definitions) before anything changes: a copy that fails never
// reaches the clipboard, and a cut expunges only after the copy was set.
#include <algorithm>
#include <cstdio>

#include "session.h"
#include "tools.h"

namespace proc120 {

namespace {

std::u16string number(long long n) { return Widen1(std::to_string(n)); }

// Prints a double as a whole number without an exponent, so a size beyond 32 bits stays readable:
// 3000000000.0 gives "3000000000".
std::u16string real(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.0f", v);
  return Widen1(buf);
}

// A name in a description: at most `most` characters, a longer one cut and marked "...".
std::u16string shortName(std::u16string_view name, size_t most) {
  // The limit counts the kept characters and not the marker: with most = 30 a name of 31
  // characters comes out 33 long.
  if (name.size() <= most) return std::u16string(name);
  return std::u16string(name.substr(0, most)) + u"...";
}

std::u16string yes(bool b) { return b ? u"Yes" : u"No"; }

constexpr char16_t kCountLabel[] = u"\u00D7/\u2374";  // ×/⍴

// The interpreter's answer about a name. cls is -1 for an invalid name, 0 for no value, 1 label, 2
// variable, 3 function and 4 operator; a nonzero processor marks an external object.
struct NameClass {
  int32_t cls = 0, processor = 0;
  bool shared = false;
};

// Sends the (3 8) request that the describe, copy, cut and delete paths start with. An empty
// result means the operation must stop; callers then return 1 and add no text of their own.
std::optional<NameClass> nameClass(RequestLink& link, std::u16string_view name) {
  auto a = SessionRequest(link, 3, 8, name, true);
  Answer ans;
  if (!a || !ReadAnswer(*a, &ans)) return std::nullopt;
  auto info = IntegerItems(ans.result);
  if (!info || info->size() < 3) {
    link.Status(BEEP_ERROR, u"System error");
    return std::nullopt;
  }
  return NameClass{(*info)[0], (*info)[1], (*info)[2] != 0};
}

// The integers of a (3 n) answer, at least `count` of them.
std::optional<std::vector<int32_t>> integersOf(RequestLink& link, int32_t sub, std::u16string_view name, size_t count) {
  // sub picks the vector: 3 is the fix time, 6 the syntax and 7 the execution properties, as the
  // callers below use them.
  auto a = SessionRequest(link, 3, sub, name, true);
  Answer ans;
  if (!a || !ReadAnswer(*a, &ans)) return std::nullopt;
  auto v = IntegerItems(ans.result);
  // This length check is what lets callers index the vector or copy from it without testing again,
  // so count must cover the highest item they read.
  if (!v || v->size() < count) {
    link.Status(BEEP_ERROR, u"System error");
    return std::nullopt;
  }
  return v;
}

// Reports the text with an error beep and returns 1, so a caller can refuse in a single return
// statement.
int refuse(RequestLink& link, const char16_t* text) {
  link.Status(BEEP_ERROR, text);
  return 1;
}

// Builds the whole text first and shows it once at the end, so a request that fails midway leaves
// no partial description on screen.
int describe(NameOpEnv& env, std::u16string_view name) {
  RequestLink& link = *env.link;
  auto c = nameClass(link, name);
  if (!c) return 1;
  std::u16string text;
  switch (c->cls) {
    // Having no value is a valid thing to describe: there is no beep, no popup and a result of 0,
    // whereas copy and delete refuse the same class.
    case 0: link.Status(BEEP_NONE, u"Name has no value"); return 0;
    case 1: text = u"Name:  " + shortName(name, 30) + u"\nClass: Label\n"; break;
    case 2:
      // A shared variable is described from the class answer alone. The (3 9) request for type,
      // rank and sizes goes out only for an unshared one.
      if (c->shared && c->processor) {
        text = u"Name:      " + shortName(name, 26) + u"\nClass:     External Variable\nProcessor: " +
               number(c->processor) + u"\nType:      Shared";
      } else if (c->shared) {
        text = u"Name:  " + shortName(name, 30) + u"\nClass: Variable\nType:  Shared";
      } else {
        auto a = SessionRequest(link, 3, 9, name, true);
        Answer ans;
        if (!a || !ReadAnswer(*a, &ans)) return 1;
        const CdrHeader* r = ans.result;
        // The five items read below are type code, rank, count, total size and data size, in that
        // order. Type and count are checked first because the copy takes 40 bytes regardless.
        if (!r || r->type != CDR_REAL || r->count < 5) return refuse(link, u"System error");
        double st[5];
        memcpy(st, CdrDataC(r), sizeof st);
        std::u16string type = TypeName(int32_t(st[0]));
        if (c->processor)
          text = u"Name:      " + shortName(name, 26) + u"\nClass:     External Variable\nProcessor: " +
                 number(c->processor) + u"\nType:      " + type + u"\nRank:      " + real(st[1]) + u"\n" + kCountLabel +
                 u":       " + real(st[2]);
        else
          text = u"Name:       " + shortName(name, 25) + u"\nClass:      Variable\nType:       " + type +
                 u"\nRank:       " + real(st[1]) + u"\n" + kCountLabel + u":        " + real(st[2]) +
                 u"\nTotal Size: " + real(st[3]) + u" bytes\nData Size:  " + real(st[4]) + u" bytes";
      }
      break;
    case 3:
    case 4: {
      // Each of the three requests can fail on its own, and each failure ends the description
      // before the popup.
      auto stamp = integersOf(link, 3, name, 7);
      if (!stamp) return 1;
      auto syntax = integersOf(link, 6, name, 3);
      if (!syntax) return 1;
      auto props = integersOf(link, 7, name, 4);
      if (!props) return 1;
      bool op = c->cls == 4, external = c->processor != 0;
      std::u16string when = FixDate(stamp->data());
      // The time is added only to a date that exists, so a definition for which FixDate gives
      // nothing shows an empty fix time instead of a lone clock time.
      if (!when.empty()) when += u" " + FixTime(stamp->data());
      // Syntax holds result, arguments, operands. The first two properties are prohibitions and
      // are shown inverted, the last two are plain flags: properties 0 1 1 0 read Yes, No, Yes,
      // No.
      text = u"Name:      " + shortName(name, 26) + u"\nClass:     " + (external ? u"External " : u"") +
             (op ? u"Operator" : u"Function") + u"\n" +
             (external ? u"Processor: " + number(c->processor) + u"\n" : u"") + u"Arguments: " + number((*syntax)[1]) +
             u"\n" + (op ? u"Operands:  " + number((*syntax)[2]) + u"\n" : u"") + u"Result:    " +
             yes((*syntax)[0] != 0) + u"\nFix time:  " + when + u"\nExecution properties:\n   Can be displayed:      " +
             yes((*props)[0] == 0) + u"\n   Can be suspended:      " + yes((*props)[1] == 0) +
             u"\n   Ignores attentions:    " + yes((*props)[2] == 1) + u"\n   Reflects Domain Error: " +
             yes((*props)[3] == 1);
      break;
    }
    case -1: return refuse(link, u"Invalid name");
    default: return refuse(link, u"Unsupported name class");
  }
  if (env.popup) env.popup(text);
  return 0;
}

// Copy and cut share every step up to the clipboard; cut then adds the delete. All refusals come
// before Put, so a refused object leaves the clipboard as it was.
int copyOrCut(NameOpEnv& env, int id, std::u16string_view name) {
  RequestLink& link = *env.link;
  auto c = nameClass(link, name);
  if (!c) return 1;
  // Tested ahead of the class, so external functions and external variables get the same answer.
  if (c->processor) return refuse(link, u"External objects can not be copied.");
  if (c->cls == 1) return refuse(link, u"Labels can not be copied or deleted.");
  if (c->cls == 2 && c->shared) return refuse(link, u"Shared variables can not be copied.");
  if (c->cls == 0) return refuse(link, u"Name has no value");
  if (c->cls == -1) return refuse(link, u"Invalid name");
  if (c->cls < 2 || c->cls > 4) return refuse(link, u"Unsupported name class");
  // Asks whether an editor holds unsaved changes to this name. What is copied is the workspace's
  // version, so the operation still succeeds, but the final status beeps and says "Unmodified
  // object".
  bool modified = env.editorModified && env.editorModified(name);
  ClipObject o;
  o.cls = c->cls;
  o.name = Narrow1(name);
  // A variable has no fix time, properties or syntax; those fields of the clipboard object then
  // keep their initial values.
  if (c->cls != 2) {
    auto stamp = integersOf(link, 3, name, 7);
    if (!stamp) return 1;
    auto props = integersOf(link, 7, name, 4);
    if (!props) return 1;
    auto syntax = integersOf(link, 6, name, 3);
    if (!syntax) return 1;
    // A definition that may not be displayed is locked: its text is not the program's to take.
    if ((*props)[0] != 0) return refuse(link, u"Locked objects can not be copied.");
    // The counts 7, 4 and 3 equal the minimums asked of integersOf above. Change one and the other
    // must follow, or the copy reads past the vector.
    std::copy_n(stamp->begin(), 7, o.fixTime);
    std::copy_n(props->begin(), 4, o.properties);
    std::copy_n(syntax->begin(), 3, o.syntax);
  }
  auto value = SessionRequest(link, 4, 1, name, true);
  Answer ans;
  // Two failures meet here: without an answer the result is just 1, while an answer that can't be
  // read or has no result is also reported as a system error.
  if (!value || !ReadAnswer(*value, &ans) || !ans.result) return value ? refuse(link, u"System error") : 1;
  // A definition that comes back empty counts as locked too. An empty variable is a legitimate
  // value and passes.
  if (c->cls != 2 && ans.result->count == 0) return refuse(link, u"Locked objects can not be copied.");
  o.value = ItemBytes(ans.result);
  if (!env.clipboard) return refuse(link, u"System Error - Unable to open clipboard");
  // The clipboard gets both the complete object and the bare value. An empty string from Put means
  // success; anything else is the text to show.
  std::u16string failed = env.clipboard->Put(BuildClipObject(o), o.value);
  if (!failed.empty()) return refuse(link, failed.c_str());
  if (id == NO_COPY) {
    link.Status(modified ? BEEP_ERROR : BEEP_NONE, modified ? u"Unmodified object copied" : u"Object copied");
    return 0;
  }
  // The delete comes last. If it fails, the name is still in the workspace and the clipboard
  // already holds its copy, so nothing is lost.
  if (!SessionRequest(link, 4, 0, name, true)) return 1;
  if (env.refreshWatches) env.refreshWatches();
  link.Status(modified ? BEEP_ERROR : BEEP_NONE, modified ? u"Unmodified object cut" : u"Object cut");
  return 0;
}

// Deletes with the same (4 0) request as cut but takes no copy first, so the clipboard is
// untouched.
int erase(NameOpEnv& env, std::u16string_view name) {
  RequestLink& link = *env.link;
  auto c = nameClass(link, name);
  if (!c) return 1;
  if (c->cls == 0) return refuse(link, u"Name has no value");
  if (c->cls == 1) return refuse(link, u"Labels can not be deleted");
  if (c->cls == -1) return refuse(link, u"Invalid name");
  if (c->cls < 2 || c->cls > 4) return refuse(link, u"Unsupported name class");
  bool modified = env.editorModified && env.editorModified(name);
  if (!SessionRequest(link, 4, 0, name, true)) return 1;
  // Watches are refreshed only once the name is really gone, so they don't read the old value
  // again.
  if (env.refreshWatches) env.refreshWatches();
  link.Status(modified ? BEEP_ERROR : BEEP_NONE, modified ? u"Unmodified object deleted" : u"Object deleted");
  return 0;
}

// Works from the clipboard object alone and asks the interpreter nothing. For a variable the value
// must begin with a whole CDR header; the caller passes an object that ReadClipObject has
// accepted.
std::u16string describeClipObject(const ClipObject& o) {
  std::u16string name = Widen1(o.name);
  if (o.cls == 3 || o.cls == 4) {
    bool op = o.cls == 4;
    return u"Clipboard Object\nName:      " + shortName(name, 26) + u"\nClass:     " +
           (op ? u"Operator" : u"Function") + u"\nArguments: " + number(o.syntax[1]) + u"\n" +
           (op ? u"Operands:  " + number(o.syntax[2]) + u"\n" : u"") + u"Result:    " + yes(o.syntax[0] != 0) +
           u"\nFix time:  " + FixDate(o.fixTime) + u" " + FixTime(o.fixTime) +
           u"\nExecution properties:\n   Can be displayed:      " + yes(o.properties[0] == 0) +
           u"\n   Can be suspended:      " + yes(o.properties[1] == 0) + u"\n   Ignores attentions:    " +
           yes(o.properties[2] == 1) + u"\n   Reflects Domain Error: " + yes(o.properties[3] == 1);
  }
  const auto* v = reinterpret_cast<const CdrHeader*>(o.value.data());
  return u"Clipboard Object\nName:  " + shortName(name, 30) + u"\nClass: Variable\nType:  " + TypeName(v->type) +
         u"\nRank:  " + number(v->rank) + u"\n" + kCountLabel + u":   " + number(v->count) + u"\nSize:  " +
         number(v->size) + u" bytes";
}

// The text of a failed save by its detail, as an editor's fetch reports it.
std::u16string fetchError(int32_t detail) { return Widen1(LimitText(detail)); }

// An answer to a save, fix time or property request: "" for success.
std::u16string saveOutcome(const std::optional<std::string>& answer, bool* warned) {
  // The meaning of a reason depends on its class: reason 1 under class 1 becomes a limit text,
  // under class 3 it becomes "Name has no value". Callers test only whether the returned text is
  // empty.
  Answer a;
  if (!answer || !ReadAnswer(*answer, &a)) return u"System error";
  if (a.cls == 0 && a.reason == 0) return {};
  if (a.cls == 0 && a.reason == 2) {
    *warned = true;
    return u"Object pasted, SI Warning";
  }
  if (a.cls == 1) return fetchError(a.reason);
  if (a.cls == 3 && a.reason == 1) return u"Name has no value";
  return u"System error";
}

// The save request of an editor: ((4 2) name value) or ((4 4) '' definition).
std::string saveRequest(const ClipObject& o) {
  int32_t pair[2] = {4, o.cls == 2 ? 2 : 4};
  // Writes through memcpy because the target is a byte offset in a string, with no promise of
  // alignment.
  auto put32 = [](std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); };
  // Builds one vector item: header, its length at offset 16, data from offset 20, zero padding up
  // to round16. The pair (4 2) needs 20 + 8 = 28 bytes and so takes 32.
  auto vec = [&](int type, const void* data, uint32_t count, uint32_t width) {
    std::string v(round16(uint32_t(20 + uint64_t(count) * width)), '\0');
    CdrPutHeader(v.data(), uint32_t(v.size()), count, type, 1);
    put32(v, 16, count);
    if (count) memcpy(&v[20], data, size_t(count) * width);
    return v;
  };
  std::string name = o.cls == 2 ? o.name : std::string();
  // The value is already a complete CDR item and goes in byte for byte; only the pair and the name
  // are built here.
  std::string items[3] = {vec(CDR_INT, pair, 2, 4), vec(CDR_CHAR1, name.data(), uint32_t(name.size()), 1), o.value};
  // The outer item's fixed part is exactly 32 bytes: 16 of header, 4 for the length and three
  // offsets of 4. Another item would need more room.
  std::string v(32, '\0');
  CdrPutHeader(v.data(), 0, 3, CDR_NESTED, 1);
  put32(v, 16, 3);
  for (uint32_t k = 0; k < 3; ++k) {
    // The offset is taken before the item is appended and counts from the start of the outer item.
    // With a five-character name the three offsets are 32, 64 and 96.
    put32(v, 20 + 4 * size_t(k), uint32_t(v.size()));
    v += items[k];
  }
  // The header was made with size 0 because the total is known only now that every item is in
  // place.
  put32(v, 4, uint32_t(v.size()));
  return v;
}

// The save must come first, since the fix time and property requests address by name the
// definition it establishes. If one of those fails, the result is 1 and the saved definition
// stays.
int pasteObject(NameOpEnv& env, const ClipObject& o) {
  RequestLink& link = *env.link;
  if (link.Waiting()) return refuse(link, kStillWaiting);
  bool warned = false;
  std::u16string failed = saveOutcome(RequestExchange(link, saveRequest(o), false), &warned);
  if (!failed.empty()) return refuse(link, failed.c_str());
  if (env.refreshWatches) env.refreshWatches();
  if (o.cls == 2) {
    link.Status(BEEP_NONE, u"Clipboard value assigned in workspace");
    return 0;
  }
  std::u16string name = Widen1(o.name);
  // A definition without a fix time keeps the one the fix gave it.
  bool stamped = std::any_of(std::begin(o.fixTime), std::end(o.fixTime), [](int32_t v) { return v != 0; });
  if (stamped) {
    std::vector<int32_t> t(std::begin(o.fixTime), std::end(o.fixTime));
    failed = saveOutcome(RequestExchange(link, BuildRequest(4, 8, name, &t), false), &warned);
    if (!failed.empty()) return refuse(link, failed.c_str());
  }
  // Four zeros restrict nothing, as describe reads them, so no request is sent for them.
  if (std::any_of(std::begin(o.properties), std::end(o.properties), [](int32_t v) { return v != 0; })) {
    std::vector<int32_t> p(std::begin(o.properties), std::end(o.properties));
    failed = saveOutcome(RequestExchange(link, BuildRequest(4, 7, name, &p), false), &warned);
    if (!failed.empty()) return refuse(link, failed.c_str());
  }
  link.Status(BEEP_NONE, u"Clipboard definition established in workspace");
  return 0;
}

// Serves paste, describing the clipboard and the file commands. A which of 2 means an object; any
// other value is read as a file selection.
int paste(NameOpEnv& env, int id) {
  RequestLink& link = *env.link;
  if (!env.clipboard) return refuse(link, u"System error, unable to open clipboard.");
  int which = -1;
  std::string bytes;
  std::u16string failed = env.clipboard->Get(&which, &bytes, false);
  if (!failed.empty()) return refuse(link, failed.c_str());
  if (which != 2 && id == NO_PASTE) {
    // A file selection on the clipboard: pasting takes the object beside it.
    failed = env.clipboard->Get(&which, &bytes, true);
    if (!failed.empty()) return refuse(link, failed.c_str());
  }
  if (which != 2) {
    FileSelection s;
    std::u16string why;
    if (!ReadFileSelection(bytes, &s, &why)) return refuse(link, why.c_str());
    if (id == NO_DESCRIBE_CLIP) {
      std::u16string text = u"Filename: " + s.file;
      for (const std::u16string& n : s.names) text += u"\n   " + n;
      if (env.popup) env.popup(text);
      return 0;
    }
    // An empty list means an unusable id or name. Nothing has been queued at this point, so a
    // selection is taken whole or not at all.
    std::vector<std::u16string> lines = FileCommandLines(id, s);
    if (lines.empty()) return refuse(link, u"System error, invalid type of object name CDR.");
    if (env.queueCommands) env.queueCommands(lines);
    return 0;
  }
  ClipObject o;
  if (!ReadClipObject(bytes, &o)) return refuse(link, u"System error, clipboard format unavailable.");
  if (id == NO_DESCRIBE_CLIP) {
    if (env.popup) env.popup(describeClipObject(o));
    return 0;
  }
  // Reached with an object on the clipboard when the id is a file command, which needs a file
  // selection.
  if (id != NO_PASTE) return refuse(link, u"System error, clipboard format unavailable.");
  return pasteObject(env, o);
}

}  // namespace

std::vector<std::u16string> FileCommandLines(int id, const FileSelection& s) {
  static const char16_t* const commands[] = {u")COPY", u")IN", u")LOAD", u")PCOPY", u")PIN"};
  // File ids run in steps of ten in the order of the table: NO_FILE_COPY + 30 gives index 3,
  // )PCOPY. The remainder test keeps an id between two steps from being rounded down to a command.
  if (id < NO_FILE_COPY || id > NO_FILE_PIN || (id - NO_FILE_COPY) % 10) return {};
  std::u16string command = commands[(id - NO_FILE_COPY) / 10];
  // The file name is quoted with its own quotes doubled, so it stays one argument.
  std::u16string file;
  // A file called it's becomes 'it''s' in the command.
  for (char16_t c : s.file) file += c == u'\'' ? u"''" : std::u16string(1, c);
  std::u16string head = u"      " + command + u" '" + file + u"'";
  // )LOAD takes the whole workspace, so selected names are ignored; the other commands also go out
  // as one line when no names are selected.
  if (id == NO_FILE_LOAD || s.names.empty()) return {head};
  std::vector<std::u16string> lines;
  // Each name gets its own command line: names X and Y give two )COPY lines for the same file. One
  // bad name discards the lines already built.
  for (const std::u16string& n : s.names) {
    // A name is one word: anything else would add words to the command.
    if (n.empty() || std::any_of(n.begin(), n.end(), [](char16_t c) { return c <= u' ' || c == u'\x7F'; })) return {};
    std::u16string line = head;
    line += u' ';
    line += n;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Entry point for every name operation. Returns 1 on a failure and 0 otherwise, which includes
// unknown ids, a missing name and callbacks that aren't set.
int NameOperation(NameOpEnv& env, int id, std::u16string_view name) {
  if (!env.link || id < NO_COPY || id > NO_FILE_PIN || (id - NO_COPY) % 10) return 0;
  // Relies on the numeric order of the ids: those up to NO_LOCALIZE act on a name. A new id placed
  // in that range inherits the empty-name check.
  bool needsName = id <= NO_LOCALIZE || id == NO_OPEN;
  if (needsName && id != NO_LOCALIZE_ALL && name.empty()) return 0;
  switch (id) {
    case NO_COPY:
    case NO_CUT: return copyOrCut(env, id, name);
    case NO_DELETE: return erase(env, name);
    case NO_WATCH:
      if (env.watch) env.watch(name);
      return 0;
    case NO_FIND:
      if (env.find) env.find(name);
      return 0;
    case NO_DESCRIBE: return describe(env, name);
    case NO_OPEN:
      if (env.openEditor) env.openEditor(name);
      return 0;
    case NO_LOCALIZE:
    case NO_LOCALIZE_ALL: {
      if (!env.localize) return 0;
      bool one = id == NO_LOCALIZE;
      int rc = env.localize(one ? 4338 : 4348, name);
      const char16_t* text = nullptr;
      int beep = BEEP_NONE;
      switch (rc) {
        // The callback reports only that it worked; caretOnHeader tells whether that meant
        // removing names or adding them.
        case 0:
          text = one ? (env.caretOnHeader ? u"Name removed from list of localized names"
                                          : u"Name added to list of localized names")
                     : (env.caretOnHeader ? u"All localized names removed" : u"Names added to list of localized names");
          break;
        case 1: text = one ? u"Name was already localized" : u"No unlocalized names found"; break;
        case 2: text = one ? u"Name is not localized" : u"No names are localized"; break;
        case 3: text = u"Header would be too long", beep = BEEP_ERROR; break;
        default: text = u"System error", beep = BEEP_ERROR; break;
      }
      env.link->Status(beep, text);
      // Codes 1 and 2 mean there was nothing to change, which counts as success; a header that is
      // too long and unknown codes return 1.
      return rc == 0 || rc == 1 || rc == 2 ? 0 : 1;
    }
    case 2340: return 0;  // help: the windows show it themselves
    default: return paste(env, id);
  }
}

}  // namespace proc120

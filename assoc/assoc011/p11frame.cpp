// Name-association processor 11 (assoc011.so): the entry routine, the association of a name with
// a routine, an external function or a namespace object, the dispatch of calls, release and
// termination, and the message table. Whatever a failed association loaded or mapped is
// released before it answers, so a record without a handle holds nothing here.
#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "p11.h"

namespace p11 {

namespace {

// The index is the message number, and a failed association usually passes that same number on as
// its reason, so entries must keep their places. The arguments given to message() must match each
// text's conversions in number, order and type: 16 takes two strings, 15 a string, an int and a
// string.
const char* const kMessages[] = {
    "P11: Invalid pattern in %s:\r%s\r%s\r",
    "P11: Cannot find proc \"%s\" in module \"%s\"\r",
    "P11: Domain error: Invalid left argument\r",
    "P11: Unknown :link type \"%s\" for %s in %s\r",
    // PRIxPTR joins the literal; no comma is missing.
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
    "P11: Free Fail: cannot free proc %s at address 0x%016" PRIxPTR "\r",
    "P11: Warning: module %s is modified since last load\r",
    "P11: Cannot find :lib module \"%s\"\r",
    "P11: Cannot find a %s tag for \"%s\" in %s\r",
    "P11: Cannot open the name file %s\r",
    "P11: TimeStamp cannot be determined for %s\r",
    "P11: Invalid Environment variable %s\r",
    "P11: Syntax error: Invalid left argument\r",
    "P11: Invalid Environment variable :path.(%s) in %s\r",
    "P11: System Limit: too many parameters passed\r",
    "P11: Invalid %s tag found in %s\r",
    "P11: Error loading dll %s: Error Code %i, Error Text %s\r",
    "P11: Cannot find dll %s in path %s\r",
    "P11: Invalid :valence.%s for routine %s\r",
    "P11: Invalid namespace file %s\r",
    "P11: Name %s not external in namespace\r",
    "P11: Error mapping namespace file, rc = %i\r",
    "P11: Storage allocation failure\r",
    "P11: Domain error: Invalid right argument\r",
};

// The kind is stored in the record's interface_token at association; use and release choose their
// path by it later.
constexpr int kLinkNamespace = 0, kLinkRoutine = 1, kLinkFunction = 3;
constexpr int kStateExpunge = 4;

// The block's code tells the function why it is entered: 1 at association, 0 for a call, -1 at
// release. Its environment word travels in instance both ways.
typedef void (*ExternalFunction)(PiBlock*);

void answer(KaloAssocRecord* r, int code, int reason) {
  r->block.code = int16_t(code);
  r->block.reason = int16_t(reason);
}

// Fails the association with the message's number as the reason (the message already written).
void refuse(KaloAssocRecord* r, int reason) { answer(r, 2, reason); }

// Null when the work record is null or no node has that id, so callers must test the result.
ModuleNode* moduleOf(WorkRecord* w, intptr_t handle) {
  for (ModuleNode* n = w ? w->modules : nullptr; n; n = n->next)
    if (n->id == handle) return n;
  return nullptr;
}

// False means either that no node has the id or that dlclose failed; in the second case the node
// is already unlinked and deleted, so a retry finds nothing.
bool unloadModule(WorkRecord* w, intptr_t handle) {
  // p points at the link that leads to the node, so removing the first node and a later one is the
  // same assignment.
  for (ModuleNode** p = &w->modules; *p; p = &(*p)->next) {
    if ((*p)->id != handle) continue;
    ModuleNode* n = *p;
    *p = n->next;
    bool ok = dlclose(n->library) == 0;
    delete n;
    return ok;
  }
  return false;
}

bool hasExtension(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // Only a dot after the last slash counts: "/opt/v1.2/lib" has no extension, "/opt/v1.2/lib.so"
  // has one.
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// :path. with each "(name)" replaced by that environment variable; false with the name in *bad.
bool expandPath(const std::string& raw, std::string* out, std::string* bad) {
  // Leading blanks go, and a value of blanks alone gives an empty path, which loadRoutine treats
  // as no path at all.
  size_t a = raw.find_first_not_of(' ');
  std::string p = a == std::string::npos ? std::string() : raw.substr(a);
  out->clear();
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '(') {
      out->push_back(p[i]);
      continue;
    }
    size_t close = p.find(')', i + 1);
    if (close == std::string::npos) {
      // An opening parenthesis without its partner is no variable: the rest is copied as it
      // stands.
      out->append(p, i, std::string::npos);
      break;
    }
    std::string name = p.substr(i + 1, close - i - 1);
    const char* v = getenv(name.c_str());
    if (!v) {
      *bad = name;
      return false;
    }
    // With HOME set to /u, "(HOME)/lib" becomes "/u/lib". The value is not scanned again, so
    // parentheses inside it stay literal.
    out->append(v);
    i = close;
  }
  return true;
}

int linkKind(const std::string& word) {
  // Compares only the length of the keyword, ignoring case: "Functions" passes as "function",
  // while "func" is too short and matches nothing.
  auto begins = [&](const char* w) { return strncasecmp(word.c_str(), w, strlen(w)) == 0; };
  if (begins("apl")) return kLinkNamespace;
  if (begins("function")) return kLinkFunction;
  if (begins("object") || begins("system")) return kLinkRoutine;
  return -1;
}

// Loads :lib. and finds :proc.: the module's node, or null after the message. lib becomes the
// full file name of the module loaded.
ModuleNode* loadRoutine(WorkRecord* w, std::string& lib, const std::string& path, const std::string& proc) {
  std::string file = lib;
  // With a path the file must be found along it, and failure ends here; without one, a file that
  // is not found beside the processor is left to dlopen.
  if (!path.empty()) {
    file = searchPath(lib, path, ".so");
    if (file.empty()) {
      message(16, lib.c_str(), path.c_str());
      return nullptr;
    }
  } else if (!hasExtension(file)) {
    file += ".so";
  }
  // A bare name is first looked for beside this processor, where the system's own libraries
  // live; the loader's search would not see that folder when dlopen is intercepted.
  if (path.empty() && file.find('/') == std::string::npos) {
    Dl_info self{};
    // The address of a function in this library makes dladdr report the file the processor itself
    // was loaded from.
    if (dladdr(reinterpret_cast<void*>(&loadRoutine), &self) && self.dli_fname) {
      std::string dir = self.dli_fname;
      size_t slash = dir.rfind('/');
      struct stat st;
      if (slash != std::string::npos) {
        std::string own = dir.substr(0, slash + 1) + file;
        if (stat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode)) file = own;
      }
    }
  }
  dlerror();
  // RTLD_NOW makes unresolved functions fail here, where a message can be given, instead of during
  // a later call. RTLD_LOCAL keeps the module's symbols from resolving references in libraries
  // loaded afterwards.
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    message(15, file.c_str(), 0, why ? why : "");
    return nullptr;
  }
  void* routine = dlsym(h, proc.c_str());
  if (!routine) {
    dlclose(h);
    message(1, proc.c_str(), lib.c_str());
    return nullptr;
  }
  // Ids stay above 1 (1 names the active workspace) and are not reused while the processor lives.
  if (w->lastId == INT32_MAX) w->lastId = 1;
  // The counter is raised before use, so from its start at 1 the first module gets id 2. Each
  // association has its own node and its own dlopen reference, which unloadModule gives back with
  // one dlclose.
  ModuleNode* n = new (std::nothrow) ModuleNode{w->modules, h, routine, ++w->lastId, 0, proc};
  if (!n) {
    dlclose(h);
    message(21);
    return nullptr;
  }
  w->modules = n;
  struct link_map* map = nullptr;
  // The link map holds the name the loader settled on. The caller needs it to read the file's
  // time, since a bare name would be looked up in the current directory by stat.
  if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) lib = map->l_name;
  else lib = file;
  return n;
}

// The valence characters; 0, or 17 after the message.
int valence(KaloAssocRecord* r, const std::string& value, const std::string& name) {
  // Positions not given keep these defaults, so an empty value means 110.
  char v[3] = {'1', '1', '0'};
  int k = 0;
  for (char c : value) {
    if (c == ' ') continue;
    // Once three characters are stored no case matches, so a fourth nonblank character is refused
    // before it could be written past v.
    bool ok = (k == 0 && (c == '0' || c == '1')) || (k == 1 && c >= '0' && c <= '2') || (k == 2 && c == '0');
    if (!ok) {
      message(17, value.c_str(), name.c_str());
      return 17;
    }
    v[k++] = c;
  }
  memcpy(r->own1, v, 3);
  // The default 110 gives 0xC0 + 1 + 2 = 0xC3, and "02" gives 0xC0 + 4 = 0xC4. callRoutine tests
  // bit 0 before it returns the right argument's items as the result of a routine without a result
  // pattern.
  r->call_flags = uint8_t(0xC0 | (v[0] == '1' ? 1 : 0) | (v[1] == '1' ? 2 : 0) | (v[1] == '2' ? 4 : 0));
  return 0;
}

// The tags of the name from the descriptor text: 0, or the failure's reason (after its message).
int findTags(KaloAssocRecord* r, const std::string& text, const std::string& name, TagRecord* t, std::string* where) {
  // This slot works both ways: it carries the name into the lookup and brings back the faulty tag
  // when the answer is kBadTag.
  t->slot[kSought] = name;
  if (text[0] == '*') {
    message(8, text.c_str());
    return 8;
  }
  if (text[0] == ':') {
    *where = "left argument";
    if (parsetags(text, t) != kFound) {
      message(14, t->slot[kSought].c_str(), where->c_str());
      return 14;
    }
    return 0;
  }
  std::string dirs;
  if (const char* p = getenv("PATH")) dirs = p;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminator, so its count sets the length. The executable's directory goes
  // before PATH: /opt/k/bin/app with PATH /usr/bin searches /opt/k/bin:/usr/bin.
  if (n > 0) {
    std::string exe(self, size_t(n));
    size_t slash = exe.rfind('/');
    if (slash != std::string::npos) dirs = exe.substr(0, slash) + (dirs.empty() ? "" : ":") + dirs;
  }
  (void)r;
  int outcome = 0;
  std::string last;
  size_t at = 0;
  while (at <= text.size()) {
    size_t semi = text.find(';', at);
    std::string item = text.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
    // Moving past the end stops the loop after the last item: "a;b" is read at 0 and 2, then at
    // becomes 4. Empty items, as after a trailing semicolon, are skipped.
    at = semi == std::string::npos ? text.size() + 1 : semi + 1;
    size_t a = item.find_first_not_of(' ');
    if (a == std::string::npos) continue;
    item = item.substr(a);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    std::string file = searchPath(item, dirs, ".nam");
    // A file that fails does not end the search; outcome keeps only the latest failure, and a
    // later file with the name still succeeds.
    if (file.empty() || file.size() > 512) {
      message(8, item.c_str());
      outcome = 8;
      continue;
    }
    // Set again for each file, because a bad tag in the file before may have replaced the name.
    t->slot[kSought] = name;
    int rc = lookupnam(file, name, t);
    last = file;
    if (rc == kFound) {
      *where = file;
      return 0;
    }
    if (rc == kNoFile) {
      message(8, file.c_str());
      outcome = 8;
    } else if (rc == kBadTag) {
      message(14, t->slot[kSought].c_str(), file.c_str());
      outcome = 14;
    } else {
      // No message yet, since a later file may have the entry.
      outcome = 7;
    }
  }
  if (outcome == 0) {
    message(8, "");
    return 8;
  }
  // Failures 8 and 14 were reported when they happened; only a missing entry is still unreported,
  // and only if it was the last outcome.
  if (outcome == 7) message(7, ":nick", name.c_str(), last.c_str());
  return outcome;
}

// Settles the descriptor first, then the tags, then the link kind, and only then loads or maps
// anything. Failures before that point just answer; after loadRoutine they must go through undo.
void associate(KaloAssocRecord* r) {
  WorkRecord* w = reinterpret_cast<WorkRecord*>(r->block.word1);
  intptr_t a1 = r->sur_name, a2 = 0, a3 = 0;
  // request() puts the block's words back, so word1 still holds the work record afterwards.
  if (int rc = request(r, PI_ADDRESS, &a1, &a2, &a3)) return answer(r, rc, r->block.reason);
  const PiObject* sur = reinterpret_cast<const PiObject*>(a2);
  if (!sur || sur->type != 4) {
    message(22);
    return answer(r, 11, 0);
  }
  std::string name = r->name ? std::string(reinterpret_cast<const char*>(r->name), r->name_length) : std::string();
  // The descriptor: a text, or the wanted class with the names files of the option p11.
  const PiObject* d = static_cast<const PiObject*>(r->block.left_address);
  int wanted = 0;
  std::string text;
  if (d && d->type == 4 && d->rank <= 1) {
    std::string desc(reinterpret_cast<const char*>(d->data()), size_t(d->nelm));
    std::string bad;
    int reason = descriptorText(desc, &text, &bad);
    if (reason) {
      if (reason == 10) message(10, bad.c_str());
      else message(11);
      return refuse(r, reason);
    }
  } else {
    // Stays -1, and is refused below, when the left argument is absent or not a single number of
    // an accepted type. Type 0 holds its value in the top bit of the first byte.
    int32_t v = -1;
    if (d && d->nelm == 1 && (d->type == 1 || d->type == 6)) memcpy(&v, d->data(), 4);
    else if (d && d->nelm == 1 && d->type == 0) v = (d->data()[0] >> 7) & 1;
    if (v < 0 || v > 4) {
      message(2);
      return refuse(r, 2);
    }
    wanted = v;
    static const char kOption[] = "p11";
    intptr_t o = reinterpret_cast<intptr_t>(kOption);
    // The option's text comes back in the word that carried its name, or null if there is none. It
    // is copied into text before this routine frees it.
    request(r, PI_GETENVOPT, &o);
    char* list = reinterpret_cast<char*>(o);
    text = list ? list : "assocnm011.nam";
    free(list);
  }
  // This default begins with a colon, so findTags parses it as tags and opens no names file.
  if (text.empty()) text = ":link.APL :lib.@";
  TagRecord t;
  std::string where;
  if (int reason = findTags(r, text, name, &t, &where)) return refuse(r, reason);
  std::string path, bad;
  if (!expandPath(t.slot[kPath], &path, &bad)) {
    message(12, bad.c_str(), where.c_str());
    return refuse(r, 12);
  }
  std::string lib = t.slot[kLib];
  if (lib.empty()) {
    message(7, ":lib", name.c_str(), where.c_str());
    return refuse(r, 7);
  }
  std::string proc = t.slot[kProc].empty() ? name : t.slot[kProc];
  std::string link = t.slot[kLink].empty() ? std::string("APL") : t.slot[kLink];
  int kind = linkKind(link);
  if (kind < 0) {
    message(3, link.c_str(), proc.c_str(), where.c_str());
    return refuse(r, 3);
  }
  // Set before loading, because use and release depend on it to tell a namespace handle from a
  // module id.
  r->interface_token = kind;
  if (kind == kLinkNamespace) {
    if (int reason = openns(w, r, lib, path, name)) return refuse(r, reason);
    r->kind = 0;
    r->expected_class = uint8_t(wanted);
    return answer(r, 0, 0);
  }
  // Routines and external functions are associated as class 3; a wanted class of 0 leaves the
  // choice open.
  if (wanted != 0 && wanted != 3) {
    message(2);
    return refuse(r, 2);
  }
  // lib is rewritten to the loaded file's name, which the stat below relies on.
  ModuleNode* node = loadRoutine(w, lib, path, proc);
  if (!node) return refuse(r, 1);
  int32_t id = node->id;
  void* routine = node->routine;
  // Captures the id and not the node, which unloadModule deletes. Clearing the handle keeps a
  // later release from looking for a module that is gone.
  auto undo = [&](int reason) {
    unloadModule(w, id);
    r->handle = 0;
    refuse(r, reason);
  };
  struct stat st;
  bool timed = stat(lib.c_str(), &st) == 0;
  // A zero stamp means none was recorded yet. Both branches store the new time; they differ in the
  // message and reason given when the file cannot be read.
  if (r->ns_stamp == 0) {
    if (!timed) {
      message(6, lib.c_str());
      return undo(6);
    }
    r->ns_stamp = int32_t(st.st_mtime);
  } else {
    if (!timed) {
      message(9, lib.c_str());
      return undo(9);
    }
    r->ns_stamp = int32_t(st.st_mtime);
  }
  r->handle = id;
  r->kind = 3;
  r->expected_class = 0;
  // Cleared first, because compileOne leaves it alone when the pattern is empty; callRoutine then
  // takes the result as a 32-bit integer.
  r->result_simple = 0;
  bool ok = compileOne(r, t.slot[kRslt], 2, ":rslt.", &r->ri_result_proto);
  if (int reason = valence(r, t.slot[kValence], proc)) return undo(reason);
  // &= still makes the call when ok is already false, so every faulty pattern gets its own message
  // in one attempt. Mode 2 limits a pattern not behind a pointer to the 256-byte call buffer; the
  // right argument's mode 0 has no such limit here.
  ok &= compileOne(r, t.slot[kLarg], 2, ":larg.", &r->ri_left_proto);
  ok &= compileOne(r, t.slot[kRarg], 0, ":rarg.", &r->ri_right_proto);
  if (!ok) return undo(0);
  if (kind == kLinkFunction) {
    PiBlock* b = &r->block;
    b->code = 1;
    b->reason = 0;
    b->instance = 0;
    reinterpret_cast<ExternalFunction>(routine)(b);
    if (b->code != 0) {
      int16_t code = b->code, reason = b->reason;
      unloadModule(w, id);
      r->handle = 0;
      return answer(r, code, reason);
    }
    // The word the function left in instance is kept for its next call. On success the block goes
    // back as the function left it, without a fresh answer.
    if (ModuleNode* n = moduleOf(w, id)) n->env = b->instance;
    return;
  }
  answer(r, 0, 0);
}

void use(KaloAssocRecord* r) {
  // This is the whole answer for a namespace object; the other kinds overwrite it.
  answer(r, 0, 0);
  if (r->interface_token == kLinkNamespace) return;
  ModuleNode* n = moduleOf(reinterpret_cast<WorkRecord*>(r->block.word1), r->handle);
  if (!n) return answer(r, 2, 0);
  if (r->interface_token == kLinkRoutine) return callRoutine(r, n->routine, n->proc);
  PiBlock* b = &r->block;
  b->code = 0;
  b->instance = n->env;
  reinterpret_cast<ExternalFunction>(n->routine)(b);
  // Stored after every call, even one answering an error, because the function may change its word
  // at any time.
  n->env = b->instance;
}

void release(KaloAssocRecord* r) {
  WorkRecord* w = reinterpret_cast<WorkRecord*>(r->block.word1);
  ModuleNode* n = r->interface_token == kLinkNamespace ? nullptr : moduleOf(w, r->handle);
  // The function must hear of the release while its library is still loaded, so this comes before
  // unloadModule.
  if (r->interface_token == kLinkFunction && n) {
    r->block.code = -1;
    r->block.reason = 0;
    r->block.instance = n->env;
    reinterpret_cast<ExternalFunction>(n->routine)(&r->block);
    n->env = 0;
  }
  if (r->interface_token == kLinkNamespace) {
    releaseNamespace(w, r->handle);
  } else if (r->handle) {
    // A failed unload only produces a message: the handle is cleared and the release answers 0 all
    // the same.
    if (!unloadModule(w, r->handle)) {
      std::string name = r->name && r->name_length ? std::string(reinterpret_cast<const char*>(r->name), r->name_length)
                                                   : std::string("Unknown");
      message(4, name.c_str(), uintptr_t(r->handle));
    }
  }
  r->handle = 0;
  answer(r, 0, 0);
}

void terminate(KaloAssocRecord* r) {
  WorkRecord* w = reinterpret_cast<WorkRecord*>(r->block.word1);
  if (w) {
    // Namespaces and modules hang from the work record, so both lists are emptied before it is
    // deleted. A null record skips all this.
    unmapAll(w);
    while (w->modules) {
      ModuleNode* n = w->modules;
      w->modules = n->next;
      dlclose(n->library);
      delete n;
    }
    delete w;
  }
  r->block.word1 = 0;
  answer(r, 0, 0);
}

}  // namespace

void message(int number, ...) {
  if (number < 0 || number >= int(sizeof kMessages / sizeof kMessages[0])) return;
  va_list ap, again;
  va_start(ap, number);
  // The first vsnprintf only measures and uses up ap; the second, which writes, needs its own
  // copy.
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, kMessages[number], ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  std::string text(size_t(n) + 1, '\0');
  vsnprintf(text.data(), text.size(), kMessages[number], again);
  va_end(again);
  // Drops the extra byte that was there for vsnprintf's terminator.
  text.resize(size_t(n));
  for (char& c : text)
    if (c == '\r') c = '\n';
  fputs(text.c_str(), stderr);
  fflush(stderr);
}

// The words go in and come back through w1 to w3, while the block's own are saved and restored
// around the service call. Code and reason are not restored, so a caller must set its answer after
// its last request.
int16_t request(KaloAssocRecord* r, int code, intptr_t* w1, intptr_t* w2, intptr_t* w3) {
  PiBlock* b = &r->block;
  intptr_t k1 = b->word1, k2 = b->word2, k3 = b->word3;
  b->code = int16_t(code);
  b->word1 = w1 ? *w1 : 0;
  b->word2 = w2 ? *w2 : 0;
  b->word3 = w3 ? *w3 : 0;
  int16_t rc = b->service(b);
  if (w1) *w1 = b->word1;
  if (w2) *w2 = b->word2;
  if (w3) *w3 = b->word3;
  b->word1 = k1;
  b->word2 = k2;
  b->word3 = k3;
  return rc;
}

std::string searchPath(const std::string& name, const std::string& path, const char* extension) {
  if (name.empty()) return std::string();
  std::string file = name;
  if (!hasExtension(file)) file += extension;
  struct stat st;
  auto usable = [&](const std::string& p) { return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode); };
  // A name with a slash is tested as it stands and the path is ignored.
  if (file.find('/') != std::string::npos) return usable(file) ? file : std::string();
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find_first_of(":;", at);
    std::string dir = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? path.size() + 1 : end + 1;
    while (!dir.empty() && dir[0] == ' ') dir.erase(0, 1);
    while (!dir.empty() && dir.back() == ' ') dir.pop_back();
    if (dir.empty()) continue;
    std::string p = dir;
    if (p.back() != '/') p += '/';
    p += file;
    // The first regular file wins: "names" with ".nam" and the path "/a; /b" tries /a/names.nam,
    // then /b/names.nam.
    if (usable(p)) return p;
  }
  return std::string();
}

}  // namespace p11

using namespace p11;

// The block's code is the event on entry and the answer on return. Initialization must come first:
// it leaves the work record in word1, where the other events expect to find it until termination
// deletes it and clears the word.
extern "C" __attribute__((visibility("default"))) void assoc011(KaloAssocRecord* r) {
  switch (r->block.code) {
    case KALO_ASSOC_INIT: {
      WorkRecord* w = new (std::nothrow) WorkRecord;
      if (!w) return answer(r, 2, 7);
      r->block.word1 = reinterpret_cast<intptr_t>(w);
      return answer(r, 0, 0);
    }
    case KALO_ASSOC_ASSOCIATE: return associate(r);
    case KALO_ASSOC_USE: return use(r);
    // Expunging and freeing a name release the same things, so they share one path.
    case kStateExpunge:
    case KALO_ASSOC_FREE: return release(r);
    case KALO_ASSOC_TERMINATE: return terminate(r);
    default: return answer(r, 2, 1);
  }
}

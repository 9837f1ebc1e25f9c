// Lists hung on a window under a property name of the caller's: a queue that also pops from
// its end, and a list of named leaves kept in ascending byte order of their names. The window
// property holds the first queue element, or the list's entry leaf; it is removed as soon as
// the list is empty. The data words stay the caller's; only elements, leaves and names are ours.
#include <cstdlib>
#include <cstring>

#include "kalo/panekit.h"

namespace {

PropElement* firstOf(HWND w, const char* prop) { return static_cast<PropElement*>(GetPropA(w, prop)); }

int compareNames(const char* a, const char* b) {
  return std::strcmp(a, b);  // strcmp compares as unsigned char, as the order wants
}

}  // namespace

extern "C" {

int Push(HWND w, uintptr_t data, const char* prop) {
  auto* e = static_cast<PropElement*>(calloc(1, sizeof(PropElement)));
  if (!e) return 1;
  e->data = data;
  PropElement* p = firstOf(w, prop);
  if (!p) {
    if (!SetPropA(w, prop, e)) {
      free(e);
      return 1;
    }
    return 0;
  }
  while (p->next) p = p->next;
  p->next = e;
  return 0;
}

int PopFifo(HWND w, uintptr_t* data, const char* prop) {
  PropElement* e = firstOf(w, prop);
  if (!e) return 1;
  if (e->next) SetPropA(w, prop, e->next);
  else RemovePropA(w, prop);
  if (data) *data = e->data;
  free(e);
  return 0;
}

int PopLifo(HWND w, uintptr_t* data, const char* prop) {
  PropElement* e = firstOf(w, prop);
  if (!e) return 1;
  PropElement* before = nullptr;
  while (e->next) {
    before = e;
    e = e->next;
  }
  if (before) before->next = nullptr;
  else RemovePropA(w, prop);
  if (data) *data = e->data;
  free(e);
  return 0;
}

int Peek(HWND w, const char* prop) { return firstOf(w, prop) ? 1 : 0; }

int Purge(HWND w, const char* prop, void (*proc)(uintptr_t data)) {
  uintptr_t d;
  while (PopFifo(w, &d, prop) == 0)
    if (proc) proc(d);
  return 0;
}

void PurgeProcFree(uintptr_t data) { free(reinterpret_cast<void*>(data)); }

uintptr_t FindWhen(HWND w, const char* prop, int (*pred)(uintptr_t data, uintptr_t user), uintptr_t user) {
  for (PropElement* e = firstOf(w, prop); e; e = e->next)
    if (pred(e->data, user)) return e->data;
  return 0;
}

int RemoveWhen(HWND w, const char* prop, int (*pred)(uintptr_t data, uintptr_t user), uintptr_t user) {
  PropElement* first = firstOf(w, prop);
  if (!first) return 0;
  PropElement head{first, 0};
  for (PropElement* p = &head; p->next;) {
    PropElement* e = p->next;
    if (pred(e->data, user)) {
      p->next = e->next;
      free(e);
    } else {
      p = e;
    }
  }
  if (head.next != first) {
    if (head.next) SetPropA(w, prop, head.next);
    else RemovePropA(w, prop);
  }
  return 0;
}

// ---- Named leaves ---------------------------------------------------------------------------
PropLeaf* AddLeaf(HWND w, const char* name, int* status, const char* prop) {
  auto fail = [&](int s) -> PropLeaf* {
    if (status) *status = s;
    return nullptr;
  };
  auto* entry = static_cast<PropLeaf*>(GetPropA(w, prop));
  PropLeaf* at = entry;
  PropLeaf *before = nullptr, *after = nullptr;
  while (at) {
    int c = compareNames(name, at->name);
    if (c == 0) return fail(1);
    if (c < 0) {
      if (!at->prev || compareNames(at->prev->name, name) < 0) {
        before = at->prev;
        after = at;
        break;
      }
      at = at->prev;
    } else {
      if (!at->next || compareNames(at->next->name, name) > 0) {
        before = at;
        after = at->next;
        break;
      }
      at = at->next;
    }
  }
  auto* leaf = static_cast<PropLeaf*>(calloc(1, sizeof(PropLeaf)));
  char* copy = strdup(name);
  if (!leaf || !copy) {
    free(leaf);
    free(copy);
    return fail(2);
  }
  leaf->name = copy;
  if (!entry && !SetPropA(w, prop, leaf)) {
    free(leaf);
    free(copy);
    return fail(2);
  }
  leaf->prev = before;
  leaf->next = after;
  if (before) before->next = leaf;
  if (after) after->prev = leaf;
  if (status) *status = 0;
  return leaf;
}

PropLeaf* FindLeaf(HWND w, const char* name, const char* prop) {
  PropLeaf* at = static_cast<PropLeaf*>(GetPropA(w, prop));
  int dir = 0;  // once walking one way, a turn means the name lies between two neighbours
  while (at) {
    int c = compareNames(name, at->name);
    if (c == 0) return at;
    int want = c < 0 ? -1 : 1;
    if (dir && want != dir) return nullptr;
    dir = want;
    at = c < 0 ? at->prev : at->next;
  }
  return nullptr;
}

int RemoveLeaf(HWND w, const char* name, void (*proc)(PropLeaf* leaf), const char* prop) {
  PropLeaf* leaf = FindLeaf(w, name, prop);
  if (!leaf) return 1;
  if (proc) proc(leaf);
  if (leaf->prev) leaf->prev->next = leaf->next;
  if (leaf->next) leaf->next->prev = leaf->prev;
  PropLeaf* entry = leaf->prev ? leaf->prev : leaf->next;
  if (entry) SetPropA(w, prop, entry);
  else RemovePropA(w, prop);
  free(leaf->name);
  free(leaf);
  return 0;
}

void FellTree(HWND w, void (*proc)(PropLeaf* leaf), const char* prop) {
  PropLeaf* at = static_cast<PropLeaf*>(RemovePropA(w, prop));
  if (!at) return;
  while (at->prev) at = at->prev;
  while (at) {
    PropLeaf* next = at->next;
    if (proc) proc(at);
    free(at->name);
    free(at);
    at = next;
  }
}

}  // extern "C"

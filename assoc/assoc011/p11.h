// Name-association processor 11: the pieces its entry routine is made of. Names are found in
// names files or descriptor tags (p11names), routines are called through libffi (p11call) and
// namespace files are mapped read-only and shared per file (p11ns). Every piece reaches the
// interpreter only through the request service of the record it was handed.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include <kalo/kaloassoc.h>

namespace p11 {

// The tag values of one entry: slot 0 the name sought (or a faulty tag), then the ten tags.
enum Slot {
  kSought = 0,
  kNick = 1,
  kLink = 2,
  kLib = 3,
  kProc = 4,
  kRslt = 5,
  kLarg = 6,
  kRarg = 7,
  kValence = 8,
  kDesc = 9,
  kPath = 10,
  kSlots = 11
};
constexpr size_t kSlotMax = 4095;

struct TagRecord {
  std::string slot[kSlots];
};

// lookupnam and parsetags answers.
enum { kFound = 0, kNoFile = 1, kNoEntry = 2, kBadTag = 3 };
int lookupnam(const std::string& file, const std::string& name, TagRecord* t);
int parsetags(const std::string& text, TagRecord* t);

// The descriptor text to tags or a names-file list: 0, or the reason (10, 11); *bad gets the
// environment variable name for message 10.
int descriptorText(const std::string& descriptor, std::string* text, std::string* bad);

// A bound routine; the interpreter keeps its 32-bit id as the association handle.
struct ModuleNode {
  ModuleNode* next;
  void* library;
  void* routine;
  int32_t id;
  // An external function's own environment word, kept here because the interpreter builds the
  // call block afresh for every call.
  uintptr_t env;
  std::string proc;  // the routine's name, for the error of a call that faults
};

struct NamespaceNode {
  NamespaceNode* next;
  int uses;
  const uint8_t* image;
  const uint8_t* view;
  size_t size;
  dev_t device;
  ino_t inode;
  std::string path;
};

struct WorkRecord {
  ModuleNode* modules = nullptr;
  int32_t lastId = 1;
  NamespaceNode* spaces = nullptr;
};

// Messages by number, written whole to standard error (carriage returns as line feeds).
void message(int number, ...);

// Requests through the record's own block; the block's argument words are kept.
int16_t request(KaloAssocRecord* r, int code, intptr_t* w1, intptr_t* w2 = nullptr, intptr_t* w3 = nullptr);

// Routine calls: the patterns of an entry compiled into the record (false when any failed, after
// message 0 for each), and one call of the associated routine.
bool compilePatterns(KaloAssocRecord* r, const TagRecord& t);
bool compileOne(KaloAssocRecord* r, const std::string& text, int mode, const char* tag, int32_t* out);
// A routine that faults answers 99 with a message naming it; the process and workspace go on.
void callRoutine(KaloAssocRecord* r, void* routine, const std::string& name);

// Namespace objects: openns answers 0 or the reason after its message.
int openns(WorkRecord* w, KaloAssocRecord* r, std::string& lib, const std::string& path, const std::string& name);
void releaseNamespace(WorkRecord* w, intptr_t handle);
void unmapAll(WorkRecord* w);

// A file along a search path (directories separated by ':' or ';'); empty when not found.
std::string searchPath(const std::string& name, const std::string& path, const char* extension);
// The namespace file checks: 0 sound, else a short reason. size is the whole file.
const char* checkNamespaceFile(const uint8_t* view, size_t size);

}  // namespace p11

/*
 * Starts an interpreter inside the benchmark's own process, runs UTF-8 lines in it after
 * conversion, and binds ready-made arrays directly to names.
 */
#include "benchws.h"

#include <cstring>

#include "aplsignal.h"
#include "codepage.h"
#include "layout.h"
#include "linerun.h"
#include "names.h"
#include "plat_kobj.h"
#include "pmr.h"
#include "scanrecord.h"
#include "refs.h"
#include "symtab.h"
#include "syntax.h"
#include "tokenizer.h"

namespace kbench {

Workspace::Workspace(const char* ws, std::vector<std::string> extra) {
  OwnNamespace();
  words_ = {"bench", "-ws", ws};
  words_.insert(words_.end(), extra.begin(), extra.end());
  // These pointers aim into words_, so it must be complete before this loop and stay unchanged
  // afterwards.
  for (auto& w : words_) argv_.push_back(w.data());
  argv_.push_back(nullptr);
  pm = kalo::kaloinit(int(words_.size()), argv_.data());
}

Workspace::~Workspace() {
  if (pm) kalo::kaloterm(pm, 0);
  plat::shm_remove_prefix(plat::kobj_prefix());
}

int Workspace::Run(const std::string& utf8) {
  std::string c1 = kalo::Utf8ToC1(utf8);
  try {
    kalo::ExecuteText(pm, reinterpret_cast<const uint8_t*>(c1.data()), int32_t(c1.size()));
  } catch (const kalo::AplSignal& s) {
    return s.msg;
  }
  return 0;
}

void Workspace::Bind(const char* name, int32_t ri) {
  Run(std::string(name) + "←0");
  // Unlike a line given to Run, the name is scanned unconverted, so keep it ASCII.
  pm->scan->scanlen = int32_t(strlen(name));
  int32_t entry = kalo::ScanToken(pm, reinterpret_cast<const uint8_t*>(name));
  int32_t old = *kalo::W32(pm->heap.AST, entry);
  kalo::BindName(pm, entry, ri);
  kalo::RiDrop(pm, old);
  // Gives up the caller's reference: ri needs another one to be used after this.
  kalo::RiDrop(pm, ri);
}

}  // namespace kbench

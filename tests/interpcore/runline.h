// Runs one line of APL text (UTF-8); an error is shown and absorbed as the session loop would.
#pragma once
#include <string>

#include "aplsignal.h"
#include "codepage.h"
#include "defcall.h"
#include "fwd.h"
#include "linerun.h"
#include "syntax.h"

namespace kt {

inline void run(PMR* pm, const char* utf8) {
  std::string t = Utf8ToC1(utf8);
  try {
    ExecuteText(pm, reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
  } catch (const AplSignal& s) {
    if (s.reset) ResetAfterSystemError(pm);
  }
}

}  // namespace kt

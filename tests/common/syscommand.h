// Runs a system command line as the session does.
#pragma once
#include <string>

#include "aplsignal.h"
#include "codepage.h"
#include "commands.h"
#include "pmr.h"

namespace kt {

// The message of the error the command gave, 0 when it ran or left for the prompt.
inline int RunCommand(kalo::PMR* pm, const std::string& utf8) {
  std::string t = kalo::Utf8ToC1(utf8);
  try {
    kalo::SystemCommand(pm, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
  } catch (const kalo::AplSignal& s) {
    return s.msg;
  }
  return 0;
}

}  // namespace kt

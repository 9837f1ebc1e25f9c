// The instance's message texts, as loaded from the language file (messages.h).
#pragma once
#include <cstdint>

namespace kalo {

struct MessageTexts {
  const uint8_t* msgs[37];  // message n at slot n-1 (length-prefixed)
  uint8_t* cmdnames;        // section 1
  uint8_t* msgsection;      // section 2, which msgs point into
  uint8_t* startupmsgs;     // section 3
  char* nltname;            // option nlt; "" for the internal texts
};

}  // namespace kalo

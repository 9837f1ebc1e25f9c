/* References held by code the interpreter calls with a PiBlock (external functions, bridges):
 * each ri added is released through the block's own service on every way out, and the block's
 * code, reason and words are as they were after each release. Header only, so that a caller
 * needs nothing linked beyond the service it was handed. C++ only. */
#ifndef KALO_PIHELD_H
#define KALO_PIHELD_H
#include <cstdint>
#include <vector>

#include <kalo/kalopi.h>

namespace kalo {

/* Drops one reference of ri, leaving the block's code, reason and words as they were. */
inline void PiFreeKeeping(PiBlock* b, int32_t ri) {
  if (!ri || !b->service) return;
  int16_t code = b->code, reason = b->reason;
  intptr_t w1 = b->word1, w2 = b->word2, w3 = b->word3;
  b->code = PI_FREE;
  b->reason = 0;
  b->word1 = ri;
  b->word2 = b->word3 = 0;
  b->service(b);
  b->code = code;
  b->reason = reason;
  b->word1 = w1;
  b->word2 = w2;
  b->word3 = w3;
}

class PiHeld {
 public:
  explicit PiHeld(PiBlock* b) : b_(b) {}
  ~PiHeld() {
    for (int32_t ri : ris_) PiFreeKeeping(b_, ri);
  }
  int32_t add(int32_t ri) {
    if (ri) ris_.push_back(ri);
    return ri;
  }
  /* Hands one ri on (it will not be released here). */
  int32_t keep(int32_t ri) {
    for (auto& r : ris_)
      if (r == ri) r = 0;
    return ri;
  }
  PiHeld(const PiHeld&) = delete;
  PiHeld& operator=(const PiHeld&) = delete;

 private:
  PiBlock* b_;
  std::vector<int32_t> ris_;
};

}  // namespace kalo

#endif

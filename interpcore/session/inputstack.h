// Stacked input: lines queued ahead of the reader by options and by partners of processor 101.
#pragma once
#include <cstdint>
#include <string>

#include "../base/fwd.h"
#include "../base/sessioncalls.h"

struct Srb;

namespace kalo {

constexpr int kInputRingCapacity = 1000;

// Queues each quoted string of text (UTF-8, as the command line gives it; a doubled quote
// stands for one) at the back. 0 done, 1 an unclosed quote, 12 the ring is full.
int QueueInputLines(PMR* pm, const std::string& text);
// Queues one line of one-byte text: direction -1 at the back, 1 at the front. 0 or 12 (full).
int QueueLine(PMR* pm, const uint8_t* text, size_t len, int direction);
// The newest queued line (TakeStackedLine takes the oldest); false when none is queued.
bool TakeLastStackedLine(PMR* pm, std::string& line);
int StackedLineCount(PMR* pm);
// Frees the queued lines and the ring.
void FreeInputStack(PMR* pm);

// The answer to a control value (Boolean or integer elements) from a partner of processor 101.
int StackInputControl(int* direction, const int32_t* v, int n, PMR* pm);
// Queues the lines of a one-byte character value split at carriage returns. 0, 12 or 444.
int QueueTextLines(const uint8_t* text, size_t len, int rank, int direction, PMR* pm);

}  // namespace kalo

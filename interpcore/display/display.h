// Display of arrays: showing a value on the session, and monadic ⍕ (the same characters as an
// array). Simple arrays are written row by row with the number layouts of numtext.h; nested and
// mixed arrays are first laid out as one character array, which is then shown like any simple
// character array.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "../base/fwd.h"
#include "../base/displaystate.h"

namespace kalo {

// Display mode of the instance (pm->disp->dispmode), set by the caller of ShowResult.
enum : uint8_t {
  DM_RESULT = 0,   // result of immediate execution
  DM_QUAD = 1,     // ⎕ output
  DM_PROMPT = 2,   // prompt of character input: the last line gets no line end
  DM_FORMAT = 3,   // building a ⍕ result
  DM_COLUMNS = 4,  // column analysis for ⍕
};

// Display flags (pm->disp->dispflags).
enum : uint8_t {
  DF_SHOWING = 0x01,    // rows of a value are being written to the session
  DF_MEASURING = 0x02,  // nested layout, first pass
  DF_BUILDING = 0x04,   // nested layout, second pass
  DF_RANK2 = 0x08,      // the nested layout met an item of rank two or more
};

// Receives the display's session output: one-byte text in which a carriage return (13) ends a
// line. Without one, the text goes to the instance's session output (HostWrite) with the
// current output class.
using LineSink = std::function<void(const uint8_t* text, size_t len)>;

// Shows a value on the session in the current display mode. The caller keeps its reference.
// Signals ⎕PP ERROR (7) for an invalid ⎕PP before anything is written, INTERRUPT when an
// interrupt is pending at a write, SYSTEM LIMIT and WS FULL for layouts beyond the limits.
void ShowResult(PMR* pm, int32_t ri, const LineSink& sink = {});

// Monadic ⍕: the character form of an array as a new array (its ri, one reference held by the
// caller). ⎕PP is read here.
int32_t FormatArray(PMR* pm, int32_t ri);

// Monadic ⍕ on the primitive descriptors: the result descriptor describes the new character
// array. The caller finishes the primitive.
void FormatMonadic(PMR* pm, Descriptor* right, Descriptor* result);

// Writes text as the session output routine does: an empty text writes nothing; the output
// column grows by the length and is reset when the text ends a line; an interrupt pending
// signals INTERRUPT instead of writing.
void DisplayPutLine(PMR* pm, const uint8_t* text, size_t len, const LineSink& sink = {});

// The name of a symbol-table entry of the current table (its characters, no length byte) into
// buf (room for 255). Returns the length; 0 for an offset that is not an entry.
int SymbolName(PMR* pm, uint8_t* buf, int32_t symbol);

}  // namespace kalo

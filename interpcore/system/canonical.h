// The canonical representation of a defined function or operator (its header and lines as
// text, one row each, without line numbers) in the forms its users take: the ⎕CR matrix, the
// text the external editor and the session service get, the two transfer forms, and the
// time-stamp record that precedes a function in a transfer file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../base/fwd.h"

namespace kalo {

// The rows (header first); false when the object cannot be shown: no defined function, or one
// whose first execution property is set. The rows hold one-byte codes, or Unicode characters
// when *wide says a row has a character outside the one-byte code page.
bool CanonicalRows(PMR* pm, int32_t fnri, std::vector<std::u32string>& rows, bool* wide);

// The rows as a character matrix padded with blanks (four-byte characters when needed), with
// one reference; 0 when the function cannot be shown. The external editor's and the session
// service's form.
int32_t CanonicalMatrix(PMR* pm, int32_t fnri);
int32_t CanonicalTextForEditor(PMR* pm, int32_t fnri);
int32_t CanonicalTextForService(PMR* pm, int32_t fnri);

// The transfer text of a function, one-byte codes. Kind 2 (extended): the execution properties
// when any is set, then ⎕FX and the rows as character items, an expression that fixes the
// function again. Kind 1 (migration): F, the name, the rank 2, the two dimensions, then the
// matrix row by row. Empty when the function cannot be shown, and in kind 1 when a row holds a
// character without a one-byte code.
std::string CanonicalTransferText(PMR* pm, int32_t fnri, int kind);

// The 80-column time-stamp record of a transfer file, followed by CR LF: *( year month day hour
// minute second check) with the check number 4 × the sum of the six stored bytes.
std::string TimestampRecord(const uint8_t stamp[6]);

}  // namespace kalo

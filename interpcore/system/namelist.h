// Name-list arguments (a character scalar, vector or matrix naming one name per row) read into
// {symbol-table offset, token kind} pairs, and the name classes that ⎕NC, ⎕NL, ⎕AT and the
// listing commands share. A pair is {0, 0} for a row that is not exactly one name; a system
// function name and ⎕ or ⍞ alone have offset 0.
#pragma once
#include <cstdint>
#include <vector>

#include "../base/fwd.h"

namespace kalo {

struct NamePair {
  int32_t offset;
  int32_t kind;  // 2 a plain name, 5 ⎕ or ⍞, a system function's letter code × 256, 0 none
};

// The pairs of a name-list array (one- or four-byte characters; an empty array of any type
// gives no rows for a matrix, one empty row otherwise). DOMAIN ERROR for a non-empty array that
// is not characters, RANK ERROR above rank 2.
std::vector<NamePair> ReadNamePairs(PMR* pm, int32_t ri);

// The name list `names` (the right argument of ⎕NC, ⎕EX or ⎕AT) as a new integer vector of 2n
// items, {offset, kind} per row. DOMAIN ERROR for an argument that is not characters, even an
// empty one.
int32_t NameListPairs(PMR* pm, int32_t names);

// A name-list argument read into `result`: integer pairs in its data area, rank 0 for one name
// or 1 (the row count in its first dimension and element count). At most 4,096 rows (SYSTEM
// LIMIT 9 beyond); a row longer than 32,768 characters is not a name.
void NameListArgument(PMR* pm, Descriptor* argument, Descriptor* result);

// ⎕NC's answer for one pair: -1 not a name, 0 free, 1 label, 2 variable, 3 function, 4 operator.
int NameClassOfPair(PMR* pm, const NamePair& p);

}  // namespace kalo

// Small helpers for processors that receive arrays in the CDR host form (kalo/cdr.h).
//
// Every item handed in comes from outside the process, so each helper takes the length of
// the buffer that holds it and checks the whole item (CdrValidate) before reading it; an item
// that is not a sound host-form CDR within that length is refused like any other invalid
// input. New items are allocated with malloc and belong to the caller (release with free).
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Event type (class, subclass) of an interpreter message number and its detail code.
// 0 with the pair, or 1 when the pair has no event type (the outputs keep what was set).
int msgs_to_qets(int msg, int detail, int* cls, int* subcls);

// A matrix of any type but boolean and nested, with at least one element, as a new nested
// vector of its rows; with trim, character rows lose their trailing blanks. Null otherwise.
void* Matrix2VectorOfVectors(const void* item, size_t len, int trim);

// A nested array whose items are all numeric or all character simple scalars becomes, in
// place, the simple array of the widest type among them. 1 when converted, else 0 (and the
// item is unchanged).
int Nested2Simple(void* item, size_t len);

// An arithmetic progression as a new integer array of the same shape; null otherwise.
void* APV2Integer(const void* item, size_t len);

// A boolean array as a new integer array of the same shape; null otherwise.
void* Boolean2Integer(const void* item, size_t len);

#ifdef __cplusplus
}
#endif

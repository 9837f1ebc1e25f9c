// Namespaces of name-association processors: one copy of a mapped workspace image's symbol
// table per distinct image, chained from the global table (each link holds one reference on the
// next table; the last link is 1), used by the association records that resolved into it. An
// image is checked in full before any of it is read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../base/fwd.h"
#include "../base/symlayout.h"

namespace kalo {

// Where an image's header keeps its digest.
constexpr int kImageDigestAt = 52;

// Checks a mapped workspace image (header included) in full: every offset and chain of its
// reference table and symbol table lies inside it and every chain walk ends. 0 when sound, else
// a short reason for the trace.
const char* CheckNamespaceImage(const uint8_t* image);

// Resolves the namespace name of record ri: 0 resolved, 1 failed.
int SwitchNamespace(PMR* pm, int32_t record);
// Drops the record's use of its namespace table; the last use releases the table.
void NamespaceRelease(PMR* pm, int32_t record);
// Releases every namespace table that nothing in the workspace refers to any more.
void NamespaceReleaseAll(PMR* pm);

}  // namespace kalo

// Order lists for processor 207's fuzz driver: a table of real orders, a pool of values, the
// mutations of a list and the building of its host-form value.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "p207.h"

namespace p207fuzz {

// An argument as a tree: numbers (real, integer, boolean, complex pairs), text or nested items,
// with dimensions of any rank; a shape longer than the data is filled with zeros or blanks.
struct V {
  enum Kind { kReal, kChar, kNested, kInt, kBool, kCmpx } kind = kReal;
  std::vector<uint32_t> dims;
  std::vector<double> n;
  std::string s;
  std::vector<V> kids;
  bool wide = false;  // four-byte characters
};

struct Pair {
  std::string name;
  V arg;
  std::optional<V> nameValue;  // a name that is not the text of one
};

const std::vector<Pair>& Templates();
// A value of the pool; files are the names of the scratch folder's files.
V PoolValue(const std::vector<std::string>& files);
void MutateValue(V& v, const std::vector<std::string>& files, int depth);
std::vector<Pair> MakeList(const std::vector<std::string>& files);
// A pair that would wait for a user at a modal dialog.
bool Blocks(const Pair& p);
p207::Item Build(const V& v);
p207::Item BuildList(const std::vector<Pair>& list);

}  // namespace p207fuzz

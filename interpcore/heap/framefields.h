// The fields of a function frame (XXFN) and an execute element (XXQ) on the execution stack, by
// byte offset in the element's block. The analyser builds them (defcall.cpp); ⎕LC reads them.
#pragma once

namespace kalo {

constexpr int kFrTokoff = 16, kFrLine = 20, kFrLineNo = 24, kFrStmt = 28, kFrFn = 88, kFrFlags = 96,
              kFrValence = 97, kFrLocals = 100, kFrLocal0 = 104;
constexpr int kXqFlags = 92, kXqKind = 94;

}  // namespace kalo

// Name-list arguments as ⎕CR, ⎕TF and ⌶ read them: one {offset, kind} pair per row, {0, 0} for a
// row that is not exactly one name, and the row limit of the pair area.
#include <memory>

#include "aplsignal.h"
#include "descriptor.h"
#include "fixture.h"
#include "layout.h"
#include "namelist.h"
#include "pmr.h"
#include "refs.h"
#include "runline.h"
#include "services.h"

using namespace kt;

namespace {

// Checks the conversion of name lists into eight-byte pairs. The arguments are built by running
// APL lines; valueOf then finds the variable's value through its symbol entry, or answers 0 for an
// unknown name, and NameListArgument reads it from one descriptor and leaves the pairs in another.
// The heap is checked after success and after a signal.
int32_t valueOf(PMR* pm, const char* name) {
  uint8_t* e = FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(name), int(strlen(name)));
  return e ? *W32(e, 0) : 0;
}

TEST(NameListArgument, PairsPerRow) {
  Inst in("256k");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  run(pm, "⎕FX 'F' 'A←1'");
  run(pm, "M←⊃'F' '⎕FX' 'A B' '' '⎕' ' F ' 'F:'");
  run(pm, "W←⎕UCS 2 2⍴70 32 70 19968");
  run(pm, "S←'F'");
  testing::internal::GetCapturedStdout();
  auto d = std::make_unique<Descriptor>();
  auto z = std::make_unique<Descriptor>();
  d->ri = valueOf(pm, "M");
  NameListArgument(pm, d.get(), z.get());
  // The offset in a pair is that of the symbol entry from the start of the symbol table, so the
  // expected value is computed the same way.
  int32_t f = int32_t(reinterpret_cast<uint8_t*>(FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>("F"), 1)) -
                      pm->heap.AST);
  // In the order of the rows of M: blanks around a name do not count, so 'F' and ' F ' give the
  // same pair, while a blank inside ('A B') or a trailing colon makes the row no name.
  struct Row {
    int32_t offset, kind;
  } expect[] = {{f, 2}, {0, 'L' * 256}, {0, 0}, {0, 0}, {0, 5}, {f, 2}, {0, 0}};
  ASSERT_EQ(z->rank, 1);
  ASSERT_EQ(z->nelm, 7);
  for (int k = 0; k < 7; ++k) {
    NamePair p;
    memcpy(&p, z->data + 8 * k, 8);
    EXPECT_EQ(p.offset, expect[k].offset) << "row " << k;
    EXPECT_EQ(p.kind, expect[k].kind) << "row " << k;
  }
  // Four-byte rows: a character without a one-byte code makes its row no name.
  d->ri = valueOf(pm, "W");
  NameListArgument(pm, d.get(), z.get());
  NamePair w[2];
  memcpy(w, z->data, sizeof w);
  EXPECT_EQ(w[0].offset, f);
  EXPECT_EQ(w[1].kind, 0);
  d->ri = valueOf(pm, "S");
  NameListArgument(pm, d.get(), z.get());
  // A scalar argument gives a result of rank 0, not a one-element vector.
  EXPECT_EQ(z->rank, 0);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(NameListArgument, MoreRowsThanThePairAreaHolds) {
  Inst in("1m");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  run(pm, "M←4097 1⍴'A'");
  testing::internal::GetCapturedStdout();
  auto d = std::make_unique<Descriptor>();
  auto z = std::make_unique<Descriptor>();
  d->ri = valueOf(pm, "M");
  int msg = -1, detail = -1;
  testing::internal::CaptureStdout();
  try {
    NameListArgument(pm, d.get(), z.get());
  } catch (const AplSignal& s) {
    msg = s.msg;
    detail = s.detail;
  }
  testing::internal::GetCapturedStdout();
  // Message 4 with detail 9 is also what ObjectSize signals for too many elements.
  EXPECT_EQ(msg, 4);
  EXPECT_EQ(detail, 9);
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace

// The operations of processor 14 on names bound to Java fields, driven directly: an interpreter
// instance made through kalopi serves the processor's requests, and each case sends one
// operation code to a static or an instance field and compares the answer with an APL value.
// One Java VM serves the whole program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <kalo/kaloassoc.h>

extern "C" void assoc014(KaloAssocRecord* r);

namespace {

PiBlock gBlock;  // the instance's block: requests from the test itself
intptr_t gWork = 0;

int16_t request(int code, intptr_t w1 = 0, intptr_t w2 = 0, intptr_t w3 = 0) {
  gBlock.code = int16_t(code);
  gBlock.word1 = w1;
  gBlock.word2 = w2;
  gBlock.word3 = w3;
  return kalopi(&gBlock);
}

// A four-byte character vector of UTF-8 text (characters of the basic plane only).
int32_t text(const std::string& s) {
  std::vector<uint32_t> units;
  auto byte = [&](size_t i) -> uint32_t { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  for (size_t i = 0; i < s.size();) {
    uint32_t c = byte(i), u;
    if (c < 0x80) u = c, i += 1;
    else if (c < 0xE0) u = ((c & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu), i += 2;
    else u = ((c & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu), i += 3;
    units.push_back(u);
  }
  EXPECT_EQ(request(PI_ARRAYSPACE, intptr_t(units.size()), 1, 5), 0);
  int32_t ri = int32_t(gBlock.word1);
  if (!units.empty()) memcpy(reinterpret_cast<void*>(gBlock.word3), units.data(), 4 * units.size());
  return ri;
}

int32_t eval(const std::string& expr) {
  int32_t t = text(expr);
  EXPECT_EQ(request(PI_EXECUTE, t), 0) << expr;
  int32_t z = int32_t(gBlock.word1);
  request(PI_FREE, t);
  return z;
}

// 1 when the object matches the value of the expression.
bool matches(int32_t ri, const std::string& expected) {
  int32_t want = eval(expected);
  int32_t fn = text("≡");
  EXPECT_EQ(request(PI_EXECUTEFN, fn, ri, want), 0);
  int32_t z = int32_t(gBlock.word1);
  request(PI_ADDRESS, z);
  const uint8_t* o = reinterpret_cast<const uint8_t*>(gBlock.word2);
  bool same = o[12] == 0 ? (o[16] & 0x80) != 0 : o[16] == 1;
  for (int32_t x : {want, fn, z}) request(PI_FREE, x);
  return same;
}

void prepare(KaloAssocRecord* r, int state, int op);

// An association, freed (state 6) when it goes, as the interpreter frees a name's.
struct Assoc {
  KaloAssocRecord rec;
  Assoc() = default;
  Assoc(const Assoc&) = delete;
  Assoc& operator=(const Assoc&) = delete;
  Assoc(Assoc&& o) noexcept : rec(o.rec) { o.rec.handle = 0; }
  ~Assoc() {
    if (!rec.handle) return;
    prepare(&rec, KALO_ASSOC_FREE, 0);
    assoc014(&rec);
  }
};

// A fresh call record for the processor, as the interpreter builds one.
void prepare(KaloAssocRecord* r, int state, int op) {
  uintptr_t instance = gBlock.instance;
  r->instance = instance;
  r->block.code = int16_t(state);
  r->block.reason = int16_t(op);
  r->block.service = gBlock.service;
  r->block.instance = instance;
  r->block.word1 = gWork;
  r->block.word2 = 0;
  r->block.word3 = 0;
  r->block.result_ri = 0;
  r->block.result_address = nullptr;
}

void* addressOf(int32_t ri) {
  if (ri <= 0) return nullptr;
  request(PI_ADDRESS, ri);
  return reinterpret_cast<void*>(gBlock.word2);
}

Assoc associate(const std::string& descriptor, const std::string& name) {
  Assoc a;
  memset(&a.rec, 0, sizeof a.rec);
  int32_t d = eval(descriptor), n = text(name);
  prepare(&a.rec, KALO_ASSOC_ASSOCIATE, 0);
  a.rec.sur_name = n;
  a.rec.block.left_ri = d;
  a.rec.block.left_address = addressOf(d);
  assoc014(&a.rec);
  EXPECT_EQ(a.rec.block.code, 0) << descriptor << " " << name;
  request(PI_FREE, d);
  request(PI_FREE, n);
  return a;
}

// One use of the association: the return code, and the result in *z.
int use(Assoc& a, int op, int32_t left, int32_t right, int32_t* z, bool leftIsIndex = false) {
  prepare(&a.rec, KALO_ASSOC_USE, op);
  a.rec.block.left_ri = left;
  a.rec.block.left_address = leftIsIndex ? nullptr : addressOf(left);
  a.rec.block.right_ri = right;
  a.rec.block.right_address = addressOf(right);
  assoc014(&a.rec);
  *z = a.rec.block.result_ri;
  return a.rec.block.code;
}

int32_t sizeOf(Assoc& a) {
  int32_t z;
  EXPECT_EQ(use(a, KALO_OP_SIZE, 0, 0, &z), 0);
  return a.rec.nelm;  // the size word
}

class FieldOps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static char arg0[] = "fieldops";
    static char* argv[] = {arg0, nullptr};
    memset(&gBlock, 0, sizeof gBlock);
    gBlock.code = PI_START;
    gBlock.word2 = 1;
    gBlock.word3 = reinterpret_cast<intptr_t>(argv);
    ASSERT_EQ(kalopi(&gBlock), 0);
    KaloAssocRecord init;
    memset(&init, 0, sizeof init);
    prepare(&init, KALO_ASSOC_INIT, 0);
    assoc014(&init);
    ASSERT_EQ(init.block.code, 0);
    gWork = init.block.word1;
  }
  // The processor ends with its VM, and the instance with it, as at the end of a session.
  static void TearDownTestSuite() {
    KaloAssocRecord end;
    memset(&end, 0, sizeof end);
    prepare(&end, KALO_ASSOC_TERMINATE, 0);
    assoc014(&end);
    gBlock.code = PI_STOP;
    kalopi(&gBlock);
  }
};

struct Case {
  const char* what;
  int op;
  const char* left;      // an APL expression, or nullptr
  int rc;                // the return code expected
  const char* expected;  // the result as an APL expression, or nullptr
};

void runCases(Assoc& a, const std::vector<Case>& cases) {
  sizeOf(a);
  for (const Case& c : cases) {
    int32_t left = c.left ? eval(c.left) : 0;
    int32_t z = 0;
    int rc = use(a, c.op, left, 0, &z);
    EXPECT_EQ(rc, c.rc) << c.what;
    if (rc == 0 && c.expected) {
      EXPECT_TRUE(matches(z, c.expected)) << c.what;
    }
    if (z > 0) request(PI_FREE, z);
    if (left) request(PI_FREE, left);
  }
}

TEST_F(FieldOps, SizeAndShapeOfEachKind) {
  Assoc count = associate("'JavaSample' 'I'", "count");
  Assoc numbers = associate("'JavaSample' '[I'", "numbers");
  Assoc nothing = associate("'JavaSample' '[I'", "nothing");
  Assoc name = associate("'JavaSample' 'Ljava/lang/String;'", "name");
  EXPECT_EQ(sizeOf(count), 1);
  EXPECT_EQ(sizeOf(numbers), 3);
  EXPECT_EQ(sizeOf(nothing), 0);
  EXPECT_EQ(sizeOf(name), 3);
  EXPECT_EQ(count.rec.own2[1], 0);
  EXPECT_EQ(numbers.rec.own2[1], 1);
  EXPECT_EQ(numbers.rec.own2[0], 7);
  EXPECT_EQ(count.rec.own2[0], 1);
  EXPECT_EQ(count.rec.kind, 2);
  Assoc ratio = associate("'JavaSample' 'D'", "ratio");
  Assoc big = associate("'JavaSample' 'J'", "big");
  EXPECT_EQ(ratio.rec.own2[0], 2);
  EXPECT_EQ(big.rec.own2[0], 2);
  int32_t z;
  ASSERT_EQ(use(count, KALO_OP_SHAPE, 0, 0, &z), 0);
  EXPECT_TRUE(matches(z, "⍳0"));
  ASSERT_EQ(use(name, KALO_OP_SHAPE, 0, 0, &z), 0);
  EXPECT_TRUE(matches(z, ",3"));
  ASSERT_EQ(use(nothing, KALO_OP_SHAPE, 0, 0, &z), 0);
  EXPECT_TRUE(matches(z, ",0"));
}

TEST_F(FieldOps, StructuralOperationsOnAStaticArrayAndString) {
  Assoc numbers = associate("'JavaSample' '[I'", "numbers");
  runCases(numbers, {
                        {"2↑", KALO_OP_TAKE, "2", 0, "4 5"},
                        {"¯5↑", KALO_OP_TAKE, "¯5", 0, "0 0 4 5 6"},
                        {"0↑ keeps an integer prototype", KALO_OP_TAKE, "0", 0, "⍳0"},
                        {"take needs a left argument", KALO_OP_TAKE, nullptr, 8, nullptr},
                        {"take of two counts", KALO_OP_TAKE, "1 2", 10, nullptr},
                        {"take of a matrix count", KALO_OP_TAKE, "1 1⍴1", 9, nullptr},
                        {"1↓", KALO_OP_DROP, "1", 0, "5 6"},
                        {"¯1↓", KALO_OP_DROP, "¯1", 0, "4 5"},
                        {"5↓", KALO_OP_DROP, "5", 0, "⍳0"},
                        {"1 0 2/", KALO_OP_REPLICATE, "1 0 2", 0, "4 6 6"},
                        {"1 ¯2 1 1/", KALO_OP_REPLICATE, "1 ¯2 1 1", 0, "4 0 0 5 6"},
                        {"too few counts", KALO_OP_REPLICATE, "1 1", 10, nullptr},
                        {"1 0 1 1\\ with too few ones", KALO_OP_EXPAND, "1 0 1", 10, nullptr},
                        {"1 0 1 1\\", KALO_OP_EXPAND, "1 0 1 1", 0, "4 0 5 6"},
                        {"a mask of 2", KALO_OP_EXPAND, "1 2 1", 11, nullptr},
                        {"pick 1 with ⎕IO 1", KALO_OP_PICK, "1", 0, "4"},
                        {"pick 3", KALO_OP_PICK, "3", 0, "6"},
                        {"pick 0", KALO_OP_PICK, "0", 12, nullptr},
                        {"pick of an empty index", KALO_OP_PICK, "⍳0", 12, nullptr},
                        {"pick by a nested index", KALO_OP_PICK, "⊂2", 0, "5"},
                        {"first", KALO_OP_FIRST, nullptr, 0, "4"},
                        {"catenate is refused", KALO_OP_CATENATE, "1", 11, nullptr},
                        {"an unknown operation", 13, nullptr, 11, nullptr},
                    });
  Assoc pair = associate("'JavaSample' '[I'", "pair");
  runCases(pair, {
                     {"1 0 1/ for two elements", KALO_OP_REPLICATE, "1 0 1", 10, nullptr},
                     {"1 ¯2 1/", KALO_OP_REPLICATE, "1 ¯2 1", 0, "4 0 0 5"},
                 });
  Assoc name = associate("'JavaSample' 'Ljava/lang/String;'", "name");
  runCases(name, {
                     {"2↑ a String", KALO_OP_TAKE, "2", 0, "'ab'"},
                     {"¯5↑ a String", KALO_OP_TAKE, "¯5", 0, "'  abc'"},
                     {"1 0 1/ a String", KALO_OP_REPLICATE, "1 0 1", 0, "'ac'"},
                 });
  Assoc count = associate("'JavaSample' 'I'", "count");
  runCases(count, {
                      {"pick from a scalar", KALO_OP_PICK, "1", 9, nullptr},
                      {"take of a scalar", KALO_OP_TAKE, "1", 9, nullptr},
                  });
  Assoc nothing = associate("'JavaSample' '[I'", "nothing");
  runCases(nothing, {
                        {"first of a null array", KALO_OP_FIRST, nullptr, 0, "0"},
                        {"2↑ a null array", KALO_OP_TAKE, "2", 0, "0 0"},
                    });
}

TEST_F(FieldOps, ItemsOfAnInstanceField) {
  Assoc make = associate("'JavaSample' '(I)V'", "<init>");
  int32_t arg = eval("5"), obj = 0;
  ASSERT_EQ(use(make, KALO_OP_REFERENCE, 0, arg, &obj), 0);
  request(PI_ADDRESS, obj);
  int32_t ref;
  memcpy(&ref, reinterpret_cast<uint8_t*>(gBlock.word3), 4);
  Assoc seen = associate(std::to_string(ref) + " '[I'", "seen");
  runCases(seen, {
                     {"1 0 1\\ one element", KALO_OP_EXPAND, "1 0 1", 0, "7 0 7"},
                     {"¯3↑", KALO_OP_TAKE, "¯3", 0, "0 0 7"},
                     {"3/ one element", KALO_OP_REPLICATE, "3", 0, "7 7 7"},
                 });
  int32_t z, v = eval("9");
  EXPECT_EQ(use(seen, KALO_OP_PUTITEM, 0, v, &z, true), 0);
  EXPECT_EQ(use(seen, KALO_OP_PUTITEM, 1, v, &z, true), 12);
  EXPECT_EQ(use(seen, KALO_OP_GETITEM, 0, 0, &z, true), 0);
  EXPECT_TRUE(matches(z, "9"));
  EXPECT_EQ(use(seen, KALO_OP_GETITEM, 1, 0, &z, true), 12);

  Assoc total = associate(std::to_string(ref) + " 'I'", "total");
  EXPECT_EQ(use(total, KALO_OP_PUTITEM, 1, v, &z, true), 9);
  EXPECT_EQ(use(total, KALO_OP_PUTITEM, 0, v, &z, true), 0);
  EXPECT_EQ(use(total, KALO_OP_REFERENCE, 0, 0, &z), 0);
  EXPECT_TRUE(matches(z, "9"));

  Assoc name = associate("'JavaSample' 'Ljava/lang/String;'", "name");
  int32_t ch = eval("'X'");
  EXPECT_EQ(use(name, KALO_OP_PUTITEM, 1, ch, &z, true), 0);
  EXPECT_EQ(use(name, KALO_OP_REFERENCE, 0, 0, &z), 0);
  EXPECT_TRUE(matches(z, "'aXc'"));
  EXPECT_EQ(use(name, KALO_OP_GETITEM, 3, 0, &z, true), 12);
  EXPECT_EQ(use(name, KALO_OP_PUTITEM, 0, eval("'XY'"), &z, true), 10);
  EXPECT_EQ(use(name, KALO_OP_PUTITEM, 0, eval("5"), &z, true), 11);
  Assoc words = associate("'JavaSample' '[Ljava/lang/String;'", "words");
  runCases(words,
           {
               {"¯3↑ a String[] fills with blanks as long as the first", KALO_OP_TAKE, "¯3", 0, "'  ' 'ab' 'cde'"},
               {"pick 2", KALO_OP_PICK, "2", 0, "'cde'"},
           });
}

}  // namespace

// Requests to processor 145 made in the test's own process: the items of a request as values,
// handed to one of the processor's API functions as a program's request reaches it, with the
// return code and numeric result of the reply. Failures are test failures where they happen.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "proc145.h"

namespace p145k {

using p145::Cdr;

// The runtime and the processor's tables, once per test program.
inline void startProcessor() {
  static bool started = [] {
    EXPECT_EQ(InitializeProcess(), 0);
    EXPECT_EQ(InitializeThread(), 0);
    kalo::wl::registerStandardControls();
    InitializeGuiEnvironment();
    p145::RegisterEventAtoms(true);
    p145::RegisterPropertyAtoms(true);
    EXPECT_NE(RegisterAplClasses(), 1);
    return true;
  }();
  (void)started;
}

// A request: a nested vector of the items, built from strings, integers and ready items.
struct Item {
  Cdr c;
  Item(const char* s) : c(p145::NewStringCdr(s)) {}     // NOLINT(google-explicit-constructor)
  Item(int32_t v) : c(p145::NewIntegerScalarCdr(v)) {}  // NOLINT(google-explicit-constructor)
  Item(Cdr v) : c(std::move(v)) {}                      // NOLINT(google-explicit-constructor)
};

inline Cdr nested(const std::vector<Item>& items) {
  std::vector<const CdrHeader*> heads;
  heads.reserve(items.size());
  for (const Item& i : items) heads.push_back(i.c.head());
  return p145::NewNestedCdr(heads);
}
inline Cdr ints(const std::vector<int32_t>& v) { return p145::NewIntegerVectorCdr(v); }
inline Cdr intMatrix(uint32_t rows, uint32_t cols, const std::vector<int32_t>& v) {
  Cdr m(aplobjsize(CDR_INT, 2, rows * cols));
  CdrPutHeader(m.data(), uint32_t(m.words.size() * 8), rows * cols, CDR_INT, 2);
  CdrDims(m.head())[0] = rows, CdrDims(m.head())[1] = cols;
  memcpy(CdrData(m.head()), v.data(), v.size() * 4);
  return m;
}

struct Reply {
  int rc;
  int32_t numeric;
};

inline Reply call(p145::ApiFunction f, const std::vector<Item>& items) {
  Cdr req = nested(items);
  p145::ApiCall c{HWND{}, HWND{}, req.head(), {}};
  int32_t n = f(c);
  return {c.rc, n};
}

inline int32_t control(int32_t dlg, const char* cls, const char* style) {
  Reply r = call(p145::AplCreateControl, {"AplCreateControl", dlg, cls, style, 0});
  EXPECT_EQ(r.rc, 0) << cls;
  EXPECT_NE(r.numeric, 0) << cls;
  return r.numeric;
}

inline void set(int32_t w, const char* keyword, Item value) {
  Reply r = call(p145::AplSetProperty, {"AplSetProperty", w, keyword, std::move(value)});
  EXPECT_EQ(r.rc, 0) << keyword;
  EXPECT_EQ(r.numeric, 0) << keyword;
}

// A control made, then moved and sized, as a program places one.
inline int32_t control(int32_t dlg, const char* cls, const char* style, const std::vector<int32_t>& position,
                       const std::vector<int32_t>& size) {
  int32_t w = control(dlg, cls, style);
  set(w, "POSITION", ints(position));
  set(w, "SIZE", ints(size));
  return w;
}

// A suite run in the test's own process: the processor is started before its first test.
class ProcessorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { startProcessor(); }
};

// The same, with a visible form made for each test and destroyed after it.
class FormTest : public ProcessorTest {
 protected:
  void SetUp() override {
    Reply d = call(p145::WinCreateDlg, {"WinCreateDlg", 1, 1, 0, "visible", 0});
    ASSERT_EQ(d.rc, 0);
    dlg = d.numeric;
  }
  void TearDown() override { call(p145::WinDestroyWindow, {"WinDestroyWindow", dlg}); }
  HWND window() const { return HWND(uint32_t(dlg)); }
  int32_t dlg = 0;
};

inline Cdr texts(const std::vector<const char*>& v) {
  std::vector<Item> items(v.begin(), v.end());
  return nested(items);
}

}  // namespace p145k

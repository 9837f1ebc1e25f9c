// Processor 207 in the test's own process: the argument readers and the result layout as units,
// and frames of the processor's class running values whose answers are caught here, with keys
// and mouse buttons injected into the graphic window while WAIT and POINT wait, and a drawing
// compared with a golden.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "p207.h"
#include "wl_test_kit.h"

namespace {

using p207::Item;

// ---- Items --------------------------------------------------------------------------------------
struct Arg {
  Item it;
  Arg(const char* s) : it(p207::CharVector(s)) {}                 // NOLINT(google-explicit-constructor)
  Arg(double v) : it(p207::RealScalar(v)) {}                      // NOLINT(google-explicit-constructor)
  Arg(const std::vector<double>& v) : it(p207::RealVector(v)) {}  // NOLINT(google-explicit-constructor)
  Arg(Item v) : it(std::move(v)) {}                               // NOLINT(google-explicit-constructor)
};

Item nested(const std::vector<Arg>& args) {
  std::vector<const CdrHeader*> heads;
  heads.reserve(args.size());
  for (const Arg& a : args) heads.push_back(a.it.head());
  return p207::Nested(heads);
}

Item realMatrix(uint32_t rows, uint32_t cols, const std::vector<double>& v) {
  uint32_t size = aplobjsize(CDR_REAL, 2, rows * cols);
  Item it(size);
  CdrPutHeader(it.data(), size, rows * cols, CDR_REAL, 2);
  CdrDims(it.head())[0] = rows, CdrDims(it.head())[1] = cols;
  std::memcpy(CdrData(it.head()), v.data(), v.size() * 8);
  return it;
}

Item simple(int type, int rank, std::vector<uint32_t> dims, const void* data, size_t bytes) {
  uint32_t count = 1;
  for (uint32_t d : dims) count *= d;
  uint32_t size = aplobjsize(type, rank, count);
  Item it(size);
  CdrPutHeader(it.data(), size, count, type, rank);
  for (size_t i = 0; i < dims.size(); ++i) CdrDims(it.head())[i] = dims[i];
  if (bytes) std::memcpy(CdrData(it.head()), data, bytes);
  return it;
}

// The return code and, as reals, the first result item of an order's result.
int32_t codeOf(const CdrHeader* r) {
  int32_t c;
  std::memcpy(&c, CdrDataC(CdrSubC(r, 0)), 4);
  return c;
}
std::vector<double> realsOf(const CdrHeader* r) {
  std::vector<double> v;
  const CdrHeader* it = CdrSubC(r, 1);
  if (it->type != CDR_REAL) return v;
  v.resize(it->count);
  std::memcpy(v.data(), CdrDataC(it), it->count * 8);
  return v;
}

// ---- Readers ------------------------------------------------------------------------------------
TEST(Proc207Readers, IntegerRealBooleanAndTextReadersGiveTheProcessorsCodes) {
  int32_t i3 = 3;
  double r35 = 3.5, big = 2147483648.0, r3 = 3.0, r1 = 1.0;
  int32_t apv[2] = {7, 2}, one = 1, two = 2, pair[2] = {1, 2};
  double cplx[2] = {4, 0};
  uint8_t a = 'A';
  struct Case {
    Item item;
    int rc;
    int32_t value;
  };
  std::vector<Case> cases;
  cases.push_back({simple(CDR_REAL, 0, {}, &r3, 8), 0, 3});
  cases.push_back({simple(CDR_REAL, 0, {}, &r35, 8), 32, 0});
  cases.push_back({simple(CDR_REAL, 0, {}, &big, 8), 32, 0});
  cases.push_back({simple(CDR_CHAR1, 0, {}, &a, 1), 32, 0});
  cases.push_back({simple(CDR_INT, 1, {2}, pair, 8), 33, 0});
  cases.push_back({simple(CDR_INT, 2, {1, 1}, &i3, 4), 34, 0});
  cases.push_back({simple(CDR_APV, 1, {1}, apv, 8), 0, 7});
  cases.push_back({simple(CDR_CMPX, 0, {}, cplx, 16), 0, 4});
  for (const Case& c : cases) {
    int32_t v = -99;
    EXPECT_EQ(p207::GetIntegerItem(c.item.head(), &v), c.rc);
    if (c.rc == 0) EXPECT_EQ(v, c.value);
    else EXPECT_EQ(v, -99);
  }
  int32_t b = -1;
  EXPECT_EQ(p207::GetBooleanItem(simple(CDR_REAL, 0, {}, &r1, 8).head(), &b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(p207::GetBooleanItem(simple(CDR_INT, 0, {}, &two, 4).head(), &b), 32);
  EXPECT_EQ(p207::GetBooleanItem(simple(CDR_INT, 0, {}, &one, 4).head(), &b), 0);
  // A four-byte character outside the code page becomes the replacement, and that is no failure.
  uint32_t wide[3] = {'a', 0x4E2D, 0x2374};
  std::string t;
  EXPECT_EQ(p207::GetTextItem(simple(CDR_CHAR4, 1, {3}, wide, 12).head(), &t), 0);
  ASSERT_EQ(t.size(), 3U);
  EXPECT_EQ(uint8_t(t[1]), 0xF9);
  EXPECT_EQ(p207::GetTextItem(simple(CDR_CHAR1, 2, {1, 1}, &a, 1).head(), &t), 34);
  EXPECT_EQ(p207::GetTextItem(simple(CDR_INT, 0, {}, &one, 4).head(), &t), 32);
}

TEST(Proc207Readers, VectorsUnpackBooleansAndRefuseEmptyOrComplexValues) {
  uint8_t bits = 0xA0;  // 1 0 1 0 ...
  std::vector<int32_t> iv;
  ASSERT_EQ(p207::GetIntegerVector(simple(CDR_BOOL, 1, {3}, &bits, 1).head(), &iv), 0);
  EXPECT_EQ(iv, (std::vector<int32_t>{1, 0, 1}));
  std::vector<double> rv{9};
  EXPECT_EQ(p207::GetRealVector(simple(CDR_REAL, 1, {0}, nullptr, 0).head(), &rv), 33);
  double c[4] = {1, 0, 2, 0.5};
  EXPECT_EQ(p207::GetRealVector(simple(CDR_CMPX, 1, {2}, c, 32).head(), &rv), 32);
  EXPECT_EQ(rv, std::vector<double>{9});
  double big[2] = {1, -2147483649.0};
  EXPECT_EQ(p207::GetIntegerVector(simple(CDR_REAL, 1, {2}, big, 16).head(), &iv), 32);
}

TEST(Proc207Results, ResultsAndAnswersHaveTheirLayout) {
  // (-26, ⍳0): a 32-byte header of two offsets, the 32-byte code item and the empty vector.
  Item none = p207::OrderResult(-26, {});
  EXPECT_EQ(none.head()->size, 96U);
  EXPECT_EQ(none.head()->count, 2U);
  EXPECT_EQ(CdrDataC(none.head()) != nullptr, true);
  EXPECT_EQ(static_cast<const uint32_t*>(CdrDataC(none.head()))[0], 32U);
  EXPECT_EQ(codeOf(none.head()), -26);
  EXPECT_EQ(CdrValidate(none.head(), none.head()->size, nullptr), CDR_OK);
  // Two orders: (highest, ⍳0) then the two results; -26 outranks 51 unsigned.
  std::vector<Item> rs{p207::OrderResult(51, {}), p207::OrderResult(-26, {})};
  EXPECT_EQ(p207::HigherCode(51, -26), -26);
  EXPECT_EQ(p207::HigherCode(0, 33), 33);
  Item answer = p207::BuildAnswer(rs, -26);
  EXPECT_EQ(answer.head()->count, 3U);
  EXPECT_EQ(codeOf(CdrSubC(answer.head(), 0)), -26);
  EXPECT_EQ(codeOf(CdrSubC(answer.head(), 1)), 51);
  EXPECT_EQ(CdrValidate(answer.head(), answer.head()->size, nullptr), CDR_OK);
}

// ---- Frames -------------------------------------------------------------------------------------
std::vector<Item>& answers() {
  static std::vector<Item> a;
  return a;
}

void catchAnswer(p207::Frame&, const CdrHeader* answer) { answers().push_back(p207::CopyItem(answer)); }

struct Frame {
  HWND w{};
  p207::Frame* f = nullptr;
  Frame() {
    static bool once = [] {
      EXPECT_EQ(RegisterAplClasses(), 0);
      p207::InstallProcessor();
      p207::SetAnswerSink(catchAnswer);
      return true;
    }();
    (void)once;
    w = CreateWindowExW(0, u"KALO VE 207 Class", u"", 0x00CF0000, 0, 0, 300, 240, HWND{}, 0, nullptr,
                        p207::ProcessorFrameData());
    f = p207::FrameOf(w);
    answers().clear();
  }
  ~Frame() { DestroyWindow(w); }
  // Runs a value; the answer when it came within the time, else an empty item.
  Item run(const std::vector<Arg>& pairs, int ms = 0) {
    Item v = nested(pairs);
    size_t before = answers().size();
    p207::StartCommandArray(*f, v.head());
    return waitAnswer(before, ms);
  }
  Item waitAnswer(size_t before, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      pumpAll();
      if (answers().size() > before) return answers().back();
    } while (std::chrono::steady_clock::now() < end);
    return Item();
  }
  size_t seen() const { return answers().size(); }
  // OPEN's graphic area fills the client, so a world unit is a pixel, y up from the bottom row.
  POINT pixelOf(double x, double y) const {
    RECT r{};
    GetClientRect(f->graphic, &r);
    return POINT{LONG(x), LONG(r.bottom - 1 - LONG(y))};
  }
};

TEST(Proc207Frame, WaitCompletesWithAKeyOrAButtonAndTheValueGoesOn) {
  Frame fr;
  ASSERT_TRUE(fr.f);
  Item open = fr.run({"OPEN", Arg(nested({0.0, "Wait", 200.0, 100.0}))});
  ASSERT_FALSE(open.empty());
  ASSERT_EQ(codeOf(open.head()), 0);
  // A key: WAIT with an empty vector waits without limit.
  size_t before = fr.seen();
  Item pending = fr.run({"WAIT", Arg(p207::EmptyIntegers()), "MOVE", Arg(std::vector<double>{})}, 50);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(fr.f->waitType, 2);
  SendMessageW(fr.f->graphic, WM_CHAR, 'k', 1);
  Item a = fr.waitAnswer(before, 2000);
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.head()->count, 3U);
  const CdrHeader* wait = CdrSubC(a.head(), 1);
  EXPECT_EQ(codeOf(wait), 0);
  std::vector<double> r = realsOf(wait);
  ASSERT_EQ(r.size(), 6U);
  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[4], 'k');
  EXPECT_EQ(codeOf(CdrSubC(a.head(), 2)), 0);  // the order after WAIT ran
  EXPECT_EQ(fr.f->waitType, 0);
  // A button, pressed: (1, elapsed, x, y, button, down) from the mouse record.
  before = fr.seen();
  EXPECT_TRUE(fr.run({"WAIT", 5.0}, 50).empty());
  POINT p = fr.pixelOf(20, 30);
  SendMessageW(fr.f->graphic, WM_LBUTTONDOWN, 1, MAKELPARAM(p.x, p.y));
  a = fr.waitAnswer(before, 2000);
  ASSERT_FALSE(a.empty());
  r = realsOf(a.head());
  ASSERT_EQ(r.size(), 6U);
  EXPECT_EQ(r[0], 1);
  EXPECT_NEAR(r[2], 20, 1);
  EXPECT_NEAR(r[3], 30, 1);
  EXPECT_EQ(r[4], 1);
  EXPECT_EQ(r[5], 1);
  // Held, the button is what WAIT 0 reports; released, nothing is.
  r = realsOf(fr.run({"WAIT", 0.0}).head());
  EXPECT_EQ(r, (std::vector<double>{1, 0, r[2], r[3], 1, 1}));
  SendMessageW(fr.f->graphic, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
  EXPECT_EQ(realsOf(fr.run({"WAIT", 0.0}).head())[0], 0);
  // A key typed before WAIT completes it at once.
  SendMessageW(fr.f->graphic, WM_CHAR, 'q', 1);
  before = fr.seen();
  fr.run({"WAIT", 5.0});
  a = fr.waitAnswer(before, 2000);
  ASSERT_FALSE(a.empty());
  r = realsOf(a.head());
  ASSERT_EQ(r.size(), 6U);
  EXPECT_EQ(r[4], 'q');
  EXPECT_FALSE(fr.f->timer);
}

// POINT's answer to the left button released at (60, 40): (1, x, y, button). Its numbers, or
// none when it did not come.
std::vector<double> releaseAnswer(Frame& fr, size_t before) {
  Item a = fr.waitAnswer(before, 2000);
  EXPECT_FALSE(a.empty());
  if (a.empty()) return {};
  std::vector<double> r = realsOf(a.head());
  EXPECT_EQ(r.size(), 4U);
  if (r.size() != 4) return r;
  EXPECT_EQ(r[0], 1);
  EXPECT_NEAR(r[1], 60, 1);
  EXPECT_NEAR(r[2], 40, 1);
  EXPECT_EQ(r[3], 1);
  return r;
}

TEST(Proc207Frame, PointAnswersOnTheReleaseAndMovesThereAndTheCloseBoxEndsAWait) {
  Frame fr;
  ASSERT_EQ(codeOf(fr.run({"OPEN", Arg(nested({0.0, "Point", 200.0, 100.0}))}).head()), 0);
  size_t before = fr.seen();
  EXPECT_TRUE(fr.run({"POINT", Arg(std::vector<double>{1, 10, 10})}, 50).empty());
  EXPECT_EQ(fr.f->waitType, 1);
  POINT p = fr.pixelOf(60, 40);
  SendMessageW(fr.f->graphic, WM_LBUTTONDOWN, 1, MAKELPARAM(p.x, p.y));
  pumpAll();
  EXPECT_EQ(fr.seen(), before);  // a press is not the answer
  SendMessageW(fr.f->graphic, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
  std::vector<double> r = releaseAnswer(fr, before);
  ASSERT_EQ(r.size(), 4U);
  std::vector<double> at = realsOf(fr.run({"MOVE", Arg(std::vector<double>{})}).head());
  EXPECT_EQ(at, (std::vector<double>{r[1], r[2]}));
  // A key ends POINT with (2, x, y, character, extended code).
  before = fr.seen();
  fr.run({"POINT", 0.0});
  SendMessageW(fr.f->graphic, WM_CHAR, 'z', 1);
  r = realsOf(fr.waitAnswer(before, 2000).head());
  ASSERT_EQ(r.size(), 5U);
  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[3], 'z');
  // The close box while WAIT waits: 51 for it, and the drawing after it finds the window closed.
  before = fr.seen();
  fr.run({"WAIT", Arg(p207::EmptyIntegers()), "DRAW", Arg(std::vector<double>{5, 5})});
  SendMessageW(fr.w, WM_CLOSE, 0, 0);
  Item a = fr.waitAnswer(before, 2000);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(codeOf(CdrSubC(a.head(), 0)), 51);
  EXPECT_EQ(codeOf(CdrSubC(a.head(), 1)), 51);
  EXPECT_EQ(codeOf(CdrSubC(a.head(), 2)), 51);
  EXPECT_TRUE(IsWindow(fr.w));
}

// Every mode of POINT, with each number of points it takes, waits and ends on a release with
// (1, x, y, button) where the button went up.
TEST(Proc207Frame, PointInEachModeWaitsForTheRelease) {
  Frame fr;
  ASSERT_EQ(codeOf(fr.run({"OPEN", Arg(nested({0.0, "Point", 200.0, 100.0}))}).head()), 0);
  const std::vector<std::vector<double>> cases{
      {0},          {0, 30, 30},         {1},         {1, 10, 10},         {1, 10, 10, 20, 20},
      {-2, 10, 10}, {4, 10, 10, 20, 20}, {2, 10, 10}, {2, 10, 10, 50, 50}, {3, 10, 10, 50, 50, 30, 30},
  };
  POINT p = fr.pixelOf(60, 40);
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    size_t before = fr.seen();
    EXPECT_TRUE(fr.run({"POINT", Arg(args)}, 50).empty());
    EXPECT_EQ(fr.f->waitType, 1);
    SendMessageW(fr.f->graphic, WM_LBUTTONDOWN, 1, MAKELPARAM(p.x, p.y));
    SendMessageW(fr.f->graphic, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    releaseAnswer(fr, before);
  }
}

// A bitmap file whose header gives more rows, colours or masks than the file holds is refused
// with 39; the window would read the picture by its header alone.
TEST(Proc207Frame, BitmapRefusesAFileShorterThanItsHeaderSays) {
  Frame fr;
  ASSERT_EQ(codeOf(fr.run({"OPEN", Arg(nested({0.0, "Bitmap", 200.0, 100.0}))}).head()), 0);
  struct Case {
    int32_t width, height;
    uint16_t bits;
    uint32_t compression, colours;
    size_t body;  // bytes after the information header
    int code;
  };
  const Case cases[] = {
      {2, 2, 24, BI_RGB, 0, 16, 0},         // two rows of eight bytes: whole
      {1000, 1000, 24, BI_RGB, 0, 16, 39},  // rows cut short
      {4, -4, 8, BI_RGB, 0, 1024 + 16, 0},  // top-down, a full colour table
      {4, 4, 8, BI_RGB, 0, 100, 39},        // the colour table cut
      {4, 4, 8, BI_RGB, 2, 8 + 16, 0},      // two colours used
      {2, 2, 32, BI_BITFIELDS, 0, 16, 39},  // the masks missing
      {2, 2, 32, BI_BITFIELDS, 0, 12 + 16, 0},
  };
  std::string name = "/tmp/kalo-proc207-bitmap-" + std::to_string(getpid()) + ".bmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.bits << " body " << c.body);
    BITMAPINFOHEADER h{40, c.width, c.height, 1, c.bits, c.compression, 0, 0, 0, c.colours, 0};
    std::vector<uint8_t> file(14 + 40 + c.body, 0x5A);
    file[0] = 'B', file[1] = 'M';
    std::memcpy(&file[14], &h, 40);
    FILE* fp = std::fopen(name.c_str(), "wb");
    ASSERT_TRUE(fp);
    std::fwrite(file.data(), 1, file.size(), fp);
    std::fclose(fp);
    Item a = fr.run({"MOVE", Arg(std::vector<double>{10, 90}), "BITMAP", Arg(nested({name.c_str(), 50.0, 50.0}))});
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(codeOf(CdrSubC(a.head(), 2)), c.code);
  }
  std::remove(name.c_str());
}

// An integral number too large for an integer is refused where an order wants one: a POINT
// mode, a FONT alignment.
TEST(Proc207Frame, HugeIntegralNumbersAreRefusedWhereAnIntegerIsWanted) {
  Frame fr;
  ASSERT_EQ(codeOf(fr.run({"OPEN", Arg(nested({0.0, "Huge", 200.0, 100.0}))}).head()), 0);
  const std::vector<std::pair<const char*, std::vector<double>>> cases{
      {"POINT", {1e300, 10, 10}},
      {"POINT", {-1e300}},
      {"POINT", {5}},
      {"FONT", {0, 12, 0, 1e300}},
      {"FONT", {0, 12, 0, 0, -1e300}},
      {"FONT", {0, 12, 0, 0, 0, 3e9}},
  };
  for (const auto& [order, args] : cases) {
    SCOPED_TRACE(order + ::testing::PrintToString(args));
    Item a = fr.run({order, Arg(args)});
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(codeOf(a.head()), 32);
    EXPECT_EQ(fr.f->waitType, 0);
  }
}

// OPEN places its frame within what a window can have, however far the numbers it is given.
TEST(Proc207Frame, OpenHoldsFarPlacesToAWindowsRange) {
  const std::vector<std::vector<double>> cases{
      {200, 100, 1e300, -1e300},
      {200, 100, -3e9, 3e9},
      {200, 100, 2147483647, -2147483648.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    Frame fr;
    std::vector<Arg> open{0.0, "Far"};
    for (double v : c) open.emplace_back(v);
    Item a = fr.run({"OPEN", Arg(nested(open))});
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(codeOf(a.head()), 0);
    RECT r{};
    GetClientRect(fr.f->frame, &r);
    EXPECT_EQ(r.right - r.left, 200);
  }
}

// A line between points far outside the window draws the part inside as the same line between
// near points does, and does not walk the hundreds of millions of pixels outside; dashed, it
// keeps its dashes.
TEST(Proc207Frame, ALineFromFarOutsideDrawsItsPartInside) {
  Frame far, near;
  ASSERT_EQ(codeOf(far.run({"OPEN", Arg(nested({0.0, "Far", 200.0, 100.0}))}).head()), 0);
  ASSERT_EQ(codeOf(near.run({"OPEN", Arg(nested({0.0, "Near", 200.0, 100.0}))}).head()), 0);
  Item a = far.run({"MOVE", Arg(std::vector<double>{-1e8, -1e8}), "DRAW", Arg(std::vector<double>{1e8, 1e8}), "MOVE",
                    Arg(std::vector<double>{-1e300, -1e300}), "DRAW", Arg(std::vector<double>{1e300, 1e300})});
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(codeOf(CdrSubC(a.head(), 0)), 0);
  ASSERT_FALSE(
      near.run({"MOVE", Arg(std::vector<double>{-5, -5}), "DRAW", Arg(std::vector<double>{300, 300})}).empty());
  Pixels p = grab(far.f->graphic), q = grab(near.f->graphic);
  ASSERT_EQ(p.cx, q.cx);
  const uint32_t paper = p.at(150, 50);
  int drawn = 0;
  for (int i = 0; i < 100; ++i) {
    POINT at = far.pixelOf(i, i);
    EXPECT_EQ(p.at(at.x, at.y), q.at(at.x, at.y)) << i;
    drawn += p.at(at.x, at.y) != paper;
  }
  EXPECT_EQ(drawn, 100);
  Item d = far.run({"CLEAR", 0.0, "LINETYPE", Arg(std::vector<double>{1, 2}), "MOVE",
                    Arg(std::vector<double>{-1e8, -1e8}), "DRAW", Arg(std::vector<double>{1e8, 1e8})});
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(codeOf(CdrSubC(d.head(), 0)), 0);
  p = grab(far.f->graphic);
  drawn = 0;
  for (int i = 0; i < 100; ++i) {
    POINT at = far.pixelOf(i, i);
    drawn += p.at(at.x, at.y) != paper;
  }
  EXPECT_GT(drawn, 20);
  EXPECT_LT(drawn, 90);
}

TEST(Proc207Frame, AChartDrawnByOrdersMatchesItsGolden) {
  Frame fr;
  std::vector<Arg> chart{"OPEN",     Arg(nested({0.0, "Chart", 240.0, 160.0})),
                         "CLEAR",    "WHITE",
                         "COLOR",    "BLACK",
                         "LINETYPE", Arg(std::vector<double>{2, 0}),
                         "DRAW",     Arg(realMatrix(3, 2, {20, 150, 20, 20, 230, 20})),
                         "LINETYPE", Arg(std::vector<double>{1, 0}),
                         "PATTERN",  0.0};
  const double heights[4] = {60, 110, 35, 90};
  const char* colours[4] = {"BLUE", "RED", "GREEN", "YELLOW"};
  for (int i = 0; i < 4; ++i) {
    double x = 40 + 45 * i;
    chart.insert(chart.end(), {"COLOR", colours[i], "MOVE", Arg(std::vector<double>{x, 21}), "BEGAREA", "", "BOX",
                               Arg(std::vector<double>{x + 30, 21 + heights[i]}), "ENDAREA", ""});
  }
  chart.insert(chart.end(), {"COLOR", "BLACK", "MARKER", 2.0, "MARKER", Arg(realMatrix(2, 2, {55, 90, 190, 120})),
                             "MOVE", Arg(std::vector<double>{30, 140}), "WRITE", "Sales", "ARC",
                             Arg(std::vector<double>{200, 130, 15, 15, 0, 270})});
  Item a = fr.run(chart);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(codeOf(CdrSubC(a.head(), 0)), 0);
  expectGoldenFile(fr.f->graphic, std::string(P207_GOLDEN_DIR) + "/chart.png", "/tmp/kalo-proc207-chart.png", 5);
}

}  // namespace

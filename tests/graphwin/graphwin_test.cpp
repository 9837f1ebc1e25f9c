// The graphic window driven by its messages, headless: argument checks and their codes, the
// mapping, the raster operations pixel by pixel, fonts and vector fonts, colour tables, pictures
// and metafiles, and goldens of every primitive family.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gw_test_kit.h"
#include "kalo/cdr.h"
#include "kalo/imgkit.h"

using namespace gwt;

namespace {

// Takes window pixels, with y growing downwards, and gives the colour as 0xRRGGBB. Each call grabs
// the whole window, so a test that looks at many pixels should grab once and read from that.
uint32_t pixelAt(HWND w, int x, int y) {
  pumpAll();
  Pixels p = grab(w);
  return p.at(x, y);
}

std::string tempDir() {
  // The directory is made on the first call and shared by all tests of the process. mkdtemp writes
  // the final name over the X's, so the template has to be a writable array.
  static std::string d = [] {
    char t[] = "/tmp/gwtestXXXXXX";
    return std::string(mkdtemp(t));
  }();
  return d;
}

std::string writeFontFile() {
  std::string path = tempDir() + "/strokes.avf";
  std::vector<uint8_t> f = vectorFontFile();
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before its path is handed out.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  return path;
}

int defineFont(const Window& w, const char* slot, const char* face) {
  // The face buffer is larger than a valid name needs, so the test of an overlong name reaches the
  // window and is refused there.
  char s[12], f[128];
  slotName(s, slot), faceText(f, face);
  return int(w.send(WM_SETFONTDEF, WPARAM(s), LPARAM(f)));
}

// A size of 0 asks for the font's design height. The width factor defaults to 1 because 0 is
// refused, and outline faces are refused with 2 as well.
int selectFont(const Window& w, const char* slot, double size, double angle = 0, int h = 0, int v = 0,
               double widthFactor = 1) {
  FontRecord r{};
  slotName(r.slot, slot);
  r.size = size, r.angle = angle, r.halign = h, r.valign = v, r.widthFactor = widthFactor;
  return int(w.send(WM_SETGRAPHICFONT, &r));
}

// The length leaves out the terminating zero. The block is copied back whatever the code returned,
// so a caller can look at what the window filled in.
int writeText(const Window& w, const char* s, TextBlock* out = nullptr) {
  TextBlock b{};
  b.length = int32_t(std::strlen(s));
  b.text = const_cast<char*>(s);
  int rc = int(w.send(WM_WRITETEXT, &b));
  if (out) *out = b;
  return rc;
}

// A host-form CDR item of rank 1 (or 0 for a scalar).
std::vector<uint8_t> cdr(int type, int rank, const void* data, uint32_t count, size_t bytes) {
  // Sixteen bytes of header, four for each axis, the data rounded up to a multiple of 16, and 16
  // more. Three 4-byte integers in a vector take 16 + 4 + 16 + 16 = 52 bytes.
  std::vector<uint8_t> v(16 + 4 * size_t(rank) + ((bytes + 15) / 16) * 16 + 16, 0);
  uint16_t marker = CDR_HOST_MARKER;
  std::memcpy(v.data(), &marker, 2);
  uint32_t size = uint32_t(v.size());
  std::memcpy(v.data() + 4, &size, 4);
  // The element count is passed apart from the byte count because the two need not agree: a
  // CDR_APV item of three elements stores only two integers.
  std::memcpy(v.data() + 8, &count, 4);
  v[12] = uint8_t(type), v[13] = uint8_t(rank);
  if (rank == 1) std::memcpy(v.data() + 16, &count, 4);
  // The data follows the dimensions, at offset 20 for a vector and 16 for a scalar. memcpy avoids
  // relying on the alignment of a byte vector.
  std::memcpy(v.data() + 16 + 4 * size_t(rank), data, bytes);
  return v;
}

}  // namespace

TEST(GraphicWindow, ArgumentChecksAnswerTheirCodesAndChangeNothing) {
  Window w;
  EXPECT_EQ(w.send(WM_SETCOLOR, 256), kBadArgument);
  EXPECT_EQ(w.send(WM_SETCOLOR, 255), kDone);
  EXPECT_EQ(w.send(WM_SETBACKCOLOR, 300), kBadArgument);
  // Marker kinds are clamped to 0..19 instead of refused: -5 reads back as 0 and 25 as 19.
  w.send(WM_SETMARKER, WPARAM(-5));
  EXPECT_EQ(w.send(WM_QUERYMARKER), 0);
  w.send(WM_SETMARKER, 25);
  EXPECT_EQ(w.send(WM_QUERYMARKER), 19);
  EXPECT_EQ(w.send(WM_SETPOINTINPUT, 0), kBadArgument);
  EXPECT_EQ(w.send(WM_SETPOINTINPUT, 5), kBadArgument);
  EXPECT_EQ(w.send(WM_SETPOINTINPUT, WPARAM(-2)), kDone);
  EXPECT_EQ(w.send(WM_QUERYPOINTINPUT), -2);
  EXPECT_EQ(w.send(WM_SETTEXTALIGN, 1, 4), kDone);
  // The horizontal value 0 is refused, and the query below shows that the pair 1 and 4 set before
  // it is still in force.
  EXPECT_EQ(w.send(WM_SETTEXTALIGN, 0, 1), kFailed);
  int32_t h = 0, v = 0;
  w.send(WM_QUERYTEXTALIGN, WPARAM(&h), LPARAM(&v));
  EXPECT_EQ(h, 1);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(w.send(WM_ENDAREA), kNoArea);
  EXPECT_EQ(w.send(WM_SETMIX, 5), kFailed);
  EXPECT_EQ(w.send(WM_QUERYMIX), 0);
  double neg = -1;
  EXPECT_EQ(w.send(WM_SETLINEWIDTH, &neg), kBadArgument);
  // Both x values are 5, so the rectangle has no width, and a mapping onto it would divide by
  // zero. All three messages refuse it, and the world window keeps its right edge at 999.
  DRect bad{5, 0, 5, 10}, world{};
  EXPECT_EQ(w.send(WM_SETWORLDWINDOW, &bad), kBadArgument);
  EXPECT_EQ(w.send(WM_SETWINDOWAREA, &bad), kBadArgument);
  EXPECT_EQ(w.send(WM_SETVIEWPORT, &bad), kBadArgument);
  w.send(WM_QUERYWORLDWINDOW, &world);
  EXPECT_EQ(world.x1, 999);
  w.send(WM_SETGRAPHICCURSOR, 20);
  EXPECT_EQ(w.send(WM_QUERYGRAPHICCURSOR), 0);
  ColmapEntry e{};
  // The tables hold 256 entries, so 255 is the last index and 256 the first one outside.
  EXPECT_EQ(w.send(WM_QUERYCOLMAPENTRY, 256, LPARAM(&e)), kBadElement);
  PaletteEntry pe{};
  EXPECT_EQ(w.send(WM_QUERYPALETTEENTRY, 256, LPARAM(&pe)), kBadElement);
  EXPECT_EQ(w.send(WM_QUERYCOLMAPSIZE), 256);
  EXPECT_EQ(w.send(WM_QUERYPALETTESIZE), 256);
}

TEST(GraphicWindow, PelsRefuseAnyBadColourBeforeDrawingOne) {
  Window w;
  uint32_t before = pixelAt(w.g, 160, 120);
  for (double bad : {3.5, 300.0, -1.0}) {
    // The first pel is valid, so a refusal here covers the whole call and not just its bad
    // element. The colours tried are fractional, above 255 and negative.
    PelElement pels[2] = {{2, 500, 500}, {bad, 510, 510}};
    EXPECT_EQ(w.send(WM_SETPELS, 2, LPARAM(pels)), kBadElement) << bad;
  }
  EXPECT_EQ(pixelAt(w.g, 160, 120), before);
  PelElement ok[1] = {{7, 500, 500}};
  EXPECT_EQ(w.send(WM_SETPELS, 1, LPARAM(ok)), kDone);
  DPoint cur{};
  w.send(WM_QUERYPOSITION, &cur);
  // A successful call also leaves the current position at the pel just drawn.
  EXPECT_EQ(cur.x, 500);
}

TEST(GraphicWindow, MappingKeepsTheAspectAndCentres) {
  Window w(500, 250);
  // Scale 0.25, offset 125: virtual (0, 0) is pixel (125, 249), and pixel (0, 0) is (-500, 996).
  DRect r{};
  // The scale is the smaller side over 1000 units, 250 / 1000, and the 250 pixels left over in
  // width are split into two margins of 125. World y grows upwards, so the top pixel row is 249 /
  // 0.25 = 996.
  w.send(WM_QUERYWORLDRECT, &r);
  EXPECT_DOUBLE_EQ(r.x0, -500);
  EXPECT_DOUBLE_EQ(r.y0, 996);
  EXPECT_DOUBLE_EQ(r.x1, (499 - 125) / 0.25);
  EXPECT_DOUBLE_EQ(r.y1, 0);
  // The colour comes first in a pel, before x and y. One pel is one pixel here, so the pixel to
  // its right stays white.
  PelElement p[1] = {{255, 0, 0}};
  w.send(WM_SETPELS, 1, LPARAM(p));
  EXPECT_EQ(pixelAt(w.g, 125, 249), 0x000000u);
  EXPECT_EQ(pixelAt(w.g, 126, 249), 0xFFFFFFu);
  int32_t dev[2];
  w.send(WM_QUERYDEVICE, dev);
  EXPECT_EQ(dev[0], 1000);
  // The context belongs to the window and is reached through its user data, so this pointer is
  // good only while w lives.
  auto* gc = reinterpret_cast<const GraphicContext*>(GetWindowLongPtrW(w.g, GWLP_USERDATA));
  int32_t px[2] = {4, 4};
  double mag[2];
  // A distance is scaled without the margins: 4 / 0.25 = 16. The y part is negative because pixels
  // count downwards.
  LPtoAPLMag(gc, px, mag);
  EXPECT_DOUBLE_EQ(mag[0], 16);
  EXPECT_DOUBLE_EQ(mag[1], -16);
  // A new world window maps onto the same pixels.
  DRect world{-1, -1, 1, 1};
  EXPECT_EQ(w.send(WM_SETWORLDWINDOW, &world), kDone);
  w.send(WM_QUERYWORLDRECT, &r);
  // The left edge was -500 on a scale of 0 to 999. The same place on -1 to 1 is -1 + 2 * (-500 /
  // 999), about -2.001.
  EXPECT_NEAR(r.x0, -1 + 2 * (-500.0) / 999, 1e-12);
}

TEST(GraphicWindow, XorTwiceRestoresAndMixesCombineBits) {
  Window w;
  std::vector<DPoint> zig{{100, 100}, {900, 300}, {200, 700}, {800, 900}};
  pumpAll();
  Pixels before = grab(w.g);
  w.send(WM_SETMIX, 3);
  w.send(WM_SETCOLOR, 7);  // red on white
  // Under exclusive or, the second pass undoes the first, because a ^ b ^ b is a.
  for (int i = 0; i < 2; ++i) w.lines(zig);
  pumpAll();
  Pixels after = grab(w.g);
  int differ = 0;
  for (size_t i = 0; i < before.px.size(); ++i) differ += before.px[i] != after.px[i];
  // Only the end pixels, set rather than combined, are left.
  EXPECT_LE(differ, 2);
  // AND and OR of a solid fill over a cyan block.
  w.send(WM_SETMIX, 0);
  w.send(WM_SETCOLOR, 6);
  w.send(WM_BEGINAREA);
  w.lines({{0, 0}, {999, 0}, {999, 999}, {0, 999}});
  w.send(WM_ENDAREA);
  // The cyan block covers the probed pixel first, so the results of the next two mixes can be
  // worked out bit by bit: FFFF00 & 00FFFF is 00FF00, and 00FF00 | 800000 is 80FF00.
  uint32_t cyan = pixelAt(w.g, 160, 120);
  EXPECT_EQ(cyan, 0x00FFFFu);
  w.send(WM_SETMIX, 1);
  w.send(WM_SETCOLOR, 5);  // yellow AND cyan = green
  w.send(WM_BEGINAREA);
  w.lines({{400, 400}, {600, 400}, {600, 600}, {400, 600}});
  w.send(WM_ENDAREA);
  EXPECT_EQ(pixelAt(w.g, 160, 120), 0x00FF00u);
  w.send(WM_SETMIX, 2);
  w.send(WM_SETCOLOR, 10);  // merge 0x800000 into green
  w.send(WM_BEGINAREA);
  w.lines({{400, 400}, {600, 400}, {600, 600}, {400, 600}});
  w.send(WM_ENDAREA);
  EXPECT_EQ(pixelAt(w.g, 160, 120), 0x80FF00u);
  // Mix 4 is the highest one accepted, as 5 is refused. Only the answer is checked here, not the
  // pixels.
  w.send(WM_SETMIX, 4);
  DRect none{};
  ArcElement arc{500, 500, 100, 100, 0, 360};
  EXPECT_EQ(w.send(WM_DRAWARC, 1, LPARAM(&arc)), kDone);
  (void)none;
}

TEST(GraphicWindow, AreaColourChangeFillsWhatWasDrawnAndGoesOn) {
  Window w;
  w.send(WM_SETCOLOR, 2);
  w.send(WM_BEGINAREA);
  w.lines({{100, 100}, {450, 100}, {450, 900}, {100, 900}});
  w.send(WM_SETCOLOR, 7);  // fills the blue outline, then the area goes on in red
  w.lines({{550, 100}, {900, 100}, {900, 900}, {550, 900}});
  EXPECT_EQ(w.send(WM_BEGINAREA), kDone);  // closes the open area first
  // Ends the empty area that the second WM_BEGINAREA opened, so the next WM_ENDAREA finds none.
  w.send(WM_ENDAREA);
  EXPECT_EQ(w.send(WM_ENDAREA), kNoArea);
  // In a window of 320 by 240 pixels the scale is 0.24 with a left margin of 40. Pixel 80 is then
  // about x 167, inside the first outline, and pixel 230 about x 792, inside the second.
  EXPECT_EQ(pixelAt(w.g, 60 + 20, 120), 0x0000FFu);
  EXPECT_EQ(pixelAt(w.g, 60 + 170, 120), 0xFF0000u);
}

TEST(GraphicWindow, RetainOffLosesTheLineOnResize) {
  Window w;
  // With retain off the drawing is not kept for replay, so it lasts only until the window has to
  // rebuild its picture.
  w.send(WM_SETRETAIN, 0);
  EXPECT_EQ(w.send(WM_QUERYRETAIN), 0);
  w.send(WM_SETCOLOR, 255);
  w.lines({{0, 500}, {999, 500}});
  EXPECT_EQ(pixelAt(w.g, 160, 119), 0u);
  MoveWindow(w.g, 0, 0, 300, 240, TRUE);
  pumpAll();
  Pixels p = grab(w.g);
  // Counts black pixels over the whole window, since the new width would move the line and a
  // single probe could miss it.
  EXPECT_EQ(std::count(p.px.begin(), p.px.end(), 0u), 0);
  w.lines({{0, 500}, {999, 500}});
  // A size with a zero side must not rebuild the picture; with retain off that would lose the line
  // just drawn.
  SendMessageW(w.g, WM_SIZE, 0, MAKELPARAM(0, 240));  // nothing changes
  EXPECT_EQ(pixelAt(w.g, 150, 119), 0u);
}

TEST(GraphicWindow, MouseButtonsReachTheFrameInWorldCoordinates) {
  Window w(200, 200);
  // The list is shared by every window of the process, so entries left by earlier tests are
  // dropped first.
  mice().clear();
  SendMessageW(w.g, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));  // no press seen: nothing sent
  EXPECT_TRUE(mice().empty());
  // At 0.2 pixels to a unit, the bottom left pixel (0, 199) is world (0, 0). The release at (100,
  // 0) is 100 / 0.2 = 500 across and 199 / 0.2 = 995 up.
  SendMessageW(w.g, WM_RBUTTONDOWN, 0, MAKELPARAM(0, 199));
  SendMessageW(w.g, WM_RBUTTONUP, 0, MAKELPARAM(100, 0));
  ASSERT_EQ(mice().size(), 2u);
  EXPECT_EQ(mice()[0].button, 3);
  EXPECT_EQ(mice()[0].pressed, 1);
  EXPECT_DOUBLE_EQ(mice()[0].x, 0);
  EXPECT_DOUBLE_EQ(mice()[0].y, 0);
  EXPECT_EQ(mice()[1].pressed, 0);
  EXPECT_DOUBLE_EQ(mice()[1].x, 500);
  EXPECT_DOUBLE_EQ(mice()[1].y, 995);
  // Window handles are 32-bit values here, so they are widened through uint32_t to compare without
  // sign extension.
  EXPECT_EQ(w.send(WM_QUERYGRAPHICCONTEXT), LRESULT(uint32_t(w.frame)));
  EXPECT_EQ(w.send(WM_GETDLGCODE), 0x87);
}

TEST(GraphicWindow, EmbeddedInADialogItReportsFocusAndPassesTabAndHelp) {
  Window w(100, 100);
  HWND dlg = CreateWindowExW(0, u"GW Test Frame", u"dialog", WS_POPUP, 0, 0, 50, 50, HWND{}, 0, nullptr, nullptr);
  // The dialog is found through two window properties, one marking it as a dialog and one on the
  // frame naming it as parent. Both must be set before the focus messages are sent.
  SetPropW(dlg, u"KALO Property - Dialog", HANDLE(uintptr_t(1)));
  SetPropW(w.frame, u"KALO Property - Parent 207", HANDLE(uintptr_t(uint32_t(dlg))));
  // Cleared after the windows are made, so the four messages counted below all come from the calls
  // that follow.
  told().clear();
  SendMessageW(w.g, WM_SETFOCUS, 0, 0);
  SendMessageW(w.g, WM_KILLFOCUS, 0, 0);
  SendMessageW(w.g, WM_KEYDOWN, VK_TAB, 0);
  HELPINFO hi{};
  hi.cbSize = sizeof hi;
  EXPECT_EQ(SendMessageW(w.g, WM_HELP, 0, LPARAM(&hi)), 1);
  // The window writes its control number into the sender's structure, the same 1 that the focus
  // messages carry in their low word.
  EXPECT_EQ(hi.iCtrlId, 1);
  ASSERT_EQ(told().size(), 4u);
  // The high word is the notification and the low word the control number: 0x0100 on gaining
  // focus, 0x0200 on losing it.
  EXPECT_EQ(told()[0], (std::pair<UINT, WPARAM>{WM_COMMAND, (WPARAM(0x0100) << 16) | 1}));
  EXPECT_EQ(told()[1], (std::pair<UINT, WPARAM>{WM_COMMAND, (WPARAM(0x0200) << 16) | 1}));
  EXPECT_EQ(told()[2], (std::pair<UINT, WPARAM>{WM_NEXTDLGCTL, 0}));
  EXPECT_EQ(told()[3].first, WM_HELP);  // to the graphic window's parent
  DestroyWindow(dlg);
}

TEST(GraphicWindow, ColourTablesAndNames) {
  Window w;
  ColmapEntry map[256];
  w.send(WM_QUERYCOLMAP, map);
  // Colour parts run from 0 to 1000. In the default map white is index 0 and black is index 255.
  EXPECT_EQ(GetNearestColmapIndex(map, 1000, 1000, 1000), 0);
  EXPECT_EQ(GetNearestColmapIndex(map, 0, 0, 0), 255);
  ColmapEntry two[256];
  for (int i = 0; i < 256; ++i) two[i] = ColmapEntry{i, i, 5000, 5000, 5000};
  // Two entries are equally near, and the lower index wins, so 3 is returned and not 9.
  two[3] = two[9] = ColmapEntry{3, 3, 10, 10, 10};
  EXPECT_EQ(GetNearestColmapIndex(two, 0, 0, 0), 3);
  // The colour map: a bad entry changes nothing.
  ColmapEntryIn in[2] = {{1, 0, 0, 1000}, {2, 1001, 0, 0}};
  // The first entry is valid, but the second has a part of 1001. The query after it still finds
  // palette 1 at index 1, so nothing was applied.
  EXPECT_EQ(w.send(WM_SETCOLMAP, 2, LPARAM(in)), kBadElement);
  EXPECT_EQ(w.send(WM_SETCOLMAP, 0, LPARAM(in)), kBadElement);
  ColmapEntry e{};
  w.send(WM_QUERYCOLMAPENTRY, 1, LPARAM(&e));
  EXPECT_EQ(e.palette, 1);
  // The same array with a count of 1 takes only the valid entry. Its colour, pure blue, is
  // resolved to palette index 2.
  EXPECT_EQ(w.send(WM_SETCOLMAP, 1, LPARAM(in)), kDone);
  w.send(WM_QUERYCOLMAPENTRY, 1, LPARAM(&e));
  EXPECT_EQ(e.palette, 2);
  EXPECT_EQ(e.blue, 1000);
  // A count of -1 restores the default map and reads no entries, so the pointer may be null.
  EXPECT_EQ(w.send(WM_SETCOLMAP, WPARAM(uint32_t(-1)), 0), kDone);
  w.send(WM_QUERYCOLMAPENTRY, 1, LPARAM(&e));
  EXPECT_EQ(e.palette, 1);
  // The palette: default entries, a change, and -1 restoring them.
  PaletteEntry pe{};
  w.send(WM_QUERYPALETTEENTRY, 60, LPARAM(&pe));
  EXPECT_EQ((std::vector<int>{pe.red, pe.green, pe.blue}), (std::vector<int>{142, 1000, 0}));
  w.send(WM_QUERYPALETTEENTRY, 254, LPARAM(&pe));
  EXPECT_EQ((std::vector<int>{pe.red, pe.green, pe.blue}), (std::vector<int>{1000, 1000, 667}));
  PaletteEntry p60{60, 1, 2, 3};
  EXPECT_EQ(w.send(WM_SETPALETTE, 1, LPARAM(&p60)), kDone);
  // The colour map entry refers to palette entry 60, so the changed palette shows through without
  // touching the map.
  w.send(WM_QUERYCOLMAPENTRY, 60, LPARAM(&e));
  EXPECT_EQ(e.green, 2);
  EXPECT_EQ(w.send(WM_SETPALETTE, WPARAM(uint32_t(-1)), 0), kDone);
  w.send(WM_QUERYPALETTEENTRY, 60, LPARAM(&pe));
  EXPECT_EQ(pe.red, 142);
  // Names and items.
  int r = 0, g = 0, b = 0, idx = 0;
  // Wraps a text as a character vector item. The item is a temporary that lives to the end of the
  // full expression, which covers the call it is passed to.
  auto name = [](const char* s) { return cdr(CDR_CHAR1, 1, s, uint32_t(std::strlen(s)), std::strlen(s)); };
  EXPECT_EQ(GetColorNameRGB(w.g, name("BROWN").data(), &r, &g, &b, 0), 0);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{500, 500, 0}));
  // Names are matched by case, so "red" is unknown, while eleven letters are refused for their
  // length.
  EXPECT_EQ(GetColorNameRGB(w.g, name("red").data(), &r, &g, &b, 0), kBadName);
  EXPECT_EQ(GetColorNameRGB(w.g, name("TOOLONGNAME").data(), &r, &g, &b, 0), kBadLength);
  EXPECT_EQ(GetColorNameRGB(w.g, name("").data(), &r, &g, &b, 0), kBadArgument);
  EXPECT_EQ(GetColorNameRGB(w.g, name("").data(), &r, &g, &b, 1), kDone);
  EXPECT_EQ(r, 1000);
  int32_t red[3] = {1000, 0, 0};
  // Three numbers are looked up as a colour and one number is taken as an index; four are refused
  // for their length.
  EXPECT_EQ(CdrToColorIndexC(w.g, cdr(CDR_INT, 1, red, 3, 12).data(), &idx, 0), 0);
  EXPECT_EQ(idx, 7);
  double half = 3.5;
  EXPECT_EQ(CdrToColorIndexC(w.g, cdr(CDR_REAL, 0, &half, 1, 8).data(), &idx, 0), kBadElement);
  // A failed lookup sets the index to -1, so the 7 found before does not linger.
  EXPECT_EQ(idx, -1);
  int32_t neg[3] = {0, -1, 0};
  EXPECT_EQ(CdrToColorIndexC(w.g, cdr(CDR_INT, 1, neg, 3, 12).data(), &idx, 0), kBadElement);
  int32_t apv[2] = {0, 500};  // 0 500 1000
  // This form stores a start and a step instead of its elements: 0 and 500 with a count of 3 stand
  // for 0 500 1000. Hence 8 bytes of data for three elements.
  EXPECT_EQ(CdrToColorIndexC(w.g, cdr(CDR_APV, 1, apv, 3, 8).data(), &idx, 0), 0);
  EXPECT_EQ(CdrToColorIndexC(w.g, name("GREEN").data(), &idx, 0), 0);
  EXPECT_EQ(idx, 4);
  int32_t four[4] = {};
  EXPECT_EQ(CdrToColorIndexC(w.g, cdr(CDR_INT, 1, four, 4, 16).data(), &idx, 0), kBadLength);
}

TEST(GraphicWindow, FontSlotsAndRecords) {
  Window w;
  EXPECT_EQ(defineFont(w, "DEFAULT", "DejaVu Sans"), kBadArgument);
  EXPECT_EQ(defineFont(w, "NONE", "No Such Face Anywhere"), kNoFont);
  EXPECT_EQ(defineFont(w, "LONG", "A face name well over thirty-two characters"), kBadArgument);
  EXPECT_EQ(defineFont(w, "SERIF", "DejaVu Serif Bold Italic"), kDone);
  int32_t n = 0;
  const FontTableEntry* table = nullptr;
  // The pointer leads into the window's own table, so it is queried again after each change
  // instead of being kept.
  w.send(WM_QUERYFONTDEF, WPARAM(&n), LPARAM(&table));
  // Only DEFAULT and SERIF are there: the three refused definitions left no slot behind.
  ASSERT_EQ(n, 2);
  EXPECT_EQ(std::string(table[1].definition, 24), "DejaVu Serif Bold Italic");
  // The definition field is padded with blanks and has no terminator after the name, while the
  // face field ends in a zero.
  EXPECT_EQ(table[1].definition[24], ' ');
  EXPECT_STREQ(table[1].face, "DejaVu Serif Bold Italic");
  EXPECT_EQ(table[1].kind, 'P');
  // Defining a font does not select it, so the first slot is still the current one until
  // WM_SETGRAPHICFONT names another.
  EXPECT_EQ(table[0].current, 'A');
  EXPECT_EQ(selectFont(w, "MISSING", 10), kNoSlot);
  // Three refusals in turn: a horizontal alignment of 3, a vertical one given without a horizontal
  // one, and a width factor other than 1 for an outline face.
  EXPECT_EQ(selectFont(w, "SERIF", 10, 0, 3), kBadArgument);
  EXPECT_EQ(selectFont(w, "SERIF", 10, 0, 0, 1), kBadArgument);
  EXPECT_EQ(selectFont(w, "SERIF", 10, 0, 0, 0, 2), kBadArgument);
  EXPECT_EQ(selectFont(w, "SERIF", 40, 30), kDone);
  w.send(WM_QUERYFONTDEF, WPARAM(&n), LPARAM(&table));
  EXPECT_EQ(table[1].current, 'A');
  FontRecord cur{};
  w.send(WM_QUERYGRAPHICFONT, &cur);
  EXPECT_EQ(cur.kind, 2);
  EXPECT_GT(cur.cellHeight, 0);
  // Removing the current slot makes DEFAULT current again.
  char s[12];
  slotName(s, "SERIF");
  EXPECT_EQ(w.send(WM_RESETFONTDEF, WPARAM(s)), kDone);
  slotName(s, "DEFAULT");
  // DEFAULT can be neither redefined nor removed, so there is a slot to fall back on when the
  // current one goes.
  EXPECT_EQ(w.send(WM_RESETFONTDEF, WPARAM(s)), kBadArgument);
  w.send(WM_QUERYGRAPHICFONT, &cur);
  EXPECT_EQ(std::string(cur.slot, 7), "DEFAULT");
  w.send(WM_QUERYFONTDEF, WPARAM(&n), LPARAM(&table));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(table[0].current, 'A');
  // An empty text measures and draws nothing.
  TextBlock b{};
  EXPECT_EQ(writeText(w, "", &b), kDone);
  DPoint ext{};
  w.send(WM_QUERYTEXTEXTENT, &ext);
  EXPECT_EQ(ext.x, 0);
}

// The height of everything not white: the ink a text left.
int inkHeight(HWND g) {
  pumpAll();
  Pixels p = grab(g);
  // Starting with top below the picture and bottom above it leaves bottom < top when no ink is
  // found, which gives 0. Rows 10 to 17 give 17 - 10 + 1 = 8.
  int top = p.cy, bottom = -1;
  for (int y = 0; y < p.cy; ++y)
    for (int x = 0; x < p.cx; ++x)
      if ((p.at(x, y) & 0xFFFFFF) != 0xFFFFFF) top = std::min(top, y), bottom = std::max(bottom, y);
  return bottom < top ? 0 : bottom - top + 1;
}

TEST(GraphicWindow, SetFontSelectsTheSendersFontForTheTextAfterIt) {
  Window w;
  auto font = [](int px, int weight) {
    LOGFONTW lf{};
    // A negative height asks for the character height rather than the cell height. The structure
    // starts zeroed, so the copied face name is terminated.
    lf.lfHeight = -px, lf.lfWeight = weight;
    std::u16string face = u"DejaVu Sans";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
  };
  HFONT small = font(10, 400), big = font(60, 700);
  int heights[3] = {};
  for (int k = 0; k < 3; ++k) {
    // Each round starts from an empty picture, so the measured ink comes only from the text
    // written in it.
    w.send(WM_CLEARGRAPHIC);
    if (k < 2) w.send(WM_SETFONT, WPARAM(uint32_t(k == 0 ? small : big)), 0);
    if (k == 2) {
      ASSERT_EQ(selectFont(w, "DEFAULT", 0), kDone);  // a font primitive takes over again
    }
    w.moveTo(100, 500);
    ASSERT_EQ(writeText(w, "HHH"), kDone);
    heights[k] = inkHeight(w.g);
  }
  // WM_GETFONT still answers the handle last sent, although a font primitive now decides what is
  // drawn.
  EXPECT_EQ(w.send(WM_GETFONT), LRESULT(uint32_t(big)));
  // The heights are given as ranges because the exact rows depend on how the face is rasterised.
  EXPECT_GE(heights[0], 6);
  EXPECT_LE(heights[0], 12);
  EXPECT_GE(heights[1], 40);  // cap height of a 60-pixel face
  EXPECT_LE(heights[1], 62);
  EXPECT_LT(heights[2], heights[1]);
  // The handle stays the sender's: deleted, the next repaint selects nothing and still draws.
  w.send(WM_CLEARGRAPHIC);
  w.send(WM_SETFONT, WPARAM(uint32_t(big)), 0);
  w.moveTo(100, 500);
  writeText(w, "HHH");
  DeleteObject(small);
  DeleteObject(big);
  w.send(WM_SIZE, 0, MAKELPARAM(320, 240));  // rebuilds the store from the stack
  EXPECT_GT(inkHeight(w.g), 0);
}

TEST(GraphicWindow, ConfinePointerKeepsThePointerToTheClientArea) {
  Window w(200, 150);
  // The clip rectangle before confining is kept, because releasing the pointer is expected to
  // bring exactly this one back.
  RECT screen{};
  ASSERT_TRUE(GetClipCursor(&screen));
  SetWindowPos(w.frame, HWND{}, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(w.send(WM_CONFINEPOINTER, 1), 0);
  RECT c{};
  ASSERT_TRUE(GetClipCursor(&c));
  EXPECT_EQ(c.left, 30);
  EXPECT_EQ(c.top, 40);
  // The frame was moved to (30, 40) and the client area is 200 by 150, so the right edge is 230
  // and the bottom 190. Both are exclusive, which is why the pointer stops at 229 and 189.
  EXPECT_EQ(c.right, 230);
  EXPECT_EQ(c.bottom, 190);
  // The layer's pointer cannot be set outside it, on any side.
  for (auto [x, y, wantX, wantY] : {std::array{0, 0, 30, 40}, {500, 500, 229, 189}, {100, 100, 100, 100}}) {
    SetCursorPos(x, y);
    POINT p{};
    GetCursorPos(&p);
    EXPECT_EQ(p.x, wantX);
    EXPECT_EQ(p.y, wantY);
  }
  EXPECT_EQ(w.send(WM_RESETGRAPHIC, MAKELPARAM(1000, 1000)), 0);
  ASSERT_TRUE(GetClipCursor(&c));
  EXPECT_EQ(c.right, 230);  // a reset keeps the confinement
  EXPECT_EQ(w.send(WM_CONFINEPOINTER, 0), 0);
  ASSERT_TRUE(GetClipCursor(&c));
  EXPECT_EQ(c.right, screen.right);
  EXPECT_EQ(c.bottom, screen.bottom);
  // A window that goes while confining frees the pointer.
  {
    Window v(100, 100);
    v.send(WM_CONFINEPOINTER, 1);
    ASSERT_TRUE(GetClipCursor(&c));
    EXPECT_EQ(c.right, 100);
  }
  ASSERT_TRUE(GetClipCursor(&c));
  EXPECT_EQ(c.right, screen.right);
}

TEST(GraphicWindow, VectorFontsMeasureAndStroke) {
  Window w;
  std::string path = writeFontFile();
  // A font file that cannot be found answers the same code as an unknown face.
  EXPECT_EQ(defineFont(w, "GONE", (tempDir() + "/absent.avf").c_str()), kNoFont);
  ASSERT_EQ(defineFont(w, "STROKE", path.c_str()), kDone);
  ASSERT_EQ(selectFont(w, "STROKE", 0), kDone);
  FontRecord cur{};
  w.send(WM_QUERYGRAPHICFONT, &cur);
  EXPECT_EQ(cur.kind, 1);
  EXPECT_EQ(cur.size, 10);  // size 0: the design height
  EXPECT_EQ(cur.cellHeight, 14);
  EXPECT_EQ(cur.descent, 2);
  // Centred in both directions, at ten times the design height of 10. The 14-unit cell becomes 140
  // high, and the 180 across are 18 design units for the two letters.
  ASSERT_EQ(selectFont(w, "STROKE", 100, 0, 1, 3), kDone);
  w.moveTo(500, 500);
  TextBlock b{};
  b.length = 2, b.text = const_cast<char*>("AV");
  w.send(WM_QUERYTEXT, &b);
  EXPECT_DOUBLE_EQ(b.startBottom.x - 500, 500 - b.endBottom.x);  // centred
  EXPECT_DOUBLE_EQ(b.endBottom.x - b.startBottom.x, 180);
  EXPECT_DOUBLE_EQ(b.startTop.y - b.startBottom.y, 140);
  // Wide text converts into the sender's buffer; a character without a one-byte form is 32.
  auto* wide = static_cast<char16_t*>(std::malloc(4));
  wide[0] = u'A', wide[1] = u'V';
  TextBlock wb{};
  wb.length = 2, wb.text = wide;
  EXPECT_EQ(w.send(WM_WRITETEXTW, &wb), kDone);
  EXPECT_EQ(std::string(static_cast<char*>(wb.text), 2), "AV");
  // The block is still the test's to release, through the same pointer the window worked on.
  std::free(wb.text);
  auto* han = static_cast<char16_t*>(std::malloc(2));
  han[0] = u'\u4E2D';
  TextBlock hb{};
  hb.length = 1, hb.text = han;
  // The measuring message reports a character without a one-byte form as a bad element.
  EXPECT_EQ(w.send(WM_QUERYTEXTW, &hb), kBadElement);
  std::free(hb.text);
  w.width(0);
  EXPECT_EQ(selectFont(w, "STROKE", 0, 0, 0, 0, 0), kBadArgument);
}

TEST(GraphicWindow, PicturesAndFileDataRoundTrip) {
  Window w(200, 200);
  w.send(WM_SETCOLOR, 2);
  w.send(WM_BEGINAREA);
  w.lines({{0, 0}, {499, 0}, {499, 499}, {0, 499}});
  w.send(WM_ENDAREA);
  // An 8-bit picture of one pixel column, both corners included.
  void* pic = nullptr;
  // At 0.2 pixels to a unit, x 100 and 102 are 20 and 20.4, the same column. As both corners
  // count, the picture is one pixel wide, not zero.
  DRect one{100, 100, 102, 300};  // both corners in pixel column 20
  ASSERT_EQ(w.send(WM_GETRGBBITMAP, WPARAM(&pic), LPARAM(&one)), kDone);
  BITMAPINFOHEADER h;
  std::memcpy(&h, pic, sizeof h);
  EXPECT_EQ(h.biWidth, 1);
  EXPECT_EQ(h.biBitCount, 8);
  EXPECT_EQ(h.biClrUsed, 256u);
  auto* bytes = static_cast<uint8_t*>(pic);
  // Pixels start after the 40-byte header and 256 colours of four bytes each, and DIB rows run
  // from the bottom up.
  EXPECT_EQ(bytes[40 + 4 * 256], 2);  // bottom row: palette entry 2 (blue)
  std::free(pic);
  DRect flat{100, 100, 200, 100};
  EXPECT_EQ(w.send(WM_GETINDEXBITMAP, WPARAM(&pic), LPARAM(&flat)), kBadArgument);
  // A mapped 24-bit bitmap 10 pixels wide: stride 32.
  double ll[2] = {0, 0}, size10[2] = {50, 50}, flat0[2] = {50, 0};
  void* dib = nullptr;
  ASSERT_EQ(CreateMappedBitmap(w.g, ll, size10, &dib), kDone);
  std::memcpy(&h, dib, sizeof h);
  EXPECT_EQ(h.biWidth, 10);
  // Ten pixels of three bytes make 30, and DIB rows are padded to a multiple of four.
  EXPECT_EQ(h.biSizeImage, 32u * uint32_t(h.biHeight));
  EXPECT_EQ(CreateMappedBitmap(w.g, ll, flat0, &dib), kBadArgument);
  // Frees the bitmap from the first call; the refused call before this has to leave the pointer as
  // it was.
  std::free(dib);
  // A BMP file of an 8-bit bitmap without biClrUsed.
  std::vector<uint8_t> dib8(40 + 1024 + 4, 0);
  // The colour count of 0 means the full 256 for eight bits, so the converter has to work it out:
  // 14 + 40 + 4 * 256 = 1078 bytes come before the pixels.
  BITMAPINFOHEADER h8{40, 1, 1, 1, 8, BI_RGB, 4, 0, 0, 0, 0};
  std::memcpy(dib8.data(), &h8, 40);
  void* file = nullptr;
  uint32_t flen = 0;
  ASSERT_EQ(PackedDibToBmpFile(dib8.data(), &file, &flen), kDone);
  uint32_t off;
  std::memcpy(&off, static_cast<uint8_t*>(file) + 10, 4);
  EXPECT_EQ(off, 1078u);
  std::free(file);
  // Graphic data: written as BMP, drawn back elsewhere; the position stays.
  GRAPHICDATA req{};
  // In these requests mode 2 writes the picture out, mode 0 only reports its size and mode 1 draws
  // it. Type 1 is a BMP and 18 an enhanced metafile.
  req.mode = 2, req.type = 1, req.x = 0, req.y = 0, req.width = 499, req.height = 499;
  ASSERT_EQ(w.send(WM_GRAPHICDATA, &req), kDone);
  ASSERT_NE(req.data, nullptr);
  // The bytes are copied so that the block the window allocated can be freed at once, which is the
  // receiver's duty.
  std::vector<uint8_t> bmp(static_cast<const uint8_t*>(req.data), static_cast<const uint8_t*>(req.data) + req.length);
  std::free(const_cast<void*>(req.data));
  GRAPHICDATA q{};
  q.mode = 0, q.type = 1, q.data = bmp.data(), q.length = uint32_t(bmp.size());
  EXPECT_EQ(w.send(WM_GRAPHICDATA, &q), kDone);
  EXPECT_EQ(q.pixelWidth, 100u);
  w.moveTo(10, 20);
  GRAPHICDATA d{};
  d.mode = 1, d.type = 1, d.x = 600, d.y = 600, d.width = 300, d.height = 300;
  d.data = bmp.data(), d.length = uint32_t(bmp.size());
  EXPECT_EQ(w.send(WM_GRAPHICDATA, &d), kDone);
  DPoint cur{};
  w.send(WM_QUERYPOSITION, &cur);
  EXPECT_EQ(cur.x, 10);
  EXPECT_EQ(cur.y, 20);
  // Pixel (150, 50) is 150 / 0.2 = 750 across and 149 / 0.2 = 745 up, inside the square from 600
  // to 900.
  EXPECT_EQ(pixelAt(w.g, 150, 50), 0x0000FFu);
  // Enhanced metafiles: written, sized, played back.
  GRAPHICDATA m{};
  m.mode = 2, m.type = 18, m.x = 0, m.y = 0, m.width = 999, m.height = 999;
  ASSERT_EQ(w.send(WM_GRAPHICDATA, &m), kDone);
  std::vector<uint8_t> emf(static_cast<const uint8_t*>(m.data), static_cast<const uint8_t*>(m.data) + m.length);
  std::free(const_cast<void*>(m.data));
  GRAPHICDATA ms{};
  ms.mode = 0, ms.type = 18, ms.data = emf.data(), ms.length = uint32_t(emf.size());
  EXPECT_EQ(w.send(WM_GRAPHICDATA, &ms), kDone);
  EXPECT_EQ(ms.pixelWidth, 199u);
  std::vector<uint8_t> junk(100, 7);
  ms.data = junk.data(), ms.length = 100;
  EXPECT_EQ(w.send(WM_GRAPHICDATA, &ms), kFailed);
  std::string path = tempDir() + "/pic.emf";
  EXPECT_EQ(AplCreateMetaFile(w.g, path.c_str(), ll, size10, "VE 207", "", nullptr), kDone);
  EXPECT_EQ(w.send(WM_CLEARGRAPHIC), kDone);
  // Proves that the window is empty, so the blue found after playing can only come from the
  // metafile.
  EXPECT_EQ(pixelAt(w.g, 20, 190), 0xFFFFFFu);
  EXPECT_EQ(w.send(WM_PLAYMETAFILE, WPARAM(path.c_str()), 0), kDone);
  // The metafile covered a corner of 50 by 50 units, ten pixels a side. Blue in the middle of the
  // window shows that playing stretches it.
  EXPECT_EQ(pixelAt(w.g, 100, 100), 0x0000FFu);
  EXPECT_EQ(w.send(WM_PLAYMETAFILE, WPARAM((tempDir() + "/none.emf").c_str()), 0), kFailed);
  double zero[2] = {50, 0};
  EXPECT_EQ(AplCreateMetaFile(w.g, path.c_str(), ll, zero, "", "", nullptr), kBadArgument);
  EXPECT_EQ(AplCreateMetaFile(w.g, (tempDir() + "/no/such/dir/x.emf").c_str(), ll, size10, "", "", nullptr),
            kBadArgument);
  EXPECT_EQ(map207_errno(80), kNoAccess);
  EXPECT_EQ(map207_errno(206), kBadLength);
  EXPECT_EQ(map207_errno(6), kFailed);
  EXPECT_EQ(map207_errno(2), kBadName);
  EXPECT_EQ(map207_errno(112), kNoStorage);
}

TEST(GraphicWindow, ImagesRefuseRunLengthAndPrintingFillsThePage) {
  Window w(100, 100);
  // The block goes to the window with the message, and the window frees it even when it refuses
  // the picture, so this test must not.
  auto* rle = static_cast<uint8_t*>(std::calloc(1, 40 + 1024 + 16));
  BITMAPINFOHEADER h{40, 4, 4, 1, 8, BI_RLE8, 16, 0, 0, 0, 0};
  std::memcpy(rle, &h, 40);
  double size[2] = {100, 100};
  EXPECT_EQ(w.send(WM_DRAWIMAGE, WPARAM(rle), LPARAM(size)), kFailed);  // the window freed it
  // Printing onto a memory context of its own size replays with the background first.
  w.send(WM_SETBACKCOLOR, 4);
  HDC screen = GetDC(w.g);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bm = CreateCompatibleBitmap(screen, 100, 100);
  HBITMAP old = SelectObject(mem, bm);
  EXPECT_EQ(w.send(WM_PRINTCLIENT, WPARAM(uint32_t(mem)), PRF_CLIENT | PRF_ERASEBKGND), 1);
  EXPECT_EQ(GetPixel(mem, 50, 50) & 0xFFFFFF, RGB(0, 255, 0));
  // The original bitmap goes back in first, because a bitmap still selected into a context cannot
  // be deleted properly.
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
  ReleaseDC(w.g, screen);
}

TEST(GraphicWindow, PrintsOntoAPrinterPageAtItsResolution) {
  Window w(200, 150);
  w.send(WM_SETCOLOR, 7);
  w.send(WM_BEGINAREA);
  w.lines({{100, 100}, {900, 100}, {900, 900}, {100, 900}});
  w.send(WM_ENDAREA);
  // The printer is named directly, and the output path is given in the document record, so no
  // dialog is involved.
  HDC dc = CreateDCW(u"WINSPOOL", u"" KALO_PDF_PRINTER_NAME, nullptr, nullptr);
  ASSERT_TRUE(uint32_t(dc));
  EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
  std::string path = tempDir() + "/page.pdf";
  std::u16string wpath(path.begin(), path.end());
  DOCINFOW di{sizeof di, u"Graphic", wpath.c_str(), nullptr, 0};
  // The order is fixed by GDI: a document is started before its page, and the page is ended before
  // the document.
  ASSERT_GT(StartDocW(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_EQ(w.send(WM_PRINTCLIENT, WPARAM(uint32_t(dc)), PRF_CLIENT | PRF_ERASEBKGND), 1);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  // Opening at the end makes tellg give the file size. The check only rules out an empty or stub
  // file; it does not look at what is on the page.
  std::ifstream pdf(path, std::ios::binary | std::ios::ate);
  ASSERT_TRUE(pdf.good());
  EXPECT_GT(pdf.tellg(), 1000);
  // The window's own mapping is back: its picture still fills the same pixels.
  EXPECT_EQ(pixelAt(w.g, 100, 75), 0xFF0000u);
}

// ---- Goldens ----------------------------------------------------------------------------------------
TEST(GraphicGolden, LineTypesThinAndWide) {
  Window w;
  w.send(WM_SETCOLOR, 255);
  for (int type = 0; type <= 8; ++type) {
    w.send(WM_SETLINETYPE, WPARAM(type));
    // Nine line types stand in rows 100 units apart, from 950 down to 150, thin on the left and
    // wide on the right.
    double y = 950 - 100.0 * type;
    w.width(0);
    w.lines({{30, y}, {470, y}});
    w.width(40);  // 20 virtual units: five pixels here
    // The wide line slopes by 40 units, so dashes and line ends are also covered off the axis.
    w.lines({{530, y}, {970, y - 40}});
  }
  w.send(WM_SETLINETYPE, 0);
  w.width(0);
  w.send(WM_SETCOLOR, 7);
  // A flag of 0 starts a new run and 1 draws on from the point before: one stroke from 30 over 200
  // to 370, and another from 600 to 970.
  std::vector<FlaggedPoint> runs{{0, 30, 60}, {1, 200, 20}, {1, 370, 60}, {0, 600, 20}, {1, 970, 60}};
  w.send(WM_DRAWLINESEX, runs.size(), LPARAM(runs.data()));
  expectGraphicGolden(w.g, "gw_lines");
}

TEST(GraphicGolden, PatternsAndHatches) {
  Window w;
  for (int pat = 0; pat <= 19; ++pat) {
    w.send(WM_SETCOLOR, WPARAM(2 + pat % 12));
    w.send(WM_SETPATTERN, WPARAM(pat));
    int row = pat / 5;
    // Five patterns to a row, four rows. Pattern 19 is in row 3, column 4, at x 800 and y 25, and
    // its top right corner at (970, 245) is still inside the picture.
    double x = 20 + 195.0 * (pat % 5), y = 760 - 245.0 * row;
    w.send(WM_BEGINAREA);
    w.lines({{x, y}, {x + 170, y}, {x + 170, y + 220}, {x, y + 220}});
    w.send(WM_ENDAREA);
  }
  expectGraphicGolden(w.g, "gw_patterns");
}

TEST(GraphicGolden, MarkersOfEveryKind) {
  Window w;
  selectFont(w, "DEFAULT", 60);
  w.send(WM_SETCOLOR, 9);
  for (int kind = 0; kind <= 19; ++kind) {
    w.send(WM_SETMARKER, WPARAM(kind));
    int row = kind / 5;
    FlaggedPoint p[1] = {{1, 100 + 200.0 * (kind % 5), 850 - 230.0 * row}};
    w.send(WM_DRAWMARKERS, 1, LPARAM(p));
  }
  // The flag rule: marker i shows when its own flag or the next one's is set.
  w.send(WM_SETMARKER, 2);
  w.send(WM_SETCOLOR, 7);
  // With the flags 0 1 0 0, the first marker shows through its neighbour's flag and the second
  // through its own. The last two stay hidden.
  FlaggedPoint row[4] = {{0, 100, 60}, {1, 300, 60}, {0, 500, 60}, {0, 700, 60}};
  w.send(WM_DRAWMARKERS, 4, LPARAM(row));
  expectGraphicGolden(w.g, "gw_markers");
}

TEST(GraphicGolden, ArcsSectorsBoxesAreasAndPels) {
  Window w;
  w.send(WM_SETCOLOR, 255);
  ArcElement arcs[2] = {{200, 800, 150, 100, 0, 270}, {200, 800, 80, 80, 90, 90}};
  w.send(WM_DRAWARC, 2, LPARAM(arcs));
  w.send(WM_SETPATTERN, 2);
  ArcElement pie[1] = {{550, 800, 130, 130, 30, 300}};
  w.send(WM_DRAWSECTOR, 1, LPARAM(pie));  // outline only, outside an area
  w.send(WM_SETCOLOR, 12);
  w.send(WM_SETPATTERN, 0);
  ArcElement inner[1] = {{550, 800, 90, 90, 30, 300}};
  w.send(WM_BEGINAREA);
  w.send(WM_DRAWSECTOR, 1, LPARAM(inner));
  w.send(WM_ENDAREA);
  w.send(WM_SETCOLOR, 7);
  DPoint box[3] = {{720, 650}, {980, 950}, {60, 60}};
  w.send(WM_DRAWBOX, 3, LPARAM(box));
  w.send(WM_SETCOLOR, 27);
  w.send(WM_BEGINAREA);  // a five-pointed star: even-odd leaves its centre empty
  std::vector<DPoint> star;
  for (int i = 0; i <= 5; ++i) {
    // Each step turns by 144 degrees, so five steps make 720 and the sixth point falls on the
    // first, which closes the star.
    double a = M_PI / 2 + i * 4 * M_PI / 5;
    star.push_back(DPoint{250 + 200 * std::cos(a), 300 + 200 * std::sin(a)});
  }
  w.lines(star);
  w.send(WM_ENDAREA);
  // Two hundred single pels in one message, cycling through colours 0 to 15 along a sine curve
  // from x 550 to 948.
  std::vector<PelElement> pels;
  pels.reserve(200);
  for (int i = 0; i < 200; ++i)
    pels.push_back(PelElement{double(i % 16), 550 + 2.0 * i, 300 + 150 * std::sin(i / 10.0)});
  w.send(WM_SETPELS, pels.size(), LPARAM(pels.data()));
  expectGraphicGolden(w.g, "gw_shapes");
}

TEST(GraphicGolden, RasterOperationsAndIndexImages) {
  Window w;
  // Four coloured stripes, then the same ring in copy, and, or and xor across them.
  for (int i = 0; i < 4; ++i) {
    w.send(WM_SETCOLOR, WPARAM(i == 0 ? 7 : i == 1 ? 4 : i == 2 ? 2 : 5));
    w.send(WM_BEGINAREA);
    w.lines({{0, 250.0 * i}, {999, 250.0 * i}, {999, 250.0 * i + 240}, {0, 250.0 * i + 240}});
    w.send(WM_ENDAREA);
  }
  w.send(WM_SETCOLOR, 6);
  for (int mix = 0; mix < 4; ++mix) {
    w.send(WM_SETMIX, WPARAM(mix));
    w.width(40);
    w.lines({{100 + 220.0 * mix, 50}, {200 + 220.0 * mix, 950}});
    // Back to a thin line, so the border of the filled block does not carry the wide pen into the
    // comparison.
    w.width(0);
    w.send(WM_BEGINAREA);
    w.lines({{40 + 220.0 * mix, 400}, {220 + 220.0 * mix, 400}, {220 + 220.0 * mix, 600}, {40 + 220.0 * mix, 600}});
    w.send(WM_ENDAREA);
    // An 8 x 8 picture of palette indices under the same mix.
    auto* dib = static_cast<uint8_t*>(std::calloc(1, 40 + 512 + 64));
    BITMAPINFOHEADER h{40, 8, 8, 1, 8, BI_RGB, 64, 0, 0, 0, 0};
    std::memcpy(dib, &h, 40);
    // Entry i of the table holds i, so each pixel byte stands directly for the palette index of
    // the same number.
    for (uint16_t i = 0; i < 256; ++i) std::memcpy(dib + 40 + 2 * i, &i, 2);
    // A checkerboard: row plus column odd gives index 3, even gives 14.
    for (int p = 0; p < 64; ++p) dib[40 + 512 + p] = uint8_t((p / 8 + p % 8) % 2 ? 3 : 14);
    w.moveTo(40 + 220.0 * mix, 700);
    double size[2] = {180, 180};
    w.send(WM_DRAWIMAGEEX, WPARAM(dib), LPARAM(size));
  }
  expectGraphicGolden(w.g, "gw_rops");
}

TEST(GraphicGolden, TextInVectorFontAndScalableFace) {
  Window w;
  std::string path = writeFontFile();
  ASSERT_EQ(defineFont(w, "STROKE", path.c_str()), kDone);
  ASSERT_EQ(defineFont(w, "SANS", "DejaVu Sans Bold"), kDone);
  w.send(WM_SETCOLOR, 9);
  ASSERT_EQ(selectFont(w, "STROKE", 120), kDone);
  w.moveTo(40, 800);
  EXPECT_EQ(writeText(w, "AV#A"), kDone);
  // A vector font takes a width factor of 1.5 together with a rotation of 30 degrees, which an
  // outline face would not accept.
  ASSERT_EQ(selectFont(w, "STROKE", 80, 30, 0, 0, 1.5), kDone);
  w.moveTo(500, 550);
  writeText(w, "VA#");
  w.send(WM_SETCOLOR, 10);
  ASSERT_EQ(selectFont(w, "SANS", 90), kDone);
  w.moveTo(40, 300);
  writeText(w, "Kalo 207");
  ASSERT_EQ(selectFont(w, "SANS", 70, 45), kDone);
  w.moveTo(600, 100);
  writeText(w, "slanted");
  DPoint ext{};
  w.send(WM_QUERYTEXTEXTENT, &ext);
  EXPECT_GT(ext.x, 0);
  expectGraphicGolden(w.g, "gw_text");
}

TEST(GraphicGolden, PaletteMappedPicture) {
  Window w;
  // A picture in colour indices 60..99; a new palette recolours what is kept.
  for (int i = 0; i < 40; ++i) {
    // Forty stripes of 25 units fill the width from 0 to 1000, each in a palette index of its own.
    w.send(WM_SETCOLOR, WPARAM(60) + WPARAM(i));
    double x = 25.0 * i;
    w.send(WM_BEGINAREA);
    w.lines({{x, 0}, {x + 25, 0}, {x + 25, 999}, {x, 999}});
    w.send(WM_ENDAREA);
  }
  std::vector<PaletteEntry> grey;
  grey.reserve(40);
  // The ramp runs from (0, 0, 1000) to (975, 975, 25). The stripes are not drawn again, so the
  // golden shows whether kept pixels follow the palette.
  for (int i = 0; i < 40; ++i) grey.push_back(PaletteEntry{60 + i, 25 * i, 25 * i, 1000 - 25 * i});
  EXPECT_EQ(w.send(WM_SETPALETTE, grey.size(), LPARAM(grey.data())), kDone);
  // An RGB image drawn beside it keeps its own colours.
  auto* dib = static_cast<uint8_t*>(std::calloc(1, 40 + 4 * 4 * 3));
  BITMAPINFOHEADER h{40, 4, 4, 1, 24, BI_RGB, 48, 0, 0, 0, 0};
  std::memcpy(dib, &h, 40);
  // Sets one channel of each pixel to full. The bytes are stored as blue, green, red, so the
  // pixels repeat in that order. Rows of 12 bytes need no padding.
  for (int p = 0; p < 16; ++p) dib[40 + 3 * p + (p % 3)] = 255;
  w.moveTo(350, 350);
  double size[2] = {300, 300};
  // The window takes over the block here as well, so it is not freed afterwards.
  EXPECT_EQ(w.send(WM_DRAWIMAGE, WPARAM(dib), LPARAM(size)), kDone);
  expectGraphicGolden(w.g, "gw_palette");
}

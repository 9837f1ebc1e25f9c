// Frames: the creation's data copied and the program's procedure subclassing the frame, the
// client, status bar, toolbar and assist window laid out, status parts and their borders, the
// default status part by window type, toolbar buttons by window type with their tips, and the
// messages the frame answers itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

namespace {

// A static object, so its constructor selects the headless backend before main starts and the
// fixture can create windows without a display.
struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

// Shared between the two window procedures and the tests. The counters go from the procedures to
// the tests, while createAnswer goes the other way: a test sets it to a nonzero value that program
// then returns from WM_CREATE. SetUp clears it all, so counts run on across several frames made
// within one test.
struct Seen {
  int creates = 0, sizes = 0, commands = 0, clientMessages = 0;
  LRESULT createAnswer = 0;
  UINT lastCommand = 0;
} seen;

// Handed to the frame as FrameData::proc. It passes what it has counted on to FrameDefProc, which
// is what keeps the frame's own behaviour running under the subclass.
LRESULT program(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CREATE) {
    ++seen.creates;
    // The refusal returns before FrameDefProc sees WM_CREATE, but after the count, so a refused
    // creation still raises creates.
    if (seen.createAnswer) return seen.createAnswer;
  }
  if (m == WM_SIZE) ++seen.sizes;
  return FrameDefProc(w, m, wp, lp);
}

// The odd answer 7 lets a test prove that a WM_COMMAND sent to the frame reached the client and
// that its result came back. The answer 1 to 4304 is what the tip for button 1130 later turns into
// "APL is On".
LRESULT clientProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) {
    ++seen.commands;
    seen.lastCommand = LOWORD(wp);
    return 7;
  }
  if (m == 4303 || m == 4304) {
    ++seen.clientMessages;
    return 1;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// Each test makes its own frame with make() and reads it back through the helpers. A test that
// destroys the frame itself must zero the handle, because TearDown destroys whatever nonzero
// handle is left, and does so before the classes are unregistered.
class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before make(), which creates a window of "KALO Frame Class".
    ASSERT_EQ(RegisterAplClasses(), 0);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = clientProc;
    wc.hInstance = CodeDllInstance;
    wc.lpszClassName = u"Frame Test Client";
    // The result goes unchecked because TearDown does not unregister this class, so a later test
    // in the same process can find the name already taken.
    RegisterClassExW(&wc);
    seen = {};
  }
  void TearDown() override {
    if (uint32_t(frame)) DestroyWindow(frame);
    UnregisterAplClasses();
  }
  // Returns the null handle when the creation is refused. The window type is attached only after
  // CreateWindowExW has returned, so it is not there yet during WM_CREATE; showing the toolbar
  // afterwards is what lets the type decide its buttons.
  HWND make(int type = 7) {
    data = FrameData{};
    data.proc = program;
    data.clientClass = u"Frame Test Client";
    data.clientStyle = WS_VISIBLE;
    data.clientUnicode = 1;
    frame = CreateWindowExW(0, u"KALO Frame Class", u"frame", WS_OVERLAPPEDWINDOW, 0, 0, 600, 400, HWND{}, 0,
                            CodeDllInstance, &data);
    // The type is stored as a number inside the handle value, not as a pointer to anything, so
    // there is nothing to free.
    if (uint32_t(frame)) SetPropA(frame, "KALO Property - Window Type", reinterpret_cast<HANDLE>(intptr_t(type)));
    return frame;
  }
  // Gives a child's rectangle in the frame's client coordinates, converting the corners from
  // screen coordinates, so that it can be compared directly with GetClientRect of the frame.
  RECT childRect(int id) {
    RECT r{};
    HWND c = GetDlgItem(frame, id);
    GetWindowRect(c, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(frame, &a);
    ScreenToClient(frame, &b);
    return {a.x, a.y, b.x, b.y};
  }
  // Lists the ids in button order, separators included with whatever id they carry, which is why
  // the tests count single ids and do not compare whole lists.
  std::vector<int> commands() {
    std::vector<int> out;
    HWND tb = GetDlgItem(frame, kFrameToolbarId);
    auto n = int(SendMessageW(tb, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      TBBUTTON b{};
      SendMessageW(tb, TB_GETBUTTON, WPARAM(i), LPARAM(&b));
      out.push_back(b.idCommand);
    }
    return out;
  }
  // Plays the part of the tooltip control: it sends the frame the TTN_NEEDTEXTW notification
  // itself, so no mouse movement is needed. A null lpszText, meaning no tip, comes back as the
  // empty string.
  std::u16string tip(UINT_PTR command) {
    NMTTDISPINFOW d{};
    d.hdr.hwndFrom = GetDlgItem(frame, kFrameToolbarId);
    d.hdr.idFrom = command;
    d.hdr.code = TTN_NEEDTEXTW;
    SendMessageW(frame, WM_NOTIFY, 0, LPARAM(&d));
    return d.lpszText ? std::u16string(d.lpszText) : std::u16string();
  }
  // SB_GETTEXTLENGTHW answers two things at once, the length in the low word and the drawing style
  // in the high word. The buffer gets one unit more for the terminator, and returning c_str()
  // drops that unit again.
  std::u16string partText(int part, UINT* style = nullptr) {
    HWND bar = GetDlgItem(frame, kFrameStatusId);
    LRESULT r = SendMessageW(bar, SB_GETTEXTLENGTHW, WPARAM(part), 0);
    std::u16string t(size_t(LOWORD(r)) + 1, u'\0');
    SendMessageW(bar, SB_GETTEXTW, WPARAM(part), LPARAM(t.data()));
    if (style) *style = HIWORD(r);
    return t.c_str();
  }
  FrameData data{};
  HWND frame{};
};

// The frame keeps a copy of the data with word 6 set, creates the client with its id, and the
// program's procedure sees WM_CREATE; a program that refuses the creation leaves no frame.
TEST_F(Frames, CreationCopiesTheDataAndSubclassesTheFrame) {
  ASSERT_NE(uint32_t(make()), 0u);
  auto* copy = static_cast<FrameData*>(GetPropA(frame, "KALO Property - Frame Data"));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &data);
  // Only the frame's copy carries the mark; the caller's structure must stay untouched.
  EXPECT_EQ(copy->own, 1u);
  EXPECT_EQ(data.own, 0u);
  EXPECT_EQ(copy->proc, &program);
  EXPECT_EQ(seen.creates, 1);
  EXPECT_NE(uint32_t(GetDlgItem(frame, kFrameClientId)), 0u);
  // Commands go on to the client; 3020 twice leaves the frame as it was.
  EXPECT_EQ(SendMessageW(frame, WM_COMMAND, 1540, 0), 7);
  EXPECT_EQ(seen.lastCommand, 1540u);
  // The whole extended style is kept, so the second 3020 is shown to undo the topmost bit and to
  // disturb no other.
  LONG ex = GetWindowLongW(frame, GWL_EXSTYLE);
  SendMessageW(frame, WM_COMMAND, 3020, 0);
  EXPECT_NE(DWORD(GetWindowLongW(frame, GWL_EXSTYLE)) & WS_EX_TOPMOST, 0u);
  SendMessageW(frame, WM_COMMAND, 3020, 0);
  EXPECT_EQ(GetWindowLongW(frame, GWL_EXSTYLE), ex);
  // Still 1 from command 1540: the frame handled both 3020 commands itself and did not send them
  // on to the client.
  EXPECT_EQ(seen.commands, 1);

  DestroyWindow(frame);
  frame = HWND{};
  // An answer of -1 to WM_CREATE makes CreateWindowExW destroy the window and return null. The
  // counters are not reset here, so this second attempt brings creates to 2.
  seen.createAnswer = -1;
  EXPECT_EQ(uint32_t(make()), 0u);
  EXPECT_EQ(seen.creates, 2);
}

// Status bar below, toolbar above, the client between; showing what is shown changes nothing.
TEST_F(Frames, ChildrenAreLaidOutAndShownOnce) {
  ASSERT_NE(uint32_t(make()), 0u);
  // 4295 and 4297 ask whether the toolbar and the status bar are shown; 4296 and 4298 show them
  // with a wParam of 1, and 4296 with 0 hides the toolbar again.
  EXPECT_EQ(SendMessageW(frame, 4295, 0, 0), 0);
  EXPECT_EQ(SendMessageW(frame, 4297, 0, 0), 0);
  SendMessageW(frame, 4298, 1, 0);
  SendMessageW(frame, 4296, 1, 0);
  EXPECT_EQ(SendMessageW(frame, 4295, 0, 0), 1);
  EXPECT_EQ(SendMessageW(frame, 4297, 0, 0), 1);
  RECT client{}, c = childRect(kFrameClientId), tb = childRect(kFrameToolbarId), sb = childRect(kFrameStatusId);
  GetClientRect(frame, &client);
  EXPECT_EQ(tb.top, 0);
  EXPECT_GT(tb.bottom, 0);
  EXPECT_EQ(c.top, tb.bottom);
  EXPECT_EQ(c.bottom, sb.top);
  EXPECT_EQ(sb.bottom, client.bottom);
  EXPECT_EQ(c.right, client.right);
  // A repeated show request must not lay the frame out again, which a further WM_SIZE would give
  // away.
  int sizes = seen.sizes;
  SendMessageW(frame, 4296, 1, 0);
  SendMessageW(frame, 4298, 1, 0);
  EXPECT_EQ(seen.sizes, sizes);
  SendMessageW(frame, 4296, 0, 0);
  EXPECT_EQ(SendMessageW(frame, 4295, 0, 0), 0);
  // With the toolbar gone the client takes over its strip at the top.
  EXPECT_EQ(childRect(kFrameClientId).top, 0);
}

// Five texts make six parts; the even parts but the last text's are drawn without borders. A
// text over 256 units is cut; 4303 writes On or Off into part 1 and goes on to the client.
TEST_F(Frames, StatusPartsBordersAndTexts) {
  ASSERT_NE(uint32_t(make()), 0u);
  // The property holds only the address of this array, so the array must outlive its use by the
  // frame, and the null entry marks its end. It is set before 4298 so that the bar finds its texts
  // when it is shown.
  static const WCHAR* const texts[] = {u"APL:", u"Off", u"Status:", u"Input", u"Extra", nullptr};
  SetPropA(frame, "KALO Property - Status Parts", const_cast<WCHAR**>(texts));
  SendMessageW(frame, 4298, 1, 0);
  HWND bar = GetDlgItem(frame, kFrameStatusId);
  EXPECT_EQ(SendMessageW(bar, SB_GETPARTS, 0, 0), 6);
  const bool borderless[] = {true, false, true, false, false};
  for (int i = 0; i < 5; ++i) {
    UINT style = 0;
    EXPECT_EQ(partText(i, &style), texts[i]) << i;
    EXPECT_EQ((style & SBT_NOBORDERS) != 0, borderless[i]) << i;
  }
  StatusMessage(0, frame, 5, std::u16string(300, u'x').c_str());
  EXPECT_EQ(partText(5).size(), 256u);
  // Part -1 stands for the default part. For type 7 with status parts set that is part 4, the same
  // answer StatusDefaultPart gives in the table of the next test.
  StatusMessage(0, frame, -1, u"Running");
  EXPECT_EQ(partText(4), u"Running");
  SendMessageW(frame, 4303, 1, 0);
  EXPECT_EQ(partText(1), u"On");
  EXPECT_EQ(seen.clientMessages, 1);
  EXPECT_EQ(SendMessageW(frame, 4304, 0, 0), 1);
  // Changing the font must keep the texts already in the bar, both those written later and those
  // from the array.
  EXPECT_EQ(ChangeStatusFont(frame), 0);
  EXPECT_EQ(partText(1), u"On");
  EXPECT_EQ(partText(0), u"APL:");
  // Under the byte APL face the bar still holds (and so draws) the APL characters themselves.
  LOGFONTW lf{};
  lf.lfHeight = -12;
  // Five units are the four letters and the terminator.
  std::char_traits<char16_t>::copy(lf.lfFaceName, u"KALO", 5);
  HFONT byteFace = CreateFontIndirectW(&lf);
  SendMessageW(GetDlgItem(frame, 32789), WM_SETFONT, WPARAM(uint32_t(byteFace)), 0);
  // Without this check the text comparisons below could pass under an ordinary face and prove
  // nothing about the byte face.
  ASSERT_TRUE(IsBytKaloFont(GetFontHandle(GetDlgItem(frame, 32789))));
  StatusMessage(0, frame, 5, u"×/⍴ 2 3");
  EXPECT_EQ(partText(5), u"×/⍴ 2 3");
  EXPECT_EQ(ChangeStatusFont(frame), 0);
  EXPECT_EQ(partText(5), u"×/⍴ 2 3");
  RemovePropA(frame, "KALO Property - Status Parts");
  DeleteObject(byteFace);
}

TEST_F(Frames, DefaultStatusPartByWindowType) {
  ASSERT_NE(uint32_t(make()), 0u);
  static const WCHAR* const texts[] = {u"a", u"b", u"c", nullptr};
  struct Case {
    // A nameClass of -1 also stands for a frame without status parts, where type 9 falls from part
    // 3 to 0. The name class decides for type 1: 2 gives part 4 and 3 gives part 8. The array has
    // just three texts, so the answer is not limited by their number.
    int type, nameClass, part;
  } cases[] = {{1, 2, 4}, {1, 3, 8}, {8, 0, 0}, {9, 0, 3}, {9, -1, 0}, {7, 0, 4}, {3, 0, 4}};
  for (const Case& c : cases) {
    SetPropA(frame, "KALO Property - Window Type", reinterpret_cast<HANDLE>(intptr_t(c.type)));
    SetPropA(frame, "KALO Property - Name Class", reinterpret_cast<HANDLE>(intptr_t(c.nameClass)));
    if (c.nameClass >= 0) SetPropA(frame, "KALO Property - Status Parts", const_cast<WCHAR**>(texts));
    else RemovePropA(frame, "KALO Property - Status Parts");
    EXPECT_EQ(StatusDefaultPart(frame), c.part) << c.type << " " << c.nameClass;
  }
  RemovePropA(frame, "KALO Property - Status Parts");
}

// The buttons each window type goes without, and tips that depend on the type.
TEST_F(Frames, ToolbarButtonsAndTipsByWindowType) {
  struct Case {
    int type;
    std::vector<int> absent, present;
    const char16_t* printTip;
    const char16_t* saveTip;
  } cases[] = {
      {7, {2640, 2150, 2230, 2710, 1281, 1282}, {1210, 1970, 2871, 3140, 1810, 2280}, u"Print log", u""},
      {3, {2871, 3140, 1935, 1210, 1970, 3, 5}, {2150, 2710, 1730}, u"Print File", u"Save File"},
      {1, {2150, 2230, 1750}, {2710, 1210}, u"Print Object", u"Save Object"},
      {2, {2480, 1730, 4}, {2710}, u"", u"Save Object"},
      {0, {}, {2150, 2640, 1, 2, 3, 4, 5}, u"", u""},
  };
  for (const Case& c : cases) {
    // A new frame for each type, with the type attached before 4296 shows the toolbar.
    ASSERT_NE(uint32_t(make(c.type)), 0u);
    SendMessageW(frame, 4296, 1, 0);
    std::vector<int> have = commands();
    for (int a : c.absent) EXPECT_EQ(std::count(have.begin(), have.end(), a), 0) << c.type << " " << a;
    // Exactly one, so a button added twice fails as well as a missing one.
    for (int p : c.present) EXPECT_EQ(std::count(have.begin(), have.end(), p), 1) << c.type << " " << p;
    EXPECT_EQ(tip(2480), c.printTip) << c.type;
    EXPECT_EQ(tip(2710), c.saveTip) << c.type;
    EXPECT_EQ(tip(1130), u"APL is On");  // the client answers 4304
    EXPECT_EQ(tip(1210), u"Attention");
    DestroyWindow(frame);
    // Zeroed so that TearDown does not destroy the last frame a second time.
    frame = HWND{};
  }
}

TEST_F(Frames, UserButtonTips) {
  ASSERT_NE(uint32_t(make()), 0u);
  SendMessageW(frame, 4296, 1, 0);
  HWND tb = GetDlgItem(frame, kFrameToolbarId);
  char text[] = "notes.txt";
  char expr[] = "⍳5";
  // The second member chooses the tip: with 0 the text itself is shown, with 1 a fixed wording
  // takes the place of the expression. The buttons keep only the addresses of these records in
  // dwData, so the records must live until the tips have been asked for.
  UserButton file{text, 0}, apl{expr, 1};
  TBBUTTON b[2]{};
  b[0].idCommand = 5001;
  b[0].dwData = uintptr_t(&file);
  b[1].idCommand = 5002;
  b[1].dwData = uintptr_t(&apl);
  SendMessageW(tb, TB_ADDBUTTONSW, 2, LPARAM(b));
  EXPECT_EQ(tip(5001), u"notes.txt");
  EXPECT_EQ(tip(5002), u"APL user button");
  // An id that belongs to neither a user button nor a tip gives no text.
  EXPECT_EQ(tip(150), u"");
}

}  // namespace

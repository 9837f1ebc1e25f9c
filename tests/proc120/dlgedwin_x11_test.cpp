// The session manager's dialog editor on a private Xvfb with a real interpreter, driven by real
// X events: a new dialog variable opened in the dialog editor, three controls placed by clicks
// on the palette and the dialog, one sized by its handle, one duplicated, a handler typed into
// the event handler dialog; saved into the workspace, shown from APL through processor 145, and a
// click on its button seen by the APL program as the handler's event. The screenshots are TMPDIR/kalo-dlgedwin-*.png.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "proc120_x11_kit.h"

namespace {

using p120x::settle;

// What the session writes of a dialog editor: origins in frame-window pixels, controls in the
// dialog's client pixels.
struct EditorView {
  bool found = false, modified = false;
  int paletteX = 0, paletteY = 0, clientX = 0, clientY = 0, clientW = 0, clientH = 0;
  struct Control {
    int id, kind, left, top, right, bottom;
  };
  std::vector<Control> controls;
  std::vector<int> selected;
  const Control* byId(int id) const {
    for (const Control& c : controls)
      if (c.id == id) return &c;
    return nullptr;
  }
};

EditorView readView(const std::string& dump, const std::string& title) {
  EditorView v;
  size_t at = dump.find("== " + title);
  if (at == std::string::npos) return v;
  std::istringstream in(dump.substr(at));
  std::string line;
  std::getline(in, line);
  v.found = true;
  while (std::getline(in, line) && line.rfind("==", 0) != 0) {
    std::istringstream l(line);
    std::string word;
    l >> word;
    if (word == "modified") v.modified = true;
    else if (word == "palette") l >> v.paletteX >> v.paletteY;
    else if (word == "dialog") l >> v.clientX >> v.clientY >> v.clientW >> v.clientH;
    else if (word == "control") {
      EditorView::Control c{};
      l >> c.id >> c.kind >> c.left >> c.top >> c.right >> c.bottom;
      v.controls.push_back(c);
    } else if (word == "selected") {
      int id;
      while (l >> id) v.selected.push_back(id);
    }
  }
  return v;
}

class DialogEditorX11 : public p120x::SessionTest {
 protected:
  DialogEditorX11() : SessionTest("d", "p120d") {}

  EditorView view() const { return readView(editors(), "KALO"); }
  EditorView waitView(const std::function<bool(const EditorView&)>& ok) const {
    EditorView v;
    testproc::wait_until([&] {
      v = view();
      return v.found && ok(v);
    });
    return v;
  }
  std::pair<int, int> corner(::Window w) const {
    int x = 0, y = 0;
    origin(w, &x, &y);
    return {x, y};
  }
  // The editor tracks a press through each motion, so each step reaches the server on its own.
  void move(int x, int y) const {
    XTestFakeMotionEvent(dpy, -1, x, y, 0);
    XSync(dpy, False);
    settle(40);
  }
  void button(bool down) const {
    XTestFakeButtonEvent(dpy, 1, down ? True : False, 0);
    XSync(dpy, False);
    settle(40);
  }
  void click(int x, int y) const {
    move(x, y);
    button(true);
    button(false);
  }
  void drag(int x, int y, int dx, int dy) const {
    move(x, y);
    button(true);
    move(x + dx / 2, y + dy / 2);
    move(x + dx, y + dy);
    button(false);
  }
  void shot(::Window w, const std::string& name) const { grab(w).save("dlgedwin-" + name); }
};

TEST_F(DialogEditorX11, BuiltByClicksSavedAndShownFromApl) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A name without an object opens as a new dialog variable, from the default template.
  ASSERT_TRUE(run("DLG←0", "DLG←0")) << diag();
  ASSERT_TRUE(run("'X',⍕⎕EX 'DLG'", "\nX1\n")) << diag();
  act("newkind 2 1");
  act("edit DLG");
  ::Window frame = waitWindow("Dialog Editor - DLG");
  ASSERT_NE(frame, 0u) << diag();
  EditorView v = waitView([](const EditorView& e) { return e.controls.empty() && !e.modified; });
  ASSERT_TRUE(v.found) << diag();
  const std::pair<int, int> origin = corner(frame);
  const int fx = origin.first, fy = origin.second;
  auto cell = [&](int i) {
    return std::pair{fx + v.paletteX + 2 + 32 * (i % 5) + 16, fy + v.paletteY + 2 + 32 * (i / 5) + 16};
  };
  auto inDialog = [&](int x, int y) { return std::pair{fx + v.clientX + x, fy + v.clientY + y}; };

  // Three tools picked on the palette, each placing its control with a click on the dialog.
  const std::pair<int, std::pair<int, int>> places[] = {{16, {16, 14}}, {6, {16, 50}}, {2, {16, 86}}};
  const int kinds[] = {16, 6, 2};  // push button, entry field, check box
  std::vector<int> ids;
  for (auto [tool, at] : places) {
    auto [px, py] = cell(tool);
    click(px, py);
    auto [dx, dy] = inDialog(at.first, at.second);
    click(dx, dy);
    v = waitView([&](const EditorView& e) { return e.controls.size() == ids.size() + 1; });
    ASSERT_EQ(v.controls.size(), ids.size() + 1) << diag();
    // The new control is the one selected, at the click.
    ASSERT_EQ(v.selected.size(), 1u) << diag();
    const EditorView::Control* c = v.byId(v.selected[0]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, kinds[ids.size()]);
    EXPECT_EQ(std::pair(c->left, c->top), at);
    ids.push_back(c->id);
  }
  ASSERT_TRUE(v.modified);
  const int pushId = ids[0], entryId = ids[1];

  // The entry field selected and its bottom-right handle dragged 40 right and 8 down.
  EditorView::Control entry = *v.byId(entryId);
  auto [mx, my] = inDialog((entry.left + entry.right) / 2, (entry.top + entry.bottom) / 2);
  click(mx, my);
  v = waitView([&](const EditorView& e) { return e.selected == std::vector<int>{entryId}; });
  auto [hx, hy] = inDialog(entry.right - 1, entry.bottom - 1);
  drag(hx, hy, 40, 8);
  v = waitView([&](const EditorView& e) { return e.byId(entryId) && e.byId(entryId)->right == entry.right + 40; });
  ASSERT_NE(v.byId(entryId), nullptr);
  EXPECT_EQ(v.byId(entryId)->right - v.byId(entryId)->left, entry.right - entry.left + 40) << diag();
  EXPECT_EQ(v.byId(entryId)->bottom - v.byId(entryId)->top, entry.bottom - entry.top + 8) << diag();

  // The push button selected, duplicated from the menu command (the copy has id 0), the copy
  // dragged aside, and a handler set for its Command event.
  EditorView::Control push = *v.byId(pushId);
  auto [bx, by] = inDialog((push.left + push.right) / 2, (push.top + push.bottom) / 2);
  click(bx, by);
  v = waitView([&](const EditorView& e) { return e.selected == std::vector<int>{pushId}; });
  act("editcmd DLG 1520");
  v = waitView([](const EditorView& e) { return e.controls.size() == 4 && e.selected.size() == 1; });
  ASSERT_EQ(v.controls.size(), 4u) << diag();
  int copyId = v.selected[0];
  ASSERT_NE(copyId, pushId);
  EditorView::Control copy = *v.byId(copyId);
  auto [gx, gy] = inDialog(copy.left + 6, copy.top + 6);
  drag(gx, gy, 100, 0);
  v = waitView([&](const EditorView& e) { return e.byId(copyId) && e.byId(copyId)->left == copy.left + 100; });
  ASSERT_EQ(v.byId(copyId)->left, copy.left + 100) << diag();
  act("editcmd DLG 1700");  // Event Handlers...: it opens on the push button's Command row
  ::Window events = waitWindow("Push Button event handlers");
  ASSERT_NE(events, 0u) << diag();
  XSetInputFocus(dpy, events, RevertToParent, CurrentTime);
  XSync(dpy, False);
  settle(100);
  key(XK_k, XK_Shift_L);  // ' (APL input is on: the letters come as capitals)
  for (KeySym k : {KeySym(XK_c), KeySym(XK_l), KeySym(XK_i), KeySym(XK_c), KeySym(XK_k), KeySym(XK_e), KeySym(XK_d)})
    key(k);
  key(XK_k, XK_Shift_L);
  shot(events, "2-handler");
  key(XK_Tab);  // to OK
  key(XK_space);
  ASSERT_TRUE(testproc::wait_until([&] {
    XWindowAttributes a{};
    return !XGetWindowAttributes(dpy, events, &a) || a.map_state != IsViewable;
  })) << diag();
  shot(DefaultRootWindow(dpy), "1-built");  // the edited dialog floats over the screen where it opens

  // Saved into the workspace: a one-byte character vector that is the template.
  act("editcmd DLG 2710");
  v = waitView([](const EditorView& e) { return !e.modified; });
  ASSERT_FALSE(v.modified) << diag();
  ASSERT_TRUE(testproc::wait_until([&] { return state().find("\nObject saved\n") != std::string::npos; })) << diag();
  ASSERT_TRUE(run("'L',⍕(⍴DLG),(256⊥⌽¯1+⎕AV⍳2↑DLG)", "\nL")) << diag();
  EXPECT_TRUE(testproc::wait_until([&] {
    std::string l = log();
    size_t at = l.rfind("\nL");
    std::istringstream in(l.substr(at + 2));
    long n = 0, head = 0;
    in >> n >> head;
    return n > 61 && n == head;
  })) << diag();

  // Shown from APL through processor 145; a click on the button is the handler's event.
  ASSERT_TRUE(run("145 ⎕SVO 'G'", "145 ⎕SVO 'G'")) << diag();
  ASSERT_TRUE(run("⎕FX 'R←REQ X' 'G←X' 'R←G'", "\nREQ\n")) << diag();
  // Processor 145 starts on the offer: each probe line asks again until it has accepted.
  bool coupled = false;
  for (int probe = 0; probe < 40 && !coupled; ++probe) {
    std::string tag = "K" + std::to_string(probe);
    ASSERT_TRUE(run("'" + tag + "',⍕⎕SVO 'G'", "\n" + tag)) << diag();
    coupled = log().find("\n" + tag + "2\n") != std::string::npos;
    if (!coupled) settle(250);
  }
  ASSERT_TRUE(coupled) << diag();
  ASSERT_TRUE(run("H←2⊃REQ 'WinCreateDlg' 1 1 0 DLG 0", "H←2⊃REQ")) << diag();
  ASSERT_TRUE(run("'C',⍕⍴3⊃3⊃REQ 'AplGetChildren' H 0", "\nC4\n")) << diag();
  ASSERT_TRUE(run("X←REQ 'AplWaitMsg' 0 0 0 0 1", "X←REQ")) << diag();
  ::Window shown = waitWindow("Dialog Title");
  ASSERT_NE(shown, 0u) << diag();
  // The shown dialog's frame is what its window holds beyond the client area the editor had.
  XWindowAttributes sa{};
  XGetWindowAttributes(dpy, shown, &sa);
  auto [sx, sy] = corner(shown);
  int edge = (sa.width - v.clientW) / 2;
  int cx = sx + edge, cy = sy + sa.height - edge - v.clientH;
  const EditorView::Control& button = *v.byId(copyId);
  click(cx + (button.left + button.right) / 2, cy + (button.top + button.bottom) / 2);
  shot(shown, "3-shown");
  ASSERT_TRUE(run("'E',∊⍕¨(3⊃REQ 'AplWaitMsg' 0 0 0 0 0 5)[1 3 6]", "\nEAplWaitMsg273'CLICKED'\n")) << diag();

  act("type )OFF");
  act("enter");
  EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
}

// A save asked for while the interpreter runs is made at its next prompt, as the status line
// says; Save and Close then closes the editor.
TEST_F(DialogEditorX11, ASaveAskedForWhileTheInterpreterRunsIsMadeAtItsPrompt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(run("'X',⍕⎕NC 'DLG'", "\nX0\n")) << diag();
  act("newkind 2 1");
  act("edit DLG");
  ASSERT_NE(waitWindow("Dialog Editor - DLG"), 0u) << diag();
  ASSERT_TRUE(waitView([](const EditorView& e) { return e.controls.empty(); }).found) << diag();
  long before = sent();
  act("type ⎕DL 8");  // long enough for the request to arrive while it runs, on a busy machine too
  act("enter");
  ASSERT_TRUE(testproc::wait_until([&] { return sent() > before && state().rfind("Running", 0) == 0; })) << diag();
  act("editcmd DLG 2730");
  ASSERT_TRUE(testproc::wait_until([&] {
    return state().find("objects are saved at its next input prompt") != std::string::npos;
  })) << diag();
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Dialog Editor - DLG") == 0; })) << diag();
  ASSERT_TRUE(run("'L',⍕(⍴DLG)=256⊥⌽¯1+⎕AV⍳2↑DLG", "\nL1\n")) << diag();  // the template's own length word
  off();
}

}  // namespace

// The grid model headless: block validity, attributes, spans, range arithmetic, key and mouse
// sequences with the focus, selection and notifications they give, editing, reshaping with
// spans, clearing and text pastes. Geometry: cells 20 x 50 pixels (fixed test metrics).
#include <climits>

#include "grid_fixture.h"

namespace {

using kalo::grid::GridModel;
// Windows virtual-key codes, for keyDown. charIn takes characters instead, so Enter is 13 and
// Escape is 27 there.
constexpr UINT kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28, kHome = 0x24, kEnd = 0x23, kNext = 0x22,
               kDelete = 0x2E;

TEST_F(GridTest, CreationGivesTemplatesNumberedHeadingsAndGeometry) {
  make(3, 4, GS_ROWHEADINGS | GS_COLHEADINGS);
  // The heading height comes to 22 pixels, the same as a cell row, and the new column width to 50.
  // The pixel positions in the tests below are built from these two numbers.
  EXPECT_EQ(g.colHeadHeight, 12 + 2 + 4 + 4);
  EXPECT_EQ(g.newColWidth, 40 + 4 + 2 + 4);
  EXPECT_EQ(g.cell(2, 3).type(), CT_ENTRY);
  EXPECT_TRUE(g.cell(2, 3).wrap());
  EXPECT_EQ(g.cellText(g.colHeadings()[3]), u"3");
  EXPECT_EQ(g.cellText(g.rowHeadings()[0]), u"0");
  EXPECT_TRUE(g.corner.readOnly());
  // cellRect takes the row first. Cell (1, 2) lies two columns of 50 right of the row headings,
  // and below the column headings (22) and row 0 (22).
  RECT r = g.cellRect(1, 2);
  EXPECT_EQ(r.left, g.rowHeadWidth + 2 * 50);
  EXPECT_EQ(r.top, 22 + 22);
  GridModel huge;
  EXPECT_FALSE(huge.create(-1, 5, 0, testMetrics()));
  // Each count alone fits in 32 bits but their product does not, so create has to refuse the size
  // instead of allocating from a wrapped number.
  EXPECT_FALSE(huge.create(INT32_MAX, INT32_MAX, 0, testMetrics()));
}

TEST_F(GridTest, BlocksReachingPastTheExtentAreRefused) {
  make(5, 5);
  struct Case {
    int r, c, nr, nc, rc;
  };
  // Each case gives the first row, first column, row count, column count and expected result, 0
  // for accepted. Row 4 with 2 rows ends at 6 in a grid of 5. In the last two cases first plus
  // count passes INT_MAX, so a check that adds in 32 bits would wrap and let them through.
  const Case cases[] = {{0, 0, 5, 5, 0},  {0, 0, 6, 5, 1},       {4, 4, 1, 1, 0},
                        {4, 0, 2, 1, 1},  {-1, 0, 1, 1, 1},      {0, 0, 0, 1, 1},
                        {0, 0, 1, -1, 1}, {1, 1, INT_MAX, 1, 1}, {INT_MAX, 0, INT_MAX, 1, 1}};
  // 25 values fill the largest accepted block, 5 by 5. A larger block must be refused before its
  // values are read, as the vector holds no more.
  std::vector<int32_t> v(25, 7);
  for (const auto& k : cases) EXPECT_EQ(g.setIntegers(k.r, k.c, k.nr, k.nc, v.data(), 0), k.rc) << k.r << "," << k.nr;
}

TEST_F(GridTest, StringsLimitsAndTheEditedCell) {
  make(2, 2);
  // The limit is 32768 characters: that length is stored, one more is refused with 1 and the cell
  // keeps its old text.
  std::u16string ok(32768, u'x'), tooLong(32769, u'x');
  EXPECT_EQ(g.setStrings(0, 0, 1, 1, &tooLong, true), 1);
  EXPECT_EQ(text(0, 0), u"");
  EXPECT_EQ(g.setStrings(0, 0, 1, 1, &ok, true), 0);
  EXPECT_EQ(text(0, 0).size(), 32768u);
  // The focus is placed first because the editor opens on the focus cell, here (1, 1).
  g.focusRow = 1, g.focusCol = 1;
  g.beginEdit();
  std::u16string two[2] = {u"a", u"b"};
  // The block covers the cell being edited. Its string goes to the open editor and not to the
  // cell, which still reads empty afterwards; the neighbour (1, 0) is written directly.
  EXPECT_EQ(g.setStrings(1, 0, 1, 2, two, false), 0);
  EXPECT_EQ(text(1, 0), u"a");
  EXPECT_EQ(text(1, 1), u"");  // the editor took it
  EXPECT_EQ(host.editorShown, u"b");
}

TEST_F(GridTest, AttributeRangesAndStates) {
  make(2, 2);
  int32_t v19 = 19, v18 = 18, two = 2, five = 5, one = 1, zero = 0;
  // Colour 19 is refused and 18 is taken, so 18 is the upper limit. One value fills the whole 2 by
  // 2 block, as cell (1, 1) shows.
  EXPECT_EQ(g.setColour(0, 0, 2, 2, &v19, true, true), 1);
  EXPECT_EQ(g.setColour(0, 0, 2, 2, &v18, true, true), 0);
  EXPECT_EQ(g.cell(1, 1).fg(), 18);
  EXPECT_EQ(g.setState(0, 0, 1, 1, 2, &one, true), 1);
  EXPECT_EQ(g.setState(0, 0, 1, 1, 5, &one, true), 1);
  // Locking a cell also changes its text colour to 2, which is why the colour 18 set above is gone
  // when it is read back.
  EXPECT_EQ(g.setState(0, 0, 1, 1, CS_READONLY, &one, true), 0);
  EXPECT_EQ(g.cell(0, 0).fg(), 2);
  // Unlocking does not leave the text grey.
  EXPECT_EQ(g.setState(0, 0, 1, 1, CS_READONLY, &zero, true), 0);
  EXPECT_FALSE(g.cell(0, 0).readOnly());
  EXPECT_EQ(g.cell(0, 0).fg(), 0);
  // Setting type 2 brings its own look along: justification 2 and background 1, with no separate
  // calls for them.
  EXPECT_EQ(g.setType(0, 1, 1, 1, &two, true), 0);
  EXPECT_EQ(g.cell(0, 1).justify(), 2);
  EXPECT_EQ(g.cell(0, 1).bg(), 1);
  EXPECT_EQ(g.setJustify(0, 0, 1, 1, &five, true), 1);
  std::vector<int32_t> out;
  // The output holds one value per cell, left to right: (0, 0) still has type 1 from creation, (0,
  // 1) the type 2 just set.
  EXPECT_EQ(g.getType(0, 0, 1, 2, out), 0);
  EXPECT_EQ(out, (std::vector<int32_t>{1, 2}));
}

TEST_F(GridTest, FormatsFailOnEmptyKindAndMarkTheBusyFocus) {
  make(2, 2);
  int32_t i = 4;
  g.setIntegers(0, 0, 1, 1, &i, 0);
  std::vector<int32_t> out;
  // An integer cell reports 1 and an empty text cell 0.
  EXPECT_EQ(g.getFormat(0, 0, 1, 2, out), 0);
  EXPECT_EQ(out, (std::vector<int32_t>{1, 0}));
  // A single cell of kind CK_NONE makes the query fail for the whole block, and the output is
  // emptied, so no stale values from the previous call remain.
  g.cell(1, 1).setKind(CK_NONE);
  EXPECT_EQ(g.getFormat(0, 0, 2, 2, out), 1);
  EXPECT_TRUE(out.empty());
  g.setSelection(0, 0, 1, 2);
  // After the selection, cell (0, 0) reports -1 in place of the 1 it gave before, although its
  // content is the same.
  EXPECT_EQ(g.getFormat(0, 0, 1, 2, out), 0);
  EXPECT_EQ(out[0], -1);
}

TEST_F(GridTest, SpansRefuseOverlapAndAnswerTheirExtent) {
  make(6, 6);
  // The arguments are first row, first column, row count and column count, so this span covers
  // rows 1 to 2 and columns 1 to 3.
  EXPECT_EQ(g.setSpan(1, 1, 2, 3), 0);
  int32_t nr, nc;
  EXPECT_EQ(g.getSpan(1, 1, nr, nc), 0);
  // Two small numbers are packed into one check: 2 rows and 3 columns give 23. This works while
  // the second stays below ten.
  EXPECT_EQ(nr * 10 + nc, 23);
  EXPECT_EQ(g.getSpan(2, 2, nr, nc), 0);  // inside, not its first cell
  EXPECT_EQ(nr * 10 + nc, 11);
  // This block covers rows 2 to 3 and columns 3 to 4 and shares cell (2, 3) with the span, so it
  // is refused. The next call starts at the span's own first cell and therefore replaces it
  // instead of colliding with it.
  EXPECT_EQ(g.setSpan(2, 3, 2, 2), 1);  // touches the span
  EXPECT_EQ(g.setSpan(1, 1, 3, 3), 0);  // the span itself grows
  EXPECT_EQ(g.setSpan(5, 5, 1, 1), 0);  // nothing there: nothing changes
  EXPECT_EQ(g.spans().size(), 1u);
  // A size of 1 by 1 at a span's first cell removes the span.
  EXPECT_EQ(g.setSpan(1, 1, 1, 1), 0);
  EXPECT_TRUE(g.spans().empty());
  // Row 6 is one past the end of a grid of 6 rows, and this answers with an error, unlike a cell
  // without a span, which reports 1 by 1.
  EXPECT_EQ(g.getSpan(6, 0, nr, nc), 1);
}

TEST_F(GridTest, RangeArithmetic) {
  // A range holds first row, first column, last row and last column, ends included. It may run
  // backwards; normalized orders each axis by itself, so 3, 4, 1, 2 becomes 1, 2, 3, 4.
  CellRange a{3, 4, 1, 2, RK_CELLS};
  EXPECT_EQ(GridModel::normalized(a), (CellRange{1, 2, 3, 4, RK_CELLS}));
  struct Case {
    CellRange x, y;
    bool overlap;
  };
  // The first pair shares just cell (1, 1), which counts because the ends are included. The third
  // gives its first range backwards, from (3, 3) to (0, 0), so overlaps must cope with unordered
  // input.
  const Case cases[] = {{{0, 0, 1, 1}, {1, 1, 2, 2}, true},
                        {{0, 0, 1, 1}, {2, 0, 3, 1}, false},
                        {{3, 3, 0, 0}, {2, 2, 2, 2}, true},
                        {{0, 0, 0, 5}, {1, 0, 1, 5}, false}};
  for (const auto& k : cases) EXPECT_EQ(GridModel::overlaps(k.x, k.y), k.overlap);
  make(10, 10);
  // The first span covers rows 2 to 3 and columns 2 to 3, the second rows 3 to 5 of column 4.
  g.setSpan(2, 2, 2, 2);
  g.setSpan(3, 4, 3, 1);
  // A range touching the first span reaches the second through it.
  EXPECT_EQ(g.widened({1, 1, 2, 4, RK_CELLS}), (CellRange{1, 1, 5, 4, RK_CELLS}));
  // Ending at column 3, the range grows to row 3 as before but never reaches column 4, so the
  // second span adds nothing.
  EXPECT_EQ(g.widened({1, 1, 2, 3, RK_CELLS}), (CellRange{1, 1, 3, 3, RK_CELLS}));
}

TEST_F(GridTest, SelectionExtendedUpwardsCountsBackwards) {
  make(10, 10);
  g.focusRow = 5, g.focusCol = 5;
  // Shift with an arrow extends the current range, so it has to start at the focus cell; its first
  // corner stays fixed as the other moves.
  g.current = {5, 5, 5, 5, RK_CELLS};
  g.keyDown(kUp, 1);
  g.keyDown(kUp, 1);
  int32_t r, c, nr, nc;
  g.getSelection(r, c, nr, nc);
  EXPECT_EQ(r, 5);
  // Two steps up put the moving end at row 3, and 3 - 5 + 1 gives -1, although rows 3 to 5 are
  // selected. Callers cannot take this count as a number of rows, while isSelected works for
  // either direction.
  EXPECT_EQ(nr, -1);
  EXPECT_TRUE(g.isSelected(4, 5));
  EXPECT_FALSE(g.isSelected(6, 5));
}

TEST_F(GridTest, KeySequencesMoveFocusAndSelect) {
  // 300 pixels hold 13 full rows of 22 (286), and 400 pixels hold 8 columns of 50.
  make(50, 10, 0, 400, 300);  // 13 rows and 8 columns show
  struct Step {
    UINT vk;
    int shift;
    int32_t row, col;
    CellRange range;
    int moves;  // notifications 6 so far
  };
  // The steps run on one grid, so each starts where the last ended and the notification count adds
  // up. Shift value 1 extends the range, 2 is Control and 3 is both. Page down moves 13 rows, from
  // 0 to 13. Control with Shift and Down jumps to row 49 and keeps 13 as the start. A key that
  // cannot move the focus leaves the range alone too, so the last two steps keep 13 to 49.
  const Step steps[] = {
      {kRight, 0, 0, 1, {0, 1, 0, 1}, 1},
      {kDown, 1, 1, 1, {0, 1, 1, 1}, 2},
      {kRight, 1, 1, 2, {0, 1, 1, 2}, 3},
      {kDown, 0, 2, 2, {2, 2, 2, 2}, 4},
      {kEnd, 0, 2, 9, {2, 9, 2, 9}, 5},
      {kRight, 0, 2, 9, {2, 9, 2, 9}, 5},  // the last column: no move, no notification
      {kHome, 2, 0, 0, {0, 0, 0, 0}, 6},
      {kNext, 0, 13, 0, {13, 0, 13, 0}, 7},
      {kDown, 3, 49, 0, {13, 0, 49, 0}, 8},
      {kDown, 0, 49, 0, {13, 0, 49, 0}, 8},
      {kLeft, 2, 49, 0, {13, 0, 49, 0}, 8},
  };
  for (const auto& s : steps) {
    g.keyDown(s.vk, s.shift);
    EXPECT_EQ(g.focusRow, s.row) << s.vk;
    EXPECT_EQ(g.focusCol, s.col) << s.vk;
    EXPECT_EQ(g.current, s.range) << s.vk;
    EXPECT_EQ(host.count(GN_FOCUSMOVED), s.moves) << s.vk;
  }
  // With 13 visible rows that is 49 - 13 + 1 = 37.
  EXPECT_EQ(g.firstRow, 49 - g.visibleRows + 1);  // the focus row is the last of the page
}

TEST_F(GridTest, FocusSkipsCellsThatCannotHoldIt) {
  make(3, 4);
  int32_t plain = 0, button = 2, one = 1;
  // Type 0 is a cell that cannot hold the focus.
  g.setType(0, 1, 1, 1, &plain, true);
  g.keyDown(kRight, 0);
  EXPECT_EQ(g.focusCol, 0);  // a plain target refuses the move
  g.setType(0, 0, 3, 4, &plain, true);
  // With no cell able to take the focus, each of these keys must give up and leave it where it
  // was, without searching past the end of the grid.
  for (UINT vk : {kRight, kDown, kEnd, kNext}) g.keyDown(vk, 0);
  EXPECT_EQ(g.focusRow * 10 + g.focusCol, 0);
  g.setType(0, 2, 1, 1, &button, true);
  g.setState(0, 2, 1, 1, CS_READONLY, &one, true);
  // The one button in the grid is read-only and so no target either; the focus stays at column 0
  // until the state is cleared below.
  g.moveToFocusable();
  EXPECT_EQ(g.focusCol, 0);
  // The variable is used here for its value 0, which switches the read-only state off.
  g.setState(0, 2, 1, 1, CS_READONLY, &plain, true);
  g.moveToFocusable();
  EXPECT_EQ(g.focusCol, 2);
}

TEST_F(GridTest, ArrowsStepOverSpans) {
  make(5, 8);
  // The span covers rows 0 to 1 and columns 1 to 3, so the next free column to the right is 4 and
  // the next free row below is 2.
  g.setSpan(0, 1, 2, 3);
  g.keyDown(kRight, 0);
  EXPECT_EQ(g.focusCol, 1);
  g.keyDown(kRight, 0);
  EXPECT_EQ(g.focusCol, 4);
  g.keyDown(kLeft, 0);
  EXPECT_EQ(g.focusCol, 1);  // into the span: its first cell
  // From a span two rows high, Down lands on row 2; row 1 would still be inside it.
  g.keyDown(kDown, 0);
  EXPECT_EQ(g.focusRow, 2);
}

TEST_F(GridTest, CharactersEditCommitAndCancel) {
  make(4, 3, GS_NUMBERENTRY | GS_KINDCOLOURS);
  g.charIn(u'4', 0);
  EXPECT_TRUE(g.editing);
  EXPECT_EQ(g.editorText, u"4");
  // Stands for the editor window reporting its new text to the model; the commit below takes 42
  // from it, not the 4 first typed.
  g.editorChanged(u"42");
  // Enter commits and moves the focus down a row. With GS_NUMBERENTRY the text 42 is stored as an
  // integer, and the cell takes justification 3.
  g.charIn(13, 0);
  EXPECT_FALSE(g.editing);
  EXPECT_EQ(g.cell(0, 0).kind(), CK_INT);
  EXPECT_EQ(g.cell(0, 0).v.i, 42);
  EXPECT_EQ(g.cell(0, 0).justify(), 3);
  EXPECT_EQ(g.focusRow, 1);
  // The second edit runs in row 1 and ends with Escape, so x is dropped and the cell stays empty.
  g.charIn(u'x', 0);
  g.charIn(27, 0);
  EXPECT_EQ(text(1, 0), u"");
  // The first change sends 4335 once; every change sends 3.
  EXPECT_EQ(host.firstChanges, 1);
  EXPECT_GE(host.count(GN_CHANGED), 2);
  // Opened and closed must match, one pair from the committed edit and one from the cancelled
  // edit.
  EXPECT_EQ(host.count(GN_EDITOPENED), 2);
  EXPECT_EQ(host.count(GN_EDITCLOSED), 2);
}

// A character outside the BMP is typed as its two halves: the editor opens on the pair, and a
// half without its partner types nothing.
TEST_F(GridTest, TypedSurrogatePairsOpenTheEditorWhole) {
  // In order: a full pair, a second half alone, a first half followed by an ordinary letter, and a
  // first half alone. In the third, the stray half is dropped and a opens the editor. The lone
  // first half stands last, so no later case types a character after it.
  struct Case {
    std::u16string keys, opened;
  } const cases[] = {{u"\U0001F600", u"\U0001F600"},
                     {std::u16string(1, u'\xDE00'), u""},
                     {std::u16string(1, u'\xD83D') + u"a", u"a"},
                     {std::u16string(1, u'\xD83D'), u""}};
  make(2, 2);
  int32_t entry = CT_ENTRY;
  g.setType(0, 0, 2, 2, &entry, true);
  for (const Case& c : cases) {
    for (char16_t ch : c.keys) g.charIn(ch, 0);
    EXPECT_EQ(g.editing, !c.opened.empty()) << c.keys.size();
    EXPECT_EQ(g.editing ? g.editorText : u"", c.opened);
    // Escape closes the editor, so the next case starts from a cell that is not being edited.
    g.charIn(27, 0);
  }
}

TEST_F(GridTest, ReadOnlyCellsOpenNoEditorWhateverTheKey) {
  make(2, 2);
  std::u16string v = u"keep";
  int32_t one = 1;
  g.setStrings(0, 0, 1, 1, &v, true);
  g.setState(0, 0, 1, 1, CS_READONLY, &one, true);
  // Each pair is a character and a shift value, where 1 is Shift and 2 is Control. The first names
  // its type so that the others can be plain braces.
  for (auto [ch, shift] : {std::pair{8, 0}, {127, 0}, {127, 1}, {10, 2}, {13, 2}, {32, 0}, {'a', 0}}) {
    g.charIn(char16_t(ch), shift);
    EXPECT_FALSE(g.editing) << ch << "/" << shift;
  }
  // Without headings the point (10, 10) falls in cell (0, 0), which is 50 by 22 pixels.
  g.lButtonDblClk(10, 10);
  EXPECT_FALSE(g.editing);
  g.keyDown(kDelete, 0);
  EXPECT_EQ(text(0, 0), u"keep");
}

TEST_F(GridTest, NumberCellRefusesTextWhenTheParentSaysSo) {
  make(2, 2);
  int32_t i = 5;
  g.setIntegers(0, 0, 1, 1, &i, 0);
  // With answer9 at 0 the host turns down replacing a number by text, so the typed z is lost on
  // Enter and the cell keeps its integer.
  host.answer9 = 0;
  g.charIn(u'z', 0);
  g.charIn(13, 0);
  EXPECT_EQ(g.cell(0, 0).kind(), CK_INT);
  // Up makes sure the focus is back on row 0 before Delete, as Enter moves it down after a commit.
  g.keyDown(kUp, 0);
  g.keyDown(kDelete, 0);  // clearing asks too
  EXPECT_EQ(g.cell(0, 0).v.i, 5);
  host.answer9 = 1;
  g.keyDown(kDelete, 0);
  // Once the host agrees, the cleared cell becomes an empty text cell and does not stay a number
  // of 0.
  EXPECT_EQ(g.cell(0, 0).kind(), CK_TEXT);
}

TEST_F(GridTest, ButtonsPushAndReadOnlyButtonsDoNot) {
  make(2, 2);
  int32_t button = 2, one = 1;
  // Both cells of column 0 become buttons; the one in row 1 is then locked.
  g.setType(0, 0, 2, 1, &button, true);
  g.setState(1, 0, 1, 1, CS_READONLY, &one, true);
  g.charIn(13, 0);
  EXPECT_TRUE(g.cell(0, 0).pushed());
  EXPECT_EQ(host.count(GN_BUTTONPUSHED), 1);
  // The button stays pushed until the key is released, but the notification is sent on the press.
  g.keyUp();
  EXPECT_FALSE(g.cell(0, 0).pushed());
  g.focusRow = 1;
  g.charIn(13, 0);
  // The count is still 1, so Enter on the locked button sent nothing.
  EXPECT_EQ(host.count(GN_BUTTONPUSHED), 1);
}

TEST_F(GridTest, SpaceWithShiftOrControlSelectsAColumnOrARow) {
  make(4, 5);
  g.focusRow = 2, g.focusCol = 3;
  g.charIn(32, 1);
  // Shift with space takes column 3 over rows 0 to 3. Control with space replaces that with row 2
  // over columns 0 to 4.
  EXPECT_EQ(g.current, (CellRange{0, 3, 3, 3}));
  g.charIn(32, 2);
  EXPECT_EQ(g.current, (CellRange{2, 0, 2, 4}));
}

TEST_F(GridTest, ClicksSelectDragAndSizeColumns) {
  make(20, 20, GS_ROWHEADINGS | GS_COLHEADINGS | GS_COLSELECT | GS_COLSIZE);
  int x0 = g.rowHeadWidth, y0 = g.colHeadHeight;
  // A press in cell (1, 2), dragged to (3, 4).
  g.lButtonDown(x0 + 2 * 50 + 10, y0 + 22 + 5, 0);
  // The packing uses 100 here, because columns run up to 19 and would not fit one digit: row 1,
  // column 2 gives 102.
  EXPECT_EQ(g.focusRow * 100 + g.focusCol, 102);
  g.mouseMove(x0 + 4 * 50 + 10, y0 + 3 * 22 + 5);
  g.lButtonUp();
  EXPECT_EQ(g.current, (CellRange{1, 2, 3, 4}));
  // Below the cells the drag scrolls, one row each time.
  g.lButtonDown(x0 + 10, y0 + 5, 0);
  g.mouseMove(x0 + 10, 310);
  g.mouseMove(x0 + 10, 310);
  // Two moves at the same point scroll two rows, so each move message counts even when the pointer
  // stands still.
  EXPECT_EQ(g.firstRow, 2);
  g.lButtonUp();
  // Scrolls back up to row 0; the -10 goes further than the 2 rows scrolled and stops at the
  // start.
  g.scrollBy(0, -10);
  // A column heading selects the whole column.
  g.lButtonDown(x0 + 50 + 20, 10, 0);
  // The range carries RK_COLUMNS, which keeps it distinct from a cell range over the same rows 0
  // to 19.
  EXPECT_EQ(g.current, (CellRange{0, 1, 19, 1, RK_COLUMNS}));
  g.lButtonUp();
  // The border zone of column 1's heading sizes it; it never goes below the edge width.
  g.lButtonDown(x0 + 2 * 50 - 1, 10, 0);
  EXPECT_EQ(g.sizingCol, 1);
  g.mouseMove(x0 + 2 * 50 + 19, 10);
  // The new width is the pointer position less the column's left edge, 119 - 50 = 69. It is not
  // the old width plus the distance dragged, which would give 70.
  EXPECT_EQ(g.colWidth(1), 69);
  g.mouseMove(0, 10);
  // The pointer is left of the column, which would make its width negative; it is held at 2.
  EXPECT_EQ(g.colWidth(1), 2);
  g.lButtonUp();
  // colLeft counts from the first column and leaves the heading width out: column 0 is 50 wide and
  // column 1 now 2.
  EXPECT_EQ(g.colLeft(2), 50 + 2);
  // The left border zone of the first column starts no sizing.
  g.lButtonDown(x0 + 1, 10, 0);
  // sizingCol is -1 while no column is being sized.
  EXPECT_EQ(g.sizingCol, -1);
}

// The sizing cursors show exactly where a press would start sizing, and stay while it drags.
TEST_F(GridTest, SizingCursorsFollowTheBorderZones) {
  make(5, 5, GS_ROWHEADINGS | GS_COLHEADINGS | GS_COLSIZE | GS_ROWSIZE);
  int x0 = g.rowHeadWidth, y0 = g.colHeadHeight;
  // The cursor is 2 for sizing a column, 1 for a row and 0 for none. A zone reaches to both sides
  // of a border, and either side sizes the column or row before it; the first one has nothing
  // before it.
  struct Case {
    int x, y, cursor;
    const char* where;
  } cases[] = {
      {x0 + 50 - 1, 10, 2, "column 0's right edge"},   {x0 + 50 + 1, 10, 2, "column 1's left edge (sizes column 0)"},
      {x0 + 1, 10, 0, "the first column's left edge"}, {x0 + 25, 10, 0, "the middle of a column heading"},
      {10, y0 + 22 - 1, 1, "row 0's bottom edge"},     {10, y0 + 1, 0, "the first row's top edge"},
      {10, y0 + 11, 0, "the middle of a row heading"}, {x0 + 50 - 1, y0 + 5, 0, "a cell under a border"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g.sizingCursorAt(c.x, c.y), c.cursor) << c.where;
    // Each zone is the one a press starts sizing from.
    g.lButtonDown(c.x, c.y, 0);
    EXPECT_EQ(g.sizingCol >= 0 ? 2 : g.sizingRow >= 0 ? 1 : 0, c.cursor) << c.where;
    if (c.cursor) {
      // The point (0, 0) lies in the corner, away from the borders, so the cursor can only come
      // from the drag in progress.
      EXPECT_EQ(g.sizingCursorAt(0, 0), c.cursor) << "dragging from " << c.where;
    }
    // Without the release the sizing would carry on into the next case. No mouse move comes
    // between, so the widths stay at 50 and the positions remain right.
    g.lButtonUp();
  }
  // Without the sizing styles no position asks for a sizing cursor.
  g.setStyle(GS_ROWHEADINGS | GS_COLHEADINGS);
  EXPECT_EQ(g.sizingCursorAt(x0 + 50 - 1, 10), 0);
  EXPECT_EQ(g.sizingCursorAt(10, y0 + 22 - 1), 0);
}

TEST_F(GridTest, HeadingClicksReportWhenTheyDoNotSelect) {
  // GS_COLSELECT is left out, so a press on a heading is reported to the host and headingIndex
  // tells which one was hit.
  make(5, 5, GS_ROWHEADINGS | GS_COLHEADINGS);
  g.lButtonDown(g.rowHeadWidth + 3 * 50 + 20, 10, 0);
  EXPECT_EQ(host.count(GN_COLHEADING), 1);
  EXPECT_EQ(g.headingIndex, 3);
  g.lButtonDown(10, g.colHeadHeight + 22 * 2 + 10, 0);
  EXPECT_EQ(host.count(GN_ROWHEADING), 1);
  EXPECT_EQ(g.headingIndex, 2);
  g.lButtonDown(5, 5, 0);  // the corner selects all
  EXPECT_EQ(g.current, (CellRange{0, 0, 4, 4}));
}

TEST_F(GridTest, WithoutHeadingsTheCellsStartAtTheCorner) {
  make(5, 5);
  int32_t r, c;
  EXPECT_EQ(g.hitTest(0, 0, r, c), GridModel::kCell);
  EXPECT_EQ(r * 10 + c, 0);
  // 60 / 50 gives column 1 and 50 / 22 gives row 2, packed as 21.
  EXPECT_EQ(g.hitTest(60, 50, r, c), GridModel::kCell);
  EXPECT_EQ(r * 10 + c, 21);
}

TEST_F(GridTest, ScrollingStopsAtTheLimits) {
  make(100, 100, 0, 400, 300);
  // Columns come first. The last full page starts at column 92 and row 87, so no empty space shows
  // past the end.
  g.scrollBy(1000, 1000);
  EXPECT_EQ(g.firstCol, 100 - 8);
  EXPECT_EQ(g.firstRow, 100 - 13);
  g.scrollBy(-5000, 0);
  EXPECT_EQ(g.firstCol, 0);
  // A line count of -1 asks for a page. The grid already stands at its last page, so it stays at
  // row 87.
  g.wheel(-120, -1);  // a page per notch
  EXPECT_EQ(g.firstRow, 100 - 13 + 0);
  g.scrollBy(0, -1000);
  g.wheel(-120, 3);
  EXPECT_EQ(g.firstRow, 3);
  // One notch is 120, so 119 is not yet a notch and scrolls nothing.
  g.wheel(-119, 3);
  EXPECT_EQ(g.firstRow, 3);
}

TEST_F(GridTest, DeleteRemovesTheSelectedColumnsOrTheFocusColumn) {
  make(3, 5, GS_COLHEADINGS);
  std::u16string cells[15];
  // The letters run row by row: a to e, f to j, k to o.
  for (int k = 0; k < 15; ++k) cells[k] = std::u16string(1, char16_t(u'a' + k));
  g.setStrings(0, 0, 3, 5, cells, false);
  g.focusCol = 1;
  // With nothing selected, column 1 goes because the focus is there, and c moves into its place.
  EXPECT_EQ(g.deleteLines(true), 0);
  EXPECT_EQ(g.cols(), 4);
  EXPECT_EQ(text(0, 1), u"c");
  EXPECT_EQ(g.cellText(g.colHeadings()[1]), u"2");  // headings keep their texts
  // The selection covers columns 1 and 2 in two rows, yet the columns are removed over the full
  // height. That leaves a e, f j and k o, so (2, 1) reads o.
  g.setSelection(0, 1, 2, 2);
  EXPECT_EQ(g.deleteLines(true), 0);
  EXPECT_EQ(g.cols(), 2);
  EXPECT_EQ(text(2, 1), u"o");
  // An additional range counts as well as the current one: it covers columns 0 and 1, the current
  // range column 0, and together they take the last two columns. The rows survive without any
  // cells.
  g.extra.push_back({1, 0, 1, 1, RK_ROWS});
  g.current = {0, 0, 0, 0};
  EXPECT_EQ(g.deleteLines(true), 0);
  EXPECT_EQ(g.cols(), 0);
  EXPECT_EQ(g.rows(), 3);
  EXPECT_EQ(g.keyDown(kRight, 0), 1);  // no cell: nothing moves, nothing breaks
}

TEST_F(GridTest, InsertRenumbersHeadingsAndSpansRefuseReshaping) {
  make(3, 3, GS_ROWHEADINGS);
  std::u16string named[3] = {u"x", u"y", u"z"};
  g.setRowHeadings(named);
  g.focusRow = 1;
  // The flags choose columns or rows, then before or after the focus. Two rows go in before row 1
  // and the focus index stays 1, so it is now on a new row.
  EXPECT_EQ(g.insertLines(false, true, 2), 0);
  EXPECT_EQ(g.rows(), 5);
  // The old third row is now row 4, but its heading z has become 4: inserting numbers the headings
  // anew, while deleting keeps their texts.
  EXPECT_EQ(g.cellText(g.rowHeadings()[4]), u"4");
  EXPECT_EQ(g.focusRow, 1);
  EXPECT_EQ(g.append(2, 0), 0);
  EXPECT_EQ(g.cellText(g.rowHeadings()[6]), u"6");
  g.focusCol = 2;
  EXPECT_EQ(g.insertLines(true, false, 1), 0);  // after the last column: at the right end
  EXPECT_EQ(g.cols(), 4);
  EXPECT_EQ(g.focusCol, 2);
  // Any span in the grid blocks inserting and deleting, for both rows and columns, and each
  // attempt is reported to the host.
  g.setSpan(0, 0, 2, 2);
  EXPECT_EQ(g.insertLines(true, false, 1), 1);
  EXPECT_EQ(g.deleteLines(false), 1);
  EXPECT_EQ(host.refusals, 2);
  EXPECT_EQ(g.cols(), 4);
  EXPECT_EQ(g.insertLines(false, true, -3), 1);
  // The grid has 7 rows, so adding INT32_MAX would overflow the row count.
  EXPECT_EQ(g.append(INT32_MAX, 1), 1);
}

TEST_F(GridTest, ResizeGrowsAndShrinksEachAxis) {
  make(3, 3);
  std::u16string cells[9] = {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i"};
  g.setStrings(0, 0, 3, 3, cells, false);
  g.focusRow = 2, g.focusCol = 2;
  // The present size is accepted and changes nothing. A count of zero or less is refused, although
  // deleting can bring the columns down to none.
  EXPECT_EQ(g.resize(3, 3), 0);
  EXPECT_EQ(g.resize(0, 4), 1);
  EXPECT_EQ(g.resize(-1, 4), 1);
  EXPECT_EQ(g.resize(5, 2), 0);  // rows appended, then columns dropped
  EXPECT_EQ(g.rows(), 5);
  EXPECT_EQ(g.cols(), 2);
  EXPECT_EQ(text(1, 1), u"e");
  EXPECT_EQ(text(2, 0), u"g");
  EXPECT_EQ(text(4, 1), u"");
  // The focus was in column 2, which is gone, so it moves to the last one left.
  EXPECT_EQ(g.focusCol, 1);
  EXPECT_EQ(g.resize(1, 1), 0);
  EXPECT_EQ(text(0, 0), u"a");
  EXPECT_EQ(g.focusRow * 10 + g.focusCol, 0);
  // One past the 32-bit range must be refused and not cut down to a number that seems valid.
  EXPECT_EQ(g.resize(int64_t(INT32_MAX) + 1, 1), 1);
}

TEST_F(GridTest, ConvertingCells) {
  make(2, 2);
  std::u16string t[2] = {u"3.5", u"abc"};
  g.setStrings(0, 0, 1, 2, t, false);
  // Target 5 reads the text as a number, and 3.5 becomes a real cell with justification 3 and text
  // colour 4. The text abc cannot be read, so the call returns 1 and that cell stays text.
  EXPECT_EQ(g.convertCell(5, 0, 0), 0);
  EXPECT_EQ(g.cell(0, 0).kind(), CK_REAL);
  EXPECT_EQ(g.cell(0, 0).justify(), 3);
  EXPECT_EQ(g.cell(0, 0).fg(), 4);
  EXPECT_EQ(g.convertCell(5, 0, 1), 1);
  EXPECT_EQ(g.cell(0, 1).kind(), CK_TEXT);
  int32_t seven = 7;
  g.setIntegers(1, 0, 1, 1, &seven, 0);
  // Target 1 goes the other way and turns the integer 7 into text.
  EXPECT_EQ(g.convertCell(1, 1, 0), 0);
  EXPECT_EQ(text(1, 0), u"7");
  EXPECT_EQ(g.cell(1, 0).rank, 1);       // the grid's character rank
  EXPECT_EQ(g.convertCell(5, 1, 1), 0);  // empty text: the integer 0
  EXPECT_EQ(g.cell(1, 1).kind(), CK_INT);
  EXPECT_EQ(g.convertCell(3, 1, 1), 1);
}

TEST_F(GridTest, CopyTextAndTabSeparatedPasteAsAMatrix) {
  make(4, 4);
  std::u16string abcd[4] = {u"a", u"b", u"c", u"d"};
  g.setStrings(0, 0, 2, 2, abcd, false);
  g.setSelection(0, 0, 2, 2);
  // Cells are parted by tabs, and each row ends in a carriage return and line feed, the last one
  // too.
  EXPECT_EQ(g.selectionText(), u"a\tb\r\nc\td\r\n");
  g.clearSelection();
  g.focusRow = 2, g.focusCol = 1;
  host.answer10 = 1;
  // The paste starts at the focus cell (2, 1) and fills rows 2 to 3 and columns 1 to 2. With
  // answer10 at 1, texts that read as numbers are stored as numbers.
  EXPECT_EQ(g.pasteText(u"1\tx\r\n2.5\ty\r\n"), 0);
  EXPECT_EQ(g.cell(2, 1).kind(), CK_INT);
  EXPECT_EQ(g.cell(3, 1).kind(), CK_REAL);
  EXPECT_EQ(text(3, 2), u"y");
  // Past the extent: No truncates, Yes enlarges, Cancel leaves the grid as it was.
  g.focusRow = 3, g.focusCol = 3;
  // The answers are the Windows message box results: 2 is Cancel, 7 is No and 6 is Yes. A 2 by 2
  // text at (3, 3) needs 5 rows and 5 columns where the grid has 4 of each.
  host.enlarge = 2;
  EXPECT_EQ(g.pasteText(u"p\tq\nr\ts\n"), 0);
  EXPECT_EQ(text(3, 3), u"");
  host.enlarge = 7;
  EXPECT_EQ(g.pasteText(u"p\tq\nr\ts\n"), 0);
  EXPECT_EQ(text(3, 3), u"p");
  EXPECT_EQ(g.rows(), 4);
  host.enlarge = 6;
  EXPECT_EQ(g.pasteText(u"p\tq\nr\ts\n"), 0);
  EXPECT_EQ(g.rows() * 10 + g.cols(), 55);
  EXPECT_EQ(text(4, 4), u"s");
}

TEST_F(GridTest, ClearingSkipsLockedAndButtonCells) {
  make(2, 2);
  std::u16string v[4] = {u"a", u"b", u"c", u"d"};
  g.setStrings(0, 0, 2, 2, v, false);
  int32_t one = 1, button = 2;
  g.setState(0, 0, 1, 1, CS_READONLY, &one, true);
  g.setType(0, 1, 1, 1, &button, true);
  g.setSelection(0, 0, 2, 2);
  // The locked cell and the button keep a and b, although both are selected; the ordinary entry
  // cells are emptied.
  g.clearSelected();
  EXPECT_EQ(text(0, 0), u"a");
  EXPECT_EQ(text(0, 1), u"b");
  EXPECT_EQ(text(1, 0), u"");
}

TEST_F(GridTest, PrecisionIsHeldInItsRange) {
  make(1, 1);
  // Each case gives the input, the precision held and sigDigits. Precision is kept within 0 to 17,
  // and sigDigits is one less but not below 0: 100 gives 17 and 16, while 1 gives 1 and 0.
  for (auto [in, p, sig] : {std::tuple{10, 10, 9}, {-5, 0, 0}, {100, 17, 16}, {1, 1, 0}}) {
    g.setPrecision(in);
    EXPECT_EQ(g.precision, p);
    EXPECT_EQ(g.sigDigits, sig);
  }
  // Cut to 32 bits this would be 0. It has to be limited at full width, giving 17, which the 17
  // digits of the text below confirm.
  g.setPrecision(int64_t(1) << 40);
  double v = 1.0 / 3;
  g.setReals(0, 0, 1, 1, &v, 0);
  EXPECT_EQ(text(0, 0), u"0.33333333333333331");
}

}  // namespace

namespace {

TEST_F(GridTest, FindMarksAndChangeRewritesEveryOccurrence) {
  make(3, 3);
  std::u16string t[3] = {u"AB+ABC", u"x", u"abab ab"};
  g.setStrings(0, 0, 1, 3, t, false);
  int32_t twelve = 12, twentyOne = 21;
  g.setIntegers(1, 0, 1, 1, &twelve, 0);
  g.setIntegers(1, 1, 1, 1, &twentyOne, 0);
  // The second flag asks for whole names: AB before the plus sign matches, the AB inside ABC does
  // not. Case counts here, as ab in cell (0, 2) is not found either.
  GridModel::FindRequest q{u"AB", u"", false, true, false};
  EXPECT_EQ(g.findOrChange(104, q), u"");
  EXPECT_TRUE(g.cell(0, 0).found());
  // Found in the focus cell: the next find starts one further and finds nothing more by name.
  EXPECT_EQ(g.findOrChange(104, q), u"String not found");
  EXPECT_FALSE(g.cell(0, 0).found());
  g.focusRow = 0, g.focusCol = 0;
  GridModel::FindRequest all{u"ab", u"Q", false, false, false};
  // Command 108 changes each match without the whole-name rule, so both halves of abab are
  // replaced and the text becomes QQ Q.
  EXPECT_EQ(g.findOrChange(108, all), u"");
  EXPECT_EQ(text(0, 2), u"QQ Q");
  GridModel::FindRequest one{u"1", u"5", false, false, false};
  g.focusRow = 1, g.focusCol = 0;
  // Command 106 changes the focus cell. The result 52 still reads as a number, so the cell stays
  // an integer.
  EXPECT_EQ(g.findOrChange(106, one), u"");
  EXPECT_EQ(g.cell(1, 0).kind(), CK_INT);
  EXPECT_EQ(g.cell(1, 0).v.i, 52);
  GridModel::FindRequest two{u"2", u"X", false, false, false};
  g.focusRow = 1, g.focusCol = 1;
  // Here the result X1 is no number, so the integer cell turns into text.
  EXPECT_EQ(g.findOrChange(106, two), u"");
  EXPECT_EQ(text(1, 1), u"X1");
  EXPECT_EQ(g.cell(1, 1).kind(), CK_TEXT);
  // The replacement alone passes the limit of 32768 characters, so the change is refused and the
  // cell keeps its x.
  GridModel::FindRequest big{u"x", std::u16string(40000, u'y'), false, false, false};
  g.focusRow = 0, g.focusCol = 1;
  EXPECT_EQ(g.findOrChange(106, big), u"Changed string would be too long");
  EXPECT_EQ(text(0, 1), u"x");
  // The last flag limits the search to marked text, and without any the find reports that instead
  // of a failed search.
  GridModel::FindRequest marked{u"x", u"", false, false, true};
  EXPECT_EQ(g.findOrChange(104, marked), u"No marked text");
}

}  // namespace

// The grid editor for variables: a matrix of numbers, or a nested matrix of numeric scalars and
// character scalars and vectors, edited in a grid inside an editor frame whose shared variable
// "PROC120_EDIT" carries the fetch and the save. The value-to-cells plan and the save request
// are pure and testable without a window; the window side (gridedit.cpp) only applies them.
// A plan is either refused with its text or fills every cell of its rows × cols.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/gridkit.h>
#include <kalo/mle.h>
#include <kalo/panekit.h>

namespace proc120 {

// One cell of a cell-by-cell fill.
struct GridFillCell {
  int kind = CK_INT;    // CK_INT, CK_REAL, CK_CMPX or CK_TEXT
  bool scalar = false;  // a character scalar: a character cell, not a string
  int32_t i = 0;
  double r = 0, im = 0;
  std::u16string text;
};

// What a value becomes in the grid.
struct GridFillPlan {
  enum Form { kIntegers, kReals, kComplex, kStrings, kCells };
  int32_t rows = 0, cols = 0;
  Form form = kIntegers;
  std::vector<int32_t> ints;          // kIntegers
  std::vector<double> reals;          // kReals, or re/im pairs for kComplex
  std::vector<std::u16string> texts;  // kStrings
  std::vector<GridFillCell> cells;    // kCells
};

// Plans the cells of a validated value: "" and the plan, or the refusal's text. A matrix of
// characters belongs to the text editor and is refused here.
std::u16string PlanGridFill(const CdrHeader* value, GridFillPlan* out);
// The value of a new variable: 10 by 10 integer zeros (type 4) or an empty 10 by 10 grid.
GridFillPlan NewGridPlan(int variableType);
// Writes the plan into a grid of its shape: numbers right-justified with state 4 cleared,
// character cells with state 4 set. 0, or 1 when the grid refuses a block.
int ApplyGridFill(kalo::grid::GridModel& g, const GridFillPlan& p);

// The grid's whole matrix as one value (the save's item 3); empty when it cannot be built.
// Text goes as one-byte characters unless a cell holds one the APL code page lacks.
std::string GridMatrixCdr(kalo::grid::GridModel& g);
// The save request (4 2) name matrix.
std::string BuildSaveRequest(std::u16string_view name, const std::string& matrix);
// The text of a save answer and whether it is a success.
std::u16string SaveAnswerText(const std::string& answer, bool* ok);
// The text of a fetch answer that gives no value to edit ("" when it gives one: code 0 with a
// variable, or code 3, a new name).
std::u16string FetchAnswerText(const std::string& answer);

// ---- The window ---------------------------------------------------------------------------------

// Opens a grid editor for the name: checks the name with the interpreter, offers the editor
// variable beside the session variable, fetches and fills. 1 an editor of the name was open and
// is activated, 0 opened, -1 refused with a message, -2 a failure (shown on the status frame).
// opening: the command channel told of the editor's events (null: none); tellOpen: it is told
// of the opening too.
int OpenGridEditor(HWND status, HWND sessionFrame, std::u16string_view name, HWND* out = nullptr, HWND opening = HWND{},
                   bool tellOpen = false);
// Creates the grid of an editor frame (rows × cols): 0, or -1 when the grid cannot be made.
int CreateGridEditor(HWND editor, int32_t rows, int32_t cols);
LRESULT GridEditorFrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Saves the grid's matrix into the variable: 0 saved, 1 not.
int SaveGridVariable(HWND editor);
INT_PTR GridDeleteDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
INT_PTR GridInsertDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
// The editor's grid (child 32776), or null.
HWND GridOfEditor(HWND editor);
// The open grid editors.
std::vector<HWND> GridEditors();
// The grid editor of a name, or null.
HWND FindGridEditor(std::u16string_view name);

// What the grid editor asks of the editors and tools built over it; the program sets them once.
// Each may be empty: then a refresh reopens only grid editors, and nothing else is told.
struct GridEditorLinks {
  // Opens the name in whatever editor its value needs (OPEN_* results of the object editor).
  std::function<int(HWND status, HWND sessionFrame, std::u16string_view name, HWND opening, HWND* out)> open;
  // Tells a command channel of an editor event: false when the channel is gone.
  std::function<bool(HWND opening, std::u16string_view name, const char* event)> notify;
  // A variable was saved: the watch windows show values again.
  std::function<void()> saved;
  // Whether the interpreter answers requests now (it does only at an input prompt).
  std::function<bool()> ready;
};
GridEditorLinks& GridEditorServices();
// Opens the editor's name again from the workspace: the new editor window, or null when the
// user kept the changes or the name cannot be opened.
HWND RefreshGridEditor(HWND editor);
// The print settings the grid editors share between prints.
textwin::PrintSettings& GridPrintSettings();

// Frame messages of the grid editor's three switches (set, query).
enum : UINT {
  GE_SETTYPECHANGE = 4342,
  GE_QUERYTYPECHANGE = 4343,
  GE_SETCHANGETONUMBER = 4344,
  GE_QUERYCHANGETONUMBER = 4345,
  GE_SETWRAPCOLUMNS = 4346,
  GE_QUERYWRAPCOLUMNS = 4347,
};

}  // namespace proc120

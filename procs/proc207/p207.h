// The graphics processor (processor 207): a frame per shared variable holding one graphic window.
// A value is a list of (order name, argument) pairs run one after another; every order answers its
// own OrderResult (return code, result items...) and the frame answers them all on the variable
// once the last order is done. Orders that wait for the user (WAIT, POINT) leave the value
// pending until the frame procedure completes them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <kalo/cdr.h>
#include <kalo/graphwin.h>
#include <kalo/panekit.h>

namespace p207 {

// Return codes of the processor (the graphic window answers in the same codes).
enum : int {
  kDone = 0,
  kFailed = 1,
  kBadHost = 30,
  kUnknownOrder = 31,
  kBadType = 32,
  kBadLength = 33,
  kBadRank = 34,
  kNoPrinter = 36,
  kIgnored = 37,
  kBadValue = 39,
  kNotOpen = 51,
  kNot8Bit = 63,
  kNoStateStorage = 230,
  kNoStorage = -26,
};

// One host-form CDR item, 16-byte aligned by its words.
struct Item {
  std::vector<uint64_t> words;
  Item() = default;
  explicit Item(size_t bytes) : words((bytes + 15) / 16 * 2, 0) {}
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words.data()); }
  CdrHeader* head() { return reinterpret_cast<CdrHeader*>(data()); }
  const CdrHeader* head() const { return reinterpret_cast<const CdrHeader*>(data()); }
  bool empty() const { return words.empty(); }
};

Item CopyItem(const CdrHeader* h);

// ---- Argument readers: 0 or a return code; the output is untouched on failure ------------------
int GetIntegerItem(const CdrHeader* h, int32_t* out);
int GetRealItem(const CdrHeader* h, double* out);
int GetBooleanItem(const CdrHeader* h, int32_t* out);
int GetTextItem(const CdrHeader* h, std::string* out);  // one-byte characters of the code page
int GetWideTextItem(const CdrHeader* h, std::u16string* out);
int GetIntegerVector(const CdrHeader* h, std::vector<int32_t>* out);
int GetRealVector(const CdrHeader* h, std::vector<double>* out);

bool IsCharacter(const CdrHeader* h);  // one or four bytes wide
bool IsNumeric(const CdrHeader* h);    // boolean, integer, real, complex or progression
uint32_t Rows(const CdrHeader* h);     // first axis of a matrix
uint32_t Cols(const CdrHeader* h);     // last axis

// ---- Result items -------------------------------------------------------------------------------
Item EmptyIntegers();
Item IntegerScalar(int32_t v);
Item IntegerVector(const std::vector<int32_t>& v);
Item IntegerMatrix(uint32_t rows, uint32_t cols, const std::vector<int32_t>& v);
Item RealScalar(double v);
Item RealVector(const std::vector<double>& v);
Item CharVector(const std::string& s);
Item CharMatrix(uint32_t rows, uint32_t cols, const uint8_t* bytes);
Item Nested(const std::vector<const CdrHeader*>& items, const CdrHeader* proto = nullptr);
// (code, items...) as one order's result.
Item OrderResult(int code, const std::vector<const CdrHeader*>& items);
// The whole answer of a value: one result as it stands; more as (highest, ⍳0), results...
Item BuildAnswer(const std::vector<Item>& results, int highest);
// Compares return codes as unsigned numbers, so that -26 outranks every positive code.
int HigherCode(int a, int b);

// ---- Frames -------------------------------------------------------------------------------------
struct Frame;
// A handler answers 1 when its result is in the slot, 0 when it waits for the user.
using OrderHandler = int (*)(Frame& f, const CdrHeader* arg, Item* slot);

struct PrintData {
  std::string printer;     // chosen by MENU, or empty for the default
  std::string outputFile;  // for output to a file
  bool toFile = false;
  int orientation = 1;  // 1 portrait, 2 landscape
  bool available = false;
};

struct Frame {
  HWND frame{}, var{}, graphic{};
  // Open state: 0 closed; 1 one-byte, -1 Unicode, else the host window of an embedding.
  int64_t mode = 0;
  bool unicode = false;
  HWND parent{}, dialog{}, foreground{};
  std::string title = "VE 207";
  // The value being run.
  Item value;
  std::vector<Item> results;
  uint32_t index = 0, count = 0;
  int highest = 0;
  bool running = false;
  // A waiting order: 1 POINT, 2 WAIT.
  int waitType = 0;
  uint32_t waitSlot = 0;
  bool timer = false;
  double startTime = 0;
  int32_t buttonStates[3] = {0, 0, 0};
  int32_t mouseButtons[3] = {0, 0, 0};
  PrintData print;
  std::string fileName;
};

Frame* FrameOf(HWND frame);
LRESULT GraphicWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Starts a value on the frame (a host-form item of this process).
void StartCommandArray(Frame& f, const CdrHeader* value);
void NextOrder(Frame& f);
// Where answers go: the variable by default; tests catch them here instead.
using AnswerSink = void (*)(Frame& f, const CdrHeader* answer);
void SetAnswerSink(AnswerSink sink);
// Registers the frame class's pieces (the graphic window's procedure) in this process.
void InstallProcessor();
FrameData* ProcessorFrameData();
int RunProcessor();

// Order handlers, by family.
int OpenOrder(Frame&, const CdrHeader*, Item*);
int CloseOrder(Frame&, const CdrHeader*, Item*);
int ViewOrder(Frame&, const CdrHeader*, Item*);
int WindowOrder(Frame&, const CdrHeader*, Item*);
int ScissorOrder(Frame&, const CdrHeader*, Item*);
int QueryOrder(Frame&, const CdrHeader*, Item*);
int ClearOrder(Frame&, const CdrHeader*, Item*);
int DrawOrder(Frame&, const CdrHeader*, Item*);
int ArcOrder(Frame&, const CdrHeader*, Item*);
int SectorOrder(Frame&, const CdrHeader*, Item*);
int SetpelOrder(Frame&, const CdrHeader*, Item*);
int MoveOrder(Frame&, const CdrHeader*, Item*);
int BoxOrder(Frame&, const CdrHeader*, Item*);
int BegareaOrder(Frame&, const CdrHeader*, Item*);
int EndareaOrder(Frame&, const CdrHeader*, Item*);
int MarkerOrder(Frame&, const CdrHeader*, Item*);
int WriteOrder(Frame&, const CdrHeader*, Item*);
int QwriteOrder(Frame&, const CdrHeader*, Item*);
int ImageOrder(Frame&, const CdrHeader*, Item*);
int PlayOrder(Frame&, const CdrHeader*, Item*);
int ColorOrder(Frame&, const CdrHeader*, Item*);
int LinetypeOrder(Frame&, const CdrHeader*, Item*);
int PatternOrder(Frame&, const CdrHeader*, Item*);
int MixOrder(Frame&, const CdrHeader*, Item*);
int CursorOrder(Frame&, const CdrHeader*, Item*);
int RetainOrder(Frame&, const CdrHeader*, Item*);
int UseOrder(Frame&, const CdrHeader*, Item*);
int EscapeOrder(Frame&, const CdrHeader*, Item*);
int FontOrder(Frame&, const CdrHeader*, Item*);
int FontdefOrder(Frame&, const CdrHeader*, Item*);
int ColmapOrder(Frame&, const CdrHeader*, Item*);
int PaletteOrder(Frame&, const CdrHeader*, Item*);
int WaitOrder(Frame&, const CdrHeader*, Item*);
int PointOrder(Frame&, const CdrHeader*, Item*);
int MenuOrder(Frame&, const CdrHeader*, Item*);
int BitmapOrder(Frame&, const CdrHeader*, Item*);
int GrdataOrder(Frame&, const CdrHeader*, Item*);
int PrintOrder(Frame&, const CdrHeader*, Item*);

// A 8-bit bitmap (information header, colour table, rows) as a character matrix of colour-map
// indexes, top row first: mode 0 reads a table of 256 colours, mode 1 of 256 palette indexes.
int BuildColorMap(Frame& f, int mode, const uint8_t* image, Item* out);

// Completions of waiting orders, from the frame procedure.
LRESULT InputQueued(Frame& f);
LRESULT GraphicMouse(Frame& f, const graphwin::MouseRecord* r);
void WaitTimerFired(Frame& f);
void CloseCommand(Frame& f);
void EndWait(Frame& f);
// Menu commands: the answer each gives MENU.
int MenuCommand(Frame& f, int id);
void InitPrintData(Frame& f);
LRESULT MouseHookProc(int code, WPARAM wp, LPARAM lp);

// Small helpers the orders share.
inline LRESULT Send(Frame& f, UINT m, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageW(f.graphic, m, wp, lp); }
inline int Code(LRESULT r) { return int(int32_t(uint32_t(r))); }
// Answers (code, items...) into the slot; always complete.
int Answer(Frame& f, Item* slot, int code, const std::vector<const CdrHeader*>& items = {});
double CalendarSeconds();
constexpr UINT kWaitTimerId = 31415;
constexpr UINT kCfEnhMetafile = 14;

}  // namespace p207

// Process and thread set-up of the windowing runtime: the machine-wide settings block, the
// per-process tables and exports, and the per-thread block. The settings block is named per
// user and lives as long as a process of that user has it; a process that ended without
// releasing it is swept at the next set-up, and when none is left the block is filled afresh.
#include <cstdlib>
#include <cstring>
#include <string>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include "kalo/charcodes.h"
#include "kalo/panekit.h"
#include "plat_kobj.h"
#include "plat_proctab.h"

extern "C" {
SharedSettings* SettingsBlock = nullptr;
EventRow* EventTable = nullptr;
uint32_t EventTableSize = 0;
uint32_t PlatformId = 0;
HINSTANCE CodeDllInstance = nullptr, ResourceDllInstance = nullptr;
HFONT DialogFont{};
LOGFONTW DialogLogFont = {};
uint32_t CF_HTML, CF_LINK, CF_XLTABLE, FormatKALOCdr, FormatKALOObj, FormatKALOWorkspace, FormatKALOTransfer;
uint32_t SessionThreadId, Proc145ThreadId, Proc124ThreadId, ExteditorThreadId;
HWND Session{}, TaskOwner{};
WCHAR ActiveObj[256];
uint32_t ActiveNumb, ActiveET[2], ActivePrompt;
WCHAR AnsiToUnicodeTable[256], AplToUnicodeDisplayTable[256], AnsiToUnicodeDisplayTable[256];
BYTE ByteDisplayTable[256];
WCHAR UnicodeDisplayTable[65536], UnicodeToByteFontTable[65536], CommonChars[65536];
}

namespace {

EventRow g_events[] = {
    {0x849E, "Button", 0},
    {0x849F, "Column button", 0},
    {0x84A0, "Focus move", 0},
    {0x84A1, "Row button", 0},
    {0x84A2, "Format change", 0},
    {0x8466, "Button 1 click", 0},
    {0x8467, "Button 1 double click", 0},
    {0x8468, "Button 1 down", 0},
    {0x8469, "Button 1 motion end", 0},
    {0x846A, "Button 1 motion start", 0},
    {0x846B, "Button 2 click", 0},
    {0x846C, "Button 2 double click", 0},
    {0x846D, "Button 2 down", 0},
    {0x846E, "Button 2 motion end", 0},
    {0x846F, "Button 2 motion start", 0},
    {0x8470, "Button 3 click", 0},
    {0x8471, "Button 3 double click", 0},
    {0x8472, "Button 3 down", 0},
    {0x8473, "Button 3 motion end", 0},
    {0x8474, "Button 3 motion start", 0},
    {0x86AD, "Button down", 0},
    {0x86AE, "Button up", 0},
    {0x8408, "Character input", 0},
    {0x8485, "Backspace", 0},
    {0x8487, "Backtab", 0},
    {0x8488, "Delete", 0},
    {0x8484, "Cursor Down", 0},
    {0x848C, "End", 0},
    {0x848A, "Enter", 0},
    {0x848D, "Home", 0},
    {0x8489, "Insert", 0},
    {0x8481, "Cursor Left", 0},
    {0x848B, "Newline", 0},
    {0x848F, "Page down", 0},
    {0x848E, "Page up", 0},
    {0x8483, "Cursor Right", 0},
    {0x8486, "Tab", 0},
    {0x8482, "Cursor Up", 0},
    {0x83E9, "Command", 0},
    {0x840F, "End scroll", 0},
    {0x8409, "Line left", 0},
    {0x840A, "Line right", 0},
    {0x840B, "Page left", 0},
    {0x840C, "Page right", 0},
    {0x840E, "Slider position", 0},
    {0x840D, "Slider track", 0},
    {0x86AB, "Horizontal slider position", 0},
    {0x86C7, "Horizontal slider track", 0},
    {0x8475, "Mouse move", 0},
    {0x8476, "Activate", 0},
    {0x844E, "Help", 0},
    {0x844F, "New page size", 0},
    {0x8450, "Page deleted", 0},
    {0x8451, "Page selected", 0},
    {0x8417, "Button clicked", 0},
    {0x8418, "Button double clicked", 0},
    {0x841A, "Entry field change", 0},
    {0x841B, "Entry field scroll", 0},
    {0x841C, "Enter or double click", 0},
    {0x841D, "List box scroll", 0},
    {0x841E, "List box select", 0},
    {0x841F, "Memory error", 0},
    {0x8420, "Show list box", 0},
    {0x8421, "Begin edit", 0},
    {0x8422, "Collapse tree", 0},
    {0x8423, "Context menu", 0},
    {0x8429, "Emphasis", 0},
    {0x842A, "End edit", 0},
    {0x842B, "Enter or double click", 0},
    {0x842C, "Expand tree", 0},
    {0x842D, "Help", 0},
    {0x842F, "Kill focus", 0},
    {0x8430, "Query delta", 0},
    {0x8431, "Reallocate PSZ", 0},
    {0x8432, "Scroll", 0},
    {0x8433, "Set focus", 0},
    {0x8434, "Change", 0},
    {0x8435, "Insert Mode Toggle", 0},
    {0x8436, "Kill focus", 0},
    {0x8437, "Memory error", 0},
    {0x8438, "Overflow", 0},
    {0x8439, "Scroll", 0},
    {0x843A, "Set focus", 0},
    {0x843B, "Enter or double click", 0},
    {0x843C, "Kill focus", 0},
    {0x843D, "Scroll", 0},
    {0x843E, "Select", 0},
    {0x843F, "Set focus", 0},
    {0x8440, "Change", 0},
    {0x8441, "Clipboard fail", 0},
    {0x8442, "Horizontal scroll", 0},
    {0x8443, "Kill focus", 0},
    {0x8444, "Margin", 0},
    {0x8445, "Memory error", 0},
    {0x8446, "Overflow", 0},
    {0x844A, "Set focus", 0},
    {0x844C, "Undo overflow", 0},
    {0x844D, "Vertical scroll", 0},
    {0x8452, "Change", 0},
    {0x8453, "Kill focus", 0},
    {0x8454, "Set focus", 0},
    {0x8455, "Slider track", 0},
    {0x8456, "Changed", 0},
    {0x8457, "Down arrow", 0},
    {0x8458, "End spin", 0},
    {0x8459, "Kill focus", 0},
    {0x845A, "Set focus", 0},
    {0x845B, "Up arrow", 0},
    {0x8460, "Enter or double click", 0},
    {0x8461, "Help", 0},
    {0x8463, "Kill focus", 0},
    {0x8464, "Select", 0},
    {0x8465, "Set focus", 0},
    {0x8477, "Paint", 0},
    {0x8478, "Set focus", 0},
    {0x8479, "Size", 0},
    {0x847A, "System color change", 0},
    {0x847B, "Quit", 0},
    {0x847C, "Semaphore 1", 0},
    {0x847D, "Semaphore 2", 0},
    {0x847E, "Semaphore 3", 0},
    {0x847F, "Semaphore 4", 0},
    {0x83EA, "System Command", 0},
    {0x83EB, "Start menu", 0},
    {0x83ED, "Begin select", 0},
    {0x83EE, "Close", 0},
    {0x83EF, "Context help", 0},
    {0x83F0, "Context menu", 0},
    {0x83F1, "DBE IME", 0},
    {0x83F2, "DBE IME SEPARATOR", 0},
    {0x83F4, "End select", 0},
    {0x83F5, "Help extended", 0},
    {0x83F6, "Help Index", 0},
    {0x83F7, "Help Keys", 0},
    {0x83F8, "Hide", 0},
    {0x83F9, "Maximize", 0},
    {0x83FA, "Minimize", 0},
    {0x83FB, "Move", 0},
    {0x83FC, "Next", 0},
    {0x83FD, "Next frame", 0},
    {0x83FE, "Next window", 0},
    {0x83FF, "Open", 0},
    {0x8400, "Restore", 0},
    {0x8401, "Select", 0},
    {0x8402, "Size", 0},
    {0x8403, "Switch panelids", 0},
    {0x8404, "Start system menu", 0},
    {0x8405, "Task Manager", 0},
    {0x8406, "Text edit", 0},
    {0x8407, "Window", 0},
    {0x8480, "Timer", 0},
    {0x8411, "Line down", 0},
    {0x8410, "Line up", 0},
    {0x8413, "Page down", 0},
    {0x8412, "Page up", 0},
    {0x86AC, "Vertical slider position", 0},
    {0x86C8, "Vertical slider track", 0},
    {0x8640, "New value", 0},
    {0x8641, "Server close", 0},
    {0x8642, "Write value", 0},
    {0x8643, "Execute value", 0},
    {0x8490, "Change", 0},
    {0x8491, "Kill focus", 0},
    {0x8492, "Set focus", 0},
    {0x8493, "Selection change", 0},
    {0x8494, "Select", 0},
    {0x86C5, "Check state change", 0},
    {0x8495, "Column click", 0},
    {0x8496, "Enter or double click", 0},
    {0x86C0, "Kill focus", 0},
    {0x8497, "Label changed", 0},
    {0x8498, "Right click", 0},
    {0x8499, "Select", 0},
    {0x86C1, "Set focus", 0},
    {0x849A, "Enter or double click", 0},
    {0x849B, "Label changed", 0},
    {0x849C, "Select", 0},
    {0x86C3, "Check state change", 0},
    {0x849D, "Select", 0},
    {0x86B8, "Mouse click", 0},
    {0x86B9, "Mouse movement", 0},
    {0x86C9, "Mouse wheel", 0},
    {0x86BA, "Keystroke", 0},
    {0x86BB, "Paint", 0},
    {0x86BC, "Size", 0},
    {0x86BD, "Set focus", 0},
    {0x86BE, "Kill focus", 0},
    {0x86BF, "System color change", 0},
    {0x86C4, "Files dropped", 0},
    {0x86C6, "Hover", 0},
};
static_assert(sizeof g_events / sizeof g_events[0] == 190);

// Windows code page 1252 from 0x80 to 0x9F; the rest of it is Latin-1.
constexpr WCHAR kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr int kDpi = 96;  // the layer draws at 96 dpi

int g_processInitCount = 0;
plat::NamedMutex* g_mutex = nullptr;
plat::ProcessTable* g_table = nullptr;
plat::SharedMap g_map;
pthread_key_t g_tls;
bool g_haveTls = false;

int pointsToPixels(int points) { return (points * kDpi + 36) / 72; }

UINT registerName(const char* name) {
  std::u16string w;
  for (const char* p = name; *p; ++p) w.push_back(static_cast<unsigned char>(*p));
  return RegisterWindowMessageW(w.c_str());
}

void buildTables() {
  for (int i = 0; i < 256; ++i) AnsiToUnicodeTable[i] = i >= 0x80 && i < 0xA0 ? kCp1252High[i - 0x80] : WCHAR(i);
  auto blank = [](int i) { return i < 32 || i == 127; };
  for (int i = 0; i < 256; ++i) {
    AplToUnicodeDisplayTable[i] = blank(i) ? u' ' : ATOUC[i];
    AnsiToUnicodeDisplayTable[i] = blank(i) ? u' ' : AnsiToUnicodeTable[i];
    ByteDisplayTable[i] = blank(i) ? ' ' : BYTE(i);
  }
  for (int i = 0; i < 65536; ++i) {
    bool ctl = i < 32 && i != 10 && i != 13;
    UnicodeDisplayTable[i] = ctl || i == 127 || i == 155 ? u' ' : WCHAR(i);
    UnicodeToByteFontTable[i] = ctl ? u' ' : WCHAR(i);
  }
  for (int k = 32; k < 256; ++k) UnicodeToByteFontTable[ATOUC[k]] = AnsiToUnicodeTable[k];
  UnicodeToByteFontTable[10] = 10;
  UnicodeToByteFontTable[13] = 13;
  UnicodeToByteFontTable[ATOUC[127]] = u' ';
  for (int i = 0; i < 65536; ++i) CommonChars[i] = WCHAR(i);
  for (int i = 0x2000; i <= 0x200B; ++i) CommonChars[i] = u' ';
  CommonChars[0x3000] = u' ';
  for (int i = 0x2018; i <= 0x201B; ++i) CommonChars[i] = u'\'';
  for (int i = 0x201C; i <= 0x201F; ++i) CommonChars[i] = u'"';
  CommonChars[0x3003] = CommonChars[0x301D] = CommonChars[0x301E] = CommonChars[0x301F] = u'"';
  CommonChars[0x3001] = u',';
  CommonChars[0x3002] = u'.';
  // The full-width quote, apostrophe, comma, full stop, slash, brackets, backslash and grave stay.
  for (int c = 0x21; c <= 0x7E; ++c)
    if (!strchr("\"',./[\\]`", c)) CommonChars[0xFF01 + (c - 0x21)] = WCHAR(c);
}

void readWord(const char* section, const char* name, uint32_t* field, uint32_t dflt) {
  uint32_t v = 0, len = sizeof v;
  *field = ReadOption(section, nullptr, name, &v, &len) == 0 ? v : dflt;
}

const char16_t kAssistDefault[] =
    u" ^∨⍲⍱~ <≤≥>=≠≡ +-×÷|⌈⌊○*⍟!? ⍴,⌽⍉⊖ ↑↓←→⍺⍵ ⊂⊃∪∩∊⍷⍳⍸ /⌿\\⍀¨∵ ⍎⍕⊥⊤⊣⊢⌶ ⍒⍋∇⍫∆⍙ ⎕⍞⌹⌻⍂⌷ ()[];:'¯_⋄∘.⍝";
static_assert(sizeof kAssistDefault / sizeof kAssistDefault[0] == 93);

// The first process of the machine fills the block (it arrives zero-filled).
void fillSettings(SharedSettings* s) {
  s->WM_FKEYSCHANGED = registerName("KALO FKeys Changed");
  s->WM_WINSHORTCUTS = registerName("KALO Windows Shortcuts");
  readWord("Session Manager", "Default character cell rank", &s->DefCharRank, 1);
  readWord("Session Manager", "Default numeric cell rank", &s->DefNumbRank, 0);
  readWord("Clipboard", "Unicode", &s->UniClip, 0);
  readWord("Session Manager", "Underline URLs", &s->UnderlineURL, 0);
  readWord("Session Manager", "Session Partial Line Marking", &s->SessionPartialMarking, 1);
  readWord("Session Manager", "Object Partial Line Marking", &s->ObjectPartialMarking, 1);
  readWord("File Editor", "Partial Line Marking", &s->FilePartialMarking, 1);
  s->WM_SESSIONPARTIALMARKING = registerName("KALO Session Partial Marking");
  s->WM_OBJECTPARTIALMARKING = registerName("KALO Object Partial Marking");
  s->WM_FILEPARTIALMARKING = registerName("KALO File Partial Marking");
  s->WM_DEFAULTFONTCHANGE = registerName("KALO Default Font Change");
  if (!s->AssistText[0]) {
    s->AssistText[0] = u' ';
    uint32_t len = 520;
    if (ReadOption("Session Manager", nullptr, "Assist Toolbar Text", s->AssistText + 1, &len) != 0) {
      memset(s->AssistText, 0, sizeof s->AssistText);
      memcpy(s->AssistText, kAssistDefault, sizeof kAssistDefault);
    }
  }
  readWord("Session Manager", "Inherit Color", &s->InheritColor, 0);
  uint32_t len = sizeof(LOGFONTA);
  if (ReadOption("Font Settings", nullptr, "Default Proportional Font", &s->DefaultFont, &len) != 0 &&
      (len = sizeof(LOGFONTA), ReadOption("Font Settings", nullptr, "Default Font", &s->DefaultFont, &len) != 0)) {
    s->DefaultFont = LOGFONTA{};
    s->DefaultFont.lfHeight = -pointsToPixels(10);
    s->DefaultFont.lfWeight = 400;
    s->DefaultFont.lfCharSet = SYMBOL_CHARSET;
    s->DefaultFont.lfPitchAndFamily = FIXED_PITCH;
    strcpy(s->DefaultFont.lfFaceName, "Courier KALO");
  }
  if (s == SettingsBlock) ReadFKeys();
}

// Window words whose owner ended name windows that no longer exist.
void sweepWindows(SharedSettings* s) {
  struct {
    uint32_t* word;
    int32_t* owner;
  } words[] = {{&s->FKeysDlg, &s->FKeysDlgOwner},
               {&s->IconHandler, &s->IconHandlerOwner},
               {&s->KeyboardPropertiesDialog, &s->KeyboardPropertiesDialogOwner},
               {&s->DefaultFontDlg, &s->DefaultFontDlgOwner}};
  for (auto& w : words)
    if (*w.word && !plat::process_alive(*w.owner)) *w.word = 0, *w.owner = 0;
}

void releaseMutex() {
  if (g_mutex->unlock()) {
  }
}

}  // namespace

extern "C" {

void SetSharedWindow(uint32_t* word, HWND w) {
  SharedSettings* s = SettingsBlock;
  if (!s || !word) return;
  *word = static_cast<uint32_t>(w);
  int32_t pid = *word ? getpid() : 0;
  if (word == &s->FKeysDlg) s->FKeysDlgOwner = pid;
  else if (word == &s->IconHandler) s->IconHandlerOwner = pid;
  else if (word == &s->KeyboardPropertiesDialog) s->KeyboardPropertiesDialogOwner = pid;
  else if (word == &s->DefaultFontDlg) s->DefaultFontDlgOwner = pid;
}

int InitializeProcess() {
  if (g_processInitCount) {
    ++g_processInitCount;
    return 0;
  }
  auto* mx = new plat::NamedMutex;
  int rc = mx->open("panekit.dll mutex semaphore");
  if (rc == 0) rc = mx->lock(plat::kWaitForever);
  if (rc != plat::NamedMutex::kObtained && rc != plat::NamedMutex::kAbandoned) {
    delete mx;
    return 1;
  }
  g_mutex = mx;
  if (pthread_key_create(&g_tls, nullptr) != 0) {
    releaseMutex();
    delete g_mutex;
    g_mutex = nullptr;
    return 1;
  }
  g_haveTls = true;
  Dl_info info{};
  CodeDllInstance = dladdr(reinterpret_cast<void*>(&InitializeProcess), &info) ? info.dli_fbase : nullptr;
  // The resource library lies beside this library; it is never looked for elsewhere.
  if (info.dli_fname && std::strrchr(info.dli_fname, '/')) {
    std::string dir(info.dli_fname, size_t(std::strrchr(info.dli_fname, '/') - info.dli_fname));
    ResourceDllInstance = dlopen((dir + "/libkeyres.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  EventTableSize = 190;
  EventTable = g_events;
  Proc124ThreadId = Proc145ThreadId = SessionThreadId = ExteditorThreadId = 0;
  PlatformId = 2;  // the layer's window functions are Unicode throughout
  buildTables();
  CF_HTML = registerName("HTML Format");
  CF_LINK = registerName("Link");
  CF_XLTABLE = registerName("XlTable");
  FormatKALOCdr = registerName("KALO CDR");
  FormatKALOObj = registerName("KALO Object");
  FormatKALOWorkspace = registerName("KALO Workspace");
  FormatKALOTransfer = registerName("KALO Transfer File");
  LOGFONTW lf{};
  lf.lfHeight = -pointsToPixels(8);
  lf.lfWeight = 400;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::u16string face = u"MS Sans Serif";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  DialogFont = CreateFontIndirectW(&lf);
  if (DialogFont == HFONT{} ||
      GetObjectW(toObj(DialogFont), sizeof DialogLogFont, &DialogLogFont) != int(sizeof DialogLogFont))
    DialogLogFont = lf;

  // The machine-wide part. A block that no living process has is stale: start it afresh.
  auto* table = new plat::ProcessTable;
  bool ok = table->open(plat::kobj_path("s", "PANEKIT PROCESSES")) == 0;
  if (ok) {
    table->reap();
    std::string path = plat::kobj_path("s", "PANEKIT SETTINGS");
    if (table->live() == 0) plat::shm_remove(path);
    bool created = false;
    ok = plat::shm_create(path, sizeof(SharedSettings), g_map, &created) == 0;
    if (ok) {
      SettingsBlock = static_cast<SharedSettings*>(g_map.addr);
      if (table->live() == 0) {
        memset(SettingsBlock, 0, sizeof(SharedSettings));
        fillSettings(SettingsBlock);
      } else {
        sweepWindows(SettingsBlock);
      }
      SettingsBlock->ColorOkMsg = registerName("commdlg_ColorOK");
      ok = table->take(getpid());
      SettingsBlock->ProcessCount = static_cast<uint32_t>(table->live());
    }
  }
  if (!ok) {
    // Without the shared block the process still runs, on a private one of defaults.
    if (g_map.addr) plat::shm_unmap(g_map);
    table->close();
    delete table;
    table = nullptr;
    SettingsBlock = static_cast<SharedSettings*>(calloc(1, sizeof(SharedSettings)));
    if (SettingsBlock) fillSettings(SettingsBlock);
  }
  g_table = table;
  releaseMutex();
  ++g_processInitCount;
  return SettingsBlock ? 0 : 1;
}

int ReleaseProcess() {
  if (g_processInitCount == 0) return 1;
  if (--g_processInitCount) return 0;
  if (g_haveTls) pthread_key_delete(g_tls);
  g_haveTls = false;
  if (DialogFont != HFONT{}) DeleteObject(DialogFont);
  DialogFont = HFONT{};
  int rc = g_mutex->lock(plat::kWaitForever);
  if (rc != plat::NamedMutex::kObtained && rc != plat::NamedMutex::kAbandoned) return 0;
  if (g_table) {
    g_table->release();
    g_table->reap();
    SettingsBlock->ProcessCount = static_cast<uint32_t>(g_table->live());
    g_table->close();
    delete g_table;
    g_table = nullptr;
    plat::shm_unmap(g_map);
  } else {
    free(SettingsBlock);
  }
  SettingsBlock = nullptr;
  if (ResourceDllInstance) dlclose(ResourceDllInstance);
  ResourceDllInstance = nullptr;
  releaseMutex();
  delete g_mutex;
  g_mutex = nullptr;
  return 0;
}

PerThreadBlock* TlsGet() { return g_haveTls ? static_cast<PerThreadBlock*>(pthread_getspecific(g_tls)) : nullptr; }

int InitializeThread() {
  if (!g_haveTls) return 1;
  auto* b = TlsGet();
  if (!b) {
    b = static_cast<PerThreadBlock*>(calloc(1, sizeof(PerThreadBlock)));
    if (!b || pthread_setspecific(g_tls, b) != 0) {
      free(b);
      return 1;
    }
  }
  ++b->nesting;
  return 0;
}

int ReleaseThread() {
  if (!g_haveTls) return 1;
  auto* b = TlsGet();
  if (!b || b->nesting <= 0) return 1;
  if (--b->nesting == 0) {
    free(b);
    pthread_setspecific(g_tls, nullptr);
  }
  return 0;
}

}  // extern "C"

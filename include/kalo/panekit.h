// The windowing runtime's base (libpanekit.so): the options store, colour rows, class atoms and
// class codes, and the small window procedures and utilities the GUI programs share. One-byte
// text arguments are in the system's APL code page.
#pragma once
#include <cstdint>

#include "kalo/winlayer.h"

extern "C" {

// ---- Options store ---------------------------------------------------------------------------
// Settings are files under the user's configuration directory: <config>/kalo/<version>/<section>
// [/<subsection>]/<value name>, each holding exactly the setting's bytes.
int SaveOption(const char* section, const char* subsection, const char* name, const void* data, uint32_t length);
// 0 when the value exists with exactly *length bytes (then copied to buf); else 1. *length
// becomes the stored size; a value of another size never touches buf.
int ReadOption(const char* section, const char* subsection, const char* name, void* buf, uint32_t* length);
// The worker of ReadOption for one version ("2.0" or "1.0"), without migration.
int QueryOptionValue(const char* version, const char* section, const char* subsection, const char* name,
                     void* buf, uint32_t* length);
void DeleteOption(const char* section, const char* subsection, const char* name);
// Copies the 1.0 settings below path ("" for all) that 2.0 lacks; existing 2.0 values stay.
void MigrateOptions(const char* path);

// A colour row: name (null ends the array), colour, a word the store leaves alone, reverse colour.
struct ColorRow {
  const char* name;
  uint32_t color;
  uint32_t spare;
  uint32_t reverse;
};
int ReadColors(const char* section, const char* subsection, ColorRow* rows, int32_t* printColors);
int SaveColors(const char* section, const char* subsection, const ColorRow* rows, const int32_t* printColors,
               int skipFirst);
// Converts UTF-16 to the APL code page; 1 when a character had no code (it became 0xF9).
int UnicodeToApl(uint8_t* dst, const uint16_t* src, uint32_t count);

// ---- Environment, classes and class codes ------------------------------------------------------
void InitializeGuiEnvironment();
void TerminateGuiEnvironment();
int ClassCodeFromAtom(ATOM atom);
// The class code of a window's class (0 for classes without one).
int GetClassCode(HWND w);
LRESULT UserDefinedProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
BOOL CenterWindow(HWND w, HWND reference);
int IsAppUsingThemes();

// ---- Utilities ---------------------------------------------------------------------------------
// A new host-form CDR character vector of the text (free() it); NULL when no memory.
void* String2Cdr(const char* text);
// The window's parent, or the desktop for a top-level window, no window, 1 or the desktop.
HWND GetRealParent(HWND w);
ATOM AddTypeAtom(const char* type, const char* name);
ATOM FindTypeAtom(const char* type, const char* name);
}

namespace kalo::pk {
// The per-process migration flag, for tests that start over.
void resetOptionsMigrated();
}

// Messages, the language file, the error log and diagnostic output.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

#include "fwd.h"
#include "upcall.h"

namespace kalo {

extern const char* const kDefaultNlt;  // "En_US.nlt"

uint8_t* LoadLanguageSection(int n, const char* file);
uint8_t* ReadLanguageSection(int n, FILE* f);
int GetStartupMessage(PMR* pm, int n, size_t size, uint8_t* dest);
int InsertValues(size_t size, std::string& text, const std::string& values);
char* FormatStartupMessage(PMR* pm, int n, int section, const char* fmt, ...);
int PrintStartupMessage(PMR* pm, int n, int section, const char* fmt, ...);
void LogMessage(int index, const char* fmt, ...);
int WriteErrorLogMessage(int section, int n, const char* text);
FILE* OpenErrorLog();
const char* ErrorLogPrefix(int section, int n, FILE* f);
void HexDump(const void* addr, size_t count, size_t first);
void HexDumpBlock(const void* addr, size_t count);
int PutDiagnosticText(PMR* pm, int cls, int len, const uint8_t* text);
const uint8_t* BuildFirstCharacterOrder();

// Session output (the write host service, hostserv.cpp): one-byte text of an output class; a
// carriage return ends a line. Suppressed while the instance is quiet.
extern Upcall<void(PMR* pm, int cls, const uint8_t* text, size_t len)> HostWrite;
// Writes message n as one line of the given output class.
void PutMessageLine(PMR* pm, int cls, int n);
void PutErrorLine(PMR* pm, int cls, int n, int detail);
// The text of message n as shown: for a system-variable error (7) the variable's name replaces
// ⎕ and the two underscores; detail is the variable's symbol-table offset.
std::string ErrorMessageText(PMR* pm, int n, int detail);
// The i-th text of a section (0-based), empty when missing.
std::string SectionText(const uint8_t* section, int i);

}  // namespace kalo

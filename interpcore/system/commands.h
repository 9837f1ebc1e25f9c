// The system-command processor: a line beginning with ")" is recognised here, checked against
// the instance's mode, stripped of its number and handed to the command's handler. Handlers
// report failures as message numbers (0 for success); the processor signals them. A handler
// that replaces the workspace leaves through the session's recovery point itself.
#pragma once
#include <cstdint>
#include <ctime>

#include "../base/fwd.h"

namespace kalo {

// Positions in the command word table; a language file's second spellings follow at 27 + k.
enum Command : int {
  CMD_ERASE,
  CMD_CONTINUE,
  CMD_OFF,
  CMD_VARS,
  CMD_FNS,
  CMD_OPS,
  CMD_NMS,
  CMD_SINL,
  CMD_SIS,
  CMD_SI,
  CMD_RESET,
  CMD_CLEAR,
  CMD_SYMBOLS,
  CMD_LIB,
  CMD_WSID,
  CMD_SAVE,
  CMD_LOAD,
  CMD_DROP,
  CMD_OUT,
  CMD_IN,
  CMD_PIN,
  CMD_COPY,
  CMD_PCOPY,
  CMD_HOST,
  CMD_SIC,
  CMD_MORE,
  CMD_EDITOR,
  kCommandCount
};

// Messages of the command processor and the workspace handlers.
enum : int {
  MSG_NOT_ERASED = 21,
  MSG_NOT_FOUND = 22,
  MSG_NOT_COPIED = 23,
  MSG_NOT_SAVED = 24,
  MSG_INCORRECT_COMMAND = 25,
  MSG_LIBRARY_FULL = 26,
  MSG_WS_INVALID = 27,
  MSG_WAS = 28,
  MSG_LIBRARY_IO = 29,
  MSG_NO_MORE_INFO = 34,
  MSG_SAVED = 37
};

// A command's pending file: library number (0 the home directory), the name as typed (a quoted
// path keeps its quotes; "$" stands for the temporary name) and the extension. 256 bytes.
struct FileNameRecord {
  int16_t lib;
  char name[249];
  char ext[5];
};
static_assert(sizeof(FileNameRecord) == 256);

// What is left of a command line after its word and number: [p, end), end at the carriage
// return. Parsing changes the text in place (words are ended with NUL).
struct CommandRest {
  uint8_t* p;
  uint8_t* end;
  int n;      // the number after the word; -1 when none was given
  int index;  // the command (Command)
};

// Parsing helpers for the handlers; a malformed rest signals INCORRECT COMMAND.
void SkipBlanks(CommandRest& r);
bool RestIsEmpty(const CommandRest& r);         // nothing but blanks before the end
void ExpectEnd(PMR* pm, const CommandRest& r);  // INCORRECT COMMAND unless RestIsEmpty
// Fills rec.name from the next word (a quoted path or a plain name) and the library number from
// r.n (the session's default library when none was given).
void ParseFileName(PMR* pm, CommandRest& r, FileNameRecord& rec);
void ParseFileExtension(PMR* pm, CommandRest& r, FileNameRecord& rec);
// The next word split at blanks and tabs, ended in place; nullptr when none is left.
char* NextWord(CommandRest& r);
// All remaining words (at most max); returns how many.
int SplitWords(CommandRest& r, char** words, int max);

// Runs one command line (one-byte text without its carriage return).
void SystemCommand(PMR* pm, const uint8_t* line, int len);

// Commands done by the processor itself that need more than a few lines.
void EraseCommand(PMR* pm, CommandRest& r);
void SymbolsCommand(PMR* pm, CommandRest& r);

// Handlers the processor dispatches to; they live with the work they do.
void ListNames(PMR* pm, const uint8_t* rest, const uint8_t* end, int index);
int LibCommand(PMR* pm, int lib, int argc, char** argv);
int SaveWorkspace(PMR* pm, int lib, int namegiven, const char* name, int damaged);
// )LOAD below running frames: the file is read and checked now (its failure code, nothing
// changed), and the session's recovery point installs it through ResetState once they unwound.
int PrepareDeferredLoad(PMR* pm, int lib, const char* name);
bool CompleteDeferredLoad(PMR* pm);
// What follows every load: the consistency check, then ⎕LX when the lx option is on.
void FinishLoad(PMR* pm);  // false: none pending, the clear workspace is made
int DeleteWorkspaceFile(PMR* pm, FileNameRecord* rec);
// The time-stamp line: kind 0 after a save or drop, 1 after a load or copy.
void ShowSavedTimestamp(PMR* pm, int kind, time_t when, double tz, int lib, const char* name);
int CheckCommand(PMR* pm, uint8_t* text);
int CopyCommand(PMR* pm, int lib, int argc, char** argv);
int PCopyCommand(PMR* pm, int lib, int argc, char** argv);
// )IN, )PIN and )OUT; leaves a failure in the returned message number.
int TransferCommand(PMR* pm, int index, FileNameRecord* rec, CommandRest& r);
void EditorCommand(PMR* pm, CommandRest& r);

}  // namespace kalo

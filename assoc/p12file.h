// The file side of processor 12: one open file seen as a sequence of records (text lines,
// fixed-width records or elements, or CDR items). Positions are 64-bit byte offsets; only one
// record or one item's rows is held in memory. A rewrite that changes a record's length never
// edits the file in place: the new contents go to a temporary file beside it, which replaces
// the file by rename, so a crash at any point leaves either the old file or the new one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace p12 {

// Status values: 0 success, negative the kinds below, positive an errno.
enum Status {
  S_OK = 0,
  S_BADCDR = -1,
  S_STORAGE = -2,
  S_SHORTWRITE = -3,
  S_NOTEMP = -4,
  S_NONCONFORM = -5,
  S_CHANGED = -6,  // another program replaced or changed the file since it was opened
  S_INUSE = -7     // another association or program holds the file
};

struct File {
  int fd = -1;
  char kind = 'F';  // 'A': one CDR per record; 'F': lines, records or elements
  bool read = false, write = false, create = false, remove = false;
  int64_t width = 0;        // record or element width in bytes; 0: text lines
  int64_t rows = 0;         // rows per item; 0: one record per item
  bool noFinalEol = false;  // the last text line has no line end
  bool ctrlZ = false;       // a Ctrl-Z ends the file (not part of the text)
  bool crlf = false;        // lines end in CR LF, as the file's first line does; else LF
  int64_t size = 0;         // bytes in the file
  int64_t records = 0;      // records in the file
  int64_t curRec = 0;       // the record that starts at curOff
  int64_t curOff = 0;
  std::string path;  // absolute
  // The file as this association last saw it: a write first checks that the name still leads
  // to it, unchanged, so a file replaced behind its back is never overwritten by a stale copy.
  uint64_t dev = 0, ino = 0;
  int64_t mtimeNs = 0;

  int64_t textEnd() const { return size - (ctrlZ ? 1 : 0); }
  int64_t perItem() const { return rows > 0 ? rows : 1; }
  int64_t items() const { return rows > 0 ? (records + rows - 1) / rows : records; }

  // Opens (or creates) and scans the file; the access letters decide how.
  int open(const std::string& name);
  void close();

  // Text or fixed-width records of item i: the rows, each without its line end.
  int readRows(int64_t item, std::vector<std::string>& out);
  // The CDR of record k of an "A" file, in host form.
  int readCdr(int64_t k, std::vector<uint8_t>& out);
  // n elements of width bytes from element a into dst (simple formats).
  int readElements(int64_t a, int64_t n, uint8_t* dst);

  // Replaces item i by the rows given, or appends them (i == items()).
  int writeRows(int64_t item, const std::vector<std::string>& rows);
  // Replaces record k of an "A" file by a CDR, or appends it (k == records).
  int writeCdr(int64_t k, const std::vector<uint8_t>& cdr);
  // Writes n elements at element a; a == records appends.
  int writeElements(int64_t a, int64_t n, const uint8_t* src);

 private:
  int position(int64_t k);
  int lineAt(int64_t off, std::string& line, int64_t& next);
  int cdrSizeAt(int64_t off, int64_t& bytes);
  int writeAt(int64_t off, const void* p, size_t n);
  int replaceRange(int64_t off, int64_t oldLen, const std::string& bytes);
  int scan();
  int unchanged();
  void remember();
};

}  // namespace p12

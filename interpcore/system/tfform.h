// The transfer form as text: writing an array (held as a host-form CDR item) in the migration or
// the extended form, reading those forms back into a CDR item, and the 82-byte records of a
// transfer file. Everything here is pure: no workspace, no execution. The reader accepts only
// what the writer's grammar describes, so a transfer text can never run APL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kalo {

// Columns of a transfer record: text in columns 2-72, 0xF8 in column 80, CR LF after it.
constexpr size_t kTfRecordBytes = 82;
constexpr size_t kTfTextColumns = 71;
constexpr int kTfMaxDepth = 180;

// Outcomes of the writers and readers.
enum : int { TF_OK = 0, TF_NO_FORM = 1, TF_LIMIT = 4, TF_BAD = 5 };

// Receives transfer text in pieces: an atom (a number with its blank) is kept whole within one
// record when it fits; a run may be split anywhere.
class TfSink {
 public:
  virtual ~TfSink() = default;
  virtual void Atom(const char* p, size_t n) = 0;
  virtual void Run(const char* p, size_t n) = 0;
  void Run(const std::string& s) { Run(s.data(), s.size()); }
};

class TfTextSink : public TfSink {
 public:
  std::string text;
  using TfSink::Run;
  void Atom(const char* p, size_t n) override { text.append(p, n); }
  void Run(const char* p, size_t n) override { text.append(p, n); }
};

// Lays text into records appended to `out`: Begin puts the class letter in column 2, End puts "X"
// in column 1 and writes the last record.
class TfRecordSink : public TfSink {
 public:
  explicit TfRecordSink(std::string& out) : out_(out) { clear(); }
  using TfSink::Run;
  void Begin(char letter);
  void End();
  void Atom(const char* p, size_t n) override;
  void Run(const char* p, size_t n) override;

 private:
  void flush();
  void clear();
  std::string& out_;
  char rec_[kTfRecordBytes];
  size_t col_ = 1;  // next column to fill, 0-based (1 is column 2)
};

// A fresh record: all blanks, 0xF8 in column 80, CR LF.
std::string TfBlankRecord();

// The value of a CDR item (host form, `len` readable bytes) as extended-form text.
int TfWriteExtended(const uint8_t* item, size_t len, TfSink& out);
// The migration text of a simple, non-complex one-byte array: letter, name, blank, rank, the
// dimensions and the data. TF_NO_FORM for a value the form cannot hold.
int TfWriteMigration(const std::string& name, const uint8_t* item, size_t len, TfSink& out);

// The text of a number in full precision (shortest text that reads back to the same value),
// one-byte codes with high minus.
std::string TfRealText(double v);

// Reads an extended-form value into a CDR item. TF_BAD when the text is not the writer's
// grammar, TF_LIMIT for nesting beyond kTfMaxDepth or progressions reshaped to another rank of
// more than 2*24 elements in all. ⍳n counts from index origin io.
int TfParseValue(const uint8_t* text, size_t len, std::vector<uint8_t>& cdr, int io = 1);

// Reads a migration text ("N", "C" or "F", the name, rank, dimensions, data). The class letter and
// name come back; the value (for "F" the character matrix) as a CDR item.
int TfParseMigration(const uint8_t* text, size_t len, char* letter, std::string* name, std::vector<uint8_t>& cdr);

// The rows of a function from extended text: blanks and digits 0 and 1 (the execution
// properties, bits 7-4 in *props), "⎕FX", then a value that is a vector of character vectors
// (or one enclosed). Rows are Unicode when *wide.
int TfParseFx(const uint8_t* text, size_t len, uint8_t* props, std::vector<std::u32string>& rows);

// The association form: [left] processor ⎕NA 'name [surrogate]' (or ⎕UCS and the codes of the
// names). `left` gets the left argument's CDR item (empty when none), `names` the one or two names.
// TF_BAD unless the left argument is numbers, characters or a vector of simple items, the processor
// a non-negative integer and the names one or two names.
int TfParseAssociation(const uint8_t* text, size_t len, std::vector<uint8_t>& left, int32_t* processor,
                       std::vector<std::u32string>& names);

// Splits "name←value" text: the name (a plain or system name) and where the value starts. False
// when the text does not begin so.
bool TfSplitAssignment(const uint8_t* text, size_t len, std::string* name, size_t* value);

// One object of a transfer file: its kind letter ("N", "C", "A", "F"), its text from column 2 of
// the first record (letter included) on, and the time stamp of a "*(" record before it (stamp[0]
// 255 when none, a field that did not read is 255).
struct TfFileObject {
  char kind = 0;
  std::string text;
  uint8_t stamp[6] = {255, 255, 255, 255, 255, 255};
  bool hasStamp = false;
};

// File kinds: 82-byte ASCII records, 80-byte EBCDIC records, ".AIO" codes, and files that start
// like an ASCII file without its CR LF: 80-byte records, or text lines.
enum : int { TFK_ASCII = 0, TFK_EBCDIC = 1, TFK_AIO = 2, TFK_LINES = 3, TFK_RECORDS80 = 4 };
// From the file's first bytes (data, len) and its whole length (total; len when all is given).
int TfFileKind(const uint8_t* data, size_t len, bool aio, size_t total);
inline int TfFileKind(const uint8_t* data, size_t len, bool aio) { return TfFileKind(data, len, aio, len); }

// Reads a file piece by piece: only the object being gathered is held, so a caller can bound it
// and stop between pieces.
class TfFileReader {
 public:
  explicit TfFileReader(int kind) : kind_(kind) {}
  // The next bytes of the file; the objects they end are appended to done.
  void Feed(const uint8_t* data, size_t len, std::vector<TfFileObject>& done);
  // The end of the file: TF_BAD when it ends inside a record or an object, or a record of 82
  // bytes did not end in CR LF (the objects ended before it are kept).
  int End(std::vector<TfFileObject>& done);
  // Characters of the object not yet ended.
  size_t Held() const { return cur_.text.size(); }

 private:
  void record(std::string& r, std::vector<TfFileObject>& done);
  int kind_;
  std::string rec_;       // the record being read (the first 81 bytes of a text line)
  bool cr_ = false;       // a line's bytes past those kept
  bool stopped_ = false;  // the end-of-file mark was read: the rest is no part of the file
  bool damaged_ = false;  // a record was out of step: nothing from it on is read
  bool open_ = false;
  TfFileObject cur_;
};

// The objects of a whole file. TF_BAD when a record is malformed or the file ends inside an
// object (the objects before it are kept).
int TfReadFile(const uint8_t* data, size_t len, bool aio, std::vector<TfFileObject>& objects);

// Reads a time-stamp record's six numbers.
void TfParseStamp(const uint8_t* rec, size_t len, uint8_t stamp[6]);

// The name at the start of an object's text after its kind letter: the characters up to a
// blank or "←"; empty when there is none.
std::string TfObjectName(const std::string& text);

// Code translation of the older file kinds (EBCDIC records read through ExchangeToC1).
uint8_t TfFromAio(uint8_t b);

}  // namespace kalo

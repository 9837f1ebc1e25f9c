// Fuzz target for the transfer-file reader: any bytes as a transfer file, every object's text
// through the parser of its form. A value the parser accepts must be written again and read back
// to the very same CDR item, so the writer and the reader agree on every text the reader takes.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../interpcore/system/tfform.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void roundTrip(const std::vector<uint8_t>& cdr) {
  kalo::TfTextSink sink;
  check(kalo::TfWriteExtended(cdr.data(), cdr.size(), sink) == kalo::TF_OK);
  std::vector<uint8_t> again;
  check(kalo::TfParseValue(reinterpret_cast<const uint8_t*>(sink.text.data()), sink.text.size(), again) == kalo::TF_OK);
  check(again == cdr);
}

void value(const uint8_t* p, size_t n) {
  std::vector<uint8_t> cdr;
  if (kalo::TfParseValue(p, n, cdr) == kalo::TF_OK) roundTrip(cdr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);  // exact size: a read past the end is caught
  value(file.data(), size);
  std::vector<uint8_t> left;
  int32_t processor;
  std::vector<std::u32string> names;
  kalo::TfParseAssociation(file.data(), size, left, &processor, names);
  std::vector<kalo::TfFileObject> objects;
  kalo::TfReadFile(file.data(), size, false, objects);
  for (const kalo::TfFileObject& ob : objects) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(ob.text.data());
    std::vector<uint8_t> text(t, t + ob.text.size());
    if (ob.kind == 'A') {
      std::string name;
      size_t at;
      if (text.size() > 1 && kalo::TfSplitAssignment(text.data() + 1, text.size() - 1, &name, &at))
        value(text.data() + 1 + at, text.size() - 1 - at);
    } else if (ob.kind == 'N' || ob.kind == 'C' || ob.kind == 'F') {
      char letter;
      std::string name;
      std::vector<uint8_t> cdr;
      if (kalo::TfParseMigration(text.data(), text.size(), &letter, &name, cdr) == kalo::TF_OK) roundTrip(cdr);
      uint8_t props;
      std::vector<std::u32string> rows;
      size_t blank = ob.text.find(' ');
      if (blank != std::string::npos) kalo::TfParseFx(text.data() + blank + 1, text.size() - blank - 1, &props, rows);
    }
  }
  return 0;
}

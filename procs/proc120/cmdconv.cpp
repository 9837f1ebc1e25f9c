// The command channels' readers and builders: the argument conversions of a program's command,
// the command itself, its answer and the editors' event records. Pure: a command is validated
// as a whole (CdrValidate) before any item is read, and a conversion never accepts a value it
// would have to round or truncate.
#include <cmath>
#include <cstring>

#include <kalo/cdr.h>
#include <kalo/charcodes.h>

#include "editors.h"

namespace proc120 {

namespace {

// Writes four bytes in place and never grows the string, so the caller must already have sized it
// to at least at + 4.
void put32(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }

bool isChar(const CdrHeader* item) { return item->type == CDR_CHAR1 || item->type == CDR_CHAR4; }

// The single number of a one-element item, as a double with its imaginary part.
bool singleNumber(const CdrHeader* item, double* re, double* im) {
  // A scalar and a one-element vector both pass; a matrix is refused even when it holds one
  // element.
  if (item->rank > 1 || item->count != 1) return false;
  const void* d = CdrDataC(item);
  *im = 0;
  switch (item->type) {
    // Booleans are packed from the top bit down, so a first byte of 0x80 reads as 1.
    case CDR_BOOL: *re = (*static_cast<const uint8_t*>(d) >> 7) & 1; return true;
    case CDR_INT:
    case CDR_APV: {
      int32_t v = 0;
      memcpy(&v, d, 4);
      *re = v;
      return true;
    }
    case CDR_REAL: memcpy(re, d, 8); return true;
    case CDR_CMPX:
      memcpy(re, d, 8);
      memcpy(im, static_cast<const char*>(d) + 8, 8);
      return true;
    default: return false;
  }
}

// An item that is not text yields a string equal to none of the keywords, so the command falls
// through every branch of ReadChannelCommand.
std::string textKeyword(const CdrHeader* item) {
  std::string t;
  return ItemToText(item, &t) ? t : std::string("\x01");  // no keyword matches
}

// A character scalar or vector as UTF-16; false for anything else.
bool itemToWide(const CdrHeader* item, std::u16string* out) {
  if (!isChar(item) || item->rank > 1) return false;
  out->assign(item->count, u' ');
  if (!item->count) return true;
  auto* dst = reinterpret_cast<uint16_t*>(out->data());
  if (item->type == CDR_CHAR1) C1toC2(static_cast<const uint8_t*>(CdrDataC(item)), dst, item->count);
  else C4toC2(static_cast<const uint32_t*>(CdrDataC(item)), dst, item->count, 0);
  return true;
}

std::string charVector(int type, const void* data, uint32_t count) {
  uint32_t unit = type == CDR_CHAR1 ? 1 : 4;
  // Sixteen header bytes and one axis length come before the data: five CDR_CHAR1 characters need
  // 20 + 5 = 25 bytes before rounding, three CDR_CHAR4 ones 20 + 12 = 32. The 64-bit product keeps
  // a large count from wrapping before the cast.
  std::string v(round16(uint32_t(20 + uint64_t(count) * unit)), '\0');
  CdrPutHeader(v.data(), uint32_t(v.size()), count, type, 1);
  put32(v, 16, count);
  // An empty vector's data pointer may be null, which memcpy must not be given.
  if (count) memcpy(&v[20], data, size_t(count) * unit);
  return v;
}

std::string wideVector(std::u16string_view text) {
  std::vector<uint32_t> c4(text.size());
  if (!text.empty()) C2toC4(reinterpret_cast<const uint16_t*>(text.data()), c4.data(), text.size());
  return charVector(CDR_CHAR4, c4.data(), uint32_t(c4.size()));
}

}  // namespace

// Empty text succeeds and leaves out empty, so a caller that needs content has to test for it, as
// LOG does with its file.
bool ItemToText(const CdrHeader* item, std::string* out) {
  if (!isChar(item) || item->rank > 1) return false;
  out->assign(item->count, ' ');
  if (!item->count) return true;
  if (item->type == CDR_CHAR1) memcpy(out->data(), CdrDataC(item), item->count);
  else C4toC1(static_cast<const uint32_t*>(CdrDataC(item)), reinterpret_cast<uint8_t*>(out->data()), item->count, 0);
  return true;
}

int ItemToInteger(const CdrHeader* item, int32_t* out) {
  *out = 0;
  double re = 0, im = 0;
  if (!singleNumber(item, &re, &im)) return -1;
  // NaN fails the comparison with its own floor, and infinity fails the range test. The range must
  // be settled before the cast, which is undefined for a double outside int32_t: 3.0 gives 3,
  // while 2.5 and 2147483648.0 are refused.
  if (im != 0 || re != std::floor(re) || re < -2147483648.0 || re > 2147483647.0) return -1;
  *out = int32_t(re);
  return 0;
}

// Infinity and NaN pass here; WAIT rules them out itself.
int ItemToReal(const CdrHeader* item, double* out) {
  *out = 0;
  double re = 0, im = 0;
  if (!singleNumber(item, &re, &im) || im != 0) return -1;
  *out = re;
  return 0;
}

// Only the second item is converted, and the first may be anything. The pair has to lie in a value
// already validated, since nothing here checks its offsets.
int PairFlag(const CdrHeader* pair, int32_t* out) {
  *out = 0;
  if (pair->type != CDR_NESTED || pair->rank != 1 || pair->count != 2) return -1;
  int32_t v = 0;
  if (ItemToInteger(CdrSubC(pair, 1), &v) != 0 || (v != 0 && v != 1)) return -1;
  *out = v;
  return 0;
}

int ItemToName(const CdrHeader* item, std::u16string* out) {
  out->clear();
  if (!isChar(item) || item->rank > 1) return -1;
  std::u16string w(item->count, u' ');
  if (item->count) {
    auto* dst = reinterpret_cast<uint16_t*>(w.data());
    if (item->type == CDR_CHAR1) {
      C1toC2(static_cast<const uint8_t*>(CdrDataC(item)), dst, item->count);
    } else {
      const auto* c4 = static_cast<const uint32_t*>(CdrDataC(item));
      for (uint32_t i = 0; i < item->count; ++i)
        if (c4[i] > 0xFFFF) return -1;  // no wide form
      if (C4toC2(c4, dst, item->count, 1) != 0) return -1;
    }
  }
  // Outer blanks are dropped before the length test: "  AB " has first 2 and last 3, leaving two
  // characters. Empty or all-blank text stops here, so w[0] below exists.
  size_t last = w.find_last_not_of(u' ');
  if (last == std::u16string::npos) return -1;
  size_t first = w.find_first_not_of(u' ');
  w = w.substr(first, last + 1 - first);
  if (w.size() > 255) return -1;
  auto letter = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'∆' || c == u'⍙';
  };
  if (!letter(w[0])) return -1;
  // Digits, underscore and overbar are allowed only after the first character; an inner blank
  // fails here.
  for (char16_t c : w)
    if (!letter(c) && !(c >= u'0' && c <= u'9') && c != u'_' && c != u'¯') return -1;
  *out = std::move(w);
  return 0;
}

// The record holds the event first and the name second, the reverse of the parameters.
std::string NewEditorEventCdr(std::u16string_view name, std::string_view event) {
  return NestedCdr({charVector(CDR_CHAR1, event.data(), uint32_t(event.size())), wideVector(name)});
}

// The kind is set only after all arguments have passed. A refused command can still carry a filled
// name or text, so callers must go by the kind first.
ChannelCommand ReadChannelCommand(const std::string& bytes) {
  ChannelCommand c;
  int form = -1;
  if (bytes.size() < sizeof(CdrHeader) || CdrValidate(bytes.data(), bytes.size(), &form) != CDR_OK ||
      form != CDR_FORM_HOST)
    return c;
  const auto* v = reinterpret_cast<const CdrHeader*>(bytes.data());
  // At least two items are guaranteed from here on, so items 0 and 1 can be read before the exact
  // count is known.
  if (v->type != CDR_NESTED || v->rank != 1 || v->count < 2) return c;
  uint32_t n = v->count;
  std::string key = textKeyword(CdrSubC(v, 0));
  auto named = [&](ChannelCommand::Kind k) {
    if (n == 2 && ItemToName(CdrSubC(v, 1), &c.name) == 0) c.kind = k;
  };
  if (key == "CLOSE") {
    named(ChannelCommand::kClose);
  } else if (key == "REFRESH") {
    named(ChannelCommand::kRefresh);
  } else if (key == "OPEN") {
    named(ChannelCommand::kOpen);
  } else if (key == "LOG") {
    std::string sub = textKeyword(CdrSubC(v, 1));
    if (n == 3 && (sub == "SAVE" || sub == "OPEN")) {
      // An empty file name is refused because run() takes an empty file to mean the two-item form,
      // which sends the session window a menu command instead.
      if (ItemToText(CdrSubC(v, 2), &c.file) && !c.file.empty())
        c.kind = sub == "SAVE" ? ChannelCommand::kLogSave : ChannelCommand::kLogOpen;
    } else if (n == 2) {
      if (sub == "SAVE") c.kind = ChannelCommand::kLogSave;
      else if (sub == "OPEN") c.kind = ChannelCommand::kLogOpen;
      else if (sub == "QUERY") c.kind = ChannelCommand::kLogQuery;
    }
  } else if (key == "MESSAGE") {
    if (n != 3 && n != 4) return c;
    const CdrHeader* target = CdrSubC(v, 1);
    // Empty text addresses the session window. It is tested first because ItemToName would refuse
    // it.
    if (!(isChar(target) && target->count == 0 && target->rank <= 1) && ItemToName(target, &c.name) != 0) return c;
    if (!itemToWide(CdrSubC(v, 2), &c.text)) return c;
    if (n == 4 && (ItemToInteger(CdrSubC(v, 3), &c.type) != 0 || (c.type != 0 && c.type != 1))) return c;
    c.kind = ChannelCommand::kMessage;
  } else if (key == "WAIT") {
    // wait() drops the fraction, so 2.7 waits 2000 ms.
    if (n == 2 && ItemToReal(CdrSubC(v, 1), &c.seconds) == 0 && c.seconds >= 0 && std::isfinite(c.seconds))
      c.kind = ChannelCommand::kWait;
  }
  return c;
}

std::string BuildChannelAnswer(int32_t rc, const std::string& result) {
  // A scalar has no axis length, so its value sits at offset 16, not 20.
  std::string code(32, '\0');
  CdrPutHeader(code.data(), 32, 1, CDR_INT, 0);
  memcpy(&code[16], &rc, 4);
  // A non-empty result must already be a complete CDR item, as it is nested unchanged; an empty
  // one becomes an empty character vector, keeping the answer at two items.
  return NestedCdr({code, result.empty() ? charVector(CDR_CHAR1, "", 0) : result});
}

std::string LinesToCdr(const std::vector<std::u16string>& lines) {
  std::vector<std::string> items;
  items.reserve(lines.size());
  for (const std::u16string& l : lines) items.push_back(wideVector(l));
  return NestedCdr(items);
}

}  // namespace proc120

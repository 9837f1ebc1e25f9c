// Clipboard rendering: converts between one-byte text, UTF-16 text, the two CDR formats and the
// spreadsheet fast-table form "XlTable". Everything that comes in is untrusted clipboard data:
// a CDR must pass the validating walker, and every XlTable record, string and cell count is
// checked against the buffer and the table's shape before a byte is written. The caller owns
// both buffers; nothing is allocated here.
#include <cstring>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/charcodes.h"
#include "kalo/panekit.h"

namespace {

enum : int { kDone = 0, kSmall = 1, kNoForm = 2, kNotConverted = 3 };
enum : uint16_t { kTable = 0x10, kFloat = 1, kString = 2, kBool = 3, kError = 4, kBlank = 5, kInt = 6, kSkip = 7 };
constexpr uint64_t kMaxItem = 0xFFFFFFF0u;

bool isCdr(UINT f) { return f && (f == FormatKALOCdr || f == FormatKALOObj); }
bool isXl(UINT f) { return f && f == CF_XLTABLE; }

uint32_t r16(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8)); }
void w16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}

uint64_t charItem(uint64_t len, int width) { return (uint64_t(width) * len + 35) & ~uint64_t(15); }
uint64_t nestedHead(uint64_t n, int rank) { return (4 * (n ? n : 1) + 31 + 4 * uint64_t(rank)) & ~uint64_t(15); }

// Writes an item header (and its dimensions) at `at`; returns the data pointer.
uint8_t* head(uint8_t* at, uint32_t size, uint32_t count, int type, int rank, uint32_t d0 = 0, uint32_t d1 = 0) {
  std::memset(at, 0, size);
  FillCdrHeader(at, size, count, type, rank, d0, d1);
  return static_cast<uint8_t*>(CdrData(reinterpret_cast<CdrHeader*>(at)));
}

// ---- Text to CDR ------------------------------------------------------------------------------
template <class Ch>
std::vector<std::pair<size_t, size_t>> splitLines(const Ch* s, size_t n) {
  size_t end = 0;
  while (end < n && s[end]) ++end;
  std::vector<std::pair<size_t, size_t>> lines;
  size_t start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (s[i] != Ch('\n')) continue;
    size_t stop = i > start && s[i - 1] == Ch('\r') ? i - 1 : i;
    lines.emplace_back(start, stop - start);
    start = i + 1;
  }
  if (start < end || lines.empty()) lines.emplace_back(start, end - start);
  return lines;
}

template <class Ch>
int textToCdr(const Ch* s, size_t n, bool wide, void* target, uint32_t* size) {
  auto lines = splitLines(s, n);
  int width = wide ? 4 : 1;
  uint64_t need = nestedHead(lines.size(), 1);
  for (auto& [at, len] : lines) need += charItem(len, width);
  if (need > kMaxItem) return kNoForm;
  if (!target || *size < need) {
    *size = uint32_t(need);
    return kSmall;
  }
  auto* out = static_cast<uint8_t*>(target);
  auto* offsets = reinterpret_cast<uint32_t*>(
      head(out, uint32_t(nestedHead(lines.size(), 1)), uint32_t(lines.size()), CDR_NESTED, 1));
  uint64_t used = nestedHead(lines.size(), 1);
  for (size_t i = 0; i < lines.size(); ++i) {
    auto [at, len] = lines[i];
    offsets[i] = uint32_t(used);
    uint32_t item = uint32_t(charItem(len, width));
    uint8_t* d = head(out + used, item, uint32_t(len), wide ? CDR_CHAR4 : CDR_CHAR1, 1);
    for (size_t k = 0; k < len; ++k) {
      if (wide) {
        uint32_t c = uint32_t(s[at + k]);
        std::memcpy(d + 4 * k, &c, 4);
      } else {
        d[k] = uint8_t(s[at + k]);
      }
    }
    used += item;
  }
  reinterpret_cast<CdrHeader*>(out)->size = uint32_t(used);
  *size = uint32_t(used);
  return kDone;
}

// ---- XlTable to CDR ------------------------------------------------------------------------------
// One cell as the reader sees it, or a run of blank or skipped cells.
struct Cell {
  uint16_t kind;
  uint32_t value;     // Boolean, error or integer value; string length; cells in a run
  const uint8_t* at;  // the float's or the string's bytes
};

uint64_t cellsIn(const Cell& c) { return c.kind == kBlank || c.kind == kSkip ? c.value : 1; }

// Reads the table; false for anything that does not fit the buffer or the shape. Cells the
// table leaves out at its end are blank.
bool readXl(const uint8_t* p, size_t n, uint32_t& rows, uint32_t& cols, std::vector<Cell>& cells) {
  if (n < 8 || r16(p) != kTable || r16(p + 2) < 4) return false;
  rows = r16(p + 4);
  cols = r16(p + 6);
  uint64_t want = uint64_t(rows) * cols;
  if (want * 36 > kMaxItem) return false;  // each cell takes at least an offset and an item
  size_t at = 4 + r16(p + 2);
  if (at > n) return false;
  cells.clear();
  uint64_t have = 0;
  auto add = [&](Cell c) {
    if (cellsIn(c) > want - have) return false;
    have += cellsIn(c);
    if (cellsIn(c)) cells.push_back(c);
    return true;
  };
  while (at < n) {
    if (n - at < 4) return false;
    uint32_t kind = r16(p + at), len = r16(p + at + 2);
    const uint8_t* d = p + at + 4;
    if (n - at - 4 < len) return false;
    at += 4 + len;
    switch (kind) {
      case kFloat:
        if (len % 8) return false;
        for (uint32_t i = 0; i < len; i += 8)
          if (!add({kFloat, 0, d + i})) return false;
        break;
      case kString:
        for (uint32_t i = 0; i < len;) {
          uint32_t l = d[i];
          if (len - i - 1 < l) return false;
          if (!add({kString, l, d + i + 1})) return false;
          i += 1 + l;
        }
        break;
      case kBool:
      case kError:
      case kInt:
        if (len % 2) return false;
        for (uint32_t i = 0; i < len; i += 2)
          if (!add({uint16_t(kind), r16(d + i), nullptr})) return false;
        break;
      case kBlank:
      case kSkip:
        if (len != 2 || !add({uint16_t(kind), r16(d), nullptr})) return false;
        break;
      default: break;  // records of other kinds are passed over
    }
  }
  if (have < want) cells.push_back({kBlank, uint32_t(want - have), nullptr});
  return true;
}

uint64_t cellSize(const Cell& c) { return c.kind == kString ? charItem(c.value, 1) : 32 * cellsIn(c); }

int xlToCdr(const uint8_t* p, size_t n, void* target, uint32_t* size) {
  uint32_t rows, cols;
  std::vector<Cell> cells;
  if (!readXl(p, n, rows, cols, cells)) return kNoForm;
  uint64_t count = uint64_t(rows) * cols;
  uint64_t need = nestedHead(count, 2);
  for (auto& c : cells) need += cellSize(c);
  if (count == 0) need += 32;  // the prototype of an empty table
  if (need > kMaxItem) return kNoForm;
  if (!target || *size < need) {
    *size = uint32_t(need);
    return kSmall;
  }
  auto* out = static_cast<uint8_t*>(target);
  uint64_t used = nestedHead(count, 2);
  auto* offsets = reinterpret_cast<uint32_t*>(head(out, uint32_t(used), uint32_t(count), CDR_NESTED, 2, rows, cols));
  if (count == 0) {
    offsets[0] = uint32_t(used);
    head(out + used, 32, 0, CDR_CHAR1, 1);
    used += 32;
  }
  size_t next = 0;
  for (const Cell& c : cells) {
    for (uint64_t k = 0; k < cellsIn(c); ++k) {
      offsets[next++] = uint32_t(used);
      uint8_t* at = out + used;
      switch (c.kind) {
        case kFloat: std::memcpy(head(at, 32, 1, CDR_REAL, 0), c.at, 8); break;
        case kString: {
          uint8_t* d = head(at, uint32_t(charItem(c.value, 1)), c.value, CDR_CHAR1, 1);
          std::memcpy(d, c.at, c.value);
          break;
        }
        case kBool:
        case kInt: {
          int32_t v = int32_t(c.value);
          std::memcpy(head(at, 32, 1, CDR_INT, 0), &v, 4);
          break;
        }
        case kError: {
          int32_t v = int32_t(c.value);
          std::memcpy(head(at, 32, 1, CDR_INT, 1), &v, 4);
          break;
        }
        default: head(at, 32, 0, CDR_CHAR1, 1); break;
      }
      used += c.kind == kString ? charItem(c.value, 1) : 32;
    }
  }
  reinterpret_cast<CdrHeader*>(out)->size = uint32_t(used);
  *size = uint32_t(used);
  return kDone;
}

// ---- CDR to text ---------------------------------------------------------------------------------
bool isCharItem(const CdrHeader* h) { return (h->type == CDR_CHAR1 || h->type == CDR_CHAR4) && h->rank <= 1; }

template <class Out>
void putChars(const CdrHeader* h, uint32_t from, uint32_t count, Out* o) {
  const void* d = CdrDataC(h);
  if (sizeof(Out) == 1) {
    auto* dst = reinterpret_cast<uint8_t*>(o);
    if (h->type == CDR_CHAR1) std::memcpy(dst, static_cast<const uint8_t*>(d) + from, count);
    else C4toC1(static_cast<const uint32_t*>(d) + from, dst, count, 0);
  } else {
    auto* dst = reinterpret_cast<uint16_t*>(o);
    if (h->type == CDR_CHAR1) C1toC2(static_cast<const uint8_t*>(d) + from, dst, count);
    else C4toC2(static_cast<const uint32_t*>(d) + from, dst, count, 0);
  }
}

template <class Out>
int cdrToText(const CdrHeader* h, void* target, uint32_t* size) {
  uint64_t chars;
  bool nested = h->type == CDR_NESTED;
  if (isCharItem(h)) {
    chars = uint64_t(h->count) + 1;
  } else if ((h->type == CDR_CHAR1 || h->type == CDR_CHAR4) && h->rank == 2) {
    uint32_t rows = CdrDimsC(h)[0];
    chars = h->count == 0 ? 1 : uint64_t(h->count) + 2 * (uint64_t(rows) - 1) + 1;
  } else if (nested && h->rank == 1) {
    chars = 1;
    for (uint32_t i = 0; i < h->count; ++i) {
      const CdrHeader* s = CdrSubC(h, i);
      if (!isCharItem(s)) return kNoForm;
      chars += s->count + (i ? 2 : 0);
    }
  } else {
    return kNoForm;
  }
  uint64_t need = chars * sizeof(Out);
  if (need > kMaxItem) return kNoForm;
  if (!target || *size < need) {
    *size = uint32_t(need);
    return kSmall;
  }
  auto* o = static_cast<Out*>(target);
  size_t at = 0;
  auto crlf = [&] {
    o[at++] = Out('\r');
    o[at++] = Out('\n');
  };
  if (isCharItem(h)) {
    putChars(h, 0, h->count, o);
    at = h->count;
  } else if (!nested) {
    uint32_t rows = CdrDimsC(h)[0], cols = CdrDimsC(h)[1];
    for (uint32_t r = 0; h->count && r < rows; ++r) {
      if (r) crlf();
      putChars(h, r * cols, cols, o + at);
      at += cols;
    }
  } else {
    for (uint32_t i = 0; i < h->count; ++i) {
      if (i) crlf();
      const CdrHeader* s = CdrSubC(h, i);
      putChars(s, 0, s->count, o + at);
      at += s->count;
    }
  }
  o[at] = 0;
  return kDone;  // the size word keeps the caller's capacity
}

// ---- CDR to XlTable ------------------------------------------------------------------------------
bool isErrorCode(double v) {
  for (int e : {0, 7, 15, 23, 29, 36, 42})
    if (v == e) return true;
  return false;
}

double numberAt(const CdrHeader* h, uint32_t i) {
  const void* d = CdrDataC(h);
  switch (h->type) {
    case CDR_BOOL: return (static_cast<const uint8_t*>(d)[i >> 3] >> (7 - (i & 7))) & 1;
    case CDR_INT: {
      int32_t v;
      std::memcpy(&v, static_cast<const uint8_t*>(d) + 4 * size_t(i), 4);
      return v;
    }
    case CDR_REAL: {
      double v;
      std::memcpy(&v, static_cast<const uint8_t*>(d) + 8 * size_t(i), 8);
      return v;
    }
    default: {  // progression
      int32_t ap[2];
      std::memcpy(ap, d, 8);
      return double(ap[0]) + double(i) * double(ap[1]);
    }
  }
}

void putDouble(std::vector<uint8_t>& o, double v) {
  uint8_t b[8];
  std::memcpy(b, &v, 8);
  o.insert(o.end(), b, b + 8);
}

// Whole-matrix records are cut where a 16-bit record size would overflow.
void wholeRecords(std::vector<uint8_t>& o, const CdrHeader* h, uint16_t kind, uint32_t width) {
  uint32_t per = 65535 / width;
  for (uint32_t i = 0; i < h->count; i += per) {
    uint32_t k = std::min(per, h->count - i);
    w16(o, kind);
    w16(o, k * width);
    for (uint32_t j = i; j < i + k; ++j) {
      if (kind == kBool) w16(o, numberAt(h, j) != 0);
      else putDouble(o, numberAt(h, j));
    }
  }
}

int cdrToXl(const CdrHeader* h, void* target, uint32_t* size) {
  if (h->rank != 2 || CdrDimsC(h)[0] == 0 || CdrDimsC(h)[1] == 0) return kNoForm;
  std::vector<uint8_t> o;
  w16(o, kTable);
  w16(o, 4);
  w16(o, CdrDimsC(h)[0]);
  w16(o, CdrDimsC(h)[1]);
  if (CdrDimsC(h)[0] > 0xFFFF || CdrDimsC(h)[1] > 0xFFFF) return kNoForm;
  switch (h->type) {
    case CDR_BOOL: wholeRecords(o, h, kBool, 2); break;
    case CDR_INT:
    case CDR_REAL:
    case CDR_APV: wholeRecords(o, h, kFloat, 8); break;
    case CDR_NESTED:
      for (uint32_t i = 0; i < h->count; ++i) {
        const CdrHeader* s = CdrSubC(h, i);
        bool numeric = s->type <= CDR_REAL || s->type == CDR_APV;
        if (isCharItem(s)) {
          if (s->count > 255) return kNoForm;  // a string's length is one byte
          w16(o, kString);
          w16(o, s->count + 1);
          o.push_back(uint8_t(s->count));
          size_t at = o.size();
          o.resize(at + s->count);
          putChars(s, 0, s->count, reinterpret_cast<char*>(o.data() + at));
        } else if (numeric && s->count == 1 && s->rank == 0) {
          if (s->type == CDR_BOOL) {
            w16(o, kInt);
            w16(o, 2);
            w16(o, uint32_t(numberAt(s, 0)));
          } else {
            w16(o, kFloat);
            w16(o, 8);
            putDouble(o, numberAt(s, 0));
          }
        } else if (numeric && s->count == 1 && s->rank == 1) {
          double v = numberAt(s, 0);
          if (!isErrorCode(v)) return kNoForm;
          w16(o, kError);
          w16(o, 2);
          w16(o, uint32_t(v));
        } else {
          return kNoForm;
        }
      }
      break;
    default: return kNoForm;
  }
  if (o.size() > kMaxItem) return kNoForm;
  if (!target || *size < o.size()) {
    *size = uint32_t(o.size());
    return kSmall;
  }
  std::memcpy(target, o.data(), o.size());
  *size = uint32_t(o.size());
  return kDone;
}

const CdrHeader* soundCdr(const void* src, uint32_t len) {
  int form = -1;
  if (!src || CdrValidate(src, len, &form) != CDR_OK || form != CDR_FORM_HOST) return nullptr;
  return static_cast<const CdrHeader*>(src);
}

}  // namespace

extern "C" int RenderData(UINT sourceFormat, const void* source, uint32_t sourceLength, UINT targetFormat, void* target,
                          uint32_t* size) {
  if (!size || (!source && sourceLength)) return kNotConverted;
  auto* src = static_cast<const uint8_t*>(source);
  if (sourceFormat == targetFormat && sourceFormat) {
    if (!target || *size < sourceLength) {
      *size = sourceLength;
      return kSmall;
    }
    if (sourceLength) std::memcpy(target, source, sourceLength);
    *size = sourceLength;
    return kDone;
  }
  if (isCdr(targetFormat)) {
    if (sourceFormat == CF_TEXT)
      return textToCdr(reinterpret_cast<const char*>(src), sourceLength, false, target, size);
    if (sourceFormat == CF_UNICODETEXT) {
      std::vector<char16_t> wide(sourceLength / 2);
      if (!wide.empty()) std::memcpy(wide.data(), src, wide.size() * 2);
      return textToCdr(wide.data(), wide.size(), true, target, size);
    }
    if (isCdr(sourceFormat)) {
      const CdrHeader* h = soundCdr(source, sourceLength);
      if (!h) return kNoForm;
      if (!target || *size < h->size) {
        *size = h->size;
        return kSmall;
      }
      std::memcpy(target, h, h->size);
      *size = h->size;
      return kDone;
    }
    if (isXl(sourceFormat)) return xlToCdr(src, sourceLength, target, size);
    return kNotConverted;
  }
  if (isCdr(sourceFormat) && (targetFormat == CF_TEXT || targetFormat == CF_UNICODETEXT || isXl(targetFormat))) {
    const CdrHeader* h = soundCdr(source, sourceLength);
    if (!h) return kNoForm;
    if (targetFormat == CF_TEXT) return cdrToText<char>(h, target, size);
    if (targetFormat == CF_UNICODETEXT) return cdrToText<char16_t>(h, target, size);
    return cdrToXl(h, target, size);
  }
  return kNotConverted;
}

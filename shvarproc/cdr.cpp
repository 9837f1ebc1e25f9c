// The common data representation: validation, sizes, comparison and the conversions
// between the host, network, exchange and older forms.
#include "kalo/cdr.h"

#include <string.h>

#include <new>
#include <vector>

#include "charcodes_internal.h"
#include "kalo/charcodes.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

// ---- byte order ----

inline uint16_t rd16(const uint8_t* p, bool be) { return be ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
inline uint32_t rd32(const uint8_t* p, bool be) {
  uint32_t v;
  memcpy(&v, p, 4);
  return be ? __builtin_bswap32(v) : v;
}
inline uint64_t rd64(const uint8_t* p, bool be) {
  uint64_t v;
  memcpy(&v, p, 8);
  return be ? __builtin_bswap64(v) : v;
}
inline void wr16(uint8_t* p, uint16_t v, bool be) {
  if (be) v = __builtin_bswap16(v);
  memcpy(p, &v, 2);
}
inline void wr32(uint8_t* p, uint32_t v, bool be) {
  if (be) v = __builtin_bswap32(v);
  memcpy(p, &v, 4);
}
inline void wr64(uint8_t* p, uint64_t v, bool be) {
  if (be) v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}
inline void swap32(uint8_t* p) { wr32(p, rd32(p, true), false); }
inline void swap64(uint8_t* p) { wr64(p, rd64(p, true), false); }

// ---- shapes ----

// Bytes of data that a host item of n elements holds (an empty progression holds none that
// matter; an empty nested array holds the offset of its prototype).
inline uint64_t host_data_bytes(int type, uint64_t n) {
  switch (type) {
    case CDR_BOOL: return (n + 7) / 8;
    case CDR_REAL: return 8 * n;
    case CDR_CMPX: return 16 * n;
    case CDR_CHAR1: return n;
    case CDR_APV: return n ? 8 : 0;
    case CDR_NESTED: return 4 * (n ? n : 1);
    default: return 4 * n;  // integers, four-byte characters
  }
}

// Product of the dimensions, saturated above 2^32 so that it never equals a 32-bit count.
template <typename Dim>
bool count_matches(uint32_t count, unsigned rank, Dim dim) {
  if (rank == 0) return count == 1;
  uint64_t prod = 1;
  bool zero = false;
  for (unsigned k = 0; k < rank; ++k) {
    uint64_t d = dim(k);
    if (d == 0) zero = true;
    else if (prod <= (uint64_t(1) << 32)) prod *= d;
  }
  return (zero ? 0 : prod) == count;
}

// ---- the validating walker ----

enum class Form { Exchange = CDR_FORM_EXCHANGE, Host = CDR_FORM_HOST, Network = CDR_FORM_NETWORK, Old = CDR_FORM_OLD };

// Exchange type letters (EBCDIC capitals).
constexpr uint8_t kA = 0xC1, kB = 0xC2, kC = 0xC3, kE = 0xC5, kG = 0xC7, kI = 0xC9, kJ = 0xD1, kX = 0xE7;

struct Item {
  uint64_t src;   // header (descriptor) position in the source
  uint64_t data;  // data position in the source
  uint32_t count;
  uint32_t parent;  // nested parent's index, or kNone
  uint32_t end;     // index past the last descendant
  uint32_t hsize;   // bytes of its own part in the host form
  uint8_t htype;    // host type
  uint8_t rank;
  uint8_t letter;  // exchange letter, or the older form's type
  uint8_t width;   // exchange width
};

struct Walk {
  Form form = Form::Host;
  const uint8_t* b = nullptr;
  size_t len = 0;
  uint64_t used = 0;  // bytes of the source that the CDR occupies
  std::vector<Item> items;

  uint32_t dim(const Item& it, unsigned k) const {
    switch (form) {
      case Form::Host: return rd32(b + it.src + 16 + 4 * k, false);
      case Form::Network: return rd32(b + it.src + 16 + 4 * k, true);
      case Form::Exchange: return rd32(b + it.src + 8 + 4 * k, true);
      case Form::Old: return rd16(b + it.src + 8 + 2 * k, false);
    }
    return 0;
  }
};

bool recognise(const uint8_t* b, size_t len, Form& form) {
  if (!b || len == 0) return false;
  if (b[0] == CDR_EXCHANGE_MARK) {
    form = Form::Exchange;
    return true;
  }
  if (len < 2) return false;
  switch (rd16(b, false)) {
    case CDR_HOST_MARKER: form = Form::Host; return true;
    case CDR_NETWORK_MARKER: form = Form::Network; return true;
    case CDR_OLD_MARKER:
    case CDR_OLD_MARKER2: form = Form::Old; return true;
  }
  return false;
}

// Host and network form: follows the nested offsets. Each sub-item must start at or after
// the end of its predecessor and lie inside its parent's size, so no byte is walked twice.
bool walk_host(Walk& w) {
  const bool be = w.form == Form::Network;
  const uint8_t* b = w.b;
  struct Frame {
    uint32_t item;
    uint64_t pos, end, offsets;
    uint32_t slots, next;
    uint64_t prev_end;  // relative to pos
  };
  std::vector<Frame> frames;
  auto read_item = [&](uint64_t p, uint64_t bound, uint32_t parent) -> uint64_t {
    if (bound < 16 || p > bound - 16) return 0;
    if (frames.size() + 1 > CDR_MAX_DEPTH) return 0;
    const uint8_t* h = b + p;
    uint32_t size = rd32(h + 4, be), n = rd32(h + 8, be);
    uint8_t t = h[12], r = h[13];
    if (t > CDR_NESTED || r > CDR_MAX_RANK) return 0;
    if (p + 16 + 4u * r > bound) return 0;
    if (!count_matches(n, r, [&](unsigned k) { return rd32(h + 16 + 4 * k, be); })) return 0;
    uint32_t own = aplobjsize(t, r, n);
    if (own == 0 || own > size || size > bound - p) return 0;
    uint32_t idx = uint32_t(w.items.size());
    w.items.push_back({p, p + 16 + 4u * r, n, parent, idx + 1, own, t, r, 0, 0});
    if (t == CDR_NESTED) frames.push_back({idx, p, p + size, p + 16 + 4u * r, n ? n : 1, 0, own});
    return size;
  };
  uint64_t top = read_item(0, w.len, kNone);
  if (!top) return false;
  w.used = top;
  while (!frames.empty()) {
    size_t fi = frames.size() - 1;
    Frame f = frames[fi];
    if (f.next == f.slots) {
      w.items[f.item].end = uint32_t(w.items.size());
      frames.pop_back();
      continue;
    }
    uint32_t off = rd32(b + f.offsets + 4u * f.next, be);
    frames[fi].next++;
    if (off < f.prev_end) return false;
    uint64_t size = read_item(f.pos + off, f.end, f.item);
    if (!size) return false;
    frames[fi].prev_end = uint64_t(off) + size;
  }
  return true;
}

// The exchange and older forms list their items one after another, depth first. `next`
// reads the next item for the given parent and returns the number of its sub-items, 0 for a
// simple item or a filler (which adds no item), or -1 for a bad one.
template <typename Next>
bool walk_sequence(Walk& w, Next next) {
  struct Frame {
    uint32_t item;
    uint64_t remaining;
  };
  std::vector<Frame> frames{{kNone, 1}};
  while (!frames.empty()) {
    if (frames.back().remaining == 0) {
      if (frames.back().item != kNone) w.items[frames.back().item].end = uint32_t(w.items.size());
      frames.pop_back();
      continue;
    }
    if (frames.size() > CDR_MAX_DEPTH) return false;
    size_t before = w.items.size();
    int64_t subs = next(frames.back().item);
    if (subs < 0) return false;
    if (w.items.size() == before) continue;
    frames.back().remaining--;
    if (subs > 0) frames.push_back({uint32_t(before), uint64_t(subs)});
  }
  return true;
}

// Exchange form: descriptors first, then the data in descriptor order.
bool walk_exchange(Walk& w) {
  const uint8_t* b = w.b;
  if (w.len < 4) return false;
  uint64_t dstart = uint64_t(b[1]) << 16 | uint64_t(b[2]) << 8 | b[3];
  if (dstart < 4 || dstart > w.len) return false;
  uint64_t pos = 4, data = dstart;
  bool ok = walk_sequence(w, [&](uint32_t parent) -> int64_t {
    if (pos + 8 > dstart) return -1;
    const uint8_t* d = b + pos;
    uint32_t n = rd32(d, true);
    uint8_t letter = d[4], width = d[5];
    uint16_t r = rd16(d + 6, true);
    if (r > CDR_MAX_RANK || pos + 8 + 4u * r > dstart) return -1;
    if (!(r == 0 && letter == kX) && !count_matches(n, r, [&](unsigned k) { return rd32(d + 8 + 4 * k, true); }))
      return -1;
    int htype;
    uint64_t bytes;
    switch (letter) {
      case kA:
        htype = CDR_APV;
        bytes = n ? 8 : 0;
        break;
      case kB:
        if (width == 1) htype = CDR_BOOL, bytes = (uint64_t(n) + 7) / 8;
        else htype = CDR_INT, bytes = n;
        break;
      case kC:
        if (width == 1) htype = CDR_CHAR1, bytes = n;
        else if (width == 4) htype = CDR_CHAR4, bytes = 4ull * n;
        else return -1;
        break;
      case kE:
        if (width != 8 && width != 4) return -1;
        htype = CDR_REAL, bytes = uint64_t(width) * n;
        break;
      case kG: htype = CDR_NESTED, bytes = 0; break;
      case kI:
        if (width != 4 && width != 2) return -1;
        htype = CDR_INT, bytes = uint64_t(width) * n;
        break;
      case kJ:
        if (width != 16 && width != 8) return -1;
        htype = CDR_CMPX, bytes = uint64_t(width) * n;
        break;
      case kX: htype = -1, bytes = n; break;
      default: return -1;
    }
    if (bytes > w.len - data) return -1;
    pos += 8 + 4u * r;
    data += bytes;
    if (htype < 0) return 0;  // a filler: skips data, makes no item
    uint32_t hsize = aplobjsize(htype, r, n);
    if (!hsize) return -1;
    uint32_t idx = uint32_t(w.items.size());
    w.items.push_back(
        {uint64_t(d - b), data - bytes, n, parent, idx + 1, hsize, uint8_t(htype), uint8_t(r), letter, width});
    return htype == CDR_NESTED ? (n ? int64_t(n) : 1) : 0;
  });
  w.used = data;
  return ok;
}

// Older form: 8-byte headers and 16-bit counts, items back to back depth first.
uint64_t old_data_bytes(int type, bool chars, uint64_t n) {
  switch (type) {
    case 0: return (n + 7) / 8;
    case 1: return 2 * n;
    case 2: return 8 * n;
    case 3: return chars ? n : 16 * n;
    case 4: return n;
    case 5: return 4 * n;
    case 6: return 4;
    case 7: return 2 * (n ? n : 1);
    default: return 16 * n;  // 8: complex
  }
}

bool walk_old(Walk& w) {
  const uint8_t* b = w.b;
  const bool chars_top = rd16(b, false) == CDR_OLD_MARKER;
  uint64_t pos = 0;
  bool ok = walk_sequence(w, [&](uint32_t parent) -> int64_t {
    if (pos + 8 > w.len) return -1;
    const uint8_t* h = b + pos;
    uint16_t n = rd16(h + 4, false);
    uint8_t t = h[6], r = h[7];
    if (t > 8 || r > CDR_MAX_RANK || pos + 8 + 2u * r > w.len) return -1;
    if (!count_matches(n, r, [&](unsigned k) { return rd16(h + 8 + 2 * k, false); })) return -1;
    bool chars = t == 3 && chars_top && w.items.empty();
    uint64_t own = (8 + 2u * r + old_data_bytes(t, chars, n) + 15) & ~uint64_t(15);
    if (own > w.len - pos) return -1;
    int htype = chars ? int(CDR_CHAR1) : t == 8 ? int(CDR_CMPX) : int(t);
    uint32_t idx = uint32_t(w.items.size());
    w.items.push_back({pos, pos + 8 + 2u * r, n, parent, idx + 1, aplobjsize(htype, r, n), uint8_t(htype), r, t, 0});
    pos += own;
    return t == 7 ? (n ? int64_t(n) : 1) : 0;
  });
  w.used = pos;
  return ok;
}

int walk(const void* buf, size_t len, Walk& w) {
  w.b = static_cast<const uint8_t*>(buf);
  w.len = len;
  if (!recognise(w.b, len, w.form)) return CDR_BAD_FORM;
  bool ok;
  try {
    switch (w.form) {
      case Form::Exchange: ok = walk_exchange(w); break;
      case Form::Old: ok = walk_old(w); break;
      default: ok = walk_host(w); break;
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  return ok ? CDR_OK : CDR_BAD_ITEM;
}

// ---- hexadecimal floating point ----

constexpr uint64_t kSign = uint64_t(1) << 63;
constexpr uint64_t kHexMax = ~kSign;  // exponent 127, fraction all ones

// IEEE double -> long-form hexadecimal floating point. The 53-bit significand always fits in
// the 56-bit fraction, so in range nothing is lost.
uint64_t ieee_to_hex(uint64_t v, bool& out_of_range) {
  uint64_t sign = v & kSign;
  if ((v >> 32 & 0x7FFFFFFF) == 0) return sign;
  int e = int(v >> 52 & 0x7FF);
  if (e == 0x7FF) {
    out_of_range = true;
    return sign | kHexMax;
  }
  if (e == 0) return sign;  // subnormal: far below the smallest hexadecimal value
  uint64_t m = (v & ((uint64_t(1) << 52) - 1)) | uint64_t(1) << 52;
  int t = e - 763;  // value = m * 2^(e-1075) = (m << s) * 2^-56 * 16^(E-64)
  int E = t >= 0 ? t / 4 : -((3 - t) / 4);
  int s = t - 4 * E;
  if (E > 127) {
    out_of_range = true;
    return sign | kHexMax;
  }
  if (E < 0) return sign;
  return sign | uint64_t(E) << 56 | m << s;
}

// Long-form hexadecimal floating point -> IEEE double, truncating. Every such value lies in
// the normal range of a double. A zero fraction is zero whatever the exponent says.
uint64_t hex_to_ieee(uint64_t h) {
  if ((h >> 32 & 0x7FFFFFFF) == 0) return h;
  uint64_t sign = h & kSign;
  int E = int(h >> 56 & 0x7F);
  uint64_t f = h & ((uint64_t(1) << 56) - 1);
  if (f == 0) return sign;
  int top = 63 - __builtin_clzll(f);
  uint64_t m = top > 52 ? f >> (top - 52) : f << (52 - top);
  uint64_t e = uint64_t(top + 4 * E + 711);
  return sign | e << 52 | (m & ((uint64_t(1) << 52) - 1));
}

// ---- conversions ----

// Host <-> network: the same layout, every number reversed. Works in place.
void convert_host_network(const Walk& w, uint8_t* dst, bool to_network) {
  if (dst != w.b) memcpy(dst, w.b, w.used);
  const uint8_t marker = to_network ? 0x40 : 0x20;
  for (const Item& it : w.items) {
    uint8_t* h = dst + it.src;
    h[0] = h[1] = marker;
    const uint32_t size = rd32(h + 4, !to_network);
    swap32(h + 4);
    swap32(h + 8);
    for (unsigned k = 0; k < it.rank; ++k) swap32(h + 16 + 4 * k);
    uint8_t* d = dst + it.data;
    uint64_t n = it.count;
    switch (it.htype) {
      case CDR_INT:
      case CDR_CHAR4:
        for (uint64_t i = 0; i < n; ++i) swap32(d + 4 * i);
        break;
      case CDR_REAL:
        for (uint64_t i = 0; i < n; ++i) swap64(d + 8 * i);
        break;
      case CDR_CMPX:
        for (uint64_t i = 0; i < 2 * n; ++i) swap64(d + 8 * i);
        break;
      case CDR_APV: {
        // Start and increment are there whatever the count; an empty one whose dimensions
        // leave room for the start only has just that.
        const uint32_t room = size - (16 + 4u * it.rank);
        swap32(d);
        if (room >= 8) swap32(d + 4);
        break;
      }
      case CDR_NESTED:
        for (uint64_t i = 0; i < (n ? n : 1); ++i) swap32(d + 4 * i);
        break;
    }
  }
}

struct Letter {
  uint8_t letter, width;
};
constexpr Letter kLetters[8] = {{kB, 1}, {kI, 4}, {kE, 8}, {kJ, 16}, {kC, 1}, {kC, 4}, {kA, 8}, {kG, 0}};

uint64_t exchange_data_bytes(const Item& it) {
  uint64_t n = it.count;
  switch (it.htype) {
    case CDR_APV: return n ? 8 : 0;
    case CDR_NESTED: return 0;
    default: return host_data_bytes(it.htype, n);
  }
}

// Sizes of the exchange form written from a host or network walk; false when its
// descriptors or its total do not fit the form's 24- and 32-bit fields.
bool exchange_size(const Walk& w, uint64_t& dstart, uint64_t& total) {
  dstart = 4;
  total = 0;
  for (const Item& it : w.items) {
    dstart += 8 + 4u * it.rank;
    total += exchange_data_bytes(it);
  }
  total += dstart;
  return dstart <= 0xFFFFFF && total <= 0xFFFFFFFF;
}

int to_exchange(const Walk& w, uint8_t* dst, uint64_t dstart) {
  const bool be = w.form == Form::Network;
  bool range = false;
  dst[0] = CDR_EXCHANGE_MARK;
  dst[1] = uint8_t(dstart >> 16);
  dst[2] = uint8_t(dstart >> 8);
  dst[3] = uint8_t(dstart);
  uint8_t* desc = dst + 4;
  uint8_t* out = dst + dstart;
  for (const Item& it : w.items) {
    const uint8_t* h = w.b + it.src;
    const uint8_t* s = w.b + it.data;
    uint64_t n = it.count;
    wr32(desc, it.count, true);
    desc[4] = kLetters[it.htype].letter;
    desc[5] = kLetters[it.htype].width;
    wr16(desc + 6, it.rank, true);
    for (unsigned k = 0; k < it.rank; ++k) wr32(desc + 8 + 4 * k, rd32(h + 16 + 4 * k, be), true);
    desc += 8 + 4u * it.rank;
    switch (it.htype) {
      case CDR_BOOL: memcpy(out, s, (n + 7) / 8); break;
      case CDR_INT:
        for (uint64_t i = 0; i < n; ++i) wr32(out + 4 * i, rd32(s + 4 * i, be), true);
        break;
      case CDR_REAL:
      case CDR_CMPX: {
        uint64_t m = it.htype == CDR_CMPX ? 2 * n : n;
        for (uint64_t i = 0; i < m; ++i) wr64(out + 8 * i, ieee_to_hex(rd64(s + 8 * i, be), range), true);
        break;
      }
      case CDR_CHAR1:
        for (uint64_t i = 0; i < n; ++i) out[i] = kalo_cc::kToExchange[s[i]];
        break;
      case CDR_CHAR4:
        for (uint64_t i = 0; i < n; ++i) {
          uint32_t v = rd32(s + 4 * i, be);
          // A reader takes page 0 codes below 256 as exchange character codes; mark ours as
          // Unicode so they come back as the same characters.
          if (v < 256) v |= uint32_t(CC_PAGE_UNICODE) << 16;
          wr32(out + 4 * i, v, true);
        }
        break;
      case CDR_APV:
        if (n) wr32(out, rd32(s, be), true), wr32(out + 4, rd32(s + 4, be), true);
        break;
    }
    out += exchange_data_bytes(it);
  }
  return range ? CDR_RANGE : CDR_OK;
}

// Exchange or older form -> host or network: items back to back in walk order, nested
// offsets and sizes filled in once every item has its place.
void to_host(const Walk& w, uint8_t* dst, const std::vector<uint64_t>& at, bool network) {
  const bool ex = w.form == Form::Exchange;
  const uint8_t marker = network ? 0x40 : 0x20;
  memset(dst, 0, at.back());
  for (size_t x = 0; x < w.items.size(); ++x) {
    const Item& it = w.items[x];
    uint8_t* h = dst + at[x];
    const uint8_t* s = w.b + it.data;
    uint64_t n = it.count;
    h[0] = h[1] = marker;
    wr32(h + 4, uint32_t(at[it.end] - at[x]), network);
    wr32(h + 8, it.count, network);
    h[12] = it.htype;
    h[13] = it.rank;
    for (unsigned k = 0; k < it.rank; ++k) wr32(h + 16 + 4 * k, w.dim(it, k), network);
    uint8_t* d = h + 16 + 4u * it.rank;
    if (ex) {
      switch (it.letter) {
        case kA:
          if (n) wr32(d, rd32(s, true), network), wr32(d + 4, rd32(s + 4, true), network);
          break;
        case kB:
          if (it.width == 1) memcpy(d, s, (n + 7) / 8);
          else
            for (uint64_t i = 0; i < n; ++i) wr32(d + 4 * i, s[i], network);
          break;
        case kC:
          if (it.width == 1) {
            for (uint64_t i = 0; i < n; ++i) d[i] = kalo_cc::kFromExchange[s[i]];
          } else {
            for (uint64_t i = 0; i < n; ++i) {
              uint32_t v = rd32(s + 4 * i, true);
              M4toC4(&v, &v, 1);
              wr32(d + 4 * i, v, network);
            }
          }
          break;
        case kE:
        case kJ: {
          uint64_t m = it.letter == kJ ? 2 * n : n;
          unsigned step = it.letter == kJ ? it.width / 2 : it.width;
          for (uint64_t i = 0; i < m; ++i) {
            uint64_t v = step == 8 ? rd64(s + 8 * i, true) : uint64_t(rd32(s + 4 * i, true)) << 32;
            wr64(d + 8 * i, hex_to_ieee(v), network);
          }
          break;
        }
        case kI:
          for (uint64_t i = 0; i < n; ++i) {
            int32_t v = it.width == 4 ? int32_t(rd32(s + 4 * i, true)) : int16_t(rd16(s + 2 * i, true));
            wr32(d + 4 * i, uint32_t(v), network);
          }
          break;
      }
    } else {
      switch (it.letter) {  // the older form's own type
        case 0:
        case 4: memcpy(d, s, host_data_bytes(it.htype, n)); break;
        case 3:
          if (it.htype == CDR_CHAR1) {
            memcpy(d, s, n);
            break;
          }
          [[fallthrough]];
        case 8:
          for (uint64_t i = 0; i < 2 * n; ++i) wr64(d + 8 * i, rd64(s + 8 * i, false), network);
          break;
        case 1:
          for (uint64_t i = 0; i < n; ++i) wr32(d + 4 * i, uint32_t(int32_t(int16_t(rd16(s + 2 * i, false)))), network);
          break;
        case 2:
          for (uint64_t i = 0; i < n; ++i) wr64(d + 8 * i, rd64(s + 8 * i, false), network);
          break;
        case 5:
          for (uint64_t i = 0; i < n; ++i) wr32(d + 4 * i, rd32(s + 4 * i, false), network);
          break;
        case 6:
          // The older form holds start and increment whatever the count.
          wr32(d, uint32_t(int32_t(int16_t(rd16(s, false)))), network);
          if (it.hsize >= 16 + 4u * it.rank + 8) wr32(d + 4, uint32_t(int32_t(int16_t(rd16(s + 2, false)))), network);
          break;
      }
    }
    if (it.htype == CDR_NESTED) {
      uint32_t slot = 0;
      for (uint32_t j = uint32_t(x) + 1; j < it.end; j = w.items[j].end)
        wr32(d + 4 * slot++, uint32_t(at[j] - at[x]), network);
    }
  }
}

// ---- comparison ----

bool equal_items(const uint8_t* a, const uint8_t* b, int depth) {
  if (depth > CDR_MAX_DEPTH) return false;
  uint32_t n = rd32(a + 8, false);
  uint8_t t = a[12], r = a[13];
  if (n != rd32(b + 8, false) || t != b[12] || r != b[13] || t > CDR_NESTED) return false;
  if (memcmp(a + 16, b + 16, 4u * r) != 0) return false;
  const uint8_t* da = a + 16 + 4u * r;
  const uint8_t* db = b + 16 + 4u * r;
  switch (t) {
    case CDR_BOOL: {
      uint32_t full = n / 8, rest = n % 8;
      if (memcmp(da, db, full) != 0) return false;
      return rest == 0 || ((da[full] ^ db[full]) & (0xFF00u >> rest) & 0xFF) == 0;
    }
    case CDR_NESTED:
      for (uint32_t i = 0; i < (n ? n : 1); ++i)
        if (!equal_items(a + rd32(da + 4 * i, false), b + rd32(db + 4 * i, false), depth + 1)) return false;
      return true;
    default: return memcmp(da, db, host_data_bytes(t, n)) == 0;
  }
}

}  // namespace

extern "C" {

uint32_t round16(uint32_t n) { return (n + 15) & ~uint32_t(15); }

uint32_t aplobjsize(int type, int rank, int64_t count) {
  if (count < 0 || type < 0 || type > CDR_NESTED || rank < 0) return 0;
  if (count > (int64_t(1) << 40)) return 0;  // far beyond any 32-bit size
  uint64_t data = count == 0 ? 4 : host_data_bytes(type, uint64_t(count));
  uint64_t total = (16 + 4 * uint64_t(rank) + data + 15) & ~uint64_t(15);
  return total > 4294967280u ? 0 : uint32_t(total);
}

int CdrValidate(const void* buf, size_t len, int* form) {
  Walk w;
  int rc = walk(buf, len, w);
  if (form && rc != CDR_BAD_FORM) *form = int(w.form);
  return rc;
}

int aosxdcdr(int target, const void* src, size_t srclen, void* dst, uint32_t* size) {
  if (target != CDR_FORM_EXCHANGE && target != CDR_FORM_HOST && target != CDR_FORM_NETWORK) return CDR_BAD_TARGET;
  Walk w;
  Form form;
  if (!recognise(static_cast<const uint8_t*>(src), srclen, form)) return CDR_BAD_FORM;
  if (target == CDR_FORM_EXCHANGE && form == Form::Old) return CDR_BAD_FORM;
  if (int(form) == target) return CDR_ALREADY;
  if (int rc = walk(src, srclen, w)) return rc;

  uint64_t need, dstart = 0;
  std::vector<uint64_t> at;  // host positions of the items, and the end
  if (target == CDR_FORM_EXCHANGE) {
    if (!exchange_size(w, dstart, need)) return CDR_BAD_ITEM;
  } else if (form == Form::Host || form == Form::Network) {
    need = w.used;
  } else {
    try {
      at.resize(w.items.size() + 1);
    } catch (const std::bad_alloc&) {
      return CDR_BAD_ITEM;
    }
    at[0] = 0;
    for (size_t i = 0; i < w.items.size(); ++i) at[i + 1] = at[i] + w.items[i].hsize;
    need = at.back();
    if (need > 0xFFFFFFFF) return CDR_BAD_ITEM;
  }
  uint32_t cap = size ? *size : 0;
  if (size) *size = uint32_t(need);
  if (!dst || need > cap) return CDR_TOO_SMALL;

  auto* d = static_cast<uint8_t*>(dst);
  const bool in_place_ok = form != Form::Exchange && form != Form::Old && target != CDR_FORM_EXCHANGE;
  uintptr_t s0 = uintptr_t(src), s1 = s0 + w.used, d0 = uintptr_t(dst), d1 = d0 + need;
  if (s0 < d1 && d0 < s1 && !(in_place_ok && s0 == d0)) return CDR_SAME_BLOCK;

  if (target == CDR_FORM_EXCHANGE) return to_exchange(w, d, dstart);
  if (form == Form::Host || form == Form::Network) {
    convert_host_network(w, d, target == CDR_FORM_NETWORK);
    return CDR_OK;
  }
  to_host(w, d, at, target == CDR_FORM_NETWORK);
  return CDR_OK;
}

int CompareCdrs(const void* a, const void* b) {
  if (!a || !b) return 0;
  return equal_items(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), 1) ? 1 : 0;
}

}  // extern "C"

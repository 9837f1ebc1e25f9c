// The attribute orders: colour, line width and type, pattern, mix, pointer shape, retention,
// fonts and font slots, the colour map and the palette. Most treat an empty argument as a query
// and answer what is in force; USE, ESCAPE and LOAD draw nothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "p207.h"

namespace p207 {

using namespace graphwin;

namespace {

// Brings a message reply into item form, for the queries whose whole answer is the reply itself.
Item intItem(LRESULT v) { return IntegerScalar(Code(v)); }

// Set with one integer, or query with an empty argument; the answer is the value in force.
int setOrQuery(Frame& f, const CdrHeader* a, Item* slot, UINT set, UINT query, bool checkSet) {
  // An empty argument skips the set. Both forms end in the same query, so a successful set answers
  // with the value the window reports afterwards, not with the number passed in.
  if (a->count != 0) {
    int32_t v = 0;
    if (int rc = GetIntegerItem(a, &v)) return Answer(f, slot, rc);
    int rc = Code(Send(f, set, WPARAM(v)));
    // With checkSet, a nonzero reply to the set ends the order with that code; without it the
    // reply is dropped and the query still runs.
    if (checkSet && rc) return Answer(f, slot, rc);
  }
  Item it = intItem(Send(f, query));
  return Answer(f, slot, kDone, {it.head()});
}

void pad(char* dst, size_t n, const std::string& s) {
  // Text longer than n is cut here without notice, so callers that must refuse long names check
  // the length first.
  size_t k = std::min(s.size(), n);
  // Blank-padded, never terminated: the window reads exactly n characters.
  std::copy_n(s.data(), k, dst);
  std::fill_n(dst + k, n - k, ' ');
}

// The starting point of every font set: a blank slot, a width factor of 1 and zeros elsewhere.
// Values the argument leaves out take these defaults, not those of the font in force.
FontRecord newFont() {
  FontRecord r{};
  std::memset(r.slot, ' ', sizeof r.slot);
  r.widthFactor = 1;
  return r;
}

// Value k (1-8) of a font record.
void setFontValue(FontRecord* r, int k, double v) {
  // A double carries all eight values. The integer ones are cast here unchecked, so the caller
  // must already know that they are whole and fit 32 bits. Other positions are ignored.
  switch (k) {
    case 1: r->size = v; break;
    case 2: r->angle = v; break;
    case 3: r->halign = int32_t(v); break;
    case 4: r->valign = int32_t(v); break;
    case 5: r->zero40 = int32_t(v); break;
    case 6: r->shear = v; break;
    case 7: r->widthFactor = v; break;
    case 8: r->zero64 = int32_t(v); break;
    default: break;
  }
}

// Must name the same positions that setFontValue casts to int32_t; one missing here would reach
// that cast unchecked.
bool integerValue(int k) { return k == 3 || k == 4 || k == 5 || k == 8; }

int fontQuery(Frame& f, Item* slot) {
  FontRecord r{};
  if (int rc = Code(Send(f, WM_QUERYGRAPHICFONT, WPARAM(&r)))) return Answer(f, slot, rc);
  // The slot is blank-padded and has no terminator, so its length is given explicitly.
  Item name = CharVector(std::string(r.slot, 12));
  Item v1 = RealScalar(r.size), v2 = RealScalar(r.angle), v3 = IntegerScalar(r.halign), v4 = IntegerScalar(r.valign),
       v5 = IntegerScalar(r.zero40), v6 = RealScalar(r.shear), v7 = RealScalar(r.widthFactor),
       v8 = IntegerScalar(r.zero64), v9 = RealScalar(r.cellHeight), v10 = RealScalar(r.descent),
       v11 = RealScalar(r.charWidth), v12 = IntegerScalar(r.kind);
  // Items 0 to 8 stand in the order FontOrder reads them, so this answer can be given back as a
  // nested argument; FontOrder ignores the last four.
  Item font = Nested({name.head(), v1.head(), v2.head(), v3.head(), v4.head(), v5.head(), v6.head(), v7.head(),
                      v8.head(), v9.head(), v10.head(), v11.head(), v12.head()});
  return Answer(f, slot, kDone, {font.head()});
}

struct MapMessages {
  UINT set, query, size, entry;
  uint32_t columns;  // of a query's rows
};
// Both maps run through mapOrder and differ only in their messages and in the width of a queried
// row. An entry being set has four integers for either map.
constexpr MapMessages kColmap{WM_SETCOLMAP, WM_QUERYCOLMAP, WM_QUERYCOLMAPSIZE, WM_QUERYCOLMAPENTRY, 5};
constexpr MapMessages kPalette{WM_SETPALETTE, WM_QUERYPALETTE, WM_QUERYPALETTESIZE, WM_QUERYPALETTEENTRY, 4};

int mapOrder(Frame& f, const CdrHeader* a, Item* slot, const MapMessages& mm) {
  // An empty nested argument is kept out of the query: it falls through to the nested branch and
  // fails there with kBadLength.
  if (a->count == 0 && a->type != CDR_NESTED) {
    // The row count comes first because the query message carries no buffer length; the buffer
    // must already be large enough. A negative count is taken as 0.
    auto n = uint32_t(std::max(0, Code(Send(f, mm.size))));
    std::vector<int32_t> cells(size_t(n) * mm.columns);
    int rc = Code(Send(f, mm.query, WPARAM(cells.data())));
    if (rc) return Answer(f, slot, rc);
    Item m = IntegerMatrix(n, mm.columns, cells);
    return Answer(f, slot, kDone, {m.head()});
  }
  if (IsNumeric(a)) {
    std::vector<int32_t> v;
    if (int rc = GetIntegerVector(a, &v)) return Answer(f, slot, rc);
    if (a->rank > 2) return Answer(f, slot, kBadRank);
    if (a->rank == 0) {
      // The scalar -1 is not an index: it sends the set message with a count of -1 and no entries.
      // Any other scalar reads that one entry, answered as a one-row matrix.
      if (v[0] == -1) return Answer(f, slot, Code(Send(f, mm.set, WPARAM(-1), 0)));
      std::vector<int32_t> e(mm.columns);
      int rc = Code(Send(f, mm.entry, WPARAM(uint32_t(v[0])), LPARAM(e.data())));
      if (rc) return Answer(f, slot, rc);
      Item m = IntegerMatrix(1, mm.columns, e);
      return Answer(f, slot, kDone, {m.head()});
    }
    if (a->rank == 1) {
      // A vector is a single entry in the layout of a four-column row: the index, then three
      // components.
      if (v.size() != 4) return Answer(f, slot, kBadLength);
      return Answer(f, slot, Code(Send(f, mm.set, 1, LPARAM(v.data()))));
    }
    uint32_t n = Rows(a), c = Cols(a);
    std::vector<int32_t> entries;
    // Three columns leave out the index, and the row number from 0 takes its place: a second row
    // of 10 20 30 is sent as 1 10 20 30. Four columns carry their own indexes and go out
    // unchanged.
    if (c == 3) {
      entries.reserve(size_t(n) * 4);
      for (uint32_t k = 0; k < n; ++k)
        entries.insert(entries.end(), {int32_t(k), v[3 * k], v[3 * k + 1], v[3 * k + 2]});
    } else if (c == 4) {
      entries = v;
    } else {
      return Answer(f, slot, kBadLength);
    }
    return Answer(f, slot, Code(Send(f, mm.set, n, LPARAM(entries.data()))));
  }
  if (a->type == CDR_NESTED) {
    // The nested form pairs an index with a colour for GetColorNameRGB. Both are resolved before
    // anything is sent, so a bad colour leaves the map as it was.
    if (a->count != 2) return Answer(f, slot, kBadLength);
    int32_t index = 0;
    if (int rc = GetIntegerItem(CdrSubC(a, 0), &index)) return Answer(f, slot, rc);
    int r = 0, g = 0, b = 0;
    if (int rc = GetColorNameRGB(f.graphic, CdrSubC(a, 1), &r, &g, &b, 0)) return Answer(f, slot, rc);
    int32_t e[4] = {index, r, g, b};
    return Answer(f, slot, Code(Send(f, mm.set, 1, LPARAM(e))));
  }
  return Answer(f, slot, kBadType);
}

}  // namespace

int ColorOrder(Frame& f, const CdrHeader* a, Item* slot) {
  int32_t index = 0;
  if (a->count == 0) {
    Send(f, WM_QUERYCOLOR, WPARAM(&index));
  } else {
    int idx = 0;
    // The argument is turned into an index first, and the answer after a set is that index,
    // whatever form the colour was given in.
    if (int rc = CdrToColorIndexC(f.graphic, a, &idx, 2)) return Answer(f, slot, rc);
    if (int rc = Code(Send(f, WM_SETCOLOR, WPARAM(idx)))) return Answer(f, slot, rc);
    index = idx;
  }
  Item it = IntegerVector({index});
  return Answer(f, slot, kDone, {it.head()});
}

int LinetypeOrder(Frame& f, const CdrHeader* a, Item* slot) {
  double wt[2] = {0, 0};
  if (a->count == 0) {
    // The width travels through a pointer to a double and the type as a plain integer, which is
    // why the width uses the first element of wt both here and in the set.
    Send(f, WM_QUERYLINEWIDTH, WPARAM(&wt[0]));
    wt[1] = Code(Send(f, WM_QUERYLINETYPE));
  } else {
    if (a->rank != 1) return Answer(f, slot, kBadRank);
    if (a->count != 2) return Answer(f, slot, kBadLength);
    std::vector<double> v;
    if (int rc = GetRealVector(a, &v)) return Answer(f, slot, rc);
    // The type arrives as a double and is cast below. A fraction such as 1.5, a NaN (which never
    // equals itself) or a value outside 32 bits is refused before either message goes out, so a
    // bad type leaves the width alone too.
    if (std::floor(v[1]) != v[1] || v[1] < -2147483648.0 || v[1] > 2147483647.0) return Answer(f, slot, kBadType);
    wt[0] = v[0], wt[1] = v[1];
    Send(f, WM_SETLINEWIDTH, WPARAM(wt));
    Send(f, WM_SETLINETYPE, WPARAM(int32_t(v[1])));
  }
  Item it = RealVector({wt[0], wt[1]});
  return Answer(f, slot, kDone, {it.head()});
}

int PatternOrder(Frame& f, const CdrHeader* a, Item* slot) {
  return setOrQuery(f, a, slot, WM_SETPATTERN, WM_QUERYPATTERN, true);
}

int MixOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->count != 0) {
    int32_t v = 0;
    if (int rc = GetIntegerItem(a, &v)) return Answer(f, slot, rc);
    // Checked before the send, so a bad value leaves the mix in force. It is the one case here
    // that also prints a message besides answering a code.
    if (v < 0 || v > 3) {
      aplprintf("Mix not 0, 1, 2, or 3");
      return Answer(f, slot, kBadValue);
    }
    Send(f, WM_SETMIX, WPARAM(v));
  }
  Item it = intItem(Send(f, WM_QUERYMIX));
  return Answer(f, slot, kDone, {it.head()});
}

int CursorOrder(Frame& f, const CdrHeader* a, Item* slot) {
  // Character data can only be a query, and only as an empty vector of the one-byte type: an empty
  // vector of another character type gets kBadType. A set, unlike a query, answers its code
  // without an item.
  if (IsCharacter(a)) {
    if (a->rank != 1) return Answer(f, slot, kBadRank);
    if (a->count != 0) return Answer(f, slot, kBadLength);
    if (a->type != CDR_CHAR1) return Answer(f, slot, kBadType);
    Item it = intItem(Send(f, WM_QUERYGRAPHICCURSOR));
    return Answer(f, slot, kDone, {it.head()});
  }
  int32_t v = 0;
  int rc = GetIntegerItem(a, &v);
  if (rc == kDone) Send(f, WM_SETGRAPHICCURSOR, WPARAM(v));
  return Answer(f, slot, rc);
}

int RetainOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->count == 0) {
    Item it = intItem(Send(f, WM_QUERYRETAIN));
    return Answer(f, slot, kDone, {it.head()});
  }
  int32_t v = 0;
  int rc = GetBooleanItem(a, &v);
  // Sent only when the argument was read as a boolean; the answer to a set is the bare code, with
  // no value.
  if (rc == kDone) Send(f, WM_SETRETAIN, WPARAM(v));
  return Answer(f, slot, rc);
}

int UseOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->type == CDR_CHAR1) {
    if (a->rank != 1) return Answer(f, slot, kBadRank);
    if (a->count != 0) return Answer(f, slot, kBadLength);
    Item zero = IntegerScalar(0);
    return Answer(f, slot, kDone, {zero.head()});
  }
  int32_t v = 1;
  // Zero is the only number accepted. A value that can't be read and any other integer both give
  // kBadType, whatever code GetIntegerItem returned.
  if (GetIntegerItem(a, &v) != kDone || v != 0) return Answer(f, slot, kBadType);
  return Answer(f, slot, kDone);
}

int EscapeOrder(Frame& f, const CdrHeader*, Item* slot) { return Answer(f, slot, kIgnored); }

int FontOrder(Frame& f, const CdrHeader* a, Item* slot) {
  // This test comes before the type is looked at, so any empty argument is a query, a nested one
  // included. Past it, the first item of a nested or numeric argument exists.
  if (a->count == 0) return fontQuery(f, slot);
  if (a->rank > 1) return Answer(f, slot, kBadRank);
  FontRecord r = newFont();
  if (IsCharacter(a)) {
    std::string name;
    if (int rc = GetTextItem(a, &name)) return Answer(f, slot, rc);
    if (name.size() > 12) return Answer(f, slot, kBadLength);
    pad(r.slot, 12, name);
  } else if (a->type == CDR_NESTED) {
    const CdrHeader* first = CdrSubC(a, 0);
    if (IsCharacter(first)) {
      std::string name;
      if (int rc = GetTextItem(first, &name)) return Answer(f, slot, rc);
      if (name.empty() || name.size() > 12) return Answer(f, slot, kBadLength);
      pad(r.slot, 12, name);
    } else {
      // In place of a name the first item may be the integer 0, which selects the slot name
      // DEFAULT; other integers are refused.
      int32_t zero = 0;
      if (int rc = GetIntegerItem(first, &zero)) return Answer(f, slot, rc);
      if (zero != 0) return Answer(f, slot, kBadType);
      pad(r.slot, 12, "DEFAULT");
    }
    // Item i is font value i, since item 0 is the name. Items past the eighth are skipped without
    // an error, whereas the numeric form refuses more than nine numbers.
    for (uint32_t i = 1; i < a->count && i <= 8; ++i) {
      int k = int(i);
      double v = 0;
      if (integerValue(k)) {
        int32_t iv = 0;
        if (int rc = GetIntegerItem(CdrSubC(a, i), &iv)) return Answer(f, slot, rc);
        v = iv;
      } else if (int rc = GetRealItem(CdrSubC(a, i), &v)) {
        return Answer(f, slot, rc);
      }
      setFontValue(&r, k, v);
    }
  } else if (IsNumeric(a)) {
    if (a->count > 9) return Answer(f, slot, kBadLength);
    std::vector<double> v;
    if (int rc = GetRealVector(a, &v)) return Answer(f, slot, rc);
    // A plain numeric argument has no room for a name, so it must begin with 0. For example 0 12.5
    // asks for DEFAULT with size 12.5 and leaves the rest as newFont set it.
    if (v[0] != 0) return Answer(f, slot, kBadType);
    pad(r.slot, 12, "DEFAULT");
    for (size_t k = 1; k < v.size(); ++k) {
      // Numbers come as doubles here, so the integer positions need their own test before
      // setFontValue casts them. An infinity passes the floor comparison and is stopped by the
      // range.
      if (integerValue(int(k)) && (std::floor(v[k]) != v[k] || !(v[k] >= -2147483648.0 && v[k] <= 2147483647.0)))
        return Answer(f, slot, kBadType);
      setFontValue(&r, int(k), v[k]);
    }
  } else {
    return Answer(f, slot, kBadType);
  }
  return Answer(f, slot, Code(Send(f, WM_SETGRAPHICFONT, WPARAM(&r))));
}

int FontdefOrder(Frame& f, const CdrHeader* a, Item* slot) {
  // As with the maps, an empty nested argument is not a query; it goes on to the checks below and
  // fails on its length.
  if (a->count == 0 && a->type != CDR_NESTED) {
    int32_t n = 0;
    const FontTableEntry* table = nullptr;
    // The window fills in a count and a pointer to its table. The rows are copied out into three
    // character matrices with one row per font, and the table is not freed here.
    Send(f, WM_QUERYFONTDEF, WPARAM(&n), LPARAM(&table));
    auto rows = uint32_t(std::max(n, 0));
    std::vector<uint8_t> marks(size_t(rows) * 2), names(size_t(rows) * 12), defs(size_t(rows) * 128);
    for (uint32_t i = 0; i < rows && table; ++i) {
      // A zero byte would show up as a control character in the answer, so an unset mark becomes a
      // blank.
      marks[2 * i] = uint8_t(table[i].current ? table[i].current : ' ');
      marks[2 * i + 1] = uint8_t(table[i].kind ? table[i].kind : ' ');
      std::memcpy(&names[12 * size_t(i)], table[i].slot, 12);
      std::memcpy(&defs[128 * size_t(i)], table[i].definition, 128);
    }
    Item m1 = CharMatrix(rows, 2, marks.data()), m2 = CharMatrix(rows, 12, names.data()),
         m3 = CharMatrix(rows, 128, defs.data());
    Item all = Nested({m1.head(), m2.head(), m3.head()});
    return Answer(f, slot, kDone, {all.head()});
  }
  if (a->type != CDR_NESTED) return Answer(f, slot, kBadType);
  if (a->rank != 1) return Answer(f, slot, kBadRank);
  if (a->count != 2) return Answer(f, slot, kBadLength);
  const CdrHeader* name = CdrSubC(a, 0);
  const CdrHeader* def = CdrSubC(a, 1);
  if (name->type != CDR_CHAR1) return Answer(f, slot, kBadType);
  if (name->rank > 1) return Answer(f, slot, kBadRank);
  if (name->count < 1 || name->count > 12) return Answer(f, slot, kBadLength);
  char slotName[12];
  // The name is built from the data pointer and the count, as array data need not end in a zero
  // byte, and is then padded to the full 12 characters.
  pad(slotName, 12, std::string(static_cast<const char*>(CdrDataC(name)), name->count));
  if (def->type == CDR_CHAR1) {
    if (def->rank > 1) return Answer(f, slot, kBadRank);
    if (def->count < 1 || def->count > 128) return Answer(f, slot, kBadLength);
    char text[128];
    pad(text, 128, std::string(static_cast<const char*>(CdrDataC(def)), def->count));
    return Answer(f, slot, Code(Send(f, WM_SETFONTDEF, WPARAM(slotName), LPARAM(text))));
  }
  int32_t v = 0;
  if (int rc = GetIntegerItem(def, &v)) return Answer(f, slot, rc);
  // A numeric second item has one legal value, -1, which resets the slot instead of defining it.
  if (v != -1) return Answer(f, slot, kBadType);
  return Answer(f, slot, Code(Send(f, WM_RESETFONTDEF, WPARAM(slotName))));
}

int ColmapOrder(Frame& f, const CdrHeader* a, Item* slot) { return mapOrder(f, a, slot, kColmap); }
int PaletteOrder(Frame& f, const CdrHeader* a, Item* slot) { return mapOrder(f, a, slot, kPalette); }

}  // namespace p207

// The object editor's readers and builders: which names may be edited, the fetch and save
// requests, and what a fetch or save answer means. Pure: each answer is validated as a whole
// (CdrValidate) before any item of it is read, and every refusal is a text, never a fault.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <kalo/cdr.h>
#include <kalo/charcodes.h>

#include "editors.h"
#include "sessdebug.h"
#include "session.h"

namespace proc120 {

namespace {

// Limits readObject sets on a fetched value: a line count or line width of exactly 128000 still
// passes, one more is refused.
constexpr uint32_t kMaxLines = 128000, kMaxColumns = 128000;
// Codes BuildSaveRequest puts into its first item: a variable goes out as the pair 4 2, a function
// or operator as 4 4.
constexpr int32_t kRequestObject = 4, kSaveVariable = 2, kSaveDefinition = 4;

// Copies bytes because a position inside a string promises no alignment for a uint32_t. The string
// must already reach at + 4, since nothing here grows it.
void put32(std::string& s, size_t at, uint32_t v) { memcpy(&s[at], &v, 4); }

// Letters that may stand in a name besides A-Z and a-z.
constexpr std::u16string_view kNameLetters = u"ÄÅÇÌÑÖÜßàáâäåçèéêëìíîïñòóôöøùúûü∆⍙";

bool nameStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || kNameLetters.find(c) != std::u16string_view::npos;
}
// Digits, the underscore and the overbar may continue a name but not start one; NameAt relies on
// this difference to drop digits in front of a name.
bool nameChar(char16_t c) { return nameStart(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == u'¯'; }

// Characters start..start+n-1 of a character item (all of them without a count) as UTF-16.
std::u16string wideOf(const CdrHeader* item, size_t start = 0, size_t n = SIZE_MAX) {
  // The default count is cut down to what follows start. start must not exceed the item's count,
  // or the unsigned difference wraps round.
  n = std::min(n, size_t(item->count) - start);
  std::u16string out;
  if (item->type == CDR_CHAR1) {
    out.resize(n);
    if (n) C1toC2(static_cast<const uint8_t*>(CdrDataC(item)) + start, reinterpret_cast<uint16_t*>(out.data()), n);
  } else {
    // Every item that is not CDR_CHAR1 is read here as four-byte units, so callers test isChar
    // first.
    const auto* c = static_cast<const uint32_t*>(CdrDataC(item)) + start;
    for (size_t i = 0; i < n; ++i) {
      uint32_t u = c[i];
      // Above U+FFFF one character becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
      // high bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
      if (u >= 0x10000 && u <= 0x10FFFF) {
        u -= 0x10000;
        out += char16_t(0xD800 + (u >> 10));
        out += char16_t(0xDC00 + (u & 0x3FF));
      } else {
        uint16_t w = 0;
        C4toC2(&u, &w, 1, 0);
        out += char16_t(w);
      }
    }
  }
  return out;
}

bool isChar(const CdrHeader* item) { return item->type == CDR_CHAR1 || item->type == CDR_CHAR4; }

// The characters of UTF-16 text: a surrogate pair is one character above U+FFFF, as the
// interpreter holds it.
std::u32string characters(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Only a high half directly followed by a low half is joined: 0xD83D 0xDE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. A half standing alone stays a character of its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    out += c;
  }
  return out;
}

// One character item of rank 0 or 1, one-byte when every character has a one-byte code.
std::string charItem(std::u16string_view text, int rank = 1) {
  std::u32string chars = characters(text);
  std::string c1(text.size(), '\0');
  // Equal sizes mean no surrogate pair was joined, so units and characters match one to one before
  // C2toC1 is tried. Empty text counts as narrow without a call.
  bool narrow = chars.size() == text.size() &&
                (text.empty() || C2toC1(reinterpret_cast<const uint16_t*>(text.data()),
                                        reinterpret_cast<uint8_t*>(c1.data()), text.size(), 1) == 0);
  // A scalar's data follows the 16-byte header directly; a vector has its length at 16 and its
  // data from 20. Three one-byte characters as a vector thus need 20 + 3 = 23 bytes before
  // round16.
  uint32_t width = narrow ? 1 : 4, at = rank == 0 ? 16 : 20;
  std::string v(round16(uint32_t(at + chars.size() * width)), '\0');
  CdrPutHeader(v.data(), uint32_t(v.size()), uint32_t(chars.size()), narrow ? CDR_CHAR1 : CDR_CHAR4, rank);
  if (rank == 1) put32(v, 16, uint32_t(chars.size()));
  if (narrow) {
    if (!c1.empty()) memcpy(&v[at], c1.data(), c1.size());
  } else {
    // Empty text is always narrow, so at least one character is copied here.
    memcpy(&v[at], chars.data(), 4 * chars.size());
  }
  return v;
}

// Builds an integer vector: header, length at 16, values from 20. Two values take 20 + 8 = 28
// bytes before round16.
std::string intItem(std::initializer_list<int32_t> values) {
  std::vector<int32_t> v(values);
  std::string item(round16(uint32_t(20 + 4 * v.size())), '\0');
  CdrPutHeader(item.data(), uint32_t(item.size()), uint32_t(v.size()), CDR_INT, 1);
  put32(item, 16, uint32_t(v.size()));
  memcpy(&item[20], v.data(), 4 * v.size());
  return item;
}

}  // namespace

// Joins finished items into one nested vector. Each item is copied whole with its own header, and
// a nested item keeps working because its offsets count from its own start.
std::string NestedCdr(const std::vector<std::string>& items) {
  std::string v(round16(uint32_t(20 + 4 * items.size())), '\0');
  // The total size is not known yet, so the header gets 0 here and the real size is put at byte 4
  // once all items are appended.
  CdrPutHeader(v.data(), 0, uint32_t(items.size()), CDR_NESTED, 1);
  put32(v, 16, uint32_t(items.size()));
  for (size_t k = 0; k < items.size(); ++k) {
    // The offset must be noted before the append, while the size of v is still the place where
    // item k will start.
    put32(v, 20 + 4 * k, uint32_t(v.size()));
    v += items[k];
  }
  put32(v, 4, uint32_t(v.size()));
  return v;
}

namespace {

// A character matrix of the lines, blank-filled to the longest.
std::string matrixItem(const std::vector<std::u16string>& lines) {
  // Widths count characters: a pair of surrogates is one column.
  size_t width = 0;
  for (const std::u16string& l : lines) width = std::max(width, characters(l).size());
  std::u16string all;
  for (const std::u16string& l : lines) {
    all += l;
    // The fill is counted in characters, as the width is. Counting UTF-16 units would leave a row
    // with a surrogate pair one column short and shift every row after it.
    all.append(width - characters(l).size(), u' ');
  }
  // All rows go through charItem as one text, so the matrix has a single element width: one
  // character without a one-byte code makes every element four bytes wide.
  std::string flat = charItem(all);
  const auto* h = reinterpret_cast<const CdrHeader*>(flat.data());
  uint32_t unit = h->type == CDR_CHAR1 ? 1 : 4, count = h->count;
  // Two dimensions, rows at 16 and columns at 20, move the data to 24; in the flat vector it
  // starts at 20. No lines give a 0 by 0 matrix, one empty line a 1 by 0 matrix.
  std::string v(round16(uint32_t(24 + count * unit)), '\0');
  CdrPutHeader(v.data(), uint32_t(v.size()), count, h->type, 2);
  put32(v, 16, uint32_t(lines.size()));
  put32(v, 20, uint32_t(width));
  if (count) memcpy(&v[24], &flat[20], count * unit);
  return v;
}

// Splits text at its line ends (CR LF, LF or CR); the first of them goes to *lineEnd.
std::vector<std::u16string> splitLines(const std::u16string& text, std::u16string* lineEnd) {
  // Starting with one line means empty text yields one empty line, and text closed by a line end
  // yields an empty last line.
  std::vector<std::u16string> out(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      bool pair = c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
      // The list has a single entry only until the first line end is met, so later ends of another
      // kind do not replace the first. Without any line end *lineEnd is left as it was.
      if (out.size() == 1) *lineEnd = pair ? u"\r\n" : std::u16string(1, c);
      if (pair) ++i;
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

EditorContent fail(std::u16string text, bool system = false) {
  EditorContent c;
  c.error = std::move(text);
  c.systemError = system;
  return c;
}

std::u16string u16(std::string_view s) { return Widen1(s); }

// The object of a fetch answer (code 0) for a variable, function or operator.
EditorContent readObject(const CdrHeader* obj, int32_t cls) {
  // Classes 3 and 4 are definitions. For them an object without rows or items is reported as
  // locked, while an empty variable opens normally.
  bool definition = cls == 3 || cls == 4;
  EditorContent c;
  c.nameClass = cls;
  c.kind = EditorKind::kText;
  if (obj->type > CDR_NESTED) return fail(u"Domain Error");
  if (isChar(obj) && obj->rank == 2) {
    const uint32_t* dims = CdrDimsC(obj);
    if (dims[1] > kMaxColumns) return fail(u"Defn Error - Object too large");
    if (dims[0] == 0) {
      if (definition) return fail(u"Defn Error - Object is locked");
    } else {
      // Row by row: a character above U+FFFF is two units of UTF-16 but one column.
      size_t w = dims[1];
      for (uint32_t r = 0; r < dims[0]; ++r) {
        std::u16string row = wideOf(obj, r * w, w);
        // For an all-blank row the search gives npos, and npos + 1 is 0, so the whole row is
        // erased. Variables keep trailing blanks because these belong to the value.
        if (definition) row.erase(row.find_last_not_of(u' ') + 1);
        c.lines.push_back(std::move(row));
      }
    }
    // Variable types set here: 0 for a character matrix, 2 for a scalar or vector split at its
    // line ends, 3 for a nested list of lines. BuildSaveRequest picks the shape to write by the
    // same numbers.
    if (!definition) c.variableType = 0;
    return c;
  }
  if (isChar(obj) && obj->rank > 2) return fail(u"Rank Error - Array is not rank 1 or 2");
  if (isChar(obj)) {
    if (obj->count > kMaxLines * kMaxColumns) return fail(u"Defn Error - Object too large");
    c.lines = splitLines(wideOf(obj), &c.form.lineEnd);
    if (c.lines.size() > kMaxLines) return fail(u"Defn Error - Object too large");
    for (const std::u16string& l : c.lines)
      if (l.size() > kMaxColumns) return fail(u"Defn Error - Object too large");
    if (!definition) {
      c.variableType = 2;
      // One flag for the whole text: whether it was a scalar. BuildSaveRequest consults it only
      // when a single line is saved.
      c.form.scalar.assign(1, obj->rank == 0);
    }
    return c;
  }
  if (obj->type == CDR_NESTED && obj->rank <= 1) {
    if (obj->count > kMaxLines) return fail(u"Length Error - Object has too many elements");
    if (definition && obj->count == 0) return fail(u"Defn Error - Object is locked");
    for (uint32_t i = 0; i < obj->count; ++i) {
      const CdrHeader* item = CdrSubC(obj, i);
      if (item->rank > 1) return fail(u"Rank Error - Array element is not rank 1 or 2");
      if (item->count > kMaxColumns) return fail(u"Length Error - Array element is too long");
      // wideOf would read numbers as characters, so the type is settled before the item's text is
      // taken.
      if (!isChar(item)) return fail(u"Domain Error");
      c.lines.push_back(wideOf(item));
      // Kept in step with c.lines, one flag for each item, so that a one-character scalar is not
      // saved back as a vector of length 1.
      c.form.scalar.push_back(item->rank == 0);
    }
    if (!definition) c.variableType = 3;
    return c;
  }
  // What is left is numeric or nested. A matrix of it opens as a grid without its values being
  // read here; a numeric scalar or vector, or a higher rank, ends in the Rank Error below.
  if (obj->rank == 2) {
    c.kind = EditorKind::kGrid;
    return c;
  }
  return fail(u"Rank Error");
}

EditorContent readVariable(const CdrHeader* obj) {
  EditorContent c = readObject(obj, 2);
  c.form.variableType = c.variableType;
  // The object's bytes are copied whole so that BuildSaveRequest can send back exactly what was
  // fetched if no line changed.
  c.form.object.assign(reinterpret_cast<const char*>(obj), obj->size);
  c.form.lines = c.lines;
  return c;
}

}  // namespace

std::u16string EditNameRefusal(std::u16string_view name) {
  if (!name.empty() && name[0] == u'⎕') return u"System names can not be edited.";
  // The third character must be able to stand in a name: S∆FOO is refused, while S∆ alone passes.
  if (name.size() > 2 && (name[0] == u'S' || name[0] == u'T') && name[1] == u'∆' && nameChar(name[2]))
    return u"Trace and stop vectors can not be edited.";
  return u"";
}

std::u16string NameAt(std::u16string_view line, int32_t column) {
  // Signed 64-bit positions let the scans step to -1 and be told no, instead of wrapping round.
  auto in = [&](int64_t i) {
    return i >= 0 && size_t(i) < line.size() && (nameChar(line[size_t(i)]) || line[size_t(i)] == u'⎕');
  };
  int64_t at = column;
  if (!in(at)) at -= 1;  // just after the name
  if (!in(at)) return u"";
  int64_t a = at, b = at + 1;
  while (in(a - 1) && line[size_t(a)] != u'⎕') --a;
  while (in(b) && line[size_t(b)] != u'⎕') ++b;
  std::u16string name(line.substr(size_t(a), size_t(b - a)));
  // A name starts with a letter (or ⎕): digits before it belong to a number.
  size_t first = 0;
  while (first < name.size() && !nameStart(name[first]) && name[first] != u'⎕') ++first;
  // With X←12AB the scan finds 12AB and returns AB; a plain number such as 123 has no starting
  // letter and returns an empty name.
  return name.substr(first);
}

EditorContent ReadFetchAnswer(const std::string& bytes, std::u16string_view name, int32_t newClass,
                              int32_t newVariableType) {
  // The size test comes first so that a header is there to read, then the validation covers the
  // whole answer. Only the host form is accepted, since the items are read in place.
  int form = -1;
  if (bytes.size() < sizeof(CdrHeader) || CdrValidate(bytes.data(), bytes.size(), &form) != CDR_OK ||
      form != CDR_FORM_HOST)
    return fail(u"System Error", true);
  const auto* v = reinterpret_cast<const CdrHeader*>(bytes.data());
  if (v->type != CDR_NESTED || v->rank != 1 || v->count != 2) return fail(u"System Error", true);
  Answer a;
  if (!ReadAnswer(bytes, &a) || !a.result) return fail(u"System Error", true);
  // The first number sorts the answers. With 0 the second is the name's class, and only classes 2,
  // 3 and 4 carry an object that is read.
  switch (a.cls) {
    case 0:
      switch (a.reason) {
        case 0: return fail(u"Defn Error - Name has no value");
        case 1: return fail(u"Defn Error - Name is a label");
        case -1: return fail(u"Defn Error - Invalid name");
        case 2: return readVariable(a.result);
        case 3:
        case 4: return readObject(a.result, a.reason);
        default: return fail(u"Defn Error - Unsupported name class");
      }
    case 1: return fail(u16(LimitText(a.reason)), true);
    case 2: return fail(u"Defn Error - Object is external");
    case 3: {
      EditorContent c;
      c.isNew = true;
      // Any requested class other than 3 or 4 opens as a new variable.
      c.nameClass = newClass == 3 || newClass == 4 ? newClass : 2;
      c.kind = EditorKind::kText;
      if (c.nameClass == 2) {
        c.variableType = newVariableType;
        // Type 1 opens as a dialog, 4 and 5 as a grid, while 0, 2 and 3 stay text; any other
        // number is turned into type 0.
        if (newVariableType == 1) c.kind = EditorKind::kDialog;
        else if (newVariableType == 4 || newVariableType == 5) c.kind = EditorKind::kGrid;
        else if (newVariableType != 0 && newVariableType != 2 && newVariableType != 3) c.variableType = 0;
      } else {
        std::u16string n(name);
        // A new definition starts with its name as first line, in parentheses for class 4: FOO
        // becomes (FOO).
        c.lines.push_back(c.nameClass == 4 ? u"(" + n + u")" : n);
      }
      return c;
    }
    default: {
      std::string t = "System Error - Event Type: " + std::to_string(a.cls) + " " + std::to_string(a.reason);
      return fail(u16(t), true);
    }
  }
}

// Rebuilds from a kept object the form that its fetch gave, running the same checks and the same
// reader. Bytes that do not validate give an empty form, with which a save counts as changed.
TextForm ReadTextForm(const std::string& object) {
  int form = -1;
  if (object.size() < sizeof(CdrHeader) || CdrValidate(object.data(), object.size(), &form) != CDR_OK ||
      form != CDR_FORM_HOST)
    return {};
  return readVariable(reinterpret_cast<const CdrHeader*>(object.data())).form;
}

std::string BuildSaveRequest(int32_t nameClass, int32_t variableType, std::u16string_view name,
                             const std::vector<std::u16string>& lines, const TextForm* form) {
  bool definition = nameClass == 3 || nameClass == 4;
  // From here on a form means a variable being saved in the type it was opened in; after a change
  // of type its ranks and line end no longer apply.
  if (form && (definition || form->variableType != variableType)) form = nullptr;
  // A line read back as it was opened keeps the rank it had.
  auto rankOf = [&](size_t i) {
    // Lines are matched by position. A line inserted at the top shifts the rest, and a shifted
    // line that no longer equals the old one at its index is sent as a vector.
    bool same = form && i < form->lines.size() && i < form->scalar.size() && form->lines[i] == lines[i];
    return same && form->scalar[i] ? 0 : 1;
  };
  // An empty value opens as no line and reads back as one empty line.
  bool blank = lines.empty() || (lines.size() == 1 && lines[0].empty());
  bool unchanged = form && !form->object.empty() && (lines == form->lines || (blank && form->lines.empty()));
  std::string value;
  if (unchanged) {
    // Sends the fetched bytes again, which keeps shape details the lines cannot show, such as the
    // column count of a matrix without rows.
    value = form->object;
  } else if (!definition && variableType == 0) {
    value = matrixItem(lines);
  } else if (!definition && variableType == 2) {
    std::u16string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Joins with the line end first found when the text was opened, so a value held with LF is
      // not turned into CR LF. Without a form CR LF is used.
      if (i) joined += form ? form->lineEnd : u"\r\n";
      joined += lines[i];
    }
    value = charItem(joined, lines.size() == 1 ? rankOf(0) : 1);
  } else {
    std::vector<std::string> items;
    items.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) items.push_back(charItem(lines[i], definition ? 1 : rankOf(i)));
    // An empty list still gets one empty vector as its item, so the value sent never has zero
    // items.
    if (items.empty()) items.push_back(charItem(u""));
    value = NestedCdr(items);
  }
  // A definition goes out with an empty name item; only a variable's name is put there.
  std::string c1 = Narrow1(definition ? std::u16string_view() : name);
  std::string nameItem(round16(uint32_t(20 + c1.size())), '\0');
  CdrPutHeader(nameItem.data(), uint32_t(nameItem.size()), uint32_t(c1.size()), CDR_CHAR1, 1);
  put32(nameItem, 16, uint32_t(c1.size()));
  if (!c1.empty()) memcpy(&nameItem[20], c1.data(), c1.size());
  // The order is fixed: the integer pair, the name, the value. Three offsets end at 20 + 12 = 32,
  // ahead of the first item.
  return NestedCdr({intItem({kRequestObject, definition ? kSaveDefinition : kSaveVariable}), nameItem, value});
}

SaveOutcome ReadSaveAnswer(const std::string& bytes, bool definition) {
  SaveOutcome o;
  // Set first so that an unreadable answer, or an outcome not recognised below, returns this text
  // with the default code.
  o.text = u"System Error";
  Answer a;
  if (!ReadAnswer(bytes, &a)) return o;
  if (a.cls == 0) {
    // Reason 2 is a save that succeeded with a warning, so it also gets code 0 and may carry the
    // saved name.
    if (a.reason == 0 || a.reason == 2) {
      o.rc = 0;
      o.text = a.reason == 0 ? u"Object saved" : u"Object saved, SI Warning";
      if (a.result && isChar(a.result) && a.result->rank <= 1) o.savedName = wideOf(a.result);
    }
    return o;
  }
  if (a.cls == 1) {
    if (a.reason == 3) o.text = u"WS Full - Workspace Full";
    else if (a.reason == 5) o.text = u"System Limit - Resource unavailable";
    else if (a.reason == 9) o.text = u"Defn Error - Unable to save object";
    // The three reasons with a text of their own give -1; every other reason gives -2 and keeps
    // the general text.
    o.rc = a.reason == 3 || a.reason == 5 || a.reason == 9 ? -1 : -2;
    return o;
  }
  // A definition the interpreter could not fix comes back as its syntax or definition event.
  if (definition && (a.cls == 2 || a.cls == 5)) {
    o.rc = -1;
    o.text = u"Defn Error - Unable to save object";
  }
  return o;
}

}  // namespace proc120

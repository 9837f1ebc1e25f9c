// What a watch window shows after one refresh: the status parts and the text, built from the
// interpreter's answers (a name's class, value, fix time, syntax and execution properties, or an
// expression's result) and a variable formatted by DISPLAY. Nothing is kept between refreshes:
// each asks the interpreter anew.
#include <algorithm>
#include <cstdio>

#include "tools.h"

namespace proc120 {

namespace {

// Fills a WatchView for one refresh: parts takes the labels and values of the status, lines takes
// the text. An expression needs a single request, while a name is first asked for its class,
// processor and shared flag, which decide whether a value is fetched and who finishes the view.
// showValue lays out a result or a plain variable; showDefinition sends three further requests for
// a function or operator. A false return means an answer was missing or unusable, but an error
// reported for an expression is shown as text and returns true.
std::u16string number(long long n) { return Widen1(std::to_string(n)); }

// Appends to lines without clearing them. A line feed at the end adds no blank line: "a\n" is cut
// into "a" and "", and the empty last piece is dropped, while blank lines in the middle stay.
void split(const std::u16string& text, std::vector<std::u16string>* lines) {
  size_t at = 0;
  for (;;) {
    size_t nl = text.find(u'\n', at);
    lines->push_back(text.substr(at, nl == std::u16string::npos ? std::u16string::npos : nl - at));
    if (nl == std::u16string::npos) break;
    at = nl + 1;
  }
  if (!lines->empty() && lines->back().empty()) lines->pop_back();
}

// Step 5 for a value: its shape in the status and its DISPLAY form in the text.
void showValue(const CdrHeader* value, const ValueFormatter& format, WatchView* v) {
  v->parts[2] = u"Type:";
  v->parts[3] = TypeName(value->type);
  v->parts[4] = u"\u00D7/\u2374:";  // ×/⍴
  v->parts[5] = number(value->count);
  v->parts[6] = u"\u2374\u2374:";  // ⍴⍴
  v->parts[7] = number(value->rank);
  v->parts[8] = u"\u2374:";
  std::u16string shape;
  // A scalar leaves the shape blank, a vector shows its count, and higher ranks list each
  // dimension, so a 3 by 4 matrix gives "3 4 ".
  if (value->rank == 1) shape = number(value->count) + u" ";
  for (uint32_t k = 0; value->rank > 1 && k < value->rank; ++k) shape += number(CdrDimsC(value)[k]) + u" ";
  std::u16string first, second;
  // An unset formatter gives no result and two blank lines. Otherwise first and second can carry
  // its message, shown when there are no rows.
  std::optional<std::string> shown = format ? format(ItemBytes(value), &first, &second) : std::nullopt;
  std::optional<std::vector<std::u16string>> rows;
  int form = -1;
  // The formatter's bytes are read through a CdrHeader pointer only after they validate in host
  // form.
  if (shown && CdrValidate(shown->data(), shown->size(), &form) == CDR_OK && form == CDR_FORM_HOST)
    rows = CharacterRows(reinterpret_cast<const CdrHeader*>(shown->data()));
  else if (shown && first.empty()) first = u"System Error", second = u"The formatted value is not a character array";
  if (!rows) {
    v->lines = {first, second};
  } else {
    bool cut = false;
    for (std::u16string& r : *rows)
      if (r.size() > kWatchMaxColumns) r.resize(kWatchMaxColumns), cut = true;
    if (cut) shape += u" (Truncated)";
    v->lines = std::move(*rows);
  }
  v->parts[9] = shape;
}

// Step 5 for a function or operator: three more requests.
bool showDefinition(RequestLink& link, std::u16string_view name, int32_t cls, int32_t processor, WatchView* v) {
  // The integers are returned in a vector of their own, so they outlast the answer bytes held in
  // a. A failed request and an unreadable answer both come back as nullopt.
  auto ask = [&](int32_t sub) -> std::optional<std::vector<int32_t>> {
    auto a = SessionRequest(link, 3, sub, name, true);
    Answer ans;
    if (!a || !ReadAnswer(*a, &ans)) return std::nullopt;
    return IntegerItems(ans.result);
  };
  auto stamp = ask(3);
  // The length is checked here because FixDate and FixTime get a bare pointer. All three requests
  // finish before the definition is written, so a failure leaves none of it half filled.
  if (!stamp || stamp->size() < 7) return false;
  auto syntax = ask(6);
  if (!syntax || syntax->size() < 3) return false;
  auto props = ask(7);
  if (!props || props->size() < 4) return false;
  bool op = cls == 4, external = processor != 0;
  v->parts[1] = op ? u"Operator" : u"Function";
  v->parts[2] = u"Type:";
  v->parts[3] = external ? u"External" : u"Defined";
  auto yes = [](bool b) { return std::u16string(b ? u"Yes" : u"No"); };
  std::u16string text = u"Name:      " + std::u16string(name) + u"\nClass:     " + (external ? u"External " : u"") +
                        (op ? u"Operator" : u"Function") + u"\n";
  if (external) text += u"Processor: " + number(processor) + u"\n";
  text += u"Arguments: " + number((*syntax)[1]) + u"\n";
  if (op) text += u"Operands: " + number((*syntax)[2]) + u"\n";
  text += u"Result:    " + yes((*syntax)[0] != 0) + u"\n";
  text += u"Fix time:  " + FixDate(stamp->data()) + u" " + FixTime(stamp->data()) + u"\n";
  text += u"Execution properties:\n";
  // The first two properties count as yes when 0, the last two only when exactly 1.
  text += u"   Can be displayed:      " + yes((*props)[0] == 0) + u"\n";
  text += u"   Can be suspended:      " + yes((*props)[1] == 0) + u"\n";
  text += u"   Ignores attentions:    " + yes((*props)[2] == 1) + u"\n";
  text += u"   Reflects Domain Error: " + yes((*props)[3] == 1);
  split(text, &v->lines);
  return true;
}

std::u16string trimmed(std::u16string_view s) {
  size_t a = s.find_first_not_of(u' ');
  if (a == std::u16string_view::npos) return {};
  return std::u16string(s.substr(a, s.find_last_not_of(u' ') - a + 1));
}

}  // namespace

bool BuildWatchView(RequestLink& link, std::u16string_view text, bool expression, const ValueFormatter& format,
                    WatchView* v) {
  *v = WatchView{};
  v->parts[0] = u"Class:";
  if (expression) {
    v->parts[1] = u"Expression";
    v->parts[2] = u"Type:";
    auto a = SessionRequest(link, 5, 0, text, false);
    // Set before the answer is checked, so an expression that fails here returns false with
    // emptied already true; a name sets it only once its first answers have been read.
    v->emptied = true;
    Answer ans;
    if (!a || !ReadAnswer(*a, &ans)) return false;
    if (ans.cls == 0 && ans.reason == 0 && ans.result) {
      showValue(ans.result, format, v);
    } else if (ans.cls == 3 && ans.reason == 2) {
      v->parts[3] = u"No Result";
    } else {
      v->parts[3] = u"Error";
      v->parts[4] = u"Message:";
      auto rows = CharacterRows(ans.result);
      // A scalar or vector message shows its first row. Anything else falls back to the two codes,
      // so class 5 with reason 4 reads "Event Type: 5 4".
      if (rows && ans.result->rank <= 1 && !(*rows)[0].empty()) v->lines = {(*rows)[0]};
      else v->lines = {u"Event Type: " + number(ans.cls) + u" " + number(ans.reason)};
    }
    return true;
  }
  // A name is watched without the blanks typed around it.
  std::u16string name = trimmed(text);
  auto q = SessionRequest(link, 3, 8, name, true);
  Answer ans;
  if (!q || !ReadAnswer(*q, &ans)) return false;
  auto info = IntegerItems(ans.result);
  if (!info || info->size() < 3) return false;
  int32_t cls = (*info)[0], processor = (*info)[1];
  bool shared = (*info)[2] != 0;
  // Declared outside the branch so the answer's bytes are still alive when showValue reads
  // ans.result below.
  std::optional<std::string> value;
  if (cls == 2 && !processor && !shared) {
    value = SessionRequest(link, 4, 1, name, true);
    if (!value || !ReadAnswer(*value, &ans) || !ans.result) return false;
  }
  v->emptied = true;
  switch (cls) {
    case 0: v->parts[1] = u"Name has no value"; return true;
    case 1:
      v->parts[1] = u"Label";
      split(u"Name:  " + name + u"\nClass: Label", &v->lines);
      return true;
    case -1: v->parts[1] = u"Invalid name"; return true;
    case 2:
      v->parts[1] = u"Variable";
      // The processor is tested first, so an external variable that is also shared shows as
      // External.
      if (processor) {
        v->parts[2] = u"Type:";
        v->parts[3] = u"External";
        v->parts[4] = u"Processor:";
        v->parts[5] = number(processor);
        split(u"Name:      " + name + u"\nClass:     Variable\nProcessor: " + number(processor), &v->lines);
      } else if (shared) {
        v->parts[2] = u"Type:";
        v->parts[3] = u"Shared";
        split(u"Name:  " + name + u"\nClass: Variable\nType:  Shared", &v->lines);
      } else {
        showValue(ans.result, format, v);
      }
      return true;
    case 3:
    case 4: return showDefinition(link, name, cls, processor, v);
    default: v->parts[1] = u"Unsupported name class"; return true;
  }
}

}  // namespace proc120

// Copy as text and HTML: one walk over the lines to be copied writes either the plain text or an
// HTML document in the window's font and colours, with a span for each run of one colour class
// (the classes painting uses). The copy puts both on the clipboard; other X clients read the
// document as "text/html".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <kalo/lexp.h>
#include <kalo/mle.h>
#include <kalo/utf8.h>

namespace textwin {

namespace {

// Names of the colour entries as the style sheet's comments give them.
const char16_t* const kTokenNames[] = {
    nullptr,       u"Text",     u"Numbers", u"Names",  u"System names",       u"Primitives",
    u"Separators", u"Comments", u"Invalid", u"Locals", u"Local system names", u"Labels",
    u"Errors",     u"Addresses"};
const char16_t* const kLogNames[] = {nullptr, u"Output", u"Input", u"Prompt", u"Error", u"Trace", u"Stop"};

struct RenderState {
  bool lineWritten = false;
  int cls = 0;
  bool force = false;
};

void put(std::u16string& out, const char* ascii) {
  for (; *ascii; ++ascii) out += char16_t(uint8_t(*ascii));
}
void putNumber(std::u16string& out, long v) { put(out, std::to_string(v).c_str()); }

void SwitchHtmlClass(bool& force, int cls, std::u16string& out, int& current) {
  if (cls != current || force) {
    put(out, "</SPAN><SPAN class=forecolor");
    putNumber(out, cls);
    put(out, ">");
  }
  current = cls;
  force = false;
}

void escaped(std::u16string& out, char16_t c) {
  if (c <= 0x20) put(out, "&nbsp;");
  else if (c == u'<') put(out, "&lt;");
  else if (c == u'>') put(out, "&gt;");
  else out += c;
}

// The colour class of each character of a line, as painting gives it.
std::vector<int> classesOf(Mle& m, int32_t line, const std::u16string& t, const LexpNameList& header,
                           const LexpNameList& labels) {
  const Line& entry = m.store.At(line);
  const size_t n = t.size();
  std::vector<int> out(n, entry.cls + 1);
  if (m.coloring && n) {
    std::vector<uint16_t> cls(n, 0);
    int openQuote =
        LexpTokenizeWith(reinterpret_cast<const uint16_t*>(t.data()), int(n), cls.data(), 4, header, labels, 0);
    MarkBracketErrors(t, cls.data(), openQuote);
    for (size_t i = 0; i < n; ++i) out[i] = cls[i];
  } else if (m.store.SessionLog() && entry.splitColumn > 0) {
    for (size_t i = std::min(n, size_t(entry.splitColumn)); i < n; ++i) out[i] = entry.splitClass + 1;
  }
  return out;
}

void RenderHtmlLine(Mle& m, int32_t line, std::u16string& out, bool html, RenderState& st, size_t first, size_t count,
                    const LexpNameList& header, const LexpNameList& labels) {
  std::u16string t = m.store.LineText(line);
  size_t end = first >= t.size() ? t.size() : first + std::min(count, t.size() - first);
  first = std::min(first, end);
  if (!html) {
    for (size_t i = first; i < end; ++i) out += t[i] ? t[i] : u' ';
    return;
  }
  std::vector<int> cls = classesOf(m, line, t, header, labels);
  const Line& entry = m.store.At(line);
  auto lineBreak = [&] {
    if (st.lineWritten) put(out, "<BR>\n");
    st.lineWritten = true;
  };
  if (!m.coloring) {
    // The class goes before the line break, as it does for a whole line of one class.
    int at = first < end ? cls[first] : entry.cls + 1;
    SwitchHtmlClass(st.force, at, out, st.cls);
    lineBreak();
    for (size_t i = first; i < end; ++i) {
      SwitchHtmlClass(st.force, cls[i], out, st.cls);
      escaped(out, t[i]);
    }
    return;
  }
  lineBreak();
  for (size_t i = first; i < end; ++i) {
    SwitchHtmlClass(st.force, cls[i], out, st.cls);
    escaped(out, t[i]);
  }
}

}  // namespace

std::u16string RenderHtmlText(HWND w, bool markedOnly, bool html) {
  Mle* mp = MleOf(w);
  if (!mp) return {};
  Mle& m = *mp;
  std::u16string out;
  try {
    m.store.CopyEditLine(0);
    std::u16string headerNames, labelNames;
    if (m.coloring && m.store.RecordCount()) m.DefinitionNames(headerNames, labelNames);
    // Read once for the whole text: per line, a definition of many labels cost lines × labels.
    const LexpNameList header(reinterpret_cast<const uint16_t*>(headerNames.c_str()));
    const LexpNameList labels(reinterpret_cast<const uint16_t*>(labelNames.c_str()));
    const char* sep = html ? "\n" : "\r\n";
    if (html) {
      LOGFONTW lf{};
      GetObjectW(toObj(m.font), sizeof lf, &lf);
      auto rgb = [&](COLORREF c) {
        put(out, "rgb(");
        putNumber(out, GetRValue(c));
        put(out, ",");
        putNumber(out, GetGValue(c));
        put(out, ",");
        putNumber(out, GetBValue(c));
        put(out, ")");
      };
      put(out, "<HTML>\n<HEAD>\n<STYLE type=\"text/css\">\nbody\n{\nwhite-space:nowrap;\nbackground-color:");
      rgb(m.colors[0].color);
      put(out, ";\nfont-family:\"");
      out += lf.lfFaceName;
      put(out, "\";\nfont-size:");
      putNumber(out, std::abs(long(lf.lfHeight)));
      put(out, "px;\nfont-style:");
      put(out, lf.lfItalic ? "italic" : "normal");
      put(out, ";\nfont-weight:");
      put(out, lf.lfWeight == 400 ? "normal" : "bold");
      put(out, ";\n}\n");
      // The entries up to the first without a name; a plain editor names only its text.
      const bool session = m.store.SessionLog();
      int last = m.coloring ? 13 : session ? 6 : 1;
      for (int k = 1; k <= last && k < kMleColors; ++k) {
        const char16_t* name = m.coloring ? kTokenNames[k] : session ? kLogNames[k] : u"Text";
        put(out, " /* Type name: ");
        out += name;
        put(out, " */\n.forecolor");
        putNumber(out, k);
        put(out, " { color:");
        rgb(m.colors[k].color);
        put(out, "; }\n.backcolor");
        putNumber(out, k);
        put(out, " { background-color:");
        rgb(m.colors[k].color);
        put(out, ";  color:");
        rgb(m.colors[0].color);
        put(out, "; }\n");
      }
      put(out, "</STYLE>\n</HEAD>\n<BODY>\n<SPAN class=forecolor1>\n");
    }
    RenderState st;
    const int32_t count = m.store.RecordCount();
    if (count > 0) {
      if (!markedOnly) {
        for (int32_t l = 0; l < count; ++l) {
          RenderHtmlLine(m, l, out, html, st, 0, SIZE_MAX, header, labels);
          if (l + 1 < count) put(out, sep);
        }
      } else if (m.partialMarking && m.HasSelection()) {
        auto [a, b] = m.Ordered();
        for (int32_t l = a.line; l <= std::min(b.line, count - 1); ++l) {
          size_t from = l == a.line ? size_t(a.column) : 0;
          size_t to = l == b.line ? size_t(b.column) : SIZE_MAX;
          RenderHtmlLine(m, l, out, html, st, from, to == SIZE_MAX ? SIZE_MAX : to - std::min(from, to), header,
                         labels);
          if (l < b.line) put(out, sep);
        }
      } else if (!m.partialMarking && m.store.MarkedCount() > 0) {
        for (int32_t l = 0; l < count; ++l)
          if (m.store.At(l).flags & LF_MARKED) {
            RenderHtmlLine(m, l, out, html, st, 0, SIZE_MAX, header, labels);
            put(out, sep);
          }
      }
    }
    if (html) put(out, "</SPAN>\n</BODY>\n</HTML>\n");
  } catch (const std::bad_alloc& e) {
    printf("Exception raised: %s\n", e.what());
    return {};
  }
  return out;
}

std::string HtmlClipboardFormat(const std::u16string& html) {
  std::string body;
  for (size_t i = 0; i < html.size(); ++i) {
    char32_t c = html[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < html.size() && html[i + 1] >= 0xDC00 && html[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (html[++i] - 0xDC00);
    kalo::AppendUtf8(body, c);
  }
  body += '\0';
  char head[160];
  // The header's own length is the same whatever the numbers: each is ten digits.
  int n =
      snprintf(head, sizeof head,
               "Version:0.9\nStartHTML:%.10u\nEndHTML:%.10u\nStartFragment:%.10u\nEndFragment:%.10u\n", 0u, 0u, 0u, 0u);
  unsigned start = unsigned(n), end = unsigned(n) + unsigned(body.size());
  snprintf(head, sizeof head, "Version:0.9\nStartHTML:%.10u\nEndHTML:%.10u\nStartFragment:%.10u\nEndFragment:%.10u\n",
           start, end, start, end);
  return std::string(head) + body;
}

}  // namespace textwin

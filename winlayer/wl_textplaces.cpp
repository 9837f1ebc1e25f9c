// Where each character of a laid-out text begins: the leading edge pango_layout_index_to_pos
// gives for its byte index, in Pango units from the layout's left edge. Asked one index at a
// time pango walks the text and the run from their starts, so a line's places cost its length
// squared; leadingEdges reads them all in one walk over lines, runs and clusters and keeps
// pango's rules: an index inside a grapheme snaps back to the grapheme's start, a cluster begins
// at its logical leading edge, and a place inside a cluster is asked of pango for that cluster.
#include <algorithm>
#include <span>
#include <vector>

#include "wl_gdi.h"

namespace kalo::wl {

std::vector<int> leadingEdgesOneByOne(PangoLayout* l, std::span<const int> at) {
  std::vector<int> x(at.size(), 0);
  for (size_t k = 0; k < at.size(); ++k) {
    PangoRectangle pos;
    pango_layout_index_to_pos(l, at[k], &pos);
    x[k] = pos.x;
  }
  return x;
}

namespace {

// A glyph cluster of a run: its bytes from the run's start, its glyphs (contiguous, visual
// order) and its edges from the run's left.
struct Cluster {
  int start, end, g0, g1, left, right;
};

struct RunPlaces {
  PangoLayoutRun* run = nullptr;
  int base = 0;        // the run's left edge within its line
  int charOffset = 0;  // of the run's first character in the whole text
  bool read = false;
  bool ordered = false;           // clusters contiguous and in logical order, so they are placed here
  std::vector<Cluster> clusters;  // logical order
};

void readClusters(RunPlaces& r) {
  const PangoGlyphString* g = r.run->glyphs;
  bool rtl = r.run->item->analysis.level % 2;
  std::vector<Cluster>& cs = r.clusters;
  int x = 0;
  for (int i = 0; i < g->num_glyphs; ++i) {
    int c = g->log_clusters[i];
    if (cs.empty() || cs.back().start != c) cs.push_back({c, 0, i, i, x, x});
    x += g->glyphs[i].geometry.width;
    cs.back().g1 = i;
    cs.back().right = x;
  }
  if (rtl) std::reverse(cs.begin(), cs.end());
  r.ordered = !cs.empty();
  for (size_t k = 0; k < cs.size(); ++k) {
    cs[k].end = k + 1 < cs.size() ? cs[k + 1].start : r.run->item->length;
    if (cs[k].end <= cs[k].start) r.ordered = false;
  }
  r.read = true;
}

// The leading edge of the grapheme at idx (from the run's start), from the run's left.
int placeInRun(const RunPlaces& r, int idx, const char* text, PangoLogAttr* attrs) {
  PangoGlyphString* g = r.run->glyphs;
  PangoItem* item = r.run->item;
  const char* rt = text + item->offset;
  PangoLogAttr* ra = attrs + r.charOffset;
  auto after =
      std::upper_bound(r.clusters.begin(), r.clusters.end(), idx, [](int i, const Cluster& c) { return i < c.start; });
  if (r.ordered && after != r.clusters.begin()) {
    const Cluster& c = after[-1];
    bool rtl = item->analysis.level % 2;
    if (idx == c.start) return rtl ? c.right : c.left;
    // Inside a ligature pango shares the cluster out among its graphemes (or reads the font's
    // carets); asked of the cluster alone it gives the same place less the cluster's left edge,
    // which holds while no width is negative.
    bool plain = c.left >= 0;
    for (int i = c.g0; i <= c.g1; ++i) plain = plain && g->glyphs[i].geometry.width >= 0;
    if (plain) {
      PangoGlyphString one{c.g1 - c.g0 + 1, g->glyphs + c.g0, g->log_clusters + c.g0, 0};
      int x = 0;
      pango_glyph_string_index_to_x_full(&one, rt, c.end, &item->analysis, ra, idx, FALSE, &x);
      return c.left + x;
    }
  }
  int x = 0;
  pango_glyph_string_index_to_x_full(g, rt, item->length, &item->analysis, ra, idx, FALSE, &x);
  return x;
}

}  // namespace

std::vector<int> leadingEdges(PangoLayout* l, std::span<const int> at) {
  std::vector<int> x(at.size(), 0);
  if (at.empty()) return x;
  const char* text = pango_layout_get_text(l);
  int nAttrs = 0;
  PangoLogAttr* attrs = const_cast<PangoLogAttr*>(pango_layout_get_log_attrs_readonly(l, &nAttrs));

  struct Line {
    PangoLayoutLine* line;
    int x;
  };
  std::vector<Line> lines;
  PangoLayoutIter* it = pango_layout_get_iter(l);
  do {
    PangoRectangle log;
    pango_layout_iter_get_line_extents(it, nullptr, &log);
    lines.push_back({pango_layout_iter_get_line_readonly(it), log.x});
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);

  // Character offsets as pango counts them, read forwards once.
  const char* s = text;
  int sOffset = 0;
  auto offsetOf = [&](int b) {
    while (s < text + b) {
      s = g_utf8_next_char(s);
      ++sOffset;
    }
    return sOffset;
  };

  size_t li = 0, ri = 0, ready = SIZE_MAX;
  std::vector<RunPlaces> runs;  // of line li, in logical order
  int lineWidth = 0;
  auto lineStart = [&](size_t i) { return lines[i].line->start_index; };
  auto lineEnd = [&](size_t i) { return lines[i].line->start_index + lines[i].line->length; };
  for (size_t k = 0; k < at.size(); ++k) {
    int b = at[k];
    // A place between lines (a paragraph's delimiter) or past the last is the end of the line before.
    while (li + 1 < lines.size() && lineEnd(li) <= b && lineStart(li + 1) <= b) ++li;
    if (ready != li) {
      runs.clear();
      lineWidth = 0;
      for (GSList* r = lines[li].line->runs; r; r = r->next) {
        RunPlaces p;
        p.run = static_cast<PangoLayoutRun*>(r->data);
        p.base = lineWidth;
        lineWidth += pango_glyph_string_get_width(p.run->glyphs);
        runs.push_back(std::move(p));
      }
      std::sort(runs.begin(), runs.end(),
                [](const RunPlaces& a, const RunPlaces& c) { return a.run->item->offset < c.run->item->offset; });
      ri = 0;
      ready = li;
    }
    if (b >= lineEnd(li)) {
      x[k] = lines[li].x + lineWidth;
      continue;
    }
    while (ri < runs.size() && runs[ri].run->item->offset + runs[ri].run->item->length <= b) ++ri;
    if (ri == runs.size() || runs[ri].run->item->offset > b) {
      x[k] = lines[li].x + lineWidth;
      continue;
    }
    RunPlaces& run = runs[ri];
    if (!run.read) {
      run.charOffset = offsetOf(run.run->item->offset);
      readClusters(run);
    }
    int idx = b, o = offsetOf(b);
    while (idx > lineStart(li) && o < nAttrs && !attrs[o].is_cursor_position) {
      --o;
      idx = int(g_utf8_prev_char(text + idx) - text);
    }
    if (idx < run.run->item->offset || o >= nAttrs) {  // a grapheme begun in the run before: as pango has it
      x[k] = leadingEdgesOneByOne(l, at.subspan(k, 1))[0];
      continue;
    }
    x[k] = lines[li].x + run.base + placeInRun(run, idx - run.run->item->offset, text, attrs);
  }
  return x;
}

}  // namespace kalo::wl

// What the grid model tests share: a host that records notifications and answers questions as
// told, and a small grid made with fixed metrics so geometry is known to the pixel.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "kalo/gridkit.h"

struct RecordingHost : kalo::grid::GridHost {
  std::vector<int> codes;
  int answer9 = 1, answer10 = 1, enlarge = 7, firstChanges = 0, beeps = 0, refusals = 0;
  std::u16string editorShown;
  bool editorOpen = false;
  int32_t notify(int32_t code) override {
    codes.push_back(code);
    return code == GN_NUMBERCHANGE ? answer9 : code == GN_TEXTTONUMBER ? answer10 : 0;
  }
  void modifiedFirst() override { ++firstChanges; }
  void beep() override { ++beeps; }
  void editorOpened(const std::u16string& t) override { editorOpen = true, editorShown = t; }
  void editorClosed() override { editorOpen = false; }
  void editorSetText(const std::u16string& t) override { editorShown = t; }
  void insertOrDeleteRefused(const char*) override { ++refusals; }
  int askEnlarge() override { return enlarge; }
  int count(int code) const { return int(std::count(codes.begin(), codes.end(), code)); }
};

// Cells 20 pixels high and 50 wide (metrics chosen so), headings 20 high and 30 wide.
inline kalo::grid::GridMetrics testMetrics() {
  kalo::grid::GridMetrics m;
  m.fontHeight = 12, m.aveCharWidth = 4, m.edge = 2, m.focusW = 1, m.focusH = 1, m.nWidth = 6, m.digitWidth = 6;
  return m;
}

struct GridTest : ::testing::Test {
  kalo::grid::GridModel g;
  RecordingHost host;
  void make(int rows, int cols, uint32_t style = 0, int w = 400, int h = 300) {
    ASSERT_TRUE(g.create(rows, cols, style, testMetrics()));
    g.host = &host;
    g.setClient(w, h);
  }
  std::u16string text(int r, int c) { return g.cellText(g.cell(r, c)); }
};

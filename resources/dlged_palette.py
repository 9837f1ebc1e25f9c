#!/usr/bin/env python3
"""Draws the dialog editor's palette pictures (32 x 32, one per control kind) as picture files
for the resource compiler: resources/pictures/dlged<id>.pix. White is the cell's own face (the
palette ANDs the pictures onto it). Run it again after changing a drawing; the files are kept."""
import math
import os

W = 32
PAL = {'.': 'FFFFFF', 'k': '000000', 'g': '808080', 'l': 'C0C0C0', 'b': '0000A0', 'w': 'FFFFFF',
       'y': 'FFFF80', 'r': 'C00000', 'G': '008000'}


class Pic:
    def __init__(self):
        self.p = [['.'] * W for _ in range(W)]

    def px(self, x, y, c):
        if 0 <= x < W and 0 <= y < W:
            self.p[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.px(x, y, c)

    def box(self, x0, y0, x1, y1, c='k'):
        for x in range(x0, x1 + 1):
            self.px(x, y0, c), self.px(x, y1, c)
        for y in range(y0, y1 + 1):
            self.px(x0, y, c), self.px(x1, y, c)

    def hline(self, x0, x1, y, c='k'):
        self.fill(x0, y, x1, y, c)

    def vline(self, x, y0, y1, c='k'):
        self.fill(x, y0, x, y1, c)

    def line(self, x0, y0, x1, y1, c='k'):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.px(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def circle(self, cx, cy, r, c='k', filled=False):
        for y in range(W):
            for x in range(W):
                d = math.hypot(x - cx, y - cy)
                if (filled and d <= r) or (not filled and abs(d - r) < 0.6):
                    self.px(x, y, c)

    def down(self, x, y, c='k'):  # a small down arrow with its top-left at x, y
        for i in range(4):
            self.hline(x + i, x + 6 - i, y + i, c)

    def up(self, x, y, c='k'):
        for i in range(4):
            self.hline(x + 3 - i, x + 3 + i, y + i, c)

    def raised(self, x0, y0, x1, y1):
        self.fill(x0, y0, x1, y1, 'l')
        self.hline(x0, x1, y0, 'w'), self.vline(x0, y0, y1, 'w')
        self.hline(x0, x1, y1, 'k'), self.vline(x1, y0, y1, 'k')
        self.hline(x0 + 1, x1 - 1, y1 - 1, 'g'), self.vline(x1 - 1, y0 + 1, y1 - 1, 'g')

    def text(self, x0, x1, y, c='g'):  # a line of text as a grey stroke
        self.hline(x0, x1, y, c), self.hline(x0, x1, y + 1, c)

    def write(self, path):
        used = sorted({c for row in self.p for c in row})
        with open(path, 'w') as f:
            f.write('%d %d\n' % (W, W))
            for c in used:
                f.write('%s=%s\n' % (c, PAL[c]))
            for row in self.p:
                f.write(''.join(row) + '\n')


def pointer(p):
    for i in range(16):
        p.hline(10, 10 + i // 2, 6 + i)
    p.line(14, 20, 18, 27), p.line(15, 20, 19, 27)


def activex(p):
    p.box(5, 5, 26, 26)
    p.line(9, 9, 22, 22, 'r'), p.line(10, 9, 23, 22, 'r'), p.line(22, 9, 9, 22, 'r'), p.line(23, 9, 10, 22, 'r')


def checkbox(p):
    p.box(4, 11, 13, 20)
    p.line(6, 15, 8, 18), p.line(8, 18, 12, 12)
    p.text(16, 28, 15)


def combo(p):
    p.box(3, 10, 28, 21)
    p.raised(20, 11, 27, 20), p.down(20, 14)
    p.text(5, 16, 15)


def custom(p):
    for x in range(4, 28, 2):
        p.px(x, 5, 'k'), p.px(x, 26, 'k')
    for y in range(5, 27, 2):
        p.px(4, y, 'k'), p.px(27, y, 'k')
    p.line(10, 21, 16, 9, 'b'), p.line(16, 9, 22, 21, 'b'), p.line(9, 13, 23, 13, 'b'), p.line(9, 13, 22, 21, 'b')
    p.line(23, 13, 10, 21, 'b')


def date(p):
    p.box(2, 10, 29, 21)
    p.text(4, 8, 15, 'k'), p.text(10, 14, 15, 'k'), p.text(16, 20, 15, 'k')
    p.down(22, 14)


def entry(p):
    p.box(3, 10, 28, 21), p.box(4, 11, 27, 20, 'g')
    p.text(6, 17, 15, 'k'), p.vline(19, 13, 18)


def frame(p):
    p.box(4, 6, 27, 25, 'g'), p.box(5, 7, 26, 24, 'w'), p.box(6, 8, 25, 23, 'k')


def grid(p):
    p.box(3, 5, 28, 26)
    p.fill(4, 6, 27, 9, 'l'), p.fill(4, 6, 8, 25, 'l')
    for x in (9, 16, 22):
        p.vline(x, 5, 26)
    for y in (10, 14, 18, 22):
        p.hline(3, 28, y)


def groupbox(p):
    p.box(3, 9, 28, 26, 'g')
    p.hline(6, 16, 9, '.')
    p.text(7, 15, 8, 'k')


def hscroll(p):
    p.box(2, 11, 29, 20)
    p.raised(3, 12, 10, 19), p.raised(21, 12, 28, 19), p.raised(13, 12, 17, 19)
    for i in range(3):
        p.vline(5 + i, 15 - i, 16 + i), p.vline(26 - i, 15 - i, 16 + i)


def listbox(p):
    p.box(3, 4, 28, 27)
    for y in (7, 11, 19, 23):
        p.text(6, 22, y)
    p.fill(4, 14, 27, 17, 'b'), p.text(6, 22, 15, 'w')


def listview(p):
    p.box(2, 3, 29, 28)
    for x in (6, 18):
        for y in (6, 17):
            p.fill(x, y, x + 6, y + 5, 'b'), p.text(x - 1, x + 7, y + 7)


def mle(p):
    p.box(2, 4, 29, 27)
    for y in (7, 11, 15, 19, 23):
        p.text(5, 20 if y % 8 else 17, y)
    p.fill(24, 5, 28, 26, 'l'), p.up(23, 6), p.down(23, 23)


def month(p):
    p.box(3, 4, 28, 27), p.fill(4, 5, 27, 9, 'b')
    for y in range(12, 26, 3):
        for x in range(6, 27, 4):
            p.fill(x, y, x + 1, y + 1, 'k')
    p.box(13, 17, 17, 21, 'r')


def progress(p):
    p.box(2, 12, 29, 19)
    for x in range(4, 20, 4):
        p.fill(x, 14, x + 2, 17, 'b')


def pushbutton(p):
    p.raised(2, 9, 29, 22), p.box(1, 8, 30, 23)
    p.text(9, 22, 15, 'k')


def radio(p):
    p.circle(8, 15.5, 5), p.circle(8, 15.5, 2, 'k', True)
    p.text(16, 28, 15)


def rectangle(p):
    p.fill(5, 8, 26, 23, 'g')


def slider(p):
    p.hline(3, 28, 15), p.hline(3, 28, 16, 'g')
    for x in range(4, 29, 4):
        p.vline(x, 23, 25)
    p.raised(12, 9, 17, 21)


def spin(p):
    p.box(2, 8, 29, 23)
    p.raised(21, 9, 28, 15), p.raised(21, 16, 28, 22), p.up(21, 10), p.down(21, 18)
    p.text(5, 15, 14, 'k')


def tab(p):
    p.box(3, 11, 28, 27)
    p.box(3, 5, 12, 11), p.box(12, 7, 21, 11)
    p.hline(4, 11, 11, '.')
    p.text(5, 10, 7, 'k')


def text(p):
    # An A and a b.
    p.line(5, 24, 11, 7), p.line(6, 24, 12, 7), p.line(11, 7, 17, 24), p.line(12, 7, 18, 24), p.hline(8, 15, 18)
    p.vline(21, 9, 24), p.vline(22, 9, 24), p.circle(24.5, 20, 4)


def time(p):
    p.circle(15.5, 15.5, 11), p.circle(15.5, 15.5, 10)
    p.line(16, 16, 16, 8), p.line(16, 16, 22, 16, 'r')


def treeview(p):
    p.fill(3, 4, 8, 8, 'b')
    p.vline(5, 9, 25, 'g')
    for y in (13, 19, 25):
        p.hline(6, 11, y, 'g'), p.fill(12, y - 2, 16, y + 2, 'y'), p.box(12, y - 2, 16, y + 2), p.text(19, 27, y - 1)


def vscroll(p):
    p.box(11, 2, 20, 29)
    p.raised(12, 3, 19, 10), p.raised(12, 21, 19, 28), p.raised(12, 13, 19, 17)
    for i in range(3):
        p.hline(15 - i, 16 + i, 5 + i), p.hline(15 - i, 16 + i, 26 - i)


DRAWINGS = {1018: pointer, 1003: activex, 1024: checkbox, 1025: combo, 1026: custom, 1027: date, 1035: entry,
            1037: frame, 1038: grid, 1039: groupbox, 1041: hscroll, 1045: listbox, 1046: listview, 1047: mle,
            1048: month, 1051: progress, 1052: pushbutton, 1053: radio, 1054: rectangle, 1056: slider,
            1060: spin, 1062: tab, 1063: text, 1064: time, 1065: treeview, 1067: vscroll}

if __name__ == '__main__':
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'pictures')
    for rid, draw in DRAWINGS.items():
        pic = Pic()
        draw(pic)
        pic.write(os.path.join(here, 'dlged%d.pix' % rid))

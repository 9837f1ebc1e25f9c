#!/usr/bin/env python3
# The resource compiler: reads resource scripts (a subset of the Win32 .rc language) and the
# picture and page files they name, and writes the C++ source of one table of resources sorted by
# type and id, in the binary forms the window layer reads. Any fault names the file and line and
# writes nothing.
import os
import re
import struct
import sys

RT = {'CURSOR': 1, 'BITMAP': 2, 'ICON': 3, 'MENU': 4, 'DIALOG': 5, 'DIALOGEX': 5, 'STRING': 6,
      'ACCELERATORS': 9, 'RCDATA': 10, 'HELPTEXT': 300}

CONST = {
    # window styles
    'WS_OVERLAPPED': 0, 'WS_POPUP': 0x80000000, 'WS_CHILD': 0x40000000, 'WS_MINIMIZE': 0x20000000,
    'WS_VISIBLE': 0x10000000, 'WS_DISABLED': 0x08000000, 'WS_CLIPSIBLINGS': 0x04000000,
    'WS_CLIPCHILDREN': 0x02000000, 'WS_CAPTION': 0x00C00000, 'WS_BORDER': 0x00800000,
    'WS_DLGFRAME': 0x00400000, 'WS_VSCROLL': 0x00200000, 'WS_HSCROLL': 0x00100000,
    'WS_SYSMENU': 0x00080000, 'WS_THICKFRAME': 0x00040000, 'WS_GROUP': 0x00020000,
    'WS_TABSTOP': 0x00010000, 'WS_MINIMIZEBOX': 0x00020000, 'WS_MAXIMIZEBOX': 0x00010000,
    'WS_EX_CLIENTEDGE': 0x200, 'WS_EX_TOOLWINDOW': 0x80, 'WS_EX_CONTEXTHELP': 0x400,
    'WS_EX_STATICEDGE': 0x20000, 'WS_EX_CONTROLPARENT': 0x10000,
    # dialog styles
    'DS_ABSALIGN': 0x1, 'DS_SYSMODAL': 0x2, 'DS_SETFONT': 0x40, 'DS_MODALFRAME': 0x80,
    'DS_NOIDLEMSG': 0x100, 'DS_SETFOREGROUND': 0x200, 'DS_3DLOOK': 0x4, 'DS_FIXEDSYS': 0x8,
    'DS_CONTROL': 0x400, 'DS_CENTER': 0x800, 'DS_CONTEXTHELP': 0x2000, 'DS_SHELLFONT': 0x48,
    # buttons
    'BS_PUSHBUTTON': 0, 'BS_DEFPUSHBUTTON': 1, 'BS_CHECKBOX': 2, 'BS_AUTOCHECKBOX': 3,
    'BS_RADIOBUTTON': 4, 'BS_3STATE': 5, 'BS_AUTO3STATE': 6, 'BS_GROUPBOX': 7,
    'BS_AUTORADIOBUTTON': 9, 'BS_OWNERDRAW': 0xB, 'BS_LEFTTEXT': 0x20, 'BS_ICON': 0x40,
    'BS_BITMAP': 0x80, 'BS_LEFT': 0x100, 'BS_RIGHT': 0x200, 'BS_CENTER': 0x300, 'BS_MULTILINE': 0x2000,
    'BS_FLAT': 0x8000,
    # edits
    'ES_LEFT': 0, 'ES_CENTER': 1, 'ES_RIGHT': 2, 'ES_MULTILINE': 4, 'ES_UPPERCASE': 8,
    'ES_LOWERCASE': 0x10, 'ES_PASSWORD': 0x20, 'ES_AUTOVSCROLL': 0x40, 'ES_AUTOHSCROLL': 0x80,
    'ES_NOHIDESEL': 0x100, 'ES_READONLY': 0x800, 'ES_WANTRETURN': 0x1000, 'ES_NUMBER': 0x2000,
    # statics
    'SS_LEFT': 0, 'SS_CENTER': 1, 'SS_RIGHT': 2, 'SS_ICON': 3, 'SS_BLACKRECT': 4, 'SS_GRAYRECT': 5,
    'SS_WHITERECT': 6, 'SS_BLACKFRAME': 7, 'SS_GRAYFRAME': 8, 'SS_WHITEFRAME': 9,
    'SS_SIMPLE': 0xB, 'SS_LEFTNOWORDWRAP': 0xC, 'SS_OWNERDRAW': 0xD, 'SS_BITMAP': 0xE,
    'SS_ETCHEDHORZ': 0x10, 'SS_ETCHEDVERT': 0x11, 'SS_ETCHEDFRAME': 0x12, 'SS_NOPREFIX': 0x80,
    'SS_NOTIFY': 0x100, 'SS_CENTERIMAGE': 0x200, 'SS_SUNKEN': 0x1000,
    # list and combo boxes
    'LBS_NOTIFY': 1, 'LBS_SORT': 2, 'LBS_NOREDRAW': 4, 'LBS_MULTIPLESEL': 8,
    'LBS_OWNERDRAWFIXED': 0x10, 'LBS_HASSTRINGS': 0x40, 'LBS_USETABSTOPS': 0x80,
    'LBS_NOINTEGRALHEIGHT': 0x100, 'LBS_MULTICOLUMN': 0x200, 'LBS_WANTKEYBOARDINPUT': 0x400,
    'LBS_EXTENDEDSEL': 0x800, 'LBS_DISABLENOSCROLL': 0x1000, 'LBS_NOSEL': 0x4000,
    'CBS_SIMPLE': 1, 'CBS_DROPDOWN': 2, 'CBS_DROPDOWNLIST': 3, 'CBS_OWNERDRAWFIXED': 0x10,
    'CBS_AUTOHSCROLL': 0x40, 'CBS_SORT': 0x100, 'CBS_HASSTRINGS': 0x200,
    'CBS_NOINTEGRALHEIGHT': 0x400, 'CBS_DISABLENOSCROLL': 0x800,
    # common controls
    'UDS_WRAP': 1, 'UDS_SETBUDDYINT': 2, 'UDS_ALIGNRIGHT': 4, 'UDS_ALIGNLEFT': 8,
    'UDS_AUTOBUDDY': 0x10, 'UDS_ARROWKEYS': 0x20, 'UDS_HORZ': 0x40, 'UDS_NOTHOUSANDS': 0x80,
    'TBS_AUTOTICKS': 1, 'TBS_VERT': 2, 'TBS_HORZ': 0, 'TBS_NOTICKS': 0x10,
    'LVS_REPORT': 1, 'LVS_SMALLICON': 2, 'LVS_LIST': 3, 'LVS_SINGLESEL': 4, 'LVS_SHOWSELALWAYS': 8,
    'TVS_HASBUTTONS': 1, 'TVS_HASLINES': 2, 'TVS_LINESATROOT': 4, 'TVS_SHOWSELALWAYS': 0x20,
    # control ids
    'IDOK': 1, 'IDCANCEL': 2, 'IDABORT': 3, 'IDRETRY': 4, 'IDIGNORE': 5, 'IDYES': 6, 'IDNO': 7,
    'IDCLOSE': 8, 'IDHELP': 9, 'IDC_STATIC': -1,
    # cursors, by the system's shape numbers
    'IDC_ARROW': 32512, 'IDC_IBEAM': 32513, 'IDC_WAIT': 32514, 'IDC_CROSS': 32515,
    'IDC_UPARROW': 32516, 'IDC_SIZENWSE': 32642, 'IDC_SIZENESW': 32643, 'IDC_SIZEWE': 32644,
    'IDC_SIZENS': 32645, 'IDC_SIZEALL': 32646, 'IDC_NO': 32648, 'IDC_HAND': 32649,
    'IDC_APPSTARTING': 32650, 'IDC_HELP': 32651,
    # virtual keys
    'VK_BACK': 8, 'VK_TAB': 9, 'VK_RETURN': 0xD, 'VK_PAUSE': 0x13, 'VK_CANCEL': 3,
    'VK_ESCAPE': 0x1B, 'VK_SPACE': 0x20, 'VK_PRIOR': 0x21, 'VK_NEXT': 0x22, 'VK_END': 0x23,
    'VK_HOME': 0x24, 'VK_LEFT': 0x25, 'VK_UP': 0x26, 'VK_RIGHT': 0x27, 'VK_DOWN': 0x28,
    'VK_INSERT': 0x2D, 'VK_DELETE': 0x2E, 'VK_APPS': 0x5D, 'VK_ADD': 0x6B, 'VK_SUBTRACT': 0x6D,
    'VK_OEM_PLUS': 0xBB, 'VK_OEM_MINUS': 0xBD,
}
CONST.update({'VK_F%d' % i: 0x6F + i for i in range(1, 25)})

CLASSES = {'BUTTON': 0x80, 'EDIT': 0x81, 'STATIC': 0x82, 'LISTBOX': 0x83, 'SCROLLBAR': 0x84, 'COMBOBOX': 0x85}
CHILD = 0x40000000 | 0x10000000
# Statement: (class, default style, whether a text comes first).
CONTROLS = {
    'LTEXT': ('STATIC', 0x20000, True), 'RTEXT': ('STATIC', 0x20002, True),
    'CTEXT': ('STATIC', 0x20001, True), 'PUSHBUTTON': ('BUTTON', 0x10000, True),
    'DEFPUSHBUTTON': ('BUTTON', 0x10001, True), 'GROUPBOX': ('BUTTON', 7, True),
    'CHECKBOX': ('BUTTON', 0x10002, True), 'AUTOCHECKBOX': ('BUTTON', 0x10003, True),
    'RADIOBUTTON': ('BUTTON', 4, True), 'AUTORADIOBUTTON': ('BUTTON', 9, True),
    'AUTO3STATE': ('BUTTON', 0x10006, True), 'EDITTEXT': ('EDIT', 0x810000, False),
    'COMBOBOX': ('COMBOBOX', 0x10001, False), 'LISTBOX': ('LISTBOX', 0x810001, False),
}
MENU_OPTS = {'GRAYED': 0x1, 'INACTIVE': 0x2, 'CHECKED': 0x8, 'MENUBARBREAK': 0x20, 'MENUBREAK': 0x40,
             'HELP': 0x4000}
ACCEL_OPTS = {'VIRTKEY': 1, 'NOINVERT': 2, 'SHIFT': 4, 'CONTROL': 8, 'ALT': 0x10, 'ASCII': 0}


class Fault(Exception):
    pass


TOKEN = re.compile(r'\s+|//[^\n]*|/\*.*?\*/|"(?:[^"\\]|\\.|"")*"|0[xX][0-9A-Fa-f]+|\d+|[A-Za-z_][A-Za-z_0-9]*|[,|{}()+\-]',
                   re.S)


def tokens(text, name):
    out, at, line = [], 0, 1
    while at < len(text):
        m = TOKEN.match(text, at)
        if not m:
            raise Fault('%s:%d: unexpected %r' % (name, line, text[at]))
        t = m.group(0)
        if not (t[0].isspace() or t.startswith('//') or t.startswith('/*')):
            out.append((t, line))
        line += t.count('\n')
        at = m.end()
    return out


def unquote(t):
    body = t[1:-1].replace('""', '"')
    return re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t', 'r': '\r', '\\': '\\', '"': '"', 'a': '\b'}.get(
        m.group(1), m.group(1)), body)


class Parser:
    def __init__(self, path):
        self.path = path
        self.dir = os.path.dirname(path)
        with open(path, encoding='utf-8') as f:
            self.toks = tokens(f.read(), path)
        self.i = 0

    def fault(self, msg):
        line = self.toks[min(self.i, len(self.toks) - 1)][1] if self.toks else 0
        raise Fault('%s:%d: %s' % (self.path, line, msg))

    def peek(self):
        return self.toks[self.i][0] if self.i < len(self.toks) else None

    def next(self):
        if self.i >= len(self.toks):
            self.fault('unexpected end')
        self.i += 1
        return self.toks[self.i - 1][0]

    def accept(self, t):
        if self.peek() is not None and self.peek().upper() == t:
            self.i += 1
            return True
        return False

    def expect(self, t):
        if not self.accept(t):
            self.fault('%s expected, not %r' % (t, self.peek()))

    def string(self):
        t = self.next()
        if not t.startswith('"'):
            self.fault('a text expected, not %r' % t)
        return unquote(t)

    def term(self):
        t = self.next()
        if t == '-':
            return -self.term()
        if t.upper() == 'NOT':
            return ~self.term()
        if t == '(':
            v = self.expr()
            self.expect(')')
            return v
        if re.fullmatch(r'0[xX][0-9A-Fa-f]+|\d+', t):
            return int(t, 0)
        if t in CONST:
            return CONST[t]
        self.fault('unknown name %r' % t)

    def expr(self):
        v = self.term()
        while self.peek() in ('|', '+'):
            op = self.next()
            w = self.term()
            v = (v & w) if w < 0 and op == '|' else (v | w) if op == '|' else v + w
        return v

    def comma(self):
        return self.accept(',')

    def block(self):
        if not (self.accept('BEGIN') or self.accept('{')):
            self.fault('BEGIN expected')

    def end(self):
        return self.accept('END') or self.accept('}')

    def file(self, name):
        p = os.path.join(self.dir, name)
        try:
            with open(p, 'rb') as f:
                return f.read(), p
        except OSError as e:
            self.fault('cannot read %s: %s' % (p, e.strerror))


def u16(s):
    return s.encode('utf-16-le') + b'\0\0'


def menu_items(p, depth):
    items = []
    while not p.end():
        kind = p.next().upper()
        if kind == 'MENUITEM':
            if p.accept('SEPARATOR'):
                items.append((0, 0, '', None))
                continue
            text = p.string()
            p.comma()
            cid = p.expr()
            flags = 0
            while p.comma():
                opt = p.next().upper()
                if opt not in MENU_OPTS:
                    p.fault('unknown menu option %r' % opt)
                flags |= MENU_OPTS[opt]
            items.append((flags, cid, text, None))
        elif kind == 'POPUP':
            text = p.string()
            flags = 0
            while p.comma():
                flags |= MENU_OPTS.get(p.next().upper(), 0)
            p.block()
            items.append((flags | 0x10, 0, text, menu_items(p, depth + 1)))
        else:
            p.fault('MENUITEM or POPUP expected, not %r' % kind)
    if not items:
        p.fault('an empty menu')
    return items


def menu_bytes(items):
    out = b''
    for n, (flags, cid, text, sub) in enumerate(items):
        f = flags | (0x80 if n == len(items) - 1 else 0)
        if sub is not None:
            out += struct.pack('<H', f) + u16(text) + menu_bytes(sub)
        else:
            out += struct.pack('<HH', f, cid & 0xFFFF) + u16(text)
    return out


def accelerators(p):
    entries = []
    while not p.end():
        t = p.next()
        if t.startswith('"'):
            s = unquote(t)
            if len(s) == 2 and s[0] == '^':
                key, flags = ord(s[1].upper()) - 0x40, 0
            elif len(s) == 1:
                key, flags = ord(s), 0
            else:
                p.fault('a key text is one character or ^ and a letter')
        else:
            p.i -= 1
            key, flags = p.expr(), 0
        p.comma()
        cid = p.expr()
        while p.comma():
            opt = p.next().upper()
            if opt not in ACCEL_OPTS:
                p.fault('unknown accelerator option %r' % opt)
            flags |= ACCEL_OPTS[opt]
        entries.append((flags, key, cid))
    if not entries:
        p.fault('an empty accelerator table')
    return b''.join(struct.pack('<HHHH', f | (0x80 if n == len(entries) - 1 else 0), k & 0xFFFF, c & 0xFFFF, 0)
                    for n, (f, k, c) in enumerate(entries))


def align4(b):
    return b + b'\0' * (-len(b) % 4)


def dialog(p):
    x, y, cx, cy = p.expr(), (p.comma(), p.expr())[1], (p.comma(), p.expr())[1], (p.comma(), p.expr())[1]
    style, exstyle, caption, font, cls = 0x80000000 | 0x80 | 0x00C00000 | 0x80000, 0, '', None, ''
    while True:
        w = (p.peek() or '').upper()
        if w == 'STYLE':
            p.next()
            style = p.expr()
        elif w == 'EXSTYLE':
            p.next()
            exstyle = p.expr()
        elif w == 'CAPTION':
            p.next()
            caption = p.string()
        elif w == 'CLASS':
            p.next()
            cls = p.string()
        elif w == 'FONT':
            p.next()
            size = p.expr()
            p.comma()
            face = p.string()
            extra = []
            while p.comma():
                extra.append(p.expr())
            extra += [400, 0, 1][len(extra):]
            font = (size, face, extra[0], extra[1], extra[2])
        else:
            break
    if font:
        style |= 0x40
    p.block()
    items = []
    while not p.end():
        kind = p.next().upper()
        if kind == 'CONTROL':
            text = p.string()
            p.comma()
            cid = p.expr()
            p.comma()
            klass = p.string()
            p.comma()
            s = p.expr() | CHILD
            vals = []
            while p.comma():
                vals.append(p.expr())
            if len(vals) < 4:
                p.fault('CONTROL needs x, y, width and height')
            items.append((s, vals[4] if len(vals) > 4 else 0, vals[:4], cid, klass, text))
        elif kind in CONTROLS:
            klass, s, has_text = CONTROLS[kind]
            text = ''
            if has_text:
                text = p.string()
                p.comma()
            cid = p.expr()
            vals = []
            while p.comma():
                vals.append(p.expr())
            if len(vals) < 4:
                p.fault('%s needs x, y, width and height' % kind)
            s |= CHILD | (vals[4] if len(vals) > 4 else 0)
            items.append((s, vals[5] if len(vals) > 5 else 0, vals[:4], cid, klass, text))
        else:
            p.fault('a control expected, not %r' % kind)
    # DLGTEMPLATEEX
    out = struct.pack('<HHIIIHhhhh', 1, 0xFFFF, 0, exstyle & 0xFFFFFFFF, style & 0xFFFFFFFF, len(items), x, y, cx, cy)
    out += b'\0\0' + (u16(cls) if cls else b'\0\0') + u16(caption)
    if font:
        out += struct.pack('<HHBB', font[0], font[2], font[3], font[4]) + u16(font[1])
    for s, xs, (ix, iy, icx, icy), cid, klass, text in items:
        out = align4(out)
        out += struct.pack('<IIIhhhhi', 0, xs & 0xFFFFFFFF, s & 0xFFFFFFFF, ix, iy, icx, icy, cid)
        ordinal = CLASSES.get(klass.upper())
        out += struct.pack('<HH', 0xFFFF, ordinal) if ordinal else u16(klass)
        out += u16(text) + b'\0\0'
    return out


def picture(data, where, icon):
    """A picture file: a line 'width height', palette lines 'c=RRGGBB' (or 'c=none', transparent
    in an icon), then the rows. Written as a bottom-up 32-bit DIB; alpha 0 marks transparent."""
    lines = [l.rstrip('\n') for l in data.decode('utf-8').split('\n') if not l.startswith('#')]
    lines = [l for l in lines if l.strip()]
    try:
        w, h = (int(v) for v in lines[0].split())
    except (ValueError, IndexError):
        raise Fault('%s: the first line is the width and height' % where)
    pal, rows = {}, []
    for l in lines[1:]:
        if len(l) >= 3 and l[1] == '=' and len(rows) == 0 and (len(l) == 8 or l[2:] == 'none'):
            pal[l[0]] = None if l[2:] == 'none' else int(l[2:], 16)
        else:
            rows.append(l)
    if len(rows) != h or any(len(r) != w for r in rows):
        raise Fault('%s: %d rows of %d are needed' % (where, h, w))
    px = b''
    for r in reversed(rows):
        for c in r:
            if c not in pal:
                raise Fault('%s: %r is not in the palette' % (where, c))
            v = pal[c]
            if v is None and not icon:
                raise Fault('%s: a bitmap has no transparent colour' % where)
            px += struct.pack('<I', 0 if v is None else (v | 0xFF000000))
    return struct.pack('<IiiHHIIiiII', 40, w, h, 1, 32, 0, len(px), 0, 0, 0, 0) + px


def compile_script(path, table):
    p = Parser(path)

    def put(rtype, rid, data):
        if not 0 < rid <= 0xFFFF:
            p.fault('id %d out of range' % rid)
        if (rtype, rid) in table:
            p.fault('a second resource of type %d and id %d' % (rtype, rid))
        table[(rtype, rid)] = data

    strings = {}
    while p.peek() is not None:
        if p.accept('STRINGTABLE'):
            p.block()
            while not p.end():
                sid = p.expr()
                p.comma()
                if sid in strings or not 0 <= sid <= 0xFFFF:
                    p.fault('string %d given twice or out of range' % sid)
                strings[sid] = p.string()
            continue
        rid = p.expr()
        kind = p.next().upper()
        if kind == 'MENU':
            p.block()
            put(4, rid, struct.pack('<HH', 0, 0) + menu_bytes(menu_items(p, 0)))
        elif kind == 'ACCELERATORS':
            p.block()
            put(9, rid, accelerators(p))
        elif kind in ('DIALOG', 'DIALOGEX'):
            put(5, rid, dialog(p))
        elif kind in ('ICON', 'BITMAP'):
            data, where = p.file(p.string())
            put(RT[kind], rid, picture(data, where, kind == 'ICON'))
        elif kind == 'CURSOR':
            put(1, rid, struct.pack('<H', p.expr()))
        elif kind == 'HELPTEXT':
            put(300, rid, p.file(p.string())[0])
        elif kind == 'RCDATA':
            p.block()
            words = b''
            while not p.end():
                words += struct.pack('<H', p.expr() & 0xFFFF)
                p.comma()
            put(10, rid, words)
        else:
            p.fault('unknown resource kind %r' % kind)
    blocks = {}
    for sid, s in strings.items():
        blocks.setdefault((sid >> 4) + 1, [''] * 16)[sid & 15] = s
    for bid, texts in blocks.items():
        put(6, bid, b''.join(struct.pack('<H', len(t.encode('utf-16-le')) // 2) + t.encode('utf-16-le') for t in texts))


def main():
    if len(sys.argv) < 3:
        sys.exit('usage: kalorc.py OUTPUT.cpp SCRIPT.rc...')
    table = {}
    try:
        for script in sys.argv[2:]:
            compile_script(script, table)
    except Fault as e:
        sys.exit('kalorc: %s' % e)
    out = ['// Written by resources/kalorc.py from the resource scripts; not to be edited.',
           '#include "kalo/wl_resource.h"', '', 'namespace {']
    keys = sorted(table)
    for n, k in enumerate(keys):
        data = table[k]
        body = ','.join(str(b) for b in data)
        out.append('alignas(4) const unsigned char r%d[] = {%s};' % (n, body))
    out += ['}  // namespace', '', 'extern "C" {', 'const KaloResourceEntry KaloResourceTable[] = {']
    out += ['    {%d, %d, %d, r%d},' % (k[0], k[1], len(table[k]), n) for n, k in enumerate(keys)]
    out += ['};', 'const uint32_t KaloResourceCount = %d;' % len(keys), '}', '']
    tmp = sys.argv[1] + '.tmp'
    with open(tmp, 'w') as f:
        f.write('\n'.join(out))
    os.replace(tmp, sys.argv[1])


if __name__ == '__main__':
    main()

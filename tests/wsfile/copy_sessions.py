#!/usr/bin/env python3
""")COPY, )PCOPY and workspaces of the older levels 2 and 3, seen from piped sessions.

Libraries and environment as in ws_sessions.py. Saved images are read back here to see what
the copy made of shared objects; old-level fixtures are made from a saved workspace by writing
it back in the old layout (the defined-function block without its word at offset 32) and
giving the header level 2 or 3.

usage: copy_sessions.py INTERPHOST [CASE...]
"""
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ws_sessions as ws  # noqa: E402
from ws_sessions import Fail, Libs, answers, check  # noqa: E402

STAMP = ws.STAMP


def run(L, lines, args=()):
    data = "".join(x + "\n" for x in lines).encode("utf-8") + b")OFF\n"
    p = subprocess.run([ws.EXE, "-sm", "piped"] + list(args), input=data, env=L.env(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    out = p.stdout.decode("utf-8", "replace")
    check(p.returncode == 0, "session ended with status %d" % p.returncode, out + p.stderr.decode())
    return out


def i32(b, o):
    return struct.unpack_from("<i", b, o)[0]


class Image:
    """The image of a saved workspace: blocks by reference index and the names of index 1."""

    def __init__(self, data):
        self.level = struct.unpack_from("<h", data, 26)[0]
        self.m = data[128:]
        self.rt = i32(data, 32)

    def entry(self, r):
        return struct.unpack_from("<iiii", self.m, self.rt + 48 + 16 * r)

    def block(self, r):
        return self.m[self.entry(r)[0]:]

    def names(self):
        t = self.block(1)
        end, e, out = i32(t, 16), 1036, {}
        while e < end:
            n = t[e + 17]
            out[t[e + 18:e + 18 + n].decode("latin-1")] = (t[e + 16], i32(t, e))
            e += 4 * ((n + 21) // 4)
        return out

    def items(self, r):
        b = self.block(r)
        rank, n = b[13], i32(b, 8)
        return [i32(b, 16 + 4 * rank + 4 * k) for k in range(max(n, 1))]


def shown(out, line):
    return answers(out, line, last=True)


def in_order(out, lines):
    """The answers to `lines`, met one after another in the session's output."""
    res = []
    for line in lines:
        echo = "\n      %s\n" % line
        check(echo in out, "no line %r" % line, out)
        out = out[out.index(echo) + 1:]
        res.append(answers(out, line))
    return res


SOURCE = [
    "A←⍳5", "B←2 3⍴'abcdef'", "C←(1 2)(3 'x' (4 5.5))", "D←C", "E←C 'e'", "Q←42",
    "N←2 3⍴'A  ',' Q '", "⎕FX 'Z←F Y;L' 'L←Y' 'Z←L+1'", "⎕FX 'Z←(H OP) Y' 'Z←H Y'",
    "⎕FX 'R←LOOP;I' 'I←0' 'MORE:I←I+1' '→(I<3)/MORE' 'R←I'",
    "⎕CT←1E¯10", "⎕FC←',.*0_¯'", "⎕IO←0", "⎕LX←'''HELLO'''", "⎕PP←5", "⎕PR←'*'", "⎕RL←77", "⎕PW←50",
    ")SAVE SRC",
]


def case_all(L):
    """Everything: variables, functions, operators and the seven system variables, never ⎕PW
    nor labels; the copied workspace passes the consistency check."""
    run(L, SOURCE)
    show = ["A", "B", "C", "Q", "F 3", "(F OP) 4", "LOOP", "⎕CT", "⎕FC", "⎕IO", "⎕LX", "⎕PP",
            "⎕PR", "⎕RL", "⎕PW", "⎕NC 'MORE'", ")FNS", ")OPS", ")VARS", ")CHECK WS ALL"]
    out = run(L, [")COPY SRC"] + show)
    check(re.search(r"\)COPY SRC\nSAVED " + STAMP + r"\n      A\n", out), "copy report", out)
    want = {"A": ["1 2 3 4 5"], "B": ["abc", "def"], "Q": ["42"], "F 3": ["4"], "(F OP) 4": ["5"],
            "LOOP": ["3"], "⎕CT": ["1E¯10"], "⎕FC": [",.*0_¯"], "⎕IO": ["0"], "⎕LX": ["'HELLO'"],
            "⎕PP": ["5"], "⎕PR": ["*"], "⎕RL": ["77"], "⎕PW": ["79"], "⎕NC 'MORE'": ["0"],
            ")FNS": ["F    LOOP"], ")OPS": ["OP"], ")VARS": ["A B C D E N Q"],
            ")CHECK WS ALL": []}
    for line, expect in want.items():
        check(shown(out, line) == expect, "%s shows %r" % (line, shown(out, line)), out)


def case_lists(L):
    """Names, missing names, system-variable names, indirect names and protection."""
    run(L, SOURCE)
    table = [
        # active workspace first, then the command, then what the command reports
        ([], ")COPY SRC A X B Y", ["NOT FOUND: X Y"], {"A": ["1 2 3 4 5"], "⍴B": ["2 3"]}),
        (["A←'mine'"], ")PCOPY SRC A B", ["NOT COPIED: A"], {"A": ["mine"], "⍴B": ["2 3"]}),
        (["A←'mine'"], ")COPY SRC A", [], {"A": ["1 2 3 4 5"]}),
        (["⎕IO←1"], ")PCOPY SRC ⎕IO Q", ["NOT COPIED: ⎕IO"], {"⎕IO": ["1"], "Q": ["42"]}),
        ([], ")COPY SRC ⎕PW ⎕IO ⎕XX", ["NOT FOUND: ⎕PW ⎕XX"], {"⎕IO": ["0"], "⎕PW": ["79"]}),
        ([], ")COPY SRC (N)", [], {"⍴A": ["5"], "Q": ["42"], "⎕NC 'B'": ["0"]}),
        ([], ")COPY SRC (Q) (ZZ)", ["NOT FOUND: (Q) (ZZ)"], {"⎕NC 'Q'": ["0"]}),
        (["MORE←1"], ")COPY SRC MORE LOOP", ["NOT FOUND: MORE"], {"MORE": ["1"], "LOOP": ["3"]}),
        ([], ")COPY SRC F OP", [], {"F 1": ["2"], "(F OP) 1": ["2"]}),
    ]
    for before, command, report, values in table:
        out = run(L, before + [command] + list(values) + [")CHECK WS ALL"])
        got = shown(out, command)
        check(got[:1] and re.fullmatch("SAVED " + STAMP, got[0]) and got[1:] == report,
              "%s reports %r" % (command, got), out)
        for line, expect in values.items():
            check(shown(out, line) == expect, "after %s, %s shows %r" % (command, line, shown(out, line)), out)
        check(shown(out, ")CHECK WS ALL") == [], "the copy left the workspace damaged", out)


def case_suspended(L):
    """A workspace saved with functions suspended: the names they localised (arguments, locals,
    labels, system variables, a function) are copied with the values the workspace gives them
    outside every function, the outermost of two frames localising one name; a name that has a
    value only inside a function is not found. )PCOPY protects by those values too."""
    run(L, ["A←'global A'", "B←'global B'", "L←'global L'", "⎕IO←1", "⎕PP←7", "⎕FX 'Z←G X' 'Z←''global G'''",
            "⎕FX 'F A;B;⎕IO;G' 'B←''in F'' ⋄ ⎕IO←0 ⋄ Z←⎕FX ''Z←G X'' ''Z←X''' 'H 0'",
            "⎕FX 'H X;A;⎕PP;ONLY' 'A←''in H'' ⋄ ⎕PP←3 ⋄ ONLY←1' 'L:÷X'",
            "F 'in F'", ")SAVE SUSP"])
    show = {"A": ["global A"], "B": ["global B"], "L": ["global L"], "⎕IO": ["1"], "⎕PP": ["7"],
            "G 0": ["global G"], "⎕NC 'ONLY'": ["0"]}
    for before, command, report in [
        ([], ")COPY SUSP", []),
        ([], ")COPY SUSP A B L ⎕IO ⎕PP G ONLY", ["NOT FOUND: ONLY"]),
        (["N←'A' 'B' 'L' 'G'"], ")COPY SUSP", []),
    ]:
        out = run(L, before + [command, ")SI"] + list(show) + [")CHECK WS ALL"])
        got = shown(out, command)
        check(got[1:] == report, "%s reports %r" % (command, got), out)
        check(shown(out, ")SI") == [], "%s brought a state indicator" % command, out)
        for line, expect in show.items():
            check(shown(out, line) == expect, "after %s, %s shows %r" % (command, line, shown(out, line)), out)
        check(shown(out, ")CHECK WS ALL") == [], "the copy left the workspace damaged", out)
    out = run(L, ["B←'mine'", ")PCOPY SUSP A B", "A", "B"])
    check(shown(out, ")PCOPY SUSP A B")[1:] == ["NOT COPIED: B"] and shown(out, "A") == ["global A"]
          and shown(out, "B") == ["mine"], ")PCOPY from a suspended workspace", out)


def case_longest_names(L):
    """Names of 255 characters, the longest there are, are copied (through a list of names: no
    command line holds one), protected, erased, saved and loaded like any other."""
    run(L, ["N←'N',254⍴'a'", "F←'F',254⍴'b'", "⍎N,'←''long'''", "Z←⎕FX ('Z←',F) ('Z←',N)", "W←⊃N F",
            "⎕EX 3 1⍴'NFZ'", ")SAVE LONG"])
    longest = ["N" + "a" * 254, "F" + "b" * 254]
    out = run(L, [")COPY LONG W", ")COPY LONG (W)", "⎕NC W", "⍎W[2;]", "⎕EX W[1;]", "⎕NC W", ")PCOPY LONG (W)",
                  "⎕NC W", ")PCOPY LONG W (W)", ")CHECK WS ALL", ")SAVE AGAIN", ")CLEAR", ")LOAD AGAIN", "⍎W[1;]",
                  "⍴⎕NL 2 3"])
    check(shown(out, ")COPY LONG (W)")[1:] == [], "the long names were not copied", out)
    got = in_order(out, ["⎕NC W", "⍎W[2;]", "⎕EX W[1;]", "⎕NC W", ")PCOPY LONG (W)", "⎕NC W"])
    check([got[k] for k in (0, 1, 2, 3, 5)] == [["2 3"], ["long"], ["1"], ["0 3"], ["2 3"]],
          "the long names through ⎕NC and ⎕EX: %r" % got, out)
    # A name wider than the line is split over lines.
    for command, names in ((")PCOPY LONG (W)", longest[1:]), (")PCOPY LONG W (W)", ["W"] + longest)):
        said = shown(out, command)[1:]
        check(said[:1] and said[0].startswith("NOT COPIED:") and
              "".join(said)[len("NOT COPIED:"):].replace(" ", "") == "".join(names),
              "%s reports %r" % (command, said), out)
    check(shown(out, ")CHECK WS ALL") == [] and shown(out, "⍎W[1;]") == ["long"] and
          shown(out, "⍴⎕NL 2 3") == ["3 255"], "the long names after a save and load", out)


def case_refused(L):
    """Commands refused before anything is read, missing and damaged files: nothing changes."""
    run(L, SOURCE)
    good = open(L.path("SRC"), "rb").read()
    bad = bytearray(good)
    img = Image(good)
    # The nested array C's first item now names an index past the end of the reference table.
    c = img.names()["C"][1]
    off = 128 + img.entry(c)[0] + 16 + 4 * img.block(c)[13]
    struct.pack_into("<i", bad, off, 1 << 20)
    open(L.path("BAD"), "wb").write(bytes(bad))
    open(L.path("CUT"), "wb").write(good[:len(good) // 2])
    table = [(")COPY", "INCORRECT COMMAND"), (")COPY 1X", "INCORRECT COMMAND"),
             (")COPY 0 SRC A", "INCORRECT COMMAND"), (")COPY NOSUCH A", "NOT FOUND"),
             (")COPY BAD", "WS INVALID"), (")COPY CUT A", "WS INVALID"), (")PCOPY BAD C", "WS INVALID")]
    for command, message in table:
        out = run(L, ["A←'kept'", command, "A", "⎕NC 'C'"])
        check(shown(out, command) == [message], "%s answers %r" % (command, shown(out, command)), out)
        check(shown(out, "A") == ["kept"] and shown(out, "⎕NC 'C'") == ["0"], "%s changed the workspace" % command, out)


def case_shared(L):
    """Objects that names share in the source are one object in the target, whoever asks."""
    run(L, SOURCE)
    run(L, [")COPY SRC C D E", ")SAVE ONE"])
    run(L, [")COPY SRC (N) E C D", ")SAVE TWO"])
    for name in ("ONE", "TWO"):
        img = Image(open(L.path(name), "rb").read())
        n = img.names()
        c, d, e = n["C"][1], n["D"][1], n["E"][1]
        check(c == d, "%s: C and D are two objects" % name)
        check(img.items(e)[0] == c, "%s: E's first item is not C's object" % name)
        check(img.entry(c)[1] == 3, "%s: C's object has %d references" % (name, img.entry(c)[1]))


def case_wsfull(L):
    """A copy that runs out of room in the middle of a nested array leaves the name as it was."""
    run(L, ["X←(⊂'head'),,¨⍳8000", "Y←'small'", ")SAVE BIG"])
    small = ["-ws", "200k,200k"]
    out = run(L, ["X←'old'", ")COPY BIG X Y", "X", "Y", ")CHECK WS ALL", ")COPY BIG"], small)
    check(shown(out, ")COPY BIG X Y")[1:] == ["WS FULL", "NOT COPIED: X"], "report of the full copy", out)
    check(shown(out, "X") == ["old"] and shown(out, "Y") == ["small"], "values after the full copy", out)
    check(shown(out, ")CHECK WS ALL") == [], "the full copy left the workspace damaged", out)
    check(shown(out, ")COPY BIG")[1:] == ["WS FULL", "NOT COPIED: X"], "report of the full copy of all", out)


# ---- old levels --------------------------------------------------------------------------

STATE_END = 76          # old state elements end their saved state here; the present ones 12 later
VALUE_MARKS = b"wxyz"


def old_element(b, level, less):
    """A present stack element in the layout of an old level; `less` gathers the references
    the old element does not count."""
    t, size = b[12], len(b)
    if level == 2 and t in (16, 17, 18, 19, 33):
        # Level 2 kept no current item and did not count the line of an element.
        if b[38] in VALUE_MARKS and i32(b, 32) > 0:
            less.append(i32(b, 32))
        struct.pack_into("<i", b, 32, 0)
        b[38] = 0
        line = {16: 16, 18: 20, 19: 20}.get(t)
        if line and not b[13] & 0x80 and i32(b, line) > 0:
            less.append(i32(b, line))
    if t not in (17, 18, 19, 33):
        return b
    if t != 18:
        less.append(i32(b, 84))   # the symbol table the old elements do not name
    elif i32(b, 84):
        raise Fail("a frame that switched tables has no old layout")
    if t == 17:
        body, tail = b[:STATE_END] + b[88:88 + 4 * i32(b, 8)], b""
    elif t == 33:
        body, tail = b[:STATE_END], b""
    else:
        body, tail = b[:STATE_END] + b[88:size - 12], b[size - 12:]
    body += bytes(-(len(body) + len(tail)) % 16)
    out = bytearray(body + tail)
    struct.pack_into("<I", out, 4, len(out))
    return out


def old_layout(data, level):
    """The saved file written back in the layout of an old level."""
    h = bytearray(data[:128])
    m = data[128:]
    blocks, p, less = [], 0, []
    while p < len(m):
        owner, size = struct.unpack_from("<iI", m, p)
        b = bytearray(m[p:p + size])
        if owner != -1 and b[12] == 64:
            # The old defined function has no word at offset 32: its later words sit one lower.
            n = i32(b, 8)
            used = 44 + 4 * (n + 1)
            b = bytearray(b[:32]) + b[36:36 + used - 32]
            b += bytes(-len(b) % 16)
            struct.pack_into("<I", b, 4, len(b))
        elif owner != -1 and (16 <= b[12] <= 27 or b[12] in (33, 89)):
            b = old_element(b, level, less)
        blocks.append((owner, b))
        p += size
    out, at = bytearray(), {}
    for owner, b in blocks:
        if owner != -1:
            at[owner] = (len(out), len(b))
        out += b
    rt = at[0][0]
    for r, (o, size) in at.items():
        struct.pack_into("<i", out, rt + 48 + 16 * r, o)
        struct.pack_into("<i", out, rt + 48 + 16 * r + 8, size)
    for r in less:
        e = rt + 48 + 16 * r + 4
        if i32(out, e) != -1:
            struct.pack_into("<i", out, e, i32(out, e) - 1)
    struct.pack_into("<iI", h, 4, len(out) + 128, len(out))
    struct.pack_into("<h", h, 26, level)
    struct.pack_into("<i", h, 32, rt)
    return bytes(h + out)


def case_levels(L):
    """Level 2 and 3 files load with WS CONVERTED, RESAVE; their objects are right, and saving
    them again writes the present level. A copy from them upgrades the same way."""
    show = ["A", "C", "F 3", "(F OP) 4", "LOOP", "⎕IO", ")CHECK WS ALL"]
    out = run(L, SOURCE + [")LOAD SRC"] + show)
    want = [shown(out, s) for s in show]
    data = open(L.path("SRC"), "rb").read()
    for level in (2, 3):
        name = "OLD%d" % level
        old = old_layout(data, level)
        check(old != data and len(old) < len(data), "the old layout changed nothing")
        open(L.path(name), "wb").write(old)
        out = run(L, [")LOAD " + name] + show + [")SAVE", ")LOAD " + name, ")CLEAR", ")COPY %s C F LOOP" % name,
                                                 "C", "F 3", "LOOP"])
        check(re.search(r"\)LOAD %s\nWS CONVERTED, RESAVE\nSAVED %s\n" % (name, STAMP), out),
              "level %d: no conversion line" % level, out)
        check([answers(out, s) for s in show] == want, "level %d: objects differ" % level, out)
        check(Image(open(L.path(name), "rb").read()).level == 5, "level %d: resaved at its old level" % level)
        again = out.split(")SAVE")[1]
        check("CONVERTED" not in again.split(")CLEAR")[0], "level %d: converted twice" % level, out)
        check(shown(out, "C") == want[1] and shown(out, "LOOP") == ["3"], "level %d: copy" % level, out)


# A suspension several elements deep: an assignment and a parenthesis wait (XSYN), ⍎ runs OUT
# (XXQ), OUT waits on an index of a parenthesis around S, and S stops before its second line.
SUSPEND = ["D←4", "V←10 20 30", "⎕FX 'Z←S Y;T' 'T←Y' 'Z←T÷D' 'Z←Z+V[2]'", "⎕FX 'R←OUT' 'R←(1,(S 2))[2]'",
           "S∆S←2", "X←100+⍎'OUT'"]
RESUME = [")CHECK WS ALL", ")SI", "⎕LC", "T", "S∆S←⍳0", "→⎕LC", "X", ")SI", ")CHECK WS ALL"]
# The same stack stopped by an error: the frames keep ⎕EM and ⎕ET.
FAULT = ["D←0"] + SUSPEND[1:4] + ["X←100+⍎'OUT'"]
FAULTSHOW = [")SI", "⎕LC", "⎕ET", "⎕EM"]


def present(L, name, source, show):
    """The saved file of `source`'s suspension, and the answers to `show` after loading it."""
    run(L, source + [")SAVE " + name])
    out = run(L, [")LOAD " + name] + show)
    check("Checkws" not in out, "a damaged workspace at the present level", out)
    return open(L.path(name), "rb").read(), in_order(out, show)


def case_oldstack(L):
    """Old-level files saved with suspended functions load with the same state indicator, resume
    where they stopped and leave a sound workspace; a copy from them takes the objects. Level 2
    kept no current item in its saved states: the upgrade reads it again from the line, so its
    callers' statements take their results back as at the present level."""
    data, want = present(L, "HALT", SUSPEND, RESUME)
    check(want[0] == [] and want[1][:2] == ["S[2]", "OUT[1]"] and want[2] == ["2 1"] and want[3] == ["2"],
          "the suspension at the present level", want)
    check(want[6] == ["120.5"] and want[7] == [] and want[8] == [], "resuming at the present level", want)
    flat, wantflat = present(L, "FLAT", SUSPEND[:5] + ["X←100+S 2"], RESUME)
    check(wantflat[6] == ["120.5"], "resuming the plain call at the present level", wantflat)
    fault, wantfault = present(L, "FAULT", FAULT, FAULTSHOW)
    check(wantfault[2] == ["5 4"] and wantfault[3][0] == "DOMAIN ERROR", "the error at the present level", wantfault)
    for level, image, expect in ((3, data, want), (2, flat, wantflat), (2, data, want)):
        name = "OLD%d" % level
        old = old_layout(image, level)
        check(old != image, "level %d: the old layout changed nothing" % level)
        open(L.path(name), "wb").write(old)
        after = [")LOAD " + name, "→", ")SI", ")CHECK WS ALL", ")CLEAR", ")COPY %s S OUT V D" % name, "S∆S←⍳0", "OUT"]
        out = run(L, [")LOAD " + name] + RESUME + after)
        check("WS CONVERTED, RESAVE" in out, "level %d: no conversion line" % level, out)
        # The consistency check writes its findings ahead of the command's echo.
        check("Checkws" not in out, "level %d: the workspace is damaged" % level, out)
        got = in_order(out, RESUME + after)
        check(got[:len(RESUME)] == expect, "level %d: the state differs" % level, out)
        check(got[len(RESUME) + 2:len(RESUME) + 4] == [[], []], "level %d: clearing the old suspension" % level, out)
        check(got[-1] == ["20.5"], "level %d: copy" % level, out)
    for level in (2, 3):
        open(L.path("OLDF"), "wb").write(old_layout(fault, level))
        out = run(L, [")LOAD OLDF"] + FAULTSHOW)
        check(in_order(out, FAULTSHOW) == wantfault, "level %d: the error's state" % level, out)


def case_oldstack_damaged(L):
    """A damaged stack in an old-level file is WS INVALID and leaves the workspace as it was."""
    run(L, SUSPEND + [")SAVE HALT"])
    old = bytearray(old_layout(open(L.path("HALT"), "rb").read(), 3))
    img = Image(bytes(old))
    stk = img.entry(i32(img.m, img.rt + 24))[0]
    depth = i32(img.m, stk + 16)
    slots = [i32(img.m, stk + 32 + 4 * i) for i in range(depth)]
    kinds = {img.m[img.entry(r)[0] + 12]: img.entry(r)[0] for r in slots}
    check(all(k in kinds for k in (16, 17, 18, 19)), "the fixture lacks an element kind: %r" % kinds)
    at = lambda off: 128 + off  # noqa: E731
    cases = {
        "depth beyond the file": (at(stk + 16), 0x7fffffff),
        "depth negative": (at(stk + 16), -1),
        "an element left off the stack": (at(stk + 16), depth - 1),
        "a slot naming the table": (at(stk + 32), 0),
        "a slot twice": (at(stk + 32 + 4), slots[0]),
        "a slot beyond the table": (at(stk + 32), 0x7fffffff),
        "too many index positions": (at(kinds[17] + 8), 0x10000),
        "index positions negative": (at(kinds[17] + 8), -5),
        "too many locals": (at(kinds[18] + 88), 1000),
        "locals negative": (at(kinds[18] + 88), -1),
        "an element too small": (at(kinds[19] + 4), 32),
        "a frame's line out of range": (at(kinds[18] + 20), 0x40000000),
        "a frame's function out of range": (at(kinds[18] + 76), -7),
        "an execute element's line out of range": (at(kinds[19] + 20), 0x7ffffff0),
        "an error element's line freed": (at(kinds[16] + 16), 5000),
    }
    lines = []
    for i, (what, (off, value)) in enumerate(cases.items()):
        bad = bytearray(old)
        struct.pack_into("<i", bad, off, value)
        if what == "a frame's line out of range":
            struct.pack_into("<h", bad, 26, 2)
        open(L.path("BAD%d" % i), "wb").write(bad)
        lines += ["A←'kept'", ")LOAD BAD%d" % i, "A", ")CHECK WS ALL"]
    out = run(L, lines)
    parts = re.split(r"\)LOAD BAD\d+\n", out)[1:]
    check(len(parts) == len(cases), "a load is missing", out)
    for what, part in zip(cases, parts):
        check(part.startswith("WS INVALID") or part.startswith("WS CONVERTED, RESAVE\nWS INVALID"),
              "%s: loaded" % what, part)
        check(answers(part, "A") == ["kept"] and "Checkws" not in part,
              "%s: the workspace changed" % what, part)


def fuzz_mutants(L):
    """A short fixed run of the copy's fuzz target; the session copies from every mutant the
    workspace reader accepts, and each copy leaves a sound workspace."""
    run(L, SOURCE[:-1] + [")SAVE SEED1", ")CLEAR", "X←⊂⊂'deep'", "N←2 1⍴'XN'", ")SAVE SEED2"])
    out = os.path.join(L.top, "mutants")
    os.mkdir(out)
    p = subprocess.run([ws.DRIVER, "20000", out, L.path("SEED1"), L.path("SEED2")], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=600)
    check(p.returncode == 0, "the fuzz driver failed: " + (p.stdout + p.stderr).decode())
    names = sorted(f[:-4] for f in os.listdir(out))
    for n in names:
        os.replace(os.path.join(out, n + ".apl"), L.path(n))
    lines = []
    for n in names:
        lines += ["KEEP←'kept'", ")COPY " + n, ")CHECK WS ALL", "KEEP", ")CLEAR"]
    res = run(L, lines)
    for n in names:
        after = res.split(")COPY %s\n" % n)[1]
        check(answers(after, ")CHECK WS ALL") == [], "copy from mutant %s left damage" % n, res)
        check(answers(after, "KEEP") == ["kept"], "the copy from mutant %s lost a name" % n, res)


CASES = {k[5:]: v for k, v in globals().items() if k.startswith("case_")}


def main():
    return ws.run_cases(CASES, fuzz_mutants)


if __name__ == "__main__":
    sys.exit(main())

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

def old_layout(data, level):
    """The saved file written back in the layout of an old level."""
    h = bytearray(data[:128])
    m = data[128:]
    blocks, p = [], 0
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


def case_oldstack(L):
    """An old-level file saved with a suspended function is refused and changes nothing."""
    run(L, ["⎕FX 'Z←S Y' 'Z←Y÷0'", "S 1", ")SAVE HALT"])
    open(L.path("OLD"), "wb").write(old_layout(open(L.path("HALT"), "rb").read(), 3))
    out = run(L, ["A←'kept'", ")LOAD OLD", "A", ")COPY OLD S", "⎕NC 'S'"])
    check(shown(out, ")LOAD OLD") == ["WS INVALID"], "load of an old suspended workspace", out)
    check(shown(out, ")COPY OLD S") == ["WS INVALID"], "copy from an old suspended workspace", out)
    check(shown(out, "A") == ["kept"] and shown(out, "⎕NC 'S'") == ["0"], "the workspace changed", out)


def fuzz_mutants(L):
    """A short fixed run of the copy's fuzz target; the session copies from every mutant the
    workspace reader accepts, and each copy leaves a sound workspace."""
    run(L, SOURCE[:-1] + [")SAVE SEED1", ")CLEAR", "X←⊂⊂'deep'", "N←2 1⍴'XN'", ")SAVE SEED2"])
    out = os.path.join(L.top, "mutants")
    os.mkdir(out)
    p = subprocess.run([DRIVER, "20000", out, L.path("SEED1"), L.path("SEED2")], stdout=subprocess.PIPE,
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
DRIVER = None


def main():
    global DRIVER
    ws.EXE = sys.argv[1]
    names = sys.argv[2:]
    if names[:1] == ["--driver"]:
        DRIVER = names[1]
        names = names[2:]
    names = names or list(CASES)
    failed = 0
    for n in names:
        L = Libs()
        try:
            (fuzz_mutants if n == "fuzz" else CASES[n])(L)
            print("ok   %s" % n)
        except Fail as e:
            failed += 1
            print("FAIL %s: %s" % (n, e))
        finally:
            L.remove()
    prefix = "kalo.%d.ws%d." % (os.getuid(), os.getpid())
    for e in os.listdir("/dev/shm") if os.path.isdir("/dev/shm") else []:
        if e.startswith(prefix):
            try:
                os.unlink(os.path.join("/dev/shm", e))
            except OSError:
                pass
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

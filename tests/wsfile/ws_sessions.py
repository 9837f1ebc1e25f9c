#!/usr/bin/env python3
"""Workspace files and libraries seen from piped sessions.

Each case runs `interphost -sm piped` with libraries in a temporary directory of its own (the
default library through APL01001, library 3 through APL00003, HOME for library 0) and removes
it afterwards. TZ is UTC so that the time-stamp lines read the same everywhere.

usage: ws_sessions.py INTERPHOST [--driver WS_FUZZ_DRIVER] [CASE...]
The case "fuzz" needs the driver: it mutates saved workspaces, and the sessions load every
mutant the reader accepts.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

EXE = None
DRIVER = None
STAMP = r"\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d \(GMT[^)]*\)"


class Fail(Exception):
    pass


def check(cond, what, out=""):
    if not cond:
        raise Fail(what + ("\n--- output ---\n" + out if out else ""))


class Libs:
    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="kalows")
        self.lib = os.path.join(self.top, "lib1001")
        self.lib3 = os.path.join(self.top, "lib3")
        self.home = os.path.join(self.top, "home")
        for d in (self.lib, self.lib3, self.home):
            os.mkdir(d)

    def env(self):
        e = dict(os.environ, TZ="UTC", HOME=self.home, APL01001=self.lib, APL00003=self.lib3,
                 KALO_SVP_NAMESPACE="ws%d" % os.getpid())
        for k in list(e):
            if re.fullmatch(r"APL\d{5}", k) and k not in ("APL01001", "APL00003"):
                del e[k]
        return e

    def run(self, lines, prefix=(), preexec=None):
        data = "".join(x + "\n" for x in lines).encode("utf-8") + b")OFF\n"
        p = subprocess.run(list(prefix) + [EXE, "-sm", "piped"], input=data, env=self.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                           preexec_fn=preexec)
        out = p.stdout.decode("utf-8", "replace")
        check(p.returncode == 0, "session ended with status %d" % p.returncode, out + p.stderr.decode())
        return out

    def path(self, name, lib=None):
        return os.path.join(lib or self.lib, name + ".apl")

    def remove(self):
        shutil.rmtree(self.top, ignore_errors=True)


def answers(out, line, last=False):
    """The output lines that follow the echo of input line `line` (up to the next prompt); of its
    first or its last echo."""
    lines = out.split("\n")
    order = range(len(lines) - 1, -1, -1) if last else range(len(lines))
    for i in order:
        s = lines[i]
        if s == "      " + line:
            res = []
            for t in lines[i + 1:]:
                if t.startswith("      ") and not t.strip() == "":
                    break
                res.append(t)
            while res and res[-1].strip() == "":
                res.pop()
            return res
    raise Fail("no line %r in\n%s" % (line, out))


# Variables of every type, nested and large, and functions.
DEFINE = [
    "BOOL←1 0 1 1 0 0 1", "INT←¯5 0 7 2147483647", "REAL←1.5 ¯2.25 1E¯300", "CHAR←2 3⍴'abc⍳⍴∊'",
    "CPLX←0J1 2J¯3.5", "EMPTY←0⍴⊂'x'", "NEST←(1 2)(3 'x' (4 5.5))(⊂⊂'deep')", "SCAL←42",
    "BIG←1E6⍴⍳997", "BIGC←300000⍴'kalo'", "APV←⍳100000", "MAT←3 4⍴⍳12",
    "⎕FX 'Z←F Y' 'Z←Y+1'", "⎕FX 'Z←X G Y;L' 'L←X' 'Z←L×Y'", "⎕IO←0", "⎕LX←'''LX RAN'''",
]
SHOW = ["BOOL", "INT", "REAL", "CHAR", "CPLX", "⍴EMPTY", "NEST", "≡NEST", "SCAL", "+/BIG", "⍴BIG",
        "BIGC[⍳8]", "⍴BIGC", "+/APV", "MAT", "F 41", "3 G 4", "⎕IO", "⎕LX"]


def case_roundtrip(L):
    out = L.run(DEFINE + SHOW + [")SAVE KEEP", ")CLEAR"] + ["+" + s for s in ["/BOOL"]] + [")LOAD KEEP"] + SHOW)
    first = [answers(out.split(")SAVE KEEP")[0], s) for s in SHOW]
    after = out.split(")LOAD KEEP")[1]
    second = [answers(after, s) for s in SHOW]
    check(first == second, "values differ after )SAVE, )CLEAR, )LOAD", out)
    check(re.search(r"\n" + STAMP + r" KEEP\n", out), "no time-stamp line after the save", out)
    check(re.search(r"\nSAVED " + STAMP + r"\n", out), "no SAVED line after the load", out)
    check("LX RAN" in after, "⎕LX did not run after )LOAD", out)
    # A fresh session loads the file too, and the workspace keeps its name.
    out = L.run([")LOAD KEEP"] + SHOW + [")WSID"])
    check([answers(out, s) for s in SHOW] == second, "a fresh session loads other values", out)
    check(answers(out, ")WSID") == ["KEEP"], "wrong workspace name after the load", out)


def case_lines_after_load(L):
    # Two workspaces whose functions differ only in a constant of a loop line: after a load, the
    # loaded function's lines run, never those of the function that ran before it.
    L.run(["⎕FX 'R←STEP N;I' 'I←0' 'L:I←I+2' '→(I<N)/L' 'R←I'", ")SAVE TWO"])
    L.run(["⎕FX 'R←STEP N;I' 'I←0' 'L:I←I+3' '→(I<N)/L' 'R←I'", ")SAVE THREE"])
    out = L.run([")LOAD TWO", "STEP 10", ")LOAD THREE", "STEP 10", ")LOAD TWO", "STEP 10"])
    got = [answers(out.split(")LOAD")[k], "STEP 10") for k in (1, 2, 3)]
    check(got == [["10"], ["12"], ["10"]], "a loaded function ran lines of another", out)


def case_error_held(L):
    # A workspace saved after an error, in immediate execution and in a suspended function, loads
    # with every count right and the same ⎕EM.
    out = L.run(["1÷0", ")SAVE HELD", ")LOAD HELD", ")CHECK WS ALL", "⎕EM",
                 "⎕FX 'F' '1÷0'", "F", ")SAVE", ")LOAD HELD", ")CHECK WS ALL", "⎕EM", "→", "→",
                 ")CHECK WS ALL"])
    check("Checkws" not in out, ")CHECK WS found a fault after the load", out)
    check(answers(out, "⎕EM")[:1] == ["DOMAIN ERROR"], "wrong ⎕EM after the load", out)
    check([t.rstrip() for t in answers(out, "⎕EM", last=True)] == ["DOMAIN ERROR", "F[1] 1÷0", "     ^^"],
          "wrong ⎕EM of the suspended function after the load", out)


def case_header(L):
    L.run(["A←⍳10", ")SAVE HDR"])
    b = open(L.path("HDR"), "rb").read()
    h = b[:128]
    check(struct.unpack_from("<i", h, 0)[0] == -1, "word 0 is not -1")
    total, image = struct.unpack_from("<iI", h, 4)
    check(total == len(b) and image == len(b) - 128, "lengths %d %d for a file of %d" % (total, image, len(b)))
    check(h[12:16] == b"S\0\0\0", "byte 12 is not S")
    check(h[16:24] == b"KALO WS ", "no magic")
    check(h[24:26] == b"  ", "no blanks at 24")
    check(struct.unpack_from("<h", h, 26)[0] == 5, "level is not 5")
    check(struct.unpack_from("<i", h, 28)[0] == 128, "image offset is not 128")
    rt = struct.unpack_from("<i", h, 32)[0]
    check(0 <= rt and rt + 64 < image and b[128 + rt + 12] == 81, "reference-table offset %d" % rt)
    check(h[52:128] == bytes(76), "bytes 52-127 are not zero")
    maxws, commit, step = struct.unpack_from("<iii", h, 40)
    check(maxws >= commit >= image and step > 0, "sizes %d %d %d" % (maxws, commit, step))
    # The anchors are in the image: symbol table ri 1 and the stack.
    check(struct.unpack_from("<i", b, 128 + rt + 20)[0] == 1, "symbol-table ri")
    # The save time reads back as the UTC time of the save (TZ is UTC here).
    import time
    t = struct.unpack_from("<I", h, 36)[0]
    check(abs(t - time.time()) < 600, "save time %d is not now" % t)


def same_but_time(a, b):
    return len(a) == len(b) and a[:36] == b[:36] and a[40:] == b[40:]


def case_deterministic(L):
    # Two saves of one session, with work in between that leaves the workspace as it was.
    L.run(DEFINE + [")SAVE DET", "⎕WA", "+/BIG", "NEST", "BIG←BIG", "F 3", ")WSID DET2", ")SAVE"])
    check(same_but_time(open(L.path("DET"), "rb").read(), open(L.path("DET2"), "rb").read()),
          "a second save of the same workspace differs")
    # Two fresh processes load the same file and save it again.
    first = open(L.path("DET2"), "rb").read()
    L.run([")LOAD DET2", ")SAVE"])
    one = open(L.path("DET2"), "rb").read()
    open(L.path("DET2"), "wb").write(first)
    L.run([")LOAD DET2", ")SAVE"])
    two = open(L.path("DET2"), "rb").read()
    check(same_but_time(one, two), "two processes save the same loaded workspace differently")


def case_refusals(L):
    out = L.run([")SAVE", "A←1", ")SAVE Y", ")SAVE Z", ")WSID Y", ")SAVE Z", ")WSID", "A"])
    check(answers(out, ")SAVE") == ["NOT SAVED, THIS WS IS CLEAR WS"], "clear workspace saved", out)
    check(answers(out, ")SAVE Z", last=True) == ["NOT SAVED, THIS WS IS Y"], "saved over another workspace", out)
    check(answers(out, ")WSID") == ["Y"], "name changed by a refused save", out)
    out = L.run([")WSID Q", ")SAVE Z"])
    check(answers(out, ")SAVE Z") == ["NOT SAVED, THIS WS IS Q"], "saved over Z under Q", out)
    out = L.run([")SAVE 7 W", ")LOAD NOSUCH", ")DROP NOSUCH", ")LOAD 1 CLEANSPACE", ")WSID"])
    check(answers(out, ")SAVE 7 W") == ["IMPROPER LIBRARY REFERENCE"], "library 7 is not defined", out)
    check(answers(out, ")LOAD NOSUCH") == ["NOT FOUND"], "missing file", out)
    check(answers(out, ")DROP NOSUCH") == ["NOT FOUND"], "dropping a missing file", out)


def entry_off(b, rt, r):
    return struct.unpack_from("<i", b, 128 + rt + 48 + 16 * r)[0]


def damaged_files(good):
    """(name, bytes) of crafted files, each of which must be WS INVALID."""
    rt = struct.unpack_from("<i", good, 32)[0]
    refs = struct.unpack_from("<i", good, 128 + rt + 8)[0]
    free = struct.unpack_from("<i", good, 128 + rt + 16)[0]
    st = entry_off(good, rt, 1)

    def put(b, off, fmt, v):
        b = bytearray(b)
        struct.pack_into(fmt, b, off, v)
        return bytes(b)

    out = [
        ("marks", good[:24] + b"xx" + good[26:]),
        ("level 6", put(good, 26, "<h", 6)),
        ("level 4", put(good, 26, "<h", 4)),
        ("image offset", put(good, 28, "<i", 129)),
        ("total length", put(good, 4, "<i", len(good) + 16)),
        ("cut file", good[:-64]),
        ("cut file, header to match", put(put(good[:-64], 4, "<i", len(good) - 64), 8, "<i", len(good) - 192)),
        ("header only", good[:128]),
        ("table offset past the image", put(good, 32, "<i", len(good))),
        ("table offset misaligned", put(good, 32, "<i", rt + 4)),
        ("old format tag", good[:84] + b"1APL" + good[88:]),
        ("symbol table ri", put(good, 128 + rt + 20, "<i", refs + 5)),
        ("stack ri", put(good, 128 + rt + 24, "<i", 1)),
        ("free chain cycle", put(good, 128 + rt + 48 + 16 * free, "<i", free)),
        ("block size zero", put(good, 128 + st + 4, "<I", 0)),
        ("entry off", put(good, 128 + rt + 48 + 16 * 1, "<i", st + 16)),
    ]
    # A hash chain that comes back to its own entry.
    for k in range(54):
        head = struct.unpack_from("<i", good, 128 + st + 112 + 4 * k)[0]
        if head:
            out.append(("hash chain cycle", put(good, 128 + st + head + 4, "<i", head)))
            break
    # The chain of symbol tables leading to a block that is no table.
    out.append(("table chain", put(good, 128 + st + 20, "<i", 2)))
    # A name made external (an unresolved name), its value an index that is not in use.
    for k in range(54):
        head = struct.unpack_from("<i", good, 128 + st + 112 + 4 * k)[0]
        if head:
            e = 128 + st + head
            out.append(("external name of an unused index", put(put(good, e + 16, "<B", 70), e, "<i", free)))
            break
    return out


def refused_each(L, bad, before, probe, kept):
    """Writes each (name, bytes) of bad, loads it after the lines before and runs probe after each
    load: every load must be WS INVALID and leave a part of the output that kept accepts."""
    for i, (name, data) in enumerate(bad):
        open(L.path("BAD%d" % i), "wb").write(data)
    lines = list(before)
    for i in range(len(bad)):
        lines += [")LOAD BAD%d" % i] + probe
    out = L.run(lines)
    parts = out.split("      )LOAD BAD")[1:]
    check(len(parts) == len(bad), "not every load ran", out)
    for (name, _), part in zip(bad, parts):
        got = part.split("\n")[1]
        check(got == "WS INVALID", "%s: %r instead of WS INVALID" % (name, got), out)
        check(kept(part), "%s: the active workspace changed" % name, out)


def case_invalid(L):
    L.run(["A←⍳5", "B←(1 2)('ab')", ")SAVE GOOD"])
    good = open(L.path("GOOD"), "rb").read()
    bad = damaged_files(good)
    refused_each(L, bad, ["X←'kept'", "Y←2 2⍴⍳4", ")WSID ACTIVE"], ["X Y", ")WSID"],
                 lambda part: re.search(r"\n kept +1 2 \n", part) and "\nACTIVE\n" in part)
    # The good file still loads after all that.
    out = L.run([")LOAD GOOD", "B"])
    check(answers(out, "B") == [" 1 2  ab "], "the good file does not load", out)


def stack_elements(b):
    """(ri, file offset, size, type) of each element on a saved workspace's stack, bottom first."""
    rt = struct.unpack_from("<i", b, 32)[0]
    stk = entry_off(b, rt, struct.unpack_from("<i", b, 128 + rt + 24)[0])
    depth = struct.unpack_from("<i", b, 128 + stk + 16)[0]
    out = []
    for i in range(depth):
        r = struct.unpack_from("<i", b, 128 + stk + 32 + 4 * i)[0]
        at = 128 + entry_off(b, rt, r)
        out.append((r, at, struct.unpack_from("<i", b, at + 4)[0], b[at + 12]))
    return out


def damaged_stacks(good):
    """(name, bytes) of crafted files whose stack elements hold what their release cannot drop,
    each of which must be WS INVALID."""
    rt = struct.unpack_from("<i", good, 32)[0]
    refs = struct.unpack_from("<i", good, 128 + rt + 8)[0]
    free = struct.unpack_from("<i", good, 128 + rt + 16)[0]
    elems = stack_elements(good)
    err = [e for e in elems if e[3] == 16 and struct.unpack_from("<i", good, e[1] + 20)[0] > 0][0]
    frame = [e for e in elems if e[3] == 18][0]
    err_line, err_em = struct.unpack_from("<2i", good, err[1] + 16)
    var = struct.unpack_from("<i", good, 128 + entry_off(good, rt, 1) + 1036)[0]  # the first name's value

    def put(b, off, fmt, v):
        b = bytearray(b)
        struct.pack_into(fmt, b, off, v)
        return bytes(b)

    # The error element cut to its block header, the rest of its block made free.
    _, at, size, _ = err
    cut = put(put(put(good, at + 4, "<i", 16), at + 16, "<i", -1), at + 20, "<i", size - 16)
    # A slot of the frame's saved state marked as counted, holding an index not in use.
    slot = put(put(good, frame[1] + 32 + 12, "<i", free), frame[1] + 32 + 36, "<B", ord("w"))
    return [
        ("error line past the table", put(good, err[1] + 16, "<i", refs + 100)),
        ("error line an unused index", put(good, err[1] + 16, "<i", free)),
        ("error line a variable", put(good, err[1] + 16, "<i", var)),
        ("⎕EM held by two elements, counted once", put(good, frame[1] + frame[2] - 12, "<i", err_em)),
        ("error ⎕EM past the table", put(good, err[1] + 20, "<i", refs + 100)),
        ("error ⎕EM an unused index", put(good, err[1] + 20, "<i", free)),
        ("error ⎕EM a line", put(good, err[1] + 20, "<i", err_line)),
        ("error element cut short", cut),
        ("frame ⎕EM an unused index", put(good, frame[1] + frame[2] - 12, "<i", free)),
        ("frame state slot an unused index", slot),
        ("frame locals past its block", put(good, frame[1] + 100, "<i", 0x7fffffff)),
        # The error element made an argument header (type 27, of a nested array), which describes
        # the value at its word 24 without holding it.
        ("argument header of an unused index", put(put(good, err[1] + 12, "<B", 27), err[1] + 24, "<i", free)),
        ("argument header past the table", put(put(good, err[1] + 12, "<B", 27), err[1] + 24, "<i", refs + 100)),
        ("argument header of a line", put(put(good, err[1] + 12, "<B", 27), err[1] + 24, "<i", err_line)),
        ("frame state slot below -1", put(put(good, frame[1] + 32 + 12, "<i", -5), frame[1] + 32 + 36, "<B", ord("y"))),
    ]


def case_invalid_stack(L):
    # A workspace saved after errors, in immediate execution and in a suspended function.
    L.run(["A←⍳5", "⎕FX 'Z←F Y;L' 'L←Y' 'Z←L÷0'", "1÷0", "F 1", ")SAVE GOOD"])
    good = open(L.path("GOOD"), "rb").read()
    bad = damaged_stacks(good)
    refused_each(L, bad, ["X←'kept'", ")WSID ACTIVE"], ["X", ")WSID"],
                 lambda part: "\nkept\n" in part and "\nACTIVE\n" in part)
    out = L.run([")LOAD GOOD", ")SI", "→", "→", ")SI", ")CHECK WS"])
    check(answers(out, ")SI") == ["F[2]", "*", "*"] and "Checkws" not in out, "the good file does not load", out)


def case_invalid_association(L):
    # An associated name's record holds arrays (its arguments, surrogate name and prototypes) that
    # its use reads and its release drops.
    L.run(["(2 2⍴1 99 10 99) ⎕NA 2 4⍴'ADD LOOK'", "V←⍳4", ")SAVE GOOD"])
    good = open(L.path("GOOD"), "rb").read()
    rt = struct.unpack_from("<i", good, 32)[0]
    refs = struct.unpack_from("<i", good, 128 + rt + 8)[0]
    free = struct.unpack_from("<i", good, 128 + rt + 16)[0]
    at, p = None, 128
    while p < len(good):
        if 66 <= good[p + 12] <= 70:
            at = p
            break
        p += struct.unpack_from("<i", good, p + 4)[0]
    check(at is not None, "no association record in the saved file")
    words = struct.unpack_from("<6i", good, at + 20)
    held, empty = next(w for w in words if w > 0), 20 + 4 * words.index(0)
    fn = struct.unpack_from("<i", good, at)[0]

    def put(off, v):
        b = bytearray(good)
        struct.pack_into("<i", b, off, v)
        return bytes(b)

    bad = [("argument past the table", put(at + 20, refs + 50)), ("argument an unused index", put(at + 20, free)),
           ("argument the record itself", put(at + 20, fn)), ("table word an unused index", put(at + 176, free)),
           ("array held twice, counted once", put(at + empty, held))]
    # Using the name after a refused load shows whether a bad record got in.
    refused_each(L, bad, [], ["1 ADD 2"], lambda part: "SYSTEM ERROR" not in part)
    out = L.run([")LOAD GOOD", "1 ADD 2", "⎕EX 'ADD'", ")CHECK WS"])
    check(answers(out, "1 ADD 2") == ["3"] and answers(out, ")CHECK WS") == [], "the good file", out)


def blocks_of(b, types):
    """File offsets of the blocks in use of the given types."""
    out, p = [], 128
    while p < len(b):
        if struct.unpack_from("<i", b, p)[0] != -1 and b[p + 12] in types:
            out.append(p)
        p += struct.unpack_from("<i", b, p + 4)[0]
    return out


def damaged_derived(good):
    """(name, bytes) of crafted files whose derived functions hold what their release cannot drop
    or make current, each of which must be WS INVALID."""
    rt = struct.unpack_from("<i", good, 32)[0]
    refs = struct.unpack_from("<i", good, 128 + rt + 8)[0]
    free = struct.unpack_from("<i", good, 128 + rt + 16)[0]
    derived = blocks_of(good, {65})
    check(len(derived) == 1, "not one derived function in the saved file: %d" % len(derived))
    at = derived[0]
    array = struct.unpack_from("<i", good, blocks_of(good, {1})[0])[0]
    # The part whose mark counts (the function S), at word 8, 16 or 20.
    marks = good[at + 13:at + 16]
    counted = [off for off, m in zip((8, 16, 20), marks) if m == ord("]") or ord("w") <= m <= ord("z")]
    check(counted, "the derived function holds no counted part")

    def put(off, v):
        b = bytearray(good)
        struct.pack_into("<i", b, off, v)
        return bytes(b)

    return [("table an unused index", put(at + 24, free)), ("table past the table", put(at + 24, refs + 50)),
            ("table an array", put(at + 24, array)), ("function an unused index", put(at + counted[0], free)),
            ("function past the table", put(at + counted[0], refs + 50))]


def case_invalid_derived(L):
    # A derived function (S¨) held by a suspended each of it, and one held by a defined operator's
    # operand name while the operator runs: what each holds is dropped when it goes, its table is
    # made current again.
    fns = ["⎕FX 'Z←S Y' 'Z←Y÷0'", "⎕FX 'Z←(F OP) Y' 'Z←F Y'", "V←⍳3"]
    for call, si in (("S¨¨(1 2)(3 4)", ["S[1]", "*"]), ("(S¨ OP) 1 2", ["S[1]", "OP[1]", "*"])):
        L.run(fns + [call, ")SAVE GOOD"])
        good = open(L.path("GOOD"), "rb").read()
        os.remove(L.path("GOOD"))
        bad = [(call + ": " + name, data) for name, data in damaged_derived(good)]
        refused_each(L, bad, ["X←'kept'", ")WSID ACTIVE"], ["X", ")WSID"],
                     lambda part: "\nkept\n" in part and "\nACTIVE\n" in part)
        open(L.path("GOOD"), "wb").write(good)
        out = L.run([")LOAD GOOD", ")SI", ")CHECK WS", "→", ")SI", ")CHECK WS"])
        check(answers(out, ")SI") == si and answers(out, ")SI", last=True) == [] and "Checkws" not in out and
              "SYSTEM ERROR" not in out, call + ": the good file", out)
        os.remove(L.path("GOOD"))


def case_stack_kinds(L):
    """Saved with calls suspended under every kind of stack element (brackets, operators, execute,
    selective and indexed assignment, an inner product, locals of every kind): the file loads, and
    the suspensions clear one by one with every count right."""
    L.run(["⎕FX 'Z←S Y' 'Z←Y÷0'", "⎕FX 'Z←T Y;A;B;⎕IO' 'A←⍳3' '⎕IO←0' 'Z←A[Y÷0]'", "⎕FX 'Z←L X' 'Z←S¨X'",
           "⎕FX 'Z←(F OP) Y' 'Z←F Y'", "S 1", "T 1", "L 1 2", "(S OP) 3", "⍎'T 2'", "X←1 2 3", "X[S 1]←5",
           "(2↑X)←S 1", "1 2 3+.×S 4", "⍎'⍎''S 5'''", "V←⍳3", "V[1]←⍎'S 1'", ")SAVE KINDS"])
    kinds = set(e[3] for e in stack_elements(open(L.path("KINDS"), "rb").read()))
    check({16, 17, 18, 19, 20} <= kinds, "the stack lacks a kind of element: %r" % sorted(kinds))
    out = L.run([")LOAD KINDS", ")CHECK WS"] + ["→"] * 16 + [")SI", ")CHECK WS"])
    check(answers(out, ")LOAD KINDS")[:1] != ["WS INVALID"], "the file was refused", out)
    check(answers(out, ")SI") == [] and "Checkws" not in out and "SYSTEM ERROR" not in out,
          "state after the suspensions cleared", out)


def case_load_at_quad_input(L):
    """)LOAD typed at ⎕ input, in a function and on an immediate line: a bad file is refused and
    the prompt asks again; a good one replaces the workspace once the statement is given up, and
    its ⎕LX runs then."""
    L.run(["A←⍳5", "⎕FX 'Z←H' 'Z←A×2'", "⎕LX←'''LX RAN'''", ")SAVE KEEP"])
    good = open(L.path("KEEP"), "rb").read()
    open(L.path("BAD"), "wb").write(good[:24] + b"xx" + good[26:])
    for asker in (["⎕FX 'Z←F' 'Z←1+⎕'", "F"], ["1+⎕"]):
        out = L.run(["X←'before'", ")WSID ACTIVE"] + asker +
                    [")LOAD BAD", ")LOAD KEEP", ")SI", "A", "H", "X", ")WSID", "A←A,6", ")SAVE"])
        what = asker[-1]
        check(answers(out, ")LOAD BAD") == ["WS INVALID", "⎕:"], "%s: the bad file was not refused at ⎕" % what, out)
        got = answers(out, ")LOAD KEEP")
        check(len(got) == 2 and re.fullmatch("SAVED " + STAMP, got[0]), "%s: no single SAVED line" % what, out)
        check(got[1] == "LX RAN", "%s: ⎕LX did not run after the load" % what, out)
        check(answers(out, "A") == ["1 2 3 4 5"] and answers(out, "H") == ["2 4 6 8 10"],
              "%s: the loaded workspace is not there" % what, out)
        check(answers(out, "X")[:1] == ["VALUE ERROR"], "%s: the old workspace's names remain" % what, out)
        check(answers(out, ")SI") == [] and answers(out, ")WSID") == ["KEEP"], "%s: state after the load" % what, out)
        check(re.fullmatch(STAMP + " KEEP", "\n".join(answers(out, ")SAVE"))), "%s: the loaded workspace does not save" % what, out)
        open(L.path("KEEP"), "wb").write(good)


def case_full_and_readonly(L):
    """A save into a full or read-only file system keeps the old file and leaves no temporary."""
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "--user", "--map-root-user", "--mount", "true"], stderr=subprocess.DEVNULL).returncode:
        print("  (no unprivileged mount namespace here: a file-size limit stands in for a full disk)")
        return full_by_rlimit(L)
    small = os.path.join(L.top, "small")
    os.mkdir(small)
    script = os.path.join(L.top, "inner.sh")
    inp1 = os.path.join(L.top, "in1")
    inp2 = os.path.join(L.top, "in2")
    inp3 = os.path.join(L.top, "in3")
    open(inp1, "w").write("A←⍳100\n)SAVE 3 W\n)OFF\n")
    open(inp2, "w").write(")LOAD 3 W\nBIG←2E6⍴⍳7\n)SAVE\n)WSID\n)OFF\n")
    open(inp3, "w").write(")LOAD 3 W\nA←⌽A\n)SAVE\n)WSID\n)OFF\n")
    open(script, "w").write(
        "set -e\nmount -t tmpfs -o size=1m tmpfs '%s'\n"
        "'%s' -sm piped < '%s' > '%s/o1'\ncp '%s/W.apl' '%s/before'\n"
        "'%s' -sm piped < '%s' > '%s/o2'\ncmp '%s/W.apl' '%s/before'\nls -a '%s' > '%s/ls2'\n"
        "mount -o remount,ro '%s'\n'%s' -sm piped < '%s' > '%s/o3'\ncmp '%s/W.apl' '%s/before'\nls -a '%s' > '%s/ls3'\n"
        % (small, EXE, inp1, L.top, small, L.top, EXE, inp2, L.top, small, L.top, small, L.top,
           small, EXE, inp3, L.top, small, L.top, small, L.top))
    env = L.env()
    env["APL00003"] = small
    p = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", script], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    check(p.returncode == 0, "the old file changed or the sessions failed: " + p.stderr.decode())
    o2 = open(os.path.join(L.top, "o2")).read()
    check(answers(o2, ")SAVE") == ["LIBRARY FULL"], "a full disk is not LIBRARY FULL", o2)
    check(answers(o2, ")WSID") == ["3 W"], "the name changed", o2)
    o3 = open(os.path.join(L.top, "o3")).read()
    check(answers(o3, ")SAVE") == ["LOCKED"], "a read-only directory is not LOCKED", o3)
    for f in ("ls2", "ls3"):
        names = open(os.path.join(L.top, f)).read().split()
        check(sorted(names) == [".", "..", "W.apl"], "left behind: %s" % names)


def full_by_rlimit(L):
    import resource
    import signal
    L.run(["A←⍳100", ")SAVE W"])
    before = open(L.path("W"), "rb").read()

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (len(before) + 4096, len(before) + 4096))
    out = L.run([")LOAD W", "BIG←2E6⍴⍳7", ")SAVE"], preexec=limit)
    check(answers(out, ")SAVE") == ["LIBRARY FULL"], "a write past the limit is not LIBRARY FULL", out)
    check(open(L.path("W"), "rb").read() == before, "the old file changed")
    check(os.listdir(L.lib) == ["W.apl"], "left behind: %s" % os.listdir(L.lib))


def case_lib(L):
    for n in ["Zed.apl", "alpha.apl", "Beta.atf", "gamma.APL", "Mid.apl", "notes.txt", "x y.apl",
              "ab.apl"]:
        open(os.path.join(L.lib3, n), "w").close()
    os.mkdir(os.path.join(L.lib3, "Dir.apl"))
    out = L.run([")LIB 3", ")LIB 3 .atf", ")LIB 3 .xyz", ")LIB 3 B- M", ")LIB 3 -Beta", ")LIB 3 Beta-Zed",
                 ")LIB 3 al", ")LIB 3 a.b", ")LIB 0", ")LIB 9", "⎕PW←30", ")LIB 3", ")LIB '%s'" % L.lib3,
                 ")LIB ''"])
    every = ["Beta.atf   Dir.apl    Mid.apl    Zed.apl    ab.apl     alpha.apl  gamma.apl "]
    check(answers(out, ")LIB 3") == every, "byte order, lower-case extensions, folders", out)
    check(answers(out, ")LIB 3 .atf") == ["Beta.atf "], ".atf alone", out)
    check(answers(out, ")LIB 3 .xyz") == ["INCORRECT COMMAND"], ".xyz", out)
    check(answers(out, ")LIB 3 B- M") == every, "B- M", out)
    check(answers(out, ")LIB 3 -Beta") == ["Beta.atf "], "-Beta", out)
    check(answers(out, ")LIB 3 Beta-Zed") == ["Beta.atf  Dir.apl   Mid.apl   Zed.apl  "], "Beta-Zed", out)
    check(answers(out, ")LIB 3 al") == ["alpha.apl "], "prefix", out)
    check(answers(out, ")LIB 3 a.b") == ["INCORRECT COMMAND"], "pattern with a period", out)
    check(answers(out, ")LIB 0") == ["INCORRECT COMMAND"], "library 0", out)
    check(answers(out, ")LIB 9") == ["IMPROPER LIBRARY REFERENCE"], "undefined library", out)
    narrow = out.split("⎕PW←30")[1]
    check(answers(narrow, ")LIB 3") == ["Beta.atf   Dir.apl   ", "Mid.apl    Zed.apl   ",
                                       "ab.apl     alpha.apl ", "gamma.apl "], "lines of ⎕PW 30", out)
    quoted = answers(out, ")LIB '%s'" % L.lib3)
    check("notes.txt" in " ".join(quoted) and "x y.apl" in " ".join(quoted), "a quoted path lists everything", out)


def case_paths(L):
    q = os.path.join(L.top, "quoted")
    os.mkdir(q)
    out = L.run(["A←'in home'", ")SAVE 0 HOMEWS", "A←'quoted'", ")SAVE '%s/Q.ws'" % q, ")CLEAR",
                 ")LOAD 0 HOMEWS", "A", ")LOAD '%s/Q.ws'" % q, "A", ")SAVE '%s/nodir/Q.ws'" % q,
                 ")LOAD 'unclosed"])
    check(os.path.exists(os.path.join(L.home, "HOMEWS.apl")), "library 0 is not HOME", out)
    check(os.path.exists(os.path.join(q, "Q.ws")), "a quoted path takes no extension", out)
    check(answers(out, "A") == ["in home"], "library 0 load", out)
    check(out.split(")LOAD '%s/Q.ws'" % q)[1].split("\n")[3] == "quoted", "quoted load", out)
    check(answers(out, ")SAVE '%s/nodir/Q.ws'" % q) == ["IMPROPER LIBRARY REFERENCE"], "missing directory", out)
    # Names keep their case: WS and ws are two files.
    out = L.run(["A←1", ")SAVE Case", "A←2", ")SAVE CASE", ")CLEAR", ")LOAD Case", "A"])
    check(sorted(os.listdir(L.lib)) == ["CASE.apl", "Case.apl"], "case of names", out)
    check(answers(out, "A") == ["1"], "the file of that case", out)


def case_continue(L):
    L.run(["A←'continued'", ")CONTINUE"])
    out = L.run(["A"])
    if os.path.exists(L.path("CONTINUE")):
        check(answers(out, "A") == ["continued"], "CONTINUE not loaded at start", out)


def case_suspended_calls(L):
    """A workspace saved with a call suspended deep in a recursion keeps every frame: their lines,
    their locals (a label among them) and the global values they shadow. Loaded in a new session,
    the innermost resumes and the calls return in turn."""
    L.run(["N←'outer' ⋄ L←'label'", "⎕FX 'Z←DEEPF N;T' 'T←N×10' '→(N=0)/L' 'Z←N+DEEPF N-1' '→0' 'L:Z←G+T'",
           "R←DEEPF 3", ")SAVE SUSP"])
    out = L.run([")LOAD SUSP", ")SI", "⎕LC", "N", "L", "G←100", "→⎕LC[1]", "R", "N L", ")SI", ")CHECK WS"])
    check(answers(out, ")SI") == ["DEEPF[5]", "DEEPF[3]", "DEEPF[3]", "DEEPF[3]", "*"], "the frames were not loaded", out)
    check(answers(out, "⎕LC") == ["5 3 3 3"] and answers(out, "N") == ["0"] and answers(out, "L") == ["5"],
          "the innermost frame's names are not current", out)
    check(answers(out, "R") == ["106"], "the resumed calls did not return in turn", out)
    check(answers(out, "N L") == [" outer label "], "the shadowed globals did not come back", out)
    check(answers(out, ")SI", last=True) == [] and answers(out, ")CHECK WS") == [], "state after the calls returned", out)


def case_suspended_in_parens(L):
    """Saved with a call suspended inside nested parentheses at every level of a recursion: each
    level's pending work (a value and a function waiting left of the parenthesis) is loaded with
    it, so the resumed calls finish the sums, and the state stopped at the start of a line in a
    parenthesis resumes the same way."""
    L.run(["⎕FX 'Z←DEEPP N' '→(N=0)/L' 'Z←(N+(DEEPP N-1))×(1)' '→0' 'L:Z←G+(N)'",
           "R←(1+(DEEPP 3))", ")SAVE PARS", ")RESET", "G←0", "S∆DEEPP←2", "Q←(1+(DEEPP 2))", ")SAVE PARSTOP"])
    out = L.run([")LOAD PARS", ")SI", "⎕LC", "G←100", "→⎕LC[1]", "R", ")SI", ")CHECK WS",
                 ")LOAD PARSTOP", ")SI", "S∆DEEPP←⍳0", "→⎕LC[1]", "Q", ")SI", ")CHECK WS"])
    check(answers(out, ")SI") == ["DEEPP[4]", "DEEPP[2]", "DEEPP[2]", "DEEPP[2]", "*"], "the frames were not loaded", out)
    check(answers(out, "⎕LC") == ["4 2 2 2"], "the innermost frame is not current", out)
    check(answers(out, "R") == ["107"], "the pending sums were lost", out)
    check(answers(out, ")SI", last=True) == [] and answers(out, ")CHECK WS", last=True) == [],
          "state after the calls returned", out)
    check(answers(out, "Q") == ["4"], "the stopped call did not finish", out)
    check(answers(out, ")CHECK WS") == [], "heap after the first resumption", out)


# What a loaded mutant is put through: its state indicator, every variable shown, every function
# called niladically, monadically and dyadically and its canonical form, then the check.
USE = [")SI", ")SINL", "⎕LC"] + [n.split("←")[0] for n in DEFINE if "←" in n and not n.startswith(("BIG", "APV", "⎕"))] + \
      ["F", "F 41", "3 F 4", "G", "G 4", "3 G 4", "⎕CR 'F'", "⎕CR 'G'", "A", "B", "→", ")SI", ")CHECK WS"]


def fuzz_mutants(L):
    """A short fixed run of the workspace-file fuzz driver; every accepted mutant is loaded."""
    small = [d for d in DEFINE if not d.startswith(("BIG", "APV"))]
    L.run(small + [")SAVE SEED1", ")CLEAR", "A←⍳3", "B←'x'(⊂1 2)", ")SAVE SEED2"])
    out = os.path.join(L.top, "mutants")
    os.mkdir(out)
    p = subprocess.run([DRIVER, "20000", out, L.path("SEED1"), L.path("SEED2")], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=600)
    check(p.returncode == 0, "the fuzz driver failed: " + (p.stdout + p.stderr).decode())
    names = sorted(f[:-4] for f in os.listdir(out))
    for n in names:
        shutil.move(os.path.join(out, n + ".apl"), L.path(n))
    lines = ["KEEP←'kept'"]
    for n in names:
        lines += [")LOAD " + n] + USE + [")CLEAR"]
    out = L.run(lines + ["KEEP←'kept'", "KEEP"])
    check("SYSTEM ERROR" not in out, "a loaded mutant ended in SYSTEM ERROR", out)
    check("Checkws" not in out, "a loaded mutant was found damaged", out)
    check(answers(out, "KEEP", last=True) == ["kept"], "the session did not reach its end", out)


def case_temporaries(L):
    """A killed save leaves its temporary ("<user number><user>.<pid>.<n>.apl"): )LIB never lists
    one, and the next save into its library removes those whose process is gone."""
    gone = subprocess.Popen(["true"])
    gone.wait()
    dead = "00001001kalo.%d.0.apl" % gone.pid
    live = "00001001kalo.%d.3.apl" % os.getpid()
    for n in (dead, live, "00001001.%d.0.apl" % gone.pid, "KEEP.apl"):
        open(os.path.join(L.lib, n), "wb").write(b"\0" * 256)
    out = L.run([")LIB 1001", "A←1", ")SAVE NEXT", ")LIB 1001"])
    check(answers(out, ")LIB 1001") == ["KEEP.apl "], ")LIB listed a temporary", out)
    check(answers(out, ")LIB 1001", last=True) == ["KEEP.apl  NEXT.apl "], ")LIB after the save", out)
    left = sorted(os.listdir(L.lib))
    check(dead not in left and "00001001.%d.0.apl" % gone.pid not in left, "a dead save's temporary was kept: %s" % left)
    check(live in left, "a running process's temporary was removed: %s" % left)


def case_runtime(L):
    """A run-time library carries a workspace image: the program loads it and runs its ⎕LX."""
    L.run(["A←'image'", "⎕LX←'⎕←''RUN FROM '',A'", ")SAVE RT"])
    image = open(L.path("RT"), "rb").read()

    def res(rid, data):
        return struct.pack("<II", rid, len(data)) + data + bytes((4 - len(data) % 4) % 4)
    rtl = os.path.join(L.top, "app.rtl")
    open(rtl, "wb").write(b"KALORTL\0" + struct.pack("<I", 2) + res(100, b"\1\0") + res(102, image))
    p = subprocess.run([EXE, "-run", rtl, "-quiet", "off"], input=b"", env=L.env(), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    out = p.stdout.decode("utf-8", "replace")
    check("RUN FROM image" in out, "the image's ⎕LX did not run", out + p.stderr.decode())
    # A damaged image runs nothing.
    bad = bytearray(image)
    bad[24] = 0x41
    open(rtl, "wb").write(b"KALORTL\0" + struct.pack("<I", 2) + res(100, b"\1\0") + res(102, bytes(bad)))
    p = subprocess.run([EXE, "-run", rtl, "-quiet", "off"], input=b"", env=L.env(), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    check("RUN FROM" not in p.stdout.decode("utf-8", "replace"), "a damaged image ran", p.stdout.decode())


CASES = {k[5:]: v for k, v in globals().items() if k.startswith("case_")}


def run_cases(cases, fuzz):
    """Runs the cases named on the command line (all of them when none is named; "fuzz" is the
    mutant run) and reports each; 1 when any failed."""
    global EXE, DRIVER
    EXE = sys.argv[1]
    names = sys.argv[2:]
    if names[:1] == ["--driver"]:
        DRIVER = names[1]
        names = names[2:]
    names = names or list(cases)
    failed = 0
    for n in names:
        L = Libs()
        try:
            (fuzz if n == "fuzz" else cases[n])(L)
            print("ok   %s" % n)
        except Fail as e:
            failed += 1
            print("FAIL %s: %s" % (n, e))
        finally:
            L.remove()
    # The sessions' shared-variable objects were named for this run.
    prefix = "kalo.%d.ws%d." % (os.getuid(), os.getpid())
    for e in os.listdir("/dev/shm") if os.path.isdir("/dev/shm") else []:
        if e.startswith(prefix):
            try:
                os.unlink(os.path.join("/dev/shm", e))
            except OSError:
                pass
    return 1 if failed else 0


def main():
    return run_cases(CASES, fuzz_mutants)


if __name__ == "__main__":
    sys.exit(main())

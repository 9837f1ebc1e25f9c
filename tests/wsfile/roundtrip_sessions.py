#!/usr/bin/env python3
"""Every kind of object a user can make survives )SAVE and )LOAD, )COPY and )PCOPY.

Libraries and environment as in ws_sessions.py. Each case builds a workspace in one session,
asks it a list of questions, and asks the same questions of the workspace loaded (or copied)
in a fresh session; every answer must be the same and the workspace must pass )CHECK WS ALL.

usage: roundtrip_sessions.py INTERPHOST [CASE...]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ws_sessions as ws  # noqa: E402
from copy_sessions import Image, in_order  # noqa: E402
from ws_sessions import answers, check  # noqa: E402


def differences(lines, want, got):
    return ["%s: %r, then %r" % (line, a, b) for line, a, b in zip(lines, want, got) if a != b]


def sound(out, what):
    check("Checkws" not in out, "%s: )CHECK WS found damage" % what, out)


# Arrays of every type and shape, empty ones of each prototype, large ones, objects shared by
# two names; functions and operators with locals, labels, comments, long lines and odd names;
# a locked function; system variables set to values other than the clear workspace's.
KINDS = [
    "B1←1 0 1 1 0 0 1 0 1", "B0←0⍴1=1", "BN←50001⍴1 0 1", "I1←¯5 0 7 2147483647 ¯2147483647", "I0←⍳0",
    "R1←1.5 ¯2.25 1E¯300 1E300 0.1", "R0←0⍴1.5", "C1←'abc⍳⍴∊'", "C0←''", "CM←2 3⍴'abcdef'",
    "W1←⎕UCS 20013 25991 65 128512", "W0←0⍴⎕UCS 20013", "Z1←0J1 2J¯3.5 1E¯5J1E5", "Z0←0⍴0J1",
    "N1←(1 2)(3 'x' (4 5.5))(⊂⊂'deep')", "N0←0⍴⊂1 2 'x'", "NE←0⍴⊂⍳0", "MX←1 'a' 2.5 (⊂'s') 0J1",
    "SC←42", "SCC←'q'", "S1←,5", "HI←2 0 3⍴0", "R7←2 1 1 1 1 1 3⍴⍳6", "BIG←1E5⍴⍳997", "BIGC←200000⍴'kalo'",
    "AP←⍳100000", "NEG←¯3+⍳5", "DEEP←⊂⊂⊂⊂⊂⊂⊂⊂⍳3", "SH←⍳3", "SH2←SH SH", "EMC←3 0⍴'x'", "EMN←0 2⍴⊂2 2⍴'ab' 3",
    "⎕FX 'Z←F Y;L;M' '⍝ a comment line' 'L←Y ⍝ trailing' 'LOOP:M←L+1' '→(M<0)/LOOP' 'Z←M'",
    "⎕FX 'Z←X G Y' 'Z←X×Y'", "⎕FX 'Z←(A OP1) Y' 'Z←A A Y'", "⎕FX 'Z←X (A OP2 B) Y' 'Z←(A X)B Y'",
    "⎕FX 'NIL' '''nil'''", "⎕FX 'Z←LONG' ('Z←',(400⍴'1+'),'0')", "⎕FX 'Z←ODD' 'Z←''≠≤≥⍺⍵⌈⌊⍝¨∆⍙⍞⌹''' '⍝ ⎕∆⍙'",
    "∇Z←LOCKED Y", "Z←Y×2⍫", "⎕FX 'Z←SYS;⎕IO' '⎕IO←0' 'Z←⍳3'", "⎕FX 'Z←A∆B' 'Z←1'", "⎕FX 'Z←⍙X' 'Z←2'",
    "⎕IO←0", "⎕CT←1E¯10", "⎕PP←5", "⎕RL←12345", "⎕LX←'''LX RAN'''", "⎕FC←',.*0_¯'", "⎕PR←'*'",
]
VARS = ("B1 B0 BN I1 I0 R1 R0 C1 C0 CM W1 W0 Z1 Z0 N1 N0 NE MX SC SCC S1 HI R7 BIG BIGC AP NEG DEEP SH SH2 "
        "EMC EMN").split()
FNS = "F G OP1 OP2 NIL LONG ODD LOCKED SYS A∆B ⍙X".split()
SYSVARS = "⎕IO ⎕CT ⎕PP ⎕RL ⎕LX ⎕FC ⎕PR".split()
ASK = []
for v in VARS:
    ASK += ["⍴%s" % v, "≡%s" % v, "10↑,%s" % v, "¯10↑,%s" % v, "10↑,↑0⍴⊂%s" % v, "⎕NC '%s'" % v]
ASK += ["+/BIG", "+/AP", "+/BN", "BIGC≡200000⍴'kalo'", "(↑N0) (↑NE) (↑EMN)", "2 ⎕TF 'N1'", "2 ⎕TF 'MX'", "2 ⎕TF 'Z1'", "2 ⎕TF 'W1'", "2 ⎕TF 'ODD'"]
for f in FNS:
    ASK += ["⎕CR '%s'" % f, "⎕NC '%s'" % f, "⍴⎕CR '%s'" % f] + ["%d ⎕AT '%s'" % (k, f) for k in (1, 2, 3)]
ASK += ["F 3", "2 G 3", "(- OP1) 3", "2 (+ OP2 ×) 3", "NIL", "LONG", "ODD", "LOCKED 4", "SYS", "A∆B", "⍙X"]
ASK += SYSVARS + [")FNS", ")OPS", ")VARS", "⎕NL 2", "⎕NL 3 4", "SH2[0]≡⊂SH"]


def case_every_kind(L):
    """A workspace of every kind of object loads with every answer the same; a save of the
    loaded workspace loads the same again."""
    out = L.run(KINDS + ASK + [")WSID EVERY", ")SAVE", "0⍕⎕WA"])
    want = in_order(out, ASK)
    check(all(want[ASK.index("⎕NC '%s'" % f)] in (["3"], ["4"]) for f in FNS), "a function was not defined", out)
    wa = int(answers(out, "0⍕⎕WA")[0])
    for step in ("first", "second"):
        out = L.run([")LOAD EVERY"] + ASK + [")CHECK WS ALL", "0⍕⎕WA", ")SAVE"])
        sound(out, step)
        check("LX RAN" in out, "%s load: ⎕LX did not run" % step, out)
        bad = differences(ASK, want, in_order(out, ASK))
        check(not bad, "%s load differs:\n%s" % (step, "\n".join(bad)), out)
        # The loaded workspace is as large as the saved one, give or take the session's leftovers.
        got = int(answers(out, "0⍕⎕WA")[0])
        check(abs(got - wa) < 65536, "%s load: ⎕WA %d, saved with %d" % (step, got, wa), out)


def case_every_kind_copied(L):
    """)COPY of the whole workspace, )COPY and )PCOPY of each name into a clean workspace (the
    system variables copied first) answer as the saved workspace did."""
    out = L.run(KINDS + ASK + [")SAVE EVERY"])
    want = in_order(out, ASK)
    names = " ".join(VARS + FNS)
    for copy in ([")COPY EVERY"], [")COPY EVERY " + " ".join(SYSVARS), ")COPY EVERY " + names],
                 [")COPY EVERY " + " ".join(SYSVARS), ")PCOPY EVERY " + names]):
        out = L.run(copy + ASK + [")CHECK WS ALL"])
        sound(out, copy[-1])
        for c in copy:
            check(answers(out, c)[1:] == [], "%s reports %r" % (c, answers(out, c)), out)
        bad = differences(ASK, want, in_order(out, ASK))
        check(not bad, "after %s:\n%s" % (copy[-1], "\n".join(bad)), out)


# A suspension: an error in INNER, which OUTER calls through each, which the derived function of
# TW calls; locals of both shadow globals of the same names.
SUSPEND = ["X←'global X'", "Y←'global Y'", "⎕FX 'Z←OUTER A;X' 'X←''outer X''' 'Z←INNER¨A'",
           "⎕FX 'Z←INNER B;Y' 'Y←''inner Y''' 'Z←B÷B-2'", "⎕FX 'Z←(F TW) A' 'Z←F F A'", "(OUTER TW) 1 2 3"]
STATE = [")SI", ")SIS", ")SINL", "⎕LC", "X", "Y", "⎕EM", "⎕ET", "⎕NC 'X' 'Y' 'A' 'B' 'F'", ")CHECK WS ALL"]
RESUME = ["Y←'inner Y again'", "→⎕LC", ")SI", "B←3", "→⎕LC[0]", ")SI", "X", "Y"]


def case_suspended(L):
    """A workspace saved with a suspended stack loads with the same state indicator, the same
    local and global values and ⎕EM; it resumes as the saved one would; a copy from it takes
    the values the names have outside the suspended functions."""
    out = L.run(SUSPEND + STATE + [")SAVE HALT"] + RESUME)
    want = in_order(out, STATE + RESUME)
    check(want[0] == ["INNER[2]", "OUTER[2]", "TW[1]", "*"], "the fixture is not suspended", out)
    out = L.run([")LOAD HALT"] + STATE + RESUME + [")CHECK WS ALL"])
    sound(out, "the loaded suspension")
    bad = differences(STATE + RESUME, want, in_order(out, STATE + RESUME))
    check(not bad, "the loaded suspension differs:\n" + "\n".join(bad), out)
    out = L.run([")COPY HALT X Y INNER", "X", "Y", "INNER 3", ")SI", ")CHECK WS ALL"])
    sound(out, "the copy from a suspension")
    check(in_order(out, ["X", "Y", "INNER 3", ")SI"]) == [["global X"], ["global Y"], ["3"], []],
          "the copy from a suspension", out)


# An external routine associated through processor 11, with storage patterns for its argument
# and result (work areas the processor makes when the name is associated).
ABS = "(':link.object :lib.libc.so.6 :proc.abs :rarg.I4 0 :rslt.I4 0' 11) ⎕NA 'AB'"


def case_associated(L):
    """An associated name is copied as )SAVE wrote it, patterns and all, by )COPY of everything,
    by name and by )PCOPY; it is associated again on its first use."""
    out = L.run([ABS, "AB ¯7", "⎕FX 'Z←FN' 'Z←1'", ")SAVE ASSOC"])
    check(answers(out, "AB ¯7") == ["7"], "the routine is not there", out)
    query = "⎕NA 'AB'"
    for copy in (")COPY ASSOC", ")COPY ASSOC AB", ")PCOPY ASSOC AB"):
        out = L.run([copy, query, "AB ¯8", ")CHECK WS ALL"])
        sound(out, copy)
        check(answers(out, copy)[1:] == [], "%s reports %r" % (copy, answers(out, copy)), out)
        check(answers(out, "AB ¯8") == ["8"], "%s: the copied name does not run" % copy, out)
        check(answers(out, query)[0].strip().startswith(":link.object :lib.libc.so.6 :proc.abs"),
              "%s: the copy is associated with something else" % copy, out)
    # A record whose pattern word names a function, or whose surrogate names a work area, is
    # still refused; the rest of the file is copied.
    good = open(L.path("ASSOC"), "rb").read()
    img = Image(good)
    names = img.names()
    rec, fn = names["AB"][1], names["FN"][1]
    at = 128 + img.entry(rec)[0]
    pattern = struct.unpack_from("<i", good, at + 40)[0]
    check(img.block(pattern)[12] == 11, "the fixture's right pattern is no work area")
    for k, (word, value) in enumerate(((40, fn), (28, pattern))):
        bad = bytearray(good)
        struct.pack_into("<i", bad, at + word, value)
        # The object named gets the reference counted, so that the file as a whole stays sound.
        count = 128 + img.rt + 48 + 16 * value + 4
        struct.pack_into("<i", bad, count, struct.unpack_from("<i", bad, count)[0] + 1)
        open(L.path("BAD%d" % k), "wb").write(bytes(bad))
        copy = ")COPY BAD%d" % k
        out = L.run([copy, "⎕NC 'AB'", "FN", ")CHECK WS ALL"])
        sound(out, copy)
        check(answers(out, copy)[1:] == ["WS FULL", "NOT COPIED: AB"], "%s reports %r" % (copy, answers(out, copy)), out)
        check(in_order(out, ["⎕NC 'AB'", "FN"]) == [["0"], ["1"]], "%s: what was copied" % copy, out)


def case_associated_shadowed(L):
    """A suspended function's local shadows an associated name: after a load, the name the
    function gives back when it ends is associated again, not run through the handle of the
    session that saved it."""
    L.run([ABS, "AB ¯7", "⎕FX 'Z←F;AB' 'AB←''local''' 'Z←1÷0'", "F", ")SAVE SHADOW"])
    # Associations made in the new session take the handles the saved one had.
    other = [ABS.replace("abs", "labs").replace("'AB'", "'LA'"),
             "(':link.function :lib.libextfns :proc.MD5 :valence.11' 11) ⎕NA 'MD5'"]
    out = L.run([")LOAD SHADOW", "AB"] + other + [")SIC", "AB ¯9", "MD5 'abc'", ")CHECK WS ALL"])
    sound(out, "the loaded shadow")
    check("SYSTEM ERROR" not in out and out.count("CLEAR WS") == 1, "the workspace was lost", out)
    check(in_order(out, ["AB", "AB ¯9", "MD5 'abc'"]) == [["local"], ["9"], ["900150983cd24fb0d6963f7d28e17f72"]],
          "values after the load", out)


def case_shared(L):
    """Shared variables, global and local to a suspended function, load as names without a
    value; the rest of the workspace comes back. A copy finds the global shared variable that
    the suspended function shadowed, and does not copy it."""
    L.run(["A←⍳5", "200 ⎕SVO 'SV'", "SV←42", "⎕FX 'Z←F;SV;Q' '200 ⎕SVO ''Q''' 'Q←1' 'SV←''local''' 'Z←1÷0'",
           "F", ")SAVE SHARED"])
    out = L.run([")LOAD SHARED", "A", "SV", "⎕NC 'Q'", ")SI", ")SIC", "⎕NC 'SV'", "⎕NC 'Q'", ")CHECK WS ALL",
                 ")COPY SHARED A SV"])
    sound(out, "the loaded shared variables")
    check(answers(out, ")LOAD SHARED")[:1] != ["WS INVALID"], "the workspace does not load", out)
    got = in_order(out, ["A", "SV", "⎕NC 'Q'", ")SI", ")SIC", "⎕NC 'SV'", "⎕NC 'Q'"])
    check(got == [["1 2 3 4 5"], ["local"], ["0"], ["F[4]", "*"], [], ["0"], ["0"]],
          "the loaded workspace: %r" % got, out)
    check(answers(out, ")COPY SHARED A SV")[1:] == ["NOT FOUND: SV"], "the copy from it", out)


def case_event_message(L):
    """A save after an event whose message only the session held (a computed ⎕ES text, a
    processor's own message) writes no block that nothing refers to."""
    for k, line in enumerate(("⎕ES 'bo','om'", "⎕FX 'F' '⎕ES ''bo'',''om''' ⋄ F",
                 "(':link.object :lib.libc.so.6 :proc.strlen :rarg.C1 1 5 :rslt.I4 0' 11) ⎕NA 'SL' ⋄ SL 'abcde'")):
        out = L.run([line, "⎕EM", ")SAVE EVENT%d" % k, ")CHECK WS ALL", "⎕EM"])
        sound(out, line + ", saved")
        em = answers(out, "⎕EM")
        check(answers(out, "⎕EM", last=True) == em, "%s: ⎕EM changed by the save" % line, out)
        out = L.run([")LOAD EVENT%d" % k, ")CHECK WS ALL", "⎕EM", ")SAVE", ")LOAD EVENT%d" % k, ")CHECK WS ALL"])
        sound(out, line + ", loaded")
        check(answers(out, "⎕EM") == em, "%s: ⎕EM after the load" % line, out)


def case_read_only_target(L):
    """)SAVE over a file the user may not write is LOCKED and leaves the file as it was; a save
    to another name beside it still works."""
    L.run(["A←'kept'", ")SAVE KEEP"])
    before = open(L.path("KEEP"), "rb").read()
    os.chmod(L.path("KEEP"), 0o444)
    preexec = None
    if os.geteuid() == 0:
        # The superuser writes any file: the session runs as nobody in directories it may write.
        for d in (L.top, L.lib, L.lib3, L.home):
            os.chmod(d, 0o777)
        preexec = lambda: os.setuid(65534)  # noqa: E731
    out = L.run([")LOAD KEEP", "A←'changed'", ")SAVE", ")SAVE KEEP", ")WSID OTHER", ")SAVE", "A"], preexec=preexec)
    check(answers(out, ")SAVE") == ["LOCKED"], "a read-only target is not LOCKED", out)
    check(answers(out, ")SAVE KEEP") == ["LOCKED"], "a read-only target named again is not LOCKED", out)
    check(open(L.path("KEEP"), "rb").read() == before, "the read-only file changed")
    check(sorted(os.listdir(L.lib)) == ["KEEP.apl", "OTHER.apl"], "files: %r" % os.listdir(L.lib), out)


def case_namespace_names(L):
    """Names associated with a namespace file load and copy, whether they were used before the
    save or not; each is associated again on its first use."""
    L.run(["VAL←10 20 30", "⎕FX 'Z←DBL X' 'Z←2×X'", ")SAVE NSWS"])
    cns = "(':link.function :lib.libextfns :proc.CNS :valence.12' 11) ⎕NA 'CNS'"
    ns = os.path.join(L.top, "NSWS")
    na = ["('%s' 11) ⎕NA '%s'" % (ns, n) for n in ("VAL", "DBL", "USED")]
    out = L.run([cns, "CNS '1001 NSWS' '%s'" % L.top] + na[:2] + [na[2].replace("USED", "USED VAL"), "USED",
                                                                  ")SAVE USER"])
    check(answers(out, "USED") == ["10 20 30"], "the namespace is not there", out)
    ask = ["VAL", "DBL 5", "USED", "⎕NC 'VAL'", "⎕NC 'DBL'"]
    want = [["10 20 30"], ["10"], ["10 20 30"], ["2"], ["3"]]
    for first in ([")LOAD USER"], [")COPY USER"], [")COPY USER VAL DBL USED"]):
        out = L.run(first + ask + [")CHECK WS"])
        sound(out, first[0])
        said = answers(out, first[0])
        check(said[0].startswith("SAVED ") and said[1:] == [], "%s reports %r" % (first[0], said), out)
        check(in_order(out, ask) == want, "after %s: %r" % (first[0], in_order(out, ask)), out)


def namespace_session(L):
    """A namespace workspace NSWS (a variable, functions, one that fails on 0) and the lines that
    associate CNS with it; the name NS then associates a name with it."""
    L.run(["VAL←10 20 30", "⎕FX 'Z←DBL X' 'Z←2×X'", "⎕FX 'Z←DIV X;L' 'L←X' 'Z←1÷L'", ")SAVE NSWS"])
    ns = os.path.join(L.top, "NSWS")
    cns = "(':link.function :lib.libextfns :proc.CNS :valence.12' 11) ⎕NA 'CNS'"
    return [cns, "CNS '1001 NSWS' '%s'" % L.top], lambda n: "('%s' 11) ⎕NA '%s'" % (ns, n)


def case_namespace_counts(L):
    """Associating a namespace links its table to the workspace's, a counted link: )CHECK WS ALL
    finds every count right while the namespace is in use (also inside its functions and after a
    save and load of the workspace using it), and dropping the names gives back all of the
    storage the namespace took."""
    start, na = namespace_session(L)
    out = L.run(start + [")CHECK WS ALL", "0⍕⎕WA", na("VAL"), na("DBL"), "VAL", "DBL 4", ")SAVE USER",
                         "⎕EX 2 3⍴'VALDBL'", "0⍕⎕WA", ")LOAD USER", "DBL 5", "VAL", "⎕EX 'VAL'", "⎕EX 'DBL'", ")CLEAR",
                         "1"])
    sound(out, "association")
    check(answers(out, "DBL 4") == ["8"] and answers(out, "DBL 5") == ["10"], "the namespace is not there", out)
    check(answers(out, "VAL", last=True) == ["10 20 30"], "the loaded workspace lost the namespace", out)
    before, after = answers(out, "0⍕⎕WA"), answers(out, "0⍕⎕WA", last=True)
    check(before == after, "⎕WA %s after the namespace went, %s before" % (after, before), out)


def case_namespace_suspension(L):
    """A namespace function suspended by an error is listed under its own name, with its line
    and its locals, and the session works in its table: its locals are read there. The listing
    is the same after a save and load; clearing the suspension leaves the workspace's own names
    and every count right."""
    start, na = namespace_session(L)
    listing = [")SI", ")SIS", ")SINL", "⎕LC", "L", "X", "⎕NC 'L'"]
    # The caret line under the function's statement reads as a prompt to answers(): it is
    # matched in the output itself.
    want = [["DIV[2]", "*"], ["DIV[2] Z←1÷L"], ["DIV[2]", "     Z X L", "*"], ["2"], ["0"], ["0"], ["2"]]
    sis = "\n      )SIS\nDIV[2] Z←1÷L\n        ^ ^\n* DIV 0\n  ^\n"
    out = L.run(start + [")CHECK WS ALL", "L←'mine'", na("DIV"), "DIV 0"] + listing + [")WSID SUSP", ")SAVE"])
    sound(out, "suspension")
    check(in_order(out, listing) == want, "the suspended namespace function: %r" % in_order(out, listing), out)
    check(sis in out, ")SIS shows other statements", out)
    out = L.run([")LOAD SUSP", ")CHECK WS ALL"] + listing + ["→", ")SI", "L", "DIV 4", "⎕EX 'DIV'", "1"])
    sound(out, "loaded suspension")
    check(in_order(out, listing) == want and sis in out, "after the load: %r" % in_order(out, listing), out)
    check(answers(out, ")SI", last=True) == [] and answers(out, "L", last=True) == ["mine"],
          "clearing the suspension did not come back to the workspace's names", out)
    check(answers(out, "DIV 4") == ["0.25"], "the namespace function does not run again", out)


def case_namespace_definition(L):
    """A function defined (by ⎕FX or ∇) while the session works in a suspended namespace
    function's table belongs to the namespace: called from the workspace it runs and lists in
    that table (seeing the namespace's VAL, not the workspace's), also after a save and load.
    Redefining a namespace function not yet used there leaves the workspace's objects alone."""
    start, na = namespace_session(L)
    define = ["⎕FX 'Z←TWICE X' 'Z←X+VAL'", "∇Z←TRI X", "Z←3×X+VAL", "∇", "⎕FX 'Z←DBL X' 'Z←3×X'"]
    calls = ["TWICE 3", "TRI 1", "DBL 2"]
    out = L.run(start + [")CHECK WS ALL", "VAL←1000", na("DIV"), "DIV 0"] + define +
                ["→", na("TWICE"), na("TRI"), na("DBL")] + calls + [")SAVE USER", ")LOAD USER"] + calls +
                ["TWICE 'a'", ")SI", "⎕CR 'TWICE'", "→", "VAL"])
    sound(out, "definition in a namespace")
    want = [["13 23 33"], ["33 63 93"], ["6"]]
    check(in_order(out, calls) == want, "before the save: %r" % in_order(out, calls), out)
    check([answers(out, c, last=True) for c in calls] == want, "after the load", out)
    check("\n      TWICE 'a'\nDOMAIN ERROR\nTWICE[1] Z←X+VAL\n" in out, "the error shows another function", out)
    check(answers(out, ")SI") == ["TWICE[1]", "*"], ")SI names another function", out)
    check(answers(out, "⎕CR 'TWICE'") == ["Z←TWICE X", "Z←X+VAL  "], "⎕CR lists another function", out)
    check(answers(out, "VAL", last=True) == ["1000"], "the workspace's VAL changed", out)


def case_namespace_cr(L):
    """⎕CR in a namespace's table, of its functions not used yet as of those already used, gives
    what ⎕CR gives in the workspace the namespace was made from; of a name associated there with
    an external function it gives what it gives for that association in the workspace itself."""
    start, na = namespace_session(L)
    md5 = "(':link.function :lib.libextfns :proc.MD5 :valence.11' 11) ⎕NA 'MD5'"
    asked = ["⎕CR 'DBL'", "⍴⎕CR 'DIV'", "⎕CR 'DBL'", "⍴⎕CR 'MD5'", "MD5 'abc'"]
    home = L.run([")LOAD NSWS", md5] + asked)
    out = L.run(start + [na("DIV"), "DIV 0", md5] + asked + ["DBL 4", "→", ")CHECK WS ALL"])
    sound(out, "⎕CR in a namespace")
    want = in_order(home, asked)
    check(want[0] == ["Z←DBL X", "Z←2×X  "], "⎕CR in the namespace's own workspace: %r" % want, home)
    check(in_order(out, asked) == want, "⎕CR in the namespace: %r" % in_order(out, asked), out)
    check(answers(out, "DBL 4") == ["8"], "the function listed does not run", out)


CASES = {k[5:]: v for k, v in globals().items() if k.startswith("case_")}


def main():
    return ws.run_cases(CASES, None)


if __name__ == "__main__":
    sys.exit(main())

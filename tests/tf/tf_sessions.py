#!/usr/bin/env python3
"""Transfer files seen from piped sessions, HOME (library 0) in a temporary directory.

usage: tf_sessions.py INTERPHOST
"""
import atexit
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

EXE = os.path.abspath(sys.argv[1])
HOME = tempfile.mkdtemp(prefix="kalotf")
FAILS = []
# The sessions' kernel objects go with the run.
atexit.register(lambda: [os.unlink(f) for f in glob.glob("/dev/shm/kalo.%d.tf%d.*" % (os.getuid(), os.getpid()))])


def run(lines, args=(), extra_env=None):
    data = "".join(x + "\n" for x in lines).encode("utf-8") + b")OFF\n"
    env = dict(os.environ, TZ="UTC", HOME=HOME, APL01001=HOME, KALO_SVP_NAMESPACE="tf%d" % os.getpid())
    env.pop("APLTFASSOC", None)
    env.update(extra_env or {})
    p = subprocess.run([EXE, "-sm", "piped"] + list(args), input=data, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120, cwd=HOME)
    return p.stdout.decode("utf-8", "replace")


def run_peak(lines, args=()):
    """A session's output and the most memory it held, in MB; 0 for a sanitizer build, whose
    shadow memory says nothing about the work."""
    data = "".join(x + "\n" for x in lines).encode("utf-8") + b")OFF\n"
    env = dict(os.environ, TZ="UTC", HOME=HOME, APL01001=HOME, KALO_SVP_NAMESPACE="tf%d" % os.getpid())
    p = subprocess.Popen([EXE, "-sm", "piped"] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, cwd=HOME)
    # Waited for here, not by communicate, for the process's own peak.
    p.stdin.write(data)
    p.stdin.close()
    out = p.stdout.read().decode("utf-8", "replace")
    peak_mb = os.wait4(p.pid, 0)[2].ru_maxrss / 1024
    p.stdout.close()
    with open(EXE, "rb") as f:
        data = f.read()
    if b"libasan" in data or b"AddressSanitizer" in data:
        return out, 0
    return out, peak_mb


def answer(out, line):
    """The output lines after the echo of `line`, up to the next prompt."""
    lines = out.split("\n")
    for i, s in enumerate(lines):
        if s == "      " + line:
            res = []
            for t in lines[i + 1:]:
                if t.startswith("      "):
                    break
                res.append(t)
            return res
    return None


def check(cond, what, out=""):
    if not cond:
        FAILS.append(what + ("\n--- output ---\n" + out if out else ""))


def records(name):
    with open(os.path.join(HOME, name), "rb") as f:
        data = f.read()
    return [data[i:i + 82] for i in range(0, len(data), 82)], len(data)


def round_trip():
    # Variables of every kind, a function with its time stamp, system variables.
    made = ["A←2 3⍴⍳6", "B←'it''s' (2 2⍴⍳4) (⊂1 2)", "C←0.1 1E300 3J4", "D←⍳100", "E←150⍴'x'",
            "N←(150⍴'Q')", "⍎N,'←42'", "⎕IO←0", "⎕PW←100",
            "⎕FX 'Z←FOO X' 'Z←X+1'", "S←2 ⎕AT 'FOO'"]
    show = "A ⋄ B ⋄ C ⋄ D ⋄ E ⋄ ⎕IO ⋄ FOO 1 ⋄ S≡2 ⎕AT 'FOO' ⋄ ⍎N"
    out = run(made + [")OUT WHOLE", show, ")CLEAR", "⎕PW←90", ")IN WHOLE", "⎕PW", "⎕PW←100", show])
    first = out.split("      " + show)
    check(len(first) == 3, "the display appears twice", out)
    if len(first) == 3:
        before = first[1].split("      )CLEAR")[0]
        after = first[2].split("      )OFF")[0]
        check(before == after, ")IN gives back what )OUT wrote", out)
    check(answer(out, "⎕PW") == ["90"], ")IN leaves ⎕PW alone", out)
    recs, size = records("WHOLE.atf")
    check(size % 82 == 0, "every record is 82 bytes")
    for r in recs:
        check(r[79] == 0xF8 and r[80:82] == b"\r\n" and r[72:79] == b" " * 7, "record end marks: %r" % r)
        check(r[0:1] in (b" ", b"X", b"*"), "column 1 of %r" % r)
    kinds = [r[1:2] for r in recs if r[0:1] != b"*"]
    check(b"F" in kinds and b"N" in kinds and b"A" in kinds and b"C" in kinds, "object kinds %r" % kinds)
    # The long name: columns 3-72 of its first record, 2-72 of the second, 2-10 of the third.
    long = [i for i, r in enumerate(recs) if r[1:3] == b"NQ"]
    check(len(long) == 1, "one object named QQQ...")
    if long:
        i = long[0]
        check(recs[i][2:72] == b"Q" * 70 and recs[i + 1][1:72] == b"Q" * 71 and recs[i + 2][1:10] == b"Q" * 9
              and recs[i + 2][10:11] == b" ", "a 150-character name across three records")
    stamps = [r for r in recs if r[0:2] == b"*("]
    check(len(stamps) == 1, "one time-stamp record")


def si_warning():
    run(["A←1", ")OUT SI"])
    before = records("SI.atf")
    out = run(["⎕FX 'G' '1÷0'", "G", ")OUT SI", ")OUT PART G", ")CLEAR", ")IN PART", "⎕NC 'G'"])
    check(answer(out, ")OUT SI") == ["SI WARNING", "NOT SAVED"], "a whole )OUT below a suspended function", out)
    check(records("SI.atf") == before, "NOT SAVED leaves the earlier file as it was")
    check(answer(out, ")OUT PART G") == [], ")OUT of named objects goes on", out)
    check(answer(out, "⎕NC 'G'") == ["3"], "the named object came back", out)


def hostile():
    # A hand-written transfer file: every line one record (the line-oriented kind).
    marker = os.path.join(HOME, "marker")
    open(marker, "w").close()
    lines = [
        "XNV 1 3 1 2 3",
        "XAW←'plain'",
        "XAE←⍎'⎕SH ''rm %s'''" % marker,
        "XAH←⎕NA 'libc.so.6|system I4 <0T1'",
        "XA⎕NA 'libc.so.6|unlink I4 <0T1'",
        "XAK←1+⎕SH 'rm %s'" % marker,
        "XA)OFF",
        "XAL←2+2",
        "XFBAD ⎕FX('Z←BAD')('Z←⎕SH ''rm %s''')" % marker,
        "XAM←(1 2)(3 4)",
    ]
    data = encode("\n".join(lines) + "\n")
    with open(os.path.join(HOME, "HOSTILE.atf"), "wb") as f:
        f.write(data)
    out = run([")IN HOSTILE", "V ⋄ W ⋄ M", "⎕NC¨'E' 'H' 'K' 'L' 'BAD'", "'still here'"])
    check(os.path.exists(marker), "nothing from the file was executed", out)
    check(answer(out, "V ⋄ W ⋄ M") == ["1 2 3", "plain", " 1 2  3 4 "], "plain values load", out)
    check(answer(out, "⎕NC¨'E' 'H' 'K' 'L' 'BAD'") == ["0 0 0 0 3"], "only the plain function is fixed", out)
    listed = answer(out, ")IN HOSTILE")
    check(listed and listed[0].startswith("NOT COPIED:") and all(n in " ".join(listed) for n in "E H K L".split()),
          "refused objects are listed", out)
    check(answer(out, "'still here'") == ["still here"], "the session goes on", out)


CODES = None


def encode(text):
    """UTF-8 text to the one-byte code page the session uses, learned from the session."""
    global CODES
    if CODES is None:
        # ⎕AV lists the characters in the order of their one-byte codes.
        av = run(["⎕UCS ⎕AV", "'END'"])
        shown = av.split("      ⎕UCS ⎕AV\n")[1].split("      'END'")[0]
        codes = [int(x) for x in shown.split()]
        CODES = {chr(u): i for i, u in enumerate(codes)}
    return bytes(CODES[c] if ord(c) > 127 else ord(c) for c in text)


def pin_and_missing():
    run(["A←1 2 3", "B←'new'", ")OUT TWO A B"])
    out = run(["A←'old'", ")PIN TWO", "A ⋄ B", ")IN TWO Q B", "⍴B"])
    check(answer(out, ")PIN TWO") == ["NOT COPIED: A"], ")PIN lists a name with a value", out)
    check(answer(out, "A ⋄ B") == ["old", "new"], ")PIN keeps the old value", out)
    check(answer(out, ")IN TWO Q B") == ["NOT COPIED: Q"], "a name not in the file is listed", out)


def associations():
    # Names associated with the test processor 99 (1: a dyadic function, 3: a variable) go out
    # in their ⎕NA form with a time stamp, and come back associated, never by executing text.
    # A left object (a namespace's workspace file) is written in parentheses.
    run(["NV←10 20 30", ")SAVE NSWS"])
    path = os.path.join(HOME, "NSWS.apl")
    show = "((⎕NA 'PLUS') (⎕NA 'V') ≡ (1 99) (3 99)),(⎕NA 'NV')≡'%s' 99" % path
    out = run(["1 99 ⎕NA 'PLUS ADD'", "3 99 ⎕NA 'V'", "L←'%s' 99" % path, "L ⎕NA 'NV'",
               "2 ⎕TF 'PLUS'", "2 ⎕TF 'V'", "2 ⎕TF 'NV'", "⍴1 ⎕TF 'PLUS'", ")OUT ASSOC", ")CLEAR", ")IN ASSOC",
               show, "10 PLUS 32", "V", "⎕EX 'PLUS'", "2 ⎕TF '1 99 ⎕NA ''PLUS ADD'''", "10 PLUS 3",
               "2 ⎕TF '1 99 ⎕NA ''V'''"], ["-tfassoc", "ON"])
    check(answer(out, "2 ⎕TF 'PLUS'") == ["1 99 ⎕NA 'PLUS ADD'"], "2 ⎕TF of a function with a surrogate", out)
    check(answer(out, "2 ⎕TF 'V'") == ["3 99 ⎕NA 'V'"], "2 ⎕TF of an associated variable", out)
    check(answer(out, "2 ⎕TF 'NV'") == ["('%s') 99 ⎕NA 'NV'" % path], "2 ⎕TF with a left object", out)
    check(answer(out, "⍴1 ⎕TF 'PLUS'") == ["0"], "no migration form", out)
    check(answer(out, ")IN ASSOC") == [], "every association comes back", out)
    check(answer(out, show) == ["1 1"], "the associations after )IN", out)
    check(answer(out, "10 PLUS 32") == ["42"] and answer(out, "V") == ["1 2 3"], "they work", out)
    check(answer(out, "2 ⎕TF '1 99 ⎕NA ''PLUS ADD'''") == ["PLUS"] and answer(out, "10 PLUS 3") == ["13"],
          "2 ⎕TF of the form associates", out)
    check(answer(out, "2 ⎕TF '1 99 ⎕NA ''V'''") == [""], "a name with a value is not associated again", out)
    recs, _ = records("ASSOC.atf")
    text = [r[:72].rstrip() for r in recs]
    want = b"X" + encode("FPLUS 1 99 ⎕NA 'PLUS ADD'")
    at = text.index(want) if want in text else -1
    year = time.gmtime().tm_year
    check(at > 0 and text[at - 1].startswith(b"*(%d " % year), "a GMT time stamp before the association", out)
    check(b"X" + encode("A3 99 ⎕NA 'V'") in text, "an associated variable is written without its name", out)

    # A time stamp in the file becomes the association's: it is written out again as read.
    lines = ["*(2001 2 3 4 5 6 0)", "XFPLUS 1 99 ⎕NA 'PLUS ADD'", "XA3 99 ⎕NA 'V'", "XA8 99 ⎕NA 'BAD'",
             "XA(1 2 3) 0 ⎕NA 'Z'"]
    with open(os.path.join(HOME, "STAMPED.atf"), "wb") as f:
        f.write(encode("\n".join(lines) + "\n"))
    out = run([")PIN STAMPED", ")PIN STAMPED V", ")OUT AGAIN PLUS"], extra_env={"APLTFASSOC": "on"})
    check(answer(out, ")PIN STAMPED") == ["NOT COPIED: BAD Z"], "a refused association is listed", out)
    check(answer(out, ")PIN STAMPED V") == ["NOT COPIED: V"], ")PIN keeps an associated name", out)
    recs, _ = records("AGAIN.atf")
    check(recs[0].startswith(b"*(2001 2 3 4 5 6 "), "the stamp read is the stamp written", out)


def files_do_not_act():
    # An association form read from a file or a ⎕TF text makes nothing unless the option tfassoc
    # is ON: a processor 12 form of access C would create its file, one of processor 11 would load
    # a library. Refused, each is listed with its reason.
    made = os.path.join(HOME, "made.txt")
    lines = ["XAV←0", "XA(('FRC')('%s')('')) 12 ⎕NA 'MADE'" % made,
             "XA(':lib./nowhere/evil.so :link.object') 11 ⎕NA 'EVIL'", "XA1 99 ⎕NA 'PLUS ADD'"]
    with open(os.path.join(HOME, "ACTS.atf"), "wb") as f:
        f.write(encode("\n".join(lines) + "\n"))
    tf = "2 ⎕TF '((''FRC'')(''%s'')('''')) 12 ⎕NA ''MADE'''" % made
    out = run([")IN ACTS", "⎕NC 4 4⍴'MADEEVILPLUSV   '", ")PIN ACTS", tf, "⎕NC 'MADE'"])
    why = "(⎕NA: tfassoc OFF)"
    listed = lambda line: " ".join(answer(out, line) or []).split()
    check(listed(")IN ACTS") == ("NOT COPIED: MADE%s EVIL%s PLUS%s" % (why, why, why)).split(),
          "association forms listed with the reason", out)
    check(listed(")PIN ACTS") == ("NOT COPIED: V MADE%s EVIL%s PLUS%s" % (why, why, why)).split(),
          ")PIN refuses them too", out)
    check(answer(out, "⎕NC 4 4⍴'MADEEVILPLUSV   '") == ["0 0 0 2"], "nothing associated, the value read", out)
    check(answer(out, tf) == [""] and answer(out, "⎕NC 'MADE'") == ["0"], "⎕TF refuses the form", out)
    check(not os.path.exists(made), "a file of the transfer file was created", out)
    # With the option ON the file's forms are made as ⎕NA makes them.
    out = run([")IN ACTS", "⎕NC 2 4⍴'PLUSMADE'"], ["-tfassoc", "ON"])
    check(answer(out, ")IN ACTS") == ["NOT COPIED: EVIL"], "the option lets forms through", out)
    check(answer(out, "⎕NC 2 4⍴'PLUSMADE'") == ["3 2"], "associations made with the option", out)
    check(os.path.exists(made), "the form of access C made its file with the option", out)


def unended_and_endless():
    # A file that ends inside an object keeps what came before it whole: the system variables and
    # values already read keep their values, the workspace stays sound.
    for name, head in (("UIO", "XN⎕IO 0 0"), ("UPP", "XN⎕PP 0 5"), ("UVAR", "XNA 1 3 0 1 2")):
        with open(os.path.join(HOME, name + ".atf"), "wb") as f:
            f.write(encode(head + "\n NB 1 3 1 2\n"))
    out = run([")IN UIO", "⎕IO", ")IN UPP", "⎕PP", "○1", ")IN UVAR", "A", ")CHECK WS", "'after'"])
    for line, want in ((")IN UIO", ["LIBRARY I/O ERROR"]), ("⎕IO", ["0"]), (")IN UPP", ["LIBRARY I/O ERROR"]),
                       ("⎕PP", ["5"]), ("○1", ["3.1416"]), (")IN UVAR", ["LIBRARY I/O ERROR"]), ("A", ["0 1 2"]),
                       (")CHECK WS", []), ("'after'", ["after"])):
        check(answer(out, line) == want, "after an unended object: " + line, out)
    # An object is bounded by the workspace, whatever the file holds: one that never ends is WS
    # FULL (a device that never ends too), and the values before it are kept.
    big = os.path.join(HOME, "ENDLESS.atf")
    with open(big, "wb") as f:
        f.write(encode("XNB 0 7\n XN⎕IO 0 0\n"))
        f.write(b" NB 1 3 1 2 3" + b" 4" * 30 + b"\n" * 1 + (b" 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n" * 600000))
    os.symlink("/dev/zero", os.path.join(HOME, "ZERO.atf"))
    start = time.time()
    out = run([")IN ENDLESS", "B", ")IN ZERO", ")CHECK WS", "'after'"], ["-ws", "256k"])
    check(answer(out, ")IN ENDLESS") == ["WS FULL"] and answer(out, "B") == ["7"], "an endless object", out)
    check(answer(out, ")IN ZERO") == ["WS FULL"], "a device that never ends", out)
    check(answer(out, ")CHECK WS") == [] and answer(out, "'after'") == ["after"], "sound after WS FULL", out)
    check(time.time() - start < 60, "the reading stopped at the bound", out)


def attention_while_reading():
    # A file that keeps growing (a pipe fed without end) is read until an attention: INTERRUPT,
    # the objects read before it kept, and the session goes on.
    fifo = os.path.join(HOME, "SLOW.atf")
    os.mkfifo(fifo)
    env = dict(os.environ, TZ="UTC", HOME=HOME, APL01001=HOME, KALO_SVP_NAMESPACE="tf%d" % os.getpid())
    p = subprocess.Popen([EXE, "-sm", "piped", "-ws", "64m"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env, cwd=HOME)
    done = threading.Event()

    def feed():
        try:
            with open(fifo, "wb") as f:
                f.write(b"XNA 1 1 7\n")
                while not done.is_set():
                    f.write(b" NB 1 3 1 2 3 4 5 6 7 8\n" * 100)
                    f.flush()
                    time.sleep(0.001)
        except OSError:
            pass
    threading.Thread(target=feed, daemon=True).start()
    p.stdin.write(")IN SLOW\n'after'\nA\n)OFF\n".encode())
    p.stdin.flush()
    time.sleep(1.5)
    # Attention, then interrupt.
    p.send_signal(signal.SIGINT)
    time.sleep(0.2)
    p.send_signal(signal.SIGINT)
    try:
        out = p.communicate(timeout=60)[0].decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        p.kill()
        out = "(no end) " + p.communicate()[0].decode("utf-8", "replace")
    done.set()
    check(answer(out, ")IN SLOW") == ["INTERRUPT"], "attention stops the reading", out)
    check(answer(out, "'after'") == ["after"] and answer(out, "A") == ["7"], "the session goes on", out)


def out_streams():
    # )OUT writes each object as it is made: the process never holds the whole file. Six real
    # vectors of a full 64 MB workspace make a file of about 90 MB; held whole, it would more than
    # double the process. The file arrives whole, and no temporary file stays beside it.
    out, peak_mb = run_peak(["A%d←0.5+?1000000⍴1E9" % i for i in range(6)] + [")OUT BIG"], ["-ws", "64m"])
    back = run([")IN BIG", "+/A5=A5"], ["-ws", "64m"])
    check(answer(back, "+/A5=A5") == ["1000000"], "the file reads back", out + back)
    size_mb = os.path.getsize(os.path.join(HOME, "BIG.atf")) / 1e6
    check(size_mb > 80, "the file holds every object (%.0f MB)" % size_mb)
    check(not [n for n in os.listdir(HOME) if n.endswith(".tmp")], "no temporary file stays")
    check(peak_mb < size_mb + 48, "peak %.0f MB for a %.0f MB file" % (peak_mb, size_mb))


def deep_and_in_holds_little():
    # A value nested deeper than the form goes is listed by )OUT, which writes the rest; ⎕TF
    # of it is SYSTEM LIMIT, and the workspace stays.
    deepen = "⎕FX 'Z←DEEPEN D' 'Z←1 2' 'L:→(D=0)/0' 'Z←⊂Z ⋄ D←D-1 ⋄ →L'"
    out = run([deepen, "A←DEEPEN 181 ⋄ B←DEEPEN 180 ⋄ C←7", ")OUT DEEP", "⍴2 ⎕TF 'A'", "⎕NL 2", ")CLEAR", ")IN DEEP",
               "⎕NL 2", "B≡DEEPEN 180"])
    check(answer(out, ")OUT DEEP") == ["NOT COPIED: A"], "the deep value is listed", out)
    check((answer(out, "⍴2 ⎕TF 'A'") or [""])[0] == "SYSTEM LIMIT", "⎕TF of it is SYSTEM LIMIT", out)
    check(answer(out, "⎕NL 2") == ["A", "B", "C"], "the workspace stays", out)
    check(answer(out, "B≡DEEPEN 180") == ["1"], "the rest comes back", out)
    # )IN holds little beside the values it makes: 8 million booleans are about 19 MB of text
    # and 1 MB of workspace.
    run(["B←8000000⍴1 0 0 1 1 0 1", ")OUT BITS B"], ["-ws", "64m"])
    size_mb = os.path.getsize(os.path.join(HOME, "BITS.atf")) / 1e6
    back, peak_mb = run_peak([")IN BITS", "+/B"], ["-ws", "64m"])
    check(answer(back, "+/B") == ["4571429"], "the booleans read back", back)
    check(peak_mb < 2 * size_mb + 48, ")IN peak %.0f MB for a %.0f MB file" % (peak_mb, size_mb))


try:
    for case in (deep_and_in_holds_little, round_trip, si_warning, hostile, pin_and_missing, associations, files_do_not_act,
                 unended_and_endless, attention_while_reading, out_streams):
        case()
finally:
    shutil.rmtree(HOME, ignore_errors=True)
for f in FAILS:
    print("FAIL:", f)
sys.exit(1 if FAILS else 0)

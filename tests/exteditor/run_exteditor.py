#!/usr/bin/env python3
"""Edits through )EDITOR with a stand-in editor (fake_editor.py) in a fresh home directory.

One piped session edits a function (changed, left unchanged, a bad header then a good one, an
empty save), a character matrix (shorter and narrower, then with characters outside the one-byte
code page) and a new function. Checked: the session's output, what the editor was handed each
time (the exchange file's full path and its UTF-8 text), that a KALOEDXP.1 already in the home
directory is left alone while the exchange file takes the next name, and that no exchange file
is left behind.

usage: run_exteditor.py INTERPHOST PYTHON
"""
import atexit
import glob
import json
import os
import subprocess
import sys
import tempfile

PROMPT = " " * 6

# The queued edits, one per editor run, in order; None leaves the file unchanged.
EDITS = [
    "Z←F X\nZ←X×10\n",           # ∇F: changed
    None,                         # ∇F: quit without saving
    "Z←F X Y Q R\nZ←1\n",         # ∇F: no valid header: DEFN ERROR, the row and a caret under
                                  # the first word the header cannot take, and the editor again
    "Z←F X\r\nZ←X+100\r\n",      # ... on the same file, now with CR LF line ends
    "ab\ncdef\n",                 # ∇M: fewer rows, narrower
    "⍳⍴\n日本語\n",                # ∇M: a character outside the one-byte code page
    "Z←G X\nZ←X,X\n",            # ∇G: a new function
    "",                           # ∇F: an empty save
]

SESSION = [
    ")EDITOR fakeed",
    "⎕FX 'Z←F X' 'Z←X+1'",
    "∇F",
    "F 2",
    "∇F",
    "F 2",
    "∇F",
    "F 2",
    "M←3 5⍴'abcdefghijklmno'",
    "∇M",
    "M",
    "⍴M",
    "∇M",
    "⍴M",
    "⎕IB M",
    "∇G",
    "G 5",
    "∇F",
    "F 2",
]

EXPECTED_OUTPUT = """CLEAR WS
      )EDITOR fakeed
      ⎕FX 'Z←F X' 'Z←X+1'
F
      ∇F
      F 2
20
      ∇F
      F 2
20
      ∇F
DEFN ERROR
[0] Z←F X Y Q R
            ^
      F 2
102
      M←3 5⍴'abcdefghijklmno'
      ∇M
      M
ab  
cdef
      ⍴M
2 4
      ∇M
      ⍴M
2 3
      ⎕IB M
5
      ∇G
      G 5
5 5
      ∇F
DEFN ERROR
      F 2
102
"""

# What the editor saw on each run (file name within the home directory, text).
EXPECTED_LOG = [
    ("KALOEDXP.2", "Z←F X\nZ←X+1\n"),
    ("KALOEDXP.2", "Z←F X\nZ←X×10\n"),
    ("KALOEDXP.2", "Z←F X\nZ←X×10\n"),
    ("KALOEDXP.2", "Z←F X Y Q R\nZ←1\n"),
    ("KALOEDXP.2", "abcde\nfghij\nklmno\n"),
    ("KALOEDXP.2", "ab  \ncdef\n"),
    ("KALOEDXP.2", "G\n"),
    ("KALOEDXP.2", "Z←F X\nZ←X+100\n"),
]


def fail(msg, out=None):
    print("FAIL: " + msg)
    if out is not None:
        print("--- session output ---")
        print(out, end="")
    return 1


# The session's kernel objects go with the run.
atexit.register(lambda: [os.unlink(f) for f in glob.glob("/dev/shm/kalo.%d.ed%d.*" % (os.getuid(), os.getpid()))])


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    exe, python = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, "home")
        bindir = os.path.join(root, "bin")
        queue = os.path.join(home, "queue")
        os.makedirs(queue)
        os.makedirs(bindir)
        for k, e in enumerate(EDITS):
            name = "%02d%s" % (k, ".quit" if e is None else "")
            with open(os.path.join(queue, name), "wb") as f:
                f.write(b"" if e is None else e.encode("utf-8"))
        # The program on PATH: a shell wrapper, so that the editor needs no executable bit of its own.
        ed = os.path.join(bindir, "fakeed")
        with open(ed, "w") as f:
            f.write('#!/bin/sh\nexec "%s" "%s" "$@"\n' % (python, os.path.join(here, "fake_editor.py")))
        os.chmod(ed, 0o755)
        taken = os.path.join(home, "KALOEDXP.1")
        with open(taken, "w") as f:
            f.write("not ours\n")
        env = dict(os.environ, HOME=home, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                   KALO_SVP_NAMESPACE="ed%d" % os.getpid())
        data = "".join(x + "\n" for x in SESSION).encode("utf-8")
        try:
            p = subprocess.run([exe, "-sm", "piped"], input=data, env=env, cwd=root,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        except subprocess.TimeoutExpired:
            return fail("the session did not end within 120 s")
        out = p.stdout.decode("utf-8", errors="replace")
        if out.endswith("\n" + PROMPT + "\n"):
            out = out[:-len(PROMPT) - 1]
        elif out.endswith("\n" + PROMPT):
            out = out[:-len(PROMPT)]
        if out != EXPECTED_OUTPUT:
            exp, act = EXPECTED_OUTPUT.split("\n"), out.split("\n")
            for k in range(max(len(exp), len(act))):
                e = exp[k] if k < len(exp) else "<end>"
                a = act[k] if k < len(act) else "<end>"
                if e != a:
                    print("line %d: expected %r, got %r" % (k + 1, e, a))
                    break
            return fail("the session's output differs", out)
        with open(os.path.join(home, "log"), encoding="utf-8") as f:
            log = [json.loads(line) for line in f]
        seen = [(os.path.relpath(x["path"], home), x["text"]) for x in log]
        if seen != EXPECTED_LOG:
            for k in range(max(len(seen), len(EXPECTED_LOG))):
                e = EXPECTED_LOG[k] if k < len(EXPECTED_LOG) else None
                a = seen[k] if k < len(seen) else None
                if e != a:
                    return fail("editor run %d: expected %r, got %r" % (k + 1, e, a))
        if any(x["argc"] != 2 or not os.path.isabs(x["path"]) for x in log):
            return fail("the editor must get the exchange file's full path as its one argument")
        with open(taken) as f:
            if f.read() != "not ours\n":
                return fail("the existing KALOEDXP.1 was changed")
        left = sorted(n for n in os.listdir(home) if n.startswith("KALOEDXP") and n != "KALOEDXP.1")
        if left:
            return fail("exchange files left behind: %s" % left)
        if p.stderr:
            sys.stdout.write(p.stderr.decode("utf-8", "replace"))
        if p.returncode != 0:
            return fail("exit status %d" % p.returncode)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

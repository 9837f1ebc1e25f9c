#!/usr/bin/env python3
"""Runs one transcript through `interphost -sm piped` and compares the output.

A transcript file (*.apl anywhere under tests/transcripts/) is the exact text a
piped session writes, sign-on included. Each line is one of:

  #...           only at the top of the file: header lines. "# args: ..." adds
                 interphost arguments (shell-quoted); "# exit: N" expects exit
                 status N (default 0); other "#" lines are comments.
  »text          an output line "text", given verbatim (use it for output that
                 starts with six blanks or contains «).
  ...«text»      an input line typed after a prompt on the same line (⍞ input):
                 "text" is fed to the session, the line without the marks is
                 expected.
  ␣␣␣␣␣␣text     (six blanks) an input line: "text" is fed to the session, and
                 the prompt with the echoed line is expected.
  anything else  an output line.

In the output, the host system's name as )HOST reports it (uname: system and
release) reads "<system>", so transcripts do not depend on the machine.

The input lines are piped in order and standard input is then closed. When the
transcript does not end the session itself (e.g. with )OFF), the prompt the
session writes at end of input is not compared. A mismatch reports the first
differing line with its line number in the transcript.

Under a sanitizer build a transcript also fails when the session or any process
it starts reports an error or a leak on standard error; the font libraries'
caches are left out by sanitizer.supp beside this file.

usage: run_transcript.py INTERPHOST TRANSCRIPT
"""
import os
import re
import shlex
import subprocess
import sys

PROMPT = " " * 6
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sanitizer.supp")
# The first line of every report AddressSanitizer, LeakSanitizer and UBSan write.
SANITIZER_REPORT = re.compile(r"^(==\d+==ERROR: \w+Sanitizer|.*: runtime error: |SUMMARY: \w+Sanitizer)", re.M)
last_stderr = ""  # what the last checked session wrote to standard error


def parse(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    args, status = [], 0
    i = 0
    while i < len(lines) and lines[i].startswith("#"):
        h = lines[i][1:].strip()
        if h.startswith("args:"):
            args += shlex.split(h[5:])
        elif h.startswith("exit:"):
            status = int(h[5:])
        i += 1
    feed, expect = [], []  # expect: (transcript line number, text)
    for n in range(i, len(lines)):
        s = lines[n]
        if s.startswith("»"):
            expect.append((n + 1, s[1:]))
        elif "«" in s and s.endswith("»"):
            k = s.index("«")
            feed.append(s[k + 1:-1])
            expect.append((n + 1, s[:k] + s[k + 1:-1]))
        elif s.startswith(PROMPT):
            feed.append(s[len(PROMPT):])
            expect.append((n + 1, s))
        else:
            expect.append((n + 1, s))
    return args, status, feed, expect


def sanitizer_env(env):
    """env with the suppressions added to LSAN_OPTIONS, unless the caller names a list."""
    lsan = env.get("LSAN_OPTIONS", "")
    if "suppressions=" not in lsan:
        extra = "suppressions=%s:print_suppressions=0" % SUPPRESSIONS
        env["LSAN_OPTIONS"] = lsan + ":" + extra if lsan else extra
    return env


def sanitizer_report(stderr):
    """The first line of a sanitizer report in stderr, or None."""
    m = SANITIZER_REPORT.search(stderr)
    return m.group(0) if m else None


def cleanup_shm(prefix):
    try:
        for e in os.listdir("/dev/shm"):
            if e.startswith(prefix):
                try:
                    os.unlink(os.path.join("/dev/shm", e))
                except OSError:
                    pass
    except OSError:
        pass


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    return check(sys.argv[1], sys.argv[2])


def check(exe, path, cwd=None, env_extra=None, normalize=None):
    """Runs one transcript (in cwd, with env_extra added to the environment, the output passed
    through normalize before it is compared); 0 when it holds."""
    args, status, feed, expect = parse(path)
    # Shared-variable objects of this run get names of their own, so parallel runs never meet.
    ns = "tr%d" % os.getpid()
    env = sanitizer_env(dict(os.environ, KALO_SVP_NAMESPACE=ns, **(env_extra or {})))
    data = "".join(x + "\n" for x in feed).encode("utf-8")
    try:
        p = subprocess.run([exe, "-sm", "piped"] + args, input=data, env=env, cwd=cwd,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    except subprocess.TimeoutExpired as e:
        print("FAIL %s: the session did not end within 120 s" % path)
        # What the session had said by then shows where it stopped.
        for name, text in (("output", e.stdout), ("errors", e.stderr)):
            if text:
                print("--- %s so far:\n%s" % (name, text.decode("utf-8", errors="replace")[-4000:]))
        return 1
    finally:
        cleanup_shm("kalo.%d.%s." % (os.getuid(), ns))
    out = p.stdout.decode("utf-8", errors="replace")
    if out.endswith("\n" + PROMPT + "\n"):
        out = out[:-len(PROMPT) - 1]
    elif out.endswith("\n" + PROMPT):
        out = out[:-len(PROMPT)]
    u = os.uname()
    out = out.replace("%s %s" % (u.sysname, u.release), "<system>")
    if normalize:
        out = normalize(out)
    actual = out.split("\n")
    if actual and actual[-1] == "":
        actual.pop()
    ok = True
    for k in range(max(len(expect), len(actual))):
        e = expect[k] if k < len(expect) else None
        a = actual[k] if k < len(actual) else None
        if e is None or a is None or e[1] != a:
            line = e[0] if e else (expect[-1][0] + 1 if expect else 1)
            print("FAIL %s:%d: first difference (output line %d)" % (path, line, k + 1))
            print("  expected: %r" % (e[1] if e else "<end of output>"))
            print("  actual:   %r" % (a if a is not None else "<end of output>"))
            print("--- actual output ---")
            print(out, end="")
            ok = False
            break
    if p.returncode != status:
        print("FAIL %s: exit status %d, expected %d" % (path, p.returncode, status))
        ok = False
    global last_stderr
    last_stderr = p.stderr.decode("utf-8", "replace")
    report = sanitizer_report(last_stderr)
    if report:
        print("FAIL %s: a process of the session reported: %s" % (path, report))
        ok = False
    if p.stderr:
        sys.stdout.write("--- standard error ---\n" + last_stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

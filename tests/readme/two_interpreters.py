#!/usr/bin/env python3
"""README "Shared variables between two interpreters": two piped sessions, processors 1001 and
1002, share X. The first offers it before the second starts (so the second's offer completes the
share: 2), both set access control 1 1 1 1, and each reference waits for the other's value.
Both sessions' output must be exactly what the README shows.

usage: two_interpreters.py INTERPHOST
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import threading

FIRST = ["1002 ⎕SVO 'X'", "1 1 1 1 ⎕SVC 'X'", "X←'hello' 42", "X", ")OFF"]
SECOND = ["1001 ⎕SVO 'X'", "1 1 1 1 ⎕SVC 'X'", "X", "X←'thanks'", ")OFF"]
FIRST_OUT = """CLEAR WS
      1002 ⎕SVO 'X'
1
      1 1 1 1 ⎕SVC 'X'
1 1 1 1
      X←'hello' 42
      X
thanks
      )OFF
"""
SECOND_OUT = """CLEAR WS
      1001 ⎕SVO 'X'
2
      1 1 1 1 ⎕SVC 'X'
1 1 1 1
      X
 hello 42 
      X←'thanks'
      )OFF
"""


def start(exe, ident, env, cwd):
    return subprocess.Popen([exe, "-sm", "piped", "-id", ident], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd)


def main():
    exe = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="kalotwo")
    try:
        return run(exe, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        for f in glob.glob("/dev/shm/kalo.%d.two%d.*" % (os.getuid(), os.getpid())):
            os.unlink(f)


def run(exe, work):
    env = dict(os.environ, KALO_SVP_NAMESPACE="two%d" % os.getpid(), HOME=work,
               KALOINI=os.path.join(work, "no-kalo.ini"))
    a = start(exe, "1001", env, work)
    for line in FIRST:
        a.stdin.write((line + "\n").encode())
    a.stdin.flush()
    # The second session starts once the first has offered X.
    seen = b""
    timer = threading.Timer(60, a.kill)
    timer.start()
    while not seen.endswith(b"\n1\n"):
        c = os.read(a.stdout.fileno(), 1)
        if not c:
            break
        seen += c
    b = start(exe, "1002", env, work)
    try:
        bout, berr = b.communicate("".join(l + "\n" for l in SECOND).encode(), timeout=60)
        aout, aerr = a.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        a.kill()
        b.kill()
        print("FAIL: the sessions did not end")
        return 1
    finally:
        timer.cancel()
    ok = True
    for name, got, want, err in (("first", seen + aout, FIRST_OUT, aerr), ("second", bout, SECOND_OUT, berr)):
        text = got.decode("utf-8", "replace")
        if text != want:
            print("FAIL: the %s session wrote\n%s\nexpected\n%s" % (name, text, want))
            ok = False
        if err:
            print("--- %s session's standard error ---\n%s" % (name, err.decode("utf-8", "replace")))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

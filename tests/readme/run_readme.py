#!/usr/bin/env python3
"""Runs one example of the README as a transcript (see tests/transcripts/run_transcript.py), as a
new user would meet it: in an empty directory that is also the home directory, with no kalo.ini
unless the example names one. Header lines beyond the transcript runner's own:

  # env: NAME=VALUE      sets an environment variable; $SRC is the source tree, $BIN the
                         directory of interphost, $DIR the example's directory
  # editor: NAME         puts an editor program NAME on PATH that writes the next of the
  # edit: TEXT           queued texts (\\n a line end) over the file it is given, or leaves
                         the file as it is when the queue is empty
  # file: NAME=TEXT      a file the example starts with (\\n a line end)
  # after: NAME=TEXT     what file NAME must hold when the session has ended
  # stderr: TEXT         a text standard error must hold

Time stamps of saves and copies read "2026-01-31 12.00.00 (GMT)", as the README shows them.

usage: run_readme.py INTERPHOST EXAMPLE
"""
import os
import re
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
src = os.path.dirname(os.path.dirname(here))
sys.path.insert(0, os.path.join(src, "tests", "transcripts"))
import run_transcript  # noqa: E402

EDITOR = """#!/bin/sh
q="$HOME/.editqueue"
next=$(ls "$q" 2>/dev/null | head -n 1)
[ -n "$next" ] || exit 0
cat "$q/$next" > "$1"
rm -f "$q/$next"
"""


def stamps(out):
    return re.sub(r"\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d \(GMT[^)]*\)", "2026-01-31 12.00.00 (GMT)", out)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    exe, path = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="kaloreadme")
    try:
        subst = {"$SRC": src, "$BIN": os.path.dirname(exe), "$DIR": work}
        env = {"HOME": work, "KALOINI": os.path.join(work, "no-kalo.ini")}
        edits, after, errs = [], [], []
        with open(path, encoding="utf-8") as f:
            for line in f:
                if not line.startswith("#"):
                    break
                key, _, value = line[1:].strip().partition(":")
                value = value.strip()
                for k, v in subst.items():
                    value = value.replace(k, v)
                if key == "env":
                    name, _, v = value.partition("=")
                    env[name] = v
                elif key == "editor":
                    bindir = os.path.join(work, ".bin")
                    os.makedirs(bindir, exist_ok=True)
                    prog = os.path.join(bindir, value)
                    with open(prog, "w") as e:
                        e.write(EDITOR)
                    os.chmod(prog, 0o755)
                    env["PATH"] = bindir + os.pathsep + os.environ.get("PATH", "")
                elif key == "edit":
                    edits.append(value.replace("\\n", "\n"))
                elif key == "file":
                    name, _, text = value.partition("=")
                    os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
                    with open(os.path.join(work, name), "w", encoding="utf-8") as g:
                        g.write(text.replace("\\n", "\n"))
                elif key == "stderr":
                    errs.append(value)
                elif key == "after":
                    name, _, text = value.partition("=")
                    after.append((name, text.replace("\\n", "\n")))
        queue = os.path.join(work, ".editqueue")
        os.makedirs(queue, exist_ok=True)
        for k, text in enumerate(edits):
            with open(os.path.join(queue, "%03d" % k), "w", encoding="utf-8") as e:
                e.write(text)
        rc = run_transcript.check(exe, path, cwd=work, env_extra=env, normalize=stamps)
        for text in errs:
            if text not in run_transcript.last_stderr:
                print("FAIL %s: standard error lacks %r" % (path, text))
                rc = 1
        for name, text in after:
            try:
                with open(os.path.join(work, name), encoding="utf-8") as g:
                    got = g.read()
            except OSError as e:
                got = "<%s>" % e
            if got != text:
                print("FAIL %s: %s holds %r, expected %r" % (path, name, got, text))
                rc = 1
        return rc
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

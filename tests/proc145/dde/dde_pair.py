"""Runs two sessions side by side, each with its own processor 145: a DDE server and a client.

usage: dde_pair.py INTERPHOST SERVER.apl CLIENT.apl

Both transcripts (the format of run_transcript.py) are fed at once; they meet through DDE in
one shared-variable namespace. When the client writes the line "KILL THE SERVER", the server's
session and its processor are killed. The client's whole output must match its transcript; the
server's output must match its transcript up to the line it was killed in.
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "transcripts"))
import run_transcript as rt  # noqa: E402

MARK = "KILL THE SERVER"


def descendants(pid):
    kids = {}
    for e in os.listdir("/proc"):
        if e.isdigit():
            try:
                with open("/proc/%s/stat" % e) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                kids.setdefault(ppid, []).append(int(e))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += kids.get(p, [])
    return out


class Session:
    def __init__(self, exe, path, env):
        _, _, feed, self.expect = rt.parse(path)
        self.path = path
        self.p = subprocess.Popen([exe, "-sm", "piped"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env)
        self.out = b""
        self.err = b""
        self.lock = threading.Condition()
        self.readers = [threading.Thread(target=self.read, args=(w,), daemon=True) for w in ("out", "err")]
        for r in self.readers:
            r.start()
        self.p.stdin.write("".join(x + "\n" for x in feed).encode("utf-8"))
        self.p.stdin.close()

    def read(self, which):
        stream = self.p.stdout if which == "out" else self.p.stderr
        while True:
            b = stream.read1(65536)
            with self.lock:
                if which == "out":
                    self.out += b
                else:
                    self.err += b
                self.lock.notify_all()
            if not b:
                return

    def drain(self):
        # The process may end before its last output has left the pipe.
        for r in self.readers:
            r.join(10)

    def text(self):
        with self.lock:
            return self.out.decode("utf-8", errors="replace")

    def compare(self, prefix):
        # The shared-variable processor tells of the killed server's processors whenever it finds them gone,
        # which may be while the prompt waits for the next line.
        out = re.sub(r"(?m)^( *)Automatically signing off[^\n]*\n", r"\1", self.text())
        if out.endswith("\n" + rt.PROMPT + "\n"):
            out = out[:-len(rt.PROMPT) - 1]
        actual = out.split("\n")
        if actual and actual[-1] == "":
            actual.pop()
        limit = len(self.expect) if prefix else max(len(self.expect), len(actual))
        for k in range(limit):
            e = self.expect[k] if k < len(self.expect) else None
            a = actual[k] if k < len(actual) else None
            if e is None or a is None or e[1] != a:
                print("FAIL %s:%d: first difference (output line %d)" % (self.path, e[0] if e else 0, k + 1))
                print("  expected: %r" % (e[1] if e else "<end of output>"))
                print("  actual:   %r" % (a if a is not None else "<end of output>"))
                print("--- actual output ---\n" + out)
                print("--- standard error ---\n" + self.err.decode("utf-8", "replace"))
                print("--- exit status: %s" % self.p.poll())
                return False
        return True


def main():
    exe, server_path, client_path = sys.argv[1:4]
    ns = "dde%d" % os.getpid()
    env = rt.sanitizer_env(dict(os.environ, KALO_SVP_NAMESPACE=ns))
    server = client = None
    try:
        server = Session(exe, server_path, env)
        client = Session(exe, client_path, env)
        deadline = time.time() + 120
        with client.lock:
            while MARK not in client.out.decode("utf-8", "replace") and client.p.poll() is None:
                if time.time() > deadline:
                    break
                client.lock.wait(1)
        server_out = server.text()
        for pid in reversed(descendants(server.p.pid)):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        try:
            client.p.wait(timeout=max(1, deadline - time.time()))
        except subprocess.TimeoutExpired:
            print("FAIL: the client did not end within 120 s")
            print("--- client output so far ---\n" + client.text())
            print("--- server output ---\n" + server_out)
            return 1
        client.drain()
        ok = client.compare(False)
        ok = server.compare(True) and ok
        # The server is killed, so only the client ends in a way that can report.
        report = rt.sanitizer_report(client.err.decode("utf-8", "replace"))
        if report:
            print("FAIL %s: a process of the session reported: %s" % (client.path, report))
            print("--- standard error ---\n" + client.err.decode("utf-8", "replace"))
            ok = False
        return 0 if ok else 1
    finally:
        for s in (client, server):
            if s and s.p.poll() is None:
                for pid in reversed(descendants(s.p.pid)):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
        rt.cleanup_shm("kalo.%d.%s." % (os.getuid(), ns))


if __name__ == "__main__":
    sys.exit(main())

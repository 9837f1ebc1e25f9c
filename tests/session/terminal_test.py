#!/usr/bin/env python3
"""A console session on a terminal: lines are edited and recalled (the up arrow brings the last
line back), and )OFF ends the session. Usage: terminal_test.py INTERPHOST"""
import os
import pty
import select
import sys
import time


def main():
    exe = sys.argv[1]
    env = dict(os.environ, KALO_SVP_NAMESPACE="tterm%d" % os.getpid(), TERM="xterm")
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(exe, [exe, "-sm", "off"], env)
    out = b""

    def read_until(text, limit=20):
        nonlocal out
        end = time.time() + limit
        while text not in out and time.time() < end:
            r, _, _ = select.select([fd], [], [], 0.2)
            if r:
                try:
                    out += os.read(fd, 4096)
                except OSError:
                    return False
        return text in out

    ok = read_until(b"CLEAR WS")
    os.write(fd, b"2+3\r")
    ok = ok and read_until(b"5")
    seen = out.count(b"5")
    # Up arrow, then the line's end edited: 2+3 becomes 2+34.
    os.write(fd, b"\x1b[A4\r")
    ok = ok and read_until(b"36")
    os.write(fd, b")OFF\r")
    read_until(b"\x00", 5)
    _, status = os.waitpid(pid, 0)
    os.system("rm -f /dev/shm/kalo.%d.%s.*" % (os.getuid(), env["KALO_SVP_NAMESPACE"]))
    if not ok or seen < 1 or status != 0:
        print("FAIL: terminal session (status %d):\n%s" % (status, out.decode("utf-8", "replace")))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""README "SQL from APL", PostgreSQL: starts a scratch server on the default port 5432 (initdb with
trust authentication, as the postgres user when run as root), runs the example sql_postgres.apl
through run_readme.py, and stops the server. Exits 77 (skipped) when PostgreSQL or psqlODBC is
not installed or the port is taken.

usage: sql_postgres.py INTERPHOST
"""
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile

PGBIN = "/usr/lib/postgresql/15/bin"
DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"
SKIP = 77


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    if not os.access(os.path.join(PGBIN, "initdb"), os.X_OK) or not os.access(DRIVER, os.R_OK):
        print("skipped: PostgreSQL or psqlODBC is not installed")
        return SKIP
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", 5432)) == 0:
            print("skipped: port 5432 is taken")
            return SKIP
    work = tempfile.mkdtemp(prefix="kalopg")
    as_user = []
    if os.geteuid() == 0:
        pw = pwd.getpwnam("postgres")
        os.chown(work, pw.pw_uid, pw.pw_gid)
        as_user = ["runuser", "-u", "postgres", "--"]
    data = os.path.join(work, "data")
    try:
        subprocess.run(as_user + [PGBIN + "/initdb", "-D", data, "-A", "trust", "-U", "kalo"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(as_user + [PGBIN + "/pg_ctl", "-D", data, "-l", os.path.join(work, "log"), "-w",
                                  "-t", "60", "-o", "-p 5432 -k %s -c listen_addresses=127.0.0.1" % work,
                                  "start"], check=True, stdout=subprocess.DEVNULL)
        try:
            return subprocess.run([sys.executable, os.path.join(here, "run_readme.py"), sys.argv[1],
                                   os.path.join(here, "sql_postgres.apl")]).returncode
        finally:
            subprocess.run(as_user + [PGBIN + "/pg_ctl", "-D", data, "-m", "immediate", "-w", "stop"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

"""A stand-in editor program: records the file it was given (path and text) in $HOME/log, then
applies the next queued edit from $HOME/queue (files taken in name order): an entry named
*.quit leaves the file as it was, any other entry's bytes replace the file's."""
import json
import os
import sys

home = os.environ["HOME"]
path = sys.argv[1]
with open(path, "rb") as f:
    text = f.read().decode("utf-8")
with open(os.path.join(home, "log"), "a", encoding="utf-8") as log:
    log.write(json.dumps({"argc": len(sys.argv), "path": path, "text": text}) + "\n")
queue = os.path.join(home, "queue")
entries = sorted(os.listdir(queue))
if entries:
    entry = os.path.join(queue, entries[0])
    if not entries[0].endswith(".quit"):
        with open(entry, "rb") as src, open(path, "wb") as dst:
            dst.write(src.read())
    os.unlink(entry)

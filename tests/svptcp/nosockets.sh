#!/bin/sh
# nosockets.sh LIBRARY: the library imports nothing of the socket interface.
syms=$(nm -D --undefined-only "$1") || { echo "cannot read the symbols of $1"; exit 1; }
[ -n "$syms" ] || { echo "no symbols read from $1"; exit 1; }
if printf '%s\n' "$syms" | grep -E -w 'socket|connect|bind|listen|accept4?|send|recv|getaddrinfo|gethostname|inet_pton|getpeername'; then
  echo "$1 uses the socket interface"
  exit 1
fi
exit 0

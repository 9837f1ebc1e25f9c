#!/usr/bin/env bash
# Installs the Debian packages the build needs, when run as root and something is missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config libgtest-dev googletest libbenchmark-dev
      libreadline-dev clang libclang-rt-14-dev clang-format clang-tidy python3
      libcairo2-dev libpango1.0-dev libfontconfig-dev libx11-dev libxkbcommon-dev
      libxkbcommon-x11-dev libx11-xcb-dev libxfixes-dev libxrender-dev libxtst-dev x11-xkb-utils
      fonts-dejavu-core xvfb unixodbc unixodbc-dev libsqliteodbc odbc-postgresql postgresql
      libffi-dev openjdk-17-jdk-headless tcl8.6-dev tk8.6-dev libcups2-dev poppler-utils libgdk-pixbuf-2.0-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages (run as root to install them): ${missing[*]}" >&2
  fi
fi

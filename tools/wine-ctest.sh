#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, with a display for windows (Xvfb), the build's
# own prefix, and a persistent wineserver so that each test program starts quickly.
set -uo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
exec xvfb-run -a bash -c '
  wineboot -i >/dev/null 2>&1
  wineserver -p
  ctest --preset windows
  rc=$?
  wineserver -k
  exit $rc'

#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, with a display for windows (Xvfb), the build's
# own prefix, and a persistent wineserver so that each test program starts quickly.
# Usage: tools/wine-ctest.sh [test preset]   (windows, or windows-faults for the failure tests)
set -uo pipefail
export SORVELA_TEST_PRESET=${1:-windows}
cd "$(dirname "$0")/.."
export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
# A wineserver left from an earlier run belongs to another display: end it first, so that
# programs started here do not wait at exit for a desktop they cannot reach. A crash goes to the
# system's handling, which on an unattended machine must not wait for a click: Wine's debugger
# writes its report without its dialog and the process ends with the exception's code.
exec xvfb-run -a bash -c '
  wineserver -k 2>/dev/null
  wineboot -i >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -p
  ctest --preset "$SORVELA_TEST_PRESET"
  rc=$?
  wineserver -k
  exit $rc'

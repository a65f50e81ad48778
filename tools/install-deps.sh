#!/usr/bin/env bash
# Installs through apt-get whatever a fresh machine lacks for building and testing.
# Usage: tools/install-deps.sh [extra Debian packages...]
set -euo pipefail
# dpkg-dev and file: cpack computes the Debian packages' dependencies with them.
needed=(cmake ninja-build g++ clang libgtest-dev googletest libbenchmark-dev
        g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth make pkg-config lintian dpkg-dev file binutils
        nsis libgtk-4-dev openbox wmctrl xdotool imagemagick x11-utils desktop-file-utils weston "$@")
missing=()
for pkg in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  # Another install on the machine holds the package lock for a while: wait for it.
  lock=(-o DPkg::Lock::Timeout=600)
  apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

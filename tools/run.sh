#!/usr/bin/env bash
# Builds the host with its sample plug-ins and starts it. Ctrl-C closes the main window and the
# host shuts down in its normal order.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native
if [ -x build/native/shell/zephan ]; then
  exec build/native/shell/zephan "$@"
fi
echo "The host executable is not built yet; the platform and core libraries are built in build/native."

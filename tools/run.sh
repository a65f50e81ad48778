#!/usr/bin/env bash
# Builds the host with its sample plug-ins and starts it. Ctrl-C closes the main window and the
# host shuts down in its normal order.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native
exec build/native/shell/zephan "$@"

#!/usr/bin/env bash
# Times the host's start-up headless and on a desktop of its own (an Xvfb server with openbox
# managing its windows): to the message loop's first idle pass, and to the main window being
# viewable, each against a bare process start.
# Usage: tools/bench-startup.sh [build dir, default build/bench]
# Run it on a quiet machine; the figures of the start-up table come from this one run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh libx11-dev

build=${1:-build/bench}
mkdir -p "$build"
cmake --preset bench -B "$build" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target bench_startup

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
# The server picks a free display and writes its number once it serves.
: >"$build/xvfb.display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$build/xvfb.display" 2>/dev/null &
pids+=($!)
for _ in $(seq 300); do [ -s "$build/xvfb.display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$build/xvfb.display")" GTK_A11Y=none
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
wmctrl -m >/dev/null

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
"$build/bench/bench_startup"
echo
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
echo "$(nproc) cores ($cpu); load average $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"

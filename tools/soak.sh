#!/usr/bin/env bash
# Soak: the host with the sample plug-ins under a steady stream of forwarded command lines
# (each reaches the plug-ins through the main thread) for a while; prints the resident memory
# at the start and at the end. Not part of the test command.
# Usage: tools/soak.sh [build dir, default build/native] [seconds, default 60]
set -euo pipefail
build=${1:-build/native}
seconds=${2:-60}
host=$build/shell/zephan
[ -x "$host" ] || { echo "no host at $host: build first" >&2; exit 1; }

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$host" call=soak-start 2>"$log" &
pid=$!
for _ in $(seq 50); do grep -q "ModulesLoaded2" "$log" && break; sleep 0.1; done
sleep 1
before=$(rss_kib "$pid")

sent=0
end=$((SECONDS + seconds))
while [ $SECONDS -lt $end ]; do
  "$host" "call=soak-$sent" extra-argument 2>/dev/null
  sent=$((sent + 1))
done
after=$(rss_kib "$pid")
delivered=$(grep -c "shellpanel CmdLineArgsApply" "$log" || true)

"$host" call=soak-end quit 2>/dev/null
wait "$pid"
echo "forwarded command lines: $sent sent, $((delivered - 1)) delivered before the quit"
echo "resident memory: ${before} KiB at start, ${after} KiB after ${seconds} s"

#!/usr/bin/env bash
# The main window as the X display shows it to a user: found by the title the main-window
# module set, mapped, mostly lit (the system's window colour, not black) and with the status
# line drawn near its top. A later start's "quit" ends the host, which exits with 0.
# Usage: window_screenshot_check.sh <wine launcher> <host> <scratch dir>
set -uo pipefail
wine=$1 host=$2 scratch=$3
fail() { echo "FAIL: $*"; [ -f "$scratch/host.log" ] && tr -d '\r' <"$scratch/host.log"; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "no X display"
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1

# A "call=" start takes the single-instance role, so the later start hands its line over.
"$wine" "$host" call=screenshot 2>"$scratch/host.log" &
first=$!
trap 'kill $first 2>/dev/null' EXIT

# The module's title once it has seen both modules-loaded stages.
title=
for _ in $(seq 600); do
  title=$(tr -d '\r' <"$scratch/host.log" | sed -n 's/^sample shellpanel Title .*text=\(.* - ready\)$/\1/p' | tail -n1)
  [ -n "$title" ] && break
  kill -0 $first 2>/dev/null || fail "the host ended before it was ready"
  sleep 0.1
done
[ -n "$title" ] || fail "the host did not get ready"
window=
for _ in $(seq 300); do
  window=$(xwininfo -name "$title" 2>/dev/null | awk '/Window id:/ { print $4 }')
  [ -n "$window" ] && xwininfo -id "$window" | grep -q 'Map State: IsViewable' && break
  window=
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled '$title' on the display"

# The host paints when its loop next runs: look again until the status line is there.
lit=0 ink=0
for _ in $(seq 100); do
  import -window "$window" -colorspace Gray -depth 8 -compress none pgm:"$scratch/window.pgm" ||
    fail "import could not take the window"
  # Plain PGM: magic, width and height, maximum, then one grey value per pixel, row by row.
  read -r lit ink < <(awk 'NR == 1 { next }
    !width { width = $1; height = $2; next }
    !maximum { maximum = $1; next }
    { for (i = 1; i <= NF; i++) {
        if ($i * 2 >= maximum) ++lit; else if (int(n / width) < height / 8) ++ink
        ++n } }
    END { printf "%.3f %d\n", n ? lit / n : 0, ink }' "$scratch/window.pgm")
  [ "$ink" -gt 20 ] && break
  sleep 0.1
done
awk -v lit="$lit" 'BEGIN { exit !(lit > 0.5) }' || fail "the window is mostly dark (lit fraction $lit)"
[ "$ink" -gt 20 ] || fail "no status line near the top of the window"

"$wine" "$host" call=screenshot-done quit 2>"$scratch/second.log" || fail "the later start ended with $?"
for _ in $(seq 1200); do
  kill -0 $first 2>/dev/null || break
  sleep 0.1
done
kill -0 $first 2>/dev/null && fail "the host did not end on the forwarded quit"
wait $first
rc=$?
trap - EXIT
[ $rc -eq 0 ] || fail "the host ended with $rc"
echo "screenshot ok: '$title', lit fraction $lit, $ink status-line pixels"

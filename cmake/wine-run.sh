#!/bin/sh
# Runs one Windows program under Wine with a prefix of the build's own and no debug chatter.
# A failed run says how it ended: with the chatter off, a program that Wine could not start
# leaves no other trace.
: "${WINEPREFIX:=${SORVELA_WINEPREFIX:-$PWD/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=-all
started=$(date +%s%N)
wine "$@"
status=$?
[ "$status" -eq 0 ] || echo "wine-run: $1 ended with status $status after $(( ($(date +%s%N) - started) / 1000000 )) ms" >&2
exit "$status"

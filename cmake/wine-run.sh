#!/bin/sh
# Runs one Windows program under Wine with a prefix of the build's own and no debug chatter.
: "${WINEPREFIX:=${SORVELA_WINEPREFIX:-$PWD/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=-all
exec wine "$@"

#!/usr/bin/env bash
# The Windows zip holds everything the Windows build needs: unpacked into an empty folder, its
# zephan.exe runs under Wine, loads every sample and ends by itself with exit code 0 (the
# sample main window closes once started when its command line carries "quit").
# Usage: windows_zip_check.sh <cpack> <build dir> <scratch dir> <wine launcher> <version>
set -uo pipefail
cpack=$1 build=$2 scratch=$3 wine=$4 version=$5
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/empty" "$scratch/elsewhere"
"$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
zip=$scratch/zephan-$version-windows-x86_64.zip
[ -f "$zip" ] || fail "no $zip"
(cd "$scratch/empty" && cmake -E tar xf "$zip") || fail "unpacking $zip"
app=$scratch/empty/zephan-$version-windows-x86_64
for file in zephan.exe libsorvela_forms.dll plugins/_voicecore.dll plugins/shellpanel.dll plugins/Chat.dll \
            plugins/texting.dll plugins/Answering.dll plugins/Recents.dll plugins/Contacts.dll \
            plugins/Telecopy.dll plugins/Camera.dll include/sorvela/core.h include/sorvela/module.h \
            lib/cmake/sorvela/sorvelaConfig.cmake lib/libsorvela_forms.dll.a; do
  [ -f "$app/$file" ] || fail "the zip lacks $file"
done
# Only the plug-ins the host loads belong in plugins/.
[ "$(ls "$app/plugins" | wc -l)" -eq 9 ] || fail "plugins/ holds: $(ls "$app/plugins")"

cd "$scratch/elsewhere" || exit 1
timeout 120 "$wine" "$app/zephan.exe" call=zip-check quit >"$scratch/stdout.log" 2>"$scratch/stderr.log"
rc=$?
tr -d '\r' <"$scratch/stderr.log" >"$scratch/lines.log"
[ $rc -eq 0 ] || { cat "$scratch/lines.log"; fail "zephan.exe ended with $rc"; }
expect() { grep -q "$1" "$scratch/lines.log" || { cat "$scratch/lines.log"; fail "no line '$1'"; }; }
expect '^sample voicecore Load '
for module in shellpanel Chat texting Answering Recents Contacts Telecopy Camera; do
  expect "^sample $module mLoad "
done
expect '^sample shellpanel CmdLineArgsApply .*args=\[call=zip-check\]\[quit\]'
expect '^sample shellpanel ApplicationExit '
expect '^sample voicecore WorkerStopped '
echo "zip ok: $(wc -l <"$scratch/lines.log") lines from the unpacked host"

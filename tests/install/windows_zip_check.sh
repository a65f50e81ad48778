#!/usr/bin/env bash
# The Windows zip holds everything the Windows build needs: unpacked into an empty folder, its
# zephan.exe runs under Wine, loads every sample and ends by itself with exit code 0 (the
# sample main window closes once started when its command line carries "quit"). Then the
# out-of-tree example, cross-built against the unpacked zip alone and installed into it, runs
# in that host and answers the samples' calls.
# Usage: windows_zip_check.sh <cmake> <cpack> <generator> <toolchain file> <build dir>
#                             <scratch dir> <wine launcher> <version> <example dir>
set -uo pipefail
cmake=$1 cpack=$2 generator=$3 toolchain=$4 build=$5 scratch=$6 wine=$7 version=$8 example=$9
fail() { echo "FAIL: $*"; exit 1; }
source "$(dirname "$0")/windows_host_run.sh"

make_package ZIP zip
zip=$package
mkdir -p "$scratch/empty"
(cd "$scratch/empty" && "$cmake" -E tar xf "$zip") || fail "unpacking $zip"
app=$scratch/empty/zephan-$version-windows-x86_64
for file in zephan.exe libsorvela_forms.dll plugins/_voicecore.dll plugins/shellpanel.dll plugins/Chat.dll \
            plugins/texting.dll plugins/Answering.dll plugins/Recents.dll plugins/Contacts.dll \
            plugins/Telecopy.dll plugins/Camera.dll include/sorvela/core.h include/sorvela/module.h \
            lib/cmake/sorvela/sorvelaConfig.cmake lib/libsorvela_forms.dll.a; do
  [ -f "$app/$file" ] || fail "the zip lacks $file"
done
# Only the plug-ins the host loads belong in plugins/.
[ "$(ls "$app/plugins" | wc -l)" -eq 9 ] || fail "plugins/ holds: $(ls "$app/plugins")"

run_host samples "$app/zephan.exe"
expect_samples_ran samples

"$cmake" -S "$example" -B "$scratch/example" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$app" >"$scratch/example.log" 2>&1 &&
  "$cmake" --build "$scratch/example" >>"$scratch/example.log" 2>&1 &&
  "$cmake" --install "$scratch/example" >>"$scratch/example.log" 2>&1 ||
  { cat "$scratch/example.log"; fail "building the example against the unpacked zip"; }
run_host example "$app/zephan.exe"
# The example's plug-in, main window and Chat module replaced the samples' and answer by name.
refuse example '^sample voicecore Load '
refuse example '^sample shellpanel mLoad '
refuse example '^sample Chat mLoad '
expect example '^sample Camera Called .*service=Voicecore/Dial result=7$'
expect example '^sample Camera Called .*service=Chat/Send result=8$'
echo "zip ok: the unpacked host ran its samples and the example built against it"

#!/usr/bin/env bash
# The Windows installer, as a user meets it under Wine: installed silently (/S) it puts the
# host into Program Files\Zephan, a shortcut into the Start menu and an entry into the list of
# installed programs; the installed host runs its samples from there and ends by itself with
# exit code 0; installed again it replaces itself; the uninstaller, run silently too, removes every file the installer put there,
# the shortcut and the entry, and leaves a file the user added.
# Usage: windows_installer_check.sh <cpack> <build dir> <scratch dir> <wine launcher> <version>
set -uo pipefail
cpack=$1 build=$2 scratch=$3 wine=$4 version=$5
fail() { echo "FAIL: $*"; exit 1; }
source "$(dirname "$0")/windows_host_run.sh"
# Wine would otherwise copy the Start-menu shortcut into the Linux desktop's menu.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"

make_package NSIS exe
installer=$package

unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
app_windows='C:\Program Files\Zephan'
app=$(unix_path "$app_windows")
shortcut=$(unix_path 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Zephan.lnk')
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zephan'
[ -n "$app" ] && [ -n "$shortcut" ] || fail "winepath"
registered() { "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | grep -q "$2"; }
# What an earlier, failed run of this check may have left in the prefix.
rm -rf "$app" "$shortcut"
"$wine" reg delete "$key" /f >/dev/null 2>&1

# install: runs the installer silently and checks what it put in place.
install() {
  timeout 120 "$wine" "$installer" /S >"$scratch/install.log" 2>&1 || fail "the silent install ended with $?"
  local file
  for file in zephan.exe libsorvela_forms.dll Uninstall.exe plugins/_voicecore.dll plugins/shellpanel.dll \
              plugins/Chat.dll plugins/texting.dll plugins/Answering.dll plugins/Recents.dll plugins/Contacts.dll \
              plugins/Telecopy.dll plugins/Camera.dll include/sorvela/core.h lib/cmake/sorvela/sorvelaConfig.cmake; do
    [ -f "$app/$file" ] || fail "the install lacks $file"
  done
  [ -f "$shortcut" ] || fail "no Start-menu shortcut"
  grep -aq 'Program Files\\Zephan\\zephan.exe' "$shortcut" || fail "the shortcut does not start the installed host"
  registered DisplayName Zephan || fail "not in the list of installed programs"
  registered DisplayVersion "$version" || fail "the list of installed programs shows another version"
  registered UninstallString 'Zephan\\Uninstall.exe' || fail "the entry names no uninstaller"
}

install
run_host installed "$app_windows\\zephan.exe"
expect_samples_ran installed

(cd "$app" && find . -type f | sort) >"$scratch/installed-files"
# Installed again, it replaces the installed version through that version's uninstaller.
echo "mine" >"$app/notes.txt"
install
[ "$(cat "$app/notes.txt" 2>/dev/null)" = mine ] || fail "installing again removed a file the user added"
timeout 120 "$wine" "$app_windows\\Uninstall.exe" /S >"$scratch/uninstall.log" 2>&1 || fail "the silent uninstall ended with $?"
# The uninstaller works from a copy of itself in the temporary folder, which it starts and
# leaves: wait until that copy has removed the installer's own last file.
for _ in $(seq 600); do
  [ -e "$app/Uninstall.exe" ] || break
  sleep 0.1
done
left=()
while read -r file; do
  [ -e "$app/$file" ] && left+=("$file")
done <"$scratch/installed-files"
[ ${#left[@]} -eq 0 ] || fail "the uninstall left ${left[*]}"
[ "$(cat "$app/notes.txt" 2>/dev/null)" = mine ] || fail "the uninstall removed a file the user added"
[ "$(cd "$app" && find . -mindepth 1 | sort)" = "./notes.txt" ] || fail "the uninstall left folders: $(cd "$app" && find .)"
[ ! -e "$shortcut" ] || fail "the uninstall left the Start-menu shortcut"
! registered DisplayName Zephan || fail "the uninstall left the entry in the list of installed programs"
rm -rf "$app"
echo "installer ok: installed silently, ran from Program Files, uninstalled every file it installed"

# Makes a Windows package, runs an unpacked or installed Windows host under Wine and checks its
# lines; sourced by the Windows package checks, which set $cpack, $build, $version, $scratch,
# $wine and define fail().
#
# make_package <cpack generator> <extension>: packs $build into an emptied $scratch; the file
# it made in $package.
make_package() {
  rm -rf "$scratch"
  mkdir -p "$scratch"
  "$cpack" -G "$1" --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
  package=$scratch/zephan-$version-windows-x86_64.$2
  [ -f "$package" ] || fail "no $package"
}

# run_host <name> <host>: runs <host> from another folder with a "call=" command line holding
# "quit" (the sample main window then closes once started); its lines in $scratch/<name>.log.
run_host() {
  mkdir -p "$scratch/elsewhere"
  (cd "$scratch/elsewhere" && timeout 120 "$wine" "$2" "call=$1-check" quit >/dev/null 2>"$scratch/$1.raw")
  local rc=$?
  tr -d '\r' <"$scratch/$1.raw" >"$scratch/$1.log"
  [ $rc -eq 0 ] || { cat "$scratch/$1.log"; fail "$2 ended with $rc"; }
}
expect() { grep -q "$2" "$scratch/$1.log" || { cat "$scratch/$1.log"; fail "no line '$2'"; }; }
refuse() { ! grep -q "$2" "$scratch/$1.log" || { cat "$scratch/$1.log"; fail "a line '$2'"; }; }

# expect_samples_ran <name>: the host of run <name> loaded every sample, delivered its command
# line and ended in order.
expect_samples_ran() {
  expect "$1" '^sample voicecore Load '
  local module
  for module in shellpanel Chat texting Answering Recents Contacts Telecopy Camera; do
    expect "$1" "^sample $module mLoad "
  done
  expect "$1" "^sample shellpanel CmdLineArgsApply .*args=\[call=$1-check\]\[quit\]"
  expect "$1" '^sample shellpanel ApplicationExit '
  expect "$1" '^sample voicecore WorkerStopped '
}

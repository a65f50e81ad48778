#!/usr/bin/env bash
# Builds and runs every test leg: native, ASan+UBSan, TSan, the Windows build under Wine, its
# failure-injection build's failure tests, and the short fuzz runs.
# Usage: tools/test.sh            all legs
#        tools/test.sh native     one or more legs by preset name (the quick daily run)
set -uo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh || exit 1

legs=("$@")
# windows-faults: the Windows build with failure injection, only its failure tests.
# fuzz: the libFuzzer targets built with clang, each run for a few seconds over its corpus.
[ ${#legs[@]} -gt 0 ] || legs=(native asan tsan windows windows-faults fuzz)

passed=0 failed=0 broken=()
run_leg() {
  local leg=$1 log=build/$1-ctest.log
  cmake --preset "$leg" >build/"$leg"-configure.log 2>&1 || { cat build/"$leg"-configure.log; return 1; }
  cmake --build --preset "$leg" || return 1
  if [[ $leg == windows* ]]; then
    tools/wine-ctest.sh "$leg" 2>&1 | tee "$log"
  else
    # TSan needs a fixed address layout on kernels with high mmap randomisation.
    local launcher=()
    [ "$leg" = tsan ] && launcher=(setarch "$(uname -m)" -R)
    "${launcher[@]}" ctest --preset "$leg" 2>&1 | tee "$log"
  fi
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1)
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  return "$rc"
}

mkdir -p build
for leg in "${legs[@]}"; do
  echo "=== leg: $leg"
  run_leg "$leg" || broken+=("$leg")
done

[ ${#broken[@]} -eq 0 ] || echo "legs with failures: ${broken[*]}"
echo "${passed} passed, ${failed} failed"
[ ${#broken[@]} -eq 0 ]

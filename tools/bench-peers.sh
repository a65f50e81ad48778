#!/usr/bin/env bash
# Builds and runs the core's benchmarks side by side with GLib, Qt 6, Boost.Signals2, a
# name-to-function map (bare, under a mutex, under a shared mutex), malloc and raw hand-overs
# (a condition variable, a futex ping-pong, a spinning one), then prints the tables.
# Usage: tools/bench-peers.sh [build dir, default build/bench]
# Run it on a quiet machine; every figure of the table comes from this one run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh libglib2.0-dev qt6-base-dev libboost-dev pkg-config python3 util-linux

build=${1:-build/bench}
programs=(bench_peer_sorvela bench_peer_std bench_peer_boost bench_peer_glib bench_peer_qt)

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
mkdir -p "$build"
cmake --preset bench -B "$build" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target "${programs[@]}"

# Each figure is measured for every system close together in time, in rounds whose order of
# systems rotates, so that a noisy spell of the machine falls on all systems alike; the table
# takes each figure's median over the rounds. The five-second idle figures run once.
# Within a round the one-thread figures of every system run on one processor, a different one
# each round: on a shared machine a processor's speed for the moment depends on what else runs
# beside it, so systems are compared on the same one. The "onecore" round trips run there too,
# both threads on that one processor.
rounds=5
results=()
processor=0
run() {  # program, figure, output tag
  local bin=$build/bench/peers/$1 pin=()
  [ -n "$("$bin" --benchmark_list_tests --benchmark_filter="^$2/")" ] || return 0
  case $2 in call | notify | lifecycle | alloc | onecore) pin=(taskset -c "$processor") ;; esac
  echo "=== $3: $1 $2 ${pin[*]}" >&2
  "${pin[@]}" "$bin" --benchmark_filter="^$2/" --benchmark_out="$build/$1.$2.$3.json" --benchmark_out_format=json >&2
  results+=("$build/$1.$2.$3.json")
}
for program in "${programs[@]}"; do run "$program" idle once; done
for round in $(seq "$rounds"); do
  processor=$(((round * 3) % $(nproc)))
  for figure in call scale lifecycle alloc notify roundtrip onecore; do
    for i in "${!programs[@]}"; do
      run "${programs[$(((i + round) % ${#programs[@]}))]}" "$figure" "round$round"
    done
  done
done
echo
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
echo "$(nproc) cores ($cpu); load average $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo
python3 bench/peers/peer_table.py "${results[@]}"

#!/usr/bin/env python3
"""Reads the JSON output of the bench_peer_* programs and prints Markdown tables: each figure
for each system, our ratio to the best peer and to the figure's reference (a raw hand-over),
and whether the goal holds; then
calls by name from 1, 2, 4 and N threads at once (aggregate rate, and its growth over one
thread); then the costs of a named handler's life and of a small block's.

Usage: peer_table.py RESULT.json...
The same benchmark may appear in several files (rounds of one run); each figure is the median
over them. Times per operation are 1 / items_per_second: processor time of the main thread for
calls and notifications, the worker's wall-clock time for round trips.
"""
import json
import statistics
import sys

OURS = "sorvela"
# Raw hand-overs between two threads: a condition variable and a bare futex ping-pong sleep
# between requests, as a library's hand-over does; the spinning one never gives up the
# processor and is the floor of a round trip on the machine.
CONDVAR = "condvar"
FUTEX = "futex"
SPIN = "spin"
# The map under a mutex, handler copied out as the core does: shown beside the bare map.
LOCKED_MAP = "std-map-locked"
# Shown for reference, not peers the goals are measured against.
REFERENCES = (CONDVAR, FUTEX, SPIN, LOCKED_MAP)
SYSTEMS = [  # (key, column title)
    (OURS, "Sorvela"),
    ("std-map", "std::unordered_map"),
    (LOCKED_MAP, "same, thread-safe (for reference)"),
    ("qt", "Qt 6"),
    ("glib", "GLib"),
    ("boost", "Boost.Signals2"),
    (CONDVAR, "condvar hand-over (sleeps)"),
    (FUTEX, "futex ping-pong (sleeps)"),
    (SPIN, "spinning hand-over (floor)"),
]
TITLES = dict(SYSTEMS)


SCALE_SYSTEMS = [  # (key, row title)
    (OURS, "Sorvela `CallService`"),
    ("std-map-mutex", "map under std::mutex"),
    ("std-map-shared-mutex", "map under std::shared_mutex"),
    ("glib", "GLib `g_signal_emit_by_name`, an instance per thread"),
]


def load(paths):
    """{(figure, system, subscribers or threads or None): [entry of each round]}"""
    runs = {}
    for path in paths:
        with open(path) as f:
            for entry in json.load(f)["benchmarks"]:
                if entry.get("error_occurred"):
                    sys.exit(f"{entry['run_name']}: {entry.get('error_message')}")
                if entry.get("run_type") == "aggregate":
                    continue
                parts = entry["run_name"].split("/")
                subscribers = int(parts[2]) if len(parts) > 2 and parts[2].isdigit() else None
                threads = [int(p.split(":")[1]) for p in parts if p.startswith("threads:")]
                runs.setdefault((parts[0], parts[1], threads[0] if threads else subscribers), []).append(entry)
    return runs


def per_op_ns(entry, divisor=1):
    return 1e9 / entry["items_per_second"] / divisor


def fmt(value):
    if value is None:
        return "–"
    if value >= 100:
        return f"{value:.0f}"
    return f"{value:.3g}"


def row(title, values, goal_text, goal_met, reference=None):
    """values: {system: number}; lower is better. goal_met(values, ours / best peer, ours /
    reference) says whether the goal holds, None for no goal."""
    ours = values.get(OURS)
    peers = {k: v for k, v in values.items() if k not in (OURS,) + REFERENCES}
    best = min(peers, key=peers.get) if peers else None
    ratio_best = ours / peers[best] if ours is not None and best and peers[best] else None
    base = values.get(reference) if reference else None
    ratio_reference = ours / base if ours is not None and base else None
    cells = [title] + [fmt(values.get(key)) for key, _ in SYSTEMS]
    cells += [TITLES[best] if best else "–", fmt(ratio_best)]
    cells += [TITLES[reference] if reference else "–", fmt(ratio_reference)]
    met = goal_met(values, ratio_best, ratio_reference) if ours is not None else None
    cells.append(f"{goal_text}: {'met' if met else 'MISSED'}" if met is not None else goal_text)
    return "| " + " | ".join(cells) + " |"


def main(paths):
    runs = load(paths)

    def figure(name, subscribers=None, value=None):
        return {system: statistics.median(value(entry) for entry in entries)
                for (fig, system, subs), entries in runs.items() if fig == name and subs == subscribers}

    header = ["Figure"] + [title for _, title in SYSTEMS]
    header += ["best peer", "ours / best peer", "reference", "ours / reference", "goal"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines.append(row("same-thread call by name, ns", figure("call", value=per_op_ns),
                     "≤ 0.7 × best peer", lambda v, rb, rr: rb is not None and rb <= 0.7))
    # One subscriber is the fixed cost of a notification; longer chains keep the looser goal.
    for n, limit in ((1, 0.7), (10, 1.5), (100, 1.5)):
        lines.append(row(f"notification to {n}, ns per subscriber",
                         figure("notify", n, value=lambda e, n=n: per_op_ns(e, n)),
                         f"≤ {limit:.1f} × best peer", lambda v, rb, rr, limit=limit: rb is not None and rb <= limit))
    lines.append(row("cross-thread round trip, µs", figure("roundtrip", value=lambda e: per_op_ns(e) / 1e3),
                     "≤ 0.25 × condvar", lambda v, rb, rr: rr is not None and rr <= 0.25, reference=CONDVAR))
    lines.append(row("round trip: processor time of both threads per call, µs",
                     figure("roundtrip", value=lambda e: e["cpu_us_per_call"]),
                     "≤ 1.5 × condvar", lambda v, rb, rr: rr is not None and rr <= 1.5, reference=CONDVAR))
    lines.append(row("round trip: main-thread waits per call", figure("roundtrip", value=lambda e: e["main_waits_per_call"]),
                     "(no goal)", lambda v, rb, rr: None))
    lines.append(row("round trip, both threads on one processor, µs",
                     figure("onecore", value=lambda e: per_op_ns(e) / 1e3),
                     "≤ 1.2 × futex", lambda v, rb, rr: rr is not None and rr <= 1.2, reference=FUTEX))
    lines.append(row("idle 5 s: wake-ups of the main thread", figure("idle", value=lambda e: e["wakeups"]),
                     "0", lambda v, rb, rr: v[OURS] == 0))
    lines.append(row("idle 5 s: processor time of the main thread, ms", figure("idle", value=lambda e: e["cpu_ms"]),
                     "(no goal)", lambda v, rb, rr: None))
    print("\n".join(lines))
    print()
    print_scaling(runs)
    print()
    print_costs(runs)


def print_scaling(runs):
    """Calls by name from several threads at once, two ways: the aggregate rate of all threads
    by the wall clock, which on a machine shared with other work depends on how many cores the
    threads get; and the processor time one call costs, whose growth with the threads is what
    they cost each other (a lock's cache line moving between cores). The goal is on the second:
    N threads at least 0.5 x N times one thread's rate, each thread on a core of its own."""
    counts = sorted({n for (fig, _, n) in runs if fig == "scale"})
    if not counts:
        return
    top = counts[-1]
    header = ["calls by name"] + [f"{n} thread{'s' if n > 1 else ''}" for n in counts]
    header += [f"{top} vs 1 thread", "goal"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for key, title in SCALE_SYSTEMS:
        entries = {n: runs[("scale", key, n)] for n in counts if ("scale", key, n) in runs}
        if not entries:
            continue
        wall = {n: statistics.median(e["items_per_second"] for e in es) / 1e6 for n, es in entries.items()}
        cpu_ns = {n: statistics.median(e["cpu_time"] for e in es) for n, es in entries.items()}
        for label, values, growth in (
                ("M calls/s of all threads, wall clock", wall,
                 wall[top] / wall[1] if 1 in wall and top in wall else None),
                ("processor time per call, ns", cpu_ns,
                 top * cpu_ns[1] / cpu_ns[top] if 1 in cpu_ns and top in cpu_ns else None)):
            goal = "–"
            if key == OURS and label.startswith("processor") and growth is not None:
                goal = f"≥ 0.5 × {top} = {0.5 * top:.3g}: {'met' if growth >= 0.5 * top else 'MISSED'}"
            cells = [f"{title}: {label}"] + [fmt(values.get(n)) for n in counts] + [fmt(growth), goal]
            lines.append("| " + " | ".join(cells) + " |")
    print("\n".join(lines))
    print()
    print(f"({top} vs 1 thread: the rate's growth; from processor time, {top} × the one-thread time "
          f"over the {top}-thread time.)")


def print_costs(runs):
    """Per-operation processor time beside its peer, with the goal on the ratio."""
    rows = [  # (title, figure, ours, peer, peer title, goal ratio)
        ("`CreateServiceFunction` + `DestroyServiceFunction`", "lifecycle", OURS, "std-map",
         "map emplace + erase", 5.0),
        ("`sor_alloc` + `sor_free`, 64 bytes", "alloc", OURS, "malloc", "malloc + free", 1.5),
    ]
    header = ["Figure, ns", "Sorvela", "peer", "peer, ns", "ours / peer", "goal"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for title, fig, ours, peer, peer_title, limit in rows:
        if (fig, ours, None) not in runs or (fig, peer, None) not in runs:
            continue
        a = statistics.median(per_op_ns(e) for e in runs[(fig, ours, None)])
        b = statistics.median(per_op_ns(e) for e in runs[(fig, peer, None)])
        met = "met" if a / b <= limit else "MISSED"
        lines.append(f"| {title} | {fmt(a)} | {peer_title} | {fmt(b)} | {fmt(a / b)} | ≤ {limit:g} × peer: {met} |")
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1:])

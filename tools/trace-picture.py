#!/usr/bin/env python3
"""Draws a trace the host wrote (SORVELA_TRACE) as an SVG picture, one lane per thread: slices
as nested bars named by what ran, hand-overs as arrows between lanes, moments as ticks. Gaps in
which nothing happens are shortened (and marked), so that a whole start fits one picture.
Usage: tools/trace-picture.py TRACE.json OUT.svg [width]"""
import html
import json
import sys

LANE_ROW = 18  # one nesting level of slices
LABEL = 190  # room for the lane names
GAP = 400.0  # a quiet spell longer than this (microseconds) is drawn this long
COLOURS = {
    "service": "#7aa6da", "event": "#e7a35a", "subscriber": "#f3cc8a", "hand-over": "#b9a5d8",
    "load": "#8fc98f", "module start": "#b5dcb0", "thread function": "#d5d5d5", "idle": "#eeeeee",
    "wait-table service": "#e59a9a", "queued call": "#9fd3d3", "notify lock wait": "#f08080",
}


def main():
    trace_path, out_path = sys.argv[1], sys.argv[2]
    width = int(sys.argv[3]) if len(sys.argv) > 3 else 1600
    events = json.load(open(trace_path, encoding="utf-8"))["traceEvents"]
    names, slices, flows, moments = {}, [], {}, []
    stacks = {}
    for e in sorted(events, key=lambda e: e["ts"]):
        tid, ts, ph = e["tid"], e["ts"], e["ph"]
        if ph == "M":
            names[tid] = e["args"]["name"]
        elif ph == "B":
            stack = stacks.setdefault(tid, [])
            slice_ = {"tid": tid, "start": ts, "end": None, "depth": len(stack), "name": e["name"],
                      "cat": e.get("cat", ""), "file": e.get("args", {}).get("file", "")}
            stack.append(slice_)
            slices.append(slice_)
        elif ph == "E" and stacks.get(tid):
            stacks[tid].pop()["end"] = ts
        elif ph in "sf":
            flows.setdefault(e["id"], {})[ph] = (tid, ts)
        elif ph == "i":
            moments.append((tid, ts, e["name"]))
    last = max(e["ts"] for e in events)
    for s in slices:
        if s["end"] is None:
            s["end"] = last
    # Time to x: quiet spells shortened to GAP.
    stamps = sorted({round(t, 3) for s in slices for t in (s["start"], s["end"])} | {m[1] for m in moments})
    warp, x, breaks = [(stamps[0], 0.0)], 0.0, []
    for a, b in zip(stamps, stamps[1:]):
        step = min(b - a, GAP)
        if b - a > GAP:
            breaks.append(x + step / 2)
        x += step
        warp.append((b, x))
    scale = (width - LABEL - 20) / max(x, 1.0)

    def at(t):
        lo, hi = 0, len(warp) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if warp[mid][0] <= t:
                lo = mid
            else:
                hi = mid - 1
        t0, x0 = warp[lo]
        x1 = warp[lo + 1][1] if lo + 1 < len(warp) else x0
        t1 = warp[lo + 1][0] if lo + 1 < len(warp) else t0
        frac = 0 if t1 == t0 else (t - t0) / (t1 - t0)
        return LABEL + (x0 + frac * (x1 - x0)) * scale

    # The main thread first, then the others by their first record.
    order = sorted({s["tid"] for s in slices} | {m[0] for m in moments},
                   key=lambda t: (names.get(t) != "main thread", min([s["start"] for s in slices if s["tid"] == t] or [last])))
    top, lanes = 30, {}
    for tid in order:
        depth = max([s["depth"] for s in slices if s["tid"] == tid] or [0]) + 1
        lanes[tid] = (top, depth)
        top += depth * LANE_ROW + 14
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{top + 30}" '
           'font-family="DejaVu Sans" font-size="11">',
           f'<rect width="{width}" height="{top + 30}" fill="white"/>',
           '<defs><marker id="arrow" markerWidth="8" markerHeight="8" refX="7" refY="4" orient="auto">'
           '<path d="M0,0 L8,4 L0,8 z" fill="#5b3f99"/></marker></defs>',
           f'<text x="10" y="18" font-size="13" font-weight="bold">{html.escape(trace_path.split("/")[-1])}: '
           f'{len(slices)} slices, {len(flows)} flows, {len(order)} threads (quiet spells over {GAP / 1000:g} ms '
           'shortened, marked by dashed lines)</text>']
    for b in breaks:
        xb = LABEL + b * scale
        out.append(f'<line x1="{xb:.1f}" y1="26" x2="{xb:.1f}" y2="{top}" stroke="#bbbbbb" stroke-dasharray="3,3"/>')
    for tid in order:
        y, depth = lanes[tid]
        out.append(f'<rect x="0" y="{y - 2}" width="{width}" height="{depth * LANE_ROW + 4}" fill="#f7f7f7"/>')
        label = f'{names.get(tid, "thread")} ({tid})'
        out.append(f'<text x="6" y="{y + 13}" font-weight="bold">{html.escape(label[:30])}</text>')
    for s in slices:
        y = lanes[s["tid"]][0] + s["depth"] * LANE_ROW
        x0, x1 = at(s["start"]), at(s["end"])
        w = max(x1 - x0, 1.5)
        colour = COLOURS.get(s["cat"], "#cccccc")
        text = s["name"] if not s["file"] or s["cat"] in ("load", "module start") else \
            f'{s["name"]} \u2013 {s["file"].split("/")[-1]}'
        title = html.escape(f'{s["cat"]}: {s["name"]} {s["file"]} ({s["end"] - s["start"]:.1f} \u00b5s)')
        out.append(f'<g><title>{title}</title><rect x="{x0:.1f}" y="{y}" width="{w:.1f}" height="{LANE_ROW - 2}" '
                   f'fill="{colour}" stroke="#666666" stroke-width="0.5"/>')
        if w > 40:
            chars = int(w / 6.2)
            shown = text if len(text) <= chars else text[:max(chars - 1, 1)] + "\u2026"
            out.append(f'<text x="{x0 + 3:.1f}" y="{y + 12}">{html.escape(shown)}</text>')
        out.append('</g>')
    for tid, ts, name in moments:
        y = lanes[tid][0]
        xm = at(ts)
        out.append(f'<g><title>{html.escape(name)}</title><path d="M{xm:.1f},{y - 2} l-4,-6 h8 z" fill="#c0392b"/></g>')
    for ends in flows.values():
        if "s" not in ends or "f" not in ends:
            continue
        (t0, s0), (t1, s1) = ends["s"], ends["f"]
        if t0 not in lanes or t1 not in lanes:
            continue
        ya, yb = lanes[t0][0] + LANE_ROW / 2, lanes[t1][0] + LANE_ROW / 2
        out.append(f'<line x1="{at(s0):.1f}" y1="{ya:.1f}" x2="{at(s1):.1f}" y2="{yb:.1f}" stroke="#5b3f99" '
                   'stroke-width="1.2" marker-end="url(#arrow)"/>')
    out.append('</svg>')
    open(out_path, "w", encoding="utf-8").write("\n".join(out))


if __name__ == "__main__":
    main()

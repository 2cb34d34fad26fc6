#!/usr/bin/env python3
"""Draws the benchmark's charts as SVG files, with nothing but Python 3.

ratios.svg: SymbolTable's time over std::unordered_map's (the fair form,
behind the same interface) for every workload, from symtab_bench's JSON
output (--benchmark_out=FILE --benchmark_out_format=json). Workloads are
grouped by key count and operation, one panel per mode; the lines mark 1.0
(as fast) and 0.95. With repetitions, each workload's median ratio is drawn,
as in the benchmark's own table.

hash-spread.svg: symtab_hash_spread --json's figures for each key set
against the band an ideal random hash spans over its trials: chi-square per
degree of freedom, and the longest chain.

Under each chart it writes the machine (from the benchmark's context and
/proc/cpuinfo, or --machine) and the command that made the figures.
--only draws one chart from its own JSON: the hash spread's figures are
seeded, so its chart can be redrawn without rerunning the benchmark.
"""

import argparse
import json
import math
import os
import sys
import textwrap
from xml.sax.saxutils import escape

OPERATIONS = ["insert", "lookup_hit", "lookup_miss", "update", "delete"]
MODES = [("dep", "dependent mode: latency (each key waits for the last result)"),
         ("indep", "independent mode: throughput")]
# One bar per key length and load factor in each group, in this order.
VARIANTS = [("short", "lf1"), ("short", "lf8"), ("long", "lf1"), ("long", "lf8")]
# Colour-blind-safe hues (Okabe and Ito).
COLOURS = ["#0072b2", "#56b4e9", "#d55e00", "#e69f00"]
FONT = 'font-family="sans-serif"'


def workload_ratios(document, counter):
    """Maps each workload's name to its ratio `counter`: the median over the
    repetitions when there are aggregates, else the single run's value."""
    medians, singles = {}, {}
    for run in document.get("benchmarks", []):
        if counter not in run:
            continue
        name = run.get("run_name", run["name"])
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                medians[name] = run[counter]
        else:
            singles[name] = run[counter]
    return medians or singles


def parse_workload(name):
    """'lookup_hit/dep/short/lf8/n65536' -> its five parts, or None. Google
    Benchmark appends what it timed ('/manual_time'), which is dropped."""
    parts = name.split("/")
    if len(parts) < 5 or parts[0] not in OPERATIONS or not parts[4][1:].isdigit():
        return None
    op, mode, keys, lf, n = parts[:5]
    return op, mode, keys, lf, int(n[1:])


def machine_of(context):
    """One line on the machine: CPU model (when this is the machine that ran
    it), CPU count and clock, and the last-level cache."""
    model = ""
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    words = [model] if model else []
    if "num_cpus" in context:
        words.append("%d CPUs" % context["num_cpus"])
    if context.get("mhz_per_cpu"):
        words[-1] += " at %.1f GHz" % (context["mhz_per_cpu"] / 1000.0)
    caches = [c for c in context.get("caches", []) if c.get("type") != "Instruction"]
    if caches:
        last = max(caches, key=lambda c: c.get("level", 0))
        words.append("L%d %d MiB" % (last["level"], last["size"] // (1 << 20)))
    return ", ".join(words)


class Svg:
    """A few SVG shapes, collected in order and written as one document."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.items = []

    def add(self, element):
        self.items.append(element)

    def text(self, x, y, content, size=12, anchor="start", extra=""):
        self.add('<text x="%.1f" y="%.1f" font-size="%d" text-anchor="%s" %s%s>%s</text>'
                 % (x, y, size, anchor, FONT, extra, escape(content)))

    def line(self, x1, y1, x2, y2, stroke="#000", dash=None, width=1, extra=""):
        dashes = ' stroke-dasharray="%s"' % dash if dash else ""
        self.add('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" '
                 'stroke-width="%g"%s%s/>' % (x1, y1, x2, y2, stroke, width, dashes,
                                              extra))

    def rect(self, x, y, w, h, fill, title=None, extra=""):
        tip = "<title>%s</title>" % escape(title) if title else ""
        self.add('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"%s>%s</rect>'
                 % (x, y, w, h, fill, extra, tip))

    def circle(self, x, y, r, fill, title=None, cls="point", extra=""):
        tip = "<title>%s</title>" % escape(title) if title else ""
        self.add('<circle cx="%.1f" cy="%.1f" r="%g" fill="%s" class="%s"%s>%s</circle>'
                 % (x, y, r, fill, cls, extra, tip))

    def caption_lines(self, lines):
        """`lines` wrapped to the chart's width (11-pixel text, about 6.5
        pixels a character)."""
        width = max(40, int((self.width - 20) / 6.5))
        return [part for line in lines
                for part in textwrap.wrap(line, width, subsequent_indent="    ")]

    def caption(self, lines, top):
        for i, line in enumerate(lines):
            self.text(10, top + 16 * i, line, size=11, extra=' fill="#444"')

    def write(self, path):
        with open(path, "w", encoding="utf-8") as out:
            out.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
                      'viewBox="0 0 %d %d">\n' % (self.width, self.height,
                                                   self.width, self.height))
            out.write('<rect width="100%" height="100%" fill="#fff"/>\n')
            for item in self.items:
                out.write(item + "\n")
            out.write("</svg>\n")


def ratio_chart(ratios, caption, path):
    """Two panels of bars that start at 1.0: below the line SymbolTable is
    faster. Returns the number of bars drawn."""
    cells = {}
    sizes = set()
    for name, ratio in ratios.items():
        parsed = parse_workload(name)
        if parsed:
            op, mode, keys, lf, n = parsed
            cells[(mode, n, op, keys, lf)] = ("/".join(name.split("/")[:5]), ratio)
            sizes.add(n)
    sizes = sorted(sizes)
    if not cells:
        raise ValueError("no workload ratios in the benchmark output")
    values = [r for _, r in cells.values()]
    low = min(0.5, min(values) - 0.05)
    high = max(1.3, max(values) + 0.05)

    bar, gap, group_gap, size_gap = 7, 1, 10, 26
    group_width = len(VARIANTS) * (bar + gap) - gap
    left, panel_height, panel_gap, top = 60, 230, 95, 70
    plot_width = (len(sizes) * len(OPERATIONS) * (group_width + group_gap)
                  + (len(sizes) - 1) * size_gap)
    width = left + plot_width + 40
    svg = Svg(width, 0)
    caption = svg.caption_lines(caption)
    height = top + len(MODES) * (panel_height + panel_gap) + 16 * len(caption) + 10
    svg.height = height
    svg.text(10, 20, "SymbolTable's time over std::unordered_map's, per workload",
             size=15, extra=' font-weight="bold"')
    svg.text(10, 36, "Below 1.0 SymbolTable is faster. The map is called through the "
             "same interface (keys by value, calls not inlined).", size=11)
    for i, (keys, lf) in enumerate(VARIANTS):
        x = left + i * 150
        svg.rect(x, 44, 10, 10, COLOURS[i])
        svg.text(x + 14, 53, "%s keys, load factor %s" % (keys, lf[2:]), size=11)

    bars = 0
    for p, (mode, title) in enumerate(MODES):
        y0 = top + p * (panel_height + panel_gap) + 20

        def y_of(value, y0=y0):
            return y0 + (high - value) / (high - low) * panel_height

        svg.text(left, y0 - 8, title, size=13)
        tick = round(low * 10) / 10
        while tick <= high + 1e-9:
            svg.line(left - 4, y_of(tick), left, y_of(tick))
            svg.text(left - 7, y_of(tick) + 4, "%.1f" % tick, size=10, anchor="end")
            tick += 0.1
        svg.line(left, y0, left, y0 + panel_height)
        x = left
        for n in sizes:
            start = x
            for op in OPERATIONS:
                for i, (keys, lf) in enumerate(VARIANTS):
                    cell = cells.get((mode, n, op, keys, lf))
                    if cell:
                        name, ratio = cell
                        top_y, bottom_y = sorted((y_of(ratio), y_of(1.0)))
                        svg.rect(x + i * (bar + gap), top_y, bar,
                                 max(bottom_y - top_y, 0.5), COLOURS[i],
                                 "%s: %.2f" % (name, ratio),
                                 ' class="bar" data-workload="%s" data-ratio="%.4f"'
                                 % (escape(name), ratio))
                        bars += 1
                svg.text(x + group_width / 2, y0 + panel_height + 14,
                         op.replace("lookup_", ""), size=10, anchor="middle")
                x += group_width + group_gap
            svg.text((start + x - group_gap) / 2, y0 + panel_height + 32,
                     "N = 2^%d keys" % (n.bit_length() - 1), size=12, anchor="middle")
            x += size_gap
        right = left + plot_width
        svg.line(left, y_of(1.0), right, y_of(1.0), stroke="#000", width=1.2,
                 extra=' class="reference" data-mode="%s" data-value="1.0"' % mode)
        svg.line(left, y_of(0.95), right, y_of(0.95), stroke="#555", dash="5,3",
                 extra=' class="reference" data-mode="%s" data-value="0.95"' % mode)
        svg.text(right + 4, y_of(1.0) - 1, "1.0", size=10)
        svg.text(right + 4, y_of(0.95) + 9, "0.95", size=10)
    svg.caption(caption, height - 16 * len(caption) + 4)
    svg.write(path)
    return bars


def nice_ticks(low, high, whole=False, most=7):
    """Evenly spaced round values (1, 2 or 5 times a power of ten) from
    `low` to `high`, at most `most` of them, whole numbers only when
    `whole`."""
    span = high - low
    if span <= 0:
        return [low]
    raw = span / max(most - 1, 1)
    power = 10 ** math.floor(math.log10(raw))
    step = next(f * power for f in (1, 2, 5, 10) if f * power >= raw)
    if whole:
        step = max(1, round(step))
    first = math.ceil(low / step - 1e-9)
    ticks = []
    n = first
    while n * step <= high + 1e-9:
        ticks.append(round(n * step, 10))
        n += 1
    return ticks


def tick_format(ticks, whole):
    """The fewest decimals that tell the ticks apart."""
    if whole:
        return "%d"
    for places in range(0, 4):
        texts = ["%.*f" % (places, t) for t in ticks]
        if len(set(texts)) == len(texts) and all(
                abs(float(x) - t) < 1e-9 for x, t in zip(texts, ticks)):
            return "%%.%df" % places
    return "%.3f"


def spread_chart(spread, caption, path):
    """For each bucket count, two panels: chi-square per degree of freedom
    and the longest chain, each key set a point over the ideal band. The
    y axis has round ticks on the left and the band's edges on the right;
    each point's key set is written under its place on the x axis."""
    rows = spread["rows"]
    counts = sorted({r["buckets"] for r in rows})
    key_sets = []
    for r in rows:
        if r["keys"] not in key_sets:
            key_sets.append(r["keys"])
    metrics = [("chi2_per_df", "chi-square / degree of freedom",
                "ideal_chi2_per_df_min", "ideal_chi2_per_df_max", "%.3f", False),
               ("longest", "longest chain", "ideal_longest_min",
                "ideal_longest_max", "%d", True)]
    panel_w, panel_h, left, top, col_gap, row_gap = 230, 170, 70, 95, 95, 90
    width = left + len(counts) * (panel_w + col_gap)
    svg = Svg(width, 0)
    caption = svg.caption_lines(caption)
    # The last row of panels needs room only for its x labels.
    height = (top + len(metrics) * (panel_h + row_gap) - row_gap + 55
              + 16 * len(caption))
    svg.height = height
    svg.text(10, 20, "How evenly hashFunction spreads keys over M buckets",
             size=15, extra=' font-weight="bold"')
    svg.text(10, 36, "%d keys per bucket. Grey band: the range of an ideal random "
             "hash over %d trials (its edges on the right); dashed: its mean."
             % (spread.get("keys_per_bucket", 8), spread.get("ideal_trials", 0)),
             size=11)
    for i, name in enumerate(key_sets):
        svg.circle(left + i * 150, 52, 5, COLOURS[i % len(COLOURS)], cls="legend")
        svg.text(left + i * 150 + 10, 56, name, size=11)

    points = 0
    for row_index, (field, label, low_field, high_field, fmt, whole) in enumerate(metrics):
        y0 = top + row_index * (panel_h + row_gap)
        for col, m in enumerate(counts):
            x0 = left + col * (panel_w + col_gap)
            at_m = [r for r in rows if r["buckets"] == m]
            band_low = min(r[low_field] for r in at_m)
            band_high = max(r[high_field] for r in at_m)
            ours = [r[field] for r in at_m]
            low = min([band_low] + ours)
            high = max([band_high] + ours)
            pad = (high - low) * 0.15 or 1
            low, high = low - pad, high + pad

            def y_of(value, y0=y0, low=low, high=high):
                return y0 + (high - value) / (high - low) * panel_h

            # Which panel a label or point belongs to, for readers of the SVG.
            panel = ' data-panel="%s/%d"' % (field, m)
            svg.text(x0 + panel_w / 2, y0 - 8, "%s, M = %d" % (label, m),
                     size=12, anchor="middle")
            svg.rect(x0, y_of(band_high), panel_w, y_of(band_low) - y_of(band_high),
                     "#ddd", "ideal %s..%s" % (fmt % band_low, fmt % band_high),
                     ' class="band"')
            if field == "chi2_per_df":
                mean = at_m[0]["ideal_chi2_per_df_mean"]
                svg.line(x0, y_of(mean), x0 + panel_w, y_of(mean), stroke="#888",
                         dash="4,3")
            ticks = nice_ticks(low, high, whole)
            tick_fmt = tick_format(ticks, whole)
            for tick in ticks:
                y = y_of(tick)
                svg.line(x0, y, x0 + panel_w, y, stroke="#eee")
                svg.line(x0 - 4, y, x0, y, extra=' class="y-tick"')
                svg.text(x0 - 7, y + 4, tick_fmt % tick, size=10, anchor="end",
                         extra=' class="y-label"' + panel)
            svg.line(x0, y0, x0, y0 + panel_h)
            svg.line(x0, y0 + panel_h, x0 + panel_w, y0 + panel_h)
            for value in (band_low, band_high):
                svg.line(x0 + panel_w, y_of(value), x0 + panel_w + 4, y_of(value),
                         stroke="#888")
                svg.text(x0 + panel_w + 6, y_of(value) + 4, fmt % value, size=10,
                         extra=' class="band-edge" fill="#666"' + panel)
            step = panel_w / (len(key_sets) + 1)
            for i, name in enumerate(key_sets):
                x = x0 + step * (i + 1)
                svg.line(x, y0 + panel_h, x, y0 + panel_h + 4, extra=' class="x-tick"')
                # Short lines, so that neighbours' names keep apart.
                for n, part in enumerate(textwrap.wrap(name, 10)):
                    svg.text(x, y0 + panel_h + 16 + 12 * n, part, size=10,
                             anchor="middle",
                             extra=' class="x-label" data-keys="%s"%s'
                             % (escape(name), panel))
            for r in at_m:
                i = key_sets.index(r["keys"])
                x = x0 + step * (i + 1)
                svg.circle(x, y_of(r[field]), 5, COLOURS[i % len(COLOURS)],
                           "%s, M = %d: %s" % (r["keys"], m, fmt % r[field]),
                           extra=panel + ' data-keys="%s"' % escape(r["keys"]))
                svg.text(x, y_of(r[field]) - 8, fmt % r[field], size=10,
                         anchor="middle")
                points += 1
    svg.caption(caption, height - 16 * len(caption) + 4)
    svg.write(path)
    return points


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", help="symtab_bench's JSON output")
    parser.add_argument("--spread", help="symtab_hash_spread --json's output")
    parser.add_argument("--only", choices=["ratios", "spread"],
                        help="draw this chart alone, from its own JSON")
    parser.add_argument("--out", default=".", help="folder for the SVG files")
    parser.add_argument("--command", default="make bench",
                        help="the command that made the figures, for the captions")
    parser.add_argument("--spread-command", default="symtab_hash_spread --json",
                        help="the command that made the hash spread's figures")
    parser.add_argument("--machine",
                        help="the machine line under each chart, in place of the "
                        "one made from the benchmark's context and /proc/cpuinfo")
    parser.add_argument("--note", default="",
                        help="a further line under each chart")
    args = parser.parse_args(argv)
    drawing_ratios = args.only in (None, "ratios")
    drawing_spread = args.only in (None, "spread")
    for needed, flag in ((drawing_ratios, "bench"), (drawing_spread, "spread")):
        if needed and getattr(args, flag) is None:
            parser.error("--%s is needed to draw %s" % (
                flag, "ratios.svg" if flag == "bench" else "hash-spread.svg"))
    drawn = []
    try:
        bench = {}
        if drawing_ratios:
            with open(args.bench, encoding="utf-8") as f:
                bench = json.load(f)
        context = bench.get("context", {})
        if args.machine is not None:
            machine_line = args.machine
        else:
            when = context.get("date", "")
            machine_line = "Machine: %s%s" % (machine_of(context),
                                              "; run of " + when if when else "")
        notes = [args.note] if args.note else []
        os.makedirs(args.out, exist_ok=True)
        if drawing_ratios:
            path = os.path.join(args.out, "ratios.svg")
            bars = ratio_chart(workload_ratios(bench, "vs_umap"),
                               [machine_line, "Command: " + args.command] + notes, path)
            drawn.append("%d workloads in %s" % (bars, path))
        if drawing_spread:
            with open(args.spread, encoding="utf-8") as f:
                spread = json.load(f)
            path = os.path.join(args.out, "hash-spread.svg")
            points = spread_chart(spread,
                                  [machine_line, "Command: " + args.spread_command]
                                  + notes, path)
            drawn.append("%d points in %s" % (points, path))
    except (OSError, ValueError, KeyError) as error:
        print("charts.py: %s" % error, file=sys.stderr)
        return 1
    print("charts.py: %s" % ", ".join(drawn))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""The builds side by side: the tables of docs/benchmark.md that set the
provider of each build, and each body of the fast pass that the CPU runs
called directly, beside the floor built for the same target.

Reads the JSON that Google Benchmark wrote (--benchmark_out) for one run of
provider_benchmark on each build, and prints markdown:

  builds_table.py NAME=FILE [NAME=FILE ...]

NAME heads the build's columns ("Linux x86-64 (liblagrange.so)", ...), in
the order given; the first is the one the others are compared with.

Each row's figure is the median of its repetitions, in nanoseconds per
output frame (per voice and output frame for the many-voice mix), with the
lower and upper quartiles of the repetitions beside it. The floor of a
layout and rate pair is the way of doing the least work (floor_pass.h) whose
median is the lowest. A ratio to the floor is the median of the ratios of
every repetition of the row to every repetition of that floor, with the
quartiles of those ratios: Google Benchmark runs the repetitions of all rows
in random order, so each pair is two moments of the run taken at random.
"""

import json
import statistics
import sys

TARGET_RATES = "44100 to 48000"
LAYOUTS = ("mono to mono", "stereo to mono", "mono to stereo", "stereo to stereo")
RATES = ("44100 to 48000", "22050 to 48000", "48000 to 44100")
ORDERS = (0, 1, 2, 3)
VOICE_PASSES = (256, 512, 1024)


def quartiles(values):
    """(lower quartile, median, upper quartile); a single value thrice."""
    if len(values) == 1:
        return (values[0],) * 3
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q2, q3


def read_build(path):
    """Each benchmark's repetitions, in ns per output frame (per voice and
    output frame for the mix), by name."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"]
        if name.endswith("/real_time"):
            name = name[: -len("/real_time")]
        rate = b.get("items_per_second")
        if rate:
            runs.setdefault(name, []).append(1e9 / rate)
    return runs


class Build:
    def __init__(self, name, runs):
        self.name = name
        self.runs = runs

    def floor(self, layout, rates):
        """(way, repetitions) of the floor with the lowest median."""
        best = None
        prefix, suffix = "floor/", f"/{layout}/{rates}"
        for name, values in self.runs.items():
            if name.startswith(prefix) and name.endswith(suffix):
                way = name[len(prefix) : -len(suffix)]
                if best is None or statistics.median(values) < statistics.median(best[1]):
                    best = (way, values)
        return best

    def provider(self, order, layout, rates):
        return self.runs.get(f"provider/order {order}/{layout}/{rates}")

    def ratio(self, values, layout, rates):
        """Quartiles of the ratios of the repetitions to the floor's."""
        floor = self.floor(layout, rates)
        if not values or floor is None:
            return None
        return quartiles([v / f for v in values for f in floor[1]])

    def voices(self, frames):
        return self.runs.get(f"voices/provider/passes of {frames}")

    def body(self, name, order, layout, rates):
        return self.runs.get(f"body/{name}/order {order}/{layout}/{rates}")

    def body_names(self):
        """The bodies called directly in this build's run, in the order of
        their rows."""
        names = []
        for name in self.runs:
            if name.startswith("body/"):
                body = name.split("/")[1]
                if body not in names:
                    names.append(body)
        return names


def figure(q, digits=2):
    """median (lower quartile–upper quartile)"""
    if q is None:
        return "–"
    q1, q2, q3 = q
    return f"{q2:.{digits}f} ({q1:.{digits}f}–{q3:.{digits}f})"


def times(values):
    return figure(quartiles(values)) if values else "–"


def targets_table(builds):
    """Per build and source layout: the provider's time, its ratio to the
    build's floor and to the build's running sum (the floor way that every
    build has alike, bound by one dependent add a frame); then each build
    against the first, median over median, in each column."""
    layouts = ("mono to stereo", "stereo to stereo")
    out = [
        f"| order 3, two-channel output, {TARGET_RATES}, passes of 1024 | "
        "one-channel source: ns per output frame | × floor | × running sum | "
        "two-channel source: ns per output frame | × floor | × running sum |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]

    def columns(b):
        """The three figures of each layout, as quartiles."""
        figures = []
        for layout in layouts:
            values = b.provider(3, layout, TARGET_RATES)
            running = b.runs.get(f"floor/running sum/{layout}/{TARGET_RATES}")
            figures += [
                quartiles(values) if values else None,
                b.ratio(values, layout, TARGET_RATES),
                quartiles([v / f for v in values for f in running]) if values and running else None,
            ]
        return figures

    for b in builds:
        out.append(f"| {b.name} | " + " | ".join(figure(q) for q in columns(b)) + " |")
    for b in builds:
        cells = []
        for layout in layouts:
            floor = b.floor(layout, TARGET_RATES)
            running = b.runs.get(f"floor/running sum/{layout}/{TARGET_RATES}")
            cells += [times(floor[1]) + f", {floor[0]}" if floor else "–", "", times(running)]
        out.append(f"| {b.name}: its floor; its running sum | " + " | ".join(cells) + " |")
    first = columns(builds[0])
    for b in builds[1:]:
        cells = [
            f"{mine[1] / theirs[1]:.3f}" if mine and theirs else "–"
            for mine, theirs in zip(columns(b), first)
        ]
        out.append(f"| {b.name} ÷ {builds[0].name} | " + " | ".join(cells) + " |")
    return "\n".join(out) + "\n"


def head_with_builds(first, builds):
    """The heading and rule of a table whose first column is `first`, then
    the layout and rates, then each build's time and ratio to its floor."""
    head = f"| {first} | source to output | rates |"
    rule = "|---|---|---|"
    for b in builds:
        head += f" {b.name}: ns per output frame | × floor |"
        rule += "---:|---:|"
    return [head, rule]


def rows_table(builds):
    out = head_with_builds("row", builds)
    for rates in RATES:
        for layout in LAYOUTS:
            cells = []
            for b in builds:
                floor = b.floor(layout, rates)
                cells += [times(floor[1]) + f", {floor[0]}" if floor else "–", ""]
            out.append(f"| floor | {layout} | {rates} | " + " | ".join(cells) + " |")
            for order in ORDERS:
                cells = []
                for b in builds:
                    values = b.provider(order, layout, rates)
                    cells += [times(values), figure(b.ratio(values, layout, rates))]
                out.append(
                    f"| provider, order {order} | {layout} | {rates} | " + " | ".join(cells) + " |"
                )
    return "\n".join(out) + "\n"


def bodies_table(builds):
    """Each body of the fast pass that the CPU runs, called directly, at
    order 3 of two-channel output: its time and its ratio to the build's
    floor, on every build that has it."""
    names = []
    for b in builds:
        names += [n for n in b.body_names() if n not in names]
    out = head_with_builds("body, order 3", builds)
    for name in names:
        for rates in RATES:
            for layout in ("mono to stereo", "stereo to stereo"):
                cells = []
                for b in builds:
                    values = b.body(name, 3, layout, rates)
                    cells += [times(values), figure(b.ratio(values, layout, rates))]
                out.append(f"| {name} | {layout} | {rates} | " + " | ".join(cells) + " |")
    return "\n".join(out) + "\n"


def voices_table(builds):
    head = "| 64 mixed voices, passes of |"
    rule = "|---:|"
    for b in builds:
        head += f" {b.name}: ns per voice-frame | voices one core mixes at 48 kHz |"
        rule += "---:|---:|"
    out = [head, rule]
    for frames in VOICE_PASSES:
        cells = []
        for b in builds:
            values = b.voices(frames)
            if values:
                cells += [times(values), f"{1e9 / (48000 * statistics.median(values)):.0f}"]
            else:
                cells += ["–", "–"]
        out.append(f"| {frames} | " + " | ".join(cells) + " |")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) < 2 or any("=" not in a for a in argv[1:]):
        print(__doc__, file=sys.stderr)
        return 2
    builds = []
    for a in argv[1:]:
        name, path = a.split("=", 1)
        builds.append(Build(name, read_build(path)))
    print("### Order 3, the target rates\n")
    print(targets_table(builds))
    print("### The bodies called directly\n")
    print(bodies_table(builds))
    print("### Many voices, on every build\n")
    print(voices_table(builds))
    print("### Every row of every build\n")
    print(rows_table(builds), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

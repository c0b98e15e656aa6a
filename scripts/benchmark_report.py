"""Prints the benchmark targets as ratios against baselines measured in the same run.

Each target names the benchmark measured, its baseline (or a fixed budget in ns),
how the ratio is formed and the limit it should stay within. Missing benchmarks are
reported, not failed: the report informs, the numbers are read by people.
"""
import json
import sys

# (label, subject, baseline, limit, kind). kind "ratio": subject/baseline time must be
# at most limit; "inverse": baseline/subject (e.g. a real-time factor) at least limit.
TARGETS = [
    ("processBlock per stereo sample vs plain 2-channel read", "BM_ProcessBlock", "BM_PlainTwoChannelRead", 10.0, "ratio"),
    ("Radix2Fft::forward (2048) vs FFTW (FFTW_MEASURE)", "BM_Radix2FftForward", "BM_FftwForward", 2.0, "ratio"),
]

def window_targets(where, prefix):
    """The window bench's rows for one way of showing the editor: each size against a
    plain 30 Hz window shown the same way."""
    sizes = [("680x420", "680/420/1"), ("980x560", "980/560/1"), ("2400x1400", "2400/1400/1"),
             ("980x560 at scale 2", "980/560/2"), ("1200x700 at scale 2", "1200/700/2")]
    return [("window%s %s: editor CPU vs plain 30 Hz window" % (where, size), prefix + name, "ratio", 2.0, "max")
            for size, name in sizes]


# (label, benchmark name prefix, counter, limit, "max" or "min"): figures a benchmark
# measures against its own same-run baseline or budget and reports as a counter.
# The window rows come twice: the editor as a top-level window of its own, and embedded
# in a host's window through the VST3 module, as a DAW shows it.
COUNTER_TARGETS = [
    ("loudness meter vs libebur128 (M|S), per stereo frame", "LoudnessMeterVsLibebur128", "ratio", 0.5, "max"),
    ("analyse: seconds of 48 kHz audio per CPU second", "BM_AnalyseRealTimeFactor", "realTimeFactor", 100.0, "min"),
    ("editor paint 980x560, % of the 33 ms frame", "BM_EditorPaint/980/560", "budgetPercent", 6.0, "max"),
    ("editor paint 2400x1400, % of the 33 ms frame", "BM_EditorPaint/2400/1400", "budgetPercent", 15.0, "max"),
] + window_targets("", "BM_WindowCpu/") + window_targets(" embedded", "BM_WindowCpuEmbedded/") + [
    # With the editor closed only the program's own GUI (the embedded rows' closed figure,
    # printed by the bench, holds the framework host's own timers for a loaded instance).
    ("editor closed: GUI CPU, % of one core", "BM_WindowCpu/closed", "guiPercent", 0.5, "max"),
    ("resize drag 680x420 to 2400x1400: slowest frame, ms", "BM_ResizeDrag", "slowestFrameMs", 33.0, "max"),
]


def load(paths):
    runs = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate":
                continue
            runs[b["name"]] = b
    return runs


def per_item_ns(b):
    unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    t = b["cpu_time"] * unit
    items = b.get("items_per_second")
    if items:
        return 1e9 / items
    return t


def main(paths):
    runs = load(paths)
    print("\n%-60s %10s %10s  %s" % ("target", "figure", "limit", "verdict"))
    for label, subject, baseline, limit, kind in TARGETS:
        if subject not in runs or baseline not in runs:
            print("%-60s %10s %10s  %s" % (label, "-", limit, "not measured"))
            continue
        s, b = per_item_ns(runs[subject]), per_item_ns(runs[baseline])
        if kind == "ratio":
            figure = s / b
            ok = figure <= limit
            print("%-60s %9.2fx %9.2fx  %s" % (label, figure, limit, "ok" if ok else "OVER"))
        else:
            figure = b / s
            ok = figure >= limit
            print("%-60s %9.1fx %9.1fx  %s" % (label, figure, limit, "ok" if ok else "UNDER"))
    for label, prefix, counter, limit, kind in COUNTER_TARGETS:
        found = [b for name, b in runs.items() if name.startswith(prefix) and counter in b]
        if not found:
            print("%-60s %10s %10s  %s" % (label, "-", limit, "not measured"))
            continue
        figure = found[0][counter]
        ok = figure <= limit if kind == "max" else figure >= limit
        verdict = "ok" if ok else ("OVER" if kind == "max" else "UNDER")
        print("%-60s %10.3g %10.3g  %s" % (label, figure, limit, verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

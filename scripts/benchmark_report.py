"""Prints the benchmark targets, names the CPU they ran on, and fails on a missed ratio.

A ratio target compares two figures measured side by side in the same run (ours
against a reference library, the editor's window against a plain one), so it holds
on a loaded machine: one missed by more than its noise margin makes the exit status
1. The other figures (a real-time factor, a share of a frame, milliseconds) depend on
the machine and its load: they are printed against their targets and never fail.
Missing benchmarks are reported as "not measured".

Usage: benchmark_report.py RESULT.json ...
"""
import json
import subprocess
import sys

# The targets, all in this one table.
#   label: what is measured.
#   figure: ("time ratio", subject, baseline): the subject's time over the baseline's,
#           both benchmarks of the run; or ("counter", benchmark name prefix, counter):
#           a figure the benchmark reports itself.
#   limit, "max" or "min": the target.
#   margin: for a ratio, how far past the limit a run may land from noise alone before
#           it fails; None for a figure that is printed only.
# The margins come from eight short runs (the CI bench stage) on a loaded 15-core AMD
# EPYC (load 2.5 to 7, other builds in parallel). Each is well above the largest
# distance seen there from a run's figure to the median of the eight: the FFT 0.08
# (6 %; its two transforms now take turns, and 18 busy processes on the 15 cores
# moved that ratio by 0.05, the separate benchmarks' by 1.3), processBlock 0.6 (7 %), the loudness meter 0.065 (14 %), the window rows up
# to 0.35 (23 %, the small top-level window, whose own CPU is the least), so that only
# a real regression fails. A single short run therefore tells a window ratio only from
# 1.9 up; whether one meets 1.5 is read from the medians of repeated runs. Since the
# embedded rows' baseline became the plain bench plug-in, five short runs of the window
# bench and the independent host (load 0.2 to 5.7, two beside a CI run) moved the
# window rows by at most 0.39 from their median (the independent host's 680x420, 1.73
# against 1.33); their medians were 1.07 to 1.36, at least 0.54 below the 1.9 that fails.
WINDOW_SIZES = [("680x420", "680/420/1"), ("980x560", "980/560/1"), ("2400x1400", "2400/1400/1"),
                ("980x560 at scale 2", "980/560/2"), ("1200x700 at scale 2", "1200/700/2")]
WINDOW_RATIO_LIMIT = 1.5
WINDOW_RATIO_MARGIN = 0.4

TARGETS = [
    ("processBlock per stereo sample vs plain 2-channel read",
     ("time ratio", "BM_ProcessBlock", "BM_PlainTwoChannelRead"), 10.0, "max", 2.0),
    ("Radix2Fft::forward (2048) vs FFTW (FFTW_MEASURE), taking turns",
     ("counter", "BM_FftVsFftwTakingTurns", "ratio"), 1.5, "max", 0.15),
    ("loudness meter vs libebur128 (M|S), per stereo frame",
     ("counter", "LoudnessMeterVsLibebur128", "ratio"), 0.5, "max", 0.1),
    ("analyse: seconds of 48 kHz audio per CPU second",
     ("counter", "BM_AnalyseRealTimeFactor", "realTimeFactor"), 200.0, "min", None),
    ("editor paint 980x560, % of the 33 ms frame",
     ("counter", "BM_EditorPaint/980/560", "budgetPercent"), 6.0, "max", None),
    ("editor paint 2400x1400, % of the 33 ms frame",
     ("counter", "BM_EditorPaint/2400/1400", "budgetPercent"), 15.0, "max", None),
] + [
    # The editor against a plain 30 Hz window of the same size shown the same way: as a
    # top-level window of its own, and embedded in a host's window through the VST3
    # module, as a DAW shows it, against the plain bench plug-in's editor; then the same
    # embedded rows in a host built from the stock framework (scripts/independent-host.sh).
    ("window%s %s: editor CPU vs plain 30 Hz window" % (where, size),
     ("counter", prefix + name, "ratio"), WINDOW_RATIO_LIMIT, "max", WINDOW_RATIO_MARGIN)
    for where, prefix in (("", "BM_WindowCpu/"), (" embedded", "BM_WindowCpuEmbedded/"),
                          (" independent host", "BM_WindowCpuIndependentHost/"))
    for size, name in WINDOW_SIZES
] + [
    # With the editor closed only the program's own GUI (the embedded rows' closed figure,
    # printed by the bench, holds the framework host's own timers for a loaded instance).
    ("editor closed: GUI CPU, % of one core", ("counter", "BM_WindowCpu/closed", "guiPercent"), 0.5, "max", None),
    ("resize drag 680x420 to 2400x1400: slowest frame, ms",
     ("counter", "BM_ResizeDrag", "slowestFrameMs"), 33.0, "max", None),
]


def cpu_name():
    """The model name lscpu gives (or /proc/cpuinfo's), and the vector extensions that
    decide which of the DSP's fast paths run."""
    name, flags = "unknown", set()
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True, check=False).stdout.splitlines():
            key, _, value = line.partition(":")
            if key.strip() == "Model name" and name == "unknown":
                name = value.strip()
            elif key.strip() == "Flags":
                flags = set(value.split())
    except OSError:
        pass
    if name == "unknown" or not flags:
        try:
            with open("/proc/cpuinfo") as f:
                for line in f:
                    key, _, value = line.partition(":")
                    if key.strip() == "model name" and name == "unknown":
                        name = value.strip()
                    elif key.strip() == "flags" and not flags:
                        flags = set(value.split())
        except OSError:
            pass
    extensions = [label for flag, label in (("avx2", "AVX2"), ("fma", "FMA"), ("avx512f", "AVX-512")) if flag in flags]
    return name, extensions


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
    items = b.get("items_per_second")
    if items:
        return 1e9 / items
    return b["cpu_time"] * unit


def measure(runs, figure):
    """The figure's value, or None when a benchmark it needs did not run."""
    if figure[0] == "time ratio":
        _, subject, baseline = figure
        if subject not in runs or baseline not in runs:
            return None
        return per_item_ns(runs[subject]) / per_item_ns(runs[baseline])
    _, prefix, counter = figure
    found = [b for name, b in sorted(runs.items()) if name.startswith(prefix) and counter in b]
    return found[0][counter] if found else None


def verdict(value, limit, kind, margin):
    """"ok", a miss within the noise margin, or "FAIL" for a ratio beyond it."""
    met = value <= limit if kind == "max" else value >= limit
    if met:
        return "ok", False
    miss = "OVER" if kind == "max" else "UNDER"
    if margin is None:
        return miss + " (printed only)", False
    beyond = value > limit + margin if kind == "max" else value < limit - margin
    if beyond:
        return "FAIL: %s by more than the margin %g" % (miss, margin), True
    return miss + " within the margin %g" % margin, False


def main(paths):
    runs = load(paths)
    name, extensions = cpu_name()
    print("\nCPU: %s (%s)" % (name, ", ".join(extensions) if extensions else "no AVX2, FMA or AVX-512"))
    print("%-78s %10s %10s %8s  %s" % ("target", "figure", "limit", "margin", "verdict"))
    failed = []
    for label, figure, limit, kind, margin in TARGETS:
        margin_text = "-" if margin is None else "%g" % margin
        value = measure(runs, figure)
        if value is None:
            print("%-78s %10s %10g %8s  %s" % (label, "-", limit, margin_text, "not measured"))
            continue
        text, fails = verdict(value, limit, kind, margin)
        print("%-78s %10.3g %10g %8s  %s" % (label, value, limit, margin_text, text))
        if fails:
            failed.append(label)
    if failed:
        print("\n%d ratio target(s) missed by more than their noise margin on %s:" % (len(failed), name))
        for label in failed:
            print("  " + label)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

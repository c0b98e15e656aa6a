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
    # Benchmarks that report their own same-run figures as counters.
    for name, b in sorted(runs.items()):
        for key, value in b.items():
            if key.startswith(("ratio", "realTime", "frameBudget", "share")) and isinstance(value, (int, float)):
                print("%-60s %10.4g" % (name + " " + key, value))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

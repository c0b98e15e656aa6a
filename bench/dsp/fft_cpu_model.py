"""Models Radix2Fft::forward (2048) and FFTW's planned transform on CPUs we cannot run on.

Each side runs a hundred times under callgrind (bench/model/FftModelDriver.cpp), which
counts how often every instruction of the transform executes and, with its cache
simulation, the L1 data misses at 32 KiB (8-way) and 48 KiB (12-way). Only the transform
counts: the benchmark's copy of the input before each call, the same on both sides, is
left out. The executed code is cut into straight runs (consecutive instructions executed
equally often, ended by a branch), and llvm-mca gives each run's cycles per execution on
each CPU's scheduling model: a transform's cycles are the sum of runs x executions.
FFTW is planned FFTW_MEASURE here several times; each distinct plan is modelled, and on
each CPU FFTW gets the fastest of them, as its planner there would pick among them. The
same again at SSE2: ours held to SSE2 against FFTW planned as if the CPU had no AVX, for
the CPUs without it.

What it can say: how the instruction mix, the shuffles and the dependency chains of the
two sides weigh on each CPU's ports, latencies and scheduler, with every load an L1 hit.
What it cannot: cache misses (printed beside it, not folded in), branch mispredictions,
the front end, store forwarding, plans FFTW would only find on that CPU, and anything
llvm's models get wrong (llvm 14 has no Zen 4 or Zen 5 model, takes Skylake's for Alder
Lake and Sandy Bridge's for Nehalem, and prices 256-bit operations on Zen 2 as on Zen 1,
as two 128-bit halves). It is a printed figure for comparing kernels, not a measurement.

Usage: /usr/bin/python3 bench/dsp/fft_cpu_model.py [BUILD_DIR] [--baseline OTHER_BUILD_DIR]
                        [--plans N] [--cpus a,b]
(--baseline models another build's Radix2Fft beside this one's, against the same FFTW plans.)
"""
import os
import re
import subprocess
import sys
import tempfile
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

CPUS = ["znver1", "znver2", "znver3", "btver2", "bdver2", "sandybridge", "haswell", "skylake", "icelake-server",
        "alderlake"]
# CPUs without AVX, in the SSE2 table only.
SSE2_ONLY_CPUS = ["nehalem", "silvermont", "goldmont"]
CALLS = 100
JOBS = 4  # the model runs at once (valgrind and llvm-mca processes)
CACHES = (("32 KiB", "--D1=32768,8,64"), ("48 KiB", "--D1=49152,12,64"))
PREFIXES = {"cs", "ds", "data16", "notrack", "bnd", "rex.W"}
# callgrind counts a string instruction once per element: such a copy is costed at one
# 32-byte store a cycle instead of by llvm-mca.
STRING_WIDTH = {"movsb": 1, "movsw": 2, "movsl": 4, "movsq": 8, "stosb": 1, "stosw": 2, "stosl": 4, "stosq": 8}
BRANCH = re.compile(r"^(j[a-z]+|call[a-z]*|ret[a-z]*|loop[a-z]*)$")


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs).stdout


def callgrind(driver, arguments, toggle, cache, workdir):
    """Per (object, address): executions over CALLS transforms; and the D1 misses."""
    out = os.path.join(workdir, "callgrind.out")
    run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "--dump-instr=yes", "--compress-pos=no",
         "--compress-strings=no", "--collect-atstart=no", "--toggle-collect=" + toggle, "--cache-sim=yes", cache,
         driver] + arguments)
    counts = defaultdict(int)
    misses = 0
    events = []
    obj = None
    skip_next = False
    with open(out) as f:
        for line in f:
            if line.startswith("events:"):
                events = line.split()[1:]
            elif line.startswith("ob="):
                obj = line[3:].strip()
            elif line.startswith("calls="):
                skip_next = True  # the next cost line is the call's inclusive cost
            elif line.startswith("0x"):
                if skip_next:
                    skip_next = False
                    continue
                fields = line.split()
                values = dict(zip(events, (int(v) for v in fields[2:])))
                counts[(obj, int(fields[0], 16))] += values.get("Ir", 0)
                misses += values.get("D1mr", 0) + values.get("D1mw", 0)
    os.remove(out)
    return counts, misses / CALLS


def disassemble(obj, addresses):
    """Address -> (length, instruction text) for the instructions among addresses."""
    first, last = min(addresses), max(addresses)
    text = run(["objdump", "-d", "--no-show-raw-insn", "--start-address=%#x" % first, "--stop-address=%#x" % (last + 16),
                obj])
    found = {}
    previous = None
    for line in text.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+(.*)$", line)
        if not m:
            continue
        address = int(m.group(1), 16)
        instruction = re.sub(r"\s*(#|<).*$", "", m.group(2)).strip()
        if previous is not None:
            found[previous] = (address - previous, found[previous][1])
        found[address] = (0, instruction)
        previous = address
    return found


def straight_runs(counts):
    """[(executions, [instruction, ...])]: consecutive, equally often executed, ended by a branch."""
    runs = []
    by_object = defaultdict(dict)
    for (obj, address), n in counts.items():
        if n > 0:
            by_object[obj][address] = n
    for obj, executed in by_object.items():
        code = disassemble(obj, executed)
        current, current_count, expected = [], None, None
        for address in sorted(executed):
            length, instruction = code.get(address, (0, ""))
            n = executed[address]
            if current and (address != expected or n != current_count):
                runs.append((current_count, current))
                current = []
            words = instruction.split()
            while words and words[0] in PREFIXES:
                words = words[1:]
            if words and not words[0].startswith("nop") and words[0] != "xchg":
                current.append(words)
            current_count, expected = n, address + length
            if words and BRANCH.match(words[0]):
                runs.append((current_count, current))
                current = []
        if current:
            runs.append((current_count, current))
    return [(n, body) for n, body in runs if body]


def string_copy_cycles(runs):
    """The cycles of the string copies among runs, and the other runs."""
    copies, others = 0.0, []
    for n, body in runs:
        words = body[0]
        if words[0].startswith("rep") and len(words) > 1 and words[1] in STRING_WIDTH:
            copies += n * STRING_WIDTH[words[1]] / 32.0
        else:
            others.append((n, body))
    return copies, others


def assembly(runs):
    lines = []
    for index, (_, body) in enumerate(runs):
        lines.append("# LLVM-MCA-BEGIN r%d" % index)
        lines.append(".Lr%d:" % index)
        for words in body:
            if BRANCH.match(words[0]) and len(words) > 1 and not words[1].startswith("*"):
                # Direct branch targets lie outside the run: any label does for the model.
                lines.append("%s .Lr%d" % (words[0], index))
            else:
                lines.append(" ".join(words))
        lines.append("# LLVM-MCA-END")
    return "\n".join(lines) + "\n"


def cycles(runs, cpu, workdir):
    source = os.path.join(workdir, "runs.s")
    with open(source, "w") as f:
        f.write(assembly(runs))
    text = run(["llvm-mca-14", "-mcpu=" + cpu, "-iterations=100", "-all-stats=false", "-resource-pressure=false",
                "-instruction-info=false", source])
    per_run = [int(t) / 100.0 for t in re.findall(r"Total Cycles:\s+(\d+)", text)]
    if len(per_run) != len(runs):
        raise RuntimeError("llvm-mca gave %d regions for %d runs" % (len(per_run), len(runs)))
    return sum(n * c for (n, _), c in zip(runs, per_run)) / CALLS


def model(driver, arguments, toggle, cpus, workdir):
    workdir = tempfile.mkdtemp(dir=workdir)
    counts, misses = {}, {}
    for name, option in CACHES:
        c, misses[name] = callgrind(driver, arguments, toggle, option, workdir)
        counts = counts or c
    copies, runs = string_copy_cycles(straight_runs(counts))
    instructions = sum(n * len(body) for n, body in runs) / CALLS
    return {cpu: cycles(runs, cpu, workdir) + copies / CALLS for cpu in cpus}, misses, instructions


def main(argv):
    build, baseline, plans, cpus = "build", None, 5, CPUS
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == "--plans":
            plans = int(args.pop(0))
        elif a == "--cpus":
            cpus = args.pop(0).split(",")
        elif a == "--baseline":
            baseline = args.pop(0)
        else:
            build = a
    drivers = [("ours", build)] + ([("baseline", baseline)] if baseline else [])
    drivers = [(label, os.path.join(b, "bench", "vesperly_fft_model_driver")) for label, b in drivers]
    for _, driver in drivers:
        if not os.access(driver, os.X_OK):
            sys.exit("%s is not built (a build with the benchmarks)" % driver)

    levels = (("AVX", [], cpus), ("SSE2", ["sse2"], cpus + [c for c in SSE2_ONLY_CPUS if c not in cpus]))
    with tempfile.TemporaryDirectory() as workdir, ThreadPoolExecutor(JOBS) as pool:
        ours = {}  # (label, level) -> model
        for label, driver in drivers:
            for level, extra, level_cpus in levels:
                ours[(label, level)] = pool.submit(model, driver, ["ours", str(CALLS)] + extra, "Radix2Fft::forward*",
                                                   level_cpus, workdir)
        theirs = {level: [] for level, _, _ in levels}  # level -> [(plan name, codelets, model)]
        for level, extra, level_cpus in levels:
            seen = {}
            for i in range(plans):
                wisdom = os.path.join(workdir, "wisdom-%s-%d" % (level, i))
                plan = run([drivers[0][1], "plan", wisdom] + extra).strip()
                seen.setdefault(plan, wisdom)
            for plan, wisdom in seen.items():
                name = "FFTW %s %c" % (level, "ABCDEFGHIJ"[len(theirs[level])])
                codelets = " + ".join(re.findall(r'"([^"]+)"', plan)) + (" (buffered)" if "buffered" in plan else "")
                theirs[level].append((name, codelets, pool.submit(model, drivers[0][1],
                                                                  ["fftw", wisdom, str(CALLS)] + extra,
                                                                  "fftwf_execute", level_cpus, workdir)))
        ours = {key: future.result() for key, future in ours.items()}
        theirs = {level: [(name, codelets, future.result()) for name, codelets, future in plans_of]
                  for level, plans_of in theirs.items()}

    print("Radix2Fft::forward (2048) and FFTW_MEASURE in place, modelled per transform")
    print("(callgrind counts, llvm-mca-14 cycles; planned and counted on: %s)" % cpu_name())
    print("SSE2: ours at most SSE2 against FFTW told the CPU has no AVX, as on a CPU without it.")
    print()
    print("%-16s %9s %13s %13s  %s" % ("side", "instr.", "L1D miss 32K", "L1D miss 48K", ""))
    for (label, level), (_, misses, instructions) in ours.items():
        print("%-16s %9.0f %13.0f %13.0f" % ("%s %s" % (label, level), instructions, misses["32 KiB"],
                                             misses["48 KiB"]))
    for level, _, _ in levels:
        for name, codelets, (_, misses, instructions) in theirs[level]:
            print("%-16s %9.0f %13.0f %13.0f  %s" % (name, instructions, misses["32 KiB"], misses["48 KiB"],
                                                     codelets))
    for level, _, level_cpus in levels:
        print()
        labels = [label for label, _ in drivers]
        print("%-15s" % ("%s cycles" % level) + "".join("%12s" % l for l in labels) + "%12s%6s" % ("FFTW best", "plan")
              + "".join("%15s" % ("%s/FFTW" % l) for l in labels))
        for cpu in level_cpus:
            best = min(theirs[level], key=lambda t: t[2][0][cpu])
            fftw = best[2][0][cpu]
            mine = [ours[(l, level)][0][cpu] for l in labels]
            print("%-15s" % cpu + "".join("%12.0f" % c for c in mine) + "%12.0f%6s" % (fftw, best[0][-1])
                  + "".join("%14.2fx" % (c / fftw) for c in mine))


def cpu_name():
    try:
        for line in run(["lscpu"]).splitlines():
            if line.startswith("Model name:"):
                return line.split(":", 1)[1].strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    return "unknown"


if __name__ == "__main__":
    main(sys.argv[1:])

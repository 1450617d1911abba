#!/usr/bin/env python3
"""Times acmatch against GNU grep -F on the benchmark workloads.

    cmake --workflow --preset bench && python3 bench/run.py [--runs N] [WORKLOAD ...]
    python3 bench/run.py --scaling        # also writes docs/scaling.dat and docs/scaling.png
    python3 bench/run.py --prefilter      # few patterns over 100 MB, against wc -l, from a file and a pipe
    python3 bench/run.py --build-baseline # many and deep against acmatch_plain (one operator new per node)
    python3 bench/run.py --cores          # english, random, dense, small: one core (taskset -c 0) against all
    python3 bench/run.py --lean           # big dictionaries: build through the trie, directly, load saved bytes
    python3 bench/run.py --against OLD    # this build against another acmatch binary, alternately

Each run writes its output to a file (never /dev/null, where grep stops at the
first match). acmatch and grep run alternately, --runs times each; the table
gives medians. grep -o reports only non-overlapping matches, so acmatch writes
more (the occurrence columns are acmatch's).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORKLOADS = ["english", "random", "few", "many", "dense", "deep"]
PREFILTER_WORKLOADS = ["one", "common3", "few", "words30", "words100", "rarefirst", "commonfirst"]
GREP_LIMIT = 120  # seconds; grep -F takes minutes over one 10-million-letter pattern


def run_with_stats(argv, stdin_path, stdout_path):
    """Runs argv; returns (seconds, user s, system s, peak RSS in MiB, exit status).

    The times and the peak come from GNU time: a child forked from this
    Python process would count Python's own memory before exec."""
    stats = stdout_path + ".time"
    with open(stdin_path, "rb") as fin, open(stdout_path, "wb") as fout:
        start = time.perf_counter()
        status = subprocess.run(["/usr/bin/time", "-o", stats, "-f", "%U %S %M"] + argv, stdin=fin, stdout=fout).returncode
        seconds = time.perf_counter() - start
    with open(stats) as f:
        user, system, kib = f.read().split()[-3:]
    os.remove(stats)
    return seconds, float(user), float(system), int(kib) / 1024.0, status


def run(argv, stdin_path, stdout_path):
    """Runs argv; returns (seconds, peak RSS in MiB, exit status)."""
    seconds, _, _, mib, status = run_with_stats(argv, stdin_path, stdout_path)
    return seconds, mib, status


def count_lines(path):
    lines = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 24):
            lines += chunk.count(b"\n")
    return lines


def generate(gen, data, name, text_bytes=0, patterns=0, tag=None):
    tag = tag or name
    if not os.path.exists(os.path.join(data, tag + ".nodes")):
        tmp = os.path.join(data, "tmp")
        os.makedirs(tmp, exist_ok=True)
        subprocess.run([gen, name, tmp, str(text_bytes), str(patterns)], check=True)
        for ext in ("in", "text", "pat", "nodes"):
            os.replace(os.path.join(tmp, f"{name}.{ext}"), os.path.join(data, f"{tag}.{ext}"))
    return os.path.join(data, tag)


def measure(acmatch, base, runs, with_cat=False, with_one_core=False):
    """Medians of acmatch and grep (and cat of acmatch's output, and acmatch
    pinned to one core) on one workload."""
    times = {"acmatch": [], "grep": [], "cat": [], "one": []}
    rss = {"acmatch": [], "grep": []}
    grep = ["timeout", str(GREP_LIMIT), "grep", "-F", "-o", "-b", "-f", base + ".pat", base + ".text"]
    for _ in range(runs):
        t, m, status = run([acmatch], base + ".in", base + ".acmatch.out")
        if status not in (0, 1):
            sys.exit(f"acmatch failed on {base}: status {status}")
        times["acmatch"].append(t)
        rss["acmatch"].append(m)
        if times["grep"] and times["grep"][-1] is None:
            pass  # grep ran out of time once; it will again
        else:
            t, m, status = run(grep, "/dev/null", base + ".grep.out")
            times["grep"].append(None if status == 124 else t)
            rss["grep"].append(m)
        if with_cat:
            t, _, _ = run(["cat"], base + ".acmatch.out", base + ".cat.out")
            times["cat"].append(t)
        if with_one_core:
            t, _, _ = run(["taskset", "-c", "0", acmatch], base + ".in", base + ".one.out")
            times["one"].append(t)
    med = {k: (None if None in v else statistics.median(v)) for k, v in times.items() if v}
    med.update({k + "_rss": statistics.median(v) for k, v in rss.items()})
    med["occurrences"] = count_lines(base + ".acmatch.out")
    med["out_mb"] = os.path.getsize(base + ".acmatch.out") / 1e6
    for path in (base + ".acmatch.out", base + ".grep.out", base + ".cat.out", base + ".one.out"):
        if os.path.exists(path):
            os.remove(path)
    return med


def run_shell(command):
    """Seconds for one shell command line."""
    start = time.perf_counter()
    subprocess.run(["sh", "-c", command], check=False)
    return time.perf_counter() - start


def prefilter_table(args, acmatch, gen):
    """Few patterns over 100 MB: acmatch from a regular file and from a pipe, each against wc -l of the same."""
    print(f"\nmedians of {args.runs} alternating runs; acmatch's output to a file\n")
    print("| workload | patterns | text MB | input | acmatch s | wc -l s | acmatch/wc | text MB/s | occurrences |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name in PREFILTER_WORKLOADS:
        base = generate(gen, args.data, name)
        out = base + ".acmatch.out"
        commands = {
            "file": (f"{acmatch} < {base}.in > {out}", f"wc -l < {base}.in > /dev/null"),
            "pipe": (f"cat {base}.in | {acmatch} > {out}", f"cat {base}.in | wc -l > /dev/null"),
        }
        text_mb = os.path.getsize(base + ".text") / 1e6
        patterns = count_lines(base + ".pat")
        for how, (ours, theirs) in commands.items():
            a, w = [], []
            for _ in range(args.runs):
                a.append(run_shell(ours))
                w.append(run_shell(theirs))
            am, wm = statistics.median(a), statistics.median(w)
            print(f"| {name} | {patterns} | {text_mb:.0f} | {how} | {am:.3f} | {wm:.3f} | {am / wm:.2f} | "
                  f"{text_mb / am:.0f} | {count_lines(out):,} |", flush=True)
        os.remove(out)


def build_baseline(args, acmatch, gen):
    """Big tries: acmatch against acmatch_plain, the same program with one operator new per node."""
    plain = os.path.join(args.build, "bench", "acmatch_plain")
    print(f"\nmedians of {args.runs} alternating runs; outputs written to files\n")
    print("| workload | nodes | acmatch s | plain s | acmatch/plain | user s (acmatch, plain) "
          "| system s (acmatch, plain) | peak RSS MiB (acmatch, plain) |")
    print("|---|---|---|---|---|---|---|---|")
    for name in ("many", "deep"):
        base = generate(gen, args.data, name)
        nodes = int(open(base + ".nodes").read().split()[0])
        samples = {"acmatch": [], "plain": []}
        for _ in range(args.runs):
            for who, binary in (("acmatch", acmatch), ("plain", plain)):
                samples[who].append(timed(binary, base + ".in", base + f".{who}.out"))
        if open(base + ".acmatch.out", "rb").read() != open(base + ".plain.out", "rb").read():
            sys.exit(f"acmatch and acmatch_plain disagree on {name}")
        med = {who: [statistics.median(s[i] for s in v) for i in range(4)] for who, v in samples.items()}
        a, p = med["acmatch"], med["plain"]
        print(f"| {name} | {nodes:,} | {a[0]:.3f} | {p[0]:.3f} | {a[0] / p[0]:.2f} | {a[1]:.2f}, {p[1]:.2f} "
              f"| {a[2]:.2f}, {p[2]:.2f} | {a[3]:.0f}, {p[3]:.0f} |", flush=True)
        for who in samples:
            os.remove(base + f".{who}.out")


LEAN_WAYS = ["trie", "direct", "load", "in_place"]


def lean_table(args, gen):
    """Each way to build the compact automaton, in a process of its own (bench/build_memory), alternately."""
    driver = os.path.join(args.build, "bench", "build_memory")
    print(f"\nmedians of {args.runs} alternating runs, each in its own process; peak = resident memory above "
          "what the process held with the patterns read\n")
    print("| patterns | states | way | seconds | peak MiB | bytes per state | trie path / this | direct / this |")
    print("|---|---|---|---|---|---|---|---|")
    for name in ("many", "dictionary"):
        base = generate(gen, args.data, name)
        samples = {way: [] for way in LEAN_WAYS}
        for _ in range(args.runs):
            for way in LEAN_WAYS:
                line = subprocess.run([driver, way, base + ".pat"], check=True, capture_output=True, text=True).stdout
                fields = line.split()
                states = int(fields[2])
                samples[way].append((float(fields[6]), float(fields[8]), float(fields[10])))
        trie_seconds = statistics.median(s[0] for s in samples["trie"])
        direct_seconds = statistics.median(s[0] for s in samples["direct"])
        for way in LEAN_WAYS:
            seconds, mib, per_state = (statistics.median(s[i] for s in samples[way]) for i in range(3))
            print(f"| {name} | {states:,} | {way} | {seconds:.3f} | {mib:.1f} | {per_state:.1f} "
                  f"| {trie_seconds / seconds:.1f} | {direct_seconds / seconds:.1f} |", flush=True)


def cores_table(args, acmatch, gen):
    """The same binary pinned to one core (taskset -c 0) and free to use every core, alternately."""
    print(f"\nmedians of {args.runs} alternating runs; outputs written to files\n")
    print("| workload | text MB | one core s | all cores s | all/one | peak RSS MiB (one, all) |")
    print("|---|---|---|---|---|---|")
    for name in ("english", "random", "dense", "small"):
        base = generate(gen, args.data, "english", 500_000, 2000, "small") if name == "small" else generate(gen, args.data, name)
        samples = {"one": [], "all": []}
        for _ in range(args.runs):
            samples["one"].append(timed(["taskset", "-c", "0", acmatch], base + ".in", base + ".one.out"))
            samples["all"].append(timed([acmatch], base + ".in", base + ".all.out"))
        if open(base + ".one.out", "rb").read() != open(base + ".all.out", "rb").read():
            sys.exit(f"one core and all cores disagree on {name}")
        one = [statistics.median(s[i] for s in samples["one"]) for i in range(4)]
        every = [statistics.median(s[i] for s in samples["all"]) for i in range(4)]
        text_mb = os.path.getsize(base + ".text") / 1e6
        print(f"| {name} | {text_mb:.1f} | {one[0]:.3f} | {every[0]:.3f} | {every[0] / one[0]:.2f} | "
              f"{one[3]:.0f}, {every[3]:.0f} |", flush=True)
        for who in samples:
            os.remove(base + f".{who}.out")


def against_table(args, acmatch, gen):
    """This build against another acmatch binary (an earlier build), alternately, on the given workloads."""
    print(f"\nmedians of {args.runs} alternating runs; outputs written to files\n")
    print("| workload | other s | this s | this/other | peak RSS MiB (other, this) |")
    print("|---|---|---|---|---|")
    workloads = args.workloads + ["small"] if args.workloads == WORKLOADS else args.workloads
    for name in workloads:
        base = generate(gen, args.data, "english", 500_000, 2000, "small") if name == "small" else generate(gen, args.data, name)
        samples = {"other": [], "this": []}
        # Which goes first swaps every round: the second run writes its output
        # while the first one's is still being written back.
        for round_ in range(args.runs):
            for who in (("other", "this") if round_ % 2 == 0 else ("this", "other")):
                binary = args.against if who == "other" else acmatch
                samples[who].append(timed([binary], base + ".in", base + f".{who}.out"))
        if open(base + ".other.out", "rb").read() != open(base + ".this.out", "rb").read():
            sys.exit(f"the two builds disagree on {name}")
        other = [statistics.median(s[i] for s in samples["other"]) for i in range(4)]
        this = [statistics.median(s[i] for s in samples["this"]) for i in range(4)]
        print(f"| {name} | {other[0]:.3f} | {this[0]:.3f} | {this[0] / other[0]:.2f} | {other[3]:.0f}, {this[3]:.0f} |",
              flush=True)
        for who in samples:
            os.remove(base + f".{who}.out")


def timed(binary, stdin_path, stdout_path):
    """(elapsed s, user s, system s, peak RSS MiB) of one run that must succeed."""
    argv = binary if isinstance(binary, list) else [binary]
    *stats, status = run_with_stats(argv, stdin_path, stdout_path)
    if status not in (0, 1):
        sys.exit(f"{binary} failed on {stdin_path}: status {status}")
    return tuple(stats)


def budget_mib(base):
    nodes, node_size = map(int, open(base + ".nodes").read().split())
    return (1.1 * nodes * node_size + 2 * os.path.getsize(base + ".in")) / 2**20 + 32, nodes


def main_table(args, acmatch, gen):
    print(f"medians of {args.runs} alternating runs; outputs written to files\n")
    print("| workload | text MB | acmatch s | grep s | acmatch/grep | acmatch RSS MiB | grep RSS MiB "
          "| text MB/s | occurrences | occurrences/s | notes |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name in args.workloads:
        base = generate(gen, args.data, name)
        med = measure(acmatch, base, args.runs, with_cat=(name == "dense"))
        text_mb = os.path.getsize(base + ".text") / 1e6
        notes = []
        if name == "dense":
            notes.append(f"cat of the {med['out_mb']:.0f} MB output: {med['cat']:.3f} s, "
                         f"acmatch/cat {med['acmatch'] / med['cat']:.2f}")
        if name in ("many", "deep"):
            budget, nodes = budget_mib(base)
            notes.append(f"{nodes:,} nodes; RSS budget {budget:.0f} MiB")
        grep_s = f"> {GREP_LIMIT}" if med["grep"] is None else f"{med['grep']:.3f}"
        ratio = f"< {med['acmatch'] / GREP_LIMIT:.3f}" if med["grep"] is None else f"{med['acmatch'] / med['grep']:.2f}"
        print(f"| {name} | {text_mb:.0f} | {med['acmatch']:.3f} | {grep_s} | "
              f"{ratio} | {med['acmatch_rss']:.0f} | {med['grep_rss']:.0f} | "
              f"{text_mb / med['acmatch']:.0f} | {med['occurrences']:,} | "
              f"{med['occurrences'] / med['acmatch']:,.0f} | {'; '.join(notes)} |", flush=True)


def scaling(args, acmatch, gen):
    """Time against text size (english, 20k patterns) and against pattern count (random, 10 MB)."""
    rows = []
    for mb in (5, 10, 20, 40):
        base = generate(gen, args.data, "english", mb * 1_000_000, 0, f"english-{mb}mb")
        med = measure(acmatch, base, args.runs, with_one_core=True)
        rows.append(("text", mb, med["acmatch"], med["grep"], med["one"]))
    for k in (25, 50, 100, 200):
        base = generate(gen, args.data, "random", 10_000_000, k * 1000, f"random-{k}k")
        med = measure(acmatch, base, args.runs, with_one_core=True)
        rows.append(("patterns", k, med["acmatch"], med["grep"], med["one"]))
    docs = os.path.join(ROOT, "docs")
    with open(os.path.join(docs, "scaling.dat"), "w") as f:
        for series in ("text", "patterns"):
            f.write(f"# {series}: size acmatch_s grep_s acmatch_one_core_s\n")
            for s, size, a, g, one in rows:
                if s == series:
                    f.write(f"{size} {a:.4f} {g:.4f} {one:.4f}\n")
            f.write("\n\n")
    print("\n| series | size | acmatch s | acmatch one core s | grep s | acmatch growth on doubling |")
    print("|---|---|---|---|---|---|")
    previous = {}
    for s, size, a, g, one in rows:
        growth = f"{a / previous[s]:.2f}x" if s in previous else ""
        previous[s] = a
        unit = "MB of text" if s == "text" else "thousand patterns"
        print(f"| {s} | {size} {unit} | {a:.3f} | {one:.3f} | {g:.3f} | {growth} |")
    subprocess.run(["gnuplot", os.path.join(ROOT, "bench", "plot.gp")], cwd=docs, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("workloads", nargs="*", default=WORKLOADS)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    parser.add_argument("--scaling", action="store_true", help="also measure growth and plot it")
    parser.add_argument("--prefilter", action="store_true", help="only the few-pattern workloads against wc -l")
    parser.add_argument("--build-baseline", action="store_true",
                        help="only many and deep, against acmatch_plain (one operator new per node)")
    parser.add_argument("--cores", action="store_true", help="only one core against all cores, same binary")
    parser.add_argument("--lean", action="store_true", help="only the builds of big dictionaries, each way")
    parser.add_argument("--against", metavar="BINARY", help="only this build against another acmatch binary")
    args = parser.parse_args()
    os.makedirs(args.data, exist_ok=True)
    acmatch = os.path.join(args.build, "app", "acmatch")
    gen = os.path.join(args.build, "bench", "gen")
    if args.against:
        against_table(args, acmatch, gen)
        return
    if args.prefilter:
        prefilter_table(args, acmatch, gen)
        return
    if args.cores:
        cores_table(args, acmatch, gen)
        return
    if args.build_baseline:
        build_baseline(args, acmatch, gen)
        return
    if args.lean:
        lean_table(args, gen)
        return
    main_table(args, acmatch, gen)
    if args.scaling:
        scaling(args, acmatch, gen)


if __name__ == "__main__":
    main()

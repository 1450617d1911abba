#!/usr/bin/env python3
"""Times the Python module on the english and few workloads.

    cmake --workflow --preset bench && cmake --workflow --preset python
    PYTHONPATH=build/python/python/package /usr/bin/python3 bench/python_bench.py [--runs N]

For each workload: Automaton(patterns) once, then alternately count(text),
find_all(text) and the program's whole run on the same input (acmatch <
W.in > file). count is the walk alone; find_all minus count is the cost of
handing the occurrences to Python as tuples. A naive pure-Python loop of
str.find per pattern runs over the first MB of the text only (over all of it
it takes minutes), and its time is scaled to the whole text.

With --arrays, only the time to hand results to Python on english:
count(text), find_arrays(text) (two NumPy arrays) and find_all(text)
(tuples), alternately.

Then, for the big pattern sets many and dictionary: the build straight from
the patterns (the default) against the build through the trie
(acmatch._acmatch._testing.saved_through_trie, which saves it too), to_bytes, from_bytes and a pickle round trip, alternately.
"""
import argparse
import os
import pickle
import statistics
import subprocess
import sys
import time

import acmatch

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def naive_count(patterns, text):
    n = 0
    for p in patterns:
        at = text.find(p)
        while at >= 0:
            n += 1
            at = text.find(p, at + 1)
    return n


def seconds(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "bench", "app", "acmatch"))
    parser.add_argument("--arrays", action="store_true", help="count, find_arrays and find_all on english only")
    args = parser.parse_args()
    if args.arrays:
        arrays_table(args)
        return
    print(f"medians of {args.runs} alternating runs\n")
    print("| workload | text MB | patterns | build s | count s | find_all s | tuples s | program s "
          "| count/program | find_all/(program+tuples) | naive str.find s (scaled) | occurrences |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name in ("english", "few"):
        base = os.path.join(args.data, name)
        if not os.path.exists(base + ".in"):
            sys.exit(f"{base}.in is missing: run bench/run.py once to generate the workloads")
        text = open(base + ".text").read().strip()
        patterns = open(base + ".pat").read().split()
        build, automaton = seconds(lambda: acmatch.Automaton(patterns))
        times = {"count": [], "find_all": [], "program": []}
        for _ in range(args.runs):
            t, n = seconds(lambda: automaton.count(text))
            times["count"].append(t)
            t, found = seconds(lambda: automaton.find_all(text))
            times["find_all"].append(t)
            del found
            with open(base + ".in", "rb") as fin, open(base + ".py.out", "wb") as fout:
                t, _ = seconds(lambda: subprocess.run([args.program], stdin=fin, stdout=fout))
            times["program"].append(t)
        os.remove(base + ".py.out")
        med = {k: statistics.median(v) for k, v in times.items()}
        tuples = med["find_all"] - med["count"]
        head = text[: 1 << 20]
        naive_s, _ = seconds(lambda: naive_count(patterns, head))
        naive_s *= len(text) / len(head)
        print(f"| {name} | {len(text) / 1e6:.0f} | {len(patterns):,} | {build:.3f} | {med['count']:.3f} | "
              f"{med['find_all']:.3f} | {tuples:.3f} | {med['program']:.3f} | {med['count'] / med['program']:.2f} | "
              f"{med['find_all'] / (med['program'] + tuples):.2f} | {naive_s:.1f} | {n:,} |", flush=True)
    build_table(args)


def arrays_table(args):
    base = os.path.join(args.data, "english")
    text = open(base + ".text", "rb").read().strip()
    automaton = acmatch.Automaton(open(base + ".pat", "rb").read().split())
    times = {"count": [], "find_arrays": [], "find_all": []}
    for _ in range(args.runs):
        for name in times:
            t, found = seconds(lambda: getattr(automaton, name)(text))
            times[name].append(t)
            del found
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"english: {len(text) / 1e6:.0f} MB, medians of {args.runs} alternating runs\n")
    print("| count s | find_arrays s | find_all s | find_arrays/count | find_all/count |")
    print("|---|---|---|---|---|")
    print(f"| {med['count']:.3f} | {med['find_arrays']:.3f} | {med['find_all']:.3f} | "
          f"{med['find_arrays'] / med['count']:.2f} | {med['find_all'] / med['count']:.1f} |")


def build_table(args):
    print(f"\nbig pattern sets, medians of {args.runs} alternating runs\n")
    print("| patterns | count | direct build s | trie build s | trie/direct | to_bytes s | from_bytes s "
          "| direct/from_bytes | pickle round trip s | saved MB |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name in ("many", "dictionary"):
        path = os.path.join(args.data, name + ".pat")
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: run bench/run.py --lean once to generate it")
        patterns = open(path).read().split()
        times = {k: [] for k in ("direct", "trie", "to_bytes", "from_bytes", "pickle")}
        for _ in range(args.runs):
            t, automaton = seconds(lambda: acmatch.Automaton(patterns))
            times["direct"].append(t)
            t, _ = seconds(lambda: acmatch._acmatch._testing.saved_through_trie(patterns))
            times["trie"].append(t)
            t, saved = seconds(automaton.to_bytes)
            times["to_bytes"].append(t)
            t, loaded = seconds(lambda: acmatch.Automaton.from_bytes(saved))
            times["from_bytes"].append(t)
            t, again = seconds(lambda: pickle.loads(pickle.dumps(loaded)))
            times["pickle"].append(t)
            del automaton, loaded, again
        med = {k: statistics.median(v) for k, v in times.items()}
        print(f"| {name} | {len(patterns):,} | {med['direct']:.3f} | {med['trie']:.3f} | {med['trie'] / med['direct']:.1f} "
              f"| {med['to_bytes']:.3f} | {med['from_bytes']:.3f} | {med['direct'] / med['from_bytes']:.1f} "
              f"| {med['pickle']:.3f} | {len(saved) / 1e6:.0f} |", flush=True)


if __name__ == "__main__":
    main()

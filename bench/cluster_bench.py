#!/usr/bin/env python3
"""acmatch.dask from one worker to every core, beside the program.

    apt-get install wamerican-large python3-distributed
    cmake --workflow --preset python
    PYTHONPATH=build/python/python/package /usr/bin/python3 bench/cluster_bench.py [--runs 3] [--workers 1,2,4,8]

Over the files of /usr/share/doc as they stand (regular files, no links)
and over one file of 1 GB (the manual pages and docs as one text, made once
in build/bench-data/cluster/), with 2,000 entries of 8 bytes or more drawn
from Debian's american-english-large:
- count_per_pattern and find_all(...).compute() on local clusters of N
  one-thread worker processes, every cluster started before the clocks and
  the automaton sent to each once; the rounds go over the clusters in turn;
- the program, `acmatch -r -c -j N` pinned to N cores, over the same files;
- the fixed cost of a call: both calls over 100 small files on the biggest
  cluster;
- the client's peak memory in find_all(...).compute() over the 1 GB file
  with four common syllables, against the bytes of the frame it returns
  (in a process of its own, connected to the biggest cluster);
- the command line with --output-dir over that file: the bytes the client
  sends and receives a task, and the joined files against the program's
  lines.
Prints tables of medians (and ratios to one worker) for docs/scale.md.
"""
import argparse
import contextlib
import os
import random
import resource
import statistics
import subprocess
import sys
import time

import distributed

import acmatch
import acmatch.dask

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from docs_text import gather_text  # noqa: E402

WORDS = "/usr/share/dict/american-english-large"
DENSE = ["the", "and", "ing", "ion"]


def docs_tree(top="/usr/share/doc"):
    paths = []
    for folder, dirs, names in os.walk(top):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path) and os.access(path, os.R_OK):
                paths.append(path)
    return paths


def words(count, seed=50):
    entries = [w for w in open(WORDS, "rb").read().split(b"\n") if len(w) >= 8]
    return random.Random(seed).sample(entries, count)


def big_file(folder, size=10**9):
    path = os.path.join(folder, "docs1g.txt")
    if not os.path.exists(path) or os.path.getsize(path) != size:
        os.makedirs(folder, exist_ok=True)
        text = gather_text(100 << 20)
        with open(path + ".part", "wb") as f:
            left = size
            while left:
                f.write(text[:left])
                left -= min(left, len(text))
        os.replace(path + ".part", path)
    return path


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def program_time(program, pattern_file, top, cores):
    argv = ["taskset", "-c", f"0-{cores - 1}", program, "-r", "-c", "-j", str(cores), "-f", pattern_file, top]
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def calls(automaton, paths, client):
    def count():
        acmatch.dask.count_per_pattern(automaton, paths, client=client)

    def find():
        with client.as_current():
            acmatch.dask.find_all(automaton, paths, client=client).compute()

    return {"count_per_pattern": count, "find_all": find}


def scaling(workers, automaton, paths, runs, program=None, pattern_file=None, top=None):
    """Medians by (call, workers): each count of workers against one worker,
    side by side (a cluster of each alive, the rounds alternating), and the
    ratio taken round by round."""
    times, ratios = {}, {}
    with local_cluster(workers[0]) as base:
        for n in workers:
            with local_cluster(n) if n != workers[0] else contextlib.nullcontext(base) as other:
                pair = {workers[0]: base, n: other}
                for client in pair.values():  # the automaton sent, every path seen once
                    for fn in calls(automaton, paths, client).values():
                        fn()
                for _ in range(runs):
                    took = {}
                    for m, client in pair.items():
                        for name, fn in calls(automaton, paths, client).items():
                            took[name, m] = timed(fn)
                        if program:
                            took["program", m] = program_time(program, pattern_file, top, m)
                    for (name, m), t in took.items():
                        times.setdefault((name, m), []).append(t)
                        ratios.setdefault((name, n), []).append(took[name, n] / took[name, workers[0]])
    medians = {key: statistics.median(values) for key, values in times.items()}
    return medians, {key: statistics.median(values) for key, values in ratios.items()}


@contextlib.contextmanager
def local_cluster(n):
    with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=":0") as c:
        with distributed.Client(c) as client:
            yield client


def print_table(title, measured, workers, names):
    medians, ratios = measured
    print(f"\n{title}\n")
    print("| workers | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for n in workers:
        cells = []
        for name in names:
            t = medians.get((name, n))
            if t is None:
                cells.append("")
            else:
                cells.append(f"{t:.3f} s" + ("" if n == workers[0] else f" ({ratios[name, n]:.2f})"))
        print(f"| {n} | " + " | ".join(cells) + " |")


def client_memory(address, path):
    """In this process: find_all(...).compute() over `path`, the peak growth
    of this process against the frame's bytes."""
    client = distributed.Client(address)
    automaton = acmatch.Automaton(DENSE)
    acmatch.dask.count_per_pattern(automaton, [path], client=client)  # the automaton sent
    with open("/proc/self/statm") as f:
        before = int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    start = time.perf_counter()
    with client.as_current():
        frame = acmatch.dask.find_all(automaton, [path], client=client).compute()
    took = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    size = int(frame.memory_usage(deep=True, index=True).sum())
    print(f"rows {len(frame):,}, frame {size / 2**20:.0f} MiB, client grew at most {(peak - before) / 2**20:.0f} MiB "
          f"({(peak - before) / size:.2f} x the frame), {took:.2f} s")
    client.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    cores = len(os.sched_getaffinity(0))
    default = sorted({n for n in (1, 2, 4, 8) if n <= cores} | {cores})
    parser.add_argument("--workers", default=",".join(map(str, default)))
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "release", "app", "acmatch"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data", "cluster"))
    parser.add_argument("--only", choices=["docs", "big", "fixed", "memory"], action="append")
    parser.add_argument("--client-memory", nargs=2, metavar=("ADDRESS", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.client_memory:
        return client_memory(*args.client_memory)
    only = set(args.only or ["docs", "big", "fixed", "memory"])
    workers = [int(n) for n in args.workers.split(",")]
    os.makedirs(args.data, exist_ok=True)
    pattern_file = os.path.join(args.data, "words2000.txt")
    chosen = words(2000)
    with open(pattern_file, "wb") as f:
        f.write(b"\n".join(chosen) + b"\n")
    automaton = acmatch.Automaton(chosen)
    docs = docs_tree()
    big = big_file(args.data)
    print(f"docs: {len(docs):,} files, {sum(os.path.getsize(p) for p in docs) / 1e6:.0f} MB; "
          f"big: {os.path.getsize(big) / 1e9:.1f} GB; {cores} cores")
    if "docs" in only:
        measured = scaling(workers, automaton, docs, args.runs, args.program, pattern_file, "/usr/share/doc")
        print_table("/usr/share/doc, 2,000 words", measured, workers, ["count_per_pattern", "find_all", "program"])
    if "big" in only:
        measured = scaling(workers, automaton, [big], args.runs)
        print_table("one file of 1 GB, 2,000 words", measured, workers, ["count_per_pattern", "find_all"])
    if "fixed" in only or "memory" in only:
        with local_cluster(workers[-1]) as biggest:
            if "fixed" in only:
                small = [p for p in docs if os.path.getsize(p) < 4096][:100]
                times = {}
                for fn in calls(automaton, small, biggest).values():
                    fn()
                for _ in range(max(args.runs, 5)):
                    for name, fn in calls(automaton, small, biggest).items():
                        times.setdefault(name, []).append(timed(fn))
                print(f"\n100 small files on {workers[-1]} workers: " +
                      ", ".join(f"{name} {statistics.median(t):.3f} s" for name, t in times.items()))
            if "memory" in only:
                subprocess.run([sys.executable, __file__, "--client-memory", biggest.scheduler.address, big],
                               check=True)

if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A corpus at its real shape: tens of thousands of small files.

    apt-get install wamerican-large    # the words
    cmake --workflow --preset python
    PYTHONPATH=build/python/python/package /usr/bin/python3 bench/small_files_bench.py [--runs 3]

Makes (once, in build/bench-data/small-files/) a copy of the machine's man
pages and docs, every .gz file unpacked (about 28,000 files, 300 MB), and
takes 100,000 words of a-z from Debian's american-english-large. Then, in
alternating rounds:
- loop: one process, one core (taskset -c 0), find_in_file over each file;
- acmatch.dask.find_all on a local cluster of 1 and of 2 worker processes
  (one thread each), counting each partition's rows where it was made;
- the command line (python3 -m acmatch.dask), run in its own process: on
  threads of its own (the default), and on the 2-worker cluster
  (--scheduler); its lines go to /dev/null;
- the command line over one small file: its start-up.
Then the time to build the DataFrame's graph (acmatch.dask.find_all, before
anything computes) for 1,000, 10,000 and 100,000 files (the corpus's files,
given again until there are enough). Prints medians.
"""
import argparse
import gzip
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

import acmatch
import acmatch.dask

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = ["/usr/share/man", "/usr/share/doc"]
WORDS = "/usr/share/dict/american-english-large"


def make_corpus(directory):
    listing = os.path.join(directory, "files.txt")
    if os.path.exists(listing):
        return open(listing).read().split("\n")[:-1]
    paths = []
    for source in SOURCES:
        for folder, _, names in os.walk(source):
            for name in sorted(names):
                origin = os.path.join(folder, name)
                if os.path.islink(origin) or not os.path.isfile(origin):
                    continue
                target = os.path.join(directory, os.path.relpath(origin, "/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                try:
                    if name.endswith(".gz"):
                        target = target[:-3]
                        with gzip.open(origin, "rb") as f, open(target, "wb") as out:
                            shutil.copyfileobj(f, out)
                    else:
                        shutil.copyfile(origin, target)
                except (OSError, EOFError):
                    continue
                paths.append(target)
    with open(listing, "w") as f:
        f.write("".join(p + "\n" for p in paths))
    return paths


def words(directory, count=100_000):
    path = os.path.join(directory, "words.txt")
    if not os.path.exists(path):
        lowered = [w.strip() for w in open(WORDS) if w.strip().isascii() and w.strip().isalpha() and w.strip().islower()]
        picked = random.Random(2026).sample(lowered, min(count, len(lowered)))
        with open(path, "w") as f:
            f.write("\n".join(picked) + "\n")
    return path


def timed(fn):
    began = time.perf_counter()
    result = fn()
    return time.perf_counter() - began, result


KEEP = """
import sys, acmatch
a = acmatch.Automaton(open(sys.argv[1], 'rb').read().split())
def resident():
    return int(open('/proc/self/statm').read().split()[1]) * 4096
before = resident()
kept = [a.find_in_file(path) for path in open(sys.argv[2]).read().split('\\n')[:-1]]
carried = sum(s.nbytes + i.nbytes for s, i in kept)
print(carried, resident() - before)
"""

ROWS = """
import sys, acmatch, acmatch.dask, distributed, numpy
if __name__ == "__main__":
    a = acmatch.Automaton(open(sys.argv[1], 'rb').read().split())
    paths = open(sys.argv[2]).read().split('\\n')[:-1]
    names, batches = acmatch.dask.plan(paths)
    rows, same = 0, True
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=":0") as cluster, \\
            distributed.Client(cluster) as client:
        df = acmatch.dask.find_all(a, paths, client=client)
        for part, batch in zip(df.partitions, batches):  # a partition at a time: the whole is too big to hold
            got = part.compute()
            starts, ids = zip(*(a.find_in_file(path, start, end) for _, path, start, end in batch))
            counts = [len(s) for s in starts]
            same &= (numpy.array_equal(got["start"].to_numpy(), numpy.concatenate(starts)) and
                     numpy.array_equal(got["id"].to_numpy(), numpy.concatenate(ids)) and
                     numpy.array_equal(got["path"].cat.codes.to_numpy(),
                                       numpy.repeat([b[0] for b in batch], counts)))
            rows += len(got)
    print(rows, same)
"""

LOOP = """
import sys, acmatch
a = acmatch.Automaton(open(sys.argv[1], 'rb').read().split())
n = 0
for path in open(sys.argv[2]).read().split('\\n')[:-1]:
    n += len(a.find_in_file(path, threads=1)[0])
print(n)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data", "small-files"))
    args = parser.parse_args()
    import distributed

    os.makedirs(args.data, exist_ok=True)
    paths = make_corpus(args.data)
    listing = os.path.join(args.data, "files.txt")
    pattern_path = words(args.data)
    patterns = open(pattern_path, "rb").read().split()
    automaton = acmatch.Automaton(patterns)
    corpus_bytes = sum(os.path.getsize(p) for p in paths)
    cluster = {n: distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=":0")
               for n in (1, 2)}
    clients = {n: distributed.Client(c, set_as_default=False) for n, c in cluster.items()}
    env = dict(os.environ)
    times = {k: [] for k in ("loop", "dask 1", "dask 2", "cli", "cli 2", "one file")}
    found = {}
    cli = [sys.executable, "-m", "acmatch.dask", "--patterns", pattern_path]
    for _ in range(args.runs):
        t, out = timed(lambda: subprocess.run(["taskset", "-c", "0", sys.executable, "-c", LOOP, pattern_path, listing],
                                              capture_output=True, env=env, check=True).stdout)
        times["loop"].append(t)
        found["loop"] = int(out)
        for n, client in clients.items():
            t, counts = timed(lambda: client.compute(
                acmatch.dask.find_all(automaton, paths, client=client).map_partitions(len)).result())
            times[f"dask {n}"].append(t)
            found[f"dask {n}"] = int(counts.sum())
        with open(os.devnull, "wb") as null:
            t, _ = timed(lambda: subprocess.run(cli + ["--files-from", listing], stdout=null, env=env, check=True))
            times["cli"].append(t)
            t, _ = timed(lambda: subprocess.run(cli + ["--scheduler", cluster[2].scheduler_address,
                                                       "--files-from", listing], stdout=null, env=env,
                                                check=True))
            times["cli 2"].append(t)
            t, one = timed(lambda: subprocess.run(cli + [paths[0]], stdout=null, env=env))
            assert one.returncode in (0, 1), one
            times["one file"].append(t)
    graph = {}
    for files in (1_000, 10_000, 100_000):
        given = (paths * (files // len(paths) + 1))[:files]
        graph[files], _ = timed(lambda: acmatch.dask.find_all(automaton, given))
    for c in clients.values():
        c.close()
    for c in cluster.values():
        c.close()
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"{len(paths):,} files, {corpus_bytes / 1e6:.0f} MB; {len(patterns):,} patterns; "
          f"medians of {args.runs} alternating runs\n")
    print("| run | seconds | ratio to the loop |")
    print("|---|---|---|")
    rows = [("loop in one process, one core", "loop"), ("acmatch.dask.find_all, 1 worker", "dask 1"),
            ("acmatch.dask.find_all, 2 workers", "dask 2"), ("command line, threads of its own", "cli"),
            ("command line on the 2-worker cluster", "cli 2"), ("command line, one small file", "one file")]
    for label, key in rows:
        print(f"| {label} | {med[key]:.2f} | {med[key] / med['loop']:.2f} |")
    sys.stdout.flush()
    print("\n| files | building the graph, s |\n|---|---|")
    for files, t in graph.items():
        print(f"| {files:,} | {t:.2f} |")
    carried, grown = map(int, subprocess.run([sys.executable, "-c", KEEP, pattern_path, listing], env=env,
                                             capture_output=True, check=True).stdout.split())
    rows, same = subprocess.run([sys.executable, "-c", ROWS, pattern_path, listing], env=env, capture_output=True,
                                check=True).stdout.split()
    print(f"\nresults of every file kept in a list: {carried / 2**20:.1f} MiB carried, resident memory grew "
          f"{grown / 2**20:.1f} MiB ({grown / max(carried, 1):.2f} times)")
    print(f"find_all on 2 workers: {int(rows):,} rows, equal to find_in_file's in this process: {same.decode()}")
    print(f"\noccurrences: {found}")
    if len(set(found.values())) != 1:
        sys.exit("the runs found different numbers of occurrences")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A corpus in files: the program on one core against acmatch.dask.

    cmake --workflow --preset bench && cmake --workflow --preset python
    PYTHONPATH=build/python/python/package /usr/bin/python3 bench/corpus_bench.py [--runs N] [--gb 1]

Makes (once, in build/bench-data/corpus/) 8 files of English-like text: words
of a 100,000-word vocabulary drawn by Zipf's law, each padded with dots to
12 bytes (no whitespace, so the files put end to end are one token for the
program), and 20,000 patterns: words of 6 letters or more, from rank 1,000
on. Then,
alternately:
- the program pinned to one core (taskset -c 0) over all the files as one
  text, its lines written to a file;
- acmatch.dask.find_all over the 8 files with a local cluster of 1, then 2,
  worker processes of one thread each; each block's occurrences are counted
  where they were found (map_partitions(len)), so what is timed is the
  matching, not the shipping of rows to this process. The cluster is started
  before the clock starts.
Prints medians, the ratios, and the cost per block and of the scheduler.
"""
import argparse
import os
import statistics
import subprocess
import sys

import numpy

import acmatch
import acmatch.dask
from python_bench import seconds  # bench/ is the script's own folder

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIDTH = 12


def make_corpus(directory, total_bytes, files=8):
    os.makedirs(directory, exist_ok=True)
    paths = [os.path.join(directory, f"part{n}.txt") for n in range(files)]
    pattern_path = os.path.join(directory, "patterns.txt")
    if all(os.path.exists(p) for p in paths + [pattern_path]):
        return paths, pattern_path
    rng = numpy.random.default_rng(2026)
    letters = numpy.frombuffer(b"eeeeeeeeeeeettttttttaaaaaaaaoooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummwwffggyyppbbvkjxqz",
                               numpy.uint8)
    vocabulary = numpy.full((100_000, WIDTH), ord("."), numpy.uint8)
    lengths = rng.integers(2, WIDTH, len(vocabulary))
    for i, n in enumerate(lengths):
        vocabulary[i, :n] = rng.choice(letters, n)
    weights = 1.0 / numpy.arange(1, len(vocabulary) + 1)
    weights /= weights.sum()
    words_per_file = total_bytes // files // WIDTH
    for path in paths:
        picked = rng.choice(len(vocabulary), words_per_file, p=weights)
        with open(path, "wb") as f:
            f.write(vocabulary[picked].tobytes())
    words = []  # 20,000 words of 6 letters or more, from rank 1,000 on
    for i in range(1_000, len(vocabulary)):
        if lengths[i] >= 6 and len(words) < 20_000:
            words.append(bytes(vocabulary[i, :lengths[i]]))
    words = sorted(set(words))
    with open(pattern_path, "wb") as f:
        f.write(b"\n".join(words) + b"\n")
    return paths, pattern_path


def program_input(paths, pattern_path, directory):
    path = os.path.join(directory, "all.in")
    if not os.path.exists(path):
        patterns = open(pattern_path, "rb").read().split()
        with open(path, "wb") as f:
            f.write(b"%d " % len(patterns))
            for p in paths:
                with open(p, "rb") as part:
                    while chunk := part.read(1 << 24):
                        f.write(chunk)
            f.write(b"\n" + b"\n".join(patterns) + b"\n")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--gb", type=float, default=1.0)
    parser.add_argument("--block-mib", type=int, default=acmatch.dask.DEFAULT_BLOCK_BYTES >> 20)
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data", "corpus"))
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "bench", "app", "acmatch"))
    args = parser.parse_args()
    import distributed

    paths, pattern_path = make_corpus(args.data, int(args.gb * (1 << 30)))
    whole = program_input(paths, pattern_path, args.data)
    automaton = acmatch.Automaton(open(pattern_path, "rb").read().split())
    block_bytes = args.block_mib << 20
    corpus_bytes = sum(os.path.getsize(p) for p in paths)
    blocks = len(acmatch.dask.plan(paths, block_bytes)[1])
    clusters = {n: distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                            dashboard_address=":0") for n in (1, 2)}
    clients = {n: distributed.Client(c, set_as_default=False) for n, c in clusters.items()}
    times = {"program": [], 1: [], 2: []}
    found = {}
    out = os.path.join(args.data, "program.out")
    for _ in range(args.runs):
        with open(whole, "rb") as fin, open(out, "wb") as fout:
            t, done = seconds(lambda: subprocess.run(["taskset", "-c", "0", args.program], stdin=fin, stdout=fout))
        times["program"].append(t)
        found["program"] = sum(1 for _ in open(out, "rb"))
        for n, client in clients.items():
            df = acmatch.dask.find_all(automaton, paths, client=client, block_bytes=block_bytes)
            t, counts = seconds(lambda: client.compute(df.map_partitions(len)).result())
            times[n].append(t)
            found[n] = int(counts.sum())
    # The scheduler's own cost: the same graph of blocks that do nothing.
    empty = [distributed.Client.submit(clients[1], len, b"", key=f"empty-{i}", pure=False) for i in range(blocks)]
    t_empty, _ = seconds(lambda: clients[1].gather(empty))
    for c in clients.values():
        c.close()
    for c in clusters.values():
        c.close()
    os.remove(out)
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"{corpus_bytes / 1e9:.2f} GB in {len(paths)} files, {blocks} blocks of {args.block_mib} MiB, "
          f"{len(open(pattern_path, 'rb').read().split()):,} patterns; medians of {args.runs} alternating runs\n")
    print("| run | seconds | GB/s | occurrences |")
    print("|---|---|---|---|")
    print(f"| program, one core | {med['program']:.2f} | {corpus_bytes / med['program'] / 1e9:.3f} | {found['program']:,} |")
    for n in (1, 2):
        print(f"| acmatch.dask, {n} worker{'s' if n > 1 else ''} | {med[n]:.2f} | {corpus_bytes / med[n] / 1e9:.3f} "
              f"| {found[n]:,} |")
    print(f"\n1 worker / program: {med[1] / med['program']:.2f}; 1 worker / 2 workers: {med[1] / med[2]:.2f}; "
          f"per block on 1 worker: {med[1] / blocks:.3f} s; scheduler alone: {t_empty / blocks * 1000:.2f} ms a task")
    if len({found['program'], found[1], found[2]}) != 1:
        sys.exit("the runs found different numbers of occurrences")


if __name__ == "__main__":
    main()

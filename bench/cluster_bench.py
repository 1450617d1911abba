#!/usr/bin/env python3
"""acmatch.dask from one worker to every core, beside the program.

    apt-get install wamerican-large python3-distributed
    cmake --workflow --preset python
    PYTHONPATH=build/python/python/package /usr/bin/python3 bench/cluster_bench.py [--runs 3] [--workers 1,2,4,8]

Over the files of /usr/share/doc as they stand (regular files, no links)
and over one file of 1 GB (the manual pages and docs as one text, made once
in build/bench-data/cluster/), with 2,000 entries of 8 bytes or more drawn
from Debian's american-english-large:
- count_per_pattern and find_all(...).compute() on clusters of N one-thread
  worker processes on this machine (a scheduler process of its own), each
  against a cluster of one worker, both started before the clocks and sent
  the automaton once, the rounds alternating between them;
- the program, `acmatch -r -c -j N` pinned to N cores, over the same files;
- the fixed cost of a call: both calls over 100 small files on the biggest
  cluster;
- the client's peak memory in find_all(...).compute() over the 1 GB file
  with four common syllables, against the bytes of the frame it returns
  (in a process of its own, connected to the biggest cluster), and with
  Dask's own join in its place;
- the command line with --scheduler over that file, its lines to standard
  output and with --output-dir; the bytes the client sends and receives a
  task there, and both outputs against the program's lines.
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
    side by side (a cluster of each alive, the rounds alternating, each
    time the second of two runs in a row), and the ratio taken round by
    round."""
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
                            fn()  # the second of two runs: a cluster that sat idle wakes slowly on these VMs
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
    """A client of a cluster of `n` one-thread worker processes and a
    scheduler, each a process of its own, as a cluster is deployed (a
    LocalCluster's scheduler would share this process with the client)."""
    import tempfile

    with tempfile.TemporaryDirectory() as folder:
        address = os.path.join(folder, "scheduler.json")
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        processes = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--port", "0",
                                       "--dashboard-address", ":0", "--scheduler-file", address], **quiet)]
        try:
            while not os.path.exists(address):
                time.sleep(0.05)
            processes.append(subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file",
                                               address, "--nworkers", str(n), "--nthreads", "1",
                                               "--dashboard-address", ":0"], **quiet))
            with distributed.Client(scheduler_file=address) as client:
                client.wait_for_workers(n, timeout=120)
                yield client
        finally:
            for process in reversed(processes):
                process.terminate()
                process.wait()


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


def client_memory(address, path, join):
    """In this process: find_all(...).compute() over `path`, the peak growth
    of this process against the frame's bytes; with `join` "dask", Dask's
    own join of the partitions in place of acmatch's."""
    import gc

    from dask.dataframe.core import finalize

    from acmatch.dask import _frames

    if join == "dask":
        _frames.joined = finalize
    client = distributed.Client(address)
    automaton = acmatch.Automaton(DENSE)
    acmatch.dask.count_per_pattern(automaton, [path], client=client)  # the automaton sent
    gc.collect()
    with open("/proc/self/statm") as f:
        before = int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    start = time.perf_counter()
    with client.as_current():
        frame = acmatch.dask.find_all(automaton, [path], client=client).compute()
    took = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    size = int(frame.memory_usage(deep=True, index=True).sum())
    print(f"{join} join: rows {len(frame):,}, frame {size / 2**20:.0f} MiB, the client grew at most "
          f"{(peak - before) / 2**20:.0f} MiB ({(peak - before) / size:.2f} x the frame), {took:.2f} s")
    client.close()


def lines_from_the_workers(client, path, program, folder, runs):
    """The command line over `path` with the four syllables, on the cluster:
    its lines through the client against written by the workers into a
    directory, and what the client sends and receives a task there; the
    joined files against the program's lines."""
    import pickle
    import shutil

    from acmatch.dask import _lines

    patterns = os.path.join(folder, "dense.txt")
    with open(patterns, "w") as f:
        f.write("\n".join(DENSE) + "\n")
    want = os.path.join(folder, "program.out")
    with open(want, "wb") as out:
        subprocess.run([program, "-f", patterns, path], stdout=out, check=True)
    command = [sys.executable, "-m", "acmatch.dask", "-f", patterns, "--scheduler", client.scheduler.address]
    directory = os.path.join(folder, "parts")
    times = {}
    for _ in range(runs):
        shutil.rmtree(directory, ignore_errors=True)
        times.setdefault("--output-dir", []).append(timed(
            lambda: subprocess.run(command + ["--output-dir", directory, path], check=True)))
        with open(os.path.join(folder, "stream.out"), "wb") as out:
            times.setdefault("standard output", []).append(timed(
                lambda: subprocess.run(command + [path], stdout=out, check=True)))
    joined = subprocess.run(f"cat {directory}/part-* | cmp - {want}", shell=True).returncode == 0
    streamed = subprocess.run(["cmp", os.path.join(folder, "stream.out"), want]).returncode == 0
    # What crosses between the client and the cluster a task: its arguments
    # and its result, pickled, in this process's own run of the same work.
    sent, received = [], []
    submit, results = _lines._ordered.submit, _lines._ordered.results

    def counted_submit(self, fn, *args):
        sent.append(len(pickle.dumps(args, protocol=5)))
        return submit(self, fn, *args)

    def counted_results(self, tasks):
        for tag, result in results(self, tasks):
            received.append(len(pickle.dumps(result, protocol=5)))
            yield tag, result

    _lines._ordered.submit, _lines._ordered.results = counted_submit, counted_results
    try:
        shutil.rmtree(directory, ignore_errors=True)
        _lines.write_line_files(acmatch.Automaton([w.encode() for w in DENSE]), [path], directory, client,
                                names=False, with_patterns=True)
    finally:
        _lines._ordered.submit, _lines._ordered.results = submit, results
    print(f"\nthe command line over 1 GB, {os.path.getsize(want) / 1e6:.0f} MB of lines, "
          f"{len(client.nthreads())} workers: " +
          ", ".join(f"{name} {statistics.median(t):.2f} s" for name, t in times.items()) +
          f"; joined files equal the program's lines: {joined}; standard output equals them: {streamed}; "
          f"{len(sent)} tasks, each sending {statistics.median(sent):.0f} bytes and receiving "
          f"{statistics.median(received):.0f} (at most {max(sent)} and {max(received)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    cores = len(os.sched_getaffinity(0))
    default = sorted({n for n in (1, 2, 4, 8) if n <= cores} | {cores})
    parser.add_argument("--workers", default=",".join(map(str, default)))
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "release", "app", "acmatch"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data", "cluster"))
    parser.add_argument("--only", choices=["docs", "big", "fixed", "memory", "lines"], action="append")
    parser.add_argument("--client-memory", nargs=3, metavar=("ADDRESS", "PATH", "JOIN"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.client_memory:
        return client_memory(*args.client_memory)
    only = set(args.only or ["docs", "big", "fixed", "memory", "lines"])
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
    if only & {"fixed", "memory", "lines"}:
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
            if "lines" in only:
                lines_from_the_workers(biggest, big, args.program, args.data, args.runs)
            if "memory" in only:
                for join in ("acmatch", "dask"):
                    subprocess.run([sys.executable, __file__, "--client-memory", biggest.scheduler.address, big, join],
                                   check=True)

if __name__ == "__main__":
    main()

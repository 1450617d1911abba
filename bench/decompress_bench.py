#!/usr/bin/env python3
"""-z against decompressing through a pipe, on the machine's manual pages.

    cmake --workflow --preset bench
    /usr/bin/python3 bench/decompress_bench.py [--runs N] [--words 2000]

1. Every compressed manual page (/usr/share/man, *.gz, regular files: the
   links left out), --words entries of wamerican-large: acmatch -z -r over
   the tree against xargs zcat FILE... | acmatch -f WORDS.
2. One big file: those pages decompressed and put end to end
   (build/bench-data/man.txt), as .gz (gzip -6), .xz (xz -6) and .zst
   (zstd -3): acmatch -z -f WORDS FILE against zcat / xzcat / zstd -dc FILE |
   acmatch -f WORDS.
Each pair runs alternately, A B A B; prints the medians of wall time and
their ratio, and checks once that the two give the same occurrences.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "build", "bench-data")
ACMATCH = os.path.join(ROOT, "build", "bench", "app", "acmatch")
MAN = "/usr/share/man"


def wall(command):
    start = time.perf_counter()
    status = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL).returncode
    if status not in (0, 1):
        sys.exit(f"{command[:80]} failed: status {status}")
    return time.perf_counter() - start


def output(command):
    return subprocess.run(command, shell=True, stdout=subprocess.PIPE, check=False).stdout


def compare(name, a, b, runs, same):
    if same is not None and not same(output(a), output(b)):
        sys.exit(f"{name}: the two commands disagree")
    times = {a: [], b: []}
    for _ in range(runs):
        for command in (a, b):
            times[command].append(wall(command))
    ta, tb = statistics.median(times[a]), statistics.median(times[b])
    print(f"| {name} | {ta:.3f} s | {tb:.3f} s | {ta / tb:.2f} |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--words", type=int, default=2000)
    parser.add_argument("--acmatch", default=ACMATCH)
    args = parser.parse_args()
    os.makedirs(DATA, exist_ok=True)
    words = os.path.join(DATA, f"words-{args.words}.txt")
    entries = open("/usr/share/dict/american-english-large", "rb").read().split(b"\n")
    with open(words, "wb") as f:
        f.write(b"\n".join(random.Random(1).sample([e for e in entries if e], args.words)) + b"\n")
    pages = sorted(os.path.join(d, n) for d, _, names in os.walk(MAN) for n in names
                   if n.endswith(".gz") and os.path.isfile(os.path.join(d, n))
                   and not os.path.islink(os.path.join(d, n)))
    listed = os.path.join(DATA, "man-pages.list")
    with open(listed, "w") as f:
        f.write("\n".join(pages) + "\n")
    a = args.acmatch
    print(f"{len(pages)} compressed pages; {args.words} words; {args.runs} runs of each, alternately\n")
    print("| workload | acmatch -z | through a pipe | ratio (wall) |\n|---|---|---|---|")

    def same_count(x, y):
        return x.count(b"\n") == y.count(b"\n")
    compare("every page, `-r`", f"{a} -z -r -f {words} {MAN}", f"xargs zcat < {listed} | {a} -f {words}",
            args.runs, same_count)
    text = os.path.join(DATA, "man.txt")
    if not os.path.exists(text):
        subprocess.run(f"xargs zcat < {listed} > {text}.tmp && mv {text}.tmp {text}", shell=True, check=True)
    for suffix, pack, unpack in ((".gz", "gzip -6 -c", "zcat"), (".xz", "xz -6 -T1 -c", "xzcat"),
                                 (".zst", "zstd -3 -q -c", "zstd -dcq")):
        packed = text + suffix
        if not os.path.exists(packed):
            subprocess.run(f"{pack} {text} > {packed}.tmp && mv {packed}.tmp {packed}", shell=True, check=True)
        size = os.path.getsize(text) >> 20
        compare(f"one file of {size} MiB, {suffix}", f"{a} -z -f {words} {packed}",
                f"{unpack} {packed} | {a} -f {words}", args.runs, lambda x, y: x == y)


if __name__ == "__main__":
    main()
